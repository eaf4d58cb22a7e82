// The modelled responses: grid, table lookups, the system response of a flat device worked
// out from the chain's constants, the limiter and clipper, and the polar patterns.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "testing/errors.h"
#include "vexal/vexal.h"

namespace {

using namespace vexal;
using testsupport::Fails;
using testsupport::Failure;

const Failure kOk{S_OK, "(succeeded)"};
constexpr double kPi = 3.14159265358979;

std::unique_ptr<GraphCalculator> Graph(Vexal& v, int number) {
    std::unique_ptr<GraphCalculator> g;
    EXPECT_EQ(Fails(v.CreateGraph(number, &g)), kOk);
    return g;
}

TEST(VexalGraphs, CalculatorNumbersAndGridIndexes) {
    Vexal v;
    std::unique_ptr<GraphCalculator> g;
    EXPECT_EQ(Fails(v.CreateGraph(1, &g)), (Failure{0x800405E9u, std::string(MessageText(51))}));
    EXPECT_EQ(Fails(v.CreateGraph(4, &g)), (Failure{0x800405E9u, std::string(MessageText(33))}));
    const double grid[3] = {250, 1000, 4000};
    ASSERT_EQ(v.SetGraphFrequencies(3, grid), S_OK);
    g = Graph(v, 2);
    double out = 0;
    EXPECT_EQ(Fails(g->CalcPointByFreqIndex(0, 3, 0, &out)),
              (Failure{0x800405ECu, std::string(MessageText(43))}));
    EXPECT_EQ(Fails(g->CalcPointByFreqIndex(0, -1, 0, &out)).hr, 0x800405ECu);
    EXPECT_EQ(g->CalcPointByFreqIndex(0, 2, 0, &out), S_OK);
}

TEST(VexalGraphs, GridFrequenciesAndTheirTrigonometry) {
    Vexal v;
    v.DeviceConfig()->SamplingSelect = 0;
    const double grid[3] = {8000, 8000.5, 1000};
    ASSERT_EQ(v.SetGraphFrequencies(3, grid), S_OK);
    EXPECT_EQ(v.Grid()[0].frequency, 7999.0);
    EXPECT_EQ(v.Grid()[1].frequency, 8000.5);
    const double w = 6.28318530717958 * 1000 * 2 * 64 / 2048000.0;
    EXPECT_DOUBLE_EQ(v.Grid()[2].cosw, std::cos(w));
    EXPECT_DOUBLE_EQ(v.Grid()[2].sin2w, std::sin(2 * w));
    EXPECT_EQ(v.SamplingRate(), 16000.0);
    v.DeviceConfig()->SamplingSelect = 1;
    ASSERT_EQ(v.SetGraphFrequencies(1, grid), S_OK);
    EXPECT_EQ(v.Grid()[0].frequency, 8000.0);

    ASSERT_EQ(v.SetGraphFrequenciesSafe(nullptr, -1), S_OK);
    EXPECT_EQ(v.Grid().size(), 1u);
    com::SafeArray a(SafeArrayCreateVector(VT_R8, 1, 4));
    EXPECT_EQ(Fails(v.SetGraphFrequenciesSafe(a.get(), 5)),
              (Failure{0x800A0005u, "The array must be as large as specified."}));
    ASSERT_EQ(v.SetGraphFrequenciesSafe(a.get(), -1), S_OK);
    EXPECT_EQ(v.Grid().size(), 4u);
}

TEST(VexalGraphs, TableLookupIsLinearInLogFrequencyAndHeldAtTheEnds) {
    Vexal v;
    const std::vector<double> t = {2, 100, 0, 10000, 20};
    ASSERT_EQ(v.SetGraphInputs(t, {}, {}, t, {}), S_OK);
    for (auto [f, db] : {std::pair{1000.0, 10.0}, {50.0, 0.0}, {20000.0, 20.0}, {100.0, 0.0}}) {
        double out = -1;
        ASSERT_EQ(v.TransducerLookup(f, nullptr, kInputTable, &out), S_OK);
        EXPECT_NEAR(out, db, 1e-12) << f;
    }
    double out = 0;
    EXPECT_EQ(Fails(v.TransducerLookup(1000, nullptr, kMaximumOutputTable, &out)),
              (Failure{0x800405ECu, std::string(MessageText(18))}));
    // the built-in third table follows the input table's 1000 Hz value
    ASSERT_EQ(v.TransducerLookup(62.5, nullptr, kThirdTable, &out), S_OK);
    EXPECT_DOUBLE_EQ(out, 10 - 24);
    EXPECT_DOUBLE_EQ(v.CachedLevel(kReceiverTable), 10.0);
    // a record caches what it looked up until the inputs change
    GraphFrequency r;
    r.frequency = 1000;
    ASSERT_EQ(v.TransducerLookup(1000, &r, kInputTable, &out), S_OK);
    r.value[kInputTable] = 99;
    ASSERT_EQ(v.TransducerLookup(1000, &r, kInputTable, &out), S_OK);
    EXPECT_EQ(out, 99.0);
}

// A flat device: default channels (their 20 dB gains move into the wideband gain), no
// filters, sine input. Below the input limit the output is
// level + (6.558 + 21) - 18 + 20 + 2.607 + 20 log10 o, o the smoothed filter-bank gain.
TEST(VexalGraphs, SystemResponseOfAFlatDevice) {
    const double o =
        (1 + 2 * (0.81643866627066 + 0.4242774566474 + 0.11306018668805)) * 0.2697734833;
    Vexal v;
    auto g = Graph(v, 0);
    ASSERT_EQ(Fails(g->Prepare()), kOk);
    for (double f : {1000.0, 1062.5, 1100.0, 3030.0, 6000.0}) {
        double out = 0;
        ASSERT_EQ(g->CalcPoint(-60, f, 0, &out), S_OK);
        EXPECT_NEAR(out, -60 + 27.558 - 18 + 20 + 2.607 + 20 * std::log10(o), 1e-3) << f;
        ASSERT_EQ(g->CalcPoint(-60, f, 1, &out), S_OK);
        EXPECT_NEAR(out, -60 + 27.558 - 18 + 20 + 2.607 + 20 * std::log10(o), 1e-3) << f;
    }
    // loud input: held at -3 dB of full scale, then clipped at the peak-clipper level
    double out = 0;
    ASSERT_EQ(g->CalcPoint(0, 1000, 0, &out), S_OK);
    EXPECT_NEAR(out, 20 * std::log10(0.999999999 / 1.414213562) + 2.607, 1e-9);

    // a -20 dB limiter holds the detector at its level: t = 0.1 / factor
    auto limited = Graph(v, 0);
    limited->Settings()->AgcoThresholdDb = -20;
    ASSERT_EQ(limited->Prepare(), S_OK);
    ASSERT_EQ(limited->CalcPoint(0, 1000, 0, &out), S_OK);
    // (within what the constant 0.69314718 for ln 2 leaves of the power of two)
    EXPECT_NEAR(out, 20 * std::log10(0.1 / 0.890313893) + 2.607, 1e-6);

    // receiver and maximum-output tables
    const std::vector<double> receiver = {2, 100, 10, 10000, 10};
    const std::vector<double> mpo = {2, 100, -50, 10000, -50};
    ASSERT_EQ(v.SetGraphInputs({}, {}, {}, receiver, mpo), S_OK);
    auto tables = Graph(v, 0);
    ASSERT_EQ(tables->Prepare(), S_OK);
    ASSERT_EQ(tables->CalcPoint(-60, 1000, 0, &out), S_OK);
    EXPECT_EQ(out, -50.0);
    ASSERT_EQ(v.SetGraphInputs({}, {}, {}, receiver, {}), S_OK);
    ASSERT_EQ(tables->CalcPoint(-60, 1000, 0, &out), S_OK);
    EXPECT_NEAR(out, -60 + 27.558 - 18 + 20 + 2.607 + 20 * std::log10(o) + 10, 1e-3);
    // new tables reach a calculator that stays at the same frequency
    const std::vector<double> louder = {2, 100, 16, 10000, 16};
    ASSERT_EQ(v.SetGraphInputs({}, {}, {}, louder, {}), S_OK);
    ASSERT_EQ(tables->CalcPoint(-60, 1000, 0, &out), S_OK);
    EXPECT_NEAR(out, -60 + 27.558 - 18 + 20 + 2.607 + 20 * std::log10(o) + 16, 1e-3);
}

TEST(VexalGraphs, BandAttenuationCutsItsGroup) {
    Vexal v;
    auto g = Graph(v, 0);
    for (auto& a : g->Settings()->BandAttenuation)
        a = 6; // every group 6 dB down
    ASSERT_EQ(g->Prepare(), S_OK);
    auto flat = Graph(v, 0);
    ASSERT_EQ(flat->Prepare(), S_OK);
    double cut = 0, full = 0;
    ASSERT_EQ(g->CalcPoint(-60, 2000, 0, &cut), S_OK);
    ASSERT_EQ(flat->CalcPoint(-60, 2000, 0, &full), S_OK);
    EXPECT_NEAR(full - cut, 6.0, 1e-9);
}

TEST(VexalGraphs, PolarPatternsOfTheTwoPortMicrophone) {
    Vexal v;
    auto g = Graph(v, 2);
    g->Settings()->FrontEndMode = 2;
    g->Settings()->PortDelayUs = 29.1545;
    ASSERT_EQ(g->Prepare(), S_OK);
    double front = 0, back = 0;
    ASSERT_EQ(g->CalcPoint(0, 1000, 0, &front), S_OK);
    ASSERT_EQ(g->CalcPoint(kPi, 1000, 0, &back), S_OK);
    EXPECT_NEAR(front, 0.3597, 5e-4);
    EXPECT_NEAR(back, 0.0165, 5e-4);
    auto omni = Graph(v, 2);
    ASSERT_EQ(omni->Prepare(), S_OK);
    ASSERT_EQ(omni->CalcPoint(0, 1000, 0, &front), S_OK);
    EXPECT_EQ(front, 0.0);

    auto live = Graph(v, 3);
    live->Settings()->FrontEndMode = 15;
    ASSERT_EQ(live->Prepare(), S_OK);
    const double e = 6.28318530717958 * 1000 * 10 / 343000;
    ASSERT_EQ(live->CalcPoint(0, 1000, 0, &front), S_OK);
    EXPECT_NEAR(front, std::sin(2 * e), 1e-12); // live value 0 after construction
    ASSERT_EQ(live->CalcPoint(kPi, 1000, 0, &back), S_OK);
    EXPECT_EQ(back, 1e-6); // a null is floored
}

TEST(VexalGraphs, NoNumberLeavesAsNaNOrInfinity) {
    Vexal v;
    auto g = Graph(v, 0);
    g->Settings()->Biquads[6] = {1, 0, 0, 0, 0, 0}; // a filter that passes nothing
    ASSERT_EQ(g->Prepare(), S_OK);
    double out = 0;
    ASSERT_EQ(g->CalcPoint(-60, 1000, 0, &out), S_OK);
    EXPECT_TRUE(std::isfinite(out));
    EXPECT_NEAR(out, -120 + 2.607, 1e-9);
}

} // namespace

