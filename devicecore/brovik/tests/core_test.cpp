// The core as it is installed: registered with regsvr together with a test programmer
// component and a test product library, created by class id, listing them in its catalogs,
// creating them by name and handing itself to them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "com/activation/activation.h"
#include "com/enum.h"
#include "dynlib/dynlib.h"
#include "fixture.h"
#include "support.h"

using brovik_test::BinDir;
using brovik_test::TakeError;
using brovik_test::TestLibrary;

namespace {

// Exercises the core as a client meets it: libraries are registered with regsvr, cores are created
// by class id, and their catalogs list components and create them. A core fills its catalogs when
// it is created, so registrations and the keys written by SetKey must come before the core that is
// to show them. ListOf reads a catalog by position into plain values and EntryNamed finds one
// entry by name, while Identity compares objects reached through different interfaces. Several
// tests repeat their checks for both core classes, because these read their catalogs from
// different places in the registry.
std::string BrovikPath() {
    return BinDir() + "/libBrovik.so";
}

// Runs any getter that returns a BSTR and gives its text as UTF-8; the local Bstr owns the string
// meanwhile. A failing getter marks the test as failed without ending it.
std::string Text(const std::function<HRESULT(BSTR*)>& get) {
    com::Bstr b;
    EXPECT_EQ(get(b.put()), S_OK);
    return b.Utf8();
}

// A catalog entry as plain values, so that a whole catalog can be compared with one EXPECT_EQ. The
// ids have the 16 bits of the entry's getters, which is why larger registry values appear here cut
// short.
struct Listed {
    std::string name;
    std::string title;
    SHORT manId;
    SHORT libraryId;
    friend bool operator==(const Listed&, const Listed&) = default;
};

// Keeps the catalog's own order, on which the test of the doubled name relies.
std::vector<Listed> ListOf(ICatalog* catalog) {
    std::vector<Listed> out;
    LONG n = 0;
    EXPECT_EQ(catalog->get_Count(&n), S_OK);
    for (LONG i = 0; i < n; ++i) {
        com::Variant index(i);
        ComPtr<ICatalogEntry> entry;
        EXPECT_EQ(catalog->get_Item(&index, entry.put()), S_OK);
        // The failure is already recorded above; going on without the entry avoids a null
        // dereference and leaves the list shorter.
        if (!entry)
            continue;
        const auto e2 = entry.As<ICatalogEntry2>();
        Listed l{Text([&](BSTR* b) { return entry->get_Name(b); }),
                 Text([&](BSTR* b) { return entry->get_Title(b); }), 0, 0};
        EXPECT_EQ(e2->get_ManID(&l.manId), S_OK);
        EXPECT_EQ(e2->get_LibraryID(&l.libraryId), S_OK);
        out.push_back(l);
    }
    return out;
}

// The text in the VARIANT makes get_Item search by name. The result is null after a failure, so
// callers assert on it before use.
ComPtr<ICatalogEntry> EntryNamed(ICatalog* catalog, const char* name) {
    com::Variant index(name);
    ComPtr<ICatalogEntry> entry;
    EXPECT_EQ(catalog->get_Item(&index, entry.put()), S_OK) << name;
    return entry;
}

// The identity of a COM object, for comparing references through different interfaces.
IUnknown* Identity(IUnknown* p) {
    ComPtr<IUnknown> u;
    // COM promises one and the same IUnknown pointer for an object, whichever interface is asked,
    // whereas pointers to its other interfaces may differ from each other.
    if (!p || FAILED(p->QueryInterface(IUnknown::iid, u.put_void())))
        return nullptr;
    // The pointer carries no reference. It serves for comparison only, while the caller still
    // holds the object.
    return u.get();
}

} // namespace

class BrovikCore : public brovik_test::TempStore {
protected:
    // ASSERT leaves only this helper, not the calling test: a failed registration is recorded here
    // and the test goes on.
    void RegisterAll() {
        ASSERT_EQ(Regsvr({BrovikPath()}), 0) << lastOutput_;
        ASSERT_EQ(Regsvr({TestLibrary("brovik_test_programmer")}), 0) << lastOutput_;
        ASSERT_EQ(Regsvr({TestLibrary("brovik_test_library")}), 0) << lastOutput_;
    }
    // A failed creation marks the test as failed, with the text of the error object in the
    // message, and returns null.
    ComPtr<ICore> NewCore(const CLSID& clsid) {
        ComPtr<ICore> core;
        const HRESULT hr = com::CreateInstance(clsid, core);
        EXPECT_EQ(hr, S_OK) << com::TakeErrorDescription();
        return core;
    }
    // Has to be called before the core that should heed the value is created.
    void SetAnyLocation(uint32_t value) {
        SetKey(registry::Root::LocalMachine, brovik::kBrovikKey, {}, {{"AnyLocation", value}});
    }
};

