// The programmer framework through a component built on it, registered as regsvr does and
// created from the core's programmer catalog as the fitting program does, over a scripted box
// on the virtual clock.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "../testing/component_rig.h"
#include "brovik/programmer.h"
#include "com/bstr.h"
#include "com/variant.h"
#include "fake_box.h"
#include "programmer/descriptors.h"
#include "programmer/errors.h"
#include "programmer/parameters.h"
#include "registry/registry.h"
#include "test_component.h"
#include "testing/errors.h"
#include "testing/registry_store.h"
#include "timing/clock.h"

using fakebox::Box;
using programmer_testing::RegistryText;
using testsupport::Fails;
using testsupport::Failure;

namespace {

constexpr uint32_t kGeneral = 0x800405EF;
// The code matters as much as the text: a memory number out of range gives kRange from GetEmpty
// and Read, but kGeneral with the same text from SwitchToMemory and Write.
constexpr uint32_t kRange = 0x800405F0;

std::string NameOf(IControllerInfo* info) {
    com::Bstr name;
    EXPECT_EQ(info->get_Name(name.put()), S_OK);
    return name.Utf8();
}

// Starts at -1, so that a call that leaves the count unset is not mistaken for an empty list.
LONG CountOf(IParameters* params) {
    LONG n = -1;
    EXPECT_EQ(params->get_Count(&n), S_OK);
    return n;
}

ComPtr<IParameters> ParamsOf(IMemory* memory) {
    ComPtr<IParameters> p;
    EXPECT_EQ(memory->get_Parameters(p.put()), S_OK);
    return p;
}

// The index may be a position or a name, as the VARIANT's type decides. A failed lookup records a
// test failure and still returns the pointer, so ValueOf and NamesOf test it before use.
ComPtr<IParameter> Param(IParameters* params, const VARIANT& index) {
    ComPtr<IParameter> p;
    com::Variant i{index};
    EXPECT_EQ(params->get_Item(&i, p.put()), S_OK);
    return p;
}
ComPtr<IParameter> Param(IParameters* params, const char* name) {
    return Param(params, com::Variant(name));
}

// Gives -1 when the parameter is missing. The values that the tests expect from it are all
// positive, so a failed lookup cannot pass for a right answer.
LONG ValueOf(IParameters* params, const char* name) {
    LONG v = -1;
    if (auto p = Param(params, name)) {
        EXPECT_EQ(p->get_Value(&v), S_OK);
    }
    return v;
}

std::vector<std::string> NamesOf(IParameters* params) {
    std::vector<std::string> out;
    for (LONG i = 0; i < CountOf(params); ++i) {
        com::Bstr name;
        // A parameter that cannot be fetched still adds an empty name, which keeps the later names
        // at their own positions in the comparison.
        if (auto p = Param(params, com::Variant(int32_t{i})))
            p->get_Name(name.put());
        out.push_back(name.Utf8());
    }
    return out;
}

MemoryConstants TypeOf(IMemory* memory) {
    // fScratch is the answer if get_Type writes nothing. No test expects that type from this
    // helper, so an unset result shows as a mismatch.
    MemoryConstants t = fScratch;
    EXPECT_EQ(memory->get_Type(&t), S_OK);
    return t;
}

} // namespace

// Gives each test its own registry store, a box with an empty script and a virtual clock, with the
// core and the test component registered in that store. The component itself is created on the
// first call of Programmer, so that a test can set the location rule or inspect the registry
// before any object exists.
class Framework : public testsupport::TempRegistry {
protected:
    void SetUp() override {
        TempRegistry::SetUp();
        // The box is a static shared by all tests of the process. Without this, the log, failOn or
        // burnsDrift of an earlier test would carry over into the next one.
        Box::Instance().Reset();
        const auto core = RegsvrInStore({testsupport::BinDir() + "/libBrovik.so"});
        ASSERT_EQ(core.exit, 0) << core.err;
        Register("programmer_framework_testcomponent");
    }
    void TearDown() override {
        // The component is connected to the core, so it is released first. Both must be gone
        // before the library is checked below, since a reference held here would look like a leak.
        programmer_.reset();
        core_.reset();
        // No object of the component is left behind (a reference leaked, a cycle).
        dynlib::Library component;
        if (component.Load(testsupport::TestLibrary("programmer_framework_testcomponent")) ==
            dynlib::Status::Ok)
            ExpectUnloadable(component, "the test component");
        // Releasing a component whose box is open logs a "Close", so the box is cleared after the
        // release and not before it.
        Box::Instance().Reset();
        TempRegistry::TearDown();
    }

    // An empty optional creates the key but does not delete an AnyLocation value written earlier,
    // so "no value" can be tested just while nothing has been stored. A failed ASSERT leaves this
    // helper, not the test that called it.
    static void SetAnyLocation(std::optional<uint32_t> value) {
        registry::Key key;
        ASSERT_EQ(
            registry::Key::Create(registry::Root::LocalMachine, "SOFTWARE\\Vantrel\\Brovik", key),
            registry::ERROR_SUCCESS);
        if (value) {
            ASSERT_EQ(key.SetDword("AnyLocation", *value), registry::ERROR_SUCCESS);
        }
    }

    // The catalog entry's CreateObject, as the fitting program asks for the component.
    HRESULT CreateFromCatalog(ComPtr<IDispatch>& object, const char* core = "Brovik.Core2") {
        // Each call replaces core_ with a new core, which stays alive in the fixture together with
        // the component. Tests also use it directly, for example for CreateMemory.
        core_ = New<ICore>(core);
        if (!core_)
            return E_FAIL;
        ComPtr<ICatalog> programmers;
        // EXPECT and not ASSERT from here on: ASSERT returns without a value, which a function
        // returning HRESULT cannot do. The missing entry is therefore handled by hand below.
        EXPECT_EQ(core_->get_Programmers(programmers.put()), S_OK);
        com::Variant name(kFakeName);
        ComPtr<ICatalogEntry> entry;
        EXPECT_EQ(programmers->get_Item(&name, entry.put()), S_OK);
        if (!entry)
            return E_FAIL;
        return entry->CreateObject(object.put());
    }

    // The component, connected to the core (any location allowed: it lies beside the tests).
    IFakeProgrammer* Programmer() {
        // Created once and then reused. The caller gets a plain pointer without a reference of its
        // own, valid until programmer_ is reset; it is null when the creation failed.
        if (!programmer_) {
            // Written before the creation, because the rule is applied when the catalog entry
            // creates the object.
            SetAnyLocation(1);
            ComPtr<IDispatch> object;
            EXPECT_EQ(CreateFromCatalog(object), S_OK) << com::TakeErrorDescription();
            programmer_ = object.As<IFakeProgrammer>();
            EXPECT_TRUE(programmer_);
        }
        return programmer_.get();
    }

    // Opens the box but identifies no ear, so operations such as Timing still fail until Identify
    // or WhichChip has bound a controller to their ear.
    IFakeProgrammer* Opened() {
        IFakeProgrammer* p = Programmer();
        EXPECT_EQ(p->Open(0x1234), S_OK);
        return p;
    }

    // WhichChip on the ear with the chip's first bytes; the name found or the failure.
    std::string Identify(EarConstants ear, uint8_t first, uint8_t second = 0, bool kq91 = false) {
        // Works on programmer_ directly, so Programmer or Opened must have run before it. The ear
        // is also the index into the box's two ears and is not checked here.
        Box::Instance().ears[ear].first = first;
        // The middle one of the three bytes is what the test cases vary; the outer two are the
        // same for each chip.
        Box::Instance().ears[ear].family = {0xD2, second, 0x0B};
        Box::Instance().ears[ear].kq91 = kq91;
        ComPtr<IControllerInfo> info;
        // A null name makes the framework ask the chip. With a name given, the bytes set above
        // would not be read at all.
        const HRESULT hr = programmer_->WhichChip(ear, nullptr, info.put());
        if (FAILED(hr))
            return "fails: " + com::TakeErrorDescription();
        return NameOf(info.get());
    }

