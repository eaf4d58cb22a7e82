// The PSL library MarlixPelagonBeepTestModulePsl: PelagonBeepTestModulePsl, the PSL of the
// device's beep-test module (framework firmware module 0x100, subtype 12). Each submission
// sends one short command straight through the session, past the HAL's queue: test beeps
// (122) with the number of beeps in the bits above the low 8 (0: the flat-battery beeps).
// Include as "psl/beep_test/beep_test_psl.h"; create by class id.
#pragma once

#include "core/model/interfaces.h"

struct IPelagonBeepTestModulePsl : IBasePSL {
    static constexpr IID iid = MakeGuid("{9AD86289-40EE-4AC8-90EC-8AC7DAEA787F}");
    using base_interface = IBasePSL;

protected:
    ~IPelagonBeepTestModulePsl() = default;
};

inline constexpr CLSID CLSID_PelagonBeepTestModulePsl =
    MakeGuid("{BB575B8B-D1BD-49FF-BCBE-956784AE820F}");
inline constexpr GUID LIBID_MarlixPelagonBeepTestModulePsl =
    MakeGuid("{1509C709-C2C7-502C-832E-F68DB8864BB7}");
inline constexpr const char* PROGID_PelagonBeepTestModulePsl =
    "MarlixPelagonBeepTestModulePsl.PelagonBeepTestModulePsl";
