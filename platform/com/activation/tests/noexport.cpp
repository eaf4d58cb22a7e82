// A library that serves no class: it lacks DllGetClassObject and DllUnregisterServer, and
// its DllRegisterServer fails with an error object. Its static start-up creates a widget
// where one is registered, as libraries that make a helper object when loaded do: the
// runtime is loading this library at that moment.
#include "com/activation/activation.h"
#include "com/errorinfo.h"
#include "test_component.h"

namespace {

inline constexpr const char* kNoExportRefusal = "this library registers nothing";

[[maybe_unused]] const bool g_madeAWidget = [] {
    ComPtr<IWidget> widget;
    if (SUCCEEDED(com::CreateInstance(CLSID_TestWidget, widget)))
        return true;
    com::ClearErrorInfo();
    return false;
}();

} // namespace

extern "C" PLATFORM_API HRESULT DllRegisterServer() {
    return com::ReportError(SELFREG_E_CLASS, kNoExportRefusal);
}
