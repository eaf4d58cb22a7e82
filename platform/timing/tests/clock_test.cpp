#include "timing/clock.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using timing::TimePoint;

namespace {

// Milliseconds of virtual time since `t0`.
long long ms_since(TimePoint t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(timing::now() - t0).count();
}

// A log of "name@ms" entries that several threads append to.
struct Trace {
    std::mutex m;
    std::vector<std::string> events;
    TimePoint t0;
    void add(const std::string& what) {
        std::lock_guard<std::mutex> g(m);
        events.push_back(what + "@" + std::to_string(ms_since(t0)));
    }
};

TEST(TimingVirtualClock, LongSleepReturnsWithExactlyThatMuchTimePassed) {
    timing::VirtualClock vc;
    timing::ScopedClock scope(vc);
    TimePoint t0 = timing::now();
    std::uint32_t tick0 = timing::tick_count();
    timing::sleep_for(5000ms);
    EXPECT_EQ(timing::now() - t0, 5000ms);
    EXPECT_EQ(timing::tick_count() - tick0, 5000u);
    timing::sleep_until(t0); // a deadline in the past returns at once
    EXPECT_EQ(timing::now() - t0, 5000ms);
}

TEST(TimingVirtualClock, ThreadsWakeInDeadlineOrderWithTiesInStartOrder) {
    timing::VirtualClock vc;
    timing::ScopedClock scope(vc);
    Trace trace;
    trace.t0 = timing::now();
    // Deadlines interleave across threads; b and c both become due at 30 ms, b's wait started
    // first (b starts waiting at 0, c at 10).
    {
        timing::Thread a("a", [&] {
            for (int i = 0; i < 3; ++i) {
                timing::sleep_for(20ms);
                trace.add("a");
            }
        });
        timing::Thread b("b", [&] {
            timing::sleep_for(30ms);
            trace.add("b");
            timing::sleep_for(5000ms);
            trace.add("b");
        });
        timing::Thread c("c", [&] {
            timing::sleep_for(10ms);
            trace.add("c");
            timing::sleep_for(20ms);
            trace.add("c");
        });
        timing::sleep_for(45ms);
        trace.add("main");
    }
    EXPECT_EQ(trace.events, (std::vector<std::string>{"c@10", "a@20", "b@30", "c@30", "a@40",
                                                      "main@45", "a@60", "b@5030"}));
    EXPECT_EQ(ms_since(trace.t0), 5030);
}

TEST(TimingVirtualClock, TimedWaitEndsAtNotifyOrAtDeadline) {
    struct Case {
        std::chrono::milliseconds notify_at;
        bool expect_result;
        long long expect_end_ms;
    };
    const Case cases[] = {
        {300ms, true, 300},    // notified before the deadline: returns then, time not moved on
        {1500ms, false, 1000}, // deadline first: times out exactly at it
        {1000ms, false, 1000}, // same instant: the waiter began first, so its deadline wins
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notify_at.count());
        timing::VirtualClock vc;
        timing::ScopedClock scope(vc);
        TimePoint t0 = timing::now();
        std::mutex m;
        timing::ConditionVariable cv;
        bool ready = false;
        bool result = false;
        long long end_ms = -1;
        timing::Thread waiter("waiter", [&] {
            std::unique_lock<std::mutex> lk(m);
            result = cv.wait_for(lk, 1000ms, [&] { return ready; });
            end_ms = ms_since(t0);
        });
        // The waiter starts waiting at 0; this thread's last wait starts at 1 ms, so on a
        // tie the waiter's deadline comes first.
        timing::sleep_for(1ms);
        timing::sleep_for(c.notify_at - 1ms);
        {
            std::lock_guard<std::mutex> g(m);
            ready = true;
        }
        cv.notify_one();
        waiter.join();
        EXPECT_EQ(result, c.expect_result);
        EXPECT_EQ(end_ms, c.expect_end_ms);
    }
}

TEST(TimingVirtualClock, UntimedWaitIsWokenByAParticipantsLaterNotify) {
    timing::VirtualClock vc;
    timing::ScopedClock scope(vc);
    TimePoint t0 = timing::now();
    timing::Event ev;
    timing::Thread setter([&] {
        timing::sleep_for(250ms);
        ev.set();
    });
    ev.wait();
    EXPECT_EQ(ms_since(t0), 250);
    // notify_one skips nobody: with two waiters each notify wakes a different one.
    std::mutex m;
    timing::ConditionVariable cv;
    int tokens = 0, taken = 0;
    timing::Thread w1([&] {
        std::unique_lock<std::mutex> lk(m);
        cv.wait(lk, [&] { return tokens > 0; });
        --tokens;
        ++taken;
    });
    timing::Thread w2([&] {
        std::unique_lock<std::mutex> lk(m);
        cv.wait(lk, [&] { return tokens > 0; });
        --tokens;
        ++taken;
    });
    timing::sleep_for(10ms); // both are waiting now
    for (int i = 0; i < 2; ++i) {
        std::lock_guard<std::mutex> g(m);
        ++tokens;
        cv.notify_one();
    }
    w1.join();
    w2.join();
    EXPECT_EQ(taken, 2);
    EXPECT_EQ(ms_since(t0), 260);
}

