/*
 * Checks the record store, the profile table around it and the conversions from and to the old
 * fixed layouts against literal words. Most inputs are built by adding records to a store and
 * wrapping the result as a profile table; the malformed ones are written out by hand. Expected
 * failures run through a helper that turns a thrown SdkError into a comparable value, so one table
 * of cases can mix errors and successes. The old-layout tests use distinct byte values, which
 * shows where each byte of a record lands.
 */
#include <gtest/gtest.h>

#include "hal/records/record_tables.h"

using namespace marlix;

namespace {

// The outcome of a call. The defaults, S_OK and no text, stand for a call that threw nothing.
struct Raised {
    HRESULT hr = S_OK;
    std::string text;
};

// Runs f and reports its SdkError as a value. Other exceptions pass through and fail the test, so
// an error of the wrong type cannot look like a refusal.
template <class F>
Raised Catch(F&& f) {
    try {
        f();
    } catch (const SdkError& e) {
        return {e.hr(), e.description()};
    }
    return {};
}

// Gives n consecutive values, so that a word moved to the wrong place shows up as a wrong number.
Words Range(LONG first, size_t n) {
    Words w;
    for (size_t i = 0; i < n; ++i)
        w.push_back(first + static_cast<LONG>(i));
    return w;
}

// A profile table from records given as (id, words), in that order.
Words Profile(std::initializer_list<std::pair<LONG, Words>> records) {
    // Ids should differ within one list: AddRecord replaces the words of an id it already has, so
    // a repeated id would not give a second header entry.
    TFreeformDataTable t;
    for (const auto& [id, data] : records)
        t.AddRecord(id, data);
    return MakeProfileTable(t.GetDataTable());
}

} // namespace

TEST(MarlixRecordsTables, HeaderPacksTwoBytesToAWord) {
    TFreeformDataTable t;
    // Four items give H = 4 / 2 + 1 = 3. The bytes 3, 1, 26, 7, 4, 251 then pack into the three
    // words below. No data words follow, which SetHeader allows.
    t.SetHeader(Words{1, 26, 7, 4});
    EXPECT_EQ(t.GetDataTable(), (Words{0x0103, 0x071A, 0xFB04}));
    EXPECT_EQ(t.ExtractHeader(), (Words{1, 26, 7, 4}));
    t.SetHeader(std::nullopt);
    EXPECT_EQ(t.GetDataTable(), (Words{0xFB01}));

    TFreeformDataTable empty;
    // A table that is present but has no words reads like the empty table, and AddRecord can still
    // start from it.
    empty.SetDataTable(Words{});
    EXPECT_EQ(empty.ExtractHeader(), Words{});
    EXPECT_EQ(empty.ExtractRecord(1), Words{});
    empty.AddRecord(2, {5});
    EXPECT_EQ(empty.GetDataTable(), (Words{0x0202, 0xFB01, 5}));

    TFreeformDataTable none;
    EXPECT_FALSE(none.HasData());
    EXPECT_EQ(none.GetDataTable(), (Words{0xFB00}));
    EXPECT_EQ(none.ExtractHeader(), Words{});
    EXPECT_EQ(none.ExtractData(), Words{});
}

