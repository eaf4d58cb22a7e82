// timing: the one clock that every wait, pause, time-out and tick of the system goes through.
//
// It stands for Sleep, the tick count and the multimedia timer. Code never calls
// std::this_thread::sleep_for, std::condition_variable::wait_for or steady_clock::now
// directly; it asks timing::clock(), so a test can install a VirtualClock and a 5000 ms retry
// costs it no time while the order of every wait stays exact.
//
// Clocks:
//  - RealClock (the default): std::chrono::steady_clock; sleeps with clock_nanosleep, and
//    the tick count moves in 1 ms steps, as the multimedia timer at 1 ms resolution does.
//  - VirtualClock (tests): a discrete-event clock. Time moves only when every thread that
//    takes part is blocked in a clock wait; then it jumps to the earliest deadline and wakes
//    exactly one waiter: the one with that deadline that started waiting first. When that
//    waiter blocks again, the next one is due (possibly at the same instant). A notify wakes
//    a waiter without moving time.
//
// Taking part: the thread that installs a VirtualClock (ScopedClock) takes part while the
// ScopedClock lives. Other threads take part through timing::Thread (preferred: its place is
// reserved by the starting thread, so time cannot move before the new thread runs) or a
// Participant created at the start of the thread's function. On the real clock all of this
// is a no-op. A thread that does not take part may still wait on a virtual clock: its
// deadlines and notifies work, but time does not wait for it while it runs.
//
// Rules for code that runs under a virtual clock:
//  - a participant must not block outside the clock for long (std::thread::join,
//    std::future::get, a plain condition variable); use timing::Thread::join and
//    timing::ConditionVariable. Short mutex sections are fine.
//  - a busy wait must sleep between its polls (sleep_for(1ms) or sleep_until the time it
//    waits for); a loop that only reads now() never sees time move.
//  - waits that two threads start at the same virtual instant with the same deadline wake in
//    the order they reached the clock, which the threads' scheduling decides: give waits
//    that must be ordered different deadlines or start them at different instants.
// The resolution is always 1 ms or finer, so raising the timer resolution needs nothing.
//
// When every participant is blocked and no wait has a deadline, nothing can ever happen:
// the virtual clock gives others a grace period of real time (a thread outside the clock may
// still notify) and then aborts with a description of the blocked waits instead of hanging.
#pragma once

#include "platform_export.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace timing {

using Duration = std::chrono::nanoseconds;
using Milliseconds = std::chrono::milliseconds;
// Both clocks use the steady clock's time point type; a VirtualClock's epoch is its own.
using TimePoint = std::chrono::steady_clock::time_point;

class ConditionVariable;
class VirtualClock;

class Clock;

namespace detail {
// One blocked thread inside a ConditionVariable (internal to the clocks).
struct WaitNode {
    Clock* clock = nullptr; // the clock the wait goes through
    std::condition_variable cv;
    bool woken = false; // notified or timed out; guarded by the owning clock
    bool notified = false;
    WaitNode* next = nullptr;
    WaitNode* prev = nullptr;
    void* clock_data = nullptr;
};
} // namespace detail

class PLATFORM_API Clock {
public:
    virtual ~Clock();

    virtual TimePoint now() const = 0;
    virtual void sleep_until(TimePoint deadline) = 0;
    void sleep_for(Duration d) { sleep_until(now() + d); }

    // Milliseconds since the clock's epoch, wrapping at 2^32 as GetTickCount does. Compare
    // ticks by unsigned difference (tick_count() - start), which survives the wrap.
    std::uint32_t tick_count() const;

    virtual bool is_virtual() const { return false; }
    // Whether wait_fd waits through this clock in 1 ms steps (sleep_until) instead of
    // blocking in poll: a virtual clock must see every wait, and a clock that runs other work
    // while a thread waits (a GUI thread's event loop) must get the time.
    virtual bool steps_fd_waits() const { return is_virtual(); }

protected:
    friend class ConditionVariable;
    // Blocks until wake(node) or the deadline (none = no deadline). `lk` holds the condition
    // variable's internal mutex and is held again on return. Returns true when woken by a
    // notify, false on time-out.
    virtual bool block(detail::WaitNode& node, std::unique_lock<std::mutex>& lk,
                       const TimePoint* deadline) = 0;
    // Called with the condition variable's internal mutex held. Returns false when the node
    // was already woken (timed out and not yet gone), so a notify_one can pass it on.
    virtual bool wake(detail::WaitNode& node) = 0;
};

