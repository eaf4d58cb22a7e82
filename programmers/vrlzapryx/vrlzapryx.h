// The type library of VrlZapryx: its own interfaces and class, on the core's type library.
#pragma once

#include "brovik/programmer.h"

namespace vrlzapryx {

inline constexpr CLSID CLSID_Programmer = MakeGuid("{D6C95BB1-C38B-11D3-B7A1-00104B6EFA25}");
inline constexpr GUID LIBID_VrlZapryx = MakeGuid("{7B0016C0-A347-11D3-B796-00104B6EFA25}");
inline constexpr GUID APPID_VrlZapryx = MakeGuid("{699406F0-A34A-11D3-B796-00104B6EFA25}");
inline constexpr const char* kProgId = "VrlZapryx.Programmer.1";
inline constexpr const char* kVersionIndependentProgId = "VrlZapryx.Programmer";

} // namespace vrlzapryx

struct IVrlZapryx : IProgrammer2 {
    static constexpr IID iid = MakeGuid("{3E9C16F1-AE74-11D3-B79C-00104B6EFA25}");
    using base_interface = IProgrammer2;
    // The box's programmable supply (pin 5); needs an open box.
    virtual HRESULT SetPin5Voltage(SHORT voltage) = 0;

protected:
    ~IVrlZapryx() = default;
};

// The burn voltages of the analog parts; they reach the box's learned sequences at the next
// Open.
struct IVrlZapryx2 : IVrlZapryx {
    static constexpr IID iid = MakeGuid("{A2216199-9858-4D0B-8C3A-2932CCF6B42B}");
    using base_interface = IVrlZapryx;
    virtual HRESULT SetKR6604ProgrammingVoltage(BYTE voltage) = 0;
    virtual HRESULT SetKP2931ProgrammingVoltage(BYTE voltage) = 0;
    virtual HRESULT SetKP2938ProgrammingVoltage(BYTE voltage) = 0;

protected:
    ~IVrlZapryx2() = default;
};
