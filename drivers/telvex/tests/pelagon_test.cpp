// The chip operations against the virtual Pelagon chip.
#include "telvex_fixture.h"

#include "telvex/protocol/sda.h"

#include <algorithm>
#include <array>
#include <vector>

using namespace telvex;
using simpelagon::Fault;
using simpelagon::FaultKind;

using TelvexPelagon = TelvexOnVirtualChip;

namespace {

// Runs the chip operations against a virtual chip on a virtual clock and checks their return
// codes, the data handed back, and the chip's own memory and log. A test connects or opens first;
// Status then reads the chip's flags and decides whether later operations are let through. Faults
// and refusals are set on the chip itself, so each test sees how they surface through the box. The
// command names are taken from the log in order, which lets a test compare whole sequences. The
// last test drives the protocol class directly over a box that inspects its buffers.
std::vector<std::string> Commands(const simpelagon::VirtualChip& chip) {
    std::vector<std::string> out;
    for (const auto& r : chip.log())
        out.push_back(r.command);
    return out;
}

} // namespace

TEST_F(TelvexPelagon, StatusGivesTheFlagBits) {
    Connect(0, false);
    left->set_status(0x9, true);
    // The outputs start at -1, a value that none of the expected flags has, so one left unwritten
    // would be noticed.
    std::int32_t m = -1, v = -1, c = -1, f = -1, s = -1;
    // The clock measurement was no command to the chip: the first status says so.
    ASSERT_EQ(Pelg_Status(0, &m, &v, &c, &f, &s), 0);
    EXPECT_EQ(v, 0);
    // v speaks of the exchange before this one. The first Status looked back at the clock
    // measurement and gave 0; this one looks back at that first Status and gives 1.
    ASSERT_EQ(Pelg_Status(0, &m, &v, &c, &f, &s), 0);
    EXPECT_EQ(m, 0);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(c, 0);
    EXPECT_EQ(f, 1);
    EXPECT_EQ(s, 9);
    // The status costs its 50 ms wait.
    const auto before = clock.now();
    ASSERT_EQ(Pelg_Status(0, &m, &v, &c, &f, &s), 0);
    EXPECT_GE(clock.now() - before, timing::Milliseconds(50));

    left->set_mode(simpelagon::ChipMode::Boot);
    ASSERT_EQ(Pelg_Status(0, &m, &v, &c, &f, &s), 0);
    EXPECT_EQ(m, 1);
}

TEST_F(TelvexPelagon, StatusWithoutTheSignatureClosesTheWay) {
    Connect(0);
    simpelagon::ChipConfig other;
    other.kind_byte = 0x22;
    simpelagon::VirtualChip foreign(other);
    // Puts a chip with another kind byte in the place of the one that Connect had accepted.
    box->Attach(0, &foreign);
    std::int32_t x;
    EXPECT_EQ(Pelg_Status(0, &x, &x, &x, &x, &x), 1014);
    std::uint8_t page[32];
    // The failed Status withdraws the access that Connect had gained, so page reads are refused
    // with 1011. WhichChip is not bound by this and still names the foreign chip.
    EXPECT_EQ(Pelg_ReadSDAPage(0, page), 1011);
    std::int32_t kind = -1;
    EXPECT_EQ(WhichChip(0, &kind), 0);
    EXPECT_EQ(kind, 1);
}

