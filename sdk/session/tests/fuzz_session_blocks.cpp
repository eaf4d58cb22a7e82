// Unpacking received pages and packing them again must give the same bytes where words live.
#include "session/data_blocks.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace marlix::session;
    // Input shorter than a block leaves the rest of the page zero, and longer input is cut to the
    // block size, so any length is accepted.
    Block page{};
    std::memcpy(page.data(), data, size < page.size() ? size : page.size());
    for (Packing p : {Packing::BigEndian16, Packing::LittleEndian16, Packing::Word20}) {
        const auto words = UnpackBlock(p, page);
        const Block again = PackBlock(p, words);
        // Twelve 20-bit words end at byte 30. Whatever the page held in its last two bytes is lost
        // on unpacking, so there the repacked block must hold zeros instead of matching.
        const std::size_t used = p == Packing::Word20 ? 30 : 32;
        if (std::memcmp(again.data(), page.data(), used) != 0)
            std::abort();
        for (std::size_t i = used; i < again.size(); ++i)
            if (again[i] != 0)
                std::abort();
    }
    return 0;
}
