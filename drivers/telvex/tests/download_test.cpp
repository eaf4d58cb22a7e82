// Firmware download into the virtual chip.
#include "telvex_fixture.h"

#include "image_text.h"

#include "bits/bitvector.h"
#include "testing/folders.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace telvex;
using pelagon::Page;
using simpelagon::ChipMode;
using simpelagon::FaultKind;

namespace {

// A counting chip-protocol object on its own box, for the progress notifications.
class CountingPelagon : public CPelagon {
public:
    using CPelagon::CPelagon;
    // Announcements are added up, so the total comes out right whether the download announces its
    // steps at once or in portions.
    void StepsToCome(int total) override { to_come += total; }
    void StepsDone(int count) override { done += count; }
    int to_come = 0;
    int done = 0;
};

// Compares the whole command text, so "EEPROM write 2" does not count a write to page 20. The
// count runs over everything logged since the last ClearLog, which is why some tests compare it
// before and after a download.
int Count(const simpelagon::VirtualChip& chip, const std::string& command) {
    int n = 0;
    for (const auto& r : chip.log())
        n += r.command == command;
    return n;
}

} // namespace

// Each test starts from the same factory chip and differs in the image it downloads or the fault
// it injects. The chip's own pages hold other bytes than the images do, so an overwritten page
// shows.
class TelvexDownload : public TelvexOnVirtualChip {
protected:
    // A chip as it leaves the factory: boot mode, its own pages 8, 10, 11 and 14.
    void SetUp() override {
        TelvexOnVirtualChip::SetUp();
        left->set_mode(ChipMode::Boot);
        // All ones, so a bit of page 8 that the download must keep reads as 1 whatever the image
        // has in its place.
        chip8.fill(0xFF);
        left->set_eeprom(8, chip8);
        // Seeds 110, 111 and 114, while an image from PatternPages uses 10, 11 and 14 for the same
        // pages. Every byte then differs by 700 mod 256 = 188, and a page taken from the image by
        // mistake cannot pass for the chip's own.
        for (int p : {10, 11, 14})
            left->set_eeprom(p, PatternPage(100 + p));
    }

    // Writes the text to a file in the test's own folder and downloads it to side 0. The name is
    // the same each time, so a later run in one test replaces the earlier image. The result is the
    // download's code, unchecked, so that tests can expect failures too.
    std::int32_t Run(const std::string& text) {
        const std::string path = dir.Write("image.txt", text);
        return Pelg_DownloadFirmware(0, path.c_str());
    }

    testsupport::TempFolder dir;
    Page chip8{};
};

TEST_F(TelvexDownload, LeavesTheImageInEepromExceptWhatTheChipKeeps) {
    Connect(0);
    const auto pages = PatternPages(20);
    ASSERT_EQ(Run(ImageText(pages)), 0);
    EXPECT_EQ(left->mode(), ChipMode::Firmware);
    for (int p = 0; p < 20; ++p) {
        // Pages 10, 11 and 14 stay the chip's whole, and page 8 is a mixture of both sources, so
        // these four are checked separately below.
        if (p == 8 || p == 10 || p == 11 || p == 14)
            continue;
        EXPECT_EQ(left->eeprom(p), pages[p]) << "page " << p;
    }
    for (int p : {10, 11, 14})
        EXPECT_EQ(left->eeprom(p), PatternPage(100 + p)) << "page " << p;
    // Page 8: the chip's bits in the kept ranges, the image's elsewhere.
    bits::BitVector got, image;
    const Page p8 = left->eeprom(8);
    bits::UnpackBits(got, p8.data(), 32);
    bits::UnpackBits(image, pages[8].data(), 32);
    // Bit 0 is the top bit of byte 0. The kept ranges include both ends and hold 15 + 5 + 4 + 6 =
    // 30 bits; the other 226 must come from the image.
    for (int bit = 0; bit < 256; ++bit) {
        const bool kept = bit <= 14 || (bit >= 24 && bit <= 28) || (bit >= 34 && bit <= 37) ||
                          (bit >= 71 && bit <= 76);
        EXPECT_EQ(got.cells[bit], kept ? 1 : image.cells[bit]) << "bit " << bit;
    }
    // The configuration page carries the box's clock code, CRC on and 3328.
    bits::BitVector cfg;
    const Page c = left->config_page();
    bits::UnpackBits(cfg, c.data(), 32);
    EXPECT_EQ(bits::ReadField(bits::BitField(cfg, 15, 18)), 2u); // 16 kHz box
    EXPECT_EQ(cfg.cells[33], 1);
    EXPECT_EQ(bits::ReadField(bits::BitField(cfg, 42, 55)), 3328u);
    EXPECT_TRUE(left->crc_enabled());
    // Afterwards the chip is spoken to with CRC on.
    std::uint8_t page[32];
    left->ClearLog();
    ASSERT_EQ(Pelg_ReadSDAPage(0, page), 0);
    // The page itself is 256 bits, so 40 bits of this reply are not page data. The length is what
    // tells a reply with CRC on from one without.
    EXPECT_EQ(left->log().back().reply_bits, 296);
}

