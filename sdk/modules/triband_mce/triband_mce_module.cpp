// TTriBandMCEModule: twelve expansion parameters, three bands of four, with their ranges,
// copy and compare.
#include "modules/triband_mce/triband_mce_module.h"

#include <utility>

#include "com/module.h"
#include "core/model/base_module.h"
#include "modules/feature_base/property_access.h"

namespace marlix {
namespace {

using T = ITriBandMCEModule;

// One range per kind of parameter, shared by the three bands, so OffSetHigh accepts 5 to 200 just
// as OffSetLow does. The error code belongs to the kind too and does not tell which band was
// refused.
constexpr TExpansionRange<LONG> kOffset{MIN_TRIBANDMCE_OFFSET, MAX_TRIBANDMCE_OFFSET,
                                        OC_INVALID_OFFSET};
constexpr TExpansionRange<LONG> kOnset{MIN_TRIBANDMCE_ONSET, MAX_TRIBANDMCE_ONSET,
                                       OC_INVALID_ONSET};
constexpr TExpansionRange<LONG> kThreshold{20, 80, OC_INVALID_THRESHOLD};
constexpr TExpansionRange<float> kRatio{0.2f, 1.0f, OC_INVALID_COMPRATIO};

// A getter and setter of one parameter as pointers to interface methods. Through them, copying and
// comparing work on another object without knowing its class, and a copied value passes the
// destination's own setter.
template <class V>
using Accessors = std::pair<HRESULT (T::*)(V*), HRESULT (T::*)(V)>;

// The order in which the parameters are copied and compared.
constexpr Accessors<float> kRatios[] = {
    {&T::get_CompRatioLow, &T::put_CompRatioLow},
    {&T::get_CompRatioMid, &T::put_CompRatioMid},
    {&T::get_CompRatioHigh, &T::put_CompRatioHigh},
};
// Kept apart from the ratios because the value type differs. Together the two tables decide what
// is copied and compared: a new parameter has to be entered here, or both operations would pass
// over it.
constexpr Accessors<LONG> kTimesAndThresholds[] = {
    {&T::get_OffSetHigh, &T::put_OffSetHigh},       {&T::get_OffSetLow, &T::put_OffSetLow},
    {&T::get_OffSetMid, &T::put_OffSetMid},         {&T::get_OnSetHigh, &T::put_OnSetHigh},
    {&T::get_OnSetLow, &T::put_OnSetLow},           {&T::get_OnSetMid, &T::put_OnSetMid},
    {&T::get_ThresholdHigh, &T::put_ThresholdHigh}, {&T::get_ThresholdLow, &T::put_ThresholdLow},
    {&T::get_ThresholdMid, &T::put_ThresholdMid},
};

// Holds the twelve values as plain fields. Callers reach them through the interface accessors,
// while copy, compare and the interface query are hooks that extend what the base class already
// does.
class TTriBandMCEModule final : public TProfileModule<TTriBandMCEModule, T> {
    using Base = TProfileModule<TTriBandMCEModule, T>;

public:
    static constexpr const char* kProgId = PROGID_TriBandMCEModule;

    // The accessors below follow one pattern: the getter copies the field out, the setter hands
    // its range and field to Put. When adding one, take care to pair the range with the right
    // field.
    HRESULT get_OffSetLow(LONG* out) override { return CopyOut(out, fOffSetLow); }
    HRESULT put_OffSetLow(LONG value) override { return Put(kOffset, value, fOffSetLow); }
    HRESULT get_OffSetMid(LONG* out) override { return CopyOut(out, fOffSetMid); }
    HRESULT put_OffSetMid(LONG value) override { return Put(kOffset, value, fOffSetMid); }
    HRESULT get_OffSetHigh(LONG* out) override { return CopyOut(out, fOffSetHigh); }
    HRESULT put_OffSetHigh(LONG value) override { return Put(kOffset, value, fOffSetHigh); }
    HRESULT get_OnSetLow(LONG* out) override { return CopyOut(out, fOnSetLow); }
    HRESULT put_OnSetLow(LONG value) override { return Put(kOnset, value, fOnSetLow); }
    HRESULT get_OnSetMid(LONG* out) override { return CopyOut(out, fOnSetMid); }
    HRESULT put_OnSetMid(LONG value) override { return Put(kOnset, value, fOnSetMid); }
    HRESULT get_OnSetHigh(LONG* out) override { return CopyOut(out, fOnSetHigh); }
    HRESULT put_OnSetHigh(LONG value) override { return Put(kOnset, value, fOnSetHigh); }
    HRESULT get_ThresholdLow(LONG* out) override { return CopyOut(out, fThresholdLow); }
    HRESULT put_ThresholdLow(LONG value) override { return Put(kThreshold, value, fThresholdLow); }
    HRESULT get_ThresholdMid(LONG* out) override { return CopyOut(out, fThresholdMid); }
    HRESULT put_ThresholdMid(LONG value) override { return Put(kThreshold, value, fThresholdMid); }
    HRESULT get_ThresholdHigh(LONG* out) override { return CopyOut(out, fThresholdHigh); }
    HRESULT put_ThresholdHigh(LONG value) override {
        return Put(kThreshold, value, fThresholdHigh);
    }
    HRESULT get_CompRatioLow(float* out) override { return CopyOut(out, fCompRatioLow); }
    HRESULT put_CompRatioLow(float value) override { return Put(kRatio, value, fCompRatioLow); }
    HRESULT get_CompRatioMid(float* out) override { return CopyOut(out, fCompRatioMid); }
    HRESULT put_CompRatioMid(float value) override { return Put(kRatio, value, fCompRatioMid); }
    HRESULT get_CompRatioHigh(float* out) override { return CopyOut(out, fCompRatioHigh); }
    HRESULT put_CompRatioHigh(float value) override { return Put(kRatio, value, fCompRatioHigh); }

protected:
    GUID DoGetGuid() override { return CLSID_TriBandMCEModule; }
    // Asks the base first, so the interfaces it reports stay reported and this class adds just its
    // own.
    bool DoIsImplemented(const IID& iid) override {
        return Base::DoIsImplemented(iid) || iid == T::iid;
    }

