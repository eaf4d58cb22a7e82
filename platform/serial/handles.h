// serial: process-wide handles of open ports, as CreateFile and CloseHandle give them.
//
// The drivers pass ports between libraries as handle values (the switch-box driver opens a
// port and hands its handle to the Zapryx driver, which reads and writes through it). A
// handle names one open Port in this process; values are never reused while the process runs,
// so a stale handle finds nothing instead of another port. Handles mean nothing in another
// process.
//
// Thread safety: every call may come from any thread. port_of hands out shared ownership, so
// a port closed by one thread while another is in the middle of an operation stays alive
// until that operation ends; its device is released when the last user lets go.
#pragma once

#include "platform_export.h"
#include "serial/port.h"
#include "serial/types.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace serial {

using Handle = std::intptr_t;
// INVALID_HANDLE_VALUE.
constexpr Handle kNoHandle = -1;

// Opens a COMn port (Port::open) and gives it a handle.
PLATFORM_API Result open_handle(std::string_view name, Handle& handle);
// Gives an already open port a handle (tests put ports over fake lines here).
PLATFORM_API Handle adopt_port(std::unique_ptr<Port> port);
// The port of a handle, or null when the handle is not open.
PLATFORM_API std::shared_ptr<Port> port_of(Handle handle);
// Closes the handle; fails with kInvalidHandle when it was not open.
PLATFORM_API Result close_handle(Handle handle);

} // namespace serial