TEST_F(TelvexDownload, WaitsForTheChipToStart) {
    Connect(0);
    // Taken after Connect, so that only the time of the download counts. The bound below is a
    // lower one, because the transfers may add time of their own.
    const auto t0 = clock.now();
    ASSERT_EQ(Run(ImageText(PatternPages(12))), 0);
    // Two starts of 2000 ms each, and the status waits.
    EXPECT_GE(clock.now() - t0, timing::Milliseconds(4000));
}

TEST_F(TelvexDownload, BrokenImagesAreRefusedBeforeTheFirstByte) {
    Connect(0);
    const std::string line = ImageLineOf(PatternPage(1));
    const struct {
        const char* why;
        std::string text;
        std::int32_t code;
    } rows[] = {
        {"truncated before .END", ImageText(PatternPages(3), 1, false), 1021},
        {"short line", ImageText({}, 1, false) + line.substr(0, 100) + "\n.END\n", 1021},
        {"version 5", ".FIRMWARE\n.VERSION 5\n.PLATFORM 1\n.NUMMEMS 1\n.IMAGE\n.END\n", 1022},
        {"no .FIRMWARE", ".IMAGE\n.END\n", 1021},
    };
    // Connect has already put commands in the log, so the size is taken after it. An equal size at
    // the end means that no refused file caused even a read from the chip.
    const auto before = left->log().size();
    for (const auto& row : rows)
        EXPECT_EQ(Run(row.text), row.code) << row.why;
    EXPECT_EQ(Pelg_DownloadFirmware(0, (std::string("/nonexistent/") + "image.txt").c_str()), 1024);
    // A null path gives the same code as a file that cannot be opened.
    EXPECT_EQ(Pelg_DownloadFirmware(0, nullptr), 1024);
    EXPECT_EQ(left->log().size(), before);
}

// Size and platform of the image are held against the identity stored in the chip. The 2048 pages
// are refused for identities 1 and 15 and accepted for 16 and 19; the small image is refused for
// identity 2, and platform 3 for identity 1. A chip without an identity takes both images it is
// offered.
TEST_F(TelvexDownload, IdentityDecidesWhatFits) {
    Connect(0);
    // No .END is needed here, because the parser stops by itself after 2048 image lines.
    const std::string full = ImageText(std::vector<Page>(2048, PatternPage(1)), 1, false);
    const std::string small = ImageText(PatternPages(12), 1);
    const std::string platform3 = ImageText(PatternPages(12), 3);
    const struct {
        int identity; // -1: none
        const std::string* text;
        std::int32_t code;
    } rows[] = {
        {1, &full, 1020},  {15, &full, 1020},     {16, &full, 0},      {19, &full, 0},
        {2, &small, 1020}, {1, &platform3, 1020}, {-1, &platform3, 0}, {-1, &full, 0},
    };
    for (const auto& row : rows) {
        // An accepted image leaves the firmware running, so each row puts the chip back into boot
        // mode first.
        left->set_mode(ChipMode::Boot);
        Page p10 = PatternPage(3);
        // The signature lies in bits 241 to 248, seven of them in this byte. With the byte at zero
        // it cannot match, and the page counts as having no identity. A row with an identity sets
        // it afterwards, since rewriting the page would wipe it out again.
        p10[30] = 0; // no signature
        left->set_eeprom(10, p10);
        if (row.identity >= 0)
            left->set_identity(row.identity);
        std::int32_t x;
        // The mode was changed from outside, so the driver asks the chip again before the
        // download. The five results are not needed and share one variable.
        ASSERT_EQ(Pelg_Status(0, &x, &x, &x, &x, &x), 0);
        // Page 2 is the first page of the downloader program, so an unchanged count shows that not
        // even the downloader was sent. The log goes on through all rows, hence the comparison
        // with the count before.
        const auto writes_before = Count(*left, "EEPROM write 2");
        EXPECT_EQ(Run(*row.text), row.code) << "identity " << row.identity;
        if (row.code != 0) {
            EXPECT_EQ(Count(*left, "EEPROM write 2"), writes_before) << "nothing written";
        }
    }
}

