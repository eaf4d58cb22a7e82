// The virtual analog chips on their own: what they answer to each exchange and what they keep
// (live versus burned contents), and their faults.
#include "virtualcontrollers/virtual_analog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace simcontrollers;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Exchanged {
    bool answered = false;
    Bytes reply;
};

// Sizes both buffers from the bit counts, rounded up: 44 bits take 6 bytes and 23 take 3. Sent
// bytes that a case leaves out go as zeros.
Exchanged Send(VirtualAnalogChip& chip, Bytes sent, int sent_bits, int reply_bits) {
    Exchanged e;
    // No test here expects 0xEE in a reply, so a byte the chip leaves unwritten shows up in the
    // comparison.
    e.reply.assign(static_cast<std::size_t>((reply_bits + 7) / 8), 0xEE);
    sent.resize(static_cast<std::size_t>((sent_bits + 7) / 8), 0);
    e.answered = chip.Exchange(sent, sent_bits, e.reply, reply_bits);
    return e;
}

class SimAnalog : public ::testing::Test {
protected:
    // Declared before scoped_, which is built from it; members are destroyed in reverse order, so
    // the clock outlives its user.
    timing::VirtualClock clock_;
    timing::ScopedClock scoped_{clock_};
};

} // namespace

// One exchange on a chip with known live and burned contents: the reply, what the chip took
// the command for, and both copies afterwards.
TEST_F(SimAnalog, AnswersAndKeepsAsTheLineFormatSays) {
    struct Case {
        const char* what;
        AnalogChipKind kind;
        int memory;        // whose contents are set up and checked
        std::uint64_t old; // live and burned before
        Bytes sent;
        // The length matters to the KP2938: 0xCA with 44 bits is a burn, with 8 bits only a read.
        int sent_bits;
        int reply_bits;
        // Data is sent highest bit first, and zeros fill up the last byte. The KP2931's 03 FE
        // holds 15 bits: 0x03FE shifted right by 1 is 0x1FF.
        Bytes reply;
        // Memory, write and burn, in that order. Memory -1 means that none was addressed, and a
        // burn sets write as well.
        AnalogCommand command;
        std::uint64_t live;
        std::uint64_t burned;
    };
    // In the KP2938 and KR6604 commands the top bit asks for a burn and the next three hold the
    // memory number, lowest bit first: 0x4A has 100, memory 1, and 0x3A has 011, number 6. The
    // KP2931 needs bit 7 for a write and bits 7 and 6 for a burn. The KR6604 answers 7 and then
    // the complement of the two maker nibbles sent, so A5 comes back as 5A.
    const std::vector<Case> cases = {
        {"KP2938 identity probe",
         AnalogChipKind::KP2938,
         1,
         0x123456789,
         {0x00},
         8,
         8,
         {0x35},
         {-1, false, false},
         0x123456789,
         0x123456789},
        {"KP2938 read of memory 1",
         AnalogChipKind::KP2938,
         1,
         0x123456789,
         {0x4A},
         8,
         44,
         {0x35, 0x12, 0x34, 0x56, 0x78, 0x90},
         {1, false, false},
         0x123456789,
         0x123456789},
        {"KP2938 write of memory 1: live only",
         AnalogChipKind::KP2938,
         1,
         0x123456789,
         {0x4A, 0xAB, 0xCD, 0xEF, 0x01, 0x20},
         44,
         44,
         {0x35, 0x12, 0x34, 0x56, 0x78, 0x90},
         {1, true, false},
         0xABCDEF012,
         0x123456789},
        {"KP2938 burn of memory 1: both",
         AnalogChipKind::KP2938,
         1,
         0x123456789,
         {0xCA, 0xAB, 0xCD, 0xEF, 0x01, 0x20},
         44,
         44,
         {0x35, 0x12, 0x34, 0x56, 0x78, 0x90},
         {1, true, true},
         0xABCDEF012,
         0xABCDEF012},
        {"KP2938 burn form sent as a read",
         AnalogChipKind::KP2938,
         1,
         0x123456789,
         {0xCA},
         8,
         44,
         {0x35, 0x12, 0x34, 0x56, 0x78, 0x90},
         {1, false, false},
         0x123456789,
         0x123456789},
        {"KP2938 memory number 6 (none)",
         AnalogChipKind::KP2938,
         5,
         0xFFFFFFFFF,
         {0x3A},
         8,
         44,
         {0x35, 0, 0, 0, 0, 0},
         {-1, false, false},
         0xFFFFFFFFF,
         0xFFFFFFFFF},
        {"KP2931 read of memory 0",
         AnalogChipKind::KP2931,
         0,
         0x1FF,
         {0x06},
         8,
         23,
         {0x09, 0x03, 0xFE},
         {0, false, false},
         0x1FF,
         0x1FF},
        {"KP2931 read form with data driven",
         AnalogChipKind::KP2931,
         0,
         0x1FF,
         {0x06, 0x55, 0x54},
         23,
         23,
         {0x09, 0x03, 0xFE},
         {0, false, false},
         0x1FF,
         0x1FF},
        {"KP2931 0x46 (bit 6 without bit 7) is no command",
         AnalogChipKind::KP2931,
         0,
         0x1FF,
         {0x46, 0x17, 0xFE},
         23,
         23,
         {0x09, 0, 0},
         {-1, false, false},
         0x1FF,
         0x1FF},
        {"KP2931 write of memory 0",
         AnalogChipKind::KP2931,
         0,
         0x1FF,
         {0x86, 0x17, 0xFE},
         23,
         23,
         {0x09, 0x03, 0xFE},
         {0, true, false},
         0xBFF,
         0x1FF},
        {"KP2931 burn of memory 1",
         AnalogChipKind::KP2931,
         1,
         0,
         {0xD6, 0x89, 0x1A, 0x2B, 0x46, 0x40},
         42,
         42,
         {0x09, 0, 0, 0, 0, 0},
         {1, true, true},
         0x22468AD19,
         0x22468AD19},
        {"KR6604 identity probe",
         AnalogChipKind::KR6604,
         4,
         0,
         {0x00},
         8,
         8,
         {0x7F},
         {0, false, false},
         0,
         0},
        {"KR6604 read of memory 2 for maker byte 5A",
         AnalogChipKind::KR6604,
         2,
         0x930A1A9,
         {0x2A, 0x50},
         16,
         40,
         {0x75, 0xA9, 0x30, 0xA1, 0xA9},
         {2, false, false},
         0x930A1A9,
         0x930A1A9},
        {"KR6604 burn of memory 4",
         AnalogChipKind::KR6604,
         4,
         0,
         {0x97, 0xFA, 0x48, 0x2C, 0x49},
         40,
         40,
         {0x78, 0x00, 0, 0, 0},
         {4, true, true},
         0xA482C49,
         0xA482C49},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AnalogConfig cfg;
        // Six slots cover the highest memory number in the table, 5. Only burned contents are set;
        // the chip is expected to start with the same live contents.
        cfg.burned.assign(6, 0);
        cfg.burned[static_cast<std::size_t>(c.memory)] = c.old;
        VirtualAnalogChip chip(c.kind, cfg);
        const Exchanged e = Send(chip, c.sent, c.sent_bits, c.reply_bits);
        EXPECT_TRUE(e.answered);
        EXPECT_EQ(e.reply, c.reply);
        ASSERT_EQ(chip.log().size(), 1u);
        const AnalogExchangeRecord r = chip.log()[0];
        EXPECT_EQ(r.command.memory, c.command.memory);
        EXPECT_EQ(r.command.write, c.command.write);
        EXPECT_EQ(r.command.burn, c.command.burn);
        EXPECT_EQ(r.sent_bits, c.sent_bits);
        EXPECT_EQ(chip.live(c.memory), c.live);
        EXPECT_EQ(chip.burned(c.memory), c.burned);
        EXPECT_EQ(chip.writes().size(), c.command.write ? 1u : 0u);
    }
}

