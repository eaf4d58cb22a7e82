/*
 * Moves bytes between the far side of a pseudo-terminal and the port on its slave, adding a rate
 * filter, byte counts and line signals that the kernel's pair lacks. create opens both ends and
 * registers a shared link, which a port in this process can look up by slave path. write adds to
 * the link's count towards the port, read takes from the segments queued for the far side, and
 * both can wait on the link's condition variable. The link's mutex guards that shared state and
 * the far side's rate.
 */
#include "serial/pty.h"

#include "serial/portmap.h"
#include "serial/pty_link.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace serial {

Result PtyPair::create(std::unique_ptr<PtyPair>& pair) {
    int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0)
        return Result::fail(kGenFailure,
                            std::string("cannot open a pseudo-terminal: ") + std::strerror(errno));
    char name[256];
    if (::grantpt(m) != 0 || ::unlockpt(m) != 0 || ::ptsname_r(m, name, sizeof name) != 0) {
        // errno is saved first because close may overwrite it.
        int err = errno;
        ::close(m);
        return Result::fail(kGenFailure,
                            std::string("cannot set up a pseudo-terminal: ") + std::strerror(err));
    }
    int s = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (s < 0) {
        int err = errno;
        ::close(m);
        return Result::fail(kGenFailure,
                            std::string("cannot open ") + name + ": " + std::strerror(err));
    }
    // Raw from the start: bytes written before the port opens must not be echoed or edited.
    termios t{};
    ::tcgetattr(s, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(s, TCSANOW, &t);
    ::fcntl(m, F_SETFL, ::fcntl(m, F_GETFL) | O_NONBLOCK);

    // From here the object owns both descriptors and its destructor closes them; the failure paths
    // above had to close the master by hand.
    std::unique_ptr<PtyPair> p(new PtyPair());
    p->master_ = m;
    p->slave_ = s;
    p->slave_path_ = name;
    p->link_ = std::make_shared<detail::PtyLink>();
    p->link_->slave_path = name;
    detail::register_link(p->link_);
    pair = std::move(p);
    return Result::ok();
}

// The mapping goes first, so new opens of the name no longer resolve to this slave. The link is
// unregistered while the slave is still open and its path can still be resolved; a port that holds
// the shared link then sees far_closed and the emptied counts.
PtyPair::~PtyPair() {
    if (mapped_)
        clear_port_path(*mapped_);
    if (link_) {
        detail::unregister_link(link_);
        std::lock_guard<std::mutex> g(link_->m);
        link_->far_closed = true;
        // Nobody will read what the port sent, nor send what was counted: a flush or read
        // waiting for those bytes must end.
        link_->to_far.clear();
        link_->to_port = 0;
        link_->cv.notify_all();
    }
    if (slave_ >= 0)
        ::close(slave_);
    if (master_ >= 0)
        ::close(master_);
}

// A pair holds one mapping at a time. Moving from COM3 to COM4 clears COM3 outright and does not
// bring back a path set there earlier.
void PtyPair::map_to(int port) {
    if (mapped_ && *mapped_ != port)
        clear_port_path(*mapped_);
    set_port_path(port, slave_path_);
    mapped_ = port;
}

std::optional<Settings> PtyPair::port_settings() const {
    Settings s;
    if (!detail::read_settings(slave_, s))
        return std::nullopt;
    std::lock_guard<std::mutex> g(link_->m);
    if (link_->applied) {
        Settings a = *link_->applied;
        a.baud = s.baud; // the slave's rate is the truth, also for a port outside this process
        return a;
    }
    return s;
}

// Gives 0 when the slave cannot be read, which matches only a far side that accepts any rate.
std::uint32_t PtyPair::port_baud() const {
    Settings s;
    return detail::read_settings(slave_, s) ? s.baud : 0;
}

// Callers hold the link's mutex, under which set_rate changes rate_.
bool PtyPair::rate_matches(std::uint32_t baud) const {
    return rate_ == 0 || baud == rate_;
}

void PtyPair::set_rate(std::uint32_t baud) {
    std::lock_guard<std::mutex> g(link_->m);
    rate_ = baud;
}

bool PtyPair::port_open() const {
    std::lock_guard<std::mutex> g(link_->m);
    return link_->port_open;
}

Result PtyPair::write(const void* data, std::size_t n) {
    auto* p = static_cast<const std::uint8_t*>(data);
    std::unique_lock<std::mutex> lk(link_->m);
    // The rate is compared once, before the loop; on a mismatch the whole buffer is dropped and
    // the call still succeeds.
    if (!rate_matches(port_baud())) {
        // A box at another rate: what it sends arrives as noise, which the UART reports.
        link_->injected_errors |= ce::kFrame;
        link_->cv.notify_all();
        return Result::ok();
    }
    std::size_t done = 0;
    int full = 0;
    while (done < n) {
        // Only a port of this process reads the counted bytes; for any other, send all.
        std::size_t room = n - done;
        if (link_->port_open) {
            if (link_->to_port >= detail::kInFlightLimit) {
                // After waking, port_open is tested anew: the port may have closed, and then the
                // limit no longer applies.
                link_->cv.wait(lk);
                continue;
            }
            // With 3900 bytes in flight and 300 to send, this pass writes at most 100, and a later
            // one waits for the port to read.
            room = std::min(room, detail::kInFlightLimit - link_->to_port);
        }
        ssize_t k = ::write(master_, p + done, room);
        if (k < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                // Nobody reads the slave (a port elsewhere that stopped reading): after a
                // second the rest is lost, as on a line whose receiver overflows.
                if (++full > 1000) {
                    link_->injected_errors |= ce::kRxOver;
                    return Result::ok();
                }
                // The lock is released for the sleep so other users of the link can go on. The
                // count of full passes covers the entire call and is not reset by a successful
                // write.
                lk.unlock();
                timing::sleep_for(std::chrono::milliseconds(1));
                lk.lock();
                continue;
            }
            return Result::fail(kIoDevice, "writing to the far side of " + slave_path_ +
                                               " failed: " + std::strerror(errno));
        }
        done += static_cast<std::size_t>(k);
        if (link_->port_open)
            link_->to_port += static_cast<std::size_t>(k);
        link_->cv.notify_all();
    }
    return Result::ok();
}

