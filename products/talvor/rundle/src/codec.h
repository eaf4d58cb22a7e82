// Field access on a page and the fixed-point forms the page codec writes.
#pragma once

#include <cstdint>

#include "rundle/state.h"

namespace rundle::codec {

void Put(Page& p, int first, int last, std::uint64_t v);
std::uint64_t Get(const Page& p, int first, int last);
std::int64_t GetSigned(const Page& p, int first, int last);

// A 5-bit detector code stored inverted: written as 31 - code, read back as 31 - v for v of
// 16 to 31, 15 for v of 1 to 15 and 0 for 0.
void PutInverted(Page& p, int first, int code);
int GetInverted(const Page& p, int first);

// x * (2^fraction + offset), rounded half away from zero or truncated, masked to bits.
std::uint64_t ToFixed(double x, int bits, int fraction, bool round, int offset);
double FromFixed(std::uint64_t v, int bits, int fraction, int offset, bool isSigned);
// A piecewise-linear base-2 logarithm of a positive integer in fixed point; 0 below 1.
std::uint64_t ToExponentForm(std::uint64_t v, int bits, int fraction);

// The Q19 form of the levels and gains of pages 4, 5, 8, 9 and 11.
inline std::uint64_t Q19(double x, int bits = 20) {
    return ToFixed(x, bits, 19, true, -1);
}
inline double FromQ19(std::uint64_t v, int bits = 20) {
    return FromFixed(v, bits, 19, -1, false);
}

} // namespace rundle::codec
