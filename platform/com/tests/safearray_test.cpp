/*
 * Tests the SAFEARRAY functions and the com helpers that carry arrays in and out of methods. The
 * tests make arrays, change them through the API and then often look straight into pvData to see
 * what is stored. Bounds come first, then locks and element access, then ownership of texts,
 * interfaces and variants through copying and resizing. The last test moves data between arrays
 * and std::vector with ReadArrayIn and WriteArrayOut. SafeArray frees its array at the end of a
 * scope, so raw pointers appear where a test destroys the array itself.
 */
#include <gtest/gtest.h>

#include <vector>

#include "com/errorinfo.h"
#include "com/safearray.h"
#include "test_objects.h"

namespace {

using com::SafeArray;

// The upper bound is the lower bound plus the count minus one, so 5 elements from 1 end at 5.
// Dimensions are numbered from 1, which makes 0 as wrong as one past the last.
TEST(ComSafeArray, DimensionsAndBounds) {
    SafeArray vec(SafeArrayCreateVector(VT_I4, 1, 5));
    ASSERT_TRUE(vec);
    EXPECT_EQ(SafeArrayGetDim(vec.get()), 1u);
    EXPECT_EQ(SafeArrayGetElemsize(vec.get()), 4u);
    LONG lo = 0, hi = 0;
    ASSERT_EQ(SafeArrayGetLBound(vec.get(), 1, &lo), S_OK);
    ASSERT_EQ(SafeArrayGetUBound(vec.get(), 1, &hi), S_OK);
    EXPECT_EQ(lo, 1);
    EXPECT_EQ(hi, 5);
    EXPECT_EQ(SafeArrayGetLBound(vec.get(), 0, &lo), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetUBound(vec.get(), 2, &hi), DISP_E_BADINDEX);
    VARTYPE vt = VT_EMPTY;
    ASSERT_EQ(SafeArrayGetVartype(vec.get(), &vt), S_OK);
    EXPECT_EQ(vt, VT_I4);

    // Each bound is a count followed by a lower bound: {3, -1} covers -1, 0 and 1.
    const SAFEARRAYBOUND bounds[] = {{2, 0}, {3, -1}};
    SafeArray grid(SafeArrayCreate(VT_R8, 2, bounds));
    ASSERT_TRUE(grid);
    EXPECT_EQ(SafeArrayGetDim(grid.get()), 2u);
    ASSERT_EQ(SafeArrayGetLBound(grid.get(), 2, &lo), S_OK);
    ASSERT_EQ(SafeArrayGetUBound(grid.get(), 2, &hi), S_OK);
    EXPECT_EQ(lo, -1);
    EXPECT_EQ(hi, 1);
    EXPECT_EQ(SafeArrayGetUBound(grid.get(), 3, &hi), DISP_E_BADINDEX);

    // An array without elements is valid and not null. Its upper bound is 0 + 0 - 1 = -1, so a
    // loop from lower to upper bound runs zero times.
    SafeArray empty(SafeArrayCreateVector(VT_UI1, 0, 0));
    ASSERT_TRUE(empty);
    ASSERT_EQ(SafeArrayGetUBound(empty.get(), 1, &hi), S_OK);
    EXPECT_EQ(hi, -1);
}

// These functions return the array itself, so a refusal shows as null. In the last case the upper
// bound would be 0x7FFFFFFF + 2 - 1 = 0x80000000, one more than a LONG holds.
TEST(ComSafeArray, CreateRefusesWhatItCannotHold) {
    const SAFEARRAYBOUND one{1, 0};
    EXPECT_EQ(SafeArrayCreate(VT_EMPTY, 1, &one), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_NULL, 1, &one), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_I4 | VT_BYREF, 1, &one), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_I4, 0, &one), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_I4, 1, nullptr), nullptr);
    // The element count alone is close to 2 to the power of 96, so the size must be checked for
    // overflow before memory is requested.
    const SAFEARRAYBOUND huge[] = {{0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 0}};
    EXPECT_EQ(SafeArrayCreate(VT_R8, 3, huge), nullptr);
    // The upper bound would not fit in a LONG.
    EXPECT_EQ(SafeArrayCreateVector(VT_UI1, 0x7FFFFFFF, 2), nullptr);
}

