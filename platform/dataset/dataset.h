// Client datasets: an in-memory cursor engine over typed records, and their ".cds" files.
//
// A Dataset is one cursor over a table of records held in memory. Clone cursors share the
// records and own their index, position, range, filter and read-only flag. Field names match
// without regard to case ("typeCode" and "TypeCode" are one field). Null is distinct from 0
// and from empty text. Every lookup (FindKey, FindNearest, SetRange, master-detail, Locate on
// the leading fields of the index) is a binary search of the current index.
//
// States: Browse, Edit, Insert (and CalcFields while OnCalcFields runs). Moving the cursor
// while editing posts a modified record and cancels an unmodified one, as the class library
// did. Event handlers receive the dataset and may edit, post and move other datasets.
//
// Files. Each dataset is one SQLite database file with its own name ("label_.cds"). It holds
// the field and index definitions and the records; float, date and datetime values are kept as
// their IEEE bit patterns, so they come back bit for bit (-0.0, denormals, infinities; a NaN
// comes back as a NaN). A load checks the file (format marker, schema, every value) before it
// touches the dataset; a truncated, corrupt or foreign file gives a FileError naming the file,
// and a failed load changes neither the file nor the dataset. There is no change log: a save
// writes the records themselves.
//  - LoadFromFile / SaveToFile move the whole dataset. A save writes a temporary file beside
//    the target, syncs it, renames it over the target (keeping the target's permissions) and
//    syncs the folder, so the old or the new file is there afterwards, never a mix.
//  - OpenWriteBack loads the file and keeps it: each Post and Delete (and AddIndex) is written
//    as one SQLite transaction before it returns, first to the file and then to memory, so a
//    failed write leaves both as they were. Rollback journal, synchronous=FULL and exclusive
//    locking: the journal is synced before the file and the file before the commit is marked,
//    so a post that returned survives a crash of the process and a power loss (on a disk that
//    honours fsync), and one that did not return is wholly there or not at all. The file stays
//    locked while open (another process or dataset gets a FileError, "in use"), with a
//    "-journal" beside it that goes away on close. After a crash the next open rolls the
//    unfinished transaction back (LoadFromFile too). SaveToFile to the dataset's own file has
//    nothing to do. New records go to the end of the file, so after a reload the natural order
//    is the order in which records were first posted.
//  - OpenWriteBack with WriteBack::OnSave keeps the file too, but a Post or Delete changes
//    only memory and notes the record; SaveToFile to the dataset's own file writes the noted
//    records (and nothing else) in one transaction of the same kind, and CancelUpdates drops
//    them. A failed save changes neither the file nor the records in memory, so it can be tried
//    again. The file is locked only while a transaction runs: other readers may copy it between
//    saves, and a change by another program is refused (FileError) rather than written over.
//  - Blobs of a write-back dataset stay in the file and are read each time they are asked for,
//    which keeps a large practice's session records out of memory; nobody else can write the
//    file meanwhile, so callers see the same bytes. A blob missing from a damaged file shows as
//    a FileError when it is read.
//  - With declared definitions (a Schema), a file loads into the declared fields: fields the
//    file lacks read as null (and are added to the file by OpenWriteBack), fields only the file
//    has are kept after the declared ones, declared indexes come first and the file's others
//    after. Int16 widens to Int32, Date to DateTime, and string sizes may differ (a longer
//    stored text stays as it is); any other type difference is a FileError.
//
// Threads: one thread uses a dataset and its clones (the program's GUI thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dataset/datetime.h"
#include "dataset/errors.h"
#include "dataset/types.h"
#include "platform_export.h"

