// The kit's generic objects inside containers that record every routed operation reaching
// them: what is routed, what stays on the generic object, the Generic members' base behaviour,
// the container's errors passing through, and no reference cycle between the two.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "com/activation/categories.h"
#include "core/model/base_module.h"
#include "core/model/tests/model_fixture.h"
#include "mdk/marlix_mdk.h"

using modeltest::Fails;
using modeltest::Failure;
using modeltest::FakeDevice;
using modeltest::FakeProfile;
using modeltest::Read;
using Trace = std::vector<std::string>;

namespace {

// Runs one set of tests over two kinds of container, a plain profile module and an amplification
// module, both built from the Probe template. Calls on the generic object's base interface go out
// to the probe, which logs them and by default calls the Generic twin back on that same object.
// Tests steer the probe through its public fields and then compare its trace, the returned values
// and the error object. A probe normally joins itself to its inner object while it is being
// constructed; made with false, it waits for the test to call SetContainer. When a test ends, the
// fixture checks that no object is left, so anything stored that could keep a probe alive is
// cleared first.
constexpr GUID kContainerClass = MakeGuid("{D4E5F6A7-0004-4C5D-8EBF-2A3B4C5D6E01}");
// A failure code outside the ranges the kit's classes raise in these tests, so it can only have
// come from the probe.
constexpr HRESULT kRefused = static_cast<HRESULT>(0x80047777u);
const char* const kRefusedText = "The container refused.";
const char* const kContainerSource = "Test.Container";

// Both codes end in 0x72 and differ in the class part: 0x80020000 + 0x5400 + 0x72 here, and 0x5600
// in place of 0x5400 for the amplification module.
const Failure kNoContainerModule(0x80025472u, "Method/Property not implemented");
const Failure kNoContainerAmp(0x80025672u, "Method/Property not implemented");

// A container as the kit means it: the generic object aggregated, the routed operations its
// own (recorded, then answered by the Generic member unless told otherwise), the rest sent to
// the generic object. Own is what it hands SetContainer.
template <class Derived, class Own, class GenericI>
class Probe : public com::ComObject<Derived, Own, ISupportErrorInfo> {
public:
    // Derived from Own, so the class created in FinalConstruct always agrees with the interface
    // handed to SetContainer.
    static constexpr bool kAmplification = std::is_same_v<Own, IAmplificationModule>;

    Trace trace;
    GUID guid = kContainerClass;
    std::optional<VARIANT_BOOL> equalAnswer; // answered without the base comparison
    // Lets the container and the generic object disagree about Enabled, which shows whose value a
    // getter returns.
    bool keepsOwnEnabled = false;            // Enabled put stores in the container only
    bool ownEnabled = false;
    HRESULT failWith = S_OK; // every routed operation fails with it
    // Every routed operation answers S_FALSE, a true of 1 and a group of 5, as a container
    // may; the caller must get them as they stand.
    bool oddAnswers = false;
    // VARIANT_TRUE is -1, so a 1 that comes back as 1 proves the value was not normalised on the
    // way.
    static constexpr VARIANT_BOOL kOddTrue = 1;
    // Differs from a new module's group 0 and from the 2 the tests put, so it can only be the
    // probe's answer.
    static constexpr LONG kOddGroup = 5;

    explicit Probe(bool join = true) : join_(join) {}

    // The inner object is created with this object as its outer, which obliges the call to ask for
    // IUnknown. Joining comes after that, because G() needs inner_. A failed creation skips the
    // join and its code is returned.
    HRESULT FinalConstruct() {
        const CLSID generic =
            kAmplification ? CLSID_GenericAmplificationModule : CLSID_GenericProfileModule;
        HRESULT hr = CoCreateInstance(generic, this->GetControllingUnknown(), CLSCTX_INPROC_SERVER,
                                      IUnknown::iid, inner_.put_void());
        if (SUCCEEDED(hr) && join_)
            hr = G()->SetContainer(Self());
        return hr;
    }
    // Passes the query to the inner object's own IUnknown, which answers for itself and does not
    // send it back here. This is how the generic interface can be reached from a pointer to the
    // container.
    HRESULT QueryOtherInterface(const IID& iid, void** ppv) {
        return inner_->QueryInterface(iid, ppv);
    }
    // The generic object's own interface (asked of the inner object, counted in this one).
    ComPtr<GenericI> G() const { return marlix::QueryAs<GenericI>(inner_.get()); }
    Own* Self() { return static_cast<Own*>(this); }

