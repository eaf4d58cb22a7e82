// The SQLite file of the registry: opening and checking it, and the key and value rows.
#include "registry/store.h"

#include "locations/locations.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace registry {
namespace {

// "CRVR" in the file header tells our stores from other SQLite files.
constexpr int kApplicationId = 0x43525652;
constexpr int kSchemaVersion = 1;
// How long SQLite keeps retrying a lock held by another connection before a call gives up with
// SQLITE_BUSY, which Fail turns into ERROR_BUSY.
constexpr int kBusyTimeoutMs = 5000;

// One text for each thread, so a failure elsewhere does not replace the reason this thread is
// about to read. Success does not clear it, and plain outcomes such as ERROR_FILE_NOT_FOUND from a
// lookup leave it as it was.
thread_local std::string t_errorText;

// Guards the three variables below. It is separate from Store::mu_, which guards a single
// connection.
std::mutex g_processMu;
std::shared_ptr<Store> g_processStore;
// The process that opened g_processStore. A forked child inherits both variables, and the
// difference from getpid() is how Process notices.
pid_t g_processPid = 0;
std::string g_overridePath;

// One prepared statement, finalized at the end of its scope. The first error sticks in rc_: later
// Bind calls and Step do nothing and keep that code, so a chain of binds needs one check, after
// Step.
class Stmt {
public:
    Stmt(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &st_, nullptr); }
    ~Stmt() { sqlite3_finalize(st_); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    bool ok() const { return rc_ == SQLITE_OK; }
    int rc() const { return rc_; }
    Stmt& Bind(int i, int64_t v) {
        if (ok())
            rc_ = sqlite3_bind_int64(st_, i, v);
        return *this;
    }
    Stmt& Bind(int i, std::string_view v) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes during the call. Callers bind temporaries,
        // such as the result of FoldName(name), which are gone before Step runs.
        if (ok())
            rc_ = sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& BindBlob(int i, std::string_view v) {
        // SQLite binds NULL for a null pointer whatever the length, and an empty view may carry
        // one. The data column is NOT NULL, so empty data goes in as a zero-length blob through a
        // real pointer.
        if (ok())
            rc_ = sqlite3_bind_blob(st_, i, v.empty() ? "" : v.data(), static_cast<int>(v.size()),
                                    SQLITE_TRANSIENT);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int Step() {
        if (!ok())
            return rc_;
        const int r = sqlite3_step(st_);
        // ROW and DONE are results, not errors, and leave rc_ at SQLITE_OK.
        if (r != SQLITE_ROW && r != SQLITE_DONE)
            rc_ = r;
        return r;
    }
    int64_t Int(int col) const { return sqlite3_column_int64(st_, col); }
    // Reads text and blob columns alike, by byte count, so zero bytes inside the data survive.
    // SQLite gives a null pointer for NULL and for a zero-length blob; both become an empty
    // string.
    std::string Text(int col) const {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(st_, col));
        return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(st_, col)))
                 : std::string();
    }

private:
    sqlite3_stmt* st_ = nullptr;
    int rc_ = SQLITE_OK;
};

// The default store by the one location rule; "" with the reason in `why` when there is none.
std::string DefaultPath(std::string* why = nullptr) {
    const locations::Result r = locations::RegistryStore();
    if (!r) {
        if (why)
            *why = "registry store: " + r.error;
        return {};
    }
    return r.path.string();
}

} // namespace

void SetErrorText(std::string text) {
    t_errorText = std::move(text);
}
const std::string& LastErrorText() {
    return t_errorText;
}

std::string StorePath() {
    std::lock_guard lock(g_processMu);
    return g_overridePath.empty() ? DefaultPath() : g_overridePath;
}

// Dropping the open store makes the next Process call open the new path. Others still holding the
// old shared_ptr keep that connection until they let go. An empty path goes back to the default
// location.
void SetStorePath(std::string path) {
    std::lock_guard lock(g_processMu);
    g_overridePath = std::move(path);
    g_processStore.reset();
}

