// The advisor's parameter shifts on a Qel side and the two setting sets, on the session's seams:
// the Sonnik stand-in under a recording table, scripted dialogs, the shipped reference tables
// with rows of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "advisor_rows.h"
#include "device_session.h"
#include "fake_sonnik.h"
#include "fixture.h"
#include "recording_sonnik.h"
#include "scripted_dialogs.h"

namespace corvane {
namespace {

using test::AdvisorRow;
using test::FakeSonnikLibrary;
using test::RecordingSonnik;
using test::ScriptedDialogs;

// The expected strings "qel screen 1" and "binaural screen 1" carry this side's number, so they
// must change along with it.
constexpr int kSide = kSideRight;
constexpr int kMemory = 1; // memory B
constexpr int kMpoSlot = 4;
constexpr int kBand4Slot = 17;
// First item number for the test's own rows. The table test counts up from it, so its cases use
// 9101 and onwards.
constexpr int kItem = 9100;

class corvane_setting_sets_Seams : public test::appcore_Program {
protected:
    void SetUp() override {
        appcore_Program::SetUp();
        session = std::make_unique<DeviceSession>(Program());
        auto d = std::make_unique<ScriptedDialogs>();
        // The session takes ownership on the next line, so the raw pointer is kept first. It is
        // valid until the session is reset.
        dialogs = d.get();
        session->SetDialogs(std::move(d));
        // The recording wraps the library's own table, so a call shows up in the recording and
        // still changes what the library has stored. Tests check either end.
        session->SetSonnikFunctions(recording.Wrap(library.Table()));
        session->PumpMessagesHook = [] {};
        session->ReloadSonnikControlsHook = [this](int side) {
            events.push_back("qel screen " + std::to_string(side));
        };
        session->ReloadBinauralScreenHook = [this](int side) {
            events.push_back("binaural screen " + std::to_string(side));
        };
        session->SetSessionChangedHook = [this] { events.push_back("changed"); };
        // A Qel side without an instrument, on the library's simulation.
        S().Record.Selection[kSide][selCircuit] = kSonnikCircuit;
        S().ActiveMemory[kSide] = kMemory;
        S().CurrentSide = kSide;
    }
    void TearDown() override {
        // The session was built on the base fixture's program state, so it has to go before the
        // base tears down.
        session.reset();
        appcore_Program::TearDown();
    }
    ProgramState& S() { return Program(); }
    // Hands out a reference into the state. A test that writes through it edits the settings
    // directly: nothing is sent, no screen is reloaded and no undo step is recorded until a
    // session call follows.
    MemoryParameters& Working(int m = kMemory) { return S().WorkingParameters[kSide][m]; }
    // The ends are stored as 8-bit values, so they must lie within -128 to 127. The lowest may be
    // the larger number: the band slider cases pass 20 and 0.
    void Bounds(int slot, int lowest, int highest) {
        session->Side(kSide).SonnikLowest[slot] = static_cast<std::int8_t>(lowest);
        session->Side(kSide).SonnikHighest[slot] = static_cast<std::int8_t>(highest);
    }
    // Rows pile up under an item, so a second call with the same item keeps the earlier rows. The
    // item is selected last, once its rows are in place.
    void Rows(int item, const std::vector<AdvisorRow>& rows) {
        for (const AdvisorRow& r : rows)
            test::AddAdvisorRow(*dm, item, kSonnikCircuit, r);
        test::SelectAdvisorItem(*dm, item, kSonnikCircuit);
    }
    // What the library last stored for the side's ear, in the active memory's program.
    std::int16_t StoredMpo() const { return library.Stored[kSide].MPO_level[kMemory]; }
    std::int16_t StoredBand4() const { return library.Stored[kSide].BEQ4_gain[kMemory]; }