    // Goes through Programmer and not Opened: building an empty memory needs neither an open box
    // nor an identified ear, as long as the controller is named.
    ComPtr<IMemory> Empty(EarConstants ear, SHORT memoryno, const char* controller) {
        ComPtr<IMemory> memory;
        com::Bstr name(controller);
        EXPECT_EQ(Programmer()->GetEmpty(ear, memoryno, name.get(), memory.put()), S_OK)
            << com::TakeErrorDescription();
        return memory;
    }

    // The clock is declared before the objects, so it is created first and destroyed last. Calls
    // logged while an object is being released then still take their ticks from virtual time.
    // Waits cost no real time, which lets the tests compare milliseconds exactly.
    timing::VirtualClock clock_;
    timing::ScopedClock scoped_{clock_};
    ComPtr<ICore> core_;
    ComPtr<IFakeProgrammer> programmer_;
};

TEST_F(Framework, RegistersItsClassCatalogEntryAndAppIdAndRemovesThem) {
    const std::string clsid = com::FormatGuid(CLSID_FakeProgrammer);
    const std::string appid = com::FormatGuid(APPID_FakeProgrammer);
    const auto hkcr = registry::Root::ClassesRoot;
    const auto hklm = registry::Root::LocalMachine;
    const std::string cls = "CLSID\\" + clsid;
    const std::string listed = "SOFTWARE\\Vantrel\\Brovik\\Programmers\\" + clsid;
    // Root, path, value name and the text expected while registered; an empty value name is the
    // key's default value. The "(missing)" row states that the class key carries no AppID value,
    // although the AppID keys themselves exist.
    const std::vector<std::tuple<registry::Root, std::string, const char*, std::string>> keys{
        {hkcr, cls + "\\InprocServer32", "ThreadingModel", "Both"},
        {hkcr, cls + "\\Brovik Catalog Info", "Name", kFakeName},
        {hkcr, cls + "\\Brovik Catalog Info", "Title", kFakeTitle},
        {hkcr, cls, "AppID", "(missing)"},
        {hkcr, "AppID\\" + appid, "", kFakeName},
        {hkcr, std::string("AppID\\") + kFakeModule, "AppID", appid},
        {hkcr, "FakeBox.Programmer\\CurVer", "", kFakeProgId},
        {hklm, listed, "", kFakeName},
        {hklm, listed, "Title", kFakeTitle},
    };
    for (const auto& [root, path, value, expected] : keys)
        EXPECT_EQ(RegistryText(root, path, value), expected) << path << " " << value;
    registry::Key category;
    // The category is a bare key with no value to compare, so it is enough that it opens.
    EXPECT_EQ(registry::Key::Open(hkcr,
                                  cls + "\\Implemented Categories\\" +
                                      com::FormatGuid(brovik::CATID_BrovikProgrammers),
                                  category, registry::Access::Read),
              registry::ERROR_SUCCESS);

    // /u runs the library's unregistration in the same store, on the keys that SetUp's
    // registration wrote.
    ASSERT_EQ(
        RegsvrInStore({"/u", testsupport::TestLibrary("programmer_framework_testcomponent")}).exit,
        0);
    // RegistryText gives "(missing)" for an absent key and for an absent value alike. This loop
    // therefore shows that the values are gone, not that each key was deleted.
    for (const auto& [root, path, value, expected] : keys)
        EXPECT_EQ(RegistryText(root, path, value), "(missing)") << path << " " << value;
}

TEST_F(Framework, LocationRuleRefusesAComponentOutsideTheProgramFolder) {
    // The test component lies beside the tests, not in the program folder.
    for (const std::optional<uint32_t> any :
         {std::optional<uint32_t>{}, std::optional<uint32_t>{0}, std::optional<uint32_t>{2}}) {
        // The case without a value comes first in the list, because SetAnyLocation cannot take a
        // stored value away again. The values 0 and 2 then show that a number other than 1 does
        // not lift the rule, even when it is not zero.
        SCOPED_TRACE(any ? std::to_string(*any) : "no value");
        SetAnyLocation(any);
        ComPtr<IDispatch> object;
        EXPECT_EQ(Fails(CreateFromCatalog(object)),
                  (Failure{kRange, "The controller component DLL must be installed in the "
                                   "Windows\\BROVIK directory to function properly."}));
        // A refused creation must hand out no object, and the missing "Initialize" below shows
        // that the refusal comes before the box is touched.
        EXPECT_FALSE(object);
        EXPECT_TRUE(Box::Instance().CallsOf("Initialize").empty());
    }
    // Listed both by its category and in the core's list.
    SetAnyLocation(1);
    // The component must be found from either core class, whichever of the two listings that core
    // reads.
    for (const char* core : {"Brovik.Core2", "Brovik.Core"}) {
        ComPtr<IDispatch> object;
        EXPECT_EQ(CreateFromCatalog(object, core), S_OK) << core << com::TakeErrorDescription();
        EXPECT_TRUE(object.As<IProgrammer2>()) << core;
    }
    // One "Initialize" for each of the two creations that succeeded. The three refused attempts
    // add none, since the log has not been cleared in between.
    EXPECT_EQ(Box::Instance().CallsOf("Initialize").size(), 2u);
}

TEST_F(Framework, IdentityInterfacesAndControllerCollection) {
    IFakeProgrammer* p = Programmer();
    EXPECT_EQ(programmer_testing::Shown(p),
              (std::vector<std::string>{kFakeName, kFakeTitle, kFakeVersion}));
    EXPECT_EQ(p->get_Name(nullptr), E_POINTER);

    ComPtr<IDispatch> dispatch;
    ASSERT_EQ(p->QueryInterface(IDispatch::iid, dispatch.put_void()), S_OK);
    // The component answers for several interfaces, so the pointers are compared to see which one
    // stands behind IDispatch. A late-bound caller sees the members of that interface alone.
    EXPECT_EQ(static_cast<void*>(dispatch.get()), static_cast<void*>(p)); // the own interface
    auto errors = ComPtr<IFakeProgrammer>(p).As<ISupportErrorInfo>();
    ASSERT_TRUE(errors);
    // Both answers are needed for each interface: a client that follows the COM rules reads the
    // error text just when InterfaceSupportsErrorInfo returns S_OK for the interface it called.
    for (const IID& iid : {IFakeProgrammer::iid, ISupportsCatalog::iid, IProgrammer::iid,
                           IProgrammer2::iid, IProgrammerOptions::iid}) {
        ComPtr<IUnknown> u;
        EXPECT_EQ(p->QueryInterface(iid, u.put_void()), S_OK) << com::FormatGuid(iid);
        EXPECT_EQ(errors->InterfaceSupportsErrorInfo(iid), S_OK) << com::FormatGuid(iid);
    }

    // Registered with the core in this order, which is also the order of GetEmpty's names.
    ComPtr<IControllers> controllers;
    ASSERT_EQ(p->get_Controllers(controllers.put()), S_OK);
    LONG count = 0;
    ASSERT_EQ(controllers->get_Count(&count), S_OK);
    // The name and the memory count of each controller. The order is part of the contract, since
    // callers may address a controller by its position.
    const std::vector<std::pair<std::string, SHORT>> expected{
        {"KR6604", 5}, {"KP2931", 2},   {"KP2938", 6}, {"KM7044", 5}, {"KQ91", 5},
        {"KM7031", 5}, {"KQ91FPGA", 5}, {"KM7046", 5}, {"KM7049", 5}};
    ASSERT_EQ(count, static_cast<LONG>(expected.size()));
    for (LONG i = 0; i < count; ++i) {
        // The last index is 8.7. Truncated it is 8, the ninth controller; rounded it would be 9
        // and out of bounds, so the loop would fail if the index were rounded.
        com::Variant index{static_cast<double>(i) + 0.7}; // truncated toward zero
        ComPtr<IControllerInfo> info;
        ASSERT_EQ(controllers->get_Item(&index, info.put()), S_OK);
        SHORT memories = 0;
        ASSERT_EQ(info->get_MemoryCount(&memories), S_OK);
        EXPECT_EQ(std::make_pair(NameOf(info.get()), memories), expected[i]);
    }
    ComPtr<IControllerInfo> info;
    // Four kinds of index: an exact name, the same name in lower case, the first position after
    // the nine controllers, and a boolean, which is neither a position nor a name.
    com::Variant byName("KQ91FPGA"), wrongCase("kq91fpga"), past(int32_t{9}), bad(true);
    EXPECT_EQ(controllers->get_Item(&byName, info.put()), S_OK);
    EXPECT_EQ(Fails(controllers->get_Item(&wrongCase, info.put())),
              (Failure{E_FAIL, "Element not found."}));
    EXPECT_EQ(Fails(controllers->get_Item(&past, info.put())),
              (Failure{E_FAIL, "Index out of bounds."}));
    // An index of the wrong type is told apart from one that finds nothing by its code, so the
    // code alone is compared.
    EXPECT_EQ(static_cast<uint32_t>(controllers->get_Item(&bad, info.put())), 0x800A0005u);
    EXPECT_EQ(controllers.As<ISupportErrorInfo>()->InterfaceSupportsErrorInfo(IControllers::iid),
              S_OK);
}

