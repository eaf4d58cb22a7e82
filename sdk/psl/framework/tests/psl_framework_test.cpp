// The PSL framework through a registered test PSL library: registration under the PSL
// category, pairing of PSLs with their modules as the device does, submit and acquire through
// a device, profile records, live commands.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "com/activation/categories.h"
#include "core/model/base_module.h"
#include "core/model/tests/model_fixture.h"
#include "psl/framework/psl_registration.h"
#include "psl/framework/tests/psl_category.h"
#include "test_psl.h"

using modeltest::Fails;
using modeltest::Failure;
using modeltest::FakeDevice;
using modeltest::Read;
using modeltest::Transfer;
using psltest::PslCategoryClasses;

namespace {

const std::string kNoDevice = "Device not assigned.";
const std::string kNoParent = "Parent not assigned.";
const std::string kNoCalibration = "Invalid calibration in the hearing instrument.";

// The category's one record: the system default locale with an empty description.
bool CategoryRegistered() {
    // The value name "800" is the locale 0x800 in hex. The description starts as "(none)" so that
    // a read which succeeds without filling it cannot pass for the empty description expected
    // here.
    registry::Key k;
    std::string description = "(none)";
    return registry::Key::Open(registry::Root::ClassesRoot,
                               "Component Categories\\" + com::FormatGuid(CATID_MARLIX_PSL), k,
                               registry::Access::Read) == registry::ERROR_SUCCESS &&
           k.GetString("800", description) == registry::ERROR_SUCCESS && description.empty();
}

// One PSL and its module, linked as the device links them.
struct Pair {
    ComPtr<IBasePSL> psl;
    ComPtr<IBaseModule> module;
};

// Gives each test the registered test library and a fake device that already holds a calibration,
// so PSLs made by Make have their dependencies in place. Tests that need a missing dependency take
// it away themselves or create the PSL directly with New.
class PslFramework : public modeltest::ModelRegistry {
protected:
    void SetUp() override {
        ModelRegistry::SetUp();
        RegisterInProcess((modeltest::TestDir() / "libmarlixpsl_testlib.so").string(), psl_);
        device = FakeDevice::Make();
        device->calibration = New<ICalibration>(PROGID_Calibration);
    }
    void TearDown() override {
        // Make points PSL and module at each other, so the module's side is cut before the
        // references are dropped. Pairs and device must be gone before ExpectUnloadable, which
        // reports library objects that are still alive.
        for (Pair& p : pairs_)
            p.module->put_PSL(nullptr);
        pairs_.clear();
        device = nullptr;
        ExpectUnloadable(psl_, "objects of the PSL library are still alive");
        ModelRegistry::TearDown();
    }

    // Builds a pair from the PSL class alone: the PSL names its module class through
    // GetParentGuid, which therefore has to work before a parent or device is set. The PSL gets
    // its parent and device before the module learns of the PSL, so the module is never handed a
    // half-linked one. The copy in pairs_ keeps both objects alive until TearDown.
    Pair Make(const CLSID& pslClass) {
        Pair p;
        p.psl = New<IBasePSL>(pslClass);
        GUID parent{};
        EXPECT_EQ(p.psl->GetParentGuid(&parent), S_OK);
        p.module = New<IBaseModule>(parent);
        EXPECT_EQ(p.psl->put_Parent(p.module.get()), S_OK) << com::TakeErrorDescription();
        EXPECT_EQ(p.psl->put_Device(device.get()), S_OK);
        EXPECT_EQ(p.module->put_PSL(p.psl.get()), S_OK);
        pairs_.push_back(p);
        return p;
    }