std::size_t PtyPair::read(void* buf, std::size_t max, const timing::TimePoint* deadline) {
    auto* out = static_cast<std::uint8_t*>(buf);
    if (max == 0)
        return 0;
    std::vector<std::uint8_t> tmp;
    std::unique_lock<std::mutex> lk(link_->m);
    while (true) {
        std::size_t counted = link_->to_far_total();
        if (counted > 0 && !detail::settle(master_, counted)) {
            // Out of step (should not happen): trust what the kernel holds.
            std::size_t have = detail::readable(master_);
            link_->to_far.clear();
            if (have > 0)
                link_->to_far.push_back({have, port_baud()});
            counted = have;
        }
        // Reading no more than was counted keeps each byte matched to a segment, and so to the
        // rate it was sent at.
        std::size_t want = counted > 0 ? std::min(max, counted) : max;
        tmp.resize(want);
        ssize_t k = ::read(master_, tmp.data(), want);
        if (k > 0) {
            std::size_t got = 0;
            std::size_t left = static_cast<std::size_t>(k);
            std::size_t pos = 0;
            if (link_->to_far.empty()) {
                // Bytes from a port outside this process: tag them with its rate now.
                if (rate_matches(port_baud())) {
                    std::memcpy(out, tmp.data(), left);
                    got = left;
                }
            } else {
                // Example: segments of 10 bytes at 9600 and 5 at 19200, far side fixed at 9600,
                // max 12. If the read takes 12, the first 10 are copied, 2 are dropped and a
                // segment of 3 stays; got is 10.
                while (left > 0 && !link_->to_far.empty()) {
                    detail::PtyLink::Segment& seg = link_->to_far.front();
                    std::size_t take = std::min(seg.count, left);
                    if (rate_matches(seg.baud)) {
                        std::memcpy(out + got, tmp.data() + pos, take);
                        got += take;
                    }
                    pos += take;
                    left -= take;
                    seg.count -= take;
                    if (seg.count == 0)
                        link_->to_far.pop_front();
                }
            }
            link_->cv.notify_all();
            if (got > 0)
                return got;
            continue; // all of it was sent at the wrong rate
        }
        timing::Clock& c = timing::clock();
        // The deadline is tested after a read attempt, so a call whose deadline has passed still
        // collects bytes that are already there.
        if (deadline && c.now() >= *deadline)
            return 0;
        if (link_->port_open) {
            if (!deadline)
                link_->cv.wait(lk);
            else
                link_->cv.wait_until(lk, *deadline);
            continue;
        }
        // No port of this process: poll the master, without holding the link.
        lk.unlock();
        timing::TimePoint next = c.now() + std::chrono::milliseconds(1);
        // A virtual clock is advanced by sleeping on it, in steps of 1 ms cut short at the
        // deadline; with a real one the thread blocks in poll for up to 10 ms.
        if (c.is_virtual()) {
            c.sleep_until(deadline ? std::min(next, *deadline) : next);
        } else {
            pollfd p{master_, POLLIN, 0};
            ::poll(&p, 1, 10);
        }
        lk.lock();
    }
}

// The buffer starts at max bytes and shrinks to what came; it is empty after a time-out.
std::vector<std::uint8_t> PtyPair::read_for(timing::Duration timeout, std::size_t max) {
    std::vector<std::uint8_t> out(max);
    timing::TimePoint deadline = timing::now() + timeout;
    std::size_t n = read(out.data(), max, &deadline);
    out.resize(n);
    return out;
}

void PtyPair::inject_errors(std::uint32_t ce_flags) {
    std::lock_guard<std::mutex> g(link_->m);
    link_->injected_errors |= ce_flags;
}

void PtyPair::set_modem_status(std::uint32_t ms_bits) {
    std::lock_guard<std::mutex> g(link_->m);
    link_->modem_status = ms_bits;
}

// Returns a copy, so the caller can walk it while the port adds more.
std::vector<LineEvent> PtyPair::events() const {
    std::lock_guard<std::mutex> g(link_->m);
    return link_->events;
}

void PtyPair::clear_events() {
    std::lock_guard<std::mutex> g(link_->m);
    link_->events.clear();
}

bool PtyPair::rts() const {
    std::lock_guard<std::mutex> g(link_->m);
    return link_->rts;
}

bool PtyPair::dtr() const {
    std::lock_guard<std::mutex> g(link_->m);
    return link_->dtr;
}

} // namespace serial