// Access and Lock share one counter. It goes to 1 and 2, back to 1, where Destroy still fails, and
// to 0, where one more unlock is an error and Destroy succeeds.
TEST(ComSafeArray, LockedArrayIsNeitherDestroyedNorResized) {
    SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, 4);
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(sa, &data), S_OK);
    ASSERT_EQ(SafeArrayLock(sa), S_OK); // locks nest
    EXPECT_EQ(data, sa->pvData);
    EXPECT_EQ(SafeArrayDestroy(sa), DISP_E_ARRAYISLOCKED);
    const SAFEARRAYBOUND bigger{8, 0};
    EXPECT_EQ(SafeArrayRedim(sa, &bigger), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayUnlock(sa), S_OK);
    EXPECT_EQ(SafeArrayDestroy(sa), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayUnaccessData(sa), S_OK);
    EXPECT_EQ(SafeArrayUnaccessData(sa), E_UNEXPECTED);
    EXPECT_EQ(SafeArrayDestroy(sa), S_OK);
    EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}

// Indices are given in terms of the array's own bounds, so 10 to 12 are valid here and hold 1000,
// 1100 and 1200. The bad ones lie just below, just above and far below.
TEST(ComSafeArray, ElementsAreIndexedWithinBounds) {
    SafeArray sa(SafeArrayCreateVector(VT_I2, 10, 3));
    for (LONG i = 10; i <= 12; ++i) {
        SHORT v = static_cast<SHORT>(i * 100);
        ASSERT_EQ(SafeArrayPutElement(sa.get(), &i, &v), S_OK);
    }
    for (LONG bad : {9, 13, -10}) {
        SHORT v = 0;
        EXPECT_EQ(SafeArrayPutElement(sa.get(), &bad, &v), DISP_E_BADINDEX);
        EXPECT_EQ(SafeArrayGetElement(sa.get(), &bad, &v), DISP_E_BADINDEX);
    }
    LONG at = 11;
    SHORT v = 0;
    ASSERT_EQ(SafeArrayGetElement(sa.get(), &at, &v), S_OK);
    EXPECT_EQ(v, 1100);

    // Two dimensions: the first varies fastest.
    const SAFEARRAYBOUND bounds[] = {{2, 0}, {3, 1}};
    SafeArray grid(SafeArrayCreate(VT_I4, 2, bounds));
    const LONG at12[] = {1, 2};
    LONG value = 42;
    ASSERT_EQ(SafeArrayPutElement(grid.get(), at12, &value), S_OK);
    // Index {1, 2} is 1 past the first lower bound and 2 - 1 = 1 past the second. With 2 elements
    // in the first dimension the offset is 1 + 2 * 1 = 3.
    EXPECT_EQ(static_cast<LONG*>(grid.get()->pvData)[1 + 2 * (2 - 1)], 42);
    // As a flat offset this would be 2, still inside the block of 6 elements. It is refused
    // because each index is checked against its own dimension.
    const LONG outside[] = {2, 1};
    EXPECT_EQ(SafeArrayGetElement(grid.get(), outside, &value), DISP_E_BADINDEX);
}

TEST(ComSafeArray, OwnsTextElements) {
    SafeArray sa(SafeArrayCreateVector(VT_BSTR, 0, 2));
    const com::Bstr first("first");
    LONG i = 0;
    // A text is passed as the BSTR itself, not as the address of a variable, unlike the numbers
    // above.
    ASSERT_EQ(SafeArrayPutElement(sa.get(), &i, first.get()), S_OK);
    BSTR stored = static_cast<BSTR*>(sa.get()->pvData)[0];
    EXPECT_NE(stored, first.get()); // a copy
    // Replacing frees the old text; the sanitizer run reports it otherwise.
    const com::Bstr second("second");
    ASSERT_EQ(SafeArrayPutElement(sa.get(), &i, second.get()), S_OK);

    BSTR out = nullptr;
    // GetElement hands out another copy that belongs to the caller, hence the SysFreeString below.
    ASSERT_EQ(SafeArrayGetElement(sa.get(), &i, &out), S_OK);
    EXPECT_EQ(com::BstrView(out), u"second");
    EXPECT_NE(out, static_cast<BSTR*>(sa.get()->pvData)[0]);
    SysFreeString(out);

    LONG unset = 1;
    ASSERT_EQ(SafeArrayGetElement(sa.get(), &unset, &out), S_OK);
    EXPECT_EQ(out, nullptr); // new elements are null texts
}