TEST_F(TelvexPelagon, WhichChipNeedsNoCallOrder) {
    // The virtual box only carries bits once open; the probe itself needs no status.
    ASSERT_EQ(Open(0), 0);
    std::int32_t kind = -1;
    EXPECT_EQ(WhichChip(0, &kind), 0);
    EXPECT_EQ(kind, 4);
    const struct {
        std::uint8_t byte;
        int kind;
    } kinds[] = {{0x22, 1}, {0x02, 2}, {0x82, 3}, {0x42, 4}, {0x43, 0}};
    // The whole byte counts: 0x42 is kind 4, but 0x43 is kind 0. An unknown byte is still an
    // answer, so the call itself succeeds.
    for (const auto& k : kinds) {
        simpelagon::ChipConfig cfg;
        cfg.kind_byte = k.byte;
        simpelagon::VirtualChip chip(cfg);
        box->Attach(1, &chip);
        EXPECT_EQ(WhichChip(1, &kind), 0);
        EXPECT_EQ(kind, k.kind);
    }
    // No answer at all: the box's failure.
    left->InjectFault({.kind = FaultKind::NoReply});
    // Silence is kept apart from an unknown chip: it returns 1000, not kind 0.
    EXPECT_EQ(WhichChip(0, &kind), 1000);
}

TEST_F(TelvexPelagon, EepromPagesReadAndWrite) {
    Connect(0);
    std::vector<std::uint8_t> pages(3 * 32);
    // The three pages begin with 1, 97 and 193, so pages stored in the wrong order would be
    // noticed.
    for (std::size_t i = 0; i < pages.size(); ++i)
        pages[i] = static_cast<std::uint8_t>(i * 3 + 1);
    ASSERT_EQ(Pelg_WriteEEPROM(0, pages.data(), 100, 3), 0);
    for (int p = 0; p < 3; ++p)
        EXPECT_EQ(left->eeprom(100 + p)[0], pages[32 * p]);
    std::vector<std::uint8_t> back(3 * 32);
    ASSERT_EQ(Pelg_ReadEEPROM(0, back.data(), 100, 3), 0);
    EXPECT_EQ(back, pages);
    // Work on side 0 must not send anything to the chip on the other side.
    EXPECT_EQ(right->log().size(), 0u);
}

TEST_F(TelvexPelagon, EepromPageNumbersKeepElevenBits) {
    Connect(0);
    pelagon::Page a{}, b{};
    a.fill(0x11);
    b.fill(0x22);
    left->set_eeprom(2047, a);
    left->set_eeprom(0, b);
    left->ClearLog();
    std::uint8_t back[64];
    // 2047 is the highest number that fits eleven bits, so the second page, 2048, wraps to 0. Each
    // page costs two commands, one to fetch it from the EEPROM and one to read it out.
    ASSERT_EQ(Pelg_ReadEEPROM(0, back, 2047, 2), 0);
    EXPECT_EQ(back[0], 0x11);
    EXPECT_EQ(back[32], 0x22);
    EXPECT_EQ(Commands(*left), (std::vector<std::string>{"EEPROM read 2047", "read SDA page",
                                                         "EEPROM read 0", "read SDA page"}));
}

TEST_F(TelvexPelagon, MemoryWordsMoveInChunksOfTwelve) {
    Connect(0);
    std::vector<std::int32_t> words(13);
    for (int i = 0; i < 13; ++i)
        words[i] = 0xABC00 + i;
    words[5] = 0x7FFFFFFF; // only the low 20 bits travel
    left->ClearLog();
    // 13 words go out as 12 and 1. Twelve words of 20 bits fill 30 bytes, and the address follows
    // them in the last two bytes of the page. For the second chunk it is 0xFFF8 + 12 = 0x10004,
    // cut to 0x0004.
    ASSERT_EQ(Pelg_WriteMem(0, words.data(), 0xFFF8, 13, 1), 0);
    ASSERT_EQ(left->log().size(), 2u);
    EXPECT_EQ(left->log()[0].command, "memory write 12");
    EXPECT_EQ(left->log()[1].command, "memory write 1");
    // The second chunk starts 12 further on, the address wrapping at 16 bits.
    EXPECT_EQ(left->log()[1].sent[3 + 30], 0x00);
    EXPECT_EQ(left->log()[1].sent[3 + 31], 0x04);
    EXPECT_EQ(left->memory(1, 0xFFF8), 0xABC00);
    // Word 5 lies at 0xFFF8 + 5 = 0xFFFD, and 0x7FFFFFFF cut to 20 bits is 0xFFFFF.
    EXPECT_EQ(left->memory(1, 0xFFFD), 0xFFFFF);
    EXPECT_EQ(left->memory(1, 0x0004), 0xABC00 + 12);
    // The last argument selects the memory, so the same address in memory 0 stays at 0.
    EXPECT_EQ(left->memory(0, 0xFFF8), 0);

    std::vector<std::int32_t> back(13, -1);
    left->ClearLog();
    ASSERT_EQ(Pelg_ReadMem(0, back.data(), 0xFFF8, 13, 1), 0);
    EXPECT_EQ(Commands(*left), (std::vector<std::string>{"memory read 12", "read SDA page",
                                                         "memory read 1", "read SDA page"}));
    // Words come back without sign extension: 0xABC00 has its top bit, bit 19, set and is still
    // returned as a positive number.
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ(back[i], words[i] & 0xFFFFF) << i;
}

