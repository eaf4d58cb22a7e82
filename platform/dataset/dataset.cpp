/*
 * Implements a cursor over an in-memory table that several cursors may share, with optional
 * storage in a file. A cursor walks an index view of the table, narrowed first by the master's key
 * and the range to a window of positions and then row by row by the filter. Positions are kept
 * lazily: a cursor remembers the table generation its position was worked out for, and Sync works
 * it out again when that or the master's key differs, so code that uses the current record calls
 * Sync first. Edits go into a private buffer until Post checks the unique keys, writes the file
 * where one is bound and then changes the table. Opening and loading build a complete table on the
 * side and attach it last, so a failure there leaves the cursor on its old table.
 */
#include "dataset/dataset.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>

#include "detail.h"
#include "file.h"
#include "text.h"

namespace dataset {

using detail::Cell;
using detail::CompareCells;
using detail::CompareKey;
using detail::FieldInfo;
using detail::IndexView;
using detail::KeyPart;
using detail::kMaxStringSize;
using detail::LazyBlob;
using detail::Row;
using detail::Table;

namespace {

// Lets CurrentCell return a reference even when there is no current record; it reads as null.
const Cell kNullCell{};

// Both types are held as detail::Text, so after this test and a null check the readers take that
// alternative without asking again.
bool IsText(FieldType t) {
    return t == FieldType::String || t == FieldType::Memo;
}

// Strips spaces and tabs, no other white space. The result points into the text given and must not
// outlive it.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Blank text gives an empty list, but an empty part beside a semicolon is kept: "A; B" gives "A"
// and "B", while "A;" gives "A" and "", which ParseFields then refuses as an unknown field.
std::vector<std::string> SplitList(std::string_view text) {
    std::vector<std::string> out;
    if (Trim(text).empty())
        return out;
    std::size_t start = 0;
    while (true) {
        auto semi = text.find(';', start);
        out.emplace_back(
            Trim(text.substr(start, semi == std::string_view::npos ? semi : semi - start)));
        if (semi == std::string_view::npos)
            break;
        start = semi + 1;
    }
    return out;
}

// The shortest text that reads back as the same double, with "." whatever the locale: 0.1 gives
// "0.1".
std::string NumberText(double d) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

// A number that is the whole text, spaces around it and a leading '+' allowed.
template <typename T>
bool ParseNumber(std::string_view s, T& out) {
    s = Trim(s);
    // from_chars accepts a leading '-' but no '+', so the '+' is taken off here.
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    // The test on r.ptr refuses text after the number: "12a" stops at the 'a', and "12.5" read as
    // an integer stops at the point.
    return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Types other than Int16 are held to the 32-bit range, which lets AsInteger pass Int32 for
// whatever field it reads. 40000 passes as Int32 and throws as Int16. The value comes back
// unchanged so that the call can stand inside an assignment.
std::int64_t IntRangeCheck(std::int64_t v, FieldType t, const std::string& label) {
    const std::int64_t lo = t == FieldType::Int16 ? std::numeric_limits<std::int16_t>::min()
                                                  : std::numeric_limits<std::int32_t>::min();
    const std::int64_t hi = t == FieldType::Int16 ? std::numeric_limits<std::int16_t>::max()
                                                  : std::numeric_limits<std::int32_t>::max();
    if (v < lo || v > hi)
        throw FieldError(label + ": " + std::to_string(v) + " is out of range for " +
                         std::string(FieldTypeName(t)));
    return v;
}

// Tells whether a master's key has changed. It is stricter than CompareCells: both cells must also
// agree in being null and hold the same alternative of the variant, so a change of type alone
// counts as a new key.
bool SameKey(const std::vector<Cell>& a, const std::vector<Cell>& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].IsNull() != b[i].IsNull() || CompareCells(a[i], b[i], false) != 0 ||
            a[i].v.index() != b[i].v.index())
            return false;
    return true;
}

// The key as shown in messages, for example (12, "abc", null). Blobs need no branch because
// ParseFields keeps them out of indexes.
std::string KeyText(const std::vector<Cell>& key) {
    std::string s = "(";
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (i)
            s += ", ";
        const auto& v = key[i].v;
        if (key[i].IsNull())
            s += "null";
        else if (auto* n = std::get_if<std::int64_t>(&v))
            s += std::to_string(*n);
        else if (auto* d = std::get_if<double>(&v))
            s += NumberText(*d);
        else if (auto* b = std::get_if<bool>(&v))
            s += *b ? "True" : "False";
        else if (auto* t = std::get_if<detail::Text>(&v))
            s += "\"" + t->str() + "\"";
    }
    return s + ")";
}

// Prefix-aware comparison of a record's text with a search text.
int ComparePrefix(std::string_view value, std::string_view prefix, bool ci) {
    // The value is cut to the length of the prefix, so the result is 0 exactly when it starts with
    // the prefix: "Anna" against "An" compares "An" with "An".
    if (!ci)
        return detail::CompareText(std::string_view(value).substr(0, prefix.size()), prefix, false);
    // Both texts are folded before the cut, and the cut uses the folded prefix's length, so it
    // stays right even where folding changes the number of bytes.
    const std::string fv = detail::FoldCase(value);
    const std::string fp = detail::FoldCase(prefix);
    return detail::CompareText(std::string_view(fv).substr(0, fp.size()), fp, false);
}

// The first record of a sorted unique view whose key its predecessor has too, else nullptr.
const Row* FirstDuplicate(const IndexView& v) {
    // Comparing neighbours is enough because the view is sorted by the same parts: equal keys
    // stand next to each other. The case rule of each part applies, so "ab" and "AB" are
    // duplicates in a case-insensitive index.
    for (std::size_t i = 1; i < v.rows.size(); ++i) {
        const Row& a = *v.rows[i - 1];
        const Row& b = *v.rows[i];
        bool same = true;
        for (std::size_t k = 0; same && k < v.parts.size(); ++k)
            same = CompareCells(a.cells[v.parts[k].slot], b.cells[v.parts[k].slot],
                                v.parts[k].ci) == 0;
        if (same)
            return &b;
    }
    return nullptr;
}

// Compares device and inode rather than the names, so two spellings of a path, or a link and its
// target, count as one file. If either cannot be looked up the answer is false.
bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

} // namespace

std::string_view FieldTypeName(FieldType type) {
    return detail::TypeToken(type);
}

// ---------------------------------------------------------------------------------------------
// Values

struct Dataset::Bounds {
    // Positions in view_->rows from lo up to, but not including, hi. Rows inside can still be
    // hidden by the filter, and by the master when scanMaster is set.
    std::size_t lo = 0;
    std::size_t hi = 0;
    // Set when the index does not begin with the detail fields. The window is then not narrowed by
    // the master, and Visible compares each row's masterSlots with masterKey instead.
    bool scanMaster = false;
    std::vector<Cell> masterKey;
    std::vector<std::size_t> masterSlots;
};

// Held by the detail. The master is not owned: it lists the detail in its details_, and whichever
// of the two is destroyed first undoes the link.
struct Dataset::MasterLink {
    Dataset* master = nullptr;
    std::vector<std::string> masterFields;
    std::vector<std::string> detailFields;
    // detailFields looked up in the table attached, once it is there (see DetailFields).
    std::vector<std::size_t> detailField;
    // False makes the next Sync treat the master as changed and go to the first matching record.
    bool synced = false;
    bool lastHas = false;
    // The master's values, and in lastHas whether it had a record, at the last Sync; compared with
    // the present ones to notice that the master moved or was edited.
    std::vector<Cell> lastKey;
};

std::string Dataset::FieldLabel(std::size_t field) const {
    return name_ + "." + (table_ ? table_->fields[field].def.name : std::string("?"));
}

// Field writes, search keys and master defaults pass through here, so a cell gets the alternative
// its field type calls for: int64 for integers, double for floats and dates, bool, and Text for
// texts and blobs. It throws before anything is stored. With forKey only the length check of
// String fields is left out, so that searching for an overlong text is no error.
Cell Dataset::Convert(std::size_t field, const Value& value, bool forKey) const {
    const FieldInfo& fi = table_->fields[field];
    const FieldType t = fi.def.type;
    const std::string label = FieldLabel(field);
    const auto& v = value.Raw();
    auto wrong = [&](const char* what) -> Cell {
        throw FieldError(label + ": cannot store " + what + " in a " +
                         std::string(FieldTypeName(t)) + " field");
    };
    Cell c;
    // Null is accepted by each field type; a default Cell is null.
    if (value.IsNull())
        return c;
    switch (t) {
    case FieldType::Int16:
    case FieldType::Int32:
        if (auto* n = std::get_if<std::int64_t>(&v)) {
            c.v = IntRangeCheck(*n, t, label);
        } else if (auto* d = std::get_if<double>(&v)) {
            // A double must hold a whole number: 3.0 is stored as 3, while 3.5 is refused and not
            // rounded. Reading is more lenient, as AsInteger rounds.
            if (!std::isfinite(*d) || std::trunc(*d) != *d || std::fabs(*d) > 9.3e18)
                return wrong("a fraction or non-finite number");
            c.v = IntRangeCheck(static_cast<std::int64_t>(*d), t, label);
        } else if (auto* s = std::get_if<std::string>(&v)) {
            // Text must be an integer as written: "3" passes, "3.0" does not, although the number
            // 3.0 would.
            std::int64_t n = 0;
            if (!ParseNumber(*s, n))
                throw FieldError(label + ": \"" + *s + "\" is not an integer");
            c.v = IntRangeCheck(n, t, label);
        } else {
            return wrong("a boolean");
        }
        break;
    case FieldType::Float64:
        if (auto* n = std::get_if<std::int64_t>(&v))
            c.v = static_cast<double>(*n);
        else if (auto* d = std::get_if<double>(&v))
            c.v = *d;
        else if (auto* s = std::get_if<std::string>(&v)) {
            double d = 0;
            if (!ParseNumber(*s, d))
                throw FieldError(label + ": \"" + *s + "\" is not a number");
            c.v = d;
        } else
            return wrong("a boolean");
        break;
    case FieldType::Boolean:
        // Of the integers only 0 and 1 are taken; a 2 fails the condition below, falls through the
        // text branch and is refused as a number.
        if (auto* b = std::get_if<bool>(&v))
            c.v = *b;
        else if (auto* n = std::get_if<std::int64_t>(&v); n && (*n == 0 || *n == 1))
            c.v = *n == 1;
        else if (auto* s = std::get_if<std::string>(&v)) {
            if (detail::CompareText(Trim(*s), "true", true) == 0)
                c.v = true;
            else if (detail::CompareText(Trim(*s), "false", true) == 0)
                c.v = false;
            else
                throw FieldError(label + ": \"" + *s + "\" is not a boolean");
        } else
            return wrong("a number");
        break;
    case FieldType::String:
    case FieldType::Memo: {
        std::string text;
        if (auto* s = std::get_if<std::string>(&v))
            text = *s;
        else if (auto* n = std::get_if<std::int64_t>(&v))
            text = std::to_string(*n);
        else if (auto* d = std::get_if<double>(&v))
            text = NumberText(*d);
        else
            text = std::get<bool>(v) ? "True" : "False";
        // Checked for search keys too, since the comparisons work on UTF-8 text.
        if (!detail::ValidUtf8(text))
            throw FieldError(label + ": text is not valid UTF-8");
        if (t == FieldType::String && !forKey) {
            // The size limits characters, not bytes: a six-letter word with one two-byte letter
            // fits a field of size 6 though it takes 7 bytes. Memo fields have no limit.
            const auto len = detail::Utf8Length(text);
            if (len > static_cast<std::size_t>(fi.def.size))
                throw FieldError(label + ": text of " + std::to_string(len) +
                                 " characters is longer than the field (" +
                                 std::to_string(fi.def.size) + ")");
        }
        c.v = std::move(text);
        break;
    }
    case FieldType::Blob:
        // The string is taken as raw bytes, without the UTF-8 check the text types get.
        if (auto* s = std::get_if<std::string>(&v))
            c.v = *s;
        else
            return wrong("a number or boolean");
        break;
    case FieldType::Date:
    case FieldType::DateTime: {
        double d = 0;
        if (auto* n = std::get_if<std::int64_t>(&v))
            d = static_cast<double>(*n);
        else if (auto* f = std::get_if<double>(&v))
            d = *f;
        else if (auto* s = std::get_if<std::string>(&v))
            d = ParseDateTime(Trim(*s));
        else
            return wrong("a boolean");
        // A Date field keeps whole days: 45000.75 is stored as 45000. trunc goes toward zero, so
        // -1.25 becomes -1.
        c.v = t == FieldType::Date ? std::trunc(d) : d;
        break;
    }
    }
    return c;
}

