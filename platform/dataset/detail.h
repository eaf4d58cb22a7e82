// Shared internals of the dataset layer: records, index views and the table that clone cursors
// share.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "dataset/types.h"

namespace dataset::detail {

class DatasetFile;

// The largest size of a String field, in characters; a file that records more is refused.
constexpr int kMaxStringSize = 1 << 20;

// A blob that stays in the write-back file until it is read.
struct LazyBlob {
    std::int64_t size = 0;
    bool operator==(const LazyBlob&) const = default;
};

// The text or bytes of a cell in 16 bytes: up to 15 bytes inline, longer ones on the heap. A
// practice's records hold hundreds of thousands of short texts; a std::string would make each
// cell 40 bytes.
class Text {
public:
    Text() noexcept { in_.len = 0; }
    Text(std::string_view s) { Init(s.data(), s.size()); }
    Text(const std::string& s) { Init(s.data(), s.size()); }
    Text(const char* s) : Text(std::string_view(s)) {}
    Text(const Text& o) { Init(o.data(), o.size()); }
    Text(Text&& o) noexcept {
        std::memcpy(static_cast<void*>(this), &o, sizeof *this);
        o.in_.len = 0;
    }
    Text& operator=(const Text& o) {
        if (this != &o) {
            Text copy(o);
            *this = std::move(copy);
        }
        return *this;
    }
    Text& operator=(Text&& o) noexcept {
        if (this != &o) {
            Free();
            std::memcpy(static_cast<void*>(this), &o, sizeof *this);
            o.in_.len = 0;
        }
        return *this;
    }
    ~Text() { Free(); }

    const char* data() const { return Heap() ? heap_.ptr : in_.buf; }
    std::size_t size() const { return Heap() ? heap_.size : in_.len; }
    bool empty() const { return size() == 0; }
    std::string_view view() const { return {data(), size()}; }
    operator std::string_view() const { return view(); }
    std::string str() const { return std::string(view()); }
    friend bool operator==(const Text& a, const Text& b) { return a.view() == b.view(); }

private:
    static constexpr unsigned char kHeap = 0xFF;
    bool Heap() const { return in_.len == kHeap; }
    void Init(const char* p, std::size_t n) {
        if (n < sizeof in_.buf + 1) {
            std::memcpy(in_.buf, p, n);
            in_.len = static_cast<unsigned char>(n);
            return;
        }
        heap_.ptr = new char[n];
        std::memcpy(heap_.ptr, p, n);
        heap_.size = static_cast<std::uint32_t>(n);
        in_.len = kHeap;
    }
    void Free() {
        if (Heap())
            delete[] heap_.ptr;
        in_.len = 0;
    }
    struct Inline {
        char buf[15];
        unsigned char len; // kHeap: the text is on the heap
    };
    struct OnHeap {
        char* ptr;
        std::uint32_t size;
    };
    union {
        Inline in_;
        OnHeap heap_;
    };
};
static_assert(sizeof(Text) == 16);

// One stored value. Integers and booleans as such, floats and dates as double, String and Memo
// as UTF-8 text, Blob as bytes in a Text or as a LazyBlob.
struct Cell {
    std::variant<std::monostate, std::int64_t, double, bool, Text, LazyBlob> v;
    bool IsNull() const { return v.index() == 0; }
};

struct Row {
    double ord = 0;          // natural order
    std::int64_t fileId = 0; // row id in the write-back file
    bool deleted = false;
    std::size_t slot = 0; // place in Table::owned
    std::vector<Cell> cells;
};

struct FieldInfo {
    FieldDef def;
    std::string folded;   // the name folded, for lookups
    std::size_t slot = 0; // in Row::cells, or in the calculated values
    int filePos = -1;     // field number in the write-back file, -1 if not there
};

struct KeyPart {
    std::size_t slot = 0;
    FieldType type = FieldType::Int32;
    bool desc = false;
    bool ci = false;
};

// The records of a view in order: chunks of at most kChunk records and a Fenwick tree of
// their sizes, so that an insert or an erase moves at most one chunk's records and finding
// the i-th record costs a walk down the tree (a sequential walk stays in its chunk).
class RowList {
public:
    static constexpr std::size_t kChunk = 512;

    class Iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = Row*;
        using difference_type = std::ptrdiff_t;
        using pointer = Row* const*;
        using reference = Row*;

