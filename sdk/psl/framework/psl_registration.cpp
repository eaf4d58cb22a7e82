/*
 * Files a library's PSL classes under one component category, or removes them, around the standard
 * COM registration step. Control runs from the two noexcept entry points through Registration to
 * one category-manager call per class. Below the entry points failures travel as com::Error;
 * com::Guarded turns them back into an HRESULT, so no exception crosses the library boundary.
 */
#include "psl/framework/psl_registration.h"

#include "com/activation/activation.h"
#include "com/errorinfo.h"
#include "com/object.h"
#include "core/model/interfaces.h"

namespace marlix {

namespace {
// The system default locale, under which the category's record is kept.
constexpr LCID kSystemDefaultLocale = 0x800;
} // namespace

ComPtr<ICatRegister> StdComponentCategoryMgr() {
    ComPtr<ICatRegister> manager;
    const HRESULT hr =
        CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                         ICatRegister::iid, manager.put_void());
    if (FAILED(hr))
        throw com::Error(hr, {}, ICatRegister::iid);
    return manager;
}

void RegisterMARLIXCategory(const CATID& category) {
    CATEGORYINFO info;
    info.catid = category;
    info.lcid = kSystemDefaultLocale;
    StdComponentCategoryMgr()->RegisterCategories(1, &info);
}

void RegisterPSLInterface(const CATID& category, const CLSID& clsid, bool doReg) {
    ComPtr<ICatRegister> manager = StdComponentCategoryMgr();
    HRESULT hr;
    if (doReg) {
        RegisterMARLIXCategory(category);
        hr = manager->RegisterClassImplCategories(clsid, 1, &category);
    } else {
        hr = manager->UnRegisterClassImplCategories(clsid, 1, &category);
    }
    if (FAILED(hr))
        throw com::Error(hr, {}, ICatRegister::iid);
}

void Registration(bool doReg, std::span<const CLSID> pslClasses) {
    // The first class that throws ends the loop: classes before it keep their changed entries and
    // those after it are not attempted.
    for (const CLSID& clsid : pslClasses)
        RegisterPSLInterface(CATID_MARLIX_PSL, clsid, doReg);
}

HRESULT PslRegisterServer(std::span<const CLSID> pslClasses) noexcept {
    const HRESULT hr = com::module::RegisterServer();
    if (FAILED(hr))
        return hr;
    const HRESULT cat = com::Guarded(ICatRegister::iid, [&] { Registration(true, pslClasses); });
    // Returning hr instead of S_OK keeps any other success code of the standard step visible to
    // the caller.
    return FAILED(cat) ? cat : hr;
}

HRESULT PslUnregisterServer(std::span<const CLSID> pslClasses) noexcept {
    const HRESULT hr = com::module::UnregisterServer();
    if (FAILED(hr))
        return hr;
    const HRESULT cat = com::Guarded(ICatRegister::iid, [&] { Registration(false, pslClasses); });
    return FAILED(cat) ? cat : hr;
}

} // namespace marlix
