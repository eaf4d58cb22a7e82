// The three-byte command word the Pelagon-line parts share: six code bits first, then the
// address from its lowest bit on, and the part's own tail bits at the end of the last byte.
#pragma once

#include <array>
#include <cstdint>

namespace controllers {

inline std::array<std::uint8_t, 3> PackCommandWord(int code, int address, int addressBits,
                                                   std::uint8_t tail) {
    std::array<std::uint8_t, 3> w{};
    w[0] = static_cast<std::uint8_t>((code & 0x3F) << 2);
    for (int k = 0; k < addressBits; ++k) {
        if ((address >> k) & 1) {
            const int p = 6 + k;
            w[static_cast<std::size_t>(p / 8)] |= static_cast<std::uint8_t>(0x80 >> (p % 8));
        }
    }
    w[2] |= tail;
    return w;
}

} // namespace controllers
