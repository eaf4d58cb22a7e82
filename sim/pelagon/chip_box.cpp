/*
 * Carries SDA exchanges to the device attached on side 0 or 1 and charges them line time. Open
 * must succeed before a connection check, a clock measurement or an exchange gets past its first
 * test; after that an empty side is reported as no aid detected. ReadSDA and WriteSDA both end in
 * Carry, which counts the traffic, waits for the bits and then asks the device. The box's own
 * failures go through BoxFailure with a code that GetErrorString can put into words.
 */
#include "pelagon/chip_box.h"

#include "telvex/protocol/errors.h"

#include <algorithm>
#include <cmath>

namespace simpelagon {

VirtualChipBox::VirtualChipBox(BoxConfig config) : config_(config) {
    // Carry divides by the rate, so zero or less must not remain.
    if (config_.bit_rate <= 0)
        config_.bit_rate = config_.max_clock_hz;
}

void VirtualChipBox::Attach(int side, SdaDevice* device) {
    if (side == 0 || side == 1)
        devices_[side] = device;
}

SdaDevice* VirtualChipBox::DeviceOn(std::int32_t side) const {
    return side == 0 || side == 1 ? devices_[side] : nullptr;
}

std::int32_t VirtualChipBox::Open(std::int32_t window) {
    if (config_.open_fails)
        return BoxFailure(kBoxOpenFailed);
    open_ = true;
    window_ = window;
    return telvex::kOk;
}

std::int32_t VirtualChipBox::Close() {
    open_ = false;
    return telvex::kOk;
}

std::int32_t VirtualChipBox::CheckConnection(std::int32_t side) {
    if (!open_)
        return BoxFailure(kBoxNotOpen);
    return DeviceOn(side) ? telvex::kOk : telvex::errCommNoAidDetected;
}

// The count rises before the device is asked, so a failed measurement counts too. clock_hz is
// written only on success.
std::int32_t VirtualChipBox::Timing(std::int32_t side, double* clock_hz) {
    if (!open_)
        return BoxFailure(kBoxNotOpen);
    SdaDevice* d = DeviceOn(side);
    if (d == nullptr)
        return telvex::errCommNoAidDetected;
    ++timings_;
    const std::optional<double> hz = d->MeasureClock();
    if (!hz)
        return BoxFailure(kBoxNoReply);
    *clock_hz = *hz;
    return telvex::kOk;
}

std::int32_t VirtualChipBox::Carry(std::int32_t side, const std::uint8_t* out, int out_bits,
                                   std::uint8_t* in, int in_bits) {
    if (!open_)
        return BoxFailure(kBoxNotOpen);
    SdaDevice* d = DeviceOn(side);
    if (d == nullptr)
        return telvex::errCommNoAidDetected;
    // The longer direction sets the line time: 40 bits out and 256 in take 256 bit times and count
    // as 32 bytes.
    const int line_bits = std::max(out_bits, in_bits);
    ++exchanges_;
    // Both directions share the line's bit positions.
    wire_bytes_ += static_cast<std::uint64_t>((line_bits + 7) / 8);
    // The bits take their time on the line at the box's rate.
    timing::sleep_for(std::chrono::duration_cast<timing::Duration>(
        std::chrono::duration<double>(line_bits / config_.bit_rate)));
    // Timing starts after the line delay, so a long transfer at a low rate does not use up the
    // reply time-out.
    const timing::TimePoint start = timing::now();
    const bool answered =
        d->Exchange(std::span(out, static_cast<std::size_t>((out_bits + 7) / 8)), out_bits,
                    std::span(in, static_cast<std::size_t>((in_bits + 7) / 8)), in_bits);
    // A late answer counts as none, even though the in buffer may already have been filled.
    if (!answered || timing::now() - start > config_.reply_timeout)
        return BoxFailure(kBoxNoReply);
    return telvex::kOk;
}

std::int32_t VirtualChipBox::ReadSDA(std::int32_t side, const std::uint8_t* command,
                                     std::uint8_t* reply, std::int32_t command_bits,
                                     std::int32_t reply_bits) {
    return Carry(side, command, command_bits, reply, reply_bits);
}

// Both directions run for data_bits, so reply needs as much room as data.
std::int32_t VirtualChipBox::WriteSDA(std::int32_t side, const std::uint8_t* data,
                                      std::uint8_t* reply, std::int32_t, std::int32_t data_bits) {
    return Carry(side, data, data_bits, reply, data_bits);
}

// Unknown codes also return kOk, with the general text. The caller's buffer must hold
// kTextBufferSize characters.
std::int32_t VirtualChipBox::GetErrorString(std::int32_t code, char* text) {
    const char* t = "Unknown Error";
    switch (code) {
    case kBoxNotOpen:
        t = "The virtual box is not open.";
        break;
    case kBoxNoReply:
        t = "The instrument did not answer.";
        break;
    case kBoxOpenFailed:
        t = "The virtual box could not be opened.";
        break;
    default:
        break;
    }
    telvex::CopyText(t, text, telvex::kTextBufferSize);
    return telvex::kOk;
}

} // namespace simpelagon
