// The lookup-table map of the layer: which page fields each driving parameter id reaches
// (`LutFields`), and the description of each lookup table the configurations place
// (`LutDefinitions`, with its source field).
#pragma once

#include <cstdint>
#include <span>

namespace rundle {

struct LutField {
    int page;
    int first, last;
    int Width() const { return last - first + 1; }
};

// The most fields a parameter id has.
inline constexpr int kMostLutFields = 10;

// The fields of a parameter id in table order; empty for an id without a row.
std::span<const LutField> LutFieldsOf(long pid);

struct LutDefinition {
    std::int32_t id;
    std::int32_t drivers[4]; // parameter ids, 0 none
    std::int32_t width;      // entry width in bits
    bool scaled;
    std::int32_t divisorSelector; // 0 to 3
    bool startOffset;
    std::int32_t frontEndModeSelector; // 0 the first argument, 1 the second, else none
    bool zeroPage;
    bool skip;
    std::int32_t memory; // -1 the base configuration
    LutField source;     // page -1: none
};

std::span<const LutDefinition> LutDefinitions();
// Null for an id the table does not hold.
const LutDefinition* FindLutDefinition(int id);

} // namespace rundle
