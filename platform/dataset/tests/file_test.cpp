// Dataset files: whole loads and saves, write-back, older field lists, bad files.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "helpers.h"

namespace dataset::test {
namespace {

using V = std::vector<int>;

// Fills a blob by rule: byte i is (i * 31 + seed) mod 256, so seed 77 gives 77, 108, 139 and so
// on. Two seeds that differ mod 256 differ at every position, which lets a test tell whose blob it
// got back. The first byte is the seed itself for 0 to 255; the firstbyte field further down
// relies on that.
Bytes SessionRecord(int seed) {
    Bytes b(9865);
    for (std::size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<std::uint8_t>((i * 31 + static_cast<std::size_t>(seed)) & 0xFF);
    return b;
}

// Patients 1..n with one session each.
void FillPatients(Dataset& patients, Dataset& sessions, int n) {
    // Odd ids get the name with a non-ASCII letter and even ids the plain one, so sorting five
    // patients by lastname and clientidno gives 1, 3, 5, 2, 4, which differs from the natural
    // order. Notes grow by 100 characters per id.
    for (int id = 1; id <= n; ++id) {
        patients.Append();
        patients.FieldByName("clientidno").SetAsInteger(id);
        patients.FieldByName("lastname").SetAsString(id % 2 ? "Müller" : "Smith");
        patients.FieldByName("notes").SetAsString(std::string(id * 100, 'n'));
        patients.FieldByName("dob").SetAsDateTime(EncodeDate(1950 + id, 3, 15));
        patients.Post();
        sessions.Append();
        sessions.FieldByName("clientidno").SetAsInteger(id);
        sessions.FieldByName("sessiondate").SetAsDateTime(45000.5 + id);
        sessions.FieldByName("sessdate_asfloat").SetAsFloat(45000.5 + id);
        sessions.FieldByName("patientdata").SetAsBytes(SessionRecord(id));
        // Client 2 alone has the flag set; the write-back test later turns it off and checks that
        // the change reached the file.
        sessions.FieldByName("MRFlag").SetAsBoolean(id == 2);
        sessions.Post();
    }
}

// Changes a file behind the dataset layer's back.
void ChangeFile(const std::string& path, const std::string& statements) {
    sqlite3* db = nullptr;
    // sqlite3_open creates the file if the path does not exist, and the case with another kind of
    // database depends on that. A failed ASSERT leaves this helper only; the calling test runs on.
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, statements.c_str(), nullptr, nullptr, &err), SQLITE_OK)
        << (err ? err : "");
    // The message has to be read before it is freed. On success err is still null, which
    // sqlite3_free accepts.
    sqlite3_free(err);
    sqlite3_close(db);
}

// Walks both cursors in step, so the two datasets must have the same order in use as well as the
// same records. Both cursors end at Eof, and a caller has to position them again before reading a
// field.
void ExpectSameRecords(Dataset& a, Dataset& b) {
    ASSERT_EQ(a.FieldCount(), b.FieldCount());
    // The loop tests Eof on the first dataset only, so unequal counts must stop the comparison
    // here.
    ASSERT_EQ(a.RecordCount(), b.RecordCount());
    a.First();
    b.First();
    for (; !a.Eof(); a.Next(), b.Next())
        for (std::size_t i = 0; i < a.FieldCount(); ++i) {
            SCOPED_TRACE(a.Fields(i).Name());
            // Nullness is compared apart from the text, so that a null cannot pass for a value
            // whose text happens to be the same.
            EXPECT_EQ(a.Fields(i).IsNull(), b.Fields(i).IsNull());
            EXPECT_EQ(a.Fields(i).AsString(), b.Fields(i).AsString());
        }
}

TEST(DatasetFile, WholeSaveAndLoadKeepRecordsDefinitionsAndOrder) {
    TempDir dir;
    Dataset patients("newclient_", NewClientSchema());
    Dataset sessions("clientdata_", ClientDataSchema());
    FillPatients(patients, sessions, 5);
    patients.First();
    patients.Insert(); // natural order: before the first
    patients.FieldByName("clientidno").SetAsInteger(99);
    patients.Post();
    // Both datasets are saved with an index in use, because the load is expected to bring back the
    // chosen order and not just the definitions.
    patients.SetIndexFieldNames("lastname;clientidno");
    sessions.SetIndexName("clientdata_Index1");
    patients.SaveToFile(dir.File("newclient_.cds"));
    sessions.SaveToFile(dir.File("clientdata_.cds"));

    // Without declared definitions the file brings its own, and its index.
    Dataset p2("newclient_");
    p2.LoadFromFile(dir.File("newclient_.cds"));
    EXPECT_EQ(p2.IndexFieldNames(), "lastname;clientidno");
    ExpectSameRecords(patients, p2);
    p2.SetIndexFieldNames("");
    // With the index switched off the stored natural order shows: 99 was inserted ahead of 1. By
    // lastname the order would be 99, 1, 3, 5, 2, 4, so a file that kept only the sorted order
    // would fail here.
    EXPECT_EQ(Ids(p2, "clientidno"), (V{99, 1, 2, 3, 4, 5}));
    EXPECT_EQ(p2.FieldByName("dob").Type(), FieldType::Date);
    EXPECT_EQ(p2.FieldByName("lastname").Size(), 20);

    Dataset s2("clientdata_");
    s2.LoadFromFile(dir.File("clientdata_.cds"));
    EXPECT_EQ(s2.IndexName(), "clientdata_Index1");
    ASSERT_EQ(s2.IndexDefs().size(), 1u);
    EXPECT_EQ(s2.IndexDefs()[0].options, unsigned(ixDescending));
    ExpectSameRecords(sessions, s2);
    // FindKey searches the index in use, so the order is switched to clientidno before looking for
    // client 3.
    s2.SetIndexFieldNames("clientidno");
    ASSERT_TRUE(s2.FindKey({3}));
    EXPECT_EQ(s2.FieldByName("patientdata").AsBytes(), SessionRecord(3));
    EXPECT_EQ(dir.Entries().size(), 2u) << "no temporary files left";

    // A save that cannot put its file in place leaves what was there and no temporary file.
    ASSERT_EQ(::mkdir(dir.File("a_folder").c_str(), 0755), 0);
    // A folder already has the target name, so the save has to fail and clean up after itself; the
    // entry count below proves the second part.
    EXPECT_THROW(s2.SaveToFile(dir.File("a_folder")), FileError);
    ::rmdir(dir.File("a_folder").c_str());
    EXPECT_EQ(dir.Entries().size(), 2u);
    // A save over a file keeps its permissions.
    ASSERT_EQ(::chmod(dir.File("clientdata_.cds").c_str(), 0640), 0);

    // Loading again replaces the records; saving over a file replaces it whole.
    s2.Delete();
    s2.SaveToFile(dir.File("clientdata_.cds"));
    sessions.LoadFromFile(dir.File("clientdata_.cds"));
    // The dataset held five records before this load. Four means they were replaced; adding to
    // them would give nine.
    EXPECT_EQ(sessions.RecordCount(), 4);
    struct stat st {};
    ASSERT_EQ(::stat(dir.File("clientdata_.cds").c_str(), &st), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions set before the
    // save.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(DatasetFile, WriteBackStoresEveryPostAndDeleteWithoutASave) {
    TempDir dir;
    const std::string path = dir.File("clientdata_.cds");
    {
        // The block ends the life of the write-back dataset, so the checks after it see a released
        // file, written by posts and deletes alone.
        Dataset sessions("clientdata_", ClientDataSchema());
        // The second argument allows the file to be created. Without it a missing path is an
        // error, as the end of the last test shows.
        sessions.OpenWriteBack(path, true);
        EXPECT_TRUE(sessions.IsWriteBack());
        EXPECT_EQ(sessions.FileName(), path);
        Dataset patients("newclient_", NewClientSchema());
        FillPatients(patients, sessions, 4);
        // This index is added after the open and is not in the declared schema, so finding it on
        // reopening proves that definitions are written back too.
        sessions.AddIndex({"by_flag", "MRFlag;clientidno", ixDescending});
        sessions.SetIndexFieldNames("clientidno");
        ASSERT_TRUE(sessions.FindKey({2}));
        sessions.Edit();
        // From here the four records part ways: 2 gets a new blob and loses its flag, 4 is
        // deleted, 3 has its blob cleared, and 1 stays as posted. The checks after reopening go
        // through each of these.
        sessions.FieldByName("patientdata").SetAsBytes(SessionRecord(77));
        sessions.FieldByName("MRFlag").SetAsBoolean(false);
        sessions.Post();
        ASSERT_TRUE(sessions.FindKey({4}));
        sessions.Delete();
        ASSERT_TRUE(sessions.FindKey({3}));
        sessions.Edit();
        sessions.FieldByName("patientdata").Clear();
        sessions.Post();

        Dataset second("clientdata_");
        // The first dataset is still open here, so both ways of reading the file and a save over
        // it from another dataset must be refused.
        EXPECT_THROW(second.OpenWriteBack(path), FileError) << "the file is held";
        EXPECT_THROW(second.LoadFromFile(path), FileError);
        Dataset copy("clientdata_", ClientDataSchema());
        EXPECT_THROW(copy.SaveToFile(path), FileError) << "a held file is not replaced";
        sessions.SaveToFile(path); // its own file: nothing to do
    }
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"clientdata_.cds"}) << "no journal left";
    // The calculated field is declared on top of the stored ones and is absent from the file,
    // which must not stop the file from opening.
    Dataset back("clientdata_", ClientDataSchema().Calculated("firstbyte", FieldType::Int32));
    back.OnCalcFields = [](Dataset& d) {
        const Bytes b = d.FieldByName("patientdata").AsBytes();
        // A null blob reads as empty bytes and is marked with -1, a value no real byte can have.
        // Clients 1, 2 and 3 therefore get 1, 77 and -1.
        d.FieldByName("firstbyte").SetAsInteger(b.empty() ? -1 : b[0]);
    };
    back.OpenWriteBack(path);
    ASSERT_EQ(back.IndexDefs().size(), 2u) << "the added index was recorded in the file";
    EXPECT_EQ(back.IndexDefs()[1].name, "by_flag");
    back.SetIndexFieldNames("clientidno");
    EXPECT_EQ(Ids(back, "clientidno"), (V{1, 2, 3}));
    ASSERT_TRUE(back.FindKey({2}));
    EXPECT_EQ(back.FieldByName("patientdata").AsBytes(), SessionRecord(77));
    EXPECT_FALSE(back.FieldByName("MRFlag").AsBoolean());
    ASSERT_TRUE(back.FindKey({3}));
    EXPECT_TRUE(back.FieldByName("patientdata").IsNull());
    ASSERT_TRUE(back.FindKey({1}));
    EXPECT_EQ(back.FieldByName("patientdata").AsBytes(), SessionRecord(1));
    // Blobs still in the file are read for the record being looked at, not the current one.
    ASSERT_TRUE(back.Locate("firstbyte", {SessionRecord(77)[0]}));
    // The cursor stood on client 1 before the search. Had the handler been given that record's
    // blob throughout, firstbyte would be 1 for every candidate and 77 would not be found.
    EXPECT_EQ(back.FieldByName("clientidno").AsInteger(), 2);
    // Only client 3 has no blob and so a negative firstbyte. The filter reads the calculated field
    // through the view of the record under test.
    back.SetFilter([](const RecordView& r) { return r.FieldByName("firstbyte").AsInteger() < 0; });
    EXPECT_EQ(Ids(back, "clientidno"), (V{3}));
    back.ClearFilter();

