// The type library of AudimorCrest: the AutoFit class, which sets an Orsena product's fitting
// parameters so that its system graph approaches given gain targets, and its interface.
// Nothing is written to a device; the fitted values stay in the product's parameters.
#pragma once

#include "audimor/autofit_interface.h"
#include "com/types.h"

namespace audimorcrest {

inline constexpr GUID LIBID_AudimorCrest = MakeGuid("{F8AF0A03-2F96-4F96-84C7-E66D6E4AF5EA}");
inline constexpr CLSID CLSID_AutoFit = MakeGuid("{7E311691-35E8-4C33-B682-BFCE0645045F}");
inline constexpr const char* kProgId = "AudimorCrest.AutoFit.1";
inline constexpr const char* kVersionIndependentProgId = "AudimorCrest.AutoFit";

// The members are audimor::IAutoFitMembers'.
struct IAutoFit : audimor::IAutoFitMembers {
    static constexpr IID iid = MakeGuid("{73C38B99-23B5-4639-A660-0F6C34637AE2}");
    using base_interface = IDispatch;

protected:
    ~IAutoFit() = default;
};

} // namespace audimorcrest
