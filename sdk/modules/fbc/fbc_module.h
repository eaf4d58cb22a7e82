// The FBC feature module of a Pelagon profile, library MarlixFBCModule: the feedback canceller: no
// parameter of its own; Enabled switches it for the profile. Include as "modules/fbc/fbc_module.h";
// create by class id.
#pragma once

#include "core/model/interfaces.h"

struct IQuentaFBCModule : IProfileModule {
    static constexpr IID iid = MakeGuid("{06A3C5B1-163B-472A-8070-73227BE4A4A2}");
    using base_interface = IProfileModule;

protected:
    ~IQuentaFBCModule() = default;
};

inline constexpr CLSID CLSID_QuentaFBCModule = MakeGuid("{62D35D4D-7934-4F11-88CF-E8AF1DA9D760}");
inline constexpr const char* PROGID_QuentaFBCModule = "MarlixFBCModule.QuentaFBCModule";