    // Kept for the whole test: exports such as DllUnregisterServer are looked up in it, and
    // TearDown checks it for remaining objects.
    dynlib::Library psl_;
    ComPtr<FakeDevice> device;
    std::vector<Pair> pairs_;
};

TEST_F(PslFramework, RegistrationPutsEveryPslClassUnderTheCategory) {
    // In the library's order; the module class of the library is not among them.
    EXPECT_EQ(PslCategoryClasses(),
              (std::vector<CLSID>{CLSID_TestModulePsl, CLSID_TestInputPsl, CLSID_TestBeepPsl}));
    EXPECT_TRUE(CategoryRegistered());
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(PROGID_TestInputPsl, &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_TestInputPsl);

    auto unreg = psl_.Function<HRESULT()>("DllUnregisterServer");
    ASSERT_NE(unreg, nullptr);
    // Runs the real export, so both halves are covered: the category loses its three classes but
    // keeps its own record, and the standard keys go too, which turns the ProgID lookup into
    // CO_E_CLASSSTRING.
    ASSERT_EQ(unreg(), S_OK) << com::TakeErrorDescription();
    EXPECT_TRUE(PslCategoryClasses().empty());
    EXPECT_TRUE(CategoryRegistered());
    EXPECT_EQ(CLSIDFromProgID(PROGID_TestInputPsl, &clsid), CO_E_CLASSSTRING);
    com::ClearErrorInfo();
}

TEST_F(PslFramework, AClassCallTheManagerRefusesIsRaisedWithItsResult) {
    // A store that cannot be written: the manager refuses every class call.
    const auto broken = dir_ / "broken.db";
    {
        // The stream has a block of its own so that the text is flushed and the file closed before
        // the registry is pointed at it.
        std::ofstream out(broken);
        out << "not a registry store";
    }
    registry::SetStorePath(broken.string());
    ComPtr<ICatRegister> manager;
    // Creating the manager has to succeed even with the unreadable store; the refusal is expected
    // from the class calls alone.
    ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                               ICatRegister::iid, manager.put_void()),
              S_OK);
    for (bool doReg : {true, false}) {
        SCOPED_TRACE(doReg);
        // The expected code is taken from the same call made directly on the manager, so no fixed
        // HRESULT is assumed. Both directions are tried because RegisterPSLInterface uses a
        // different manager method for each.
        const HRESULT refused =
            doReg
                ? manager->RegisterClassImplCategories(CLSID_TestModulePsl, 1, &CATID_MARLIX_PSL)
                : manager->UnRegisterClassImplCategories(CLSID_TestModulePsl, 1, &CATID_MARLIX_PSL);
        ASSERT_TRUE(FAILED(refused));
        // Clears what the direct call may have left behind, so that the call under test starts
        // without old error information.
        com::ClearErrorInfo();
        try {
            marlix::RegisterPSLInterface(CATID_MARLIX_PSL, CLSID_TestModulePsl, doReg);
            ADD_FAILURE() << "the refusal was not raised";
        } catch (const com::Error& e) {
            EXPECT_EQ(e.hr(), refused);
        }
        com::ClearErrorInfo();
    }
    // The store path outlives this test body, so it is pointed back at registry.db before TearDown
    // and later registry work.
    registry::SetStorePath((dir_ / "registry.db").string());
}

TEST_F(PslFramework, IdentityMembersReturnTheirConstants) {
    struct Case {
        CLSID psl, parent;
        LONG firmware, revisionMin, updateMax, subtype;
    };
    // The rows also pin down the base class defaults. The input and beep PSLs override neither the
    // minimum revision nor the update maximum, so their 0 and 1 come from the base, as does the
    // module PSL's subtype 0. The subtypes 3 and 12 are the values of the two PSL_SUBTYPE
    // constants.
    for (const Case& c : {Case{CLSID_TestModulePsl, CLSID_TestModule, 0x2D, 2, 5, 0},
                          Case{CLSID_TestInputPsl, CLSID_FrontMicInputModule, 0x100, 0, 1, 3},
                          Case{CLSID_TestBeepPsl, CLSID_BeepTestModule, 0x100, 0, 1, 12}}) {
        auto p = New<IBasePSL>(c.psl);
        EXPECT_EQ(Read<GUID>([&](GUID* g) { return p->GetGuid(g); }), c.psl);
        EXPECT_EQ(Read<GUID>([&](GUID* g) { return p->GetParentGuid(g); }), c.parent);
        EXPECT_EQ(Read<GUID>([&](GUID* g) { return p->GetHalGuid(g); }), CLSID_PelagonHal);
        EXPECT_EQ(Read<LONG>([&](LONG* v) { return p->GetFirmwareID(v); }), c.firmware);
        EXPECT_EQ(Read<LONG>([&](LONG* v) { return p->GetRevisionMin(v); }), c.revisionMin);
        EXPECT_EQ(Read<LONG>([&](LONG* v) { return p->GetDLLUpdateMax(v); }), c.updateMax);
        EXPECT_EQ(Read<LONG>([&](LONG* v) { return p->GetFirmwareSubType(v); }), c.subtype);
    }
}

