/*
 * Checks the bit layout of SDA commands and replies against fixed worked values, with no box or
 * chip involved. Commands go from the builder functions to three bytes, are compared as hex text,
 * and are read back through ReadCommandFields. Replies are covered from the flag byte and length
 * up to the two-byte trailer, whose check byte is a CRC over the interleaved bits of command and
 * reply. The tests share no state, so they can run in any order.
 */
#include "telvex/protocol/sda.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace pelagon;

namespace {

std::string Hex(const SdaCommand& c) {
    char buf[16];
    // Three bytes print as eight characters plus the terminator, which fits the 16-byte buffer.
    std::snprintf(buf, sizeof buf, "%02X %02X %02X", c.bytes[0], c.bytes[1], c.bytes[2]);
    return buf;
}

} // namespace

// Numbers go into their fields lowest bit first, counting position 0 as the top bit of the first
// byte. EEPROM page 10 is 0,1,0,1 from position 7 on, which makes the second byte A0, while page 1
// sets position 7 itself and turns 24 into 25. Page 2048 needs a twelfth bit, so its word is that
// of page 0.
TEST(TelvexSdaCommand, WorkedWordsOfTheCommandTable) {
    const struct {
        const char* use;
        SdaCommand cmd;
        const char* word;
    } rows[] = {
        {"status", StatusCommand(), "A0 00 0B"},
        {"read SDA page", ReadSdaPageCommand(), "80 00 0B"},
        {"EEPROM page read 10", EepromReadCommand(10), "E4 A0 0B"},
        {"EEPROM page write 1", EepromWriteCommand(1), "25 00 0B"},
        {"memory read 12 words", MemoryReadCommand(0, 12), "3C 00 3B"},
        {"memory write 12 words", MemoryWriteCommand(0, 12), "3C 80 3B"},
        {"short user command 1, argument 1", ShortUserCommand(1, 1), "FC 00 0B"},
        {"long user command 1", LongUserCommand(1), "3C 00 0B"},
        {"master lock", MasterLockCommand(), "34 00 0B"},
        {"control write 66", ControlWriteCommand(66), "69 08 0B"},
        {"control read 17", ControlReadCommand(17), "EA 20 0B"},
        {"configuration page write", ConfigPageWriteCommand(), "28 20 0B"},
        {"clear pages 5..35", ClearPagesCommand(5, 31), "7A 01 FB"},
        // Mode variants are the normal opcode minus 0x20.
        {"EEPROM page read 10, mode", EepromReadCommand(10, true), "C4 A0 0B"},
        {"EEPROM page write 1, mode", EepromWriteCommand(1, true), "05 00 0B"},
        {"control write 66, mode", ControlWriteCommand(66, true), "49 08 0B"},
        {"configuration page write, mode", ConfigPageWriteCommand(true), "08 20 0B"},
        // The page field keeps 11 bits; the selector sits at position 15.
        {"EEPROM page read 2048", EepromReadCommand(2048), "E4 00 0B"},
        {"memory read 1 word, selector 1", MemoryReadCommand(1, 1), "3C 01 8B"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Hex(row.cmd), row.word) << row.use;
}

// Builds commands and decodes them again, so a field moved in the builder but not in the reader
// fails here. A default SdaCommand must not pass as well formed.
TEST(TelvexSdaCommand, FieldsReadBackForTheChipSide) {
    const CommandFields f = ReadCommandFields(EepromWriteCommand(1234));
    EXPECT_TRUE(f.well_formed);
    EXPECT_EQ(f.page, 1234);
    const CommandFields c = ReadCommandFields(ClearPagesCommand(5, 31));
    EXPECT_EQ(c.clear_first, 5);
    EXPECT_EQ(c.clear_count, 31);
    const CommandFields m = ReadCommandFields(MemoryWriteCommand(1, 7));
    EXPECT_EQ(m.memory_write, 1);
    EXPECT_EQ(m.memory_selector, 1);
    EXPECT_EQ(m.memory_count, 7);
    EXPECT_FALSE(ReadCommandFields(SdaCommand{}).well_formed);
}

// 0x60 sets bits 6 and 5 only, and 0x9A has the opposite upper half, so the two values between
// them exercise each flag both ways.
TEST(TelvexSdaReply, FlagByte) {
    const SdaFlags f = SdaFlags::FromByte(0x60);
    EXPECT_FALSE(f.mode_error);
    EXPECT_TRUE(f.command_valid);
    EXPECT_TRUE(f.crc_follows);
    EXPECT_FALSE(f.flag4);
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(SdaFlags::FromByte(0x9A).ToByte(), 0x9A);
    EXPECT_EQ(ReplyBytes(false, false), 3);
    // With both options on, the 3 leading bytes are followed by a 32-byte page and the 2 trailer
    // bytes: 3 + 32 + 2 = 37.
    EXPECT_EQ(ReplyBytes(true, true), 37);
}

TEST(TelvexCrc8, IsTheSmbusVariant) {
    const Crc8 crc;
    const std::string check = "123456789";
    EXPECT_EQ(crc.Compute({reinterpret_cast<const std::uint8_t*>(check.data()), check.size()}),
              0xF4);
    // A single low bit reaches the top after seven shifts and the eighth leaves the polynomial,
    // 0x07.
    EXPECT_EQ(crc.Update(0, 0x01), 0x07);
    EXPECT_EQ(crc.Update(0, 0x80), 0x89);
}

TEST(TelvexCrc8, InterleavesReplyAndCommandBits) {
    // r = 0xFF, c = 0x00: r7 c7 r6 c6 ... = 10101010 twice.
    EXPECT_EQ(Interleave(0x00, 0xFF), (std::array<std::uint8_t, 2>{0xAA, 0xAA}));
    EXPECT_EQ(Interleave(0xFF, 0x00), (std::array<std::uint8_t, 2>{0x55, 0x55}));
    // Reply bits come first in each pair: 1101 with 1010 gives 11100110 (E6), and 0010 with 0000
    // gives 00001000 (08).
    EXPECT_EQ(Interleave(0xA0, 0xD2), (std::array<std::uint8_t, 2>{0xE6, 0x08}));
}

TEST(TelvexCrc8, WorkedReplies) {
    // Check bytes computed independently (bitwise CRC-8, polynomial 7) over the interleave
    // of command buffer and reply; the trailer carries them at positions 2..9.
    const Crc8 crc;
    // In the first row the interleave is E6 08 20 08 28 45, whose CRC is 0B. Shifted left by 6 as
    // a 16-bit value, that is 02C0, the trailer 02 C0.
    const struct {
        std::vector<std::uint8_t> command;
        std::vector<std::uint8_t> reply; // without trailer
        std::uint8_t check;
        std::array<std::uint8_t, 2> trailer;
    } rows[] = {
        {{0xA0, 0x00, 0x0B}, {0xD2, 0x42, 0x60}, 0x0B, {0x02, 0xC0}},
        {{0x69, 0x08, 0x0B}, {0xD2, 0x42, 0x60}, 0xCF, {0x33, 0xC0}},
        {{0xE4, 0xA0, 0x0B}, {0xD2, 0x42, 0x60}, 0x64, {0x19, 0x00}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ExchangeCrc(crc, row.command, row.reply, 3), row.check);
        EXPECT_EQ(TrailerFromCheckByte(row.check), row.trailer);
        EXPECT_EQ(CheckByteFromTrailer(row.trailer[0], row.trailer[1]), row.check);
        std::vector<std::uint8_t> full = row.reply;
        full.insert(full.end(), row.trailer.begin(), row.trailer.end());
        EXPECT_TRUE(ReplyCrcMatches(crc, row.command, full, 3));
        // One flipped reply bit (42 becomes 46) under an unchanged trailer must break the match.
        full[1] ^= 0x04;
        EXPECT_FALSE(ReplyCrcMatches(crc, row.command, full, 3));
    }
}

// Each doubling from 16000 on adds one to the code. 255999 and 256000 pin the limit as inclusive:
// the new code starts exactly at the doubled value.
TEST(TelvexCrc8, ClockCodesFollowTheBoxClock) {
    EXPECT_EQ(ClockCodeFor(16000), 2);
    EXPECT_EQ(ClockCodeFor(32000), 3);
    EXPECT_EQ(ClockCodeFor(64000), 4);
    EXPECT_EQ(ClockCodeFor(255999), 5);
    EXPECT_EQ(ClockCodeFor(256000), 6);
    EXPECT_EQ(ClockCodeFor(512000), 7);
    EXPECT_EQ(ClockCodeFor(1024000), 8);
}
