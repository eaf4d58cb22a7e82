// The standard component category manager, over the category keys of the registry.
#include "com/activation/categories.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "com/activation/category_manager.h"
#include "com/activation/registry_error.h"
#include "com/bstr.h"
#include "com/enum.h"
#include "com/errorinfo.h"
#include "com/object.h"
#include "registry/registry.h"

namespace com {
namespace {

using registry::Key;
using registry::LSTATUS;

// The count that callers pass to mean "do not filter by this list"; the list pointer is then not
// looked at.
constexpr ULONG kAll = static_cast<ULONG>(-1);
constexpr LCID kEnglish = 0x409;

// The value name under which a description is stored: lower-case hexadecimal without prefix or
// padding, so 0x409 becomes "409". Writing and looking up both use it, so changing the format
// would hide descriptions already stored.
std::string LcidName(LCID lcid) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", lcid);
    return buf;
}

// The GUIDs named by the subkeys of key, in key order or, with Key::EnumKeyByAge, oldest
// key first (names that are not GUIDs skipped).
LSTATUS GuidSubkeys(const Key& key, std::vector<GUID>& out,
                    LSTATUS (Key::*enumerate)(uint32_t, std::string&) const = &Key::EnumKey) {
    // The end of the enumeration is the normal way out and counts as success. On another failure
    // out may hold part of the list, so callers must check the status before using it.
    out.clear();
    std::string name;
    for (uint32_t i = 0;; ++i) {
        const LSTATUS st = (key.*enumerate)(i, name);
        if (st == registry::ERROR_NO_MORE_ITEMS)
            return registry::ERROR_SUCCESS;
        if (st != registry::ERROR_SUCCESS)
            return st;
        if (const auto g = ParseGuid(name))
            out.push_back(*g);
    }
}

// The categories a class implements or requires (`which`); none when it lists none.
HRESULT ClassCategories(const CLSID& clsid, const char* which, std::vector<GUID>& out) {
    // A missing key means the class lists no categories and gives S_OK with an empty list; only
    // real registry failures are errors.
    out.clear();
    const std::string path = "CLSID\\" + FormatGuid(clsid) + "\\" + which;
    Key k;
    LSTATUS st = Key::Open(registry::Root::ClassesRoot, path, k, registry::Access::Read);
    if (st == registry::ERROR_FILE_NOT_FOUND)
        return S_OK;
    if (st == registry::ERROR_SUCCESS)
        st = GuidSubkeys(k, out);
    if (st != registry::ERROR_SUCCESS)
        return RegistryError(st, "reading HKEY_CLASSES_ROOT\\" + path);
    return S_OK;
}

// With n = 0 the range is empty and the answer is false, even for a null list.
bool Contains(ULONG n, const CATID* list, const GUID& g) {
    return std::find(list, list + n, g) != list + n;
}

// S_OK when the class meets the conditions, S_FALSE when not.
HRESULT Matches(const CLSID& clsid, ULONG cImpl, const CATID* impl, ULONG cReq, const CATID* req) {
    std::vector<GUID> ids;
    // One shared category is enough here. none_of is true for an empty list, so a class that
    // implements no category fails this test.
    if (cImpl != kAll) {
        if (HRESULT hr = ClassCategories(clsid, "Implemented Categories", ids); FAILED(hr))
            return hr;
        if (std::none_of(ids.begin(), ids.end(),
                         [&](const GUID& g) { return Contains(cImpl, impl, g); }))
            return S_FALSE;
    }
    // Here each category the class requires must be in the caller's list. A class that requires
    // nothing passes, even with cReq = 0; with cReq = 0 a single required category is enough to
    // fail. For example, a class requiring A and B fails against a list of A alone.
    if (cReq != kAll) {
        if (HRESULT hr = ClassCategories(clsid, "Required Categories", ids); FAILED(hr))
            return hr;
        if (!std::all_of(ids.begin(), ids.end(),
                         [&](const GUID& g) { return Contains(cReq, req, g); }))
            return S_FALSE;
    }
    return S_OK;
}

// Orders by the formatted text rather than the GUID's fields, so the order matches what one sees
// in the registry.
void SortByText(std::vector<GUID>& ids) {
    std::sort(ids.begin(), ids.end(),
              [](const GUID& a, const GUID& b) { return FormatGuid(a) < FormatGuid(b); });
}

// An enumerator over its own copy of items, shared with its clones.
template <class I, class T>
class SnapshotEnumerator : public ComObject<SnapshotEnumerator<I, T>, I> {
public:
    using Items = std::vector<T>;

