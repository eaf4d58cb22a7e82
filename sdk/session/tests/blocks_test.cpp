// The block packings and the block command numbers, byte for byte.
#include "session/data_blocks.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

using marlix::session::Block;
using marlix::session::GetBlockCommandID;
using marlix::session::IsByteSized;
using marlix::session::PackBlock;
using marlix::session::Packing;
using marlix::session::ReceivePacking;
using marlix::session::SendPacking;
using marlix::session::UnpackBlock;
using marlix::session::WordsPerBlock;

// Starts from an all-zero block, so a case lists only its leading bytes and a comparison with the
// result also proves that every later byte is zero. The index runs unchecked, so head must not
// hold more values than a block has bytes.
Block Bytes(std::initializer_list<uint8_t> head) {
    Block b{};
    std::size_t i = 0;
    for (uint8_t v : head)
        b[i++] = v;
    return b;
}

TEST(SessionBlocks, ExactlyTheEighteenCommandsAreByteSized) {
    const std::set<int32_t> byteSized{14,   28,    30,    44,    60,    76,    138,   1085,  1165,
                                      1181, 16397, 16909, 17421, 17933, 18445, 18957, 19469, 19981};
    // The range takes in one negative number, every listed command and all the numbers between
    // them, so a command wrongly added to the byte-sized ones shows up as surely as one left out.
    for (int32_t c = -1; c <= 0x8000; ++c)
        EXPECT_EQ(IsByteSized(c), byteSized.count(c) == 1) << c;
}

struct BlockIdCase {
    int32_t command;
    int32_t block;
    int32_t expected;
};

TEST(SessionBlocks, BlockCommandIdsFollowTheLowFourBits) {
    // The low four bits pick the unit, and block + 1 units are then ORed into the command. For 27
    // (0x1B, class 11) block 2 gives 27 | 3 * 128 = 411; for 44 (class 12) it gives 44 | 3 * 256 =
    // 812. In 0x18B the bits 0x80 and 0x100 are already set, so blocks 0 and 1 both leave it as it
    // is, where an addition would give 0x20B for block 0.
    const std::vector<BlockIdCase> cases{
        {27, 0, 155},      {27, 1, 283},      {27, 2, 411},      // class 11: units of 128
        {28, 0, 284},      {28, 1, 540},      {44, 2, 812},      // class 12: units of 256
        {14, 0, 270},      {14, 5, 1550},     {30, 1, 542},      // class 14
        {15, 0, 15},       {15, 3, 15},       {10, 7, 10},       // other classes unchanged
        {76, 0, 332},      {1165, 0, 1165},   {19981, 4, 19981}, // 1165 and 19981 are class 13
        {0x18B, 0, 0x18B}, {0x18B, 1, 0x18B}, {0x30C, 0, 0x30C}, // OR, not addition
        {0x30C, 2, 0x30C}, {11, 0, 139},      {12, 0, 268},
    };
    for (const BlockIdCase& c : cases)
        EXPECT_EQ(GetBlockCommandID(c.command, c.block), c.expected)
            << c.command << " block " << c.block;
}

TEST(SessionBlocks, BlockCommandIdsWrapAtTheTopOfTheRange) {
    // The arithmetic keeps 32 bits. Block 0x7FFFFFFF makes 0x80000000 units, whose product with
    // 128 or 256 has no bits left, so the command comes back unchanged; block -1 makes zero units
    // with the same result. Block 0xFFFFFF gives 0x1000000 * 128 = 0x80000000, which reaches the
    // sign bit.
    const std::vector<BlockIdCase> cases{
        {27, 0x7FFFFFFF, 27},
        {28, 0x7FFFFFFF, 28},
        {28, -1, 28},
        {27, 0xFFFFFF, static_cast<int32_t>(0x8000001Bu)},
    };
    for (const BlockIdCase& c : cases)
        EXPECT_EQ(GetBlockCommandID(c.command, c.block), c.expected)
            << c.command << " block " << c.block;
}

TEST(SessionBlocks, PackingsByCommand) {
    // Command 15 is packed differently in each direction, so a caller must not reuse the send
    // packing for the reply.
    EXPECT_EQ(SendPacking(15), Packing::BigEndian16);
    EXPECT_EQ(ReceivePacking(15), Packing::Word20);
    EXPECT_EQ(SendPacking(28), Packing::LittleEndian16);
    EXPECT_EQ(ReceivePacking(44), Packing::LittleEndian16);
    EXPECT_EQ(SendPacking(27), Packing::Word20);
    // Twelve words of 20 bits take 240 bits, 30 of the 32 bytes; sixteen words of 16 bits fill the
    // block.
    EXPECT_EQ(WordsPerBlock(Packing::Word20), 12u);
    EXPECT_EQ(WordsPerBlock(Packing::BigEndian16), 16u);
    EXPECT_EQ(WordsPerBlock(Packing::LittleEndian16), 16u);
}

