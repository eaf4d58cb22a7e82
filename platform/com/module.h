// The per-library side of the component runtime: what every component library links in
// (static library platform_com_module) so that it can hand out class objects, say when it
// may be unloaded and register itself.
//
// Each library that links this gets its OWN live-object count, lock count and class table:
// the counters are hidden inline variables and the table lives in the library's own copy of
// module.cpp, so two component libraries in one process never share them.
//
// A component library needs two things:
//
//   // classes.cpp: the library's classes, registered when the library is loaded.
//   static const com::module::ClassTable classes{{
//       {.clsid = CLSID_Widget, .create = &Widget::CreateInstance,
//        .progId = "Acme.Widget.1", .versionIndependentProgId = "Acme.Widget",
//        .description = "Acme Widget Class", .categories = {CATID_Gadgets}},
//   }};
//
//   // exports.cpp: the four entry points.
//   #include "com/module.h"
//   COM_MODULE_EXPORTS()
//
// and in CMake: link platform_com_module and
//   corvane_export_map(<target> ${CORVANE_COM_COMPONENT_EXPORTS})
//
// Objects call ObjectCreated() in their constructor and ObjectDestroyed() in their
// destructor (the object base does this); DllCanUnloadNow answers S_OK only when no object
// is alive and no lock (IClassFactory::LockServer, Lock()) is held. The class objects that
// DllGetClassObject hands out count as live objects too, so holding a factory keeps the
// library loaded.
#pragma once

#include <atomic>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "com/unknown.h"

// Signatures of the entry points a component library exports (plain names, C linkage).
using DllGetClassObjectFn = HRESULT (*)(const CLSID& clsid, const IID& iid, void** ppv);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();
using DllUnregisterServerFn = HRESULT (*)();

namespace com::module {

namespace detail {
// Hidden on purpose: one pair of counters per shared library or program.
__attribute__((visibility("hidden"))) inline std::atomic<long> objects{0};
__attribute__((visibility("hidden"))) inline std::atomic<long> locks{0};
} // namespace detail

inline void ObjectCreated() noexcept {
    detail::objects.fetch_add(1, std::memory_order_relaxed);
}
inline void ObjectDestroyed() noexcept {
    detail::objects.fetch_sub(1, std::memory_order_acq_rel);
}
inline void Lock() noexcept {
    detail::locks.fetch_add(1, std::memory_order_relaxed);
}
inline void Unlock() noexcept {
    detail::locks.fetch_sub(1, std::memory_order_acq_rel);
}
inline long ObjectCount() noexcept {
    return detail::objects.load(std::memory_order_acquire);
}
inline long LockCount() noexcept {
    return detail::locks.load(std::memory_order_acquire);
}
// True when no object of this library is alive and no lock is held.
inline bool CanUnload() noexcept {
    return ObjectCount() == 0 && LockCount() == 0;
}

// Makes a new instance: the class factory's CreateInstance forwards here. `outer` is the
// controlling object when the caller aggregates (the creator refuses with
// CLASS_E_NOAGGREGATION if the class cannot be aggregated).
using Creator = HRESULT (*)(IUnknown* outer, const IID& iid, void** ppv);

struct ClassEntry;
// A registration step of a class beyond the standard keys (a catalog list entry, a key of
// the class's own); called after the standard keys are written and before they are removed.
using ClassStep = HRESULT (*)(const ClassEntry& entry, bool registering);
// A registration step of the whole library (its own categories' descriptions, an AppID);
// run before the classes, on registration and on unregistration.
using ModuleStep = HRESULT (*)(bool registering);

// One creatable class. Only clsid and create are required; without a ProgID no ProgID keys
// are written.
struct ClassEntry {
    CLSID clsid{};
    Creator create = nullptr;
    const char* progId = nullptr;                   // "Vendor.Class.1"
    const char* versionIndependentProgId = nullptr; // "Vendor.Class", CurVer = progId
    const char* description = nullptr;              // default value of the class keys
    const char* threadingModel = "Both";            // InprocServer32\ThreadingModel
    std::vector<CATID> categories;                  // Implemented Categories
    GUID typeLib{};                                 // TypeLib value unless GUID_NULL
    bool programmable = false;                      // an empty Programmable key
    ClassStep extra = nullptr;
};

// The usual entry of the system's component classes: apartment-threaded, with the ProgID as
// its description and the type library typeLib (none when GUID_NULL).
inline ClassEntry ApartmentClass(const CLSID& clsid, Creator create, const char* progId,
                                 const GUID& typeLib = GUID{}) {
    ClassEntry e;
    e.clsid = clsid;
    e.create = create;
    e.progId = progId;
    e.description = progId;
    e.threadingModel = "Apartment";
    e.typeLib = typeLib;
    return e;
}

// A component category the library describes under HKCR\Component Categories (text under
// locale "409"). Unregistration removes the category's key, never the parent.
struct CategoryInfo {
    CATID catid{};
    const char* description = nullptr;
};

// An interface the library implements, recorded at registration as HKCR\Interface\{iid}
// with the name as default value (so that an interface's name can be looked up from its id,
// and an interface found by its name). Unregistration removes that value, and the key once
// nothing else is left in it.
struct InterfaceInfo {
    IID iid{};
    const char* name = nullptr; // "IIntegerList"
};

// The library's type library, recorded at registration as HKCR\TypeLib\{libid}, replaced
// whole, holding <version> with the name as default value and below it 0\linux =
// ModulePath(), FLAGS = "0" and HELPDIR = ModuleFolder(). Unregistration removes
// HKCR\TypeLib\{libid} with all below it, never HKCR\TypeLib. Without a libid nothing is
// written; without a version it is "1.0".
struct TypeLibraryInfo {
    GUID libid{};
    const char* version = "1.0";
    const char* name = nullptr; // "Acme 1.0 Type Library"
};

// Adds classes (and optionally category descriptions, a library-wide step, the interfaces it
// implements and its type library) to this library's class table for as long as the object
// lives; define one at namespace scope in the library. Several tables in one library add up,
// in the order they are constructed.
class ClassTable {
public:
    ClassTable(std::initializer_list<ClassEntry> classes,
               std::initializer_list<CategoryInfo> categories = {}, ModuleStep step = nullptr,
               std::initializer_list<InterfaceInfo> interfaces = {},
               TypeLibraryInfo typeLibrary = {});
    ~ClassTable();
    ClassTable(const ClassTable&) = delete;
    ClassTable& operator=(const ClassTable&) = delete;

