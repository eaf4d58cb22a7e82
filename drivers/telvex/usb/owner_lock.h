// The owner lock of the USB programming box: one process owns the box at a time, recorded
// in the registry store so that every process (Telvex and the programmer component) sees it.
//
//   HKEY_LOCAL_MACHINE\SOFTWARE\Vantrel\VrlUSB
//     "PID"       REG_DWORD  the owner's process ID, 0xFFFFFFFF when released
//     "Handle"    REG_DWORD  the owner's window (its opaque owner token)
//     "PIDStart"  REG_SZ     "<boot id>/<start time>" of the owner process
//
// An owner counts as alive while a process with that ID runs and (when "PIDStart" is
// recorded) is the same process: the stamp tells a reused process ID from the owner. A lock
// whose owner died is free; taking it re-checks and writes in one registry transaction, so
// two processes racing for a stale lock cannot both win. A window handle is per process
// here, so the caller owns the lock only when the process and the window both match.
#pragma once

#include <cstdint>
#include <string>

namespace telvex_usb {

inline constexpr const char* kUsbKey = "SOFTWARE\\Vantrel\\VrlUSB";
inline constexpr const char* kValuePid = "PID";
inline constexpr const char* kValueHandle = "Handle";
inline constexpr const char* kValuePidStart = "PIDStart";
inline constexpr std::uint32_t kReleasedPid = 0xFFFFFFFF;

enum class LockState {
    Free,          // no key, no owner recorded, released, or the owner is gone
    OwnedByCaller, // this process with this window
    InUse,         // another live owner (another process, or another window of this one)
    RegistryError, // the key cannot be created, opened or written
};

class OwnerLock {
public:
    // Who holds the box, seen from a caller with `window`. Creates the key when missing.
    static LockState Check(std::int32_t window);
    // Records this process and `window` as the owner unless another live owner holds it
    // (InUse); OwnedByCaller when it already did (nothing is written); Free after taking it.
    static LockState Take(std::int32_t window);
    // Sets "PID" to 0xFFFFFFFF when this process with `window` is the recorded owner
    // ("Handle" stays); leaves another owner's lock alone. Free or RegistryError (the key
    // cannot be opened or written).
    static LockState Release(std::int32_t window);

    // The stamp of a running process ("" when it does not run or cannot be read).
    static std::string ProcessStamp(std::uint32_t pid);
    static bool ProcessAlive(std::uint32_t pid);
};

} // namespace telvex_usb
