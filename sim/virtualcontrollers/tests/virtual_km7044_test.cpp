// The virtual KM7044 on its own: the packed command words a controller sends and what the
// chip makes of them (raw bit order, live and stored contents, the version-1 rules, faults).
#include "virtualcontrollers/virtual_km7044.h"

#include "timing/clock.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

using namespace simcontrollers;

namespace {

using Word = std::array<std::uint8_t, 3>;

// One exchange: the command word and its data, reading the signature and `n` bytes; the
// bytes after the signature.
std::vector<std::uint8_t> Send(VirtualKM7044& chip, Word word, int n,
                               std::vector<std::uint8_t> data = {}) {
    std::vector<std::uint8_t> sent(word.begin(), word.end());
    sent.insert(sent.end(), data.begin(), data.end());
    const int bytes = 3 + std::max<int>(n, static_cast<int>(data.size()));
    std::vector<std::uint8_t> reply(static_cast<std::size_t>(bytes));
    EXPECT_TRUE(chip.Exchange(sent, 8 * static_cast<int>(sent.size()), reply, 8 * bytes));
    EXPECT_EQ(reply[0], 0xD2);
    EXPECT_EQ(reply[1], 0x22);
    EXPECT_EQ(reply[2], 0x22);
    return std::vector<std::uint8_t>(reply.begin() + 3, reply.begin() + 3 + n);
}

const Word kStatus{0x0C, 0x00, 0x0D}, kControl{0x10, 0x00, 0x0D}, kProbe{0x20, 0x00, 0x0D};
const Word kBracket{0xA4, 0x00, 0x0D};

class SimKM7044 : public testing::Test {
protected:
    timing::VirtualClock clock_;
    timing::ScopedClock scoped_{clock_};
};

} // namespace

TEST_F(SimKM7044, BlocksGoOutLeastSignificantBitFirst) {
    KM7044Config cfg;
    cfg.version = 5;
    cfg.current_memory = 2;
    cfg.control.hybrid = 6; // a KQ91
    cfg.control.serial = 0x01020304;
    cfg.control.baud = 3;
    VirtualKM7044 chip(cfg);

    const std::vector<std::uint8_t> status = Send(chip, kStatus, 4);
    EXPECT_EQ(ReverseBits(status[2]) & 7, 2);
    EXPECT_EQ(ReverseBits(status[3]) >> 3, 5);
    EXPECT_EQ((ReverseBits(status[0]) >> 1) & 7, 3);
    const std::vector<std::uint8_t> probe = Send(chip, kProbe, 16);
    EXPECT_EQ(probe[7], 0x60);
    const std::vector<std::uint8_t> control = Send(chip, kControl, 32);
    EXPECT_EQ(std::vector<std::uint8_t>(control.begin() + 3, control.begin() + 7),
              (std::vector<std::uint8_t>{0x80, 0x40, 0xC0, 0x20}));
    // Identification reads (zero bits out) get the family's reply.
    std::array<std::uint8_t, 3> zeros{};
    std::array<std::uint8_t, 3> reply{};
    ASSERT_TRUE(chip.Exchange(zeros, 24, reply, 24));
    EXPECT_EQ(reply, (std::array<std::uint8_t, 3>{0xD2, 0x22, 0x22}));
}

