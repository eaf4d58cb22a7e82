// The Quenta amplification module: defaults, range checks, list ownership, copy and compare;
// and the check its PSL makes of the curves before they are sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/model/base_module.h"
#include "core/model/tests/sdk_fixture.h"
#include "modules/quenta/quenta_module.h"
#include "modules/tests/module_fixture.h"
#include "psl/pelagon_base/common_functions.h"
#include "testing/errors.h"

using namespace marlix;
using testsupport::Fails;
using testsupport::Failure;

namespace {

using Q = IQuentaModule;
using Points = std::vector<std::pair<LONG, LONG>>;

// Exercises the module through its COM interfaces, from creation by class id to the check made
// before its data is sent. The fixture names the module library and turns getters and lists into
// plain values, so that a whole curve can be compared in one expectation. Tests create their own
// modules and then change them step by step, which makes the order of statements matter: later
// expectations build on values left by earlier ones. Rejected calls are compared by error code
// and, where it matters, by message text.
class QuentaModule : public moduletest::ModuleLibraries {
protected:
    QuentaModule() : ModuleLibraries({"MarlixQuentaModules"}) {}
    static ComPtr<Q> New() { return Create<Q>(CLSID_QuentaModule); }
    static ComPtr<IHearingData> List(Q* q, HRESULT (IBaseQuentaModule::*get)(IHearingData**)) {
        ComPtr<IHearingData> l;
        EXPECT_EQ((q->*get)(l.put()), S_OK);
        return l;
    }
    // Flattens a list to (frequency, value) pairs in index order, so comparing two results also
    // compares the order of their points.
    static Points PointsOf(IHearingData* l) {
        Points out;
        LONG n = 0;
        l->get_Count(&n);
        for (LONG i = 0; i < n; ++i) {
            LONG f = 0, v = 0;
            l->get_Frequencies(i, &f);
            l->get_Items(i, &v);
            out.emplace_back(f, v);
        }
        return out;
    }
    // Spells the frequencies out instead of using the module's own constant, so a change to that
    // table makes the defaults test fail.
    static Points Standard(LONG value) {
        Points p;
        for (LONG f : {125, 250, 500, 750, 1000, 1500, 2000, 3000, 4000, 6000})
            p.emplace_back(f, value);
        return p;
    }
    // Takes getters declared in the base interface. &Q::get_ComfortSlewRate has the type of
    // IBaseQuentaModule, where it is declared, even though it is named through Q.
    template <class T>
    static T Get(Q* q, HRESULT (IBaseQuentaModule::*get)(T*)) {
        T v{};
        EXPECT_EQ((q->*get)(&v), S_OK);
        return v;
    }
    // Getters declared in IQuentaModule itself have another member-pointer type that does not
    // convert to the base's, hence this second helper.
    template <class T>
    static T GetOwn(Q* q, HRESULT (Q::*get)(T*)) {
        T v{};
        EXPECT_EQ((q->*get)(&v), S_OK);
        return v;
    }
};

TEST_F(QuentaModule, ANewModuleHoldsItsDefaults) {
    ComPtr<Q> q = New();
    EXPECT_EQ(PointsOf(List(q.get(), &Q::get_MaximumOutputLimits).get()), Standard(80));
    EXPECT_EQ(PointsOf(List(q.get(), &Q::get_ComfortTargets).get()), Standard(60));
    EXPECT_EQ(PointsOf(List(q.get(), &Q::get_AudibilityTargets).get()), Standard(40));
    EXPECT_EQ(PointsOf(List(q.get(), &Q::get_MaximumGains).get()), Standard(10));
    EXPECT_EQ(Get<LONG>(q.get(), &Q::get_ComfortSlewRate), 20);
    EXPECT_EQ(Get<LONG>(q.get(), &Q::get_AudibilitySlewRate), 20);
    EXPECT_EQ(Get<LONG>(q.get(), &Q::get_ComfortPercentile), 90);
    EXPECT_EQ(Get<LONG>(q.get(), &Q::get_AudibilityPercentile), 30);
    EXPECT_EQ(Get<LONG>(q.get(), &Q::get_GainSlewDown), 3);
    EXPECT_EQ(Get<LONG>(q.get(), &Q::get_GainSlewUp), 3);
    for (auto get : {&Q::get_FixedGainMode, &Q::get_DisabledMOLMode, &Q::get_FlatGainMode,
                     &Q::get_FlatMOLMode})
        EXPECT_EQ(GetOwn<VARIANT_BOOL>(q.get(), get), VARIANT_FALSE);
    // List() accepts only base-interface getters, so the offsets are fetched directly.
    ComPtr<IHearingData> offsets;
    ASSERT_EQ(q->get_FlatGainOffsets(offsets.put()), S_OK);
    EXPECT_TRUE(PointsOf(offsets.get()).empty());
    EXPECT_EQ(GetOwn<LONG>(q.get(), &Q::get_FlatGainRefFrequency), 1000);
    EXPECT_EQ(GetOwn<LONG>(q.get(), &Q::get_FlatMOLRefFrequency), 1000);
    GUID g{};
    ASSERT_EQ(q->GetGuid(&g), S_OK);
    EXPECT_EQ(g, CLSID_QuentaModule);
    VARIANT_BOOL has = VARIANT_FALSE;
    // Asks for the interface at several levels of the inheritance chain, which shows that the
    // levels pass the question on to their bases.
    for (const IID& iid : {IQuentaModule::iid, IBaseQuentaModule::iid, IAmplificationModule::iid,
                           IProfileModule::iid}) {
        ASSERT_EQ(q->IsImplemented(iid, &has), S_OK);
        EXPECT_EQ(has, VARIANT_TRUE);
    }
    // Any non-zero boolean is stored as true.
    ASSERT_EQ(q->put_FlatMOLMode(1), S_OK);
    EXPECT_EQ(GetOwn<VARIANT_BOOL>(q.get(), &Q::get_FlatMOLMode), VARIANT_TRUE);
}

// Runs one module through a table of puts. The rows share its state, so an accepted value stays in
// place for the rows that follow: Comfort Percentile goes 90, 99, 1 and is still 1 after 0 and 100
// are refused.
TEST_F(QuentaModule, ScalarsKeepTheirRanges) {
    ComPtr<Q> q = New();
    struct Case {
        HRESULT (IBaseQuentaModule::*put)(LONG);
        HRESULT (IBaseQuentaModule::*get)(LONG*);
        LONG value;
        uint32_t hr; // 0: accepted
        std::string text;
    };
    const std::string percentile = "Invalid Comfort Percentile. Values must be between 1 and 99";
    for (const Case& c : std::vector<Case>{
             {&Q::put_ComfortPercentile, &Q::get_ComfortPercentile, 99, 0, ""},
             {&Q::put_ComfortPercentile, &Q::get_ComfortPercentile, 1, 0, ""},
             {&Q::put_ComfortPercentile, &Q::get_ComfortPercentile, 0, 0x8002764C, percentile},
             {&Q::put_ComfortPercentile, &Q::get_ComfortPercentile, 100, 0x8002764C, percentile},
             {&Q::put_GainSlewUp, &Q::get_GainSlewUp, 9, 0, ""},
             {&Q::put_GainSlewUp, &Q::get_GainSlewUp, 10, 0x8002764E,
              "Invalid Gain Slew Up rate. Values must be between 1 and 9"},
             {&Q::put_GainSlewDown, &Q::get_GainSlewDown, 0, 0x8002764F,
              "Invalid Gain Slew Down rate. Values must be between 1 and 9"},
             {&Q::put_AudibilitySlewRate, &Q::get_AudibilitySlewRate, 19, 0x80027652,
              "Invalid Audibility Slew Rate. Values must be between 20 and 60"},
             {&Q::put_ComfortSlewRate, &Q::get_ComfortSlewRate, 61, 0x80027651,
              "Invalid Comfort Slew Rate. Values must be between 20 and 60"},
             {&Q::put_AudibilityPercentile, &Q::get_AudibilityPercentile, 100, 0x8002764D,
              "Invalid Audibility Percentile. Values must be between 1 and 99"},
         }) {
        // Read just before the put, because a refused value must leave whatever the previous rows
        // had stored.
        const LONG before = Get<LONG>(q.get(), c.get);
        const Failure f = Fails((q.get()->*c.put)(c.value));
        if (c.hr == 0) {
            EXPECT_EQ(f.hr, 0u) << f;
            EXPECT_EQ(Get<LONG>(q.get(), c.get), c.value);
        } else {
            EXPECT_EQ(f, (Failure{c.hr, c.text})) << c.value;
            EXPECT_EQ(Get<LONG>(q.get(), c.get), before);
        }
    }
}

TEST_F(QuentaModule, ListsAreTheModulesOwn) {
    ComPtr<Q> q = New();
    ComPtr<IHearingData> comfort = List(q.get(), &Q::get_ComfortTargets);
    // Index 4 is the fifth default frequency, 1000 Hz. Changing the fetched list must show up when
    // the property is read again.
    ASSERT_EQ(comfort->put_Items(4, 75), S_OK);
    EXPECT_EQ(PointsOf(List(q.get(), &Q::get_ComfortTargets).get())[4],
              (std::pair<LONG, LONG>{1000, 75}));
    ComPtr<IHearingData> mine = CreateList<IHearingData>();
    // The list is still empty when it is put and gets its point afterwards, so finding 500 Hz in
    // the module proves that the object itself was stored.
    ASSERT_EQ(q->put_MaximumGains(mine.get()), S_OK);
    ASSERT_EQ(mine->Add(500, 12), S_OK);
    EXPECT_EQ(PointsOf(List(q.get(), &Q::get_MaximumGains).get()), (Points{{500, 12}}));
}

TEST_F(QuentaModule, CopyAndCompare) {
    ComPtr<Q> a = New();
    ComPtr<Q> b = New();
    EXPECT_TRUE(Equal(a.get(), b.get()));
    // Copying a module onto itself must succeed and change nothing, so it still equals the
    // untouched b.
    ASSERT_EQ(a->AssignTo(a.get()), S_OK);
    EXPECT_TRUE(Equal(a.get(), b.get()));

    ComPtr<IHearingData> gains = List(a.get(), &Q::get_MaximumGains);
    // A single value, 750 Hz at index 3, is the only difference at this point, which shows that
    // the curves take part in the comparison.
    ASSERT_EQ(gains->put_Items(3, -5), S_OK);
    EXPECT_FALSE(Equal(a.get(), b.get()));
    // The following changes touch a scalar, a mode, a reference frequency and an offset list, so
    // that the copy has to handle each kind of property.
    ASSERT_EQ(a->put_ComfortPercentile(80), S_OK);
    ASSERT_EQ(a->put_FlatGainMode(VARIANT_TRUE), S_OK);
    ASSERT_EQ(a->put_FlatMOLRefFrequency(2000), S_OK);
    ComPtr<IHearingData> offsets;
    ASSERT_EQ(a->get_FlatMOLOffsets(offsets.put()), S_OK);
    ASSERT_EQ(offsets->Add(750, 3), S_OK);

    // Taken before the copy, so that the list b held earlier can be compared with the one it holds
    // afterwards.
    ComPtr<IHearingData> bGains = List(b.get(), &Q::get_MaximumGains);
    ASSERT_EQ(a->AssignTo(b.get()), S_OK) << com::TakeErrorDescription();
    EXPECT_TRUE(Equal(a.get(), b.get()));
    EXPECT_TRUE(SameObject(List(b.get(), &Q::get_MaximumGains).get(), bGains.get()))
        << "Dest keeps its own list objects";
    EXPECT_EQ(PointsOf(bGains.get())[3], (std::pair<LONG, LONG>{750, -5}));
    EXPECT_EQ(Get<LONG>(b.get(), &Q::get_ComfortPercentile), 80);
    EXPECT_EQ(GetOwn<LONG>(b.get(), &Q::get_FlatMOLRefFrequency), 2000);
    ComPtr<IHearingData> bOffsets;
    ASSERT_EQ(b->get_FlatMOLOffsets(bOffsets.put()), S_OK);
    EXPECT_EQ(PointsOf(bOffsets.get()), (Points{{750, 3}}));
    // One mode is flipped in b alone. The modules must differ again, which also shows that a and b
    // do not share their modes after the copy.
    ASSERT_EQ(b->put_FlatGainMode(VARIANT_FALSE), S_OK);
    EXPECT_FALSE(Equal(a.get(), b.get()));

    // Another kind of module: occurrence 4 under the module's code.
    ComPtr<IBaseModule> other;
    ASSERT_EQ(CoCreateInstance(CLSID_ProfileConfig, nullptr, CLSCTX_INPROC_SERVER, IBaseModule::iid,
                               other.put_void()),
              S_OK);
    VARIANT_BOOL eq = VARIANT_TRUE;
    // DoAssignTo and DoEqualTo both call their base before making their own interface query, so
    // the expected code is the one raised further down the chain.
    EXPECT_EQ(Fails(a->AssignTo(other.get())).hr, 0x80025604u) << "amplification base first";
    EXPECT_EQ(Fails(a->EqualTo(other.get(), &eq)).hr, 0x80025604u);
}

TEST_F(QuentaModule, CurvesAreCheckedBeforeTheyAreSent) {
    ComPtr<Q> q = New();
    EXPECT_NO_THROW(ValidateQUENTADataBeforeSubmit(q.get()));
    // Catches the raised error and rebuilds the code and text from it. When nothing is raised it
    // returns an empty Failure, so an expectation fails in the normal way.
    auto failure = [&]() -> Failure {
        try {
            ValidateQUENTADataBeforeSubmit(q.get());
        } catch (const SdkError& e) {
            return {SdkHresult(e.componentCode(), e.occurrenceCode()), e.what()};
        }
        return {};
    };
    ASSERT_EQ(q->put_AudibilityPercentile(90), S_OK); // equal to comfort: fine
    EXPECT_NO_THROW(ValidateQUENTADataBeforeSubmit(q.get()));
    // 91 lies within the setter's range of 1 to 99, so the put succeeds. It is above the comfort
    // percentile of 90, and only the later check compares the two.
    ASSERT_EQ(q->put_AudibilityPercentile(91), S_OK);
    EXPECT_EQ(failure().hr, 0x80025650u);
    ASSERT_EQ(q->put_AudibilityPercentile(30), S_OK);

    ComPtr<IHearingData> gains = List(q.get(), &Q::get_MaximumGains);
    // Index 9 is the last point, 6000 Hz. The list takes -66 without complaint; the check refuses
    // it as one below -65, and the upper bound of 100 is tried next.
    ASSERT_EQ(gains->put_Items(9, -66), S_OK);
    EXPECT_EQ(
        failure(),
        (Failure{0x8002564Bu, "Invalid Maximum Gain values. Values must be between -65 and 100"}));
    ASSERT_EQ(gains->put_Items(9, 100), S_OK);
    ComPtr<IHearingData> mol = List(q.get(), &Q::get_MaximumOutputLimits);
    // Tries both sides of the upper limit at the first point: 141 is refused and 140 passes.
    ASSERT_EQ(mol->put_Items(0, 141), S_OK);
    EXPECT_EQ(failure().hr, 0x80025648u);
    ASSERT_EQ(mol->put_Items(0, 140), S_OK);
    EXPECT_NO_THROW(ValidateQUENTADataBeforeSubmit(q.get()));

    // Fewer than two points, checked before any value.
    ComPtr<IHearingData> one = CreateList<IHearingData>();
    ASSERT_EQ(one->Add(1000, 200), S_OK);
    ASSERT_EQ(q->put_AudibilityTargets(one.get()), S_OK);
    EXPECT_EQ(
        failure(),
        (Failure{0x80025646u,
                 "Invalid Audibility Target values. Number of values must be greater than 2"}));
    // The audibility list still has a single point, so two curves are now unacceptable, and the
    // expected code tells which of them is reported.
    ASSERT_EQ(q->put_ComfortTargets(nullptr), S_OK);
    EXPECT_EQ(failure().hr, 0x80025645u) << "comfort is checked first";
}

} // namespace
