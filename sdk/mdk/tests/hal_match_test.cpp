// A PSL made with the kit is found by the HAL like a built-in one: through the PSL category
// its library registers it under, matched on the identity its container answers.
#include "com/activation/categories.h"
#include "hal/pelagon/tests/hal_fixture.h"
#include "test_containers.h"

using namespace haltest;

namespace {

class KitPslOnHal : public HalTest {
protected:
    void SetUp() override {
        HalTest::SetUp();
        RegisterInProcess(BinDir() + "/libMarlixMDK.so", kit_);
        RegisterInProcess(testsupport::TestLibrary("marlixmdk_testlib"), containers_);
        // Framework revision 4 update 2; the amplification module (32 channels) revision 5
        // update 1; module 0x400 revision 2 update 3.
        AnswerFirmware({1, 0, 0x00101, 0x00402, 0x00202, 0x00501, 0x00400, 0x00203, 0xFFFFF});
    }
    void TearDown() override {
        HalTest::TearDown();
        // The HAL released every PSL it created to ask it.
        for (auto* lib : {&containers_, &kit_}) {
            ExpectUnloadable(*lib, "objects of the kit's libraries are still alive");
        }
    }
    std::vector<GUID> Guids() {
        ComPtr<IGuidList> list;
        EXPECT_EQ(hal_->GetCompatibleGuids(list.put()), S_OK) << com::TakeErrorDescription();
        return GuidsOf(list.get());
    }

    dynlib::Library kit_;
    dynlib::Library containers_;
};

TEST_F(KitPslOnHal, TheHalMatchesKitPslsByTheirContainersIdentity) {
    EXPECT_EQ(Guids(), (std::vector<GUID>{CLSID_MdkAmpPsl, CLSID_MdkGroupPsl}));
    marlix::TFirmwareConfig amp{.ModuleId = 0x200, .SubtypeID = 1};
    VARIANT_BOOL found = VARIANT_FALSE;
    ASSERT_EQ(Helper()->LocateModuleVersionInfo(&amp, &found), S_OK);
    EXPECT_EQ(found, VARIANT_TRUE);
    EXPECT_EQ(amp.GUID, CLSID_MdkAmpPsl);
    EXPECT_EQ(amp.Revision, 5);
}

TEST_F(KitPslOnHal, APslOutsideThePslCategoryIsNotFound) {
    ComPtr<ICatRegister> cats;
    ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                               ICatRegister::iid, cats.put_void()),
              S_OK);
    ASSERT_EQ(cats->UnRegisterClassImplCategories(CLSID_MdkGroupPsl, 1, &CATID_MARLIX_PSL), S_OK);
    EXPECT_EQ(Guids(), (std::vector<GUID>{CLSID_MdkAmpPsl}));
}

} // namespace
