// Gain targets: the three rows from an audiogram, the model offsets and the limit texts of the
// reference tables, and the limits and relations of a fitting prediction. Expected values are
// worked by hand from the target rule (0.1 x d^1.4 written out to four places).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_session.h"
#include "fixture.h"
#include "gain_targets.h"
#include "scripted_dialogs.h"

namespace corvane {
namespace {

using Thresholds = std::array<std::int32_t, kTargetPoints>;
using Row = std::array<double, kTargetPoints>;

// Row is a fixed array, so a call that lists fewer than eleven values has the rest filled with
// zeros, and those zeros are compared too. The tolerance of 0.001 covers expected values that were
// rounded to four places.
void ExpectRows(const TargetRows& got, const Row& r0, const Row& r1, const Row& r2) {
    const Row* want[] = {&r0, &r1, &r2};
    // The trace text gives row and point because a bare mismatch inside the double loop would not
    // show which of the 33 values differs.
    for (int r = 0; r < kTargetRows; ++r)
        for (int i = 0; i < kTargetPoints; ++i)
            EXPECT_NEAR(got[r][i], (*want[r])[i], 0.001) << "row " << r << " point " << i;
}

// Expected values by threshold h: row 0 is h - 20 up to 60 and then rises by half, so 80 gives 40
// + 10 = 50. Row 1 is 0.6 x (h - 20) below 60 and 25 + 0.8 x (h - 60) from there, so 59 gives
// 23.4, 60 gives 25 and 80 gives 41. Row 2 is 0.1 x (h - 40)^1.4, so 60 gives 6.6289. Thresholds
// too low for a row give 0.
TEST(corvane_session_TargetRule, BandsAndTopFrequencyCapOnTheGrid) {
    struct Case {
        const char* name;
        Thresholds hl;
        Row r0, r1, r2;
    };
    // The cap works row by row. With 50 at 4k and 90 at 6k, rows 0 and 1 stop at 40 and 24, the
    // lower band's values at 60, while row 2 takes the 2.5119 of 4k. In the last case 55 is below
    // the top band of rows 0 and 1, so 35 and 21 stand although 4k is lower, but row 2 falls to
    // the 0 of 4k.
    const std::vector<Case> cases = {
        {"band edges; 6k and 8k above a 4k of 50",
         // 125  250 500 750 1k  1.5k 2k  3k  4k  6k  8k
         {40, 20, 21, 60, 39, 59, 80, 10, 50, 90, 70},
         {20, 0, 1, 40, 19, 39, 50, 0, 30, 40, 40},
         {12, 0, 0.6, 25, 11.4, 23.4, 41, 0, 18, 24, 24},
         {0, 0, 0, 6.6289, 0, 6.1696, 17.4938, 0, 2.5119, 2.5119, 2.5119}},
        {"6k above a 4k of 70; 8k below it is not capped",
         {0, 0, 0, 0, 0, 0, 0, 0, 70, 90, 60},
         {0, 0, 0, 0, 0, 0, 0, 0, 45, 45, 40},
         {0, 0, 0, 0, 0, 0, 0, 0, 33, 33, 25},
         {0, 0, 0, 0, 0, 0, 0, 0, 11.6942, 11.6942, 6.6289}},
        {"6k in the top band of row 2 only, 4k below every top band",
         {0, 0, 0, 0, 0, 0, 0, 0, 30, 55, 30},
         {0, 0, 0, 0, 0, 0, 0, 0, 10, 35, 10},
         {0, 0, 0, 0, 0, 0, 0, 0, 6, 21, 6},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectRows(TargetsFromThresholds(c.hl, false), c.r0, c.r1, c.r2);
    }
    // With the flag set, rows 0 and 2 become copies of row 1, including its capped values at 6k
    // and 8k.
    const TargetRows same = TargetsFromThresholds(cases[0].hl, true);
    ExpectRows(same, cases[0].r1, cases[0].r1, cases[0].r1);
}

// The counter k belongs to the caller and carries over from the first text to the second, so the
// second goes on at the next free point. Each value is added to all three rows at that point.
TEST(corvane_session_TargetRule, OffsetTextsRunOnOneCounter) {
    struct Case {
        const char* name;
        std::string t29, t31;
        Row added;
    };
    // In the second case the empty field uses up no point: 1.5 goes to point 0 and -2 to point 1.
    // In the last case the texts hold 8 + 5 = 13 values, so three of the five 2s land on points 8
    // to 10 and the other two are dropped.
    const std::vector<Case> cases = {
        {"1 and 2, then 3", "offsets:1,2,", "x:3,", {1, 2, 3}},
        {"empty fields skipped, a last value without comma not read", "a:1.5,,-2,7", "", {1.5, -2}},
        {"no colon keeps the whole text", "4,5,", "", {4, 5}},
        {"only the first colon is dropped", "a:b:1,", "", {}}, // "b:1" is not a number
        {"eleven at most", "o:1,1,1,1,1,1,1,1,", "o:2,2,2,2,2,", {1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TargetRows rows{};
        // Must start at 0 for every case and must not be reset between the two calls below.
        int k = 0;
        try {
            AddTargetOffsets(rows, c.t29, k);
            AddTargetOffsets(rows, c.t31, k);
        } catch (const TargetDataError&) {
            // An exception from any other case fails here with that case's name. The rows are
            // still compared afterwards, so the failing text must have added nothing.
            EXPECT_EQ(std::string(c.name), "only the first colon is dropped");
        }
        ExpectRows(rows, c.added, c.added, c.added);
    }
}

TEST(corvane_session_TargetRule, AnOffsetThatIsNoNumberStopsAfterTheOnesBefore) {
    TargetRows rows{};
    int k = 0;
    // The 1 is added at point 0 and k moves to 1, then x2 throws, so the 3 is never reached. There
    // is no rollback: a caller that catches the error keeps a partly offset table.
    EXPECT_THROW(AddTargetOffsets(rows, "m:1,x2,3,", k), TargetDataError);
    EXPECT_EQ(k, 1);
    ExpectRows(rows, {1}, {1}, {1});
    // A field must be a plain finite decimal number as a whole: 1e999 overflows a double, and
    // hexadecimal, a doubled sign or a space inside the field is refused.
    for (const char* bad : {"m:1e999,", "m:0x10,", "m:--1,", "m:1 2,"}) {
        int n = 0;
        TargetRows r{};
        EXPECT_THROW(AddTargetOffsets(r, bad, n), TargetDataError) << bad;
    }
}

TEST(corvane_session_TargetRule, LimitTexts) {
    LimitRow v{};
    // The 7 marks channels the parser did not write, which the partial results further down depend
    // on.
    v.fill(7);
    // Nine fields of three characters fill channels 1 to 9. Channel 0 has no field and is set to
    // kNoLimit. The result is false because no field is a gap.
    EXPECT_FALSE(ParseLimitText("100110115120125130135140145", v));
    EXPECT_EQ(v, (LimitRow{kNoLimit, 100, 110, 115, 120, 125, 130, 135, 140, 145}));

    // The fields are cut by width, not by separators: 100, 110, ---, 120, ' 90', ' -5', +30, 040,
    // 050. Leading blanks, signs and zeros are accepted, and --- becomes kNoLimit and turns the
    // result to true.
    EXPECT_TRUE(ParseLimitText("100110---120 90 -5+30040050", v));
    EXPECT_EQ(v, (LimitRow{kNoLimit, 100, 110, kNoLimit, 120, 90, -5, 30, 40, 50}));

    // The channels before a bad field keep their new values, those after it their old ones.
    v.fill(7);
    // Cut by threes this is 100, 1x0, 115. Channel 0 is already reset and channel 1 written when
    // 1x0 throws, so the valid 115 is not stored.
    EXPECT_THROW(ParseLimitText("1001x0115", v), TargetDataError);
    EXPECT_EQ(v, (LimitRow{kNoLimit, 100, 7, 7, 7, 7, 7, 7, 7, 7}));
    // A text too short for nine fields.
    v.fill(7);
    EXPECT_THROW(ParseLimitText("100110", v), TargetDataError);
    EXPECT_EQ(v, (LimitRow{kNoLimit, 100, 110, 7, 7, 7, 7, 7, 7, 7}));
}

// All other channels and quantities stay zero. Assigning the result to an existing prediction
// therefore wipes its other channels.
FittingPrediction Prediction(int channel, float mo, float cf, float au, float mg) {
    FittingPrediction p{};
    p[prMaxOutput][channel] = mo;
    p[prComfort][channel] = cf;
    p[prAudibility][channel] = au;
    p[prMaxGain][channel] = mg;
    return p;
}

// The expected values fit these relations: comfort at least 35, output between comfort + 8 and
// comfort + 15, gain at most comfort - 35. The limits L and G win over the relations. For 60, 30,
// 10 comfort rises to 35, output comes down to 35 + 15 = 50 and gain to 35 - 35 = 0.
TEST(corvane_session_TargetRule, ConstrainOneChannel) {
    struct Case {
        const char* name;
        float mo, cf, mg;
        std::int32_t L, G;
        float wantMo, wantCf, wantMg;
    };
    // In the third case 70.5, 50.5 and 12.5 round to 70, 50 and 12, then output drops to 50 + 15 =
    // 65. In the fifth, the limit of 100 holds output at 100 and comfort goes to 100 - 8 = 92.
    const std::vector<Case> cases = {
        {"comfort 30: 35, gain 0, output down to 50", 60, 30, 10, 120, 60, 50, 35, 0},
        {"comfort 30: output up to 43", 40, 30, 10, 120, 60, 43, 35, 0},
        {"ties to even, output at most comfort + 15", 70.5f, 50.5f, 12.5f, 120, 60, 65, 50, 12},
        {"gain too near comfort", 55, 45, 20, 120, 60, 55, 45, 10},
        {"comfort above the limit", 115, 110, 30, 100, 50, 100, 92, 30},
        {"gain to its limit", 90, 80, 40, 120, 30, 90, 80, 30},
        // The relations would give 43 (comfort 35 + 8); the circuit's limit holds.
        {"output limit below comfort 35 + 8", 39, 30, 10, 40, 60, 40, 35, 0},
        {"gain from the relation above its limit", 90, 80, 50, 120, 40, 90, 80, 40},
        {"no limits in the table", 150, 120, 60, kNoLimit, kNoLimit, 135, 120, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Audibility is set to a half so that rounding it by mistake would show; it must come back
        // unchanged.
        FittingPrediction p = Prediction(4, c.mo, c.cf, 17.5f, c.mg);
        ConstrainPredictionChannel(p, 4, c.L, c.G);
        EXPECT_EQ(p[prMaxOutput][4], c.wantMo);
        EXPECT_EQ(p[prComfort][4], c.wantCf);
        EXPECT_EQ(p[prMaxGain][4], c.wantMg);
        EXPECT_EQ(p[prAudibility][4], 17.5f);
        if (c.L != kNoLimit) {
            EXPECT_LE(p[prMaxOutput][4], static_cast<float>(c.L));
        }
        if (c.G != kNoLimit) {
            EXPECT_LE(p[prMaxGain][4], static_cast<float>(c.G));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The session's targets on the reference tables.

constexpr std::int32_t kModel = 9001;
constexpr std::int32_t kCircuit = 77;

class corvane_session_Targets : public test::appcore_Program {
protected:
    // Only the right side gets a circuit, and the table opened here is the one that Info fills and
    // LoadGainLimits reads.
    void SetUp() override {
        appcore_Program::SetUp();
        dm->OpenDataSet(dm->tad_info_);
        S().Record.Selection[kSideRight][selCircuit] = kCircuit;
    }
    ProgramState& S() { return Program(); }

    // The relation's name is that of its detail item.
    void Relation(std::int32_t detailType, const std::string& name) {
        // Gives each detail type its own item code, 929 for type 29 and 931 for type 31, so that
        // two relations in one test do not share an item.
        const std::int32_t item = 900 + detailType;
        dataset::Dataset& items = dm->tsitem_;
        items.SetReadOnly(false); // shipped tables: changed here in memory only
        items.Append();
        items.FieldByName("clientidno").SetAsInteger(S().DataSetNumber);
        items.FieldByName("lang_code").SetAsInteger(S().LanguageCode);
        items.FieldByName("TypeCode").SetAsInteger(detailType);
        items.FieldByName("ItemCode").SetAsInteger(item);
        items.FieldByName("Name").SetAsString(name);
        items.Post();
        items.SetReadOnly(true);
        dataset::Dataset& rel = dm->tsitemrelation_;
        rel.SetReadOnly(false);
        rel.Append();
        rel.FieldByName("clientidno").SetAsInteger(S().DataSetNumber);
        // A relation can name up to four masters. Only the first is used here, and the others are
        // written as 0.
        for (int i = 1; i <= 4; ++i) {
            rel.FieldByName("MasterTypeCode" + std::to_string(i))
                .SetAsInteger(i == 1 ? itModel : 0);
            rel.FieldByName("MasterItemCode" + std::to_string(i)).SetAsInteger(i == 1 ? kModel : 0);
        }
        rel.FieldByName("DetailTypeCode").SetAsInteger(detailType);
        rel.FieldByName("DetailItemCode").SetAsInteger(item);
        rel.Post();
        rel.SetReadOnly(true);
    }
    // The row carries the data set number and circuit code along with the tag, so it belongs to
    // kCircuit only.
    void Info(const std::string& tag, const std::string& value) {
        dataset::Dataset& info = dm->tad_info_;
        info.SetReadOnly(false);
        info.Append();
        info.FieldByName("clientidno").SetAsInteger(S().DataSetNumber);
        info.FieldByName("circ_code").SetAsInteger(kCircuit);
        info.FieldByName("NameTag").SetAsString(tag);
        info.FieldByName("Value").SetAsString(value);
        info.Post();
        info.SetReadOnly(true);
    }

    SessionTargets targets{Program()};
};

TEST_F(corvane_session_Targets, AudiogramChoiceAndModelOffsets) {
    S().WorkingAudiogram[kSideRight][kindAir] = {40, 20, 40, kNoThreshold, 60, 20,
                                                 20, 20, 20, 20,           20};
    targets.ComputeTargets(kSideRight);
    // 750 Hz filled halfway between 40 and 60; the entered audiogram keeps its gap.
    EXPECT_NEAR(targets.GainTargets[kSideRight][0][3], 30, 1e-9);
    // The filled threshold is 50, which gives 50 - 20 = 30 in row 0 and 0.6 x 30 = 18 in row 1.
    EXPECT_NEAR(targets.GainTargets[kSideRight][1][3], 18, 1e-9);
    EXPECT_EQ(S().WorkingAudiogram[kSideRight][kindAir][3], kNoThreshold);

    Relation(29, "offsets:1,2,");
    Relation(31, "x:3,");
    S().Record.Selection[kSideRight][selModel] = kModel;
    targets.ComputeTargets(kSideRight);
    // Point 0 has a threshold of 40, so its rows are 20 + 1, 12 + 1 and 0 + 1. Points 3 and 4 are
    // beyond the three offsets and show the plain rule.
    const Row r0{21, 2, 23, 30, 40}, r1{13, 2, 15, 18, 25}, r2{1, 2, 3, 2.5119, 6.6289};
    ExpectRows(targets.GainTargets[kSideRight], r0, r1, r2);

    // The second target choice (read on the left side) makes every row the 65 dB row.
    S().Record.Selection[kSideLeft][selTargetChoice] = 1;
    // Row 1 still reads 13 at point 0, not 14: each call builds the rows afresh and does not add
    // the offsets a second time.
    targets.ComputeTargets(kSideRight);
    ExpectRows(targets.GainTargets[kSideRight], r1, r1, r1);
    // The other side is untouched.
    EXPECT_EQ(targets.GainTargets[kSideLeft], TargetRows{});
}

TEST_F(corvane_session_Targets, ABadOffsetIsShownAndTheRowsBeforeItStay) {
    S().WorkingAudiogram[kSideRight][kindAir].fill(40);
    Relation(29, "o:1,2,x,4,");
    S().Record.Selection[kSideRight][selModel] = kModel;
    DeviceSession session;
    auto dialogs = std::make_unique<test::ScriptedDialogs>();
    // The session takes ownership of the dialogs below, so this reference is the test's way to
    // read them and is valid only while the session lives.
    test::ScriptedDialogs& shown = *dialogs;
    session.SetDialogs(std::move(dialogs));
    // Through the session the data error does not reach the caller as an exception but becomes one
    // error dialog.
    session.ComputeTargets(kSideRight);
    ASSERT_EQ(shown.Dialogs.size(), 1u);
    const std::string text = shown.Dialogs[0].text;
    EXPECT_EQ(shown.Dialogs[0].type, mtError);
    EXPECT_NE(text.find("model 9001"), std::string::npos) << text;
    EXPECT_NE(text.find("'x'"), std::string::npos) << text;
    // A threshold of 40 gives 20, 12 and 0. The 1 and 2 before the x are added, the 4 after it is
    // not.
    ExpectRows(session.Targets().GainTargets[kSideRight],
               {21, 22, 20, 20, 20, 20, 20, 20, 20, 20, 20},
               {13, 14, 12, 12, 12, 12, 12, 12, 12, 12, 12}, {1, 2, 0});
}

TEST_F(corvane_session_Targets, LimitsFromTheProductInformation) {
    Info("outputlimit", "100110---120125130135140145");
    Info("gainlimit", "040045050055060065070075080");
    // Gaps are filled only in a text that has one: the output limits get a value for channel 0,
    // while the complete gain text leaves channel 0 at kNoLimit.
    targets.LoadGainLimits(kSideRight);
    // Channel 3 halfway between 110 and 120; channel 0 takes the nearest end.
    EXPECT_EQ(targets.OutputLimits[kSideRight],
              (LimitRow{100, 100, 110, 115, 120, 125, 130, 135, 140, 145}));
    EXPECT_EQ(targets.GainLimits[kSideRight],
              (LimitRow{kNoLimit, 40, 45, 50, 55, 60, 65, 70, 75, 80}));

    // Another circuit without rows keeps what was loaded.
    S().Record.Selection[kSideRight][selCircuit] = kCircuit + 1;
    targets.LoadGainLimits(kSideRight);
    EXPECT_EQ(targets.GainLimits[kSideRight][1], 40);
}

TEST_F(corvane_session_Targets, ABadLimitTextIsAClearError) {
    Info("outputlimit", "100abc120");
    try {
        targets.LoadGainLimits(kSideRight);
        FAIL() << "no error";
    } catch (const TargetDataError& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("outputlimit of circuit 77"), std::string::npos) << text;
    }
    // The 100 read before the bad field stays in the table after the error.
    EXPECT_EQ(targets.OutputLimits[kSideRight][1], 100);
}

TEST_F(corvane_session_Targets, LimitsOnThePredictionByDevice) {
    std::vector<std::string> log;
    targets.PredictFitting = [&](int side) {
        log.push_back("PredictFitting " + std::to_string(side));
    };
    targets.PrepareSideParameters = [&](int side) {
        log.push_back("PrepareSideParameters " + std::to_string(side));
    };
    targets.PredictionToParameters = [&](int side) {
        log.push_back("PredictionToParameters " + std::to_string(side));
    };
    targets.OutputLimits[kSideRight] = {0, 110, 110, 110, 110, 110, 110, 110, 110, 110};
    targets.GainLimits[kSideRight] = {0, 40, 40, 40, 40, 40, 40, 40, 40, 40};
    FittingPrediction& p = targets.Predictions[kSideRight];
    // Replaces the whole prediction, so it has to come before the single values set below.
    p = Prediction(2, 120, 105, 30, 50);
    p[prMaxOutput][5] = 100;
    p[prComfort][5] = 80;
    p[prMaxGain][5] = 35;
    p[prMaxOutput][0] = 150; // channel 0 has no limits
    // Channel 7 has no value in either table.
    targets.OutputLimits[kSideRight][7] = kNoLimit;
    targets.GainLimits[kSideRight][7] = kNoLimit;
    p[prMaxOutput][7] = 130;
    p[prComfort][7] = 125;
    p[prMaxGain][7] = 70;
    const FittingPrediction before = p;

    // Without a device: predicted again and prepared, nothing limited here.
    targets.ApplyTargetLimits(kSideRight);
    // The order is checked too: the prediction has to run before the parameters are prepared from
    // it.
    EXPECT_EQ(log, (std::vector<std::string>{"PredictFitting 1", "PrepareSideParameters 1"}));
    EXPECT_EQ(p, before);

    log.clear();
    S().DeviceKind[kSideRight] = dkBrovik;
    targets.ApplyTargetLimits(kSideRight);
    EXPECT_EQ(log, (std::vector<std::string>{"PredictionToParameters 1"}));
    EXPECT_EQ(p[prMaxOutput][2], 110);
    // Output is first cut to its limit of 110, then comfort to 110 - 8 = 102.
    EXPECT_EQ(p[prComfort][2], 102);
    EXPECT_EQ(p[prMaxGain][2], 40);
    EXPECT_EQ(p[prAudibility][2], 30);
    // Output stays 20 above comfort, so this pass does not enforce the comfort + 15 relation that
    // ConstrainTargets applies.
    EXPECT_EQ(p[prMaxOutput][5], 100);
    EXPECT_EQ(p[prComfort][5], 80);
    EXPECT_EQ(p[prMaxGain][5], 35);
    EXPECT_EQ(p[prMaxOutput][0], 150);
    EXPECT_EQ(p[prMaxOutput][7], 130);
    // Without a limit the distance still counts: 130 - 8 = 122.
    EXPECT_EQ(p[prComfort][7], 122);
    EXPECT_EQ(p[prMaxGain][7], 70);

    // An edit on one channel, then the step up at the limit.
    p[prComfort][2] = 30;
    // The edit pulls the other two values along: comfort 30 becomes 35, output falls from 110 to
    // 50 and gain from 40 to 0.
    targets.ConstrainTargets(kSideRight, 2);
    EXPECT_EQ(p[prComfort][2], 35);
    EXPECT_EQ(p[prMaxGain][2], 0);
    EXPECT_EQ(p[prMaxOutput][2], 50);
    EXPECT_TRUE(targets.MayRaiseMaxOutput(kSideRight, 2));
    p[prMaxOutput][2] = 110;
    // At exactly the limit the step up is refused; the 50 above was still below 110.
    EXPECT_FALSE(targets.MayRaiseMaxOutput(kSideRight, 2));
    targets.ConstrainTargets(kSideRight, 0); // no limits: nothing
    // One past the last channel must be ignored, not used as an index.
    targets.ConstrainTargets(kSideRight, kPredictionChannels);
    EXPECT_EQ(p[prMaxOutput][0], 150);
}

} // namespace
} // namespace corvane