    // Routed.
    HRESULT SubmitData() override {
        // The Generic twin is essential: plain SubmitData on the generic object is routed here, so
        // calling it would never end. The same holds for the other routed methods.
        return Route("SubmitData", [&] { return G()->GenericSubmitData(); });
    }
    HRESULT AcquireData() override {
        return Route("AcquireData", [&] { return G()->GenericAcquireData(); });
    }
    HRESULT IsImplemented(const IID& iid, VARIANT_BOOL* out) override {
        // out is passed a second time as the place for the odd answer, since in that mode the
        // lambda that would fill it does not run.
        return Route(
            "IsImplemented", [&] { return G()->GenericIsImplemented(iid, out); }, out);
    }
    // The GUID is written before Route, so it is delivered even when oddAnswers skips the lambda
    // or failWith refuses the call.
    HRESULT GetGuid(GUID* out) override {
        *out = guid;
        return Route("GetGuid", [] { return S_OK; });
    }
    HRESULT AssignTo(IBaseModule* dest) override {
        return Route("AssignTo", [&] { return G()->GenericAssignTo(dest); });
    }
    HRESULT EqualTo(IBaseModule* source, VARIANT_BOOL* out) override {
        return Route(
            "EqualTo",
            [&] {
                // An unset optional means the base decides. Once set, the base comparison is
                // skipped, which lets a test give an answer that contradicts it.
                if (!equalAnswer)
                    return G()->GenericEqualTo(source, out);
                *out = *equalAnswer;
                return S_OK;
            },
            out);
    }
    HRESULT put_Enabled(VARIANT_BOOL value) override {
        return Route("Enabled put", [&] {
            // With keepsOwnEnabled set the generic object is not told of the change, so its own
            // field keeps the former value.
            if (!keepsOwnEnabled)
                return G()->GenericSet_Enabled(value);
            ownEnabled = value != VARIANT_FALSE;
            return S_OK;
        });
    }
    HRESULT get_CompatibilityGroup(LONG* out) override {
        // The null fills the VARIANT_BOOL slot, so that out lands in the LONG slot and receives
        // kOddGroup.
        return Route(
            "CompatibilityGroup get", [&] { return G()->GenericGet_CompatibilityGroup(out); },
            nullptr, out);
    }
    HRESULT put_CompatibilityGroup(LONG value) override {
        return Route("CompatibilityGroup put",
                     [&] { return G()->GenericSet_CompatibilityGroup(value); });
    }
    HRESULT get_IsGroupIncompatible(VARIANT_BOOL* out) override {
        return Route(
            "IsGroupIncompatible get", [&] { return G()->GenericGet_IsGroupIncompatible(out); },
            out);
    }
    HRESULT put_IsGroupIncompatible(VARIANT_BOOL value) override {
        return Route("IsGroupIncompatible put",
                     [&] { return G()->GenericSet_IsGroupIncompatible(value); });
    }

    // Not routed: the container sends them on.
    HRESULT get_Enabled(VARIANT_BOOL* out) override {
        // Serves callers that hold the container. The generic object's own get_Enabled does not
        // come through here, which is why the two can differ.
        if (keepsOwnEnabled) {
            *out = ownEnabled ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        }
        return G()->get_Enabled(out);
    }
    // These four are answered by the generic object without routing, so forwarding under the same
    // name does not loop, and they are not logged.
    HRESULT get_PSL(IBasePSL** out) override { return G()->get_PSL(out); }
    HRESULT put_PSL(IBasePSL* value) override { return G()->put_PSL(value); }
    HRESULT get_ParentProfile(IProfile** out) override { return G()->get_ParentProfile(out); }
    HRESULT put_ParentProfile(IProfile* value) override { return G()->put_ParentProfile(value); }

private:
    // Logging comes first, so even a refused call is seen. A refusal takes precedence over odd
    // answers and raises an error object with the probe's own text and source.
    template <class F>
    HRESULT Route(const char* name, F&& answer, VARIANT_BOOL* oddBool = nullptr,
                  LONG* oddLong = nullptr) {
        trace.push_back(name);
        if (FAILED(failWith))
            return com::ReportError(failWith, kRefusedText, Own::iid, kContainerSource);
        // In odd mode the answer is not run at all: the generic object's state stays as it was,
        // and only the given out values are filled.
        if (!oddAnswers)
            return answer();
        if (oddBool)
            *oddBool = kOddTrue;
        if (oddLong)
            *oddLong = kOddGroup;
        return S_FALSE;
    }

    bool join_;
    // Holds the inner object by its own IUnknown, which is counted apart from the container, so
    // the pair can be released. A stored generic interface would count on the container and keep
    // it alive.
    ComPtr<IUnknown> inner_;
};

// Inherits the constructor with its default argument, so Make() joins and Make(false) does not.
class ModuleProbe final : public Probe<ModuleProbe, IProfileModule, IGenericProfileModule> {
public:
    using Probe::Probe;
};

class AmpProbe final : public Probe<AmpProbe, IAmplificationModule, IGenericAmplificationModule> {
public:
    using Probe::Probe;

    // The gain-adjust vector is the generic object's.
    HRESULT get_GainAdjust(IIntegerList** out) override { return G()->get_GainAdjust(out); }
    // The gain methods skip Route, as they are not among the routed operations; the amplification
    // branch of the routing test relies on that.
    HRESULT put_GainAdjust(IIntegerList* value) override { return G()->put_GainAdjust(value); }
    HRESULT AdjustGainVal(LONG index, LONG amount) override {
        return G()->AdjustGainVal(index, amount);
    }
    HRESULT ResetGainAdjustVals() override { return G()->ResetGainAdjustVals(); }
};

class Kit : public modeltest::ModelRegistry {
protected:
    // The kit must be registered before a test makes a probe, since the probe creates the generic
    // class by its class id.
    void SetUp() override {
        ModelRegistry::SetUp();
        RegisterInProcess(testsupport::BinDir() + "/libMarlixMDK.so", kit_);
    }
    // Containers and generic objects are all gone: neither kept the other alive.
    void TearDown() override {
        EXPECT_EQ(com::module::ObjectCount(), 0) << "containers of the test are still alive";
        // The count before this covers the test's own probes; an object left inside the kit's
        // library shows up here as a library that cannot be unloaded.
        ExpectUnloadable(kit_, "generic objects of the kit are still alive");
        ModelRegistry::TearDown();
    }

