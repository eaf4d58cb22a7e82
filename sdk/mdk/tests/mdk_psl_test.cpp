// The kit's generic profile PSL inside a container that records every routed operation
// reaching it: identity, parent, submit, acquire and records go to the container; device,
// parent get, dependency checks and live commands stay with the PSL base, raising under the
// class code the container gave.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/model/base_module.h"
#include "core/model/tests/model_fixture.h"
#include "mdk/marlix_mdk.h"

using modeltest::Fails;
using modeltest::Failure;
using modeltest::FakeDevice;
using modeltest::Read;
using Trace = std::vector<std::string>;

namespace {

// Exercises a call loop between two halves of one aggregated object. A test calls g, the generic
// object's interface; a routed call goes out to PslProbe, which logs it in trace and then answers
// with a constant or calls the Generic twin back on the same generic object. The two halves share
// one lifetime, so the fixture drops both pointers before it counts objects. The library has to be
// registered before the probe is made, because the probe creates its inner object by class id. The
// switches failWith and oddAnswers change what the probe answers, so a test can see whether g
// alters a result.
constexpr LONG kClassCode = 0x7100;
constexpr GUID kPslClass = MakeGuid("{E5F6A7B8-0005-4D6E-9FC0-3B4C5D6E7F01}");
// The high bit is set, so FAILED() is true for it. It lies outside the 0x800271xx codes raised
// under kClassCode, so a test can tell a refusal by the container from an error of the base.
constexpr HRESULT kRefused = static_cast<HRESULT>(0x80047777u);

// A PSL container: every routed operation recorded, then answered with a constant of its own
// or with the Generic member.
class PslProbe : public com::ComObject<PslProbe, IProfilePsl, ISupportErrorInfo> {
public:
    // Names in order of arrival. Tests clear it before the calls they want to watch; a call is
    // logged even when it then fails.
    Trace trace;
    // Takes effect only when it holds a failure code; S_OK lets the answer run.
    HRESULT failWith = S_OK;
    // A routed operation that succeeds answers S_FALSE, as a container may; the caller must
    // get it as it stands.
    bool oddAnswers = false;

    // With join false the inner object is still aggregated but SetContainer is not called, which
    // gives a test the state before a container is known.
    explicit PslProbe(bool join = true) : join_(join) {}

    // The inner object is asked for IUnknown because aggregation permits no other interface at
    // creation. SetContainer comes second since G() queries inner_, and a failed creation skips it
    // and is returned as it is.
    HRESULT FinalConstruct() {
        HRESULT hr = CoCreateInstance(CLSID_GenericProfilePsl, GetControllingUnknown(),
                                      CLSCTX_INPROC_SERVER, IUnknown::iid, inner_.put_void());
        if (SUCCEEDED(hr) && join_)
            hr = G()->SetContainer(this, kClassCode);
        return hr;
    }
    // Interfaces the probe lacks, such as ILiveControl, come from the inner object. inner_ is the
    // inner object's own IUnknown, so the query is answered there and does not come back to this
    // method.
    HRESULT QueryOtherInterface(const IID& iid, void** ppv) {
        return inner_->QueryInterface(iid, ppv);
    }
    // Under aggregation a reference to this interface counts on the probe itself. It is therefore
    // fetched afresh for each use; kept in a member, it would hold the probe alive for good.
    ComPtr<IGenericProfilePsl> G() const {
        return marlix::QueryAs<IGenericProfilePsl>(inner_.get());
    }

