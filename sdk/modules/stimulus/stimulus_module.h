// The stimulus module of a Pelagon device, library MarlixStimulusModule: a test tone played
// through the instrument's own receiver, at an audiometric frequency or over a run of FFT
// bins, for a given time. Include as "modules/stimulus/stimulus_module.h"; create by class id.
//
// Stimulate and BinStimulate block the calling thread for the tone's time (on the system
// clock), between the switch-on and the switch-off that the module's PSL sends. Whatever
// fails after the switch-on was attempted, the module asks its PSL to switch the tone off
// before the call returns, so the instrument is never left playing.
#pragma once

#include "core/model/interfaces.h"

// Declared with the core's object model.
struct IStimulusModule : IBaseModule {
    static constexpr IID iid = MakeGuid("{EE8EC9D7-6151-4DC7-9048-D2D14B99A8F0}");
    using base_interface = IBaseModule;
    virtual HRESULT Stimulate(LONG time, LONG frequency, LONG level) = 0;
    virtual HRESULT BinStimulate(LONG time, LONG firstBinNum, LONG numBins, LONG level) = 0;

protected:
    ~IStimulusModule() = default;
};

// The tone being played, read-only.
struct IQuentaStimulusModule : IStimulusModule {
    static constexpr IID iid = MakeGuid("{DDCE3035-6ADD-4434-812B-5494695A4FEC}");
    using base_interface = IStimulusModule;
    virtual HRESULT get_FirstBinNum(LONG* out) = 0;        // 0x1F5
    virtual HRESULT get_Level(LONG* out) = 0;              // 0x1F6, dB
    virtual HRESULT get_NumBins(LONG* out) = 0;            // 0x1F7
    virtual HRESULT get_StimEnable(VARIANT_BOOL* out) = 0; // 0x1F8
    virtual HRESULT get_Frequency(LONG* out) = 0;          // 0x1F9, Hz; -1 for a bin stimulus

protected:
    ~IQuentaStimulusModule() = default;
};

inline constexpr CLSID CLSID_StimulusModule = MakeGuid("{06DDA5D4-3208-43C9-AB4D-892EDFB51ED0}");
inline constexpr CLSID CLSID_QuentaStimulusModule =
    MakeGuid("{739932C6-9EC7-48ED-945A-5CD3270DEA50}");
inline constexpr GUID LIBID_MarlixStimulusModule =
    MakeGuid("{36CB2F99-8979-421B-B0F2-57CD6ED1DB95}");
inline constexpr const char* PROGID_QuentaStimulusModule =
    "MarlixStimulusModule.QuentaStimulusModule";

namespace marlix {

inline constexpr LONG MIN_STIMTIME = 500; // ms
inline constexpr LONG MAX_STIMTIME = 25000;
inline constexpr LONG MIN_STIMFREQ = 125; // Hz
inline constexpr LONG MAX_STIMFREQ = 6000;
inline constexpr LONG MIN_STIMLEVEL = 10; // dB
inline constexpr LONG MAX_STIMLEVEL = 140;
inline constexpr LONG MAX_NUM_STIMULUS_BINS = 10;

} // namespace marlix