TEST_F(Framework, OptionsStoreTrueOnlyForVariantTrue) {
    auto options = ComPtr<IFakeProgrammer>(Programmer()).As<IProgrammerOptions>();
    ASSERT_TRUE(options);
    // Each variable starts at the opposite of its expected default, so a getter that writes
    // nothing is noticed.
    VARIANT_BOOL serial = 0, quiet = 0, bypass = -1;
    ASSERT_EQ(options->get_CheckSerialID(&serial), S_OK);
    ASSERT_EQ(options->get_EnableQuietMode(&quiet), S_OK);
    ASSERT_EQ(options->get_EnableBypassDuringRead(&bypass), S_OK);
    EXPECT_EQ(std::vector<VARIANT_BOOL>({serial, quiet, bypass}),
              (std::vector<VARIANT_BOOL>{VARIANT_TRUE, VARIANT_TRUE, VARIANT_FALSE}));
    // The value put and the value then stored. VARIANT_TRUE is -1, so 1 and 2 are stored as false
    // although C++ takes them for true. The 2 follows a stored true, which shows that it clears
    // the option and is not just ignored.
    for (const auto& [put, stored] :
         std::vector<std::pair<VARIANT_BOOL, VARIANT_BOOL>>{{1, VARIANT_FALSE},
                                                            {VARIANT_TRUE, VARIANT_TRUE},
                                                            {2, VARIANT_FALSE},
                                                            {VARIANT_FALSE, VARIANT_FALSE}}) {
        ASSERT_EQ(options->put_EnableBypassDuringRead(put), S_OK);
        ASSERT_EQ(options->get_EnableBypassDuringRead(&bypass), S_OK);
        EXPECT_EQ(bypass, stored) << put;
    }
    EXPECT_EQ(options->get_CheckSerialID(nullptr), E_POINTER);

    // The controllers see the options as they are at each write.
    IFakeProgrammer* p = Opened();
    ASSERT_EQ(Identify(fLeft, 0xD2, 0x42), "KM7049");
    // Stores false, since 1 is not VARIANT_TRUE. That is why the word "serial" is absent from the
    // expected write at the end of this test.
    ASSERT_EQ(options->put_CheckSerialID(1), S_OK);
    ASSERT_EQ(options->put_EnableBypassDuringRead(VARIANT_TRUE), S_OK);
    const auto memory = Empty(fLeft, 0, "KM7049");
    ASSERT_EQ(p->Write(fLeft, 0, memory.get()), S_OK) << com::TakeErrorDescription();
    // Memory 0, a plain write, no requests, then the options in force. "quiet" is there by default
    // and "bypass" because it was switched on after the ear had been identified, so the controller
    // does not work with options copied at that time.
    EXPECT_EQ(Box::Instance().CallsOf("WriteBurn").back().what, "WriteBurn 0 write 0 quiet bypass");
}

TEST_F(Framework, ClassifiesTheChipFromItsIdentityBytes) {
    const std::string noDevice = "fails: Either no device or an unrecognized device is connected.";
    // secondRead tells whether the first byte leads to the 24-bit read. The expected log is built
    // from it, so it must agree with the first byte of the case.
    struct Case {
        uint8_t first;
        uint8_t second;
        bool kq91;
        std::string expected;
        bool secondRead;
    };
    // The first byte alone settles 0x09, 0x35 and 0x70 to 0x7F, with 0x60 and 0x80 just outside as
    // counterexamples. 0xD2 and 0xFA lead to the second read, 0xD3 and 0xC0 do not. In the second
    // byte the low digit counts too: 0x42 is a KM7049, 0x43 is no known device.
    const std::vector<Case> cases{
        {0x09, 0, false, "KP2931", false},
        {0x35, 0, false, "KP2938", false},
        {0x00, 0, false, noDevice, false},
        {0x0A, 0, false, noDevice, false},
        {0x70, 0, false, "fails: The KR6604 controller is not available in this component.", false},
        {0x7F, 0, false, "fails: The KR6604 controller is not available in this component.", false},
        {0x50, 0, false, noDevice, false},
        {0x60, 0, false, noDevice, false},
        {0x80, 0, false, noDevice, false},
        {0xB5, 0, false, noDevice, false},
        {0xD2, 0x42, false, "KM7049", true},
        {0xFA, 0x42, false, "KM7049", true},
        {0xD2, 0x82, false, "KM7031", true},
        {0xD2, 0x22, false, "KM7044", true},
        {0xD2, 0x22, true, "KQ91", true},
        {0xD2, 0x02, false, "fails: The KM7046 controller is not available in this component.",
         true},
        {0xD2, 0x12, false, noDevice, true},
        {0xD2, 0x43, false, noDevice, true},
        {0xD3, 0x42, false, noDevice, false},
        {0xC0, 0x42, false, noDevice, false},
    };
    IFakeProgrammer* p = Opened();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << "0x" << int(c.first) << " 0x" << int(c.second));
        // The whole log is compared for each case, so the calls of the case before must be gone.
        Box::Instance().calls.clear();
        EXPECT_EQ(Identify(fRight, c.first, c.second, c.kq91), c.expected);
        // These three calls open each identification, whatever the chip. No "SetChipType" comes
        // first, because the type is not known yet.
        std::vector<std::string> expected{"SelectEar", "MeasureTiming", "ReadBits 8"};
        if (c.secondRead)
            expected.push_back("ReadBits 24");
        if (c.second == 0x22)
            expected.push_back("ProbeKQ91");
        // Expected for the failing cases as well: once the box is open and no name is forced, the
        // operation is ended whatever the bytes say.
        expected.push_back("EndOperation");
        EXPECT_EQ(Box::Instance().Texts(), expected);
        // 50 ms after the timing measurement, 50 ms after the first byte.
        const auto& calls = Box::Instance().calls;
        // calls[1] is the timing measurement and calls[2] the 8-bit read. The difference can be
        // compared exactly, since virtual time moves by the waits and not by the machine's speed.
        EXPECT_EQ(calls[2].tick - calls[1].tick, 50u);
        if (calls.size() > 3) {
            // calls[3] is the 24-bit read or, where there is none, "EndOperation". The wait after
            // the first byte is found before either.
            EXPECT_GE(calls[3].tick - calls[2].tick, 50u);
        }
        // A failed identification leaves the ear without a controller.
        ComPtr<IMemory> memory;
        // A null name asks for the controller bound to the ear, which makes GetEmpty a way to see
        // the binding without touching the device. KR6604 and KM7046 count as failures here: the
        // chip is recognized, but no controller gets bound.
        const HRESULT hr = p->GetEmpty(fRight, 0, nullptr, memory.put());
        if (c.expected.starts_with("fails"))
            EXPECT_EQ(Fails(hr), (Failure{kGeneral, "A controller must be specified."}));
        else
            EXPECT_EQ(hr, S_OK);
    }
}

