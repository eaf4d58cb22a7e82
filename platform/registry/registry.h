// The registry: hierarchical keys holding typed values, under the usual root keys.
//
// What callers rely on:
// - Key and value names match case-insensitively and keep the spelling they were created
//   with. Folding covers the ASCII letters only; other characters (UTF-8) must match exactly.
// - Subkeys and values enumerate by index from 0 in sorted order of their folded (upper-case)
//   names; an index past the end gives ERROR_NO_MORE_ITEMS.
// - The empty value name is the key's default (unnamed) value.
// - HKEY_CLASSES_ROOT is stored as HKEY_LOCAL_MACHINE\SOFTWARE\Classes: the two paths name
//   the same keys. There is no per-user overlay of the classes (one store per user anyway).
// - Everything lives in one SQLite file: $CORVANE_REGISTRY if set, else registry.db in the
//   settings folder (locations/locations.h); with neither a setting nor a home folder every
//   use fails with ERROR_CANTOPEN and a text that says so. Each write is one transaction, so
//   a crash never leaves half of a write, and several processes may use the file at once
//   (a writer waits up to 5 s for another); a Transaction makes several writes one. A file
//   that is not a registry store is reported (ERROR_BADDB, text naming the file) and never
//   written to.
// - Functions return Win32-style status codes; LastErrorText() explains the latest failure
//   of the calling thread where there is more to say than the code (store problems, bad
//   names).
// - An open Key stays valid across writes by others; once its key is deleted, every use
//   gives ERROR_KEY_DELETED.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform_export.h"

namespace registry {

using LSTATUS = int32_t;

inline constexpr LSTATUS ERROR_SUCCESS = 0;
inline constexpr LSTATUS ERROR_FILE_NOT_FOUND = 2; // no such key or value
inline constexpr LSTATUS ERROR_ACCESS_DENIED = 5;  // read-only key or file, key with subkeys
inline constexpr LSTATUS ERROR_INVALID_HANDLE = 6; // a Key that is not open
inline constexpr LSTATUS ERROR_OUTOFMEMORY = 14;
inline constexpr LSTATUS ERROR_DISK_FULL = 112;
inline constexpr LSTATUS ERROR_BUSY = 170;              // the store stayed locked by another
inline constexpr LSTATUS ERROR_INVALID_PARAMETER = 87;  // bad name or argument
inline constexpr LSTATUS ERROR_MORE_DATA = 234;         // caller's buffer too small
inline constexpr LSTATUS ERROR_NO_MORE_ITEMS = 259;     // enumeration past the end
inline constexpr LSTATUS ERROR_BADDB = 1009;            // the store file is corrupt or foreign
inline constexpr LSTATUS ERROR_CANTOPEN = 1011;         // the store file cannot be opened
inline constexpr LSTATUS ERROR_CANTREAD = 1012;         // reading the store failed
inline constexpr LSTATUS ERROR_CANTWRITE = 1013;        // writing the store failed
inline constexpr LSTATUS ERROR_KEY_DELETED = 1018;      // the open key was deleted
inline constexpr LSTATUS ERROR_UNSUPPORTED_TYPE = 1630; // value of another type

// Value types, numbered as on Windows.
enum class Type : uint32_t {
    None = 0,
    String = 1,       // REG_SZ
    ExpandString = 2, // REG_EXPAND_SZ, kept as written (not expanded)
    Binary = 3,       // REG_BINARY
    Dword = 4,        // REG_DWORD, little-endian
    MultiString = 7,  // REG_MULTI_SZ
    Qword = 11,       // REG_QWORD, little-endian
};

enum class Root { ClassesRoot, CurrentUser, LocalMachine, Users };

// "HKEY_LOCAL_MACHINE" for Root::LocalMachine, and so on.
PLATFORM_API std::string_view RootName(Root root);

// Splits "HKLM\SOFTWARE\X" or "HKEY_LOCAL_MACHINE\SOFTWARE\X" (root names in any case;
// HKCR, HKCU, HKLM, HKU and the long forms) into the root and the rest ("SOFTWARE\X", empty
// for the root alone). Nothing for an unknown root.
struct KeyPath {
    Root root;
    std::string subkey;
};
PLATFORM_API std::optional<KeyPath> ParseKeyPath(std::string_view path);

// The name folded for matching and ordering: ASCII letters in upper case.
PLATFORM_API std::string FoldName(std::string_view name);
// True when a and b name the same key or value (equal once folded).
PLATFORM_API bool SameName(std::string_view a, std::string_view b);

// Where the store of this process is: the path given to SetStorePath, else
// $CORVANE_REGISTRY, else registry.db in the settings folder ("" when there is none).
PLATFORM_API std::string StorePath();
// Switches this process to another store file (tests, tools given a store). Keys opened
// before go on using the store they were opened in. Empty: back to the default location.
PLATFORM_API void SetStorePath(std::string path);
// Opens (creating it if needed) and checks the store now, rather than at the first use.
PLATFORM_API LSTATUS CheckStore();

// Text of the latest failure on this thread (empty after a success that had nothing to say).
PLATFORM_API const std::string& LastErrorText();

enum class Access { Read, ReadWrite };

struct KeyInfo {
    uint32_t subkeys = 0;
    uint32_t values = 0;
    uint32_t maxSubkeyLen = 0;    // bytes, without a terminating zero
    uint32_t maxValueNameLen = 0; // bytes, without a terminating zero
    uint32_t maxValueLen = 0;     // bytes as QueryValue would report them
};

class Store;

// An open key. Movable; a default-constructed Key is not open (ERROR_INVALID_HANDLE).
class PLATFORM_API Key {
public:
    Key();
    ~Key();
    Key(Key&&) noexcept;
    Key& operator=(Key&&) noexcept;
    Key(const Key&);
    Key& operator=(const Key&);