    // Has to call the Generic twin. put_Parent on the generic object is routed to this method, so
    // calling that instead would recurse without end.
    HRESULT put_Parent(IBaseModule* value) override {
        return Route("Parent put", [&] { return G()->GenericSet_Parent(value); });
    }
    HRESULT GetGuid(GUID* out) override { return Answer("GetGuid", out, kPslClass); }
    HRESULT GetParentGuid(GUID* out) override {
        return Answer("GetParentGuid", out, CLSID_FrontMicInputModule);
    }
    HRESULT GetHalGuid(GUID* out) override { return Answer("GetHalGuid", out, CLSID_PelagonHal); }
    // T is deduced from both the pointer and the value, so the constant is spelled as a LONG to
    // make the two agree.
    HRESULT GetFirmwareID(LONG* out) override { return Answer("GetFirmwareID", out, LONG{0x2D}); }
    HRESULT GetRevisionMin(LONG* out) override { return Answer("GetRevisionMin", out, LONG{7}); }
    // Deliberately unlike the base's answer of 1, so a test can tell which half replied.
    HRESULT GetDLLUpdateMax(LONG* out) override { return Answer("GetDLLUpdateMax", out, LONG{9}); }
    HRESULT GetFirmwareSubType(LONG* out) override {
        return Answer("GetFirmwareSubType", out, LONG{marlix::PSL_SUBTYPE_FRONT_MIC});
    }
    HRESULT SubmitData() override {
        return Route("SubmitData", [&] { return G()->GenericSubmitData(); });
    }
    HRESULT AcquireData() override {
        return Route("AcquireData", [&] { return G()->GenericAcquireData(); });
    }
    HRESULT get_RecordID(LONG* out) override { return Answer("RecordID get", out, LONG{41}); }
    HRESULT get_RecordData(IIntegerList** out) override {
        return Route("RecordData get", [&] { return G()->GenericGet_RecordData(out); });
    }
    HRESULT put_RecordData(IIntegerList* value) override {
        return Route("RecordData put", [&] { return G()->GenericSet_RecordData(value); });
    }

    // The generic object handles these three itself without routing them, so forwarding to the
    // same-named method cannot loop. They bypass Route and leave no trace.
    HRESULT get_Parent(IBaseModule** out) override { return G()->get_Parent(out); }
    HRESULT get_Device(IDevice** out) override { return G()->get_Device(out); }
    HRESULT put_Device(IDevice* value) override { return G()->put_Device(value); }

private:
    // Logs first, then refuses, then answers. A refusal therefore shows in the trace but never
    // reaches the base, and it leaves an error object with its own text and source for the caller
    // to find.
    template <class F>
    HRESULT Route(const char* name, F&& answer) {
        trace.push_back(name);
        if (FAILED(failWith))
            return com::ReportError(failWith, "The container refused.", IProfilePsl::iid,
                                    "Test.PslContainer");
        const HRESULT hr = answer();
        // Only a success is turned into S_FALSE. A failure from a Generic member keeps its code,
        // so with oddAnswers set the rows still need a device, a parent and a calibration to
        // succeed.
        return oddAnswers && SUCCEEDED(hr) ? S_FALSE : hr;
    }
    // The value is written inside the routed step, so a refused call leaves *out untouched. The
    // pointer is not checked and must be valid.
    template <class T>
    HRESULT Answer(const char* name, T* out, T value) {
        return Route(name, [&] {
            *out = value;
            return S_OK;
        });
    }

    bool join_;
    // Owns the inner object through its own IUnknown, whose count is separate from the probe's, so
    // this reference makes no cycle.
    ComPtr<IUnknown> inner_;
};

class KitPsl : public modeltest::ModelRegistry {
protected:
    // Registration has to precede Make(), which looks the generic class up by its class id.
    void SetUp() override {
        ModelRegistry::SetUp();
        RegisterInProcess(testsupport::BinDir() + "/libMarlixMDK.so", kit_);
        probe = PslProbe::Make();
        g = probe->G();
    }
    // g counts on the probe, so both pointers must go before the count is taken; as members they
    // would otherwise live until the fixture is destroyed. The library is checked for unloading
    // while the registry set up by the base fixture is still in place.
    void TearDown() override {
        g = nullptr;
        probe = nullptr;
        EXPECT_EQ(com::module::ObjectCount(), 0) << "objects of the test are still alive";
        ExpectUnloadable(kit_, "generic objects of the kit are still alive");
        ModelRegistry::TearDown();
    }

