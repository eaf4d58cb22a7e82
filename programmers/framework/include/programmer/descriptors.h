// The static description of the nine chip controllers: names, chip type ids, memory counts,
// layout variants, pacing, and per memory number the memory's type and parameter rows.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "brovik/core.h"

namespace programmer {

// The chip type handed to BoxTransport::SetChipType and WriteBits (0: none given).
using ControllerId = int32_t;
inline constexpr ControllerId kNoChipType = 0;

// The nine chips, in the order the core is told about them and GetEmpty compares names.
enum class Chip : int32_t {
    KR6604,
    KP2931,
    KP2938,
    KM7044,
    KQ91,
    KM7031,
    KQ91FPGA,
    KM7046,
    KM7049,
};
inline constexpr int kChipCount = 9;

enum class ChipKind : int32_t { Analog, Dsp };

// One static parameter row of a memory.
struct MemoryParameterDefinition {
    const char16_t* name = u"";
    int32_t minimum = 0;
    int32_t maximum = 0;
    int32_t initial = 0;
    ParameterConstants type = fSingleBit;
    int32_t count = 0;              // list values, used only for fList
    const double* values = nullptr; // `count` values
    const char16_t* units = u"";    // may be empty
};

// One memory number: its type and rows.
struct MemoryDescriptor {
    MemoryConstants type = fResistor;
    int32_t rowCount = 0;
    const MemoryParameterDefinition* rows = nullptr;

    std::span<const MemoryParameterDefinition> Rows() const {
        return {rows, static_cast<size_t>(rowCount)};
    }
};

struct ControllerDescriptor {
    Chip chip;
    const char16_t* name;  // exact, case-sensitive
    const char* asciiName; // the same name, for texts
    ControllerId id;
    int16_t memoryCount;
    int16_t layoutVariant;  // the controller's default layout
    int16_t layoutVariants; // tables the chip has
    int32_t sameEarGapMs;
    int32_t earChangeDelayMs;
    ChipKind kind;
    // layoutVariants tables of memoryCount descriptors each.
    const MemoryDescriptor* const* tables;

    // The descriptor of memoryno in variant; null when either is out of range.
    const MemoryDescriptor* Memory(int memoryno, int variant) const;
};

// The nine descriptors in Chip order.
std::span<const ControllerDescriptor> ControllerDescriptors();
const ControllerDescriptor& DescriptorOf(Chip chip);
// Exact, case-sensitive lookup; null for an unknown name.
const ControllerDescriptor* FindController(std::u16string_view name);

} // namespace programmer
