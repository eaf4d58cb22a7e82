// What each product library's module holds besides its definition: the class table entry of
// its Library class, and a row lookup for the tables built from another library's.
#pragma once

#include <algorithm>
#include <stdexcept>

#include "brovik/core.h"
#include "com/module.h"
#include "orsena/definitions.h"

namespace orsena {

// The row named name (the tables are built at load, a missing name is a fault of the table).
inline ParameterDefinition& RowNamed(std::vector<ParameterDefinition>& rows,
                                     std::u16string_view name) {
    const auto it = std::find_if(rows.begin(), rows.end(),
                                 [&](const ParameterDefinition& r) { return r.name == name; });
    if (it == rows.end())
        throw std::logic_error("no such row");
    return *it;
}

inline com::module::ClassEntry LibraryClass(const LibraryDefinition& def,
                                            com::module::Creator create,
                                            com::module::ClassStep step) {
    com::module::ClassEntry e;
    e.clsid = def.clsid;
    e.create = create;
    e.progId = def.progId;
    e.versionIndependentProgId = def.versionIndependentProgId;
    e.description = "Library Class";
    e.threadingModel = "Both";
    e.categories = {brovik::CATID_BrovikLibraries};
    e.typeLib = def.libid;
    e.programmable = true;
    e.extra = step;
    return e;
}

} // namespace orsena

// The class table and entry points of a library whose definition `Definition()` returns.
#define ORSENA_LIBRARY_MODULE(Definition, TypeLibName)                                             \
    namespace {                                                                                    \
    HRESULT CreateThisLibrary(IUnknown* outer, const IID& iid, void** ppv) {                       \
        return orsena::CreateLibrary(Definition(), outer, iid, ppv);                               \
    }                                                                                              \
    HRESULT RegisterThisLibrary(const com::module::ClassEntry&, bool registering) {                \
        return orsena::RegisterLibrary(Definition(), registering);                                 \
    }                                                                                              \
    const com::module::ClassTable classes{                                                         \
        {orsena::LibraryClass(Definition(), &CreateThisLibrary, &RegisterThisLibrary)},            \
        {},                                                                                        \
        nullptr,                                                                                   \
        {},                                                                                        \
        {Definition().libid, "1.0", TypeLibName}};                                                 \
    }                                                                                              \
    COM_MODULE_EXPORTS()
