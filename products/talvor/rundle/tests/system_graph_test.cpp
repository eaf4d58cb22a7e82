// System curves of simple states against a hand computation, and the channels' detectors.
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "com/errorinfo.h"
#include "graph_fixture.h"
#include "rundle/errors.h"
#include "rundle/numerics.h"
#include "rundle/rundle.h"
#include "rundle/transducers.h"
#include "talvor/transducers.h"

namespace rundle {
namespace {

constexpr const char* kProgId = "Test.Library.1";

class RundleSystemGraph : public rundle_test::CalibratedGraphLayer {};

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

// Sine source, calibration on, two channels on their own detectors over a second-order split:
// reference tones at sqrt(125 x 1600) and sqrt(8000 x 1600) Hz refer the thresholds to the device,
// channel 1 squelches at 30 dB and compresses at 50, the AGCO holds 70 dB and the clip 90 dB to
// it; channel argument 1 takes the wideband gain without its output correction. The expected
// values come from a separate computation of the same steps.
TEST_F(RundleSystemGraph, SineCurveOfTwoChannelsWithCalibration) {
    layer_.OwnState().SetFloat(fields::kOutputCalibration, 60.0f);
    const std::vector<double> out1 = {2, 50, 100, 10000, 100};
    ASSERT_EQ(layer_.SetTransducers(mic_, {}, out1, {}), S_OK);
    ASSERT_EQ(layer_.SetSourceType(fINPUT_SINE), S_OK);
    ASSERT_EQ(layer_.SetUseCalibration(true), S_OK);
    state_.bandSplitOrder = 1;
    state_.crossoverHz = 1600;
    ChannelState& one = state_.channel[0];
    one.lowerThreshold = 45;
    one.upperThreshold = 85;
    one.lowLevelGain = 0;
    one.slope = -0.5;
    one.slowAttack = 4;
    one.slowRelease = 9;
    one.squelchOn = true;
    one.squelchThreshold = 35;
    one.squelchAttack = 10;
    one.squelchRelease = 5;
    ChannelState& two = state_.channel[1];
    two.lowerThreshold = 50;
    two.upperThreshold = 80;
    two.lowLevelGain = -5;
    two.slope = -0.75;
    two.slowAttack = 2;
    two.slowRelease = 6;
    state_.agcoOn = true;
    state_.agcoLevel = -12;
    state_.agcoSlowAttack = 6;
    state_.agcoSlowRelease = 16;
    state_.volumeLevel = -3;
    state_.widebandGain = -30;
    state_.stages[kPreAgco1] = {true, false, 0.8, 0, 0, 1, 0, 0};
    state_.stages[kPostAgco1] = {true, false, 1.1, 0, 0, 1, 0, 0};
    auto g = Graph(0);
    ASSERT_EQ(g->Prepare(state_), S_OK);
    struct Case {
        double f;
        std::array<double, 4> channel0, channel1; // at 30, 50, 70 and 90 dB
    };
    const Case agco[] = {
        {300,
         {21.391626571259835, 43.31194624909037, 45.81755374881618, 45.81755374881618},
         {21.39162657125985, 43.31194624909037, 53.51421512071016, 53.51421512071016}},
        {1600,
         {18.775839639830266, 43.909571936848735, 45.81755374881618, 45.81755374881618},
         {18.775839639830266, 43.909571936848735, 53.285129849298954, 53.285129849298954}},
        {5000,
         {20.389687957519243, 40.43646682429565, 45.81755374881618, 45.81755374881618},
         {20.389687957519243, 40.436466824295664, 49.45767875851074, 49.45767875851074}},
    };
    const double levels[] = {30, 50, 70, 90};
    for (const Case& c : agco) {
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_NEAR(Point(*g, levels[i], c.f, 0), c.channel0[i], 1e-9)
                << levels[i] << " at " << c.f;
            EXPECT_NEAR(Point(*g, levels[i], c.f, 1), c.channel1[i], 1e-9)
                << levels[i] << " at " << c.f;
        }
    }

    // Without the AGCO, with 30 dB of wideband gain and a microphone calibration of 2.5 dB
    // (4 dB less input offset, 4 dB more gain correction): the corrected gain stops at 32, the
    // one without the output correction does not, and the output limit takes over from 50 dB.
    layer_.OwnState().SetFloat(fields::kMicCalibration, 2.5f);
    state_.agcoOn = false;
    state_.widebandGain = 30;
    ASSERT_EQ(g->Prepare(state_), S_OK);
    const Case limited[] = {
        {300,
         {34.829626137657954, 56.74994581548849, 56.9897000369658, 56.9897000369658},
         {81.39162657125983, 99.5967000369658, 99.5967000369658, 99.5967000369658}},
        {1600,
         {32.213839206228386, 56.9897000369658, 56.9897000369658, 56.9897000369658},
         {78.77583963983027, 99.5967000369658, 99.5967000369658, 99.5967000369658}},
        {5000,
         {33.82768752391736, 53.87446639069378, 56.9897000369658, 56.9897000369658},
         {80.38968795751924, 99.5967000369658, 99.5967000369658, 99.5967000369658}},
    };
    for (const Case& c : limited) {
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_NEAR(Point(*g, levels[i], c.f, 0), c.channel0[i], 1e-9)
                << levels[i] << " at " << c.f;
            EXPECT_NEAR(Point(*g, levels[i], c.f, 1), c.channel1[i], 1e-9)
                << levels[i] << " at " << c.f;
        }
    }
}

// Speech-weighted source over a second-order split: the channels' complex band signals (the
// high band inverted) take their input-referred gains, 0 dB (2:1 above 60 dB) and -10 dB, before
// they are added, so the sum dips where the bands overlap; 70 dB is clipped to 69.5. Expected
// values from a separate computation.
TEST_F(RundleSystemGraph, BroadbandChannelsAddAsComplexBands) {
    state_.bandSplitOrder = 1;
    state_.crossoverHz = 1600;
    for (ChannelState& ch : state_.channel) {
        ch.lowerThreshold = 60;
        ch.upperThreshold = 90;
    }
    state_.channel[0].lowLevelGain = 0;
    state_.channel[0].slope = -0.5;
    state_.channel[0].highLevelGain = -15;
    state_.channel[1].lowLevelGain = -10;
    state_.channel[1].highLevelGain = -10;
    auto g = Graph(0);
    ASSERT_EQ(g->Prepare(state_), S_OK);
    struct Case {
        double f, at40, at70;
    } cases[] = {
        {300, -30.200925695520212, -5.382773558077535},
        {1600, -33.63397895195774, -7.484238640431709},
        {5000, -38.6027104093644, -9.936620922157777},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(Point(*g, 40, c.f), c.at40, 1e-9) << c.f;
        EXPECT_NEAR(Point(*g, 70, c.f), c.at70, 1e-9) << c.f;
    }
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
