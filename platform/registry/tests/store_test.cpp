// The store file: sharing between processes, where it lives, and files that are not ours.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "registry_fixture.h"

using namespace registry;
using ::testing::HasSubstr;

namespace {

// An absent or unopenable file reads as an empty string. Binary mode keeps the bytes exact, which
// the unchanged-file checks below rely on.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream closes when the function returns, so the bytes are written out before a caller hands
// the path to SQLite or the registry. Empty bytes still create the file, with length zero.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Runs body in a child process; its exit status is what body returns.
template <class F>
pid_t Spawn(F body) {
    // The child leaves through _exit, so it doesn't run the destructors and exit handlers
    // inherited from the test process, nor continue into the remaining tests.
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    return pid;
}

// A child killed by a signal gives -1, which can't be confused with an exit status, since those
// are never negative.
int Wait(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Sets or unsets one environment variable for a scope, then puts back what was there. Nested
// instances for the same name unwind correctly because locals are destroyed in reverse order.
class EnvVar {
public:
    // A null value means unset. The old value is copied before the change because the pointer from
    // getenv may not survive setenv or unsetenv.
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = getenv(name))
            old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvVar() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* name_;
    // Empty when the variable was not set at all, which is different from being set to an empty
    // string.
    std::optional<std::string> old_;
};

} // namespace

using RegistryStore = TempStore;

TEST_F(RegistryStore, TwoProcessesWriteAndReadOneStore) {
    Key shared;
    ASSERT_EQ(Key::Create(Root::LocalMachine, "SOFTWARE\\Vantrel\\Brovik\\Libraries", shared),
              ERROR_SUCCESS);
    ASSERT_EQ(shared.SetString("Before", "from the parent"), ERROR_SUCCESS);

    constexpr int kEach = 40;
    auto writer = [](const char* who) {
        // The returned body captures who by value, because writer's parameter is gone by the time
        // the body runs. Its exit codes tell failures apart: 10 the key did not open, 11 the
        // parent's value was missing or different, 12 a write failed.
        return [who] {
            Key k;
            if (Key::Open(Root::LocalMachine, "SOFTWARE\\Vantrel\\Brovik\\Libraries", k) !=
                ERROR_SUCCESS)
                return 10;
            std::string before;
            if (k.GetString("Before", before) != ERROR_SUCCESS || before != "from the parent")
                return 11;
            for (int i = 0; i < kEach; ++i) {
                Key sub;
                const std::string name = std::string(who) + std::to_string(i);
                // The subkey and the value get the same name, such as a0, and must not collide:
                // the counts below expect both.
                if (k.Create(name, sub) != ERROR_SUCCESS ||
                    sub.SetDword("ManID", static_cast<uint32_t>(i)) != ERROR_SUCCESS ||
                    k.SetString(name, who) != ERROR_SUCCESS)
                    return 12;
            }
            return 0;
        };
    };
    // Both children are started before either is waited for, so their writes can overlap and
    // contend for the file.
    const pid_t a = Spawn(writer("a"));
    const pid_t b = Spawn(writer("b"));
    ASSERT_EQ(Wait(a), 0);
    ASSERT_EQ(Wait(b), 0);

    // The parent's handle, opened before the children wrote, sees everything they wrote.
    KeyInfo info;
    ASSERT_EQ(shared.QueryInfo(info), ERROR_SUCCESS);
    // Two writers of 40 give 80 subkeys; the values come to 81 because Before is counted too.
    EXPECT_EQ(info.subkeys, 2u * kEach);
    EXPECT_EQ(info.values, 2u * kEach + 1);
    for (const char* who : {"a", "b"}) {
        for (int i = 0; i < kEach; ++i) {
            Key sub;
            const std::string name = std::string(who) + std::to_string(i);
            ASSERT_EQ(shared.Open(name, sub), ERROR_SUCCESS) << name;
            // 99 lies outside the written range 0 to 39, so a read that reports success without
            // filling man is caught.
            uint32_t man = 99;
            ASSERT_EQ(sub.GetDword("ManID", man), ERROR_SUCCESS);
            EXPECT_EQ(man, static_cast<uint32_t>(i));
        }
    }

    // And a child sees a delete made by the parent after it started.
    ASSERT_EQ(shared.DeleteTree("a0"), ERROR_SUCCESS);
    const pid_t c = Spawn([] {
        Key k;
        return Key::Open(Root::LocalMachine, "SOFTWARE\\Vantrel\\Brovik\\Libraries\\A0", k) ==
                       ERROR_FILE_NOT_FOUND
                   ? 0
                   : 1;
    });
    EXPECT_EQ(Wait(c), 0);
}