// One row of the pack table; expected is the whole block, including the zero bytes after the
// packed words.
struct PackCase {
    const char* name;
    Packing packing;
    std::vector<int32_t> words;
    Block expected;
};

TEST(SessionBlocks, PackTable) {
    Block full20{};
    for (std::size_t i = 0; i < 30; ++i)
        full20[i] = 0xFF;
    // Two 20-bit words share five bytes, high bits first: 0xABCDE and 0x12345 become AB CD E1 23
    // 45, the third byte holding the last digit of one and the first of the other. A word without
    // a partner leaves the low half of its third byte zero, hence E0. Bits above the width of a
    // word are dropped, so -1 packs as 0xFFFFF or 0xFFFF.
    const std::vector<PackCase> cases{
        {"20-bit pair", Packing::Word20, {0xABCDE, 0x12345}, Bytes({0xAB, 0xCD, 0xE1, 0x23, 0x45})},
        {"20-bit odd count", Packing::Word20, {0xABCDE}, Bytes({0xAB, 0xCD, 0xE0})},
        {"20-bit second pair",
         Packing::Word20,
         {0, 0, 0x00001, 0xF0000},
         Bytes({0, 0, 0, 0, 0, 0x00, 0x00, 0x1F, 0x00, 0x00})},
        {"20-bit low bits only",
         Packing::Word20,
         {-1, 0x7FFFFFFF},
         Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"20-bit full block leaves 30 and 31", Packing::Word20, std::vector<int32_t>(12, 0xFFFFF),
         full20},
        {"big-endian", Packing::BigEndian16, {0x1234}, Bytes({0x12, 0x34})},
        {"big-endian low bits only",
         Packing::BigEndian16,
         {0x12345678, -2},
         Bytes({0x56, 0x78, 0xFF, 0xFE})},
        {"little-endian",
         Packing::LittleEndian16,
         {0x1234, 0xABCD},
         Bytes({0x34, 0x12, 0xCD, 0xAB})},
        {"little-endian low bits only", Packing::LittleEndian16, {0x7FFF0102}, Bytes({0x02, 0x01})},
        {"nothing", Packing::Word20, {}, Block{}},
    };
    for (const PackCase& c : cases)
        EXPECT_EQ(PackBlock(c.packing, c.words), c.expected) << c.name;
}

TEST(SessionBlocks, PackingMoreWordsThanFitTakesOneBlock) {
    // Twenty words are four more than the sixteen that fit; the extra ones must be ignored, not
    // written past the end or refused.
    const std::vector<int32_t> words(20, 0xFFFF);
    Block expected;
    expected.fill(0xFF);
    EXPECT_EQ(PackBlock(Packing::LittleEndian16, words), expected);
}

TEST(SessionBlocks, UnpackedWordsAreUnsigned) {
    const std::vector<int32_t> w20 = UnpackBlock(
        Packing::Word20, Bytes({0xAB, 0xCD, 0xE1, 0x23, 0x45, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    // The count depends on the packing alone: ten bytes of data fill four words, and the other
    // eight come back as zero.
    ASSERT_EQ(w20.size(), 12u);
    EXPECT_EQ(w20[0], 0xABCDE);
    EXPECT_EQ(w20[1], 0x12345);
    EXPECT_EQ(w20[2], 0xFFFFF);
    EXPECT_EQ(w20[3], 0xFFFFF);
    EXPECT_EQ(w20[11], 0);

    // With every bit set, a sign-extended word would read as -1 instead of 0xFFFF.
    Block page;
    page.fill(0xFF);
    for (int32_t w : UnpackBlock(Packing::LittleEndian16, page))
        EXPECT_EQ(w, 0xFFFF);
    const std::vector<int32_t> le = UnpackBlock(Packing::LittleEndian16, Bytes({0x34, 0x12}));
    ASSERT_EQ(le.size(), 16u);
    EXPECT_EQ(le[0], 0x1234);
    EXPECT_EQ(UnpackBlock(Packing::BigEndian16, Bytes({0x12, 0x34}))[0], 0x1234);
}

TEST(SessionBlocks, EveryPackingRoundTrips) {
    for (Packing p : {Packing::BigEndian16, Packing::LittleEndian16, Packing::Word20}) {
        const int32_t mask = p == Packing::Word20 ? 0xFFFFF : 0xFFFF;
        std::vector<int32_t> words;
        // The multiplier spreads varied bits over the words, so that swapped bytes or half bytes
        // change the result. The mask is needed because unpacking returns only the low 16 or 20
        // bits, and a wider word could not come back equal.
        for (std::size_t k = 0; k < WordsPerBlock(p); ++k)
            words.push_back(
                static_cast<int32_t>((0x9E3779B9u * (k + 1)) & static_cast<uint32_t>(mask)));
        EXPECT_EQ(UnpackBlock(p, PackBlock(p, words)), words);
    }
}

} // namespace