namespace dataset {

namespace detail {
struct Cell;
struct Row;
struct Table;
struct IndexView;
struct KeyPart;
class DatasetFile;
} // namespace detail

class Dataset;

// When a write-back dataset writes its file: at each Post and Delete, or at SaveToFile (its
// own file), all changes since the last save in one transaction.
enum class WriteBack { EachPost, OnSave };

enum class State { Inactive, Browse, Edit, Insert, CalcFields };

// Read access to one value; the conversions of Field below.
class PLATFORM_API FieldValue {
public:
    const std::string& Name() const;
    FieldType Type() const;
    bool IsNull() const;
    std::int32_t AsInteger() const;
    double AsFloat() const;
    bool AsBoolean() const;
    std::string AsString() const;
    double AsDateTime() const;
    Bytes AsBytes() const;
    Value AsValue() const;

private:
    friend class Dataset;
    friend class Field;
    friend class RecordView;
    FieldValue(const Dataset* ds, std::size_t field, const detail::Cell* cell,
               const detail::Row* row)
        : ds_(ds), field_(field), cell_(cell), row_(row) {}
    const Dataset* ds_;
    std::size_t field_;
    const detail::Cell* cell_;
    const detail::Row* row_; // the stored record, for blobs kept in the file
};

// One record as a filter predicate sees it.
class PLATFORM_API RecordView {
public:
    FieldValue FieldByName(std::string_view name) const;

private:
    friend class Dataset;
    friend class FieldValue;
    RecordView(const Dataset* ds, const detail::Row* row) : ds_(ds), row_(row) {}
    const Dataset* ds_;
    const detail::Row* row_;
    mutable std::shared_ptr<std::vector<detail::Cell>> calc_;
};

// A field of a dataset: reads the current record (the edit buffer while editing), writes the
// edit buffer. Reads of an empty dataset give null. Conversions: AsInteger of a float rounds
// half to even (as the class library did) and fails outside int32; AsString of a number is
// its shortest exact text, of a boolean "True"/"False", of a date its datetime.h text. Writes
// convert only without loss (2.5 into an integer field is a FieldError) and check the size
// of a String field in characters.
class PLATFORM_API Field {
public:
    const std::string& Name() const { return def_.name; }
    FieldType Type() const { return def_.type; }
    int Size() const { return def_.size; }
    bool IsCalculated() const { return def_.calculated; }

    bool IsNull() const { return View().IsNull(); }
    std::int32_t AsInteger() const { return View().AsInteger(); }
    double AsFloat() const { return View().AsFloat(); }
    bool AsBoolean() const { return View().AsBoolean(); }
    std::string AsString() const { return View().AsString(); }
    double AsDateTime() const { return View().AsDateTime(); }
    Bytes AsBytes() const { return View().AsBytes(); }
    Value AsValue() const { return View().AsValue(); }

    // Need Edit or Insert (a calculated field: CalcFields), else StateError.
    void SetAsInteger(std::int32_t v) { SetValue(Value(v)); }
    void SetAsFloat(double v) { SetValue(Value(v)); }
    void SetAsBoolean(bool v) { SetValue(Value(v)); }
    void SetAsString(std::string_view v) { SetValue(Value(v)); }
    void SetAsDateTime(double v);
    void SetAsBytes(std::span<const std::uint8_t> bytes);
    void SetValue(const Value& v);
    void Clear() { SetValue(Value()); }

private:
    friend class Dataset;
    Field(Dataset* ds, std::size_t index) : ds_(ds), index_(index) {}
    FieldValue View() const;
    Dataset* ds_;
    std::size_t index_;
    FieldDef def_;
};

// A record of a dataset's data, valid in the dataset and its clones while the record exists.
class PLATFORM_API Bookmark {
public:
    Bookmark() = default;
    bool IsNull() const { return row_ == nullptr; }

private:
    friend class Dataset;
    std::shared_ptr<detail::Row> row_;
    const detail::Table* table_ = nullptr;
};

class PLATFORM_API Dataset {
public:
    using Event = std::function<void(Dataset&)>;
    using Predicate = std::function<bool(const RecordView&)>;

    // An inactive dataset: LoadFromFile takes the definitions from the file.
    explicit Dataset(std::string name);
    // An active, empty dataset with declared definitions (FieldError for a bad schema).
    Dataset(std::string name, const Schema& schema);
    ~Dataset();
    Dataset(const Dataset&) = delete;
    Dataset& operator=(const Dataset&) = delete;

    const std::string& Name() const { return name_; }
    State GetState() const { return state_; }
    bool Active() const { return state_ != State::Inactive; }
    void Close();         // drops the records (clones keep theirs) and releases the file
    void CreateDataSet(); // empty, in memory, from the declared definitions

    // Files (see the header comment).
    void LoadFromFile(const std::string& path);
    // To its own write-back file: nothing to do, or (OnSave) the changes since the last save.
    void SaveToFile(const std::string& path);
    void OpenWriteBack(const std::string& path, bool createIfMissing = false,
                       WriteBack when = WriteBack::EachPost);
    // OnSave: whether records changed since the file was last written, and dropping those
    // changes (the records become the file's again; this cursor stays on its record if that
    // is still there). Clones follow, as they share the records.
    bool UpdatesPending() const;
    void CancelUpdates();
    bool IsWriteBack() const;
    std::string FileName() const; // the write-back file, else empty

    // Becomes a cursor on source's records with source's definitions; keepSettings copies the
    // index, range and filter too. Events stay this dataset's own, except that an empty
    // OnCalcFields takes the source's.
    void CloneCursor(Dataset& source, bool keepSettings = false);

