// A private settings folder, runtime folder and virtual clock per test, with a pseudo-terminal
// on COM3 and the virtual Zapryx box behind it.
#pragma once

#include "boxctl/boxctl.h"
#include "portctl/portctl.h"
#include "zapdrv/zapdrv.h"
#include "zapryx/zapryx_box.h"

#include "serial/pty.h"
#include "testing/folders.h"
#include "testing/settings.h"
#include "timing/clock.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

namespace zapdrv_test {

namespace fs = std::filesystem;

class ZapdrvFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test starts as the first caller of a process does (settings read afresh).
        reset_drivers();
        folders_.emplace("zapdrv-test");
        dir_ = folders_->Path();
        ASSERT_TRUE(serial::PtyPair::create(pty_));
        pty_->map_to(3);
        write_ini("COMPort=COM3\nBaudrate=19200\nHEXLOG=1\n");
    }
    void TearDown() override {
        (void)Logout();
        reset_drivers();
        running_.reset();
        folders_.reset();
    }
    static void reset_drivers() {
        ZapdrvReset();
        KestrumReset();
        BoxctlReset();
    }
    void write_ini(const std::string& keys) {
        std::ofstream(dir_ / "ZAPRYX.INI") << "[Settings]\nDRVLOG=" << log_path().string() << "\n"
                                           << keys;
    }
    fs::path log_path() const { return dir_ / "zapryx.log"; }
    std::string log() const { return testsupport::ReadAll(log_path()); }
    void start_box() { running_ = std::make_unique<sim::zapryx::PtyBox>(*pty_, box_); }
    // The box falls silent; the line still carries the port's bytes away.
    void stop_box() { box_.set_silent(true); }
    void start_silent() {
        box_.set_silent(true);
        start_box();
    }
    // A box of the test's own behind the pty; it lives until the next one or the fixture's
    // end, so the box thread never outlives it (a test's local box would end before it).
    sim::zapryx::Box& start_own_box(std::shared_ptr<sim::zapryx::Instrument> instrument =
                                        std::make_shared<sim::zapryx::NoInstrument>()) {
        running_.reset();
        own_box_ = std::make_unique<sim::zapryx::Box>(std::move(instrument));
        running_ = std::make_unique<sim::zapryx::PtyBox>(*pty_, *own_box_);
        return *own_box_;
    }

    std::optional<testsupport::SettingsFolders> folders_;
    fs::path dir_;
    timing::VirtualClock vc_;
    timing::ScopedClock scope_{vc_};
    std::unique_ptr<serial::PtyPair> pty_;
    sim::zapryx::Box box_;
    std::unique_ptr<sim::zapryx::Box> own_box_;
    std::unique_ptr<sim::zapryx::PtyBox> running_; // after the boxes: it stops first
};

} // namespace zapdrv_test
