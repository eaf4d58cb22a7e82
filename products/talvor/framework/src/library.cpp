// The Library object of a Talvor product library: its identity, the keyed lists and its two
// products, made when the core connects; the shared Ext tables; registration.
#include <mutex>

#include "com/errorinfo.h"
#include "product.h"
#include "talvor/rows.h"

namespace talvor {
namespace {

constexpr const char* kOldCore =
    "This library is not compatible with 1.x versions of the BROVIK Core Component.";

class Library : public com::ComObject<Library, ILibrary, ILibrary2, ISupportErrorInfo> {
public:
    explicit Library(const LibraryDefinition* def) : def_(*def) {}

    HRESULT SetCoreConnection(ICore* coreitf) override {
        std::lock_guard lock(mutex_);
        core_.reset();
        if (coreitf)
            coreitf->QueryInterface(ICore2::iid, core_.put_void());
        if (!core_)
            return com::ReportError(orsena::E_AUTOMATION, kOldCore, ILibrary::iid,
                                    def_.common.progId);
        return com::Guarded(ILibrary::iid, [&] {
            Fill(intLists_, def_.common.intLists, false);
            Fill(extLists_, def_.common.extLists, true);
            return CreateProducts();
        });
    }
    HRESULT get_Name(BSTR* out) override { return Text(def_.common.name, out); }
    HRESULT get_Version(BSTR* out) override { return Text(def_.common.version, out); }
    HRESULT get_Title(BSTR* out) override { return Text(def_.common.title, out); }
    HRESULT get_Products(IProducts** out) override {
        if (!out)
            return E_POINTER;
        std::lock_guard lock(mutex_);
        if (!products_) {
            ComPtr<orsena::ProductCollection> empty;
            if (HRESULT hr = orsena::ProductCollection::Create(empty); FAILED(hr))
                return hr;
            products_ = empty.As<IProducts>();
        }
        return products_.CopyTo(out);
    }
    HRESULT get_ManID(SHORT* out) override { return Number(def_.common.manId, out); }
    HRESULT get_LibraryID(SHORT* out) override { return Number(def_.common.libraryId, out); }

private:
    static HRESULT Text(const std::string& s, BSTR* out) {
        if (!out)
            return E_POINTER;
        *out = com::AllocBstr(s);
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    static HRESULT Number(SHORT v, SHORT* out) {
        if (!out)
            return E_POINTER;
        *out = v;
        return S_OK;
    }

    void Fill(orsena::ParameterListSet& set, const orsena::ListTables& tables, bool ext) {
        set = {};
        for (std::size_t k = 0; k < tables.values.size(); ++k) {
            // The core's fast lists read the library's tables in place and never write.
            auto& values = const_cast<std::vector<double>&>(tables.values[k]);
            ComPtr<IValueList> list;
            com::ThrowIfFailed(core_->CreateFastValueList(static_cast<LONG>(values.size()),
                                                          values.data(), list.put()));
            set.values[static_cast<std::int32_t>(k)] = list;
        }
        auto& texts = def_.common.TextData(ext);
        for (std::size_t k = 0; k < texts.size(); ++k) {
            ComPtr<ITextList> list;
            com::ThrowIfFailed(core_->CreateFastTextList(static_cast<LONG>(texts[k].size()),
                                                         texts[k].data(), list.put()));
            set.texts[static_cast<std::int32_t>(k)] = list;
        }
        com::ThrowIfFailed(core_->CreateFastValueList(0, nullptr, set.emptyValues.put()));
        com::ThrowIfFailed(core_->CreateFastTextList(0, nullptr, set.emptyTexts.put()));
    }

    // Either both products are listed or, when one fails, none: a caller never sees a product
    // that was only half built.
    HRESULT CreateProducts() {
        products_.reset();
        ComPtr<orsena::ProductCollection> collection;
        com::ThrowIfFailed(orsena::ProductCollection::Create(collection));
        for (const orsena::ProductDefinition& p : def_.common.products) {
            ComPtr<TalvorProduct> product;
            if (HRESULT hr = TalvorProduct::Create(product, def_, p); FAILED(hr))
                return hr;
            com::ClearErrorInfo();
            if (HRESULT hr = product->Initialise(core_.get(), intLists_, extLists_); FAILED(hr))
                return hr;
            collection->Add(com::Utf8ToUtf16(p.name), product.As<IProduct>());
        }
        products_ = collection.As<IProducts>();
        return S_OK;
    }

    const LibraryDefinition& def_;
    std::mutex mutex_;
    ComPtr<ICore2> core_;
    ComPtr<IProducts> products_;
    orsena::ParameterListSet intLists_, extLists_;
};

} // namespace

orsena::ListTables ExtLists() {
    return orsena::ExtLists();
}

std::vector<orsena::ParameterDefinition> ExtRows() {
    return {Row(u"SamplingRate", 0, 1, 0, fDiscrete, -1, 0, u"", 0, 0, 0, 0),
            Row(u"MS0PullUpDown", 0, 1, 0, fDiscrete, -1, 1, u"", 0, 0, 0, 0),
            Row(u"MS1PullUpDown", 0, 1, 0, fDiscrete, -1, 1, u"", 0, 0, 0, 0)};
}

HRESULT RegisterLibrary(const LibraryDefinition& def, bool registering) noexcept {
    return orsena::RegisterLibrary(def.common, registering);
}

HRESULT CreateLibrary(const LibraryDefinition& def, IUnknown* outer, const IID& iid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    ComPtr<Library> library;
    if (HRESULT hr = Library::Create(library, &def); FAILED(hr))
        return hr;
    return library->QueryInterface(iid, ppv);
}

} // namespace talvor
