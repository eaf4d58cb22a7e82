/*
 * Carries out waits on whichever clock is installed, real or virtual. A ConditionVariable lists a
 * node for the blocked thread and hands it to the clock's block(); a notify walks that list and
 * calls wake() on the clock each node was started with. The virtual clock keeps its time, its
 * counts of threads and its blocked waits under one mutex, and moves time only when no counted
 * thread is running. Tickets, Participants and Threads keep those counts right. Where both are
 * needed, the condition variable's mutex is locked before the clock's.
 */
#include "timing/clock.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <list>
#include <sstream>

namespace timing {

namespace {

// Null stands for the real clock, so clock() works before anything is installed.
std::atomic<Clock*> g_current{nullptr};

// Which virtual clock this thread takes part in, how deeply, and under which name.
struct ThreadPart {
    VirtualClock* clock = nullptr;
    // Counts nested Participants of this thread on the same clock; only the outermost one changes
    // the clock's own counts.
    int depth = 0;
    std::string name;
};
thread_local ThreadPart t_part;

[[noreturn]] void fatal(const std::string& msg) {
    std::fprintf(stderr, "timing: %s\n", msg.c_str());
    std::fflush(stderr);
    std::abort();
}

double ms_of(TimePoint tp) {
    return std::chrono::duration<double, std::milli>(tp.time_since_epoch()).count();
}

} // namespace

// ---- Clock ------------------------------------------------------------------------------

Clock::~Clock() = default;

// The cast to 32 bits does the wrapping: 4294967301 ms, five past 2^32, gives 5. A virtual clock
// at its default start of 24 hours gives 86400000.
std::uint32_t Clock::tick_count() const {
    auto ms = std::chrono::duration_cast<Milliseconds>(now().time_since_epoch()).count();
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms));
}

// ---- RealClock --------------------------------------------------------------------------

TimePoint RealClock::now() const {
    return std::chrono::steady_clock::now();
}

void RealClock::sleep_until(TimePoint deadline) {
    // steady_clock is CLOCK_MONOTONIC here; an absolute sleep does not drift on EINTR.
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch());
    // A deadline before the epoch has already passed, and a negative remainder would not be a
    // valid tv_nsec.
    if (ns.count() < 0)
        return;
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns.count() / 1000000000);
    ts.tv_nsec = static_cast<long>(ns.count() % 1000000000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

bool RealClock::block(detail::WaitNode& node, std::unique_lock<std::mutex>& lk,
                      const TimePoint* deadline) {
    // Only `woken` ends the wait, so a spurious return of the condition variable goes round again.
    while (!node.woken) {
        if (deadline == nullptr) {
            node.cv.wait(lk);
        } else if (node.cv.wait_until(lk, *deadline) == std::cv_status::timeout) {
            // Marked under lk, so a notify arriving before this thread unlinks its node gets false
            // from wake() and can go to another waiter.
            node.woken = true;
            break;
        }
    }
    return node.notified;
}

// Takes no lock of its own: the notifying ConditionVariable holds its internal mutex, the same one
// block() waits with.
bool RealClock::wake(detail::WaitNode& node) {
    if (node.woken)
        return false;
    node.woken = true;
    node.notified = true;
    node.cv.notify_one();
    return true;
}

RealClock& real_clock() {
    static RealClock c;
    return c;
}

// The acquire load pairs with the exchange in ScopedClock, so a thread that sees a new clock also
// sees it fully built.
Clock& clock() {
    Clock* c = g_current.load(std::memory_order_acquire);
    return c ? *c : real_clock();
}

// ---- waiting for a file descriptor -----------------------------------------------------

bool wait_fd(int fd, short events, const TimePoint* deadline) {
    // Fetched once, so a clock installed during the wait does not change the time base of this
    // deadline.
    Clock& c = clock();
    while (true) {
        pollfd p{fd, events, 0};
        const TimePoint now = c.now();
        if (c.steps_fd_waits()) {
            // Polled before the deadline is tested, so a descriptor that is ready at the deadline
            // itself still counts as ready.
            if (::poll(&p, 1, 0) > 0)
                return true;
            if (deadline && now >= *deadline)
                return false;
            const TimePoint next = now + std::chrono::milliseconds(1);
            // On a virtual clock a deadline 2.5 ms away gives sleeps of 1, 1 and 0.5 ms, then one
            // last poll.
            c.sleep_until(deadline ? std::min(next, *deadline) : next);
            continue;
        }
        int ms = -1;
        if (deadline) {
            // Rounded up, so the wait never ends before the deadline; capped, so a far
            // deadline cannot overflow poll's int.
            const auto left = std::chrono::ceil<Milliseconds>(*deadline - now).count();
            // With 0.2 ms left this polls for 1 ms; with ten minutes left it polls for 60000 ms
            // and the loop comes back for the rest.
            ms = left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60000));
        }
        const int r = ::poll(&p, 1, ms);
        if (r > 0)
            return true;
        if (r < 0 && errno != EINTR)
            return true; // the caller's next call on fd reports the error
        // Reached after a time-out, a capped slice or a signal; if time remains, the next round
        // works out a new poll time.
        if (deadline && c.now() >= *deadline)
            return false;
    }
}

