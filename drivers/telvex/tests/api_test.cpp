// Call order, argument checks and error texts of the flat API.
#include "telvex_fixture.h"

#include "testing/registry_store.h"
#include "testing/settings.h"

#include <cstring>
#include <optional>
#include <string>

using namespace telvex;

using TelvexApi = TelvexOnVirtualChip;

// Climbs the states one call at a time and tries later steps too early on the way, so a gate that
// opens too soon shows up as a code other than 1011.
TEST_F(TelvexApi, CallOrderGatesEveryStep) {
    // The status command as StatusCommand builds it: opcode 0xA0, and 1011 in the low nibble of
    // the third byte.
    std::uint8_t cmd[3] = {0xA0, 0x00, 0x0B};
    std::uint8_t reply[70] = {};
    double hz = 0;
    // Closed: nothing below the open works.
    EXPECT_EQ(SetSideAndCheckConnection(0), 1011);
    EXPECT_EQ(TimingSDA(0, &hz), 1011);
    EXPECT_EQ(ReadSDA(0, cmd, reply, 24, 24), 1011);

    ASSERT_EQ(Open(0), 0);
    EXPECT_EQ(box->state(), kStateOpen);
    // Open alone is not enough for either call: the timing needs a connected side, the read a
    // measured clock.
    EXPECT_EQ(ReadSDA(0, cmd, reply, 24, 24), 1011);
    EXPECT_EQ(TimingSDA(0, &hz), 1011);
    ASSERT_EQ(SetSideAndCheckConnection(0), 0);
    EXPECT_EQ(ReadSDA(0, cmd, reply, 24, 24), 1011);
    ASSERT_EQ(TimingSDA(0, &hz), 0);
    EXPECT_DOUBLE_EQ(hz, 1024000.0);
    EXPECT_EQ(box->state(), kStateClockMeasured);
    EXPECT_EQ(ReadSDA(0, cmd, reply, 24, 24), 0);
    EXPECT_EQ(reply[0], 0xD2);
    EXPECT_EQ(reply[1], 0x42);

    // The chip operations also need a good status first.
    std::uint8_t page[32];
    // The raw read above already carried a status command, but only Pelg_Status counts as the
    // status step.
    EXPECT_EQ(Pelg_ReadSDAPage(0, page), 1011);
    std::int32_t m, v, c, f, s;
    ASSERT_EQ(Pelg_Status(0, &m, &v, &c, &f, &s), 0);
    EXPECT_EQ(Pelg_ReadSDAPage(0, page), 0);

    // Switching sides steps back; a side with no instrument leaves the state at 1.
    right.reset();
    box->Attach(1, nullptr);
    EXPECT_EQ(SetSideAndCheckConnection(1), 1008);
    EXPECT_EQ(box->state(), kStateOpen);
    // Side 0 was timed earlier, yet the failed switch gave up the measured clock, so even that
    // side is refused.
    EXPECT_EQ(ReadSDA(0, cmd, reply, 24, 24), 1011);

    EXPECT_EQ(Close(), 0);
    EXPECT_EQ(box->state(), kStateClosed);
    EXPECT_EQ(SetSideAndCheckConnection(0), 1011);
}

TEST_F(TelvexApi, FailedStepsLeaveTheStateOneStepBack) {
    ASSERT_EQ(Open(0), 0);
    ASSERT_EQ(SetSideAndCheckConnection(0), 0);
    double hz = 0;
    // Side 2 in state 1 or 2: the state check passes, the side check refuses.
    EXPECT_EQ(SetSideAndCheckConnection(2), 1001);
    // A bad side number is refused before the state is touched, unlike a missing instrument, which
    // costs the connected side.
    EXPECT_EQ(box->state(), kStateSideConnected);
    EXPECT_EQ(TimingSDA(0, nullptr), 1001);
    EXPECT_EQ(TimingSDA(-1, &hz), 1001);
    box->Attach(0, nullptr);
    EXPECT_EQ(TimingSDA(0, &hz), 1008);
    // A failed timing keeps the side connected, so the state allows TimingSDA to be tried again
    // without another side check.
    EXPECT_EQ(box->state(), kStateSideConnected);

    // A box that cannot open leaves state 0 and keeps its own code once.
    box_config.open_fails = true;
    // open_fails is set before the selection, so the box made here is the one that refuses to
    // open.
    ASSERT_EQ(SelectProgrammer(2), 0);
    EXPECT_EQ(Open(0), 1000);
    EXPECT_EQ(box->state(), kStateClosed);
    std::int32_t code = -1;
    // 1000 is the library's code; the box's own reason is fetched separately and cleared by
    // reading, hence the 0 on the second call.
    EXPECT_EQ(GetLastProgrammerError(&code), 0);
    EXPECT_EQ(code, simpelagon::kBoxOpenFailed);
    EXPECT_EQ(GetLastProgrammerError(&code), 0);
    EXPECT_EQ(code, 0);
    char text[256];
    EXPECT_EQ(GetProgrammerErrorString(simpelagon::kBoxOpenFailed, text), 0);
    EXPECT_STREQ(text, "The virtual box could not be opened.");
}

