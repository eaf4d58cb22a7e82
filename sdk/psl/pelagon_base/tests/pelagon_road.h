// The road of the Pelagon PSL libraries' tests: the core, the HAL, the session over the test
// Telvex and its virtual box, the virtual chip's numbered DSP protocol, and the standard and
// Quenta module and PSL libraries, registered in a temporary store; on the virtual clock.
// A device connects through the HAL, which pairs the PSLs with their modules through the PSL
// category; the calibration is put in place by the test.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <vector>

#include "com/activation/categories.h"
#include "core/model/tests/sdk_fixture.h"
#include "hal/pelagon/tests/hal_road.h"
#include "modules/quenta/quenta_module.h"
#include "modules/std/std_modules.h"
#include "pelagon/dsp_protocol.h"
#include "pelagon/virtual_chip.h"
#include "psl/framework/tests/psl_category.h"
#include "psl/quenta/quenta_psl.h"
#include "psl/std/std_psl.h"
#include "telvexsim/telvexsim.h"
#include "timing/clock.h"

namespace pslroad {

using haltest::Fails;
using haltest::Failure;
using Words = std::vector<LONG>;

// The calibration a test puts into the device.
struct Calibration {
    std::vector<LONG> output; // per channel, dB
    std::vector<LONG> gain;   // per channel, dB
    LONG outputRef = 0;
    LONG gainRef = 0;
    LONG micDelay = 0;
    LONG micSense = 0;
    LONG telecoilSense = 0;
};

// Output -60 .. -58 and gain -10 .. -9 by channel, with offsets 2 and 1 and a telecoil
// sensitivity of 4 dB.
inline Calibration VaryingCalibration(int channels) {
    Calibration c;
    for (int i = 0; i < channels; ++i) {
        c.output.push_back(-60 + i % 3);
        c.gain.push_back(-10 + i % 2);
    }
    c.outputRef = 2;
    c.gainRef = 1;
    c.telecoilSense = 4;
    return c;
}

inline Calibration ZeroCalibration(int channels) {
    Calibration c;
    c.output.assign(static_cast<size_t>(channels), 0);
    c.gain.assign(static_cast<size_t>(channels), 0);
    return c;
}

// A word as the chip keeps it: its low 20 bits.
inline LONG Wire(LONG word) {
    return word & 0xFFFFF;
}

// Words as the chip keeps a transfer: 20-bit words, padded with zeros to whole blocks of 12.
inline Words OnChip(const Words& words) {
    Words out;
    for (LONG w : words)
        out.push_back(Wire(w));
    while (out.size() % 12 != 0)
        out.push_back(0);
    return out;
}

// Rounding half away from zero, from the standard library (a second computation).
inline LONG Round(double v) {
    return static_cast<LONG>(std::lround(v));
}

using psltest::PslCategoryClasses;

class PslRoad : public haltest::VirtualRoad {
protected:
    void RegisterLibraries() override {
        const std::string bin = testsupport::BinDir();
        RegisterInProcess(bin + "/libMarlixPelagonStdModules.so", stdModules_);
        RegisterInProcess(bin + "/libMarlixQuentaModules.so", quentaModules_);
        RegisterInProcess(bin + "/libMarlixPelagonStdPsl.so", stdPsl_);
        RegisterInProcess(bin + "/libMarlixPelagonQuentaModulePsl.so", quentaPsl_);
    }

