/*
 * Converts doubles to and from packed integer codes: fixed point of w bits scaled by 2^f + a, and
 * an 11-bit logarithmic code with a signed 5-bit exponent above a 6-bit fraction. Fixed-point
 * input passes through TruncateToInteger, which maps NaN to zero and saturates huge values, before
 * it is masked to its width. The functions share no state, so a decoder must be given the same f
 * and a as the encoder.
 */
#include "vexal/encoding.h"

#include <cmath>
#include <limits>

namespace vexal {

std::int64_t TruncateToInteger(double v) {
    if (std::isnan(v))
        return 0;
    constexpr double kLimit = 4.0e18;
    if (v >= kLimit)
        return static_cast<std::int64_t>(kLimit);
    if (v <= -kLimit)
        return -static_cast<std::int64_t>(kLimit);
    return static_cast<std::int64_t>(v); // toward zero
}

std::int64_t RoundHalfUp(double v) {
    return TruncateToInteger(v + 0.5);
}

std::uint32_t EncodeFixed(double v, int w, int f, Rounding r, int a) {
    double scaled = v * (std::ldexp(1.0, f) + a);
    if (r == Rounding::Round)
        scaled += v > 0 ? 0.5 : -0.5;
    // The mask wraps, it does not saturate: with w = 8, f = 7 and a = 0, 1.0 becomes 128, which
    // DecodeSigned reads back as -1.0. With a = -1 it becomes 127.
    const auto code = static_cast<std::uint64_t>(TruncateToInteger(scaled));
    const std::uint64_t mask = w >= 32 ? 0xFFFFFFFFull : (1ull << w) - 1;
    return static_cast<std::uint32_t>(code & mask);
}

double DecodeSigned(std::uint32_t code, int w, int f, int a) {
    const std::uint64_t mask = w >= 32 ? 0xFFFFFFFFull : (1ull << w) - 1;
    std::int64_t value = static_cast<std::int64_t>(code & mask);
    if (w > 0 && (value >> (w - 1)) & 1)
        value -= static_cast<std::int64_t>(1) << w;
    return static_cast<double>(value) / (std::ldexp(1.0, f) + a);
}

double DecodeUnsigned(std::uint32_t code, int f, int a) {
    return static_cast<double>(code) / (std::ldexp(1.0, f) + a);
}

std::uint32_t EncodeLogCode(double v) {
    if (!(v >= kSmallestLevel)) // NaN too
        v = kSmallestLevel;
    const double b = std::log(v) / kLn2;
    std::int64_t e = static_cast<std::int64_t>(std::floor(b));
    std::int64_t m =
        TruncateToInteger((std::pow(2.0, b - static_cast<double>(e)) - 1.0) * 64 + 0.5);
    // Rounding can carry: 1.999 gives m = 64, stored as fraction 0 of the next exponent, 2.0.
    if (m >= 64) {
        m = 0;
        e += 1;
    }
    if (e < -16) {
        e = -16;
        m = 0;
    } else if (e > 15) {
        e = 15;
        m = 63;
    }
    return static_cast<std::uint32_t>(((e & 31) << 6) | (m & 63));
}

double DecodeLogCode(std::uint32_t code) {
    code &= 0x7FF;
    int e = static_cast<int>(code >> 6);
    if (e & 0x10)
        e -= 32;
    return std::ldexp(1.0 + static_cast<double>(code & 63) / 64.0, e);
}

} // namespace vexal
