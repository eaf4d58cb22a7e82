// The virtual chip on its own: replies, CRC, modes, faults and the log.
#include "pelagon/chip_box.h"
#include "pelagon/virtual_chip.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

using namespace simpelagon;
using namespace pelagon;

namespace {

// Three command bytes, 32 data bytes and a two-byte CRC trailer make the 37 bytes sent. Both
// arrays start at zero, so bytes that an exchange does not fill read as zero.
struct Line {
    std::array<std::uint8_t, 37> sent{};
    std::array<std::uint8_t, 72> reply{};
};

// One exchange of `cmd` (and data) reading n reply bytes.
Line Xfer(VirtualChip& chip, const SdaCommand& cmd, int sent_bits, int reply_bits,
          const std::uint8_t* data = nullptr) {
    // `data` must point to 32 bytes. Passing it does not lengthen the exchange: the caller must
    // also give at least 280 sent bits, or the chip treats the command as having no data field.
    Line l;
    std::copy(cmd.bytes.begin(), cmd.bytes.end(), l.sent.begin());
    if (data)
        std::copy(data, data + 32, l.sent.begin() + 3);
    EXPECT_TRUE(chip.Exchange(l.sent, sent_bits, l.reply, reply_bits));
    return l;
}

} // namespace

// Acceptance is reported one exchange late, so each check of bit 6 (0x40) looks at the reply to
// the following command. The first reply has the bit set although nothing was sent before it.
TEST(SimpelagonChip, RepliesWithSignatureAndFlagsOfThePreviousCommand) {
    timing::VirtualClock clock;
    timing::ScopedClock scoped(clock);
    VirtualChip chip;
    Line l = Xfer(chip, StatusCommand(), 24, 24);
    EXPECT_EQ(l.reply[0], 0xD2);
    EXPECT_EQ(l.reply[1], 0x42);
    EXPECT_EQ(l.reply[2], 0x40);
    // A no-command is refused; the next reply says so.
    Xfer(chip, SdaCommand{}, 24, 24);
    l = Xfer(chip, StatusCommand(), 24, 24);
    EXPECT_EQ(l.reply[2] & 0x40, 0);
    // Twenty bits are two whole bytes and the upper half of the third, so bit 6 of the flag byte
    // still gets through.
    l = Xfer(chip, StatusCommand(), 24, 20); // bits beyond the reply bit count stay clear
    EXPECT_EQ(l.reply[2], 0x40);
    // The refused exchange is logged like the others.
    EXPECT_EQ(chip.log().size(), 4u);
}

TEST(SimpelagonChip, CrcTrailerChecksOut) {
    timing::VirtualClock clock;
    timing::ScopedClock scoped(clock);
    ChipConfig cfg;
    cfg.crc = true;
    VirtualChip chip(cfg);
    Page content{};
    for (int i = 0; i < 32; ++i)
        content[i] = static_cast<std::uint8_t>(i * 9);
    chip.set_eeprom(5, content);
    const Crc8 crc;
    // The extra 16 reply bits clock out the trailer, which here follows the three header bytes.
    Line l = Xfer(chip, EepromReadCommand(5), 24, 24 + 16);
    EXPECT_EQ(l.reply[2] & 0x20, 0x20);
    EXPECT_TRUE(ReplyCrcMatches(crc, l.sent, l.reply, 3));
    l = Xfer(chip, ReadSdaPageCommand(), 24, 280 + 16);
    EXPECT_TRUE(std::equal(content.begin(), content.end(), l.reply.begin() + 3));
    // Page reads are checked with the received data in the command buffer.
    std::copy(l.reply.begin() + 3, l.reply.begin() + 35, l.sent.begin() + 3);
    // The check covers 35 bytes, header and page. Without the copy above, the host's command
    // buffer would hold zeros where the chip had put the page, and the check bytes would differ.
    EXPECT_TRUE(ReplyCrcMatches(crc, l.sent, l.reply, 35));

    // A refused command with a data field still answers in the frame the host clocks.
    chip.set_mode(ChipMode::Downloader);
    // The downloader does not take long user commands, so this one ends as unknown. Its length
    // alone puts the trailer after byte 35 instead of byte 3.
    l = Xfer(chip, LongUserCommand(7), 280 + 16, 280 + 16, content.data());
    EXPECT_FALSE(chip.log().back().accepted);
    EXPECT_TRUE(ReplyCrcMatches(crc, l.sent, l.reply, 35));
    l = Xfer(chip, StatusCommand(), 24, 24);
    EXPECT_EQ(l.reply[2] & 0x40, 0);

    // The fault is used up by the next exchange. It alters the check byte alone, so the header
    // still arrives intact.
    chip.InjectFault({.kind = FaultKind::BadCrc});
    l = Xfer(chip, StatusCommand(), 24, 40);
    EXPECT_FALSE(ReplyCrcMatches(crc, l.sent, l.reply, 3));
    EXPECT_EQ(chip.log().back().fault, FaultKind::BadCrc);
}

