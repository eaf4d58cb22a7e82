// libTelvex.so as its callers load it: by path, names bound from a table.
#include "com/bstr.h"
#include "dynlib/dynlib.h"
#include "testing/folders.h"
#include "testing/process.h"
#include "testing/settings.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testsupport::BinDir;

// The names that callers may bind; those ending in _VB each have a plain counterpart in the list.
// The size must be kept in step with the names: one too many does not compile, and one too few
// leaves a null pointer at the end.
constexpr std::array<const char*, 46> kExports = {"SelectProgrammer",
                                                  "IsProgrammerSupported",
                                                  "Open",
                                                  "Close",
                                                  "SetSideAndCheckConnection",
                                                  "TimingSDA",
                                                  "ReadSDA",
                                                  "WriteSDA",
                                                  "WhichChip",
                                                  "Pelg_Status",
                                                  "Pelg_ReadSDAPage",
                                                  "Pelg_ReadEEPROM",
                                                  "Pelg_WriteEEPROM",
                                                  "Pelg_ReadMem",
                                                  "Pelg_WriteMem",
                                                  "Pelg_ShortUserCommand",
                                                  "Pelg_LongUserCommand",
                                                  "Pelg_OpenMasterLock",
                                                  "Pelg_DownloadFirmware",
                                                  "Dov_ConfigureSDA",
                                                  "ZAPRYX_SetPin5Voltage",
                                                  "VU_GetNumberOfProgrammers",
                                                  "VU_SelectProgrammer",
                                                  "VU_GetSerialNumber",
                                                  "NL_ExternalLogin",
                                                  "NL_ExternalLogout",
                                                  "NL_SetFirmwareImage",
                                                  "GetErrorString",
                                                  "GetLastProgrammerError",
                                                  "GetProgrammerErrorString",
                                                  "GetDLLVersion",
                                                  "GetDLLVersionString",
                                                  "ReadSDA_VB",
                                                  "WriteSDA_VB",
                                                  "Pelg_ReadSDAPage_VB",
                                                  "Pelg_ReadEEPROM_VB",
                                                  "Pelg_WriteEEPROM_VB",
                                                  "Pelg_ReadMem_VB",
                                                  "Pelg_WriteMem_VB",
                                                  "Pelg_LongUserCommand_VB",
                                                  "Pelg_OpenMasterLock_VB",
                                                  "Pelg_DownloadFirmware_VB",
                                                  "NL_SetFirmwareImage_VB",
                                                  "GetErrorString_VB",
                                                  "GetProgrammerErrorString_VB",
                                                  "GetDLLVersionString_VB"};

// Runs the tool with the steps in args (split at spaces); all it printed.
std::string RunTool(const std::string& args, int& status) {
    // Split at white space without a shell, so a step cannot contain a blank and quotes have no
    // effect.
    std::vector<std::string> steps;
    std::istringstream words(args);
    for (std::string w; words >> w;)
        steps.push_back(w);
    const testsupport::ToolResult r = testsupport::RunTool(BinDir() + "/telvex_tool", steps);
    status = r.exit;
    // Error output is appended after the normal output, so the order of the two in time is lost.
    return r.out + r.err;
}

} // namespace

TEST(TelvexLibrary, ExportsEveryNameAndNothingElse) {
    dynlib::Library lib;
    ASSERT_EQ(lib.Load(BinDir() + "/libTelvex.so"), dynlib::Status::Ok) << lib.error();
    for (const char* name : kExports)
        EXPECT_NE(lib.Symbol(name), nullptr) << name;
    // Samples from inside the library that must stay hidden: the mangled name of
    // telvex::TelvexMain() and a plain one.
    EXPECT_EQ(lib.Symbol("_ZN6telvex10TelvexMainEv"), nullptr);
    EXPECT_EQ(lib.Symbol("ErrorText"), nullptr);
}