class PLATFORM_API RealClock final : public Clock {
public:
    TimePoint now() const override;
    void sleep_until(TimePoint deadline) override;

protected:
    bool block(detail::WaitNode& node, std::unique_lock<std::mutex>& lk,
               const TimePoint* deadline) override;
    bool wake(detail::WaitNode& node) override;
};

// The process-wide current clock (RealClock unless a ScopedClock installed another).
PLATFORM_API Clock& clock();
// The process-wide RealClock.
PLATFORM_API RealClock& real_clock();

// Shorthands for the current clock.
inline TimePoint now() {
    return clock().now();
}
inline void sleep_for(Duration d) {
    clock().sleep_for(d);
}
inline void sleep_until(TimePoint tp) {
    clock().sleep_until(tp);
}
inline std::uint32_t tick_count() {
    return clock().tick_count();
}

// Waits through the current clock until `fd` shows one of `events` (poll flags such as
// POLLIN) or the deadline passes (nullptr: no deadline). True when the fd is ready, and also
// when poll itself fails, so that the caller's next call on the fd reports why; false when
// the deadline came first. On the real clock it blocks in poll, a minute at a time at most,
// so a deadline however far away is safe. On a virtual clock (and any clock whose
// steps_fd_waits() is true) it checks the fd without blocking and sleeps 1 ms of clock time
// between checks (never past the deadline): time moves on while nothing shows up, and the
// wait costs a test no real time.
PLATFORM_API bool wait_fd(int fd, short events, const TimePoint* deadline);

// A condition variable whose waits go through the clock that is current when the wait
// starts. Use it with std::unique_lock<std::mutex>, exactly like std::condition_variable.
class PLATFORM_API ConditionVariable {
public:
    ConditionVariable();
    ~ConditionVariable();
    ConditionVariable(const ConditionVariable&) = delete;
    ConditionVariable& operator=(const ConditionVariable&) = delete;

    void notify_one();
    void notify_all();

    // Untimed wait: returns after a notify (or spuriously).
    void wait(std::unique_lock<std::mutex>& lock);
    // Returns std::cv_status::timeout when the deadline passed without a notify.
    std::cv_status wait_until(std::unique_lock<std::mutex>& lock, TimePoint deadline);
    std::cv_status wait_for(std::unique_lock<std::mutex>& lock, Duration d) {
        return wait_until(lock, clock().now() + d);
    }

    template <class Pred>
    void wait(std::unique_lock<std::mutex>& lock, Pred pred) {
        while (!pred())
            wait(lock);
    }
    // Returns pred() at the end: false means the deadline passed with pred still false.
    template <class Pred>
    bool wait_until(std::unique_lock<std::mutex>& lock, TimePoint deadline, Pred pred) {
        while (!pred()) {
            if (wait_until(lock, deadline) == std::cv_status::timeout)
                return pred();
        }
        return true;
    }
    template <class Pred>
    bool wait_for(std::unique_lock<std::mutex>& lock, Duration d, Pred pred) {
        return wait_until(lock, clock().now() + d, std::move(pred));
    }

private:
    bool wait_impl(std::unique_lock<std::mutex>& lock, const TimePoint* deadline);
    std::mutex m_;
    detail::WaitNode* head_ = nullptr;
    detail::WaitNode* tail_ = nullptr;
};

// A flag that threads can wait for (a manual-reset event), through the clock.
class PLATFORM_API Event {
public:
    void set();
    void reset();
    bool is_set() const;
    void wait();
    // True when the event was set before the deadline.
    bool wait_until(TimePoint deadline);
    bool wait_for(Duration d) { return wait_until(clock().now() + d); }

private:
    mutable std::mutex m_;
    ConditionVariable cv_;
    bool set_ = false;
};