TEST(MarlixRecordsTables, RecordsKeepTheOrderOfTheirFirstAddition) {
    TFreeformDataTable t;
    t.AddRecord(7, {10, 11, 12, 13});
    EXPECT_EQ(t.GetDataTable(), (Words{0x0702, 0xFB04, 10, 11, 12, 13}));
    const Words q1 = Range(100, 26);
    t.AddRecord(1, q1);
    // The second record lengthens the header from two words to three, so record 7's data shifts by
    // one word while its content stays.
    Words expected{0x0703, 0x0104, 0xFB1A, 10, 11, 12, 13};
    expected.insert(expected.end(), q1.begin(), q1.end());
    EXPECT_EQ(t.GetDataTable(), expected);
    EXPECT_EQ(t.ExtractRecord(1), q1);
    EXPECT_EQ(t.ExtractRecord(7), (Words{10, 11, 12, 13}));
    EXPECT_EQ(t.ExtractRecord(4), Words{});

    // Replacing record 7 with another length moves record 1's words, nothing else.
    t.AddRecord(7, {-1, 2});
    EXPECT_EQ(t.ExtractHeader(), (Words{7, 2, 1, 26}));
    EXPECT_EQ(t.ExtractRecord(7), (Words{-1, 2}));
    EXPECT_EQ(t.ExtractRecord(1), q1);
    // A record of length 0 reads the same as an absent one; only its header entry (5, 0) tells
    // them apart.
    t.AddRecord(5, {});
    EXPECT_EQ(t.ExtractRecord(5), Words{});
    EXPECT_EQ(t.ExtractHeader(), (Words{7, 2, 1, 26, 5, 0}));

    // The header still promises 2 + 26 + 0 words, but only two are left. ExtractData can still
    // return them, since it needs just the header.
    t.SetData({1, 2});
    EXPECT_EQ(t.ExtractData(), (Words{1, 2}));
    // The store is inconsistent at this point, yet the id error is expected, not the table error:
    // arguments are checked before the table is parsed. The same holds for the array length below,
    // where 256 is one more than a length byte can hold.
    EXPECT_EQ(Catch([&] { t.AddRecord(256, {}); }).hr, MakeHresult(0x80025F14));
    EXPECT_EQ(Catch([&] { t.AddRecord(3, Words(256, 0)); }).text,
              "Invalid Array Length in the record table");
}

TEST(MarlixRecordsTables, CompressAndDecompress) {
    EXPECT_EQ(TFreeformDataTable::CompressData({1, 2, 3}), (Words{0x0201, 0x0003}));
    // Items are taken modulo 256: -1 becomes 0xFF in the low byte and 263 becomes 7 in the high
    // byte.
    EXPECT_EQ(TFreeformDataTable::CompressData({-1, 256 + 7}), (Words{0x07FF}));
    // The end code is not treated specially here: 251 comes out as an ordinary byte.
    EXPECT_EQ(TFreeformDataTable::DeCompressData({0x0201, 0xFB03}), (Words{1, 2, 3, 251}));
}

TEST(MarlixRecordsTables, InconsistentTablesAreRefusedNotReadPastTheirEnd) {
    const Raised invalid{MakeHresult(0x80025F26), "Invalid ProfileTable."};
    struct Case {
        const char* what;
        Words table;
        bool badHeader;
    };
    // The first header claims five words in a table of one. The second has 0 where 251 belongs, in
    // the high byte of its third word. The third is a sound header whose record 7 claims four
    // words with three present.
    const Case cases[] = {
        {"header longer than the table", {0x0105}, true},
        {"header without its end code", {0x0103, 0x071A, 0x0004, 1, 2, 3, 4}, true},
        {"record running past the end", {0x0702, 0xFB04, 1, 2, 3}, false},
    };
    for (const Case& c : cases) {
        TFreeformDataTable t;
        t.SetDataTable(c.table);
        const Raised r = Catch([&] { t.ExtractRecord(7); });
        EXPECT_EQ(r.hr, invalid.hr) << c.what;
        EXPECT_EQ(r.text, invalid.text) << c.what;
        // Appending fails as well, because the new header has to be followed by the old records'
        // words, and those are incomplete.
        EXPECT_EQ(Catch([&] { t.AddRecord(9, {1}); }).hr, invalid.hr) << c.what;
        // A header without all of its data is still readable on its own.
        EXPECT_EQ(Catch([&] { t.ExtractHeader(); }).hr, c.badHeader ? invalid.hr : S_OK) << c.what;
    }
}

