// The conventions every object of the core follows: keyed and indexed Item, the
// enumerators, and the error objects left by a failing member.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "com/enum.h"
#include "incore.h"

using brovik_test::InCore;
using brovik_test::MakeParameter;
using brovik_test::MakeParameters;
using brovik_test::TakeError;

namespace {

// Pins down what clients of the core's collections may rely on: how Item treats its index, what
// error object a refusal leaves, how enumerators count, skip and clone, and what a broken registry
// store does to the catalogs. The tests build small collections through the fixture's core and
// often run a table of cases over them, with SCOPED_TRACE naming the case that fails. TakeError
// reads the error left by the latest call, so it has to follow directly on the call it belongs to.
constexpr const char* kNoError = "";

// One call of get_Item with everything expected of it. The position also chooses the checks: from
// 0 upwards the item is compared, at -1 the item must stay null and the error object is examined.
struct KeyedCase {
    const char* what;
    com::Variant index;
    HRESULT hr;
    int position;      // the item expected, -1 for none
    const char* error; // the error object's text; kNoError when none may be left
};

} // namespace

// Adds nothing to InCore but a name of their own for these tests.
class BrovikConventions : public InCore {};

TEST_F(BrovikConventions, KeyedItemTakesPositionsAndNamesAndRefusesOtherTypes) {
    // Two parameters share the name "A", at positions 1 and 2, so that a search by name shows
    // which of them it returns.
    const auto params = MakeParameters(
        core_.get(), {MakeParameter(core_.get(), "Volume"), MakeParameter(core_.get(), "A"),
                      MakeParameter(core_.get(), "A"), MakeParameter(core_.get(), "Gain")});
    LONG count = 0;
    ASSERT_EQ(params->get_Count(&count), S_OK);
    EXPECT_EQ(count, 4);

    // The by-reference cases below point into these locals, which must therefore outlive the table
    // and keep their values.
    int16_t i2 = 2;
    int32_t i4 = 3;
    double r8 = 1.9;
    com::Bstr a("A");
    BSTR byrefText = a.get();
    std::vector<KeyedCase> cases;
    cases.push_back({"I2", com::Variant(int16_t{1}), S_OK, 1, kNoError});
    cases.push_back({"I4", com::Variant(int32_t{3}), S_OK, 3, kNoError});
    // 2.7 must give position 2; rounding would give 3.
    cases.push_back({"R4 truncated", com::Variant(2.7f), S_OK, 2, kNoError});
    cases.push_back({"R8 truncated", com::Variant(1.9), S_OK, 1, kNoError});
    // Truncation goes toward zero, so -0.5 becomes the valid position 0, while -1.5 further down
    // becomes -1 and is refused.
    cases.push_back({"R8 below one", com::Variant(-0.5), S_OK, 0, kNoError});
    cases.push_back({"I2 byref", com::Variant::ByRef(VT_I2, &i2), S_OK, 2, kNoError});
    cases.push_back({"I4 byref", com::Variant::ByRef(VT_I4, &i4), S_OK, 3, kNoError});
    cases.push_back({"R8 byref", com::Variant::ByRef(VT_R8, &r8), S_OK, 1, kNoError});
    cases.push_back({"name", com::Variant("Volume"), S_OK, 0, kNoError});
    cases.push_back({"doubled name gives the later", com::Variant("A"), S_OK, 2, kNoError});
    cases.push_back({"name byref", com::Variant::ByRef(VT_BSTR, &byrefText), S_OK, 2, kNoError});
    cases.push_back({"negative", com::Variant(int32_t{-1}), E_FAIL, -1, "Index out of bounds."});
    // With four items the last position is 3, so 4 is the first one outside.
    cases.push_back({"at Count", com::Variant(int32_t{4}), E_FAIL, -1, "Index out of bounds."});
    cases.push_back({"R8 negative", com::Variant(-1.5), E_FAIL, -1, "Index out of bounds."});
    cases.push_back(
        {"name in other case", com::Variant("volume"), E_FAIL, -1, "Element not found."});
    // A null BSTR often passes for an empty string in COM. Here it has a refusal of its own,
    // distinct from a name that is searched for and not found.
    cases.push_back({"null text", com::Variant(com::Bstr()), E_FAIL, -1, "Invalid string index."});
    // From here on the type itself is refused, with another HRESULT and no error object, even
    // where the value 1 would be a good position.
    cases.push_back({"UI1", com::Variant(uint8_t{1}), CTL_E_ILLEGALFUNCTIONCALL, -1, kNoError});
    cases.push_back({"EMPTY", com::Variant(), CTL_E_ILLEGALFUNCTIONCALL, -1, kNoError});
    cases.push_back({"BOOL", com::Variant(true), CTL_E_ILLEGALFUNCTIONCALL, -1, kNoError});
    cases.push_back({"I8", com::Variant(int64_t{1}), CTL_E_ILLEGALFUNCTIONCALL, -1, kNoError});

    // The items fetched by position are the reference for the comparison below: the two parameters
    // named "A" cannot be told apart by name, only by pointer.
    std::vector<ComPtr<IParameter>> byPosition(4);
    for (LONG i = 0; i < 4; ++i) {
        com::Variant index(i);
        ASSERT_EQ(params->get_Item(&index, byPosition[i].put()), S_OK);
    }
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A stale error object must not be mistaken for the member's own.
        com::ReportError(E_FAIL, "stale");
        ComPtr<IParameter> item;
        EXPECT_EQ(params->get_Item(&c.index, item.put()), c.hr);
        const auto error = TakeError();
        // Successful cases look at the item alone, so the stale error planted above cannot count
        // against them.
        if (c.position >= 0) {
            EXPECT_EQ(item.get(), byPosition[c.position].get());
        } else {
            EXPECT_FALSE(item);
            // For the refused types no error may be present at all, so the member has to do away
            // with the stale one too, not merely refrain from adding its own.
            EXPECT_EQ(error.present, *c.error != 0) << error.description;
            EXPECT_EQ(error.description, c.error);
        }
    }
}