TEST(SimpelagonChip, BootModeTakesOnlyTheModeVariants) {
    timing::VirtualClock clock;
    timing::ScopedClock scoped(clock);
    ChipConfig cfg;
    cfg.mode = ChipMode::Boot;
    VirtualChip chip(cfg);
    Page p{};
    p.fill(7);
    // This is the normal opcode, which boot mode refuses, so the page keeps its zeros. Passing
    // `true` below selects the opcode variant that boot mode takes.
    Xfer(chip, EepromWriteCommand(3), 280, 280, p.data());
    EXPECT_EQ(chip.eeprom(3)[0], 0);
    EXPECT_FALSE(chip.log().back().accepted);
    Xfer(chip, EepromWriteCommand(3, true), 280, 280, p.data());
    EXPECT_EQ(chip.eeprom(3)[0], 7);
    Line l = Xfer(chip, StatusCommand(), 24, 24);
    // 0x80 reports boot mode and 0x40 the accepted write just before.
    EXPECT_EQ(l.reply[2] & 0xC0, 0xC0);
    // A start without the downloader in EEPROM starts the firmware.
    Xfer(chip, ControlWriteCommand(kControlStart, true), 24, 24);
    EXPECT_EQ(chip.mode(), ChipMode::Firmware);
}

TEST(SimpelagonChip, StartRunsTheDownloaderWhenItIsInEeprom) {
    timing::VirtualClock clock;
    timing::ScopedClock scoped(clock);
    VirtualChip chip;
    // The start compares each page of the program, so leaving one out would start the firmware
    // instead.
    for (const auto& r : DownloaderProgram())
        chip.set_eeprom(r.page, r.data);
    Xfer(chip, ControlWriteCommand(kControlStart), 24, 24);
    EXPECT_EQ(chip.mode(), ChipMode::Downloader);
    Page p{};
    p.fill(1);
    chip.set_eeprom(40, p);
    chip.set_eeprom(41, p);
    // First page 40 and count 2 clear pages 40 and 41.
    Xfer(chip, ClearPagesCommand(40, 2), 24, 24);
    EXPECT_TRUE(chip.log().back().accepted);
    EXPECT_EQ(chip.eeprom(40), Page{});
    EXPECT_EQ(chip.eeprom(41), Page{});
    // User commands belong to the firmware.
    Xfer(chip, ShortUserCommand(3, 1), 24, 24);
    EXPECT_FALSE(chip.log().back().accepted);
}

