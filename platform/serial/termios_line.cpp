/*
 * Drives a serial port through a Linux termios descriptor in one of two modes, fixed when it is
 * opened. If a link exists for the path, byte counts, line levels and a list of events live in
 * that shared link under its mutex, and changes wake waiters on its condition variable. Without a
 * link, the kernel's own queues and ioctls answer. Reads and writes do not wait for data or room
 * but succeed with zero bytes, so a caller alternates them with the wait calls.
 */
#include "serial/termios_line.h"

#include "serial/pty_link.h"
#include "serial/settings.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace serial {

namespace {

struct Rate {
    std::uint32_t baud;
    speed_t code;
};
// The termios codes are opaque constants, so both lookups below search this one table; a rate
// without a row is refused by configure.
constexpr Rate kRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

bool speed_of(std::uint32_t baud, speed_t& code) {
    for (const Rate& r : kRates)
        if (r.baud == baud) {
            code = r.code;
            return true;
        }
    return false;
}

// Gives 0 for a code without a row, B0 among them. No row has rate 0, so such a value is refused
// if it is passed on to configure.
std::uint32_t baud_of(speed_t code) {
    for (const Rate& r : kRates)
        if (r.code == code)
            return r.baud;
    return 0;
}

// The calls a line without modem control lines (a pty) refuses.
bool no_modem_control(int err) {
    return err == ENOTTY || err == EINVAL;
}

// Pseudo-terminal slaves: the /dev/pts devices (majors 136 to 143) and the old BSD ones (3).
bool is_pty_slave(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    const unsigned m = major(st.st_rdev);
    return (m >= 136 && m <= 143) || m == 3;
}

} // namespace

namespace detail {

// The reverse of configure. On failure s is left as it was; on success it is reset first, so
// fields that termios cannot express hold their defaults.
bool read_settings(int fd, Settings& s) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0)
        return false;
    s = Settings{};
    s.baud = baud_of(cfgetospeed(&t));
    switch (t.c_cflag & CSIZE) {
    case CS5:
        s.data_bits = 5;
        break;
    case CS6:
        s.data_bits = 6;
        break;
    case CS7:
        s.data_bits = 7;
        break;
    default:
        s.data_bits = 8;
        break;
    }
    if (!(t.c_cflag & PARENB))
        s.parity = Parity::None;
    else if (t.c_cflag & CMSPAR)
        s.parity = (t.c_cflag & PARODD) ? Parity::Mark : Parity::Space;
    else
        s.parity = (t.c_cflag & PARODD) ? Parity::Odd : Parity::Even;
    if (t.c_cflag & CSTOPB)
        s.stop_bits = s.data_bits == 5 ? StopBits::OneAndHalf : StopBits::Two;
    // configure turns CTS flow and RTS handshake into the same flag, so an RTS handshake reads
    // back as cts_flow with rts at its default.
    s.cts_flow = (t.c_cflag & CRTSCTS) != 0;
    s.xon_xoff = (t.c_iflag & IXON) != 0;
    return true;
}

} // namespace detail

Result TermiosLine::failure(std::uint32_t code, const std::string& what, int err) const {
    return Result::fail(code, what + " " + path_ + " failed: " + std::strerror(err));
}

