// The classes of MarlixQuentaModules: TBaseQuentaModule (abstract here) and the creatable
// TQuentaModule.
#include "modules/quenta/quenta_module.h"

#include "com/module.h"
#include "core/model/amplification_module.h"

namespace marlix {
namespace {

// Keeps the settings of an amplification module as COM properties: curves held as list objects,
// integers with a range, and in the creatable class also mode flags, offsets and reference
// frequencies. Copy and compare first run the base class's step, then walk tables of member
// pointers, so they reach both modules through their interfaces. Inside those steps a failed call
// is raised as an error, while the property methods answer with an HRESULT. FinalConstruct creates
// the lists and has to succeed before they are used.
HRESULT GetList(IHearingData** out, const ComPtr<IHearingData>& list) {
    if (!out)
        return E_POINTER;
    return list.CopyTo(out);
}

HRESULT GetLong(LONG* out, LONG value) {
    if (!out)
        return E_POINTER;
    *out = value;
    return S_OK;
}

// Copies source's points into dest, which keeps its identity.
void CopyList(IHearingData* source, IHearingData* dest) {
    // Null on either side is an error, because the copy fills an existing list and never creates
    // or removes one.
    if (!source || !dest)
        RaiseCOMError(CC_QUENTA_MODULE, OC_UNASSIGNED_PARAM);
    CheckHr(source->AssignTo(dest));
}

bool SameList(IHearingData* mine, IHearingData* theirs) {
    // Null matches only null: two missing lists are equal, one missing list is a difference, and
    // EqualTo is called only when both exist.
    if (!mine || !theirs)
        return mine == theirs;
    VARIANT_BOOL eq = VARIANT_FALSE;
    CheckHr(mine->EqualTo(theirs, &eq));
    return IsTrue(eq);
}

// Calls a list getter and returns its result as an owning pointer. In CopyList(ListOf(a,
// get).get(), ...) the temporaries live until the whole call ends, so the raw pointers stay valid
// inside it.
template <class I>
ComPtr<IHearingData> ListOf(I* module, HRESULT (I::*get)(IHearingData**)) {
    ComPtr<IHearingData> list;
    CheckHr((module->*get)(list.put()));
    return list;
}

// T follows from the getter's type, so the same helper reads LONG and VARIANT_BOOL properties. A
// failing getter raises; the zero that v starts with is not returned in its place.
template <class I, class T>
T ValueOf(I* module, HRESULT (I::*get)(T*)) {
    T v{};
    CheckHr((module->*get)(&v));
    return v;
}

// Derived is the concrete class, handed on to the base template, and Interfaces lets that class
// put its own interface beside IBaseQuentaModule.
template <class Derived, class... Interfaces>
class TBaseQuentaModule : public TAmplificationModule<Derived, Interfaces..., IBaseQuentaModule> {
    using Base = TAmplificationModule<Derived, Interfaces..., IBaseQuentaModule>;
    using Q = IBaseQuentaModule;

public:
    // Until this has succeeded the four list members are null, so the scalars have usable defaults
    // earlier than the lists do.
    HRESULT FinalConstruct() {
        const HRESULT hr = Base::FinalConstruct();
        if (FAILED(hr))
            return hr;
        // Creating and filling a list can raise, and Guard is what turns that into the HRESULT
        // this method returns.
        return this->Guard(Q::iid, [&] {
            fMaximumOutputLimits = Curve(80);
            fComfortTargets = Curve(60);
            fAudibilityTargets = Curve(40);
            fMaximumGains = Curve(10);
        });
    }