    // Opens an existing key (RegOpenKeyEx); an empty subkey opens the root itself.
    static LSTATUS Open(Root root, std::string_view subkey, Key& out,
                        Access access = Access::ReadWrite);
    // Opens a key, creating it and every missing key on its path (RegCreateKeyEx).
    static LSTATUS Create(Root root, std::string_view subkey, Key& out, bool* created = nullptr);

    // The same, relative to this key. Subkey paths are names separated by backslashes;
    // a name is 1 to 255 bytes without a backslash or zero.
    LSTATUS Open(std::string_view subkey, Key& out, Access access = Access::ReadWrite) const;
    LSTATUS Create(std::string_view subkey, Key& out, bool* created = nullptr) const;

    bool IsOpen() const { return store_ != nullptr; }
    // Full path as "HKEY_LOCAL_MACHINE\SOFTWARE\...", spelled as the names were created.
    const std::string& Path() const { return path_; }

    // Values. An empty name is the default value.
    LSTATUS SetString(std::string_view name, std::string_view value,
                      Type type = Type::String) const;
    LSTATUS SetDword(std::string_view name, uint32_t value) const;
    LSTATUS SetQword(std::string_view name, uint64_t value) const;
    LSTATUS SetBinary(std::string_view name, std::span<const uint8_t> data) const;
    LSTATUS SetMultiString(std::string_view name, const std::vector<std::string>& items) const;
    // Raw form of RegSetValueEx: data as QueryValue returns it (texts with their zero).
    LSTATUS SetValue(std::string_view name, Type type, std::span<const uint8_t> data) const;

