// The memory manager against a session with two virtual KX2160s read by its own detection: the
// controls by the side's memories in use and its circuit's limit, the enabling rules, and
// copies and restores on the side's product, which is left holding the active memory.
#include "memory_manager.h"

#include <QCheckBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include "fitting_dialogs_rig.h"
#include "ui/counselingfrm.h"

namespace corvane::access_test {
namespace {

// Fixture for the tests below, which work on the left side except where one switches sides. The
// form is opened after the state is prepared, so a changed switch, limit or saved set is tested by
// opening a new one.
class MemoryManager : public FittingDialogRig {
protected:
    // The guarded pointer matters: the form goes away after Cancel or Apply, and the tests see
    // that by the pointer turning null. A raw pointer would dangle there.
    QPointer<TManageMemsFrm> Open() {
        MemoryManagerCalls calls;
        calls.ApplySideSkin = &SideSkin;
        QPointer<TManageMemsFrm> w = new TManageMemsFrm(Session(), calls);
        w->show();
        return w;
    }
    // Chooses the item for that many memories.
    static void ChooseCount(TManageMemsFrm& w, int memories) {
        // Items count from one memory, buttons from index 0, so three memories are button 2.
        w.MemoryCount()->Button(memories - 1)->click();
    }
    // Returns a reference into the live state, so a test that needs the values from before an
    // Apply must take a copy first.
    MemoryParameters& Memory(int m) { return State().WorkingParameters[kSideLeft][m]; }
};

// Walks through pairs of highest memory and limit, opening a new form for each, and cancels every
// time so that one row's choices can't reach the next.
TEST_F(MemoryManager, TheControlsFollowTheMemoriesInUseAndTheCircuitLimit) {
    struct Case {
        // Both are zero-based indexes: highest 2 means memories 0 to 2 are in use, and limit 3
        // offers the four choices "1" to "4".
        int highest, limit;
        bool copySwitch, restoreSwitch;
    } const cases[] = {{0, 3, true, true},
                       {1, 1, true, true},
                       {2, 3, false, true},
                       {3, 3, true, false},
                       {3, 1, true, true}};
    ProgramState& s = State();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.highest << "/" << c.limit);
        Memory(0)[kHighestActiveSlot] = c.highest;
        s.HighestMemoryIndex[kSideLeft] = static_cast<std::int16_t>(c.limit);
        // Switch 6 decides whether the copy page is shown. Switch 7 hides the restore boxes, while
        // the checks below leave the restore tab itself alone.
        s.FeatureSwitches[6] = c.copySwitch;
        s.FeatureSwitches[7] = c.restoreSwitch;
        QPointer<TManageMemsFrm> w = Open();
        EXPECT_EQ(w->windowTitle(), "Memory Manager");
        EXPECT_EQ(w->Pages()->currentIndex(), TManageMemsFrm::pgSetActive);
        EXPECT_EQ(w->Pages()->tabText(2), "Restore");
        // one item per allowed memory count ("1" and "2" for a limit of 1)
        QStringList counts;
        for (int k = 1; k <= c.limit + 1; ++k)
            counts << QString::number(k);
        EXPECT_EQ(w->MemoryCount()->Items(), counts);
        // The selection is capped by the limit: highest 3 with limit 1 selects index 1, the item
        // "2".
        EXPECT_EQ(w->MemoryCount()->ItemIndex(), std::min(c.highest, c.limit));
        EXPECT_EQ(w->Pages()->isTabVisible(TManageMemsFrm::pgCopy), c.copySwitch);
        for (int m = 0; m < kMemories; ++m) {
            SCOPED_TRACE(m);
            // isHidden tells whether the control itself was hidden. isVisible would also be false
            // for a control that merely sits on a tab page not shown at the moment.
            EXPECT_EQ(!w->CopyFrom(m)->isHidden(), m == 0 || c.highest >= m);
            EXPECT_EQ(!w->CopyTo(m)->isHidden(), c.highest >= m);
            EXPECT_EQ(!w->RestoreBox(m)->isHidden(), c.restoreSwitch && c.highest >= m);
        }
        EXPECT_TRUE(w->CopyFrom(0)->isChecked());
        // Memory 0 is the source at opening, and a memory can't be copied onto itself.
        EXPECT_FALSE(w->CopyTo(0)->isEnabled());
        EXPECT_TRUE(w->FromDefaults()->isChecked());
        EXPECT_TRUE(w->FromRead()->isEnabled()); // read from the instrument at detection
        EXPECT_FALSE(w->ApplyButton()->isEnabled());
        // Chooses the item that is already selected. For highest 2 and limit 3 that is "3", which
        // changes nothing and leaves Apply off.
        ChooseCount(*w, std::min(c.highest, c.limit) + 1);
        // more memories in use than the circuit allows: any choice is a change
        EXPECT_EQ(w->ApplyButton()->isEnabled(), c.highest > c.limit);
        // A limit of 0 would offer a single item, and asking for a second one would reach past the
        // buttons.
        if (c.limit > 0) {
            // Picks a count that differs from the one in use: 2 when only memory 0 is used,
            // otherwise 1.
            ChooseCount(*w, c.highest == 0 ? 2 : 1);
            EXPECT_TRUE(w->ApplyButton()->isEnabled());
        }
        if (c.highest == 1) {
            ASSERT_NO_FATAL_FAILURE(Screenshot(*w, "memory-manager-count"));
        }
        w->CancelButton()->click();
        // The form is checked for being gone only after the pending events have been handled.
        Settle();
        EXPECT_TRUE(w.isNull());
    }
    // The last row stored 3 and then chose other counts in the form, so a 3 here shows that
    // choosing alone writes nothing to the state.
    EXPECT_EQ(Memory(0)[kHighestActiveSlot], 3); // cancel changed nothing
}

