// The device pages bit for bit: default records against pages laid out by hand from the
// field table, the encodings at their worked values, and decoding back.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "vexal/encoding.h"
#include "vexal/pages.h"

namespace {

using namespace vexal;

// Both ends are inclusive, and position 0 is the high bit of byte 0. The lowest bit of value lands
// at last: {40, 46, 8} sets only position 43, which is mask 0x10 of byte 5.
struct Bits {
    int first;
    int last;
    std::uint64_t value;
};

// A page written bit by bit, without the bit-vector library.
PageImage ByHand(const std::vector<Bits>& fields) {
    // Starts from zeros, so a position that no field lists is expected to be 0. The comparison
    // therefore checks the gaps between fields too.
    PageImage p{};
    for (const Bits& f : fields) {
        // Runs from the low bit at last up to first. Value bits beyond the field's width are
        // dropped, and a field must not exceed 64 positions or the shift below would be undefined.
        for (int pos = f.last, k = 0; pos >= f.first; --pos, ++k) {
            if ((f.value >> k) & 1)
                p[static_cast<std::size_t>(pos / 8)] |=
                    static_cast<std::uint8_t>(0x80 >> (pos % 8));
        }
    }
    return p;
}

// The records are taken by non-const reference because building can store derived flags in them,
// so a second build may start from changed records.
PageImage Build(int page, VexalSettings& s, VexalDeviceConfig& c,
                GainSteps steps = GainSteps::HalfDb) {
    PageImage out{};
    // A nonzero filler makes any byte that BuildPage leaves unwritten show up when the page is
    // compared.
    out.fill(0xEE);
    BuildPage(page, s, c, steps, out);
    return out;
}

TEST(VexalPages, DefaultRecordsGiveThePagesOfTheFieldTable) {
    struct Case {
        int page;
        std::vector<Bits> fields;
    };
    const std::uint64_t b0 = 0x4000; // 1.0 in Q14
    // Fields left out of a row are expected to be zero. In page 0, 130940 is the code for 0.999 at
    // scale 131071: 130939.93 rounds up.
    const std::vector<Case> cases = {
        {0, {{0, 0, 1}, {9, 9, 1}, {18, 35, 130940}, {36, 55, 0x400}, {57, 72, b0}}},
        {1, {{40, 46, 8}, {60, 75, b0}}},
        {2, {{0, 7, 6}, {8, 15, 8}, {16, 23, 12}}},
        {3,
         {{0, 23, 0x55AA5A},
          {24, 47, 0x55AA5A},
          {48, 71, 0x55AA5A},
          {72, 95, 0x55AA5A},
          {96, 100, 12},
          {101, 105, 12},
          {106, 110, 12},
          {111, 115, 12},
          {210, 214, 7}}},
        {4, {{1, 16, b0}, {82, 97, b0}, {163, 178, b0}}},
        {5, {{1, 16, b0}, {82, 97, b0}, {163, 178, b0}}},
        {6, {{1, 16, b0}, {82, 97, b0}, {163, 178, b0}}},
        {11,
         {{0, 1, 3},
          {2, 17, kDefaultPrivacyCodeA},
          {18, 33, kDefaultPrivacyCodeB},
          {34, 46, 8000},
          {47, 65, 156},
          {66, 84, 8192},
          {85, 103, 5},
          {104, 122, 16},
          {123, 130, 255},
          {131, 150, 233636},
          {151, 163, 300},
          {164, 176, 300}}},
        {31,
         {{0, 1, 3},
          {4, 4, 1},
          {5, 5, 1},
          {6, 6, 1},
          {15, 34, 52429},
          {162, 162, 1},
          {164, 171, 184},
          {172, 179, 117},
          {180, 195, 0x7E6},
          {197, 204, 1},
          {205, 224, 524287}}},
        {47,
         {{0, 15, 833},
          {16, 31, 331},
          {32, 47, 1000},
          {65, 80, 10},
          {82, 97, b0},
          {130, 145, 0xC000},
          {163, 178, b0},
          {211, 226, 0xC000}}},
        {63, {{0, 15, 833}, {16, 31, 331}, {32, 39, 100}, {130, 145, 2048}, {146, 153, 255}}},
    };
    for (const Case& c : cases) {
        // Fresh records for each page keep flags stored by one build out of the next.
        VexalSettings s;
        VexalDeviceConfig cfg;
        EXPECT_EQ(Build(c.page, s, cfg), ByHand(c.fields)) << "page " << c.page;
    }
}

TEST(VexalPages, DecodedPagesBuildTheSameBytesAndFillTheirRows) {
    VexalSettings s;
    VexalDeviceConfig c;
    s.Channels[2].GainCode = 109;
    s.Channels[2].GainHalfStep = 1;
    s.Channels[1].LowerKneeLog2 = -7.25;
    s.Channels[3].ExpansionKneeLog2 = -12.5;
    s.Biquads[7] = {1, 0.5, -1.25, 0.75, -1.5, 0.625};
    s.ShelfB = {3, 9, 200, 100, 17, 0};
    s.BandAttenuation = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 31};
    s.WidebandOffsetDb = 8;
    s.VolumeControlCode = 0x7C0;
    c.PrivacyCodeA = 0x1234;
    c.BatteryThresholdV = {1.1, 1.15, 1.2, 1.25, 1.3};
    c.ExtVCRange = 32;
    // Each page is decoded into default records and rebuilt. If decoding skipped a field changed
    // above, the default would remain and the bytes would differ.
    for (int page : {0, 1, 2, 3, 4, 5, 6, 11, 31, 47, 63}) {
        const PageImage first = Build(page, s, c);
        VexalSettings s2;
        VexalDeviceConfig c2;
        DecodePage(page, s2, c2, GainSteps::HalfDb, first);
        EXPECT_EQ(s2.RowDecoded[static_cast<std::size_t>(RowOfPage(page))], 1) << page;
        EXPECT_EQ(Build(page, s2, c2), first) << "page " << page;
    }
    // Equal bytes do not prove that the record values are right, so the pages are also decoded
    // together into one pair of records and compared with what was set.
    VexalSettings back;
    VexalDeviceConfig cback;
    for (int page : {0, 1, 2, 3, 4, 5, 6, 11, 31, 47, 63})
        DecodePage(page, back, cback, GainSteps::HalfDb, Build(page, s, c));
    EXPECT_EQ(back.Channels[2].GainCode, 109);
    EXPECT_EQ(back.Channels[2].GainHalfStep, 1);
    // The knees are compared with a tolerance of 1/4095, while the biquad coefficients below must
    // match exactly: -1.25 and 0.625 are whole multiples of 2^-14 (-20480 and 10240).
    EXPECT_NEAR(back.Channels[1].LowerKneeLog2, -7.25, 1.0 / 4095);
    EXPECT_NEAR(back.Channels[3].ExpansionKneeLog2, -12.5, 1.0 / 4095);
    EXPECT_EQ(back.Biquads[7].Enabled, 1);
    EXPECT_DOUBLE_EQ(back.Biquads[7].B1, -1.25);
    EXPECT_DOUBLE_EQ(back.Biquads[7].A2, 0.625);
    EXPECT_EQ(back.ShelfB.P2, 200);
    EXPECT_EQ(back.BandAttenuation, s.BandAttenuation);
    EXPECT_EQ(back.WidebandOffsetDb, 8.0);
    EXPECT_EQ(cback.PrivacyCodeA, 0x1234);
    EXPECT_EQ(cback.ExtVCRange, 32);
    // The tolerance is one battery code step at T = 255 and R = 0.9, about 0.0059 V.
    for (std::size_t k = 0; k < 5; ++k)
        EXPECT_NEAR(cback.BatteryThresholdV[k], c.BatteryThresholdV[k], 0.9 / (255 * 0.6));
    // This test does not assign the last three values, so they check that defaults also survive
    // the trip.
    EXPECT_NEAR(cback.SystemLevelDb, -2.0, 0.2);
    EXPECT_NEAR(cback.LowBatToneAmplitudeDb, -20.0, 1e-3);
    EXPECT_FLOAT_EQ(cback.MasterClockHz, 2048000.0f);
}

