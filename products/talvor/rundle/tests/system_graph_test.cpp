// System curves of simple states against a hand computation, and the channels' detectors.
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "com/errorinfo.h"
#include "rundle/errors.h"
#include "rundle/numerics.h"
#include "rundle/rundle.h"
#include "rundle/transducers.h"
#include "talvor/transducers.h"

namespace rundle {
namespace {

constexpr const char* kProgId = "Test.Library.1";

// A layer with exact calibration floats (input offset 6.5 + 21 dB, output calibration 2.5 dB)
// and a flat microphone table of -100 dB.
class RundleSystemGraph : public ::testing::Test {
protected:
    void SetUp() override {
        layer_.OwnState().SetFloat(fields::kMicCalibration, 6.5f);
        layer_.OwnState().SetFloat(fields::kOutputCalibration, 2.5f);
        ASSERT_EQ(layer_.SetTransducers(mic_, {}, {}, {}), S_OK);
        ASSERT_EQ(layer_.SetSourceType(fINPUT_SPEECHWEIGHTED), S_OK);
    }
    std::unique_ptr<GraphCalculator> Graph(int number) {
        std::unique_ptr<GraphCalculator> g;
        EXPECT_EQ(layer_.CreateGraph(number, &g), S_OK);
        return g;
    }
    double Point(GraphCalculator& g, double level, double f, int channel = 0) {
        double r = 0;
        EXPECT_EQ(g.CalcPoint(level, f, channel, &r), S_OK);
        return r;
    }

