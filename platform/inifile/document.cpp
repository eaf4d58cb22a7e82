/*
 * Holds an INI text in memory, answers typed reads by section and key, applies edits and lays the
 * result out as text again. Parse decodes the bytes, lets Prepare set aside comments that belong
 * to no entry and mend lines the parser would mishandle, and loads the rest into CSimpleIniA.
 * Value reads go through Impl::Find, which picks a key's first occurrence, and then convert its
 * unquoted text. The typed writers all end in WriteString, which checks before it changes
 * anything. Serialize joins the top comment, the entries in load order and the trailing comment,
 * with the byte-order mark and line ends Parse noted.
 */
#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <list>

#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include "inifile/encoding.h"
#include "inifile/inifile.h"

namespace inifile {
namespace {

using Ini = CSimpleIniA; // ASCII case-insensitive names, UTF-8 stored as is
using Names = Ini::TNamesDepend;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Returns a view into the caller's characters, so it must not outlive them. Text made only of
// blanks gives an empty view.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && IsBlank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

bool IsCommentStart(char c) {
    return c == ';' || c == '#';
}

// A name as the parser would have stored it, or "" when it cannot name anything.
std::string LookupName(std::string_view name) {
    name = Trim(name);
    // The name goes to the parser through c_str(), where a NUL would cut it short: "ab\0x" would
    // find "ab". Callers treat the empty result as no match.
    if (name.find('\0') != std::string_view::npos) {
        return {};
    }
    return std::string(name);
}

// What the parser keeps of a value: the quotes of a quoted value go, as the Windows call
// drops them.
std::string_view Unquote(std::string_view raw) {
    // The size check keeps a lone quote from counting as its own partner. One pair goes at most:
    // ""a"" gives "a" with its inner quotes still on.
    if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') &&
        raw.back() == raw.front()) {
        return raw.substr(1, raw.size() - 2);
    }
    return raw;
}

// A value as ReadInteger reads it (`v` without its quotes); "" gives `def`.
int32_t ParseInteger(std::string_view v, int32_t def) {
    // Tested before trimming, so a quoted value of blanks is not empty here: it trims to nothing,
    // the loop finds no digit and the result is 0, not `def`.
    if (v.empty()) {
        return def;
    }
    v = Trim(v);
    bool negative = false;
    if (!v.empty() && (v.front() == '-' || v.front() == '+')) {
        negative = v.front() == '-';
        v.remove_prefix(1);
    }
    unsigned base = 10;
    // The sign is gone by now, so "-0x10" arrives as "0x10" and ends up as -16.
    if (v.size() >= 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
        base = 16;
        v.remove_prefix(2);
    }
    uint32_t value = 0;
    for (char c : v) {
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = unsigned(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = unsigned(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = unsigned(c - 'A' + 10);
        } else {
            // The first character that is no digit ends the number without an error: "12abc" gives
            // 12, and "abc" gives 0 rather than `def`.
            break;
        }
        value = value * base + digit; // wraps modulo 2^32 on purpose
    }
    if (negative) {
        // Negated while still unsigned, where wrapping is defined: "-2147483648" holds 0x80000000,
        // which negates to itself and converts to the lowest int32_t.
        value = 0u - value;
    }
    // Values above the signed range come out negative: "4294967295" is 0xFFFFFFFF and gives -1.
    return static_cast<int32_t>(value);
}

// The lines of a text, split at CR LF, LF or CR as the parser splits them.
std::vector<std::string> Lines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            lines.emplace_back(text.substr(start, i - start));
            // CR LF is one break; without the skip "a\r\nb" would gain an empty line between "a"
            // and "b".
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
            start = i + 1;
        }
    }
    // What follows the last break is a line too, even when empty, so the result has at least one
    // element and a text ending in a break has an empty last one.
    lines.emplace_back(text.substr(start));
    return lines;
}

// `Other` is whatever the parser takes for an entry: section headers and key lines alike.
enum class LineKind { Blank, Comment, Other };

LineKind KindOf(std::string_view line) {
    line = Trim(line);
    return line.empty()                   ? LineKind::Blank
           : IsCommentStart(line.front()) ? LineKind::Comment
                                          : LineKind::Other;
}

// Joins the half-open range [from, to) with breaks between lines but none after the last. An empty
// range gives "", which callers read as "no comment".
std::string Join(const std::vector<std::string>& lines, size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to; ++i) {
        out.append(lines[i]);
        if (i + 1 < to) {
            out += '\n';
        }
    }
    return out;
}

