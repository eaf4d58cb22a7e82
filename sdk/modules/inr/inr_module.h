// The INR feature module of a Pelagon profile, library MarlixINRModule: internal noise reduction:
// attack and release (ms), kneepoint (dB) and expansion ratio (at most 1). Include as
// "modules/inr/inr_module.h"; create by class id.
#pragma once

#include "core/model/interfaces.h"

struct IQuentaINRModule : IProfileModule {
    static constexpr IID iid = MakeGuid("{41954DD8-AA0D-4F05-A8BC-15BA4746F129}");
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
    ~IQuentaINRModule() = default;
};

inline constexpr CLSID CLSID_QuentaINRModule = MakeGuid("{58F11275-86C7-4899-8338-3B8B8FF6CCF6}");
inline constexpr const char* PROGID_QuentaINRModule = "MarlixINRModule.QuentaINRModule";
