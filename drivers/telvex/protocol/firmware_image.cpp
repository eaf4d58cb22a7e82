/*
 * Reads a text firmware image into numbered 32-byte page records and prepares the data around a
 * download. The string and file loaders only differ in how they supply lines; one parser checks
 * both and hands over the image only when it is complete. ApplyPreserveTable then adjusts a parsed
 * image to one chip, relying on record i still being page i. DownloaderProgram supplies the fixed
 * records, and ChipIdentityOf reads the identity out of a page already fetched.
 */
#include "telvex/protocol/firmware_image.h"

#include "bits/bitvector.h"
#include "telvex/protocol/errors.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelagon {

namespace {

enum class Keyword { None, Firmware, Version, Platform, NumMems, Image };

// The order decides which keyword an abbreviation means: the first match wins, so a lone "."
// counts as .FIRMWARE.
constexpr std::array<std::pair<std::string_view, Keyword>, 5> kKeywords = {{
    {".FIRMWARE", Keyword::Firmware},
    {".VERSION", Keyword::Version},
    {".PLATFORM", Keyword::Platform},
    {".NUMMEMS", Keyword::NumMems},
    {".IMAGE", Keyword::Image},
}};

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The first token, compared over its own length with the start of each keyword in order.
// An empty token names no keyword.
Keyword KeywordOf(std::string_view line) {
    // A line that starts with a blank has an empty first token, so an indented keyword is skipped
    // as Keyword::None.
    std::size_t end = 0;
    while (end < line.size() && !IsBlank(line[end]))
        ++end;
    const std::string_view token = line.substr(0, end);
    if (token.empty())
        return Keyword::None;
    // The token may be shorter than the name but not longer: ".VER" is accepted for .VERSION,
    // ".VERSIONS" is not. Case matters.
    for (const auto& [name, kw] : kKeywords)
        if (token.size() <= name.size() && name.compare(0, token.size(), token) == 0)
            return kw;
    return Keyword::None;
}

// The number after the first blank, read as a decimal integer (what follows its digits is
// not looked at): -1 without a blank; nullopt when no integer follows.
std::optional<long> NumberOf(std::string_view line) {
    std::size_t pos = 0;
    while (pos < line.size() && !IsBlank(line[pos]))
        ++pos;
    // The -1 lies outside each range the parser accepts, so a bare ".VERSION" ends as 1022 and a
    // bare ".NUMMEMS" as 1021.
    if (pos == line.size())
        return -1;
    while (pos < line.size() && IsBlank(line[pos]))
        ++pos;
    std::string_view rest = line.substr(pos);
    // from_chars does not accept a leading plus. It is dropped only before a digit, so "+-3" stays
    // an error instead of becoming -3.
    if (rest.size() > 1 && rest[0] == '+' && rest[1] >= '0' && rest[1] <= '9')
        rest.remove_prefix(1);
    long value = 0;
    const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    // A value too large for long sets ec and is refused too, while "3abc" gives 3.
    if (ec != std::errc() || ptr == rest.data())
        return std::nullopt;
    return value;
}

// On a false return, out may already hold some converted bytes, so the caller has to drop it.
bool ImageLine(std::string_view line, Page& out) {
    if (line.size() < 256)
        return false;
    for (int k = 0; k < kPageBytes; ++k) {
        unsigned b = 0;
        for (int i = 0; i < 8; ++i) {
            const char c = line[8 * k + i];
            if (c != '0' && c != '1')
                return false;
            // Each character shifts the earlier ones up: "00001010" becomes 0x0A.
            b = (b << 1) | static_cast<unsigned>(c - '0');
        }
        out[k] = static_cast<std::uint8_t>(b);
    }
    return true;
}

// Line ends are "\n" or "\r\n" (files written on either system).
void TrimLineEnd(std::string& line) {
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
}

} // namespace