TEST_F(BrovikConventions, ErrorObjectsCarryTheTextWithoutSourceOrInterface) {
    const auto params = MakeParameters(core_.get(), {MakeParameter(core_.get(), "Gain")});
    com::Variant index(int32_t{5});
    ComPtr<IParameter> item;
    ASSERT_EQ(params->get_Item(&index, item.put()), E_FAIL);
    const auto error = TakeError();
    ASSERT_TRUE(error.present);
    EXPECT_EQ(error.description, "Index out of bounds.");
    EXPECT_EQ(error.source, "");
    EXPECT_EQ(error.iid, GUID_NULL);

    ComPtr<ISupportErrorInfo> support;
    ASSERT_EQ(params.As(support), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IParameters::iid), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(ICreateParameters::iid), S_OK);
    // S_FALSE is how this interface says no. It is a success code, so a SUCCEEDED test would not
    // tell it from S_OK.
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IValueList::iid), S_FALSE);
    // The index still holds 5, which is out of bounds, so this also requires the null out to be
    // reported ahead of the bad index.
    EXPECT_EQ(params->get_Item(&index, nullptr), E_POINTER);
    EXPECT_EQ(params->get_Count(nullptr), E_POINTER);
}

// Each of the six lists gets exactly two items, so one set of good and bad positions fits them
// all.
TEST_F(BrovikConventions, IndexedListsRefuseEveryPositionOutsideTheirItems) {
    ComPtr<IValueList> values;
    ASSERT_EQ(core_->CreateValueList(values.put()), S_OK);
    ComPtr<ITextList> texts;
    ASSERT_EQ(core_->CreateTextList(texts.put()), S_OK);
    com::Bstr one("one"), two("two");
    for (double v : {1.0, 2.0})
        ASSERT_EQ(values->Add(v), S_OK);
    for (BSTR t : {one.get(), two.get()})
        ASSERT_EQ(texts->Add(t), S_OK);
    // A fast list reads the caller's array in place, as the live-walk test below shows for values,
    // so these arrays have to last as long as the lists.
    double table[2] = {1.0, 2.0};
    BSTR textTable[2] = {one.get(), two.get()};
    ComPtr<IValueList> fastValues;
    ASSERT_EQ(core_->CreateFastValueList(2, table, fastValues.put()), S_OK);
    ComPtr<ITextList> fastTexts;
    ASSERT_EQ(core_->CreateFastTextList(2, textTable, fastTexts.put()), S_OK);
    ComPtr<IParamGroups> groups;
    ASSERT_EQ(core_->CreateParamGroupList(groups.put()), S_OK);
    ASSERT_EQ(groups->Add(one.get(), 1), S_OK);
    ASSERT_EQ(groups->Add(two.get(), 2), S_OK);
    // The request list is reached through a memory; this one needs neither controller info nor
    // parameters for it.
    ComPtr<IMemory> memory;
    ASSERT_EQ(core_->CreateMemory(nullptr, nullptr, fStorage, memory.put()), S_OK);
    ComPtr<IRequests> requests;
    ASSERT_EQ(memory.As<IMemory2>()->get_Requests(requests.put()), S_OK);
    unsigned char bytes[2] = {1, 2};
    ASSERT_EQ(requests->AddRequest(1, 2, VARIANT_FALSE, 2, bytes), S_OK);
    ASSERT_EQ(requests->AddRequest(3, 4, VARIANT_FALSE, 2, bytes), S_OK);

    // The lambdas hide the different result types of the get_Item members (double, BSTR, interface
    // pointer) and leave just the HRESULT to compare.
    struct ListCase {
        const char* what;
        std::function<HRESULT(LONG)> item;
    };
    const ListCase lists[] = {
        {"valuelist",
         [&](LONG i) {
             double d;
             return values->get_Item(i, &d);
         }},
        {"FastValueList",
         [&](LONG i) {
             double d;
             return fastValues->get_Item(i, &d);
         }},
        {"TextList",
         [&](LONG i) {
             com::Bstr b;
             return texts->get_Item(i, b.put());
         }},
        {"FastTextList",
         [&](LONG i) {
             com::Bstr b;
             return fastTexts->get_Item(i, b.put());
         }},
        {"ParamGroups",
         [&](LONG i) {
             ComPtr<IParamGroup> g;
             return groups->get_Item(i, g.put());
         }},
        {"Requests",
         [&](LONG i) {
             ComPtr<IRequest> r;
             return requests->get_Item(i, r.put());
         }},
    };
    for (const auto& list : lists) {
        SCOPED_TRACE(list.what);
        for (LONG i : {0, 1})
            EXPECT_EQ(list.item(i), S_OK);
        // -1 and 2 are the nearest positions outside two items. The extreme values catch a bounds
        // check that goes wrong when the index is converted or calculated with.
        for (LONG i : {-1, 2, INT32_MIN, INT32_MAX}) {
            SCOPED_TRACE(i);
            EXPECT_EQ(list.item(i), E_FAIL);
            // Taken inside the loop, so that every single refusal must leave its own error object.
            const auto error = TakeError();
            EXPECT_EQ(error.description, "Index out of bounds.");
            EXPECT_EQ(error.source, "");
            EXPECT_EQ(error.iid, GUID_NULL);
        }
    }
}

