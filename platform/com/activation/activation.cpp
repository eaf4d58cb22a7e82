// Creation by class id: registry lookup, the table of loaded component libraries, ProgIDs.
#include "com/activation/activation.h"

#include <stdlib.h>

#include <climits>
#include <map>
#include <memory>
#include <mutex>

#include "com/activation/categories.h"
#include "com/activation/category_manager.h"
#include "com/activation/registry_error.h"
#include "com/errorinfo.h"
#include "com/module.h"
#include "dynlib/dynlib.h"
#include "registry/registry.h"

namespace com {
namespace {

using registry::Key;
using registry::LSTATUS;

// Calls of CoInitializeEx on this thread not yet balanced by CoUninitialize. It only decides
// between S_OK and S_FALSE; creation does not look at it.
thread_local int t_initCount = 0;

// One loaded library with its bound exports. getClassObject is set in each entry that reaches the
// table; canUnloadNow may be null, and such an entry is never unloaded.
struct LoadedLibrary {
    dynlib::Library lib;
    DllGetClassObjectFn getClassObject = nullptr;
    DllCanUnloadNowFn canUnloadNow = nullptr;
    // Guarded by the table's mutex. CoFreeUnusedLibraries passes over an entry while this is above
    // zero.
    int busy = 0; // calls into DllGetClassObject in progress
};

struct LibraryTable {
    // Recursive: a library's static start-up runs inside the Load below, and its
    // DllCanUnloadNow inside CoFreeUnusedLibraries; either may create objects itself.
    std::recursive_mutex mu;
    // Keyed by canonical path, so that a library registered under several spellings or links has
    // one entry.
    std::map<std::string, std::unique_ptr<LoadedLibrary>> byPath;
};

// Never destroyed: component libraries are not unloaded under objects that live until exit.
LibraryTable& Table() {
    static auto* table = new LibraryTable;
    return *table;
}

// A failure to read that is not simply an entry missing (or of another type).
bool IsStoreProblem(LSTATUS st) {
    // Callers report the two excepted codes as "not registered", in the same way as an empty
    // value; the rest go to RegistryError.
    return st != registry::ERROR_SUCCESS && st != registry::ERROR_FILE_NOT_FOUND &&
           st != registry::ERROR_UNSUPPORTED_TYPE;
}

// The registered library path of clsid.
HRESULT InprocServerPath(const CLSID& clsid, std::string& path) {
    // On S_OK path is not empty, which AcquireLibrary needs because it looks at the first
    // character unchecked.
    const std::string id = FormatGuid(clsid);
    Key cls;
    LSTATUS st =
        Key::Open(registry::Root::ClassesRoot, "CLSID\\" + id, cls, registry::Access::Read);
    if (st == registry::ERROR_FILE_NOT_FOUND)
        return ReportError(REGDB_E_CLASSNOTREG, "Class " + id + " is not registered.");
    if (st != registry::ERROR_SUCCESS)
        return RegistryError(st, "reading the registration of class " + id);
    Key server;
    st = cls.Open("InprocServer32", server, registry::Access::Read);
    // st carries the result of whichever step failed, so a missing key and a missing value are
    // judged together below.
    if (st == registry::ERROR_SUCCESS)
        st = server.GetString("", path);
    if (IsStoreProblem(st))
        return RegistryError(st, "reading the registration of class " + id);
    if (st != registry::ERROR_SUCCESS || path.empty())
        return ReportError(REGDB_E_CLASSNOTREG,
                           "Class " + id +
                               " has no in-process server (InprocServer32) registered.");
    return S_OK;
}

// The table entry of the library at path, loading it when it is not loaded yet; marks it
// busy so that it is not unloaded before the caller is done with it.
HRESULT AcquireLibrary(const CLSID& clsid, const std::string& path, LoadedLibrary*& out) {
    // On success the caller must call ReleaseLibrary once for the entry it got. A failed load
    // leaves nothing in the table, so the next request tries again.
    const std::string id = FormatGuid(clsid);
    if (path.front() != '/')
        return ReportError(CO_E_DLLNOTFOUND, "The in-process server of class " + id + " ('" + path +
                                                 "') is not named by an absolute path.");
    char resolved[PATH_MAX];
    // realpath follows links and removes dot segments. When it fails, for instance because there
    // is no file, the registered path is kept so that Load can give the reason.
    const std::string canonical = realpath(path.c_str(), resolved) ? resolved : path;

    LibraryTable& table = Table();
    // Held through the load, so two threads asking for the same library cannot both load it.
    std::lock_guard lock(table.mu);
    auto it = table.byPath.find(canonical);
    if (it == table.byPath.end()) {
        auto entry = std::make_unique<LoadedLibrary>();
        if (entry->lib.Load(canonical) != dynlib::Status::Ok)
            return ReportError(HRESULT_MOD_NOT_FOUND,
                               "Cannot load the in-process server of class " + id + ": " +
                                   entry->lib.error());
        entry->getClassObject =
            entry->lib.Function<HRESULT(const CLSID&, const IID&, void**)>("DllGetClassObject");
        // Returning here drops the entry before it is recorded, so the table holds only libraries
        // that can serve classes.
        if (!entry->getClassObject)
            return ReportError(HRESULT_PROC_NOT_FOUND, "The in-process server of class " + id +
                                                           " (" + canonical +
                                                           ") lacks the export DllGetClassObject.");
        entry->canUnloadNow = entry->lib.Function<HRESULT()>("DllCanUnloadNow");
        // The library's start-up code may have come back through here and recorded the same path
        // already. emplace then keeps the existing entry and returns it, so both requests share
        // one busy count.
        it = table.byPath.emplace(canonical, std::move(entry)).first;
    }
    // Raised before the lock is let go; otherwise another thread could unload the library between
    // this point and the call into it.
    ++it->second->busy;
    out = it->second.get();
    return S_OK;
}

// Takes the lock because busy is a plain int. The caller must not touch entry afterwards, since
// another thread may then unload it.
void ReleaseLibrary(LoadedLibrary* entry) {
    std::lock_guard lock(Table().mu);
    --entry->busy;
}

// HKCR\<progId>: its CurVer first, then its own CLSID. depth bounds a CurVer cycle.
HRESULT ClassOfProgId(const std::string& progId, CLSID* clsid, int depth) {
    // Writes *clsid only on success. For example, a ProgID whose CurVer names a registered second
    // ProgID yields the second one's class id.
    registry::Key key;
    const LSTATUS st = Key::Open(registry::Root::ClassesRoot, progId, key, registry::Access::Read);
    if (st == registry::ERROR_FILE_NOT_FOUND || st == registry::ERROR_INVALID_PARAMETER)
        return ReportError(CO_E_CLASSSTRING, "ProgID '" + progId + "' is not registered.");
    if (st != registry::ERROR_SUCCESS)
        return RegistryError(st, "reading ProgID '" + progId + "'");
    std::string next;
    Key curVer;
    // CLSIDFromProgID starts with depth 0, so at most nine keys are visited. If A and B name each
    // other, depth 8 is A again, which no longer follows CurVer and answers with its own CLSID. A
    // name with a backslash is refused because it would reach into a subkey, and a key naming
    // itself is not followed.
    if (depth < 8 &&
        key.Open("CurVer", curVer, registry::Access::Read) == registry::ERROR_SUCCESS &&
        curVer.GetString("", next) == registry::ERROR_SUCCESS && !next.empty() &&
        next.find('\\') == std::string::npos && !registry::SameName(next, progId)) {
        if (SUCCEEDED(ClassOfProgId(next, clsid, depth + 1)))
            return S_OK;
        // A CurVer that leads nowhere is not fatal: the error object it left is removed and this
        // key's own CLSID is tried.
        ClearErrorInfo();
    }
    Key clsidKey;
    std::string text;
    if (key.Open("CLSID", clsidKey, registry::Access::Read) == registry::ERROR_SUCCESS &&
        clsidKey.GetString("", text) == registry::ERROR_SUCCESS) {
        if (const auto g = ParseGuid(text)) {
            *clsid = *g;
            return S_OK;
        }
        return ReportError(CO_E_CLASSSTRING,
                           "ProgID '" + progId + "' holds a malformed class id '" + text + "'.");
    }
    return ReportError(CO_E_CLASSSTRING,
                       "ProgID '" + progId + "' is registered without a class id.");
}

} // namespace

std::vector<std::string> LoadedComponentLibraries() {
    LibraryTable& table = Table();
    // The names are copied under the lock, so the result stays valid when libraries are unloaded
    // later. The map's order makes it sorted.
    std::lock_guard lock(table.mu);
    std::vector<std::string> out;
    for (const auto& [path, entry] : table.byPath)
        out.push_back(path);
    return out;
}

} // namespace com