Result TermiosLine::open(const std::string& path, std::unique_ptr<TermiosLine>& line, Kind kind) {
    // O_NONBLOCK keeps the open from waiting for carrier and later reads and writes from stalling.
    // O_NOCTTY stops the device becoming the controlling terminal, and O_CLOEXEC keeps an executed
    // program from inheriting the descriptor and with it the flock.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        std::uint32_t code = kGenFailure;
        if (err == ENOENT || err == ENXIO || err == ENODEV || err == ENOTDIR)
            code = kFileNotFound;
        else if (err == EACCES || err == EPERM || err == EBUSY)
            code = kAccessDenied;
        return Result::fail(code, "cannot open " + path + ": " + std::strerror(err));
    }
    termios t{};
    // This doubles as the test for a terminal: an ordinary file opens without trouble but fails
    // here, and is reported as if no such port existed.
    if (::tcgetattr(fd, &t) != 0) {
        ::close(fd);
        return Result::fail(kFileNotFound, path + " is not a serial device");
    }
    // A COM port has one user at a time; flock also holds against root, which TIOCEXCL does not.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return Result::fail(kAccessDenied, path + " is in use by another port user");
    }
    ::ioctl(fd, TIOCEXCL);
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    // With both at 0 a read on an empty queue returns at once, which read_some passes on as
    // success with got at 0.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &t) != 0) {
        int err = errno;
        ::close(fd);
        return Result::fail(kGenFailure, "cannot set up " + path + ": " + std::strerror(err));
    }
    std::shared_ptr<detail::PtyLink> link = detail::find_link(path);
    // The constructor is private, so make_unique cannot reach it. From here the object owns fd;
    // the earlier error paths had to close it by hand.
    std::unique_ptr<TermiosLine> l(new TermiosLine(fd, path, link));
    l->baud_ = baud_of(cfgetospeed(&t));
    int bits = 0;
    l->modem_lines_ = ::ioctl(fd, TIOCMGET, &bits) == 0;
    l->pty_ = kind == Kind::Detect ? is_pty_slave(fd) : kind == Kind::PseudoTerminal;
    // The driver's counters are running totals. Storing them now keeps errors from before this
    // open out of the first take_errors.
    serial_icounter_struct ic{};
    if (::ioctl(fd, TIOCGICOUNT, &ic) == 0) {
        l->have_counts_ = true;
        l->counts_ = Counts{ic.frame, ic.overrun, ic.parity, ic.brk, ic.buf_overrun};
    }
    // A port opens with empty buffers.
    if (link) {
        std::lock_guard<std::mutex> g(link->m);
        // Settling comes before the flush so that bytes still on their way are dropped too; only
        // then does a to_port of 0 match the emptied queue.
        detail::settle(fd, link->to_port);
        ::tcflush(fd, TCIOFLUSH);
        link->to_port = 0;
        link->port_open = true;
        link->cv.notify_all();
    } else {
        ::tcflush(fd, TCIOFLUSH);
    }
    line = std::move(l);
    return Result::ok();
}

TermiosLine::TermiosLine(int fd, std::string path, std::shared_ptr<detail::PtyLink> link)
    : fd_(fd), path_(std::move(path)), link_(std::move(link)) {}

TermiosLine::~TermiosLine() {
    // Waiters on the link are woken to see the port closed. Exclusive mode belongs to the terminal
    // rather than the descriptor, so it is withdrawn explicitly, while the close drops the flock.
    if (link_) {
        std::lock_guard<std::mutex> g(link_->m);
        link_->port_open = false;
        link_->to_port = 0;
        link_->cv.notify_all();
    }
    // The device is free again for the next user, whoever that is.
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
}

// Keeps the latest level or settings in the link and appends the event as history. It takes the
// link's mutex, so a caller must not hold it; purge does, and therefore appends its event itself.
void TermiosLine::note(LineEvent event) {
    if (!link_)
        return;
    event.at = timing::now();
    std::lock_guard<std::mutex> g(link_->m);
    switch (event.kind) {
    case LineEvent::Kind::Rts:
        link_->rts = event.on;
        break;
    case LineEvent::Kind::Dtr:
        link_->dtr = event.on;
        break;
    case LineEvent::Kind::Break:
        link_->brk = event.on;
        break;
    case LineEvent::Kind::Settings:
        link_->applied = event.settings;
        break;
    default:
        break;
    }
    link_->events.push_back(event);
    link_->cv.notify_all();
}