// Connect has to bring the state all the way up, or rows would give 1011 instead of 1001. Many
// values lie just past a limit: 2048 is the first page number beyond 11 bits, 0x8000 the first
// command number beyond 15.
TEST_F(TelvexApi, ArgumentChecksComeAfterTheStateCheck) {
    Connect(0);
    std::uint8_t buf[32 * 4] = {};
    std::int32_t words[16] = {};
    std::int32_t x = 0;
    // The calls run in order while this array is initialised; the loop below only compares the
    // results and names the call that differs.
    const struct {
        const char* call;
        std::int32_t got;
    } rows[] = {
        {"ReadSDA command bits 25", ReadSDA(0, buf, buf, 25, 24)},
        {"ReadSDA reply bits 553", ReadSDA(0, buf, buf, 24, 553)},
        {"ReadSDA reply bits -1", ReadSDA(0, buf, buf, 24, -1)},
        {"ReadSDA null reply", ReadSDA(0, buf, nullptr, 24, 24)},
        {"WriteSDA bits 553", WriteSDA(0, buf, buf, 24, 553)},
        {"WriteSDA side 2", WriteSDA(2, buf, buf, 24, 24)},
        {"Pelg_Status null", Pelg_Status(0, &x, &x, nullptr, &x, &x)},
        {"Pelg_ReadSDAPage side 3", Pelg_ReadSDAPage(3, buf)},
        {"Pelg_ReadEEPROM first 2048", Pelg_ReadEEPROM(0, buf, 2048, 1)},
        {"Pelg_ReadEEPROM count 0", Pelg_ReadEEPROM(0, buf, 0, 0)},
        {"Pelg_ReadEEPROM count 2049", Pelg_ReadEEPROM(0, buf, 0, 2049)},
        {"Pelg_WriteEEPROM null", Pelg_WriteEEPROM(0, nullptr, 0, 1)},
        {"Pelg_ReadMem address 0x10000", Pelg_ReadMem(0, words, 0x10000, 1, 0)},
        {"Pelg_ReadMem count 0", Pelg_ReadMem(0, words, 0, 0, 0)},
        {"Pelg_ReadMem count 0x10001", Pelg_ReadMem(0, words, 0, 0x10001, 0)},
        {"Pelg_WriteMem selector 2", Pelg_WriteMem(0, words, 0, 1, 2)},
        {"Pelg_ShortUserCommand 0x8000", Pelg_ShortUserCommand(0, 0x8000, 0)},
        {"Pelg_ShortUserCommand argument 2", Pelg_ShortUserCommand(0, 1, 2)},
        {"Pelg_LongUserCommand -1", Pelg_LongUserCommand(0, -1, buf)},
        {"Pelg_LongUserCommand null", Pelg_LongUserCommand(0, 1, nullptr)},
        {"Pelg_OpenMasterLock null", Pelg_OpenMasterLock(0, nullptr)},
        {"Pelg_DownloadFirmware side 2", Pelg_DownloadFirmware(2, "x")},
        {"WhichChip side 2", WhichChip(2, &x)},
        {"WhichChip null", WhichChip(0, nullptr)},
        {"GetErrorString null", GetErrorString(1000, nullptr)},
        {"GetLastProgrammerError null", GetLastProgrammerError(nullptr)},
        {"GetDLLVersion null", GetDLLVersion(&x, nullptr, &x)},
        {"SelectProgrammer 5", SelectProgrammer(5)},
        {"SelectProgrammer 0", SelectProgrammer(0)},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.got, 1001) << row.call;
    // Nothing above reached the chip beyond the status of Connect.
    EXPECT_EQ(left->log().size(), 1u);
}

