// The virtual chip and the protocol code it shares with the drivers, held against values
// worked out by hand from the protocol's own tables rather than by that code: raw command
// words as the command table gives them, the downloader program's table, the flag byte's
// bits and the check byte of a whole page read (a bitwise CRC-8 over the interleave, done
// outside this code base).
#include "pelagon/virtual_chip.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

using namespace simpelagon;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes FromHex(const std::string& hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        while (i < hex.size() && hex[i] == ' ')
            ++i;
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

Page PageFromHex(const std::string& hex) {
    const Bytes b = FromHex(hex);
    Page p{};
    std::copy(b.begin(), b.end(), p.begin());
    return p;
}

// One exchange of a raw command word (and a data field), reading `reply_bits`.
Bytes Raw(VirtualChip& chip, const std::string& word, int reply_bits, const Page* data = nullptr) {
    std::array<std::uint8_t, 37> sent{};
    const Bytes w = FromHex(word);
    std::copy(w.begin(), w.end(), sent.begin());
    if (data)
        std::copy(data->begin(), data->end(), sent.begin() + 3);
    std::array<std::uint8_t, 72> reply{};
    const int sent_bits = data ? 280 : 24;
    EXPECT_TRUE(chip.Exchange(sent, sent_bits, reply, reply_bits)) << word;
    return Bytes(reply.begin(), reply.begin() + (reply_bits + 7) / 8);
}

// The downloader program: page and 32 bytes, in writing order.
const std::array<std::pair<int, const char*>, 7> kDownloader = {{
    {2, "0AC00A300A310A257C005CF818E836E08066131C0000043618C218C30C100C3F"},
    {3, "0A511079000018460D2C000049008126136B000088A28146136F000088C22200"},
    {4, "00340A309C0718C29404042054012500003436E2880626E20AC0000000000000"},
    {6, "704250802400003474115680250000340A067C005DDEF1E17010240000347043"},
    {7, "240000345C3018E90A265C101FE826090000880E882C36E2842626E2A8020000"},
    {0, "0A2626E17C005CF818E8702B5080240000345CF518E95810260B5C072708A806"},
    {9, "A80004110AC00AC00AC00AC00AC00AC00AC00AC00AC00AC00AC00AC00AC00AC0"},
}};

class WorkedValues : public ::testing::Test {
protected:
    timing::VirtualClock clock;
    timing::ScopedClock scoped{clock};
};

} // namespace

TEST_F(WorkedValues, TheDownloaderProgramIsTheTableRecordForRecord) {
    const auto& program = pelagon::DownloaderProgram();
    ASSERT_EQ(program.size(), kDownloader.size());
    for (std::size_t i = 0; i < kDownloader.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(program[i].page, kDownloader[i].first);
        EXPECT_EQ(program[i].data, PageFromHex(kDownloader[i].second));
    }

    // The chip starts the downloader (control write 58: 69 70 0B) only when its EEPROM holds
    // exactly these seven pages.
    for (const bool whole : {true, false}) {
        VirtualChip chip;
        for (const auto& [page, hex] : kDownloader)
            chip.set_eeprom(page, PageFromHex(hex));
        if (!whole) {
            Page last = PageFromHex(kDownloader.back().second);
            last[31] ^= 0x01;
            chip.set_eeprom(kDownloader.back().first, last);
        }
        Raw(chip, "69 70 0B", 24);
        EXPECT_EQ(chip.mode(), whole ? ChipMode::Downloader : ChipMode::Firmware) << whole;
    }
}

TEST_F(WorkedValues, AWholePageReadCarriesTheWorkedCheckByte) {
    ChipConfig cfg;
    cfg.crc = true;
    VirtualChip chip(cfg);
    const Page page = PageFromHex(kDownloader[0].second);
    chip.set_eeprom(2, page);

    // EEPROM page read of page 2 (E4 80 0B); reply D2 42 60, check byte 0x3C in the trailer.
    EXPECT_EQ(Raw(chip, "E4 80 0B", 24 + 16), FromHex("D2 42 60 0F 00"));

    // Read SDA page: the page, then check byte 0xEE (trailer 3B 80), computed over the
    // interleave of the command buffer, whose data field holds the received page, and the
    // reply.
    Bytes expected = FromHex("D2 42 60");
    expected.insert(expected.end(), page.begin(), page.end());
    expected.push_back(0x3B);
    expected.push_back(0x80);
    EXPECT_EQ(Raw(chip, "80 00 0B", 280 + 16), expected);

    // The shared code agrees with the worked value.
    const pelagon::Crc8 crc;
    Bytes command = FromHex("80 00 0B");
    command.insert(command.end(), page.begin(), page.end());
    EXPECT_EQ(pelagon::ExchangeCrc(crc, command, expected, 35), 0xEE);
    EXPECT_TRUE(pelagon::ReplyCrcMatches(crc, command, expected, 35));
}

