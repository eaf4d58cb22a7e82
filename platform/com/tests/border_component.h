// A component in a library of its own, to show what crosses a library border.
#pragma once

#include "com/unknown.h"
#include "platform_export.h"

struct IBorder : IUnknown {
    static constexpr IID iid = MakeGuid("{6A0C2E10-3B8F-4C55-9D1E-0F1A2B3C4D10}");
    // Throws inside the component according to kind, which the component's border turns
    // into an HRESULT: 0 none, 1 com::Error, 2 std::runtime_error, 3 std::bad_alloc,
    // 4 an int, 5 ThrowIfFailed of a callee's failure.
    virtual HRESULT Run(LONG kind) = 0;

protected:
    ~IBorder() = default;
};

inline constexpr IID IID_BorderErrors = MakeGuid("{6A0C2E10-3B8F-4C55-9D1E-0F1A2B3C4D11}");

extern "C" {
PLATFORM_API HRESULT CreateBorderObject(IUnknown** out);
// The number of live objects the component library counts in its own module.
PLATFORM_API long BorderObjectCount();
}
