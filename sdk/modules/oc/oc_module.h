// The OC feature module of a Pelagon profile, library MarlixOCModule: output compression: attack
// and release (ms), kneepoint (dB) and compression ratio. Include as "modules/oc/oc_module.h";
// create by class id.
#pragma once

#include "core/model/interfaces.h"

struct IQuentaOCModule : IProfileModule {
    static constexpr IID iid = MakeGuid("{165BA736-15E2-4C5A-B10F-D71125BB70A5}");
    using base_interface = IProfileModule;
    virtual HRESULT get_Attack(LONG* out) = 0; // 501
    virtual HRESULT put_Attack(LONG value) = 0;
    virtual HRESULT get_Release(LONG* out) = 0; // 502
    virtual HRESULT put_Release(LONG value) = 0;
    virtual HRESULT get_KneePoint(LONG* out) = 0; // 503
    virtual HRESULT put_KneePoint(LONG value) = 0;
    virtual HRESULT get_CompRatio(float* out) = 0; // 504
    virtual HRESULT put_CompRatio(float value) = 0;

protected:
    ~IQuentaOCModule() = default;
};

inline constexpr CLSID CLSID_QuentaOCModule = MakeGuid("{36C60FD0-77C5-425E-9994-06A95F67F115}");
inline constexpr const char* PROGID_QuentaOCModule = "MarlixOCModule.QuentaOCModule";
