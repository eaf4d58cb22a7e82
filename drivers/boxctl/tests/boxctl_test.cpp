#include "boxctl/boxctl.h"
#include "switchbox/switchbox.h"

#include "serial/fake_line.h"
#include "serial/handles.h"
#include "serial/portmap.h"
#include "serial/pty.h"
#include "testing/folders.h"
#include "testing/settings.h"
#include "timing/clock.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::intptr_t open_com(const char* name, char output, int force) {
    return SwitchCreateFile(name, 0xC0000000u, 0, nullptr, 3, 0, 0, output, force);
}

// Private runtime and settings folders for each test.
class BoxctlTest : public ::testing::Test {
protected:
    void SetUp() override {
        BoxctlReset();
        folders_.emplace("boxctl-test");
        dir_ = folders_->Path();
        std::ofstream(dir_ / "BOXCTL.INI")
            << "[Settings]\nDRVLOG=" << (dir_ / "boxctl.log").string()
            << "\nInstall_SERLATCH=MAYBE\n";
    }
    void TearDown() override {
        BoxctlReset();
        folders_.reset();
    }
    std::optional<testsupport::SettingsFolders> folders_;
    fs::path dir_;
};

// A virtual clock and a pseudo-terminal on COM1.
class PtyTest : public BoxctlTest {
protected:
    void SetUp() override {
        BoxctlTest::SetUp();
        ASSERT_TRUE(serial::PtyPair::create(pty_));
        pty_->map_to(1);
    }
    timing::VirtualClock vc_;
    timing::ScopedClock scope_{vc_};
    std::unique_ptr<serial::PtyPair> pty_;
};

} // namespace

TEST_F(PtyTest, EachOutputsRtsTraceDecodesToItsPulseCount) {
    const int pulses[5] = {0, 1, 2, 4, 3};
    for (char out = '0'; out <= '4'; ++out) {
        pty_->clear_events();
        const std::intptr_t h = open_com("COM1", out, 1);
        ASSERT_NE(h, -1) << SwitchGetLastError();
        EXPECT_EQ(SwitchGetLastError(), 0u);
        auto sel = sim::switchbox::decode(pty_->events());
        ASSERT_EQ(sel.size(), 1u) << out;
        EXPECT_EQ(sel[0].pulses, pulses[out - '0']);
        EXPECT_EQ(sel[0].output, out - '0');
        EXPECT_FALSE(pty_->rts()) << "RTS rests low after the train";
    }
    // Settings file: an unknown hook value is rewritten.
    const std::string text = testsupport::ReadAll(dir_ / "BOXCTL.INI");
    EXPECT_NE(text.find("Install_SERLATCH=YES"), std::string::npos) << text;
}

TEST_F(PtyTest, SecondOpenWithoutForceIsRefusedAndForceSwitchesAgain) {
    const auto t0 = timing::now();
    const std::intptr_t h = open_com("COM1", '2', 1);
    ASSERT_NE(h, -1);
    const auto first = timing::now() - t0;
    pty_->clear_events();
    EXPECT_EQ(open_com("COM1", '2', 0), -1);
    EXPECT_EQ(SwitchGetLastError(), boxctl::kAlreadySelected);
    EXPECT_TRUE(pty_->events().empty());
    // Another output without force switches; so does the same output with force.
    EXPECT_EQ(open_com("COM1", '1', 0), h);
    EXPECT_EQ(sim::switchbox::selected_output(pty_->events()), 1);
    pty_->clear_events();
    const auto t1 = timing::now();
    EXPECT_EQ(open_com("COM1", '1', 1), h);
    EXPECT_EQ(sim::switchbox::selected_output(pty_->events()), 1);
    // The box needs 600 ms of rest since the last RTS change before a train.
    EXPECT_GE(timing::now() - t1, 600ms);
    EXPECT_LT(first, 600ms + 400ms);
    EXPECT_TRUE(serial::port_of(h));
}

TEST_F(PtyTest, NoSwitchingOpensWithoutRtsActivity) {
    const std::intptr_t h = open_com("COM1", '-', 1);
    ASSERT_NE(h, -1);
    int rts_changes = 0;
    for (const auto& e : pty_->events())
        rts_changes += e.kind == serial::LineEvent::Kind::Rts;
    EXPECT_LE(rts_changes, 1) << "only the port's own open raises RTS";
    EXPECT_TRUE(sim::switchbox::decode(pty_->events()).empty());
}

TEST_F(PtyTest, BadPortOrOutputIsRefused) {
    const std::pair<const char*, char> cases[] = {
        {"COM5", '1'}, {"COM1", '5'}, {"LPT1", '1'}, {"COM12", '1'}, {nullptr, '1'}};
    for (auto [name, out] : cases) {
        EXPECT_EQ(open_com(name, out, 1), -1);
        EXPECT_EQ(SwitchGetLastError(), boxctl::kBadArgument) << (name ? name : "null");
    }
    EXPECT_TRUE(pty_->events().empty());
}

TEST_F(BoxctlTest, MissingPortPassesTheOpenErrorOn) {
    ::setenv("CORVANE_COM2", (dir_ / "no-such-tty").c_str(), 1);
    EXPECT_EQ(open_com("COM2", '1', 1), -1);
    EXPECT_EQ(SwitchGetLastError(), serial::kFileNotFound);
    ::unsetenv("CORVANE_COM2");
}