    dynlib::Library kit_;
};

// Parameterised by the probe class. The generic interface type is taken from what G() returns, so
// adding a probe kind needs no second list of types.
template <class P>
class KitModule : public Kit {
protected:
    using GenericI = std::remove_reference_t<decltype(*std::declval<P>().G())>;
    static constexpr bool kAmplification = P::kAmplification;
    // The expected error follows the generic class, because each raises under its own class code.
    static Failure NoContainer() { return kAmplification ? kNoContainerAmp : kNoContainerModule; }
};

using ModuleKinds = ::testing::Types<ModuleProbe, AmpProbe>;
// Every TYPED_TEST below runs once for each of the two probe kinds.
TYPED_TEST_SUITE(KitModule, ModuleKinds);

// Each call made on the generic object through its base interfaces, and what reached the
// container.
struct Call {
    const char* name;
    std::function<HRESULT(IProfileModule*)> call;
    // Empty for an operation that must stay on the generic object.
    Trace reached;
};

// Judges the trace alone and ignores the results, as several calls fail in the base, SubmitData
// for want of a PSL among them. The amplification kind gets extra steps for the members it adds.
TYPED_TEST(KitModule, OnlyTheOverridableOperationsReachTheContainer) {
    ComPtr<TypeParam> probe = TypeParam::Make();
    ComPtr<typename TestFixture::GenericI> generic = probe->G();
    ASSERT_TRUE(generic);
    // A borrowed pointer to the common base interface, so the same rows serve both kinds; generic
    // keeps the object alive.
    IProfileModule* g = generic.get();
    // A plain module even when the amplification kind is under test. Whether the base accepts it
    // does not matter, since the probe has logged the call by then.
    ComPtr<IProfileModule> other = ModuleProbe::Make();
    ComPtr<FakeProfile> profile = FakeProfile::Make();
    const std::vector<Call> calls = {
        {"AssignTo", [&](IProfileModule* m) { return m->AssignTo(other.get()); }, {"AssignTo"}},
        {"EqualTo",
         [&](IProfileModule* m) {
             VARIANT_BOOL b;
             return m->EqualTo(other.get(), &b);
         },
         {"EqualTo"}},
        {"IsImplemented",
         [&](IProfileModule* m) {
             VARIANT_BOOL b;
             return m->IsImplemented(IBaseModule::iid, &b);
         },
         {"IsImplemented"}},
        {"GetGuid",
         [&](IProfileModule* m) {
             GUID x;
             return m->GetGuid(&x);
         },
         {"GetGuid"}},
        {"SubmitData", [&](IProfileModule* m) { return m->SubmitData(); }, {"SubmitData"}},
        {"AcquireData", [&](IProfileModule* m) { return m->AcquireData(); }, {"AcquireData"}},
        {"Enabled put",
         [&](IProfileModule* m) { return m->put_Enabled(VARIANT_TRUE); },
         {"Enabled put"}},
        {"CompatibilityGroup get",
         [&](IProfileModule* m) {
             LONG v;
             return m->get_CompatibilityGroup(&v);
         },
         {"CompatibilityGroup get"}},
        {"CompatibilityGroup put",
         [&](IProfileModule* m) { return m->put_CompatibilityGroup(2); },
         {"CompatibilityGroup put"}},
        {"IsGroupIncompatible get",
         [&](IProfileModule* m) {
             VARIANT_BOOL b;
             return m->get_IsGroupIncompatible(&b);
         },
         {"IsGroupIncompatible get"}},
        {"IsGroupIncompatible put",
         [&](IProfileModule* m) { return m->put_IsGroupIncompatible(VARIANT_TRUE); },
         {"IsGroupIncompatible put"}},
        {"Enabled get",
         [&](IProfileModule* m) {
             VARIANT_BOOL b;
             return m->get_Enabled(&b);
         },
         {}},
        {"ParentProfile put",
         [&](IProfileModule* m) { return m->put_ParentProfile(profile.get()); },
         {}},
        {"ParentProfile get",
         [&](IProfileModule* m) {
             ComPtr<IProfile> p;
             return m->get_ParentProfile(p.put());
         },
         {}},
        {"PSL put", [&](IProfileModule* m) { return m->put_PSL(nullptr); }, {}},
        {"PSL get",
         [&](IProfileModule* m) {
             ComPtr<IBasePSL> p;
             return m->get_PSL(p.put());
         },
         {}},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.name);
        probe->trace.clear();
        c.call(g);
        // Rows that fail leave an error object behind, which is dropped so that the following row
        // starts clean.
        com::ClearErrorInfo();
        EXPECT_EQ(probe->trace, c.reached);
    }
    if constexpr (TestFixture::kAmplification) {
        // The gain-adjust vector is the generic object's own.
        probe->trace.clear();
        ComPtr<IIntegerList> gains;
        ASSERT_EQ(generic->get_GainAdjust(gains.put()), S_OK);
        // A new list is empty, and AdjustGainVal needs an existing entry. Adding one value makes
        // index 0 valid, which also shows that the getter hands out the list the object works on.
        ASSERT_EQ(gains->Add(0), S_OK);
        EXPECT_EQ(generic->AdjustGainVal(0, -6), S_OK);
        EXPECT_EQ(generic->ResetGainAdjustVals(), S_OK);
        EXPECT_EQ(generic->put_GainAdjust(gains.get()), S_OK);
        EXPECT_TRUE(probe->trace.empty());
    }
    // Undoes the ParentProfile put row before the probe and the profile are released.
    ASSERT_EQ(g->put_ParentProfile(nullptr), S_OK);
}

