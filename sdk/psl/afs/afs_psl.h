// The PSL library MarlixPelagonAFSModulePsl: PelagonAfsModulePsl, the AFS module's PSL (firmware
// module 0xB00, record 12, command 159): active feedback suppression, with a live command that
// reads its state per channel. Include as "psl/afs/afs_psl.h"; create by class id.
#pragma once

#include "core/model/interfaces.h"

struct IPelagonAfsModulePsl : IProfilePsl {
    static constexpr IID iid = MakeGuid("{43EFC9C2-E524-412C-9E6A-3995ADA143C5}");
    using base_interface = IProfilePsl;

protected:
    ~IPelagonAfsModulePsl() = default;
};

inline constexpr CLSID CLSID_PelagonAfsModulePsl =
    MakeGuid("{7DC00F63-3B73-4603-AAFC-C2EAD8A780EE}");
inline constexpr GUID LIBID_MarlixPelagonAFSModulePsl =
    MakeGuid("{96D4F3D4-2A26-55EF-9A57-421BB14C82C6}");
inline constexpr const char* PROGID_PelagonAfsModulePsl =
    "MarlixPelagonAfsModulePsl.PelagonAfsModulePsl";
