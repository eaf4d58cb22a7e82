/*
 * Checks two enumerators behind IEnumVARIANT: one that walks a live collection through its
 * EnumCount and EnumItem, and one that walks a list of values of its own. The parameterised tests
 * run the same steps over "a", "b", "c" for both, and differ in one expected result of Skip. The
 * tests after them cover what belongs to one kind: undoing a failed copy, keeping the collection
 * alive and seeing its changes, or being independent of the source list. The last one checks how
 * objects are put into a VARIANT.
 */
#include <gtest/gtest.h>

#include <vector>

#include "com/enum.h"
#include "test_objects.h"

namespace {

using com::Variant;

// A copying collection of texts whose item `failAt` cannot be copied.
class TextList : public com::ComObject<TextList, IProbe> {
public:
    // Counts live instances, so a test can see whether an enumerator still holds the collection
    // after the test's own pointers are gone.
    static inline int alive = 0;
    TextList() { ++alive; }
    ~TextList() override { --alive; }

    std::vector<std::u16string> items;
    // The default is the largest ULONG, which no index in these short lists reaches, so copying
    // works until a test sets a position.
    ULONG failAt = ~0u;

    ULONG EnumCount() const { return static_cast<ULONG>(items.size()); }
    // Has no bounds check of its own: the caller must keep i below EnumCount.
    HRESULT EnumItem(ULONG i, VARIANT* out) {
        if (i == failAt)
            return E_OUTOFMEMORY;
        return com::TextToVariant(items[i], out);
    }
    HRESULT Ping(LONG* out) override {
        *out = 0;
        return S_OK;
    }
};

enum class Flavour { Live, Snapshot };

class ComEnum : public ::testing::TestWithParam<Flavour> {
protected:
    // An enumerator over "a", "b", "c" of the flavour under test.
    ComPtr<IEnumVARIANT> Make() {
        ComPtr<IUnknown> unk;
        if (GetParam() == Flavour::Live) {
            EXPECT_EQ(com::NewCollectionEnum(list.get(), unk.put()), S_OK);
        } else {
            std::vector<Variant> values;
            for (const auto& s : list->items)
                values.emplace_back(std::u16string_view(s));
            EXPECT_EQ(com::SnapshotEnum::New(std::move(values), unk.put()), S_OK);
        }
        return unk.As<IEnumVARIANT>();
    }

    // Gives "?" for a VARIANT that holds no text, so a wrong type shows up as a failed comparison
    // and bstrVal is not read.
    static std::u16string Text(const VARIANT& v) {
        return v.vt == VT_BSTR ? std::u16string(com::BstrView(v.bstrVal)) : u"?";
    }

