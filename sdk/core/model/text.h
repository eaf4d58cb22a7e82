// Narrow names of the core's objects (programmer names, live-command names).
#pragma once

#include <string>
#include <string_view>

#include "com/bstr.h"

namespace marlix {

// Names are kept as UTF-8 text, so every character a caller passes in survives.
inline std::string NameFromBstr(BSTR b) {
    return com::BstrToUtf8(b);
}

// Equal when equal after lowering A to Z only; other characters compare as they are.
inline bool SameNameIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

} // namespace marlix