// Supplies the dependencies one at a time and expects the next missing one to be named: device,
// then parent, then calibration. The low byte tells which is missing (06, 07, 24), while the byte
// above it changes with the PSL: a missing device is 0x80026506 here and 0x80026606 for the test
// module PSL.
TEST_F(PslFramework, DependenciesAreCheckedDeviceFirstUnderThePslsOwnCode) {
    auto p = New<IProfilePsl>(CLSID_TestInputPsl);
    ComPtr<IIntegerList> record;
    // No device, no parent: the device is named.
    EXPECT_EQ(Fails(p->SubmitData()), (Failure{0x80026506, kNoDevice}));
    EXPECT_EQ(Fails(p->AcquireData()), (Failure{0x80026506, kNoDevice}));
    EXPECT_EQ(Fails(p->get_RecordData(record.put())), (Failure{0x80026506, kNoDevice}));
    ASSERT_EQ(p->put_Device(device.get()), S_OK);
    EXPECT_EQ(Fails(p->SubmitData()), (Failure{0x80026507, kNoParent}));
    auto module = New<IBaseModule>(PROGID_FrontMicInputModule);
    ASSERT_EQ(p->put_Parent(module.get()), S_OK);
    device->calibration = nullptr;
    EXPECT_EQ(Fails(p->SubmitData()), (Failure{0x80026524, kNoCalibration}));
    // None of the refused calls may have reached the device, so the check has to come before the
    // successful submit below, which does send a transfer.
    EXPECT_TRUE(device->transfers.empty());

    // An empty parent on a PSL of the standard base is accepted and missed on the next call.
    device->calibration = New<ICalibration>(PROGID_Calibration);
    EXPECT_EQ(p->SubmitData(), S_OK);
    ASSERT_EQ(p->put_Parent(nullptr), S_OK);
    EXPECT_EQ(Fails(p->SubmitData()), (Failure{0x80026507, kNoParent}));
}

// The typed PSL checks for ITestModule before it passes the value to the base. A front microphone
// module and a null parent both fail that check, so the stored parent is not replaced and
// get_Parent still returns the original module.
TEST_F(PslFramework, ATypedPslRefusesAForeignParentAndKeepsItsOwn) {
    Pair pair = Make(CLSID_TestModulePsl);
    auto front = New<IBaseModule>(PROGID_FrontMicInputModule);
    const Failure refused{0x80026627, "Incompatible parent module."};
    EXPECT_EQ(Fails(pair.psl->put_Parent(front.get())), refused);
    EXPECT_EQ(Fails(pair.psl->put_Parent(nullptr)), refused);
    ComPtr<IBaseModule> parent;
    ASSERT_EQ(pair.psl->get_Parent(parent.put()), S_OK);
    EXPECT_EQ(parent.get(), pair.module.get());
}

