// INI files as the Windows profile calls and the VCL's TIniFile read and write them.
//
// Sections and keys match case-insensitively (ASCII letters); names are trimmed of blanks
// and tabs. Reads follow the Windows profile calls:
// - ReadString gives the value with surrounding blanks removed and, when the value is
//   enclosed in a matching pair of single or double quotes, without them. A key that is
//   present with an empty value reads as "" (not the default). A key listed twice in a
//   section reads as its first occurrence.
// - ReadInteger: a missing key or an empty value gives the default. Otherwise leading
//   blanks, an optional sign and a "0x" prefix (hexadecimal) are accepted, digits are read
//   up to the first other character ("12abc" is 12) and no digits at all give 0. The result
//   is taken modulo 2^32, as the Windows call does ("0xFFFFFFFF" is -1).
// - ReadBool: "true", "yes", "on" and "false", "no", "off" (any case) are read as words;
//   anything else is read as ReadInteger and is true when not 0. WriteBool writes 1 or 0.
// - ReadFloat: the whole value must be a number with '.' as decimal point ("1.5",
//   "-2e3"), otherwise the default.
// Lines starting with ';' or '#' are comments. Lines without '=' inside a section are keys
// with an empty value (install media list files that way); lines that are neither a
// section, a key nor a comment (such as "[unclosed") are dropped at the next write. Keys
// before the first section header are kept but not reachable through this interface.
//
// Text: files are UTF-8, with or without a byte-order mark (marks elsewhere in the text,
// left by editors, are dropped). Bytes that do not form valid
// UTF-8 are read as Windows-1252 characters (the files of the Windows era) and the file is
// written as UTF-8 at its next write. A file is refused as corrupt when it holds a NUL byte,
// a control character other than tab, CR and LF, a Windows-1252 byte that has no character
// (0x81, 0x8D, 0x8F, 0x90, 0x9D), a UTF-16 byte-order mark, or more than 8 MiB. A refused
// file is never written: every write reports the error and leaves the file as it is.
//
// Writes keep the other sections, comments and the order of sections and keys; a new key
// goes to the end of its section, a new section to the end of the file. A comment stays
// with the entry below it (and goes when that entry is deleted); the comment at the top of
// the file, parted from the first entry by a blank line, and the comment after the last
// entry stay where they are. A key listed twice becomes one line, at its first place, when
// it is written. The file is
// replaced atomically (a temporary file in the same folder, fsync, rename), so readers and
// crashes see either the old or the new file, never half of one. Writes are written
// "key=value", with the line endings (LF or CRLF) and byte-order mark the file had. A value
// with blanks at either end, or one enclosed in quotes, is written in double quotes so that
// it reads back as written. An existing file keeps its permissions; a new file is created
// with 0666 less the umask. Writers of different processes and threads are serialised by an
// flock on the file's folder, so no write is lost. A stale temporary file left by a crashed
// writer is removed by the next write.
//
// A missing file reads as empty and is created by the first write. When the named file does
// not exist but its folder holds one file whose name differs only in case ("boxctl.ini" for
// "BOXCTL.INI"), that file is used, as the programs name their files in mixed case.
//
// Errors never throw: reads give the default and record the error (LastStatus), writes
// return it. Every error message names the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform_export.h"

namespace inifile {

enum class ErrorCode {
    None,
    Corrupt,        // the file is not a text INI file; it is left untouched
    Io,             // the file or its folder cannot be read or written
    InvalidArgument // a name or value that cannot be stored in an INI line
};

struct PLATFORM_API Status {
    ErrorCode code = ErrorCode::None;
    std::string message;

    bool ok() const { return code == ErrorCode::None; }
    explicit operator bool() const { return ok(); }

    static Status Ok() { return {}; }
    static Status Error(ErrorCode code, std::string message) { return {code, std::move(message)}; }
};

using KeyValues = std::vector<std::pair<std::string, std::string>>;

// The parsed contents of one INI file, in memory. Not thread-safe; movable, not copyable.
class PLATFORM_API IniDocument {
public:
    IniDocument();
    ~IniDocument();
    IniDocument(IniDocument&&) noexcept;
    IniDocument& operator=(IniDocument&&) noexcept;

