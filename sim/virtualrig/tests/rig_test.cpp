// The shared rig: what it sets up goes with it (folder, environment, store), a second rig in
// the same process is refused without disturbing the first, and a temporary folder it cannot
// make is reported.
#include "virtualrig/virtual_rig.h"

#include "registry/registry.h"
#include "testing/folders.h"
#include "testing/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

// The value is copied out because a later setenv or unsetenv may invalidate the pointer getenv
// returned. An unset variable gives nullopt, which keeps it apart from one set to an empty string.
std::optional<std::string> Env(const char* name) {
    const char* v = ::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

TEST(virtual_rig, GivesBackTheEnvironmentAndRemovesItsFolder) {
    testsupport::SettingsFolders outer; // the caller's own settings folders
    // These are read before the rig exists, so they hold what it must put back. CORVANE_REGISTRY
    // is unset as well, which gives the rig an absent variable to restore: it has to end absent,
    // not empty.
    const auto config = Env("CORVANE_CONFIG_DIR"), runtime = Env("CORVANE_RUNTIME_DIR");
    ::unsetenv("CORVANE_REGISTRY");
    // Held outside the block as a copy, since folder() returns a reference into the rig, which is
    // gone when the path is checked.
    std::string folder;
    {
        simrig::Rig rig(testsupport::BinDir(), nullptr, nullptr);
        ASSERT_TRUE(rig.ok()) << rig.error();
        folder = rig.folder();
        EXPECT_EQ(Env("CORVANE_CONFIG_DIR"), folder);
        EXPECT_EQ(Env("CORVANE_REGISTRY"), folder + "/registry.db");
        // The store path is set by a call of its own beside the variable, so both are checked.
        EXPECT_EQ(registry::StorePath(), folder + "/registry.db");
        EXPECT_TRUE(fs::is_regular_file(fs::path(folder) / "ZAPRYX.INI"));
        EXPECT_TRUE(rig.WriteFile("OTHER.INI", "[A]\nB=1\n"));
        EXPECT_EQ(testsupport::ReadAll(fs::path(folder) / "OTHER.INI"), "[A]\nB=1\n");
    }
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(Env("CORVANE_CONFIG_DIR"), config);
    EXPECT_EQ(Env("CORVANE_RUNTIME_DIR"), runtime);
    EXPECT_EQ(Env("CORVANE_REGISTRY"), std::nullopt);
}

TEST(virtual_rig, ASecondRigIsRefusedAndLeavesTheFirstAlone) {
    simrig::Rig first(testsupport::BinDir(), nullptr, nullptr);
    ASSERT_TRUE(first.ok()) << first.error();
    const auto store = Env("CORVANE_REGISTRY");
    {
        // The inner block ends the refused rig before the checks below, because its destructor is
        // where it could wrongly restore variables or delete the folder.
        simrig::Rig second(testsupport::BinDir(), nullptr, nullptr);
        EXPECT_FALSE(second.ok());
        EXPECT_EQ(second.error(), "another virtual rig is already set up in this process");
        // A refused rig never gets a folder, and without one WriteFile returns false.
        EXPECT_FALSE(second.WriteFile("X.INI", ""));
    }
    EXPECT_EQ(Env("CORVANE_REGISTRY"), store);
    EXPECT_TRUE(fs::is_directory(first.folder()));
}

TEST(virtual_rig, AnotherRigCanFollowOnceTheFirstHasGone) {
    { simrig::Rig first(testsupport::BinDir(), nullptr, nullptr); }
    simrig::Rig again(testsupport::BinDir(), nullptr, nullptr);
    EXPECT_TRUE(again.ok()) << again.error();
}

TEST(virtual_rig, ATemporaryFolderThatCannotBeMadeIsReported) {
    testsupport::TempFolder base;
    // This path is never created, so either looking up the temporary folder or mkdtemp fails. The
    // messages for both contain "temporary folder".
    const std::string missing = (base.Path() / "missing").string();
    const auto tmpdir = Env("TMPDIR");
    ::setenv("TMPDIR", missing.c_str(), 1);
    {
        simrig::Rig rig(testsupport::BinDir(), nullptr, nullptr);
        EXPECT_FALSE(rig.ok());
        EXPECT_THAT(rig.error(), testing::HasSubstr("temporary folder"));
    }
    if (tmpdir)
        ::setenv("TMPDIR", tmpdir->c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    // The failed rig had already claimed the process, so this one succeeds only if the claim was
    // released on the early exit too.
    simrig::Rig after(testsupport::BinDir(), nullptr, nullptr);
    EXPECT_TRUE(after.ok()) << after.error();
}

} // namespace
