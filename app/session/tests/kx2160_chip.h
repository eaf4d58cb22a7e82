// A virtual KX2160 as the factory leaves it: a KM7049 with the KX2160 library's identity and
// the calibration the library reads beside it.
#pragma once

#include <array>
#include <cstdint>

#include "virtualcontrollers/virtual_km7049.h"
#include "virtualcontrollers/word_fields.h"

namespace session_test {

inline simcontrollers::KM7049Config
Kx2160Config(std::uint32_t serial, std::array<bool, 4> valid = {true, true, false, false}) {
    simcontrollers::KM7049Config c;
    c.identity.hybrid = 4; // not an SDK hybrid
    c.identity.serial = serial;
    c.identity.library = 127;
    c.identity.man = 1;
    c.identity.product = 0;
    c.valid = valid;
    return c;
}

// The calibration page: input level 6.558 dB and output level 2.607 dB (16 bits, 7 fraction
// bits), calibration at 1000 Hz, microphones 10 mm apart, both compensation sections off and
// pass-through (b0 1, a1 1, kept as -a1 in 16 bits with 14 fraction bits).
inline constexpr int kKx2160CalibrationPage = 47;

inline simcontrollers::Page Kx2160CalibrationPage() {
    using simcontrollers::words::SetField;
    simcontrollers::Page p{};
    SetField(p, 0, 15, 839);
    SetField(p, 16, 31, 334);
    SetField(p, 32, 47, 1000);
    SetField(p, 65, 80, 10);
    SetField(p, 82, 97, 16384);
    SetField(p, 130, 145, 0xC000);
    SetField(p, 163, 178, 16384);
    SetField(p, 211, 226, 0xC000);
    return p;
}

// The factory's calibration: the master clock in kHz beside the identity, the fast sampling
// rate in the configuration beside the validity flags, and the calibration page.
inline void CalibrateKx2160(simcontrollers::VirtualKM7049& chip) {
    chip.set_rom(kKx2160CalibrationPage, Kx2160CalibrationPage());
    simcontrollers::Page identity = chip.rom(simcontrollers::kIdentityPage);
    simcontrollers::words::SetField(identity, 130, 145, 2048);
    chip.set_rom(simcontrollers::kIdentityPage, identity);
    simcontrollers::Page config = chip.rom(simcontrollers::kValidityPage);
    simcontrollers::words::SetField(config, 162, 162, 1);
    chip.set_rom(simcontrollers::kValidityPage, config);
}

} // namespace session_test
