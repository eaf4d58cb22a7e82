/*
 * Works out which output a switch box was told to select from a recorded trace of the RTS line.
 * The trace is first reduced to alternating high and low levels, which are then searched for a
 * start pulse and the low pulses counted after it. For example, high 10, low 5, high 120, low 10,
 * high 10, low 10, high 10, low 50 ms gives two pulses, so output 2.
 */
#include "switchbox.h"

#include <chrono>

namespace sim::switchbox {

namespace {

using std::chrono::milliseconds;

struct Level {
    bool high;
    timing::TimePoint from;
    timing::TimePoint to; // == from + duration; the last level runs to the last event
};

// Drops fractions, so a low of 8.9 ms still meets a limit of 8.
long ms(timing::Duration d) {
    return static_cast<long>(std::chrono::duration_cast<milliseconds>(d).count());
}

} // namespace

// Three and four pulses are crossed over: 3 selects output 4, and 4 selects output 3. No pulses is
// a valid choice, output 0.
int output_for_pulses(int pulses) {
    switch (pulses) {
    case 0:
        return 0;
    case 1:
        return 1;
    case 2:
        return 2;
    case 4:
        return 3;
    case 3:
        return 4;
    default:
        return -1;
    }
}

std::vector<Selection> decode(const std::vector<serial::LineEvent>& events) {
    // Collapse the trace into levels with their durations.
    std::vector<Level> levels;
    for (const serial::LineEvent& e : events) {
        if (e.kind != serial::LineEvent::Kind::Rts)
            continue;
        if (!levels.empty()) {
            if (levels.back().high == e.on)
                continue;
            levels.back().to = e.at;
        }
        levels.push_back(Level{e.on, e.at, e.at});
    }
    std::vector<Selection> out;
    const std::size_t n = levels.size();
    auto dur = [&](std::size_t i) { return ms(levels[i].to - levels[i].from); };
    // Nothing closes the last level, so its measured duration is 0; this check keeps it from being
    // taken for a short one.
    auto open_ended = [&](std::size_t i) { return i + 1 == n; };
    std::size_t i = 0;
    while (i < n) {
        // Start pulse: high 5..20, low <= 8, then a high of >= 100 ms.
        if (!(levels[i].high && i + 2 < n && dur(i) >= 5 && dur(i) <= 20 && !levels[i + 1].high &&
              dur(i + 1) <= 8 && levels[i + 2].high && (dur(i + 2) >= 100 || open_ended(i + 2)))) {
            ++i;
            continue;
        }
        std::size_t j = i + 2; // the long high after the start pulse
        int pulses = 0;
        bool valid = true;
        timing::TimePoint end = levels[j].to;
        while (j + 1 < n) {
            const std::size_t low = j + 1;
            const long d = dur(low);
            // A low over 30 ms ends the train and is not counted; the selection dates from its
            // start.
            if (open_ended(low) || d > 30) {
                end = levels[low].from;
                break;
            }
            if (d < 3) {
                valid = false;
                end = levels[low].to;
                break;
            }
            ++pulses;
            j = low + 1;
            end = levels[j].to;
            if (j >= n)
                break;
            if (dur(j) > 30 && dur(j) < 100 && !open_ended(j)) {
                valid = false;
                break;
            }
        }
        Selection s;
        s.at = end;
        s.pulses = pulses;
        s.output = valid ? output_for_pulses(pulses) : -1;
        out.push_back(s);
        i = j + 1;
    }
    return out;
}

// Invalid trains are passed over, so an earlier valid choice stands; empty if there was none.
std::optional<int> selected_output(const std::vector<serial::LineEvent>& events) {
    std::optional<int> last;
    for (const Selection& s : decode(events))
        if (s.output >= 0)
            last = s.output;
    return last;
}

} // namespace sim::switchbox
