// The advisor's parameter shifts and the setting sets on a Qel side end to end: the virtual Qel
// instruments behind the virtual Zapryx box, through the linked Sonnik library, on the virtual
// clock.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "advisor_rows.h"
#include "qel_rig.h"

namespace corvane {
namespace {

using test::AdvisorRow;
using test::ScriptedDialogs;

constexpr int kItem = 9300;
constexpr int kMpoSlot = 4;
constexpr int kBand4Slot = 17;
constexpr int kBand5Slot = 18;

class corvane_setting_sets_Qel : public test::QelSessionRig {
protected:
    void SetUp() override {
        QelSessionRig::SetUp();
        Program().ProgrammerChoice = 1;
        session_->ConnectDevices(-1);
        ASSERT_EQ(Program().DeviceKind, (std::array<std::int32_t, 2>{dkSonnik, dkSonnik}));
        ASSERT_EQ(session_->Circuit(kSideLeft), kSonnikCircuit);
        Program().CurrentSide = kSideLeft;
        Program().ActiveMemory[kSideLeft] = 0;
        session_->SonnikBlockToSlots(kSideLeft);
        // The slider ends the left screen gives: MPO steps 0-11, band steps of 0-20.
        session_->BuildSonnikValueTexts(kSideLeft, kMpoSlot, 0, 11);
        session_->BuildSonnikValueTexts(kSideLeft, kBand4Slot, 20, 0);
        session_->BuildSonnikValueTexts(kSideLeft, kBand5Slot, 20, 0);
        session_->ReloadSonnikControlsHook = [this](int side) { reloads_.push_back(side); };
        left_.ClearLog();
        right_.ClearLog();
    }
    MemoryParameters& Working() { return Program().WorkingParameters[kSideLeft][0]; }

