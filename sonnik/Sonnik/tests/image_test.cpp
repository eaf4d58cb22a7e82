// The EEPROM image: field positions, the matrix-gain split, checksums and the shadow image.
#include "fake_backend.h"

#include "Sonnik/image.h"
#include "Sonnik/sonnik.h"

#include <gtest/gtest.h>

#include <cstring>

namespace sonnik_test {
namespace {

using sonnik::EarState;

using ImageTest = SonnikFixture;

// The gain equals 42 - 6 * coarse + fine, with fine from 0 to 5 and coarse from 0 to 7. For 15
// that is 42 - 30 + 3, and the ends of the range are 47 (coarse 0, fine 5) and 0 (coarse 7, fine
// 0).
TEST_F(ImageTest, MatrixGainSplitsIntoCoarseAndFineSteps) {
    struct Case {
        int16_t gain;
        int coarse, fine;
    };
    const Case cases[] = {{47, 0, 5}, {42, 0, 0}, {41, 1, 5}, {15, 5, 3}, {0, 7, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gain);
        EarState ear;
        ear.params.matrix_gain[2] = c.gain;
        sonnik::pack_eeprom_image(ear);
        const uint16_t word_a = ear.image[15]; // program 2, word A
        EXPECT_EQ((word_a >> 6) & 7, c.fine);
        EXPECT_EQ((word_a >> 9) & 7, c.coarse);

        EarState back;
        // The image is taken back in pages of four words, and all 14 are unpacked so that the
        // record is complete before it is compared.
        for (int page = 0; page < 14; ++page) {
            ASSERT_EQ(sonnik::unpack_page(back, page, sonnik::page_words(ear.image, page)), 0);
        }
        EXPECT_EQ(back.params.matrix_gain[2], c.gain);
    }
}

TEST_F(ImageTest, DefaultRecordsPackToTheKnownImage) {
    Open(typeZapryx);
    EarState& ear = sonnik::current_ear();
    sonnik::pack_eeprom_image(ear);
    // Program 0 from the defaults: word A input_mux 1, preamp 1, matrix 15 (fine 3, coarse 5),
    // time constant 8; B to E band gains 12; F ratios 0; G thresholds 6 and MPO level 1.
    const uint16_t program[7] = {35537, 12684, 12684, 12684, 12684, 0, 7606};
    for (int p = 0; p < 4; ++p) {
        // The bases are not evenly spaced because words 7, 22 and 30 are shared configuration
        // words that lie between the seven-word program blocks.
        const int base = (int[]){0, 8, 15, 23}[p];
        for (int w = 0; w < 7; ++w) {
            EXPECT_EQ(ear.image[base + w], program[w]) << "program " << p << " word " << w;
        }
    }
    EXPECT_EQ(ear.image[31], 3584); // program 4 untouched by the defaults: matrix 0 is coarse 7
    EXPECT_EQ(ear.image[38], 7);    // reserved1
    EXPECT_EQ(ear.image[51], 51427);
    // reserved4 is a signed 16-bit field, so it holds this checksum as -14109 and must be cast
    // back before comparing.
    EXPECT_EQ(static_cast<uint16_t>(ear.config.reserved4), 51427);
    // The sum comes out the same with word 51 already filled in, so a stored checksum does not
    // disturb its own check.
    EXPECT_EQ(sonnik::image_checksum(ear.image), 51427);
}

TEST_F(ImageTest, PackedRecordsUnpackToTheSameRecords) {
    EarState ear;
    ear.params = DistinctParams();
    ear.config = DistinctConfig();
    // Words 52 and 53 belong to the instrument. They are set before packing to show that packing
    // leaves them alone.
    ear.image[52] = 3;  // the instrument's active program
    ear.image[53] = 17; // VC_pos
    sonnik::pack_eeprom_image(ear);
    EXPECT_EQ(ear.image[52], 3);
    EXPECT_EQ(ear.image[53], 17);
    // Shared words, field by field.
    EXPECT_EQ(ear.image[7], 1 | 2 << 2 | 5 << 4 | 1 << 7 | 3 << 8 | 2 << 11 | 3 << 14);
    EXPECT_EQ(ear.image[22], 3 | 0 << 2 | 6 << 4 | 29 << 7 | 1 << 12 | 2 << 14);
    EXPECT_EQ(ear.image[30], 1 | 1 << 2 | 1 << 3 | 1 << 4 | 1 << 5 | 0 << 6 | 1 << 7 | 0xA5 << 8);
    EXPECT_EQ(ear.image[39], 0xFFFE);
    EXPECT_EQ(ear.image[41], 65535);
    EXPECT_EQ(ear.image[50], 4242);

    EarState back;
    for (int page = 0; page < 14; ++page) {
        ASSERT_EQ(sonnik::unpack_page(back, page, sonnik::page_words(ear.image, page)), 0);
    }
    EXPECT_EQ(std::memcmp(&back.params, &ear.params, sizeof(Sonnik_Params)), 0);
    Sonnik_Config expected = ear.config;
    // After unpacking, VC_pos comes from word 53 and not from the packed configuration, so the
    // expected record takes the 17 set above.
    expected.VC_pos = 17;
    EXPECT_EQ(std::memcmp(&back.config, &expected, sizeof(Sonnik_Config)), 0);
    EXPECT_EQ(back.active_program, 3);
    EXPECT_EQ(sonnik::image_checksum(back.image), static_cast<uint16_t>(ear.config.reserved4));
}

// Low values are limited, not masked: -1 cut to a four-bit ratio would have become 15 instead of
// 0. The gain of -5 is packed as 0, which is coarse 7 and fine 0, hence 7 << 9.
TEST_F(ImageTest, ValuesOutsideAFieldStayInTheirField) {
    EarState ear;
    ear.params.CA_ratio[0] = -1;    // below the field: 0
    ear.params.matrix_gain[0] = -5; // below the image's range: 0
    ear.config.MANF_ID = -1;
    sonnik::pack_eeprom_image(ear);
    EXPECT_EQ(ear.image[5], 0);
    EXPECT_EQ(ear.image[0], 7 << 9);
    EXPECT_EQ(ear.image[30], 0);
}

// Page 13 starts with the active program and VC_pos. Index 5 lies past the five programs, so the
// page is refused and the previous program 2 stays; 4 is the highest index accepted.
TEST_F(ImageTest, AnActiveProgramOutsideTheRecordsIsRefused) {
    EarState ear;
    ear.active_program = 2;
    EXPECT_EQ(sonnik::unpack_page(ear, 13, {5, 0, 0, 0}), jvBadArgument);
    EXPECT_EQ(ear.active_program, 2);
    EXPECT_EQ(sonnik::unpack_page(ear, 13, {4, 9, 0, 0}), 0);
    EXPECT_EQ(ear.active_program, 4);
    EXPECT_EQ(ear.config.VC_pos, 9);
}

} // namespace
} // namespace sonnik_test
