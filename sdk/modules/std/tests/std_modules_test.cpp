// The device configuration and global profile data modules: defaults, range checks with
// their messages, copy and compare.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/model/base_module.h"
#include "core/model/tests/sdk_fixture.h"
#include "modules/std/std_modules.h"
#include "modules/tests/module_fixture.h"
#include "testing/errors.h"

using testsupport::Fails;
using testsupport::Failure;

namespace {

// Hands the library's name to the base fixture, so that the tests can create its classes by class
// id.
class StdModules : public moduletest::ModuleLibraries {
protected:
    StdModules() : ModuleLibraries({"MarlixPelagonStdModules"}) {}
    template <class I>
    static ComPtr<I> New(const CLSID& clsid) {
        return Create<I>(clsid);
    }
};

using moduletest::Get;

using DC = IPelagonDeviceConfig;

TEST_F(StdModules, ANewDeviceConfigurationHoldsItsDefaults) {
    ComPtr<DC> dc = New<DC>(CLSID_PelagonDeviceConfig);
    // Pairs a getter, as a pointer to member, with the value expected of it, so that one loop can
    // read properties of the same type.
    struct Long {
        HRESULT (DC::*get)(LONG*);
        LONG expected;
    };
    // These are all eight LONG properties of the interface. The defaults also lie within the
    // limits of the matching puts; ResetMode starts at its upper limit, 3.
    for (const Long& l : std::vector<Long>{{&DC::get_ProfileBeepLengthMilliSeconds, 250},
                                           {&DC::get_FlatBatBeepLengthMilliSeconds, 125},
                                           {&DC::get_NumFlatBatBeeps, 5},
                                           {&DC::get_FlatBatThreshTenthVolts, 11},
                                           {&DC::get_BatCheckIntSeconds, 300},
                                           {&DC::get_ResetMode, 3},
                                           {&DC::get_ComUnlockKey, 0},
                                           {&DC::get_SwitchingMode, OneMomentary}})
        EXPECT_EQ(Get(dc.get(), l.get), l.expected);
    // Compares with VARIANT_TRUE itself, so a default stored as 1 would fail here although it
    // counts as true elsewhere.
    EXPECT_EQ(Get(dc.get(), &DC::get_ProfileBeepsEnabled), VARIANT_TRUE);
    EXPECT_EQ(Get(dc.get(), &DC::get_VolBeepEnabled), VARIANT_TRUE);
    for (auto get : {&DC::get_SingleProfileBeep, &DC::get_ProfileBeepMaskMode,
                     &DC::get_MemorySelect1IsPullup, &DC::get_MemorySelect2IsPullup})
        EXPECT_EQ(Get(dc.get(), get), VARIANT_FALSE);
    // GetGuid names the class, not an interface, hence the comparison with the class id.
    GUID g{};
    ASSERT_EQ(dc->GetGuid(&g), S_OK);
    EXPECT_EQ(g, CLSID_PelagonDeviceConfig);
    VARIANT_BOOL has = VARIANT_FALSE;
    // The module has to answer for its whole chain of interfaces, not just for the most derived
    // one.
    for (const IID& iid : {IPelagonDeviceConfig::iid, IDeviceConfig::iid, IBaseModule::iid}) {
        ASSERT_EQ(dc->IsImplemented(iid, &has), S_OK);
        EXPECT_EQ(has, VARIANT_TRUE);
    }
    // The loop left has at VARIANT_TRUE, so reading VARIANT_FALSE now proves that the call wrote
    // its answer.
    ASSERT_EQ(dc->IsImplemented(IGlobalProfileData::iid, &has), S_OK);
    EXPECT_EQ(has, VARIANT_FALSE);
}

// The cases run in order on one object, so an accepted value becomes the starting point of the
// next case for that property.
TEST_F(StdModules, DeviceConfigurationPutsCheckTheirRanges) {
    ComPtr<DC> dc = New<DC>(CLSID_PelagonDeviceConfig);
    // An hr of 0 marks a value that must be accepted. For a refused one, an empty text means that
    // the exact message is not compared, only that it states a range.
    struct Case {
        HRESULT (DC::*put)(LONG);
        HRESULT (DC::*get)(LONG*);
        LONG value;
        uint32_t hr; // 0: accepted
        std::string text;
    };
    const std::string beepLen =
        "Invalid Device Config Slot Beep Length. Value must be between 10ms and 10000ms";
    const std::string key = "Invalid Device Config Communications Unlock Key";
    // The values sit on the limits or one step beyond: for the profile beep length, 9 is refused,
    // 10 and 10000 are accepted, and 10001 is refused.
    const std::vector<Case> cases{
        {&DC::put_FlatBatThreshTenthVolts, &DC::get_FlatBatThreshTenthVolts, 16, 0x80028C3E,
         "Invalid Device Config Flat Battery Threshold. Value must be between 0.1V and 1.5V"},
        {&DC::put_FlatBatThreshTenthVolts, &DC::get_FlatBatThreshTenthVolts, 15, 0, ""},
        {&DC::put_FlatBatThreshTenthVolts, &DC::get_FlatBatThreshTenthVolts, 0, 0x80028C3E,
         "Invalid Device Config Flat Battery Threshold. Value must be between 0.1V and 1.5V"},
        {&DC::put_ProfileBeepLengthMilliSeconds, &DC::get_ProfileBeepLengthMilliSeconds, 9,
         0x80028C3A, beepLen},
        {&DC::put_ProfileBeepLengthMilliSeconds, &DC::get_ProfileBeepLengthMilliSeconds, 10, 0, ""},
        {&DC::put_ProfileBeepLengthMilliSeconds, &DC::get_ProfileBeepLengthMilliSeconds, 10000, 0,
         ""},
        {&DC::put_ProfileBeepLengthMilliSeconds, &DC::get_ProfileBeepLengthMilliSeconds, 10001,
         0x80028C3A, beepLen},
        {&DC::put_ComUnlockKey, &DC::get_ComUnlockKey, 65536, 0x80028C43, ""},
        {&DC::put_ComUnlockKey, &DC::get_ComUnlockKey, -1, 0x80028C43, ""},
        {&DC::put_ComUnlockKey, &DC::get_ComUnlockKey, 65535, 0, ""},
        {&DC::put_BatCheckIntSeconds, &DC::get_BatCheckIntSeconds, 0, 0x80028C41,
         "Invalid Device Config Flat Battery Check Interval. Value must be between 1s and 3600s"},
        {&DC::put_BatCheckIntSeconds, &DC::get_BatCheckIntSeconds, 3600, 0, ""},
        {&DC::put_NumFlatBatBeeps, &DC::get_NumFlatBatBeeps, 101, 0x80028C3D, ""},
        {&DC::put_FlatBatBeepLengthMilliSeconds, &DC::get_FlatBatBeepLengthMilliSeconds, 9,
         0x80028C3C, ""},
        {&DC::put_SwitchingMode, &DC::get_SwitchingMode, 5, 0x80028C3B,
         "Invalid Device Config SwitchConfig setting. Value must be between 0 and 4"},
        {&DC::put_SwitchingMode, &DC::get_SwitchingMode, StaticPlusJump, 0, ""},
        {&DC::put_ResetMode, &DC::get_ResetMode, 4, 0x80028C6B,
         "Invalid Device Config Reset Mode. Value must be between 0 and 3"},
        {&DC::put_ResetMode, &DC::get_ResetMode, 0, 0, ""},
    };
    for (const Case& c : cases) {
        // Read afresh for each case, since earlier ones may have changed it. The threshold starts
        // at 11, so the refused 16 must leave 11; then 15 is stored, and the refused 0 must leave
        // 15.
        const LONG before = Get(dc.get(), c.get);
        // The call goes through a member pointer, which needs the raw interface pointer on its
        // left. Fails turns the result into a code and a text, with code 0 for success.
        const Failure f = Fails((dc.get()->*c.put)(c.value));
        if (c.hr == 0) {
            EXPECT_EQ(f.hr, 0u) << c.value << ": " << f;
            EXPECT_EQ(Get(dc.get(), c.get), c.value);
            // An accepted value has no error text to check and must not be compared with the old
            // value.
            continue;
        }
        EXPECT_EQ(f.hr, c.hr) << c.value;
        if (!c.text.empty())
            EXPECT_EQ(f.text, c.text);
        else
            EXPECT_NE(f.text.find("between"), std::string::npos) << f.text;
        EXPECT_EQ(Get(dc.get(), c.get), before) << "a refused value leaves the old one";
    }
    // The unlock key's message carries its two limits.
    const Failure f = Fails(dc->put_ComUnlockKey(65536));
    EXPECT_NE(f.text.find("0"), std::string::npos);
    EXPECT_NE(f.text.find("65535"), std::string::npos) << f.text;
}

TEST_F(StdModules, DeviceConfigurationsCopyAndCompare) {
    ComPtr<DC> a = New<DC>(CLSID_PelagonDeviceConfig);
    ComPtr<DC> b = New<DC>(CLSID_PelagonDeviceConfig);
    // Booleans compare as truth values: -1 and 1 are both true.
    ASSERT_EQ(a->put_ProfileBeepsEnabled(1), S_OK);
    // The getter gives back the raw 1, while the other object still holds its default of -1; the
    // comparison that follows must nevertheless find them equal.
    EXPECT_EQ(Get(a.get(), &DC::get_ProfileBeepsEnabled), 1);
    EXPECT_TRUE(Equal(a.get(), b.get()));
    // 0x1234 is 4660, well inside the key's range, and differs from the default 0, so this one
    // property has to make the objects unequal.
    ASSERT_EQ(a->put_ComUnlockKey(0x1234), S_OK);
    EXPECT_FALSE(Equal(a.get(), b.get()));

    // Each value set here differs from its default (3 against 0, true against false, 15 against
    // 11, false against true), so a property left out of the copy would show up as a difference.
    ASSERT_EQ(a->put_SwitchingMode(TwoStatic), S_OK);
    ASSERT_EQ(a->put_MemorySelect1IsPullup(VARIANT_TRUE), S_OK);
    ASSERT_EQ(a->put_FlatBatThreshTenthVolts(15), S_OK);
    ASSERT_EQ(a->put_VolBeepEnabled(VARIANT_FALSE), S_OK);
    ASSERT_EQ(a->AssignTo(b.get()), S_OK) << com::TakeErrorDescription();
    EXPECT_TRUE(Equal(a.get(), b.get()));
    EXPECT_EQ(Get(b.get(), &DC::get_ComUnlockKey), 0x1234);
    EXPECT_EQ(Get(b.get(), &DC::get_SwitchingMode), TwoStatic);
    EXPECT_EQ(Get(b.get(), &DC::get_VolBeepEnabled), VARIANT_FALSE);
    EXPECT_EQ(Get(b.get(), &DC::get_MemorySelect1IsPullup), VARIANT_TRUE);
    EXPECT_EQ(Get(b.get(), &DC::get_ProfileBeepsEnabled), 1) << "a copy keeps the value as stored";

    ComPtr<IPelagonGlobalProfileData> other =
        New<IPelagonGlobalProfileData>(CLSID_PelagonGlobalProfileData);
    // A valid result pointer is passed, so the failure can only come from the other module's type.
    VARIANT_BOOL eq = VARIANT_TRUE;
    EXPECT_EQ(Fails(a->EqualTo(other.get(), &eq)).hr, 0x80028C04u);
    EXPECT_EQ(Fails(a->AssignTo(other.get())).hr, 0x80028C04u);
    // A null target has its own error code, distinct from the one for a module of the wrong kind.
    EXPECT_EQ(Fails(a->AssignTo(nullptr)).hr, 0x80025403u);
}

TEST_F(StdModules, GlobalProfileDataOfBothKinds) {
    ComPtr<IPelagonGlobalProfileData> newer =
        New<IPelagonGlobalProfileData>(CLSID_PelagonGlobalProfileData);
    ComPtr<IPelagonGlobalProfileDataOriginal> original =
        New<IPelagonGlobalProfileDataOriginal>(CLSID_PelagonGlobalProfileDataOriginal);
    EXPECT_EQ(Get(newer.get(), &IPelagonGlobalProfileData::get_StartupDelay), 0);
    // The class is named explicitly because the getter belongs to the base interface while the
    // pointer is of the derived one.
    EXPECT_EQ(Get<IGlobalProfileData>(newer.get(), &IGlobalProfileData::get_AutoSwitchProfile), 0);
    for (auto get :
         {&IGlobalProfileData::get_Profile0Available, &IGlobalProfileData::get_Profile1Available,
          &IGlobalProfileData::get_Profile2Available, &IGlobalProfileData::get_Profile3Available})
        EXPECT_EQ(Get<IGlobalProfileData>(original.get(), get), VARIANT_FALSE);

    // Compares code and text together; 61 is the first value above the limit.
    EXPECT_EQ(Fails(newer->put_StartupDelay(61)),
              (Failure{0x80028D58u,
                       "Invalid Global Profile StartupDelay. Value must be between 0 and 60"}));
    EXPECT_EQ(Fails(newer->put_StartupDelay(-1)).hr, 0x80028D58u);
    // The order matters: the loop ends with 60 stored, and the copy made near the end of this test
    // is expected to carry that 60.
    for (LONG ok : {0, 60})
        EXPECT_EQ(newer->put_StartupDelay(ok), S_OK);

    // The newer kind compared with the older fails (the older lacks the start-up delay); the
    // other way round compares the flags and the automatic-switch profile.
    VARIANT_BOOL eq = VARIANT_FALSE;
    EXPECT_EQ(Fails(newer->EqualTo(original.get(), &eq)).hr, 0x80028D04u);
    // The older variant is the one asking here. It knows no start-up delay, so the 60 held by the
    // newer one does not count as a difference.
    EXPECT_TRUE(Equal(original.get(), newer.get()));
    ASSERT_EQ(newer->put_Profile2Available(VARIANT_TRUE), S_OK);
    EXPECT_FALSE(Equal(original.get(), newer.get()));
    // Together with Profile2Available this gives the failing copy below something visible to
    // transfer.
    ASSERT_EQ(newer->put_AutoSwitchProfile(2), S_OK);
    // Into the older kind: the flags and the profile are copied before the start-up delay
    // finds no place.
    EXPECT_EQ(Fails(newer->AssignTo(original.get())).hr, 0x80028D04u);
    // The target of a failed AssignTo is not rolled back: it now holds the flag and the profile
    // number 2, so callers must treat it as changed.
    EXPECT_TRUE(Equal(original.get(), newer.get()));

    ComPtr<IPelagonGlobalProfileData> copy =
        New<IPelagonGlobalProfileData>(CLSID_PelagonGlobalProfileData);
    // Stored as 1 rather than -1, so the read from the copy can show that the raw value was
    // carried over.
    ASSERT_EQ(newer->put_Profile3Available(1), S_OK);
    ASSERT_EQ(newer->AssignTo(copy.get()), S_OK) << com::TakeErrorDescription();
    EXPECT_TRUE(Equal(newer.get(), copy.get()));
    EXPECT_EQ(Get<IGlobalProfileData>(copy.get(), &IGlobalProfileData::get_Profile3Available), 1);
    EXPECT_EQ(Get(copy.get(), &IPelagonGlobalProfileData::get_StartupDelay), 60);
    ComPtr<IPelagonDeviceConfig> dc = New<IPelagonDeviceConfig>(CLSID_PelagonDeviceConfig);
    // This code differs from 0x80028D04 above: there the target shared the base interface and
    // lacked only the delay, while here it is no global profile data at all.
    EXPECT_EQ(Fails(original->AssignTo(dc.get())).hr, 0x80027804u);
}

} // namespace
