/*
 * Drives a Port over an in-memory line under a virtual clock, so read and write time-outs, control
 * changes and line errors can be compared to the exact millisecond. Each test builds its own
 * FakePort: the calls under test go through the port, while the test plays the far side through
 * the raw line pointer behind it. Expected times count from t0, which is taken once the port has
 * its settings. Where the far side must act in the middle of a blocking write, a second thread
 * sleeps on the same clock, and it is joined before the queues are looked at.
 */
#include "read_cases.h"
#include "serial/fake_line.h"
#include "serial/port.h"
#include "serial/settings.h"

#include <gtest/gtest.h>

using namespace serial;
using namespace std::chrono_literals;
using timing::TimePoint;

namespace {

struct FakePort {
    // Member order matters: the clock is in force before the line and port are built, and
    // destruction runs backwards, so the port goes while the clock is still installed.
    timing::VirtualClock vc;
    timing::ScopedClock scope{vc};
    // Not owned here: the port's unique_ptr takes it over, so it is usable just as long as port
    // lives. It is declared before port because port's initializer reads it.
    FakeSerialLine* line;
    Port port;
    TimePoint t0;

    FakePort() : line(new FakeSerialLine("fake COM1")), port(std::unique_ptr<SerialLine>(line)) {
        EXPECT_TRUE(port.set_settings(Settings{}));
        // Setting the line up records events of its own; they are dropped so that a test finds its
        // own changes from index 0.
        line->clear_events();
        t0 = timing::now();
    }
    long long elapsed_ms() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(timing::now() - t0).count();
    }
    std::string read(std::size_t n) {
        std::string buf(n, '\0');
        // Starts at a count that no case expects, so a read that leaves it untouched shows up as a
        // wrong length.
        std::size_t got = 99;
        Result r = port.read(buf.data(), n, got);
        EXPECT_TRUE(r) << r.message;
        buf.resize(got);
        return buf;
    }
    std::size_t write(std::string_view s) {
        std::size_t written = 99;
        Result r = port.write(s.data(), s.size(), written);
        EXPECT_TRUE(r) << r.message;
        return written;
    }
};

std::vector<std::uint8_t> bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

TEST(SerialReadTimeouts, FollowTheTimeoutRulesOnAFakeLine) {
    for (const serial_test::ReadCase& c : serial_test::read_cases()) {
        SCOPED_TRACE(c.what);
        FakePort f;
        ASSERT_TRUE(f.port.set_timeouts(c.timeouts));
        // Arrivals are booked ahead at absolute times, so the blocking read can meet them without
        // a second thread.
        for (const serial_test::Arrival& a : c.arrivals)
            f.line->far_write_at(f.t0 + std::chrono::milliseconds(a.at_ms), bytes(a.bytes));
        EXPECT_EQ(f.read(c.request), c.expect);
        EXPECT_EQ(f.elapsed_ms(), c.expect_ms);
    }
}

