// The values the product and SDK access make of what devices and reference rows hand them:
// worked values of the documents, and the bounds a reply or a row must keep.
#include <gtest/gtest.h>

#include <vector>

#include "access_values.h"

namespace corvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The first four bytes choose the form. All 0xFF means the coded form: byte 4 as a decimal number,
// bytes 5 and 6 as characters, bytes 7 and 8 as decimal numbers, so 07, K, 1, 02, 10 join to
// "07K10210". Anything else is the number form, with the four bytes read high byte first:
// 0x0001E240 is 123456.
TEST(SerialFromScratch, CodedAndNumberForms) {
    struct Case {
        Bytes bytes;
        const char* text;
    };
    // The rows sit on the edges of both forms. 0x80000000 must come out unsigned, 0xFFFFFFFE is
    // the largest plain number, and the coded numbers 255 and 100 keep three digits, which makes
    // that text ten characters long instead of eight.
    const Case cases[] = {
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x4B, 0x31, 0x02, 0x0A}, "07K10210"},
        {{0x00, 0x01, 0xE2, 0x40, 0, 0, 0, 0, 0}, "123456"},
        {{0x80, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0}, "2147483648"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x41, 0x42, 99, 100}, "255AB99100"},
        {{0xFF, 0xFF, 0xFF, 0xFE, 1, 2, 3, 4, 5}, "4294967294"},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0}, "0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SerialFromScratch(c.bytes), c.text);
    // a 32-byte area reads only bytes 0..8
    Bytes area(32, 0x33);
    // Bytes 0 to 3 make 7 in the number form, so a fill byte of 0x33 taken into the number would
    // show in the text.
    area[0] = area[1] = area[2] = 0;
    area[3] = 7;
    EXPECT_EQ(SerialFromScratch(area), "7");
}

TEST(SerialFromScratch, AShortAreaIsRefused) {
    // Eight 0xFF bytes carry the complete mark of the coded form but lack byte 8, its last number.
    const Bytes eight(8, 0xFF);
    EXPECT_THROW(SerialFromScratch(eight), AccessError);
    try {
        SerialFromScratch(Bytes{});
    } catch (const AccessError& e) {
        EXPECT_STREQ(e.what(), "The serial number area holds 0 bytes; 9 are needed.");
    }
}

// Two digits are a minimum width: zeros are added in front, and a longer text is never cut.
TEST(PadTwoDigits, OnlyShortTextsArePadded) {
    EXPECT_EQ(PadTwoDigits(""), "00");
    EXPECT_EQ(PadTwoDigits("7"), "07");
    EXPECT_EQ(PadTwoDigits("10"), "10");
    EXPECT_EQ(PadTwoDigits("255"), "255");
}

// The arguments are a start and a count, and the result is the part of that window that lies
// inside the list. Start -2 with count 4 covers positions -2 to 1, of which 0 and 1 exist. The
// largest 64-bit count checks that the end of the window does not overflow when it is worked out.
TEST(SerialFromPreview, OnlyBytesInsideTheListAreRead) {
    const Bytes preview{0x00, 'A', 'B', 'C', 'D', '1', '2', '3', '4'};
    EXPECT_EQ(SerialFromPreview(preview, 1, 8), "ABCD1234");
    EXPECT_EQ(SerialFromPreview(preview, 1, 0), "");
    EXPECT_EQ(SerialFromPreview(preview, 5, 100), "1234");
    EXPECT_EQ(SerialFromPreview(preview, 9, 2), "");
    EXPECT_EQ(SerialFromPreview(preview, 200, 8), "");
    // The length is given because the text starts with a zero byte, where a plain literal would
    // end.
    EXPECT_EQ(SerialFromPreview(preview, -2, 4), std::string("\0A", 2));
    EXPECT_EQ(SerialFromPreview(preview, 1, -3), "");
    EXPECT_EQ(SerialFromPreview(preview, 3, 0x7FFFFFFFFFFFFFFFLL), "CD1234");
    EXPECT_EQ(SerialFromPreview({}, 0, 8), "");
    // a start equal to the length is read like any other
    EXPECT_EQ(SerialFromPreview(preview, 2, 2), "BC");
}

// The number is reduced to its low eight bits and read as signed: 200 - 256 is -56 and 258 - 256
// is 2. Blanks around it are accepted. A text that is not a whole number, or has too many digits
// like 99999999999, gives 0 and is not wrapped.
TEST(CommsUnlockCode, AWholeNumberAsASignedByte) {
    EXPECT_EQ(CommsUnlockCodeOf("90"), 90);
    EXPECT_EQ(CommsUnlockCodeOf(" 127 "), 127);
    EXPECT_EQ(CommsUnlockCodeOf("128"), -128);
    EXPECT_EQ(CommsUnlockCodeOf("200"), -56);
    EXPECT_EQ(CommsUnlockCodeOf("-1"), -1);
    EXPECT_EQ(CommsUnlockCodeOf("258"), 2);
    EXPECT_EQ(CommsUnlockCodeOf("+5"), 5);
    for (const char* notANumber : {"", "x", "9a", "1.5", "99999999999", " "})
        EXPECT_EQ(CommsUnlockCodeOf(notANumber), 0) << notANumber;
}