// ---- ConditionVariable ------------------------------------------------------------------

ConditionVariable::ConditionVariable() = default;
// No thread may still be waiting: a waiter goes on to use the mutex and list here after it wakes.
ConditionVariable::~ConditionVariable() = default;

// Offers the notify to the longest waiting node first and stops at the first that accepts. With no
// such node the notify is lost, so callers must keep their condition in a variable of their own.
void ConditionVariable::notify_one() {
    std::lock_guard<std::mutex> g(m_);
    for (detail::WaitNode* n = head_; n; n = n->next) {
        if (n->clock->wake(*n))
            return;
    }
}

void ConditionVariable::notify_all() {
    std::lock_guard<std::mutex> g(m_);
    // Woken nodes stay linked until their own threads get m_, so following `next` after a wake is
    // valid.
    for (detail::WaitNode* n = head_; n; n = n->next)
        n->clock->wake(*n);
}

void ConditionVariable::wait(std::unique_lock<std::mutex>& lock) {
    wait_impl(lock, nullptr);
}

std::cv_status ConditionVariable::wait_until(std::unique_lock<std::mutex>& lock,
                                             TimePoint deadline) {
    return wait_impl(lock, &deadline) ? std::cv_status::no_timeout : std::cv_status::timeout;
}

// The node lives on this thread's stack, and only this thread links and unlinks it, both times
// holding m_.
bool ConditionVariable::wait_impl(std::unique_lock<std::mutex>& lock, const TimePoint* deadline) {
    detail::WaitNode node;
    // Remembered in the node so that a notify reaches the clock the thread is blocked on, even if
    // another has been installed since.
    node.clock = &clock();
    std::unique_lock<std::mutex> lk(m_);
    node.prev = tail_;
    if (tail_)
        tail_->next = &node;
    else
        head_ = &node;
    tail_ = &node;
    // The node is listed before the caller's lock is released: a notify that follows a
    // change made under that lock cannot be missed.
    lock.unlock();
    bool notified = node.clock->block(node, lk, deadline);
    if (node.prev)
        node.prev->next = node.next;
    else
        head_ = node.next;
    if (node.next)
        node.next->prev = node.prev;
    else
        tail_ = node.prev;
    // Released before the caller's lock is taken: a thread holding that lock may be in a notify
    // waiting for m_, and the two would deadlock.
    lk.unlock();
    lock.lock();
    return notified;
}

// ---- Event ------------------------------------------------------------------------------

void Event::set() {
    std::lock_guard<std::mutex> g(m_);
    set_ = true;
    // Notified with m_ held, so a waiter cannot see the flag and return while notify_all is still
    // using cv_.
    cv_.notify_all();
}

// Waiters test the flag again after waking, so one that has not got m_ back before the reset goes
// on waiting.
void Event::reset() {
    std::lock_guard<std::mutex> g(m_);
    set_ = false;
}

bool Event::is_set() const {
    std::lock_guard<std::mutex> g(m_);
    return set_;
}

void Event::wait() {
    std::unique_lock<std::mutex> lk(m_);
    cv_.wait(lk, [&] { return set_; });
}

// An event that is already set gives true even when the deadline has passed, as the flag is tested
// before any wait.
bool Event::wait_until(TimePoint deadline) {
    std::unique_lock<std::mutex> lk(m_);
    return cv_.wait_until(lk, deadline, [&] { return set_; });
}

// ---- VirtualClock -----------------------------------------------------------------------

namespace {
// One blocked wait. It lives on the waiting thread's stack, and wait_entry() takes it off the list
// before that thread returns.
struct Entry {
    detail::WaitNode* node;
    std::optional<TimePoint> deadline;
    // Whether the blocked thread counts in `running`; fixed when the wait starts, so that the wake
    // gives back exactly what the wait took.
    bool participant;
    std::string who;
    TimePoint begin;
    bool timed_out = false;
};
} // namespace

