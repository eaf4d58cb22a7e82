// VrlMicrocard end to end: created from the registry store through the core's catalog, over
// the MCARD32 stand-in with virtual chips on the card's sides, on the virtual clock. Cases
// that need a process of their own (the binding lives as long as the process) are tables of
// parameterised cases, which run one per process.
#include "fixture.h"

#include <gmock/gmock.h>

#include <array>
#include <memory>
#include <utility>

#include "com/types.h"
#include "programmer/errors.h"
#include "registry/registry.h"
#include "virtualcontrollers/identity_devices.h"
#include "virtualcontrollers/virtual_analog.h"
#include "virtualcontrollers/virtual_km7049.h"

namespace vrlmicrocard_test {
namespace {

using programmer_testing::RegistryText;
using simcontrollers::KM7049Config;
using simcontrollers::VirtualKM7049;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
namespace text = programmer::text;

// The eight cells LastCells must show once Timing has run. The length matches the 8 in the
// expected "microcardReadWriteRaw(8,0)", so a pattern of another length also changes the call
// lists below.
const std::vector<std::uint8_t> kTimingPattern{0, 0, 0, 0, 2, 2, 2, 2};

// The default clock gives a round timing: at 200000 Hz the card counts 1 / (200000 x 0.25 us) =
// 20, which Timing returns as 5.
KM7049Config Chip(std::uint32_t serial, double clock_hz = 200000) {
    KM7049Config c;
    c.identity.serial = serial;
    c.identity.hybrid = 5;
    c.clock_hz = clock_hz;
    return c;
}

// Both ends come from timing::now(), which the fixture's ScopedClock puts on the virtual clock.
// The tests can therefore compare pauses for equality instead of allowing a margin. The cast drops
// fractions of a millisecond.
std::int64_t ElapsedMs(timing::TimePoint since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(timing::now() - since).count();
}

class VrlMicrocardComponent : public Rig {
protected:
    // A component whose first Open has bound the stand-in, closed again.
    ComPtr<IVrlMicrocard> Bound() {
        // The first good Open of the process also asks for the library's version. Getting that
        // over with here lets later call lists start at "microcardInit()". EXPECT is used because
        // ASSERT cannot return from a function that yields a value.
        ComPtr<IVrlMicrocard> p = Create();
        EXPECT_EQ(Fails(p->Open(kWindow)), kOk);
        EXPECT_EQ(Fails(p->Close()), kOk);
        return p;
    }
    // An open component with a chip on the right ear.
    ComPtr<IVrlMicrocard> OpenWith(simpelagon::SdaDevice* right) {
        ComPtr<IVrlMicrocard> p = Create();
        EXPECT_EQ(Fails(p->Open(kWindow)), kOk);
        // Side 1 is the one fRight selects, as the expected "microcardSetSide(1,3)" shows. A null
        // pointer leaves the side empty. The chip belongs to the caller, so a test that attaches
        // chips of a shorter life detaches them first.
        sim::mcard32::Attach(1, right);
        // Taken after Open, so that CallsSince(seen_) leaves out the calls Open made and starts
        // with the operation under test.
        seen_ = sim::mcard32::Calls().size();
        return p;
    }
    std::size_t seen_ = 0;
};

TEST_F(VrlMicrocardComponent, NamesItselfAndKeepsItsLibraryChoice) {
    ComPtr<IVrlMicrocard> p = Create();
    ASSERT_TRUE(p);
    EXPECT_EQ(programmer_testing::Shown(p.get()),
              (std::vector<std::string>{"VrlMicrocard", "Standard Microcard Component",
                                        "3.0.6 [01/31/2006]"}));
    EXPECT_TRUE(p.As<IProgrammer2>());
    EXPECT_TRUE(p.As<IProgrammerOptions>());
    EXPECT_TRUE(p.As<IDispatch>());
    ComPtr<ISupportErrorInfo> errors = p.As<ISupportErrorInfo>();
    ASSERT_TRUE(errors);
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IVrlMicrocard::iid), S_OK);