    dynlib::Library kit_;
    ComPtr<PslProbe> probe;
    ComPtr<IGenericProfilePsl> g;
};

// One operation and the trace it should leave. An empty trace means the generic object answers
// without asking its container.
struct Call {
    const char* name;
    std::function<HRESULT(IProfilePsl*)> call;
    Trace reached;
};

// Only the trace is judged here, not the results. SubmitData, for example, runs before a device is
// assigned and fails in the base, yet it counts as routed because Route logs before it answers.
TEST_F(KitPsl, OnlyTheOverridableOperationsReachTheContainer) {
    ComPtr<IBaseModule> module = New<IBaseModule>(PROGID_FrontMicInputModule);
    ComPtr<FakeDevice> device = FakeDevice::Make();
    // Turns a getter's member pointer into a row's call. The call through p stays virtual, so it
    // runs the generic object's override.
    auto guid = [](auto get) {
        return [get](IProfilePsl* p) {
            GUID x;
            return (p->*get)(&x);
        };
    };
    auto number = [](auto get) {
        return [get](IProfilePsl* p) {
            LONG x;
            return (p->*get)(&x);
        };
    };
    const std::vector<Call> calls = {
        {"Parent put", [&](IProfilePsl* p) { return p->put_Parent(module.get()); }, {"Parent put"}},
        {"GetFirmwareID", number(&IProfilePsl::GetFirmwareID), {"GetFirmwareID"}},
        {"GetGuid", guid(&IProfilePsl::GetGuid), {"GetGuid"}},
        {"GetHalGuid", guid(&IProfilePsl::GetHalGuid), {"GetHalGuid"}},
        {"GetParentGuid", guid(&IProfilePsl::GetParentGuid), {"GetParentGuid"}},
        {"GetDLLUpdateMax", number(&IProfilePsl::GetDLLUpdateMax), {"GetDLLUpdateMax"}},
        {"GetRevisionMin", number(&IProfilePsl::GetRevisionMin), {"GetRevisionMin"}},
        {"GetFirmwareSubType", number(&IProfilePsl::GetFirmwareSubType), {"GetFirmwareSubType"}},
        {"SubmitData", [](IProfilePsl* p) { return p->SubmitData(); }, {"SubmitData"}},
        {"AcquireData", [](IProfilePsl* p) { return p->AcquireData(); }, {"AcquireData"}},
        {"RecordID get", number(&IProfilePsl::get_RecordID), {"RecordID get"}},
        {"RecordData get",
         [](IProfilePsl* p) {
             ComPtr<IIntegerList> l;
             return p->get_RecordData(l.put());
         },
         {"RecordData get"}},
        {"RecordData put",
         [](IProfilePsl* p) { return p->put_RecordData(nullptr); },
         {"RecordData put"}},
        {"Parent get",
         [](IProfilePsl* p) {
             ComPtr<IBaseModule> m;
             return p->get_Parent(m.put());
         },
         {}},
        {"Device put", [&](IProfilePsl* p) { return p->put_Device(device.get()); }, {}},
        {"Device get",
         [](IProfilePsl* p) {
             ComPtr<IDevice> d;
             return p->get_Device(d.put());
         },
         {}},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.name);
        probe->trace.clear();
        c.call(g.get());
        // Some rows fail on purpose; their error objects must not linger into the next row.
        com::ClearErrorInfo();
        EXPECT_EQ(probe->trace, c.reached);
    }

    // Live commands stay with the base: none offered, and running one fails as abstract.
    probe->trace.clear();
    // The query travels from g to the probe, which has no such interface, and on to the inner
    // object.
    ComPtr<ILiveControl> live = marlix::QueryAs<ILiveControl>(g.get());
    ASSERT_TRUE(live);
    ComPtr<ILiveControlModule> commands;
    ASSERT_EQ(live->GetLiveControlCommands(commands.put()), S_OK);
    ASSERT_TRUE(commands);
    // No commands means an empty collection, not a null one, so a caller may ask for the count
    // without a null test.
    EXPECT_EQ(Read<LONG>([&](LONG* n) { return commands->get_Count(n); }), 0);
    ILiveControlItem* none = nullptr;
    EXPECT_EQ(Fails(live->ExecuteCommand(&none)), Failure(E_UNEXPECTED, "Abstract Error"));
    EXPECT_TRUE(probe->trace.empty());
    // Undoes what the Parent put and Device put rows stored. The Generic setter is used for the
    // parent because put_Parent would go through the container.
    ASSERT_EQ(g->put_Device(nullptr), S_OK);
    ASSERT_EQ(g->GenericSet_Parent(nullptr), S_OK);
}