TEST_F(BrovikCore, RegisteredComponentsAreListedCreatedByNameAndReceiveTheCore) {
    RegisterAll();
    // The two classes look in different places, yet both must list the same components.
    for (const CLSID& clsid : {CLSID_Core2, CLSID_Core}) {
        SCOPED_TRACE(com::FormatGuid(clsid));
        const auto core = NewCore(clsid);
        ASSERT_TRUE(core);
        ComPtr<ICatalog> programmers, libraries;
        ASSERT_EQ(core->get_Programmers(programmers.put()), S_OK);
        ASSERT_EQ(core->get_Libraries(libraries.put()), S_OK);
        ASSERT_TRUE(programmers && libraries);
        EXPECT_EQ(ListOf(programmers.get()),
                  (std::vector<Listed>{{kTestProgrammerName, kTestProgrammerTitle, 0, 0}}));
        EXPECT_EQ(ListOf(libraries.get()),
                  (std::vector<Listed>{
                      {kTestLibraryName, kTestLibraryTitle, kTestManId, kTestLibraryId}}));

        // As the fitting program does: the programmer by name, the libraries by position.
        const auto entry = EntryNamed(programmers.get(), kTestProgrammerName);
        ASSERT_TRUE(entry);
        ComPtr<IDispatch> object;
        ASSERT_EQ(entry->CreateObject(object.put()), S_OK) << com::TakeErrorDescription();
        const auto programmer = object.As<IProgrammer2>();
        ASSERT_TRUE(programmer);
        ComPtr<ICore> handed;
        LONG connections = 0;
        // The test components report through ICoreProbe which core they were given and how often.
        // A count of 1 shows that CreateObject hands the core over exactly once.
        ASSERT_EQ(object.As<ICoreProbe>()->GetCore(handed.put(), &connections), S_OK);
        EXPECT_EQ(connections, 1);
        // Compared by identity, since the component may have received the core through another
        // interface than the one held here.
        EXPECT_EQ(Identity(handed.get()), Identity(core.get()));
        // It works with the core it was handed.
        ComPtr<IControllerInfo> chip;
        ASSERT_EQ(programmer->WhichChip(fLeft, nullptr, chip.put()), S_OK);
        EXPECT_EQ(Text([&](BSTR* b) { return chip->get_Name(b); }), "KM7049");

        com::Variant first(int32_t{0});
        ComPtr<ICatalogEntry> libEntry;
        ASSERT_EQ(libraries->get_Item(&first, libEntry.put()), S_OK);
        ComPtr<IDispatch> libObject;
        ASSERT_EQ(libEntry->CreateObject(libObject.put()), S_OK) << com::TakeErrorDescription();
        const auto library = libObject.As<ILibrary2>();
        ASSERT_TRUE(library);
        ASSERT_EQ(libObject.As<ICoreProbe>()->GetCore(handed.put(), &connections), S_OK);
        EXPECT_EQ(Identity(handed.get()), Identity(core.get()));

        // Each creation is a new, independent instance.
        ComPtr<IDispatch> again;
        // The first object is still held, so the new one cannot happen to reuse its address and
        // the comparison is meaningful.
        ASSERT_EQ(libEntry->CreateObject(again.put()), S_OK);
        EXPECT_NE(Identity(again.get()), Identity(libObject.get()));
    }
}

