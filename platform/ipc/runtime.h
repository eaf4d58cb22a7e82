// ipc: the objects that processes of one user share by name, in place of the Windows
// named mutexes, file mappings and registered window messages.
//
// Every named object lives in the user's runtime folder (locations/locations.h:
// $CORVANE_RUNTIME_DIR when set, which tests point at a folder of their own, else
// $XDG_RUNTIME_DIR/corvane, else run in the settings folder). The folder is created with mode
// 0700; an existing one must be a real folder (not a link) owned by the user with no access
// for group or others, otherwise every object refuses to open with an error that says why.
// So only the user's own processes can reach the objects.
//
// Names are case-sensitive, as Windows object names are, and may hold any characters:
// everything but ASCII letters, digits, '_' and '-' is escaped (as %XX) in the file name,
// so no name ("../x", "a/b", "..") can reach outside the folder and distinct names stay
// distinct. Very long names are shortened with a hash of the whole name.
//
// Errors never throw; they come back as a Status whose message names the object.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "platform_export.h"

namespace ipc {

enum class ErrorCode {
    None,
    InvalidArgument, // an empty name, a size of 0, a payload too large
    UnsafeFolder,    // the runtime folder is not the user's own private folder
    NotFound,        // no server listens under the name
    InUse,           // a server already listens under the name
    Timeout,
    Io
};

struct PLATFORM_API Status {
    ErrorCode code = ErrorCode::None;
    std::string message;

    bool ok() const { return code == ErrorCode::None; }
    explicit operator bool() const { return ok(); }

    static Status Ok() { return {}; }
    static Status Error(ErrorCode code, std::string message) { return {code, std::move(message)}; }
};

// The runtime folder, created when missing and checked as described above.
PLATFORM_API Status RuntimeDir(std::filesystem::path& out);

// The file of a named object in the runtime folder: the escaped name followed by `suffix`
// (such as ".mutex"). Fails for an empty name or when the folder is unsafe.
PLATFORM_API Status ObjectPath(std::string_view name, std::string_view suffix,
                               std::filesystem::path& out);

} // namespace ipc
