// Write both sides: which memories are burnt, in which order, and the pause before the one
// retry of a failed memory switch.
#include <QTimer>

#include "main_fixture.h"

namespace corvane::test {
namespace {

// These tests click the write-both command on a main window whose session records each device call
// as text, then compare the recorded calls. SetUp leaves a device on the left side only, with
// memory 1 active and memories 0 to 3 in range. A test changes that state or plants switch
// failures before the click. Calls accumulate, so the list has to be cleared wherever an
// expectation covers one click alone.
class MainFrmWriteBoth : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        Make(false);
        ProgramState& s = Program();
        s.DeviceKind = {2, 0};
        s.Record.Selection[kSideLeft] = {1, 1, 1};
        s.Record.Selection[kSideRight] = {1, 1, 1};
        s.HighestMemoryIndex = {3, 3};
        session->Active = {1, 1};
        // Cleared last, so that the exact lists expected below begin with the click.
        session->Calls.clear();
    }
    std::vector<std::string> Burns() const { return session->Only({"WriteProductMemory"}); }
};

// Without ProgramAll no memory switch is recorded: each side is reconnected and its own active
// memory burnt, 1 on the left and 2 on the right.
TEST_F(MainFrmWriteBoth, WithoutProgramAllOnlyTheActiveMemoryIsBurnt) {
    ProgramState& s = Program();
    s.DeviceKind = {2, 2};
    session->Active = {1, 2};
    frm->mnu_writebothClick();
    EXPECT_EQ(session->Calls,
              (std::vector<std::string>{"ReconnectSide(0,0)", "WriteProductMemory(1,0,1,1)",
                                        "ReconnectSide(1,0)", "WriteProductMemory(1,1,2,1)"}));
    EXPECT_FALSE(s.Busy);
}

// The round starts after the active memory and wraps past the highest: active 1 of 0 to 3 gives 2,
// 3, 0, 1. The device therefore ends on the memory it started with.
TEST_F(MainFrmWriteBoth, ProgramAllBurnsTheActiveMemoryLast) {
    Program().ProgramAll = 1;
    frm->mnu_writebothClick();
    EXPECT_EQ(Burns(), (std::vector<std::string>{
                           "WriteProductMemory(1,0,2,1)", "WriteProductMemory(1,0,3,1)",
                           "WriteProductMemory(1,0,0,1)", "WriteProductMemory(1,0,1,1)"}));
    // Each memory: trimmer state, switch, parameters into the product, burn.
    const std::vector<std::string> first(session->Calls.begin(), session->Calls.begin() + 5);
    EXPECT_EQ(first, (std::vector<std::string>{
                         "ReconnectSide(0,0)", "ReadProductTrimmerState(0)", "SwitchToMemory(0,2)",
                         "TransferProductParameters(0,2,1)", "WriteProductMemory(1,0,2,1)"}));
}

TEST_F(MainFrmWriteBoth, ProgramAllStopsAtTheHighestMemoryAndSkipsMarkedOnes) {
    ProgramState& s = Program();
    s.ProgramAll = 1;
    s.HighestMemoryIndex = {2, 3};
    session->Active = {0, 0};
    // A 1 in slot 222 marks memory 1 to be skipped. From active 0 with highest 2 the round would
    // be 1, 2, 0, so 2 and 0 remain.
    s.Record.Parameters[kSideLeft][1][222] = 1;
    frm->mnu_writebothClick();
    EXPECT_EQ(Burns(), (std::vector<std::string>{"WriteProductMemory(1,0,2,1)",
                                                 "WriteProductMemory(1,0,0,1)"}));
}

TEST_F(MainFrmWriteBoth, AFailedSwitchIsRetriedOnceAfterTheTimerPause) {
    timing::VirtualClock clock;
    timing::ScopedClock scoped(clock);
    Program().ProgramAll = 1;
    // The number is how many switches to that side and memory fail: one here, so the retry
    // succeeds.
    session->SwitchFailures[{0, 2}] = 1;
    session->SwitchFailures[{0, 3}] = 2; // fails twice: retried once only, then burnt anyway
    frm->mnu_writebothClick();
    const auto switches = session->Only({"SwitchToMemory"});
    EXPECT_EQ(switches, (std::vector<std::string>{"SwitchToMemory(0,2)", "SwitchToMemory(0,2)",
                                                  "SwitchToMemory(0,3)", "SwitchToMemory(0,3)",
                                                  "SwitchToMemory(0,0)", "SwitchToMemory(0,1)"}));
    // Two attempts each for memories 2 and 3, one each for 0 and 1. The size must hold before the
    // entries are indexed.
    ASSERT_EQ(session->SwitchTimes.size(), 6u);
    using std::chrono::milliseconds;
    EXPECT_EQ(session->SwitchTimes[1] - session->SwitchTimes[0], milliseconds(2500));
    EXPECT_EQ(session->SwitchTimes[3] - session->SwitchTimes[2], milliseconds(2500));
    // No pause follows the second failure: the round goes straight on to memory 0.
    EXPECT_EQ(session->SwitchTimes[4], session->SwitchTimes[3]);
    EXPECT_EQ(Burns().size(), 4u);
}