TEST_F(Framework, WhichChipFailuresAndForcedNames) {
    IFakeProgrammer* p = Programmer();
    // Creating the component has already logged calls, so the log is emptied before the check that
    // a refused WhichChip adds none.
    Box::Instance().calls.clear();
    ComPtr<IControllerInfo> info;
    EXPECT_EQ(Fails(p->WhichChip(fLeft, nullptr, info.put())),
              (Failure{kGeneral, "The programming box has not been opened (using Open)."}));
    EXPECT_TRUE(Box::Instance().calls.empty()); // not even EndOperation

    ASSERT_EQ(p->Open(7), S_OK);
    // Both ears get a controller first, so that the steps below can show which ear loses its own
    // and which keeps it.
    ASSERT_EQ(Identify(fLeft, 0xD2, 0x82), "KM7031");
    ASSERT_EQ(Identify(fRight, 0xD2, 0x42), "KM7049");

    // A forced name binds its controller with no device traffic but the closing EndOperation.
    Box::Instance().calls.clear();
    com::Bstr fpga("KQ91FPGA");
    ASSERT_EQ(p->WhichChip(fLeft, fpga.get(), info.put()), S_OK);
    EXPECT_EQ(NameOf(info.get()), "KQ91FPGA");
    EXPECT_EQ(Box::Instance().Texts(), std::vector<std::string>{"EndOperation"});

    // A wrong name: no EndOperation, and the ear loses its controller; the other ear keeps its.
    Box::Instance().calls.clear();
    // Controller names are compared with case, so this one is unknown although its chip sits on
    // the other ear.
    com::Bstr lower("km7049");
    EXPECT_EQ(Fails(p->WhichChip(fLeft, lower.get(), info.put())),
              (Failure{kGeneral, "An unrecognized controller name was specified."}));
    EXPECT_TRUE(Box::Instance().calls.empty());
    ComPtr<IMemory> memory;
    EXPECT_EQ(Fails(p->GetEmpty(fLeft, 0, nullptr, memory.put())),
              (Failure{kGeneral, "A controller must be specified."}));
    // The right ear still has its KM7049, whose last memory is number 4.
    EXPECT_EQ(p->GetEmpty(fRight, 4, nullptr, memory.put()), S_OK);

    // A box failure during the probe reads is returned as it is, and the operation still ends.
    Box::Instance().calls.clear();
    Box::Instance().failOn = "ReadBits";
    // A code other than kGeneral and kRange, so that a framework that put its own error in place
    // of the box's would be noticed.
    Box::Instance().failure = static_cast<HRESULT>(0x800405ED);
    EXPECT_EQ(Fails(p->WhichChip(fRight, nullptr, info.put())),
              (Failure{0x800405EDu, "The fake box failed in ReadBits."}));
    // Unlike the wrong name above, this failure comes after the operation has begun, so it has to
    // be ended.
    EXPECT_EQ(Box::Instance().Texts().back(), "EndOperation");
    // The right ear had a KM7049 until now. A failed identification drops the earlier controller
    // and does not fall back to it.
    EXPECT_EQ(Fails(p->GetEmpty(fRight, 4, nullptr, memory.put())),
              (Failure{kGeneral, "A controller must be specified."}));

    // Failures name the component's versioned ProgID and IProgrammer.
    EXPECT_EQ(p->WhichChip(fLeft, lower.get(), info.put()), static_cast<HRESULT>(kGeneral));
    const auto error = testsupport::TakeError();
    EXPECT_EQ(error.source, kFakeProgId);
    EXPECT_EQ(error.iid, IProgrammer::iid);
}

TEST_F(Framework, GetEmptyBuildsMemoriesFromTheDescriptorTables) {
    // Each GetEmpty below names its controller and so works without a device. The null name near
    // the end fails for want of an identified ear.
    IFakeProgrammer* p = Programmer(); // neither open nor identified

    // KM7044's control memory in its own layout (variant 2) has all 20 rows.
    auto km7044 = Empty(fLeft, 4, "KM7044");
    ASSERT_TRUE(km7044);
    EXPECT_EQ(TypeOf(km7044.get()), fControl);
    // The 12 rows of layout 0, 7 more from layout 1 and the single row of layout 2 make 20. A
    // count of 12 or 19 would mean that another layout was taken.
    EXPECT_EQ(CountOf(ParamsOf(km7044.get()).get()), 20);
    EXPECT_EQ(NamesOf(ParamsOf(km7044.get()).get()).back(), "IsKM7053");
    // A new memory starts with the initial values of the descriptor table, not with zeros.
    EXPECT_EQ(ValueOf(ParamsOf(km7044.get()).get(), "CurrentTrim"), 5);
    EXPECT_EQ(ValueOf(ParamsOf(km7044.get()).get(), "BatteryTrim"), 2);

    // KM7049: the four programs with Valid (initially 1), the control memory with the identity.
    auto km7049 = Empty(fRight, 2, "KM7049");
    EXPECT_EQ(TypeOf(km7049.get()), fResistor);
    EXPECT_EQ(NamesOf(ParamsOf(km7049.get()).get()), std::vector<std::string>{"Valid"});
    // Valid starts at 1, so an untouched program memory already counts as set.
    EXPECT_EQ(ValueOf(ParamsOf(km7049.get()).get(), "Valid"), 1);
    auto control = Empty(fRight, 4, "KM7049");
    EXPECT_EQ(NamesOf(ParamsOf(control.get()).get()),
              (std::vector<std::string>{"SerialID", "HybridID", "ManID", "LibraryID", "ProductID",
                                        "ControllerVersion"}));
    LONG max = 0;
    Param(ParamsOf(control.get()).get(), "SerialID")->get_Max(&max);
    // The largest value a LONG can hold. A wider range in the table could not be passed through
    // this interface.
    EXPECT_EQ(max, 2147483647);
    ComPtr<IControllerInfo> owner;
    // The memory belongs to the controller that was named, although no chip has been identified on
    // the ear.
    ASSERT_EQ(control->get_ControllerInfo(owner.put()), S_OK);
    EXPECT_EQ(NameOf(owner.get()), "KM7049");

    // KP2938 has a sixth memory, the storage; its resistor lists carry kOhm values.
    auto storage = Empty(fLeft, 5, "KP2938");
    EXPECT_EQ(TypeOf(storage.get()), fStorage);
    EXPECT_EQ(NamesOf(ParamsOf(storage.get()).get()), (std::vector<std::string>{"XB", "SerialID"}));
    auto resistor = Empty(fLeft, 0, "KP2938");
    auto r7 = Param(ParamsOf(resistor.get()).get(), "R7");
    ComPtr<IValueList> list;
    // The value of a list parameter is a position in this list. R7 runs from 0 to 31, so the list
    // has 32 entries, and its ends are read at positions 0 and 31.
    ASSERT_EQ(r7->get_List(list.put()), S_OK);
    LONG n = 0;
    double first = 0, last = 0;
    list->get_Count(&n);
    list->get_Item(0, &first);
    list->get_Item(n - 1, &last);
    EXPECT_EQ(n, 32);
    EXPECT_DOUBLE_EQ(first, 0.15);
    EXPECT_DOUBLE_EQ(last, 1000000);
    com::Bstr units;
    r7->get_Units(units.put());
    EXPECT_EQ(units.Utf8(), "kOhms");
    ParameterConstants type = fData;
    r7->get_Type(&type);
    EXPECT_EQ(type, fList);

    // A controller this component has no controller for still gives its memories.
    EXPECT_EQ(NamesOf(ParamsOf(Empty(fLeft, 4, "KR6604").get()).get()),
              (std::vector<std::string>{"Baud", "MSS", "ManID", "DeviceID"}));
    // KM7031's own layout is variant 1 (R1 to R8); KP2931's control memory is memory 0.
    EXPECT_EQ(CountOf(ParamsOf(Empty(fLeft, 1, "KM7031").get()).get()), 8);
    // The memory number does not tell the kind: number 0 is a control memory here and a resistor
    // memory for the other controllers. The kind has to come from the descriptor.
    EXPECT_EQ(TypeOf(Empty(fLeft, 0, "KP2931").get()), fControl);

    ComPtr<IMemory> memory;
    // The second name has a trailing space. It must fail, since names are matched in full without
    // trimming.
    com::Bstr km("KM7049"), wrong("KM7049 ");
    // KM7049 has memories 0 to 4, so 5 is the first number past the end, and -1 checks the lower
    // end.
    EXPECT_EQ(Fails(p->GetEmpty(fLeft, 5, km.get(), memory.put())),
              (Failure{kRange, "The memory that you chose is out of range."}));
    EXPECT_EQ(Fails(p->GetEmpty(fLeft, -1, km.get(), memory.put())),
              (Failure{kRange, "The memory that you chose is out of range."}));
    EXPECT_EQ(Fails(p->GetEmpty(fLeft, 0, wrong.get(), memory.put())),
              (Failure{kGeneral, "An unrecognized controller name was specified."}));
    EXPECT_EQ(Fails(p->GetEmpty(fLeft, 0, nullptr, memory.put())),
              (Failure{kGeneral, "A controller must be specified."}));
    EXPECT_TRUE(Box::Instance().CallsOf("SelectEar").empty()); // never talks to the device
}