// Apply follows the boxes of the page at hand: it is on while at least one target or restore box
// is ticked, and off again when the last one is cleared.
TEST_F(MemoryManager, CopyAndRestoreBoxesEnableApplyAndAllTicksOnlyUpToTheLimit) {
    ProgramState& s = State();
    Memory(0)[kHighestActiveSlot] = 3;
    // Memory D is in use by the count but lies beyond the limit, index 3 against 2. That gap is
    // what the "all" box and the database choice are tested on.
    s.HighestMemoryIndex[kSideLeft] = 2;
    s.FeatureSwitches[6] = s.FeatureSwitches[7] = true;
    // memories A-C saved with settings, D without
    for (int m = 0; m < kMemories; ++m)
        s.LastSavedParameters[kSideLeft][m][5] = m < 3 ? 1 : 0;
    // Opened after the saved sets are filled. One nonzero value in slot 5 is enough for a memory
    // to count as saved.
    QPointer<TManageMemsFrm> w = Open();
    w->Pages()->setCurrentIndex(TManageMemsFrm::pgCopy);
    EXPECT_FALSE(w->ApplyButton()->isEnabled());
    w->CopyTo(2)->click();
    EXPECT_TRUE(w->ApplyButton()->isEnabled());
    // C was the ticked target and now becomes the source, so its tick has to go and its box is
    // disabled. With no target left, Apply turns off.
    w->CopyFrom(2)->click(); // another source unticks and frees every target but itself
    for (int m = 0; m < kMemories; ++m) {
        EXPECT_FALSE(w->CopyTo(m)->isChecked()) << m;
        EXPECT_EQ(w->CopyTo(m)->isEnabled(), m != 2) << m;
    }
    EXPECT_FALSE(w->ApplyButton()->isEnabled());

    w->Pages()->setCurrentIndex(TManageMemsFrm::pgRestore);
    EXPECT_TRUE(w->FromDatabase()->isEnabled()); // A to the limit C all saved
    // B is disabled by hand to show that "all" passes over a disabled box. A and C get ticked, and
    // D stays clear because it is beyond the limit.
    w->RestoreBox(1)->setEnabled(false);
    w->RestoreAll()->click();
    const bool ticked[kMemories] = {true, false, true, false};
    for (int m = 0; m < kMemories; ++m)
        EXPECT_EQ(w->RestoreBox(m)->isChecked(), ticked[m]) << m;
    EXPECT_TRUE(w->ApplyButton()->isEnabled());
    // C is still ticked after this, so Apply stays on. It goes off only when C is cleared too.
    w->RestoreBox(0)->click(); // unticks A and "all"
    EXPECT_FALSE(w->RestoreAll()->isChecked());
    EXPECT_TRUE(w->ApplyButton()->isEnabled());
    w->RestoreBox(2)->click();
    EXPECT_FALSE(w->ApplyButton()->isEnabled());
    ASSERT_NO_FATAL_FAILURE(Screenshot(*w, "memory-manager-restore"));
    w->CancelButton()->click();

    // a memory up to the limit without saved settings leaves "database" off
    s.LastSavedParameters[kSideLeft][1].fill(0);
    // Slot 30 is nonzero, yet B still counts as not saved, since only slots 0 to 25 are looked at.
    s.LastSavedParameters[kSideLeft][1][30] = 5; // beyond the first 26 slots
    w = Open();
    EXPECT_FALSE(w->FromDatabase()->isEnabled());
    w->CancelButton()->click();
}

