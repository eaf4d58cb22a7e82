// Field access on a page and the fixed-point forms the page codec writes.
#pragma once

#include <cstdint>

#include "rundle/numerics.h"
#include "rundle/state.h"

namespace rundle::codec {

void Put(Page& p, int first, int last, std::uint64_t v);
std::uint64_t Get(const Page& p, int first, int last);
std::int64_t GetSigned(const Page& p, int first, int last);

// A 5-bit detector code stored inverted: written as 31 - code, read back as 31 - v for v of
// 16 to 31, 15 for v of 1 to 15 and 0 for 0.
void PutInverted(Page& p, int first, int code);
int GetInverted(const Page& p, int first);

// A quantity in one of the fixed-point forms of the numerics (an unsigned page word).
inline std::uint64_t Fixed(double x, const FixedForm& form) {
    return ToFixed(x, form);
}
inline double Unfixed(std::uint64_t v, const FixedForm& form) {
    return FromFixed(static_cast<std::uint32_t>(v), form);
}

} // namespace rundle::codec
