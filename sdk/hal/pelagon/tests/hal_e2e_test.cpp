// The whole road: a PelagonHal and a Device on the session, through the test Telvex and a
// virtual box, to the virtual chip's numbered DSP protocol; on the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "hal_road.h"
#include "pelagon/dsp_protocol.h"
#include "pelagon/virtual_chip.h"
#include "telvex/protocol/errors.h"
#include "telvexsim/telvexsim.h"
#include "test_psls.h"
#include "timing/clock.h"

using namespace haltest;
using simpelagon::DspProtocol;

namespace {

class HalRoad : public VirtualRoad {
protected:
    void RegisterLibraries() override {
        RegisterInProcess(testsupport::TestLibrary("marlixhal_testpsl"), psls_);
    }

    // A HAL whose session has the Zapryx box open.
    void OpenHal(LONG unlockCode = 0) {
        ASSERT_NO_FATAL_FAILURE(OpenZapryx());
        ASSERT_EQ(hal_->put_CommsUnlockCode(unlockCode), S_OK);
        ASSERT_EQ(hal_->SetEar(0), S_OK);
    }
    // A Device on that HAL for ear 0.
    void MakeDevice() {
        ASSERT_EQ(CoCreateInstance(CLSID_Device, nullptr, CLSCTX_INPROC_SERVER, IDevice::iid,
                                   device_.put_void()),
                  S_OK)
            << com::TakeErrorDescription();
        EXPECT_EQ(device_->put_HAL(hal_.get()), S_OK);
        EXPECT_EQ(device_->put_Ear(0), S_OK);
    }
    ComPtr<IProfile> Profile(LONG index) {
        ComPtr<IProfileList> profiles;
        EXPECT_EQ(device_->get_Profiles(profiles.put()), S_OK);
        ComPtr<IProfile> p;
        EXPECT_EQ(profiles->get_Items(index, p.put()), S_OK);
        return p;
    }
    static ComPtr<ITestAmpModule> Amp(IProfile* profile) {
        ComPtr<IAmplificationModule> amp;
        EXPECT_EQ(profile->get_AmplificationModule(amp.put()), S_OK);
        return marlix::QueryAs<ITestAmpModule>(amp.get());
    }
    dynlib::Library psls_;
};

} // namespace

TEST_F(HalRoad, TheHalUnlocksTheInstrumentAndMatchesItsFirmware) {
    simpelagon::DspConfig config = simpelagon::StandardDsp(16);
    config.unlock_code = 0x2222;
    dsp_.set_config(config);
    OpenHal(0x2222);
    ASSERT_EQ(hal_->Connect(), S_OK) << com::TakeErrorDescription();
    EXPECT_FALSE(dsp_.locked());
    EXPECT_TRUE(dsp_.keylock());
    EXPECT_TRUE(dsp_.muted()); // the session's connect mutes
    ComPtr<IGuidList> guids;
    ASSERT_EQ(hal_->GetCompatibleGuids(guids.put()), S_OK) << com::TakeErrorDescription();
    std::vector<GUID> got;
    LONG n = 0;
    guids->get_Count(&n);
    for (LONG i = 0; i < n; ++i) {
        GUID g{};
        guids->get_Items(i, &g);
        got.push_back(g);
    }
    // The framework's PSLs in category order, then the amplification.
    EXPECT_EQ(got,
              (std::vector<GUID>{CLSID_TestProfileConfigPsl, CLSID_TestFrontMicPsl,
                                 CLSID_TestCalibrationPsl, CLSID_TestBeepPsl, CLSID_TestAmpPsl}));
    LONG channels = 0;
    ASSERT_EQ(hal_->get_NumChannels(&channels), S_OK);
    EXPECT_EQ(channels, 16);
    VARIANT_BOOL connected = VARIANT_FALSE;
    ASSERT_EQ(hal_->IsConnected(&connected), S_OK);
    EXPECT_EQ(connected, VARIANT_TRUE);
}