HRESULT CoInitialize(void* reserved) {
    return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
}

HRESULT CoInitializeEx(void*, DWORD) {
    // The count is raised on each call: the first gives S_OK, the second S_FALSE. After as many
    // CoUninitialize calls the thread gets S_OK again.
    return com::t_initCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
    // Surplus calls are ignored. A count of -1 would make the next CoInitialize answer S_FALSE
    // although it is the first.
    if (com::t_initCount > 0)
        --com::t_initCount;
}

HRESULT CoGetClassObject(const CLSID& clsid, CLSCTX context, void* serverInfo, const IID& iid,
                         void** ppv) {
    // *ppv is cleared before the other checks, so that failures found after this one leave null
    // behind.
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (serverInfo)
        return E_INVALIDARG;
    if (!(context & CLSCTX_INPROC_SERVER))
        return com::ReportError(REGDB_E_CLASSNOTREG,
                                "Class " + com::FormatGuid(clsid) +
                                    " is not available: only in-process servers exist here.");
    // Answered before the registry is read, so it works with an empty store and cannot be
    // overridden by a registration.
    if (clsid == CLSID_StdComponentCategoriesMgr)
        return com::GetCategoryManagerClassObject(iid, ppv);

    std::string path;
    if (HRESULT hr = com::InprocServerPath(clsid, path); FAILED(hr))
        return hr;
    com::LoadedLibrary* entry = nullptr;
    if (HRESULT hr = com::AcquireLibrary(clsid, path, entry); FAILED(hr))
        return hr;
    HRESULT hr;
    try {
        // Called without the table's lock, so a slow component does not hold up other threads. The
        // busy count alone keeps its code loaded meanwhile.
        hr = entry->getClassObject(clsid, iid, ppv);
    } catch (...) {
        // A component must not throw across its border; do not let it take the caller down.
        hr = com::ReportError(E_UNEXPECTED,
                              "DllGetClassObject of " + entry->lib.path() + " threw an exception.");
        *ppv = nullptr;
    }
    // Comes after the handler, which still reads entry->lib.path(). From here on the library's own
    // DllCanUnloadNow has to answer for the objects it handed out.
    com::ReleaseLibrary(entry);
    return hr;
}

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, CLSCTX context, const IID& iid,
                         void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    ComPtr<IClassFactory> factory;
    if (HRESULT hr =
            CoGetClassObject(clsid, context, nullptr, IClassFactory::iid, factory.put_void());
        FAILED(hr))
        return hr;
    // A component may report success and still hand back no pointer; this keeps the call below
    // from going through null.
    if (!factory)
        return E_UNEXPECTED;
    // The factory reference is dropped on return, whether or not the object was created.
    return factory->CreateInstance(outer, iid, ppv);
}

