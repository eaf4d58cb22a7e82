// The NOAHlink box through the driver stand-in, created by class id from the rig's registry
// store.
#include "boxes_fixture.h"

#include "com/activation/activation.h"
#include "com/bstr.h"
#include "noahlink/noahlink_sim.h"
#include "registry/registry.h"
#include "telvex/protocol/sda.h"

#include <gmock/gmock.h>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace telvex::noahlink;

// Exercises the NOAHlink box against a simulated COM driver and compares the driver's call log,
// where each message appears as hex, with what the box should send. Open gives each ear its own
// driver object, logs it in and opens its mailbox; exchanges then run over that login until Close
// or an external logout releases both objects. A caller may also supply a login handle, which the
// box attaches to and which Close does not log out. Most driver failures come back as 1000 with
// the driver's code kept as the last box error.
class NoahlinkBox : public BoxesOnRig {
protected:
    void SetUp() override {
        BoxesOnRig::SetUp();
        ASSERT_EQ(SelectProgrammer(4), 0);
    }
    // Keeps the order of the log, so back() is the latest call of that name and at(n) the nth.
    // rfind with position 0 matches only at the start of the text, so a search for Exchange cannot
    // hit an argument further in.
    std::vector<std::string> CallsNamed(const std::string& prefix) {
        std::vector<std::string> out;
        for (const std::string& c : sim::noahlink::Calls())
            if (c.rfind(prefix, 0) == 0)
                out.push_back(c);
        return out;
    }
    std::string Folder() const { return rig->folder() + "/NOAHlink/"; }
};

// The left ear has to log in first: it passes handle 0 and receives 1, and the right ear passes
// that 1 in its own login.
TEST_F(NoahlinkBox, OpenLogsBothEarsInAndReachesTheChip) {
    ASSERT_EQ(Open(0), 0);
    const std::string p = Folder() + "VrlNOAHlinkP.bin";
    const std::string x = Folder() + "VrlNOAHlinkX.bin";
    // The right ear gets no first path; both share the handle the left login got.
    EXPECT_THAT(sim::noahlink::Calls(),
                ElementsAre("Login(0,0,0,0," + p + "," + x + ",,SP_TASKL,0)",
                            "SetSideOption(1,145,0)", "OpenMailbox(1,SP_MBOXL)", "SetOption(1,67)",
                            "Login(0,0,0,1,," + x + ",,SP_TASKR,1)", "SetSideOption(1,145,1)",
                            "OpenMailbox(1,SP_MBOXR)", "SetOption(1,67)"));
    EXPECT_EQ(sim::noahlink::LiveObjects(), 2);
    ASSERT_EQ(SetSideAndCheckConnection(0), 0);
    // The payload is three 24-bit numbers: 148, 2 and 1. The second argument of Exchange is 1 for
    // side 0 and 2 for side 1.
    EXPECT_EQ(CallsNamed("Exchange").back(), "Exchange(1,1,000094000002000001)");
    // 469 counts of 1/75 us are about 6.253 us, which gives a rate of about 159915 Hz.
    double hz = 0;
    ASSERT_EQ(TimingSDA(0, &hz), 0);
    // 469 counts at 1/75 us.
    EXPECT_NEAR(hz, 1.0 / (469 * 1.3333333333333334e-8), 1e-6);
    std::int32_t m, v, c, f, s;
    ASSERT_EQ(Pelg_Status(0, &m, &v, &c, &f, &s), 0);
    ExpectChipReachable();
    EXPECT_EQ(Close(), 0);
    // Both ears share handle 1, so it is logged out twice, once through each object.
    EXPECT_EQ(CallsNamed("Logout"), (std::vector<std::string>{"Logout(1)", "Logout(1)"}));
    EXPECT_EQ(sim::noahlink::LiveObjects(), 0);
}

