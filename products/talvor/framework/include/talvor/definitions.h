// The static data that makes one Talvor product library differ from the other: its identity,
// rows and lists (in the shape the Orsena libraries share), its groups and headings and its
// static product configuration. Each library folder fills one LibraryDefinition.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "orsena/definitions.h"
#include "rundle/product_configuration.h"

namespace talvor {

struct GroupDefinition {
    std::string name;
    LONG key = 0;
    std::vector<std::string> subgroups;
};

// The static configuration of a library.
using ProductConfiguration = rundle::ProductConfiguration;

enum class Chip { KX2104, KX2117 };

struct LibraryDefinition {
    Chip chip = Chip::KX2104;
    // Identity, lists, rows and the two products; the products' table A is the microphone
    // table, B and C the two output tables.
    orsena::LibraryDefinition common;
    std::vector<GroupDefinition> groups;
    std::vector<std::string> headings;
    ProductConfiguration configuration;
};

// The lists and rows both libraries share.
orsena::ListTables ExtLists();
std::vector<orsena::ParameterDefinition> ExtRows();

// The definitions of the two libraries.
const LibraryDefinition& Kx2104Definition();
const LibraryDefinition& Kx2117Definition();

// The catalog registration and a new Library object of the definition.
HRESULT RegisterLibrary(const LibraryDefinition& def, bool registering) noexcept;
HRESULT CreateLibrary(const LibraryDefinition& def, IUnknown* outer, const IID& iid, void** ppv);

} // namespace talvor

// The class table and entry points of a library whose definition `Definition()` returns.
#define TALVOR_LIBRARY_MODULE(Definition, TypeLibName)                                             \
    namespace {                                                                                    \
    HRESULT CreateThisLibrary(IUnknown* outer, const IID& iid, void** ppv) {                       \
        return talvor::CreateLibrary(Definition(), outer, iid, ppv);                               \
    }                                                                                              \
    HRESULT RegisterThisLibrary(const com::module::ClassEntry&, bool registering) {                \
        return talvor::RegisterLibrary(Definition(), registering);                                 \
    }                                                                                              \
    const com::module::ClassTable classes{                                                         \
        {orsena::LibraryClass(Definition().common, &CreateThisLibrary, &RegisterThisLibrary)},     \
        {},                                                                                        \
        nullptr,                                                                                   \
        {},                                                                                        \
        {Definition().common.libid, "1.0", TypeLibName}};                                          \
    }                                                                                              \
    COM_MODULE_EXPORTS()
