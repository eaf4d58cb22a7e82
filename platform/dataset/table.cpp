/*
 * Keeps a table's records in memory and in several sort orders at once. The table owns the rows;
 * the natural order and each index view hold pointers to them in a RowList, sorted by RowLess.
 * Adding, updating or removing a row goes through LiveViews, so the views in use change together.
 * The sort positions are found by binary search, so a row's key cells and ord may change only in
 * ways that keep the views sorted. While onSave is set, the Note methods also gather changes, one
 * entry per row.
 */
#include <algorithm>
#include <cmath>

#include "detail.h"
#include "file.h"
#include "text.h"

namespace dataset::detail {
namespace {

int CompareDouble(double a, double b) {
    // A total order: NaN after every number, -0.0 equal to 0.0.
    const bool na = std::isnan(a);
    const bool nb = std::isnan(b);
    if (na || nb)
        return na == nb ? 0 : (na ? 1 : -1);
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Expects an integer, boolean or floating cell; std::get throws on anything else, so CompareCells
// tests both sides first.
double AsDouble(const Cell& c) {
    if (auto* i = std::get_if<std::int64_t>(&c.v))
        return static_cast<double>(*i);
    if (auto* b = std::get_if<bool>(&c.v))
        return *b ? 1.0 : 0.0;
    return std::get<double>(c.v);
}

} // namespace

// Null equals null and sorts before every value. Cells of one type compare directly, mixed numeric
// types compare as doubles, and other mixtures go by variant index, which puts numbers and
// booleans before text.
int CompareCells(const Cell& a, const Cell& b, bool ci) {
    if (a.IsNull() || b.IsNull())
        return a.IsNull() == b.IsNull() ? 0 : (a.IsNull() ? -1 : 1);
    if (a.v.index() == b.v.index()) {
        switch (a.v.index()) {
        case 1: {
            // Integers are compared as integers because a double would merge neighbours beyond
            // 2^53.
            const auto x = std::get<std::int64_t>(a.v), y = std::get<std::int64_t>(b.v);
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        case 2:
            return CompareDouble(std::get<double>(a.v), std::get<double>(b.v));
        case 3:
            return static_cast<int>(std::get<bool>(a.v)) - static_cast<int>(std::get<bool>(b.v));
        case 4:
            return CompareText(std::get<Text>(a.v).view(), std::get<Text>(b.v).view(), ci);
        default:
            return 0;
        }
    }
    const bool numA = a.v.index() >= 1 && a.v.index() <= 3;
    const bool numB = b.v.index() >= 1 && b.v.index() <= 3;
    if (numA && numB)
        return CompareDouble(AsDouble(a), AsDouble(b));
    return a.v.index() < b.v.index() ? -1 : 1;
}

// Compares the row with the first n key values, so a partial key matches a whole run of rows; n
// may exceed neither the view's parts nor the key. The sign follows the view's order: in a
// descending part, cell 5 against key 7 gives 1, as the row stands after the key.
int CompareKey(const IndexView& view, const Row& row, const std::vector<Cell>& key, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const KeyPart& p = view.parts[i];
        int c = CompareCells(row.cells[p.slot], key[i], p.ci);
        if (c != 0)
            return p.desc ? -c : c;
    }
    return 0;
}

// Ties go by ascending ord even when the parts are descending. With distinct ords no two rows are
// equal, which lets a binary search land on one exact row.
bool RowLess(const IndexView& view, const Row& a, const Row& b) {
    for (const KeyPart& p : view.parts) {
        int c = CompareCells(a.cells[p.slot], b.cells[p.slot], p.ci);
        if (c != 0)
            return p.desc ? c > 0 : c < 0;
    }
    return a.ord < b.ord;
}

// Builds the lookup key for shared views: slot 2 ascending without case, then slot 0 descending
// with case, gives "2AI;0DC;".
std::string CanonicalParts(const std::vector<KeyPart>& parts) {
    std::string s;
    for (const KeyPart& p : parts) {
        s += std::to_string(p.slot);
        s += p.desc ? 'D' : 'A';
        s += p.ci ? 'I' : 'C';
        s += ';';
    }
    return s;
}

Table::Table() : natural(std::make_shared<IndexView>()) {
    natural->label = "natural order";
}

Table::~Table() = default;

const FieldInfo* Table::Find(std::string_view name) const {
    // Repeated lookups with the same spelling skip the folding and the map. lastInfo points into
    // fields, so it must not be used after that vector reallocates.
    if (lastInfo && name == lastName)
        return lastInfo;
    auto it = byName.find(FoldCase(name));
    if (it == byName.end())
        return nullptr;
    lastName.assign(name);
    lastInfo = &fields[it->second];
    return lastInfo;
}

// Builds a binary indexed tree over the chunk sizes, counted from 1: entry i covers the i & -i
// chunks that end at i. Sizes 3, 5, 2, 4 give entries 3, 8, 2, 14. Needed whenever the number of
// chunks changes; Add suffices when only one size does.
void RowList::Rebuild() {
    tree_.assign(chunks_.size() + 1, 0);
    for (std::size_t c = 0; c < chunks_.size(); ++c) {
        tree_[c + 1] += chunks_[c].size();
        const std::size_t parent = (c + 1) + ((c + 1) & (~(c + 1) + 1));
        if (parent <= chunks_.size())
            tree_[parent] += tree_[c + 1];
    }
    lastValid_ = false;
}

void RowList::Add(std::size_t chunk, std::ptrdiff_t delta) {
    for (std::size_t i = chunk + 1; i < tree_.size(); i += i & (~i + 1))
        tree_[i] = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(tree_[i]) + delta);
    // The remembered chunk start may have shifted, so Find must search again.
    lastValid_ = false;
}

// Turns a position into chunk and offset; i may be at most size(), and the list must not be empty.
// With chunk sizes 3, 5, 2, 4, position 9 skips the first two chunks (8 records) and yields chunk
// 2, offset 1.
std::pair<std::size_t, std::size_t> RowList::Find(std::size_t i) const {
    if (lastValid_ && i >= lastStart_ && i - lastStart_ < chunks_[lastChunk_].size())
        return {lastChunk_, i - lastStart_};
    // Down the tree: the last chunk whose records all lie before i, and the count before it.
    std::size_t pos = 0;
    std::size_t before = 0;
    std::size_t step = 1;
    while (step * 2 < tree_.size())
        step *= 2;
    for (; step > 0; step /= 2)
        if (pos + step < tree_.size() && before + tree_[pos + step] <= i) {
            pos += step;
            before += tree_[pos];
        }
    if (pos >= chunks_.size()) // i == size(): one past the last record of the last chunk
        return {chunks_.size() - 1, chunks_.back().size()};
    lastChunk_ = pos;
    lastStart_ = before;
    lastValid_ = true;
    return {pos, i - before};
}

void RowList::push_back(Row* row) {
    if (chunks_.empty() || chunks_.back().size() >= kChunk) {
        chunks_.emplace_back().reserve(kChunk);
        chunks_.back().push_back(row);
        ++size_;
        Rebuild();
        return;
    }
    chunks_.back().push_back(row);
    ++size_;
    Add(chunks_.size() - 1, 1);
}

RowList::Iterator RowList::insert(Iterator at, Row* row) {
    const std::size_t i = static_cast<std::size_t>(at.Index());
    // The end position is handled by push_back, which also works when there are no chunks yet.
    if (i == size_) {
        push_back(row);
        return Iterator(this, at.Index());
    }
    const auto [chunk, offset] = Find(i);
    auto& c = chunks_[chunk];
    c.insert(c.begin() + static_cast<std::ptrdiff_t>(offset), row);
    ++size_;
    if (c.size() > kChunk) {
        // Split in two halves; the tree is rebuilt, once per kChunk / 2 inserts at most.
        std::vector<Row*> upper(c.begin() + static_cast<std::ptrdiff_t>(c.size() / 2), c.end());
        c.resize(c.size() / 2);
        chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(chunk) + 1, std::move(upper));
        Rebuild();
    } else {
        Add(chunk, 1);
    }
    return Iterator(this, at.Index());
}

