/*
 * Keeps one dataset in an SQLite file: a row per record in cds_rows, blob bytes in a table per
 * blob field, and the field and index definitions beside them. Open takes a lock that suits the
 * mode, starts a transaction and has Check verify the layout and fill schema_; ReadRows then hands
 * out the records, and Commit ends that transaction. Later changes go through Transaction, alone
 * or grouped by Batch, with prepared statements cached by their SQL. WriteWhole works without an
 * open DatasetFile: it builds a complete new file under a temporary name and renames it into
 * place.
 */
#include "file.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <set>

#include "dataset/errors.h"
#include "text.h"

namespace dataset::detail {
namespace {

// WriteWhole stores this in the SQLite header and Check compares it first, so a database of
// another kind is refused before its tables are looked at.
constexpr int kApplicationId = 0x43445331; // "CDS1"
// Check reports a higher number as made by a newer program and a lower one as not a dataset file.
// A change of the table layout has to go together with this number.
constexpr int kFormatVersion = 1;
constexpr const char* kFormatName = "corvane.dataset";

// The three CREATE statements and the column lists further down describe the same tables. Change
// one without the other and Check refuses the files that WriteWhole makes.
const char* const kMetaSql =
    "CREATE TABLE cds_meta(key TEXT PRIMARY KEY, value TEXT NOT NULL) STRICT";
const char* const kFieldsSql = "CREATE TABLE cds_fields(pos INTEGER PRIMARY KEY, name TEXT NOT "
                               "NULL, type TEXT NOT NULL, size INTEGER NOT NULL) STRICT";
const char* const kIndexesSql =
    "CREATE TABLE cds_indexes(pos INTEGER PRIMARY KEY, name TEXT NOT NULL, fields TEXT NOT "
    "NULL, options INTEGER NOT NULL, descfields TEXT NOT NULL, caseinsfields TEXT NOT NULL) "
    "STRICT";

struct Column {
    std::string name;
    std::string type;
    bool notNull;
    int pk;
};

// key counts as not null although its SQL does not say so: a STRICT table makes a text primary key
// NOT NULL. An INTEGER PRIMARY KEY is the rowid and is reported as nullable, hence false for pos
// and id.
const std::vector<Column> kMetaCols = {{"key", "TEXT", true, 1}, {"value", "TEXT", true, 0}};
const std::vector<Column> kFieldsCols = {{"pos", "INTEGER", false, 1},
                                         {"name", "TEXT", true, 0},
                                         {"type", "TEXT", true, 0},
                                         {"size", "INTEGER", true, 0}};
const std::vector<Column> kIndexesCols = {
    {"pos", "INTEGER", false, 1},    {"name", "TEXT", true, 0},
    {"fields", "TEXT", true, 0},     {"options", "INTEGER", true, 0},
    {"descfields", "TEXT", true, 0}, {"caseinsfields", "TEXT", true, 0}};
const std::vector<Column> kBlobCols = {{"id", "INTEGER", false, 1}, {"data", "BLOB", true, 0}};

// Gives the SQL type for both creating and checking a column, so two field types that share a
// result here can share a stored column.
const char* ColumnType(FieldType t) {
    switch (t) {
    case FieldType::String:
    case FieldType::Memo:
        return "TEXT";
    default:
        return "INTEGER"; // blobs: the length; floats and dates: the bit pattern
    }
}

// Table and column names are built from the field number, not from the user's field name, so they
// need no quoting and a renamed field would keep its data. Field 3 lives in c3, and its bytes, if
// it is a blob, in cds_blob_3.
std::string BlobTable(int pos) {
    return "cds_blob_" + std::to_string(pos);
}
std::string ColumnName(int pos) {
    return "c" + std::to_string(pos);
}

// The type names the file records, which are also the names FieldTypeName gives.
constexpr std::pair<FieldType, std::string_view> kTypeNames[] = {
    {FieldType::Int16, "int16"},      {FieldType::Int32, "int32"},
    {FieldType::Float64, "float64"},  {FieldType::Boolean, "boolean"},
    {FieldType::String, "string"},    {FieldType::Memo, "memo"},
    {FieldType::Blob, "blob"},        {FieldType::Date, "date"},
    {FieldType::DateTime, "datetime"}};

// Leaves t as it was when the name is unknown; the caller must look at the result.
bool ParseType(std::string_view s, FieldType& t) {
    for (const auto& [type, name] : kTypeNames)
        if (s == name) {
            t = type;
            return true;
        }
    return false;
}

// Memo columns go last so that long texts do not push the other values into overflow pages.
std::vector<const FileField*> ColumnOrder(const std::vector<FileField>& fields) {
    // The pointers refer to the caller's vector, which must outlive the result. Two passes keep
    // the field order within each group: memo 0, integer 1, string 2 come out as 1, 2, 0.
    std::vector<const FileField*> out;
    for (const auto& f : fields)
        if (f.type != FieldType::Memo)
            out.push_back(&f);
    for (const auto& f : fields)
        if (f.type == FieldType::Memo)
            out.push_back(&f);
    return out;
}

// A string field 0 and a blob field 1 give the columns id, c0 TEXT and c1 INTEGER. None of the
// value columns is NOT NULL, since a null cell is stored as NULL.
std::string RowsSql(const std::vector<FileField>& fields) {
    std::string sql = "CREATE TABLE cds_rows(id INTEGER PRIMARY KEY";
    for (const FileField* f : ColumnOrder(fields))
        sql += ", " + ColumnName(f->pos) + " " + ColumnType(f->type);
    return sql + ") STRICT";
}

// A row exists here only for a blob with at least one byte. Null and empty blobs are told apart by
// the length column in cds_rows, which holds NULL or 0.
std::string BlobSql(int pos) {
    return "CREATE TABLE " + BlobTable(pos) + "(id INTEGER PRIMARY KEY, data BLOB NOT NULL) STRICT";
}

// Statements that whole saves and write-back share. The blob's bytes are bound without a copy,
// so the statement is stepped while they live.
std::string RowInsertSql(const std::vector<int>& positions) {
    // Positions 0 and 2 give INSERT INTO cds_rows(id, c0, c2) VALUES(?,?,?). Parameter 1 is the id
    // and the values start at 2, in the order of positions, so cells must be bound in that same
    // order.
    std::string sql = "INSERT INTO cds_rows(id";
    std::string marks = "?";
    for (int pos : positions) {
        sql += ", " + ColumnName(pos);
        marks += ",?";
    }
    return sql + ") VALUES(" + marks + ")";
}

std::string BlobInsertSql(int pos) {
    return "INSERT INTO " + BlobTable(pos) + "(id, data) VALUES(?,?)";
}

// Parameters follow BlobInsertSql: id, then data. Callers leave out empty blobs before they get
// here; SQLite would bind a null data pointer as NULL, which the NOT NULL column refuses.
void BindBlob(sqlite3_stmt* s, std::int64_t id, std::string_view bytes) {
    sqlite3_bind_int64(s, 1, id);
    sqlite3_bind_blob(s, 2, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
}

constexpr const char* kFieldInsertSql =
    "INSERT INTO cds_fields(pos, name, type, size) VALUES(?,?,?,?)";

// The name is copied by SQLite, while the type token may be bound without a copy because TypeToken
// returns views of string literals.
void BindField(sqlite3_stmt* s, const FileField& f) {
    sqlite3_bind_int(s, 1, f.pos);
    sqlite3_bind_text(s, 2, f.name.c_str(), -1, SQLITE_TRANSIENT);
    const auto token = TypeToken(f.type);
    sqlite3_bind_text(s, 3, token.data(), static_cast<int>(token.size()), SQLITE_STATIC);
    sqlite3_bind_int(s, 4, f.size);
}

constexpr const char* kIndexInsertSql = "INSERT INTO cds_indexes(pos, name, fields, options, "
                                        "descfields, caseinsfields) VALUES(?,?,?,?,?,?)";

void BindIndex(sqlite3_stmt* s, int pos, const IndexDef& d) {
    sqlite3_bind_int(s, 1, pos);
    sqlite3_bind_text(s, 2, d.name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 3, d.fields.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(s, 4, static_cast<int>(d.options));
    sqlite3_bind_text(s, 5, d.descFields.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 6, d.caseInsFields.c_str(), -1, SQLITE_TRANSIENT);
}

// Adds the connection's own message only when it says more than the general text for rc, so the
// same words do not appear twice. db may be null, as when no connection could be made.
std::string SqliteText(sqlite3* db, int rc) {
    std::string msg = sqlite3_errstr(rc);
    if (db) {
        const char* m = sqlite3_errmsg(db);
        if (m && msg != m)
            msg += std::string(" (") + m + ")";
    }
    return msg;
}

// The low byte of an extended result code is its primary code: SQLITE_BUSY_SNAPSHOT, 517, masks to
// 5, SQLITE_BUSY. Without the mask the extended codes that Open turns on would all fall to the
// default.
std::string Describe(sqlite3* db, int rc) {
    switch (rc & 0xFF) {
    case SQLITE_NOTADB:
        return "not a dataset file (" + SqliteText(db, rc) + ")";
    case SQLITE_CORRUPT:
        return "the file is corrupt (" + SqliteText(db, rc) + ")";
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return "the file is in use by another process or dataset";
    case SQLITE_FULL:
        return "the disk is full";
    case SQLITE_CANTOPEN:
        return "cannot open the file (" + SqliteText(db, rc) + ")";
    default:
        return SqliteText(db, rc);
    }
}

// RAII statement for one-off queries.
struct Stmt {
    // Finalized also when Fail throws halfway through a query. Finalizing a null statement does
    // nothing, so a failed prepare needs no special case.
    sqlite3_stmt* s = nullptr;
    ~Stmt() { sqlite3_finalize(s); }
};

// Makes a file's contents, or with directory set the names in a directory, durable. A rename
// survives a power loss only once its directory has been synced.
void FsyncPath(const std::string& path, bool directory) {
    int fd = ::open(path.c_str(), (directory ? O_DIRECTORY : 0) | O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw FileError(path, std::string("cannot sync: ") + std::strerror(errno));
    int rc = ::fsync(fd);
    // Saved before close, which may set errno itself.
    int err = errno;
    ::close(fd);
    if (rc != 0)
        throw FileError(path, std::string("cannot sync: ") + std::strerror(err));
}

// The directory to sync after a rename: a.cds gives the current directory, /a.cds gives / and
// /data/a.cds gives /data.
std::string DirOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The cell must hold the variant alternative that belongs to type, otherwise std::get throws. Text
// is bound without a copy, so the cell has to stay alive and unchanged until the statement has
// been stepped.
void BindCell(sqlite3_stmt* s, int idx, FieldType type, const Cell& c) {
    if (c.IsNull()) {
        sqlite3_bind_null(s, idx);
        return;
    }
    switch (type) {
    case FieldType::Int16:
    case FieldType::Int32:
        sqlite3_bind_int64(s, idx, std::get<std::int64_t>(c.v));
        break;
    case FieldType::Boolean:
        sqlite3_bind_int64(s, idx, std::get<bool>(c.v) ? 1 : 0);
        break;
    case FieldType::Float64:
    case FieldType::Date:
    case FieldType::DateTime:
        // The double's 64 bits are stored as an integer, so 1.0 becomes 4607182418800017408 and
        // reads back bit for bit. A NaN bound as a double would turn into NULL. SQL comparisons on
        // such a column do not follow the numeric order.
        sqlite3_bind_int64(s, idx, std::bit_cast<std::int64_t>(std::get<double>(c.v)));
        break;
    case FieldType::String:
    case FieldType::Memo: {
        const auto& t = std::get<Text>(c.v);
        sqlite3_bind_text(s, idx, t.data(), static_cast<int>(t.size()), SQLITE_STATIC);
        break;
    }
    case FieldType::Blob:
        // Only the length goes into cds_rows; the bytes are written separately to the blob table.
        // A lazy blob already carries its length, so it need not be loaded for this.
        if (auto* lazy = std::get_if<LazyBlob>(&c.v))
            sqlite3_bind_int64(s, idx, lazy->size);
        else
            sqlite3_bind_int64(s, idx, static_cast<std::int64_t>(std::get<Text>(c.v).size()));
        break;
    }
}

// A file cut short: SQLite would read the missing pages as zeros.
std::optional<std::string> HeaderProblem(const std::string& path) {
    // Reads the 100-byte SQLite header directly, without SQLite, and returns a message for the
    // first problem found or nullopt when there is none.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    unsigned char h[100];
    struct stat st {};
    const bool ok = fd >= 0 && ::pread(fd, h, sizeof h, 0) == static_cast<ssize_t>(sizeof h) &&
                    ::fstat(fd, &st) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!ok)
        return "truncated or not a dataset file (no complete header)";
    // Sixteen bytes are compared, so the terminating zero of the literal counts too; it is part of
    // the SQLite signature.
    if (std::memcmp(h, "SQLite format 3", 16) != 0)
        return "not a dataset file (unknown header)";
    // The page size is a big-endian 16-bit number, so bytes 16 and 0 mean 4096. 65536 does not fit
    // and is stored as 1.
    unsigned pageSize = (h[16] << 8) | h[17];
    if (pageSize == 1)
        pageSize = 65536;
    const auto be32 = [&](int o) {
        return (std::uint32_t(h[o]) << 24) | (std::uint32_t(h[o + 1]) << 16) |
               (std::uint32_t(h[o + 2]) << 8) | h[o + 3];
    };
    // The page count at offset 28 is current only when the change counter at 24 equals the number
    // at 92. Otherwise an older SQLite wrote the file last and the count has to be ignored.
    const bool sizeValid = be32(24) == be32(92);
    // A power of two has one bit set, so 4096 & 4095 is 0 while 5000 & 4999 is not. This also
    // keeps a zero page size away from the modulo below.
    if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0)
        return "not a dataset file (bad page size)";
    // With 4096-byte pages, a size of 10000 leaves a partial page. A size of 36864 is nine whole
    // pages, yet is too short when the header counts ten. A file longer than its count passes.
    if (st.st_size % static_cast<off_t>(pageSize) != 0 ||
        (sizeValid && static_cast<off_t>(be32(28)) * pageSize > st.st_size))
        return "truncated (the file is shorter than its pages)";
    return std::nullopt;
}

// A journal with content may be needed to restore the file, whose header can then be in the middle
// of a change. Open puts off its header check in that case.
bool HasJournal(const std::string& path) {
    struct stat st {};
    return ::stat((path + "-journal").c_str(), &st) == 0 && st.st_size > 0;
}

} // namespace

// The reverse of ParseType. The fallback is a name that ParseType does not accept, so a type
// missing from the table could not be read back.
std::string_view TypeToken(FieldType type) {
    for (const auto& [t, name] : kTypeNames)
        if (t == type)
            return name;
    return "?";
}

// Statements go first, because sqlite3_close_v2 keeps a connection alive, with its hold on the
// file, while any statement remains.
DatasetFile::~DatasetFile() {
    for (auto& [sql, s] : stmts_)
        sqlite3_finalize(s);
    if (db_) {
        // Autocommit is off while a transaction is open. What was not committed is dropped here,
        // before the locking mode changes, since the lock can only be let go outside a
        // transaction.
        if (!sqlite3_get_autocommit(db_))
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        if (mode_ == Mode::Own) {
            // Leaving exclusive mode through one more read lets SQLite delete the journal it
            // kept while the file was held, so only the dataset file stays behind.
            sqlite3_exec(db_, "PRAGMA locking_mode=NORMAL; SELECT count(*) FROM sqlite_schema",
                         nullptr, nullptr, nullptr);
        }
        sqlite3_close_v2(db_);
    }
}

// Always throws, so callers rely on it not returning and need no return after it.
void DatasetFile::Fail(const std::string& what) const {
    throw FileError(path_, what);
}

// Returns a statement from the cache, ready to bind. stmts_ owns it, so callers must not finalize
// it, and preparing the same SQL again resets the statement even if someone is still stepping it.
sqlite3_stmt* DatasetFile::Prepare(const std::string& sql) const {
    auto it = stmts_.find(sql);
    if (it != stmts_.end()) {
        // The old bindings may point to cells or blobs that are gone by now, as they were bound
        // without a copy; clearing them drops those pointers.
        sqlite3_reset(it->second);
        sqlite3_clear_bindings(it->second);
        return it->second;
    }
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &s, nullptr);
    if (rc != SQLITE_OK)
        Fail(Describe(db_, rc));
    stmts_[sql] = s;
    return s;
}

void DatasetFile::Exec(const std::string& sql) const {
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        Fail(Describe(db_, rc));
}

// Returns with a transaction open in each mode, so that Check and the ReadRows after it see one
// state of the file. The caller ends it with Commit; until then Batch refuses to start.
std::unique_ptr<DatasetFile> DatasetFile::Open(const std::string& path, Mode mode) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw FileError(path, std::string("cannot open: ") + std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        throw FileError(path, "not a regular file");
    // SQLite takes an empty file for a new, empty database, so it is turned away here with a
    // clearer message.
    if (st.st_size == 0)
        throw FileError(path, "not a dataset file (the file is empty)");

    // Without a journal to roll back the header must already be sound; with one, it is checked
    // again after SQLite has rolled back.
    if (!HasJournal(path))
        if (auto problem = HeaderProblem(path))
            throw FileError(path, *problem);

    // The object owns the connection from the start, so when a later step throws, its destructor
    // closes it.
    std::unique_ptr<DatasetFile> f(new DatasetFile(path, mode));
    // Can run twice in Read mode, hence the closing of an earlier connection. The create flag is
    // left out on purpose: a file that vanished since the stat must not come back as an empty one.
    auto open = [&](int flags) {
        if (f->db_) {
            sqlite3_close_v2(f->db_);
            f->db_ = nullptr;
        }
        int rc = sqlite3_open_v2(path.c_str(), &f->db_, flags | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK)
            f->Fail(Describe(f->db_, rc));
        // Needed for the Read branch below: without extended codes SQLITE_READONLY_ROLLBACK would
        // arrive as plain SQLITE_READONLY and the retry would not happen.
        sqlite3_extended_result_codes(f->db_, 1);
        // Turns off SQL features that can damage the file, such as writing to sqlite_schema. The
        // next setting keeps the file's schema from calling functions that are not marked as
        // harmless.
        sqlite3_db_config(f->db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
        sqlite3_db_config(f->db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
        // No waiting for locks: a file held by someone else is reported at once as in use.
        sqlite3_busy_timeout(f->db_, 0);
        f->Exec("PRAGMA cell_size_check=ON");
    };

    if (mode == Mode::Read) {
        open(SQLITE_OPEN_READONLY);
        // A read-only connection cannot roll back what a crashed writer left unfinished; that
        // rollback only restores the last committed state, so let a writable one do it.
        int rc =
            sqlite3_exec(f->db_, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
        if (rc == SQLITE_READONLY_ROLLBACK) {
            // The SELECT that follows makes SQLite touch the file, which is when it rolls the
            // journal back. The connection stays writable afterwards, but this mode still only
            // begins a plain read transaction.
            open(SQLITE_OPEN_READWRITE);
            rc = sqlite3_exec(f->db_, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr,
                              nullptr);
        }
        if (rc != SQLITE_OK)
            f->Fail(Describe(f->db_, rc));
        f->Exec("BEGIN");
    } else if (mode == Mode::Shared) {
        open(SQLITE_OPEN_READWRITE);
        // Locked only inside a transaction: readers may copy the file between saves. The
        // rollback journal with synchronous=FULL makes each commit durable before it returns.
        f->Exec("PRAGMA journal_mode=DELETE");
        f->Exec("PRAGMA synchronous=FULL");
        // Takes the write lock while loading, so a file that another writer holds fails here and
        // not at the first save. Commit releases it.
        f->Exec("BEGIN IMMEDIATE");
    } else {
        open(SQLITE_OPEN_READWRITE);
        // Exclusive locking: nobody else reads or writes the file while it is owned, which
        // also lets blobs stay in the file until they are read. The rollback journal with
        // synchronous=FULL syncs the journal before the file and the file before the commit
        // is marked, so a returned commit survives a power loss.
        f->Exec("PRAGMA locking_mode=EXCLUSIVE");
        f->Exec("PRAGMA journal_mode=DELETE");
        f->Exec("PRAGMA synchronous=FULL");
        // In exclusive locking mode the lock outlives the commit and is held until the destructor
        // changes the mode back.
        f->Exec("BEGIN EXCLUSIVE");
    }
    f->Check();
    return f;
}

// Verifies the file from the outside in: kind, version, size, tables, then the contents of the
// descriptive tables. schema_ is filled on the way, and a throw leaves it partly filled, which
// does not matter because Open then discards the object.
void DatasetFile::Check() {
    auto queryInt = [&](const char* sql) {
        Stmt q;
        int rc = sqlite3_prepare_v2(db_, sql, -1, &q.s, nullptr);
        if (rc != SQLITE_OK)
            Fail(Describe(db_, rc));
        rc = sqlite3_step(q.s);
        if (rc != SQLITE_ROW)
            Fail(Describe(db_, rc == SQLITE_DONE ? SQLITE_CORRUPT : rc));
        return sqlite3_column_int64(q.s, 0);
    };
    if (queryInt("PRAGMA application_id") != kApplicationId)
        Fail("not a dataset file (an SQLite database of another kind)");
    const auto version = queryInt("PRAGMA user_version");
    if (version > kFormatVersion)
        Fail("made by a newer program (format " + std::to_string(version) + ")");
    if (version != kFormatVersion)
        Fail("not a dataset file (format " + std::to_string(version) + ")");

    // Here the queries above have made SQLite roll back any journal, so the header on disk is
    // settled and can be judged even where Open had to skip it.
    if (auto problem = HeaderProblem(path_))
        Fail(*problem);

    // The schema must be exactly ours: no views in place of tables, no triggers, no
    // generated columns.
    std::map<std::string, std::string> objects;
    {
        Stmt q;
        int rc = sqlite3_prepare_v2(db_, "SELECT type, name FROM sqlite_schema", -1, &q.s, nullptr);
        if (rc != SQLITE_OK)
            Fail(Describe(db_, rc));
        // Index entries pass, since SQLite adds one of its own for the text key of cds_meta.
        // Tables beyond the expected ones are not compared with anything.
        while ((rc = sqlite3_step(q.s)) == SQLITE_ROW) {
            const auto* t = sqlite3_column_text(q.s, 0);
            const auto* n = sqlite3_column_text(q.s, 1);
            if (!t || !n)
                Fail("not a dataset file (bad schema)");
            std::string type(reinterpret_cast<const char*>(t));
            if (type == "trigger" || type == "view")
                Fail("not a dataset file (unexpected " + type + ")");
            objects[reinterpret_cast<const char*>(n)] = type;
        }
        if (rc != SQLITE_DONE)
            Fail(Describe(db_, rc));
    }
    // The table name goes into the SQL unquoted, so it must be one of the fixed names or come from
    // BlobTable.
    auto checkTable = [&](const std::string& table, const std::vector<Column>& expected) {
        auto it = objects.find(table);
        if (it == objects.end() || it->second != "table")
            Fail("not a dataset file (no table " + table + ")");
        Stmt q;
        std::string sql = "PRAGMA table_xinfo(" + table + ")";
        int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &q.s, nullptr);
        if (rc != SQLITE_OK)
            Fail(Describe(db_, rc));
        // Keyed by name because the column order varies: memo columns are created last, while
        // AddField appends whatever comes later.
        std::map<std::string, Column> found;
        while ((rc = sqlite3_step(q.s)) == SQLITE_ROW) {
            const auto* n = sqlite3_column_text(q.s, 1);
            const auto* t = sqlite3_column_text(q.s, 2);
            // Column 6 is nonzero for hidden and generated columns, which table_xinfo lists and
            // table_info leaves out. Column 4 is the default value, and no table here declares
            // one.
            if (!n || !t || sqlite3_column_int(q.s, 6) != 0 ||
                sqlite3_column_type(q.s, 4) != SQLITE_NULL)
                Fail("not a dataset file (unexpected column in " + table + ")");
            Column c{reinterpret_cast<const char*>(n), reinterpret_cast<const char*>(t),
                     sqlite3_column_int(q.s, 3) != 0, sqlite3_column_int(q.s, 5)};
            if (!found.emplace(c.name, c).second)
                Fail("not a dataset file (duplicate column in " + table + ")");
        }
        if (rc != SQLITE_DONE)
            Fail(Describe(db_, rc));
        // Equal counts plus a match for each expected column mean there are no extra ones. With
        // three found and two expected, the size test alone already fails.
        bool same = found.size() == expected.size();
        for (const Column& e : expected) {
            auto f = found.find(e.name);
            same = same && f != found.end() && f->second.type == e.type &&
                   f->second.notNull == e.notNull && f->second.pk == e.pk;
        }
        if (!same)
            Fail("not a dataset file (unexpected columns in " + table + ")");
    };
    checkTable("cds_meta", kMetaCols);
    checkTable("cds_fields", kFieldsCols);
    checkTable("cds_indexes", kIndexesCols);

    // The type is tested first because sqlite3_column_text would convert a number to text. The
    // length is asked for after the text, so that it counts the UTF-8 bytes, and zeros inside the
    // value are kept.
    auto text = [&](sqlite3_stmt* s, int col, const char* what) {
        if (sqlite3_column_type(s, col) != SQLITE_TEXT)
            Fail(std::string("not a dataset file (bad ") + what + ")");
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
        std::string v(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(s, col)));
        if (!ValidUtf8(v))
            Fail(std::string("not a dataset file (bad ") + what + ")");
        return v;
    };

    // Meta.
    std::map<std::string, std::string> meta;
    {
        Stmt q;
        int rc = sqlite3_prepare_v2(db_, "SELECT key, value FROM cds_meta", -1, &q.s, nullptr);
        if (rc != SQLITE_OK)
            Fail(Describe(db_, rc));
        while ((rc = sqlite3_step(q.s)) == SQLITE_ROW)
            meta[text(q.s, 0, "meta key")] = text(q.s, 1, "meta value");
        if (rc != SQLITE_DONE)
            Fail(Describe(db_, rc));
    }
    // Indexing the map yields an empty string for a missing key, which differs from the marker.
    // The three keys below may be missing and then read as empty.
    if (meta["format"] != kFormatName)
        Fail("not a dataset file (unknown format marker)");
    schema_.name = meta["name"];
    schema_.indexFields = meta["index_fields"];
    schema_.indexName = meta["index_name"];

    // Fields.
    std::set<std::string> names;
    {
        Stmt q;
        int rc = sqlite3_prepare_v2(
            db_, "SELECT pos, name, type, size FROM cds_fields ORDER BY pos", -1, &q.s, nullptr);
        if (rc != SQLITE_OK)
            Fail(Describe(db_, rc));
        while ((rc = sqlite3_step(q.s)) == SQLITE_ROW) {
            FileField f;
            // Field numbers have to run 0, 1, 2 and so on, as the same number serves as index into
            // schema_.fields and in the column and blob table names. After fields 0 and 1, a row
            // numbered 3 is refused.
            if (sqlite3_column_type(q.s, 0) != SQLITE_INTEGER ||
                sqlite3_column_int64(q.s, 0) != static_cast<std::int64_t>(schema_.fields.size()))
                Fail("not a dataset file (field numbers out of order)");
            f.pos = static_cast<int>(schema_.fields.size());
            f.name = text(q.s, 1, "field name");
            // Names are compared after FoldCase, so two that fold to the same text count as
            // repeated even when they are spelled differently.
            if (f.name.empty() || !names.insert(FoldCase(f.name)).second)
                Fail("not a dataset file (empty or repeated field name)");
            if (!ParseType(text(q.s, 2, "field type"), f.type))
                Fail("not a dataset file (unknown type of field " + f.name + ")");
            const auto size = sqlite3_column_int64(q.s, 3);
            // A string needs a size from 1 to 1048576; other types must record 0. The test also
            // comes before the cast to int, which the size then fits.
            if (f.type == FieldType::String ? (size < 1 || size > kMaxStringSize) : size != 0)
                Fail("not a dataset file (bad size of field " + f.name + ")");
            f.size = static_cast<int>(size);
            schema_.fields.push_back(std::move(f));
        }
        if (rc != SQLITE_DONE)
            Fail(Describe(db_, rc));
    }
    // The shape cds_rows must have follows from the fields just read, so this check can only come
    // after them.
    std::vector<Column> rowCols{{"id", "INTEGER", false, 1}};
    for (const auto& f : schema_.fields) {
        rowCols.push_back({ColumnName(f.pos), ColumnType(f.type), false, 0});
        if (f.type == FieldType::Blob)
            checkTable(BlobTable(f.pos), kBlobCols);
    }
    checkTable("cds_rows", rowCols);

    // Indexes.
    {
        Stmt q;
        int rc = sqlite3_prepare_v2(
            db_,
            "SELECT name, fields, options, descfields, caseinsfields FROM cds_indexes ORDER BY pos",
            -1, &q.s, nullptr);
        if (rc != SQLITE_OK)
            Fail(Describe(db_, rc));
        std::set<std::string> indexNames;
        while ((rc = sqlite3_step(q.s)) == SQLITE_ROW) {
            IndexDef d;
            d.name = text(q.s, 0, "index name");
            d.fields = text(q.s, 1, "index fields");
            const auto opts = sqlite3_column_int64(q.s, 2);
            // The range is tested before the cast to unsigned, which would turn a negative number
            // into a large one.
            if (sqlite3_column_type(q.s, 2) != SQLITE_INTEGER || opts < 0 || opts > 7)
                Fail("not a dataset file (bad index options)");
            d.options = static_cast<unsigned>(opts);
            d.descFields = text(q.s, 3, "index fields");
            d.caseInsFields = text(q.s, 4, "index fields");
            if (d.name.empty() || !indexNames.insert(FoldCase(d.name)).second)
                Fail("not a dataset file (empty or repeated index name)");
            schema_.indexes.push_back(std::move(d));
        }
        if (rc != SQLITE_DONE)
            Fail(Describe(db_, rc));
    }
}

// slotOf has one entry per field: the index of its cell in the record, below cellCount, or a
// negative number to skip the field. Skipped fields are not checked and their cells stay null. The
// sink gets the records in id order and takes over the cells.
void DatasetFile::ReadRows(const std::vector<int>& slotOf, std::size_t cellCount, bool lazyBlobs,
                           const std::function<void(std::int64_t, std::vector<Cell>&&)>& sink) {
    const auto& fields = schema_.fields;
    std::string sql = "SELECT id";
    for (const auto& f : fields)
        sql += ", " + ColumnName(f.pos);
    sql += " FROM cds_rows ORDER BY id";
    Stmt q;
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &q.s, nullptr);
    if (rc != SQLITE_OK)
        Fail(Describe(db_, rc));
    std::int64_t recNo = 0;
    while ((rc = sqlite3_step(q.s)) == SQLITE_ROW) {
        ++recNo;
        const std::int64_t id = sqlite3_column_int64(q.s, 0);
        // Ids are positive and a new record takes the largest plus one, which must fit.
        if (id < 1 || id == std::numeric_limits<std::int64_t>::max())
            Fail("record " + std::to_string(recNo) + ": bad record id " + std::to_string(id));
        std::vector<Cell> cells(cellCount);
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const FileField& f = fields[i];
            const int col = static_cast<int>(i) + 1;
            const int kind = sqlite3_column_type(q.s, col);
            // The new cell is already null, so there is nothing to assign.
            if (kind == SQLITE_NULL || slotOf[i] < 0)
                continue;
            auto bad = [&](const char* why) {
                Fail("record " + std::to_string(recNo) + ", field " + f.name + ": " + why);
            };
            const bool isText = f.type == FieldType::String || f.type == FieldType::Memo;
            if (kind != (isText ? SQLITE_TEXT : SQLITE_INTEGER))
                bad("value of the wrong type");
            Cell& c = cells[static_cast<std::size_t>(slotOf[i])];
            const std::int64_t n = isText ? 0 : sqlite3_column_int64(q.s, col);
            switch (f.type) {
            case FieldType::Int16:
                // SQLite integers have 64 bits whatever the field type, so the narrower range has
                // to be enforced here.
                if (n < std::numeric_limits<std::int16_t>::min() ||
                    n > std::numeric_limits<std::int16_t>::max())
                    bad("value out of range");
                c.v = n;
                break;
            case FieldType::Int32:
                if (n < std::numeric_limits<std::int32_t>::min() ||
                    n > std::numeric_limits<std::int32_t>::max())
                    bad("value out of range");
                c.v = n;
                break;
            case FieldType::Boolean:
                if (n != 0 && n != 1)
                    bad("value out of range");
                c.v = n == 1;
                break;
            case FieldType::Float64:
            case FieldType::Date:
            case FieldType::DateTime:
                // The reverse of the bit pattern stored by BindCell. Each 64-bit pattern is a
                // double, so there is no range to test.
                c.v = std::bit_cast<double>(n);
                break;
            case FieldType::String:
            case FieldType::Memo: {
                const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(q.s, col));
                std::string t(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(q.s, col)));
                if (!ValidUtf8(t))
                    bad("text is not UTF-8");
                // Characters are counted only if the bytes exceed the size, since a character
                // takes at least one byte. With a size of 10, eight two-byte letters make 16 bytes
                // and still fit.
                if (f.type == FieldType::String && t.size() > static_cast<std::size_t>(f.size) &&
                    Utf8Length(t) > static_cast<std::size_t>(f.size))
                    bad("text longer than the field");
                c.v = std::move(t);
                break;
            }
            case FieldType::Blob:
                // The upper limit matches BindBlob, which passes the length as an int.
                if (n < 0 || n > std::numeric_limits<int>::max())
                    bad("bad blob length");
                // An empty blob has no row in the blob table, so fetching it would fail. It
                // becomes an empty Text, which is different from a null cell.
                if (n == 0)
                    c.v = Text();
                else if (lazyBlobs)
                    c.v = LazyBlob{n};
                else
                    c.v = Text(FetchBlob(id, f.pos, n));
                break;
            }
        }
        // Keeps the largest id seen, from which NextId continues. New records must therefore wait
        // until the file has been read.
        if (id > maxId_)
            maxId_ = id;
        sink(id, std::move(cells));
    }
    if (rc != SQLITE_DONE)
        Fail(Describe(db_, rc));
}