TEST_F(BrovikCore, CoreAnswersItsInterfacesAndVersionByEveryProgId) {
    RegisterAll();
    // Each class has a ProgID with and one without a version number, and all four must lead to a
    // working core.
    for (const char* progId : {"Brovik.Core", "Brovik.Core.1", "Brovik.Core2", "Brovik.Core2.1"}) {
        SCOPED_TRACE(progId);
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
        const auto core = NewCore(clsid);
        ASSERT_TRUE(core);
        EXPECT_EQ(Text([&](BSTR* b) { return core->get_Version(b); }), "4.2.1 [08/20/2007]");
        EXPECT_TRUE(core.As<ICore2>());
        EXPECT_TRUE(core.As<ICore3>());
        EXPECT_TRUE(core.As<IDispatch>());
        const auto support = core.As<ISupportErrorInfo>();
        ASSERT_TRUE(support);
        EXPECT_EQ(support->InterfaceSupportsErrorInfo(ICore3::iid), S_OK);
        // The core hands catalogs out but is not one itself. This also shows that QueryInterface
        // does refuse something.
        EXPECT_FALSE(core.As<ICatalog>());
    }
    // Only the two core classes are served.
    ComPtr<IMemory> memory;
    // Memory objects come from the core's CreateMemory, so their class id is not registered for
    // creation.
    EXPECT_EQ(com::CreateInstance(CLSID_Memory, memory), REGDB_E_CLASSNOTREG);
    // Asks the library directly, past the registry, so the refusal has to come from its own class
    // factory function.
    dynlib::Library lib;
    ASSERT_EQ(lib.Load(BrovikPath()), dynlib::Status::Ok) << lib.error();
    auto get = reinterpret_cast<DllGetClassObjectFn>(lib.Symbol("DllGetClassObject"));
    ASSERT_TRUE(get);
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(get(CLSID_Memory, IClassFactory::iid, factory.put_void()), CLASS_E_CLASSNOTAVAILABLE);
}

TEST_F(BrovikCore, RegistryListsSkipMalformedEntriesAndKeepTheLowBitsOfTheIds) {
    RegisterAll();
    const std::string libs = std::string(brovik::kBrovikKey) + "\\Libraries\\";
    const std::string progs = std::string(brovik::kBrovikKey) + "\\Programmers\\";
    using registry::Root;
    // Three keys that are not class ids: a plain word, one whose last group is a digit short, and
    // one with a G among the hexadecimal digits. None of them may be listed.
    SetKey(Root::LocalMachine, libs + "Test", {{"", "NotAClass"}, {"Title", "t"}});
    SetKey(Root::LocalMachine, libs + "{00000000-0000-0000-0000-00000000000}",
           {{"", "TooShort"}, {"Title", "t"}});
    SetKey(Root::LocalMachine, libs + "{1111111G-0000-0000-0000-000000000000}",
           {{"", "NotHex"}, {"Title", "t"}});
    // Only the low 16 bits of the ids are kept, read as signed: 70000 - 65536 = 4464, and 0xFFFF
    // becomes -1. The second Twin has no ids and lists 0 for both.
    SetKey(Root::LocalMachine, libs + "{aaaaaaaa-0000-0000-0000-000000000001}",
           {{"", "Twin"}, {"Title", "first"}}, {{"ManID", 70000}, {"LibraryID", 0xFFFF}});
    SetKey(Root::LocalMachine, libs + "{AAAAAAAA-0000-0000-0000-000000000002}",
           {{"", "Twin"}, {"Title", "second"}});
    // An entry needs both a name, which is the key's default value, and a Title. This one and the
    // next lack one each.
    SetKey(Root::LocalMachine, progs + "{BBBBBBBB-0000-0000-0000-000000000001}",
           {{"Title", "no name"}});
    SetKey(Root::LocalMachine, progs + "{BBBBBBBB-0000-0000-0000-000000000002}", {{"", "NoTitle"}});
    // A name of 512 characters is one too long and drops the entry; 511 characters are still
    // taken.
    SetKey(Root::LocalMachine, progs + "{BBBBBBBB-0000-0000-0000-000000000003}",
           {{"", std::string(512, 'x')}, {"Title", "name too long"}});
    SetKey(Root::LocalMachine, progs + "{BBBBBBBB-0000-0000-0000-000000000004}",
           {{"", std::string(511, 'y')}, {"Title", "longest name"}});

    const auto core = NewCore(CLSID_Core2);
    ComPtr<ICatalog> libraries, programmers;
    ASSERT_EQ(core->get_Libraries(libraries.put()), S_OK);
    ASSERT_EQ(core->get_Programmers(programmers.put()), S_OK);
    auto listed = ListOf(libraries.get());
    std::vector<std::string> names;
    for (const auto& l : listed)
        names.push_back(l.name);
    // Sorted so that the comparison does not depend on the order in which the store delivers the
    // keys.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{kTestLibraryName, "Twin", "Twin"}));
    std::vector<Listed> twins;
    for (const auto& l : listed)
        if (l.name == "Twin")
            twins.push_back(l);
    // The names are equal, so the titles have to settle the order.
    std::sort(twins.begin(), twins.end(),
              [](const Listed& a, const Listed& b) { return a.title < b.title; });
    EXPECT_EQ(twins, (std::vector<Listed>{{"Twin", "first", 4464, -1}, {"Twin", "second", 0, 0}}));
    // With two of one name, the name finds the one found later.
    const auto twin = EntryNamed(libraries.get(), "Twin");
    ASSERT_TRUE(twin);
    // listed was never sorted and still has the catalog's order. Each Twin overwrites the title,
    // so the loop ends with the later one, which the search by name must have returned.
    std::string laterTitle;
    for (const auto& l : listed)
        if (l.name == "Twin")
            laterTitle = l.title;
    EXPECT_EQ(Text([&](BSTR* b) { return twin->get_Title(b); }), laterTitle);

    names.clear();
    for (const auto& l : ListOf(programmers.get()))
        names.push_back(l.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{kTestProgrammerName, std::string(511, 'y')}));

    // A listed class that is not registered: the creation's failure, and nothing made.
    ComPtr<IDispatch> object;
    // Listing did not look at the class's registration, so the entry appears in the catalog and
    // fails only when it is to create its object.
    EXPECT_EQ(twin->CreateObject(object.put()), REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(object);
}

