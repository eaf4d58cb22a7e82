// The module bases, the core's input modules, profile configuration, amplification base,
// beep test and calibration store, created as other libraries create them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "model_fixture.h"
#include "test_objects.h"

using modeltest::Fails;
using modeltest::Failure;
using modeltest::Read;

namespace {

// The tests compare these texts exactly, each paired with an HRESULT in a Failure. Several classes
// raise the same text, so the code is what tells one refusal from another: kIncompatible appears
// below with 0x80025604, 0x80025B04, 0x80026304, 0x80027704 and 0x80029104.
const std::string kNil = "Parameter cannot be nil.";
const std::string kIncompatible = "Parameter incompatible with current object.";
const std::string kIndex = "Index out of range.";
const std::string kNoPsl = "PSL not assigned.";

// Checks the module classes through their COM interfaces: creation, pairing with a PSL, change
// notices, ranges, copying and comparing. Most tests create objects by ProgID with New, call them,
// and check both the result and the state left behind, since several failing calls still change
// something. AssignTo copies from the object it is called on into its argument, and EqualTo can
// depend on which object is asked, so the order of the two operands matters throughout. The
// helpers here wrap the calls that should succeed, while calls that should fail go through Fails,
// which yields a code and text to compare.
class ModelModules : public modeltest::ModelRegistry {
protected:
    template <class I>
    static bool Implements(IBaseModule* m) {
        // Starts as false, so a call that fails or leaves the flag alone cannot be read as an
        // implemented interface.
        VARIANT_BOOL b = VARIANT_FALSE;
        EXPECT_EQ(m->IsImplemented(I::iid, &b), S_OK);
        return b == VARIANT_TRUE;
    }
    static bool Equal(IBaseModule* a, IBaseModule* b) {
        // 123 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a result that EqualTo never
        // wrote does not count as equal.
        VARIANT_BOOL r = 123;
        EXPECT_EQ(a->EqualTo(b, &r), S_OK) << com::TakeErrorDescription();
        return r == VARIANT_TRUE;
    }
    static VARIANT_BOOL Enabled(IProfileModule* m) {
        return Read<VARIANT_BOOL>([&](VARIANT_BOOL* b) { return m->get_Enabled(b); });
    }
    // Hands back the recording PSL so that the test can read its call counters and make it fail
    // later. The pairing itself is made by put_PSL, which replaces whatever PSL the module had.
    ComPtr<modeltest::RecordingPsl> Pair(IBaseModule* m) {
        auto psl = modeltest::RecordingPsl::Make();
        EXPECT_EQ(m->put_PSL(psl.get()), S_OK);
        return psl;
    }
};

TEST_F(ModelModules, EveryModuleClassIsCreatedByProgIdAndNamesItsInterfaces) {
    struct Case {
        const char* progId;
        CLSID clsid;
        // Interfaces that IsImplemented must confirm, followed by ones it must deny. The denied
        // ones are mostly near relatives, such as the rear microphone interface on the front
        // microphone module, so an answer that is too generous shows up.
        std::vector<IID> answers;
        std::vector<IID> refuses;
    };
    const Case cases[] = {
        {PROGID_FrontMicInputModule,
         CLSID_FrontMicInputModule,
         {IBaseModule::iid, IProfileModule::iid, IInputModule::iid, IFrontMicInputModule::iid},
         {IBaseDataTransfer::iid, IRearMicInputModule::iid}},
        {PROGID_RearMicInputModule,
         CLSID_RearMicInputModule,
         {IInputModule::iid, IRearMicInputModule::iid},
         {IFrontMicInputModule::iid}},
        {PROGID_DAIInputModule,
         CLSID_DAIInputModule,
         {IInputModule::iid, IDAIInputModule::iid},
         {IFrontMicInputModule::iid}},
        {PROGID_TCoilInputModule,
         CLSID_TCoilInputModule,
         {IInputModule::iid, ITCoilInputModule::iid},
         {IDAIInputModule::iid}},
        {PROGID_ProfileConfig,
         CLSID_ProfileConfig,
         {IProfileModule::iid, IProfileConfig::iid},
         {IInputModule::iid}},
        {PROGID_Calibration,
         CLSID_Calibration,
         {IBaseModule::iid, ICalibration::iid},
         {IProfileModule::iid}},
        {PROGID_BeepTestModule,
         CLSID_BeepTestModule,
         {IBaseModule::iid, IBaseBeepTestModule::iid, IBeepTestModule::iid},
         {IProfileModule::iid}},
        {PROGID_LiveControlModule,
         CLSID_LiveControlModule,
         {IBaseModule::iid, ILiveControlModule::iid},
         {IProfileModule::iid}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.progId);
        ComPtr<IBaseModule> m = New<IBaseModule>(c.progId);
        ASSERT_TRUE(m);
        // GetGuid reports the class ID of the concrete class, not that of a shared base, which
        // ties the ProgID to the CLSID it was registered with.
        EXPECT_EQ(Read<GUID>([&](GUID* g) { return m->GetGuid(g); }), c.clsid);
        for (const IID& iid : c.answers) {
            VARIANT_BOOL b = 0;
            EXPECT_EQ(m->IsImplemented(iid, &b), S_OK);
            EXPECT_EQ(b, VARIANT_TRUE) << com::FormatGuid(iid);
        }
        // An interface that is not implemented is a normal answer: the call still returns S_OK and
        // only the flag says no.
        for (const IID& iid : c.refuses) {
            VARIANT_BOOL b = 0;
            EXPECT_EQ(m->IsImplemented(iid, &b), S_OK);
            EXPECT_EQ(b, VARIANT_FALSE) << com::FormatGuid(iid);
        }
    }
}

// Looks up the interface keys while the library is registered, then unregisters it and expects the
// same keys to be gone. Both halves use the same list, so an entry added to it is checked in both
// states.
TEST_F(ModelModules, RegistrationRecordsTheInterfaceNamesAndUnregistrationRemovesThem) {
    const std::pair<IID, const char*> named[] = {
        {IFrontMicInputModule::iid, "IFrontMicInputModule"},
        {IProfileModule::iid, "IProfileModule"},
        {ILiveControlModule::iid, "ILiveControlModule"},
    };
    auto open = [](const IID& iid, registry::Key& k) {
        // Interface names live under HKEY_CLASSES_ROOT\Interface, in a subkey named by the
        // formatted interface ID. Read access is enough, as the test changes the registry only
        // through the library.
        return registry::Key::Open(registry::Root::ClassesRoot,
                                   "Interface\\" + com::FormatGuid(iid), k, registry::Access::Read);
    };
    for (const auto& [iid, name] : named) {
        registry::Key k;
        ASSERT_EQ(open(iid, k), registry::ERROR_SUCCESS) << name;
        std::string value;
        ASSERT_EQ(k.GetString("", value), registry::ERROR_SUCCESS);
        EXPECT_EQ(value, name);
    }

    // The library's own export is called, so the removal tested is the one a real unregistration
    // would run.
    auto unreg = marlix_.Function<HRESULT()>("DllUnregisterServer");
    ASSERT_NE(unreg, nullptr);
    ASSERT_EQ(unreg(), S_OK) << com::TakeErrorDescription();
    for (const auto& [iid, name] : named) {
        registry::Key k;
        EXPECT_EQ(open(iid, k), registry::ERROR_FILE_NOT_FOUND) << name;
    }
    CLSID clsid{};
    // With the ProgID gone the lookup fails with CO_E_CLASSSTRING, which shows that class entries
    // are removed along with the interface names.
    EXPECT_EQ(CLSIDFromProgID(PROGID_BeepTestModule, &clsid), CO_E_CLASSSTRING);
    // COM error info belongs to the thread and outlasts the call that set it, so it is dropped
    // here rather than left for a later check to pick up.
    com::ClearErrorInfo();
}

// These class IDs exist as identifiers but must not be registered for creation. Asking for plain
// IUnknown rules out a missing interface as the cause of the failure.
TEST_F(ModelModules, AbstractClassesCannotBeCreated) {
    for (const CLSID& clsid : {CLSID_BaseModule, CLSID_InputModule, CLSID_AmplificationModule,
                               CLSID_BaseBeepTestModule}) {
        ComPtr<IUnknown> p;
        EXPECT_EQ(
            CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IUnknown::iid, p.put_void()),
            REGDB_E_CLASSNOTREG)
            << com::FormatGuid(clsid);
        com::ClearErrorInfo();
    }
}

