// The product base of the product libraries: what every product of a library family shares
// (names, parameters, controller information, graphs, groups, headings, the product's lock)
// and the utility members, which forward to the product's platform layer through
// UtilityProvider. A family's product derives from ProductBase<Itself, its own interfaces...>
// and adds the images, the acoustic flags and its platform.
#pragma once

#include <mutex>

#include "brovik/product.h"
#include "com/bstr.h"
#include "com/errorinfo.h"
#include "com/object.h"

namespace orsena {

// The operations of a product's platform layer that the utility members reach.
class UtilityProvider {
public:
    // Virtual so that an implementation can be deleted through this type. ProductBase itself never
    // deletes its provider.
    virtual ~UtilityProvider() = default;
    virtual HRESULT EnableToneGenerator(IProgrammer2* prg, EarConstants ear, bool enabled) = 0;
    virtual HRESULT ReadLevelDetectors(IProgrammer2* prg, EarConstants ear, LONG max, double* data,
                                       LONG* actual) = 0;
    virtual HRESULT ReadLevelDetectorsSafe(IProgrammer2* prg, EarConstants ear, LONG max,
                                           SAFEARRAY** data) = 0;
    virtual HRESULT InitScratch(LONG length) = 0;
    virtual HRESULT ScratchArrayToMemory(LONG n, const unsigned char* data, IMemory** out) = 0;
    virtual HRESULT MemoryToScratchArray(IMemory* mem, LONG max, unsigned char* data,
                                         LONG* actual) = 0;
    // Takes the array itself, while the COM member receives a SAFEARRAY** and dereferences it once
    // before forwarding. An implementation therefore never sees the outer pointer, but the array
    // it gets can still be null.
    virtual HRESULT ScratchArrayToMemorySafe(SAFEARRAY* data, LONG n, IMemory** out) = 0;
    virtual HRESULT MemoryToScratchArraySafe(IMemory* mem, LONG max, SAFEARRAY** data) = 0;
    virtual HRESULT ReadVCLevel(IProgrammer2* prg, EarConstants ear, double* value) = 0;
    virtual HRESULT SetGraphFrequencies(LONG n, const double* data) = 0;
    virtual HRESULT SetGraphFrequenciesSafe(SAFEARRAY* data, LONG n) = 0;
    virtual HRESULT GetMemoryMapCompatibility(INT* value) = 0;
    virtual HRESULT PutMemoryMapCompatibility(INT value) = 0;
    virtual HRESULT GetSourceInputType(InputTypeConstants* type) = 0;
    virtual HRESULT PutSourceInputType(InputTypeConstants type) = 0;
};

// Derived must supply GetControllerMemoryEx and SetControllerMemoryEx, fill the protected fields
// and set utilities_. The plain property getters read their fields without taking mutex_, so they
// rely on those fields being filled before another thread can reach the product. Until utilities_
// is set the getters work, but the utility members answer E_FAIL.
template <class Derived, class... FamilyInterfaces>
class ProductBase
    : public com::ComObject<Derived, IProduct, IProduct2, IProductWithUtilities,
                            IProductWithUtilities2, IProductWithUtilities3, IProductWithUtilities4,
                            IProductWithUtilities5, FamilyInterfaces..., ISupportErrorInfo> {
public:
    // IProduct and IProduct2, what every product answers alike
    HRESULT get_Name(BSTR* out) override { return name_.CopyTo(out); }
    HRESULT get_Title(BSTR* out) override { return title_.CopyTo(out); }
    HRESULT get_IntParameters(IParameters** out) override { return Copy(intParameters_, out); }
    HRESULT get_ExtParameters(IParameters** out) override { return Copy(extParameters_, out); }
    // The short form of GetControllerMemoryEx with a fixed location and kind and null as the third
    // argument. No lock is taken here, so any locking is up to the Ex member. The this-> is needed
    // because the name is found in a base that depends on the template parameters.
    HRESULT get_ControllerMemory(IMemory** out) override {
        return this->GetControllerMemoryEx(fROM, fResistor, nullptr, out);
    }
    HRESULT put_ControllerMemory(IMemory* value) override {
        return this->SetControllerMemoryEx(value);
    }
    HRESULT get_ControllerInfo(IControllerInfo** out) override {
        return Copy(controllerInfo_, out);
    }
    HRESULT get_Graphs(IGraphs** out) override { return Copy(graphs_, out); }
    HRESULT get_Hybrid(BSTR* out) override { return hybrid_.CopyTo(out); }
    HRESULT get_MaxOutput(double* out) override { return Number(maxOutput_, out); }
    HRESULT get_MaxGain(double* out) override { return Number(maxGain_, out); }
    HRESULT get_ParamGroups(IParamGroups** out) override { return Copy(paramGroups_, out); }
    HRESULT get_ChannelHeadings(ITextList** out) override { return Copy(channelHeadings_, out); }
    // The braces make the literal a LONG: Number deduces T from both arguments, and a plain 2
    // would deduce int, which does not match LONG* where LONG is long.
    HRESULT get_NumChannels(LONG* out) override { return Number(LONG{2}, out); }
    HRESULT get_ParameterMap(BSTR* out) override { return parameterMap_.CopyTo(out); }

    // The utility members: the platform layer's operations under the product's lock (the
    // class is free-threaded).
    HRESULT EnableToneGenerator(IProgrammer2* prg, EarConstants ear,
                                VARIANT_BOOL enabled) override {
        // VARIANT_TRUE is -1, but some callers pass 1. Comparing with zero turns both into true,
        // where a comparison with VARIANT_TRUE would read 1 as false. Capturing by reference is
        // enough, since the lambda runs before WithUtilities returns.
        return WithUtilities(
            [&](UtilityProvider& u) { return u.EnableToneGenerator(prg, ear, enabled != 0); });
    }
    HRESULT ReadLevelDetectors(IProgrammer2* prg, EarConstants ear, LONG Max, double* data,
                               LONG* actual) override {
        return WithUtilities(
            [&](UtilityProvider& u) { return u.ReadLevelDetectors(prg, ear, Max, data, actual); });
    }
    HRESULT ReadLevelDetectorsSafe(IProgrammer2* prg, EarConstants ear, LONG Max,
                                   SAFEARRAY** data) override {
        return WithUtilities(
            [&](UtilityProvider& u) { return u.ReadLevelDetectorsSafe(prg, ear, Max, data); });
    }
    HRESULT InitScratch(LONG length) override {
        return WithUtilities([&](UtilityProvider& u) { return u.InitScratch(length); });
    }
    HRESULT ScratchArrayToMemory(LONG n, unsigned char* data, IMemory** out) override {
        return WithUtilities(
            [&](UtilityProvider& u) { return u.ScratchArrayToMemory(n, data, out); });
    }
    HRESULT MemoryToScratchArray(IMemory* mem, LONG Max, unsigned char* data,
                                 LONG* actual) override {
        return WithUtilities(
            [&](UtilityProvider& u) { return u.MemoryToScratchArray(mem, Max, data, actual); });
    }
    HRESULT ScratchArrayToMemorySafe(SAFEARRAY** data, LONG n, IMemory** out) override {
        // Tested before the lambda dereferences data. It also comes before the lock and the
        // platform test, so a null pointer gives E_POINTER even on a product without a platform
        // layer.
        if (!data)
            return E_POINTER;
        return WithUtilities(
            [&](UtilityProvider& u) { return u.ScratchArrayToMemorySafe(*data, n, out); });
    }
    HRESULT MemoryToScratchArraySafe(IMemory* mem, LONG Max, SAFEARRAY** data) override {
        return WithUtilities(
            [&](UtilityProvider& u) { return u.MemoryToScratchArraySafe(mem, Max, data); });
    }
    HRESULT ReadVCLevel(IProgrammer2* prg, EarConstants ear, double* out) override {
        return WithUtilities([&](UtilityProvider& u) { return u.ReadVCLevel(prg, ear, out); });
    }
    HRESULT SetGraphFrequencies(LONG n, double* data) override {
        return WithUtilities([&](UtilityProvider& u) { return u.SetGraphFrequencies(n, data); });
    }
    HRESULT SetGraphFrequenciesSafe(SAFEARRAY** data, LONG n) override {
        // The same order as in ScratchArrayToMemorySafe: only the outer pointer is tested here,
        // and a null array inside it goes on to the provider.
        if (!data)
            return E_POINTER;
        return WithUtilities(
            [&](UtilityProvider& u) { return u.SetGraphFrequenciesSafe(*data, n); });
    }
    HRESULT get_MemoryMapCompatibility(INT* out) override {
        return WithUtilities([&](UtilityProvider& u) { return u.GetMemoryMapCompatibility(out); });
    }
    HRESULT put_MemoryMapCompatibility(INT value) override {
        return WithUtilities(
            [&](UtilityProvider& u) { return u.PutMemoryMapCompatibility(value); });
    }
    HRESULT get_SourceInputType(InputTypeConstants* out) override {
        if (!out)
            return E_POINTER;
        return WithUtilities([&](UtilityProvider& u) { return u.GetSourceInputType(out); });
    }
    HRESULT put_SourceInputType(InputTypeConstants value) override {
        return WithUtilities([&](UtilityProvider& u) { return u.PutSourceInputType(value); });
    }

    // Lets code outside the class hold the product's lock across several calls. The holder can
    // still call the utility members on the same thread because the mutex is recursive. The
    // reference is valid only as long as the product lives.
    std::recursive_mutex& Lock() { return mutex_; }

protected:
    // Sets only the texts and the two limits. The interface pointers and utilities_ start out null
    // and are left to the derived class.
    ProductBase(const char* name, const char* title, const char* hybrid, const char* parameterMap,
                double maxOutput, double maxGain)
        : name_(name), title_(title), hybrid_(hybrid), parameterMap_(parameterMap),
          maxOutput_(maxOutput), maxGain_(maxGain) {}

    // Hands out the interface pointer the product holds, not a duplicate of the object, so callers
    // share one collection with the product.
    template <class T>
    static HRESULT Copy(const ComPtr<T>& p, T** out) {
        if (!out)
            return E_POINTER;
        return p.CopyTo(out);
    }
    // T is deduced from value and out together, so both must have exactly the same type; no
    // conversion takes place.
    template <class T>
    static HRESULT Number(T value, T* out) {
        if (!out)
            return E_POINTER;
        *out = value;
        return S_OK;
    }
    // Goes through com::ReportError, so that the text accompanies the E_FAIL instead of a bare
    // code.
    static HRESULT NoPlatform() {
        return com::ReportError(E_FAIL, "The product's platform layer was not created. [PAL]");
    }
    // Runs body with the utility provider under the product's lock; fails without one.
    template <class F>
    HRESULT WithUtilities(F&& body) {
        // Taken before utilities_ is tested, so code that changes the pointer under the same lock
        // cannot do so between the test and the call. It stays held until body returns, so a long
        // device read makes other threads' utility calls wait.
        std::lock_guard lock(mutex_);
        if (!utilities_)
            return NoPlatform();
        // Body receives a reference and needs no null test of its own. The provider's HRESULT
        // reaches the caller unchanged.
        return body(*utilities_);
    }

    // Recursive because a thread holding it through Lock() may enter WithUtilities, which locks
    // again; a plain std::mutex would not allow that.
    std::recursive_mutex mutex_;
    com::Bstr name_, title_, hybrid_, parameterMap_;
    ComPtr<ICore2> core_;
    ComPtr<IParameters> intParameters_, extParameters_;
    ComPtr<IControllerInfo> controllerInfo_;
    ComPtr<IGraphs> graphs_;
    ComPtr<IParamGroups> paramGroups_;
    ComPtr<ITextList> channelHeadings_;
    double maxOutput_, maxGain_;
    // Not owned: the family's product points it at its platform layer.
    UtilityProvider* utilities_ = nullptr;
};

} // namespace orsena
