// Write-back on save: posts stay in memory until the save writes exactly them, cancel drops
// them, a failed save (full disk, I/O error through the file layer) leaves file and memory as
// they were, a damaged blob is named by its record, and the case-insensitive prefix search.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <random>

#include "dataset/testing/fault_files.h"
#include "helpers.h"

namespace dataset::test {
namespace {

using testing::FaultFiles;

// The unique key lets the tests treat a record's key as its identity: a map keyed on it loses no
// record, and one key value is enough to find one.
Schema NotesSchema() {
    return Schema().Int32("key").String("text", 20).Blob("blob").Index({"by_key", "key", ixUnique});
}

using Model = std::map<int, std::pair<std::string, std::string>>;

// Walks the dataset in its current order and leaves the cursor at the end, so a check of the
// cursor's position has to come before this call. The map sorts by key, so two results compare
// equal whatever order they were read in.
Model Read(Dataset& ds) {
    Model m;
    const std::string index = ds.IndexName();
    for (ds.First(); !ds.Eof(); ds.Next())
        m[ds.FieldByName("key").AsInteger()] = {ds.FieldByName("text").AsString(),
                                                ds.FieldByName("blob").AsString()};
    return m;
}

// Loads through a dataset of its own, so the result holds what the file holds and none of the
// writer's posts that are still in memory.
Model ReadFile(const std::string& path) {
    Dataset copy("notes_", NotesSchema());
    copy.LoadFromFile(path); // allowed while the writer holds the file between saves
    copy.SetIndexName("by_key");
    return Read(copy);
}

// A random stream of appends, edits and deletes applied to the dataset and to the model.
void RandomChanges(std::mt19937& rng, Dataset& ds, Model& m, int n, int& nextKey) {
    // The dataset needs its by_key order active, since FindKey below passes only the key. An
    // ASSERT failing here leaves just this function, and the caller runs on.
    for (int i = 0; i < n; ++i) {
        // 0 appends, 1 edits and 2 deletes; an empty model forces an append because there is
        // nothing to pick.
        const int op = static_cast<int>(rng() % 3);
        if (op == 0 || m.empty()) {
            // The counter never steps back, not even after a cancel, so a key is not used twice
            // and a dropped record can't be mistaken for a later one.
            const int key = nextKey++;
            // Sizes run from 0 to 2999 bytes, so empty blobs occur too. The fill letter follows
            // the key: key 27 gives 27 % 26 = 1, a 'b'.
            const std::string blob(static_cast<std::size_t>(rng() % 3000), 'a' + key % 26);
            ds.Append();
            ds.FieldByName("key").SetAsInteger(key);
            ds.FieldByName("text").SetAsString("n" + std::to_string(key));
            ds.FieldByName("blob").SetAsString(blob);
            ds.Post();
            m[key] = {"n" + std::to_string(key), blob};
            continue;
        }
        auto it = std::next(m.begin(), static_cast<long>(rng() % m.size()));
        ASSERT_TRUE(ds.FindKey({it->first}));
        if (op == 1) {
            ds.Edit();
            const std::string text = "e" + std::to_string(rng() % 1000);
            ds.FieldByName("text").SetAsString(text);
            it->second.first = text;
            // About half of the edits leave the blob alone, so a save must also keep the stored
            // blob of a record whose text changed.
            if (rng() % 2) {
                const std::string blob(static_cast<std::size_t>(rng() % 5000), 'z');
                ds.FieldByName("blob").SetAsString(blob);
                it->second.second = blob;
            }
            ds.Post();
        } else {
            ds.Delete();
            m.erase(it);
        }
    }
}

class SaveMode : public ::testing::Test {
protected:
    // Saving an empty dataset first gives each test an existing file with the notes_ fields to
    // open.
    void SetUp() override {
        FaultFiles::Install();
        Dataset empty("notes_", NotesSchema());
        empty.SaveToFile(path);
    }
    // Runs after a failed ASSERT as well, so an armed fault can't leak into the next test.
    void TearDown() override { FaultFiles::Disarm(); }
    void Open(Dataset& ds) {
        ds.SetIndexName("by_key");
        ds.OpenWriteBack(path, false, WriteBack::OnSave);
    }
    // Must stay declared before path, whose initializer calls it; members are initialized in the
    // order of their declaration.
    TempDir dir;
    std::string path = dir.File("notes_.cds");
};

TEST_F(SaveMode, ASaveWritesWhatChangedAndCancelDropsIt) {
    std::mt19937 rng(7);
    Dataset ds("notes_", NotesSchema());
    Open(ds);
    // saved follows the file and shown follows memory; they differ only between a change and the
    // save or cancel that ends the round.
    Model saved, shown;
    int nextKey = 1;
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        RandomChanges(rng, ds, shown, 1 + static_cast<int>(rng() % 12), nextKey);
        ASSERT_TRUE(ds.UpdatesPending());
        EXPECT_EQ(Read(ds), shown);
        EXPECT_EQ(ReadFile(path), saved) << "a post reached the file before the save";
        // Rounds 2, 5, 8 and so on cancel, the others save. The last round, 29, cancels (29 % 3 =
        // 2), so the reopened file at the end must match the save of round 28.
        if (round % 3 == 2) {
            ds.CancelUpdates();
            shown = saved;
        } else {
            ds.SaveToFile(path);
            saved = shown;
        }
        // Holds after both branches: a save and a cancel each leave nothing pending, with memory
        // and file equal again.
        EXPECT_FALSE(ds.UpdatesPending());
        EXPECT_EQ(Read(ds), shown);
        EXPECT_EQ(ReadFile(path), saved);
    }
    ds.Close();
    Dataset again("notes_", NotesSchema());
    Open(again);
    EXPECT_EQ(Read(again), saved);
}

TEST_F(SaveMode, CancelKeepsTheCursorOnItsRecordAndRestoresEachKindOfChange) {
    Dataset ds("notes_", NotesSchema());
    Open(ds);
    for (int k : {10, 20, 30}) {
        ds.Append();
        ds.FieldByName("key").SetAsInteger(k);
        ds.FieldByName("text").SetAsString("t" + std::to_string(k));
        ds.FieldByName("blob").SetAsString(std::string(100, 'b'));
        ds.Post();
    }
    ds.SaveToFile(path);
    const Model before = Read(ds);
    // A second cursor on the same records with its own order, to show that a cancel also reaches
    // views other than the one it was called on.
    Dataset clone("clone_");
    clone.CloneCursor(ds);
    clone.SetIndexFieldNames("key");
    // An edit, an edit then delete, a new record then its delete, a new record kept.
    ASSERT_TRUE(ds.FindKey({10}));
    ds.Edit();
    ds.FieldByName("blob").SetAsString("changed");
    ds.Post();
    ASSERT_TRUE(ds.FindKey({30}));
    ds.Edit();
    ds.FieldByName("text").SetAsString("gone soon");
    ds.Post();
    ds.Delete();
    ds.Append();
    ds.FieldByName("key").SetAsInteger(40);
    ds.Post();
    ds.Delete();
    // Key 5 sorts before 10, so if the cancel failed to remove it, it would come first in the
    // clone's list.
    ds.Append();
    ds.FieldByName("key").SetAsInteger(5);
    ds.Post();
    // 20 is the one saved record with no pending change, so the cursor has a record to stay on
    // while the others are put back or removed around it.
    ASSERT_TRUE(ds.FindKey({20}));
    ds.CancelUpdates();
    // Checked before Read, which moves the cursor.
    EXPECT_EQ(ds.FieldByName("key").AsInteger(), 20);
    EXPECT_EQ(Read(ds), before);
    EXPECT_EQ(Ids(clone, "key"), (std::vector<int>{10, 20, 30}));
    // The natural order is the first one again.
    ds.SetIndexFieldNames("");
    // 30 was deleted and brought back, so this also shows that it returned to its old place in the
    // natural order.
    EXPECT_EQ(Ids(ds, "key"), (std::vector<int>{10, 20, 30}));
}

TEST_F(SaveMode, ALandedFileOpensUnchangedAndOnlyChangedRecordsAreWritten) {
    {
        Dataset whole("notes_", NotesSchema());
        whole.CreateDataSet();
        for (int k = 1; k <= 200; ++k) {
            whole.Append();
            whole.FieldByName("key").SetAsInteger(k);
            // Each record gets its own fill byte, so a blob attached to the wrong record would
            // show. Values from 128 up are not valid UTF-8 on their own, which a blob has to carry
            // unchanged.
            whole.FieldByName("blob").SetAsString(std::string(9865, static_cast<char>(k)));
            whole.Post();
        }
        whole.SaveToFile(path);
    }
    const std::string bytes = ReadBytes(path);
    {
        Dataset ds("notes_", NotesSchema());
        Open(ds);
        EXPECT_EQ(ds.RecordCount(), 200);
        ds.SaveToFile(path); // nothing changed: nothing written
    }
    // Compared after the inner dataset is gone, so opening, an idle save and closing are all
    // covered.
    EXPECT_EQ(ReadBytes(path), bytes);
    Dataset ds("notes_", NotesSchema());
    Open(ds);
    ASSERT_TRUE(ds.FindKey({100}));
    ds.Edit();
    ds.FieldByName("text").SetAsString("one");
    ds.Post();
    // The fault waits for write 1073741824, which this save can't reach, so the layer just counts.
    FaultFiles::Arm("notes_.cds", FaultFiles::Fault::IoErrorAt, 1 << 30); // counts only
    ds.SaveToFile(path);
    // The journal gets the record's page and the header; the file those two and no blob page.
    EXPECT_LE(FaultFiles::Writes(), 16);
    FaultFiles::Disarm();
    // The edit never touched the blob, so it must still be readable after the save that left it
    // out.
    ASSERT_TRUE(ds.FindKey({100}));
    EXPECT_EQ(ds.FieldByName("blob").AsString(), std::string(9865, static_cast<char>(100)));
}

TEST_F(SaveMode, AFailedSaveLeavesFileAndMemoryForAnotherTry) {
    Dataset ds("notes_", NotesSchema());
    Open(ds);
    std::mt19937 rng(11);
    Model saved, shown;
    int nextKey = 1;
    RandomChanges(rng, ds, shown, 40, nextKey);
    ds.SaveToFile(path);
    saved = shown;
    // at is the write that fails, counted from 1, and says is the text the error must contain. The
    // full disk uses 0 because it isn't tied to one write.
    struct Case {
        FaultFiles::Fault fault;
        int at;
        const char* says;
    };
    // Together with the loop below this makes 13 cases: one full disk, then an I/O error at each
    // of the writes 1 to 12.
    std::vector<Case> cases{{FaultFiles::Fault::DiskFull, 0, "the disk is full"}};
    for (int at = 1; at <= 12; ++at)
        cases.push_back({FaultFiles::Fault::IoErrorAt, at, "I/O error"});
    int failures = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        // Each case needs fresh changes, since the case before it ended with a successful save and
        // left nothing to write.
        RandomChanges(rng, ds, shown, 15, nextKey);
        const std::string bytes = ReadBytes(path);
        FaultFiles::Arm("notes_.cds", c.fault, c.at);
        bool failed = false;
        try {
            ds.SaveToFile(path);
        } catch (const FileError& e) {
            failed = true;
            const std::string what = e.what();
            EXPECT_NE(what.find(path), std::string::npos) << what;
            EXPECT_NE(what.find("nothing was saved"), std::string::npos) << what;
            EXPECT_NE(what.find(c.says), std::string::npos) << what;
        }
        // Taken before Disarm, while the count still belongs to this save. It is true for each
        // full disk case, as at is 0 there, which is why the check below also looks at the fault.
        const bool reached = FaultFiles::Writes() >= c.at;
        FaultFiles::Disarm();
        // A save may succeed only if it finished before the chosen write. With at = 12 and a save
        // of 9 writes, reached is false and the case counts as an ordinary save.
        if (!failed) {
            // The chosen write was past the end of this save's writes.
            ASSERT_FALSE(reached && c.fault == FaultFiles::Fault::IoErrorAt);
            saved = shown;
            continue;
        }
        ++failures;
        // Has to come before the retry, which changes the file on purpose.
        EXPECT_EQ(ReadBytes(path), bytes) << "the failed save changed the file";
        EXPECT_TRUE(ds.UpdatesPending());
        EXPECT_EQ(Read(ds), shown);
        ds.SaveToFile(path); // the disk has room again
        saved = shown;
        EXPECT_EQ(ReadFile(path), saved);
    }
    // Up to 3 of the 13 cases may pass without a failure, which leaves room for saves with fewer
    // than 12 writes.
    EXPECT_GE(failures, 10); // the faults met journal writes and the file's own writes
}