TEST(TelvexLibrary, LoadedLibraryAnswers) {
    dynlib::Library lib;
    ASSERT_EQ(lib.Load(BinDir() + "/libTelvex.so"), dynlib::Status::Ok) << lib.error();
    // Binding goes by name alone and cannot check types, so these signatures must match the
    // library's. The pointers are good only as long as lib stays loaded.
    std::int32_t (*get_error)(std::int32_t, char*) = nullptr;
    std::int32_t (*open)(std::int32_t) = nullptr;
    std::int32_t (*side)(std::int32_t) = nullptr;
    std::int32_t (*select)(std::int32_t) = nullptr;
    std::int32_t (*version_vb)(BSTR*) = nullptr;
    ASSERT_EQ(lib.BindAll({dynlib::Bind("GetErrorString", get_error), dynlib::Bind("Open", open),
                           dynlib::Bind("SetSideAndCheckConnection", side),
                           dynlib::Bind("SelectProgrammer", select),
                           dynlib::Bind("GetDLLVersionString_VB", version_vb)}),
              dynlib::Status::Ok);
    // The caller supplies the buffer and the library fills it.
    char text[256];
    EXPECT_EQ(get_error(1008, text), 0);
    EXPECT_STREQ(text, "errCommNoAidDetected:  No hearing aid was detected.");
    // The Zapryx box is selected from the start.
    EXPECT_EQ(side(0), 1011);
    EXPECT_EQ(select(9), 1001);
    // A Microcard whose library no setting names (in a settings folder of this test's own).
    const testsupport::SettingsFolders folders("telvex-library");
    // Selecting the box succeeds even though its library cannot be found; the failure comes with
    // Open. The settings folder must be in place before this call and lasts until the test ends.
    ASSERT_EQ(select(2), 0);
    EXPECT_EQ(open(1), 1004);
    BSTR v = nullptr;
    // Must succeed before v is used, since v is still null otherwise. The string then belongs to
    // the caller, who frees it below.
    ASSERT_EQ(version_vb(&v), 0);
    EXPECT_EQ(com::BstrToUtf8(v), "1.2.7 [02/28/2007]");
    SysFreeString(v);
}

TEST(TelvexTool, RunsStepsAndStopsAtTheFirstFailure) {
    int status = -1;
    // Two steps in one call: "version", and "error" with its number.
    std::string out = RunTool("version error 1014", status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("1.2.7 [02/28/2007]"), std::string::npos) << out;
    EXPECT_NE(out.find("1014: errCommUnexpectedController:  The connected device is not Pelagon."),
              std::string::npos)
        << out;

    // No side has been set, so status fails with 1011 and ends the run with exit code 1. The open
    // step after it must leave no trace in the output.
    out = RunTool("select 3 status 0 open", status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("status: 1011 errCommInvalidFunctionCall"), std::string::npos) << out;
    EXPECT_EQ(out.find("open:"), std::string::npos) << out;

    // The x stands where a number is expected. A step that cannot be understood gives exit code 2,
    // apart from the 1 of a step that was run and failed.
    out = RunTool("read-eeprom 0 x 1", status);
    EXPECT_EQ(status, 2);
    EXPECT_NE(out.find("bad step"), std::string::npos) << out;
}

// What the demo's chips hold, worked out here from how the demo fills them: EEPROM page p,
// byte i of side s holds 7p + 13i + 101s; memory word 0x100 + a holds (a + 1) x 0x1111, plus
// 0x80000 on side 1; side 0 reports status 5, side 1 status 9 with flag 4.
std::string DemoPage(int page, int side) {
    std::string hex;
    char byte[4];
    for (int i = 0; i < 32; ++i) {
        // The sum is cut to one byte. For page 5 on side 1 the first byte is 35 + 101 = 136,
        // printed as 88, and the next is 13 more, 95.
        std::snprintf(byte, sizeof byte, "%02X", (page * 7 + i * 13 + side * 101) & 0xFF);
        hex += byte;
    }
    return hex;
}

