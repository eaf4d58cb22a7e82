// The shared test support on its own: folders that go away, child processes that fail to
// start or report, programs whose window comes up or never does, and the program folder's
// fallback.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ipc/messages.h"
#include "testing/folders.h"
#include "testing/process.h"
#include "testing/program.h"
#include "testing/settings.h"
#include "timing/clock.h"

namespace {

// Kept as a string so that a case below can append "-missing" and name a program that is not
// there.
std::string WindowProgram() {
    return (testsupport::TestDir() / "testsupport_window_program").string();
}

TEST(TestSupport, TempFolderIsFreshAndRemovedWithWhatItHolds) {
    // Declared outside the block so the path can still be checked once the folder's object is
    // gone.
    std::filesystem::path kept;
    {
        // Both folders get the same name, so different paths show that the name alone does not
        // choose the folder.
        const testsupport::TempFolder a("support");
        const testsupport::TempFolder b("support");
        EXPECT_NE(a.Path(), b.Path());
        EXPECT_TRUE(std::filesystem::is_directory(a.Path()));
        // The length is given because the literal, read as a C string, would end at its zero byte;
        // three bytes must come back.
        const std::string file = a.Write("x.bin", std::string("a\0b", 3));
        EXPECT_EQ(testsupport::ReadAll(file), std::string("a\0b", 3));
        // With a subfolder beside the file, removal has to be recursive to pass the last check.
        std::filesystem::create_directory(a.Path() / "sub");
        kept = a.Path();
    }
    EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(TestSupport, ToolResultSaysWhatTheChildDidAndWhyItDidNotRun) {
    const testsupport::ToolResult missing =
        testsupport::RunTool(testsupport::TestDir().string() + "/no-such-tool", {});
    EXPECT_EQ(missing.exit, -1);
    EXPECT_NE(missing.err.find("cannot start"), std::string::npos) << missing.err;

    // The usage goes to standard error with exit code 1; the folder given is where it ran.
    const testsupport::TempFolder cwd("support");
    const testsupport::ToolResult usage =
        testsupport::RunTool(testsupport::BinDir() + "/regsvr", {}, cwd.Path().string());
    EXPECT_EQ(usage.exit, 1);
    EXPECT_NE(usage.err.find("usage: regsvr"), std::string::npos) << usage.err;
}

TEST(TestSupport, AProgramsWindowAnswersOnceItListensAndStopEndsTheProgram) {
    const testsupport::SettingsFolders settings("support-run");
    // The variable given to Start wins over the one the test process has.
    ::setenv("TESTSUPPORT_WINDOW", "inherited", 1);
    testsupport::Program app;
    // The child opens its window under the value it sees, so an answer from "Support window" shows
    // which of the two values won.
    const bool started =
        app.Start(WindowProgram(), {"listen"}, {{"TESTSUPPORT_WINDOW", "Support window"}});
    ::unsetenv("TESTSUPPORT_WINDOW");
    // Checked only after the variable is unset: a failed ASSERT returns from the test and would
    // leave "inherited" behind for later ones.
    ASSERT_TRUE(started) << app.Err();
    ASSERT_TRUE(app.WaitForWindow("Support window")) << app.Why() << app.Err();
    EXPECT_EQ(app.Why(), "");
    EXPECT_TRUE(app.Running());
    // -1 stands for no wait status yet, as the program is still running.
    EXPECT_EQ(app.WaitStatus(), -1);
    int64_t result = 0;
    EXPECT_TRUE(
        ipc::SendMessageTo("Support window", {2, 0, 0, {}}, std::chrono::seconds(30), &result)
            .ok());
    EXPECT_EQ(result, 7);
    // The child flushes this line before it dispatches its first message, so the reply of 7 means
    // the line is already written.
    EXPECT_EQ(app.Out(), "listening\n");

    app.Stop();
    EXPECT_FALSE(app.Running());
    // The child's listen loop has no exit of its own, so a signal has to end it. The status is in
    // wait's encoded form, hence the macros.
    EXPECT_TRUE(WIFSIGNALED(app.WaitStatus()) && WTERMSIG(app.WaitStatus()) == SIGKILL)
        << app.WaitStatus();
    EXPECT_EQ(ipc::SendMessageTo("Support window", {2, 0, 0, {}}, std::chrono::seconds(1)).code,
              ipc::ErrorCode::NotFound);
}

TEST(TestSupport, WaitingForAWindowEndsWithTheProgramOrAtTheDeadline) {
    struct Case {
        std::string program;
        std::vector<std::string> args;
        bool starts;
        bool virtualTime; // the deadline passes on a virtual clock, in no real time
        std::string why;  // a part of Why()
        std::string err;  // a part of Err()
        bool runs;        // still running afterwards
    };
    // The listen case relies on TESTSUPPORT_WINDOW being unset in the test process: the child then
    // finds no window name and returns 2.
    const Case cases[] = {
        {WindowProgram() + "-missing",
         {},
         false,
         false,
         "no program was started",
         "cannot start",
         false},
        {WindowProgram(),
         {"exit", "3"},
         true,
         false,
         "ended with exit code 3",
         "ending with 3",
         false},
        {WindowProgram(),
         {"listen"},
         true,
         false,
         "ended with exit code 2",
         "cannot open the window",
         false},
        {WindowProgram(),
         {"idle"},
         true,
         true,
         "window Support window did not answer in time",
         "",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? c.program : c.args.front());
        const testsupport::SettingsFolders settings("support-run");
        testsupport::Program app;
        EXPECT_EQ(app.Start(c.program, c.args), c.starts) << app.Err();
        bool up = true;
        if (c.virtualTime) {
            // Declared before the scope so that it is destroyed after it; the clock aborts if a
            // thread still takes part in it.
            timing::VirtualClock clock;
            const timing::ScopedClock scope(clock);
            const timing::TimePoint from = timing::now();
            up = app.WaitForWindow("Support window", std::chrono::seconds(5));
            // Equality can be exact because virtual time only jumps from deadline to deadline; on
            // a real clock the wait would overshoot a little.
            EXPECT_EQ(timing::now() - from, std::chrono::seconds(5));
        } else {
            up = app.WaitForWindow("Support window");
        }
        EXPECT_FALSE(up);
        EXPECT_NE(app.Why().find(c.why), std::string::npos) << app.Why();
        EXPECT_NE(app.Err().find(c.err), std::string::npos) << app.Err();
        EXPECT_EQ(app.Running(), c.runs);
        // Only a program that started and then ended by itself has an exit status to decode.
        if (c.starts && !c.runs) {
            EXPECT_TRUE(WIFEXITED(app.WaitStatus())) << app.WaitStatus();
        }
    }
}

TEST(TestSupport, BinDirFallsBackBesideTheTestsWhenTheSettingIsEmpty) {
    const char* set = std::getenv("CORVANE_BIN_DIR");
    // Copied, because the setenv calls below may invalidate the pointer from getenv; nullopt
    // records that the variable was not set at all.
    const std::optional<std::string> saved = set ? std::optional<std::string>(set) : std::nullopt;
    ::setenv("CORVANE_BIN_DIR", "", 1);
    EXPECT_EQ(testsupport::BinDir(), (testsupport::TestDir().parent_path() / "bin").string());
    ::setenv("CORVANE_BIN_DIR", "/opt/elsewhere", 1);
    EXPECT_EQ(testsupport::BinDir(), "/opt/elsewhere");
    // A failed EXPECT does not return, so the old setting is put back even when a check above
    // fails.
    if (saved)
        ::setenv("CORVANE_BIN_DIR", saved->c_str(), 1);
    else
        ::unsetenv("CORVANE_BIN_DIR");
}

} // namespace
