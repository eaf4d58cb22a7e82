// The generic entry points of a component library: its class table, class objects,
// unload check and self-registration. Linked into each component library on its own.
#include "com/module.h"

#include <algorithm>
#include <mutex>

#include "com/activation/registry_error.h"
#include "com/activation/regscript.h"
#include "com/errorinfo.h"
#include "com/object.h"
#include "dynlib/dynlib.h"
#include "registry/registry.h"

namespace com::module {
namespace {

using Key = RegistrationScript::Key;
using Mark = RegistrationScript::Mark;

// The list holds plain pointers it does not own: a ClassTable adds itself in its constructor and
// takes itself out in its destructor, both under mu.
struct Tables {
    std::mutex mu;
    std::vector<const ClassTable*> list;
};

Tables& AllTables() {
    // Built on first use: class tables of the library register during its static start-up.
    static Tables tables;
    // The first ClassTable constructor completes this object before it completes itself, so at
    // exit a static ClassTable is destroyed first and its destructor still finds the list.
    return tables;
}

// Returns a copy so that callers walk the tables without holding mu; registration steps and
// creators can then run freely. The copied pointers are good only while their ClassTable objects
// live.
std::vector<const ClassTable*> TablesNow() {
    Tables& t = AllTables();
    std::lock_guard lock(t.mu);
    return t.list;
}

// True when the ProgID key names another class: unregistering this one leaves it.
bool ProgIdBelongsToOther(const char* progId, const CLSID& clsid) {
    if (!progId || !*progId)
        return false;
    registry::Key k;
    std::string text;
    if (registry::Key::Open(registry::Root::ClassesRoot, std::string(progId) + "\\CLSID", k,
                            registry::Access::Read) != registry::ERROR_SUCCESS ||
        k.GetString("", text) != registry::ERROR_SUCCESS)
        return false;
    // Text that is not a GUID names no other class, so the result is false, as it is for a missing
    // key, and unregistration removes the ProgID.
    const auto named = ParseGuid(text);
    return named && *named != clsid;
}

// The keys of one class, as a script for HKEY_CLASSES_ROOT. Unregistering leaves a ProgID
// since taken over by another class: it is that class's now.
RegistrationScript ClassScript(const ClassEntry& c, bool registering) {
    const std::string clsid = FormatGuid(c.clsid);
    const std::string description = c.description ? c.description : "";
    // Registering claims a ProgID even when another class holds it, so of two classes sharing one
    // the later in table order ends up named there.
    const auto ours = [&](const char* progId) {
        return progId && *progId && (registering || !ProgIdBelongsToOther(progId, c.clsid));
    };
    RegistrationScript script;
    RegistrationScript::Block& hkcr = script.Root(registry::Root::ClassesRoot);
    if (ours(c.progId)) {
        Key progId(c.progId);
        progId.Default(description).Sub(Key("CLSID").Default(clsid));
        hkcr.keys.push_back(std::move(progId));
    }
    if (ours(c.versionIndependentProgId)) {
        Key vi(c.versionIndependentProgId);
        vi.Default(description).Sub(Key("CLSID").Default(clsid));
        if (c.progId && *c.progId)
            vi.Sub(Key("CurVer").Default(c.progId));
        hkcr.keys.push_back(std::move(vi));
    }
    Key classes("CLSID", Mark::NoRemove);
    // cls refers to the key stored inside classes, so everything is added through it before
    // classes is moved into the script. ForceRemove makes registration replace the whole class
    // key, so values of an earlier registration do not linger, while NoRemove protects the shared
    // CLSID parent.
    Key& cls = classes.Child(Key(clsid, Mark::ForceRemove));
    cls.Default(description);
    if (c.progId && *c.progId)
        cls.Sub(Key("ProgID").Default(c.progId));
    if (c.versionIndependentProgId && *c.versionIndependentProgId)
        cls.Sub(Key("VersionIndependentProgID").Default(c.versionIndependentProgId));
    if (c.programmable)
        cls.Sub(Key("Programmable"));
    Key server("InprocServer32");
    server.Default(ModulePath());
    if (c.threadingModel && *c.threadingModel)
        server.Set("ThreadingModel", c.threadingModel);
    cls.Sub(std::move(server));
    if (c.typeLib != GUID_NULL)
        cls.Sub(Key("TypeLib").Default(FormatGuid(c.typeLib)));
    if (!c.categories.empty()) {
        Key& implemented = cls.Child(Key("Implemented Categories"));
        for (const CATID& cat : c.categories)
            implemented.Sub(Key(FormatGuid(cat)));
    }
    hkcr.keys.push_back(std::move(classes));
    return script;
}

RegistrationScript CategoryScript(const std::vector<CategoryInfo>& categories) {
    RegistrationScript script;
    Key parent("Component Categories", Mark::NoRemove);
    for (const CategoryInfo& cat : categories) {
        // These keys carry no mark of their own; only the parent, shared with other libraries, is
        // kept from removal.
        Key k(FormatGuid(cat.catid));
        k.Set("409", cat.description ? cat.description : "");
        parent.Sub(std::move(k));
    }
    script.Root(registry::Root::ClassesRoot).keys.push_back(std::move(parent));
    return script;
}

RegistrationScript InterfaceScript(const std::vector<InterfaceInfo>& interfaces) {
    RegistrationScript script;
    Key parent("Interface", Mark::NoRemove);
    for (const InterfaceInfo& i : interfaces) {
        Key k(FormatGuid(i.iid));
        k.Default(i.name ? i.name : "");
        parent.Sub(std::move(k));
    }
    script.Root(registry::Root::ClassesRoot).keys.push_back(std::move(parent));
    return script;
}

RegistrationScript TypeLibraryScript(const TypeLibraryInfo& lib) {
    RegistrationScript script;
    Key parent("TypeLib", Mark::NoRemove);
    // The mark sits on the libid key, not on the version below it, so registering version 1.1 also
    // drops a 1.0 left from before. With no version given, the file path ends up at
    // TypeLib\{libid}\1.0\0\linux.
    Key& version = parent.Child(Key(FormatGuid(lib.libid), Mark::ForceRemove))
                       .Child(Key(lib.version && *lib.version ? lib.version : "1.0"));
    version.Default(lib.name ? lib.name : "");
    version.Sub(Key("0").Sub(Key("linux").Default(ModulePath())));
    version.Sub(Key("FLAGS").Default("0"));
    version.Sub(Key("HELPDIR").Default(ModuleFolder()));
    script.Root(registry::Root::ClassesRoot).keys.push_back(std::move(parent));
    return script;
}

// Makes two passes: the library-wide entries of all tables first, then the classes of all tables,
// so a class step can count on the entries of a later table too. The first failure stops the work
// and leaves earlier changes in place; undoing them is up to the transaction in Run.
HRESULT RunSteps(bool registering) {
    const std::vector<const ClassTable*> tables = TablesNow();
    for (const ClassTable* t : tables) {
        if (!t->Categories().empty()) {
            const RegistrationScript s = CategoryScript(t->Categories());
            if (HRESULT hr = registering ? s.Register() : s.Unregister(); FAILED(hr))
                return hr;
        }
        if (!t->Interfaces().empty()) {
            const RegistrationScript s = InterfaceScript(t->Interfaces());
            if (HRESULT hr = registering ? s.Register() : s.Unregister(); FAILED(hr))
                return hr;
        }
        if (t->TypeLibrary().libid != GUID_NULL) {
            const RegistrationScript s = TypeLibraryScript(t->TypeLibrary());
            if (HRESULT hr = registering ? s.Register() : s.Unregister(); FAILED(hr))
                return hr;
        }
        if (t->Step()) {
            if (HRESULT hr = t->Step()(registering); FAILED(hr))
                return hr;
        }
    }
    for (const ClassTable* t : tables) {
        for (const ClassEntry& c : t->Classes()) {
            // The class step runs before the removal here and after the writing below, so in both
            // directions it finds the standard keys present.
            if (!registering && c.extra) {
                if (HRESULT hr = c.extra(c, false); FAILED(hr))
                    return hr;
            }
            // Built only now because ClassScript reads the registry when unregistering: it has to
            // see who owns the ProgIDs after the class step has run.
            const RegistrationScript s = ClassScript(c, registering);
            if (HRESULT hr = registering ? s.Register() : s.Unregister(); FAILED(hr))
                return hr;
            if (registering && c.extra) {
                if (HRESULT hr = c.extra(c, true); FAILED(hr))
                    return hr;
            }
        }
    }
    return S_OK;
}

// All of the library's registration as one transaction: a failure leaves the registry as
// it was, the previous registration included.
HRESULT Run(bool registering) {
    // Checked before anything is written, since the path becomes the InprocServer32 value that
    // activation depends on.
    if (ModulePath().empty())
        return ReportError(E_UNEXPECTED, "The component library cannot find its own file.");
    // The transaction is not passed on: the scripts and steps run while it is open. Each return
    // before Commit gives up the changes made so far.
    registry::Transaction txn;
    if (txn.status() != registry::ERROR_SUCCESS)
        return RegistryError(txn.status(), "beginning the registration of " + ModulePath());
    if (HRESULT hr = RunSteps(registering); FAILED(hr))
        return hr;
    if (registry::LSTATUS st = txn.Commit(); st != registry::ERROR_SUCCESS)
        return RegistryError(st, "committing the registration of " + ModulePath());
    return S_OK;
}

} // namespace

// The lists are copied, but the texts in them stay plain pointers, so names and descriptions must
// outlive the table, as string literals do. The table joins the shared list last, when its members
// are complete.
ClassTable::ClassTable(std::initializer_list<ClassEntry> classes,
                       std::initializer_list<CategoryInfo> categories, ModuleStep step,
                       std::initializer_list<InterfaceInfo> interfaces, TypeLibraryInfo typeLibrary)
    : classes_(classes), categories_(categories), step_(step), interfaces_(interfaces),
      typeLibrary_(typeLibrary) {
    Tables& t = AllTables();
    std::lock_guard lock(t.mu);
    t.list.push_back(this);
}

// Leaves the list before the member vectors are destroyed, so a later TablesNow cannot return a
// table that is gone.
ClassTable::~ClassTable() {
    Tables& t = AllTables();
    std::lock_guard lock(t.mu);
    t.list.erase(std::remove(t.list.begin(), t.list.end(), this), t.list.end());
}

// The pointers lead into the tables' own vectors, which do not change after construction, so they
// stay valid as long as the table does.
std::vector<const ClassEntry*> Classes() {
    std::vector<const ClassEntry*> out;
    for (const ClassTable* t : TablesNow())
        for (const ClassEntry& c : t->Classes())
            out.push_back(&c);
    return out;
}

// Searches in table order, so when a class id is listed twice the first entry wins.
const ClassEntry* FindClass(const CLSID& clsid) {
    for (const ClassTable* t : TablesNow())
        for (const ClassEntry& c : t->Classes())
            if (c.clsid == clsid)
                return &c;
    return nullptr;
}

// Looked up once, on the first call; the returned reference stays valid until the library's
// statics are destroyed.
const std::string& ModulePath() {
    // The address of a function of this file: it lies in the library that links it.
    static const std::string path = dynlib::ModulePathOf(reinterpret_cast<const void*>(&Run));
    return path;
}

std::string ModuleFolder() {
    return dynlib::FolderOf(ModulePath());
}

HRESULT GetClassObject(const CLSID& clsid, const IID& iid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // An entry without a creator is answered like an unknown class id. The factory keeps only the
    // creator function, not the entry.
    const ClassEntry* c = FindClass(clsid);
    if (!c || !c->create)
        return CLASS_E_CLASSNOTAVAILABLE;
    return CreatorClassFactory::Create(c->create, iid, ppv);
}

// S_FALSE is a success code too, so a caller must compare with S_OK; SUCCEEDED would hold for both
// answers.
HRESULT CanUnloadNow() {
    return CanUnload() ? S_OK : S_FALSE;
}

HRESULT RegisterServer() {
    return Run(true);
}

HRESULT UnregisterServer() {
    return Run(false);
}

// Both variables are filled from the library this code is linked into. Called from a module or
// class step, the script runs while the transaction of Run is open, so its changes are kept or
// dropped with the rest.
HRESULT RunScript(std::string_view text, bool registering) {
    RegistrationScript::Variables vars{{"MODULE", ModulePath()}, {"MODULEFOLDER", ModuleFolder()}};
    return RunRegistrationScript(text, registering, vars);
}

} // namespace com::module