TEST_F(SaveMode, ADamagedBlobIsNamedByItsRecordAndNothingIsWrittenOverIt) {
    {
        Dataset ds("notes_", NotesSchema());
        Open(ds);
        for (int k = 1; k <= 3; ++k) {
            ds.Append();
            ds.FieldByName("key").SetAsInteger(k);
            ds.FieldByName("text").SetAsString("owner " + std::to_string(k));
            ds.FieldByName("blob").SetAsString(std::string(9865, 'x'));
            ds.Post();
        }
        ds.SaveToFile(path);
    }
    Dataset ds("notes_", NotesSchema());
    // The label is built from the record's text, so the errors below can be checked for the words
    // "owner 2" instead of a key or row number.
    ds.RecordLabel = [](const RecordView& r) {
        return "the note of " + r.FieldByName("text").AsString();
    };
    Open(ds);
    // The disk loses the second blob while the file is open: its row in the blob table goes,
    // written by another connection, which the open dataset refuses as well.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "DELETE FROM cds_blob_2 WHERE id=2", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    // Taken after the outside delete, so the comparisons below show only what the datasets
    // themselves write.
    const std::string bytes = ReadBytes(path);
    ASSERT_TRUE(ds.FindKey({2}));
    try {
        (void)ds.FieldByName("blob").AsString();
        // FAIL returns from the test and throws no FileError, so the catch below can't hide it.
        FAIL() << "read a blob of a changed file";
    } catch (const FileError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find(path), std::string::npos) << what;
        EXPECT_NE(what.find("the note of owner 2"), std::string::npos) << what;
    }
    // The edit and post still work, since they stay in memory; it is the save that must refuse the
    // changed file.
    ds.Edit();
    ds.FieldByName("text").SetAsString("changed");
    ds.Post();
    EXPECT_THROW(ds.SaveToFile(path), FileError);
    // Closing with the edit still pending must not write it either, so the bytes are compared
    // after this.
    ds.Close();
    EXPECT_EQ(ReadBytes(path), bytes);

    // Opened again, the damage is the file's own: the blob's record is named.
    Dataset again("notes_", NotesSchema());
    again.RecordLabel = ds.RecordLabel;
    Open(again);
    ASSERT_TRUE(again.FindKey({2}));
    try {
        (void)again.FieldByName("blob").AsBytes();
        FAIL() << "read a missing blob";
    } catch (const FileError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("the note of owner 2"), std::string::npos) << what;
        EXPECT_NE(what.find("blob missing"), std::string::npos) << what;
    }
    // The damage stays with its own record: the next one still gives its whole blob.
    ASSERT_TRUE(again.FindKey({3}));
    EXPECT_EQ(again.FieldByName("blob").AsString(), std::string(9865, 'x'));
    again.Close();
    EXPECT_EQ(ReadBytes(path), bytes);
}