// Opens the store if need be, for the status and error text alone. The local pointer goes away,
// but g_processStore keeps the connection for later calls.
LSTATUS CheckStore() {
    std::shared_ptr<Store> store;
    return Store::Process(store);
}

// The lock is held through OpenFile, so two threads arriving together share one store instead of
// opening the file twice. A failed open keeps nothing, and the next call tries again.
LSTATUS Store::Process(std::shared_ptr<Store>& out) {
    std::lock_guard lock(g_processMu);
    if (g_processStore && g_processPid != getpid()) {
        // Inherited through fork: the parent's connection must not be used (nor closed,
        // which would disturb the parent's locks), so it is left behind.
        static auto* abandoned = new std::vector<std::shared_ptr<Store>>;
        abandoned->push_back(std::move(g_processStore));
        g_processStore.reset();
    }
    if (!g_processStore) {
        std::string why;
        const std::string path = g_overridePath.empty() ? DefaultPath(&why) : g_overridePath;
        // An empty path with a reason means there is no default location. Without a reason it goes
        // on to OpenFile, which reports that no file is named.
        if (path.empty() && !why.empty()) {
            SetErrorText(why);
            return ERROR_CANTOPEN;
        }
        std::shared_ptr<Store> store;
        if (LSTATUS st = OpenFile(path, store); st != ERROR_SUCCESS)
            return st;
        g_processStore = std::move(store);
        g_processPid = getpid();
    }
    out = g_processStore;
    return ERROR_SUCCESS;
}

