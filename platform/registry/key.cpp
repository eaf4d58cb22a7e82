// Open keys and their values, and the names of roots and paths.
#include <cstring>

#include "registry/registry.h"
#include "registry/store.h"

namespace registry {
namespace {

// Both name limits count bytes, not characters, so a name in UTF-8 with multi-byte letters reaches
// them sooner.
constexpr size_t kMaxKeyName = 255;
constexpr size_t kMaxValueName = 16383;
// 16 shifted left by 20 is 16777216 bytes. The limit applies to the stored form, so the zero that
// SetString appends counts: the longest text that passes is 16777215 bytes.
constexpr size_t kMaxValueData = 16u << 20;

// One row per root: ParseKeyPath accepts either name, while RootName, and so every key path built
// here, uses the long one.
struct RootInfo {
    Root root;
    std::string_view shortName;
    std::string_view longName;
};
constexpr RootInfo kRoots[] = {
    {Root::ClassesRoot, "HKCR", "HKEY_CLASSES_ROOT"},
    {Root::CurrentUser, "HKCU", "HKEY_CURRENT_USER"},
    {Root::LocalMachine, "HKLM", "HKEY_LOCAL_MACHINE"},
    {Root::Users, "HKU", "HKEY_USERS"},
};

// Splits a subkey path into names; false (with the error text set) for an empty name, a
// name too long or one holding a zero.
bool SplitPath(std::string_view path, std::vector<std::string>& names) {
    names.clear();
    // An empty path is valid and yields no names, which callers take as the starting key itself.
    if (path.empty())
        return true;
    size_t start = 0;
    while (true) {
        const size_t end = path.find('\\', start);
        const std::string_view part = path.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // A leading, trailing or doubled backslash shows up here as an empty part: "A\" gives "A",
        // then an empty rest, and is refused.
        if (part.empty() || part.size() > kMaxKeyName ||
            part.find('\0') != std::string_view::npos) {
            SetErrorText("invalid key path '" + std::string(path) +
                         "': names are 1 to 255 bytes, separated by single backslashes");
            return false;
        }
        names.emplace_back(part);
        if (end == std::string_view::npos)
            return true;
        start = end + 1;
    }
}

// The empty name passes on purpose, since it names the key's default value.
bool ValidValueName(std::string_view name) {
    if (name.size() > kMaxValueName || name.find('\0') != std::string_view::npos) {
        SetErrorText("invalid value name: at most 16383 bytes, without a zero");
        return false;
    }
    return true;
}

// Writes the lowest byte first whatever the byte order of the machine: 0x12345678 with 4 bytes
// becomes 78 56 34 12.
void AppendLe(std::string& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Reverses AppendLe by starting at the highest byte. The data must hold at least that many bytes,
// which GetDword and GetQword check first. The cast to uint8_t keeps a byte of 0x80 or more from
// being sign-extended over the bits already gathered.
uint64_t ReadLe(std::string_view data, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(data[static_cast<size_t>(i)]);
    return v;
}

bool IsText(Type t) {
    return t == Type::String || t == Type::ExpandString;
}

// The text of a String value: up to its first zero.
std::string_view TextOf(std::string_view data) {
    // Without a zero, find gives npos and the whole data is the text; SetValue can be handed such
    // data. The result points into the caller's data and must not outlive it.
    return data.substr(0, data.find('\0'));
}

} // namespace

std::string_view RootName(Root root) {
    for (const RootInfo& r : kRoots)
        if (r.root == root)
            return r.longName;
    return "?";
}

// Only the root is checked here; the rest is left for SplitPath to judge when a key is opened.
// "HKLM\" and "HKLM" both give an empty subkey, while a doubled backslash after the root leaves a
// subkey that starts with one and is refused later.
std::optional<KeyPath> ParseKeyPath(std::string_view path) {
    const size_t sep = path.find('\\');
    const std::string_view head = path.substr(0, sep);
    for (const RootInfo& r : kRoots) {
        if (SameName(head, r.shortName) || SameName(head, r.longName))
            return KeyPath{r.root, sep == std::string_view::npos
                                       ? std::string()
                                       : std::string(path.substr(sep + 1))};
    }
    return std::nullopt;
}

// The explicit range a to z keeps the result independent of the locale and leaves the bytes of
// multi-byte UTF-8 characters alone. The length never changes.
std::string FoldName(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool SameName(std::string_view a, std::string_view b) {
    // Folding keeps the length, so names of different sizes are told apart without building two
    // folded copies.
    return a.size() == b.size() && FoldName(a) == FoldName(b);
}

Key::Key() = default;
Key::~Key() = default;
Key::Key(Key&&) noexcept = default;
Key& Key::operator=(Key&&) noexcept = default;
// A copy shares the store and refers to the same key by its id, so closing one of the two leaves
// the other open.
Key::Key(const Key&) = default;
Key& Key::operator=(const Key&) = default;

// Dropping store_ is what makes the key count as not open. The store itself lives on while another
// Key or Transaction still holds it.
void Key::Close() {
    store_.reset();
    id_ = 0;
    writable_ = false;
    path_.clear();
}

// Common end of the Open and Create calls: resolves names starting from this key and builds the
// resulting Key. The first "hidden" names are resolved like the others but left out of the path
// shown to callers.
LSTATUS Key::Walk(std::vector<std::string> names, size_t hidden, bool create, bool writable,
                  Key& out, bool* created) const {
    if (!store_)
        return ERROR_INVALID_HANDLE;
    // Creating below a key is a write to it, so this key must be writable; opening needs no such
    // right.
    if (create && !writable_)
        return ERROR_ACCESS_DENIED;
    int64_t id = 0;
    std::vector<std::string> spelled;
    if (LSTATUS st = store_->Resolve(id_, names, create, id, spelled, created); st != ERROR_SUCCESS)
        return st;
    Key k;
    k.store_ = store_;
    k.id_ = id;
    // The new key gets the access that was asked for, not the access of the key it was reached
    // from.
    k.writable_ = writable;
    k.path_ = path_;
    for (size_t i = hidden; i < spelled.size(); ++i)
        k.path_ += "\\" + spelled[i];
    // Assigned only once everything has succeeded, so a failure leaves out as it was, and a key
    // may be passed as its own out.
    out = std::move(k);
    return ERROR_SUCCESS;
}

// Builds a temporary key for the root and lets Walk go on from there. The subkey is checked before
// the store is obtained, so a bad path is reported without touching the store.
LSTATUS Key::OpenRoot(Root root, std::string_view subkey, bool create, bool writable, Key& out,
                      bool* created) {
    // Clears the text first, so that LastErrorText cannot show the reason of an earlier failure
    // after this call.
    SetErrorText({});
    std::vector<std::string> names;
    if (!SplitPath(subkey, names))
        return ERROR_INVALID_PARAMETER;
    Key base;
    if (LSTATUS st = Store::Process(base.store_); st != ERROR_SUCCESS)
        return st;
    // Needed for Walk's check when creating from a root; it does not widen the access of the key
    // handed out, which comes from the writable argument.
    base.writable_ = true;
    base.path_ = std::string(RootName(root));
    size_t hidden = 0;
    switch (root) {
    case Root::ClassesRoot:
        base.id_ = kLocalMachineId;
        // The classes live below the local machine root, so two names are put in front and then
        // hidden. "HKCR\.txt" resolves SOFTWARE, Classes, .txt, yet its path reads
        // "HKEY_CLASSES_ROOT\.txt".
        names.insert(names.begin(), {"SOFTWARE", "Classes"});
        hidden = 2;
        break;
    case Root::LocalMachine:
        base.id_ = kLocalMachineId;
        break;
    case Root::CurrentUser:
        base.id_ = kCurrentUserId;
        break;
    case Root::Users:
        base.id_ = kUsersId;
        break;
    }
    return base.Walk(std::move(names), hidden, create, writable, out, created);
}

LSTATUS Key::Open(Root root, std::string_view subkey, Key& out, Access access) {
    return OpenRoot(root, subkey, false, access == Access::ReadWrite, out, nullptr);
}

// A key obtained through Create is writable whether it was made now or existed before.
LSTATUS Key::Create(Root root, std::string_view subkey, Key& out, bool* created) {
    return OpenRoot(root, subkey, true, true, out, created);
}

LSTATUS Key::Open(std::string_view subkey, Key& out, Access access) const {
    SetErrorText({});
    std::vector<std::string> names;
    if (!SplitPath(subkey, names))
        return ERROR_INVALID_PARAMETER;
    return Walk(std::move(names), 0, false, access == Access::ReadWrite, out, nullptr);
}

LSTATUS Key::Create(std::string_view subkey, Key& out, bool* created) const {
    SetErrorText({});
    std::vector<std::string> names;
    if (!SplitPath(subkey, names))
        return ERROR_INVALID_PARAMETER;
    return Walk(std::move(names), 0, true, true, out, created);
}

// All the typed setters end here, so handle, access, name and size are checked in one place. The
// data is not compared with the type: a Dword of 3 bytes passes these checks, and GetDword would
// answer ERROR_UNSUPPORTED_TYPE for it.
LSTATUS Key::SetValue(std::string_view name, Type type, std::span<const uint8_t> data) const {
    SetErrorText({});
    if (!store_)
        return ERROR_INVALID_HANDLE;
    if (!writable_)
        return ERROR_ACCESS_DENIED;
    if (!ValidValueName(name))
        return ERROR_INVALID_PARAMETER;
    if (data.size() > kMaxValueData) {
        SetErrorText("value '" + std::string(name) + "' is larger than 16 MiB");
        return ERROR_INVALID_PARAMETER;
    }
    return store_->SetValue(
        id_, name, type, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

namespace {
// Only a view: the string must stay alive and unchanged until the SetValue call that uses it
// returns.
std::span<const uint8_t> Bytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
} // namespace

LSTATUS Key::SetString(std::string_view name, std::string_view value, Type type) const {
    if (!IsText(type)) {
        SetErrorText("SetString takes a String or ExpandString type");
        return ERROR_INVALID_PARAMETER;
    }
    std::string data(value);
    // The terminating zero is part of the stored data, as raw readers expect. A zero inside value
    // is passed on too, but GetString stops at the first one: "a", zero, "b" reads back as "a".
    data.push_back('\0');
    return SetValue(name, type, Bytes(data));
}

LSTATUS Key::SetDword(std::string_view name, uint32_t value) const {
    std::string data;
    AppendLe(data, value, 4);
    return SetValue(name, Type::Dword, Bytes(data));
}

LSTATUS Key::SetQword(std::string_view name, uint64_t value) const {
    std::string data;
    AppendLe(data, value, 8);
    return SetValue(name, Type::Qword, Bytes(data));
}

LSTATUS Key::SetBinary(std::string_view name, std::span<const uint8_t> data) const {
    return SetValue(name, Type::Binary, data);
}

// Lays the items out one after another, each with its zero, and closes the list with one more:
// "ab" and "c" become 6 bytes, ab 0 c 0 0. An empty list is a single zero. Nothing is written
// until every item has been checked.
LSTATUS Key::SetMultiString(std::string_view name, const std::vector<std::string>& items) const {
    std::string data;
    for (const std::string& item : items) {
        // An empty item would look like the end of the list and hide the items after it; a zero
        // inside an item would split it in two on reading.
        if (item.empty() || item.find('\0') != std::string::npos) {
            SetErrorText("a multi-string item must be non-empty and hold no zero");
            return ERROR_INVALID_PARAMETER;
        }
        data += item;
        data.push_back('\0');
    }
    data.push_back('\0');
    return SetValue(name, Type::MultiString, Bytes(data));
}

namespace {

// Shared first half of the value getters: checks the handle and name, then fetches type and raw
// bytes. Write access is not asked for. The getters read into locals, so their outputs stay
// unchanged when this fails.
LSTATUS Read(const std::shared_ptr<Store>& store, int64_t id, std::string_view name, Type& type,
             std::string& data) {
    SetErrorText({});
    if (!store)
        return ERROR_INVALID_HANDLE;
    if (!ValidValueName(name))
        return ERROR_INVALID_PARAMETER;
    return store->GetValue(id, name, type, data);
}

} // namespace

LSTATUS Key::QueryValue(std::string_view name, Type* type, uint8_t* data, uint32_t* size) const {
    // With a buffer, size is also the input that tells its capacity, so it cannot be left out.
    if (data && !size)
        return ERROR_INVALID_PARAMETER;
    Type t{};
    std::string raw;
    if (LSTATUS st = Read(store_, id_, name, t, raw); st != ERROR_SUCCESS)
        return st;
    if (type)
        *type = t;
    // The narrowing loses nothing for values written through SetValue, whose limit of 16 MiB fits
    // easily in 32 bits.
    const auto needed = static_cast<uint32_t>(raw.size());
    // The type has already been handed out at this point, but the buffer is not touched. A 4-byte
    // Dword read with *size at 2 gives ERROR_MORE_DATA and sets *size to 4. Without a buffer the
    // call succeeds and just reports the size.
    if (data && *size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    if (data)
        std::memcpy(data, raw.data(), raw.size());
    if (size)
        *size = needed;
    return ERROR_SUCCESS;
}

LSTATUS Key::GetString(std::string_view name, std::string& out) const {
    Type t{};
    std::string raw;
    if (LSTATUS st = Read(store_, id_, name, t, raw); st != ERROR_SUCCESS)
        return st;
    if (!IsText(t))
        return ERROR_UNSUPPORTED_TYPE;
    out = std::string(TextOf(raw));
    return ERROR_SUCCESS;
}

LSTATUS Key::GetString(std::string_view name, char* buffer, uint32_t* size) const {
    if (!size)
        return ERROR_INVALID_PARAMETER;
    Type t{};
    std::string raw;
    if (LSTATUS st = Read(store_, id_, name, t, raw); st != ERROR_SUCCESS)
        return st;
    if (!IsText(t))
        return ERROR_UNSUPPORTED_TYPE;
    const std::string_view text = TextOf(raw);
    // Counts the text up to its first zero plus one terminator, so it can differ from the raw size
    // QueryValue reports. "abc" needs 4: a buffer of 3 gets ERROR_MORE_DATA, and a null buffer
    // gets success with *size set to 4.
    const auto needed = static_cast<uint32_t>(text.size() + 1);
    if (!buffer) {
        *size = needed;
        return ERROR_SUCCESS;
    }
    if (*size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    *size = needed;
    return ERROR_SUCCESS;
}

LSTATUS Key::GetDword(std::string_view name, uint32_t& out) const {
    Type t{};
    std::string raw;
    if (LSTATUS st = Read(store_, id_, name, t, raw); st != ERROR_SUCCESS)
        return st;
    // The length is tested as well as the type because SetValue accepts any length for a Dword,
    // and ReadLe would otherwise read past the end of shorter data.
    if (t != Type::Dword || raw.size() != 4)
        return ERROR_UNSUPPORTED_TYPE;
    out = static_cast<uint32_t>(ReadLe(raw, 4));
    return ERROR_SUCCESS;
}

LSTATUS Key::GetQword(std::string_view name, uint64_t& out) const {
    Type t{};
    std::string raw;
    if (LSTATUS st = Read(store_, id_, name, t, raw); st != ERROR_SUCCESS)
        return st;
    if (t != Type::Qword || raw.size() != 8)
        return ERROR_UNSUPPORTED_TYPE;
    out = ReadLe(raw, 8);
    return ERROR_SUCCESS;
}

LSTATUS Key::GetBinary(std::string_view name, std::vector<uint8_t>& out) const {
    Type t{};
    std::string raw;
    if (LSTATUS st = Read(store_, id_, name, t, raw); st != ERROR_SUCCESS)
        return st;
    if (t != Type::Binary)
        return ERROR_UNSUPPORTED_TYPE;
    out.assign(raw.begin(), raw.end());
    return ERROR_SUCCESS;
}

LSTATUS Key::GetMultiString(std::string_view name, std::vector<std::string>& out) const {
    Type t{};
    std::string raw;
    if (LSTATUS st = Read(store_, id_, name, t, raw); st != ERROR_SUCCESS)
        return st;
    if (t != Type::MultiString)
        return ERROR_UNSUPPORTED_TYPE;
    // Emptied only after the read and the type check, so a failed call keeps the caller's old
    // list.
    out.clear();
    size_t pos = 0;
    // For ab 0 c 0 0 the item at 0 is "ab", at 3 "c", and at 5 an empty one, which is the closing
    // zero and ends the loop.
    while (pos < raw.size()) {
        const size_t end = raw.find('\0', pos);
        const std::string_view item = std::string_view(raw).substr(
            pos, end == std::string::npos ? std::string::npos : end - pos);
        if (item.empty())
            break;
        out.emplace_back(item);
        // Raw data may lack its last zero; the remaining bytes then still count as an item.
        if (end == std::string::npos)
            break;
        pos = end + 1;
    }
    return ERROR_SUCCESS;
}

LSTATUS Key::DeleteValue(std::string_view name) const {
    SetErrorText({});
    if (!store_)
        return ERROR_INVALID_HANDLE;
    if (!writable_)
        return ERROR_ACCESS_DENIED;
    if (!ValidValueName(name))
        return ERROR_INVALID_PARAMETER;
    return store_->DeleteValue(id_, name);
}

LSTATUS Key::DeleteKey(std::string_view subkey) const {
    SetErrorText({});
    if (!store_)
        return ERROR_INVALID_HANDLE;
    if (!writable_)
        return ERROR_ACCESS_DENIED;
    std::vector<std::string> names;
    if (!SplitPath(subkey, names))
        return ERROR_INVALID_PARAMETER;
    return store_->DeleteKey(id_, names, false);
}

LSTATUS Key::DeleteTree(std::string_view subkey) const {
    SetErrorText({});
    if (!store_)
        return ERROR_INVALID_HANDLE;
    if (!writable_)
        return ERROR_ACCESS_DENIED;
    std::vector<std::string> names;
    if (!SplitPath(subkey, names))
        return ERROR_INVALID_PARAMETER;
    // With no names the target is this key itself, which has to survive, so its contents are
    // cleared instead of the key being deleted.
    if (names.empty())
        return store_->ClearKey(id_);
    return store_->DeleteKey(id_, names, true);
}

// The index refers to the sorted list at the time of the call, so changes between calls shift it.
// After deleting the name at index 0, the next one is at 0 again; counting upward while deleting
// would skip names.
LSTATUS Key::EnumKey(uint32_t index, std::string& name) const {
    SetErrorText({});
    if (!store_)
        return ERROR_INVALID_HANDLE;
    return store_->EnumKey(id_, index, name);
}

LSTATUS Key::EnumKeyByAge(uint32_t index, std::string& name) const {
    SetErrorText({});
    if (!store_)
        return ERROR_INVALID_HANDLE;
    return store_->EnumKeyByAge(id_, index, name);
}

LSTATUS Key::EnumKey(uint32_t index, char* buffer, uint32_t* size) const {
    if (!buffer || !size)
        return ERROR_INVALID_PARAMETER;
    std::string name;
    if (LSTATUS st = EnumKey(index, name); st != ERROR_SUCCESS)
        return st;
    // Unlike GetString, this leaves *size alone when the buffer is too small, so the caller learns
    // no needed size. A buffer of 256 bytes holds any name that SplitPath accepts, with its zero.
    if (name.size() + 1 > *size)
        return ERROR_MORE_DATA;
    std::memcpy(buffer, name.data(), name.size());
    buffer[name.size()] = '\0';
    *size = static_cast<uint32_t>(name.size());
    return ERROR_SUCCESS;
}

LSTATUS Key::EnumValue(uint32_t index, std::string& name, Type* type) const {
    SetErrorText({});
    if (!store_)
        return ERROR_INVALID_HANDLE;
    Type t{};
    LSTATUS st = store_->EnumValue(id_, index, name, t);
    // The caller's type is set only on success, so the end of an enumeration does not overwrite
    // it.
    if (st == ERROR_SUCCESS && type)
        *type = t;
    return st;
}

LSTATUS Key::QueryInfo(KeyInfo& info) const {
    SetErrorText({});
    if (!store_)
        return ERROR_INVALID_HANDLE;
    return store_->Info(id_, info);
}

// A constructor cannot return a code, so the outcome is kept in status_. The store is held, and
// open_ set, only once Begin has succeeded; hence open_ implies that store_ is not null.
Transaction::Transaction() {
    SetErrorText({});
    std::shared_ptr<Store> store;
    status_ = Store::Process(store);
    if (status_ == ERROR_SUCCESS)
        status_ = store->Begin();
    if (status_ == ERROR_SUCCESS) {
        store_ = std::move(store);
        open_ = true;
    }
}

// Covers early returns between construction and Commit. The result of the rollback is dropped, as
// a destructor has no way to report it.
Transaction::~Transaction() {
    if (open_)
        store_->Rollback();
}

LSTATUS Transaction::Commit() {
    // Tested before open_, so that a failed start or an earlier failed Commit gives its own code
    // again, and only a repeated Commit after a success gives ERROR_INVALID_HANDLE.
    if (status_ != ERROR_SUCCESS)
        return status_;
    if (!open_)
        return ERROR_INVALID_HANDLE;
    SetErrorText({});
    if (LSTATUS st = store_->Commit(); st != ERROR_SUCCESS) {
        // Undone now, so that the failure leaves nothing behind and nothing is held.
        store_->Rollback();
        // Keeps the destructor from rolling back a second time for the same Begin.
        open_ = false;
        status_ = st;
        return st;
    }
    open_ = false;
    return ERROR_SUCCESS;
}

} // namespace registry