TEST(VexalPages, WholeDbLibrariesLeaveTheHalfStepBitsAlone) {
    VexalSettings s;
    VexalDeviceConfig c;
    for (auto& ch : s.Channels)
        ch.GainHalfStep = 1;
    const PageImage half = Build(2, s, c, GainSteps::HalfDb);
    const PageImage whole = Build(2, s, c, GainSteps::WholeDb);
    // In byte 31, bit 251 has mask 0x10 and bit 254 has mask 0x02, which together with the two
    // between them give 0x1E.
    EXPECT_EQ(half[31] & 0x1E, 0x1E); // bits 251..254
    EXPECT_EQ(whole[31], 0);
    VexalSettings back;
    // Cleared first, so a flag found set afterwards could only have come from the decode, whose
    // page does have those bits set.
    for (auto& ch : back.Channels)
        ch.GainHalfStep = 0;
    DecodePage(2, back, c, GainSteps::WholeDb, half);
    EXPECT_EQ(back.Channels[0].GainHalfStep, 0);
}

TEST(VexalPages, UnknownPagesAreZeroAndDecodeNothing) {
    VexalSettings s;
    VexalDeviceConfig c;
    // Zeros here also show that BuildPage clears the 0xEE filler for a page number it does not
    // know.
    EXPECT_EQ(Build(7, s, c), PageImage{});
    PageImage ones;
    ones.fill(0xFF);
    DecodePage(14, s, c, GainSteps::HalfDb, ones);
    EXPECT_EQ(s.RowDecoded, (std::array<std::uint8_t, kPageRows>{}));
    EXPECT_EQ(s.HrxEnable[0], 1);
}

