// The PSL library MarlixPelagonAdmModulePsl: PelagonAdmModulePsl, the ADM module's PSL (firmware
// module 0x500, record 2, command 47): the adaptive directional microphone, with live commands that
// freeze and release it and read its weighting as a polar pattern. Include as "psl/adm/adm_psl.h";
// create by class id.
#pragma once

#include "core/model/interfaces.h"

struct IPelagonAdmModulePsl : IProfilePsl {
    static constexpr IID iid = MakeGuid("{E38B2CF3-00AF-4254-9EA1-61F5D0D50FEC}");
    using base_interface = IProfilePsl;

protected:
    ~IPelagonAdmModulePsl() = default;
};

inline constexpr CLSID CLSID_PelagonAdmModulePsl =
    MakeGuid("{B17A97D8-02A1-4EF8-9D2A-55F68B02B760}");
inline constexpr GUID LIBID_MarlixPelagonAdmModulePsl =
    MakeGuid("{5A3B22C7-F453-533D-9B4B-272469617BBA}");
inline constexpr const char* PROGID_PelagonAdmModulePsl =
    "MarlixPelagonAdmModulePsl.PelagonAdmModulePsl";
