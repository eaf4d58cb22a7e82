// The undo history: snapshots per side, memory and setting set, the floor of undo, what an
// edit after an undo drops, and the device brought in line through the stack of the circuit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_session.h"
#include "fake_sonnik.h"
#include "undo_history.h"

namespace corvane {
namespace {

// Drives UndoHistory without a session: its callbacks write to one log, so a test can check both
// which of them ran and in what order. The helpers work on the right side, which SetUp also makes
// the current one; Edit and Pop would otherwise concern different sides.
class corvane_session_Undo : public ::testing::Test {
protected:
    void SetUp() override {
        state.CurrentSide = kSideRight;
        state.Record.Selection[kSideRight][selCircuit] = 1;
        undo.TransferToProduct = [this](int side, int memory) {
            log.push_back("product " + std::to_string(side) + " " + std::to_string(memory));
        };
        undo.TransferSonnikBlock = [this](int side) {
            log.push_back("sonnik " + std::to_string(side));
        };
        undo.ParametersToPrediction = [this](int side) {
            log.push_back("prediction " + std::to_string(side));
        };
        undo.SyncAutofitTargetLookup = [this] { log.push_back("sync"); };
        // Counted instead of logged, so the expected logs hold just the transfers and the sync.
        undo.UpdateUndoButtons = [this] { ++buttonUpdates; };
    }
    MemoryParameters& Memory(int m) { return state.WorkingParameters[kSideRight][m]; }
    // Sets slot 5 of the active memory and pushes.
    void Edit(int value) {
        Memory(state.ActiveMemory[kSideRight])[5] = value;
        undo.Push();
    }
    int Slot5() { return Memory(state.ActiveMemory[kSideRight])[5]; }
    // Set is zero-based, so 1 means setting set 2. The result is an index into the snapshot list,
    // and -1 means that the list is empty.
    std::int16_t Position(int m = 0, int set = 0) { return undo.Position(kSideRight, m, set); }

