// The MCE expansion module of a Pelagon profile, library MarlixMCEModule: below its threshold
// the instrument lowers the gain with an onset and an offset time and a compression ratio.
// Include as "modules/mce/mce_module.h"; create by class id.
#pragma once

#include "core/model/interfaces.h"
#include "modules/mce/expansion_ranges.h"

struct IQuentaMCEModule : IProfileModule {
    static constexpr IID iid = MakeGuid("{259DA22B-89D6-4DB0-8D03-CB9CF006461D}");
    using base_interface = IProfileModule;
    virtual HRESULT get_Onset(LONG* out) = 0;       // 0x1F5, ms
    virtual HRESULT put_Onset(LONG value) = 0;      // 0x1F5
    virtual HRESULT get_Offset(LONG* out) = 0;      // 0x1F6, ms
    virtual HRESULT put_Offset(LONG value) = 0;     // 0x1F6
    virtual HRESULT get_Threshold(LONG* out) = 0;   // 0x1F7, dB
    virtual HRESULT put_Threshold(LONG value) = 0;  // 0x1F7
    virtual HRESULT get_CompRatio(float* out) = 0;  // 0x1F8
    virtual HRESULT put_CompRatio(float value) = 0; // 0x1F8

protected:
    ~IQuentaMCEModule() = default;
};

inline constexpr CLSID CLSID_QuentaMCEModule = MakeGuid("{74D1A825-E433-4C41-A1DF-427A6F835F28}");
inline constexpr GUID LIBID_MarlixMCEModule = MakeGuid("{1E671BBC-FFA1-4073-9CAC-58AF4F6B0077}");
inline constexpr const char* PROGID_QuentaMCEModule = "MarlixMCEModule.QuentaMCEModule";

namespace marlix {

inline constexpr LONG MIN_ONSET = 2;
inline constexpr LONG MAX_ONSET = 500;
inline constexpr LONG MIN_OFFSET = 2;
inline constexpr LONG MAX_OFFSET = 125;
inline constexpr LONG MIN_THRESHOLD = 20;
inline constexpr LONG MAX_THRESHOLD = 80;
inline constexpr float MIN_COMPRATIO = 0.2f;
inline constexpr float MAX_COMPRATIO = 1.0f;

inline constexpr TExpansionRange<LONG> kMceOnsetRange{MIN_ONSET, MAX_ONSET, OC_INVALID_ONSET};
inline constexpr TExpansionRange<LONG> kMceOffsetRange{MIN_OFFSET, MAX_OFFSET, OC_INVALID_OFFSET};
inline constexpr TExpansionRange<LONG> kMceThresholdRange{MIN_THRESHOLD, MAX_THRESHOLD,
                                                          OC_INVALID_THRESHOLD};
inline constexpr TExpansionRange<float> kMceCompRatioRange{MIN_COMPRATIO, MAX_COMPRATIO,
                                                           OC_INVALID_COMPRATIO};

} // namespace marlix