TEST(MarlixRecordsProfileTable, PaddingAlwaysAddsAtLeastOneWord) {
    struct Case {
        size_t recordWords;
        size_t total;
    };
    // The block word counts too: 31 record words make n = 32, already a multiple of 16, so a full
    // 16 zeros are added, giving 48. With 30, n = 31 and a single zero suffices.
    for (const Case& c : {Case{31, 48}, Case{30, 32}, Case{1, 16}, Case{15, 32}}) {
        const Words table = MakeProfileTable(Words(c.recordWords, 0xFB00));
        ASSERT_EQ(table.size(), c.total) << c.recordWords;
        EXPECT_EQ(table[0], static_cast<LONG>(0x8000 | (c.total / 16)));
        EXPECT_EQ(table.back(), 0);
    }
    // 240 words and the block word pad to 256, which is 16 blocks, one more than the four bits of
    // word 0 can count. The largest record table that fits has 238 words.
    EXPECT_EQ(Catch([] { MakeProfileTable(Words(240, 0)); }).hr, MakeHresult(0x80025B26));

    const Words good = Profile({{1, Range(0, 26)}, {7, {1, 2, 3, 4}}});
    EXPECT_TRUE(IsValidProfileTable(good));
    // Only word 0 is dropped; the zero padding stays behind the records and does no harm, as
    // readers go by the header's lengths.
    EXPECT_EQ(RecordTableOfProfileTable(good).size(), good.size() - 1);
    Words cut = good;
    cut.pop_back();
    EXPECT_FALSE(IsValidProfileTable(cut));
    Words noEnd = good;
    // Word 0 is the block word and the header takes words 1 to 3, so this clears the 251 in the
    // header's last word.
    noEnd[3] &= 0x00FF;
    EXPECT_FALSE(IsValidProfileTable(noEnd));
    EXPECT_FALSE(IsValidProfileTable({}));
    EXPECT_FALSE(IsValidProfileTable(Words{0x8001, 0x0010}));
    EXPECT_EQ(Catch([&] { RecordTableOfProfileTable(cut); }).hr, MakeHresult(0x80025B26));
}

TEST(MarlixRecordsOldLayout, FittingTableFromNewFollowsTheLayout) {
    // Record 1 supplies 24 words. The first 20 are copied unchanged, in two runs; the last four
    // get values whose bytes differ, because the old layout rearranges them.
    Words q1 = Range(0x0100, 24);
    q1[20] = 0x1234;
    q1[21] = 0x5678;
    q1[22] = 0x9ABC;
    q1[23] = 0x00EF;
    const Words table = Profile({{1, q1},
                                 {7, {0x0011, 0x2233, 0x0044, 0x0055}},
                                 {4, {}},
                                 {2, {0x0033}},
                                 {14, {0x4142, 0x4344, 0x4546}},
                                 {15, {0x5152, 0x5354, 0x5556}},
                                 {16, {}}});
    const Words w = GetOldFittingTableFromNew(table, true);
    ASSERT_EQ(w.size(), 43u);
    EXPECT_EQ(w[0], 0x4400);
    EXPECT_EQ(w[1], 0);
    EXPECT_EQ(w[3], 0x0100);
    EXPECT_EQ(w[12], 0x0109);
    // Words 20 and 21 are interleaved: 0x1234 and 0x5678 give 0x5612 from their high bytes and
    // 0x7834 from their low bytes. Word 22 is only byte-swapped.
    EXPECT_EQ(w[13], 0x5612);
    EXPECT_EQ(w[14], 0x7834);
    EXPECT_EQ(w[15], 0xBC9A);
    EXPECT_EQ(w[16], 0x010A);
    EXPECT_EQ(w[25], 0x0113);
    // Keylock, ADM, INR and beep; OC in the high byte of the flags; the ADM id (after the
    // rear microphone) sets the mode last: dual.
    const LONG flags = OPT_Keylock | OPT_ADM | OPT_INR | OPT_Beep;
    EXPECT_EQ(w[26], (flags << 8) | 0xEF);
    EXPECT_EQ(w[27], 2);
    EXPECT_EQ(w[28], 0x1100);
    EXPECT_EQ(w[29], 0x3322);
    EXPECT_EQ(w[30], 0x4400);
    EXPECT_EQ(w[31], 0x0455);
    EXPECT_EQ(w[32], 250);
    EXPECT_EQ(w[33], 0x339F);
    EXPECT_EQ(w[34], 0xF401);
    EXPECT_EQ(w[35], 0x9F00);
    // From here the two three-word records are stored one byte out of step, with their first word
    // last. For record 14 the bytes run 43, 44, 45, 46, 42, 41, starting in the high byte of word
    // 36 and ending in the low byte of word 39; record 15 continues from that word's high byte in
    // the same way.
    EXPECT_EQ(w[36], 0x4300 | 4);
    EXPECT_EQ(w[37], 0x4544);
    EXPECT_EQ(w[38], 0x4246);
    EXPECT_EQ(w[39], 0x5300 | 0x41);
    EXPECT_EQ(w[40], 0x5554);
    EXPECT_EQ(w[41], 0x5256);
    EXPECT_EQ(w[42], 0x51);
}

