/*
 * Signals the wanted output by pulsing RTS and checks each step against time limits.
 * send_pulse_train makes up to five attempts on an open port; an attempt adds up the readings of
 * its own Stopwatch and gives up at the first late step or failed RTS change. The first attempt
 * does not lower RTS, so the port must arrive with RTS low for the start pulse to be a real edge.
 * A train that succeeds leaves RTS high.
 */
#include "pulse_train.h"

#include "timing/clock.h"

#include <chrono>

namespace boxctl {

namespace {

using namespace std::chrono_literals;

// The millisecond stopwatch of the pulse train: every reading moves the reference to now.
class Stopwatch {
public:
    void note() { ref_ = timing::now(); }
    long elapsed() {
        const auto t = timing::now();
        const long d = ms(t - ref_);
        ref_ = t;
        return d;
    }
    // Waits until n ms after the reference.
    long wait(long n) {
        // The wait counts from the last reading, not from this call: after elapsed() has returned
        // 3, wait(9) gives about 9 and the sum is the pulse's length so far, 12.
        timing::sleep_until(ref_ + std::chrono::milliseconds(n));
        return elapsed();
    }

private:
    static long ms(timing::Duration d) {
        return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    }
    timing::TimePoint ref_ = timing::now();
};

// One attempt; false as soon as a limit is exceeded or RTS cannot be changed.
bool attempt(serial::Port& port, int pulses, int number, const LogLine& log) {
    Stopwatch sw;
    auto rts = [&](bool on) {
        serial::Result r = port.set_rts(on);
        if (!r)
            log("RTS change failed: " + r.message);
        return bool(r);
    };
    // A failed attempt can stop with RTS at either level, so a retry first lowers it and rests
    // before the new start pulse.
    if (number > 0) {
        if (!rts(false))
            return false;
        sw.note();
        sw.wait(200);
    }
    // Start pulse.
    sw.note();
    if (!rts(true))
        return false;
    const long e1 = sw.elapsed();
    if (e1 > 5)
        return false;
    const long w1 = sw.wait(9);
    // With e1 = 5, a w1 of 12 passes (17) and 13 ends the attempt.
    if (e1 + w1 > 17)
        return false;
    if (!rts(false))
        return false;
    const long e2 = sw.elapsed();
    if (e2 > 5)
        return false;
    const long w2 = sw.wait(2);
    if (!rts(true))
        return false;
    const long e3 = sw.elapsed();
    if (e1 + w1 + e2 + w2 + e3 > 25)
        return false;
    sw.wait(150);
    for (int i = 0; i < pulses; ++i) {
        sw.note();
        if (!rts(false))
            return false;
        const long a = sw.elapsed();
        if (a > 10)
            return false;
        const long b = sw.wait(9);
        if (a + b > 25)
            return false;
        if (!rts(true))
            return false;
        const long c = sw.elapsed();
        if (c > 10)
            return false;
        const long d = sw.wait(9);
        if (c + d > 25)
            return false;
    }
    // Without counted pulses the wait after the start pulse has already closed the train.
    if (pulses > 0)
        sw.wait(150);
    return true;
}

} // namespace

bool send_pulse_train(serial::Port& port, int pulses, const LogLine& log) {
    for (int n = 0; n < 5; ++n) {
        if (attempt(port, pulses, n, log))
            return true;
        log("Pulse train attempt " + std::to_string(n + 1) + " exceeded its timing");
    }
    for (int i = 0; i < 5; ++i) {
        (void)port.set_rts(true);
        if (i < 4)
            (void)port.set_rts(false);
    }
    return false;
}

} // namespace boxctl