TEST_F(ModelModules, SubmitAndAcquireGoThroughThePairedPsl) {
    auto m = New<IProfileModule>(PROGID_RearMicInputModule);
    EXPECT_EQ(Fails(m->SubmitData()), (Failure{0x80025405, kNoPsl}));
    EXPECT_EQ(Fails(m->AcquireData()), (Failure{0x80025405, kNoPsl}));

    auto psl = Pair(m.get());
    EXPECT_EQ(m->SubmitData(), S_OK);
    EXPECT_EQ(m->AcquireData(), S_OK);
    EXPECT_EQ(psl->submits, 1);
    EXPECT_EQ(psl->acquires, 1);
    ComPtr<IBasePSL> got;
    EXPECT_EQ(m->get_PSL(got.put()), S_OK);
    // The module returns the very interface pointer it was given. The cast selects the IBasePSL
    // part of the recording object, so that both sides of the comparison have the same type.
    EXPECT_EQ(got.get(), static_cast<IBasePSL*>(psl.get()));

    // A PSL's failure reaches the caller unchanged.
    psl->failWith = MakeHresult(0x80025521);
    // Both the code and the text come from the recording PSL. A module that wrapped the failure in
    // its own error would change one or the other.
    EXPECT_EQ(Fails(m->SubmitData()), (Failure{0x80025521, "recording PSL refused"}));

    // An empty PSL is accepted and unpairs the module.
    EXPECT_EQ(m->put_PSL(nullptr), S_OK);
    EXPECT_EQ(Fails(m->SubmitData()), (Failure{0x80025405, kNoPsl}));
}

