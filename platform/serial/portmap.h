// serial: which device a COMn name stands for.
//
// The drivers name ports COM1, COM2, ...; here each maps to a device path:
//   1. a path set in this process with set_port_path (tests and virtual boxes use this),
//   2. else the environment variable CORVANE_COM<n> (CORVANE_COM3=/dev/ttyUSB0),
//   3. else /dev/ttyS<n-1>.
// Names match without regard to case and may carry the "\\.\" prefix or a trailing ':';
// n runs from 1 to 255.
#pragma once

#include "platform_export.h"
#include "serial/line.h"
#include "serial/types.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace serial {

// The port number of "COMn", or nothing when the name is not a COM port name.
PLATFORM_API std::optional<int> parse_port_name(std::string_view name);

// The device path of a COM port name (kFileNotFound with a message for a bad name).
PLATFORM_API Result resolve_port(std::string_view name, std::string& path);

PLATFORM_API void set_port_path(int port, std::string path);
PLATFORM_API void clear_port_path(int port);

// A line of the caller's in place of a device (a FakeSerialLine a test scripts): while an
// opener is set for COMn, Port::open("COMn") takes its line from the opener instead of opening
// a device. The opener runs on the opening thread; a failure it returns is the open's.
using LineOpener = std::function<Result(std::unique_ptr<SerialLine>& line)>;
PLATFORM_API void set_port_opener(int port, LineOpener opener);
PLATFORM_API void clear_port_opener(int port);
// The opener set for a port, if any.
PLATFORM_API LineOpener port_opener(int port);

// RAII: sets the opener of COMn while it lives and clears it after, so an opener that refers to
// a test's locals never outlives them (not even when the test ends early).
class PLATFORM_API ScopedPortOpener {
public:
    ScopedPortOpener(int port, LineOpener opener);
    ~ScopedPortOpener();
    ScopedPortOpener(const ScopedPortOpener&) = delete;
    ScopedPortOpener& operator=(const ScopedPortOpener&) = delete;

private:
    int port_;
};

// RAII: maps COMn to a path while it lives, restoring the previous mapping after.
class PLATFORM_API ScopedPortPath {
public:
    ScopedPortPath(int port, std::string path);
    ~ScopedPortPath();
    ScopedPortPath(const ScopedPortPath&) = delete;
    ScopedPortPath& operator=(const ScopedPortPath&) = delete;

private:
    int port_;
    std::optional<std::string> previous_;
};

} // namespace serial
