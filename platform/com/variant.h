// VARIANT: the automation value that carries a type tag and one value of that type,
// or a pointer to one (VT_BYREF).
//
// Ownership callers rely on:
// - A VARIANT of VT_BSTR owns its text, of VT_UNKNOWN / VT_DISPATCH one counted
//   reference, of VT_ARRAY | t its array. VariantClear frees exactly that and leaves
//   VT_EMPTY.
// - A VT_BYREF variant owns nothing: it points at storage of the caller. VariantClear
//   only resets it; VariantCopyInd makes an owned copy of what it points at.
// - VariantCopy is deep for texts and arrays and takes a new reference to interfaces.
// - VariantChangeType converts between numbers, VARIANT_BOOL and texts; texts use "." as
//   the decimal separator whatever the locale. Integer targets round half to even, as
//   automation does; a value that does not fit gives DISP_E_OVERFLOW, a text that is no
//   number DISP_E_TYPEMISMATCH.
//
// DATE is the day count from 1899-12-30 with the time of day as the fraction.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "com/bstr.h"
#include "com/types.h"
#include "com/unknown.h"

using VARTYPE = uint16_t;
using WORD = uint16_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using CHAR = char;
using FLOAT = float;
using DOUBLE = double;
using SCODE = int32_t;
using DATE = double;
using VARIANT_BOOL = int16_t;

inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

enum : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_TYPEMASK = 0x0FFF,
};

struct IDispatch;
struct SAFEARRAY;

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        DATE date;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        CHAR cVal;
        USHORT uiVal;
        ULONG ulVal;
        ULONGLONG ullVal;
        INT intVal;
        UINT uintVal;
        BYTE* pbVal;
        SHORT* piVal;
        LONG* plVal;
        LONGLONG* pllVal;
        FLOAT* pfltVal;
        DOUBLE* pdblVal;
        VARIANT_BOOL* pboolVal;
        SCODE* pscode;
        DATE* pdate;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        SAFEARRAY** pparray;
        VARIANT* pvarVal;
        void* byref;
        CHAR* pcVal;
        USHORT* puiVal;
        ULONG* pulVal;
        ULONGLONG* pullVal;
        INT* pintVal;
        UINT* puintVal;
    };
};
using VARIANTARG = VARIANT;

inline constexpr VARIANT_BOOL ToVariantBool(bool b) {
    return b ? VARIANT_TRUE : VARIANT_FALSE;
}

// Sets VT_EMPTY without looking at what was there.
PLATFORM_API void VariantInit(VARIANT* v);
// Frees what v owns and sets VT_EMPTY. E_INVALIDARG for null, DISP_E_BADVARTYPE for a
// type this layer does not know (v is then left unchanged), DISP_E_ARRAYISLOCKED for an
// owned array that is locked.
PLATFORM_API HRESULT VariantClear(VARIANT* v);
// Copies src into dest, then frees what dest held (a by-reference src is copied as the
// reference). dest == src is allowed and does nothing. On failure dest is unchanged.
PLATFORM_API HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
// As VariantCopy, but a VT_BYREF src is dereferenced: dest gets an owned copy of the
// value it points at (a VT_VARIANT | VT_BYREF one level deep).
PLATFORM_API HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src);
// Converts src (dereferenced if by reference) to type vt into dest; dest may be src.
// Targets: VT_EMPTY, VT_I1, VT_UI1, VT_I2, VT_UI2, VT_I4, VT_UI4, VT_INT, VT_UINT, VT_I8,
// VT_UI8, VT_R4, VT_R8, VT_DATE, VT_BOOL, VT_BSTR, VT_UNKNOWN and VT_DISPATCH (by
// QueryInterface), and the source type itself (a copy). A boolean becomes the text "-1" or
// "0", or "True" / "False" with VARIANT_ALPHABOOL; a text becomes a boolean from "True" /
// "False" (any case) or a number. Interfaces convert to nothing else (no default member is
// invoked). On failure dest is unchanged.
inline constexpr USHORT VARIANT_ALPHABOOL = 0x02;
PLATFORM_API HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt);

namespace com {

// An owned VARIANT that is cleared when it goes.
class PLATFORM_API Variant : public VARIANT {
public:
    Variant() { VariantInit(this); }
    Variant(const Variant& o);
    Variant(Variant&& o) noexcept;
    explicit Variant(const VARIANT& o);
    ~Variant() { VariantClear(this); }
    Variant& operator=(const Variant& o);
    Variant& operator=(Variant&& o) noexcept;

    // Typed constructors: the variant type follows the C++ type.
    explicit Variant(int16_t v) : Variant() { vt = VT_I2, iVal = v; }
    explicit Variant(int32_t v) : Variant() { vt = VT_I4, lVal = v; }
    explicit Variant(int64_t v) : Variant() { vt = VT_I8, llVal = v; }
    explicit Variant(uint8_t v) : Variant() { vt = VT_UI1, bVal = v; }
    explicit Variant(float v) : Variant() { vt = VT_R4, fltVal = v; }
    explicit Variant(double v) : Variant() { vt = VT_R8, dblVal = v; }
    // VT_BOOL (VARIANT_TRUE / VARIANT_FALSE).
    explicit Variant(bool v) : Variant() { vt = VT_BOOL, boolVal = ToVariantBool(v); }
    // VT_BSTR holding a copy; a null Bstr gives a VT_BSTR with a null text.
    explicit Variant(const Bstr& s);
    explicit Variant(std::u16string_view s) : Variant(Bstr(s)) {}
    explicit Variant(std::string_view utf8) : Variant(Bstr(utf8)) {}
    explicit Variant(const char* utf8) : Variant(Bstr(utf8)) {}
    // VT_UNKNOWN / VT_DISPATCH with a new reference (a null pointer is kept as null).
    explicit Variant(IUnknown* p);
    explicit Variant(IDispatch* p);

    // A by-reference variant pointing at the caller's storage (owns nothing).
    static Variant ByRef(VARTYPE type, void* p) {
        Variant r;
        r.vt = static_cast<VARTYPE>(type | VT_BYREF);
        r.byref = p;
        return r;
    }

    // Takes over the content of v (which is left VT_EMPTY).
    static Variant Attach(VARIANT& v) {
        Variant r;
        static_cast<VARIANT&>(r) = v;
        VariantInit(&v);
        return r;
    }
    // Moves the content out into a plain VARIANT the caller then owns.
    VARIANT Detach() {
        VARIANT r = *this;
        VariantInit(this);
        return r;
    }
    // Copies into an out parameter (E_POINTER for null).
    HRESULT CopyTo(VARIANT* out) const;
    HRESULT Clear() { return VariantClear(this); }
    // Converts in place.
    HRESULT ChangeType(VARTYPE type) { return VariantChangeType(this, this, 0, type); }
};

} // namespace com