// Pins down which layer refuses a wrong argument. A calibration store handed to an input module
// fails with 0x80025B04, while a profile configuration, which is a profile module, gets past that
// step and fails the input check with 0x80027704. The configuration answers an input module with
// 0x80025B04 as well, although that argument is a profile module.
TEST_F(ModelModules, CopyAndCompareRefuseEmptyAndForeignArguments) {
    auto front = New<IBaseModule>(PROGID_FrontMicInputModule);
    auto config = New<IBaseModule>(PROGID_ProfileConfig);
    auto cal = New<IBaseModule>(PROGID_Calibration);
    auto beep = New<IBaseModule>(PROGID_BeepTestModule);
    VARIANT_BOOL b = 0;
    struct Case {
        const char* what;
        // The call is stored and run inside the loop, so the error it raises is read by Fails
        // before the next case can replace it.
        std::function<HRESULT()> call;
        Failure expected;
    };
    const Case cases[] = {
        {"input AssignTo null", [&] { return front->AssignTo(nullptr); }, {0x80025403, kNil}},
        {"input EqualTo null", [&] { return front->EqualTo(nullptr, &b); }, {0x80025403, kNil}},
        {"calibration AssignTo null", [&] { return cal->AssignTo(nullptr); }, {0x80025403, kNil}},
        {"input AssignTo calibration",
         [&] { return front->AssignTo(cal.get()); },
         {0x80025B04, kIncompatible}},
        {"config AssignTo input",
         [&] { return config->AssignTo(front.get()); },
         {0x80025B04, kIncompatible}},
        {"config EqualTo input",
         [&] { return config->EqualTo(front.get(), &b); },
         {0x80025B04, kIncompatible}},
        {"input AssignTo config",
         [&] { return front->AssignTo(config.get()); },
         {0x80027704, kIncompatible}},
        {"input EqualTo config",
         [&] { return front->EqualTo(config.get(), &b); },
         {0x80027704, kIncompatible}},
        {"calibration AssignTo beep",
         [&] { return cal->AssignTo(beep.get()); },
         {0x80026304, kIncompatible}},
        {"calibration EqualTo beep",
         [&] { return cal->EqualTo(beep.get(), &b); },
         {0x80026304, kIncompatible}},
        {"beep EqualTo calibration",
         [&] { return beep->EqualTo(cal.get(), &b); },
         {0x80029104, kIncompatible}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Fails(c.call()), c.expected) << c.what;

    // What the profile-module step copied before the input check refused stays copied.
    auto fresh = New<IBaseModule>(PROGID_FrontMicInputModule);
    auto target = New<IProfileModule>(PROGID_ProfileConfig);
    EXPECT_EQ(Fails(fresh->AssignTo(target.get())), (Failure{0x80027704, kIncompatible}));
    // A front microphone module starts enabled and a profile configuration starts disabled, so
    // true here can only have come from the copy that was then refused. Callers must not assume
    // that a failed AssignTo left the target untouched.
    EXPECT_EQ(Enabled(target.get()), VARIANT_TRUE);
}

// The profile is told when the enabled state really changes, not on each write. Setting true gives
// one notice, writing 5 over true gives none, and setting false gives the second.
TEST_F(ModelModules, ProfileModuleTellsItsProfileOfEachChange) {
    auto m = New<IProfileModule>(PROGID_RearMicInputModule);
    EXPECT_EQ(Enabled(m.get()), VARIANT_FALSE);
    EXPECT_EQ(Read<LONG>([&](LONG* v) { return m->get_CompatibilityGroup(v); }), 0);
    EXPECT_EQ(Read<VARIANT_BOOL>([&](VARIANT_BOOL* v) { return m->get_IsGroupIncompatible(v); }),
              VARIANT_FALSE);

    auto profile = modeltest::FakeProfile::Make();
    ASSERT_EQ(m->put_ParentProfile(profile.get()), S_OK);
    EXPECT_EQ(m->put_Enabled(VARIANT_TRUE), S_OK);
    EXPECT_EQ(m->put_Enabled(5), S_OK); // any non-zero value is true: no change
    ASSERT_EQ(profile->changes.size(), 1u);
    // Compared by COM identity, because two interface pointers to one object need not have the
    // same address.
    EXPECT_TRUE(marlix::SameObject(profile->changes[0].get(), m.get()));
    EXPECT_EQ(Enabled(m.get()), VARIANT_TRUE);
    EXPECT_EQ(m->put_Enabled(VARIANT_FALSE), S_OK);
    EXPECT_EQ(profile->changes.size(), 2u);
    ComPtr<IProfile> parent;
    EXPECT_EQ(m->get_ParentProfile(parent.put()), S_OK);
    EXPECT_EQ(parent.get(), static_cast<IProfile*>(profile.get()));
    // Null is a legal parent, just as it is a legal PSL.
    EXPECT_EQ(m->put_ParentProfile(nullptr), S_OK);
}

// Group 3 against group 0 still compares equal, whereas a differing Enabled does not. After the
// copy the target is enabled but its group is still 0, and the two are equal again.
TEST_F(ModelModules, GroupIsNeitherCopiedNorCompared) {
    auto a = New<IProfileModule>(PROGID_DAIInputModule);
    auto b = New<IProfileModule>(PROGID_DAIInputModule);
    ASSERT_EQ(a->put_CompatibilityGroup(3), S_OK);
    ASSERT_EQ(a->put_IsGroupIncompatible(VARIANT_TRUE), S_OK);
    EXPECT_TRUE(Equal(a.get(), b.get()));
    ASSERT_EQ(a->put_Enabled(VARIANT_TRUE), S_OK);
    EXPECT_FALSE(Equal(a.get(), b.get()));
    ASSERT_EQ(a->AssignTo(b.get()), S_OK);
    EXPECT_EQ(Enabled(b.get()), VARIANT_TRUE);
    EXPECT_EQ(Read<LONG>([&](LONG* v) { return b->get_CompatibilityGroup(v); }), 0);
    EXPECT_TRUE(Equal(a.get(), b.get()));
}

// The mode is fixed by the class: 0 for front microphone, 1 for telecoil, 2 for DAI and 3 for rear
// microphone. Only the front microphone starts enabled and as the default.
TEST_F(ModelModules, InputModulesStartAsTheirClassSays) {
    struct Case {
        const char* progId;
        LONG mode;
        VARIANT_BOOL enabled;
        VARIANT_BOOL isDefault;
    };
    for (const Case& c : {Case{PROGID_FrontMicInputModule, 0, VARIANT_TRUE, VARIANT_TRUE},
                          Case{PROGID_RearMicInputModule, 3, VARIANT_FALSE, VARIANT_FALSE},
                          Case{PROGID_DAIInputModule, 2, VARIANT_FALSE, VARIANT_FALSE},
                          Case{PROGID_TCoilInputModule, 1, VARIANT_FALSE, VARIANT_FALSE}}) {
        SCOPED_TRACE(c.progId);
        auto m = New<IInputModule>(c.progId);
        EXPECT_EQ(Read<LONG>([&](LONG* v) { return m->get_InputMode(v); }), c.mode);
        EXPECT_EQ(Enabled(m.get()), c.enabled);
        EXPECT_EQ(Read<VARIANT_BOOL>([&](VARIANT_BOOL* v) { return m->get_Default(v); }),
                  c.isDefault);
    }
}

TEST_F(ModelModules, InputModuleCopiesDefaultButKeepsItsMode) {
    auto front = New<IInputModule>(PROGID_FrontMicInputModule);
    auto rear = New<IInputModule>(PROGID_RearMicInputModule);
    EXPECT_FALSE(Equal(front.get(), rear.get()));
    // Any non-zero value is stored as true: 1 is written and VARIANT_TRUE, which is -1, is read
    // back.
    ASSERT_EQ(rear->put_Default(1), S_OK);
    EXPECT_EQ(Read<VARIANT_BOOL>([&](VARIANT_BOOL* v) { return rear->get_Default(v); }),
              VARIANT_TRUE);
    // Put back to false so that the true read after AssignTo must have come from the front module.
    ASSERT_EQ(rear->put_Default(VARIANT_FALSE), S_OK);

    ASSERT_EQ(front->AssignTo(rear.get()), S_OK);
    EXPECT_EQ(Enabled(rear.get()), VARIANT_TRUE);
    EXPECT_EQ(Read<VARIANT_BOOL>([&](VARIANT_BOOL* v) { return rear->get_Default(v); }),
              VARIANT_TRUE);
    // The rear module keeps its own mode 3 although the source has mode 0. The mode is left out of
    // the comparison too, or the two could not be equal below.
    EXPECT_EQ(Read<LONG>([&](LONG* v) { return rear->get_InputMode(v); }), 3);
    // Modules of two input classes with the same state are equal.
    EXPECT_TRUE(Equal(front.get(), rear.get()));
    EXPECT_TRUE(Equal(rear.get(), front.get()));
}

// One loop drives four properties through member pointers. Both limits are inclusive; for the beep
// frequency 125 and 6000 are accepted, while 124 and 6001 are refused with the property's own code
// and text.
TEST_F(ModelModules, ProfileConfigHoldsEachValueToItsRange) {
    auto c = New<IProfileConfig>(PROGID_ProfileConfig);
    EXPECT_EQ(Enabled(c.get()), VARIANT_FALSE);
    using Get = HRESULT (IProfileConfig::*)(LONG*);
    using Put = HRESULT (IProfileConfig::*)(LONG);
    struct Case {
        const char* name;
        Get get;
        Put put;
        // The starting value lies inside the range, and hi must differ from lo for the final check
        // to show which write was kept.
        LONG initial, lo, hi;
        uint32_t hr;
        std::string text;
    };
    const Case cases[] = {
        {"BeepFrequency", &IProfileConfig::get_BeepFrequency, &IProfileConfig::put_BeepFrequency,
         1000, 125, 6000, 0x80026119,
         "Invalid beep frequency. Beep frequency must be between 125 and 6000."},
        {"BeepLevel", &IProfileConfig::get_BeepLevel, &IProfileConfig::put_BeepLevel, 80, 20, 140,
         0x80026118, "Invalid beep level. Beep level must be between 20 and 140."},
        {"VolumeHi", &IProfileConfig::get_VolumeHi, &IProfileConfig::put_VolumeHi, 0, -18, 18,
         0x8002611C, "Invalid maximum volume. Volume must be between -18 and 18."},
        {"VolumeLo", &IProfileConfig::get_VolumeLo, &IProfileConfig::put_VolumeLo, 0, -18, 18,
         0x8002611B, "Invalid minimum volume. Volume must be between -18 and 18."},
    };
    // A plain interface pointer, as the getters and setters are called through ->* below.
    IProfileConfig* p = c.get();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto value = [&] { return Read<LONG>([&](LONG* v) { return (p->*k.get)(v); }); };
        EXPECT_EQ(value(), k.initial);
        EXPECT_EQ((p->*k.put)(k.lo), S_OK);
        EXPECT_EQ(value(), k.lo);
        EXPECT_EQ((p->*k.put)(k.hi), S_OK);
        EXPECT_EQ((p->*k.put)(k.lo - 1), MakeHresult(k.hr));
        // Here the whole error object is taken rather than using Fails, because the source and
        // help context are checked as well as the text. The upper limit then needs only the code
        // and text.
        auto error = com::TakeErrorInfo();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->description, k.text);
        EXPECT_EQ(error->source, PROGID_ProfileConfig);
        EXPECT_EQ(error->helpContext, 0xFFFFFFFFu);
        EXPECT_EQ(Fails((p->*k.put)(k.hi + 1)), (Failure{k.hr, k.text}));
        // The last accepted write was hi, so both refused writes must have left the value alone.
        EXPECT_EQ(value(), k.hi);
    }
    // The two volume bounds are not held to each other.
    EXPECT_EQ(c->put_VolumeLo(10), S_OK);
    // Leaves a minimum of 10 above a maximum of -10. Code that uses the pair cannot rely on
    // VolumeLo being at most VolumeHi.
    EXPECT_EQ(c->put_VolumeHi(-10), S_OK);
}

