// Feeds arbitrary bytes to the reply parser as the box's answer to each kind of command, with
// caller buffers of the sizes the exports use. Any read past a buffer shows under the sanitizers.
#include "frames.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

class Source final : public zapdrv::ByteSource {
public:
    Source(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}
    bool next(std::uint8_t& b, std::uint8_t& error) override {
        if (i_ >= n_) {
            error = 213;
            return false;
        }
        b = p_[i_++];
        return true;
    }

private:
    const std::uint8_t* p_;
    std::size_t n_;
    std::size_t i_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::uint8_t mode = data[0];
    Source src(data + 1, size - 1);
    zapdrv::ReplyReader r(src);
    switch (mode % 6) {
    case 0:
        (void)r.expect_ack();
        break;
    case 1:
        (void)r.text_reply();
        break;
    case 2: {
        // Input data into a buffer of a size taken from the input itself.
        const std::uint16_t capacity_bits = static_cast<std::uint16_t>((mode >> 3) * 8);
        // Exactly the caller's size: one byte past it shows under the sanitizers.
        auto buf = std::make_unique<std::uint8_t[]>((capacity_bits + 7) / 8);
        std::uint16_t bits = capacity_bits;
        if (r.expect_data() && zapdrv::read_input_data(r, buf.get(), bits) && bits > capacity_bits)
            __builtin_trap();
        break;
    }
    case 3: {
        char a[21], b[5], c[5], d[6];
        if (r.expect_data() && r.read_text(a, 20, sizeof a) && r.read_text(b, 4, sizeof b) &&
            r.read_text(c, 4, sizeof c) && r.read_text(d, 5, sizeof d))
            (void)r.read_checksum();
        break;
    }
    case 4: {
        std::uint16_t w = 0;
        bool f = false;
        if (r.expect_data() && r.read_word_range(w, 60, 65535) && r.read_flag(f))
            (void)r.read_checksum();
        break;
    }
    default: {
        std::uint8_t v[3];
        char id[7];
        if (r.expect_data() && r.read_bytes(v, 3, sizeof v) && r.read_text(id, 6, sizeof id))
            (void)r.read_checksum();
        break;
    }
    }
    return 0;
}
