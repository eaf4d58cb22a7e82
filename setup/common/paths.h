// Paths that the install media and uninstall.ini name, kept inside the folder they belong to.
//
// INI files written on Windows separate names with '\'; both '\' and '/' are read as
// separators. A name is refused when it is empty, absolute (also "C:..."), holds a ".."
// part, or reaches outside the root through a symbolic link.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace setup {

namespace fs = std::filesystem;

// The parts of a relative name ("a\b/c" -> a, b, c); empty and "." parts are dropped.
std::vector<std::string> SplitRelative(std::string_view name);

// root/name when it stays inside root, else nullopt with why set. The folders on the way
// are resolved through their links; the last part is taken as it stands, so a link there
// names the link itself (removing or replacing it never touches what it points to).
// With followLast the last part is resolved too (for sources that are read and folders
// that are entered).
std::optional<fs::path> ResolveInside(const fs::path& root, std::string_view name, std::string& why,
                                      bool followLast = false);

// The relative name in the form this platform writes it ("a\b/" -> "a/b").
std::string NormalRelative(std::string_view name);

// A single file or folder name: not empty, no separator, not "." or "..".
bool IsPlainName(std::string_view name);

// Programs carry no ".exe" here; names written with it (any case) are taken without it.
std::string ProgramFileName(std::string_view name);

// The entry of folder whose name equals name without regard to ASCII case (the exact name
// first); nullopt when there is none.
std::optional<fs::path> FindInFolder(const fs::path& folder, std::string_view name);

// Case-insensitive ASCII comparison and lower-casing.
bool SameText(std::string_view a, std::string_view b);
std::string LowerText(std::string_view s);

// Copies a file through a temporary file in the target's folder and a rename, so the target
// is either the old or the whole new file and a link standing at the target is replaced,
// not followed. The copy is writable by its owner, keeps the source's execute bits and, as
// copies on Windows do, its last-write time (which the installer's version rule compares).
bool CopyFileReplacing(const fs::path& from, const fs::path& to, std::string& why);

// The folder with one trailing separator ("/x/y" -> "/x/y/"; "/" stays "/").
std::string WithTrailingSlash(std::string s);
// The folder without its trailing separator (one or more; "/" stays "/").
std::string WithoutTrailingSlash(std::string s);

// Where this platform keeps what Windows keeps in its own folder: the per-user data folder
// ($XDG_DATA_HOME, else ~/.local/share). The uninstaller is copied into a folder of it.
fs::path WindowsFolder();

// Registry path of the uninstall entries under HKEY_LOCAL_MACHINE (a name is appended).
inline constexpr const char* kUninstallKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

} // namespace setup