TEST_F(SimKM7044, LiveAndStoredContents) {
    VirtualKM7044 chip;
    // Speed and trim bytes and the feature byte are live; the control block read is stored.
    Send(chip, {0x8C, 0x00, 0x0D}, 0, {ReverseBits(6 << 1), 0});
    Send(chip, {0x84, 0x00, 0x0D}, 0, {0xFF});
    EXPECT_EQ(chip.speed_code(), 6);
    EXPECT_EQ(chip.live_control()[15], 0xFF);
    EXPECT_EQ(chip.stored_control().baud, 0);
    EXPECT_EQ(chip.stored_control().features, 0);

    // A register write is live; a burn also stores it for the current memory.
    const std::vector<std::uint8_t> regs(32, 0x11);
    Send(chip, {0x98, 0x00, 0x0D}, 0, regs); // class 6 write at 0
    EXPECT_EQ(chip.register_cell(0)[31], 0x11);
    EXPECT_EQ(chip.stored_register_cell(0, 0), std::nullopt);
    Send(chip, {0x58, 0x00, 0x0D}, 0, regs); // class 6 burn at 0
    EXPECT_TRUE(chip.stored_register_cell(0, 0).has_value());
    // A write of a memory class is not taken; its burn is.
    Send(chip, {0xA0, 0x10, 0x0D}, 0, std::vector<std::uint8_t>(16, 0x01)); // class 8 write
    EXPECT_EQ(chip.memory_cell(32)[1], 0);
    Send(chip, {0x60, 0x10, 0x2D}, 0, std::vector<std::uint8_t>(16, 0x00)); // validity, mem 2
    EXPECT_FALSE(chip.valid(2));
    Send(chip, {0x60, 0x10, 0x6D}, 0, std::vector<std::uint8_t>(16, 0x01)); // validity, mem 3
    EXPECT_TRUE(chip.valid(3));

    // Switching (version 2: (n + 4) x 2048) brings the memory's stored registers back.
    Send(chip, {0xFC, 0x00, 0x7D}, 0); // 7 x 2048: memory 3
    EXPECT_EQ(chip.current_memory(), 3);
    Send(chip, {0x98, 0x00, 0x0D}, 0, std::vector<std::uint8_t>(32, 0x22));
    Send(chip, {0xFC, 0x00, 0x1D}, 0); // memory 0
    EXPECT_EQ(chip.current_memory(), 0);
    EXPECT_EQ(chip.register_cell(0)[0], 0x11);
    // Bypass and the volume.
    Send(chip, {0x96, 0xC0, 0x0D}, 0);
    EXPECT_TRUE(chip.bypass());
    Send(chip, {0x16, 0xC0, 0x0D}, 0);
    EXPECT_FALSE(chip.bypass());
    Send(chip, {0x5C, 0x00, 0x0D}, 0, {0x77});
    EXPECT_EQ(Send(chip, {0x1C, 0x00, 0x0D}, 1), std::vector<std::uint8_t>{0x77});
    EXPECT_EQ(chip.stored_volume(0), std::optional<std::uint8_t>(0x77));
}

TEST_F(SimKM7044, VersionOneRules) {
    KM7044Config cfg;
    cfg.version = 1;
    VirtualKM7044 chip(cfg);
    std::vector<std::uint8_t> row(64);
    for (int k = 0; k < 64; ++k)
        row[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(k);
    // Burns outside the bracket are not taken.
    Send(chip, {0x70, 0x08, 0x0D}, 0, row); // class 12 burn at 64
    EXPECT_EQ(chip.memory_cell(64)[5], 0);
    Send(chip, kBracket, 0);
    EXPECT_TRUE(chip.bracket_open());
    // Byte 32 of a row comes last on the line.
    std::vector<std::uint8_t> line(row.begin(), row.begin() + 32);
    line.insert(line.end(), row.begin() + 33, row.end());
    line.push_back(row[32]);
    Send(chip, {0x70, 0x08, 0x0D}, 0, line);
    const Cell cell = chip.memory_cell(64);
    EXPECT_EQ(std::vector<std::uint8_t>(cell.begin(), cell.end()), row);
    Send(chip, kBracket, 0);
    EXPECT_FALSE(chip.bracket_open());
    // Switching uses n x 2048; static mode stays put.
    Send(chip, {0xFC, 0x00, 0x4D}, 0);
    EXPECT_EQ(chip.current_memory(), 1);
    Send(chip, {0x8C, 0x00, 0x0D}, 0, {ReverseBits(1), 0}); // MSS on
    Send(chip, {0xFC, 0x00, 0x0D}, 0);
    EXPECT_EQ(chip.current_memory(), 1);
}

TEST_F(SimKM7044, Faults) {
    VirtualKM7044 chip;
    std::array<std::uint8_t, 3> word{0x0C, 0x00, 0x0D};
    std::array<std::uint8_t, 7> reply{};
    chip.InjectFault({KM7044FaultKind::NoReply, 1, 1, [](int code, int) { return code == 3; }});
    chip.InjectFault({KM7044FaultKind::WrongSignature, 0, 1, {}});
    // The first matching exchange passes the first fault and meets the second.
    ASSERT_TRUE(chip.Exchange(word, 24, reply, 56));
    EXPECT_EQ(reply[1], 0x42);
    EXPECT_FALSE(chip.Exchange(word, 24, reply, 56));
    ASSERT_TRUE(chip.Exchange(word, 24, reply, 56));
    EXPECT_EQ(reply[1], 0x22);
    const std::vector<KM7044Exchange> log = chip.log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_FALSE(log[1].answered);
    EXPECT_EQ(log[2].command, "status block");
}