    HRESULT get_AudibilityTargets(IHearingData** out) override {
        return GetList(out, fAudibilityTargets);
    }
    HRESULT put_AudibilityTargets(IHearingData* value) override {
        // From here on the module and the caller share one list, so later edits by the caller show
        // in the module. The list held before is released and no longer affects it.
        fAudibilityTargets = value;
        return S_OK;
    }
    HRESULT get_AudibilitySlewRate(LONG* out) override { return GetLong(out, fAudibilitySlewRate); }
    HRESULT put_AudibilitySlewRate(LONG value) override {
        // The default of 20 is also the lower bound: 20 and 60 are accepted, while 19 and 61 fail
        // with OC_INVALID_AUD_SLEW.
        return Set(value, fAudibilitySlewRate, MIN_SLEW, MAX_SLEW, OC_INVALID_AUD_SLEW);
    }
    HRESULT get_AudibilityPercentile(LONG* out) override {
        return GetLong(out, fAudibilityPercentile);
    }
    HRESULT put_AudibilityPercentile(LONG value) override {
        return Set(value, fAudibilityPercentile, MIN_PERCENT, MAX_PERCENT,
                   OC_INVALID_AUD_PERCENTILE);
    }
    HRESULT get_ComfortTargets(IHearingData** out) override {
        return GetList(out, fComfortTargets);
    }
    HRESULT put_ComfortTargets(IHearingData* value) override {
        // Null is accepted at this point and only matters later, where DoAssignTo refuses to copy
        // a missing list.
        fComfortTargets = value;
        return S_OK;
    }
    HRESULT get_ComfortSlewRate(LONG* out) override { return GetLong(out, fComfortSlewRate); }
    HRESULT put_ComfortSlewRate(LONG value) override {
        return Set(value, fComfortSlewRate, MIN_SLEW, MAX_SLEW, OC_INVALID_COMF_SLEW);
    }
    HRESULT get_ComfortPercentile(LONG* out) override { return GetLong(out, fComfortPercentile); }
    HRESULT put_ComfortPercentile(LONG value) override {
        return Set(value, fComfortPercentile, MIN_PERCENT, MAX_PERCENT, OC_INVALID_COMF_PERCENTILE);
    }
    HRESULT get_GainSlewDown(LONG* out) override { return GetLong(out, fGainSlewDown); }
    HRESULT put_GainSlewDown(LONG value) override {
        return Set(value, fGainSlewDown, MIN_GAIN_SLEW, MAX_GAIN_SLEW, OC_INVALID_SLEW_DOWN);
    }
    HRESULT get_GainSlewUp(LONG* out) override { return GetLong(out, fGainSlewUp); }
    HRESULT put_GainSlewUp(LONG value) override {
        return Set(value, fGainSlewUp, MIN_GAIN_SLEW, MAX_GAIN_SLEW, OC_INVALID_SLEW_UP);
    }
    HRESULT get_MaximumGains(IHearingData** out) override { return GetList(out, fMaximumGains); }
    HRESULT put_MaximumGains(IHearingData* value) override {
        fMaximumGains = value;
        return S_OK;
    }
    HRESULT get_MaximumOutputLimits(IHearingData** out) override {
        return GetList(out, fMaximumOutputLimits);
    }
    HRESULT put_MaximumOutputLimits(IHearingData* value) override {
        fMaximumOutputLimits = value;
        return S_OK;
    }

protected:
    TBaseQuentaModule() = default;

    GUID DoGetGuid() override { return CLSID_BaseQuentaModule; }
    // Each level answers for its own interface and leaves the rest to its base, so a new level has
    // to extend this chain.
    bool DoIsImplemented(const IID& iid) override {
        return Base::DoIsImplemented(iid) || iid == Q::iid;
    }

    // Getters are enough for the lists, since a copy writes into the list that dest already holds.
    // A list property that is not entered here is neither copied nor compared.
    static constexpr HRESULT (Q::*kLists[])(IHearingData**) = {
        &Q::get_AudibilityTargets, &Q::get_ComfortTargets, &Q::get_MaximumOutputLimits,
        &Q::get_MaximumGains};
    // Scalars are paired with their setters because a copy has to store them in dest. Comparing
    // uses only the first half of a pair.
    static constexpr std::pair<HRESULT (Q::*)(LONG*), HRESULT (Q::*)(LONG)> kScalars[] = {
        {&Q::get_AudibilityPercentile, &Q::put_AudibilityPercentile},
        {&Q::get_AudibilitySlewRate, &Q::put_AudibilitySlewRate},
        {&Q::get_ComfortPercentile, &Q::put_ComfortPercentile},
        {&Q::get_ComfortSlewRate, &Q::put_ComfortSlewRate},
        {&Q::get_GainSlewDown, &Q::put_GainSlewDown},
        {&Q::get_GainSlewUp, &Q::put_GainSlewUp},
    };