TEST_F(WorkedValues, TheFlagByteBitByBit) {
    // Bit 7 mode error, bit 6 command valid, bit 5 CRC follows, bit 4 passed through, bits 3..0
    // the status.
    const struct {
        std::uint8_t byte;
        bool mode, valid, crc, flag4;
        int status;
    } bits[] = {
        {0x80, true, false, false, false, 0},   {0x40, false, true, false, false, 0},
        {0x20, false, false, true, false, 0},   {0x10, false, false, false, true, 0},
        {0x0F, false, false, false, false, 15}, {0xC6, true, true, false, false, 6},
    };
    for (const auto& b : bits) {
        const pelagon::SdaFlags f = pelagon::SdaFlags::FromByte(b.byte);
        EXPECT_EQ(f.mode_error, b.mode) << int(b.byte);
        EXPECT_EQ(f.command_valid, b.valid) << int(b.byte);
        EXPECT_EQ(f.crc_follows, b.crc) << int(b.byte);
        EXPECT_EQ(f.flag4, b.flag4) << int(b.byte);
        EXPECT_EQ(f.status, b.status) << int(b.byte);
        EXPECT_EQ(f.ToByte(), b.byte);
    }

    // What the chip puts in reply byte 2 (status word A0 00 0B).
    VirtualChip plain;
    EXPECT_EQ(Raw(plain, "A0 00 0B", 24), FromHex("D2 42 40"));
    Raw(plain, "00 00 00", 24); // no command: refused
    EXPECT_EQ(Raw(plain, "A0 00 0B", 24), FromHex("D2 42 00"));

    ChipConfig boot;
    boot.mode = ChipMode::Boot;
    boot.status = 6;
    VirtualChip booting(boot);
    EXPECT_EQ(Raw(booting, "A0 00 0B", 24), FromHex("D2 42 C6"));

    ChipConfig other;
    other.crc = true;
    other.flag4 = true;
    other.status = 9;
    VirtualChip flagged(other);
    EXPECT_EQ(Raw(flagged, "A0 00 0B", 24)[2], 0x79);
}

TEST_F(WorkedValues, CommandWordsOfTheTableDoWhatTheTableSays) {
    VirtualChip chip;
    Page data{};
    for (int i = 0; i < 32; ++i)
        data[i] = static_cast<std::uint8_t>(0xA0 + i);

    // EEPROM page write of page 1, and the read of page 10 followed by "read SDA page".
    Raw(chip, "25 00 0B", 280, &data);
    EXPECT_EQ(chip.eeprom(1), data);
    chip.set_eeprom(10, data);
    Raw(chip, "E4 A0 0B", 24);
    const Bytes page = Raw(chip, "80 00 0B", 280);
    EXPECT_EQ(Bytes(page.begin() + 3, page.end()), Bytes(data.begin(), data.end()));

    // Memory write of 12 words, selector 0 (3C 80 3B): words at bits 20k..20k+19, the address
    // in bytes 30 and 31. Two words in five bytes: 12345 and 6789A.
    Page words{};
    const Bytes five = FromHex("12 34 56 78 9A");
    for (int pair = 0; pair < 6; ++pair)
        std::copy(five.begin(), five.end(), words.begin() + 5 * pair);
    words[30] = 0x01;
    words[31] = 0x40;
    Raw(chip, "3C 80 3B", 280, &words);
    for (int k = 0; k < 12; ++k)
        EXPECT_EQ(chip.memory(0, 0x0140 + k), k % 2 ? 0x6789A : 0x12345) << k;
    // Memory read of the same 12 words (3C 00 3B), then the page.
    Page address{};
    address[30] = 0x01;
    address[31] = 0x40;
    Raw(chip, "3C 00 3B", 280, &address);
    const Bytes back = Raw(chip, "80 00 0B", 280);
    EXPECT_EQ(Bytes(back.begin() + 3, back.begin() + 33), Bytes(words.begin(), words.begin() + 30));

    // Short user command 1 with argument 1 (FC 00 0B); long user command 1 (3C 00 0B).
    Raw(chip, "FC 00 0B", 24);
    Raw(chip, "3C 00 0B", 280, &data);
    const std::vector<UserCommand> user = chip.user_commands();
    ASSERT_EQ(user.size(), 2u);
    EXPECT_FALSE(user[0].is_long);
    EXPECT_EQ(user[0].number, 1);
    EXPECT_EQ(user[0].argument, 1);
    EXPECT_TRUE(user[1].is_long);
    EXPECT_EQ(user[1].number, 1);
    EXPECT_EQ(user[1].data, data);

    // Control write 66 opens the configuration page, control read 17 (EA 20 0B) puts it in
    // the SDA page, the configuration page write (28 20 0B) replaces it.
    Raw(chip, "69 08 0B", 24);
    Raw(chip, "28 20 0B", 280, &data);
    Raw(chip, "EA 20 0B", 24);
    const Bytes config = Raw(chip, "80 00 0B", 280);
    EXPECT_EQ(Bytes(config.begin() + 3, config.end()), Bytes(data.begin(), data.end()));
    EXPECT_EQ(chip.config_page(), data);

    // Clear EEPROM pages 5..35 (7A 01 FB), which the downloader takes.
    chip.set_mode(ChipMode::Downloader);
    for (int p : {4, 5, 35, 36})
        chip.set_eeprom(p, data);
    Raw(chip, "7A 01 FB", 24);
    EXPECT_EQ(chip.eeprom(4), data);
    EXPECT_EQ(chip.eeprom(5), Page{});
    EXPECT_EQ(chip.eeprom(35), Page{});
    EXPECT_EQ(chip.eeprom(36), data);
}