TEST_F(TelvexPelagon, UserCommands) {
    Connect(0);
    ASSERT_EQ(Pelg_ShortUserCommand(0, 0x1234, 1), 0);
    std::uint8_t data[32];
    for (int i = 0; i < 32; ++i)
        data[i] = static_cast<std::uint8_t>(0xF0 ^ i);
    ASSERT_EQ(Pelg_LongUserCommand(0, 0x0400, data), 0);
    const auto cmds = left->user_commands();
    ASSERT_EQ(cmds.size(), 2u);
    EXPECT_FALSE(cmds[0].is_long);
    EXPECT_EQ(cmds[0].number, 0x1234);
    EXPECT_EQ(cmds[0].argument, 1);
    EXPECT_TRUE(cmds[1].is_long);
    EXPECT_EQ(cmds[1].number, 0x0400);
    // The last byte, 0xF0 ^ 31 = 0xEF, shows that the page arrived to its end.
    EXPECT_EQ(cmds[1].data[31], 0xF0 ^ 31);
}

TEST_F(TelvexPelagon, RefusedCommandShowsInTheNextReply) {
    Connect(0);
    left->SetUserCommandHandler(
        [](const simpelagon::UserCommand&, pelagon::Page&) { return false; });
    // The refusal is reported by the chip with the next exchange.
    ASSERT_EQ(Pelg_ShortUserCommand(0, 5, 0), 0);
    std::uint8_t page[32];
    // The refusal is reported once, as 1016, by an operation that had nothing to do with it. The
    // read after that is clean again.
    EXPECT_EQ(Pelg_ReadSDAPage(0, page), 1016);
    EXPECT_EQ(Pelg_ReadSDAPage(0, page), 0);
}

TEST_F(TelvexPelagon, ModeBitRefusesOrdinaryOperations) {
    Connect(0);
    left->set_mode(simpelagon::ChipMode::Boot);
    std::uint8_t page[32];
    // The mode bit in the reply turns an otherwise good exchange into 1017.
    EXPECT_EQ(Pelg_ReadSDAPage(0, page), 1017);
}

TEST_F(TelvexPelagon, MasterLock) {
    Connect(0);
    const std::uint8_t good[5] = {0x12, 0x34, 0x56, 0x78, 0x9A};
    const std::uint8_t bad[5] = {0x12, 0x34, 0x56, 0x78, 0x9B};
    std::uint8_t key[5];
    std::copy(bad, bad + 5, key);
    // A wrong key gives a code of its own, 1019, and leaves the chip locked. Only the last byte
    // differs from the right key.
    EXPECT_EQ(Pelg_OpenMasterLock(0, key), 1019);
    EXPECT_FALSE(left->unlocked());
    std::copy(good, good + 5, key);
    // Drops the commands of the failed attempt, so the sequence below belongs to the successful
    // one alone.
    left->ClearLog();
    EXPECT_EQ(Pelg_OpenMasterLock(0, key), 0);
    EXPECT_TRUE(left->unlocked());
    EXPECT_EQ(Commands(*left),
              (std::vector<std::string>{"status", "master lock", "status", "status"}));
    // Entry 1 is the lock command itself. The five key bytes follow the three command bytes, at 3
    // to 7, and the byte after them is zero.
    const auto lock = left->log()[1];
    EXPECT_EQ(lock.sent[3], 0x12);
    EXPECT_EQ(lock.sent[7], 0x9A);
    EXPECT_EQ(lock.sent[8], 0x00);

    left->set_mode(simpelagon::ChipMode::Boot);
    // Boot mode is reported as 1017 although the key is right and the chip is already unlocked.
    EXPECT_EQ(Pelg_OpenMasterLock(0, key), 1017);
}