TEST_F(PslFramework, PairedModulesSubmitAndAcquireThroughTheDevice) {
    // Every class of the category, paired as the device pairs them.
    std::vector<Pair> profileModules, deviceModules;
    for (const CLSID& clsid : PslCategoryClasses()) {
        Pair p = Make(clsid);
        (marlix::Supports<IProfileModule>(p.module.get()) ? profileModules : deviceModules)
            .push_back(p);
    }
    ASSERT_EQ(profileModules.size(), 2u);
    ASSERT_EQ(deviceModules.size(), 1u);
    auto beep = deviceModules[0].module.As<IBeepTestModule>();
    ASSERT_TRUE(beep);
    // The beep module submits through its PSL as part of this call: the transfer {3} is expected
    // below although the test never calls SubmitData on it.
    ASSERT_EQ(beep->GenerateProfileBeeps(3), S_OK) << com::TakeErrorDescription();

    Pair test = Make(CLSID_TestModulePsl);
    auto gain = test.module.As<ITestModule>();
    ASSERT_EQ(gain->put_Gain(-7), S_OK);
    ASSERT_EQ(test.module->SubmitData(), S_OK) << com::TakeErrorDescription();
    Pair input = Make(CLSID_TestInputPsl);
    ASSERT_EQ(input.module->SubmitData(), S_OK);
    // The order of the transfers is the order of the calls above. The beep count and the gain go
    // out as they are, and the input module's 1 is its untouched default flag, sent as a word. The
    // leading true marks a submit, false an acquire.
    EXPECT_EQ(device->transfers,
              (std::vector<Transfer>{
                  {true, kCmdBeep, {3}}, {true, kCmdGain, {-7}}, {true, kCmdInput, {1}}}));

    // Emptied so that the later comparison sees the two reads alone. The replies are chosen to
    // differ from the current state: the gain goes from -7 to 12 and the default flag from true to
    // false, so a reply that was ignored would show.
    device->transfers.clear();
    device->replies = {{kCmdReadGain, {12}}, {kCmdReadInput, {0}}};
    ASSERT_EQ(test.module->AcquireData(), S_OK);
    ASSERT_EQ(input.module->AcquireData(), S_OK);
    EXPECT_EQ(Read<LONG>([&](LONG* v) { return gain->get_Gain(v); }), 12);
    EXPECT_EQ(Read<VARIANT_BOOL>(
                  [&](VARIANT_BOOL* v) { return input.module.As<IInputModule>()->get_Default(v); }),
              VARIANT_FALSE);
    EXPECT_EQ(device->transfers,
              (std::vector<Transfer>{{false, kCmdReadGain, {}}, {false, kCmdReadInput, {}}}));

    // The device's failure reaches the module's caller unchanged.
    device->failWith = MakeHresult(0x80025721);
    EXPECT_EQ(Fails(test.module->SubmitData()), (Failure{0x80025721, "device refused"}));
}

TEST_F(PslFramework, ProfilePslsGiveTheirRecords) {
    Pair input = Make(CLSID_TestInputPsl);
    auto psl = input.psl.As<IProfilePsl>();
    EXPECT_EQ(Read<LONG>([&](LONG* v) { return psl->get_RecordID(v); }), kRecordInput);
    ComPtr<IIntegerList> record;
    ASSERT_EQ(psl->get_RecordData(record.put()), S_OK);
    // Nothing has been stored yet, so the PSL answers with its built-in pair; after the put below,
    // the stored list replaces it, even though its length differs.
    EXPECT_EQ(Values(record.get()), (std::vector<LONG>{0x1234, -2}));
    ASSERT_EQ(psl->put_RecordData(Ints({5, 6, 7}).get()), S_OK);
    ASSERT_EQ(psl->get_RecordData(record.put()), S_OK);
    EXPECT_EQ(Values(record.get()), (std::vector<LONG>{5, 6, 7}));

    // A PSL that stores nothing in the profile table hands out no list at all.
    Pair test = Make(CLSID_TestModulePsl);
    auto plain = test.psl.As<IProfilePsl>();
    EXPECT_EQ(Read<LONG>([&](LONG* v) { return plain->get_RecordID(v); }), kRecordTest);
    // Having no record is a success with a null list, so callers must test the pointer as well as
    // the HRESULT.
    ASSERT_EQ(plain->get_RecordData(record.put()), S_OK);
    EXPECT_FALSE(record);
    EXPECT_EQ(plain->put_RecordData(Ints({1}).get()), S_OK);
    // The beep-test PSL is no profile PSL.
    EXPECT_FALSE(New<IBasePSL>(CLSID_TestBeepPsl).As<IProfilePsl>());
}