    FakeSonnikLibrary library;
    RecordingSonnik recording;
    ScriptedDialogs* dialogs = nullptr;
    std::vector<std::string> events;
    std::unique_ptr<DeviceSession> session;
};

// ---------------------------------------------------------------------------------------------
// Advisor parameter shifts

struct ShiftCase {
    const char* what;
    std::int32_t start;
    // Slot, amount, and whether the amount is added to the present value (true) or replaces it
    // (false).
    AdvisorRow row;
    int lowest;
    int highest;
    std::int32_t expected;
};

// An added amount is checked only against the bound it moves towards: 60 + 5 = 65 stops at 63, and
// 2 - 5 = -3 stops at 0. Zero is treated like a decrease, so it meets the lower bound alone. For
// the band slot the ends are swapped, yet 5 + 30 = 35 still stops at 20 and 5 - 9 = -4 at 0.
TEST_F(corvane_setting_sets_Seams, EachShiftKindLandsOnTheSlotWithinItsBound) {
    const std::vector<ShiftCase> cases{
        {"a decrease past the lower bound stops at it", 2, {kMpoSlot, -5, true}, 0, 63, 0},
        {"an increase past the upper bound stops at it", 60, {kMpoSlot, 5, true}, 0, 63, 63},
        {"a decrease inside the bounds", 40, {kMpoSlot, -5, true}, 0, 63, 35},
        {"an increase inside the bounds", 40, {kMpoSlot, 5, true}, 0, 63, 45},
        {"a decrease onto the lower bound", 5, {kMpoSlot, -5, true}, 0, 63, 0},
        {"a delta of 0 keeps a value inside the bounds", 40, {kMpoSlot, 0, true}, 0, 63, 40},
        {"a delta of 0 lifts a value below the lower bound", -3, {kMpoSlot, 0, true}, 0, 63, 0},
        {"a delta of 0 is no increase: a value above the upper bound stays",
         70,
         {kMpoSlot, 0, true},
         0,
         63,
         70},
        {"a negative lower bound", 2, {kMpoSlot, -9, true}, -4, 10, -4},
        // A band slider's ends as the screens give them: 20 steps of attenuation at most.
        {"a band slot's increase stops at its last step", 5, {kBand4Slot, 30, true}, 20, 0, 20},
        {"a band slot's decrease stops at step 0", 5, {kBand4Slot, -9, true}, 20, 0, 0},
        {"a band slot inside its steps", 5, {kBand4Slot, 3, true}, 20, 0, 8},
        {"a replacement takes the value as it is", 40, {kMpoSlot, 12, false}, 0, 63, 12},
        {"a replacement is not held within the bounds", 40, {kMpoSlot, 90, false}, 0, 63, 90},
    };
    int item = kItem;
    for (const ShiftCase& c : cases) {
        SCOPED_TRACE(c.what);
        const int slot = c.row.index;
        Bounds(slot, c.lowest, c.highest);
        Working()[slot] = c.start;
        // A fresh item for each case, since rows of the previous cases stay in the table and would
        // be applied as well.
        Rows(++item, {c.row});
        session->ApplyAdvisorParameterShifts(kSide);
        EXPECT_EQ(Working()[slot], c.expected);
        // the block went to the library
        EXPECT_EQ(slot == kMpoSlot ? StoredMpo() : StoredBand4(), c.expected);
    }
    EXPECT_TRUE(dialogs->Dialogs.empty());
}

TEST_F(corvane_setting_sets_Seams, ShiftsChangeOnlyTheActiveMemoryAndSendItsBlockWithoutReload) {
    Bounds(kMpoSlot, 0, 63);
    Bounds(kBand4Slot, 0, 20);
    // All memories start with the same values, so a shift written to the wrong memory shows up in
    // the comparison of the whole side.
    for (int m = 0; m < kMemories; ++m) {
        Working(m)[kMpoSlot] = 30;
        Working(m)[kBand4Slot] = 10;
    }
    const SideParameters before = S().WorkingParameters[kSide];
    Rows(kItem, {{kMpoSlot, 4, true}, {kBand4Slot, -12, true}});
    session->ApplyAdvisorParameterShifts(kSide);

    // Built from the copy taken before the shift: 30 + 4 = 34, and 10 - 12 = -2, held at 0. Any
    // other slot that moved would make the comparison fail.
    SideParameters expected = before;
    expected[kMemory][kMpoSlot] = 34;
    expected[kMemory][kBand4Slot] = 0;
    EXPECT_EQ(S().WorkingParameters[kSide], expected);
    EXPECT_EQ(S().WorkingParameters[kSideLeft], SideParameters{});
    EXPECT_EQ(StoredMpo(), 34);
    EXPECT_EQ(StoredBand4(), 0);
    EXPECT_EQ(library.Stored[kSideLeft].MPO_level[kMemory], 0);
    // The caller reloads the screen: the send's own reload stays out, and only for this send.
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(session->Devices().SuppressSonnikReload);
    // -1 means no snapshot yet. Snapshots are recorded by the screen reload, so a send without one
    // leaves the undo history empty.
    EXPECT_EQ(session->Undo().Position(kSide, kMemory, 0), -1);
    Working()[kMpoSlot] = 20;
    // An ordinary send afterwards reloads once, which shows that the suppression did not outlast
    // the shift.
    session->TransferSonnikBlock(kSide);
    EXPECT_EQ(events, std::vector<std::string>{"qel screen 1"});
}

TEST_F(corvane_setting_sets_Seams, RowsOutsideTheQelSlotsAreSkipped) {
    Bounds(kMpoSlot, 0, 63);
    Working()[kMpoSlot] = 30;
    // These slots exist in the block but take no shift. The 7 makes a row that was wrongly applied
    // visible: slot 41 would become 5.
    for (int slot : {41, 160, 300})
        Working()[slot] = 7;
    const SideParameters before = S().WorkingParameters[kSide];
    // The one usable row stands between skipped ones, so 30 + 3 = 33 also proves that a skipped
    // row does not end the loop.
    Rows(kItem, {{-1, 5, false},
                 {kMpoSlot, 3, true},
                 {41, 5, false},
                 {160, 1, true},
                 {300, 9, false},
                 {301, 9, false},
                 {100000, 9, false}});
    // A row that names no value.
    test::AddAdvisorRow(*dm, kItem, kSonnikCircuit, {kMpoSlot, 0, false}, false);
    test::SelectAdvisorItem(*dm, kItem, kSonnikCircuit);
    // Makes sure all eight rows are really in the selection. Otherwise the test could pass without
    // the skipped ones ever being looked at.
    ASSERT_EQ(dm->fwbrovikparams_.RecordCount(), 8);
    session->ApplyAdvisorParameterShifts(kSide);
    SideParameters expected = before;
    expected[kMemory][kMpoSlot] = 33;
    EXPECT_EQ(S().WorkingParameters[kSide], expected);
    EXPECT_TRUE(dialogs->Dialogs.empty());
}

TEST_F(corvane_setting_sets_Seams, WithoutRowsTheBlockIsStillSentAndNothingChanges) {
    Working()[kMpoSlot] = 30;
    const SideParameters before = S().WorkingParameters[kSide];
    Rows(kItem, {});
    session->ApplyAdvisorParameterShifts(kSide);
    EXPECT_EQ(S().WorkingParameters[kSide], before);
    // The 30 was written to the working block alone, so finding it in the library proves that the
    // block was sent.
    EXPECT_EQ(StoredMpo(), 30);
    EXPECT_TRUE(events.empty());
}

// ---------------------------------------------------------------------------------------------
// Setting sets

TEST_F(corvane_setting_sets_Seams, SetTwoStartsAsSetOneAndEachSetComesBackAsItWasLeft) {
    Working()[kBand4Slot] = 3;
    // The call takes the set's number, while the state keeps an index: 0 for set 1 and 1 for set
    // 2.
    session->SwitchSettingSet(kSide, 2);
    EXPECT_EQ(S().ActiveSettingSet[kSide], 1);
    EXPECT_EQ(Working()[kBand4Slot], 3); // set 2 shows set 1's settings at first
    EXPECT_EQ(session->Sets().Copied[kSide][kMemory], 1);
    // Copies are tracked per memory: memory A was not shown, so it has no set 2 of its own yet.
    EXPECT_EQ(session->Sets().Copied[kSide][0], 0);
    EXPECT_EQ(StoredBand4(), 3);

    Working()[kBand4Slot] = 7; // edited in set 2
    // Leaving set 2 puts its 7 aside and brings back the 3 that set 1 was left with. The next
    // press of 2 must then find the 7 again, not a new copy of set 1.
    session->SwitchSettingSet(kSide, 1);
    EXPECT_EQ(S().ActiveSettingSet[kSide], 0);
    EXPECT_EQ(Working()[kBand4Slot], 3);
    EXPECT_EQ(StoredBand4(), 3);

    session->SwitchSettingSet(kSide, 2);
    EXPECT_EQ(Working()[kBand4Slot], 7);
    EXPECT_EQ(StoredBand4(), 7);
    Working()[kBand4Slot] = 8;
    session->SwitchSettingSet(kSide, 0); // any value other than 2 asks for set 1
    EXPECT_EQ(Working()[kBand4Slot], 3);
    session->SwitchSettingSet(kSide, 2);
    EXPECT_EQ(Working()[kBand4Slot], 8);
    // each press marked the session changed and reloaded the side's Qel screen with its block
    EXPECT_EQ(std::count(events.begin(), events.end(), "changed"), 5);
    EXPECT_EQ(std::count(events.begin(), events.end(), "qel screen 1"), 5);
    EXPECT_TRUE(dialogs->Dialogs.empty());
}

TEST_F(corvane_setting_sets_Seams, SetOneEditsOfTheOtherMemoriesSurviveARoundTripThroughSetTwo) {
    // Memory A was edited in set 1 after the session was read; memory B is shown.
    S().Record.Parameters[kSide][0][kBand4Slot] = 1;
    // Differs from the record's 1 on purpose: if the way back took memory A from the record, this
    // edit would be lost and 1 would appear.
    Working(0)[kBand4Slot] = 5;
    Working()[kBand4Slot] = 3;
    session->SwitchSettingSet(kSide, 2);
    Working()[kBand4Slot] = 7;
    session->SwitchSettingSet(kSide, 1);
    EXPECT_EQ(Working(0)[kBand4Slot], 5);
    EXPECT_EQ(Working()[kBand4Slot], 3);
}

TEST_F(corvane_setting_sets_Seams, SetOneForAMemoryWithoutASetTwoCopyOnlyClearsTheFlag) {
    // Set 2 shown, but the memory shown now was never copied. On a product circuit without its
    // product: the Qel stack's reload would add the block's fixed values to the slots.
    S().Record.Selection[kSide][selCircuit] = 1;
    S().ActiveSettingSet[kSide] = 1;
    session->Sets().Copied[kSide][0] = 1;
    Working()[kBand4Slot] = 7;
    Working(0)[kBand4Slot] = 6;
    // The record, the working block and memory A hold 3, 7 and 6, so a restore from the wrong
    // place would be noticed. The 7 has to stay, as there is no set 2 copy of memory B to switch
    // away from.
    S().Record.Parameters[kSide][kMemory][kBand4Slot] = 3;
    const SideParameters before = S().WorkingParameters[kSide];
    const SettingSets setsBefore = session->Sets();
    session->SwitchSettingSet(kSide, 1);
    EXPECT_EQ(S().ActiveSettingSet[kSide], 0);
    EXPECT_EQ(S().WorkingParameters[kSide], before);
    EXPECT_EQ(session->Sets().Copies, setsBefore.Copies);
    EXPECT_EQ(session->Sets().Copied, setsBefore.Copied);
}

TEST_F(corvane_setting_sets_Seams, PressingTheSetShownOnlyMarksTheSessionChanged) {
    struct Press {
        std::uint8_t shown;
        int set;
    };
    // With index 0 shown, 1, 0 and 7 all ask for set 1, which is already there. With index 1
    // shown, 2 does the same for set 2.
    for (const Press p : {Press{0, 1}, Press{0, 0}, Press{0, 7}, Press{1, 2}}) {
        SCOPED_TRACE(std::to_string(p.shown) + " shown, " + std::to_string(p.set) + " pressed");
        S().ActiveSettingSet[kSide] = p.shown;
        Working()[kBand4Slot] = 4;
        // Record and working block differ, so copying in either direction would break one of the
        // comparisons below.
        S().Record.Parameters[kSide][kMemory][kBand4Slot] = 9;
        const ProgramState before = S();
        const SettingSets setsBefore = session->Sets();
        // Both logs still hold the previous press and must be emptied for the exact comparisons to
        // work.
        events.clear();
        recording.Clear();
        session->SwitchSettingSet(kSide, p.set);
        EXPECT_EQ(events, std::vector<std::string>{"changed"});
        EXPECT_TRUE(recording.Calls.empty());
        EXPECT_EQ(S().ActiveSettingSet, before.ActiveSettingSet);
        EXPECT_EQ(S().WorkingParameters, before.WorkingParameters);
        EXPECT_EQ(S().Record, before.Record);
        EXPECT_EQ(session->Sets().Copies, setsBefore.Copies);
        EXPECT_EQ(session->Sets().Copied, setsBefore.Copied);
    }
}

TEST_F(corvane_setting_sets_Seams, TheSwitchBringsTheDeviceInLineThroughTheStackOfTheCircuit) {
    struct Route {
        int circuit;
        std::vector<std::string> events;
        bool blockSent;
    };
    const std::vector<Route> routes{
        {1, {"changed", "binaural screen 1"}, false},
        {50, {"changed", "binaural screen 1"}, false},
        {kSonnikCircuit, {"changed", "qel screen 1"}, true},
        {99, {"changed"}, false},
    };
    for (const Route& r : routes) {
        SCOPED_TRACE(r.circuit);
        S().Record.Selection[kSide][selCircuit] = static_cast<std::uint16_t>(r.circuit);
        // Back to set 1 for each route. Otherwise the second route would press the set already
        // shown and get no reload at all.
        S().ActiveSettingSet[kSide] = 0;
        events.clear();
        recording.Clear();
        session->SwitchSettingSet(kSide, 2);
        EXPECT_EQ(events, r.events);
        EXPECT_EQ(!recording.Of({"SetParams"}).empty(), r.blockSent);
    }
}

// The last argument of Position is the set's index, and each set has its own history. Set 1
// records 3 and 4 at positions 0 and 1. Set 2 starts with 4 at its position 0, adds 9, and the
// undo returns it to 4 without moving set 1's position.
TEST_F(corvane_setting_sets_Seams, UndoFollowsTheSetShown) {
    // Two edits of set 1 as a Qel screen sends them: each send reloads and records.
    Working()[kBand4Slot] = 3;
    session->TransferSonnikBlock(kSide);
    Working()[kBand4Slot] = 4;
    session->TransferSonnikBlock(kSide);
    ASSERT_EQ(session->Undo().Position(kSide, kMemory, 0), 1);

    session->SwitchSettingSet(kSide, 2); // the Qel reload records set 2's first snapshot
    EXPECT_EQ(session->Undo().Position(kSide, kMemory, 1), 0);
    Working()[kBand4Slot] = 9;
    session->TransferSonnikBlock(kSide);
    ASSERT_TRUE(session->PopUndoSnapshot());
    EXPECT_EQ(Working()[kBand4Slot], 4);
    EXPECT_EQ(session->Undo().Position(kSide, kMemory, 1), 0);
    EXPECT_EQ(session->Undo().Position(kSide, kMemory, 0), 1);

    session->SwitchSettingSet(kSide, 1);
    EXPECT_EQ(Working()[kBand4Slot], 4);
    // Goes straight from 4 to 3, so the reload on returning to set 1 must not have added a second
    // step for the unchanged 4. The undo also sends the block, hence the 3 in the library.
    ASSERT_TRUE(session->PopUndoSnapshot());
    EXPECT_EQ(Working()[kBand4Slot], 3);
    EXPECT_EQ(StoredBand4(), 3);
}

// A side outside the arrays is turned away before the session is marked changed, so there is no
// event. A memory outside them is noticed after the mark: "changed" appears, but the set, the
// settings and the library stay as they were.
TEST_F(corvane_setting_sets_Seams, ASideOrMemoryOutsideTheArraysChangesNothing) {
    const ProgramState before = S();
    session->SwitchSettingSet(2, 2);
    session->SwitchSettingSet(-1, 2);
    session->ApplyAdvisorParameterShifts(2);
    EXPECT_TRUE(events.empty());
    S().ActiveMemory[kSide] = 4; // the instrument's fifth program
    session->SwitchSettingSet(kSide, 2);
    EXPECT_EQ(events, std::vector<std::string>{"changed"});
    EXPECT_EQ(S().ActiveSettingSet, before.ActiveSettingSet);
    EXPECT_EQ(S().WorkingParameters, before.WorkingParameters);
    // The recording is not cleared in this test, so this covers all four calls above.
    EXPECT_TRUE(recording.Calls.empty());
}

} // namespace
} // namespace corvane
