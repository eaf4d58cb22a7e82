// The calibration PSL on the whole road: the device's own calibration store written to the
// virtual chip's calibration table and read back from it, with the tables' worked values, the
// checks of a table and of each value, and a calibration read from the instrument driving the
// words of an activate.
#include <gtest/gtest.h>

#include <map>

#include "pelagon/feature_firmware.h"
#include "psl/calibration/calibration_psl.h"
#include "psl/pelagon_base/tests/pelagon_road.h"

using namespace pslroad;
using marlix::QueryAs;
using simpelagon::CalibrationTable;

namespace {

using Store = std::map<LONG, Words>;

// Runs the calibration PSL against a simulated chip and compares the words in the chip's table,
// the items in the device's store and the failures raised. A typical test connects, fills the
// store with Fill, calls SubmitData or AcquireData on it, then looks at dsp_ or at Contents. Tests
// of a refusal also check that the receiving side is unchanged. Cases looped inside one test share
// the fixture's chip and device, so each sets the store or the chip's table anew.
Words Padded(Words words, size_t size) {
    // Resizing also cuts, so size must be at least the number of words given; the empty table
    // {32769, 64257} becomes these two and 14 zeros.
    words.resize(size, 0);
    return words;
}

class CalibrationPslRoad : public PslRoad {
protected:
    void SetUp() override {
        PslRoad::SetUp();
        RegisterInProcess(testsupport::BinDir() + "/libMarlixPelagonCalibrationPsl.so", calPsl_);
    }
    // The device's store, paired with the calibration PSL at connect.
    ComPtr<ICalibration> Cal() {
        ComPtr<ICalibration> cal;
        // EXPECT rather than ASSERT, which cannot be used in a function that returns a value; on
        // failure the caller may get an empty pointer.
        EXPECT_EQ(device_->get_Calibration(cal.put()), S_OK);
        return cal;
    }
    static void Fill(ICalibration* cal, const std::vector<std::pair<LONG, Words>>& items) {
        // Clearing first makes the given items the whole content, so an empty list just empties
        // the store. A failed ASSERT leaves only Fill, not the calling test.
        ASSERT_EQ(cal->Clear(), S_OK);
        for (const auto& [id, values] : items)
            ASSERT_EQ(cal->Add(id, Ints(values).get()), S_OK);
    }
    // Sixteen per-channel values: the given ones first, then zeros.
    static Words Sixteen(const Words& first) {
        Words out = first;
        out.resize(16, 0);
        return out;
    }
    static Store Contents(ICalibration* cal) {
        Store out;
        EXPECT_EQ(cal->GoBOL(), S_OK);
        VARIANT_BOOL eol = VARIANT_FALSE;
        // NextItem moves the cursor, so the end is tested before each step and an empty store
        // gives an empty map. A failing get_EOL ends the loop too.
        while (cal->get_EOL(&eol) == S_OK && eol == VARIANT_FALSE) {
            LONG id = 0;
            ComPtr<IIntegerList> list;
            EXPECT_EQ(cal->NextItem(&id, list.put()), S_OK);
            Words values;
            LONG n = 0;
            if (list)
                list->get_Count(&n);
            for (LONG i = 0; i < n; ++i) {
                LONG v = 0;
                list->get_Items(i, &v);
                values.push_back(v);
            }
            // The map sorts by id, so comparisons ignore the order of items in the store; a
            // repeated id would keep its last values.
            out[id] = values;
        }
        return out;
    }
    // The chip's calibration table becomes words.
    void OnChipTable(int channels, const Words& words) {
        // The whole configuration is replaced, so channels must be the count the test connected
        // with.
        simpelagon::DspConfig config = Firmware(channels, 1);
        config.calibration = words;
        dsp_.set_config(config);
        // Cleared last, so that the log holds only what follows the new table.
        dsp_.ClearLog();
    }
    int CalibrationReads() const {
        int n = 0;
        for (const auto& e : dsp_.log())
            if (!e.is_long && e.command == 76)
                ++n;
        return n;
    }