    // ListOf and ValueOf deduce the interface from both the object and the member pointer. Passing
    // plain this would give two different types and fail to compile.
    Q* Self() { return static_cast<Q*>(this); }

    // The base step runs first, so its part of dest is already written when the checks below are
    // made.
    void DoAssignTo(IBaseModule* dest) override {
        Base::DoAssignTo(dest);
        ComPtr<Q> d = QueryAs<Q>(dest);
        if (!d)
            RaiseCOMError(CC_QUENTA_MODULE, OC_INCOMPATIBLE_PARAM);
        // Assigning a module to itself ends here, before its lists would be copied onto
        // themselves.
        if (SameObject(d.get(), this->GetControllingUnknown()))
            return;
        // The contents move, not the pointers, so anyone holding one of dest's lists sees the new
        // points, and the two modules stay independent afterwards.
        for (auto get : kLists)
            CopyList(ListOf(Self(), get).get(), ListOf(d.get(), get).get());
        // Going through the setter lets dest apply its own range check, and CheckHr raises if it
        // refuses the value.
        for (const auto& [get, put] : kScalars)
            CheckHr((d.get()->*put)(ValueOf(Self(), get)));
    }
    // The interface check comes before result is looked at, so a source without this interface
    // raises even when the base step has already found a difference.
    bool DoEqualTo(IBaseModule* source) override {
        bool result = Base::DoEqualTo(source);
        ComPtr<Q> s = QueryAs<Q>(source);
        if (!s)
            RaiseCOMError(CC_QUENTA_MODULE, OC_INCOMPATIBLE_PARAM);
        for (auto get : kLists) {
            if (!result)
                return false;
            result = SameList(ListOf(Self(), get).get(), ListOf(s.get(), get).get());
        }
        // The test at the top of the loop also catches a difference in the last list, which the
        // loop above stores in result but does not act on.
        for (const auto& [get, put] : kScalars) {
            if (!result)
                return false;
            result = ValueOf(Self(), get) == ValueOf(s.get(), get);
        }
        return result;
    }

    // A new list with value at each of the ten audiological frequencies.
    static ComPtr<IHearingData> Curve(LONG value) {
        // Each call builds a separate list, so the default curves never share points. Curve(80)
        // adds (125, 80) first and (6000, 80) last.
        ComPtr<IHearingData> list = CreateList<IHearingData>();
        for (LONG f : MARLIX_AUDIOLOGICAL_FREQUENCIES)
            CheckHr(list->Add(f, value));
        return list;
    }

private:
    // Both bounds are accepted, and they are passed on as the values for the error text. The field
    // is written only after the check: a percentile of 100 against 1 to 99 raises and the old
    // value stays.
    HRESULT Set(LONG value, LONG& field, LONG lo, LONG hi, LONG occurrence) {
        return this->Guard(Q::iid, [&] {
            if (value < lo || value > hi)
                RaiseCOMError(CC_QUENTA_MODULE, occurrence, {lo, hi});
            field = value;
        });
    }

    ComPtr<IHearingData> fMaximumOutputLimits;
    ComPtr<IHearingData> fComfortTargets;
    ComPtr<IHearingData> fAudibilityTargets;
    ComPtr<IHearingData> fMaximumGains;
    // These defaults bypass Set, so a changed default has to be kept inside the matching range by
    // hand.
    LONG fComfortSlewRate = 20;
    LONG fComfortPercentile = 90;
    LONG fAudibilitySlewRate = 20;
    LONG fAudibilityPercentile = 30;
    LONG fGainSlewDown = 3;
    LONG fGainSlewUp = 3;
};

// Adds the mode flags and the flat-mode values to the base's curves and scalars. It passes itself
// as Derived and is final, so no further level has to be considered in its copy and compare steps.
class TQuentaModule final : public TBaseQuentaModule<TQuentaModule, IQuentaModule> {
    using Base = TBaseQuentaModule<TQuentaModule, IQuentaModule>;
    using Q = IQuentaModule;

public:
    static constexpr const char* kProgId = PROGID_QuentaModule;

