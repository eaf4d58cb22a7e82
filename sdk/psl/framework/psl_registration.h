// Self-registration of a PSL library: the standard registration of its classes, then each PSL
// class recorded under the PSL component category CATID_MARLIX_PSL, in the library's fixed
// order. The category lists its classes in the order their class keys were written, which is
// the order of the library's class table: keep the table in the same order, since the HAL
// meets the PSLs in it and the first one it accepts wins. A library's exports.cpp holds
//
//   #include "psl/framework/psl_registration.h"
//   static const CLSID kPslOrder[] = {CLSID_FooPsl, CLSID_BarPsl};
//   MARLIX_PSL_LIBRARY_EXPORTS(kPslOrder)
//
// Registration: DllRegisterServer writes the standard keys; only when that succeeded are the
// classes added to the category (the category itself registered with locale 0x800 and an
// empty description). DllUnregisterServer removes the standard keys and then the classes'
// category entries, leaving the category registered. A refusal of the category manager makes
// the call fail with its HRESULT; the standard step before it is not undone.
#pragma once

#include <span>

#include "com/activation/categories.h"
#include "com/module.h"
#include "com/unknown.h"

namespace marlix {

// The system's category manager; throws com::Error when it cannot be created.
ComPtr<ICatRegister> StdComponentCategoryMgr();
// Registers the category with one record (locale 0x800, empty description); the manager's
// answer is not examined.
void RegisterMARLIXCategory(const CATID& category);
// With doReg: registers the category and records clsid as implementing it; without: removes
// clsid's entry for it and leaves the category. A refused class call is raised (com::Error
// with the manager's HRESULT).
void RegisterPSLInterface(const CATID& category, const CLSID& clsid, bool doReg);
// RegisterPSLInterface with CATID_MARLIX_PSL for each class, in order.
void Registration(bool doReg, std::span<const CLSID> pslClasses);

// The library's DllRegisterServer and DllUnregisterServer.
HRESULT PslRegisterServer(std::span<const CLSID> pslClasses) noexcept;
HRESULT PslUnregisterServer(std::span<const CLSID> pslClasses) noexcept;

} // namespace marlix

// The four exports of a PSL library; order is an array of its PSL class ids.
#define MARLIX_PSL_LIBRARY_EXPORTS(order)                                                          \
    extern "C" PLATFORM_API HRESULT DllGetClassObject(const CLSID& c, const IID& i, void** p) {    \
        return ::com::module::GetClassObject(c, i, p);                                             \
    }                                                                                              \
    extern "C" PLATFORM_API HRESULT DllCanUnloadNow() {                                            \
        return ::com::module::CanUnloadNow();                                                      \
    }                                                                                              \
    extern "C" PLATFORM_API HRESULT DllRegisterServer() {                                          \
        return ::marlix::PslRegisterServer(order);                                                 \
    }                                                                                              \
    extern "C" PLATFORM_API HRESULT DllUnregisterServer() {                                        \
        return ::marlix::PslUnregisterServer(order);                                               \
    }