TEST(DatasetPrefix, FindsTheFirstMatchWithoutCaseOrTheFirstInAnotherOrder) {
    Dataset ds("people_", PeopleSchema());
    ds.CreateDataSet();
    AddPeople(ds, {{1, "smith", 1},
                   {2, "Smith", 2},
                   {3, "SMITHERS", 3},
                   {4, "Smart", 4},
                   {5, "Ölander", 5},
                   {6, "öberg", 6},
                   {7, nullptr, 7}});
    Dataset byName("by_name_");
    byName.CloneCursor(ds);
    byName.SetIndexFieldNames("name"); // with case: SMITHERS, Smart, Smith, smith, Ölander, öberg
    // Without case the order is the null name, Smart, smith, Smith, SMITHERS, öberg, Ölander. The
    // two equal names keep their natural order, so "SMITH" finds 1 and not 2.
    Dataset search("search_");
    search.CloneCursor(ds);
    search.SetIndexFieldNames("name", true);
    // A 0 means that no match is expected. In the row of the empty prefix firstBy is not checked,
    // as the loop skips that call.
    struct Case {
        const char* prefix;
        int first;   // in the case-insensitive order (ties: natural order)
        int firstBy; // the first of the matches in byName's order
    };
    const Case cases[] = {{"sm", 4, 3},     {"SMITH", 1, 3}, {"smithe", 3, 3},
                          {"smithz", 0, 0}, {"ö", 6, 5},     {"ÖL", 5, 5},
                          {"", 4, 0},       {"t", 0, 0},     {"S", 4, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        // Puts the cursor on id 4 before each search: a search without a match must leave it
        // there, so 4 is the id expected on failure.
        ASSERT_TRUE(search.FindKey({"Smart"}));
        EXPECT_EQ(search.FindPrefix(c.prefix), c.first != 0);
        EXPECT_EQ(search.FieldByName("id").AsInteger(), c.first != 0 ? c.first : 4);
        if (*c.prefix == 0)
            continue;
        ASSERT_TRUE(search.FindKey({"Smart"}));
        // The matches stay the same but another order picks the first. For "sm" the search's own
        // order gives Smart (4), while byName starts with SMITHERS (3), as capitals sort before
        // small letters.
        EXPECT_EQ(search.FindPrefix(c.prefix, &byName), c.firstBy != 0);
        EXPECT_EQ(search.FieldByName("id").AsInteger(), c.firstBy != 0 ? c.firstBy : 4);
    }
    // The index follows posts.
    ds.Append();
    ds.FieldByName("id").SetAsInteger(8);
    // Folded, "sma" sorts just before "smart", so the new record must now be found ahead of id 4.
    ds.FieldByName("name").SetAsString("sMa");
    ds.Post();
    EXPECT_TRUE(search.FindPrefix("sma"));
    EXPECT_EQ(search.FieldByName("id").AsInteger(), 8);
    // This dataset has records of its own and is no clone, so its order can't rank the matches of
    // search.
    Dataset other("other_", PeopleSchema());
    other.CreateDataSet();
    EXPECT_THROW(search.FindPrefix("s", &other), StateError);
    // With an integer field leading the order there is no text to match a prefix against.
    byName.SetIndexFieldNames("id");
    EXPECT_THROW(byName.FindPrefix("1"), FieldError);
}

} // namespace
} // namespace dataset::test

