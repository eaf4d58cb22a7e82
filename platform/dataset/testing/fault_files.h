// Tests' SQLite file layer for dataset files: forwards to the real one and, while armed, fails
// the writes to files whose path contains a given text, as a full disk (a write that would make
// a file longer) or a failing device (one chosen write) does. Header-only; the test links
// SQLite itself. One thread.
#pragma once

#include <sqlite3.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace dataset::testing {

class FaultFiles {
public:
    enum class Fault { None, DiskFull, IoErrorAt, StopAt };

    // Makes this the default file layer of the process (once).
    static void Install() {
        if (real_)
            return;
        real_ = sqlite3_vfs_find(nullptr);
        vfs_ = *real_;
        vfs_.zName = "dataset-fault-files";
        vfs_.szOsFile = sizeof(File);
        vfs_.xOpen = Open;
        methods_ = sqlite3_io_methods{};
        methods_.iVersion = 1; // the rollback journal only: no shared memory, no mapping
        methods_.xClose = Close;
        methods_.xRead = [](sqlite3_file* f, void* p, int n, sqlite3_int64 o) {
            return In(f)->pMethods->xRead(In(f), p, n, o);
        };
        methods_.xWrite = Write;
        methods_.xTruncate = [](sqlite3_file* f, sqlite3_int64 n) {
            return In(f)->pMethods->xTruncate(In(f), n);
        };
        methods_.xSync = [](sqlite3_file* f, int flags) {
            const int rc = In(f)->pMethods->xSync(In(f), flags);
            if (fault_ == Fault::StopAt && Matches(f))
                Stop();
            return rc;
        };
        methods_.xFileSize = [](sqlite3_file* f, sqlite3_int64* n) {
            return In(f)->pMethods->xFileSize(In(f), n);
        };
        methods_.xLock = [](sqlite3_file* f, int l) { return In(f)->pMethods->xLock(In(f), l); };
        methods_.xUnlock = [](sqlite3_file* f, int l) {
            return In(f)->pMethods->xUnlock(In(f), l);
        };
        methods_.xCheckReservedLock = [](sqlite3_file* f, int* r) {
            return In(f)->pMethods->xCheckReservedLock(In(f), r);
        };
        methods_.xFileControl = [](sqlite3_file* f, int op, void* a) {
            return In(f)->pMethods->xFileControl(In(f), op, a);
        };
        methods_.xSectorSize = [](sqlite3_file* f) { return In(f)->pMethods->xSectorSize(In(f)); };
        methods_.xDeviceCharacteristics = [](sqlite3_file* f) {
            return In(f)->pMethods->xDeviceCharacteristics(In(f));
        };
        sqlite3_vfs_register(&vfs_, 1);
    }

    // Writes to files whose path contains pathPart fail from now on: DiskFull fails every write
    // past a file's end with SQLITE_FULL; IoErrorAt fails the n-th such write (counted from 1)
    // with SQLITE_IOERR_WRITE, and only that one.
    static void Arm(const std::string& pathPart, Fault fault, int n = 0) {
        part_ = pathPart;
        fault_ = fault;
        at_ = n;
        writes_ = 0;
    }
    static void Disarm() { fault_ = Fault::None; }
    // Writes to matching files since Arm.
    static int Writes() { return writes_; }
    // StopAt: the n-th write or sync of a matching file (or of any file when pathPart is
    // empty) first writes -1 as an int to fd and then waits for the process to be killed, so
    // that a kill lands inside a transaction without any timing.
    static void StopAt(const std::string& pathPart, int n, int fd) {
        Arm(pathPart, Fault::StopAt, n);
        stopFd_ = fd;
    }

private:
    struct File {
        sqlite3_file base;
        sqlite3_file* inner;
    };
    static sqlite3_file* In(sqlite3_file* f) { return reinterpret_cast<File*>(f)->inner; }

    static int Open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags) {
        auto* file = reinterpret_cast<File*>(f);
        file->base.pMethods = nullptr;
        file->inner = static_cast<sqlite3_file*>(sqlite3_malloc(real_->szOsFile));
        if (!file->inner)
            return SQLITE_NOMEM;
        std::memset(file->inner, 0, static_cast<std::size_t>(real_->szOsFile));
        const int rc = real_->xOpen(real_, name, file->inner, flags, outFlags);
        if (rc != SQLITE_OK) {
            sqlite3_free(file->inner);
            return rc;
        }
        file->base.pMethods = &methods_;
        std::lock_guard<std::mutex> lock(mutex_);
        names_[f] = name ? name : "";
        return SQLITE_OK;
    }
    static int Close(sqlite3_file* f) {
        const int rc = In(f)->pMethods ? In(f)->pMethods->xClose(In(f)) : SQLITE_OK;
        sqlite3_free(In(f));
        std::lock_guard<std::mutex> lock(mutex_);
        names_.erase(f);
        return rc;
    }
    static bool Matches(sqlite3_file* f) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = names_.find(f);
        return it != names_.end() && it->second.find(part_) != std::string::npos;
    }
    static void Stop() {
        if (++writes_ != at_)
            return;
        const int stopped = -1;
        (void)!::write(stopFd_, &stopped, sizeof stopped);
        for (;;)
            ::pause();
    }
    static int Write(sqlite3_file* f, const void* p, int n, sqlite3_int64 o) {
        if (fault_ == Fault::StopAt && Matches(f)) {
            const int rc = In(f)->pMethods->xWrite(In(f), p, n, o);
            Stop();
            return rc;
        }
        if (fault_ != Fault::None && !part_.empty() && Matches(f)) {
            ++writes_;
            if (fault_ == Fault::DiskFull) {
                sqlite3_int64 size = 0;
                In(f)->pMethods->xFileSize(In(f), &size);
                if (o + n > size)
                    return SQLITE_FULL;
            } else if (writes_ == at_) {
                return SQLITE_IOERR_WRITE;
            }
        }
        return In(f)->pMethods->xWrite(In(f), p, n, o);
    }

    static inline sqlite3_vfs* real_ = nullptr;
    static inline sqlite3_vfs vfs_{};
    static inline sqlite3_io_methods methods_{};
    static inline std::string part_;
    static inline Fault fault_ = Fault::None;
    static inline int at_ = 0;
    static inline int writes_ = 0;
    static inline int stopFd_ = -1;
    static inline std::map<sqlite3_file*, std::string> names_;
    static inline std::mutex mutex_; // files are opened and closed on more than one thread
};

} // namespace dataset::testing