// One finished clock wait, as a VirtualClock records it when asked to.
struct WaitRecord {
    std::string who;                   // the participant's name, or "" when unnamed
    TimePoint begin;                   // virtual time when the wait started
    std::optional<TimePoint> deadline; // none for an untimed wait
    TimePoint end;                     // virtual time when it returned
    bool timed_out = false;            // reached its deadline (sleeps always do)
};

class PLATFORM_API VirtualClock final : public Clock {
public:
    // Starts at `start` (an arbitrary epoch well away from zero by default).
    explicit VirtualClock(TimePoint start = TimePoint(std::chrono::hours(24)));
    ~VirtualClock() override;
    VirtualClock(const VirtualClock&) = delete;
    VirtualClock& operator=(const VirtualClock&) = delete;

    TimePoint now() const override;
    void sleep_until(TimePoint deadline) override;
    bool is_virtual() const override { return true; }

    // Moves time forward by exactly d, firing every earlier deadline in order on the way; it
    // is the same as the calling thread sleeping d while taking part.
    void advance(Duration d);

    // Recording of finished waits, off by default.
    void record_waits(bool on);
    std::vector<WaitRecord> waits() const;
    void clear_waits();

    // Real time to wait, once all participants are blocked with no deadline, before
    // aborting as deadlocked (default 2 s).
    void set_deadlock_grace(std::chrono::milliseconds grace);

    // Number of threads taking part (including reserved places of timing::Thread).
    int participants() const;

    struct State;

protected:
    bool block(detail::WaitNode& node, std::unique_lock<std::mutex>& lk,
               const TimePoint* deadline) override;
    bool wake(detail::WaitNode& node) override;

private:
    friend class Participant;
    friend class ParticipantTicket;
    friend class ScopedClock;
    std::unique_ptr<State> s_;
};

// A place in the current clock reserved by one thread for a thread it is about to start.
// Until a Participant takes it over (or it is dropped), it counts as a running participant,
// so time cannot move before the new thread gets going. A no-op on the real clock.
class PLATFORM_API ParticipantTicket {
public:
    ParticipantTicket();
    ~ParticipantTicket();
    ParticipantTicket(ParticipantTicket&& other) noexcept;
    ParticipantTicket& operator=(ParticipantTicket&&) = delete;
    ParticipantTicket(const ParticipantTicket&) = delete;

private:
    friend class Participant;
    VirtualClock* clock_ = nullptr;
};

// RAII: the calling thread takes part in the current clock (or the one whose place the
// ticket reserved) while this lives. Nesting in one thread is allowed. A no-op on the real
// clock. The name shows in recorded waits.
class PLATFORM_API Participant {
public:
    explicit Participant(std::string name = {});
    explicit Participant(ParticipantTicket&& ticket, std::string name = {});
    ~Participant();
    Participant(const Participant&) = delete;
    Participant& operator=(const Participant&) = delete;

private:
    friend class VirtualClock;
    // Takes part in `clock` itself, whichever clock is current (for VirtualClock::advance).
    explicit Participant(VirtualClock& clock);
    void enter(VirtualClock* c, bool from_ticket, std::string name);
    VirtualClock* clock_ = nullptr;
    VirtualClock* prev_clock_ = nullptr;
    int prev_depth_ = 0;
    std::string prev_name_;
};

// A thread that takes part in the current clock from its first instruction to its last, and
// whose join() is a clock wait (so a participant may join it under a virtual clock).
// Destruction joins, as std::jthread does; an exception that escapes the body ends the
// process, as with std::thread.
class PLATFORM_API Thread {
public:
    Thread() = default;
    Thread(std::string name, std::function<void()> body);
    explicit Thread(std::function<void()> body) : Thread(std::string(), std::move(body)) {}
    ~Thread();
    Thread(Thread&&) noexcept;
    Thread& operator=(Thread&&) noexcept;

    bool joinable() const { return thread_.joinable(); }
    void join();

private:
    std::shared_ptr<Event> done_;
    std::thread thread_;
};

// RAII: installs `c` as the process-wide clock and restores the previous one when it ends.
// With a VirtualClock, the installing thread takes part while the ScopedClock lives.
// Scopes nest (last in, first out).
class PLATFORM_API ScopedClock {
public:
    explicit ScopedClock(Clock& c);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    Clock* previous_;
    std::unique_ptr<Participant> participant_;
};

} // namespace timing
