// The library's settings in the registry store.
#pragma once

#include <cstdint>

namespace sonnik {

inline constexpr const char* kSonnikKey = "SOFTWARE\\Vantrel\\Sonnik"; // under HKLM
inline constexpr const char* kFactoryModeCodeValue = "FactoryModeCode";
inline constexpr int16_t kDefaultFactoryModeCode = 0x5A3C;

// The code that lets Sonnik_Set_config change the factory fields: the DWORD setting when it
// holds a 16-bit value (read as the signed field it is compared with), else the default.
int16_t factory_mode_code();

} // namespace sonnik
