/*
 * Implements the VARIANT operations (init, clear, copy, dereference, change type) and the owning
 * com::Variant class built on them. A copy or conversion first builds its result in a local
 * VARIANT, and Commit then clears the destination and moves the result in, so a failure while
 * building leaves the destination as it was. Conversions between scalar types pass through Number,
 * which keeps integers exact instead of forcing them through double. The destination of a copy or
 * conversion must be initialised beforehand, because clearing it reads its vt. The class turns
 * failed copies into exceptions, while the free functions report an HRESULT.
 */
#include "com/variant.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <new>

#include "com/dispatch.h"
#include "com/errorinfo.h"
#include "com/safearray.h"

namespace {

// Types a VARIANT may hold by value here.
bool IsValueType(VARTYPE t) {
    switch (t) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_ERROR:
    case VT_BOOL:
    case VT_UNKNOWN:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
        return true;
    default:
        return false;
    }
}

// The element types an array in a VARIANT may have.
bool IsArrayElementType(VARTYPE t) {
    // VT_VARIANT is accepted as an element although it is no value type on its own, and VT_CY is
    // refused here although a VARIANT may hold one by value.
    return t != VT_EMPTY && t != VT_NULL && t != VT_CY && (IsValueType(t) || t == VT_VARIANT);
}

// Checks the flag bits apart from the base type, since the permitted base types differ per flag
// combination. VT_VARIANT alone is refused, but VT_BYREF | VT_VARIANT and VT_ARRAY | VT_VARIANT
// pass; VT_BYREF | VT_EMPTY is refused because there is no value to point at. Any other flag bit
// makes the type invalid.
bool IsValid(VARTYPE vt) {
    const VARTYPE base = vt & VT_TYPEMASK;
    const VARTYPE flags = vt & ~VT_TYPEMASK;
    if (flags == 0)
        return IsValueType(base);
    if (flags == VT_ARRAY || flags == (VT_ARRAY | VT_BYREF))
        return IsArrayElementType(base);
    if (flags == VT_BYREF)
        return base == VT_VARIANT || (IsValueType(base) && base != VT_EMPTY && base != VT_NULL);
    return false;
}

// Copies src into the uninitialised dest (src by value or by reference, as it is).
HRESULT CopyRaw(VARIANT* dest, const VARIANT* src) {
    *dest = *src;
    // A by-reference value does not own its target, so the copied pointer is all that is needed.
    if (src->vt & VT_BYREF)
        return S_OK;
    if (src->vt & VT_ARRAY) {
        // The bitwise copy left dest pointing at the source's array. Dropping that pointer first
        // keeps two VARIANTs from owning the same array.
        dest->parray = nullptr;
        const HRESULT hr = SafeArrayCopy(src->parray, &dest->parray);
        if (FAILED(hr))
            VariantInit(dest);
        return hr;
    }
    switch (src->vt) {
    case VT_BSTR:
        if (src->bstrVal) {
            // A null string stays null through the bitwise copy, so a null result here can only
            // mean that the copy failed.
            dest->bstrVal = com::CopyBstr(src->bstrVal);
            if (!dest->bstrVal) {
                VariantInit(dest);
                return E_OUTOFMEMORY;
            }
        }
        break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
        // The bitwise copy duplicated the pointer without counting it. The same union slot serves
        // both interface types.
        if (src->punkVal)
            src->punkVal->AddRef();
        break;
    default:
        break;
    }
    return S_OK;
}