    ProgramState state;
    // Must stay below state, because members are constructed in declaration order and this one is
    // given state.
    UndoHistory undo{state};
    std::vector<std::string> log;
    int buttonUpdates = 0;
};

TEST_F(corvane_session_Undo, PushRecordsOnlyChanges) {
    EXPECT_EQ(Position(), -1);
    undo.Push();
    EXPECT_EQ(undo.SnapshotUnchanged, 0); // the first push records the state as it is
    undo.Push();
    EXPECT_EQ(undo.SnapshotUnchanged, 1);
    EXPECT_EQ(Position(), 0);
    EXPECT_EQ(undo.Snapshots(kSideRight, 0, 0).size(), 1u);
    // Slot 160 belongs to the snapshot, slot 161 does not.
    Memory(0)[161] = 9;
    undo.Push();
    EXPECT_EQ(undo.SnapshotUnchanged, 1);
    Memory(0)[160] = 9;
    undo.Push();
    EXPECT_EQ(undo.SnapshotUnchanged, 0);
    EXPECT_EQ(Position(), 1);
    // Four pushes, four updates: a push that finds nothing new still refreshes the buttons.
    EXPECT_EQ(buttonUpdates, 4);
}

// The list is 1, 70000, 3 with the position at 2. Two undos move it to 1 and then 0; the third
// stays at 0 but still restores that snapshot and returns true.
TEST_F(corvane_session_Undo, StepsBackToTheFloorAndRestoresTheSlotsOnly) {
    Edit(1);
    Edit(70000); // wider than 16 bits: kept whole
    Edit(3);
    Memory(0)[200] = 42;
    ASSERT_EQ(Position(), 2);
    EXPECT_TRUE(undo.Pop());
    EXPECT_EQ(Slot5(), 70000);
    // Slot 200 lies beyond the snapshot's last slot, 160, so the undo leaves it alone.
    EXPECT_EQ(Memory(0)[200], 42);
    EXPECT_TRUE(undo.Pop());
    EXPECT_EQ(Slot5(), 1);
    Memory(0)[5] = 8; // an edit not yet pushed is dropped by the undo at the floor
    EXPECT_TRUE(undo.Pop());
    EXPECT_EQ(Slot5(), 1);
    EXPECT_EQ(Position(), 0);
    // The sync comes before the device transfer each time, and the undo at the floor runs both as
    // well.
    EXPECT_EQ(log, (std::vector<std::string>{"sync", "product 1 0", "sync", "product 1 0", "sync",
                                             "product 1 0"}));
}

// Values 0 to 3 sit at positions 0 to 3. The undo moves to 2 without shortening the list; the next
// push cuts off the old 3 and puts 30 at index 3, so the size is 4 again and not 5.
TEST_F(corvane_session_Undo, AnEditAfterAnUndoDropsWhatWasUndone) {
    for (int v = 0; v <= 3; ++v)
        Edit(v);
    ASSERT_EQ(Position(), 3);
    undo.Pop();
    EXPECT_EQ(Position(), 2);
    Edit(30);
    EXPECT_EQ(Position(), 3);
    const auto& s = undo.Snapshots(kSideRight, 0, 0);
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[3][5], 30);
    undo.Pop();
    EXPECT_EQ(Slot5(), 2);
}

TEST_F(corvane_session_Undo, MemoriesSettingSetsAndSidesHaveTheirOwnLists) {
    Edit(1);
    Edit(2); // memory A, set 1
    state.ActiveMemory[kSideRight] = 1;
    Edit(10);
    Edit(11); // memory B, set 1
    state.ActiveSettingSet[kSideRight] = 1;
    Edit(20); // memory B, set 2
    EXPECT_EQ(Position(1, 1), 0);
    undo.Pop();
    // Set 2 of memory B holds one snapshot, so its floor is 20 although the same memory has older
    // steps in set 1.
    EXPECT_EQ(Slot5(), 20); // the floor of set 2, never set 1's 11
    state.ActiveSettingSet[kSideRight] = 0;
    undo.Pop();
    // Set 1 of memory B kept its position while set 2 was active: it goes from 11 at position 1 to
    // 10 at position 0.
    EXPECT_EQ(Slot5(), 10);
    undo.Pop();
    EXPECT_EQ(Slot5(), 10); // never memory A's
    EXPECT_EQ(Memory(0)[5], 2);
    EXPECT_EQ(Position(0, 0), 1);
    EXPECT_EQ(undo.Position(kSideLeft, 0, 0), -1);
    undo.ClearSide(kSideRight);
    EXPECT_EQ(Position(1, 0), -1);
    // With the side's lists emptied there is no floor to restore, so the undo reports false,
    // unlike an undo at the floor.
    EXPECT_FALSE(undo.Pop());
}

TEST_F(corvane_session_Undo, NothingWithoutACurrentSideOrASnapshot) {
    EXPECT_FALSE(undo.Pop());
    EXPECT_TRUE(log.empty());
    state.CurrentSide = kNoSide;
    // The slot is still written, since the helper names the right side itself; it is the push that
    // returns early, before the button update.
    Edit(1);
    EXPECT_EQ(buttonUpdates, 0);
    EXPECT_FALSE(undo.Pop());
    state.CurrentSide = kSideRight;
    EXPECT_EQ(Position(), -1);
    state.ActiveMemory[kSideRight] = 7; // no such memory
    // Push is called directly because Edit would first index WorkingParameters with 7.
    undo.Push();
    EXPECT_FALSE(undo.Pop());
    EXPECT_EQ(buttonUpdates, 0);
}

// ScreenLoading stays true throughout. It holds back the push for the Sonnik circuit but not for
// circuit 1, where the second edit becomes the first snapshot at position 0.
TEST_F(corvane_session_Undo, AQelScreenLoadingRecordsNothing) {
    state.Record.Selection[kSideRight][selCircuit] = kSonnikCircuit;
    state.ScreenLoading = true;
    Edit(1);
    EXPECT_EQ(Position(), -1);
    state.Record.Selection[kSideRight][selCircuit] = 1;
    Edit(1);
    EXPECT_EQ(Position(), 0);
}

TEST_F(corvane_session_Undo, TheDeviceFollowsByCircuit) {
    struct Case {
        int circuit;
        const char* device; // "" none
    };
    const std::vector<Case> cases = {{1, "product 1 2"},
                                     {3, "product 1 2"},
                                     {5, "product 1 2"},
                                     {50, "product 1 2"},
                                     {4, "sonnik 1"},
                                     {99, "prediction 1"},
                                     {0, ""},
                                     {51, ""},
                                     {66, ""}};
    state.ActiveMemory[kSideRight] = 2;
    // One snapshot serves all the cases: every undo below happens at the floor, which restores and
    // transfers again without using anything up.
    Edit(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.circuit);
        log.clear();
        state.Record.Selection[kSideRight][selCircuit] = static_cast<std::uint16_t>(c.circuit);
        undo.Pop();
        // The sync is expected for every circuit, even those with no device transfer.
        std::vector<std::string> want{"sync"};
        if (*c.device)
            want.push_back(c.device);
        EXPECT_EQ(log, want);
    }
}

