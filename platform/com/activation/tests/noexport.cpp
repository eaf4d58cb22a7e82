// A library that serves no class: it lacks DllGetClassObject and DllUnregisterServer, and
// its DllRegisterServer fails with an error object.
#include "com/errorinfo.h"

inline constexpr const char* kNoExportRefusal = "this library registers nothing";

extern "C" PLATFORM_API HRESULT DllRegisterServer() {
    return com::ReportError(SELFREG_E_CLASS, kNoExportRefusal);
}
