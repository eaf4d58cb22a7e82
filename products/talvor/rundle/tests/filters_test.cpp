// Stage designers against independent oracles: the prototypes are Butterworth sections (by the
// bilinear transform) at pi/8, and the allpass substitutions keep that shape, so a designed
// low-pass of order n has |H|^2 = 1 / (1 + (tan(w/2) / tan(wc/2))^2n) and a high-pass the
// reciprocal ratio. Peaking and notch stages meet their analogue section exactly at f0.
#include <cmath>
#include <complex>
#include <numbers>

#include <gtest/gtest.h>

#include "rundle/filters.h"
#include "rundle/numerics.h"

namespace rundle {
namespace {

// Runs the stage designers and compares the taps they return with closed-form responses. Eval
// works out a section's response from its six taps, Mag takes the magnitude, and Butterworth
// supplies the expected value. The tests walk codes, orders and both sample rates, then try the
// edges: frequencies at or above half the rate, a gain of 0 dB, and types or orders that are
// refused. Front-end tests multiply the responses of two blocks, because one filter may be spread
// over both; band-split tests add the two bands instead.
constexpr double kPi = std::numbers::pi;

// The block's response, evaluated here rather than with the layer's own Response.
std::complex<double> Eval(const Biquad& b, double f, double fs) {
    // f = 0 gives u = 1, so the response is the plain sum of the taps; f = fs / 2 gives w = pi and
    // u = -1, so the middle taps change sign. The end-point checks in the tests rest on these two
    // cases.
    const double w = 2 * kPi * f / fs;
    const std::complex<double> u = std::polar(1.0, -w);
    // The feedback taps are added here, so a1 and a2 carry the sign of the denominator polynomial.
    // Records and pages store them negated, which matters when a value is carried from one to the
    // other.
    return (b.b0 + b.b1 * u + b.b2 * u * u) / (b.a0 + b.a1 * u + b.a2 * u * u);
}
double Mag(const Biquad& b, double f, double fs) {
    return std::abs(Eval(b, f, fs));
}

// Expected magnitude for 0 < f < fs / 2. At f = fc the ratio r is 1, so the result is sqrt(0.5)
// for whatever order. For fs = 32000, fc = 2000 and f = 4000, r = 0.41421 / 0.19891 = 2.082, and a
// first-order low-pass gives 1 / sqrt(1 + 4.336) = 0.433.
double Butterworth(int order, double f, double fc, double fs, bool highPass) {
    const double r = std::tan(kPi * f / fs) / std::tan(kPi * fc / fs);
    const double x = std::pow(highPass ? 1 / r : r, 2 * order);
    return 1 / std::sqrt(1 + x);
}

// The comparison is exact on purpose: a stage that does nothing must hold the literal taps 1, 0,
// 0, 1, 0, 0. The enable flag is not looked at, because a unity block may be enabled or not, and
// the tests check that separately.
bool IsUnity(const Biquad& b) {
    return b.b0 == 1 && b.b1 == 0 && b.b2 == 0 && b.a0 == 1 && b.a1 == 0 && b.a2 == 0;
}

const double kSweep[] = {30, 100, 250, 700, 1000, 1900, 3000, 5500, 9000, 14000};

// A descriptor is written as type, order, frequency code, gain code and Q code. Type 1 is the
// high-pass, which is tested here against the order and the frequency code.
TEST(RundleFilters, HighPassDescriptorIsButterworth) {
    for (double fs : {32000.0, 24000.0})
        for (int order : {1, 2})
            for (int code : {1, 9, 25, 37, 49, 61}) {
                Biquad b;
                ASSERT_EQ(DesignDescriptor({1, order, code, 60, 16}, fs, &b), Design::Ok);
                EXPECT_TRUE(b.enable);
                // The cut-off comes from the layer's own code table, so this test judges the shape
                // of the filter and not the table. The peaking test gives its centres in plain
                // hertz and so covers some codes independently.
                const double fc = FrequencyOf(code);
                EXPECT_NEAR(Mag(b, fc, fs), std::sqrt(0.5), 1e-9) << fc << " order " << order;
                // The two ends need their own checks because kSweep starts at 30 Hz and skips fs /
                // 2 and above.
                EXPECT_NEAR(Mag(b, 0, fs), 0, 1e-9);
                EXPECT_NEAR(Mag(b, fs / 2, fs), 1, 1e-9);
                for (double f : kSweep) {
                    // This drops 14000 Hz at the 24 kHz rate. Above half the sample rate the
                    // response just mirrors what lies below, and tan(pi f / fs) has passed its
                    // pole.
                    if (f >= fs / 2)
                        continue;
                    EXPECT_NEAR(Mag(b, f, fs), Butterworth(order, f, fc, fs, true), 1e-9) << f;
                }
            }
}

TEST(RundleFilters, DescriptorEdges) {
    Biquad b;
    // 20 Hz or less: unity but enabled.
    ASSERT_EQ(DesignDescriptor({1, 2, 0, 60, 16}, 32000, &b), Design::Ok);
    EXPECT_TRUE(b.enable);
    EXPECT_TRUE(IsUnity(b));
    // Type 0 switches the stage off: the taps are still written as unity, and the order, the code
    // and the 10 dB of gain code 80 have no effect.
    ASSERT_EQ(DesignDescriptor({0, 2, 40, 80, 16}, 32000, &b), Design::Ok);
    EXPECT_FALSE(b.enable);
    EXPECT_TRUE(IsUnity(b));

    // For type 1 both neighbours of the valid orders 1 and 2 are refused, including 0, which
    // DesignHighCut takes as "off" for its own type 3.
    EXPECT_EQ(DesignDescriptor({1, 3, 9, 60, 16}, 32000, &b), Design::UnsupportedOrder);
    EXPECT_EQ(DesignDescriptor({1, 0, 9, 60, 16}, 32000, &b), Design::UnsupportedOrder);
    // Types 3, 7 and 15 are refused here although other designers know them: DesignHighCut takes 3
    // and 7, and the low cut of DesignFrontEnd takes 7 and 15.
    for (int type : {3, 7, 8, 15, -1})
        EXPECT_EQ(DesignDescriptor({type, 1, 9, 60, 16}, 32000, &b), Design::UnsupportedType)
            << type;
}

// Types 2 and 5 are both peaking stages but read the frequency code differently: 1000 Hz is code
// 37 for type 2 and code 10 for type 5. The order is 0 throughout and is not refused.
TEST(RundleFilters, PeakingMeetsItsGainAtTheCentre) {
    struct Case {
        int type, code, gainCode, qCode;
        double f0;
    };
    // Gain codes 80, 110, 90 and 100 boost while 20, 0 and 40 cut, so both branches of the extreme
    // check below are used. The highest centre, 10000 Hz, still lies under half of 24 kHz.
    const Case cases[] = {{2, 37, 80, 16, 1000},  {2, 61, 110, 3, 4000}, {2, 49, 20, 20, 2000},
                          {2, 46, 0, 10, 1700},   {5, 10, 90, 16, 1000}, {5, 0, 40, 5, 500},
                          {2, 77, 100, 16, 10000}};
    for (double fs : {32000.0, 24000.0})
        for (const auto& c : cases) {
            Biquad b;
            ASSERT_EQ(DesignDescriptor({c.type, 0, c.code, c.gainCode, c.qCode}, fs, &b),
                      Design::Ok);
            // Gain codes run in half decibels from -30 dB, which puts 0 dB at code 60. Code 80 is
            // -30 + 40 = 10 dB, so a = 3.162.
            const double a = std::pow(10.0, (-30 + 0.5 * c.gainCode) / 20);
            EXPECT_TRUE(b.enable);
            // The tolerance scales with a, because the expected gains reach from 0.0316 at -30 dB
            // to 17.8 at +25 dB.
            EXPECT_NEAR(Mag(b, c.f0, fs), a, 1e-9 * a) << c.f0 << " " << c.gainCode;
            EXPECT_NEAR(Mag(b, 0, fs), 1, 1e-9);
            EXPECT_NEAR(Mag(b, fs / 2, fs), 1, 1e-9);
            // The extreme of the response is at the centre.
            for (double f : {c.f0 * 0.8, c.f0 * 1.2})
                if (a > 1)
                    EXPECT_LT(Mag(b, f, fs), Mag(b, c.f0, fs));
                else
                    EXPECT_GT(Mag(b, f, fs), Mag(b, c.f0, fs));
        }
}

TEST(RundleFilters, PeakingAtZeroDecibelsOrOffIsUnity) {
    Biquad b;
    ASSERT_EQ(DesignDescriptor({2, 0, 49, 60, 16}, 32000, &b), Design::Ok); // 0 dB
    EXPECT_TRUE(IsUnity(b));
    // Code 100 asks for 20 dB, so the unity result here comes from the frequency, which is exactly
    // half the sample rate, and not from the gain.
    ASSERT_EQ(DesignDescriptor({2, 0, 85, 100, 16}, 32000, &b), Design::Ok); // 16000 Hz
    EXPECT_TRUE(IsUnity(b));
    // 12500 Hz cannot be realised at 24 kHz: off instead of an unstable section.
    ASSERT_EQ(DesignDescriptor({2, 0, 81, 100, 16}, 24000, &b), Design::Ok);
    EXPECT_TRUE(IsUnity(b));
    // The same descriptor as at 24 kHz is a real section here, because 12500 Hz is below 16000 Hz.
    // The decision depends on the sample rate and not on the code alone.
    ASSERT_EQ(DesignDescriptor({2, 0, 81, 100, 16}, 32000, &b), Design::Ok);
    EXPECT_FALSE(IsUnity(b));
}

// Types 4 and 6 are the notch stages. As with the peaking pair, the frequency code is read in two
// ways: 37 is 1000 Hz for type 4, and 20 is 1500 Hz for type 6.
TEST(RundleFilters, NotchFollowsItsAnalogueSection) {
    for (double fs : {32000.0, 24000.0}) {
        Biquad b;
        // A = 1: a true notch.
        ASSERT_EQ(DesignDescriptor({4, 0, 37, 60, 16}, fs, &b), Design::Ok);
        EXPECT_NEAR(Mag(b, 1000, fs), 0, 1e-9);
        EXPECT_NEAR(Mag(b, 0, fs), 1, 1e-9);
        EXPECT_NEAR(Mag(b, fs / 2, fs), 1, 1e-9);
        // (s^2 + A w0^2) / (s^2 + s w0 / Q + w0^2): A at DC, |1 - A| Q at w0.
        ASSERT_EQ(DesignDescriptor({6, 0, 20, 40, 8}, fs, &b), Design::Ok); // 1500 Hz, -10 dB
        const double a = std::pow(10.0, -10.0 / 20), q = QOf(8);
        EXPECT_NEAR(Mag(b, 0, fs), a, 1e-9);
        // At s = j w0 the numerator is (A - 1) w0^2 and the denominator j w0^2 / Q, which leaves
        // (1 - A) Q. With A = 0.3162 that is 0.684 Q, so this stage dips without reaching zero.
        EXPECT_NEAR(Mag(b, 1500, fs), (1 - a) * q, 1e-9);
        // Half the sample rate corresponds to infinite s, where the s^2 terms outweigh the rest.
        // The gain there is 1 whatever A is, unlike at DC.
        EXPECT_NEAR(Mag(b, fs / 2, fs), 1, 1e-9);
    }
}

TEST(RundleFilters, HighCut) {
    // The record counts for type 7, tested at the end. The other types take their filter from the
    // descriptor, so an empty record serves them.
    const BiquadRecord none;
    for (double fs : {32000.0, 24000.0})
        for (int order : {1, 2})
            for (int code : {37, 49, 61, 73}) {
                Biquad b;
                ASSERT_EQ(DesignHighCut({3, order, code, 60, 16}, none, fs, &b), Design::Ok);
                const double fc = FrequencyOf(code);
                EXPECT_TRUE(b.enable);
                EXPECT_NEAR(Mag(b, 0, fs), 1, 1e-9);
                EXPECT_NEAR(Mag(b, fc, fs), std::sqrt(0.5), 1e-9);
                EXPECT_NEAR(Mag(b, fs / 2, fs), 0, 1e-9);
                for (double f : kSweep) {
                    if (f >= fs / 2)
                        continue;
                    EXPECT_NEAR(Mag(b, f, fs), Butterworth(order, f, fc, fs, false), 1e-9);
                }
            }

    Biquad b;
    // Code 85 (16000 Hz) leaves the stage unity; code 84 (15000 Hz) is a low-pass.
    ASSERT_EQ(DesignHighCut({3, 2, 85, 60, 16}, none, 32000, &b), Design::Ok);
    EXPECT_TRUE(b.enable);
    EXPECT_TRUE(IsUnity(b));
    ASSERT_EQ(DesignHighCut({3, 2, 84, 60, 16}, none, 32000, &b), Design::Ok);
    EXPECT_NEAR(Mag(b, 15000, 32000), std::sqrt(0.5), 1e-9);
    EXPECT_NEAR(Mag(b, 16000, 32000), 0, 1e-9);
    // 15000 Hz lies above half of 24 kHz, so the code that gave a low-pass at 32 kHz now leaves
    // the stage at unity.
    ASSERT_EQ(DesignHighCut({3, 2, 84, 60, 16}, none, 24000, &b), Design::Ok);
    EXPECT_TRUE(IsUnity(b));

    // Order 0 is a valid way to say "no high cut": the result is Ok with the block disabled,
    // whereas order 3 is an error.
    ASSERT_EQ(DesignHighCut({3, 0, 40, 60, 16}, none, 32000, &b), Design::Ok);
    EXPECT_FALSE(b.enable);
    EXPECT_EQ(DesignHighCut({3, 3, 40, 60, 16}, none, 32000, &b), Design::UnsupportedOrder);
    // A type that is not a high cut is no error here: the block comes back enabled and unity, and
    // the 20 dB of gain code 100 is not applied.
    ASSERT_EQ(DesignHighCut({2, 1, 40, 100, 16}, none, 32000, &b), Design::Ok);
    EXPECT_TRUE(b.enable);
    EXPECT_TRUE(IsUnity(b));

    // Type 7 copies the record. Its words are scaled by 16384, so 8192 becomes 0.5, and the fourth
    // word 4096 becomes a1 = -0.25 because feedback is stored negated.
    const BiquadRecord half{1, {8192, 8192, 0, 4096, 0}};
    ASSERT_EQ(DesignHighCut({7, 1, 0, 0, 0}, half, 32000, &b), Design::Ok);
    EXPECT_TRUE(b.enable);
    EXPECT_EQ(b.b0, 0.5);
    EXPECT_EQ(b.b1, 0.5);
    EXPECT_EQ(b.a1, -0.25);
}

TEST(RundleFilters, FromRecordTakesNegatedFeedback) {
    // The five words are b0, b1, b2, -a1 and -a2, with 16384 standing for 1.0; a0 is not stored
    // and becomes 1. The last word, -8192, is -0.5 and therefore gives a2 = +0.5.
    const Biquad b = FromRecord({1, {16384, -32768, 8192, 16384, -8192}});
    EXPECT_TRUE(b.enable);
    EXPECT_EQ(b.b0, 1.0);
    EXPECT_EQ(b.b1, -2.0);
    EXPECT_EQ(b.b2, 0.5);
    EXPECT_EQ(b.a0, 1.0);
    EXPECT_EQ(b.a1, -1.0);
    EXPECT_EQ(b.a2, 0.5);
    EXPECT_FALSE(FromRecord({}).enable);
}

// Sets nothing but the low cut. Tests that evaluate at 32000 Hz without setting sampleRate rely on
// its default, and those that expect no second stage rely on the default filter2.
FrontEndInput Microphone(int lowCutOrder, int lowCutCode) {
    FrontEndInput in;
    in.lowCut = {1, lowCutOrder, lowCutCode, 0, 0};
    return in;
}

// Orders 1 and 2 fit in p0. Order 3 is spread over both blocks, a first-order section in p0 and a
// second-order one in p1.
TEST(RundleFrontEnd, LowCutOrdersAreButterworth) {
    for (double fs : {32000.0, 24000.0})
        for (int order : {1, 2, 3})
            for (int code : {1, 5, 13, 25, 37, 49}) {
                FrontEndInput in = Microphone(order, code);
                in.sampleRate = fs;
                Biquad p0, p1;
                ASSERT_EQ(DesignFrontEnd(in, &p0, &p1), Design::Ok);
                EXPECT_TRUE(p0.enable);
                EXPECT_EQ(p1.enable, order == 3);
                const double fc = FrequencyOf(code);
                // The blocks run in series, so their magnitudes multiply. For orders 1 and 2 the
                // disabled p1 must still hold unity taps, or this product would be wrong.
                const auto total = [&](double f) { return Mag(p0, f, fs) * Mag(p1, f, fs); };
                // The third-order prototype's taps are given to about 1e-5.
                const double tol = order == 3 ? 2e-5 : 1e-9;
                EXPECT_NEAR(total(fc), std::sqrt(0.5), tol) << fc << " order " << order;
                EXPECT_NEAR(total(fs / 2), 1, tol);
                for (double f : kSweep) {
                    if (f >= fs / 2)
                        continue;
                    EXPECT_NEAR(total(f), Butterworth(order, f, fc, fs, true), tol) << f;
                }
                if (order == 3) {
                    // The second section's middle tap stays in range; the first carries the rest.
                    EXPECT_LE(std::abs(p1.b1), 1.999 + 1e-12);
                    EXPECT_EQ(p0.b2, 0);
                    EXPECT_EQ(p0.a2, 0);
                }
            }
}

TEST(RundleFrontEnd, ThirdOrderScalingMovesGainBetweenSections) {
    // At 125 Hz the second section's middle tap would exceed 1.999.
    FrontEndInput in = Microphone(3, 1);
    Biquad p0, p1;
    ASSERT_EQ(DesignFrontEnd(in, &p0, &p1), Design::Ok);
    // Equality with the limit shows that the scaling took place. The next check shows that p0 took
    // up what p1 gave away, since the whole path still has half power at 125 Hz.
    EXPECT_NEAR(std::abs(p1.b1), 1.999, 1e-12);
    EXPECT_NEAR(Mag(p0, 125, 32000) * Mag(p1, 125, 32000), std::sqrt(0.5), 2e-5);
}

TEST(RundleFrontEnd, LowCutAtTenHertzIsEnabledUnity) {
    for (int order : {1, 2, 3}) {
        Biquad p0, p1;
        ASSERT_EQ(DesignFrontEnd(Microphone(order, 0), &p0, &p1), Design::Ok);
        EXPECT_TRUE(p0.enable);
        EXPECT_TRUE(IsUnity(p0));
        // The enable flag follows the requested order, not whether the block filters anything:
        // order 3 claims p1 even though both blocks are unity.
        EXPECT_EQ(p1.enable, order == 3);
        EXPECT_TRUE(IsUnity(p1));
    }
}

TEST(RundleFrontEnd, NoLowCutAndSecondFilter) {
    Biquad p0, p1;
    FrontEndInput in;
    ASSERT_EQ(DesignFrontEnd(in, &p0, &p1), Design::Ok);
    EXPECT_FALSE(p0.enable);
    EXPECT_FALSE(p1.enable);

    // The second filter goes to p1, and p0 stays off because there is still no low cut.
    in.filter2 = {2, 0, 37, 80, 16}; // a 10 dB peak at 1000 Hz
    ASSERT_EQ(DesignFrontEnd(in, &p0, &p1), Design::Ok);
    EXPECT_FALSE(p0.enable);
    EXPECT_NEAR(Mag(p1, 1000, 32000), std::pow(10.0, 0.5), 1e-9);

    in.filter2 = {3, 1, 37, 60, 16};
    EXPECT_EQ(DesignFrontEnd(in, &p0, &p1), Design::UnsupportedType);

    in = Microphone(4, 9);
    // The input was built anew just before, which clears the refused filter2; otherwise its error
    // could hide the one expected here.
    EXPECT_EQ(DesignFrontEnd(in, &p0, &p1), Design::UnsupportedOrder);
    // The order is still 4, so this also fixes the precedence: a bad type is reported ahead of a
    // bad order.
    in.lowCut.type = 2;
    EXPECT_EQ(DesignFrontEnd(in, &p0, &p1), Design::UnsupportedType);

    // Type 7 takes both blocks from the explicit records, one each: 8192 / 16384 = 0.5 in p0 and
    // 4096 / 16384 = 0.25 in p1.
    in.lowCut = {7, 2, 0, 0, 0};
    in.explicitBiquads[0] = {1, {8192, 0, 0, 0, 0}};
    in.explicitBiquads[1] = {1, {4096, 0, 0, 0, 0}};
    ASSERT_EQ(DesignFrontEnd(in, &p0, &p1), Design::Ok);
    EXPECT_EQ(p0.b0, 0.5);
    EXPECT_EQ(p1.b0, 0.25);
}

TEST(RundleFrontEnd, LowCutPrototypeTable) {
    // Type 15: a second-order high-pass of the Q that the gain code picks; at its cut-off a
    // two-pole section answers with its Q.
    const double q[] = {0.5, 1 / std::sqrt(3.0), std::sqrt(0.5), 0.8637, 0.9565, 1.1286, 1.3049};
    for (double fs : {32000.0, 24000.0})
        for (int g = 0; g < 7; ++g)
            for (int code : {5, 25, 49}) {
                FrontEndInput in;
                in.sampleRate = fs;
                in.lowCut = {15, 1, code, g, 0}; // the order is forced to 2
                Biquad p0, p1;
                ASSERT_EQ(DesignFrontEnd(in, &p0, &p1), Design::Ok);
                // A second-order feedback tap shows that the requested order 1 was overridden.
                EXPECT_NE(p0.a2, 0);
                EXPECT_FALSE(p1.enable);
                const double fc = FrequencyOf(code);
                // A high-pass s^2 / (s^2 + s w0 / Q + w0^2) at s = j w0 reduces to magnitude Q, so
                // one reading at the cut-off identifies the table entry.
                EXPECT_NEAR(Mag(p0, fc, fs), q[g], 1e-6) << g << " " << fc;
                EXPECT_NEAR(Mag(p0, 0, fs), 0, 1e-12);
                EXPECT_NEAR(Mag(p0, fs / 2, fs), 1, 1e-12);
            }
    // The Butterworth entry is the type-1 high-pass.
    FrontEndInput in;
    // Gain code 2 picks Q = sqrt(0.5), the Butterworth value, so both routes must give equal
    // blocks. The table ends at code 6, and code 7 is refused below.
    in.lowCut = {15, 2, 25, 2, 0};
    Biquad a, b, unused;
    ASSERT_EQ(DesignFrontEnd(in, &a, &unused), Design::Ok);
    in.lowCut = {1, 2, 25, 0, 0};
    ASSERT_EQ(DesignFrontEnd(in, &b, &unused), Design::Ok);
    EXPECT_EQ(a, b);
    in.lowCut = {15, 2, 25, 7, 0};
    EXPECT_EQ(DesignFrontEnd(in, &a, &unused), Design::UnsupportedType);
}

// Code 1 sets the cut-off of the low-pass, and code 2 the frequency at which gain, in decibels,
// has to be met.
FrontEndInput Telecoil(int lowCutOrder, double gain) {
    FrontEndInput in = Microphone(lowCutOrder, 9); // low cut at 200 Hz
    in.frontEndMode = 3;
    in.frequencyCode1 = 25; // 500 Hz
    in.frequencyCode2 = 37; // 1000 Hz
    in.gain = gain;
    return in;
}

TEST(RundleFrontEnd, TelecoilLowPassGainAndLimit) {
    Biquad p0, p1;
    ASSERT_EQ(DesignFrontEnd(Telecoil(1, 20.0), &p0, &p1), Design::Ok);
    // prefb1 is the 500 Hz low-pass scaled to +20 dB at 1000 Hz.
    EXPECT_NEAR(Mag(p1, 1000, 32000), 10.0, 1e-9);
    // Dividing by the DC response removes the gain, leaving the bare low-pass to be checked at its
    // cut-off.
    EXPECT_NEAR(Mag(p1, 500, 32000) / Mag(p1, 0, 32000), std::sqrt(0.5), 1e-9);
    EXPECT_NEAR(Mag(p0, 200, 32000), std::sqrt(0.5), 1e-9);

    // At +40 dB the first tap would pass 1.99: the gain is held there.
    ASSERT_EQ(DesignFrontEnd(Telecoil(1, 40.0), &p0, &p1), Design::Ok);
    // A first-order low-pass has equal b0 and b1, so both reach the limit together. At +20 dB they
    // need about 1.05; +40 dB would need ten times that, and holding them at 1.99 leaves roughly
    // 19, or 25.6 dB, at 1000 Hz.
    EXPECT_NEAR(p1.b0, 1.99, 1e-12);
    EXPECT_NEAR(p1.b1, 1.99, 1e-12);
    EXPECT_LT(Mag(p1, 1000, 32000), 100.0);
}

TEST(RundleFrontEnd, TelecoilBlockAssignment) {
    Biquad p0, p1, lc0, lc1, coil0, coil1;
    ASSERT_EQ(DesignFrontEnd(Telecoil(1, 20.0), &coil0, &coil1), Design::Ok);
    // With a first-order low cut, p1 holds the low-pass alone, so this copy is the reference for
    // the other orders.
    const Biquad coil = coil1;

    // Order 0: a first-order high-pass at 20 Hz, then the low-pass.
    FrontEndInput in = Telecoil(0, 20.0);
    ASSERT_EQ(DesignFrontEnd(in, &p0, &p1), Design::Ok);
    EXPECT_NEAR(Mag(p0, 20, 32000), std::sqrt(0.5), 1e-9);
    EXPECT_EQ(p1, coil);

    // Order 2: the low cut, then the low-pass.
    ASSERT_EQ(DesignFrontEnd(Telecoil(2, 20.0), &p0, &p1), Design::Ok);
    EXPECT_NEAR(Mag(p0, 200, 32000), std::sqrt(0.5), 1e-9);
    EXPECT_NE(p0.a2, 0); // second order
    EXPECT_EQ(p1, coil);

    // Order 3: the second-order section first, then its first-order section with the low-pass
    // in one block; the whole path is unchanged.
    ASSERT_EQ(DesignFrontEnd(Microphone(3, 9), &lc0, &lc1), Design::Ok);
    ASSERT_EQ(DesignFrontEnd(Telecoil(3, 20.0), &p0, &p1), Design::Ok);
    // The microphone path puts the first-order section in p0. Here the order is turned round,
    // because two first-order sections, the low cut's and the low-pass, fit together in one
    // second-order block.
    EXPECT_EQ(p0, lc1);
    for (double f : kSweep) {
        const std::complex<double> want =
            Eval(lc0, f, 32000) * Eval(lc1, f, 32000) * Eval(coil, f, 32000);
        const std::complex<double> got = Eval(p0, f, 32000) * Eval(p1, f, 32000);
        // Complex responses are compared, so a phase change would show as well as a change of
        // level. The bound is relative because the wanted response varies widely over the sweep.
        EXPECT_NEAR(std::abs(got - want), 0, 1e-9 * std::abs(want)) << f;
    }

    // Mode 3 with the low-pass switched off: as the microphone.
    in = Telecoil(2, 20.0);
    // Code 85 is 16000 Hz, half the sample rate, which switches the low-pass off.
    in.frequencyCode1 = 85;
    ASSERT_EQ(DesignFrontEnd(in, &p0, &p1), Design::Ok);
    EXPECT_FALSE(p1.enable);
}

struct SplitCase {
    int order;
    int butterworthOrder; // of the low band's magnitude
    // A Butterworth band has half its power at the crossover. Order 1 is a first-order section
    // applied twice, so its power there is 0.5 x 0.5 = 0.25.
    double lowPowerAtCrossover;
};

TEST(RundleBandSplit, BandsAreButterworthAndAddUp) {
    const SplitCase cases[] = {{0, 1, 0.5}, {1, 2, 0.25}, {2, 2, 0.5}, {3, 4, 0.5}};
    for (double fs : {32000.0, 24000.0})
        for (double crossover : {500.0, 1120.0, 2000.0, 4000.0})
            for (const auto& c : cases) {
                DeviceState state;
                state.bandSplitOrder = c.order;
                state.crossoverHz = crossover;
                BandSplit split;
                ASSERT_EQ(DesignBandSplit(state, fs, &split), Design::Ok);
                // Without this the checks below would run on an inactive split, where the low band
                // passes everything and the high band nothing.
                ASSERT_TRUE(split.active);
                const auto at = [&](double f) { return MakePoint(f, fs); };
                // std::norm is the squared magnitude, which is the power that the case table
                // lists.
                EXPECT_NEAR(std::norm(split.Low(at(crossover))), c.lowPowerAtCrossover, 1e-9)
                    << crossover << " order " << c.order;
                EXPECT_NEAR(std::abs(split.Low(at(0))), 1, 1e-9);
                EXPECT_NEAR(std::abs(split.High(at(0))), 0, 1e-9);
                EXPECT_NEAR(std::abs(split.Low(at(fs / 2))), 0, 1e-9);
                EXPECT_NEAR(std::abs(split.High(at(fs / 2))), 1, 1e-9);
                for (double f : kSweep) {
                    if (f >= fs / 2)
                        continue;
                    const double low = std::abs(split.Low(at(f)));
                    const double want =
                        c.order == 1 ? std::pow(Butterworth(1, f, crossover, fs, false), 2)
                                     : Butterworth(c.butterworthOrder, f, crossover, fs, false);
                    EXPECT_NEAR(low, want, 1e-9) << f;
                    // Order 0 sums to one, the others to an all-pass.
                    const std::complex<double> sum = split.Low(at(f)) + split.High(at(f));
                    if (c.order == 0)
                        EXPECT_NEAR(std::abs(sum - 1.0), 0, 1e-12);
                    else
                        EXPECT_NEAR(std::abs(sum), 1, 1e-12);
                }
            }
}

TEST(RundleBandSplit, PageWordsAtThePrototypeCutoff) {
    // A crossover at fs / 16 is the prototypes' own cut-off: the words are the prototype's.
    DeviceState state;
    state.crossoverHz = 2000;
    BandSplit split;
    ASSERT_EQ(DesignBandSplit(state, 32000, &split), Design::Ok);
    // The pole follows from the bilinear transform: t = tan(pi / 16) = 0.19891 gives (1 - t) / (1
    // + t) = 0.66818. Scaled by 32768 it is 21894.9, hence the word 21895.
    EXPECT_NEAR(split.pole, 0.66817863791929899, 1e-15);
    EXPECT_EQ(ToFixed(split.coefficients[0], forms::kBandSplitFirstQ15), 21895u);
    EXPECT_EQ(split.coefficients[1], 0);

    state.bandSplitOrder = 2;
    ASSERT_EQ(DesignBandSplit(state, 32000, &split), Design::Ok);
    EXPECT_NEAR(split.coefficients[0], 1.45424358625159, 1e-14);
    EXPECT_NEAR(split.coefficients[1], -0.57406191508395, 1e-14);
    // These words are scaled by 16384: 1.454244 gives 23826.3, and -0.574062 gives -9405.4, which
    // is stored in 16-bit two's complement as 65536 - 9405.
    EXPECT_EQ(ToFixed(split.coefficients[0], forms::kBandSplit), 23826u);
    EXPECT_EQ(ToFixed(split.coefficients[1], forms::kBandSplit), 65536u - 9405u);
    EXPECT_EQ(split.coefficients[2], 0);

    state.bandSplitOrder = 3;
    state.crossoverHz = 1500; // fs / 16 at 24 kHz
    ASSERT_EQ(DesignBandSplit(state, 24000, &split), Design::Ok);
    // Order 3 needs two coefficient pairs; order 2 above left the second pair at zero.
    EXPECT_NEAR(split.coefficients[0], 1.36511723723931, 1e-14);
    EXPECT_NEAR(split.coefficients[1], -0.47759225007252, 1e-14);
    EXPECT_NEAR(split.coefficients[2], 1.61172709645743, 1e-14);
    EXPECT_NEAR(split.coefficients[3], -0.74452083820543, 1e-14);
}

TEST(RundleBandSplit, OneChannelAndBadOrder) {
    DeviceState state;
    state.twoChannels = false;
    BandSplit split;
    ASSERT_EQ(DesignBandSplit(state, 32000, &split), Design::Ok);
    EXPECT_FALSE(split.active);
    // An inactive split still answers: the low band is the whole signal and the high band is
    // silent, so callers need not test active first.
    EXPECT_EQ(split.Low(MakePoint(1000, 32000)), 1.0);
    EXPECT_EQ(split.High(MakePoint(1000, 32000)), 0.0);

    state.twoChannels = true;
    state.bandSplitOrder = 4;
    EXPECT_EQ(DesignBandSplit(state, 32000, &split), Design::UnsupportedOrder);
}

} // namespace
} // namespace rundle
