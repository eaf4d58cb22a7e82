// The shared test support on its own: folders that go away, child processes that fail to
// start or report, and the program folder's fallback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "testing/folders.h"
#include "testing/process.h"

namespace {

TEST(TestSupport, TempFolderIsFreshAndRemovedWithWhatItHolds) {
    std::filesystem::path kept;
    {
        const testsupport::TempFolder a("support");
        const testsupport::TempFolder b("support");
        EXPECT_NE(a.Path(), b.Path());
        EXPECT_TRUE(std::filesystem::is_directory(a.Path()));
        const std::string file = a.Write("x.bin", std::string("a\0b", 3));
        EXPECT_EQ(testsupport::ReadAll(file), std::string("a\0b", 3));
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

TEST(TestSupport, BinDirFallsBackBesideTheTestsWhenTheSettingIsEmpty) {
    const char* set = std::getenv("CORVANE_BIN_DIR");
    const std::optional<std::string> saved = set ? std::optional<std::string>(set) : std::nullopt;
    ::setenv("CORVANE_BIN_DIR", "", 1);
    EXPECT_EQ(testsupport::BinDir(), (testsupport::TestDir().parent_path() / "bin").string());
    ::setenv("CORVANE_BIN_DIR", "/opt/elsewhere", 1);
    EXPECT_EQ(testsupport::BinDir(), "/opt/elsewhere");
    if (saved)
        ::setenv("CORVANE_BIN_DIR", saved->c_str(), 1);
    else
        ::unsetenv("CORVANE_BIN_DIR");
}

} // namespace