    // pos lets Clone start at the position of the original, while Make starts at 0.
    SnapshotEnumerator(std::shared_ptr<const Items> items, ULONG pos)
        : items_(std::move(items)), cursor_(pos) {}

    HRESULT Next(ULONG celt, T* out, ULONG* fetched) override {
        // The cursor does the counting and calls back with an index for each item to copy. The
        // list is const and cannot shrink, so Count() stays the same for the enumerator's whole
        // life.
        return cursor_.Next(Count(), celt, out, fetched, [this](ULONG i, T* item) {
            *item = (*items_)[i];
            return S_OK;
        });
    }
    HRESULT Skip(ULONG celt) override { return cursor_.Skip(Count(), celt, false); }
    HRESULT Reset() override {
        cursor_.Reset();
        return S_OK;
    }
    HRESULT Clone(I** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        ComPtr<SnapshotEnumerator> copy;
        // The clone shares the list but has a cursor of its own, so moving one enumerator does not
        // move the other.
        const HRESULT hr = SnapshotEnumerator::Create(copy, items_, cursor_.Position());
        if (SUCCEEDED(hr))
            *out = copy.Detach();
        return hr;
    }

    // Takes items by value and moves it into shared ownership, so later registry changes do not
    // affect an enumeration in progress.
    static HRESULT Make(Items items, I** out) {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // Creating the shared list and the object allocates memory, so both steps run inside
        // Guarded.
        return Guarded([&] {
            ComPtr<SnapshotEnumerator> e;
            const HRESULT hr = SnapshotEnumerator::Create(
                e, std::make_shared<const Items>(std::move(items)), ULONG{0});
            if (SUCCEEDED(hr))
                *out = e.Detach();
            return hr;
        });
    }

private:
    ULONG Count() const { return static_cast<ULONG>(items_->size()); }