TEST(VexalEncodings, FixedPointAtItsWorkedValues) {
    struct Case {
        double v;
        int w, f;
        Rounding r;
        int a;
        std::uint32_t code;
    };
    // The code is v times (2^f + a), rounded or truncated, then cut to w bits in two's complement.
    // For example, -0.5 with f = 8 is -128, or 0x180 in 9 bits. A huge value is clamped to 4e18
    // before the cut, and NaN gives 0.
    const Case cases[] = {
        {1.0, 16, 14, Rounding::Round, 0, 0x4000},
        {-1.0, 16, 14, Rounding::Round, 0, 0xC000},
        {0.5, 16, 14, Rounding::Round, 0, 0x2000},
        {0.999, 18, 17, Rounding::Round, -1, 130940},
        {0.0, 16, 14, Rounding::Round, 0, 0},
        {-0.00003, 16, 14, Rounding::Round, 0, 0}, // -0.49 - 0.5 truncates to 0
        {-0.0001, 16, 14, Rounding::Round, 0, 0xFFFE},
        {0.9999999, 20, 18, Rounding::Truncate, 0, 262143},
        {-0.5, 9, 8, Rounding::Round, 0, 0x180},
        {1e300, 16, 14, Rounding::Round, 0,
         0xFFFF & static_cast<std::uint32_t>(4000000000000000000ull)},
        {std::nan(""), 16, 14, Rounding::Round, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EncodeFixed(c.v, c.w, c.f, c.r, c.a), c.code) << c.v;
    EXPECT_DOUBLE_EQ(DecodeSigned(0xC000, 16, 14, 0), -1.0);
    // With a = -1 the divisor is 32767, so the largest positive code decodes to exactly 1.0 and
    // not to 32767/32768.
    EXPECT_DOUBLE_EQ(DecodeSigned(0x7FFF, 16, 15, -1), 1.0);
    EXPECT_DOUBLE_EQ(DecodeUnsigned(130940, 17, -1), 130940.0 / 131071.0);
}

TEST(VexalEncodings, LogCodeWithItsCarryAndClamps) {
    struct Case {
        double v;
        std::uint32_t code;
    };
    // A code is a 5-bit two's complement exponent above a 6-bit fraction. 0.5 has exponent -1,
    // stored as 31, giving 0x7C0. For 1.9999 the fraction rounds to 64 and carries into the
    // exponent, giving 0x040. Zero, negative and tiny inputs take the lowest code, and large ones
    // the highest.
    const Case cases[] = {
        {1.0, 0x000},
        {0.5, 0x7C0},
        {1.9999, 0x040},
        {2.0, 0x040},
        {1.5, 0x020},
        {0.0, 0x400},
        {-3.0, 0x400},
        {1e-9, 0x400},
        // 2^-16 x 1.966: the smallest exponent, m = trunc(0.966 x 64 + 0.5) = 62
        {3e-5, (16 << 6) | 62},
        {63095.0, (15 << 6) | 59},
        {1e12, (15 << 6) | 63},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EncodeLogCode(c.v), c.code) << c.v;
    EXPECT_DOUBLE_EQ(DecodeLogCode(0x7C0), 0.5);
    EXPECT_DOUBLE_EQ(DecodeLogCode(0x020), 1.5);
    // The lowest code decodes to 2^-16, so an encoded zero does not come back as zero.
    EXPECT_DOUBLE_EQ(DecodeLogCode(0x400), std::ldexp(1.0, -16));
}

TEST(VexalEncodings, VolumeRangeAndBatteryCodes) {
    // The pairs fit 20 log10(256 / (t + 1)) with the fraction dropped: t = 5 gives 32.6, so 32.
    for (auto [range, t] : {std::pair{42, 1}, {38, 2}, {32, 5}}) {
        EXPECT_EQ(EncodeVolumeRange(range), t);
        EXPECT_EQ(DecodeVolumeRange(static_cast<std::uint32_t>(t)), range);
    }
    EXPECT_EQ(DecodeVolumeRange(255), 42); // 0 dB is out of range
    EXPECT_EQ(DecodeVolumeRange(0), 42);   // 48 dB is out of range
    EXPECT_EQ(DecodeVolumeRange(15), 24);

    VexalDeviceConfig c;
    // T = 255, R = 0.9: 1.2 V x 0.6 x 255 / 0.9 = 204
    EXPECT_EQ(EncodeBatteryVoltage(c, 1.2), 204);
    EXPECT_DOUBLE_EQ(DecodeBatteryVoltage(c, 204), 204 * 0.9 / (255 * 0.6));
    // a read and rewrite keeps the code
    EXPECT_EQ(EncodeBatteryVoltage(c, DecodeBatteryVoltage(c, 204)), 204);
    // With the flags set, the record's own calibration replaces the defaults: the full scale
    // serves directly as T, and the offset of 150 gives R = 0.95.
    c.BatteryFullScaleCalibrated = 1;
    c.BatteryFullScale = 200;
    c.BatteryReferenceCalibrated = 1;
    c.BatteryReferenceOffset = 150;
    // T = 200, R = 0.95: 1.2 x 0.6 x 200 / 0.95 = 151.58
    EXPECT_EQ(EncodeBatteryVoltage(c, 1.2), 152);
    // A zero full scale would put zero in the divisor, so decoding must return 0 instead.
    c.BatteryFullScale = 0;
    EXPECT_EQ(DecodeBatteryVoltage(c, 10), 0.0);
}

TEST(VexalPages, PathSwapAppliesOnlyInFrontEndModes0And5) {
    VexalSettings s;
    VexalDeviceConfig c;
    c.PathSwap = 1;
    s.PathSelectC = {1, 2};
    s.PathOptionA = {0, 1};
    // In modes 5 and 0 the pair {1, 2} is written as 2 then 1, and in mode 3 it stays in order.
    // The option pair follows the same rule, but its second entry fills two bits: 1 is written as
    // 3.
    for (auto [mode, bits12, bit3] : {std::tuple{5, 2u, 1u}, {0, 2u, 1u}, {3, 1u, 0u}}) {
        s.FrontEndMode = mode;
        BitArray v;
        const PageImage p0 = Build(0, s, c);
        bits::UnpackBits(v, p0.data(), kPageBytes);
        EXPECT_EQ(ReadField(BitField(v, 1, 2)), bits12) << mode;
        EXPECT_EQ(ReadField(BitField(v, 10, 11)), 3u - bits12) << mode;
        const PageImage p1 = Build(1, s, c);
        bits::UnpackBits(v, p1.data(), kPageBytes);
        EXPECT_EQ(ReadField(BitField(v, 3, 3)), bit3) << mode;
        EXPECT_EQ(ReadField(BitField(v, 4, 5)), bit3 ? 0u : 3u) << mode;
        VexalSettings back;
        // Decoding gets the same mode and PathSwap as the build, so the swap is undone and the
        // pair returns in record order.
        back.FrontEndMode = mode;
        DecodePage(0, back, c, GainSteps::HalfDb, p0);
        EXPECT_EQ(back.PathSelectC, s.PathSelectC) << mode;
    }
}

TEST(VexalPages, ShelfModeSevenCarriesOnlyItsValue) {
    VexalSettings s;
    VexalDeviceConfig c;
    // The members are Mode, P1 to P4 and Value. The four parameters are runs of ones, so any of
    // them leaking into bits 157 to 164 would be seen.
    s.ShelfA = {7, 15, 255, 127, 31, 0xBEEF};
    const PageImage p = Build(0, s, c);
    BitArray v;
    bits::UnpackBits(v, p.data(), kPageBytes);
    EXPECT_EQ(ReadField(BitField(v, 137, 140)), 7u);
    EXPECT_EQ(ReadField(BitField(v, 141, 156)), 0xBEEFu);
    EXPECT_EQ(ReadField(BitField(v, 157, 164)), 0u);
    VexalSettings back;
    // Distinct starting values show which members the decode overwrites: in mode 7, Mode and Value
    // change while the parameters keep theirs.
    back.ShelfA = {0, 1, 2, 3, 4, 5};
    DecodePage(0, back, c, GainSteps::HalfDb, p);
    EXPECT_EQ(back.ShelfA.Mode, 7);
    EXPECT_EQ(back.ShelfA.Value, 0xBEEF);
    EXPECT_EQ(back.ShelfA.P1, 1); // untouched
    EXPECT_EQ(back.ShelfA.P4, 4);
}

TEST(VexalPages, BuildersStoreTheFlagsTheyDerive) {
    VexalSettings s;
    VexalDeviceConfig c;
    s.FeedbackCanceller = 1;
    s.FbcCode = 0;
    // The returned page is ignored, as the test is about the record: building page 3 with the
    // canceller on replaces code 0 with 10.
    Build(3, s, c);
    EXPECT_EQ(s.FbcCode, 10);
    c.DOnly = 1;
    Build(31, s, c);
    EXPECT_EQ(c.BeepFlagA, 0);
    EXPECT_EQ(c.BeepFlagB, 1);
    // DOnly is still 1 here, so this shows that MSSMode sets BeepFlagA again even with DOnly on.
    c.MSSMode = 1;
    Build(31, s, c);
    EXPECT_EQ(c.BeepFlagA, 1);
}

} // namespace