// A product's memory of a kind takes the rows the chip's programmer checks it against.
TEST_F(Framework, ParametersOfAKindAreThoseOfTheChipsDefaultLayout) {
    // The parameter lists are built from a core and the descriptor tables alone. No component is
    // created, so the location rule plays no part in this test.
    core_ = New<ICore>("Brovik.Core2");
    ASSERT_TRUE(core_);
    const auto names = [&](programmer::Chip chip, MemoryConstants kind) {
        ComPtr<IParameters> params;
        EXPECT_EQ(programmer::BuildMemoryParametersOfKind(core_.get(), chip, kind, params.put()),
                  S_OK);
        // "(none)" keeps a missing list apart from an empty one, which the last two checks expect
        // for a kind the chip does not have.
        return params ? NamesOf(params.get()) : std::vector<std::string>{"(none)"};
    };
    const std::vector<std::string> identity{"SerialID",  "HybridID",  "ManID",
                                            "LibraryID", "ProductID", "ControllerVersion"};
    // KM7031 has two layouts, and its resistor memories have no rows in layout 0. R1 to R8
    // therefore show that the default layout 1 was used.
    EXPECT_EQ(names(programmer::Chip::KM7031, fResistor),
              (std::vector<std::string>{"R1", "R2", "R3", "R4", "R5", "R6", "R7", "R8"}));
    EXPECT_EQ(names(programmer::Chip::KM7031, fControl), identity);
    EXPECT_EQ(names(programmer::Chip::KM7049, fResistor), std::vector<std::string>{"Valid"});
    EXPECT_EQ(names(programmer::Chip::KM7049, fControl), identity);
    // no memory of the chip is of these kinds: an empty list
    EXPECT_EQ(names(programmer::Chip::KM7031, fStorage), std::vector<std::string>{});
    EXPECT_EQ(names(programmer::Chip::KM7049, fScratch), std::vector<std::string>{});
}

