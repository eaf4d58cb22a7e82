// serial: the line beneath a port.
//
// A Port (port.h) keeps the logic of the communications API — time-outs, settings, DTR and RTS
// controls, error query — and does its I/O through a SerialLine. The termios line
// (termios_line.h) drives a real device or a pseudo-terminal; FakeSerialLine (fake_line.h)
// lets a test play the far side, record line changes and inject line errors.
//
// A line never blocks in read_some/write_some; the waits go through the current timing clock,
// so a port over a virtual clock times out in virtual time.
#pragma once

#include "platform_export.h"
#include "serial/types.h"
#include "timing/clock.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace serial {

class PLATFORM_API SerialLine {
public:
    virtual ~SerialLine();

    // The device path or test name, for messages.
    virtual const std::string& name() const = 0;

    // Applies rate, framing and flow control. DTR and RTS levels are set separately.
    virtual Result configure(const Settings& settings) = 0;

    // Takes up to `max` bytes that have arrived, without waiting (got may be 0).
    virtual Result read_some(std::uint8_t* buf, std::size_t max, std::size_t& got) = 0;
    // Hands over as many of `n` bytes as the line takes now, without waiting.
    virtual Result write_some(const std::uint8_t* buf, std::size_t n, std::size_t& put) = 0;

    // Wait until input is there, output can be taken, or the output has gone, or until the
    // deadline (nullptr: no deadline). True when the condition may hold (the caller checks
    // again); false when the deadline passed first.
    virtual bool wait_readable(const timing::TimePoint* deadline) = 0;
    virtual bool wait_writable(const timing::TimePoint* deadline) = 0;
    virtual bool wait_sent(const timing::TimePoint* deadline) = 0;

    virtual std::size_t input_queue() = 0;
    virtual std::size_t output_queue() = 0;

    virtual Result set_rts(bool on) = 0;
    virtual Result set_dtr(bool on) = 0;
    virtual Result set_break(bool on) = 0;
    // Stops XON/XOFF output as if XOFF (or XON) came.
    virtual Result set_xoff(bool off) = 0;

    // Drops received bytes not yet read, and written bytes not yet sent.
    virtual Result purge(std::uint32_t purge_flags) = 0;

    // The ce:: flags seen since the last call (and clears them).
    virtual std::uint32_t take_errors() = 0;
    // The ms:: bits of the modem inputs.
    virtual std::uint32_t modem_status() = 0;
};

} // namespace serial