// The four values are all non-default and differ from one another, so a copy that mixed up two
// fields would be noticed.
TEST_F(ModelModules, ProfileConfigCopiesAndComparesItsFourValues) {
    auto a = New<IProfileConfig>(PROGID_ProfileConfig);
    auto b = New<IProfileConfig>(PROGID_ProfileConfig);
    EXPECT_TRUE(Equal(a.get(), b.get()));
    ASSERT_EQ(a->put_BeepFrequency(2000), S_OK);
    ASSERT_EQ(a->put_BeepLevel(90), S_OK);
    ASSERT_EQ(a->put_VolumeHi(6), S_OK);
    ASSERT_EQ(a->put_VolumeLo(-6), S_OK);
    EXPECT_FALSE(Equal(a.get(), b.get()));
    ASSERT_EQ(a->AssignTo(b.get()), S_OK);
    EXPECT_EQ(Read<LONG>([&](LONG* v) { return b->get_BeepFrequency(v); }), 2000);
    EXPECT_EQ(Read<LONG>([&](LONG* v) { return b->get_BeepLevel(v); }), 90);
    EXPECT_EQ(Read<LONG>([&](LONG* v) { return b->get_VolumeHi(v); }), 6);
    EXPECT_EQ(Read<LONG>([&](LONG* v) { return b->get_VolumeLo(v); }), -6);
    EXPECT_TRUE(Equal(a.get(), b.get()));
    // One field that differs, -5 against -6, is enough to make the modules unequal.
    ASSERT_EQ(b->put_VolumeLo(-5), S_OK);
    EXPECT_FALSE(Equal(a.get(), b.get()));
}

