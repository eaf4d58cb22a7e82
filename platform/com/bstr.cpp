/*
 * Allocates, resizes and frees length-prefixed UTF-16 strings, converts between UTF-8 and UTF-16,
 * and wraps the strings in an owning class. Every allocation goes through AllocBytes and every
 * release through SysFreeString, which must agree on where the block starts. The C-style functions
 * report failure with null or 0, while the constructors of Bstr throw std::bad_alloc. A null
 * string and an allocated empty one both have length 0 but stay distinct when copied.
 */
#include "com/bstr.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace {

// The byte length sits in the 4 bytes before the characters; two zero bytes follow them.
constexpr size_t kPrefix = sizeof(uint32_t);

// Steps back from the characters to the prefix; b must be non-null and come from AllocBytes.
uint32_t& ByteLength(BSTR b) {
    return *reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(b) - kPrefix);
}

BSTR AllocBytes(const void* data, size_t bytes) {
    // Keeps the total, with prefix, terminator and padding byte, within 32 bits.
    if (bytes > std::numeric_limits<uint32_t>::max() - kPrefix - sizeof(OLECHAR) - 1)
        return nullptr;
    // Round up so that an odd byte length still ends with a whole zero character.
    const size_t total = kPrefix + bytes + sizeof(OLECHAR) + (bytes & 1);
    auto* block = static_cast<char*>(std::malloc(total));
    if (!block)
        return nullptr;
    const uint32_t len = static_cast<uint32_t>(bytes);
    std::memcpy(block, &len, kPrefix);
    char* chars = block + kPrefix;
    // Without source data the characters are zeroed, so callers can ask for a blank buffer of a
    // given length.
    if (data)
        std::memcpy(chars, data, bytes);
    else
        std::memset(chars, 0, bytes);
    std::memset(chars + bytes, 0, total - kPrefix - bytes);
    return reinterpret_cast<BSTR>(chars);
}

size_t ZeroTerminatedLength(const OLECHAR* s) {
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

} // namespace

BSTR SysAllocString(const OLECHAR* s) {
    if (!s)
        return nullptr;
    return AllocBytes(s, ZeroTerminatedLength(s) * sizeof(OLECHAR));
}

BSTR SysAllocStringLen(const OLECHAR* s, UINT len) {
    if (len > std::numeric_limits<uint32_t>::max() / sizeof(OLECHAR))
        return nullptr;
    return AllocBytes(s, size_t{len} * sizeof(OLECHAR));
}

// The length is in bytes and may be odd; SysStringLen then rounds down, so 5 bytes count as 2
// characters.
BSTR SysAllocStringByteLen(const char* s, UINT len) {
    return AllocBytes(s, len);
}

// On a return of 0 the old string is untouched and still belongs to the caller.
INT SysReAllocStringLen(BSTR* b, const OLECHAR* s, UINT len) {
    if (!b)
        return 0;
    // s may point into *b, so the new text is made before the old one is freed.
    BSTR n = SysAllocStringLen(s, len);
    if (!n)
        return 0;
    SysFreeString(*b);
    *b = n;
    return 1;
}

INT SysReAllocString(BSTR* b, const OLECHAR* s) {
    if (!b)
        return 0;
    // A null source succeeds and leaves null, whereas SysReAllocStringLen makes a zeroed string
    // from it.
    if (!s) {
        SysFreeString(*b);
        *b = nullptr;
        return 1;
    }
    const size_t n = ZeroTerminatedLength(s);
    if (n > std::numeric_limits<UINT>::max())
        return 0;
    return SysReAllocStringLen(b, s, static_cast<UINT>(n));
}

void SysFreeString(BSTR b) {
    if (b)
        std::free(reinterpret_cast<char*>(b) - kPrefix);
}

UINT SysStringLen(BSTR b) {
    return b ? ByteLength(b) / sizeof(OLECHAR) : 0;
}

UINT SysStringByteLen(BSTR b) {
    return b ? ByteLength(b) : 0;
}

