// The code tables, the fixed-point and exponent forms and the detector scale, against worked
// values of the device's documentation and values computed by hand.
#include <cmath>

#include <gtest/gtest.h>

#include "rundle/numerics.h"

namespace rundle {
namespace {

TEST(RundleTables, FrequencyCodes) {
    EXPECT_EQ(FrequencyOf(0), 10.0);
    EXPECT_EQ(FrequencyOf(1), 125.0);
    EXPECT_EQ(FrequencyOf(25), 500.0);
    EXPECT_EQ(FrequencyOf(37), 1000.0);
    EXPECT_EQ(FrequencyOf(49), 2000.0);
    EXPECT_EQ(FrequencyOf(84), 15000.0);
    EXPECT_EQ(FrequencyOf(85), 16000.0);
    for (std::size_t i = 1; i < kFrequencyTable.size(); ++i)
        EXPECT_LT(kFrequencyTable[i - 1], kFrequencyTable[i]) << "code " << i;
    // Codes without a frequency switch the stage off.
    EXPECT_GE(FrequencyOf(86), kStageOffHz);
    EXPECT_GE(FrequencyOf(255), kStageOffHz);
    EXPECT_GE(FrequencyOf(-1), kStageOffHz);

    EXPECT_EQ(Frequency50Of(0), 500.0);
    EXPECT_EQ(Frequency50Of(3), 650.0);
    EXPECT_EQ(Frequency50Of(-4), 500.0);
}

TEST(RundleTables, GainAndQCodes) {
    EXPECT_EQ(GainOf(0), -30.0);
    EXPECT_EQ(GainOf(60), 0.0);
    EXPECT_EQ(GainOf(61), 0.5);
    EXPECT_EQ(GainOf(110), 25.0);
    EXPECT_EQ(QOf(3), 1.0);
    EXPECT_EQ(QOf(16), 4.4668);
    EXPECT_EQ(QOf(23), 10.0);
    EXPECT_EQ(QOf(0), 0.7079); // 10^-0.15 = 0.707946
}

TEST(RundleTables, DetectorScale) {
    EXPECT_EQ(DetectorScale(-15), 0.00038147);
    EXPECT_EQ(DetectorScale(-1), 0.759507674);
    EXPECT_EQ(DetectorScale(0), 0.890313893);
    EXPECT_EQ(DetectorScale(3), 1.213610103);
    EXPECT_EQ(DetectorScale(15), 1.412279915);
    EXPECT_EQ(DetectorScale(16), DetectorScale(15));
    EXPECT_EQ(DetectorScale(-31), DetectorScale(-15));
    for (int d = -14; d <= 15; ++d)
        EXPECT_LT(DetectorScale(d - 1), DetectorScale(d)) << d;
}

struct FixedCase {
    double x;
    int bits, fractionBits;
    Rounding rounding;
    int offset;
    std::uint32_t word;
};

TEST(RundleFixed, ToFixedWorkedWords) {
    const Rounding R = Rounding::HalfAwayFromZero, T = Rounding::Truncate;
    const FixedCase cases[] = {
        {1.0, 16, 14, R, 0, 16384},
        {1.0, 20, 19, R, -1, 524287},        // 1.0 as a Q19 level
        {0.99999, 16, 14, T, 0, 16383},      // 16383.84 truncated
        {0.99999, 16, 14, R, 0, 16384},      // and rounded
        {-1.5 / 16384, 16, 14, R, 0, 65534}, // -1.5 rounds away from zero to -2
        {-1.5 / 16384, 16, 14, T, 0, 65535}, // and truncates toward zero to -1
        {2.5 / 16384, 16, 14, R, 0, 3},
        {-1.0, 16, 14, R, 0, 0xC000},
        {2.0, 16, 14, R, 0, 0x8000},   // the first word out of the signed range
        {4.0, 16, 14, R, 0, 0},        // masked
        {-1.0, 18, 17, R, -1, 131073}, // 2^18 - 131071
        {-1.0, 7, 6, R, 0, 0x40},
        {-0.5, 7, 6, R, 0, 0x60},
        {0.0625, 16, 15, R, 0, 2048}, // 1000 Hz / 16000 Hz
        {1.0, 16, 10, R, 0, 1024},
        {30.99, 16, 10, R, 0, 31734},
        {32.0, 11, 6, R, -1, 2016},
        {1.0, 8, 8, R, -1, 255},
        {127.0, 27, 19, R, -1, 66584449},
        {std::nan(""), 16, 14, R, 0, 0},
        {1e300, 16, 14, R, 0, 0}, // saturates at 2^62 before the mask
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToFixed(c.x, c.bits, c.fractionBits, c.rounding, c.offset), c.word)
            << c.x << " in " << c.bits << "." << c.fractionBits;
}

TEST(RundleFixed, FromFixedSignExtendsAndInverts) {
    EXPECT_EQ(FromFixed(0xC000, 16, 14, 0, true), -1.0);
    EXPECT_EQ(FromFixed(0xC000, 16, 14, 0, false), 3.0);
    EXPECT_EQ(FromFixed(0x8000, 16, 14, 0, true), -2.0);
    EXPECT_EQ(FromFixed(524287, 20, 19, -1, false), 1.0);
    EXPECT_EQ(FromFixed(131073, 18, 17, -1, true), -1.0);
    EXPECT_EQ(FromFixed(0x40, 7, 6, 0, true), -1.0);
    EXPECT_EQ(FromFixed(0xFFFF0040, 7, 6, 0, true), -1.0); // bits above the field ignored

    // Every form of the table turns its own words back into themselves.
    const FixedForm all[] = {forms::kCoefficient,   forms::kBandSplit,   forms::kBandSplitFirstQ15,
                             forms::kToneFrequency, forms::kSlope,       forms::kLutEntry,
                             forms::kLevel20,       forms::kLevel27,     forms::kOutputLimit,
                             forms::kVolumeGain,    forms::kWidebandGain};
    for (const auto& f : all) {
        const std::uint32_t top = static_cast<std::uint32_t>((std::uint64_t{1} << f.bits) - 1);
        for (std::uint32_t w : {0u, 1u, 2u, top / 3, top / 2, top / 2 + 1, top - 1, top})
            EXPECT_EQ(ToFixed(FromFixed(w, f), f), w) << f.bits << "." << f.fractionBits;
    }
}

TEST(RundleFixed, FormsInUse) {
    EXPECT_EQ(ToFixed(1.0, forms::kCoefficient), 16384u);
    EXPECT_EQ(ToFixed(1.0, forms::kLevel20), 524287u);
    EXPECT_EQ(ToFixed(1.0, forms::kLevel27), 524287u);
    EXPECT_EQ(ToFixed(0.5, forms::kBandSplitFirstQ15), 16384u);
    EXPECT_EQ(ToFixed(1.0, forms::kOutputLimit), 131071u);
    EXPECT_EQ(ToFixed(1.0, forms::kPatchRatio), 1024u);
}

TEST(RundleExponent, WorkedWords) {
    struct Case {
        std::uint64_t v;
        int bits, fractionBits;
        std::uint32_t word;
    };
    const Case cases[] = {
        {0, 20, 14, 0},
        {1, 20, 14, 0},
        {2, 20, 14, 16384},
        {3, 20, 14, 16384 + 8192},
        {5, 20, 14, 2 * 16384 + 4096},
        // 1.0 in Q19: e = 18, (524287 - 262144) >> 4 = 16383.
        {524287, 20, 14, 18 * 16384 + 16383},
        {524288, 29, 23, 19u << 23},
        {(1u << 19) + (1u << 18), 29, 23, (19u << 23) + (1u << 22)},
        // Masked to its width: 31 << 14 needs 19 bits and leaves 0 in 18.
        {std::uint64_t{1} << 31, 18, 14, (31u << 14) & 0x3FFFF},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToExponentForm(c.v, c.bits, c.fractionBits), c.word) << c.v;
}

TEST(RundleExponent, PiecewiseLogarithm) {
    EXPECT_EQ(PiecewiseLog2(1.0), 0.0);
    EXPECT_EQ(PiecewiseLog2(3.0), 1.5);
    EXPECT_EQ(PiecewiseLog2(0.75), -0.5);
    EXPECT_EQ(PiecewiseLog2(1024.0), 10.0);
    EXPECT_TRUE(std::isinf(PiecewiseLog2(0.0)));
    EXPECT_EQ(PiecewiseExp2(1.5), 3.0);
    EXPECT_EQ(PiecewiseExp2(-0.5), 0.75);
    EXPECT_EQ(PiecewiseExp2(0.0), 1.0);
    // The exponent form is the same logarithm of the integer.
    for (std::uint64_t v : {3u, 77u, 4097u, 524287u})
        EXPECT_DOUBLE_EQ(ToExponentForm(v, 32, 14) / 16384.0,
                         std::floor(PiecewiseLog2(static_cast<double>(v)) * 16384) / 16384);
    for (double x : {0.001, 0.3, 1.7, 5.0, 99.5})
        EXPECT_NEAR(PiecewiseExp2(PiecewiseLog2(x)), x, 1e-12 * x);

    // Powers of two are exact; between them the line is taken.
    EXPECT_EQ(UpperThresholdGain(4.0, 8.0, 2.0, -0.5), 2.0);
    // (2.5 - 0) x -0.5 = -1.25, and 2^-1.25 on the line is (1 + 0.75) / 4.
    EXPECT_EQ(UpperThresholdGain(3.0, 6.0, 1.0, -0.5), 3.0 * 0.4375);
    EXPECT_EQ(UpperThresholdGain(3.0, 0.0, 1.0, -0.5), 3.0);
    EXPECT_EQ(UpperThresholdGain(3.0, 6.0, 0.0, -0.5), 3.0);
    EXPECT_EQ(UpperThresholdGain(3.0, 6.0, 1.0, 0.0), 3.0);
}

} // namespace
} // namespace rundle
