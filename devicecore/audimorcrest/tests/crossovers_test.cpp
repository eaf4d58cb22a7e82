// The steps of the crossover placement, each on numbers worked out by hand.
#include <gtest/gtest.h>

#include <cmath>

#include "crossovers.h"

namespace audimorcrest {
namespace {

// Checks the functions behind crossover placement on plain numbers, without a product. A target
// curve is cut into slope segments, the steepest of them become candidates, and their 6 dB
// frequencies choose which of three crossovers stays fixed while the others are spaced around it.
// The remaining tests turn frequencies into list indices and band edges into channel centres.
// PickCandidates changes the flags of the segments it is given, so AnalyseSlopes, PickCandidates
// and FixedCrossover run in that order on one vector. The grid and the ranges are in Hz, the
// crossover lists and start values in kHz.
const std::vector<double> kGrid = {125, 250, 500, 750, 1000, 1500, 2000, 3000, 4000, 6000, 8000};

// The crossover lists of the Orsena products (kHz).
double Crossover1List(LONG i) {
    // The tests search indices 0 to 53, so the last value is 0.3125 + 0.125 x 53 = 6.9375 kHz.
    // Offset and step are exact in binary, which the halfway cases below rely on.
    return 0.3125 + 0.125 * i;
}
double Crossover2List(LONG i) {
    return 0.6875 + 0.125 * i;
}
double Crossover3List(LONG i) {
    return 1.0625 + 0.125 * i;
}
// Each range is the first and last value of the list of the same crossover, times 1000: 0.6875 and
// 7.3125 kHz give 687.5 and 7312.5 Hz. A change to a list has to be carried over here.
const std::array<CrossoverRange, 3> kOrsenaRanges = {
    CrossoverRange{312.5, 6937.5}, CrossoverRange{687.5, 7312.5}, CrossoverRange{1062.5, 7687.5}};

TEST(SlopeAnalysis, FlatTargetHasNoBreakAndKeepsTheMiddleCrossover) {
    const std::vector<double> flat(kGrid.size(), 25.0);
    std::vector<SlopeSegment> segments = AnalyseSlopes(kGrid, flat);
    EXPECT_TRUE(segments.empty());
    const std::vector<int> candidates = PickCandidates(segments);
    EXPECT_TRUE(candidates.empty());
    // With no candidate there is nothing to rank, and the middle crossover is the default whatever
    // the ranges hold.
    EXPECT_EQ(FixedCrossover(segments, candidates, kOrsenaRanges), 1);
}

TEST(SlopeAnalysis, ARiseBetweenOneAndThreeKilohertz) {
    // Differences D1..D8 = 0 0 0 10 10 10 0 0, D9 = 0: breaks at i = 4 (0 -> 10) and 7 (10 -> 0).
    const std::vector<double> p = {10, 10, 10, 10, 10, 20, 30, 40, 40, 40, 40};
    std::vector<SlopeSegment> segments = AnalyseSlopes(kGrid, p);
    // A segment ends at a break, so two breaks give two segments and the flat stretch above 3 kHz
    // gets none.
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].from, 0);
    EXPECT_EQ(segments[0].to, 4);
    EXPECT_EQ(segments[0].slope, 0);
    EXPECT_EQ(segments[0].six_db, 125); // a flat stretch: its first frequency
    EXPECT_EQ(segments[1].from, 4);
    EXPECT_EQ(segments[1].to, 7);
    // 30 dB over log2(3) octaves; 6 dB below 3 kHz lies 0.2 log2(3) octaves lower.
    EXPECT_NEAR(segments[1].slope, 30 / std::log2(3.0), 1e-9);
    EXPECT_NEAR(segments[1].six_db, 3000 / std::pow(3.0, 0.2), 1e-9);

    // Segment 1 is taken first for its slope, then segment 0, whose slope of 0 keeps it out of the
    // result. Both flags are cleared all the same.
    const std::vector<int> candidates = PickCandidates(segments);
    EXPECT_EQ(candidates, (std::vector<int>{1})); // the flat one is taken but not a candidate
    EXPECT_FALSE(segments[0].flagged);
    EXPECT_FALSE(segments[1].flagged);
    // 2408 Hz lies in the first crossover's range, its first preference.
    EXPECT_EQ(FixedCrossover(segments, candidates, kOrsenaRanges), 0);
}

