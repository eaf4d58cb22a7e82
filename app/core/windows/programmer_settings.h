// The programmer choice and the program-all mode, kept in the registry store under
// HKEY_CURRENT_USER\Corvane_programmer: subkeys "programmer" and "programall", each with a
// string value "value" holding a decimal integer (the way a registry INI file keeps integers).
#pragma once

#include <cstdint>

#include "registry/registry.h"
#include "state.h"

namespace corvane {

constexpr const char* kProgrammerKey = "Corvane_programmer";
constexpr std::int32_t kProgrammerAutomatic = 6;

struct ProgrammerSettings {
    std::int32_t choice = kProgrammerAutomatic; // ProgrammerChoice, 1 to 6
    std::int32_t programAll = 0;                // ProgramAll, 0 or 1
};

// Reads both values without creating anything. A missing key, subkey or value, a value that
// is not a decimal number, and a number outside the value's range each read as the default
// (6 and 0).
ProgrammerSettings ReadProgrammerSettings();
// ReadProgrammerSettings into state.ProgrammerChoice and state.ProgramAll.
void LoadProgrammerSettings(ProgramState& state = Program());

// Writes both values as one transaction (creating the keys), so either both are stored or
// neither. Returns ERROR_SUCCESS or the store's status.
registry::LSTATUS WriteProgrammerSettings(const ProgrammerSettings& settings);

} // namespace corvane
