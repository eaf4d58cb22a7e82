// The Library object of an Orsena product library: its identity, the keyed lists and its two
// products, made when the core connects; parameter-list building; registration.
#include <mutex>

#include "brovik/catalog_registration.h"
#include "com/activation/regscript.h"
#include "com/errorinfo.h"
#include "objects.h"

namespace orsena {
namespace {

constexpr const char* kOldCore =
    "This library is not compatible with 1.x versions of the BROVIK Core Component.";
constexpr const char* kNeedsCore3 =
    "This library requires BROVIK Core Component version 3.0.0 or later.";

class Library : public LibraryBase<Library> {
public:
    explicit Library(const LibraryDefinition* def) : LibraryBase(*def) {}

    // A null core and a core without ICore2 end in the same error. Otherwise the lists are built
    // before the products, because Initialise receives them.
    HRESULT SetCoreConnection(ICore* coreitf) override {
        core_.reset();
        if (coreitf)
            coreitf->QueryInterface(ICore2::iid, core_.put_void());
        std::lock_guard lock(mutex_);
        if (!core_)
            return com::ReportError(DISP_E_BADINDEX_VALUE, kOldCore, ILibrary::iid);
        // The steps inside report failures through ThrowIfFailed, so they have to run under
        // Guarded, which gives the caller a result code.
        return com::Guarded(ILibrary::iid, [&] {
            BuildValueLists();
            ComPtr<ProductCollection> empty;
            com::ThrowIfFailed(ProductCollection::Create(empty));
            // CreateProducts stores its collection only at its end. Should it throw earlier,
            // get_Products hands out this empty collection and not products made for the previous
            // core.
            products_ = empty.As<IProducts>();
            CreateProducts();
            return S_OK;
        });
    }
    HRESULT get_Products(IProducts** out) override {
        if (!out)
            return E_POINTER;
        std::lock_guard lock(mutex_);
        return products_.CopyTo(out);
    }

private:
    void CreateProducts() {
        ComPtr<ProductCollection> collection;
        com::ThrowIfFailed(ProductCollection::Create(collection));
        // A failure inside a product (an old core) is told through the error object, which
        // the steps after it must not take away.
        std::optional<ComPtr<IErrorInfo>> kept;
        for (const ProductDefinition& p : identity_.products) {
            ComPtr<OrsenaProduct> product;
            // A product that cannot be made is left out, and the others still go in.
            if (FAILED(OrsenaProduct::Create(product, identity_, p)))
                continue;
            // Any error object found after Initialise must come from this product, so an older one
            // is removed first.
            com::ClearErrorInfo();
            product->Initialise(core_.get(), intLists_, extLists_);
            ComPtr<IErrorInfo> error;
            // GetErrorInfo takes the object away from the thread and answers S_FALSE when there is
            // none, so the test is for S_OK itself. Only the first product's error is kept.
            if (GetErrorInfo(0, error.put()) == S_OK && error && !kept)
                kept = error;
            com::Bstr name;
            if (FAILED(product->get_Name(name.put())))
                continue;
            collection->Add(std::u16string(name.view()), product.As<IProduct>());
        }
        products_ = collection.As<IProducts>();
        // Set last, so that no call made for a later product can replace it.
        if (kept)
            SetErrorInfo(0, kept->get());
    }
};

// There are three outcomes: -1 asks for the shared empty list, a known key gives its list, and an
// unknown key gives null, for which BuildParameterList sets no list. The pointer is borrowed from
// the set.
template <class Map, class List>
List* Lookup(const Map& map, std::int32_t key, List* empty) {
    if (key == -1)
        return empty;
    const auto it = map.find(key);
    return it == map.end() ? nullptr : it->second.get();
}

} // namespace

// The key of a list is its position in the tables, which is what the valueList and textList of a
// ParameterDefinition refer to. The lists read the tables of def in place, so def must outlive
// them and its vectors must not be resized. A failure throws.
ParameterListSet BuildListSet(ICore2* core, const LibraryDefinition& def, bool ext) {
    ParameterListSet set;
    const ListTables& tables = ext ? def.extLists : def.intLists;
    for (std::size_t k = 0; k < tables.values.size(); ++k) {
        // The core's fast lists read the library's tables in place and never write.
        auto& values = const_cast<std::vector<double>&>(tables.values[k]);
        ComPtr<IValueList> list;
        com::ThrowIfFailed(
            core->CreateFastValueList(static_cast<LONG>(values.size()), values.data(), list.put()));
        set.values[static_cast<std::int32_t>(k)] = list;
    }
    auto& texts = def.TextData(ext);
    for (std::size_t k = 0; k < texts.size(); ++k) {
        ComPtr<ITextList> list;
        com::ThrowIfFailed(core->CreateFastTextList(static_cast<LONG>(texts[k].size()),
                                                    texts[k].data(), list.put()));
        set.texts[static_cast<std::int32_t>(k)] = list;
    }
    // These serve the rows whose list key is -1.
    com::ThrowIfFailed(core->CreateFastValueList(0, nullptr, set.emptyValues.put()));
    com::ThrowIfFailed(core->CreateFastTextList(0, nullptr, set.emptyTexts.put()));
    return set;
}

// With a null *target a new list is made; otherwise the rows are added to the list found there. On
// failure the pointer in *target is not changed, but rows already added to an existing list stay
// in it.
HRESULT BuildParameterList(ICore* core, const ParameterListSet& lists,
                           const std::vector<ParameterDefinition>& rows, IParameters** target) {
    if (!core || !target)
        return E_POINTER;
    ComPtr<ICreateParameters> builder;
    ComPtr<IParameters> existing;
    if (*target) {
        existing = *target;
        if (HRESULT hr = existing.As(builder); FAILED(hr))
            return hr;
    } else if (HRESULT hr = core->CreateParameterList(builder.put()); FAILED(hr)) {
        return hr;
    }
    ComPtr<ICore3> core3;
    // CreateParameter3 belongs to ICore3, so an older core is turned away before any row is added.
    if (FAILED(core->QueryInterface(ICore3::iid, core3.put_void())) || !core3)
        return com::ReportError(DISP_E_BADINDEX_VALUE, kNeedsCore3, ILibrary::iid);
    for (const ParameterDefinition& row : rows) {
        com::Bstr name(std::u16string_view(row.name));
        if (existing) {
            com::Variant key(std::u16string_view(row.name));
            ComPtr<IParameter> there;
            // A parameter that is already there stays as it is, with its current value; the row
            // does not update it.
            if (SUCCEEDED(existing->get_Item(&key, there.put())) && there) {
                continue;
            }
            // Not finding the name is the normal case here, so an error object left by the lookup
            // must not reach the caller.
            com::ClearErrorInfo();
        }
        com::Bstr units(std::u16string_view(row.units));
        ComPtr<IParameter3> p;
        if (HRESULT hr = core3->CreateParameter3(
                name.get(), row.minimum, row.maximum, row.initial, row.type, units.get(),
                row.channel, row.group, row.subgroup, row.paramId,
                row.trimmerCompatible ? VARIANT_TRUE : VARIANT_FALSE, row.assignedToTrimmer,
                p.put());
            FAILED(hr))
            return hr;
        if (IValueList* v = Lookup(lists.values, row.valueList, lists.emptyValues.get()))
            p->SetList(v);
        if (ITextList* t = Lookup(lists.texts, row.textList, lists.emptyTexts.get()))
            p->SetTextList(t);
        if (HRESULT hr = builder->Add(p.get()); FAILED(hr))
            return hr;
    }
    ComPtr<IParameters> out;
    // The new reference is taken before the old one is released. When an existing list is
    // extended, the caller's reference is swapped for a fresh one.
    if (HRESULT hr = builder.As(out); FAILED(hr))
        return hr;
    if (*target)
        (*target)->Release();
    *target = out.Detach();
    return S_OK;
}

HRESULT RegisterLibrary(const LibraryDefinition& def, bool registering) noexcept {
    // Building the strings and the script can throw, and the function is noexcept, so an escaping
    // exception would end the process.
    try {
        brovik::CatalogInfo info;
        info.list = brovik::CatalogInfo::List::Libraries;
        // info borrows the character data of def, which stays alive for the whole call.
        info.name = def.name.c_str();
        info.title = def.title.c_str();
        info.manId = static_cast<std::uint32_t>(def.manId);
        info.libraryId = static_cast<std::uint32_t>(def.libraryId);
        // The catalog entry comes first in both directions; if it fails, the AppID keys are not
        // touched.
        if (HRESULT hr = brovik::RegisterCatalogEntry(def.clsid, info, registering); FAILED(hr))
            return hr;
        using Script = com::RegistrationScript;
        using Mark = Script::Mark;
        const std::string id = com::FormatGuid(def.appid);
        Script script;
        // AppID is shared by all applications on the machine, so NoRemove keeps the key itself
        // when this library unregisters its own two subkeys.
        Script::Key appIds("AppID", Mark::NoRemove);
        Script::Key own(id);
        own.Default(def.title);
        // By the Windows convention, a subkey named after the module leads to the GUID key through
        // its AppID value.
        Script::Key module(def.name + ".DLL");
        module.Set("AppID", id);
        appIds.Sub(std::move(own)).Sub(std::move(module));
        script.Root(registry::Root::ClassesRoot).keys.push_back(std::move(appIds));
        return registering ? script.Register() : script.Unregister();
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CreateLibrary(const LibraryDefinition& def, IUnknown* outer, const IID& iid, void** ppv) {
    return Library::CreateFor(def, outer, iid, ppv);
}

} // namespace orsena
