// The device quantities of a state and the checks, against values worked in dB by hand.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "com/errorinfo.h"
#include "rundle/errors.h"
#include "rundle/numerics.h"
#include "rundle/quantities.h"

namespace rundle {
namespace {

// Feeds a device state, its own pages and an environment through ComputeQuantities, compares the
// derived gains, levels and periods with decibel sums, and then sees which states RunChecks
// accepts or refuses, and with what text. The tests share one fixture and change its members step
// by step, so within a test a setting stays until it is overwritten or the state is replaced by a
// default one. The quantities have to be computed before the checks, because the checks read both
// the state and its quantities. The last test takes blocks from the filter designers and confirms
// that the checks let them through.
double Db(double linear) {
    return 20 * std::log10(linear);
}

// GoogleTest builds a new fixture for each test, so nothing leaks between tests. The two aliases
// below give this one type two suite names.
struct Fixture : ::testing::Test {
    DeviceState state;
    OwnPages own;
    Environment env;
    // Compute overwrites this in place, so a reference taken into it shows the new values after
    // the next call.
    Quantities q;

    HRESULT Compute(Variant variant = Variant::MemoryImage) {
        return ComputeQuantities(state, own, env, variant, &q, "Test.Product");
    }
    // The checks' result and its error text ("" when they pass).
    std::pair<HRESULT, std::string> Check() {
        // Drops error text left by an earlier call, so the text returned below belongs to this
        // run.
        com::ClearErrorInfo();
        // EXPECT and not ASSERT, because ASSERT needs a function that returns void. It also means
        // that a state meant to fail a check must still compute without an error.
        EXPECT_EQ(Compute(), S_OK);
        const HRESULT hr = RunChecks(state, q, "Test.Product");
        // The text is fetched only on failure. An empty string therefore means the checks passed,
        // which the filter block test relies on.
        return {hr, FAILED(hr) ? com::TakeErrorDescription() : std::string()};
    }
};

using RundleQuantities = Fixture;

TEST_F(RundleQuantities, UncalibratedDeviceNeedsNoCorrection) {
    state.widebandGain = 12.0;
    env.useCalibration = true; // with page 63's defaults C = 6.558, R = 2.607
    ASSERT_EQ(Compute(), S_OK);
    // The tolerance of 1e-5 dB leaves room for calibration values held in single precision.
    EXPECT_NEAR(Db(q.widebandGain), 12.0, 1e-5);
    EXPECT_NEAR(Db(q.widebandGainUncorrectedOutput), 12.0, 1e-5);
    EXPECT_NEAR(Db(q.widebandGainPage8), 12.0, 1e-5);
}

TEST_F(RundleQuantities, CalibrationShiftsTheWidebandGain) {
    state.widebandGain = 10.0;
    own.SetFloat(fields::kMicCalibration, 10.558f);   // 4 dB more sensitive: -4 dB
    own.SetFloat(fields::kOutputCalibration, 0.607f); // 2 dB less output: +2 dB
    env.useCalibration = true;
    ASSERT_EQ(Compute(), S_OK);
    // The microphone part is 6.558 - 10.558 = -4 dB, so 10 becomes 6. The output part, 2.607 -
    // 0.607 = +2 dB, is added only to widebandGain, which gives 8.
    EXPECT_NEAR(Db(q.widebandGainUncorrectedOutput), 6.0, 1e-5);
    EXPECT_NEAR(Db(q.widebandGain), 8.0, 1e-5);

    // The calibration values stay in the pages. Switching the flag off alone must bring back the
    // plain 10 dB, and with no single-precision value involved the tolerance can be tight.
    env.useCalibration = false;
    ASSERT_EQ(Compute(), S_OK);
    EXPECT_NEAR(Db(q.widebandGain), 10.0, 1e-12);

    // Calibration values out of their range are taken relative to the tables.
    env.useCalibration = true;
    const double table[] = {1, 1000, -55};
    own.SetFloat(fields::kMicCalibration, -60.0f);
    own.SetFloat(fields::kOutputCalibration, 60.0f);
    ASSERT_EQ(Compute(), S_OK);
    EXPECT_NEAR(Db(q.widebandGain), 10.0, 1e-5); // no tables: no correction
    // From here on tables are present, so the same two values do produce a correction.
    env.microphone = table;
    env.microphoneAtCalibration = -55;
    env.output1 = table;
    // Differs on purpose from the -55 in the table: the sums below use 58, which shows that the
    // value at calibration is taken from this member and not looked up again.
    env.output1AtCalibration = 58;
    ASSERT_EQ(Compute(), S_OK);
    // 10 - 55 + 6.558 + 60 = 21.558 dB.
    EXPECT_NEAR(Db(q.widebandGainUncorrectedOutput), 10.0 + (-55 + 6.558 + 60), 1e-5);
    // The microphone part is 11.558 dB as above. The output part is 58 + 2.607 - 60 = 0.607 dB,
    // for a total of 22.165 dB.
    EXPECT_NEAR(Db(q.widebandGain), 10.0 + 11.558 + (58 + 2.607 - 60), 1e-5);
}

TEST_F(RundleQuantities, WidebandLimitAndExternalVolumeControl) {
    state.widebandGain = 28.0;
    own.SetFloat(fields::kMicCalibration, 0.558f); // +6 dB: 34 dB
    env.useCalibration = true;
    ASSERT_EQ(Compute(), S_OK);
    // 34 dB is about 50 linear, so the corrected gain is held at exactly 32, about 30.1 dB.
    EXPECT_EQ(q.widebandGain, 32.0);
    EXPECT_NEAR(Db(q.widebandGainUncorrectedOutput), 34.0, 1e-5); // the graph's, unlimited

    state.widebandGain = 0.0;
    // Back to the default microphone calibration, so the wideband gain is close to 1 and the page
    // 8 results below show the effect of the range alone.
    own.SetFloat(fields::kMicCalibration, 6.558f);
    state.externalVolumeControl = true;
    own.SetUnsigned(fields::kVolumeControlRange, 51);
    ASSERT_EQ(Compute(), S_OK);
    // A range of 51 makes the page 8 gain five times the wideband gain. The smaller range of 1
    // would raise it further and meets the limit of 32, while 0 applies no factor at all.
    EXPECT_NEAR(q.widebandGainPage8, 5.0 * q.widebandGain, 1e-12);
    own.SetUnsigned(fields::kVolumeControlRange, 1);
    ASSERT_EQ(Compute(), S_OK);
    EXPECT_EQ(q.widebandGainPage8, 32.0);
    own.SetUnsigned(fields::kVolumeControlRange, 0);
    ASSERT_EQ(Compute(), S_OK);
    EXPECT_EQ(q.widebandGainPage8, q.widebandGain);
}

TEST_F(RundleQuantities, ChannelCurve) {
    // Refers into the fixture's state, so the later edits through it take effect at the next
    // Compute.
    ChannelState& c = state.channel[0];
    c.lowerThreshold = -20;
    c.upperThreshold = -6;
    c.lowLevelGain = 20;
    c.highLevelGain = 13;
    c.slope = -0.5;
    c.squelchOn = true;
    c.squelchThreshold = -40;
    ASSERT_EQ(Compute(), S_OK);
    const ChannelQuantities& ch = q.channel[0];
    // A level in dB becomes linear as 10^(dB / 20): -20 gives 0.1, and a gain of 20 gives 10.
    EXPECT_NEAR(ch.lower, 0.1, 1e-15);
    EXPECT_NEAR(ch.lowerLog2, std::log2(0.1), 1e-15);
    EXPECT_NEAR(ch.lowLevelGain, 10, 1e-12);
    // Calibration off: every detector gain is 1, so the device levels are the thresholds.
    EXPECT_NEAR(ch.deviceLower, 0.1, 1e-15);
    // -6 / 20 = -0.3, so about 0.501.
    EXPECT_NEAR(ch.deviceUpper, std::pow(10, -0.3), 1e-15);
    // 20 dB + (-6 - -20) dB x -0.5 = 13 dB.
    EXPECT_NEAR(Db(ch.deviceHighLevelGain), 13.0, 1e-12);
    EXPECT_NEAR(ch.deviceSquelch, 0.01, 1e-15);
    // The reciprocal is scaled by 2^-19, the smallest Q19 step, so that it reaches 1 when the
    // squelch level is that one step. Here it is about 1.9e-4.
    EXPECT_NEAR(ch.deviceSquelchReciprocal, 0x1p-19 / 0.01, 1e-18);

    // Levels above full scale are held at 1; a very low squelch at one Q19 unit.
    c.lowerThreshold = 40;
    // 40 dB is 100 and 90 dB is about 31600 in linear terms, both far beyond full scale.
    c.upperThreshold = 90;
    c.squelchThreshold = -130;
    ASSERT_EQ(Compute(), S_OK);
    EXPECT_EQ(ch.deviceLower, 1.0);
    EXPECT_EQ(ch.deviceUpper, 1.0);
    // With both device levels held at 1 there is no span left for the slope to act on, so the
    // high-level gain equals the low-level gain of 20 dB.
    EXPECT_NEAR(Db(ch.deviceHighLevelGain), 20.0, 1e-12);
    // -130 dB is about 3.2e-7, below both floors. The input-referred squelch stops at 1e-6 and the
    // device squelch at 2^-19, about 1.9e-6.
    EXPECT_EQ(ch.squelch, 1e-6);
    EXPECT_EQ(ch.deviceSquelch, 0x1p-19);
    EXPECT_EQ(ch.deviceSquelchReciprocal, 1.0);

    c.squelchOn = false;
    ASSERT_EQ(Compute(), S_OK);
    // With the squelch off the level reads as full scale, so its scaled reciprocal is just 2^-19.
    // The -130 dB threshold still in the state has no effect.
    EXPECT_EQ(ch.squelch, 1.0);
    EXPECT_EQ(ch.squelchReciprocal, 0x1p-19);
    EXPECT_EQ(ch.deviceSquelch, 1.0);
}

TEST_F(RundleQuantities, OneChannelAndTheGraphVariant) {
    state.twoChannels = false;
    // Set although the channel is not in use, so that the zeros below prove the threshold is
    // ignored.
    state.channel[1].lowerThreshold = -20;
    ASSERT_EQ(Compute(), S_OK);
    EXPECT_EQ(q.channelCount, 1);
    EXPECT_FALSE(q.bandSplit.active);
    EXPECT_EQ(q.channel[1].deviceLower, 0.0);
    EXPECT_EQ(q.channel[1].deviceUpper, 0.0);
    // An unused channel gets neutral values: levels of 0 and gains of 1, that is 0 dB.
    EXPECT_EQ(q.channel[1].lowLevelGain, 1.0);
    EXPECT_EQ(q.channel[1].deviceHighLevelGain, 1.0);

    // Broadband graph sources read the input-referred curve only.
    state.twoChannels = true;
    env.sourceType = fINPUT_SPEECHWEIGHTED;
    ASSERT_EQ(Compute(Variant::Graph), S_OK);
    EXPECT_EQ(q.channel[1].deviceLower, 0.0);
    EXPECT_NEAR(q.channel[1].lower, 0.1, 1e-15);
    // The same source with the memory image variant does fill in the device levels, so leaving
    // them at 0 depends on the graph variant.
    ASSERT_EQ(Compute(Variant::MemoryImage), S_OK);
    EXPECT_NEAR(q.channel[1].deviceLower, 0.1, 1e-15);
}

TEST_F(RundleQuantities, AgcoLimitsLevelReferenceAndTones) {
    state.agcoOn = true;
    state.agcoLevel = -10;
    ASSERT_EQ(Compute(), S_OK);
    EXPECT_NEAR(q.agcoThreshold, std::pow(10, -0.5), 1e-15);
    EXPECT_NEAR(q.agcoThresholdLog2, std::log2(std::pow(10, -0.5)), 1e-15);
    env.useCalibration = true;
    ASSERT_EQ(Compute(), S_OK);
    // Slow attack 6, release 16: the scale at 10.
    EXPECT_NEAR(q.agcoThreshold, std::pow(10, -0.5) * 0.7071067813730950169 * 1.404593286, 1e-15);
    // 6 dB is about 2 linear, and the calibration scale of about 0.993 hardly changes that, so the
    // threshold is held at full scale.
    state.agcoLevel = 6;
    ASSERT_EQ(Compute(), S_OK);
    EXPECT_EQ(q.agcoThreshold, 1.0);
    state.agcoOn = false;
    ASSERT_EQ(Compute(), S_OK);
    // Switched off, the threshold rests at 1, whose base-2 logarithm is 0.
    EXPECT_EQ(q.agcoThreshold, 1.0);
    EXPECT_EQ(q.agcoThresholdLog2, 0.0);

    state.outputLimitPositive = 1.5;
    state.outputLimitNegative = -1.5;
    ASSERT_EQ(Compute(), S_OK);
    EXPECT_EQ(q.outputLimitPositive, 1.0);
    EXPECT_EQ(q.outputLimitNegative, -1.0);

    ASSERT_EQ(Compute(), S_OK);
    // This is the value while the flag in page 63 is not set.
    EXPECT_EQ(q.levelReference, 10000);
    own.SetFlag(63, fields::kLevelReferenceFlag, true);
    // The field is 20 bits wide in two's complement: 1048576 - 300 = 1048276 has its top bit set
    // and must read back as -300.
    own.SetUnsigned(fields::kLevelReference, (1u << 20) - 300); // -300, signed
    ASSERT_EQ(Compute(), S_OK);
    EXPECT_EQ(q.levelReferenceFlag, 1);
    EXPECT_EQ(q.levelReference, -300);
    // The flag and the -300 remain in the pages, yet the result is 10000 again, so
    // levelReferenceGiven takes precedence over them.
    state.levelReferenceGiven = true;
    ASSERT_EQ(Compute(), S_OK);
    EXPECT_EQ(q.levelReference, 10000);

    state.tone = {1000, -20};
    state.memoryTone = {62.5, 0};
    state.thirdTone = {0, -6};
    ASSERT_EQ(Compute(), S_OK);
    // The period is 32000 / frequency, rounded, less one: 1000 Hz gives 32 - 1 = 31 and 62.5 Hz
    // gives 512 - 1 = 511.
    EXPECT_EQ(q.tones[0].period, 31);
    EXPECT_NEAR(q.tones[0].level, 0.1, 1e-15);
    EXPECT_EQ(q.tones[1].period, 511);
    // A frequency of 0 must not reach the division, and yields a period of 0.
    EXPECT_EQ(q.tones[2].period, 0);
    EXPECT_EQ(q.tones[2].frequency, 0);
    state.memoryTone.frequency = 3000; // 10.67 rounds to 11
    ASSERT_EQ(Compute(), S_OK);
    EXPECT_EQ(q.tones[1].period, 10);
}

TEST_F(RundleQuantities, BadBandSplitOrder) {
    // The orders 0 to 3 are accepted further down. This one is refused by ComputeQuantities
    // itself, so the test calls Compute directly and not Check, which expects the computation to
    // succeed.
    state.bandSplitOrder = 5;
    com::ClearErrorInfo();
    EXPECT_EQ(Compute(), E_RUNDLE);
    EXPECT_EQ(com::TakeErrorDescription(), "Too few crossover elements. [RUNDLE]");
}

using RundleChecks = Fixture;

TEST_F(RundleChecks, DefaultsPass) {
    EXPECT_EQ(Check().first, S_OK);
    // The steepest slope allowed; -1.01 is refused in the next test.
    state.channel[0].slope = -1; // limiting
    state.channel[0].squelchOn = true;
    state.channel[0].squelchThreshold = 40; // equal to the lower threshold
    // 1.9999 lies just inside the tap range, and the poles have a radius of sqrt(0.25) = 0.5, well
    // within the unit circle.
    state.stages[kPreAgco1] = {true, false, 1.9999, 0, 0, 1, -0.5, 0.25};
    EXPECT_EQ(Check().first, S_OK);
}

TEST_F(RundleChecks, ChannelCurves) {
    struct Case {
        std::size_t channel;
        void (*change)(ChannelState&);
        const char* text;
    };
    // Each case breaks one rule of a default state, mostly by a small step past the limit. The
    // slope must lie between -1 and 0, and NaN must be refused as well, so a comparison that is
    // merely false for NaN must not let it pass.
    const Case cases[] = {
        {1, [](ChannelState& c) { c.upperThreshold = 39; },
         "channel 2: The upper threshold must be greater than the lower threshold. [RUNDLE]"},
        {0, [](ChannelState& c) { c.slope = 0.01; },
         "channel 1: The compression ratio must be greater than 1. [RUNDLE]"},
        {0, [](ChannelState& c) { c.slope = -1.01; },
         "channel 1: The compression ratio must be greater than 1. [RUNDLE]"},
        {1, [](ChannelState& c) { c.slope = std::nan(""); },
         "channel 2: The compression ratio must be greater than 1. [RUNDLE]"},
        {0, [](ChannelState& c) { c.lowLevelGain = 42.1; },
         "channel 1: The low level gain must be less than 42 dB and greater than the high level "
         "gain. [RUNDLE]"},
        {1, [](ChannelState& c) { c.highLevelGain = 42.1; },
         "channel 2: The high level gain must be less than 42 dB. [RUNDLE]"},
        {0, [](ChannelState& c) { c.upperThreshold = c.lowerThreshold; },
         "channel 1: The I/O curve has been configured in an invalid way. [RUNDLE]"},
        {1,
         [](ChannelState& c) {
             c.squelchOn = true;
             c.squelchThreshold = 41;
         },
         "channel 2: The lower threshold must be greater than the squelch threshold. [RUNDLE]"},
    };
    for (const auto& c : cases) {
        // Checking stops at the first failure, so a change left over from the previous case could
        // hide the one under test.
        state = DeviceState{};
        c.change(state.channel[c.channel]);
        const auto [hr, text] = Check();
        EXPECT_EQ(hr, E_RUNDLE_STABILITY) << c.text;
        EXPECT_EQ(text, c.text);
    }

    // Equal thresholds with equal gains are a valid (linear) curve; a second channel that is
    // not in use is not checked.
    state = DeviceState{};
    state.channel[0].upperThreshold = state.channel[0].lowerThreshold;
    state.channel[0].highLevelGain = state.channel[0].lowLevelGain;
    // Would break the threshold order if channel 2 were checked, since the lower threshold stays
    // at its default of 40.
    state.channel[1].upperThreshold = 0;
    state.twoChannels = false;
    EXPECT_EQ(Check().first, S_OK);
}

TEST_F(RundleChecks, OutputGainsAndHrx) {
    // 30.2 dB is about 32.4. Computing still succeeds; the refusal comes from RunChecks.
    state.widebandGain = 30.2; // above 32 linear
    EXPECT_EQ(Check(), std::make_pair(E_RUNDLE_STABILITY, std::string(Text(Code::WidebandGain))));
    state.widebandGain = 30.1; // 31.99
    EXPECT_EQ(Check().first, S_OK);
    state.volumeLevel = 0.1;
    EXPECT_EQ(Check(), std::make_pair(E_RUNDLE_STABILITY, std::string(Text(Code::VolumeLevel))));
    // Cleared so that the threshold errors below are the only ones left to report.
    state.volumeLevel = 0;
    // The nearest integers outside 0 to 32767.
    for (int bad : {-1, 32768}) {
        state.hrxThresholds[4] = bad;
        EXPECT_EQ(Check(),
                  std::make_pair(E_RUNDLE_STABILITY, std::string(Text(Code::HrxThresholds))));
    }
    state.hrxThresholds[4] = 32767;
    EXPECT_EQ(Check().first, S_OK);
}

TEST_F(RundleChecks, FilterBlocks) {
    const std::string range = ": " + std::string(Text(Code::CoefficientRange));
    const std::string stability = ": " + std::string(Text(Code::Stability));
    struct Case {
        Biquad block;
        std::string suffix; // "" passes
    };
    // A tap is stored as a word of 16384 per unit and judged after rounding: 1.99998 gives 32768,
    // which a signed 16-bit word cannot hold, while 1.99996 gives 32767. In the same way an a2 of
    // 0.99999 rounds to 16384, which is 1.0. The passing resonance has a pole radius of
    // sqrt(0.95), about 0.975.
    const Case cases[] = {
        {{true, false, 2.0, 0, 0, 1, 0, 0}, range},         // exactly 2.0
        {{true, false, 1, 0, -2.0, 1, 0, 0}, range},        // exactly -2.0
        {{true, false, 1, 1.99998, 0, 1, 0, 0}, range},     // its word would wrap to -2
        {{true, false, 1, 1.99996, 0, 1, 0, 0}, ""},        // 32767
        {{true, false, 1, 0, 0, 1, 0, 1.0}, stability},     // a2 of 1.0
        {{true, false, 1, 0, 0, 1, 0, 0.99999}, stability}, // its word is 16384
        {{true, false, 1, 0, 0, 1, -1.9, 0.5}, stability},  // a real pole at 1.58
        {{true, false, 1, 0, 0, 1, 0, -1.0}, stability},    // poles on the unit circle
        {{true, false, 1, 0, 0, 1, -1.9, 0.95}, ""},        // a resonance inside it
        {{false, false, 2.0, 0, 0, 1, 0, 1.0}, ""},         // disabled blocks are not checked
    };
    // Pointers to members let the same cases run on blocks that are separate members of the state.
    const std::pair<Biquad DeviceState::*, const char*> named[] = {
        {&DeviceState::prefb0, "prefb0"}, {&DeviceState::prefb1, "prefb1"}};
    // Indexed by stage number, so the order must follow that of the stages array.
    const char* stageNames[] = {"preAGCo1", "preAGCo2",  "preAGCo3",
                                "preAGCo4", "postAGCo1", "postAGCo2"};
    for (const auto& c : cases) {
        for (const auto& [member, name] : named) {
            state = DeviceState{};
            state.*member = c.block;
            const auto [hr, text] = Check();
            EXPECT_EQ(hr, c.suffix.empty() ? S_OK : E_RUNDLE_STABILITY);
            EXPECT_EQ(text, c.suffix.empty() ? "" : name + c.suffix);
        }
        for (int s = 0; s < kStages; ++s) {
            state = DeviceState{};
            state.stages[static_cast<std::size_t>(s)] = c.block;
            const auto [hr, text] = Check();
            EXPECT_EQ(text, c.suffix.empty() ? "" : stageNames[s] + c.suffix);
        }
    }
}

TEST_F(RundleChecks, BandSplitSection) {
    // Second order brings in a filter section, which the checks report as lpl.
    state.bandSplitOrder = 2;
    state.crossoverHz = 2000;
    EXPECT_EQ(Check().first, S_OK);
    // At 0 Hz the section's a1 reaches -2.
    state.crossoverHz = 0;
    EXPECT_EQ(Check(), std::make_pair(E_RUNDLE_STABILITY,
                                      "lpl: " + std::string(Text(Code::CoefficientRange))));
    // First-order splits have no section to check.
    state.bandSplitOrder = 1;
    EXPECT_EQ(Check().first, S_OK);
}

TEST_F(RundleChecks, ToneBelowItsMinimum) {
    // The lowest frequency accepted: 32000 / 62.5 = 512, a period of 511.
    state.tone.frequency = 62.5;
    EXPECT_EQ(Check().first, S_OK);
    for (Tone DeviceState::*tone :
         {&DeviceState::tone, &DeviceState::memoryTone, &DeviceState::thirdTone}) {
        // NaN and negative values have to be refused too, and with E_RUNDLE, not with the
        // stability code of the other checks.
        for (double f : {62.0, -100.0, std::nan("")}) {
            state = DeviceState{};
            (state.*tone).frequency = f;
            EXPECT_EQ(Check(), std::make_pair(E_RUNDLE, std::string(Text(Code::ToneFrequency))))
                << f;
        }
    }
}

// Four faults are set at once and removed one by one, which fixes the order of checking: channel
// curves, wideband gain, filter blocks, tones.
TEST_F(RundleChecks, FirstFailureWins) {
    state.channel[1].slope = 0.5;
    state.widebandGain = 40;
    state.stages[kPostAgco2] = {true, false, 3, 0, 0, 1, 0, 0};
    state.tone.frequency = 10;
    EXPECT_EQ(Check().second, "channel 2: The compression ratio must be greater than 1. [RUNDLE]");
    state.channel[1].slope = 0;
    EXPECT_EQ(Check().second, Text(Code::WidebandGain));
    state.widebandGain = 0;
    EXPECT_EQ(Check().second, "postAGCo2: " + std::string(Text(Code::CoefficientRange)));
    // Disabling is enough; the tap of 3 stays in place but is no longer looked at.
    state.stages[kPostAgco2].enable = false;
    EXPECT_EQ(Check().second, Text(Code::ToneFrequency));
}

} // namespace
} // namespace rundle

