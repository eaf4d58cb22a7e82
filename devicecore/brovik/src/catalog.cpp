// Catalogs and their entries, and reading them from the registry store. A component that
// lacks its name or title, or holds a longer one than a catalog takes, is left out; a
// store that cannot be read gives an empty catalog and never fails the core.
#include "catalog.h"

#include "com/activation/activation.h"
#include "com/activation/categories.h"
#include "com/collections.h"
#include "com/enum.h"
#include "com/object.h"
#include "registry/registry.h"

namespace brovik {

namespace {

// Texts of at most 512 bytes with the terminating zero.
constexpr size_t kMaxText = 511;

// Gives false for a missing value, a failed read, an overlong text or a text that ends up as a
// null Bstr. A text of 511 bytes still passes and one of 512 is refused; in both the missing and
// the overlong case out is left as it was.
bool ReadText(const registry::Key& key, const char* name, com::Bstr& out) {
    std::string text;
    if (key.GetString(name, text) != registry::ERROR_SUCCESS || text.size() > kMaxText)
        return false;
    out = com::Bstr(std::string_view(text));
    return !out.IsNull();
}

// The low 16 bits of a number; 0 when it is missing.
SHORT ReadId(const registry::Key& key, const char* name) {
    uint32_t value = 0;
    if (key.GetDword(name, value) != registry::ERROR_SUCCESS)
        return 0;
    // A number of 0x00018001 keeps 0x8001, which reads as -32767 in a SHORT, so ids above 32767
    // come out negative.
    return static_cast<SHORT>(static_cast<uint16_t>(value & 0xFFFF));
}

// Name and title are required, while the two ids fall back to 0. The name's value name is a
// parameter because the two readers below keep it under different ones. After false, out may be
// partly filled, so the callers drop the record.
bool ReadRecord(const registry::Key& key, const char* nameValue, const CLSID& clsid,
                CatalogRecord& out) {
    out.clsid = clsid;
    if (!ReadText(key, nameValue, out.name) || !ReadText(key, "Title", out.title))
        return false;
    out.manId = ReadId(key, "ManID");
    out.libraryId = ReadId(key, "LibraryID");
    return true;
}

// Holds its own copy of the record and a counted reference to the core, so it depends neither on
// the catalog that listed it nor on the records it was made from.
class CatalogEntry
    : public com::ComObject<CatalogEntry, ICatalogEntry, ICatalogEntry2, ISupportErrorInfo> {
public:
    CatalogEntry(ICore* core, const CatalogRecord& record) : core_(core), record_(record) {}

    HRESULT get_Name(BSTR* out) override { return record_.name.CopyTo(out); }
    HRESULT get_Title(BSTR* out) override { return record_.title.CopyTo(out); }
    HRESULT get_ManID(SHORT* out) override {
        if (!out)
            return E_POINTER;
        *out = record_.manId;
        return S_OK;
    }
    HRESULT get_LibraryID(SHORT* out) override {
        if (!out)
            return E_POINTER;
        *out = record_.libraryId;
        return S_OK;
    }

    HRESULT CreateObject(IDispatch** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // Created through the registry store, from the absolute path it names.
        ComPtr<ISupportsCatalog> object;
        HRESULT hr = com::CreateInstance(record_.clsid, object);
        if (FAILED(hr))
            return hr;
        // The component gets its core before the caller sees it. If this step fails, the ComPtr
        // releases the new component and out stays null.
        hr = object->SetCoreConnection(core_.get());
        if (FAILED(hr))
            return hr;
        return object->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(out));
    }

private:
    ComPtr<ICore> core_;
    CatalogRecord record_;
};

class Catalog : public com::ComObject<Catalog, ICatalog, ISupportErrorInfo> {
public:
    // A failed entry throws out of the loop, and Guarded turns the exception into an HRESULT.
    // Entries already added stay in items_, which NewCatalog relies on.
    HRESULT Fill(ICore* core, const CatalogRecords& records) {
        return com::Guarded([&] {
            for (const CatalogRecord& r : records) {
                ComPtr<CatalogEntry> entry;
                com::ThrowIfFailed(CatalogEntry::Create(entry, core, r));
                items_.Add(std::u16string(r.name.view()), ComPtr<ICatalogEntry>(entry.get()));
            }
        });
    }