// The amplification base cannot be created by class ID, so a small concrete test class stands in
// and is made directly. Adjustments add to an existing entry and never lengthen the vector: a new
// module has an empty one, and even index 0 is refused.
TEST_F(ModelModules, AmplificationModuleAdjustsItsOwnVector) {
    auto m = modeltest::TestAmplificationModule::Make();
    EXPECT_TRUE(Implements<IBaseModule>(m.get()));
    EXPECT_TRUE(Implements<IProfileModule>(m.get()));
    EXPECT_TRUE(Implements<IAmplificationModule>(m.get()));
    EXPECT_EQ(Fails(m->AdjustGainVal(0, 1)), (Failure{0x80025602, kIndex}));

    ComPtr<IIntegerList> v1, v2;
    ASSERT_EQ(m->get_GainAdjust(v1.put()), S_OK);
    ASSERT_EQ(m->get_GainAdjust(v2.put()), S_OK);
    ASSERT_TRUE(v1);
    // The getter hands out the module's live list, not a copy. That is why entries added through
    // v1 below become valid indexes for AdjustGainVal.
    EXPECT_EQ(v1.get(), v2.get());
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(v1->Add(0), S_OK);
    EXPECT_EQ(m->AdjustGainVal(3, -6), S_OK);
    // The second call adds to the first, giving -12 rather than -6.
    EXPECT_EQ(m->AdjustGainVal(3, -6), S_OK);
    EXPECT_EQ(Values(v1.get()), (std::vector<LONG>{0, 0, 0, -12}));
    // With four entries the valid indexes are 0 to 3, so 4 is the first one past the end.
    EXPECT_EQ(Fails(m->AdjustGainVal(4, 1)), (Failure{0x80025602, kIndex}));
    EXPECT_EQ(Fails(m->AdjustGainVal(-1, 1)), (Failure{0x80025602, kIndex}));
    EXPECT_EQ(m->AdjustGainVal(0, 0x7FFFFFFF), S_OK);
    EXPECT_EQ(m->AdjustGainVal(0, 1), S_OK); // no clamping: the sum wraps
    EXPECT_EQ(Values(v1.get())[0], static_cast<LONG>(0x80000000u));
    EXPECT_EQ(m->ResetGainAdjustVals(), S_OK);
    // Reset zeroes the entries but keeps all four, so the same indexes stay valid afterwards.
    EXPECT_EQ(Values(v1.get()), (std::vector<LONG>{0, 0, 0, 0}));
}

