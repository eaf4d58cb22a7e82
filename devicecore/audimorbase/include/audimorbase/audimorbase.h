// The type library of AudimorBase: the AutoFit class, which sets a Talvor product's fitting
// parameters so that its system graph approaches given gain targets, and its interface.
// Nothing is written to a device; the fitted values stay in the product's parameters.
#pragma once

#include "audimor/autofit_interface.h"
#include "com/types.h"

namespace audimorbase {

inline constexpr GUID LIBID_AudimorBase = MakeGuid("{6165B419-0708-462B-977A-247ED2004F06}");
inline constexpr CLSID CLSID_AutoFit = MakeGuid("{59452BED-00DE-43F9-ADB8-62DAECF97F8F}");
inline constexpr const char* kProgId = "AudimorBase.AutoFit.1";
inline constexpr const char* kVersionIndependentProgId = "AudimorBase.AutoFit";

// The members are audimor::IAutoFitMembers'.
struct IAutoFit : audimor::IAutoFitMembers {
    static constexpr IID iid = MakeGuid("{3ECF70BE-7B47-415D-863A-9CB94A1DFD1A}");
    using base_interface = IDispatch;

protected:
    ~IAutoFit() = default;
};

} // namespace audimorbase
