// A developer's modules and PSLs made with the kit on a device: the device pairs them like its
// built-in ones, and the HAL receives exactly what it receives from the built-in classes they
// copy (activate, write with the profile table, read back, copy and compare of profiles).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/device/tests/device_fixture.h"
#include "test_containers.h"

using namespace devicetest;
using marlix::SameObject;
using modeltest::Read;

namespace {

using Calls = std::vector<std::string>;

// One of the two lineups: the class ids that differ between the built-in and the kit's.
struct Lineup {
    CLSID ampPsl, groupPsl, groupModule;
};
const Lineup kBuiltIn{CLSID_DevAmpPsl, CLSID_DevGroupAPsl, CLSID_DevGroupAModule};
const Lineup kWithKit{CLSID_MdkAmpPsl, CLSID_MdkGroupPsl, CLSID_MdkGroupModule};

class KitOnDevice : public DeviceRegistry {
protected:
    void SetUp() override {
        DeviceRegistry::SetUp();
        RegisterInProcess(testsupport::BinDir() + "/libMarlixMDK.so", kit_);
        RegisterInProcess(testsupport::TestLibrary("marlixmdk_testlib"), containers_);
    }
    void TearDown() override {
        for (auto* lib : {&containers_, &kit_}) {
            ExpectUnloadable(*lib, "objects of the kit's libraries are still alive");
        }
        DeviceRegistry::TearDown();
    }

    // A connected device on a HAL of its own that reports the lineup's PSLs.
    std::pair<ComPtr<IDevice>, ComPtr<FakeHal>> Connected(const Lineup& l) {
        ComPtr<FakeHal> hal = FakeHal::Make();
        hal->guids = {l.ampPsl,   CLSID_DevConfigPsl, CLSID_DevFrontMicPsl,    CLSID_DevRearMicPsl,
                      l.groupPsl, CLSID_DevGroupBPsl, CLSID_DevCalibrationPsl, CLSID_DevBeepPsl};
        ComPtr<IDevice> device = New<IDevice>(PROGID_Device);
        EXPECT_EQ(device->put_HAL(hal.get()), S_OK);
        EXPECT_EQ(device->Connect(), S_OK) << com::TakeErrorDescription();
        return {device, hal};
    }

    // What a fitting does with a device: settings edited, the live profile activated, copied
    // into a stored profile and written, and that profile's table read back into another.
    // Returns what reached the HAL; `check` looks at the device on the way.
    Calls Fitting(const Lineup& l, const std::function<void(IDevice*)>& check = {}) {
        auto [device, hal] = Connected(l);
        ComPtr<IProfile> live = Live(device.get());
        SetValue(Amp(live.get()).get(), 5);
        ComPtr<IBaseModule> groupA = Find(live.get(), l.groupModule);
        ComPtr<IBaseModule> groupB = Find(live.get(), CLSID_DevGroupBModule);
        EXPECT_TRUE(groupA && groupB);
        if (!groupA || !groupB)
            return {};
        SetValue(groupA.get(), 3);
        SetEnabled(groupB.get(), true);
        SetEnabled(groupA.get(), true); // incompatible with B: the profile switches B off
        EXPECT_FALSE(IsEnabled(groupB.get()));
        EXPECT_EQ(device->Activate(), S_OK) << com::TakeErrorDescription();

        ComPtr<IProfile> stored = Stored(device.get(), 2);
        EXPECT_EQ(live->AssignTo(stored.get()), S_OK) << com::TakeErrorDescription();
        VARIANT_BOOL same = VARIANT_FALSE;
        EXPECT_EQ(live->EqualTo(stored.get(), &same), S_OK) << com::TakeErrorDescription();
        EXPECT_EQ(same, VARIANT_TRUE);
        EXPECT_EQ(stored->put_Enabled(VARIANT_TRUE), S_OK);
        EXPECT_EQ(device->Write(2, VARIANT_FALSE), S_OK) << com::TakeErrorDescription();

        ComPtr<IIntegerList> records;
        EXPECT_EQ(stored->get_Records(records.put()), S_OK) << com::TakeErrorDescription();
        hal->profileTable = ValuesOf(records.get());
        EXPECT_EQ(device->Read(3), S_OK) << com::TakeErrorDescription();
        ComPtr<IProfile> read = Stored(device.get(), 3);
        EXPECT_EQ(ValueOf(Amp(read.get()).get()), 5);
        EXPECT_EQ(ValueOf(Find(read.get(), l.groupModule).get()), 3);
        if (check)
            check(device.get());
        return hal->calls;
    }

