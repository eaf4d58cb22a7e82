/*
 * Maps a named block and counts its users through file locks. Each open object keeps a shared lock
 * on the users file, so an exclusive try on that file succeeds only when nobody else has the block
 * open. Open uses this to tell a live block from a leftover one, and Close to decide whether to
 * remove it. Both do so while holding the guard file's lock, which keeps the test and the action
 * that follows from it together.
 */
#include "ipc/shared_memory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "ipc/detail.h"

namespace ipc {
namespace fs = std::filesystem;
using detail::Fd;

namespace {

// Creates the file if needed and waits without limit for the lock. The lock belongs to the open
// file in `fd`, so the caller holds it for as long as it keeps that descriptor.
Status LockFile(const fs::path& path, int op, Fd& fd) {
    fd.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) {
        return Status::Error(ErrorCode::Io, path.string() + ": " + detail::ErrnoText(errno));
    }
    while (::flock(fd.get(), op) != 0) {
        if (errno != EINTR) {
            return Status::Error(ErrorCode::Io, path.string() + ": " + detail::ErrnoText(errno));
        }
    }
    return Status::Ok();
}

} // namespace

struct SharedMemory::Impl {
    std::string name;
    std::string shmName;
    fs::path guardPath;
    Fd users; // a shared lock on it while mapped: one per user of the block
    void* data = nullptr;
    size_t size = 0;
    bool created = false;

    Status Error(ErrorCode code, const std::string& what) const {
        return Status::Error(code, "shared memory " + name + ": " + what);
    }

    void Close() {
        if (data) {
            ::munmap(data, size);
            data = nullptr;
        }
        // No users lock means nothing was open, so a repeated Close ends here.
        if (!users.valid()) {
            return;
        }
        Fd guard;
        // If the guard cannot be had, the block is left alone; the next Open that finds no other
        // user clears it away.
        if (LockFile(guardPath, LOCK_EX, guard)) {
            // The last user removes the block, as Windows drops a mapping nobody has open.
            if (::flock(users.get(), LOCK_EX | LOCK_NB) == 0) {
                ::shm_unlink(shmName.c_str());
            }
        }
        // Dropped while the guard is still held, so no Open can count this user halfway through
        // leaving.
        users.reset();
    }
};

SharedMemory::SharedMemory() : impl_(std::make_unique<Impl>()) {}
SharedMemory::~SharedMemory() {
    if (impl_) {
        impl_->Close();
    }
}
SharedMemory::SharedMemory(SharedMemory&& other) noexcept : impl_(std::move(other.impl_)) {
    other.impl_ = std::make_unique<Impl>();
}
SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept {
    std::swap(impl_, other.impl_);
    return *this;
}

Status SharedMemory::Open(std::string_view name, size_t size) {
    // The old block goes first, so a failed Open leaves this object closed.
    Close();
    Impl& i = *impl_;
    i.name = std::string(name);
    i.created = false;
    if (size == 0) {
        return i.Error(ErrorCode::InvalidArgument, "a size of 0");
    }
    fs::path base;
    if (Status s = ObjectPath(name, ".shm", base); !s) {
        return s;
    }
    // One object per user and runtime folder; the folder's hash keeps test runs apart.
    char shm[160];
    // The file name is cut to 40 characters to keep this short, at most 77 characters in all; the
    // hash of the full path keeps names with the same beginning apart.
    std::snprintf(shm, sizeof shm, "/corvane-%u-%.40s-%016llx", unsigned(::geteuid()),
                  base.filename().c_str(),
                  static_cast<unsigned long long>(detail::Hash64(base.string())));
    i.shmName = shm;
    i.guardPath = base.string() + "-guard";

    // Opening and closing run one at a time under the guard, so counting users by their
    // shared locks on the users file cannot race.
    Fd guard;
    if (Status s = LockFile(i.guardPath, LOCK_EX, guard); !s) {
        return Status::Error(ErrorCode::Io, "shared memory " + i.name + ": " + s.message);
    }
    const std::string usersPath = base.string() + "-users";
    Fd users(::open(usersPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!users.valid()) {
        return i.Error(ErrorCode::Io, usersPath + ": " + detail::ErrnoText(errno));
    }
    // Nobody else holds it: whatever exists is left over from crashed users.
    const bool alone = ::flock(users.get(), LOCK_EX | LOCK_NB) == 0;
    Fd fd;
    if (!alone) {
        fd.reset(::shm_open(i.shmName.c_str(), O_RDWR | O_CLOEXEC, 0));
    }
    // Any leftover is unlinked before O_EXCL creates the block, so the creator gets a new object,
    // which ftruncate fills with zeros.
    if (alone || (!fd.valid() && errno == ENOENT)) {
        ::shm_unlink(i.shmName.c_str());
        fd.reset(::shm_open(i.shmName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!fd.valid()) {
            return i.Error(ErrorCode::Io, "cannot create: " + detail::ErrnoText(errno));
        }
        if (::ftruncate(fd.get(), off_t(size)) != 0) {
            // Saved because shm_unlink may overwrite errno.
            const int err = errno;
            ::shm_unlink(i.shmName.c_str());
            return i.Error(ErrorCode::Io, "cannot size: " + detail::ErrnoText(err));
        }
        i.created = true;
    } else if (!fd.valid()) {
        return i.Error(ErrorCode::Io, "cannot open: " + detail::ErrnoText(errno));
    } else {
        struct stat st;
        // Block names are shared by the whole system, not kept in the private folder, so owner and
        // mode are checked here. Mode 0640 & 077 gives 040 and is refused; 0600 gives 0.
        if (::fstat(fd.get(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077)) {
            return i.Error(ErrorCode::UnsafeFolder, "not a private block of this user");
        }
        // Touching pages past the end of the object would raise SIGBUS, so a block of 4096 bytes
        // refuses a request for 8192, while one for 1024 maps its first part.
        if (size_t(st.st_size) < size) {
            return i.Error(ErrorCode::InvalidArgument, "exists with " + std::to_string(st.st_size) +
                                                           " bytes, " + std::to_string(size) +
                                                           " asked for");
        }
        i.created = false;
    }
    // Turns the exclusive lock of a lone opener into a shared one, or takes the first shared one
    // when others are there. Kept exclusive, it would stop the next opener from joining.
    while (::flock(users.get(), LOCK_SH) != 0 && errno == EINTR) {
    }
    void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (data == MAP_FAILED) {
        const int err = errno;
        // A block that was already there belongs to its other users and stays.
        if (i.created) {
            ::shm_unlink(i.shmName.c_str());
        }
        return i.Error(ErrorCode::Io, "cannot map: " + detail::ErrnoText(err));
    }
    i.data = data;
    i.size = size;
    // Stored last, so the error returns above leave nothing for Close to undo. The mapping stays
    // valid after `fd` is closed.
    i.users = std::move(users);
    return Status::Ok();
}

void SharedMemory::Close() {
    impl_->Close();
}
bool SharedMemory::IsOpen() const {
    return impl_->data != nullptr;
}
bool SharedMemory::Created() const {
    return impl_->created;
}
void* SharedMemory::data() const {
    return impl_->data;
}
size_t SharedMemory::size() const {
    return impl_->size;
}
const std::string& SharedMemory::Name() const {
    return impl_->name;
}

} // namespace ipc
