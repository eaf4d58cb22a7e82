// The rig of the SDK access tests: a KM7049 of an SDK hybrid on the left side, reached
// through the HAL, its session and the test Telvex, with the numbered DSP protocol of the
// feature firmware on its chip, three profiles stored and the firmware locked with the comms
// unlock key of the reference table; on the virtual clock.
#pragma once

#include "access_rig.h"

#include "modules/fdm/fdm_module.h"
#include "modules/std/std_modules.h"
#include "pelagon/dsp_protocol.h"
#include "pelagon/feature_firmware.h"
#include "telvexsim/telvexsim.h"

namespace corvane::access_test {

using simcontrollers::KM7049Config;
using simcontrollers::VirtualKM7049;

// The unlock key of circuit 99 in the shipped product information.
inline constexpr std::int32_t kTableKey = 90;

inline const char* const kSdkLibraries[] = {
    "libMarlix.so",
    "libMarlixPelagonHal.so",
    "libMarlixPelagonStdModules.so",
    "libMarlixQuentaModules.so",
    "libMarlixPelagonStdPsl.so",
    "libMarlixPelagonQuentaModulePsl.so",
    "libMarlixPelagonCalibrationPsl.so",
    "libMarlixADMModule.so",
    "libMarlixFDMModule.so",
    "libMarlixMMModule.so",
    "libMarlixOCModule.so",
    "libMarlixINRModule.so",
    "libMarlixAFSModule.so",
    "libMarlixFBCModule.so",
    "libMarlixPelagonAdmModulePsl.so",
    "libMarlixPelagonFdmModulePsl.so",
    "libMarlixPelagonMmModulePsl.so",
    "libMarlixPelagonOcModulePsl.so",
    "libMarlixPelagonInrModulePsl.so",
    "libMarlixPelagonAFSModulePsl.so",
    "libMarlixPelagonFbcModulePsl.so",
};

class SdkAccessRig : public ProductRig {
protected:
    void SetUp() override {
        ProductRig::SetUp();
        for (const char* lib : kSdkLibraries) {
            const auto r = RegsvrInStore({testsupport::BinDir() + "/" + lib});
            ASSERT_EQ(r.exit, 0) << lib << ": " << r.err;
        }
        // The copy beside the test Telvex registers from this process, which has the
        // platform libraries it needs.
        RegisterInProcess(telvex_.SessionLibrary(), session_library_);
        telvex_.Configure({.usb_box_count = 1, .open_fails = 0, .bit_rate = 1e9});

        KM7049Config config;
        config.identity.hybrid = 9; // an SDK hybrid for the device-support detection
        chip_.emplace(config);
        // The device-support detection meets the KM7049 on the USB box; the SDK's road, the
        // test Telvex, reaches the virtual Pelagon chip that carries the numbered protocol.
        pelagon_.set_identity(99); // what the HAL takes for a usable device
        simpelagon::DspConfig& firmware = firmware_;
        firmware = simpelagon::FeatureDsp(32, 1, 2);
        firmware.unlock_code = kTableKey;
        // Preview bytes 00 'S' 'N' '1' '2' '3' '4' '5' '6' 00: the serial is bytes 1 to 8.
        firmware.mda = {0x0053, 0x4E31, 0x3233, 0x3435, 0x3600};
        firmware.calibration = simpelagon::CalibrationTable({{1, simpelagon::Words(32, -3)},
                                                             {2, simpelagon::Words(32, 4)},
                                                             {3, {2}},
                                                             {4, {1}},
                                                             {5, {0}},
                                                             {6, {0}},
                                                             {7, {4}}});
        dsp_.set_config(firmware);
        dsp_.Attach(pelagon_);
        box_ = AddBox(&*chip_, nullptr);
        telvex_.Attach(0, &pelagon_);
        ASSERT_NO_FATAL_FAILURE(StoreProfiles({0, 1, 2}));
        dsp_.set_config(firmware_); // locked again, as the instrument starts
        ASSERT_TRUE(dsp_.locked());

        State().ProgrammerChoice = 5;
        State().DeviceKind = {dkMarlix, dkNone};
        State().Record.Selection[0][selCircuit] = kSdkCircuit;
    }
    void TearDown() override {
        ProductRig::TearDown();
        telvex_.Reset();
        box_.reset();
        chip_.reset();
    }