TEST(MarlixRecordsOldLayout, ModeAndFlagsFromTheHeaderIds) {
    const Words rear = Profile({{1, Range(0, 26)}, {7, {1, 2, 3, 4}}, {4, {}}});
    const Words w = GetOldFittingTableFromNew(rear, true);
    EXPECT_EQ(w[31] >> 8, 3);
    EXPECT_EQ(w[26] >> 8, OPT_Keylock);
    EXPECT_EQ(w[27], 0);
    // Absent optional records give the defaults.
    EXPECT_EQ(w[32], 250);
    // The high byte is where record 2's word goes when present (0x33 in the test above); 65 takes
    // its place when that record is missing.
    EXPECT_EQ(w[33], 65 * 256 + 0x9F);
    EXPECT_EQ((Words{w[36], w[37], w[38], w[39], w[40], w[41], w[42]}),
              (Words{4, 200, 11540, 70, 200, 11540, 30}));
    const Words none = GetOldFittingTableFromNew(rear, false);
    EXPECT_EQ(none[26] >> 8, 0);

    struct Case {
        LONG id;
        LONG mode;
        LONG flags;
    };
    const Case cases[] = {
        {3, 0, 0},
        {5, 1, 0},
        {6, 2, 0},
        {9, 4, OPT_FDM},
        {10, 4, OPT_MixedMode},
        {11, 0, OPT_CustomerFBC},
        {12, 0, OPT_CustomerFBC},
        {15, 0, OPT_OC},
    };
    for (const Case& c : cases) {
        // Three data words satisfy the ids whose records are read in full, such as 15; for the
        // others the id in the header is enough.
        const Words t = Profile({{1, Range(0, 26)}, {7, {1, 2, 3, 4}}, {c.id, {1, 2, 3}}});
        const Words o = GetOldFittingTableFromNew(t, false);
        EXPECT_EQ(o[31] >> 8, c.mode) << c.id;
        // The flags are split over two words: their low eight bits sit in the high byte of word 26
        // and the rest in word 27. Record 15 thus shows up as 2 in word 27.
        EXPECT_EQ((o[26] >> 8) | (o[27] << 8), c.flags) << c.id;
    }
}

TEST(MarlixRecordsOldLayout, MissingOrShortRecordsAreRefused) {
    struct Case {
        const char* what;
        Words table;
        uint32_t hr;
    };
    // An empty record counts as missing, while a short one makes the table invalid: record 1 needs
    // 24 words and record 7 needs four. The table {0x8001} is far shorter than its one block, yet
    // the missing record is what gets reported, so this conversion does not require an accepted
    // profile table first.
    const Case cases[] = {
        {"no record 1", Profile({{7, {1, 2, 3, 4}}}), 0x80028B0A},
        {"empty record 1", Profile({{1, {}}, {7, {1, 2, 3, 4}}}), 0x80028B0A},
        {"no record 7", Profile({{1, Range(0, 26)}}), 0x80028B0B},
        {"record 1 too short", Profile({{1, Range(0, 23)}, {7, {1, 2, 3, 4}}}), 0x80028B26},
        {"record 7 too short", Profile({{1, Range(0, 26)}, {7, {1, 2, 3}}}), 0x80028B26},
        {"INR record too short", Profile({{1, Range(0, 26)}, {7, {1, 2, 3, 4}}, {14, {1, 2}}}),
         0x80028B26},
        {"nothing at all", {}, 0x80028B26},
        {"no record table", {0x8001}, 0x80028B0A},
        {"header past the end", {0x8001, 0x0009}, 0x80028B26},
        {"record past the end", {0x8001, 0x0102, 0xFB1A, 1, 2}, 0x80028B26},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Catch([&] { GetOldFittingTableFromNew(c.table, false); }).hr, MakeHresult(c.hr))
            << c.what;
    EXPECT_EQ(Catch([] { GetNewFittingTableFromOld(Words(42, 0)); }).hr, MakeHresult(0x80028B26));
}