TEST(SlopeAnalysis, AFallingSlopeTakesItsSixDecibelPointAboveTheStart) {
    // 10 dB per octave down from 1 kHz to 4 kHz: 6 dB lie 0.6 octaves above 1 kHz. Inside the
    // slope the differences change by less than 80 %, so only its two ends break.
    const std::vector<double> p = {
        40, 40, 40, 40, 40, 40 - 10 * std::log2(1.5), 30, 40 - 10 * std::log2(3.0), 20, 20, 20};
    std::vector<SlopeSegment> segments = AnalyseSlopes(kGrid, p);
    // back() needs at least one segment. The falling stretch is the last one, because the flat
    // part after 4 kHz adds no segment.
    ASSERT_FALSE(segments.empty());
    const SlopeSegment& s = segments.back();
    EXPECT_EQ(s.from, 4);
    EXPECT_EQ(s.to, 8);
    EXPECT_NEAR(s.slope, -10, 1e-9);
    // The point is measured from the higher end of a slope: downwards from 3 kHz in the rise
    // above, upwards from 1 kHz here, which gives about 1516 Hz.
    EXPECT_NEAR(s.six_db, 1000 * std::pow(2.0, 0.6), 1e-9);
}

TEST(Candidates, TakenSteepestFirstTheFirstWinningTies) {
    std::vector<SlopeSegment> segments(4);
    const double slopes[] = {5, -20, 20, 3};
    for (std::size_t i = 0; i < 4; ++i)
        segments[i].slope = slopes[i];
    // The size of the slope counts and not its sign, so -20 and 20 tie and the lower index goes
    // first. Three are taken, and the slope of 3 keeps its flag.
    EXPECT_EQ(PickCandidates(segments), (std::vector<int>{1, 2, 0}));
    EXPECT_TRUE(segments[3].flagged);
    // With one segment, each later pass falls back to segment 0 again.
    std::vector<SlopeSegment> one(1);
    one[0].slope = 7;
    // The result can therefore hold the same segment more than once; its length is not a count of
    // distinct slopes.
    EXPECT_EQ(PickCandidates(one), (std::vector<int>{0, 0, 0}));
}

struct FixedCase {
    const char* what;
    std::vector<double> six; // six_db of candidates 0, 1, 2 (candidate 0 is the steepest)
    std::array<CrossoverRange, 3> ranges;
    int fixed;
};

// The rank is the place of candidate 0 when the six_db values are sorted upwards: 3000 among 500,
// 1500 and 3000 has rank 2. For rank 1 the choice after crossover 1 depends on which candidate is
// lowest, so {1500, 500, 3000} tries 2 before 0.
TEST(FixedCrossover, ByTheRankOfTheSteepestCandidate) {
    // The lowest six_db in the table is 500 Hz, so this range holds none of them and the next one
    // holds them all; no case depends on an exact edge.
    const CrossoverRange none{0, 1};
    const CrossoverRange all{0, 20000};
    const FixedCase cases[] = {
        {"rank 0: first preference 0", {500, 1500, 3000}, {all, all, all}, 0},
        {"rank 0: 0 out of range, then 1", {500, 1500, 3000}, {none, all, all}, 1},
        {"rank 2: first preference 2", {3000, 500, 1500}, {all, all, all}, 2},
        {"rank 2: 2 out of range, then 1", {3000, 500, 1500}, {all, all, none}, 1},
        {"rank 2: then 0", {3000, 500, 1500}, {all, none, none}, 0},
        {"rank 1, candidate 1 lowest: 1 2 0", {1500, 500, 3000}, {all, none, all}, 2},
        {"rank 1, candidate 2 lowest: 1 0 2", {1500, 3000, 500}, {all, none, all}, 0},
        {"rank 1, candidate 1 lowest, only 0 holds it", {1500, 500, 3000}, {all, none, none}, 0},
        {"equal frequencies keep their order", {1500, 1500}, {all, none, all}, 0},
        {"in no range: the middle crossover", {1500, 500, 3000}, {none, none, none}, 1},
    };
    for (const FixedCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<SlopeSegment> segments(c.six.size());
        std::vector<int> candidates;
        for (std::size_t i = 0; i < c.six.size(); ++i) {
            segments[i].six_db = c.six[i];
            // The slopes are equal on purpose: the order of the candidates alone says which one is
            // the steepest.
            segments[i].slope = 10;
            candidates.push_back(static_cast<int>(i));
        }
        EXPECT_EQ(FixedCrossover(segments, candidates, c.ranges), c.fixed);
    }
}