// Only looks: two calls in a row return the same number. After ids up to 41 it gives 42, until
// Insert or ReserveId moves maxId_ on.
std::int64_t DatasetFile::NextId() const {
    // The largest id stays unused, so that every file this writes reads back.
    if (maxId_ >= std::numeric_limits<std::int64_t>::max() - 1)
        Fail("no record id is left for a new record");
    return maxId_ + 1;
}

// size is the length recorded in cds_rows, and bytes of any other length are an error. It is how a
// LazyBlob is later turned into its contents.
std::string DatasetFile::FetchBlob(std::int64_t id, int pos, std::int64_t size) const {
    if (mode_ == Mode::Shared && sqlite3_get_autocommit(db_)) {
        // One read transaction, so that the version checked is the one read.
        Exec("BEGIN");
        try {
            CheckUnchanged();
            // Calls itself once: autocommit is off now, so the inner call skips this branch and
            // goes straight to the query.
            std::string out = FetchBlob(id, pos, size);
            Exec("COMMIT");
            return out;
        } catch (...) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }
    sqlite3_stmt* s = Prepare("SELECT data FROM " + BlobTable(pos) + " WHERE id=?");
    sqlite3_bind_int64(s, 1, id);
    int rc = sqlite3_step(s);
    std::string out;
    if (rc == SQLITE_ROW && sqlite3_column_type(s, 0) == SQLITE_BLOB &&
        sqlite3_column_bytes(s, 0) == size) {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(s, 0));
        // Copied before the reset below, after which SQLite's pointer is no longer valid.
        out.assign(p, static_cast<std::size_t>(size));
        rc = SQLITE_OK;
    } else if (rc == SQLITE_ROW || rc == SQLITE_DONE) {
        // Fail throws, so the reset has to come first; a statement left in the middle would keep
        // its read lock on the file.
        sqlite3_reset(s);
        Fail("record " + std::to_string(id) + ": blob missing or of the wrong size");
    }
    sqlite3_reset(s);
    if (rc != SQLITE_OK)
        Fail(Describe(db_, rc));
    return out;
}

