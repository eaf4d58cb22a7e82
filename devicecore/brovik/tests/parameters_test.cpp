// Parameters, their lists and groups as the core's factories make them.
#include <gtest/gtest.h>

#include "incore.h"

using brovik_test::InCore;
using brovik_test::MakeParameter;
using brovik_test::MakeParameters;
using brovik_test::NameOf;

// Pins down the starting state of parameters, lists and groups made by the core's factories, and
// which parts are shared once objects are copied or fetched again. Each test works on the core_
// that InCore provides, creates its objects directly or through the MakeParameter helpers, and
// moves between interface versions with As. Two kinds of list appear: the copying kind, which
// grows through Add, and the fixed kind, which is made from a table and refuses changes.
class BrovikParameters : public InCore {};

namespace {

// One created parameter with the fields in which the factories differ. p is held as IParameter3
// whatever interface the factory returned, so one loop can check them all. hasLists says whether
// the parameter starts with empty value and text lists or with none.
struct Made {
    const char* factory;
    ComPtr<IParameter3> p;
    LONG paramId;
    VARIANT_BOOL trimmer;
    LONG assigned;
    LONG channel, group, subgroup;
    bool hasLists;
};

} // namespace

TEST_F(BrovikParameters, EachFactoryGivesItsInitialFields) {
    com::Bstr name("Gain"), units("dB");
    // This factory takes no channel, group or subgroup, and all three read 0 afterwards.
    ComPtr<ICreateParameter> created;
    ASSERT_EQ(core_->CreateParameter(name.get(), -10, 30, 4, fList, units.get(), created.put()),
              S_OK);
    ComPtr<IParameter2> second;
    ASSERT_EQ(
        core_->CreateParameter2(name.get(), -10, 30, 4, fList, units.get(), 1, 2, 3, second.put()),
        S_OK);
    ComPtr<IParameter3> third;
    // The optional arguments at their defaults.
    ASSERT_EQ(core_->CreateParameter3(name.get(), -10, 30, 4, fList, units.get(), 1, 2, 3, -1,
                                      VARIANT_TRUE, -1, third.put()),
              S_OK);
    // Values unlike the defaults, which show where each argument ends up: 42 is the ParamID,
    // VARIANT_FALSE the trimmer compatibility and 7 the assigned trimmer.
    ComPtr<IParameter3> explicitThird;
    ASSERT_EQ(core_->CreateParameter3(name.get(), -10, 30, 4, fTextList, units.get(), 1, 2, 3, 42,
                                      VARIANT_FALSE, 7, explicitThird.put()),
              S_OK);

    // The assigned trimmer starts at 0 from CreateParameter and CreateParameter2, but at -1 from
    // CreateParameter3 with its defaults. Code that looks for an unassigned parameter cannot count
    // on one value for all three.
    const Made made[] = {
        {"CreateParameter", created.As<IParameter3>(), -1, VARIANT_FALSE, 0, 0, 0, 0, true},
        {"CreateParameter2", second.As<IParameter3>(), -1, VARIANT_FALSE, 0, 1, 2, 3, false},
        {"CreateParameter3", third, -1, VARIANT_TRUE, -1, 1, 2, 3, false},
        {"CreateParameter3 given all", explicitThird, 42, VARIANT_FALSE, 7, 1, 2, 3, false},
    };
    for (const auto& m : made) {
        SCOPED_TRACE(m.factory);
        ASSERT_TRUE(m.p);
        LONG v = 0;
        EXPECT_EQ(NameOf(m.p.get()), "Gain");
        com::Bstr u;
        ASSERT_EQ(m.p->get_Units(u.put()), S_OK);
        EXPECT_EQ(u.Utf8(), "dB");
        ASSERT_EQ(m.p->get_Value(&v), S_OK);
        EXPECT_EQ(v, 4);
        ASSERT_EQ(m.p->get_DefaultValue(&v), S_OK);
        EXPECT_EQ(v, 4);
        ASSERT_EQ(m.p->get_Min(&v), S_OK);
        EXPECT_EQ(v, -10);
        ASSERT_EQ(m.p->get_Max(&v), S_OK);
        EXPECT_EQ(v, 30);
        ASSERT_EQ(m.p->get_ParamID(&v), S_OK);
        EXPECT_EQ(v, m.paramId);
        // 1 is neither VARIANT_TRUE, which is -1, nor VARIANT_FALSE, so a getter that writes
        // nothing fails for every row.
        VARIANT_BOOL trimmer = 1;
        ASSERT_EQ(m.p->get_TrimmerCompatible(&trimmer), S_OK);
        EXPECT_EQ(trimmer, m.trimmer);
        ASSERT_EQ(m.p->get_AssignedToTrimmer(&v), S_OK);
        EXPECT_EQ(v, m.assigned);
        ASSERT_EQ(m.p->get_Channel(&v), S_OK);
        EXPECT_EQ(v, m.channel);
        ASSERT_EQ(m.p->get_Group(&v), S_OK);
        EXPECT_EQ(v, m.group);
        ASSERT_EQ(m.p->get_Subgroup(&v), S_OK);
        EXPECT_EQ(v, m.subgroup);

        ComPtr<IValueList> list;
        ComPtr<ITextList> textList;
        ASSERT_EQ(m.p->get_List(list.put()), S_OK);
        ASSERT_EQ(m.p->get_TextList(textList.put()), S_OK);
        // The getters return S_OK either way; a parameter without lists gives null pointers, which
        // callers must test before use.
        EXPECT_EQ(bool(list), m.hasLists);
        EXPECT_EQ(bool(textList), m.hasLists);
        if (m.hasLists) {
            LONG n = -1;
            ASSERT_EQ(list->get_Count(&n), S_OK);
            EXPECT_EQ(n, 0);
            ASSERT_EQ(textList->get_Count(&n), S_OK);
            EXPECT_EQ(n, 0);
        }
        // Every interface of the class is answered from every other.
        EXPECT_TRUE(m.p.As<ICreateParameter>());
        EXPECT_TRUE(m.p.As<IDispatch>());
        EXPECT_TRUE(m.p.As<ISupportErrorInfo>());
    }
    ParameterConstants type = fSingleBit;
    // The type does not bring a list with it: this parameter is of type fTextList, yet the loop
    // above found its text list null.
    ASSERT_EQ(explicitThird->get_Type(&type), S_OK);
    EXPECT_EQ(type, fTextList);
}