// Works in order: folder, file, connection settings, then Init. out is set once all have
// succeeded; on an early return the local store is destroyed, which closes whatever was opened.
LSTATUS Store::OpenFile(const std::string& path, std::shared_ptr<Store>& out) {
    std::shared_ptr<Store> store(new Store);
    store->path_ = path;
    if (path.empty()) {
        SetErrorText("registry store: no file named");
        return ERROR_CANTOPEN;
    }
    const std::filesystem::path file(path);
    std::error_code ec;
    if (file.has_parent_path() && !std::filesystem::exists(file.parent_path(), ec)) {
        std::filesystem::create_directories(file.parent_path(), ec);
        if (ec) {
            SetErrorText("registry store " + path + ": cannot create its folder (" + ec.message() +
                         ")");
            return ERROR_CANTOPEN;
        }
    }
    if (std::filesystem::is_directory(file, ec)) {
        SetErrorText("registry store " + path + ": is a folder, not a file");
        return ERROR_CANTOPEN;
    }
    // NOMUTEX leaves out SQLite's own lock on the connection, so mu_ must be held while db_ is
    // used. Init runs without it, as no other thread can reach the new store yet.
    int rc =
        sqlite3_open_v2(path.c_str(), &store->db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    // An existing file that cannot be opened for writing gets a second try read-only. SQLite can
    // return a handle even from a failed open, so the first is closed before db_ is overwritten.
    if (rc != SQLITE_OK && std::filesystem::exists(file, ec)) {
        sqlite3_close(store->db_);
        store->db_ = nullptr;
        rc = sqlite3_open_v2(path.c_str(), &store->db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                             nullptr);
        store->readOnly_ = true;
    }
    if (rc != SQLITE_OK) {
        SetErrorText("registry store " + path + ": cannot open (" +
                     (store->db_ ? sqlite3_errmsg(store->db_) : sqlite3_errstr(rc)) + ")");
        return ERROR_CANTOPEN;
    }
    // SQLite may open a write-protected file read-only and still report success for READWRITE, so
    // the permission is asked for separately. BeginWrite can then refuse early, before a write
    // fails.
    if (access(path.c_str(), W_OK) != 0)
        store->readOnly_ = true;
    sqlite3_extended_result_codes(store->db_, 1);
    sqlite3_busy_timeout(store->db_, kBusyTimeoutMs);
    if (LSTATUS st = store->Init(); st != ERROR_SUCCESS)
        return st;
    out = std::move(store);
    return ERROR_SUCCESS;
}

Store::~Store() {
    sqlite3_close(db_);
}

// Call this before anything else runs on db_, because sqlite3_errmsg tells of the latest call.
// Callers build their return value with it before their Txn is destroyed and rolls back.
LSTATUS Store::Fail(int rc, std::string_view what, LSTATUS fallback) {
    LSTATUS st = fallback;
    // The low byte is the primary code. SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xFF gives 5,
    // SQLITE_BUSY, so it too becomes ERROR_BUSY. Codes without a case keep the caller's fallback.
    switch (rc & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        st = ERROR_BUSY;
        break;
    case SQLITE_READONLY:
    case SQLITE_PERM:
        st = ERROR_ACCESS_DENIED;
        break;
    case SQLITE_FULL:
        st = ERROR_DISK_FULL;
        break;
    case SQLITE_NOMEM:
        st = ERROR_OUTOFMEMORY;
        break;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        st = ERROR_BADDB;
        break;
    case SQLITE_CANTOPEN:
        st = ERROR_CANTOPEN;
        break;
    default:
        break;
    }
    std::string text = "registry store " + path_ + ": " + std::string(what) + " failed (";
    text += (rc & 0xFF) == SQLITE_NOTADB ? "the file is not a registry store"
                                         : (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
    text += ")";
    SetErrorText(std::move(text));
    return st;
}

LSTATUS Store::Exec(const char* sql, const char* what, LSTATUS fallback) {
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? ERROR_SUCCESS : Fail(rc, what, fallback);
}

// Opens one more level and counts it only on success. At depth 0 it runs BEGIN and depth_ becomes
// 1; the next call runs SAVEPOINT level1 and makes it 2. write matters at the outermost level
// alone, since a savepoint lives inside the transaction already begun.
int Store::BeginLevel(bool write) {
    int rc = SQLITE_OK;
    if (depth_ == 0) {
        // IMMEDIATE: a writer waits for another process at the start, not at its first write.
        rc = sqlite3_exec(db_, write ? "BEGIN IMMEDIATE" : "BEGIN", nullptr, nullptr, nullptr);
    } else if (sqlite3_get_autocommit(db_)) {
        // SQLite rolled the enclosing transaction back by itself (full disk, I/O error):
        // writing on would commit each write alone.
        rc = SQLITE_ABORT;
    } else {
        const std::string sql = "SAVEPOINT level" + std::to_string(depth_);
        rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
    }
    if (rc == SQLITE_OK)
        ++depth_;
    return rc;
}

// Ends the innermost level, whose savepoint is numbered depth_ - 1: level1 at depth 2. A failed
// commit leaves depth_ alone, so the level is still open and must be rolled back. A rollback
// lowers depth_ even if its statement fails, as when SQLite has already ended the transaction.
int Store::EndLevel(bool commit) {
    const std::string name = "level" + std::to_string(depth_ - 1);
    if (commit) {
        const std::string sql = depth_ == 1 ? std::string("COMMIT") : "RELEASE " + name;
        const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK)
            --depth_;
        return rc;
    }
    // ROLLBACK TO undoes the changes but leaves the savepoint on SQLite's stack. RELEASE takes it
    // off, which keeps the savepoints in step with depth_.
    const std::string sql =
        depth_ == 1 ? std::string("ROLLBACK") : "ROLLBACK TO " + name + "; RELEASE " + name;
    --depth_;
    return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
}

// One level of transaction; rolled back unless committed.
class Store::Txn {
public:
    explicit Txn(Store& store) : store_(store) {}
    // Covers early returns after Begin, and a failed Commit, which leaves open_ true. Statements
    // declared after the Txn are destroyed first, so they are finalized before the rollback.
    ~Txn() {
        if (open_)
            store_.EndLevel(false);
    }
    Txn(const Txn&) = delete;
    Txn& operator=(const Txn&) = delete;
    int Begin(bool write) {
        const int rc = store_.BeginLevel(write);
        open_ = rc == SQLITE_OK;
        return rc;
    }
    int Commit() {
        const int rc = store_.EndLevel(true);
        if (rc == SQLITE_OK)
            open_ = false;
        return rc;
    }

private:
    Store& store_;
    bool open_ = false;
};

// Takes the lock before touching depth_ and keeps it on success. On failure the lock is already
// released, so no Rollback may follow. A read-only store gets a plain BEGIN, as it cannot take the
// write lock.
LSTATUS Store::Begin() {
    mu_.lock();
    if (const int rc = BeginLevel(!readOnly_); rc != SQLITE_OK) {
        const LSTATUS st = Fail(rc, "beginning a transaction", ERROR_CANTWRITE);
        mu_.unlock();
        return st;
    }
    return ERROR_SUCCESS;
}

// A failure keeps both the level and the lock, so Rollback must follow on the same thread;
// otherwise other threads stay blocked.
LSTATUS Store::Commit() {
    if (const int rc = EndLevel(true); rc != SQLITE_OK)
        return Fail(rc, "committing a transaction", ERROR_CANTWRITE);
    mu_.unlock();
    return ERROR_SUCCESS;
}

void Store::Rollback() {
    EndLevel(false);
    mu_.unlock();
}

// key is checked inside the write transaction, so another process cannot delete it between the
// check and the write. If it is gone, the level is already open and the caller's Txn rolls it
// back.
LSTATUS Store::BeginWrite(Txn& txn, int64_t key, const char* what) {
    if (readOnly_) {
        SetErrorText("registry store " + path_ + ": read-only");
        return ERROR_ACCESS_DENIED;
    }
    if (const int rc = txn.Begin(true); rc != SQLITE_OK)
        return Fail(rc, what, ERROR_CANTWRITE);
    return KeyExists(key);
}

namespace {

// sqlite_master lists indexes, views and triggers as well as tables, so zero means a file with no
// schema at all.
int CountTables(sqlite3* db, int64_t& n) {
    Stmt st(db, "SELECT count(*) FROM sqlite_master");
    if (st.Step() != SQLITE_ROW)
        return st.rc();
    n = st.Int(0);
    return SQLITE_OK;
}

int PragmaInt(sqlite3* db, const char* sql, int64_t& v) {
    Stmt st(db, sql);
    if (st.Step() != SQLITE_ROW)
        return st.rc();
    v = st.Int(0);
    return SQLITE_OK;
}

} // namespace

LSTATUS Store::Init() {
    // Only reads until the file is known to be ours (or empty): a foreign or damaged file is
    // never written.
    int64_t appId = 0, tables = 0, version = 0;
    int rc = PragmaInt(db_, "PRAGMA application_id", appId);
    if (rc == SQLITE_OK)
        rc = CountTables(db_, tables);
    if (rc == SQLITE_OK)
        rc = PragmaInt(db_, "PRAGMA user_version", version);
    if (rc != SQLITE_OK)
        return Fail(rc, "reading the file header", ERROR_BADDB);
    // SQLite reports id 0 for a file that has not set one, so 0 is accepted only with an empty
    // schema, as in a new file. Id 0 with even one table is refused.
    if (appId != kApplicationId && !(appId == 0 && tables == 0)) {
        SetErrorText("registry store " + path_ +
                     ": the file is not a registry store (it holds another program's data)");
        return ERROR_BADDB;
    }
    if (appId == kApplicationId && version > kSchemaVersion) {
        SetErrorText("registry store " + path_ + ": written by a newer version (format " +
                     std::to_string(version) + ")");
        return ERROR_BADDB;
    }
    if (appId == 0) {
        if (readOnly_) {
            SetErrorText("registry store " + path_ + ": empty and read-only");
            return ERROR_ACCESS_DENIED;
        }
        // The tables, the fixed rows and both header numbers go in as one transaction. A process
        // that dies halfway leaves a file that still reads as empty, and the next open starts
        // over.
        Txn txn(*this);
        if ((rc = txn.Begin(true)) != SQLITE_OK)
            return Fail(rc, "creating the store", ERROR_CANTWRITE);
        // Another process may have created it meanwhile.
        if ((rc = PragmaInt(db_, "PRAGMA application_id", appId)) != SQLITE_OK)
            return Fail(rc, "creating the store", ERROR_CANTWRITE);
        if (appId == 0) {
            // UNIQUE(parent, folded) keeps names under one key distinct whatever their case.
            // AUTOINCREMENT keeps ids from being reused: with 1 to 5 inserted here the first new
            // key gets 6, and 6 does not come back after a delete. The roots have parent 0, which
            // is no key's id.
            static const char* const kSchema =
                "CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL,"
                " name TEXT NOT NULL, folded TEXT NOT NULL, UNIQUE(parent, folded));"
                "CREATE TABLE vals(key INTEGER NOT NULL, name TEXT NOT NULL, folded TEXT NOT NULL,"
                " type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(key, folded))"
                " WITHOUT ROWID;"
                "INSERT INTO keys(id, parent, name, folded) VALUES"
                " (1, 0, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE'),"
                " (2, 0, 'HKEY_CURRENT_USER', 'HKEY_CURRENT_USER'),"
                " (3, 0, 'HKEY_USERS', 'HKEY_USERS'),"
                " (4, 1, 'SOFTWARE', 'SOFTWARE'),"
                " (5, 4, 'Classes', 'CLASSES');"
                "PRAGMA application_id = 1129469522;"
                "PRAGMA user_version = 1;";
            // The SQL text repeats both numbers as literals, so changing a constant stops the
            // build here until the text follows.
            static_assert(kApplicationId == 1129469522 && kSchemaVersion == 1);
            if (LSTATUS st = Exec(kSchema, "creating the store", ERROR_CANTWRITE);
                st != ERROR_SUCCESS)
                return st;
        }
        if ((rc = txn.Commit()) != SQLITE_OK)
            return Fail(rc, "creating the store", ERROR_CANTWRITE);
    }
    // Comes after the transaction above has ended, because SQLite does not switch to WAL inside
    // one.
    if (!readOnly_) {
        // WAL lets readers go on while another process writes; FULL sync so that a write
        // that returned is on disk.
        if (LSTATUS st = Exec("PRAGMA journal_mode=WAL", "setting up the store", ERROR_CANTWRITE);
            st != ERROR_SUCCESS)
            return st;
    }
    return Exec("PRAGMA synchronous=FULL", "setting up the store", ERROR_CANTREAD);
}

LSTATUS Store::KeyExists(int64_t key) {
    Stmt st(db_, "SELECT 1 FROM keys WHERE id = ?");
    st.Bind(1, key);
    const int r = st.Step();
    if (r == SQLITE_ROW)
        return ERROR_SUCCESS;
    if (r == SQLITE_DONE)
        return ERROR_KEY_DELETED;
    return Fail(st.rc(), "reading a key", ERROR_CANTREAD);
}

// Looks one level down. folded must already have gone through FoldName, as SQLite compares it byte
// by byte. id and name are left alone unless a row is found.
LSTATUS Store::Find(int64_t parent, const std::string& folded, int64_t& id, std::string* name) {
    Stmt st(db_, "SELECT id, name FROM keys WHERE parent = ? AND folded = ?");
    st.Bind(1, parent).Bind(2, folded);
    const int r = st.Step();
    if (r == SQLITE_ROW) {
        id = st.Int(0);
        if (name)
            *name = st.Text(1);
        return ERROR_SUCCESS;
    }
    if (r == SQLITE_DONE)
        return ERROR_FILE_NOT_FOUND;
    return Fail(st.rc(), "reading a key", ERROR_CANTREAD);
}

// Walks down from base inside one transaction, so with create a failure at the third name also
// undoes the first two. With no names, id is base and created is false. On failure id and created
// are untouched, but spelled may hold the names reached so far.
LSTATUS Store::Resolve(int64_t base, const std::vector<std::string>& names, bool create,
                       int64_t& id, std::vector<std::string>& spelled, bool* created) {
    std::lock_guard lock(mu_);
    Txn txn(*this);
    if (create) {
        if (LSTATUS st = BeginWrite(txn, base, "creating a key"); st != ERROR_SUCCESS)
            return st;
    } else {
        if (const int rc = txn.Begin(false); rc != SQLITE_OK)
            return Fail(rc, "opening a key", ERROR_CANTREAD);
        if (LSTATUS st = KeyExists(base); st != ERROR_SUCCESS)
            return st;
    }
    int64_t cur = base;
    bool made = false;
    spelled.clear();
    for (const std::string& n : names) {
        const std::string folded = FoldName(n);
        std::string stored;
        int64_t next = 0;
        LSTATUS st = Find(cur, folded, next, &stored);
        // A new key has no children, so once one name is missing the rest are created too. For
        // three names of which the first exists, made goes false, true, true.
        if (st == ERROR_FILE_NOT_FOUND && create) {
            Stmt ins(db_, "INSERT INTO keys(parent, name, folded) VALUES(?, ?, ?)");
            ins.Bind(1, cur).Bind(2, n).Bind(3, folded);
            if (ins.Step() != SQLITE_DONE)
                return Fail(ins.rc(), "creating a key", ERROR_CANTWRITE);
            // The new id is the parent for the next name. mu_ keeps another thread's insert on
            // this connection from changing it first.
            next = sqlite3_last_insert_rowid(db_);
            stored = n;
            made = true;
        } else if (st != ERROR_SUCCESS) {
            return st;
        } else {
            made = false;
        }
        spelled.push_back(std::move(stored));
        cur = next;
    }
    // A lookup changes nothing, so its read level is left to the Txn destructor.
    if (create) {
        if (const int rc = txn.Commit(); rc != SQLITE_OK)
            return Fail(rc, "creating a key", ERROR_CANTWRITE);
    }
    id = cur;
    if (created)
        *created = made;
    return ERROR_SUCCESS;
}

LSTATUS Store::SetValue(int64_t key, std::string_view name, Type type, std::string_view data) {
    std::lock_guard lock(mu_);
    Txn txn(*this);
    if (LSTATUS st = BeginWrite(txn, key, "writing a value"); st != ERROR_SUCCESS)
        return st;
    // A new spelling of an existing name replaces the old one, as the value is rewritten.
    Stmt st(db_, "INSERT OR REPLACE INTO vals(key, name, folded, type, data) VALUES(?,?,?,?,?)");
    st.Bind(1, key).Bind(2, name).Bind(3, FoldName(name)).Bind(4, static_cast<int64_t>(type));
    st.BindBlob(5, data);
    if (st.Step() != SQLITE_DONE)
        return Fail(st.rc(), "writing a value", ERROR_CANTWRITE);
    if (const int rc = txn.Commit(); rc != SQLITE_OK)
        return Fail(rc, "writing a value", ERROR_CANTWRITE);
    return ERROR_SUCCESS;
}

LSTATUS Store::GetValue(int64_t key, std::string_view name, Type& type, std::string& data) {
    std::lock_guard lock(mu_);
    Stmt st(db_, "SELECT type, data FROM vals WHERE key = ? AND folded = ?");
    st.Bind(1, key).Bind(2, FoldName(name));
    const int r = st.Step();
    if (r == SQLITE_ROW) {
        type = static_cast<Type>(st.Int(0));
        data = st.Text(1);
        return ERROR_SUCCESS;
    }
    if (r != SQLITE_DONE)
        return Fail(st.rc(), "reading a value", ERROR_CANTREAD);
    // No row means either that the key has no such value or that the key itself is gone. The extra
    // query runs on a miss alone.
    const LSTATUS exists = KeyExists(key);
    return exists == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : exists;
}

LSTATUS Store::DeleteValue(int64_t key, std::string_view name) {
    std::lock_guard lock(mu_);
    Txn txn(*this);
    if (LSTATUS st = BeginWrite(txn, key, "deleting a value"); st != ERROR_SUCCESS)
        return st;
    Stmt st(db_, "DELETE FROM vals WHERE key = ? AND folded = ?");
    st.Bind(1, key).Bind(2, FoldName(name));
    if (st.Step() != SQLITE_DONE)
        return Fail(st.rc(), "deleting a value", ERROR_CANTWRITE);
    // sqlite3_changes counts the rows of the DELETE just run, so this comes before any other write
    // on db_.
    if (sqlite3_changes(db_) == 0)
        return ERROR_FILE_NOT_FOUND;
    if (const int rc = txn.Commit(); rc != SQLITE_OK)
        return Fail(rc, "deleting a value", ERROR_CANTWRITE);
    return ERROR_SUCCESS;
}

namespace {
// Works as a range because the fixed ids are consecutive, 1 to 5.
bool IsFixed(int64_t id) {
    return id >= kLocalMachineId && id <= kClassesId;
}
} // namespace

// Values go first: both statements find the subtree through the parent links in keys, and once
// those rows are gone there is nothing to follow. The values of key itself go even with keepKey.
// For key 1 with keepKey, rows 1, 4 and 5 stay and the rest of the subtree goes. It needs the
// caller's write transaction, so that both deletes take effect together.
LSTATUS Store::DeleteBelow(int64_t key, bool keepKey, const char* what) {
    constexpr const char* kSubtree = "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL"
                                     " SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id)";
    // The fixed keys below HKLM lose their values and subkeys but keep their rows.
    static_assert(kSoftwareId == 4 && kClassesId == 5);
    std::string keys =
        std::string(kSubtree) + " DELETE FROM keys WHERE id IN sub AND id NOT IN (4, 5)";
    if (keepKey)
        keys += " AND id <> ?1";
    for (const std::string& sql :
         {std::string(kSubtree) + " DELETE FROM vals WHERE key IN sub", keys}) {
        Stmt st(db_, sql.c_str());
        st.Bind(1, key);
        if (st.Step() != SQLITE_DONE)
            return Fail(st.rc(), what, ERROR_CANTWRITE);
    }
    return ERROR_SUCCESS;
}

LSTATUS Store::DeleteKey(int64_t key, const std::vector<std::string>& names, bool tree) {
    std::lock_guard lock(mu_);
    Txn txn(*this);
    if (LSTATUS st = BeginWrite(txn, key, "deleting a key"); st != ERROR_SUCCESS)
        return st;
    int64_t target = key;
    for (const std::string& n : names) {
        int64_t next = 0;
        if (LSTATUS st = Find(target, FoldName(n), next, nullptr); st != ERROR_SUCCESS)
            return st;
        target = next;
    }
    // Tests the key that was reached, not the names, so it holds for any spelling or starting key,
    // and for empty names, where target is key itself.
    if (IsFixed(target)) {
        SetErrorText("a root key, and HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes where "
                     "HKEY_CLASSES_ROOT lives, cannot be deleted");
        return ERROR_ACCESS_DENIED;
    }
    // Looks for subkeys in the same transaction as the delete, so another process cannot add one
    // in between.
    if (!tree) {
        Stmt st(db_, "SELECT 1 FROM keys WHERE parent = ? LIMIT 1");
        st.Bind(1, target);
        const int r = st.Step();
        if (r == SQLITE_ROW) {
            SetErrorText("the key has subkeys; delete them first or delete the tree");
            return ERROR_ACCESS_DENIED;
        }
        if (r != SQLITE_DONE)
            return Fail(st.rc(), "deleting a key", ERROR_CANTWRITE);
    }
    if (LSTATUS st = DeleteBelow(target, false, "deleting a key"); st != ERROR_SUCCESS)
        return st;
    if (const int rc = txn.Commit(); rc != SQLITE_OK)
        return Fail(rc, "deleting a key", ERROR_CANTWRITE);
    return ERROR_SUCCESS;
}

LSTATUS Store::ClearKey(int64_t key) {
    std::lock_guard lock(mu_);
    Txn txn(*this);
    if (LSTATUS st = BeginWrite(txn, key, "deleting a tree"); st != ERROR_SUCCESS)
        return st;
    // Everything below the key; the key keeps its row but loses its values.
    if (LSTATUS st = DeleteBelow(key, true, "deleting a tree"); st != ERROR_SUCCESS)
        return st;
    if (const int rc = txn.Commit(); rc != SQLITE_OK)
        return Fail(rc, "deleting a tree", ERROR_CANTWRITE);
    return ERROR_SUCCESS;
}

// index counts from 0 and is applied afresh to the current rows, so changes made while stepping
// shift what follows: after item 0 is deleted, the old item 1 answers to index 0.
LSTATUS Store::EnumSubkey(int64_t key, uint32_t index, std::string& name, const char* sql) {
    std::lock_guard lock(mu_);
    Stmt st(db_, sql);
    st.Bind(1, key).Bind(2, static_cast<int64_t>(index));
    const int r = st.Step();
    if (r == SQLITE_ROW) {
        name = st.Text(0);
        return ERROR_SUCCESS;
    }
    if (r != SQLITE_DONE)
        return Fail(st.rc(), "enumerating keys", ERROR_CANTREAD);
    const LSTATUS exists = KeyExists(key);
    return exists == ERROR_SUCCESS ? ERROR_NO_MORE_ITEMS : exists;
}

LSTATUS Store::EnumKey(int64_t key, uint32_t index, std::string& name) {
    return EnumSubkey(key, index, name,
                      "SELECT name FROM keys WHERE parent = ? ORDER BY folded LIMIT 1 OFFSET ?");
}

LSTATUS Store::EnumKeyByAge(int64_t key, uint32_t index, std::string& name) {
    // Ids only grow, so their order is the order of creation.
    return EnumSubkey(key, index, name,
                      "SELECT name FROM keys WHERE parent = ? ORDER BY id LIMIT 1 OFFSET ?");
}

LSTATUS Store::EnumValue(int64_t key, uint32_t index, std::string& name, Type& type) {
    std::lock_guard lock(mu_);
    Stmt st(db_, "SELECT name, type FROM vals WHERE key = ? ORDER BY folded LIMIT 1 OFFSET ?");
    st.Bind(1, key).Bind(2, static_cast<int64_t>(index));
    const int r = st.Step();
    if (r == SQLITE_ROW) {
        name = st.Text(0);
        type = static_cast<Type>(st.Int(1));
        return ERROR_SUCCESS;
    }
    if (r != SQLITE_DONE)
        return Fail(st.rc(), "enumerating values", ERROR_CANTREAD);
    const LSTATUS exists = KeyExists(key);
    return exists == ERROR_SUCCESS ? ERROR_NO_MORE_ITEMS : exists;
}

// The read transaction makes both queries see one state of the file, even if another process
// writes between them. info is filled after both have succeeded, so a failure leaves it as it was.
LSTATUS Store::Info(int64_t key, KeyInfo& info) {
    std::lock_guard lock(mu_);
    Txn txn(*this);
    if (const int rc = txn.Begin(false); rc != SQLITE_OK)
        return Fail(rc, "reading a key", ERROR_CANTREAD);
    if (LSTATUS st = KeyExists(key); st != ERROR_SUCCESS)
        return st;
    // length() counts characters in a text, and the cast makes it count bytes: "Café" has 4
    // characters but 5 bytes in UTF-8. max over no rows is NULL, which coalesce turns into 0.
    Stmt k(db_, "SELECT count(*), coalesce(max(length(CAST(name AS BLOB))), 0) FROM keys"
                " WHERE parent = ?");
    k.Bind(1, key);
    if (k.Step() != SQLITE_ROW)
        return Fail(k.rc(), "reading a key", ERROR_CANTREAD);
    // Texts are reported with a terminating zero, as QueryValue gives them.
    Stmt v(db_, "SELECT count(*), coalesce(max(length(CAST(name AS BLOB))), 0),"
                " coalesce(max(length(data)), 0) FROM vals WHERE key = ?");
    v.Bind(1, key);
    if (v.Step() != SQLITE_ROW)
        return Fail(v.rc(), "reading a key", ERROR_CANTREAD);
    info.subkeys = static_cast<uint32_t>(k.Int(0));
    info.maxSubkeyLen = static_cast<uint32_t>(k.Int(1));
    info.values = static_cast<uint32_t>(v.Int(0));
    info.maxValueNameLen = static_cast<uint32_t>(v.Int(1));
    info.maxValueLen = static_cast<uint32_t>(v.Int(2));
    return ERROR_SUCCESS;
}

} // namespace registry