TEST_F(TelvexPelagon, CrcOnAddsTwoBytesAndIsChecked) {
    left->set_crc_enabled(true);
    Connect(0, false);
    std::int32_t m, v, c, f, s;
    // CRC was switched on before connecting, and this Status is what reports it, as c.
    ASSERT_EQ(Pelg_Status(0, &m, &v, &c, &f, &s), 0);
    EXPECT_EQ(c, 1);
    left->ClearLog();
    std::uint8_t page[32];
    ASSERT_EQ(Pelg_ReadSDAPage(0, page), 0);
    // 280 bits and two more bytes make 296. The memory write below has the same length, so writes
    // carry the trailer too.
    EXPECT_EQ(left->log().back().reply_bits, 296);
    pelagon::Page content{};
    content.fill(0x5A);
    left->set_eeprom(3, content);
    std::uint8_t back[32];
    ASSERT_EQ(Pelg_ReadEEPROM(0, back, 3, 1), 0);
    EXPECT_EQ(back[0], 0x5A);
    std::int32_t w[2] = {1, 2};
    ASSERT_EQ(Pelg_WriteMem(0, w, 0, 2, 0), 0);
    EXPECT_EQ(left->log().back().reply_bits, 296);

    left->InjectFault({.kind = FaultKind::BadCrc});
    EXPECT_EQ(Pelg_ReadSDAPage(0, page), 1015);
    // While CRC is off, a reply's check byte is neither read nor judged.
    left->set_crc_enabled(false);
    // The setting was changed on the chip alone, so a new Status is needed before the protocol
    // goes back to 280 bits.
    ASSERT_EQ(Pelg_Status(0, &m, &v, &c, &f, &s), 0);
    left->InjectFault({.kind = FaultKind::BadCrc});
    EXPECT_EQ(Pelg_ReadSDAPage(0, page), 0);
    EXPECT_EQ(left->log().back().reply_bits, 280);
}

TEST_F(TelvexPelagon, NoReplyAndSlowReplyAreBoxFailures) {
    Connect(0);
    std::uint8_t page[32];
    left->InjectFault({.kind = FaultKind::NoReply});
    EXPECT_EQ(Pelg_ReadSDAPage(0, page), 1000);
    std::int32_t code = 0;
    EXPECT_EQ(GetLastProgrammerError(&code), 0);
    EXPECT_EQ(code, simpelagon::kBoxNoReply);

    // A late answer within the box's time-out is fine; a later one is none.
    left->InjectFault({.kind = FaultKind::SlowReply, .delay = timing::Milliseconds(200)});
    const auto t0 = clock.now();
    // 200 ms is still in time and 800 ms is not, so the box's time-out lies between the two.
    EXPECT_EQ(Pelg_ReadSDAPage(0, page), 0);
    EXPECT_GE(clock.now() - t0, timing::Milliseconds(200));
    left->InjectFault({.kind = FaultKind::SlowReply, .delay = timing::Milliseconds(800)});
    EXPECT_EQ(Pelg_ReadSDAPage(0, page), 1000);

    // A fault may wait for a particular command.
    std::vector<std::uint8_t> pages(4 * 32, 0x33);
    left->InjectFault(
        {.kind = FaultKind::NoReply, .skip = 2, .when = [](const pelagon::SdaCommand& c) {
             return (c.bytes[0] & 0xFE) == 0x24;
         }});
    // Two matching commands are let through, so pages 20 and 21 are written and the third is lost.
    // The operation stops there: page 23 is not tried, and the pages already written stay.
    EXPECT_EQ(Pelg_WriteEEPROM(0, pages.data(), 20, 4), 1000);
    EXPECT_EQ(left->eeprom(21)[0], 0x33);
    EXPECT_EQ(left->eeprom(22)[0], 0x00);
    EXPECT_EQ(left->eeprom(23)[0], 0x00);
}