namespace com {

namespace {
constexpr char32_t kReplacement = 0xFFFD;

// Does no checking: callers must pass a valid code point. 0x20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void AppendUtf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        // For 0x1F600 the remainder is 0xF600, whose upper and lower ten bits give the pair D83D
        // DE00.
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 | (c >> 10));
        out += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
    }
}
} // namespace

std::u16string Utf8ToUtf16(std::string_view in) {
    std::u16string out;
    // Enough for any input, since no sequence yields more UTF-16 units than it has bytes.
    out.reserve(in.size());
    size_t i = 0;
    while (i < in.size()) {
        const auto b0 = static_cast<unsigned char>(in[i]);
        if (b0 < 0x80) {
            out += static_cast<char16_t>(b0);
            ++i;
            continue;
        }
        int extra;
        char32_t c;
        char32_t min;
        // C0 and C1 are left out because they could only start overlong forms of ASCII.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            extra = 1, c = b0 & 0x1F, min = 0x80;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            extra = 2, c = b0 & 0x0F, min = 0x800;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            extra = 3, c = b0 & 0x07, min = 0x10000;
        } else {
            // A continuation byte without a lead, or a lead that is never valid.
            out += static_cast<char16_t>(kReplacement);
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool ok = true;
        for (int k = 0; k < extra; ++k, ++j) {
            if (j >= in.size() || (static_cast<unsigned char>(in[j]) & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (static_cast<unsigned char>(in[j]) & 0x3F);
        }
        // Rejects overlong forms, values past the Unicode range and encoded surrogates: E0 80 80
        // decodes to 0, below the minimum 0x800.
        if (ok && (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)))
            ok = false;
        if (!ok) {
            // One replacement for the lead and the continuation bytes that came with it.
            out += static_cast<char16_t>(kReplacement);
            // Resumes at the byte that broke the sequence, so E2 82 41 gives one replacement and
            // then the letter A.
            i = j > i + 1 ? j : i + 1;
            continue;
        }
        AppendUtf16(out, c);
        i = j;
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view in) {
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        const char16_t u = in[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
            in[i + 1] <= 0xDFFF) {
            const char32_t c = 0x10000 + ((char32_t{u} - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            AppendUtf8(out, c);
            // Skips the low surrogate already used in the pair.
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            // A surrogate without its partner becomes the replacement character, so the output
            // stays valid UTF-8.
            AppendUtf8(out, kReplacement);
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

namespace {
BSTR AllocOrThrow(std::u16string_view s) {
    BSTR b = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    if (!b)
        throw std::bad_alloc();
    return b;
}
} // namespace

Bstr::Bstr(std::u16string_view text) : b_(AllocOrThrow(text)) {}

Bstr::Bstr(std::string_view utf8) : b_(AllocOrThrow(Utf8ToUtf16(utf8))) {}

Bstr::Bstr(const Bstr& o) : b_(o.b_ ? AllocOrThrow(o.view()) : nullptr) {}

Bstr& Bstr::operator=(const Bstr& o) {
    if (this != &o) {
        // Copies before swapping, so a failed allocation throws with the old text intact; the
        // temporary then frees it.
        Bstr copy(o);
        std::swap(b_, copy.b_);
    }
    return *this;
}

Bstr& Bstr::operator=(Bstr&& o) noexcept {
    // Without this check a self-move would free the string and then keep nothing.
    if (this != &o) {
        reset();
        b_ = std::exchange(o.b_, nullptr);
    }
    return *this;
}

Bstr Bstr::Empty() {
    return Attach(AllocOrThrow({}));
}

Bstr Bstr::Copy(BSTR b) {
    return b ? Attach(AllocOrThrow(BstrView(b))) : Bstr();
}

HRESULT Bstr::CopyTo(BSTR* out) const {
    if (!out)
        return E_POINTER;
    *out = CopyBstr(b_);
    // A null result is an error only when there was a string to copy.
    return *out || !b_ ? S_OK : E_OUTOFMEMORY;
}

// Hands ownership to the caller, who frees it with SysFreeString; a failed string allocation comes
// back as null.
BSTR AllocBstr(std::string_view utf8) {
    const std::u16string s = Utf8ToUtf16(utf8);
    return SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
}

} // namespace com