// Starts no transaction of its own, so the definition, the new column and the blob table are
// committed together only within one the caller has opened. Existing records get NULL in the new
// column.
int DatasetFile::AddField(const std::string& name, FieldType type, int size) {
    const int pos = static_cast<int>(schema_.fields.size());
    FileField field{name, type, size, pos};
    sqlite3_stmt* s = Prepare(kFieldInsertSql);
    BindField(s, field);
    StepDone(s);
    Exec("ALTER TABLE cds_rows ADD COLUMN " + ColumnName(pos) + " " + ColumnType(type));
    if (type == FieldType::Blob)
        Exec(BlobSql(pos));
    // Only after the SQL has succeeded, so a failed step leaves the field list and the next free
    // number as they were.
    schema_.fields.push_back(std::move(field));
    return pos;
}

// Changes only the definition, not the stored column. The new type must therefore have the same
// ColumnType: int16 to int32 or string to memo works, but int32 to string would make Check refuse
// the file at the next open. pos must be an existing field.
void DatasetFile::SetFieldDef(int pos, FieldType type, int size) {
    sqlite3_stmt* s = Prepare("UPDATE cds_fields SET type=?, size=? WHERE pos=?");
    const auto token = TypeToken(type);
    sqlite3_bind_text(s, 1, token.data(), static_cast<int>(token.size()), SQLITE_STATIC);
    sqlite3_bind_int(s, 2, size);
    sqlite3_bind_int(s, 3, pos);
    StepDone(s);
    auto& f = schema_.fields[static_cast<std::size_t>(pos)];
    f.type = type;
    f.size = size;
}