    // The base part is copied before the destination's type is tested. The code after the test
    // uses d at once, so it relies on RaiseCOMError not returning.
    void DoAssignTo(IBaseModule* dest) override {
        Base::DoAssignTo(dest);
        ComPtr<T> d = QueryAs<T>(dest);
        if (!d)
            RaiseCOMError(CC_TRIBAND_MCE_MODULE, OC_INCOMPATIBLE_PARAM);
        // Values are read through this object's getters and written through the destination's
        // setters, so the copy obeys the same ranges as a direct call.
        for (const auto& [get, put] : kRatios)
            CheckHr((d.get()->*put)(ReadProperty(Self(), get)));
        for (const auto& [get, put] : kTimesAndThresholds)
            CheckHr((d.get()->*put)(ReadProperty(Self(), get)));
    }
    // The type test runs even if the base already found a difference, so a foreign module raises
    // an error instead of comparing unequal.
    bool DoEqualTo(IBaseModule* source) override {
        bool result = Base::DoEqualTo(source);
        ComPtr<T> s = QueryAs<T>(source);
        if (!s)
            RaiseCOMError(CC_TRIBAND_MCE_MODULE, OC_INCOMPATIBLE_PARAM);
        // Once result is false, && skips the remaining reads. Floats are compared exactly, which
        // suits values that are copied and not recalculated.
        for (const auto& [get, put] : kRatios)
            result = result && ReadProperty(Self(), get) == ReadProperty(s.get(), get);
        for (const auto& [get, put] : kTimesAndThresholds)
            result = result && ReadProperty(Self(), get) == ReadProperty(s.get(), get);
        return result;
    }

private:
    // Gives ReadProperty the same pointer type for this object as for the other one, so one set of
    // member pointers serves both.
    T* Self() { return static_cast<T*>(this); }
    // Common path of the setters. The field goes in by reference, and a value outside the range
    // comes back as a failed HRESULT with the field unchanged.
    template <class V>
    HRESULT Put(const TExpansionRange<V>& range, V value, V& field) {
        return Guard(T::iid, [&] { PutInRange(CC_TRIBAND_MCE_MODULE, range, value, field); });
    }

    // Onset and offset defaults halve from band to band: 400, 200, 100 and 100, 50, 25.
    // Initializers bypass Put, so a changed default must be kept inside its range by hand.
    LONG fOffSetLow = 100;
    LONG fOffSetMid = 50;
    LONG fOffSetHigh = 25;
    LONG fOnSetLow = 400;
    LONG fOnSetMid = 200;
    LONG fOnSetHigh = 100;
    LONG fThresholdLow = 45;
    LONG fThresholdMid = 45;
    LONG fThresholdHigh = 45;
    float fCompRatioLow = 0.7f;
    float fCompRatioMid = 0.7f;
    float fCompRatioHigh = 0.7f;
};

// Ties the class id and program id to CreateInstance and names the interface and type library. The
// program id here and kProgId in the class come from the same constant, so they cannot drift
// apart.
const com::module::ClassTable classes{
    {
        com::module::ApartmentClass(CLSID_TriBandMCEModule, &TTriBandMCEModule::CreateInstance,
                                    PROGID_TriBandMCEModule, LIBID_MarlixTriBandMCEModule),
    },
    {},
    nullptr,
    {
        {ITriBandMCEModule::iid, "ITriBandMCEModule"},
    },
    {LIBID_MarlixTriBandMCEModule, "1.0", "MarlixTriBandMCEModule"}};

} // namespace
} // namespace marlix

COM_MODULE_EXPORTS()
