// The PSL library MarlixPelagonStimulusModulePsl: PelagonStimulusModulePsl, the device-level
// PSL of the stimulus module (firmware module 0x300, subtype 11). Include as
// "psl/stimulus/stimulus_psl.h"; create by class id.
//
// Switching on sends one block with command 15: the 15 coefficients of the band-pass filter of
// the tone's band, its gain taps scaled for the level and the device's output calibration.
// Switching off is command 31, straight to the session. A level that would scale a tap past
// the 16-bit word that carries it is refused before anything is sent.
#pragma once

#include "core/model/interfaces.h"

struct IPelagonStimulusModulePsl : IBasePSL {
    static constexpr IID iid = MakeGuid("{4E22AA20-B566-4963-B01B-8D48800F884B}");
    using base_interface = IBasePSL;

protected:
    ~IPelagonStimulusModulePsl() = default;
};

inline constexpr CLSID CLSID_PelagonStimulusModulePsl =
    MakeGuid("{264675C1-5240-40D5-B30D-616890D90D08}");
inline constexpr GUID LIBID_MarlixPelagonStimulusModulePsl =
    MakeGuid("{16849C28-C129-426C-8C76-933A26E13115}");
inline constexpr const char* PROGID_PelagonStimulusModulePsl =
    "MarlixPelagonStimulusModulePsl.PelagonStimulusModulePsl";