TEST_F(NoahlinkBox, MessagesCarry24BitNumbersHighByteFirst) {
    ASSERT_EQ(Connect(0), 0);
    // 0xEE stands just past the 24 command bits and must be missing from the message, which ends
    // with A0000B.
    std::uint8_t command[37] = {0xA0, 0x00, 0x0B, 0xEE};
    std::uint8_t reply[35] = {};
    auto t0 = timing::now();
    // The fourth number of the message is the reply bits beyond the command: 280 - 24 = 256.
    ASSERT_EQ(ReadSDA(0, command, reply, 24, 280), 0);
    EXPECT_EQ(timing::now() - t0, timing::Milliseconds(0));
    // 129; 3; 24; 256; 0; then three command bytes: 18 bytes.
    EXPECT_EQ(CallsNamed("Exchange").back(), "Exchange(1,1,000081000003000018000100000000A0000B)");
    EXPECT_EQ(reply[0], 0xD2);
    std::uint8_t data[3] = {0xA0, 0x00, 0x0B};
    t0 = timing::now();
    // 20 bits round up to three data bytes. With the three leading numbers that makes 9 + 3 = 12
    // bytes, already a multiple of 3, so no padding shows here.
    ASSERT_EQ(WriteSDA(0, data, reply, 0, 20), 0);
    // A write leaves the device 20 ms.
    EXPECT_EQ(timing::now() - t0, timing::Milliseconds(20));
    // 128; 3; 20; the data bytes; padded to a multiple of 3.
    EXPECT_EQ(CallsNamed("Exchange").back(), "Exchange(1,1,000080000003000014A0000B)");
}

TEST_F(NoahlinkBox, ALongWriteGetsATrailingCrcThatPassesTheCheck) {
    ASSERT_EQ(Connect(0), 0);
    std::uint8_t buffer[37] = {};
    const pelagon::SdaCommand cmd = pelagon::LongUserCommand(5);
    std::copy(cmd.bytes.begin(), cmd.bytes.end(), buffer);
    for (int i = 0; i < 32; ++i)
        buffer[3 + i] = static_cast<std::uint8_t>(i * 9);
    std::uint8_t reply[37];
    // The fill makes the zeros checked below meaningful: a byte that the box had not written would
    // still read 0x77.
    std::fill(std::begin(reply), std::end(reply), 0x77);
    // 296 bits are 37 bytes: three leading bytes, a page of 32 and two trailer bytes at 35 and 36.
    ASSERT_EQ(WriteSDA(0, buffer, reply, 24, 296), 0);
    EXPECT_EQ(reply[0], 0xD2);
    for (int i = 3; i < 35; ++i)
        EXPECT_EQ(reply[i], 0) << i;
    // The CRC runs over the command and the first 35 reply bytes. Taking in the check byte decoded
    // from the two trailer bytes must then leave 0, the usual mark of an intact CRC.
    const pelagon::Crc8 crc;
    const std::uint8_t over = pelagon::ExchangeCrc(crc, buffer, reply, 35);
    EXPECT_EQ(crc.Update(over, pelagon::CheckByteFromTrailer(reply[35], reply[36])), 0);

    // With CRC checking on, the chip protocol takes such replies.
    left.set_crc_enabled(true);
    std::int32_t m, v, c, f, s;
    // Status reports the chip's CRC setting in c. It has to be 1 before the writes below, or they
    // would not put the trailer to the test.
    ASSERT_EQ(Pelg_Status(0, &m, &v, &c, &f, &s), 0);
    ASSERT_EQ(c, 1);
    std::uint8_t page[32] = {1, 2, 3};
    EXPECT_EQ(Pelg_WriteEEPROM(0, page, 30, 1), 0);
    EXPECT_EQ(left.eeprom(30)[2], 3);
    EXPECT_EQ(Pelg_ShortUserCommand(0, 7, 1), 0);
}

