// serial: a SerialLine on a termios device (/dev/ttyS0, /dev/ttyUSB0, a pty slave).
//
// The device is opened non-blocking and exclusive: an flock on it (and TIOCEXCL) makes a
// second open, from this or another process, fail with kAccessDenied, as a COM port that is in
// use does. It runs raw (no echo, no line editing), with CLOCAL and CREAD.
//
// Mapping onto termios:
//  - rates: the standard termios rates from 50 to 4000000; other rates give kNotSupported.
//  - 1.5 stop bits (only with 5 data bits) set CSTOPB, which UARTs send as 1.5 for 5-bit words.
//    Mark and space parity use CMSPAR. CTS flow and RTS handshake both mean CRTSCTS; DSR flow,
//    DTR handshake and RTS toggle give kNotSupported.
//  - line errors come from the driver's error counters (TIOCGICOUNT); lines without them
//    (pseudo-terminals, many USB adaptors) report none of their own.
//  - RTS, DTR and break by ioctl. A pseudo-terminal (a /dev/pts slave), which has no modem
//    lines, accepts RTS and DTR and keeps the levels, so drivers run unchanged against virtual
//    boxes. Any other line without modem control (a console, an adaptor without the wires)
//    fails RTS and DTR changes with kNotSupported; applying settings still works there, only
//    the levels they ask for are not set.
//  - waits: with a PtyPair of this process on the far side, waits go through its shared
//    counts and the clock (deterministic under a virtual clock; see pty.h). Otherwise a wait
//    polls the device: in real time on the real clock, in 1 ms steps of virtual time on a
//    virtual clock (which then moves on as long as nothing has come, so a far side in another
//    process is not deterministic).
#pragma once

#include "platform_export.h"
#include "serial/line.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace serial {

namespace detail {
struct PtyLink;
}

class PLATFORM_API TermiosLine final : public SerialLine {
public:
    // What the device is: found out from its device number, or given (tests take a
    // pseudo-terminal for a real line, as no real line without modem control is at hand).
    enum class Kind { Detect, PseudoTerminal, RealLine };
    static Result open(const std::string& path, std::unique_ptr<TermiosLine>& line,
                       Kind kind = Kind::Detect);
    ~TermiosLine() override;

    const std::string& name() const override { return path_; }
    Result configure(const Settings& settings) override;
    Result read_some(std::uint8_t* buf, std::size_t max, std::size_t& got) override;
    Result write_some(const std::uint8_t* buf, std::size_t n, std::size_t& put) override;
    bool wait_readable(const timing::TimePoint* deadline) override;
    bool wait_writable(const timing::TimePoint* deadline) override;
    bool wait_sent(const timing::TimePoint* deadline) override;
    std::size_t input_queue() override;
    std::size_t output_queue() override;
    Result set_rts(bool on) override;
    Result set_dtr(bool on) override;
    Result set_break(bool on) override;
    Result set_xoff(bool off) override;
    Result purge(std::uint32_t purge_flags) override;
    std::uint32_t take_errors() override;
    std::uint32_t modem_status() override;

    int fd() const { return fd_; }
    bool is_pseudo_terminal() const { return pty_; }

private:
    struct Counts {
        int frame = 0, overrun = 0, parity = 0, brk = 0, buf_overrun = 0;
    };
    TermiosLine(int fd, std::string path, std::shared_ptr<detail::PtyLink> link);
    Result modem_bit(int bit, bool on, const char* what);
    void note(LineEvent event);
    Result failure(std::uint32_t code, const std::string& what, int err) const;

    int fd_;
    std::string path_;
    std::shared_ptr<detail::PtyLink> link_;
    std::mutex m_; // guards the error counters; never held while taking the link's lock
    std::atomic<bool> modem_lines_{true};
    bool pty_ = false;
    bool have_counts_ = false;
    Counts counts_;
    std::atomic<std::uint32_t> baud_{0}; // the rate last applied (tags bytes for the far side)
};

} // namespace serial