// ---------------------------------------------------------------------------------------------
// FieldValue

const std::string& FieldValue::Name() const {
    return ds_->table_->fields[field_].def.name;
}
FieldType FieldValue::Type() const {
    return ds_->table_->fields[field_].def.type;
}
bool FieldValue::IsNull() const {
    return cell_->IsNull();
}

namespace {

// Being noreturn, it can end the readers below without a return statement after it.
[[noreturn]] void CannotRead(const std::string& label, FieldType t, const char* as) {
    throw FieldError(label + ": cannot read a " + std::string(FieldTypeName(t)) + " field as " +
                     as);
}

} // namespace

// Goes by the alternative the cell holds, not by the field type, so dates are read too, as day
// numbers: 45000.75 gives 45001. Null gives 0. A blob held in memory is also a Text, which is why
// the text branch asks for the field type and blobs end in CannotRead.
std::int32_t FieldValue::AsInteger() const {
    if (cell_->IsNull())
        return 0;
    const FieldType t = Type();
    const std::string label = ds_->FieldLabel(field_);
    const auto& v = cell_->v;
    if (auto* n = std::get_if<std::int64_t>(&v))
        return static_cast<std::int32_t>(IntRangeCheck(*n, FieldType::Int32, label));
    if (auto* b = std::get_if<bool>(&v))
        return *b ? 1 : 0;
    if (auto* d = std::get_if<double>(&v)) {
        const double r = std::nearbyint(*d); // half to even, as the class library rounded
        // The range is tested after rounding and before the cast, which would be undefined outside
        // it. 2147483647.4 still fits; 2147483647.5 rounds to 2147483648 and is refused.
        if (!std::isfinite(r) || r < std::numeric_limits<std::int32_t>::min() ||
            r > std::numeric_limits<std::int32_t>::max())
            throw FieldError(label + ": " + NumberText(*d) + " does not fit an integer");
        return static_cast<std::int32_t>(r);
    }
    if (IsText(t)) {
        std::int64_t n = 0;
        if (!ParseNumber(std::get<detail::Text>(v).view(), n))
            throw FieldError(label + ": \"" + std::get<detail::Text>(v).str() +
                             "\" is not an integer");
        return static_cast<std::int32_t>(IntRangeCheck(n, FieldType::Int32, label));
    }
    CannotRead(label, t, "an integer");
}

// Booleans are refused here, whereas AsInteger reads them as 1 and 0. A date gives its day number
// with the time as it is stored.
double FieldValue::AsFloat() const {
    if (cell_->IsNull())
        return 0.0;
    const FieldType t = Type();
    const auto& v = cell_->v;
    if (auto* n = std::get_if<std::int64_t>(&v))
        return static_cast<double>(*n);
    if (auto* d = std::get_if<double>(&v))
        return *d;
    if (IsText(t)) {
        double d = 0;
        if (!ParseNumber(std::get<detail::Text>(v).view(), d))
            throw FieldError(ds_->FieldLabel(field_) + ": \"" + std::get<detail::Text>(v).str() +
                             "\" is not a number");
        return d;
    }
    CannotRead(ds_->FieldLabel(field_), t, "a number");
}

bool FieldValue::AsBoolean() const {
    if (cell_->IsNull())
        return false;
    const FieldType t = Type();
    const auto& v = cell_->v;
    if (auto* b = std::get_if<bool>(&v))
        return *b;
    if (auto* n = std::get_if<std::int64_t>(&v))
        return *n != 0;
    // Text must be the word true or false in any case, with spaces around it allowed; "1" throws.
    // Floats and dates have no reading as a boolean.
    if (IsText(t)) {
        const std::string s = std::get<detail::Text>(v).str();
        if (detail::CompareText(Trim(s), "true", true) == 0)
            return true;
        if (detail::CompareText(Trim(s), "false", true) == 0)
            return false;
        throw FieldError(ds_->FieldLabel(field_) + ": \"" + s + "\" is not a boolean");
    }
    CannotRead(ds_->FieldLabel(field_), t, "a boolean");
}

std::string FieldValue::AsString() const {
    if (cell_->IsNull())
        return {};
    const FieldType t = Type();
    const auto& v = cell_->v;
    if (auto* n = std::get_if<std::int64_t>(&v))
        return std::to_string(*n);
    if (auto* b = std::get_if<bool>(&v))
        return *b ? "True" : "False";
    if (auto* d = std::get_if<double>(&v)) {
        if (t == FieldType::Date || t == FieldType::DateTime) {
            // The formatters throw FieldError for a number outside the calendar; showing a record
            // must not fail on that.
            try {
                return t == FieldType::Date ? FormatDate(*d) : FormatDateTime(*d);
            } catch (const FieldError&) {
                return NumberText(*d); // not a calendar date: show the number
            }
        }
        return NumberText(*d);
    }
    // Covers texts, and blobs whose bytes are in memory. What gets past this line is a blob still
    // in the file, of which the cell knows only the size.
    if (auto* s = std::get_if<detail::Text>(&v))
        return s->str();
    const auto& lazy = std::get<LazyBlob>(v);
    try {
        // The bytes are not put back into the cell, so another call asks the file again. This
        // needs the table's file to be open for as long as it holds LazyBlob cells.
        return ds_->table_->file->FetchBlob(row_->fileId, ds_->table_->fields[field_].filePos,
                                            lazy.size);
    } catch (const FileError& e) {
        // Name the record as its owner knows it, not only by its place in the file.
        const std::string reason = std::string(e.what()).substr(
            std::min(e.path().size() + 2, std::string(e.what()).size()));
        std::string label;
        if (ds_->RecordLabel) {
            // The handler gets a view of the record that failed and may itself read an unreadable
            // field; its error must not replace the one being reported.
            try {
                label = ds_->RecordLabel(RecordView(ds_, row_));
            } catch (const Error&) {
                label.clear(); // the label is a courtesy; the reason is what matters
            }
        }
        if (label.empty())
            label = "record " + std::to_string(row_->fileId);
        // FileError is given the path again, which is why the path and the two characters after it
        // were cut from the reason above.
        throw FileError(e.path(), label + ": field '" + Name() + "' cannot be read: " + reason);
    }
}

double FieldValue::AsDateTime() const {
    if (cell_->IsNull())
        return 0.0;
    const FieldType t = Type();
    const auto& v = cell_->v;
    if (auto* d = std::get_if<double>(&v))
        return *d;
    // An integer counts as a day number, so 45000 in an integer field reads as that date.
    if (auto* n = std::get_if<std::int64_t>(&v); n && t != FieldType::Boolean)
        return static_cast<double>(*n);
    if (IsText(t))
        return ParseDateTime(Trim(std::get<detail::Text>(v).view()));
    CannotRead(ds_->FieldLabel(field_), t, "a date");
}

Bytes FieldValue::AsBytes() const {
    if (cell_->IsNull())
        return {};
    const FieldType t = Type();
    if (t != FieldType::Blob && !IsText(t))
        CannotRead(ds_->FieldLabel(field_), t, "bytes");
    // Going through AsString also fetches a blob that is still in the file.
    const std::string s = AsString();
    return Bytes(s.begin(), s.end());
}

// Keeps the stored type, so a date comes out as its day number and not as text. A text or blob
// becomes a string, and a blob left in the file is read at this point.
Value FieldValue::AsValue() const {
    if (cell_->IsNull())
        return {};
    const auto& v = cell_->v;
    if (auto* n = std::get_if<std::int64_t>(&v))
        return Value(*n);
    if (auto* b = std::get_if<bool>(&v))
        return Value(*b);
    if (auto* d = std::get_if<double>(&v))
        return Value(*d);
    return Value(AsString());
}

FieldValue RecordView::FieldByName(std::string_view name) const {
    const FieldInfo* fi = ds_->table_->Find(name);
    if (!fi)
        throw FieldError(ds_->name_ + ": field '" + std::string(name) + "' not found");
    // Find returns a pointer into fields, so the difference to its start is the field's index.
    const std::size_t field = static_cast<std::size_t>(fi - ds_->table_->fields.data());
    if (!fi->def.calculated)
        return FieldValue(ds_, field, &row_->cells[fi->slot], row_);
    // Calculated cells are worked out at the first request and kept for this view, so a filter
    // that reads several of them runs OnCalcFields once per record. The FieldValue returned points
    // into calc_, so this view or a copy of it must outlive it.
    if (!calc_) {
        calc_ = std::make_shared<std::vector<Cell>>();
        ds_->Mut().ComputeCalc(row_, row_->cells, *calc_);
    }
    return FieldValue(ds_, field, &(*calc_)[fi->slot], row_);
}

// ---------------------------------------------------------------------------------------------
// Field

FieldValue Field::View() const {
    ds_->CheckActive("reading a field");
    // Field objects stay when a table with fewer fields is attached (see RebuildFields), so the
    // index may lie past the end.
    if (index_ >= ds_->table_->fields.size())
        throw StateError(ds_->name_ + ": field '" + def_.name + "' no longer exists");
    // CurrentCell may call Sync and move the cursor. CurrentRow is read after it, so that cell and
    // row belong to the same record.
    const Cell& c = ds_->CurrentCell(index_);
    return FieldValue(ds_, index_, &c, ds_->CurrentRow());
}

void Field::SetValue(const Value& v) {
    ds_->CheckActive("setting a field");
    if (index_ >= ds_->table_->fields.size())
        throw StateError(ds_->name_ + ": field '" + def_.name + "' no longer exists");
    // A calculated field can be set only while OnCalcFields runs, and a stored one only in Edit or
    // Insert. Were a stored field writable during the calculation, AssignCell would put it into
    // the slot of a calculated one.
    const bool calcState = ds_->state_ == State::CalcFields;
    if (def_.calculated
            ? !calcState
            : (calcState || (ds_->state_ != State::Edit && ds_->state_ != State::Insert)))
        throw StateError(ds_->FieldLabel(index_) +
                         (def_.calculated ? ": a calculated field is set only in OnCalcFields"
                                          : ": the dataset is not in Edit or Insert state"));
    // Convert throws before AssignCell is reached, so a refused value leaves the buffer and the
    // modified flags as they were.
    ds_->AssignCell(index_, ds_->Convert(index_, v, false));
    // The handler finds the new value already in the buffer. It is also called when the value
    // assigned equals the old one.
    if (!def_.calculated && ds_->OnFieldChange)
        ds_->OnFieldChange(*ds_, *this);
}

void Field::SetAsDateTime(double v) {
    SetValue(Value(v));
}