// A copy fills the list the target already has instead of giving it another, so a caller that
// fetched the list earlier sees the new values.
TEST_F(ModelModules, AmplificationModuleCopiesValuesIntoTheTargetsOwnList) {
    auto a = modeltest::TestAmplificationModule::Make();
    auto b = modeltest::TestAmplificationModule::Make();
    ASSERT_EQ(a->put_GainAdjust(Ints({1, 2, 3}).get()), S_OK);
    ComPtr<IIntegerList> target;
    ASSERT_EQ(b->get_GainAdjust(target.put()), S_OK);
    EXPECT_FALSE(Equal(a.get(), b.get())); // lengths differ

    ASSERT_EQ(a->AssignTo(b.get()), S_OK);
    ComPtr<IIntegerList> after;
    ASSERT_EQ(b->get_GainAdjust(after.put()), S_OK);
    // The same object as before the copy, now holding 1, 2 and 3.
    EXPECT_EQ(after.get(), target.get());
    EXPECT_EQ(Values(after.get()), (std::vector<LONG>{1, 2, 3}));
    EXPECT_TRUE(Equal(a.get(), b.get()));

    // Source and target are one list here. Clearing the target before reading the source would
    // leave it empty.
    ASSERT_EQ(a->AssignTo(a.get()), S_OK);
    ComPtr<IIntegerList> own;
    ASSERT_EQ(a->get_GainAdjust(own.put()), S_OK);
    EXPECT_EQ(Values(own.get()), (std::vector<LONG>{1, 2, 3}));

    auto front = New<IBaseModule>(PROGID_FrontMicInputModule);
    // An input module is a profile module but has no gain vector, so the amplification check is
    // the one that refuses it.
    EXPECT_EQ(Fails(a->AssignTo(front.get())), (Failure{0x80025604, kIncompatible}));
    VARIANT_BOOL eq = 0;
    EXPECT_EQ(Fails(a->EqualTo(front.get(), &eq)), (Failure{0x80025604, kIncompatible}));
    // A target without a vector gets the list's own null-argument error, in copy and compare;
    // a module without one of its own refuses both.
    ASSERT_EQ(b->put_GainAdjust(nullptr), S_OK);
    EXPECT_EQ(Fails(a->AssignTo(b.get())), (Failure{0x80027F03, kNil}));
    EXPECT_EQ(Fails(a->EqualTo(b.get(), &eq)), (Failure{0x80027F03, kNil}));
    // The missing vector of the module being called has its own code and text, distinct from the
    // list's 0x80027F03, so the caller can tell which side lacks one.
    const Failure noVector{0x80025631, "The amplification module gain adjust is invalid"};
    EXPECT_EQ(Fails(b->AssignTo(a.get())), noVector);
    EXPECT_EQ(Fails(b->EqualTo(a.get(), &eq)), noVector);
}

