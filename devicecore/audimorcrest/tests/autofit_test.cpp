// AudimorCrest as it is installed (registered with regsvr, created by ProgID), on a product
// double: its members' argument rules and errors, the schedule of searches it runs and the
// values it sets, each against the numbers and orders the module's description gives.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "audimorcrest/audimorcrest.h"
#include "autofit_fixture.h"

namespace {

using audimorcrest::IAutoFit;
using namespace audimor_test;
using testsupport::Fails;
using testsupport::Failure;

// The pair Fails gives for a call that succeeded, equal to the fixture's Ok(). Comparing whole
// Failure values shows the error text when a call fails unexpectedly.
const Failure kOk{S_OK, "(succeeded)"};
// The code expected with the module's own refusals; failures of the system graph are expected as
// E_FAIL, and those of the array forms with another code.
constexpr uint32_t kE = 0x800405E8;
// The order carries meaning: position b is parameter id 90 + b in CrestRows, band b in CrestGain,
// and the order in which the searches and the first puts of the bands are expected.
const char* const kBands[] = {"125 Hz", "500 Hz",  "1 kHz", "1.5 kHz", "2 kHz", "2.5 kHz",
                              "3 kHz",  "3.5 kHz", "4 kHz", "5 kHz",   "6 kHz", "7.5 kHz"};

// Multiplying by i instead of adding step repeatedly keeps rounding errors from piling up. With
// steps of 0.125 the values are exact, so halfway cases in the tests are true ties.
std::vector<double> Steps(double first, double step, int n) {
    std::vector<double> v;
    for (int i = 0; i < n; ++i)
        v.push_back(first + step * i);
    return v;
}

// The fitting parameters of an Orsena product with small ranges (the crossovers keep the
// products' lists), and one parameter the module does not know.
std::vector<ParameterRow> CrestRows() {
    // Each row gives name, id, minimum, maximum, initial index and the list behind the indexes.
    // Several tests change rows by position, 0 and 1 for the first two crossovers and 11 for
    // WidebandGain, so a new row belongs after these.
    std::vector<ParameterRow> rows = {
        {"Crossover1", 1, 0, 53, 3, Steps(0.3125, 0.125, 54)},
        {"Crossover2", 2, 0, 53, 8, Steps(0.6875, 0.125, 54)},
        {"Crossover3", 3, 0, 53, 17, Steps(1.0625, 0.125, 54)},
        {"CR1", 21, 0, 3, 1, {}},
        {"CR2", 22, 0, 3, 1, {}},
        {"CR3", 23, 0, 3, 1, {}},
        {"CR4", 24, 0, 3, 1, {}},
        {"LTH1", 5, 0, 2, 1, {40, 45, 50}},
        {"LTH2", 6, 0, 2, 1, {40, 45, 50}},
        {"LTH3", 7, 0, 2, 1, {40, 45, 50}},
        {"LTH4", 8, 0, 2, 1, {40, 45, 50}},
        {"WidebandGain", 49, 0, 4, 2, {-4, -2, 0, 2, 4}},
        {"EQ1Centre", 200, 0, 2, 0, {125, 160, 200}},
        {"EQ8Centre", 228, 0, 2, 2, {1000, 2000, 8000}},
        {"LowFreqEQ", 62, 0, 3, 3, {125, 250, 500, 8000}},
        {"AGCO", 67, 0, 3, 1, {-6, -4, -2, 0}},
        {"Beta", 63, 0, 100, 57, {}},
    };
    for (int b = 0; b < 12; ++b)
        rows.push_back({kBands[b], 90 + b, 0, 2, 0, {0, -1, -2}});
    return rows;
}

// A gain every parameter changes a little, so each search has one best value.
double CrestGain(const Values& v, double level, double f) {
    // On kGrid, 125 and 250 Hz share band 0, and 750 and 1000 Hz share band 2. No grid frequency
    // falls in bands 5, 7 or 9, so those three parameters leave the gain on the grid unchanged.
    const int band = f < 300    ? 0
                     : f < 700  ? 1
                     : f < 1200 ? 2
                     : f < 1700 ? 3
                     : f < 2200 ? 4
                     : f < 2700 ? 5
                     : f < 3200 ? 6
                     : f < 3700 ? 7
                     : f < 4500 ? 8
                     : f < 5500 ? 9
                     : f < 7000 ? 10
                                : 11;
    // Three neighbouring bands share a channel, which selects the CR parameter (ids 21 to 24) and
    // the LTH parameter (ids 5 to 8).
    const int channel = band / 3;
    // The sum works on indexes, not list values. The CR term vanishes at 65 dB and changes sign
    // around it: an index of 1 adds 0.7 dB at 40 dB and takes 0.7 dB away at 90 dB.
    return 2.0 * V(v, 49) - 1.5 * V(v, 90 + band) + 0.7 * V(v, 21 + channel) * (65 - level) / 25 +
           0.3 * V(v, 5 + channel) + 0.01 * (V(v, 1) + V(v, 2) + V(v, 3)) + 0.2 * V(v, 200) -
           0.1 * V(v, 228);
}

// Gives each test a newly created fit object and an Orsena double with the rows and gain above.
// The two are not connected yet, so a test can change the double, or replace either, before
// put_Product.
class CrestAutoFit : public AutoFitFixture<IAutoFit> {
public:
    CrestAutoFit() : AutoFitFixture("AudimorCrest") {}
    void SetUp() override {
        AutoFitFixture::SetUp();
        // A fatal assertion leaves only the function it stands in, so SetUp has to ask for itself
        // whether registration failed before it creates the object, and again before it makes the
        // double.
        if (HasFatalFailure())
            return;
        NewFit();
        if (HasFatalFailure())
            return;
        FakeProduct::Create(product_, Family::Orsena, CrestRows(), &CrestGain);
    }

