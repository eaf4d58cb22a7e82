// A mutex shared by name between the processes of one user, in place of a Windows named
// mutex.
//
// It is an flock()ed lock file in the runtime folder (see runtime.h), so the kernel releases
// it when the holding process dies, however it dies; a crashed holder never leaves it locked.
// The lock belongs to an open file, not to a process: two NamedMutex objects, in one process
// or in two, exclude each other; within one object the holder is a thread, and other threads
// that lock the same object wait for it, as with a Windows mutex handle shared by threads.
// Locking is recursive for the holding thread: each Lock needs its Unlock. A child forked
// while the lock is held shares it until the child execs or ends (the file descriptor is
// close-on-exec).
//
// Waits go through the timing clock: a timed lock tries the lock every 1 ms of clock time, so
// under a virtual clock a time-out costs no real time. An untimed Lock on the real clock
// blocks in the kernel.
//
// Single instance: the first copy of a program takes the lock and keeps it while it runs; a
// second copy's TryLock fails, which tells it that the first one is there.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "ipc/runtime.h"
#include "platform_export.h"
#include "timing/clock.h"

namespace ipc {

class PLATFORM_API NamedMutex {
public:
    NamedMutex();
    ~NamedMutex(); // unlocks when held
    NamedMutex(NamedMutex&&) noexcept;
    NamedMutex& operator=(NamedMutex&&) noexcept;
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Creates the mutex or opens the existing one; it starts unlocked by this object.
    Status Open(std::string_view name);
    bool IsOpen() const;
    const std::string& Name() const;
    const std::filesystem::path& Path() const;

    // Waits as long as needed. Fails only when the mutex is not open.
    Status Lock();
    // Does not wait: false when another holder has it.
    bool TryLock();
    // Waits up to `timeout` of clock time; Timeout when another holder kept it.
    Status LockFor(timing::Duration timeout);
    // Gives up one level of the calling thread's hold; the lock goes at the last one. A thread
    // that does not hold it changes nothing and gets false.
    bool Unlock();

    // Whether the calling thread holds it through this object.
    bool HeldByThisThread() const;
    // Whether someone other than this object holds it now (another object or process); a
    // snapshot that may change at once. False when this object holds it.
    bool HeldElsewhere() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace ipc