// An owned copy of what the by-reference src points at, into the uninitialised dest.
HRESULT CopyDereferenced(VARIANT* dest, const VARIANT* src) {
    VariantInit(dest);
    if (!src->byref)
        return E_INVALIDARG;
    // Only the by-reference flag is removed, so base may still carry VT_ARRAY.
    const VARTYPE base = src->vt & ~VT_BYREF;
    if (base == VT_VARIANT) {
        // One level deep: a reference to a reference is refused.
        if (src->pvarVal->vt & VT_BYREF)
            return E_INVALIDARG;
        if (!IsValid(src->pvarVal->vt))
            return DISP_E_BADVARTYPE;
        return CopyRaw(dest, src->pvarVal);
    }
    // v merely borrows what src points at: strings, arrays and interfaces are placed in it
    // uncounted and uncopied. CopyRaw then makes the owned copy, so v must not be cleared.
    VARIANT v;
    v.wReserved1 = v.wReserved2 = v.wReserved3 = 0;
    v.llVal = 0;
    v.vt = base;
    if (base & VT_ARRAY) {
        v.parray = *src->pparray;
        return CopyRaw(dest, &v);
    }
    switch (base) {
    case VT_I1:
        v.cVal = *src->pcVal;
        break;
    case VT_UI1:
        v.bVal = *src->pbVal;
        break;
    case VT_I2:
        v.iVal = *src->piVal;
        break;
    case VT_UI2:
        v.uiVal = *src->puiVal;
        break;
    case VT_BOOL:
        v.boolVal = *src->pboolVal;
        break;
    case VT_I4:
        v.lVal = *src->plVal;
        break;
    case VT_UI4:
        v.ulVal = *src->pulVal;
        break;
    case VT_INT:
        v.intVal = *src->pintVal;
        break;
    case VT_UINT:
        v.uintVal = *src->puintVal;
        break;
    case VT_ERROR:
        v.scode = *src->pscode;
        break;
    case VT_R4:
        v.fltVal = *src->pfltVal;
        break;
    // VT_CY is carried as its raw 64-bit integer; no scaling takes place.
    case VT_I8:
    case VT_CY:
        v.llVal = *src->pllVal;
        break;
    case VT_UI8:
        v.ullVal = *src->pullVal;
        break;
    case VT_R8:
        v.dblVal = *src->pdblVal;
        break;
    case VT_DATE:
        v.date = *src->pdate;
        break;
    case VT_BSTR:
        v.bstrVal = *src->pbstrVal;
        break;
    case VT_UNKNOWN:
        v.punkVal = *src->ppunkVal;
        break;
    case VT_DISPATCH:
        v.pdispVal = *src->ppdispVal;
        break;
    default:
        return DISP_E_BADVARTYPE;
    }
    return CopyRaw(dest, &v);
}

// Puts the finished value into dest, which still holds its old content.
HRESULT Commit(VARIANT* dest, VARIANT& value) {
    const HRESULT hr = VariantClear(dest);
    if (FAILED(hr)) {
        VariantClear(&value);
        return hr;
    }
    *dest = value;
    return S_OK;
}

// ---- conversions

// A number taken from a source value: exactly an integer, or a double.
struct Number {
    bool isInteger = true;
    bool isUnsigned = false;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
};

// The locale strtod_l reads by: "." is the decimal separator whatever the process locale.
locale_t CLocale() {
    // Created once on first use and kept for the life of the process.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t{});
    return c;
}