TEST_F(BrovikParameters, ValuesAreStoredWithoutAnyCheck) {
    // MakeParameter sets the range 0 to 10, so all four values below lie outside it. They come
    // back unclamped and without an error, which leaves range checks to the caller.
    const auto p = MakeParameter(core_.get(), "Volume");
    for (LONG v : {5000, -5000, INT32_MIN, INT32_MAX}) {
        ASSERT_EQ(p->put_Value(v), S_OK);
        LONG back = 0;
        ASSERT_EQ(p->get_Value(&back), S_OK);
        EXPECT_EQ(back, v);
    }
    ASSERT_EQ(p->put_AssignedToTrimmer(99), S_OK);
    LONG assigned = 0;
    ASSERT_EQ(p->get_AssignedToTrimmer(&assigned), S_OK);
    EXPECT_EQ(assigned, 99);
}

TEST_F(BrovikParameters, CopyStartsFromTheCurrentValueAndSharesTheLists) {
    com::Bstr name("Gain"), units("dB");
    ComPtr<ICreateParameter> created;
    ASSERT_EQ(core_->CreateParameter(name.get(), 0, 10, 3, fList, units.get(), created.put()),
              S_OK);
    const auto source = created.As<IParameter3>();
    // The value is now 7 and the default still 3, so the copy's default shows which of them it
    // starts from.
    ASSERT_EQ(source->put_Value(7), S_OK);
    ASSERT_EQ(source->put_AssignedToTrimmer(2), S_OK);
    ComPtr<IParameter2> copy;
    ASSERT_EQ(source->Copy(copy.put()), S_OK);
    ASSERT_NE(copy.get(), static_cast<IParameter2*>(source.get()));
    LONG v = 0;
    ASSERT_EQ(copy->get_Value(&v), S_OK);
    EXPECT_EQ(v, 7);
    ASSERT_EQ(copy->get_DefaultValue(&v), S_OK);
    // The copy's default is the source's current value, so the original default of 3 cannot be
    // read from the copy.
    EXPECT_EQ(v, 7);
    ASSERT_EQ(copy.As<IParameter3>()->get_AssignedToTrimmer(&v), S_OK);
    EXPECT_EQ(v, 2);

    ComPtr<IValueList> copyList, sourceList;
    ASSERT_EQ(copy->get_List(copyList.put()), S_OK);
    // The value is added through the copy and counted through the source. The count of 1 there
    // proves that both hold the same list, so an edit on either side reaches the other.
    ASSERT_EQ(copyList->Add(1.5), S_OK);
    ASSERT_EQ(source->get_List(sourceList.put()), S_OK);
    LONG n = 0;
    ASSERT_EQ(sourceList->get_Count(&n), S_OK);
    EXPECT_EQ(n, 1);
    // A value change of the copy stays with the copy.
    ASSERT_EQ(copy->put_Value(1), S_OK);
    ASSERT_EQ(source->get_Value(&v), S_OK);
    EXPECT_EQ(v, 7);
}

