// End to end: components registered by the regsvr tool, created by class id and ProgID,
// their errors, the failures of what is missing, categories and unloading.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>

#include "com/activation/activation.h"
#include "com/activation/categories.h"
#include "com/errorinfo.h"
#include "test_component.h"
#include "testing/registry_store.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testsupport::TempRegistry;
using testsupport::TestLibrary;

namespace {

// RTLD_NOLOAD makes dlopen hand back a handle only when the library is already mapped, so the
// question never loads it. The handle still adds a reference, which dlclose gives back at once;
// without that, asking would itself keep the library in the process and the unloading test could
// not see it go.
bool LibraryInProcess(const std::string& path) {
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h)
        dlclose(h);
    return h != nullptr;
}

// Looks in the activation layer's own list, where LibraryInProcess asks the loader. The comparison
// is on the exact text, so callers pass the absolute path from TestLibrary, the same text that
// registration writes as the server path.
bool InTable(const std::string& path) {
    const auto loaded = com::LoadedComponentLibraries();
    return std::find(loaded.begin(), loaded.end(), path) != loaded.end();
}

// Registers clsid by hand with the given InprocServer32 path (none when null).
void RegisterByHand(const CLSID& clsid, const char* path) {
    // ASSERT macros return from this function only, so it has to be void, and a failure here is
    // recorded without ending the test that called it.
    registry::Key k;
    const std::string key = "CLSID\\" + com::FormatGuid(clsid);
    ASSERT_EQ(registry::Key::Create(registry::Root::ClassesRoot, key, k), registry::ERROR_SUCCESS);
    // A null path leaves the class key without an InprocServer32 subkey, which is a different
    // state from a class that has no key. The path is stored unchecked, so a relative one gets in
    // as well.
    if (path) {
        ASSERT_EQ(registry::Key::Create(registry::Root::ClassesRoot, key + "\\InprocServer32", k),
                  registry::ERROR_SUCCESS);
        ASSERT_EQ(k.SetString("", path), registry::ERROR_SUCCESS);
    }
}

} // namespace

class Activation : public TempRegistry {
protected:
    // The override replaces the base SetUp, so it has to call it itself. Clearing the error object
    // keeps a description left on this thread by an earlier test from being read as the answer of
    // a call made here.
    void SetUp() override {
        TempRegistry::SetUp();
        com::ClearErrorInfo();
    }
};

TEST_F(Activation, RegisteredClassIsCreatedByClassIdAndByProgId) {
    Register("com_test_widgets");

    ComPtr<IWidget> widget;
    ASSERT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_INPROC_SERVER, IWidget::iid,
                               widget.put_void()),
              S_OK)
        << com::TakeErrorDescription();
    LONG sum = 0;
    ASSERT_EQ(widget->Add(2, 3, &sum), S_OK);
    EXPECT_EQ(sum, 5);

    // The version-independent ProgID leads through CurVer to the same class.
    for (const char* progId : {kWidgetProgId, kWidgetViProgId, "corvanetest.WIDGET"}) {
        // Both calls must accept all three spellings: CLSIDFromString takes a ProgID as well as a
        // braced class id. The literal with odd capitals checks that letter case does not matter
        // in the lookup.
        SCOPED_TRACE(progId);
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
        EXPECT_EQ(clsid, CLSID_TestWidget);
        ASSERT_EQ(CLSIDFromString(progId, &clsid), S_OK);
        EXPECT_EQ(clsid, CLSID_TestWidget);
    }
    CLSID clsid{};
    // The UTF-16 overload with lower-case digits must give the same id that StringFromGUID2 writes
    // in upper case.
    ASSERT_EQ(CLSIDFromString(u"{f0a1b2c3-d4e5-4f60-8172-8394a5b6c7d8}", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_TestWidget);
    std::string progId;
    ASSERT_EQ(ProgIDFromCLSID(CLSID_TestWidget, &progId), S_OK);
    // The way back from class to name yields kWidgetProgId, not the version-independent name,
    // although both lead to this class.
    EXPECT_EQ(progId, kWidgetProgId);

    // The second class of the library, which has no ProgID.
    ComPtr<IWidget> sprocket;
    ASSERT_EQ(com::CreateInstance(CLSID_TestSprocket, sprocket), S_OK);
    ASSERT_EQ(sprocket->Add(2, 3, &sum), S_OK);
    // This class answers 6 for 2 and 3 where the widget answers 5, so the result shows which of
    // the library's two classes was really created.
    EXPECT_EQ(sum, 6);
    // The class is registered and was just created, yet the missing ProgID is reported with the
    // same code as an unknown class. Callers cannot tell the two apart by the HRESULT alone.
    EXPECT_EQ(ProgIDFromCLSID(CLSID_TestSprocket, &progId), REGDB_E_CLASSNOTREG);

    // What the registration wrote: the library's absolute path and its threading model.
    registry::Key server;
    ASSERT_EQ(registry::Key::Open(
                  registry::Root::ClassesRoot,
                  "CLSID\\" + com::FormatGuid(CLSID_TestWidget) + "\\InprocServer32", server),
              registry::ERROR_SUCCESS);
    std::string text;
    // An empty value name means the default value of the key; for InprocServer32 that is the
    // library path.
    ASSERT_EQ(server.GetString("", text), registry::ERROR_SUCCESS);
    EXPECT_EQ(text, TestLibrary("com_test_widgets"));
    ASSERT_EQ(server.GetString("ThreadingModel", text), registry::ERROR_SUCCESS);
    EXPECT_EQ(text, "Both");
}

