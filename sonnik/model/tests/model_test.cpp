/*
 * Checks the response model and the auto-fit against stored curves, hand-derived dB differences
 * and known fit results. Most tests start from a default ear, change a few fields, run one of the
 * public functions and compare at the grid points. Tests of refused calls also compare the records
 * or the response byte by byte to show that nothing was written. The stored curves and fits depend
 * on the default ear's values, so a change to those defaults shifts the expected numbers.
 */
#include "default_ear.h"
#include "model/model.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>

namespace {

using sonnik_model::EarModel;
using Curve = std::array<float, 65>;

// The default ear with the accessors the tests need.
struct Ear : sonnik_model_test::DefaultEar {
    // The pointers lead to the first program's entry of each band array, so bands[b][prog] selects
    // a program. They stay valid as long as the record passed in.
    static std::array<int16_t*, 12> Bands(Sonnik_Params& p) {
        return {p.BEQ1_gain, p.BEQ2_gain, p.BEQ3_gain, p.BEQ4_gain,  p.BEQ5_gain,  p.BEQ6_gain,
                p.BEQ7_gain, p.BEQ8_gain, p.BEQ9_gain, p.BEQ10_gain, p.BEQ11_gain, p.BEQ12_gain};
    }
    // A refused call is reported as a failure but does not stop the test; the curve returned is
    // then all zeros, because the response starts out zeroed and is left unchanged.
    Curve Response(int16_t level, int16_t program = 0) const {
        Sonnik_Response r{};
        EXPECT_EQ(sonnik_model::calc_response(params, config, program, model, level, r), jvOK);
        Curve c{};
        for (int k = 0; k < 65; ++k)
            c[k] = r.element[k];
        return c;
    }
};

// The response is kept in floats; the model's own figures are tenths of a dB.
constexpr float kTolerance = 1e-3f;

const Curve kDefault50 = {
    76.2320f, 77.4775f, 78.9304f, 80.3666f, 81.6469f, 82.9223f, 84.1332f, 85.1886f, 86.1683f,
    87.1754f, 88.2149f, 89.0156f, 89.4238f, 89.6008f, 89.6946f, 89.7924f, 89.8287f, 89.8082f,
    89.7380f, 89.8442f, 89.6169f, 88.6463f, 88.3126f, 88.6042f, 88.3759f, 88.1499f, 88.0879f,
    87.8050f, 87.7401f, 87.6460f, 87.2518f, 87.1301f, 86.9329f, 86.5209f, 86.2500f, 86.0213f,
    86.0351f, 86.1086f, 86.2898f, 86.6481f, 87.0944f, 87.7680f, 88.4625f, 89.0939f, 89.6124f,
    89.8616f, 89.8864f, 89.1992f, 87.8187f, 86.3293f, 84.8626f, 83.4410f, 82.1574f, 81.0909f,
    80.2562f, 79.4200f, 77.9372f, 75.5769f, 72.1043f, 67.8012f, 63.3372f, 59.2274f, 55.4850f,
    51.2963f, 46.3970f};

// At 80 dB the output limit flattens the middle of the range.
const Curve kDefault80 = {
    106.2320f, 107.4775f, 108.9304f, 110.3666f, 111.6469f, 112.9223f, 114.1332f, 115.1886f,
    116.1683f, 117.1754f, 118.0929f, 118.7579f, 119.0938f, 119.1158f, 118.9940f, 118.8530f,
    118.7071f, 118.5890f, 118.4531f, 118.2108f, 117.9941f, 117.7771f, 117.4741f, 117.1220f,
    116.7703f, 116.5150f, 116.2345f, 115.8432f, 115.4148f, 115.0344f, 114.7709f, 114.4857f,
    114.1890f, 113.9864f, 113.7244f, 113.4341f, 113.3615f, 113.3396f, 113.4226f, 113.6814f,
    113.9965f, 114.4629f, 114.8900f, 115.2643f, 115.5313f, 115.4661f, 115.1840f, 114.2276f,
    112.5894f, 110.8797f, 109.2059f, 107.5818f, 106.1288f, 104.9378f, 104.1204f, 103.4847f,
    102.3612f, 100.5162f, 97.6138f,  93.8058f,  89.8048f,  86.1839f,  82.8728f,  79.0637f,
    74.5249f};

TEST(SonnikModel, DefaultResponseAtBothInputLevels) {
    const Ear ear;
    // Point 0 rises by exactly the 30 dB of extra input, from 76.2320 to 106.2320, as ratio step 0
    // compresses nothing. Point 64 is clipped at 80 dB and sits on the ceiling: 28.8249 + 66.7 -
    // 21 = 74.5249.
    for (const auto& [level, expected] : {std::pair{50, kDefault50}, std::pair{80, kDefault80}}) {
        SCOPED_TRACE(level);
        const Curve r = ear.Response(static_cast<int16_t>(level));
        for (int k = 0; k < 65; ++k) {
            ASSERT_TRUE(std::isfinite(r[k])) << k;
            EXPECT_NEAR(r[k], expected[k], kTolerance) << "point " << k;
        }
    }
    EXPECT_NEAR(sonnik_model::frequency(0), 198.425, 1e-9);
    EXPECT_NEAR(sonnik_model::frequency(64), 8000.0, 0.01);
    // Target index 4 is grid point 28, where 198.425 * 2^(28/12) is about 1000 Hz.
    EXPECT_NEAR(sonnik_model::frequency(sonnik_model::kTargetPoint[4]), 1000.0, 1.0);
}

TEST(SonnikModel, TenthsAreTimesTenTruncatedTowardZero) {
    Sonnik_Response r{};
    const Ear ear;
    ASSERT_EQ(sonnik_model::calc_response(ear.params, ear.config, 0, ear.model, 50, r), jvOK);
    // Overwrites two points of a real response: -12.37 becomes -123 and not -124, which tells
    // truncation from rounding, and the other lies close to the upper end of 16 bits.
    r.element[1] = -12.37f;
    r.element[2] = 3276.7f;
    Sonnik_Response_Int t{};
    ASSERT_TRUE(sonnik_model::to_tenths(r, t));
    for (int k = 0; k < 65; ++k)
        EXPECT_EQ(t.element[k], static_cast<int16_t>(std::trunc(r.element[k] * 10.0))) << k;
    EXPECT_EQ(t.element[1], -123);
    // Point 0 of the default response is 76.2320 dB.
    EXPECT_EQ(t.element[0], 762);

    // A value that does not fit 16 bits writes nothing.
    for (float bad : {3276.8f, -3277.0f, std::numeric_limits<float>::quiet_NaN()}) {
        // The bad value sits at point 5, so points 0 to 4 convert without trouble first. The 42 at
        // point 0 survives only if writing waits until the whole curve has been checked.
        Sonnik_Response_Int keep{};
        keep.element[0] = 42;
        r.element[5] = bad;
        EXPECT_FALSE(sonnik_model::to_tenths(r, keep)) << bad;
        EXPECT_EQ(keep.element[0], 42);
    }
}

// The differences can be read directly in dB because the default ear has ratio 1 and stays below
// the output limit at 50 dB, so a change at the microphone reaches the output in full.
TEST(SonnikModel, DirectionalMicrophoneTermByInputMux) {
    // The term is 20 log10(6.283 f (d/342 + delay)); the end points are not smoothed, so it
    // shows there unchanged.
    struct Case {
        int16_t mux;
        int16_t spacing;
        float at_first; // dB added at 198.4 Hz
        float at_last;  // dB added at 8000 Hz
    };
    // For mux 4 and spacing 0 both delays are 0.005 / 342 s, so the term at the first point is 20
    // log10(6.283 * 198.425 * 0.01 / 342) = -28.77 dB. Mux 5 divides the second delay by the
    // square root of 3, which lowers the term by about 2.06 dB.
    const Case cases[] = {
        {4, 0, -28.7653f, 3.3446f}, {5, 0, -30.8273f, 1.2826f},
        {6, 7, -23.3439f, 8.7659f}, {10, 0, 0.0f, 0.0f}, // the delay is derived, the term not added
        {12, 7, 0.0f, 0.0f},        {3, 7, 0.0f, 0.0f},
    };
    Ear plain;
    // The default input_mux is 1, which gets no directional term.
    const Curve base = plain.Response(50);
    for (const auto& c : cases) {
        SCOPED_TRACE("input_mux " + std::to_string(c.mux));
        Ear ear;
        ear.params.input_mux[0] = c.mux;
        ear.config.Dir_Spacing = c.spacing;
        const Curve r = ear.Response(50);
        EXPECT_NEAR(r[0] - base[0], c.at_first, kTolerance);
        EXPECT_NEAR(r[64] - base[64], c.at_last, kTolerance);
    }
}

// Position 10 is set on the unmapped ear so that a volume applied by mistake would show as a 15 dB
// drop.
TEST(SonnikModel, VolumeControlCountsOnlyWhenMapped) {
    Ear off;
    off.config.VC_MAP = 0;
    off.config.VC_pos = 10;
    Ear on;
    on.config.VC_MAP = 1;
    on.config.VC_pos = 2;
    const Curve base = Ear().Response(50);
    const Curve r_off = off.Response(50);
    const Curve r_on = on.Response(50);
    for (int k = 0; k < 65; ++k) {
        // Exact equality is right here: the unmapped volume is 0.0 in both runs, so the arithmetic
        // is the same.
        EXPECT_EQ(r_off[k], base[k]) << k;
        // Nothing reaches the output limit at 50 dB, so every point moves by 1.5 dB a step.
        EXPECT_NEAR(r_on[k] - base[k], -3.0f, kTolerance) << k;
    }
}

TEST(SonnikModel, RatioStepZeroCompressesNothing) {
    // 40 dB more input: with ratio 1.0 every point rises by 40 dB, with ratio 4.0 (step 15)
    // the compressed channels rise by less. A high matrix gain keeps the output limit away.
    for (int16_t step : {0, 15}) {
        SCOPED_TRACE(step);
        Ear ear;
        // Matrix gain is subtracted, so 47 lowers the output by 47 dB.
        ear.params.matrix_gain[0] = 47;
        // Threshold step 0 is 40 dB, the lowest setting in use here, so that the channels already
        // compress at 50 dB input.
        ear.params.CA_threshold[0] = ear.params.CB_threshold[0] = 0;
        ear.params.CC_threshold[0] = ear.params.CD_threshold[0] = 0;
        ear.params.CA_ratio[0] = ear.params.CB_ratio[0] = step;
        ear.params.CC_ratio[0] = ear.params.CD_ratio[0] = step;
        const Curve r50 = ear.Response(50);
        const Curve r90 = ear.Response(90);
        for (int k = 0; k < 65; ++k) {
            // At ratio 4, a channel above its threshold at both levels rises by 40 / 4 = 10 dB,
            // well below the bound of 25.
            if (step == 0)
                EXPECT_NEAR(r90[k] - r50[k], 40.0f, kTolerance) << k;
            else
                EXPECT_LT(r90[k] - r50[k], 25.0f) << k;
        }
    }
}

TEST(SonnikModel, OutputLimitByMpoLevel) {
    // Point 0 is not smoothed: clipped, it is 20 log10(883883 / 32000) + offset + Rc - 21.
    for (const auto& [level, offset] :
         {std::pair{0, 3.0}, std::pair{1, 0.0}, std::pair{11, -20.0}}) {
        SCOPED_TRACE(level);
        Ear ear;
        ear.params.MPO_level[0] = static_cast<int16_t>(level);
        // No matrix gain and 110 dB input push point 0 over the ceiling even at level 0, where the
        // ceiling is 3 dB higher.
        ear.params.matrix_gain[0] = 0;
        const Curve r = ear.Response(110);
        // 106.2 is the default receiver value at point 0 with its 10 dB offset included. Level 11
        // therefore expects 94.0249 dB.
        EXPECT_NEAR(r[0], 28.8249 + offset + 106.2 - 21.0, kTolerance);
    }
}

TEST(SonnikModel, ValuesOutsideTheTablesAreRefused) {
    struct Case {
        const char* name;
        // A plain function pointer suffices because the lambdas in the table capture nothing.
        void (*change)(Ear&);
        int16_t program;
        int16_t level;
    };
    // Each changed per-program field belongs to the program that the case then asks for. At level
    // -32768 the amplitude underflows to zero, and its logarithm is minus infinity, so the final
    // finite check refuses it.
    const Case cases[] = {
        {"Dir_Spacing 8", [](Ear& e) { e.config.Dir_Spacing = 8; }, 0, 50},
        {"Dir_Spacing -1", [](Ear& e) { e.config.Dir_Spacing = -1; }, 0, 50},
        {"MPO_level 12", [](Ear& e) { e.params.MPO_level[2] = 12; }, 2, 50},
        {"MPO_level -1", [](Ear& e) { e.params.MPO_level[0] = -1; }, 0, 50},
        {"band step 21", [](Ear& e) { e.params.BEQ5_gain[0] = 21; }, 0, 50},
        {"band step -3", [](Ear& e) { e.params.BEQ12_gain[1] = -3; }, 1, 50},
        {"program 5", [](Ear&) {}, 5, 50},
        {"program -1", [](Ear&) {}, -1, 50},
        {"microphone not a number",
         [](Ear& e) { e.model.mic[30] = std::numeric_limits<float>::quiet_NaN(); }, 0, 50},
        {"receiver infinite",
         [](Ear& e) { e.model.rec[3] = std::numeric_limits<float>::infinity(); }, 0, 50},
        {"input level underflows", [](Ear&) {}, 0, -32768},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ear ear;
        c.change(ear);
        Sonnik_Response r;
        // Fills the response with a recognisable byte pattern, so that a write to any part of it
        // would show in the comparison below.
        std::memset(&r, 0x7b, sizeof r);
        const Sonnik_Response before = r;
        EXPECT_EQ(
            sonnik_model::calc_response(ear.params, ear.config, c.program, ear.model, c.level, r),
            jvBadArgument);
        EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
    }
    // Only the program in use counts: a 12 in program 2 leaves program 0 alone.
    Ear ear;
    ear.params.MPO_level[2] = 12;
    ear.params.BEQ1_gain[3] = -3;
    EXPECT_NEAR(ear.Response(50)[10], kDefault50[10], kTolerance);
}

// Targets of a sloping loss (20 dB HL at 125 Hz rising by 5 dB a step to 70 dB HL at 8 kHz,
// speech UCL 100) from the target calculator.
Sonnik_Target SlopingTarget(int16_t mpo = 115) {
    // Both tables hold gains: 19.4 at 1000 Hz asks for 69.4 dB out at 50 dB in. The smaller gains
    // at 80 dB are what makes the fit choose ratios above 1.
    const float t50[11] = {-7.8f, -2.25f, 9.3f,  13.85f, 19.4f, 19.95f,
                           20.5f, 23.05f, 22.6f, 9.15f,  -4.3f};
    const float t80[11] = {-7.8f,     -3.601648f, 6.09661f, 9.781507f, 13.9625f,   13.476315f,
                           13.59816f, 14.65f,     13.54f,   0.09f,     -13.592683f};
    Sonnik_Target t{};
    for (int i = 0; i < 11; ++i) {
        t.sng50[i] = t50[i];
        t.sng80[i] = t80[i];
    }
    t.MPO = mpo;
    // Becomes trunc(10 / 1.5) = 6 volume steps when the control is mapped, and has no effect
    // otherwise.
    t.ResGain = 10;
    return t;
}

struct Fit {
    int16_t matrix_gain;
    std::array<int16_t, 12> bands;
    std::array<int16_t, 4> ratios;
    int16_t mpo_level;
};

// Works on a copy because Bands takes a record it may modify, while the caller's is const.
Fit FitOf(const Sonnik_Params& p) {
    Sonnik_Params q = p;
    Fit f{q.matrix_gain[0],
          {},
          {q.CA_ratio[0], q.CB_ratio[0], q.CC_ratio[0], q.CD_ratio[0]},
          q.MPO_level[0]};
    const auto bands = Ear::Bands(q);
    for (int b = 0; b < 12; ++b)
        f.bands[b] = bands[b][0];
    return f;
}

// Follows a whole fit to its chosen steps and then checks the fields it has to leave alone. Both
// cases end at MPO level 0, because the default target of 115 lies well above the measured 90 dB
// mean and the level is clamped at 0.
TEST(SonnikModel, WorkedAutoFit) {
    struct Case {
        const char* name;
        int16_t vc_map;
        int16_t vc_pos;
        Fit fit;
    };
    // With the volume control mapped, the fit runs 6 steps (9 dB) down for the reserve gain.
    const Case cases[] = {
        {"volume control not mapped",
         0,
         0,
         {37, {6, 8, 14, 15, 15, 14, 15, 17, 18, 18, 20, 20}, {2, 4, 6, 7}, 0}},
        {"volume control mapped",
         1,
         4,
         {35, {10, 11, 17, 18, 18, 18, 18, 20, 20, 20, 20, 20}, {2, 4, 5, 3}, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ear ear;
        ear.config.VC_MAP = c.vc_map;
        ear.config.VC_pos = c.vc_pos;
        // Has no effect on the response, as program 0 gets input_mux 2 below, but must come back
        // unchanged in the configuration.
        ear.config.Dir_Spacing = 3;
        // What the fit must leave alone: programs 1 to 4 and program 0's other fields.
        for (int p = 0; p < 5; ++p) {
            // The values differ from program to program, so an entry written to the wrong program
            // would not go unnoticed.
            ear.params.input_mux[p] = static_cast<int16_t>(2 + p);
            ear.params.preamp_gain[p] = 1;
            ear.params.time_const[p] = static_cast<int16_t>(3 + p);
            ear.params.FBC_Enable[p] = 1;
            ear.params.Noise_Reduction[p] = 2;
        }
        const Sonnik_Params before = ear.params;
        const Sonnik_Config config_before = ear.config;
        // Starts at a program other than 0, so that the switch to program 0 can be seen.
        int16_t active = 3;
        Sonnik_Response r{};
        ASSERT_EQ(
            sonnik_model::auto_fit(ear.params, ear.config, active, ear.model, SlopingTarget(), r),
            jvOK);

        EXPECT_EQ(active, 0);
        const Fit f = FitOf(ear.params);
        EXPECT_EQ(f.matrix_gain, c.fit.matrix_gain);
        EXPECT_EQ(f.bands, c.fit.bands);
        EXPECT_EQ(f.ratios, c.fit.ratios);
        EXPECT_EQ(f.mpo_level, c.fit.mpo_level);
        const Sonnik_Params& p = ear.params;
        EXPECT_EQ(p.CA_threshold[0], 2);
        EXPECT_EQ(p.CB_threshold[0], 2);
        EXPECT_EQ(p.CC_threshold[0], 2);
        EXPECT_EQ(p.CD_threshold[0], 2);
        EXPECT_EQ(p.Noise_Reduction[0], 0);
        EXPECT_EQ(p.input_mux[0], before.input_mux[0]);
        EXPECT_EQ(p.preamp_gain[0], before.preamp_gain[0]);
        EXPECT_EQ(p.time_const[0], before.time_const[0]);
        EXPECT_EQ(p.FBC_Enable[0], before.FBC_Enable[0]);
        // Takes the record as a row of fields with five 16-bit entries, 10 bytes each, and
        // compares entries 1 to 4 of each field. Entry 0 is skipped because the fit may change it.
        for (size_t field = 0; field < sizeof before / 10; ++field)
            for (int prog = 1; prog < 5; ++prog) {
                const size_t at = field * 10 + prog * 2;
                EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(&p) + at,
                                      reinterpret_cast<const char*>(&before) + at, 2),
                          0)
                    << "field " << field << " program " << prog;
            }
        // Holds in the mapped case too, although the fit runs with the volume position at 6 for a
        // time: the user's 4 is put back before it ends.
        EXPECT_EQ(std::memcmp(&ear.config, &config_before, sizeof config_before), 0);
    }
}

TEST(SonnikModel, RecordsAtAnOddAddress) {
    // Packed records may sit anywhere in a caller's buffer.
    const Ear ear;
    // The buffer is aligned to 8, so one byte in is certain to be an odd address. The parameter
    // record has an even size, which leaves the configuration behind it at an odd address as well.
    alignas(8) unsigned char buffer[1 + sizeof(Sonnik_Params) + sizeof(Sonnik_Config)];
    auto* params = new (buffer + 1) Sonnik_Params(ear.params);
    auto* config = new (buffer + 1 + sizeof(Sonnik_Params)) Sonnik_Config(ear.config);
    Sonnik_Response r{};
    ASSERT_EQ(sonnik_model::calc_response(*params, *config, 0, ear.model, 50, r), jvOK);
    EXPECT_NEAR(r.element[40], kDefault50[40], kTolerance);
    int16_t active = 1;
    ASSERT_EQ(sonnik_model::auto_fit(*params, *config, active, ear.model, SlopingTarget(), r),
              jvOK);
    const Fit f = FitOf(*params);
    // The same result as the unmapped case of WorkedAutoFit. The two ears differ in input_mux and
    // Dir_Spacing, but neither uses the directional term.
    EXPECT_EQ(f.matrix_gain, 37);
    EXPECT_EQ(f.ratios, (std::array<int16_t, 4>{2, 4, 6, 7}));
}

TEST(SonnikModel, AutoFitOutputLimitAgainstTheTarget) {
    // With the sloping target the 90 dB mean over points 28, 36 and 44 truncates to 101.
    const std::pair<int16_t, int16_t> cases[] = {{103, 0}, {102, 1}, {101, 1}, {71, 11},
                                                 {90, 6},  {40, 11}, {200, 0}};
    for (const auto& [mpo, level] : cases) {
        SCOPED_TRACE(mpo);
        Ear ear;
        int16_t active = 0;
        Sonnik_Response r{};
        ASSERT_EQ(sonnik_model::auto_fit(ear.params, ear.config, active, ear.model,
                                         SlopingTarget(mpo), r),
                  jvOK);
        // The mean is the same for all targets because the returned curve is computed before the
        // new level is chosen, with MPO level 1.
        EXPECT_EQ(
            std::trunc((static_cast<double>(r.element[28]) + r.element[36] + r.element[44]) / 3.0),
            101.0);
        EXPECT_EQ(ear.params.MPO_level[0], level);
    }
}

TEST(SonnikModel, AutoFitKeepsItsStepsWithinTheInstrumentFields) {
    // Targets far above the response would ask for a negative matrix gain and no cut; far
    // below, more cut than 40 dB.
    struct Case {
        const char* name;
        float offset;
        int16_t matrix_gain;
        int16_t band;
    };
    // The 41 is the fit's own cap of 37 + 4, reached when the excess is larger than 37 at all the
    // points it looks at. A band step of 20 means no cut and 0 means the full 40 dB.
    const Case cases[] = {{"far above", 100.0f, 0, 20}, {"far below", -250.0f, 41, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sonnik_Target t{};
        for (int i = 0; i < 11; ++i)
            t.sng50[i] = t.sng80[i] = c.offset;
        Ear ear;
        int16_t active = 0;
        Sonnik_Response r{};
        ASSERT_EQ(sonnik_model::auto_fit(ear.params, ear.config, active, ear.model, t, r), jvOK);
        const Fit f = FitOf(ear.params);
        EXPECT_EQ(f.matrix_gain, c.matrix_gain);
        for (int16_t b : f.bands)
            EXPECT_EQ(b, c.band);
        // Only the range is checked, as the error at such distant targets says little about which
        // ratio is best.
        for (int16_t ratio : f.ratios)
            EXPECT_TRUE(ratio >= 0 && ratio <= 15);
        EXPECT_TRUE(f.mpo_level >= 0 && f.mpo_level <= 11);
    }
}

TEST(SonnikModel, RefusedAutoFitChangesNothing) {
    struct Case {
        const char* name;
        void (*change)(Ear&, Sonnik_Target&);
    };
    // The two target cases are refused before any work. The other two fail at the first model run,
    // after the fit has already reset gains, thresholds and volume in its copies, so they show
    // that those edits do not leak out.
    const Case cases[] = {
        {"target not a number",
         [](Ear&, Sonnik_Target& t) { t.sng80[9] = std::numeric_limits<float>::quiet_NaN(); }},
        {"target infinite",
         [](Ear&, Sonnik_Target& t) { t.sng50[0] = -std::numeric_limits<float>::infinity(); }},
        {"Dir_Spacing outside the table", [](Ear& e, Sonnik_Target&) { e.config.Dir_Spacing = 9; }},
        {"receiver response not a number",
         [](Ear& e, Sonnik_Target&) { e.model.rec[60] = std::numeric_limits<float>::quiet_NaN(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ear ear;
        ear.config.VC_MAP = 1;
        // Differs from the 6 that the fit would put there for a reserve gain of 10, so a leaked
        // change would be visible.
        ear.config.VC_pos = 5;
        Sonnik_Target t = SlopingTarget();
        c.change(ear, t);
        const Sonnik_Params params = ear.params;
        const Sonnik_Config config = ear.config;
        int16_t active = 2;
        Sonnik_Response r{};
        EXPECT_EQ(sonnik_model::auto_fit(ear.params, ear.config, active, ear.model, t, r),
                  jvBadArgument);
        EXPECT_EQ(active, 2);
        EXPECT_EQ(std::memcmp(&ear.params, &params, sizeof params), 0);
        EXPECT_EQ(std::memcmp(&ear.config, &config, sizeof config), 0);
    }
}

} // namespace
