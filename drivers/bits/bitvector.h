// Bit vectors: one cell per bit, as the chip protocols and device page layouts count bits.
//
// Cell 0 is the first bit on the line and the most significant bit of packed byte 0; packed
// byte k holds cells 8k (its most significant bit) to 8k+7. A BitField is a view of the
// cells first..last (both inclusive) of one vector; it copies nothing.
//
// None of these operations fail. Cells outside 0..511 do not exist: a field reaches only
// the cells it has inside the vector (a write drops the rest, a read takes them as 0), and
// packing or unpacking stops at the vector's 64 bytes. Values up to 64 bits wide are read
// and written; wider fields keep the value's bits at their low (last) end.
#pragma once

#include <array>
#include <cstdint>

#define BITVEC_API __attribute__((visibility("default")))

namespace bits {

inline constexpr int kBitVectorCells = 512;
inline constexpr int kBitVectorBytes = kBitVectorCells / 8;

struct BitVector {
    std::array<std::uint8_t, kBitVectorCells> cells{};
};

struct BitField {
    BitField(BitVector& v, int first_cell, int last_cell)
        : vector(&v), first(first_cell), last(last_cell) {}
    BitVector* vector;
    int first;
    int last;
    // Number of cells in the view (0 when last is below first).
    int width() const { return last >= first ? last - first + 1 : 0; }
};

// All 512 cells to 0.
BITVEC_API void ClearBits(BitVector& v);
// Byte k of bytes[0..n) from cells 8k..8k+7, cell 8k the most significant bit. Returns n
// (the number of bytes packed, at most 64).
BITVEC_API int PackBits(const BitVector& v, std::uint8_t* bytes, int n);
// The reverse: bit 7 of byte k to cell 8k, bit 0 to cell 8k+7. Returns the bytes unpacked.
BITVEC_API int UnpackBits(BitVector& v, const std::uint8_t* bytes, int n);

// The value most significant bit first: bit 0 of value into the last cell, bit 1 into the
// one before it, and so on toward the first cell; bits beyond the width are dropped.
BITVEC_API void WriteField(BitField f, std::uint64_t value);
// The value least significant bit first: bit 0 into the first cell, bit 1 into the next.
BITVEC_API void WriteFieldLsbFirst(BitField f, std::uint64_t value);
// The cells read as a number whose most significant bit is the first cell; 0 when empty.
BITVEC_API std::uint64_t ReadField(BitField f);
// The cells of `from` into `to`, cell by cell from the first; only as many as the shorter
// of the two holds.
BITVEC_API void CopyField(BitField to, BitField from);

} // namespace bits