// Replaces the whole list and numbers it again from 0, which is the order Check reads it back in.
// The delete and the inserts share one transaction, so the file never shows half a list.
void DatasetFile::SetIndexes(const std::vector<IndexDef>& indexes) {
    auto write = [&] {
        Exec("DELETE FROM cds_indexes");
        int pos = 0;
        for (const IndexDef& d : indexes) {
            sqlite3_stmt* s = Prepare(kIndexInsertSql);
            BindIndex(s, pos++, d);
            StepDone(s);
        }
    };
    if (sqlite3_get_autocommit(db_))
        Transaction(write);
    else
        write();
    schema_.indexes = indexes;
}

// Ends the transaction that Open left running; without one it does no harm. In Shared mode the
// lock is gone afterwards, so the version taken here is what later saves and blob reads are
// compared with.
void DatasetFile::Commit() {
    if (!sqlite3_get_autocommit(db_))
        Exec("COMMIT");
    if (mode_ == Mode::Shared)
        CheckUnchanged(); // takes the version this process starts from
}

void DatasetFile::CheckUnchanged() const {
    sqlite3_stmt* s = Prepare("PRAGMA data_version");
    const int rc = sqlite3_step(s);
    const std::int64_t version = rc == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
    sqlite3_reset(s);
    if (rc != SQLITE_ROW)
        Fail(Describe(db_, rc));
    if (dataVersion_ < 0)
        dataVersion_ = version;
    else if (version != dataVersion_)
        Fail("the file was changed by another program while this one had it open; nothing "
             "was written (close the program and open the file again)");
}

