/*
 * Checks the target calculation both directly on TargetCalc objects and through the flat exports,
 * against tables of worked results. A fresh TargetCalc gives access to the filled threshold curve
 * and the stored record, which the exports do not hand out. The exports share one process-wide
 * calculator, so what one test stores is still there for the next. Tests that depend on the stored
 * audiogram therefore set it first, and the test of the initial state uses its own object instead.
 * The static assertions tie the record layout to Sonnik_Target at compile time.
 */
#include "Qel_TargetCalc/qel_targetcalc.h"
#include "Sonnik/sonnik.h"
#include "targetcalc.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <string>

// The record goes to Sonnik_AutoFit unchanged, so both layouts must be one.
static_assert(sizeof(Qel_Target) == sizeof(Sonnik_Target));
// Equal sizes alone would not notice two swapped fields of the same type, so each field's offset
// is compared as well.
static_assert(offsetof(Qel_Target, tar50) == offsetof(Sonnik_Target, sng50));
static_assert(offsetof(Qel_Target, tar80) == offsetof(Sonnik_Target, sng80));
static_assert(offsetof(Qel_Target, MPO) == offsetof(Sonnik_Target, MPO));
static_assert(offsetof(Qel_Target, ResGain) == offsetof(Sonnik_Target, ResGain));
// Two arrays of 11 four-byte floats put MPO at 2 * 11 * 4 = 88, and 11 two-byte thresholds put
// speechUCL at 11 * 2 = 22.
static_assert(offsetof(Qel_Target, MPO) == 88 && offsetof(Qel_Audiogram, speechUCL) == 22);

