// The 320-point inverse transform against the direct sum, the integer level detector against
// worked steps and the detector scale, and the detector gains of simple states.
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "rundle/detectors.h"
#include "rundle/numerics.h"
#include "rundle/rundle.h"
#include "rundle/transducers.h"

namespace rundle {
namespace {

constexpr const char* kProgId = "Test.Library.1";
constexpr double kPi = std::numbers::pi;

TimeSignal DirectSum(const Spectrum& c) {
    TimeSignal x{};
    for (int n = 0; n < kTimeSamples; ++n) {
        double v = 0;
        for (int k = 1; k <= kSpectrumPoints; ++k) {
            const auto& ck = c[static_cast<std::size_t>(k - 1)];
            const double a = 2 * kPi * k * n / kTimeSamples;
            v += 2 * (ck.real() * std::cos(a) - ck.imag() * std::sin(a));
        }
        x[static_cast<std::size_t>(n)] = v;
    }
    return x;
}

TEST(RundleTransform, MatchesTheDirectSum) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int trial = 0; trial < 4; ++trial) {
        Spectrum c{};
        for (auto& ck : c)
            ck = {u(random), u(random)};
        if (trial == 1) // a single component
            c = Spectrum{}, c[36] = {0.25, -0.5};
        TimeSignal fast{};
        InverseRealTransform(c, &fast);
        const TimeSignal direct = DirectSum(c);
        for (std::size_t n = 0; n < kTimeSamples; ++n)
            ASSERT_NEAR(fast[n], direct[n], 1e-11) << "trial " << trial << " n " << n;
    }
}

TEST(RundleTransform, ASpectrumOfUnitPowerGivesUnitMeanSquare) {
    Spectrum c{};
    ASSERT_EQ(BuildSpectrum({}, fINPUT_SPEECHWEIGHTED, &c, kProgId), S_OK);
    TimeSignal x{};
    InverseRealTransform(c, &x);
    double power = 0, spectral = 0;
    for (double v : x)
        power += v * v / kTimeSamples;
    for (const auto& ck : c)
        spectral += 2 * std::norm(ck);
    EXPECT_NEAR(power, spectral, 1e-12);
    EXPECT_NEAR(power, 1.0, 2e-4);
}

TEST(RundleDetector, SampleCountsOfTheSlowerCode) {
    // 5 (1 / -ln(1 - 2^-(c + 2)) - 1), truncated: code 0: 5 (1 / 0.287682 - 1) = 12.38.
    EXPECT_EQ(DetectorSamples(0, 0), 12);
    EXPECT_EQ(DetectorSamples(1, 0), 32); // 5 (1 / 0.133531 - 1) = 32.44
    EXPECT_EQ(DetectorSamples(0, 1), 32);
    EXPECT_EQ(DetectorSamples(15, 3), 655352); // 5 (131071.5 - 1), truncated
    // Codes beyond their 4 bits count as the slowest.
    EXPECT_EQ(DetectorSamples(40, 3), 655352);
    EXPECT_EQ(DetectorSamples(-5, -5), 12);
}

TEST(RundleDetector, IntegerStepsStopShortOfAConstantInput) {
    // A constant 1.0 is 2^22; the state climbs by (2^22 - state) >> 2 and stops when the
    // difference is 3.
    TimeSignal one{};
    one.fill(1.0);
    EXPECT_EQ(SimulateDetector(one, 0, 0), (0x1p22 - 3) / 0x1p22);
    // The sign of the input does not matter; the release code never acts on a rising input.
    TimeSignal minus{};
    minus.fill(-1.0);
    EXPECT_EQ(SimulateDetector(minus, 0, 9), (0x1p22 - 3) / 0x1p22);
    // Samples are truncated: 1.5 / 2^22 is one step of 1.
    TimeSignal tiny{};
    tiny.fill(1.5 / 0x1p22);
    EXPECT_EQ(SimulateDetector(tiny, 0, 0), 0.0);
}

TEST(RundleDetector, AUnitSineSettlesNearTheDetectorScale) {
    // A sine of unit power (amplitude sqrt 2) at 1 kHz of 32 kHz, as the spectra make it: the
    // scale is that tone's steady reading, within a few per cent once the codes are not both
    // at their fastest (0/0 ripples by 13 %).
    TimeSignal x{};
    for (std::size_t n = 0; n < kTimeSamples; ++n)
        x[n] = std::sqrt(2.0) * std::sin(2 * kPi * 10 * static_cast<double>(n) / kTimeSamples);
    struct Case {
        int attack, release;
    } cases[] = {{11, 11}, {5, 5},  {3, 3},  {2, 12}, {0, 15}, {8, 10},
                 {10, 8},  {12, 6}, {15, 3}, {12, 0}, {6, 0}};
    for (const Case& c : cases) {
        const double reading = SimulateDetector(x, c.attack, c.release);
        const double scale = DetectorScale(c.release - c.attack);
        EXPECT_NEAR(reading / scale, 1.0, 0.03)
            << c.attack << "/" << c.release << ": " << reading << " against " << scale;
    }
}