    // Fields.
    std::size_t FieldCount() const;
    Field& Fields(std::size_t index);
    Field& FieldByName(std::string_view name); // FieldError if unknown
    Field* FindField(std::string_view name);   // nullptr if unknown
    std::vector<FieldDef> FieldDefs() const;

    // Navigation.
    void First();
    void Last();
    void Next();
    void Prior();
    int MoveBy(int distance); // records actually moved, negative backwards
    bool Bof() const;
    bool Eof() const;
    bool IsEmpty() const;
    int RecNo() const; // 1-based among the visible records; 0 when none or inserting
    void SetRecNo(int recNo);
    int RecordCount() const; // visible records (range, filter, master)
    Bookmark GetBookmark() const;
    void GotoBookmark(const Bookmark& bookmark); // StateError if gone or not visible
    bool BookmarkValid(const Bookmark& bookmark) const;

    // Editing.
    void Append(); // a new record at the end of the natural order
    void Insert(); // a new record before the current one in the natural order
    void Edit();   // on an empty dataset: Insert
    void Post();
    void Cancel();
    void Delete(); // the current record; the cursor goes to the next (or the prior) one
    bool Modified() const;
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool readOnly);

    // Indexes. Changing the index keeps the current record and cancels the range.
    void SetIndexFieldNames(std::string_view fields); // "a;b;c", ascending, with case
    // The same, its text fields compared without case when caseInsensitive. Such an index is
    // the cursor's own setting: nothing of it is stored in the file.
    void SetIndexFieldNames(std::string_view fields, bool caseInsensitive);
    const std::string& IndexFieldNames() const { return indexFieldNames_; }
    void AddIndex(const IndexDef& def); // shared with clones; KeyViolation for a unique one
    void SetIndexName(std::string_view name);
    const std::string& IndexName() const { return indexName_; }
    std::vector<IndexDef> IndexDefs() const;

    // Searches. FindKey/FindNearest take values for the leading fields of the current index,
    // compared as that index compares them. A miss leaves the cursor where it was.
    bool FindKey(const std::vector<Value>& key);
    void FindNearest(const std::vector<Value>& key); // first record at or after key, else last
    bool Locate(std::string_view fields, const std::vector<Value>& values,
                LocateOptions options = {});
    // Moves to a visible record whose leading index field (a text, ascending) starts with
    // prefix, compared as the index compares: the first in this index, or with firstIn (a
    // cursor on the same records) the one of them that comes first in firstIn's index. Costs a
    // binary search and a walk over the matching records. A miss leaves the cursor where it was.
    bool FindPrefix(std::string_view prefix, const Dataset* firstIn = nullptr);

    // Range on the leading fields of the current index, bounds in index order (for a
    // descending field the start is the larger value). Moves to the first record.
    void SetRange(const std::vector<Value>& start, const std::vector<Value>& end);
    void CancelRange();
    bool HasRange() const { return hasRange_; }

    // Filter by predicate; typed text never becomes filter syntax. Moves to the first record.
    void SetFilter(Predicate predicate);
    void ClearFilter();
    bool Filtered() const { return static_cast<bool>(filter_); }

    // Master-detail: only the records whose detailFields equal master's masterFields (of its
    // current record or edit buffer) are visible, and new records get master's values. Fast
    // when the detail fields lead the current index. The detail fields are stored fields
    // (FieldError otherwise; a closed dataset checks them when it opens).
    void SetMasterSource(Dataset& master, std::string_view masterFields,
                         std::string_view detailFields);
    void ClearMasterSource();

    // Events.
    Event BeforePost;
    Event AfterPost;
    Event AfterInsert;
    Event AfterEdit;
    Event AfterCancel;
    Event BeforeDelete;
    Event AfterDelete;
    Event AfterScroll; // after every move: navigation, successful searches, Delete, Cancel
    Event OnCalcFields;
    // After a stored field's value is set in the edit buffer (the class library's per-field
    // OnChange), with the field that changed.
    std::function<void(Dataset&, Field&)> OnFieldChange;
    // How an error names a record (a blob that cannot be read from the file); empty: by its
    // place in the file.
    std::function<std::string(const RecordView&)> RecordLabel;

private:
    friend class Field;
    friend class FieldValue;
    friend class RecordView;
    struct Bounds;
    struct MasterLink;