TEST_F(Framework, DescriptorTableHoldsWhatCallersRelyOn) {
    using programmer::ControllerDescriptors;
    using Row = std::tuple<std::u16string, int, int, int, int, int, int>;
    std::vector<Row> rows;
    // Both layout columns are needed to read a row: layoutVariant is the index of the default
    // layout and layoutVariants their number, so the first must stay below the second. KM7044 uses
    // layout 2 of 3, the last one.
    for (const auto& d : ControllerDescriptors())
        rows.emplace_back(d.name, d.id, d.memoryCount, d.layoutVariant, d.layoutVariants,
                          d.sameEarGapMs, d.earChangeDelayMs);
    // The id is not unique: KM7044 shares 4 with KQ91, and KM7031 shares 6 with KQ91FPGA. The box
    // gets just this number in "SetChipType", so to find a controller again its name is needed.
    // The last two columns are the waits in milliseconds that the pacing test measures.
    EXPECT_EQ(rows, (std::vector<Row>{
                        {u"KR6604", 1, 5, 0, 1, 100, 200},
                        {u"KP2931", 2, 2, 0, 1, 20, 25},
                        {u"KP2938", 3, 6, 0, 1, 20, 120},
                        {u"KM7044", 4, 5, 2, 3, 50, 100},
                        {u"KQ91", 4, 5, 2, 3, 50, 100},
                        {u"KM7031", 6, 5, 1, 2, 50, 100},
                        {u"KQ91FPGA", 6, 5, 1, 2, 50, 100},
                        {u"KM7046", 5, 5, 0, 1, 50, 100},
                        {u"KM7049", 7, 5, 0, 1, 50, 100},
                    }));
    // Every row of every memory in every layout, in the notation "name type min..max", with
    // "=initial" when it is not 0 and the units when there are any.
    auto render = [](const programmer::MemoryDescriptor& m) {
        // Both arrays are indexed by the enum values, so their texts must stand in the order of
        // the constants, starting at 0. A new constant needs a text here before a table uses it.
        static const char* const kTypes[] = {"resistor", "control", "storage", "scratch"};
        static const char* const kRows[] = {"bit", "list", "data", "texts", "discrete"};
        std::string out = kTypes[m.type];
        // The colon comes before the first row and commas before the others. A memory without rows
        // is thus rendered as its kind alone, as in "resistor" for layout 0 of KM7031.
        const char* sep = ": ";
        for (const auto& row : m.Rows()) {
            out += sep + com::Utf16ToUtf8(row.name) + " " + kRows[row.type] + " " +
                   std::to_string(row.minimum) + ".." + std::to_string(row.maximum);
            if (row.initial != 0)
                out += "=" + std::to_string(row.initial);
            if (*row.units)
                out += " " + com::Utf16ToUtf8(row.units);
            // A list value is a position, so a maximum of 15 needs 16 entries. When the two
            // disagree the count is added to the text, which then no longer matches the expected
            // table.
            if (row.type == fList && row.count != row.maximum + 1)
                out += " (" + std::to_string(row.count) + " values)";
            sep = ", ";
        }
        return out;
    };
    std::map<std::string, std::string> tables;
    for (const auto& d : ControllerDescriptors()) {
        for (int v = 0; v < d.layoutVariants; ++v) {
            for (int m = 0; m < d.memoryCount; ++m) {
                // ASSERT, because render needs a real memory. Each combination of layout and
                // memory number within the controller's counts must exist.
                const auto* memory = d.Memory(m, v);
                ASSERT_NE(memory, nullptr) << d.asciiName << " " << v << " " << m;
                // The key is the name, the layout and the memory, so "KM7044 2/4" is the control
                // memory of KM7044 in layout 2.
                tables[std::string(d.asciiName) + " " + std::to_string(v) + "/" +
                       std::to_string(m)] = render(*memory);
            }
        }
        // One past the last memory and one past the last layout must give null and not a
        // neighbouring entry. Callers use this as their range check.
        EXPECT_EQ(d.Memory(d.memoryCount, 0), nullptr);
        EXPECT_EQ(d.Memory(0, d.layoutVariants), nullptr);
    }
    std::map<std::string, std::string> expected;
    // Memories 0 to 3 are the four programs and have equal rows in each controller that uses this
    // helper. Memory 4 and any further ones are written out separately.
    auto programs = [&](const std::string& chipAndVariant, const std::string& rows) {
        for (int m = 0; m < 4; ++m)
            expected[chipAndVariant + "/" + std::to_string(m)] = rows;
    };
    const std::string id6 = "control: SerialID data 0..2147483647, HybridID data 0..255, ManID "
                            "data 0..255, LibraryID data 0..32767, ProductID data 0..255, "
                            "ControllerVersion data 0..8191";
    const std::string valid = "resistor: Valid bit 0..1=1";
    const std::string km7044 =
        "control: MSS bit 0..1, BaudRate data 0..7, CurrentTrim data 0..15=5, OscTrim data 0..31, "
        "BatteryTrim data 0..3=2, Invalid bit 0..1, SerialID data 0..2147483647, HybridID data "
        "0..255, ManID data 0..255, LibraryID data 0..65535, LibraryVer data 0..65535, ProductID "
        "data 0..65535";
    // Layout 1 repeats the 12 rows of layout 0 in the same order and adds 7. Because the later
    // layouts extend the earlier ones, a check against the base rows also accepts a larger memory.
    const std::string km7044v1 =
        km7044 + ", ADCurrentTrim data 0..7=5, MemChangeTone bit 0..1, MemChangeMultiBeep bit "
                 "0..1, PORTone bit 0..1, P3Switch bit 0..1, MemDOnly bit 0..1, "
                 "ControllerVersion data 0..8191";
    const std::string r1to8 = "resistor: R1 data 0..15, R2 data 0..15, R3 data 0..15, R4 data "
                              "0..15, R5 data 0..15, R6 data 0..15, R7 data 0..15, R8 data 0..15";
    programs("KM7049 0", valid);
    expected["KM7049 0/4"] = id6;
    programs("KM7046 0", valid);
    expected["KM7046 0/4"] =
        "control: SerialID data 0..2147483647, HybridID data 0..255, ManID data 0..255, "
        "LibraryID data 0..65535, LibraryVer data 0..65535, ProductID data 0..65535, "
        "BimraAlgorithmVersion data 0..65535";
    for (const std::string chip : {"KM7031", "KQ91FPGA"}) {
        programs(chip + " 0", "resistor");
        expected[chip + " 0/4"] = id6;
        programs(chip + " 1", r1to8);
        expected[chip + " 1/4"] = id6;
    }
    for (const std::string chip : {"KM7044", "KQ91"}) {
        for (const std::string v : {"0", "1", "2"})
            programs(chip + " " + v, valid);
        // The three control layouts have 12, 19 and 20 rows. The programs are the same in all
        // three, so the layout makes a difference in memory 4 alone.
        expected[chip + " 0/4"] = km7044;
        expected[chip + " 1/4"] = km7044v1;
        expected[chip + " 2/4"] = km7044v1 + ", IsKM7053 bit 0..1";
    }
    programs("KP2938 0", "resistor: R1 list 0..15 kOhms, R2 list 0..15 kOhms, R3 list 0..15 "
                         "kOhms, R4 list 0..15 kOhms, R5 list 0..15 kOhms, R6 list 0..15 kOhms, "
                         "R7 list 0..31 kOhms, R8 list 0..31 kOhms, S bit 0..1, Valid bit 0..1=1");
    expected["KP2938 0/4"] = "control: MS bit 0..1, SO bit 0..1, ManID data 0..127, HybridCode "
                             "data 0..15, DeviceID data 0..4194303, Valid bit 0..1=1";
    expected["KP2938 0/5"] = "storage: XB data 0..65535, SerialID data 0..1048575";
    // KP2931 has its control memory first and a single resistor memory after it, so it is written
    // out without the helper for the four programs.
    expected["KP2931 0/0"] = "control: ManID data 0..63";
    expected["KP2931 0/1"] = "resistor: R1 list 0..15 kOhms, R2 list 0..15 kOhms, R3 list 0..15 "
                             "kOhms, R4 list 0..15 kOhms, R5 list 0..15 kOhms, R6 list 0..15 "
                             "kOhms, R7 list 0..31 kOhms, R8 list 0..15 kOhms, S bit 0..1";
    programs("KR6604 0", "resistor: S1 bit 0..1, S2 bit 0..1, R1 list 0..15 kOhms, R2 list 0..15 "
                         "kOhms, R3 list 0..15 kOhms, R4 list 0..15 kOhms, R5 list 0..31 kOhms, "
                         "R6 list 0..15 kOhms, Valid bit 0..1=1");
    expected["KR6604 0/4"] =
        "control: Baud data 0..3, MSS bit 0..1, ManID data 0..255, DeviceID data 0..32767";
    // A key missing from the tables is created here with an empty text and so fails the
    // comparison. The second loop finds the opposite case, a memory in the tables that nobody
    // expected. Together they compare all 73 entries in both directions.
    for (const auto& [key, rows] : expected)
        EXPECT_EQ(tables[key], rows) << key;
    for (const auto& [key, rows] : tables)
        EXPECT_TRUE(expected.contains(key)) << key << ": " << rows;
}

TEST_F(Framework, PacingBetweenOperations) {
    IFakeProgrammer* p = Opened();
    LONG clock = 0;
    // How long after its start an operation selects the ear.
    auto selectAt = [&](EarConstants ear, uint32_t waitFirst) {
        // The idle time is added before start is taken, so the result is just the wait that the
        // framework itself adds. It shrinks as the idle time grows.
        clock_.advance(std::chrono::milliseconds(waitFirst));
        Box::Instance().calls.clear();
        const uint32_t start = timing::tick_count();
        p->Timing(ear, &clock);
        // One of the calls below fails on purpose, and its error must not stay behind for a later
        // check.
        com::ClearErrorInfo();
        // at() throws when no ear was selected, where an index would read past the end of an empty
        // vector.
        return Box::Instance().CallsOf("SelectEar").at(0).tick - start;
    };
    // A forced name selects no ear, so the first operation pays the change delay.
    com::Bstr forced("KM7049");
    ComPtr<IControllerInfo> info;
    // Binds a KM7049 without any device traffic, so there is no earlier operation to measure a gap
    // from.
    ASSERT_EQ(p->WhichChip(fLeft, forced.get(), info.put()), S_OK);
    EXPECT_EQ(selectAt(fLeft, 0), 100u);

    ASSERT_EQ(Identify(fLeft, 0xD2, 0x42), "KM7049"); // 50 / 100 ms
    ASSERT_EQ(Identify(fRight, 0x35), "KP2938");      // 20 / 120 ms
    // From the right ear (identified last) to the left: the left controller's change delay.
    EXPECT_EQ(selectAt(fLeft, 0), 100u);
    // Same ear at once: the rest of the 50 ms gap; after 30 ms, 20; after the gap, none.
    EXPECT_EQ(selectAt(fLeft, 0), 50u);
    // The same ear has a gap of 50 ms, of which 30 have passed, so 20 remain. With 80 ms passed,
    // nothing remains.
    EXPECT_EQ(selectAt(fLeft, 30), 20u);
    EXPECT_EQ(selectAt(fLeft, 80), 0u);
    // To the right ear: always its change delay, however long ago the last operation was.
    EXPECT_EQ(selectAt(fRight, 1000), 120u);
    // The gap comes from the controller of the ear in use: KP2938 has 20 ms and not 50, and 5 have
    // passed, so 15 remain.
    EXPECT_EQ(selectAt(fRight, 5), 15u);
    // The chip type goes to the box before the ear is selected.
    EXPECT_EQ(Box::Instance().Texts(), (std::vector<std::string>{"SetChipType 3", "SelectEar",
                                                                 "MeasureTiming", "EndOperation"}));
    EXPECT_EQ(clock, 20);

    // A failing operation still ends and counts as the last communication.
    Box::Instance().failOn = "MeasureTiming";
    // The failing operation itself still waits the full 20 ms, since the one before it ended just
    // now.
    EXPECT_EQ(selectAt(fRight, 0), 20u);
    Box::Instance().failOn.clear();
    EXPECT_EQ(Box::Instance().Texts().back(), "EndOperation");
    // Shows that the failed operation set the time of the last communication. Had it not, the 20
    // ms it waited would already have used up the gap, and this would be 0.
    EXPECT_EQ(selectAt(fRight, 0), 20u);
}

