/*
 * Checks how a keyed collection turns a VARIANT index into an item, and which failures leave an
 * error object behind. The fixture fills a list of four items whose ids equal their positions, so
 * the id that Ping reports tells which item was found. A table then runs index types and edge
 * values through Item, and the later tests cover equal names, null pointers, clearing and the
 * plain bounds check.
 */
#include <gtest/gtest.h>

#include "com/collections.h"
#include "test_objects.h"

namespace {

using com::Variant;

class NamedItem : public com::ComObject<NamedItem, IProbe> {
public:
    explicit NamedItem(LONG id) : id_(id) {}
    HRESULT Ping(LONG* out) override {
        *out = id_;
        return S_OK;
    }

private:
    LONG id_;
};

class ComKeyedItems : public ::testing::Test {
protected:
    void SetUp() override {
        // Positions 0-3; two items share the name "A".
        items.Add("Volume", ComPtr<IProbe>(NamedItem::Make(0)));
        items.Add("Bass", ComPtr<IProbe>(NamedItem::Make(1)));
        items.Add(u"A", ComPtr<IProbe>(NamedItem::Make(2)));
        items.Add(u"A", ComPtr<IProbe>(NamedItem::Make(3)));
        // The tests start with an empty error slot, so an error object found later comes from the
        // call under test.
        com::ClearErrorInfo();
    }

    // The id of the item Item returns, or -1 on failure.
    LONG ItemId(const VARIANT& index, HRESULT& hr) {
        // Starts out null, and a failing Item must leave it null. The id is asked for only after
        // success, when there is an object to call.
        ComPtr<IProbe> item;
        hr = items.Item(&index, item.put());
        if (FAILED(hr)) {
            EXPECT_EQ(item, nullptr);
            return -1;
        }
        LONG id = -1;
        item->Ping(&id);
        return id;
    }

