// Firmware-module matching of the HAL base: the PSLs of the category against the firmware
// table, with the test PSL library registered and the unwanted classes taken out of the
// category.
#include "hal_fixture.h"

#include <algorithm>

#include "com/activation/categories.h"
#include "test_psls.h"

using namespace haltest;
using marlix::TFirmwareConfig;

namespace {

class MatchingTest : public HalTest {
protected:
    void SetUp() override {
        HalTest::SetUp();
        RegisterInProcess(testsupport::TestLibrary("marlixhal_matchpsl"), psls_);
    }
    // Leaves only these classes of the test library in the category.
    void Keep(std::initializer_list<CLSID> kept) {
        ComPtr<ICatRegister> cats;
        ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                                   ICatRegister::iid, cats.put_void()),
                  S_OK);
        for (const CLSID& c :
             {CLSID_MatchQuenta3a, CLSID_MatchQuenta5a, CLSID_MatchQuenta5b, CLSID_MatchQuenta3b,
              CLSID_MatchForeign, CLSID_MatchAdm, CLSID_MatchFramework}) {
            if (std::find(kept.begin(), kept.end(), c) == kept.end()) {
                ASSERT_EQ(cats->UnRegisterClassImplCategories(c, 1, &CATID_MARLIX_PSL), S_OK);
            }
        }
    }
    void Restore(const CLSID& clsid) {
        ComPtr<ICatRegister> cats;
        ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                                   ICatRegister::iid, cats.put_void()),
                  S_OK);
        ASSERT_EQ(cats->RegisterClassImplCategories(clsid, 1, &CATID_MARLIX_PSL), S_OK);
    }
    std::vector<GUID> Guids(HRESULT* hr = nullptr) {
        ComPtr<IGuidList> list;
        const HRESULT r = hal_->GetCompatibleGuids(list.put());
        if (hr)
            *hr = r;
        else
            EXPECT_EQ(r, S_OK) << com::TakeErrorDescription();
        return GuidsOf(list.get());
    }
    bool Locate(TFirmwareConfig& config) {
        VARIANT_BOOL found = VARIANT_FALSE;
        EXPECT_EQ(Helper()->LocateModuleVersionInfo(&config, &found), S_OK);
        return found != VARIANT_FALSE;
    }

    dynlib::Library psls_;
};

// Framework revision 4 update 2; Quenta (32 channels) revision 5 update 1.
const Words kFrameworkAndQuenta = {1, 0, 0x00101, 0x00402, 0x00202, 0x00501, 0xFFFFF};

} // namespace

TEST_F(MatchingTest, AFrameworkWithoutItsPslsGivesNoClassesButItsOwnEntry) {
    Keep({});
    AnswerFirmware({1, 0, 0x00101, 0x00402, 0xFFFFF});
    EXPECT_TRUE(Guids().empty());
    TFirmwareConfig framework{.ModuleId = 0x100, .SubtypeID = 255};
    ASSERT_TRUE(Locate(framework));
    EXPECT_EQ(framework.Revision, 4);
    EXPECT_EQ(framework.Update, 2);
    EXPECT_EQ(framework.GUID, GUID_NULL);
    TFirmwareConfig other{.ModuleId = 0x100, .SubtypeID = 0};
    EXPECT_FALSE(Locate(other));
    // A framework PSL of another subtype is matched to the framework module.
    Restore(CLSID_MatchFramework);
    EXPECT_EQ(Guids(), (std::vector<GUID>{CLSID_MatchFramework}));
    TFirmwareConfig seven{.ModuleId = 0x100, .SubtypeID = 7};
    ASSERT_TRUE(Locate(seven));
    EXPECT_EQ(seven.GUID, CLSID_MatchFramework);
    // Connect forgets the matched configuration.
    ASSERT_EQ(hal_->Connect(), S_OK);
    EXPECT_FALSE(Locate(seven));
}

TEST_F(MatchingTest, TwoPslsForOneSubtypeAreAmbiguousOnlyWhenTheLaterIsAsStrict) {
    Keep({CLSID_MatchQuenta3a, CLSID_MatchQuenta5a});
    AnswerFirmware(kFrameworkAndQuenta);
    HRESULT hr = S_OK;
    Guids(&hr);
    EXPECT_EQ(Fails(hr), (Failure{0x8002536E, "There is more than one PSL that might be a match "
                                              "for a DSP module. (ModuleID: $0200, SubtypeID: "
                                              "$0001)"}));
}