TEST_F(Framework, OperationsNeedAnOpenBoxAndAnIdentifiedEar) {
    IFakeProgrammer* p = Programmer();
    ComPtr<IMemory> memory;
    LONG result = 0;
    const Failure notOpen{kGeneral, "The programming box has not been opened (using Open)."};
    const Failure notIdentified{
        kGeneral, "The device for the specified ear has not been identified (using WhichChip)."};
    // The loop runs once with the box closed and once with it open. The Open at the end of the
    // first pass brings about the state for the second, so the order of the two failures matters.
    for (const auto& expected : {notOpen, notIdentified}) {
        EXPECT_EQ(Fails(p->Init(fLeft, memory.put(), &result)), expected);
        EXPECT_EQ(Fails(p->Timing(fLeft, &result)), expected);
        EXPECT_EQ(Fails(p->Read(fLeft, 0, memory.put())), expected);
        EXPECT_EQ(Fails(p->SwitchToMemory(fLeft, 0)), expected);
        // These operations end even when they are refused at the start, unlike WhichChip, which
        // logs nothing while the box is closed.
        EXPECT_EQ(Box::Instance().Texts().back(), "EndOperation");
        ASSERT_EQ(p->Open(1), S_OK);
    }
    // The ear is used as an index, so a value other than the two constants must be refused before
    // any lookup. The box is open by now, so it is not the reason for the failure.
    EXPECT_EQ(Fails(p->Timing(static_cast<EarConstants>(2), &result)),
              (Failure{E_INVALIDARG, "An invalid ear was specified."}));
    ComPtr<IControllerInfo> info;
    EXPECT_EQ(Fails(p->WhichChip(static_cast<EarConstants>(-1), nullptr, info.put())),
              (Failure{E_INVALIDARG, "An invalid ear was specified."}));
    VARIANT_BOOL open = 0;
    ASSERT_EQ(p->get_BoxOpen(&open), S_OK);
    EXPECT_EQ(open, VARIANT_TRUE);

    // Close drops both controllers; a second Close does nothing.
    ASSERT_EQ(Identify(fLeft, 0xD2, 0x42), "KM7049");
    ASSERT_EQ(p->Close(), S_OK);
    ASSERT_EQ(p->Open(1), S_OK);
    // Opening the box again does not bring the controllers back, since another device may be
    // connected by then. Each ear has to be identified anew.
    EXPECT_EQ(Fails(p->Timing(fLeft, &result)), notIdentified);
    ASSERT_EQ(p->Close(), S_OK);
    // Emptied after the first Close, so that the check sees just what the second one logs.
    Box::Instance().calls.clear();
    EXPECT_EQ(p->Close(), S_OK);
    EXPECT_TRUE(Box::Instance().calls.empty());

    // Releasing the component closes an open box.
    ASSERT_EQ(p->Open(1), S_OK);
    // The fixture held the last reference, so this destroys the component, and p must not be used
    // afterwards.
    programmer_.reset();
    EXPECT_EQ(Box::Instance().Texts().back(), "Close");
}

TEST_F(Framework, InitFillsTheControlMemoryOfTheChip) {
    IFakeProgrammer* p = Opened();
    ASSERT_EQ(Identify(fLeft, 0xD2, 0x42), "KM7049");
    ASSERT_EQ(Identify(fRight, 0x09), "KP2931");
    // Set in the box and not in a memory, so the value can reach the result just by way of the
    // controller's Init.
    Box::Instance().ears[fLeft].serial = 123456;
    ComPtr<IMemory> control;
    LONG result = 0;
    ASSERT_EQ(p->Init(fLeft, control.put(), &result), S_OK) << com::TakeErrorDescription();
    EXPECT_EQ(result, 20);
    EXPECT_EQ(TypeOf(control.get()), fControl);
    EXPECT_EQ(ValueOf(ParamsOf(control.get()).get(), "SerialID"), 123456);
    // Six rows are the identity rows of the control memory; a program memory of this chip has the
    // single row Valid.
    EXPECT_EQ(CountOf(ParamsOf(control.get()).get()), 6); // memory 4

    // KP2931's control memory is its memory 0.
    ComPtr<IMemory> analog;
    // The memory is chosen by its kind. A fixed number 4 would fail here, since KP2931 has just
    // the memories 0 and 1.
    ASSERT_EQ(p->Init(fRight, analog.put(), &result), S_OK) << com::TakeErrorDescription();
    EXPECT_EQ(NamesOf(ParamsOf(analog.get()).get()), std::vector<std::string>{"ManID"});

    // InitEx fills the memory it is given, and makes one only when given none.
    Box::Instance().ears[fLeft].serial = 42;
    // A borrowed pointer: control keeps the reference, and InitEx is expected to leave the pointer
    // as it is when it is not null.
    IMemory* given = control.get();
    ASSERT_EQ(p->InitEx(fLeft, &given, &result), S_OK);
    EXPECT_EQ(given, control.get());
    EXPECT_EQ(ValueOf(ParamsOf(control.get()).get(), "SerialID"), 42);
    // An empty pointer asks InitEx to create the memory, and the reference it returns then belongs
    // to made.
    ComPtr<IMemory> made;
    ASSERT_EQ(p->InitEx(fLeft, made.put(), &result), S_OK);
    ASSERT_TRUE(made);
    EXPECT_NE(made.get(), control.get());

    // The requests of the memory go to the controller with their count.
    auto m2 = control.As<IMemory2>();
    ComPtr<IRequests> requests;
    ASSERT_EQ(m2->get_Requests(requests.put()), S_OK);
    unsigned char data[3] = {0xA0, 0x00, 0x0B};
    ASSERT_EQ(requests->AddRequest(1, 2, VARIANT_TRUE, 3, data), S_OK);
    given = control.get();
    ASSERT_EQ(p->InitEx(fLeft, &given, &result), S_OK);
    // CallsOf compares prefixes, so "Init" also finds the "Initialize" from the creation. The last
    // entry is the call just made, and its 1 is the number of requests.
    EXPECT_EQ(Box::Instance().CallsOf("Init").back().what, "Init 1");
}

