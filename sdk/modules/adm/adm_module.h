// The ADM feature module of a Pelagon profile, library MarlixADMModule: the adaptive directional
// microphone: the level (dB) below which it turns omnidirectional. An input of the profile (dual
// microphone). Include as "modules/adm/adm_module.h"; create by class id.
#pragma once

#include "core/model/interfaces.h"

struct IQuentaADMModule : IInputModule {
    static constexpr IID iid = MakeGuid("{23E8142A-6608-4463-A982-F7D9D8977E9F}");
    using base_interface = IInputModule;
    virtual HRESULT get_ADMOmniThresh(LONG* out) = 0; // 601
    virtual HRESULT put_ADMOmniThresh(LONG value) = 0;

protected:
    ~IQuentaADMModule() = default;
};

inline constexpr CLSID CLSID_QuentaADMModule = MakeGuid("{34EF7BC0-0B4E-47A0-9B7C-2798DC6B3EF2}");
inline constexpr const char* PROGID_QuentaADMModule = "MarlixADMModule.QuentaADMModule";