// B is copied into A and C while D, neither source nor target, is active. The source holds 7 and D
// holds 2, so the product's value tells which memory it was left with.
TEST_F(MemoryManager, ACopyGoesIntoTheTargetsAndTheProductEndsOnTheActiveMemory) {
    ProgramState& s = State();
    s.FeatureSwitches[6] = true;
    s.ActiveMemory[kSideLeft] = 3;
    Memory(1)[kLth3] = 7;
    Memory(3)[kLth3] = 2;
    // Both are copies by value, taken before the form can change the memories they are compared
    // with.
    const MemoryParameters source = Memory(1);
    const MemoryParameters active = Memory(3);
    QPointer<TManageMemsFrm> w = Open();
    // Three memories become index 2 in A's count slot. That slot must hold the chosen count and
    // not the value copied from B.
    ChooseCount(*w, 3); // stored with the copy
    w->Pages()->setCurrentIndex(TManageMemsFrm::pgCopy);
    w->CopyFrom(1)->click();
    w->CopyTo(0)->click();
    w->CopyTo(2)->click();
    ASSERT_NO_FATAL_FAILURE(Screenshot(*w, "memory-manager"));
    w->ApplyButton()->click();
    Settle();
    EXPECT_TRUE(w.isNull());
    for (int slot = 0; slot < kParameterSlots; ++slot) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(Memory(0)[slot], slot == kHighestActiveSlot ? 2 : source[slot]);
        EXPECT_EQ(Memory(2)[slot], source[slot]);
        EXPECT_EQ(Memory(3)[slot], active[slot]);
    }
    EXPECT_EQ(ProductValue(kSideLeft, kLth3), 2); // the active memory D
    EXPECT_TRUE(dialogs_->Dialogs.empty());
}