// Flags add up until m is reset, so each step shows which one wins: direct audio over telecoil,
// ADM over the front microphone, FDM over mixed and the rear microphone.
TEST(InputMode, DirectionalModulesComeFirst) {
    InputModules m;
    EXPECT_EQ(InputModeOf(m), 0);
    m.telecoil = true;
    EXPECT_EQ(InputModeOf(m), 2);
    m.directAudio = true;
    EXPECT_EQ(InputModeOf(m), 1);
    m = {};
    m.frontMic = true;
    EXPECT_EQ(InputModeOf(m), 1);
    m.adm = true; // ADM and the front microphone enabled
    EXPECT_EQ(InputModeOf(m), 4);
    m = {};
    m.mixed = true;
    m.rearMic = true;
    EXPECT_EQ(InputModeOf(m), 5);
    m.fdm = true;
    EXPECT_EQ(InputModeOf(m), 3);
}

TEST(NoiseReduction, LevelsAndTheirSettings) {
    EXPECT_EQ(NoiseReductionLevelOf(false, 0.7f, 45), 0);
    EXPECT_EQ(NoiseReductionLevelOf(true, 0.7f, 45), 2);
    EXPECT_EQ(NoiseReductionLevelOf(true, 0.705f, 50), 3);
    EXPECT_EQ(NoiseReductionLevelOf(true, 0.695f, 45), 2);
    EXPECT_EQ(NoiseReductionLevelOf(true, 0.8f, 45), 1);
    EXPECT_EQ(NoiseReductionLevelOf(true, 0.8f, 50), 1);
    EXPECT_EQ(NoiseReductionLevelOf(true, 0.72f, 45), 1);
    // every level set reads back as itself
    for (int level = 0; level <= 3; ++level) {
        const NoiseReductionSetting s = NoiseReductionSettingOf(level);
        EXPECT_EQ(s.enabled, level != 0);
        EXPECT_EQ(NoiseReductionLevelOf(s.enabled, s.compRatio, s.kneePoint), level);
    }
    EXPECT_EQ(NoiseReductionSettingOf(3).kneePoint, 50);
    EXPECT_FLOAT_EQ(NoiseReductionSettingOf(1).compRatio, 0.8f);
    // Levels outside 0 to 3 give a switched-off setting and no error.
    EXPECT_FALSE(NoiseReductionSettingOf(4).enabled);
    EXPECT_FALSE(NoiseReductionSettingOf(-1).enabled);
}

// Profiles count only up to the first one absent, so a third without a second still gives 1. The
// Talvor index is the count less one, held between 0 and 3.
TEST(MemoryCounts, FromProfilesAndFromTalvorProducts) {
    EXPECT_EQ(HighestProfileIndex(false, true, true), 0);
    EXPECT_EQ(HighestProfileIndex(true, false, true), 1);
    EXPECT_EQ(HighestProfileIndex(true, true, false), 2);
    EXPECT_EQ(HighestProfileIndex(true, true, true), 3);
    EXPECT_EQ(HighestTalvorMemoryIndex(6), 3);
    EXPECT_EQ(HighestTalvorMemoryIndex(4), 3);
    EXPECT_EQ(HighestTalvorMemoryIndex(2), 1);
    EXPECT_EQ(HighestTalvorMemoryIndex(0), 0);
    EXPECT_EQ(HighestTalvorMemoryIndex(-5), 0);
}

// Slot 300 is itself valid, which is why 301 internal parameters fit without the extended map. A
// parameter index must stay below its count, so 105 is the last of 106.
TEST(Bounds, SlotsParametersAndTheExtendedMap) {
    EXPECT_NO_THROW(CheckSlot(0, "x"));
    EXPECT_NO_THROW(CheckSlot(300, "x"));
    EXPECT_THROW(CheckSlot(301, "x"), AccessError);
    EXPECT_THROW(CheckSlot(-1, "x"), AccessError);
    try {
        CheckSlot(301, "The reference row INPUT_3");
        ADD_FAILURE();
    } catch (const AccessError& e) {
        EXPECT_STREQ(e.what(),
                     "The reference row INPUT_3: slot 301 lies outside the parameter slots 0 "
                     "to 300.");
    }
    EXPECT_NO_THROW(CheckParameterIndex(105, 106, "x"));
    EXPECT_THROW(CheckParameterIndex(106, 106, "x"), AccessError);
    EXPECT_THROW(CheckParameterIndex(-1, 106, "x"), AccessError);
    EXPECT_NO_THROW(CheckInternalParameterCount(120, true));
    EXPECT_THROW(CheckInternalParameterCount(121, true), AccessError);
    EXPECT_NO_THROW(CheckInternalParameterCount(301, false));
    EXPECT_THROW(CheckInternalParameterCount(302, false), AccessError);
}

} // namespace
} // namespace corvane
