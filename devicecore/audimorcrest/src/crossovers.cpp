/*
 * Chooses which of three crossovers stays put, moves the others until neighbours are far enough
 * apart, and finds the channel centres and list indexes that go with them. The segments from
 * AnalyseSlopes go to PickCandidates, whose indexes into that same vector go to FixedCrossover,
 * whose answer serves as the fixed argument of SpaceCrossovers. No state is kept between calls,
 * but PickCandidates clears flags and SpaceCrossovers moves indexes in what the caller passes.
 * Slope frequencies and ranges are in Hz, crossover lists and their spacing in kHz.
 */
#include "crossovers.h"

#include <cmath>
#include <cstdlib>

namespace audimorcrest {

namespace {

constexpr double kMinimumGap = 0.375; // kHz

} // namespace

std::vector<SlopeSegment> AnalyseSlopes(std::span<const double> f, std::span<const double> p) {
    std::vector<SlopeSegment> segments;
    const int n = static_cast<int>(std::min(f.size(), p.size()));
    if (n < 4)
        return segments;
    std::vector<double> d(static_cast<std::size_t>(n), 0.0);
    // The last interval is left out on purpose: its difference stays 0.
    for (int i = 1; i <= n - 3; ++i)
        d[static_cast<std::size_t>(i)] =
            p[static_cast<std::size_t>(i + 1)] - p[static_cast<std::size_t>(i)];
    int j = 0;
    for (int i = 2; i <= n - 2; ++i) {
        const double a = d[static_cast<std::size_t>(i - 1)], b = d[static_cast<std::size_t>(i)];
        double m = (a + b) / 2;
        if (m == 0)
            m = 1;
        // The change is measured against the mean of both differences: 10 then 4 dB gives 6/7,
        // about 86 %, a break; 10 then 5 gives 67 %, none. A mean of 0 was replaced by 1 to keep
        // the division defined.
        if (std::fabs((a - b) / m) * 100 <= 80)
            continue;
        const double fi = f[static_cast<std::size_t>(i)], fj = f[static_cast<std::size_t>(j)];
        SlopeSegment s;
        s.from = j;
        s.to = i;
        s.slope = (p[static_cast<std::size_t>(i)] - p[static_cast<std::size_t>(j)]) /
                  std::log(fi / fj) * std::log(2.0);
        // A rise is followed down from its upper end, a fall from its lower-frequency end, where
        // the negative exponent moves the result up in frequency. A slope of 0 has no such point
        // and would divide by zero.
        s.six_db = s.slope == 0 ? fj : (s.slope > 0 ? fi : fj) / std::pow(2.0, 6 / s.slope);
        segments.push_back(s);
        j = i;
    }
    return segments;
}

std::vector<int> PickCandidates(std::vector<SlopeSegment>& segments) {
    std::vector<int> candidates;
    if (segments.empty())
        return candidates;
    for (int pass = 0; pass < 3; ++pass) {
        int taken = -1;
        for (std::size_t i = 0; i < segments.size(); ++i)
            if (segments[i].flagged &&
                (taken < 0 || std::fabs(segments[i].slope) >
                                  std::fabs(segments[static_cast<std::size_t>(taken)].slope)))
                taken = static_cast<int>(i);
        // With no flag left segment 0 is taken again, so a single sloping segment yields 0, 0, 0.
        if (taken < 0)
            taken = 0;
        SlopeSegment& s = segments[static_cast<std::size_t>(taken)];
        if (s.slope != 0)
            candidates.push_back(taken);
        s.flagged = false;
    }
    return candidates;
}

int FixedCrossover(const std::vector<SlopeSegment>& segments, const std::vector<int>& candidates,
                   const std::array<CrossoverRange, 3>& ranges) {
    if (candidates.empty())
        return 1;
    auto six = [&](std::size_t c) {
        return segments[static_cast<std::size_t>(candidates[c])].six_db;
    };
    // Rank by ascending 6-dB frequency: a bubble sort that swaps only on strictly greater.
    std::vector<std::size_t> order(candidates.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    for (std::size_t pass = 0; pass + 1 < order.size(); ++pass)
        for (std::size_t i = 0; i + 1 < order.size() - pass; ++i)
            if (six(order[i]) > six(order[i + 1]))
                std::swap(order[i], order[i + 1]);
    std::vector<std::size_t> rank(order.size());
    for (std::size_t r = 0; r < order.size(); ++r)
        rank[order[r]] = r;
    std::array<int, 3> preference{0, 1, 2};
    // Entry 0 is the steepest candidate. 6-dB points of 2000, 1000 and 4000 Hz rank 1, 0, 2, so
    // the order tried is 1, 2, 0.
    if (rank[0] == 1)
        preference = rank.size() > 1 && rank[1] == 0 ? std::array<int, 3>{1, 2, 0}
                                                     : std::array<int, 3>{1, 0, 2};
    else if (rank[0] == 2)
        preference = {2, 1, 0};
    const double x = six(0);
    for (int c : preference)
        if (ranges[static_cast<std::size_t>(c)].low <= x &&
            x <= ranges[static_cast<std::size_t>(c)].high)
            return c;
    // Steepest slope outside every range: keep the middle crossover, as with no slope at all.
    return 1;
}

LONG NearestListIndex(const ListReader& read, double x, LONG min, LONG max) {
    bool previous = false;
    LONG previousIndex = 0;
    double previousValue = 0;
    for (LONG i = min; i <= max; ++i) {
        const std::optional<double> v = read(i);
        if (!v)
            continue;
        if (*v == x)
            return i;
        // The list must ascend: the first value above x ends the walk. For x = 0.5 between 0.4375
        // and 0.5625 both distances are 0.0625, and the strict comparison gives the upper index.
        if (*v > x) {
            if (previous && x - previousValue < *v - x)
                return previousIndex;
            return i;
        }
        previous = true;
        previousIndex = i;
        previousValue = *v;
    }
    return max;
}

bool SpaceCrossovers(std::array<CrossoverSlot, 3>& s, int fixed) {
    if (fixed < 0 || fixed > 2)
        return true;
    // Crossovers in the wrong order give a negative difference and count as too close; a gap of
    // exactly 0.375 passes.
    auto tooClose = [&](int a, int b) {
        return s[static_cast<std::size_t>(b)].value(s[static_cast<std::size_t>(b)].index) -
                   s[static_cast<std::size_t>(a)].value(s[static_cast<std::size_t>(a)].index) <
               kMinimumGap;
    };
    auto raise = [&](int c) {
        CrossoverSlot& x = s[static_cast<std::size_t>(c)];
        if (x.index >= x.max)
            return false;
        ++x.index;
        return true;
    };
    auto lower = [&](int c) {
        CrossoverSlot& x = s[static_cast<std::size_t>(c)];
        if (x.index <= x.min)
            return false;
        --x.index;
        return true;
    };
    // Each rule moves one index by one; more moves than the three ranges hold twice over
    // means two rules are pushing one crossover back and forth.
    long bound = 2;
    for (const CrossoverSlot& x : s)
        bound += 2 * (static_cast<long>(x.max) - x.min + 1);
    for (long step = 0; step < bound; ++step) {
        bool moved = false;
        // The pair beside the fixed crossover is tested first, and the fixed one moves only when
        // its neighbour is at its limit. One move can spoil the other pair, so both are tested
        // again each step.
        switch (fixed) {
        case 0:
            if (tooClose(0, 1))
                moved = raise(1) || lower(0);
            else if (tooClose(1, 2))
                moved = raise(2) || lower(1);
            else
                return true;
            break;
        case 1:
            if (tooClose(0, 1))
                moved = lower(0) || raise(1);
            else if (tooClose(1, 2))
                moved = raise(2) || lower(1);
            else
                return true;
            break;
        default:
            if (tooClose(1, 2))
                moved = lower(1) || raise(2);
            else if (tooClose(0, 1))
                moved = lower(0) || raise(1);
            else
                return true;
            break;
        }
        if (!moved)
            return false;
    }
    return false;
}

std::array<double, 4> ChannelCentres(double lowest, double highest,
                                     const std::array<double, 3>& x) {
    // Each centre is the geometric mean of its channel's edges. Edges of 125 Hz, 0.5625, 2.0625,
    // 4.0625 kHz and 8000 Hz give about 265, 1077, 2895 and 5701 Hz.
    return {std::sqrt(lowest / 1000 * x[0]) * 1000, std::sqrt(x[0] * x[1]) * 1000,
            std::sqrt(x[1] * x[2]) * 1000, std::sqrt(x[2] * highest / 1000) * 1000};
}

int NearestFrequencyIndex(std::span<const double> freqs, double x) {
    if (freqs.size() < 2)
        return 0;
    double best = 99999;
    int index = 0;
    for (std::size_t j = 0; j + 1 < freqs.size(); ++j) {
        const double d = std::fabs(x - freqs[j]);
        // On a tie the lower index stays; if no distance is below 99999 the result is 0.
        if (d < best) {
            best = d;
            index = static_cast<int>(j);
        }
    }
    return index;
}

} // namespace audimorcrest
