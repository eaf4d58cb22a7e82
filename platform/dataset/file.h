// The dataset file: one SQLite database per dataset.
//
// Layout (application_id 0x43445331, user_version 1):
//   cds_meta(key, value)             format "corvane.dataset", dataset name, default index
//   cds_fields(pos, name, type, size) the stored fields; pos names the columns below
//   cds_indexes(pos, name, fields, options, descfields, caseinsfields)
//   cds_rows(id, c<pos>...)          one row per record, id = the record's row id
//   cds_blob_<pos>(id, data)         the bytes of blob field <pos> (its c<pos> holds the length)
// Integers and booleans are INTEGER, texts TEXT, floats and dates INTEGER holding the IEEE bit
// pattern (SQLite would turn -0.0 into 0 and a NaN into NULL). Blobs live in tables of their
// own so that loading the records reads no blob pages.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "detail.h"

struct sqlite3;
struct sqlite3_stmt;

namespace dataset::detail {

struct FileField {
    std::string name;
    FieldType type = FieldType::Int32;
    int size = 0;
    int pos = 0;
};

struct FileSchema {
    std::string name;
    std::vector<FileField> fields; // by pos
    std::vector<IndexDef> indexes;
    std::string indexFields;
    std::string indexName;
};

// What a whole save writes.
struct WholeImage {
    std::string name;
    std::vector<FileField> fields;  // pos 0..n-1
    std::vector<std::size_t> slots; // cell slot of each field
    std::vector<IndexDef> indexes;
    std::string indexFields;
    std::string indexName;
    std::vector<const Row*> rows; // natural order; written with ids 1..n
    std::function<std::string(const Row&, std::size_t field)> fetchLazy;
};

class DatasetFile {
public:
    // Read: a snapshot. Own: the exclusive lock, kept until the file is closed. Shared: written
    // by this process alone, but locked only while a transaction runs, so that other readers
    // may copy the file between them; a change by anyone else is found and refused.
    enum class Mode { Read, Own, Shared };

    // Checks the file and reads its definitions. Own and Shared leave a transaction open until
    // Commit, so that reading and upgrading see one state.
    static std::unique_ptr<DatasetFile> Open(const std::string& path, Mode mode);
    ~DatasetFile();

    const FileSchema& Schema() const { return schema_; }
    const std::string& Path() const { return path_; }

    // Every record in id order; slotOf[i] is the cell slot of file field i (-1: skip).
    void ReadRows(const std::vector<int>& slotOf, std::size_t cellCount, bool lazyBlobs,
                  const std::function<void(std::int64_t, std::vector<Cell>&&)>& sink);

    // Own mode, inside the open transaction.
    int AddField(const std::string& name, FieldType type, int size);
    void SetFieldDef(int pos, FieldType type, int size);
    // Replaces the recorded index definitions; outside the open transaction it is one of its own.
    void SetIndexes(const std::vector<IndexDef>& indexes);
    void Commit();

    // Own mode, one transaction each. values: (file field pos, type, cell).
    struct Put {
        int pos;
        FieldType type;
        const Cell* cell;
    };
    void Insert(std::int64_t id, const std::vector<Put>& values);
    void Update(std::int64_t id, const std::vector<Put>& values);
    void Delete(std::int64_t id);
    std::string FetchBlob(std::int64_t id, int pos, std::int64_t size) const;
    // The id of a new record: one more than the largest so far (FileError when none is left).
    std::int64_t NextId() const;
    // Takes NextId for a record written later (by a Batch).
    std::int64_t ReserveId();
    // Runs body as one transaction: the Insert, Update and Delete calls inside it commit
    // together or not at all.
    void Batch(const std::function<void()>& body);

    static void WriteWhole(const std::string& path, const WholeImage& image);

private:
    DatasetFile(std::string path, Mode mode) : path_(std::move(path)), mode_(mode) {}
    void Check();
    sqlite3_stmt* Prepare(const std::string& sql) const;
    void StepDone(sqlite3_stmt* s) const; // steps a statement that returns no rows, and resets it
    void Exec(const std::string& sql) const;
    [[noreturn]] void Fail(const std::string& what) const;
    void Transaction(const std::function<void()>& body);
    // Shared mode: FileError when another connection has committed since we last looked.
    void CheckUnchanged() const;

    std::string path_;
    Mode mode_;
    sqlite3* db_ = nullptr;
    FileSchema schema_;
    std::int64_t maxId_ = 0;
    mutable std::int64_t dataVersion_ = -1;
    mutable std::map<std::string, sqlite3_stmt*> stmts_;
};

std::string_view TypeToken(FieldType type);

} // namespace dataset::detail
