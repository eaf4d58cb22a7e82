// VirtualChipBox: a programming box for tests and demos that carries SDA exchanges straight
// to virtual devices (one per side), with the box interface of Telvex. It moves the clock
// by the time the bits take at its bit rate, gives up on a reply after its time-out, and
// counts what went over the line.
#pragma once

#include "pelagon/virtual_chip.h"
#include "telvex/box.h"

#include <array>
#include <cstdint>

namespace simpelagon {

struct BoxConfig {
    std::int32_t max_clock_hz = telvex::kMaxClockZapryx;
    // Bits per second on the line (0: the box's highest clock).
    double bit_rate = 0;
    timing::Duration reply_timeout = timing::Milliseconds(500);
    bool open_fails = false;
};

// The box's own error codes (kept for GetLastProgrammerError).
enum BoxError : std::int32_t {
    kBoxNotOpen = 1,
    kBoxNoReply = 2,
    kBoxOpenFailed = 3,
};

class VirtualChipBox : public telvex::ITELVEXProgrammer {
public:
    explicit VirtualChipBox(BoxConfig config = {});

    // The device on a side (not owned; null: no instrument there).
    void Attach(int side, SdaDevice* device);

    std::int32_t Open(std::int32_t window) override;
    std::int32_t Close() override;
    std::int32_t CheckConnection(std::int32_t side) override;
    std::int32_t Timing(std::int32_t side, double* clock_hz) override;
    std::int32_t ReadSDA(std::int32_t side, const std::uint8_t* command, std::uint8_t* reply,
                         std::int32_t command_bits, std::int32_t reply_bits) override;
    std::int32_t WriteSDA(std::int32_t side, const std::uint8_t* data, std::uint8_t* reply,
                          std::int32_t command_bits, std::int32_t data_bits) override;
    std::int32_t GetErrorString(std::int32_t code, char* text) override;
    std::int32_t MaxClock() override { return config_.max_clock_hz; }

    bool is_open() const { return open_; }
    std::int32_t window() const { return window_; }
    // Bytes of line time used (both directions share the bit positions), and the
    // exchanges carried.
    std::uint64_t wire_bytes() const { return wire_bytes_; }
    std::uint64_t exchanges() const { return exchanges_; }
    std::uint64_t timings() const { return timings_; }

private:
    std::int32_t Carry(std::int32_t side, const std::uint8_t* out, int out_bits, std::uint8_t* in,
                       int in_bits);
    SdaDevice* DeviceOn(std::int32_t side) const;

    BoxConfig config_;
    std::array<SdaDevice*, 2> devices_{};
    bool open_ = false;
    std::int32_t window_ = 0;
    std::uint64_t wire_bytes_ = 0;
    std::uint64_t exchanges_ = 0;
    std::uint64_t timings_ = 0;
};

} // namespace simpelagon
