// Navigation, bookmarks, clone cursors, ranges, filters and master-detail.
#include <gtest/gtest.h>

#include "helpers.h"

namespace dataset::test {
namespace {

using V = std::vector<int>;

// Runs one cursor over three records and pins how Bof, Eof and RecNo relate. RecNo counts from 1
// and is 0 when there is no record. Bof and Eof can both be true only in the empty case checked
// first; after First on a filled dataset just Bof holds.
TEST(DatasetCursor, WalksForwardAndBackWithBofEofAndRecNo) {
    Dataset ds("people_", PeopleSchema());
    EXPECT_TRUE(ds.Bof());
    EXPECT_TRUE(ds.Eof());
    EXPECT_TRUE(ds.IsEmpty());
    EXPECT_EQ(ds.RecNo(), 0);
    EXPECT_TRUE(ds.FieldByName("id").IsNull()); // an empty dataset reads null
    AddPeople(ds, {{1, "a", 0}, {2, "b", 0}, {3, "c", 0}});

    ds.First();
    EXPECT_TRUE(ds.Bof());
    EXPECT_FALSE(ds.Eof());
    EXPECT_EQ(ds.RecNo(), 1);
    // Next from record 1 to record 2 clears Bof, and the second Next reaches record 3 without
    // setting Eof. A loop written as First, while not Eof, Next depends on this: were Eof set on
    // arrival, the last record would be skipped.
    ds.Next();
    EXPECT_FALSE(ds.Bof());
    ds.Next();
    EXPECT_EQ(ds.FieldByName("id").AsInteger(), 3);
    EXPECT_FALSE(ds.Eof()) << "on the last record Eof is set only by moving past it";
    ds.Next();
    EXPECT_TRUE(ds.Eof());
    EXPECT_EQ(ds.FieldByName("id").AsInteger(), 3) << "Next at the end stays on the last record";
    // The failed Next left the cursor on record 3, so Prior goes to record 2. If Eof were a
    // position of its own behind the last record, Prior would land on 3 instead.
    ds.Prior();
    EXPECT_EQ(ds.RecNo(), 2);

    // MoveBy returns the signed distance really moved. From record 2 a step of 5 gets only to
    // record 3, so the result is 1; from there a step of -5 stops at record 1 and gives -2.
    // Running into either end sets Eof or Bof, as a single Next or Prior would.
    EXPECT_EQ(ds.MoveBy(5), 1);
    EXPECT_TRUE(ds.Eof());
    EXPECT_EQ(ds.MoveBy(-5), -2);
    EXPECT_TRUE(ds.Bof());
    // Last sets Eof at once, unlike reaching the last record with Next.
    ds.Last();
    EXPECT_TRUE(ds.Eof());
    EXPECT_EQ(ds.RecNo(), 3);
    ds.SetRecNo(2);
    EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 2);
    EXPECT_EQ(ds.RecordCount(), 3);
}

// A bookmark names a record, not a position, so it must hold while the order around the record
// changes and must stop being valid when the record is deleted, whichever cursor deletes it.
TEST(DatasetCursor, BookmarksSurviveIndexChangesAndDieWithTheRecord) {
    Dataset ds("people_", PeopleSchema());
    AddPeople(ds, {{1, "c", 0}, {2, "a", 0}, {3, "b", 0}});
    ds.Locate("id", {3});
    const Bookmark bm = ds.GetBookmark();
    ds.SetIndexFieldNames("name");
    // Sorted by name the ids run 2, 3, 1. First moves to id 2, so GotoBookmark has real work to
    // do, and id 3 is then record 2 instead of its natural place 3.
    ds.First();
    ds.GotoBookmark(bm);
    EXPECT_EQ(ds.FieldByName("id").AsInteger(), 3);
    EXPECT_EQ(ds.RecNo(), 2);

    Dataset clone("clone_");
    clone.CloneCursor(ds);
    EXPECT_TRUE(clone.BookmarkValid(bm)) << "clones share records, so bookmarks too";
    clone.GotoBookmark(bm);
    // The delete goes through the clone while ds itself stands on the same record. The source must
    // notice that its current record is gone: the bookmark turns invalid there, using it throws,
    // and reading a field gives another record's value.
    clone.Delete();
    EXPECT_FALSE(ds.BookmarkValid(bm));
    EXPECT_THROW(ds.GotoBookmark(bm), StateError);
    EXPECT_NE(ds.FieldByName("id").AsInteger(), 3) << "the cursor left the deleted record";

    // The same schema is not enough for a bookmark to be valid: this dataset has its own set of
    // records.
    Dataset other("other_", PeopleSchema());
    EXPECT_FALSE(other.BookmarkValid(bm));
}

// Checks both halves of cloning: index, position, range and filter belong to one cursor, while the
// records behind them are common to all clones.
TEST(DatasetCursor, ClonesShareRecordsButOwnIndexPositionRangeAndFilter) {
    Dataset ds("people_", PeopleSchema());
    AddPeople(ds, {{1, "d", 1}, {2, "b", 2}, {3, "a", 1}, {4, "c", 2}});
    ds.SetIndexFieldNames("name");
    ds.Locate("id", {4});

    Dataset clone("clone_");
    clone.CloneCursor(ds);
    EXPECT_EQ(Ids(clone), (V{1, 2, 3, 4})) << "a plain clone starts in natural order";
    // The range gives only the first field of the index grp;id, so it takes every record with grp
    // 2, which is ids 2 and 4. The filter then removes 4. Range and filter both apply; neither
    // replaces the other.
    clone.SetIndexFieldNames("grp;id");
    clone.SetRange({2}, {2});
    clone.SetFilter([](const RecordView& r) { return r.FieldByName("id").AsInteger() != 4; });
    EXPECT_EQ(Ids(clone), (V{2}));
    EXPECT_EQ(ds.FieldByName("id").AsInteger(), 4) << "the source did not move";
    EXPECT_EQ(Ids(ds), (V{3, 2, 4, 1}));

    // A change through one cursor is seen by the other, in its own order.
    clone.CancelRange();
    // Record 1 has grp 1 and lies outside the range used above, so range and filter are lifted
    // before Locate looks for it.
    clone.ClearFilter();
    ASSERT_TRUE(clone.Locate("id", {1}));
    clone.Edit();
    // "0" sorts before "a", so for ds, ordered by name, id 1 jumps from last place to first. The
    // clone is ordered by grp;id, which the edit does not touch: 1 and 3 in group 1, then 2 and 4
    // in group 2. Both lists happen to read the same, but they come from different indexes.
    clone.FieldByName("name").SetAsString("0");
    clone.Post();
    EXPECT_EQ(Ids(ds), (V{1, 3, 2, 4}));
    EXPECT_EQ(Ids(clone), (V{1, 3, 2, 4}));

    Dataset kept("kept_");
    ds.Locate("id", {2});
    // The second argument carries the source's index and current record over, where the plain
    // clone above began in natural order.
    kept.CloneCursor(ds, true);
    EXPECT_EQ(kept.IndexFieldNames(), "name");
    EXPECT_EQ(kept.FieldByName("id").AsInteger(), 2) << "keepSettings keeps the record too";
    // Read-only belongs to the cursor, not to the shared records, which is why Edit on ds still
    // works after this.
    kept.SetReadOnly(true);
    EXPECT_THROW(kept.Edit(), StateError);
    ds.Edit(); // the source stays writable
    ds.Cancel();
}

// Three restrictions act on the detail at once: the master's key, a range and a filter. A row
// shows only if it passes all of them, and each can be lifted without disturbing the others.
TEST(DatasetCursor, RangeFilterAndMasterDetailCombine) {
    Dataset master("master_", Schema().Int32("clientidno"));
    Dataset detail("detail_", Schema().Int32("clientidno").Int32("n").String("kind", 5));
    for (int c : {1, 2}) {
        master.Append();
        master.FieldByName("clientidno").SetAsInteger(c);
        master.Post();
    }
    for (int c : {1, 2})
        for (int n = 1; n <= 6; ++n) {
            detail.Append();
            detail.FieldByName("clientidno").SetAsInteger(c);
            detail.FieldByName("n").SetAsInteger(n);
            detail.FieldByName("kind").SetAsString(n % 2 ? "odd" : "even");
            detail.Post();
        }
    // The index starts with the link field, so one client's rows lie together, ordered by n. The
    // range below is expressed in the same two fields.
    detail.SetIndexFieldNames("clientidno;n");
    detail.SetMasterSource(master, "clientidno", "clientidno");
    detail.SetFilter([](const RecordView& r) { return r.FieldByName("kind").AsString() == "odd"; });
    // The range runs over the whole index; the master narrows it to its client.
    detail.SetRange({1, 2}, {2, 5});
    master.First();
    EXPECT_EQ(Ids(detail, "n"), (V{3, 5})) << "client 1: n from 2 on, odd";
    master.Next();
    EXPECT_EQ(Ids(detail, "n"), (V{1, 3, 5})) << "client 2: n up to 5, odd";
    EXPECT_EQ(detail.RecordCount(), 3);
    // Without the filter, client 2 shows n 1 to 5, still cut by the range's upper bound {2, 5}.
    // Cancelling the range then brings back n 6.
    detail.ClearFilter();
    EXPECT_EQ(Ids(detail, "n"), (V{1, 2, 3, 4, 5}));
    detail.CancelRange();
    EXPECT_EQ(detail.RecordCount(), 6);
    EXPECT_THROW(master.SetMasterSource(detail, "clientidno", "clientidno"), StateError)
        << "a circle of masters";

    // Without an index that starts with the detail fields the match is a scan: same rows.
    detail.SetIndexFieldNames("n");
    detail.SetFilter(
        [](const RecordView& r) { return r.FieldByName("kind").AsString() == "even"; });
    // The master still stands on client 2, so just that client's even rows appear, although the
    // index by n mixes both clients.
    EXPECT_EQ(Ids(detail, "n"), (V{2, 4, 6}));
    // Both clients have a row with n 4. The lookup must respect the master link and stop at client
    // 2's row, not at the first match in the index.
    EXPECT_TRUE(detail.FindKey({4}));
    EXPECT_EQ(detail.FieldByName("clientidno").AsInteger(), 2);
    EXPECT_FALSE(detail.Locate("n", {3})) << "3 is odd: filtered out";
}

// Follows a master link through its life: new details take the master's key, moving the master
// changes the visible details, another master can replace the first, and clearing the link shows
// all rows.
TEST(DatasetCursor, DetailFollowsMasterAndNewDetailRecordsTakeItsKey) {
    Dataset patients("newclient_", NewClientSchema());
    Dataset sessions("clientdata_", ClientDataSchema());
    sessions.SetIndexName("clientdata_Index1");
    sessions.SetMasterSource(patients, "clientidno", "clientidno");
    int scrolls = 0;
    sessions.AfterScroll = [&](Dataset&) { ++scrolls; };

    for (int id : {7, 8}) {
        patients.Append();
        patients.FieldByName("clientidno").SetAsInteger(id);
        patients.FieldByName("lastname").SetAsString("P" + std::to_string(id));
        patients.Post();
        for (double date : {100.5, 300.25, 200.0}) {
            sessions.Append();
            // The key is already there right after Append, before any field is set by hand.
            EXPECT_EQ(sessions.FieldByName("clientidno").AsInteger(), id);
            // Adding the id keeps the two patients' dates apart. Patient 7 gets 107.5, 307.25 and
            // 207.0, entered out of order, so the order read back must come from the index.
            sessions.FieldByName("sessdate_asfloat").SetAsFloat(date + id);
            sessions.Post();
        }
    }
    patients.First();
    EXPECT_GT(scrolls, 0) << "the master's move scrolled the detail";
    std::vector<double> dates;
    for (sessions.First(); !sessions.Eof(); sessions.Next())
        dates.push_back(sessions.FieldByName("sessdate_asfloat").AsFloat());
    EXPECT_EQ(dates, (std::vector<double>{307.25, 207.0, 107.5})) << "newest first";

    // With no current master record the detail is empty.
    Dataset emptyMaster("m_", Schema().Int32("clientidno"));
    // Linking again replaces the earlier master. This one has no records, so there is no key to
    // match and no row shows, though six are stored.
    sessions.SetMasterSource(emptyMaster, "clientidno", "clientidno");
    EXPECT_TRUE(sessions.IsEmpty());
    sessions.ClearMasterSource();
    EXPECT_EQ(sessions.RecordCount(), 6);
}

// The detail fields are stored fields of the detail: checked at once on an open dataset, and
// when it opens on a closed one, before anything changes.
TEST(DatasetCursor, DetailFieldsMustBeStoredFieldsWhetherLinkedBeforeOrAfterOpening) {
    TempDir dir;
    const std::string path = dir.File("detail_.cds");
    Dataset master("master_", Schema().Int32("clientidno"));
    master.Append();
    master.FieldByName("clientidno").SetAsInteger(7);
    master.Post();
    // The calculated fields come after the stored one, so a slip would write past the record.
    const Schema schema = Schema()
                              .Int32("clientidno")
                              .Calculated("first", FieldType::Int32)
                              .Calculated("calc", FieldType::Int32);
    Dataset source("detail_", schema);
    source.SaveToFile(path);
    // A copy of the file's bytes, compared after each refused opening to prove that the attempt
    // wrote nothing.
    const std::string bytes = ReadBytes(path);

    // The ways a closed dataset can become active here. Each has to check the pending link, so
    // each goes through the same steps below.
    const std::pair<const char*, std::function<void(Dataset&)>> opens[] = {
        {"CreateDataSet", [](Dataset& d) { d.CreateDataSet(); }},
        {"LoadFromFile", [&](Dataset& d) { d.LoadFromFile(path); }},
        {"OpenWriteBack", [&](Dataset& d) { d.OpenWriteBack(path); }},
        {"CloneCursor", [&](Dataset& d) { d.CloneCursor(source); }},
    };
    // Two kinds of bad name: "calc" exists but is calculated, "nosuch" does not exist at all.
    for (const char* field : {"calc", "nosuch"}) {
        SCOPED_TRACE(field);
        Dataset open("detail_", schema);
        EXPECT_THROW(open.SetMasterSource(master, "clientidno", field), FieldError);
        open.Append();
        // Had the failed call left a link behind, the new record would have taken 7 from the
        // master.
        EXPECT_TRUE(open.FieldByName("clientidno").IsNull()) << "not linked";
        open.Cancel();

        for (const auto& [how, doOpen] : opens) {
            SCOPED_TRACE(how);
            Dataset closed("detail_", schema);
            closed.Close();
            // No error is expected yet: while the dataset is closed the name is only noted, and
            // the opening has to reject it.
            closed.SetMasterSource(master, "clientidno", field);
            EXPECT_THROW(doOpen(closed), FieldError);
            EXPECT_FALSE(closed.Active()) << "the dataset stays as it was";
            EXPECT_EQ(ReadBytes(path), bytes);
            // A stored field linked before opening takes the master's value once open.
            closed.SetMasterSource(master, "clientidno", "clientidno");
            doOpen(closed);
            // The appended record is cancelled, so even after OpenWriteBack the file must keep its
            // bytes; the later rounds compare it again.
            closed.Append();
            EXPECT_EQ(closed.FieldByName("clientidno").AsInteger(), 7);
            closed.Cancel();
        }
    }
}

// Nests edits across three datasets: while patients is in Insert, its handler edits and posts
// counter and opens an insert in sessions. None of these may disturb the state of the others.
TEST(DatasetCursor, AfterInsertOfAMasterMayDrawACounterAndInsertADetail) {
    // As the data module does: a new patient is numbered from counter_ and gets a session.
    Dataset counter("counter_", Schema().Int32("counter").Int32("type_"));
    counter.SetIndexFieldNames("type_");
    // Draws the next number of one type. A missing type is appended with a null counter, which
    // reads as 0, so the first number is 1; an existing one is edited, giving 2 next. Either way
    // the dataset is in an edit state when the counter is written.
    auto next = [&](int type) {
        if (!counter.FindKey({type})) {
            counter.Append();
            counter.FieldByName("type_").SetAsInteger(type);
        } else {
            counter.Edit();
        }
        const int n = counter.FieldByName("counter").AsInteger() + 1;
        counter.FieldByName("counter").SetAsInteger(n);
        counter.Post();
        return n;
    };
    Dataset patients("newclient_", NewClientSchema());
    Dataset sessions("clientdata_", ClientDataSchema());
    sessions.SetIndexName("clientdata_Index1");
    sessions.SetMasterSource(patients, "clientidno", "clientidno");
    patients.AfterInsert = [&](Dataset& ds) {
        // The key has to be set before sessions.Insert, because the new session copies it from the
        // master's current, still unposted record.
        ds.FieldByName("clientidno").SetAsInteger(next(0));
        ds.FieldByName("accountno").SetAsString(std::to_string(next(99)));
        sessions.Insert();
    };
    sessions.AfterInsert = [](Dataset& ds) {
        ds.FieldByName("MRFlag").SetAsBoolean(true);
        ds.FieldByName("sessdate_asfloat").SetAsFloat(45000.5);
    };

    for (const char* name : {"Smith", "Jones"}) {
        patients.Insert();
        EXPECT_EQ(sessions.GetState(), State::Insert);
        // The session is posted while its patient is still being inserted, so the link has to work
        // with the key in the edit buffer.
        sessions.Post();
        patients.FieldByName("lastname").SetAsString(name);
        patients.Post();
    }
    EXPECT_EQ(patients.FieldByName("clientidno").AsInteger(), 2);
    EXPECT_EQ(patients.FieldByName("accountno").AsString(), "2");
    ASSERT_EQ(sessions.RecordCount(), 1) << "one session for the current patient";
    EXPECT_EQ(sessions.FieldByName("clientidno").AsInteger(), 2);
    EXPECT_TRUE(sessions.FieldByName("MRFlag").AsBoolean());
    ASSERT_TRUE(patients.Locate("lastname", {"Smith"}));
    EXPECT_EQ(sessions.FieldByName("clientidno").AsInteger(), 1);
    counter.SetIndexFieldNames("");
    // Types 0 and 99 were each drawn once per patient, so both counters stand at 2.
    EXPECT_EQ(Ids(counter, "counter"), (V{2, 2}));
}

} // namespace
} // namespace dataset::test
