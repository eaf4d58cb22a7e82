/*
 * Implements test modules that hold one integer setting, and the PSLs that carry module settings
 * to a device. On submit a PSL reads its module through fParent, packs the settings into an
 * integer list and sends it under its own command; the calibration PSL works the other way and
 * fills its module from the device. Record data uses the same kind of list, where position alone
 * tells which setting a word belongs to. The group-A PSL also changes the profile's gain
 * adjustment, so the amplification PSL's words show that change only if it submits later.
 */
#include "device_test_psl.h"

#include "core/model/amplification_module.h"
#include "psl/framework/base_psl.h"
#include "psl/framework/psl_registration.h"
#include "psl/framework/tests/psl_test_support.h"

namespace {

using namespace marlix;
using namespace psltest;

// The Value setting, copied and compared with the module's other state.
template <class Derived, class Base>
class WithValue : public Base {
public:
    // Overrides a method of IDevValue, which each module below passes to its base as a template
    // argument; a Base without that interface would not compile here.
    HRESULT get_Value(LONG* out) override {
        if (!out)
            return E_POINTER;
        *out = fValue;
        return S_OK;
    }
    HRESULT put_Value(LONG value) override {
        fValue = value;
        return S_OK;
    }

protected:
    // Adds IDevValue to whatever Base reports, so the base's own interfaces stay visible.
    bool DoIsImplemented(const IID& iid) override {
        return Base::DoIsImplemented(iid) || iid == IDevValue::iid;
    }
    void DoAssignTo(IBaseModule* dest) override {
        Base::DoAssignTo(dest);
        // A destination without IDevValue still gets the base's state; Value is then skipped
        // without an error.
        if (ComPtr<IDevValue> d = QueryAs<IDevValue>(dest))
            CheckHr(d->put_Value(fValue));
    }
    bool DoEqualTo(IBaseModule* source) override {
        // The base's verdict comes first and can only be narrowed. With equal bases, Values 4 and
        // 5 give false, while a source that lacks IDevValue leaves the base's verdict as it is.
        bool result = Base::DoEqualTo(source);
        ComPtr<IDevValue> s = QueryAs<IDevValue>(source);
        if (result && s) {
            LONG theirs = 0;
            CheckHr(s->get_Value(&theirs));
            result = theirs == fValue;
        }
        return result;
    }

