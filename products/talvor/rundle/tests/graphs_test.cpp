// The two graph calculators: their refusals, the crossover curve and the input clip of the
// System graph.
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

namespace rundle {
namespace {

class RundleGraph : public rundle_test::CalibratedGraphLayer {};

TEST_F(RundleGraph, RefusesUnknownGraphsChannelsIndicesAndUnpreparedPoints) {
    std::unique_ptr<GraphCalculator> g;
    EXPECT_EQ(layer_.CreateGraph(2, &g), E_RUNDLE);
    EXPECT_EQ(com::TakeErrorDescription(), Text(Code::BadGraphNumber));
    EXPECT_EQ(g, nullptr);

    for (int number : {0, 1}) {
        auto graph = Graph(number);
        double r = 0;
        EXPECT_EQ(graph->CalcPoint(60, 1000, 0, &r), E_RUNDLE);
        EXPECT_EQ(com::TakeErrorDescription(), Text(Code::NotInitialised));
        ASSERT_EQ(graph->Prepare(state_), S_OK);
        for (int index : {-1, 80}) {
            EXPECT_EQ(graph->CalcPointByFreqIndex(60, index, 0, &r), E_RUNDLE_RANGE);
            EXPECT_EQ(com::TakeErrorDescription(), Text(Code::BadFrequencyIndex));
        }
        EXPECT_EQ(graph->CalcPointByFreqIndex(60, 79, 0, &r), S_OK);
        // The crossover curve has channels 0 and 1; the System graph takes 0 to 3.
        for (int channel : {-1, number == 1 ? 2 : 4}) {
            EXPECT_EQ(graph->CalcPoint(60, 1000, channel, &r), E_RUNDLE);
            EXPECT_EQ(com::TakeErrorDescription(), Text(Code::ChannelNumber));
        }
    }
}

TEST_F(RundleGraph, CrossoverWithoutBandSplitIsTheInputLevelInChannel0) {
    state_.twoChannels = false;
    auto g = Graph(1);
    ASSERT_EQ(g->Prepare(state_), S_OK);
    for (double level : {-80.0, 0.0, 50.0, 113.25}) {
        for (double f : {0.0, 125.0, 4000.0}) {
            EXPECT_NEAR(Point(*g, level, f, 0), level, 1e-12);
            // Channel 1 passes nothing: the floor, not minus infinity.
            EXPECT_EQ(Point(*g, level, f, 1), -200.0);
        }
    }
    double r = 0;
    ASSERT_EQ(g->CalcPointByFreqIndex(50, 9, 0, &r), S_OK);
    EXPECT_NEAR(r, 50, 1e-12);
}

TEST_F(RundleGraph, SystemInputAboveTheClipGivesTheClippedLevelsResult) {
    // d = -100 + 27.5 + x reaches -3 dB at x = 69.5; gains of -20 dB keep the output below
    // its limit.
    for (ChannelState& ch : state_.channel)
        ch.lowLevelGain = ch.highLevelGain = -20;
    auto g = Graph(0);
    ASSERT_EQ(g->Prepare(state_), S_OK);
    for (double f : {250.0, 1000.0, 6000.0}) {
        const double clipped = Point(*g, 69.5, f);
        for (double x : {69.75, 80.0, 140.0})
            EXPECT_EQ(Point(*g, x, f), clipped) << x << " at " << f;
        EXPECT_NE(Point(*g, 69.0, f), clipped);
    }
    // The telecoil input sits 20 dB lower on its own (default) table.
    state_.telecoil = true;
    ASSERT_EQ(g->Prepare(state_), S_OK);
    const double m = -100; // the microphone at 1000 Hz; the telecoil table is m there
    const double at = -3 - (m + 27.5 - 20);
    EXPECT_EQ(Point(*g, at + 30, 1000), Point(*g, at, 1000));
    EXPECT_NE(Point(*g, at - 1, 1000), Point(*g, at, 1000));
}

TEST_F(RundleGraph, CrossoverBandsAddUpToTheInput) {
    auto g = Graph(1);
    for (int order : {0, 1, 2, 3}) {
        state_.bandSplitOrder = order;
        state_.crossoverHz = 1600;
        ASSERT_EQ(g->Prepare(state_), S_OK) << order;
        for (double f : {125.0, 1000.0, 1600.0, 2500.0, 7000.0}) {
            const double low = std::pow(10.0, Point(*g, 50, f, 0) / 20);
            const double high = std::pow(10.0, Point(*g, 50, f, 1) / 20);
            const double level = std::pow(10.0, 50.0 / 20);
            // First order: power complementary; its square and the power forms of orders 2 and
            // 3: amplitude complementary.
            if (order == 0)
                EXPECT_NEAR(low * low + high * high, level * level, 1e-9 * level * level) << f;
            else
                EXPECT_NEAR(low + high, level, 1e-9 * level) << order << " at " << f;
            EXPECT_EQ(low > high, f < 1600) << order << " at " << f;
        }
        // The high band passes nothing at DC: the floor.
        EXPECT_EQ(Point(*g, 50, 0, 1), -200.0) << order;
    }
}

TEST_F(RundleGraph, PointsFollowTheSourceTypeOfTheLastPrepare) {
    // Speech-weighted: the input-referred curve, 10 dB below 40 dB and 2:1 above.
    for (ChannelState& ch : state_.channel) {
        ch.lowLevelGain = 10;
        ch.slope = -0.5;
        ch.highLevelGain = -15;
    }
    auto g = Graph(0);
    ASSERT_EQ(g->Prepare(state_), S_OK);
    const double speech[] = {Point(*g, 30, 1000), Point(*g, 60, 1000)};
    EXPECT_NEAR(speech[1] - speech[0], 20, 1e-9);
    // A new source type takes effect with the next Prepare, not half of it before.
    ASSERT_EQ(layer_.SetSourceType(fINPUT_SINE), S_OK);
    EXPECT_EQ(Point(*g, 30, 1000), speech[0]);
    EXPECT_EQ(Point(*g, 60, 1000), speech[1]);
    ASSERT_EQ(g->Prepare(state_), S_OK);
    EXPECT_NE(Point(*g, 60, 1000), speech[1]);
}

} // namespace
} // namespace rundle