TEST_F(BoxctlTest, StreamLockIsTakenAndGivenBack) {
    EXPECT_EQ(EnterStream("COM9"), 0);
    EXPECT_EQ(ExitStream("COM1"), 0) << "never created";
    EXPECT_EQ(EnterStream("COM1"), 1);
    EXPECT_EQ(ExitStream("COM1"), 1);
    EXPECT_EQ(ExitStream("COM1"), 0) << "not held any more";
    EXPECT_EQ(SwitchGetLastError(), boxctl::kNotStreamOwner);
}

// The owner process keeps its port until another process asks for it; then its endpoint
// closes the handle before the new user opens the port. The other process is forked from the
// owner once the owner's window exists: it has a window of its own, not the copy of the
// owner's (with the copy it would take the owner's port for its own and never ask).
TEST_F(BoxctlTest, OpenFromAnotherProcessMakesTheOwnerClose) {
    std::unique_ptr<serial::PtyPair> pty;
    ASSERT_TRUE(serial::PtyPair::create(pty));
    ::setenv("CORVANE_COM3", pty->slave_path().c_str(), 1);
    ASSERT_EQ(EnterStream("COM3"), 1); // makes this thread's window
    ASSERT_EQ(ExitStream("COM3"), 1);
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        char c;
        if (::read(go[0], &c, 1) != 1)
            ::_exit(10);
        const std::intptr_t h = open_com("COM3", '-', 0);
        if (h == -1)
            ::_exit(11);
        ::_exit(serial::port_of(h) ? 0 : 12);
    }
    const std::intptr_t h = open_com("COM3", '-', 1);
    ASSERT_NE(h, -1) << SwitchGetLastError();
    ASSERT_TRUE(serial::port_of(h));
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(serial::port_of(h)) << "the owner gave the port up";
    ::unsetenv("CORVANE_COM3");
    ::close(go[0]);
    ::close(go[1]);
}

namespace {

// A line whose RTS stops moving once the port is open (a cable without the RTS wire fails the
// box's timing the same way).
class StuckRts final : public serial::SerialLine {
public:
    const std::string& name() const override { return inner_.name(); }
    serial::Result configure(const serial::Settings& s) override { return inner_.configure(s); }
    serial::Result read_some(std::uint8_t* b, std::size_t m, std::size_t& g) override {
        return inner_.read_some(b, m, g);
    }
    serial::Result write_some(const std::uint8_t* b, std::size_t n, std::size_t& p) override {
        return inner_.write_some(b, n, p);
    }
    bool wait_readable(const timing::TimePoint* d) override { return inner_.wait_readable(d); }
    bool wait_writable(const timing::TimePoint* d) override { return inner_.wait_writable(d); }
    bool wait_sent(const timing::TimePoint* d) override { return inner_.wait_sent(d); }
    std::size_t input_queue() override { return inner_.input_queue(); }
    std::size_t output_queue() override { return inner_.output_queue(); }
    serial::Result set_rts(bool on) override {
        if (++rts_calls_ > 2) // the open's raise and the clear before the train
            return serial::Result::fail(serial::kGenFailure, "RTS stuck");
        return inner_.set_rts(on);
    }
    serial::Result set_dtr(bool on) override { return inner_.set_dtr(on); }
    serial::Result set_break(bool on) override { return inner_.set_break(on); }
    serial::Result set_xoff(bool off) override { return inner_.set_xoff(off); }
    serial::Result purge(std::uint32_t f) override { return inner_.purge(f); }
    std::uint32_t take_errors() override { return inner_.take_errors(); }
    std::uint32_t modem_status() override { return inner_.modem_status(); }

private:
    serial::FakeSerialLine inner_{"stuck COM4"};
    int rts_calls_ = 0;
};

} // namespace

// All five attempts fail: the port is still returned (callers rely on it), and the failure
// shows in the last error and the log.
TEST_F(BoxctlTest, FailedPulseTrainStillReturnsThePortAndSaysSo) {
    timing::VirtualClock vc;
    timing::ScopedClock scope(vc);
    const serial::ScopedPortOpener opener4(4, [](std::unique_ptr<serial::SerialLine>& line) {
        line = std::make_unique<StuckRts>();
        return serial::Result::ok();
    });
    const std::intptr_t h = open_com("COM4", '2', 1);
    ASSERT_NE(h, -1);
    EXPECT_TRUE(serial::port_of(h));
    EXPECT_EQ(SwitchGetLastError(), boxctl::kPulseTrainFailed);
    const std::string text = testsupport::ReadAll(dir_ / "boxctl.log");
    EXPECT_NE(text.find("Pulse train failed five times"), std::string::npos) << text;
    EXPECT_NE(text.find("Pulse train attempt 5 exceeded its timing"), std::string::npos);
}

// A thread that ends gives its ports up; another thread may then take the port without asking.
TEST_F(PtyTest, PortsOfAThreadThatEndsAreClosed) {
    std::intptr_t h = -1;
    timing::Thread t("owner", [&] { h = open_com("COM1", '-', 1); });
    t.join();
    ASSERT_NE(h, -1);
    EXPECT_FALSE(serial::port_of(h));
    EXPECT_FALSE(pty_->port_open());
    const std::intptr_t mine = open_com("COM1", '-', 0);
    EXPECT_NE(mine, -1) << SwitchGetLastError();
}
