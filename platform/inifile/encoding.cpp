/*
 * Turns the raw bytes of a file into UTF-8, or tells in which line and why they are no text.
 * DecodeText walks the bytes once: a valid UTF-8 sequence, as measured by Utf8SequenceLength, is
 * copied, and other high bytes are taken singly as Windows-1252 and encoded by AppendUtf8, so one
 * file may mix both. IsValidUtf8 relies on the same measure, so both agree on what UTF-8 is.
 * Nothing is kept between calls.
 */
#include "inifile/encoding.h"

#include <array>
#include <cstdint>
#include <cstdio>

namespace inifile::detail {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Code points of Windows-1252 bytes 0x80..0x9F; 0 where the code page has no character.
constexpr std::array<char32_t, 32> kCp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        // Three bytes are enough, as no caller passes a code point above U+FFFF. The euro sign
        // 0x20AC splits into 2, 0x02 and 0x2C and gives E2 82 AC.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Length of the valid UTF-8 sequence starting at `i`, or 0 when there is none.
size_t Utf8SequenceLength(std::string_view s, size_t i) {
    // Read as unsigned, or the range tests below would fail for high bytes where char is signed.
    // `i` must lie inside `s`.
    auto at = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    const uint8_t b = at(i);
    if (b < 0x80) {
        return 1;
    }
    size_t len = 0;
    uint8_t lo = 0x80, hi = 0xBF; // range of the second byte
    // C0 and C1 could only begin overlong forms, and 80 to BF only continue a sequence, so neither
    // counts as a start.
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        if (b == 0xE0) {
            lo = 0xA0; // no overlong forms
        } else if (b == 0xED) {
            hi = 0x9F; // no surrogates
        }
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        if (b == 0xF0) {
            lo = 0x90;
        } else if (b == 0xF4) {
            hi = 0x8F; // nothing above U+10FFFF
        }
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid, and the reads below must not go past
    // it.
    if (i + len > s.size()) {
        return 0;
    }
    if (at(i + 1) < lo || at(i + 1) > hi) {
        return 0;
    }
    for (size_t k = 2; k < len; ++k) {
        if ((at(i + k) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return len;
}

std::string Where(std::string_view s, size_t offset) {
    size_t line = 1;
    for (size_t k = 0; k < offset; ++k) {
        // The comparison adds 1 for each LF before the offset, so the first line is number 1.
        line += s[k] == '\n';
    }
    return "line " + std::to_string(line);
}

std::string Hex(uint8_t b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", b);
    return buf;
}

} // namespace

bool IsValidUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const size_t len = Utf8SequenceLength(s, i);
        if (len == 0) {
            return false;
        }
        i += len;
    }
    return true;
}

std::optional<std::string> DecodeText(std::string_view bytes, DecodedText& out) {
    out = DecodedText{};
    // Has to come first: the two marks are not valid UTF-8 and would otherwise be decoded as two
    // Windows-1252 letters.
    if (bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') ||
                              (bytes[0] == '\xFE' && bytes[1] == '\xFF'))) {
        return std::string("UTF-16 text is not supported (save the file as UTF-8)");
    }
    // Noted before the loop, which drops the mark from the text.
    out.bom = bytes.substr(0, 3) == kBom;
    // DOS editors ended text files with Ctrl-Z.
    while (!bytes.empty() && bytes.back() == '\x1A') {
        bytes.remove_suffix(1);
    }

    out.utf8.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<uint8_t>(bytes[i]);
        if (b == 0) {
            return "NUL byte at " + Where(bytes, i) + " (binary data)";
        }
        if ((b < 0x20 && b != '\t' && b != '\r' && b != '\n') || b == 0x7F) {
            return "control character " + Hex(b) + " at " + Where(bytes, i) + " (binary data)";
        }
        // UTF-8 is tried first. C3 A9 is copied as one "é"; a lone E9 before an ASCII letter is no
        // sequence, falls through and is encoded as C3 A9 too.
        if (const size_t len = Utf8SequenceLength(bytes, i); len != 0) {
            // Byte-order marks are no text, wherever editors left them.
            if (bytes.substr(i, len) != kBom) {
                out.utf8.append(bytes.substr(i, len));
            }
            i += len;
            continue;
        }
        // Not UTF-8: a Windows-1252 character.
        if (b < 0xA0) {
            // `b` is at least 0x80 here, since ASCII bytes are sequences of length 1 and were
            // handled above, so the index stays within 0 to 31.
            const char32_t cp = kCp1252High[b - 0x80];
            if (cp == 0) {
                return "byte " + Hex(b) + " at " + Where(bytes, i) +
                       " is neither UTF-8 nor a Windows-1252 character";
            }
            AppendUtf8(out.utf8, cp);
        } else {
            // From A0 up, Windows-1252 bytes equal their code points.
            AppendUtf8(out.utf8, b);
        }
        ++i;
    }

    const size_t lf = out.utf8.find('\n');
    // `lf > 0` guards the look back when the text begins with a line break. Without any LF the
    // answer is false.
    out.crlf = lf != std::string::npos && lf > 0 && out.utf8[lf - 1] == '\r';
    return std::nullopt;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    // Written out instead of using tolower, whose result depends on the locale.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

} // namespace inifile::detail