void CoFreeUnusedLibraries() {
    com::LibraryTable& table = com::Table();
    // Unloaded once the table is let go: a library's static destructors may call back.
    std::vector<std::unique_ptr<com::LoadedLibrary>> unused;
    // Declared after unused, so it is destroyed first: the lock is released, and only then are the
    // collected libraries destroyed.
    std::lock_guard lock(table.mu);
    for (auto it = table.byPath.begin(); it != table.byPath.end();) {
        com::LoadedLibrary& e = *it->second;
        // busy is tested first, so a library with a call in progress is not even asked.
        if (e.busy == 0 && e.canUnloadNow && e.canUnloadNow() == S_OK) {
            unused.push_back(std::move(it->second));
            // erase returns the following entry, so the loop advances without using the erased
            // iterator.
            it = table.byPath.erase(it);
        } else {
            ++it;
        }
    }
}

HRESULT CLSIDFromProgID(std::string_view progId, CLSID* clsid) {
    if (!clsid)
        return E_POINTER;
    *clsid = GUID_NULL;
    const std::string name(progId);
    // A backslash would be taken as a path and could open a key below another one, such as
    // something under CLSID.
    if (name.empty() || name.find('\\') != std::string::npos)
        return com::ReportError(CO_E_CLASSSTRING, "'" + name + "' is not a valid ProgID.");
    return com::ClassOfProgId(name, clsid, 0);
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid) {
    if (!progId)
        return E_INVALIDARG;
    return CLSIDFromProgID(com::Utf16ToUtf8(progId), clsid);
}