TEST(SimpelagonChip, ConfigurationPageNeedsItsControls) {
    timing::VirtualClock clock;
    timing::ScopedClock scoped(clock);
    VirtualChip chip;
    Page cfg{};
    // Bits count from the top of each byte: 33 / 8 is byte 4 and 33 % 8 is 1, which gives 0x80 >>
    // 1 = 0x40.
    cfg[4] = 0x40; // bit 33: CRC on
    // The page is still closed here, so the write is refused and the CRC stays off.
    Xfer(chip, ConfigPageWriteCommand(), 280, 280, cfg.data());
    EXPECT_FALSE(chip.log().back().accepted);
    EXPECT_FALSE(chip.crc_enabled());
    Xfer(chip, ControlWriteCommand(kControlConfigOpen), 24, 24);
    Xfer(chip, ConfigPageWriteCommand(), 280, 280, cfg.data());
    EXPECT_TRUE(chip.crc_enabled());
    // The control read only moves the configuration page into the SDA page. A second command has
    // to fetch it, and its data begin after the three header bytes.
    Xfer(chip, ControlReadCommand(kControlConfigRead), 24, 24);
    Line l = Xfer(chip, ReadSdaPageCommand(), 24, 280);
    EXPECT_EQ(l.reply[3 + 4], 0x40);
    Xfer(chip, ControlWriteCommand(kControlConfigClose), 24, 24);
    // Closing blocks reading as well as writing.
    Xfer(chip, ControlReadCommand(kControlConfigRead), 24, 24);
    EXPECT_FALSE(chip.log().back().accepted);
}

TEST(SimpelagonChip, UserCommandHandlerAnswersThroughTheSdaPage) {
    timing::VirtualClock clock;
    timing::ScopedClock scoped(clock);
    VirtualChip chip;
    // The page passed in is the chip's SDA page, so what the handler writes there goes out with
    // the next page read. Its return value decides whether the command counts as accepted.
    chip.SetUserCommandHandler([](const UserCommand& u, Page& page) {
        page.fill(static_cast<std::uint8_t>(u.number));
        return u.number != 99;
    });
    Page data{};
    Xfer(chip, LongUserCommand(0x40), 280, 280, data.data());
    Line l = Xfer(chip, ReadSdaPageCommand(), 24, 280);
    EXPECT_EQ(l.reply[3], 0x40);
    EXPECT_EQ(l.reply[2] & 0x40, 0x40);
    Xfer(chip, ShortUserCommand(99, 0), 24, 24);
    l = Xfer(chip, StatusCommand(), 24, 24);
    EXPECT_EQ(l.reply[2] & 0x40, 0);
}

// A command handler sees every command first: what it takes it answers (through the SDA page
// or by refusing), what it leaves goes to the chip's own protocol.
TEST(SimpelagonChip, CommandHandlerTakesWhatItKnows) {
    timing::VirtualClock clock;
    timing::ScopedClock scoped(clock);
    VirtualChip chip;
    std::vector<bool> saw_data;
    // The handler runs inside Exchange. An empty result passes the command on, while an outcome
    // ends its processing, even when that outcome is a refusal.
    chip.SetCommandHandler([&](CommandContext& c) -> std::optional<CommandOutcome> {
        if (c.command.bytes[0] == 0xF8) {
            c.sda_page.fill(0x77);
            return CommandOutcome{true, "load"};
        }
        if (c.command.bytes[0] == 0x38) {
            // The data pointer is null when fewer than 280 bits were sent, so it is tested before
            // use.
            saw_data.push_back(c.data != nullptr && c.data[0] == 0x11);
            return CommandOutcome{false, "refused write"};
        }
        return std::nullopt;
    });
    Xfer(chip, SdaCommand{{0xF8, 0x5F, 0x0B}}, 24, 24);
    EXPECT_EQ(chip.log().back().command, "load");
    Line l = Xfer(chip, ReadSdaPageCommand(), 24, 280);
    EXPECT_EQ(l.reply[3], 0x77);
    EXPECT_EQ(l.reply[2] & 0x40, 0x40); // the load was accepted
    Page data{};
    data.fill(0x11);
    Xfer(chip, SdaCommand{{0x38, 0x5F, 0x0B}}, 280, 280, data.data());
    l = Xfer(chip, StatusCommand(), 24, 24);
    EXPECT_EQ(l.reply[2] & 0x40, 0); // the refusal shows in the next reply
    // One entry shows that the handler met the write once and saw its data field.
    EXPECT_EQ(saw_data, std::vector<bool>{true});
    EXPECT_EQ(chip.log().back().command, "status");
}