TEST_F(NoahlinkBox, TimingRetriesCountsOfZero) {
    ASSERT_EQ(Open(0), 0);
    ASSERT_EQ(SetSideAndCheckConnection(0), 0);
    // Two counts of zero are retried and the third is used: 75 counts of 1/75 us are 1 us, hence 1
    // MHz. Each attempt costs 80 ms, 240 ms in all.
    sim::noahlink::ScriptClockCounts(0, {0, 0, 75});
    double hz = 0;
    const auto t0 = timing::now();
    ASSERT_EQ(TimingSDA(0, &hz), 0);
    EXPECT_NEAR(hz, 1e6, 1e-6);
    EXPECT_EQ(timing::now() - t0, timing::Milliseconds(3 * 80));

    // The box gives up before it reaches the 75 in sixth place and reports 1008, the same code as
    // for no instrument.
    sim::noahlink::ScriptClockCounts(0, {0, 0, 0, 0, 0, 75});
    EXPECT_EQ(TimingSDA(0, &hz), 1008);
}

TEST_F(NoahlinkBox, NoInstrumentAndDriverFailures) {
    ASSERT_EQ(Open(0), 0);
    EXPECT_EQ(SetSideAndCheckConnection(1), 1008);
    ASSERT_EQ(SetSideAndCheckConnection(0), 0);
    // The third argument limits the failure to the clock measuring message. This driver code is
    // turned into 1008 directly, while the write failure below comes back as 1000 with its code
    // kept.
    sim::noahlink::FailNext("Exchange", kNoInstrument, kMsgMeasureClock);
    double hz = 0;
    EXPECT_EQ(TimingSDA(0, &hz), 1008);
    sim::noahlink::FailNext("Exchange", kWriteFailed);
    EXPECT_EQ(SetSideAndCheckConnection(0), 1000);
    EXPECT_EQ(LastBoxError(), kWriteFailed);
    EXPECT_EQ(BoxText(kWriteFailed),
              "An error occurred during a write operation.  Either the device timed out or was "
              "not present at the start of the communication.");
    EXPECT_EQ(BoxText(kReadFailed),
              "An error occurred during a read operation.  Either the device timed out or was "
              "not present at the start of the communication.");
    EXPECT_EQ(BoxText(kNoInstrument), "No instrument answered on this side.");
    EXPECT_EQ(BoxText(E_FAIL), "Unknown Error");
}

TEST_F(NoahlinkBox, AShortReplyIsRefusedBeforeAnythingIsCopied) {
    ASSERT_EQ(Connect(0), 0);
    std::uint8_t command[37] = {0x80, 0x00, 0x0B};
    std::uint8_t reply[35];
    // The fill is a marker: after a refused reply the caller's buffer must be untouched, down to
    // the last of its 35 bytes.
    std::fill(std::begin(reply), std::end(reply), 0x5A);
    sim::noahlink::CutNextReply(20);
    EXPECT_EQ(ReadSDA(0, command, reply, 24, 280), 1000);
    EXPECT_EQ(LastBoxError(), kReadFailed);
    for (std::uint8_t b : reply)
        ASSERT_EQ(b, 0x5A);
    sim::noahlink::CutNextReply(5);
    // The same fault is reported by direction: a cut reply to a write is kept as a write failure,
    // one to a read as a read failure.
    EXPECT_EQ(WriteSDA(0, command, reply, 24, 24), 1000);
    EXPECT_EQ(LastBoxError(), kWriteFailed);
    EXPECT_EQ(reply[0], 0x5A);
    sim::noahlink::CutNextReply(2);
    double hz = 0;
    // A cut timing reply is a box failure, 1000, and not the 1008 given when no instrument
    // answers.
    EXPECT_EQ(TimingSDA(0, &hz), 1000);
}