// Runs the same restore of A and C from each of the three sources, with values chosen so that a
// mix-up of source or memory shows.
TEST_F(MemoryManager, RestoresFromTheReadTheSavedSessionAndTheDefaults) {
    ProgramState& s = State();
    s.FeatureSwitches[7] = true;
    s.ActiveMemory[kSideLeft] = 0;
    // Kept by value, because the loop below overwrites the working parameters before each restore.
    const SideParameters read = s.WorkingParameters[kSideLeft];
    // the defaults, as a fresh product of the test's own gives them
    ComPtr<ICore> core = New<ICore>("Brovik.Core2");
    const ComPtr<IProduct2> fresh = session_test::NewKx2160(core.get());
    ComPtr<IParameter> p;
    com::Variant key(static_cast<std::int32_t>(kLth3));
    ASSERT_EQ(products_test::Int(fresh.get())->get_Item(&key, p.put()), S_OK);
    LONG defaultLth3 = 0;
    ASSERT_EQ(p.As<IParameter2>()->get_DefaultValue(&defaultLth3), S_OK);

    for (int m = 0; m < kMemories; ++m) {
        s.LastSavedParameters[kSideLeft][m] = read[m];
        s.LastSavedParameters[kSideLeft][m][kLth3] = 20 + m;
    }
    struct Case {
        const char* source;
        // A -1 marks a memory that isn't restored and must keep its 30 + m. The database row thus
        // expects 20, 31, 22 and 33.
        LONG lth3[kMemories]; // after the restore of memories A and C
    } const cases[] = {
        {"database", {20, -1, 22, -1}},
        {"read", {read[0][kLth3], -1, read[2][kLth3], -1}},
        {"defaults", {defaultLth3, -1, defaultLth3, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        for (int m = 0; m < kMemories; ++m)
            Memory(m)[kLth3] = 30 + m;
        // The active memory B is not among the restored ones, so the product has to be loaded with
        // it again after A and C.
        s.ActiveMemory[kSideLeft] = 1;
        QPointer<TManageMemsFrm> w = Open();
        w->Pages()->setCurrentIndex(TManageMemsFrm::pgRestore);
        w->RestoreBox(0)->click();
        w->RestoreBox(2)->click();
        const std::string src = c.source;
        (src == "database" ? w->FromDatabase()
         : src == "read"   ? w->FromRead()
                           : w->FromDefaults())
            ->click();
        w->ApplyButton()->click();
        Settle();
        for (int m = 0; m < kMemories; ++m)
            EXPECT_EQ(Memory(m)[kLth3], c.lth3[m] < 0 ? 30 + m : c.lth3[m]) << m;
        // A is replaced as a whole, but the count of memories in use must come out as 3 from each
        // source, the defaults included.
        EXPECT_EQ(Memory(0)[kHighestActiveSlot], 3);
        EXPECT_EQ(ProductValue(kSideLeft, kLth3), 31); // the active memory B, last
    }
    EXPECT_TRUE(dialogs_->Dialogs.empty());
}

// Gives the active memory three different values in turn and compares what the chip plays with the
// registers encoded for each: 2 at the start, 7 after the copy, 15 after the restore.
TEST_F(MemoryManager, TheInstrumentPlaysTheActiveMemoryAsAppliedAndASideWithoutOneIsNotWritten) {
    ProgramState& s = State();
    s.FeatureSwitches[6] = true;
    s.FeatureSwitches[7] = true;
    s.ActiveMemory[kSideLeft] = 1;
    Memory(0)[kLth3] = 7;
    Memory(1)[kLth3] = 2;
    // Saved after the two writes above, so memory 1 of the saved set differs from the working one
    // in this one slot only.
    s.LastSavedParameters[kSideLeft] = s.WorkingParameters[kSideLeft];
    s.LastSavedParameters[kSideLeft][1][kLth3] = 15;
    const Registers before = Encoded(1, 2), copied = Encoded(1, 7), restored = Encoded(1, 15);
    // Collects the pages on which either change can be seen. An empty set would leave the Plays
    // checks with nothing to compare.
    std::set<int> pages = Differing(before, copied);
    for (const int page : Differing(before, restored))
        pages.insert(page);
    ASSERT_FALSE(pages.empty());
    // The professional has been listening to memory B as it stands.
    Session().TransferProductParameters(kSideLeft, 1, kToProduct);
    // Brings the chip to the starting registers, so that a later match with the copied ones must
    // come from the form's own write.
    Products().WriteActiveMemoryLive(kSideLeft);
    ASSERT_TRUE(Plays(before, pages));

    QPointer<TManageMemsFrm> w = Open();
    w->Pages()->setCurrentIndex(TManageMemsFrm::pgCopy);
    w->CopyFrom(0)->click();
    w->CopyTo(1)->click();
    w->ApplyButton()->click();
    Settle();
    // The product is checked before the chip, which tells a wrong transfer from a missing write.
    ASSERT_EQ(ProductValue(kSideLeft, kLth3), 7);
    EXPECT_TRUE(Plays(copied, pages)) << "the copy into the active memory is heard at once";

    w = Open();
    w->Pages()->setCurrentIndex(TManageMemsFrm::pgRestore);
    w->RestoreBox(1)->click();
    w->FromDatabase()->click();
    w->ApplyButton()->click();
    Settle();
    ASSERT_EQ(ProductValue(kSideLeft, kLth3), 15);
    EXPECT_TRUE(Plays(restored, pages)) << "the restored active memory is heard at once";
    // The message is built only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(dialogs_->Dialogs.empty()) << dialogs_->Texts().front();

    // A side whose product stands without an instrument: nothing goes to the box.
    s.DeviceKind[kSideLeft] = dkNone;
    // The earlier Applies wrote pages, so the log is cleared to count only what the next one
    // sends.
    left_->chip().ClearLog();
    w = Open();
    w->Pages()->setCurrentIndex(TManageMemsFrm::pgCopy);
    w->CopyFrom(0)->click();
    w->CopyTo(1)->click();
    w->ApplyButton()->click();
    Settle();
    // B held 15 after the restore, so 7 shows that the product still takes the copy while no page
    // is written.
    EXPECT_EQ(ProductValue(kSideLeft, kLth3), 7);
    EXPECT_EQ(PageWrites(), 0u);
    // Put back so that the state agrees with the attached chip again.
    s.DeviceKind[kSideLeft] = dkBrovik;
}

TEST_F(MemoryManager, ReadIsOfferedOnlyWhenTheLastReadFoundADevice) {
    ProgramState& s = State();
    // the left chip is taken off and the side read again: nothing to restore from
    box_->Attach(kSideLeft, nullptr);
    // Taking the chip off changes nothing by itself: reading the side again is what drops its
    // restore copy. The right side isn't read again and keeps its own.
    Session().ConnectDevices(kSideLeft);
    ASSERT_EQ(s.DeviceKind[kSideLeft], dkNone);
    EXPECT_FALSE(Session().ReadRestoreCopy[kSideLeft].has_value());
    EXPECT_TRUE(Session().ReadRestoreCopy[kSideRight].has_value());
    QPointer<TManageMemsFrm> w = Open();
    EXPECT_FALSE(w->FromRead()->isEnabled());
    w->CancelButton()->click();
    // The form works on the current side, so the side is switched before it is opened.
    s.CurrentSide = kSideRight;
    w = Open();
    EXPECT_TRUE(w->FromRead()->isEnabled());
    w->CancelButton()->click();
}

} // namespace
} // namespace corvane::access_test