// Unsupported requests are refused before the device is touched. Only termios state is set here:
// the DTR and RTS levels in s are not driven.
Result TermiosLine::configure(const Settings& s) {
    speed_t code;
    if (!speed_of(s.baud, code))
        return Result::fail(kNotSupported, path_ + ": baud rate " + std::to_string(s.baud) +
                                               " is not offered by this line");
    if (s.dsr_flow || s.dtr == DtrControl::Handshake || s.rts == RtsControl::Toggle)
        return Result::fail(kNotSupported,
                            path_ + ": DSR flow, DTR handshake and RTS toggle are not offered");
    termios t{};
    if (::tcgetattr(fd_, &t) != 0)
        return failure(kGenFailure, "reading the settings of", errno);
    // Old bits must go first because CSIZE is a field of two bits: CS6 ORed onto a leftover CS7
    // would give CS8.
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    // Needs data_bits within 5 to 8; 7 picks sizes[2], which is CS7.
    t.c_cflag |= sizes[s.data_bits - 5];
    switch (s.parity) {
    case Parity::None:
        break;
    case Parity::Odd:
        t.c_cflag |= PARENB | PARODD;
        break;
    case Parity::Even:
        t.c_cflag |= PARENB;
        break;
    case Parity::Mark:
        t.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
    case Parity::Space:
        t.c_cflag |= PARENB | CMSPAR;
        break;
    }
    if (s.parity == Parity::None)
        t.c_iflag &= ~static_cast<tcflag_t>(INPCK);
    else
        t.c_iflag |= INPCK;
    if (s.stop_bits != StopBits::One)
        t.c_cflag |= CSTOPB;
    if (s.cts_flow || s.rts == RtsControl::Handshake)
        t.c_cflag |= CRTSCTS;
    if (s.xon_xoff)
        t.c_iflag |= IXON | IXOFF;
    else
        t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
    ::cfsetispeed(&t, code);
    ::cfsetospeed(&t, code);
    if (::tcsetattr(fd_, TCSANOW, &t) != 0)
        return failure(kGenFailure, "applying " + format_settings(s) + " to", errno);
    // tcsetattr succeeds if it could make even one of the changes, so the rate is read back. baud_
    // and the link hear of the new settings only once it has held.
    termios check{};
    if (::tcgetattr(fd_, &check) != 0 || cfgetospeed(&check) != code)
        return Result::fail(kNotSupported,
                            path_ + " did not take the baud rate " + std::to_string(s.baud));
    baud_ = s.baud;
    LineEvent e{};
    e.kind = LineEvent::Kind::Settings;
    e.settings = s;
    note(e);
    return Result::ok();
}

Result TermiosLine::read_some(std::uint8_t* buf, std::size_t max, std::size_t& got) {
    got = 0;
    std::unique_lock<std::mutex> lk;
    if (link_) {
        lk = std::unique_lock<std::mutex>(link_->m);
        // If the counted bytes do not settle, the count is replaced by what the kernel really
        // holds, so it cannot stay too high.
        if (!detail::settle(fd_, link_->to_port))
            link_->to_port = detail::readable(fd_);
        // A closed far side becomes an error only once the queue is empty, so bytes sent before
        // the close are still delivered.
        if (link_->far_closed && detail::readable(fd_) == 0)
            return Result::fail(kIoDevice, "the far side of " + path_ + " has gone");
    }
    ssize_t k = ::read(fd_, buf, max);
    if (k < 0) {
        if (errno == EAGAIN || errno == EINTR)
            return Result::ok();
        return failure(kIoDevice, "reading from", errno);
    }
    got = static_cast<std::size_t>(k);
    if (link_ && got > 0) {
        // The count is unsigned and may lag behind the kernel: with to_port at 3 and 5 bytes read,
        // the clamp gives 0 instead of wrapping round.
        link_->to_port -= std::min(link_->to_port, got);
        link_->cv.notify_all();
    }
    return Result::ok();
}

Result TermiosLine::write_some(const std::uint8_t* buf, std::size_t n, std::size_t& put) {
    put = 0;
    std::unique_lock<std::mutex> lk;
    if (link_) {
        lk = std::unique_lock<std::mutex>(link_->m);
        // The limit covers bytes the far side has not yet taken. With 10 places left, a write of
        // 50 is cut to 10; with none left it succeeds with put at 0.
        std::size_t queued = link_->to_far_total();
        if (queued >= detail::kInFlightLimit)
            return Result::ok();
        n = std::min(n, detail::kInFlightLimit - queued);
    }
    ssize_t k = ::write(fd_, buf, n);
    if (k < 0) {
        if (errno == EAGAIN || errno == EINTR)
            return Result::ok();
        return failure(kIoDevice, "writing to", errno);
    }
    put = static_cast<std::size_t>(k);
    if (link_ && put > 0) {
        const std::uint32_t baud = baud_.load();
        // Bytes are kept as runs of one rate. Writing 10 and then 5 at 9600 makes one run of 15; 5
        // more at 19200 start a second, so a rate change leaves queued bytes with their old rate.
        if (!link_->to_far.empty() && link_->to_far.back().baud == baud)
            link_->to_far.back().count += put;
        else
            link_->to_far.push_back({put, baud});
        link_->cv.notify_all();
    }
    return Result::ok();
}

