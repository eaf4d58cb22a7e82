// The members of an AutoFit module's interface. Each module declares its own IAutoFit on
// this, with its own interface id, so the two stay distinct interfaces of one shape.
#pragma once

#include "brovik/product.h"
#include "com/dispatch.h"
#include "com/safearray.h"
#include "com/types.h"

namespace audimor {

struct IAutoFitMembers : IDispatch {
    // Replaces the frequencies (Hz) of the targets that follow.
    virtual HRESULT SetFrequencies(LONG n, double* freqs) = 0;
    // Default: n -1 (the whole array).
    virtual HRESULT SetFrequenciesSafe(SAFEARRAY** freqs, LONG n) = 0;
    virtual HRESULT ClearTargets() = 0;
    // One gain target curve (dB, one point per frequency) at an input level (dB SPL).
    virtual HRESULT AddTarget(double inputlevel, LONG n, double* points) = 0;
    // Default: n -1 (the whole array).
    virtual HRESULT AddTargetSafe(double inputlevel, SAFEARRAY** points, LONG n) = 0;
    virtual HRESULT put_Product(IProduct2* value) = 0;
    virtual HRESULT get_Product(IProduct2** out) = 0;
    // S_OK; S_FALSE when parameters ended at a limit of their range (the error object names
    // them); a failure with an error object otherwise.
    virtual HRESULT AutoFit() = 0;
    virtual HRESULT get_Version(BSTR* out) = 0;

protected:
    ~IAutoFitMembers() = default;
};

} // namespace audimor
