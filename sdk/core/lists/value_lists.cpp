/*
 * Supplies the typed lists with their VARIANT conversions and their narrower views of the item at
 * the cursor. Incoming values pass through Converted, which throws com::Error on failure, and the
 * integer, byte and word lists all exchange VT_I4. The bodies of the inserts and cursor accessors
 * run inside Guard or Get. Narrowing an integer keeps its low bits and reports no error.
 */
#include <limits>

#include "com/activation/activation.h"
#include "core/lists/list_classes.h"

namespace marlix {

namespace {

// value converted to vt by the usual VARIANT rules; the conversion's HRESULT when it cannot.
com::Variant Converted(const VARIANT& value, VARTYPE vt, const char* what) {
    com::Variant out;
    const HRESULT hr = VariantChangeType(&out, &value, 0, vt);
    if (FAILED(hr))
        throw com::Error(hr, std::string("The value cannot be converted to ") + what + ".");
    return out;
}

// Overwrites out without releasing what it held, so out must not own a string or object on entry.
void I4(LONG value, VARIANT* out) {
    VariantInit(out);
    out->vt = VT_I4;
    out->lVal = value;
}

} // namespace

void TIntegerList::ToVariant(LONG value, VARIANT* out) {
    I4(value, out);
}

LONG TIntegerList::FromVariant(const VARIANT& value) {
    return Converted(value, VT_I4, "an integer").lVal;
}

HRESULT TIntegerList::Insert(LONG index, LONG value) {
    return Guard([&] { InsertItem(index, value); });
}

HRESULT TIntegerList::get_ItemAsWord(USHORT* out) {
    // Only the low 16 bits are read: 0x12345 gives 0x2345, and -1 gives 65535.
    return Get(out, [&] { return static_cast<USHORT>(AtCursor() & 0xFFFF); });
}

HRESULT TIntegerList::put_ItemAsWord(USHORT value) {
    // Replaces the whole item, clearing its upper 16 bits; 65535 is stored as 65535, not -1.
    return Guard([&] { AtCursor() = static_cast<LONG>(value); });
}

HRESULT TIntegerList::get_ItemAsByte(BYTE* out) {
    return Get(out, [&] { return static_cast<BYTE>(AtCursor() & 0xFF); });
}

HRESULT TIntegerList::put_ItemAsByte(BYTE value) {
    return Guard([&] { AtCursor() = static_cast<LONG>(value); });
}

void TGuidList::ToVariant(const GUID& value, VARIANT* out) {
    // Detach hands the string over to out, whose holder must then clear it.
    com::Variant text(com::FormatGuid(value));
    *out = text.Detach();
}

GUID TGuidList::FromVariant(const VARIANT& value) {
    const com::Variant text = Converted(value, VT_BSTR, "a text");
    CLSID clsid{};
    // A BSTR may be null, so a literal stands in for it and the parser gets a valid pointer.
    const HRESULT hr =
        CLSIDFromString(text.bstrVal ? static_cast<LPCOLESTR>(text.bstrVal) : u"", &clsid);
    if (FAILED(hr))
        throw com::Error(hr, "The text is not a GUID in registry form.");
    return clsid;
}

void TDoubleList::ToVariant(double value, VARIANT* out) {
    VariantInit(out);
    out->vt = VT_R8;
    out->dblVal = value;
}

double TDoubleList::FromVariant(const VARIANT& value) {
    return Converted(value, VT_R8, "a floating-point number").dblVal;
}

HRESULT TDoubleList::get_ItemAs32Bit(float* out) {
    return Get(out, [&] {
        // From half a unit above the largest float on, the nearest float is an infinity (the
        // cast alone is not defined there).
        constexpr double kOverflow = 0x1.ffffffp+127;
        const double v = AtCursor();
        if (v >= kOverflow)
            return std::numeric_limits<float>::infinity();
        if (v <= -kOverflow)
            return -std::numeric_limits<float>::infinity();
        // NaN fails both comparisons and stays NaN here; finite values within the limits round
        // normally.
        return static_cast<float>(v);
    });
}

HRESULT TDoubleList::put_ItemAs32Bit(float value) {
    return Guard([&] { AtCursor() = static_cast<double>(value); });
}

void TByteList::ToVariant(BYTE value, VARIANT* out) {
    I4(value, out);
}

BYTE TByteList::FromVariant(const VARIANT& value) {
    // Out-of-range integers wrap: 300 becomes 44 and -1 becomes 255.
    return static_cast<BYTE>(Converted(value, VT_I4, "an integer").lVal & 0xFF);
}

HRESULT TByteList::Insert(LONG index, BYTE value) {
    return Guard([&] { InsertItem(index, value); });
}

void TWordList::ToVariant(USHORT value, VARIANT* out) {
    I4(value, out);
}

USHORT TWordList::FromVariant(const VARIANT& value) {
    // Wraps likewise: 70000 becomes 4464.
    return static_cast<USHORT>(Converted(value, VT_I4, "an integer").lVal & 0xFFFF);
}

HRESULT TWordList::Insert(LONG index, USHORT value) {
    return Guard([&] { InsertItem(index, value); });
}

} // namespace marlix
