// The placement of the three crossovers of an Orsena product before the search schedule, as
// plain functions over numbers so that each step can be checked on its own.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "com/types.h"

namespace audimorcrest {

// A stretch of the lowest-level target between two breaks of its slope.
struct SlopeSegment {
    int from = 0, to = 0;
    double slope = 0;  // dB per octave
    double six_db = 0; // the frequency 6 dB down the slope, Hz
    bool flagged = true;
};

// Breaks where the slope changes by more than 80 % between neighbouring intervals.
std::vector<SlopeSegment> AnalyseSlopes(std::span<const double> freqs,
                                        std::span<const double> points);

// Up to three candidates in the order taken, steepest first (indexes into segments, which
// lose their flags on the way).
std::vector<int> PickCandidates(std::vector<SlopeSegment>& segments);

// The lowest and highest value (Hz) of a crossover's list.
struct CrossoverRange {
    double low = 0, high = 0;
};

// The crossover kept where it is while the others make room: 0, 1 or 2.
int FixedCrossover(const std::vector<SlopeSegment>& segments, const std::vector<int>& candidates,
                   const std::array<CrossoverRange, 3>& ranges);

// Reads the list value (kHz) at an index; nullopt when it cannot be read.
using ListReader = std::function<std::optional<double>(LONG index)>;

// The index from min upward nearest to x: an exact value, else the nearer neighbour (the
// upper one on a tie), max above the top value.
LONG NearestListIndex(const ListReader& read, double x, LONG min, LONG max);

// One crossover's indexes and the list it reads from, for the spacing rules.
struct CrossoverSlot {
    LONG index = 0, min = 0, max = 0;
    std::function<double(LONG index)> value; // kHz
};

// Moves the crossovers one index at a time until neighbours lie 0.375 kHz apart; false when
// a rule has nowhere to move or the rules keep moving them back and forth.
bool SpaceCrossovers(std::array<CrossoverSlot, 3>& slots, int fixed);

// The centres of the four channels (Hz) from the crossovers X (kHz) and the lowest and
// highest target frequencies (Hz).
std::array<double, 4> ChannelCentres(double lowest, double highest, const std::array<double, 3>& x);

// The index among all but the last frequency nearest to x (0 with fewer than two).
int NearestFrequencyIndex(std::span<const double> freqs, double x);

} // namespace audimorcrest
