// Physical settings to device codes and back: wideband offset, shift, gain codes, the port
// delay split, the limiter, and whole images through the pages and back.
#include <gtest/gtest.h>

#include <cmath>

#include "testing/errors.h"
#include "vexal/encoding.h"
#include "vexal/vexal.h"

namespace {

using namespace vexal;
using testsupport::Fails;
using testsupport::Failure;

// The pair that Fails gives for a call that succeeded; comparing against it makes a failing call
// show its message text as well as its code.
const Failure kOk{S_OK, "(succeeded)"};

// Sets the low-level and high-level gain of the first channels and makes just those active through
// ChannelCount. Channels past the list keep their defaults, among them a high-level gain of 20 dB.
// The list must not be longer than the Channels array, as the index is not checked.
VexalSettings WithGains(std::initializer_list<std::pair<double, double>> lowHigh) {
    VexalSettings s;
    s.ChannelCount = static_cast<std::int32_t>(lowHigh.size());
    std::size_t c = 0;
    for (auto [low, high] : lowHigh) {
        s.Channels[c].LowLevelGainDb = low;
        s.Channels[c].HighLevelGainDb = high;
        ++c;
    }
    return s;
}

// The largest high-level gain of the active channels, 7.6, rounds to an offset of 8, which is
// taken off both gains of a channel: 5.4 becomes -2.6 and a low-level 10 becomes 2. The fourth
// channel's default of 20 would win if inactive channels counted.
TEST(VexalDynamics, WidebandOffsetTakesTheRoundedLargestHighLevelGain) {
    Vexal v;
    VexalSettings s = WithGains({{10, 5.4}, {10, 3}, {10, 7.6}});
    ASSERT_EQ(v.ComputeDynamics(false, &s), S_OK);
    EXPECT_EQ(s.WidebandOffsetDb, 8.0);
    EXPECT_DOUBLE_EQ(s.Channels[0].HighLevelGainDb, 5.4 - 8);
    EXPECT_DOUBLE_EQ(s.Channels[2].LowLevelGainDb, 2.0);
    EXPECT_EQ(s.Channels[3].HighLevelGainDb, 20.0); // not active
    // 0.49 rounds down to an offset of 0, so the gains stay as they were given.
    VexalSettings low = WithGains({{10, 0.49}, {10, 0.2}, {10, -3}});
    ASSERT_EQ(v.ComputeDynamics(false, &low), S_OK);
    EXPECT_EQ(low.WidebandOffsetDb, 0.0);
    EXPECT_EQ(low.Channels[0].LowLevelGainDb, 10.0);
}

TEST(VexalDynamics, ShiftAndGainCodes) {
    struct Case {
        double low;
        int shift;
        int code;
        int half;
        int wholeCode;
    };
    // t = trunc(2 x (low + 127 - 6 x shift) + 0.5); whole-dB codes truncate
    const Case cases[] = {
        {20, 5, 117, 0, 117},   {40, 7, 125, 0, 125},   {12.5, 5, 109, 1, 109},
        {12.2, 5, 109, 0, 109}, {12.3, 5, 109, 1, 109}, {-10, 5, 87, 0, 87},
        {29.9, 5, 127, 0, 126},
    };
    for (const Case& c : cases) {
        for (GainSteps steps : {GainSteps::HalfDb, GainSteps::WholeDb}) {
            Vexal v(steps);
            // High-level gains of 0 keep the wideband offset at 0, so the low-level gain under
            // test reaches the coding unchanged.
            VexalSettings s = WithGains({{c.low, 0}, {0, 0}});
            ASSERT_EQ(v.ComputeDynamics(false, &s), S_OK);
            EXPECT_EQ(s.AgcoShift, c.shift) << c.low;
            const bool half = steps == GainSteps::HalfDb;
            EXPECT_EQ(s.Channels[0].GainCode, half ? c.code : c.wholeCode) << c.low;
            if (half) {
                EXPECT_EQ(s.Channels[0].GainHalfStep, c.half) << c.low;
            }
            // Recovery overwrites the gain in the same record with the value its codes stand for,
            // so the result is the quantised gain: 12.3 comes back as 109.5 - 127 + 30 = 12.5, and
            // 29.9 in whole steps as 29.
            ASSERT_EQ(v.RecoverDynamics(&s), S_OK);
            const double expected =
                (half ? c.code + 0.5 * c.half : c.wholeCode) - 127 + 6 * c.shift;
            EXPECT_DOUBLE_EQ(s.Channels[0].LowLevelGainDb, expected) << c.low;
        }
    }
}

TEST(VexalDynamics, PortDelaySplitAndJoinOverTheWholeRange) {
    // 40 us at 32 kHz: one whole sample and an all-pass for 8.75 us
    const PortDelayCodes forty = PortDelaySplit(40, 1);
    EXPECT_EQ(forty.extraSample, 1);
    // The all-pass delay in samples is d = 0.28, the 8.75 us left after one sample of 31.25 us.
    // That gives e = 0.86 / 1.14 = 0.7544, stored as 24719, and half its square as 9324.
    const double d = 8.75e-6 * 32000, e = (1 - d / 2) / (1 + d / 2);
    EXPECT_EQ(forty.coefficient, static_cast<int>(e * 32767 + 0.5));
    EXPECT_EQ(forty.halfSquare, static_cast<int>(e * e / 2 * 32767 + 0.5));
    EXPECT_NEAR(PortDelayJoin(1, forty.coefficient, forty.halfSquare, forty.extraSample), 40, 0.01);
    // No delay has a code pair of its own. The formula would give e = 1 at d = 0, and a
    // coefficient of 0 would go with a half square of 0, so 0 with 1 cannot be mistaken for a
    // computed pair.
    const PortDelayCodes zero = PortDelaySplit(0, 1);
    EXPECT_EQ(zero.coefficient, 0);
    EXPECT_EQ(zero.halfSquare, 1);
    EXPECT_EQ(PortDelayJoin(1, 0, 1, 0), 0.0);
    // The extra sample starts just above 35 us at 32 kHz and just above 65 us at 16 kHz, a little
    // past one sample period (31.25 and 62.5 us), so the all-pass is left with a small delay and
    // not with zero.
    EXPECT_EQ(PortDelaySplit(35, 1).extraSample, 0);
    EXPECT_EQ(PortDelaySplit(35.01, 1).extraSample, 1);
    EXPECT_EQ(PortDelaySplit(65, 0).extraSample, 0);
    EXPECT_EQ(PortDelaySplit(65.01, 0).extraSample, 1);
    double worst = 0;
    for (int s : {0, 1}) {
        // Steps of 0.01 us from 0 to 150 us at both clocks cross the switch to the extra sample;
        // the largest round-trip error is kept and checked once.
        for (int k = 0; k <= 15000; ++k) {
            const double us = k * 0.01;
            const PortDelayCodes c = PortDelaySplit(us, s);
            worst = std::max(
                worst,
                std::fabs(PortDelayJoin(s, c.coefficient, c.halfSquare, c.extraSample) - us));
        }
    }
    EXPECT_LT(worst, 0.01);
}

TEST(VexalDynamics, OutputLimiterAndReleaseCodes) {
    Vexal v;
    // Thresholds at or above 0 dB are held at full scale, level 1, whose logarithm is 0.
    for (double db : {0.0, 3.0}) {
        VexalSettings s;
        s.AgcoThresholdDb = db;
        ASSERT_EQ(v.ComputeDynamics(false, &s), S_OK);
        EXPECT_EQ(s.AgcoThresholdLevel, 1.0);
        EXPECT_EQ(s.AgcoThresholdLog2, 0.0);
    }
    VexalSettings s;
    s.AgcoThresholdDb = -12;
    // With fast release the set code 14 takes effect as 10. The code that was set stays in its own
    // field, and recovery must still yield 14.
    s.AgcoFastRelease = 1;
    s.AgcoReleaseCode = 14;
    ASSERT_EQ(v.ComputeDynamics(false, &s), S_OK);
    EXPECT_EQ(s.AgcoReleaseCodeEffective, 10);
    EXPECT_DOUBLE_EQ(s.AgcoThresholdLevel, std::pow(10.0, -0.6));
    // The expected value divides by the same shortened ln 2 as the code under test; std::log2
    // would differ by about 8 parts in 10^10, too much for EXPECT_DOUBLE_EQ.
    EXPECT_DOUBLE_EQ(s.AgcoThresholdLog2, std::log(std::pow(10.0, -0.6)) / 0.69314718);
    // with the transducer correction the detector factor of release 10 against attack 12
    // (index max(10, 4) - 12 < 0: the first) scales the level
    v.UseDeviceCalibration(-1);
    // Working on a copy leaves s with its uncalibrated results for the recovery at the end. The
    // level here falls from 0.2512 to about 0.1581.
    VexalSettings t = s;
    ASSERT_EQ(v.ComputeDynamics(false, &t), S_OK);
    EXPECT_DOUBLE_EQ(t.AgcoThresholdLevel, std::pow(10.0, -0.6) / 1.414213562 * 0.890313893);
    // The detector factor is read from the codes in the record, so they can be set directly
    // without computing the dynamics again.
    t.AgcoReleaseCodeEffective = 16;
    t.AgcoAttackCode3 = 8; // index 8
    EXPECT_DOUBLE_EQ(DetectorFactor(t, true), 1.384222763);
    ASSERT_EQ(v.RecoverDynamics(&s), S_OK);
    EXPECT_EQ(s.AgcoReleaseCode, 14);
}

TEST(VexalDynamics, RecoveredChannelSizes) {
    Vexal v;
    v.DeviceConfig()->SamplingSelect = 0;
    VexalSettings s;
    // A last size of 0 is filled with what remains of the 65 bands at this clock: 65 - (6 + 8 +
    // 12) = 39.
    s.ChannelBands = {6, 8, 12, 0};
    EXPECT_EQ(Fails(v.RecoverDynamics(&s)), kOk);
    EXPECT_EQ(s.ChannelBands[3], 39);
    EXPECT_EQ(s.ChannelCount, 4);
    // These add up to 75, more than the 65 bands there are.
    s.ChannelBands = {30, 30, 10, 5};
    EXPECT_EQ(Fails(v.RecoverDynamics(&s)), (Failure{0x800405E9u, std::string(MessageText(49))}));
    EXPECT_EQ(s.DynamicsPending, 0); // the values are produced anyway
    s.ChannelBands = {0, 0, 0, 0};
    v.DeviceConfig()->SamplingSelect = 1;
    // At the higher clock there are 129 bands. One channel takes them all, so nothing is left for
    // the last one, and the count is 1 although the size stands in the third place.
    s.ChannelBands = {0, 0, 129, 0};
    EXPECT_EQ(Fails(v.RecoverDynamics(&s)), kOk);
    EXPECT_EQ(s.ChannelCount, 1);
}

TEST(VexalDynamics, AFittingThroughThePagesAndBack) {
    for (bool calibrated : {false, true}) {
        Vexal v;
        v.UseDeviceCalibration(calibrated ? -1 : 0);
        v.DeviceConfig()->InputLevelDb = 3.0;
        v.DeviceConfig()->OutputLevelDb = 5.0;
        VexalSettings s;
        const double low[4] = {25, 18, 12.5, 8};
        const double slope[4] = {-0.5, -0.25, -0.6, 0};
        for (std::size_t c = 0; c < 4; ++c) {
            VexalChannel& ch = s.Channels[c];
            ch.LowLevelGainDb = low[c];
            ch.LowerThresholdDb = -60 + 5.0 * c;
            ch.UpperThresholdDb = -30 + 5.0 * c;
            ch.CompressionSlope = slope[c];
            // The high-level gain has to agree with the slope over the 30 dB between the
            // thresholds, since both are compared after the round trip: 25 - 0.5 x 30 = 10 for the
            // first channel.
            ch.HighLevelGainDb = low[c] + (ch.UpperThresholdDb - ch.LowerThresholdDb) * slope[c];
        }
        s.Channels[1].ExpansionRatio = 1;
        s.Channels[1].ExpansionThresholdDb = -80;
        s.WidebandGainDb = 10;
        s.VolumeControlDb = -6;
        s.PortDelayUs = 29.15;
        s.ToneLevelDb = -20;
        s.AgcoThresholdDb = -10;
        // Taken before ComputeDynamics, which moves the wideband offset out of the channel gains
        // in place; afterwards s no longer holds the values that were asked for.
        const VexalSettings physical = s;
        ASSERT_EQ(Fails(v.ComputeDynamics(false, &s)), kOk);
        ASSERT_EQ(Fails(v.CheckSettings(&s)), kOk);
        VexalSettings back;
        // Each page carries a part of the settings, so back is filled up over all seven before
        // recovery turns its codes into physical values. Building and decoding must use the same
        // device configuration and gain steps.
        for (int page = 0; page <= 6; ++page) {
            PageImage p{};
            BuildPage(page, s, *v.DeviceConfig(), GainSteps::HalfDb, p);
            DecodePage(page, back, *v.DeviceConfig(), GainSteps::HalfDb, p);
        }
        ASSERT_EQ(Fails(v.RecoverDynamics(&back)), kOk);
        for (std::size_t c = 0; c < 4; ++c) {
            const VexalChannel& a = physical.Channels[c];
            const VexalChannel& b = back.Channels[c];
            // Half of a 0.5 dB gain step is the most that rounding can move the value.
            EXPECT_NEAR(b.LowLevelGainDb, a.LowLevelGainDb, 0.25) << c;
            EXPECT_NEAR(b.LowerThresholdDb, a.LowerThresholdDb - (calibrated ? 0 : 0), 0.01) << c;
            EXPECT_NEAR(b.UpperThresholdDb, a.UpperThresholdDb, 0.01) << c;
            EXPECT_NEAR(b.HighLevelGainDb, a.HighLevelGainDb, 0.3) << c;
            EXPECT_NEAR(b.CompressionSlope, a.CompressionSlope, 1.0 / 256) << c;
        }
        EXPECT_NEAR(back.Channels[1].ExpansionThresholdDb, -80, 0.01);
        // A channel whose expansion was left unset reads back as -120 dB.
        EXPECT_EQ(back.Channels[0].ExpansionThresholdDb, -120.0);
        // The gain code has a six-bit fraction, so its widest step is 20 log10(65/64) = 0.135 dB,
        // and rounding costs at most half of that.
        EXPECT_NEAR(back.WidebandGainDb, 10, 0.07);
        EXPECT_NEAR(back.VolumeControlDb, -6, 0.07);
        EXPECT_NEAR(back.PortDelayUs, 29.15, 0.01);
        EXPECT_NEAR(back.ToneLevelDb, -20, 0.01);
        EXPECT_NEAR(back.AgcoThresholdDb, -10, 0.07);
        EXPECT_EQ(back.DynamicsPending, 0);
    }
}

TEST(VexalDynamics, TransducerLevelsEnterTheWidebandGain) {
    Vexal v;
    v.UseDeviceCalibration(-1);
    VexalDeviceConfig& c = *v.DeviceConfig();
    c.InputLevelDb = 0.0;   // 6.558 dB below the reference microphone
    c.OutputLevelDb = 10.0; // 7.393 dB above the reference receiver
    VexalSettings s;
    s.WidebandGainDb = 20;
    ASSERT_EQ(v.ComputeDynamics(false, &s), S_OK);
    // The second 20 is the default high-level gain of the channels, moved into the wideband gain.
    // The output level is not in this gain yet; the total gain below adds 2.607 - 10 = -7.393 dB
    // for it, which makes 39.165 dB.
    EXPECT_DOUBLE_EQ(s.OutputGainLinear, std::pow(10.0, (20 + 20 + 6.558) / 20));
    EXPECT_DOUBLE_EQ(s.TotalGainLinear, std::pow(10.0, (20 + 20 + 6.558 + 2.607 - 10) / 20));
    // 39.165 dB = 90.834: 2^6 x (1 + 27/64)
    EXPECT_EQ(s.WidebandGainCode, (6 << 6) | 27);
    // an external volume control: the calibration byte scales the limited gain
    c.InternalVCActive = 0;
    c.CalibrationByte = 128;
    // A fresh record is needed because s has already given up its channel gains to the wideband
    // gain, and computing it again would start from other values.
    VexalSettings e;
    e.WidebandGainDb = 20;
    ASSERT_EQ(v.ComputeDynamics(false, &e), S_OK);
    EXPECT_DOUBLE_EQ(e.LimitedGainLinear, e.TotalGainLinear * 255 / 128);
    // 180.959: 2^7 x (1 + 26/64)
    EXPECT_EQ(e.WidebandGainCode, (7 << 6) | 26);
    VexalSettings huge;
    huge.WidebandGainDb = 200;
    ASSERT_EQ(v.ComputeDynamics(false, &huge), S_OK);
    EXPECT_EQ(huge.TotalGainLinear, 63095.0);
    // The limit of 63095, about 96 dB, holds after the calibration byte too: 255/128 is still in
    // force here and would otherwise nearly double the value.
    EXPECT_EQ(huge.LimitedGainLinear, 63095.0);
}

// The sine correction of a plain front end (no tables, no filters): each channel's gain is
// the input stage's amplitude at 0 dB through the filter-bank bands of the channel, at the
// centre of its bands. Channel 1 (bands 0..5) centres at sqrt(125 x 687.5) Hz, between the
// centres of bands 2 and 3, whose responses add up to one there.
TEST(VexalDynamics, SineCorrectionOfAPlainFrontEnd) {
    Vexal v;
    v.UseDeviceCalibration(-1);
    VexalSettings s;
    ASSERT_EQ(Fails(v.ApplyTransducer(&s)), kOk);
    const double amplitude = std::pow(10.0, (6.558 + 21 - 18) / 20);
    const double f = std::sqrt(125 * 687.5);
    const double offset = f - 250; // from the centre of band 2: between 40 and 45 Hz
    // f is 293.15 Hz, so the offset is 43.15 Hz and the response of band 2 is interpolated between
    // its values at 40 and 45 Hz: about 0.720, leaving 0.280 for band 3.
    const double r2 = 0.749954042 + (0.702835598 - 0.749954042) * (offset - 40) / 5;
    const double r3 = 1 - r2;
    // The two bands add as powers, not as amplitudes: sqrt(0.720^2 + 0.280^2) = 0.773, times the
    // amplitude of 3.005, is about 2.32.
    EXPECT_NEAR(s.Channels[0].TransducerGain, amplitude * std::sqrt(r2 * r2 + r3 * r3), 1e-6);

    // the knees are the thresholds at that gain, at most 1
    VexalSettings d;
    d.Channels[0].LowerThresholdDb = -60;
    d.Channels[0].UpperThresholdDb = 10;
    ASSERT_EQ(v.ComputeDynamics(false, &d), S_OK);
    const double tg = d.Channels[0].TransducerGain;
    // -60 dB is 0.001, so the lower knee is about 0.0023. The upper one would be 3.16 x 2.32 = 7.3
    // and is held at 1, with a logarithm of 0.
    EXPECT_DOUBLE_EQ(d.Channels[0].LowerKneeLevel, std::pow(10.0, -3.0) * tg);
    EXPECT_DOUBLE_EQ(d.Channels[0].LowerKneeLog2,
                     std::log10(std::pow(10.0, -3.0) * tg) / 0.30102999);
    EXPECT_EQ(d.Channels[0].UpperKneeLevel, 1.0);
    EXPECT_EQ(d.Channels[0].UpperKneeLog2, 0.0);

    // without calibration every active channel is uncorrected
    Vexal plain;
    VexalSettings p;
    ASSERT_EQ(plain.ApplyTransducer(&p), S_OK);
    for (const auto& ch : p.Channels)
        EXPECT_EQ(ch.TransducerGain, 1.0);
}

} // namespace
