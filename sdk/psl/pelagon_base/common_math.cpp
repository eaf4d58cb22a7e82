/*
 * Does the shared arithmetic on dB, Hz and channel numbers and keeps no state between calls.
 * GetFrequencyForBin and GetBinForFrequency both go through FrequencyBinWidth, so they share one
 * rounded width, and a bin count below 1 fails in either. The IHearingData overload of the
 * interpolation copies its points and hands them to the span overload, which holds the whole rule.
 * Bad input leaves through RaiseCOMError, a failed list read through CheckHr.
 */
#include "psl/pelagon_base/common_math.h"

#include <cmath>
#include <vector>

#include "common/marlix_common_const.h"

namespace marlix {

double StandardRound(double value, int digits) {
    const double scale = std::pow(10.0, digits);
    // The sign turns the added half away from zero before trunc cuts towards it. Negative digits
    // keep decimals: 0.356 with -2 gives 35.6 + 0.5, cut to 36, then 0.36.
    const double sign = value > 0 ? 1.0 : value < 0 ? -1.0 : 0.0;
    return std::trunc(value / scale + sign * 0.5) * scale;
}

LONG StandardRound(double value) {
    return static_cast<LONG>(StandardRound(value, 0));
}

LONG RoundHalfEven(double value) {
    const double lower = std::floor(value);
    const double fraction = value - lower;
    double r = lower;
    // floor goes down for negative values too: -2.5 gives lower -3 and fraction 0.5, and the odd
    // -3 moves up to -2.
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(lower, 2.0) != 0.0))
        r = lower + 1.0;
    return static_cast<LONG>(r);
}

double ConvertDbToLinearGain(double dB) {
    return std::pow(10.0, dB / 20.0);
}

double ConvertLinearToDbGain(double linear) {
    return 20.0 * std::log10(linear);
}

LONG FrequencyBinWidth(LONG sampleRate, LONG numberOfBins) {
    if (numberOfBins < 1)
        RaiseCOMError(CC_COMMON, OC_INVALID_NUMBINS);
    return RoundHalfEven(static_cast<double>(sampleRate) / 2.0 / numberOfBins);
}

LONG GetFrequencyForBin(LONG bin, LONG sampleRate, LONG numberOfBins) {
    return bin * FrequencyBinWidth(sampleRate, numberOfBins);
}

LONG GetBinForFrequency(double frequency, LONG sampleRate, LONG numberOfBins) {
    const LONG width = FrequencyBinWidth(sampleRate, numberOfBins);
    // With a width of 500, 1250 Hz gives 2.5 + 0.5 and so bin 3; 8000 Hz on 16 bins gives 16 and
    // is held at 15.
    const LONG bin = static_cast<LONG>(std::trunc(frequency / width + 0.5));
    return bin > numberOfBins - 1 ? numberOfBins - 1 : bin;
}

double CalculateInterpolatedValue(double targetX, double xBelow, double yBelow, double xAbove,
                                  double yAbove) {
    return yBelow + (yAbove - yBelow) * (targetX - xBelow) / (xAbove - xBelow);
}

double GetValueAtFrequencyInterpolatingIfNecessary(std::span<const TFrequencyIndexedItem> items,
                                                   double frequency) {
    if (items.empty())
        RaiseCOMError(CC_COMMON, OC_NO_ITEMS);
    const TFrequencyIndexedItem* below = nullptr;
    const TFrequencyIndexedItem* above = nullptr;
    // The points may come in any order; of equal frequencies the first one counts.
    for (const TFrequencyIndexedItem& item : items) {
        const double d = item.frequency - frequency;
        if (d == 0)
            return item.value;
        if (d < 0 && (!below || d > below->frequency - frequency))
            below = &item;
        if (d > 0 && (!above || d < above->frequency - frequency))
            above = &item;
    }
    // A list with points but no exact match has set at least one side, so the pointer used here is
    // valid.
    if (!below)
        return above->value;
    if (!above)
        return below->value;
    return CalculateInterpolatedValue(frequency, below->frequency, below->value, above->frequency,
                                      above->value);
}

double GetValueAtFrequencyInterpolatingIfNecessary(IHearingData* data, LONG frequency) {
    if (!data)
        RaiseCOMError(CC_COMMON, OC_UNASSIGNED_PARAM);
    LONG count = 0;
    CheckHr(data->get_Count(&count));
    std::vector<TFrequencyIndexedItem> items(static_cast<size_t>(count));
    for (LONG i = 0; i < count; ++i) {
        LONG f = 0;
        LONG v = 0;
        CheckHr(data->get_Frequencies(i, &f));
        CheckHr(data->get_Items(i, &v));
        items[static_cast<size_t>(i)] = {static_cast<double>(f), static_cast<double>(v)};
    }
    return GetValueAtFrequencyInterpolatingIfNecessary(items, frequency);
}

LONG ClipToLimits(LONG value, LONG minimum, LONG maximum) {
    if (value > maximum)
        value = maximum;
    if (value < minimum)
        value = minimum;
    return value;
}

} // namespace marlix