TEST_F(HalRoad, AWrongUnlockCodeLeavesTheInstrumentLocked) {
    simpelagon::DspConfig config = simpelagon::StandardDsp();
    config.unlock_code = 0x2222;
    dsp_.set_config(config);
    OpenHal(0x1111);
    ASSERT_EQ(hal_->Connect(), S_OK) << com::TakeErrorDescription();
    EXPECT_TRUE(dsp_.locked());
    ComPtr<IGuidList> guids;
    EXPECT_EQ(Fails(hal_->GetCompatibleGuids(guids.put())),
              (Failure{0x80028B77, std::string(marlix::GetMsgString(0x8B00, 119))}));
}

TEST_F(HalRoad, ADriverErrorKeepsTheDriversTextThroughHalAndDevice) {
    rig_.Attach(0, nullptr); // no instrument on the left
    OpenHal();
    const Failure viaHal = Fails(hal_->Connect());
    // No instrument answers: Telvex's own code and text, unchanged.
    EXPECT_EQ(viaHal, (Failure{0x80020000u | static_cast<uint32_t>(telvex::errCommNoAidDetected),
                               std::string(telvex::ErrorText(telvex::errCommNoAidDetected))}));
    ASSERT_NO_FATAL_FAILURE(MakeDevice());
    EXPECT_EQ(Fails(device_->Connect()), viaHal);
}

