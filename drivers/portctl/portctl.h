// portctl: opens a COM port that leads through the Kestrum audiometer system, whose switch
// routes the line to the audiometer ("AUD") or to one of two programming connections ("INT",
// "EXT"). The port is first opened through the switch box (boxctl), then the audiometer is
// told which connection to select; when it does not answer, its baud rate is recovered.
//
// Exports (C, plain names; see exports.map):
//   KestrumSwitchCreateFile  port handle (serial/handles.h) or -1; the reason is then the
//                            calling thread's KestrumGetLastError().
//   KestrumGetCommError      the line-error flags (serial::ce) of the last failed read or write.
//   KestrumGetLastError      the calling thread's last error: 0, a code below, or an error of
//                            SwitchCreateFile passed on unchanged.
//
// Settings: KESTRUM.INI [Settings] in the drivers' settings folder, read at the first call of
// each thread: Baudrate ("38400", "19200", "9600"; anything else is rewritten as "9600"),
// DRVLOG (byte log path; empty = none).
#pragma once

#include <cstdint>

#define PORTCTL_API extern "C" __attribute__((visibility("default")))

namespace portctl {
constexpr std::uint32_t kAlreadySelected = 0x20000001; // force clear, same connection
constexpr std::uint32_t kBadSwitchName = 0x20000002;
constexpr std::uint32_t kNoAnswer = 0x20000003; // nothing within 1000 ms
constexpr std::uint32_t kWriteFailed = 0x20000004;
constexpr std::uint32_t kSetLineFailed = 0x20000005;
constexpr std::uint32_t kBuildLineFailed = 0x20000006;
constexpr std::uint32_t kReadLineError = 0x20000007;
} // namespace portctl

PORTCTL_API std::intptr_t
KestrumSwitchCreateFile(const char* file_name, std::uint32_t desired_access,
                        std::uint32_t share_mode, void* security_attributes,
                        std::uint32_t creation_disposition, std::uint32_t flags_and_attributes,
                        std::intptr_t template_file, char output, const char* switch_name,
                        std::int32_t force);
PORTCTL_API std::uint32_t KestrumGetCommError(void);
PORTCTL_API std::uint32_t KestrumGetLastError(void);

// Not of the switch: the tests' reset seam. Forgets the process's state and makes the calling
// thread read the settings again, as at a library attach.
PORTCTL_API void KestrumReset(void);
