// Where the serial drivers keep their settings files and how they write their text logs.
// Shared by boxctl, portctl and zapdrv (header only, so nothing more is exported).
//
// Settings files (BOXCTL.INI, KESTRUM.INI, ZAPRYX.INI) live in the drivers' settings folder:
// $CORVANE_CONFIG_DIR when set, else $XDG_CONFIG_HOME/corvane, else ~/.config/corvane (the
// folder of the registry store). The folder is created when a file is first written.
#pragma once

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace drivers {

inline std::filesystem::path settings_folder() {
    if (const char* d = std::getenv("CORVANE_CONFIG_DIR"); d && *d)
        return d;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x)
        return std::filesystem::path(x) / "corvane";
    if (const char* h = std::getenv("HOME"); h && *h)
        return std::filesystem::path(h) / ".config" / "corvane";
    // No HOME: the account's home folder, never a shared folder others could prepare.
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir)
        return std::filesystem::path(pw->pw_dir) / ".config" / "corvane";
    return std::filesystem::path(".config") / "corvane";
}

inline std::filesystem::path settings_file(std::string_view name) {
    std::error_code ec;
    std::filesystem::create_directories(settings_folder(), ec);
    return settings_folder() / std::string(name);
}

// Appends bytes to a log file, opened for each write so that other processes and a crash
// leave it whole. Failures are ignored: a log must never stop a driver.
inline void append_to_file(const std::string& path, std::string_view bytes) {
    if (path.empty() || bytes.empty())
        return;
    if (std::FILE* f = std::fopen(path.c_str(), "ab")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

} // namespace drivers