    // The fitting program's calls: grid, product, the three curves, targets the double meets
    // at some settings: 20 dB at 40 dB, 15 at 65, 10 at 90.
    void Standard() {
        // The grid must come first, because AddTarget refuses points until there are frequencies
        // to match their number against.
        Frequencies();
        ASSERT_EQ(Fails(fit_->put_Product(product_.get())), kOk);
        ASSERT_EQ(Target(40, Flat(20)), kOk);
        ASSERT_EQ(Target(65, Flat(15)), kOk);
        ASSERT_EQ(Target(90, Flat(10)), kOk);
    }
};

TEST_F(CrestAutoFit, RunsTheScheduleOfSearchesInOrder) {
    Standard();
    // SUCCEEDED rather than S_OK: a complete fit returns S_FALSE when parameters ended at a limit
    // of their range.
    ASSERT_TRUE(SUCCEEDED(fit_->AutoFit())) << com::TakeErrorDescription();

    // The schedule, step by step: parameter, target level, frequency compared at (0: the RMS
    // over all frequencies), values tried. The CR searches compare at the channel centres'
    // nearest frequencies: 250, 1000, 3000 and 6000 Hz.
    std::vector<Search> expected;
    auto add = [&](const char* name, double level, double f, int n) {
        expected.push_back({name, level, f, n});
    };
    auto bands = [&](double level) {
        for (const char* b : kBands)
            add(b, level, 0, 3);
    };
    // The opening part works on the highest target only: one wideband search at 2000 Hz, then the
    // twelve bands three times, 37 searches in all.
    add("WidebandGain", 90, 2000, 5);
    for (int pass = 0; pass < 3; ++pass)
        bands(90);
    // Each pass makes 12 searches: one wideband at the highest level, four CR at the middle one,
    // four LTH at the lowest and three crossovers at the middle one.
    for (int pass = 0; pass < 10; ++pass) {
        add("WidebandGain", 90, 2000, 5);
        add("CR1", 65, 250, 4);
        add("CR2", 65, 1000, 4);
        add("CR3", 65, 3000, 4);
        add("CR4", 65, 6000, 4);
        for (const char* lth : {"LTH1", "LTH2", "LTH3", "LTH4"})
            add(lth, 40, 0, 3);
        // The outer crossovers are searched before the middle one, so the order is 1, 3, 2.
        add("Crossover1", 65, 0, 54);
        add("Crossover3", 65, 0, 54);
        add("Crossover2", 65, 0, 54);
    }
    // In this closing round only CR1 and CR4 still compare at a single frequency; CR2 and CR3 use
    // the RMS over all of them.
    add("CR1", 65, 250, 4);
    add("CR2", 65, 0, 4);
    add("CR3", 65, 0, 4);
    add("CR4", 65, 6000, 4);
    add("EQ1Centre", 65, 0, 3);
    add("EQ8Centre", 65, 0, 3);
    for (int pass = 0; pass < 2; ++pass)
        bands(65);
    // 1 + 36 + 10 x 12 + 6 + 24 = 187. Checking the count first keeps a slip in the list built
    // here apart from a difference in the module.
    ASSERT_EQ(expected.size(), 187u);
    EXPECT_EQ(Searches(product_->CallLog()), expected);

    // Each value tried is one Prepare: 5 + 3 x 36 + 10 x 195 + 22 + 2 x 36 on these ranges.
    long evaluations = 0;
    for (const Search& s : expected)
        evaluations += s.values;
    // Counting every Prepare also catches evaluations made outside a search, which the comparison
    // of searches alone might not show.
    EXPECT_EQ(Prepares(), evaluations);
    EXPECT_EQ(evaluations, 2157);
}

TEST_F(CrestAutoFit, PlacesTheCrossoversAndPreparesTheParametersBeforeTheFirstSearch) {
    // LowFreqEQ gets 2, which is neither its initial 3 nor the 0 the fit puts, so the check at the
    // end passes only if the value found at the start is given back. AGCO likewise differs from
    // the 3 put during the fit.
    product_->Param("LowFreqEQ")->SetDirect(2);
    product_->Param("AGCO")->SetDirect(1);
    Standard();
    ASSERT_TRUE(SUCCEEDED(fit_->AutoFit()));
    const std::vector<Event> puts = Puts();
    // Start values 0.5, 2.0 and 4.0 kHz lie halfway between list values: the upper ones
    // (0.5625, 2.0625, 4.0625); far enough apart, they are put again as they are.
    std::vector<std::pair<std::string, LONG>> expected = {
        {"Crossover1", 2},  {"Crossover2", 11}, {"Crossover3", 24},  {"Crossover1", 2},
        {"Crossover2", 11}, {"Crossover3", 24}, {"WidebandGain", 2}, {"CR1", 1},
        {"CR2", 1},         {"CR3", 1},         {"CR4", 1},          {"LTH1", 1},
        {"LTH2", 1},        {"LTH3", 1},        {"LTH4", 1}};
    // From WidebandGain to the band gains and the two EQ centres, the values put are the initial
    // indexes of CrestRows.
    for (const char* b : kBands)
        expected.push_back({b, 0});
    // LowFreqEQ goes to its minimum and AGCO to its maximum for the time of the fit. WidebandGain
    // is then put to its minimum, and the second 0 is the first value its opening search tries.
    for (auto p : std::vector<std::pair<std::string, LONG>>{{"EQ1Centre", 0},
                                                            {"EQ8Centre", 2},
                                                            {"LowFreqEQ", 0},
                                                            {"AGCO", 3},
                                                            {"WidebandGain", 0},
                                                            {"WidebandGain", 0}})
        expected.push_back(p);
    ASSERT_GE(puts.size(), expected.size());
    // Only the head of the log is compared, since the puts that follow belong to the searches. The
    // size is asserted first so that indexing puts stays within its bounds.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(puts[i].name, expected[i].first) << i;
        EXPECT_EQ(puts[i].value, expected[i].second) << i;
    }
    // The last two puts give the output limit and the low-frequency equaliser back.
    ASSERT_GE(puts.size(), 2u);
    EXPECT_EQ(puts[puts.size() - 2].name, "LowFreqEQ");
    EXPECT_EQ(puts[puts.size() - 2].value, 2);
    EXPECT_EQ(puts.back().name, "AGCO");
    EXPECT_EQ(puts.back().value, 1);
    // The log shows what was put; this reads what the product holds after the fit, so both views
    // must agree.
    EXPECT_EQ(product_->ValueOf("LowFreqEQ"), 2);
    EXPECT_EQ(product_->ValueOf("AGCO"), 1);
    // The module does not know Beta and must leave it alone, at whatever value the product has.
    for (const Event& e : puts)
        EXPECT_NE(e.name, "Beta");
}

