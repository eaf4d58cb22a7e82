// The classes of MarlixPelagonStdModules. TDeviceConfig and TGlobalProfileData are the
// abstract bases of the core's interfaces; only the three Pelagon classes are creatable.
#include "modules/std/std_modules.h"

#include "com/module.h"
#include "core/model/base_module.h"
#include "hal/records/pelagon_const.h"

namespace marlix {
namespace {

// Implements the device configuration and the global profile data as COM objects whose properties
// are plain integers and booleans. Integer setters with a range check it before storing, while
// boolean setters take what they are given. Copy and compare begin in the base template, then
// query the other object for the interface of the current level and raise if it is absent. Values
// are written to the other object through its setters, so its own checks apply. The class table at
// the end makes the concrete classes creatable.
HRESULT GetLong(LONG* out, LONG value) {
    if (!out)
        return E_POINTER;
    *out = value;
    return S_OK;
}

// Booleans are kept as given: any non-zero value reads back unchanged and counts as true.
HRESULT GetFlag(VARIANT_BOOL* out, VARIANT_BOOL value) {
    if (!out)
        return E_POINTER;
    *out = value;
    return S_OK;
}

// Lets a getter be used inside an expression: a failed call raises, so the result is a value the
// getter really delivered.
template <class I>
LONG ReadLong(I* object, HRESULT (I::*get)(LONG*)) {
    LONG v = 0;
    CheckHr((object->*get)(&v));
    return v;
}

// The value as stored: a copy hands it on unchanged.
template <class I>
VARIANT_BOOL RawFlag(I* object, HRESULT (I::*get)(VARIANT_BOOL*)) {
    VARIANT_BOOL v = VARIANT_FALSE;
    CheckHr((object->*get)(&v));
    return v;
}

// Use this for comparing and RawFlag for copying: 1 and VARIANT_TRUE are different numbers but the
// same answer.
template <class I>
bool ReadFlag(I* object, HRESULT (I::*get)(VARIANT_BOOL*)) {
    return IsTrue(RawFlag(object, get));
}

// One property of the device configuration: an integer or a boolean one.
struct DeviceConfigProperty {
    // Either the two LONG pointers or the two boolean ones are set. The loops test getLong alone
    // to decide which, so an entry must never fill or leave out both pairs.
    HRESULT (IPelagonDeviceConfig::*getLong)(LONG*) = nullptr;
    HRESULT (IPelagonDeviceConfig::*putLong)(LONG) = nullptr;
    HRESULT (IPelagonDeviceConfig::*getFlag)(VARIANT_BOOL*) = nullptr;
    HRESULT (IPelagonDeviceConfig::*putFlag)(VARIANT_BOOL) = nullptr;
};

// Adds no properties, only the identity of IDeviceConfig: its class id and its answer to the
// interface question. The derived class overrides the first and extends the second.
template <class Derived, class... Interfaces>
class TDeviceConfig : public TBaseModule<Derived, Interfaces..., IDeviceConfig> {
    using Base = TBaseModule<Derived, Interfaces..., IDeviceConfig>;

protected:
    GUID DoGetGuid() override { return CLSID_DeviceConfig; }
    bool DoIsImplemented(const IID& iid) override {
        return Base::DoIsImplemented(iid) || iid == IDeviceConfig::iid;
    }
};

// Keeps each setting in its own field with a default, so a new object can be used without further
// setup. Everything here is a plain value, with no lists to create or share.
class TPelagonDeviceConfig final
    : public TDeviceConfig<TPelagonDeviceConfig, IPelagonDeviceConfig> {
    using Base = TDeviceConfig<TPelagonDeviceConfig, IPelagonDeviceConfig>;
    using I = IPelagonDeviceConfig;

public:
    static constexpr const char* kProgId = PROGID_PelagonDeviceConfig;

    HRESULT get_BatCheckIntSeconds(LONG* out) override { return GetLong(out, fBatCheckIntSeconds); }
    // The value is in seconds. One outside the limits fails with OC_INVALID_FLATBAT_CHECK_INT and
    // the previous interval stays.
    HRESULT put_BatCheckIntSeconds(LONG value) override {
        return Set(value, fBatCheckIntSeconds, MIN_FLATBATBEEPCHECKINT_s, MAX_FLATBATBEEPCHECKINT_s,
                   OC_INVALID_FLATBAT_CHECK_INT);
    }
    HRESULT get_ComUnlockKey(LONG* out) override { return GetLong(out, fComUnlockKey); }
    HRESULT put_ComUnlockKey(LONG value) override {
        return Set(value, fComUnlockKey, MIN_COMUNLOCKKEY, MAX_COMUNLOCKKEY,
                   OC_INVALID_COMUNLOCKKEY);
    }
    HRESULT get_SingleProfileBeep(VARIANT_BOOL* out) override {
        return GetFlag(out, fSingleSlotBeeps);
    }
    HRESULT put_SingleProfileBeep(VARIANT_BOOL value) override {
        // Flags are stored without a check, since every VARIANT_BOOL has a meaning, and so this
        // setter cannot fail.
        fSingleSlotBeeps = value;
        return S_OK;
    }
    HRESULT get_FlatBatBeepLengthMilliSeconds(LONG* out) override {
        return GetLong(out, fFlatBatBeepLengthMilliSeconds);
    }
    HRESULT put_FlatBatBeepLengthMilliSeconds(LONG value) override {
        return Set(value, fFlatBatBeepLengthMilliSeconds, MIN_FLATBATBEEPLEN_ms,
                   MAX_FLATBATBEEPLEN_ms, OC_INVALID_FLATBATBEEP_LEN);
    }
    HRESULT get_FlatBatThreshTenthVolts(LONG* out) override {
        return GetLong(out, fFlatBatThreshTenthVolts);
    }
    // Its message shows the limits in volts.
    HRESULT put_FlatBatThreshTenthVolts(LONG value) override {
        // Does not use Set, because that would put the raw limits in the message. Dividing by 10.0
        // rather than 10 keeps the fraction: 11 tenths become 1.1, not 1.
        return this->Guard(I::iid, [&] {
            if (value < MIN_FLATBATTHRESH_dV || value > MAX_FLATBATTHRESH_dV)
                RaiseCOMError(CC_PELAGON_DEVICE_CONFIG, OC_INVALID_FLATBATTHRESH,
                              {MIN_FLATBATTHRESH_dV / 10.0, MAX_FLATBATTHRESH_dV / 10.0});
            fFlatBatThreshTenthVolts = value;
        });
    }
    HRESULT get_NumFlatBatBeeps(LONG* out) override { return GetLong(out, fNumFlatBatBeeps); }
    HRESULT put_NumFlatBatBeeps(LONG value) override {
        return Set(value, fNumFlatBatBeeps, MIN_NUMFLATBATBEEPS, MAX_NUMFLATBATBEEPS,
                   OC_INVALID_FLATBATBEEP_NUM);
    }
    HRESULT get_ProfileBeepLengthMilliSeconds(LONG* out) override {
        return GetLong(out, fSlotBeepLengthMilliSeconds);
    }
    HRESULT put_ProfileBeepLengthMilliSeconds(LONG value) override {
        return Set(value, fSlotBeepLengthMilliSeconds, MIN_SLOTBEEPLENGTH_ms, MAX_SLOTBEEPLENGTH_ms,
                   OC_INVALID_SLOTBEEP_LEN);
    }
    HRESULT get_ProfileBeepMaskMode(VARIANT_BOOL* out) override {
        return GetFlag(out, fSlotBeepMaskMode);
    }
    HRESULT put_ProfileBeepMaskMode(VARIANT_BOOL value) override {
        fSlotBeepMaskMode = value;
        return S_OK;
    }
    HRESULT get_ProfileBeepsEnabled(VARIANT_BOOL* out) override {
        return GetFlag(out, fSlotBeepsEnabled);
    }
    HRESULT put_ProfileBeepsEnabled(VARIANT_BOOL value) override {
        fSlotBeepsEnabled = value;
        return S_OK;
    }
    HRESULT get_SwitchingMode(LONG* out) override { return GetLong(out, fSwitchingMode); }
    HRESULT put_SwitchingMode(LONG value) override {
        // The mode is checked only as a number between two limits, so the accepted modes have to
        // form one unbroken range.
        return Set(value, fSwitchingMode, MIN_SWITCHING_MODE, MAX_SWITCHING_MODE,
                   OC_INVALID_SWITCHCONFIG);
    }
    HRESULT get_VolBeepEnabled(VARIANT_BOOL* out) override { return GetFlag(out, fVolBeepEnabled); }
    HRESULT put_VolBeepEnabled(VARIANT_BOOL value) override {
        fVolBeepEnabled = value;
        return S_OK;
    }
    HRESULT get_ResetMode(LONG* out) override { return GetLong(out, fResetMode); }
    HRESULT put_ResetMode(LONG value) override {
        return Set(value, fResetMode, MIN_RESETMODE, MAX_RESETMODE, OC_INVALID_RESETMODE);
    }
    HRESULT get_MemorySelect2IsPullup(VARIANT_BOOL* out) override {
        return GetFlag(out, fMemorySelect2IsPullup);
    }
    HRESULT put_MemorySelect2IsPullup(VARIANT_BOOL value) override {
        fMemorySelect2IsPullup = value;
        return S_OK;
    }
    HRESULT get_MemorySelect1IsPullup(VARIANT_BOOL* out) override {
        return GetFlag(out, fMemorySelect1IsPullup);
    }
    HRESULT put_MemorySelect1IsPullup(VARIANT_BOOL value) override {
        fMemorySelect1IsPullup = value;
        return S_OK;
    }

protected:
    GUID DoGetGuid() override { return CLSID_PelagonDeviceConfig; }
    bool DoIsImplemented(const IID& iid) override {
        return Base::DoIsImplemented(iid) || iid == I::iid;
    }

    // The properties in the order they are copied and compared.
    static constexpr DeviceConfigProperty kProperties[] = {
        {&I::get_BatCheckIntSeconds, &I::put_BatCheckIntSeconds},
        {&I::get_ComUnlockKey, &I::put_ComUnlockKey},
        {&I::get_FlatBatBeepLengthMilliSeconds, &I::put_FlatBatBeepLengthMilliSeconds},
        {&I::get_FlatBatThreshTenthVolts, &I::put_FlatBatThreshTenthVolts},
        {&I::get_NumFlatBatBeeps, &I::put_NumFlatBatBeeps},
        {&I::get_ProfileBeepLengthMilliSeconds, &I::put_ProfileBeepLengthMilliSeconds},
        {nullptr, nullptr, &I::get_ProfileBeepMaskMode, &I::put_ProfileBeepMaskMode},
        {nullptr, nullptr, &I::get_ProfileBeepsEnabled, &I::put_ProfileBeepsEnabled},
        {nullptr, nullptr, &I::get_SingleProfileBeep, &I::put_SingleProfileBeep},
        {&I::get_SwitchingMode, &I::put_SwitchingMode},
        {nullptr, nullptr, &I::get_VolBeepEnabled, &I::put_VolBeepEnabled},
        {&I::get_ResetMode, &I::put_ResetMode},
        {nullptr, nullptr, &I::get_MemorySelect1IsPullup, &I::put_MemorySelect1IsPullup},
        {nullptr, nullptr, &I::get_MemorySelect2IsPullup, &I::put_MemorySelect2IsPullup},
    };

    // Gives the exact interface type that ReadLong and RawFlag deduce from the member pointers;
    // plain this would make the deduction ambiguous.
    I* Self() { return static_cast<I*>(this); }

    // Copying onto the same object needs no special case here, as each property is read and then
    // stored with its own value.
    void DoAssignTo(IBaseModule* dest) override {
        Base::DoAssignTo(dest);
        ComPtr<I> d = QueryAs<I>(dest);
        if (!d)
            RaiseCOMError(CC_PELAGON_DEVICE_CONFIG, OC_INCOMPATIBLE_PARAM);
        // A refused value raises and ends the loop, so dest then holds the new values of the
        // entries before it and its old values from there on. The order of kProperties decides
        // which those are.
        for (const DeviceConfigProperty& p : kProperties) {
            if (p.getLong)
                CheckHr((d.get()->*p.putLong)(ReadLong(Self(), p.getLong)));
            else
                CheckHr((d.get()->*p.putFlag)(RawFlag(Self(), p.getFlag)));
        }
    }
    // The query is made even if the base step has already found a difference, so a source of the
    // wrong kind always raises instead of just comparing as unequal.
    bool DoEqualTo(IBaseModule* source) override {
        bool result = Base::DoEqualTo(source);
        ComPtr<I> s = QueryAs<I>(source);
        if (!s)
            RaiseCOMError(CC_PELAGON_DEVICE_CONFIG, OC_INCOMPATIBLE_PARAM);
        // Testing result at the top stops at the first difference and also covers a false answer
        // from the base, in which case no property is read.
        for (const DeviceConfigProperty& p : kProperties) {
            if (!result)
                break;
            // Flags are compared by truth, so a stored 1 equals a stored VARIANT_TRUE although a
            // copy would keep the two apart.
            if (p.getLong)
                result = ReadLong(s.get(), p.getLong) == ReadLong(Self(), p.getLong);
            else
                result = ReadFlag(s.get(), p.getFlag) == ReadFlag(Self(), p.getFlag);
        }
        return result;
    }

private:
    // Shared by the integer setters whose message shows the limits as they are. Both limits are
    // accepted, and the assignment comes after the check, so a refused value changes nothing.
    HRESULT Set(LONG value, LONG& field, LONG lo, LONG hi, LONG occurrence) {
        return this->Guard(I::iid, [&] {
            if (value < lo || value > hi)
                RaiseCOMError(CC_PELAGON_DEVICE_CONFIG, occurrence, {lo, hi});
            field = value;
        });
    }

    // Defaults are assigned directly and not checked by Set. A default outside its limits would go
    // unnoticed until a copy passes it to a setter, which would then refuse it.
    LONG fBatCheckIntSeconds = 300;
    LONG fComUnlockKey = 0;
    VARIANT_BOOL fSingleSlotBeeps = VARIANT_FALSE;
    LONG fFlatBatBeepLengthMilliSeconds = 125;
    // In tenths of a volt, so 11 stands for 1.1 V.
    LONG fFlatBatThreshTenthVolts = 11;
    LONG fNumFlatBatBeeps = 5;
    LONG fSlotBeepLengthMilliSeconds = 250;
    VARIANT_BOOL fSlotBeepMaskMode = VARIANT_FALSE;
    VARIANT_BOOL fSlotBeepsEnabled = VARIANT_TRUE;
    // Starts in a named mode, while ResetMode below starts from a plain number; both are held as
    // LONG and checked by range when put.
    LONG fSwitchingMode = OneMomentary;
    VARIANT_BOOL fVolBeepEnabled = VARIANT_TRUE;
    LONG fResetMode = 3;
    VARIANT_BOOL fMemorySelect1IsPullup = VARIANT_FALSE;
    VARIANT_BOOL fMemorySelect2IsPullup = VARIANT_FALSE;
};

// Holds one availability flag for each of four profiles and the auto-switch profile. It is a
// template so that both concrete classes get these properties and their copy and compare steps
// from the same code.
template <class Derived, class... Interfaces>
class TGlobalProfileData : public TBaseModule<Derived, Interfaces..., IGlobalProfileData> {
    using Base = TBaseModule<Derived, Interfaces..., IGlobalProfileData>;
    using I = IGlobalProfileData;

public:
    HRESULT get_AutoSwitchProfile(LONG* out) override { return GetLong(out, fAutoSwitchProfile); }
    HRESULT put_AutoSwitchProfile(LONG value) override {
        // Stored without a range check, and it is not compared with the availability flags, so any
        // LONG is accepted.
        fAutoSwitchProfile = value;
        return S_OK;
    }
    // The interface has a separate property per profile, while the values sit in one array. The
    // number in the name is the index.
    HRESULT get_Profile0Available(VARIANT_BOOL* out) override { return GetFlag(out, fProfile[0]); }
    HRESULT put_Profile0Available(VARIANT_BOOL value) override { return Put(0, value); }
    HRESULT get_Profile1Available(VARIANT_BOOL* out) override { return GetFlag(out, fProfile[1]); }
    HRESULT put_Profile1Available(VARIANT_BOOL value) override { return Put(1, value); }
    HRESULT get_Profile2Available(VARIANT_BOOL* out) override { return GetFlag(out, fProfile[2]); }
    HRESULT put_Profile2Available(VARIANT_BOOL value) override { return Put(2, value); }
    HRESULT get_Profile3Available(VARIANT_BOOL* out) override { return GetFlag(out, fProfile[3]); }
    HRESULT put_Profile3Available(VARIANT_BOOL value) override { return Put(3, value); }

protected:
    GUID DoGetGuid() override { return CLSID_GlobalProfileData; }
    bool DoIsImplemented(const IID& iid) override {
        return Base::DoIsImplemented(iid) || iid == I::iid;
    }

