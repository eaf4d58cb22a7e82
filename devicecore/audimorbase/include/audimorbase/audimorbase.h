// The type library of AudimorBase: the AutoFit class, which sets a Talvor product's fitting
// parameters so that its system graph approaches given gain targets, and its interface.
// Nothing is written to a device; the fitted values stay in the product's parameters.
#pragma once

#include "brovik/product.h"
#include "com/dispatch.h"
#include "com/safearray.h"
#include "com/types.h"

namespace audimorbase {

inline constexpr GUID LIBID_AudimorBase = MakeGuid("{6165B419-0708-462B-977A-247ED2004F06}");
inline constexpr CLSID CLSID_AutoFit = MakeGuid("{59452BED-00DE-43F9-ADB8-62DAECF97F8F}");
inline constexpr const char* kProgId = "AudimorBase.AutoFit.1";
inline constexpr const char* kVersionIndependentProgId = "AudimorBase.AutoFit";

struct IAutoFit : IDispatch {
    static constexpr IID iid = MakeGuid("{3ECF70BE-7B47-415D-863A-9CB94A1DFD1A}");
    using base_interface = IDispatch;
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
    ~IAutoFit() = default;
};

} // namespace audimorbase
