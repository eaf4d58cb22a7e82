// The AutoFit class of a module: its interface IAutoFit (each module declares its own on
// audimor::IAutoFitMembers, with its own interface id) over a Fit, and the module's schedule.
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
#include "com/module.h"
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

// The class table of a module: its one AutoFit class (created by class id only, in no
// component category), its interface and its type library.
template <class AutoFit, class Interface>
com::module::ClassTable AutoFitClassTable(const CLSID& clsid, const char* progId,
                                          const char* versionIndependentProgId, const GUID& libid,
                                          const char* typeLibName) {
    return com::module::ClassTable{{{.clsid = clsid,
                                     .create = &AutoFit::CreateInstance,
                                     .progId = progId,
                                     .versionIndependentProgId = versionIndependentProgId,
                                     .description = "AutoFit Class",
                                     .threadingModel = "Both",
                                     .categories = {},
                                     .typeLib = libid,
                                     .programmable = false,
                                     .extra = nullptr}},
                                   {},
                                   nullptr,
                                   {{Interface::iid, "IAutoFit"}},
                                   {libid, "1.0", typeLibName}};
}

} // namespace audimor
