// The platform layer's own steps: its error codes and texts, the I/O curves, the filter
// descriptor records and the front-end record, checked against records packed by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "com/errorinfo.h"
#include "talvor/pal.h"
#include "testing/errors.h"

namespace {

using talvor::ChannelBlock;
using talvor::FilterDescriptor;
using talvor::PalCode;
using testsupport::Fails;
using testsupport::Failure;

// The page's 256 bits become 32 bytes with bit 0 as the top bit of byte 0, so a field's place
// follows from its bit number: bit 32 starts byte 4.
std::array<std::uint8_t, 32> Bytes(const bits::BitVector& page) {
    std::array<std::uint8_t, 32> out{};
    bits::PackBits(page, out.data(), 32);
    return out;
}

TEST(PalErrors, CodesAndTexts) {
    struct Case {
        PalCode code;
        const char* text;
    };
    for (const Case& c : {
             Case{PalCode::InvalidBoolean, "Invalid boolean value. [PAL]"},
             Case{PalCode::TooFewIoParameters, "Not enough I/O parameters were specified. [PAL]"},
             Case{PalCode::UnsupportedFilterOrder, "Unsupported filter order. [PAL]"},
             Case{PalCode::NotchDepthOutOfRange,
                  "The notch depth must be between -30 dB and 30 dB. [PAL]"},
         }) {
        // These codes share one HRESULT, so the text is all that tells a caller which one it was.
        EXPECT_EQ(Fails(talvor::PalError(c.code, "CorvaneKX2104Cfg.Library.1")),
                  Failure(0x800405E9u, c.text));
    }
    // Codes 0 to 15 must each have a text with the suffix. 16 is the first value past the table
    // and gives an empty text rather than a read beyond the end.
    for (int i = 0; i < 16; ++i) {
        const std::string_view t = talvor::PalText(static_cast<PalCode>(i));
        EXPECT_TRUE(t.ends_with(" [PAL]")) << i;
    }
    EXPECT_EQ(talvor::PalText(static_cast<PalCode>(16)), "");
    // This is the code that the array checks of the platform object return.
    EXPECT_EQ(static_cast<std::uint32_t>(talvor::DISP_E_BADINDEX_VALUE), 0x800A0005u);
}

TEST(PalIoCurve, EveryModeAndAnUnknownOne) {
    struct Case {
        // Each mode derives one value and keeps the others: mode 1 the upper threshold, mode 2 the
        // low-level gain, mode 3 the high-level gain and mode 4 the ratio.
        int mode;
        double ratio, lower, upper, low, high;
        // The expected columns also hold the values a mode must leave alone. In mode 4 the given
        // ratio is overwritten: s = -0.5 gives 1 / (1 - 0.5) = 2.
        double expectUpper, expectLow, expectHigh, expectRatio;
    };
    // worked by hand: s = 1 / ratio - 1
    const Case cases[] = {
        // mode 1: upper = 40 + (0 - 20) / -0.5 = 80
        {1, 2.0, 40, 90, 20, 0, 80, 20, 0, 2.0},
        // mode 1 with s 0: upper = lower
        {1, 1.0, 40, 90, 20, 0, 40, 20, 0, 1.0},
        // mode 2: low = 0 - (90 - 50) x -1 = 40 (ratio 100 is the infinite one)
        {2, 100, 50, 90, 20, 0, 90, 40, 0, 100},
        // mode 2, ratio 4: s = -0.75, low = 5 - 50 x -0.75 = 42.5
        {2, 4.0, 40, 90, 20, 5, 90, 42.5, 5, 4.0},
        // mode 3: high = (90 - 40) x -0.5 + 20 = -5
        {3, 2.0, 40, 90, 20, 0, 90, 20, -5, 2.0},
        // mode 3, ratio below 1e-6: s = 1e6 - 1
        {3, 0, 40, 41, 0, 0, 41, 0, 999999, 0},
        // mode 4: s = (0 - 20) / 40 = -0.5, ratio 2
        {4, 1.0, 50, 90, 20, 0, 90, 20, 0, 2.0},
        // mode 4 with equal thresholds: s = 0, ratio 1
        {4, 3.0, 60, 60, 20, 0, 60, 20, 0, 1.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.mode);
        ChannelBlock c;
        c.IoMode = k.mode;
        c.CompressionRatio = k.ratio;
        c.LowerThreshold = k.lower;
        c.UpperThreshold = k.upper;
        c.LowLevelGain = k.low;
        c.HighLevelGain = k.high;
        ASSERT_EQ(talvor::CompleteIoCurve(c, "p"), S_OK);
        EXPECT_DOUBLE_EQ(c.UpperThreshold, k.expectUpper);
        EXPECT_DOUBLE_EQ(c.LowLevelGain, k.expectLow);
        // The ratio 0 case is why this needs a tolerance: 1 / 1e-6 - 1 is about 999999 and is
        // multiplied by 41 - 40. The ratio itself stays 0, because the floor is used only in the
        // calculation.
        EXPECT_NEAR(c.HighLevelGain, k.expectHigh, 1e-6);
        EXPECT_DOUBLE_EQ(c.CompressionRatio, k.expectRatio);
    }
    // The valid modes are 1 to 4, so these are both neighbours and a negative one. A refusal must
    // leave the block exactly as it was.
    for (int mode : {0, 5, -1}) {
        ChannelBlock c;
        c.IoMode = mode;
        const ChannelBlock before = c;
        EXPECT_EQ(Fails(talvor::CompleteIoCurve(c, "p")),
                  Failure(0x800405E9u, "Not enough I/O parameters were specified. [PAL]"));
        EXPECT_EQ(c, before);
    }
}

TEST(PalDescriptors, PackedReadBackAndRefused) {
    bits::BitVector page{};
    bits::ClearBits(page);
    // A record takes 32 bits: type 4, order 4, code 8, gain 7, Q 5 and 4 unused. Record 1
    // therefore fills bytes 4 to 7, and no other byte may change.
    const FilterDescriptor high{3, 2, 85, 60, 16};
    ASSERT_EQ(talvor::WriteFilterDescriptor(page, 1, &high, "p"), S_OK);
    auto bytes = Bytes(page);
    // type 0011 order 0010 | code 0x55 | gain 0111100 and the first Q bit 1 | Q 0000, zeros
    EXPECT_EQ(bytes[4], 0x32);
    EXPECT_EQ(bytes[5], 0x55);
    // Gain 60 is 0111100 and Q 16 is 10000, so this byte is 0111100 followed by 1, which is 0x79.
    // The other four Q bits start byte 7.
    EXPECT_EQ(bytes[6], 0x79);
    EXPECT_EQ(bytes[7], 0x00);
    for (int i : {0, 1, 2, 3, 8, 31})
        EXPECT_EQ(bytes[static_cast<std::size_t>(i)], 0) << i;
    FilterDescriptor back;
    ASSERT_EQ(talvor::ReadFilterDescriptor(page, 1, &back, "p"), S_OK);
    EXPECT_EQ(back, high);

    // every field at its widest, in the last record
    const FilterDescriptor wide{15, 15, 255, 127, 31};
    // With all 28 bits set, a field cut short or overlapping its neighbour would show. The last
    // four bits stay zero, hence 0xF0.
    ASSERT_EQ(talvor::WriteFilterDescriptor(page, 7, &wide, "p"), S_OK);
    bytes = Bytes(page);
    EXPECT_EQ(bytes[28], 0xFF);
    EXPECT_EQ(bytes[29], 0xFF);
    EXPECT_EQ(bytes[30], 0xFF);
    EXPECT_EQ(bytes[31], 0xF0);
    ASSERT_EQ(talvor::ReadFilterDescriptor(page, 7, &back, "p"), S_OK);
    EXPECT_EQ(back, wide);

    // no descriptor: all zero; type 0 reads as order 0 and codes 85, 60, 16
    ASSERT_EQ(talvor::WriteFilterDescriptor(page, 7, nullptr, "p"), S_OK);
    // Record 7 still held the widest values, so zeros here prove that a null descriptor erases the
    // old record.
    bytes = Bytes(page);
    EXPECT_EQ(bytes[28] | bytes[29] | bytes[30] | bytes[31], 0);
    // With type 0 the other fields do not survive: order 5 and codes 12, 3, 4 come back as order 0
    // and the defaults.
    const FilterDescriptor typeZero{0, 5, 12, 3, 4};
    ASSERT_EQ(talvor::WriteFilterDescriptor(page, 3, &typeZero, "p"), S_OK);
    ASSERT_EQ(talvor::ReadFilterDescriptor(page, 3, &back, "p"), S_OK);
    EXPECT_EQ(back, (FilterDescriptor{0, 0, 85, 60, 16}));

    // Records run from 0 to 7, so these are the nearest indices outside on either side.
    for (int index : {-1, 8}) {
        EXPECT_EQ(Fails(talvor::WriteFilterDescriptor(page, index, &high, "p")),
                  Failure(0x800405E9u, "Filter not found. [PAL]"));
        EXPECT_EQ(Fails(talvor::ReadFilterDescriptor(page, index, &back, "p")),
                  Failure(0x800405E9u, "Filter not found. [PAL]"));
    }
    // Index 0 is valid, so the null output alone causes this, and it gives E_POINTER instead of a
    // platform layer code.
    EXPECT_EQ(talvor::ReadFilterDescriptor(page, 0, nullptr, "p"), E_POINTER);
}

TEST(PalFrontEnd, RecordPackedMostSignificantBitFirst) {
    talvor::PlatformConfiguration c;
    c.FrontEndMode = 3;
    c.HrxEnable = 1;
    c.Channel[0].IoMode = 2;
    c.Channel[1].IoMode = 2;
    bits::BitVector page{};
    bits::ClearBits(page);
    // Without a difference the configured gain of 20 is stored. It crosses a byte border: 00010100
    // puts 000101 after the last two mode bits, making 0xC5, and its final 00 opens the next byte.
    talvor::WriteFrontEndRecord(page, c, std::nullopt);
    // 1 | 2 (10 bits) | mode 3 | gain 20 | 25 | 37 | HRX 1, given 0, AGC 0 | 2 | 2
    const std::array<std::uint8_t, 8> expect{0x01, 0x00, 0x80, 0xC5, 0x06, 0x49, 0x62, 0x40};
    auto bytes = Bytes(page);
    EXPECT_TRUE(std::equal(expect.begin(), expect.end(), bytes.begin()));

    struct Case {
        int given;
        double gain;
        // The difference counts when no gain was given. The 99 in those two cases is a decoy that
        // must not appear in the record.
        std::optional<double> difference;
        std::uint8_t byte3, byte4; // the gain straddles bits 26..33
    };
    // gain g: byte 3 = 0xC0 | (g >> 2) (FrontEndMode 3 ends in bits 24, 25), byte 4 top bits
    for (const Case& k : {Case{1, 200, std::nullopt, 0xC0 | (127 >> 2), 0x06 | ((127 & 3) << 6)},
                          Case{1, -300, std::nullopt, 0xC0 | (0x80 >> 2), 0x06},
                          Case{0, 99, 6.0, 0xC0 | (6 >> 2), 0x06 | ((6 & 3) << 6)},
                          Case{0, 99, -8.0, 0xC0 | (0xF8 >> 2), 0x06}}) {
        // A given gain is clamped to a signed byte: 200 becomes 127, giving bytes 0xDF and 0xC6,
        // and -300 becomes -128, stored as 0x80. Negative values are in two's complement, so -8 is
        // 0xF8.
        c.FrontEndGainGiven = k.given;
        c.FrontEndGain = k.gain;
        bits::ClearBits(page);
        talvor::WriteFrontEndRecord(page, c, k.difference);
        bytes = Bytes(page);
        EXPECT_EQ(bytes[3], k.byte3) << k.gain;
        EXPECT_EQ(bytes[4], k.byte4) << k.gain;
        // Bit 51 is the fourth bit from the top of byte 6, so it is shifted down by 4.
        EXPECT_EQ((bytes[6] >> 4) & 1, k.given) << k.gain; // bit 51
    }
}

TEST(PalComplete, StepsInOrderAndTheirRefusals) {
    talvor::PlatformConfiguration c;
    c.LowCut = {1, 2, 5, 0, 0};
    c.HighCut = {3, 2, 84, 0, 0};
    c.Eq[4] = {2, 0, 73, 60, 16};
    c.Channel[0].IoMode = 2;
    // Ratio 100 makes the slope -1, so with the default upper threshold 90 and high-level gain 0
    // the low-level gain becomes 0 - (90 - 50) x -1 = 40.
    c.Channel[0].CompressionRatio = 100;
    c.Channel[0].LowerThreshold = 50;
    talvor::ScratchPages pages;
    ASSERT_EQ(talvor::CompletePlatformSteps(c, pages, std::nullopt, "p"), S_OK);
    FilterDescriptor d;
    // The slots are fixed: LowCut is record 0, FrontEndFilter2 record 1, HighCut record 2 and
    // Eq[4] the last one, 7.
    ASSERT_EQ(talvor::ReadFilterDescriptor(pages.descriptors, 0, &d, "p"), S_OK);
    EXPECT_EQ(d, c.LowCut);
    ASSERT_EQ(talvor::ReadFilterDescriptor(pages.descriptors, 2, &d, "p"), S_OK);
    EXPECT_EQ(d, c.HighCut);
    ASSERT_EQ(talvor::ReadFilterDescriptor(pages.descriptors, 7, &d, "p"), S_OK);
    EXPECT_EQ(d, c.Eq[4]);
    // FrontEndFilter2 is absent: type 0
    ASSERT_EQ(talvor::ReadFilterDescriptor(pages.descriptors, 1, &d, "p"), S_OK);
    EXPECT_EQ(d, (FilterDescriptor{0, 0, 85, 60, 16}));
    EXPECT_DOUBLE_EQ(c.Channel[0].LowLevelGain, 40);
    // channel 2 keeps mode 3: high = (90 - 40) x 0 + 20
    EXPECT_DOUBLE_EQ(c.Channel[1].HighLevelGain, 20);
    EXPECT_EQ(Bytes(pages.frontEnd)[0], 1);

    // a third-order low-pass ends the run after the front-end record
    struct Case {
        FilterDescriptor high;
        bool refused;
    };
    // A refusal needs all three: type 3, an order outside 0 to 2 and a code below 85. The cases
    // step over one condition at a time, with 84 and 85 on either side of the code border.
    for (const Case& k : {Case{{3, 3, 84, 0, 0}, true}, Case{{3, -1, 10, 0, 0}, true},
                          Case{{3, 3, 85, 0, 0}, false}, Case{{3, 3, 200, 0, 0}, false},
                          Case{{1, 3, 10, 0, 0}, false}, Case{{3, 0, 10, 0, 0}, false}}) {
        SCOPED_TRACE(k.high.order);
        talvor::PlatformConfiguration cfg;
        cfg.HighCut = k.high;
        // New pages for each case, so that zero descriptors mean that nothing was written and not
        // that an earlier case left them so.
        talvor::ScratchPages fresh;
        const HRESULT hr = talvor::CompletePlatformSteps(cfg, fresh, std::nullopt, "p");
        if (k.refused) {
            EXPECT_EQ(Fails(hr), Failure(0x800405E9u, "Unsupported filter order. [PAL]"));
            // The front-end record is already in place when the order is refused, so a failed run
            // leaves its pages partly filled.
            EXPECT_EQ(Bytes(fresh.frontEnd)[0], 1);
            const auto untouched = Bytes(fresh.descriptors);
            EXPECT_TRUE(std::all_of(untouched.begin(), untouched.end(),
                                    [](std::uint8_t b) { return b == 0; }));
        } else {
            EXPECT_EQ(hr, S_OK);
        }
    }

    // an unknown I/O mode of channel 2 fails after the descriptors were written
    talvor::PlatformConfiguration bad;
    // LowCut is set only to leave a trace: finding it in the pages afterwards shows that the
    // descriptors are written before the I/O curves are checked.
    bad.LowCut = {1, 1, 9, 0, 0};
    bad.Channel[1].IoMode = 9;
    talvor::ScratchPages kept;
    EXPECT_EQ(Fails(talvor::CompletePlatformSteps(bad, kept, std::nullopt, "p")),
              Failure(0x800405E9u, "Not enough I/O parameters were specified. [PAL]"));
    ASSERT_EQ(talvor::ReadFilterDescriptor(kept.descriptors, 0, &d, "p"), S_OK);
    EXPECT_EQ(d, bad.LowCut);
}

TEST(PalComplete, SquelchIsOnOnlyAboveTheFloor) {
    ChannelBlock c;
    c.SquelchEnable = 1;
    // -120 is the floor and counts as off even with the enable set. Both conditions are needed, as
    // the last check shows with a threshold of 20 and the enable cleared.
    c.SquelchThreshold = -120;
    EXPECT_FALSE(talvor::SquelchOn(c));
    c.SquelchThreshold = 20;
    EXPECT_TRUE(talvor::SquelchOn(c));
    c.SquelchEnable = 0;
    EXPECT_FALSE(talvor::SquelchOn(c));
}

} // namespace
