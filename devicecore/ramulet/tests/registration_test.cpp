// Ramulet as it is installed: registered with regsvr and created by ProgID.
#include <gtest/gtest.h>

#include "com/activation/activation.h"
#include "com/errorinfo.h"
#include "ramulet/ramulet.h"
#include "registry/registry.h"
#include "testing/folders.h"
#include "testing/registry_store.h"

using RamuletRegistration = testsupport::TempRegistry;

// Registers the library, looks up and creates its classes, then unregisters it and expects the
// lookup to fail. The steps build on each other, so most of them are fatal assertions.
TEST_F(RamuletRegistration, RegisteredClassesAreCreatedByProgIdAndRemovedAgain) {
    const std::string library = testsupport::BinDir() + "/libRamulet.so";
    ASSERT_EQ(RegsvrInStore({library}).exit, 0);
    // The plain and the numbered ProgID have to lead to the same class.
    for (const char* progId : {"Ramulet.Config", "Ramulet.Config.1"}) {
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(progId, &clsid), S_OK) << progId;
        EXPECT_EQ(clsid, CLSID_RMConfig);
    }
    CLSID elementId{};
    ASSERT_EQ(CLSIDFromProgID("Ramulet.Element", &elementId), S_OK);
    EXPECT_EQ(elementId, CLSID_RMElement);

    ComPtr<IRMConfig> config;
    ASSERT_EQ(com::CreateInstance(CLSID_RMConfig, config), S_OK) << com::TakeErrorDescription();
    ComPtr<IRMElement> element;
    // This element is created on its own, not through config->CreateElement, and must still be
    // accepted by the root collection of a separately created tree.
    ASSERT_EQ(com::CreateInstance(CLSID_RMElement, element), S_OK);
    ComPtr<IRMElements> root;
    ASSERT_EQ(config->get_Contents(root.put()), S_OK);
    ASSERT_EQ(root->Add(element.get()), S_OK);
    LONG n = 0;
    ASSERT_EQ(root->get_Count(&n), S_OK);
    EXPECT_EQ(n, 1);
    // The collections are made only by the tree.
    ComPtr<IRMElements> elements;
    EXPECT_EQ(com::CreateInstance(CLSID_RMElements, elements), REGDB_E_CLASSNOTREG);

    registry::Key k;
    std::string text;
    ASSERT_EQ(registry::Key::Open(registry::Root::ClassesRoot,
                                  "CLSID\\{4F8CDEAC-83B3-40EB-AB53-2913CE5C1374}", k,
                                  registry::Access::Read),
              registry::ERROR_SUCCESS);
    ASSERT_EQ(k.GetString("", text), registry::ERROR_SUCCESS);
    EXPECT_EQ(text, "Vantrel Configuration Storage Class");

    ASSERT_EQ(RegsvrInStore({"/u", library}).exit, 0);
    // The objects created above are still held here, so this checks the removal of the registry
    // entries, not of the loaded library: the ProgID no longer resolves.
    CLSID gone{};
    EXPECT_EQ(CLSIDFromProgID("Ramulet.Config", &gone), CO_E_CLASSSTRING);
}