namespace {

// Asks for the enumerator as IUnknown, the way _NewEnum hands it out, then for IEnumVARIANT.
// ASSERT cannot be used in a function that returns a value, so a failure is recorded by EXPECT and
// shows to the caller as null.
ComPtr<IEnumVARIANT> EnumOf(const std::function<HRESULT(IUnknown**)>& newEnum) {
    ComPtr<IUnknown> unknown;
    EXPECT_EQ(newEnum(unknown.put()), S_OK);
    return unknown ? unknown.As<IEnumVARIANT>() : nullptr;
}

} // namespace

TEST_F(BrovikConventions, EnumeratorsDeliverTheItemsWithAndWithoutAFetchedCount) {
    double table[3] = {1.5, 2.5, 3.5};
    com::Bstr a("a"), b("b"), c("c");
    BSTR textTable[3] = {a.get(), b.get(), c.get()};
    ComPtr<IValueList> values, fastValues;
    ComPtr<ITextList> texts, fastTexts;
    ASSERT_EQ(core_->CreateValueList(values.put()), S_OK);
    ASSERT_EQ(core_->CreateTextList(texts.put()), S_OK);
    ASSERT_EQ(core_->CreateFastValueList(3, table, fastValues.put()), S_OK);
    ASSERT_EQ(core_->CreateFastTextList(3, textTable, fastTexts.put()), S_OK);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(values->Add(table[i]), S_OK);
        ASSERT_EQ(texts->Add(textTable[i]), S_OK);
    }
    const auto params = MakeParameters(core_.get(), {MakeParameter(core_.get(), "a"),
                                                     MakeParameter(core_.get(), "b"),
                                                     MakeParameter(core_.get(), "c")});
    ComPtr<IParamGroups> groups;
    ASSERT_EQ(core_->CreateParamGroupList(groups.put()), S_OK);
    for (BSTR t : textTable)
        ASSERT_EQ(groups->Add(t, 0), S_OK);

    // vt is the type each delivered VARIANT must have. fixed marks the lists made from a caller's
    // array, whose enumerators answer S_FALSE to a Skip that ends exactly at the last item.
    struct EnumCase {
        const char* what;
        std::function<HRESULT(IUnknown**)> newEnum;
        VARTYPE vt;
        bool fixed;
    };
    const EnumCase cases[] = {
        {"valuelist", [&](IUnknown** e) { return values->get__NewEnum(e); }, VT_R8, false},
        {"FastValueList", [&](IUnknown** e) { return fastValues->get__NewEnum(e); }, VT_R8, true},
        {"TextList", [&](IUnknown** e) { return texts->get__NewEnum(e); }, VT_BSTR, false},
        {"FastTextList", [&](IUnknown** e) { return fastTexts->get__NewEnum(e); }, VT_BSTR, true},
        {"Parameters", [&](IUnknown** e) { return params->get__NewEnum(e); }, VT_DISPATCH, false},
        {"ParamGroups", [&](IUnknown** e) { return groups->get__NewEnum(e); }, VT_DISPATCH, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto e = EnumOf(c.newEnum);
        ASSERT_TRUE(e);
        // Next fills these plain VARIANTs and the test clears each delivered one itself; otherwise
        // the strings and object references would leak.
        VARIANT out[3];
        ULONG fetched = 99;
        // Without a fetched count only a single item may be asked for, as the caller could not
        // learn how many came. Neither refused call may move the position: the steps below count
        // on still standing at item 0.
        EXPECT_EQ(e->Next(2, out, nullptr), E_POINTER);
        EXPECT_EQ(e->Next(1, nullptr, &fetched), E_POINTER);
        // One item without a fetched count.
        ASSERT_EQ(e->Next(1, out, nullptr), S_OK);
        EXPECT_EQ(out[0].vt, c.vt);
        VariantClear(&out[0]);
        // Passes item 1, which leaves one of the three.
        ASSERT_EQ(e->Skip(1), S_OK);
        // At the last item three are asked for and one comes.
        EXPECT_EQ(e->Next(3, out, &fetched), S_FALSE);
        EXPECT_EQ(fetched, 1u);
        EXPECT_EQ(out[0].vt, c.vt);
        VariantClear(&out[0]);
        EXPECT_EQ(e->Next(1, out, &fetched), S_FALSE);
        EXPECT_EQ(fetched, 0u);
        // Skipping nothing at the end tells the two kinds apart: a fixed list reports that the end
        // is reached, a copying list that nothing was missing.
        EXPECT_EQ(e->Skip(0), c.fixed ? S_FALSE : S_OK);

        ASSERT_EQ(e->Reset(), S_OK);
        EXPECT_EQ(e->Skip(3), c.fixed ? S_FALSE : S_OK);
        ASSERT_EQ(e->Reset(), S_OK);
        // Five is more than the three items there are, so here both kinds agree on S_FALSE.
        EXPECT_EQ(e->Skip(5), S_FALSE);

        // A clone starts where its source stands.
        ASSERT_EQ(e->Reset(), S_OK);
        ASSERT_EQ(e->Skip(2), S_OK);
        ComPtr<IEnumVARIANT> clone;
        ASSERT_EQ(e->Clone(clone.put()), S_OK);
        // The clone stands at position 2 of 3, so one item comes, and it must be the third: 3.5 or
        // "c".
        ASSERT_EQ(clone->Next(3, out, &fetched), S_FALSE);
        ASSERT_EQ(fetched, 1u);
        if (c.vt == VT_R8) {
            EXPECT_EQ(out[0].dblVal, 3.5);
        }
        if (c.vt == VT_BSTR) {
            EXPECT_EQ(com::BstrView(out[0].bstrVal), u"c");
        }
        VariantClear(&out[0]);
    }
}

