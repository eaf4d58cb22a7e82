/*
 * Checks that GUID text is parsed strictly and formatted back to the same text. The valid form is
 * 38 characters: 32 hex digits in either case, four dashes at fixed places and two braces.
 */
#include <gtest/gtest.h>

#include "com/types.h"

namespace {

// Being constexpr, this also makes the compiler parse the text, apart from the run-time ParseGuid
// tested below.
constexpr GUID kSample = MakeGuid("{0E75C810-9E96-11D3-B796-00104B6EFA25}");

TEST(ComGuid, ParsesBracedTextInEitherCase) {
    for (const char* text :
         {"{0E75C810-9E96-11D3-B796-00104B6EFA25}", "{0e75c810-9e96-11d3-b796-00104b6efa25}",
          "{0e75C810-9E96-11d3-b796-00104B6eFa25}"}) {
        SCOPED_TRACE(text);
        const auto g = com::ParseGuid(text);
        ASSERT_TRUE(g.has_value());
        EXPECT_EQ(*g, kSample);
    }
    EXPECT_EQ(kSample.Data1, 0x0E75C810u);
    EXPECT_EQ(kSample.Data2, 0x9E96u);
    EXPECT_EQ(kSample.Data3, 0x11D3u);
    // The first three groups are read as numbers. The last two fill Data4 byte by byte in text
    // order, so B7 lands at index 0 and the final 25 at index 7.
    EXPECT_EQ(kSample.Data4[0], 0xB7u);
    EXPECT_EQ(kSample.Data4[7], 0x25u);
}

TEST(ComGuid, RejectsMalformedText) {
    // Most entries break one rule of the valid form, so a parser that skips a single check lets
    // one of them through.
    for (const char* text : {
             "",
             "0E75C810-9E96-11D3-B796-00104B6EFA25",    // no braces
             "{0E75C810-9E96-11D3-B796-00104B6EFA25",   // no closing brace
             "(0E75C810-9E96-11D3-B796-00104B6EFA25)",  // other brackets
             "{0E75C810-9E96-11D3-B796-00104B6EFA2}",   // a digit short
             "{0E75C810-9E96-11D3-B796-00104B6EFA250}", // a digit too many
             "{0E75C8109-E96-11D3-B796-00104B6EFA25}",  // dash misplaced
             "{0E75C810-9E96-11D3-B796-00104B6EFAG5}",  // not hexadecimal
             "{0E75C810-9E96-11D3-B796-00104B6EFA25} ", // trailing space
             "{0E75C810 9E96-11D3-B796-00104B6EFA25}",  // space for a dash
             "{+E75C810-9E96-11D3-B796-00104B6EFA25}",  // sign
         }) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(com::ParseGuid(text).has_value());
    }
}

TEST(ComGuid, FormatsUpperCaseByDefaultAndRoundTrips) {
    EXPECT_EQ(com::FormatGuid(kSample), "{0E75C810-9E96-11D3-B796-00104B6EFA25}");
    EXPECT_EQ(com::FormatGuid(kSample, true), "{0e75c810-9e96-11d3-b796-00104b6efa25}");
    EXPECT_EQ(com::FormatGuid(GUID_NULL), "{00000000-0000-0000-0000-000000000000}");
    // All bits set shows that no field is cut short or sign-extended on the way to text and back.
    const GUID all = MakeGuid("{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}");
    EXPECT_EQ(com::ParseGuid(com::FormatGuid(all)), all);
}

} // namespace
