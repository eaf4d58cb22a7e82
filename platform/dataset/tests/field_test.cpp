// Field values: bit-exact floats, nulls, conversions, text sizes and dates.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "helpers.h"

namespace dataset::test {
namespace {

// Values that a detour through text or a normalising step would easily damage: both signs of zero,
// the smallest subnormals, the extremes, the infinities, and fractions with no exact binary form.
const double kFloats[] = {0.0,
                          -0.0,
                          0.1,
                          -1.5e300,
                          std::numeric_limits<double>::denorm_min(),
                          -std::numeric_limits<double>::denorm_min(),
                          std::numeric_limits<double>::min(),
                          std::numeric_limits<double>::max(),
                          std::numeric_limits<double>::lowest(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(),
                          3.0,
                          45000.123456789};

// The same values are read from the dataset that wrote them, from a file loaded whole and from a
// file opened for write-back, so neither storage nor file format may alter a bit.
TEST(DatasetField, FloatsAndDatesComeBackBitForBitFromMemoryAndFromFiles) {
    TempDir dir;
    Dataset ds("floats_", Schema().Float64("f").DateTime("dt"));
    for (double d : kFloats) {
        ds.Append();
        ds.FieldByName("f").SetAsFloat(d);
        ds.FieldByName("dt").SetAsDateTime(d);
        ds.Post();
    }
    // The NaN record is the last one, and its "dt" stays null. The loops below rely on finding it
    // directly after the listed values.
    ds.Append();
    ds.FieldByName("f").SetAsFloat(std::numeric_limits<double>::quiet_NaN());
    ds.Post();
    ds.SaveToFile(dir.File("floats_.cds"));

    // No schema is given here; the fields come from the file.
    Dataset whole("floats_");
    whole.LoadFromFile(dir.File("floats_.cds"));
    Dataset owned("floats_");
    owned.OpenWriteBack(dir.File("floats_.cds"));
    for (Dataset* d : {&ds, &whole, &owned}) {
        d->First();
        for (double expected : kFloats) {
            SCOPED_TRACE(expected);
            // The bit patterns are compared because 0.0 == -0.0 is true, so a lost sign would pass
            // an ordinary comparison.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(d->FieldByName("f").AsFloat()),
                      std::bit_cast<std::uint64_t>(expected));
            // The date field stores any double unchanged, even infinity, which has no calendar
            // date. The refusal comes only when such a value is decoded or formatted.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(d->FieldByName("dt").AsDateTime()),
                      std::bit_cast<std::uint64_t>(expected));
            d->Next();
        }
        // After one Next for each listed value the cursor stands on the NaN record. NaN is not
        // equal even to itself, so isnan is used here.
        EXPECT_TRUE(std::isnan(d->FieldByName("f").AsFloat())) << "a NaN stays a NaN, not null";
        EXPECT_FALSE(d->FieldByName("f").IsNull());
    }
}

// Writes one record of nulls and one of zero or empty values, then checks in memory and after both
// ways of reading the file that they can still be told apart.
TEST(DatasetField, NullIsDistinctFromZeroAndEmptyInEveryType) {
    TempDir dir;
    const Schema schema = Schema()
                              .Int16("i16")
                              .Int32("i32")
                              .Float64("f")
                              .Boolean("b")
                              .String("s", 5)
                              .Memo("m")
                              .Blob("bl")
                              .Date("d")
                              .DateTime("dt");
    Dataset ds("nulls_", schema);
    ds.Append(); // every field null
    ds.FieldByName("i16").Clear();
    ds.Post();
    ds.Append(); // every field zero or empty
    // The integer 0 is converted by each field to its own type, so the float and date fields get a
    // true zero, not a null.
    for (const char* n : {"i16", "i32", "f", "d", "dt"})
        ds.FieldByName(n).SetAsInteger(0);
    ds.FieldByName("b").SetAsBoolean(false);
    for (const char* n : {"s", "m", "bl"})
        ds.FieldByName(n).SetAsString("");
    ds.Post();
    ds.SaveToFile(dir.File("nulls_.cds"));
    Dataset back("nulls_", schema);
    back.LoadFromFile(dir.File("nulls_.cds"));
    Dataset owned("nulls_", schema);
    owned.OpenWriteBack(dir.File("nulls_.cds"));
    for (Dataset* d : {&ds, &back, &owned}) {
        d->First();
        for (std::size_t i = 0; i < d->FieldCount(); ++i) {
            SCOPED_TRACE(d->Fields(i).Name());
            EXPECT_TRUE(d->Fields(i).IsNull());
            // Text alone cannot show the difference: a null reads as "", just as an empty string
            // does. Code that cares has to ask IsNull.
            EXPECT_EQ(d->Fields(i).AsString(), "");
        }
        EXPECT_EQ(d->FieldByName("i32").AsInteger(), 0) << "null reads as 0";
        d->Next();
        for (std::size_t i = 0; i < d->FieldCount(); ++i) {
            SCOPED_TRACE(d->Fields(i).Name());
            EXPECT_FALSE(d->Fields(i).IsNull());
        }
    }
}

// A write either keeps the full value or throws FieldError and leaves the field as it was. All
// cases share one record that is never posted.
TEST(DatasetField, WritesConvertWithoutLossOrFail) {
    struct Case {
        const char* field;
        Value value;
        const char* asString; // nullptr: FieldError
    };
    // Whole numbers pass into integer fields and 2.5 does not. The limits are tried just past the
    // edge: 1 << 31 is one more than the largest Int32, and 32768 one more than the largest Int16.
    // A string's size counts characters, not bytes. The byte C3 must be followed by a continuation
    // byte, which 28 is not. The date 100.75 shows only its day, 100 days after 1899-12-30.
    const Case cases[] = {
        {"i32", Value("12"), "12"},
        {"i32", Value(" -7 "), "-7"},
        {"i32", Value(3.0), "3"},
        {"i32", Value(2.5), nullptr},
        {"i32", Value("12a"), nullptr},
        {"i32", Value(true), nullptr},
        {"i32", Value(std::int64_t{1} << 31), nullptr},
        {"i16", Value(-32768), "-32768"},
        {"i16", Value(32768), nullptr},
        {"f", Value(7), "7"},
        {"f", Value("0.25"), "0.25"},
        {"f", Value("1,5"), nullptr},
        {"b", Value("TRUE"), "True"},
        {"b", Value(0), "False"},
        {"b", Value(2), nullptr},
        {"s", Value(42), "42"},
        {"s", Value("ääääö"), "ääääö"}, // five characters, ten bytes
        {"s", Value("abcdef"), nullptr},
        {"s", Value("\xC3\x28"), nullptr}, // not UTF-8
        {"d", Value(100.75), "1900-04-09"},
        {"dt", Value("2001-03-15 10:20:30"), "2001-03-15 10:20:30"},
        {"dt", Value("15.3.2001"), nullptr},
    };
    Dataset ds("conv_", Schema()
                            .Int16("i16")
                            .Int32("i32")
                            .Float64("f")
                            .Boolean("b")
                            .String("s", 5)
                            .Date("d")
                            .DateTime("dt"));
    ds.Append();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " <- " + (c.asString ? c.asString : "(refused)"));
        // Clearing first gives the refused cases a known start: if the field is still null
        // afterwards, no part of the value was stored.
        ds.FieldByName(c.field).Clear();
        if (!c.asString) {
            EXPECT_THROW(ds.FieldByName(c.field).SetValue(c.value), FieldError);
            EXPECT_TRUE(ds.FieldByName(c.field).IsNull()) << "a refused write changes nothing";
        } else {
            ds.FieldByName(c.field).SetValue(c.value);
            EXPECT_EQ(ds.FieldByName(c.field).AsString(), c.asString);
        }
    }
}

