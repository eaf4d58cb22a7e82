/*
 * Checks the bit order and the limits of the vector operations with values small enough to work
 * out by hand. Bits go in through one function and are read back through another or straight from
 * the cells, so a pair of matching mistakes is less likely to pass. The ranges at either end of
 * the vector cover the clamping.
 */
#include "bits/bitvector.h"

#include <gtest/gtest.h>

#include <vector>

using namespace bits;

TEST(Bitvec, PackAndUnpackAreMostSignificantBitFirst) {
    BitVector v;
    const std::uint8_t bytes[3] = {0x80, 0x01, 0xA5};
    EXPECT_EQ(UnpackBits(v, bytes, 3), 3);
    EXPECT_EQ(v.cells[0], 1);
    EXPECT_EQ(v.cells[7], 0);
    EXPECT_EQ(v.cells[15], 1);
    // Byte 2 occupies cells 16 to 23.
    EXPECT_EQ(ReadField(BitField(v, 16, 23)), 0xA5u);
    std::uint8_t out[3] = {};
    EXPECT_EQ(PackBits(v, out, 3), 3);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 3), std::vector<std::uint8_t>(bytes, bytes + 3));
}

TEST(Bitvec, PackingStopsAtTheVectorsEnd) {
    BitVector v;
    std::vector<std::uint8_t> big(80, 0xFF);
    EXPECT_EQ(UnpackBits(v, big.data(), 80), kBitVectorBytes);
    std::vector<std::uint8_t> out(80, 0);
    EXPECT_EQ(PackBits(v, out.data(), 80), kBitVectorBytes);
    EXPECT_EQ(out[63], 0xFF);
    // Byte 64 keeps its initial 0, so packing wrote nothing past the 64th byte.
    EXPECT_EQ(out[64], 0x00);
    ClearBits(v);
    EXPECT_EQ(ReadField(BitField(v, 0, 63)), 0u);
    EXPECT_EQ(ReadField(BitField(v, 448, 511)), 0u);
}

TEST(Bitvec, FieldsWriteInEitherOrderAndDropHighBits) {
    BitVector v;
    // Five into two cells keeps the two low bits: 0, 1.
    WriteField(BitField(v, 10, 11), 5);
    EXPECT_EQ(v.cells[10], 0);
    EXPECT_EQ(v.cells[11], 1);
    EXPECT_EQ(ReadField(BitField(v, 10, 11)), 1u);

    ClearBits(v);
    WriteFieldLsbFirst(BitField(v, 16, 19), 12); // 1100b: cells 16..19 = 0 0 1 1
    EXPECT_EQ(ReadField(BitField(v, 16, 19)), 0b0011u);

    // An empty range reads as 0 and writes nothing.
    v.cells[30] = 1;
    EXPECT_EQ(ReadField(BitField(v, 31, 30)), 0u);
    WriteField(BitField(v, 31, 30), 0);
    EXPECT_EQ(v.cells[30], 1);
}

TEST(Bitvec, CellsOutsideTheVectorAreNeitherWrittenNorRead) {
    BitVector v;
    WriteField(BitField(v, 508, 515), 0xFF); // cells 508..511 get the value's bits 7..4
    EXPECT_EQ(ReadField(BitField(v, 508, 511)), 0xFu);
    // Cells 510 and 511 hold 1, and the absent 512 and 513 read as 0.
    EXPECT_EQ(ReadField(BitField(v, 510, 513)), 0b1100u);
    // Bits 0 and 1 fall on the absent cells -2 and -1; bits 2 and 3 reach cells 0 and 1.
    WriteFieldLsbFirst(BitField(v, -2, 1), 0xF);
    EXPECT_EQ(v.cells[0], 1);
    EXPECT_EQ(v.cells[1], 1);
}

TEST(Bitvec, CopyTakesTheCellsOfAnotherRange) {
    BitVector from;
    BitVector to;
    WriteField(BitField(from, 24, 28), 0b10110);
    CopyField(BitField(to, 24, 28), BitField(from, 24, 28));
    EXPECT_EQ(ReadField(BitField(to, 24, 28)), 0b10110u);
    // Cells 24 to 28 hold 1 0 1 1 0. Copying from the first cell gives 101b, not the low bits
    // 110b.
    CopyField(BitField(to, 0, 2), BitField(from, 24, 28)); // shorter target: first three cells
    EXPECT_EQ(ReadField(BitField(to, 0, 2)), 0b101u);
}
