// boxctl: the switch-box driver. A switch box on a serial port connects the port to one of
// its outputs OUT0..OUT4, chosen by a train of pulses on RTS; the driver also shares the
// ports COM1..COM4 between the threads and processes of one user.
//
// Exports (C, plain names; see exports.map):
//   SwitchCreateFile   opens COM1..COM4 and selects an output. Returns a port handle of the
//                      serial layer (serial/handles.h) or -1; the reason is then the calling
//                      thread's SwitchGetLastError(). The access, share, security, disposition,
//                      flags and template arguments are taken for the callers' sake: a port
//                      is always opened for reading and writing, exclusively.
//   EnterStream        takes the stream lock that clients hold across several exchanges.
//   ExitStream         gives it back.
//   SwitchGetLastError the calling thread's last error of SwitchCreateFile, EnterStream or
//                      ExitStream: 0, one of the codes below, or a serial::Error number.
//
// Sharing: the owner of every port (a process-local handle and a message endpoint of the
// thread that opened it) is kept in a 32-byte shared block "BOXCTLCOMPort"; a new user asks the
// owner to close its handle with the close-port message (accepted only from processes of the
// same user) before it opens the port. A thread that owns a port needs no message loop: its
// endpoint answers on a thread of its own.
//
// Settings: BOXCTL.INI [Settings] in the drivers' settings folder (driver_files.h): DRVLOG (text
// log path; empty = none), Install_SERLATCH ("YES"/"NO", anything else is rewritten as "YES";
// the 16-bit port hook has no Linux form, so the value is only kept).
#pragma once

#include <cstdint>

#define BOXCTL_API extern "C" __attribute__((visibility("default")))

namespace boxctl {
// The port is already open by this thread with this output selected (force clear); the
// caller keeps using its handle.
constexpr std::uint32_t kAlreadySelected = 0x20000001;
// The port name is not COM1..COM4, or the output character is not '0'..'4' or '-'.
constexpr std::uint32_t kBadArgument = 0x20000002;
// The port was opened and returned, but the switch box's pulse train failed five times, so
// the wanted output may not be selected (the handle is returned all the same).
constexpr std::uint32_t kPulseTrainFailed = 0x20000010;
// ExitStream by a thread that does not hold the stream lock.
constexpr std::uint32_t kNotStreamOwner = 0x20000011;

// Pulses after the start pulse, by output: OUT3 takes four and OUT4 three.
constexpr int kPulses[5] = {0, 1, 2, 4, 3};

// Private messages between boxctl endpoints.
constexpr std::uint32_t kMsgAnnounceHook = 0x465;
constexpr std::uint32_t kMsgCloseComm = 0x466;
constexpr std::uint32_t kMsgStreamState = 0x467;
} // namespace boxctl

BOXCTL_API std::intptr_t SwitchCreateFile(const char* file_name, std::uint32_t desired_access,
                                          std::uint32_t share_mode, void* security_attributes,
                                          std::uint32_t creation_disposition,
                                          std::uint32_t flags_and_attributes,
                                          std::intptr_t template_file, char output,
                                          std::int32_t force);
BOXCTL_API std::int32_t EnterStream(const char* port_name);
BOXCTL_API std::int32_t ExitStream(const char* port_name);
BOXCTL_API std::uint32_t SwitchGetLastError(void);

// Not of the box: the tests' reset seam. Forgets the process's state (settings, the shared
// block and the stream lock, the selected outputs, the calling thread's message endpoint) and
// closes the ports this process opened, so that the next call starts as the first one of a
// process does. Only while no other thread is in the driver.
BOXCTL_API void BoxctlReset(void);
