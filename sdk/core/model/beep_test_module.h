// TBaseBeepTestModule: the abstract base of the device-level module that makes the instrument
// play test beeps. Each request sets NumBeeps and submits the module through its PSL at once.
#pragma once

#include "core/model/base_module.h"

namespace marlix {

template <class Derived, class... Interfaces>
class TBaseBeepTestModule : public TBaseModule<Derived, Interfaces..., IBaseBeepTestModule> {
    using Base = TBaseModule<Derived, Interfaces..., IBaseBeepTestModule>;

public:
    HRESULT GenerateProfileBeeps(LONG numberOfBeeps) override {
        return this->Guard(IBaseBeepTestModule::iid, [&] {
            if (numberOfBeeps < MIN_PROFILE_BEEPS || numberOfBeeps > MAX_PROFILE_BEEPS)
                RaiseCOMError(CC_BASE_BEEPTEST_MODULE, OC_INVALID_NUMBEEPS,
                              {MIN_PROFILE_BEEPS, MAX_PROFILE_BEEPS});
            fNumBeeps = numberOfBeeps;
            this->DoSubmitData();
        });
    }
    HRESULT get_NumBeeps(LONG* out) override {
        if (!out)
            return E_POINTER;
        *out = fNumBeeps;
        return S_OK;
    }
    // Stores any value and sends nothing.
    HRESULT put_NumBeeps(LONG value) override {
        fNumBeeps = value;
        return S_OK;
    }
    HRESULT GenerateFlatBatBeeps() override {
        return this->Guard(IBaseBeepTestModule::iid, [&] {
            fNumBeeps = 0;
            this->DoSubmitData();
        });
    }

protected:
    TBaseBeepTestModule() = default;

    GUID DoGetGuid() override { return CLSID_BaseBeepTestModule; }
    bool DoIsImplemented(const IID& iid) override {
        return Base::DoIsImplemented(iid) || iid == IBaseBeepTestModule::iid;
    }
    // Only the base check: NumBeeps is a request, not a setting, and is not copied.
    void DoAssignTo(IBaseModule* dest) override { Base::DoAssignTo(dest); }
    bool DoEqualTo(IBaseModule* source) override {
        bool result = Base::DoEqualTo(source);
        ComPtr<IBaseBeepTestModule> s = QueryAs<IBaseBeepTestModule>(source);
        if (!s)
            RaiseCOMError(CC_BASE_BEEPTEST_MODULE, OC_INCOMPATIBLE_PARAM);
        if (result) {
            LONG n = 0;
            CheckHr(s->get_NumBeeps(&n));
            result = n == fNumBeeps;
        }
        return result;
    }

    LONG fNumBeeps = 0;
};

} // namespace marlix
