/*
 * Checks the decoding of RTS pulse trains on traces built in memory, so no port and no real
 * waiting are involved. One helper turns levels and durations into timestamped events, and a
 * second uses it to lay down a complete train of n pulses. The tests decode such trains as they
 * are, feed in broken ones, or shift one train behind another. The timing lies entirely in the
 * event times, which therefore have to rise along the trace.
 */
#include "switchbox/switchbox.h"

#include <gtest/gtest.h>

using namespace sim::switchbox;
using serial::LineEvent;

namespace {

// Builds an RTS trace from levels and their durations in ms.
std::vector<LineEvent> trace(std::initializer_list<std::pair<bool, int>> levels) {
    // An event is stamped with the moment its level begins, so the duration of the last level
    // leaves no mark in the trace.
    std::vector<LineEvent> out;
    timing::TimePoint t{std::chrono::hours(1)};
    for (auto [on, ms] : levels) {
        LineEvent e{};
        e.at = t;
        e.kind = LineEvent::Kind::Rts;
        e.on = on;
        out.push_back(e);
        t += std::chrono::milliseconds(ms);
    }
    return out;
}

std::vector<LineEvent> train(int pulses) {
    std::vector<LineEvent> out = trace({{false, 600}, {true, 9}, {false, 2}, {true, 150}});
    // The last event marks the beginning of the 150 ms high, so its length is added again here.
    timing::TimePoint t = out.back().at + std::chrono::milliseconds(150);
    for (int i = 0; i < pulses; ++i) {
        out.push_back(LineEvent{t, LineEvent::Kind::Rts, false, {}, 0});
        t += std::chrono::milliseconds(9);
        out.push_back(LineEvent{t, LineEvent::Kind::Rts, true, {}, 0});
        // The high after the last pulse has to last at least 100 ms. For two pulses, counted from
        // the first falling edge, the edges come at 0, 9, 18 and 27 ms, and the closing low at 186
        // ms.
        t += std::chrono::milliseconds(pulses == i + 1 ? 159 : 9);
    }
    out.push_back(LineEvent{t, LineEvent::Kind::Rts, false, {}, 0});
    return out;
}

} // namespace

TEST(Decode, EachPulseCountSelectsItsOutput) {
    const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {2, 2}, {4, 3}, {3, 4}};
    for (auto [pulses, output] : cases) {
        auto sel = decode(train(pulses));
        ASSERT_EQ(sel.size(), 1u) << pulses;
        EXPECT_EQ(sel[0].pulses, pulses);
        EXPECT_EQ(sel[0].output, output);
    }
}

TEST(Decode, ResetTogglingAndBrokenTrainsSelectNothing) {
    // The quick toggling after five failed attempts.
    EXPECT_FALSE(selected_output(trace({{true, 0},
                                        {false, 0},
                                        {true, 0},
                                        {false, 0},
                                        {true, 0},
                                        {false, 0},
                                        {true, 0},
                                        {false, 0},
                                        {true, 0}})));
    // A start pulse far too long is no train.
    EXPECT_TRUE(decode(trace({{true, 60}, {false, 2}, {true, 200}, {false, 10}})).empty());
    // Five pulses select nothing.
    auto sel = decode(train(5));
    ASSERT_EQ(sel.size(), 1u);
    EXPECT_EQ(sel[0].output, -1);
}

TEST(Decode, LastValidTrainWins) {
    auto a = train(1);
    auto b = train(4);
    // Puts the second train 1 ms behind the first. Both meet in a low level, and the 600 ms low
    // that opens the second ends the first.
    const auto shift = a.back().at - b.front().at + std::chrono::milliseconds(1);
    for (auto& e : b) {
        e.at += shift;
        a.push_back(e);
    }
    EXPECT_EQ(selected_output(a), 3);
}