TEST_F(PslFramework, LiveCommandsArePublishedFoundByNameAndRun) {
    Pair input = Make(CLSID_TestInputPsl);
    auto plain = input.psl.As<ILiveControl>();
    ComPtr<ILiveControlModule> none1, none2;
    ASSERT_EQ(plain->GetLiveControlCommands(none1.put()), S_OK);
    ASSERT_EQ(plain->GetLiveControlCommands(none2.put()), S_OK);
    ASSERT_TRUE(none1 && none2);
    // Each call has to build a new list. A derived PSL adds its own commands to the one it gets
    // from the base, so a shared list would grow by those commands on every call.
    EXPECT_NE(none1.get(), none2.get());
    EXPECT_EQ(Read<LONG>([&](LONG* v) { return none1->get_Count(v); }), 0);
    // A PSL without live commands refuses every item alike, an empty one included.
    const Failure abstract{static_cast<uint32_t>(E_UNEXPECTED), "Abstract Error"};
    ILiveControlItem* empty = nullptr;
    EXPECT_EQ(Fails(plain->ExecuteCommand(&empty)), abstract);
    auto stray = New<ILiveControlItem>(PROGID_LiveControlItem);
    ILiveControlItem* inout = stray.get();
    EXPECT_EQ(Fails(plain->ExecuteCommand(&inout)), abstract);

    // A PSL with commands checks its dependencies before the item.
    Pair test = Make(CLSID_TestModulePsl);
    auto commanded = test.psl.As<ILiveControl>();
    EXPECT_EQ(Fails(commanded->ExecuteCommand(&empty)),
              (Failure{0x80026603, "Parameter cannot be nil."}));
    // Now both the device and the item are missing, and the result shows which check comes first:
    // the code changes from 0x80026603 to 0x80026606.
    ASSERT_EQ(test.psl->put_Device(nullptr), S_OK);
    EXPECT_EQ(Fails(commanded->ExecuteCommand(&empty)), (Failure{0x80026606, kNoDevice}));
    ASSERT_EQ(test.psl->put_Device(device.get()), S_OK);

    // The commands of the modules listed in a profile, gathered and run by name.
    auto profile = modeltest::FakeProfile::Make();
    profile->modules = {input.module, test.module};
    auto live = New<ILiveControlModule>(PROGID_LiveControlModule);
    ASSERT_EQ(live->RegisterItems(profile.get()), S_OK) << com::TakeErrorDescription();
    // The input PSL publishes no commands and the test module PSL publishes two, so the gathered
    // list holds exactly two.
    EXPECT_EQ(Read<LONG>([&](LONG* v) { return live->get_Count(v); }), 2);

    // Lower case on purpose: the command was published as TEST_FREEZE, so the lookup by name must
    // ignore case.
    ASSERT_EQ(live->ExecuteCommand(com::Bstr("test_freeze").get()), S_OK);
    device->replies = {{kCmdReadBack, {4, 5, 6}}};
    ComPtr<ILiveControlItem> read;
    ASSERT_EQ(live->FindItem(com::Bstr("TEST_READ").get(), read.put()), S_OK);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->ExecuteCommand(), S_OK) << com::TakeErrorDescription();
    ComPtr<IIntegerList> data;
    // The PSL has the device write its reply into the list it gets from the item's get_Data.
    // Finding 4, 5, 6 here shows that this list is the item's own and not a copy.
    ASSERT_EQ(read.As<ILiveControlIntegersItem>()->get_Data(data.put()), S_OK);
    EXPECT_EQ(Values(data.get()), (std::vector<LONG>{4, 5, 6}));
    EXPECT_EQ(device->transfers,
              (std::vector<Transfer>{{true, kCmdFreeze, {}}, {false, kCmdReadBack, {}}}));

    // A command the PSL refuses reaches the item's caller with the PSL's own error.
    auto bad = New<ILiveControlItem>(PROGID_LiveControlItem);
    ASSERT_EQ(bad->put_CommandID(com::Bstr("TEST_BAD").get()), S_OK);
    // The PSL decides by index and not by name. It knows 0 and 1, so 5 runs into its refusal.
    ASSERT_EQ(bad->put_CommandIndex(5), S_OK);
    ASSERT_EQ(bad->put_Target(test.module.get()), S_OK);
    EXPECT_EQ(bad->ExecuteCommand(), MakeHresult(0x8002662F));
    auto error = com::TakeErrorInfo();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description, "Invalid CommandID.");
    // The source must still be the PSL's ProgID, although the call was made on the item and passed
    // through the target module on its way.
    EXPECT_EQ(error->source, PROGID_TestModulePsl);
    profile->modules.clear();
}

} // namespace