// The two Generate calls set the count and submit at once, while put_NumBeeps only stores. A
// refused request changes neither: after 0 and 5 the count is still 4 and one submission has been
// made.
TEST_F(ModelModules, BeepTestSubmitsEachValidRequestAtOnce) {
    auto m = New<IBeepTestModule>(PROGID_BeepTestModule);
    auto psl = Pair(m.get());
    auto beeps = [&] { return Read<LONG>([&](LONG* v) { return m->get_NumBeeps(v); }); };
    EXPECT_EQ(beeps(), 0);
    EXPECT_EQ(m->GenerateProfileBeeps(4), S_OK);
    EXPECT_EQ(beeps(), 4);
    EXPECT_EQ(psl->submits, 1);
    const Failure refused{0x80029173, "Invalid number of beeps. Value must be between 1 and 4"};
    EXPECT_EQ(Fails(m->GenerateProfileBeeps(0)), refused);
    EXPECT_EQ(Fails(m->GenerateProfileBeeps(5)), refused);
    EXPECT_EQ(beeps(), 4);
    EXPECT_EQ(psl->submits, 1);
    EXPECT_EQ(m->GenerateFlatBatBeeps(), S_OK);
    // The flat battery request is expressed as a count of 0, the same value a new module holds.
    // Only the submission tells them apart.
    EXPECT_EQ(beeps(), 0);
    EXPECT_EQ(psl->submits, 2);
    EXPECT_EQ(m->put_NumBeeps(9), S_OK);
    // The range of 1 to 4 belongs to GenerateProfileBeeps; the plain setter accepts 9.
    EXPECT_EQ(beeps(), 9);
    EXPECT_EQ(psl->submits, 2);

    // Without a PSL the count is set and the submission fails.
    ASSERT_EQ(m->put_PSL(nullptr), S_OK);
    EXPECT_EQ(Fails(m->GenerateProfileBeeps(2)), (Failure{0x80025405, kNoPsl}));
    // The count is written before the submission is tried and is not rolled back, so 2 has
    // replaced 9 although the call failed.
    EXPECT_EQ(beeps(), 2);
}

// AssignTo succeeds yet leaves the target's count at 0, while the comparison does look at the
// count. So, unlike with the other modules, a copy need not equal its source.
TEST_F(ModelModules, BeepTestCopiesNoRequest) {
    auto a = New<IBeepTestModule>(PROGID_BeepTestModule);
    auto b = New<IBeepTestModule>(PROGID_BeepTestModule);
    ASSERT_EQ(a->put_NumBeeps(3), S_OK);
    EXPECT_EQ(a->AssignTo(b.get()), S_OK);
    EXPECT_EQ(Read<LONG>([&](LONG* v) { return b->get_NumBeeps(v); }), 0);
    EXPECT_FALSE(Equal(a.get(), b.get()));
    // Dest need not be a beep-test module.
    EXPECT_EQ(a->AssignTo(New<IBaseModule>(PROGID_Calibration).get()), S_OK);
}

// Gives each calibration test a fresh, empty store. The store maps an ID to a list of integers,
// keeps entries in the order they were added and allows an ID more than once.
class ModelCalibration : public ModelModules {
protected:
    void SetUp() override {
        // The base set-up has to come first, because New needs what it prepares.
        ModelModules::SetUp();
        cal = New<ICalibration>(PROGID_Calibration);
    }
    void TearDown() override {
        // Fixture members are destroyed only after TearDown, so the store is released by hand to
        // be gone before the base cleans up.
        cal = nullptr;
        ModelModules::TearDown();
    }
    // A missing ID is not an error: the call returns S_OK and the pointer stays empty, so callers
    // test the pointer.
    ComPtr<IIntegerList> Find(ICalibration* c, LONG id) {
        ComPtr<IIntegerList> out;
        EXPECT_EQ(c->Find(id, out.put()), S_OK);
        return out;
    }
    ComPtr<ICalibration> cal;
};

