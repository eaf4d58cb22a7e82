// The road the Pelagon benchmarks drive: the program's registry in a temporary folder, the
// given libraries registered, the test Telvex with the virtual Pelagon chip on its first port,
// the Pelagon HAL opened on the Zapryx programmer, and a Device for ear 0 on it, all on the
// virtual clock.
#pragma once

#include "com_libraries.h"
#include "core/model/hal.h"
#include "dynlib/dynlib.h"
#include "hal/pelagon/pelagon_hal.h"
#include "pelagon/dsp_protocol.h"
#include "pelagon/virtual_chip.h"
#include "registry/registry.h"
#include "telvexsim/telvexsim.h"
#include "testing/folders.h"
#include "timing/clock.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace benchroad {

using benchsupport::Check;

class PelagonRoad {
public:
    // The COM libraries are registered in order: before, the Telvex session library, after.
    PelagonRoad(const char* folder, const std::vector<std::string>& before,
                const std::vector<std::string>& after, int channels)
        : scoped_(clock_), folder_(folder), dsp_(simpelagon::StandardDsp(channels)) {
        registry::SetStorePath((folder_.Path() / "registry.db").string());
        for (const std::string& path : before)
            Register(path);
        Register(rig_.SessionLibrary());
        for (const std::string& path : after)
            Register(path);
        dsp_.Attach(chip_);
        rig_.Attach(0, &chip_);

        Check(CoCreateInstance(CLSID_PelagonHal, nullptr, CLSCTX_INPROC_SERVER, IBaseHAL::iid,
                               hal_.put_void()),
              "HAL");
        ComPtr<IBaseCommSession> session;
        Check(hal_->get_CommSession(session.put()), "session");
        ComPtr<IProgrammerList> list;
        Check(session->get_ProgrammerList(list.put()), "programmers");
        ComPtr<IBaseProgrammer> zapryx;
        const com::Bstr name("Zapryx");
        Check(list->FindByName(name.get(), zapryx.put()), "Zapryx");
        Check(session->put_Programmer(zapryx.get()), "open");
        Check(CoCreateInstance(CLSID_Device, nullptr, CLSCTX_INPROC_SERVER, IDevice::iid,
                               device_.put_void()),
              "Device");
        Check(device_->put_HAL(hal_.get()), "HAL");
        Check(device_->put_Ear(0), "ear");
    }
    ~PelagonRoad() {
        device_.reset();
        hal_.reset();
        rig_.Reset();
        registry::SetStorePath({});
    }
    PelagonRoad(const PelagonRoad&) = delete;
    PelagonRoad& operator=(const PelagonRoad&) = delete;

    IDevice* device() { return device_.get(); }
    simpelagon::VirtualChip& chip() { return chip_; }
    simpelagon::DspProtocol& dsp() { return dsp_; }

private:
    void Register(const std::string& path) { libraries_.Register(path); }

    timing::VirtualClock clock_;
    timing::ScopedClock scoped_;
    testsupport::TempFolder folder_;
    telvexsim::Rig rig_; // before the libraries: it outlives them
    benchsupport::Libraries libraries_;
    simpelagon::VirtualChip chip_;
    simpelagon::DspProtocol dsp_;
    ComPtr<IBaseHAL> hal_;
    ComPtr<IDevice> device_;
};

} // namespace benchroad
