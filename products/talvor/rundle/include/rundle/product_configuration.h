// The base configuration of a Talvor library: the pages of its DSP program, the LUT placements,
// the id list, the patch script and the header words.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace rundle {

struct ProductConfiguration {
    struct LutPlacement {
        std::int32_t lutId, page;
    };
    struct IdValue {
        std::int32_t id, value;
    };
    struct Patch {
        std::int32_t opcode, page, word;
    };
    // A page of the DSP program: 16-bit words, high byte first.
    struct ConfigurationPage {
        std::int32_t page;
        std::array<std::uint8_t, 32> bytes;
    };
    std::vector<ConfigurationPage> pages;
    std::vector<LutPlacement> luts;
    std::vector<IdValue> ids;
    std::vector<Patch> patches;
    std::array<std::int32_t, 20> header{};
};

} // namespace rundle