// Makes the base and the container disagree where possible, so a correct result can only come from
// the container.
TYPED_TEST(KitModule, RoutedResultsAreTheContainersAnswers) {
    ComPtr<TypeParam> probe = TypeParam::Make();
    auto g = probe->G();
    const GUID x = MakeGuid("{01234567-89AB-4CDE-8F01-23456789ABCD}");
    probe->guid = x;
    EXPECT_EQ(Read<GUID>([&](GUID* v) { return g->GetGuid(v); }), x);

    // Two new modules compare equal in the base; the container's false wins.
    ComPtr<TypeParam> twin = TypeParam::Make();
    IBaseModule* other = twin->Self();
    // True although the two probes report different GUIDs, so the base's comparison does not
    // depend on that answer.
    EXPECT_EQ(Read<VARIANT_BOOL>([&](VARIANT_BOOL* b) { return g->GenericEqualTo(other, b); }),
              VARIANT_TRUE);
    probe->equalAnswer = VARIANT_FALSE;
    EXPECT_EQ(Read<VARIANT_BOOL>([&](VARIANT_BOOL* b) { return g->EqualTo(other, b); }),
              VARIANT_FALSE);

    // The group through the base interface is whatever the container keeps.
    ASSERT_EQ(g->put_CompatibilityGroup(7), S_OK);
    EXPECT_EQ(Read<LONG>([&](LONG* v) { return g->GenericGet_CompatibilityGroup(v); }), 7);
    EXPECT_EQ(Read<LONG>([&](LONG* v) { return g->get_CompatibilityGroup(v); }), 7);
}

// Checks that neither the HRESULT nor the out value is tidied up. The Generic members are not run
// in this mode, so no row needs a PSL or matching modules to succeed.
TYPED_TEST(KitModule, RoutedAnswersGoBackAsTheContainerGaveThem) {
    ComPtr<TypeParam> probe = TypeParam::Make();
    auto g = probe->G();
    ComPtr<TypeParam> twin = TypeParam::Make();
    IBaseModule* other = twin->Self();
    probe->oddAnswers = true;
    VARIANT_BOOL b = VARIANT_FALSE;
    LONG v = 0;
    GUID x{};
    struct Row {
        const char* name;
        std::function<HRESULT()> call;
        std::function<bool()> answered; // the value the container gave came back
    };
    const auto none = [] { return true; };
    // Compares with exactly 1 and not with "non-zero": a result changed to VARIANT_TRUE would be
    // -1 and fail.
    const auto oddTrue = [&] { return b == TypeParam::kOddTrue; };
    const std::vector<Row> rows = {
        {"AssignTo", [&] { return g->AssignTo(other); }, none},
        {"EqualTo", [&] { return g->EqualTo(other, &b); }, oddTrue},
        {"IsImplemented", [&] { return g->IsImplemented(IBaseModule::iid, &b); }, oddTrue},
        {"GetGuid", [&] { return g->GetGuid(&x); }, [&] { return x == kContainerClass; }},
        {"SubmitData", [&] { return g->SubmitData(); }, none},
        {"AcquireData", [&] { return g->AcquireData(); }, none},
        {"Enabled put", [&] { return g->put_Enabled(VARIANT_TRUE); }, none},
        {"CompatibilityGroup get", [&] { return g->get_CompatibilityGroup(&v); },
         [&] { return v == TypeParam::kOddGroup; }},
        {"CompatibilityGroup put", [&] { return g->put_CompatibilityGroup(2); }, none},
        {"IsGroupIncompatible get", [&] { return g->get_IsGroupIncompatible(&b); }, oddTrue},
        {"IsGroupIncompatible put", [&] { return g->put_IsGroupIncompatible(VARIANT_TRUE); }, none},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The rows share these variables, so they are reset to keep an earlier row's answer from
        // satisfying a later check.
        b = VARIANT_FALSE;
        v = 0;
        x = GUID{};
        EXPECT_EQ(r.call(), S_FALSE);
        EXPECT_TRUE(r.answered());
    }
}

