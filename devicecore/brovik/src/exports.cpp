// The library's entry points. Class objects are handed out only while the library lies in
// the system folder (the folder of the component runtime, where the installed system keeps
// its libraries), unless HKLM\SOFTWARE\Vantrel\Brovik AnyLocation = 1 allows any folder.
#include <filesystem>
#include <system_error>

#include "brovik/core.h"
#include "com/errorinfo.h"
#include "com/module.h"
#include "dynlib/dynlib.h"
#include "registry/registry.h"

namespace {

constexpr const char* kWrongFolder =
    "BROVIK.DLL must be installed in the Windows System directory to function properly.";

bool AnyLocationAllowed() {
    registry::Key key;
    uint32_t value = 0;
    return registry::Key::Open(registry::Root::LocalMachine, brovik::kBrovikKey, key,
                               registry::Access::Read) == registry::ERROR_SUCCESS &&
           key.GetDword(brovik::kAnyLocationValue, value) == registry::ERROR_SUCCESS && value == 1;
}

// One folder however it is spelled: through links, or in other letter case where the file
// system ignores case. Where it does not, names that differ in case are two folders.
bool InSystemFolder() {
    const std::string system =
        dynlib::FolderOf(dynlib::ModulePathOf(reinterpret_cast<const void*>(&SysAllocString)));
    const std::string own = com::module::ModuleFolder();
    if (system.empty() || own.empty())
        return false;
    std::error_code ec;
    return std::filesystem::equivalent(system, own, ec) && !ec;
}

} // namespace

extern "C" PLATFORM_API HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** ppv) {
    if (ppv)
        *ppv = nullptr;
    try {
        if (!AnyLocationAllowed() && !InSystemFolder())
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
