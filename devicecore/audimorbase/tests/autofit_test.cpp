// AudimorBase as it is installed (registered with regsvr, created by ProgID), on a double of a
// Talvor product: the schedule of searches, the parameters it prepares and gives back, the
// choice of the middle target, the binding of either crossover and threshold, its errors.
#include <gtest/gtest.h>

#include "audimorbase/audimorbase.h"
#include "autofit_fixture.h"

namespace {

using audimorbase::IAutoFit;
using namespace audimor_test;
using testsupport::Fails;
using testsupport::Failure;

const Failure kOk{S_OK, "(succeeded)"};
constexpr uint32_t kE = 0x800405E8;

// The fitting parameters of CorvaneKX2104Cfg as its table gives them (ParamID, range,
// default), and two the module does not know.
std::vector<ParameterRow> Kx2104Rows() {
    return {
        {"Crossover",
         1,
         0,
         15,
         8,
         {0.5, 0.56, 0.63, 0.71, 0.8, 0.9, 1, 1.12, 1.25, 1.4, 1.6, 1.8, 2, 2.24, 2.5, 2.8}},
        {"BandSplitOrder", 2, 0, 2, 1, {}},
        {"TH1", 85, 0, 7, 5, {30, 35, 40, 45, 50, 55, 60, 65}},
        {"CR1", 11, 0, 15, 9, {}},
        {"CR2", 12, 0, 15, 9, {}},
        {"SQUELCHTH1", 13, 0, 10, 0, {}},
        {"AGCO", 31, 0, 15, 15, {}},
        {"LowCut", 57, 0, 15, 0, {}},
        {"HighCut", 59, 0, 15, 15, {}},
        {"EQ1Centre", 74, 0, 15, 6, {}},
        {"WidebandGain", 38, 0, 9, 5, {-35, -30, -25, -20, -15, -10, -5, 0, 5, 10}},
    };
}

// CorvaneKX2117's way: the crossover has ParamID 82, and no parameter has ParamID 1.
std::vector<ParameterRow> Kx2117Rows() {
    std::vector<ParameterRow> rows = Kx2104Rows();
    rows[0].id = 82;
    rows[0].max = 11;
    rows[0].list.resize(12);
    std::erase_if(rows, [](const ParameterRow& r) { return r.name == "EQ1Centre"; });
    return rows;
}

// Two channels split at the crossover, each compressing above the threshold.
double TalvorGain(const Values& v, double level, double f) {
    const LONG crossover = v.count(1) ? V(v, 1) : V(v, 82);
    const bool high = f > 500 + 100 * crossover;
    const double cr = 1 + 0.2 * V(v, high ? 12 : 11);
    const double knee = 30 + 5 * (v.count(85) ? V(v, 85) : V(v, 79));
    const double above = level > knee ? level - knee : 0;
    return 5.0 * V(v, 38) - 20 + (high ? 6 : 0) - above * (1 - 1 / cr) + 0.1 * V(v, 74);
}

class BaseAutoFit : public AutoFitFixture<IAutoFit> {
public:
    BaseAutoFit() : AutoFitFixture("AudimorBase") {}
    void SetUp() override {
        AutoFitFixture::SetUp();
        if (HasFatalFailure())
            return;
        Renew(Kx2104Rows());
    }

