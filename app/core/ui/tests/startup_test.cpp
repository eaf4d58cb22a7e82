// The program entry: the date format, the program-folder check, and the program itself run
// twice, where the second copy ends at once and leaves the first running.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "fixture.h"
#include "inifile/inifile.h"
#include "ipc/messages.h"
#include "startup.h"
#include "testing/process.h"
#include "testing/program.h"
#include "testing/settings.h"
#include "timing/clock.h"
#include "ui/mainfrm.h"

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
    EXPECT_TRUE(fs::is_empty(folder.Path())) << "the check leaves nothing behind";

    // Folders no process can create files in, root included (a process's folder in /proc,
    // the sysfs root): a permission check alone lets root through here.
    for (const char* unwritable : {"/proc/self/", "/sys/"})
        EXPECT_NE(ProgramFolderProblem(unwritable).find(unwritable), std::string::npos)
            << unwritable;
    // A patient folder that cannot be written, in a program folder that can.
    fs::create_directory_symlink("/sys", folder.Path() / "Data0");
    EXPECT_NE(ProgramFolderProblem(path).find(path + "Data0"), std::string::npos);
    fs::remove(folder.Path() / "Data0");

    if (::geteuid() != 0) { // permission bits hold only for other users
        fs::create_directories(folder.Path() / "Data");
        fs::permissions(folder.Path() / "Data", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_NE(ProgramFolderProblem(path).find(path + "Data"), std::string::npos);
        fs::permissions(folder.Path(), fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_NE(ProgramFolderProblem(path).find(path), std::string::npos);
        fs::permissions(folder.Path(), fs::perms::owner_all);
        fs::permissions(folder.Path() / "Data", fs::perms::owner_all);
    }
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
        first.Stop();
        ::unsetenv("CORVANE_REGISTRY");
    }

    testsupport::SettingsFolders settings{"corvane-main-run"};
    TempFolder program;
    testsupport::Program first;
};

TEST_F(corvane_main_Program, ASecondStartEndsAtOnceAndLeavesTheFirstRunning) {
    ASSERT_TRUE(first.Start((program.Path() / "Corvane_FS").string())) << first.Err();
    ASSERT_TRUE(first.WaitForWindow(kMainWindowName)) << first.Why() << ": " << first.Err();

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

    EXPECT_TRUE(first.Running()) << "the first copy ended";
    EXPECT_TRUE(ipc::SendMessageTo(kMainWindowName, {2, 0, 0, {}}, std::chrono::seconds(30)).ok());
}

} // namespace
} // namespace corvane::test
