// Internal: what a PtyPair and a termios port on its slave share when both live in this
// process. The bytes that cross a pseudo-terminal pass through a kernel work queue, so a byte
// written on one side shows up on the other a little later in real time. To keep virtual
// boxes deterministic under a virtual clock, both ends count the bytes in flight here and
// wake each other through a clock condition variable: a reader that knows bytes are on their
// way waits for the kernel (in real time, microseconds) instead of letting virtual time run.
#pragma once

#include "serial/types.h"
#include "timing/clock.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace serial::detail {

// The most bytes in flight one way: below what the pty line discipline buffers (4095), so
// every counted byte can be read at once.
constexpr std::size_t kInFlightLimit = 4000;

struct PtyLink {
    std::mutex m;
    timing::ConditionVariable cv;
    std::string slave_path;

    bool port_open = false;  // a termios port of this process has the slave open
    bool far_closed = false; // the PtyPair is gone
    std::size_t to_port = 0; // bytes the far side wrote that the port has not read

    struct Segment {
        std::size_t count;
        std::uint32_t baud; // the rate the port had set when it wrote them
    };
    std::deque<Segment> to_far; // bytes the port wrote that the far side has not read
    std::size_t to_far_total() const {
        std::size_t n = 0;
        for (const Segment& s : to_far)
            n += s.count;
        return n;
    }

    std::uint32_t injected_errors = 0;
    std::uint32_t modem_status = 0;
    bool rts = false;
    bool dtr = false;
    bool brk = false;
    std::vector<LineEvent> events;
    // What a port of this process applied last: a pty's termios keeps the rate and stop bits
    // but always reads back 8 data bits without parity.
    std::optional<Settings> applied;
};

std::shared_ptr<PtyLink> find_link(const std::string& path);
void register_link(const std::shared_ptr<PtyLink>& link);
void unregister_link(const std::shared_ptr<PtyLink>& link);

// Waits in real time until the kernel shows at least `want` bytes readable on fd. False when
// they never came (the count is then out of step and the caller resynchronises).
bool settle(int fd, std::size_t want);

// The framing a termios device is set to now (false when fd is not a terminal). DTR and RTS
// controls are left at their defaults.
bool read_settings(int fd, Settings& settings);

// Bytes readable on fd now (FIONREAD), 0 on error.
std::size_t readable(int fd);

} // namespace serial::detail