TEST_F(TelvexDownload, ZeroPagesAreClearedInRunsThatNeverCrossAGap) {
    Connect(0);
    // Filled with patterns that are never all zero, so a page that reads as zero at the end was
    // really cleared by the download.
    for (int p = 0; p < 41; ++p)
        if (p != 8 && p != 10 && p != 11 && p != 14)
            left->set_eeprom(p, PatternPage(p));
    ASSERT_EQ(Run(ImageText(std::vector<Page>(41, Page{}))), 0);
    // Runs are logged as first page + count. Of pages 0 to 40, the downloader's seven (2, 3, 4, 6,
    // 7, 0, 9) are held back to the end, 10, 11 and 14 are kept, and 8 is no longer zero. That
    // leaves 1, 5, 12 to 13 and 15 to 40, the last being 15+26. The held-back pages are written
    // singly even though they are zero.
    std::vector<std::string> tail;
    bool image_part = false;
    for (const auto& r : left->log()) {
        if (r.command == "EEPROM read 8")
            image_part = true; // the preserve step comes just before the image
        // With start position 0, rfind tests for a prefix only.
        if (image_part &&
            (r.command.rfind("clear", 0) == 0 || r.command.rfind("EEPROM write", 0) == 0))
            tail.push_back(r.command);
    }
    EXPECT_EQ(tail, (std::vector<std::string>{
                        "clear EEPROM pages 1+1", "clear EEPROM pages 5+1",
                        "EEPROM write 8", // page 8 carries the chip's bits now
                        "clear EEPROM pages 12+2", "clear EEPROM pages 15+26", "EEPROM write 2",
                        "EEPROM write 3", "EEPROM write 4", "EEPROM write 6", "EEPROM write 7",
                        "EEPROM write 0", "EEPROM write 9"}));
    for (int p = 0; p < 41; ++p) {
        if (p != 8 && p != 10 && p != 11 && p != 14) {
            EXPECT_EQ(left->eeprom(p), Page{}) << p;
        }
    }
}

// Pages 15 to 99 form one stretch of 85 zero pages, far longer than a single clear command may
// cover, so it must be split into at least three. With pages 1, 5, 12 and 13 that makes 4 + 85 =
// 89.
TEST_F(TelvexDownload, RunsStopAtThirtyOnePages) {
    Connect(0);
    ASSERT_EQ(Run(ImageText(std::vector<Page>(100, Page{}))), 0);
    int cleared = 0;
    for (const auto& r : left->log())
        if (r.command.rfind("clear EEPROM pages", 0) == 0) {
            // The count follows the plus sign, as in "clear EEPROM pages 15+26".
            const int count = std::stoi(r.command.substr(r.command.find('+') + 1));
            EXPECT_LE(count, 31);
            cleared += count;
        }
    // 100 lines less the 7 held back, the 3 kept and page 8.
    EXPECT_EQ(cleared, 89);
}

TEST_F(TelvexDownload, DownloaderThatDoesNotRunGives1025) {
    Connect(0);
    // The status after the downloader's start gets no answer.
    left->InjectFault({.kind = FaultKind::NoReply,
                       .skip = 2,
                       .when = [](const pelagon::SdaCommand& c) { return c.bytes[0] == 0xA0; }});
    // The missing reply is turned into a code of its own here, unlike a missing reply during a
    // page write, which comes back as 1000.
    EXPECT_EQ(Run(ImageText(PatternPages(12))), 1025);
}