// The position must be that of an existing record. A chunk that becomes empty is dropped, so every
// remaining chunk holds at least one row.
RowList::Iterator RowList::erase(Iterator at) {
    const auto [chunk, offset] = Find(static_cast<std::size_t>(at.Index()));
    auto& c = chunks_[chunk];
    c.erase(c.begin() + static_cast<std::ptrdiff_t>(offset));
    --size_;
    if (c.empty()) {
        chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(chunk));
        Rebuild();
    } else {
        Add(chunk, -1);
    }
    return Iterator(this, at.Index());
}

// Fills chunks only half way, so that later inserts find room before a split is needed.
void RowList::Assign(const std::vector<Row*>& rows) {
    chunks_.clear();
    for (std::size_t i = 0; i < rows.size(); i += kChunk / 2) {
        const std::size_t n = std::min(kChunk / 2, rows.size() - i);
        chunks_.emplace_back(rows.begin() + static_cast<std::ptrdiff_t>(i),
                             rows.begin() + static_cast<std::ptrdiff_t>(i + n));
    }
    size_ = rows.size();
    Rebuild();
}

std::vector<Row*> RowList::Flat() const {
    std::vector<Row*> out;
    out.reserve(size_);
    for (const auto& c : chunks_)
        out.insert(out.end(), c.begin(), c.end());
    return out;
}

