// The PSL library MarlixPelagonOcModulePsl: PelagonOcModulePsl, the OC module's PSL (firmware
// module 0x800, record 15, command 127): output compression. Include as "psl/oc/oc_psl.h"; create
// by class id.
#pragma once

#include "core/model/interfaces.h"

struct IPelagonOcModulePsl : IProfilePsl {
    static constexpr IID iid = MakeGuid("{28943511-67A0-4DE9-90FC-42E0E9F57C07}");
    using base_interface = IProfilePsl;

protected:
    ~IPelagonOcModulePsl() = default;
};

inline constexpr CLSID CLSID_PelagonOcModulePsl =
    MakeGuid("{930A7A5D-9239-497E-8636-55F4732C57A9}");
inline constexpr GUID LIBID_MarlixPelagonOcModulePsl =
    MakeGuid("{C2EDFB5B-951C-5717-99DB-E38B24BDDBB5}");
inline constexpr const char* PROGID_PelagonOcModulePsl =
    "MarlixPelagonOcModulePsl.PelagonOcModulePsl";
