/*
 * Converts between real values and the integer words and codes that the page codec stores. Small
 * codes map to frequencies, gains and Q values by table or formula, while ToFixed and FromFixed
 * scale by a power of two plus an offset. ToExponentForm and the two piecewise functions share one
 * approximation of the base-2 logarithm, straight lines between powers of two, and
 * UpperThresholdGain combines them to follow a slope between two levels. The functions keep no
 * state and can be called in any order.
 */
#include "rundle/numerics.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace rundle {

// Indexed by code: 0 gives 10, 1 gives 125, and the values rise from there. The highest must stay
// last, because FrequencyOf returns the last entry for a code outside the table, negative codes
// included.
const std::array<double, kFrequencyCodes> kFrequencyTable{
    10,    125,   133,   140,   150,   160,   170,   180,  190,  200,  212,  224,  237,
    250,   265,   280,   300,   315,   335,   355,   375,  400,  425,  450,  475,  500,
    530,   560,   600,   630,   670,   710,   750,   800,  850,  900,  950,  1000, 1060,
    1120,  1180,  1250,  1330,  1400,  1500,  1600,  1700, 1800, 1900, 2000, 2120, 2240,
    2370,  2500,  2650,  2800,  3000,  3150,  3350,  3550, 3750, 4000, 4250, 4500, 4750,
    5000,  5300,  5600,  6000,  6300,  6700,  7100,  7500, 8000, 8500, 9000, 9500, 10000,
    10600, 11200, 11800, 12500, 13300, 14000, 15000, 16000};

double FrequencyOf(int code) {
    if (code < 0 || code >= kFrequencyCodes)
        return kFrequencyTable.back();
    return kFrequencyTable[static_cast<std::size_t>(code)];
}

double Frequency50Of(int code) {
    return 500.0 + 50.0 * std::max(code, 0);
}

double GainOf(int code) {
    return -30.0 + 0.5 * code;
}

double QOf(int code) {
    // Rounded to four decimals: code 3 gives 1, and code 9 gives 10^0.3 = 1.99526, returned as
    // 1.9953.
    return std::round(std::pow(10.0, (code - 3) / 20.0) * 10000.0) / 10000.0;
}

namespace {

double Factor(int fractionBits, int offset) {
    // An offset of -1 with 15 fraction bits makes the factor 32767 rather than 32768. Both
    // conversions use this factor, so a word must be read back with the offset it was written
    // with.
    return std::ldexp(1.0, fractionBits) + offset;
}

std::uint64_t Mask(int bits) {
    // Shifting a 64-bit value by 64 is undefined, hence the separate case for a full mask.
    return bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
}

} // namespace

std::uint32_t ToFixed(double x, int bits, int fractionBits, Rounding rounding, int offset) {
    double y = x * Factor(fractionBits, offset);
    // Must come before the clamp, which passes NaN through to an integer conversion that is
    // undefined for it.
    if (std::isnan(y))
        return 0;
    y = rounding == Rounding::HalfAwayFromZero ? std::round(y) : std::trunc(y);
    // Saturate before the conversion: out of range it would be undefined.
    constexpr double kLimit = 0x1p62;
    y = std::clamp(y, -kLimit, kLimit);
    const auto word = static_cast<std::uint64_t>(static_cast<std::int64_t>(y));
    // Negative values become two's complement words: -0.5 with 16 bits and 15 fraction bits is
    // -16384, stored as 0xC000. Bits above the width are dropped, not saturated.
    return static_cast<std::uint32_t>(word & Mask(std::clamp(bits, 1, 32)));
}

double FromFixed(std::uint32_t v, int bits, int fractionBits, int offset, bool isSigned) {
    bits = std::clamp(bits, 1, 32);
    const std::uint64_t word = v & Mask(bits);
    std::int64_t value = static_cast<std::int64_t>(word);
    // A set top bit means a negative word: 0xC000 in 16 bits is 49152 - 65536 = -16384.
    if (isSigned && (word >> (bits - 1)) != 0)
        value -= static_cast<std::int64_t>(std::uint64_t{1} << bits);
    return static_cast<double>(value) / Factor(fractionBits, offset);
}

std::uint32_t ToFixed(double x, const FixedForm& form) {
    return ToFixed(x, form.bits, form.fractionBits, form.rounding, form.offset);
}

double FromFixed(std::uint32_t v, const FixedForm& form) {
    return FromFixed(v, form.bits, form.fractionBits, form.offset, form.isSigned);
}

std::uint32_t ToExponentForm(std::uint64_t v, int bits, int fractionBits) {
    // Zero has no leading bit to take an exponent from, so it shares the result 0 with an input of
    // 1.
    if (v < 1)
        return 0;
    const int e = std::bit_width(v) - 1;
    const std::uint64_t mantissa = v - (std::uint64_t{1} << e);
    // The bits below the leading one become the fraction, moved up or down to fit. For v = 12 and
    // 4 fraction bits, e is 3, the mantissa 4 becomes 8, and the result is 3 * 16 + 8 = 56, or 3.5
    // in sixteenths, the same as PiecewiseLog2(12).
    const std::uint64_t fraction =
        e <= fractionBits ? mantissa << (fractionBits - e) : mantissa >> (e - fractionBits);
    const std::uint64_t result = (static_cast<std::uint64_t>(e) << fractionBits) + fraction;
    return static_cast<std::uint32_t>(result & Mask(std::clamp(bits, 1, 32)));
}

double PiecewiseLog2(double x) {
    if (!(x > 0))
        return -std::numeric_limits<double>::infinity();
    int exponent = 0;
    const double m = std::frexp(x, &exponent); // x = m 2^exponent, m in [0.5, 1)
    return (exponent - 1) + (2 * m - 1);
}

double PiecewiseExp2(double y) {
    const double whole = std::floor(y);
    // Exact inverse of PiecewiseLog2 apart from rounding: 3.5 splits into 3 and 0.5, giving 1.5 *
    // 8 = 12.
    return std::ldexp(1.0 + (y - whole), static_cast<int>(whole));
}

double UpperThresholdGain(double lowLevelGain, double upperLevel, double lowerLevel, double slope) {
    // Keeps the minus infinity of PiecewiseLog2 away from PiecewiseExp2, where converting it to
    // int would be undefined.
    if (!(upperLevel > 0) || !(lowerLevel > 0) || !(lowLevelGain > 0))
        return lowLevelGain;
    // With levels 0.5 and 0.125 the logarithms are -1 and -3; a slope of -0.5 makes delta -1,
    // which halves the gain.
    const double delta = (PiecewiseLog2(upperLevel) - PiecewiseLog2(lowerLevel)) * slope;
    return lowLevelGain * PiecewiseExp2(delta);
}

double DetectorScale(int releaseMinusAttack) {
    static constexpr std::array<double, 31> kScale{
        0.00038147,  0.000820161, 0.001697544, 0.003433234, 0.006904615, 0.01375201,  0.027160696,
        0.052871805, 0.100250435, 0.181503642, 0.288296296, 0.37061762,  0.491868004, 0.620537988,
        0.759507674, 0.890313893, 1.020452538, 1.128866441, 1.213610103, 1.277372889, 1.321318286,
        1.355555259, 1.374361752, 1.384222763, 1.396868509, 1.404593286, 1.408541505, 1.410525151,
        1.411536048, 1.41203196,  1.412279915};
    // The difference is held to -15 to 15 and shifted to an index from 0 to 30, so equal release
    // and attack codes select entry 15, 0.890313893.
    return kScale[static_cast<std::size_t>(std::clamp(releaseMinusAttack, -15, 15) + 15)];
}

} // namespace rundle
