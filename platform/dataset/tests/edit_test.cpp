// Edit states, natural order of new records, events and calculated fields.
#include <gtest/gtest.h>

#include "helpers.h"

namespace dataset::test {
namespace {

using V = std::vector<int>;

// Each case gets a fresh dataset of two records and must throw StateError without changing the
// data. The calculated field "label" is added to the schema for the cases that need one.
TEST(DatasetEdit, OperationsInTheWrongStateAreStateErrors) {
    struct Case {
        const char* label;
        std::function<void(Dataset&)> act;
    };
    const Case cases[] = {
        {"Post in Browse", [](Dataset& ds) { ds.Post(); }},
        {"set a field in Browse", [](Dataset& ds) { ds.FieldByName("id").SetAsInteger(1); }},
        {"clear a field in Browse", [](Dataset& ds) { ds.FieldByName("id").Clear(); }},
        {"set a calculated field outside OnCalcFields",
         [](Dataset& ds) {
             // Edit comes first so that the state is right for writing and the calculated field is
             // the only reason to refuse.
             ds.Edit();
             ds.FieldByName("label").SetAsString("x");
         }},
        {"Delete on an empty range",
         [](Dataset& ds) {
             ds.SetIndexFieldNames("id");
             // The ids are 1 and 2, so the range 100 to 200 is empty and there is no current
             // record to delete.
             ds.SetRange({100}, {200});
             ds.Delete();
         }},
        {"Edit when read-only",
         [](Dataset& ds) {
             ds.SetReadOnly(true);
             ds.Edit();
         }},
        {"Append when read-only",
         [](Dataset& ds) {
             ds.SetReadOnly(true);
             ds.Append();
         }},
        {"Delete when read-only",
         [](Dataset& ds) {
             ds.SetReadOnly(true);
             ds.Delete();
         }},
        {"move inside OnCalcFields",
         [](Dataset& ds) {
             // The handler runs when "label" is read, so the forbidden move happens inside the
             // calculation and its error comes out of that read.
             ds.OnCalcFields = [](Dataset& self) { self.Next(); };
             (void)ds.FieldByName("label").AsString();
         }},
        {"read a closed dataset",
         [](Dataset& ds) {
             // The field is fetched while the dataset is open, so the error must come from reading
             // the value, not from looking up the name.
             Field& f = ds.FieldByName("id");
             ds.Close();
             (void)f.AsInteger();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Dataset ds("people_", PeopleSchema().Calculated("label", FieldType::String, 10));
        AddPeople(ds, {{1, "a", 0}, {2, "b", 0}});
        EXPECT_THROW(c.act(ds), StateError);
        // One case closes the dataset, which then has no count to check. The range case leaves an
        // empty view, so the range is cancelled first; otherwise the count would be 0 rather than
        // 2.
        if (ds.Active()) {
            ds.CancelRange();
            EXPECT_EQ(ds.RecordCount(), 2) << "nothing changed";
        }
    }
}

// With no index set, records keep the place where they were inserted. The order grows as 1 2, then
// 1 3 2, then 4 1 3 2, before the long run of inserts begins.
TEST(DatasetEdit, InsertGoesBeforeTheCurrentRecordAndAppendAtTheEnd) {
    Dataset ds("people_", PeopleSchema());
    AddPeople(ds, {{1, "a", 0}, {2, "b", 0}});
    ds.First();
    ds.Next();
    ds.Insert();
    ds.FieldByName("id").SetAsInteger(3);
    ds.Post();
    EXPECT_EQ(ds.FieldByName("id").AsInteger(), 3);
    ds.First();
    ds.Insert();
    ds.FieldByName("id").SetAsInteger(4);
    ds.Post();
    // Repeated inserts at one place keep their order, however often the gap is split.
    for (int id = 10; id < 80; ++id) {
        // Each of the 70 inserts goes directly before record 4, between it and the record added in
        // the round before. Halving a gap that often is more than a 64-bit integer could take, so
        // the order has to survive that.
        ds.Insert();
        ds.FieldByName("id").SetAsInteger(id);
        ds.Post();
        // After Post the cursor is on the new record. Next takes it back to record 4; without this
        // step the following insert would go before the new record and the run would come out
        // reversed.
        ds.Next();
    }
    ds.Append();
    ds.FieldByName("id").SetAsInteger(5);
    ds.Post();
    V expected;
    for (int id = 10; id < 80; ++id)
        expected.push_back(id);
    for (int id : {4, 1, 3, 2, 5})
        expected.push_back(id);
    EXPECT_EQ(Ids(ds), expected);
}

// Separates three ways of leaving an edit: Cancel discards it, moving away saves a changed record,
// and moving away from an untouched new record drops it.
TEST(DatasetEdit, CancelAndMovingWhileEditingBehaveAsTheClassLibraryDid) {
    Dataset ds("people_", PeopleSchema());
    AddPeople(ds, {{1, "a", 0}, {2, "b", 0}});
    ds.First();
    ds.Next();
    ds.Insert();
    ds.FieldByName("id").SetAsInteger(9);
    ds.Cancel();
    EXPECT_EQ(ds.FieldByName("id").AsInteger(), 2) << "back on the record before the insert";
    EXPECT_EQ(ds.RecordCount(), 2);

    ds.Edit();
    ds.FieldByName("name").SetAsString("changed");
    EXPECT_TRUE(ds.Modified());
    // No Post is called. The new name is found again after Last, so First must have stored it
    // before moving.
    ds.First(); // moving posts a modified record
    EXPECT_EQ(ds.GetState(), State::Browse);
    ds.Last();
    EXPECT_EQ(ds.FieldByName("name").AsString(), "changed");

    ds.Append(); // an untouched new record is dropped by moving
    ds.First();
    EXPECT_EQ(ds.RecordCount(), 2);

    Dataset empty("empty_", PeopleSchema());
    // There is no record to edit, so a new one is begun. Cancelling it leaves the dataset empty
    // again.
    empty.Edit();
    EXPECT_EQ(empty.GetState(), State::Insert) << "Edit of an empty dataset inserts";
    empty.Cancel();
    EXPECT_TRUE(empty.IsEmpty());
}

// Records every event in one log, so the final comparison checks both the order of events and that
// none fires twice or where it should not. Append, for example, must not add an AfterScroll.
TEST(DatasetEdit, EventsFireInOrderAndBeforePostCanRefuse) {
    Dataset ds("people_", PeopleSchema());
    std::vector<std::string> log;
    ds.AfterInsert = [&](Dataset&) { log.push_back("AfterInsert"); };
    ds.AfterEdit = [&](Dataset&) { log.push_back("AfterEdit"); };
    ds.BeforePost = [&](Dataset& d) {
        // Logged before the check, so the refused attempt leaves its own entry. That is why
        // BeforePost appears twice and AfterPost once.
        log.push_back("BeforePost");
        if (d.FieldByName("name").AsString().empty())
            throw std::runtime_error("a name is needed");
    };
    ds.AfterPost = [&](Dataset&) { log.push_back("AfterPost"); };
    ds.AfterCancel = [&](Dataset&) { log.push_back("AfterCancel"); };
    ds.BeforeDelete = [&](Dataset&) { log.push_back("BeforeDelete"); };
    ds.AfterDelete = [&](Dataset&) { log.push_back("AfterDelete"); };
    ds.AfterScroll = [&](Dataset&) { log.push_back("AfterScroll"); };

    ds.Append();
    ds.FieldByName("id").SetAsInteger(1);
    EXPECT_THROW(ds.Post(), std::runtime_error);
    // An exception from BeforePost stops the post but keeps the record in Insert with its values:
    // id 1 is still there, and only the name has to be filled in before trying again.
    EXPECT_EQ(ds.GetState(), State::Insert);
    ds.FieldByName("name").SetAsString("x");
    ds.Post();
    ds.Edit();
    ds.Cancel();
    ds.Delete();
    EXPECT_EQ(log, (std::vector<std::string>{"AfterInsert", "BeforePost", "BeforePost", "AfterPost",
                                             "AfterEdit", "AfterCancel", "BeforeDelete",
                                             "AfterDelete", "AfterScroll"}));
}

// A calculated value is worked out by a handler that looks into another dataset. It must be right
// for whichever record is being examined, including those that Locate and a filter step through
// without the caller moving there.
TEST(DatasetEdit, CalculatedFieldsFollowTheRecordAndWorkInFiltersAndLocate) {
    Dataset items("tsitem_", Schema().Int32("TypeCode").Int32("ItemCode").String("Name", 40));
    items.SetIndexFieldNames("typecode;itemcode");
    for (auto [t, i, n] : {std::tuple{1, 5, "Model A"}, {1, 6, "Model B"}, {3, 9, "Circuit"}}) {
        items.Append();
        items.FieldByName("TypeCode").SetAsInteger(t);
        items.FieldByName("ItemCode").SetAsInteger(i);
        items.FieldByName("Name").SetAsString(n);
        items.Post();
    }
    Dataset rel("tsitemrelation_", Schema()
                                       .Int32("DetailTypeCode")
                                       .Int32("DetailItemCode")
                                       .Int32("MasterTypeCode1")
                                       .Int32("MasterItemCode1")
                                       .Calculated("Name", FieldType::String, 40));
    // The relation's name is the item's name, looked up in another dataset.
    rel.OnCalcFields = [&](Dataset& ds) {
        // A detail type above 0 selects the detail pair of codes, otherwise the master pair is
        // used. So 3/9 gives "Circuit", while 0/0 falls back to 1/6 and gives "Model B". The third
        // record looks for 7/7 and does not fall back to 1/5.
        const bool detail = ds.FieldByName("DetailTypeCode").AsInteger() > 0;
        const int type = ds.FieldByName(detail ? "DetailTypeCode" : "MasterTypeCode1").AsInteger();
        const int item = ds.FieldByName(detail ? "DetailItemCode" : "MasterItemCode1").AsInteger();
        // FindKey moves the cursor of items, which is allowed here; moving the dataset being
        // calculated would throw. The handler holds items by reference, so items must outlive rel
        // and its clones.
        if (items.FindKey({type, item}))
            ds.FieldByName("name").SetAsString(items.FieldByName("Name").AsString());
    };
    for (auto [dt, di, mt, mi] : {std::tuple{3, 9, 1, 5}, {0, 0, 1, 6}, {7, 7, 1, 5}}) {
        rel.Append();
        rel.FieldByName("DetailTypeCode").SetAsInteger(dt);
        rel.FieldByName("DetailItemCode").SetAsInteger(di);
        rel.FieldByName("MasterTypeCode1").SetAsInteger(mt);
        rel.FieldByName("MasterItemCode1").SetAsInteger(mi);
        rel.Post();
    }
    std::vector<std::string> names;
    for (rel.First(); !rel.Eof(); rel.Next())
        names.push_back(rel.FieldByName("NAME").AsString());
    EXPECT_EQ(names, (std::vector<std::string>{"Circuit", "Model B", ""}));
    // The loop ended with the cursor still on the third record, so this reads the one whose lookup
    // failed. AsString gives "" for it, and only IsNull shows that nothing was set.
    EXPECT_TRUE(rel.FieldByName("name").IsNull()) << "no item 7/7: stays null";

    // With both options on, "model" matches the calculated "Model B" despite its capital letter
    // and the missing rest of the text.
    EXPECT_TRUE(rel.Locate("name", {"model"}, {true, true}));
    EXPECT_EQ(rel.FieldByName("MasterItemCode1").AsInteger(), 6);
    rel.SetFilter([](const RecordView& r) { return !r.FieldByName("Name").IsNull(); });
    EXPECT_EQ(rel.RecordCount(), 2);
    EXPECT_THROW(rel.SetIndexFieldNames("name"), FieldError) << "not indexable";

    Dataset clone("cln_m1_");
    // The handler works on the dataset passed to it, so the copy in the clone calculates from the
    // clone's own current record.
    clone.CloneCursor(rel);
    clone.First();
    EXPECT_EQ(clone.FieldByName("name").AsString(), "Circuit") << "the clone takes the handler";
}

// Posting to one dataset changes a second one through a clone, from inside the event. The result
// is read through the original cursor, which took no part in the change.
TEST(DatasetEdit, AClonePostingIntoTheSameDataDuringAnEventIsSeen) {
    Dataset list("repairitem_", PeopleSchema());
    Dataset log("twoitem_", PeopleSchema());
    Dataset logClone("clntwoitem_");
    logClone.CloneCursor(log);
    logClone.SetIndexFieldNames("id");
    list.AfterPost = [&](Dataset& ds) {
        const int id = ds.FieldByName("id").AsInteger();
        // Works as a switch: an id not yet in the log is added, one already there is removed.
        // FindKey leaves the clone on the record it found, so Delete hits the right one. Posting
        // 1, 2, 1 adds 1, adds 2 and removes 1, leaving only 2.
        if (!logClone.FindKey({id})) {
            logClone.Append();
            logClone.FieldByName("id").SetAsInteger(id);
            logClone.Post();
        } else {
            logClone.Delete();
        }
    };
    AddPeople(list, {{1, "a", 0}, {2, "b", 0}, {1, "c", 0}});
    EXPECT_EQ(Ids(log), (V{2}));
}

} // namespace
} // namespace dataset::test