// Follows the count of one probe. It rises with each stored, fetched or copied element and falls
// when an element is replaced or its array goes. Any step left out would show as a wrong number or
// a leaked object.
TEST(ComSafeArray, OwnsInterfaceAndVariantElements) {
    ComPtr<ProbeObject> probe = ProbeObject::Make();
    IUnknown* unk = static_cast<IProbe*>(probe.get());
    {
        SafeArray sa(SafeArrayCreateVector(VT_UNKNOWN, 0, 2));
        LONG i = 0;
        // Like a text, an interface is passed as the pointer itself. The array takes its own
        // reference, and the caller keeps the one it had.
        ASSERT_EQ(SafeArrayPutElement(sa.get(), &i, unk), S_OK);
        EXPECT_EQ(RefCount(unk), 2u);
        IUnknown* out = nullptr;
        ASSERT_EQ(SafeArrayGetElement(sa.get(), &i, &out), S_OK);
        EXPECT_EQ(RefCount(unk), 3u);
        out->Release();

        SafeArray copy;
        ASSERT_EQ(SafeArrayCopy(sa.get(), copy.put()), S_OK);
        // The probe, the first array and the copy hold one reference each; the one fetched into
        // out was already released.
        EXPECT_EQ(RefCount(unk), 3u);
        copy.reset();
        ASSERT_EQ(SafeArrayPutElement(sa.get(), &i, nullptr), S_OK); // releases the old one
        EXPECT_EQ(RefCount(unk), 1u);
        ASSERT_EQ(SafeArrayPutElement(sa.get(), &i, unk), S_OK);
    }
    EXPECT_EQ(RefCount(unk), 1u); // destroying the array released it

    SafeArray values(SafeArrayCreateVector(VT_VARIANT, 0, 1));
    const com::Variant text("inside");
    LONG i = 0;
    // A variant element is passed by address and copied. The const_cast is needed only because the
    // parameter is not const.
    ASSERT_EQ(SafeArrayPutElement(values.get(), &i, const_cast<com::Variant*>(&text)), S_OK);
    VARIANT out;
    ASSERT_EQ(SafeArrayGetElement(values.get(), &i, &out), S_OK);
    EXPECT_EQ(out.vt, VT_BSTR);
    EXPECT_NE(out.bstrVal, text.bstrVal);
    VariantClear(&out);
}

// A copy keeps the bounds and gets its own texts, so either array can be freed first.
TEST(ComSafeArray, CopyIsDeep) {
    SafeArray sa(SafeArrayCreateVector(VT_BSTR, 1, 2));
    const com::Bstr text("t");
    // With a lower bound of 1, index 2 is the second slot, seen below as a[1] and b[1]. The first
    // slot stays null, and the copy must keep it so.
    LONG i = 2;
    SafeArrayPutElement(sa.get(), &i, text.get());
    SafeArray copy;
    ASSERT_EQ(SafeArrayCopy(sa.get(), copy.put()), S_OK);
    LONG lo = 0;
    SafeArrayGetLBound(copy.get(), 1, &lo);
    EXPECT_EQ(lo, 1);
    BSTR* a = static_cast<BSTR*>(sa.get()->pvData);
    BSTR* b = static_cast<BSTR*>(copy.get()->pvData);
    EXPECT_NE(a[1], b[1]);
    EXPECT_EQ(com::BstrView(b[1]), u"t");
    EXPECT_EQ(b[0], nullptr);
    // Copying a null array counts as success and gives a null array.
    ASSERT_EQ(SafeArrayCopy(nullptr, copy.put()), S_OK);
    EXPECT_FALSE(copy);
}

