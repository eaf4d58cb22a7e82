// TAmplificationModule: the abstract base of every profile's amplification module. Its one
// piece of state is the gain-adjust vector, one correction in dB per channel, that the other
// modules' PSLs add to while a profile is submitted and the amplification PSL applies last.
#pragma once

#include "core/model/base_module.h"

namespace marlix {

template <class Derived, class... Interfaces>
class TAmplificationModule : public TProfileModule<Derived, Interfaces..., IAmplificationModule> {
    using Base = TProfileModule<Derived, Interfaces..., IAmplificationModule>;

public:
    // The vector starts as a new, empty integer list; the profile sizes it per channel. A
    // concrete module with a FinalConstruct of its own calls this one first.
    HRESULT FinalConstruct() {
        return SdkGuarded(Derived::kProgId, IAmplificationModule::iid,
                          [&] { fGainAdjust = CreateList<IIntegerList>(); });
    }

    HRESULT get_GainAdjust(IIntegerList** out) override {
        if (!out)
            return E_POINTER;
        return fGainAdjust.CopyTo(out);
    }
    HRESULT put_GainAdjust(IIntegerList* value) override {
        fGainAdjust = value;
        return S_OK;
    }
    HRESULT AdjustGainVal(LONG index, LONG amount) override {
        return this->Guard(IAmplificationModule::iid, [&] {
            LONG count = 0;
            if (fGainAdjust)
                CheckHr(fGainAdjust->get_Count(&count));
            if (index < 0 || index >= count)
                RaiseCOMError(CC_AMPLIFICATION_MODULE, OC_INDEX_OUT_OF_RANGE);
            LONG value = 0;
            CheckHr(fGainAdjust->get_Items(index, &value));
            // No range check and no clamping; the sum wraps in 32 bits instead of overflowing.
            const LONG sum =
                static_cast<LONG>(static_cast<uint32_t>(value) + static_cast<uint32_t>(amount));
            CheckHr(fGainAdjust->put_Items(index, sum));
        });
    }
    HRESULT ResetGainAdjustVals() override {
        return this->Guard(IAmplificationModule::iid, [&] {
            if (!fGainAdjust)
                return;
            LONG count = 0;
            CheckHr(fGainAdjust->get_Count(&count));
            for (LONG i = 0; i < count; ++i)
                CheckHr(fGainAdjust->put_Items(i, 0));
        });
    }

protected:
    TAmplificationModule() = default;

    bool DoIsImplemented(const IID& iid) override {
        return Base::DoIsImplemented(iid) || iid == IAmplificationModule::iid;
    }
    void DoAssignTo(IBaseModule* dest) override {
        Base::DoAssignTo(dest);
        ComPtr<IAmplificationModule> d = QueryAs<IAmplificationModule>(dest);
        if (!d)
            RaiseCOMError(CC_AMPLIFICATION_MODULE, OC_INCOMPATIBLE_PARAM);
        if (SameObject(d.get(), this->GetControllingUnknown()))
            return;
        // Dest keeps its own list object and receives this module's values in it.
        ComPtr<IIntegerList> target;
        CheckHr(d->get_GainAdjust(target.put()));
        if (!fGainAdjust)
            RaiseCOMError(CC_AMPLIFICATION_MODULE, OC_INVALID_GAINADJUST);
        CheckHr(fGainAdjust->AssignTo(target.get()));
    }
    bool DoEqualTo(IBaseModule* source) override {
        bool result = Base::DoEqualTo(source);
        ComPtr<IAmplificationModule> s = QueryAs<IAmplificationModule>(source);
        if (!s)
            RaiseCOMError(CC_AMPLIFICATION_MODULE, OC_INCOMPATIBLE_PARAM);
        ComPtr<IIntegerList> other;
        CheckHr(s->get_GainAdjust(other.put()));
        if (result) {
            // As in AssignTo: no vector of its own is this module's fault, a Source without one
            // gets the list's own null-argument error.
            if (!fGainAdjust)
                RaiseCOMError(CC_AMPLIFICATION_MODULE, OC_INVALID_GAINADJUST);
            VARIANT_BOOL eq = VARIANT_FALSE;
            CheckHr(fGainAdjust->EqualTo(other.get(), &eq));
            result = IsTrue(eq);
        }
        return result;
    }

    ComPtr<IIntegerList> fGainAdjust;
};

} // namespace marlix