bool TermiosLine::wait_readable(const timing::TimePoint* deadline) {
    if (!link_)
        return timing::wait_fd(fd_, POLLIN, deadline);
    std::unique_lock<std::mutex> lk(link_->m);
    while (true) {
        // A closed far side also counts as readable, so the caller goes on to read_some and gets
        // the error there instead of sleeping on. A null deadline waits without limit.
        if (link_->to_port > 0 || link_->far_closed || detail::readable(fd_) > 0)
            return true;
        if (!deadline)
            link_->cv.wait(lk);
        else if (link_->cv.wait_until(lk, *deadline) == std::cv_status::timeout)
            return link_->to_port > 0 || detail::readable(fd_) > 0;
    }
}

bool TermiosLine::wait_writable(const timing::TimePoint* deadline) {
    if (!link_)
        return timing::wait_fd(fd_, POLLOUT, deadline);
    std::unique_lock<std::mutex> lk(link_->m);
    // The same limit as in write_some, so a true result with the far side open means that a write
    // has room.
    auto room = [&] { return link_->far_closed || link_->to_far_total() < detail::kInFlightLimit; };
    if (!deadline) {
        link_->cv.wait(lk, room);
        return true;
    }
    return link_->cv.wait_until(lk, *deadline, room);
}

bool TermiosLine::wait_sent(const timing::TimePoint* deadline) {
    if (link_) {
        std::unique_lock<std::mutex> lk(link_->m);
        auto sent = [&] { return link_->far_closed || link_->to_far.empty(); };
        if (!deadline) {
            link_->cv.wait(lk, sent);
            return true;
        }
        return link_->cv.wait_until(lk, *deadline, sent);
    }
    timing::Clock& c = timing::clock();
    // The queue is looked at before the deadline, so output that drains just in time counts as
    // sent. Each sleep is 1 ms or less: with 0.4 ms left it ends at the deadline.
    while (output_queue() > 0) {
        timing::TimePoint now = c.now();
        if (deadline && now >= *deadline)
            return false;
        timing::TimePoint next = now + std::chrono::milliseconds(1);
        c.sleep_until(deadline ? std::min(next, *deadline) : next);
    }
    return true;
}

std::size_t TermiosLine::input_queue() {
    if (link_) {
        std::lock_guard<std::mutex> g(link_->m);
        if (!detail::settle(fd_, link_->to_port))
            link_->to_port = detail::readable(fd_);
    }
    return detail::readable(fd_);
}

std::size_t TermiosLine::output_queue() {
    if (link_) {
        std::lock_guard<std::mutex> g(link_->m);
        return link_->to_far_total();
    }
    int n = 0;
    if (::ioctl(fd_, TIOCOUTQ, &n) != 0 || n < 0)
        return 0;
    return static_cast<std::size_t>(n);
}

Result TermiosLine::modem_bit(int bit, bool on, const char* what) {
    // The first refusal clears modem_lines_, so later calls skip the ioctl. A pseudo-terminal then
    // still succeeds and only notes the level in its link; any other line fails with
    // kNotSupported.
    if (modem_lines_ && ::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) != 0) {
        int err = errno;
        if (!no_modem_control(err))
            return failure(kGenFailure, std::string("setting ") + what + " of", err);
        modem_lines_ = false;
    }
    if (!modem_lines_ && !pty_)
        return Result::fail(kNotSupported, path_ + " has no modem control lines: " + what +
                                               " cannot be " + (on ? "raised" : "lowered"));
    LineEvent e{};
    e.kind = bit == TIOCM_RTS ? LineEvent::Kind::Rts : LineEvent::Kind::Dtr;
    e.on = on;
    note(e);
    return Result::ok();
}

Result TermiosLine::set_rts(bool on) {
    return modem_bit(TIOCM_RTS, on, "RTS");
}
Result TermiosLine::set_dtr(bool on) {
    return modem_bit(TIOCM_DTR, on, "DTR");
}