// The offsets of an uncalibrated device with exact floats: input 6.5 + 21 dB, output
// 18 - 3 x 6 = 0 dB.
Rundle& Layer(Rundle& layer) {
    layer.OwnState().SetFloat(fields::kMicCalibration, 6.5f);
    layer.OwnState().SetFloat(fields::kOutputCalibration, 2.5f);
    return layer;
}
constexpr double kOffset = 27.5;

DeviceState OneChannel() {
    DeviceState s;
    s.twoChannels = false;
    return s;
}

TEST(RundleDetectorGains, AllOneWithoutCalibration) {
    Rundle layer(kProgId);
    DeviceState s = OneChannel();
    s.channel[0].squelchOn = true;
    DetectorGains g;
    g.wideband = 5;
    ASSERT_EQ(ComputeDetectorGains(s, layer.OwnState(), layer.GraphEnvironment(), BandSplit{}, &g,
                                   kProgId),
              S_OK);
    EXPECT_EQ(g.wideband, 1.0);
    EXPECT_EQ(g.channel, (std::array<double, 2>{1.0, 1.0}));
    EXPECT_EQ(g.squelch, (std::array<double, 2>{1.0, 1.0}));
}

TEST(RundleDetectorGains, SineReferenceTonesThroughTheFrontEnd) {
    Rundle layer(kProgId);
    Layer(layer).SetUseCalibration(true);
    // A microphone table of -100 dB up to 1 kHz and -90 dB from 4 kHz: 2000 Hz reads -95.
    const std::vector<double> mic = {2, 1000, -100, 4000, -90};
    // SetTransducers needs the grid covered only for the spectra; this one is built by hand.
    Environment env = layer.GraphEnvironment();
    env.microphone = mic;
    DeviceState s = OneChannel();
    s.channel[0].slowAttack = 4;
    s.channel[0].slowRelease = 9;
    s.channel[0].squelchOn = true;
    s.channel[0].squelchAttack = 10;
    s.channel[0].squelchRelease = 5;
    s.widebandSlowAttack = 11;
    s.widebandSlowRelease = 13;
    // prefb0: a gain of one half.
    s.prefb0 = {true, false, 0.5, 0, 0, 1, 0, 0};
    DetectorGains g;
    ASSERT_EQ(ComputeDetectorGains(s, layer.OwnState(), env, BandSplit{}, &g, kProgId), S_OK);
    const double a = std::pow(10.0, (kOffset - 95) / 20) * 0.5;
    EXPECT_NEAR(g.wideband, a * DetectorScale(2), 1e-15);
    EXPECT_NEAR(g.channel[0], a * DetectorScale(5), 1e-15);
    EXPECT_NEAR(g.squelch[0], a * DetectorScale(-5), 1e-15);
    EXPECT_EQ(g.channel[1], 1.0);
    EXPECT_EQ(g.squelch[1], 1.0);

    // The telecoil input reads its table and an input offset 20 dB below the microphone's.
    s.telecoil = true;
    ASSERT_EQ(ComputeDetectorGains(s, layer.OwnState(), env, BandSplit{}, &g, kProgId), S_OK);
    // No tables were set on the layer: its default telecoil table has m = 0, 6 dB at 2 kHz.
    EXPECT_NEAR(g.wideband, std::pow(10.0, (kOffset - 20 + 6) / 20) * 0.5 * DetectorScale(2),
                1e-15);
}

TEST(RundleDetectorGains, BroadbandReadingOfTheSpeechSpectrum) {
    Rundle layer(kProgId);
    Layer(layer).SetUseCalibration(true);
    ASSERT_EQ(layer.SetSourceType(fINPUT_SPEECHWEIGHTED), S_OK);
    DeviceState s = OneChannel();
    DetectorGains g;
    ASSERT_EQ(ComputeDetectorGains(s, layer.OwnState(), layer.GraphEnvironment(), BandSplit{}, &g,
                                   kProgId),
              S_OK);
    // Equal slow codes: the detector settles on the mean of |x| of the scaled signal.
    Spectrum c{};
    ASSERT_EQ(BuildSpectrum({}, fINPUT_SPEECHWEIGHTED, &c, kProgId), S_OK);
    const TimeSignal x = DirectSum(c);
    double mean = 0;
    for (double v : x)
        mean += std::abs(v) / kTimeSamples;
    const double expected = std::pow(10.0, kOffset / 20) * mean;
    EXPECT_NEAR(g.wideband / expected, 1.0, 0.03) << g.wideband << " against " << expected;
    EXPECT_EQ(g.channel[0], g.wideband); // same codes, same signal without a band split

    // A flat table of -130 dB (t_k = 1) reads the same once the reference is divided out.
    const std::vector<double> mic = {2, 50, -130, 10000, -130};
    ASSERT_EQ(layer.SetTransducers(mic, {}, {}, {}), S_OK);
    DetectorGains h;
    ASSERT_EQ(ComputeDetectorGains(s, layer.OwnState(), layer.GraphEnvironment(), BandSplit{}, &h,
                                   kProgId),
              S_OK);
    EXPECT_NEAR(h.wideband * kTransducerReference / g.wideband, 1.0, 1e-6);
}

