// The whole road for the HAL and the PSLs above it: the HAL's registry with the test Telvex's
// session library, one virtual box on the rig with the virtual Pelagon chip on its first port,
// on the virtual clock. A fixture registers its own PSL libraries in RegisterLibraries.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "hal/pelagon/tests/hal_fixture.h"
#include "pelagon/dsp_protocol.h"
#include "pelagon/virtual_chip.h"
#include "telvexsim/telvexsim.h"
#include "timing/clock.h"

namespace haltest {

class VirtualRoad : public HalRegistry {
protected:
    void SetUp() override {
        clock_.emplace();
        scoped_.emplace(*clock_);
        HalRegistry::SetUp();
        RegisterInProcess(rig_.SessionLibrary(), sessionLibrary_);
        RegisterLibraries();
        rig_.Configure({.usb_box_count = 1, .open_fails = 0, .bit_rate = 1e9});
        dsp_.Attach(chip_);
        rig_.Attach(0, &chip_);
    }
    void TearDown() override {
        device_.reset();
        hal_.reset();
        rig_.Reset();
        HalRegistry::TearDown();
        scoped_.reset();
        clock_.reset();
    }
    // Registered after the session library, before the box is configured.
    virtual void RegisterLibraries() {}

    // A new HAL whose session has the Zapryx box open.
    void OpenZapryx() {
        hal_ = NewHal();
        ASSERT_TRUE(hal_);
        ComPtr<IBaseCommSession> session;
        ASSERT_EQ(hal_->get_CommSession(session.put()), S_OK);
        ASSERT_TRUE(session) << "the HAL creates its session";
        ComPtr<IProgrammerList> list;
        ASSERT_EQ(session->get_ProgrammerList(list.put()), S_OK);
        ComPtr<IBaseProgrammer> zapryx;
        const com::Bstr name("Zapryx");
        ASSERT_EQ(list->FindByName(name.get(), zapryx.put()), S_OK);
        ASSERT_EQ(session->put_Programmer(zapryx.get()), S_OK) << com::TakeErrorDescription();
    }

    // The data commands (first block only) received since the log was cleared, in order.
    std::vector<int> DataCommands() const {
        std::vector<int> out;
        for (const auto& e : dsp_.log())
            if (e.is_long && e.block == 0)
                out.push_back(e.command);
        return out;
    }

    std::optional<timing::VirtualClock> clock_;
    std::optional<timing::ScopedClock> scoped_;
    telvexsim::Rig rig_;
    dynlib::Library sessionLibrary_;
    simpelagon::VirtualChip chip_;
    simpelagon::DspProtocol dsp_{simpelagon::StandardDsp(32)};
    ComPtr<IPelagonHal> hal_;
    ComPtr<IDevice> device_;
};

} // namespace haltest
