// The command block's byte layout, the clock measurement arithmetic and the error texts.
#include "telvex/usb/usb_block.h"
#include "telvex/usb/usb_errors.h"
#include "telvex/usb/usb_timing.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using telvex_usb::UsbCommandBlock;

// The non-zero bytes of a block, by offset.
std::map<int, int> NonZero(const UsbCommandBlock& b) {
    // Zero bytes are left out, so comparing this map with the expected one also proves that the
    // unlisted offsets hold 0.
    std::map<int, int> out;
    for (int i = 0; i < telvex_usb::kBlockSize; ++i)
        if (b[i] != 0)
            out[i] = b[i];
    return out;
}

// emplace keeps an entry that already exists, so values given in `more` win over the fill if the
// two overlap.
std::map<int, int> Filled(int from, int to, int value, std::map<int, int> more) {
    for (int i = from; i <= to; ++i)
        more.emplace(i, value);
    return more;
}

// The side shows in byte 0: the right side (1) uses codes 1 to 4 and the left side (0) the same
// codes plus 10, so a check is 3 or 13. Two-byte values go high byte first: 350 is 0x015E, hence
// 0x01 and 0x5E, while 150 fits in the low byte and its zero high byte is missing from the map.
TEST(UsbCommandBlockTest, EachCommandLaysOutItsBytesAndZerosTheRest) {
    // The third byte is not zero on purpose: the two-byte exchange below would show it at offset 3
    // if it copied too much.
    const std::uint8_t sda[3] = {0xA5, 0x01, 0x80};
    struct Case {
        const char* name;
        UsbCommandBlock block;
        std::map<int, int> bytes;
    } cases[] = {
        {"measure right first", UsbCommandBlock::MeasureClock(1, 251),
         Filled(1, 71, 0x21, {{0, 1}, {72, 251}, {73, 0x21}})},
        {"measure left second", UsbCommandBlock::MeasureClock(0, 246),
         Filled(1, 71, 0x21, {{0, 11}, {72, 246}, {73, 0x21}})},
        {"sda read left",
         UsbCommandBlock::SdaExchange(0, sda, 3, 35, 3),
         {{0, 12}, {1, 0xA5}, {2, 0x01}, {3, 0x80}, {71, 35}, {72, 3}}},
        {"sda write right",
         UsbCommandBlock::SdaExchange(1, sda, 2, 2, 255),
         {{0, 2}, {1, 0xA5}, {2, 0x01}, {71, 2}, {72, 255}}},
        {"check right", UsbCommandBlock::CheckInstrument(1), {{0, 3}}},
        {"check left", UsbCommandBlock::CheckInstrument(0), {{0, 13}}},
        {"timing left",
         UsbCommandBlock::SetTiming(0, 0x0102, 0x015E),
         {{0, 14}, {1, 0x01}, {2, 0x02}, {3, 0x01}, {4, 0x5E}}},
        {"timing right",
         UsbCommandBlock::SetTiming(1, 150, 350),
         {{0, 4}, {2, 150}, {3, 0x01}, {4, 0x5E}}},
        {"box number", UsbCommandBlock::SetBoxNumber(7), {{0, 220}, {1, 7}}},
        {"identity", UsbCommandBlock::ReadIdentity(), {{0, 221}, {1, 9}, {2, 1}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NonZero(c.block), c.bytes) << c.name;
}

TEST(UsbCommandBlockTest, CarriesAtMostSixtyNineSdaBytes) {
    std::uint8_t many[80];
    // Byte i goes to offset i + 1 and holds i + 1, so a copied offset contains its own number: 69
    // at offset 69 is the last one taken, and a 70 at offset 70 would mean one too many.
    for (int i = 0; i < 80; ++i)
        many[i] = static_cast<std::uint8_t>(i + 1);
    const UsbCommandBlock b = UsbCommandBlock::SdaExchange(0, many, 80, 0, 255);
    EXPECT_EQ(b[69], 69);
    EXPECT_EQ(b[70], 0); // never command data
    EXPECT_EQ(b[72], 255);
}

TEST(UsbCommandBlockTest, ReadsRepliesFieldByField) {
    UsbCommandBlock r;
    // Byte 0 set marks the ID as present; bytes 2 to 5 then form it, high byte first.
    r[0] = 1;
    r[2] = 0x12;
    r[3] = 0x34;
    r[4] = 0x56;
    r[5] = 0x78;
    r[73] = 3;
    EXPECT_EQ(r.box_id(), 0x12345678);
    EXPECT_EQ(r.box_number(), 3);
    EXPECT_FALSE(r.unnumbered());
    r[0] = 0; // no ID: taken as -1 whatever bytes 2..5 hold
    EXPECT_EQ(r.box_id(), -1);
    // Bytes 1 and 2 are read as a count here, so byte 2 serves both as part of the ID and as part
    // of the count, depending on the reply: 0x02 * 256 + 0x58 = 512 + 88 = 600.
    r[1] = 0x02;
    r[2] = 0x58;
    EXPECT_EQ(r.count(), 600); // high byte first
    r[73] = 0xFF;
    EXPECT_TRUE(r.unnumbered());

    UsbCommandBlock yes;
    yes[0] = 'Y';
    yes[1] = 'E';
    yes[2] = 'S';
    EXPECT_TRUE(yes.says_yes());
    // The comparison is case-sensitive, so a lower-case last letter is enough to refuse the reply.
    yes[2] = 's';
    EXPECT_FALSE(yes.says_yes());
    UsbCommandBlock ok;
    // This answer starts at offset 1, unlike YES, which starts at offset 0.
    ok[1] = 'O';
    ok[2] = 'K';
    EXPECT_TRUE(ok.says_ok());
}

// Follows two counts (d, e) through the whole chain: period f, clock g = 4,000,000 / f cut to an
// integer, then the timing pair h and l. For 1900 and 1000 the ratio is not 2, so f = 1900 / 18
// cut to 105 and g = 38095. For 469 and 938 the ratio is 2, so f keeps its fraction, 15.63, and g
// = 255863.
TEST(UsbTimingTest, PeriodClockAndTimingValues) {
    struct Case {
        std::uint16_t d, e;
        double f;
        std::int32_t g;
        int h, l; // -1: out of range
    } cases[] = {
        {600, 1200, 20, 200000, 1, 3}, // ratio 2: f = d / 30
        {469, 938, 469 / 30.0, 255863, 0, 1},
        {30000, 60000, 1000, 4000, 150, 350},
        {1800, 1000, 100, 40000, 20, 25}, // no ratio 2: f = trunc(d / 18)
        {1900, 1000, 105, 38095, 21, 27},
        {600, 1000, 33, 121212, 5, 7},     // generic formula inside 6,000..192,000
        {36000, 1000, 2000, 2000, -1, -1}, // below every band
        {540, 1080, 18, 222222, -1, -1},   // between the two top bands
    };
    for (const Case& c : cases) {
        const auto f = telvex_usb::MeasuredPeriod(c.d, c.e);
        // ASSERT ends the test here, because the next lines dereference f.
        ASSERT_TRUE(f.has_value()) << c.d;
        EXPECT_DOUBLE_EQ(*f, c.f) << c.d;
        const std::int32_t g = telvex_usb::ClockFromPeriod(*f);
        EXPECT_EQ(g, c.g) << c.d;
        // Takes the computed g and f rather than the table's, so an error in an earlier step can
        // show up here as well.
        const auto v = telvex_usb::BoxTimingValues(g, *f);
        // A row with -1 expects no timing values at all, although its period and clock are still
        // checked above.
        if (c.h < 0) {
            EXPECT_FALSE(v.has_value()) << c.d;
        } else {
            ASSERT_TRUE(v.has_value()) << c.d;
            EXPECT_EQ(v->h, c.h) << c.d;
            EXPECT_EQ(v->l, c.l) << c.d;
        }
    }
}

TEST(UsbTimingTest, ZeroCountsNeverDivide) {
    // With d = 0 the period would be 0, and the clock is found by dividing by the period, so no
    // value is returned whatever e is.
    EXPECT_FALSE(telvex_usb::MeasuredPeriod(0, 0).has_value());
    EXPECT_FALSE(telvex_usb::MeasuredPeriod(0, 1200).has_value());
    // d / 18 truncates to 0 when the ratio is not 2.
    EXPECT_FALSE(telvex_usb::MeasuredPeriod(17, 0).has_value());
    // 18 / 18 = 1 is the smallest period this branch lets through, against 17 / 18 = 0 above. A
    // zero e by itself is no reason to refuse.
    EXPECT_TRUE(telvex_usb::MeasuredPeriod(18, 0).has_value());
}

TEST(UsbTimingTest, BandEdgesAreExclusive) {
    // The second argument is the period that belongs to the clock, 4,000,000 / clock. 3600 and
    // 4400 lie 10% either side of 4000 and are refused, while 4000 itself gives 150 and 350 in the
    // table above.
    EXPECT_FALSE(telvex_usb::BoxTimingValues(3600, 4000000.0 / 3600).has_value());
    EXPECT_FALSE(telvex_usb::BoxTimingValues(4400, 4000000.0 / 4400).has_value());
    EXPECT_FALSE(telvex_usb::BoxTimingValues(281600, 4000000.0 / 281600).has_value());
    EXPECT_FALSE(telvex_usb::BoxTimingValues(6000, 4000000.0 / 6000).has_value());
    // 192,000 is above the formula's range but inside the 172,800..211,200 band.
    const auto v = telvex_usb::BoxTimingValues(192000, 4000000.0 / 192000);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->h, 1);
    EXPECT_EQ(v->l, 3);
}

// Texts are compared character by character, so the double spaces between sentences are part of
// what is expected.
TEST(UsbErrorsTest, TextsOfTheBoxCodes) {
    EXPECT_STREQ(telvex_usb::UsbErrorText(5000),
                 "A connection to the DSP Programmer could not be established.");
    EXPECT_STREQ(telvex_usb::UsbErrorText(5001),
                 "Warning: the DSP Programmer has been unplugged since the last communication.  "
                 "It should be re-opened before continuing.");
    EXPECT_STREQ(telvex_usb::UsbErrorText(5004),
                 "Communication with the device timed out and the DLL was unabled to reset the "
                 "DSP Programmer.  The DSP Programmer may need to be disconnected and "
                 "reconnected with the computer.");
    EXPECT_STREQ(telvex_usb::UsbErrorText(5007),
                 "A timeout occurred when reading from the device.  Please check connections "
                 "and try again.");
    EXPECT_STREQ(telvex_usb::UsbErrorText(5009), "An error occurred accessing the registry.");
    // 4999 and 5010 lie just outside the codes tested above. 0 has no text of its own either and
    // gets the same fallback as an unknown code.
    for (int code : {0, 1000, 4999, 5010, -1})
        EXPECT_STREQ(telvex_usb::UsbErrorText(code), "Unknown Error") << code;
}

} // namespace