TEST_F(Activation, FailureOfAMethodCarriesTheErrorObjectTheClassSet) {
    Register("com_test_widgets");
    ComPtr<IWidget> widget;
    ASSERT_EQ(com::CreateInstance(CLSID_TestWidget, widget), S_OK);
    ComPtr<ISupportErrorInfo> support = widget.As<ISupportErrorInfo>();
    ASSERT_TRUE(support);
    // By the COM convention a caller asks this before it relies on the error object: S_OK says
    // that failures of this interface's methods set one, so the object read below belongs to the
    // failed call and is no leftover.
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IWidget::iid), S_OK);

    EXPECT_EQ(widget->Refuse(), kWidgetRefused);
    // Read straight after the failing call, because a thread holds one current error object and a
    // later call may replace it.
    const auto info = com::TakeErrorInfo();
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->description, kRefusedText);
    EXPECT_EQ(info->source, kWidgetSource);
    EXPECT_EQ(info->iid, IWidget::iid);
}

TEST_F(Activation, MissingServersAndExportsGiveStandardFailuresThatNameThem) {
    Register("com_test_widgets");
    const std::string missingFile = (dir_ / "libgone.so").string();
    const std::string noExport = TestLibrary("com_test_noexport");
    const CLSID classOfMissingFile = MakeGuid("{11111111-2222-4333-8444-555555555555}");
    const CLSID classWithoutExport = MakeGuid("{22222222-2222-4333-8444-555555555555}");
    const CLSID classWithRelativePath = MakeGuid("{33333333-2222-4333-8444-555555555555}");
    const CLSID classWithoutServer = MakeGuid("{44444444-2222-4333-8444-555555555555}");
    const CLSID classOfNotALibrary = MakeGuid("{55555555-2222-4333-8444-555555555555}");
    const std::string notALibrary = (dir_ / "libtext.so").string();
    // The temporary stream is closed at the end of this statement, so the 256 bytes are on disk
    // before anything tries to load them. The file exists and can be read, so the failure comes
    // from its content, unlike that of libgone.so.
    std::ofstream(notALibrary) << std::string(256, 'x');
    RegisterByHand(classOfMissingFile, missingFile.c_str());
    RegisterByHand(classWithoutExport, noExport.c_str());
    RegisterByHand(classWithRelativePath, "libcom_test_widgets.so");
    RegisterByHand(classWithoutServer, nullptr);
    RegisterByHand(classOfNotALibrary, notALibrary.c_str());
    // The path is good and the library exports DllGetClassObject, so loading and symbol lookup
    // both succeed and the refusal has to come from the library itself.
    RegisterByHand(CLSID_TestUnserved, TestLibrary("com_test_widgets").c_str());
    const CLSID unregistered = MakeGuid("{DEADBEEF-0000-4000-8000-000000000001}");

    struct Case {
        const char* what;
        CLSID clsid;
        HRESULT hr;
        // Fragments that must all occur in the error description; they tie the message to the very
        // file, class or export that failed.
        std::vector<std::string> named;
    };
    const Case cases[] = {
        {"unregistered class",
         unregistered,
         REGDB_E_CLASSNOTREG,
         {"{DEADBEEF-0000-4000-8000-000000000001}", "not registered"}},
        {"class without a server", classWithoutServer, REGDB_E_CLASSNOTREG, {"InprocServer32"}},
        {"missing library file", classOfMissingFile, HRESULT_MOD_NOT_FOUND, {missingFile}},
        {"file that is not a library", classOfNotALibrary, HRESULT_MOD_NOT_FOUND, {notALibrary}},
        {"library without DllGetClassObject",
         classWithoutExport,
         HRESULT_PROC_NOT_FOUND,
         {noExport, "DllGetClassObject"}},
        {"relative library path",
         classWithRelativePath,
         CO_E_DLLNOTFOUND,
         {"libcom_test_widgets.so", "absolute"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A non-null start value makes the null check below meaningful: it passes only if
        // CoCreateInstance clears the output on failure.
        void* p = reinterpret_cast<void*>(1);
        EXPECT_EQ(CoCreateInstance(c.clsid, nullptr, CLSCTX_ALL, IWidget::iid, &p), c.hr);
        EXPECT_EQ(p, nullptr);
        // Taken once in each round, so that the text compared is the one set by this case's
        // creation.
        const std::string text = com::TakeErrorDescription();
        for (const std::string& n : c.named)
            EXPECT_THAT(text, HasSubstr(n));
    }
    // The library without DllGetClassObject made a widget in its static start-up, while it
    // was being loaded for the creation above: creation works from there too.
    EXPECT_TRUE(InTable(TestLibrary("com_test_widgets")));

    // A class the library does not serve: the library's own answer comes through.
    void* p = nullptr;
    // The answer is CLASS_E_CLASSNOTAVAILABLE and not REGDB_E_CLASSNOTREG: the registry entry was
    // found and followed, and the activation code passes the library's HRESULT on unchanged.
    EXPECT_EQ(CoCreateInstance(CLSID_TestUnserved, nullptr, CLSCTX_ALL, IWidget::iid, &p),
              CLASS_E_CLASSNOTAVAILABLE);
    // Only in-process servers exist.
    EXPECT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_LOCAL_SERVER, IWidget::iid, &p),
              REGDB_E_CLASSNOTREG);
    // The class is registered and can be created, so the null output pointer is the only thing
    // left to refuse.
    EXPECT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_ALL, IWidget::iid, nullptr),
              E_POINTER);

    // ProgIDs and class id texts.
    struct ProgIdCase {
        const char* text;
        const char* named;
    };
    // The braced text has eleven digits in its last group instead of twelve, so it must be
    // reported as a bad class id and not looked up as a ProgID. A backslash separates registry
    // keys, so a ProgID cannot hold one.
    const ProgIdCase progIds[] = {
        {"CorvaneTest.Nothing", "CorvaneTest.Nothing"},
        {"", "not a valid ProgID"},
        {"{F0A1B2C3-D4E5-4F60-8172-8394A5B6C7D}", "not a valid class id"},
        {"Bad\\Name", "not a valid ProgID"},
    };
    for (const ProgIdCase& c : progIds) {
        SCOPED_TRACE(c.text);
        // Starts as a real class id so that the comparison with GUID_NULL proves the output was
        // reset; a caller that ignores the failure then does not go on with an old id.
        CLSID clsid = CLSID_TestWidget;
        EXPECT_EQ(CLSIDFromString(c.text, &clsid), CO_E_CLASSSTRING);
        EXPECT_EQ(clsid, GUID_NULL);
        EXPECT_THAT(com::TakeErrorDescription(), HasSubstr(c.named));
    }
    // The same check for a string output: a failed lookup must empty it, not leave the old text.
    std::string progId = "stale";
    EXPECT_EQ(ProgIDFromCLSID(unregistered, &progId), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(progId, "");
}

