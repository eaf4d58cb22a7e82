// A writer process posting in write-back mode is killed with SIGKILL at a random point: on
// reopening, every post that had returned is there and nothing else. Half the rounds kill
// after the writer reported N posts; the other half stop the writer inside its N-th write or
// sync of the file (through an SQLite file layer of the test) and kill it there, so that the
// kill lands inside transactions too, without any timing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <random>

#include "helpers.h"

namespace dataset::test {
namespace {

struct Rec {
    std::string text;
    std::string blob;
    bool operator==(const Rec&) const = default;
};
using Model = std::map<int, Rec>;

Schema CrashSchema() {
    return Schema().Int32("key").String("text", 20).Blob("blob").Index({"by_key", "key", ixUnique});
}

std::string BlobOf(int step) {
    return std::string(static_cast<std::size_t>(50 + step * 37 % 700),
                       static_cast<char>('a' + step % 26));
}

// Step i of the writer: an append, an edit or a delete of the k-th record in key order. The
// model and the writer choose alike, so the model after n steps is what n posts leave.
enum class Op { Append, Edit, Delete };

Op OpOf(int step, std::size_t size) {
    if (size > 2 && step % 5 == 4)
        return Op::Delete;
    if (size > 0 && step % 4 == 3)
        return Op::Edit;
    return Op::Append;
}

void ApplyToModel(Model& m, int step) {
    const Op op = OpOf(step, m.size());
    if (op == Op::Append) {
        m[step] = {"r" + std::to_string(step), BlobOf(step)};
        return;
    }
    auto it =
        std::next(m.begin(), static_cast<long>(static_cast<std::size_t>(step * 7) % m.size()));
    if (op == Op::Edit)
        it->second = {"e" + std::to_string(step), BlobOf(step + 1)};
    else
        m.erase(it);
}

void ApplyToDataset(Dataset& ds, int step) {
    const Op op = OpOf(step, static_cast<std::size_t>(ds.RecordCount()));
    if (op == Op::Append) {
        ds.Append();
        ds.FieldByName("key").SetAsInteger(step);
        ds.FieldByName("text").SetAsString("r" + std::to_string(step));
        ds.FieldByName("blob").SetAsString(BlobOf(step));
        ds.Post();
        return;
    }
    ds.SetRecNo(step * 7 % ds.RecordCount() + 1);
    if (op == Op::Edit) {
        ds.Edit();
        ds.FieldByName("text").SetAsString("e" + std::to_string(step));
        ds.FieldByName("blob").SetAsString(BlobOf(step + 1));
        ds.Post();
    } else {
        ds.Delete();
    }
}

// The writer's file layer: forwards to the real one and stops for good at I/O call stopAt.
struct Shim {
    static inline sqlite3_vfs* real = nullptr;
    static inline sqlite3_vfs vfs{};
    static inline sqlite3_io_methods methods{};
    static inline int calls = 0;
    static inline int stopAt = -1;
    static inline int out = -1;

    struct File {
        sqlite3_file base;
        sqlite3_file* inner;
    };
    static sqlite3_file* In(sqlite3_file* f) { return reinterpret_cast<File*>(f)->inner; }
    static void Io() {
        if (++calls != stopAt)
            return;
        const int stopped = -1;
        (void)!::write(out, &stopped, sizeof stopped);
        for (;;)
            ::pause(); // wait here for the kill
    }
    static int Close(sqlite3_file* f) {
        int rc = In(f)->pMethods ? In(f)->pMethods->xClose(In(f)) : SQLITE_OK;
        sqlite3_free(In(f));
        return rc;
    }
    static int Read(sqlite3_file* f, void* p, int n, sqlite3_int64 o) {
        return In(f)->pMethods->xRead(In(f), p, n, o);
    }
    static int Write(sqlite3_file* f, const void* p, int n, sqlite3_int64 o) {
        int rc = In(f)->pMethods->xWrite(In(f), p, n, o);
        Io();
        return rc;
    }
    static int Truncate(sqlite3_file* f, sqlite3_int64 n) {
        int rc = In(f)->pMethods->xTruncate(In(f), n);
        Io();
        return rc;
    }
    static int Sync(sqlite3_file* f, int flags) {
        int rc = In(f)->pMethods->xSync(In(f), flags);
        Io();
        return rc;
    }
    static int Size(sqlite3_file* f, sqlite3_int64* n) {
        return In(f)->pMethods->xFileSize(In(f), n);
    }
    static int Lock(sqlite3_file* f, int l) { return In(f)->pMethods->xLock(In(f), l); }
    static int Unlock(sqlite3_file* f, int l) { return In(f)->pMethods->xUnlock(In(f), l); }
    static int Reserved(sqlite3_file* f, int* r) {
        return In(f)->pMethods->xCheckReservedLock(In(f), r);
    }
    static int Control(sqlite3_file* f, int op, void* a) {
        return In(f)->pMethods->xFileControl(In(f), op, a);
    }
    static int Sector(sqlite3_file* f) { return In(f)->pMethods->xSectorSize(In(f)); }
    static int Device(sqlite3_file* f) { return In(f)->pMethods->xDeviceCharacteristics(In(f)); }
    static int Open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags) {
        auto* file = reinterpret_cast<File*>(f);
        file->base.pMethods = nullptr;
        file->inner = static_cast<sqlite3_file*>(sqlite3_malloc(real->szOsFile));
        if (!file->inner)
            return SQLITE_NOMEM;
        std::memset(file->inner, 0, static_cast<std::size_t>(real->szOsFile));
        int rc = real->xOpen(real, name, file->inner, flags, outFlags);
        if (rc != SQLITE_OK) {
            sqlite3_free(file->inner);
            return rc;
        }
        file->base.pMethods = &methods;
        return SQLITE_OK;
    }
    static int Delete(sqlite3_vfs*, const char* name, int dirSync) {
        int rc = real->xDelete(real, name, dirSync);
        Io();
        return rc;
    }

