/*
 * Turns relative names into paths below a given root, and holds the file, text and folder helpers
 * used around that. ResolveInside refuses absolute names and "..", joins the parts from
 * SplitRelative, follows links with Resolve on both the root and the full path, and lets Below
 * compare the two results. Failures come back as nullopt or false, with the reason in why where a
 * function takes one.
 */
#include "paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

namespace setup {

std::vector<std::string> SplitRelative(std::string_view name) {
    std::vector<std::string> parts;
    std::string part;
    auto flush = [&] {
        if (!part.empty() && part != ".")
            parts.push_back(part);
        part.clear();
    };
    for (char c : name) {
        if (c == '\\' || c == '/')
            flush();
        else
            part += c;
    }
    // The last part has no separator after it, so it needs this flush. A ".." part is kept, which
    // lets ResolveInside see and refuse it.
    flush();
    return parts;
}

std::string NormalRelative(std::string_view name) {
    std::string out;
    for (const std::string& p : SplitRelative(name))
        out += (out.empty() ? "" : "/") + p;
    return out;
}

namespace {

bool IsAbsoluteName(std::string_view name) {
    if (!name.empty() && (name[0] == '/' || name[0] == '\\'))
        return true;
    // A letter and a colon are enough: "C:x" is refused like "C:\x", although it has no separator
    // after the drive.
    return name.size() >= 2 && name[1] == ':' &&
           ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

// Whether p lies strictly below root (both already resolved).
bool Below(const fs::path& root, const fs::path& p) {
    // The comparison goes by whole parts: against the root "/a", "/a/b" gives "b", while "/ab"
    // gives "../ab" and so is not below.
    const fs::path rel = p.lexically_relative(root);
    if (rel.empty() || rel == ".")
        return false;
    return *rel.begin() != "..";
}

} // namespace

namespace {

// The path with every link on it resolved, also links whose target does not exist (which
// weakly_canonical would take as they stand); nullopt for a loop of links.
std::optional<fs::path> Resolve(const fs::path& p, bool followLast, int depth = 0) {
    // Each link followed adds one level, so links that point at each other end here instead of
    // recursing without limit.
    if (depth > 40)
        return std::nullopt;
    std::error_code ec;
    const fs::path abs = p.is_absolute() ? p : fs::absolute(p, ec);
    std::vector<fs::path> parts(abs.begin(), abs.end());
    fs::path cur = abs.root_path();
    for (size_t i = 1; i < parts.size(); ++i) {
        const fs::path& part = parts[i];
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            // cur holds no links by now, so ".." after a link leads to the parent of the link's
            // target, not back to the folder that holds the link.
            cur = cur.parent_path();
            continue;
        }
        fs::path next = cur / part;
        const bool last = i + 1 == parts.size();
        if ((!last || followLast) && fs::is_symlink(fs::symlink_status(next, ec))) {
            const fs::path target = fs::read_symlink(next, ec);
            if (ec)
                return std::nullopt;
            // A relative target counts from the folder holding the link: "/r/a/l" pointing to
            // "../b" becomes "/r/a/../b", then "/r/b". The target's own last part is followed too,
            // so a chain of links is resolved to its end.
            auto resolved = Resolve(target.is_absolute() ? target : cur / target, true, depth + 1);
            if (!resolved)
                return std::nullopt;
            next = *resolved;
        }
        cur = next;
    }
    return cur;
}

} // namespace

std::optional<fs::path> ResolveInside(const fs::path& root, std::string_view name, std::string& why,
                                      bool followLast) {
    const std::string shown(name);
    if (IsAbsoluteName(name)) {
        why = "the path \"" + shown + "\" is absolute; only paths inside " + root.string() +
              " are allowed";
        return std::nullopt;
    }
    const std::vector<std::string> parts = SplitRelative(name);
    if (parts.empty()) {
        why = "the path \"" + shown + "\" names no file";
        return std::nullopt;
    }
    // Any ".." is refused, even in "a/../b", which would stay inside the root.
    for (const std::string& p : parts)
        if (p == "..") {
            why = "the path \"" + shown + "\" leads out of " + root.string() + " with \"..\"";
            return std::nullopt;
        }
    // The root is resolved as well; otherwise a root reached through a link would not match the
    // start of the resolved name.
    const auto base = Resolve(root, true);
    fs::path rel;
    for (const std::string& p : parts)
        rel /= p;
    const auto resolved = base ? Resolve(*base / rel, followLast) : std::nullopt;
    if (!resolved) {
        why = "the path \"" + shown + "\" cannot be resolved (a loop of symbolic links)";
        return std::nullopt;
    }
    if (!Below(*base, *resolved)) {
        why =
            "the path \"" + shown + "\" leads out of " + root.string() + " through a symbolic link";
        return std::nullopt;
    }
    // The resolved path serves only for the check. Callers get the name as joined to the root, so
    // a link in the last place is still named as the link.
    return root / rel;
}

bool IsPlainName(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    return name.find_first_of("/\\") == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::string ProgramFileName(std::string_view name) {
    // The length must exceed 4, so "Setup.EXE" becomes "Setup" but a bare ".exe" stays and the
    // result is not emptied.
    if (name.size() > 4 && SameText(name.substr(name.size() - 4), ".exe"))
        name.remove_suffix(4);
    return std::string(name);
}

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

std::string LowerText(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::optional<fs::path> FindInFolder(const fs::path& folder, std::string_view name) {
    std::error_code ec;
    if (!IsPlainName(name))
        return std::nullopt;
    const fs::path exact = folder / std::string(name);
    if (fs::exists(fs::symlink_status(exact, ec)))
        return exact;
    std::optional<fs::path> found;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        // Directory order is unspecified, so among names differing only in case the lowest in byte
        // order wins: "DATA.CDS" before "Data.cds".
        if (SameText(entry, name) && (!found || entry < found->filename().string()))
            found = it->path();
    }
    return found;
}

bool CopyFileReplacing(const fs::path& from, const fs::path& to, std::string& why) {
    std::error_code ec;
    const fs::file_status st = fs::status(from, ec);
    if (ec || !fs::is_regular_file(st)) {
        why = from.string() + " is not a readable file";
        return false;
    }
    static thread_local std::mt19937_64 random{std::random_device{}()};
    // The temporary file lies beside the target because a rename cannot cross file systems. The
    // random number keeps copies running at once from sharing a name, barring a chance match.
    const fs::path temp = to.parent_path() / ("." + to.filename().string() + ".part" +
                                              std::to_string(random() % 1000000));
    if (!fs::copy_file(from, temp, fs::copy_options::overwrite_existing, ec)) {
        // The message is read before the remove below overwrites ec.
        why = ec ? ec.message() : "the copy failed";
        fs::remove(temp, ec);
        return false;
    }
    // Writable by the owner, with the source's execute bits.
    const fs::perms mode = (st.permissions() & (fs::perms::owner_exec | fs::perms::group_exec |
                                                fs::perms::others_exec)) |
                           fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                           fs::perms::others_read;
    // A source with mode 0500 gives 0744: its one execute bit on top of the fixed 0644.
    fs::permissions(temp, mode, ec);
    if (const auto written = fs::last_write_time(from, ec); !ec)
        fs::last_write_time(temp, written, ec);
    // The data is flushed before the rename, so that a crash does not leave the target's name on a
    // file whose contents were not yet written.
    const int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    fs::rename(temp, to, ec);
    if (ec) {
        why = ec.message();
        std::error_code ignored;
        fs::remove(temp, ignored);
        return false;
    }
    return true;
}

std::string WithTrailingSlash(std::string s) {
    if (s.empty() || s.back() != '/')
        s += '/';
    return s;
}

std::string WithoutTrailingSlash(std::string s) {
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

fs::path WindowsFolder() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
        return data;
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/") / ".local" / "share";
}

} // namespace setup