TEST(MarlixRecordsOldLayout, RoundTripKeepsTheFittingWords) {
    // Every optional record, so that the flags say INR and OC are present. The ADM id comes
    // after the telecoil input and sets the mode to dual, which adds no input record back.
    Words q1 = Range(0x0200, 24);
    q1[23] = 0x0077;
    const Words table = Profile({{1, q1},
                                 {7, {0x0011, 0x2233, 0x00F4, 0x0005}},
                                 {5, {}},
                                 {2, {0x0021}},
                                 {9, {0x0007}},
                                 {10, {0x00FE}},
                                 {14, {0x4142, 0x4344, 0x4546}},
                                 {12, {524, 2500, 6500}},
                                 {15, {0x5152, 0x5354, 0x5556}}});
    const Words old = GetOldFittingTableFromNew(table, true);
    const NewFittingTable back = GetNewFittingTableFromOld(old);
    EXPECT_TRUE(back.keylock);

    // The HAL pads the converted table; it is then an accepted profile table.
    Words padded = back.table;
    padded.resize((padded.size() + 15) / 16 * 16, 0);
    EXPECT_EQ(static_cast<size_t>(back.table[0]) * 16, padded.size());
    // The same keylock value is needed as in the first conversion, because it is part of the flags
    // in word 26, which is compared below.
    const Words again = GetOldFittingTableFromNew(padded, true);
    for (size_t i = 3; i <= 42; ++i)
        EXPECT_EQ(again[i], old[i]) << "word " << i;

    TFreeformDataTable t;
    // The block word goes first, since the store expects the header at the start.
    t.SetDataTable(Words(back.table.begin() + 1, back.table.end()));
    // The old layout keeps 24 words of record 1; the way back fills it up to 26 with two words of
    // 1000.
    Words q1back = q1;
    q1back.push_back(1000);
    q1back.push_back(1000);
    EXPECT_EQ(t.ExtractRecord(1), q1back);
    // Signed bytes come back signed.
    EXPECT_EQ(t.ExtractRecord(7), (Words{0x11, 0x2233, -12, 5}));
    EXPECT_EQ(t.ExtractRecord(10), (Words{-2}));
    EXPECT_EQ(t.ExtractRecord(14), (Words{0x4142, 0x4344, 0x4546}));
    EXPECT_EQ(t.ExtractRecord(15), (Words{0x5152, 0x5354, 0x5556}));
    EXPECT_EQ(t.ExtractRecord(12), (Words{524, 2500, 6500}));
    // The order is the converter's own, not that of the input. Record 5 is gone because the mode
    // became dual, and an empty record 11 appears although only 12 went in; both ids raise the
    // same flag.
    EXPECT_EQ(t.ExtractHeader(),
              (Words{1, 26, 7, 4, 2, 1, 9, 1, 14, 3, 12, 3, 11, 0, 10, 1, 15, 3}));
}

TEST(MarlixRecordsOldLayout, BlockCountCoversTheWholePaddedTable) {
    // A record table of exactly 48 words: the block word and the padding need a fourth block.
    const Words table = Profile({{1, Range(0, 26)},
                                 {7, {1, 2, 3, 4}},
                                 {2, {9}},
                                 {14, {1, 2, 3}},
                                 {12, {524, 2500, 6500}},
                                 {11, {}},
                                 {15, {1, 2, 3}}});
    const NewFittingTable back = GetNewFittingTableFromOld(GetOldFittingTableFromNew(table, false));
    // Seven records need 16 header bytes, or 8 words, and their data is 26 + 4 + 1 + 3 + 3 + 0 + 3
    // = 40. With the block word that makes 49; counting the 48 record words alone would give 3
    // blocks, one too few.
    ASSERT_EQ(back.table.size(), 49u);
    EXPECT_EQ(back.table[0], 4);
    EXPECT_FALSE(back.keylock);
}