Result TermiosLine::set_break(bool on) {
    // Unlike RTS and DTR, a break that the driver refuses as unknown still succeeds, on any kind
    // of line, and is noted for the link.
    if (::ioctl(fd_, on ? TIOCSBRK : TIOCCBRK) != 0) {
        int err = errno;
        if (!no_modem_control(err))
            return failure(kGenFailure, "setting break on", err);
    }
    LineEvent e{};
    e.kind = LineEvent::Kind::Break;
    e.on = on;
    note(e);
    return Result::ok();
}

Result TermiosLine::set_xoff(bool off) {
    // TCOOFF holds back this side's output until TCOON; no XOFF character goes to the far side.
    if (::tcflow(fd_, off ? TCOOFF : TCOON) != 0)
        return failure(kGenFailure, "flow control on", errno);
    return Result::ok();
}

Result TermiosLine::purge(std::uint32_t flags) {
    // No pending calls are known at this level, so the abort and clear flags of a direction both
    // just flush it.
    bool in = (flags & (purge::kRxAbort | purge::kRxClear)) != 0;
    bool out = (flags & (purge::kTxAbort | purge::kTxClear)) != 0;
    if (link_) {
        std::lock_guard<std::mutex> g(link_->m);
        // Bytes still crossing the kernel would land after the flush; let them land first.
        detail::settle(fd_, link_->to_port);
        if (in && ::tcflush(fd_, TCIFLUSH) != 0)
            return failure(kGenFailure, "purging the input of", errno);
        if (in)
            link_->to_port = 0;
        // Bytes written to a pty are already on the far side: nothing is left to drop.
        if (out)
            ::tcflush(fd_, TCOFLUSH);
        LineEvent e{};
        e.at = timing::now();
        e.kind = LineEvent::Kind::Purge;
        e.flags = flags;
        link_->events.push_back(e);
        link_->cv.notify_all();
        return Result::ok();
    }
    int which = in && out ? TCIOFLUSH : in ? TCIFLUSH : TCOFLUSH;
    if ((in || out) && ::tcflush(fd_, which) != 0)
        return failure(kGenFailure, "purging", errno);
    return Result::ok();
}

std::uint32_t TermiosLine::take_errors() {
    std::uint32_t flags = 0;
    serial_icounter_struct ic{};
    std::unique_lock<std::mutex> g(m_);
    // Any difference from the stored totals sets a flag, and the totals then move on: frame going
    // from 3 to 5 reports kFrame once, and the next call reports nothing new. The lock keeps two
    // callers from both reporting the same change.
    if (have_counts_ && ::ioctl(fd_, TIOCGICOUNT, &ic) == 0) {
        if (ic.frame != counts_.frame)
            flags |= ce::kFrame;
        if (ic.overrun != counts_.overrun)
            flags |= ce::kOverrun;
        if (ic.parity != counts_.parity)
            flags |= ce::kRxParity;
        if (ic.brk != counts_.brk)
            flags |= ce::kBreak;
        if (ic.buf_overrun != counts_.buf_overrun)
            flags |= ce::kRxOver;
        counts_ = Counts{ic.frame, ic.overrun, ic.parity, ic.brk, ic.buf_overrun};
    }
    g.unlock();
    if (link_) {
        std::lock_guard<std::mutex> lg(link_->m);
        flags |= std::exchange(link_->injected_errors, 0u);
    }
    return flags;
}

std::uint32_t TermiosLine::modem_status() {
    int bits = 0;
    // The driver's answer wins; the link's stored status serves lines without modem control, and
    // with neither the result is 0, all signals off.
    if (modem_lines_ && ::ioctl(fd_, TIOCMGET, &bits) == 0) {
        std::uint32_t s = 0;
        if (bits & TIOCM_CTS)
            s |= ms::kCts;
        if (bits & TIOCM_DSR)
            s |= ms::kDsr;
        if (bits & TIOCM_RNG)
            s |= ms::kRing;
        if (bits & TIOCM_CD)
            s |= ms::kRlsd;
        return s;
    }
    if (link_) {
        std::lock_guard<std::mutex> g(link_->m);
        return link_->modem_status;
    }
    return 0;
}

} // namespace serial