    std::vector<int> reloads_;
};

TEST_F(corvane_setting_sets_Qel, ShiftsReachTheInstrumentWithoutTheScreensReload) {
    const Sonnik_Params before = test::QelReadBack(kSideLeft);
    const std::int16_t band4 = before.BEQ4_gain[0];
    ASSERT_LE(band4, 17);
    for (const AdvisorRow& r : std::vector<AdvisorRow>{
             {kMpoSlot, 20, true}, {kBand4Slot, 3, true}, {kBand5Slot, 6, false}, {41, 1, false}})
        test::AddAdvisorRow(*dm_, kItem, kSonnikCircuit, r);
    test::SelectAdvisorItem(*dm_, kItem, kSonnikCircuit);

    session_->ApplyAdvisorParameterShifts(kSideLeft);
    EXPECT_TRUE(dialogs_->Dialogs.empty());
    EXPECT_TRUE(reloads_.empty());
    EXPECT_GE(test::QelLoads(left_), 1);
    EXPECT_EQ(test::QelLoads(right_), 0);

    Sonnik_Params expected = before;
    expected.MPO_level[0] = 11;
    expected.BEQ4_gain[0] = static_cast<std::int16_t>(band4 + 3);
    expected.BEQ5_gain[0] = 6;
    expected.preamp_gain[0] = 2; // what every block sent carries
    expected.time_const[0] = 6;
    const Sonnik_Params after = test::QelReadBack(kSideLeft);
    EXPECT_EQ(std::memcmp(&after, &expected, sizeof after), 0);
    EXPECT_EQ(after.MPO_level[0], 11);
    EXPECT_EQ(after.BEQ4_gain[0], band4 + 3);
    EXPECT_EQ(after.BEQ5_gain[0], 6);
}

TEST_F(corvane_setting_sets_Qel, EachSetReachesTheInstrumentWhenItIsShown) {
    const std::int16_t setOne = test::QelReadBack(kSideLeft).BEQ4_gain[0];
    ASSERT_EQ(Working()[kBand4Slot], setOne);
    const std::int16_t setTwo = static_cast<std::int16_t>(setOne == 9 ? 10 : 9);

    session_->SwitchSettingSet(kSideLeft, 2);
    // an edit of set 2, as a screen sends it
    Working()[kBand4Slot] = setTwo;
    session_->SlotsToSonnikBlock(kSideLeft);
    EXPECT_EQ(test::QelReadBack(kSideLeft).BEQ4_gain[0], setTwo);

    session_->SwitchSettingSet(kSideLeft, 1);
    EXPECT_EQ(test::QelReadBack(kSideLeft).BEQ4_gain[0], setOne);
    session_->SwitchSettingSet(kSideLeft, 2);
    EXPECT_EQ(test::QelReadBack(kSideLeft).BEQ4_gain[0], setTwo);
    EXPECT_EQ(test::QelLoads(right_), 0);
    EXPECT_TRUE(dialogs_->Dialogs.empty());
    // every switch and the edit reloaded the left screen
    EXPECT_EQ(reloads_, (std::vector<int>{kSideLeft, kSideLeft, kSideLeft, kSideLeft}));
}

// A memory left while set 2 is shown takes its set-2 program with it to the instrument; set 1
// must bring that program back too, not only the one shown.
TEST_F(corvane_setting_sets_Qel, SetOneReachesTheProgramsEditedInSetTwo) {
    auto& state = Program();
    state.HighestMemoryIndex[kSideLeft] = 3;
    // memory B as the instrument holds it
    state.ActiveMemory[kSideLeft] = 1;
    session_->SonnikBlockToSlots(kSideLeft);
    state.ActiveMemory[kSideLeft] = 0;
    const Sonnik_Params before = test::QelReadBack(kSideLeft);
    const std::int16_t setOneA = before.BEQ4_gain[0];
    const std::int16_t setOneB = before.BEQ4_gain[1];
    ASSERT_EQ(state.WorkingParameters[kSideLeft][1][kBand4Slot], setOneB);
    const std::int16_t setTwoB = static_cast<std::int16_t>(setOneB == 9 ? 10 : 9);

    // The memory buttons while set 2 is shown: leaving a memory keeps its set-2 values, a memory
    // entered for the first time starts set 2 from its own values.
    const auto pressMemory = [&](int m) {
        const int old = state.ActiveMemory[kSideLeft];
        state.ActiveMemory[kSideLeft] = static_cast<std::int16_t>(m);
        SettingSets& sets = session_->Sets();
        SideParameters& working = state.WorkingParameters[kSideLeft];
        if (sets.Copied[kSideLeft][m]) {
            working[m] = sets.Copies[kSideLeft][m];
        } else {
            sets.Copied[kSideLeft][m] = 1;
            sets.Copies[kSideLeft][m] = working[m];
        }
        sets.Copies[kSideLeft][old] = working[old];
        session_->SelectSonnikProgram(kSideLeft);
    };
    session_->SwitchSettingSet(kSideLeft, 2);
    pressMemory(1);
    state.WorkingParameters[kSideLeft][1][kBand4Slot] = setTwoB; // an edit of set 2 of B
    session_->SlotsToSonnikBlock(kSideLeft);
    ASSERT_EQ(test::QelReadBack(kSideLeft).BEQ4_gain[1], setTwoB);
    pressMemory(0);

    session_->SwitchSettingSet(kSideLeft, 1);
    EXPECT_EQ(state.WorkingParameters[kSideLeft][1][kBand4Slot], setOneB);
    const Sonnik_Params after = test::QelReadBack(kSideLeft);
    EXPECT_EQ(after.BEQ4_gain[0], setOneA);
    EXPECT_EQ(after.BEQ4_gain[1], setOneB);
    // the programs set 2 never touched are as they were
    for (int program : {2, 3, 4}) {
        SCOPED_TRACE(program);
        EXPECT_EQ(after.BEQ4_gain[program], before.BEQ4_gain[program]);
        EXPECT_EQ(after.MPO_level[program], before.MPO_level[program]);
        EXPECT_EQ(after.matrix_gain[program], before.matrix_gain[program]);
    }
    EXPECT_EQ(state.ActiveMemory[kSideLeft], 0);
    EXPECT_EQ(test::QelLoads(right_), 0);
    EXPECT_TRUE(dialogs_->Dialogs.empty());

    // set 2 of B is still there when B is entered in set 2 again
    session_->SwitchSettingSet(kSideLeft, 2);
    pressMemory(1);
    EXPECT_EQ(test::QelReadBack(kSideLeft).BEQ4_gain[1], setTwoB);
}

} // namespace
} // namespace corvane