TEST_F(CrestAutoFit, KeepsTheFirstBestValueOfEachSearch) {
    // 40, 65 and 90 dB targets the double meets with WidebandGain 3 (+2 dB) and every band at
    // 0: the wideband searches keep 3.
    Frequencies();
    fit_->put_Product(product_.get());
    // Ids left out count as 0 in V, so the targets lack the crossover and EQ8Centre terms. The
    // first search starts with crossovers at 2, 11 and 24 and EQ8Centre at 2, which adds 0.37 -
    // 0.2 = 0.17 dB. That is far less than the 2 dB between two wideband values, so 3 still comes
    // nearest.
    Values at;
    at[49] = 3;
    at[21] = at[22] = at[23] = at[24] = 1;
    at[5] = at[6] = at[7] = at[8] = 1;
    for (double level : {40.0, 65.0, 90.0}) {
        // Taking the targets from the gain function itself makes the best wideband value known
        // beforehand, with no separate table to keep in step with CrestGain.
        std::vector<double> points;
        for (double f : kGrid)
            points.push_back(CrestGain(at, level, f));
        ASSERT_EQ(Target(level, points), kOk);
    }
    ASSERT_TRUE(SUCCEEDED(fit_->AutoFit()));
    EXPECT_EQ(product_->ValueOf("WidebandGain"), 3);
    // The first WidebandGain search: values 0..4 tried in order, then the best put.
    const std::vector<Event> puts = Puts();
    // The expected run reads as the initial 2, the minimum put before the searches, the five
    // values tried, and the best one put back.
    std::vector<LONG> wb;
    for (const Event& e : puts)
        if (e.name == "WidebandGain")
            wb.push_back(e.value);
    // Without eight entries, begin() + 8 below would lie past the end of the vector.
    ASSERT_GE(wb.size(), 8u);
    EXPECT_EQ(std::vector<LONG>(wb.begin(), wb.begin() + 8),
              (std::vector<LONG>{2, 0, 0, 1, 2, 3, 4, 3}));
}

struct LevelsCase {
    std::vector<double> levels;
    double wideband, cr, lth; // the levels the searches use; 0 for error 7
};