// Elements are kept by position, not by index. "a" sits at index 0 before the last resize and at
// index 5 after it.
TEST(ComSafeArray, RedimKeepsValuesAndFreesWhatItDrops) {
    SafeArray sa(SafeArrayCreateVector(VT_BSTR, 0, 3));
    for (LONG i = 0; i < 3; ++i) {
        const com::Bstr t(std::u16string(1, static_cast<char16_t>(u'a' + i)));
        SafeArrayPutElement(sa.get(), &i, t.get());
    }
    const SAFEARRAYBOUND smaller{1, 0};
    ASSERT_EQ(SafeArrayRedim(sa.get(), &smaller), S_OK); // drops "b" and "c"
    // Four elements from 5 give an upper bound of 5 + 4 - 1 = 8. The three added slots must be
    // null, with no trace of the texts dropped before.
    const SAFEARRAYBOUND larger{4, 5};
    ASSERT_EQ(SafeArrayRedim(sa.get(), &larger), S_OK);
    LONG lo = 0, hi = 0;
    SafeArrayGetLBound(sa.get(), 1, &lo);
    SafeArrayGetUBound(sa.get(), 1, &hi);
    EXPECT_EQ(lo, 5);
    EXPECT_EQ(hi, 8);
    BSTR* e = static_cast<BSTR*>(sa.get()->pvData);
    EXPECT_EQ(com::BstrView(e[0]), u"a");
    EXPECT_EQ(e[1], nullptr);
    EXPECT_EQ(e[3], nullptr);
}

// A count of -1 asks for the whole array, and another count for that many elements from the start.
// The checks also cover which error text is left for the caller.
TEST(ComSafeArray, ArrayFormsOfMethods) {
    // The 9 shows that a null array, answered with S_FALSE, leaves the vector as it was.
    std::vector<uint8_t> bytes{9};
    EXPECT_EQ(com::ReadArrayIn(nullptr, -1, bytes), S_FALSE);
    EXPECT_EQ(bytes, std::vector<uint8_t>{9});

    const SAFEARRAYBOUND bounds[] = {{2, 0}, {2, 0}};
    SafeArray grid(SafeArrayCreate(VT_UI1, 2, bounds));
    EXPECT_EQ(com::ReadArrayIn(grid.get(), -1, bytes), CTL_E_ILLEGALFUNCTIONCALL);
    EXPECT_EQ(com::TakeErrorDescription(), "The array must be one-dimensional.");

    SafeArray ten(SafeArrayCreateVector(VT_UI1, 1, 10));
    for (int i = 0; i < 10; ++i)
        static_cast<uint8_t*>(ten.get()->pvData)[i] = static_cast<uint8_t>(i + 1);
    // Ten elements cannot supply twelve. Asking for fewer than there are is allowed, as the call
    // for 3 shows.
    EXPECT_EQ(com::ReadArrayIn(ten.get(), 12, bytes), CTL_E_ILLEGALFUNCTIONCALL);
    EXPECT_EQ(com::TakeErrorDescription(), "The array must be as large as specified.");
    ASSERT_EQ(com::ReadArrayIn(ten.get(), -1, bytes), S_OK);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    ASSERT_EQ(com::ReadArrayIn(ten.get(), 3, bytes), S_OK);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3}));
    // Reading has to give back any lock it takes, or the array could no longer be destroyed or
    // resized.
    EXPECT_EQ(ten.get()->cLocks, 0u);

    std::vector<double> reals;
    // Plants an old error. The type mismatch of bytes read as doubles must clear it, or the caller
    // would see a description that belongs to another failure.
    com::ReportError(E_FAIL, "stale");
    EXPECT_EQ(com::ReadArrayIn(ten.get(), -1, reals), DISP_E_TYPEMISMATCH);
    EXPECT_FALSE(com::TakeErrorInfo().has_value());

    SafeArray out;
    const std::vector<double> values{1.5, -2};
    ASSERT_EQ(com::WriteArrayOut(std::span<const double>(values), out.put()), S_OK);
    LONG lo = -1;
    SafeArrayGetLBound(out.get(), 1, &lo);
    EXPECT_EQ(lo, 0);
    ASSERT_EQ(com::ReadArrayIn(out.get(), -1, reals), S_OK);
    EXPECT_EQ(reals, values);
    // An out parameter that already holds an array is refused and left alone. Overwriting it would
    // lose the only pointer to that array.
    SAFEARRAY* held = out.get();
    EXPECT_EQ(com::WriteArrayOut(std::span<const double>(values), &held),
              CTL_E_ILLEGALFUNCTIONCALL);
    EXPECT_EQ(held, out.get());
    EXPECT_EQ(com::WriteArrayOut(std::span<const double>(values), nullptr),
              CTL_E_ILLEGALFUNCTIONCALL);
}

} // namespace