// Everything here is guarded by `mu`, and the member functions expect it to be held.
struct VirtualClock::State {
    mutable std::mutex mu;
    TimePoint now;
    int participants = 0;         // threads taking part plus reserved places
    int running = 0;              // of those, the ones not blocked in a clock wait
    std::uint64_t generation = 0; // moves on every change; a stuck value means no progress
    std::list<Entry*> waiting;    // in the order the waits started
    bool recording = false;
    std::vector<WaitRecord> records;
    std::chrono::milliseconds grace{2000};

    // Wakes `e` as timed out or notified; the woken participant counts as running at once,
    // so nothing else becomes due before it has run.
    void wake_entry(Entry& e, bool notified) {
        e.node->woken = true;
        e.node->notified = notified;
        e.timed_out = !notified;
        // If two participants sleep until the same instant, waking the first makes running 1, so
        // step() leaves the second alone until the first blocks again.
        if (e.participant)
            ++running;
        ++generation;
        e.node->cv.notify_one();
    }

    Entry* earliest() {
        Entry* best = nullptr;
        for (Entry* e : waiting) {
            // Woken entries stay listed until their threads get mu, so they must be skipped or
            // they would be woken twice.
            if (e->node->woken || !e->deadline)
                continue;
            if (!best || *e->deadline < *best->deadline)
                best = e; // ties keep the first to start waiting (list order)
        }
        return best;
    }

    // When nobody can run, the earliest deadline becomes now and its waiter wakes. When no
    // wait has a deadline, one waiter is kicked to run the deadlock check.
    void step() {
        if (running > 0)
            return;
        if (Entry* e = earliest()) {
            // With waits due at 10, 10 and 25 ms, the first step moves time to 10, the second
            // wakes the other waiter without moving it, and the third moves it to 25.
            if (*e->deadline > now)
                now = *e->deadline;
            wake_entry(*e, false);
            return;
        }
        for (Entry* e : waiting) {
            if (!e->node->woken) {
                // `woken` stays false, so this does not end the wait; the thread only goes round
                // the loop in wait_entry() and tests stuck() itself.
                e->node->cv.notify_one();
                return;
            }
        }
    }

    bool stuck() {
        if (running > 0)
            return false;
        // An untimed wait cannot move time, so only a pending deadline shows that something is
        // still going to happen.
        for (Entry* e : waiting)
            if (!e->node->woken && e->deadline)
                return false;
        return true;
    }

    // Called only when stuck() holds, so the entries not yet woken have no deadline and "untimed
    // wait" fits them.
    std::string describe() const {
        std::ostringstream os;
        os << "every thread taking part in the virtual clock is blocked and no wait has a "
              "deadline (deadlock) at t="
           << ms_of(now) << " ms; blocked waits:";
        for (const Entry* e : waiting) {
            if (e->node->woken)
                continue;
            os << "\n  " << (e->who.empty() ? "(unnamed thread)" : e->who)
               << ": untimed wait since t=" << ms_of(e->begin) << " ms"
               << (e->participant ? "" : " (not taking part)");
        }
        return os.str();
    }

    // Blocks the caller (holding mu) until its entry is woken.
    void wait_entry(std::unique_lock<std::mutex>& g, Entry& e) {
        // Listed before step() runs, so the last thread to block can pick its own deadline: a lone
        // sleeper moves time and wakes itself without blocking.
        waiting.push_back(&e);
        if (e.participant)
            --running;
        ++generation;
        while (!e.node->woken) {
            step();
            if (e.node->woken)
                break;
            if (stuck()) {
                // A thread outside the clock may still notify: give it the grace period of
                // real time, however often this waiter is kicked meanwhile.
                const std::uint64_t seen = generation;
                // Fixed once, outside the inner loop, so that repeated kicks cannot push the end
                // of the grace period back.
                const auto until = std::chrono::steady_clock::now() + grace;
                while (!e.node->woken && generation == seen && stuck()) {
                    if (e.node->cv.wait_until(g, until) == std::cv_status::timeout) {
                        // Tested again because a change may have come just as the time ran out; in
                        // that case the outer loop starts afresh.
                        if (!e.node->woken && generation == seen && stuck())
                            fatal(describe());
                        break;
                    }
                }
            } else {
                // No time-out is needed: a wake or a kick from step() notifies this thread, and
                // the loop then looks at the state again.
                e.node->cv.wait(g);
            }
        }
        waiting.remove(&e);
        // For a participant `now` is still the instant of its wake, since it has counted as
        // running from then on. Time may have moved on for a thread not taking part.
        if (recording)
            records.push_back(WaitRecord{e.who, e.begin, e.deadline, now, e.timed_out});
    }
};