TEST_F(TelvexDownload, FirmwareThatDoesNotStartGives1026) {
    Connect(0);
    // The downloader still runs and does its work; just the last start fails, and the chip is then
    // found in boot mode again.
    left->set_firmware_starts(false);
    EXPECT_EQ(Run(ImageText(PatternPages(12))), 1026);
    EXPECT_EQ(left->mode(), ChipMode::Boot);
}

TEST_F(TelvexDownload, FailuresOnTheWayAreReturnedUnchanged) {
    Connect(0);
    // The mask drops the lowest bit, so first bytes 0x24 and 0x25 both match. Three such commands
    // pass and the fourth gets no answer.
    left->InjectFault(
        {.kind = FaultKind::NoReply, .skip = 3, .when = [](const pelagon::SdaCommand& c) {
             return (c.bytes[0] & 0xFE) == 0x24;
         }});
    EXPECT_EQ(Run(ImageText(PatternPages(12))), 1000);
    std::int32_t code = 0;
    GetLastProgrammerError(&code);
    // The driver's own code is 1000; the code of the box stays available separately for the
    // caller.
    EXPECT_EQ(code, simpelagon::kBoxNoReply);
}

TEST_F(TelvexDownload, AChipThatRunsWithCrcKeepsItsConfigurationPage) {
    // A running chip whose page already holds this box's settings.
    left->set_mode(ChipMode::Firmware);
    left->set_crc_enabled(true);
    Connect(0);
    ASSERT_EQ(Run(ImageText(PatternPages(12))), 0);
    const int writes = Count(*left, "configuration page write");
    // Written once in step 5 (the clock code was not yet set), once through the downloader.
    EXPECT_EQ(writes, 2);
    // The page now holds the right settings, so the second download has no reason to write it
    // beforehand and just the write through the downloader is left. The log is cleared so that the
    // first two writes do not count.
    left->ClearLog();
    left->set_mode(ChipMode::Firmware);
    std::int32_t x;
    ASSERT_EQ(Pelg_Status(0, &x, &x, &x, &x, &x), 0);
    ASSERT_EQ(Run(ImageText(PatternPages(12))), 0);
    EXPECT_EQ(Count(*left, "configuration page write"), 1);
}

TEST_F(TelvexDownload, ReportsProgress) {
    Connect(0, false);
    // This object is separate from the one behind the API functions, so it needs its own Status
    // before it can download.
    CountingPelagon chip(box);
    std::int32_t x;
    ASSERT_EQ(chip.Status(0, &x, &x, &x, &x, &x), 0);
    const std::string path = dir.Write("p.txt", ImageText(PatternPages(30)));
    ASSERT_EQ(chip.DownloadFirmware(0, path.c_str()), 0);
    // 37 is the 30 lines of the image plus the 7 pages of the downloader. Announced and finished
    // steps must agree, or a progress display would stop short or run over.
    EXPECT_EQ(chip.to_come, 37);
    EXPECT_EQ(chip.done, 37);
}

TEST_F(TelvexDownload, ClockCodeFollowsTheSelectedBox) {
    ASSERT_EQ(SelectProgrammer(3), 0); // the USB box: 256 kHz
    Connect(0);
    ASSERT_EQ(Run(ImageText(PatternPages(12))), 0);
    bits::BitVector cfg;
    const Page c = left->config_page();
    bits::UnpackBits(cfg, c.data(), 32);
    // Four codes above the 2 of the 16 kHz box, for a clock sixteen times as fast.
    EXPECT_EQ(bits::ReadField(bits::BitField(cfg, 15, 18)), 6u);
}

TEST_F(TelvexDownload, ACrcErrorOnTheWayEndsTheDownload) {
    Connect(0);
    // The tenth page write of the image comes back with a bad check byte.
    left->InjectFault(
        {.kind = FaultKind::BadCrc, .skip = 7 + 9, .when = [](const pelagon::SdaCommand& c) {
             return (c.bytes[0] & 0xFE) == 0x24 || (c.bytes[0] & 0xFE) == 0x04;
         }});
    EXPECT_EQ(Run(ImageText(PatternPages(30))), 1015);
    // The download stops where it failed: the firmware is not started and the downloader is still
    // what runs on the chip.
    EXPECT_EQ(left->mode(), ChipMode::Downloader);
    EXPECT_EQ(Count(*left, "control write 58"), 1);
}