TEST_F(NoahlinkBox, ADriverThatIsNotRegisteredIsNotFound) {
    CLSID clsid = CLSID_NOAHlinkDriver;
    // A GUID in braces takes 38 characters and a terminating null, so 40 bytes are enough.
    char text[40];
    StringFromGUID2(clsid, text, sizeof text);
    registry::Key classes;
    ASSERT_EQ(registry::Key::Open(registry::Root::ClassesRoot, "CLSID", classes),
              registry::ERROR_SUCCESS);
    // Removing the class key with its subkeys leaves nothing to create the driver from. Open then
    // gives 1004, and no object may be left alive.
    ASSERT_EQ(classes.DeleteTree(text), registry::ERROR_SUCCESS);
    EXPECT_EQ(Open(0), 1004);
    EXPECT_EQ(sim::noahlink::LiveObjects(), 0);
}

TEST_F(NoahlinkBox, AFailedLoginFailsTheOpen) {
    sim::noahlink::FailNext("OpenMailbox", E_ACCESSDENIED);
    EXPECT_EQ(Open(0), 1000);
    EXPECT_EQ(LastBoxError(), E_ACCESSDENIED);
    // A login that breaks off halfway does not leave the box half open: side selection answers
    // 1011 until an Open succeeds. The failure was injected once, so the next Open works.
    EXPECT_EQ(SetSideAndCheckConnection(0), 1011);
    EXPECT_EQ(Open(0), 0);
}

TEST_F(NoahlinkBox, AnOpenBoxIsKeptWhileEitherEarAnswersTheClock) {
    ASSERT_EQ(Open(0), 0);
    const std::size_t logins = CallsNamed("Login").size();
    // One answering ear is enough: the left chip responds although the right side has no
    // instrument, so no login is added.
    ASSERT_EQ(Open(0), 0);
    EXPECT_EQ(CallsNamed("Login").size(), logins);
    // Neither ear answers (the right one has no instrument): closed and opened again.
    sim::noahlink::FailNext("Exchange", kNoInstrument, kMsgMeasureClock);
    ASSERT_EQ(Open(0), 0);
    EXPECT_EQ(CallsNamed("Login").size(), logins + 2);
    EXPECT_EQ(CallsNamed("Logout").size(), 2u);
}

TEST_F(NoahlinkBox, ExternalLoginKeepsTheCallersHandle) {
    EXPECT_EQ(NL_ExternalLogin(9), 0);
    EXPECT_THAT(CallsNamed("Login").at(0), HasSubstr(",SP_TASKL,9)"));
    // Giving the handle already in force again is accepted, while a different one is refused with
    // 1012 until the first has ended.
    EXPECT_EQ(NL_ExternalLogin(9), 0);
    EXPECT_EQ(NL_ExternalLogin(8), 1012);
    // Open attaches both ears to the caller's login.
    ASSERT_EQ(Open(0), 0);
    const auto exchanges = CallsNamed("Exchange");
    // Guards the index size() - 2 below, which would wrap round on a shorter list.
    ASSERT_GE(exchanges.size(), 2u);
    EXPECT_EQ(exchanges[exchanges.size() - 2], "Exchange(9,1,000095000002)");
    EXPECT_EQ(exchanges.back(), "Exchange(9,2,000095000002)");
    ASSERT_EQ(Connect(0), 0);
    ExpectChipReachable();
    // Close leaves the caller's login alone.
    EXPECT_EQ(Close(), 0);
    EXPECT_TRUE(CallsNamed("Logout").empty());
    EXPECT_EQ(NL_ExternalLogout(8), 1012);
    // Handle 0 ends the external login, still without logging the caller out, and opens a
    // login of the box's own.
    EXPECT_EQ(NL_ExternalLogin(0), 0);
    EXPECT_TRUE(CallsNamed("Logout").empty());
    // Entries 0 and 1 are the two ears' logins with handle 9, and neither Open nor the refused
    // calls added any. Entry 2 is thus the left login of the new session, which passes 0 to get a
    // handle of its own.
    EXPECT_THAT(CallsNamed("Login").at(2), HasSubstr(",SP_TASKL,0)"));
    EXPECT_EQ(sim::noahlink::LiveObjects(), 2);
    EXPECT_EQ(Close(), 0);
    EXPECT_EQ(CallsNamed("Logout"), (std::vector<std::string>{"Logout(1)", "Logout(1)"}));
}