TEST_F(BrovikParameters, AddValueGoesToACopyingListAndIsSilentlyDroppedByAFixedOne) {
    com::Bstr name("Gain"), units("dB");
    ComPtr<ICreateParameter> created;
    ASSERT_EQ(core_->CreateParameter(name.get(), 0, 10, 0, fList, units.get(), created.put()),
              S_OK);
    // AddValue appends to the list the parameter holds at the time, here the empty one that
    // CreateParameter gave it.
    ASSERT_EQ(created->AddValue(0.5), S_OK);
    ASSERT_EQ(created->AddValue(1.5), S_OK);
    const auto p = created.As<IParameter2>();
    ComPtr<IValueList> list;
    ASSERT_EQ(p->get_List(list.put()), S_OK);
    LONG n = 0;
    ASSERT_EQ(list->get_Count(&n), S_OK);
    EXPECT_EQ(n, 2);

    double table[4] = {0.0, 1.0, 2.0, 3.0};
    ComPtr<IValueList> fixed;
    ASSERT_EQ(core_->CreateFastValueList(4, table, fixed.put()), S_OK);
    // Replaces the list that AddValue filled; from here on AddValue meets the fixed list.
    ASSERT_EQ(p->SetList(fixed.get()), S_OK);
    // Returns S_OK although nothing is stored: the count stays 4 and the last item stays 3.0, not
    // 9.0. The refusal shows up when Add or Clear is called on the fixed list itself, as below.
    ASSERT_EQ(created->AddValue(9.0), S_OK);
    ASSERT_EQ(fixed->get_Count(&n), S_OK);
    EXPECT_EQ(n, 4);
    double last = 0;
    ASSERT_EQ(fixed->get_Item(3, &last), S_OK);
    EXPECT_EQ(last, 3.0);
    EXPECT_EQ(fixed->Add(1.0), CTL_E_ILLEGALFUNCTIONCALL);
    EXPECT_EQ(fixed->Clear(), CTL_E_ILLEGALFUNCTIONCALL);
    ASSERT_EQ(fixed->get_Count(&n), S_OK);
    EXPECT_EQ(n, 4);

    // SetList with null leaves the parameter without a list.
    ASSERT_EQ(p->SetList(nullptr), S_OK);
    ASSERT_EQ(p->get_List(list.put()), S_OK);
    EXPECT_FALSE(list);
    // With no list at all, AddValue still reports success, so its result does not tell whether a
    // value was kept.
    ASSERT_EQ(created->AddValue(1.0), S_OK);
}