// Serialize writes `top` and `trailing` itself, before and after the entries, because the parser
// has no entry to hang them on.
struct Prepared {
    std::string parserText;
    std::string top;      // comment of the file itself
    std::string trailing; // comment after the last entry
};

// Splits a text into what the parser reads and the comments that belong to no entry; the
// parser attaches every comment to the entry after it and drops those after the last one.
// - A line without '=' is a key with an empty value; it gets its '=' so that the parser
//   needs no key-only mode. A section header without ']' and a line with an empty key read
//   as nothing; they are blanked (a lone '[' line would make the parser lose track of the
//   current section).
// - The comment at the top of the file is the file's own when a blank line (or the end)
//   parts it from the first entry, otherwise it belongs to that entry.
Prepared Prepare(std::string_view text) {
    std::vector<std::string> lines = Lines(text);
    for (auto& line : lines) {
        const std::string_view t = Trim(line);
        if (t.empty() || IsCommentStart(t.front())) {
            continue;
        }
        // Which test applies depends on the first character. "[abc" has no ']' and is blanked,
        // "=x" has no key and is blanked, "[abc]" stays, and "foo" goes on to the next branch and
        // becomes "foo=".
        if (t.front() == '[' ? t.find(']') == std::string_view::npos : t.front() == '=') {
            // Emptied, not removed, so from here on the line counts as blank when the comments are
            // sorted out below.
            line.clear();
        } else if (t.front() != '[' && t.find('=') == std::string_view::npos) {
            line += '=';
        }
    }
    const size_t n = lines.size();
    size_t firstEntry = 0;
    // Runs after the mending above, so blanked lines are not entries. It ends at `n` when the text
    // holds only comments and blanks.
    while (firstEntry < n && KindOf(lines[firstEntry]) != LineKind::Other) {
        ++firstEntry;
    }
    Prepared out;
    size_t first = 0;
    while (first < firstEntry && KindOf(lines[first]) == LineKind::Blank) {
        ++first;
    }
    size_t last = firstEntry;
    // Walks back to just behind the last comment line before the first entry. With no comment
    // there `last` meets `first`, and the range is empty.
    while (last > first && KindOf(lines[last - 1]) != LineKind::Comment) {
        --last;
    }
    // `last < firstEntry` means a blank line parts the two. For "; a", "", "[s]" firstEntry is 2
    // and last is 1, so "; a" is the file's own. For "; a", "[s]" both are 1, and the comment
    // stays with the section.
    if (first < last && (firstEntry == n || last < firstEntry)) {
        out.top = Join(lines, first, last);
        for (size_t i = first; i < last; ++i) {
            // Left in place, the comment would also be attached to the first entry, and Serialize
            // would write it twice.
            lines[i].clear();
        }
    }
    if (firstEntry < n) {
        size_t lastEntry = n;
        // Needs no lower bound: the line at `firstEntry` is an entry, so the walk stops there at
        // the latest.
        while (KindOf(lines[lastEntry - 1]) != LineKind::Other) {
            --lastEntry;
        }
        first = lastEntry;
        while (first < n && KindOf(lines[first]) != LineKind::Comment) {
            ++first;
        }
        last = n;
        while (last > first && KindOf(lines[last - 1]) != LineKind::Comment) {
            --last;
        }
        // These lines stay in the parser's text as well. That does no harm, as the parser drops
        // comments after the last entry.
        out.trailing = Join(lines, first, last);
    }
    // The leading line break keeps the parser from taking a comment of its own for the file.
    out.parserText = "\n" + Join(lines, 0, n);
    return out;
}

// Why a text cannot be stored in an INI line, or nullptr.
const char* TextProblem(std::string_view s) {
    for (char c : s) {
        // The cast matters where char is signed: the bytes of "é" would be negative there and pass
        // for control characters.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
            return "holds a line break or control character";
        }
        if (c == '\x7F') {
            return "holds a control character";
        }
    }
    if (!detail::IsValidUtf8(s)) {
        return "is not valid UTF-8";
    }
    // The mark is valid UTF-8, so the test above lets it through, but DecodeText drops it on the
    // next load and the stored text would come back changed.
    if (s.find("\xEF\xBB\xBF") != std::string_view::npos) {
        return "holds a byte-order mark";
    }
    return nullptr;
}

} // namespace

struct IniDocument::Impl {
    // Multikey keeps each occurrence of a repeated key, which Find and Serialize count on. Without
    // multiline, a value is one line, which is why TextProblem refuses line breaks.
    Ini ini{/*utf8=*/true, /*multikey=*/true, /*multiline=*/false};
    std::string name;
    bool bom = false;
    // Taken from the decoded bytes by Parse and used when Serialize writes. A document that was
    // never parsed writes LF and no mark.
    bool crlf = false;
    std::string top;      // comment at the top of the file
    std::string trailing; // comment after the last entry