namespace {

// Sorts a view's rows as RowLess orders them. An index on one text field sorts copies of the
// keys (folded when without case) beside the rows, which keeps the comparisons in one block of
// memory instead of three pointers away.
void SortRows(const IndexView& v, std::vector<Row*>& rows) {
    const auto less = [&](const Row* a, const Row* b) { return RowLess(v, *a, *b); };
    // A view without parts gets a type that is not text and so takes the general sort.
    const FieldType type = v.parts.empty() ? FieldType::Int32 : v.parts[0].type;
    if (v.parts.size() != 1 || (type != FieldType::String && type != FieldType::Memo)) {
        std::sort(rows.begin(), rows.end(), less);
        return;
    }
    const KeyPart part = v.parts[0];
    struct Key {
        bool hasText;
        std::string text;
        double ord;
        Row* row;
    };
    std::vector<Key> keys;
    keys.reserve(rows.size());
    for (Row* r : rows) {
        const auto* t = std::get_if<Text>(&r->cells[part.slot].v);
        // The field type promises text but the cell holds something else. The rows are still
        // untouched here, so the general sort can start afresh.
        if (!t && !r->cells[part.slot].IsNull()) {
            std::sort(rows.begin(), rows.end(), less); // not a text after all
            return;
        }
        keys.push_back({t != nullptr,
                        t ? (part.ci ? FoldCase(t->view()) : t->str()) : std::string(), r->ord, r});
    }
    // Must order exactly as RowLess does, because later inserts and erases search these rows with
    // it. The hasText flag keeps a null apart from an empty text.
    std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
        if (a.hasText != b.hasText)
            return part.desc ? a.hasText : b.hasText; // null first ascending
        const int c = a.text.compare(b.text);
        if (c != 0)
            return part.desc ? c > 0 : c < 0;
        return a.ord < b.ord;
    });
    for (std::size_t i = 0; i < keys.size(); ++i)
        rows[i] = keys[i].row;
}

} // namespace

// Returns the live view with the same parts and uniqueness, or builds one; a shared view keeps the
// label it was first given. The unique flag is only recorded here, not enforced. The map does not
// keep a view alive, the callers' pointers do.
std::shared_ptr<IndexView> Table::View(std::vector<KeyPart> parts, bool unique, std::string label) {
    if (parts.empty())
        return natural;
    const std::string key = CanonicalParts(parts) + (unique ? "U" : "");
    auto it = views.find(key);
    if (it != views.end()) {
        if (auto v = it->second.lock())
            return v;
    }
    auto v = std::make_shared<IndexView>();
    v->parts = std::move(parts);
    v->unique = unique;
    v->label = std::move(label);
    std::vector<Row*> rows = natural->rows.Flat();
    // The order is total (ties go by natural order), so any sort gives the same rows. Files are
    // mostly written in key order, ascending or (newest first) descending: those cost one pass.
    const auto less = [&](const Row* a, const Row* b) { return RowLess(*v, *a, *b); };
    if (!std::is_sorted(rows.begin(), rows.end(), less)) {
        // Reversing also reverses ties, so it only helps when keys do not repeat: keys 3, 3, 1
        // become 1, 3, 3 with the two equal rows in the wrong ord order, and the full sort runs.
        std::reverse(rows.begin(), rows.end());
        if (!std::is_sorted(rows.begin(), rows.end(), less))
            SortRows(*v, rows);
    }
    v->rows.Assign(rows);
    views[key] = v;
    return v;
}

// Hands out owning pointers, so no view can vanish while a caller changes it, and drops the map
// entries whose views are gone.
std::vector<std::shared_ptr<IndexView>> Table::LiveViews() {
    std::vector<std::shared_ptr<IndexView>> live{natural};
    for (auto it = views.begin(); it != views.end();) {
        if (auto v = it->second.lock()) {
            live.push_back(std::move(v));
            ++it;
        } else {
            it = views.erase(it);
        }
    }
    return live;
}