TEST(TimingVirtualClock, AdvanceFiresEarlierDeadlinesInOrder) {
    timing::VirtualClock vc;
    timing::ScopedClock scope(vc);
    Trace trace;
    trace.t0 = timing::now();
    timing::Thread t([&] {
        timing::sleep_for(100ms);
        trace.add("t");
        timing::sleep_for(100ms);
        trace.add("t");
        timing::sleep_for(100ms);
        trace.add("t");
    });
    vc.advance(250ms);
    trace.add("advanced");
    t.join();
    EXPECT_EQ(trace.events, (std::vector<std::string>{"t@100", "t@200", "advanced@250", "t@300"}));
}

TEST(TimingVirtualClock, AdvanceTakesPartInItsOwnClockWhileAnotherIsCurrent) {
    timing::VirtualClock vc, other;
    const TimePoint t0 = vc.now();
    const TimePoint other_t0 = other.now();
    int seen = -1;
    long long woke_ms = -1;
    std::atomic<bool> left_vc{false};
    std::optional<timing::Thread> x;
    {
        timing::ScopedClock scope(vc);
        // x takes part in vc; its waits name vc itself, as it outlives vc being current.
        x.emplace("x", [&] {
            // Running, x holds vc's time until the advance takes part too; real time only
            // bounds a failure.
            const auto give_up = std::chrono::steady_clock::now() + 10s;
            while (!(left_vc && vc.participants() == 2) &&
                   std::chrono::steady_clock::now() < give_up)
                std::this_thread::yield();
            vc.sleep_for(10ms);
            seen = vc.participants();
            woke_ms = std::chrono::duration_cast<std::chrono::milliseconds>(vc.now() - t0).count();
        });
    }
    left_vc = true; // this thread no longer takes part in vc
    {
        timing::ScopedClock scope(other);
        vc.advance(50ms);
        EXPECT_EQ(other.participants(), 1); // only this thread, through its scope
    }
    x->join();
    EXPECT_EQ(seen, 2); // x and the advancing thread
    EXPECT_EQ(woke_ms, 10);
    EXPECT_EQ(vc.now() - t0, 50ms);
    EXPECT_EQ(other.now(), other_t0);
    EXPECT_EQ(vc.participants(), 0);
}

TEST(TimingVirtualClock, RecordsWaitsWithTheirNamesAndOutcome) {
    timing::VirtualClock vc;
    vc.record_waits(true);
    timing::ScopedClock scope(vc);
    TimePoint t0 = timing::now();
    timing::Event ev;
    timing::Thread box("box", [&] { ev.wait_for(40ms); });
    timing::sleep_for(10ms);
    ev.set();
    box.join();
    std::vector<timing::WaitRecord> w = vc.waits();
    // main's sleep, then box's wait (notified at 10 ms, deadline 40 ms); main's join may add
    // one more.
    ASSERT_GE(w.size(), 2u);
    EXPECT_EQ(w[0].who, "");
    EXPECT_TRUE(w[0].timed_out);
    EXPECT_EQ(w[0].end - t0, 10ms);
    EXPECT_EQ(w[1].who, "box");
    EXPECT_FALSE(w[1].timed_out);
    ASSERT_TRUE(w[1].deadline.has_value());
    EXPECT_EQ(*w[1].deadline - t0, 40ms);
    EXPECT_EQ(w[1].end - t0, 10ms);
}

TEST(TimingVirtualClockDeathTest, AllBlockedWithoutDeadlineAbortsWithAMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            timing::VirtualClock vc;
            vc.set_deadlock_grace(0ms);
            timing::ScopedClock scope(vc);
            timing::Event never;
            timing::Thread t("stuck", [&] { never.wait(); });
            t.join();
        },
        "deadlock.*stuck: untimed wait");
}

// A pipe whose ends close with the test.
struct Pipe {
    int r = -1, w = -1;
    Pipe() {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        r = fds[0];
        w = fds[1];
    }
    ~Pipe() {
        ::close(r);
        ::close(w);
    }
    void put() const { EXPECT_EQ(::write(w, "x", 1), 1); }
};

