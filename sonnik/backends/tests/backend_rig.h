// The virtual Qel instruments behind every interface, for the back-ends' tests and the demo's:
// a registry store, settings folders and present devices of the test's own, the virtual
// clock, the Zapryx box on a pseudo-terminal (COM3), the wireless-link stand-in registered in
// the store, and the MCARD32, DSXXX and Qellib stand-ins named by the back-ends' path
// settings. Each interface is switched on by the test that needs it.
#pragma once

#include "backends/backends.h"
#include "zapdrv/zapdrv.h"

#include "mcard32/mcard32_sim.h"
#include "qel/dsxxx_sim.h"
#include "qel/qel_connectors.h"
#include "qel/qel_instrument.h"
#include "qel/qellib_sim.h"
#include "wireless/wireless_sim.h"
#include "zapryx/zapryx_box.h"

#include "devices/present_devices.h"
#include "registry/registry.h"
#include "serial/pty.h"
#include "testing/folders.h"
#include "testing/registry_store.h"
#include "testing/settings.h"
#include "timing/clock.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>

namespace sonnik_backends_test {

class BackendRig : public testsupport::TempRegistry {
protected:
    void SetUp() override {
        TempRegistry::SetUp();
        // The machine's own devices never reach a test: no card is present until one is put in.
        no_devices_.emplace(std::make_shared<devices::DeviceList>());
        folders_.emplace("sonnik-backends");
        ZapdrvReset();
        sim::mcard32::Reset();
        sim::dsxxx::Reset();
        sim::qellib::Reset();
    }
    void TearDown() override {
        ZapdrvReset();
        running_.reset();
        sim::wireless::Reset();
        sim::mcard32::Reset();
        sim::dsxxx::Reset();
        sim::qellib::Reset();
        folders_.reset();
        no_devices_.reset();
        TempRegistry::TearDown();
    }

    static void SetSetting(const char* value, const std::string& text) {
        registry::Key key;
        ASSERT_EQ(registry::Key::Create(registry::Root::LocalMachine,
                                        sonnik::backends::kSettingsKey, key),
                  registry::ERROR_SUCCESS);
        ASSERT_EQ(key.SetString(value, text), registry::ERROR_SUCCESS);
    }

    // The Zapryx box on COM3 with the instruments behind it.
    void StartZapryx(sim::zapryx::BoxIdentity id = {}) {
        ASSERT_TRUE(serial::PtyPair::create(pty_));
        pty_->map_to(3);
        std::ofstream(folders_->Path() / "ZAPRYX.INI")
            << "[Settings]\nCOMPort=COM3\nBaudrate=19200\n";
        box_ = std::make_unique<sim::zapryx::Box>(
            std::make_shared<simqel::ZapryxConnector>(&left_, &right_));
        box_->set_identity(std::move(id));
        running_ = std::make_unique<sim::zapryx::PtyBox>(*pty_, *box_);
    }
    // The wireless-link stand-in, registered as its installer would, one instrument a channel.
    void StartLink() {
        const testsupport::ToolResult r =
            RegsvrInStore({testsupport::BinDir() + "/libsim_wireless.so"});
        ASSERT_EQ(r.exit, 0) << r.err;
        sim::wireless::Reset();
        sim::wireless::SetInstrument(0, &link_left_);
        sim::wireless::SetInstrument(1, &link_right_);
    }
    // The PC card, present under `hardware_id` with `friendly_name`.
    void StartCard(const std::string& hardware_id = sonnik::backends::kCardHardwareIds[0],
                   const std::string& friendly_name = "Programmer Card (COM2)", int card_port = 2) {
        sim::mcard32::Config config;
        config.card_port = card_port;
        sim::mcard32::Reset(config);
        sim::mcard32::Attach(0, &card_left_);
        sim::mcard32::Attach(1, &card_right_);
        ASSERT_TRUE(sim::mcard32::InstallDevice(hardware_id, "0000", friendly_name));
        SetSetting(sonnik::backends::kMcard32PathValue,
                   testsupport::BinDir() + "/libsim_mcard32.so");
    }
    void StartCf2() {
        sim::dsxxx::Reset();
        sim::dsxxx::Attach(0, &left_);
        sim::dsxxx::Attach(1, &right_);
        SetSetting(sonnik::backends::kDsxxxPathValue, testsupport::BinDir() + "/libsim_dsxxx.so");
    }
    void StartQellib() {
        sim::qellib::Reset();
        sim::qellib::Attach(0, &left_);
        sim::qellib::Attach(1, &right_);
        SetSetting(sonnik::backends::kQellibPathValue, testsupport::BinDir() + "/libsim_qellib.so");
    }

    timing::VirtualClock vc_;
    timing::ScopedClock scope_{vc_};
    std::optional<devices::ScopedSource> no_devices_;
    std::optional<testsupport::SettingsFolders> folders_;
    simqel::QelInstrument left_;
    simqel::QelInstrument right_;
    simqel::LinkChannel link_left_{left_};
    simqel::LinkChannel link_right_{right_};
    simqel::CardDevice card_left_{left_};
    simqel::CardDevice card_right_{right_};
    std::unique_ptr<serial::PtyPair> pty_;
    std::unique_ptr<sim::zapryx::Box> box_;
    std::unique_ptr<sim::zapryx::PtyBox> running_;
};

} // namespace sonnik_backends_test
