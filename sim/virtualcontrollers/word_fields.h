// What the virtual Pelagon-line parts share in reading a command: the three-byte word (six
// code bits, then the address from its lowest bit on) and bit fields of a page.
#pragma once

#include <cstdint>

#include "bits/bitvector.h"
#include "pelagon/virtual_chip.h"

namespace simcontrollers::words {

struct Word {
    int code = 0;
    int address = 0;
};

inline Word Decode(const std::uint8_t* w, int addressBits) {
    Word out;
    out.code = w[0] >> 2;
    for (int k = 0; k < addressBits; ++k) {
        const int p = 6 + k;
        out.address |= ((w[p / 8] >> (7 - p % 8)) & 1) << k;
    }
    return out;
}

inline std::uint64_t Field(const simpelagon::Page& page, int first, int last) {
    bits::BitVector v;
    bits::UnpackBits(v, page.data(), pelagon::kDataBytes);
    return bits::ReadField(bits::BitField(v, first, last));
}

inline void SetField(simpelagon::Page& page, int first, int last, std::uint64_t value) {
    bits::BitVector v;
    bits::UnpackBits(v, page.data(), pelagon::kDataBytes);
    bits::WriteField(bits::BitField(v, first, last), value);
    bits::PackBits(v, page.data(), pelagon::kDataBytes);
}

} // namespace simcontrollers::words