    // Starts at 0, so two new modules agree on Value before either is set.
    LONG fValue = 0;
};

class TDevAmpModule
    : public WithValue<TDevAmpModule, TAmplificationModule<TDevAmpModule, IDevValue>> {
public:
    static constexpr const char* kProgId = PROGID_DevAmpModule;

protected:
    GUID DoGetGuid() override { return CLSID_DevAmpModule; }
};

class TDevGroupAModule
    : public WithValue<TDevGroupAModule, TProfileModule<TDevGroupAModule, IDevValue>> {
public:
    static constexpr const char* kProgId = PROGID_DevGroupAModule;
    TDevGroupAModule() {
        fCompatibilityGroup = kGroup;
        fIsGroupIncompatible = true;
    }

protected:
    GUID DoGetGuid() override { return CLSID_DevGroupAModule; }
};

class TDevGroupBModule
    : public WithValue<TDevGroupBModule, TProfileModule<TDevGroupBModule, IDevValue>> {
public:
    static constexpr const char* kProgId = PROGID_DevGroupBModule;
    TDevGroupBModule() { fCompatibilityGroup = kGroup; }

protected:
    GUID DoGetGuid() override { return CLSID_DevGroupBModule; }
};

// The module must implement IDevValue: the query result is used without a null test, unlike in
// DoAssignTo.
LONG ValueOf(IBaseModule* module) {
    LONG v = 0;
    CheckHr(QueryAs<IDevValue>(module)->get_Value(&v));
    return v;
}

// The shared identity of the test PSLs.
template <class Derived, class Base>
class DevPsl : public Base {
public:
    // Holds for the calibration and beep PSLs too, although they build on TBasePSL and not on
    // TProfilePsl.
    LONG GetClassCode() override { return CC_PROFILE_PSL; }

protected:
    GUID DoGetHalGuid() override { return CLSID_PelagonHal; }
    LONG DoGetDLLUpdateMax() override { return 255; }
    // Taking the list as a ComPtr keeps it alive for the whole call, even when the caller passes a
    // temporary from Words(). The this-> is needed because fDevice comes from a base that depends
    // on a template parameter.
    void Send(LONG command, ComPtr<IIntegerList> words) {
        CheckHr(this->fDevice->SubmitProtocolData(command, words.get()));
    }
};

class TDevAmpPsl : public DevPsl<TDevAmpPsl, TProfilePsl<TDevAmpPsl>> {
public:
    static constexpr const char* kProgId = "MarlixDeviceTest.DevAmpPsl";

protected:
    GUID DoGetGuid() override { return CLSID_DevAmpPsl; }
    // The PSL's methods count on a parent of this class: they ask fParent for IDevValue and
    // IAmplificationModule.
    GUID DoGetParentGuid() override { return CLSID_DevAmpModule; }
    LONG DoGetFirmwareID() override { return 0x200; }
    LONG DoGetFirmwareSubType() override { return PSL_SUBTYPE_AMPLIFICATION; }
    LONG DoGetRecordID() override { return kRecordAmp; }
    void DoSubmitData() override {
        TProfilePsl::DoSubmitData();
        // Value goes first, then one word per channel, so the length follows the channel count.
        // With Value 5 and adjustments 7 and 0 the device gets 5, 7, 0.
        ComPtr<IIntegerList> words = Words({ValueOf(fParent.get())});
        ComPtr<IIntegerList> gains;
        // Read at submit time, so an adjustment made by a PSL that submitted earlier is included
        // and one made later is not.
        CheckHr(QueryAs<IAmplificationModule>(fParent.get())->get_GainAdjust(gains.put()));
        for (LONG i = 0; i < Count(gains.get()); ++i)
            CheckHr(words->Add(Item(gains.get(), i)));
        Send(kCmdAmp, words);
    }
    // Stores Value alone; the gain adjustments are sent on submit but never enter the record.
    ComPtr<IIntegerList> DoGetRecordData() override {
        TProfilePsl::DoGetRecordData();
        return Words({ValueOf(fParent.get())});
    }
    void DoSetRecordData(IIntegerList* value) override {
        CheckHr(QueryAs<IDevValue>(fParent.get())->put_Value(Item(value, 0)));
    }
};

class TDevConfigPsl : public DevPsl<TDevConfigPsl, TProfilePsl<TDevConfigPsl>> {
public:
    static constexpr const char* kProgId = "MarlixDeviceTest.DevConfigPsl";

protected:
    GUID DoGetGuid() override { return CLSID_DevConfigPsl; }
    GUID DoGetParentGuid() override { return CLSID_ProfileConfig; }
    LONG DoGetFirmwareID() override { return 0x100; }
    LONG DoGetFirmwareSubType() override { return PSL_SUBTYPE_PROFILE_CONFIG; }
    LONG DoGetRecordID() override { return kRecordConfig; }
    // Queries afresh on each call. The returned pointer is a temporary that lives to the end of
    // the full expression, long enough for the call made through it.
    ComPtr<IProfileConfig> Config() { return QueryAs<IProfileConfig>(fParent.get()); }
    void DoSubmitData() override {
        TProfilePsl::DoSubmitData();
        LONG f = 0, l = 0;
        CheckHr(Config()->get_BeepFrequency(&f));
        CheckHr(Config()->get_BeepLevel(&l));
        // Only the beep settings are sent; the two volume limits travel in the record data alone.
        Send(kCmdConfig, Words({f, l}));
    }
    ComPtr<IIntegerList> DoGetRecordData() override {
        TProfilePsl::DoGetRecordData();
        LONG f = 0, l = 0, hi = 0, lo = 0;
        CheckHr(Config()->get_BeepFrequency(&f));
        CheckHr(Config()->get_BeepLevel(&l));
        CheckHr(Config()->get_VolumeHi(&hi));
        CheckHr(Config()->get_VolumeLo(&lo));
        // The order must match the indexes in DoSetRecordData, since the words carry no labels:
        // VolumeHi is written third and read back from index 2. Swapping two words on one side
        // only would exchange those settings without an error.
        return Words({f, l, hi, lo});
    }
    void DoSetRecordData(IIntegerList* value) override {
        CheckHr(Config()->put_BeepFrequency(Item(value, 0)));
        CheckHr(Config()->put_BeepLevel(Item(value, 1)));
        CheckHr(Config()->put_VolumeHi(Item(value, 2)));
        CheckHr(Config()->put_VolumeLo(Item(value, 3)));
    }
};

// Holds what the two microphone PSLs share; the leaf classes add just their ids. The constants are
// template arguments, so each leaf has its own subtype, record and command fixed at compile time.
template <class Derived, LONG Subtype, LONG Record, LONG Command>
class TDevInputPsl : public DevPsl<Derived, TProfilePsl<Derived>> {
protected:
    LONG DoGetFirmwareID() override { return 0x100; }
    LONG DoGetFirmwareSubType() override { return Subtype; }
    LONG DoGetRecordID() override { return Record; }
    void DoSubmitData() override {
        TProfilePsl<Derived>::DoSubmitData();
        // A disabled input is still reported, as a single 0, rather than left out.
        this->Send(Command, Words({EnabledOf(this->fParent.get()) ? 1 : 0}));
    }
};

class TDevFrontMicPsl
    : public TDevInputPsl<TDevFrontMicPsl, PSL_SUBTYPE_FRONT_MIC, kRecordFrontMic, kCmdFrontMic> {
public:
    static constexpr const char* kProgId = "MarlixDeviceTest.DevFrontMicPsl";

protected:
    GUID DoGetGuid() override { return CLSID_DevFrontMicPsl; }
    GUID DoGetParentGuid() override { return CLSID_FrontMicInputModule; }
};

class TDevRearMicPsl
    : public TDevInputPsl<TDevRearMicPsl, PSL_SUBTYPE_REAR_MIC, kRecordRearMic, kCmdRearMic> {
public:
    static constexpr const char* kProgId = "MarlixDeviceTest.DevRearMicPsl";

protected:
    GUID DoGetGuid() override { return CLSID_DevRearMicPsl; }
    GUID DoGetParentGuid() override { return CLSID_RearMicInputModule; }
};

// Has no subtype parameter, because the two group PSLs are told apart by firmware id and both keep
// the base's subtype.
template <class Derived, LONG FirmwareId, LONG Record, LONG Command>
class TDevGroupPsl : public DevPsl<Derived, TProfilePsl<Derived>> {
protected:
    LONG DoGetFirmwareID() override { return FirmwareId; }
    LONG DoGetRecordID() override { return Record; }
    void DoSubmitData() override {
        TProfilePsl<Derived>::DoSubmitData();
        IBaseModule* parent = this->fParent.get();
        // Enabled and Value are read once, so the gain adjustment and the words sent below use the
        // same values.
        const bool enabled = EnabledOf(parent);
        const LONG value = ValueOf(parent);
        // Command is a template argument, so the group-B PSL never takes this branch. A disabled
        // group-A module skips it too, yet still sends its words: with Value 3 the device gets 0,
        // 3.
        if (enabled && Command == kCmdGroupA) {
            ComPtr<IProfile> profile;
            CheckHr(QueryAs<IProfileModule>(parent)->get_ParentProfile(profile.put()));
            ComPtr<IAmplificationModule> amp;
            CheckHr(profile->get_AmplificationModule(amp.put()));
            // Runs on each submit and nothing here takes an earlier amount back: with Value 3, two
            // submits make two calls that each add 3 to channel 0.
            CheckHr(amp->AdjustGainVal(0, value));
        }
        this->Send(Command, Words({enabled ? 1 : 0, value}));
    }
    ComPtr<IIntegerList> DoGetRecordData() override {
        TProfilePsl<Derived>::DoGetRecordData();
        // Enabled is sent on submit but is not part of the record, so putting a record back
        // changes Value only.
        return Words({ValueOf(this->fParent.get())});
    }
    void DoSetRecordData(IIntegerList* value) override {
        CheckHr(QueryAs<IDevValue>(this->fParent.get())->put_Value(Item(value, 0)));
    }
};

class TDevGroupAPsl : public TDevGroupPsl<TDevGroupAPsl, 0x400, kRecordGroupA, kCmdGroupA> {
public:
    static constexpr const char* kProgId = "MarlixDeviceTest.DevGroupAPsl";

protected:
    GUID DoGetGuid() override { return CLSID_DevGroupAPsl; }
    GUID DoGetParentGuid() override { return CLSID_DevGroupAModule; }
};

class TDevGroupBPsl : public TDevGroupPsl<TDevGroupBPsl, 0x500, kRecordGroupB, kCmdGroupB> {
public:
    static constexpr const char* kProgId = "MarlixDeviceTest.DevGroupBPsl";

protected:
    GUID DoGetGuid() override { return CLSID_DevGroupBPsl; }
    GUID DoGetParentGuid() override { return CLSID_DevGroupBModule; }
};

class TDevCalibrationPsl : public DevPsl<TDevCalibrationPsl, TBasePSL<TDevCalibrationPsl>> {
public:
    static constexpr const char* kProgId = "MarlixDeviceTest.DevCalibrationPsl";

protected:
    GUID DoGetGuid() override { return CLSID_DevCalibrationPsl; }
    GUID DoGetParentGuid() override { return CLSID_Calibration; }
    LONG DoGetFirmwareID() override { return 0x100; }
    LONG DoGetFirmwareSubType() override { return PSL_SUBTYPE_CALIBRATION; }
    void DoAcquireData() override {
        TBasePSL::DoAcquireData();
        // The list is created here and passed in for the device to fill, unlike the getters above
        // that hand a list out.
        ComPtr<IIntegerList> block = CreateList<IIntegerList>();
        CheckHr(fDevice->AcquireProtocolData(kCmdReadCal, block.get()));
        ComPtr<ICalibration> cal = QueryAs<ICalibration>(fParent.get());
        // Clearing waits until the device call has returned, so the old blocks stay in place
        // during the read. Clearing before the add leaves the new block as the only one.
        CheckHr(cal->Clear());
        CheckHr(cal->Add(1, block.get()));
    }
};

class TDevBeepPsl : public DevPsl<TDevBeepPsl, TBasePSL<TDevBeepPsl>> {
public:
    static constexpr const char* kProgId = "MarlixDeviceTest.DevBeepPsl";

protected:
    GUID DoGetGuid() override { return CLSID_DevBeepPsl; }
    GUID DoGetParentGuid() override { return CLSID_BeepTestModule; }
    LONG DoGetFirmwareID() override { return 0x100; }
    LONG DoGetFirmwareSubType() override { return PSL_SUBTYPE_BEEP_TEST; }
    void DoSubmitData() override {
        TBasePSL::DoSubmitData();
        Send(kCmdBeep, Words({NumBeepsOf(fParent.get())}));
    }
};

using com::module::ApartmentClass;

// Lists the modules as well as the PSLs, each with its class id, creator and ProgID. A new PSL
// needs an entry here and its id in kDevicePslOrder.
const com::module::ClassTable classes{{
    ApartmentClass(CLSID_DevAmpModule, &TDevAmpModule::CreateInstance, PROGID_DevAmpModule),
    ApartmentClass(CLSID_DevGroupAModule, &TDevGroupAModule::CreateInstance,
                   PROGID_DevGroupAModule),
    ApartmentClass(CLSID_DevGroupBModule, &TDevGroupBModule::CreateInstance,
                   PROGID_DevGroupBModule),
    ApartmentClass(CLSID_DevAmpPsl, &TDevAmpPsl::CreateInstance, TDevAmpPsl::kProgId),
    ApartmentClass(CLSID_DevConfigPsl, &TDevConfigPsl::CreateInstance, TDevConfigPsl::kProgId),
    ApartmentClass(CLSID_DevFrontMicPsl, &TDevFrontMicPsl::CreateInstance,
                   TDevFrontMicPsl::kProgId),
    ApartmentClass(CLSID_DevRearMicPsl, &TDevRearMicPsl::CreateInstance, TDevRearMicPsl::kProgId),
    ApartmentClass(CLSID_DevGroupAPsl, &TDevGroupAPsl::CreateInstance, TDevGroupAPsl::kProgId),
    ApartmentClass(CLSID_DevGroupBPsl, &TDevGroupBPsl::CreateInstance, TDevGroupBPsl::kProgId),
    ApartmentClass(CLSID_DevCalibrationPsl, &TDevCalibrationPsl::CreateInstance,
                   TDevCalibrationPsl::kProgId),
    ApartmentClass(CLSID_DevBeepPsl, &TDevBeepPsl::CreateInstance, TDevBeepPsl::kProgId),
}};

} // namespace

// Stands outside the unnamed namespace, whose names have internal linkage. The array passed in
// holds PSL ids only; the three modules are not in it.
MARLIX_PSL_LIBRARY_EXPORTS(kDevicePslOrder)
