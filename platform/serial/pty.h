// serial: a pseudo-terminal pair, the wire between a port and a virtual box.
//
// The port side opens the slave like any COM port (map it with map_to(n), then
// Port::open("COMn")); the virtual box is the far side and uses read and write here.
//
// What a pty carries and what this helper adds:
//  - bytes, both ways. Rates do not exist on a pty, but the slave keeps the rate and stop
//    bits the port set, and port_settings() reads them (tcgetattr on the slave, which works
//    from any process); data bits and parity always read back as 8 and none, so for those it
//    reports what a termios port of this process applied. With set_rate(b), the far side behaves as
//    a box fixed at b baud: bytes the port sent at another rate never reach read(), and bytes
//    written while the port is at another rate are lost, with a framing error flagged to the port's
//    next error query.
//  - RTS, DTR and break: a pty has no such lines. A termios port of this process notes each
//    change here, stamped with the clock's time: events(), rts(), dtr().
//  - line errors and modem inputs: inject_errors() and set_modem_status() show to a termios
//    port of this process (its error query and modem status).
//
// Determinism under a virtual clock: when the port lives in this process, both ends count
// the bytes in flight and wake each other through the clock, so a read with a virtual time-out
// never times out while bytes from the far side are on their way, and a far-side thread
// blocked in read() wakes as soon as the port writes. The only real waiting is for the kernel
// to move bytes already written (microseconds). Limits: at most about 4000 bytes may be in
// flight each way (write() waits for the port to read); far-side threads must take part in
// the clock (timing::Thread); with the port in another process nothing is counted and a
// virtual clock moves on while bytes cross.
#pragma once

#include "platform_export.h"
#include "serial/types.h"
#include "timing/clock.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace serial {

namespace detail {
struct PtyLink;
}

class PLATFORM_API PtyPair {
public:
    static Result create(std::unique_ptr<PtyPair>& pair);
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    const std::string& slave_path() const { return slave_path_; }
    // Maps COMn to the slave until the pair goes.
    void map_to(int port);

    // Far side: sends bytes to the port. Waits (through the clock) while too many are in flight.
    Result write(const void* data, std::size_t n);
    Result write(std::string_view bytes) { return write(bytes.data(), bytes.size()); }

    // Far side: takes up to `max` bytes the port sent, waiting until at least one came or
    // until the deadline (nullptr: no deadline). Returns how many were taken (0 at the deadline).
    std::size_t read(void* buf, std::size_t max, const timing::TimePoint* deadline);
    // Waits up to `timeout` for the first byte, then returns what is there (up to max).
    std::vector<std::uint8_t> read_for(timing::Duration timeout, std::size_t max = 4096);

    // The far side's fixed rate (0: any rate).
    void set_rate(std::uint32_t baud);
    // The settings the port side set, as the slave's termios shows them.
    std::optional<Settings> port_settings() const;
    // A termios port of this process has the slave open.
    bool port_open() const;

    void inject_errors(std::uint32_t ce_flags);
    void set_modem_status(std::uint32_t ms_bits);
    std::vector<LineEvent> events() const;
    void clear_events();
    bool rts() const;
    bool dtr() const;

    int master_fd() const { return master_; }

private:
    PtyPair() = default;
    bool rate_matches(std::uint32_t baud) const;
    std::uint32_t port_baud() const;

    int master_ = -1;
    int slave_ = -1; // kept open so the pair survives the port closing and reopening
    std::string slave_path_;
    std::optional<int> mapped_;
    std::shared_ptr<detail::PtyLink> link_;
    std::uint32_t rate_ = 0;
};

} // namespace serial
