// The FDM feature module of a Pelagon profile, library MarlixFDMModule: the fixed directional
// microphone: its polar pattern (1 to 4). An input of the profile (dual microphone). Include as
// "modules/fdm/fdm_module.h"; create by class id.
#pragma once

#include "core/model/interfaces.h"

struct IQuentaFDMModule : IInputModule {
    static constexpr IID iid = MakeGuid("{6B0BEDB6-296B-450D-A55F-2CCF3A28723A}");
    using base_interface = IInputModule;
    virtual HRESULT get_PolarPattern(LONG* out) = 0; // 601
    virtual HRESULT put_PolarPattern(LONG value) = 0;

protected:
    ~IQuentaFDMModule() = default;
};

inline constexpr CLSID CLSID_QuentaFDMModule = MakeGuid("{E01577F3-6FCE-476C-893C-AD09FA98D33F}");
inline constexpr const char* PROGID_QuentaFDMModule = "MarlixFDMModule.QuentaFDMModule";
