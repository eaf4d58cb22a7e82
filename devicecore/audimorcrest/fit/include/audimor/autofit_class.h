// The AutoFit class of a module: its interface IAutoFit (each module declares its own, with
// its own interface id and the same members) over a Fit, and the module's schedule.
//
//   struct Crest {
//       static const audimor::Module& Info();
//       static constexpr const char* kVersion = "...";
//       static void Schedule(audimor::Fit& fit);   // throws com::Error
//   };
//   using AutoFit = audimor::AutoFitClass<audimorcrest::IAutoFit, Crest>;
#pragma once

#include "audimor/fit.h"
#include "com/bstr.h"
#include "com/object.h"

namespace audimor {

template <class Interface, class Algorithm>
class AutoFitClass
    : public com::ComObject<AutoFitClass<Interface, Algorithm>, Interface, ISupportErrorInfo> {
public:
    AutoFitClass() : fit_(Algorithm::Info()) {}

    HRESULT SetFrequencies(LONG n, double* freqs) override { return fit_.SetFrequencies(n, freqs); }
    HRESULT SetFrequenciesSafe(SAFEARRAY** freqs, LONG n) override {
        return fit_.SetFrequenciesSafe(freqs, n);
    }
    HRESULT ClearTargets() override { return fit_.ClearTargets(); }
    HRESULT AddTarget(double inputlevel, LONG n, double* points) override {
        return fit_.AddTarget(inputlevel, n, points);
    }
    HRESULT AddTargetSafe(double inputlevel, SAFEARRAY** points, LONG n) override {
        return fit_.AddTargetSafe(inputlevel, points, n);
    }
    HRESULT put_Product(IProduct2* value) override { return fit_.PutProduct(value); }
    HRESULT get_Product(IProduct2** out) override { return fit_.GetProduct(out); }
    HRESULT AutoFit() override {
        return fit_.Run([](Fit& fit) { Algorithm::Schedule(fit); });
    }
    HRESULT get_Version(BSTR* out) override {
        if (!out)
            return E_POINTER;
        return com::Bstr(Algorithm::kVersion).CopyTo(out);
    }

private:
    Fit fit_;
};

} // namespace audimor
