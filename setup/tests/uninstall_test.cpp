// The uninstaller on an installation made by each test: its refusals, the No answer, the
// complete removal, and hostile entries of uninstall.ini.
#include "fixture.h"
#include "inifile/inifile.h"
#include "paths.h"
#include "shortcuts.h"
#include "uninstaller.h"

namespace setup::test {
namespace {

// Each test starts from the same small installation under dir_. Run drives the window in main's
// order, FormCreate and then FormActivate, and copies titles and refusals out because the window
// dies when Run returns.
class uninstall_Road : public SetupUser {
protected:
    void SetUp() override {
        SetupUser::SetUp();
        dest = dir_ / "inst";
        own = dir_ / "uninstaller";
        outside = dir_ / "outside";
        // This file lies beside dest, not in it, so its loss would show a removal that left the
        // installation folder.
        WriteText(outside / "victim.txt", "outside");
        WriteText(dest / "Prog", "program");
        WriteText(dest / "lib" / "deep" / "a.so", "library");
        WriteText(dest / "Data0" / "patients.cds", "patients");
        // The uninstaller deletes only the files directly in a data folder, so this subfolder must
        // keep Data0 from becoming empty.
        WriteText(dest / "Data0" / "backup" / "old.cds", "a folder of the user's");
        // missing.txt is listed but not written, so every full removal also passes an entry whose
        // file is already gone. The backslashes in the library's entry must end up at
        // lib/deep/a.so.
        WriteText(
            dest / "uninstall.ini",
            "[TEXT]\nothername=Prog\nAppname=Grp\nuninstalldir=U\nuninstall=Remove\n"
            "oktouninstall=Sure?\nuninstcomp=Gone.\ntitlebar=Away\nupperright=Up\nlowerleft=Low\n"
            "[FILES]\nProg\nlib\\deep\\a.so\nmissing.txt\n"
            "[SUBFOLDERS]\nData0\n");
        std::string why;
        // False puts the shortcut on the desktop, true in the menu under the group.
        ASSERT_TRUE(CreateShortcut(false, (dest / "Prog").string(), "Prog", "Grp", {}, "", why))
            << why;
        ASSERT_TRUE(CreateShortcut(true, (dest / "Prog").string(), "Prog", "Grp", {}, "", why))
            << why;
        // Target, argument and name must equal what step 10 of FormActivate builds: the own folder
        // plus "uninstall", the installation folder without its trailing slash, and "Remove"
        // joined to "Prog" by a space.
        ASSERT_TRUE(CreateShortcut(true, (own / "uninstall").string(), "Remove Prog", "Grp",
                                   {dest.string()}, "", why));
        registry::Key key;
        ASSERT_EQ(registry::Key::Create(registry::Root::LocalMachine,
                                        std::string(kUninstallKey) + "U", key),
                  registry::ERROR_SUCCESS);
        key.SetString("DisplayName", "Prog");
        key.SetString("UninstallString", "x");
    }
    bool Run(std::vector<std::string> args) {
        TfrmMain un(args, own);
        if (!un.FormCreate())
            return false;
        // The removal runs to its end inside this call, so labels and refusals are final when they
        // are read below.
        un.FormActivate();
        texts = {un.windowTitle().toStdString(), un.lblUpperright->text().toStdString(),
                 un.lblLowerleft->text().toStdString()};
        refused = un.Refused();
        return true;
    }
    // Counts the registry values still present: 2 means untouched, 0 means both deleted. 99 stands
    // for a key that cannot be opened, so a lost key is not mistaken for an emptied one.
    size_t Values() {
        registry::Key key;
        if (registry::Key::Open(registry::Root::LocalMachine, std::string(kUninstallKey) + "U",
                                key) != registry::ERROR_SUCCESS)
            return 99;
        std::string v;
        return (key.GetString("DisplayName", v) == registry::ERROR_SUCCESS) +
               (key.GetString("UninstallString", v) == registry::ERROR_SUCCESS);
    }

