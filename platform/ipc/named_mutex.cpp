/*
 * Excludes holders in two layers: `owner` and `depth`, kept under `m`, pick one thread among those
 * sharing an object, and an flock on the object's file settles it with other objects and
 * processes. A locking thread first reserves `owner`, then takes the file lock, and gives the
 * reservation back if that fails. Unlocking the last level drops the file lock, clears `owner` and
 * wakes one waiting thread. Open prepares a separate object and swaps it in only on success, so a
 * failed Open leaves the current mutex as it was.
 */
#include "ipc/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "ipc/detail.h"

namespace ipc {
namespace fs = std::filesystem;

struct NamedMutex::Impl {
    std::string name;
    fs::path path;
    detail::Fd fd;

    // Which thread of this process holds the lock through this object. The file lock cannot
    // tell threads of one open file apart.
    mutable std::mutex m;
    timing::ConditionVariable released;
    std::thread::id owner; // set while held or being taken
    // Still 0 while `owner` is only waiting for the file lock, so a reservation does not count as
    // a hold.
    int depth = 0;

    Status Closed() const {
        return Status::Error(ErrorCode::InvalidArgument, "named mutex is not open");
    }

    // Takes the file lock; false when the deadline passed first.
    Status TakeFile(const detail::Deadline& deadline) {
        timing::Clock& clock = timing::clock();
        // A blocking flock can neither stop at a deadline nor move a virtual clock, so only an
        // untimed wait on the real clock uses it; the other cases poll below.
        if (!deadline && !clock.is_virtual()) {
            while (::flock(fd.get(), LOCK_EX) != 0) {
                if (errno != EINTR) {
                    return Status::Error(ErrorCode::Io,
                                         "named mutex " + name + ": " + detail::ErrnoText(errno));
                }
            }
            return Status::Ok();
        }
        for (;;) {
            if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
                return Status::Ok();
            }
            if (errno != EWOULDBLOCK && errno != EINTR) {
                return Status::Error(ErrorCode::Io,
                                     "named mutex " + name + ": " + detail::ErrnoText(errno));
            }
            // Checked after a failed try, so even a deadline that has already passed gets one
            // attempt and takes a free lock.
            if (deadline && clock.now() >= *deadline) {
                return Status::Error(ErrorCode::Timeout,
                                     "named mutex " + name + ": still held by another holder");
            }
            clock.sleep_for(std::chrono::milliseconds(1));
        }
    }

    Status Lock(const detail::Deadline& deadline) {
        if (!fd.valid()) {
            return Closed();
        }
        const auto self = std::this_thread::get_id();
        std::unique_lock lk(m);
        if (owner == self) {
            ++depth;
            return Status::Ok();
        }
        // Rechecked after each wake-up, because another thread may have reserved `owner` first. A
        // time-out that finds `owner` free still goes on to one try at the file.
        while (owner != std::thread::id()) {
            if (!deadline) {
                released.wait(lk);
            } else if (released.wait_until(lk, *deadline) == std::cv_status::timeout &&
                       owner != std::thread::id()) {
                return Status::Error(ErrorCode::Timeout,
                                     "named mutex " + name + ": held by another thread");
            }
        }
        owner = self; // reserved while the file lock is taken outside `m`
        lk.unlock();
        Status s = TakeFile(deadline);
        lk.lock();
        // Without giving the reservation back, the waiting threads would sleep on behind a holder
        // that does not exist.
        if (!s) {
            owner = std::thread::id();
            released.notify_one();
            return s;
        }
        depth = 1;
        return Status::Ok();
    }
};

NamedMutex::NamedMutex() : impl_(std::make_unique<Impl>()) {}

NamedMutex::~NamedMutex() {
    // Unlocks explicitly, because a forked child may share the open file, and closing this
    // descriptor alone would then leave the lock in place.
    if (impl_ && impl_->fd.valid() && impl_->depth > 0) {
        ::flock(impl_->fd.get(), LOCK_UN);
    }
}

