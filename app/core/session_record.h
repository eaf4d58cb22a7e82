// The stored form of one fitting session: a packed, little-endian record of 9,865 bytes kept
// whole in the `patientdata` blob of a session row.
//
//   offset size
//        0  176  Audiogram int32[side][kind][frequency] (kind 0 air, 1 bone; -666 = no value)
//      176   40  SideSelection uint16[side][10]
//      216    8  UCL int32[side]
//      224    1  reserved
//      225    2  Binaural int16
//      227    2  PreviousUser int16
//      229    2  reserved
//      231    2  reserved uint8[side]
//      233 9632  ParameterArray int32[side][memory][301]
//
// The reserved bytes are kept as read, so a record saved again is byte-identical.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace corvane {

constexpr std::size_t kSessionRecordSize = 9865;
constexpr int kSides = 2;
constexpr int kMemories = 4;
constexpr int kParameterSlots = 301;
constexpr int kAudiogramFrequencies = 11;
constexpr std::int32_t kNoThreshold = -666;

// Audiogram frequencies in Hz, by index.
constexpr std::array<int, kAudiogramFrequencies> kAudiogramHz{125,  250,  500,  750,  1000, 1500,
                                                              2000, 3000, 4000, 6000, 8000};

enum AudiogramKind { kindAir = 0, kindBone = 1 };

// Elements of a side's selection.
enum SideSelectionElement {
    selModel = 0,
    selTechnology = 1,
    selCircuit = 2,
    selHighestMemory = 4,
    selColour = 8,
    selTargetChoice = 9,
};

using Audiogram =
    std::array<std::array<std::array<std::int32_t, kAudiogramFrequencies>, 2>, kSides>;
using SideSelection = std::array<std::uint16_t, 10>;
using SideSelectionArray = std::array<SideSelection, kSides>;
using MemoryParameters = std::array<std::int32_t, kParameterSlots>;
using SideParameters = std::array<MemoryParameters, kMemories>;
using ParameterArray = std::array<SideParameters, kSides>;

namespace record_offset {
constexpr std::size_t Audiogram = 0;
constexpr std::size_t SideSelection = 176;
constexpr std::size_t Ucl = 216;
constexpr std::size_t Reserved224 = 224;
constexpr std::size_t Binaural = 225;
constexpr std::size_t PreviousUser = 227;
constexpr std::size_t Reserved229 = 229;
constexpr std::size_t Reserved231 = 231;
constexpr std::size_t Parameters = 233;
} // namespace record_offset

struct SessionRecord {
    Audiogram Thresholds{};
    SideSelectionArray Selection{};
    std::array<std::int32_t, kSides> Ucl{};
    std::uint8_t Reserved224 = 0;
    std::int16_t Binaural = 0;
    std::int16_t PreviousUser = 0;
    std::array<std::uint8_t, 2> Reserved229{};
    std::array<std::uint8_t, kSides> Reserved231{};
    ParameterArray Parameters{};

    // Every byte zero.
    void Clear() { *this = SessionRecord{}; }

    std::vector<std::uint8_t> Serialize() const;
    // Reads up to kSessionRecordSize bytes from the start of `bytes`; the rest stays zero.
    static SessionRecord Deserialize(std::span<const std::uint8_t> bytes);

    bool operator==(const SessionRecord&) const = default;
};

} // namespace corvane
