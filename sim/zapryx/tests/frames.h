// Frames as the driver sends them, for the virtual box's tests.
#pragma once

#include "zapryx/zapryx_box.h"

#include <cstdint>
#include <vector>

namespace sim::zapryx::test {

using Bytes = std::vector<std::uint8_t>;

// The command and its arguments followed by their 8-bit sum.
inline Bytes frame(Bytes b) {
    std::uint8_t sum = 0;
    for (auto x : b)
        sum = static_cast<std::uint8_t>(sum + x);
    b.push_back(sum);
    return b;
}

// What the box answers to the bytes.
inline Bytes feed(Box& box, const Bytes& b) {
    return box.feed(b.data(), b.size());
}

} // namespace sim::zapryx::test
