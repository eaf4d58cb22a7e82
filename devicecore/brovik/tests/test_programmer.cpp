// A programmer component for the tests: it registers in both catalog schemes, keeps the
// core it is handed and makes its controller info through it.
#include "brovik/catalog_registration.h"
#include "com/module.h"
#include "com/object.h"
#include "fixture.h"

namespace {

// Implements a programmer component that a test can register, connect and question.
// SetCoreConnection stores the core and counts the call, GetCore reports both, and WhichChip
// forwards to the stored core, so a connection must come first. Open and Close succeed without
// doing anything, while the memory and controller list calls answer E_NOTIMPL.
class TestProgrammer : public com::ComObject<TestProgrammer, IProgrammer, IProgrammer2, ICoreProbe,
                                             ISupportErrorInfo> {
public:
    HRESULT SetCoreConnection(ICore* core) override {
        // Null is the only thing refused here; unlike the test library, this class does not ask
        // for ICore2. The error return leaves an earlier connection in place.
        if (!core)
            return com::ReportError(E_POINTER, "No core given.", IProgrammer::iid,
                                    "TestProgrammer.Programmer.1");
        core_ = core;
        ++connections_;
        return S_OK;
    }
    HRESULT GetCore(ICore** core, LONG* connections) override {
        if (!core || !connections)
            return E_POINTER;
        *connections = connections_;
        return core_.CopyTo(core);
    }

    HRESULT get_Name(BSTR* out) override { return CopyText(kTestProgrammerName, out); }
    HRESULT get_Version(BSTR* out) override { return CopyText("1.0.0", out); }
    HRESULT get_Title(BSTR* out) override { return CopyText(kTestProgrammerTitle, out); }
    HRESULT Open(LONG) override { return S_OK; }
    HRESULT Close() override { return S_OK; }
    HRESULT WhichChip(EarConstants, BSTR, IControllerInfo** out) override {
        // Until SetCoreConnection has succeeded there is no core to call through.
        if (!core_)
            return E_UNEXPECTED;
        // The local Bstr owns the string, so name.get() stays valid for the whole call. The first
        // two arguments are ignored: the same chip name is requested whatever the caller passes.
        com::Bstr name("KM7049");
        return core_->CreateControllerInfo(name.get(), 4, out);
    }
    // The calls that answer E_NOTIMPL do not write their out parameters, so a caller must check
    // the HRESULT before reading them.
    HRESULT GetEmpty(EarConstants, SHORT, BSTR, IMemory**) override { return E_NOTIMPL; }
    HRESULT Init(EarConstants, IMemory**, LONG*) override { return E_NOTIMPL; }
    HRESULT Timing(EarConstants, LONG*) override { return E_NOTIMPL; }
    HRESULT Read(EarConstants, SHORT, IMemory**) override { return E_NOTIMPL; }
    HRESULT Write(EarConstants, SHORT, IMemory*) override { return E_NOTIMPL; }
    HRESULT Burn(EarConstants, SHORT, IMemory*, VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT get_Controllers(IControllers**) override { return E_NOTIMPL; }
    HRESULT InitEx(EarConstants, IMemory**, LONG*) override { return E_NOTIMPL; }
    HRESULT ReadEx(EarConstants, SHORT, IMemory**) override { return E_NOTIMPL; }
    HRESULT SwitchToMemory(EarConstants, SHORT) override { return E_NOTIMPL; }

private:
    ComPtr<ICore> core_;
    LONG connections_ = 0;
};

// manId and libraryId are not set here and keep what CatalogInfo gives them by default.
HRESULT CatalogStep(const com::module::ClassEntry& entry, bool registering) {
    brovik::CatalogInfo info;
    info.list = brovik::CatalogInfo::List::Programmers;
    info.name = kTestProgrammerName;
    info.title = kTestProgrammerTitle;
    return brovik::RegisterCatalogEntry(entry.clsid, info, registering);
}

const com::module::ClassTable classes{{
    {.clsid = CLSID_TestProgrammer,
     .create = &TestProgrammer::CreateInstance,
     .progId = "TestProgrammer.Programmer.1",
     .versionIndependentProgId = "TestProgrammer.Programmer",
     .description = "Programmer Class",
     .categories = {brovik::CATID_BrovikProgrammers},
     .typeLib = {},
     .programmable = true,
     .extra = &CatalogStep},
}};

} // namespace

COM_MODULE_EXPORTS()