TEST_F(HalRoad, ADeviceConnectsActivatesWritesReadsMutesAndLocks) {
    OpenHal();
    ASSERT_NO_FATAL_FAILURE(MakeDevice());
    ASSERT_EQ(device_->Connect(), S_OK) << com::TakeErrorDescription();
    // The firmware table was read: 3 pages of the software configuration.
    int softwareReads = 0;
    for (const auto& e : dsp_.log())
        if (!e.is_long && e.command == 94)
            ++softwareReads;
    EXPECT_EQ(softwareReads, 3);
    LONG channels = 0;
    ASSERT_EQ(device_->get_NumChannels(&channels), S_OK);
    EXPECT_EQ(channels, 32);
    ComPtr<IProfileList> profiles;
    ASSERT_EQ(device_->get_Profiles(profiles.put()), S_OK);
    LONG count = 0;
    ASSERT_EQ(profiles->get_Count(&count), S_OK);
    EXPECT_EQ(count, 4);
    ComPtr<ICalibration> calibration;
    ASSERT_EQ(device_->get_Calibration(calibration.put()), S_OK);
    EXPECT_TRUE(calibration);
    ComPtr<IModuleList> deviceModules;
    ASSERT_EQ(device_->get_DeviceModules(deviceModules.put()), S_OK);
    ASSERT_EQ(deviceModules->get_Count(&count), S_OK);
    EXPECT_EQ(count, 1); // the beep test
    ComPtr<IProfile> live;
    ASSERT_EQ(device_->get_LiveProfile(live.put()), S_OK);
    ASSERT_TRUE(Amp(live.get()));

    // Activate twice: the module data goes out once, the activate command twice.
    dsp_.ClearLog();
    ASSERT_EQ(device_->Activate(), S_OK) << com::TakeErrorDescription();
    EXPECT_EQ(dsp_.activations(), 1);
    const std::vector<int> first = DataCommands();
    EXPECT_EQ(first, (std::vector<int>{140, 11, 27, 43, 59}));
    // 32 channels in three blocks of twelve 20-bit words, the last four words padding.
    std::vector<int32_t> comfort(36, 0);
    std::fill(comfort.begin(), comfort.begin() + 32, 60);
    EXPECT_EQ(dsp_.running_data().at(27), comfort);
    dsp_.ClearLog();
    ASSERT_EQ(device_->Activate(), S_OK) << com::TakeErrorDescription();
    EXPECT_EQ(dsp_.activations(), 2);
    EXPECT_TRUE(DataCommands().empty());
    EXPECT_EQ(dsp_.data_blocks(), 0u);
    // One changed setting: only its command.
    ASSERT_EQ(Amp(live.get())->put_Setting(1, 61), S_OK);
    dsp_.ClearLog();
    ASSERT_EQ(device_->Activate(), S_OK);
    EXPECT_EQ(DataCommands(), (std::vector<int>{27}));

    // Write(2) stores profile 2's table in slot 2; Read(2) brings it back.
    ComPtr<IProfile> two = Profile(2);
    ASSERT_EQ(two->put_Enabled(VARIANT_TRUE), S_OK);
    ASSERT_EQ(Amp(two.get())->put_Setting(1, 77), S_OK);
    ComPtr<IIntegerList> written;
    ASSERT_EQ(two->get_Records(written.put()), S_OK);
    ASSERT_EQ(device_->Write(2, VARIANT_FALSE), S_OK) << com::TakeErrorDescription();
    ASSERT_TRUE(dsp_.slot(2).has_value());
    std::vector<int32_t> stored = *dsp_.slot(2);
    const Words table = Values(written.get());
    ASSERT_GE(stored.size(), table.size());
    stored.resize(table.size());
    EXPECT_EQ(Words(stored.begin(), stored.end()), table);
    EXPECT_FALSE(dsp_.slot(1).has_value());

    ASSERT_EQ(Amp(two.get())->put_Setting(1, 5), S_OK);
    ASSERT_EQ(two->put_Enabled(VARIANT_FALSE), S_OK);
    ASSERT_EQ(device_->Read(2), S_OK) << com::TakeErrorDescription();
    LONG setting = 0;
    ASSERT_EQ(Amp(two.get())->get_Setting(1, &setting), S_OK);
    EXPECT_EQ(setting, 77);
    VARIANT_BOOL enabled = VARIANT_FALSE;
    ASSERT_EQ(two->get_Enabled(&enabled), S_OK);
    EXPECT_EQ(enabled, VARIANT_TRUE);
    ComPtr<IIntegerList> readBack;
    ASSERT_EQ(two->get_Records(readBack.put()), S_OK);
    EXPECT_EQ(Values(readBack.get()), table);
    // A profile the instrument does not hold cannot be read.
    EXPECT_EQ(Fails(device_->Read(1)),
              (Failure{0x80028B5F, "Invalid Profile.  Not found in device."}));

    // Mute and keylock reach the instrument.
    ASSERT_EQ(device_->Activate(), S_OK);
    EXPECT_FALSE(dsp_.muted());
    ASSERT_EQ(device_->Mute(), S_OK);
    EXPECT_TRUE(dsp_.muted());
    ASSERT_EQ(device_->put_Keylock(VARIANT_FALSE), S_OK);
    EXPECT_FALSE(dsp_.keylock());
    ASSERT_EQ(device_->put_Keylock(VARIANT_TRUE), S_OK);
    EXPECT_TRUE(dsp_.keylock());
}

TEST_F(HalRoad, ReconnectingSendsEverythingAgain) {
    OpenHal();
    ASSERT_NO_FATAL_FAILURE(MakeDevice());
    ASSERT_EQ(device_->Connect(), S_OK) << com::TakeErrorDescription();
    ASSERT_EQ(device_->Activate(), S_OK);
    // A new instrument on the same ear: its data must all go out after the reconnect.
    simpelagon::VirtualChip other;
    DspProtocol otherDsp(simpelagon::StandardDsp(32));
    otherDsp.Attach(other);
    rig_.Attach(0, &other);
    ASSERT_EQ(device_->Connect(), S_OK) << com::TakeErrorDescription();
    ASSERT_EQ(device_->Activate(), S_OK);
    const auto running = otherDsp.running_data();
    EXPECT_EQ(running.size(), 5u);
    EXPECT_TRUE(running.contains(27));
    rig_.Attach(0, &chip_);
}
