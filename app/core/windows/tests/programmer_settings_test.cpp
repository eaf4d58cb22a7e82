/*
 * Checks how the two stored integers are written, read back and replaced by defaults. The tests
 * put text or other value kinds straight into the registry, or write through
 * `WriteProgrammerSettings`, and then compare what `ReadProgrammerSettings` makes of them.
 */
#include <gtest/gtest.h>

#include "programmer_settings.h"
#include "windows_fixture.h"

namespace corvane {
namespace {

class corvane_windows_Settings : public test::windows_Program {};

TEST_F(corvane_windows_Settings, MissingKeyReadsAutomaticAndOnlyTheActiveMemoryAndCreatesNothing) {
    ProgramState state;
    // Starting from values other than the defaults shows that loading overwrites both fields even
    // when nothing is stored.
    state.ProgrammerChoice = 2;
    state.ProgramAll = 1;
    LoadProgrammerSettings(state);
    EXPECT_EQ(state.ProgrammerChoice, 6);
    EXPECT_EQ(state.ProgramAll, 0);
    EXPECT_FALSE(KeyExists());
}

TEST_F(corvane_windows_Settings, WrittenValuesReadBackAsDecimalText) {
    // All twelve valid pairs are written one after another, so each write after the first also has
    // to replace existing values.
    for (int choice = 1; choice <= 6; ++choice) {
        for (int all = 0; all <= 1; ++all) {
            SCOPED_TRACE(testing::Message() << choice << "/" << all);
            ASSERT_EQ(WriteProgrammerSettings({choice, all}), registry::ERROR_SUCCESS);
            EXPECT_EQ(Stored("programmer"), std::to_string(choice));
            EXPECT_EQ(Stored("programall"), std::to_string(all));
            const ProgrammerSettings read = ReadProgrammerSettings();
            EXPECT_EQ(read.choice, choice);
            EXPECT_EQ(read.programAll, all);
        }
    }
}

TEST_F(corvane_windows_Settings, ValuesThatAreNotUsableReadAsTheirDefaults) {
    struct Case {
        const char* programmer;
        const char* programall;
        int choice;
        int all;
    };
    // Each row holds the two stored texts and the two numbers expected. Blanks and a plus sign are
    // accepted, as in " 3 " and "+1". "5x", "1.0" and "0x1" are refused for what follows the first
    // digits, "0", "-1", "7" and "2" for their range. In the last row the programmer number does
    // not fit 32 bits, while the 1 beside it is still read.
    const Case cases[] = {
        {"2", "1", 2, 1}, {" 3 ", "+1", 3, 1},  {"abc", "yes", 6, 0},
        {"", "", 6, 0},   {"5x", "1.0", 6, 0},  {"0", "-1", 6, 0},
        {"7", "2", 6, 0}, {"+-4", "0x1", 6, 0}, {"99999999999", "1", 6, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.programmer) + "/" + c.programall);
        Store("programmer", c.programmer);
        Store("programall", c.programall);
        const ProgrammerSettings read = ReadProgrammerSettings();
        EXPECT_EQ(read.choice, c.choice);
        EXPECT_EQ(read.programAll, c.all);
    }
}

TEST_F(corvane_windows_Settings, MissingSubkeyOrValueAndOtherValueKindsTakeTheirDefault) {
    // Storing one value creates the main key, so what is missing next is only the other subkey.
    Store("programmer", "4");
    ProgrammerSettings read = ReadProgrammerSettings();
    EXPECT_EQ(read.choice, 4);
    EXPECT_EQ(read.programAll, 0); // no "programall" subkey

    registry::Key all;
    ASSERT_EQ(registry::Key::Create(registry::Root::CurrentUser,
                                    std::string(kProgrammerKey) + "\\programall", all),
              registry::ERROR_SUCCESS);
    EXPECT_EQ(ReadProgrammerSettings().programAll, 0); // subkey without its value
    ASSERT_EQ(all.SetDword("value", 1), registry::ERROR_SUCCESS);
    EXPECT_EQ(ReadProgrammerSettings().programAll, 1); // an integer value is taken too
    // The bytes spell the text "1", but a binary value is neither of the two kinds that are read,
    // so the default applies.
    const std::uint8_t bytes[] = {'1', 0};
    ASSERT_EQ(all.SetBinary("value", bytes), registry::ERROR_SUCCESS);
    EXPECT_EQ(ReadProgrammerSettings().programAll, 0);
}

TEST_F(corvane_windows_Settings, ValuesOutsideTheirRangeAreNotWritten) {
    // A valid pair is stored first, so the last two checks can show that the refused writes left
    // it alone.
    ASSERT_EQ(WriteProgrammerSettings({3, 1}), registry::ERROR_SUCCESS);
    EXPECT_EQ(WriteProgrammerSettings({0, 0}), registry::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(WriteProgrammerSettings({7, 0}), registry::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(WriteProgrammerSettings({2, 2}), registry::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Stored("programmer"), "3");
    EXPECT_EQ(Stored("programall"), "1");
}

TEST_F(corvane_windows_Settings, AStoreThatCannotBeWrittenKeepsNeitherValue) {
    // A file that is not a registry store is never written to.
    const std::string foreign = folder.Write("foreign.db", "not a registry store at all");
    registry::SetStorePath(foreign);
    // Writing must report a failure, reading must fall back to the automatic choice, and the file
    // must keep its content.
    EXPECT_NE(WriteProgrammerSettings({2, 1}), registry::ERROR_SUCCESS);
    EXPECT_EQ(ReadProgrammerSettings().choice, 6);
    EXPECT_EQ(testsupport::ReadAll(foreign), "not a registry store at all");
}

} // namespace
} // namespace corvane