TEST(NearestListIndex, StartValuesOfTheOrsenaCrossovers) {
    auto reader = [](double (*list)(LONG)) {
        return [list](LONG i) -> std::optional<double> { return list(i); };
    };
    // Each start value lies halfway between two list values: the upper one is taken.
    EXPECT_EQ(NearestListIndex(reader(&Crossover1List), 0.5, 0, 53), 2);  // 0.5625
    // Entries 10 and 11 are 1.9375 and 2.0625 kHz, each exactly 0.0625 away from 2.0.
    EXPECT_EQ(NearestListIndex(reader(&Crossover2List), 2.0, 0, 53), 11); // 2.0625
    EXPECT_EQ(NearestListIndex(reader(&Crossover3List), 4.0, 0, 53), 24); // 4.0625
}

TEST(NearestListIndex, ExactNearerAboveBelowAndUnreadable) {
    const std::vector<double> list = {0.5, 1.0, 2.0, 4.0};
    std::vector<bool> readable(list.size(), true);
    // Captured by reference, so clearing an entry of readable further down changes what the same
    // reader returns.
    auto read = [&](LONG i) -> std::optional<double> {
        if (!readable[static_cast<std::size_t>(i)])
            return std::nullopt;
        return list[static_cast<std::size_t>(i)];
    };
    EXPECT_EQ(NearestListIndex(read, 1.0, 0, 3), 1);
    EXPECT_EQ(NearestListIndex(read, 1.4, 0, 3), 1);
    EXPECT_EQ(NearestListIndex(read, 1.6, 0, 3), 2);
    EXPECT_EQ(NearestListIndex(read, 9.0, 0, 3), 3);
    EXPECT_EQ(NearestListIndex(read, 0.1, 0, 3), 0);
    EXPECT_EQ(NearestListIndex(read, 0.1, 2, 3), 2); // searched from the minimum up
    // With entry 1 gone, 1.3 lies 0.8 above 0.5 but 0.7 below 2.0 and gives index 2, while 0.9
    // lies 0.4 above 0.5 and gives index 0.
    readable[1] = false;
    EXPECT_EQ(NearestListIndex(read, 1.3, 0, 3), 2); // 0.5 and 2.0 are the neighbours
    EXPECT_EQ(NearestListIndex(read, 0.9, 0, 3), 0);
}

struct SpacingCase {
    const char* what;
    int fixed;
    // These are list indices, not frequencies, and so are the expected end positions.
    std::array<LONG, 3> start, min, max;
    bool ok;
    std::array<LONG, 3> end;
};

