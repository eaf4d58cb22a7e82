// The PSL library MarlixPelagonMDAModulePsl: PelagonMDAModulePsl, the device-level PSL of the
// MDA module (the framework's subtype 10). Include as "psl/mda/mda_psl.h"; create by class id.
//
// Submit writes the module's words with command 14, acquire reads as many words back with
// command 30. The block holds 192 bytes, or 256 from framework revision 260 on; a longer (or,
// on submit, an empty) block is refused before anything is sent.
#pragma once

#include "core/model/interfaces.h"

struct IPelagonMDAModulePsl : IBasePSL {
    static constexpr IID iid = MakeGuid("{01DB27C0-3DA9-4469-9311-7AF7E6A77F45}");
    using base_interface = IBasePSL;

protected:
    ~IPelagonMDAModulePsl() = default;
};

inline constexpr CLSID CLSID_PelagonMDAModulePsl =
    MakeGuid("{40090B20-32DA-4673-90F2-51779D4FA97F}");
inline constexpr GUID LIBID_MarlixPelagonMDAModulePsl =
    MakeGuid("{5E8F32F0-8683-4F59-BD53-1D68AD719A4C}");
inline constexpr const char* PROGID_PelagonMDAModulePsl =
    "MarlixPelagonMDAModulePsl.PelagonMDAModulePsl";

// The framework revision from which the block holds 256 bytes rather than 192.
inline constexpr LONG PELAGON_MDA_LONG_REVISION = 260;
inline constexpr LONG PELAGON_MDA_BYTES = 192;
inline constexpr LONG PELAGON_MDA_LONG_BYTES = 256;
