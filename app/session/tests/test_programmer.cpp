// A programmer component for the session's tests, listed in the core's catalog as "VrlUSB":
// the first Open of each object fails, as a box that was just released may, and the second
// succeeds. SwitchToMemory succeeds for memories 0 to 3 of an open programmer.
#include "brovik/catalog_registration.h"
#include "brovik/programmer.h"
#include "com/errorinfo.h"
#include "com/module.h"
#include "com/object.h"

namespace {

constexpr CLSID CLSID_SessionTestProgrammer = MakeGuid("{5B9E21C4-7A0D-4F63-8C15-2E4D6F8A9B01}");
constexpr const char* kProgId = "SessionTest.VrlUSB.1";

// The chip, image and burn calls, get_Controllers included, return E_NOTIMPL and leave their out
// pointers untouched, so a test that needs a chip's contents cannot get them from here.
class TestProgrammer
    : public com::ComObject<TestProgrammer, IProgrammer, IProgrammer2, ISupportErrorInfo> {
public:
    // The core is checked for null but not kept, so no reference is taken and none has to be
    // released.
    HRESULT SetCoreConnection(ICore* core) override { return core ? S_OK : E_POINTER; }
    HRESULT get_Name(BSTR* out) override { return Text("VrlUSB", out); }
    HRESULT get_Version(BSTR* out) override { return Text("1.0.0", out); }
    HRESULT get_Title(BSTR* out) override { return Text("Session test programmer", out); }
    HRESULT Open(LONG) override {
        // The counter rises on failure too: the first call sees 0 and leaves open_ false, the
        // second sees 1 and opens. Close does not reset it, so reopening the same object succeeds
        // at once, while a new object starts with a failure again.
        if (opens_++ == 0)
            return com::ReportError(0x800405EF, "The box does not answer.", IProgrammer::iid,
                                    kProgId);
        open_ = true;
        return S_OK;
    }
    HRESULT Close() override {
        open_ = false;
        return S_OK;
    }
    HRESULT WhichChip(EarConstants, BSTR, IControllerInfo**) override { return E_NOTIMPL; }
    HRESULT GetEmpty(EarConstants, SHORT, BSTR, IMemory**) override { return E_NOTIMPL; }
    HRESULT Init(EarConstants, IMemory**, LONG*) override { return E_NOTIMPL; }
    HRESULT Timing(EarConstants, LONG*) override { return E_NOTIMPL; }
    HRESULT Read(EarConstants, SHORT, IMemory**) override { return E_NOTIMPL; }
    HRESULT Write(EarConstants, SHORT, IMemory*) override { return E_NOTIMPL; }
    HRESULT Burn(EarConstants, SHORT, IMemory*, VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT get_Controllers(IControllers**) override { return E_NOTIMPL; }
    HRESULT InitEx(EarConstants, IMemory**, LONG*) override { return E_NOTIMPL; }
    HRESULT ReadEx(EarConstants, SHORT, IMemory**) override { return E_NOTIMPL; }
    HRESULT SwitchToMemory(EarConstants, SHORT memoryno) override {
        // A closed programmer fails the same way as a bad number, so Open must have succeeded
        // first. Once open, 0 and 3 pass while -1 and 4 are refused.
        if (!open_ || memoryno < 0 || memoryno > 3)
            return com::ReportError(0x800405F0, "Memory number out of range.", IProgrammer::iid,
                                    kProgId);
        return S_OK;
    }

private:
    static HRESULT Text(const char* text, BSTR* out) {
        // Null is refused before anything is allocated; on success the caller owns the BSTR, as
        // COM requires.
        if (!out)
            return E_POINTER;
        *out = com::AllocBstr(text);
        return S_OK;
    }
    int opens_ = 0;
    bool open_ = false;
};

// Serves registering and unregistering alike, passing the flag on. The class id comes from the
// table entry, so it is not repeated here.
HRESULT CatalogStep(const com::module::ClassEntry& entry, bool registering) {
    brovik::CatalogInfo info;
    info.list = brovik::CatalogInfo::List::Programmers;
    info.name = "VrlUSB";
    info.title = "Session test programmer";
    return brovik::RegisterCatalogEntry(entry.clsid, info, registering);
}

const com::module::ClassTable classes{{
    {.clsid = CLSID_SessionTestProgrammer,
     .create = &TestProgrammer::CreateInstance,
     .progId = kProgId,
     .versionIndependentProgId = "SessionTest.VrlUSB",
     .description = "Programmer Class",
     .categories = {brovik::CATID_BrovikProgrammers},
     .typeLib = {},
     .programmable = true,
     .extra = &CatalogStep},
}};

} // namespace

COM_MODULE_EXPORTS()