TEST_F(BrovikCore, CategoryCatalogReadsTheCatalogInfoOfEachClass) {
    RegisterAll();
    // A class in the category without its catalog key is left out.
    SetKey(registry::Root::ClassesRoot,
           "CLSID\\{CCCCCCCC-0000-0000-0000-000000000001}\\Implemented Categories\\"
           "{1BC285B2-A10E-11D3-B796-00104B6EFA25}",
           {});
    // This category is the one the core registers for product component libraries, so the class
    // belongs in get_Libraries. Unlike the class above, it gets its catalog key just below.
    SetKey(registry::Root::ClassesRoot,
           "CLSID\\{CCCCCCCC-0000-0000-0000-000000000002}\\Implemented Categories\\"
           "{1BC285B2-A10E-11D3-B796-00104B6EFA25}",
           {});
    // Here the name is a value called Name, whereas the core's own lists take it from the key's
    // default value. ManID is cut to 16 bits as there, 70000 giving 4464, and the absent LibraryID
    // reads as 0.
    SetKey(registry::Root::ClassesRoot,
           "CLSID\\{CCCCCCCC-0000-0000-0000-000000000002}\\Brovik Catalog Info",
           {{"Name", "ByCategory"}, {"Title", "t"}}, {{"ManID", 70000}});
    const auto core = NewCore(CLSID_Core);
    ComPtr<ICatalog> libraries;
    ASSERT_EQ(core->get_Libraries(libraries.put()), S_OK);
    auto listed = ListOf(libraries.get());
    std::sort(listed.begin(), listed.end(),
              [](const Listed& a, const Listed& b) { return a.name < b.name; });
    EXPECT_EQ(listed, (std::vector<Listed>{
                          {"ByCategory", "t", 4464, 0},
                          {kTestLibraryName, kTestLibraryTitle, kTestManId, kTestLibraryId}}));
}

TEST_F(BrovikCore, CatalogsAreBuiltOnceWhenTheCoreIsCreated) {
    ASSERT_EQ(Regsvr({BrovikPath()}), 0) << lastOutput_;
    // Created while only the core is registered, before the programmer component is added.
    const auto early = NewCore(CLSID_Core2);
    ASSERT_EQ(Regsvr({TestLibrary("brovik_test_programmer")}), 0) << lastOutput_;
    const auto late = NewCore(CLSID_Core2);
    ComPtr<ICatalog> a, b;
    // Both cores are asked after the second registration. If a catalog were read on demand, the
    // early core would show the programmer as well.
    ASSERT_EQ(early->get_Programmers(a.put()), S_OK);
    ASSERT_EQ(late->get_Programmers(b.put()), S_OK);
    EXPECT_EQ(ListOf(a.get()).size(), 0u);
    EXPECT_EQ(ListOf(b.get()).size(), 1u);
}