        Iterator() = default;
        Iterator(const RowList* list, difference_type i) : list_(list), i_(i) {}
        Row* operator*() const { return (*list_)[static_cast<std::size_t>(i_)]; }
        Row* operator[](difference_type n) const { return *(*this + n); }
        Iterator& operator++() { return ++i_, *this; }
        Iterator operator++(int) { return Iterator(list_, i_++); }
        Iterator& operator--() { return --i_, *this; }
        Iterator operator--(int) { return Iterator(list_, i_--); }
        Iterator& operator+=(difference_type n) { return i_ += n, *this; }
        Iterator& operator-=(difference_type n) { return i_ -= n, *this; }
        friend Iterator operator+(Iterator it, difference_type n) { return it += n; }
        friend Iterator operator+(difference_type n, Iterator it) { return it += n; }
        friend Iterator operator-(Iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const Iterator& a, const Iterator& b) {
            return a.i_ - b.i_;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.i_ == b.i_; }
        friend auto operator<=>(const Iterator& a, const Iterator& b) { return a.i_ <=> b.i_; }
        difference_type Index() const { return i_; }

    private:
        const RowList* list_ = nullptr;
        difference_type i_ = 0;
    };
    using iterator = Iterator;
    using const_iterator = Iterator;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    Row* operator[](std::size_t i) const {
        const auto [chunk, offset] = Find(i);
        return chunks_[chunk][offset];
    }
    Row* back() const { return chunks_.back().back(); }
    Iterator begin() const { return Iterator(this, 0); }
    Iterator end() const { return Iterator(this, static_cast<std::ptrdiff_t>(size_)); }

    void push_back(Row* row);
    Iterator insert(Iterator at, Row* row);
    Iterator erase(Iterator at);
    void Assign(const std::vector<Row*>& rows);
    std::vector<Row*> Flat() const;

private:
    std::pair<std::size_t, std::size_t> Find(std::size_t i) const; // chunk, offset
    void Rebuild();                                                // the tree from the chunks
    void Add(std::size_t chunk, std::ptrdiff_t delta);

    std::vector<std::vector<Row*>> chunks_;
    std::vector<std::size_t> tree_; // 1-based Fenwick tree of chunk sizes
    std::size_t size_ = 0;
    // The chunk of the last lookup and its first index: walks ask for neighbours.
    mutable std::size_t lastChunk_ = 0;
    mutable std::size_t lastStart_ = 0;
    mutable bool lastValid_ = false;
};

// Records sorted by key, ties by natural order, so every record has exactly one place.
struct IndexView {
    std::vector<KeyPart> parts;
    bool unique = false;
    std::string label; // for messages
    RowList rows;
};

int CompareCells(const Cell& a, const Cell& b, bool ci);
// Compares the first n parts of a record's key with key cells (n <= parts).
int CompareKey(const IndexView& view, const Row& row, const std::vector<Cell>& key, std::size_t n);
// Full order of the view: key, then natural order.
bool RowLess(const IndexView& view, const Row& a, const Row& b);

struct Table {
    std::string name;
    std::vector<FieldInfo> fields;
    std::unordered_map<std::string, std::size_t> byName; // folded name -> field
    std::size_t storedCount = 0;
    std::size_t calcCount = 0;
    std::vector<IndexDef> indexDefs;
    std::string defaultIndexFields; // as recorded in the file
    std::string defaultIndexName;

    std::vector<std::shared_ptr<Row>> owned;
    std::shared_ptr<IndexView> natural;
    std::map<std::string, std::weak_ptr<IndexView>> views;
    std::vector<std::shared_ptr<IndexView>> uniqueViews;
    std::uint64_t gen = 1;

    std::unique_ptr<DatasetFile> file; // write-back
    std::string filePath;

    // Write-back on save: the records changed since the file was last written, in the order
    // first changed. before holds the record's values as the file has them (updates and
    // deletes of records the file holds).
    struct Change {
        std::shared_ptr<Row> row;
        bool inserted = false; // not in the file yet
        bool deleted = false;
        std::vector<Cell> before;
    };
    bool onSave = false;
    std::vector<Change> changes;
    std::unordered_map<const Row*, std::size_t> changeOf;
    // Logs a change of row before it is made (a no-op unless onSave).
    void NoteInsert(const std::shared_ptr<Row>& row);
    void NoteUpdate(const std::shared_ptr<Row>& row);
    void NoteDelete(const std::shared_ptr<Row>& row);

    Table();
    ~Table();

    const FieldInfo* Find(std::string_view name) const;
    // The last name looked up, as given: filters ask for the same names record after record.
    mutable std::string lastName;
    mutable const FieldInfo* lastInfo = nullptr;
    std::shared_ptr<IndexView> View(std::vector<KeyPart> parts, bool unique, std::string label);
    std::vector<std::shared_ptr<IndexView>> LiveViews();

    // Changes of the records; every live view follows.
    void Add(std::shared_ptr<Row> row);
    void Update(Row& row, std::vector<Cell> cells);
    void Remove(Row& row);
    double OrdBefore(const Row* before); // natural-order key for a new record
    void Renumber();
};

std::string CanonicalParts(const std::vector<KeyPart>& parts);

} // namespace dataset::detail
