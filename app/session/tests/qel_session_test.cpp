// The session against the virtual Qel instruments behind the virtual Zapryx box, through the
// linked Sonnik library, on the virtual clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "qel_rig.h"

namespace corvane {
namespace {

class corvane_session_QelRig : public test::QelSessionRig {
protected:
    static void ReadBack(int ear, Sonnik_Params& params, Sonnik_Config& config) {
        test::ReadQelBack(ear, params, &config);
    }
};

TEST_F(corvane_session_QelRig, AutomaticSearchFindsAQelInstrumentOnEachSideOverTheZapryxBox) {
    ProgramState& s = Program();
    s.ProgrammerChoice = 6;
    session_->ConnectDevices(-1);
    EXPECT_EQ(s.ProgrammerChoice, 1);
    ASSERT_EQ(s.DeviceKind, (std::array<std::int32_t, 2>{dkSonnik, dkSonnik}));
    EXPECT_TRUE(dialogs_->Dialogs.empty());
    // The first interface type answered: the search went no further.
    const std::vector<std::string> types = sonnik_.Of({"SetInterfaceType"});
    for (const std::string& t : types)
        EXPECT_EQ(t, "SetInterfaceType(0)");
    // Identity from the manufacturing data.
    EXPECT_EQ(s.SerialLeft, "04-000042");
    EXPECT_EQ(s.SerialRight, "07-065538");
    EXPECT_EQ(s.Record.Selection[kSideLeft][selModel], 1);
    EXPECT_EQ(s.Record.Selection[kSideRight][selModel], 4);
    EXPECT_EQ(s.Record.Selection[kSideRight][selCircuit], kSonnikCircuit);
    EXPECT_EQ(s.WorkingParameters[kSideLeft][0][224], 1);
    EXPECT_EQ(s.WorkingParameters[kSideLeft][1][224], 0x23);
    // Both instruments left muted; the blocks are theirs.
    EXPECT_TRUE(left_.muted());
    EXPECT_TRUE(right_.muted());
    for (int ear : {kSideLeft, kSideRight}) {
        Sonnik_Params params{};
        Sonnik_Config config{};
        ReadBack(ear, params, config);
        EXPECT_EQ(std::memcmp(&params, &session_->Side(ear).SonnikBlock, sizeof params), 0);
        EXPECT_EQ(s.WorkingParameters[ear][0][kHighestActiveSlot], config.number_of_programs);
    }
}

TEST_F(corvane_session_QelRig, LiveEditsOfTwoProgramsReachTheInstrumentWhole) {
    ProgramState& s = Program();
    s.ProgrammerChoice = 1;
    session_->ConnectDevices(-1);
    ASSERT_EQ(s.DeviceKind, (std::array<std::int32_t, 2>{dkSonnik, dkSonnik}));
    Sonnik_Config configBefore{};
    {
        Sonnik_Params unused{};
        ReadBack(kSideLeft, unused, configBefore);
    }
    left_.ClearLog();
    right_.ClearLog();
    // Memory A, then memory B: the band gains as a screen's slider would set them.
    for (int m : {0, 1}) {
        s.ActiveMemory[kSideLeft] = static_cast<std::int16_t>(m);
        session_->SonnikBlockToSlots(kSideLeft);
        s.WorkingParameters[kSideLeft][m][17] = 3 + m;
        s.WorkingParameters[kSideLeft][m][4] = 5;
        session_->SlotsToSonnikBlock(kSideLeft);
    }
    EXPECT_GE(test::QelLoads(left_), 2);
    EXPECT_EQ(test::QelLoads(right_), 0); // the other ear's instrument is never written
    EXPECT_EQ(left_.image()[51], simqel::ImageChecksum(left_.image()));
    Sonnik_Params params{};
    Sonnik_Config config{};
    ReadBack(kSideLeft, params, config);
    EXPECT_EQ(params.BEQ4_gain[0], 3);
    EXPECT_EQ(params.BEQ4_gain[1], 4);
    EXPECT_EQ(params.MPO_level[0], 5);
    EXPECT_EQ(params.MPO_level[1], 5);
    EXPECT_EQ(std::memcmp(&params, &session_->Side(kSideLeft).SonnikBlock, sizeof params), 0);
    config.reserved4 = configBefore.reserved4; // the image checksum
    EXPECT_EQ(std::memcmp(&config, &configBefore, sizeof config), 0);
}

TEST_F(corvane_session_QelRig, AnEditAfterTheLibraryWasReopenedKeepsWhatTheInstrumentHolds) {
    ProgramState& s = Program();
    s.ProgrammerChoice = 1;
    session_->ConnectDevices(-1);
    ASSERT_EQ(s.DeviceKind[kSideRight], dkSonnik);
    Sonnik_Params paramsBefore{};
    Sonnik_Config configBefore{};
    ReadBack(kSideRight, paramsBefore, configBefore); // the library is opened anew here
    s.ActiveMemory[kSideRight] = 2;
    s.WorkingParameters[kSideRight][2] = {};
    session_->SonnikBlockToSlots(kSideRight);
    s.WorkingParameters[kSideRight][2][20] = 9;
    session_->SlotsToSonnikBlock(kSideRight);
    Sonnik_Params params{};
    Sonnik_Config config{};
    ReadBack(kSideRight, params, config);
    // The edit, and the two values every block sent carries.
    paramsBefore.BEQ7_gain[2] = 9;
    paramsBefore.preamp_gain[2] = 2;
    paramsBefore.time_const[2] = 6;
    EXPECT_EQ(std::memcmp(&params, &paramsBefore, sizeof params), 0);
    config.reserved4 = configBefore.reserved4;
    EXPECT_EQ(std::memcmp(&config, &configBefore, sizeof config), 0);
}

TEST_F(corvane_session_QelRig, AFailingLiveWritePausesAsksAndCancelLeavesTheSideWithoutDevice) {
    ProgramState& s = Program();
    s.ProgrammerChoice = 1;
    session_->ConnectDevices(-1);
    ASSERT_EQ(s.DeviceKind, (std::array<std::int32_t, 2>{dkSonnik, dkSonnik}));
    const Sonnik_Params leftBlock = session_->Side(kSideLeft).SonnikBlock;
    const auto leftSlots = s.WorkingParameters[kSideLeft];
    right_.InjectFault({simqel::FaultKind::NoReply, cmdLOAD, -1, 0, -1});
    left_.ClearLog();
    std::vector<timing::TimePoint> asked;
    dialogs_->OnShow = [&](const test::ScriptedDialogs::Shown&) { asked.push_back(timing::now()); };
    const timing::TimePoint start = timing::now();
    s.WorkingParameters[kSideRight][0][14] = 1;
    session_->SlotsToSonnikBlock(kSideRight);
    ASSERT_EQ(dialogs_->Texts(), std::vector<std::string>{MessageText(2161)});
    EXPECT_GE(asked[0] - start, std::chrono::milliseconds(2500));
    EXPECT_EQ(s.DeviceKind, (std::array<std::int32_t, 2>{dkSonnik, dkNone}));
    EXPECT_TRUE(left_.log().empty());
    EXPECT_EQ(std::memcmp(&leftBlock, &session_->Side(kSideLeft).SonnikBlock, sizeof leftBlock), 0);
    EXPECT_EQ(leftSlots, s.WorkingParameters[kSideLeft]);
}

TEST_F(corvane_session_QelRig, ASideCancelledAfterAFailedWriteSendsNothingMoreToItsInstrument) {
    ProgramState& s = Program();
    s.ProgrammerChoice = 1;
    session_->ConnectDevices(-1);
    ASSERT_EQ(s.DeviceKind, (std::array<std::int32_t, 2>{dkSonnik, dkSonnik}));
    right_.InjectFault({simqel::FaultKind::NoReply, cmdLOAD, -1, 0, -1});
    s.WorkingParameters[kSideRight][0][14] = 1;
    session_->SlotsToSonnikBlock(kSideRight); // Cancel
    ASSERT_EQ(s.DeviceKind[kSideRight], dkNone);
    right_.ClearLog();
    // The side runs in simulation now: a program switch, its audio and further edits stay
    // away from the instrument.
    session_->MuteState = {0, 0};
    s.ActiveMemory[kSideRight] = 1;
    session_->SelectSonnikProgram(kSideRight);
    s.WorkingParameters[kSideRight][1][15] = 2;
    session_->SlotsToSonnikBlock(kSideRight);
    EXPECT_EQ(session_->SonnikAudioOn(kSideRight), 0);
    EXPECT_TRUE(right_.log().empty());
    // The left instrument still takes its edits.
    left_.ClearLog();
    s.WorkingParameters[kSideLeft][0][15] = 2;
    session_->SlotsToSonnikBlock(kSideLeft);
    EXPECT_GE(test::QelLoads(left_), 1);
    EXPECT_EQ(s.DeviceKind, (std::array<std::int32_t, 2>{dkSonnik, dkNone}));
}

TEST_F(corvane_session_QelRig, MuteReachesTheInstrumentAfterTheOtherSideWentToSimulation) {
    ProgramState& s = Program();
    s.ProgrammerChoice = 1;
    session_->ConnectDevices(-1);
    ASSERT_EQ(s.DeviceKind, (std::array<std::int32_t, 2>{dkSonnik, dkSonnik}));
    ASSERT_TRUE(left_.muted());
    // The right side gives up its instrument and runs in simulation: the library now works on
    // its simulation back-end.
    s.DeviceKind[kSideRight] = dkNone;
    session_->InitSonnikSimulation(kSideRight);
    // Unmuting the left side opens the instrument's back-end again and reaches it.
    session_->MuteState = {0, 0};
    session_->ToggleMute(kSideLeft);
    EXPECT_TRUE(dialogs_->Dialogs.empty());
    EXPECT_FALSE(left_.muted());
    EXPECT_EQ(s.DeviceKind[kSideLeft], dkSonnik);
    session_->MuteState = {1, 0};
    session_->ToggleMute(kSideLeft);
    EXPECT_TRUE(left_.muted());
}

} // namespace
} // namespace corvane
