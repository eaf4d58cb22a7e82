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

// The factory's calibration: the master clock in kHz beside the identity, and the fast
// sampling rate in the configuration beside the validity flags.
inline void CalibrateKx2160(simcontrollers::VirtualKM7049& chip) {
    simcontrollers::Page identity = chip.rom(simcontrollers::kIdentityPage);
    simcontrollers::words::SetField(identity, 130, 145, 2048);
    chip.set_rom(simcontrollers::kIdentityPage, identity);
    simcontrollers::Page config = chip.rom(simcontrollers::kValidityPage);
    simcontrollers::words::SetField(config, 162, 162, 1);
    chip.set_rom(simcontrollers::kValidityPage, config);
}

} // namespace session_test