// Reads a number from text without surrounding blanks: DISP_E_TYPEMISMATCH for a text
// that is no number, DISP_E_OVERFLOW for one beyond the range of a double.
HRESULT ParseNumber(std::u16string_view text, Number& out) {
    // Only ASCII may appear in a number, so the text is narrowed for from_chars.
    std::string s;
    for (char16_t c : text) {
        if (c > 0x7F)
            return DISP_E_TYPEMISMATCH;
        s += static_cast<char>(c);
    }
    std::string_view t(s);
    // One sign at most: from_chars reads a '-' itself but no '+'.
    if (t.starts_with('+')) {
        t.remove_prefix(1);
        // Without this check "+-5" would lose its plus and then be read as -5.
        if (t.starts_with('-'))
            return DISP_E_TYPEMISMATCH;
    }
    if (t.empty() || t.starts_with('+'))
        return DISP_E_TYPEMISMATCH;
    // Plain decimal notation only (from_chars would also read "inf" and "nan").
    if (t.find_first_not_of("0123456789.eE+-") != std::string_view::npos)
        return DISP_E_TYPEMISMATCH;
    Number n;
    const char* end = t.data() + t.size();
    {
        int64_t v = 0;
        auto r = std::from_chars(t.data(), end, v);
        // Both conditions matter: from_chars stops at the first character it cannot use, so "12.5"
        // parses as 12 with the pointer left at the dot. Such a text must go on to the
        // floating-point attempt.
        if (r.ec == std::errc() && r.ptr == end) {
            n.i = v;
            out = n;
            return S_OK;
        }
        // Reached for integers above the int64_t range, such as 9223372036854775808. The unsigned
        // overload takes no minus sign, so an integer below the int64_t minimum ends up as a
        // double, as does one above the uint64_t maximum.
        uint64_t uv = 0;
        r = std::from_chars(t.data(), end, uv);
        if (r.ec == std::errc() && r.ptr == end) {
            n.isUnsigned = true;
            n.u = uv;
            out = n;
            return S_OK;
        }
    }
    double d = 0;
    const auto r = std::from_chars(t.data(), end, d, std::chars_format::general);
    // An out-of-range result still reports how far the number reached, so "1e400" passes this
    // check while "1e400e" is a type mismatch.
    if (r.ptr != end || (r.ec != std::errc() && r.ec != std::errc::result_out_of_range))
        return DISP_E_TYPEMISMATCH;
    if (r.ec == std::errc::result_out_of_range) {
        // from_chars leaves d as it was; strtod_l tells overflow (infinity) from
        // underflow, which reads as zero.
        const std::string terminated(t);
        // "1e400" comes back as infinity and is refused; "1e-400" does not, and becomes 0.
        if (std::isinf(strtod_l(terminated.c_str(), nullptr, CLocale())))
            return DISP_E_OVERFLOW;
        d = 0;
    }
    n.isInteger = false;
    n.d = d;
    out = n;
    return S_OK;
}