    // What is put and what must be read back. VARIANT_TRUE is -1, and only that value is kept as
    // true: 1 and 2, which C++ would count as true, read back as VARIANT_FALSE.
    struct Put {
        VARIANT_BOOL value;
        VARIANT_BOOL stored;
    };
    VARIANT_BOOL use = VARIANT_FALSE;
    ASSERT_EQ(p->get_UseExistingMcard32(&use), S_OK);
    EXPECT_EQ(use, VARIANT_TRUE); // after the core connection
    // VARIANT_TRUE is put before each odd value, so the VARIANT_FALSE read after 1 or 2 comes from
    // that put and is not left over from an earlier row.
    for (const Put& put :
         {Put{VARIANT_FALSE, VARIANT_FALSE}, Put{VARIANT_TRUE, VARIANT_TRUE}, Put{1, VARIANT_FALSE},
          Put{VARIANT_TRUE, VARIANT_TRUE}, Put{2, VARIANT_FALSE}}) {
        ASSERT_EQ(p->put_UseExistingMcard32(put.value), S_OK);
        ASSERT_EQ(p->get_UseExistingMcard32(&use), S_OK);
        EXPECT_EQ(use, put.stored) << put.value;
    }
    EXPECT_EQ(p->get_UseExistingMcard32(nullptr), E_POINTER);

    // Failures carry the component's ProgID.
    SetPath("libsim_mcard32.so");
    // The loop's last put left the choice at VARIANT_FALSE. It has to be true again for the
    // relative path set above to be the one that is turned down.
    ASSERT_EQ(p->put_UseExistingMcard32(VARIANT_TRUE), S_OK);
    // The raw HRESULT is compared here and the error object is taken separately on the next line.
    // Another COM call in between could replace that object.
    EXPECT_EQ(static_cast<std::uint32_t>(p->Open(kWindow)), 0x800405EFu);
    const testsupport::ErrorObject e = testsupport::TakeError();
    ASSERT_TRUE(e.present);
    EXPECT_EQ(e.description, vrlmicrocard::MicrocardTextOf(vrlmicrocard::kTextNotFound));
    EXPECT_EQ(e.source, "VrlMicrocard.Programmer.1");
    // The call goes through IVrlMicrocard, but the error names IProgrammer, the interface the
    // failure is reported for.
    EXPECT_TRUE(e.iid == IProgrammer::iid);
}