TEST_F(Activation, ProgIdFollowsCurVerAndFallsBackToItsOwnClass) {
    // Writes the default value of a key. Create makes the missing keys on the way too, so
    // Acme.Part.1 comes into being together with its CLSID subkey.
    const auto set = [](const std::string& key, const std::string& value) {
        registry::Key k;
        ASSERT_EQ(registry::Key::Create(registry::Root::ClassesRoot, key, k),
                  registry::ERROR_SUCCESS);
        ASSERT_EQ(k.SetString("", value), registry::ERROR_SUCCESS);
    };
    const std::string v1 = "{00000001-0000-4000-8000-000000000000}";
    const std::string v2 = "{00000002-0000-4000-8000-000000000000}";
    set("Acme.Part.1\\CLSID", v1);
    set("Acme.Part.2\\CLSID", v2);
    set("Acme.Part\\CLSID", v1);
    set("Acme.Part\\CurVer", "Acme.Part.2");
    set("Acme.Stale\\CLSID", v1);
    set("Acme.Stale\\CurVer", "Acme.Gone.9");
    set("Acme.Loop\\CLSID", v2);
    set("Acme.Loop\\CurVer", "Acme.Loop2");
    set("Acme.Loop2\\CurVer", "Acme.Loop");
    set("Acme.Bad\\CLSID", "not a guid");

    struct Case {
        const char* progId;
        HRESULT hr;
        std::string clsid;
    };
    // Acme.Part has v1 itself, but its CurVer leads to Acme.Part.2, which has v2, so v2 is
    // expected. Acme.Loop goes to Acme.Loop2 and back again; Loop2 has no CLSID of its own, so the
    // lookup has to stop and use the v2 stored under Acme.Loop.
    const Case cases[] = {
        {"Acme.Part", S_OK, v2}, // CurVer wins
        {"Acme.Part.1", S_OK, v1},
        {"Acme.Stale", S_OK, v1}, // CurVer names nothing: the key's own class
        {"Acme.Loop", S_OK, v2},  // a CurVer cycle ends
        {"Acme.Bad", CO_E_CLASSSTRING, "{00000000-0000-0000-0000-000000000000}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.progId);
        CLSID clsid{};
        EXPECT_EQ(CLSIDFromProgID(c.progId, &clsid), c.hr);
        EXPECT_EQ(com::FormatGuid(clsid), c.clsid);
    }
}

TEST_F(Activation, CategoryManagerListsClassesOfACategoryInOrderOfRegistration) {
    // The order of these two calls is what the list below checks: the classes of the widget
    // library come first, then the gadget.
    Register("com_test_widgets");
    Register("com_test_gadget");

    ComPtr<ICatInformation> info;
    ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                               ICatInformation::iid, info.put_void()),
              S_OK);
    ComPtr<IEnumGUID> classes;
    // The count of -1 for required categories switches that condition off, and its array may then
    // be null.
    ASSERT_EQ(info->EnumClassesOfCategories(1, &CATID_TestParts, static_cast<ULONG>(-1), nullptr,
                                            classes.put()),
              S_OK);
    GUID batch[64];
    ULONG fetched = 0;
    // S_FALSE is the normal end here: 64 ids were asked for and three exist. Next returns S_OK
    // only when it can deliver the full number, so fetched has to be read for the real count.
    EXPECT_EQ(classes->Next(64, batch, &fetched), S_FALSE);
    EXPECT_THAT(std::vector<GUID>(batch, batch + fetched),
                ElementsAre(CLSID_TestWidget, CLSID_TestSprocket, CLSID_TestGadget));

    BSTR desc = nullptr;
    // 0x409 is the locale id of US English. The returned BSTR belongs to the caller, hence the
    // SysFreeString after the comparison.
    ASSERT_EQ(info->GetCategoryDesc(CATID_TestParts, 0x409, &desc), S_OK);
    EXPECT_EQ(com::Utf16ToUtf8(desc), kTestPartsDescription);
    SysFreeString(desc);

    // And the creatable classes work the same through the category.
    ComPtr<IWidget> gadget;
    // The class is created from the id the enumeration delivered, the way a client that knows only
    // the category would do it.
    ASSERT_EQ(com::CreateInstance(batch[2], gadget), S_OK);
    LONG diff = 0;
    ASSERT_EQ(gadget->Add(5, 3, &diff), S_OK);
    // The gadget's Add gives 2 for 5 and 3 where a sum would be 8, so the object demonstrably
    // comes from the second library.
    EXPECT_EQ(diff, 2);
}