// Even wrong arguments give 1011 here, and the empty log shows that the refusals come before any
// exchange with the chip.
TEST_F(TelvexApi, ChipOperationsBeforeTheClockIsMeasured) {
    ASSERT_EQ(Open(0), 0);
    std::uint8_t buf[32];
    std::int32_t x;
    EXPECT_EQ(Pelg_Status(0, &x, &x, &x, &x, &x), 1011);
    EXPECT_EQ(Pelg_ReadEEPROM(5, buf, 0, 1), 1011); // state first, then arguments
    EXPECT_EQ(Pelg_DownloadFirmware(0, nullptr), 1011);
    EXPECT_TRUE(left->log().empty());
}

TEST_F(TelvexApi, SelectProgrammerReplacesTheBox) {
    Connect(0);
    // The selection below destroys this object, so afterwards the pointer serves for comparison
    // only. The new box is made before the old one goes, so the two addresses cannot coincide.
    auto* old_box = box;
    EXPECT_TRUE(old_box->is_open());
    ASSERT_EQ(SelectProgrammer(3), 0);
    EXPECT_NE(box, old_box);
    EXPECT_EQ(box->state(), kStateClosed);
    EXPECT_EQ(TelvexMain().type(), 3);
    // The protocol object is new as well, so Pelg_Status is due again.
    EXPECT_EQ(TelvexMain().pelagon()->status_done(), false);

    // A type outside 1..4 changes nothing.
    auto* usb = box;
    EXPECT_EQ(SelectProgrammer(7), 1001);
    EXPECT_EQ(box, usb);
    EXPECT_EQ(TelvexMain().type(), 3);

    // When the new box cannot be made, the old one stays selected.
    telvex::CTELVEXMain::SetBoxFactory([](std::int32_t) { return nullptr; });
    // A null box is reported as out of memory before the current pair is touched.
    EXPECT_EQ(SelectProgrammer(1), 1010);
    EXPECT_EQ(TelvexMain().box(), usb);
    EXPECT_EQ(TelvexMain().type(), 3);

    // The installed factory still makes nothing, so this answer does not depend on building a box.
    EXPECT_EQ(IsProgrammerSupported(4), 0);
    EXPECT_EQ(IsProgrammerSupported(0), 1003);
    EXPECT_EQ(Dov_ConfigureSDA(99), 0);
}

TEST_F(TelvexApi, BoxSpecificFunctionsNeedTheirBox) {
    std::int32_t n = 0;
    // The box is still closed, yet the code is 1013 and not 1011: a wrong box kind is reported in
    // any case.
    EXPECT_EQ(VU_GetSerialNumber(&n), 1013);
    EXPECT_EQ(VU_GetNumberOfProgrammers(&n), 1013);
    EXPECT_EQ(VU_SelectProgrammer(0), 1013);
    EXPECT_EQ(NL_ExternalLogin(1), 1013);
    EXPECT_EQ(NL_ExternalLogout(1), 1013);
    EXPECT_EQ(NL_SetFirmwareImage("x"), 1013);
    // State, then value, then the box kind.
    EXPECT_EQ(ZAPRYX_SetPin5Voltage(10), 1011);
    // The value is out of range too, but the closed state is found first.
    EXPECT_EQ(ZAPRYX_SetPin5Voltage(256), 1011);
    ASSERT_EQ(Open(0), 0);
    EXPECT_EQ(ZAPRYX_SetPin5Voltage(256), 1001);
    EXPECT_EQ(ZAPRYX_SetPin5Voltage(-1), 1001);
    // Only a valid value in the open state gets as far as the box kind.
    EXPECT_EQ(ZAPRYX_SetPin5Voltage(10), 1013);
}