// Folds ASCII letters only, which is enough for the fixed words it is used with and independent of
// the locale.
bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? c + 32 : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// Strips spaces and tabs only. A line break stays in the text and makes the number parser refuse
// it.
std::u16string_view Trimmed(std::u16string_view s) {
    while (!s.empty() && (s.front() == u' ' || s.front() == u'\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == u' ' || s.back() == u'\t'))
        s.remove_suffix(1);
    return s;
}

// Expects a freshly constructed n and a by-value v, since fields already at their defaults are not
// written. Types with no numeric reading here, among them VT_NULL, VT_ERROR, VT_CY, arrays and
// interfaces, give DISP_E_TYPEMISMATCH.
HRESULT ToNumber(const VARIANT& v, Number& n) {
    switch (v.vt) {
    case VT_EMPTY:
        n.i = 0;
        return S_OK;
    case VT_I1:
        // The cast fixes the sign whatever the signedness of CHAR: the byte 0xFF is read as -1.
        n.i = static_cast<signed char>(v.cVal);
        return S_OK;
    case VT_UI1:
        n.i = v.bVal;
        return S_OK;
    case VT_I2:
        n.i = v.iVal;
        return S_OK;
    case VT_UI2:
        n.i = v.uiVal;
        return S_OK;
    case VT_BOOL:
        // Any nonzero stored value counts as true and becomes -1, so a boolean holding 1 also
        // converts to -1.
        n.i = v.boolVal ? -1 : 0;
        return S_OK;
    case VT_I4:
        n.i = v.lVal;
        return S_OK;
    case VT_UI4:
        // Every 32-bit unsigned value fits int64_t, so the unsigned flag is needed for VT_UI8
        // alone among the integer types.
        n.i = v.ulVal;
        return S_OK;
    case VT_INT:
        n.i = v.intVal;
        return S_OK;
    case VT_UINT:
        n.i = v.uintVal;
        return S_OK;
    case VT_I8:
        n.i = v.llVal;
        return S_OK;
    case VT_UI8:
        n.isUnsigned = true;
        n.u = v.ullVal;
        return S_OK;
    case VT_R4:
        n.isInteger = false;
        n.d = v.fltVal;
        return S_OK;
    case VT_R8:
        n.isInteger = false;
        n.d = v.dblVal;
        return S_OK;
    case VT_DATE:
        n.isInteger = false;
        n.d = v.date;
        return S_OK;
    case VT_BSTR: {
        const auto t = Trimmed(com::BstrView(v.bstrVal));
        // The words are tried before the number parser, which would refuse their letters. They
        // yield the same -1 and 0 as a real VT_BOOL.
        if (EqualsIgnoreCase(t, u"True")) {
            n.i = -1;
            return S_OK;
        }
        if (EqualsIgnoreCase(t, u"False")) {
            n.i = 0;
            return S_OK;
        }
        return ParseNumber(t, n);
    }
    default:
        return DISP_E_TYPEMISMATCH;
    }
}

// Integers beyond 2^53 in magnitude may lose their low digits here; code that needs exact integers
// goes through ToInteger instead.
double AsDouble(const Number& n) {
    if (!n.isInteger)
        return n.d;
    return n.isUnsigned ? static_cast<double>(n.u) : static_cast<double>(n.i);
}

// The integer in [lo, hi] that n stands for; a double rounds half to even.
template <class T>
HRESULT ToInteger(const Number& n, T& out) {
    using L = std::numeric_limits<T>;
    if (n.isInteger) {
        if (n.isUnsigned) {
            if (n.u > static_cast<uint64_t>(L::max()))
                return DISP_E_OVERFLOW;
            out = static_cast<T>(n.u);
            return S_OK;
        }
        // The signed and unsigned cases are split because the maximum of uint64_t does not fit
        // int64_t. For unsigned targets the negative test must come first, as the cast of a
        // negative i would give a huge positive number.
        if constexpr (L::is_signed) {
            if (n.i < static_cast<int64_t>(L::min()) || n.i > static_cast<int64_t>(L::max()))
                return DISP_E_OVERFLOW;
        } else {
            if (n.i < 0 || static_cast<uint64_t>(n.i) > static_cast<uint64_t>(L::max()))
                return DISP_E_OVERFLOW;
        }
        out = static_cast<T>(n.i);
        return S_OK;
    }
    // Rejects infinities and also NaN, which would slip through the range comparisons below
    // because each comparison with it is false.
    if (!std::isfinite(n.d))
        return DISP_E_OVERFLOW;
    // Rounding comes before the range check, so 2.5 gives 2 and 3.5 gives 4, while for int8_t
    // 127.5 becomes 128 and overflows but -128.5 becomes -128 and fits.
    const double r = std::nearbyint(n.d); // the default rounding mode: half to even
    // Compared as doubles: the bounds of 64-bit types are exact powers of two there.
    const double lo = static_cast<double>(L::min());
    // Computes max + 1 without integer overflow: for int8_t, 127 / 2 + 1 is 64, doubled to 128;
    // for uint64_t it is 2^63 doubled to 2^64. The largest 64-bit values themselves have no exact
    // double, hence the exclusive bound.
    const double hiExclusive = static_cast<double>(L::max() / 2 + 1) * 2.0;
    if (r < lo || r >= hiExclusive)
        return DISP_E_OVERFLOW;
    out = static_cast<T>(r);
    return S_OK;
}

// Writes the text into a local buffer and then allocates the string in out. VT_EMPTY gives an
// empty string, and flags matters only for booleans. Sources that are already strings do not come
// here, as Convert copies those directly.
HRESULT FormatNumber(const VARIANT& v, VARIANT& out, USHORT flags) {
    char buf[64];
    std::to_chars_result r{};
    char* const end = buf + sizeof buf;
    switch (v.vt) {
    case VT_EMPTY:
        r = {buf, std::errc()};
        break;
    case VT_BOOL:
        if (flags & VARIANT_ALPHABOOL) {
            const char* t = v.boolVal ? "True" : "False";
            r.ptr = buf + std::strlen(t);
            std::memcpy(buf, t, r.ptr - buf);
        } else {
            r = std::to_chars(buf, end, v.boolVal ? -1 : 0);
        }
        break;
    case VT_R4:
        // Formatting as float gives the shortest text that reads back as the same float: 0.1f
        // becomes "0.1", not the longer digits of its double value.
        r = std::to_chars(buf, end, v.fltVal);
        break;
    case VT_R8:
        r = std::to_chars(buf, end, v.dblVal);
        break;
    case VT_DATE:
        // A date is written as its plain number, not as a calendar date.
        r = std::to_chars(buf, end, v.date);
        break;
    // Needs its own case because the default branch prints n.i, which ToNumber leaves at 0 for
    // this type.
    case VT_UI8:
        r = std::to_chars(buf, end, v.ullVal);
        break;
    default: {
        Number n;
        if (FAILED(ToNumber(v, n)))
            return DISP_E_TYPEMISMATCH;
        r = std::to_chars(buf, end, n.i);
        break;
    }
    }
    // The type test protects the words "True" and "False", whose 'e' must stay lower case.
    if (v.vt == VT_R4 || v.vt == VT_R8 || v.vt == VT_DATE) {
        for (char* p = buf; p < r.ptr; ++p)
            if (*p == 'e')
                *p = 'E'; // 1E+20, as automation writes exponents
    }
    // The buffer holds only ASCII, so widening each char yields correct UTF-16.
    std::u16string text(buf, r.ptr);
    out.vt = VT_BSTR;
    out.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!out.bstrVal) {
        VariantInit(&out);
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// Converts the by-value v to type vt into the uninitialised out.
HRESULT Convert(const VARIANT& v, VARTYPE vt, USHORT flags, VARIANT& out) {
    VariantInit(&out);
    // Comes before the refusals below, so VT_NULL, VT_ERROR, VT_CY and arrays can still be
    // converted to their own type.
    if (v.vt == vt)
        return CopyRaw(&out, &v);
    // Any source converts to VT_EMPTY, even one that could convert to nothing else; its value is
    // simply dropped.
    if (vt == VT_EMPTY)
        return S_OK;
    if (vt == VT_NULL || vt == VT_ERROR || vt == VT_CY)
        return DISP_E_TYPEMISMATCH;
    if (v.vt == VT_NULL || v.vt == VT_ERROR || (v.vt & VT_ARRAY) || (vt & VT_ARRAY))
        return DISP_E_TYPEMISMATCH;
    if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
        if (v.vt != VT_UNKNOWN && v.vt != VT_DISPATCH)
            return DISP_E_TYPEMISMATCH;
        out.vt = vt;
        out.punkVal = nullptr;
        // A null interface pointer converts to a null pointer of the other type without an error.
        if (!v.punkVal)
            return S_OK;
        void* p = nullptr;
        const HRESULT hr =
            v.punkVal->QueryInterface(vt == VT_DISPATCH ? IDispatch::iid : IUnknown::iid, &p);
        if (FAILED(hr)) {
            VariantInit(&out);
            return hr == E_NOINTERFACE ? DISP_E_TYPEMISMATCH : hr;
        }
        // QueryInterface already returned a counted reference, which out now owns, so no AddRef
        // follows.
        out.punkVal = static_cast<IUnknown*>(p);
        return S_OK;
    }
    if (v.vt == VT_UNKNOWN || v.vt == VT_DISPATCH)
        return DISP_E_TYPEMISMATCH; // no default member is ever invoked
    if (vt == VT_BSTR)
        return FormatNumber(v, out, flags);

    Number n;
    HRESULT hr = ToNumber(v, n);
    if (FAILED(hr))
        return hr;
    out.llVal = 0;
    switch (vt) {
    case VT_BOOL:
        // Anything but zero is true, including fractions such as 0.5 and NaN.
        out.boolVal = AsDouble(n) != 0 ? VARIANT_TRUE : VARIANT_FALSE;
        break;
    case VT_R4: {
        const double d = AsDouble(n);
        // Only a finite value too large for float, such as 1e39, is an overflow. Infinity and NaN
        // exist in float as well and pass through.
        if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max())
            return DISP_E_OVERFLOW;
        out.fltVal = static_cast<float>(d);
        break;
    }
    case VT_R8:
        out.dblVal = AsDouble(n);
        break;
    case VT_DATE:
        out.date = AsDouble(n);
        break;
    case VT_I1: {
        // Converting through int8_t fixes the accepted range at -128 to 127, whatever the
        // signedness of CHAR.
        int8_t x = 0;
        hr = ToInteger(n, x);
        out.cVal = static_cast<CHAR>(x);
        break;
    }
    case VT_UI1:
        hr = ToInteger(n, out.bVal);
        break;
    case VT_I2:
        hr = ToInteger(n, out.iVal);
        break;
    case VT_UI2:
        hr = ToInteger(n, out.uiVal);
        break;
    case VT_I4:
        hr = ToInteger(n, out.lVal);
        break;
    case VT_UI4:
        hr = ToInteger(n, out.ulVal);
        break;
    case VT_INT:
        hr = ToInteger(n, out.intVal);
        break;
    case VT_UINT:
        hr = ToInteger(n, out.uintVal);
        break;
    case VT_I8:
        hr = ToInteger(n, out.llVal);
        break;
    case VT_UI8:
        hr = ToInteger(n, out.ullVal);
        break;
    default:
        return DISP_E_BADVARTYPE;
    }
    // ToInteger leaves its output unwritten on failure, and out is reset to an empty value.
    if (FAILED(hr)) {
        VariantInit(&out);
        return hr;
    }
    // The type is set last, so each early return above leaves out as VT_EMPTY with nothing to
    // release.
    out.vt = vt;
    return S_OK;
}

} // namespace