    dynlib::Library kit_;
    dynlib::Library containers_;
};

TEST_F(KitOnDevice, KitModulesArePairedWithTheirPslsLikeBuiltInOnes) {
    auto [device, hal] = Connected(kWithKit);
    for (LONG i = -1; i < 4; ++i) {
        SCOPED_TRACE(i);
        ComPtr<IProfile> p = i < 0 ? Live(device.get()) : Stored(device.get(), i);
        ComPtr<IBaseModule> amp = Amp(p.get());
        ASSERT_TRUE(amp);
        EXPECT_EQ(GuidOf(amp.get()), CLSID_MdkAmpModule);
        ComPtr<IBaseModule> group = Find(p.get(), CLSID_MdkGroupModule);
        ASSERT_TRUE(group);
        for (IBaseModule* m : {amp.get(), group.get()}) {
            ComPtr<IBasePSL> psl;
            ASSERT_EQ(m->get_PSL(psl.put()), S_OK);
            ASSERT_TRUE(psl);
            ComPtr<IBaseModule> parent;
            ComPtr<IDevice> owner;
            ASSERT_EQ(psl->get_Parent(parent.put()), S_OK);
            ASSERT_EQ(psl->get_Device(owner.put()), S_OK);
            EXPECT_TRUE(SameObject(parent.get(), m));
            EXPECT_TRUE(SameObject(owner.get(), device.get()));
        }
        // The profile knows the amplification module by its profile interface too, and the
        // gain-adjust vector has one item per channel.
        ComPtr<IAmplificationModule> a = As<IAmplificationModule>(amp.get());
        ComPtr<IIntegerList> gains;
        ASSERT_EQ(a->get_GainAdjust(gains.put()), S_OK);
        EXPECT_EQ(ValuesOf(gains.get()), (std::vector<LONG>{0, 0, 0, 0}));
        // The group settings the container gave its generic object at construction.
        ComPtr<IProfileModule> g = As<IProfileModule>(group.get());
        EXPECT_EQ(Read<LONG>([&](LONG* v) { return g->get_CompatibilityGroup(v); }), kGroup);
        EXPECT_EQ(
            Read<VARIANT_BOOL>([&](VARIANT_BOOL* b) { return g->get_IsGroupIncompatible(b); }),
            VARIANT_TRUE);
    }
}

TEST_F(KitOnDevice, AFittingSendsWhatTheBuiltInClassesSend) {
    const Calls builtIn = Fitting(kBuiltIn);
    const Calls withKit = Fitting(kWithKit);
    EXPECT_EQ(withKit, builtIn);
    // The kit's group module adjusted the gain that the kit's amplification PSL sent.
    auto has = [&](const std::string& call) {
        return std::find(withKit.begin(), withKit.end(), call) != withKit.end();
    };
    EXPECT_TRUE(has("Submit 540 [1 3]"));
    EXPECT_TRUE(has("Submit 541 [0 0]"));
    EXPECT_TRUE(has("Submit 510 [5 3 0 0 0]"));
}

TEST_F(KitOnDevice, ADeviceLetGoReleasesEveryContainerAndGenericObject) {
    // The checks of TearDown count them; a reconnect also drops the first set.
    auto [device, hal] = Connected(kWithKit);
    ASSERT_EQ(device->Connect(), S_OK) << com::TakeErrorDescription();
    ComPtr<IBaseModule> kept = Amp(Live(device.get()).get());
    device = nullptr;
    hal = nullptr;
    // A module kept after its device went stays usable as a holder of settings.
    SetValue(kept.get(), 9);
    EXPECT_EQ(ValueOf(kept.get()), 9);
    EXPECT_EQ(GuidOf(kept.get()), CLSID_MdkAmpModule);
}

} // namespace
