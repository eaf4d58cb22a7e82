// The program entry: the date format, the program-folder check, and the program itself run
// twice, where the second copy ends at once and leaves the first running.
#include <gtest/gtest.h>

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "fixture.h"
#include "inifile/inifile.h"
#include "ipc/messages.h"
#include "startup.h"
#include "testing/process.h"
#include "testing/settings.h"
#include "timing/clock.h"
#include "ui/mainfrm.h"

extern char** environ;

namespace corvane::test {
namespace {

namespace fs = std::filesystem;

TEST(corvane_main_Startup, ShortDateFormatFollowsTheOrderOfTheSystemsLetters) {
    const std::pair<const char*, const char*> cases[] = {
        {"M/d/yy", "MM/DD/YYYY"},   {"MM/dd/yyyy", "MM/DD/YYYY"}, {"yyyy-MM-dd", "YYYY/MM/DD"},
        {"YY.mm.dd", "YYYY/MM/DD"}, {"dd.MM.yyyy", "DD/MM/YYYY"}, {"D/m/y", "DD/MM/YYYY"},
        {"", "DD/MM/YYYY"},         {"HH:mm", "MM/DD/YYYY"},      {"'x' y", "YYYY/MM/DD"},
        {"--", "DD/MM/YYYY"},
    };
    for (const auto& [system, expected] : cases)
        EXPECT_EQ(ShortDateFormatFor(system), expected) << system;
}

TEST(corvane_main_Startup, AProgramFolderThatCannotBeWrittenIsNamed) {
    TempFolder folder;
    const std::string path = folder.Path().string() + "/";
    EXPECT_EQ(ProgramFolderProblem(path), "");
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes everywhere";
    fs::create_directories(folder.Path() / "Data0");
    fs::permissions(folder.Path() / "Data0", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_NE(ProgramFolderProblem(path).find(path + "Data0"), std::string::npos);
    fs::permissions(folder.Path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_NE(ProgramFolderProblem(path).find(path), std::string::npos);
    fs::permissions(folder.Path(), fs::perms::owner_all);
    fs::permissions(folder.Path() / "Data0", fs::perms::owner_all);
}

// A program folder of its own: the program, the shipped data, and the libraries beside it.
class corvane_main_Program : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path bin = BinDir();
        CopyProgramData(program.Path());
        fs::copy_file(bin / "Corvane_FS", program.Path() / "Corvane_FS");
        for (const auto& e : fs::directory_iterator(bin))
            if (e.path().extension() == ".so")
                fs::create_symlink(e.path(), program.Path() / e.path().filename());
        ::setenv("CORVANE_REGISTRY", (settings.Path() / "registry.db").c_str(), 1);
        if (!std::getenv("QT_QPA_PLATFORM"))
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    void TearDown() override {
        if (first > 0) {
            ::kill(first, SIGKILL);
            ::waitpid(first, nullptr, 0);
        }
        ::unsetenv("CORVANE_REGISTRY");
    }

    pid_t Start() {
        const std::string exe = (program.Path() / "Corvane_FS").string();
        char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, (settings.Path() / "stderr.txt").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        return rc == 0 ? pid : -1;
    }

    // Waits until the main window of the first copy answers a message: the runtime folder is
    // watched, and each new entry in it is a moment to ask again. A socket is bound a moment
    // before it listens, so after a new entry the question is repeated for a short while.
    bool WaitForMainWindow(pid_t pid) {
        const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (watch < 0)
            return false;
        inotify_add_watch(watch, settings.RuntimePath().c_str(), IN_CREATE | IN_MOVED_TO);
        const timing::TimePoint deadline = timing::now() + std::chrono::seconds(60);
        auto ask = [] {
            return ipc::SendMessageTo(kMainWindowName, {1, 0, 0, {}}, std::chrono::seconds(30))
                .ok();
        };
        bool up = ask();
        while (!up) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                ended = status;
                first = -1;
                break;
            }
            if (!timing::wait_fd(watch, POLLIN, &deadline))
                break;
            char events[4096];
            while (::read(watch, events, sizeof events) > 0) {
            }
            const timing::TimePoint settle = timing::now() + std::chrono::milliseconds(500);
            while (!(up = ask()) && timing::now() < settle)
                sched_yield();
        }
        ::close(watch);
        return up;
    }

    testsupport::SettingsFolders settings{"corvane-main-run"};
    TempFolder program;
    pid_t first = -1;
    int ended = -1; // the wait status of a first copy that ended early
};

TEST_F(corvane_main_Program, ASecondStartEndsAtOnceAndLeavesTheFirstRunning) {
    first = Start();
    ASSERT_GT(first, 0);
    ASSERT_TRUE(WaitForMainWindow(first))
        << "wait status " << ended << ": " << testsupport::ReadAll(settings.Path() / "stderr.txt");

    // The first start seeded its patient folder and named the data folders for the uninstaller.
    for (const char* t : {"clientdata_.cds", "newclient_.cds", "counter_.cds"})
        EXPECT_TRUE(fs::exists(program.Path() / "Data0" / t)) << t;
    inifile::IniFile ini(program.Path() / "uninstall.ini");
    EXPECT_TRUE(ini.ValueExists("SUBFOLDERS", "Data0"));
    EXPECT_TRUE(ini.ValueExists("SUBFOLDERS", "Data"));

    // The second copy broadcasts "corvanefs_0" and ends; this test listens as one more window.
    ipc::MessageServer observer;
    ASSERT_TRUE(observer.Listen("observer").ok());
    const testsupport::ToolResult second =
        testsupport::RunTool((program.Path() / "Corvane_FS").string(), {});
    EXPECT_EQ(second.exit, 0) << second.err;
    ipc::Message message;
    ASSERT_TRUE(observer.Receive(std::chrono::milliseconds(0), message).ok());
    EXPECT_EQ(message.id, ipc::RegisterMessage("corvanefs_0"));
    EXPECT_EQ(message.wparam, 0u);
    EXPECT_EQ(message.lparam, 0);
    EXPECT_EQ(message.sender_uid, ::getuid());

    EXPECT_EQ(::waitpid(first, nullptr, WNOHANG), 0) << "the first copy ended";
    EXPECT_TRUE(ipc::SendMessageTo(kMainWindowName, {2, 0, 0, {}}, std::chrono::seconds(30)).ok());
}

} // namespace
} // namespace corvane::test
