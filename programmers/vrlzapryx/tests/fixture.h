// The rigs of the VrlZapryx tests: the drivers' settings folders and a registry store of the
// test's own, the virtual Zapryx box on the far side of a pty that zapdrv opens as its COM
// port (ZAPRYX.INI), virtual chips behind the box's instrument connector, the virtual clock,
// and (Rig) the core and VrlZapryx registered as regsvr does, on the components' common rig.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../../framework/testing/component_rig.h"
#include "box_transport.h"
#include "brovik/programmer.h"
#include "serial/pty.h"
#include "testing/errors.h"
#include "testing/folders.h"
#include "testing/registry_store.h"
#include "testing/settings.h"
#include "timing/clock.h"
#include "vrlzapryx.h"
#include "zapdrv/zapdrv.h"
#include "zapryx/sda_instrument.h"
#include "zapryx/zapryx_box.h"

namespace vrlzapryx_test {

using programmer_testing::kOk;
using testsupport::Fails;
using testsupport::Failure;
using Bytes = std::vector<std::uint8_t>;

// The frames the box received, without their sums.
inline std::vector<Bytes> Frames(const sim::zapryx::Box& box) {
    std::vector<Bytes> out;
    for (Bytes f : box.frames()) {
        if (!f.empty())
            f.pop_back();
        out.push_back(std::move(f));
    }
    return out;
}

// The frames of one command, in order.
inline std::vector<Bytes> FramesOf(const sim::zapryx::Box& box, std::uint8_t command) {
    std::vector<Bytes> out;
    for (const Bytes& f : Frames(box))
        if (!f.empty() && f[0] == command)
            out.push_back(f);
    return out;
}

// The sequence numbers the box ran (command 128), in order.
inline std::vector<int> SequencesRun(const sim::zapryx::Box& box) {
    std::vector<int> out;
    for (const Bytes& f : FramesOf(box, 128))
        out.push_back(f.size() > 1 ? f[1] : -1);
    return out;
}

// The virtual box on COM2 with the sides' devices behind it, zapdrv's settings naming it, and
// the virtual clock.
class ZapryxStore : public testsupport::TempRegistry {
protected:
    static constexpr int kComPort = 2;

    void SetUp() override {
        TempRegistry::SetUp();
        folders_.emplace("vrlzapryx-test");
        scoped_.emplace(clock_);
        std::ofstream(folders_->Path() / "ZAPRYX.INI")
            << "[Settings]\nCOMPort=COM" << kComPort << "\nBaudrate=19200\n";
        ASSERT_TRUE(serial::PtyPair::create(pty_));
        pty_->map_to(kComPort);
        instrument_ = std::make_shared<sim::zapryx::SdaInstrument>();
        box_ = std::make_unique<sim::zapryx::Box>(instrument_);
        running_ = std::make_unique<sim::zapryx::PtyBox>(*pty_, *box_);
    }

    // A derived fixture drops what talks to the box first.
    void TearDown() override {
        (void)::Logout();
        running_.reset();
        instrument_->Attach(0, nullptr);
        instrument_->Attach(1, nullptr);
        pty_.reset();
        scoped_.reset();
        folders_.reset();
        TempRegistry::TearDown();
    }

    void Attach(simpelagon::SdaDevice* left, simpelagon::SdaDevice* right) {
        instrument_->Attach(0, left);
        instrument_->Attach(1, right);
    }

    timing::VirtualClock clock_;
    std::optional<timing::ScopedClock> scoped_;
    std::optional<testsupport::SettingsFolders> folders_;
    std::unique_ptr<serial::PtyPair> pty_;
    std::shared_ptr<sim::zapryx::SdaInstrument> instrument_;
    std::unique_ptr<sim::zapryx::Box> box_;
    std::unique_ptr<sim::zapryx::PtyBox> running_;
};

// The core and VrlZapryx registered as regsvr does, on the store above.
class Rig : public programmer_testing::ComponentRig<ZapryxStore, IVrlZapryx2> {
protected:
    Rig() : ComponentRig("libVrlZapryx.so", "VrlZapryx") {}
};

} // namespace vrlzapryx_test