    static void Install(int stop, int pipe) {
        stopAt = stop;
        out = pipe;
        real = sqlite3_vfs_find(nullptr);
        vfs = *real;
        vfs.zName = "crash-shim";
        vfs.szOsFile = sizeof(File);
        vfs.xOpen = Open;
        vfs.xDelete = Delete;
        methods = sqlite3_io_methods{};
        methods.iVersion = 1; // no shared memory or memory mapping: the rollback journal
        methods.xClose = Close;
        methods.xRead = Read;
        methods.xWrite = Write;
        methods.xTruncate = Truncate;
        methods.xSync = Sync;
        methods.xFileSize = Size;
        methods.xLock = Lock;
        methods.xUnlock = Unlock;
        methods.xCheckReservedLock = Reserved;
        methods.xFileControl = Control;
        methods.xSectorSize = Sector;
        methods.xDeviceCharacteristics = Device;
        sqlite3_vfs_register(&vfs, 1);
    }
};

[[noreturn]] void Writer(const std::string& path, int out, int stopAtIo) {
    try {
        if (stopAtIo > 0)
            Shim::Install(stopAtIo, out);
        Dataset ds("crash_", CrashSchema());
        ds.SetIndexName("by_key");
        ds.OpenWriteBack(path);
        for (int step = 0; step < 100000; ++step) {
            ApplyToDataset(ds, step);
            if (::write(out, &step, sizeof step) != static_cast<ssize_t>(sizeof step))
                ::_exit(2);
        }
    } catch (...) {
        ::_exit(3);
    }
    ::_exit(0);
}

Model ReadBack(Dataset& ds) {
    Model m;
    for (ds.First(); !ds.Eof(); ds.Next())
        m[ds.FieldByName("key").AsInteger()] = {ds.FieldByName("text").AsString(),
                                                ds.FieldByName("blob").AsString()};
    return m;
}

TEST(DatasetCrash, PostsThatReturnedSurviveSigkillAndNothingElseIsThere) {
    std::mt19937 rng(20261226);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir dir;
        const std::string path = dir.File("crash_.cds");
        {
            Dataset empty("crash_", CrashSchema());
            empty.SaveToFile(path);
        }
        // Even rounds: kill after killAfter reported posts. Odd rounds: after I/O call stopAtIo
        // (opening and the first posts take a few dozen).
        const int killAfter = 1 + static_cast<int>(rng() % 25);
        const int stopAtIo = round % 2 ? 1 + static_cast<int>(rng() % 200) : 0;
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            Writer(path, fds[1], stopAtIo);
        }
        ::close(fds[1]);
        int reported = 0;
        int step = 0;
        while ((stopAtIo || reported < killAfter) &&
               ::read(fds[0], &step, sizeof step) == sizeof step && step >= 0)
            ++reported;
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Reports already in the pipe were posts that returned too.
        while (::read(fds[0], &step, sizeof step) == sizeof step && step >= 0)
            ++reported;
        ::close(fds[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own: " << status;

        Model returned, oneMore;
        for (int s = 0; s < reported; ++s)
            ApplyToModel(returned, s);
        oneMore = returned;
        ApplyToModel(oneMore, reported); // committed, killed before it could report

        Dataset back("crash_", CrashSchema());
        if (round % 4 < 2)
            back.OpenWriteBack(path);
        else
            back.LoadFromFile(path); // rolls back an unfinished transaction as well
        const Model found = ReadBack(back);
        EXPECT_TRUE(found == returned || found == oneMore)
            << reported << " posts returned, the file holds " << found.size() << " records";
    }
}

} // namespace
} // namespace dataset::test