    Dataset& Mut() const { return const_cast<Dataset&>(*this); }
    void CheckActive(const char* op) const;
    void CheckNotCalc(const char* op) const;
    void CheckWritable(const char* op) const;
    void CheckBrowseMode();
    // detailFields: the master link's fields in table (DetailFields); looked up first, so that
    // a bad one leaves the dataset as it was.
    void Attach(std::shared_ptr<detail::Table> table, std::vector<std::size_t> detailFields);
    // Makes a table read from path current, with the index asked for (else the file's own);
    // keep is the write-back file, committed only when nothing else can fail.
    void AttachFromFile(std::shared_ptr<detail::Table> table, const std::string& path,
                        std::unique_ptr<detail::DatasetFile> keep);
    std::vector<std::size_t> DetailFields(const detail::Table& t,
                                          const std::vector<std::string>& names) const;
    void RebuildFields();
    void WritePending();
    std::shared_ptr<detail::Table> NewTable(const std::vector<FieldDef>& fields,
                                            const std::vector<IndexDef>& indexes) const;
    std::shared_ptr<detail::Table> TableFromFile(detail::DatasetFile& file, bool own) const;
    std::shared_ptr<detail::IndexView> UniqueView(detail::Table& t, const IndexDef& def) const;
    void BuildUniqueViews(detail::Table& t) const;
    std::vector<std::size_t> ParseFields(const detail::Table& t, std::string_view text,
                                         bool forIndex) const;
    std::vector<detail::KeyPart> PartsOf(const detail::Table& t, const IndexDef& def) const;
    std::shared_ptr<detail::IndexView> ResolveIndex(detail::Table& t, const std::string& fields,
                                                    const std::string& name, bool ci = false) const;
    void UseView(std::shared_ptr<detail::IndexView> view);
    void Sync();
    Bounds VisibleBounds();
    bool Visible(std::size_t pos, const Bounds& b);
    bool PassesFilter(const detail::Row& row);
    std::size_t PosOf(const detail::Row& row) const;
    std::ptrdiff_t NextVisible(std::ptrdiff_t from, int step, const Bounds& b);
    void MoveTo(std::ptrdiff_t pos);
    void Scrolled();
    void NotifyDetails();
    void MasterChanged();
    void StartInsert(bool append);
    std::vector<detail::Cell> KeyCells(const std::vector<Value>& key,
                                       const std::vector<detail::KeyPart>& parts) const;
    detail::Cell Convert(std::size_t field, const Value& v, bool forKey) const;
    const detail::Cell& CurrentCell(std::size_t field);
    const detail::Row* CurrentRow() const;
    void AssignCell(std::size_t field, detail::Cell cell);
    const std::vector<detail::Cell>& CalcCells(const detail::Row* row);
    void ComputeCalc(const detail::Row* row, const std::vector<detail::Cell>& stored,
                     std::vector<detail::Cell>& out);
    std::vector<detail::Cell> MasterKey(bool& has);
    void CheckUnique(const std::vector<detail::Cell>& cells, const detail::Row* self) const;
    std::string FieldLabel(std::size_t field) const;

    std::string name_;
    std::vector<FieldDef> declaredFields_;
    std::vector<IndexDef> declaredIndexes_;
    bool hasDeclared_ = false;

    std::shared_ptr<detail::Table> table_;
    std::vector<std::unique_ptr<Field>> fields_;
    State state_ = State::Inactive;
    bool readOnly_ = false;

    std::string indexFieldNames_;
    bool indexCi_ = false;
    std::string indexName_;
    std::shared_ptr<detail::IndexView> view_;

    // Position: the current record and its place in view_ as of table generation posGen_.
    std::shared_ptr<detail::Row> cur_;
    std::size_t pos_ = 0;
    std::uint64_t posGen_ = 0;
    bool bof_ = true;
    bool eof_ = true;

    bool hasRange_ = false;
    std::unique_ptr<std::vector<detail::Cell>> rangeStart_;
    std::unique_ptr<std::vector<detail::Cell>> rangeEnd_;
    Predicate filter_;

    std::unique_ptr<MasterLink> master_;
    std::vector<Dataset*> details_;

    // Edit buffer of Edit and Insert.
    std::unique_ptr<std::vector<detail::Cell>> buf_;
    std::vector<bool> changed_;
    std::shared_ptr<detail::Row> editRow_;
    std::shared_ptr<detail::Row> insertBefore_;
    std::shared_ptr<detail::Row> beforeInsert_;

    // Calculated fields: while OnCalcFields runs, reads come from calcStored_ and writes go to
    // calcOut_; the current record's values are cached in curCalc_.
    const std::vector<detail::Cell>* calcStored_ = nullptr;
    const detail::Row* calcRow_ = nullptr; // the record calculated, for blobs in the file
    std::vector<detail::Cell>* calcOut_ = nullptr;
    State calcSaved_ = State::Browse;
    std::unique_ptr<std::vector<detail::Cell>> curCalc_;
    const detail::Row* curCalcRow_ = nullptr;
    std::uint64_t curCalcGen_ = 0;
};

} // namespace dataset