TEST_F(BrovikConventions, CopyingListsAreWalkedLiveAndFixedListsFromTheirCopy) {
    double table[2] = {1.0, 2.0};
    ComPtr<IValueList> fixed, copying;
    ASSERT_EQ(core_->CreateFastValueList(2, table, fixed.put()), S_OK);
    ASSERT_EQ(core_->CreateValueList(copying.put()), S_OK);
    ASSERT_EQ(copying->Add(1.0), S_OK);

    // Both enumerators are taken before the array and the list change; the test depends on this
    // order.
    const auto fixedEnum = EnumOf([&](IUnknown** e) { return fixed->get__NewEnum(e); });
    const auto liveEnum = EnumOf([&](IUnknown** e) { return copying->get__NewEnum(e); });
    table[0] = 9.0; // after _NewEnum: the fixed list's enumerator keeps its own copy
    ASSERT_EQ(copying->Add(2.0), S_OK);

    // These hold doubles, which own nothing, so no VariantClear is needed here.
    VARIANT out[3];
    ULONG fetched = 0;
    ASSERT_EQ(fixedEnum->Next(3, out, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(out[0].dblVal, 1.0);
    double now = 0;
    ASSERT_EQ(fixed->get_Item(0, &now), S_OK);
    EXPECT_EQ(now, 9.0); // Item reads the caller's array itself

    ASSERT_EQ(liveEnum->Next(3, out, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 2u); // the value added after _NewEnum is seen
}

TEST_F(BrovikConventions, AnUnreadableStoreGivesEmptyCatalogsAndNeverFailsTheCore) {
    const std::string garbage = (dir_ / "garbage.db").string();
    {
        // The inner scope closes the stream, so the text is written out before a core reads the
        // file.
        std::ofstream out(garbage, std::ios::binary);
        out << "this is not a registry store";
    }
    // Has to precede MakeCore, because a core fills its catalogs when it is created.
    registry::SetStorePath(garbage);
    // CLSID_Core reads component categories and CLSID_Core2 the core's own key, so both ways of
    // filling a catalog meet the unreadable store.
    for (const CLSID& clsid : {CLSID_Core, CLSID_Core2}) {
        SCOPED_TRACE(com::FormatGuid(clsid));
        const auto core = brovik_test::MakeCore(clsid);
        ASSERT_TRUE(core);
        // The two getters have the same signature, so one loop over member pointers covers both
        // catalogs.
        for (auto get : {&ICore::get_Programmers, &ICore::get_Libraries}) {
            ComPtr<ICatalog> catalog;
            ASSERT_EQ((core.get()->*get)(catalog.put()), S_OK);
            ASSERT_TRUE(catalog);
            // Starts at a value that no count can have, so the 0 must come from get_Count.
            LONG n = -1;
            ASSERT_EQ(catalog->get_Count(&n), S_OK);
            EXPECT_EQ(n, 0);
        }
        // Nothing of the failed reading is left for the creator to mistake for its own.
        EXPECT_FALSE(TakeError().present);
    }
}