    ComPtr<TextList> list = [] {
        auto l = TextList::Make();
        l->items = {u"a", u"b", u"c"};
        return l;
    }();
};

TEST_P(ComEnum, NextDeliversUpToN) {
    struct Case {
        const char* name;
        ULONG skipFirst;
        ULONG n;
        bool withFetched;
        HRESULT hr;
        std::vector<std::u16string> delivered;
    };
    // S_OK means that all n items came, S_FALSE that fewer did: after skipping 2, asking for 3
    // delivers only "c". Without a place for the count the caller could not tell how many arrived,
    // so a null pointer is accepted for n = 1 and refused for n = 2. Asking for zero items
    // succeeds.
    const Case cases[] = {
        {"all three", 0, 3, true, S_OK, {u"a", u"b", u"c"}},
        {"more than there are", 0, 5, true, S_FALSE, {u"a", u"b", u"c"}},
        {"three at the last item", 2, 3, true, S_FALSE, {u"c"}},
        {"one without count", 1, 1, false, S_OK, {u"b"}},
        {"two without count", 0, 2, false, E_POINTER, {}},
        {"zero", 0, 0, true, S_OK, {}},
        {"at the end", 3, 1, true, S_FALSE, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<IEnumVARIANT> e = Make();
        e->Skip(c.skipFirst);
        VARIANT out[5];
        for (auto& v : out)
            VariantInit(&v);
        // Starts at a value no case expects, so a call that fails to write the count is noticed,
        // also when the right count is 0.
        ULONG fetched = 99;
        EXPECT_EQ(e->Next(c.n, out, c.withFetched ? &fetched : nullptr), c.hr);
        if (c.withFetched) {
            EXPECT_EQ(fetched, c.delivered.size());
        }
        for (size_t i = 0; i < c.delivered.size(); ++i)
            EXPECT_EQ(Text(out[i]), c.delivered[i]);
        for (size_t i = c.delivered.size(); i < 5; ++i)
            EXPECT_EQ(out[i].vt, VT_EMPTY); // not touched
        // A plain VARIANT has no destructor, so the texts delivered into the array must be
        // released by hand.
        for (auto& v : out)
            VariantClear(&v);
    }
    ULONG fetched = 0;
    EXPECT_EQ(Make()->Next(1, nullptr, &fetched), E_POINTER);
}

TEST_P(ComEnum, SkipResultsAndPosition) {
    const bool fixed = GetParam() == Flavour::Snapshot;
    struct Case {
        const char* name;
        ULONG first;
        ULONG n;
        HRESULT hr;
        const char16_t* next; // the item Next delivers afterwards (null: none left)
    };
    // With three items, Skip(3) from the start lands exactly on the end: the live enumerator
    // skipped all it was asked to and says S_OK, the snapshot says S_FALSE. In the last case 1 +
    // 0xFFFFFFFF wraps to 0 in 32 bits, so a plain sum would move back to the start and report
    // success.
    const Case cases[] = {
        {"within", 0, 2, S_OK, u"c"},
        {"zero", 1, 0, S_OK, u"b"},
        // Landing exactly on the end: only the fixed list says S_FALSE.
        {"onto the end", 0, 3, fixed ? S_FALSE : S_OK, nullptr},
        {"past the end", 0, 4, S_FALSE, nullptr},
        {"past the end from inside", 2, 7, S_FALSE, nullptr},
        {"huge", 1, 0xFFFFFFFFu, S_FALSE, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<IEnumVARIANT> e = Make();
        e->Skip(c.first);
        EXPECT_EQ(e->Skip(c.n), c.hr);
        Variant v;
        // Shows where Skip left the position. After going past the end the enumerator must stay at
        // the end, so nothing more is delivered.
        const HRESULT next = e->Next(1, &v, nullptr);
        if (c.next) {
            EXPECT_EQ(next, S_OK);
            EXPECT_EQ(Text(v), c.next);
        } else {
            EXPECT_EQ(next, S_FALSE);
        }
    }
}

TEST_P(ComEnum, ResetAndCloneKeepPositions) {
    ComPtr<IEnumVARIANT> e = Make();
    Variant v;
    ASSERT_EQ(e->Next(1, &v, nullptr), S_OK);
    ComPtr<IEnumVARIANT> clone;
    // The clone takes over the current position, 1, so both deliver "b" next. The original still
    // gives "b" after the clone has moved, which shows that they share no position.
    ASSERT_EQ(e->Clone(clone.put()), S_OK);
    // Releases the text from the last call before the variable is handed out again as an output.
    v.Clear();
    ASSERT_EQ(clone->Next(1, &v, nullptr), S_OK);
    EXPECT_EQ(Text(v), u"b");
    v.Clear();
    ASSERT_EQ(e->Next(1, &v, nullptr), S_OK); // the original moved on its own
    EXPECT_EQ(Text(v), u"b");
    EXPECT_EQ(e->Reset(), S_OK);
    v.Clear();
    ASSERT_EQ(e->Next(1, &v, nullptr), S_OK);
    EXPECT_EQ(Text(v), u"a");
    EXPECT_EQ(e->Clone(nullptr), E_POINTER);
}

INSTANTIATE_TEST_SUITE_P(Flavours, ComEnum, ::testing::Values(Flavour::Live, Flavour::Snapshot),
                         [](const auto& info) {
                             return info.param == Flavour::Live ? "Live" : "Snapshot";
                         });

TEST(ComCollectionEnum, FailedCopyClearsWhatThisCallDelivered) {
    ComPtr<TextList> list = TextList::Make();
    list->items = {u"a", u"b", u"c", u"d"};
    ComPtr<IUnknown> unk;
    ASSERT_EQ(com::NewCollectionEnum(list.get(), unk.put()), S_OK);
    ComPtr<IEnumVARIANT> e = unk.As<IEnumVARIANT>();
    Variant first;
    ASSERT_EQ(e->Next(1, &first, nullptr), S_OK);

    // One item has been read, so the next call starts at index 1: it copies "b" and then fails at
    // index 2. It must undo that copy and report 0 fetched, or the caller would not know that it
    // has a text to free.
    list->failAt = 2;
    VARIANT out[3];
    for (auto& v : out)
        VariantInit(&v);
    ULONG fetched = 99;
    EXPECT_EQ(e->Next(3, out, &fetched), E_OUTOFMEMORY);
    EXPECT_EQ(fetched, 0u);
    for (auto& v : out)
        EXPECT_EQ(v.vt, VT_EMPTY); // "b" was delivered, then cleared again

    // The position did not move: once copying works again, "b" comes next.
    list->failAt = ~0u;
    Variant next;
    ASSERT_EQ(e->Next(1, &next, nullptr), S_OK);
    EXPECT_EQ(com::BstrView(next.bstrVal), u"b");
}

TEST(ComCollectionEnum, HoldsTheCollectionAndSeesItsChanges) {
    ComPtr<IEnumVARIANT> e;
    {
        ComPtr<TextList> list = TextList::Make();
        list->items = {u"a"};
        ComPtr<IUnknown> unk;
        ASSERT_EQ(com::NewCollectionEnum(list.get(), unk.put()), S_OK);
        e = unk.As<IEnumVARIANT>();
        list->items.push_back(u"late");
    }
    // The inner block has ended and taken list and unk with it, so the enumerator's reference is
    // the only one left.
    EXPECT_EQ(TextList::alive, 1); // kept alive by the enumerator
    Variant v[2];
    ULONG fetched = 0;
    // "late" was added after the enumerator was made, yet both items arrive, so the count is read
    // when walking and not stored at creation.
    EXPECT_EQ(e->Next(2, v, &fetched), S_OK);
    EXPECT_EQ(com::BstrView(v[1].bstrVal), u"late");
    e = nullptr;
    EXPECT_EQ(TextList::alive, 0);
}

TEST(ComSnapshotEnum, WalksItsOwnCopy) {
    std::vector<Variant> values;
    values.emplace_back(1.5);
    values.emplace_back(2.5);
    ComPtr<IUnknown> unk;
    ASSERT_EQ(com::SnapshotEnum::New(values, unk.put()), S_OK);
    // Emptying the source list must not matter, since the enumerator was given a copy of the
    // values.
    values.clear();
    ComPtr<IEnumVARIANT> e = unk.As<IEnumVARIANT>();
    Variant v[2];
    ULONG fetched = 0;
    EXPECT_EQ(e->Next(2, v, &fetched), S_OK);
    EXPECT_EQ(v[0].vt, VT_R8);
    EXPECT_EQ(v[1].dblVal, 2.5);

    // Skip(0) on an empty fixed list lands on its end.
    ASSERT_EQ(com::SnapshotEnum::New({}, unk.put()), S_OK);
    EXPECT_EQ(unk.As<IEnumVARIANT>()->Skip(0), S_FALSE);
    // With the plain rule it is S_OK.
    ASSERT_EQ(com::SnapshotEnum::New({}, unk.put(), false), S_OK);
    // The third argument chooses the rule for landing on the end. With false, Skip(0) counts as
    // having skipped all it was asked to, even in an empty list.
    EXPECT_EQ(unk.As<IEnumVARIANT>()->Skip(0), S_OK);
}

TEST(ComEnumItems, ObjectsAreDeliveredAsDispatchWhenTheyCan) {
    ComPtr<ProbeObject> dual = ProbeObject::Make();
    ComPtr<PlainObject> plain = PlainObject::Make();
    Variant v;
    ASSERT_EQ(com::ObjectToVariant(static_cast<IProbe*>(dual.get()), &v), S_OK);
    EXPECT_EQ(v.vt, VT_DISPATCH);
    EXPECT_EQ(v.pdispVal, static_cast<IDispatch*>(dual.get()));
    // One reference belongs to the smart pointer and one to the VARIANT. Clear gives the second
    // one back.
    EXPECT_EQ(RefCount(dual.get()), 2u);
    v.Clear();
    // This object offers no IDispatch, so it is delivered as VT_UNKNOWN instead of failing.
    ASSERT_EQ(com::ObjectToVariant(static_cast<ICustom*>(plain.get()), &v), S_OK);
    EXPECT_EQ(v.vt, VT_UNKNOWN);
    EXPECT_EQ(RefCount(plain.get()), 2u);
}

} // namespace