// 999 and 1028 lie just outside the table, which runs from 1000 to 1027; 0, the success code, has
// no text of its own either.
TEST(TelvexErrors, TextsOfTheTable) {
    char text[256];
    const struct {
        std::int32_t code;
        const char* text;
    } rows[] = {
        {1000, "errCommCommunicationsError:  The underlying programming box DLL threw an "
               "unexpected exception."},
        {1004, "errCommDLLNotFound:  The underlying programming box DLL could not be found"},
        {1015, "errCommPelgCRCError: A CRC error occurred."},
        {1016, "errCommPelgBadCommand:  The previous SDA command was invalid."},
        {1027, "errCommNoDovSDASupport: The selected programming box does not have support for "
               "the Dovrel SDA Mode"},
        {999, "Unknown Error"},
        {0, "Unknown Error"},
        {1028, "Unknown Error"},
        {201, "Unknown Error"},
    };
    for (const auto& row : rows) {
        // Wipes the text of the row before, so a call that wrote nothing could not pass by chance.
        std::memset(text, 'x', sizeof text);
        EXPECT_EQ(GetErrorString(row.code, text), 0);
        EXPECT_STREQ(text, row.text) << row.code;
    }
    // Goes through the whole table and compares only the first 255 characters, because the longest
    // text is cut.
    for (std::int32_t code = 1000; code <= 1027; ++code) {
        ASSERT_EQ(GetErrorString(code, text), 0);
        EXPECT_NE(std::string(text), "Unknown Error") << code;
        EXPECT_EQ(std::string(text), std::string(ErrorText(code)).substr(0, 255)) << code;
    }
    // The longest text does not fit a 256-byte buffer whole: its last character goes.
    EXPECT_EQ(std::string(ErrorText(1011)).size(), 256u);
    ASSERT_EQ(GetErrorString(1011, text), 0);
    EXPECT_EQ(std::strlen(text), 255u);
}

TEST(TelvexErrors, CallerBuffersGetAtMost255Characters) {
    char buffer[256];
    std::memset(buffer, 'x', sizeof buffer);
    CopyText(std::string(400, 'a'), buffer, kTextBufferSize);
    EXPECT_EQ(std::strlen(buffer), 255u);
    char small[4];
    // The size includes the terminating zero: 4 leaves room for three characters.
    CopyText("abcdef", small, sizeof small);
    EXPECT_STREQ(small, "abc");
}

// The numbers and the text are separate literals in telvex_main.cpp, so a new version has to
// change both.
TEST(TelvexVersion, NumbersAndText) {
    std::int32_t a, b, c;
    EXPECT_EQ(GetDLLVersion(&a, &b, &c), 0);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(c, 7);
    char text[256];
    EXPECT_EQ(GetDLLVersionString(text), 0);
    EXPECT_STREQ(text, "1.2.7 [02/28/2007]");
}

// The library's own boxes, each without the library or driver it drives: a private settings
// folder and registry store, and no zapdrv beside this test program.
class TelvexBuiltInBoxes : public testsupport::TempRegistry {
protected:
    void SetUp() override {
        TempRegistry::SetUp();
        folders_.emplace("telvex-builtin");
    }
    // The selected box is process-wide and outlives this test, so type 1 is selected again while
    // the private folders and registry still stand; the rest undoes SetUp in reverse order.
    void TearDown() override {
        SelectProgrammer(1);
        folders_.reset();
        TempRegistry::TearDown();
    }
    std::optional<testsupport::SettingsFolders> folders_;
};

// Relies on the built-in factory, so one installed by an earlier test must have been reset with
// null by then.
TEST_F(TelvexBuiltInBoxes, EachTypeMakesItsBoxAndAMissingDriverIsNotFound) {
    struct Case {
        std::int32_t type;
        std::int32_t max_clock;
        // Which box interface the object must offer; type 2 has none of the three.
        bool zapryx, usb, noahlink;
    };
    for (const Case& k : {Case{1, kMaxClockZapryx, true, false, false},
                          Case{2, kMaxClockMicrocard, false, false, false},
                          Case{3, kMaxClockUsb, false, true, false},
                          Case{4, kMaxClockNoahlink, false, false, true}}) {
        ASSERT_EQ(SelectProgrammer(k.type), 0);
        ITELVEXProgrammer* box = TelvexMain().box();
        // The clock limit can be read before any open.
        EXPECT_EQ(box->MaxClock(), k.max_clock) << k.type;
        EXPECT_EQ(dynamic_cast<IZapryxBox*>(box) != nullptr, k.zapryx) << k.type;
        EXPECT_EQ(dynamic_cast<IUsbBox*>(box) != nullptr, k.usb) << k.type;
        EXPECT_EQ(dynamic_cast<INoahlinkBox*>(box) != nullptr, k.noahlink) << k.type;
        if (k.type != 3) {
            // zapdrv is not beside this program, MCARD32 is not set up, the NOAHlink driver
            // is not registered.
            EXPECT_EQ(Open(1), 1004) << k.type;
            EXPECT_EQ(box->state(), kStateClosed);
        }
    }
}