    const std::vector<ClassEntry>& Classes() const { return classes_; }
    const std::vector<CategoryInfo>& Categories() const { return categories_; }
    ModuleStep Step() const { return step_; }
    const std::vector<InterfaceInfo>& Interfaces() const { return interfaces_; }
    const TypeLibraryInfo& TypeLibrary() const { return typeLibrary_; }

private:
    std::vector<ClassEntry> classes_;
    std::vector<CategoryInfo> categories_;
    ModuleStep step_;
    std::vector<InterfaceInfo> interfaces_;
    TypeLibraryInfo typeLibrary_;
};

// Every class of this library, in table order.
std::vector<const ClassEntry*> Classes();
// The class of this library with that id; null when it has none.
const ClassEntry* FindClass(const CLSID& clsid);

// Absolute path of the file of this library (the program for a program), found with dladdr.
const std::string& ModulePath();
// The folder of ModulePath(), without a trailing slash.
std::string ModuleFolder();

// The generic entry points. GetClassObject hands out a class factory for a class of the
// table (CLASS_E_CLASSNOTAVAILABLE for another class id). RegisterServer writes, for each
// class: HKCR\CLSID\{clsid} (replaced whole) with the description, ProgID,
// VersionIndependentProgID, InprocServer32 = ModulePath() with ThreadingModel, TypeLib,
// Programmable and Implemented Categories; HKCR\<ProgID>\CLSID; HKCR\<VersionIndependent
// ProgID>\CLSID and CurVer; for each declared interface, HKCR\Interface\{iid} with its
// name; the type library of each table that names one. The library-wide entries (categories,
// interfaces, type library, then the step) come before the classes. UnregisterServer removes those
// keys (a ProgID key only while it still names this class) and never a parent such as HKCR\CLSID.
// Both return the first failure and set error info describing it. Each is one registry transaction,
// steps included: after a failure nothing of it is kept (the previous registration stays whole).
HRESULT GetClassObject(const CLSID& clsid, const IID& iid, void** ppv);
HRESULT CanUnloadNow();
HRESULT RegisterServer();
HRESULT UnregisterServer();

// Runs a registration script (text form of com/activation/regscript.h) with the variables
// %MODULE% (ModulePath()) and %MODULEFOLDER% (ModuleFolder()): the usual body of a
// ModuleStep or ClassStep.
HRESULT RunScript(std::string_view text, bool registering);

} // namespace com::module

// The four exports of a component library, forwarding to the generic implementations.
#define COM_MODULE_EXPORTS()                                                                       \
    extern "C" PLATFORM_API HRESULT DllGetClassObject(const CLSID& c, const IID& i, void** p) {    \
        return ::com::module::GetClassObject(c, i, p);                                             \
    }                                                                                              \
    extern "C" PLATFORM_API HRESULT DllCanUnloadNow() {                                            \
        return ::com::module::CanUnloadNow();                                                      \
    }                                                                                              \
    extern "C" PLATFORM_API HRESULT DllRegisterServer() {                                          \
        return ::com::module::RegisterServer();                                                    \
    }                                                                                              \
    extern "C" PLATFORM_API HRESULT DllUnregisterServer() {                                        \
        return ::com::module::UnregisterServer();                                                  \
    }
