// The virtual switch box: it reads a port's recorded RTS changes (serial::LineEvent, as a
// PtyPair or FakeSerialLine records them with the clock's time) the way the real box
// listens to its RTS input, and tells which output each pulse train selects.
//
// A train, as the box accepts it:
//   - a start pulse: RTS high for 5..20 ms, low for at most 8 ms, then high again;
//   - RTS stays high for at least 100 ms;
//   - n pulses: RTS low for 3..30 ms, then high (each high until the next pulse at most 30 ms,
//     and at least 100 ms after the last one);
//   - the train ends when RTS stays low for more than 30 ms, or the trace ends.
// n selects the output: 0 OUT0, 1 OUT1, 2 OUT2, 4 OUT3, 3 OUT4. Anything else (the quick
// reset toggling, a train cut short) selects nothing.
#pragma once

#include "serial/types.h"
#include "timing/clock.h"

#include <optional>
#include <vector>

#define SIM_SWITCHBOX_API __attribute__((visibility("default")))

namespace sim::switchbox {

struct Selection {
    timing::TimePoint at; // when the train ended
    int pulses = 0;
    int output = -1; // 0..4, or -1 when the count selects nothing
};

// Every train in the trace, in order (events other than RTS are skipped).
SIM_SWITCHBOX_API std::vector<Selection> decode(const std::vector<serial::LineEvent>& events);

// The output selected by the last valid train, if any.
SIM_SWITCHBOX_API std::optional<int> selected_output(const std::vector<serial::LineEvent>& events);

// The output for a pulse count (-1 for none).
SIM_SWITCHBOX_API int output_for_pulses(int pulses);

} // namespace sim::switchbox