TEST_F(RegistryStore, FilesThatAreNotStoresAreReportedAndLeftAlone) {
    // make writes a file at the path and returns the bytes it must still hold after the registry
    // has refused it.
    struct Fixture {
        const char* what;
        std::string (*make)(const std::string& path);
    };
    const Fixture fixtures[] = {
        {"text file",
         [](const std::string& p) {
             WriteFile(p, "[Settings]\nProgrammerChoice=6\n");
             return ReadFile(p);
         }},
        {"random bytes of database size",
         [](const std::string& p) {
             // A fixed pattern, so every run tests the same file: the first bytes are 7, 138 and
             // 13.
             std::string bytes(4096, '\0');
             for (size_t i = 0; i < bytes.size(); ++i)
                 bytes[i] = static_cast<char>((i * 131 + 7) & 0xFF);
             WriteFile(p, bytes);
             return ReadFile(p);
         }},
        {"another program's database",
         [](const std::string& p) {
             // This is a well-formed SQLite file, so the refusal has to come from what the
             // database contains, not from failing to read it as one.
             sqlite3* db = nullptr;
             sqlite3_open(p.c_str(), &db);
             sqlite3_exec(db,
                          "CREATE TABLE patients(id INTEGER, name TEXT);"
                          "INSERT INTO patients VALUES(1, 'Ann')",
                          nullptr, nullptr, nullptr);
             sqlite3_close(db);
             return ReadFile(p);
         }},
        {"store with a damaged header",
         [](const std::string& p) {
             registry::SetStorePath(p);
             {
                 // The key lives in its own block because a key holds on to the store it was
                 // opened in; it has to be gone before the path is switched.
                 Key k;
                 Key::Create(Root::CurrentUser, "x", k);
             }
             // Closes the store, so that nothing of it is left in a write-ahead log.
             registry::SetStorePath("/nonexistent-dir-for-reset/x.db");
             std::string bytes = ReadFile(p);
             // Only the first 16 bytes, where SQLite keeps its file signature, are overwritten;
             // the rest remains a real store.
             for (size_t i = 0; i < 16 && i < bytes.size(); ++i)
                 bytes[i] = 'Z';
             WriteFile(p, bytes);
             return bytes;
         }},
    };
    int n = 0;
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(f.what);
        const std::string path = (dir_ / ("bad" + std::to_string(n++) + ".db")).string();
        const std::string before = f.make(path);
        // Must follow make, since the damaged-header case points the registry at other paths while
        // building its file.
        registry::SetStorePath(path);
        EXPECT_EQ(CheckStore(), ERROR_BADDB);
        EXPECT_THAT(LastErrorText(), HasSubstr(path));
        Key k;
        // A write attempt is refused with the same error as the check and must not create or
        // repair anything.
        EXPECT_EQ(Key::Create(Root::LocalMachine, "SOFTWARE", k), ERROR_BADDB);
        // Compared as a bool so that a failure doesn't print both files' raw bytes.
        EXPECT_TRUE(ReadFile(path) == before) << "the file was changed";
        EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
    }
}

TEST_F(RegistryStore, StoreOfANewerFormatIsRefused) {
    // Builds a valid store first, so the version number set below is the only thing that can cause
    // the refusal.
    ASSERT_EQ(CheckStore(), ERROR_SUCCESS);
    registry::SetStorePath({});
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    registry::SetStorePath(path_);
    EXPECT_EQ(CheckStore(), ERROR_BADDB);
    EXPECT_THAT(LastErrorText(), HasSubstr("newer"));
}

