// Index order, key searches, Locate and unique indexes.
#include <gtest/gtest.h>

#include "helpers.h"

namespace dataset::test {
namespace {

using V = std::vector<int>;

// Records chosen so that each option changes the order: mixed case, equal keys, a null.
const std::vector<Person> kPeople = {
    {1, "beta", 2}, {2, "Alpha", 1}, {3, "alpha", 2},
    {4, "Beta", 1}, {5, nullptr, 2}, {6, "gamma", 1},
};

// Each definition is tried on a fresh dataset with the same six records, and the whole id sequence
// is compared. For "grp;name" group 1 comes first as Alpha, Beta, gamma (2, 4, 6), then group 2 as
// null, alpha, beta (5, 3, 1).
TEST(DatasetIndex, OrdersByCompoundDescendingAndCaseInsensitiveDefinitions) {
    struct Case {
        const char* label;
        IndexDef def;
        V expected;
    };
    const Case cases[] = {
        // With case, capitals sort first (code point order); null sorts before everything;
        // equal keys keep the natural order.
        {"name", {"i", "name"}, {5, 2, 4, 3, 1, 6}},
        {"name without case", {"i", "name", ixCaseInsensitive}, {5, 2, 3, 1, 4, 6}},
        {"name descending", {"i", "name", ixDescending}, {6, 1, 3, 4, 2, 5}},
        {"grp;name", {"i", "grp;name"}, {2, 4, 6, 5, 3, 1}},
        {"grp descending only", {"i", "grp;name", ixNone, "grp"}, {5, 3, 1, 2, 4, 6}},
        {"name without case, then grp", {"i", "name;grp", ixNone, "", "NAME"}, {5, 2, 3, 4, 1, 6}},
        {"all descending, no case",
         {"i", "GRP;Name", ixDescending | ixCaseInsensitive},
         {1, 3, 5, 6, 4, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Dataset ds("people_", PeopleSchema());
        AddPeople(ds, kPeople);
        ds.AddIndex(c.def);
        // The index was added as "i" and is chosen as "I", so index names are matched without
        // case.
        ds.SetIndexName("I");
        EXPECT_EQ(Ids(ds), c.expected);
    }
    Dataset ds("people_", PeopleSchema());
    AddPeople(ds, kPeople);
    // Field lists allow a blank after the semicolon and any case. Group 1 holds ids 2, 4 and 6,
    // group 2 holds 1, 3 and 5.
    ds.SetIndexFieldNames("GRP; id");
    EXPECT_EQ(Ids(ds), (V{2, 4, 6, 1, 3, 5}));
    EXPECT_THROW(ds.SetIndexFieldNames("grp;nope"), FieldError);
    EXPECT_EQ(Ids(ds), (V{2, 4, 6, 1, 3, 5})) << "a failed change keeps the index";
}

TEST(DatasetIndex, ChangingTheIndexKeepsTheCurrentRecordAndFollowsEdits) {
    Dataset ds("people_", PeopleSchema());
    AddPeople(ds, kPeople);
    ASSERT_TRUE(ds.Locate("id", {3}));
    ds.SetIndexFieldNames("name");
    EXPECT_EQ(ds.FieldByName("id").AsInteger(), 3);
    // By name the ids run 5, 2, 4, 3, 1, 6, so record 3 is fourth.
    EXPECT_EQ(ds.RecNo(), 4);
    ds.Edit();
    // "zz" sorts after "gamma", so posting moves the record to the end: 5, 2, 4, 1, 6, 3.
    ds.FieldByName("name").SetAsString("zz");
    ds.Post();
    EXPECT_EQ(ds.FieldByName("id").AsInteger(), 3) << "the cursor moves with the posted record";
    EXPECT_EQ(ds.RecNo(), 6);
    ds.SetIndexFieldNames("");
    EXPECT_EQ(ds.RecNo(), 3) << "back in natural order";
}

TEST(DatasetIndex, FindKeyMatchesLeadingFieldsAndAMissLeavesTheCursor) {
    Dataset ds("people_", PeopleSchema());
    AddPeople(ds, kPeople);
    // The two indexes cover both search directions. Group 2 reads 5, 3, 1 in the descending one,
    // so a key of just {2} has to land on 5, the first of the group in index order.
    ds.AddIndex({"by_grp_name_ci", "grp;name", ixCaseInsensitive});
    ds.AddIndex({"by_grp_desc", "grp;id", ixDescending});
    struct Case {
        const char* index;
        std::vector<Value> key;
        int found; // id, or 0 for a miss
    };
    const Case cases[] = {
        {"by_grp_name_ci", {1}, 2},
        {"by_grp_name_ci", {2, "ALPHA"}, 3},
        {"by_grp_name_ci", {1, "beta"}, 4},
        {"by_grp_name_ci", {2, Value()}, 5},
        {"by_grp_name_ci", {1, "alph"}, 0}, // FindKey is exact, not a prefix
        {"by_grp_name_ci", {3}, 0},
        {"by_grp_name_ci", {"2", "gamma"}, 0}, // text converted to the integer 2
        {"by_grp_desc", {2}, 5},
        {"by_grp_desc", {1, 4}, 4},
        {"by_grp_desc", {1, 5}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.index) + " key of " + std::to_string(c.key.size()));
        ds.SetIndexName(c.index);
        // Every search starts from the last record, so a cursor that moves on a miss is noticed.
        // That record is 1 in the first index and 2 in the second, and no expected hit in the same
        // index is its own starting record except by real search.
        ds.Last();
        const int before = ds.FieldByName("id").AsInteger();
        EXPECT_EQ(ds.FindKey(c.key), c.found != 0);
        EXPECT_EQ(ds.FieldByName("id").AsInteger(), c.found ? c.found : before);
    }
    EXPECT_THROW(ds.FindKey({1, "a", 3}), FieldError) << "more values than index fields";
    EXPECT_THROW(ds.FindKey({"x"}), FieldError) << "not an integer";
    ds.SetIndexFieldNames("");
    // Without an index there are no key fields to match the values against, which is a wrong state
    // and not a miss.
    EXPECT_THROW(ds.FindKey({1}), StateError) << "natural order has no key";
}

TEST(DatasetIndex, FindNearestGoesToTheFirstKeyAtOrAfterElseTheLast) {
    Dataset ds("people_", PeopleSchema());
    AddPeople(ds, kPeople);
    // The case-sensitive order is null, Alpha, Beta, alpha, beta, gamma. "B" therefore stops at
    // Beta (4), "al" passes both capitals and stops at alpha (3), and "zzz" is past every key and
    // ends on the last record, 6.
    ds.SetIndexFieldNames("name");
    struct Case {
        const char* key;
        int id;
    };
    for (const Case& c : {Case{"B", 4}, Case{"Beta", 4}, Case{"al", 3}, Case{"b", 1},
                          Case{"zzz", 6}, Case{"", 2}}) {
        SCOPED_TRACE(c.key);
        ds.FindNearest({c.key});
        EXPECT_EQ(ds.FieldByName("id").AsInteger(), c.id);
    }
}

TEST(DatasetIndex, LocateGivesTheSameAnswerWithAndWithoutASuitableIndex) {
    struct Case {
        const char* fields;
        std::vector<Value> values;
        LocateOptions options;
        int found; // the one matching id, or 0
    };
    // Every case matches one record at most, so the answer cannot depend on the order in use. For
    // example, group 2 with the prefix "b" in any case leaves only beta, id 1, because Beta is in
    // group 1.
    const Case cases[] = {
        {"name", {"alpha"}, {}, 3},
        {"name", {"Alpha"}, {}, 2},
        {"name", {"gAMMA"}, {true, false}, 6},
        {"name", {"al"}, {}, 0},
        {"name", {"gam"}, {false, true}, 6},
        {"NAME", {"G"}, {true, true}, 6},
        {"grp;name", {2, "b"}, {true, true}, 1},
        {"name;grp", {"beta", 1}, {true, false}, 4},
        {"name", {Value()}, {}, 5},
        {"name", {"delta"}, {true, true}, 0},
        {"grp", {3}, {}, 0},
    };
    // Natural order scans; the indexes below let some cases use a binary search.
    const IndexDef indexes[] = {{"ix", "id"},
                                {"ix", "name"},
                                {"ix", "name", ixCaseInsensitive},
                                {"ix", "grp;name", ixCaseInsensitive | ixDescending}};
    // All cases run under each index, including indexes of no use to the search, and must give the
    // same result whichever way the search is done.
    for (const IndexDef& index : indexes) {
        Dataset ds("people_", PeopleSchema());
        AddPeople(ds, kPeople);
        ds.AddIndex(index);
        ds.SetIndexName("ix");
        for (const Case& c : cases) {
            SCOPED_TRACE("index " + index.fields + " options " + std::to_string(index.options) +
                         ", locate " + c.fields + " ci " +
                         std::to_string(c.options.caseInsensitive) + " partial " +
                         std::to_string(c.options.partialKey));
            // Moving to the last record first makes a miss checkable: the cursor must still be on
            // the same id afterwards.
            ds.Last();
            const int before = ds.FieldByName("id").AsInteger();
            EXPECT_EQ(ds.Locate(c.fields, c.values, c.options), c.found != 0);
            EXPECT_EQ(ds.FieldByName("id").AsInteger(), c.found ? c.found : before);
        }
    }
}

TEST(DatasetIndex, LocateTakesTheFirstMatchInTheCurrentOrder) {
    Dataset ds("people_", PeopleSchema());
    AddPeople(ds, kPeople);
    const LocateOptions prefixNoCase{true, true};
    struct Case {
        IndexDef index;
        int first;
    };
    // Both beta (1) and Beta (4) match the prefix without case. Descending ids and the
    // case-sensitive order put 4 first. Without case the two keys are equal and natural order
    // decides, so 1 comes first, even when the index is descending.
    for (const Case& c : {Case{{"ix", "id", ixDescending}, 4}, Case{{"ix", "name"}, 4},
                          Case{{"ix", "name", ixCaseInsensitive}, 1},
                          Case{{"ix", "name", ixCaseInsensitive | ixDescending}, 1}}) {
        Dataset clone("clone_");
        clone.CloneCursor(ds);
        // The number in the name is the count of definitions already there, which keeps it
        // different from earlier ones. The new definition is the last in the list, where the next
        // line picks it up.
        clone.AddIndex(
            {"ix" + std::to_string(clone.IndexDefs().size()), c.index.fields, c.index.options});
        clone.SetIndexName(clone.IndexDefs().back().name);
        ASSERT_TRUE(clone.Locate("name", {"b"}, prefixNoCase));
        EXPECT_EQ(clone.FieldByName("id").AsInteger(), c.first) << c.index.fields;
    }
    // Two fields need two values; a short list is an error here, unlike in FindKey, which accepts
    // leading fields alone.
    EXPECT_THROW(ds.Locate("name;grp", {"x"}), FieldError);
    EXPECT_THROW(ds.Locate("nope", {"x"}), FieldError);
}

TEST(DatasetIndex, NamedDescendingIndexOrdersSessionsNewestFirstWithRangesInIndexOrder) {
    Dataset ds("clientdata_", ClientDataSchema());
    for (int client : {2, 1})
        for (double d : {10.0, 30.0, 20.0}) {
            ds.Append();
            ds.FieldByName("clientidno").SetAsInteger(client);
            // Adding the client number makes each value show its owner: 12, 32 and 22 belong to
            // client 2, and 11, 31 and 21 to client 1.
            ds.FieldByName("sessdate_asfloat").SetAsFloat(d + client);
            ds.Post();
        }
    ds.SetIndexName("CLIENTDATA_index1");
    std::vector<double> seen;
    for (ds.First(); !ds.Eof(); ds.Next())
        seen.push_back(ds.FieldByName("sessdate_asfloat").AsFloat());
    EXPECT_EQ(seen, (std::vector<double>{32, 22, 12, 31, 21, 11}));
    // On a descending index the start of a range is the larger value.
    ds.SetRange({2, 25.0}, {1, 25.0});
    seen.clear();
    for (ds.First(); !ds.Eof(); ds.Next())
        seen.push_back(ds.FieldByName("sessdate_asfloat").AsFloat());
    // The range starts at (2, 25), which in descending order leaves out 32 and begins with 22. It
    // ends at (1, 25), so 31 is still inside and 21 and 11 are not.
    EXPECT_EQ(seen, (std::vector<double>{22, 12, 31}));
    EXPECT_TRUE(ds.FindKey({1, 31.0}));
    EXPECT_FALSE(ds.FindKey({1, 21.0})) << "outside the range";
    ds.SetIndexFieldNames("clientidno");
    EXPECT_FALSE(ds.HasRange()) << "a new index cancels the range";
}

TEST(DatasetIndex, UniqueIndexRefusesDuplicateKeys) {
    Dataset ds("counter_",
               Schema().Int32("counter").Int32("type_").Index({"u", "type_", ixUnique}));
    for (int t : {0, 99}) {
        ds.Append();
        ds.FieldByName("type_").SetAsInteger(t);
        ds.Post();
    }
    ds.Append();
    ds.FieldByName("type_").SetAsInteger(99);
    EXPECT_THROW(ds.Post(), KeyViolation);
    EXPECT_EQ(ds.GetState(), State::Insert) << "the failed post keeps the edit";
    // The refused record is still being edited, so changing its key is enough for the same edit to
    // be posted.
    ds.FieldByName("type_").SetAsInteger(4);
    ds.Post();
    ds.Edit();
    ds.FieldByName("counter").SetAsInteger(5); // its own key is no violation
    ds.Post();

    Dataset people("people_", PeopleSchema());
    AddPeople(people, kPeople);
    // Ids 2, 4 and 6 share group 1, so the index is refused as soon as it is added, before any new
    // post.
    EXPECT_THROW(people.AddIndex({"u", "grp", ixUnique}), KeyViolation);
    EXPECT_THROW(people.AddIndex({"u", "name", ixUnique | ixCaseInsensitive}), KeyViolation)
        << "alpha and Alpha are one key without case";
    // The same name was used in both refused calls, and adding it must still work now.
    people.AddIndex({"u", "name", ixUnique}); // with case they differ
    people.Append();
    // Record 6 already has this name, so the new index must also guard later posts.
    people.FieldByName("name").SetAsString("gamma");
    EXPECT_THROW(people.Post(), KeyViolation);
}

} // namespace
} // namespace dataset::test
