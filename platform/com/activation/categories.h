// Component categories: the category manager that registers categories and the classes
// that implement or require them, and enumerates them. Created as callers do elsewhere:
//   CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
//                    ICatInformation::iid, &p)
// (served by the runtime itself, no registration needed).
//
// The registry layout it works on:
//   HKCR\Component Categories\{catid}           value "<lcid in hex>" = description
//   HKCR\CLSID\{clsid}\Implemented Categories\{catid}   (key only)
//   HKCR\CLSID\{clsid}\Required Categories\{catid}      (key only)
// Key names are written with upper-case digits; lookups match either case.
//
// What callers rely on:
// - EnumClassesOfCategories lists, in the order the classes were registered (the order in
//   which their HKCR\CLSID\{clsid} keys were created; a class registered again moves to the
//   end), the classes under HKCR\CLSID that implement at least one of the given categories
//   (cImplemented (ULONG)-1: any class) and whose required categories are all among the
//   given ones (cRequired (ULONG)-1: no condition). The list is taken when the call is made.
//   The other enumerations (categories, a class's categories) stay in class id text order.
// - A description is looked up for the locale asked, else for 0x409, else any locale.
// - Unregistering a class's categories removes its category keys, and the Implemented /
//   Required Categories key once empty. Unregistering a category removes its key, never
//   HKCR\Component Categories itself.
// - A registry store that cannot be read gives the failure (REGDB_E_READREGDB for a damaged
//   or foreign store) with an error object, never an empty list or S_FALSE.
// - Every enumerator (IEnumGUID, IEnumCATEGORYINFO) walks its own copy: Next(n, out,
//   fetched) delivers up to n (S_OK when n, S_FALSE when fewer; null out, or null fetched
//   with n other than 1, gives E_POINTER); Skip(n) gives S_FALSE when fewer than n were
//   left; Reset; Clone at the same position.
#pragma once

#include "com/dispatch.h"
#include "com/types.h"
#include "com/unknown.h"

inline constexpr CLSID CLSID_StdComponentCategoriesMgr =
    MakeGuid("{0002E005-0000-0000-C000-000000000046}");

inline constexpr HRESULT CAT_E_CATIDNOEXIST = MakeHresult(0x80040160);
inline constexpr HRESULT CAT_E_NODESCRIPTION = MakeHresult(0x80040161);

struct CATEGORYINFO {
    CATID catid{};
    LCID lcid = 0;
    OLECHAR szDescription[128] = {}; // zero-terminated, cut to fit
};

struct IEnumGUID : IUnknown {
    static constexpr IID iid = MakeGuid("{0002E000-0000-0000-C000-000000000046}");
    using base_interface = IUnknown;
    virtual HRESULT Next(ULONG celt, GUID* rgelt, ULONG* pceltFetched) = 0;
    virtual HRESULT Skip(ULONG celt) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumGUID** ppenum) = 0;

protected:
    ~IEnumGUID() = default;
};
using IEnumCLSID = IEnumGUID;
using IEnumCATID = IEnumGUID;

struct IEnumCATEGORYINFO : IUnknown {
    static constexpr IID iid = MakeGuid("{0002E011-0000-0000-C000-000000000046}");
    using base_interface = IUnknown;
    virtual HRESULT Next(ULONG celt, CATEGORYINFO* rgelt, ULONG* pceltFetched) = 0;
    virtual HRESULT Skip(ULONG celt) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumCATEGORYINFO** ppenum) = 0;

protected:
    ~IEnumCATEGORYINFO() = default;
};

struct ICatRegister : IUnknown {
    static constexpr IID iid = MakeGuid("{0002E012-0000-0000-C000-000000000046}");
    using base_interface = IUnknown;
    // Creates each category's key and sets its description for its locale.
    virtual HRESULT RegisterCategories(ULONG cCategories, const CATEGORYINFO rgCategoryInfo[]) = 0;
    virtual HRESULT UnRegisterCategories(ULONG cCategories, const CATID rgcatid[]) = 0;
    virtual HRESULT RegisterClassImplCategories(const CLSID& rclsid, ULONG cCategories,
                                                const CATID rgcatid[]) = 0;
    virtual HRESULT UnRegisterClassImplCategories(const CLSID& rclsid, ULONG cCategories,
                                                  const CATID rgcatid[]) = 0;
    virtual HRESULT RegisterClassReqCategories(const CLSID& rclsid, ULONG cCategories,
                                               const CATID rgcatid[]) = 0;
    virtual HRESULT UnRegisterClassReqCategories(const CLSID& rclsid, ULONG cCategories,
                                                 const CATID rgcatid[]) = 0;

protected:
    ~ICatRegister() = default;
};

struct ICatInformation : IUnknown {
    static constexpr IID iid = MakeGuid("{0002E013-0000-0000-C000-000000000046}");
    using base_interface = IUnknown;
    // Every registered category with its description for lcid.
    virtual HRESULT EnumCategories(LCID lcid, IEnumCATEGORYINFO** ppenumCategoryInfo) = 0;
    // The description as a new BSTR (free it with SysFreeString). CAT_E_CATIDNOEXIST for
    // an unknown category, CAT_E_NODESCRIPTION when it has no description.
    virtual HRESULT GetCategoryDesc(const CATID& rcatid, LCID lcid, BSTR* pszDesc) = 0;
    virtual HRESULT EnumClassesOfCategories(ULONG cImplemented, const CATID rgcatidImpl[],
                                            ULONG cRequired, const CATID rgcatidReq[],
                                            IEnumGUID** ppenumClsid) = 0;
    // S_OK when the class meets the same conditions, else S_FALSE.
    virtual HRESULT IsClassOfCategories(const CLSID& rclsid, ULONG cImplemented,
                                        const CATID rgcatidImpl[], ULONG cRequired,
                                        const CATID rgcatidReq[]) = 0;
    virtual HRESULT EnumImplCategoriesOfClass(const CLSID& rclsid, IEnumGUID** ppenumCatid) = 0;
    virtual HRESULT EnumReqCategoriesOfClass(const CLSID& rclsid, IEnumGUID** ppenumCatid) = 0;

protected:
    ~ICatInformation() = default;
};
