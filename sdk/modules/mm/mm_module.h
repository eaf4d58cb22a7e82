// The MM feature module of a Pelagon profile, library MarlixMMModule: the mixed-mode input,
// microphone and telecoil together: the microphone's level against the telecoil (dB). An input of
// the profile (telecoil and front microphone). Include as "modules/mm/mm_module.h"; create by class
// id.
#pragma once

#include "core/model/interfaces.h"

struct IQuentaMMModule : IInputModule {
    static constexpr IID iid = MakeGuid("{02B673FE-8C6F-487A-A699-F5F0D61CD3BB}");
    using base_interface = IInputModule;
    virtual HRESULT get_MixedModeScale(LONG* out) = 0; // 601
    virtual HRESULT put_MixedModeScale(LONG value) = 0;

protected:
    ~IQuentaMMModule() = default;
};

inline constexpr CLSID CLSID_QuentaMMModule = MakeGuid("{3A89AA33-D57C-4325-B519-FF9B0F2FE2F0}");
inline constexpr const char* PROGID_QuentaMMModule = "MarlixMMModule.QuentaMMModule";
