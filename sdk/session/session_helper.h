// ITelvexSessionHelper: the session's own helpers as an interface of the object (used by the
// session itself; no other component relies on it).
#pragma once

#include "com/bstr.h"
#include "com/dispatch.h"
#include "com/types.h"

struct ITelvexSessionHelper : IUnknown {
    static constexpr IID iid = MakeGuid("{0C1A2F7E-AB2A-494A-A944-F1674FDEAF64}");
    using base_interface = IUnknown;
    // Telvex's text for code (at most 256 characters, up to its first zero byte).
    virtual HRESULT GetTelvexErrorMessage(LONG code, BSTR* out) = 0;
    // Fails with the SDK error of code (component CC_LOW_LEVEL_DRIVER) unless code is 0.
    virtual HRESULT CheckForError(LONG code) = 0;
    // Prepares side (0 or 1) unless it is prepared already.
    virtual HRESULT SelectSide(LONG side) = 0;

protected:
    ~ITelvexSessionHelper() = default;
};