void Field::SetAsBytes(std::span<const std::uint8_t> bytes) {
    // The bytes travel as a string Value: a blob field takes them as they are, while a text field
    // requires valid UTF-8.
    SetValue(Value(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
}

// ---------------------------------------------------------------------------------------------
// Construction, tables

Dataset::Dataset(std::string name) : name_(std::move(name)) {}

Dataset::Dataset(std::string name, const Schema& schema)
    : name_(std::move(name)), declaredFields_(schema.Fields()), declaredIndexes_(schema.Indexes()),
      hasDeclared_(true) {
    NewTable(declaredFields_, declaredIndexes_); // reports a bad schema now
    CreateDataSet();
}

Dataset::~Dataset() {
    // Both directions are undone: the master must not keep a pointer to this dataset in details_,
    // and the details must not keep one to a master that is gone.
    ClearMasterSource();
    for (Dataset* d : details_)
        d->master_.reset();
}

void Dataset::CheckActive(const char* op) const {
    if (state_ == State::Inactive || !table_)
        throw StateError(name_ + ": " + op + " needs an open dataset");
}

// While OnCalcFields runs, ComputeCalc has lent the state and the calc pointers to one record.
// Moving, posting or closing would pull that record away from under the handler.
void Dataset::CheckNotCalc(const char* op) const {
    if (state_ == State::CalcFields)
        throw StateError(name_ + ": " + op + " is not allowed inside OnCalcFields");
}

void Dataset::CheckWritable(const char* op) const {
    if (readOnly_)
        throw StateError(name_ + ": " + op + " on a read-only dataset");
}

// Checks names, sizes and index definitions and throws on the first bad one. The table belongs to
// nobody until it is returned, so the caller's present table is untouched by a failure.
std::shared_ptr<Table> Dataset::NewTable(const std::vector<FieldDef>& fields,
                                         const std::vector<IndexDef>& indexes) const {
    auto t = std::make_shared<Table>();
    t->name = name_;
    for (const FieldDef& def : fields) {
        if (def.name.empty() || !detail::ValidUtf8(def.name))
            throw FieldError(name_ + ": a field needs a name");
        FieldInfo fi;
        fi.def = def;
        if (def.type == FieldType::String) {
            if (def.size < 1 || def.size > kMaxStringSize)
                throw FieldError(name_ + "." + def.name +
                                 ": a string field needs a size from 1 to " +
                                 std::to_string(kMaxStringSize));
        } else {
            // A size given for another type is ignored, so later comparisons of sizes see 0.
            fi.def.size = 0;
        }
        fi.folded = detail::FoldCase(def.name);
        // Stored and calculated fields count their slots separately: A, calculated B and C get
        // slots 0, 0 and 1. A slot therefore means something only together with def.calculated.
        fi.slot = def.calculated ? t->calcCount++ : t->storedCount++;
        // The map is keyed by the folded name, so "Id" and "ID" clash. Its value is the index the
        // field is about to get in fields.
        if (!t->byName.emplace(fi.folded, t->fields.size()).second)
            throw FieldError(name_ + ": field '" + def.name + "' is defined twice");
        t->fields.push_back(std::move(fi));
    }
    std::set<std::string> names;
    for (const IndexDef& d : indexes) {
        if (d.name.empty() || !names.insert(detail::FoldCase(d.name)).second)
            throw FieldError(name_ + ": index '" + d.name + "' is unnamed or defined twice");
        PartsOf(*t, d); // checks the fields
        t->indexDefs.push_back(d);
    }
    return t;
}

// Fails if the records already hold a key twice; otherwise the view can go into uniqueViews, where
// CheckUnique relies on it being sorted by these parts.
std::shared_ptr<IndexView> Dataset::UniqueView(Table& t, const IndexDef& def) const {
    auto v = t.View(PartsOf(t, def), true, def.name);
    if (const Row* dup = FirstDuplicate(*v)) {
        std::vector<Cell> key;
        for (const KeyPart& p : v->parts)
            key.push_back(dup->cells[p.slot]);
        throw KeyViolation(name_ + ": unique index '" + def.name + "' finds " + KeyText(key) +
                           " twice");
    }
    return v;
}

// Meant for a fresh table: it appends without looking for views that are already there.
void Dataset::BuildUniqueViews(Table& t) const {
    for (const IndexDef& d : t.indexDefs)
        if (d.options & ixUnique)
            t.uniqueViews.push_back(UniqueView(t, d));
}

// Gives indexes into fields, not slots. Calculated fields are refused because a detail field is
// compared in the stored cells and filled in by StartInsert.
std::vector<std::size_t> Dataset::DetailFields(const Table& t,
                                               const std::vector<std::string>& names) const {
    std::vector<std::size_t> out;
    for (const std::string& f : names) {
        const FieldInfo* fi = t.Find(f);
        if (!fi || fi->def.calculated)
            throw FieldError(name_ + ": detail field '" + f + "' not found or calculated");
        out.push_back(static_cast<std::size_t>(fi - t.fields.data()));
    }
    return out;
}

// Blobs are refused for indexes and searches alike. An index also excludes calculated fields,
// whose values are not in the row's stored cells, and memos; Locate may use both. Blank text gives
// an empty list, and the callers decide whether that is an error.
std::vector<std::size_t> Dataset::ParseFields(const Table& t, std::string_view text,
                                              bool forIndex) const {
    std::vector<std::size_t> out;
    for (const std::string& n : SplitList(text)) {
        const FieldInfo* fi = n.empty() ? nullptr : t.Find(n);
        if (!fi)
            throw FieldError(name_ + ": field '" + n + "' not found");
        if (fi->def.type == FieldType::Blob ||
            (forIndex && (fi->def.calculated || fi->def.type == FieldType::Memo)))
            throw FieldError(name_ + "." + fi->def.name + ": a " +
                             (fi->def.calculated ? std::string("calculated")
                                                 : std::string(FieldTypeName(fi->def.type))) +
                             " field cannot be " + (forIndex ? "indexed" : "searched"));
        out.push_back(static_cast<std::size_t>(fi - t.fields.data()));
    }
    return out;
}

std::vector<KeyPart> Dataset::PartsOf(const Table& t, const IndexDef& def) const {
    const auto fields = ParseFields(t, def.fields, true);
    if (fields.empty())
        throw FieldError(name_ + ": index '" + def.name + "' names no fields");
    // Fields "A;B" with descFields "B" sort A ascending and B descending. A field listed here must
    // exist, but one that is not in the index itself has no effect.
    std::set<std::size_t> desc, ci;
    for (auto f : ParseFields(t, def.descFields, true))
        desc.insert(f);
    for (auto f : ParseFields(t, def.caseInsFields, true))
        ci.insert(f);
    std::vector<KeyPart> parts;
    for (auto f : fields) {
        const FieldInfo& fi = t.fields[f];
        KeyPart p;
        p.slot = fi.slot;
        p.type = fi.def.type;
        p.desc = (def.options & ixDescending) || desc.count(f);
        // Left false for types other than text, even if the whole index is case-insensitive.
        p.ci = IsText(fi.def.type) && ((def.options & ixCaseInsensitive) || ci.count(f));
        parts.push_back(p);
    }
    return parts;
}

// A name takes precedence over a field list, and the options of the definition then apply instead
// of ci. With neither, the view has no key parts. Nothing of the cursor is changed here, so
// callers run this before they give up the old view.
std::shared_ptr<IndexView> Dataset::ResolveIndex(Table& t, const std::string& fields,
                                                 const std::string& name, bool ci) const {
    if (!name.empty()) {
        for (const IndexDef& d : t.indexDefs)
            if (detail::CompareText(d.name, name, true) == 0)
                return t.View(PartsOf(t, d), false, d.name);
        throw FieldError(name_ + ": no index named '" + name + "'");
    }
    std::vector<KeyPart> parts;
    for (auto f : ParseFields(t, fields, true)) {
        const FieldInfo& fi = t.fields[f];
        parts.push_back({fi.slot, fi.def.type, false, ci && IsText(fi.def.type)});
    }
    return t.View(std::move(parts), false, fields);
}

// Field objects are reused and never removed, so a Field the program holds stays valid when
// another table is attached and takes on the definition now at its index. Surplus ones remain when
// the new table is narrower.
void Dataset::RebuildFields() {
    const std::size_t n = table_->fields.size();
    for (std::size_t i = fields_.size(); i < n; ++i)
        fields_.push_back(std::unique_ptr<Field>(new Field(this, i)));
    for (std::size_t i = 0; i < n; ++i)
        fields_[i]->def_ = table_->fields[i].def;
}

// The last step of opening. Callers look up indexes and detail fields beforehand, because those
// can throw and by now the old table is gone. Afterwards they set their own view and call Sync.
void Dataset::Attach(std::shared_ptr<Table> table, std::vector<std::size_t> detailFields) {
    table_ = std::move(table);
    RebuildFields();
    view_ = table_->natural;
    cur_.reset();
    // Setting 0 here and elsewhere marks the position as out of date, so that Sync works it out
    // again.
    posGen_ = 0;
    state_ = State::Browse;
    hasRange_ = false;
    rangeStart_.reset();
    rangeEnd_.reset();
    buf_.reset();
    editRow_.reset();
    curCalc_.reset();
    // The cache is keyed by the row's address, and a row of the new table could have the same
    // address as one of the old.
    curCalcRow_ = nullptr;
    if (master_) {
        master_->synced = false;
        master_->detailField = std::move(detailFields);
    }
    bof_ = eof_ = true;
}

void Dataset::CreateDataSet() {
    CheckNotCalc("CreateDataSet");
    if (!hasDeclared_)
        throw StateError(name_ + ": CreateDataSet needs declared fields");
    // Everything that can throw works on this local table, so an open dataset keeps its present
    // one if the declaration or the index setting is wrong.
    auto t = NewTable(declaredFields_, declaredIndexes_);
    BuildUniqueViews(*t); // no records: no key twice
    auto view = ResolveIndex(*t, indexFieldNames_, indexName_, indexCi_);
    auto detail = master_ ? DetailFields(*t, master_->detailFields) : std::vector<std::size_t>{};
    Attach(std::move(t), std::move(detail));
    // Set after Attach, which puts the cursor on the natural order.
    view_ = std::move(view);
    Sync();
}

// An edit in progress is dropped, not posted. Index settings, filter, master link and Field
// objects stay for the next opening, and the table itself lives on while a clone uses it.
void Dataset::Close() {
    CheckNotCalc("Close");
    state_ = State::Inactive;
    table_.reset();
    view_.reset();
    cur_.reset();
    buf_.reset();
    editRow_.reset();
    insertBefore_.reset();
    beforeInsert_.reset();
    curCalc_.reset();
    hasRange_ = false;
}

std::size_t Dataset::FieldCount() const {
    return table_ ? table_->fields.size() : 0;
}

Field& Dataset::Fields(std::size_t index) {
    CheckActive("Fields");
    // Checked against the table, because fields_ may hold more objects, left from a wider table.
    if (index >= table_->fields.size())
        throw FieldError(name_ + ": no field number " + std::to_string(index));
    return *fields_[index];
}

Field* Dataset::FindField(std::string_view name) {
    if (!table_)
        return nullptr;
    const FieldInfo* fi = table_->Find(name);
    return fi ? fields_[static_cast<std::size_t>(fi - table_->fields.data())].get() : nullptr;
}

Field& Dataset::FieldByName(std::string_view name) {
    CheckActive("FieldByName");
    Field* f = FindField(name);
    if (!f)
        throw FieldError(name_ + ": field '" + std::string(name) + "' not found");
    return *f;
}

// While open, this reports the table's fields, which can include fields of the file that were not
// declared.
std::vector<FieldDef> Dataset::FieldDefs() const {
    std::vector<FieldDef> out;
    if (table_)
        for (const auto& fi : table_->fields)
            out.push_back(fi.def);
    else
        out = declaredFields_;
    return out;
}

std::vector<IndexDef> Dataset::IndexDefs() const {
    return table_ ? table_->indexDefs : declaredIndexes_;
}

// ---------------------------------------------------------------------------------------------
// Position

std::size_t Dataset::PosOf(const Row& row) const {
    // Works by order alone, so it also answers for a row that is no longer in the view: the result
    // is then the place it would take. Callers must compare the row found there to know whether it
    // is present.
    const IndexView& v = *view_;
    auto it = std::lower_bound(v.rows.begin(), v.rows.end(), &row, [&](const Row* a, const Row* b) {
        return detail::RowLess(v, *a, *b);
    });
    return static_cast<std::size_t>(it - v.rows.begin());
}

// Reads the master's values for the link and sets has to false if the master is closed or has no
// record, in which case the detail shows nothing.
std::vector<Cell> Dataset::MasterKey(bool& has) {
    has = false;
    std::vector<Cell> key;
    Dataset* m = master_->master;
    if (!m->Active())
        return key;
    // In Browse the master first brings its own position up to date, which in turn asks its
    // master. While it is being edited no Sync is needed: CurrentCell reads its buffer, so the
    // details follow values that are not posted yet.
    if (m->state_ == State::Browse) {
        m->Sync();
        if (!m->cur_)
            return key;
    }
    for (const std::string& f : master_->masterFields) {
        const FieldInfo* fi = m->table_->Find(f);
        if (!fi)
            throw FieldError(m->name_ + ": master field '" + f + "' not found");
        const std::size_t idx = static_cast<std::size_t>(fi - m->table_->fields.data());
        key.push_back(m->CurrentCell(idx));
    }
    has = true;
    return key;
}

// Computed anew for each operation and not kept, as positions shift with changes to the table and
// the master.
Dataset::Bounds Dataset::VisibleBounds() {
    Bounds b;
    const IndexView& v = *view_;
    b.hi = v.rows.size();
    // First position in [from, to) whose leading n parts are not before the key. With keys 1, 2,
    // 2, 3 and key 2, lower gives 1 and upper gives 3, so [1, 3) holds the matches. The 0 handed
    // to the search is a dummy; the lambda compares with key.
    auto lower = [&](const std::vector<Cell>& key, std::size_t n, std::size_t from,
                     std::size_t to) {
        return static_cast<std::size_t>(
            std::lower_bound(v.rows.begin() + from, v.rows.begin() + to, 0,
                             [&](const Row* r, int) { return CompareKey(v, *r, key, n) < 0; }) -
            v.rows.begin());
    };
    // First position after the rows that match the key. upper_bound passes the value first and the
    // element second, hence the swapped parameters.
    auto upper = [&](const std::vector<Cell>& key, std::size_t n, std::size_t from,
                     std::size_t to) {
        return static_cast<std::size_t>(
            std::upper_bound(v.rows.begin() + from, v.rows.begin() + to, 0,
                             [&](int, const Row* r) { return CompareKey(v, *r, key, n) > 0; }) -
            v.rows.begin());
    };
    if (master_) {
        bool has = false;
        std::vector<Cell> key = MasterKey(has);
        // Without a master record the window is empty, so the detail shows no records rather than
        // all of them.
        if (!has) {
            b.hi = 0;
            return b;
        }
        std::vector<std::size_t> slots;
        for (std::size_t f : master_->detailField)
            slots.push_back(table_->fields[f].slot);
        // For detail field OrderId an index "OrderId;Line" keeps the matching rows together and a
        // binary search finds them; with an index "Line" they are scattered and each row has to be
        // compared.
        bool leads = v.parts.size() >= slots.size();
        for (std::size_t i = 0; leads && i < slots.size(); ++i)
            leads = v.parts[i].slot == slots[i];
        if (leads) {
            b.lo = lower(key, key.size(), 0, b.hi);
            b.hi = upper(key, key.size(), b.lo, b.hi);
        } else {
            b.scanMaster = true;
            b.masterKey = std::move(key);
            b.masterSlots = std::move(slots);
        }
    }
    if (hasRange_) {
        // The range narrows what the master left. Its keys count from the first part of the index,
        // not from the part after the detail fields, and both ends are inclusive. A key with fewer
        // values than parts covers all rows sharing those values.
        const std::size_t lo = lower(*rangeStart_, rangeStart_->size(), b.lo, b.hi);
        // Searching from lo keeps the window valid for a reversed range: for 5 to 3, lo is the
        // first row from 5 on and the search for 3 stops there at once, giving an empty window.
        const std::size_t hi = upper(*rangeEnd_, rangeEnd_->size(), lo, b.hi);
        b.lo = lo;
        b.hi = std::max(lo, hi);
    }
    return b;
}

bool Dataset::PassesFilter(const Row& row) {
    if (!filter_)
        return true;
    // The view reads the row directly, so the filter can look at any row while the cursor stays
    // where it is.
    RecordView view(this, &row);
    return filter_(view);
}

// The cheap tests come first and the filter last, because it is the program's own code and may
// trigger a calculation.
bool Dataset::Visible(std::size_t pos, const Bounds& b) {
    if (pos < b.lo || pos >= b.hi)
        return false;
    const Row& row = *view_->rows[pos];
    if (b.scanMaster)
        for (std::size_t i = 0; i < b.masterSlots.size(); ++i)
            if (CompareCells(row.cells[b.masterSlots[i]], b.masterKey[i], false) != 0)
                return false;
    return PassesFilter(row);
}

// Looks at from itself and then onward in steps of 1 or -1; -1 means nothing visible is left.
// Positions are signed so that a search starting at hi - 1 of an empty window, or running below 0,
// ends the loop instead of wrapping around.
std::ptrdiff_t Dataset::NextVisible(std::ptrdiff_t from, int step, const Bounds& b) {
    for (std::ptrdiff_t p = from;
         p >= static_cast<std::ptrdiff_t>(b.lo) && p < static_cast<std::ptrdiff_t>(b.hi); p += step)
        if (Visible(static_cast<std::size_t>(p), b))
            return p;
    return -1;
}

void Dataset::MoveTo(std::ptrdiff_t pos) {
    // -1 from NextVisible means there is no record to stand on.
    if (pos < 0) {
        cur_.reset();
        return;
    }
    Row* r = view_->rows[static_cast<std::size_t>(pos)];
    // The view holds plain pointers. The cursor takes the shared one from owned, so its row
    // survives a deletion through another cursor and Sync can still compare it.
    cur_ = table_->owned[r->slot];
    pos_ = static_cast<std::size_t>(pos);
    posGen_ = table_->gen;
}

// Brings the position up to date after changes by this cursor, its clones or its master.
void Dataset::Sync() {
    if (!table_ || state_ == State::Inactive)
        return;
    bool reset = false;
    // The master comes first: if its key changed, the old record no longer matters and the cursor
    // starts at the first match.
    if (master_) {
        bool has = false;
        auto key = MasterKey(has);
        if (!master_->synced || has != master_->lastHas || !SameKey(key, master_->lastKey)) {
            master_->synced = true;
            master_->lastHas = has;
            master_->lastKey = std::move(key);
            reset = true;
        }
    }
    // The usual case: record alive and table unchanged since pos_ was set, so no search is needed.
    if (!reset && cur_ && !cur_->deleted && posGen_ == table_->gen)
        return;
    const Bounds b = VisibleBounds();
    if (reset || !cur_) {
        MoveTo(NextVisible(static_cast<std::ptrdiff_t>(b.lo), 1, b));
        bof_ = true;
        eof_ = !cur_;
        return;
    }
    const std::size_t pos = PosOf(*cur_);
    // The record may have been deleted, or may have moved because its key changed. After a removal
    // its place is taken by its follower, so the pointer has to be compared as well.
    const bool there = !cur_->deleted && pos < view_->rows.size() && view_->rows[pos] == cur_.get();
    if (there && Visible(pos, b)) {
        pos_ = pos;
        posGen_ = table_->gen;
        return;
    }
    // The record went away or out of sight: its neighbour takes its place.
    std::ptrdiff_t p = NextVisible(static_cast<std::ptrdiff_t>(there ? pos + 1 : pos), 1, b);
    // A hidden record starts the search one further on, a removed one at pos, where its follower
    // now stands. With A, B, C and B deleted, pos is 1 and the cursor goes to C; with C deleted
    // nothing follows, and this search goes back to B.
    if (p < 0)
        p = NextVisible(static_cast<std::ptrdiff_t>(pos) - 1, -1, b);
    MoveTo(p);
    if (!cur_)
        bof_ = eof_ = true;
}

void Dataset::Scrolled() {
    // The details follow before the handler runs, so AfterScroll sees them already on the records
    // of the new position.
    NotifyDetails();
    if (AfterScroll)
        AfterScroll(*this);
}

void Dataset::NotifyDetails() {
    const auto details = details_; // a handler may unlink one
    // The copy may hold a detail that a handler of an earlier one unlinked or destroyed, so each
    // pointer is looked up in the live list before it is used.
    for (Dataset* d : details)
        if (std::find(details_.begin(), details_.end(), d) != details_.end())
            d->MasterChanged();
}

void Dataset::MasterChanged() {
    if (!master_ || !Active() || state_ == State::CalcFields)
        return;
    bool has = false;
    auto key = MasterKey(has);
    // Changes to the master that leave the linked fields alone do not move the detail or end an
    // edit there.
    if (master_->synced && has == master_->lastHas && SameKey(key, master_->lastKey))
        return;
    // The detail's edit ends before it moves to the records of another master. Post can throw, and
    // the error then comes out of the operation on the master.
    if (state_ == State::Edit || state_ == State::Insert) {
        if (Modified())
            Post();
        else
            Cancel();
    }
    // Makes Sync go to the first record of the new key; Scrolled then passes the change on to this
    // dataset's own details.
    master_->synced = false;
    Sync();
    Scrolled();
}

const Row* Dataset::CurrentRow() const {
    if (state_ == State::CalcFields)
        return calcRow_;
    // Not cur_, which a Sync during the edit can move to another record if this one was deleted.
    // The buffer was copied from editRow_, so blobs still in the file must be fetched by its id.
    if (state_ == State::Edit)
        return editRow_.get();
    return cur_.get();
}

// The place of the value depends on the state: the vectors lent by ComputeCalc, the edit buffer,
// or the current row after Sync. The reference holds only until the next move, post or
// recalculation.
const Cell& Dataset::CurrentCell(std::size_t field) {
    const FieldInfo& fi = table_->fields[field];
    if (state_ == State::CalcFields)
        return fi.def.calculated ? (*calcOut_)[fi.slot] : (*calcStored_)[fi.slot];
    if (fi.def.calculated) {
        // A null row asks for the values calculated from the edit buffer.
        if (state_ == State::Edit || state_ == State::Insert)
            return CalcCells(nullptr)[fi.slot];
        Sync();
        return cur_ ? CalcCells(cur_.get())[fi.slot] : kNullCell;
    }
    if (state_ == State::Edit || state_ == State::Insert)
        return (*buf_)[fi.slot];
    Sync();
    return cur_ ? cur_->cells[fi.slot] : kNullCell;
}

void Dataset::AssignCell(std::size_t field, Cell cell) {
    const FieldInfo& fi = table_->fields[field];
    if (state_ == State::CalcFields) {
        (*calcOut_)[fi.slot] = std::move(cell);
        return;
    }
    (*buf_)[fi.slot] = std::move(cell);
    // Marks the assignment even if the value is the same. Modified and the partial file update in
    // Post go by these flags.
    changed_[fi.slot] = true;
    curCalcRow_ = nullptr;
}

const std::vector<Cell>& Dataset::CalcCells(const Row* row) {
    if (!curCalc_)
        curCalc_ = std::make_unique<std::vector<Cell>>();
    // Values are reused for the same row as long as the table has not changed. For the edit
    // buffer, where row is null, they are worked out each time.
    if (row && row == curCalcRow_ && curCalcGen_ == table_->gen)
        return *curCalc_;
    // Calculated aside, so that if OnCalcFields throws, the cached cells still match the row and
    // generation recorded for them.
    auto fresh = std::make_unique<std::vector<Cell>>();
    ComputeCalc(row ? row : editRow_.get(), row ? row->cells : *buf_, *fresh);
    curCalc_ = std::move(fresh);
    curCalcRow_ = row;
    curCalcGen_ = table_->gen;
    return *curCalc_;
}

void Dataset::ComputeCalc(const Row* row, const std::vector<Cell>& stored, std::vector<Cell>& out) {
    // Each calculation starts with all calculated cells null, and a field the handler does not set
    // stays null.
    out.assign(table_->calcCount, Cell{});
    if (!OnCalcFields || table_->calcCount == 0)
        return;
    // Puts back the former values even when the handler throws. They must be the former ones and
    // not a fixed state, because a calculation can start in Edit or Insert, or inside another one.
    struct Restore {
        Dataset& d;
        State s;
        const std::vector<Cell>* st;
        std::vector<Cell>* o;
        const Row* r;
        ~Restore() {
            d.state_ = s;
            d.calcStored_ = st;
            d.calcOut_ = o;
            d.calcRow_ = r;
        }
    } restore{*this, state_, calcStored_, calcOut_, calcRow_};
    state_ = State::CalcFields;
    calcRow_ = row;
    calcStored_ = &stored;
    calcOut_ = &out;
    OnCalcFields(*this);
}

// ---------------------------------------------------------------------------------------------
// Navigation

void Dataset::First() {
    CheckActive("First");
    CheckNotCalc("First");
    // As in the other moves, leaving a record posts its changes. If Post throws, the cursor has
    // not moved and the edit goes on.
    CheckBrowseMode();
    Sync();
    const Bounds b = VisibleBounds();
    MoveTo(NextVisible(static_cast<std::ptrdiff_t>(b.lo), 1, b));
    bof_ = true;
    eof_ = !cur_;
    Scrolled();
}

void Dataset::Last() {
    CheckActive("Last");
    CheckNotCalc("Last");
    CheckBrowseMode();
    // Without this a pending change of the master would be noticed only at the next Sync, which
    // would send the cursor back to the first record.
    Sync();
    const Bounds b = VisibleBounds();
    MoveTo(NextVisible(static_cast<std::ptrdiff_t>(b.hi) - 1, -1, b));
    eof_ = true;
    bof_ = !cur_;
    Scrolled();
}

// Returns the signed number of records moved, which may be less than asked: on record 7 of 10,
// MoveBy(5) goes to 10, sets eof_ and returns 3. The flag comes only from trying to pass the end,
// so a loop that tests Eof and calls Next still handles the last record.
int Dataset::MoveBy(int distance) {
    CheckActive("MoveBy");
    CheckNotCalc("MoveBy");
    CheckBrowseMode();
    Sync();
    int moved = 0;
    // There is nothing to move from, so both ends are reported.
    if (!cur_) {
        bof_ = eof_ = true;
    } else if (distance != 0) {
        const Bounds b = VisibleBounds();
        const int step = distance > 0 ? 1 : -1;
        bof_ = eof_ = false;
        while (moved != distance) {
            const std::ptrdiff_t p = NextVisible(static_cast<std::ptrdiff_t>(pos_) + step, step, b);
            if (p < 0) {
                (step > 0 ? eof_ : bof_) = true;
                break;
            }
            MoveTo(p);
            moved += step;
        }
    }
    Scrolled();
    return moved;
}

void Dataset::Next() {
    MoveBy(1);
}
void Dataset::Prior() {
    MoveBy(-1);
}

bool Dataset::Bof() const {
    if (!Active())
        return true;
    // Even a query brings the position up to date, since another cursor or the master may have
    // changed what is current.
    Mut().Sync();
    return !cur_ || bof_;
}

bool Dataset::Eof() const {
    if (!Active())
        return true;
    Mut().Sync();
    return !cur_ || eof_;
}

bool Dataset::IsEmpty() const {
    if (!Active())
        return true;
    Mut().Sync();
    // A record being inserted counts, although it is not in the table yet.
    return !cur_ && state_ != State::Insert;
}

int Dataset::RecNo() const {
    if (!Active() || state_ == State::Insert)
        return 0;
    Dataset& self = Mut();
    self.Sync();
    if (!cur_)
        return 0;
    const Bounds b = self.VisibleBounds();
    // With neither filter nor scan each position in the window is visible, so the number follows
    // by subtraction: lo 10 and pos_ 12 give 3. Otherwise the visible rows up to pos_ are counted,
    // which runs the filter on each of them.
    if (!filter_ && !b.scanMaster)
        return static_cast<int>(pos_ - b.lo + 1);
    int n = 0;
    for (std::size_t p = b.lo; p <= pos_; ++p)
        if (self.Visible(p, b))
            ++n;
    return n;
}

void Dataset::SetRecNo(int recNo) {
    CheckActive("RecNo");
    CheckNotCalc("RecNo");
    CheckBrowseMode();
    Sync();
    const Bounds b = VisibleBounds();
    if (!filter_ && !b.scanMaster) {
        // A number outside 1 to the record count is ignored without an error, and the cursor
        // stays.
        if (recNo >= 1 && static_cast<std::size_t>(recNo) <= b.hi - b.lo) {
            MoveTo(static_cast<std::ptrdiff_t>(b.lo) + recNo - 1);
            bof_ = eof_ = false;
            Scrolled();
        }
        return;
    }
    int n = 0;
    for (std::size_t p = b.lo; p < b.hi; ++p)
        if (Visible(p, b) && ++n == recNo) {
            MoveTo(static_cast<std::ptrdiff_t>(p));
            bof_ = eof_ = false;
            Scrolled();
            return;
        }
}

int Dataset::RecordCount() const {
    if (!Active())
        return 0;
    Dataset& self = Mut();
    self.Sync();
    const Bounds b = self.VisibleBounds();
    // As in RecNo, the window size is the answer unless rows inside it can be hidden; then each
    // one has to be tested.
    if (!filter_ && !b.scanMaster)
        return static_cast<int>(b.hi - b.lo);
    int n = 0;
    for (std::size_t p = b.lo; p < b.hi; ++p)
        if (self.Visible(p, b))
            ++n;
    return n;
}

Bookmark Dataset::GetBookmark() const {
    Bookmark bm;
    if (!Active())
        return bm;
    Mut().Sync();
    // The bookmark shares ownership of the row, so it can be checked even after the record was
    // deleted. The table pointer is only compared, not followed.
    bm.row_ = cur_;
    bm.table_ = table_.get();
    return bm;
}

bool Dataset::BookmarkValid(const Bookmark& bm) const {
    // Clones share the table, so a bookmark taken on one is accepted by the other. After a reload
    // the table is a new one, and old bookmarks stop being valid.
    if (!Active() || !bm.row_ || bm.table_ != table_.get() || bm.row_->deleted)
        return false;
    Dataset& self = Mut();
    // The record must also be part of this cursor's view, and below inside its range, master link
    // and filter.
    const std::size_t pos = PosOf(*bm.row_);
    if (pos >= view_->rows.size() || view_->rows[pos] != bm.row_.get())
        return false;
    return self.Visible(pos, self.VisibleBounds());
}

void Dataset::GotoBookmark(const Bookmark& bm) {
    CheckActive("GotoBookmark");
    CheckNotCalc("GotoBookmark");
    CheckBrowseMode();
    Sync();
    if (!BookmarkValid(bm))
        throw StateError(name_ + ": the bookmarked record is gone or not visible");
    cur_ = bm.row_;
    pos_ = PosOf(*cur_);
    posGen_ = table_->gen;
    bof_ = eof_ = false;
    Scrolled();
}

// ---------------------------------------------------------------------------------------------
// Editing

void Dataset::SetReadOnly(bool readOnly) {
    if (readOnly && (state_ == State::Edit || state_ == State::Insert))
        throw StateError(name_ + ": cannot become read-only while editing");
    readOnly_ = readOnly;
}

bool Dataset::Modified() const {
    // Counts assignments, not differences. Defaults from the master do not count, as StartInsert
    // leaves the flags unset.
    return (state_ == State::Edit || state_ == State::Insert) &&
           std::find(changed_.begin(), changed_.end(), true) != changed_.end();
}

void Dataset::CheckBrowseMode() {
    // Ends an edit before something that moves the cursor: changed records are posted, untouched
    // ones cancelled. A new record in which nothing was assigned therefore disappears.
    if (state_ == State::Edit || state_ == State::Insert) {
        if (Modified())
            Post();
        else
            Cancel();
    }
}

void Dataset::StartInsert(bool append) {
    CheckActive(append ? "Append" : "Insert");
    CheckNotCalc(append ? "Append" : "Insert");
    CheckWritable(append ? "Append" : "Insert");
    CheckBrowseMode();
    Sync();
    // The cells are prepared before any state is changed, so if a master value does not fit the
    // detail field, the dataset stays in Browse.
    std::vector<Cell> fresh(table_->storedCount);
    if (master_) {
        bool has = false;
        // The linked fields start with the master's values, so the new record belongs to the
        // master record shown.
        const auto key = MasterKey(has);
        for (std::size_t i = 0; has && i < key.size(); ++i) {
            const std::size_t field = master_->detailField[i];
            Value v;
            if (auto* n = std::get_if<std::int64_t>(&key[i].v))
                v = Value(*n);
            else if (auto* d = std::get_if<double>(&key[i].v))
                v = Value(*d);
            else if (auto* b = std::get_if<bool>(&key[i].v))
                v = Value(*b);
            else if (auto* s = std::get_if<detail::Text>(&key[i].v))
                v = Value(s->str());
            // Passed through Convert because the two fields may differ in type, for example an
            // integer key in the master and a text field here.
            fresh[table_->fields[field].slot] = Convert(field, v, false);
        }
    }
    // Cancel returns to beforeInsert_. insertBefore_ gives the place in natural order at Post;
    // null means the end, which is also the case for Insert on an empty dataset.
    beforeInsert_ = cur_;
    insertBefore_ = append ? nullptr : cur_;
    buf_ = std::make_unique<std::vector<Cell>>(std::move(fresh));
    changed_.assign(table_->storedCount, false);
    editRow_.reset();
    curCalcRow_ = nullptr;
    state_ = State::Insert;
    // This dataset's own details now follow the linked fields of the new record's buffer.
    NotifyDetails();
    if (AfterInsert)
        AfterInsert(*this);
}

void Dataset::Append() {
    StartInsert(true);
}
void Dataset::Insert() {
    StartInsert(false);
}

void Dataset::Edit() {
    CheckActive("Edit");
    CheckNotCalc("Edit");
    CheckWritable("Edit");
    if (state_ == State::Edit || state_ == State::Insert)
        return;
    Sync();
    // Editing an empty dataset starts a new record instead.
    if (!cur_) {
        StartInsert(false);
        return;
    }
    // Shared ownership keeps the row in existence if another cursor deletes it during the edit;
    // Post then recognises that by the deleted flag.
    editRow_ = cur_;
    // The edit works on a copy, so other cursors see the old values until Post. A blob left in the
    // file is copied as its size, without being read.
    buf_ = std::make_unique<std::vector<Cell>>(cur_->cells);
    changed_.assign(table_->storedCount, false);
    curCalcRow_ = nullptr;
    state_ = State::Edit;
    if (AfterEdit)
        AfterEdit(*this);
}

void Dataset::CheckUnique(const std::vector<Cell>& cells, const Row* self) const {
    for (const auto& v : table_->uniqueViews) {
        std::vector<Cell> key;
        for (const KeyPart& p : v->parts)
            key.push_back(cells[p.slot]);
        // Finds the first row not before the key. The loop below then sees all rows with an equal
        // key, and self is passed over because an edited record may keep its own key.
        auto it = std::lower_bound(v->rows.begin(), v->rows.end(), 0, [&](const Row* r, int) {
            return CompareKey(*v, *r, key, key.size()) < 0;
        });
        for (; it != v->rows.end() && CompareKey(*v, **it, key, key.size()) == 0; ++it)
            if (*it != self)
                throw KeyViolation(name_ + ": key violation in unique index '" + v->label +
                                   "': " + KeyText(key) + " exists already");
    }
}

void Dataset::Post() {
    CheckActive("Post");
    CheckNotCalc("Post");
    if (state_ != State::Edit && state_ != State::Insert)
        throw StateError(name_ + ": Post needs Edit or Insert state");
    // Runs before the key check, so values the handler fills in are checked too.
    if (BeforePost)
        BeforePost(*this);
    if (state_ != State::Edit && state_ != State::Insert)
        return; // the handler posted or cancelled
    // Collects what goes into the file: all stored fields for a new record, the assigned ones for
    // an edit. The entries point into buf_, so they must be used before it is released.
    auto puts = [&](bool all) {
        std::vector<detail::DatasetFile::Put> out;
        for (const FieldInfo& fi : table_->fields)
            if (!fi.def.calculated && fi.filePos >= 0 && (all || changed_[fi.slot]))
                out.push_back({fi.filePos, fi.def.type, &(*buf_)[fi.slot]});
        return out;
    };
    if (state_ == State::Insert) {
        // Checked before file and table are touched. On a violation the state and the buffer stay,
        // so the program can correct the value and post again.
        CheckUnique(*buf_, nullptr);
        auto row = std::make_shared<Row>();
        row->cells = *buf_;
        // With saving on demand only the id is reserved here; the record reaches the file in
        // WritePending.
        if (table_->file && table_->onSave) {
            row->fileId = table_->file->ReserveId();
        } else if (table_->file) {
            row->fileId = table_->file->NextId();
            table_->file->Insert(row->fileId, puts(true)); // first the file, then memory
        }
        // The natural order goes by ord, which places the record before the one Insert stood on,
        // or at the end for a null row.
        row->ord = table_->OrdBefore(insertBefore_.get());
        table_->NoteInsert(row);
        table_->Add(row);
        cur_ = row;
    } else {
        // Another cursor on the same table may have removed the record since Edit.
        if (editRow_->deleted)
            throw StateError(name_ + ": the record being edited was deleted meanwhile");
        CheckUnique(*buf_, editRow_.get());
        if (Modified()) {
            if (table_->file && !table_->onSave)
                table_->file->Update(editRow_->fileId, puts(false));
            // Noted before Update overwrites the cells, because CancelUpdates needs the values
            // from before the change.
            table_->NoteUpdate(editRow_);
            table_->Update(*editRow_, *buf_);
        }
        cur_ = editRow_;
    }
    state_ = State::Browse;
    buf_.reset();
    editRow_.reset();
    insertBefore_.reset();
    beforeInsert_.reset();
    // The new values can move the record in the index or hide it behind the filter. Sync finds its
    // new place, or takes a neighbour if it is out of sight.
    posGen_ = 0;
    bof_ = eof_ = false;
    curCalcRow_ = nullptr;
    NotifyDetails();
    if (AfterPost)
        AfterPost(*this);
}

void Dataset::Cancel() {
    CheckActive("Cancel");
    CheckNotCalc("Cancel");
    if (state_ != State::Edit && state_ != State::Insert)
        return;
    // Remembered now, as the next line overwrites the state.
    const bool inserting = state_ == State::Insert;
    state_ = State::Browse;
    buf_.reset();
    editRow_.reset();
    curCalcRow_ = nullptr;
    if (inserting) {
        // Back to the record that was current before the insert. Its position is checked again,
        // since it may have been deleted or moved meanwhile.
        cur_ = beforeInsert_;
        posGen_ = 0;
    }
    insertBefore_.reset();
    beforeInsert_.reset();
    if (AfterCancel)
        AfterCancel(*this);
    // After an insert the cursor stands on another record again, so AfterScroll is due. After an
    // edit it is the same record, and only the details must drop values they followed from the
    // buffer.
    if (inserting)
        Scrolled();
    else
        NotifyDetails();
}

void Dataset::Delete() {
    CheckActive("Delete");
    CheckNotCalc("Delete");
    CheckWritable("Delete");
    // The new record is not in the table yet, so deleting it means cancelling it.
    if (state_ == State::Insert) {
        Cancel();
        return;
    }
    // The edit is dropped without AfterCancel, since the record itself is about to go.
    if (state_ == State::Edit) {
        state_ = State::Browse;
        buf_.reset();
        editRow_.reset();
    }
    Sync();
    if (!cur_)
        throw StateError(name_ + ": Delete on an empty dataset");
    if (BeforeDelete)
        BeforeDelete(*this);
    // The handler may have moved the cursor or deleted the record, so the position and the record
    // are taken again.
    Sync();
    if (!cur_)
        return;
    auto victim = cur_;
    // The successor is chosen while pos_ still fits the view: the next visible record, or else the
    // one before. It is held by pointer, because Remove shifts the positions.
    const Bounds b = VisibleBounds();
    std::ptrdiff_t p = NextVisible(static_cast<std::ptrdiff_t>(pos_) + 1, 1, b);
    bool atEnd = false;
    if (p < 0) {
        p = NextVisible(static_cast<std::ptrdiff_t>(pos_) - 1, -1, b);
        atEnd = true;
    }
    std::shared_ptr<Row> next;
    if (p >= 0)
        next = table_->owned[view_->rows[static_cast<std::size_t>(p)]->slot];
    // First the file, then memory: if the file refuses, the record is still there.
    if (table_->file && !table_->onSave)
        table_->file->Delete(victim->fileId);
    // Noted before Remove, so the change is recorded while the row is still in place.
    table_->NoteDelete(victim);
    table_->Remove(*victim);
    cur_ = next;
    posGen_ = 0;
    bof_ = false;
    // Deleting the last of A, B, C leaves the cursor on B with Eof true, so a loop that deletes
    // until Eof ends there and does not turn back to B.
    eof_ = atEnd;
    if (!cur_)
        bof_ = eof_ = true;
    curCalcRow_ = nullptr;
    if (AfterDelete)
        AfterDelete(*this);
    Scrolled();
}

// ---------------------------------------------------------------------------------------------
// Indexes and searches

void Dataset::UseView(std::shared_ptr<IndexView> view) {
    view_ = std::move(view);
    // The range keys were converted for the parts of the old index and mean nothing in the new
    // one. The current record stays current; only its position is looked up again.
    hasRange_ = false;
    rangeStart_.reset();
    rangeEnd_.reset();
    posGen_ = 0;
    Sync();
}

void Dataset::SetIndexFieldNames(std::string_view fields) {
    SetIndexFieldNames(fields, false);
}

void Dataset::SetIndexFieldNames(std::string_view fields, bool caseInsensitive) {
    CheckNotCalc("SetIndexFieldNames");
    if (Active()) {
        CheckBrowseMode();
        // Resolved before anything is assigned, so an unknown field leaves the old index in force.
        // On a closed dataset the setting is just remembered and checked when it opens.
        auto view = ResolveIndex(*table_, std::string(fields), "", caseInsensitive);
        UseView(std::move(view));
    }
    indexFieldNames_ = std::string(fields);
    indexCi_ = caseInsensitive;
    // The two ways to choose an index exclude each other, and ResolveIndex would prefer a name
    // left here.
    indexName_.clear();
}

// Goes to the first visible record whose leading index field starts with prefix. With firstIn,
// "first" is judged by that cursor's index, while the matches are still found through this one.
// False leaves the cursor where it was.
bool Dataset::FindPrefix(std::string_view prefix, const Dataset* firstIn) {
    CheckActive("FindPrefix");
    CheckNotCalc("FindPrefix");
    CheckBrowseMode();
    Sync();
    const IndexView& v = *view_;
    // In a descending index "Anna" stands before "An", so a search for the prefix would land
    // behind its matches.
    if (v.parts.empty() || !IsText(v.parts[0].type) || v.parts[0].desc)
        throw FieldError(name_ + ": FindPrefix needs an ascending index led by a text field");
    // The rows of both views are compared with each other, which needs them to come from the same
    // table.
    if (firstIn && (!firstIn->Active() || firstIn->table_ != table_))
        throw StateError(name_ + ": FindPrefix orders by a cursor of another table");
    const KeyPart& part = v.parts[0];
    const std::vector<Cell> key{Cell{detail::Text(prefix)}};
    const Bounds b = VisibleBounds();
    // A text that starts with the prefix is not less than the prefix, so the first match cannot
    // lie before this position.
    auto from = std::lower_bound(v.rows.begin() + static_cast<std::ptrdiff_t>(b.lo),
                                 v.rows.begin() + static_cast<std::ptrdiff_t>(b.hi), 0,
                                 [&](const Row* r, int) { return CompareKey(v, *r, key, 1) < 0; });
    // Texts that start with the prefix follow one another in the index, case folded or not.
    std::ptrdiff_t best = -1;
    const Row* bestRow = nullptr; // kept, not looked up again: the walk stays in its chunk
    const IndexView* order = firstIn ? firstIn->view_.get() : nullptr;
    // Ordered by the same field with case, and a short ASCII prefix: the first match in that
    // order is the first of the matches of one of the prefix's case forms, each found by a
    // binary search there, instead of a walk over every match (a letter or two typed matches
    // thousands). Only ASCII letters fold to ASCII letters, so the case forms are all.
    std::size_t letters = 0;
    // The other index knows nothing of this cursor's filter, master or range, so the shortcut is
    // taken only when none of them can hide a row.
    bool ascii = part.ci && order && !order->parts.empty() && order->parts[0].slot == part.slot &&
                 !order->parts[0].ci && !order->parts[0].desc && !filter_ && !master_ && !hasRange_;
    for (char ch : prefix) {
        const auto u = static_cast<unsigned char>(ch);
        ascii = ascii && u < 0x80;
        letters += (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
    }
    // The number of searches doubles with each letter; six letters mean at most 64.
    if (ascii && letters <= 6) {
        const IndexView& o = *order;
        // Each bit of mask stands for one letter, set for upper case: for "ab" the masks 0 to 3
        // give "ab", "Ab", "aB" and "AB".
        for (std::size_t mask = 0; mask < (std::size_t{1} << letters); ++mask) {
            std::string form(prefix);
            std::size_t bit = 0;
            for (char& ch : form) {
                const auto u = static_cast<unsigned char>(ch);
                // Digits and signs have no case, so they are skipped without using up a bit.
                if (!((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z')))
                    continue;
                const bool upper = (mask >> bit++) & 1;
                ch = static_cast<char>(upper ? std::toupper(u) : std::tolower(u));
            }
            const std::vector<Cell> formKey{Cell{detail::Text(form)}};
            auto at = std::lower_bound(o.rows.begin(), o.rows.end(), 0, [&](const Row* r, int) {
                return CompareKey(o, *r, formKey, 1) < 0;
            });
            if (at == o.rows.end())
                continue;
            const Row* row = *at;
            // The search gives the first row not before this form, which may be an unrelated text
            // or a null, so it still has to be tested.
            const auto* text = std::get_if<detail::Text>(&row->cells[part.slot].v);
            if (!text || !detail::StartsWith(text->view(), form, false))
                continue;
            if (!bestRow || detail::RowLess(o, *row, *bestRow))
                bestRow = row;
        }
        // All case forms were tried, so no record matches and the walk below is not needed.
        if (!bestRow)
            return false;
        // The row was found in the other index; its position has to be looked up in this one.
        MoveTo(static_cast<std::ptrdiff_t>(PosOf(*bestRow)));
        bof_ = eof_ = false;
        Scrolled();
        return true;
    }
    const auto end = v.rows.begin() + static_cast<std::ptrdiff_t>(b.hi);
    for (auto it = from; it != end; ++it) {
        const Row* row = *it;
        const Cell& c = row->cells[part.slot];
        const auto* text = std::get_if<detail::Text>(&c.v);
        // A null does not start with anything. For an empty prefix it is stepped over, so that the
        // search ends on a record with a text.
        if (c.IsNull()) {
            if (prefix.empty())
                continue;
            break;
        }
        // Matches follow one another, so the first text without the prefix ends the walk.
        if (!text || !detail::StartsWith(text->view(), prefix, part.ci))
            break;
        const auto pos = it - v.rows.begin();
        if (!Visible(static_cast<std::size_t>(pos), b))
            continue;
        // Without another order the first visible match is the answer. With one, the walk goes
        // through all visible matches and keeps the smallest by that order.
        if (!bestRow) {
            best = pos;
            bestRow = row;
            if (!order)
                break; // the first in this index
        } else if (detail::RowLess(*order, *row, *bestRow)) {
            best = pos;
            bestRow = row;
        }
    }
    if (best < 0)
        return false;
    MoveTo(best);
    bof_ = eof_ = false;
    Scrolled();
    return true;
}

void Dataset::SetIndexName(std::string_view name) {
    CheckNotCalc("SetIndexName");
    if (Active()) {
        CheckBrowseMode();
        auto view = ResolveIndex(*table_, "", std::string(name));
        UseView(std::move(view));
    }
    // Remembered once the index has been resolved; the field list is cleared because only one of
    // the two settings may be in force.
    indexName_ = std::string(name);
    indexFieldNames_.clear();
}

void Dataset::AddIndex(const IndexDef& def) {
    CheckNotCalc("AddIndex");
    if (!table_) {
        // Not checked yet: NewTable looks at the definition when the dataset is created.
        declaredIndexes_.push_back(def);
        return;
    }
    for (const IndexDef& d : table_->indexDefs)
        if (detail::CompareText(d.name, def.name, true) == 0)
            throw FieldError(name_ + ": index '" + def.name + "' is defined twice");
    if (def.name.empty())
        throw FieldError(name_ + ": an index needs a name");
    PartsOf(*table_, def); // checks the fields
    // The unique view is built before file and table are changed, so records with a duplicate key
    // make the call fail with nothing altered.
    std::shared_ptr<IndexView> unique;
    if (def.options & ixUnique)
        unique = UniqueView(*table_, def);
    // The extended list is a copy; the table gets it only after the file has accepted it.
    auto defs = table_->indexDefs;
    defs.push_back(def);
    if (table_->file)
        table_->file->SetIndexes(defs); // first the file, then memory
    table_->indexDefs = std::move(defs);
    if (unique)
        table_->uniqueViews.push_back(std::move(unique));
    // Keeps the index for a later CreateDataSet, which builds from the declarations.
    if (hasDeclared_)
        declaredIndexes_.push_back(def);
}

// Converts search values to the types of the index parts. A key may be shorter than the index: one
// value on "Name;City" searches by Name alone. An empty key is an error.
std::vector<Cell> Dataset::KeyCells(const std::vector<Value>& key,
                                    const std::vector<KeyPart>& parts) const {
    if (parts.empty())
        throw StateError(name_ + ": a key search needs an index");
    if (key.empty() || key.size() > parts.size())
        throw FieldError(name_ + ": a key of " + std::to_string(key.size()) +
                         " values for an index of " + std::to_string(parts.size()) + " fields");
    std::vector<Cell> out;
    for (std::size_t i = 0; i < key.size(); ++i) {
        // A key part knows only its slot, while Convert needs the field's index. Calculated fields
        // are skipped because their slot numbers overlap with those of stored fields.
        std::size_t field = 0;
        for (std::size_t f = 0; f < table_->fields.size(); ++f)
            if (!table_->fields[f].def.calculated && table_->fields[f].slot == parts[i].slot)
                field = f;
        out.push_back(Convert(field, key[i], true));
    }
    return out;
}

// Goes to the first visible record whose leading parts equal the key. If there is none the cursor
// stays, though a pending edit has been posted or cancelled.
bool Dataset::FindKey(const std::vector<Value>& key) {
    CheckActive("FindKey");
    CheckNotCalc("FindKey");
    CheckBrowseMode();
    const auto kc = KeyCells(key, view_->parts);
    Sync();
    const Bounds b = VisibleBounds();
    const IndexView& v = *view_;
    auto it =
        std::lower_bound(v.rows.begin() + b.lo, v.rows.begin() + b.hi, 0,
                         [&](const Row* r, int) { return CompareKey(v, *r, kc, kc.size()) < 0; });
    // The first row with an equal key may be hidden by the filter or the master, so the later
    // equal ones are tried as well.
    for (auto p = static_cast<std::size_t>(it - v.rows.begin());
         p < b.hi && CompareKey(v, *v.rows[p], kc, kc.size()) == 0; ++p)
        if (Visible(p, b)) {
            MoveTo(static_cast<std::ptrdiff_t>(p));
            bof_ = eof_ = false;
            Scrolled();
            return true;
        }
    return false;
}

// Goes to the first visible record not before the key, or to the last visible one if all are
// before it: with 10, 20, 30 the key 15 finds 20 and the key 40 finds 30. With nothing visible the
// cursor stays.
void Dataset::FindNearest(const std::vector<Value>& key) {
    CheckActive("FindNearest");
    CheckNotCalc("FindNearest");
    CheckBrowseMode();
    const auto kc = KeyCells(key, view_->parts);
    Sync();
    const Bounds b = VisibleBounds();
    const IndexView& v = *view_;
    auto it =
        std::lower_bound(v.rows.begin() + b.lo, v.rows.begin() + b.hi, 0,
                         [&](const Row* r, int) { return CompareKey(v, *r, kc, kc.size()) < 0; });
    std::ptrdiff_t p = NextVisible(it - v.rows.begin(), 1, b);
    if (p < 0)
        p = NextVisible(static_cast<std::ptrdiff_t>(b.hi) - 1, -1, b);
    if (p < 0)
        return;
    MoveTo(p);
    bof_ = eof_ = false;
    Scrolled();
}

// Searches by fields that need not be indexed, calculated and memo fields included. It takes a
// binary search when the current index allows it and goes through the window otherwise. False
// leaves the cursor in place.
bool Dataset::Locate(std::string_view fields, const std::vector<Value>& values,
                     LocateOptions options) {
    CheckActive("Locate");
    CheckNotCalc("Locate");
    CheckBrowseMode();
    const auto idx = ParseFields(*table_, fields, false);
    if (idx.empty() || idx.size() != values.size())
        throw FieldError(name_ + ": Locate with " + std::to_string(idx.size()) + " fields and " +
                         std::to_string(values.size()) + " values");
    std::vector<Cell> want;
    // Converted as keys, so a text longer than the field is no error.
    for (std::size_t i = 0; i < idx.size(); ++i)
        want.push_back(Convert(idx[i], values[i], true));
    Sync();
    const Bounds b = VisibleBounds();
    const IndexView& v = *view_;

    // Fast path: the fields lead the current index and compare as it does.
    bool fast = v.parts.size() >= idx.size();
    for (std::size_t i = 0; fast && i < idx.size(); ++i) {
        const FieldInfo& fi = table_->fields[idx[i]];
        // The calculated test comes first, because such a field can share a slot number with a
        // stored one. The case rule must be that of the index, or the binary search would follow a
        // different order. A partial text may only come last: with prefix "A" and city 2, the rows
        // A/1, A/2, Ab/1, Ab/2 have their matches apart.
        fast = !fi.def.calculated && v.parts[i].slot == fi.slot &&
               (!IsText(fi.def.type) || v.parts[i].ci == options.caseInsensitive) &&
               (!options.partialKey || !IsText(fi.def.type) || i + 1 == idx.size());
    }
    // The test for the slow path. A null matches only a null, and partialKey affects text fields
    // alone.
    auto match = [&](const Row& row, const std::vector<Cell>& calc) {
        for (std::size_t i = 0; i < idx.size(); ++i) {
            const FieldInfo& fi = table_->fields[idx[i]];
            const Cell& c = fi.def.calculated ? calc[fi.slot] : row.cells[fi.slot];
            if (want[i].IsNull() || c.IsNull()) {
                if (want[i].IsNull() != c.IsNull())
                    return false;
                continue;
            }
            if (IsText(fi.def.type) && std::holds_alternative<detail::Text>(c.v)) {
                const std::string_view have = std::get<detail::Text>(c.v).view();
                const std::string_view w = std::get<detail::Text>(want[i].v).view();
                const bool ok = options.partialKey
                                    ? detail::StartsWith(have, w, options.caseInsensitive)
                                    : detail::CompareText(have, w, options.caseInsensitive) == 0;
                if (!ok)
                    return false;
            } else if (CompareCells(c, want[i], false) != 0) {
                return false;
            }
        }
        return true;
    };
    auto found = [&](std::size_t p) {
        MoveTo(static_cast<std::ptrdiff_t>(p));
        bof_ = eof_ = false;
        Scrolled();
        return true;
    };
    const std::vector<Cell> noCalc;
    if (fast) {
        // Places a row before, at or after the wanted values in the order of the index. Descending
        // parts reverse the sign, as the rows run the other way there. With partialKey a text
        // counts as equal when it starts with the wanted one.
        auto order = [&](const Row& r) {
            for (std::size_t i = 0; i < idx.size(); ++i) {
                const KeyPart& p = v.parts[i];
                const Cell& c = r.cells[p.slot];
                int cmp;
                if (options.partialKey && IsText(p.type) && !c.IsNull() && !want[i].IsNull() &&
                    std::holds_alternative<detail::Text>(c.v))
                    cmp = ComparePrefix(std::get<detail::Text>(c.v).view(),
                                        std::get<detail::Text>(want[i].v).view(), p.ci);
                else
                    cmp = CompareCells(c, want[i], p.ci);
                if (cmp != 0)
                    return p.desc ? -cmp : cmp;
            }
            return 0;
        };
        auto it = std::lower_bound(v.rows.begin() + b.lo, v.rows.begin() + b.hi, 0,
                                   [&](const Row* r, int) { return order(*r) < 0; });
        // Equal rows stand together, so the walk takes the first visible one and stops at the
        // first that differs.
        for (auto p = static_cast<std::size_t>(it - v.rows.begin());
             p < b.hi && order(*v.rows[p]) == 0; ++p)
            if (Visible(p, b))
                return found(p);
        return false;
    }
    // Calculated values cost a handler call for each row, so they are worked out only when one of
    // the fields asked for needs them.
    bool needCalc = false;
    for (auto f : idx)
        needCalc = needCalc || table_->fields[f].def.calculated;
    for (std::size_t p = b.lo; p < b.hi; ++p) {
        const Row& row = *v.rows[p];
        std::vector<Cell> calc;
        if (needCalc)
            ComputeCalc(&row, row.cells, calc);
        // The values are compared first, so that the filter runs only on rows that match.
        if (match(row, needCalc ? calc : noCalc) && Visible(p, b))
            return found(p);
    }
    return false;
}

void Dataset::SetRange(const std::vector<Value>& start, const std::vector<Value>& end) {
    CheckActive("SetRange");
    CheckNotCalc("SetRange");
    CheckBrowseMode();
    // Both keys are converted before either is stored, so a bad value leaves the former range in
    // force. Either key may have fewer values than the index has parts.
    auto s = KeyCells(start, view_->parts);
    auto e = KeyCells(end, view_->parts);
    rangeStart_ = std::make_unique<std::vector<Cell>>(std::move(s));
    rangeEnd_ = std::make_unique<std::vector<Cell>>(std::move(e));
    hasRange_ = true;
    First();
}

void Dataset::CancelRange() {
    CheckNotCalc("CancelRange");
    if (!Active())
        return;
    CheckBrowseMode();
    // The current record stays current, since dropping the range hides nothing; only its place in
    // the window has to be worked out again.
    hasRange_ = false;
    posGen_ = 0;
    Sync();
}

void Dataset::SetFilter(Predicate predicate) {
    CheckNotCalc("SetFilter");
    if (Active())
        CheckBrowseMode();
    filter_ = std::move(predicate);
    // A new filter starts at the first record that passes it, even if the current one would too.
    if (Active())
        First();
}

void Dataset::ClearFilter() {
    CheckNotCalc("ClearFilter");
    if (Active())
        CheckBrowseMode();
    // Without the filter no record goes out of sight, so the cursor keeps its record. If there was
    // none, the next Sync takes the first.
    filter_ = nullptr;
    posGen_ = 0;
}

void Dataset::SetMasterSource(Dataset& master, std::string_view masterFields,
                              std::string_view detailFields) {
    CheckNotCalc("SetMasterSource");
    if (&master == this)
        throw StateError(name_ + ": a dataset cannot be its own master");
    auto mf = SplitList(masterFields);
    auto df = SplitList(detailFields);
    if (mf.empty() || mf.size() != df.size())
        throw FieldError(name_ + ": master and detail fields must pair up");
    // The names can be checked only while the master is open; otherwise a wrong one is reported by
    // MasterKey when it is first used.
    if (master.table_)
        for (const auto& f : mf)
            if (!master.table_->Find(f))
                throw FieldError(master.name_ + ": field '" + f + "' not found");
    // A closed dataset looks its detail fields up when it opens.
    std::vector<std::size_t> detail;
    if (table_)
        detail = DetailFields(*table_, df);
    // Follows the chain of masters upward. If it led back here, Sync would call itself through
    // MasterKey without end.
    for (Dataset* m = &master; m; m = m->master_ ? m->master_->master : nullptr)
        if (m == this)
            throw StateError(name_ + ": master-detail links would form a circle");
    if (Active())
        CheckBrowseMode();
    // The old link goes only now, after the checks and the end of a pending edit, so a failure
    // leaves it in place.
    ClearMasterSource();
    master_ = std::make_unique<MasterLink>();
    master_->master = &master;
    master_->masterFields = std::move(mf);
    master_->detailFields = std::move(df);
    master_->detailField = std::move(detail);
    // The master needs the back link to tell this dataset about its moves and edits.
    master.details_.push_back(this);
    if (Active())
        First();
}

void Dataset::ClearMasterSource() {
    if (!master_)
        return;
    auto& d = master_->master->details_;
    d.erase(std::remove(d.begin(), d.end(), this), d.end());
    master_.reset();
    // Records the link had hidden may come into view, so the position is worked out again; the
    // current record is kept.
    posGen_ = 0;
}

// ---------------------------------------------------------------------------------------------
// Clones and files

void Dataset::CloneCursor(Dataset& source, bool keepSettings) {
    CheckNotCalc("CloneCursor");
    source.CheckActive("CloneCursor");
    if (&source == this)
        return;
    // Looked up in the source's table first, because this can throw and Attach gives up the
    // present table.
    auto detail =
        master_ ? DetailFields(*source.table_, master_->detailFields) : std::vector<std::size_t>{};
    source.Sync();
    // Taken after the source's Sync and kept here, because Attach below clears the position.
    auto keep = source.cur_;
    // The table is shared, not copied: a record posted through one cursor is seen by the other at
    // its next Sync.
    Attach(source.table_, std::move(detail));
    // A handler set on this dataset takes precedence over the source's.
    if (!OnCalcFields)
        OnCalcFields = source.OnCalcFields;
    if (keepSettings) {
        indexFieldNames_ = source.indexFieldNames_;
        indexCi_ = source.indexCi_;
        indexName_ = source.indexName_;
        view_ = source.view_;
        filter_ = source.filter_;
        if (source.hasRange_) {
            hasRange_ = true;
            rangeStart_ = std::make_unique<std::vector<Cell>>(*source.rangeStart_);
            rangeEnd_ = std::make_unique<std::vector<Cell>>(*source.rangeEnd_);
        }
        cur_ = keep;
    } else {
        // The clone then stays in the natural order Attach has set, with no filter.
        indexFieldNames_.clear();
        indexName_.clear();
        filter_ = nullptr;
    }
    posGen_ = 0;
    // With keepSettings this confirms the source's record or moves to a neighbour; a master link
    // of this dataset's own sends it to the first match instead.
    Sync();
}

// Builds a table from an open file and the declarations. With own the file is also brought up to
// the declared fields and indexes; AttachFromFile commits that later. Without it the file is only
// read.
std::shared_ptr<Table> Dataset::TableFromFile(detail::DatasetFile& file, bool own) const {
    const detail::FileSchema& fs = file.Schema();
    const std::string& path = file.Path();
    std::vector<FieldDef> fields;
    std::vector<IndexDef> indexes;
    if (hasDeclared_) {
        fields = declaredFields_;
        indexes = declaredIndexes_;
    }
    // Match the file's fields to the declared ones; keep the rest after them.
    std::vector<int> declaredOf(fs.fields.size(), -1);
    for (std::size_t i = 0; i < fs.fields.size(); ++i) {
        const auto& ff = fs.fields[i];
        for (std::size_t d = 0; d < fields.size(); ++d)
            if (detail::CompareText(fields[d].name, ff.name, true) == 0)
                declaredOf[i] = static_cast<int>(d);
        if (declaredOf[i] < 0) {
            // A field the program does not declare is kept behind the declared ones, so its values
            // are not lost.
            fields.push_back({ff.name, ff.type, ff.size, false});
            continue;
        }
        const FieldDef& want = fields[static_cast<std::size_t>(declaredOf[i])];
        // Apart from equal types, only changes that lose nothing are accepted: Int16 to Int32 and
        // Date to DateTime. A file with Int32 where Int16 is declared is refused.
        const bool fits =
            !want.calculated && (want.type == ff.type ||
                                 (ff.type == FieldType::Int16 && want.type == FieldType::Int32) ||
                                 (ff.type == FieldType::Date && want.type == FieldType::DateTime));
        if (!fits)
            throw FileError(path, "field '" + ff.name + "' is " +
                                      std::string(FieldTypeName(ff.type)) + " in the file but " +
                                      (want.calculated ? std::string("calculated")
                                                       : std::string(FieldTypeName(want.type))) +
                                      " in the program");
    }
    // Where names meet, in any case, the declared index replaces the file's; the file's other
    // indexes are added.
    std::set<std::string> indexNames;
    for (const auto& d : indexes)
        indexNames.insert(detail::FoldCase(d.name));
    for (const auto& d : fs.indexes)
        if (!indexNames.count(detail::FoldCase(d.name)))
            indexes.push_back(d);

    std::shared_ptr<Table> t;
    try {
        t = NewTable(fields, indexes);
    } catch (const FieldError& e) {
        throw FileError(path, e.what());
    }
    std::vector<int> slotOf(fs.fields.size(), -1);
    for (std::size_t i = 0; i < fs.fields.size(); ++i) {
        // The new table may hold the fields in another order than the file, so each is found by
        // name. filePos leads from table to file, slotOf from file to table.
        FieldInfo* fi = &t->fields[t->byName.at(detail::FoldCase(fs.fields[i].name))];
        fi->filePos = fs.fields[i].pos;
        slotOf[i] = static_cast<int>(fi->slot);
    }
    double ord = 0;
    file.ReadRows(slotOf, t->storedCount, own, [&](std::int64_t id, std::vector<Cell>&& cells) {
        auto row = std::make_shared<Row>();
        // Rows are numbered 1, 2, 3 in file order, which is the natural order; rows are appended
        // to it here without sorting.
        row->ord = ++ord;
        row->fileId = id;
        row->cells = std::move(cells);
        // The slot is the row's place in owned, so it must be read before the push. MoveTo relies
        // on it.
        row->slot = t->owned.size();
        t->natural->rows.push_back(row.get());
        t->owned.push_back(std::move(row));
    });
    // An index declared unique now may not fit the records in the file; that is reported as an
    // error of the file.
    try {
        BuildUniqueViews(*t);
    } catch (const KeyViolation& e) {
        throw FileError(path, e.what());
    }
    if (own) {
        // Bring the file up to the declared definitions.
        for (FieldInfo& fi : t->fields) {
            if (fi.def.calculated)
                continue;
            // Declared but not in the file yet: the field is added there and gets its position.
            if (fi.filePos < 0) {
                fi.filePos = file.AddField(fi.def.name, fi.def.type, fi.def.size);
                continue;
            }
            const auto& ff = file.Schema().fields[static_cast<std::size_t>(fi.filePos)];
            // A text size in the file only grows: 20 with a declared 30 becomes 30, while with a
            // declared 10 the file keeps 20 and the program's 10 limits new values.
            if (ff.type != fi.def.type || (ff.type == FieldType::String && ff.size < fi.def.size))
                file.SetFieldDef(fi.filePos, fi.def.type,
                                 fi.def.type == FieldType::String ? std::max(ff.size, fi.def.size)
                                                                  : 0);
        }
    }
    if (own) {
        // Compared in order and in all parts, so a file that already matches is not given new
        // definitions.
        bool same = fs.indexes.size() == t->indexDefs.size();
        for (std::size_t i = 0; same && i < fs.indexes.size(); ++i) {
            const IndexDef &a = fs.indexes[i], &b = t->indexDefs[i];
            same = a.name == b.name && a.fields == b.fields && a.options == b.options &&
                   a.descFields == b.descFields && a.caseInsFields == b.caseInsFields;
        }
        if (!same)
            file.SetIndexes(t->indexDefs);
    }
    t->defaultIndexFields = fs.indexFields;
    t->defaultIndexName = fs.indexName;
    return t;
}

void Dataset::LoadFromFile(const std::string& path) {
    CheckNotCalc("LoadFromFile");
    auto file = detail::DatasetFile::Open(path, detail::DatasetFile::Mode::Read);
    auto table = TableFromFile(*file, false);
    // The records are in memory and the file is let go. No cell may still refer to it after this,
    // as the table keeps no file to fetch a blob from, and later edits do not reach it.
    file.reset();
    AttachFromFile(std::move(table), path, nullptr);
}

void Dataset::AttachFromFile(std::shared_ptr<Table> table, const std::string& path,
                             std::unique_ptr<detail::DatasetFile> keep) {
    // An index chosen on this dataset counts before the one stored in the file.
    std::string fields = indexFieldNames_, name = indexName_;
    if (fields.empty() && name.empty()) {
        fields = table->defaultIndexFields;
        name = table->defaultIndexName;
    }
    std::shared_ptr<IndexView> view;
    try {
        // The view is resolved before the commit, so an index the file names but cannot provide
        // leaves both file and dataset unchanged.
        view = ResolveIndex(*table, fields, name, indexCi_);
    } catch (const FieldError& e) {
        throw FileError(path, e.what());
    }
    auto detail =
        master_ ? DetailFields(*table, master_->detailFields) : std::vector<std::size_t>{};
    // The file's upgrade is committed only once nothing else can fail.
    if (keep) {
        keep->Commit();
        table->file = std::move(keep);
        table->filePath = path;
    }
    Attach(std::move(table), std::move(detail));
    // The file's default becomes this dataset's own setting, so SaveToFile writes it out again.
    indexFieldNames_ = fields;
    indexName_ = name;
    view_ = std::move(view);
    Sync();
}

void Dataset::OpenWriteBack(const std::string& path, bool createIfMissing, WriteBack when) {
    CheckNotCalc("OpenWriteBack");
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (!createIfMissing)
            throw FileError(path, "cannot open: no such file");
        // An open dataset gives its present records to the new file, a closed one an empty table
        // of the declared fields. The file is then opened below like an existing one.
        if (!Active())
            CreateDataSet();
        SaveToFile(path);
    }
    const bool onSave = when == WriteBack::OnSave;
    auto file = detail::DatasetFile::Open(path, onSave ? detail::DatasetFile::Mode::Shared
                                                       : detail::DatasetFile::Mode::Own);
    auto table = TableFromFile(*file, true);
    // Must be set before the table is attached, because Post and Delete decide by it whether to
    // write at once or leave the change for SaveToFile.
    table->onSave = onSave;
    AttachFromFile(std::move(table), path, std::move(file));
}

bool Dataset::UpdatesPending() const {
    return table_ && !table_->changes.empty();
}

namespace {

// Equal as the file stores them: floats by their bits, a blob left in the file by its size.
bool SameStored(const Cell& a, const Cell& b) {
    if (a.v.index() != b.v.index())
        return false;
    // Compared by bits, 0.0 and -0.0 differ and are written, while a NaN equals itself and does
    // not count as a change.
    if (auto* x = std::get_if<double>(&a.v))
        return std::bit_cast<std::uint64_t>(*x) ==
               std::bit_cast<std::uint64_t>(std::get<double>(b.v));
    return a.v == b.v;
}

} // namespace

// Writes all changes noted since the last save in one batch. If it fails, the list stays as it is
// and saving can be tried again.
void Dataset::WritePending() {
    Table& t = *table_;
    if (t.changes.empty())
        return;
    using Put = detail::DatasetFile::Put;
    // Without before, all stored fields are collected, as for a new record; with it, only those
    // whose value differs now. A field changed and set back is therefore not written.
    auto putsOf = [&t](const Row& row, const std::vector<Cell>* before) {
        std::vector<Put> out;
        for (const FieldInfo& fi : t.fields)
            if (!fi.def.calculated && fi.filePos >= 0 &&
                (!before || !SameStored((*before)[fi.slot], row.cells[fi.slot])))
                out.push_back({fi.filePos, fi.def.type, &row.cells[fi.slot]});
        return out;
    };
    try {
        // The records must reach the file together or not at all, as the message below promises.
        t.file->Batch([&] {
            for (const Table::Change& c : t.changes) {
                if (c.inserted && c.deleted)
                    continue; // never reached the file
                if (c.deleted)
                    t.file->Delete(c.row->fileId);
                else if (c.inserted)
                    t.file->Insert(c.row->fileId, putsOf(*c.row, nullptr));
                else
                    t.file->Update(c.row->fileId, putsOf(*c.row, &c.before));
            }
        });
    } catch (const FileError& e) {
        // The message begins with the file's path, which FileError will add again, so it is cut
        // off here.
        const std::string what = e.what();
        throw FileError(t.filePath, "nothing was saved, the file is as it was: " +
                                        what.substr(std::min(e.path().size() + 2, what.size())));
    }
    // The file holds the records now: their blobs go back to being read from it.
    for (const Table::Change& c : t.changes) {
        // A deleted record has nothing in the file to read from.
        if (c.deleted)
            continue;
        for (const FieldInfo& fi : t.fields) {
            Cell& cell = c.row->cells[fi.slot];
            if (fi.def.calculated || fi.def.type != FieldType::Blob)
                continue;
            // The bytes are released and only their size is kept, from which AsString fetches
            // them. An empty blob stays as it is.
            if (auto* bytes = std::get_if<detail::Text>(&cell.v); bytes && !bytes->empty())
                cell.v = LazyBlob{static_cast<std::int64_t>(bytes->size())};
        }
    }
    // Reached only after a successful write; until then the changes still have to be saved.
    t.changes.clear();
    t.changeOf.clear();
}

void Dataset::CancelUpdates() {
    CheckActive("CancelUpdates");
    CheckNotCalc("CancelUpdates");
    if (state_ == State::Edit || state_ == State::Insert)
        Cancel();
    Table& t = *table_;
    // Undone from the newest to the oldest, so each step meets the table as that change had left
    // it.
    for (auto it = t.changes.rbegin(); it != t.changes.rend(); ++it) {
        Table::Change& c = *it;
        if (c.inserted) {
            // A record inserted and deleted again is already out of the table.
            if (!c.deleted)
                t.Remove(*c.row);
        } else if (c.deleted) {
            // The same Row object comes back to life, so cursors and bookmarks that hold it are
            // valid again.
            c.row->deleted = false;
            c.row->cells = std::move(c.before);
            t.Add(c.row); // at its old place: its natural-order key is kept
        } else {
            t.Update(*c.row, std::move(c.before));
        }
    }
    t.changes.clear();
    t.changeOf.clear();
    // The cached calculated values go by the row's address, which is unchanged although its cells
    // are not.
    curCalcRow_ = nullptr;
    posGen_ = 0;
    Sync();
}

bool Dataset::IsWriteBack() const {
    return table_ && table_->file;
}

std::string Dataset::FileName() const {
    return IsWriteBack() ? table_->filePath : std::string();
}

void Dataset::SaveToFile(const std::string& path) {
    CheckActive("SaveToFile");
    CheckNotCalc("SaveToFile");
    CheckBrowseMode();
    // The file the table is bound to is not rewritten as a whole, because blobs not yet fetched
    // still come from it; only the noted changes go in.
    if (table_->file && SameFile(path, table_->filePath)) {
        if (table_->onSave)
            WritePending();
        return; // else every post is in it already
    }
    detail::WholeImage img;
    img.name = name_;
    std::map<std::size_t, int> filePosOfSlot;
    for (const FieldInfo& fi : table_->fields) {
        if (fi.def.calculated)
            continue;
        // Positions are numbered without gaps, leaving calculated fields out: A, calculated B and
        // C get 0 and 1.
        img.fields.push_back(
            {fi.def.name, fi.def.type, fi.def.size, static_cast<int>(img.fields.size())});
        img.slots.push_back(fi.slot);
        // The new positions may differ from those in the present file, and unfetched blobs must be
        // read by the present ones.
        filePosOfSlot[fi.slot] = fi.filePos;
    }
    img.indexes = table_->indexDefs;
    img.indexFields = indexFieldNames_;
    img.indexName = indexName_;
    // Records are written in natural order and in full, whatever filter, range or master link this
    // cursor has.
    img.rows.assign(table_->natural->rows.begin(), table_->natural->rows.end());
    Table* t = table_.get();
    // Meant for cells that hold a LazyBlob; std::get throws for others. It refers to a local map,
    // so it must not be called after this function returns.
    img.fetchLazy = [t, &filePosOfSlot](const Row& row, std::size_t slot) {
        const auto& lazy = std::get<LazyBlob>(row.cells[slot].v);
        return t->file->FetchBlob(row.fileId, filePosOfSlot.at(slot), lazy.size);
    };
    // The dataset stays bound to the file it had, if any, and changes noted for that file remain
    // pending.
    detail::DatasetFile::WriteWhole(path, img);
}

} // namespace dataset
