// The type library of VrlUSB: its own interface and class, on the core's type library.
#pragma once

#include "brovik/programmer.h"

namespace vrlusb {

inline constexpr CLSID CLSID_Programmer = MakeGuid("{9761E90A-6898-4C64-BF0E-DF310F725500}");
inline constexpr GUID LIBID_VrlUSB = MakeGuid("{73A4DB1E-E1A9-41CE-9741-B4A7891C436E}");
inline constexpr GUID APPID_VrlUSB = MakeGuid("{D8DC7143-1CDD-420D-B325-D58AF8C43019}");
inline constexpr const char* kProgId = "VrlUSB.Programmer.1";
inline constexpr const char* kVersionIndependentProgId = "VrlUSB.Programmer";

} // namespace vrlusb

// The boxes attached when the core connection was made, and the one Open takes.
struct IVrlUSB : IProgrammer2 {
    static constexpr IID iid = MakeGuid("{3910B6C2-D366-49B0-8D49-A0E0B8C6310A}");
    using base_interface = IProgrammer2;
    // The box IDs as doubles, in list order.
    virtual HRESULT get_ConnectedProgrammers(IValueList** out) = 0;
    // The box ID Open takes; -1: the first listed box.
    virtual HRESULT get_SelectedProgrammer(INT* out) = 0;
    virtual HRESULT put_SelectedProgrammer(INT id) = 0;

protected:
    ~IVrlUSB() = default;
};