TEST_F(MainFrmWriteBoth, TheRetryPauseRunsNoSecondWriteReadOrClose) {
    timing::VirtualClock clock;
    timing::ScopedClock scoped(clock);
    frm->show(); // a window that is shown, so that close would close it
    QCoreApplication::processEvents();
    ProgramState& s = Program();
    s.Dirty = false; // nothing would stop the close
    s.DeviceKind = {2, 0};
    s.Record.Selection[kSideLeft] = {1, 1, 1};
    s.HighestMemoryIndex = {3, 3};
    s.ProgramAll = 1;
    session->SwitchFailures[{0, 2}] = 1;
    session->Calls.clear();
    // Shows that the nested commands really ran; without it the checks below could pass with
    // nothing attempted.
    bool asked = false;
    // Runs inside the pause, where messages are pumped.
    QTimer::singleShot(0, frm.get(), [&] {
        asked = true;
        frm->mnu_writebothClick();
        frm->mnu_readbothClick();
        frm->close();
    });
    frm->mnu_writebothClick();
    EXPECT_TRUE(asked);
    // The nested read and close left no trace in the session.
    EXPECT_TRUE(
        session->Only({"ConnectDevices", "DisconnectDevices", "ReleaseCoreWrapper"}).empty());
    // A single reconnect means that the nested write was turned away before it touched the device.
    EXPECT_EQ(session->Only({"ReconnectSide"}), std::vector<std::string>{"ReconnectSide(0,0)"});
    EXPECT_EQ(Burns().size(), 4u);
    EXPECT_TRUE(frm->isVisible());
    // Afterwards the commands work again.
    session->Calls.clear();
    frm->mnu_writebothClick();
    EXPECT_EQ(Burns().size(), 4u);
}

TEST_F(MainFrmWriteBoth, TheTrimmerStateAndTheControllerDecideTheSwitch) {
    Program().ProgramAll = 1;
    session->Active = {3, 0};
    session->ControllerName[kSideLeft] = "KM7031";
    session->FieldProduct[kSideLeft] = 1; // unequal flags: no switch
    frm->mnu_writebothClick();
    EXPECT_TRUE(session->Only({"SwitchToMemory"}).empty());
    // With active memory 3 the round is 0, 1, 2, 3, each memory handed over by this call instead
    // of a switch.
    EXPECT_EQ(session->Only({"GiveProductControllerMemory"}),
              (std::vector<std::string>{
                  "GiveProductControllerMemory(0,0)", "GiveProductControllerMemory(0,1)",
                  "GiveProductControllerMemory(0,2)", "GiveProductControllerMemory(0,3)"}));
}

// ProgramAll is set, yet each side gets one profile write and no steps per memory.
TEST_F(MainFrmWriteBoth, SdkDevicesWriteTheirProfiles) {
    ProgramState& s = Program();
    s.DeviceKind = {3, 3};
    s.Record.Selection[kSideLeft][selCircuit] = 99;
    s.Record.Selection[kSideRight][selCircuit] = 99;
    s.ProgramAll = 1;
    frm->mnu_writebothClick();
    EXPECT_EQ(session->Calls,
              (std::vector<std::string>{"ReconnectSide(0,0)", "WriteQuentaProfiles(0,1)",
                                        "ReconnectSide(1,0)", "WriteQuentaProfiles(1,1)"}));
}

TEST_F(MainFrmWriteBoth, NothingIsWrittenWithoutDevicesOrWhileTheSdkScreensUpdate) {
    ProgramState& s = Program();
    s.Record.Selection[kSideLeft][selCircuit] = 4; // the flat-export device line burns nothing here
    frm->mnu_writebothClick();
    // The side is still reconnected; only the burn is left out.
    EXPECT_EQ(session->Calls, std::vector<std::string>{"ReconnectSide(0,0)"});
    session->Calls.clear();
    s.DeviceKind = {0, 0};
    frm->mnu_writebothClick();
    EXPECT_TRUE(session->Calls.empty());
    // Devices are back on both sides, so the empty list below is due to the updating flag alone.
    s.DeviceKind = {2, 2};
    SdkScreensUpdating() = true;
    frm->mnu_writebothClick();
    EXPECT_TRUE(session->Calls.empty());
}

} // namespace
} // namespace corvane::test
