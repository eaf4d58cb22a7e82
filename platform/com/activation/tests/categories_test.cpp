// The category manager on its own: registering categories and class memberships, the
// conditions of the class enumeration, descriptions by locale, and its enumerators.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "com/activation/activation.h"
#include "com/activation/categories.h"
#include "com/errorinfo.h"
#include "testing/registry_store.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testsupport::TempRegistry;

namespace {

// As a count, -1 means that the condition is not applied, and its array may be null. It differs
// from 0, which for required categories means that none may be required and for implemented ones
// is an invalid argument.
constexpr ULONG kAll = static_cast<ULONG>(-1);
constexpr CATID kCatA = MakeGuid("{AAAAAAAA-0000-4000-8000-000000000000}");
constexpr CATID kCatB = MakeGuid("{BBBBBBBB-0000-4000-8000-000000000000}");
constexpr CATID kCatC = MakeGuid("{CCCCCCCC-0000-4000-8000-000000000000}");
// The ids do not rise in the order in which Memberships registers them: that order is 30, 10, 20,
// 0F by their first digits, while sorted they would be 0F, 10, 20, 30. An enumeration that
// followed the ids would therefore fail the order checks.
constexpr CLSID kOnlyA = MakeGuid("{30000000-0000-4000-8000-000000000000}");
constexpr CLSID kAandB = MakeGuid("{10000000-0000-4000-8000-000000000000}");
constexpr CLSID kOnlyB = MakeGuid("{20000000-0000-4000-8000-000000000000}");
constexpr CLSID kANeedsC = MakeGuid("{0F000000-0000-4000-8000-000000000000}");

CATEGORYINFO Info(const CATID& id, LCID lcid, std::u16string_view text) {
    CATEGORYINFO info;
    info.catid = id;
    info.lcid = lcid;
    std::copy(text.begin(), text.end(), info.szDescription);
    return info;
}

// Asks for one id at a time, which allows the null count, and stops at the first result other than
// S_OK. The enumerator is left at its end, so draining it again without Reset gives nothing.
std::vector<GUID> Drain(IEnumGUID* e) {
    std::vector<GUID> out;
    GUID g;
    while (e->Next(1, &g, nullptr) == S_OK)
        out.push_back(g);
    return out;
}

} // namespace

class Categories : public TempRegistry {
protected:
    void SetUp() override {
        TempRegistry::SetUp();
        // The manager is created through ordinary activation although no test library has been
        // registered at this point.
        ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                                   ICatRegister::iid, reg_.put_void()),
                  S_OK);
        // Both interfaces belong to the same manager object, so what is written through reg_ is
        // read back through info_.
        info_ = reg_.As<ICatInformation>();
        ASSERT_TRUE(info_);
    }

    // The common starting state: A is implemented by kOnlyA, kAandB and kANeedsC, and B by kAandB
    // and kOnlyB. Only kANeedsC also requires a category, C. The order of these calls is the order
    // the enumerations are expected to keep.
    void Memberships() {
        const CATID a[] = {kCatA}, ab[] = {kCatB, kCatA}, b[] = {kCatB}, c[] = {kCatC};
        ASSERT_EQ(reg_->RegisterClassImplCategories(kOnlyA, 1, a), S_OK);
        ASSERT_EQ(reg_->RegisterClassImplCategories(kAandB, 2, ab), S_OK);
        ASSERT_EQ(reg_->RegisterClassImplCategories(kOnlyB, 1, b), S_OK);
        ASSERT_EQ(reg_->RegisterClassImplCategories(kANeedsC, 1, a), S_OK);
        ASSERT_EQ(reg_->RegisterClassReqCategories(kANeedsC, 1, c), S_OK);
    }

    std::vector<GUID> Classes(ULONG cImpl, const CATID* impl, ULONG cReq, const CATID* req) {
        ComPtr<IEnumGUID> e;
        EXPECT_EQ(info_->EnumClassesOfCategories(cImpl, impl, cReq, req, e.put()), S_OK);
        // Without an enumerator the result is an empty list, so a failed call shows up as test
        // failures and not as a crash on a null pointer.
        return e ? Drain(e.get()) : std::vector<GUID>{};
    }

    ComPtr<ICatRegister> reg_;
    ComPtr<ICatInformation> info_;
};