TEST_F(SimAnalog, PowerCycleBringsBackWhatWasBurned) {
    VirtualKR6604 chip(AnalogConfig{200000, {0x1111111, 0x2222222}});
    // The last 28 bits are the data, 1 23 45 67. The nibbles FF before them are the complement of
    // maker byte 0.
    Send(chip, {0x0F, 0xF1, 0x23, 0x45, 0x67}, 40, 40); // write of memory 0, maker byte 0
    Send(chip, {0xCF, 0xF7, 0x65, 0x43, 0x21}, 40, 40); // burn of memory 1
    EXPECT_EQ(chip.live(0), 0x1234567u);
    EXPECT_EQ(chip.live(1), 0x7654321u);
    chip.PowerCycle();
    // Memory 0 was only written live and falls back to its burned value, while memory 1 keeps the
    // burn.
    EXPECT_EQ(chip.live(0), 0x1111111u);
    EXPECT_EQ(chip.live(1), 0x7654321u);
    EXPECT_EQ(chip.burned(0), 0x1111111u);
}

TEST_F(SimAnalog, FaultsAndClock) {
    VirtualKP2938 chip(AnalogConfig{150000, {0x000000001}});
    // Each fault takes one exchange, in this order, so the sends below have to stay in step with
    // them.
    chip.InjectFault({AnalogFaultKind::WrongSignature, 0, 1, {}});
    chip.InjectFault({AnalogFaultKind::CorruptReply, 0, 1, {}});
    chip.InjectFault({AnalogFaultKind::NoReply, 0, 1, {}});
    // Only writes: the read before it passes.
    chip.InjectFault(
        {AnalogFaultKind::IgnoresWrite, 0, 1, [](const AnalogCommand& c) { return c.write; }});

    EXPECT_EQ(Send(chip, {0x0A}, 8, 44).reply[0], 0xCA);
    // The stored 1 is the lowest of 36 bits and belongs in the last byte as 0x10, as the fourth
    // read shows; the corrupted reply has lost it.
    EXPECT_EQ(Send(chip, {0x0A}, 8, 44).reply, (Bytes{0x35, 0, 0, 0, 0, 0x00}));
    EXPECT_FALSE(Send(chip, {0x0A}, 8, 44).answered);
    EXPECT_EQ(Send(chip, {0x0A}, 8, 44).reply, (Bytes{0x35, 0, 0, 0, 0, 0x10}));
    // A burn of memory 0 with all 36 bits set. The contents and the write list stay as they were,
    // but the log still gets the exchange.
    Send(chip, {0x8A, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0}, 44, 44);
    EXPECT_EQ(chip.live(0), 1u);
    EXPECT_TRUE(chip.writes().empty());
    EXPECT_EQ(chip.log().back().fault, AnalogFaultKind::IgnoresWrite);

    // The KR6604's wrong answer is in its echo.
    VirtualKR6604 kr;
    // With skip 1 and count -1 the first read passes and the later ones are hit: the maker nibbles
    // then come back uninverted, A5 instead of 5A.
    kr.InjectFault({AnalogFaultKind::WrongSignature, 1, -1, {}});
    EXPECT_EQ(Send(kr, {0x2A, 0x50}, 16, 40).reply[0], 0x75);
    EXPECT_EQ(Send(kr, {0x2A, 0x50}, 16, 40).reply[0], 0x7A);
    EXPECT_EQ(Send(kr, {0x2A, 0x50}, 16, 40).reply[1] >> 4, 0x5);

    EXPECT_EQ(chip.MeasureClock(), 150000.0);
    chip.set_clock(std::nullopt);
    EXPECT_EQ(chip.MeasureClock(), std::nullopt);
    // The measurement that found no clock is recorded too.
    EXPECT_EQ(chip.clock_measurements().size(), 2u);
}
