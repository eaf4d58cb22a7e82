/*
 * Translates between the parameter and configuration records of an ear and its image of 16-bit
 * words, four to a page. Tables give each field's word, shift and width, and pack_eeprom_image and
 * unpack_page both walk them, so the two directions agree. Packing rebuilds the image from the
 * records and ends with the checksum; unpacking stores one received page and decodes just the
 * fields in it. The shadow is a second copy that changed_pages compares with the image to find
 * what needs sending. Manufacturer pages are decoded separately, into the detect record.
 */
#include "Sonnik/image.h"

#include <algorithm>

namespace sonnik {

namespace {

using ProgramField = int16_t (Sonnik_Params::*)[5];
using ConfigField = int16_t Sonnik_Config::*;

// The first of seven words for each program. The gaps are words shared between programs and
// configuration: 7 lies between programs 0 and 1, 22 between 2 and 3, 30 between 3 and 4.
constexpr int kProgramBase[SONNIK_PROGRAMS] = {0, 8, 15, 23, 31};

// A parameter of every program at word `word` (0..6 = A..G) of the program's words.
struct ProgramPlace {
    ProgramField field;
    int word;
    int shift;
    int width;
};

// Fields in one word must not overlap, because packing ORs them together. Bits 6 to 11 of word 0
// are free here for the two parts of the matrix gain.
constexpr ProgramPlace kProgramPlaces[] = {
    {&Sonnik_Params::input_mux, 0, 0, 4},    {&Sonnik_Params::preamp_gain, 0, 4, 2},
    {&Sonnik_Params::time_const, 0, 12, 4},  {&Sonnik_Params::BEQ1_gain, 1, 0, 5},
    {&Sonnik_Params::BEQ2_gain, 1, 5, 5},    {&Sonnik_Params::BEQ3_gain, 1, 10, 5},
    {&Sonnik_Params::FBC_Enable, 1, 15, 1},  {&Sonnik_Params::BEQ4_gain, 2, 0, 5},
    {&Sonnik_Params::BEQ5_gain, 2, 5, 5},    {&Sonnik_Params::BEQ6_gain, 2, 10, 5},
    {&Sonnik_Params::BEQ7_gain, 3, 0, 5},    {&Sonnik_Params::BEQ8_gain, 3, 5, 5},
    {&Sonnik_Params::BEQ9_gain, 3, 10, 5},   {&Sonnik_Params::BEQ10_gain, 4, 0, 5},
    {&Sonnik_Params::BEQ11_gain, 4, 5, 5},   {&Sonnik_Params::BEQ12_gain, 4, 10, 5},
    {&Sonnik_Params::CA_ratio, 5, 0, 4},     {&Sonnik_Params::CB_ratio, 5, 4, 4},
    {&Sonnik_Params::CC_ratio, 5, 8, 4},     {&Sonnik_Params::CD_ratio, 5, 12, 4},
    {&Sonnik_Params::CA_threshold, 6, 0, 3}, {&Sonnik_Params::CB_threshold, 6, 3, 3},
    {&Sonnik_Params::CC_threshold, 6, 6, 3}, {&Sonnik_Params::CD_threshold, 6, 9, 3},
    {&Sonnik_Params::MPO_level, 6, 12, 4},
};
// The matrix gain is split into two 3-bit parts in word 0, between preamp_gain and time_const, so
// it cannot be a row of the table above.
constexpr int kMatrixWord = 0, kMatrixFineShift = 6, kMatrixCoarseShift = 9;

// Noise_Reduction of each program lives in a shared word.
struct NoisePlace {
    // An absolute image word, unlike ProgramPlace, whose word is relative to the program's base.
    int word;
    int shift;
};
constexpr NoisePlace kNoisePlaces[SONNIK_PROGRAMS] = {{7, 0}, {7, 2}, {22, 0}, {22, 2}, {30, 0}};

struct ConfigPlace {
    ConfigField field;
    int word;
    int shift;
    int width;
};

// Words here are absolute. In words 7, 22 and 30 the rows start above the noise reduction bits: 4
// in the first two, which serve two programs each, and 2 in word 30, which serves one.
constexpr ConfigPlace kConfigPlaces[] = {
    {&Sonnik_Config::VC_Range, 7, 4, 3},
    {&Sonnik_Config::VC_MAP, 7, 7, 1},
    {&Sonnik_Config::Tone_Level, 7, 8, 3},
    {&Sonnik_Config::Tone_Frequency, 7, 11, 3},
    {&Sonnik_Config::number_of_programs, 7, 14, 2},
    {&Sonnik_Config::Dir_Spacing, 22, 4, 3},
    {&Sonnik_Config::Mic_Cal, 22, 7, 5},
    {&Sonnik_Config::Power_On_Level, 22, 12, 2},
    {&Sonnik_Config::Power_On_Delay, 22, 14, 2},
    {&Sonnik_Config::Auto_Tcoil, 30, 2, 1},
    {&Sonnik_Config::OutMode, 30, 3, 1},
    {&Sonnik_Config::Cal_Input, 30, 4, 1},
    {&Sonnik_Config::program_switch_mode, 30, 5, 1},
    {&Sonnik_Config::Switch_Tone, 30, 6, 1},
    {&Sonnik_Config::Low_Batt_Warning, 30, 7, 1},
    {&Sonnik_Config::MANF_ID, 30, 8, 8},
    {&Sonnik_Config::reserved1, 38, 0, 16},
    {&Sonnik_Config::reserved2, 39, 0, 16},
    {&Sonnik_Config::reserved3, 40, 0, 16},
};

// Ten words from here, 41 to 50, hold the manufacturer reserve fields, one word each.
constexpr int kManfReserveWord = 41;
// This word and the next are decoded on a read but not written by pack_eeprom_image, so they keep
// what was last received.
constexpr int kActiveProgramWord = 52;
constexpr int kVcPosWord = 53;

// Lets the ten separately named fields be reached by index in the page decoding and the checksum.
int32_t Sonnik_Detect_data::*const kDetectReserve[10] = {
    &Sonnik_Detect_data::MANF_reserve_1, &Sonnik_Detect_data::MANF_reserve_2,
    &Sonnik_Detect_data::MANF_reserve_3, &Sonnik_Detect_data::MANF_reserve_4,
    &Sonnik_Detect_data::MANF_reserve_5, &Sonnik_Detect_data::MANF_reserve_6,
    &Sonnik_Detect_data::MANF_reserve_7, &Sonnik_Detect_data::MANF_reserve_8,
    &Sonnik_Detect_data::MANF_reserve_9, &Sonnik_Detect_data::MANF_reserve_10};

// A field's bits in place; a full word keeps all 16 bits of the value.
uint16_t place(int value, int shift, int width) {
    if (width == 16) {
        return static_cast<uint16_t>(value & 0xFFFF);
    }
    const int top = (1 << width) - 1;
    return static_cast<uint16_t>(std::clamp(value, 0, top) << shift);
}

int take(uint16_t word, int shift, int width) {
    return (word >> shift) & ((1 << width) - 1);
}

// Four words make a page, so word 7 is in page 1 and word 52 in page 13.
bool in_page(int word, int page) {
    return word / 4 == page;
}

} // namespace

// The page is not checked; callers must keep all four words inside the image.
Words page_words(const Image& image, int page) {
    return {image[4 * page], image[4 * page + 1], image[4 * page + 2], image[4 * page + 3]};
}

void pack_eeprom_image(EarState& ear) {
    Image& image = ear.image;
    const Sonnik_Params& params = ear.params;
    const Sonnik_Config& config = ear.config;
    // The fields below are ORed in, so bits left from an earlier packing would mix with the new
    // values if these words were not cleared first.
    for (int w = 0; w <= 50; ++w) {
        image[w] = 0;
    }
    for (int p = 0; p < SONNIK_PROGRAMS; ++p) {
        const int base = kProgramBase[p];
        for (const ProgramPlace& f : kProgramPlaces) {
            image[base + f.word] |= place((params.*f.field)[p], f.shift, f.width);
        }
        // Coarse steps count down from the top in sixes and fine adds 0 to 5. A gain of 20 gives
        // coarse 27 / 6 = 4 and fine 20 - 42 + 24 = 2. The limits 0 and 47 give coarse 7, fine 0
        // and coarse 0, fine 5, so the clamp keeps both parts within 3 bits.
        const int matrix = std::clamp<int>(params.matrix_gain[p], 0, 47);
        const int coarse = (47 - matrix) / 6;
        const int fine = matrix - 42 + 6 * coarse;
        image[base + kMatrixWord] |= place(fine, kMatrixFineShift, 3);
        image[base + kMatrixWord] |= place(coarse, kMatrixCoarseShift, 3);
        image[kNoisePlaces[p].word] |= place(params.Noise_Reduction[p], kNoisePlaces[p].shift, 2);
    }
    for (const ConfigPlace& f : kConfigPlaces) {
        image[f.word] |= place(config.*f.field, f.shift, f.width);
    }
    for (int i = 0; i < 10; ++i) {
        image[kManfReserveWord + i] = static_cast<uint16_t>(config.*kManfReserve[i] & 0xFFFF);
    }
    // Has to follow all the other writes, since it sums the finished words. The result goes to the
    // image and to the record, as it would after reading it back.
    const uint16_t sum = image_checksum(image);
    image[kChecksumWord] = sum;
    ear.config.reserved4 = static_cast<int16_t>(sum);
}

// The checksum word is cleared so that it does not count in its own sum, and it stays 0
// afterwards: a caller that wants a complete image must store the sum again. The sum wraps at 16
// bits, so 0xFFFF + 2 gives 1.
uint16_t image_checksum(Image& image) {
    image[kChecksumWord] = 0;
    uint32_t sum = 0;
    for (int w = 0; w <= kChecksumWord; ++w) {
        sum += image[w];
    }
    return static_cast<uint16_t>(sum & 0xFFFF);
}

int16_t unpack_page(EarState& ear, int page, const Words& words) {
    Image& image = ear.image;
    // Stored first because the decoding below reads from the image, not from `words`.
    for (int i = 0; i < 4; ++i) {
        image[4 * page + i] = words[i];
    }
    Sonnik_Params& params = ear.params;
    Sonnik_Config& config = ear.config;
    // A program's words spread over several pages, so one call usually fills only part of its
    // parameters. No field crosses a word, so a page can be decoded without waiting for its
    // neighbours.
    for (int p = 0; p < SONNIK_PROGRAMS; ++p) {
        const int base = kProgramBase[p];
        for (const ProgramPlace& f : kProgramPlaces) {
            if (in_page(base + f.word, page)) {
                (params.*f.field)[p] =
                    static_cast<int16_t>(take(image[base + f.word], f.shift, f.width));
            }
        }
        if (in_page(base + kMatrixWord, page)) {
            // Reverses the split made when packing: fine 2 and coarse 4 give 2 - 24 + 42 = 20.
            // Three raw bits can also hold fine 6 or 7, so 7 with coarse 0 gives 49; no clamp is
            // applied here.
            const int fine = take(image[base + kMatrixWord], kMatrixFineShift, 3);
            const int coarse = take(image[base + kMatrixWord], kMatrixCoarseShift, 3);
            params.matrix_gain[p] = static_cast<int16_t>(fine - 6 * coarse + 42);
        }
        if (in_page(kNoisePlaces[p].word, page)) {
            params.Noise_Reduction[p] =
                static_cast<int16_t>(take(image[kNoisePlaces[p].word], kNoisePlaces[p].shift, 2));
        }
    }
    for (const ConfigPlace& f : kConfigPlaces) {
        if (in_page(f.word, page)) {
            config.*f.field = f.width == 16
                                  ? static_cast<int16_t>(image[f.word])
                                  : static_cast<int16_t>(take(image[f.word], f.shift, f.width));
        }
    }
    for (int i = 0; i < 10; ++i) {
        if (in_page(kManfReserveWord + i, page)) {
            config.*kManfReserve[i] = image[kManfReserveWord + i];
        }
    }
    if (in_page(kChecksumWord, page)) {
        config.reserved4 = static_cast<int16_t>(image[kChecksumWord]);
    }
    if (in_page(kVcPosWord, page)) {
        config.VC_pos = static_cast<int16_t>(image[kVcPosWord]);
    }
    if (in_page(kActiveProgramWord, page)) {
        // Three bits can hold 0 to 7, but the value is later used as a program index, so one past
        // the last program is refused. The previous active program then stays, while the page's
        // words and other fields are already stored.
        const int program = take(image[kActiveProgramWord], 0, 3);
        if (program >= SONNIK_PROGRAMS) {
            return jvBadArgument;
        }
        ear.active_program = static_cast<int16_t>(program);
    }
    return 0;
}

// Compares words, not records, so a changed parameter shows up only after pack_eeprom_image has
// run. Pages come out in ascending order, and an empty list means nothing differs.
std::vector<int> changed_pages(const EarState& ear) {
    std::vector<int> pages;
    for (int page = 0; page < kLoadPages; ++page) {
        if (page_words(ear.image, page) != page_words(ear.shadow, page)) {
            pages.push_back(page);
        }
    }
    return pages;
}

// Covers just the pages that can be loaded, the same ones changed_pages compares.
void copy_to_shadow(EarState& ear) {
    for (int w = 0; w < 4 * kLoadPages; ++w) {
        ear.shadow[w] = ear.image[w];
    }
}

// For a partial update: pages not listed keep their old shadow and so still count as changed if
// they differ.
void copy_to_shadow(EarState& ear, const std::vector<int>& pages) {
    for (const int page : pages) {
        for (int w = 4 * page; w < 4 * page + 4; ++w) {
            ear.shadow[w] = ear.image[w];
        }
    }
}

const std::vector<int>& program_pages(int program) {
    // Each list covers the program's seven words and its noise reduction word. Program 1 has words
    // 8 to 14 in pages 2 and 3, and its noise bits in word 7, page 1. Neighbours share pages, so
    // sending one program also sends some words of others. Page 12 is in every list.
    static const std::vector<int> kPagesOf[SONNIK_PROGRAMS] = {
        {0, 1, 12}, {1, 2, 3, 12}, {3, 4, 5, 12}, {5, 6, 7, 12}, {7, 8, 9, 12}};
    // The index is not checked here; run_command tests it before calling.
    return kPagesOf[program];
}

void decode_manufacturer_page(Sonnik_Detect_data& detect, int page, const Words& w) {
    auto word = [](uint16_t v) { return static_cast<int16_t>(v); };
    switch (page) {
    case 0:
        // Only the low byte is kept; the upper half of this word is dropped.
        detect.MANF_ID = static_cast<int16_t>(w[0] & 0xFF);
        detect.AlgVer_Minor = static_cast<int16_t>(w[1] & 0xFF);
        detect.AlgVer_Major = static_cast<int16_t>(w[1] >> 8);
        // This word is stored twice: whole in reserved1, and its low byte again as Platform_ID.
        detect.reserved1 = word(w[2]);
        detect.Platform_ID = static_cast<int16_t>(w[2] & 0xFF);
        detect.reserved2 = word(w[3]);
        break;
    case 1:
        detect.reserved3 = word(w[0]);
        // The reserve fields run on across pages: indexes 0 to 2 here, 3 to 6 on page 2 and 7 to 9
        // on page 3.
        for (int i = 0; i < 3; ++i) {
            detect.*kDetectReserve[i] = w[1 + i];
        }
        break;
    case 2:
        for (int i = 0; i < 4; ++i) {
            detect.*kDetectReserve[3 + i] = w[i];
        }
        break;
    case 3:
        for (int i = 0; i < 3; ++i) {
            detect.*kDetectReserve[7 + i] = w[i];
        }
        detect.reserved4 = word(w[3]);
        break;
    default:
        break;
    }
}

// Rebuilds the sum from the decoded fields, so it needs all four pages. Platform_ID is left out
// because it is already part of reserved1, and reserved4 because it is the value the sum is
// compared with. The casts stop negative fields from being sign-extended into the sum.
uint16_t manufacturer_checksum(const Sonnik_Detect_data& d) {
    uint32_t sum = static_cast<uint16_t>(d.MANF_ID);
    sum += static_cast<uint16_t>(d.reserved1);
    sum += static_cast<uint16_t>(d.reserved2);
    sum += static_cast<uint16_t>(d.reserved3);
    for (int i = 0; i < 10; ++i) {
        sum += static_cast<uint32_t>(d.*kDetectReserve[i]) & 0xFFFF;
    }
    // Puts the version word back together from its two bytes: major 2 and minor 3 give 0x0203.
    sum += (256u * static_cast<uint16_t>(d.AlgVer_Major) + static_cast<uint16_t>(d.AlgVer_Minor));
    return static_cast<uint16_t>(sum & 0xFFFF);
}

void decode_older_page(Sonnik_Detect_data& detect, int platform, int page, const Words& w) {
    auto word = [](uint16_t v) { return static_cast<int16_t>(v); };
    if (page == 0) {
        detect.MANF_ID = static_cast<int16_t>(w[0] & 0xFF);
        // Here the upper byte of the first word is kept, as reserved2, unlike in
        // decode_manufacturer_page, which has a whole word for it. The last word of the page
        // therefore already holds the first reserve field.
        detect.reserved2 = static_cast<int16_t>(w[0] >> 8);
        detect.AlgVer_Minor = static_cast<int16_t>(w[1] & 0xFF);
        detect.AlgVer_Major = static_cast<int16_t>(w[1] >> 8);
        detect.reserved1 = word(w[2]);
        detect.Platform_ID = static_cast<int16_t>(w[2] & 0xFF);
        detect.MANF_reserve_1 = w[3];
        return;
    }
    if (page == 1) {
        detect.MANF_reserve_2 = w[0];
        detect.MANF_reserve_3 = w[1];
        detect.MANF_reserve_4 = w[2];
        // The last word of page 1 depends on the platform: platform 6 goes on with its reserve
        // fields, the others end with reserved4.
        if (platform == 6) {
            detect.MANF_reserve_5 = w[3];
        } else {
            detect.reserved4 = word(w[3]);
        }
        return;
    }
    // Pages 2 and 3 exist for platform 6 only; for the others the record is left alone.
    if (platform != 6) {
        return;
    }
    if (page == 2) {
        detect.MANF_reserve_6 = w[0];
        detect.MANF_reserve_7 = w[1];
        detect.MANF_reserve_8 = w[2];
        detect.MANF_reserve_9 = w[3];
    } else if (page == 3) {
        detect.MANF_reserve_10 = w[0];
        detect.reserved3 = word(w[3]);
    }
}

} // namespace sonnik
