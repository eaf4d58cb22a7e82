// Where the serial drivers keep their settings files and how they write their text logs.
// Shared by boxctl, portctl and zapdrv (header only, so nothing more is exported).
//
// Settings files (BOXCTL.INI, KESTRUM.INI, ZAPRYX.INI) live in the settings folder of
// locations/locations.h, the folder of the registry store. The folder is created when a file
// is first written. Without a settings folder (no setting and no home folder) the path is
// empty: reads give the defaults and writes fail.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "locations/locations.h"

namespace drivers {

// The path of a settings file, for reading (the folder is not made).
inline std::filesystem::path settings_path(std::string_view name) {
    const locations::Result r = locations::SettingsFile(name);
    return r ? r.path : std::filesystem::path();
}

// The path of a settings file that may be written (the folder is made when missing).
inline std::filesystem::path settings_file(std::string_view name) {
    const locations::Result r = locations::SettingsFile(name, true);
    return r ? r.path : std::filesystem::path();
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
