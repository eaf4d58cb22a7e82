// Arbitrary text through the GUID parser and formatter, and through the UTF-8 / UTF-16
// conversions of the text type.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "com/bstr.h"
#include "com/types.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto g = com::ParseGuid(text)) {
        // A text that parses formats back to itself, up to the case of its digits.
        const std::string upper = com::FormatGuid(*g);
        const std::string lower = com::FormatGuid(*g, true);
        if (upper.size() != text.size() || com::ParseGuid(upper) != g || com::ParseGuid(lower) != g)
            std::abort();
        for (size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            const char u = c >= 'a' && c <= 'f' ? static_cast<char>(c - 32) : c;
            if (u != upper[i])
                std::abort();
        }
    }

    // Conversion never fails and always yields valid text, so converting the result
    // back and forth changes nothing.
    const std::u16string wide = com::Utf8ToUtf16(text);
    const std::string narrow = com::Utf16ToUtf8(wide);
    if (com::Utf8ToUtf16(narrow) != wide)
        std::abort();
    std::u16string raw(size / 2, u'\0');
    std::memcpy(raw.data(), data, raw.size() * sizeof(char16_t));
    const std::string fromRaw = com::Utf16ToUtf8(raw);
    if (com::Utf16ToUtf8(com::Utf8ToUtf16(fromRaw)) != fromRaw)
        std::abort();

    com::Bstr b(text);
    if (b.Utf8() != narrow)
        std::abort();
    return 0;
}
