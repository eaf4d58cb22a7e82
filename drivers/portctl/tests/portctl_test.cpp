/*
 * Runs the portctl exports end to end over a pseudo-terminal pair mapped to COM2, with a simulated
 * audiometer on it where a test needs an answer. The fixture resets portctl and boxctl before and
 * after every test and keeps KESTRUM.INI and the byte log in a temporary folder. A test writes its
 * settings before its first open, because a thread reads them at its first call.
 */
#include "audioswitch/audio_switch.h"
#include "boxctl/boxctl.h"
#include "portctl/portctl.h"

#include "serial/handles.h"
#include "serial/pty.h"
#include "testing/folders.h"
#include "testing/settings.h"
#include "timing/clock.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>

namespace fs = std::filesystem;

namespace {

class KestrumTest : public ::testing::Test {
protected:
    void SetUp() override {
        KestrumReset();
        BoxctlReset();
        folders_.emplace("portctl-test");
        dir_ = folders_->Path();
        ASSERT_TRUE(serial::PtyPair::create(pty_));
        // Must be the number in the "COM2" that open() passes.
        pty_->map_to(2);
    }
    void TearDown() override {
        KestrumReset();
        BoxctlReset();
        folders_.reset();
    }
    void settings(const std::string& baud) {
        std::ofstream(dir_ / "KESTRUM.INI")
            << "[Settings]\nBaudrate=" << baud << "\nDRVLOG=" << (dir_ / "kestrum.log").string()
            << "\n";
    }
    std::string log() const { return testsupport::ReadAll(dir_ / "kestrum.log"); }
    std::intptr_t open(const char* sw, int force) {
        return KestrumSwitchCreateFile("COM2", 0xC0000000u, 0, nullptr, 3, 0, 0, '-', sw, force);
    }

    std::optional<testsupport::SettingsFolders> folders_;
    fs::path dir_;
    timing::VirtualClock vc_;
    // Declared after vc_, so it is built on a live clock and destroyed before it.
    timing::ScopedClock scope_{vc_};
    std::unique_ptr<serial::PtyPair> pty_;
};

} // namespace

// Port and audiometer both end at 38400, so recovery moves the audiometer to the configured rate
// instead of leaving the port at the rate it was found at.
TEST_F(KestrumTest, AudiometerFoundAt19200With38400ConfiguredIsRecoveredAndSwitched) {
    settings("38400");
    sim::audioswitch::AudioSwitch audiometer(*pty_, 19200);
    const std::intptr_t h = open("INT", 1);
    ASSERT_NE(h, -1) << std::hex << KestrumGetLastError();
    EXPECT_EQ(audiometer.selected(), "INT");
    EXPECT_EQ(audiometer.rate(), 38400u);
    ASSERT_TRUE(pty_->port_settings());
    EXPECT_EQ(pty_->port_settings()->baud, 38400u);
    const auto cmds = audiometer.commands();
    // Found with the audiometer selection at 19200, switched with digit 0, then selected.
    ASSERT_GE(cmds.size(), 3u);
    // These two checks test presence only; just the final selection has its position checked.
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), "@7210%AUD"), cmds.end());
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), "@7630%0"), cmds.end());
    EXPECT_EQ(cmds.back(), "@7210%INT");
    EXPECT_NE(log().find("@7210%INT\r\n"), std::string::npos) << log();
}

TEST_F(KestrumTest, SecondOpenWithSameNameNeedsForce) {
    settings("9600");
    sim::audioswitch::AudioSwitch audiometer(*pty_, 9600);
    const std::intptr_t h = open("EXT", 1);
    ASSERT_NE(h, -1) << std::hex << KestrumGetLastError();
    EXPECT_EQ(open("EXT", 0), -1);
    EXPECT_EQ(KestrumGetLastError(), portctl::kAlreadySelected);
    const auto before = audiometer.commands().size();
    // The same handle comes back, so a forced repeat reuses the open port. Exactly one more
    // command means that no rate search ran.
    EXPECT_EQ(open("EXT", 1), h);
    EXPECT_EQ(audiometer.commands().size(), before + 1) << "the selection is sent again";
    // Another connection needs no force; only repeating the current one does.
    EXPECT_EQ(open("AUD", 0), h);
    EXPECT_EQ(audiometer.selected(), "AUD");
}

// No simulator is created here, so nothing ever answers on the line.
TEST_F(KestrumTest, BadNameOpensNothingAndSilenceTimesOut) {
    settings("bogus");
    EXPECT_EQ(open("AUX", 1), -1);
    EXPECT_EQ(KestrumGetLastError(), portctl::kBadSwitchName);
    // The switch name is refused before the port is touched.
    EXPECT_FALSE(pty_->port_open());
    // A port name the switch box refuses is passed on, never read past its end.
    for (const char* bad : {static_cast<const char*>(nullptr), "CO", "COM9"}) {
        EXPECT_EQ(KestrumSwitchCreateFile(bad, 0xC0000000u, 0, nullptr, 3, 0, 0, '-', "INT", 1),
                  -1);
        EXPECT_EQ(KestrumGetLastError(), boxctl::kBadArgument);
    }
    // Nobody answers at any rate.
    EXPECT_EQ(open("INT", 1), -1);
    EXPECT_EQ(KestrumGetLastError(), portctl::kNoAnswer);
    // The unknown rate "bogus" must have been replaced in the file itself.
    const std::string text = testsupport::ReadAll(dir_ / "KESTRUM.INI");
    EXPECT_NE(text.find("Baudrate=9600"), std::string::npos) << text;
}
