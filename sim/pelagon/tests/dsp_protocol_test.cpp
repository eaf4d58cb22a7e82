// The numbered DSP protocol of the virtual chip, byte by byte: pages it packs, blocks it
// unpacks, stored profiles, lock, mute and activate.
#include "pelagon/dsp_protocol.h"

#include <gtest/gtest.h>

using namespace simpelagon;

namespace {

UserCommand Short(int number) {
    UserCommand u;
    u.number = number;
    return u;
}

UserCommand Long(int number, std::initializer_list<int> bytes) {
    UserCommand u;
    u.is_long = true;
    u.number = number;
    int i = 0;
    for (int b : bytes)
        u.data[static_cast<size_t>(i++)] = static_cast<std::uint8_t>(b);
    return u;
}

// A long command with 16 little-endian words.
UserCommand LongWords16(int number, const Words& words) {
    UserCommand u;
    u.is_long = true;
    u.number = number;
    for (size_t k = 0; k < words.size() && k < 16; ++k) {
        u.data[2 * k] = static_cast<std::uint8_t>(words[k] & 0xFF);
        u.data[2 * k + 1] = static_cast<std::uint8_t>((words[k] >> 8) & 0xFF);
    }
    return u;
}

Page Read(DspProtocol& dsp, int number) {
    Page page{};
    EXPECT_TRUE(dsp.Handle(Short(number), page)) << number;
    return page;
}

} // namespace

TEST(SimpelagonDsp, SoftwareConfigurationPagesAreTwentyBitWords) {
    DspProtocol dsp(StandardDsp(32, 1, 2));
    const Page p = Read(dsp, 94 | 256);
    // Words 0x10101, 0 / 0x101, 0x102 / 0x202, 0x101 / 0xFFFFF, 0: five bytes a pair, the
    // first word's bits 19-12, 11-4, then its bits 3-0 beside the second's bits 19-16.
    const std::vector<int> expect = {0x10, 0x10, 0x10, 0x00, 0x00, 0x00, 0x10, 0x10, 0x01, 0x02,
                                     0x00, 0x20, 0x20, 0x01, 0x01, 0xFF, 0xFF, 0xF0, 0x00, 0x00};
    for (size_t i = 0; i < expect.size(); ++i)
        EXPECT_EQ(p[i], expect[i]) << "byte " << i;
    for (size_t i = expect.size(); i < 32; ++i)
        EXPECT_EQ(p[i], 0) << "byte " << i;
    // The second and third pages hold only zeros.
    EXPECT_EQ(Read(dsp, 94 | 512), Page{});
    EXPECT_EQ(Read(dsp, 94 | 768), Page{});
}

TEST(SimpelagonDsp, DataBlocksUnpackByTheirCommand) {
    DspProtocol dsp;
    Page page{};
    // Class 11 numbers its blocks in units of 128: 155 is block 0 of command 27.
    ASSERT_TRUE(dsp.Handle(Long(155, {0xAB, 0xCD, 0xE1, 0x23, 0x45}), page));
    ASSERT_TRUE(dsp.Handle(Long(283, {0x00, 0x00, 0x70, 0x00, 0x08}), page));
    Words comfort = dsp.module_data().at(27);
    ASSERT_EQ(comfort.size(), 24u);
    EXPECT_EQ(comfort[0], 0xABCDE);
    EXPECT_EQ(comfort[1], 0x12345);
    EXPECT_EQ(comfort[12], 7);
    EXPECT_EQ(comfort[13], 8);
    // Command 15 is big-endian.
    ASSERT_TRUE(dsp.Handle(Long(15, {0x12, 0x34}), page));
    EXPECT_EQ(dsp.module_data().at(15)[0], 0x1234);
    // Byte-sized 28: little-endian words, block b at word 16 b; block 0 starts anew.
    Words first(16, 0);
    first[0] = 0x8002;
    first[15] = 0xBEEF;
    ASSERT_TRUE(dsp.Handle(LongWords16(28 | 256, first), page));
    ASSERT_TRUE(dsp.Handle(LongWords16(28 | 512, {1, 2, 3}), page));
    Words table = dsp.fitting_table();
    ASSERT_EQ(table.size(), 32u);
    EXPECT_EQ(table[0], 0x8002);
    EXPECT_EQ(table[15], 0xBEEF);
    EXPECT_EQ(table[16], 1);
    ASSERT_TRUE(dsp.Handle(LongWords16(28 | 256, {0x8001}), page));
    EXPECT_EQ(dsp.fitting_table().size(), 16u);
    // Its read-back: the same words, little-endian, page by page.
    const Page back = Read(dsp, 44 | 256);
    EXPECT_EQ(back[0], 0x01);
    EXPECT_EQ(back[1], 0x80);
}

