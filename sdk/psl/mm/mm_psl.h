// The PSL library MarlixPelagonMmModulePsl: PelagonMmModulePsl, the MM module's PSL (firmware
// module 0x900, record 10, command 111): the mixed microphone and telecoil input. Include as
// "psl/mm/mm_psl.h"; create by class id.
#pragma once

#include "core/model/interfaces.h"

struct IPelagonMmModulePsl : IProfilePsl {
    static constexpr IID iid = MakeGuid("{1CA19F7E-7627-40F9-BA16-9ABC8D445398}");
    using base_interface = IProfilePsl;

protected:
    ~IPelagonMmModulePsl() = default;
};

inline constexpr CLSID CLSID_PelagonMmModulePsl =
    MakeGuid("{C8844F46-85E2-4BED-AF17-A99B8446BDBA}");
inline constexpr GUID LIBID_MarlixPelagonMmModulePsl =
    MakeGuid("{2909F088-E86F-5138-84DF-5FDFD5559F9D}");
inline constexpr const char* PROGID_PelagonMmModulePsl =
    "MarlixPelagonMmModulePsl.PelagonMmModulePsl";
