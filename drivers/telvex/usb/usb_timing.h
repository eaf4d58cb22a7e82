// The clock measurement of the USB box: two counts of the instrument's clock (the box's
// measurement parameters 251 and 246) give its period and clock, and the clock chooses
// the SDA timing values (h, l) sent back to the box.
#pragma once

#include <cstdint>
#include <optional>

namespace telvex_usb {

// The period f from the counts d (first) and e (second): d / 30 when e / d lies in
// [1.9, 2.1], else d / 18 truncated. None when d is 0 or f comes out 0 (nothing to divide
// by: the measurement failed).
std::optional<double> MeasuredPeriod(std::uint16_t d, std::uint16_t e);

// The clock g = 4,000,000 / f truncated, in Hz (f > 0).
std::int32_t ClockFromPeriod(double f);

struct TimingValues {
    std::uint16_t h = 0;
    std::uint16_t l = 0;
};

// The timing values of Telvex's USB box for clock g and period f; none when g is outside
// the range the box supports.
std::optional<TimingValues> BoxTimingValues(std::int32_t g, double f);

} // namespace telvex_usb
