/*
 * Puts the time-out and control rules of a communications port on top of a line whose reads and
 * writes do not block. Opening prefers an opener found for the port number, falls back to a
 * termios device, and applies default settings before the caller gets the port. Reads and writes
 * copy the time-outs once, then alternate between moving bytes and waiting until the count or a
 * deadline is reached. Running out of time is a success with a smaller count. The port's mutex
 * guards only settings and time-outs and is not held while a read or write waits.
 */
#include "serial/port.h"

#include "serial/portmap.h"
#include "serial/settings.h"
#include "serial/termios_line.h"

#include <algorithm>
#include <optional>

namespace serial {

namespace {

using timing::TimePoint;

// Far enough to mean "no limit" (about 35 years) and near enough that a time point stays far
// from overflow: MAXDWORD * n + constant reaches 10^13 ms for a 4 KiB read.
constexpr std::uint64_t kFarthestMs = std::uint64_t{1} << 40;

// The cap is applied before the cast, so the value fits a signed 64-bit count.
TimePoint after(TimePoint t, std::uint64_t ms) {
    return t + std::chrono::milliseconds(static_cast<std::int64_t>(std::min(ms, kFarthestMs)));
}

// A total time-out, multiplier * n + constant, saturated as `after` is.
std::uint64_t total_ms(std::uint32_t multiplier, std::size_t n, std::uint32_t constant) {
    // Dividing tests for a too large product without computing it. For a multiplier of 0xFFFFFFFF
    // the limit is n = 256, so a 4096-byte read saturates. Below the limit the product is at most
    // 2^40, and adding a 32-bit constant cannot overflow.
    if (multiplier != 0 && n > kFarthestMs / multiplier)
        return kFarthestMs;
    return std::uint64_t{multiplier} * n + constant;
}

// An empty value means no limit, so the other one wins; two empty values stay unlimited.
std::optional<TimePoint> earliest(std::optional<TimePoint> a, std::optional<TimePoint> b) {
    if (!a)
        return b;
    if (!b)
        return a;
    return std::min(*a, *b);
}

} // namespace

SerialLine::~SerialLine() = default;

Result Port::open(std::string_view name, std::unique_ptr<Port>& port) {
    // A name that parses but has no opener falls through to the device lookup below.
    if (std::optional<int> n = parse_port_name(name)) {
        if (LineOpener opener = port_opener(*n)) {
            std::unique_ptr<SerialLine> line;
            if (Result r = opener(line); !r)
                return r;
            if (!line)
                return Result::fail(kFileNotFound, std::string(name) + ": the opener gave no line");
            auto p = std::make_unique<Port>(std::move(line));
            // The settings go on while the port is still local, so on failure the caller's pointer
            // keeps its old value and the half-opened port is destroyed here.
            if (Result r = p->set_settings(Settings{}); !r)
                return Result::fail(r.code, std::string(name) + ": " + r.message);
            port = std::move(p);
            return Result::ok();
        }
    }
    std::string path;
    if (Result r = resolve_port(name, path); !r)
        return r;
    std::unique_ptr<TermiosLine> line;
    if (Result r = TermiosLine::open(path, line); !r)
        return Result::fail(r.code, std::string(name) + ": " + r.message);
    auto p = std::make_unique<Port>(std::move(line));
    if (Result r = p->set_settings(Settings{}); !r)
        return Result::fail(r.code, std::string(name) + ": " + r.message);
    port = std::move(p);
    return Result::ok();
}

Port::Port(std::unique_ptr<SerialLine> line) : line_(std::move(line)) {}

Port::~Port() = default;

Result Port::set_settings(const Settings& s) {
    // Checked before anything changes: invalid settings leave both the line and the stored
    // settings as they were.
    if (Result v = validate_settings(s); !v)
        return Result::fail(v.code, line_->name() + ": " + v.message);
    std::lock_guard<std::mutex> g(m_);
    if (Result r = line_->configure(s); !r)
        return r;
    // The line runs on the new settings from here on (handshake included), even when a
    // control level below fails.
    settings_ = s;
    Result r;
    // Levels under handshake, and RTS under toggle, are not set here. RTS is attempted only when
    // the DTR step did not fail.
    if (s.dtr != DtrControl::Handshake)
        r = line_->set_dtr(s.dtr == DtrControl::Enable);
    if (r && (s.rts == RtsControl::Enable || s.rts == RtsControl::Disable))
        r = line_->set_rts(s.rts == RtsControl::Enable);
    // A line without modem control lines still carries data: the levels cannot be set
    // (the escape functions say so), the settings hold.
    if (!r && r.code == kNotSupported)
        return Result::ok();
    return r;
}

Settings Port::settings() const {
    std::lock_guard<std::mutex> g(m_);
    return settings_;
}

Result Port::set_timeouts(const Timeouts& t) {
    std::lock_guard<std::mutex> g(m_);
    timeouts_ = t;
    return Result::ok();
}

Timeouts Port::timeouts() const {
    std::lock_guard<std::mutex> g(m_);
    return timeouts_;
}

Result Port::setup_queues(std::uint32_t in_queue, std::uint32_t out_queue) {
    if (in_queue == 0 || out_queue == 0)
        return Result::fail(kInvalidParameter, line_->name() + ": queue sizes must not be 0");
    return Result::ok();
}

Result Port::read(void* buf, std::size_t n, std::size_t& got) {
    got = 0;
    if (n == 0)
        return Result::ok();
    auto* out = static_cast<std::uint8_t*>(buf);
    // A copy is used for the whole call, so time-outs changed by another thread apply from the
    // next read.
    const Timeouts t = timeouts();
    timing::Clock& clk = timing::clock();
    const TimePoint start = clk.now();

    auto take = [&](std::size_t& k) { return line_->read_some(out + got, n - got, k); };
    // Reads everything that is there now.
    auto take_all = [&]() -> Result {
        // One call may hand over only part of what is there, so it repeats until the line gives
        // nothing or the buffer is full.
        while (got < n) {
            std::size_t k = 0;
            if (Result r = take(k); !r)
                return r;
            if (k == 0)
                break;
            got += k;
        }
        return Result::ok();
    };

    // This combination means no waiting at all: the read returns what has already arrived, even 0
    // bytes.
    if (t.read_interval == kMaxDword && t.read_multiplier == 0 && t.read_constant == 0)
        return take_all();

    // In this mode the first bytes end the read and only the constant limits the wait. With a
    // constant of 500 and 3 bytes arriving after 120 ms, the read returns those 3, however large n
    // is.
    if (t.read_interval == kMaxDword && t.read_multiplier == kMaxDword && t.read_constant > 0 &&
        t.read_constant < kMaxDword) {
        const TimePoint deadline = after(start, t.read_constant);
        while (true) {
            if (Result r = take_all(); !r || got > 0)
                return r;
            if (clk.now() >= deadline)
                return Result::ok();
            line_->wait_readable(&deadline);
        }
    }

    std::optional<TimePoint> total;
    // A multiplier of 2, n of 10 and a constant of 50 give 70 ms from the start of the call. With
    // both values 0 there is no total limit.
    if (t.read_multiplier != 0 || t.read_constant != 0)
        total = after(start, total_ms(t.read_multiplier, n, t.read_constant));
    std::optional<TimePoint> last_byte;
    while (true) {
        std::size_t before = got;
        if (Result r = take_all(); !r)
            return r;
        if (got == n)
            return Result::ok();
        TimePoint now = clk.now();
        // The interval starts only once a byte has come, and each new arrival restarts it; before
        // that only the total counts. With an interval of 20, bytes seen at 100 move the deadline
        // to 120 even if the total runs to 170.
        if (got > before)
            last_byte = now;
        std::optional<TimePoint> deadline = total;
        if (last_byte && t.read_interval != 0)
            deadline = earliest(deadline, after(*last_byte, t.read_interval));
        // Tested after take_all, so bytes that came in by the deadline are still returned.
        if (deadline && now >= *deadline)
            return Result::ok();
        // The result is ignored because the loop checks both the data and the clock again.
        line_->wait_readable(deadline ? &*deadline : nullptr);
    }
}

Result Port::write(const void* buf, std::size_t n, std::size_t& written) {
    written = 0;
    if (n == 0)
        return Result::ok();
    auto* in = static_cast<const std::uint8_t*>(buf);
    const Timeouts t = timeouts();
    timing::Clock& clk = timing::clock();
    std::optional<TimePoint> deadline;
    // One deadline covers the whole write and is not extended by partial progress.
    if (t.write_multiplier != 0 || t.write_constant != 0)
        deadline = after(clk.now(), total_ms(t.write_multiplier, n, t.write_constant));
    while (true) {
        std::size_t k = 0;
        if (Result r = line_->write_some(in + written, n - written, k); !r)
            return r;
        written += k;
        if (written == n)
            return Result::ok();
        // After progress the line is tried again at once; the deadline is looked at only when it
        // took nothing.
        if (k > 0)
            continue;
        if (deadline && clk.now() >= *deadline)
            return Result::ok();
        line_->wait_writable(deadline ? &*deadline : nullptr);
    }
}

Result Port::flush() {
    // A true result from the wait only says the output may be gone, so the queue is checked again.
    // There is no deadline: output that is held back keeps this call waiting.
    while (line_->output_queue() > 0)
        line_->wait_sent(nullptr);
    return Result::ok();
}

Result Port::escape(Escape function) {
    Settings s = settings();
    switch (function) {
    case Escape::SetRts:
    case Escape::ClrRts:
        // Under handshake or toggle the level belongs to flow control, and setting it by hand
        // would disturb that.
        if (s.rts == RtsControl::Handshake || s.rts == RtsControl::Toggle)
            return Result::fail(kInvalidParameter,
                                line_->name() + ": RTS is under flow control and cannot be set");
        return line_->set_rts(function == Escape::SetRts);
    case Escape::SetDtr:
    case Escape::ClrDtr:
        if (s.dtr == DtrControl::Handshake)
            return Result::fail(kInvalidParameter,
                                line_->name() + ": DTR is under flow control and cannot be set");
        return line_->set_dtr(function == Escape::SetDtr);
    case Escape::SetBreak:
    case Escape::ClrBreak:
        return line_->set_break(function == Escape::SetBreak);
    case Escape::SetXoff:
    case Escape::SetXon:
        return line_->set_xoff(function == Escape::SetXoff);
    }
    // Reached when a number outside the cases above was cast to Escape.
    return Result::fail(kInvalidParameter,
                        line_->name() + ": unknown escape function " +
                            std::to_string(static_cast<std::uint32_t>(function)));
}

Result Port::purge(std::uint32_t flags) {
    const std::uint32_t known =
        purge::kTxAbort | purge::kRxAbort | purge::kTxClear | purge::kRxClear;
    // One unknown bit rejects the whole call before anything is dropped.
    if ((flags & ~known) != 0)
        return Result::fail(kInvalidParameter,
                            line_->name() + ": unknown purge flags " + std::to_string(flags));
    return line_->purge(flags);
}

Result Port::clear_error(CommStatus& status) {
    // Taking the errors also clears them, so a second call reports only what came since. The three
    // values come from separate calls and are not one snapshot if bytes move in between.
    status.errors = line_->take_errors();
    status.in_queue = static_cast<std::uint32_t>(line_->input_queue());
    status.out_queue = static_cast<std::uint32_t>(line_->output_queue());
    return Result::ok();
}

Result Port::modem_status(std::uint32_t& bits) {
    bits = line_->modem_status();
    return Result::ok();
}

} // namespace serial
