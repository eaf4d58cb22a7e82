// The catalog entry every programmer component and product library registers for itself,
// in both schemes the core reads: the class's own key
//   HKCR\CLSID\{clsid}\Brovik Catalog Info   Name, Title (texts) [, ManID, LibraryID]
// and the core's list
//   HKLM\SOFTWARE\Vantrel\Brovik\<Programmers|Libraries>\{clsid}   (default) = name,
//   Title [, ManID, LibraryID]
// The component category itself is a class-table entry of the component. Unregistration
// removes the entry's keys and never the parents.
//
//   .extra = [](const com::module::ClassEntry& e, bool registering) {
//       return brovik::RegisterCatalogEntry(e.clsid, kMyCatalogInfo, registering);
//   }
#pragma once

#include <optional>
#include <string>

#include "brovik/core.h"
#include "com/activation/regscript.h"

namespace brovik {

struct CatalogInfo {
    enum class List { Programmers, Libraries };
    List list = List::Programmers;
    const char* name = "";
    const char* title = "";
    // The maker and library ids: product libraries register them, programmer components not.
    std::optional<uint32_t> manId;
    std::optional<uint32_t> libraryId;
};

inline HRESULT RegisterCatalogEntry(const CLSID& clsid, const CatalogInfo& info,
                                    bool registering) noexcept {
    try {
        using Script = com::RegistrationScript;
        using Mark = Script::Mark;
        const std::string id = com::FormatGuid(clsid);
        auto withIds = [&](Script::Key& key) -> Script::Key& {
            if (info.manId)
                key.Set("ManID", *info.manId);
            if (info.libraryId)
                key.Set("LibraryID", *info.libraryId);
            return key;
        };
        Script script;
        Script::Key own(kCatalogInfoKey, Mark::ForceRemove);
        own.Set("Name", info.name).Set("Title", info.title);
        Script::Key classes("CLSID", Mark::NoRemove);
        classes.Child(Script::Key(id)).Sub(withIds(own));
        script.Root(registry::Root::ClassesRoot).keys.push_back(std::move(classes));

        Script::Key entry(id, Mark::ForceRemove);
        entry.Default(info.name).Set("Title", info.title);
        Script::Key software("SOFTWARE", Mark::NoRemove);
        software.Child(Script::Key("Vantrel", Mark::NoRemove))
            .Child(Script::Key("Brovik", Mark::NoRemove))
            .Child(Script::Key(info.list == CatalogInfo::List::Programmers ? kProgrammersList
                                                                           : kLibrariesList,
                               Mark::NoRemove))
            .Sub(withIds(entry));
        script.Root(registry::Root::LocalMachine).keys.push_back(std::move(software));
        return registering ? script.Register() : script.Unregister();
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

} // namespace brovik
