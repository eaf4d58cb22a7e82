// Frames as the engine hands them to the back-ends, written out here apart from the library's
// frame code: header and four data words, packed into bytes in an interface's bit order.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace sonnik_backends_test {

inline std::vector<std::uint8_t> FrameBytes(int command, int argument, int tag,
                                            std::array<std::uint16_t, 4> words, int bits,
                                            bool msb_first) {
    std::vector<std::uint8_t> bitv(static_cast<std::size_t>(bits), 0);
    auto put = [&](int first, int width, unsigned v) {
        for (int i = 0; i < width && first + i < bits; ++i)
            bitv[static_cast<std::size_t>(first + i)] = (v >> i) & 1u;
    };
    put(0, 4, static_cast<unsigned>(command));
    put(4, 4, static_cast<unsigned>(argument));
    put(8, 8, static_cast<unsigned>(tag));
    for (int w = 0; w < 4; ++w)
        put(16 + 16 * w, 16, words[static_cast<std::size_t>(w)]);
    std::vector<std::uint8_t> out(static_cast<std::size_t>((bits + 7) / 8), 0);
    for (std::size_t i = 0; i < bitv.size(); ++i)
        if (bitv[i])
            out[i / 8] |= static_cast<std::uint8_t>(1u << (msb_first ? 7 - i % 8 : i % 8));
    return out;
}

// Field `width` bits from frame bit `first` of reply bytes in the given order.
inline unsigned ReplyField(const std::vector<std::uint8_t>& bytes, int first, int width,
                           bool msb_first) {
    unsigned v = 0;
    for (int i = 0; i < width; ++i) {
        const auto bit = static_cast<std::size_t>(first + i);
        const unsigned b = (bytes[bit / 8] >> (msb_first ? 7 - bit % 8 : bit % 8)) & 1u;
        v |= b << i;
    }
    return v;
}

} // namespace sonnik_backends_test