TEST_F(BrovikParameters, ListsKeepTheirTexts) {
    ComPtr<ITextList> copying;
    ASSERT_EQ(core_->CreateTextList(copying.put()), S_OK);
    // Embedded zeros are kept by the copying list; the fixed list stops at the first.
    const char16_t withZero[] = u"ab\0cd";
    // The length is given as 5 because a view built from the bare pointer would end at the
    // embedded zero, after two characters.
    com::Bstr text(std::u16string_view(withZero, 5));
    ASSERT_EQ(copying->Add(text.get()), S_OK);
    com::Bstr back;
    ASSERT_EQ(copying->get_Item(0, back.put()), S_OK);
    EXPECT_EQ(back.Length(), 5u);
    ASSERT_EQ(copying->Clear(), S_OK);
    LONG n = -1;
    ASSERT_EQ(copying->get_Count(&n), S_OK);
    EXPECT_EQ(n, 0);

    // Feeds the fixed list the same five-character text, which comes back as ab, and a null entry,
    // which comes back as a null string with S_OK.
    BSTR table[2] = {text.get(), nullptr};
    ComPtr<ITextList> fixed;
    ASSERT_EQ(core_->CreateFastTextList(2, table, fixed.put()), S_OK);
    ASSERT_EQ(fixed->get_Item(0, back.put()), S_OK);
    EXPECT_EQ(back.view(), u"ab");
    ASSERT_EQ(fixed->get_Item(1, back.put()), S_OK);
    EXPECT_TRUE(back.IsNull());
    EXPECT_EQ(fixed->Add(text.get()), CTL_E_ILLEGALFUNCTIONCALL);

    // An empty table, a negative count and a missing table all give an empty list.
    for (auto [count, data] : {std::pair<LONG, BSTR*>{0, table}, {-3, table}, {2, nullptr}}) {
        // The factory reports success for each of these inputs, so a wrong count or a missing
        // table shows only as a list with no items. The pair {2, nullptr} gives 0 items, not 2.
        ComPtr<ITextList> empty;
        ASSERT_EQ(core_->CreateFastTextList(count, data, empty.put()), S_OK);
        ASSERT_EQ(empty->get_Count(&n), S_OK);
        EXPECT_EQ(n, 0);
    }
}

TEST_F(BrovikParameters, DoubledNamesAreAllCountedAndTheLaterIsFoundByName) {
    // The two share a name and differ in their initial values, 1 and 2. Both are kept, so the
    // count is 2, but a lookup by name gives the one added last.
    const auto first = MakeParameter(core_.get(), "Gain", 1);
    const auto second = MakeParameter(core_.get(), "Gain", 2);
    const auto params = MakeParameters(core_.get(), {first, second});
    LONG n = 0;
    ASSERT_EQ(params->get_Count(&n), S_OK);
    EXPECT_EQ(n, 2);
    com::Variant byName("Gain");
    ComPtr<IParameter> found;
    ASSERT_EQ(params->get_Item(&byName, found.put()), S_OK);
    EXPECT_EQ(found.get(), static_cast<IParameter*>(second.get()));

    ComPtr<ICreateParameters> builder;
    // A finished list still answers ICreateParameters, so it can be added to after it was built. A
    // null parameter is refused and the count stays as it was.
    ASSERT_EQ(params.As(builder), S_OK);
    EXPECT_EQ(builder->Add(nullptr), E_POINTER);
    ASSERT_EQ(params->get_Count(&n), S_OK);
    EXPECT_EQ(n, 2);
}

TEST_F(BrovikParameters, GroupsKeepNameKeyAndTheirOwnSubgroupList) {
    ComPtr<IParamGroups> groups;
    ASSERT_EQ(core_->CreateParamGroupList(groups.put()), S_OK);
    com::Bstr name("Compression");
    ASSERT_EQ(groups->Add(name.get(), 12), S_OK);
    ComPtr<IParamGroup> group;
    ASSERT_EQ(groups->get_Item(0, group.put()), S_OK);
    com::Bstr back;
    ASSERT_EQ(group->get_Name(back.put()), S_OK);
    EXPECT_EQ(back.Utf8(), "Compression");
    LONG key = 0;
    ASSERT_EQ(group->get_Key(&key), S_OK);
    EXPECT_EQ(key, 12);

    ComPtr<ITextList> subgroups;
    // A new group already has a subgroup list, empty and never null here, so callers can add to it
    // straight away.
    ASSERT_EQ(group->get_Subgroups(subgroups.put()), S_OK);
    LONG n = -1;
    ASSERT_EQ(subgroups->get_Count(&n), S_OK);
    EXPECT_EQ(n, 0);
    com::Bstr low("Low");
    ASSERT_EQ(subgroups->Add(low.get()), S_OK);
    ComPtr<ITextList> again;
    ASSERT_EQ(group->get_Subgroups(again.put()), S_OK);
    // Each call gives the group's own list and not a snapshot, which is why Low, added through the
    // first reference, is found through the second.
    EXPECT_EQ(again.get(), subgroups.get());
    ASSERT_EQ(again->get_Item(0, back.put()), S_OK);
    EXPECT_EQ(back.Utf8(), "Low");
}