// Reading is more lenient than writing: a fraction is rounded to an integer here, while writing
// 2.5 to an integer field is refused.
TEST(DatasetField, ReadsConvertAsTheClassLibraryDid) {
    Dataset ds("conv_", Schema().Float64("f").String("s", 10).Blob("b").Boolean("flag"));
    ds.Append();
    struct Case {
        double value;
        int rounded;
    };
    // Halves go to the even neighbour, so 2.5 becomes 2 but 3.5 becomes 4, and -2.5 becomes -2.
    // Rounding halves away from zero would give 3 and -3.
    for (const Case& c : {Case{2.5, 2}, Case{3.5, 4}, Case{-2.5, -2}, Case{2.4999, 2}}) {
        ds.FieldByName("f").SetAsFloat(c.value);
        EXPECT_EQ(ds.FieldByName("f").AsInteger(), c.rounded) << c.value;
    }
    // Rounding does not excuse a value out of range: 1e10 does not fit in 32 bits, so the read
    // throws instead of wrapping round.
    ds.FieldByName("f").SetAsFloat(1e10);
    EXPECT_THROW(ds.FieldByName("f").AsInteger(), FieldError);
    ds.FieldByName("s").SetAsString("4");
    EXPECT_EQ(ds.FieldByName("s").AsInteger(), 4) << "a memory count stored as text";
    ds.FieldByName("s").SetAsString("four");
    EXPECT_THROW(ds.FieldByName("s").AsInteger(), FieldError);
    // Zero bytes at the start and the end show that the length is kept separately and that the
    // data does not stop at the first zero.
    const Bytes bytes = {0, 1, 2, 0xFF, 0};
    ds.FieldByName("b").SetAsBytes(bytes);
    EXPECT_EQ(ds.FieldByName("b").AsBytes(), bytes);
    EXPECT_THROW(ds.FieldByName("b").AsInteger(), FieldError);
    ds.FieldByName("flag").SetAsBoolean(true);
    EXPECT_THROW(ds.FieldByName("flag").AsFloat(), FieldError);
    EXPECT_EQ(ds.FieldByName("F").Name(), "f") << "names match without case";
    // FindField answers an unknown name with a null pointer, FieldByName with an exception, so
    // only the result of the first needs testing.
    EXPECT_EQ(ds.FindField("nope"), nullptr);
    EXPECT_THROW(ds.FieldByName("nope"), FieldError);
}

