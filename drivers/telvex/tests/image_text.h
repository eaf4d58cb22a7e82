// Firmware image texts for the tests.
#pragma once

#include "telvex/protocol/firmware_image.h"

#include <string>
#include <vector>

// One image line of a page.
inline std::string ImageLineOf(const pelagon::Page& p) {
    std::string s;
    for (std::uint8_t b : p)
        for (int i = 7; i >= 0; --i)
            s += ((b >> i) & 1) ? '1' : '0';
    return s;
}

// A page whose bytes are seed, seed + 1, ... (never all zero unless asked).
inline pelagon::Page PatternPage(int seed) {
    pelagon::Page p{};
    for (int k = 0; k < pelagon::kPageBytes; ++k)
        p[k] = static_cast<std::uint8_t>(seed * 7 + k + 1);
    return p;
}

inline std::string ImageText(const std::vector<pelagon::Page>& pages, int platform = 1,
                             bool end = true, const std::string& header_extra = "") {
    std::string s = ".FIRMWARE\n.VERSION 2\n.PLATFORM " + std::to_string(platform) +
                    "\n.NUMMEMS 4\n" + header_extra + ".IMAGE\n";
    for (const auto& p : pages)
        s += ImageLineOf(p) + "\n";
    if (end)
        s += ".END\n";
    return s;
}

inline std::vector<pelagon::Page> PatternPages(int n) {
    std::vector<pelagon::Page> pages;
    for (int i = 0; i < n; ++i)
        pages.push_back(PatternPage(i));
    return pages;
}
