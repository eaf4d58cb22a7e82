// The SDK access end to end: a KM7049 of an SDK hybrid on the left side, reached through the
// HAL, its session and the test Telvex, with the numbered DSP protocol of the feature firmware
// on its chip: set-up with the comms unlock key of the reference table, the serial number of
// its preview bytes, the three profiles it holds read into the parameter arrays, writes, mute;
// on the virtual clock.
#include "sdk_rig.h"

namespace corvane::access_test {
namespace {

TEST_F(SdkAccessRig, AnSdkSideIsUnlockedAndItsThreeProfilesAreRead) {
    ProgramState& s = State();
    Sdk().SetUpQuentaSides(0);
    EXPECT_TRUE(dialogs_->Dialogs.empty()) << dialogs_->Texts().front();
    EXPECT_EQ(s.DeviceKind[0], dkMarlix);
    ASSERT_TRUE(Sdk().Device(0));
    // the key of the reference table unlocked the firmware
    EXPECT_FALSE(dsp_.locked());
    EXPECT_EQ(Session().Side(0).CommsUnlockCode, kTableKey);
    EXPECT_EQ(s.SerialLeft, "SN123456");
    // three profiles in the instrument: memories A to C in use
    EXPECT_EQ(s.WorkingParameters[0][0][kHighestActiveSlot], 2);
    for (int m = 0; m < 3; ++m)
        EXPECT_TRUE(Sdk().QuentaModule(0, m)) << m;
    // the feature modules as stored: feedback on in B, noise reduction level 3 in C
    EXPECT_EQ(s.WorkingParameters[0][0][1], 0);
    EXPECT_EQ(s.WorkingParameters[0][1][1], 1);
    EXPECT_EQ(Sdk().FeedbackAsRead(0, 1), 1);
    EXPECT_EQ(s.WorkingParameters[0][2][2], 3);
    EXPECT_EQ(s.WorkingParameters[0][0][2], 0);
    // the front microphone of the standard profile
    EXPECT_EQ(s.WorkingParameters[0][0][3], 1);
    // the device is left muted
    EXPECT_TRUE(dsp_.muted());
    EXPECT_FALSE(Session().Side(0).Product);
}

TEST_F(SdkAccessRig, WritingTheProfilesKeepsEveryProfileTheInstrumentHad) {
    ProgramState& s = State();
    Sdk().SetUpQuentaSides(0);
    ASSERT_TRUE(dialogs_->Dialogs.empty());
    // an edit of memory B on the screens: noise reduction level 2
    s.WorkingParameters[0][1][2] = 2;
    s.ActiveMemory[0] = 0;
    Sdk().WriteQuentaProfiles(0, false);
    EXPECT_TRUE(dialogs_->Dialogs.empty());
    for (int slot = 0; slot < 3; ++slot)
        EXPECT_TRUE(dsp_.slot(slot).has_value()) << slot;
    EXPECT_FALSE(dsp_.slot(3).has_value());
    // the edited module object holds the edit again after the write
    VARIANT_BOOL enabled = VARIANT_FALSE;
    ASSERT_TRUE(Sdk().InrModule(0, 1));
    Sdk().InrModule(0, 1)->get_Enabled(&enabled);
    EXPECT_TRUE(enabled);
    LONG knee = 0;
    Sdk().InrModule(0, 1)->get_KneePoint(&knee);
    EXPECT_EQ(knee, 45);
}

TEST_F(SdkAccessRig, MuteAndUnmuteReachTheDevice) {
    Sdk().SetUpQuentaSides(0);
    ASSERT_TRUE(dialogs_->Dialogs.empty());
    Session().MuteState[0] = 0;
    Sdk().ToggleMute(0);
    EXPECT_FALSE(dsp_.muted());
    Session().MuteState[0] = 1;
    Sdk().ToggleMute(0);
    EXPECT_TRUE(dsp_.muted());
    EXPECT_TRUE(dialogs_->Dialogs.empty());
}

TEST_F(SdkAccessRig, AHybridTheHalDoesNotServeLeavesTheSideWithoutDevice) {
    pelagon_.set_identity(9);
    Sdk().SetUpQuentaSides(0);
    EXPECT_EQ(State().DeviceKind[0], dkNone);
    ASSERT_EQ(dialogs_->Dialogs.size(), 1u);
    EXPECT_EQ(dialogs_->Dialogs[0].text, MessageText(35));
    EXPECT_FALSE(Sdk().Device(0));
}

TEST_F(SdkAccessRig, ACircuitWithoutUnlockKeyIsRefused) {
    State().Record.Selection[0][selCircuit] = 98;
    // a locked firmware does not connect without its key: the retry question, cancelled
    Sdk().SetUpQuentaSides(0);
    EXPECT_EQ(State().DeviceKind[0], dkNone);
    ASSERT_EQ(dialogs_->Dialogs.size(), 1u);
    EXPECT_EQ(dialogs_->Dialogs[0].text, MessageText(2160));
    EXPECT_TRUE(dsp_.locked());
    // an unlocked one connects, and the circuit without a key row refuses it
    simpelagon::DspConfig open = firmware_;
    open.unlock_code.reset();
    dsp_.set_config(open);
    State().DeviceKind[0] = dkMarlix;
    dialogs_->Dialogs.clear();
    Sdk().SetUpQuentaSides(0);
    EXPECT_EQ(State().DeviceKind[0], dkRefused);
    ASSERT_EQ(dialogs_->Dialogs.size(), 1u);
    EXPECT_EQ(dialogs_->Dialogs[0].text, MessageText(43));
    EXPECT_EQ(dialogs_->Dialogs[0].type, mtWarning);
    EXPECT_FALSE(Sdk().Device(0));
    EXPECT_EQ(Session().Side(0).CommsUnlockCode, 0);
}

TEST_F(SdkAccessRig, TheSecondSdkSideGetsItsOwnDeviceOnTheOpenHal) {
    simpelagon::VirtualChip rightChip;
    rightChip.set_identity(99);
    simpelagon::DspProtocol rightDsp(firmware_);
    rightDsp.Attach(rightChip);
    telvex_.Attach(1, &rightChip);
    ProgramState& s = State();
    s.DeviceKind = {dkMarlix, dkMarlix};
    s.Record.Selection[1][selCircuit] = kSdkCircuit;
    Sdk().SetUpQuentaSides(-1);
    EXPECT_TRUE(dialogs_->Dialogs.empty()) << dialogs_->Texts().front();
    EXPECT_EQ(s.DeviceKind, (std::array<std::int32_t, 2>{dkMarlix, dkMarlix}));
    ASSERT_TRUE(Sdk().Device(0) && Sdk().Device(1));
    EXPECT_NE(Sdk().Device(0), Sdk().Device(1));
    ComPtr<IBaseHAL> left, right;
    Sdk().Device(0)->get_HAL(left.put());
    Sdk().Device(1)->get_HAL(right.put());
    EXPECT_EQ(left.get(), right.get()) << "one HAL for both sides";
    EXPECT_FALSE(rightDsp.locked());
    EXPECT_EQ(s.SerialRight, "SN123456");
    // the right instrument holds no profile: memory A alone is in use
    EXPECT_EQ(s.WorkingParameters[1][0][kHighestActiveSlot], 0);
    EXPECT_EQ(s.WorkingParameters[0][0][kHighestActiveSlot], 2);
    EXPECT_TRUE(Sdk().QuentaModule(1, 0));
    // each side's mute reaches its own instrument
    Session().MuteState = {1, 0};
    Sdk().ToggleMute(1);
    EXPECT_FALSE(rightDsp.muted());
    EXPECT_TRUE(dsp_.muted());
    Sdk().ReleaseAll();
    telvex_.Attach(1, nullptr);
}

TEST_F(SdkAccessRig, AfterOneSdkSideReconnectedTheOtherSideStillReachesItsInstrument) {
    simpelagon::VirtualChip rightChip;
    rightChip.set_identity(99);
    simpelagon::DspProtocol rightDsp(firmware_);
    rightDsp.Attach(rightChip);
    telvex_.Attach(1, &rightChip);
    ProgramState& s = State();
    s.DeviceKind = {dkMarlix, dkMarlix};
    s.Record.Selection[1][selCircuit] = kSdkCircuit;
    Sdk().SetUpQuentaSides(-1);
    ASSERT_TRUE(dialogs_->Dialogs.empty()) << dialogs_->Texts().front();
    ASSERT_TRUE(rightDsp.muted());
    // the left instrument misses its unmute once; the Retry reconnects it through a new HAL
    pelagon_.InjectFault({.kind = simpelagon::FaultKind::NoReply, .count = -1});
    dialogs_->OnShow = [&](const ScriptedDialogs::Shown&) { pelagon_.ClearFaults(); };
    dialogs_->Answers = {mrRetry};
    Session().MuteState = {0, 1};
    Sdk().ToggleMute(0);
    ASSERT_EQ(dialogs_->Texts(), std::vector<std::string>{MessageText(37)});
    ASSERT_EQ(s.DeviceKind[0], dkMarlix);
    EXPECT_FALSE(dsp_.muted());
    // the right side's unmute goes to the right instrument without a question
    dialogs_->Dialogs.clear();
    dialogs_->OnShow = nullptr;
    Session().MuteState[1] = 0;
    Sdk().ToggleMute(1);
    EXPECT_TRUE(dialogs_->Dialogs.empty()) << dialogs_->Texts().front();
    EXPECT_EQ(s.DeviceKind[1], dkMarlix);
    EXPECT_FALSE(rightDsp.muted());
    ComPtr<IBaseHAL> left, right;
    Sdk().Device(0)->get_HAL(left.put());
    Sdk().Device(1)->get_HAL(right.put());
    EXPECT_EQ(left.get(), right.get()) << "both sides on the HAL that is open";
    Sdk().ReleaseAll();
    telvex_.Attach(1, nullptr);
}

TEST_F(SdkAccessRig, ProfilesAboveTheMemoriesInUseAreWrittenDisabled) {
    Sdk().SetUpQuentaSides(0);
    ASSERT_TRUE(dialogs_->Dialogs.empty());
    State().WorkingParameters[0][0][kHighestActiveSlot] = 1;
    Sdk().WriteQuentaProfiles(0, true);
    EXPECT_TRUE(dialogs_->Dialogs.empty());
    EXPECT_TRUE(dsp_.slot(0).has_value());
    EXPECT_TRUE(dsp_.slot(1).has_value());
    EXPECT_FALSE(dsp_.slot(2).has_value());
    EXPECT_FALSE(dsp_.slot(3).has_value());
}

TEST_F(SdkAccessRig, AFailedUnmuteClosesTheSessionBeforeTheRetryReopensIt) {
    Sdk().SetUpQuentaSides(0);
    ASSERT_TRUE(dialogs_->Dialogs.empty());
    // the instrument does not answer the unmute, and does again when the user answers
    pelagon_.InjectFault({.kind = simpelagon::FaultKind::NoReply, .count = -1});
    std::uint64_t closesAtQuestion = 0;
    dialogs_->OnShow = [&](const ScriptedDialogs::Shown&) {
        closesAtQuestion = telvex_.Counters().closes;
        pelagon_.ClearFaults();
    };
    dialogs_->Answers = {mrRetry};
    const TelvexSimCounters before = telvex_.Counters();
    Session().MuteState[0] = 0;
    Sdk().ToggleMute(0);
    ASSERT_EQ(dialogs_->Dialogs.size(), 1u);
    EXPECT_EQ(dialogs_->Dialogs[0].text, MessageText(37));
    const TelvexSimCounters after = telvex_.Counters();
    EXPECT_GT(after.closes, closesAtQuestion) << "the box is closed before it is reopened";
    EXPECT_GT(after.opens, before.opens);
    EXPECT_EQ(State().DeviceKind[0], dkMarlix);
    EXPECT_FALSE(dsp_.muted());
}

TEST_F(SdkAccessRig, ASonnikMuteSelectsItsEarFirst) {
    sonnik_.Results["SetInterfaceType"] = {0, 0, 0};
    sonnik_.Results["SetRLChannel"] = {0, 0};
    sonnik_.Results["Mute"] = {0};
    sonnik_.Results["AudioOn"] = {4};
    ProgramState& s = State();
    s.DeviceKind = {dkNone, dkSonnik};
    s.Record.Selection[1][selCircuit] = kSonnikCircuit;
    Session().Side(1).SonnikInterfaceType = 0;
    // the side was detected: the library is open on its interface type
    sonnik_.Results["Initialize"] = {0};
    Session().Sonnik().SetInterfaceType(0);
    Session().Sonnik().Initialize();
    Session().MuteState[1] = 1;
    sonnik_.Clear();
    Sdk().ToggleMute(1);
    EXPECT_EQ(sonnik_.Calls,
              (std::vector<std::string>{"SetInterfaceType(0)", "SetRLChannel(1)", "Mute()"}));
    EXPECT_TRUE(dialogs_->Dialogs.empty());
    // an unmute the library refuses asks; Cancel leaves the side without a device
    sonnik_.Clear();
    Session().MuteState[1] = 0;
    int reset = -1;
    Session().ResetMuteButton = [&](int side) { reset = side; };
    Sdk().ToggleMute(1);
    EXPECT_EQ(sonnik_.Calls,
              (std::vector<std::string>{"SetInterfaceType(0)", "SetRLChannel(1)", "AudioOn()"}));
    ASSERT_EQ(dialogs_->Dialogs.size(), 1u);
    EXPECT_EQ(dialogs_->Dialogs[0].text, MessageText(38));
    EXPECT_EQ(s.DeviceKind[1], dkNone);
    EXPECT_EQ(reset, 1);
    EXPECT_EQ(s.DeviceKind[0], dkNone);
}

TEST_F(SdkAccessRig, ConnectDevicesHandsTheSdkHybridToTheSdk) {
    ProgramState& s = State();
    s.DeviceKind = {dkNone, dkNone};
    Session().ConnectDevices(0);
    EXPECT_TRUE(dialogs_->Dialogs.empty()) << dialogs_->Texts().front();
    EXPECT_EQ(s.DeviceKind[0], dkMarlix);
    ASSERT_TRUE(Sdk().Device(0));
    EXPECT_FALSE(dsp_.locked());
    EXPECT_EQ(s.SerialLeft, "SN123456");
    EXPECT_EQ(s.WorkingParameters[0][0][kHighestActiveSlot], 2);
    EXPECT_EQ(s.WorkingParameters[0][2][2], 3);
    // the SDK holds the box now: the device-support programmer was closed
    EXPECT_FALSE(Session().Devices().BrovikProgrammer);
    EXPECT_TRUE(Sdk().HasHal());
}

TEST_F(SdkAccessRig, AFailedProfileWriteAsksAndCancelLeavesTheSideWithoutDevice) {
    Sdk().SetUpQuentaSides(0);
    ASSERT_TRUE(dialogs_->Dialogs.empty());
    pelagon_.InjectFault({.kind = simpelagon::FaultKind::NoReply, .count = -1});
    Sdk().WriteQuentaProfiles(0, true);
    ASSERT_EQ(dialogs_->Texts(), std::vector<std::string>{MessageText(2160)});
    EXPECT_EQ(dialogs_->Dialogs[0].buttons, mbSetRetryCancel);
    EXPECT_EQ(State().DeviceKind[0], dkNone);
    pelagon_.ClearFaults();
    // a Retry reconnects through a new HAL and writes every profile
    State().DeviceKind[0] = dkMarlix;
    dsp_.set_slot(2, std::nullopt);
    pelagon_.InjectFault({.kind = simpelagon::FaultKind::NoReply, .count = -1});
    dialogs_->Dialogs.clear();
    dialogs_->Answers = {mrRetry};
    dialogs_->OnShow = [&](const ScriptedDialogs::Shown&) { pelagon_.ClearFaults(); };
    Sdk().WriteQuentaProfiles(0, true);
    EXPECT_EQ(dialogs_->Texts(), std::vector<std::string>{MessageText(2160)});
    EXPECT_EQ(State().DeviceKind[0], dkMarlix);
    EXPECT_TRUE(dsp_.slot(2).has_value());
}

} // namespace
} // namespace corvane::access_test