    using FlagGet = HRESULT (I::*)(VARIANT_BOOL*);
    using FlagPut = HRESULT (I::*)(VARIANT_BOOL);
    // Entry n must belong to fProfile[n], because copy and compare walk this table and the array
    // side by side. Reordering only one of them would mix up the profiles.
    static constexpr std::pair<FlagGet, FlagPut> kFlags[] = {
        {&I::get_Profile0Available, &I::put_Profile0Available},
        {&I::get_Profile1Available, &I::put_Profile1Available},
        {&I::get_Profile2Available, &I::put_Profile2Available},
        {&I::get_Profile3Available, &I::put_Profile3Available},
    };

    // Reads its own fields directly and writes to dest through the interface, so dest may be any
    // class that offers IGlobalProfileData.
    void DoAssignTo(IBaseModule* dest) override {
        Base::DoAssignTo(dest);
        ComPtr<I> d = QueryAs<I>(dest);
        if (!d)
            RaiseCOMError(CC_GLOBAL_PROFILE_DATA, OC_INCOMPATIBLE_PARAM);
        // Counts along with the table, so the first pass hands fProfile[0] to
        // put_Profile0Available and the last one fProfile[3] to put_Profile3Available.
        size_t i = 0;
        for (const auto& [get, put] : kFlags)
            CheckHr((d.get()->*put)(fProfile[i++]));
        CheckHr(d->put_AutoSwitchProfile(fAutoSwitchProfile));
    }
    // Raises for a source without IGlobalProfileData whatever the base step answered; after that
    // the first difference decides.
    bool DoEqualTo(IBaseModule* source) override {
        bool result = Base::DoEqualTo(source);
        ComPtr<I> s = QueryAs<I>(source);
        if (!s)
            RaiseCOMError(CC_GLOBAL_PROFILE_DATA, OC_INCOMPATIBLE_PARAM);
        size_t i = 0;
        for (const auto& [get, put] : kFlags) {
            if (!result)
                break;
            // The index moves on only when a flag is really compared, so it stays in step with the
            // table. Both sides are reduced to true or false first.
            result = ReadFlag(s.get(), get) == IsTrue(fProfile[i++]);
        }
        // Skipped once a flag differs, which saves a call to source and keeps the earlier false
        // from being overwritten.
        if (result)
            result = ReadLong(s.get(), &I::get_AutoSwitchProfile) == fAutoSwitchProfile;
        return result;
    }

private:
    // The index comes from the fixed numbers 0 to 3 in the setters above and is not checked here.
    HRESULT Put(size_t index, VARIANT_BOOL value) {
        fProfile[index] = value;
        return S_OK;
    }