TEST_F(KitPsl, IdentityComesFromTheContainerAndTheGenericMembersFromTheBase) {
    EXPECT_EQ(Read<LONG>([&](LONG* v) { return g->GetRevisionMin(v); }), 7);
    EXPECT_EQ(Read<LONG>([&](LONG* v) { return g->GetDLLUpdateMax(v); }), 9);
    EXPECT_EQ(Read<LONG>([&](LONG* v) { return g->GetFirmwareSubType(v); }),
              marlix::PSL_SUBTYPE_FRONT_MIC);
    EXPECT_EQ(Read<GUID>([&](GUID* v) { return g->GetGuid(v); }), kPslClass);
    // The same question gave 9 two steps earlier through the routed method; the Generic member
    // skips the container and gives the base's 1.
    EXPECT_EQ(Read<LONG>([&](LONG* v) { return g->GenericGetDLLUpdateMax(v); }), 1);
    EXPECT_EQ(Read<LONG>([&](LONG* v) { return g->GenericGetDLLUpdateMin(v); }), 0);
    EXPECT_EQ(Read<LONG>([&](LONG* v) { return g->GenericGetFirmwareSubType(v); }), 0);

    // Parent put stores through the base; get reads the field.
    ComPtr<IBaseModule> module = New<IBaseModule>(PROGID_FrontMicInputModule);
    // Setting the parent this way bypasses the probe, which is why the trace still holds four
    // entries at the end.
    ASSERT_EQ(g->GenericSet_Parent(module.get()), S_OK);
    ComPtr<IBaseModule> parent;
    ASSERT_EQ(g->get_Parent(parent.put()), S_OK);
    EXPECT_EQ(parent.get(), module.get());
    EXPECT_TRUE(probe->trace.size() == 4u); // only the four identity questions above
    ASSERT_EQ(g->GenericSet_Parent(nullptr), S_OK);
}

// Sets up device, calibration and parent first, so that SubmitData, AcquireData and the record
// getter succeed in the base. If one failed, its failure code would come back in place of the
// expected S_FALSE.
TEST_F(KitPsl, RoutedAnswersGoBackAsTheContainerGaveThem) {
    ComPtr<FakeDevice> device = FakeDevice::Make();
    device->calibration = New<ICalibration>(PROGID_Calibration);
    ComPtr<IBaseModule> module = New<IBaseModule>(PROGID_FrontMicInputModule);
    ASSERT_EQ(g->put_Device(device.get()), S_OK);
    ASSERT_EQ(g->GenericSet_Parent(module.get()), S_OK);
    probe->oddAnswers = true;
    GUID x{};
    LONG v = 0;
    ComPtr<IIntegerList> record;
    struct Row {
        const char* name;
        std::function<HRESULT()> call;
        std::function<bool()> answered; // the value the container gave came back
    };
    const auto none = [] { return true; };
    // x is captured by reference because it is read after the call has filled it, while want is
    // copied because the parameter is gone by then.
    const auto guidIs = [&](const GUID& want) { return [&x, want] { return x == want; }; };
    const auto numberIs = [&](LONG want) { return [&v, want] { return v == want; }; };
    const std::vector<Row> rows = {
        {"Parent put", [&] { return g->put_Parent(module.get()); }, none},
        {"GetFirmwareID", [&] { return g->GetFirmwareID(&v); }, numberIs(0x2D)},
        {"GetGuid", [&] { return g->GetGuid(&x); }, guidIs(kPslClass)},
        {"GetHalGuid", [&] { return g->GetHalGuid(&x); }, guidIs(CLSID_PelagonHal)},
        {"GetParentGuid", [&] { return g->GetParentGuid(&x); }, guidIs(CLSID_FrontMicInputModule)},
        {"GetDLLUpdateMax", [&] { return g->GetDLLUpdateMax(&v); }, numberIs(9)},
        {"GetRevisionMin", [&] { return g->GetRevisionMin(&v); }, numberIs(7)},
        {"GetFirmwareSubType", [&] { return g->GetFirmwareSubType(&v); },
         numberIs(marlix::PSL_SUBTYPE_FRONT_MIC)},
        {"SubmitData", [&] { return g->SubmitData(); }, none},
        {"AcquireData", [&] { return g->AcquireData(); }, none},
        {"RecordID get", [&] { return g->get_RecordID(&v); }, numberIs(41)},
        {"RecordData get", [&] { return g->get_RecordData(record.put()); }, none},
        {"RecordData put", [&] { return g->put_RecordData(nullptr); }, none},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Clears the shared results so a value left by an earlier row cannot pass for this one's.
        x = GUID{};
        v = 0;
        EXPECT_EQ(r.call(), S_FALSE) << com::TakeErrorDescription();
        EXPECT_TRUE(r.answered());
    }
    probe->oddAnswers = false;
    ASSERT_EQ(g->put_Device(nullptr), S_OK);
    ASSERT_EQ(g->GenericSet_Parent(nullptr), S_OK);
}

