// The shared maths and functions of the Pelagon PSLs against worked values.
#include <gtest/gtest.h>

#include <vector>

#include "core/model/tests/sdk_fixture.h"
#include "psl/pelagon_base/common_functions.h"
#include "psl/pelagon_base/common_math.h"
#include "psl/pelagon_base/pelagon_psl_base.h"
#include "testing/errors.h"

using namespace marlix;
using sdktest::Ints;
using sdktest::ValuesOf;

namespace {

// StandardRound is checked on values at and beside a tie, with and without a digits argument; the
// bin helpers are checked at both ends of the spectrum, where rounding alone would give a bin that
// does not exist.
TEST(PelagonMaths, RoundingConversionsAndBins) {
    struct Round {
        double value;
        int digits;
        double expected;
    };
    // Ties go away from zero on both sides: 2.5 gives 3 and -2.5 gives -3. A digits value of 1
    // rounds to tens, left of the decimal point, so 125 becomes 130.
    for (const Round& r : std::vector<Round>{{2.5, 0, 3},
                                             {-2.5, 0, -3},
                                             {0.49, 0, 0},
                                             {-0.5, 0, -1},
                                             {1234.0, 1, 1230.0},
                                             {125.0, 1, 130.0},
                                             {-125.0, 1, -130.0}})
        EXPECT_DOUBLE_EQ(StandardRound(r.value, r.digits), r.expected) << r.value;
    EXPECT_EQ(StandardRound(2.5), 3);
    EXPECT_EQ(StandardRound(-2.5), -3);
    EXPECT_EQ(StandardRound(0.49), 0);
    // Ties to even where the protocol asks for it (a start-up delay in ms to seconds).
    EXPECT_EQ(RoundHalfEven(2.5), 2);
    // 3.5 goes up and 2.5 goes down because 4 and 2 are the even neighbours; 2.6 below is no tie
    // and rounds as usual.
    EXPECT_EQ(RoundHalfEven(3.5), 4);
    EXPECT_EQ(RoundHalfEven(2.6), 3);

    // The factor is 20 per decade (amplitude, not power): 10^(20/20) = 10 and 20 x log10(0.1) =
    // -20.
    EXPECT_DOUBLE_EQ(ConvertDbToLinearGain(20), 10);
    EXPECT_DOUBLE_EQ(ConvertLinearToDbGain(0.1), -20);

    struct Bin {
        double frequency;
        LONG bins;
        LONG width;
        LONG bin;
    };
    // The bins share half the sample rate: 8000 / 16 = 500 Hz each. A frequency goes to the
    // nearest bin, so 740 / 500 = 1.48 gives 1 and 750 / 500 = 1.5 gives 2. The top is clamped:
    // 7900 / 500 = 15.8 would round to 16, but the last bin is 15.
    for (const Bin& b : std::vector<Bin>{{7900, 16, 500, 15},
                                         {740, 16, 500, 1},
                                         {750, 16, 500, 2},
                                         {1000, 32, 250, 4},
                                         {0, 64, 125, 0},
                                         {8000, 64, 125, 63}}) {
        EXPECT_EQ(FrequencyBinWidth(16000, b.bins), b.width) << b.bins;
        EXPECT_EQ(GetBinForFrequency(b.frequency, 16000, b.bins), b.bin) << b.frequency;
    }
    // The way back is bin times width: 3 x 250 = 750.
    EXPECT_EQ(GetFrequencyForBin(3, 16000, 32), 750);
    // A bin count of zero is refused with an exception instead of being divided by.
    EXPECT_THROW(FrequencyBinWidth(16000, 0), SdkError);

    EXPECT_EQ(ClipToLimits(5, 0, 3), 3);
    EXPECT_EQ(ClipToLimits(-5, 0, 3), 0);
    EXPECT_EQ(ClipToLimits(5, 9, 3), 9); // crossed limits: the minimum wins
}

TEST(PelagonMaths, InterpolationOverFrequency) {
    const std::vector<TFrequencyIndexedItem> points{{500, 10}, {1000, 20}};
    struct Case {
        double frequency;
        double expected;
    };
    // Between two points the value is linear (750 is halfway, so 15). Outside them the end value
    // holds, without extrapolation, and an exact hit returns its own point.
    for (const Case& c : std::vector<Case>{{750, 15}, {400, 10}, {2000, 20}, {1000, 20}})
        EXPECT_DOUBLE_EQ(GetValueAtFrequencyInterpolatingIfNecessary(points, c.frequency),
                         c.expected)
            << c.frequency;
    // Unordered points: the nearest on each side are found in one pass.
    const std::vector<TFrequencyIndexedItem> shuffled{{4000, 80}, {500, 10}, {250, 0}, {1000, 20}};
    // 2500 lies between 1000 (20) and 4000 (80), halfway, so 50. Taking neighbours by list
    // position instead would give another result.
    EXPECT_DOUBLE_EQ(GetValueAtFrequencyInterpolatingIfNecessary(shuffled, 2500), 50);
    // With no points there is nothing to hold on to, so the call throws and does not return 0.
    EXPECT_THROW(GetValueAtFrequencyInterpolatingIfNecessary({}, 1000), SdkError);
}

TEST(PelagonMaths, PlatformFormulas) {
    // 62.5 us of mic delay is one sample at 16 kHz: no gain adjust; none without a delay.
    EXPECT_DOUBLE_EQ(pelagon::MicDelaySamples(625), 1.0);
    EXPECT_EQ(pelagon::MicDelayGainAdjust(1.0), 0);
    EXPECT_EQ(pelagon::MicDelayGainAdjust(0.0), 0);
    // Ten samples match -20 x log10(10) = -20.
    EXPECT_EQ(pelagon::MicDelayGainAdjust(pelagon::MicDelaySamples(6250)), -20); // 10 samples
    // 4 ms: 1 - 32 / 64 = 0.5, in units of 2^-19.
    EXPECT_EQ(pelagon::FeedbackGain(4), 262144);
    // (100 + 50 - 20) / 3.01 = 43.19, less the 32-channel compensation 7: 36.19.
    EXPECT_EQ(pelagon::Kneepoint(100, 50, 20, pelagon::ChannelCompensation(32), 1), 36);
    // The last argument scales the result: 2 x 36.19 = 72.38, which rounds to 72.
    EXPECT_EQ(pelagon::Kneepoint(100, 50, 20, pelagon::ChannelCompensation(32), 2), 72);
    EXPECT_EQ(pelagon::ChannelCompensation(16), 5);
    EXPECT_EQ(pelagon::ChannelCompensation(64), 9);
    // A channel count other than 16, 32 or 64, here 24, gets no compensation and raises no error.
    EXPECT_EQ(pelagon::ChannelCompensation(24), 0);
    // Calibration averages run over the indexes of 500 and 5500 Hz.
    EXPECT_EQ(pelagon::IndexOfFrequency(500, 16), 1);
    EXPECT_EQ(pelagon::IndexOfFrequency(5500, 16), 11);
    EXPECT_EQ(pelagon::IndexOfFrequency(5500, 32), 22);
    EXPECT_EQ(pelagon::IndexOfFrequency(500, 64), 4);
    EXPECT_EQ(pelagon::IndexOfFrequency(5500, 64), 44);
    // 0 dB of mic match is unity gain, 2^18.
    EXPECT_EQ(pelagon::MicMatchLinearGain(0), 262144);
    // The argument is in tenths of a dB, so 60 stands for 6 dB.
    EXPECT_EQ(pelagon::MicMatchLinearGain(60), 523046); // 6 dB: 1.99526 x 2^18
    // A level of 80 dB without calibration in 3.01 dB steps.
    EXPECT_EQ(pelagon::LevelWord(0, 80, 3.01), 108864);
}

TEST(PelagonMaths, Bits) {
    EXPECT_EQ(AssignBit(0, 3, true), 8);
    EXPECT_EQ(AssignBit(15, 0, false), 14);
    // Bit 31 is the sign bit of a LONG, so the expected value needs the cast from unsigned.
    EXPECT_EQ(AssignBit(0, 31, true), static_cast<LONG>(0x80000000u));
    EXPECT_TRUE(GetBit(5, 2));
    EXPECT_FALSE(GetBit(5, 1));
    // The low byte 0xFB is 251 unsigned and 251 - 256 = -5 signed; the high byte 0x12 must not
    // leak into either.
    EXPECT_EQ(DecompressLowByte(0x12FB, true), -5);
    EXPECT_EQ(DecompressLowByte(0x12FB, false), 251);
    EXPECT_EQ(DecompressHighByte(0xFF12, true), -1);
    EXPECT_EQ(DecompressHighByte(0xFF12, false), 255);
}

class PelagonLists : public sdktest::MarlixRegistry {
protected:
    // Builds a curve from values alone. The frequencies run 200, 300, 400 and so on, because f is
    // raised before it is used; the packing tests compare just the values.
    static ComPtr<IHearingData> Curve(const std::vector<LONG>& values) {
        ComPtr<IHearingData> h = CreateList<IHearingData>();
        LONG f = 100;
        for (LONG v : values)
            EXPECT_EQ(h->Add(f += 100, v), S_OK);
        return h;
    }
    static std::vector<LONG> ValuesOfCurve(IHearingData* h) { return sdktest::ItemsOf<LONG>(h); }
};

TEST_F(PelagonLists, PackingTwoValuesToAWordAndBack) {
    for (bool isSigned : {false, true}) {
        ComPtr<IIntegerList> words = CreateList<IIntegerList>();
        // The first value goes to the low byte: 1 + 2 x 256 = 513. The odd third value gets a word
        // of its own with a zero high byte.
        DoAddCompressedItems(Curve({1, 2, 3}).get(), words.get(), isSigned);
        EXPECT_EQ(ValuesOf(words.get()), (std::vector<LONG>{513, 3}));
        // Unpacking writes into points that already exist, so the target needs its three entries
        // beforehand. The spare high byte of the second word has no fourth point and is dropped.
        ComPtr<IHearingData> target = Curve({0, 0, 0});
        DecompressItems(target.get(), words.get(), isSigned);
        EXPECT_EQ(ValuesOfCurve(target.get()), (std::vector<LONG>{1, 2, 3}));
    }
    // Negative values travel as two's-complement bytes.
    ComPtr<IIntegerList> words = CreateList<IIntegerList>();
    DoAddCompressedItems(Curve({-5, 100}).get(), words.get(), true);
    // 251 + 25600 = 25851: the sign of -5 stays inside its byte and does not make the word
    // negative.
    EXPECT_EQ(ValuesOf(words.get()), (std::vector<LONG>{0xFB + 100 * 256}));

    ComPtr<IHearingData> two = Curve({9, 9});
    // One word fills both points, so the zero high byte overwrites the second 9 as well.
    DecompressItems(two.get(), Ints({255}).get(), true);
    EXPECT_EQ(ValuesOfCurve(two.get()), (std::vector<LONG>{-1, 0}));
    DecompressItems(two.get(), Ints({255}).get(), false);
    EXPECT_EQ(ValuesOfCurve(two.get()), (std::vector<LONG>{255, 0}));
    // More words than the target has room for: the list refuses the index.
    ComPtr<IHearingData> one = Curve({0});
    EXPECT_THROW(DecompressItems(one.get(), Ints({1, 2}).get(), false), com::Error);
    com::ClearErrorInfo();
}

TEST_F(PelagonLists, WordsToBytesAndPadding) {
    // The high byte comes first here, the opposite of the low-first order used for packed curves:
    // 258 = 0x0102 gives 1, 2. A small word such as 7 still yields its leading zero byte.
    EXPECT_EQ(ValuesOf(_16BitToByte(Ints({258}).get()).get()), (std::vector<LONG>{1, 2}));
    EXPECT_EQ(ValuesOf(_16BitToByte(Ints({0xABCD, 7}).get()).get()),
              (std::vector<LONG>{0xAB, 0xCD, 0, 7}));

    ComPtr<IIntegerList> ten = Ints(std::vector<LONG>(10, 5));
    IIntegerList* padded = padIntegerList(ten.get(), 12, 0);
    // Padding works in place: the pointer returned is the list passed in, now two zeros longer.
    EXPECT_EQ(padded, ten.get());
    std::vector<LONG> expected(10, 5);
    expected.insert(expected.end(), {0, 0});
    EXPECT_EQ(ValuesOf(padded), expected);
    padIntegerList(ten.get(), 4, 0); // already longer: unchanged
    EXPECT_EQ(ValuesOf(ten.get()), expected);
}

} // namespace
