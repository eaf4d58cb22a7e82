// The AFS feature module of a Pelagon profile, library MarlixAFSModule: active feedback
// suppression: its frequency range (Hz), suppression time and notch mode. Include as
// "modules/afs/afs_module.h"; create by class id.
#pragma once

#include "core/model/interfaces.h"

struct IQuentaAFSModule : IProfileModule {
    static constexpr IID iid = MakeGuid("{2B49B6DC-C562-406E-9D3B-0D3CE153F5DA}");
    using base_interface = IProfileModule;
    virtual HRESULT get_Time(LONG* out) = 0; // 501
    virtual HRESULT put_Time(LONG value) = 0;
    virtual HRESULT get_LowFreq(LONG* out) = 0; // 502
    virtual HRESULT put_LowFreq(LONG value) = 0;
    virtual HRESULT get_HighFreq(LONG* out) = 0; // 503
    virtual HRESULT put_HighFreq(LONG value) = 0;
    virtual HRESULT get_ModeSelect(LONG* out) = 0; // 504
    virtual HRESULT put_ModeSelect(LONG value) = 0;

protected:
    ~IQuentaAFSModule() = default;
};

inline constexpr CLSID CLSID_QuentaAFSModule = MakeGuid("{5A76714A-0526-43B1-AC1D-7E08C9479B32}");
inline constexpr const char* PROGID_QuentaAFSModule = "MarlixAFSModule.QuentaAFSModule";