TEST_F(Categories, EnumerationMeetsTheImplementedAndRequiredConditions) {
    Memberships();
    const CATID a[] = {kCatA}, b[] = {kCatB}, ab[] = {kCatA, kCatB}, c[] = {kCatC};
    struct Case {
        const char* what;
        ULONG cImpl;
        const CATID* impl;
        ULONG cReq;
        const CATID* req;
        std::vector<GUID> expected; // in the order the classes were registered
    };
    // The pairs differ in one condition. With A implemented, a required count of 0 drops kANeedsC,
    // while allowing C or passing kAll brings it back. Several implemented categories are
    // alternatives: A or B yields kAandB once, not twice.
    const Case cases[] = {
        {"implements A, any requirement", 1, a, kAll, nullptr, {kOnlyA, kAandB, kANeedsC}},
        {"implements A, no requirement allowed", 1, a, 0, nullptr, {kOnlyA, kAandB}},
        {"implements A, C allowed", 1, a, 1, c, {kOnlyA, kAandB, kANeedsC}},
        {"implements B", 1, b, 0, nullptr, {kAandB, kOnlyB}},
        {"implements A or B", 2, ab, 0, nullptr, {kOnlyA, kAandB, kOnlyB}},
        {"any class", kAll, nullptr, 0, nullptr, {kOnlyA, kAandB, kOnlyB}},
        {"a category no class has", 1, c, kAll, nullptr, {}},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        EXPECT_THAT(Classes(t.cImpl, t.impl, t.cReq, t.req), ElementsAreArray(t.expected));
    }
    // S_FALSE is a success code that means no, so callers have to compare with S_OK; SUCCEEDED
    // would accept both answers.
    EXPECT_EQ(info_->IsClassOfCategories(kANeedsC, 1, a, 0, nullptr), S_FALSE);
    EXPECT_EQ(info_->IsClassOfCategories(kANeedsC, 1, a, 1, c), S_OK);
    EXPECT_EQ(info_->IsClassOfCategories(kOnlyB, 1, a, kAll, nullptr), S_FALSE);

    ComPtr<IEnumGUID> e;
    // Zero implemented categories is refused as an argument, whereas a count of 1 with a null
    // array is a pointer error. The two codes must stay distinct.
    EXPECT_EQ(info_->EnumClassesOfCategories(0, a, 0, nullptr, e.put()), E_INVALIDARG);
    EXPECT_EQ(info_->EnumClassesOfCategories(1, nullptr, 0, nullptr, e.put()), E_POINTER);
    EXPECT_EQ(info_->EnumClassesOfCategories(1, a, 0, nullptr, nullptr), E_POINTER);

    ASSERT_EQ(info_->EnumImplCategoriesOfClass(kAandB, e.put()), S_OK);
    // Memberships passed B before A, yet A comes first here. Order of registration is promised for
    // the classes of a category, not for the categories of one class.
    EXPECT_THAT(Drain(e.get()), ElementsAre(kCatA, kCatB));
    ASSERT_EQ(info_->EnumReqCategoriesOfClass(kANeedsC, e.put()), S_OK);
    EXPECT_THAT(Drain(e.get()), ElementsAre(kCatC));
}