namespace {

// The row's cells and ord must be final before this call, since they decide its place.
void InsertInto(IndexView& v, Row* row) {
    auto at = std::lower_bound(v.rows.begin(), v.rows.end(), row,
                               [&](const Row* a, const Row* b) { return RowLess(v, *a, *b); });
    v.rows.insert(at, row);
}

void EraseFrom(IndexView& v, Row* row) {
    auto at = std::lower_bound(v.rows.begin(), v.rows.end(), row,
                               [&](const Row* a, const Row* b) { return RowLess(v, *a, *b); });
    if (at != v.rows.end() && *at == row) {
        v.rows.erase(at);
        return;
    }
    // The record is always where its key puts it; a linear search only guards a broken order.
    auto it = std::find(v.rows.begin(), v.rows.end(), row);
    if (it != v.rows.end())
        v.rows.erase(it);
}

} // namespace

// The row needs its ord already set, usually from OrdBefore, as the natural order sorts by it
// alone.
void Table::Add(std::shared_ptr<Row> row) {
    row->slot = owned.size();
    Row* raw = row.get();
    owned.push_back(std::move(row));
    for (auto& v : LiveViews())
        InsertInto(*v, raw);
    ++gen;
}

void Table::Update(Row& row, std::vector<Cell> cells) {
    auto live = LiveViews();
    // Rows leave the views while they still hold the old cells, since the search goes by those.
    // The natural order is skipped because ord does not change.
    for (auto& v : live)
        if (v != natural)
            EraseFrom(*v, &row);
    row.cells = std::move(cells);
    for (auto& v : live)
        if (v != natural)
            InsertInto(*v, &row);
    ++gen;
}

void Table::Remove(Row& row) {
    for (auto& v : LiveViews())
        EraseFrom(*v, &row);
    // Marks the row for anyone still holding it, as OrdBefore checks. This and reading the slot
    // come before owned lets go of its pointer, which may destroy the row.
    row.deleted = true;
    const std::size_t slot = row.slot;
    // The last row fills the gap, avoiding a shift: removing slot 1 of 5 moves the row at slot 4
    // to slot 1. Each row's slot thus stays its index in owned.
    if (slot + 1 != owned.size()) {
        owned[slot] = std::move(owned.back());
        owned[slot]->slot = slot;
    }
    owned.pop_back();
    ++gen;
}

void Table::NoteInsert(const std::shared_ptr<Row>& row) {
    if (!onSave)
        return;
    changeOf[row.get()] = changes.size();
    changes.push_back({row, true, false, {}});
}

// Copies the cells as they are now, so it has to run before Table::Update to keep the old values.
// A row already noted keeps its first entry, so repeated edits retain the earliest copy.
void Table::NoteUpdate(const std::shared_ptr<Row>& row) {
    if (!onSave || changeOf.count(row.get()))
        return;
    changeOf[row.get()] = changes.size();
    changes.push_back({row, false, false, row->cells});
}

void Table::NoteDelete(const std::shared_ptr<Row>& row) {
    if (!onSave)
        return;
    // Makes sure an entry exists, so the lookup below succeeds; a row noted as inserted keeps that
    // entry and is marked deleted in it.
    NoteUpdate(row);
    changes[changeOf.at(row.get())].deleted = true;
}

double Table::OrdBefore(const Row* before) {
    auto& rows = natural->rows;
    if (rows.empty())
        return 1.0;
    if (before == nullptr || before->deleted)
        return std::floor(rows.back()->ord) + 1.0;
    auto at = std::lower_bound(rows.begin(), rows.end(), before,
                               [](const Row* a, const Row* b) { return a->ord < b->ord; });
    const double hi = before->ord;
    const double lo = at == rows.begin() ? hi - 2.0 : (*(at - 1))->ord;
    const double mid = lo + (hi - lo) / 2;
    // Repeated halving finally rounds the middle onto one of its neighbours. After Renumber the
    // gaps are 1 again, so the second call succeeds.
    if (mid > lo && mid < hi)
        return mid;
    Renumber(); // no room left between the two: spread the keys out again
    return OrdBefore(before);
}

// Only rows already in the natural order are renumbered, so an ord from OrdBefore should be used
// before asking for another.
void Table::Renumber() {
    // Keeps the relative order, so every view stays sorted.
    double n = 1.0;
    for (Row* r : natural->rows)
        r->ord = n++;
}

} // namespace dataset::detail
