/*
 * Converts between lists of 32-bit integers and 32-byte blocks, one block per call, with no state
 * kept in between. Both directions lay out the bytes alike for a given packing, so a non-negative
 * word that fits the packing's width survives the round trip. WordsPerBlock bounds the word index
 * on both sides, which keeps the byte indices inside the block.
 */
#include "session/data_blocks.h"

namespace marlix::session {

Block PackBlock(Packing packing, std::span<const int32_t> words) {
    Block b{};
    const std::size_t n = std::min(words.size(), WordsPerBlock(packing));
    for (std::size_t k = 0; k < n; ++k) {
        // The unsigned pattern is shifted, so a negative word keeps just its low bits: -2 leaves
        // as FF FE in 16-bit big-endian form and reads back as 65534.
        const auto w = static_cast<uint32_t>(words[k]);
        switch (packing) {
        case Packing::BigEndian16:
            b[2 * k] = static_cast<uint8_t>(w >> 8);
            b[2 * k + 1] = static_cast<uint8_t>(w);
            break;
        case Packing::LittleEndian16:
            b[2 * k] = static_cast<uint8_t>(w);
            b[2 * k + 1] = static_cast<uint8_t>(w >> 8);
            break;
        // The words 0x12345 and 0x6789A become 12 34 56 78 9A; the OR on the shared byte keeps the
        // half its partner wrote.
        case Packing::Word20: {
            // Two words share five bytes; the odd word starts in the low half of the third.
            const std::size_t j = 5 * (k / 2);
            if (k % 2 == 0) {
                b[j] = static_cast<uint8_t>(w >> 12);
                b[j + 1] = static_cast<uint8_t>(w >> 4);
                b[j + 2] = static_cast<uint8_t>(b[j + 2] | ((w & 0xF) << 4));
            } else {
                b[j + 2] = static_cast<uint8_t>(b[j + 2] | ((w >> 16) & 0xF));
                b[j + 3] = static_cast<uint8_t>(w >> 8);
                b[j + 4] = static_cast<uint8_t>(w);
            }
            break;
        }
        }
    }
    return b;
}

std::vector<int32_t> UnpackBlock(Packing packing, const Block& page) {
    const std::size_t n = WordsPerBlock(packing);
    std::vector<int32_t> words(n);
    for (std::size_t k = 0; k < n; ++k) {
        uint32_t w = 0;
        switch (packing) {
        case Packing::BigEndian16:
            w = (uint32_t{page[2 * k]} << 8) | page[2 * k + 1];
            break;
        case Packing::LittleEndian16:
            w = page[2 * k] | (uint32_t{page[2 * k + 1]} << 8);
            break;
        case Packing::Word20: {
            const std::size_t j = 5 * (k / 2);
            if (k % 2 == 0)
                w = (uint32_t{page[j]} << 12) | (uint32_t{page[j + 1]} << 4) | (page[j + 2] >> 4);
            else
                w = ((uint32_t{page[j + 2]} & 0xF) << 16) | (uint32_t{page[j + 3]} << 8) |
                    page[j + 4];
            break;
        }
        }
        words[k] = static_cast<int32_t>(w);
    }
    return words;
}

} // namespace marlix::session