TEST(MarlixRecordsOldLayout, CalibrationTableToRecordLayout) {
    Words w(38, 0);
    w[0] = 259;
    w[1] = 64;
    w[2] = 516;
    w[3] = 0xF60A; // output reference -10, low byte 10
    for (int i = 4; i <= 18; ++i)
        w[i] = ((i - 4) << 8) | (0xF0 + (i - 4));
    w[19] = 0x0300;
    for (int i = 20; i <= 34; ++i)
        w[i] = 0x0102;
    w[35] = 0xFE00;
    w[36] = 0x1234;
    w[37] = 0x4107; // bulk delay 65 (> 64: 6), telecoil 7
    ASSERT_TRUE(IsOldCalibrationTable(w));
    // Only the low byte of word 3 is compared: 0xF60A passes as 10 because its high byte carries
    // the output reference.
    EXPECT_FALSE(IsOldCalibrationTable(Words{259, 64, 516, 11}));

    const Words out = GetCalibrationTableFromOld(w);
    // Nine header words, 38 data words and the block word make 48, so three whole blocks are
    // filled before any padding.
    ASSERT_EQ(out.size() % 16, 0u);
    EXPECT_EQ(static_cast<size_t>(out[0]) * 16, out.size());
    TFreeformDataTable t;
    t.SetDataTable(Words(out.begin() + 1, out.end()));
    EXPECT_EQ(t.ExtractHeader(), (Words{3, 1, 1, 16, 4, 1, 2, 16, 6, 1, 5, 1, 7, 1, 9, 1}));
    // The reference is the high byte of word 3 read as signed: 0xF6 is -10. Word 35 gives -2 from
    // 0xFE likewise.
    EXPECT_EQ(t.ExtractRecord(PELAGON_CALID_OUTPUT_REF), (Words{-10}));
    const Words output = TFreeformDataTable::DeCompressData(t.ExtractRecord(PELAGON_CALID_OUTPUT));
    ASSERT_EQ(output.size(), 32u);
    // lo(w4) twice, then hi(w4+i), lo(w5+i): the bytes as they were, packed.
    EXPECT_EQ((Words{output[0], output[1], output[2], output[3], output[4]}),
              (Words{0xF0, 0xF0, 0x00, 0xF1, 0x01}));
    EXPECT_EQ(t.ExtractRecord(PELAGON_CALID_GAIN_REF), (Words{3}));
    EXPECT_EQ(t.ExtractRecord(PELAGON_CALID_MIC_SENSE), (Words{-2}));
    // The two bytes of word 36 change places.
    EXPECT_EQ(t.ExtractRecord(PELAGON_CALID_MIC_DELAY), (Words{0x3412}));
    EXPECT_EQ(t.ExtractRecord(PELAGON_CALID_TCOIL_SENSE), (Words{7}));
    EXPECT_EQ(t.ExtractRecord(PELAGON_CALID_FBC_BULK_DELAY), (Words{6}));
    // 64 is the last bulk delay taken over as it is; 65 above was replaced by 6.
    w[37] = 0x4007;
    const Words out64 = GetCalibrationTableFromOld(w);
    t.SetDataTable(Words(out64.begin() + 1, out64.end()));
    EXPECT_EQ(t.ExtractRecord(PELAGON_CALID_FBC_BULK_DELAY), (Words{64}));

    // One word fewer than the layout needs, since word 37 is the last one read.
    const Raised r = Catch([] { GetCalibrationTableFromOld(Words(37, 0)); });
    EXPECT_EQ(r.hr, MakeHresult(0x80028B24));
    EXPECT_EQ(r.text, "Invalid calibration in the hearing instrument.");
}