// Keyed by item names as the demo prints them, so the whole map can be compared with the parsed
// output at once. The clock is not in it, because it differs from box to box.
std::map<std::string, std::string> DemoChip(int side) {
    std::string words;
    char word[8];
    for (int a = 0; a < 13; ++a) {
        // Words have 20 bits and are printed as five digits, so a blank, the digits and the
        // closing zero fit in 8 characters. The first word of side 1 is 0x1111 + 0x80000, printed
        // as 81111; the last one of side 0 is 13 x 0x1111, printed as 0DDDD.
        std::snprintf(word, sizeof word, "%s%05X", a ? " " : "",
                      ((a + 1) * 0x1111 + side * 0x80000) & 0xFFFFF);
        words += word;
    }
    // The clock measurement before the status counts as no command, so "valid" shows 0.
    return {
        {"status", side == 0 ? "mode 0 valid 0 crc 0 flag4 0 status 5"
                             : "mode 0 valid 0 crc 0 flag4 1 status 9"},
        {"eeprom 5", DemoPage(5, side)},
        {"eeprom 6", DemoPage(6, side)},
        {"sda page", DemoPage(6, side)}, // what the last page read left there
        {"mem 0100", words},
        {"mem 0200 back", side == 0 ? "12345 0ABCD FFFFF 00000" : "12345 0ABCD FFFFF 00001"},
    };
}

// One run of the demo reads the same virtual chips through every box (the USB box is part
// of every build); each box must give what the chips hold, and a clock near the chips' own.
TEST(TelvexDemo, EveryBoxGivesWhatTheChipsHold) {
    const testsupport::ToolResult r = testsupport::RunTool(BinDir() + "/telvex_demo", {});
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    // "<box> side <n>  <item> <value>", the item padded to 13 characters.
    std::map<std::string, std::map<std::string, std::string>> by_box; // "<box> <side>" -> item
    // Reads the demo's output back into one map per box and side. Lines whose second word is not
    // "side", such as the closing summary, are passed over.
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string box, side_word, side;
        if (!(words >> box >> side_word >> side) || side_word != "side")
            continue;
        std::string rest;
        std::getline(words, rest);
        rest = rest.substr(rest.find_first_not_of(' '));
        // Items contain blanks themselves, so they are cut by column. "mem 0200 back" fills the 13
        // characters exactly; "clock" is padded, and the padding is stripped again. Each line must
        // be at least this long, or substr throws below and the test fails.
        std::string item = rest.substr(0, 13);
        item.erase(item.find_last_not_of(' ') + 1);
        std::string value = rest.substr(13);
        value.erase(0, value.find_first_not_of(' '));
        by_box[box + " " + side][item] = value;
    }
    const std::vector<std::string> boxes = {"Zapryx", "Microcard", "USB", "NOAHlink"};
    // Four boxes with two sides give 8 entries. The exact number also catches a box that is not in
    // the list.
    ASSERT_EQ(by_box.size(), 2 * boxes.size()) << r.out;
    for (const std::string& box : boxes) {
        for (int side = 0; side < 2; ++side) {
            // Names the box and side in any failure below, since the same checks run eight times.
            SCOPED_TRACE(box + " side " + std::to_string(side));
            const auto found = by_box.find(box + " " + std::to_string(side));
            ASSERT_NE(found, by_box.end()) << r.out;
            // A copy, because the clock is taken out before the comparison.
            std::map<std::string, std::string> items = found->second;
            // The chips run at 160 kHz; each box measures with its own resolution.
            const double hz = std::atof(items["clock"].c_str());
            // Within 8000 Hz either way, so 152000 to 168000. A missing or unreadable clock gives
            // 0 from atof and fails here.
            EXPECT_NEAR(hz, 160000.0, 160000.0 * 0.05) << items["clock"];
            items.erase("clock");
            // Compares whole maps, so an item too many fails just like a missing or wrong one.
            EXPECT_EQ(items, DemoChip(side));
        }
    }
    // The demo's own verdict, printed at the end, must agree with the comparison made here.
    EXPECT_NE(r.out.find("same chip results through Zapryx, Microcard, USB, NOAHlink"),
              std::string::npos)
        << r.out;
}

// A stray number and an unknown option are both turned down with exit code 2, the code the tool
// uses for a bad step.
TEST(TelvexDemo, RefusesBadArguments) {
    EXPECT_EQ(testsupport::RunTool(BinDir() + "/telvex_demo", {"7"}).exit, 2);
    EXPECT_EQ(testsupport::RunTool(BinDir() + "/telvex_demo", {"--fast"}).exit, 2);
}