    // A new object offers no profile at all until a caller switches one on.
    VARIANT_BOOL fProfile[4] = {VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE};
    LONG fAutoSwitchProfile = 0;
};

// Adds the startup delay to the shared profile data, and with it one more step in both copy and
// compare.
class TPelagonGlobalProfileData final
    : public TGlobalProfileData<TPelagonGlobalProfileData, IPelagonGlobalProfileData> {
    using Base = TGlobalProfileData<TPelagonGlobalProfileData, IPelagonGlobalProfileData>;

public:
    static constexpr const char* kProgId = PROGID_PelagonGlobalProfileData;

    HRESULT get_StartupDelay(LONG* out) override { return GetLong(out, fStartupDelay); }
    HRESULT put_StartupDelay(LONG value) override {
        // The limits themselves are accepted. Anything outside raises with both limits in the
        // message, and the earlier delay remains.
        return Guard(IPelagonGlobalProfileData::iid, [&] {
            if (value < MIN_DELAY || value > MAX_DELAY)
                RaiseCOMError(CC_PELAGON_GLOBAL_SLOT_DATA, OC_INVALID_GLOBAL_SLOT_DATA,
                              {MIN_DELAY, MAX_DELAY});
            fStartupDelay = value;
        });
    }

protected:
    GUID DoGetGuid() override { return CLSID_PelagonGlobalProfileData; }
    bool DoIsImplemented(const IID& iid) override {
        return Base::DoIsImplemented(iid) || iid == IPelagonGlobalProfileData::iid;
    }
    // The base step has already written the flags and the auto-switch profile when dest is asked
    // for this interface. A dest that has only the common interface therefore raises after
    // receiving the common part.
    void DoAssignTo(IBaseModule* dest) override {
        Base::DoAssignTo(dest);
        ComPtr<IPelagonGlobalProfileData> d = QueryAs<IPelagonGlobalProfileData>(dest);
        if (!d)
            RaiseCOMError(CC_PELAGON_GLOBAL_SLOT_DATA, OC_INCOMPATIBLE_PARAM);
        // Uses the setter, so the delay is checked against dest's limits again.
        CheckHr(d->put_StartupDelay(fStartupDelay));
    }
    bool DoEqualTo(IBaseModule* source) override {
        bool result = Base::DoEqualTo(source);
        ComPtr<IPelagonGlobalProfileData> s = QueryAs<IPelagonGlobalProfileData>(source);
        if (!s)
            RaiseCOMError(CC_PELAGON_GLOBAL_SLOT_DATA, OC_INCOMPATIBLE_PARAM);
        // The delay is read only if the shared part matched. The query above has run by then in
        // either case.
        if (result)
            result =
                ReadLong(s.get(), &IPelagonGlobalProfileData::get_StartupDelay) == fStartupDelay;
        return result;
    }

private:
    LONG fStartupDelay = 0;
};

// Brings no properties or steps of its own: copy and compare are those of the template, so only
// the flags and the auto-switch profile count. It differs in its class id, its program id and the
// interface it answers for.
class TPelagonGlobalProfileDataOriginal final
    : public TGlobalProfileData<TPelagonGlobalProfileDataOriginal,
                                IPelagonGlobalProfileDataOriginal> {
    using Base =
        TGlobalProfileData<TPelagonGlobalProfileDataOriginal, IPelagonGlobalProfileDataOriginal>;

public:
    static constexpr const char* kProgId = PROGID_PelagonGlobalProfileDataOriginal;

protected:
    GUID DoGetGuid() override { return CLSID_PelagonGlobalProfileDataOriginal; }
    bool DoIsImplemented(const IID& iid) override {
        return Base::DoIsImplemented(iid) || iid == IPelagonGlobalProfileDataOriginal::iid;
    }
};

// Fixes the apartment kind and the type library for this module's classes, so that an entry below
// differs only in its ids and its creator.
com::module::ClassEntry StdModuleClass(const CLSID& clsid, com::module::Creator create,
                                       const char* progId) {
    return com::module::ApartmentClass(clsid, create, progId, LIBID_MarlixPelagonStdModules);
}

// A class can be created from outside only if it has an entry here. The two abstract bases have
// none, but their interfaces appear in the list of interface names together with those of the
// concrete classes.
const com::module::ClassTable classes{
    {
        StdModuleClass(CLSID_PelagonDeviceConfig, &TPelagonDeviceConfig::CreateInstance,
                       PROGID_PelagonDeviceConfig),
        StdModuleClass(CLSID_PelagonGlobalProfileData, &TPelagonGlobalProfileData::CreateInstance,
                       PROGID_PelagonGlobalProfileData),
        StdModuleClass(CLSID_PelagonGlobalProfileDataOriginal,
                       &TPelagonGlobalProfileDataOriginal::CreateInstance,
                       PROGID_PelagonGlobalProfileDataOriginal),
    },
    {},
    nullptr,
    {
        {IDeviceConfig::iid, "IDeviceConfig"},
        {IGlobalProfileData::iid, "IGlobalProfileData"},
        {IPelagonDeviceConfig::iid, "IPelagonDeviceConfig"},
        {IPelagonGlobalProfileData::iid, "IPelagonGlobalProfileData"},
        {IPelagonGlobalProfileDataOriginal::iid, "IPelagonGlobalProfileDataOriginal"},
    },
    {LIBID_MarlixPelagonStdModules, "1.0", "MarlixPelagonStdModules"}};

} // namespace
} // namespace marlix

COM_MODULE_EXPORTS()
