// Creating objects by class id: the registry lookup of in-process servers, loading their
// libraries, ProgIDs, and the table of loaded component libraries.
//
// What callers rely on:
// - A class is found under HKCR\CLSID\{clsid}\InprocServer32, whose default value is the
//   absolute path of the component library. The library is loaded with dynlib (never
//   searched for), DllGetClassObject is bound and asked for the class object. Only
//   in-process servers exist: a class context without CLSCTX_INPROC_SERVER finds nothing.
// - Failures, each with an error object (com/errorinfo.h) whose description names what is
//   missing:
//     REGDB_E_CLASSNOTREG     the class id is not registered, or has no InprocServer32 path
//     CO_E_DLLNOTFOUND        the registered path is not absolute
//     HRESULT_MOD_NOT_FOUND   no file at the path, or the loader refused it (its reason is
//                             in the text)
//     HRESULT_PROC_NOT_FOUND  the library lacks DllGetClassObject
//     REGDB_E_READREGDB       the registry store cannot be used (damaged or foreign, not
//                             openable, not readable); another failure of the store comes
//                             as HRESULT_FROM_WIN32 of its status (ERROR_BUSY: kept locked)
//   A failure of DllGetClassObject or of the class factory is returned unchanged, with the
//   error object the component set.
// - A library stays loaded while anything of it may be alive: it goes only when
//   CoFreeUnusedLibraries finds its DllCanUnloadNow answering S_OK. A library without
//   DllCanUnloadNow stays for the life of the process. Nothing is unloaded at exit.
// - A library's static start-up, and its DllCanUnloadNow, may create objects themselves
//   (on the same thread); its static destructors run after the table of libraries is let go.
// - The runtime itself serves CLSID_StdComponentCategoriesMgr (com/activation/categories.h),
//   with no registration needed.
// - CoInitialize / CoUninitialize keep a per-thread count and nothing else: there are no
//   apartments, creation works without them, and objects may be used from any thread as
//   their classes allow.
// - ProgIDs: HKCR\<ProgID>\CLSID holds the class id; a version-independent ProgID's CurVer
//   names the current versioned ProgID, which is followed first.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "com/bstr.h"
#include "com/types.h"
#include "com/unknown.h"
#include "platform_export.h"

using CLSCTX = DWORD;
inline constexpr CLSCTX CLSCTX_INPROC_SERVER = 0x1;
inline constexpr CLSCTX CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr CLSCTX CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr CLSCTX CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr CLSCTX CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
inline constexpr CLSCTX CLSCTX_SERVER =
    CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
inline constexpr CLSCTX CLSCTX_ALL = CLSCTX_SERVER | CLSCTX_INPROC_HANDLER;

inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;

// S_OK for the first call on a thread, S_FALSE for the ones after it.
PLATFORM_API HRESULT CoInitialize(void* reserved);
PLATFORM_API HRESULT CoInitializeEx(void* reserved, DWORD flags);
PLATFORM_API void CoUninitialize();

// The class object of clsid (serverInfo must be null), answered for iid.
PLATFORM_API HRESULT CoGetClassObject(const CLSID& clsid, CLSCTX context, void* serverInfo,
                                      const IID& iid, void** ppv);
// A new object of clsid through its class factory; outer aggregates it (iid must then be
// IUnknown).
PLATFORM_API HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, CLSCTX context,
                                      const IID& iid, void** ppv);
// Unloads every loaded component library whose DllCanUnloadNow answers S_OK.
PLATFORM_API void CoFreeUnusedLibraries();

// HKCR\<progId>\CLSID (after CurVer). CO_E_CLASSSTRING when the ProgID is not registered
// or names no valid class id.
PLATFORM_API HRESULT CLSIDFromProgID(std::string_view progId, CLSID* clsid);
PLATFORM_API HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid);
// HKCR\CLSID\{clsid}\ProgID; REGDB_E_CLASSNOTREG when the class has none.
PLATFORM_API HRESULT ProgIDFromCLSID(const CLSID& clsid, std::string* progId);
// A braced class id ("{...}", digits in either case) or else a registered ProgID.
PLATFORM_API HRESULT CLSIDFromString(std::string_view text, CLSID* clsid);
PLATFORM_API HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);
// Writes "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper case) and its zero; returns the
// characters written including the zero (39), or 0 when size is below 39.
PLATFORM_API int StringFromGUID2(const GUID& guid, char* buffer, int size);
PLATFORM_API int StringFromGUID2(const GUID& guid, OLECHAR* buffer, int size);

namespace com {

// Typed creation: ComPtr<IWidget> w; com::CreateInstance(CLSID_Widget, w);
template <class T>
HRESULT CreateInstance(const CLSID& clsid, ComPtr<T>& out, CLSCTX context = CLSCTX_ALL) {
    return CoCreateInstance(clsid, nullptr, context, IidOf<T>(), out.put_void());
}

// The canonical path of every component library loaded now, in sorted order (for
// diagnostics and tests).
PLATFORM_API std::vector<std::string> LoadedComponentLibraries();

} // namespace com