    // The stored text of the first occurrence of a key, or nullptr.
    const char* Find(std::string_view section, std::string_view key) const {
        const std::string s = LookupName(section);
        const std::string k = LookupName(key);
        if (s.empty() || k.empty()) {
            return nullptr;
        }
        Names values;
        if (!ini.GetAllValues(s.c_str(), k.c_str(), values)) {
            return nullptr;
        }
        // The list is not relied on to be in file order, so the lowest load number decides which
        // occurrence is the first.
        const auto first =
            std::min_element(values.begin(), values.end(),
                             [](const auto& a, const auto& b) { return a.nOrder < b.nOrder; });
        // Points into the parser's storage. The readers copy or convert the text before they
        // return, so no pointer outlives a later edit.
        return first->pItem;
    }

    Status Invalid(std::string what) const {
        return Status::Error(ErrorCode::InvalidArgument,
                             (name.empty() ? std::string() : name + ": ") + what);
    }

    Status CheckSection(std::string_view section) const {
        const std::string_view s = Trim(section);
        if (s.empty()) {
            return Invalid("empty section name");
        }
        if (const char* problem = TextProblem(s)) {
            return Invalid("section name " + std::string(problem));
        }
        // The header ends at the first ']', so a section "a]b" would read back as "a".
        if (s.find(']') != std::string_view::npos) {
            return Invalid("section name \"" + std::string(s) + "\" holds ']'");
        }
        return Status::Ok();
    }

    Status CheckKey(std::string_view key) const {
        const std::string_view k = Trim(key);
        if (k.empty()) {
            return Invalid("empty key name");
        }
        if (const char* problem = TextProblem(k)) {
            return Invalid("key name " + std::string(problem));
        }
        // The first '=' ends the key: key "a=b" with value "c" would be written as "a=b=c" and
        // read back as key "a" with value "b=c".
        if (k.find('=') != std::string_view::npos) {
            return Invalid("key name \"" + std::string(k) + "\" holds '='");
        }
        // `front()` needs the empty check above. A key "#x" would turn its whole line into a
        // comment, and "[x" into a broken header.
        if (IsCommentStart(k.front()) || k.front() == '[') {
            return Invalid("key name \"" + std::string(k) +
                           "\" would read as a comment or section");
        }
        return Status::Ok();
    }
};

IniDocument::IniDocument() : impl_(std::make_unique<Impl>()) {}
IniDocument::~IniDocument() = default;
IniDocument::IniDocument(IniDocument&& other) noexcept : impl_(std::move(other.impl_)) {
    // The methods use `impl_` without checking it, so the moved-from document gets a fresh, empty
    // one and can still be used.
    other.impl_ = std::make_unique<Impl>();
}
IniDocument& IniDocument::operator=(IniDocument&& other) noexcept {
    // Swapping leaves both sides with a valid `impl_`, and assigning an object to itself changes
    // nothing. `other` ends up with the former content of this document.
    std::swap(impl_, other.impl_);
    return *this;
}

Status IniDocument::Parse(std::string_view bytes, std::string_view name) {
    // Starting afresh means that a text that cannot be decoded leaves an empty document instead of
    // the previous content. The name is set at once, as later error messages quote it.
    impl_ = std::make_unique<Impl>();
    impl_->name = std::string(name);
    detail::DecodedText text;
    if (auto problem = detail::DecodeText(bytes, text)) {
        return Status::Error(ErrorCode::Corrupt,
                             impl_->name + ": not an INI text file: " + *problem);
    }
    impl_->bom = text.bom;
    impl_->crlf = text.crlf;
    Prepared prepared = Prepare(text.utf8);
    impl_->top = std::move(prepared.top);
    impl_->trailing = std::move(prepared.trailing);
    if (impl_->ini.LoadData(prepared.parserText) < 0) {
        // The parser may have stored part of the text, and the comments are already set, so all of
        // it is thrown away and only the name is restored.
        impl_ = std::make_unique<Impl>();
        impl_->name = std::string(name);
        return Status::Error(ErrorCode::Io, std::string(name) + ": out of memory while reading");
    }
    return Status::Ok();
}