VirtualClock::VirtualClock(TimePoint start) : s_(std::make_unique<State>()) {
    s_->now = start;
}

VirtualClock::~VirtualClock() {
    std::lock_guard<std::mutex> g(s_->mu);
    if (!s_->waiting.empty() || s_->participants != 0)
        fatal("a VirtualClock was destroyed while threads still wait on it or take part in it "
              "(declare the clock before the ScopedClock and the threads that use it)");
}

TimePoint VirtualClock::now() const {
    std::lock_guard<std::mutex> g(s_->mu);
    return s_->now;
}

void VirtualClock::sleep_until(TimePoint deadline) {
    detail::WaitNode node;
    node.clock = this;
    std::unique_lock<std::mutex> g(s_->mu);
    // A deadline already reached is no wait at all: nothing is recorded and no other waiter gets a
    // turn.
    if (deadline <= s_->now)
        return;
    // A thread that takes part in a different clock counts here as an outsider.
    Entry e{&node, deadline, t_part.clock == this, t_part.name, s_->now};
    s_->wait_entry(g, e);
}

void VirtualClock::advance(Duration d) {
    if (d <= Duration::zero())
        return;
    // This clock, not the current one: the caller may advance a clock it has not installed.
    Participant p(*this);
    // From 0, with other threads due at 10 and 20 ms, advance(25 ms) lets each run until it blocks
    // again and then returns at 25.
    sleep_for(d);
}

bool VirtualClock::block(detail::WaitNode& node, std::unique_lock<std::mutex>& lk,
                         const TimePoint* deadline) {
    std::unique_lock<std::mutex> g(s_->mu);
    if (deadline && *deadline <= s_->now) {
        node.woken = true;
        return false;
    }
    Entry e{&node, deadline ? std::optional<TimePoint>(*deadline) : std::nullopt,
            t_part.clock == this, t_part.name, s_->now};
    // Gives wake() the way from the node back to its entry; null means the node is not blocked on
    // this clock.
    node.clock_data = &e;
    // Registered with the clock: a waker now needs mu, which the wait below releases.
    lk.unlock();
    s_->wait_entry(g, e);
    node.clock_data = nullptr;
    // Must come before lk is locked: wake() takes mu while its caller holds lk's mutex, so the
    // opposite order here could deadlock.
    g.unlock();
    lk.lock();
    return node.notified;
}

bool VirtualClock::wake(detail::WaitNode& node) {
    std::lock_guard<std::mutex> g(s_->mu);
    // A node that has timed out but is still linked is refused, which lets notify_one try the next
    // waiter.
    if (node.woken || node.clock_data == nullptr)
        return false;
    s_->wake_entry(*static_cast<Entry*>(node.clock_data), true);
    return true;
}

void VirtualClock::record_waits(bool on) {
    std::lock_guard<std::mutex> g(s_->mu);
    s_->recording = on;
}

std::vector<WaitRecord> VirtualClock::waits() const {
    std::lock_guard<std::mutex> g(s_->mu);
    return s_->records;
}

void VirtualClock::clear_waits() {
    std::lock_guard<std::mutex> g(s_->mu);
    s_->records.clear();
}

// A grace period already running keeps its old end, as wait_entry() works that out at its start.
void VirtualClock::set_deadlock_grace(std::chrono::milliseconds grace) {
    std::lock_guard<std::mutex> g(s_->mu);
    s_->grace = grace;
}

int VirtualClock::participants() const {
    std::lock_guard<std::mutex> g(s_->mu);
    return s_->participants;
}

// ---- participation ----------------------------------------------------------------------

ParticipantTicket::ParticipantTicket() {
    Clock& c = clock();
    if (!c.is_virtual())
        return;
    // The cast relies on is_virtual() being true for no other kind of clock.
    clock_ = static_cast<VirtualClock*>(&c);
    std::lock_guard<std::mutex> g(clock_->s_->mu);
    ++clock_->s_->participants;
    ++clock_->s_->running;
    ++clock_->s_->generation;
}

ParticipantTicket::ParticipantTicket(ParticipantTicket&& other) noexcept : clock_(other.clock_) {
    // The source is emptied so that the reserved place is given back or taken over just once.
    other.clock_ = nullptr;
}

