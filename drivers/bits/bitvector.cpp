/*
 * Moves bits between packed bytes, integers and an array that spends one cell on each bit. Packing
 * clamps its byte count up front, while the field functions test every cell with inside and still
 * count the absent ones, which keeps value bits aligned with their cells when a range overhangs
 * the vector. No state is kept between calls.
 */
#include "bits/bitvector.h"

#include <algorithm>

namespace bits {

namespace {

bool inside(int cell) {
    return cell >= 0 && cell < kBitVectorCells;
}

int clamp_bytes(int n) {
    return std::clamp(n, 0, kBitVectorBytes);
}

} // namespace

void ClearBits(BitVector& v) {
    v.cells.fill(0);
}

int PackBits(const BitVector& v, std::uint8_t* bytes, int n) {
    if (bytes == nullptr)
        return 0;
    n = clamp_bytes(n);
    for (int k = 0; k < n; ++k) {
        std::uint8_t b = 0;
        for (int i = 0; i < 8; ++i)
            b = static_cast<std::uint8_t>((b << 1) | (v.cells[8 * k + i] & 1));
        bytes[k] = b;
    }
    return n;
}

int UnpackBits(BitVector& v, const std::uint8_t* bytes, int n) {
    if (bytes == nullptr)
        return 0;
    n = clamp_bytes(n);
    for (int k = 0; k < n; ++k)
        for (int i = 0; i < 8; ++i)
            v.cells[8 * k + i] = (bytes[k] >> (7 - i)) & 1;
    return n;
}

void WriteField(BitField f, std::uint64_t value) {
    for (int cell = f.last; cell >= f.first; --cell) {
        if (inside(cell))
            f.vector->cells[cell] = value & 1;
        // Shifted for absent cells too: 0xFF into 508..515 spends bits 0 to 3 on cells 515 to 512,
        // which do not exist.
        value >>= 1;
    }
}

void WriteFieldLsbFirst(BitField f, std::uint64_t value) {
    for (int cell = f.first; cell <= f.last; ++cell) {
        if (inside(cell))
            f.vector->cells[cell] = value & 1;
        value >>= 1;
    }
}

std::uint64_t ReadField(BitField f) {
    std::uint64_t value = 0;
    for (int cell = f.first; cell <= f.last; ++cell)
        value = (value << 1) | (inside(cell) ? (f.vector->cells[cell] & 1) : 0);
    return value;
}

void CopyField(BitField to, BitField from) {
    const int n = std::min(to.width(), from.width());
    for (int i = 0; i < n; ++i) {
        const int src = from.first + i;
        const int dst = to.first + i;
        // Ascending order lets cells move to lower numbers within one vector, each source being
        // read before it is overwritten. A source cell outside the vector writes 0.
        if (inside(dst))
            to.vector->cells[dst] = inside(src) ? from.vector->cells[src] : 0;
    }
}

} // namespace bits