    std::shared_ptr<const Items> items_;
    detail::EnumCursor cursor_;
};

using GuidEnumerator = SnapshotEnumerator<IEnumGUID, GUID>;
using CategoryInfoEnumerator = SnapshotEnumerator<IEnumCATEGORYINFO, CATEGORYINFO>;

// The description of a category key for lcid: that locale, else English, else the first.
bool Describe(const Key& cat, LCID lcid, std::string& text, LCID& found) {
    // When lcid is English the same name is simply tried twice. found tells the caller which
    // locale the text really belongs to.
    for (LCID want : {lcid, kEnglish}) {
        if (cat.GetString(LcidName(want), text) == registry::ERROR_SUCCESS) {
            found = want;
            return true;
        }
    }
    std::string name;
    registry::Type type{};
    // The last resort takes the first value whose whole name is hexadecimal and whose text can be
    // read. A value named "407" sets found to 0x407; the default value, whose name is empty, is
    // passed over.
    for (uint32_t i = 0; cat.EnumValue(i, name, &type) == registry::ERROR_SUCCESS; ++i) {
        unsigned long v = 0;
        char* end = nullptr;
        v = std::strtoul(name.c_str(), &end, 16);
        if (!name.empty() && end && *end == '\0' &&
            cat.GetString(name, text) == registry::ERROR_SUCCESS) {
            found = static_cast<LCID>(v);
            return true;
        }
    }
    return false;
}

// Fits the text into 127 units and a zero. If unit 127 is the first half of a surrogate pair it is
// dropped too, leaving 126.
void CopyDescription(const std::string& text, OLECHAR (&out)[128]) {
    std::u16string wide = Utf8ToUtf16(text);
    if (wide.size() > 127) {
        wide.resize(127);
        // Do not leave half of a surrogate pair.
        if (wide.back() >= 0xD800 && wide.back() <= 0xDBFF)
            wide.pop_back();
    }
    std::copy(wide.begin(), wide.end(), out);
    out[wide.size()] = 0;
}

// Keeps no state of its own: each call opens the keys it needs, so separate instances see the same
// registrations. Categories live under "Component Categories" with one value per locale, and a
// class's memberships are subkeys of its CLSID key.
class CategoryManager : public ComObject<CategoryManager, ICatRegister, ICatInformation> {
public:
    // ICatRegister
    HRESULT RegisterCategories(ULONG count, const CATEGORYINFO infos[]) override {
        if (count && !infos)
            return E_POINTER;
        // Works entry by entry and stops at the first failure; what was registered before it
        // stays. Registering a category again for another locale adds a value beside the earlier
        // ones.
        for (ULONG i = 0; i < count; ++i) {
            Key k;
            const std::string path = "Component Categories\\" + FormatGuid(infos[i].catid);
            if (LSTATUS st = Key::Create(registry::Root::ClassesRoot, path, k);
                st != registry::ERROR_SUCCESS)
                return RegistryError(st, "registering category " + path);
            const OLECHAR* d = infos[i].szDescription;
            size_t len = 0;
            // The bound comes before the read, so an array filled with 128 units and no zero is
            // not overrun.
            while (len < 128 && d[len])
                ++len;
            if (LSTATUS st =
                    k.SetString(LcidName(infos[i].lcid), Utf16ToUtf8(std::u16string_view(d, len)));
                st != registry::ERROR_SUCCESS)
                return RegistryError(st, "registering category " + path);
        }
        return S_OK;
    }
    HRESULT UnRegisterCategories(ULONG count, const CATID ids[]) override {
        if (count && !ids)
            return E_POINTER;
        Key parent;
        LSTATUS st = Key::Open(registry::Root::ClassesRoot, "Component Categories", parent);
        // With no parent key there is nothing to remove, which counts as success.
        if (st == registry::ERROR_FILE_NOT_FOUND)
            return S_OK;
        if (st != registry::ERROR_SUCCESS)
            return RegistryError(st, "unregistering categories");
        for (ULONG i = 0; i < count; ++i) {
            st = parent.DeleteTree(FormatGuid(ids[i]));
            // A category that is already gone is skipped, so the call can be repeated.
            if (st != registry::ERROR_SUCCESS && st != registry::ERROR_FILE_NOT_FOUND)
                return RegistryError(st, "unregistering category " + FormatGuid(ids[i]));
        }
        return S_OK;
    }
    HRESULT RegisterClassImplCategories(const CLSID& clsid, ULONG count,
                                        const CATID ids[]) override {
        return AddClassCategories(clsid, count, ids, "Implemented Categories");
    }
    HRESULT UnRegisterClassImplCategories(const CLSID& clsid, ULONG count,
                                          const CATID ids[]) override {
        return RemoveClassCategories(clsid, count, ids, "Implemented Categories");
    }
    HRESULT RegisterClassReqCategories(const CLSID& clsid, ULONG count,
                                       const CATID ids[]) override {
        return AddClassCategories(clsid, count, ids, "Required Categories");
    }
    HRESULT UnRegisterClassReqCategories(const CLSID& clsid, ULONG count,
                                         const CATID ids[]) override {
        return RemoveClassCategories(clsid, count, ids, "Required Categories");
    }

