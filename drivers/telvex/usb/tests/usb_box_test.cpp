// CPrgUSB against the virtual USB box: listing and numbering boxes, the commands, the
// watchdog on a box that stops answering, the owner lock within one process and against
// other processes' records, and where the transport comes from.
#include "telvex/usb/usb_box.h"
#include "telvex/usb/usb_errors.h"
#include "testing/settings.h"
#include "usb_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <limits>

namespace {

using telvex_usb::CPrgUSB;
using namespace std::chrono_literals;

class UsbBoxTest : public UsbBoxFixture {};

TEST_F(UsbBoxTest, ListsBoxesAndNumbersTheUnnumberedInOrder) {
    bus->AddOtherDevice(0x046D, 0xC077);
    auto a = AddBox({0x1111, 0xFF});
    bus->AddOtherDevice(0x0F20, 0x2000); // the maker's, but no box
    auto b = AddBox({std::nullopt, 0xFF});
    auto c = AddBox({0x3333, 1, 0x0F20, 0x1002}); // CyUSB, numbered already
    auto box = MakeBox();
    ASSERT_EQ(box->boxes().size(), 3u);
    EXPECT_EQ(box->boxes()[0].id, 0x1111);
    EXPECT_EQ(box->boxes()[1].id, -1);
    EXPECT_EQ(box->boxes()[2].kind, telvex_usb::kKindCyUsb);
    // 1 is taken by the CyUSB box, so the two new ones get 2 and 3.
    EXPECT_EQ(a->number(), 2);
    EXPECT_EQ(b->number(), 3);
    EXPECT_EQ(c->number(), 1);
    EXPECT_EQ(box->boxes()[0].number, 2);

    std::int32_t n = 0, id = 0;
    EXPECT_EQ(box->GetNumberOfProgrammers(&n), 0);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(box->GetSerialNumber(&id), 0);
    EXPECT_EQ(id, 0x1111); // none chosen: the first found
    EXPECT_EQ(box->SelectProgrammer(2), 0);
    EXPECT_EQ(box->GetSerialNumber(&id), 0);
    EXPECT_EQ(id, 0x3333);
    EXPECT_EQ(box->SelectProgrammer(3), 1001);
    EXPECT_EQ(box->SelectProgrammer(-1), 1001);
}

TEST_F(UsbBoxTest, TwoNewBoxesGetOneAndTwo) {
    auto a = AddBox({1, 0xFF});
    auto b = AddBox({2, 0xFF});
    auto box = MakeBox();
    EXPECT_EQ(a->number(), 1);
    EXPECT_EQ(b->number(), 2);
}

TEST_F(UsbBoxTest, NoBoxGivesNotFound) {
    auto box = MakeBox();
    std::int32_t n = -1, id = 0;
    EXPECT_EQ(box->GetNumberOfProgrammers(&n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(box->GetSerialNumber(&id), 1003);
    EXPECT_EQ(box->Open(1), 1003);
    EXPECT_FALSE(box->is_open());
}

TEST_F(UsbBoxTest, OpensTheChosenBox) {
    auto a = AddBox({0xAAAA});
    auto b = AddBox({0xBBBB});
    b->Attach(0, nullptr);
    auto box = MakeBox();
    ASSERT_EQ(box->SelectProgrammer(1), 0);
    ASSERT_EQ(box->Open(1), 0);
    EXPECT_EQ(box->CheckConnection(0), 1008); // box b has nothing on the left
    bus->Unplug(b);
    EXPECT_EQ(box->Open(1), 1003); // the chosen box is gone
}

TEST_F(UsbBoxTest, CommandsGoOutAsBlocksAndRepliesComeBack) {
    auto vbox = AddBox();
    auto box = MakeBox();
    ASSERT_EQ(box->Open(1), 0);
    EXPECT_EQ(box->CheckConnection(1), 0);
    double hz = 0;
    ASSERT_EQ(box->Timing(0, &hz), 0);
    EXPECT_EQ(hz, 200000);
    EXPECT_EQ(vbox->timing(0), (std::array<std::uint16_t, 2>{1, 3}));
    const auto cmds = vbox->commands();
    ASSERT_GE(cmds.size(), 4u);
    // The last four: the check (right), two measurements and the timing values (left).
    const std::size_t k = cmds.size() - 4;
    EXPECT_EQ(cmds[k].block[0], 3);
    EXPECT_EQ(cmds[k + 1].block[0], 11);
    EXPECT_EQ(cmds[k + 1].block[72], 251);
    EXPECT_EQ(cmds[k + 2].block[72], 246);
    EXPECT_EQ(cmds[k + 3].block[0], 14);
    // Each command waits 1 ms between writing and reading; the timing values 25 ms after.
    EXPECT_EQ(cmds[k + 2].at - cmds[k + 1].at, 1ms);
    EXPECT_EQ(cmds[k + 3].at - cmds[k + 2].at, 1ms);
}

TEST_F(UsbBoxTest, TimingTakesTwentyFiveMillisecondsAfterTheValues) {
    AddBox();
    auto box = MakeBox();
    ASSERT_EQ(box->Open(1), 0);
    const timing::TimePoint t0 = clock.now();
    double hz = 0;
    ASSERT_EQ(box->Timing(1, &hz), 0);
    EXPECT_EQ(clock.now() - t0, 3ms + 25ms);
}

TEST_F(UsbBoxTest, ClockOutsideTheBoxRangeFails) {
    simpelagon::VirtualChip fast(Chip(1024000));
    auto vbox = AddBox();
    vbox->Attach(1, &fast);
    auto box = MakeBox();
    ASSERT_EQ(box->Open(1), 0);
    double hz = -1;
    EXPECT_EQ(box->Timing(1, &hz), 1000);
    EXPECT_EQ(LastError(*box), 5003);
    EXPECT_EQ(hz, -1);
    // A side without a device counts nothing: nothing to divide by.
    vbox->Attach(1, nullptr);
    EXPECT_EQ(box->Timing(1, &hz), 1000);
    EXPECT_EQ(LastError(*box), 5003);
}

TEST_F(UsbBoxTest, SdaExchangesReachTheChip) {
    left.set_status(5, true);
    AddBox();
    auto box = MakeBox();
    ASSERT_EQ(box->Open(1), 0);
    // The status command (24 bits) and its reply: D2, kind 42, flags.
    const std::uint8_t status[3] = {0x00, 0x00, 0x00};
    std::uint8_t reply[35] = {};
    ASSERT_EQ(box->ReadSDA(0, status, reply, 24, 280), 0);
    EXPECT_EQ(reply[0], 0xD2);
    EXPECT_EQ(reply[1], 0x42);
    ASSERT_FALSE(left.log().empty());
    EXPECT_EQ(left.log().back().sent_bits, 24);
    EXPECT_EQ(left.log().back().reply_bits, 280);
}

TEST_F(UsbBoxTest, LengthsTheBlockCannotCarryAreRefused) {
    AddBox();
    auto box = MakeBox();
    ASSERT_EQ(box->Open(1), 0);
    std::uint8_t buf[80] = {};
    EXPECT_EQ(box->ReadSDA(0, buf, buf, 70 * 8, 8), 1001);
    EXPECT_EQ(box->ReadSDA(0, buf, buf, 8, 74 * 8), 1001);
    EXPECT_EQ(box->ReadSDA(0, buf, buf, -1, 8), 1001);
    EXPECT_EQ(box->WriteSDA(0, buf, buf, 0, 70 * 8), 1001);
    EXPECT_EQ(box->ReadSDA(0, nullptr, buf, 8, 8), 1001);
    // Counts so large that rounding them up to bytes would overflow.
    constexpr std::int32_t kHuge = std::numeric_limits<std::int32_t>::max();
    EXPECT_EQ(box->ReadSDA(0, buf, buf, kHuge, 8), 1001);
    EXPECT_EQ(box->ReadSDA(0, buf, buf, 8, kHuge - 3), 1001);
    EXPECT_EQ(box->WriteSDA(0, buf, buf, 0, kHuge), 1001);
    EXPECT_EQ(box->ReadSDA(0, buf, buf, 69 * 8, 73 * 8), 0);
}

TEST_F(UsbBoxTest, AnUnnumberedReplyGivesUnpluggedAfterCopying) {
    auto vbox = AddBox();
    auto box = MakeBox();
    ASSERT_EQ(box->Open(1), 0);
    vbox->InjectFault({simusb::BoxFault::Unplugged, 0, 1});
    const std::uint8_t status[3] = {};
    std::uint8_t reply[3] = {};
    EXPECT_EQ(box->ReadSDA(0, status, reply, 24, 24), 1000);
    EXPECT_EQ(LastError(*box), 5001);
    EXPECT_EQ(reply[0], 0xD2);     // the reply is still copied
    EXPECT_EQ(LastError(*box), 0); // read once
    vbox->InjectFault({simusb::BoxFault::Unplugged, 0, 1});
    EXPECT_EQ(box->CheckConnection(0), 1000);
    EXPECT_EQ(LastError(*box), 5001);
}

TEST_F(UsbBoxTest, WriteFailuresAndOpenFailures) {
    auto vbox = AddBox();
    auto box = MakeBox();
    ASSERT_EQ(box->Open(1), 0);
    vbox->InjectFault({simusb::BoxFault::WriteFails, 0, 1});
    EXPECT_EQ(box->CheckConnection(0), 1000);
    EXPECT_EQ(LastError(*box), 5006);
    vbox->InjectFault({simusb::BoxFault::OpenFails, 0, 1});
    EXPECT_EQ(box->CheckConnection(0), 1000); // the general driver opens around each write
    EXPECT_EQ(LastError(*box), 5000);
    vbox->InjectFault({simusb::BoxFault::ReadFails, 0, 1});
    EXPECT_EQ(box->CheckConnection(0), 1000);
    EXPECT_EQ(LastError(*box), 5005);
    EXPECT_EQ(box->CheckConnection(0), 0);
}

TEST_F(UsbBoxTest, DescriptorFailureEndsTheSearch) {
    auto vbox = AddBox();
    auto box = MakeBox();
    vbox->InjectFault({simusb::BoxFault::DescriptorFails, 0, 1});
    EXPECT_EQ(box->Open(1), 1000);
    EXPECT_EQ(LastError(*box), 5008);
}

// The watchdog: a box that stops answering is reset after 5000 ms of (virtual) time.
class UsbWatchdogTest : public UsbBoxFixture, public ::testing::WithParamInterface<int> {};

TEST_P(UsbWatchdogTest, ResetsABoxThatStopsAnswering) {
    auto vbox = AddBox({0x77, 0xFF, 0x0F20, static_cast<std::uint16_t>(GetParam())});
    auto box = MakeBox();
    ASSERT_EQ(box->Open(1), 0);
    ASSERT_EQ(box->CheckConnection(0), 0);
    EXPECT_TRUE(box->reader_running());
    vbox->InjectFault({simusb::BoxFault::StopsAnswering, 0, 1});
    const timing::TimePoint t0 = clock.now();
    const std::uint8_t status[3] = {};
    std::uint8_t reply[35] = {0x5A};
    EXPECT_EQ(box->ReadSDA(0, status, reply, 24, 280), 1000);
    EXPECT_EQ(LastError(*box), 5007);
    EXPECT_EQ(clock.now() - t0, 1ms + 5000ms); // the pause, then the watchdog
    EXPECT_EQ(reply[0], 0x5A);                 // nothing was copied
    // Recovery: zeros of the stuck read's length (the block's first piece), then the reset.
    EXPECT_EQ(vbox->recovery_writes(), std::vector<int>{64});
    EXPECT_EQ(vbox->resets(), 1);
    EXPECT_FALSE(box->reader_running()); // stopped and joined
    // The next call starts a fresh reader and the box answers again.
    EXPECT_EQ(box->ReadSDA(0, status, reply, 24, 280), 0);
    EXPECT_EQ(reply[0], 0xD2);
    EXPECT_TRUE(box->reader_running());
}

INSTANTIATE_TEST_SUITE_P(DriverKinds, UsbWatchdogTest, ::testing::Values(0x1001, 0x1002));

TEST_F(UsbBoxTest, ABoxThatCannotBeResetGivesResetFailed) {
    auto vbox = AddBox();
    auto box = MakeBox();
    ASSERT_EQ(box->Open(1), 0);
    vbox->InjectFault({simusb::BoxFault::Dead, 0, 1});
    const timing::TimePoint t0 = clock.now();
    EXPECT_EQ(box->CheckConnection(1), 1000);
    EXPECT_EQ(LastError(*box), 5004);
    // The watchdog, then the recovery read's own 5000 ms.
    EXPECT_EQ(clock.now() - t0, 1ms + 5000ms + 5000ms);
    EXPECT_FALSE(box->reader_running());
}

TEST_F(UsbBoxTest, ClosingEndsTheReaderAndReleasesTheLock) {
    AddBox();
    auto box = MakeBox();
    ASSERT_EQ(box->Open(42), 0);
    EXPECT_EQ(Dword("PID"), static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(Dword("Handle"), 42u);
    ASSERT_EQ(box->CheckConnection(0), 0);
    EXPECT_EQ(box->Close(), 0);
    EXPECT_FALSE(box->reader_running());
    EXPECT_FALSE(box->is_open());
    EXPECT_EQ(Dword("PID"), 0xFFFFFFFFu);
    EXPECT_EQ(Dword("Handle"), 42u); // stays
    EXPECT_EQ(box->CheckConnection(0), 1000);
    EXPECT_EQ(LastError(*box), 5000);
}

TEST_F(UsbBoxTest, OwnerLockWithinOneProcess) {
    AddBox();
    auto first = MakeBox();
    ASSERT_EQ(first->Open(1), 0);
    auto second = MakeBox();
    EXPECT_EQ(second->Open(2), 1002); // another window while the owner's lives
    EXPECT_EQ(second->Close(), 0);    // a box that is not the owner leaves the lock alone
    EXPECT_EQ(Dword("PID"), static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(second->Open(1), 0); // the owner's own window may open again
    EXPECT_EQ(first->Close(), 0);
    EXPECT_EQ(Dword("PID"), 0xFFFFFFFFu);
    EXPECT_EQ(second->Open(2), 0);
    EXPECT_EQ(Dword("Handle"), 2u);
}

TEST_F(UsbBoxTest, AnotherLiveProcessHoldsTheBox) {
    AddBox();
    const std::uint32_t other = static_cast<std::uint32_t>(::getppid());
    registry::Key key = LockKey();
    key.SetDword("PID", other);
    key.SetDword("Handle", 1);
    key.SetString("PIDStart", telvex_usb::OwnerLock::ProcessStamp(other));
    auto box = MakeBox();
    EXPECT_EQ(box->Open(1), 1002); // the same handle number means nothing across processes
    EXPECT_EQ(Dword("PID"), other);
    // A recorded stamp that is not the running process's: the ID was reused, the owner died.
    key.SetString("PIDStart", "another boot/1");
    EXPECT_EQ(box->Open(1), 0);
    EXPECT_EQ(Dword("PID"), static_cast<std::uint32_t>(::getpid()));
}

TEST_F(UsbBoxTest, TheLockOfADeadProcessIsTakenOver) {
    AddBox();
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    registry::Key key = LockKey();
    key.SetDword("PID", static_cast<std::uint32_t>(child));
    key.SetDword("Handle", 9);
    auto box = MakeBox();
    EXPECT_EQ(box->Open(5), 0);
    EXPECT_EQ(Dword("PID"), static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(Dword("Handle"), 5u);
}

TEST_F(UsbBoxTest, ErrorTextsGoThroughTheBox) {
    auto box = MakeBox();
    char text[256];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(box->GetErrorString(5002, text), 0);
    EXPECT_STREQ(text, "The operation to set the DSP Programmer baud rate failed.");
    EXPECT_EQ(box->GetErrorString(1000, text), 0);
    EXPECT_STREQ(text, "Unknown Error");
    EXPECT_EQ(box->MaxClock(), 256000);
}

// Where the transport comes from.
class UsbTransportSettingTest : public testsupport::TempRegistry {
protected:
    void SetTransport(const std::string& path) {
        registry::Key key;
        ASSERT_EQ(registry::Key::Create(registry::Root::LocalMachine, telvex_usb::kUsbKey, key),
                  registry::ERROR_SUCCESS);
        ASSERT_EQ(key.SetString("Transport", path), registry::ERROR_SUCCESS);
    }
    static std::int32_t OpenError(const std::string& why_part) {
        auto box = telvex_usb::MakeUsbBox();
        EXPECT_EQ(box->Open(1), 1000);
        std::int32_t code = 0;
        box->GetLastError(&code);
        auto* usb = dynamic_cast<CPrgUSB*>(box.get());
        EXPECT_NE(usb, nullptr);
        if (usb != nullptr) {
            EXPECT_NE(usb->transport_problem().find(why_part), std::string::npos)
                << usb->transport_problem();
        }
        return code;
    }
};

TEST_F(UsbTransportSettingTest, ABadSettingFailsInsteadOfFallingBack) {
    SetTransport("libsim_usbbox.so");
    EXPECT_EQ(OpenError("libsim_usbbox.so"), 5008);
    SetTransport((testsupport::TestDir() / "no-such-transport.so").string());
    EXPECT_EQ(OpenError("no-such-transport.so"), 5008);
    // A library without the entry point.
    SetTransport(testsupport::BinDir() + "/libplatform_timing.so");
    EXPECT_EQ(OpenError("CorvaneUsbTransportCreate"), 5008);
}

TEST_F(UsbTransportSettingTest, TheVirtualBoxLibraryIsUsedWhereNamed) {
    const testsupport::SettingsFolders folders("usb-transport"); // no USBBOX.INI: defaults
    timing::VirtualClock clock;
    const timing::ScopedClock scoped(clock);
    SetTransport(testsupport::BinDir() + "/libsim_usbbox.so");
    auto box = telvex_usb::MakeUsbBox();
    ASSERT_NE(dynamic_cast<telvex::IUsbBox*>(box.get()), nullptr);
    std::int32_t n = 0;
    EXPECT_EQ(box->GetNumberOfProgrammers(&n), 0);
    EXPECT_EQ(n, 1); // its default bus: one box
    ASSERT_EQ(box->Open(1), 0);
    EXPECT_EQ(box->CheckConnection(0), 0);
    EXPECT_EQ(box->Close(), 0);
}

} // namespace