// Two channels over a second-order split, a front-end stage with a complex response and a
// sloping table: each channel's spectrum passes its complex band before the detector runs. The
// expected readings come from a separate computation (direct sum, the same integer detector).
TEST(RundleDetectorGains, BroadbandReadingsOfTheBandsOfTwoChannels) {
    Rundle layer(kProgId);
    Layer(layer).SetUseCalibration(true);
    const std::vector<double> mic = {3, 50, -100, 1000, -100, 8000, -80};
    ASSERT_EQ(layer.SetTransducers(mic, {}, {}, {}), S_OK);
    ASSERT_EQ(layer.SetSourceType(fINPUT_SPEECHWEIGHTED), S_OK);
    DeviceState s;
    s.agcFlag = true;
    s.widebandSlowAttack = 11;
    s.widebandSlowRelease = 13;
    s.bandSplitOrder = 1;
    s.crossoverHz = 1600;
    s.prefb0 = {true, false, 0.6, -0.3, 0.1, 1, -0.5, 0.2};
    s.channel[0].slowAttack = 4;
    s.channel[0].slowRelease = 9;
    s.channel[0].squelchOn = true;
    s.channel[0].squelchAttack = 10;
    s.channel[0].squelchRelease = 5;
    s.channel[1].slowAttack = 2;
    s.channel[1].slowRelease = 6;
    BandSplit split;
    ASSERT_EQ(DesignBandSplit(s, 32000, &split), Design::Ok);
    DetectorGains g;
    ASSERT_EQ(
        ComputeDetectorGains(s, layer.OwnState(), layer.GraphEnvironment(), split, &g, kProgId),
        S_OK);
    // Truncating |x| x 2^22 may differ by one step between the two sums.
    EXPECT_NEAR(g.channel[0] / 0.00019678484226707705, 1.0, 1e-6);
    EXPECT_NEAR(g.squelch[0] / 2.651677146893061e-05, 1.0, 1e-6);
    EXPECT_NEAR(g.channel[1] / 0.0004563077401967177, 1.0, 1e-6);
    EXPECT_NEAR(g.wideband / 0.0003912972190722485, 1.0, 1e-6);
    EXPECT_EQ(g.squelch[1], 1.0);
}

TEST(RundleDetectorGains, WidebandFollowersAndTwoChannels) {
    Rundle layer(kProgId);
    Layer(layer).SetUseCalibration(true);
    DeviceState s; // two channels, no AGC flag: no wideband reading of its own
    s.channel[1].useWidebandDetector = true;
    s.channel[0].slowAttack = 3;
    s.channel[0].slowRelease = 3;
    s.crossoverHz = 2000;
    BandSplit split;
    ASSERT_EQ(DesignBandSplit(s, 32000, &split), Design::Ok);
    DetectorGains g;
    ASSERT_EQ(
        ComputeDetectorGains(s, layer.OwnState(), layer.GraphEnvironment(), split, &g, kProgId),
        S_OK);
    const double a = std::pow(10.0, kOffset / 20);
    EXPECT_NEAR(g.wideband, a * DetectorScale(0), 1e-12);
    EXPECT_EQ(g.channel[1], g.wideband);
    const Point p = MakePoint(std::sqrt(125.0 * 2000), 32000);
    EXPECT_NEAR(g.channel[0], a * BandValue(split, p, 0) * DetectorScale(0), 1e-12);

    // On its own detector channel 2 reads its band at sqrt(8000 x crossover).
    s.channel[1].useWidebandDetector = false;
    s.channel[1].slowAttack = 2;
    s.channel[1].slowRelease = 6;
    ASSERT_EQ(
        ComputeDetectorGains(s, layer.OwnState(), layer.GraphEnvironment(), split, &g, kProgId),
        S_OK);
    const Point q = MakePoint(4000, 32000);
    EXPECT_NEAR(g.channel[1], a * BandValue(split, q, 1) * DetectorScale(4), 1e-12);
}

} // namespace
} // namespace rundle