TEST_F(Activation, LibraryStaysLoadedWhileItsObjectsOrLocksLive) {
    Register("com_test_widgets");
    const std::string lib = TestLibrary("com_test_widgets");
    ComPtr<IWidget> widget;
    ASSERT_EQ(com::CreateInstance(CLSID_TestWidget, widget), S_OK);

    // A sweep while the widget lives must change nothing. Both views are checked, the activation
    // table and the loader, since the two could disagree.
    CoFreeUnusedLibraries();
    EXPECT_TRUE(InTable(lib));
    EXPECT_TRUE(LibraryInProcess(lib));
    LONG sum = 0;
    ASSERT_EQ(widget->Add(1, 1, &sum), S_OK); // still callable

    // A held class object, and a lock on it, keep the library too.
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_TestWidget, CLSCTX_INPROC_SERVER, nullptr, IClassFactory::iid,
                               factory.put_void()),
              S_OK);
    // From here on the class object is the only thing of the library still held, so the next sweep
    // tests that reference alone.
    widget = nullptr;
    CoFreeUnusedLibraries();
    EXPECT_TRUE(InTable(lib));
    // The lock is counted for the library and not for this factory object: releasing the factory
    // on the next line leaves the lock standing, and it alone keeps the library loaded through the
    // following sweep.
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    factory = nullptr;
    CoFreeUnusedLibraries();
    EXPECT_TRUE(InTable(lib));

    // Unlocking needs a factory again; then nothing of the library is alive.
    ASSERT_EQ(CoGetClassObject(CLSID_TestWidget, CLSCTX_INPROC_SERVER, nullptr, IClassFactory::iid,
                               factory.put_void()),
              S_OK);
    ASSERT_EQ(factory->LockServer(FALSE), S_OK);
    // The factory must go before the sweep, for a held class object keeps the library, as shown
    // above. With the lock undone and this reference dropped, nothing is left and the library is
    // unloaded.
    factory = nullptr;
    CoFreeUnusedLibraries();
    EXPECT_FALSE(InTable(lib));
    EXPECT_FALSE(LibraryInProcess(lib));

    // Loaded again on the next creation.
    ASSERT_EQ(com::CreateInstance(CLSID_TestWidget, widget), S_OK);
    // The path comes back into the table, so unloading does not use up the registration; it stays
    // in the registry and serves the next creation.
    EXPECT_TRUE(InTable(lib));
}