    // The base goes first and its failure is returned at once, so the offset lists are created
    // only for a module that has its curves.
    HRESULT FinalConstruct() {
        const HRESULT hr = Base::FinalConstruct();
        if (FAILED(hr))
            return hr;
        return Guard(Q::iid, [&] {
            // The offset lists start empty rather than null, so a caller can fetch one and add
            // points straight away, and CopyList finds a target in dest.
            fFlatGainOffsets = CreateList<IHearingData>();
            fFlatMOLOffsets = CreateList<IHearingData>();
        });
    }

    HRESULT get_DisabledMOLMode(VARIANT_BOOL* out) override { return GetMode(out, fDisabledMOL); }
    HRESULT put_DisabledMOLMode(VARIANT_BOOL value) override {
        return PutMode(value, fDisabledMOL);
    }
    HRESULT get_FixedGainMode(VARIANT_BOOL* out) override { return GetMode(out, fFixedGain); }
    HRESULT put_FixedGainMode(VARIANT_BOOL value) override { return PutMode(value, fFixedGain); }
    HRESULT get_FlatGainMode(VARIANT_BOOL* out) override { return GetMode(out, fFlatGain); }
    HRESULT put_FlatGainMode(VARIANT_BOOL value) override { return PutMode(value, fFlatGain); }
    HRESULT get_FlatMOLMode(VARIANT_BOOL* out) override { return GetMode(out, fFlatMOL); }
    HRESULT put_FlatMOLMode(VARIANT_BOOL value) override { return PutMode(value, fFlatMOL); }
    HRESULT get_FlatGainOffsets(IHearingData** out) override {
        return GetList(out, fFlatGainOffsets);
    }
    HRESULT put_FlatGainOffsets(IHearingData* value) override {
        fFlatGainOffsets = value;
        return S_OK;
    }
    HRESULT get_FlatGainRefFrequency(LONG* out) override {
        return GetLong(out, fFlatGainRefFrequency);
    }
    HRESULT put_FlatGainRefFrequency(LONG value) override {
        // Stored as given: unlike the base's scalars, the reference frequencies have no range here
        // and the call always succeeds.
        fFlatGainRefFrequency = value;
        return S_OK;
    }
    HRESULT get_FlatMOLOffsets(IHearingData** out) override {
        return GetList(out, fFlatMOLOffsets);
    }
    HRESULT put_FlatMOLOffsets(IHearingData* value) override {
        fFlatMOLOffsets = value;
        return S_OK;
    }
    HRESULT get_FlatMOLRefFrequency(LONG* out) override {
        return GetLong(out, fFlatMOLRefFrequency);
    }
    HRESULT put_FlatMOLRefFrequency(LONG value) override {
        fFlatMOLRefFrequency = value;
        return S_OK;
    }

protected:
    GUID DoGetGuid() override { return CLSID_QuentaModule; }
    bool DoIsImplemented(const IID& iid) override {
        return Base::DoIsImplemented(iid) || iid == Q::iid;
    }

    // Copy and compare take the modes from this table, so a new mode needs an entry here as well
    // as its field.
    static constexpr std::pair<HRESULT (Q::*)(VARIANT_BOOL*), HRESULT (Q::*)(VARIANT_BOOL)>
        kModes[] = {
            {&Q::get_FixedGainMode, &Q::put_FixedGainMode},
            {&Q::get_DisabledMOLMode, &Q::put_DisabledMOLMode},
            {&Q::get_FlatGainMode, &Q::put_FlatGainMode},
            {&Q::get_FlatMOLMode, &Q::put_FlatMOLMode},
        };
    static constexpr std::pair<HRESULT (Q::*)(LONG*), HRESULT (Q::*)(LONG)> kFrequencies[] = {
        {&Q::get_FlatGainRefFrequency, &Q::put_FlatGainRefFrequency},
        {&Q::get_FlatMOLRefFrequency, &Q::put_FlatMOLRefFrequency},
    };
    static constexpr HRESULT (Q::*kOffsets[])(IHearingData**) = {&Q::get_FlatGainOffsets,
                                                                 &Q::get_FlatMOLOffsets};