// ---------------------------------------------------------------------------------------------
// Through the session.

class LoggingPrediction final : public PredictionFacade {
public:
    explicit LoggingPrediction(std::vector<std::string>& log) : log_(log) {}
    void PredictInsitu(int) override {}
    void ApplyOpenVentToInsitu(int) override {}
    void PredictFitting(int side) override { log_.push_back("fit " + std::to_string(side)); }
    void PredictionToParameters(int) override {}
    // Reads the slot of memory 0 at the moment of the call, so the log shows whether the slots
    // were restored before the prediction was asked to follow them.
    void ParametersToPrediction(int side) override {
        log_.push_back("back " + std::to_string(side) + " slot 5 " +
                       std::to_string(Program().WorkingParameters[side][0][5]));
    }
    void Free(int) override {}

private:
    std::vector<std::string>& log_;
};

class corvane_session_UndoSession : public ::testing::Test {
protected:
    void SetUp() override {
        // The program state is shared by the whole process, so it is reset before and after each
        // test to keep values from leaking into the next one.
        Program() = ProgramState{};
        Program().CurrentSide = kSideLeft;
    }
    void TearDown() override { Program() = ProgramState{}; }
};

TEST_F(corvane_session_UndoSession, AQelSideGetsTheRestoredBlock) {
    test::FakeSonnikLibrary library;
    DeviceSession session;
    session.SetSonnikFunctions(library.Table());
    ProgramState& s = Program();
    s.Record.Selection[kSideLeft][selCircuit] = kSonnikCircuit;
    s.ActiveMemory[kSideLeft] = 1;
    MemoryParameters& m = s.WorkingParameters[kSideLeft][1];
    m[4] = 100; // the MPO level
    // The transfer overwrites the 100 with the block's 0 and records the floor at position 0. The
    // two edits, 100 and 110, then take positions 1 and 2.
    session.SonnikBlockToSlots(kSideLeft);
    ASSERT_EQ(m[4], 0); // the block had 0
    m[4] = 100;
    session.SlotsToSonnikBlock(kSideLeft); // the screen's edit, loaded and pushed
    ASSERT_EQ(library.Stored[kSideLeft].MPO_level[1], 100);
    m[4] = 110;
    session.SlotsToSonnikBlock(kSideLeft);
    ASSERT_EQ(session.Undo().Position(kSideLeft, 1, 0), 2);

    EXPECT_TRUE(session.PopUndoSnapshot());
    EXPECT_EQ(m[4], 100);
    // The restored value has to reach the library's stored block and the session's own copy, not
    // just the slots.
    EXPECT_EQ(library.Stored[kSideLeft].MPO_level[1], 100);
    EXPECT_EQ(session.Side(kSideLeft).SonnikBlock.MPO_level[1], 100);
    // The screens' reload pushed again and found nothing new.
    EXPECT_EQ(session.Undo().SnapshotUnchanged, 1);
    EXPECT_EQ(session.Undo().Position(kSideLeft, 1, 0), 1);
}

TEST_F(corvane_session_UndoSession, AnSdkSideGoesBackToItsPrediction) {
    std::vector<std::string> log;
    DeviceSession session;
    session.SetPrediction(std::make_unique<LoggingPrediction>(log));
    ProgramState& s = Program();
    s.Record.Selection[kSideLeft][selCircuit] = kSdkCircuit;
    s.WorkingParameters[kSideLeft][0][5] = 4;
    session.PushUndoSnapshot(kSideLeft);
    s.WorkingParameters[kSideLeft][0][5] = 5;
    session.PushUndoSnapshot(kSideLeft);
    session.PopUndoSnapshot();
    // Slot 5 is already back at 4 when the prediction is called, and the single entry shows that
    // the undo did not predict a new fitting.
    EXPECT_EQ(log, (std::vector<std::string>{"back 0 slot 5 4"}));
    // Without a device the limits predict again.
    session.Targets().ApplyTargetLimits(kSideLeft);
    EXPECT_EQ(log.back(), "fit 0");
}

} // namespace
} // namespace corvane
