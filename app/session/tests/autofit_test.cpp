// Autofit through the fitting-formula modules: the grids and curves worked by hand from the
// audiograms of the target tests, and the session driving the real modules on products of the
// real product libraries (created from the session's core), each call seen by a recording
// module in front of the real one. The residual is measured through the product's own graph.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "audimorbase/audimorbase.h"
#include "audimorcrest/audimorcrest.h"
#include "autofit.h"
#include "brovik_product.h"
#include "com/errorinfo.h"
#include "com/object.h"
#include "com/safearray.h"
#include "core_wrapper.h"
#include "device_session.h"
#include "graph_check.h"
#include "testing/folders.h"
#include "testing/registry_store.h"
#include "testsupport/product_access.h"

namespace corvane {
namespace {

using Thresholds = std::array<std::int32_t, kTargetPoints>;
using Curve = std::vector<double>;

// The audiograms of the target tests, with their rows as those tests work them out.
const Thresholds kWorked = {40, 20, 21, 60, 39, 59, 80, 10, 50, 90, 70};
// Zero up to 3000 Hz, then 70, 90 and 60 at 4000, 6000 and 8000 Hz.
const Thresholds kSteepTop = {0, 0, 0, 0, 0, 0, 0, 0, 70, 90, 60};

// A snapshot of the product's values; comparing two of them tells whether a fit or a failed call
// changed the product.
std::vector<LONG> ValuesOf(IProduct2* product) {
    return products_test::Values(products_test::Int(product).get());
}

// The size check ends only this helper, before the loop could index past a shorter curve; the
// calling test goes on. The tolerance covers the rounding of the values worked by hand.
void ExpectCurve(const Curve& got, const Curve& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(got[i], want[i], 0.001) << what << " point " << i;
}

// Each case runs one curve maker on one audiogram and compares its grid and all rows. Row 0 is the
// 40-dB curve and row 1 the 65-dB curve.
TEST(corvane_session_AutofitGrids, WorkedAudiogramsOnTheThreeGrids) {
    struct Case {
        const char* name;
        Thresholds hl;
        AutofitCurves (*make)(const TargetRows&);
        std::vector<int> grid;
        std::array<Curve, kTargetRows> curves;
    };
    // Grid A adds 2500, 3500, 5000 and 7500 Hz to the audiometric points. Each added point is the
    // plain mean of its two neighbours, not weighted by frequency: in the steep 40-dB row, 7500 Hz
    // is (45 + 40) / 2 = 42.5 although it lies closer to 8000 Hz.
    const std::vector<int> a = {125,  250,  500,  750,  1000, 1500, 2000, 2500,
                                3000, 3500, 4000, 5000, 6000, 7500, 8000};
    // Grid B adds 150, 2500, 6500 and 12000 Hz. The first three are means of their neighbours,
    // such as (20 + 0) / 2 = 10 at 150 Hz in the worked 40-dB row. 12000 Hz has no upper neighbour
    // and repeats the 8000 Hz value.
    const std::vector<int> b = {125,  150,  250,  500,  750,  1000, 1500, 2000,
                                2500, 3000, 4000, 6000, 6500, 8000, 12000};
    const std::vector<Case> cases = {
        {"worked audiogram, audiometric grid",
         kWorked,
         AudiometricCurves,
         {125, 250, 500, 750, 1000, 1500, 2000, 3000, 4000, 6000, 8000},
         {{{20, 0, 1, 40, 19, 39, 50, 0, 30, 40, 40},
           {12, 0, 0.6, 25, 11.4, 23.4, 41, 0, 18, 24, 24},
           {0, 0, 0, 6.6289, 0, 6.1696, 17.4938, 0, 2.5119, 2.5119, 2.5119}}}},
        {"worked audiogram, grid A",
         kWorked,
         ExtendedCurvesA,
         a,
         {{{20, 0, 1, 40, 19, 39, 50, 25, 0, 15, 30, 35, 40, 40, 40},
           {12, 0, 0.6, 25, 11.4, 23.4, 41, 20.5, 0, 9, 18, 21, 24, 24, 24},
           {0, 0, 0, 6.6289, 0, 6.1696, 17.4938, 8.7469, 0, 1.25595, 2.5119, 2.5119, 2.5119, 2.5119,
            2.5119}}}},
        {"worked audiogram, grid B",
         kWorked,
         ExtendedCurvesB,
         b,
         {{{20, 10, 0, 1, 40, 19, 39, 50, 25, 0, 30, 40, 40, 40, 40},
           {12, 6, 0, 0.6, 25, 11.4, 23.4, 41, 20.5, 0, 18, 24, 24, 24, 24},
           {0, 0, 0, 0, 6.6289, 0, 6.1696, 17.4938, 8.7469, 0, 2.5119, 2.5119, 2.5119, 2.5119,
            2.5119}}}},
        // 6000 and 8000 Hz differ here, so the means above 4000 Hz and the repeated 8000 Hz
        // show.
        {"steep top, grid A",
         kSteepTop,
         ExtendedCurvesA,
         a,
         {{{0, 0, 0, 0, 0, 0, 0, 0, 0, 22.5, 45, 45, 45, 42.5, 40},
           {0, 0, 0, 0, 0, 0, 0, 0, 0, 16.5, 33, 33, 33, 29, 25},
           {0, 0, 0, 0, 0, 0, 0, 0, 0, 5.8471, 11.6942, 11.6942, 11.6942, 9.16155, 6.6289}}}},
        {"steep top, grid B",
         kSteepTop,
         ExtendedCurvesB,
         b,
         {{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 45, 45, 42.5, 40, 40},
           {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 33, 33, 29, 25, 25},
           {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 11.6942, 11.6942, 9.16155, 6.6289, 6.6289}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AutofitCurves got = c.make(TargetsFromThresholds(c.hl, false));
        EXPECT_EQ(got.grid, c.grid);
        for (int r = 0; r < kTargetRows; ++r)
            ExpectCurve(got.curves[r], c.curves[r], "row " + std::to_string(r));
    }
}

// The circuit selects grid A, grid B or neither, and the switch can only take an extended grid
// away: circuit 9 gets grid B with the switch on and the audiometric points with it off, while
// circuits 8, 23 and 65 have 11 points even with it on.
TEST(corvane_session_AutofitGrids, CrestGridByCircuitAndFeatureSwitch) {
    struct Case {
        int circuit;
        bool extended;
        std::size_t points;
        int second; // the grid's second frequency tells A (250) from B (150)
    };
    const std::vector<Case> cases = {
        {1, true, 15, 250},  {2, true, 15, 250},  {66, true, 15, 250}, {9, true, 15, 150},
        {15, true, 15, 150}, {22, true, 15, 150}, {8, true, 11, 250},  {23, true, 11, 250},
        {65, true, 11, 250}, {1, false, 11, 250}, {9, false, 11, 250}, {66, false, 11, 250},
    };
    const TargetRows rows = TargetsFromThresholds(kWorked, false);
    for (const Case& c : cases) {
        SCOPED_TRACE("circuit " + std::to_string(c.circuit) + (c.extended ? " on" : " off"));
        const AutofitCurves got = CrestCurves(rows, c.circuit, c.extended);
        EXPECT_EQ(got.grid.size(), c.points);
        // Both extended grids have 15 points, so the size alone would not tell them apart.
        EXPECT_EQ(got.grid.at(1), c.second);
        for (const Curve& curve : got.curves)
            EXPECT_EQ(curve.size(), c.points);
    }
}

// One call a module received.
struct Call {
    // The name is also what failAt is compared with; setting the product is recorded as "Product".
    std::string name;
    std::vector<double> values; // the frequencies or the target points
    // Set by AddTargetSafe only; the other calls leave it at 0.
    double level = 0;
    // The count the caller passed, kept beside the values so that a test can check both.
    LONG count = 0;
    // Holds no reference; the tests use it only to compare addresses.
    IProduct2* product = nullptr;
};

// A module in front of the real one (or of none: then every call succeeds and the product is
// not touched): records every call, passes it on, and makes the call named failAt fail.
class RecordingModule final : public com::ComObject<RecordingModule, audimorcrest::IAutoFit> {
public:
    // The call list belongs to the fixture and must outlive the module. The name of the failing
    // call is copied here, so a later change of the fixture's failAt_ reaches only modules created
    // afterwards.
    RecordingModule(AutofitModule real, std::vector<Call>* calls, std::string failAt)
        : real_(std::move(real)), calls_(calls), failAt_(std::move(failAt)) {}

    // The raw-pointer variants and the getters are not part of the expected sequence. They fail
    // and record nothing, so a session that used them would not get through a fit.
    HRESULT SetFrequencies(LONG, double*) override { return E_NOTIMPL; }
    HRESULT SetFrequenciesSafe(SAFEARRAY** freqs, LONG n) override {
        // The array is read before the call is passed on, so the record shows what the session
        // handed over, whatever the real module does with it.
        Call c{"SetFrequenciesSafe", Read(freqs, n), 0, n, nullptr};
        calls_->push_back(c);
        return Pass(c.name, [&] { return real_->SetFrequenciesSafe(freqs, n); });
    }
    HRESULT ClearTargets() override {
        calls_->push_back({"ClearTargets", {}, 0, 0, nullptr});
        return Pass("ClearTargets", [&] { return real_->ClearTargets(); });
    }
    HRESULT AddTarget(double, LONG, double*) override { return E_NOTIMPL; }
    HRESULT AddTargetSafe(double level, SAFEARRAY** points, LONG n) override {
        calls_->push_back({"AddTargetSafe", Read(points, n), level, n, nullptr});
        return Pass("AddTargetSafe", [&] { return real_->AddTargetSafe(level, points, n); });
    }
    // The pointer is recorded even when it is null or the real module refuses the product, which
    // is how the failure test can see that the attempt was made.
    HRESULT put_Product(IProduct2* value) override {
        calls_->push_back({"Product", {}, 0, 0, value});
        return Pass("Product", [&] { return real_->put_Product(value); });
    }
    HRESULT get_Product(IProduct2**) override { return E_NOTIMPL; }
    HRESULT AutoFit() override {
        calls_->push_back({"AutoFit", {}, 0, 0, nullptr});
        return Pass("AutoFit", [&] { return real_->AutoFit(); });
    }
    HRESULT get_Version(BSTR*) override { return E_NOTIMPL; }

private:
    // Uses EXPECT checks because the fatal ASSERT forms cannot stand in a function that returns a
    // value. With no array pointer the result is empty and the test is already marked as failed.
    static std::vector<double> Read(SAFEARRAY** sa, LONG n) {
        std::vector<double> out;
        EXPECT_TRUE(sa && *sa);
        if (sa) {
            EXPECT_EQ(com::ReadArrayIn(*sa, n, out), S_OK);
        }
        return out;
    }
    // The real call first, then the scripted failure: what the real one set stays.
    template <class F>
    HRESULT Pass(const std::string& name, F call) {
        // Without a real module the call counts as successful.
        const HRESULT hr = real_ ? call() : S_OK;
        // The scripted failure replaces the real result and leaves a text with it, which the
        // session is expected to raise as a DeviceFailure.
        if (name == failAt_)
            return com::ReportError(E_FAIL, name + " went wrong. [Recording]");
        return hr;
    }

    AutofitModule real_;
    std::vector<Call>* calls_;
    std::string failAt_;
};

// Each test gets its own registry with the libraries registered in it and a session whose module
// creation is replaced. An autofit then runs its usual path, but the module it receives is a
// RecordingModule that writes to calls_. Since a module is made within each autofit, passOn_ and
// failAt_ must be set before the autofit is called.
class corvane_session_Autofit : public testsupport::TempRegistry {
protected:
    void SetUp() override {
        TempRegistry::SetUp();
        // Product libraries and fitting modules are found through the registry, so they are
        // registered before the session asks for any of them.
        for (const char* lib :
             {"Brovik", "CorvaneKX2160", "CorvaneKX2104Cfg", "AudimorCrest", "AudimorBase"}) {
            const testsupport::ToolResult r =
                RegsvrInStore({testsupport::BinDir() + "/lib" + lib + ".so"});
            ASSERT_EQ(r.exit, 0) << lib << ": " << r.err << r.out;
        }
        // The program state outlives a single test; without this reset the circuit, switches and
        // selections of an earlier test would carry over.
        Program() = ProgramState{};
        session_.emplace(Program());
        session_->CreateAutofitModule = [this](const CLSID& clsid, const IID& iid,
                                               AutofitModule& out) -> HRESULT {
            // Counted before anything can fail, so an attempt to create a module shows even when
            // it gives none.
            ++created_;
            created_ids_.push_back(clsid);
            AutofitModule real;
            if (passOn_) {
                // A failure to create the real module is returned as it is and no recorder is
                // made, so calls_ stays empty in that case.
                const HRESULT hr = CreateAutofitModuleByClassId(clsid, iid, real);
                if (FAILED(hr))
                    return hr;
            }
            ComPtr<RecordingModule> rec;
            const HRESULT hr = RecordingModule::Create(rec, real, &calls_, failAt_);
            out = AutofitModule(rec.get());
            return hr;
        };
    }
    // The session goes first, while the registry its modules and products came from still exists.
    // Clearing the error text keeps it from being picked up by a later test.
    void TearDown() override {
        session_.reset();
        com::ClearErrorInfo();
        TempRegistry::TearDown();
    }

    DeviceSession& S() { return *session_; }

    // A fresh product of a library from the session's core, on the side.
    ComPtr<IProduct2> PutProduct(int side, const char* library) {
        // The core is taken from the session itself, so the product is made the way the session's
        // own products are. If the library is not in the catalogue, the side is left with a null
        // product and null is returned, which callers have to check.
        S().CreateCoreWrapper();
        ComPtr<ICore2> core;
        EXPECT_EQ(S().Core()->Core(core), S_OK) << com::TakeErrorDescription();
        const ComPtr<ILibrary2> lib = products_test::FromCatalog(core.get(), library);
        const ComPtr<IProduct2> product = lib ? products_test::ProductAt(lib.get(), 0) : nullptr;
        S().Side(side).Product = product;
        return product;
    }
    // Sets everything an autofit reads apart from the product: the circuit of the side, the switch
    // for the extended grids, the targets and the request. The request is always switched on here,
    // so a test that wants none must clear it afterwards.
    void Prepare(int side, int circuit, bool extended, const Thresholds& hl) {
        Program().Record.Selection[side][selCircuit] = circuit;
        Program().FeatureSwitches[2] = extended;
        S().Targets().GainTargets[side] = TargetsFromThresholds(hl, false);
        S().Devices().FitRequested = true;
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> out;
        for (const Call& c : calls_)
            out.push_back(c.name);
        return out;
    }

    // Optional so that it can be built after the registration in SetUp and destroyed at a chosen
    // point in TearDown.
    std::optional<DeviceSession> session_;
    std::vector<Call> calls_;
    int created_ = 0;
    std::vector<CLSID> created_ids_;
    // When false, modules are made without a real one behind them: every call succeeds and no
    // product is needed.
    bool passOn_ = true;
    std::string failAt_;
};

// The order of a complete fit. The tests index calls_ by it: 0 is the frequencies, 1 the product,
// 3 to 5 the target rows and 6 the fit.
const std::vector<std::string> kSequence = {
    "SetFrequenciesSafe", "Product",       "ClearTargets", "AddTargetSafe",
    "AddTargetSafe",      "AddTargetSafe", "AutoFit"};

// Joins the RMS errors of the rows into one figure in which each row weighs the same: row errors
// of 3, 4 and 5 dB give the root of 50 / 3, about 4.08 dB. The graph is fetched on each call, so a
// call after the fit measures the fitted product.
double Residual(IProduct2* product, const AutofitCurves& targets) {
    const ComPtr<IGraph> graph = fit_check::SystemGraph(product);
    const std::vector<double> f(targets.grid.begin(), targets.grid.end());
    double sum = 0;
    for (int r = 0; r < kTargetRows; ++r) {
        const double rms =
            fit_check::Rms(targets.curves[r], fit_check::Gains(graph.get(), f, kAutofitLevels[r]));
        sum += rms * rms;
    }
    return std::sqrt(sum / kTargetRows);
}

// Runs a complete fit with each real module on a product of its own family and checks three
// things: the calls made, a smaller residual, and changed product values. One case uses the left
// side and one the right, so the side's own targets and product must be taken.
TEST_F(corvane_session_Autofit, RealModulesMoveEachFamilyTowardItsTargets) {
    struct Case {
        const char* name;
        int side;
        const char* library;
        int circuit;
        void (DeviceSession::*autofit)(int);
        CLSID module;
        std::vector<int> grid;
        Curve row0; // the 40-dB curve on the grid, worked by hand
    };
    const std::vector<Case> cases = {
        {"AudimorCrest, KX2160, grid A",
         kSideLeft,
         "CorvaneKX2160",
         1,
         &DeviceSession::AutofitCrest,
         audimorcrest::CLSID_AutoFit,
         {125, 250, 500, 750, 1000, 1500, 2000, 2500, 3000, 3500, 4000, 5000, 6000, 7500, 8000},
         {20, 0, 1, 40, 19, 39, 50, 25, 0, 15, 30, 35, 40, 40, 40}},
        {"AudimorBase, KX2104Cfg, audiometric grid",
         kSideRight,
         "CorvaneKX2104Cfg",
         7,
         &DeviceSession::AutofitBase,
         audimorbase::CLSID_AutoFit,
         {125, 250, 500, 750, 1000, 1500, 2000, 3000, 4000, 6000, 8000},
         {20, 0, 1, 40, 19, 39, 50, 0, 30, 40, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls_.clear();
        created_ids_.clear();
        Prepare(c.side, c.circuit, true, kWorked);
        const ComPtr<IProduct2> product = PutProduct(c.side, c.library);
        ASSERT_TRUE(product);
        const std::vector<LONG> before = ValuesOf(product.get());
        const TargetRows& rows = S().Targets().GainTargets[c.side];
        // The curves to measure against must have the grid the module is given. The cases use only
        // the audiometric grid and grid A, so the number of points is enough to choose.
        const AutofitCurves measured =
            c.grid.size() == kTargetPoints ? AudiometricCurves(rows) : ExtendedCurvesA(rows);
        // Taken before the fit, because the fit changes this same product.
        const double residualBefore = Residual(product.get(), measured);

        // The inner parentheses are required, since a call binds tighter than the member pointer
        // operator.
        ASSERT_NO_THROW((S().*c.autofit)(c.side));

        ASSERT_EQ(Names(), kSequence);
        // One fit creates exactly one module, and its class must be that of the product's family.
        ASSERT_EQ(created_ids_.size(), 1u);
        EXPECT_EQ(created_ids_[0], c.module);
        const std::vector<double> grid(c.grid.begin(), c.grid.end());
        ExpectCurve(calls_[0].values, grid, "frequencies");
        const LONG n = static_cast<LONG>(c.grid.size());
        EXPECT_EQ(calls_[0].count, n);
        // The product handed over is the very object on the side, not a copy, so the fitted values
        // land in it.
        EXPECT_EQ(calls_[1].product, product.get());
        for (int r = 0; r < kTargetRows; ++r) {
            // The rows must arrive in the order of kAutofitLevels, beginning at the fourth call.
            const Call& t = calls_[3 + r];
            EXPECT_EQ(t.level, kAutofitLevels[r]);
            EXPECT_EQ(t.count, n);
            EXPECT_EQ(t.values.size(), c.grid.size());
        }
        // Compared with numbers worked by hand, so that an error in the curve makers cannot hide
        // by appearing in both the fit and the measurement.
        ExpectCurve(calls_[3].values, c.row0, "40 dB curve");

        const double residualAfter = Residual(product.get(), measured);
        std::printf("%s: residual %.2f dB before, %.2f dB after\n", c.name, residualBefore,
                    residualAfter);
        EXPECT_LT(residualAfter, residualBefore);
        // A guard beside the residual: the improvement has to come with changed values in the
        // product.
        EXPECT_NE(ValuesOf(product.get()), before);
    }
}

TEST_F(corvane_session_Autofit, CrestWaitsForTheRequestAndTheSwitchWhileBaseAlwaysRuns) {
    passOn_ = false; // only the calls matter here
    Prepare(kSideLeft, 1, false, kWorked);
    // Takes back the request that Prepare has just made.
    S().Devices().FitRequested = false;
    S().AutofitCrest(kSideLeft);
    EXPECT_EQ(created_, 0);
    EXPECT_TRUE(calls_.empty());

    // The request is still off and the side has no product, yet AutofitBase goes through the whole
    // sequence.
    S().AutofitBase(kSideLeft);
    EXPECT_EQ(created_, 1);
    EXPECT_EQ(Names(), kSequence);

    // Requested, with the extended grids switched off: the audiometric grid for circuit 1.
    calls_.clear();
    S().Devices().FitRequested = true;
    S().AutofitCrest(kSideLeft);
    ASSERT_EQ(Names(), kSequence);
    // With the switch on, circuit 1 would get the 15 points of grid A.
    EXPECT_EQ(calls_[0].count, kTargetPoints);
    ExpectCurve(calls_[0].values, {125, 250, 500, 750, 1000, 1500, 2000, 3000, 4000, 6000, 8000},
                "frequencies");
    // The fifth call is the second target row, the one for 65 dB.
    ExpectCurve(calls_[4].values, {12, 0, 0.6, 25, 11.4, 23.4, 41, 0, 18, 24, 24}, "65 dB curve");
}

// Four failures at different points of the sequence. Each must surface as a DeviceFailure, and the
// recorded calls show how far the fit came.
TEST_F(corvane_session_Autofit, AFailedCallRaisesTheModuleTextAndKeepsWhatWasSet) {
    // The real AudimorCrest refuses a Talvor product with its own text.
    Prepare(kSideLeft, 1, true, kWorked);
    // This library's products belong to the other family, the one AudimorBase fits.
    PutProduct(kSideLeft, "CorvaneKX2104Cfg");
    try {
        S().AutofitCrest(kSideLeft);
        ADD_FAILURE() << "no error";
    } catch (const DeviceFailure& e) {
        EXPECT_STREQ(e.what(), "The product is not of the Orsena family: AudimorCrest fits Orsena "
                               "products only. [AudimorCrest]");
    }
    // The refusal comes when the product is set, so the session must stop there: no targets are
    // sent and no fit is started.
    EXPECT_EQ(Names(), (std::vector<std::string>{"SetFrequenciesSafe", "Product"}));

    // A failure after the real fit ran: the fitted values stay in the product.
    calls_.clear();
    // Set before the autofit, which creates the module that copies it. The recorder lets the real
    // fit run first and only then reports the failure.
    failAt_ = "AutoFit";
    const ComPtr<IProduct2> product = PutProduct(kSideLeft, "CorvaneKX2160");
    const std::vector<LONG> before = ValuesOf(product.get());
    try {
        S().AutofitCrest(kSideLeft);
        ADD_FAILURE() << "no error";
    } catch (const DeviceFailure& e) {
        EXPECT_STREQ(e.what(), "AutoFit went wrong. [Recording]");
        EXPECT_EQ(e.hr(), E_FAIL);
    }
    EXPECT_EQ(Names(), kSequence);
    // The session does not restore the product after a failure, so the values of the completed fit
    // must still differ from the snapshot.
    EXPECT_NE(ValuesOf(product.get()), before);

    // A side without a product: the module's own text when it comes to fit.
    calls_.clear();
    failAt_.clear();
    S().Side(kSideLeft).Product.reset();
    try {
        S().AutofitCrest(kSideLeft);
        ADD_FAILURE() << "no error";
    } catch (const DeviceFailure& e) {
        EXPECT_STREQ(e.what(), "A product has not been selected. [AudimorCrest]");
    }
    // A null product is accepted when it is set; the missing product is reported only by the last
    // call, so the whole sequence is recorded.
    EXPECT_EQ(Names(), kSequence);

    // A module that is not installed cannot be created: nothing is called and the side's
    // product is as it was.
    calls_.clear();
    failAt_.clear();
    // Unregisters in this test's own registry only; SetUp registers the module again for the next
    // test.
    const testsupport::ToolResult r =
        RegsvrInStore({"/u", testsupport::BinDir() + "/libAudimorBase.so"});
    ASSERT_EQ(r.exit, 0) << r.err;
    Prepare(kSideRight, 7, true, kWorked);
    const ComPtr<IProduct2> talvor = PutProduct(kSideRight, "CorvaneKX2104Cfg");
    const std::vector<LONG> talvorBefore = ValuesOf(talvor.get());
    try {
        S().AutofitBase(kSideRight);
        ADD_FAILURE() << "no error";
    } catch (const DeviceFailure& e) {
        // The session passes on the code of the failed creation, which tells a missing module from
        // a failed fit.
        EXPECT_EQ(e.hr(), REGDB_E_CLASSNOTREG);
        EXPECT_NE(std::string(e.what()), "");
    }
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(ValuesOf(talvor.get()), talvorBefore);
}

} // namespace
} // namespace corvane
