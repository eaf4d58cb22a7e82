// The PSL library MarlixPelagonFdmModulePsl: PelagonFdmModulePsl, the FDM module's PSL (firmware
// module 0x400, record 9, command 79): the fixed directional microphone. Include as
// "psl/fdm/fdm_psl.h"; create by class id.
#pragma once

#include "core/model/interfaces.h"

struct IPelagonFdmModulePsl : IProfilePsl {
    static constexpr IID iid = MakeGuid("{C780E132-CB54-4B55-90C5-8219E1E48C0D}");
    using base_interface = IProfilePsl;

protected:
    ~IPelagonFdmModulePsl() = default;
};

inline constexpr CLSID CLSID_PelagonFdmModulePsl =
    MakeGuid("{D7CF57DD-5171-4B35-B538-DBE7C91A4FAF}");
inline constexpr GUID LIBID_MarlixPelagonFdmModulePsl =
    MakeGuid("{0A415319-A115-5D93-8614-70F8185F9810}");
inline constexpr const char* PROGID_PelagonFdmModulePsl =
    "MarlixPelagonFdmModulePsl.PelagonFdmModulePsl";
