// The tri-band MCE module, library MarlixTriBandMCEModule: an expansion module like the MCE
// module, with its own onset, offset, threshold and ratio for a low, a mid and a high band.
// It ships as a registered class; no PSL serves it, so it has no protocol words and no record.
// Include as "modules/triband_mce/triband_mce_module.h"; create by class id.
#pragma once

#include "core/model/interfaces.h"
#include "modules/mce/expansion_ranges.h"

struct ITriBandMCEModule : IProfileModule {
    static constexpr IID iid = MakeGuid("{0A4227B4-1C35-4094-A122-F97B62FF7B17}");
    using base_interface = IProfileModule;
    virtual HRESULT get_OffSetLow(LONG* out) = 0;       // 0x1F5, ms
    virtual HRESULT put_OffSetLow(LONG value) = 0;      // 0x1F5
    virtual HRESULT get_OffSetMid(LONG* out) = 0;       // 0x1F6
    virtual HRESULT put_OffSetMid(LONG value) = 0;      // 0x1F6
    virtual HRESULT get_OffSetHigh(LONG* out) = 0;      // 0x1F7
    virtual HRESULT put_OffSetHigh(LONG value) = 0;     // 0x1F7
    virtual HRESULT get_OnSetLow(LONG* out) = 0;        // 0x1F8, ms
    virtual HRESULT put_OnSetLow(LONG value) = 0;       // 0x1F8
    virtual HRESULT get_OnSetMid(LONG* out) = 0;        // 0x1F9
    virtual HRESULT put_OnSetMid(LONG value) = 0;       // 0x1F9
    virtual HRESULT get_OnSetHigh(LONG* out) = 0;       // 0x1FA
    virtual HRESULT put_OnSetHigh(LONG value) = 0;      // 0x1FA
    virtual HRESULT get_ThresholdLow(LONG* out) = 0;    // 0x1FB, dB
    virtual HRESULT put_ThresholdLow(LONG value) = 0;   // 0x1FB
    virtual HRESULT get_ThresholdMid(LONG* out) = 0;    // 0x1FC
    virtual HRESULT put_ThresholdMid(LONG value) = 0;   // 0x1FC
    virtual HRESULT get_ThresholdHigh(LONG* out) = 0;   // 0x1FD
    virtual HRESULT put_ThresholdHigh(LONG value) = 0;  // 0x1FD
    virtual HRESULT get_CompRatioLow(float* out) = 0;   // 0x1FE
    virtual HRESULT put_CompRatioLow(float value) = 0;  // 0x1FE
    virtual HRESULT get_CompRatioMid(float* out) = 0;   // 0x1FF
    virtual HRESULT put_CompRatioMid(float value) = 0;  // 0x1FF
    virtual HRESULT get_CompRatioHigh(float* out) = 0;  // 0x200
    virtual HRESULT put_CompRatioHigh(float value) = 0; // 0x200

protected:
    ~ITriBandMCEModule() = default;
};

inline constexpr CLSID CLSID_TriBandMCEModule = MakeGuid("{48018024-AEEF-4319-9983-3F30C04E1C13}");
inline constexpr GUID LIBID_MarlixTriBandMCEModule =
    MakeGuid("{D6B4A3F4-F4D2-401C-9DED-CD3FAE2CAFC6}");
inline constexpr const char* PROGID_TriBandMCEModule = "MarlixTriBandMCEModule.TriBandMCEModule";

namespace marlix {

inline constexpr LONG MIN_TRIBANDMCE_OFFSET = 5;
inline constexpr LONG MAX_TRIBANDMCE_OFFSET = 200;
inline constexpr LONG MIN_TRIBANDMCE_ONSET = 5;
inline constexpr LONG MAX_TRIBANDMCE_ONSET = 800;

} // namespace marlix
