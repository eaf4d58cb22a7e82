// serial: the values that travel through the serial layer, with the numbering the drivers know.
//
// Error numbers, line-error flags, purge flags, escape functions and modem-status bits keep the
// values of the Windows communications API, because the drivers store them as their last-error
// values and map individual bits (0x1 receive overflow, 0x8 framing, 0x8000 query impossible).
#pragma once

#include "platform_export.h"
#include "timing/clock.h"

#include <cstdint>
#include <string>

namespace serial {

// System error numbers as the drivers pass them on as last-error values.
enum Error : std::uint32_t {
    kOk = 0,
    kFileNotFound = 2,      // no such COM port or device
    kAccessDenied = 5,      // the port is in use (by this or another process)
    kInvalidHandle = 6,     // the port is not open
    kGenFailure = 31,       // the device failed (a line that stopped answering ioctls)
    kNotSupported = 50,     // the line cannot do this (a setting the device does not offer)
    kInvalidParameter = 87, // a bad setting, time-out or name
    kIoDevice = 1117,       // an I/O error on the device (unplugged adaptor)
};

// The outcome of an operation: code 0 is success; otherwise `message` says what failed and
// names the port or device.
struct Result {
    std::uint32_t code = kOk;
    std::string message;

    explicit operator bool() const { return code == kOk; }
    static Result ok() { return {}; }
    static Result fail(std::uint32_t code, std::string message) {
        return Result{code, std::move(message)};
    }
};

// Line-error flags (ClearCommError).
namespace ce {
constexpr std::uint32_t kRxOver = 0x0001;   // input buffer overflow
constexpr std::uint32_t kOverrun = 0x0002;  // character lost in the receiver
constexpr std::uint32_t kRxParity = 0x0004; // parity error
constexpr std::uint32_t kFrame = 0x0008;    // framing error (often a wrong baud rate)
constexpr std::uint32_t kBreak = 0x0010;    // break received
constexpr std::uint32_t kTxFull = 0x0100;   // output buffer full
constexpr std::uint32_t kMode = 0x8000;     // the query itself was impossible
} // namespace ce

// Purge flags (PurgeComm).
namespace purge {
constexpr std::uint32_t kTxAbort = 0x0001;
constexpr std::uint32_t kRxAbort = 0x0002;
constexpr std::uint32_t kTxClear = 0x0004;
constexpr std::uint32_t kRxClear = 0x0008;
} // namespace purge

// Escape functions (EscapeCommFunction).
enum class Escape : std::uint32_t {
    SetXoff = 1,
    SetXon = 2,
    SetRts = 3,
    ClrRts = 4,
    SetDtr = 5,
    ClrDtr = 6,
    SetBreak = 8,
    ClrBreak = 9,
};

// Modem-status bits (GetCommModemStatus).
namespace ms {
constexpr std::uint32_t kCts = 0x0010;
constexpr std::uint32_t kDsr = 0x0020;
constexpr std::uint32_t kRing = 0x0040;
constexpr std::uint32_t kRlsd = 0x0080;
} // namespace ms

enum class Parity : std::uint8_t { None, Odd, Even, Mark, Space };
enum class StopBits : std::uint8_t { One, OneAndHalf, Two };
enum class DtrControl : std::uint8_t { Disable, Enable, Handshake };
enum class RtsControl : std::uint8_t { Disable, Enable, Handshake, Toggle };

// A port's line settings (the DCB). Applying settings to a port also sets DTR and RTS as
// their controls say: Enable raises the line, Disable lowers it.
struct Settings {
    std::uint32_t baud = 9600;
    std::uint8_t data_bits = 8; // 5..8
    Parity parity = Parity::None;
    StopBits stop_bits = StopBits::One; // 1.5 only with 5 data bits, 2 not with 5
    DtrControl dtr = DtrControl::Enable;
    RtsControl rts = RtsControl::Enable;
    bool xon_xoff = false; // software flow control both ways
    bool cts_flow = false; // output waits for CTS
    bool dsr_flow = false; // output waits for DSR (not offered by termios lines)

    bool operator==(const Settings&) const = default;
};

// MAXDWORD, the special value of the read interval and total time-outs.
constexpr std::uint32_t kMaxDword = 0xFFFFFFFFu;

// Read and write time-outs in milliseconds (COMMTIMEOUTS), with the same meaning:
//  - read_interval: after the first byte, the longest gap between bytes; 0 = no limit.
//  - read total = read_multiplier * bytes requested + read_constant; both 0 = no limit.
//  - read_interval MAXDWORD with both totals 0: a read returns at once with what is there.
//  - read_interval and read_multiplier MAXDWORD, 0 < read_constant < MAXDWORD: a read returns
//    at once with what is there; when nothing is there it waits up to read_constant for the
//    first byte and returns as soon as bytes come.
//  - all zero: a read waits until every requested byte came.
//  - write total = write_multiplier * bytes + write_constant; both 0 = no limit.
// A time-out is not an error: the call succeeds with fewer bytes.
struct Timeouts {
    std::uint32_t read_interval = 0;
    std::uint32_t read_multiplier = 0;
    std::uint32_t read_constant = 0;
    std::uint32_t write_multiplier = 0;
    std::uint32_t write_constant = 0;

    bool operator==(const Timeouts&) const = default;
};

// What ClearCommError reports.
struct CommStatus {
    std::uint32_t errors = 0;    // ce:: flags gathered since the last query (and cleared by it)
    std::uint32_t in_queue = 0;  // bytes received and not yet read
    std::uint32_t out_queue = 0; // bytes written and not yet sent
};

// One change of a line's control state, stamped with the clock's time. Test lines record
// them so a driver's RTS pulse train or rate change can be checked exactly.
struct LineEvent {
    enum class Kind : std::uint8_t { Rts, Dtr, Break, Settings, Purge };
    timing::TimePoint at;
    Kind kind;
    bool on = false;         // Rts, Dtr, Break: the new level
    Settings settings{};     // Settings: what was applied
    std::uint32_t flags = 0; // Purge: the purge:: flags

    bool operator==(const LineEvent&) const = default;
};

} // namespace serial