TEST_F(Framework, ReadWriteAndSwitchCheckMemoryNumbersAndStructure) {
    IFakeProgrammer* p = Opened();
    ASSERT_EQ(Identify(fLeft, 0xD2, 0x42), "KM7049");
    ASSERT_EQ(Identify(fRight, 0xD2, 0x22), "KM7044");

    // Read of the last memory; the controller fills the new memory.
    Box::Instance().ears[fLeft].memories[4] = {77, 5};
    ComPtr<IMemory> memory;
    ASSERT_EQ(p->Read(fLeft, 4, memory.put()), S_OK) << com::TakeErrorDescription();
    EXPECT_EQ(ValueOf(ParamsOf(memory.get()).get(), "SerialID"), 77);
    EXPECT_EQ(ValueOf(ParamsOf(memory.get()).get(), "HybridID"), 5);
    // Read makes its memory with GetEmpty, so a number outside the chip fails; ReadEx with a
    // memory reaches the controller with any number.
    EXPECT_EQ(Fails(p->Read(fLeft, 5, memory.put())),
              (Failure{kRange, "The memory that you chose is out of range."}));
    // ReadEx may replace the pointer, so it gets a plain one. Detach hands the reference over to
    // this code, which has to release it afterwards.
    IMemory* given = Empty(fLeft, 0, "KM7049").Detach();
    EXPECT_EQ(p->ReadEx(fLeft, -1, &given), S_OK);
    given->Release();
    // The number arrives unchanged: once a memory is given, GetEmpty and its range check are not
    // involved. The 0 is the number of requests.
    EXPECT_EQ(Box::Instance().CallsOf("Read").back().what, "Read -1 0");

    // SwitchToMemory: numbers from the memory count up fail before the controller.
    EXPECT_EQ(p->SwitchToMemory(fLeft, 3), S_OK);
    EXPECT_EQ(Fails(p->SwitchToMemory(fLeft, 5)),
              (Failure{kGeneral, "The memory that you chose is out of range."}));
    // Just the switch to memory 3 reached the controller; the refused number 5 left no call.
    EXPECT_EQ(Box::Instance().CallsOf("SwitchToMemory").size(), 1u);
    EXPECT_EQ(Box::Instance().CallsOf("SwitchToMemory")[0].what, "SwitchToMemory 3 0");

    // Write: numbers below 0 and from 100 up go to the controller unchecked.
    const auto program = Empty(fLeft, 0, "KM7049");
    // A control memory of another chip. It has none of the trim and switch rows of KM7044, which
    // makes it unfit for the last case below.
    const auto foreign = Empty(fLeft, 4, "KM7031");
    // A KM7044 control memory with only the 12 rows of layout 0.
    ComPtr<IMemory> base12;
    {
        // Layout 0 is named explicitly, because GetEmpty would build the default layout 2 with its
        // 20 rows.
        const auto* layout0 = programmer::DescriptorOf(programmer::Chip::KM7044).Memory(4, 0);
        ComPtr<IParameters> params;
        ASSERT_EQ(programmer::BuildMemoryParameters(core_.get(), layout0->rows, layout0->rowCount,
                                                    params.put()),
                  S_OK);
        ComPtr<IControllers> controllers;
        ASSERT_EQ(p->get_Controllers(controllers.put()), S_OK);
        com::Variant name("KM7044");
        ComPtr<IControllerInfo> info;
        ASSERT_EQ(controllers->get_Item(&name, info.put()), S_OK);
        // A memory needs an owner as well as its parameters, so the controller's info is fetched
        // from the component first. core_ is the core on which Opened created the component.
        ASSERT_EQ(core_->CreateMemory(info.get(), params.get(), fControl, base12.put()), S_OK);
        ASSERT_EQ(CountOf(params.get()), 12);
    }
    struct Case {
        EarConstants ear;
        SHORT memoryno;
        ComPtr<IMemory> memory;
        Failure expected;
    };
    const Failure ok{S_OK, "(succeeded)"};
    // The number is checked first, then the kind, then the names of the rows. Numbers 5 to 99 are
    // refused for KM7049, while -1 and 100 pass even with another chip's memory. A program memory
    // given for number 4 fails by its kind.
    const std::vector<Case> cases{
        {fLeft, 100, foreign, ok},
        {fLeft, -1, foreign, ok},
        {fLeft, 0, program, ok},
        {fLeft, 5, program, {kGeneral, "The memory that you chose is out of range."}},
        {fLeft, 99, program, {kGeneral, "The memory that you chose is out of range."}},
        {fLeft,
         4,
         program,
         {kGeneral, "The wrong structure for the given controller and memory number was used."}},
        // The right type with rows of another chip: a name is missing (no text).
        {fLeft, 0, Empty(fLeft, 0, "KM7031"), {E_FAIL, ""}},
        // KM7044 writes are checked against its 12 base rows, which its own memory has.
        {fRight, 4, Empty(fRight, 4, "KM7044"), ok},
        {fRight, 4, base12, ok},
        {fRight, 4, foreign, {E_FAIL, ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.memoryno);
        Box::Instance().calls.clear();
        EXPECT_EQ(Fails(p->Write(c.ear, c.memoryno, c.memory.get())), c.expected);
        // A refused write must stop before the controller, so that nothing has been changed on the
        // chip when the caller sees the error.
        EXPECT_EQ(Box::Instance().CallsOf("WriteBurn").size(), c.expected.hr == S_OK ? 1u : 0u);
        EXPECT_EQ(Box::Instance().Texts().back(), "EndOperation");
    }
    EXPECT_EQ(p->Write(fLeft, 0, nullptr), E_POINTER);
}

TEST_F(Framework, BurnVerifiesByReadingBack) {
    IFakeProgrammer* p = Opened();
    ASSERT_EQ(Identify(fLeft, 0xD2, 0x42), "KM7049");
    ASSERT_EQ(Identify(fRight, 0xD2, 0x82), "KM7031");
    const auto program = Empty(fLeft, 1, "KM7049");

    Box::Instance().calls.clear();
    ASSERT_EQ(p->Burn(fLeft, 1, program.get(), VARIANT_TRUE), S_OK) << com::TakeErrorDescription();
    const auto& calls = Box::Instance().calls;
    // The burn and its read-back form one operation: the chip type is set and the ear selected
    // once, and a single "EndOperation" closes both.
    EXPECT_EQ(Box::Instance().Texts(),
              (std::vector<std::string>{"SetChipType 7", "SelectEar",
                                        "WriteBurn 1 burn verify 0 serial quiet", "Read 1 0",
                                        "EndOperation"}));
    // calls[2] is the burn and calls[3] the read-back. The gap is kept inside an operation too,
    // not just between two of them.
    EXPECT_EQ(calls[3].tick - calls[2].tick, 50u); // the same-ear gap before the read-back

    // Without verify no read-back; any non-zero verify asks for it, but only -1 reaches the
    // controller as verify.
    Box::Instance().calls.clear();
    ASSERT_EQ(p->Burn(fLeft, 1, program.get(), VARIANT_FALSE), S_OK);
    EXPECT_TRUE(Box::Instance().CallsOf("Read").empty());
    Box::Instance().calls.clear();
    ASSERT_EQ(p->Burn(fLeft, 1, program.get(), 1), S_OK);
    // The word "verify" is missing, since 1 is not VARIANT_TRUE, yet the read-back counted below
    // takes place. The two uses of the argument follow different rules.
    EXPECT_EQ(Box::Instance().CallsOf("WriteBurn")[0].what, "WriteBurn 1 burn 0 serial quiet");
    EXPECT_EQ(Box::Instance().CallsOf("Read").size(), 1u);

    // A part that does not take the values fails the read-back.
    Box::Instance().burnsDrift = true;
    EXPECT_EQ(Fails(p->Burn(fLeft, 1, program.get(), VARIANT_TRUE)),
              (Failure{kGeneral, "Burn verification failed.  The settings were not correctly "
                                 "programmed into the device."}));
    EXPECT_EQ(Box::Instance().Texts().back(), "EndOperation");

    // A KM7031 memory with requests is verified by its controller, without one by the framework.
    const auto km7031 = Empty(fRight, 0, "KM7031");
    // Drift is switched off, so that the burn without requests can pass the framework's own
    // read-back.
    Box::Instance().burnsDrift = false;
    Box::Instance().calls.clear();
    ASSERT_EQ(p->Burn(fRight, 0, km7031.get(), VARIANT_TRUE), S_OK);
    EXPECT_EQ(Box::Instance().CallsOf("Read").size(), 1u);
    ComPtr<IRequests> requests;
    ASSERT_EQ(km7031.As<IMemory2>()->get_Requests(requests.put()), S_OK);
    unsigned char data[2] = {1, 2};
    // A single request on the memory is enough to hand the verification over to the controller of
    // KM7031.
    ASSERT_EQ(requests->AddRequest(6, 0x28, VARIANT_FALSE, 2, data), S_OK);
    // With drift on again, a read-back by the framework would fail. The burn still succeeds, which
    // confirms along with the missing "Read" that the framework left the check to the controller.
    Box::Instance().burnsDrift = true;
    Box::Instance().calls.clear();
    ASSERT_EQ(p->Burn(fRight, 0, km7031.get(), VARIANT_TRUE), S_OK);
    EXPECT_EQ(Box::Instance().CallsOf("WriteBurn")[0].what,
              "WriteBurn 0 burn verify 1 serial quiet");
    EXPECT_TRUE(Box::Instance().CallsOf("Read").empty());
}