// Overwrites v without releasing anything, so it is meant for uninitialised memory or for a value
// whose ownership has moved elsewhere; VariantClear is the one that releases.
void VariantInit(VARIANT* v) {
    if (!v)
        return;
    v->vt = VT_EMPTY;
    v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
    v->llVal = 0;
}

// Releases what v owns and leaves it VT_EMPTY. A by-reference value is only forgotten and its
// target stays untouched. On an invalid type, or when the array cannot be destroyed, v keeps its
// content and the error is returned.
HRESULT VariantClear(VARIANT* v) {
    if (!v)
        return E_INVALIDARG;
    if (!IsValid(v->vt))
        return DISP_E_BADVARTYPE;
    if (!(v->vt & VT_BYREF)) {
        if (v->vt & VT_ARRAY) {
            const HRESULT hr = SafeArrayDestroy(v->parray);
            if (FAILED(hr))
                return hr;
        } else if (v->vt == VT_BSTR) {
            SysFreeString(v->bstrVal);
        } else if ((v->vt == VT_UNKNOWN || v->vt == VT_DISPATCH) && v->punkVal) {
            v->punkVal->Release();
        }
    }
    VariantInit(v);
    return S_OK;
}

// Keeps a by-reference source by reference; VariantCopyInd is the variant of this that follows the
// pointer. Copying before dest is cleared also keeps a source usable that lives inside something
// dest owns.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
    if (!dest || !src)
        return E_INVALIDARG;
    if (dest == src)
        return S_OK;
    if (!IsValid(src->vt))
        return DISP_E_BADVARTYPE;
    VARIANT value;
    const HRESULT hr = CopyRaw(&value, src);
    if (FAILED(hr))
        return hr;
    return Commit(dest, value);
}