    // A whole save of a write-back dataset elsewhere carries the blobs still in its file.
    back.SaveToFile(dir.File("copy.cds"));
    Dataset copy("clientdata_", ClientDataSchema().Calculated("firstbyte", FieldType::Int32));
    // The comparison below covers every field, calculated ones included, so the copy needs the
    // same handler to arrive at the same firstbyte values.
    copy.OnCalcFields = back.OnCalcFields;
    copy.LoadFromFile(dir.File("copy.cds"));
    ExpectSameRecords(back, copy);
}

TEST(DatasetFile, AFileWithAnOlderFieldListLoadsIntoTheDeclaredFields) {
    TempDir dir;
    const std::string path = dir.File("tsitem_.cds");
    {
        // The older list differs from the declared one in four ways: a narrower TypeCode, a
        // shorter Name, two fields not yet there, and one field that is no longer declared.
        Dataset old(
            "tsitem_",
            Schema().Int32("clientidno").Int16("TypeCode").String("Name", 10).Int32("retired"));
        old.Append();
        old.FieldByName("clientidno").SetAsInteger(0);
        old.FieldByName("typecode").SetAsInteger(5);
        old.FieldByName("name").SetAsString("Telecoil");
        old.FieldByName("retired").SetAsInteger(1);
        old.Post();
        old.SaveToFile(path);
    }
    const Schema now = Schema()
                           .Int32("clientidno")
                           .Int32("typeCode") // widened, other spelling
                           .String("Name", 40)
                           .Boolean("inactiveflag")
                           .Float64("SortView");
    Dataset ds("tsitem_", now);
    ds.LoadFromFile(path);
    // Five declared fields plus the file's own "retired" make six, so the extra one sits at
    // position 5.
    ASSERT_EQ(ds.FieldCount(), 6u) << "declared fields first, the file's own extra after";
    EXPECT_EQ(ds.Fields(5).Name(), "retired");
    // The file spells the field TypeCode and the schema typeCode; they are matched without regard
    // to case, and the Int16 value arrives in the Int32 field.
    EXPECT_EQ(ds.FieldByName("TypeCode").AsInteger(), 5);
    // A declared field that the file does not have loads as null.
    EXPECT_TRUE(ds.FieldByName("SortView").IsNull());
    EXPECT_EQ(ds.FieldByName("retired").AsInteger(), 1);

    // Write-back brings the file up to the declared fields.
    Dataset owned("tsitem_", now);
    owned.OpenWriteBack(path);
    owned.Edit();
    // 70000 is past the Int16 limit of 32767, and the 40 characters below are past the old size of
    // 10. Both can be stored only if the file itself took on the wider definitions.
    owned.FieldByName("typecode").SetAsInteger(70000);
    owned.FieldByName("Name").SetAsString(std::string(40, 'x'));
    owned.FieldByName("SortView").SetAsFloat(2.5);
    owned.Post();
    // The file has to be released before its bytes are taken and before other datasets open it.
    owned.Close();
    const std::string before = ReadBytes(path);
    // With no declared fields, the types and sizes checked here can come from the file alone.
    Dataset plain("tsitem_");
    plain.LoadFromFile(path);
    EXPECT_EQ(plain.FieldByName("typecode").Type(), FieldType::Int32);
    EXPECT_EQ(plain.FieldByName("typecode").AsInteger(), 70000);
    EXPECT_EQ(plain.FieldByName("name").Size(), 40);
    EXPECT_EQ(plain.FieldByName("sortview").AsFloat(), 2.5);
    EXPECT_EQ(plain.FieldByName("retired").AsInteger(), 1);

    // A write-back open that fails leaves the file as it was, also when it fails after the
    // file was brought up to the declared fields.
    struct Case {
        const char* label;
        Schema schema;
        const char* index = nullptr; // asked for before opening
    };
    // The first three schemas contradict a field the file already has. The last one only adds
    // fields, which is allowed, and then fails on its index, so the added fields have to be undone
    // again.
    for (const Case& c :
         {Case{"int as text", Schema().String("TypeCode", 5)},
          Case{"narrowed", Schema().Int16("TypeCode")},
          Case{"stored as calculated", Schema().Calculated("Name", FieldType::String, 10)},
          Case{"an unknown index after a new field", Schema().Int32("added").Blob("picture"),
               "nope"}}) {
        SCOPED_TRACE(c.label);
        Dataset bad("tsitem_", c.schema);
        if (c.index) {
            // An open dataset checks index fields at once and would throw on this line. Closed, it
            // keeps the name until the open, which is where the failure is wanted.
            bad.Close();
            bad.SetIndexFieldNames(c.index);
        }
        try {
            bad.OpenWriteBack(path);
            // ADD_FAILURE records the failure and carries on, so the state checks below still run.
            // An exception of another type is not caught and fails the test.
            ADD_FAILURE() << "loaded";
        } catch (const FileError& e) {
            EXPECT_EQ(e.path(), path);
        }
        EXPECT_TRUE(bad.IsEmpty()) << "the dataset keeps what it had";
        EXPECT_FALSE(bad.IsWriteBack());
        EXPECT_EQ(ReadBytes(path), before) << "the file is unchanged";
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{"tsitem_.cds"}) << "no journal left";
    }
}