    // ICatInformation
    HRESULT EnumCategories(LCID lcid, IEnumCATEGORYINFO** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        std::vector<CATEGORYINFO> infos;
        Key parent;
        LSTATUS st = Key::Open(registry::Root::ClassesRoot, "Component Categories", parent,
                               registry::Access::Read);
        // A missing parent key is no failure: the list stays empty and the caller gets an
        // enumerator without items.
        if (st != registry::ERROR_SUCCESS && st != registry::ERROR_FILE_NOT_FOUND)
            return RegistryError(st, "enumerating categories");
        if (st == registry::ERROR_SUCCESS) {
            std::vector<GUID> ids;
            if (st = GuidSubkeys(parent, ids); st != registry::ERROR_SUCCESS)
                return RegistryError(st, "enumerating categories");
            SortByText(ids);
            for (const GUID& id : ids) {
                Key cat;
                st = parent.Open(FormatGuid(id), cat, registry::Access::Read);
                if (st == registry::ERROR_FILE_NOT_FOUND)
                    continue; // unregistered meanwhile
                if (st != registry::ERROR_SUCCESS)
                    return RegistryError(st, "reading category " + FormatGuid(id));
                CATEGORYINFO info;
                info.catid = id;
                // The requested locale is the answer when there is no description; Describe
                // overwrites it with the locale it found.
                info.lcid = lcid;
                std::string text;
                // lcid is passed by value, so writing info.lcid cannot disturb the search.
                if (Describe(cat, lcid, text, info.lcid))
                    CopyDescription(text, info.szDescription);
                infos.push_back(info);
            }
        }
        return CategoryInfoEnumerator::Make(std::move(infos), out);
    }
    HRESULT GetCategoryDesc(const CATID& catid, LCID lcid, BSTR* out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        Key cat;
        const std::string path = "Component Categories\\" + FormatGuid(catid);
        const LSTATUS st =
            Key::Open(registry::Root::ClassesRoot, path, cat, registry::Access::Read);
        if (st == registry::ERROR_FILE_NOT_FOUND)
            return ReportError(CAT_E_CATIDNOEXIST,
                               "category " + FormatGuid(catid) + " is not registered");
        if (st != registry::ERROR_SUCCESS)
            return RegistryError(st, "reading category " + FormatGuid(catid));
        std::string text;
        LCID found = 0;
        if (!Describe(cat, lcid, text, found))
            return ReportError(CAT_E_NODESCRIPTION,
                               "category " + FormatGuid(catid) + " has no description");
        // The full text is returned here, whereas EnumCategories cuts it to fit its fixed array.
        const std::u16string wide = Utf8ToUtf16(text);
        *out = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
        // The BSTR belongs to the caller, who frees it with SysFreeString.
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT EnumClassesOfCategories(ULONG cImpl, const CATID impl[], ULONG cReq, const CATID req[],
                                    IEnumGUID** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (HRESULT hr = CheckLists(cImpl, impl, cReq, req); FAILED(hr))
            return hr;
        std::vector<GUID> classes;
        Key clsidKey;
        const LSTATUS st =
            Key::Open(registry::Root::ClassesRoot, "CLSID", clsidKey, registry::Access::Read);
        if (st != registry::ERROR_SUCCESS && st != registry::ERROR_FILE_NOT_FOUND)
            return RegistryError(st, "enumerating classes");
        if (st == registry::ERROR_SUCCESS) {
            // In the order the classes were registered: callers that take the first
            // match (the PSL discovery) get the same answer every time.
            std::vector<GUID> all;
            // The order by age is what keeps the first match stable; the default enumeration would
            // go by key order instead. The result must not be passed through SortByText for the
            // same reason.
            if (LSTATUS e = GuidSubkeys(clsidKey, all, &Key::EnumKeyByAge);
                e != registry::ERROR_SUCCESS)
                return RegistryError(e, "enumerating classes");
            for (const GUID& clsid : all) {
                const HRESULT hr = Matches(clsid, cImpl, impl, cReq, req);
                // A class whose categories cannot be read ends the whole call, so the caller never
                // gets a silently shortened list.
                if (FAILED(hr))
                    return hr;
                // S_FALSE also counts as success for FAILED, so a match has to be tested as S_OK
                // exactly.
                if (hr == S_OK)
                    classes.push_back(clsid);
            }
        }
        return GuidEnumerator::Make(std::move(classes), out);
    }
    HRESULT IsClassOfCategories(const CLSID& clsid, ULONG cImpl, const CATID impl[], ULONG cReq,
                                const CATID req[]) override {
        if (HRESULT hr = CheckLists(cImpl, impl, cReq, req); FAILED(hr))
            return hr;
        // Passes S_FALSE on as the answer "no"; a caller using SUCCEEDED alone would take it for a
        // match. An unregistered class has no categories, so it gets S_FALSE whenever cImpl names
        // a list.
        return Matches(clsid, cImpl, impl, cReq, req);
    }
    HRESULT EnumImplCategoriesOfClass(const CLSID& clsid, IEnumGUID** out) override {
        return EnumClassCategories(clsid, "Implemented Categories", out);
    }
    HRESULT EnumReqCategoriesOfClass(const CLSID& clsid, IEnumGUID** out) override {
        return EnumClassCategories(clsid, "Required Categories", out);
    }

private:
    static HRESULT EnumClassCategories(const CLSID& clsid, const char* which, IEnumGUID** out) {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        std::vector<GUID> ids;
        if (HRESULT hr = ClassCategories(clsid, which, ids); FAILED(hr))
            return hr;
        // Key order is not relied on here; sorting gives callers the same sequence on each call.
        SortByText(ids);
        return GuidEnumerator::Make(std::move(ids), out);
    }

    static HRESULT CheckLists(ULONG cImpl, const CATID impl[], ULONG cReq, const CATID req[]) {
        // An empty list of implemented categories could match no class, so it is refused; not
        // filtering has to be asked for with kAll. An empty list of required ones is meaningful
        // and may come with a null pointer.
        if (cImpl == 0)
            return E_INVALIDARG;
        if ((cImpl != kAll && !impl) || (cReq != kAll && cReq != 0 && !req))
            return E_POINTER;
        return S_OK;
    }

    // Shared by the implemented and the required lists, which differ only in the subkey named by
    // which. The membership is the key itself, with no value in it, and earlier additions stay
    // when a later one fails.
    static HRESULT AddClassCategories(const CLSID& clsid, ULONG count, const CATID ids[],
                                      const char* which) {
        if (count && !ids)
            return E_POINTER;
        for (ULONG i = 0; i < count; ++i) {
            const std::string path =
                "CLSID\\" + FormatGuid(clsid) + "\\" + which + "\\" + FormatGuid(ids[i]);
            Key k;
            if (LSTATUS st = Key::Create(registry::Root::ClassesRoot, path, k);
                st != registry::ERROR_SUCCESS)
                return RegistryError(st, "registering HKEY_CLASSES_ROOT\\" + path);
        }
        return S_OK;
    }

    // Counterpart of AddClassCategories. Memberships that are already gone are skipped, and a
    // class without the list key has nothing to remove.
    static HRESULT RemoveClassCategories(const CLSID& clsid, ULONG count, const CATID ids[],
                                         const char* which) {
        if (count && !ids)
            return E_POINTER;
        const std::string path = "CLSID\\" + FormatGuid(clsid) + "\\" + which;
        Key list;
        LSTATUS st = Key::Open(registry::Root::ClassesRoot, path, list);
        if (st == registry::ERROR_FILE_NOT_FOUND)
            return S_OK;
        if (st != registry::ERROR_SUCCESS)
            return RegistryError(st, "unregistering HKEY_CLASSES_ROOT\\" + path);
        for (ULONG i = 0; i < count; ++i) {
            st = list.DeleteTree(FormatGuid(ids[i]));
            if (st != registry::ERROR_SUCCESS && st != registry::ERROR_FILE_NOT_FOUND)
                return RegistryError(st, "unregistering HKEY_CLASSES_ROOT\\" + path + "\\" +
                                             FormatGuid(ids[i]));
        }
        registry::KeyInfo info;
        // Removes the list key once it is empty, so that no bare "Implemented Categories" key is
        // left. A category outside ids, or any value stored there, keeps it.
        if (list.QueryInfo(info) == registry::ERROR_SUCCESS && info.subkeys == 0 &&
            info.values == 0) {
            Key cls;
            // The list key is deleted through its parent. The outcome is not reported, because the
            // memberships asked for are already gone and an empty list key reads the same as a
            // missing one.
            if (Key::Open(registry::Root::ClassesRoot, "CLSID\\" + FormatGuid(clsid), cls) ==
                registry::ERROR_SUCCESS)
                cls.DeleteKey(which);
        }
        return S_OK;
    }
};

} // namespace

// Reached from CoGetClassObject for the built-in class id. It hands out a class factory, not a
// manager; the manager is made when the factory's CreateInstance is called.
HRESULT GetCategoryManagerClassObject(const IID& iid, void** ppv) {
    return ClassFactory<CategoryManager>::Create(iid, ppv);
}

} // namespace com