// The first match of a category (the PSL discovery) must not depend on class ids: a class
// registered again goes after the others.
TEST_F(Categories, EnumerationFollowsTheOrderOfRegistration) {
    Memberships();
    const CATID a[] = {kCatA};
    EXPECT_THAT(Classes(1, a, 0, nullptr), ElementsAre(kOnlyA, kAandB));
    registry::Key clsid;
    ASSERT_EQ(registry::Key::Open(registry::Root::ClassesRoot, "CLSID", clsid),
              registry::ERROR_SUCCESS);
    // Removes the class key with its memberships. The next registration has to create the key
    // again, and that new key takes its place after the existing ones.
    ASSERT_EQ(clsid.DeleteTree(com::FormatGuid(kOnlyA)), registry::ERROR_SUCCESS);
    EXPECT_THAT(Classes(1, a, 0, nullptr), ElementsAre(kAandB));
    ASSERT_EQ(reg_->RegisterClassImplCategories(kOnlyA, 1, a), S_OK);
    EXPECT_THAT(Classes(1, a, 0, nullptr), ElementsAre(kAandB, kOnlyA));
    // Joining a further category does not move a class.
    const CATID b[] = {kCatB};
    // The place of a class hangs on its class key and not on the single membership: the new entry
    // for B leaves kOnlyA where it was in the list for A.
    ASSERT_EQ(reg_->RegisterClassImplCategories(kOnlyA, 1, b), S_OK);
    EXPECT_THAT(Classes(1, b, 0, nullptr), ElementsAre(kAandB, kOnlyB, kOnlyA));
    EXPECT_THAT(Classes(1, a, 0, nullptr), ElementsAre(kAandB, kOnlyA));
}