// Runs body so that its SQL takes effect completely or not at all. Inside a running transaction it
// neither commits nor rolls back; an exception passes out to the level that began it, which undoes
// everything.
void DatasetFile::Transaction(const std::function<void()>& body) {
    if (!sqlite3_get_autocommit(db_)) {
        body(); // part of the Batch that is running
        return;
    }
    // Takes the write lock before the version check, so no other program can change the file
    // between the check and the commit.
    Exec("BEGIN IMMEDIATE");
    try {
        if (mode_ == Mode::Shared)
            CheckUnchanged();
        body();
        Exec("COMMIT");
    } catch (...) {
        // The result is ignored: SQLite may have rolled back by itself after the error, and the
        // first exception is the one to report.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// Groups several calls of Insert, Update, Delete and the like into one commit. Nesting is refused
// because the inner batch would return without its work being committed.
void DatasetFile::Batch(const std::function<void()>& body) {
    if (!sqlite3_get_autocommit(db_))
        Fail("a batch inside another transaction");
    Transaction(body);
}

// Claims the id at once, so the next call gives another one. An id that ends up unused just leaves
// a gap.
std::int64_t DatasetFile::ReserveId() {
    const std::int64_t id = NextId();
    maxId_ = id;
    return id;
}

// For statements that return no rows. The reset comes before the check, so that a failed statement
// does not stay active while the exception leads to a rollback.
void DatasetFile::StepDone(sqlite3_stmt* s) const {
    int rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc != SQLITE_DONE)
        Fail(Describe(db_, rc));
}

// id comes from the caller, and fields missing from values are stored as NULL. The record and its
// blobs go into one transaction, so a length in cds_rows has its bytes beside it.
void DatasetFile::Insert(std::int64_t id, const std::vector<Put>& values) {
    Transaction([&] {
        std::vector<int> positions;
        for (const Put& p : values)
            positions.push_back(p.pos);
        sqlite3_stmt* s = Prepare(RowInsertSql(positions));
        sqlite3_bind_int64(s, 1, id);
        int idx = 2;
        for (const Put& p : values)
            BindCell(s, idx++, p.type, *p.cell);
        StepDone(s);
        for (const Put& p : values) {
            if (p.type != FieldType::Blob || p.cell->IsNull())
                continue;
            // The blob has to be loaded: a LazyBlob makes std::get throw, and the transaction is
            // rolled back.
            const auto& bytes = std::get<Text>(p.cell->v);
            if (bytes.empty())
                continue;
            sqlite3_stmt* b = Prepare(BlobInsertSql(p.pos));
            BindBlob(b, id, bytes);
            StepDone(b);
        }
    });
    // Done after the transaction, so a failed insert does not use up the id.
    if (id > maxId_)
        maxId_ = id;
}

// Writes only the fields given; the others keep their stored values.
void DatasetFile::Update(std::int64_t id, const std::vector<Put>& values) {
    // Without any value the SET list would be empty, which is not valid SQL.
    if (values.empty())
        return;
    Transaction([&] {
        std::string sql = "UPDATE cds_rows SET ";
        // Positions 0 and 2 give SET c0=?, c2=? WHERE id=?, with the id as parameter 3, the value
        // idx has after the loop.
        for (std::size_t i = 0; i < values.size(); ++i)
            sql += (i ? ", " : "") + ColumnName(values[i].pos) + "=?";
        sqlite3_stmt* s = Prepare(sql + " WHERE id=?");
        int idx = 1;
        for (const Put& p : values)
            BindCell(s, idx++, p.type, *p.cell);
        sqlite3_bind_int64(s, idx, id);
        StepDone(s);
        // Asked before the blob statements run, since the count belongs to the latest change.
        // SQLite counts a matched row even if its values stay the same, so anything but 1 means
        // there is no such record.
        if (sqlite3_changes(db_) != 1)
            Fail("record " + std::to_string(id) + " is missing from the file");
        for (const Put& p : values) {
            if (p.type != FieldType::Blob)
                continue;
            const Text* bytes = p.cell->IsNull() ? nullptr : &std::get<Text>(p.cell->v);
            // Null and empty both mean no row in the blob table. The delete may find nothing, so
            // its count is not checked.
            if (!bytes || bytes->empty()) {
                sqlite3_stmt* d = Prepare("DELETE FROM " + BlobTable(p.pos) + " WHERE id=?");
                sqlite3_bind_int64(d, 1, id);
                StepDone(d);
                continue;
            }
            // An existing blob is updated, not replaced: SQLite then overwrites in place and
            // rewrites only the pages of a record of the same size, as a session record always
            // is.
            sqlite3_stmt* u =
                Prepare(BlobInsertSql(p.pos) + " ON CONFLICT(id) DO UPDATE SET data=excluded.data");
            BindBlob(u, id, *bytes);
            StepDone(u);
        }
    });
}

void DatasetFile::Delete(std::int64_t id) {
    Transaction([&] {
        sqlite3_stmt* s = Prepare("DELETE FROM cds_rows WHERE id=?");
        sqlite3_bind_int64(s, 1, id);
        StepDone(s);
        if (sqlite3_changes(db_) != 1)
            Fail("record " + std::to_string(id) + " is missing from the file");
        // Nothing in the schema removes the blob rows along with the record. One left behind could
        // collide later: if the highest id 5 is deleted, the next open hands out 5 again, and
        // inserting its blob would fail.
        for (const auto& f : schema_.fields) {
            if (f.type != FieldType::Blob)
                continue;
            sqlite3_stmt* d = Prepare("DELETE FROM " + BlobTable(f.pos) + " WHERE id=?");
            sqlite3_bind_int64(d, 1, id);
            StepDone(d);
        }
    });
}

// Builds the file beside the target, so that the final rename stays within one file system and
// swaps it in one step. Until then a failure removes the temporary file and leaves an existing
// target as it was.
void DatasetFile::WriteWhole(const std::string& path, const WholeImage& image) {
    std::string temp = path + ".tmp-XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0)
        throw FileError(path, std::string("cannot write: ") + std::strerror(errno));
    // mkstemp makes the file private; give it the mode a plain create (or the old file) has.
    struct stat old {};
    mode_t mode = 0;
    if (::stat(path.c_str(), &old) == 0) {
        mode = old.st_mode & 07777;
    } else {
        // umask can only be read by setting it, hence the pair of calls. A mask of 022 gives 0666
        // & ~022 = 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(fd, mode);
    ::close(fd);
    sqlite3* db = nullptr;
    auto cleanup = [&] {
        if (db)
            sqlite3_close_v2(db);
        db = nullptr;
        ::unlink(temp.c_str());
    };
    try {
        // Errors name the target path, since the temporary name would mean nothing to the user.
        // Row and done are normal results of a step.
        auto check = [&](int rc) {
            if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
                throw FileError(path, "cannot write: " + Describe(db, rc));
        };
        check(sqlite3_open_v2(temp.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                              nullptr));
        auto exec = [&](const std::string& sql) {
            check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr));
        };
        // The temporary file is synced once at the end and only then renamed into place, so
        // it needs neither a journal nor syncs of its own.
        exec("PRAGMA journal_mode=OFF");
        exec("PRAGMA synchronous=OFF");
        exec("PRAGMA application_id=" + std::to_string(kApplicationId));
        exec("PRAGMA user_version=" + std::to_string(kFormatVersion));
        exec("BEGIN");
        exec(kMetaSql);
        exec(kFieldsSql);
        exec(kIndexesSql);
        exec(RowsSql(image.fields));
        for (const auto& f : image.fields)
            if (f.type == FieldType::Blob)
                exec(BlobSql(f.pos));

        auto prepare = [&](const std::string& sql) {
            sqlite3_stmt* s = nullptr;
            check(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr));
            return s;
        };
        // Clearing the bindings drops pointers to text that was bound without a copy and may not
        // outlive the current record.
        auto step = [&](sqlite3_stmt* s) {
            int rc = sqlite3_step(s);
            sqlite3_reset(s);
            sqlite3_clear_bindings(s);
            check(rc);
        };
        std::vector<sqlite3_stmt*> owned;
        // Finalizes the statements when the try block is left, either way. That has to happen
        // before sqlite3_close, which refuses to close while statements remain. owned is declared
        // earlier and so outlives it.
        struct Finalizer {
            std::vector<sqlite3_stmt*>& v;
            ~Finalizer() {
                for (auto* s : v)
                    sqlite3_finalize(s);
            }
        } finalizer{owned};

        sqlite3_stmt* meta = prepare("INSERT INTO cds_meta(key, value) VALUES(?,?)");
        owned.push_back(meta);
        const std::pair<const char*, const std::string*> metaRows[] = {
            {"name", &image.name},
            {"index_fields", &image.indexFields},
            {"index_name", &image.indexName}};
        const std::string format = kFormatName;
        sqlite3_bind_text(meta, 1, "format", -1, SQLITE_STATIC);
        sqlite3_bind_text(meta, 2, format.c_str(), -1, SQLITE_STATIC);
        step(meta);
        for (const auto& [k, v] : metaRows) {
            sqlite3_bind_text(meta, 1, k, -1, SQLITE_STATIC);
            sqlite3_bind_text(meta, 2, v->c_str(), static_cast<int>(v->size()), SQLITE_STATIC);
            step(meta);
        }
        sqlite3_stmt* fld = prepare(kFieldInsertSql);
        owned.push_back(fld);
        for (const auto& f : image.fields) {
            BindField(fld, f);
            step(fld);
        }
        sqlite3_stmt* idx = prepare(kIndexInsertSql);
        owned.push_back(idx);
        int ipos = 0;
        for (const auto& d : image.indexes) {
            BindIndex(idx, ipos++, d);
            step(idx);
        }

        std::vector<int> positions;
        for (const auto& f : image.fields)
            positions.push_back(f.pos);
        sqlite3_stmt* ins = prepare(RowInsertSql(positions));
        owned.push_back(ins);
        // One prepared insert per blob field, found by field number, because each such field has
        // its own table.
        std::map<int, sqlite3_stmt*> blobIns;
        for (const auto& f : image.fields)
            if (f.type == FieldType::Blob) {
                blobIns[f.pos] = prepare(BlobInsertSql(f.pos));
                owned.push_back(blobIns[f.pos]);
            }
        // Records are numbered from 1 in the order of image.rows, whatever ids they had before.
        // ReadRows sorts by id, so this order is what a later open gives back.
        std::int64_t id = 0;
        for (const Row* row : image.rows) {
            ++id;
            sqlite3_bind_int64(ins, 1, id);
            // fields and slots run in parallel: the cell for fields[i] is at slots[i]. Parameter 1
            // is the id, so field 0 is bound as parameter 2.
            for (std::size_t i = 0; i < image.fields.size(); ++i)
                BindCell(ins, static_cast<int>(i) + 2, image.fields[i].type,
                         row->cells[image.slots[i]]);
            step(ins);
            for (std::size_t i = 0; i < image.fields.size(); ++i) {
                const auto& f = image.fields[i];
                const Cell& c = row->cells[image.slots[i]];
                if (f.type != FieldType::Blob || c.IsNull())
                    continue;
                // Declared outside the branch because bytes may point into it until the statement
                // has been stepped.
                std::string fetched;
                std::string_view bytes;
                if (const Text* held = std::get_if<Text>(&c.v)) {
                    bytes = held->view();
                } else {
                    // A blob not loaded yet is read through the caller's function, one at a time,
                    // so that only one of them is held here.
                    fetched = image.fetchLazy(*row, image.slots[i]);
                    bytes = fetched;
                }
                if (bytes.empty())
                    continue;
                sqlite3_stmt* b = blobIns[f.pos];
                BindBlob(b, id, bytes);
                step(b);
            }
        }
        exec("COMMIT");
    } catch (...) {
        cleanup();
        throw;
    }
    // Unlike the v2 form, sqlite3_close reports an error if something is still open, so a file
    // that was not properly closed is not renamed into place.
    int rc = sqlite3_close(db);
    db = nullptr;
    try {
        if (rc != SQLITE_OK)
            throw FileError(path, "cannot write: " + std::string(sqlite3_errstr(rc)));
        // Must come before the rename: otherwise a power loss could leave the target's name on a
        // file whose contents never reached the disk.
        FsyncPath(temp, false);
        // Refuse to replace a file that a write-back dataset holds: its later posts would go
        // to the replaced file.
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            sqlite3* probe = nullptr;
            if (sqlite3_open_v2(path.c_str(), &probe, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                                nullptr) == SQLITE_OK) {
                sqlite3_busy_timeout(probe, 0);
                // Asking for the write lock shows whether someone holds one; with a zero timeout
                // the answer comes at once. Only busy and locked stop the save, so a damaged
                // target or one that is no database can still be replaced.
                int prc = sqlite3_exec(probe, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
                if (prc == SQLITE_OK)
                    sqlite3_exec(probe, "ROLLBACK", nullptr, nullptr, nullptr);
                sqlite3_close_v2(probe);
                if ((prc & 0xFF) == SQLITE_BUSY || (prc & 0xFF) == SQLITE_LOCKED)
                    throw FileError(path, "the file is in use by another process or dataset");
            } else {
                // SQLite usually hands out a connection even when opening fails, and it has to be
                // closed all the same.
                sqlite3_close_v2(probe);
            }
        }
        if (::rename(temp.c_str(), path.c_str()) != 0)
            throw FileError(path, std::string("cannot write: ") + std::strerror(errno));
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
    // Makes the rename itself durable. If this throws, the new file is already in place under its
    // final name.
    FsyncPath(DirOf(path), true);
}

} // namespace dataset::detail
