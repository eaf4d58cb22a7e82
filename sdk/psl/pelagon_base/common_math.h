// uMarlixCommonMath: the arithmetic every Pelagon PSL shares. Each unit conversion rounds in
// exactly one place, here, so that every PSL library turns a value into the same word.
#pragma once

#include <span>

#include "core/lists/lists.h"

namespace marlix {

// Rounds to a multiple of 10^digits, halves away from zero (2.5 -> 3, -2.5 -> -3;
// digits 1: 125 -> 130).
double StandardRound(double value, int digits);
// The same with digits 0, as a 32-bit integer.
LONG StandardRound(double value);
// Rounds to the nearest integer, halves to the even neighbour (2.5 -> 2, 3.5 -> 4).
LONG RoundHalfEven(double value);

double ConvertDbToLinearGain(double dB);
double ConvertLinearToDbGain(double linear);

// Sample rate / 2 / bins, halves to even. A bin count below 1 raises OC_INVALID_NUMBINS.
LONG FrequencyBinWidth(LONG sampleRate, LONG numberOfBins);
LONG GetFrequencyForBin(LONG bin, LONG sampleRate, LONG numberOfBins);
// The nearest bin, at most numberOfBins - 1 (no lower limit).
LONG GetBinForFrequency(double frequency, LONG sampleRate, LONG numberOfBins);

double CalculateInterpolatedValue(double targetX, double xBelow, double yBelow, double xAbove,
                                  double yAbove);

struct TFrequencyIndexedItem {
    double frequency = 0;
    double value = 0;
};

// The value at frequency: the exact point, else the line between the nearest points below and
// above, else the nearest point on the side that has one. No points raise OC_NO_ITEMS.
double GetValueAtFrequencyInterpolatingIfNecessary(std::span<const TFrequencyIndexedItem> items,
                                                   double frequency);
double GetValueAtFrequencyInterpolatingIfNecessary(IHearingData* data, LONG frequency);

// Limited to maximum first, then to minimum (the minimum wins when they cross).
LONG ClipToLimits(LONG value, LONG minimum, LONG maximum);

} // namespace marlix