namespace rundle {
namespace {

// Every stage the designers make from the products' code ranges passes the checks, at both
// sample rates: the checks refuse only what the device cannot run.
TEST_F(RundleChecks, EveryProductStagePasses) {
    const int lowCutCodes[] = {0, 1, 5, 9, 13, 17, 21, 25, 29, 33, 37, 41, 45, 46, 47, 49};
    const int highCutCodes[] = {37, 40, 43, 46, 49, 52, 55, 58, 61, 64, 67, 68, 70, 71, 73, 85};
    const int eqCodes[] = {46, 49, 51, 53, 55, 57, 59, 61, 63, 65, 67, 69, 71, 73, 75, 77};
    for (bool slow : {false, true}) {
        // Must be set before SampleRate reads the pages. Replacing the state later does not touch
        // them, so the rate holds for the whole pass.
        own.SetFlag(62, fields::kSelectedRate, slow);
        const double fs = SampleRate(own);
        // High equaliser gains at high centres need taps of 2 or more, which the device's
        // words cannot hold: those may fail the range check, never the stability check.
        int outOfRange = 0;
        // Puts any block into one stage, whichever filter it was designed for. The name passed in
        // only labels a failure.
        const auto passes = [&](const Biquad& b, const char* what, int code,
                                bool mayExceedRange = false) {
            state = DeviceState{};
            state.stages[kPreAgco2] = b;
            const auto [hr, text] = Check();
            if (mayExceedRange &&
                text == "preAGCo2: " + std::string(Text(Code::CoefficientRange))) {
                ++outOfRange;
                // A range refusal is accepted only when a tap really is near or beyond 2, so a
                // false refusal still fails the test.
                EXPECT_GT(std::max({std::abs(b.b0), std::abs(b.b1), std::abs(b.b2)}), 1.9999);
                return;
            }
            EXPECT_EQ(hr, S_OK) << what << " code " << code << " at " << fs << ": " << text;
        };
        for (int code : lowCutCodes)
            for (int order : {1, 2, 3})
                for (int mode : {0, 3}) {
                    FrontEndInput in;
                    in.sampleRate = fs;
                    in.frontEndMode = mode;
                    in.lowCut = {1, order, code, 0, 0};
                    Biquad p0, p1;
                    ASSERT_EQ(DesignFrontEnd(in, &p0, &p1), Design::Ok);
                    passes(p0, "prefb0", code);
                    passes(p1, "prefb1", code);
                }
        for (int code : highCutCodes)
            for (int order : {1, 2}) {
                Biquad b;
                ASSERT_EQ(DesignHighCut({3, order, code, 0, 0}, {}, fs, &b), Design::Ok);
                passes(b, "high cut", code);
            }
        for (int code : eqCodes)
            for (int gain = 0; gain <= 110; gain += 10)
                for (int q = 16; q < 32; q += 5) {
                    Biquad b;
                    ASSERT_EQ(DesignDescriptor({2, 0, code, gain, q}, fs, &b), Design::Ok);
                    // Cleared for each design, so the expectation below judges this gain and Q
                    // alone. The loop's q hides the fixture's quantities here, while Check still
                    // uses the member.
                    outOfRange = 0;
                    passes(b, "EQ", code, true);
                    if (gain <= 90) { // up to +15 dB every centre and Q fits
                        EXPECT_EQ(outOfRange, 0) << code << " " << gain << " " << q;
                    }
                }
        for (int order : {0, 1, 2, 3})
            for (double crossover = 500; crossover <= 5000; crossover += 250) {
                // Multiples of 250 are exact in a double, so the loop does include 5000 Hz.
                state = DeviceState{};
                state.bandSplitOrder = order;
                state.crossoverHz = crossover;
                EXPECT_EQ(Check().first, S_OK) << order << " " << crossover;
            }
    }
}

} // namespace
} // namespace rundle