    // A device on ear 0 connected to a chip with channels channels and that framework
    // revision, holding calibration.
    void Connect(int channels, const Calibration& calibration, int revision = 1) {
        ASSERT_NO_FATAL_FAILURE(ConnectOnly(channels, revision));
        PutCalibration(calibration);
        dsp_.ClearLog();
    }
    // Connected, with the calibration store the device made (empty unless read).
    void ConnectOnly(int channels, int revision = 1) {
        dsp_.set_config(Firmware(channels, revision));
        ASSERT_NO_FATAL_FAILURE(OpenZapryx());
        ASSERT_EQ(CoCreateInstance(CLSID_Device, nullptr, CLSCTX_INPROC_SERVER, IDevice::iid,
                                   device_.put_void()),
                  S_OK);
        ASSERT_EQ(device_->put_HAL(hal_.get()), S_OK);
        ASSERT_EQ(device_->put_Ear(0), S_OK);
        ASSERT_EQ(device_->Connect(), S_OK) << com::TakeErrorDescription();
    }
    // The chip's firmware for Connect; a fixture with more module libraries adds their modules.
    virtual simpelagon::DspConfig Firmware(int channels, int revision) const {
        return simpelagon::StandardDsp(channels, revision);
    }
    void PutCalibration(const Calibration& c) {
        ComPtr<ICalibration> cal;
        ASSERT_EQ(CoCreateInstance(CLSID_Calibration, nullptr, CLSCTX_INPROC_SERVER,
                                   ICalibration::iid, cal.put_void()),
                  S_OK);
        const std::pair<LONG, Words> records[] = {
            {marlix::PELAGON_CALID_OUTPUT, c.output},
            {marlix::PELAGON_CALID_GAIN, c.gain},
            {marlix::PELAGON_CALID_OUTPUT_REF, {c.outputRef}},
            {marlix::PELAGON_CALID_GAIN_REF, {c.gainRef}},
            {marlix::PELAGON_CALID_MIC_DELAY, {c.micDelay}},
            {marlix::PELAGON_CALID_MIC_SENSE, {c.micSense}},
            {marlix::PELAGON_CALID_TCOIL_SENSE, {c.telecoilSense}},
        };
        for (const auto& [id, values] : records)
            ASSERT_EQ(cal->Add(id, Ints(values).get()), S_OK);
        ASSERT_EQ(device_->put_Calibration(cal.get()), S_OK);
        calibration_ = c;
    }

    ComPtr<IProfile> Live() {
        ComPtr<IProfile> p;
        EXPECT_EQ(device_->get_LiveProfile(p.put()), S_OK);
        return p;
    }
    ComPtr<IProfile> Stored(LONG index) {
        ComPtr<IProfileList> profiles;
        EXPECT_EQ(device_->get_Profiles(profiles.put()), S_OK);
        ComPtr<IProfile> p;
        EXPECT_EQ(profiles->get_Items(index, p.put()), S_OK);
        return p;
    }
    // The profile's module of class clsid as I (null when there is none).
    template <class I>
    static ComPtr<I> ModuleOf(IProfile* profile, const CLSID& clsid) {
        ComPtr<IBaseModule> m;
        if (FAILED(profile->FindByGuid(clsid, m.put())))
            com::ClearErrorInfo();
        return marlix::QueryAs<I>(m.get());
    }
    static ComPtr<IQuentaModule> Quenta(IProfile* profile) {
        ComPtr<IAmplificationModule> amp;
        EXPECT_EQ(profile->get_AmplificationModule(amp.put()), S_OK);
        return marlix::QueryAs<IQuentaModule>(amp.get());
    }
    static ComPtr<IProfileConfig> Config(IProfile* profile) {
        ComPtr<IProfileConfig> cfg;
        EXPECT_EQ(profile->get_ProfileConfig(cfg.put()), S_OK);
        return cfg;
    }
    template <class I>
    ComPtr<I> DeviceModule(const CLSID& clsid) {
        ComPtr<IModuleList> modules;
        EXPECT_EQ(device_->get_DeviceModules(modules.put()), S_OK);
        ComPtr<IBaseModule> m;
        if (FAILED(modules->FindByGuid(clsid, m.put())))
            com::ClearErrorInfo();
        return marlix::QueryAs<I>(m.get());
    }
    static GUID PslClassOf(IBaseModule* module) {
        ComPtr<IBasePSL> psl;
        GUID g{};
        if (module && SUCCEEDED(module->get_PSL(psl.put())) && psl)
            psl->GetGuid(&g);
        return g;
    }

    // The words of the last transfer of command, as the chip assembled them.
    Words Received(int command) const {
        const auto data = dsp_.module_data();
        const auto it = data.find(command);
        return it == data.end() ? Words{} : Words(it->second.begin(), it->second.end());
    }
    // Every word of every data block of command in the log, in order (for the commands the
    // chip keeps elsewhere).
    Words Logged(int command) const {
        Words out;
        for (const auto& e : dsp_.log())
            if (e.is_long && e.command == command)
                out.insert(out.end(), e.words.begin(), e.words.end());
        return out;
    }

    dynlib::Library stdModules_, quentaModules_, stdPsl_, quentaPsl_;
    Calibration calibration_;
};

} // namespace pslroad