TEST(SerialWriteTimeouts, StopAtTheTotalOrWhenTheFarSideTakesEverything) {
    struct Case {
        const char* what;
        Timeouts timeouts;
        std::string data;
        int release_at_ms; // when the far side takes what it holds; -1: never
        std::size_t expect_written;
        int expect_ms;
    };
    // First row: 10 ms * 10 bytes + 50 ms = 150 ms, and the line has taken 4 bytes by then. In the
    // last row the total is about 1.76e13 ms, too large for 32 bits and, in nanoseconds, for a
    // signed 64-bit count, so it must not wrap into a short wait.
    const Case cases[] = {
        {"total is multiplier * n + constant", {0, 0, 0, 10, 50}, "0123456789", -1, 4, 150},
        {"no write time-outs: waits as long as it takes",
         {0, 0, 0, 0, 0},
         "0123456789",
         30,
         10,
         30},
        {"a total beyond any clock (MAXDWORD * 4096) still waits",
         {0, 0, 0, kMaxDword, 0},
         std::string(4096, 'w'),
         10,
         4096,
         10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePort f;
        // The line takes 4 bytes and then stalls, which leaves every case here with a write that
        // cannot finish by itself.
        f.line->hold_output(4);
        ASSERT_TRUE(f.port.set_timeouts(c.timeouts));
        timing::Thread far([&] {
            if (c.release_at_ms < 0)
                return;
            // An absolute time, so the release does not depend on when this thread gets going.
            timing::sleep_until(f.t0 + std::chrono::milliseconds(c.release_at_ms));
            f.line->release_output();
        });
        EXPECT_EQ(f.write(c.data), c.expect_written);
        EXPECT_EQ(f.elapsed_ms(), c.expect_ms);
        // Joined before the queue is checked, and before f and c, which the lambda holds by
        // reference, go out of scope.
        far.join();
        const bool released = c.release_at_ms >= 0;
        CommStatus st;
        ASSERT_TRUE(f.port.clear_error(st));
        // Bytes counted as written at the time-out are still queued: 4 sit in the line and the far
        // side has seen none of them.
        EXPECT_EQ(st.out_queue, released ? 0u : 4u);
        EXPECT_EQ(f.line->far_take(), released ? bytes(c.data) : bytes(""));
        if (released) {
            // Tried after a release alone; with the output still held, no thread is left to drain
            // it.
            ASSERT_TRUE(f.port.flush());
        }
    }
}

TEST(SerialLineControl, SettingsSetDtrAndRtsAndEveryChangeIsStamped) {
    FakePort f;
    Settings s;
    ASSERT_TRUE(build_settings("COM1:19200,e,7,1", s));
    s.dtr = DtrControl::Enable;
    s.rts = RtsControl::Disable;
    ASSERT_TRUE(f.port.set_settings(s));
    // A start pulse as the switch box sends it: RTS up 9 ms, down 2 ms, up again.
    ASSERT_TRUE(f.port.set_rts(true));
    timing::sleep_for(9ms);
    ASSERT_TRUE(f.port.set_rts(false));
    timing::sleep_for(2ms);
    ASSERT_TRUE(f.port.set_rts(true));
    ASSERT_TRUE(f.port.escape(Escape::ClrDtr));

    using K = LineEvent::Kind;
    std::vector<LineEvent> ev = f.line->events();
    // Three events come from set_settings (the settings, then DTR, then RTS), three from the RTS
    // pulse and one from dropping DTR.
    ASSERT_EQ(ev.size(), 7u);
    struct Want {
        K kind;
        bool on;
        int at_ms;
    };
    // The pulse edges fall at 0, 9 and 9 + 2 = 11 ms. The flag in the Settings row is a filler
    // that the loop skips.
    const Want want[] = {{K::Settings, false, 0}, {K::Dtr, true, 0},  {K::Rts, false, 0},
                         {K::Rts, true, 0},       {K::Rts, false, 9}, {K::Rts, true, 11},
                         {K::Dtr, false, 11}};
    for (std::size_t i = 0; i < ev.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ev[i].kind, want[i].kind);
        if (want[i].kind != K::Settings) {
            EXPECT_EQ(ev[i].on, want[i].on);
        }
        EXPECT_EQ(ev[i].at - f.t0, std::chrono::milliseconds(want[i].at_ms));
    }
    EXPECT_EQ(ev[0].settings.baud, 19200u);
    EXPECT_EQ(ev[0].settings.parity, Parity::Even);
    EXPECT_EQ(f.line->applied_settings().data_bits, 7);

    // Under RTS handshake the driver may not move RTS itself.
    s.rts = RtsControl::Handshake;
    ASSERT_TRUE(f.port.set_settings(s));
    Result r = f.port.set_rts(false);
    EXPECT_EQ(r.code, kInvalidParameter);
    EXPECT_NE(r.message.find("fake COM1"), std::string::npos);

    // Applying the handshake settings adds events too; clearing them puts the two break edges at
    // indexes 0 and 1.
    f.line->clear_events();
    ASSERT_TRUE(f.port.set_break(true));
    timing::sleep_for(5ms);
    ASSERT_TRUE(f.port.set_break(false));
    ev = f.line->events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].kind, K::Break);
    EXPECT_TRUE(ev[0].on);
    EXPECT_EQ(ev[1].at - ev[0].at, 5ms);
    EXPECT_FALSE(f.line->in_break());

    Settings bad = s;
    bad.data_bits = 9;
    EXPECT_EQ(f.port.set_settings(bad).code, kInvalidParameter);
    // A rejected set leaves the earlier settings in force, here those with the RTS handshake.
    EXPECT_EQ(f.port.settings(), s);
}