TEST_F(RegistryStore, EmptyFileBecomesAStore) {
    // SQLite takes a zero-length file for an empty database, so unlike the text file above it is
    // accepted and filled in.
    WriteFile(path_, "");
    ASSERT_EQ(CheckStore(), ERROR_SUCCESS);
    Key k;
    EXPECT_EQ(Key::Create(Root::CurrentUser, "Software\\Corvane", k), ERROR_SUCCESS);
}

TEST_F(RegistryStore, LocationComesFromTheEnvironment) {
    // Clears the explicit path; otherwise the environment would not be consulted.
    registry::SetStorePath({});
    {
        EnvVar reg("CORVANE_REGISTRY", "/elsewhere/reg.db");
        EXPECT_EQ(StorePath(), "/elsewhere/reg.db");
    }
    // These two stay unset for the rest of the test, so settings on the machine running it can't
    // override the folders tried below.
    EnvVar noReg("CORVANE_REGISTRY", nullptr);
    EnvVar noConfig("CORVANE_CONFIG_DIR", nullptr);
    {
        EnvVar xdg("XDG_CONFIG_HOME", "/cfg");
        EXPECT_EQ(StorePath(), "/cfg/corvane/registry.db");
        // The drivers' settings folder is the store's folder.
        EnvVar config("CORVANE_CONFIG_DIR", "/settings");
        // The folder is used as given, with no corvane subfolder added, and it wins over
        // XDG_CONFIG_HOME, which is still set here.
        EXPECT_EQ(StorePath(), "/settings/registry.db");
    }
    {
        // A relative XDG_CONFIG_HOME is skipped in favour of HOME, whereas a relative
        // CORVANE_REGISTRY below is an error.
        EnvVar xdg("XDG_CONFIG_HOME", "relative/ignored");
        EnvVar home("HOME", "/home/fitter");
        EXPECT_EQ(StorePath(), "/home/fitter/.config/corvane/registry.db");
    }
    {
        // A relative setting would follow the working folder: refused, with the reason.
        EnvVar reg("CORVANE_REGISTRY", "registry.db");
        EXPECT_EQ(StorePath(), "");
        registry::SetStorePath({});
        EXPECT_EQ(CheckStore(), ERROR_CANTOPEN);
        EXPECT_THAT(LastErrorText(), HasSubstr("CORVANE_REGISTRY"));
    }
    // The folder is made on first use.
    const std::string nested = (dir_ / "a" / "b" / "registry.db").string();
    EnvVar reg("CORVANE_REGISTRY", nested.c_str());
    ASSERT_EQ(CheckStore(), ERROR_SUCCESS);
    EXPECT_TRUE(std::filesystem::exists(nested));
    registry::SetStorePath(path_);
}

TEST_F(RegistryStore, KeysKeepTheStoreTheyWereOpenedIn) {
    Key first;
    ASSERT_EQ(Key::Create(Root::CurrentUser, "First", first), ERROR_SUCCESS);
    registry::SetStorePath((dir_ / "second.db").string());
    Key other;
    EXPECT_EQ(Key::Open(Root::CurrentUser, "First", other), ERROR_FILE_NOT_FOUND);
    // The second store is current here, yet the write goes through first to the store it came
    // from; reading it back after switching to path_ proves it.
    EXPECT_EQ(first.SetString("", "still the first store"), ERROR_SUCCESS);
    registry::SetStorePath(path_);
    ASSERT_EQ(Key::Open(Root::CurrentUser, "First", other), ERROR_SUCCESS);
    std::string text;
    ASSERT_EQ(other.GetString("", text), ERROR_SUCCESS);
    EXPECT_EQ(text, "still the first store");
}