// Record ids run up to one below the largest integer, so the next id always fits and every
// file written reads back; at the end of the range a new record is refused untouched.
TEST(DatasetFile, ANewRecordPastTheLastRecordIdIsRefused) {
    TempDir dir;
    const std::string path = dir.File("people_.cds");
    {
        Dataset ds("people_", PeopleSchema());
        AddPeople(ds, {{1, "first", 0}});
        ds.SaveToFile(path);
    }
    // The largest 64-bit integer ends in 807, so the highest usable record id ends in 806. Moving
    // the single row to 805 leaves room for exactly one more. The statement has no WHERE clause
    // and needs the table to hold one row.
    ChangeFile(path, "UPDATE cds_rows SET id=9223372036854775805");
    {
        Dataset ds("people_", PeopleSchema());
        ds.OpenWriteBack(path);
        AddPeople(ds, {{2, "last id", 0}});
        // Taken after the post that used up the last id, since write-back has already changed the
        // file by then.
        const std::string bytes = ReadBytes(path);
        ds.Append();
        ds.FieldByName("id").SetAsInteger(3);
        try {
            ds.Post();
            ADD_FAILURE() << "posted";
        } catch (const FileError& e) {
            EXPECT_EQ(e.path(), path);
            EXPECT_NE(std::string(e.what()).find("no record id is left"), std::string::npos)
                << e.what();
        }
        EXPECT_EQ(ds.GetState(), State::Insert) << "the new record is still being edited";
        // The refused post leaves the dataset in Insert state, so the edit is cancelled before the
        // records are walked.
        ds.Cancel();
        EXPECT_EQ(Ids(ds), (V{1, 2}));
        EXPECT_EQ(ReadBytes(path), bytes);
    }
    Dataset back("people_");
    // Reading the file again proves that the id ending in 806 is accepted on load as well as on
    // post.
    back.LoadFromFile(path);
    EXPECT_EQ(Ids(back), (V{1, 2}));
}

