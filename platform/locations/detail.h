// The rule of locations.h over a given environment, so that every case (no home folder
// included) can be tried without changing the process's own environment.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "locations/locations.h"

namespace locations::detail {

struct Environment {
    // The value of a variable (nullopt: not set).
    std::function<std::optional<std::string>(const char*)> variable;
    // The home folder of the account in the user database (nullopt: none).
    std::function<std::optional<std::string>()> account_home;
};

// The process's own environment and user database.
PLATFORM_API Environment ProcessEnvironment();

PLATFORM_API Result SettingsFolder(const Environment& env);
PLATFORM_API Result RegistryStore(const Environment& env);
// The runtime folder's path only (neither made nor checked).
PLATFORM_API Result RuntimeFolderPath(const Environment& env);

} // namespace locations::detail
