// The fixed tables that configuration codes index, the device's fixed-point and exponent forms,
// and the detector scale. Every page field that holds a quantity takes its form from the table
// of forms below, so each quantity has exactly one rounding rule.
#pragma once

#include <array>
#include <cstdint>

namespace rundle {

// Frequency codes 0 to 85 (Hz). A frequency of 16000 Hz or more switches a stage off.
inline constexpr int kFrequencyCodes = 86;
extern const std::array<double, kFrequencyCodes> kFrequencyTable;
inline constexpr double kStageOffHz = 16000.0;

// The frequency of a code. Codes outside the table name no frequency and read as the last
// entry (16000 Hz: the stage is off), so a corrupt descriptor can never design a live filter.
double FrequencyOf(int code);
// The second table (descriptor types 5 and 6): 500 Hz in steps of 50 Hz; a negative code reads
// as code 0.
double Frequency50Of(int code);
// Gain code g: -30 + 0.5 g dB.
double GainOf(int code);
// Q code q: 10^((q - 3) / 20) kept to four decimals (code 3 is 1.0, code 16 is 4.4668).
double QOf(int code);

enum class Rounding {
    Truncate,         // toward zero
    HalfAwayFromZero, // to the nearest, halves away from zero
};

// x times (2^fractionBits + offset), rounded or truncated, then masked to bits (a negative value
// in two's complement). offset is 0 or -1. Values beyond the 64-bit range saturate before the
// mask; NaN gives 0. bits is 1 to 32.
std::uint32_t ToFixed(double x, int bits, int fractionBits, Rounding rounding, int offset);
// The reverse: a signed field is sign-extended from its width, then divided by the same factor.
double FromFixed(std::uint32_t v, int bits, int fractionBits, int offset, bool isSigned);

// One fixed-point form of a quantity on the device's pages.
struct FixedForm {
    int bits;
    int fractionBits;
    int offset; // 0 or -1
    bool isSigned;
    Rounding rounding;
};

std::uint32_t ToFixed(double x, const FixedForm& form);
double FromFixed(std::uint32_t v, const FixedForm& form);

// The forms in use. The device rounds the tone frequency, the scaled LUT entries and the patch
// ratios to the nearest; where it states no rule (coefficients, slopes, levels, gains, limits)
// the nearest is used too, so a value read back from a page and written again keeps its word.
namespace forms {
// Filter coefficients b0, b1, b2, -a1, -a2 (Q14; 16384 is 1.0).
inline constexpr FixedForm kCoefficient{16, 14, 0, true, Rounding::HalfAwayFromZero};
// Band-split coefficients; the first in Q15 for band-split orders 0 and 1.
inline constexpr FixedForm kBandSplit{16, 14, 0, true, Rounding::HalfAwayFromZero};
inline constexpr FixedForm kBandSplitFirstQ15{16, 15, 0, true, Rounding::HalfAwayFromZero};
// Tone frequency / 16000 Hz.
inline constexpr FixedForm kToneFrequency{16, 15, 0, false, Rounding::HalfAwayFromZero};
// Compression slope (7 bits signed, -1 to 0).
inline constexpr FixedForm kSlope{7, 6, 0, true, Rounding::HalfAwayFromZero};
// Scaled LUT entries and patch ratios.
inline constexpr FixedForm kLutEntry{16, 10, 0, false, Rounding::HalfAwayFromZero};
inline constexpr FixedForm kPatchRatio = kLutEntry;
// Levels, gains and squelch values of pages 4, 5, 8, 9, 10 and 11 (Q19 with 1.0 as 2^19 - 1).
inline constexpr FixedForm kLevel20{20, 19, -1, false, Rounding::HalfAwayFromZero};
inline constexpr FixedForm kLevel27{27, 19, -1, false, Rounding::HalfAwayFromZero};
// Output limits (the negative one in two's complement).
inline constexpr FixedForm kOutputLimit{18, 17, -1, true, Rounding::HalfAwayFromZero};
// Volume-control gain (linear).
inline constexpr FixedForm kVolumeGain{8, 8, -1, false, Rounding::HalfAwayFromZero};
// Wideband gain (linear).
inline constexpr FixedForm kWidebandGain{11, 6, -1, false, Rounding::HalfAwayFromZero};
// Ratios of the patch script and scaled LUT entries must stay below this.
inline constexpr double kRatioLimit = 31.0;
} // namespace forms

// The exponent form of a positive integer v (a Q19 level): e = floor(log2 v), then
// e 2^fractionBits + (v - 2^e) 2^(fractionBits - e) (shifted right when e > fractionBits),
// masked to bits. result / 2^fractionBits is the piecewise-linear base-2 logarithm of v; v
// below 1 gives 0.
std::uint32_t ToExponentForm(std::uint64_t v, int bits, int fractionBits);

// The piecewise-linear base-2 logarithm (exponent plus mantissa - 1) of x > 0, and its inverse
// 2^floor(y) (1 + frac y). PiecewiseLog2 of x <= 0 is -inf.
double PiecewiseLog2(double x);
double PiecewiseExp2(double y);

// The gain at the upper threshold in the device's exponent arithmetic: the low-level gain times
// 2^((log2 upper - log2 lower) slope), the logarithm and the power both piecewise linear; the
// low-level gain itself when either level is 0. Values linear (or all three in one Q form).
double UpperThresholdGain(double lowLevelGain, double upperLevel, double lowerLevel, double slope);

// The steady-state reading of a level detector for a unit sine, by release code minus attack
// code (-15 to 15; a difference beyond is taken at the nearest end).
double DetectorScale(int releaseMinusAttack);

// 1 / sqrt 2 as the device takes it (the AGCO threshold and the output limit of the graphs).
inline constexpr double kInverseSqrt2 = 0.7071067813730950169;

} // namespace rundle