TEST_F(BrovikCore, AnEntryKeptAfterTheCoreIsReleasedStillCreatesWithALiveCore) {
    RegisterAll();
    ComPtr<ICatalogEntry> entry;
    {
        // The block releases the core and the catalog, so that of the three the test keeps only
        // the entry.
        auto core = NewCore(CLSID_Core2);
        ComPtr<ICatalog> programmers;
        ASSERT_EQ(core->get_Programmers(programmers.put()), S_OK);
        entry = EntryNamed(programmers.get(), kTestProgrammerName);
    }
    ASSERT_TRUE(entry);
    ComPtr<IDispatch> object;
    ASSERT_EQ(entry->CreateObject(object.put()), S_OK);
    ComPtr<ICore> handed;
    LONG connections = 0;
    ASSERT_EQ(object.As<ICoreProbe>()->GetCore(handed.put(), &connections), S_OK);
    // The test holds no core of its own any more, so this one must have been kept alive, or
    // provided, by the entry.
    ASSERT_TRUE(handed);
    EXPECT_EQ(Text([&](BSTR* b) { return handed->get_Version(b); }), "4.2.1 [08/20/2007]");

    // The core's library stays while anything of it lives, and may go once all is released.
    dynlib::Library lib;
    // Loading the same path again reaches the module already in the process, so DllCanUnloadNow
    // answers for the objects still held above.
    ASSERT_EQ(lib.Load(BrovikPath()), dynlib::Status::Ok) << lib.error();
    auto canUnload = reinterpret_cast<DllCanUnloadNowFn>(lib.Symbol("DllCanUnloadNow"));
    ASSERT_TRUE(canUnload);
    EXPECT_EQ(canUnload(), S_FALSE);
    // References go one by one to show which of them count: with the object and the core released,
    // the entry alone must still keep the library loaded, and only its release allows unloading.
    object = nullptr;
    handed = nullptr;
    EXPECT_EQ(canUnload(), S_FALSE);
    entry = nullptr;
    EXPECT_EQ(canUnload(), S_OK);
}

TEST_F(BrovikCore, ServedOnlyFromTheSystemFolderUnlessAnyLocationAllowsIt) {
    // The system folder reached by another name is still the system folder.
    ASSERT_EQ(Regsvr({BrovikPath()}), 0) << lastOutput_;
    const auto alias = dir_ / "alias";
    // The link names the same folder by another path. A comparison of path texts would refuse the
    // core here; a comparison of the folders themselves accepts it.
    std::filesystem::create_directory_symlink(std::filesystem::canonical(BinDir()), alias);
    SetKey(registry::Root::ClassesRoot,
           "CLSID\\{4689781D-6EFD-41BC-950B-E6983890FA5C}\\InprocServer32",
           {{"", (alias / "libBrovik.so").string()}});
    {
        // The scope releases this core before the class is registered from another folder.
        ComPtr<ICore> core;
        EXPECT_EQ(com::CreateInstance(CLSID_Core2, core), S_OK) << com::TakeErrorDescription();
    }

    // A copy of the core in a folder of its own, registered from there.
    const auto elsewhere = dir_ / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    const auto copy = elsewhere / "libBrovik.so";
    std::filesystem::copy_file(BrovikPath(), copy);
    // Registering the copy points the class id at the new folder and replaces the alias path
    // written above.
    ASSERT_EQ(Regsvr({copy.string()}), 0) << lastOutput_;

    // In the pass for 0 nothing is written, so it covers the absent value. 2 shows that a number
    // other than 1 does not count as permission.
    for (uint32_t anyLocation : {0u, 2u}) {
        SCOPED_TRACE(anyLocation);
        if (anyLocation)
            SetAnyLocation(anyLocation);
        ComPtr<ICore> core;
        EXPECT_EQ(com::CreateInstance(CLSID_Core2, core), E_FAIL);
        EXPECT_EQ(TakeError().description,
                  "BROVIK.DLL must be installed in the Windows System directory to function "
                  "properly.");
        EXPECT_FALSE(core);
    }
    // The copy is still the registered one; the changed value alone turns the refusal into
    // success.
    SetAnyLocation(1);
    ComPtr<ICore> core;
    EXPECT_EQ(com::CreateInstance(CLSID_Core2, core), S_OK) << com::TakeErrorDescription();
}

