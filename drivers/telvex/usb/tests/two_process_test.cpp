// Two applications and the owner lock: each runs the real libTelvex.so over the virtual USB
// box library in its own process. While the first owner lives the second gets 1002; once the
// owner is killed, the second opens.
#include "registry/registry.h"
#include "telvex/usb/owner_lock.h"
#include "testing/registry_store.h"
#include "testing/settings.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

extern char** environ;

namespace {

// One run of telvex_usb_owner, talked to through its standard input and output.
class Owner {
public:
    explicit Owner(int window) {
        int in[2], out[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        const std::string program = (testsupport::TestDir() / "telvex_usb_owner").string();
        std::string arg = std::to_string(window);
        char* argv[] = {const_cast<char*>(program.c_str()), arg.data(), nullptr};
        EXPECT_EQ(posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~Owner() {
        Finish();
        if (from_ >= 0)
            ::close(from_);
    }
    // The result of its Open: the line it writes (blocks on the pipe until it does).
    int OpenResult() {
        std::string line;
        char c = 0;
        while (::read(from_, &c, 1) == 1 && c != '\n')
            line += c;
        return line.empty() ? -1 : std::stoi(line);
    }
    // Ends its input; it closes the box and exits. Its exit status.
    int Finish() {
        if (to_ >= 0) {
            ::close(to_);
            to_ = -1;
        }
        return Reap();
    }
    void Kill() {
        ::kill(pid_, SIGKILL);
        Reap();
    }
    pid_t pid() const { return pid_; }

private:
    int Reap() {
        if (pid_ <= 0 || reaped_)
            return status_;
        int st = 0;
        while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return status_;
    }

    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    bool reaped_ = false;
    int status_ = -1;
};

class UsbTwoProcessTest : public testsupport::TempRegistry {
protected:
    void SetUp() override {
        TempRegistry::SetUp();
        ::setenv("CORVANE_REGISTRY", store_.c_str(), 1);
        registry::Key key;
        ASSERT_EQ(registry::Key::Create(registry::Root::LocalMachine, telvex_usb::kUsbKey, key),
                  registry::ERROR_SUCCESS);
        ASSERT_EQ(key.SetString("Transport", testsupport::BinDir() + "/libsim_usbbox.so"),
                  registry::ERROR_SUCCESS);
    }
    void TearDown() override {
        ::unsetenv("CORVANE_REGISTRY");
        TempRegistry::TearDown();
    }
    static std::uint32_t RecordedPid() {
        registry::Key key;
        std::uint32_t pid = 0;
        EXPECT_EQ(registry::Key::Open(registry::Root::LocalMachine, telvex_usb::kUsbKey, key),
                  registry::ERROR_SUCCESS);
        EXPECT_EQ(key.GetDword("PID", pid), registry::ERROR_SUCCESS);
        return pid;
    }
    testsupport::SettingsFolders folders_{"usb-two-process"};
};

TEST_F(UsbTwoProcessTest, SecondApplicationWaitsForTheOwnerToGo) {
    Owner first(100);
    ASSERT_EQ(first.OpenResult(), 0);
    EXPECT_EQ(RecordedPid(), static_cast<std::uint32_t>(first.pid()));
    {
        Owner second(200);
        EXPECT_EQ(second.OpenResult(), 1002);
        EXPECT_EQ(second.Finish(), 0);
    }
    // The same window number in another process is still another application.
    {
        Owner same_number(100);
        EXPECT_EQ(same_number.OpenResult(), 1002);
    }
    first.Kill(); // dies holding the lock
    EXPECT_EQ(RecordedPid(), static_cast<std::uint32_t>(first.pid()));
    Owner third(300);
    EXPECT_EQ(third.OpenResult(), 0);
    EXPECT_EQ(RecordedPid(), static_cast<std::uint32_t>(third.pid()));
    EXPECT_EQ(third.Finish(), 0);
    EXPECT_EQ(RecordedPid(), 0xFFFFFFFFu); // closed: released
}

// A transport library that refuses to make a transport (its settings are bad) fails the box
// and leaves nothing behind in the process that loaded it.
TEST_F(UsbTwoProcessTest, ATransportThatCannotBeMadeFailsTheOpenCleanly) {
    std::ofstream(folders_.Path() / "USBBOX.INI") << "[Box1]\nNumber=999\n";
    Owner owner(1);
    EXPECT_EQ(owner.OpenResult(), 1000);
    EXPECT_EQ(owner.Finish(), 0);
}

TEST_F(UsbTwoProcessTest, AReleasedBoxOpensAtOnce) {
    {
        Owner first(1);
        ASSERT_EQ(first.OpenResult(), 0);
        EXPECT_EQ(first.Finish(), 0);
    }
    Owner second(2);
    EXPECT_EQ(second.OpenResult(), 0);
}

} // namespace
