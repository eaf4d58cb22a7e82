// TInputModule: the abstract base of every module that selects a sound input of a profile
// (the core's four input modules, and the feature modules that are inputs themselves). The
// input mode is a fixed property of each class: never stored, copied or compared. Which
// input is enabled is coordinated by the parent profile.
#pragma once

#include "core/model/base_module.h"

namespace marlix {

template <class Derived, class... Interfaces>
class TInputModule : public TProfileModule<Derived, Interfaces..., IInputModule> {
    using Base = TProfileModule<Derived, Interfaces..., IInputModule>;

public:
    HRESULT get_Default(VARIANT_BOOL* out) override {
        if (!out)
            return E_POINTER;
        *out = ToVariantBool(fDefault);
        return S_OK;
    }
    HRESULT put_Default(VARIANT_BOOL value) override {
        fDefault = IsTrue(value);
        return S_OK;
    }
    HRESULT get_InputMode(LONG* out) override {
        if (!out)
            return E_POINTER;
        return this->Guard(IInputModule::iid, [&] { *out = Get_InputMode(); });
    }

protected:
    TInputModule() = default;

    virtual LONG Get_InputMode() = 0;

    GUID DoGetGuid() override { return CLSID_InputModule; }
    bool DoIsImplemented(const IID& iid) override {
        return Base::DoIsImplemented(iid) || iid == IInputModule::iid;
    }
    void DoAssignTo(IBaseModule* dest) override {
        Base::DoAssignTo(dest);
        ComPtr<IInputModule> d = QueryAs<IInputModule>(dest);
        if (!d)
            RaiseCOMError(CC_INPUT_MODULE, OC_INCOMPATIBLE_PARAM);
        CheckHr(d->put_Default(ToVariantBool(fDefault)));
    }
    bool DoEqualTo(IBaseModule* source) override {
        bool result = Base::DoEqualTo(source);
        ComPtr<IInputModule> s = QueryAs<IInputModule>(source);
        if (!s)
            RaiseCOMError(CC_INPUT_MODULE, OC_INCOMPATIBLE_PARAM);
        if (result)
            result = GetBool([&](VARIANT_BOOL* b) { return s->get_Default(b); }) == fDefault;
        return result;
    }

    bool fDefault = false;
};

} // namespace marlix