// Writing is routed but reading is not. A container that keeps Enabled to itself therefore leaves
// the generic object's getter at its former value until GenericSet_Enabled is called.
TYPED_TEST(KitModule, EnabledGetReadsTheGenericObjectsOwnField) {
    ComPtr<TypeParam> probe = TypeParam::Make();
    auto g = probe->G();
    probe->keepsOwnEnabled = true;
    ASSERT_EQ(g->put_Enabled(VARIANT_TRUE), S_OK);
    // Proves the put did arrive, so the false read next is not the result of a lost call.
    EXPECT_TRUE(probe->ownEnabled);
    EXPECT_EQ(Read<VARIANT_BOOL>([&](VARIANT_BOOL* b) { return g->get_Enabled(b); }),
              VARIANT_FALSE);
    // Writes the generic object's field directly, and the getter follows at once.
    ASSERT_EQ(g->GenericSet_Enabled(VARIANT_TRUE), S_OK);
    EXPECT_EQ(Read<VARIANT_BOOL>([&](VARIANT_BOOL* b) { return g->get_Enabled(b); }), VARIANT_TRUE);
}

// Covers calls with no out value as well as ones returning a GUID or a LONG. Code, text and source
// are all compared, so an error raised anew on the way back would show.
TYPED_TEST(KitModule, TheContainersErrorsPassThroughUnchanged) {
    ComPtr<TypeParam> probe = TypeParam::Make();
    auto g = probe->G();
    probe->failWith = kRefused;
    // A plain module will do for both kinds: the probe refuses before the base looks at the
    // argument.
    ComPtr<ModuleProbe> other = ModuleProbe::Make();
    const std::vector<std::pair<const char*, std::function<HRESULT()>>> calls = {
        {"AssignTo", [&] { return g->AssignTo(other->Self()); }},
        {"GetGuid",
         [&] {
             GUID x;
             return g->GetGuid(&x);
         }},
        {"SubmitData", [&] { return g->SubmitData(); }},
        {"Enabled put", [&] { return g->put_Enabled(VARIANT_TRUE); }},
        {"CompatibilityGroup get",
         [&] {
             LONG v;
             return g->get_CompatibilityGroup(&v);
         }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(), kRefused);
        const testsupport::ErrorObject e = testsupport::TakeError();
        EXPECT_EQ(e.description, kRefusedText);
        EXPECT_EQ(e.source, kContainerSource);
    }
}