TEST_F(Activation, UnregistrationRemovesTheClassesAndKeepsSharedParents) {
    Register("com_test_widgets");
    Register("com_test_gadget");
    // Another class has since taken the version-independent ProgID over.
    registry::Key vi;
    ASSERT_EQ(registry::Key::Open(registry::Root::ClassesRoot,
                                  std::string(kWidgetViProgId) + "\\CLSID", vi),
              registry::ERROR_SUCCESS);
    // The ProgID key now belongs to the gadget. Unregistering the widget library must notice that
    // the stored class id is no longer its own and leave the key alone, which the lookup of
    // kWidgetViProgId checks further down.
    ASSERT_EQ(vi.SetString("", com::FormatGuid(CLSID_TestGadget)), registry::ERROR_SUCCESS);
    // The interfaces the library declares are recorded by id with their names.
    const std::string widgetInterface = "Interface\\" + com::FormatGuid(IWidget::iid);
    registry::Key iface;
    ASSERT_EQ(registry::Key::Open(registry::Root::ClassesRoot, widgetInterface, iface),
              registry::ERROR_SUCCESS);
    std::string name;
    EXPECT_EQ(iface.GetString("", name), registry::ERROR_SUCCESS);
    EXPECT_EQ(name, "IWidget");

    const auto r = Regsvr({"/u", "/r", store_, TestLibrary("com_test_widgets")});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("DllUnregisterServer"));

    void* p = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_ALL, IWidget::iid, &p),
              REGDB_E_CLASSNOTREG);
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(kWidgetProgId, &clsid), CO_E_CLASSSTRING);
    ASSERT_EQ(CLSIDFromProgID(kWidgetViProgId, &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_TestGadget);

    registry::Key k;
    // Uses Open and not Create, so a probe cannot bring into being the key it asks about. Each
    // successful probe leaves k on the probed key.
    const auto exists = [&](registry::Root root, const std::string& path) {
        return registry::Key::Open(root, path, k) == registry::ERROR_SUCCESS;
    };
    EXPECT_TRUE(exists(registry::Root::ClassesRoot, "CLSID"));
    EXPECT_TRUE(exists(registry::Root::ClassesRoot, "CLSID\\" + com::FormatGuid(CLSID_TestGadget)));
    EXPECT_FALSE(
        exists(registry::Root::ClassesRoot, "CLSID\\" + com::FormatGuid(CLSID_TestSprocket)));
    EXPECT_FALSE(exists(registry::Root::ClassesRoot, widgetInterface));
    EXPECT_TRUE(exists(registry::Root::ClassesRoot, "Interface"));
    EXPECT_TRUE(exists(registry::Root::ClassesRoot, "Component Categories"));
    // The category's own key goes although the gadget is still a member. Membership is recorded
    // under the class, so the enumeration at the end of this test still finds the gadget.
    EXPECT_FALSE(exists(registry::Root::ClassesRoot,
                        "Component Categories\\" + com::FormatGuid(CATID_TestParts)));
    EXPECT_TRUE(exists(registry::Root::LocalMachine, kWidgetListKey));
    EXPECT_FALSE(exists(registry::Root::LocalMachine,
                        std::string(kWidgetListKey) + "\\" + com::FormatGuid(CLSID_TestWidget)));

    // The gadget is still a member of the category.
    ComPtr<ICatInformation> info;
    ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_ALL,
                               ICatInformation::iid, info.put_void()),
              S_OK);
    ComPtr<IEnumGUID> classes;
    // A required count of 0 is stricter than -1: it admits only classes that require no category
    // at all. The gadget passes this too.
    ASSERT_EQ(info->EnumClassesOfCategories(1, &CATID_TestParts, 0, nullptr, classes.put()), S_OK);
    GUID g{};
    // The fetched count may be null because exactly one element is asked for; the HRESULT then
    // says whether it came.
    ASSERT_EQ(classes->Next(1, &g, nullptr), S_OK);
    EXPECT_EQ(g, CLSID_TestGadget);
    EXPECT_EQ(classes->Next(1, &g, nullptr), S_FALSE);
}

