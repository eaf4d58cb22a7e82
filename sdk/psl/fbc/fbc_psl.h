// The PSL library MarlixPelagonFbcModulePsl: PelagonFbcModulePsl, the FBC module's PSL (firmware
// module 0x700, command 95, no record): the feedback canceller and its bulk delay from the
// calibration. Include as "psl/fbc/fbc_psl.h"; create by class id.
#pragma once

#include "core/model/interfaces.h"

struct IPelagonFbcModulePsl : IProfilePsl {
    static constexpr IID iid = MakeGuid("{BFF02FC3-EDE3-4407-85B5-DC3E097C7BBD}");
    using base_interface = IProfilePsl;

protected:
    ~IPelagonFbcModulePsl() = default;
};

inline constexpr CLSID CLSID_PelagonFbcModulePsl =
    MakeGuid("{1BA4AA83-8F9F-4352-AA39-DBE8360C485E}");
inline constexpr GUID LIBID_MarlixPelagonFbcModulePsl =
    MakeGuid("{3FBFDA17-83A8-5AE0-81C9-ADB6F46F3676}");
inline constexpr const char* PROGID_PelagonFbcModulePsl =
    "MarlixPelagonFbcModulePsl.PelagonFbcModulePsl";
