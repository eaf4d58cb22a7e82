// The bases of every SDK module: TBaseModule (a module paired with a PSL) and TProfileModule
// (a module stored once per profile and switched on and off there). Module libraries, the
// module developers kit and the core's own modules derive from them.
//
// A concrete class names itself and the interface it adds, and gives its ProgID (the source
// of its error objects) and its class id:
//
//   class TFooModule : public marlix::TProfileModule<TFooModule, IFooModule> {
//   public:
//       static constexpr const char* kProgId = "MarlixFoo.FooModule";
//   protected:
//       GUID DoGetGuid() override { return CLSID_FooModule; }
//       bool DoIsImplemented(const IID& iid) override {
//           return TProfileModule::DoIsImplemented(iid) || iid == IFooModule::iid;
//       }
//       void DoAssignTo(IBaseModule* dest) override;   // base first, then own properties
//       bool DoEqualTo(IBaseModule* source) override;  // base first, own while still true
//   };
//
// Each level adds its own interfaces to the object, so a module answers QueryInterface for
// every interface of its chain. The Do* operations run inside the COM border (SdkGuarded)
// and raise SDK errors by throwing; errors of the PSL or of other objects pass through with
// the error object they installed.
#pragma once

#include <utility>

#include "com/activation/activation.h"
#include "com/object.h"
#include "common/marlix_common_const.h"
#include "core/model/interfaces.h"

namespace marlix {

// A new object of clsid answered for I, created through the registry store; throws the
// creation's failure.
template <class I>
ComPtr<I> CreateObject(const CLSID& clsid) {
    ComPtr<I> out;
    const HRESULT hr =
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, I::iid, out.put_void());
    if (FAILED(hr))
        throw com::Error(hr, {}, I::iid);
    return out;
}

// The object as I, or null when it does not answer I (or is null).
template <class I>
ComPtr<I> QueryAs(IUnknown* p) {
    ComPtr<I> out;
    if (p)
        p->QueryInterface(I::iid, out.put_void());
    return out;
}

// Whether p (null, or an object) answers I.
template <class I>
bool Supports(IUnknown* p) {
    return static_cast<bool>(QueryAs<I>(p));
}

inline bool IsTrue(VARIANT_BOOL b) {
    return b != VARIANT_FALSE;
}

// Calls a getter of a boolean property and returns it as bool.
template <class F>
bool GetBool(F&& getter) {
    VARIANT_BOOL b = VARIANT_FALSE;
    CheckHr(getter(&b));
    return IsTrue(b);
}

// Whether two interface pointers name the same object.
inline bool SameObject(IUnknown* a, IUnknown* b) {
    if (!a || !b)
        return a == b;
    ComPtr<IUnknown> ia = QueryAs<IUnknown>(a);
    ComPtr<IUnknown> ib = QueryAs<IUnknown>(b);
    return ia.get() == ib.get();
}

template <class Derived, class... Interfaces>
class TBaseModule : public com::ComObject<Derived, Interfaces..., IBaseModule, IBaseDataTransfer,
                                          ISupportErrorInfo> {
public:
    // IBaseDataTransfer
    HRESULT SubmitData() override {
        return Guard(IBaseDataTransfer::iid, [&] { DoSubmitData(); });
    }
    HRESULT AcquireData() override {
        return Guard(IBaseDataTransfer::iid, [&] { DoAcquireData(); });
    }

    // IBaseModule
    HRESULT get_PSL(IBasePSL** out) override {
        if (!out)
            return E_POINTER;
        return fPSL.CopyTo(out);
    }
    HRESULT put_PSL(IBasePSL* value) override {
        return Guard(IBaseModule::iid, [&] { Set_PSL(value); });
    }
    HRESULT IsImplemented(const IID& iid, VARIANT_BOOL* out) override {
        if (!out)
            return E_POINTER;
        return Guard(IBaseModule::iid, [&] { *out = ToVariantBool(DoIsImplemented(iid)); });
    }
    HRESULT GetGuid(GUID* out) override {
        if (!out)
            return E_POINTER;
        return Guard(IBaseModule::iid, [&] { *out = DoGetGuid(); });
    }
    HRESULT AssignTo(IBaseModule* dest) override {
        return Guard(IBaseModule::iid, [&] { DoAssignTo(dest); });
    }
    HRESULT EqualTo(IBaseModule* source, VARIANT_BOOL* out) override {
        if (!out)
            return E_POINTER;
        return Guard(IBaseModule::iid, [&] { *out = ToVariantBool(DoEqualTo(source)); });
    }

    // The paired PSL (no new reference).
    IBasePSL* PSL() const { return fPSL.get(); }

protected:
    TBaseModule() = default;

    // Runs body at the COM border of interface iid, with this class's ProgID as the source.
    template <class F>
    HRESULT Guard(const IID& iid, F&& body) {
        return SdkGuarded(Derived::kProgId, iid, std::forward<F>(body));
    }

    virtual void Set_PSL(IBasePSL* value) { fPSL = value; }
    virtual bool DoIsImplemented(const IID& iid) { return iid == IBaseModule::iid; }
    // Every concrete module answers its own class id.
    virtual GUID DoGetGuid() = 0;
    virtual void DoAssignTo(IBaseModule* dest) {
        if (!dest)
            RaiseCOMError(CC_BASE_MODULE, OC_UNASSIGNED_PARAM);
    }
    virtual bool DoEqualTo(IBaseModule* source) {
        if (!source)
            RaiseCOMError(CC_BASE_MODULE, OC_UNASSIGNED_PARAM);
        return true;
    }
    // The PSL is held for the call, so it may unpair the module while it works.
    virtual void DoSubmitData() {
        ValidatePSL();
        const ComPtr<IBasePSL> psl = fPSL;
        CheckHr(psl->SubmitData());
    }
    virtual void DoAcquireData() {
        ValidatePSL();
        const ComPtr<IBasePSL> psl = fPSL;
        CheckHr(psl->AcquireData());
    }

    void ValidatePSL() const {
        if (!fPSL)
            RaiseCOMError(CC_BASE_MODULE, OC_MISSING_PSL);
    }

    ComPtr<IBasePSL> fPSL;
};

