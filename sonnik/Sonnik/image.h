// The EEPROM image of a Qel instrument: 56 16-bit words in 14 pages of four, packed from and
// unpacked into the ear's parameter and configuration records field by field; its checksum,
// the shadow image of what the instrument holds, and the manufacturer pages.
//
// Packing limits each field to its width (a value below 0 packs as 0, one above the field as
// the field's largest value), so no value spills into a neighbouring field; matrix_gain is
// taken as 0..47 before it is split into its coarse and fine steps.
#pragma once

#include "Sonnik/frames.h"
#include "Sonnik/state.h"

#include <cstdint>
#include <vector>

namespace sonnik {

// The image words of page n (words 4n..4n+3).
Words page_words(const Image& image, int page);

// Builds the program and shared words, words 38..50 and the checksum (word 51 and
// reserved4) from the ear's records; words 52..55 are kept.
void pack_eeprom_image(EarState& ear);

// Sets word 51 to 0 and gives the sum of words 0..51 modulo 65536.
uint16_t image_checksum(Image& image);

// Stores a page read from the instrument and decodes its fields into the records. 0, or
// jvBadArgument when the instrument reports an active program outside 0..4 (the page is
// stored, the active program is kept).
int16_t unpack_page(EarState& ear, int page, const Words& words);

// Pages 0..12 in which the image differs from the shadow image, ascending.
std::vector<int> changed_pages(const EarState& ear);
void copy_to_shadow(EarState& ear);
// Only the given pages: what a program load put into the instrument.
void copy_to_shadow(EarState& ear, const std::vector<int>& pages);

// The pages that carry program 0..4 (its words, its shared words and the checksum page).
const std::vector<int>& program_pages(int program);

// Manufacturer page 0..3 of the current platform into the detect record.
void decode_manufacturer_page(Sonnik_Detect_data& detect, int page, const Words& words);
// The sum that must equal the stored reserved4 of the manufacturer pages.
uint16_t manufacturer_checksum(const Sonnik_Detect_data& detect);

// Manufacturer page of an older platform (1, 5 or 6) in that platform's layout.
void decode_older_page(Sonnik_Detect_data& detect, int platform, int page, const Words& words);

} // namespace sonnik