namespace dataset::test {
namespace {

TEST(DatasetIndexOrder, TextIndexesSortAsAPlainComparisonOfTheirKeys) {
    std::mt19937 rng(3);
    // Few letters and at most four of them give many equal names, above all without case, so the
    // order among ties is tested as well.
    const char letters[] = "aAbBzZ ";
    struct Rec {
        int id;
        std::string name; // empty: null
    };
    std::vector<Rec> recs;
    Dataset ds("people_", PeopleSchema());
    ds.CreateDataSet();
    for (int i = 0; i < 3000; ++i) {
        std::string name;
        const std::size_t len = rng() % 5;
        for (std::size_t k = 0; k < len; ++k)
            name += letters[rng() % 7];
        ds.Append();
        ds.FieldByName("id").SetAsInteger(i);
        if (!name.empty())
            ds.FieldByName("name").SetAsString(name);
        ds.Post();
        recs.push_back({i, name});
    }
    // Folding ASCII is enough here, as the names are made of the letters above.
    auto fold = [](std::string s) {
        for (char& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    for (bool ci : {false, true}) {
        SCOPED_TRACE(ci);
        std::vector<Rec> want = recs;
        // A stable sort keeps ties in posting order, as the index must. If "aB" is posted before
        // "Ab", they stay so without case; with case "Ab" goes first. Nulls lead in both.
        std::stable_sort(want.begin(), want.end(), [&](const Rec& a, const Rec& b) {
            if (a.name.empty() != b.name.empty())
                return a.name.empty();
            return ci ? fold(a.name) < fold(b.name) : a.name < b.name;
        });
        Dataset view("view_");
        view.CloneCursor(ds);
        view.SetIndexFieldNames("name", ci);
        std::vector<int> expected;
        for (const Rec& r : want)
            expected.push_back(r.id);
        EXPECT_EQ(Ids(view), expected);
    }
}

} // namespace
} // namespace dataset::test

namespace dataset::test {
namespace {

// Thousands of inserts, key changes and deletes in random places of a large view (many chunks
// of its record list): every view stays in order and positions stay right.
TEST(DatasetIndexOrder, LargeViewsFollowRandomPostsAndDeletes) {
    std::mt19937 rng(17);
    Dataset ds("people_", PeopleSchema());
    ds.CreateDataSet();
    Dataset byGroup("by_group_");
    // Appends go through ds, edits and deletes through this clone, so each has to follow changes
    // made by the other.
    byGroup.CloneCursor(ds);
    byGroup.SetIndexFieldNames("grp;id");
    std::map<int, int> model; // id -> grp
    int nextId = 0;
    for (int step = 0; step < 12000; ++step) {
        // 0 to 5 append, 6 and 7 edit, 8 and 9 delete, so the view grows by about 4 records in 10
        // steps, to nearly 5000 at the end.
        const int op = static_cast<int>(rng() % 10);
        if (op < 6 || model.size() < 10) {
            const int id = nextId++;
            const int grp = static_cast<int>(rng() % 50000);
            ds.Append();
            ds.FieldByName("id").SetAsInteger(id);
            ds.FieldByName("grp").SetAsInteger(grp);
            ds.Post();
            model[id] = grp;
            continue;
        }
        auto it = std::next(model.begin(), static_cast<long>(rng() % model.size()));
        ASSERT_TRUE(byGroup.FindKey({it->second, it->first}));
        if (op < 8) {
            // The group leads the index, so a new one moves the record to a distant place in the
            // view.
            const int grp = static_cast<int>(rng() % 50000);
            byGroup.Edit();
            byGroup.FieldByName("grp").SetAsInteger(grp);
            byGroup.Post();
            it->second = grp;
        } else {
            byGroup.Delete();
            model.erase(it);
        }
    }
    // The pairs are turned to (grp, id) so that their plain order is that of the index. Ids don't
    // repeat, so there are no ties.
    std::vector<std::pair<int, int>> want;
    for (const auto& [id, grp] : model)
        want.push_back({grp, id});
    std::sort(want.begin(), want.end());
    ASSERT_EQ(byGroup.RecordCount(), static_cast<int>(want.size()));
    std::size_t i = 0;
    for (byGroup.First(); !byGroup.Eof(); byGroup.Next(), ++i) {
        // Stops before want is read past its end if the view returns too many records; the check
        // after the loop catches too few.
        ASSERT_LT(i, want.size());
        ASSERT_EQ(byGroup.FieldByName("grp").AsInteger(), want[i].first);
        ASSERT_EQ(byGroup.FieldByName("id").AsInteger(), want[i].second);
    }
    EXPECT_EQ(i, want.size());
    for (int k = 0; k < 200; ++k) {
        // Record numbers start at 1, so number 1 is want[0].
        const int recNo = 1 + static_cast<int>(rng() % want.size());
        byGroup.SetRecNo(recNo);
        ASSERT_EQ(byGroup.RecNo(), recNo);
        ASSERT_EQ(byGroup.FieldByName("id").AsInteger(),
                  want[static_cast<std::size_t>(recNo - 1)].second);
    }
    // The natural order is the order of first posting.
    std::vector<int> ids;
    // Ids were handed out in posting order and the map sorts by id, so its keys give the natural
    // order. A changed group must not move a record there.
    for (const auto& [id, grp] : model)
        ids.push_back(id);
    EXPECT_EQ(Ids(ds), ids);
}

} // namespace
} // namespace dataset::test