ParticipantTicket::~ParticipantTicket() {
    if (!clock_)
        return;
    std::lock_guard<std::mutex> g(clock_->s_->mu);
    --clock_->s_->participants;
    --clock_->s_->running;
    ++clock_->s_->generation;
    // This place may have been the last one running; without a step here the blocked waiters would
    // have nobody to move time for them.
    clock_->s_->step();
}

Participant::Participant(std::string name) {
    Clock& c = clock();
    if (c.is_virtual())
        enter(static_cast<VirtualClock*>(&c), false, std::move(name));
}

Participant::Participant(VirtualClock& clock) {
    enter(&clock, false, {});
}

Participant::Participant(ParticipantTicket&& ticket, std::string name) {
    VirtualClock* c = ticket.clock_;
    // The place now belongs to this Participant, so the ticket's destructor must not give it back
    // as well.
    ticket.clock_ = nullptr;
    if (c)
        enter(c, true, std::move(name));
}

void Participant::enter(VirtualClock* c, bool from_ticket, std::string name) {
    clock_ = c;
    prev_clock_ = t_part.clock;
    prev_depth_ = t_part.depth;
    prev_name_ = t_part.name;
    // Worked out before t_part changes, since it decides whether this thread adds to the clock's
    // counts.
    bool nested = t_part.clock == c;
    // An empty name keeps the one from the enclosing Participant.
    if (!name.empty())
        t_part.name = std::move(name);
    std::lock_guard<std::mutex> g(c->s_->mu);
    if (nested) {
        ++t_part.depth;
        if (from_ticket) {
            // The reserved place is not needed: this thread already counts.
            --c->s_->participants;
            --c->s_->running;
        }
        return;
    }
    t_part.clock = c;
    t_part.depth = 1;
    // A ticket has already been counted. With one participant starting a thread, the ticket makes
    // the count 2 and taking it over leaves it at 2; counting again would stop time for good.
    if (!from_ticket) {
        ++c->s_->participants;
        ++c->s_->running;
    }
    ++c->s_->generation;
}

// Has to run on the thread that made the object, in reverse order of nesting, because it restores
// that thread's t_part.
Participant::~Participant() {
    if (!clock_)
        return;
    bool leaving = t_part.depth == 1 && t_part.clock == clock_;
    {
        std::lock_guard<std::mutex> g(clock_->s_->mu);
        if (leaving) {
            --clock_->s_->participants;
            --clock_->s_->running;
            ++clock_->s_->generation;
            clock_->s_->step();
        }
    }
    if (leaving) {
        // Goes back to the outer clock and its depth when a Participant on one clock was nested
        // inside one on another.
        t_part.clock = prev_clock_;
        t_part.depth = prev_depth_;
    } else {
        --t_part.depth;
    }
    t_part.name = prev_name_;
}

// ---- Thread -----------------------------------------------------------------------------

Thread::Thread(std::string name, std::function<void()> body) : done_(std::make_shared<Event>()) {
    // Taken on the starting thread; if the thread cannot be started, the ticket's destructor gives
    // the place back.
    ParticipantTicket ticket;
    thread_ = std::thread([ticket = std::move(ticket), name = std::move(name),
                           body = std::move(body), done = done_]() mutable {
        {
            Participant p(std::move(ticket), std::move(name));
            body();
            // Set while still taking part: the joiner is running again before this thread
            // stops counting, so time cannot slip in between.
            done->set();
        }
    });
}

Thread::~Thread() {
    if (joinable())
        join();
}

Thread::Thread(Thread&& other) noexcept = default;

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        // Assigning over a std::thread that is still joinable would end the process, so the old
        // one is joined first.
        if (joinable())
            join();
        done_ = std::move(other.done_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

void Thread::join() {
    // Waits through the clock, so time can move while the body finishes. The plain join that
    // follows only covers the thread's last few steps.
    if (done_)
        done_->wait();
    thread_.join();
}

// ---- ScopedClock ------------------------------------------------------------------------

ScopedClock::ScopedClock(Clock& c) : previous_(g_current.exchange(&c, std::memory_order_acq_rel)) {
    // The exchange above has already installed `c`, so the Participant, which asks clock(), joins
    // this clock and not the previous one.
    if (c.is_virtual())
        participant_ = std::make_unique<Participant>();
}

ScopedClock::~ScopedClock() {
    // Leaves the clock while it is still installed; this can move time for waiters that remain on
    // it.
    participant_.reset();
    g_current.store(previous_, std::memory_order_release);
}

} // namespace timing