// Goes through the base's defaults, its errors and its copying with no special answer set on the
// probe. The steps build on one another: the Enabled flag and the gain list set on the source are
// what the later copies carry.
TYPED_TEST(KitModule, GenericMembersRunTheBaseBehaviourOnTheGenericObject) {
    ComPtr<TypeParam> probe = TypeParam::Make();
    auto g = probe->G();
    // A new module: disabled, group 0, compatible.
    EXPECT_EQ(Read<VARIANT_BOOL>([&](VARIANT_BOOL* b) { return g->get_Enabled(b); }),
              VARIANT_FALSE);
    EXPECT_EQ(Read<LONG>([&](LONG* v) { return g->GenericGet_CompatibilityGroup(v); }), 0);
    EXPECT_EQ(
        Read<VARIANT_BOOL>([&](VARIANT_BOOL* b) { return g->GenericGet_IsGroupIncompatible(b); }),
        VARIANT_FALSE);

    struct Answer {
        IID iid;
        VARIANT_BOOL implemented;
    };
    // The last entry shows that this answer differs from QueryInterface: the generic interface can
    // be queried from the object, yet it is reported as not implemented. IAmplificationModule is
    // the entry that separates the two kinds.
    for (const Answer& a :
         {Answer{IBaseModule::iid, VARIANT_TRUE}, Answer{IProfileModule::iid, VARIANT_TRUE},
          Answer{IBaseDataTransfer::iid, VARIANT_FALSE},
          Answer{IAmplificationModule::iid,
                 TestFixture::kAmplification ? VARIANT_TRUE : VARIANT_FALSE},
          Answer{IGenericProfileModule::iid, VARIANT_FALSE}}) {
        EXPECT_EQ(
            Read<VARIANT_BOOL>([&](VARIANT_BOOL* b) { return g->GenericIsImplemented(a.iid, b); }),
            a.implemented);
        // A container that adds nothing answers the same through the base interface.
        EXPECT_EQ(Read<VARIANT_BOOL>([&](VARIANT_BOOL* b) { return g->IsImplemented(a.iid, b); }),
                  a.implemented);
    }

    // The base does normalise here: 1 goes in and VARIANT_TRUE, which is -1, comes out. Compare
    // the routed getter, which hands back the container's 1 as it is.
    ASSERT_EQ(g->GenericSet_IsGroupIncompatible(1), S_OK);
    EXPECT_EQ(
        Read<VARIANT_BOOL>([&](VARIANT_BOOL* b) { return g->GenericGet_IsGroupIncompatible(b); }),
        VARIANT_TRUE);

    // Without a PSL: the module base's own error.
    EXPECT_EQ(Fails(g->GenericSubmitData()), Failure(0x80025405u, "PSL not assigned."));
    // Same code for both kinds: 0x5400 plus 5, even when the object is an amplification module.
    EXPECT_EQ(Fails(g->GenericAcquireData()), Failure(0x80025405u, "PSL not assigned."));
    // Null and incompatible arguments.
    EXPECT_EQ(Fails(g->GenericAssignTo(nullptr)), Failure(0x80025403u, "Parameter cannot be nil."));
    VARIANT_BOOL eq = VARIANT_FALSE;
    EXPECT_EQ(Fails(g->GenericEqualTo(nullptr, &eq)),
              Failure(0x80025403u, "Parameter cannot be nil."));
    // A calibration is a base module but not a profile module. The refusal carries 0x5B00 as its
    // class part, which is neither kit class's own, and it is the same for both kinds.
    ComPtr<IBaseModule> calibration = this->template New<IBaseModule>(PROGID_Calibration);
    EXPECT_EQ(Fails(g->GenericAssignTo(calibration.get())),
              Failure(0x80025B04u, "Parameter incompatible with current object."));

    // Enabled copies into the destination through its own interface, which routes to its
    // container.
    ComPtr<TypeParam> dest = TypeParam::Make();
    ASSERT_EQ(g->GenericSet_Enabled(VARIANT_TRUE), S_OK);
    // The path is long: g routes to its probe, the probe calls GenericAssignTo, that calls
    // put_Enabled on dest, and dest's probe logs it and stores it through GenericSet_Enabled. The
    // trace of dest holds that one step.
    ASSERT_EQ(g->AssignTo(dest->Self()), S_OK) << com::TakeErrorDescription();
    EXPECT_EQ(dest->trace, (Trace{"Enabled put"}));
    // Read from the destination's generic object, to show the value went all the way through and
    // not just into its container.
    EXPECT_EQ(Read<VARIANT_BOOL>([&](VARIANT_BOOL* b) { return dest->G()->get_Enabled(b); }),
              VARIANT_TRUE);
    if constexpr (TestFixture::kAmplification) {
        // The destination keeps its own list object and receives the values.
        ComPtr<IIntegerList> mine, theirs, theirsAfter;
        ASSERT_EQ(g->get_GainAdjust(mine.put()), S_OK);
        // Gives the source list a single value. Both the copy check and the index check at the end
        // count on this length.
        ASSERT_EQ(mine->Add(4), S_OK);
        ASSERT_EQ(dest->G()->get_GainAdjust(theirs.put()), S_OK);
        ASSERT_EQ(g->GenericAssignTo(dest->Self()), S_OK) << com::TakeErrorDescription();
        ASSERT_EQ(dest->G()->get_GainAdjust(theirsAfter.put()), S_OK);
        // Someone holding the destination's list before the copy keeps a live one: the object is
        // the same and its contents have changed.
        EXPECT_EQ(theirsAfter.get(), theirs.get());
        EXPECT_EQ(modeltest::ValuesOf(theirs.get()), (std::vector<LONG>{4}));
        EXPECT_EQ(
            Read<VARIANT_BOOL>([&](VARIANT_BOOL* b) { return g->GenericEqualTo(dest->Self(), b); }),
            VARIANT_TRUE);
        // A profile module that is not an amplification module is refused.
        ComPtr<ModuleProbe> plain = ModuleProbe::Make();
        EXPECT_EQ(Fails(g->GenericAssignTo(plain->Self())),
                  Failure(0x80025604u, "Parameter incompatible with current object."));
        // Indexes start at 0 and the list holds one value, so 1 is the first index past the end.
        EXPECT_EQ(Fails(g->AdjustGainVal(1, 1)), Failure(0x80025602u, "Index out of range."));
    }
}

// The generic object is hidden inside the container, so the profile must hear of the container;
// otherwise it could not match the sender to the module it holds.
TYPED_TEST(KitModule, GenericSetEnabledTellsTheParentProfileOfTheContainer) {
    ComPtr<TypeParam> probe = TypeParam::Make();
    auto g = probe->G();
    ComPtr<FakeProfile> profile = FakeProfile::Make();
    ASSERT_EQ(g->put_ParentProfile(profile.get()), S_OK);
    ASSERT_EQ(g->GenericSet_Enabled(VARIANT_TRUE), S_OK);
    // Enabled is already true, so nothing changes and the list of notifications stays at one
    // entry.
    ASSERT_EQ(g->GenericSet_Enabled(VARIANT_TRUE), S_OK); // the same again tells nothing
    ASSERT_EQ(profile->changes.size(), 1u);
    // The module the profile hears of is the container, the object it holds.
    EXPECT_TRUE(marlix::SameObject(profile->changes[0].get(), probe->Self()));
    // The recorded entries refer to the container. Dropping them and the parent lets the probe and
    // the profile be freed before the fixture counts.
    profile->changes.clear();
    ASSERT_EQ(g->put_ParentProfile(nullptr), S_OK);
}