TEST_F(NoahlinkBox, ExternalLogoutEndsTheSession) {
    ASSERT_EQ(NL_ExternalLogin(9), 0);
    ASSERT_EQ(Open(0), 0);
    EXPECT_EQ(NL_ExternalLogout(9), 0);
    // Unlike Close, this logs out the caller's handle, once for each ear.
    EXPECT_EQ(CallsNamed("Logout"), (std::vector<std::string>{"Logout(9)", "Logout(9)"}));
    EXPECT_EQ(sim::noahlink::LiveObjects(), 0);
    // A failed driver open ends the external login too.
    sim::noahlink::FailNext("Login", E_ACCESSDENIED);
    EXPECT_EQ(NL_ExternalLogin(7), 1000);
    EXPECT_EQ(LastBoxError(), E_ACCESSDENIED);
    // Attaching to an external login would send exchanges and add no login, so these two counts
    // tell which way the next Open went.
    const std::size_t exchanges = CallsNamed("Exchange").size();
    const std::size_t logins = CallsNamed("Login").size();
    ASSERT_EQ(Open(0), 0);
    // Opened by logging in, not by attaching, and with a handle of its own.
    EXPECT_THAT(CallsNamed("Login").at(logins), HasSubstr(",SP_TASKL,0)"));
    EXPECT_THAT(CallsNamed("Login").back(), HasSubstr(",SP_TASKR,"));
    // The failed login left no external handle in force, so even 7 is refused here.
    EXPECT_EQ(NL_ExternalLogout(7), 1012);
    EXPECT_EQ(CallsNamed("Exchange").size(), exchanges);
}

TEST_F(NoahlinkBox, TheFirmwareImageNameIsAPlainName) {
    EXPECT_EQ(NL_SetFirmwareImage("Custom"), 0);
    ASSERT_EQ(Open(0), 0);
    // The name is used at the next login, with P.bin added for the first path and X.bin for the
    // second.
    EXPECT_THAT(CallsNamed("Login").at(0),
                HasSubstr(Folder() + "CustomP.bin," + Folder() + "CustomX.bin,"));
    EXPECT_EQ(NL_SetFirmwareImage(nullptr), 1001);
    EXPECT_EQ(NL_SetFirmwareImage_VB(nullptr), 1001);
    // Path separators of either kind are refused like null, so a name cannot lead out of the
    // NOAHlink folder.
    EXPECT_EQ(NL_SetFirmwareImage("../elsewhere"), 1001);
    EXPECT_EQ(NL_SetFirmwareImage("C:\\x"), 1001);
    const com::Bstr vb("Other");
    EXPECT_EQ(NL_SetFirmwareImage_VB(vb.get()), 0);
    // Only the NOAHlink box takes it.
    ASSERT_EQ(SelectProgrammer(2), 0);
    EXPECT_EQ(NL_SetFirmwareImage("Custom"), 1013);
}

TEST_F(NoahlinkBox, ALogoutThatFailsIsKeptAsTheBoxError) {
    ASSERT_EQ(Open(0), 0);
    sim::noahlink::FailNext("Logout", E_ACCESSDENIED);
    // Close succeeds even so; the driver's code can be had only from LastBoxError.
    EXPECT_EQ(Close(), 0);
    EXPECT_EQ(LastBoxError(), E_ACCESSDENIED);
    // The right ear is not logged out after the left failed; both objects go.
    EXPECT_EQ(CallsNamed("Logout").size(), 1u);
    EXPECT_EQ(sim::noahlink::LiveObjects(), 0);
}

} // namespace