// Neighbours one step (0.25 kHz) apart are moved until they are two steps apart. The fixed
// crossover gives way only when its neighbour is at its limit: with F=0 and the second held at 5,
// the first goes from 4 to 3.
TEST(SpaceCrossovers, RulesByTheFixedCrossover) {
    // Every list holds 0.25 kHz steps: index 4 is 1.0 kHz.
    const SpacingCase cases[] = {
        {"F=1 lowers the first", 1, {4, 5, 10}, {0, 0, 0}, {20, 20, 20}, true, {3, 5, 10}},
        {"F=0 raises the second", 0, {4, 5, 10}, {0, 0, 0}, {20, 20, 20}, true, {4, 6, 10}},
        {"F=2 checks 1-2 first, then lowers the first",
         2,
         {4, 5, 10},
         {0, 0, 0},
         {20, 20, 20},
         true,
         {3, 5, 10}},
        {"F=2 lowers the second", 2, {2, 8, 9}, {0, 0, 0}, {20, 20, 20}, true, {2, 7, 9}},
        {"F=0 raises the third", 0, {2, 8, 9}, {0, 0, 0}, {20, 20, 20}, true, {2, 8, 10}},
        {"F=1 raises the third", 1, {2, 8, 9}, {0, 0, 0}, {20, 20, 20}, true, {2, 8, 10}},
        {"F=0, second at its maximum: lowers the first",
         0,
         {4, 5, 10},
         {0, 0, 0},
         {20, 5, 20},
         true,
         {3, 5, 10}},
        {"F=0, nowhere to move", 0, {4, 5, 10}, {4, 0, 0}, {20, 5, 20}, false, {4, 5, 10}},
        {"F=1, first at its minimum: raises the second",
         1,
         {4, 5, 10},
         {4, 0, 0},
         {20, 20, 20},
         true,
         {4, 6, 10}},
        {"F=2, third needs to rise", 2, {2, 8, 9}, {0, 8, 0}, {20, 20, 20}, true, {2, 8, 10}},
        {"several steps", 1, {7, 8, 9}, {0, 0, 0}, {20, 20, 20}, true, {6, 8, 10}},
        {"no fixed crossover: no rule", -1, {4, 5, 6}, {0, 0, 0}, {20, 20, 20}, true, {4, 5, 6}},
    };
    for (const SpacingCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::array<CrossoverSlot, 3> slots;
        for (std::size_t i = 0; i < 3; ++i)
            slots[i] = {c.start[i], c.min[i], c.max[i], [](LONG x) { return 0.25 * x; }};
        // The indices are compared after a failure too; the case with nowhere to move expects them
        // unchanged.
        EXPECT_EQ(SpaceCrossovers(slots, c.fixed), c.ok);
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_EQ(slots[i].index, c.end[i]) << i;
    }
}

TEST(SpaceCrossovers, RulesThatPushOneCrossoverBackAndForthEnd) {
    // F=1, the first and the third cannot move: the first rule raises the second, the second
    // rule lowers it again.
    std::array<CrossoverSlot, 3> slots = {
        CrossoverSlot{0, 0, 0, [](LONG) { return 1.0; }},
        CrossoverSlot{5, 0, 20, [](LONG x) { return 0.25 * x; }},
        CrossoverSlot{0, 0, 0, [](LONG) { return 1.5; }},
    };
    // The return itself is part of the test, since a loop that ran until both rules held would not
    // end here.
    EXPECT_FALSE(SpaceCrossovers(slots, 1));
}

TEST(ChannelCentres, GeometricMeansOfTheBandEdges) {
    // The outer edges are passed in Hz, the crossovers in kHz. Three crossovers bound four
    // channels; the second centre is sqrt(562.5 x 2062.5) = 1077.1 Hz.
    const auto c = ChannelCentres(125, 8000, {0.5625, 2.0625, 4.0625});
    EXPECT_NEAR(c[0], 265.165, 1e-3); // sqrt(0.125 x 0.5625) kHz
    EXPECT_NEAR(c[1], 1077.106, 1e-3);
    EXPECT_NEAR(c[2], 2894.634, 1e-3);
    EXPECT_NEAR(c[3], 5700.877, 1e-3);
    EXPECT_EQ(NearestFrequencyIndex(kGrid, c[0]), 1);
    EXPECT_EQ(NearestFrequencyIndex(kGrid, c[1]), 4);
    EXPECT_EQ(NearestFrequencyIndex(kGrid, c[2]), 7);
    EXPECT_EQ(NearestFrequencyIndex(kGrid, c[3]), 9);
}

// 8000 Hz is itself entry 10 of the grid, yet the answer is 9. A list of one entry still gives 0.
TEST(NearestFrequencyIndex, NeverTheLastFrequency) {
    EXPECT_EQ(NearestFrequencyIndex(kGrid, 8000), 9);
    EXPECT_EQ(NearestFrequencyIndex(kGrid, 700), 3); // 750 is nearer than 500
    EXPECT_EQ(NearestFrequencyIndex(kGrid, 625), 2); // a tie: the first
    EXPECT_EQ(NearestFrequencyIndex(std::vector<double>{1000}, 5000), 0);
    // Entry 1 is the nearer of the first two, but a frequency this far from the list gives the
    // first index.
    EXPECT_EQ(NearestFrequencyIndex(std::vector<double>{1000, 2000, 3000}, 2e6), 0);
}

} // namespace
} // namespace audimorcrest