// Walks the checks in their order: device, then parent, then calibration. Each step supplies just
// the item last complained of, so the next error shows which check follows.
TEST_F(KitPsl, TheDependencyChecksRaiseUnderTheContainersClassCode) {
    // The code is 0x80020000 plus the class code plus the error number: 0x80020000 + 0x7100 + 6 =
    // 0x80027106. The other two end in 7 and 0x24.
    const Failure noDevice(0x80027106u, "Device not assigned.");
    const Failure noParent(0x80027107u, "Parent not assigned.");
    const Failure noCalibration(0x80027124u, "Invalid calibration in the hearing instrument.");
    ComPtr<IIntegerList> record;
    EXPECT_EQ(Fails(g->GenericSubmitData()), noDevice);
    EXPECT_EQ(Fails(g->GenericAcquireData()), noDevice);
    EXPECT_EQ(Fails(g->GenericGet_RecordData(record.put())), noDevice);
    // Through the base interface the container's submit runs the same checks.
    EXPECT_EQ(Fails(g->SubmitData()), noDevice);

    ComPtr<FakeDevice> device = FakeDevice::Make();
    ASSERT_EQ(g->put_Device(device.get()), S_OK);
    EXPECT_EQ(Fails(g->GenericSubmitData()), noParent);
    ComPtr<IBaseModule> module = New<IBaseModule>(PROGID_FrontMicInputModule);
    // Goes through the container, whose put_Parent stores the module with GenericSet_Parent; the
    // next check then finds a parent.
    ASSERT_EQ(g->put_Parent(module.get()), S_OK);
    EXPECT_EQ(Fails(g->GenericSubmitData()), noCalibration);

    // The device was assigned before it had a calibration and is not assigned again, so the check
    // must look at the device's current state on each call.
    device->calibration = New<ICalibration>(PROGID_Calibration);
    EXPECT_EQ(g->GenericSubmitData(), S_OK) << com::TakeErrorDescription();
    EXPECT_EQ(g->GenericAcquireData(), S_OK) << com::TakeErrorDescription();
    // The base stores nothing in the profile table, and sends nothing.
    ASSERT_EQ(g->GenericGet_RecordData(record.put()), S_OK);
    // Success with a null list is a valid outcome here, so callers must test the pointer and not
    // just the HRESULT.
    EXPECT_FALSE(record);
    EXPECT_EQ(g->GenericSet_RecordData(nullptr), S_OK);
    EXPECT_TRUE(device->transfers.empty());
    ASSERT_EQ(g->put_Device(nullptr), S_OK);
    ASSERT_EQ(g->GenericSet_Parent(nullptr), S_OK);
}

TEST_F(KitPsl, TheContainersErrorsPassThroughUnchanged) {
    probe->failWith = kRefused;
    LONG v = 0;
    EXPECT_EQ(Fails(g->GetFirmwareID(&v)), Failure(kRefused, "The container refused."));
    // No device is assigned, yet the answer is the refusal and not "Device not assigned.": the
    // probe refuses before the base's check can run.
    EXPECT_EQ(g->SubmitData(), kRefused);
    const testsupport::ErrorObject e = testsupport::TakeError();
    EXPECT_EQ(e.description, "The container refused.");
    EXPECT_EQ(e.source, "Test.PslContainer");
}

// Follows the class code through three states. Before SetContainer the base uses 0x6500, giving
// 0x80020000 + 0x6500 + 0x72 = 0x80026572. A null container with kClassCode still stores the code,
// so the same failure becomes 0x80027172, and Generic members raise under it too.
TEST_F(KitPsl, WithoutAContainerRoutedOperationsFailAndTheClassCodeIsKept) {
    ComPtr<PslProbe> alone = PslProbe::Make(false);
    ComPtr<IGenericProfilePsl> a = alone->G();
    LONG v = 0;
    EXPECT_EQ(Fails(a->GetFirmwareID(&v)), Failure(0x80026572u, "Method/Property not implemented"));
    ASSERT_EQ(a->SetContainer(nullptr, kClassCode), S_OK);
    EXPECT_EQ(Fails(a->GetFirmwareID(&v)), Failure(0x80027172u, "Method/Property not implemented"));
    EXPECT_EQ(Fails(a->GenericSubmitData()), Failure(0x80027106u, "Device not assigned."));
    // Its own interface would route every operation to itself.
    EXPECT_EQ(Fails(g->SetContainer(g.get(), kClassCode)),
              Failure(0x80027104u, "Parameter incompatible with current object."));
    // The rejected SetContainer left the earlier container in place: the probe still answers.
    EXPECT_EQ(Read<LONG>([&](LONG* x) { return g->GetFirmwareID(x); }), 0x2D);
}

} // namespace
