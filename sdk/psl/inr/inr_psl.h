// The PSL library MarlixPelagonInrModulePsl: PelagonInrModulePsl, the INR module's PSL (firmware
// module 0x600, record 14, command 63): internal noise reduction. Include as "psl/inr/inr_psl.h";
// create by class id.
#pragma once

#include "core/model/interfaces.h"

struct IPelagonInrModulePsl : IProfilePsl {
    static constexpr IID iid = MakeGuid("{974A67E6-0A1F-4194-95AA-0AE6004B5020}");
    using base_interface = IProfilePsl;

protected:
    ~IPelagonInrModulePsl() = default;
};

inline constexpr CLSID CLSID_PelagonInrModulePsl =
    MakeGuid("{151E9899-C47F-4BDB-B09A-82E7DA3D2FC4}");
inline constexpr GUID LIBID_MarlixPelagonInrModulePsl =
    MakeGuid("{A6FF133B-14FD-506A-AA45-2FCD4B0EA2BB}");
inline constexpr const char* PROGID_PelagonInrModulePsl =
    "MarlixPelagonInrModulePsl.PelagonInrModulePsl";