TEST_F(Activation, FailedRegistrationOrUnregistrationLeavesTheRegistryAsItWas) {
    Register("com_test_widgets");
    const std::string widgetKey = "CLSID\\" + com::FormatGuid(CLSID_TestWidget);
    const std::string listEntry =
        std::string(kWidgetListKey) + "\\" + com::FormatGuid(CLSID_TestWidget);
    registry::Key k;
    // Registration would replace the class key whole, and unregistration remove it.
    ASSERT_EQ(registry::Key::Open(registry::Root::ClassesRoot, widgetKey, k),
              registry::ERROR_SUCCESS);
    // A marker value that the library itself does not write. If the replaced class key were kept
    // after the failure, the marker would be gone, so finding it again shows that the old key came
    // back, not merely an equal new one.
    ASSERT_EQ(k.SetString("Left", "by the registration before"), registry::ERROR_SUCCESS);
    registry::Key failSwitch;
    // The switch is kept in the registry store, so it also reaches the library when the regsvr
    // tool runs it against the same store.
    ASSERT_EQ(registry::Key::Create(registry::Root::CurrentUser, kFailSwitchKey, failSwitch),
              registry::ERROR_SUCCESS);
    ASSERT_EQ(failSwitch.SetString(kFailSwitchValue, "yes"), registry::ERROR_SUCCESS);

    const auto exists = [&](registry::Root root, const std::string& path) {
        return registry::Key::Open(root, path, k) == registry::ERROR_SUCCESS;
    };
    // The sprocket's step fails last, after the widget's keys and the list entry were
    // written (or removed).
    for (const bool unregister : {false, true}) {
        SCOPED_TRACE(unregister ? "unregistering" : "registering");
        std::vector<std::string> args{"/r", store_, TestLibrary("com_test_widgets")};
        if (unregister)
            args.insert(args.begin(), "/u");
        const auto r = Regsvr(args);
        EXPECT_EQ(r.exit, 5);
        // The library's own refusal text must reach the error output of the tool, not just a
        // failing exit code.
        EXPECT_THAT(r.err, HasSubstr(kSprocketRefusal));
        std::string text;
        // Opened anew in each round, since exists below moves k to other keys and the tool has
        // worked on the store in the meantime.
        ASSERT_EQ(registry::Key::Open(registry::Root::ClassesRoot, widgetKey, k),
                  registry::ERROR_SUCCESS);
        EXPECT_EQ(k.GetString("Left", text), registry::ERROR_SUCCESS);
        EXPECT_EQ(text, "by the registration before");
        EXPECT_TRUE(exists(registry::Root::ClassesRoot, kWidgetProgId));
        EXPECT_TRUE(exists(registry::Root::LocalMachine, listEntry));
        EXPECT_TRUE(exists(registry::Root::ClassesRoot,
                           "Component Categories\\" + com::FormatGuid(CATID_TestParts)));
    }

    // Once it may, unregistration goes through and is kept.
    ASSERT_EQ(failSwitch.DeleteValue(kFailSwitchValue), registry::ERROR_SUCCESS);
    const auto r = Regsvr({"/u", "/r", store_, TestLibrary("com_test_widgets")});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_FALSE(exists(registry::Root::ClassesRoot, widgetKey));
    EXPECT_FALSE(exists(registry::Root::LocalMachine, listEntry));
}

