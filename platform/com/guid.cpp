/*
 * Turns GUIDs into their braced text and back; parsing is left to detail::ParseGuidChars,
 * formatting is done here digit by digit.
 */
#include "com/types.h"

namespace com {

std::optional<GUID> ParseGuid(std::string_view text) {
    GUID g;
    if (!detail::ParseGuidChars(text, g))
        return std::nullopt;
    return g;
}

std::string FormatGuid(const GUID& g, bool lowercase) {
    const char* digits = lowercase ? "0123456789abcdef" : "0123456789ABCDEF";
    std::string s;
    s.reserve(38);
    // Appends the low nibbles hex digits of v, highest first and zero-padded: put(0x1F, 4) appends
    // 001F.
    auto put = [&](uint64_t v, int nibbles) {
        for (int i = nibbles - 1; i >= 0; --i)
            s += digits[(v >> (4 * i)) & 0xF];
    };
    s += '{';
    put(g.Data1, 8);
    s += '-';
    put(g.Data2, 4);
    s += '-';
    put(g.Data3, 4);
    s += '-';
    put(g.Data4[0], 2);
    put(g.Data4[1], 2);
    s += '-';
    for (int i = 2; i < 8; ++i)
        put(g.Data4[i], 2);
    s += '}';
    return s;
}

} // namespace com
