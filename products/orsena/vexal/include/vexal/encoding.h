// The value encodings of the device pages (the bit arrays are the shared bit vector). Constants and
// roundings are the device's: changing one changes bytes on the part.
#pragma once

#include <cstdint>

#include "bits/bitvector.h"

namespace vexal {

using BitArray = bits::BitVector;
using bits::BitField;

inline constexpr double kLn2 = 0.69314718;
inline constexpr double kLog10Of2 = 0.30102999;
inline constexpr double kTwoPi = 6.28318530717958;
inline constexpr double kSmallestLevel = 1e-6;

enum class Rounding { Truncate, Round };

// trunc(v x (2^f + a)), with 0.5 added for v > 0 and subtracted for v <= 0 first when
// rounding; kept modulo 2^w. Values beyond what a double-to-integer conversion can hold
// saturate (they are cut to w bits anyway); NaN gives 0.
std::uint32_t EncodeFixed(double v, int w, int f, Rounding r, int a);
// The w low bits of code as a signed w-bit integer, divided by (2^f + a).
double DecodeSigned(std::uint32_t code, int w, int f, int a);
// code / (2^f + a).
double DecodeUnsigned(std::uint32_t code, int f, int a);

// The 11-bit floating code: a 5-bit two's-complement exponent over a 6-bit mantissa.
// Values below 1e-6 count as 1e-6; exponents below -16 take the smallest code, above 15
// the largest.
std::uint32_t EncodeLogCode(double v);
double DecodeLogCode(std::uint32_t code);

// trunc(v + 0.5) for v >= 0 as the device rounds its counts (negative values round
// toward zero the same way); saturating like EncodeFixed.
std::int64_t RoundHalfUp(double v);
std::int64_t TruncateToInteger(double v);

} // namespace vexal
