#include "ipc/runtime.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ipc/detail.h"

namespace ipc {
namespace fs = std::filesystem;

namespace detail {

uint64_t Hash64(std::string_view s) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

std::string ErrnoText(int err) {
    return std::strerror(err);
}

Deadline DeadlineAfter(std::optional<timing::Duration> timeout) {
    if (!timeout) {
        return std::nullopt;
    }
    return timing::now() + *timeout;
}

} // namespace detail

namespace {

Status Unsafe(const fs::path& dir, const std::string& why) {
    return Status::Error(ErrorCode::UnsafeFolder,
                         "runtime folder " + dir.string() + ": " + why + " (refused)");
}

// Creates the folder (its last component) or checks the existing one.
Status EnsurePrivateFolder(const fs::path& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return Status::Error(ErrorCode::Io, "runtime folder " + dir.string() +
                                                ": cannot create: " + detail::ErrnoText(errno));
    }
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0) {
        return Status::Error(ErrorCode::Io,
                             "runtime folder " + dir.string() + ": " + detail::ErrnoText(errno));
    }
    if (S_ISLNK(st.st_mode)) {
        return Unsafe(dir, "is a symbolic link");
    }
    if (!S_ISDIR(st.st_mode)) {
        return Unsafe(dir, "is not a folder");
    }
    if (st.st_uid != ::geteuid()) {
        return Unsafe(dir, "is owned by uid " + std::to_string(st.st_uid) + ", not by uid " +
                               std::to_string(::geteuid()));
    }
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        return Unsafe(dir, std::string("has mode ") + mode + ", other users could reach it");
    }
    return Status::Ok();
}

bool Plain(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

std::string Escape(std::string_view name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name) {
        if (Plain(char(c))) {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

} // namespace

Status RuntimeDir(fs::path& out) {
    if (const char* env = std::getenv("CORVANE_RUNTIME_DIR"); env && *env) {
        out = env;
    } else if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg == '/') {
        out = fs::path(xdg) / "corvane";
    } else {
        out = "/tmp/corvane-" + std::to_string(::geteuid());
    }
    return EnsurePrivateFolder(out);
}

Status ObjectPath(std::string_view name, std::string_view suffix, fs::path& out) {
    if (name.empty()) {
        return Status::Error(ErrorCode::InvalidArgument, "an object needs a name");
    }
    fs::path dir;
    if (Status s = RuntimeDir(dir); !s) {
        return s;
    }
    std::string file = Escape(name);
    if (file.size() > 120) {
        char hash[20];
        std::snprintf(hash, sizeof hash, "~%016llx",
                      static_cast<unsigned long long>(detail::Hash64(name)));
        file = file.substr(0, 100) + hash;
    }
    out = dir / (file + std::string(suffix));
    return Status::Ok();
}

} // namespace ipc
