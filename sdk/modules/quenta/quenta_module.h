// The Quenta amplification module of a Pelagon profile, library MarlixQuentaModules: four
// frequency-indexed target curves, the percentiles and slews of the comfort and audibility
// rules, the two gain slews and, in QuentaModule, the mode switches and the flat-mode offsets.
// Include as "modules/quenta/quenta_module.h"; create by class id.
//
// The list properties hand out the module's own lists (a new reference, not a copy) and a
// put stores the caller's list as it is; the values in them are checked only by the PSL when
// it submits them.
#pragma once

#include "core/model/interfaces.h"

// Declared with the core's object model: the base of every Quenta amplification module.
struct IBaseQuentaModule : IAmplificationModule {
    static constexpr IID iid = MakeGuid("{A98101AB-BC07-4BBC-93E7-A88593454A12}");
    using base_interface = IAmplificationModule;
    virtual HRESULT get_AudibilityTargets(IHearingData** out) = 0;   // 0x259
    virtual HRESULT put_AudibilityTargets(IHearingData* value) = 0;  // 0x259
    virtual HRESULT get_AudibilitySlewRate(LONG* out) = 0;           // 0x25A
    virtual HRESULT put_AudibilitySlewRate(LONG value) = 0;          // 0x25A
    virtual HRESULT get_AudibilityPercentile(LONG* out) = 0;         // 0x25B
    virtual HRESULT put_AudibilityPercentile(LONG value) = 0;        // 0x25B
    virtual HRESULT get_ComfortTargets(IHearingData** out) = 0;      // 0x25C
    virtual HRESULT put_ComfortTargets(IHearingData* value) = 0;     // 0x25C
    virtual HRESULT get_ComfortSlewRate(LONG* out) = 0;              // 0x25D
    virtual HRESULT put_ComfortSlewRate(LONG value) = 0;             // 0x25D
    virtual HRESULT get_ComfortPercentile(LONG* out) = 0;            // 0x25E
    virtual HRESULT put_ComfortPercentile(LONG value) = 0;           // 0x25E
    virtual HRESULT get_GainSlewDown(LONG* out) = 0;                 // 0x25F
    virtual HRESULT put_GainSlewDown(LONG value) = 0;                // 0x25F
    virtual HRESULT get_GainSlewUp(LONG* out) = 0;                   // 0x260
    virtual HRESULT put_GainSlewUp(LONG value) = 0;                  // 0x260
    virtual HRESULT get_MaximumGains(IHearingData** out) = 0;        // 0x261
    virtual HRESULT put_MaximumGains(IHearingData* value) = 0;       // 0x261
    virtual HRESULT get_MaximumOutputLimits(IHearingData** out) = 0; // 0x262
    virtual HRESULT put_MaximumOutputLimits(IHearingData* value) = 0;

protected:
    ~IBaseQuentaModule() = default;
};

struct IQuentaModule : IBaseQuentaModule {
    static constexpr IID iid = MakeGuid("{D4D3627C-18F6-42BF-ADAD-C5EFB1041122}");
    using base_interface = IBaseQuentaModule;
    virtual HRESULT get_DisabledMOLMode(VARIANT_BOOL* out) = 0;   // 0x2BD
    virtual HRESULT put_DisabledMOLMode(VARIANT_BOOL value) = 0;  // 0x2BD
    virtual HRESULT get_FixedGainMode(VARIANT_BOOL* out) = 0;     // 0x2BE
    virtual HRESULT put_FixedGainMode(VARIANT_BOOL value) = 0;    // 0x2BE
    virtual HRESULT get_FlatGainMode(VARIANT_BOOL* out) = 0;      // 0x2BF
    virtual HRESULT put_FlatGainMode(VARIANT_BOOL value) = 0;     // 0x2BF
    virtual HRESULT get_FlatMOLMode(VARIANT_BOOL* out) = 0;       // 0x2C0
    virtual HRESULT put_FlatMOLMode(VARIANT_BOOL value) = 0;      // 0x2C0
    virtual HRESULT get_FlatGainOffsets(IHearingData** out) = 0;  // 0x2C1
    virtual HRESULT put_FlatGainOffsets(IHearingData* value) = 0; // 0x2C1
    virtual HRESULT get_FlatGainRefFrequency(LONG* out) = 0;      // 0x2C2
    virtual HRESULT put_FlatGainRefFrequency(LONG value) = 0;     // 0x2C2
    virtual HRESULT get_FlatMOLOffsets(IHearingData** out) = 0;   // 0x2C3
    virtual HRESULT put_FlatMOLOffsets(IHearingData* value) = 0;  // 0x2C3
    virtual HRESULT get_FlatMOLRefFrequency(LONG* out) = 0;       // 0x26A
    virtual HRESULT put_FlatMOLRefFrequency(LONG value) = 0;      // 0x26A

protected:
    ~IQuentaModule() = default;
};

inline constexpr CLSID CLSID_BaseQuentaModule = MakeGuid("{02194961-A4DC-4D1A-B248-0CE564B0EAC4}");
inline constexpr CLSID CLSID_QuentaModule = MakeGuid("{DA083A37-E9EA-459F-96C6-87E49403BEC8}");
inline constexpr GUID LIBID_MarlixQuentaModules =
    MakeGuid("{19913A82-4E57-4F94-974E-058A06E494BF}");
inline constexpr const char* PROGID_QuentaModule = "MarlixQuentaModules.QuentaModule";

namespace marlix {

// Ranges of the scalars (bounds included).
inline constexpr LONG MIN_SLEW = 20;
inline constexpr LONG MAX_SLEW = 60;
inline constexpr LONG MIN_PERCENT = 1;
inline constexpr LONG MAX_PERCENT = 99;
inline constexpr LONG MIN_GAIN_SLEW = 1;
inline constexpr LONG MAX_GAIN_SLEW = 9;

// The ten audiological frequencies of the default curves, in Hz.
inline constexpr LONG MARLIX_AUDIOLOGICAL_FREQUENCIES[10] = {125,  250,  500,  750,  1000,
                                                             1500, 2000, 3000, 4000, 6000};

} // namespace marlix