NamedMutex::NamedMutex(NamedMutex&& other) noexcept : impl_(std::move(other.impl_)) {
    // The other methods use impl_ without checking it, so the moved-from object gets a new, closed
    // one.
    other.impl_ = std::make_unique<Impl>();
}

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
    std::swap(impl_, other.impl_);
    return *this;
}

Status NamedMutex::Open(std::string_view name) {
    NamedMutex fresh;
    Impl& i = *fresh.impl_;
    i.name = std::string(name);
    if (Status s = ObjectPath(name, ".mutex", i.path); !s) {
        return s;
    }
    i.fd.reset(::open(i.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!i.fd.valid()) {
        return Status::Error(ErrorCode::Io, "named mutex " + i.name + " (" + i.path.string() +
                                                "): " + detail::ErrnoText(errno));
    }
    struct stat st;
    // Checked on the open descriptor rather than the path, so the file examined is the one that
    // gets locked.
    if (::fstat(i.fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        return Status::Error(ErrorCode::UnsafeFolder, "named mutex " + i.name + ": " +
                                                          i.path.string() +
                                                          " is not a file of this user");
    }
    *this = std::move(fresh); // the old one, if any, is released as `fresh` ends
    return Status::Ok();
}

bool NamedMutex::IsOpen() const {
    return impl_->fd.valid();
}
const std::string& NamedMutex::Name() const {
    return impl_->name;
}
const fs::path& NamedMutex::Path() const {
    return impl_->path;
}

Status NamedMutex::Lock() {
    return impl_->Lock(std::nullopt);
}

Status NamedMutex::LockFor(timing::Duration timeout) {
    // The deadline is fixed once for both waits: of 500 ms, a wait of 300 ms for another thread
    // leaves 200 ms for the file lock.
    return impl_->Lock(detail::DeadlineAfter(timeout));
}

bool NamedMutex::TryLock() {
    Impl& i = *impl_;
    if (!i.fd.valid()) {
        return false;
    }
    const auto self = std::this_thread::get_id();
    std::lock_guard lk(i.m);
    if (i.owner == self) {
        ++i.depth;
        return true;
    }
    if (i.owner != std::thread::id()) {
        return false;
    }
    if (::flock(i.fd.get(), LOCK_EX | LOCK_NB) != 0) {
        return false;
    }
    i.owner = self;
    i.depth = 1;
    return true;
}

bool NamedMutex::Unlock() {
    Impl& i = *impl_;
    std::lock_guard lk(i.m);
    if (i.owner != std::this_thread::get_id() || i.depth == 0) {
        return false;
    }
    // After two Locks the first Unlock leaves depth 1 and the file locked; the second reaches 0
    // and lets go.
    if (--i.depth == 0) {
        ::flock(i.fd.get(), LOCK_UN);
        i.owner = std::thread::id();
        i.released.notify_one();
    }
    return true;
}

bool NamedMutex::HeldByThisThread() const {
    std::lock_guard lk(impl_->m);
    return impl_->owner == std::this_thread::get_id() && impl_->depth > 0;
}

bool NamedMutex::HeldElsewhere() const {
    const Impl& i = *impl_;
    if (!i.fd.valid()) {
        return false;
    }
    {
        std::lock_guard lk(i.m);
        // To flock, the probe below is a stranger even to our own lock and would report it as held
        // elsewhere, so our own hold is ruled out first.
        if (i.depth > 0) {
            return false;
        }
    }
    // A second open file of our own asks the kernel without disturbing this object.
    detail::Fd probe(::open(i.path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (!probe.valid()) {
        return false;
    }
    if (::flock(probe.get(), LOCK_EX | LOCK_NB) == 0) {
        ::flock(probe.get(), LOCK_UN);
        return false;
    }
    return errno == EWOULDBLOCK;
}

} // namespace ipc