TEST(DatasetField, DatesCountDaysFrom1899December30) {
    struct Case {
        DateTimeParts parts;
        double value;
    };
    // Before day 0 the fraction still counts forward from midnight, although the number is
    // negative: -1.25 is day -1 at 06:00, not a quarter day before it. Taking the floor would give
    // day -2 at 18:00.
    const Case cases[] = {
        {{1899, 12, 30}, 0.0},         {{1900, 1, 1}, 2.0},        {{2000, 3, 15}, 36600.0},
        {{2001, 3, 15, 18}, 36965.75}, {{1899, 12, 29, 6}, -1.25}, {{1800, 1, 1, 12}, -36522.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(EncodeDateTime(c.parts), c.value);
        const DateTimeParts back = DecodeDateTime(c.value);
        EXPECT_EQ(back.year, c.parts.year);
        EXPECT_EQ(back.month, c.parts.month);
        EXPECT_EQ(back.day, c.parts.day);
        EXPECT_EQ(back.hour, c.parts.hour);
    }
    EXPECT_EQ(ParseDateTime(FormatDateTime(36965.75)), 36965.75);
    // The value is about 9 microseconds short of midnight. Rounding to whole seconds has to carry
    // into the date; otherwise the text would show 24:00:00 or the wrong day.
    EXPECT_EQ(FormatDateTime(0.9999999999), "1899-12-31 00:00:00") << "rounds to the next day";

    // The calendar runs from 0001-01-01 to 9999-12-31, each to its last moment; whatever lies
    // beyond, or rounds to beyond, is no date.
    struct Edge {
        double value;
        const char* text; // nullptr: refused
    };
    // Day -693593 is 0001-01-01 and day 2958465 is 9999-12-31. The second entry is an instant
    // before the end of the first day, so it rounds up to 0001-01-02; the entry before it is one
    // whole day too early and is refused.
    const Edge edges[] = {
        {-693594.0, nullptr},
        {-693593.9999999999, "0001-01-02 00:00:00"},
        {-693593.5, "0001-01-01 12:00:00"},
        {-693593.0, "0001-01-01 00:00:00"},
        {2958465.5, "9999-12-31 12:00:00"},
        {2958465.9999999999, nullptr},
        {2958466.0, nullptr},
        {2958466.5, nullptr},
        {std::numeric_limits<double>::infinity(), nullptr},
    };
    for (const Edge& e : edges) {
        SCOPED_TRACE(e.value);
        if (!e.text) {
            EXPECT_THROW(DecodeDateTime(e.value), FieldError);
            EXPECT_THROW(FormatDate(e.value), FieldError);
            continue;
        }
        EXPECT_EQ(FormatDateTime(e.value), e.text);
        // The texts are compared, not the numbers, because formatting to seconds may already have
        // rounded the value.
        EXPECT_EQ(FormatDateTime(ParseDateTime(e.text)), e.text) << "reads back";
    }
    // 2001 is not a leap year, so the day is refused rather than carried over to March 1.
    EXPECT_THROW(EncodeDate(2001, 2, 29), FieldError);
    EXPECT_THROW(DecodeDateTime(std::nan("")), FieldError);
}

// One fault per line: two field names that differ only in case, a string of size 0, an index on an
// unknown field, an index on a blob, and two index names that differ only in case. The constructor
// throws, so no dataset with such a schema comes to exist.
TEST(DatasetField, SchemaErrorsAreReportedWhenTheDatasetIsMade) {
    EXPECT_THROW(Dataset("bad_", Schema().Int32("a").Int32("A")), FieldError);
    EXPECT_THROW(Dataset("bad_", Schema().String("s", 0)), FieldError);
    EXPECT_THROW(Dataset("bad_", Schema().Int32("a").Index({"i", "b"})), FieldError);
    EXPECT_THROW(Dataset("bad_", Schema().Blob("a").Index({"i", "a"})), FieldError);
    EXPECT_THROW(Dataset("bad_", Schema().Int32("a").Index({"i", "a"}).Index({"I", "a"})),
                 FieldError);
}

// The handler runs after the value is stored, since it reads the new text from the field it is
// given. It also gets the dataset itself, not a copy.
TEST(DatasetField, OnFieldChangeFollowsEveryStoredValueSet) {
    Dataset ds("people", PeopleSchema());
    std::vector<std::string> changed;
    ds.OnFieldChange = [&](Dataset& d, Field& f) {
        EXPECT_EQ(&d, &ds);
        changed.push_back(f.Name() + "=" + f.AsString());
    };
    ds.Append();
    ds.FieldByName("id").SetAsInteger(1);
    ds.FieldByName("NAME").SetAsString("Ann");
    // Clearing counts as a change even though "grp" was null already, and is logged with empty
    // text. The write through "NAME" is logged as "name", the spelling in the schema.
    ds.FieldByName("grp").Clear();
    ds.Post();
    EXPECT_EQ(changed, (std::vector<std::string>{"id=1", "name=Ann", "grp="}));
    // A refused value is no change.
    ds.Edit();
    EXPECT_THROW(ds.FieldByName("name").SetAsString(std::string(30, 'x')), FieldError);
    // Still the three entries from before: neither Post, nor Edit, nor the refused write called
    // the handler.
    EXPECT_EQ(changed.size(), 3u);
}

} // namespace
} // namespace dataset::test
