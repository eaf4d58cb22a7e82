// The filter designs against what a section must do: a Butterworth cut is -3 dB at its corner
// and 0 dB in its pass band, a peaking section reaches its gain at its centre, a resonant
// low-pass reaches its gain at DC and gain x Q at its corner; the fixed-point and bit forms.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "orsena/pal.h"
#include "testing/errors.h"

namespace {

using orsena::EqFilter;
using testsupport::Fails;
using testsupport::Failure;
using vexal::VexalBiquad;

const double kPi = std::acos(-1.0);

// |H| of a section at f, straight from its difference equation's z-transform.
double Magnitude(const VexalBiquad& b, double f, double fs) {
    const std::complex<double> z1 = std::polar(1.0, -2 * kPi * f / fs);
    const std::complex<double> z2 = z1 * z1;
    return std::abs((b.B0 + b.B1 * z1 + b.B2 * z2) / (1.0 + b.A1 * z1 + b.A2 * z2));
}

// Table A code of a frequency.
int CodeOf(double f) {
    for (int c = 0; c < orsena::kTableACount; ++c)
        if (orsena::TableAFrequency(c) == f)
            return c;
    ADD_FAILURE() << f;
    return 0;
}

VexalBiquad Design(const EqFilter& spec, double fs = 32000, double nyquist = 16000) {
    VexalBiquad out;
    EXPECT_EQ(orsena::DesignEqFilter(spec, fs, nyquist, out), S_OK);
    return out;
}

TEST(FilterDesign, TablesHoldTheirNamedEntries) {
    EXPECT_EQ(orsena::TableAFrequency(37), 1000);
    EXPECT_EQ(orsena::TableAFrequency(85), 16000);
    EXPECT_EQ(orsena::TableAFrequency(0), 10);
    EXPECT_EQ(orsena::TableBFrequency(0), 500);
    EXPECT_EQ(orsena::TableBFrequency(70), 4000);
    EXPECT_EQ(orsena::TableBFrequency(71), 16000);
    EXPECT_EQ(orsena::GainTableDb(60), 0);
    EXPECT_EQ(orsena::QTableValue(23), 10.0);
    EXPECT_EQ(orsena::DaiGainTableDb(15), 0);
    // codes beyond a table are taken at its ends, never read past it
    EXPECT_EQ(orsena::TableAFrequency(200), 16000);
    EXPECT_EQ(orsena::TableAFrequency(-3), 10);
    EXPECT_EQ(orsena::GainTableDb(127), 30);
}

TEST(FilterDesign, ButterworthCutsAreThreeDbDownAtTheirCorner) {
    struct Case {
        int kind, order;
        double f, fs;
    };
    for (const Case c : {Case{3, 1, 1000, 32000}, Case{3, 2, 1000, 32000}, Case{3, 1, 4000, 32000},
                         Case{3, 2, 5000, 16000}, Case{1, 1, 500, 32000}, Case{1, 2, 500, 32000},
                         Case{1, 2, 3000, 16000}, Case{1, 1, 125, 16000}}) {
        SCOPED_TRACE(testing::Message() << c.kind << "/" << c.order << " " << c.f << " " << c.fs);
        EqFilter spec{c.kind, c.order, CodeOf(c.f), 0, 0, 0};
        const VexalBiquad b = Design(spec, c.fs, c.fs / 2);
        EXPECT_EQ(b.Enabled, 1);
        EXPECT_NEAR(Magnitude(b, c.f, c.fs), std::sqrt(0.5), 1e-9);
        // 0 dB where it passes
        const double pass = c.kind == 3 ? 0.0 : c.fs / 2;
        EXPECT_NEAR(Magnitude(b, pass, c.fs), 1.0, 1e-9);
    }
}

// The prototype's corner is the angle pi/8, a sixteenth of the sampling rate: the first-order
// high cut reproduces it at 2000 Hz with fs 32000, not at 4000 Hz.
TEST(FilterDesign, FirstOrderHighCutAtASixteenthOfTheRateIsThePrototype) {
    const VexalBiquad b = Design({3, 1, CodeOf(2000), 0, 0, 0});
    EXPECT_NEAR(b.B0, 0.165910681040351, 1e-15);
    EXPECT_NEAR(b.B1, 0.165910681040351, 1e-15);
    EXPECT_NEAR(b.A1, -0.668178637919299, 1e-15);
    EXPECT_EQ(b.B2, 0);
    EXPECT_EQ(b.A2, 0);
    const VexalBiquad at4000 = Design({3, 1, CodeOf(4000), 0, 0, 0});
    EXPECT_GT(std::abs(at4000.A1 - b.A1), 0.1);
}

TEST(FilterDesign, CutsThatAreNotDesignedAndTheirFailures) {
    VexalBiquad untouched{0, 7, 7, 7, 7, 7};
    VexalBiquad b = untouched;
    // a low cut at 10 Hz, a high cut of order 0, and a high cut at the Nyquist frequency
    for (const EqFilter& spec :
         {EqFilter{1, 2, 0, 0, 0, 0}, EqFilter{3, 0, 37, 0, 0, 0},
          EqFilter{3, 2, CodeOf(8000), 0, 0, 0}, EqFilter{0, 0, 0, 0, 0, 0}}) {
        ASSERT_EQ(orsena::DesignEqFilter(spec, 16000, 8000, b), S_OK);
        EXPECT_EQ(b.B0, 7);
        EXPECT_EQ(b.Enabled, 0);
    }
    b = untouched;
    EXPECT_EQ(Fails(orsena::DesignEqFilter({1, 3, 37, 0, 0, 0}, 32000, 16000, b)),
              Failure(0x800405E9u, "Unsupported filter order. [PAL]"));
    EXPECT_EQ(b.Enabled, 1);
    EXPECT_EQ(Fails(orsena::DesignEqFilter({3, 3, 37, 0, 0, 0}, 32000, 16000, b)),
              Failure(0x800405E9u, "Unsupported filter order. [PAL]"));
    for (int kind : {7, 8, -1})
        EXPECT_EQ(Fails(orsena::DesignEqFilter({kind, 1, 37, 60, 16, 0}, 32000, 16000, b)),
                  Failure(0x800405E9u, "Unsupported filter type. [PAL]"));
    // a low cut is designed whatever its frequency is against the Nyquist frequency
    b = untouched;
    ASSERT_EQ(orsena::DesignEqFilter({1, 1, 80, 0, 0, 0}, 16000, 8000, b), S_OK);
    EXPECT_EQ(b.Enabled, 1);
}

TEST(FilterDesign, PeakingSectionsReachTheirGainAtTheCentre) {
    for (int kind : {2, 5}) {
        for (int gain : {0, 20, 59, 61, 100, 120}) {
            for (int q : {0, 16, 31}) {
                const int code = kind == 2 ? 37 : 30; // 1000 Hz, 2000 Hz
                const double f = kind == 2 ? 1000 : 2000;
                const VexalBiquad b = Design({kind, 0, code, gain, q, 0});
                EXPECT_EQ(b.Enabled, 1);
                EXPECT_NEAR(Magnitude(b, f, 32000), std::pow(10.0, orsena::GainTableDb(gain) / 20),
                            1e-9)
                    << kind << " " << gain << " " << q;
                EXPECT_NEAR(Magnitude(b, 0, 32000), 1.0, 1e-9);
            }
        }
    }
    // a cut and the boost of the same size undo each other at every frequency
    const VexalBiquad boost = Design({2, 0, 45, 84, 10, 0});
    const VexalBiquad cut = Design({2, 0, 45, 36, 10, 0});
    for (double f : {100.0, 1000.0, 1600.0, 5000.0, 15000.0})
        EXPECT_NEAR(Magnitude(boost, f, 32000) * Magnitude(cut, f, 32000), 1.0, 1e-9);
    // 0 dB, and a centre at or above the Nyquist frequency, leave the section alone
    for (const EqFilter& spec : {EqFilter{2, 0, 37, 60, 16, 0}, EqFilter{2, 0, 85, 80, 16, 0},
                                 EqFilter{5, 0, 71, 80, 16, 0}}) {
        EXPECT_EQ(Design(spec).Enabled, 0);
        EXPECT_EQ(Design(spec, 16000, 8000).Enabled, 0);
    }
}

TEST(FilterDesign, ResonantLowPassHasItsGainAtDcAndGainTimesQAtTheCorner) {
    for (int kind : {4, 6}) {
        const int code = kind == 4 ? CodeOf(2000) : 30;
        const VexalBiquad b = Design({kind, 0, code, 72, 8, 0});
        const double y = std::pow(10.0, 6.0 / 20);
        EXPECT_NEAR(Magnitude(b, 0, 32000), y, 1e-9);
        EXPECT_NEAR(Magnitude(b, 2000, 32000), y * orsena::QTableValue(8), 1e-9);
    }
}

TEST(FilterDesign, FixedPointFormTruncatesTowardZero) {
    orsena::CoefficientBlock block{};
    orsena::BiquadToFixed({1, 0.999, -0.668178637919299, -0.999, 0.5, -1.0}, block);
    EXPECT_EQ(block, (orsena::CoefficientBlock{1, 16367, -10947, -16367, 8192, -16384}));
    VexalBiquad b;
    orsena::FixedToBiquad({0, 16384, -8192, 1, 0, 0}, b);
    EXPECT_EQ(b.Enabled, 0);
    EXPECT_EQ(b.B0, 1.0);
    EXPECT_EQ(b.B1, -0.5);
    EXPECT_EQ(b.B2, 1.0 / 16384);
}

TEST(FilterDesign, FilterSpecsInThePalBlock) {
    orsena::PalBlock block;
    const EqFilter peaking{2, 0, 51, 70, 22, 0};
    const EqFilter given{7, 0, 0, 0, 0, 0xBEEF};
    orsena::PackFilterSpec(block, 3, &peaking);
    orsena::PackFilterSpec(block, 8, &given);
    // filter 3 at bits 82..109: kind 2, order 0, code 51, gain 70, Q 22
    EXPECT_EQ(block.Get(82, 85), 2u);
    EXPECT_EQ(block.Get(86, 89), 0u);
    EXPECT_EQ(block.Get(90, 97), 51u);
    EXPECT_EQ(block.Get(98, 104), 70u);
    EXPECT_EQ(block.Get(105, 109), 22u);
    // filter 8 at bits 222..249: kind 7 and the set only
    EXPECT_EQ(block.Get(222, 225), 7u);
    EXPECT_EQ(block.Get(226, 241), 0xBEEFu);
    EXPECT_EQ(block.Get(242, 249), 0u);

    EqFilter back{0, 9, 9, 9, 9, 9};
    orsena::UnpackFilterSpec(block, 3, back);
    EXPECT_EQ(back, (EqFilter{2, 0, 51, 70, 22, 9}));
    back = {0, 1, 2, 3, 4, 5};
    orsena::UnpackFilterSpec(block, 8, back);
    EXPECT_EQ(back, (EqFilter{7, 1, 2, 3, 4, 0xBEEF}));
    // an empty slot reads as a pass-through specification
    orsena::UnpackFilterSpec(block, 5, back);
    EXPECT_EQ(back, (EqFilter{0, 0, 85, 60, 16, 0xBEEF}));
    orsena::PackFilterSpec(block, 3, nullptr);
    EXPECT_EQ(block.Get(82, 109), 0u);
    // a value wider than its field keeps its low bits
    orsena::PalBlock wide;
    wide.Put(0, 3, 0x1F);
    EXPECT_EQ(wide.Bytes()[0], 0xF0);
}

TEST(FilterDesign, CompensationSections) {
    std::array<VexalBiquad, 11> sections{};
    orsena::MicCompensationInputs in;
    // telecoil: normalised to the level at the norm frequency, never above 1.99
    in.frontEndMode = 3;
    in.telecoilFreqCode = 37;
    in.normFreqCode = 37;
    in.levelDb = 0;
    orsena::DesignMicCompensation(in, 16000, 31, sections);
    EXPECT_EQ(sections[1].Enabled, 1);
    EXPECT_NEAR(Magnitude(sections[1], 1000, 32000), 1.0, 1e-9);
    EXPECT_EQ(sections[1].B0, sections[1].B1);
    in.levelDb = 127;
    orsena::DesignMicCompensation(in, 16000, 31, sections);
    EXPECT_NEAR(sections[1].B0, 1.99, 1e-12);
    // DAI: the DAI gain at 1000 Hz
    sections = {};
    in = {};
    in.frontEndMode = 14;
    in.daiFreqCode = 45;
    in.daiGainCode = 21; // +6 dB
    orsena::DesignMicCompensation(in, 16000, 4, sections);
    EXPECT_NEAR(Magnitude(sections[1], 1000, 32000), std::pow(10.0, 6.0 / 20), 1e-9);
    EXPECT_EQ(sections[0].Enabled, 0);
    // the feedback all-pass passes every frequency at 0 dB
    in.feedbackCanceller = 1;
    for (std::int32_t hybrid : {31, 32}) {
        orsena::DesignMicCompensation(in, 16000, hybrid, sections);
        EXPECT_EQ(sections[0].B0, 0.822265625);
        for (double f : {100.0, 3000.0, 12000.0})
            EXPECT_NEAR(Magnitude(sections[0], f, 32000), 1.0, 1e-9);
    }
    in.fs = 16000;
    orsena::DesignMicCompensation(in, 8000, 31, sections);
    EXPECT_EQ(sections[0].B0, 0.67877197265625);
    // the calibrated section of the two-microphone modes
    sections = {};
    in = {};
    in.calibrated = {0, 0.5, 0.25, 0, 0.125, 0};
    in.frontEndMode = 1;
    orsena::DesignMicCompensation(in, 16000, 31, sections);
    EXPECT_EQ(sections[0].Enabled, 0);
    EXPECT_EQ(sections[0].B0, 1.0);
    in.frontEndMode = 2;
    orsena::DesignMicCompensation(in, 16000, 31, sections);
    EXPECT_EQ(sections[0].B0, 0.5);
    EXPECT_EQ(sections[0].Enabled, 0);
    in.calibrated.Enabled = 1;
    in.frontEndMode = 9;
    orsena::DesignMicCompensation(in, 16000, 31, sections);
    EXPECT_EQ(sections[0].Enabled, 1);
    EXPECT_EQ(sections[0].A1, 0.125);
    // the low-frequency equaliser of the directional modes is a first-order section
    in.lowFreqEqEnable = 1;
    in.lowFreqEqCode = 9;
    in.beta = 0.57;
    in.frontEndMode = 2;
    orsena::DesignMicCompensation(in, 16000, 31, sections);
    EXPECT_EQ(sections[2].Enabled, 1);
    EXPECT_EQ(sections[2].B2, 0);
    EXPECT_TRUE(std::isfinite(sections[2].B0) && std::isfinite(sections[2].A1));
    EXPECT_LT(std::abs(sections[2].A1), 1.0);
}

} // namespace