TEST_F(TelvexPelagon, RawExchangesCarryWhatTheCallerGives) {
    Connect(0);
    std::uint8_t cmd[37] = {0xE4, 0xA0, 0x0B};
    std::uint8_t reply[70] = {};
    ASSERT_EQ(ReadSDA(0, cmd, reply, 24, 24), 0);
    std::uint8_t read_page[37] = {0x80, 0x00, 0x0B};
    ASSERT_EQ(ReadSDA(0, read_page, reply, 24, 280), 0);
    EXPECT_EQ(reply[2] & 0x40, 0x40);
    std::uint8_t data[37] = {0x25, 0x00, 0x0B, 0x77};
    // With 0 command bits all 280 bits are the caller's: three command bytes and a page of 32. The
    // fourth byte, 0x77, is therefore the first byte of page 1.
    ASSERT_EQ(WriteSDA(0, data, reply, 0, 280), 0);
    EXPECT_EQ(left->eeprom(1)[0], 0x77);
}

namespace {

// A box that takes a fixed number of command bytes whatever the command bit count, as the
// wireless box's read message does.
class WideCommandBox : public simpelagon::VirtualChipBox {
public:
    using VirtualChipBox::VirtualChipBox;
    // Takes 13 bytes whatever command_bits says, so a caller's buffer must be at least that long.
    // For a three-byte command the other ten must be zero, since this box would send them too.
    std::int32_t ReadSDA(std::int32_t side, const std::uint8_t* command, std::uint8_t* reply,
                         std::int32_t command_bits, std::int32_t reply_bits) override {
        std::array<std::uint8_t, 13> taken{};
        std::copy(command, command + taken.size(), taken.begin());
        // One bad tail keeps the flag false for good, so a single check at the end covers all the
        // reads before it.
        tails_clean = tails_clean && std::all_of(taken.begin() + 3, taken.end(),
                                                 [](std::uint8_t b) { return b == 0; });
        return VirtualChipBox::ReadSDA(side, command, reply, command_bits, reply_bits);
    }
    bool tails_clean = true;
};

} // namespace

TEST(TelvexPelagonBuffers, EveryExchangeHandsTheBoxAWholeCommandBuffer) {
    timing::VirtualClock clock;
    // Installed before the chip and the box are made, so the waits of the protocol run on virtual
    // time.
    timing::ScopedClock scoped(clock);
    simpelagon::VirtualChip chip;
    WideCommandBox box;
    box.Attach(0, &chip);
    ASSERT_EQ(box.Open(0), 0);
    // The protocol works on this box through a pointer, so the box is declared first and outlives
    // it.
    CPelagon pelagon(&box);
    int x = 0;
    // Status comes first because it opens the way for the EEPROM read. Its values do not matter
    // here, so all five go into one variable.
    ASSERT_EQ(pelagon.Status(0, &x, &x, &x, &x, &x), 0);
    std::uint8_t page[32];
    ASSERT_EQ(pelagon.ReadEEPROM(0, page, 3, 1), 0);
    ASSERT_EQ(pelagon.WhichChip(0, &x), 0);
    EXPECT_TRUE(box.tails_clean);
}
