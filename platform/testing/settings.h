// Test support: private runtime and settings folders for the drivers.
//
//   SettingsFolders folders("zapdrv-test");
//   folders.Path()          the settings folder (CORVANE_CONFIG_DIR) of this process
//   folders.RuntimePath()   Path()/run, readable by the user only (CORVANE_RUNTIME_DIR)
//
// Both variables are set for the process while the object lives and unset when it goes, so
// lock files, shared memory names, message sockets and INI files of one test never meet
// another's.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string_view>

#include "testing/folders.h"

namespace testsupport {

class SettingsFolders {
public:
    explicit SettingsFolders(std::string_view prefix = "corvane-settings") : folder_(prefix) {
        run_ = folder_.Path() / "run";
        std::filesystem::create_directories(run_);
        std::filesystem::permissions(run_, std::filesystem::perms::owner_all);
        ::setenv("CORVANE_RUNTIME_DIR", run_.c_str(), 1);
        ::setenv("CORVANE_CONFIG_DIR", folder_.Path().c_str(), 1);
    }
    ~SettingsFolders() {
        ::unsetenv("CORVANE_RUNTIME_DIR");
        ::unsetenv("CORVANE_CONFIG_DIR");
    }
    SettingsFolders(const SettingsFolders&) = delete;
    SettingsFolders& operator=(const SettingsFolders&) = delete;

    const std::filesystem::path& Path() const { return folder_.Path(); }
    const std::filesystem::path& RuntimePath() const { return run_; }

private:
    TempFolder folder_;
    std::filesystem::path run_;
};

} // namespace testsupport