// A calculator keeps what it worked out for the frequencies it was asked for: what it was
// worked out from changing later (the settings in place, the sampling clock) reaches the
// next points all the same.
TEST(VexalGraphs, PointsFollowWhatChangedAfterTheyWereAskedFor) {
    Vexal v;
    auto g = Graph(v, 0);
    ASSERT_EQ(g->Prepare(), S_OK);
    const double frequencies[] = {250, 1000, 2000, 5000, 8000};
    double before[5] = {};
    for (int k = 0; k < 5; ++k)
        ASSERT_EQ(g->CalcPoint(-60, frequencies[k], 0, &before[k]), S_OK);

    for (auto& a : g->Settings()->BandAttenuation)
        a = 6;
    for (int k = 0; k < 5; ++k) {
        double cut = 0;
        ASSERT_EQ(g->CalcPoint(-60, frequencies[k], 0, &cut), S_OK);
        EXPECT_NEAR(before[k] - cut, 6.0, 1e-9) << frequencies[k];
    }

    // At 16 kHz sampling the top frequency and the filters' angles move. (The dynamics work
    // on the record in place: a preparation starts from a fresh one, as the products do.)
    v.DeviceConfig()->SamplingSelect = 0;
    auto fresh = Graph(v, 0);
    ASSERT_EQ(fresh->Prepare(), S_OK);
    *g->Settings() = VexalSettings{};
    ASSERT_EQ(g->Prepare(), S_OK);
    for (double f : frequencies) {
        double reused = 0, made = 0;
        ASSERT_EQ(g->CalcPoint(-60, f, 0, &reused), S_OK);
        ASSERT_EQ(fresh->CalcPoint(-60, f, 0, &made), S_OK);
        EXPECT_EQ(reused, made) << f;
    }
}