    HRESULT get_Count(LONG* out) override {
        if (!out)
            return E_POINTER;
        *out = static_cast<LONG>(items_.Count());
        return S_OK;
    }
    HRESULT get_Item(VARIANT* index, ICatalogEntry** out) override {
        return com::Guarded([&] { return items_.Item(index, out); });
    }
    HRESULT get__NewEnum(IUnknown** out) override { return com::NewCollectionEnum(this, out); }

    ULONG EnumCount() const { return items_.Count(); }
    HRESULT EnumItem(ULONG i, VARIANT* v) const { return items_.EnumItem(i, v); }

private:
    com::KeyedItems<ICatalogEntry> items_;
};

} // namespace

void ReadCategory(const CATID& category, CatalogRecords& records) {
    ComPtr<ICatInformation> cats;
    if (FAILED(com::CreateInstance(CLSID_StdComponentCategoriesMgr, cats)))
        return;
    ComPtr<IEnumGUID> classes;
    // One implemented category is asked for; the count of -1 with a null list means that the
    // categories a class requires do not matter.
    if (FAILED(cats->EnumClassesOfCategories(1, &category, static_cast<ULONG>(-1), nullptr,
                                             classes.put())) ||
        !classes)
        return;
    GUID batch[64];
    for (;;) {
        ULONG fetched = 0;
        // With 100 classes the first call gives 64 and S_OK, the second 36 and S_FALSE. The last
        // batch therefore arrives together with the end signal, and its entries must be handled
        // before hr is tested for the end.
        const HRESULT hr = classes->Next(64, batch, &fetched);
        if (FAILED(hr))
            break;
        for (ULONG i = 0; i < fetched; ++i) {
            const std::string key =
                "CLSID\\" + com::FormatGuid(batch[i], true) + "\\" + kCatalogInfoKey;
            registry::Key info;
            // A class in the category without a readable info key is skipped, and the rest of the
            // batch goes on.
            if (registry::Key::Open(registry::Root::ClassesRoot, key, info,
                                    registry::Access::Read) != registry::ERROR_SUCCESS)
                continue;
            CatalogRecord r;
            if (ReadRecord(info, "Name", batch[i], r))
                records.push_back(std::move(r));
        }
        if (hr != S_OK)
            break;
    }
}

// Counterpart of ReadCategory that needs no category manager: the class id comes from the subkey's
// name instead of an enumerator. A list key that cannot be opened adds nothing.
void ReadList(const char* list, CatalogRecords& records) {
    registry::Key root;
    if (registry::Key::Open(registry::Root::LocalMachine, std::string(kBrovikKey) + "\\" + list,
                            root, registry::Access::Read) != registry::ERROR_SUCCESS)
        return;
    for (uint32_t i = 0;; ++i) {
        std::string name;
        // Any error ends the list, the normal end of the subkeys as well as a failed read; records
        // found so far are kept.
        if (root.EnumKey(i, name) != registry::ERROR_SUCCESS)
            break;
        // Only subkeys named by a braced class id count; others are passed over.
        const std::optional<GUID> clsid = com::ParseGuid(name);
        if (!clsid)
            continue;
        registry::Key sub;
        if (root.Open(name, sub, registry::Access::Read) != registry::ERROR_SUCCESS)
            continue;
        CatalogRecord r;
        if (ReadRecord(sub, "", *clsid, r))
            records.push_back(std::move(r));
    }
}

// Null records are allowed and give an empty catalog, which is what the core passes when its list
// could not even be allocated. The records are needed only during the call, since each entry
// copies its own. On success the caller owns one reference to the catalog.
HRESULT NewCatalog(ICore* core, std::shared_ptr<const CatalogRecords> records, ICatalog** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    ComPtr<Catalog> catalog;
    const HRESULT hr = Catalog::Create(catalog);
    if (FAILED(hr))
        return hr;
    // An entry that cannot be made ends the filling; the catalog keeps those made before.
    if (records && FAILED(catalog->Fill(core, *records)))
        com::ClearErrorInfo();
    *out = catalog.Detach();
    return S_OK;
}

} // namespace brovik