// Takes one object through three states: no container, container set, container cleared. The error
// belongs to the generic class, as no container is there to raise one.
TYPED_TEST(KitModule, WithoutAContainerRoutedOperationsFail) {
    ComPtr<TypeParam> probe = TypeParam::Make(false);
    auto g = probe->G();
    GUID x{};
    EXPECT_EQ(Fails(g->GetGuid(&x)), TestFixture::NoContainer());
    EXPECT_EQ(Fails(g->put_Enabled(VARIANT_TRUE)), TestFixture::NoContainer());
    // What is not routed works.
    EXPECT_EQ(Read<VARIANT_BOOL>([&](VARIANT_BOOL* b) { return g->get_Enabled(b); }),
              VARIANT_FALSE);

    // The same call FinalConstruct makes when join is true, so a container may also be set after
    // the object has been in use.
    ASSERT_EQ(g->SetContainer(probe->Self()), S_OK);
    EXPECT_EQ(g->GetGuid(&x), S_OK);
    // A single entry: the two calls that failed earlier never reached the probe.
    EXPECT_EQ(probe->trace, (Trace{"GetGuid"}));
    // Null clears it again.
    ASSERT_EQ(g->SetContainer(nullptr), S_OK);
    EXPECT_EQ(Fails(g->GetGuid(&x)), TestFixture::NoContainer());
}

// Covers a generic object that is not aggregated. Here the container is a separate object and must
// be held by a counted reference. For the object's own outer such a reference would be a cycle,
// which the fixture's count of zero rules out in the other tests.
TYPED_TEST(KitModule, AGenericObjectOnItsOwnHoldsItsContainerCounted) {
    ComPtr<typename TestFixture::GenericI> generic =
        this->template New<typename TestFixture::GenericI>(TestFixture::kAmplification
                                                               ? CLSID_GenericAmplificationModule
                                                               : CLSID_GenericProfileModule);
    ASSERT_TRUE(generic);
    // Its own interface would route every operation to itself.
    EXPECT_EQ(Fails(generic->SetContainer(generic.get())),
              Failure(TestFixture::kAmplification ? 0x80025604u : 0x80025404u,
                      "Parameter incompatible with current object."));

    // This probe has an inner generic object of its own too; generic is a second one that routes
    // to the same container.
    ComPtr<TypeParam> probe = TypeParam::Make();
    const GUID x = MakeGuid("{11111111-2222-4333-8444-555555555555}");
    probe->guid = x;
    ASSERT_EQ(generic->SetContainer(probe->Self()), S_OK);
    // An uncounted pointer for reading the trace later. It remains valid only because generic
    // holds the probe once the last ComPtr is cleared.
    TypeParam* raw = probe.get();
    probe = nullptr; // the generic object keeps it
    EXPECT_EQ(Read<GUID>([&](GUID* v) { return generic->GetGuid(v); }), x);
    EXPECT_EQ(raw->trace, (Trace{"GetGuid"}));
    // Releasing the generic object releases the container (the fixture counts both).
}

// SetContainer on the profile interface accepts a pointer type that is too general for this class,
// so the check has to be made at run time. The test tries a plain module, an amplification module
// seen as a profile module, null, and the object itself.
TEST_F(Kit, TheAmplificationModuleTakesOnlyAnAmplificationContainerThroughTheProfileInterface) {
    ComPtr<AmpProbe> probe = AmpProbe::Make();
    // Asked of the container, which passes the query to its inner object and so reaches the
    // amplification class by its profile interface.
    ComPtr<IGenericProfileModule> asProfile = marlix::QueryAs<IGenericProfileModule>(probe->Self());
    ASSERT_TRUE(asProfile);
    ComPtr<ModuleProbe> plain = ModuleProbe::Make();
    EXPECT_EQ(Fails(asProfile->SetContainer(plain->Self())),
              Failure(0x80025604u, "Parameter incompatible with current object."));
    // The previous container stays.
    GUID x{};
    // Answered by the first probe: the refused call did not clear or replace it, and plain was
    // never asked.
    ASSERT_EQ(asProfile->GetGuid(&x), S_OK);
    EXPECT_EQ(probe->trace, (Trace{"GetGuid"}));
    EXPECT_TRUE(plain->trace.empty());

    // An amplification container given as a profile module is taken; the Generic members of
    // both interfaces are the amplification ones.
    ASSERT_EQ(asProfile->SetContainer(static_cast<IProfileModule*>(probe->Self())), S_OK);
    VARIANT_BOOL b = VARIANT_FALSE;
    // A true answer shows that the profile interface's Generic member runs the amplification
    // version, since a plain generic module answers false for this interface.
    ASSERT_EQ(asProfile->GenericIsImplemented(IAmplificationModule::iid, &b), S_OK);
    EXPECT_EQ(b, VARIANT_TRUE);
    ASSERT_EQ(asProfile->SetContainer(nullptr), S_OK);
    // Raised with 0x5600 in its class part although the call came through the profile interface:
    // the code follows the object, not the interface used.
    EXPECT_EQ(Fails(asProfile->GetGuid(&x)), kNoContainerAmp);
    ASSERT_EQ(asProfile->SetContainer(probe->Self()), S_OK);

    // A generic amplification module given itself as a profile module would route to itself.
    ComPtr<IGenericProfileModule> alone =
        New<IGenericProfileModule>(CLSID_GenericAmplificationModule);
    ASSERT_TRUE(alone);
    EXPECT_EQ(Fails(alone->SetContainer(alone.get())),
              Failure(0x80025604u, "Parameter incompatible with current object."));
    // The rejected attempt stored nothing, so the object still behaves as one without a container.
    EXPECT_EQ(Fails(alone->GetGuid(&x)), kNoContainerAmp);
}

