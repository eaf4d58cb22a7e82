// The binding table against the test Telvex (every export of the real one), a Telvex that
// lacks most names, and no file at all.
#include "session/dynamic_telvex.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "testing/folders.h"

namespace {

using marlix::session::TDynamicTelvex;

// The entries in binding order, with whether each is bound.
std::vector<std::pair<std::string, bool>> Entries(const TDynamicTelvex& t) {
    // Each name is paired by hand with its own pointer, so a failing test can say which one is
    // wrong. A new export needs a row here as well, or the size check against kExportCount fails.
    return {
        {"SelectProgrammer", t.SelectProgrammer != nullptr},
        {"Open", t.Open != nullptr},
        {"Close", t.Close != nullptr},
        {"SetSideAndCheckConnection", t.SetSideAndCheckConnection != nullptr},
        {"TimingSDA", t.TimingSDA != nullptr},
        {"ReadSDA", t.ReadSDA != nullptr},
        {"WriteSDA", t.WriteSDA != nullptr},
        {"WhichChip", t.WhichChip != nullptr},
        {"Pelg_Status", t.Pelg_Status != nullptr},
        {"Pelg_ReadSDAPage", t.Pelg_ReadSDAPage != nullptr},
        {"Pelg_ReadEEPROM", t.Pelg_ReadEEPROM != nullptr},
        {"Pelg_WriteEEPROM", t.Pelg_WriteEEPROM != nullptr},
        {"Pelg_WriteEEPROM_VB", t.Pelg_WriteEEPROM_VB != nullptr},
        {"Pelg_ReadMem", t.Pelg_ReadMem != nullptr},
        {"Pelg_WriteMem", t.Pelg_WriteMem != nullptr},
        {"Pelg_ShortUserCommand", t.Pelg_ShortUserCommand != nullptr},
        {"Pelg_LongUserCommand", t.Pelg_LongUserCommand != nullptr},
        {"Pelg_OpenMasterLock", t.Pelg_OpenMasterLock != nullptr},
        {"Pelg_DownloadFirmware", t.Pelg_DownloadFirmware != nullptr},
        {"ZAPRYX_SetPin5Voltage", t.ZAPRYX_SetPin5Voltage != nullptr},
        {"VU_GetNumberOfProgrammers", t.VU_GetNumberOfProgrammers != nullptr},
        {"VU_SelectProgrammer", t.VU_SelectProgrammer != nullptr},
        {"VU_GetSerialNumber", t.VU_GetSerialNumber != nullptr},
        {"NL_ExternalLogin", t.NL_ExternalLogin != nullptr},
        {"NL_ExternalLogout", t.NL_ExternalLogout != nullptr},
        {"NL_SetFirmwareImage", t.NL_SetFirmwareImage != nullptr},
        {"GetErrorString", t.GetErrorString != nullptr},
        {"GetLastProgrammerError", t.GetLastProgrammerError != nullptr},
        {"GetProgrammerErrorString", t.GetProgrammerErrorString != nullptr},
        {"GetDLLVersion", t.GetDLLVersion != nullptr},
        {"GetDLLVersionString", t.GetDLLVersionString != nullptr},
    };
}

std::string FullTelvex() {
    return (testsupport::TestDir() / "telvexsim" / "libTelvex.so").string();
}

TEST(TelvexBinding, EveryOneOfTheThirtyOneNamesIsFound) {
    TDynamicTelvex t(FullTelvex());
    EXPECT_EQ(t.CommDllName(), FullTelvex());
    EXPECT_NE(t.hLib(), nullptr);
    EXPECT_TRUE(t.isLoaded());
    const auto entries = Entries(t);
    // Without this check, an export missing from the list above would go untested while the loop
    // still passed.
    ASSERT_EQ(entries.size(), static_cast<std::size_t>(TDynamicTelvex::kExportCount));
    for (const auto& [name, bound] : entries)
        EXPECT_TRUE(bound) << name;
}

TEST(TelvexBinding, AMissingNameLeavesOnlyItsEntryEmpty) {
    const std::string path = testsupport::TestLibrary("telvex_partial");
    TDynamicTelvex t(path);
    EXPECT_NE(t.hLib(), nullptr);
    // Being loaded says only that the library was opened: it holds here with four of the
    // thirty-one names bound. Code that uses the table therefore has to test the single pointer
    // before calling it.
    EXPECT_TRUE(t.isLoaded());
    for (const auto& [name, bound] : Entries(t)) {
        // Both directions are compared: these four must be bound, and every other entry must be
        // null.
        const bool present = name == "SelectProgrammer" || name == "Open" || name == "Close" ||
                             name == "GetErrorString";
        EXPECT_EQ(bound, present) << name;
    }
}

TEST(TelvexBinding, AMissingFileBindsNothing) {
    // A fresh folder guarantees that nothing lies at the path. The table still keeps the name it
    // was given, although the handle and all entries stay null.
    const testsupport::TempFolder empty{"telvex-binding"};
    const std::string path = (empty.Path() / "libTelvex.so").string();
    TDynamicTelvex t(path);
    EXPECT_EQ(t.CommDllName(), path);
    EXPECT_EQ(t.hLib(), nullptr);
    EXPECT_FALSE(t.isLoaded());
    for (const auto& [name, bound] : Entries(t))
        EXPECT_FALSE(bound) << name;
}

TEST(TelvexBinding, TheLibraryStaysLoadedAndIsShared) {
    // Declared outside the block so that both values outlive the first table, which is destroyed
    // at the closing brace.
    TDynamicTelvex::ErrorStringFn errorString = nullptr;
    void* module = nullptr;
    {
        TDynamicTelvex first(FullTelvex());
        errorString = first.GetErrorString;
        module = first.hLib();
    }
    TDynamicTelvex second(FullTelvex());
    // The second table must get the same module handle and the same function address as the first,
    // so pointers copied from one table stay usable after it is gone.
    EXPECT_EQ(second.hLib(), module);
    EXPECT_EQ(second.GetErrorString, errorString);
    char text[260] = {};
    ASSERT_NE(errorString, nullptr);
    // Calls through the pointer taken from the destroyed table, not through the second one; a
    // return of 0 goes with the text being written to the buffer.
    EXPECT_EQ(errorString(1008, text), 0);
    EXPECT_STREQ(text, "errCommNoAidDetected:  No hearing aid was detected.");
}

} // namespace
