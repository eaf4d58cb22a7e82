/*
 * Builds the 24-bit command words of the chip protocol, reads them back into fields, and checks
 * replies by their CRC-8. The command functions go through Build, which lays bits into a BitVector
 * and packs them into three bytes; ReadCommandFields goes the opposite way. Some number fields
 * cover the low bits of the opcode, so the order of writing matters. For replies, ReplyCrcMatches
 * runs ExchangeCrc over command and reply together, using the table a Crc8 object fills at
 * construction.
 */
#include "telvex/protocol/sda.h"

#include "bits/bitvector.h"

namespace pelagon {

namespace {

using bits::BitField;
using bits::BitVector;

// Every command word carries 1011 at positions 20..23.
SdaCommand Build(std::uint8_t opcode, void (*fields)(BitVector&, int, int), int a, int b) {
    BitVector v;
    bits::WriteField(BitField(v, 0, 7), opcode);
    // Fields go in after the opcode because several start inside its eight positions. Page 5 in an
    // EEPROM read sets positions 7 and 9, so 0xE4 becomes 0xE5 and the word is E5 40 0B; writing
    // the opcode last would erase the page's lowest bit.
    if (fields != nullptr)
        fields(v, a, b);
    bits::WriteField(BitField(v, 20, 23), 0xB);
    SdaCommand c;
    bits::PackBits(v, c.bytes.data(), kCommandBytes);
    return c;
}

SdaCommand Plain(std::uint8_t opcode) {
    return Build(opcode, nullptr, 0, 0);
}

std::uint8_t Variant(std::uint8_t opcode, bool mode) {
    return mode ? static_cast<std::uint8_t>(opcode - kModeOffset) : opcode;
}

void PageField(BitVector& v, int page, int) {
    bits::WriteFieldLsbFirst(BitField(v, 7, 17), static_cast<std::uint64_t>(page) & kPageFieldMask);
}

void ControlField(BitVector& v, int control, int) {
    bits::WriteFieldLsbFirst(BitField(v, 6, 12), static_cast<std::uint64_t>(control) & 0x7F);
}

// Build passes on two integers only, so count and direction share one: bit 8 is the write flag,
// bits 3..0 the count. Selector 1, count 12 and write give 3C 81 3B.
void MemoryFields(BitVector& v, int selector, int count_and_write) {
    bits::WriteField(BitField(v, 8, 8), (count_and_write >> 8) & 1);
    bits::WriteField(BitField(v, 15, 15), selector & 1);
    bits::WriteFieldLsbFirst(BitField(v, 16, 19), count_and_write & 0xF);
}

// A negative argument leaves position 0 to the opcode, which is how the long command keeps it. In
// the short command, argument 1 turns 0x78 into 0xF8.
void UserFields(BitVector& v, int number, int argument) {
    if (argument >= 0)
        bits::WriteField(BitField(v, 0, 0), argument & 1);
    bits::WriteFieldLsbFirst(BitField(v, 5, 19), static_cast<std::uint64_t>(number) & 0x7FFF);
}

// The count has five bits, so 32 would be sent as 0; kMaxClearRun is the longest run that fits.
void ClearFields(BitVector& v, int first, int count) {
    bits::WriteFieldLsbFirst(BitField(v, 4, 14),
                             static_cast<std::uint64_t>(first) & kPageFieldMask);
    bits::WriteFieldLsbFirst(BitField(v, 15, 19), static_cast<std::uint64_t>(count) & 0x1F);
}

// Walks from the last cell to the first, so cells[first] ends up as bit 0: cells 1, 1, 0 give 3.
int ReadLsbFirst(const BitVector& v, int first, int last) {
    int value = 0;
    for (int cell = last; cell >= first; --cell)
        value = (value << 1) | v.cells[cell];
    return value;
}

} // namespace

SdaCommand StatusCommand() {
    return Plain(kOpStatus);
}
SdaCommand ReadSdaPageCommand() {
    return Plain(kOpReadSdaPage);
}
SdaCommand EepromReadCommand(int page, bool mode) {
    return Build(Variant(kOpEepromRead, mode), PageField, page, 0);
}
SdaCommand EepromWriteCommand(int page, bool mode) {
    return Build(Variant(kOpEepromWrite, mode), PageField, page, 0);
}
SdaCommand MemoryReadCommand(int selector, int count) {
    return Build(kOpMemory, MemoryFields, selector, count & 0xF);
}
SdaCommand MemoryWriteCommand(int selector, int count) {
    return Build(kOpMemory, MemoryFields, selector, 0x100 | (count & 0xF));
}
SdaCommand ShortUserCommand(int number, int argument) {
    return Build(kOpShortUser, UserFields, number, argument & 1);
}
SdaCommand LongUserCommand(int number) {
    return Build(kOpLongUser, UserFields, number, -1);
}
SdaCommand MasterLockCommand() {
    return Plain(kOpMasterLock);
}
SdaCommand ControlWriteCommand(int control, bool mode) {
    return Build(Variant(kOpControlWrite, mode), ControlField, control, 0);
}
SdaCommand ControlReadCommand(int control, bool mode) {
    return Build(Variant(kOpControlRead, mode), ControlField, control, 0);
}
SdaCommand ConfigPageWriteCommand(bool mode) {
    return Build(Variant(kOpConfigPageWrite, mode), ControlField, kConfigPageControl, 0);
}
SdaCommand ClearPagesCommand(int first_page, int count) {
    return Build(kOpClearPages, ClearFields, first_page, count);
}

// Fills all fields whatever the opcode, although their positions overlap; the caller picks those
// that belong to the command. The opcode byte still holds overlaid field bits, so an EEPROM read
// of an odd page shows 0xE5, not 0xE4.
CommandFields ReadCommandFields(const SdaCommand& c) {
    BitVector v;
    bits::UnpackBits(v, c.bytes.data(), kCommandBytes);
    CommandFields f;
    f.opcode = c.bytes[0];
    f.page = ReadLsbFirst(v, 7, 17);
    f.control = ReadLsbFirst(v, 6, 12);
    f.user_number = ReadLsbFirst(v, 5, 19);
    f.user_argument = v.cells[0];
    f.memory_write = v.cells[8];
    f.memory_selector = v.cells[15];
    f.memory_count = ReadLsbFirst(v, 16, 19);
    f.clear_first = ReadLsbFirst(v, 4, 14);
    f.clear_count = ReadLsbFirst(v, 15, 19);
    f.well_formed = (c.bytes[2] & 0x0F) == 0x0B;
    return f;
}

SdaFlags SdaFlags::FromByte(std::uint8_t b) {
    SdaFlags f;
    f.mode_error = (b & 0x80) != 0;
    f.command_valid = (b & 0x40) != 0;
    f.crc_follows = (b & 0x20) != 0;
    f.flag4 = (b & 0x10) != 0;
    f.status = b & 0x0F;
    return f;
}

std::uint8_t SdaFlags::ToByte() const {
    return static_cast<std::uint8_t>((mode_error ? 0x80 : 0) | (command_valid ? 0x40 : 0) |
                                     (crc_follows ? 0x20 : 0) | (flag4 ? 0x10 : 0) |
                                     (status & 0x0F));
}

Crc8::Crc8(std::uint8_t polynomial, int width, std::uint8_t top_bit)
    : polynomial_(polynomial), width_(width), top_bit_(top_bit) {
    const unsigned mask = width >= 8 ? 0xFFu : ((1u << width) - 1u);
    // Each entry is its index after eight shifts. With the defaults, entry 1 reaches 0x80 after
    // seven shifts, the eighth gives 0x100 ^ 0x07, and the mask drops the carried-out bit to leave
    // 0x07.
    for (unsigned i = 0; i < 256; ++i) {
        unsigned r = i << (width - 8 > 0 ? width - 8 : 0);
        for (int b = 0; b < 8; ++b)
            r = (r & top_bit) ? ((r << 1) ^ polynomial) : (r << 1);
        table_[i] = static_cast<std::uint8_t>(r & mask);
    }
}

std::uint8_t Crc8::Compute(std::span<const std::uint8_t> bytes, std::uint8_t crc) const {
    for (std::uint8_t b : bytes)
        crc = Update(crc, b);
    return crc;
}

std::array<std::uint8_t, 2> Interleave(std::uint8_t command, std::uint8_t reply) {
    std::array<std::uint8_t, 2> out{};
    // Command 0xA0 with reply 0xD2 gives 0xE6 from the high nibbles and 0x08 from the low ones.
    for (int half = 0; half < 2; ++half) {
        unsigned v = 0;
        for (int bit = 7 - 4 * half; bit >= 4 - 4 * half; --bit)
            v = (v << 2) | (((reply >> bit) & 1u) << 1) | ((command >> bit) & 1u);
        out[half] = static_cast<std::uint8_t>(v);
    }
    return out;
}

std::uint8_t ExchangeCrc(const Crc8& crc, std::span<const std::uint8_t> command,
                         std::span<const std::uint8_t> reply, int n) {
    std::uint8_t value = 0;
    for (int k = 0; k < n; ++k) {
        const std::uint8_t c = k < static_cast<int>(command.size()) ? command[k] : 0;
        const std::uint8_t r = k < static_cast<int>(reply.size()) ? reply[k] : 0;
        const auto pair = Interleave(c, r);
        value = crc.Update(crc.Update(value, pair[0]), pair[1]);
    }
    return value;
}

bool ReplyCrcMatches(const Crc8& crc, std::span<const std::uint8_t> command,
                     std::span<const std::uint8_t> reply, int n) {
    // Both trailer bytes must exist before they are indexed; a shorter reply counts as a mismatch.
    if (static_cast<int>(reply.size()) < n + 2)
        return false;
    const std::uint8_t check = CheckByteFromTrailer(reply[n], reply[n + 1]);
    // Update looks up value ^ check, so a check byte equal to the computed CRC hits entry 0, which
    // is 0.
    return crc.Update(ExchangeCrc(crc, command, reply, n), check) == 0;
}

// Rounds down to the step below, so 500000 Hz gives 6. Anything under 32000, zero and negative
// values included, gives 2.
int ClockCodeFor(std::int32_t hz) {
    if (hz >= 1024000)
        return 8;
    if (hz >= 512000)
        return 7;
    if (hz >= 256000)
        return 6;
    if (hz >= 128000)
        return 5;
    if (hz >= 64000)
        return 4;
    if (hz >= 32000)
        return 3;
    return 2;
}

} // namespace pelagon