// The result in dest is never by reference. Here dest may be src itself: the target is copied out
// before the reference is replaced.
HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src) {
    if (!dest || !src)
        return E_INVALIDARG;
    if (!IsValid(src->vt))
        return DISP_E_BADVARTYPE;
    if (!(src->vt & VT_BYREF))
        return VariantCopy(dest, src);
    VARIANT value;
    const HRESULT hr = CopyDereferenced(&value, src);
    if (FAILED(hr))
        return hr;
    return Commit(dest, value);
}

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt) {
    if (!dest || !src)
        return E_INVALIDARG;
    if (!IsValid(src->vt))
        return DISP_E_BADVARTYPE;
    // A conversion always yields an owned value, so a by-reference target type is refused.
    // VT_VARIANT alone already fails IsValid.
    if (!IsValid(vt) || (vt & VT_BYREF))
        return DISP_E_BADVARTYPE;
    // Only a by-reference source needs a copy; a by-value one is read where it is, as
    // Convert finishes reading before Commit touches dest (which may be src).
    com::Variant dereferenced;
    const VARIANT* input = src;
    HRESULT hr = S_OK;
    if (src->vt & VT_BYREF) {
        // The copy belongs to the local Variant and serves as input for Convert, which expects a
        // by-value source.
        hr = VariantCopyInd(&dereferenced, src);
        if (FAILED(hr))
            return hr;
        input = &dereferenced;
    }
    VARIANT value;
    hr = Convert(*input, vt, flags, value);
    if (FAILED(hr))
        return hr;
    return Commit(dest, value);
}

