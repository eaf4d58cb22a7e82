/*
 * Joins the port's side and the scripted far side of a serial line through byte queues guarded by
 * one mutex. Far-side bytes wait in pending_ under their due time and move to input_ when a call
 * on the line collects them. Port bytes go straight to far_got_, or stay in output_ while a
 * capacity is set. Waiters share one condition variable and test their own condition again after
 * each wake. Responders run after the mutex is released, so they can call back into the line. The
 * private helpers do not lock and need the caller to hold the mutex.
 */
#include "serial/fake_line.h"

#include <algorithm>
#include <utility>

namespace serial {

FakeSerialLine::FakeSerialLine(std::string name) : name_(std::move(name)) {}

FakeSerialLine::~FakeSerialLine() = default;

// With no far rate set, any port rate matches.
bool FakeSerialLine::rate_ok() const {
    return !far_rate_ || *far_rate_ == settings_.baud;
}

// The map is ordered by due time, so the first entry still in the future ends the loop: with
// chunks due at 10 and 20 and now at 15, only the first moves. The rate is compared at this
// moment, not when the chunk was scheduled. A mismatch drops the whole chunk and leaves a single
// flag, however many bytes it had.
void FakeSerialLine::arrive_due(timing::TimePoint now) {
    while (!pending_.empty() && pending_.begin()->first <= now) {
        if (rate_ok())
            input_.insert(input_.end(), pending_.begin()->second.begin(),
                          pending_.begin()->second.end());
        else
            errors_ |= ce::kFrame;
        pending_.erase(pending_.begin());
    }
}

// Overwrites whatever time the caller left in the event. As the mutex is held, events are stored
// in the order in which they were stamped.
void FakeSerialLine::record(LineEvent e) {
    e.at = timing::now();
    events_.push_back(e);
}

void FakeSerialLine::far_write(const std::vector<std::uint8_t>& bytes) {
    far_write_at(timing::now(), bytes);
}

void FakeSerialLine::far_write(std::string_view bytes) {
    far_write(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

void FakeSerialLine::far_write_at(timing::TimePoint when, const std::vector<std::uint8_t>& bytes) {
    std::lock_guard<std::mutex> g(m_);
    // A time already past is allowed: the chunk is then moved to the input at once. The wake-up
    // below also matters for a future time, because a sleeping reader must work out its next wake
    // time again.
    pending_.emplace(when, bytes);
    arrive_due(timing::now());
    cv_.notify_all();
}

std::vector<std::uint8_t> FakeSerialLine::far_take() {
    std::lock_guard<std::mutex> g(m_);
    return std::exchange(far_got_, {});
}

std::vector<std::uint8_t> FakeSerialLine::far_read(std::size_t n,
                                                   const timing::TimePoint* deadline) {
    std::unique_lock<std::mutex> lk(m_);
    auto enough = [&] { return far_got_.size() >= n; };
    if (deadline)
        cv_.wait_until(lk, *deadline, enough);
    else
        cv_.wait(lk, enough);
    // After a time-out fewer than n bytes may be there, and bytes beyond n stay for the next call:
    // with 6 received and n of 4, 2 remain. Without a deadline the wait ends only when n bytes
    // have come.
    std::size_t k = std::min(n, far_got_.size());
    std::vector<std::uint8_t> out(far_got_.begin(), far_got_.begin() + static_cast<long>(k));
    far_got_.erase(far_got_.begin(), far_got_.begin() + static_cast<long>(k));
    return out;
}

void FakeSerialLine::set_responder(Responder responder) {
    std::lock_guard<std::mutex> g(m_);
    responder_ = std::move(responder);
}

void FakeSerialLine::set_far_rate(std::optional<std::uint32_t> baud) {
    std::lock_guard<std::mutex> g(m_);
    far_rate_ = baud;
}

void FakeSerialLine::hold_output(std::size_t capacity) {
    std::lock_guard<std::mutex> g(m_);
    capacity_ = capacity;
}

void FakeSerialLine::release_output() {
    std::vector<std::uint8_t> chunk;
    Responder responder;
    {
        std::lock_guard<std::mutex> g(m_);
        capacity_.reset();
        chunk = std::exchange(output_, {});
        // The rate is judged at release, not when the bytes were queued; on a mismatch the held
        // output is lost as a whole.
        if (!rate_ok())
            chunk.clear();
        far_got_.insert(far_got_.end(), chunk.begin(), chunk.end());
        // The responder is copied under the lock, so another thread may replace it while this copy
        // runs.
        responder = responder_;
        cv_.notify_all();
    }
    if (responder && !chunk.empty())
        responder(*this, chunk);
}

void FakeSerialLine::inject_errors(std::uint32_t ce_flags) {
    std::lock_guard<std::mutex> g(m_);
    errors_ |= ce_flags;
}

void FakeSerialLine::set_modem_status(std::uint32_t ms_bits) {
    std::lock_guard<std::mutex> g(m_);
    modem_ = ms_bits;
}

void FakeSerialLine::refuse_controls(bool refuse) {
    std::lock_guard<std::mutex> g(m_);
    refuse_controls_ = refuse;
}

std::vector<LineEvent> FakeSerialLine::events() const {
    std::lock_guard<std::mutex> g(m_);
    return events_;
}

void FakeSerialLine::clear_events() {
    std::lock_guard<std::mutex> g(m_);
    events_.clear();
}

bool FakeSerialLine::rts() const {
    std::lock_guard<std::mutex> g(m_);
    return rts_;
}

bool FakeSerialLine::dtr() const {
    std::lock_guard<std::mutex> g(m_);
    return dtr_;
}

bool FakeSerialLine::in_break() const {
    std::lock_guard<std::mutex> g(m_);
    return break_;
}

Settings FakeSerialLine::applied_settings() const {
    std::lock_guard<std::mutex> g(m_);
    return settings_;
}

Result FakeSerialLine::configure(const Settings& settings) {
    std::lock_guard<std::mutex> g(m_);
    settings_ = settings;
    LineEvent e{};
    e.kind = LineEvent::Kind::Settings;
    e.settings = settings;
    record(e);
    cv_.notify_all();
    return Result::ok();
}

Result FakeSerialLine::read_some(std::uint8_t* buf, std::size_t max, std::size_t& got) {
    std::lock_guard<std::mutex> g(m_);
    arrive_due(timing::now());
    got = std::min(max, input_.size());
    std::copy_n(input_.begin(), got, buf);
    input_.erase(input_.begin(), input_.begin() + static_cast<long>(got));
    return Result::ok();
}

Result FakeSerialLine::write_some(const std::uint8_t* buf, std::size_t n, std::size_t& put) {
    std::vector<std::uint8_t> chunk;
    Responder responder;
    {
        std::lock_guard<std::mutex> g(m_);
        put = 0;
        // Success with put at 0 tells the caller to wait; wait_writable uses the same xoff_ test.
        if (xoff_)
            return Result::ok();
        if (capacity_) {
            // The inner min keeps the unsigned subtraction from wrapping when the capacity was
            // lowered below what is queued: capacity 4 with 6 queued gives 4 - 4 = 0. With
            // capacity 8, 6 queued and n of 5, 2 bytes are taken.
            put = std::min(n, *capacity_ - std::min(*capacity_, output_.size()));
            output_.insert(output_.end(), buf, buf + put);
            return Result::ok();
        }
        // The port is told that everything was sent even at a wrong rate, as a sender cannot
        // notice the loss. The chunk then stays empty and the responder is not called.
        put = n;
        if (rate_ok()) {
            chunk.assign(buf, buf + n);
            far_got_.insert(far_got_.end(), chunk.begin(), chunk.end());
            responder = responder_;
        }
        cv_.notify_all();
    }
    if (responder && !chunk.empty())
        responder(*this, chunk);
    return Result::ok();
}

bool FakeSerialLine::wait_readable(const timing::TimePoint* deadline) {
    std::unique_lock<std::mutex> lk(m_);
    while (true) {
        timing::TimePoint now = timing::now();
        // Arrivals are collected before the deadline is tested, so a byte due exactly at the
        // deadline still counts as readable.
        arrive_due(now);
        if (!input_.empty())
            return true;
        if (deadline && now >= *deadline)
            return false;
        std::optional<timing::TimePoint> target;
        if (deadline)
            target = *deadline;
        // Sleeps until the earlier of the deadline and the next scheduled chunk: with a deadline
        // at 100 and a chunk due at 40, the wait ends at 40 and the loop collects it. If that
        // chunk is lost to a rate mismatch, the loop goes on waiting.
        if (!pending_.empty() && (!target || pending_.begin()->first < *target))
            target = pending_.begin()->first;
        if (target)
            cv_.wait_until(lk, *target);
        else
            cv_.wait(lk);
    }
}

bool FakeSerialLine::wait_writable(const timing::TimePoint* deadline) {
    std::unique_lock<std::mutex> lk(m_);
    // A capacity of 0 never has room, so a writer waits until release_output removes the limit.
    auto room = [&] { return !xoff_ && (!capacity_ || output_.size() < *capacity_); };
    if (!deadline) {
        cv_.wait(lk, room);
        return true;
    }
    return cv_.wait_until(lk, *deadline, room);
}

bool FakeSerialLine::wait_sent(const timing::TimePoint* deadline) {
    std::unique_lock<std::mutex> lk(m_);
    // output_ fills only while a capacity is set; otherwise this holds at once. Release or a
    // transmit purge empties it.
    auto sent = [&] { return output_.empty(); };
    if (!deadline) {
        cv_.wait(lk, sent);
        return true;
    }
    return cv_.wait_until(lk, *deadline, sent);
}

std::size_t FakeSerialLine::input_queue() {
    std::lock_guard<std::mutex> g(m_);
    arrive_due(timing::now());
    return input_.size();
}

std::size_t FakeSerialLine::output_queue() {
    std::lock_guard<std::mutex> g(m_);
    return output_.size();
}

Result FakeSerialLine::set_rts(bool on) {
    std::lock_guard<std::mutex> g(m_);
    if (refuse_controls_)
        return Result::fail(kGenFailure, name_ + ": setting RTS was refused");
    rts_ = on;
    LineEvent e{};
    e.kind = LineEvent::Kind::Rts;
    e.on = on;
    record(e);
    cv_.notify_all();
    return Result::ok();
}

Result FakeSerialLine::set_dtr(bool on) {
    std::lock_guard<std::mutex> g(m_);
    if (refuse_controls_)
        return Result::fail(kGenFailure, name_ + ": setting DTR was refused");
    dtr_ = on;
    LineEvent e{};
    e.kind = LineEvent::Kind::Dtr;
    e.on = on;
    record(e);
    cv_.notify_all();
    return Result::ok();
}

Result FakeSerialLine::set_break(bool on) {
    std::lock_guard<std::mutex> g(m_);
    break_ = on;
    LineEvent e{};
    e.kind = LineEvent::Kind::Break;
    e.on = on;
    record(e);
    cv_.notify_all();
    return Result::ok();
}

Result FakeSerialLine::set_xoff(bool off) {
    std::lock_guard<std::mutex> g(m_);
    xoff_ = off;
    cv_.notify_all();
    return Result::ok();
}

Result FakeSerialLine::purge(std::uint32_t flags) {
    std::lock_guard<std::mutex> g(m_);
    // No operation is in progress under the lock, so the abort flags act just like the clear
    // flags. Chunks in pending_ are kept and still arrive at their time.
    if (flags & (purge::kRxAbort | purge::kRxClear))
        input_.clear();
    if (flags & (purge::kTxAbort | purge::kTxClear))
        output_.clear();
    LineEvent e{};
    e.kind = LineEvent::Kind::Purge;
    e.flags = flags;
    record(e);
    cv_.notify_all();
    return Result::ok();
}

std::uint32_t FakeSerialLine::take_errors() {
    std::lock_guard<std::mutex> g(m_);
    return std::exchange(errors_, 0u);
}

std::uint32_t FakeSerialLine::modem_status() {
    std::lock_guard<std::mutex> g(m_);
    return modem_;
}

} // namespace serial