TEST_F(Categories, UnregisteringAMembershipCleansUpEmptyKeys) {
    Memberships();
    const CATID a[] = {kCatA}, b[] = {kCatB};
    ASSERT_EQ(reg_->UnRegisterClassImplCategories(kAandB, 1, a), S_OK);
    EXPECT_THAT(Classes(1, a, 0, nullptr), ElementsAre(kOnlyA));
    EXPECT_THAT(Classes(1, b, 0, nullptr), ElementsAre(kAandB, kOnlyB));
    // This was the last membership of the class, so the Implemented Categories key is now empty
    // and goes too. The class key above it stays, even with nothing left in it here.
    ASSERT_EQ(reg_->UnRegisterClassImplCategories(kAandB, 1, b), S_OK);
    registry::Key k;
    EXPECT_EQ(registry::Key::Open(registry::Root::ClassesRoot,
                                  "CLSID\\" + com::FormatGuid(kAandB) + "\\Implemented Categories",
                                  k),
              registry::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(
        registry::Key::Open(registry::Root::ClassesRoot, "CLSID\\" + com::FormatGuid(kAandB), k),
        registry::ERROR_SUCCESS);
    // Removing what is not there is not an error.
    EXPECT_EQ(reg_->UnRegisterClassImplCategories(kAandB, 1, b), S_OK);
}

TEST_F(Categories, DescriptionsByLocale) {
    const CATEGORYINFO infos[] = {
        Info(kCatA, 0x409, u"Brovik-compatible Controller Components"),
        Info(kCatA, 0x407, u"Steuerungskomponenten"),
        Info(kCatB, 0x800, u""),
    };
    ASSERT_EQ(reg_->RegisterCategories(3, infos), S_OK);

    struct Case {
        CATID cat;
        LCID lcid;
        HRESULT hr;
        std::string text;
    };
    // The locale asked for is tried first, then English, then whatever the category has. 0x40C
    // finds no text of its own for A and gets the 0x409 one; B has only 0x800, so a request for
    // 0x409 gets that empty text with S_OK. C was not registered, which is an error and not an
    // empty text.
    const Case cases[] = {
        {kCatA, 0x407, S_OK, "Steuerungskomponenten"},
        {kCatA, 0x40C, S_OK, "Brovik-compatible Controller Components"}, // English fallback
        {kCatB, 0x409, S_OK, ""},                                        // the only locale it has
        {kCatC, 0x409, CAT_E_CATIDNOEXIST, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lcid);
        BSTR desc = nullptr;
        EXPECT_EQ(info_->GetCategoryDesc(c.cat, c.lcid, &desc), c.hr);
        // For the unknown category desc stays null, hence the substitute; SysFreeString accepts
        // null as well.
        EXPECT_EQ(com::Utf16ToUtf8(desc ? desc : u""), c.text);
        SysFreeString(desc);
    }

    ComPtr<IEnumCATEGORYINFO> e;
    ASSERT_EQ(info_->EnumCategories(0x407, e.put()), S_OK);
    CATEGORYINFO got[4];
    ULONG n = 0;
    EXPECT_EQ(e->Next(4, got, &n), S_FALSE);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(got[0].catid, kCatA);
    // The record carries the locale its text was taken from, not the one requested: for the same
    // request of 0x407, B below reports 0x800.
    EXPECT_EQ(got[0].lcid, 0x407u);
    EXPECT_EQ(com::Utf16ToUtf8(got[0].szDescription), "Steuerungskomponenten");
    EXPECT_EQ(got[1].catid, kCatB);
    EXPECT_EQ(got[1].lcid, 0x800u);

    // Unregistering a category leaves the parent key.
    ASSERT_EQ(reg_->UnRegisterCategories(1, &kCatA), S_OK);
    BSTR desc = nullptr;
    // Unregistering takes the category with all its locales: 0x409 and 0x407 were both registered,
    // and no fallback text remains.
    EXPECT_EQ(info_->GetCategoryDesc(kCatA, 0x409, &desc), CAT_E_CATIDNOEXIST);
    registry::Key k;
    EXPECT_EQ(registry::Key::Open(registry::Root::ClassesRoot, "Component Categories", k),
              registry::ERROR_SUCCESS);
}

TEST_F(Categories, LongDescriptionsAreCutToTheRecordSize) {
    std::string longText(300, 'd');
    registry::Key k;
    ASSERT_EQ(registry::Key::Create(registry::Root::ClassesRoot,
                                    "Component Categories\\" + com::FormatGuid(kCatA), k),
              registry::ERROR_SUCCESS);
    // Written directly to the registry because a CATEGORYINFO has no room for 300 characters. The
    // value name is the locale id in hexadecimal without a prefix.
    ASSERT_EQ(k.SetString("409", longText), registry::ERROR_SUCCESS);
    ComPtr<IEnumCATEGORYINFO> e;
    ASSERT_EQ(info_->EnumCategories(0x409, e.put()), S_OK);
    CATEGORYINFO got;
    ASSERT_EQ(e->Next(1, &got, nullptr), S_OK);
    // The description field holds 128 units, so 127 characters remain beside the terminator.
    EXPECT_EQ(com::Utf16ToUtf8(got.szDescription), std::string(127, 'd'));
}

TEST_F(Categories, EnumeratorNextSkipResetAndClone) {
    Memberships();
    const CATID a[] = {kCatA};
    ComPtr<IEnumGUID> e;
    ASSERT_EQ(info_->EnumClassesOfCategories(1, a, kAll, nullptr, e.put()), S_OK);
    GUID g[4];
    ULONG n = 9;
    // Neither of these two refused calls may move the position: the next read still gets the first
    // class. A null count is allowed only when one element is asked for.
    EXPECT_EQ(e->Next(2, nullptr, &n), E_POINTER);
    EXPECT_EQ(e->Next(2, g, nullptr), E_POINTER);
    EXPECT_EQ(e->Next(1, g, nullptr), S_OK);
    EXPECT_EQ(g[0], kOnlyA);

    ComPtr<IEnumGUID> clone;
    // Cloned after one of three elements was read, so the copy starts at the second and is not
    // affected when the original skips to its end.
    ASSERT_EQ(e->Clone(clone.put()), S_OK);
    EXPECT_EQ(e->Skip(5), S_FALSE); // fewer than 5 left: now at the end
    EXPECT_EQ(e->Next(1, g, &n), S_FALSE);
    EXPECT_EQ(n, 0u);

    // The clone kept its own position.
    EXPECT_EQ(clone->Next(2, g, &n), S_OK);
    EXPECT_EQ(n, 2u);
    EXPECT_THAT(std::vector<GUID>(g, g + 2), ElementsAre(kAandB, kANeedsC));
    EXPECT_EQ(clone->Skip(0), S_OK);

    ASSERT_EQ(e->Reset(), S_OK);
    // Skipping exactly the three elements there are is S_OK, and only the following Next reports
    // the end. Skip(5) above gave S_FALSE because it ran out before the count was reached.
    EXPECT_EQ(e->Skip(3), S_OK);
    EXPECT_EQ(e->Next(4, g, &n), S_FALSE);
    EXPECT_EQ(n, 0u);
}

TEST_F(Categories, EnumerationIsASnapshot) {
    Memberships();
    const CATID b[] = {kCatB};
    ComPtr<IEnumGUID> e;
    ASSERT_EQ(info_->EnumClassesOfCategories(1, b, 0, nullptr, e.put()), S_OK);
    // The membership is removed while the enumerator is open. The ids were collected when it was
    // created, so it still delivers kOnlyB; only a new enumeration shows the change.
    ASSERT_EQ(reg_->UnRegisterClassImplCategories(kOnlyB, 1, b), S_OK);
    EXPECT_THAT(Drain(e.get()), ElementsAre(kAandB, kOnlyB));
    EXPECT_THAT(Classes(1, b, 0, nullptr), ElementsAre(kAandB));
}

TEST_F(Categories, StoreThatCannotBeReadIsReportedNotTakenForNoCategories) {
    Memberships();
    const std::string foreign = (dir_ / "notes.db").string();
    std::ofstream(foreign) << "these are notes, not a registry\n";
    // Points the registry at a file that exists but is no store, after Memberships has filled the
    // real one. An empty answer would thus be wrong, and each query has to report the read
    // failure.
    registry::SetStorePath(foreign);

    const CATID a[] = {kCatA};
    ComPtr<IEnumGUID> guids;
    ComPtr<IEnumCATEGORYINFO> infos;
    BSTR desc = nullptr;
    struct Case {
        const char* what;
        std::function<HRESULT()> call;
    };
    const Case cases[] = {
        {"implemented categories of a class",
         [&] { return info_->EnumImplCategoriesOfClass(kOnlyA, guids.put()); }},
        {"required categories of a class",
         [&] { return info_->EnumReqCategoriesOfClass(kANeedsC, guids.put()); }},
        {"implemented membership",
         [&] { return info_->IsClassOfCategories(kOnlyA, 1, a, kAll, nullptr); }},
        {"required membership",
         [&] { return info_->IsClassOfCategories(kOnlyA, kAll, nullptr, 0, nullptr); }},
        {"classes of a category",
         [&] { return info_->EnumClassesOfCategories(1, a, kAll, nullptr, guids.put()); }},
        {"categories", [&] { return info_->EnumCategories(0x409, infos.put()); }},
        {"a description", [&] { return info_->GetCategoryDesc(kCatA, 0x409, &desc); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The neighbouring answers would mislead here: S_FALSE would say that the class is no
        // member, and CAT_E_CATIDNOEXIST that the category is unknown. The description must name
        // the file that could not be read.
        EXPECT_EQ(c.call(), REGDB_E_READREGDB);
        EXPECT_THAT(com::TakeErrorDescription(), ::testing::HasSubstr(foreign));
    }
    EXPECT_FALSE(guids);
    EXPECT_FALSE(infos);
    EXPECT_EQ(desc, nullptr);
    // The path was changed for the registry as a whole, so it is set back to the fixture's store.
    // The checks in the loop are EXPECTs, which do not return, so a failed one cannot skip this
    // line.
    registry::SetStorePath(store_);
}
