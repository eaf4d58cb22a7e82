// The Vexal object's input spectra, table interpolation, channel levels and settings checks.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "testing/errors.h"
#include "vexal/vexal.h"

namespace {

using namespace vexal;
using testsupport::Fails;
using testsupport::Failure;

const Failure kOk{S_OK, "(succeeded)"};

// Returns a std::string so that the expected texts can be put together with a prefix such as
// \"channel 1: \".
std::string Row(int row) {
    return std::string(MessageText(row));
}

TEST(VexalObject, CalibrationSwitchesOnOnlyForAllOnesInTheLow16Bits) {
    Vexal v;
    EXPECT_FALSE(v.CalibrationOn());
    // The bits above the low 16 do not matter, as 0x1FFFF shows, but a single zero among them
    // does: 0xFFFE lacks the lowest and 0x7FFF the highest. One object runs through the whole
    // list, so the value 1 after 0x1FFFF also has to switch calibration off again.
    for (auto [value, on] : {std::pair{-1, true},
                             {0xFFFF, true},
                             {0x1FFFF, true},
                             {1, false},
                             {0, false},
                             {0xFFFE, false},
                             {0x7FFF, false}}) {
        EXPECT_EQ(v.UseDeviceCalibration(value), S_OK);
        EXPECT_EQ(v.CalibrationOn(), on) << value;
    }
}

TEST(VexalObject, SpectraWithoutTablesAndTheSineTypeKeepingThem) {
    Vexal v;
    // The expected value is 1 / sqrt(80), so eighty equal bands sum to unit power. Both spectra
    // get it when no table is set.
    ASSERT_EQ(v.SetSourceInputType(fINPUT_FLAT), S_OK);
    for (int i = 0; i < 2; ++i)
        for (double x : v.InputSpectrum(i))
            EXPECT_DOUBLE_EQ(x, 0.11180339887499);
    ASSERT_EQ(v.SetSourceInputType(fINPUT_SPEECHWEIGHTED), S_OK);
    // The weight of the first band times the common scale, about 0.2828.
    EXPECT_DOUBLE_EQ(v.InputSpectrum(0)[0], 0.9939 * 0.28451297920255);
    double power = 0;
    for (double x : v.InputSpectrum(1))
        power += x * x;
    EXPECT_NEAR(power, 1.0, 1e-4); // the scale makes the weighted bands sum to unit power
    // A copy, not a reference, since a reference would follow any change and the comparison at the
    // end would always hold.
    const Spectrum before = v.InputSpectrum(0);
    ASSERT_EQ(v.SetSourceInputType(fINPUT_SINE), S_OK);
    // Starts at a value that is not expected, so that a getter which wrote nothing would be
    // noticed.
    std::int32_t type = -1;
    EXPECT_EQ(v.GetSourceInputType(&type), S_OK);
    EXPECT_EQ(type, fINPUT_SINE);
    EXPECT_EQ(v.InputSpectrum(0), before);
}

TEST(VexalObject, InterpolationNeedsTheWholeBandRangeAndIsLinearInLogFrequency) {
    Vexal v;
    // A table is a count followed by that many pairs of frequency and dB. This one starts at 125
    // Hz, above the first band at 100 Hz.
    const std::vector<double> late = {2, 125, 0, 9000, 10};
    ASSERT_EQ(v.SetTransducerTables(late, {}, {}), S_OK);
    // The gap in the range is no reason to refuse the table when it is set. It surfaces when an
    // input type is chosen and the spectrum has to be worked out.
    EXPECT_EQ(Fails(v.SetSourceInputType(fINPUT_FLAT)), (Failure{0x800405ECu, Row(18)}));
    // Index i stands for (i + 1) * 100 Hz, so these points fall exactly on indexes 0, 9 and 79.
    // The first and last bands may coincide with the ends of the table.
    const std::vector<double> exact = {3, 100, -3, 1000, 7, 8000, 5};
    ASSERT_EQ(v.SetTransducerTables(exact, {}, {}), S_OK);
    Spectrum out{};
    ASSERT_EQ(v.InterpolateTable(v.Table(kInputTable), out), S_OK);
    EXPECT_EQ(out[0], -3.0);
    EXPECT_EQ(out[9], 7.0);
    EXPECT_EQ(out[79], 5.0);
    // 100 Hz 0 dB to 10000 Hz 20 dB: 10 dB a decade
    const std::vector<double> decade = {2, 100, 0, 10000, 20};
    ASSERT_EQ(v.SetTransducerTables(decade, {}, {}), S_OK);
    ASSERT_EQ(v.InterpolateTable(v.Table(kInputTable), out), S_OK);
    EXPECT_NEAR(out[9], 10.0, 1e-12);
    // 200 Hz is log10(2) = 0.301 of a decade above 100 Hz, which gives 3.01 dB. Interpolation
    // linear in frequency would give only 20 * 100 / 9900 = 0.2 dB.
    EXPECT_NEAR(out[1], 20 * std::log10(200.0 / 100) / 2, 1e-12);
    // and the spectrum of a 0 dB table is the table scale times the weight
    const std::vector<double> flat = {2, 50, 0, 9000, 0};
    ASSERT_EQ(v.SetTransducerTables(flat, {}, {}), S_OK);
    ASSERT_EQ(v.SetSourceInputType(fINPUT_FLAT), S_OK);
    EXPECT_DOUBLE_EQ(v.InputSpectrum(0)[40], 3162277.66 * 0.11180339887499);
}

TEST(VexalObject, MalformedTablesAreRefused) {
    Vexal v;
    // The entries break the format in different ways: a count of 0, a count of 3 with two pairs,
    // falling frequencies, a frequency of 0 (which has no logarithm), a repeated frequency, and a
    // value that is not a number.
    for (const std::vector<double>& t : std::vector<std::vector<double>>{{0},
                                                                         {3, 100, 0, 200, 1},
                                                                         {2, 200, 0, 100, 1},
                                                                         {2, 0, 0, 100, 1},
                                                                         {2, 100, 0, 100, 1},
                                                                         {1, 100, NAN}}) {
        // Unlike a table that is merely too short in range, a malformed one is refused at once, as
        // an invalid argument.
        EXPECT_EQ(Fails(v.SetTransducerTables(t, {}, {})),
                  (Failure{0x800A0005u, "A transducer table is malformed. [VEXAL]"}));
    }
}

TEST(VexalObject, BandCentresAndChannelLevels) {
    Vexal v;
    EXPECT_DOUBLE_EQ(v.BandCentre(0, 0), 125.0);
    // The geometric mean of the outer edges, half a band beyond the two centres: 125 - 62.5 = 62.5
    // and 250 + 62.5 = 312.5, which gives about 139.75 Hz.
    EXPECT_DOUBLE_EQ(v.BandCentre(1, 2), std::sqrt(62.5 * 312.5));
    // One component at the centre of band 8 (1000 Hz): all of it in the channel holding
    // bands 6..13, apart from the 1e-5 tails of bands 7 and 9.
    VexalSettings s;
    GraphFrequency r;
    r.frequency = 1000.0;
    const double gain = 2.0;
    std::array<double, 4> out{};
    ASSERT_EQ(v.ChannelLevels(&s, &r, &gain, 1, out), S_OK);
    // Bands add up as powers. Band 8 gives 2 * 2 = 4, and each neighbour gives the square of 2 *
    // 1e-5.
    EXPECT_DOUBLE_EQ(out[1], std::sqrt(4.0 + 2 * (2e-5 * 2e-5)));
    EXPECT_EQ(out[0], 0.0);
    EXPECT_EQ(out[2], 0.0);
    // between two centres the two responses add up to one in amplitude
    r.frequency = 1062.5;
    ASSERT_EQ(v.ChannelLevels(&s, &r, &gain, 1, out), S_OK);
    // Halfway between 1000 and 1125 Hz each band responds with 0.5. The amplitudes would add up to
    // 1, but the level adds powers, so it is 2 * sqrt(0.5) = 1.414 and not 2.
    EXPECT_NEAR(out[1], 2.0 * std::sqrt(0.5 * 0.5 * 2), 1e-9);
}

// A record that passes every check: thresholds 0.01 and 0.1, unit gains.
VexalSettings Valid() {
    // Each case of the checks below starts from this record and spoils it in one respect, so
    // everything here has to lie inside its limits, or another row would be raised first.
    VexalSettings s;
    for (VexalChannel& c : s.Channels) {
        c.LowerThresholdLinear = 0.01;
        c.UpperThresholdLinear = 0.1;
        c.LowLevelGainLinear = c.HighLevelGainLinear = c.HighLevelGainLinearCopy = 1.0;
        c.ExpansionThresholdLinear = 0.001;
        c.CompressionSlope = -0.5;
    }
    // The widths add up to 129 bands. The cases that replace them keep this sum, so that the width
    // of a channel is what they test.
    s.ChannelBands = {6, 8, 12, 103};
    s.TotalGainLinear = 100;
    s.VolumeControlLinear = 1.0;
    return s;
}

TEST(VexalObject, SettingsChecksRaiseTheirRowsInOrder) {
    struct Case {
        const char* what;
        // Receives the object as well as the settings, because some checks also depend on the
        // hybrid value set on the object.
        std::function<void(VexalSettings&, Vexal&)> change;
        Failure expected;
    };
    // The prefix names the part at fault. Channels are numbered from 1 in the text, so Channels[0]
    // is reported as \"channel 1: \".
    const auto settings = [](int row, const std::string& prefix = "") {
        return Failure{0x800405E8u, prefix + Row(row)};
    };
    const std::vector<Case> cases = {
        {"valid", [](VexalSettings&, Vexal&) {}, kOk},
        {"upper below lower",
         [](VexalSettings& s, Vexal&) { s.Channels[0].UpperThresholdLinear = 0.001; },
         settings(13, "channel 1: ")},
        {"slope above 0", [](VexalSettings& s, Vexal&) { s.Channels[1].CompressionSlope = 0.1; },
         settings(8, "channel 2: ")},
        {"slope below -1", [](VexalSettings& s, Vexal&) { s.Channels[1].CompressionSlope = -1.1; },
         settings(8, "channel 2: ")},
        {"low gain", [](VexalSettings& s, Vexal&) { s.Channels[2].LowLevelGainLinear = 127.5; },
         settings(9, "channel 3: ")},
        {"high gain", [](VexalSettings& s, Vexal&) { s.Channels[2].HighLevelGainLinear = 128; },
         settings(10, "channel 3: ")},
        {"flat curve with two gains",
         [](VexalSettings& s, Vexal&) {
             // Equal thresholds leave no range over which the gain could change, so the two gains
             // must agree. The one compared is HighLevelGainLinearCopy, which is why that field is
             // changed and HighLevelGainLinear is not.
             s.Channels[3].UpperThresholdLinear = 0.01;
             s.Channels[3].HighLevelGainLinearCopy = 2;
         },
         settings(11, "channel 4: ")},
        {"squelch above the threshold",
         [](VexalSettings& s, Vexal&) {
             // A nonzero ratio brings the threshold under the check, where 0.02 exceeds the lower
             // threshold of 0.01. The next case has the same threshold without the ratio and
             // passes.
             s.Channels[3].ExpansionRatio = 1;
             s.Channels[3].ExpansionThresholdLinear = 0.02;
         },
         settings(44, "channel 4: ")},
        {"squelch threshold without squelch",
         [](VexalSettings& s, Vexal&) { s.Channels[3].ExpansionThresholdLinear = 0.02; }, kOk},
        {"channels beyond the count are not checked",
         [](VexalSettings& s, Vexal&) {
             // With a count of 3 the fourth channel is skipped, although its upper threshold of 0
             // lies below the lower one and would otherwise be refused.
             s.ChannelCount = 3;
             s.Channels[3].UpperThresholdLinear = 0;
         },
         kOk},
        {"narrow channel",
         [](VexalSettings& s, Vexal&) {
             // The first channel has two bands, 2 * 125 = 250 Hz, which is under the 375 Hz the
             // message asks for. Three bands are exactly 375 Hz and pass in the next case.
             s.ChannelBands = {2, 40, 40, 47};
         },
         settings(19)},
        {"three bands",
         [](VexalSettings& s, Vexal&) {
             s.ChannelBands = {3, 40, 40, 46};
         },
         kOk},
        {"predelay below 0 on a KX2112",
         [](VexalSettings& s, Vexal& v) {
             // The same delay code passes in the next case, where no hybrid value is set, so the
             // refusal comes from the combination.
             v.SetHybridVal(31);
             s.FbcAcousticDelayCode = -1;
         },
         settings(56)},
        {"predelay below 0 elsewhere",
         [](VexalSettings& s, Vexal&) { s.FbcAcousticDelayCode = -1; }, kOk},
        {"1:3 squelch with the canceller",
         [](VexalSettings& s, Vexal& v) {
             // Ratio code 2 stands for 1:3. It is refused together with this hybrid value and the
             // canceller switched on, and the message names the channel that has it.
             v.SetHybridVal(32);
             s.FeedbackCanceller = 1;
             s.Channels[1].ExpansionRatio = 2;
         },
         settings(57, "channel 2: ")},
        {"wideband gain", [](VexalSettings& s, Vexal&) { s.TotalGainLinear = 63095.5; },
         settings(14)},
        {"volume control", [](VexalSettings& s, Vexal&) { s.VolumeControlLinear = 1.001; },
         settings(15)},
        {"unstable pre2", [](VexalSettings& s, Vexal&) { s.Biquads[3] = {1, 1, 0, 0, 0, 1.0}; },
         settings(26, "pre2: ")},
        {"a2 of -1.5 is stable",
         [](VexalSettings& s, Vexal&) { s.Biquads[3] = {1, 1, 0, 0, 0, -1.5}; }, kOk},
        {"a1 of 2 is out of range",
         [](VexalSettings& s, Vexal&) { s.Biquads[0] = {1, 1, 0, 0, 2.0, 0}; },
         settings(27, "miccomp1: ")},
        {"NaN coefficient", [](VexalSettings& s, Vexal&) { s.Biquads[10] = {1, NAN, 0, 0, 0, 0}; },
         settings(27, "post4: ")},
        {"disabled sections are not checked",
         [](VexalSettings& s, Vexal&) { s.Biquads[5] = {0, 9, 9, 9, 9, 9}; }, kOk},
    };
    for (const Case& c : cases) {
        Vexal v;
        // A new object and a new record for each case, since a hybrid value or a spoiled field
        // left from one case would change the outcome of the next.
        VexalSettings s = Valid();
        c.change(s, v);
        EXPECT_EQ(Fails(v.CheckSettings(&s)), c.expected) << c.what;
    }
}

TEST(VexalObject, CoefficientPairAndStabilityCodes) {
    Vexal v;
    // Row 27 reports a coefficient out of range and row 26 an unstable pair. Both values here lie
    // just inside their limits.
    EXPECT_EQ(Fails(v.CheckCoefficientPair(1.99, 0.99, "x")), kOk);
    EXPECT_EQ(Fails(v.CheckCoefficientPair(-2.0, 0, "x")), (Failure{0x800405E8u, "x: " + Row(27)}));
    // 0.99997 x 16384 = 16383.5 rounds away from zero to 0x4000
    EXPECT_EQ(Fails(v.CheckCoefficientPair(0, 0.99997, "y")),
              (Failure{0x800405E8u, "y: " + Row(26)}));
}

TEST(VexalObject, MessageTableHasItsRowsAndCodes) {
    EXPECT_EQ(Row(0), "The VEXAL must be initialized before that method may be used. [VEXAL]");
    EXPECT_EQ(Row(19), "The crossover frequencies must be at least 375Hz apart. [VEXAL]");
    EXPECT_EQ(Row(50), "");
    EXPECT_EQ(Row(57),
              "When the Feedback Canceller is enabled the Squelch Ratio cannot be 1:3. [VEXAL]");
    EXPECT_EQ(Row(58), "");
    for (int row = 0; row < kMessageRows; ++row) {
        // Row 50 is empty. Its size minus 7 would wrap around to a huge unsigned number and substr
        // would throw std::out_of_range.
        if (row == 50)
            continue;
        const std::string text = Row(row);
        EXPECT_EQ(text.substr(text.size() - 7), "[VEXAL]") << row;
    }
    // Channel number 0 means no single channel, so the prefix is \"wideband: \" instead of a
    // number.
    EXPECT_EQ(Fails(RaiseChannelMessage(17, 0, E_VEXAL)),
              (Failure{0x800405E9u, "wideband: " + Row(17)}));
    EXPECT_EQ(FilterName(9), "pre1");
}

} // namespace
