// A scripted programming box with a chip on each ear, shared by the test component (whose
// transport and controllers drive it) and the tests (which set it up and read its log).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "com/types.h"

#define FAKEBOX_API __attribute__((visibility("default")))

namespace fakebox {

// One call that reached the box or a controller, with the tick count it happened at.
struct Call {
    std::string what; // "SelectEar", "ReadBits 8", "WriteBurn 4 burn verify 0", ...
    int ear = -1;     // -1: no ear
    uint32_t tick = 0;
};

struct Ear {
    // What the chip sends: the first byte, then the three bytes of a 24-bit read.
    uint8_t first = 0;
    std::array<uint8_t, 3> family{};
    bool kq91 = false; // answer of the KQ91 probe
    // Parameter values per memory number, by parameter index.
    std::map<int, std::vector<LONG>> memories;
    LONG serial = 0;
};

struct FAKEBOX_API Box {
    std::array<Ear, 2> ears;
    std::vector<Call> calls;
    // An operation name (the first word of Call::what) that fails with failure.
    std::string failOn;
    HRESULT failure = E_FAIL;
    // A burn stores every value one higher than given, as a part that does not take it.
    bool burnsDrift = false;

    static Box& Instance();
    void Reset();
    // Records a call; returns the scripted failure when it is the failing operation.
    HRESULT Log(const std::string& what, int ear);
    // The calls whose text starts with prefix.
    std::vector<Call> CallsOf(const std::string& prefix) const;
    std::vector<std::string> Texts() const;
};

} // namespace fakebox