    com::KeyedItems<IProbe> items;
};

TEST_F(ComKeyedItems, ItemIndexRules) {
    SHORT shortOne = 1;
    LONG longThree = 3;
    float floatTwo = 2.99f;
    double doubleMinus = -1.0;
    BSTR bass = SysAllocString(u"Bass");
    BSTR nullText = nullptr;
    struct Case {
        const char* name;
        Variant index;
        LONG id; // expected item, or -1
        HRESULT hr;
        const char* description; // error text, or null for no error object
    };
    // Fractions are cut toward zero before the bounds check: 1.9 finds item 1, 0.999 finds item 0
    // and -1.5 becomes -1, which is out of range. 1e12 does not fit a LONG and must be refused,
    // not wrapped into range. Names match by exact case, and a shared name finds the item added
    // last, 3. Types other than I2, I4, R4, R8 and BSTR, or references to these, get the CTL_E
    // code and no error object.
    const Case cases[] = {
        {"I4 position", Variant(int32_t{0}), 0, S_OK, nullptr},
        {"I2 position", Variant(int16_t{1}), 1, S_OK, nullptr},
        {"R8 truncated", Variant(1.9), 1, S_OK, nullptr},
        {"R4 truncated", Variant(2.7f), 2, S_OK, nullptr},
        {"R8 just below 1", Variant(0.999), 0, S_OK, nullptr},
        {"I4 minus one", Variant(int32_t{-1}), -1, E_FAIL, "Index out of bounds."},
        {"I4 at Count", Variant(int32_t{4}), -1, E_FAIL, "Index out of bounds."},
        {"I2 negative", Variant(int16_t{-32768}), -1, E_FAIL, "Index out of bounds."},
        {"R8 minus 1.5", Variant(-1.5), -1, E_FAIL, "Index out of bounds."},
        {"R8 huge", Variant(1e12), -1, E_FAIL, "Index out of bounds."},
        {"name", Variant("Bass"), 1, S_OK, nullptr},
        {"name case differs", Variant("volume"), -1, E_FAIL, "Element not found."},
        {"name missing", Variant("Treble"), -1, E_FAIL, "Element not found."},
        {"empty name", Variant(""), -1, E_FAIL, "Element not found."},
        {"shared name", Variant("A"), 3, S_OK, nullptr},
        {"null text", Variant(com::Bstr()), -1, E_FAIL, "Invalid string index."},
        {"I2 by reference", Variant::ByRef(VT_I2, &shortOne), 1, S_OK, nullptr},
        {"I4 by reference", Variant::ByRef(VT_I4, &longThree), 3, S_OK, nullptr},
        {"R4 by reference", Variant::ByRef(VT_R4, &floatTwo), 2, S_OK, nullptr},
        {"R8 by reference", Variant::ByRef(VT_R8, &doubleMinus), -1, E_FAIL,
         "Index out of bounds."},
        {"text by reference", Variant::ByRef(VT_BSTR, &bass), 1, S_OK, nullptr},
        {"null text by reference", Variant::ByRef(VT_BSTR, &nullText), -1, E_FAIL,
         "Invalid string index."},
        {"UI1", Variant(uint8_t{1}), -1, CTL_E_ILLEGALFUNCTIONCALL, nullptr},
        {"EMPTY", Variant(), -1, CTL_E_ILLEGALFUNCTIONCALL, nullptr},
        {"I8", Variant(int64_t{1}), -1, CTL_E_ILLEGALFUNCTIONCALL, nullptr},
        {"BOOL", Variant(true), -1, CTL_E_ILLEGALFUNCTIONCALL, nullptr},
        {"UI1 by reference", Variant::ByRef(VT_UI1, &shortOne), -1, CTL_E_ILLEGALFUNCTIONCALL,
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A stale error object must not survive a failure that installs none.
        com::ReportError(E_FAIL, "stale");
        HRESULT hr = S_OK;
        EXPECT_EQ(ItemId(c.index, hr), c.id);
        EXPECT_EQ(hr, c.hr);
        if (FAILED(hr)) {
            const auto error = com::TakeErrorInfo();
            // This assertion ties the presence of an error object to the table: with a null
            // description the "stale" object installed above must be gone too, not just left
            // unread.
            ASSERT_EQ(error.has_value(), c.description != nullptr);
            if (error) {
                EXPECT_EQ(error->description, c.description);
                EXPECT_EQ(error->source, "");
                EXPECT_EQ(error->iid, GUID_NULL);
            }
        }
        // A successful lookup skips the branch above, so the "stale" object may still be in the
        // slot here.
        com::ClearErrorInfo();
    }
    // The by-reference cases only point at this variable and do not own its text, so it is freed
    // once, after the last use.
    SysFreeString(bass);
}

TEST_F(ComKeyedItems, EqualNamesBothStayReachable) {
    EXPECT_EQ(items.Count(), 4u);
    HRESULT hr;
    // Lookup by position is not affected by the shared name: 2 and 3 each give their own item,
    // although Find sees only the later one.
    EXPECT_EQ(ItemId(Variant(int32_t{2}), hr), 2);
    EXPECT_EQ(ItemId(Variant(int32_t{3}), hr), 3);
    EXPECT_EQ(items.NameAt(2), items.NameAt(3));
    LONG id = -1;
    items.Find(u"A")->Ping(&id);
    EXPECT_EQ(id, 3);
    EXPECT_EQ(items.Find(u"a"), nullptr);
}

TEST_F(ComKeyedItems, PointerArgumentsAndEnumeration) {
    const Variant zero(int32_t{0});
    EXPECT_EQ(items.Item(&zero, nullptr), E_POINTER);
    ComPtr<IProbe> out;
    EXPECT_EQ(items.Item(nullptr, out.put()), E_POINTER);
    // The VARIANT itself is present but the value it refers to is not. This must be reported as
    // E_POINTER before the value is read.
    const Variant nullRef = Variant::ByRef(VT_I4, nullptr);
    EXPECT_EQ(items.Item(&nullRef, out.put()), E_POINTER);

    Variant item;
    ASSERT_EQ(items.EnumItem(1, &item), S_OK);
    EXPECT_EQ(item.vt, VT_DISPATCH);
    // Clear has to empty the name lookup together with the list; a name left behind would still
    // lead Find to an item that Count no longer includes.
    items.Clear();
    EXPECT_EQ(items.Count(), 0u);
    EXPECT_EQ(items.Find(u"Bass"), nullptr);
}

TEST(ComIndexedList, IndexOutOfBounds) {
    struct Case {
        LONG index;
        size_t count;
        HRESULT hr;
    };
    // An index is valid from 0 to count - 1, so with 3 items 2 passes and 3 fails, and an empty
    // list has no valid index. Negative values must be refused as such, since converting them to
    // size_t would make them huge positive numbers.
    const Case cases[] = {
        {0, 3, S_OK},   {2, 3, S_OK},   {-1, 3, E_FAIL},
        {3, 3, E_FAIL}, {0, 0, E_FAIL}, {INT32_MIN, 3, E_FAIL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        com::ClearErrorInfo();
        EXPECT_EQ(com::CheckListIndex(c.index, c.count), c.hr);
        // TakeErrorDescription gives an empty text when the slot is empty, so the success cases
        // also prove that no error object was installed.
        EXPECT_EQ(com::TakeErrorDescription(), c.hr == S_OK ? "" : "Index out of bounds.");
    }
}

} // namespace
