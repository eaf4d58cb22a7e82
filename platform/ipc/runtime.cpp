/*
 * Turns an object's name into a file path in the runtime folder: the folder is looked up first,
 * then the name is escaped, shortened if long, and given its suffix. The hash, error text and
 * deadline helpers serve the other ipc sources.
 */
#include "ipc/runtime.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ipc/detail.h"
#include "locations/locations.h"

namespace ipc {
namespace fs = std::filesystem;

namespace detail {

// 64-bit FNV-1a. The result becomes part of file and block names, so processes that are to meet
// must all compute it alike.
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
            // High digit first: '/' is 0x2F, so "a/b" becomes "a%2Fb".
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

} // namespace

Status RuntimeDir(fs::path& out) {
    const locations::Result r = locations::RuntimeFolder();
    if (!r) {
        return Status::Error(r.problem == locations::Problem::Unsafe ? ErrorCode::UnsafeFolder
                                                                     : ErrorCode::Io,
                             r.error);
    }
    out = r.path;
    return Status::Ok();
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
    // An escaped name of 130 characters keeps its first 100 and gains '~' and 16 hex digits, 117
    // in all. Escape cannot produce a '~', so a shortened name cannot equal an unshortened one.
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
