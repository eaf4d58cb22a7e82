// The second setting set of each side and memory: the top panels' "1" and "2" buttons switch
// a side between set 1 and set 2; while set 2 is shown, set 1 of the side's four memories lies
// in the session record's copy of the parameter arrays. Set-2 copies are made on the first
// switch to set 2 of each memory and are not saved.
#pragma once

#include <array>
#include <cstdint>

#include "session_record.h"

namespace corvane {

struct SettingSets {
    std::array<std::array<std::array<std::int32_t, kParameterSlots>, kMemories>, kSides> Copies{};
    std::array<std::array<std::uint8_t, kMemories>, kSides> Copied{};
    // The session the copies belong to (`ProgramState::SessionLoads` when they were made).
    std::uint32_t Session = 0;
};

} // namespace corvane
