// The firmware image text file of the Pelagon chips, its parser, the downloader program and
// the table of what a download preserves of the chip's own pages.
//
// File layout: a ".FIRMWARE" first line; ".VERSION n" (0..4), ".PLATFORM n" (above 0) and
// ".NUMMEMS n" (1..4) in any order, other lines skipped; ".IMAGE"; then one line per EEPROM
// page of 256 characters "0"/"1" (eight per byte, most significant first; anything after the
// 256th is ignored), up to 2048 lines or a ".END" line.
//
// A file is checked whole before anything is sent to a chip.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pelagon {

inline constexpr int kPageBytes = 32;
inline constexpr int kMaxImageLines = 2048;
// Longer lines keep their first 1023 characters (the rest is never looked at).
inline constexpr std::size_t kMaxLineLength = 1023;

using Page = std::array<std::uint8_t, kPageBytes>;

// page -1: a record that is not to be written.
struct ImageRecord {
    std::int32_t page = 0;
    Page data{};
};

struct FirmwareImage {
    int version = 0;
    int platform = 0;
    int memories = 0;
    std::vector<ImageRecord> records; // record i holds image line i
    int lines() const { return static_cast<int>(records.size()); }
};

// Supplies the file's lines one by one (without their line ends); false at the end.
using LineSource = std::function<bool(std::string& line)>;

// 0, or 1021 for a format error, 1022 for an unsupported version.
std::int32_t ParseFirmwareImage(const LineSource& next_line, FirmwareImage& out);
std::int32_t ParseFirmwareImage(std::string_view text, FirmwareImage& out);
// The same from a file: 1024 when it cannot be opened (or is no regular file), 1023 when
// reading it fails.
std::int32_t LoadFirmwareImage(const std::string& path, FirmwareImage& out);

// The seven records written into the chip before the image, in writing order.
const std::array<ImageRecord, 7>& DownloaderProgram();

// Image pages the chip keeps (never written by a download).
inline constexpr std::array<int, 3> kPreservedPages = {10, 11, 14};
// Bit ranges of page 8 that keep the chip's own content.
struct BitRange {
    int first;
    int last;
};
inline constexpr int kPreservedBitsPage = 8;
inline constexpr std::array<BitRange, 4> kPreservedPage8Bits = {
    {{0, 14}, {24, 28}, {34, 37}, {71, 76}}};

// Marks the preserved pages as not to be written and copies the preserved bit ranges of
// the chip's page 8 into the image's page-8 record (when the image has one).
void ApplyPreserveTable(FirmwareImage& image, const Page& chip_page8);

// Chip identity in EEPROM page 10: the signature byte 0xAD at positions 241..248 and the
// identity number at 186..193. Returns -1 when the page carries no identity.
inline constexpr int kIdentityPage = 10;
int ChipIdentityOf(const Page& page10);

} // namespace pelagon