    fs::path dest, own, outside;
    std::vector<std::string> refused;
    std::vector<std::string> texts; // caption, top and bottom label
};

TEST_F(uninstall_Road, RefusesAndRemovesNothingWithoutAnInstallation) {
    // Tree lists files by relative path, so equal sets before and after mean that no file was lost
    // or added.
    const std::set<std::string> before = Tree(dir_);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string ini; // written to dest/uninstall.ini when not empty; "-" removes it
        std::string message;
    };
    const std::string d = dest.string();
    const Case cases[] = {
        {"no folder", {}, "", "Aborting: File /uninstall.ini not found!"},
        {"empty folder argument", {""}, "", "Aborting: File /uninstall.ini not found!"},
        {"a folder without uninstall.ini",
         {(dir_ / "outside").string()},
         "",
         "Aborting: File " + (dir_ / "outside").string() + "/uninstall.ini not found!"},
        {"uninstall.ini without installed files",
         {d},
         "[TEXT]\nothername=Prog\n[SUBFOLDERS]\nData0\n",
         "Aborting: " + d + "/ holds no installation made by Setup"},
        {"an installation inside the office platform",
         {d + "/"},
         "[TEXT]\nisinNOAH2=1\nnoah2msg=Remove it there.\n[FILES]\nProg\n",
         "Remove it there."},
    };
    const std::string original = testsupport::ReadAll(dest / "uninstall.ini");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The file is rewritten for each case, so the text of one case does not carry over to the
        // next.
        WriteText(dest / "uninstall.ini", c.ini.empty() ? original : c.ini);
        messages.clear();
        EXPECT_FALSE(Run(c.args));
        ASSERT_EQ(messages.size(), 1u);
        // Only the start is compared, because some messages go on with the ini path and a reason
        // in parentheses.
        EXPECT_EQ(messages[0].rfind(c.message, 0), 0u) << messages[0];
    }
    WriteText(dest / "uninstall.ini", original);
    EXPECT_EQ(Tree(dir_), before);
    EXPECT_EQ(Values(), 2u);
}

TEST_F(uninstall_Road, AnsweringNoLeavesEverythingInPlace) {
    const std::set<std::string> before = Tree(dir_);
    // ShowMessage now returns false for the question, so FormActivate stops after setting the
    // labels. Run still returns true, because FormCreate had accepted the folder.
    answer = false;
    ASSERT_TRUE(Run({dest.string()}));
    EXPECT_EQ(messages, std::vector<std::string>{"Sure?"});
    EXPECT_EQ(texts, (std::vector<std::string>{"Away", "Up", "Low"}));
    EXPECT_EQ(Tree(dir_), before);
    EXPECT_EQ(Values(), 2u);
}

TEST_F(uninstall_Road, RemovesWhatIsListedAndKeepsWhatIsNot) {
    // A shortcut of the same name that starts another program is not this installation's.
    std::string why;
    ASSERT_TRUE(CreateShortcut(false, "/usr/bin/other", "Remove Prog", "", {}, "", why));
    WriteText(dest / "notes.txt", "the user's own file");
    ASSERT_TRUE(Run({dest.string()}));
    EXPECT_TRUE(refused.empty());
    // The question comes first in messages, so the closing text is looked for at the end.
    EXPECT_EQ(messages.back(), "Gone.");
    // The installed files and the folders they leave empty go; the data folder's files go,
    // and a folder in it keeps it; a file nobody listed stays, and with it the folder.
    EXPECT_EQ(Tree(dest), (std::set<std::string>{"Data0/backup/old.cds", "notes.txt"}));
    // Tree shows files only, so the emptied folders need a check of their own. lib can go only
    // after lib/deep has gone.
    EXPECT_FALSE(fs::exists(dest / "lib"));
    // Zero, not 99: the values are deleted while their key can still be opened.
    EXPECT_EQ(Values(), 0u);
    EXPECT_FALSE(fs::exists(Desktop() / "Prog.desktop"));
    EXPECT_FALSE(fs::exists(Menu() / "Grp"));
    // Step 10 asks for a desktop shortcut of exactly this name, so its survival shows that the
    // target counts as well as the name.
    EXPECT_TRUE(fs::exists(Desktop() / "Remove Prog.desktop"));
    EXPECT_EQ(testsupport::ReadAll(outside / "victim.txt"), "outside");
}

TEST_F(uninstall_Road, HostileEntriesAreRefusedAndNothingOutsideIsRemoved) {
    // By its text link/victim.txt stays inside dest; only following the link shows that it leads
    // to outside.
    fs::create_directory_symlink(outside, dest / "link");
    WriteText(dest / "uninstall.ini", "[TEXT]\nothername=Prog\n"
                                      "[FILES]\n../outside/victim.txt\n" +
                                          (outside / "victim.txt").string() +
                                          "\nlink/victim.txt\nC:\\victim.txt\nProg\n"
                                          "[SUBFOLDERS]\n../outside\nlink\n");
    const std::set<std::string> before = Tree(outside);
    ASSERT_TRUE(Run({dest.string()}));
    // Four refusals come from [FILES] and two from [SUBFOLDERS]. Prog stands after the bad files
    // and must still be removed, so a refusal may not end the loop.
    EXPECT_EQ(refused.size(), 6u) << Messages();
    EXPECT_TRUE(Said(
        "Refused [FILES] ../outside/victim.txt: the path \"../outside/victim.txt\" leads out of"));
    EXPECT_TRUE(Said("Refused [FILES] link/victim.txt: the path \"link/victim.txt\" leads out of " +
                     dest.string() + "/ through a symbolic link"))
        << Messages();
    EXPECT_TRUE(Said("is absolute"));
    EXPECT_EQ(Tree(outside), before);
    EXPECT_FALSE(fs::exists(dest / "Prog"));
}

} // namespace
} // namespace setup::test