TEST_F(VrlMicrocardComponent, IsRegisteredWithItsValues) {
    ASSERT_TRUE(Create());
    const std::string clsid = com::FormatGuid(vrlmicrocard::CLSID_Programmer);
    const std::string appid = com::FormatGuid(vrlmicrocard::APPID_VrlMicrocard);
    const auto hkcr = registry::Root::ClassesRoot;
    const std::string listed = "SOFTWARE\\Vantrel\\Brovik\\Programmers\\" + clsid;
    // One registry value: where it lies and the text it must hold. The paths are built from the
    // formatted GUIDs, so a changed CLSID or AppID moves the expectations with it.
    struct Row {
        registry::Root root;
        std::string path;
        const char* value;
        std::string expected;
    };
    // The rows follow the links an activation uses: ProgID to CLSID, the version-independent
    // ProgID to the current one, and the executable's name to the AppID. The last two are the
    // entries under the local machine's list of programmers.
    const std::vector<Row> rows{
        {hkcr, "VrlMicrocard.Programmer.1\\CLSID", "", clsid},
        {hkcr, "VrlMicrocard.Programmer\\CurVer", "", "VrlMicrocard.Programmer.1"},
        {hkcr, "CLSID\\" + clsid + "\\TypeLib", "",
         com::FormatGuid(vrlmicrocard::LIBID_VrlMicrocard)},
        {hkcr, "CLSID\\" + clsid + "\\InprocServer32", "ThreadingModel", "Both"},
        {hkcr, "CLSID\\" + clsid + "\\Brovik Catalog Info", "Name", "VrlMicrocard"},
        {hkcr, "CLSID\\" + clsid + "\\Brovik Catalog Info", "Title",
         "Standard Microcard Component"},
        {hkcr, "AppID\\" + appid, "", "VrlMicrocard"},
        {hkcr, "AppID\\VRLMICROCARD.DLL", "AppID", appid},
        {registry::Root::LocalMachine, listed, "", "VrlMicrocard"},
        {registry::Root::LocalMachine, listed, "Title", "Standard Microcard Component"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(RegistryText(r.root, r.path, r.value), r.expected) << r.path << " " << r.value;
    // Membership in the category is the existence of the key, so opening it for reading is the
    // whole check and no value is read.
    registry::Key category;
    EXPECT_EQ(registry::Key::Open(hkcr,
                                  "CLSID\\" + clsid + "\\Implemented Categories\\" +
                                      com::FormatGuid(brovik::CATID_BrovikProgrammers),
                                  category, registry::Access::Read),
              registry::ERROR_SUCCESS);
}

// ---------------------------------------------------------------- which library is bound

enum class Setting {
    LinkToStandIn, // a link outside the program folder to the stand-in
    StandInItself, // the stand-in in the program folder (the system folder)
    // Written with a "tests/.." detour. Its row expects a refusal, although the file named lies
    // beside the tests' own libraries.
    Relative,
    NoFile,
    NotALibrary,
    LacksEntryPoints, // a library without MCARD32's names
    Missing,          // no setting
};

// One way of filling the setting together with the object's choice, and the outcome both lead to.
// The name becomes the test's name, so it may hold only letters, digits and underscores.
struct LoadCase {
    const char* name;
    bool useExisting;
    Setting setting;
    // Otherwise the number CardText turns into the expected failure. The rows use 3 where no
    // library can be taken from the chosen place and 4 where one loads but lacks the names.
    int text; // 0: bound
};
// GoogleTest finds this overload by argument-dependent lookup and prints the name in its reports.
// Without it, the parameter would be shown as raw bytes.
void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.name;
}

class LoadingRules : public VrlMicrocardComponent,
                     public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadingRules, BindTheFileTheRulesChoose) {
    const LoadCase& c = GetParam();
    switch (c.setting) {
    case Setting::LinkToStandIn:
        // Nothing to do: CardStore::SetUp has already written the link's path into the setting.
        break;
    case Setting::StandInItself:
        SetPath(StandIn());
        break;
    case Setting::Relative:
        SetPath("tests/../libsim_mcard32.so");
        break;
    case Setting::NoFile:
        // The folder exists and only the file is absent, so the failure is about the file itself.
        SetPath((links_->Path() / "libnone.so").string());
        break;
    case Setting::NotALibrary:
        // Here the file exists, but the loader cannot take it. The outcome is the same as for an
        // absent file.
        SetPath(links_->Write("libtext.so", "not a library\n"));
        break;
    case Setting::LacksEntryPoints:
        // A real shared library, so loading succeeds and the failure comes from looking up the
        // functions. This is what separates text 4 from text 3.
        SetPath(Link("libother.so", testsupport::BinDir() + "/libplatform_timing.so"));
        break;
    case Setting::Missing: {
        registry::Key key;
        // SetUp always writes the value, so this case has to remove it again. Deleting needs write
        // access to the key.
        ASSERT_EQ(registry::Key::Open(registry::Root::LocalMachine, vrlmicrocard::kSettingsKey, key,
                                      registry::Access::ReadWrite),
                  registry::ERROR_SUCCESS);
        ASSERT_EQ(key.DeleteValue(vrlmicrocard::kMcard32PathValue), registry::ERROR_SUCCESS);
        break;
    }
    }
    ComPtr<IVrlMicrocard> p = Create();
    ASSERT_EQ(p->put_UseExistingMcard32(c.useExisting ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
    if (c.text == 0) {
        ASSERT_EQ(Fails(p->Open(kWindow)), kOk);
        EXPECT_THAT(sim::mcard32::Calls(), ElementsAre("microcardGetVersion(32)", "microcardInit()",
                                                       "microcardDSDSetID(47)"));
    } else {
        EXPECT_EQ(Fails(p->Open(kWindow)), CardText(c.text));
        // Not even "microcardGetVersion(32)" may appear. This matters for StandInItself, where the
        // path names a working library that must still be left alone.
        EXPECT_TRUE(sim::mcard32::Calls().empty());
        // A failed Open leaves the component closed, so the next operation is refused before it
        // reaches a card.
        EXPECT_EQ(WhichChip(p.get(), fLeft), "failed: " + std::string(text::kBoxNotOpen));
    }
}

// The program folder's copy of MCARD32 (libmcard32.so) is not installed in the build. (The
// system folder in other letter case is a row of FileByUseExistingAndSetting: here its path
// names no file, so loading it or the missing copy could not be told apart.)
INSTANTIATE_TEST_SUITE_P(
    VrlMicrocard, LoadingRules,
    ::testing::Values(LoadCase{"SettingOutsideTheSystemFolder", true, Setting::LinkToStandIn, 0},
                      LoadCase{"SettingInTheSystemFolder", true, Setting::StandInItself, 3},
                      LoadCase{"NotUsingTheSettingTakesTheCoreCopy", false, Setting::LinkToStandIn,
                               3},
                      LoadCase{"RelativeSetting", true, Setting::Relative, 3},
                      LoadCase{"NoFileThere", true, Setting::NoFile, 3},
                      LoadCase{"NotALibrary", true, Setting::NotALibrary, 3},
                      LoadCase{"LacksTheEntryPoints", true, Setting::LacksEntryPoints, 4},
                      LoadCase{"NoSettingTakesTheCoreCopy", true, Setting::Missing, 3}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

struct VersionCase {
    const char* name;
    const char* version;
    bool accepted;
};
void PrintTo(const VersionCase& c, std::ostream* os) {
    *os << c.version;
}

class VersionCheck : public VrlMicrocardComponent,
                     public ::testing::WithParamInterface<VersionCase> {
protected:
    void SetUp() override {
        card_.version = GetParam().version;
        VrlMicrocardComponent::SetUp();
    }
};

TEST_P(VersionCheck, AcceptsFrom3_0_11) {
    ComPtr<IVrlMicrocard> p = Create();
    if (GetParam().accepted) {
        EXPECT_EQ(Fails(p->Open(kWindow)), kOk);
    } else {
        EXPECT_EQ(Fails(p->Open(kWindow)), CardText(vrlmicrocard::kTextWrongVersion));
        // The version query is the only call: a refused library is not initialised.
        EXPECT_THAT(sim::mcard32::Calls(), ElementsAre("microcardGetVersion(32)"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    VrlMicrocard, VersionCheck,
    ::testing::Values(VersionCase{"V3_0_10", "3.0.10", false},
                      VersionCase{"V3_0_11", "3.0.11", true}, VersionCase{"V3_1_0", "3.1.0", true},
                      VersionCase{"V4_0_0", "4.0.0", true}, VersionCase{"V2_9_99", "2.9.99", false},
                      VersionCase{"TwoNumbers", "3.1", false}),
    [](const ::testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.name); });

// A failed binding leaves none behind; a made one serves every object of the process, and
// Close keeps it.
TEST_F(VrlMicrocardComponent, OneBindingPerProcessMadeByTheFirstGoodOpen) {
    ComPtr<IVrlMicrocard> first = Create();
    // The setting is changed after the object was created and still takes effect, because the path
    // is looked up when Open binds. The same object can therefore fail twice and then succeed.
    SetPath(StandIn());
    EXPECT_EQ(Fails(first->Open(kWindow)), CardText(vrlmicrocard::kTextNotFound));
    SetPath(StandInLink());
    // The library is now found but too old. The second failure shows that a library refused for
    // its version is not kept as the binding either.
    sim::mcard32::Reset({.version = "3.0.10"});
    EXPECT_EQ(Fails(first->Open(kWindow)), CardText(vrlmicrocard::kTextWrongVersion));
    // Restores an acceptable version and empties the call record, so the list below holds only the
    // calls of the successful Open.
    sim::mcard32::Reset();
    ASSERT_EQ(Fails(first->Open(kWindow)), kOk);
    EXPECT_THAT(sim::mcard32::Calls(),
                ElementsAre("microcardGetVersion(32)", "microcardInit()", "microcardDSDSetID(47)"));

    // This object would bind the core's copy, which is not there: it takes the binding made.
    ComPtr<IVrlMicrocard> second = Create();
    ASSERT_EQ(second->put_UseExistingMcard32(VARIANT_FALSE), S_OK);
    SetPath(StandIn());
    // Taken after the first object's Open, so the next list holds the second object's calls alone.
    // The absence of "microcardGetVersion(32)" from it shows that no new binding was made.
    std::size_t seen = sim::mcard32::Calls().size();
    ASSERT_EQ(Fails(second->Open(kWindow)), kOk);
    EXPECT_THAT(CallsSince(seen), ElementsAre("microcardInit()", "microcardDSDSetID(47)"));

    // The previous CallsSince moved `seen` to the end, so the list below starts with this Close.
    // The setting still names the file that was refused at the start, so reopening works only with
    // the binding that was kept.
    ASSERT_EQ(Fails(first->Close()), kOk);
    ASSERT_EQ(Fails(first->Open(kWindow)), kOk);
    EXPECT_THAT(CallsSince(seen),
                ElementsAre("microcardClose()", "microcardInit()", "microcardDSDSetID(47)"));
}

// ---------------------------------------------------------------- open

TEST_F(VrlMicrocardComponent, OpenInitialisesTheCardAndWaitsForIt) {
    // The binding belongs to the process and outlasts this object's Close, so the returned pointer
    // can be dropped. Without this call the first case would also show the version query.
    Bound();
    // One card and its faults, with the calls, result and pause Open must produce. The pause is in
    // virtual milliseconds and counts only on success.
    struct Case {
        const char* name;
        sim::mcard32::Config card;
        std::vector<std::pair<const char*, std::int32_t>> faults; // function, code
        std::vector<std::string> calls;
        Failure result;
        std::int64_t pauseMs;
    };
    // Traced for a card on port 3: the first init fails on the library's own port, the search
    // finds port 3, the port is set and init runs again. A failure at any of these steps ends Open
    // with that step's code and no pause. A refused device ID is different: Open still waits 1500
    // ms and succeeds.
    const std::vector<Case> cases = {
        {"card on the library's port",
         {},
         {},
         {"microcardInit()", "microcardDSDSetID(47)"},
         kOk,
         1500},
        {"card on another port",
         {.card_port = 3},
         {},
         {"microcardInit()", "microcardSearchComPort(255)", "microcardSetComPort(3,1)",
          "microcardInit()", "microcardDSDSetID(47)"},
         kOk,
         1500},
        {"no card",
         {.card_present = false},
         {},
         {"microcardInit()", "microcardSearchComPort(255)"},
         CardError(1015),
         0},
        {"port refused",
         {.card_port = 3},
         {{"microcardSetComPort", 1003}},
         {"microcardInit()", "microcardSearchComPort(255)", "microcardSetComPort(3,1)"},
         CardError(1003),
         0},
        {"second init fails",
         {.card_port = 3},
         {{"microcardInit", 1004}},
         {"microcardInit()", "microcardSearchComPort(255)", "microcardSetComPort(3,1)",
          "microcardInit()"},
         CardError(1004),
         0},
        {"device id refused",
         {},
         {{"microcardDSDSetID", 1008}},
         {"microcardInit()", "microcardDSDSetID(47)"},
         kOk,
         1500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the previous case's faults, call record and port, so the cases do not depend on
        // their order.
        sim::mcard32::Reset(c.card);
        // The last argument lets that many calls through before the fault strikes. For
        // microcardInit it is 1, because the first init already fails by itself on the wrong port
        // and the fault is meant for the second. The comparison goes through std::string since two
        // char pointers would compare addresses.
        for (const auto& [function, code] : c.faults)
            sim::mcard32::FailCalls(function, code,
                                    function == std::string("microcardInit") ? 1 : 0);
        ComPtr<IVrlMicrocard> p = Create();
        const timing::TimePoint start = timing::now();
        EXPECT_EQ(Fails(p->Open(kWindow)), c.result);
        EXPECT_EQ(ElapsedMs(start), c.pauseMs);
        EXPECT_THAT(sim::mcard32::Calls(), ElementsAreArray(c.calls));
        if (c.result == kOk) {
            // Open on the open card only sets the device ID again, at once.
            std::size_t seen = sim::mcard32::Calls().size();
            // A fresh start time, as the first Open has already advanced the virtual clock by 1500
            // ms.
            const timing::TimePoint again = timing::now();
            EXPECT_EQ(Fails(p->Open(kWindow)), kOk);
            EXPECT_EQ(ElapsedMs(again), 0);
            EXPECT_THAT(CallsSince(seen), ElementsAre("microcardDSDSetID(47)"));
            EXPECT_EQ(sim::mcard32::DsdId(), 47);
            // After a search this is the port that was found; without one it is the
            // configuration's default, so the same check serves both.
            EXPECT_EQ(sim::mcard32::Port(), c.card.card_port);
        } else {
            EXPECT_EQ(WhichChip(p.get(), fLeft), "failed: " + std::string(text::kBoxNotOpen));
        }
    }
}

// ---------------------------------------------------------------- identification and timing

TEST_F(VrlMicrocardComponent, IdentifiesTheChipOnTheSelectedSide) {
    VirtualKM7049 chip(Chip(4711));
    ComPtr<IVrlMicrocard> p = OpenWith(&chip);
    EXPECT_EQ(WhichChip(p.get(), fRight), "KM7049");
    std::vector<std::string> calls = CallsSince(seen_);
    // Guards the resize below, which would pad a shorter list with empty strings and make the
    // mismatch harder to read.
    ASSERT_GE(calls.size(), 11u);
    // Eleven calls are one for the side, two for the timing pattern and four for each of the two
    // reads. What identification does after them depends on the chip found and is not compared
    // here.
    calls.resize(11);
    // Side, timing pattern, then two reads (8 and 24 bits), each in the first read mode.
    EXPECT_THAT(calls, ElementsAre("microcardSetSide(1,3)", "microcardReadWriteRaw(8,0)",
                                   "microcardGetTiming()", "microcardGetParamsEx(2)",
                                   "microcardSetParamsEx(2)", "microcardReadWriteRaw(8,0)",
                                   "microcardGetTiming()", "microcardGetParamsEx(2)",
                                   "microcardSetParamsEx(2)", "microcardReadWriteRaw(24,0)",
                                   "microcardGetTiming()"));
    // Nothing on the left side.
    EXPECT_EQ(WhichChip(p.get(), fLeft), "failed: " + CardError(1009).text);
}

// Every family's identity through the card binds that family's controller.
TEST_F(VrlMicrocardComponent, TellsEveryFamilyApart) {
    ComPtr<IVrlMicrocard> p = OpenWith(nullptr);
    for (const char* family :
         {"KP2931", "KP2938", "KR6604", "KM7044", "KQ91", "KM7031", "KM7046"}) {
        SCOPED_TRACE(family);
        const auto device = simcontrollers::MakeIdentityDevice(family);
        // The device lives for one round of the loop, so it is detached at the end of the round
        // before it is destroyed.
        sim::mcard32::Attach(1, device.get());
        EXPECT_EQ(WhichChip(p.get(), fRight), family);
        sim::mcard32::Attach(1, nullptr);
    }
    // A chip that answers with an identity no family has. The result is the "no device" text,
    // whereas an empty side gives the card's own code 1009.
    simcontrollers::IdentityDevice stranger({0x00});
    sim::mcard32::Attach(1, &stranger);
    EXPECT_EQ(WhichChip(p.get(), fRight), "failed: " + std::string(text::kNoDevice));
    sim::mcard32::Attach(1, nullptr);
}

TEST_F(VrlMicrocardComponent, TimingIsTheCardCountInQuarters) {
    struct Case {
        double clock_hz;
        // The division drops the fraction. 200000 Hz gives 20 and then 5, 62500 Hz gives 64 and
        // then 16, and 16000 Hz gives 250 and then 62, not 62.5.
        LONG timing; // count = 1 / (f x 0.25 us), divided by 4
    };
    for (const Case& c : {Case{200000, 5}, Case{16000, 62}, Case{62500, 16}}) {
        SCOPED_TRACE(c.clock_hz);
        VirtualKM7049 chip(Chip(1, c.clock_hz));
        ComPtr<IVrlMicrocard> p = OpenWith(&chip);
        // Identification comes first because Timing sets up the chip type found on that side
        // before it measures. The call position is then taken after it, so that only Timing's own
        // calls are compared.
        ASSERT_EQ(WhichChip(p.get(), fRight), "KM7049");
        std::size_t seen = sim::mcard32::Calls().size();
        LONG timing = 0;
        ASSERT_EQ(Fails(p->Timing(fRight, &timing)), kOk);
        EXPECT_EQ(timing, c.timing);
        // The chip type first (the KM7049 only sets the first read mode), then side and timing.
        EXPECT_THAT(CallsSince(seen),
                    ElementsAre("microcardGetParamsEx(2)", "microcardSetParamsEx(2)",
                                "microcardSetSide(1,3)", "microcardReadWriteRaw(8,0)",
                                "microcardGetTiming()"));
        EXPECT_THAT(sim::mcard32::LastCells(), ElementsAreArray(kTimingPattern));
        // The next round creates another component on the same card, so this one gives the card up
        // first.
        EXPECT_EQ(Fails(p->Close()), kOk);
    }
}

TEST_F(VrlMicrocardComponent, InitialisesAndReadsTheKM7049) {
    VirtualKM7049 chip(Chip(20261226));
    ComPtr<IVrlMicrocard> p = OpenWith(&chip);
    ASSERT_EQ(WhichChip(p.get(), fRight), "KM7049");
    ComPtr<IMemory> control;
    LONG result = 0;
    // The memory object returned by Init carries the chip's identity as parameters. The steps
    // below fetch one by name and expect the serial number given to the virtual chip.
    ASSERT_EQ(Fails(p->Init(fRight, control.put(), &result)), kOk);
    ComPtr<IParameters> params;
    ASSERT_EQ(control->get_Parameters(params.put()), S_OK);
    com::Variant key("SerialID");
    ComPtr<IParameter> serial;
    ASSERT_EQ(params->get_Item(&key, serial.put()), S_OK);
    LONG value = 0;
    ASSERT_EQ(serial->get_Value(&value), S_OK);
    EXPECT_EQ(value, 20261226);
    ComPtr<IMemory> program;
    // Only the success of reading memory 0 is checked; its contents are left to other checks.
    EXPECT_EQ(Fails(p->Read(fRight, 0, program.put())), kOk);
}

// Each analog chip through the card: its type's parameter block before every operation, and
// a burn that carries the card's burn flag, which the chip keeps across a power cycle.
TEST_F(VrlMicrocardComponent, AnalogChipsGetTheirTimingAndBurnThroughTheCard) {
    using simcontrollers::AnalogChipKind;
    using Values = std::vector<std::pair<const char*, LONG>>;
    // A chip's starting contents, the parameter block expected for its type, and the changes to
    // burn. `burned` holds one word for each memory, and `memory` picks the one that is read,
    // changed and burned.
    struct Case {
        AnalogChipKind kind;
        const char* name;
        std::vector<std::uint64_t> burned;
        std::uint8_t mode;
        std::array<std::uint16_t, 4> values; // at 10, 18, 20, 22
        std::uint8_t at28;
        SHORT memory;
        Values changes;
    };
    // The block depends on the chip type and not only on the card: KP2931 expects other values
    // than KR6604 and KP2938, which share theirs. KP2938 burns memory 1, so the memory number is
    // also tested away from 0.
    const std::vector<Case> cases = {
        {AnalogChipKind::KR6604,
         "KR6604",
         {0x930A1A9, 0, 0, 0, 0x05A0001},
         0,
         {14029, 1000, 10000, 1000},
         2,
         0,
         {{"S1", 0}, {"S2", 1}}},
        {AnalogChipKind::KP2931,
         "KP2931",
         {0x1FF, 0},
         1,
         {16000, 1500, 5000, 1000},
         1,
         0,
         {{"ManID", 5}}},
        {AnalogChipKind::KP2938,
         "KP2938",
         {0, 0x800000000, 0, 0, 0x208000001, 0},
         0,
         {14029, 1000, 10000, 1000},
         2,
         1,
         {{"R2", 2}, {"S", 1}, {"Valid", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        simcontrollers::VirtualAnalogChip chip(c.kind, {200000, c.burned});
        ComPtr<IVrlMicrocard> p = OpenWith(&chip);
        ASSERT_EQ(WhichChip(p.get(), fRight), c.name);
        ComPtr<IMemory> control;
        LONG result = 0;
        ASSERT_EQ(Fails(p->Init(fRight, control.put(), &result)), kOk);
        ComPtr<IMemory> mem;
        ASSERT_EQ(Fails(p->Read(fRight, c.memory, mem.put())), kOk);
        ComPtr<IParameters> params;
        ASSERT_EQ(mem->get_Parameters(params.put()), S_OK);
        // The new values go into the memory object read above. They reach the chip only with Burn,
        // which receives the same object.
        for (const auto& [name, value] : c.changes) {
            com::Variant key(name);
            ComPtr<IParameter> param;
            ASSERT_EQ(params->get_Item(&key, param.put()), S_OK) << name;
            ASSERT_EQ(param->put_Value(value), S_OK);
        }
        // Taken after the parameters were changed and before Burn, so a difference later can only
        // come from the burn itself.
        const std::uint64_t before = chip.burned(c.memory);
        seen_ = sim::mcard32::Calls().size();
        ASSERT_EQ(Fails(p->Burn(fRight, c.memory, mem.get(), VARIANT_FALSE)), kOk);
        const std::vector<std::string> calls = CallsSince(seen_);
        // Needed before the iterator arithmetic below: begin() + 3 on a shorter list would be
        // undefined.
        ASSERT_GE(calls.size(), 3u);
        EXPECT_THAT(std::vector<std::string>(calls.begin(), calls.begin() + 3),
                    ElementsAre("microcardGetParamsEx(2)", "microcardSetParamsEx(2)",
                                "microcardSetSide(1,3)"));
        // The burning transfer is the command and the data together, in one piece. It must be the
        // last call, and its second argument is 1, where the reads in the other tests pass 0.
        const int bits = chip.command_bits() + chip.data_bits(c.memory);
        EXPECT_EQ(calls.back(), "microcardReadWriteRaw(" + std::to_string(bits) + ",1)");

        const std::vector<std::uint8_t> block = sim::mcard32::ParamSet(2);
        EXPECT_EQ(block[0], c.mode);
        EXPECT_EQ(At16(block, 10), c.values[0]);
        EXPECT_EQ(At16(block, 18), c.values[1]);
        EXPECT_EQ(At16(block, 20), c.values[2]);
        EXPECT_EQ(At16(block, 22), c.values[3]);
        EXPECT_EQ(block[28], c.at28);

        // First the stored word must have changed at all. Then the live word is compared across a
        // power cycle, which would expose a value that was only written to the chip's working
        // state.
        EXPECT_NE(chip.burned(c.memory), before);
        const std::uint64_t live = chip.live(c.memory);
        chip.PowerCycle();
        EXPECT_EQ(chip.live(c.memory), live);
        // The chip is a local of this round, so it leaves the card before it is destroyed.
        sim::mcard32::Attach(1, nullptr);
        EXPECT_EQ(Fails(p->Close()), kOk);
    }
}

// ---------------------------------------------------------------- failures

// A received cell that is neither 0 nor 1 fails the operation with text 1.
TEST_F(VrlMicrocardComponent, AnInvalidReceivedBitFailsTheIdentification) {
    VirtualKM7049 chip(Chip(1));
    ComPtr<IVrlMicrocard> p = OpenWith(&chip);
    // The timing transfer's cells are not read; the identity reads' are.
    sim::mcard32::GarbleResult(0, 3, 0);
    EXPECT_EQ(WhichChip(p.get(), fRight), "KM7049");
    // The last argument of GarbleResult counts the transfers to let pass. Transfer 0 is the timing
    // pattern, 1 the 8-bit read and 2 the 24-bit read, so the loop spoils each identity read in
    // turn. Cell 5 exists in both.
    for (int read = 1; read <= 2; ++read) {
        SCOPED_TRACE(read);
        sim::mcard32::GarbleResult(5, 2, read);
        EXPECT_EQ(WhichChip(p.get(), fRight),
                  "failed: " + CardText(vrlmicrocard::kTextBadBits).text);
    }
}

TEST_F(VrlMicrocardComponent, CardCodesAreReportedWithTheirTexts) {
    VirtualKM7049 chip(Chip(1));
    struct Case {
        // Each function named here is called during an identification, so WhichChip is enough to
        // trigger the fault. With skip 0 the very first call of it fails.
        const char* function;
        std::int32_t code;
        int skip;
    };
    // 4242 is a code without a text of its own. It must still be reported with its number, which
    // the check after the loop spells out.
    for (const Case& c :
         {Case{"microcardSetSide", 1014, 0}, Case{"microcardSetSide", 4242, 0},
          Case{"microcardGetTiming", 1007, 0}, Case{"microcardReadWriteRaw", 1012, 0},
          Case{"microcardGetParamsEx", 1006, 0}, Case{"microcardSetParamsEx", 1019, 0}}) {
        SCOPED_TRACE(std::string(c.function) + " " + std::to_string(c.code));
        // The component is opened before the fault is set, so Open succeeds and the failure falls
        // on the identification.
        ComPtr<IVrlMicrocard> p = OpenWith(&chip);
        sim::mcard32::FailCalls(c.function, c.code, c.skip);
        EXPECT_EQ(WhichChip(p.get(), fRight), "failed: " + CardError(c.code).text);
        EXPECT_EQ(Fails(p->Close()), kOk);
    }
    EXPECT_EQ(CardError(4242).text, "Microcard Error 4242:  Unknown error");

    // A failed close still closes.
    ComPtr<IVrlMicrocard> p = OpenWith(&chip);
    // The library's code is passed on to the caller, yet the component counts as closed
    // afterwards. The next operation therefore gets the "not open" text instead of reaching the
    // card.
    sim::mcard32::FailNext("microcardClose", 1011);
    EXPECT_EQ(Fails(p->Close()), CardError(1011));
    EXPECT_EQ(WhichChip(p.get(), fRight), "failed: " + std::string(text::kBoxNotOpen));
}

} // namespace
} // namespace vrlmicrocard_test
