/*
 * Keeps a layer's own copy of pages 0, 10, 61, 62 and 63 and reads or writes them as bit fields. A
 * field gives a page with its first and last bit; the signed, float and flag accessors all go
 * through the unsigned ones, which pick the page and view its bits. The constructor sets defaults,
 * so values can be read before any device has been. Clock and sample rate are derived from page 62
 * on each call, and the clock should be checked as usable before the rate is used.
 */
#include "rundle/state.h"

#include <bit>
#include <cmath>

namespace rundle {
namespace {

bits::BitField View(Page& p, Field f) {
    return bits::BitField(p, f.first, f.last);
}

} // namespace

OwnPages::OwnPages() {
    // Page 0: the controller configuration of a layer that has decoded no control memory. The
    // clock setting (bits 5-9) is written from page 62 when the page is encoded.
    SetUnsigned({0, 0, 2}, 5);
    SetUnsigned({0, 3, 4}, 2);
    SetUnsigned(fields::kClockSetting, 7);
    SetUnsigned({0, 10, 13}, 5);
    SetUnsigned({0, 14, 17}, 2);
    SetUnsigned({0, 23, 24}, 3);
    // These fields lie end to end: eleven bytes in bits 26-113, four more in 114-145, then four
    // 5-bit values in 146-165.
    constexpr int kBytes[] = {125, 164, 97, 203, 203, 245, 245, 157, 44, 32, 20};
    for (int i = 0; i < 11; ++i)
        SetUnsigned({0, 26 + 8 * i, 33 + 8 * i}, static_cast<std::uint64_t>(kBytes[i]));
    for (int i = 0; i < 4; ++i)
        SetUnsigned({0, 114 + 8 * i, 121 + 8 * i}, 20);
    for (int i = 0; i < 4; ++i)
        SetUnsigned({0, 146 + 5 * i, 150 + 5 * i}, 11);
    SetUnsigned({0, 166, 170}, 11);
    SetUnsigned({0, 171, 172}, 3);
    SetUnsigned({0, 173, 174}, 1);
    SetUnsigned({0, 184, 191}, 19);
    SetUnsigned({0, 192, 199}, 48);
    SetFlag(0, fields::kMs0PullUp, true);
    SetFlag(0, fields::kMs1PullUp, true);
    SetUnsigned({0, 204, 217}, 10240);
    SetUnsigned({0, 218, 227}, 191);
    SetUnsigned({0, 232, 239}, 20);
    SetUnsigned(fields::kCalibrationFrequency, 1000);
    SetFloat(fields::kClock32, 2048000.0f);
    SetUnsigned({62, 57, 72}, 2);
    SetFloat(fields::kClock24, 1536000.0f);
    SetUnsigned(fields::kClockSettingFirst, 7);
    SetUnsigned(fields::kClockSettingSecond, 7);
    SetUnsigned(fields::kBatteryCalibrationCode, 255);
    SetUnsigned(fields::kTrimmerValues, 0xFFFFFFFFu);
    // Equal to the references from which WidebandGain subtracts them, so an uncalibrated layer
    // gets a correction of about 0 dB.
    SetFloat(fields::kMicCalibration, 6.558f);
    SetFloat(fields::kOutputCalibration, 2.607f);
    SetUnsigned(fields::kVolumeControlRange, 255);
    SetFloat({61, 0, 31}, 6.558f);
    SetFloat({61, 32, 63}, 2.607f);
}

Page& OwnPages::Of(int page) {
    switch (page) {
    case 0:
        return page0;
    case 10:
        return page10;
    case 61:
        return page61;
    case 62:
        return page62;
    default:
        // Page 63 is also what an unlisted number selects, so callers must pass one of the five
        // pages.
        return page63;
    }
}

const Page& OwnPages::Of(int page) const {
    return const_cast<OwnPages*>(this)->Of(page);
}

std::uint64_t OwnPages::Unsigned(Field f) const {
    return bits::ReadField(View(const_cast<Page&>(Of(f.page)), f));
}

std::int64_t OwnPages::Signed(Field f) const {
    const int width = f.last - f.first + 1;
    const std::uint64_t v = Unsigned(f);
    if (width <= 0 || width >= 64)
        return static_cast<std::int64_t>(v);
    // Sign extension by flipping the sign bit and subtracting it: in 4 bits, 15 becomes 7 - 8 =
    // -1, while 7 becomes 15 - 8 = 7.
    const std::uint64_t sign = std::uint64_t{1} << (width - 1);
    return static_cast<std::int64_t>((v ^ sign) - sign);
}

float OwnPages::Float(Field f) const {
    // Reinterprets the bits without converting the number, so the field must be 32 bits wide.
    return std::bit_cast<float>(static_cast<std::uint32_t>(Unsigned(f)));
}

bool OwnPages::Flag(int page, int bit) const {
    return Unsigned({page, bit, bit}) != 0;
}

void OwnPages::SetUnsigned(Field f, std::uint64_t v) {
    bits::WriteField(View(Of(f.page), f), v);
}

void OwnPages::SetFloat(Field f, float v) {
    SetUnsigned(f, std::bit_cast<std::uint32_t>(v));
}

void OwnPages::SetFlag(int page, int bit, bool on) {
    SetUnsigned({page, bit, bit}, on ? 1 : 0);
}

double Clock(const OwnPages& own) {
    return own.Flag(62, fields::kSelectedRate) ? own.Float(fields::kClock24)
                                               : own.Float(fields::kClock32);
}

double SampleRate(const OwnPages& own) {
    // 2048000 gives 32000 Hz and 1536000 gives 24000 Hz.
    return Clock(own) / 64.0;
}

bool UsableClock(const OwnPages& own) {
    const double clock = Clock(own);
    // The clock is a raw bit pattern and may decode as NaN, infinity or zero.
    return std::isfinite(clock) && clock > 0;
}

} // namespace rundle
