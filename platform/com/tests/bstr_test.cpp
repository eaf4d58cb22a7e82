/*
 * Checks counted text in its two forms, the raw Sys functions and the owning com::Bstr, and the
 * conversions between UTF-8 and UTF-16. Lengths come from the stored count and not from a search
 * for a zero, and null stays distinct from empty. Raw strings are freed by hand unless Attach
 * hands them to a com::Bstr, so a string has one owner at a time.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "com/bstr.h"

namespace {

TEST(ComBstr, NullDiffersFromEmpty) {
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    SysFreeString(nullptr); // allowed

    BSTR empty = SysAllocString(u"");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty), 0u);
    EXPECT_EQ(empty[0], u'\0');
    SysFreeString(empty);

    const com::Bstr null;
    const com::Bstr blank = com::Bstr::Empty();
    EXPECT_TRUE(null.IsNull());
    EXPECT_FALSE(blank.IsNull());
    EXPECT_NE(null, blank);
    EXPECT_EQ(null, com::Bstr::Copy(nullptr));
    EXPECT_EQ(com::CopyBstr(nullptr), nullptr);
    EXPECT_EQ(blank, com::Bstr(std::u16string_view()));
    // Copying must keep null as null; a copy that turned it into an empty string would lose the
    // difference tested above.
    const com::Bstr copyOfNull(null);
    EXPECT_TRUE(copyOfNull.IsNull());
}

TEST(ComBstr, KeepsEmbeddedZerosAndTerminates) {
    const char16_t text[] = {u'a', 0, u'b', 0, 0};
    // Takes four of the five units, so the zero at b[4] has to be the terminator the function
    // adds. The zeros at 1 and 3 are content: 4 units, 8 bytes.
    BSTR b = SysAllocStringLen(text, 4);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 4u);
    EXPECT_EQ(SysStringByteLen(b), 8u);
    EXPECT_EQ(std::memcmp(b, text, 8), 0);
    EXPECT_EQ(b[4], u'\0');

    const com::Bstr plainCopy = com::Bstr::Attach(com::CopyBstr(b));
    ASSERT_NE(plainCopy.get(), b);
    EXPECT_EQ(plainCopy.view(), std::u16string_view(text, 4));

    const com::Bstr owned = com::Bstr::Attach(b);
    const com::Bstr copy(owned);
    EXPECT_NE(copy.get(), owned.get());
    EXPECT_EQ(copy.view(), std::u16string_view(text, 4));
    // The length is passed because a plain literal would be read only up to its first zero, giving
    // "a".
    EXPECT_EQ(copy.Utf8(), std::string("a\0b\0", 4));
    EXPECT_EQ(com::Bstr(std::string_view("x\0y", 3)).Length(), 3u);

    // A null source gives zero characters of the asked length.
    com::Bstr zeros = com::Bstr::Attach(SysAllocStringLen(nullptr, 3));
    EXPECT_EQ(zeros.view(), std::u16string_view(u"\0\0\0", 3));
}

TEST(ComBstr, ByteLengthIsExactEvenWhenOdd) {
    BSTR b = SysAllocStringByteLen("abc", 3);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringByteLen(b), 3u);
    // Three bytes hold one whole 16-bit unit, as 3 / 2 rounds down to 1. Two zero bytes still
    // follow the odd data, at offsets 3 and 4.
    EXPECT_EQ(SysStringLen(b), 1u);
    const char* bytes = reinterpret_cast<const char*>(b);
    EXPECT_EQ(std::memcmp(bytes, "abc", 3), 0);
    EXPECT_EQ(bytes[3], 0);
    EXPECT_EQ(bytes[4], 0);
    SysFreeString(b);
}

TEST(ComBstr, ReallocateFromItsOwnCharacters) {
    BSTR b = SysAllocString(u"hello");
    // The source lies inside the block being replaced, so its characters must be copied before
    // that block is freed. Three units from index 1 of "hello" give "ell", and the next call, from
    // index 1 of that, gives "ll".
    ASSERT_TRUE(SysReAllocStringLen(&b, b + 1, 3));
    EXPECT_EQ(com::BstrView(b), u"ell");
    ASSERT_TRUE(SysReAllocString(&b, b + 1));
    EXPECT_EQ(com::BstrView(b), u"ll");
    ASSERT_TRUE(SysReAllocString(&b, nullptr));
    EXPECT_EQ(b, nullptr);
    EXPECT_FALSE(SysReAllocString(nullptr, u"x"));
    EXPECT_FALSE(SysReAllocStringLen(nullptr, u"x", 1));
}

TEST(ComBstr, OwnershipTransfers) {
    com::Bstr a("first");
    BSTR raw = a.Detach();
    EXPECT_TRUE(a.IsNull());
    com::Bstr b = com::Bstr::Attach(raw);
    EXPECT_EQ(b.get(), raw);

    BSTR out = nullptr;
    ASSERT_EQ(b.CopyTo(&out), S_OK);
    EXPECT_NE(out, raw);
    EXPECT_EQ(com::BstrView(out), u"first");
    SysFreeString(out);
    EXPECT_EQ(b.CopyTo(nullptr), E_POINTER);
    // The variable still holds the pointer freed above, so the null checked next must have been
    // written by CopyTo.
    ASSERT_EQ(com::Bstr().CopyTo(&out), S_OK);
    EXPECT_EQ(out, nullptr);

    // put() frees what was held before the slot is filled.
    *b.put() = SysAllocString(u"second");
    EXPECT_EQ(b.Utf8(), "second");
    com::Bstr moved(std::move(b));
    EXPECT_EQ(moved.Utf8(), "second");
    moved = com::Bstr("third");
    EXPECT_EQ(moved.Utf8(), "third");
}

struct Utf8Case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
};

TEST(ComBstr, ConvertsValidUtf8BothWays) {
    const Utf8Case cases[] = {
        {"ascii", "Volume", u"Volume"},
        {"two bytes", "\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
        {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
        {"four bytes", "\xF0\x9F\x8E\xA7", u"\U0001F3A7"},
        {"embedded zero", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"empty", "", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(com::Utf8ToUtf16(c.utf8), c.utf16);
        EXPECT_EQ(com::Utf16ToUtf8(c.utf16), c.utf8);
    }
}

TEST(ComBstr, ReplacesMalformedTextWithReplacementCharacter) {
    // A sequence of the right shape with a forbidden value becomes one U+FFFD: E0 80 AF would
    // decode to 2F, ED A0 80 to D800 and F4 90 80 80 to 110000. C0, F5 and FF cannot start a
    // sequence, so they are replaced one by one, as is the AF left over after C0.
    const Utf8Case fromUtf8[] = {
        {"lone continuation byte", "a\x80z", u"a\uFFFDz"},
        {"truncated sequence", "a\xE2\x82", u"a\uFFFD"},
        {"truncated before ascii", "\xE2\x82z", u"\uFFFDz"},
        {"overlong form", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"overlong three bytes", "\xE0\x80\xAF", u"\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD"},
        {"never a lead byte", "\xF5\xFF", u"\uFFFD\uFFFD"},
    };
    for (const auto& c : fromUtf8) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(com::Utf8ToUtf16(c.utf8), c.utf16);
    }
    // Here utf8 is the expected output, with EF BF BD as the encoded U+FFFD. An unpaired surrogate
    // gives one of these, so a swapped pair gives two. The first literal is split because "b"
    // would otherwise be read as another hex digit of the escape.
    const Utf8Case fromUtf16[] = {
        {"lone high surrogate",
         "a\xEF\xBF\xBD"
         "b",
         {u'a', char16_t(0xD800), u'b'}},
        {"lone low surrogate", "\xEF\xBF\xBD", {char16_t(0xDC00)}},
        {"high surrogate at end", "x\xEF\xBF\xBD", {u'x', char16_t(0xDBFF)}},
        {"swapped pair", "\xEF\xBF\xBD\xEF\xBF\xBD", {char16_t(0xDC00), char16_t(0xD800)}},
    };
    for (const auto& c : fromUtf16) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(com::Utf16ToUtf8(c.utf16), c.utf8);
    }
}

} // namespace
