// The type library of AudimorCrest: the AutoFit class, which sets an Orsena product's fitting
// parameters so that its system graph approaches given gain targets, and its interface.
// Nothing is written to a device; the fitted values stay in the product's parameters.
#pragma once

#include "brovik/product.h"
#include "com/dispatch.h"
#include "com/safearray.h"
#include "com/types.h"

namespace audimorcrest {

inline constexpr GUID LIBID_AudimorCrest = MakeGuid("{F8AF0A03-2F96-4F96-84C7-E66D6E4AF5EA}");
inline constexpr CLSID CLSID_AutoFit = MakeGuid("{7E311691-35E8-4C33-B682-BFCE0645045F}");
inline constexpr const char* kProgId = "AudimorCrest.AutoFit.1";
inline constexpr const char* kVersionIndependentProgId = "AudimorCrest.AutoFit";

struct IAutoFit : IDispatch {
    static constexpr IID iid = MakeGuid("{73C38B99-23B5-4639-A660-0F6C34637AE2}");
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

} // namespace audimorcrest