// Written here rather than by the parser's own writer, to lay the file out as the Windows
// calls do: "key=value", one blank line between sections.
std::string IniDocument::Serialize() const {
    std::string body;
    auto put = [&](std::string_view text) {
        body.append(text);
        body += '\n';
    };
    // Whether something has been written that the next part must be set off from; it keeps a blank
    // line from opening the file.
    bool blank = false;
    if (!impl_->top.empty()) {
        put(impl_->top);
        blank = true;
    }
    Names sections;
    impl_->ini.GetAllSections(sections);
    // Two sorts on purpose: std::list::sort is stable, so the second one moves the nameless
    // section to the front and leaves the others in load order.
    sections.sort(Ini::Entry::LoadOrder());
    // Keys before the first section header stay before it.
    sections.sort([](const auto& a, const auto& b) { return *a.pItem == 0 && *b.pItem != 0; });
    for (const auto& section : sections) {
        if (!*section.pItem && !section.pComment && impl_->ini.GetSectionSize("") <= 0) {
            continue; // "[]" with nothing under it
        }
        if (blank) {
            body += '\n';
        }
        if (section.pComment) {
            put(section.pComment);
        }
        // Keys of the nameless section go out without a header line; "[]" would not be what the
        // file had above its first section.
        if (*section.pItem) {
            body += '[';
            body += section.pItem;
            put("]");
        }
        Names keys;
        impl_->ini.GetAllKeys(section.pItem, keys);
        keys.sort(Ini::Entry::LoadOrder());
        for (const auto& key : keys) {
            Names values;
            impl_->ini.GetAllValues(section.pItem, key.pItem, values);
            // All values of a key are written in one go, so repeats end up next to each other in
            // their own order, whatever stood between them in the file.
            values.sort([](const auto& a, const auto& b) { return a.nOrder < b.nOrder; });
            for (const auto& value : values) {
                if (value.pComment) {
                    put(value.pComment);
                }
                body += key.pItem;
                body += '=';
                // Written as stored, quotes included; they are taken off only on reading, so
                // untouched values keep theirs.
                put(value.pItem);
            }
        }
        blank = true;
    }
    if (!impl_->trailing.empty()) {
        if (blank) {
            body += '\n';
        }
        put(impl_->trailing);
    }

    std::string out;
    // Room for the mark and for one CR in every 16 characters; a text with shorter lines just
    // makes the string grow.
    out.reserve(body.size() + body.size() / 16 + 3);
    if (impl_->bom) {
        out += "\xEF\xBB\xBF";
    }
    for (char c : body) {
        // The body uses LF alone up to here, so a file with mixed line ends comes out with one
        // kind, the one its first line had.
        if (c == '\n' && impl_->crlf) {
            out += '\r';
        }
        out += c;
    }
    return out;
}

// A document with nothing but a comment is not empty, since Serialize would write that comment.
bool IniDocument::Empty() const {
    return impl_->ini.IsEmpty() && impl_->top.empty() && impl_->trailing.empty();
}

std::string IniDocument::ReadString(std::string_view section, std::string_view key,
                                    std::string_view def) const {
    const char* raw = impl_->Find(section, key);
    // `def` is for a missing key only and is returned as given, quotes and all. A key that exists
    // with an empty value gives "".
    return std::string(raw ? Unquote(raw) : def);
}

int32_t IniDocument::ReadInteger(std::string_view section, std::string_view key,
                                 int32_t def) const {
    const char* raw = impl_->Find(section, key);
    return raw ? ParseInteger(Unquote(raw), def) : def;
}

bool IniDocument::ReadBool(std::string_view section, std::string_view key, bool def) const {
    const char* raw = impl_->Find(section, key);
    if (!raw) {
        return def;
    }
    const std::string_view v = Trim(Unquote(raw));
    for (const char* word : {"true", "yes", "on"}) {
        if (detail::EqualsNoCase(v, word)) {
            return true;
        }
    }
    for (const char* word : {"false", "no", "off"}) {
        if (detail::EqualsNoCase(v, word)) {
            return false;
        }
    }
    // Reached when no word matched. "2" gives true, "maybe" parses as 0 and gives false, and an
    // empty value gives `def`, carried through as 1 or 0.
    return ParseInteger(Unquote(raw), def ? 1 : 0) != 0;
}