    void Renew(const std::vector<ParameterRow>& rows, Family family = Family::Talvor) {
        NewFit();
        if (HasFatalFailure())
            return;
        FakeProduct::Create(product_, family, rows, &TalvorGain);
    }
    void Standard(std::vector<double> levels = {40, 65, 90}) {
        Frequencies();
        ASSERT_EQ(Fails(fit_->put_Product(product_.get())), kOk);
        for (double level : levels)
            ASSERT_EQ(Target(level, Flat(level < 50 ? 25 : level < 80 ? 18 : 10)), kOk);
    }
};

TEST_F(BaseAutoFit, PreparesSearchesAndGivesBackInOrder) {
    product_->Param("EQ1Centre")->SetDirect(3);
    product_->Param("HighCut")->SetDirect(12);
    product_->Param("AGCO")->SetDirect(9);
    product_->Param("LowCut")->SetDirect(4);
    Standard();
    ASSERT_TRUE(SUCCEEDED(fit_->AutoFit())) << com::TakeErrorDescription();

    // The five searches: WidebandGain on the loudest target (RMS), the channels' compression
    // ratios on the middle one at the first and the last frequency, the crossover on the middle
    // one and the threshold on the softest (RMS).
    const std::vector<Search> expected = {
        {"WidebandGain", 90, 0, 10}, {"CR1", 65, 125, 16}, {"CR2", 65, 8000, 16},
        {"Crossover", 65, 0, 16},    {"TH1", 40, 0, 8},
    };
    EXPECT_EQ(Searches(product_->CallLog()), expected);

    // Before them the five fitted parameters at their defaults, then the shaping saved: the
    // equaliser, high and low cut at their defaults, the output limit at its maximum. After
    // them the saved values come back.
    const std::vector<Event> puts = Puts();
    const std::vector<std::pair<std::string, LONG>> before = {
        {"WidebandGain", 5}, {"CR1", 9},      {"CR2", 9},   {"Crossover", 8}, {"TH1", 5},
        {"EQ1Centre", 6},    {"HighCut", 15}, {"AGCO", 15}, {"LowCut", 0},
    };
    const std::vector<std::pair<std::string, LONG>> after = {
        {"EQ1Centre", 3}, {"HighCut", 12}, {"AGCO", 9}, {"LowCut", 4}};
    ASSERT_GE(puts.size(), before.size() + after.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(puts[i].name, before[i].first) << i;
        EXPECT_EQ(puts[i].value, before[i].second) << i;
    }
    for (std::size_t i = 0; i < after.size(); ++i) {
        const Event& e = puts[puts.size() - after.size() + i];
        EXPECT_EQ(e.name, after[i].first) << i;
        EXPECT_EQ(e.value, after[i].second) << i;
    }
    EXPECT_EQ(product_->ValueOf("EQ1Centre"), 3);
    EXPECT_EQ(product_->ValueOf("HighCut"), 12);
    EXPECT_EQ(product_->ValueOf("AGCO"), 9);
    EXPECT_EQ(product_->ValueOf("LowCut"), 4);
    for (const Event& e : puts) {
        EXPECT_NE(e.name, "BandSplitOrder");
        EXPECT_NE(e.name, "SQUELCHTH1");
    }
    // 10 + 16 + 16 + 16 + 8 values, one Prepare each.
    long prepares = 0;
    for (const Event& e : product_->CallLog().events)
        prepares += e.kind == Event::Prepare;
    EXPECT_EQ(prepares, 66);
}

TEST_F(BaseAutoFit, KeepsTheFirstOfEquallyGoodValues) {
    // Targets the double meets at its defaults with WidebandGain 7 (+15 dB).
    Values at{{38, 7}, {11, 9}, {12, 9}, {1, 8}, {85, 5}, {74, 6}};
    Frequencies();
    fit_->put_Product(product_.get());
    for (double level : {40.0, 65.0, 90.0}) {
        std::vector<double> points;
        for (double f : kGrid)
            points.push_back(TalvorGain(at, level, f));
        ASSERT_EQ(Target(level, points), kOk);
    }
    ASSERT_EQ(Fails(fit_->AutoFit()), kOk);
    EXPECT_EQ(product_->ValueOf("WidebandGain"), 7);
    EXPECT_EQ(product_->ValueOf("CR1"), 9);
    EXPECT_EQ(product_->ValueOf("CR2"), 9);
    // Every split from 1000 to 1400 Hz parts the grid alike (1000 Hz low, 1500 Hz high):
    // the first of them, 5, is kept.
    EXPECT_EQ(product_->ValueOf("Crossover"), 5);
    // At 40 dB every knee from 40 dB up leaves the input uncompressed: the first, 2.
    EXPECT_EQ(product_->ValueOf("TH1"), 2);
}

struct MiddleCase {
    std::vector<double> levels;
    double lowest, middle, highest;
};

TEST_F(BaseAutoFit, TheMiddleTargetIsTheOneNearestTheMiddleLevel) {
    const MiddleCase cases[] = {
        {{40, 65, 90}, 40, 65, 90},     {{90, 40, 65}, 40, 65, 90},
        {{65, 90, 40}, 40, 65, 90},     {{40, 60, 70}, 40, 60, 70}, // middle level 55
        {{40, 50, 60, 70}, 40, 50, 70}, // 50 and 60 equally near: the first
        {{70, 60, 50, 40}, 40, 60, 70}, {{65}, 65, 65, 65},
        {{40, 90}, 40, 40, 90}, // 65 is equally near both: the first
    };
    for (const MiddleCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.levels));
        Renew(Kx2104Rows());
        Standard(c.levels);
        ASSERT_TRUE(SUCCEEDED(fit_->AutoFit())) << com::TakeErrorDescription();
        const std::vector<Search> s = Searches(product_->CallLog());
        ASSERT_EQ(s.size(), 5u);
        EXPECT_EQ(s[0].level, c.highest);
        EXPECT_EQ(s[1].level, c.middle);
        EXPECT_EQ(s[2].level, c.middle);
        EXPECT_EQ(s[3].level, c.middle);
        EXPECT_EQ(s[4].level, c.lowest);
    }
}