TEST_F(CrestAutoFit, TargetsByTheirOrderNotTheirLevels) {
    // The middle target is found by position, halfway between the first lowest (tl) and the first
    // highest (th). For 90, 65, 40 that is 2 + (0 - 2) / 2 = 1, the 65 dB target. The rows that
    // are refused are those where tl and th are the same or neighbours, as in 40, 90, 65, so that
    // no target stands between them even when three were given.
    const LevelsCase cases[] = {
        {{40, 65, 90}, 90, 65, 40},
        {{90, 65, 40}, 90, 65, 40},
        {{40, 50, 65, 90}, 90, 50, 40}, // tm = 0 + (3 - 0) / 2 = 1
        {{40, 40, 65, 90}, 90, 40, 40}, // the first lowest: tl = 0, th = 3, tm = 1
        {{90, 40, 65}, 0, 0, 0},        // tl = 1, th = 0
        {{40, 90, 65}, 0, 0, 0},
        {{40, 65}, 0, 0, 0},
        {{65, 40, 90, 90}, 0, 0, 0}, // the first highest: th = 2, tl = 1
        {{65}, 0, 0, 0},
    };
    for (const LevelsCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.levels));
        // A new double and a new object for each row, so that neither logged events nor targets
        // carry over from the row before.
        FakeProduct::Create(product_, Family::Orsena, CrestRows(), &CrestGain);
        fit_ = New<IAutoFit>("AudimorCrest.AutoFit");
        Frequencies();
        fit_->put_Product(product_.get());
        for (double level : c.levels)
            ASSERT_EQ(Target(level, Flat(10)), kOk);
        const HRESULT hr = fit_->AutoFit();
        if (c.wideband == 0) {
            EXPECT_EQ(Fails(hr), Failure(kE, "At least three target curves must be provided. "
                                             "[AudimorCrest]"));
            // The refusal has to come before any work on the graph.
            EXPECT_EQ(Prepares(), 0);
            continue;
        }
        ASSERT_TRUE(SUCCEEDED(hr)) << com::TakeErrorDescription();
        const std::vector<Search> s = Searches(product_->CallLog());
        ASSERT_EQ(s.size(), 187u);
        // Positions in the schedule: 0 is the opening wideband search, 1 to 36 are the bands, 37
        // is the wideband search of the first pass, 38 to 41 are CR1 to CR4 and 42 is LTH1.
        // Together they show the highest, middle and lowest target in use.
        EXPECT_EQ(s[0].level, c.wideband);
        EXPECT_EQ(s[38].name, "CR1");
        EXPECT_EQ(s[38].level, c.cr);
        EXPECT_EQ(s[42].name, "LTH1");
        EXPECT_EQ(s[42].level, c.lth);
    }
}

// A crossover list that holds nothing between 0.8 and 3.5 kHz: the second crossover starts
// at 0.8 kHz (index 2), too close to the first at 0.5625 kHz.
std::vector<ParameterRow> CloseCrossovers() {
    std::vector<ParameterRow> rows = CrestRows();
    // For the 2.0 kHz start, 0.8 is 1.2 away and 3.5 is 1.5 away, so index 2 is chosen. The gap to
    // 0.5625 is then 0.2375 kHz, below the 0.375 required.
    rows[1] = {"Crossover2", 2, 0, 3, 1, {0.6, 0.7, 0.8, 3.5}};
    return rows;
}