    // The instrument as the factory leaves it: these profiles stored, with the feedback
    // handling (canceller and suppression) on in profile 1 and the noise reduction at knee point 50
    // in profile 2.
    void StoreProfiles(std::vector<int> profiles) {
        ComPtr<IPelagonHal> hal;
        ASSERT_EQ(ClassIdSdkFacade().CreateHal(hal), S_OK) << com::TakeErrorDescription();
        ComPtr<IBaseCommSession> comms;
        ASSERT_EQ(hal->get_CommSession(comms.put()), S_OK);
        ComPtr<IProgrammerList> list;
        ASSERT_EQ(comms->get_ProgrammerList(list.put()), S_OK);
        ComPtr<IBaseProgrammer> usb;
        ASSERT_EQ(list->FindByName(com::Bstr("VrlUSB").get(), usb.put()), S_OK);
        ASSERT_EQ(comms->put_Programmer(usb.get()), S_OK) << com::TakeErrorDescription();
        ASSERT_EQ(hal->put_CommsUnlockCode(kTableKey), S_OK);
        ComPtr<IDevice> device;
        ASSERT_EQ(ClassIdSdkFacade().CreateDevice(device), S_OK);
        ASSERT_EQ(device->put_HAL(hal.get()), S_OK);
        ASSERT_EQ(device->put_Ear(0), S_OK);
        ASSERT_EQ(device->Connect(), S_OK) << com::TakeErrorDescription();
        ComPtr<ICalibration> calibration;
        ASSERT_EQ(device->get_Calibration(calibration.put()), S_OK);
        ASSERT_TRUE(calibration);
        ASSERT_EQ(calibration->AcquireData(), S_OK) << com::TakeErrorDescription();
        for (int i : profiles) {
            ComPtr<IProfileList> list2;
            ASSERT_EQ(device->get_Profiles(list2.put()), S_OK);
            ComPtr<IProfile> profile;
            ASSERT_EQ(list2->get_Items(i, profile.put()), S_OK);
            ASSERT_EQ(profile->put_Enabled(VARIANT_TRUE), S_OK);
            if (i == 1)
                for (const CLSID& feedback : {CLSID_QuentaFBCModule, CLSID_QuentaAFSModule}) {
                    auto module = Module<IProfileModule>(profile.get(), feedback);
                    ASSERT_TRUE(module);
                    ASSERT_EQ(module->put_Enabled(VARIANT_TRUE), S_OK);
                }
            if (i == 2) {
                auto inr = Module<IQuentaINRModule>(profile.get(), CLSID_QuentaINRModule);
                ASSERT_TRUE(inr);
                ASSERT_EQ(inr->put_Enabled(VARIANT_TRUE), S_OK);
                ASSERT_EQ(inr->put_KneePoint(50), S_OK);
                ASSERT_EQ(inr->put_CompRatio(0.7f), S_OK);
            }
            ASSERT_EQ(device->Write(i, VARIANT_FALSE), S_OK) << com::TakeErrorDescription();
        }
        comms->CloseComms();
    }
    template <class I>
    static ComPtr<I> Module(IProfile* profile, const CLSID& clsid) {
        ComPtr<IBaseModule> m;
        if (FAILED(profile->FindByGuid(clsid, m.put())))
            com::ClearErrorInfo();
        return m ? m.As<I>() : ComPtr<I>();
    }

    SdkAccess& Sdk() { return Session().Sdk(); }

    telvexsim::Rig telvex_;
    dynlib::Library session_library_;
    simpelagon::DspConfig firmware_;
    simpelagon::VirtualChip pelagon_;
    simpelagon::DspProtocol dsp_;
    std::optional<VirtualKM7049> chip_;
    std::shared_ptr<simusb::VirtualUsbBox> box_;
};

} // namespace corvane::access_test