// Bad files: each gives a FileError naming the file, changes neither the file nor the dataset.
TEST(DatasetFile, CorruptTruncatedAndForeignFilesAreRefusedUntouched) {
    TempDir dir;
    const std::string good = dir.File("good.cds");
    {
        // The statements below address columns by field position: c0 is id, c1 name, c3 small and
        // cds_blob_4 holds field b. Reordering this schema would make them damage the wrong field.
        Dataset ds("people_", PeopleSchema().Int16("small").Blob("b"));
        for (int i = 0; i < 120; ++i) {
            ds.Append();
            ds.FieldByName("id").SetAsInteger(i);
            ds.FieldByName("name").SetAsString("name " + std::to_string(i));
            // 120 blobs of 9865 bytes come to over a megabyte, so cutting or overwriting the file
            // hits many pages.
            ds.FieldByName("b").SetAsBytes(SessionRecord(i));
            ds.Post();
        }
        ds.SaveToFile(good);
    }
    const std::string goodBytes = ReadBytes(good);
    struct Case {
        const char* label;
        std::function<void(const std::string&)> make;
        const char* expected;   // a part of the message
        bool readLater = false; // write-back reads blobs when asked: the fault shows then
    };
    const Case cases[] = {
        {"empty", [](const std::string& p) { WriteBytes(p, ""); }, "empty"},
        {"garbage", [](const std::string& p) { WriteBytes(p, std::string(5000, 'x')); },
         "not a dataset file"},
        {"cut in half",
         [&](const std::string& p) { WriteBytes(p, goodBytes.substr(0, goodBytes.size() / 2)); },
         "truncated"},
        {"cut inside the header",
         [&](const std::string& p) { WriteBytes(p, goodBytes.substr(0, 60)); }, ""},
        {"pages overwritten",
         [&](const std::string& p) {
             // The first 4096 bytes stay intact, so the file still starts like a database. After
             // that every seventh byte becomes the low byte of its offset: 0 at 4096, 7 at 4103,
             // 14 at 4110.
             std::string b = goodBytes;
             for (std::size_t i = 4096; i < b.size(); i += 7)
                 b[i] = static_cast<char>(i);
             WriteBytes(p, b);
         },
         ""},
        {"another kind of database",
         [&](const std::string& p) {
             // No good bytes are written first: the path is new, so SQLite creates a valid
             // database that has none of the dataset tables.
             ChangeFile(p, "CREATE TABLE t(a); INSERT INTO t VALUES(1);");
         },
         "another kind"},
        {"no format marker",
         [&](const std::string& p) {
             WriteBytes(p, goodBytes);
             ChangeFile(p, "DELETE FROM cds_meta WHERE key='format'");
         },
         "format marker"},
        {"a view in place of the records",
         [&](const std::string& p) {
             WriteBytes(p, goodBytes);
             // The view has the expected name and an id column, so a check that merely queries
             // cds_rows could be taken in by it.
             ChangeFile(p, "DROP TABLE cds_rows; CREATE VIEW cds_rows AS SELECT 1 AS id");
         },
         "view"},
        {"a trigger",
         [&](const std::string& p) {
             WriteBytes(p, goodBytes);
             // A trigger stored in the file would run on write-back's own deletes, and this one
             // would empty cds_meta.
             ChangeFile(
                 p, "CREATE TRIGGER t AFTER DELETE ON cds_rows BEGIN DELETE FROM cds_meta; END");
         },
         "trigger"},
        {"a missing column",
         [&](const std::string& p) {
             WriteBytes(p, goodBytes);
             ChangeFile(p, "ALTER TABLE cds_rows DROP COLUMN c1");
         },
         "columns"},
        {"an unknown field type",
         [&](const std::string& p) {
             WriteBytes(p, goodBytes);
             ChangeFile(p, "UPDATE cds_fields SET type='money' WHERE pos=0");
         },
         "unknown type"},
        {"a value out of range",
         [&](const std::string& p) {
             WriteBytes(p, goodBytes);
             // SQLite stores 40000 in the column without complaint, but an Int16 field ends at
             // 32767, so the load must check the range itself.
             ChangeFile(p, "UPDATE cds_rows SET c3=40000 WHERE id=7");
         },
         "record 7, field small: value out of range"},
        {"text that is not UTF-8",
         [&](const std::string& p) {
             WriteBytes(p, goodBytes);
             // C3 opens a two-byte UTF-8 sequence and 28 is no continuation byte. The cast stores
             // the bytes as text without checking them.
             ChangeFile(p, "UPDATE cds_rows SET c1=CAST(x'C328' AS TEXT) WHERE id=9");
         },
         "not UTF-8"},
        {"a text over the field size",
         [&](const std::string& p) {
             WriteBytes(p, goodBytes);
             // The text has 21 characters, one more than the name field allows.
             ChangeFile(p, "UPDATE cds_rows SET c1='123456789012345678901' WHERE id=9");
         },
         "longer than the field"},
        {"a record id below 1",
         [&](const std::string& p) {
             WriteBytes(p, goodBytes);
             ChangeFile(p, "UPDATE cds_rows SET id=0 WHERE id=5");
         },
         "bad record id 0"},
        {"the largest record id, which leaves none for a new record",
         [&](const std::string& p) {
             WriteBytes(p, goodBytes);
             // This is one above the highest id accepted; the id after it would overflow.
             ChangeFile(p, "UPDATE cds_rows SET id=9223372036854775807 WHERE id=5");
         },
         "bad record id 9223372036854775807"},
        {"a key twice in a unique index",
         [&](const std::string& p) {
             WriteBytes(p, goodBytes);
             // The file gains a definition of a unique index on id, then a second row gets the
             // value 5. Neither change is wrong alone; the load has to build the index to notice.
             ChangeFile(p, "INSERT INTO cds_indexes VALUES(0, 'by_id', 'id', 4, '', '');"
                           "UPDATE cds_rows SET c0=5 WHERE id=9");
         },
         "unique index 'by_id' finds (5) twice"},
        {"a blob missing",
         [&](const std::string& p) {
             WriteBytes(p, goodBytes);
             // The record stays and only its blob row goes. A whole load fails at once, while a
             // write-back open succeeds and fails when that blob is read.
             ChangeFile(p, "DELETE FROM cds_blob_4 WHERE id=12");
         },
         "blob missing", true},
        {"made by a newer program",
         [&](const std::string& p) {
             WriteBytes(p, goodBytes);
             ChangeFile(p, "PRAGMA user_version=2");
         },
         "newer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path =
            dir.File(std::string("bad_") + std::to_string(&c - cases) + ".cds");
        c.make(path);
        const std::string bytes = ReadBytes(path);
        // Both ways of opening use the same damaged file, so the second round also depends on the
        // first having left it alone.
        for (bool writeBack : {false, true}) {
            Dataset ds("people_", PeopleSchema());
            // One record is put in beforehand, so a failed open that clears or partly fills the
            // dataset shows up.
            AddPeople(ds, {{1, "kept", 0}});
            try {
                writeBack ? ds.OpenWriteBack(path) : ds.LoadFromFile(path);
                if (!(writeBack && c.readLater))
                    ADD_FAILURE() << "loaded";
                // Reads every blob, which is where the late fault must appear. A load that should
                // have failed but did not also ends up here and is reported.
                for (ds.First(); !ds.Eof(); ds.Next())
                    (void)ds.FieldByName("b").AsBytes();
                ADD_FAILURE() << "read";
            } catch (const FileError& e) {
                EXPECT_EQ(e.path(), path);
                EXPECT_NE(std::string(e.what()).find(path), std::string::npos);
                EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
            }
            EXPECT_EQ(ReadBytes(path), bytes) << "the file is unchanged";
            // In the late case the open succeeded, so the dataset rightly holds the file's records
            // and no longer the kept one.
            if (!(writeBack && c.readLater)) {
                EXPECT_EQ(Ids(ds), (V{1})) << "the dataset is unchanged";
            }
        }
    }
    Dataset ds("people_");
    EXPECT_THROW(ds.LoadFromFile(dir.File("missing.cds")), FileError);
    EXPECT_THROW(ds.OpenWriteBack(dir.File("missing.cds")), FileError);
    Dataset declared("people_", PeopleSchema());
    EXPECT_THROW(declared.SaveToFile(dir.File("no/such/folder.cds")), FileError);
    EXPECT_EQ(ReadBytes(good), goodBytes) << "loading and failing never wrote the good file";
}

} // namespace
} // namespace dataset::test
