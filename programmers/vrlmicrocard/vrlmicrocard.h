// The type library of VrlMicrocard: its own interface and class, on the core's type library.
#pragma once

#include "brovik/programmer.h"

namespace vrlmicrocard {

inline constexpr CLSID CLSID_Programmer = MakeGuid("{0EE45325-670C-11D4-8AEA-0050DA1BE4C1}");
inline constexpr GUID LIBID_VrlMicrocard = MakeGuid("{0EE45326-670C-11D4-8AEA-0050DA1BE4C1}");
inline constexpr GUID APPID_VrlMicrocard = MakeGuid("{0EE45324-670C-11D4-8AEA-0050DA1BE4C1}");
inline constexpr const char* kProgId = "VrlMicrocard.Programmer.1";
inline constexpr const char* kVersionIndependentProgId = "VrlMicrocard.Programmer";

} // namespace vrlmicrocard

// Which MCARD32 library the first Open of the process binds (see mcard32_binding.h).
struct IVrlMicrocard : IProgrammer2 {
    static constexpr IID iid = MakeGuid("{0EE45323-670C-11D4-8AEA-0050DA1BE4C1}");
    using base_interface = IProgrammer2;
    virtual HRESULT get_UseExistingMcard32(VARIANT_BOOL* out) = 0;
    // Stores true only for VARIANT_TRUE.
    virtual HRESULT put_UseExistingMcard32(VARIANT_BOOL use) = 0;

protected:
    ~IVrlMicrocard() = default;
};
