// Inside the registry layer: the SQLite file behind the keys. Not for use outside it.
//
// Keys are rows of `keys` (id, parent, name as created, folded name); values are rows of
// `vals` (key, name, folded name, type, data in the raw form QueryValue returns). Ids are
// never reused, so a Key whose row is gone stays recognisably deleted. The fixed keys (the
// roots and HKLM\SOFTWARE\Classes, where HKEY_CLASSES_ROOT lives) are never deleted.
//
// Transactions nest: the outermost level is an SQLite transaction, inner levels are
// savepoints, so one write of a Key joins a Transaction that is open around it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "registry/registry.h"

struct sqlite3;

namespace registry {

// Sets the calling thread's LastErrorText.
void SetErrorText(std::string text);

class Store {
public:
    // The store of this process (opened on first use, and again in a forked child, since a
    // connection must not cross fork).
    static LSTATUS Process(std::shared_ptr<Store>& out);
    static LSTATUS OpenFile(const std::string& path, std::shared_ptr<Store>& out);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    const std::string& path() const { return path_; }

    // Finds (or with create, makes) the key `names` below `base`; `spelled` receives the
    // stored names. created is set when the last key was new.
    LSTATUS Resolve(int64_t base, const std::vector<std::string>& names, bool create, int64_t& id,
                    std::vector<std::string>& spelled, bool* created);
    LSTATUS SetValue(int64_t key, std::string_view name, Type type, std::string_view data);
    LSTATUS GetValue(int64_t key, std::string_view name, Type& type, std::string& data);
    LSTATUS DeleteValue(int64_t key, std::string_view name);
    // Deletes `names` below `key` (the key itself when names is empty); with tree, with
    // everything below it, else only when it has no subkeys.
    LSTATUS DeleteKey(int64_t key, const std::vector<std::string>& names, bool tree);
    // Deletes the subkeys and values of key, leaving it.
    LSTATUS ClearKey(int64_t key);
    LSTATUS EnumKey(int64_t key, uint32_t index, std::string& name);
    LSTATUS EnumKeyByAge(int64_t key, uint32_t index, std::string& name);
    LSTATUS EnumValue(int64_t key, uint32_t index, std::string& name, Type& type);
    LSTATUS Info(int64_t key, KeyInfo& info);

    bool readOnly() const { return readOnly_; }

    // The levels of a registry::Transaction. Begin takes the store's lock for the calling
    // thread until the matching Commit (when it succeeds) or Rollback.
    LSTATUS Begin();
    LSTATUS Commit();
    void Rollback();

private:
    class Txn;

    Store() = default;
    LSTATUS Init();
    LSTATUS Fail(int rc, std::string_view what, LSTATUS fallback);
    LSTATUS Exec(const char* sql, const char* what, LSTATUS fallback);
    int BeginLevel(bool write);
    int EndLevel(bool commit);
    // The start of every write: refused on a read-only store, else a write level begun and
    // key checked.
    LSTATUS BeginWrite(Txn& txn, int64_t key, const char* what);
    LSTATUS KeyExists(int64_t key);
    LSTATUS Find(int64_t parent, const std::string& folded, int64_t& id, std::string* name);
    LSTATUS DeleteBelow(int64_t key, bool keepKey, const char* what);
    // The index-th subkey name of key in the order sql gives (parameters: key, index).
    LSTATUS EnumSubkey(int64_t key, uint32_t index, std::string& name, const char* sql);

    // Recursive: a thread holding a Transaction goes on using the store.
    std::recursive_mutex mu_;
    sqlite3* db_ = nullptr;
    std::string path_;
    bool readOnly_ = false;
    int depth_ = 0; // transaction levels open
};

inline constexpr int64_t kLocalMachineId = 1;
inline constexpr int64_t kCurrentUserId = 2;
inline constexpr int64_t kUsersId = 3;
inline constexpr int64_t kSoftwareId = 4; // HKLM\SOFTWARE
inline constexpr int64_t kClassesId = 5;  // HKLM\SOFTWARE\Classes

} // namespace registry