    const std::vector<double> mic_ = {2, 50, -100, 10000, -100};
    Rundle layer_{kProgId};
    DeviceState state_;
};

// One channel, speech-weighted source, calibration off: input-referred I/O curve
// (40 / 90 dB thresholds, 20 dB low-level gain, compression 2:1), unity filters, output
// offset 0 dB, input offset 27.5 dB on the -100 dB microphone table.
TEST_F(RundleSystemGraph, SystemCurveOfOneChannelByHand) {
    state_.twoChannels = false;
    ChannelState& ch = state_.channel[0];
    ch.lowerThreshold = 40;
    ch.upperThreshold = 90;
    ch.lowLevelGain = 20;
    ch.slope = -0.5;
    ch.highLevelGain = 20 + 50 * -0.5;
    state_.widebandGain = 0;
    state_.volumeLevel = 0;
    const std::vector<double> out1 = {2, 50, 100, 10000, 100};
    ASSERT_EQ(layer_.SetTransducers(mic_, {}, out1, {}), S_OK);
    auto g = Graph(0);
    ASSERT_EQ(g->Prepare(state_), S_OK);
    // d = x - 72.5; below the lower threshold the gain is 20 dB, above it 20 - (x - 40) / 2.
    const double limit = 20 * std::log10(0.999999999 * kInverseSqrt2);
    struct Case {
        double x, expected;
    } cases[] = {
        {30, -42.5 + 20 + 100 + 2.5},
        {40, -32.5 + 20 + 100 + 2.5},
        {55, -17.5 + 12.5 + 100 + 2.5},
        {60, limit + 100 + 2.5}, // -2.5 dB before the output limit
    };
    for (const Case& c : cases) {
        for (double f : {200.0, 3000.0})
            EXPECT_NEAR(Point(*g, c.x, f), c.expected, 1e-9) << c.x << " at " << f;
    }
    // Channel argument 1 takes the uncorrected output calibration 2.607.
    EXPECT_NEAR(Point(*g, 30, 1000, 1), -42.5 + 20 + 100 + 2.607, 1e-9);

    // The squelch below 35 dB: low-level gain x input / squelch threshold.
    ch.squelchOn = true;
    ch.squelchThreshold = 35;
    ASSERT_EQ(g->Prepare(state_), S_OK);
    EXPECT_NEAR(Point(*g, 30, 1000), -42.5 + 20 - 5 + 100 + 2.5, 1e-9);
    EXPECT_NEAR(Point(*g, 55, 1000), -17.5 + 12.5 + 100 + 2.5, 1e-9);

    // Output table 2 is a ceiling.
    const std::vector<double> out2 = {2, 50, 90, 10000, 90};
    ASSERT_EQ(layer_.SetTransducers(mic_, {}, out1, out2), S_OK);
    EXPECT_NEAR(Point(*g, 30, 1000), 75, 1e-9);
    EXPECT_EQ(Point(*g, 55, 1000), 90);

    // A wideband gain of 6 dB and a post-AGCO stage of one half (-6.02 dB) cancel but for
    // 0.02 dB; by grid index the same values.
    state_.widebandGain = 6;
    state_.stages[kPostAgco2] = {true, false, 0.5, 0, 0, 1, 0, 0};
    ASSERT_EQ(g->Prepare(state_), S_OK);
    double r = 0;
    ASSERT_EQ(g->CalcPointByFreqIndex(30, 9, 0, &r), S_OK); // 1000 Hz
    EXPECT_NEAR(r, 75 + 6 + 20 * std::log10(0.5), 1e-9);
}

// Sine source with the AGC flag: both channels on the wideband detector take one gain, so a
// first-order split (whose bands add up to an all-pass) leaves every frequency alike at every
// level; on their own detectors they compress their bands apart.
TEST_F(RundleSystemGraph, TwoChannelsOnTheWidebandDetectorFollowOneLevel) {
    ASSERT_EQ(layer_.SetSourceType(fINPUT_SINE), S_OK);
    state_.agcFlag = true;
    state_.bandSplitOrder = 0;
    state_.crossoverHz = 1600;
    for (ChannelState& ch : state_.channel) {
        ch.lowerThreshold = -40;
        ch.upperThreshold = -5;
        ch.lowLevelGain = 20;
        ch.slope = -0.5;
        ch.highLevelGain = 20 - 35 * 0.5;
        ch.useWidebandDetector = true;
    }
    auto g = Graph(0);
    ASSERT_EQ(g->Prepare(state_), S_OK);
    std::vector<double> spread;
    for (double x : {20.0, 40.0, 50.0, 60.0})
        EXPECT_NEAR(Point(*g, x, 300), Point(*g, x, 5000), 1e-9) << x;
    for (ChannelState& ch : state_.channel)
        ch.useWidebandDetector = false;
    ASSERT_EQ(g->Prepare(state_), S_OK);
    // At a level where both bands compress, 300 Hz and 5 kHz now differ.
    EXPECT_GT(std::abs(Point(*g, 50, 300) - Point(*g, 50, 5000)), 0.1);
}

// A product as it starts (its tables, calibration on) with the default state: over the grid the
// curve is finite, rises with the input level and stays under the maximum-output table.
TEST(RundleSystemGraphProduct, CurvesStayUnderTheMaximumOutputAndRiseWithTheLevel) {
    for (const char* product : {"CVKX21042CH", "KX2117_2CH_HP"}) {
        Rundle layer(kProgId);
        const talvor::ProductTransducers t = talvor::TransducersOf(product);
        ASSERT_EQ(layer.SetTransducers(t.microphone, {}, t.output1, t.output2), S_OK);
        ASSERT_EQ(layer.SetUseCalibration(true), S_OK);
        for (InputTypeConstants source : {fINPUT_SPEECHWEIGHTED, fINPUT_SINE}) {
            ASSERT_EQ(layer.SetSourceType(source), S_OK);
            std::unique_ptr<GraphCalculator> g;
            ASSERT_EQ(layer.CreateGraph(0, &g), S_OK);
            ASSERT_EQ(g->Prepare(DeviceState{}), S_OK);
            for (int i = 0; i < 80; ++i) {
                const double f =
                    layer.GraphEnvironment().grid[static_cast<std::size_t>(i)].frequency;
                double previous = -1e9;
                for (double x : {40.0, 60.0, 80.0, 100.0}) {
                    double r = 0;
                    ASSERT_EQ(g->CalcPointByFreqIndex(x, i, 0, &r), S_OK);
                    ASSERT_TRUE(std::isfinite(r)) << product << " " << f << " " << x;
                    EXPECT_LE(r, ValueOr0(t.output2, f) + 1e-9) << product << " " << f;
                    EXPECT_GE(r, previous - 1e-9) << product << " " << f << " " << x;
                    previous = r;
                }
            }
        }
    }
}

} // namespace
} // namespace rundle