    // Replaces the contents with the bytes of a file; `name` only names it in messages.
    // On error the document is left empty.
    Status Parse(std::string_view bytes, std::string_view name);
    // The file's bytes as they are to be written.
    std::string Serialize() const;
    bool Empty() const;

    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view def = {}) const;
    int32_t ReadInteger(std::string_view section, std::string_view key, int32_t def) const;
    bool ReadBool(std::string_view section, std::string_view key, bool def) const;
    double ReadFloat(std::string_view section, std::string_view key, double def) const;

    // Key names of a section, in file order (each once).
    std::vector<std::string> ReadSection(std::string_view section) const;
    // Section names, in file order.
    std::vector<std::string> ReadSections() const;
    // Keys of a section with their values as ReadString gives them, in file order.
    KeyValues ReadSectionValues(std::string_view section) const;
    // Whether the section's header is there (also when it has no keys).
    bool SectionExists(std::string_view section) const;
    // Whether the key is there (also with an empty value).
    bool ValueExists(std::string_view section, std::string_view key) const;

    // A section or key that exists under another spelling keeps its spelling. InvalidArgument
    // for what an INI line cannot hold: empty names, a ']' in a section name, a '=' in a key
    // or a key starting with ';', '#' or '[', line breaks or control characters, text that
    // is not UTF-8.
    Status WriteString(std::string_view section, std::string_view key, std::string_view value);
    Status WriteInteger(std::string_view section, std::string_view key, int32_t value);
    Status WriteBool(std::string_view section, std::string_view key, bool value);
    // Shortest text that reads back as the same double.
    Status WriteFloat(std::string_view section, std::string_view key, double value);
    // Both return whether something was removed. Deleting the last key of a section keeps
    // the (empty) section.
    bool EraseSection(std::string_view section);
    bool DeleteKey(std::string_view section, std::string_view key);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// An INI file on disk. Every read loads the file afresh (so it sees other processes'
// writes) and every write is one atomic replacement; Update groups several changes into one.
// Thread-safe.
class PLATFORM_API IniFile {
public:
    explicit IniFile(std::filesystem::path path);
    ~IniFile();
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    const std::filesystem::path& Path() const { return path_; }

    // Loads the file into `doc` (empty when the file is missing).
    Status Load(IniDocument& doc) const;
    // The outcome of the last read or write through this object.
    Status LastStatus() const;

    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view def = {}) const;
    int32_t ReadInteger(std::string_view section, std::string_view key, int32_t def) const;
    bool ReadBool(std::string_view section, std::string_view key, bool def) const;
    double ReadFloat(std::string_view section, std::string_view key, double def) const;
    std::vector<std::string> ReadSection(std::string_view section) const;
    std::vector<std::string> ReadSections() const;
    KeyValues ReadSectionValues(std::string_view section) const;
    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view key) const;

    Status WriteString(std::string_view section, std::string_view key, std::string_view value);
    Status WriteInteger(std::string_view section, std::string_view key, int32_t value);
    Status WriteBool(std::string_view section, std::string_view key, bool value);
    Status WriteFloat(std::string_view section, std::string_view key, double value);
    Status EraseSection(std::string_view section);
    Status DeleteKey(std::string_view section, std::string_view key);

    // Loads the file, lets `edit` change it and writes it back once, all under the write
    // lock. A non-ok status from `edit` (or from loading) writes nothing and is returned.
    // The file is not touched when the contents did not change. `edit` must not write INI
    // files of the same folder itself: it would wait for its own lock.
    Status Update(const std::function<Status(IniDocument&)>& edit);

private:
    template <typename T, typename F>
    T Read(F&& read) const;
    Status Remember(Status s) const;

    std::filesystem::path path_;
    mutable std::mutex mutex_;
    mutable Status last_;
};

} // namespace inifile
