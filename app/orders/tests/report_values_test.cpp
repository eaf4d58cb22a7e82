// The report's device values of each circuit family, through the real product libraries from
// the core's catalog and the shipped label and item tables. Expected texts come from the
// products' own value and text lists and the instruments' value rules, worked by hand.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "datamodule.h"
#include "fixture.h"
#include "localise.h"
#include "parameter_texts.h"
#include "product_readback.h"
#include "report_values.h"
#include "state.h"
#include "testing/registry_store.h"
#include "testsupport/product_access.h"

namespace corvane {
namespace {

constexpr int kLeft = 0;
constexpr int kRight = 1;

struct Expect {
    int memory; // 0-based
    int row;
    const char* text;
};

class corvane_ReportValues : public testsupport::TempRegistry {
protected:
    void SetUp() override {
        TempRegistry::SetUp();
        for (const char* lib : {"libBrovik.so", "libCorvaneKX2160.so", "libCorvaneKX2112demo.so",
                                "libCorvaneKX2104Cfg.so", "libCorvaneKX2117.so"}) {
            const auto r = RegsvrInStore({testsupport::BinDir() + "/" + lib});
            ASSERT_EQ(r.exit, 0) << lib << ": " << r.err;
        }
        core_ = New<ICore>("Brovik.Core2");
        ASSERT_TRUE(core_);
        Program() = ProgramState{};
        SetMessageDlgHandler(nullptr);
        test::CopyProgramData(folder_.Path());
        Program().ProgramFolder = folder_.Path().string() + "/";
        Program().SharedDataFolder = Program().ProgramFolder + "Data/";
        dm_ = std::make_unique<Tdm>();
        dm_->PrepareDataFolders();
        dm_->OpenAll();
        Program().SavedDecimalSeparator = ',';
    }
    void TearDown() override {
        dm_.reset();
        core_.reset();
        SetMessageDlgHandler(nullptr);
        TempRegistry::TearDown();
    }

    ComPtr<IProduct2> Product(const char* library) {
        const ComPtr<ILibrary2> lib = products_test::FromCatalog(core_.get(), library);
        return lib ? products_test::ProductAt(lib.get(), 0) : ComPtr<IProduct2>{};
    }

    // The side's circuit, its highest memory index and the highest memory in use.
    static void Side(int side, int circuit, int highest) {
        Program().Record.Selection[side][selCircuit] = static_cast<std::uint16_t>(circuit);
        Program().HighestMemoryIndex[side] = static_cast<std::int16_t>(highest);
        Program().WorkingParameters[side][0][223] = highest;
    }
    static void Store(int side, int memory, int slot, int value) {
        Program().WorkingParameters[side][memory][slot] = value;
    }

    static std::optional<std::string> CellOf(const ReportBuild& b, int m, int r, int side) {
        const auto it = b.Fields.find(ReportBuild::CellName(m, r, side));
        if (it == b.Fields.end())
            return std::nullopt;
        return it->second;
    }
    static void ExpectCells(const ReportBuild& b, int side, const std::vector<Expect>& cells) {
        for (const Expect& e : cells)
            EXPECT_EQ(CellOf(b, e.memory, e.row, side).value_or("<none>"), e.text)
                << "memory " << e.memory + 1 << " row " << e.row;
    }
    static void ExpectNames(const ReportBuild& b, int side,
                            const std::vector<std::pair<int, const char*>>& names) {
        for (const auto& [row, text] : names) {
            const ReportLabel& label = b.RowLabels[side][row];
            EXPECT_EQ(label.Caption, text) << "row " << row;
            EXPECT_TRUE(label.Enabled && label.Visible) << "row " << row;
        }
    }
    static void ExpectRowsEndAt(const ReportBuild& b, int side, int last) {
        for (int r = 1; r <= kReportRows; ++r) {
            const ReportLabel& label = b.RowLabels[side][r];
            EXPECT_EQ(label.Enabled, r <= last) << "row " << r;
            EXPECT_EQ(label.Visible, r <= last) << "row " << r;
        }
    }
    // No cell of any memory above `highest` in rows first..last.
    static void ExpectNoCellsAbove(const ReportBuild& b, int side, int highest, int first,
                                   int last) {
        for (int m = highest + 1; m < kMemories; ++m)
            for (int r = first; r <= last; ++r)
                EXPECT_FALSE(CellOf(b, m, r, side)) << "memory " << m + 1 << " row " << r;
    }