    dynlib::Library calPsl_;
};

TEST_F(CalibrationPslRoad, TheDevicesStoreIsPairedWithTheCalibrationPsl) {
    // ASSERT_NO_FATAL_FAILURE is needed because a fatal failure inside the helper returns from the
    // helper only.
    ASSERT_NO_FATAL_FAILURE(ConnectOnly(32));
    ComPtr<ICalibration> cal = Cal();
    ASSERT_TRUE(cal);
    EXPECT_EQ(PslClassOf(cal.get()), CLSID_PelagonCalibrationPsl);
    ComPtr<IBasePSL> psl;
    ASSERT_EQ(cal->get_PSL(psl.put()), S_OK);
    LONG v = 0;
    ASSERT_EQ(psl->GetFirmwareID(&v), S_OK);
    EXPECT_EQ(v, 0x200);
    ASSERT_EQ(psl->GetFirmwareSubType(&v), S_OK);
    EXPECT_EQ(v, 2);
    // Another module as parent: refused, the store stays.
    ComPtr<IBaseModule> other;
    ASSERT_EQ(CoCreateInstance(CLSID_BeepTestModule, nullptr, CLSCTX_INPROC_SERVER,
                               IBaseModule::iid, other.put_void()),
              S_OK);
    EXPECT_EQ(Fails(psl->put_Parent(other.get())),
              (Failure{0x80026304u, "Parameter incompatible with current object."}));
    EXPECT_EQ(Fails(psl->put_Parent(nullptr)).hr, 0x80026304u);
    ComPtr<IBaseModule> parent;
    ASSERT_EQ(psl->get_Parent(parent.put()), S_OK);
    // Object identity is compared, since two interface pointers to one COM object need not be
    // equal.
    EXPECT_TRUE(marlix::SameObject(parent.get(), cal.get()));
}

TEST_F(CalibrationPslRoad, TheStoreIsWrittenAsTheInstrumentsTable) {
    Words sixteen;
    for (LONG i = 1; i <= 16; ++i)
        sixteen.push_back(i);
    struct Case {
        const char* what;
        std::vector<std::pair<LONG, Words>> items;
        Words table; // worked values
    };
    // The second word of the mic delay case is 2 + 5 * 256, with item id 5 in the high byte; the
    // third, 1 + 251 * 256, gives its length of one word and the end code 251, and the data
    // follows. Packed values go low byte first: outputs 1 and 2 become 1 + 2 * 256 = 513.
    const Case cases[] = {
        {"empty", {}, Padded({32769, 64257}, 16)},
        {"mic delay 625", {{5, {625}}}, Padded({32769, 1282, 64257, 625}, 16)},
        {"output 1 to 16",
         {{1, sixteen}},
         Padded({32769, 2 + 1 * 256, 8 + 251 * 256, 513, 3 + 4 * 256, 5 + 6 * 256, 7 + 8 * 256,
                 9 + 10 * 256, 11 + 12 * 256, 13 + 14 * 256, 15 + 16 * 256},
                16)},
        {"-1 per channel as the byte 255, -1 in a word as 65535",
         {{2, Sixteen({-1})}, {7, {-1}}},
         Padded({32769, 3 + 2 * 256, 8 + 7 * 256, 1 + 251 * 256, 255, 0, 0, 0, 0, 0, 0, 0, 65535},
                16)},
        // Header and data fill the first block: a second block of zeros follows.
        {"sixteen words",
         {{6, Words(13, 9)}},
         [] {
             // Three header words and 13 data words make exactly 16, and the block count in the
             // first word is then 2 (32770 = 0x8002), so the expected table has 32 words.
             Words t{32770, 2 + 6 * 256, 13 + 251 * 256};
             t.insert(t.end(), 13, 9);
             return Padded(t, 32);
         }()},
    };
    ASSERT_NO_FATAL_FAILURE(ConnectOnly(16));
    ComPtr<ICalibration> cal = Cal();
    for (const Case& c : cases) {
        Fill(cal.get(), c.items);
        ASSERT_EQ(cal->SubmitData(), S_OK) << c.what << com::TakeErrorDescription();
        // The expected words are worked out by hand, so a mistake shared by the PSL and the
        // simulated firmware would still show.
        EXPECT_EQ(dsp_.calibration(), c.table) << c.what;
        // The firmware's own encoding agrees.
        std::vector<simpelagon::CalItem> firmware;
        for (const auto& [id, values] : c.items)
            firmware.emplace_back(id, values);
        EXPECT_EQ(CalibrationTable(firmware), c.table) << c.what;
    }
}

TEST_F(CalibrationPslRoad, AValueTheInstrumentCannotHoldIsRefusedAndNothingIsSent) {
    ASSERT_NO_FATAL_FAILURE(ConnectOnly(16));
    ComPtr<ICalibration> cal = Cal();
    const Failure outOfRange{0x80026324u,
                             "A calibration value is out of range for the target DSP platform."};
    // In a signed byte 128 would come back as -128 and -129 as 127; in a signed word 65535 would
    // come back as -1.
    struct Case {
        LONG id;
        Words values;
    };
    // A per-channel value is one signed byte, any other a signed word: a value outside would
    // read back as another value.
    const Case cases[] = {{1, Sixteen({0, 128})}, {2, Sixteen({-129})}, {1, Sixteen({200})},
                          {5, {32768}},           {5, {65535}},         {5, {65536}},
                          {6, {-32769}}};
    Fill(cal.get(), {{5, {1}}});
    ASSERT_EQ(cal->SubmitData(), S_OK);
    const Words before = dsp_.calibration();
    for (const Case& c : cases) {
        // The valid item 7 stands beside the bad one to show that a refusal stops the whole table,
        // not just the bad item.
        Fill(cal.get(), {{7, {3}}, {c.id, c.values}});
        dsp_.ClearLog();
        EXPECT_EQ(Fails(cal->SubmitData()), outOfRange) << c.values.back();
        EXPECT_TRUE(DataCommands().empty());
        EXPECT_EQ(dsp_.calibration(), before);
        EXPECT_EQ(Contents(cal.get()), (Store{{7, {3}}, {c.id, c.values}})) << "store unchanged";
    }
    // The bounds themselves pass.
    Fill(cal.get(), {{1, Sixteen({-128, 127})}, {5, {-32768}}, {6, {32767}}});
    EXPECT_EQ(cal->SubmitData(), S_OK) << com::TakeErrorDescription();
    // More than six blocks cannot be held either.
    Fill(cal.get(), {{6, Words(95, 1)}});
    // Three header words and 95 data words make 98, over the 96 of six blocks.
    EXPECT_EQ(Fails(cal->SubmitData()), outOfRange);
}

// A per-channel item holds one value per channel of the instrument: any other count would be
// read back padded, or not at all.
TEST_F(CalibrationPslRoad, APerChannelItemOfAnotherCountThanTheChannelsIsRefused) {
    ASSERT_NO_FATAL_FAILURE(ConnectOnly(16));
    ComPtr<ICalibration> cal = Cal();
    const Failure outOfRange{0x80026324u,
                             "A calibration value is out of range for the target DSP platform."};
    Fill(cal.get(), {{5, {1}}});
    ASSERT_EQ(cal->SubmitData(), S_OK);
    const Words before = dsp_.calibration();
    struct Case {
        const char* what;
        LONG id;
        Words values;
    };
    // Packed in pairs, 15 and 16 values both fill 8 words, so the table alone could not tell them
    // apart. An empty per-channel list is a wrong count as well, not an absent item.
    const Case cases[] = {
        {"fifteen outputs (an odd count comes back with a sixteenth)", 1, Words(15, 3)},
        {"seventeen gains", 2, Words(17, 3)},
        {"thirty-two outputs", 1, Words(32, 3)},
        {"no gain at all", 2, {}},
    };
    for (const Case& c : cases) {
        Fill(cal.get(), {{7, {3}}, {c.id, c.values}});
        dsp_.ClearLog();
        EXPECT_EQ(Fails(cal->SubmitData()), outOfRange) << c.what;
        EXPECT_TRUE(DataCommands().empty()) << c.what;
        EXPECT_EQ(dsp_.calibration(), before) << c.what;
        EXPECT_EQ(Contents(cal.get()), (Store{{7, {3}}, {c.id, c.values}})) << c.what;
    }
    // Sixteen of each on sixteen channels: written, and read back the same.
    const std::vector<std::pair<LONG, Words>> items = {{1, Words(16, 3)}, {2, Words(16, -4)}};
    Fill(cal.get(), items);
    ASSERT_EQ(cal->SubmitData(), S_OK) << com::TakeErrorDescription();
    Fill(cal.get(), {});
    ASSERT_EQ(cal->AcquireData(), S_OK) << com::TakeErrorDescription();
    EXPECT_EQ(Contents(cal.get()), Store(items.begin(), items.end()));
}

TEST_F(CalibrationPslRoad, TheInstrumentsTableIsReadIntoTheStore) {
    Words sixteen, signedBytes;
    for (LONG i = 1; i <= 16; ++i)
        sixteen.push_back(i);
    struct Case {
        const char* what;
        int channels;
        Words table;
        Store expected;
    };
    // In the signed case the byte 255 is -1 for the first channel, and 200 in the next word is 200
    // - 256 = -56 for the third; the high bytes of both words give the zeros of the second and
    // fourth.
    const Case cases[] = {
        {"empty", 16, Padded({32769, 64257}, 16), {}},
        {"mic delay", 16, Padded({32769, 1282, 64257, 625}, 16), {{5, {625}}}},
        {"output 1 to 16", 16, CalibrationTable({{1, sixteen}}), {{1, sixteen}}},
        {"signed bytes and words",
         16,
         Padded({32769, 3 + 2 * 256, 8 + 7 * 256, 1 + 251 * 256, 255, 200, 0, 0, 0, 0, 0, 0, 65535},
                16),
         {{2, {-1, 0, -56, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}, {7, {-1}}}},
        {"two blocks",
         32,
         CalibrationTable({{1, Words(32, -3)}, {2, Words(32, 4)}, {3, {2}}, {4, {1}}, {9, {6}}}),
         {{1, Words(32, -3)}, {2, Words(32, 4)}, {3, {2}}, {4, {1}}, {9, {6}}}},
    };
    for (const Case& c : cases) {
        // Connected again for each case, as the cases differ in channel count and the count
        // decides how many per-channel values a table must hold.
        ASSERT_NO_FATAL_FAILURE(ConnectOnly(c.channels));
        OnChipTable(c.channels, c.table);
        ComPtr<ICalibration> cal = Cal();
        // No table here holds item 8, so its absence afterwards shows that a read replaces the
        // content and does not merge into it.
        Fill(cal.get(), {{8, {99}}});
        ASSERT_EQ(cal->AcquireData(), S_OK) << c.what << com::TakeErrorDescription();
        EXPECT_EQ(Contents(cal.get()), c.expected) << c.what;
    }
}

TEST_F(CalibrationPslRoad, ATableThatFailsItsChecksLeavesTheStoreAsItWas) {
    Words sixteen;
    for (LONG i = 1; i <= 16; ++i)
        sixteen.push_back(i);
    const Failure invalid{0x80026324u, "Invalid calibration in the hearing instrument."};
    struct Case {
        const char* what;
        int channels;
        Words table;
        int reads; // the calibration pages asked for, at most
    };
    // 112 words are seven blocks of 16, so the table is as long as its first word claims (0x8007)
    // and only the limit of six is broken.
    Words seven(112, 0);
    seven[0] = 0x8007;
    seven[1] = 1 + 251 * 256;
    Words noBlocks = Padded({0x8000, 64257}, 16);
    // The block count stands in the first word, so a bad one must be refused after one page,
    // before more is asked for. The last case claims 40 words for item 5 in a table of 16.
    const Case cases[] = {
        {"sixteen per-channel values on 32 channels", 32, CalibrationTable({{1, sixteen}}), 3},
        {"seven blocks", 16, seven, 1},
        {"no blocks", 16, noBlocks, 1},
        {"an item longer than the table", 16, Padded({32769, 2 + 5 * 256, 40 + 251 * 256}, 16), 3},
    };
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(ConnectOnly(c.channels));
        OnChipTable(c.channels, c.table);
        ComPtr<ICalibration> cal = Cal();
        // Items 1 and 5 also occur in bad tables above, so a read applied in part before its check
        // failed would show up here.
        Fill(cal.get(), {{5, {625}}, {1, Words(static_cast<size_t>(c.channels), 2)}});
        EXPECT_EQ(Fails(cal->AcquireData()), invalid) << c.what;
        EXPECT_EQ(Contents(cal.get()),
                  (Store{{5, {625}}, {1, Words(static_cast<size_t>(c.channels), 2)}}))
            << c.what;
        EXPECT_LE(CalibrationReads(), c.reads) << c.what;
    }
    // A header without its end code is refused by the HAL's own check, with the same result.
    ASSERT_NO_FATAL_FAILURE(ConnectOnly(16));
    OnChipTable(16, Padded({32769, 1282, 0}, 16));
    ComPtr<ICalibration> cal = Cal();
    Fill(cal.get(), {{5, {625}}});
    EXPECT_EQ(Fails(cal->AcquireData()).text, invalid.text);
    EXPECT_EQ(Contents(cal.get()), (Store{{5, {625}}}));
}

TEST_F(CalibrationPslRoad, WrittenAndReadBackTheStoreIsTheSame) {
    ASSERT_NO_FATAL_FAILURE(ConnectOnly(32));
    const Calibration c = VaryingCalibration(32);
    const std::vector<std::pair<LONG, Words>> items = {
        {1, c.output},          {2, c.gain}, {3, {c.outputRef}},
        {4, {c.gainRef}},       {5, {625}},  {6, {-15}},
        {7, {c.telecoilSense}}, {8, {32}},   {9, {6}}};
    ComPtr<ICalibration> cal = Cal();
    Fill(cal.get(), items);
    ASSERT_EQ(cal->SubmitData(), S_OK) << com::TakeErrorDescription();
    Fill(cal.get(), {});
    ASSERT_EQ(cal->AcquireData(), S_OK) << com::TakeErrorDescription();
    Store expected(items.begin(), items.end());
    EXPECT_EQ(Contents(cal.get()), expected);
}

TEST_F(CalibrationPslRoad, ACalibrationReadFromTheInstrumentDrivesTheActivate) {
    // The chip holds output -60..-58 and gain -10..-9 by channel with offsets 2 and 1: the
    // default comfort target of 60 dB then goes out per channel as (cal + 60) / 3.01 x 4096.
    const Calibration c = VaryingCalibration(32);
    ASSERT_NO_FATAL_FAILURE(ConnectOnly(32));
    OnChipTable(32, CalibrationTable({{1, c.output},
                                      {2, c.gain},
                                      {3, {c.outputRef}},
                                      {4, {c.gainRef}},
                                      {5, {0}},
                                      {6, {0}},
                                      {7, {c.telecoilSense}}}));
    ASSERT_EQ(device_->Connect(), S_OK) << com::TakeErrorDescription();
    ComPtr<ICalibration> cal = Cal();
    ASSERT_EQ(cal->AcquireData(), S_OK) << com::TakeErrorDescription();
    dsp_.ClearLog();
    ASSERT_EQ(device_->Activate(), S_OK) << com::TakeErrorDescription();
    Words comfort;
    // An output of -60 with offset 2 gives (-60 + 2 + 60) / 3.01 * 4096, about 2721.6 before
    // rounding; -58 gives about 5443.2.
    for (size_t ch = 0; ch < 32; ++ch)
        comfort.push_back(Round((c.output[ch] + c.outputRef + 60) / 3.01 * 4096));
    EXPECT_EQ(Received(27), OnChip(comfort));
}

} // namespace
