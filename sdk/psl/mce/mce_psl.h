// The PSL library MarlixPelagonMceModulePsl: PelagonMceModulePsl, the PSL of the MCE expansion
// module (firmware module 0xA00, record 8). Include as "psl/mce/mce_psl.h"; create by class id.
//
// Submit sends two 12-word blocks: 1167 with the on/off word, the offset and onset steps, the
// expansion ratio and thresholds 0-7, and 2191 with thresholds 8-13 (a disabled module sends
// 1167 alone, all zeros). One threshold per frequency band, corrected by the device's
// calibration and the profile's gain adjust. The record is three words.
#pragma once

#include "core/model/interfaces.h"

struct IPelagonMceModulePsl : IProfilePsl {
    static constexpr IID iid = MakeGuid("{30BB9944-7A4E-47AE-98FF-1C21692ED44D}");
    using base_interface = IProfilePsl;

protected:
    ~IPelagonMceModulePsl() = default;
};

inline constexpr CLSID CLSID_PelagonMceModulePsl =
    MakeGuid("{37612184-8D69-444E-9DD2-2DE3CD06D5AE}");
inline constexpr GUID LIBID_MarlixPelagonMceModulePsl =
    MakeGuid("{892D146F-C3BE-4600-AFF1-263539B5DBBB}");
inline constexpr const char* PROGID_PelagonMceModulePsl =
    "MarlixPelagonMceModulePsl.PelagonMceModulePsl";

// The words of the module's profile-table record.
inline constexpr LONG MCE_RECORD_WORDS = 3;
