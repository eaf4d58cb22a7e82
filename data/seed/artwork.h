// The shipped artwork is kept as vector images (SVG); the program reads pictures, so the seed
// draws each one at the size its SVG gives (width and height).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::artwork {

struct ArtworkError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The GUI application that drawing text needs (for its fonts), on the offscreen platform
// unless the caller chose one. One lives in main for as long as the tool draws.
class Application {
public:
    Application(int& argc, char** argv);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

struct Drawing {
    // Replaces "currentColor" of the SVG (a device's shell), as "#rrggbb".
    std::optional<std::string> Colour;
    // Mirrored left to right (the left ear's device from the right ear's picture).
    bool Mirror = false;
};

// The SVG drawn and encoded in the format ("PNG" or "JPG"); ArtworkError when the file is not
// an SVG that can be drawn, the colour is not "#rrggbb", the format is unknown or no
// Application lives.
std::vector<std::uint8_t> Draw(const std::filesystem::path& svg, const Drawing& drawing,
                               const std::string& format);

} // namespace corvane::artwork