std::int32_t ParseFirmwareImage(const LineSource& next_line, FirmwareImage& out) {
    FirmwareImage image;
    std::string line;
    if (!next_line(line) || KeywordOf(line) != Keyword::Firmware)
        return telvex::errCommPelgDLInvalidFileFormat;
    bool have_version = false;
    bool have_platform = false;
    bool have_memories = false;
    for (;;) {
        if (!next_line(line))
            return telvex::errCommPelgDLInvalidFileFormat;
        const Keyword kw = KeywordOf(line);
        // This comes before the number is read, so skipped lines may hold anything. A repeated
        // setting replaces the earlier value.
        if (kw == Keyword::None || kw == Keyword::Firmware)
            continue;
        if (kw == Keyword::Image) {
            if (!have_version || !have_platform || !have_memories)
                return telvex::errCommPelgDLInvalidFileFormat;
            break;
        }
        const std::optional<long> number = NumberOf(line);
        if (!number)
            return telvex::errCommPelgDLInvalidFileFormat;
        switch (kw) {
        case Keyword::Version:
            if (*number < 0 || *number > 4)
                return telvex::errCommPelgDLUnsupportedFileVersion;
            image.version = static_cast<int>(*number);
            have_version = true;
            break;
        case Keyword::Platform:
            // The upper limit keeps the cast to int exact where long is wider.
            if (*number <= 0 || *number > INT32_MAX)
                return telvex::errCommPelgDLInvalidFileFormat;
            image.platform = static_cast<int>(*number);
            have_platform = true;
            break;
        case Keyword::NumMems:
            if (*number < 1 || *number > 4)
                return telvex::errCommPelgDLInvalidFileFormat;
            image.memories = static_cast<int>(*number);
            have_memories = true;
            break;
        default:
            break;
        }
    }
    // With 2048 records the loop ends without reading on, so only a shorter image needs its ".END"
    // line. An ".END" right after ".IMAGE" gives a valid image with no records.
    while (image.lines() < kMaxImageLines) {
        if (!next_line(line))
            return telvex::errCommPelgDLInvalidFileFormat;
        if (line.compare(0, 4, ".END") == 0)
            break;
        ImageRecord rec;
        // Taken before push_back, so the first line becomes page 0 and the index equals the page
        // number.
        rec.page = image.lines();
        if (!ImageLine(line, rec.data))
            return telvex::errCommPelgDLInvalidFileFormat;
        image.records.push_back(rec);
    }
    // Only reached on success; after an error the caller's image is unchanged.
    out = std::move(image);
    return telvex::kOk;
}

std::int32_t ParseFirmwareImage(std::string_view text, FirmwareImage& out) {
    std::size_t pos = 0;
    bool done = text.empty();
    return ParseFirmwareImage(
        [&](std::string& line) {
            if (done)
                return false;
            const std::size_t nl = text.find('\n', pos);
            const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
            // One character above the limit is kept so that a '\r' after exactly 1023 characters
            // is still seen and trimmed.
            line.assign(text.substr(pos, std::min(end - pos, kMaxLineLength + 1)));
            // A newline that ends the text does not start another, empty line.
            if (nl == std::string_view::npos || nl + 1 == text.size())
                done = true;
            pos = end + 1;
            TrimLineEnd(line);
            if (line.size() > kMaxLineLength)
                line.resize(kMaxLineLength);
            return true;
        },
        out);
}

