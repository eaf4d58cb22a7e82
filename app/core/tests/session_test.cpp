/*
 * Takes a session through reset, load, save, reload and new start on a data module in a temporary
 * folder. The open session lives in the global Program() state and its stored form in the current
 * clientdata_ row: LoadSession fills the record and working copies from that row, SaveSession
 * writes them back and to the files. The tests therefore depend on which patient and session row
 * is current, and on ResetSession to clear state left in memory. Time comes from the fixture's
 * clock.
 */
#include "fixture.h"

namespace corvane {
namespace {

using test::appcore_Program;

// Starts each test with one saved-in-memory patient, her first session row and an empty session
// state. The birth date is added in a second edit because AddPatient sets only the names.
class appcore_Session : public appcore_Program {
protected:
    void SetUp() override {
        appcore_Program::SetUp();
        AddPatient("Miller", "Ann");
        dm->newclient_.Edit();
        dm->newclient_.FieldByName("dob").SetAsDateTime(dataset::EncodeDate(1950, 3, 15));
        dm->newclient_.Post();
        ResetSession();
    }
    // Counts the sessions of all patients, not just the current one: the range on the clone is
    // cancelled first. The range is not restored and the clone's cursor ends past the last row.
    int SessionRows() {
        dm->clonedata_.CancelRange();
        int n = 0;
        for (dm->clonedata_.First(); !dm->clonedata_.Eof(); dm->clonedata_.Next())
            ++n;
        return n;
    }
};

TEST_F(appcore_Session, ResetEmptiesEverything) {
    ProgramState& s = Program();
    s.Record.Parameters[1][2][3] = 9;
    s.WorkingParameters[0][0][0] = 4;
    s.LastSavedParameters[0][0][0] = 4;
    s.DeviceKind = {2, 3};
    s.SessionChanged = true;
    s.SessionDateText = "x";
    ResetSession();
    EXPECT_EQ(s.Record.Parameters, ParameterArray{});
    EXPECT_EQ(s.WorkingParameters, ParameterArray{});
    EXPECT_EQ(s.LastSavedParameters, ParameterArray{});
    EXPECT_EQ(s.DeviceKind, (std::array<std::int32_t, 2>{0, 0}));
    EXPECT_FALSE(s.SessionChanged);
    EXPECT_TRUE(s.SessionDateText.empty());
    for (int side = 0; side < 2; ++side)
        for (int kind = 0; kind < 2; ++kind)
            for (int f = 0; f < kAudiogramFrequencies; ++f) {
                // Thresholds are reset to the missing marker, not to zero like the parameters, in
                // the record and in the working copy alike.
                EXPECT_EQ(s.Record.Thresholds[side][kind][f], kNoThreshold);
                EXPECT_EQ(s.WorkingAudiogram[side][kind][f], kNoThreshold);
            }
}

TEST_F(appcore_Session, EmptyBlobGivesAMissingAudiogram) {
    ProgramState& s = Program();
    // A leftover value, to show that a load which finds no record still clears the previous one.
    s.Record.Selection[0][selModel] = 3;
    EXPECT_FALSE(LoadSession(true));
    EXPECT_EQ(s.Record.Selection[0][selModel], 0);
    EXPECT_EQ(s.Record.Thresholds[1][0][5], kNoThreshold);
    EXPECT_EQ(s.PatientNameText, "Miller, Ann");
    EXPECT_TRUE(s.SessionDateText.empty());
    // Loading without a record clears nothing on the row.
    EXPECT_TRUE(dm->clientdata_.FieldByName("MRFlag").AsBoolean());
}

TEST_F(appcore_Session, ShortBlobFillsFromTheStart) {
    dm->clientdata_.Edit();
    // Little-endian 0x14 is 20 and fills just the first threshold. Even so short a blob counts as
    // a record, so LoadSession returns true.
    const std::uint8_t bytes[] = {0x14, 0, 0, 0};
    dm->clientdata_.FieldByName("patientdata").SetAsBytes(bytes);
    dm->clientdata_.Post();
    EXPECT_TRUE(LoadSession(false));
    EXPECT_EQ(Program().Record.Thresholds[0][0][0], 20);
    EXPECT_EQ(Program().Record.Thresholds[0][0][1], 0); // the rest zero, not missing
    EXPECT_EQ(Program().WorkingAudiogram[0][0][0], 20);
}

TEST_F(appcore_Session, SaveAndLoadKeepEveryByte) {
    ProgramState& s = Program();
    for (std::size_t i = 0; i < 2; ++i)
        s.Record.Reserved231[i] = static_cast<std::uint8_t>(0xA0 + i);
    s.Record.Reserved224 = 0x7F;
    s.Record.Reserved229 = {1, 2};
    s.Record.Selection[1][3] = 0xBEEF; // a reserved element
    s.Record.Selection[1][selHighestMemory] = 1;
    s.Record.Parameters[1][3][300] = -5;
    s.Record.Parameters[0][0][10] = 12;
    s.WorkingUcl = {100, 110};
    s.SerialLeft = "L1234";
    s.SerialRight = "R9876";
    s.Dirty = true;
    SaveSession();
    EXPECT_FALSE(s.Dirty);
    EXPECT_FALSE(s.Busy);
    EXPECT_EQ(s.LastSavedParameters, s.Record.Parameters);
    // Taken after SaveSession because saving also moves WorkingUcl into the record; the check of
    // Record.Ucl after loading relies on that.
    const std::vector<std::uint8_t> saved = s.Record.Serialize();

    // From the files, as the next start sees them.
    Open();
    dm->newclient_.First();
    dm->clientdata_.First();
    // Open() replaces the data module but not the Program() state. Without this reset the checks
    // below could pass on values still in memory.
    ResetSession();
    ASSERT_TRUE(LoadSession(true));
    EXPECT_EQ(s.Record.Serialize(), saved);
    EXPECT_EQ(s.Record.Ucl, (std::array<std::int32_t, 2>{100, 110}));
    EXPECT_EQ(s.HighestMemoryIndex[1], 1);
    EXPECT_EQ(s.SerialLeft, "L1234");
    EXPECT_EQ(s.SerialRight, "R9876");
    EXPECT_EQ(s.WorkingParameters, s.Record.Parameters);
    EXPECT_TRUE(SideHasDeviceData(0));
    EXPECT_FALSE(SideHasDeviceData(1)); // slot 300 of memory 3 is not device data
    // 76 * 12 + 9 = 921 months from March 1950 to December 2026, the month of the fixture's clock.
    EXPECT_EQ(s.PatientAgeMonths, (2026 - 1950) * 12 + 12 - 3);
    EXPECT_FALSE(dm->clientdata_.FieldByName("MRFlag").AsBoolean());
    EXPECT_EQ(s.SessionDateText, "26/12/2026 10:30:00");
}

TEST(appcore_SessionDateCaption, FollowsTheShortDateFormat) {
    // This test has no fixture, so it sets the default state itself; the first caption relies on
    // the default day-first format.
    Program() = ProgramState{};
    const double d = dataset::EncodeDateTime({2026, 3, 4, 5, 6, 7});
    EXPECT_EQ(SessionDateCaption(d), "04/03/2026 05:06:07");
    Program().ShortDateFormat = "MM/DD/YYYY";
    // A date without a time of day gives a caption without the time part.
    EXPECT_EQ(SessionDateCaption(dataset::EncodeDate(2026, 3, 4)), "03/04/2026");
    Program().ShortDateFormat = "YYYY/MM/DD";
    EXPECT_EQ(SessionDateCaption(d), "2026/03/04 05:06:07");
}

TEST_F(appcore_Session, CancelReloadsThePatientFilesAndDropsWhatWasNotSaved) {
    // Puts Miller into the files, so that the reload has something to return to.
    SaveSession();
    AddPatient("Unsaved", "New"); // in memory only
    // The clone sees the unsaved patient too, so the count after the reload shows that it follows
    // the reloaded table.
    EXPECT_EQ(dm->cloneclient_.RecordCount(), 2);
    // AddPatient made a row in both tables, so both are reloaded; otherwise the dropped patient's
    // session would remain.
    dm->ReloadDataSet(dm->newclient_);
    dm->ReloadDataSet(dm->clientdata_);
    EXPECT_EQ(dm->newclient_.RecordCount(), 1);
    EXPECT_EQ(dm->cloneclient_.RecordCount(), 1);
    EXPECT_EQ(SessionRows(), 1);
    EXPECT_EQ(dm->newclient_.FieldByName("lastname").AsString(), "Miller");
    // A number drawn is never handed out again, even when its patient was dropped.
    EXPECT_EQ(dm->NextCounter(kCounterPatient), 3);

    // Reloaded, the sessions still follow the current patient.
    AddPatient("Adams", "Cy");
    SaveSession();
    dm->ReloadDataSet(dm->newclient_);
    dm->ReloadDataSet(dm->clientdata_);
    EXPECT_EQ(SessionRows(), 2);
    // The range on clientdata_ must follow this move: two sessions exist in all, but only Miller's
    // one may show.
    ASSERT_TRUE(dm->newclient_.Locate("lastname", {"Miller"}));
    EXPECT_EQ(dm->clientdata_.RecordCount(), 1);
    EXPECT_EQ(dm->clientdata_.FieldByName("clientidno").AsInteger(),
              dm->newclient_.FieldByName("clientidno").AsInteger());
}

TEST_F(appcore_Session, StartNewSessionInsertsOneRowUntilReloaded) {
    EXPECT_EQ(SessionRows(), 1);
    // The first session row of a new patient is still open (MRFlag set): it is reused.
    StartNewSession(false);
    EXPECT_EQ(SessionRows(), 1);
    EXPECT_TRUE(Program().SessionChanged);

    // Clearing the flag closes the first session, so the next start has to insert a row instead of
    // reusing this one.
    dm->clientdata_.Edit();
    dm->clientdata_.FieldByName("MRFlag").SetAsBoolean(false);
    dm->clientdata_.Post();
    // Cleared so that the final check can only be met by the starts below.
    Program().SessionChanged = false;
    int captions = 0;
    UpdateMainCaption = [&] { ++captions; };
    // The data module reads this clock through Now, so the new row's date can be told from the
    // first row's.
    now += 1;
    StartNewSession(false);
    // The row just inserted is still open, so the second call adds no row and does not update the
    // caption again.
    StartNewSession(false);
    EXPECT_EQ(SessionRows(), 2);
    EXPECT_EQ(captions, 1);
    EXPECT_TRUE(Program().SessionChanged);
    EXPECT_DOUBLE_EQ(dm->clientdata_.FieldByName("sessdate_asfloat").AsFloat(), now);
}

TEST_F(appcore_Session, DecliningMessage3StartsNothing) {
    dm->clientdata_.Edit();
    // With the flag still set the open row would be reused, and an unchanged row count would prove
    // nothing.
    dm->clientdata_.FieldByName("MRFlag").SetAsBoolean(false);
    dm->clientdata_.Post();
    std::string asked;
    SetMessageDlgHandler([&](const std::string& text, int type, unsigned buttons, int, int, int) {
        asked = text;
        EXPECT_EQ(type, mtConfirmation);
        EXPECT_EQ(buttons, mbSetYesNo);
        return static_cast<int>(mrNo);
    });
    StartNewSession(true);
    // The text stays empty if no question is put, so this also shows that the handler was called.
    EXPECT_EQ(asked, MessageText(3));
    EXPECT_EQ(SessionRows(), 1);
    EXPECT_FALSE(Program().SessionChanged);
}

TEST_F(appcore_Session, SideSelectionUnchangedNeedsTheSnapshotsDeviceData) {
    ProgramState& s = Program();
    s.Record.Selection[0][selModel] = 1;
    s.Record.Selection[0][selCircuit] = 1;
    s.Record.Parameters[0][0][50] = 1;
    // Copies the current selection and parameters into the snapshot that later changes are
    // compared with.
    KeepLastSaved();
    EXPECT_TRUE(SideSelectionUnchanged(0));
    EXPECT_FALSE(SideSelectionUnchanged(1)); // no device data
    s.Record.Selection[0][selCircuit] = 2;
    EXPECT_FALSE(SideSelectionUnchanged(0));
    s.Record.Selection[0][selCircuit] = 1;
    // Only the snapshot is changed; the record still holds its value in slot 50. The result turns
    // false, so device data is looked for in the snapshot, and slot 51 does not count.
    s.SnapshotParameters[0][0][50] = 0;
    s.SnapshotParameters[0][0][51] = 9; // beyond slot 50
    EXPECT_FALSE(SideSelectionUnchanged(0));
}

TEST(appcore_AgeInMonths, WholeMonths) {
    const double birth = dataset::EncodeDate(2000, 3, 15);
    EXPECT_EQ(AgeInMonths(birth, dataset::EncodeDate(2001, 3, 10)), 11);
    EXPECT_EQ(AgeInMonths(birth, dataset::EncodeDate(2001, 4, 1)), 13);
    // The day itself completes the month: 12 here, while 10 March above still gives 11.
    EXPECT_EQ(AgeInMonths(birth, dataset::EncodeDate(2001, 3, 15)), 12);
    // A birth value of 0 gives 0 rather than an age counted from that date.
    EXPECT_EQ(AgeInMonths(0, dataset::EncodeDate(2001, 3, 15)), 0);
}

TEST_F(appcore_Session, ProductTextStopsAtTheFirstMissingChoice) {
    SideSelection& sel = Program().Record.Selection[1];
    sel[selModel] = 3;
    sel[selTechnology] = 1;
    sel[selCircuit] = 1;
    EXPECT_EQ(SideProductText(1), "RIC - Orsena Premium - KX2160");
    // The circuit is still 1 but no longer appears: the text ends before the first choice that is
    // 0.
    sel[selTechnology] = 0;
    EXPECT_EQ(SideProductText(1), "RIC");
    // Model 0 is the "no device" entry: a side without a model has no product text.
    sel[selModel] = 0;
    sel[selTechnology] = 1;
    // Sets a known index order, which must be the same after the call even when there is no model
    // to look up.
    dm->tsitem_.SetIndexFieldNames("clientidno;lang_code;typecode;sortview");
    EXPECT_EQ(SideProductText(1), "");
    EXPECT_EQ(dm->tsitem_.IndexFieldNames(), "clientidno;lang_code;typecode;sortview");
}

} // namespace
} // namespace corvane