TEST_F(CrestAutoFit, TheFixedCrossoverFollowsTheSteepestSlope) {
    // In the rising case the slope breaks at 1000 and at 3000 Hz. The 30 dB between them over
    // log2(3) = 1.585 octaves make 18.93 dB per octave, and 3000 / 2^(6 / 18.93) is about 2408 Hz.
    // The level stretch before it has slope 0 and gives no candidate, so crossover 1 is tried
    // first.
    struct Case {
        const char* what;
        std::vector<double> lowest; // the 40 dB target
        // Flat: crossover 1 goes from 0.5625 to 0.4375, still only 0.3625 below 0.8, then to
        // 0.3125, which leaves 0.4875. Rising: crossover 2 goes from 0.8 to 3.5, which still
        // leaves 0.5625 to crossover 3 at 4.0625.
        LONG first, second;         // the crossovers after spacing
    } cases[] = {
        // No slope changes by 80 %: crossover 2 stays, crossover 1 moves down twice.
        {"flat", Flat(20), 0, 2},
        // A steep rise whose 6-dB point (2408 Hz) lies in crossover 1's range: crossover 1
        // stays and crossover 2 moves up.
        {"rising", {10, 10, 10, 10, 10, 20, 30, 40, 40, 40, 40}, 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeProduct::Create(product_, Family::Orsena, CloseCrossovers(), &CrestGain);
        fit_ = New<IAutoFit>("AudimorCrest.AutoFit");
        Frequencies();
        fit_->put_Product(product_.get());
        ASSERT_EQ(Target(40, c.lowest), kOk);
        ASSERT_EQ(Target(65, Flat(15)), kOk);
        ASSERT_EQ(Target(90, Flat(10)), kOk);
        ASSERT_TRUE(SUCCEEDED(fit_->AutoFit())) << com::TakeErrorDescription();
        const std::vector<Event> puts = Puts();
        ASSERT_GE(puts.size(), 6u);
        // The first three puts are the start values and the next three the result of the spacing.
        // Crossover 3 keeps 24 in both cases because its gap is wide enough.
        EXPECT_EQ(puts[0].value, 2); // starts
        EXPECT_EQ(puts[1].value, 2);
        EXPECT_EQ(puts[2].value, 24);
        EXPECT_EQ(puts[3].name, "Crossover1");
        EXPECT_EQ(puts[3].value, c.first);
        EXPECT_EQ(puts[4].name, "Crossover2");
        EXPECT_EQ(puts[4].value, c.second);
        EXPECT_EQ(puts[5].value, 24);
    }
}

TEST_F(CrestAutoFit, FailuresWithTheirTexts) {
    struct Case {
        const char* what;
        // Runs after the loop has made a default double and a new object, so a case only has to do
        // what differs, including replacing the double.
        std::function<void(CrestAutoFit&)> arrange;
        Failure expected;
        bool searched; // whether any graph evaluation ran before the failure
    };
    auto rowsWithout = [](const char* name) {
        std::vector<ParameterRow> rows = CrestRows();
        std::erase_if(rows, [&](const ParameterRow& r) { return r.name == name; });
        return rows;
    };
    const Case cases[] = {
        {"no targets",
         [](CrestAutoFit& t) {
             t.Frequencies();
             t.fit_->put_Product(t.product_.get());
         },
         {kE, "No targets have been specified. [AudimorCrest]"},
         false},
        {"no product",
         [](CrestAutoFit& t) {
             // One target is also too few for a fit, yet the missing product is what gets
             // reported: that check comes before the count of targets.
             t.Frequencies();
             t.Target(40, Flat(1));
         },
         {kE, "A product has not been selected. [AudimorCrest]"},
         false},
        {"no CR3",
         [&](CrestAutoFit& t) {
             // The double must be replaced before Standard, which hands product_ to the module.
             FakeProduct::Create(t.product_, Family::Orsena, rowsWithout("CR3"), &CrestGain);
             t.Standard();
         },
         {kE, "A required parameter is not in the parameter map. [AudimorCrest]"},
         false},
        {"no Crossover2",
         [&](CrestAutoFit& t) {
             FakeProduct::Create(t.product_, Family::Orsena, rowsWithout("Crossover2"), &CrestGain);
             t.Standard();
         },
         {kE, "A required parameter is not in the parameter map. [AudimorCrest]"},
         false},
        {"crossovers that cannot be spaced",
         [](CrestAutoFit& t) {
             // Each of the two lists holds one value, 0.1 kHz apart. With minimum equal to maximum
             // neither crossover can move up or down, so the spacing rules have no move left.
             std::vector<ParameterRow> rows = CrestRows();
             rows[0] = {"Crossover1", 1, 0, 0, 0, {0.5}};
             rows[1] = {"Crossover2", 2, 0, 0, 0, {0.6}};
             FakeProduct::Create(t.product_, Family::Orsena, rows, &CrestGain);
             t.Standard();
         },
         {kE, "The algorithm was unable to fit the crossover frequencies. More frequency "
              "resolution should be provided in the product component. [AudimorCrest]"},
         false},
        {"six frequencies",
         [](CrestAutoFit& t) {
             t.Frequencies({250, 500, 1000, 2000, 4000, 8000});
             t.fit_->put_Product(t.product_.get());
             // The points must match the six frequencies, or AddTarget would refuse them before
             // AutoFit is reached; Flat always gives eleven.
             for (double level : {40, 65, 90})
                 t.Target(level, std::vector<double>(6, 10.0));
         },
         {kE, "The fit needs at least 7 frequencies; 6 were given. [AudimorCrest]"},
         false},
        {"frequencies changed after the targets",
         [](CrestAutoFit& t) {
             // The shorter grid is accepted by SetFrequencies although eleven-point targets are
             // already stored. The mismatch is reported only when the fit starts.
             t.Standard();
             t.Frequencies(std::vector<double>(kGrid.begin(), kGrid.end() - 1));
         },
         {kE, "The frequencies were changed after the targets were added: each target needs one "
              "point per frequency. Add the targets again. [AudimorCrest]"},
         false},
        {"a frequency twice",
         [](CrestAutoFit& t) {
             // SetFrequencies takes the repeated 500 Hz and AutoFit refuses it. Equal frequencies
             // at both ends of a slope would make the logarithm of their ratio 0, and the slope is
             // divided by it.
             std::vector<double> f = kGrid;
             f[3] = f[2];
             t.Frequencies(f);
             t.fit_->put_Product(t.product_.get());
             for (double level : {40, 65, 90})
                 t.Target(level, Flat(10));
         },
         {kE, "Each frequency may be given only once. [AudimorCrest]"},
         false},
        {"no graphs",
         [](CrestAutoFit& t) {
             // put_Product accepts a product without a graph; only AutoFit needs one and reports
             // its absence.
             t.product_->GraphList().items.clear();
             t.Standard();
         },
         {E_FAIL, "The product has no system graph, which the fit evaluates (Index out of "
                  "bounds.). [AudimorCrest]"},
         false},
        {"a graph that never computes",
         [](CrestAutoFit& t) {
             // Every setting fails, so the first search ends without a usable value. This is the
             // one case in the table in which a search is logged before the failure.
             t.product_->Graph().prepare_fails = [](const Values&) { return true; };
             t.Standard();
         },
         {E_FAIL, "The system graph could not be computed for any value of WidebandGain: These "
                  "settings cannot be computed. [AudimorCrest]"},
         true},
        {"a range no search should walk",
         [](CrestAutoFit& t) {
             // Indexes 0 to 100000 are 100001 values. The range is checked before the first
             // search, so the fit does not start a walk it would have to give up.
             std::vector<ParameterRow> rows = CrestRows();
             rows[11].max = 100000;
             FakeProduct::Create(t.product_, Family::Orsena, rows, &CrestGain);
             t.Standard();
         },
         {kE, "The parameter WidebandGain has 100001 values; a search tries 1024 at most. "
              "[AudimorCrest]"},
         false},
        {"a range with no value",
         [](CrestAutoFit& t) {
             // The maximum lies one below the minimum, so there are 4 - 5 + 1 = 0 values to try.
             std::vector<ParameterRow> rows = CrestRows();
             rows[11].min = 5;
             rows[11].max = 4;
             rows[11].initial = 5;
             FakeProduct::Create(t.product_, Family::Orsena, rows, &CrestGain);
             t.Standard();
         },
         {kE, "The parameter WidebandGain has no value to try: its maximum is below its minimum. "
              "[AudimorCrest]"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeProduct::Create(product_, Family::Orsena, CrestRows(), &CrestGain);
        fit_ = New<IAutoFit>("AudimorCrest.AutoFit");
        // Has to follow the new double and object, since the case may connect them or put another
        // double in place.
        c.arrange(*this);
        EXPECT_EQ(Fails(fit_->AutoFit()), c.expected);
        // A failing search stops the fit, so the log holds one search at most, and none when the
        // settings were refused up front.
        EXPECT_EQ(Searches(product_->CallLog()).size(), c.searched ? 1u : 0u);
    }
}

TEST_F(CrestAutoFit, ValuesTheGraphCannotComputeAreSkipped) {
    Standard();
    // Only settings with WidebandGain at 3 fail here, whatever the other parameters are. Such a
    // value can never be the best one, but the search goes on with the rest.
    product_->Graph().prepare_fails = [](const Values& v) { return V(v, 49) == 3; };
    ASSERT_TRUE(SUCCEEDED(fit_->AutoFit())) << com::TakeErrorDescription();
    EXPECT_NE(product_->ValueOf("WidebandGain"), 3);
    const std::vector<Search> s = Searches(product_->CallLog());
    // The number of searches is the full schedule: a value is skipped, not the search it belongs
    // to.
    EXPECT_EQ(s.size(), 187u);
}

TEST_F(CrestAutoFit, AParameterWhoseRangeStartsBelowZeroStaysAtItsMinimum) {
    std::vector<ParameterRow> rows = CrestRows();
    // Only the minimum changes; the initial index stays 2, which is why the first put expected
    // below is 2.
    rows[11].min = -1; // WidebandGain
    FakeProduct::Create(product_, Family::Orsena, rows, &CrestGain);
    Standard();
    const HRESULT hr = fit_->AutoFit();
    // The text is taken straight after the call it belongs to, because a later call could replace
    // the error information.
    const std::string text = com::TakeErrorDescription();
    EXPECT_EQ(hr, S_FALSE);
    EXPECT_NE(text.find("WidebandGain (-1, its minimum)"), std::string::npos) << text;
    std::vector<LONG> wb;
    for (const Event& e : Puts())
        if (e.name == "WidebandGain")
            wb.push_back(e.value);
    // The default first, then one put of the minimum for each of the eleven searches.
    std::vector<LONG> expected(12, -1);
    expected[0] = 2;
    EXPECT_EQ(wb, expected);
    // The parameter is put but not walked, so no search under its name may appear in the log.
    for (const Search& s : Searches(product_->CallLog()))
        EXPECT_NE(s.name, "WidebandGain");
}

TEST_F(CrestAutoFit, ABandGainTheProductLacksIsSkipped) {
    std::vector<ParameterRow> rows = CrestRows();
    // The band gains are optional, unlike CR3 or Crossover2, whose absence makes the fit fail.
    std::erase_if(rows, [](const ParameterRow& r) { return r.name == "3 kHz"; });
    FakeProduct::Create(product_, Family::Orsena, rows, &CrestGain);
    Standard();
    ASSERT_TRUE(SUCCEEDED(fit_->AutoFit())) << com::TakeErrorDescription();
    const std::vector<Search> s = Searches(product_->CallLog());
    EXPECT_EQ(s.size(), 187u - 5u); // three passes at 90 dB, two at 65 dB
    for (const Search& x : s)
        EXPECT_NE(x.name, "3 kHz");
}

TEST_F(CrestAutoFit, ParametersEndingAtALimitAreReported) {
    // 30 dB asked for everywhere: more than the wideband gain gives.
    Frequencies();
    fit_->put_Product(product_.get());
    // At 40 dB the double gives at most 8 + 2.1 + 0.6 + 1.59 + 0.4 = 12.69 dB, so 30 dB is out of
    // reach. WidebandGain is driven to 4, and the bands, which only take gain away, stay at 0.
    for (double level : {40, 65, 90})
        ASSERT_EQ(Target(level, Flat(30)), kOk);
    const HRESULT hr = fit_->AutoFit();
    const std::string text = com::TakeErrorDescription();
    // S_FALSE counts as success, but it still comes with a text that names the parameters.
    EXPECT_EQ(hr, S_FALSE);
    EXPECT_NE(text.find("WidebandGain (4, its maximum)"), std::string::npos) << text;
    EXPECT_NE(text.find("125 Hz (0, its minimum)"), std::string::npos) << text;
    // A search from the back limited to position 0 finds the text only at the very start, so this
    // is a test for a prefix.
    EXPECT_EQ(text.rfind("The fit is complete, but these parameters ended at a limit of their "
                         "range, where the targets may ask for more than the product offers: ",
                         0),
              0u)
        << text;
    // The tag with its leading space is 15 characters long.
    EXPECT_EQ(text.substr(text.size() - 15), " [AudimorCrest]");
    // Neither the output limit nor the low-frequency equaliser is searched, so neither is named.
    EXPECT_EQ(text.find("AGCO"), std::string::npos);
    EXPECT_EQ(text.find("LowFreqEQ"), std::string::npos);
}

TEST_F(CrestAutoFit, AProductOfTheOtherFamilyIsRefused) {
    ComPtr<FakeProduct> talvor;
    // The rows and the gain are those of the accepted double, so the family is the only thing that
    // can cause the refusal.
    FakeProduct::Create(talvor, Family::Talvor, CrestRows(), &CrestGain);
    ASSERT_EQ(Fails(fit_->put_Product(product_.get())), kOk);
    EXPECT_EQ(Fails(fit_->put_Product(talvor.get())),
              Failure(kE, "The product is not of the Orsena family: AudimorCrest fits Orsena "
                          "products only. [AudimorCrest]"));
    // Refused, the earlier product is gone too: a fit that follows fits nothing.
    ComPtr<IProduct2> held;
    // An empty product is not an error for get_Product: it returns S_OK and a null pointer.
    EXPECT_EQ(fit_->get_Product(held.put()), S_OK);
    EXPECT_FALSE(held);
    Frequencies();
    ASSERT_EQ(Target(40, Flat(1)), kOk);
    EXPECT_EQ(Fails(fit_->AutoFit()),
              Failure(kE, "A product has not been selected. [AudimorCrest]"));
    // The refused product must not have been prepared or changed in any way that its log records.
    EXPECT_TRUE(talvor->CallLog().events.empty());
}

TEST_F(CrestAutoFit, ProductIsACountedReference) {
    EXPECT_EQ(fit_->get_Product(nullptr), E_POINTER);
    // A plain pointer without a reference of its own, used to compare identities while the counted
    // references come and go.
    IProduct2* raw = product_.get();
    ASSERT_EQ(fit_->put_Product(raw), S_OK);
    ComPtr<IProduct2> held;
    ASSERT_EQ(fit_->get_Product(held.put()), S_OK);
    EXPECT_EQ(held.get(), raw);
    held.reset();
    // After this the test holds no reference, so getting the same pointer back shows that the
    // module holds one.
    product_.reset(); // the module keeps it alive
    ASSERT_EQ(fit_->get_Product(held.put()), S_OK);
    EXPECT_EQ(held.get(), raw);
    held.reset();
    // Null is a valid argument and clears the product.
    ASSERT_EQ(fit_->put_Product(nullptr), S_OK);
    ASSERT_EQ(fit_->get_Product(held.put()), S_OK);
    EXPECT_FALSE(held);
}

TEST_F(CrestAutoFit, TargetsAndFrequenciesAsGiven) {
    std::vector<double> ten(10, 5.0);
    // The pointer and the points are good; only the missing grid can be the reason.
    EXPECT_EQ(Fails(fit_->AddTarget(40, 10, ten.data())),
              Failure(kE, "The set of frequencies must be specified using SetFrequencies or "
                          "SetFrequenciesSafe before calling AddTarget. [AudimorCrest]"));
    Frequencies();
    EXPECT_EQ(Fails(fit_->AddTarget(40, 10, ten.data())),
              Failure(kE, "The number of target points do not match the number of frequencies "
                          "specified. [AudimorCrest]"));
    // A negative count is refused with the same code as a wrong one, before it could be used as a
    // size.
    EXPECT_EQ(Fails(fit_->AddTarget(40, -1, ten.data())).hr, kE);
    // The count is right here, so the null pointer itself is what is refused, with E_POINTER.
    EXPECT_EQ(fit_->AddTarget(40, 11, nullptr), E_POINTER);
    std::vector<double> bad = Flat(3);
    // One bad point among eleven is enough to refuse the whole target.
    bad[4] = std::numeric_limits<double>::quiet_NaN();
    // Every failure with a text carries the module's code and tag, the added checks too.
    EXPECT_EQ(Fails(fit_->AddTarget(40, 11, bad.data())),
              Failure(kE, "The input level and the target points must be numbers. [AudimorCrest]"));
    // The temporary vector lives until the end of the full expression, so its data stays valid
    // during the call.
    EXPECT_EQ(
        Fails(fit_->AddTarget(std::numeric_limits<double>::infinity(), 11, Flat(3).data())).hr, kE);

    EXPECT_EQ(fit_->SetFrequencies(3, nullptr), E_POINTER);
    // The count is judged before the pointer: with -1 and null the answer is the text about the
    // count, not E_POINTER.
    EXPECT_EQ(Fails(fit_->SetFrequencies(-1, nullptr)),
              Failure(kE, "The number of frequencies cannot be negative. [AudimorCrest]"));
    std::vector<double> f = kGrid;
    f[2] = 0;
    EXPECT_EQ(Fails(fit_->SetFrequencies(11, f.data())),
              Failure(kE, "Each frequency must be a positive number of hertz. [AudimorCrest]"));
    // A refused list leaves the one before: the same level twice is kept twice.
    EXPECT_EQ(Target(40, Flat(3)), kOk);
    EXPECT_EQ(Target(40, Flat(3)), kOk);
    EXPECT_EQ(fit_->ClearTargets(), S_OK);
    fit_->put_Product(product_.get());
    // The error object carries the text only: no source, no interface.
    ASSERT_EQ(fit_->AutoFit(), static_cast<HRESULT>(kE));
    const testsupport::ErrorObject e = testsupport::TakeError();
    EXPECT_TRUE(e.present);
    EXPECT_EQ(e.description, "No targets have been specified. [AudimorCrest]");
    EXPECT_EQ(e.source, "");
    EXPECT_EQ(e.iid, GUID_NULL);
}

// Builds a one-dimensional array of doubles with a chosen lower bound. The caller owns the result;
// the test below hands it to com::SafeArray.
SAFEARRAY* Vector(const std::vector<double>& v, LONG lower = 0) {
    SAFEARRAY* sa = SafeArrayCreateVector(VT_R8, lower, static_cast<ULONG>(v.size()));
    for (std::size_t i = 0; i < v.size(); ++i) {
        // SafeArrayPutElement expects an index within the array's own bounds, so counting starts
        // at lower and not at 0.
        const LONG at = lower + static_cast<LONG>(i);
        double x = v[i];
        SafeArrayPutElement(sa, &at, &x);
    }
    return sa;
}

TEST_F(CrestAutoFit, ArrayFormsTakeTheFirstElementsFromTheLowerBound) {
    // The array forms report a wrong shape with a code of their own and without the module's tag.
    const Failure oneDim(0x800A0005u, "The array must be one-dimensional.");
    const Failure large(0x800A0005u, "The array must be as large as specified.");
    // A null pointer and a pointer to a null array are both accepted, and nothing is set.
    EXPECT_EQ(fit_->SetFrequenciesSafe(nullptr, -1), S_OK);
    SAFEARRAY* none = nullptr;
    EXPECT_EQ(fit_->SetFrequenciesSafe(&none, -1), S_OK);
    SAFEARRAYBOUND two[2] = {{2, 0}, {2, 0}};
    com::SafeArray matrix(SafeArrayCreate(VT_R8, 2, two));
    // The methods take the address of an array pointer, so each array needs a plain variable to
    // point at.
    SAFEARRAY* m = matrix.get();
    EXPECT_EQ(Fails(fit_->SetFrequenciesSafe(&m, -1)), oneDim);
    std::vector<double> grid = kGrid;
    grid.push_back(10000);
    // Twelve values starting at index 5: reading from index 0 would go outside the array.
    com::SafeArray freqs(Vector(grid, 5));
    SAFEARRAY* fp = freqs.get();
    EXPECT_EQ(Fails(fit_->SetFrequenciesSafe(&fp, 13)), large);
    ASSERT_EQ(Fails(fit_->SetFrequenciesSafe(&fp, 11)), kOk); // 125 .. 8000, not 10000
    // Flat(7) is eleven points of 7 dB. Asking for 12 is too many, while -1 stands for all of
    // them.
    com::SafeArray points(Vector(Flat(7), -3));
    SAFEARRAY* pp = points.get();
    EXPECT_EQ(Fails(fit_->AddTargetSafe(40, &pp, 12)), large);
    EXPECT_EQ(fit_->AddTargetSafe(40, nullptr, -1), S_OK); // nothing added
    EXPECT_EQ(Fails(fit_->AddTargetSafe(40, &pp, -1)), kOk);
    ASSERT_EQ(Fails(fit_->SetFrequenciesSafe(&fp, -1)), kOk); // all twelve
    // The grid now has twelve frequencies, so the eleven points that fitted a moment ago no longer
    // do.
    EXPECT_EQ(Fails(fit_->AddTargetSafe(65, &pp, -1)),
              Failure(kE, "The number of target points do not match the number of frequencies "
                          "specified. [AudimorCrest]"));
}

TEST_F(CrestAutoFit, RegisteredAsTheFittingProgramCreatesIt) {
    // The helper's fatal assertions end only the helper; this macro ends the test as well, so
    // nothing below runs on a failed registration.
    ASSERT_NO_FATAL_FAILURE(
        ExpectRegistered(audimorcrest::CLSID_AutoFit, "{7E311691-35E8-4C33-B682-BFCE0645045F}",
                         "{F8AF0A03-2F96-4F96-84C7-E66D6E4AF5EA}", "1.0.8 [02/23/2007]"));
    EXPECT_EQ(fit_->get_Version(nullptr), E_POINTER);
    ComPtr<ISupportErrorInfo> info = fit_.As<ISupportErrorInfo>();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->InterfaceSupportsErrorInfo(IAutoFit::iid), S_OK);

    // Comes last because it releases fit_ and removes the registration that creating another
    // object by ProgID would need.
    ASSERT_NO_FATAL_FAILURE(ExpectUnregisters());
}

} // namespace