HRESULT ProgIDFromCLSID(const CLSID& clsid, std::string* progId) {
    if (!progId)
        return E_POINTER;
    progId->clear();
    const std::string id = com::FormatGuid(clsid);
    registry::Key key;
    registry::LSTATUS st = registry::Key::Open(
        registry::Root::ClassesRoot, "CLSID\\" + id + "\\ProgID", key, registry::Access::Read);
    if (st == registry::ERROR_SUCCESS)
        st = key.GetString("", *progId);
    if (com::IsStoreProblem(st))
        return com::RegistryError(st, "reading the ProgID of class " + id);
    if (st != registry::ERROR_SUCCESS || progId->empty()) {
        // GetString may have written to the string before failing, so it is emptied again.
        progId->clear();
        return com::ReportError(REGDB_E_CLASSNOTREG, "Class " + id + " has no ProgID registered.");
    }
    return S_OK;
}

HRESULT CLSIDFromString(std::string_view text, CLSID* clsid) {
    if (!clsid)
        return E_POINTER;
    // The opening brace alone decides. A malformed braced text is an error and is not tried as a
    // ProgID; empty text goes on to CLSIDFromProgID, which refuses it.
    if (!text.empty() && text.front() == '{') {
        if (const auto g = com::ParseGuid(text)) {
            *clsid = *g;
            return S_OK;
        }
        *clsid = GUID_NULL;
        return com::ReportError(CO_E_CLASSSTRING,
                                "'" + std::string(text) + "' is not a valid class id.");
    }
    return CLSIDFromProgID(text, clsid);
}

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) {
    if (!text)
        return E_INVALIDARG;
    return CLSIDFromString(com::Utf16ToUtf8(text), clsid);
}

int StringFromGUID2(const GUID& guid, char* buffer, int size) {
    // The text takes 38 characters, 32 digits with 4 hyphens and 2 braces, and its zero makes 39.
    // With less room nothing is written.
    if (!buffer || size < 39)
        return 0;
    const std::string text = com::FormatGuid(guid);
    std::copy(text.begin(), text.end(), buffer);
    buffer[38] = '\0';
    return 39;
}

int StringFromGUID2(const GUID& guid, OLECHAR* buffer, int size) {
    if (!buffer || size < 39)
        return 0;
    const std::string text = com::FormatGuid(guid);
    // Each char is widened to one OLECHAR, which is exact because the text is plain ASCII. Sizes
    // count characters, not bytes.
    std::copy(text.begin(), text.end(), buffer);
    buffer[38] = 0;
    return 39;
}
