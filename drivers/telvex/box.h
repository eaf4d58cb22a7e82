// ITELVEXProgrammer: the interface every programming box of Telvex implements (the Zapryx
// box, the Microcard, the USB box, NOAHlink), and the extra operations of the boxes that
// have box-specific exports. The chip protocol (CPelagon) reaches a chip only through it.
//
// Results are 0 or a Telvex code. A box reports its own failures by keeping its code as the
// last box error and returning 1000; GetLastError hands that code out once.
//
// SDA exchanges are full duplex per bit position: ReadSDA clocks out `command_bits` of the
// command while it reads `reply_bits` of the chip's answer (the host sends zeros beyond its
// command); WriteSDA sends `data_bits` of `data` and reads as many reply bits. Reply buffers
// receive (bits + 7) / 8 bytes.
#pragma once

#include <cstdint>

namespace telvex {

// Call-order states kept in the selected box.
enum CallOrderState : std::int32_t {
    kStateClosed = 0,
    kStateOpen = 1,
    kStateSideConnected = 2,
    kStateClockMeasured = 3,
};

inline constexpr std::int32_t kMaxClockZapryx = 16000;
inline constexpr std::int32_t kMaxClockMicrocard = 16000;
inline constexpr std::int32_t kMaxClockUsb = 256000;
inline constexpr std::int32_t kMaxClockNoahlink = 64000;

class ITELVEXProgrammer {
public:
    virtual ~ITELVEXProgrammer() = default;
    // `window` is the caller's opaque owner token.
    virtual std::int32_t Open(std::int32_t window) = 0;
    virtual std::int32_t Close() = 0;
    // 0 when an instrument answers on that side, 1008 when none does.
    virtual std::int32_t CheckConnection(std::int32_t side) = 0;
    // Measures the chip's clock, in Hz.
    virtual std::int32_t Timing(std::int32_t side, double* clock_hz) = 0;
    virtual std::int32_t ReadSDA(std::int32_t side, const std::uint8_t* command,
                                 std::uint8_t* reply, std::int32_t command_bits,
                                 std::int32_t reply_bits) = 0;
    // The command bit count is not used: the data bits say what goes on the line.
    virtual std::int32_t WriteSDA(std::int32_t side, const std::uint8_t* data, std::uint8_t* reply,
                                  std::int32_t command_bits, std::int32_t data_bits) = 0;
    // The last box error, which is cleared by reading it.
    virtual std::int32_t GetLastError(std::int32_t* code) {
        *code = last_error_;
        last_error_ = 0;
        return 0;
    }
    // The box's own text for one of its codes, into a buffer of 256 bytes (at most 255
    // characters and the terminating zero).
    virtual std::int32_t GetErrorString(std::int32_t code, char* text) = 0;
    virtual std::int32_t ConfigureSDA(std::int32_t /*value*/) { return 0; }
    // Highest SDA clock of the box in Hz.
    virtual std::int32_t MaxClock() = 0;
    virtual std::int32_t GetNumberOfProgrammers(std::int32_t* count) {
        *count = 1;
        return 0;
    }
    virtual std::int32_t SelectProgrammer(std::int32_t index) { return index == 0 ? 0 : 1001; }
    virtual std::int32_t GetSerialNumber(std::int32_t* id) {
        *id = 0;
        return 0;
    }

    std::int32_t state() const { return state_; }
    void set_state(std::int32_t s) { state_ = s; }

protected:
    // Keeps the box's own code and gives the Telvex code of every box failure.
    std::int32_t BoxFailure(std::int32_t box_code) {
        last_error_ = box_code;
        return 1000;
    }
    std::int32_t last_error_ = 0;

private:
    std::int32_t state_ = kStateClosed;
};

// Boxes with exports of their own implement these as well; the exports find them by their
// run-time type.
class IZapryxBox {
public:
    virtual ~IZapryxBox() = default;
    virtual std::int32_t SetPin5Voltage(std::int16_t value) = 0;
};

// The USB box overrides GetNumberOfProgrammers, SelectProgrammer and GetSerialNumber.
class IUsbBox {
public:
    virtual ~IUsbBox() = default;
};

class INoahlinkBox {
public:
    virtual ~INoahlinkBox() = default;
    virtual std::int32_t ExternalLogin(std::uint8_t handle) = 0;
    virtual std::int32_t ExternalLogout(std::uint8_t handle) = 0;
    virtual std::int32_t SetFirmwareImage(const char* path) = 0;
};

} // namespace telvex