namespace {

using Curve = std::array<float, 11>;

Qel_Audiogram Audiogram(const std::array<int16_t, 11>& thresholds, int16_t ucl) {
    Qel_Audiogram a{};
    for (int i = 0; i < 11; ++i)
        a.element[i] = thresholds[i];
    a.speechUCL = ucl;
    return a;
}

// Targets are floats computed from tables with one decimal: a few ulps of a float.
constexpr float kTolerance = 1e-4f;

// Compares the float targets within kTolerance and the two integer fields exactly. ResGain has no
// parameter because it is 10 for every audiogram.
void ExpectTargets(const Qel_Target& t, const Curve& tar50, const Curve& tar80, int mpo) {
    for (int i = 0; i < 11; ++i) {
        EXPECT_NEAR(t.tar50[i], tar50[i], kTolerance) << "tar50[" << i << "]";
        EXPECT_NEAR(t.tar80[i], tar80[i], kTolerance) << "tar80[" << i << "]";
    }
    EXPECT_EQ(t.MPO, mpo);
    EXPECT_EQ(t.ResGain, 10);
}

// One audiogram with its expected results. The filled curve is listed as well as the targets, so a
// failure shows whether the gap filling or the gain formula went wrong.
struct WorkedCase {
    std::string name;
    std::array<int16_t, 11> thresholds;
    int16_t ucl;
    std::array<int, 11> filled;
    Curve tar50;
    Curve tar80;
    int mpo;
};

// In the first case h[2] + h[4] + h[6] is 30 + 40 + 50 = 120, which adds 6 dB everywhere. At 250
// Hz, tar50 is 6 + 0.31 * 25 - 16 = -2.25. Threshold 25 reads table step 5, where v = 1 / 0.92 and
// w = 1 / 0.9 average to a ratio of about 1.099, so tar80 is about 1.35 lower, at -3.60. At 125 Hz
// step 4 holds zeros, the ratio is 1 and both targets are -7.8.
const WorkedCase kWorked[] = {
    {"sloping loss, UCL from speech",
     {20, 25, 30, 35, 40, 45, 50, 55, 60, 65, 70},
     100,
     {20, 25, 30, 35, 40, 45, 50, 55, 60, 65, 70},
     {-7.8f, -2.25f, 9.3f, 13.85f, 19.4f, 19.95f, 20.5f, 23.05f, 22.6f, 9.15f, -4.3f},
     {-7.8f, -3.601648f, 6.096610f, 9.781507f, 13.9625f, 13.476315f, 13.59816f, 14.65f, 13.54f,
      0.09f, -13.592683f},
     115},
    // 750 to 1500 Hz step up by the truncated 21/4; 2000 Hz and above copy the last measured.
    {"two measured, UCL 49 falls back to 1000 Hz",
     {-10, -10, 40, -10, -10, -10, 61, -10, -10, -10, -10},
     49,
     {40, 40, 40, 45, 50, 55, 61, 61, 61, 61, 61},
     {-0.05f, 3.95f, 13.95f, 18.5f, 24.05f, 24.6f, 25.46f, 26.46f, 24.46f, 9.46f, -5.54f},
     {-5.4875f, -1.4875f, 8.5125f, 12.026316f, 17.148159f, 16.2f, 16.4f, 17.4f, 15.4f, 0.4f,
      -14.6f},
     97},
    {"nothing measured",
     {-10, -10, -10, -10, -10, -10, -10, -10, -10, -10, -10},
     0,
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {-20, -16, -6, -3, 1, 0, -1, 0, -2, -17, -32},
     {-20, -16, -6, -3, 1, 0, -1, 0, -2, -17, -32},
     72},
    {"severe loss up to the top of the tables",
     {50, 60, 70, 80, 90, 100, 110, 115, 120, 120, 120},
     120,
     {50, 60, 70, 80, 90, 100, 110, 115, 120, 120, 120},
     {9.0f, 16.1f, 29.2f, 35.3f, 42.4f, 44.5f, 46.6f, 49.15f, 48.7f, 33.7f, 18.7f},
     {2.09816f, 7.04f, 19.907316f, 24.871429f, 31.634285f, 33.561539f, 30.565517f, 36.208481f,
      31.588888f, 16.588888f, 1.588889f},
     135},
    // A gap of two drifts by the truncated step (15 - 10) / 2; -9 counts as measured and
    // thresholds below 0 dB HL read the tables' first entry. UCL 50 is taken as it is.
    {"near normal with a gap and thresholds below 0 dB HL",
     {-5, 0, 5, 10, -20, 15, 20, -9, 25, 30, 35},
     50,
     {-5, 0, 5, 10, 12, 14, 20, -9, 25, 30, 35},
     {-19.7f, -14.15f, -2.6f, 1.95f, 6.57f, 6.19f, 7.05f, -0.94f, 7.6f, -5.85f, -19.3f},
     {-19.7f, -14.15f, -2.6f, 1.95f, 6.57f, 6.19f, 7.05f, -0.94f, 6.248352f, -9.05339f,
      -23.368494f},
     65},
    // The step (114 - 120) / 7 truncates to 0, so 3000 Hz stays at 120; the next segment's
    // step of 3 then carries 6000 Hz to 126 dB HL, past the tables' last entry, which it reads.
    {"gaps drifting above the top of the tables",
     {120, -10, -10, -10, -10, -10, -10, 114, -10, 120, 100},
     130,
     {120, 120, 120, 120, 120, 120, 120, 120, 123, 126, 100},
     {35.2f, 39.2f, 49.2f, 52.2f, 56.2f, 55.2f, 54.2f, 55.2f, 54.13f, 40.06f, 17.0f},
     {18.088889f, 22.088889f, 32.088889f, 35.088889f, 39.088889f, 38.088889f, 37.088889f,
      38.088889f, 37.018889f, 22.948889f, 6.061538f},
     145},
};

TEST(QelTargetCalc, WorkedTargetsOfSampleAudiograms) {
    for (const auto& c : kWorked) {
        SCOPED_TRACE(c.name);
        const Qel_Audiogram a = Audiogram(c.thresholds, c.ucl);

        // A new calculator for each case keeps the curve of the case before out of the result.
        qel_targetcalc::TargetCalc calc;
        ASSERT_EQ(calc.SetAudiogram(a), tarOK);
        for (int i = 0; i < 11; ++i)
            EXPECT_EQ(calc.Filled()[i], c.filled[i]) << "H[" << i << "]";

        // The same through the exports, with a caller's record full of stale bytes.
        ASSERT_EQ(Set_Aud_Data(&a), tarOK);
        Qel_Target t;
        std::memset(&t, 0x5a, sizeof t);
        ASSERT_EQ(Calculate_Target(&t), tarOK);
        ExpectTargets(t, c.tar50, c.tar80, c.mpo);
    }
}

TEST(QelTargetCalc, OutOfRangeAudiogramIsRefusedAndKeepsTheStoredOne) {
    const Qel_Audiogram good = Audiogram({20, 25, 30, 35, 40, 45, 50, 55, 60, 65, 70}, 100);
    ASSERT_EQ(Set_Aud_Data(&good), tarOK);
    Qel_Target before{};
    ASSERT_EQ(Calculate_Target(&before), tarOK);

    struct Bad {
        const char* name;
        int index; // threshold index, or -1 for the UCL
        int16_t value;
    };
    // Each value lies one beyond a limit: -20..120 for thresholds and 0..130 for the UCL.
    const Bad bad[] = {{"threshold 121", 6, 121},
                       {"threshold -21", 0, -21},
                       {"UCL -1", -1, -1},
                       {"UCL 131", -1, 131}};
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        // The base audiogram is valid and differs from the good one, so only the replaced value
        // can cause the refusal, and a wrongly stored record would change the later targets.
        Qel_Audiogram a = Audiogram({40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40}, 90);
        (b.index < 0 ? a.speechUCL : a.element[b.index]) = b.value;
        EXPECT_EQ(Set_Aud_Data(&a), tarBadArgument);

        qel_targetcalc::TargetCalc calc;
        ASSERT_EQ(calc.SetAudiogram(good), tarOK);
        EXPECT_EQ(calc.SetAudiogram(a), tarBadArgument);
        EXPECT_EQ(std::memcmp(&calc.Stored(), &good, sizeof good), 0);
    }
    EXPECT_EQ(Set_Aud_Data(nullptr), tarBadArgument);

    Qel_Target after{};
    ASSERT_EQ(Calculate_Target(&after), tarOK);
    // A byte comparison is enough here because the packed record has no padding, and equal inputs
    // must give identical floats, not just close ones.
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    EXPECT_EQ(Calculate_Target(nullptr), tarBadArgument);
}

TEST(QelTargetCalc, BeforeAnyAudiogramTheTargetsAreThoseOfAnAllZeroOne) {
    const qel_targetcalc::TargetCalc calc;
    Qel_Target t{};
    calc.Calculate(t);
    // The zero UCL is below 50, so MPO comes from the 1000 Hz threshold: 115 / 2 truncates to 57,
    // plus 15 gives 72.
    ExpectTargets(t, {-20, -16, -6, -3, 1, 0, -1, 0, -2, -17, -32},
                  {-20, -16, -6, -3, 1, 0, -1, 0, -2, -17, -32}, (0 + 115) / 2 + 15);
}

// The audiogram left by earlier tests does not matter here, since ResGain does not depend on it.
TEST(QelTargetCalc, ReserveGainIsAcceptedButTheTargetsKeepTen) {
    EXPECT_EQ(Set_Reserve_Gain(25), tarOK);
    EXPECT_EQ(Set_Reserve_Gain(-32768), tarOK);
    Qel_Target t{};
    ASSERT_EQ(Calculate_Target(&t), tarOK);
    EXPECT_EQ(t.ResGain, 10);
}

} // namespace