namespace com {

namespace {
void CopyOrThrow(VARIANT* dest, const VARIANT* src) {
    const HRESULT hr = VariantCopy(dest, src);
    if (hr == E_OUTOFMEMORY)
        throw std::bad_alloc();
    if (FAILED(hr))
        throw Error(hr);
}
} // namespace

// Delegating to the default constructor first matters: VariantCopy clears its destination, which
// must therefore be a valid empty value by then.
Variant::Variant(const Variant& o) : Variant() {
    CopyOrThrow(this, &o);
}

Variant::Variant(const VARIANT& o) : Variant() {
    CopyOrThrow(this, &o);
}

// Takes the bits and empties the source, so strings, arrays and references keep exactly one owner
// and no count changes.
Variant::Variant(Variant&& o) noexcept : VARIANT(static_cast<VARIANT&>(o)) {
    VariantInit(&o);
}

Variant& Variant::operator=(const Variant& o) {
    if (this != &o)
        CopyOrThrow(this, &o);
    return *this;
}

Variant& Variant::operator=(Variant&& o) noexcept {
    // Without this test a self-move would clear the value before taking it.
    if (this != &o) {
        VariantClear(this);
        static_cast<VARIANT&>(*this) = static_cast<VARIANT&>(o);
        VariantInit(&o);
    }
    return *this;
}

Variant::Variant(const Bstr& s) : Variant() {
    BSTR copy = nullptr;
    // The copy goes to a local first; vt is switched to VT_BSTR only once there is a string to
    // own. Any failure is reported as bad_alloc.
    if (FAILED(s.CopyTo(&copy)))
        throw std::bad_alloc();
    vt = VT_BSTR;
    bstrVal = copy;
}

// Adds a reference of its own, so the caller keeps the one it holds. A null p gives a VT_UNKNOWN
// value with a null pointer, not an empty one.
Variant::Variant(IUnknown* p) : Variant() {
    vt = VT_UNKNOWN;
    punkVal = p;
    if (p)
        p->AddRef();
}

Variant::Variant(IDispatch* p) : Variant() {
    vt = VT_DISPATCH;
    pdispVal = p;
    if (p)
        p->AddRef();
}

HRESULT Variant::CopyTo(VARIANT* out) const {
    if (!out)
        return E_POINTER;
    // Treats out as uninitialised memory: former content is not released, so a caller reusing a
    // VARIANT has to clear it first. If the copy fails, out is left empty.
    VariantInit(out);
    return VariantCopy(out, this);
}

} // namespace com