    // A String or ExpandString value; ERROR_UNSUPPORTED_TYPE for another type.
    LSTATUS GetString(std::string_view name, std::string& out) const;
    // Size-limited read of a text: *size is the buffer's size in bytes including the
    // terminating zero; on return the bytes written (or, with ERROR_MORE_DATA or a null
    // buffer, the bytes needed) including the zero. The buffer is left untouched on failure.
    LSTATUS GetString(std::string_view name, char* buffer, uint32_t* size) const;
    LSTATUS GetDword(std::string_view name, uint32_t& out) const;
    LSTATUS GetQword(std::string_view name, uint64_t& out) const;
    LSTATUS GetBinary(std::string_view name, std::vector<uint8_t>& out) const;
    LSTATUS GetMultiString(std::string_view name, std::vector<std::string>& out) const;
    // Raw form of RegQueryValueEx: any of type, data, size may be null; texts come with a
    // terminating zero (MultiString with a final extra zero).
    LSTATUS QueryValue(std::string_view name, Type* type, uint8_t* data, uint32_t* size) const;

    LSTATUS DeleteValue(std::string_view name) const;
    // Deletes a key that has no subkeys (ERROR_ACCESS_DENIED otherwise), with its values.
    LSTATUS DeleteKey(std::string_view subkey) const;
    // Deletes a key with everything below it; with an empty subkey, everything below this
    // key (its subkeys and values) while the key itself stays.
    LSTATUS DeleteTree(std::string_view subkey = {}) const;

    // The index-th subkey or value name in sorted order, ERROR_NO_MORE_ITEMS past the end.
    LSTATUS EnumKey(uint32_t index, std::string& name) const;
    // Size-limited: *size is the buffer size in bytes including the zero; on return the
    // name's length without the zero, or ERROR_MORE_DATA when it does not fit.
    LSTATUS EnumKey(uint32_t index, char* buffer, uint32_t* size) const;
    // The index-th subkey name in the order the subkeys were created, oldest first (a key
    // deleted and created again counts from its new creation); ERROR_NO_MORE_ITEMS past the
    // end. For lists whose order is the order of registration.
    LSTATUS EnumKeyByAge(uint32_t index, std::string& name) const;
    LSTATUS EnumValue(uint32_t index, std::string& name, Type* type = nullptr) const;
    LSTATUS QueryInfo(KeyInfo& info) const;

    void Close();

private:
    static LSTATUS OpenRoot(Root root, std::string_view subkey, bool create, bool writable,
                            Key& out, bool* created);
    LSTATUS Walk(std::vector<std::string> names, size_t hidden, bool create, bool writable,
                 Key& out, bool* created) const;

    std::shared_ptr<Store> store_;
    int64_t id_ = 0;
    bool writable_ = false;
    std::string path_;
};

// Makes the writes to this process's store, from its making until Commit, one transaction:
// all of them are kept, or none.
//
//   registry::Transaction txn;
//   if (txn.status() != ERROR_SUCCESS) return txn.status();
//   ... writes through any Key of the store; return at the first failure ...
//   return txn.Commit();
//
// - Destroyed without a successful Commit, it undoes every write made since it began.
// - Other processes see the writes only once it is committed (and wait, up to the usual
//   5 s, to write meanwhile); this process's other threads wait for the store altogether, so
//   keep it short, and never wait inside it for another thread that uses the registry.
// - Transactions nest: an inner one undoes only its own writes when it is not committed,
//   and what it commits lasts only if the outer one commits too.
// - It belongs to the thread that made it; Keys of another store (opened after
//   SetStorePath) are not part of it.
class PLATFORM_API Transaction {
public:
    Transaction();
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // ERROR_SUCCESS once begun; else why not (the store cannot be opened, or stayed
    // locked), and nothing is held.
    LSTATUS status() const { return status_; }
    // Keeps the writes. On failure they are undone at once, and every later Commit returns
    // that failure (or the status, when it never began); after a success, another Commit
    // gives ERROR_INVALID_HANDLE.
    LSTATUS Commit();

private:
    std::shared_ptr<Store> store_;
    LSTATUS status_ = ERROR_SUCCESS;
    bool open_ = false;
};

} // namespace registry