TEST_F(MatchingTest, TheFirstAcceptedPslStaysWhenALaterOneAcceptsLess) {
    Keep({CLSID_MatchQuenta5b, CLSID_MatchQuenta3b});
    AnswerFirmware(kFrameworkAndQuenta);
    EXPECT_EQ(Guids(), (std::vector<GUID>{CLSID_MatchQuenta5b}));
    TFirmwareConfig quenta{.ModuleId = 0x200, .SubtypeID = 1};
    ASSERT_TRUE(Locate(quenta));
    EXPECT_EQ(quenta.GUID, CLSID_MatchQuenta5b);
    EXPECT_EQ(quenta.Revision, 5);
    // A PSL that names another HAL is never part of the result; a module without a PSL of
    // this HAL stays without one.
    Keep({CLSID_MatchForeign});
    EXPECT_TRUE(Guids().empty());
}

TEST_F(MatchingTest, APslOutsideItsRevisionRangeFailsTheMatch) {
    Keep({CLSID_MatchAdm});
    AnswerFirmware({1, 0, 0x00101, 0x00402, 0x00500, 0x00201, 0xFFFFF});
    HRESULT hr = S_OK;
    Guids(&hr);
    EXPECT_EQ(Fails(hr), (Failure{0x8002536C, "A PSL was found, but is not compatible with a DSP "
                                              "module. (ModuleID: $0500, SubtypeID: $0000)"}));
    // In range: accepted.
    AnswerFirmware({1, 0, 0x00101, 0x00402, 0x00500, 0x00A01, 0xFFFFF});
    EXPECT_EQ(Guids(), (std::vector<GUID>{CLSID_MatchAdm}));
    // An update above the PSL's maximum (9) is outside too.
    AnswerFirmware({1, 0, 0x00101, 0x00402, 0x00500, 0x00A0A, 0xFFFFF});
    Guids(&hr);
    EXPECT_EQ(static_cast<uint32_t>(hr), 0x8002536Cu);
    com::TakeErrorInfo();
}

TEST_F(MatchingTest, APslOutOfRangeFailsOnlyWhenItComesAfterTheAcceptedOne) {
    // Quenta revision 4: the PSLs of minimum 3 accept it, those of minimum 5 do not.
    const Words firmware = {1, 0, 0x00101, 0x00402, 0x00202, 0x00401, 0xFFFFF};
    Keep({CLSID_MatchQuenta3a, CLSID_MatchQuenta5a});
    AnswerFirmware(firmware);
    HRESULT hr = S_OK;
    Guids(&hr);
    EXPECT_EQ(Fails(hr), (Failure{0x8002536C, "A PSL was found, but is not compatible with a DSP "
                                              "module. (ModuleID: $0200, SubtypeID: $0001)"}));
    // Met first, it is overridden by the later compatible one.
    Restore(CLSID_MatchQuenta5b);
    Restore(CLSID_MatchQuenta3b);
    Keep({CLSID_MatchQuenta5b, CLSID_MatchQuenta3b});
    EXPECT_EQ(Guids(), (std::vector<GUID>{CLSID_MatchQuenta3b}));
    TFirmwareConfig quenta{.ModuleId = 0x200, .SubtypeID = 1};
    ASSERT_TRUE(Locate(quenta));
    EXPECT_EQ(quenta.GUID, CLSID_MatchQuenta3b);
    EXPECT_EQ(quenta.Revision, 4);
    EXPECT_EQ(quenta.Update, 1);
}

TEST_F(MatchingTest, TheSecondHalTakesThePslsOfTheFirst) {
    Keep({CLSID_MatchQuenta5a});
    ComPtr<IPelagonHal> hal2 = NewHal(CLSID_PelagonHal2);
    ASSERT_EQ(hal2->put_CommSession(session_.get()), S_OK);
    AnswerFirmware(kFrameworkAndQuenta);
    ComPtr<IGuidList> list;
    ASSERT_EQ(hal2->GetCompatibleGuids(list.put()), S_OK) << com::TakeErrorDescription();
    LONG n = 0;
    list->get_Count(&n);
    EXPECT_EQ(n, 1);
}