// Checks the registry entries the library makes and ties them to behaviour: each class can be
// created alone and keeps the aggregation rule. The last part asks the category manager and not
// the registry keys, which is the way a PSL is looked up.
TEST_F(Kit, RegistersItsThreeClassesAndItsTypeLibraryButNoCategory) {
    struct Class {
        CLSID clsid;
        const char* progId;
    };
    for (const Class& c :
         {Class{CLSID_GenericProfileModule, PROGID_GenericProfileModule},
          Class{CLSID_GenericAmplificationModule, PROGID_GenericAmplificationModule},
          Class{CLSID_GenericProfilePsl, PROGID_GenericProfilePsl}}) {
        SCOPED_TRACE(c.progId);
        CLSID found{};
        ASSERT_EQ(CLSIDFromProgID(c.progId, &found), S_OK);
        EXPECT_EQ(found, c.clsid);
        const std::string key = "CLSID\\" + com::FormatGuid(c.clsid);
        registry::Key server, categories;
        ASSERT_EQ(registry::Key::Open(registry::Root::ClassesRoot, key + "\\InprocServer32", server,
                                      registry::Access::Read),
                  registry::ERROR_SUCCESS);
        std::string model;
        EXPECT_EQ(server.GetString("ThreadingModel", model), registry::ERROR_SUCCESS);
        EXPECT_EQ(model, "Apartment");
        // The key is expected to be absent, so any result but success passes.
        EXPECT_NE(registry::Key::Open(registry::Root::ClassesRoot, key + "\\Implemented Categories",
                                      categories, registry::Access::Read),
                  registry::ERROR_SUCCESS);
        // Creatable on its own (one new object each time) and as an aggregated inner object,
        // which only hands out its inner IUnknown.
        EXPECT_TRUE(New<IUnknown>(c.clsid));
        // Serves merely as an outer object to aggregate into. It is left unjoined, as no routed
        // call is made on it.
        ComPtr<ModuleProbe> outer = ModuleProbe::Make(false);
        void* inner = nullptr;
        // An outer object is given together with an interface other than IUnknown. COM forbids
        // that, because the outer must obtain the inner object's own IUnknown; the call fails and
        // the pointer stays null.
        EXPECT_EQ(CoCreateInstance(c.clsid, outer->Self(), CLSCTX_INPROC_SERVER, IBaseModule::iid,
                                   &inner),
                  CLASS_E_NOAGGREGATION);
        EXPECT_EQ(inner, nullptr);
    }
    // Both temporaries live until the comparison is done, so the second object cannot reuse the
    // first one's address and hide a shared instance.
    EXPECT_NE(New<IUnknown>(CLSID_GenericProfilePsl).get(),
              New<IUnknown>(CLSID_GenericProfilePsl).get());
    registry::Key typelib;
    ASSERT_EQ(registry::Key::Open(registry::Root::ClassesRoot,
                                  "TypeLib\\{B148FB2E-9B72-4800-80AA-C2730527A8D9}\\1.0", typelib,
                                  registry::Access::Read),
              registry::ERROR_SUCCESS);
    std::string name;
    EXPECT_EQ(typelib.GetString("", name), registry::ERROR_SUCCESS);
    EXPECT_EQ(name, "MarlixMDK");
    // Checks that each interface is registered under its own id with its plain name.
    for (const auto& [iid, expected] :
         {std::pair{IGenericProfileModule::iid, "IGenericProfileModule"},
          std::pair{IGenericAmplificationModule::iid, "IGenericAmplificationModule"},
          std::pair{IGenericProfilePsl::iid, "IGenericProfilePsl"}}) {
        registry::Key iface;
        ASSERT_EQ(registry::Key::Open(registry::Root::ClassesRoot,
                                      "Interface\\" + com::FormatGuid(iid), iface,
                                      registry::Access::Read),
                  registry::ERROR_SUCCESS);
        EXPECT_EQ(iface.GetString("", name), registry::ERROR_SUCCESS);
        EXPECT_EQ(name, expected);
    }
    // Nothing of the kit is a PSL the HAL would find.
    ComPtr<ICatInformation> info;
    ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                               ICatInformation::iid, info.put_void()),
              S_OK);
    ComPtr<IEnumGUID> e;
    // One implemented category is asked for. The count of -1 with a null list means that required
    // categories play no part in the choice.
    ASSERT_EQ(info->EnumClassesOfCategories(1, &CATID_MARLIX_PSL, static_cast<ULONG>(-1), nullptr,
                                            e.put()),
              S_OK);
    GUID g{};
    ULONG n = 0;
    // Passes both when no enumerator is given and when its first Next finds nothing. A class of
    // any library in this category would fail it, so the registry must hold no other PSL
    // registered there.
    EXPECT_FALSE(e && e->Next(1, &g, &n) == S_OK);
}

} // namespace