std::int32_t LoadFirmwareImage(const std::string& path, FirmwareImage& out) {
    // Only a regular file: a folder or a FIFO would fail late or block.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return telvex::errCommPelgDLFileOpenError;
    struct stat st {};
    // Checking the open descriptor rather than the path means the file tested is the file read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return telvex::errCommPelgDLFileOpenError;
    }
    // From here fclose also closes the descriptor. If fdopen fails, the descriptor is still ours
    // and is closed by hand.
    std::unique_ptr<FILE, int (*)(FILE*)> file(::fdopen(fd, "rb"), &std::fclose);
    if (!file) {
        ::close(fd);
        return telvex::errCommPelgDLFileOpenError;
    }
    bool read_error = false;
    const std::int32_t rc = ParseFirmwareImage(
        [&](std::string& line) {
            line.clear();
            int c = 0;
            bool any = false;
            while ((c = std::fgetc(file.get())) != EOF) {
                // Tells an empty line from the end of the file, and lets a last line without a
                // newline through.
                any = true;
                if (c == '\n')
                    break;
                // Surplus characters are still consumed, so the next call starts at the next line.
                if (line.size() <= kMaxLineLength)
                    line.push_back(static_cast<char>(c));
            }
            if (c == EOF && std::ferror(file.get())) {
                read_error = true;
                return false;
            }
            TrimLineEnd(line);
            if (line.size() > kMaxLineLength)
                line.resize(kMaxLineLength);
            return any;
        },
        out);
    // The parser sees a failed read as an early end and reports 1021; the flag turns that into
    // 1023.
    if (read_error)
        return telvex::errCommPelgDLFileReadError;
    return rc;
}

namespace {

// Expects 64 digits with upper-case A to F and checks neither: "0AC0" gives the bytes 0x0A, 0xC0.
ImageRecord Record(int page, std::string_view hex) {
    ImageRecord r;
    r.page = page;
    auto nibble = [](char c) { return static_cast<unsigned>(c <= '9' ? c - '0' : c - 'A' + 10); };
    for (int k = 0; k < kPageBytes; ++k)
        r.data[k] = static_cast<std::uint8_t>((nibble(hex[2 * k]) << 4) | nibble(hex[2 * k + 1]));
    return r;
}

} // namespace

const std::array<ImageRecord, 7>& DownloaderProgram() {
    // Built on the first call and shared afterwards. The array order is the writing order, with
    // page 0 sixth, so it must not be sorted by page.
    static const std::array<ImageRecord, 7> program = {
        Record(2, "0AC00A300A310A257C005CF818E836E08066131C0000043618C218C30C100C3F"),
        Record(3, "0A511079000018460D2C000049008126136B000088A28146136F000088C22200"),
        Record(4, "00340A309C0718C29404042054012500003436E2880626E20AC0000000000000"),
        Record(6, "704250802400003474115680250000340A067C005DDEF1E17010240000347043"),
        Record(7, "240000345C3018E90A265C101FE826090000880E882C36E2842626E2A8020000"),
        Record(0, "0A2626E17C005CF818E8702B5080240000345CF518E95810260B5C072708A806"),
        Record(9, "A80004110AC00AC00AC00AC00AC00AC00AC00AC00AC00AC00AC00AC00AC00AC0"),
    };
    return program;
}

void ApplyPreserveTable(FirmwareImage& image, const Page& chip_page8) {
    for (ImageRecord& r : image.records)
        for (int p : kPreservedPages)
            if (r.page == p)
                r.page = -1;
    // Page 8 is the ninth line, so an image of eight lines or fewer has nothing to merge.
    if (image.lines() <= kPreservedBitsPage)
        return;
    ImageRecord& rec = image.records[kPreservedBitsPage];
    bits::BitVector mine;
    bits::BitVector chip;
    bits::UnpackBits(mine, rec.data.data(), kPageBytes);
    bits::UnpackBits(chip, chip_page8.data(), kPageBytes);
    // The destination comes first. The ranges include both ends, so 30 of the 256 bits come from
    // the chip and the rest stay as in the image.
    for (const BitRange& range : kPreservedPage8Bits)
        bits::CopyField(bits::BitField(mine, range.first, range.last),
                        bits::BitField(chip, range.first, range.last));
    bits::PackBits(mine, rec.data.data(), kPageBytes);
}

int ChipIdentityOf(const Page& page10) {
    bits::BitVector v;
    bits::UnpackBits(v, page10.data(), kPageBytes);
    if (bits::ReadField(bits::BitField(v, 241, 248)) != 0xAD)
        return -1;
    // The field is eight bits wide and crosses a byte boundary, hence the bit vector. Its values 0
    // to 255 cannot be confused with -1.
    return static_cast<int>(bits::ReadField(bits::BitField(v, 186, 193)));
}

} // namespace pelagon