TEST_F(BrovikCore, RegistrationWritesTheCategoriesAppIdAndClassesAndUnregistrationRemovesThem) {
    RegisterAll();
    struct Value {
        registry::Root root;
        const char* key;
        const char* name;
        const char* text;
    };
    // Registration stores the path with symbolic links resolved, so the expected text has to be
    // resolved the same way. The table below keeps a pointer into this string, which must outlive
    // it.
    const std::string module = std::filesystem::canonical(BrovikPath()).string();
    // An empty name means the key's default value. The texts are compared exactly, including the
    // lower-case d in the AppID value, although the same id is written with a capital elsewhere.
    const Value values[] = {
        {registry::Root::ClassesRoot,
         "Component Categories\\{1BC285B1-A10E-11D3-B796-00104B6EFA25}", "409",
         "Brovik-compatible Controller Components"},
        {registry::Root::ClassesRoot,
         "Component Categories\\{1BC285B2-A10E-11D3-B796-00104B6EFA25}", "409",
         "Brovik-compatible Product Component Libraries"},
        {registry::Root::ClassesRoot, "AppID\\{1BC285B0-A10E-11D3-B796-00104B6EFA25}", "",
         "BROVIK Core"},
        {registry::Root::ClassesRoot, "AppID\\Brovik.DLL", "AppID",
         "{1BC285B0-A10E-11d3-B796-00104B6EFA25}"},
        {registry::Root::ClassesRoot, "CLSID\\{0E75C81D-9E96-11D3-B796-00104B6EFA25}", "",
         "BROVIK Core Class"},
        {registry::Root::ClassesRoot,
         "CLSID\\{4689781D-6EFD-41BC-950B-E6983890FA5C}\\InprocServer32", "ThreadingModel", "Both"},
        {registry::Root::ClassesRoot,
         "CLSID\\{4689781D-6EFD-41BC-950B-E6983890FA5C}\\InprocServer32", "", module.c_str()},
        {registry::Root::ClassesRoot, "CLSID\\{4689781D-6EFD-41BC-950B-E6983890FA5C}\\TypeLib", "",
         "{0E75C810-9E96-11D3-B796-00104B6EFA25}"},
        {registry::Root::ClassesRoot, "Brovik.Core2\\CurVer", "", "Brovik.Core2.1"},
        {registry::Root::ClassesRoot, "TypeLib\\{0E75C810-9E96-11D3-B796-00104B6EFA25}\\1.0", "",
         "BROVIK 1.0 Type Library"},
    };
    for (const auto& v : values) {
        SCOPED_TRACE(std::string(v.key) + " " + v.name);
        registry::Key k;
        ASSERT_EQ(registry::Key::Open(v.root, v.key, k, registry::Access::Read),
                  registry::ERROR_SUCCESS);
        std::string text;
        ASSERT_EQ(k.GetString(v.name, text), registry::ERROR_SUCCESS);
        EXPECT_EQ(text, v.text);
    }

    ASSERT_EQ(Regsvr({"/u", BrovikPath()}), 0) << lastOutput_;
    CLSID clsid{};
    // The ProgID must be gone as well as the keys checked below.
    EXPECT_EQ(CLSIDFromProgID("Brovik.Core2", &clsid), CO_E_CLASSSTRING);
    registry::Key k;
    EXPECT_EQ(registry::Key::Open(registry::Root::ClassesRoot,
                                  "Component Categories\\{1BC285B1-A10E-11D3-B796-00104B6EFA25}", k,
                                  registry::Access::Read),
              registry::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(registry::Key::Open(registry::Root::ClassesRoot,
                                  "AppID\\{1BC285B0-A10E-11D3-B796-00104B6EFA25}", k,
                                  registry::Access::Read),
              registry::ERROR_FILE_NOT_FOUND);
    // AppID is a common parent for the entries of other programs too, so only the core's entries
    // under it may go.
    EXPECT_EQ(registry::Key::Open(registry::Root::ClassesRoot, "AppID", k, registry::Access::Read),
              registry::ERROR_SUCCESS);
    // The components' own catalog entries are theirs and stay.
    EXPECT_EQ(registry::Key::Open(registry::Root::LocalMachine,
                                  std::string(brovik::kBrovikKey) + "\\Programmers", k,
                                  registry::Access::Read),
              registry::ERROR_SUCCESS);
}

TEST_F(BrovikCore, CatalogsEnumerateTheirEntries) {
    RegisterAll();
    const auto core = NewCore(CLSID_Core2);
    ComPtr<ICatalog> libraries;
    ASSERT_EQ(core->get_Libraries(libraries.put()), S_OK);
    ComPtr<IUnknown> unknown;
    ASSERT_EQ(libraries->get__NewEnum(unknown.put()), S_OK);
    const auto e = unknown.As<IEnumVARIANT>();
    ASSERT_TRUE(e);
    VARIANT out[2];
    ULONG fetched = 0;
    // Two entries are asked for and one library is registered, hence S_FALSE with a count of 1.
    ASSERT_EQ(e->Next(2, out, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    ASSERT_EQ(out[0].vt, VT_DISPATCH);
    ComPtr<ICatalogEntry> entry;
    // The VARIANT owns its reference. QueryInterface takes a separate one, so entry remains valid
    // after the VARIANT is cleared.
    ASSERT_EQ(out[0].pdispVal->QueryInterface(ICatalogEntry::iid, entry.put_void()), S_OK);
    VariantClear(&out[0]);
    EXPECT_EQ(Text([&](BSTR* b) { return entry->get_Name(b); }), kTestLibraryName);
}

TEST_F(BrovikCore, OnlyALibraryAtTheAbsolutePathTheStoreNamesIsLoaded) {
    RegisterAll();
    struct Case {
        const char* clsid;
        const char* path;
        HRESULT hr;
    };
    // An absolute path, but with no file behind it.
    const std::string missing = (dir_ / "libmissing.so").string();
    // The codes tell two refusals apart: a bare name and a relative path are turned down for their
    // form with CO_E_DLLNOTFOUND, while an absolute path passes that rule and fails because the
    // module cannot be found.
    const Case cases[] = {
        {"{DDDDDDDD-0000-0000-0000-000000000001}", "libbrovik_test_programmer.so",
         CO_E_DLLNOTFOUND},
        {"{DDDDDDDD-0000-0000-0000-000000000002}", "./libbrovik_test_programmer.so",
         CO_E_DLLNOTFOUND},
        {"{DDDDDDDD-0000-0000-0000-000000000003}", missing.c_str(), HRESULT_MOD_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SetKey(registry::Root::ClassesRoot, std::string("CLSID\\") + c.clsid + "\\InprocServer32",
               {{"", c.path}});
        // The class id doubles as the entry's name, so that EntryNamed can find each case again.
        SetKey(registry::Root::LocalMachine,
               std::string(brovik::kBrovikKey) + "\\Programmers\\" + c.clsid,
               {{"", c.clsid}, {"Title", "t"}});
    }
    const auto core = NewCore(CLSID_Core2);
    ComPtr<ICatalog> programmers;
    ASSERT_EQ(core->get_Programmers(programmers.put()), S_OK);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto entry = EntryNamed(programmers.get(), c.clsid);
        ASSERT_TRUE(entry);
        ComPtr<IDispatch> object;
        EXPECT_EQ(entry->CreateObject(object.put()), c.hr);
        EXPECT_FALSE(object);
        EXPECT_TRUE(TakeError().present);
    }
}

TEST_F(BrovikCore, AnUnregisteredComponentLeavesBothCatalogs) {
    RegisterAll();
    ASSERT_EQ(Regsvr({"/u", TestLibrary("brovik_test_library")}), 0) << lastOutput_;
    // The library was listed in two places, the category and the core's own key. Creating both
    // classes shows that it has left each of them, while the programmer stays in both.
    for (const CLSID& clsid : {CLSID_Core2, CLSID_Core}) {
        const auto core = NewCore(clsid);
        ComPtr<ICatalog> libraries, programmers;
        ASSERT_EQ(core->get_Libraries(libraries.put()), S_OK);
        ASSERT_EQ(core->get_Programmers(programmers.put()), S_OK);
        EXPECT_EQ(ListOf(libraries.get()).size(), 0u);
        EXPECT_EQ(ListOf(programmers.get()).size(), 1u);
    }
    registry::Key k;
    // Only the component's own entry goes; the Libraries key that held it is shared by all
    // libraries and stays, even with no entry left.
    EXPECT_EQ(registry::Key::Open(registry::Root::LocalMachine,
                                  std::string(brovik::kBrovikKey) + "\\Libraries", k,
                                  registry::Access::Read),
              registry::ERROR_SUCCESS);
}