TEST(TimingWaitFd, EndsWhenTheFdIsReadyOrAtTheDeadlineInVirtualTime) {
    const timing::Duration none{-1};
    struct Case {
        const char* what;
        timing::Duration data_at; // none: nothing comes; 0: there before the wait
        timing::Duration deadline;
        bool expect_ready;
        timing::Duration expect_end;
    };
    const Case cases[] = {
        {"there already", 0ms, 100ms, true, 0ms},
        {"comes before the deadline", 40ms, 100ms, true, 40ms},
        {"comes, no deadline", 40ms, none, true, 40ms},
        {"comes, deadline a month away", 40ms, std::chrono::hours(24 * 30), true, 40ms},
        {"never comes", none, 25ms, false, 25ms},
        {"deadline between two steps is kept exactly", none, 2500us, false, 2500us},
        {"comes after the deadline", 40ms, 30ms, false, 30ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        timing::VirtualClock vc;
        timing::ScopedClock scope(vc);
        const TimePoint t0 = timing::now();
        Pipe pipe;
        if (c.data_at == 0ms)
            pipe.put();
        timing::Thread writer("writer", [&] {
            if (c.data_at <= 0ms)
                return;
            timing::sleep_until(t0 + c.data_at);
            pipe.put();
        });
        const TimePoint deadline = t0 + c.deadline;
        EXPECT_EQ(timing::wait_fd(pipe.r, POLLIN, c.deadline == none ? nullptr : &deadline),
                  c.expect_ready);
        EXPECT_EQ(timing::now() - t0, c.expect_end);
        writer.join();
    }
}

TEST(TimingWaitFd, OnTheRealClockAFarDeadlineIsSafe) {
    ASSERT_FALSE(timing::clock().is_virtual());
    Pipe pipe;
    const TimePoint past = timing::now() - 1ms;
    EXPECT_FALSE(timing::wait_fd(pipe.r, POLLIN, &past));
    EXPECT_TRUE(timing::wait_fd(pipe.w, POLLOUT, &past)); // a pipe has room at once
    // Further than poll's int of milliseconds reaches: only the byte can end these waits.
    const TimePoint far[] = {timing::now() + std::chrono::hours(24 * 30),
                             timing::now() + std::chrono::milliseconds(std::int64_t{1} << 32),
                             TimePoint::max()};
    for (const TimePoint& deadline : far) {
        std::thread writer([&] { pipe.put(); });
        EXPECT_TRUE(timing::wait_fd(pipe.r, POLLIN, &deadline));
        writer.join();
        char c;
        ASSERT_EQ(::read(pipe.r, &c, 1), 1);
    }
}

TEST(TimingTickCount, WrapsAt32BitsAndDifferencesSurviveTheWrap) {
    const std::uint64_t wrap = std::uint64_t{1} << 32;
    timing::VirtualClock vc(TimePoint(std::chrono::milliseconds(wrap - 10)));
    timing::ScopedClock scope(vc);
    std::uint32_t start = timing::tick_count();
    EXPECT_EQ(start, 0xFFFFFFF6u);
    timing::sleep_for(25ms);
    EXPECT_EQ(timing::tick_count(), 15u);
    EXPECT_EQ(timing::tick_count() - start, 25u);
}

TEST(TimingScopedClock, NestsAndRestoresThePreviousClock) {
    timing::Clock* real = &timing::real_clock();
    EXPECT_EQ(&timing::clock(), real);
    timing::VirtualClock outer, inner;
    {
        timing::ScopedClock a(outer);
        EXPECT_EQ(&timing::clock(), &outer);
        EXPECT_EQ(outer.participants(), 1);
        {
            timing::ScopedClock b(inner);
            EXPECT_EQ(&timing::clock(), &inner);
            timing::sleep_for(7ms);
            EXPECT_EQ(inner.participants(), 1);
        }
        EXPECT_EQ(&timing::clock(), &outer);
        EXPECT_EQ(inner.participants(), 0);
        // Sleeps on the inner clock did not move the outer one.
        EXPECT_EQ(outer.now(), TimePoint(std::chrono::hours(24)));
    }
    EXPECT_EQ(&timing::clock(), real);
    EXPECT_EQ(outer.participants(), 0);
}

TEST(TimingRealClock, WaitsEndByNotifyOrByAPastDeadline) {
    ASSERT_FALSE(timing::clock().is_virtual());
    std::mutex m;
    timing::ConditionVariable cv;
    std::unique_lock<std::mutex> lk(m);
    EXPECT_EQ(cv.wait_until(lk, timing::now() - 1ms), std::cv_status::timeout);
    bool ready = false;
    timing::Thread t([&] {
        std::lock_guard<std::mutex> g(m);
        ready = true;
        cv.notify_all();
    });
    // A deadline far away: only the notify can end this wait.
    EXPECT_TRUE(cv.wait_for(lk, std::chrono::hours(1), [&] { return ready; }));
    lk.unlock();
    t.join();
}

} // namespace