TEST_F(BaseAutoFit, EitherCrossoverAndEitherThreshold) {
    struct Case {
        const char* what;
        std::vector<ParameterRow> rows;
        std::vector<const char*> searched; // empty: error 4
    };
    std::vector<ParameterRow> alternativeThreshold = Kx2104Rows();
    alternativeThreshold[2].id = 79;
    alternativeThreshold[2].name = "TH";
    std::vector<ParameterRow> noCrossover = Kx2117Rows();
    noCrossover[0].id = 3;
    std::vector<ParameterRow> noThreshold = Kx2104Rows();
    noThreshold[2].id = 86;
    std::vector<ParameterRow> both = Kx2104Rows();
    both.push_back({"Crossover82", 82, 0, 3, 1, {}});
    both.push_back({"TH79", 79, 0, 3, 1, {}});
    std::vector<ParameterRow> noCR2 = Kx2104Rows();
    std::erase_if(noCR2, [](const ParameterRow& r) { return r.name == "CR2"; });
    const Case cases[] = {
        {"ParamID 1 and 85", Kx2104Rows(), {"WidebandGain", "CR1", "CR2", "Crossover", "TH1"}},
        {"ParamID 82", Kx2117Rows(), {"WidebandGain", "CR1", "CR2", "Crossover", "TH1"}},
        {"ParamID 79", alternativeThreshold, {"WidebandGain", "CR1", "CR2", "Crossover", "TH"}},
        {"1 before 82, 85 before 79", both, {"WidebandGain", "CR1", "CR2", "Crossover", "TH1"}},
        {"no crossover", noCrossover, {}},
        {"no threshold", noThreshold, {}},
        {"no CR2", noCR2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Renew(c.rows);
        Standard();
        const HRESULT hr = fit_->AutoFit();
        std::vector<std::string> names;
        for (const Search& s : Searches(product_->CallLog()))
            names.push_back(s.name);
        if (c.searched.empty()) {
            EXPECT_EQ(Fails(hr), Failure(kE, "A required parameter is not in the parameter map. "
                                             "[AudimorBase]"));
            EXPECT_TRUE(product_->CallLog().events.empty()); // nothing set before the refusal
            continue;
        }
        EXPECT_TRUE(SUCCEEDED(hr)) << com::TakeErrorDescription();
        EXPECT_EQ(names, std::vector<std::string>(c.searched.begin(), c.searched.end()));
        if (c.rows.size() > 11) {
            EXPECT_EQ(product_->ValueOf("Crossover82"), 1);
            EXPECT_EQ(product_->ValueOf("TH79"), 1);
        }
    }
}

TEST_F(BaseAutoFit, FailuresWithTheirTexts) {
    std::vector<double> ten(10, 5.0);
    EXPECT_EQ(Fails(fit_->AddTarget(40, 10, ten.data())),
              Failure(kE, "The set of frequencies must be specified using SetFrequencies or "
                          "SetFrequenciesSafe before calling AddTarget. [AudimorBase]"));
    Frequencies();
    EXPECT_EQ(Fails(fit_->AddTarget(40, 10, ten.data())),
              Failure(kE, "The number of target points do not match the number of frequencies "
                          "specified. [AudimorBase]"));
    EXPECT_EQ(Fails(fit_->AutoFit()), Failure(kE, "No targets have been specified. [AudimorBase]"));
    ASSERT_EQ(Target(40, Flat(20)), kOk);
    EXPECT_EQ(Fails(fit_->AutoFit()),
              Failure(kE, "A product has not been selected. [AudimorBase]"));

    // A product of the other family is refused and leaves no product behind.
    ComPtr<FakeProduct> orsena;
    FakeProduct::Create(orsena, Family::Orsena, Kx2104Rows(), &TalvorGain);
    EXPECT_EQ(Fails(fit_->put_Product(orsena.get())),
              Failure(kE, "The product is not of the Talvor family: AudimorBase fits Talvor "
                          "products only. [AudimorBase]"));
    ComPtr<FakeProduct> neither;
    FakeProduct::Create(neither, Family::None, Kx2104Rows(), &TalvorGain);
    EXPECT_EQ(Fails(fit_->put_Product(neither.get())).hr, kE);
    EXPECT_EQ(Fails(fit_->AutoFit()),
              Failure(kE, "A product has not been selected. [AudimorBase]"));

    // The graph the fit needs.
    ASSERT_EQ(fit_->put_Product(product_.get()), S_OK);
    product_->GraphList().items.clear();
    EXPECT_EQ(Fails(fit_->AutoFit()),
              Failure(E_FAIL, "The product has no system graph, which the fit evaluates (Index "
                              "out of bounds.). [AudimorBase]"));
    EXPECT_TRUE(product_->CallLog().events.empty());
}

TEST_F(BaseAutoFit, AGraphThatCannotComputeFailsTheFit) {
    // As a Talvor product's graph does while its algorithm layer is missing: the fit stops at
    // the first search with the graph's own code and text instead of reporting success.
    product_->Param("AGCO")->SetDirect(9);
    Standard();
    product_->Graph().prepare_fails = [](const Values&) { return true; };
    EXPECT_EQ(Fails(fit_->AutoFit()),
              Failure(E_FAIL, "The system graph could not be computed for any value of "
                              "WidebandGain: These settings cannot be computed. [AudimorBase]"));
    // It stays at its maximum, as a search without a result leaves it, and nothing is given
    // back.
    EXPECT_EQ(product_->ValueOf("WidebandGain"), 9);
    EXPECT_EQ(product_->ValueOf("AGCO"), 15);
}

TEST_F(BaseAutoFit, OneFrequencyIsEnough) {
    Frequencies({1000});
    fit_->put_Product(product_.get());
    ASSERT_EQ(Target(40, {25}), kOk);
    ASSERT_EQ(Target(90, {10}), kOk);
    ASSERT_TRUE(SUCCEEDED(fit_->AutoFit())) << com::TakeErrorDescription();
    const std::vector<Search> s = Searches(product_->CallLog());
    ASSERT_EQ(s.size(), 5u);
    EXPECT_EQ(s[1].frequency, 1000); // first and last frequency are one
    EXPECT_EQ(s[2].frequency, 1000);
    // No frequency at all cannot carry a target; frequencies dropped after the targets were
    // added are refused.
    Frequencies(std::vector<double>{});
    EXPECT_EQ(Fails(fit_->AutoFit()),
              Failure(kE, "The fit needs at least 1 frequency; 0 were given. [AudimorBase]"));
}

TEST_F(BaseAutoFit, ParametersEndingAtALimitAreReported) {
    Frequencies();
    fit_->put_Product(product_.get());
    for (double level : {40, 65, 90})
        ASSERT_EQ(Target(level, Flat(60)), kOk);
    const HRESULT hr = fit_->AutoFit();
    const std::string text = com::TakeErrorDescription();
    EXPECT_EQ(hr, S_FALSE);
    EXPECT_NE(text.find("WidebandGain (9, its maximum)"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 14), " [AudimorBase]");
    EXPECT_EQ(text.find("AGCO"), std::string::npos);
}

TEST_F(BaseAutoFit, RegisteredAsTheFittingProgramCreatesIt) {
    ASSERT_NO_FATAL_FAILURE(
        ExpectRegistered(audimorbase::CLSID_AutoFit, "{59452BED-00DE-43F9-ADB8-62DAECF97F8F}",
                         "{6165B419-0708-462B-977A-247ED2004F06}", "1.4.1 [07/30/2007]"));
    // Its own interface: the other module's interface id is not answered.
    ComPtr<IUnknown> crest;
    EXPECT_EQ(
        fit_->QueryInterface(MakeGuid("{73C38B99-23B5-4639-A660-0F6C34637AE2}"), crest.put_void()),
        E_NOINTERFACE);

    ASSERT_NO_FATAL_FAILURE(ExpectUnregisters());
}

} // namespace
