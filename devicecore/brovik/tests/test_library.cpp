// A product library for the tests: it registers in both catalog schemes with its maker and
// library ids and, as a real library does, refuses a core without ICore2.
#include "brovik/catalog_registration.h"
#include "com/module.h"
#include "com/object.h"
#include "fixture.h"

namespace {

// Implements a small COM class that accepts a core connection, answers with fixed data and lets a
// test read back what it was given. SetCoreConnection fills core_ and connections_, and GetCore
// reports both. The name, title and ids that the getters return also go into CatalogStep, so the
// live object and its registration agree.
class TestLibrary
    : public com::ComObject<TestLibrary, ILibrary, ILibrary2, ICoreProbe, ISupportErrorInfo> {
public:
    HRESULT SetCoreConnection(ICore* core) override {
        ComPtr<ICore2> core2;
        // Null is tested first, so no query is made on a missing core; both cases end in the same
        // error. core2 only shows that the interface is there and is dropped on return. A refusal
        // leaves core_ and connections_ as they were.
        if (!core || FAILED(ComPtr<ICore>(core).As(core2)))
            return com::ReportError(CTL_E_ILLEGALFUNCTIONCALL,
                                    "This library is not compatible with 1.x versions of the "
                                    "BROVIK Core Component.",
                                    ILibrary::iid);
        core_ = core;
        // Counts accepted calls, not live connections: nothing lowers it, and the same core set
        // twice gives 2.
        ++connections_;
        return S_OK;
    }
    HRESULT GetCore(ICore** core, LONG* connections) override {
        if (!core || !connections)
            return E_POINTER;
        *connections = connections_;
        return core_.CopyTo(core);
    }

    HRESULT get_Name(BSTR* out) override { return CopyText(kTestLibraryName, out); }
    HRESULT get_Version(BSTR* out) override { return CopyText("1.0.0", out); }
    HRESULT get_Title(BSTR* out) override { return CopyText(kTestLibraryTitle, out); }
    // Success with a null collection, so a caller must test the pointer as well as the HRESULT.
    HRESULT get_Products(IProducts** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return S_OK;
    }
    HRESULT get_ManID(SHORT* out) override { return Number(kTestManId, out); }
    HRESULT get_LibraryID(SHORT* out) override { return Number(kTestLibraryId, out); }

private:
    static HRESULT Number(SHORT n, SHORT* out) {
        if (!out)
            return E_POINTER;
        *out = n;
        return S_OK;
    }

    ComPtr<ICore> core_;
    LONG connections_ = 0;
};

// The info is the same in both directions; only the registering flag differs.
HRESULT CatalogStep(const com::module::ClassEntry& entry, bool registering) {
    brovik::CatalogInfo info;
    info.list = brovik::CatalogInfo::List::Libraries;
    info.name = kTestLibraryName;
    info.title = kTestLibraryTitle;
    info.manId = kTestManId;
    info.libraryId = kTestLibraryId;
    return brovik::RegisterCatalogEntry(entry.clsid, info, registering);
}

const com::module::ClassTable classes{{
    {.clsid = CLSID_TestLibrary,
     .create = &TestLibrary::CreateInstance,
     .progId = "TestLibrary.Library.1",
     .versionIndependentProgId = "TestLibrary.Library",
     .description = "Library Class",
     .categories = {brovik::CATID_BrovikLibraries},
     .typeLib = {},
     .programmable = true,
     .extra = &CatalogStep},
}};

} // namespace

COM_MODULE_EXPORTS()