    // In this class Q means IQuentaModule. The inherited Self() still returns the base interface,
    // which does not fit the member pointers in these tables.
    Q* Own() { return static_cast<Q*>(this); }

    void DoAssignTo(IBaseModule* dest) override {
        Base::DoAssignTo(dest);
        ComPtr<Q> d = QueryAs<Q>(dest);
        if (!d)
            RaiseCOMError(CC_QUENTA_MODULE, OC_INCOMPATIBLE_PARAM);
        // The base step returns to this method even when dest is this same module, so the test has
        // to be made again for the offsets.
        if (SameObject(d.get(), GetControllingUnknown()))
            return;
        for (const auto& [get, put] : kModes)
            CheckHr((d.get()->*put)(ValueOf(Own(), get)));
        for (const auto& [get, put] : kFrequencies)
            CheckHr((d.get()->*put)(ValueOf(Own(), get)));
        for (auto get : kOffsets)
            CopyList(ListOf(Own(), get).get(), ListOf(d.get(), get).get());
    }
    // A difference found by the base ends the comparison before the interface query, the reverse
    // of the order used in the base class.
    bool DoEqualTo(IBaseModule* source) override {
        bool result = Base::DoEqualTo(source);
        if (!result)
            return false;
        ComPtr<Q> s = QueryAs<Q>(source);
        if (!s)
            RaiseCOMError(CC_QUENTA_MODULE, OC_INCOMPATIBLE_PARAM);
        // Both sides are reduced to true or false first, so another implementation that returns 1
        // for true still matches VARIANT_TRUE.
        for (const auto& [get, put] : kModes)
            if (IsTrue(ValueOf(Own(), get)) != IsTrue(ValueOf(s.get(), get)))
                return false;
        for (const auto& [get, put] : kFrequencies)
            if (ValueOf(Own(), get) != ValueOf(s.get(), get))
                return false;
        for (auto get : kOffsets)
            if (!SameList(ListOf(Own(), get).get(), ListOf(s.get(), get).get()))
                return false;
        return true;
    }

private:
    // The flag is kept as 0 or 1 and widened to a proper VARIANT_BOOL on the way out, so a caller
    // who put 1 reads back VARIANT_TRUE.
    static HRESULT GetMode(VARIANT_BOOL* out, uint8_t field) {
        if (!out)
            return E_POINTER;
        *out = ToVariantBool(field != 0);
        return S_OK;
    }
    static HRESULT PutMode(VARIANT_BOOL value, uint8_t& field) {
        field = IsTrue(value) ? 1 : 0;
        return S_OK;
    }

    uint8_t fFixedGain = 0;
    uint8_t fDisabledMOL = 0;
    uint8_t fFlatGain = 0;
    uint8_t fFlatMOL = 0;
    ComPtr<IHearingData> fFlatGainOffsets;
    LONG fFlatGainRefFrequency = 1000;
    ComPtr<IHearingData> fFlatMOLOffsets;
    LONG fFlatMOLRefFrequency = 1000;
};

// Only CLSID_QuentaModule can be created. The base class has an id of its own but no entry,
// although its interface is listed beside the derived one.
const com::module::ClassTable classes{
    {
        com::module::ApartmentClass(CLSID_QuentaModule, &TQuentaModule::CreateInstance,
                                    PROGID_QuentaModule, LIBID_MarlixQuentaModules),
    },
    {},
    nullptr,
    {
        {IBaseQuentaModule::iid, "IBaseQuentaModule"},
        {IQuentaModule::iid, "IQuentaModule"},
    },
    {LIBID_MarlixQuentaModules, "1.0", "MarlixQuentaModules"}};

} // namespace
} // namespace marlix

COM_MODULE_EXPORTS()