template <class Derived, class... Interfaces>
class TProfileModule : public TBaseModule<Derived, Interfaces..., IProfileModule> {
    using Base = TBaseModule<Derived, Interfaces..., IProfileModule>;

public:
    HRESULT get_Enabled(VARIANT_BOOL* out) override {
        if (!out)
            return E_POINTER;
        *out = ToVariantBool(fEnabled);
        return S_OK;
    }
    HRESULT put_Enabled(VARIANT_BOOL value) override {
        return this->Guard(IProfileModule::iid, [&] { Set_Enabled(IsTrue(value)); });
    }
    HRESULT get_ParentProfile(IProfile** out) override {
        if (!out)
            return E_POINTER;
        return fParentProfile.CopyTo(out);
    }
    HRESULT put_ParentProfile(IProfile* value) override {
        fParentProfile = value;
        return S_OK;
    }
    HRESULT get_CompatibilityGroup(LONG* out) override {
        if (!out)
            return E_POINTER;
        return this->Guard(IProfileModule::iid, [&] { *out = Get_CompatibilityGroup(); });
    }
    HRESULT put_CompatibilityGroup(LONG value) override {
        return this->Guard(IProfileModule::iid, [&] { Set_CompatibilityGroup(value); });
    }
    HRESULT get_IsGroupIncompatible(VARIANT_BOOL* out) override {
        if (!out)
            return E_POINTER;
        return this->Guard(IProfileModule::iid,
                           [&] { *out = ToVariantBool(Get_IsGroupIncompatible()); });
    }
    HRESULT put_IsGroupIncompatible(VARIANT_BOOL value) override {
        return this->Guard(IProfileModule::iid, [&] { Set_IsGroupIncompatible(IsTrue(value)); });
    }

    bool Get_Enabled() const { return fEnabled; }

protected:
    TProfileModule() = default;

    // Tells the parent profile of every change, so it can keep inputs exclusive and
    // incompatible modules apart; setting the same value again tells nothing.
    virtual void Set_Enabled(bool value) {
        if (value == fEnabled)
            return;
        fEnabled = value;
        if (fParentProfile) {
            ComPtr<IProfileModule> self = QueryAs<IProfileModule>(this->GetControllingUnknown());
            CheckHr(fParentProfile->ModuleStateChange(self.get()));
        }
    }
    virtual LONG Get_CompatibilityGroup() { return fCompatibilityGroup; }
    virtual void Set_CompatibilityGroup(LONG value) { fCompatibilityGroup = value; }
    virtual bool Get_IsGroupIncompatible() { return fIsGroupIncompatible; }
    virtual void Set_IsGroupIncompatible(bool value) { fIsGroupIncompatible = value; }

    bool DoIsImplemented(const IID& iid) override {
        return Base::DoIsImplemented(iid) || iid == IProfileModule::iid;
    }
    void DoAssignTo(IBaseModule* dest) override {
        Base::DoAssignTo(dest);
        ComPtr<IProfileModule> d = QueryAs<IProfileModule>(dest);
        if (!d)
            RaiseCOMError(CC_PROFILE, OC_INCOMPATIBLE_PARAM);
        CheckHr(d->put_Enabled(ToVariantBool(fEnabled)));
    }
    bool DoEqualTo(IBaseModule* source) override {
        bool result = Base::DoEqualTo(source);
        ComPtr<IProfileModule> s = QueryAs<IProfileModule>(source);
        if (!s)
            RaiseCOMError(CC_PROFILE, OC_INCOMPATIBLE_PARAM);
        if (result)
            result = GetBool([&](VARIANT_BOOL* b) { return s->get_Enabled(b); }) == fEnabled;
        return result;
    }

    ComPtr<IProfile> fParentProfile;
    bool fEnabled = false;
    bool fIsGroupIncompatible = false;
    LONG fCompatibilityGroup = 0;
};

} // namespace marlix