TEST(SimpelagonChip, FaultsAndLog) {
    timing::VirtualClock clock;
    timing::ScopedClock scoped(clock);
    VirtualChip chip;
    chip.InjectFault({.kind = FaultKind::NoReply, .count = 0}); // applies to none
    // One exchange passes, the next two are lost and the fourth passes again, as the four calls
    // below show.
    chip.InjectFault({.kind = FaultKind::NoReply, .skip = 1, .count = 2});
    std::array<std::uint8_t, 3> cmd = StatusCommand().bytes;
    std::array<std::uint8_t, 3> reply{};
    EXPECT_TRUE(chip.Exchange(cmd, 24, reply, 24));
    EXPECT_FALSE(chip.Exchange(cmd, 24, reply, 24));
    EXPECT_FALSE(chip.Exchange(cmd, 24, reply, 24));
    EXPECT_TRUE(chip.Exchange(cmd, 24, reply, 24));

    // The delay passes on the virtual clock, so the test can expect exactly 300 ms.
    chip.InjectFault({.kind = FaultKind::SlowReply, .delay = timing::Milliseconds(300)});
    const auto t0 = clock.now();
    EXPECT_TRUE(chip.Exchange(cmd, 24, reply, 24));
    EXPECT_EQ(clock.now() - t0, timing::Milliseconds(300));

    const std::string text = chip.FormatLog();
    // An entry gives the bytes sent and their bit count, then the same for the reply.
    EXPECT_NE(text.find("status > A0000B/24 < D24240/24"), std::string::npos) << text;
    EXPECT_NE(text.find("[fault: no reply]"), std::string::npos) << text;
    EXPECT_NE(text.find("[fault: slow reply]"), std::string::npos) << text;
    // Lost exchanges count too: four calls above and the slow one make five of 24 bits each.
    EXPECT_EQ(chip.line_bits(), 5u * 24u);
    chip.ClearLog();
    EXPECT_TRUE(chip.log().empty());
}

TEST(SimpelagonBox, CarriesBitsAtItsRateAndCountsThem) {
    timing::VirtualClock clock;
    timing::ScopedClock scoped(clock);
    VirtualChip chip;
    VirtualChipBox box({.max_clock_hz = 16000});
    box.Attach(0, &chip);
    std::array<std::uint8_t, 37> cmd{0xA0, 0x00, 0x0B};
    std::array<std::uint8_t, 37> reply{};
    // The channel has a chip, but the box refuses to exchange until it has been opened.
    EXPECT_EQ(box.ReadSDA(0, cmd.data(), reply.data(), 24, 24), 1000); // not open
    ASSERT_EQ(box.Open(7), 0);
    // Only channel 0 had a chip attached, so channel 1 reports 1008.
    EXPECT_EQ(box.CheckConnection(1), 1008);
    EXPECT_EQ(box.CheckConnection(0), 0);
    const auto t0 = clock.now();
    // The longer direction sets the time: 280 bits at 16000 Hz take 17.5 ms. Integer division
    // gives 17 ms, and the added Duration supplies the missing half.
    ASSERT_EQ(box.ReadSDA(0, cmd.data(), reply.data(), 24, 280), 0);
    EXPECT_EQ(clock.now() - t0,
              timing::Milliseconds(280 * 1000 / 16000) + timing::Duration(500000));
    // The count follows the longer direction as well: 280 bits are 35 bytes.
    EXPECT_EQ(box.wire_bytes(), 35u);
    double hz = 0;
    EXPECT_EQ(box.Timing(0, &hz), 0);
    // The clock reported for the chip is not held to the box's limit of 16000 Hz.
    EXPECT_DOUBLE_EQ(hz, 1024000.0);
}