TEST(SimpelagonDsp, UnnumberedTransfersContinueOnlyWhileUninterrupted) {
    DspProtocol dsp;
    Page page{};
    ASSERT_TRUE(dsp.Handle(Long(47, {0x00, 0x00, 0x10}), page));
    ASSERT_TRUE(dsp.Handle(Long(47, {0x00, 0x00, 0x20}), page));
    EXPECT_EQ(dsp.module_data().at(47).size(), 24u);
    EXPECT_EQ(dsp.module_data().at(47)[12], 2);
    Read(dsp, 90);
    ASSERT_TRUE(dsp.Handle(Long(47, {0x00, 0x00, 0x30}), page));
    EXPECT_EQ(dsp.module_data().at(47), Words({3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(dsp.log().back().block, 0);
}

TEST(SimpelagonDsp, StoredProfilesSaveClearLoadAndGlobalData) {
    DspProtocol dsp;
    Page page{};
    ASSERT_TRUE(dsp.Handle(LongWords16(28 | 256, {0x8001, 0x0102}), page));
    ASSERT_TRUE(dsp.Handle(Short(12 | (2 + 1) * 256), page)); // save slot 2
    ASSERT_TRUE(dsp.slot(2).has_value());
    EXPECT_EQ((*dsp.slot(2))[1], 0x0102);
    ASSERT_TRUE(dsp.Handle(Short(12 | 256 | 0x1000), page)); // save slot 0, automatic
    // Global data: availability bits, automatic slot + 1, start-up delay (20-bit words).
    Page g = Read(dsp, 124 | 256);
    EXPECT_EQ(g[0], 0x00);
    EXPECT_EQ(g[1], 0x00);
    EXPECT_EQ(g[2], 0x50); // word 0 = 5 (slots 0 and 2); word 1 high bits 0
    EXPECT_EQ(g[4], 0x01); // word 1 = 1
    // 0x1B0C: slot 2, clear, automatic.
    ASSERT_TRUE(dsp.Handle(Short(0x1B0C), page));
    EXPECT_FALSE(dsp.slot(2).has_value());
    EXPECT_EQ(dsp.auto_switch_slot(), 2);
    // Load: an empty slot is refused, a stored one replaces the working table.
    EXPECT_FALSE(dsp.Handle(Short(92 | 3 * 256), page));
    ASSERT_TRUE(dsp.Handle(LongWords16(28 | 256, {0x8001, 0x7777}), page));
    ASSERT_TRUE(dsp.Handle(Short(92 | 256), page));
    EXPECT_EQ(dsp.fitting_table()[1], 0x0102);
    // Slots outside 0-3 are refused.
    EXPECT_FALSE(dsp.Handle(Short(12 | 5 * 256), page));
}

TEST(SimpelagonDsp, LockRefusesAllButTheConnectCommandsUntilTheCodeComes) {
    DspConfig config = StandardDsp();
    config.unlock_code = 0x1234;
    DspProtocol dsp(config);
    Page page{};
    EXPECT_TRUE(dsp.Handle(Short(10), page));
    EXPECT_TRUE(dsp.Handle(Short(42), page));
    EXPECT_FALSE(dsp.Handle(Short(94 | 256), page));
    // [74, 0x1233] in 20-bit words: 01 23 3x.
    EXPECT_FALSE(dsp.Handle(Long(74, {0x01, 0x23, 0x30}), page));
    EXPECT_TRUE(dsp.locked());
    EXPECT_TRUE(dsp.Handle(Long(74, {0x01, 0x23, 0x40}), page));
    EXPECT_FALSE(dsp.locked());
    // The unlock is no module data, also when it comes twice in a row.
    EXPECT_FALSE(dsp.module_data().contains(74));
    EXPECT_TRUE(dsp.Handle(Short(94 | 256), page));
    EXPECT_TRUE(dsp.keylock());
}

TEST(SimpelagonDsp, ModuleDataRunsFromTheActivateOnAndTheLogKeepsEveryBlock) {
    DspProtocol dsp;
    Page page{};
    ASSERT_TRUE(dsp.Handle(Short(10), page));
    ASSERT_TRUE(dsp.Handle(Long(47, {0x00, 0x00, 0x50}), page));
    EXPECT_TRUE(dsp.muted());
    EXPECT_TRUE(dsp.running_data().empty());
    ASSERT_TRUE(dsp.Handle(Short(26), page));
    EXPECT_FALSE(dsp.muted());
    EXPECT_EQ(dsp.activations(), 1);
    EXPECT_EQ(dsp.running_data().at(47)[0], 5);
    ASSERT_TRUE(dsp.Handle(Short(122 | 3 * 256), page));
    EXPECT_EQ(dsp.beeps(), 3);
    EXPECT_EQ(dsp.data_blocks(), 1u);
    EXPECT_EQ(dsp.short_commands(), 3u);
    const DspLogEntry e = dsp.log()[1];
    EXPECT_TRUE(e.is_long);
    EXPECT_EQ(e.command, 47);
    EXPECT_EQ(e.words[0], 5);
    // A live read-back set by the test comes back packed by its command.
    dsp.set_reply(1085, {0x1234});
    const Page live = Read(dsp, 1085);
    EXPECT_EQ(live[0], 0x34);
    EXPECT_EQ(live[1], 0x12);
    EXPECT_EQ(Read(dsp, 1085), live); // one page answers every repeat
    // An unnumbered read of two pages: the repeated number gets the next page, then the
    // reply begins again; any other command in between starts it anew.
    Words gains(20);
    for (size_t k = 0; k < gains.size(); ++k)
        gains[k] = static_cast<std::int32_t>(0x100 + k);
    dsp.set_reply(17933, gains);
    const std::vector<std::pair<int, int>> reads = {
        {17933, 0x100}, {17933, 0x110}, {17933, 0x100}, {90, -1}, {17933, 0x100}};
    for (const auto& [number, first] : reads) {
        const Page p = Read(dsp, number);
        if (first >= 0) {
            EXPECT_EQ(p[0] | (p[1] << 8), first) << number;
        }
    }
    // The second page holds the last four words, then zeros.
    const Page tail = Read(dsp, 17933);
    EXPECT_EQ(tail[6] | (tail[7] << 8), 0x113);
    EXPECT_EQ(tail[8], 0);
}
