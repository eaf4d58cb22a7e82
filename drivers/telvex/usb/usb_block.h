// UsbCommandBlock: the fixed 74-byte block that every USB box command travels in, both
// ways. It goes out as bytes 0..63 and then 64..73, and the reply comes back in the same two
// pieces and replaces the whole block.
//
// Host to box: byte 0 the command code, bytes 1..69 the command data (SDA bits MSB first
// from byte 1), byte 70 zero, byte 71 the reply bytes wanted (SDA exchange), byte 72 the
// command bytes before the line turns around (255: write while reading) or the measurement
// parameter, byte 73 unused. Box to host: the reply from byte 0 on (SDA reply bits from
// byte 0), and byte 73 the box number (0xFF: the box has no number: it was unplugged or
// never numbered). Bytes a command does not use are sent as zero.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace telvex_usb {

inline constexpr int kBlockSize = 74;
inline constexpr int kBlockFirstPiece = 64;
inline constexpr int kBlockSecondPiece = kBlockSize - kBlockFirstPiece;
// SDA data bytes a block carries from byte 1 (bytes 1..69).
inline constexpr int kMaxSdaBytes = 69;
// SDA reply bytes a block can return from byte 0 (bytes 0..72; 73 is the box number).
inline constexpr int kMaxReplyBytes = 73;

inline constexpr int kOffsetCommand = 0;
inline constexpr int kOffsetData = 1;
inline constexpr int kOffsetZero = 70;
inline constexpr int kOffsetReplyBytes = 71;
inline constexpr int kOffsetTurnaround = 72;
inline constexpr int kOffsetBoxNumber = 73;

inline constexpr std::uint8_t kNoBoxNumber = 0xFF;
inline constexpr std::uint8_t kWriteWhileReading = 255;
inline constexpr std::uint8_t kFirstMeasurement = 251;
inline constexpr std::uint8_t kSecondMeasurement = 246;
inline constexpr std::uint8_t kMeasureFill = 0x21;

// Command codes; side 1 uses them as they stand, side 0 adds 10 (the four side commands).
enum UsbCommand : std::uint8_t {
    kCmdMeasureClock = 1,
    kCmdSdaExchange = 2,
    kCmdCheckInstrument = 3,
    kCmdSetTiming = 4,
    kCmdSetBoxNumber = 220,
    kCmdReadIdentity = 221,
};

// The code of a side command for a side (0 left, 1 right).
constexpr std::uint8_t SideCode(UsbCommand command, int side) {
    return static_cast<std::uint8_t>(side == 0 ? command + 10 : command);
}

class UsbCommandBlock {
public:
    UsbCommandBlock() { bytes_.fill(0); }

    // The command blocks the box code sends.
    static UsbCommandBlock MeasureClock(int side, std::uint8_t parameter);
    // `command` holds `command_bytes` bytes (at most kMaxSdaBytes).
    static UsbCommandBlock SdaExchange(int side, const std::uint8_t* command, int command_bytes,
                                       std::uint8_t reply_bytes, std::uint8_t turnaround);
    static UsbCommandBlock CheckInstrument(int side);
    static UsbCommandBlock SetTiming(int side, std::uint16_t h, std::uint16_t l);
    static UsbCommandBlock SetBoxNumber(std::uint8_t number);
    static UsbCommandBlock ReadIdentity();

    std::uint8_t operator[](int i) const { return bytes_[i]; }
    std::uint8_t& operator[](int i) { return bytes_[i]; }
    std::span<const std::uint8_t> bytes() const { return bytes_; }
    std::span<std::uint8_t> bytes() { return bytes_; }
    const std::uint8_t* data() const { return bytes_.data(); }
    std::uint8_t* data() { return bytes_.data(); }

    // Reading a reply.
    std::uint8_t box_number() const { return bytes_[kOffsetBoxNumber]; }
    bool unnumbered() const { return box_number() == kNoBoxNumber; }
    // Bytes 1 and 2, high byte first (the measured count).
    std::uint16_t count() const { return static_cast<std::uint16_t>(bytes_[1] << 8 | bytes_[2]); }
    // "YES" in bytes 0..2.
    bool says_yes() const { return bytes_[0] == 'Y' && bytes_[1] == 'E' && bytes_[2] == 'S'; }
    // "OK" in bytes 1 and 2.
    bool says_ok() const { return bytes_[1] == 'O' && bytes_[2] == 'K'; }
    // The box ID of an identity reply: bytes 2..5 high byte first when bit 0 of byte 0 is
    // set, else -1 (the box has none).
    std::int32_t box_id() const;

private:
    std::array<std::uint8_t, kBlockSize> bytes_;
};

} // namespace telvex_usb
