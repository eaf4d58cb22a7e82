// Fuzz target: the firmware image parser on any text.
#include "telvex/protocol/firmware_image.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pelagon::FirmwareImage image;
    // The length goes with the pointer, because the input has no closing zero and may contain
    // zeros.
    const std::int32_t rc = pelagon::ParseFirmwareImage(
        std::string_view(reinterpret_cast<const char*>(data), size), image);
    if (rc == 0) {
        // Whatever the parser accepts must lie within these limits.
        if (image.lines() > pelagon::kMaxImageLines || image.memories < 1 || image.memories > 4 ||
            image.platform <= 0 || image.version < 0 || image.version > 4)
            __builtin_trap();
        pelagon::Page chip8{};
        // Also run on images too short to have a page 8.
        pelagon::ApplyPreserveTable(image, chip8);
    } else if (rc != 1021 && rc != 1022) {
        // Text can fail in just these two ways.
        __builtin_trap();
    }
    return 0;
}
