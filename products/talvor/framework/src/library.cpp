// The Library object of a Talvor product library: its identity, the keyed lists and its two
// products, made when the core connects; the shared Ext tables; registration.
#include <mutex>

#include "com/errorinfo.h"
#include "orsena/library_base.h"
#include "product.h"
#include "talvor/pal.h"
#include "talvor/rows.h"

namespace talvor {
namespace {

// Connects a core to a product library and publishes its products as a collection. Connecting runs
// under the mutex: the core is kept as ICore2, the value lists are built, and each product
// definition becomes a product initialised with that core and those lists. Products may be asked
// for before a connection, which then yields an empty collection. The free functions at the end
// pass list tables, parameter rows, registration and object creation on to callers.
constexpr const char* kOldCore =
    "This library is not compatible with 1.x versions of the BROVIK Core Component.";

class Library : public orsena::LibraryBase<Library> {
public:
    explicit Library(const LibraryDefinition* def) : LibraryBase(def->common), def_(*def) {}

    HRESULT SetCoreConnection(ICore* coreitf) override {
        std::lock_guard lock(mutex_);
        // The old core is dropped before the new one is queried, so a null argument and a core
        // without ICore2 both leave core_ null and end in the error below.
        core_.reset();
        if (coreitf)
            coreitf->QueryInterface(ICore2::iid, core_.put_void());
        if (!core_)
            return com::ReportError(DISP_E_BADINDEX_VALUE, kOldCore, ILibrary::iid,
                                    def_.common.progId);
        // CreateProducts can throw, so the work runs inside Guarded. The lists come first because
        // each product receives them in Initialise.
        return com::Guarded(ILibrary::iid, [&] {
            BuildValueLists();
            return CreateProducts();
        });
    }
    HRESULT get_Products(IProducts** out) override {
        if (!out)
            return E_POINTER;
        std::lock_guard lock(mutex_);
        // The empty collection is stored, so repeated calls before a connection hand out the same
        // object.
        if (!products_) {
            ComPtr<orsena::ProductCollection> empty;
            if (HRESULT hr = orsena::ProductCollection::Create(empty); FAILED(hr))
                return hr;
            products_ = empty.As<IProducts>();
        }
        return products_.CopyTo(out);
    }

private:
    // Either both products are listed or, when one fails, none: a caller never sees a product
    // that was only half built.
    HRESULT CreateProducts() {
        // Cleared first, so that every early return below leaves no old products listed.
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
        // Published only after the whole loop has succeeded.
        products_ = collection.As<IProducts>();
        return S_OK;
    }

    // Held by reference and not copied: the definition must outlive the library object.
    const LibraryDefinition& def_;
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
    return Library::CreateFor(def, outer, iid, ppv);
}

} // namespace talvor