double IniDocument::ReadFloat(std::string_view section, std::string_view key, double def) const {
    const char* raw = impl_->Find(section, key);
    if (!raw) {
        return def;
    }
    std::string_view v = Trim(Unquote(raw));
    // std::from_chars accepts a minus sign but no plus sign.
    if (!v.empty() && v.front() == '+') {
        v.remove_prefix(1);
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
    // Stricter than ReadInteger: the whole text has to be a number, so "1.5x" gives `def` and not
    // 1.5.
    if (v.empty() || ec != std::errc() || end != v.data() + v.size()) {
        return def;
    }
    return value;
}

std::vector<std::string> IniDocument::ReadSection(std::string_view section) const {
    std::vector<std::string> out;
    const std::string s = LookupName(section);
    Names keys;
    // An empty name would address the keys before the first header, and these are not offered by
    // section name.
    if (s.empty() || !impl_->ini.GetAllKeys(s.c_str(), keys)) {
        return out;
    }
    keys.sort(Ini::Entry::LoadOrder());
    for (const auto& k : keys) {
        out.emplace_back(k.pItem);
    }
    return out;
}

std::vector<std::string> IniDocument::ReadSections() const {
    Names sections;
    impl_->ini.GetAllSections(sections);
    sections.sort(Ini::Entry::LoadOrder());
    std::vector<std::string> out;
    for (const auto& s : sections) {
        if (*s.pItem) {
            out.emplace_back(s.pItem);
        }
    }
    return out;
}

KeyValues IniDocument::ReadSectionValues(std::string_view section) const {
    KeyValues out;
    // The key is moved only after ReadString has used it. Each value is what ReadString returns:
    // the first occurrence, without quotes.
    for (auto& key : ReadSection(section)) {
        std::string value = ReadString(section, key);
        out.emplace_back(std::move(key), std::move(value));
    }
    return out;
}

bool IniDocument::SectionExists(std::string_view section) const {
    const std::string s = LookupName(section);
    return !s.empty() && impl_->ini.GetSection(s.c_str()) != nullptr;
}

bool IniDocument::ValueExists(std::string_view section, std::string_view key) const {
    return impl_->Find(section, key) != nullptr;
}

Status IniDocument::WriteString(std::string_view section, std::string_view key,
                                std::string_view value) {
    // All checks come before the first change, so a refused write leaves the document as it was.
    if (Status s = impl_->CheckSection(section); !s) {
        return s;
    }
    if (Status s = impl_->CheckKey(key); !s) {
        return s;
    }
    if (const char* problem = TextProblem(value)) {
        return impl_->Invalid("value of " + std::string(Trim(key)) + " " + problem);
    }
    std::string stored(value);
    // Blanks at the ends would be lost on reading, so they are put in quotes. A value that is
    // itself quoted gets a second pair: reading takes off one, and the caller's own quotes come
    // back.
    const bool blankEnds = !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()));
    if (blankEnds || Unquote(value).size() != value.size()) {
        stored = '"' + stored + '"';
    }
    const std::string s(Trim(section));
    std::string k(Trim(key));
    // An existing key keeps its spelling, as on Windows.
    if (const Ini::TKeyVal* entries = impl_->ini.GetSection(s.c_str())) {
        if (auto it = entries->find(Ini::Entry(k.c_str())); it != entries->end()) {
            k = it->first.pItem;
        }
    }
    // With forceReplace a key that occurred several times is left with this one value; otherwise
    // the new value would only join the others, and Find would still return the old first one.
    if (impl_->ini.SetValue(s.c_str(), k.c_str(), stored.c_str(), nullptr,
                            /*forceReplace=*/true) < 0) {
        return Status::Error(ErrorCode::Io, impl_->name + ": out of memory while writing");
    }
    return Status::Ok();
}

Status IniDocument::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
    return WriteString(section, key, std::to_string(value));
}

Status IniDocument::WriteBool(std::string_view section, std::string_view key, bool value) {
    // Stored as a number; ReadBool finds no matching word for it and gets it back through
    // ParseInteger.
    return WriteString(section, key, value ? "1" : "0");
}

Status IniDocument::WriteFloat(std::string_view section, std::string_view key, double value) {
    char buf[64];
    // Without a precision, to_chars gives the shortest text that reads back as the same double
    // (0.1 becomes "0.1"), whatever the locale. 64 characters are more than that form needs.
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return WriteString(section, key, std::string_view(buf, size_t(end - buf)));
}

bool IniDocument::EraseSection(std::string_view section) {
    const std::string s = LookupName(section);
    // A null key deletes the whole section. The result is false when there was nothing to delete.
    return !s.empty() && impl_->ini.Delete(s.c_str(), nullptr);
}

bool IniDocument::DeleteKey(std::string_view section, std::string_view key) {
    const std::string s = LookupName(section);
    const std::string k = LookupName(key);
    // The last argument keeps a section whose last key goes, so its header is still written.
    return !s.empty() && !k.empty() && impl_->ini.Delete(s.c_str(), k.c_str(), false);
}

} // namespace inifile
