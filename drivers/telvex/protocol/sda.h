// The Pelagon chip command protocol on the serial data line (SDA): command words, replies
// and their CRC-8. Shared by Telvex, the chip controllers of the programmer components and
// the virtual chip, so that all of them build and judge exchanges the same way.
//
// Positions count in transmission order: position 0 is the first bit on the line, and
// packed byte k holds positions 8k (its most significant bit) to 8k+7.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace pelagon {

inline constexpr int kCommandBytes = 3;
inline constexpr int kDataBytes = 32;
// Command bytes, data field and the two zero bytes clocked out while a CRC is read.
inline constexpr int kBufferBytes = kCommandBytes + kDataBytes + 2;
inline constexpr int kCommandBits = 8 * kCommandBytes;
inline constexpr int kPageReplyBits = 8 * (kCommandBytes + kDataBytes);
inline constexpr int kCrcBits = 16;

// Opcodes at positions 0..7; the mode variant (while the chip shows the mode bit) is the
// normal opcode minus kModeOffset.
enum Opcode : std::uint8_t {
    kOpStatus = 0xA0,
    kOpReadSdaPage = 0x80,
    kOpEepromRead = 0xE4,
    kOpEepromWrite = 0x24,
    kOpMemory = 0x3C,
    kOpShortUser = 0x78,
    kOpLongUser = 0x38,
    kOpMasterLock = 0x34,
    kOpControlWrite = 0x68,
    kOpControlRead = 0xE8,
    kOpConfigPageWrite = 0x28,
    kOpClearPages = 0x70,
};
inline constexpr std::uint8_t kModeOffset = 0x20;

// Control numbers the firmware download uses.
inline constexpr int kControlConfigOpen = 66;
inline constexpr int kControlConfigClose = 67;
inline constexpr int kControlConfigRead = 17;
inline constexpr int kControlStart = 58;
inline constexpr int kConfigPageControl = 16;

inline constexpr int kMemoryChunkWords = 12;
inline constexpr int kMaxClearRun = 31;
inline constexpr int kPageFieldMask = 0x7FF; // 11-bit page numbers

// A 24-bit command word; the low nibble of byte 2 is always 0xB.
struct SdaCommand {
    std::array<std::uint8_t, kCommandBytes> bytes{};
    bool operator==(const SdaCommand&) const = default;
};

SdaCommand StatusCommand();
SdaCommand ReadSdaPageCommand();
SdaCommand EepromReadCommand(int page, bool mode = false);
SdaCommand EepromWriteCommand(int page, bool mode = false);
SdaCommand MemoryReadCommand(int selector, int count);
SdaCommand MemoryWriteCommand(int selector, int count);
SdaCommand ShortUserCommand(int number, int argument);
SdaCommand LongUserCommand(int number);
SdaCommand MasterLockCommand();
SdaCommand ControlWriteCommand(int control, bool mode = false);
SdaCommand ControlReadCommand(int control, bool mode = false);
SdaCommand ConfigPageWriteCommand(bool mode = false);
SdaCommand ClearPagesCommand(int first_page, int count);

// Fields of a command word, for the chip side (values as the command table lays them).
struct CommandFields {
    std::uint8_t opcode = 0;  // positions 0..7 as sent (fields laid over it included)
    int page = 0;             // 7..17 LSB-first
    int control = 0;          // 6..12 LSB-first
    int user_number = 0;      // 5..19 LSB-first
    int user_argument = 0;    // position 0
    int memory_write = 0;     // position 8
    int memory_selector = 0;  // position 15
    int memory_count = 0;     // 16..19 LSB-first
    int clear_first = 0;      // 4..14 LSB-first
    int clear_count = 0;      // 15..19 LSB-first
    bool well_formed = false; // positions 20..23 hold 1011
};
CommandFields ReadCommandFields(const SdaCommand& c);

inline constexpr std::uint8_t kSignature0 = 0xD2;
inline constexpr std::uint8_t kSignature1 = 0x42;

// The flag byte (reply byte 2).
struct SdaFlags {
    bool mode_error = false;    // bit 7: invalid state or boot mode
    bool command_valid = false; // bit 6: the previous command was accepted
    bool crc_follows = false;   // bit 5
    bool flag4 = false;         // bit 4
    int status = 0;             // bits 3..0
    static SdaFlags FromByte(std::uint8_t b);
    std::uint8_t ToByte() const;
};

// Reply bytes of an exchange: 3 without data, 35 with, plus 2 while CRC checking is on.
inline constexpr int ReplyBytes(bool with_data, bool crc) {
    return (with_data ? kCommandBytes + kDataBytes : kCommandBytes) + (crc ? 2 : 0);
}

// CRC-8 with polynomial 0x07, initial value 0, no reflection, no final XOR, computed through
// a 256-entry table built from the polynomial, the width and the top-bit mask.
class Crc8 {
public:
    explicit Crc8(std::uint8_t polynomial = 0x07, int width = 8, std::uint8_t top_bit = 0x80);
    std::uint8_t Update(std::uint8_t crc, std::uint8_t byte) const { return table_[crc ^ byte]; }
    std::uint8_t Compute(std::span<const std::uint8_t> bytes, std::uint8_t crc = 0) const;
    std::uint8_t polynomial() const { return polynomial_; }
    int width() const { return width_; }
    std::uint8_t top_bit() const { return top_bit_; }

private:
    std::uint8_t polynomial_;
    int width_;
    std::uint8_t top_bit_;
    std::array<std::uint8_t, 256> table_{};
};

// The two CRC input bytes of one byte position: r7 c7 r6 c6 r5 c5 r4 c4, then
// r3 c3 r2 c2 r1 c1 r0 c0.
std::array<std::uint8_t, 2> Interleave(std::uint8_t command, std::uint8_t reply);

// The CRC over the interleave of the first n bytes of the command buffer and of the reply
// (command bytes beyond the buffer count as 0).
std::uint8_t ExchangeCrc(const Crc8& crc, std::span<const std::uint8_t> command,
                         std::span<const std::uint8_t> reply, int n);

// The check byte carried at positions 2..9 of the two trailing bytes, and back.
inline std::uint8_t CheckByteFromTrailer(std::uint8_t t0, std::uint8_t t1) {
    return static_cast<std::uint8_t>((t0 << 2) | (t1 >> 6));
}
inline std::array<std::uint8_t, 2> TrailerFromCheckByte(std::uint8_t check) {
    return {static_cast<std::uint8_t>(check >> 2), static_cast<std::uint8_t>((check & 3) << 6)};
}

// True when the CRC over the interleave of n positions followed by the reply's check byte
// (in reply bytes n and n+1) is 0.
bool ReplyCrcMatches(const Crc8& crc, std::span<const std::uint8_t> command,
                     std::span<const std::uint8_t> reply, int n);

// Clock code of the interface configuration page for a box's highest SDA clock in Hz.
int ClockCodeFor(std::int32_t max_clock_hz);

} // namespace pelagon
