// The library's entry points. Class objects are handed out only while the library lies in
// the system folder (the folder of the component runtime, where the installed system keeps
// its libraries), unless HKLM\SOFTWARE\Vantrel\Brovik AnyLocation = 1 allows any folder.
#include "brovik/core.h"
#include "brovik/location_rule.h"
#include "com/errorinfo.h"
#include "com/module.h"

namespace {

constexpr const char* kWrongFolder =
    "BROVIK.DLL must be installed in the Windows System directory to function properly.";

} // namespace

extern "C" PLATFORM_API HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** ppv) {
    if (ppv)
        *ppv = nullptr;
    try {
        if (!brovik::AnyLocationAllowed() && !brovik::InRuntimeFolder())
            return com::ReportError(E_FAIL, kWrongFolder);
    } catch (...) {
        return com::HresultFromCurrentException();
    }
    return com::module::GetClassObject(clsid, iid, ppv);
}
extern "C" PLATFORM_API HRESULT DllCanUnloadNow() {
    return com::module::CanUnloadNow();
}
extern "C" PLATFORM_API HRESULT DllRegisterServer() {
    return com::module::RegisterServer();
}
extern "C" PLATFORM_API HRESULT DllUnregisterServer() {
    return com::module::UnregisterServer();
}
