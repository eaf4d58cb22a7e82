// Internal to platform_inifile: how the bytes of an INI file become UTF-8 text, and the one
// case-insensitive comparison that names and words use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace inifile::detail {

struct DecodedText {
    std::string utf8;  // without byte-order mark
    bool bom = false;  // the file started with a UTF-8 byte-order mark
    bool crlf = false; // the file's first line ends with CR LF
};

// Checks that `bytes` are text and converts them to UTF-8 (bytes outside valid UTF-8 are
// Windows-1252). Returns why the bytes are not text, without the file name.
std::optional<std::string> DecodeText(std::string_view bytes, DecodedText& out);

// Whether `s` is valid UTF-8 (no overlong forms, surrogates or code points above U+10FFFF).
bool IsValidUtf8(std::string_view s);

// Equal but for the case of ASCII letters, as the Windows calls compare names; other bytes
// (UTF-8 included) must match exactly.
bool EqualsNoCase(std::string_view a, std::string_view b);

} // namespace inifile::detail