    testsupport::TempFolder folder_{"report-values"};
    std::unique_ptr<Tdm> dm_;
    ComPtr<ICore> core_;
};

// A KX2160 (circuit 1) on the left with memories A and B in use.
TEST_F(corvane_ReportValues, Kx2160RowsFollowTheProductsListsAndTheSpecialRows) {
    const ComPtr<IProduct2> product = session_test::NewKx2160(core_.get());
    ASSERT_TRUE(product);
    Side(kLeft, 1, 1);
    // Memory A: directional; memory B: microphone plus telecoil.
    const std::vector<std::array<int, 3>> stored = {
        // memory, slot, value
        {0, 89, 9},   {1, 89, 24},  // WidebandGain: -36 + 2v
        {0, 4, 5},    {1, 4, 16},   // AGCO -30 + 2v (0..15)
        {0, 67, 1},                 // EQ1Centre: 125 Hz
        {0, 68, 1},   {1, 68, 0},   // EQ1Order: on/off
        {0, 104, 2},                // Noise Reduction: 0, 3, 6...
        {0, 105, 2},                // FeedBackCanceller: no such state
        {0, 92, 2},   {1, 92, 4},   // FEMode
        {0, 94, 57},  {1, 94, 57},  // Beta 0.00..1.00, only in directional
        {0, 95, 1},   {1, 95, 1},   // MTMicAtten 0, -6, -12, only with telecoil
        {0, 64, 3},                 // Crossover1 0.3125 + 0.125v
        {0, 13, 10},  {1, 13, 22},  // CR1 "2.0:1", past its list
        {0, 21, 0},   {1, 21, 1},   // SQRATIO1 "Off", "1:2"
        {0, 39, 1},                 // AGCO Adaptive Mode on/off
        {0, 101, 12}, {0, 102, -1}, // MemToneFreq32, a negative value
        {2, 89, 9},   {3, 89, 9},   // memories not in use
        {0, 121, 1},  {0, 122, 10}, // extended: LowBatToneFreq, LowBatToneAmp
        {0, 123, 2},  {0, 124, 2},  // LowBatNumBeeps, LowBatMode
        {0, 125, 5},  {0, 126, 1},  // LowBatThresh, PowerOnDelay
    };
    for (const auto& [m, slot, v] : stored)
        Store(kLeft, m, slot, v);
    Store(kLeft, 0, 160, 2);
    Store(kLeft, 1, 160, 3);
    // Extended parameters 7, 8, 9, 10, 11 and 14 in slots 121-126; 13 in none.
    std::array<std::uint8_t, 21> map{};
    map.fill(255);
    const std::array<std::uint8_t, 6> held = {7, 8, 9, 10, 11, 14};
    std::copy(held.begin(), held.end(), map.begin() + 1);

    ReportBuild build;
    FillSideValuesWithExtendedMap(build, kLeft, product.get(), Program(), map);

    ExpectRowsEndAt(build, kLeft, 103);
    ExpectNames(build, kLeft,
                {{1, "Gain"},
                 {2, "AGCO"},
                 {4, "2nd Order"},
                 {9, "Input"},
                 {10, "Beta"},
                 {11, "Mic Attenuation"}, // MTMicAtten, the microphone's share with the telecoil
                 {12, "125 Hz"},
                 {24, "Crossover 1"},
                 {31, "Compression Ratio 1"},
                 {95, "AGCO Adaptive Mode"},
                 {98, "Low Battery Tone Frequency"},
                 {103, "Power-on Delay (s)"}});
    ExpectCells(build, kLeft,
                {{0, 1, "-18"},
                 {1, 1, "12"},
                 {0, 2, "-20"},
                 {1, 2, ""}, // above the parameter's maximum
                 {0, 3, "125"},
                 {0, 4, "On"},
                 {1, 4, "Off"},
                 {0, 7, "6"},
                 {0, 8, ""},
                 {0, 9, "Directional"},
                 {1, 9, "Microphone plus telecoil"},
                 {0, 10, "0,57"}, // the system's decimal separator
                 {1, 10, "n/a"},
                 {0, 11, "n/a"},
                 {1, 11, "-6"},
                 {0, 24, "0,69"}, // 0.6875 rounded half up to 2 decimals
                 {0, 31, "2,0:1"},
                 {1, 31, ""},
                 {0, 47, "Off"},
                 {1, 47, "1:2"},
                 {0, 95, "On"},
                 {0, 96, "16"},
                 {0, 97, ""},
                 // Extended rows: memory 1 only, whatever memories are in use.
                 {0, 98, "0,25/0,5"},
                 {0, 99, "-40"},
                 {0, 100, "3"},
                 {0, 101, "Mode 2"}, // the switch row: label 200 + value
                 {0, 102, "1.05"},   // extended numbers keep "."
                 {0, 103, "3"},
                 {1, 98, "n/a"},
                 {2, 103, "n/a"},
                 {3, 98, "n/a"}});
    ExpectNoCellsAbove(build, kLeft, 1, 1, 97);

    const auto& headers = build.MemoryHeaders[kLeft];
    EXPECT_EQ(headers[1].Caption, "A\n\rComfort");
    EXPECT_EQ(headers[2].Caption, "B\n\rSpeech clarity");
    for (int h : {1, 2, 5, 6}) {
        EXPECT_TRUE(headers[h].Enabled) << h;
        EXPECT_EQ(headers[h].Colour, Program().SideColour[kLeft]) << h;
    }
    for (int h : {3, 4, 7, 8}) {
        EXPECT_FALSE(headers[h].Enabled) << h;
        EXPECT_FALSE(headers[h].Colour) << h;
    }
    // The right side is untouched.
    EXPECT_FALSE(CellOf(build, 0, 1, kRight));
    EXPECT_EQ(build.RowLabels[kRight][1].Caption, "");
}

TEST_F(corvane_ReportValues, ExtendedRowWithoutAStoredValueShowsOnlyNotApplicable) {
    const ComPtr<IProduct2> product = session_test::NewKx2160(core_.get());
    Side(kRight, 2, 3);
    // As the report's build holds it.
    const std::function<void(ReportBuild&, int, IProduct2*, ProgramState&)> fill = FillSideValues;
    ReportBuild build;
    fill(build, kRight, product.get(), Program());
    for (int r = 98; r <= 103; ++r) {
        EXPECT_EQ(CellOf(build, 0, r, kRight).value_or("<none>"), "") << r;
        EXPECT_EQ(CellOf(build, 3, r, kRight).value_or("<none>"), "n/a") << r;
    }
}

// A KX2104Cfg (circuit 7) on the right, all four memories in use.
TEST_F(corvane_ReportValues, TalvorRowsAndTheInputAsItsScreenReadsIt) {
    const ComPtr<IProduct2> product = Product("CorvaneKX2104Cfg");
    ASSERT_TRUE(product);
    Side(kRight, 7, 3);
    const std::vector<std::array<int, 3>> stored = {
        {0, 7, 4},  {1, 7, 15},             // AGCO -30 + 2v
        {0, 0, 7},                          // Crossover 1.12 kHz
        {0, 3, 8},  {1, 3, 15},             // CR1 "2.5:1", "Infinite:1"
        {0, 5, 0},  {1, 5, 3},              // SQUELCHTH1 "Off", "22"
        {0, 12, 1}, {1, 12, 0},             // HighCutOrder on/off
        {0, 30, 0}, {1, 30, 1}, {2, 30, 3}, // FEMode: omni, telecoil, none
        {3, 7, -3},                         // below the range
    };
    for (const auto& [m, slot, v] : stored)
        Store(kRight, m, slot, v);

    ReportBuild build;
    FillSideValues(build, kRight, product.get());
    ExpectRowsEndAt(build, kRight, 32);
    ExpectNames(build, kRight,
                {{4, "Low Cut Order"},
                 {7, "Crossover 1"},
                 {8, "Input"},
                 {30, "Memory Tone Level"},
                 {32, "Low Battery Tone Level"}});
    ExpectCells(build, kRight,
                {{0, 2, "-22"},
                 {1, 2, "0"},
                 {3, 2, ""},
                 {0, 7, "1,12"},
                 {0, 9, "2,5:1"},
                 {1, 9, ":1"},
                 {0, 12, "Off"},
                 {1, 12, "22"},
                 {0, 6, "On"},
                 {1, 6, "Off"},
                 {0, 8, "Omnidirectional"},
                 {1, 8, "Telecoil"},
                 {2, 8, ""}});
}

TEST_F(corvane_ReportValues, Kx2117RowNames) {
    const ComPtr<IProduct2> product = Product("CorvaneKX2117");
    ASSERT_TRUE(product);
    Side(kLeft, 5, 0);
    Store(kLeft, 0, 19, 1);
    Store(kLeft, 0, 13, 1);
    ReportBuild build;
    FillSideValues(build, kLeft, product.get());
    ExpectRowsEndAt(build, kLeft, 25);
    ExpectNames(build, kLeft,
                {{14, "Fast Attack AGCO"}, {16, "Slow Attack"}, {21, "Slow Release Wideband"}});
    ExpectCells(build, kLeft, {{0, 8, "Telecoil"}, {0, 6, "On"}});
    ExpectNoCellsAbove(build, kLeft, 0, 1, 25);
}

// A Qel instrument (circuit 4) on the left with programs A to C in use.
TEST_F(corvane_ReportValues, QelRowsFollowTheInstrumentsValueRules) {
    Side(kLeft, 4, 2);
    const std::vector<std::array<int, 3>> stored = {
        {0, 1, 0},  {1, 1, 12},  {2, 1, 48}, // gain -v (0..47)
        {0, 4, 0},  {1, 4, 3},               // MPO: off, 2 - 2v
        {0, 3, 2},                           // noise reduction 7, 10, 13
        {0, 5, 1},  {1, 5, 0},               // feedback canceller
        {0, 0, 0},  {1, 0, 1},   {2, 0, 10}, // input: telecoil, omni, filtered cardioid
        {0, 14, 5}, {1, 25, 20},             // bands 2v - 40
        {0, 6, 12}, {1, 6, 16},              // ratios
        {0, 10, 0}, {1, 10, 6},  {2, 13, 7}, // thresholds 40 + 5v
        {0, 27, 1}, {1, 27, 1},              // memory switching tone (memory A only)
        {0, 29, 3}, {0, 30, 2},              // tone level, tone frequency
        {0, 31, 1}, {0, 32, 0},              // power-on level, power-on delay
        {1, 29, 3}, {1, 30, 3},
    };
    for (const auto& [m, slot, v] : stored)
        Store(kLeft, m, slot, v);

    ReportBuild build;
    FillSideValues(build, kLeft, nullptr);
    ExpectRowsEndAt(build, kLeft, 31);
    ExpectNames(build, kLeft,
                {{1, "Gain"},
                 {3, "Noise Reduction"},
                 {5, "Input"},
                 {6, "125 Hz"},
                 {17, "8 kHz"},
                 {18, "Compression Ratio 1"},
                 {22, "Threshold A"},
                 {28, "Tone Frequency (Hz)"},
                 {30, "Power-on Delay (s)"}});
    ExpectCells(build, kLeft,
                {{0, 1, "0"},
                 {1, 1, "-12"},
                 {2, 1, ""},
                 {0, 2, "Off"},
                 {1, 2, "-4"},
                 {0, 3, "10"},
                 {0, 4, "On"},
                 {1, 4, "Off"},
                 {0, 5, "Telecoil"},
                 {1, 5, "Omnidirectional"},
                 {2, 5, "Filtered Directional, Cardioid"},
                 {0, 6, "-30"},
                 {1, 17, "0"},
                 {0, 18, "2,50"},
                 {1, 18, ""},
                 {0, 22, "40"},
                 {1, 22, "70"},
                 {2, 25, ""},
                 {0, 26, "On"},
                 {0, 28, "1500"},
                 {0, 29, "78"},
                 {0, 30, "3"},
                 {0, 31, "-20"}});
    // The configuration is the instrument's, not a program's: printed once.
    for (int r = 26; r <= 31; ++r)
        for (int m = 1; m < kMemories; ++m)
            EXPECT_FALSE(CellOf(build, m, r, kLeft)) << "memory " << m + 1 << " row " << r;
    ExpectNoCellsAbove(build, kLeft, 2, 1, 31);
}

TEST_F(corvane_ReportValues, QelFixedTexts) {
    struct Case {
        int row;
        int value;
        const char* text;
    };
    const std::vector<Case> cases = {
        {1, 47, "-47"},  {2, 11, "-20"},   {3, 3, "13"},     {7, 0, "-40"},
        {21, 0, "1,00"}, {21, 15, "4,00"}, {24, 6, "70"},    {28, 3, "2000"},
        {29, 0, "60"},   {30, 3, "20"},    {31, 0, "Level"}, {31, 3, "0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TextAt(BuildSonnikRowTexts(c.row, ','), c.value), c.text)
            << "row " << c.row << " value " << c.value;
    EXPECT_EQ(TextAt(BuildSonnikRowTexts(21, '.'), 2), "1.11");
    EXPECT_EQ(TextAt(BuildSonnikRowTexts(2, '.'), 12), "");
    EXPECT_TRUE(BuildSonnikRowTexts(5, '.').empty());
}

TEST_F(corvane_ReportValues, QelInputByValue) {
    const std::vector<std::pair<int, const char*>> cases = {
        {0, "Telecoil"},
        {1, "Omnidirectional"},
        {2, ""},
        {3, ""},
        {4, "Fixed Directional, Cardioid"},
        {6, "Fixed Directional, Hypercardioid"},
        {8, "Adaptive Directional, Supercardioid"},
        {12, "Filtered Directional, Hypercardioid"},
        {13, "Microphone plus telecoil"},
        {14, ""},
    };
    Side(kRight, 4, 0);
    for (const auto& [v, text] : cases) {
        Store(kRight, 0, 0, v);
        ReportBuild build;
        FillSideValues(build, kRight, nullptr);
        EXPECT_EQ(CellOf(build, 0, 5, kRight).value_or("<none>"), text) << v;
    }
}

// A device of the signal-processing SDK (circuit 99): its numbers as they are stored.
TEST_F(corvane_ReportValues, QuentaRowsPrintTheStoredNumbers) {
    Side(kRight, 99, 1);
    const std::vector<std::array<int, 3>> stored = {
        {0, 23, 12}, {0, 28, -5}, {1, 23, 7}, {0, 31, 95}, {0, 39, 100}, {0, 41, 50}, {0, 69, 33},
        {0, 1, 1},   {1, 1, 0},   {0, 2, 3},  {1, 2, 4},   {0, 3, 4},    {1, 3, 2},   {2, 23, 9},
    };
    for (const auto& [m, slot, v] : stored)
        Store(kRight, m, slot, v);
    ReportBuild build;
    FillSideValues(build, kRight, nullptr);
    ExpectRowsEndAt(build, kRight, 36);
    // Each block is named after what its slots hold: the in-situ values of channels 3-8, then
    // the prediction's maximum output, comfort and maximum gain of channels 1-9.
    ExpectNames(build, kRight,
                {{1, "In-situ 750"},
                 {3, "In-situ 1,5k"},
                 {6, "In-situ 4k"},
                 {7, "Maximum Output 250"},
                 {11, "Maximum Output 1,5k"},
                 {16, "Comfort 250"},
                 {20, "Comfort 1,5k"},
                 {25, "Maximum Gain 250"},
                 {33, "Maximum Gain 6k"},
                 {34, "Feedback Canceller"},
                 {35, "Noise Reduction"},
                 {36, "Input"}});
    ExpectCells(build, kRight,
                {{0, 1, "12"},
                 {0, 6, "-5"},
                 {1, 1, "7"},
                 {0, 7, "95"},
                 {0, 15, "100"},
                 {0, 16, "50"},
                 {0, 33, "33"},
                 {0, 25, "0"},
                 {0, 34, "On"},
                 {1, 34, "Off"},
                 {0, 35, "Strong"},
                 {1, 35, ""},
                 {0, 36, "Adaptive directional"},
                 {1, 36, "Telecoil"}});
    ExpectNoCellsAbove(build, kRight, 1, 1, 36);
}

// The input mode as the device reports it: 0 none found, 1 to 5 a mode; any other value is no
// mode and prints nothing.
TEST_F(corvane_ReportValues, QuentaInputByValue) {
    const std::vector<std::pair<int, const char*>> cases = {
        {0, ""},
        {1, "Omnidirectional"},
        {2, "Telecoil"},
        {3, "Directional"},
        {4, "Adaptive directional"},
        {5, "Microphone plus telecoil"},
        {6, ""},
        {-1, ""},
    };
    Side(kLeft, 99, 0);
    for (const auto& [v, text] : cases) {
        Store(kLeft, 0, 3, v);
        ReportBuild build;
        FillSideValues(build, kLeft, nullptr);
        EXPECT_EQ(CellOf(build, 0, 36, kLeft).value_or("<none>"), text) << v;
    }
}

TEST_F(corvane_ReportValues, OtherCircuitsGetOnlyTheirHeaders) {
    for (int circuit : {3, 66}) {
        Side(kLeft, circuit, 0);
        ReportBuild build;
        FillSideValues(build, kLeft, nullptr);
        EXPECT_TRUE(build.Fields.empty()) << circuit;
        EXPECT_EQ(build.MemoryHeaders[kLeft][1].Caption, "A\n\r") << circuit;
        EXPECT_FALSE(build.MemoryHeaders[kLeft][2].Enabled) << circuit;
        for (int r = 1; r <= kReportRows; ++r)
            EXPECT_EQ(build.RowLabels[kLeft][r].Caption, "") << circuit;
    }
}

TEST_F(corvane_ReportValues, WithoutAProductOnlyTheStoredStatesArePrinted) {
    Side(kLeft, 1, 0);
    Store(kLeft, 0, 68, 1);
    Store(kLeft, 0, 92, 3);
    Store(kLeft, 0, 89, 9);
    ReportBuild build;
    FillSideValues(build, kLeft, nullptr);
    EXPECT_EQ(build.RowLabels[kLeft][1].Caption, "Gain");
    ExpectCells(build, kLeft, {{0, 4, "On"}, {0, 9, "Telecoil"}, {1, 98, "n/a"}});
    EXPECT_FALSE(CellOf(build, 0, 1, kLeft));
}

// The demo product of circuit 2 has the first 104 parameters of the KX2160 in the same order,
// without noise reduction (104) and the feedback canceller (105): its report prints, and the
// row of the parameter it lacks stays empty.
TEST_F(corvane_ReportValues, ARowOfAParameterTheProductLacksPrintsNothing) {
    const ComPtr<IProduct2> product = Product("CorvaneKX2112demo");
    ASSERT_TRUE(product);
    Side(kLeft, 2, 0);
    Store(kLeft, 0, 104, 2);
    // the demo product's rows after "SA4" stand one lower: the gain is its parameter 88
    ComPtr<IParameters> params;
    ASSERT_EQ(product->get_IntParameters(params.put()), S_OK);
    com::Variant key(88);
    ComPtr<IParameter> gain;
    ASSERT_EQ(params->get_Item(&key, gain.put()), S_OK);
    com::Bstr name;
    ASSERT_EQ(gain->get_Name(name.put()), S_OK);
    ASSERT_EQ(name.Utf8(), "WidebandGain");
    ComPtr<IValueList> list;
    ASSERT_EQ(gain->get_List(list.put()), S_OK);
    double five = 0;
    ASSERT_EQ(list->get_Item(5, &five), S_OK);
    Store(kLeft, 0, 88, 5);
    Store(kLeft, 0, 89, 0);
    ReportBuild build;
    ASSERT_NO_THROW(FillSideValues(build, kLeft, product.get()));
    EXPECT_EQ(build.RowLabels[kLeft][7].Caption, "Noise Reduction");
    EXPECT_EQ(CellOf(build, 0, 7, kLeft).value_or(""), "");
    EXPECT_EQ(CellOf(build, 0, 1, kLeft).value_or(""), ParameterNumberText(five));
}

TEST(corvane_Kx2160Rows, TheDemoProductHoldsTheRowsTwoFewer) {
    struct Case {
        int kx2160;
        long parameters;
        int expected;
    };
    for (const Case& c : std::vector<Case>{{0, 104, 0},
                                           {38, 104, 38},
                                           {39, 104, -1}, // AGCO Adaptive Mode
                                           {40, 104, 39},
                                           {89, 104, 88}, // WidebandGain
                                           {103, 104, 102},
                                           {104, 104, -1},  // Noise Reduction
                                           {105, 104, 103}, // FeedBackCanceller
                                           {89, 106, 89},
                                           {105, 35, 105}})
        EXPECT_EQ(Kx2160RowIndex(c.kx2160, c.parameters), c.expected) << c.kx2160;
}

} // namespace
} // namespace corvane
