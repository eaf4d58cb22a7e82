// locations: the one rule for where this system keeps the user's own files, used by every
// settings file, lock file and store (the drivers' INI files, the registry store, the ipc
// objects).
//
//   settings folder  $CORVANE_CONFIG_DIR, else $XDG_CONFIG_HOME/corvane, else
//                    ~/.config/corvane (~ is $HOME, else the account's home folder)
//   registry store   $CORVANE_REGISTRY, else <settings folder>/registry.db
//   runtime folder   $CORVANE_RUNTIME_DIR, else $XDG_RUNTIME_DIR/corvane, else
//                    <settings folder>/run
//
// A CORVANE_* value must be an absolute path (a relative one would follow the working folder)
// and is refused otherwise; a relative XDG_* value is ignored, as those variables' rules say.
// Missing folders are made with mode 0700. The runtime folder, which other processes of the
// user meet in, must moreover be a real folder (not a link) owned by the user with no access
// for group or others; anything else is refused. There is never a fallback to a shared folder
// such as /tmp: with no setting and no home folder, the answer is an error that says so.
//
// Nothing here throws; every answer is a Result whose error says what is wrong.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform_export.h"

namespace locations {

enum class Problem {
    None,
    NotSet,     // no setting and no home folder to derive the folder from
    BadSetting, // a setting that is no absolute path
    Unsafe,     // a runtime folder others could reach or plant (link, foreign owner, open mode)
    Io,         // a folder that cannot be made or examined, a file that cannot be written
};

struct PLATFORM_API Result {
    std::filesystem::path path;
    Problem problem = Problem::None;
    std::string error; // empty when ok

    bool ok() const { return problem == Problem::None; }
    explicit operator bool() const { return ok(); }
};

// The settings folder by the rule above; not created.
PLATFORM_API Result SettingsFolder();
// A file of the settings folder (such as "ZAPRYX.INI"); with `create_folder` the folder is
// made when missing (for a file about to be written).
PLATFORM_API Result SettingsFile(std::string_view name, bool create_folder = false);
// The registry store file by the rule above; its folder is not created.
PLATFORM_API Result RegistryStore();
// The runtime folder by the rule above, made when missing and checked.
PLATFORM_API Result RuntimeFolder();
// Makes `folder` (its last component) with mode 0700 when missing and checks that it is the
// user's own private folder, as for the runtime folder; `what` names it in the error.
PLATFORM_API Result PrivateFolder(const std::filesystem::path& folder, std::string_view what);

// Whether this process can create files in `folder`: a real write (a new file made and
// removed again), so that what permission bits, read-only mounts and special file systems
// do is what counts; root passes every permission check but not those. On failure the error
// names the folder and the reason.
PLATFORM_API Result WriteProbe(const std::filesystem::path& folder);

} // namespace locations
