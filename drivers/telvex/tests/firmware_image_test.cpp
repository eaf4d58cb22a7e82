/*
 * Checks the firmware image parser, the loader that reads it from a file, and the three steps that
 * follow parsing: keeping the chip's own pages and bits, reading a chip's identity, and the fixed
 * downloader program. Most inputs are texts built by ImageText, with single lines cut or altered
 * to reach one rule at a time. The parser either returns 0 and fills the result or returns a code
 * and leaves it untouched. Bits of a page are numbered from the top bit of byte 0, and the
 * expected bytes here rest on that.
 */
#include "telvex/protocol/errors.h"
#include "telvex/protocol/firmware_image.h"

#include "image_text.h"
#include "testing/folders.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace pelagon;

TEST(TelvexFirmwareImage, ReadsHeaderAndPages) {
    FirmwareImage img;
    const auto pages = PatternPages(3);
    ASSERT_EQ(ParseFirmwareImage(ImageText(pages, 2), img), 0);
    // Version 2 and 4 memories are fixed in ImageText; the platform is its second argument.
    EXPECT_EQ(img.version, 2);
    EXPECT_EQ(img.platform, 2);
    EXPECT_EQ(img.memories, 4);
    ASSERT_EQ(img.lines(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(img.records[i].page, i);
        EXPECT_EQ(img.records[i].data, pages[i]);
    }
}

TEST(TelvexFirmwareImage, AcceptsWhatTheFormatAllows) {
    const std::string line = ImageLineOf(PatternPage(1));
    // Each row bends one rule of the format and must still parse. The number of lines shows that
    // nothing was skipped or read twice: the image with 2049 lines and garbage after them gives
    // 2048, since the parser has stopped before either is looked at.
    const struct {
        const char* why;
        std::string text;
        int lines;
    } rows[] = {
        {"keywords abbreviated, any order, other lines skipped, CRLF ends",
         ".FIRM\r\nnotes here\r\n.NUM 1\r\n.PLAT 7\r\n.V 0\r\n\r\n.IMAGE\r\n" + line +
             "\r\n.END\r\n",
         1},
        {"characters after the 256th ignored", ImageText({}, 1, false) + line + "xyz junk\n.END",
         1},
        {"no .END needed after 2048 lines",
         ImageText(std::vector<Page>(2048, PatternPage(3)), 1, false), 2048},
        {"reading stops after 2048 lines",
         ImageText(std::vector<Page>(2049, PatternPage(3)), 1, false) + "garbage\n", 2048},
        {"last line without a line end", ImageText({}, 1, false) + line + "\n.END", 1},
        {"an empty image", ImageText({}), 0},
        {"text after a number is not looked at",
         ".FIRMWARE\n.VERSION 2 beta\n.PLATFORM 1;left\n.NUMMEMS +4 memories\n.IMAGE\n" + line +
             "\n.END\n",
         1},
    };
    for (const auto& row : rows) {
        FirmwareImage img;
        EXPECT_EQ(ParseFirmwareImage(row.text, img), 0) << row.why;
        EXPECT_EQ(img.lines(), row.lines) << row.why;
    }
}

TEST(TelvexFirmwareImage, RefusesMalformedFiles) {
    const std::string line = ImageLineOf(PatternPage(1));
    const std::string head = ".FIRMWARE\n.VERSION 1\n.PLATFORM 1\n.NUMMEMS 2\n.IMAGE\n";
    // 1022 is kept for the version: one that is too high, or a .VERSION line with nothing after
    // it. A version that is present but not a number is a format error like the rest, 1021.
    const struct {
        const char* why;
        std::string text;
        std::int32_t code;
    } rows[] = {
        {"empty file", "", 1021},
        {"first keyword not .FIRMWARE", ".VERSION 1\n.FIRMWARE\n", 1021},
        {"first line empty", "\n.FIRMWARE\n", 1021},
        {"version 5", ".FIRMWARE\n.VERSION 5\n.PLATFORM 1\n.NUMMEMS 1\n.IMAGE\n.END\n", 1022},
        {"version without a number", ".FIRMWARE\n.VERSION\n", 1022},
        {"version not a number", ".FIRMWARE\n.VERSION two\n", 1021},
        {"platform with nothing after the blank", ".FIRMWARE\n.VERSION 1\n.PLATFORM \n", 1021},
        {"memories with a sign but no digits", ".FIRMWARE\n.VERSION 1\n.NUMMEMS +-2\n", 1021},
        {"platform 0", ".FIRMWARE\n.VERSION 1\n.PLATFORM 0\n", 1021},
        {"memories 5", ".FIRMWARE\n.NUMMEMS 5\n", 1021},
        {"memories 0", ".FIRMWARE\n.NUMMEMS 0\n", 1021},
        {"platform missing before .IMAGE", ".FIRMWARE\n.VERSION 1\n.NUMMEMS 2\n.IMAGE\n.END\n",
         1021},
        {"end of file before .IMAGE", ".FIRMWARE\n.VERSION 1\n.PLATFORM 1\n.NUMMEMS 2\n", 1021},
        {"end of file before .END", head + line + "\n", 1021},
        {"line of 255 characters", head + line.substr(0, 255) + "\n.END\n", 1021},
        {"a 2 among the first 256", head + "2" + line.substr(1) + "\n.END\n", 1021},
        {"empty image line", head + line + "\n\n.END\n", 1021},
        {"keyword among image lines", head + ".VERSION 1\n.END\n", 1021},
    };
    for (const auto& row : rows) {
        FirmwareImage img;
        // A marker that none of the texts contains, so any write to the result before the file is
        // accepted would show.
        img.platform = 99;
        EXPECT_EQ(ParseFirmwareImage(row.text, img), row.code) << row.why;
        EXPECT_EQ(img.platform, 99) << row.why << ": a refused file leaves the result alone";
    }
}

TEST(TelvexFirmwareImage, FilesThatCannotBeReadAreOpenErrors) {
    const testsupport::TempFolder folder("telvex-image");
    const auto& dir = folder.Path();
    FirmwareImage img;
    EXPECT_EQ(LoadFirmwareImage((dir / "missing.txt").string(), img), 1024);
    // On Linux a folder can be opened like a file and fails only when read, so the loader must
    // notice a failed read as well as a failed open.
    EXPECT_EQ(LoadFirmwareImage(dir.string(), img), 1024);
    const std::string file = folder.Write("image.txt", ImageText(PatternPages(2)));
    EXPECT_EQ(LoadFirmwareImage(file, img), 0);
    EXPECT_EQ(img.lines(), 2);
}

TEST(TelvexFirmwareImage, PreserveTableKeepsTheChipsPagesAndBits) {
    FirmwareImage img;
    // Zero pages against a chip page of all ones, so every 1 found in page 8 afterwards came from
    // the chip.
    ASSERT_EQ(ParseFirmwareImage(ImageText(std::vector<Page>(16, Page{})), img), 0);
    Page chip8;
    chip8.fill(0xFF);
    ApplyPreserveTable(img, chip8);
    // A kept page stays in the list with page number -1 instead of being removed, so record 12 is
    // still page 12.
    EXPECT_EQ(img.records[10].page, -1);
    EXPECT_EQ(img.records[11].page, -1);
    EXPECT_EQ(img.records[14].page, -1);
    EXPECT_EQ(img.records[12].page, 12);
    // Bits 0..14, 24..28, 34..37, 71..76 from the chip.
    const Page& p = img.records[8].data;
    // Bits 8 to 14 are the upper seven of byte 1, giving 0xFE, and 24 to 28 the upper five of byte
    // 3, giving 0xF8. Bits 34 to 37 lie in the middle of byte 4, giving 0x3C. The range 71 to 76
    // crosses a byte border: the last bit of byte 8 and the upper five of byte 9.
    EXPECT_EQ(p[0], 0xFF);
    EXPECT_EQ(p[1], 0xFE);
    EXPECT_EQ(p[2], 0x00);
    EXPECT_EQ(p[3], 0xF8);
    EXPECT_EQ(p[4], 0x3C);
    EXPECT_EQ(p[8], 0x01);
    EXPECT_EQ(p[9], 0xF8);
    EXPECT_EQ(p[10], 0x00);

    // An image of 8 lines ends before page 8, so there is nothing to keep and no record 8 to
    // touch.
    FirmwareImage small;
    ASSERT_EQ(ParseFirmwareImage(ImageText(PatternPages(8)), small), 0);
    const FirmwareImage before = small;
    ApplyPreserveTable(small, chip8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(small.records[i].data, before.records[i].data);
}

TEST(TelvexFirmwareImage, ChipIdentity) {
    Page page{};
    EXPECT_EQ(ChipIdentityOf(page), -1);
    // Signature at 241..248: bit 1 of byte 30 .. bit 0 of byte 31; identity at 186..193.
    page[30] = 0xAD >> 1;
    // Neither field starts at a byte border. The signature 0xAD has its upper seven bits in byte
    // 30 and its last bit, a 1, at the top of byte 31. The identity 0x13 has its upper six bits at
    // the end of byte 23 (value 4) and its lower two at the top of byte 24 (0xC0).
    page[31] = 0x80;
    page[23] = 0x13 >> 2;
    page[24] = (0x13 & 3) << 6;
    EXPECT_EQ(ChipIdentityOf(page), 0x13);
}

TEST(TelvexFirmwareImage, DownloaderProgramIsTheFixedTable) {
    const auto& program = DownloaderProgram();
    // The order matters as well as the set: page 0 comes after page 7, not first.
    const int pages[] = {2, 3, 4, 6, 7, 0, 9};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(program[i].page, pages[i]);
    EXPECT_EQ(program[0].data[0], 0x0A);
    EXPECT_EQ(program[0].data[31], 0x3F);
    EXPECT_EQ(program[6].data[3], 0x11);
}
