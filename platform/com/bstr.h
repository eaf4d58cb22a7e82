// BSTR: the automation text. A UTF-16 text with an explicit length, allocated by the
// Sys* functions of this library and freed with SysFreeString.
//
// Semantics callers rely on:
// - A null BSTR is a valid value and differs from an allocated empty text: SysStringLen
//   of null is 0, but a method may answer differently to null ("Invalid string index.").
// - The length is stored in front of the characters, so embedded zero characters are
//   kept; a terminating zero character always follows the text, so a BSTR can be read
//   as a zero-terminated UTF-16 string where embedded zeros are not expected.
// - Every BSTR passed across a library border is allocated here (one allocator per
//   process), so any library may free what another allocated.
//
// Texts are UTF-8 inside the system; Utf8ToUtf16 / Utf16ToUtf8 convert at the border.
// Malformed input never fails: an invalid UTF-8 sequence and a lone surrogate each become
// U+FFFD (the replacement character), so a text always converts and round trips of valid
// text are exact.
#pragma once

#include <compare>
#include <string>
#include <string_view>
#include <utility>

#include "com/types.h"

using OLECHAR = char16_t;
using BSTR = OLECHAR*;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using UINT = uint32_t;
using INT = int32_t;

// A new BSTR with the zero-terminated text s; null for a null s (as the platform does).
PLATFORM_API BSTR SysAllocString(const OLECHAR* s);
// A new BSTR of len characters copied from s; with a null s the characters are zeros.
PLATFORM_API BSTR SysAllocStringLen(const OLECHAR* s, UINT len);
// A new BSTR holding len bytes copied from s (zeros for a null s); SysStringByteLen gives
// back len exactly, also when len is odd.
PLATFORM_API BSTR SysAllocStringByteLen(const char* s, UINT len);
// Replaces *b by a copy of the zero-terminated s (s may point into *b). TRUE on success;
// FALSE (and *b unchanged) for a null b or when memory runs out.
PLATFORM_API INT SysReAllocString(BSTR* b, const OLECHAR* s);
PLATFORM_API INT SysReAllocStringLen(BSTR* b, const OLECHAR* s, UINT len);
// Frees b; null is allowed.
PLATFORM_API void SysFreeString(BSTR b);
// Length in characters (0 for null).
PLATFORM_API UINT SysStringLen(BSTR b);
// Length in bytes (0 for null).
PLATFORM_API UINT SysStringByteLen(BSTR b);

namespace com {

// UTF-8 to UTF-16; each invalid sequence (bad lead byte, missing continuation, overlong
// form, surrogate code point, value above U+10FFFF) becomes one U+FFFD.
PLATFORM_API std::u16string Utf8ToUtf16(std::string_view utf8);
// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
PLATFORM_API std::string Utf16ToUtf8(std::u16string_view utf16);

// The characters of a BSTR that the caller does not own.
inline std::u16string_view BstrView(BSTR b) {
    return {b ? b : u"", SysStringLen(b)};
}
inline std::string BstrToUtf8(BSTR b) {
    return Utf16ToUtf8(BstrView(b));
}
// A new BSTR with the characters of b, embedded zeros included; null for a null b, and
// null when memory runs out (so a caller tells that apart by b being set).
inline BSTR CopyBstr(BSTR b) {
    return b ? SysAllocStringLen(b, SysStringLen(b)) : nullptr;
}

// An owned BSTR. Keeps null apart from empty; copies are deep.
class PLATFORM_API Bstr {
public:
    Bstr() = default; // null
    Bstr(std::nullptr_t) {}
    explicit Bstr(std::u16string_view text);
    // From UTF-8 text (converted as Utf8ToUtf16 does).
    explicit Bstr(std::string_view utf8);
    explicit Bstr(const char* utf8) : Bstr(std::string_view(utf8 ? utf8 : "")) {}
    Bstr(const Bstr& o);
    Bstr(Bstr&& o) noexcept : b_(std::exchange(o.b_, nullptr)) {}
    ~Bstr() { SysFreeString(b_); }
    Bstr& operator=(const Bstr& o);
    Bstr& operator=(Bstr&& o) noexcept;

    // An allocated text of length 0 (not null).
    static Bstr Empty();
    // A copy of b (null stays null).
    static Bstr Copy(BSTR b);
    // Takes over b, which the caller owned.
    static Bstr Attach(BSTR b) {
        Bstr r;
        r.b_ = b;
        return r;
    }
    // Gives up ownership.
    BSTR Detach() { return std::exchange(b_, nullptr); }
    // Frees what is held and returns the slot for an out parameter.
    BSTR* put() {
        reset();
        return &b_;
    }
    void reset() { SysFreeString(std::exchange(b_, nullptr)); }

    BSTR get() const { return b_; }
    bool IsNull() const { return b_ == nullptr; }
    UINT Length() const { return SysStringLen(b_); }
    std::u16string_view view() const { return BstrView(b_); }
    std::string Utf8() const { return BstrToUtf8(b_); }

    // A new copy for an out parameter: E_POINTER for a null out, E_OUTOFMEMORY when
    // the copy cannot be made; null is copied as null.
    HRESULT CopyTo(BSTR* out) const;

    // Equal when both are null, or both are texts with the same characters.
    friend bool operator==(const Bstr& a, const Bstr& b) {
        return a.IsNull() == b.IsNull() && a.view() == b.view();
    }

private:
    BSTR b_ = nullptr;
};

// A new BSTR from UTF-8 (null only when memory runs out).
PLATFORM_API BSTR AllocBstr(std::string_view utf8);

} // namespace com