TEST(SerialLineControl, AFailingControlLeavesTheAppliedSettingsInForce) {
    FakePort f;
    Settings s;
    ASSERT_TRUE(build_settings("COM1:19200,n,8,1,p", s)); // RTS under handshake
    // Switched on after FakePort's constructor, whose own set_settings has to succeed.
    f.line->refuse_controls(true);
    Result r = f.port.set_settings(s);
    EXPECT_EQ(r.code, kGenFailure);
    EXPECT_NE(r.message.find("DTR"), std::string::npos) << r.message;
    // The line runs on them, and so the port says and acts.
    EXPECT_EQ(f.line->applied_settings(), s);
    EXPECT_EQ(f.port.settings(), s);
    // The code is kInvalidParameter, not the kGenFailure of a refusing line: the port already goes
    // by the handshake settings although the call that set them failed.
    EXPECT_EQ(f.port.set_rts(false).code, kInvalidParameter);
}

TEST(SerialErrors, QueryReportsInjectedErrorsOnceAndTheQueues) {
    FakePort f;
    f.line->inject_errors(ce::kFrame | ce::kOverrun);
    f.line->far_write("abc");
    CommStatus st;
    ASSERT_TRUE(f.port.clear_error(st));
    EXPECT_EQ(st.errors, ce::kFrame | ce::kOverrun);
    EXPECT_EQ(st.in_queue, 3u);
    EXPECT_EQ(st.out_queue, 0u);
    ASSERT_TRUE(f.port.clear_error(st));
    EXPECT_EQ(st.errors, 0u); // cleared by the first query
}

TEST(SerialErrors, AWrongRateLosesBytesBothWaysAndShowsFramingErrors) {
    FakePort f;
    f.line->set_far_rate(2400);
    // Reads return at once with what is there, so an empty result costs no virtual time.
    ASSERT_TRUE(f.port.set_timeouts({kMaxDword, 0, 0, 0, 0}));
    f.line->far_write("hi");
    EXPECT_EQ(f.read(10), "");
    // The write itself succeeds; the loss shows at the far side alone.
    f.write("x");
    EXPECT_TRUE(f.line->far_take().empty());
    CommStatus st;
    ASSERT_TRUE(f.port.clear_error(st));
    EXPECT_EQ(st.errors, ce::kFrame);

    Settings s = f.port.settings();
    s.baud = 2400;
    ASSERT_TRUE(f.port.set_settings(s));
    f.line->far_write("ok");
    EXPECT_EQ(f.read(10), "ok");
    f.write("y");
    EXPECT_EQ(f.line->far_take(), bytes("y"));
}

TEST(SerialPurge, DropsQueuedInputAndOutput) {
    FakePort f;
    // The write total is 1 ms * 3 bytes + 0 = 3 ms, which bounds the write below while the output
    // is held.
    ASSERT_TRUE(f.port.set_timeouts({kMaxDword, 0, 0, 1, 0}));
    f.line->far_write("stale");
    f.line->hold_output(3);
    f.write("abc");
    ASSERT_TRUE(f.port.purge(purge::kRxClear | purge::kTxClear));
    CommStatus st;
    ASSERT_TRUE(f.port.clear_error(st));
    EXPECT_EQ(st.in_queue, 0u);
    EXPECT_EQ(st.out_queue, 0u);
    EXPECT_EQ(f.read(10), "");
    f.line->far_write("new");
    EXPECT_EQ(f.read(10), "new");
    EXPECT_EQ(f.port.purge(0x100).code, kInvalidParameter);
}

TEST(SerialFakeFarSide, AResponderAnswersInTheWritersThread) {
    FakePort f;
    f.line->set_responder([](FakeSerialLine& line, const std::vector<std::uint8_t>& got) {
        // The answer is booked 7 ms ahead instead of slept for, so the write returns at once and
        // the wait falls to the read.
        if (got == std::vector<std::uint8_t>{0xA5, 0x01})
            line.far_write_at(timing::now() + 7ms, {'A'});
    });
    ASSERT_TRUE(f.port.set_timeouts({kMaxDword, kMaxDword, 400, 0, 0}));
    const std::uint8_t frame[] = {0xA5, 0x01};
    std::size_t written = 0;
    ASSERT_TRUE(f.port.write(frame, 2, written));
    EXPECT_EQ(f.read(1), "A");
    EXPECT_EQ(f.elapsed_ms(), 7);
}

} // namespace
