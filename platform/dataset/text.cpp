/*
 * Reads UTF-8 one code point at a time and builds validation, length, case folding, comparison and
 * prefix tests on that. Malformed input never stops the work: a bad byte is consumed alone, so the
 * scans move on and end. Comparison and prefix tests without case walk ASCII directly and turn to
 * folded copies at the first other byte. Folding keeps the number of bytes, since each letter it
 * changes maps to one of the same encoded length.
 */
#include "text.h"

#include <cstdint>

namespace dataset::detail {
namespace {

// Decodes one code point at s[i]; an invalid sequence yields 0xFFFD and one byte.
char32_t Decode(std::string_view s, std::size_t& i, bool* ok = nullptr) {
    // Steps over just the first byte, so a valid character right behind a broken sequence is still
    // read.
    auto bad = [&]() {
        if (ok)
            *ok = false;
        ++i;
        return char32_t{0xFFFD};
    };
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int len = 0;
    char32_t cp = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
    } else {
        // Reached by a continuation byte without a lead (0x80 to 0xBF) and by 0xF8 and above.
        return bad();
    }
    // Must come before the loop, which reads up to s[i + len - 1].
    if (i + len > s.size())
        return bad();
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80)
            return bad();
        // Each continuation byte adds six bits: for C3 96 the lead leaves 3, and (3 << 6) | 0x16
        // is 0xD6, the letter Ö.
        cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // kMin is indexed by length. C0 AF decodes to 0x2F, below the 0x80 that two bytes must reach,
    // so it is refused.
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return bad();
    i += len;
    return cp;
}

void Encode(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Maps to the small letter, and a small letter maps to itself, so folding twice changes nothing
// more.
char32_t Fold(char32_t c) {
    if (c >= 'A' && c <= 'Z')
        return c + 32;
    if (c < 0xC0)
        return c;
    if (c <= 0xDE)
        return c == 0xD7 ? c : c + 32; // Latin-1 capitals, not the multiplication sign
    if (c >= 0x100 && c <= 0x137)
        return c | 1; // Latin Extended-A pairs: capital even, small odd
    // Here the odd code is the capital: 0x141 becomes 0x142, and 0x142 stays.
    if (c >= 0x139 && c <= 0x148)
        return (c & 1) ? c + 1 : c; // capital odd in this stretch
    if (c >= 0x14A && c <= 0x177)
        return c | 1;
    if (c == 0x178)
        return 0xFF;
    if (c >= 0x179 && c <= 0x17E)
        return (c & 1) ? c + 1 : c;
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2)
        return c + 32; // Greek capitals
    if (c >= 0x410 && c <= 0x42F)
        return c + 32; // Cyrillic capitals
    if (c >= 0x400 && c <= 0x40F)
        return c + 80;
    return c;
}

} // namespace

bool ValidUtf8(std::string_view s) {
    bool ok = true;
    // Stops at the first bad sequence; an empty text is valid.
    for (std::size_t i = 0; i < s.size() && ok;)
        Decode(s, i, &ok);
    return ok;
}

std::size_t Utf8Length(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n)
        Decode(s, i);
    return n;
}

std::string FoldCase(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b));
            ++i;
            continue;
        }
        // Decode moves i on, so the start is kept for copying the original byte.
        const std::size_t start = i;
        bool ok = true;
        const char32_t cp = Decode(s, i, &ok);
        // Writing 0xFFFD instead would make different bad bytes equal and the text longer.
        if (!ok)
            out.append(s.substr(start, 1)); // keep a stray byte as it is
        else
            Encode(Fold(cp), out);
    }
    return out;
}

int CompareText(std::string_view a, std::string_view b, bool caseInsensitive) {
    if (caseInsensitive) {
        // Plain ASCII is folded on the fly; anything else folds the rest of both texts.
        std::size_t i = 0;
        for (; i < a.size() && i < b.size(); ++i) {
            auto ca = static_cast<unsigned char>(a[i]);
            auto cb = static_cast<unsigned char>(b[i]);
            // Both texts matched as ASCII up to i, so i starts a character in each and the folded
            // rests alone decide the result.
            if (ca >= 0x80 || cb >= 0x80)
                return CompareText(FoldCase(a.substr(i)), FoldCase(b.substr(i)), false);
            if (ca >= 'A' && ca <= 'Z')
                ca += 32;
            if (cb >= 'A' && cb <= 'Z')
                cb += 32;
            if (ca != cb)
                return ca < cb ? -1 : 1;
        }
        // One text starts with the other here, and the shorter one sorts first.
        if (a.size() == b.size())
            return 0;
        return a.size() < b.size() ? -1 : 1;
    }
    const int c = a.compare(b); // byte order of UTF-8 is code point order
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool StartsWith(std::string_view s, std::string_view prefix, bool caseInsensitive) {
    if (!caseInsensitive)
        return s.substr(0, prefix.size()) == prefix;
    // Plain ASCII folds byte by byte; anything else folds both texts whole.
    bool ascii = true;
    std::size_t i = 0;
    for (; i < prefix.size() && i < s.size(); ++i) {
        auto a = static_cast<unsigned char>(s[i]);
        auto b = static_cast<unsigned char>(prefix[i]);
        if (a >= 0x80 || b >= 0x80) {
            ascii = false;
            break;
        }
        if (a >= 'A' && a <= 'Z')
            a += 32;
        if (b >= 'A' && b <= 'Z')
            b += 32;
        if (a != b)
            return false;
    }
    // If s ran out first, i is below the prefix length and there is no match. An empty prefix
    // matches any text.
    if (ascii)
        return i == prefix.size();
    const std::string fs = FoldCase(s);
    const std::string fp = FoldCase(prefix);
    // substr stops at the end of a short text, which then differs from the prefix in length.
    return std::string_view(fs).substr(0, fp.size()) == fp;
}

} // namespace dataset::detail
