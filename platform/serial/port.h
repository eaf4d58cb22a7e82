// serial: a COM port, standing for the Windows communications API that the drivers use
// (CreateFile on "COMn", SetCommState, SetCommTimeouts, ReadFile and WriteFile, EscapeCommFunction,
// PurgeComm, ClearCommError, GetCommModemStatus, FlushFileBuffers).
//
// A Port works over a SerialLine: Port::open("COM3") finds the device through the port map
// (portmap.h) and opens a termios line on it; tests build a Port over a FakeSerialLine.
//
// Semantics callers rely on:
//  - open applies 9600,n,8,1 with DTR and RTS raised and all time-outs 0, and starts with empty
//    buffers. A port that is already open (here or in another process) gives kAccessDenied; a
//    name that is not COMn or a device that does not exist gives kFileNotFound.
//  - reads and writes follow the Timeouts rules (types.h) exactly; every wait goes through
//    timing::clock(), so under a VirtualClock a 1000 ms time-out costs no real time.
//  - set_settings also sets DTR and RTS as their controls say (Enable raises, Disable lowers);
//    SetRts/ClrRts while RTS is under handshake fail with kInvalidParameter, as do DTR changes
//    under DTR handshake.
//  - clear_error returns the line errors gathered since the last call and clears them.
//  - One thread at a time may read and one may write; settings calls are safe from any thread.
#pragma once

#include "platform_export.h"
#include "serial/line.h"
#include "serial/types.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace serial {

class PLATFORM_API Port {
public:
    // Opens a COMn port ("COM1", "com1", "\\.\COM12") on its mapped device.
    static Result open(std::string_view name, std::unique_ptr<Port>& port);
    // A port over any line; nothing is applied to the line until set_settings.
    explicit Port(std::unique_ptr<SerialLine> line);
    ~Port();
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    SerialLine& line() { return *line_; }
    const std::string& name() const { return line_->name(); }

    Result set_settings(const Settings& settings);
    Settings settings() const;
    Result set_timeouts(const Timeouts& timeouts);
    Timeouts timeouts() const;
    // Checks the queue sizes the caller asks for (neither may be 0); the buffers are the
    // device's own, so nothing else changes.
    Result setup_queues(std::uint32_t in_queue, std::uint32_t out_queue);

    // Reads up to n bytes under the read time-outs; `got` is how many came.
    Result read(void* buf, std::size_t n, std::size_t& got);
    // Writes n bytes under the write time-outs; `written` is how many the line took.
    Result write(const void* buf, std::size_t n, std::size_t& written);
    // Waits until every written byte has left (no time limit, as FlushFileBuffers).
    Result flush();

    Result escape(Escape function);
    Result set_rts(bool on) { return escape(on ? Escape::SetRts : Escape::ClrRts); }
    Result set_dtr(bool on) { return escape(on ? Escape::SetDtr : Escape::ClrDtr); }
    Result set_break(bool on) { return escape(on ? Escape::SetBreak : Escape::ClrBreak); }

    Result purge(std::uint32_t purge_flags);
    Result clear_error(CommStatus& status);
    Result modem_status(std::uint32_t& bits);

private:
    std::unique_ptr<SerialLine> line_;
    mutable std::mutex m_;
    Settings settings_;
    Timeouts timeouts_;
};

} // namespace serial
