/*
 * Turns two clock counts into a period, a clock and the box's timing values.
 */
#include "telvex/usb/usb_timing.h"

#include <cmath>

namespace telvex_usb {

std::optional<double> MeasuredPeriod(std::uint16_t d, std::uint16_t e) {
    if (d == 0)
        return std::nullopt;
    const double r = static_cast<double>(e) / d;
    // Counts 30000 and 60000 have ratio 2, so f = 1000 and the clock is 4000. In the other branch,
    // d below 18 truncates to 0 and gives none.
    const double f = (r >= 1.9 && r <= 2.1) ? d / 30.0 : std::trunc(d / 18.0);
    if (f <= 0)
        return std::nullopt;
    return f;
}

std::int32_t ClockFromPeriod(double f) {
    return static_cast<std::int32_t>(std::trunc(4000000.0 / f));
}

std::optional<TimingValues> BoxTimingValues(std::int32_t g, double f) {
    // The fixed bands come first because 172800..192000 also lies in the general range below.
    if (g > 3600 && g < 4400)
        return TimingValues{150, 350};
    if (g > 172800 && g < 211200)
        return TimingValues{1, 3};
    if (g > 230400 && g < 281600)
        return TimingValues{0, 1};
    if (g > 6000 && g < 192000) {
        constexpr double kScale = 0.4277891854893908;
        // For f = 100, m is about 12.54, giving h = 20 and l = 25.
        const double m = (f * 1.5075 - 0.2603) / 12.0;
        const double h = std::trunc((4 * m - 2.5328) * kScale);
        const double l = std::trunc((5 * m - 2.5328) * kScale);
        if (h < 0 || l < 0 || h > 0xFFFF || l > 0xFFFF)
            return std::nullopt;
        return TimingValues{static_cast<std::uint16_t>(h), static_cast<std::uint16_t>(l)};
    }
    return std::nullopt;
}

} // namespace telvex_usb
