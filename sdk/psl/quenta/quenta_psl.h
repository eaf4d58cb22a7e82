// The PSL library MarlixPelagonQuentaModulePsl: PelagonQuentaModulePsl, the PSL of the Quenta
// amplification module (firmware module 0x200, subtype 1, record 1). Include as
// "psl/quenta/quenta_psl.h"; create by class id.
//
// Submit sends six blocks: MOL (11), comfort (27), audibility (43) and maximum gain (59), one
// word per DSP channel corrected by the device's calibration, then the slews (75) and the
// options (91). The module's record is 26 words. Eight live commands freeze and release the
// adaptation and read back its per-channel state.
#pragma once

#include "core/model/interfaces.h"

struct IPelagonQuentaModulePsl : IProfilePsl {
    static constexpr IID iid = MakeGuid("{96272903-B7C3-413B-9106-D5DEC7D37425}");
    using base_interface = IProfilePsl;

protected:
    ~IPelagonQuentaModulePsl() = default;
};

inline constexpr CLSID CLSID_PelagonQuentaModulePsl =
    MakeGuid("{D5D7C361-6F5C-494E-8124-C2E389C83C72}");
inline constexpr GUID LIBID_MarlixPelagonQuentaModulePsl =
    MakeGuid("{074E2848-8A94-475B-900B-E69D5B2CFEDD}");
inline constexpr const char* PROGID_PelagonQuentaModulePsl =
    "MarlixPelagonQuentaModulePsl.PelagonQuentaModulePsl";

// The words of the module's profile-table record.
inline constexpr LONG QUENTA_RECORD_WORDS = 26;
