// The virtual KM7031 and KQ91FPGA as a box drives them: words, pages, trimmers, CRC, faults.
#include "virtualcontrollers/virtual_km7031.h"

#include <gtest/gtest.h>

#include "telvex/protocol/sda.h"

namespace {

using simcontrollers::KM7031Config;
using simcontrollers::KM7031Fault;
using simcontrollers::KM7031FaultKind;
using simcontrollers::Page;
using simcontrollers::Trimmers;
using simcontrollers::VirtualKM7031;
using simcontrollers::VirtualKQ91FPGA;
using Bytes = std::vector<std::uint8_t>;

// One exchange of a word (and a 32-byte data field when given); the reply bytes.
Bytes Send(simpelagon::SdaDevice& d, Bytes word, int reply_bytes, const Page* data = nullptr) {
    if (data)
        word.insert(word.end(), data->begin(), data->end());
    Bytes reply(static_cast<std::size_t>(reply_bytes), 0xEE);
    const int sent_bits = static_cast<int>(word.size()) * 8;
    EXPECT_TRUE(d.Exchange(word, sent_bits, reply, reply_bytes * 8));
    return reply;
}

// The word of a code and an address, packed as the controller packs it.
Bytes W(int code, int address) {
    Bytes w{static_cast<std::uint8_t>(code << 2), 0, 0x7D};
    for (int k = 0; k < 10; ++k)
        if ((address >> k) & 1)
            w[static_cast<std::size_t>((6 + k) / 8)] |=
                static_cast<std::uint8_t>(0x80 >> ((6 + k) % 8));
    return w;
}

Page SdaPage(VirtualKM7031& chip) {
    const Bytes r = Send(chip, {0x80, 0x00, 0x7D}, 35);
    Page p{};
    std::copy(r.begin() + 3, r.begin() + 35, p.begin());
    return p;
}

TEST(VirtualKM7031, AnswersItsWordsAndKeepsPagesTrimmersAndMemories) {
    KM7031Config cfg;
    cfg.trimmers[2] = {1, 2, 3, 4, 5, 6, 7, 8};
    VirtualKM7031 chip(cfg);

    // Identification and status: D2 82 and the flag byte.
    const Bytes probe = Send(chip, {0x00, 0x00, 0x00}, 3);
    EXPECT_EQ(probe[0], 0xD2);
    EXPECT_EQ(probe[1], 0x82);
    EXPECT_EQ(Send(chip, {0xA0, 0x00, 0x7D}, 3)[2] & 0xE0, 0x00); // probe was no command
    EXPECT_EQ(Send(chip, {0xA0, 0x00, 0x7D}, 3)[2] & 0xE0, 0x40);

    // The identity page load (0x39 at 120) gives page 60 of the non-volatile copy.
    Send(chip, {0xE4, 0x78, 0x7D}, 3);
    EXPECT_EQ(SdaPage(chip), VirtualKM7031::IdentityPage(cfg.identity));

    // Page writes by location: code 1 the copy, 2 the registers, 3 both; reads by code.
    Page a{};
    a.fill(0xA5);
    Send(chip, W(0x0B, 0x20), 35, &a); // both, page 16
    EXPECT_EQ(chip.rom(16), a);
    EXPECT_EQ(chip.registers(16), a);
    Page b{};
    b.fill(0x3C);
    Send(chip, W(0x0A, 0x20), 35, &b); // the registers only
    Send(chip, W(0x3A, 0x21), 3);      // register load
    EXPECT_EQ(SdaPage(chip), b);
    Send(chip, W(0x39, 0x20), 3); // load of the non-volatile copy
    EXPECT_EQ(SdaPage(chip), a);

    // Memories and trimmers: select 2, read its trimmers, set them live, burn memory 1's.
    Send(chip, {0xF4, 0x40, 0x7D}, 3);
    EXPECT_EQ(chip.current_memory(), 2);
    Send(chip, {0xF8, 0x00, 0x7D}, 3);
    EXPECT_EQ(SdaPage(chip)[0], 2);
    Send(chip, {0xFA, 0x40, 0x7D}, 3); // rev8(2) = 0x40
    EXPECT_EQ(VirtualKM7031::TrimmersOf(SdaPage(chip)), cfg.trimmers[2]);
    const Trimmers live{9, 9, 9, 9, 9, 9, 9, 9};
    const Page live_page = VirtualKM7031::TrimmerPage(live);
    Send(chip, {0x3E, 0x00, 0x7D}, 35, &live_page);
    EXPECT_EQ(chip.live_trimmers(), live);
    EXPECT_EQ(chip.trimmers(2), cfg.trimmers[2]);
    Send(chip, {0x31, 0x80, 0x7D}, 35, &live_page); // rev8(1) = 0x80
    EXPECT_EQ(chip.trimmers(1), live);
    Send(chip, {0xF4, 0x00, 0x7D}, 3);
    EXPECT_EQ(chip.live_trimmers(), cfg.trimmers[0]);

    // Controls: trimmer access, mute.
    Send(chip, {0x68, 0x10, 0x7D}, 3);
    EXPECT_TRUE(chip.trimmer_access());
    Send(chip, {0x6A, 0x10, 0x7D}, 3);
    EXPECT_FALSE(chip.trimmer_access());
    Send(chip, W(0x1A, 43), 3);
    EXPECT_TRUE(chip.muted());
}

TEST(VirtualKM7031, KeepsTheVectorPagesApartAndTellsWhetherTheSecondIsInUse) {
    for (bool second : {false, true}) {
        KM7031Config cfg;
        cfg.second_vector_page = second;
        VirtualKM7031 chip(cfg);
        const Page calibration = chip.rom(63);
        Send(chip, W(0x3F, 2), 3);
        EXPECT_EQ(SdaPage(chip)[0], second ? 1 : 0);
        // page 255 (address 510) and page 63 are two pages
        Page v{};
        v.fill(0x1C);
        Send(chip, W(0x09, 510), 35, &v);
        EXPECT_EQ(chip.rom(255), v);
        EXPECT_EQ(chip.rom(63), calibration);
        Send(chip, W(0x39, 510), 3);
        EXPECT_EQ(SdaPage(chip), v);
    }
}

TEST(VirtualKM7031, BootModeTakesTheModeVariantsOnlyAndOpensTheConfiguration) {
    KM7031Config cfg;
    cfg.boot_mode = true;
    VirtualKM7031 chip(cfg);
    EXPECT_EQ(Send(chip, {0xA0, 0x00, 0x7D}, 3)[2] & 0x80, 0x80);
    Page config{};
    config[1] = 0x12;
    Send(chip, {0x08, 0x04, 0x7D}, 35, &config); // closed: refused
    EXPECT_EQ(chip.config_page(), Page{});
    Send(chip, {0x49, 0x08, 0x7D}, 3); // open
    EXPECT_TRUE(chip.config_open());
    Send(chip, {0x28, 0x04, 0x7D}, 35, &config); // the normal variant: refused
    EXPECT_EQ(chip.config_page(), Page{});
    Send(chip, {0x08, 0x04, 0x7D}, 35, &config);
    EXPECT_EQ(chip.config_page(), config);
    Send(chip, {0xF4, 0x40, 0x7D}, 3); // page commands need the normal variant
    EXPECT_EQ(chip.current_memory(), 0);
    EXPECT_FALSE(chip.log().back().accepted);
}

TEST(VirtualKM7031, CrcFollowsTheConfigurationAndFaultsAreInjectable) {
    KM7031Config cfg;
    cfg.crc = true;
    VirtualKM7031 chip(cfg);
    pelagon::Crc8 crc;
    // The SDA page read with 10 trailing bits: the check byte at their positions 2..9.
    Bytes reply = Send(chip, {0x80, 0x00, 0x7D}, 37);
    EXPECT_EQ(reply[2] & 0x20, 0x20);
    Bytes command(37, 0);
    command[0] = 0x80;
    command[2] = 0x7D;
    std::copy(reply.begin() + 3, reply.begin() + 35, command.begin() + 3);
    EXPECT_TRUE(pelagon::ReplyCrcMatches(crc, command, reply, 35));

    chip.InjectFault(KM7031Fault{KM7031FaultKind::BadCrc});
    reply = Send(chip, {0xA0, 0x00, 0x7D}, 5);
    Bytes status{0xA0, 0x00, 0x7D, 0, 0};
    EXPECT_FALSE(pelagon::ReplyCrcMatches(crc, status, reply, 3));

    // A fault picks the words it applies to.
    chip.InjectFault(KM7031Fault{KM7031FaultKind::WrongSignature, 0, 1,
                                 [](int code, int) { return code == 0x39; }});
    EXPECT_EQ(Send(chip, {0xA0, 0x00, 0x7D}, 3)[1], 0x82);
    EXPECT_EQ(Send(chip, {0xE4, 0x78, 0x7D}, 3)[1], 0x42);
    chip.InjectFault(KM7031Fault{KM7031FaultKind::NoReply});
    Bytes none(3, 0);
    EXPECT_FALSE(chip.Exchange(Bytes{0xA0, 0x00, 0x7D}, 24, none, 24));

    // Turning CRC off through the configuration page.
    Page config = chip.config_page();
    config[21] &= static_cast<std::uint8_t>(~0x01); // position 175
    Send(chip, {0x28, 0x04, 0x7D}, 37, &config);
    EXPECT_FALSE(chip.crc_enabled());
}

TEST(VirtualKQ91FPGA, MovesBlocksOfTheirOwnLengths) {
    VirtualKQ91FPGA fpga;
    // Block 9 (45 bits): a write keeps the bits after the command byte, up to the length.
    Bytes write{0x92, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    Bytes reply(8, 0);
    ASSERT_TRUE(fpga.Exchange(write, 64, reply, 64));
    EXPECT_EQ(fpga.block(9), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF8}));
    Bytes read(8, 0xEE);
    ASSERT_TRUE(fpga.Exchange(Bytes{0x93}, 8, read, 48));
    EXPECT_EQ(read, (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF8, 0xEE, 0xEE}));
    EXPECT_EQ(fpga.log().back().block, 9);
    // A command that names no block leaves the reply zero.
    ASSERT_TRUE(fpga.Exchange(Bytes{0x96}, 8, read, 16));
    EXPECT_EQ(read[0], 0);
    EXPECT_FALSE(fpga.log().back().block.has_value());
}

} // namespace
