/*
 * Tests com::Variant together with the VARIANT functions, with weight on who owns the value.
 * Clearing, by-reference values, copying and moving come first, checked through reference counts
 * and by comparing text pointers. Type conversion follows: a table of ChangeCase rows is run
 * through VariantChangeType and compared with the help of Describe, and a last test takes the
 * cases that do not fit the table. Plain VARIANT variables have no destructor, so where one owns a
 * value the test clears it or hands it on.
 */
#include <gtest/gtest.h>

#include <string>

#include "com/safearray.h"
#include "com/variant.h"
#include "test_objects.h"

namespace {

using com::Variant;

// Clearing must free according to the type: release an interface, free a text, or destroy an array
// along with its elements.
TEST(ComVariant, ClearReleasesWhatItOwns) {
    ComPtr<ProbeObject> probe = ProbeObject::Make();
    {
        // The cast to IUnknown picks VT_UNKNOWN; the same object passed as IDispatch would be
        // stored as VT_DISPATCH.
        Variant v(static_cast<IUnknown*>(static_cast<IProbe*>(probe.get())));
        EXPECT_EQ(v.vt, VT_UNKNOWN);
        EXPECT_EQ(RefCount(probe.get()), 2u);
        EXPECT_EQ(v.Clear(), S_OK);
        // The type must become VT_EMPTY, because the destructor of v runs afterwards and would
        // otherwise release the object again.
        EXPECT_EQ(v.vt, VT_EMPTY);
        EXPECT_EQ(RefCount(probe.get()), 1u);
    }
    // Text and array are freed (the leak checker of the sanitizer run watches this).
    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(u"owned");
    EXPECT_EQ(VariantClear(&text), S_OK);
    EXPECT_EQ(text.vt, VT_EMPTY);

    VARIANT array;
    VariantInit(&array);
    array.vt = VT_ARRAY | VT_BSTR;
    array.parray = SafeArrayCreateVector(VT_BSTR, 0, 2);
    LONG i = 1;
    const com::Bstr element("x");
    // The array keeps its own copy of the text, so clearing has to free that copy and not just the
    // block of pointers.
    ASSERT_EQ(SafeArrayPutElement(array.parray, &i, element.get()), S_OK);
    EXPECT_EQ(VariantClear(&array), S_OK);
}

// When clearing fails, the variant keeps its type and value, so the caller can unlock the array
// and try again.
TEST(ComVariant, ClearRefusesLockedArrayAndUnknownType) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = SafeArrayCreateVector(VT_UI1, 0, 4);
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(v.parray, &data), S_OK);
    EXPECT_EQ(VariantClear(&v), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(v.vt, VT_ARRAY | VT_UI1); // left as it was
    SafeArrayUnaccessData(v.parray);
    EXPECT_EQ(VariantClear(&v), S_OK);

    // v no longer owns anything here, so giving it a type that VariantClear does not accept loses
    // no memory.
    v.vt = 0x0FFF;
    EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

// A by-reference variant holds the address of the caller's variable. The text must survive both
// clears and is freed once, by the caller, at the end.
TEST(ComVariant, ByReferenceOwnsNothing) {
    BSTR text = SysAllocString(u"caller's");
    LONG number = 5;
    VARIANT byRefText = Variant::ByRef(VT_BSTR, &text).Detach();
    EXPECT_EQ(byRefText.vt, VT_BSTR | VT_BYREF);
    // pbstrVal points to the variable text, so reading through it gives the same BSTR and not a
    // copy.
    EXPECT_EQ(*byRefText.pbstrVal, text);

    // Copying keeps the reference; clearing frees nothing.
    Variant copy;
    ASSERT_EQ(VariantCopy(&copy, &byRefText), S_OK);
    EXPECT_EQ(copy.vt, VT_BSTR | VT_BYREF);
    EXPECT_EQ(copy.pbstrVal, &text);
    EXPECT_EQ(copy.Clear(), S_OK);
    EXPECT_EQ(VariantClear(&byRefText), S_OK);
    EXPECT_EQ(com::BstrView(text), u"caller's");

    // Access works in both directions: a value written through the reference lands in number.
    Variant byRefLong = Variant::ByRef(VT_I4, &number);
    *byRefLong.plVal = 9;
    EXPECT_EQ(number, 9);
    SysFreeString(text);
}

// VariantCopyInd follows the pointer and stores a value of its own, so the result no longer
// depends on the caller's variable.
TEST(ComVariant, CopyIndDereferencesIntoAnOwnedCopy) {
    BSTR text = SysAllocString(u"abc");
    LONG number = -42;
    double real = 2.5;
    VARIANT_BOOL flag = VARIANT_TRUE;
    Variant inner(int32_t{17});
    ComPtr<ProbeObject> probe = ProbeObject::Make();
    IDispatch* dispatch = probe.get();

    struct Case {
        const char* name;
        VARTYPE type;
        void* pointer;
        VARTYPE expected;
    };
    // The type drops its VT_BYREF flag in each row. A reference to a VARIANT takes the type of the
    // variant inside, so the one holding 17 comes out as VT_I4.
    const Case cases[] = {
        {"long", VT_I4, &number, VT_I4},        {"double", VT_R8, &real, VT_R8},
        {"bool", VT_BOOL, &flag, VT_BOOL},      {"text", VT_BSTR, &text, VT_BSTR},
        {"variant", VT_VARIANT, &inner, VT_I4}, {"dispatch", VT_DISPATCH, &dispatch, VT_DISPATCH},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Variant ref = Variant::ByRef(c.type, c.pointer);
        Variant out;
        ASSERT_EQ(VariantCopyInd(&out, &ref), S_OK);
        EXPECT_EQ(out.vt, c.expected);
    }

    Variant out;
    const Variant refText = Variant::ByRef(VT_BSTR, &text);
    ASSERT_EQ(VariantCopyInd(&out, &refText), S_OK);
    EXPECT_NE(out.bstrVal, text); // a copy the variant owns
    EXPECT_EQ(com::BstrView(out.bstrVal), u"abc");

    const Variant refDispatch = Variant::ByRef(VT_DISPATCH, &dispatch);
    // out still owns the text from the step before, which this replaces. The new interface
    // reference takes the count from 1 to 2, and Clear takes it back.
    ASSERT_EQ(VariantCopyInd(&out, &refDispatch), S_OK);
    EXPECT_EQ(RefCount(probe.get()), 2u);
    out.Clear();
    EXPECT_EQ(RefCount(probe.get()), 1u);

    const Variant refLong = Variant::ByRef(VT_I4, &number);
    ASSERT_EQ(VariantCopyInd(&out, &refLong), S_OK);
    EXPECT_EQ(out.lVal, -42);

    // A reference to a reference, and a null reference, are refused; out is unchanged.
    Variant refToRef = Variant::ByRef(VT_VARIANT, const_cast<Variant*>(&refLong));
    // refToRef leads to a variant that is itself a reference, and just one level is followed. The
    // LONG from the last success is still in out after both refusals.
    EXPECT_EQ(VariantCopyInd(&out, &refToRef), E_INVALIDARG);
    const Variant nullRef = Variant::ByRef(VT_I4, nullptr);
    EXPECT_EQ(VariantCopyInd(&out, &nullRef), E_INVALIDARG);
    EXPECT_EQ(out.vt, VT_I4);
    SysFreeString(text);
}

// What a copy means depends on the type: texts and arrays are duplicated, while interfaces share
// the object and add a reference.
TEST(ComVariant, CopyIsDeepForTextsAndArraysAndCountsInterfaces) {
    // The length is given as 3 because the text contains a zero character. A copy that stopped
    // there would hold only "x".
    const Variant text(std::u16string_view(u"x\0y", 3));
    Variant copy(text);
    EXPECT_NE(copy.bstrVal, text.bstrVal);
    EXPECT_EQ(com::BstrView(copy.bstrVal), std::u16string_view(u"x\0y", 3));

    // A null text is still a VT_BSTR and must not turn into VT_EMPTY when copied.
    Variant nullText(com::Bstr{});
    ASSERT_EQ(VariantCopy(&copy, &nullText), S_OK); // replaces (and frees) the old text
    EXPECT_EQ(copy.vt, VT_BSTR);
    EXPECT_EQ(copy.bstrVal, nullptr);

    Variant array;
    array.vt = VT_ARRAY | VT_I4;
    array.parray = SafeArrayCreateVector(VT_I4, 0, 3);
    LONG at = 2, value = 99;
    SafeArrayPutElement(array.parray, &at, &value);
    Variant arrayCopy(array);
    ASSERT_NE(arrayCopy.parray, array.parray);
    LONG read = 0;
    ASSERT_EQ(SafeArrayGetElement(arrayCopy.parray, &at, &read), S_OK);
    EXPECT_EQ(read, 99);

    ComPtr<ProbeObject> probe = ProbeObject::Make();
    // probe and object hold one reference each. second makes it 3 for as long as the inner block
    // lasts.
    const Variant object(static_cast<IDispatch*>(probe.get()));
    {
        const Variant second(object);
        EXPECT_EQ(second.pdispVal, object.pdispVal);
        EXPECT_EQ(RefCount(probe.get()), 3u);
    }
    EXPECT_EQ(RefCount(probe.get()), 2u);

    // Clearing the target first would free the source here as well, so this case has to be caught
    // before anything is released.
    EXPECT_EQ(VariantCopy(&copy, &copy), S_OK); // onto itself: nothing happens
    VARIANT bad;
    VariantInit(&bad);
    bad.vt = VT_VARIANT; // only valid by reference
    EXPECT_EQ(VariantCopy(&copy, &bad), DISP_E_BADVARTYPE);
}

// The same BSTR address is expected at each step, which proves that the text was handed over and
// not copied. The giver must end up as VT_EMPTY, or two variants would free one text.
TEST(ComVariant, MoveAttachAndDetachTransferOwnership) {
    Variant a("moved");
    const BSTR raw = a.bstrVal;
    Variant b(std::move(a));
    EXPECT_EQ(a.vt, VT_EMPTY);
    EXPECT_EQ(b.bstrVal, raw);
    VARIANT plain = b.Detach();
    EXPECT_EQ(b.vt, VT_EMPTY);
    Variant back = Variant::Attach(plain);
    EXPECT_EQ(plain.vt, VT_EMPTY);
    EXPECT_EQ(back.bstrVal, raw);

    // out is not initialized, so CopyTo must treat it as raw memory. Clearing it first would act
    // on whatever type value happened to be there.
    VARIANT out;
    ASSERT_EQ(back.CopyTo(&out), S_OK);
    EXPECT_NE(out.bstrVal, raw);
    VariantClear(&out);
    EXPECT_EQ(back.CopyTo(nullptr), E_POINTER);
}

// True is -1, not 1, which is why the table below expects "-1" as the text of a true value and -1
// as its short. Code that compares with VARIANT_TRUE depends on it.
static_assert(VARIANT_TRUE == -1);
static_assert(VARIANT_FALSE == 0);
static_assert(ToVariantBool(true) == VARIANT_TRUE && ToVariantBool(false) == VARIANT_FALSE);

// A VT_DATE: the day count from 1899-12-30, the time of day as the fraction.
Variant Date(DATE days) {
    // Type and value are set by hand because a Variant built from a double becomes VT_R8.
    Variant v;
    v.vt = VT_DATE;
    v.date = days;
    return v;
}

// One row of the conversion table. When hr is a failure, expected is left empty and not looked at.
struct ChangeCase {
    const char* name;
    Variant from;
    VARTYPE to;
    HRESULT hr;
    Variant expected; // compared as text when hr is S_OK
};

// Turns a variant into a string that also shows its type. A text is quoted, and other values get
// their type number in front: a VT_I4 of 12 gives "3:12" and the text gives "'12'", so the two
// never compare as equal.
std::string Describe(const VARIANT& v) {
    Variant text;
    if (v.vt == VT_BSTR)
        return "'" + com::BstrToUtf8(v.bstrVal) + "'";
    // Uses the conversion to text that the table itself tests. A value without a text form gives a
    // question mark.
    if (FAILED(VariantChangeType(&text, &v, 0, VT_BSTR)))
        return "?";
    return std::to_string(v.vt) + ":" + com::BstrToUtf8(text.bstrVal);
}

// Each row converts one value and checks the result, the new type and, on failure, that the target
// was left alone.
TEST(ComVariant, ChangeTypeConvertsNumbersBooleansAndTexts) {
    // Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. Text is read as a number first
    // and then narrowed, so "1.5e3" fits a short as 1500 while "70000" overflows it. A text too
    // large for a double is an overflow even when the target is an integer, but one too small
    // becomes 0. Text that is not a number, including "inf", is a type mismatch.
    const ChangeCase cases[] = {
        {"long to text", Variant(int32_t{-7}), VT_BSTR, S_OK, Variant("-7")},
        {"double to text", Variant(0.1), VT_BSTR, S_OK, Variant("0.1")},
        {"float to text", Variant(2.5f), VT_BSTR, S_OK, Variant("2.5")},
        {"large double to text", Variant(1e20), VT_BSTR, S_OK, Variant("1E+20")},
        {"bool to text", Variant(true), VT_BSTR, S_OK, Variant("-1")},
        {"text to double", Variant("3.25"), VT_R8, S_OK, Variant(3.25)},
        {"text with spaces", Variant(" 12 "), VT_I4, S_OK, Variant(int32_t{12})},
        {"text exponent", Variant("1.5e3"), VT_I2, S_OK, Variant(int16_t{1500})},
        {"text comma decimal", Variant("1,5"), VT_R8, DISP_E_TYPEMISMATCH, {}},
        {"text not a number", Variant("abc"), VT_I4, DISP_E_TYPEMISMATCH, {}},
        {"text infinity", Variant("inf"), VT_R8, DISP_E_TYPEMISMATCH, {}},
        {"empty text", Variant(""), VT_I4, DISP_E_TYPEMISMATCH, {}},
        {"text too large", Variant("70000"), VT_I2, DISP_E_OVERFLOW, {}},
        {"text beyond double", Variant("1e400"), VT_R8, DISP_E_OVERFLOW, {}},
        {"text beyond double to float", Variant("1e400"), VT_R4, DISP_E_OVERFLOW, {}},
        {"negative text beyond double", Variant("-1e400"), VT_I4, DISP_E_OVERFLOW, {}},
        {"text underflow", Variant("1e-400"), VT_R8, S_OK, Variant(0.0)},
        {"text plus then minus", Variant("+-1"), VT_I4, DISP_E_TYPEMISMATCH, {}},
        {"text two pluses", Variant("++1"), VT_I4, DISP_E_TYPEMISMATCH, {}},
        {"text minus then plus", Variant("-+1"), VT_I4, DISP_E_TYPEMISMATCH, {}},
        {"text plus sign", Variant("+5"), VT_I4, S_OK, Variant(int32_t{5})},
        {"text True", Variant("true"), VT_BOOL, S_OK, Variant(true)},
        {"text False", Variant("False"), VT_BOOL, S_OK, Variant(false)},
        {"text number to bool", Variant("2"), VT_BOOL, S_OK, Variant(true)},
        {"half to even down", Variant(2.5), VT_I4, S_OK, Variant(int32_t{2})},
        {"half to even up", Variant(3.5), VT_I4, S_OK, Variant(int32_t{4})},
        {"negative half", Variant(-2.5), VT_I4, S_OK, Variant(int32_t{-2})},
        {"long to byte overflow", Variant(int32_t{300}), VT_UI1, DISP_E_OVERFLOW, {}},
        {"negative to byte", Variant(int32_t{-1}), VT_UI1, DISP_E_OVERFLOW, {}},
        {"double to float overflow", Variant(1e300), VT_R4, DISP_E_OVERFLOW, {}},
        {"double to long overflow", Variant(3e9), VT_I4, DISP_E_OVERFLOW, {}},
        {"bool to short", Variant(true), VT_I2, S_OK, Variant(int16_t{-1})},
        {"zero to bool", Variant(int32_t{0}), VT_BOOL, S_OK, Variant(false)},
        {"five to bool", Variant(int32_t{5}), VT_BOOL, S_OK, Variant(true)},
        {"empty to long", Variant(), VT_I4, S_OK, Variant(int32_t{0})},
        {"long to double", Variant(int32_t{3}), VT_R8, S_OK, Variant(3.0)},
        {"date to double", Date(2.5), VT_R8, S_OK, Variant(2.5)}, // 1900-01-01 12:00
        {"double to date", Variant(2.5), VT_DATE, S_OK, Date(2.5)},
        {"int64 max to text", Variant(int64_t{INT64_MAX}), VT_BSTR, S_OK,
         Variant("9223372036854775807")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The target starts as a VT_I4, so a failed row can show that it kept its type.
        Variant out(int32_t{123});
        EXPECT_EQ(VariantChangeType(&out, &c.from, 0, c.to), c.hr);
        if (c.hr == S_OK) {
            EXPECT_EQ(out.vt, c.to);
            EXPECT_EQ(Describe(out), Describe(c.expected));
        } else {
            EXPECT_EQ(out.vt, VT_I4); // unchanged on failure
        }
    }
}

TEST(ComVariant, ChangeTypeSpecialForms) {
    Variant flag(true), out;
    // With this flag a boolean becomes a word; without it the same value gives "-1", as in the
    // table.
    ASSERT_EQ(VariantChangeType(&out, &flag, VARIANT_ALPHABOOL, VT_BSTR), S_OK);
    EXPECT_EQ(com::BstrView(out.bstrVal), u"True");

    // In place: the text is replaced (and freed) by the number.
    Variant v("42");
    // Source and target are the same variant, so the number must be ready before the old text is
    // freed.
    ASSERT_EQ(v.ChangeType(VT_I4), S_OK);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 42);
    // In place to its own type, and in place by QueryInterface: the value stays alive.
    Variant same("kept");
    ASSERT_EQ(same.ChangeType(VT_BSTR), S_OK);
    EXPECT_EQ(com::BstrView(same.bstrVal), u"kept");

    // A by-reference source is read through its pointer.
    double real = 7.75;
    // The reference is resolved first and the value then converted and rounded, so 7.75 becomes 8.
    const Variant ref = Variant::ByRef(VT_R8, &real);
    ASSERT_EQ(VariantChangeType(&out, &ref, 0, VT_I4), S_OK);
    EXPECT_EQ(out.lVal, 8);

    // Null converts to nothing; objects convert only to object types, by QueryInterface.
    Variant null;
    null.vt = VT_NULL;
    EXPECT_EQ(VariantChangeType(&out, &null, 0, VT_I4), DISP_E_TYPEMISMATCH);
    ComPtr<PlainObject> plain = PlainObject::Make();
    const Variant unknown(static_cast<IUnknown*>(plain.get()));
    // PlainObject does not answer IDispatch. The failed query is reported as a type mismatch, not
    // as E_NOINTERFACE.
    EXPECT_EQ(VariantChangeType(&out, &unknown, 0, VT_DISPATCH), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(VariantChangeType(&out, &unknown, 0, VT_I4), DISP_E_TYPEMISMATCH);
    ComPtr<ProbeObject> probe = ProbeObject::Make();
    const Variant dual(static_cast<IUnknown*>(static_cast<IProbe*>(probe.get())));
    ASSERT_EQ(VariantChangeType(&out, &dual, 0, VT_DISPATCH), S_OK);
    EXPECT_EQ(out.vt, VT_DISPATCH);
    EXPECT_EQ(out.pdispVal, static_cast<IDispatch*>(probe.get()));
    // A conversion produces a value, so a by-reference target type is refused.
    EXPECT_EQ(VariantChangeType(&out, &dual, 0, VT_I4 | VT_BYREF), DISP_E_BADVARTYPE);
    // Gives up the reference that out took as VT_DISPATCH, so it does not count in the comparison
    // below.
    out.Clear();
    Variant inPlace(static_cast<IUnknown*>(static_cast<IProbe*>(probe.get())));
    // probe, dual and inPlace hold one reference each, which makes 3. The conversion adds one for
    // IDispatch and must release the one for IUnknown, so the count is 3 again afterwards.
    const ULONG held = RefCount(probe.get());
    ASSERT_EQ(inPlace.ChangeType(VT_DISPATCH), S_OK);
    EXPECT_EQ(inPlace.pdispVal, static_cast<IDispatch*>(probe.get()));
    EXPECT_EQ(RefCount(probe.get()), held); // one reference traded for another
}

} // namespace