TEST_F(RegistryStore, TransactionKeepsAllItsWritesOrNone) {
    Key before;
    ASSERT_EQ(Key::Create(Root::CurrentUser, "Software\\Corvane", before), ERROR_SUCCESS);
    ASSERT_EQ(before.SetString("Kept", "old"), ERROR_SUCCESS);

    // Each write of a transaction, undone when it is not committed.
    const auto writes = [&](Key& made) {
        // Creates New and Deep in one call, so undoing it has to remove the intermediate key as
        // well.
        ASSERT_EQ(Key::Create(Root::CurrentUser, "Software\\Corvane\\New\\Deep", made),
                  ERROR_SUCCESS);
        ASSERT_EQ(made.SetDword("N", 1), ERROR_SUCCESS);
        // Kept is changed and then deleted, so a rollback must bring back old, not the
        // intermediate new.
        ASSERT_EQ(before.SetString("Kept", "new"), ERROR_SUCCESS);
        ASSERT_EQ(before.DeleteValue("Kept"), ERROR_SUCCESS);
        ASSERT_EQ(before.SetString("Added", "x"), ERROR_SUCCESS);
    };
    const auto unchanged = [&] {
        std::string text;
        EXPECT_EQ(before.GetString("Kept", text), ERROR_SUCCESS);
        EXPECT_EQ(text, "old");
        EXPECT_EQ(before.GetString("Added", text), ERROR_FILE_NOT_FOUND);
        Key k;
        EXPECT_EQ(Key::Open(Root::CurrentUser, "Software\\Corvane\\New", k), ERROR_FILE_NOT_FOUND);
    };

    // Declared outside the block so that it outlives the rollback: the handle then refers to a key
    // that no longer exists, and writing through it gives ERROR_KEY_DELETED.
    Key made;
    {
        Transaction txn;
        ASSERT_EQ(txn.status(), ERROR_SUCCESS);
        writes(made);
    }
    unchanged();
    EXPECT_EQ(made.SetDword("N", 2), ERROR_KEY_DELETED);

    // An inner transaction left uncommitted undoes only its own writes; the outer commit
    // keeps the rest.
    {
        Transaction outer;
        ASSERT_EQ(before.SetString("Outer", "kept"), ERROR_SUCCESS);
        {
            Transaction inner;
            ASSERT_EQ(inner.status(), ERROR_SUCCESS);
            writes(made);
        }
        // Checked while outer is still open, so the inner rollback alone must have restored the
        // values.
        unchanged();
        ASSERT_EQ(outer.Commit(), ERROR_SUCCESS);
        EXPECT_EQ(outer.Commit(), ERROR_INVALID_HANDLE);
    }
    std::string text;
    EXPECT_EQ(before.GetString("Outer", text), ERROR_SUCCESS);

    // Until the commit, another connection to the file sees none of it; then all of it.
    Transaction txn;
    writes(made);
    // Setting the same path again makes later opens use a new connection, while txn and before
    // stay on the old one. It comes after the writes so that they are pending when the new
    // connection looks.
    registry::SetStorePath(path_);
    Key other;
    EXPECT_EQ(Key::Open(Root::CurrentUser, "Software\\Corvane\\New\\Deep", other),
              ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(txn.Commit(), ERROR_SUCCESS);
    ASSERT_EQ(Key::Open(Root::CurrentUser, "Software\\Corvane\\New\\Deep", other), ERROR_SUCCESS);
    ASSERT_EQ(Key::Open(Root::CurrentUser, "Software\\Corvane", other), ERROR_SUCCESS);
    // The committed sequence ended by deleting Kept, so its absence is part of the result, just as
    // Added is.
    EXPECT_EQ(other.GetString("Kept", text), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(other.GetString("Added", text), ERROR_SUCCESS);
    EXPECT_EQ(text, "x");
}

TEST_F(RegistryStore, TransactionOnAStoreThatCannotBeUsedReportsIt) {
    const std::string foreign = (dir_ / "notes.db").string();
    WriteFile(foreign, "not a store\n");
    registry::SetStorePath(foreign);
    // Construction doesn't throw on an unusable store; the error is held in status(), and Commit
    // returns that same error instead of the ERROR_INVALID_HANDLE a finished transaction gives.
    Transaction txn;
    EXPECT_EQ(txn.status(), ERROR_BADDB);
    EXPECT_THAT(LastErrorText(), HasSubstr(foreign));
    EXPECT_EQ(txn.Commit(), ERROR_BADDB);
    registry::SetStorePath(path_);
}
