/*
 * Writes or removes a component's catalog entry and AppID keys from one set of ComponentValues,
 * the same flag choosing the direction in both functions, and copies strings out to COM callers.
 * Each function is noexcept and reports failure through its HRESULT.
 */
#include "brovik/catalog_registration.h"
#include "com/activation/regscript.h"
#include "com/bstr.h"
#include "com/module.h"
#include "programmer/component.h"

namespace programmer {

HRESULT RegisterProgrammerCatalog(const ComponentValues& values, bool registering) noexcept {
    brovik::CatalogInfo info;
    info.list = brovik::CatalogInfo::List::Programmers;
    info.name = values.name;
    info.title = values.title;
    return brovik::RegisterCatalogEntry(values.clsid, info, registering);
}

// HKCR\AppID\{appid} named by the component, and HKCR\AppID\<module file> pointing at it.
HRESULT RegisterAppId(const ComponentValues& values, bool registering) noexcept {
    try {
        using Script = com::RegistrationScript;
        using Mark = Script::Mark;
        const std::string id = com::FormatGuid(values.appId);
        Script script;
        // AppID holds the entries of other COM servers too, so it is marked NoRemove, unlike the
        // two keys placed under it.
        Script::Key appIds("AppID", Mark::NoRemove);
        Script::Key own(id);
        own.Default(values.name);
        Script::Key module(values.moduleFileName);
        module.Set("AppID", id);
        appIds.Sub(std::move(own)).Sub(std::move(module));
        script.Root(registry::Root::ClassesRoot).keys.push_back(std::move(appIds));
        return registering ? script.Register() : script.Unregister();
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CopyString(BSTR text, BSTR* out) noexcept {
    if (!out)
        return E_POINTER;
    *out = SysAllocStringLen(text, text ? SysStringLen(text) : 0);
    // A null text still yields an allocated empty string, so null here means that the allocation
    // failed.
    return *out ? S_OK : E_OUTOFMEMORY;
}

} // namespace programmer