TEST_F(Activation, TypeLibraryIsReplacedWholeAndRemovedUnderAParentThatStays) {
    const std::string library = TestLibrary("com_test_widgets");
    const std::string libKey = "TypeLib\\" + com::FormatGuid(LIBID_TestWidgets);
    registry::Key k;
    const auto exists = [&](const std::string& path) {
        // A successful call leaves k open on the path; the loop over the values relies on this and
        // reads from k right after it.
        return registry::Key::Open(registry::Root::ClassesRoot, path, k) == registry::ERROR_SUCCESS;
    };
    // What an older registration left below the library's key goes with it.
    ASSERT_EQ(registry::Key::Create(registry::Root::ClassesRoot, libKey + "\\0.9", k),
              registry::ERROR_SUCCESS);
    Register("com_test_widgets");
    EXPECT_FALSE(exists(libKey + "\\0.9"));

    struct Value {
        std::string key;
        std::string text;
    };
    // Below the version key, 0 is the language-neutral locale and linux the platform, so the
    // library path is the default value of 1.0\0\linux. HELPDIR holds the directory of the
    // library.
    const Value values[] = {
        {libKey + "\\1.0", kWidgetsTypeLibraryName},
        {libKey + "\\1.0\\0\\linux", library},
        {libKey + "\\1.0\\FLAGS", "0"},
        {libKey + "\\1.0\\HELPDIR", testsupport::TestDir().string()},
    };
    for (const Value& v : values) {
        SCOPED_TRACE(v.key);
        // Not only a check: it also opens k on this key for the GetString below. It must be an
        // ASSERT, or a missing key would leave k on the one before.
        ASSERT_TRUE(exists(v.key));
        std::string text;
        ASSERT_EQ(k.GetString("", text), registry::ERROR_SUCCESS);
        EXPECT_EQ(text, v.text);
    }

    const auto r = RegsvrInStore({"/u", library});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_FALSE(exists(libKey));
    EXPECT_TRUE(exists("TypeLib"));
}

TEST(ActivationText, StringFromGuidWritesTheBracedUpperCaseForm) {
    // The braced form has 32 digits, 4 hyphens and 2 braces, 38 characters, and the terminator
    // makes 39. The returned count includes the terminator.
    char narrow[39];
    OLECHAR wide[39];
    EXPECT_EQ(StringFromGUID2(CLSID_TestWidget, narrow, 39), 39);
    EXPECT_STREQ(narrow, "{F0A1B2C3-D4E5-4F60-8172-8394A5B6C7D8}");
    EXPECT_EQ(StringFromGUID2(CLSID_TestWidget, wide, 39), 39);
    EXPECT_EQ(com::Utf16ToUtf8(wide), "{F0A1B2C3-D4E5-4F60-8172-8394A5B6C7D8}");
    // One character short: the text would fit but not its terminator, so the result is 0 and not a
    // cut id.
    EXPECT_EQ(StringFromGUID2(CLSID_TestWidget, narrow, 38), 0);
    // The cast selects the narrow overload; a bare nullptr would fit both the narrow and the wide
    // one.
    EXPECT_EQ(StringFromGUID2(CLSID_TestWidget, static_cast<char*>(nullptr), 39), 0);
}

TEST(ActivationInit, CoInitializeCountsPerThread) {
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    // S_FALSE is a success: the thread was already initialized and the call is counted, so it
    // needs its own CoUninitialize. The different threading model is not refused. After two calls
    // each way, the S_OK below shows that the count is back at zero.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    CoUninitialize();
}