// With blocks 5:a, 7:b and 5:c, finding 5 yields a. Removing 5 hands back a and leaves 7:b and
// 5:c, so the next search for 5 yields c.
TEST_F(ModelCalibration, FindsTheFirstBlockOfAnIdAndRemovesOnlyIt) {
    EXPECT_FALSE(Find(cal.get(), 5));
    auto a = Ints({1}), b = Ints({2}), c = Ints({3});
    ASSERT_EQ(cal->Add(5, a.get()), S_OK);
    ASSERT_EQ(cal->Add(7, b.get()), S_OK);
    ASSERT_EQ(cal->Add(5, c.get()), S_OK);
    EXPECT_EQ(Find(cal.get(), 5).get(), a.get());
    ComPtr<IIntegerList> removed;
    ASSERT_EQ(cal->Remove(5, removed.put()), S_OK);
    EXPECT_EQ(removed.get(), a.get());
    EXPECT_EQ(Find(cal.get(), 5).get(), c.get());
    // Removing an unknown ID also succeeds, and it empties the pointer, which held a until now.
    ASSERT_EQ(cal->Remove(9, removed.put()), S_OK);
    EXPECT_FALSE(removed);

    // The walk: GoBOL, then NextItem until EOL; one step more is an index error.
    ASSERT_EQ(cal->GoBOL(), S_OK);
    EXPECT_EQ(Read<VARIANT_BOOL>([&](VARIANT_BOOL* v) { return cal->get_BOL(v); }), VARIANT_TRUE);
    std::vector<std::pair<LONG, IIntegerList*>> walked;
    // EOL is checked before each step, so an empty store would never reach NextItem.
    while (!Read<VARIANT_BOOL>([&](VARIANT_BOOL* v) { return cal->get_EOL(v); })) {
        LONG id = 0;
        ComPtr<IIntegerList> block;
        ASSERT_EQ(cal->NextItem(&id, block.put()), S_OK);
        // The raw pointer stays valid after block goes out of scope because b and c are held by
        // the test itself.
        walked.emplace_back(id, block.get());
    }
    EXPECT_EQ(walked, (std::vector<std::pair<LONG, IIntegerList*>>{{7, b.get()}, {5, c.get()}}));
    LONG id = 0;
    ComPtr<IIntegerList> block;
    EXPECT_EQ(Fails(cal->NextItem(&id, block.put())), (Failure{0x80025902, kIndex}));

    ASSERT_EQ(cal->Clear(), S_OK);
    EXPECT_FALSE(Find(cal.get(), 7));
}

// A copy replaces the target's entries, so 99 disappears, but the integer lists are shared.
// Changing 10 to 11 through the copy therefore changes the original store as well.
TEST_F(ModelCalibration, CopiesShareTheBlocks) {
    auto block = Ints({10, 20});
    ASSERT_EQ(cal->Add(1, block.get()), S_OK);
    auto dest = New<ICalibration>(PROGID_Calibration);
    ASSERT_EQ(dest->Add(99, Ints({0}).get()), S_OK);
    ASSERT_EQ(cal->AssignTo(dest.get()), S_OK);
    EXPECT_FALSE(Find(dest.get(), 99));
    ComPtr<IIntegerList> shared = Find(dest.get(), 1);
    ASSERT_TRUE(shared);
    ASSERT_EQ(shared->put_Items(0, 11), S_OK);
    EXPECT_EQ(Values(Find(cal.get(), 1).get()), (std::vector<LONG>{11, 20}));
    ASSERT_EQ(cal->AssignTo(cal.get()), S_OK);
    // Assigning a store to itself must keep its entries, even though a copy empties the target of
    // what it held.
    EXPECT_EQ(Find(cal.get(), 1).get(), block.get());
}

// The comparison runs one way: each block of the store being asked must have an equal one in the
// argument. With 3 in cal and 3 and 4 in other, cal equals other but other does not equal cal.
TEST_F(ModelCalibration, EqualWhenEveryBlockIsFoundEqualInTheSource) {
    auto other = New<ICalibration>(PROGID_Calibration);
    EXPECT_TRUE(Equal(cal.get(), other.get())); // an empty store equals any
    ASSERT_EQ(other->Add(3, Ints({1, 2}).get()), S_OK);
    EXPECT_TRUE(Equal(cal.get(), other.get()));
    ASSERT_EQ(cal->Add(3, Ints({1, 2}).get()), S_OK);
    ASSERT_EQ(other->Add(4, Ints({9}).get()), S_OK);
    EXPECT_TRUE(Equal(cal.get(), other.get())); // extra blocks of the source do not count
    EXPECT_FALSE(Equal(other.get(), cal.get()));
    // The ID now exists on both sides, but 8 differs from 9, so contents count as well as IDs.
    ASSERT_EQ(cal->Add(4, Ints({8}).get()), S_OK);
    EXPECT_FALSE(Equal(cal.get(), other.get()));
}

} // namespace
