// Setup's road on small media made by each test: the edges of the road, the early exits,
// hostile INI entries and a registration that fails.
#include <sys/stat.h>
#include <utime.h>

#include <QApplication>
#include <algorithm>

#include "fixture.h"
#include "inifile/inifile.h"
#include "paths.h"
#include "uninstaller.h"

namespace setup::test {
namespace {

// The text ends inside [TEXT], so what a test appends before its first section header, such as
// uninstalldir, still belongs to that section.
constexpr const char* kTexts = R"([TEXT]
titlebar=Top
lowerleft=Bottom
ok=Fine
error0=No folder.
dircreateerror=Cannot create
destdirerror=is no usable folder
copying=Copying
directorytitlebar=Where to put
destdir=Choose a folder
destpath=/proposed
ContinueBtn=On
status=State
completed=Done so far
ExitInstallBtn=Off
instcomplete=Done.
exitlicense=Leave
iagreelicense=Yes
inoagreelicense=No
continuelicense=Go
uninstall=Remove
)";

class setup_Road : public SetupUser {
protected:
    // The media folder is made here but dest is not, so a test can tell whether Setup created it.
    // The outside folder lies beside both, where "../outside" reaches it, and its file shows
    // whether something was changed there.
    void SetUp() override {
        SetupUser::SetUp();
        media = dir_ / "media";
        dest = dir_ / "dest";
        outside = dir_ / "outside";
        fs::create_directories(media);
        WriteText(outside / "secret.txt", "outside");
    }
    // Writes the whole file anew, so a second call replaces the first one's entries.
    void Ini(const std::string& more) {
        WriteText(media / "install.ini", std::string(kTexts) + more);
    }
    // The copy keeps the execute bits, which the uninstaller and regsvr need in order to run. A
    // missing build result throws and fails the test.
    void FromBin(const std::string& name) {
        fs::copy_file(fs::path(testsupport::BinDir()) / name, media / name);
    }

    fs::path media, dest, outside;
};

TEST_F(setup_Road, TheEdgesOfTheRoad) {
    // The first program's folder begins with zapryx and the second's does not, and only the second
    // asks for a desktop shortcut, so the two entries take different ways through the installer.
    Ini("uninstalldir=Small\n"
        "[STANDALONE]\nappname=Small App\noldappname=Old Name\nappdir=Grp\nothername=Prog\n"
        "[Update]\nfile1=settings.ini\n"
        "[other_programs]\nexename1=zaptest.exe\nexefolder1=zapryx\nshortcutname1=Box test\n"
        "exename2=tool\nexefolder2=tools\nshortcutname2=Tool\nshowondesktop2=1\n"
        "[Regme]\nzapryx\\helper.so,sys,f,0\n");
    // The main program lies on the media under this name and is expected under the name given by
    // othername.
    WriteText(media / "voran_fitting_bc.Exe", "the program");
    WriteText(media / "License0.txt", "licence of language 0");
    // The [FILES] entry run.log is not a file of the media. It must still be listed after Setup
    // has added its own entries.
    WriteText(media / "uninstall0.ini", "[TEXT]\nuninstcomp=Gone.\n[FILES]\nrun.log\n");
    WriteText(media / "zapryx" / "zaptest", "box test");
    WriteText(media / "zapryx" / "helper.so", "helper");
    WriteText(media / "tools" / "tool", "tool");
    // Two files with the same shipped text: user.cfg exists in the destination beforehand and must
    // survive, fresh.cfg does not and must arrive.
    WriteText(media / "exclude" / "user.cfg", "shipped");
    WriteText(media / "exclude" / "fresh.cfg", "shipped");
    WriteText(media / "MarlixSetup", "#!/bin/sh\n");
    WriteText(media / "VrlUSB2setup", "#!/bin/sh\n");
    for (const char* f : {"uninstall", "libplatform_inifile.so", "libplatform_registry.so",
                          "libplatform_locations.so"})
        FromBin(f);
    // The [Update] entry names this file, so its old contents are expected under the same name
    // with an x added, settings.inix.
    WriteText(dest / "settings.ini", "before");
    WriteText(dest / "user.cfg", "the user's");
    WriteText(Desktop() / "Old Name.desktop", "[Desktop Entry]\n");

    // Each refusal uses up one entry: the dialog comes three times and the third folder is taken.
    Install(media, {"relative/folder", "/sys", dest.string() + "/"});
    ASSERT_TRUE(frm->Completed()) << Messages();
    EXPECT_TRUE(frm->Problems().empty()) << Messages();
    // A relative folder cannot be used, nor one where no file can be made (root included);
    // the question comes again.
    EXPECT_TRUE(Said("relative/folder is no usable folder")) << Messages();
    EXPECT_TRUE(Said("/sys is no usable folder")) << Messages();
    EXPECT_EQ(destCaption, "Where to put Small App");
    EXPECT_TRUE(enterMovedOn);
    EXPECT_EQ(licenseText, "licence of language 0");
    EXPECT_EQ(frm->Destination(), dest.string() + "/");
    // The texts are those of the last time each window was seen. The destination dialog came three
    // times, so "/proposed" also shows that a refused path is not carried over into the next
    // round.
    const std::map<std::string, std::string> texts = {
        {"mainfrm", "Corvane Installer"},
        {"lblTitlebar", "Top"},
        {"lblLowerleft", "Bottom"},
        {"licensefrm", "Corvane Installer"},
        {"rbAgree", "Yes"},
        {"rbNoAgree", "No"},
        {"btnContinue", "Go"},
        {"btnExit", "Leave"},
        {"frmDest", "Where to put Small App"},
        {"lblDestDir", "Choose a folder"},
        {"edtDestPath", "/proposed"},
        {"ContinueBtn", "On"},
        {"ExitInstallBtn", "Off"},
        {"frmDone", "Corvane Installer"},
        {"lblComplete", "Done."},
        {"btnOk", "Fine"},
    };
    for (const auto& [name, text] : texts)
        EXPECT_EQ(seen[name], text) << name;

    EXPECT_EQ(testsupport::ReadAll(dest / "Prog"), "the program");
    EXPECT_FALSE(fs::exists(dest / "voran_fitting_bc.Exe"));
    EXPECT_EQ(testsupport::ReadAll(dest / "settings.inix"), "before");
    // The library is in the installation twice: under zapryx from the media copy, and beside the
    // program because of its [Regme] line. Both places must be in the uninstall list below.
    EXPECT_EQ(testsupport::ReadAll(dest / "helper.so"), "helper");
    EXPECT_EQ(testsupport::ReadAll(dest / "user.cfg"), "the user's");
    EXPECT_EQ(testsupport::ReadAll(dest / "fresh.cfg"), "shipped");
    EXPECT_EQ(testsupport::ReadAll(dest / "tools" / "tool"), "tool");
    EXPECT_FALSE(fs::exists(dest / "lang.ini")) << "no lang.ini was used";

    // The zapryx folder came with the media copy, so its program only gets its shortcut.
    EXPECT_TRUE(fs::exists(Menu() / "Grp" / "Box test.desktop"));
    // Without a showondesktop1 entry the program gets its menu shortcut alone.
    EXPECT_FALSE(fs::exists(Desktop() / "Box test.desktop"));
    EXPECT_TRUE(fs::exists(Menu() / "Grp" / "Tool.desktop"));
    EXPECT_TRUE(fs::exists(Desktop() / "Tool.desktop"));
    // The old shortcut has no Exec line, yet it goes: here the name from oldappname decides.
    EXPECT_FALSE(fs::exists(Desktop() / "Old Name.desktop"));
    EXPECT_TRUE(fs::exists(Desktop() / "Prog.desktop"));

    // The uninstall INI of language 0, completed.
    inifile::IniFile ini(dest / "uninstall.ini");
    EXPECT_EQ(ini.ReadString("TEXT", "uninstcomp"), "Gone.");
    EXPECT_EQ(ini.ReadString("TEXT", "othername"), "Prog");
    const std::vector<std::string> files = ini.ReadSection("FILES");
    // The list must cover each way a file can arrive: the renamed program, the media copy, the
    // [Regme] copy, the exclude folder and the entry the INI file brought along. A user.cfg that
    // was kept is listed too. The paths have forward slashes, whatever the INI files used.
    for (const char* f :
         {"Prog", "zapryx/zaptest", "zapryx/helper.so", "helper.so", "exclude/user.cfg", "user.cfg",
          "fresh.cfg", "tools/tool", "License0.txt", "run.log"})
        EXPECT_NE(std::find(files.begin(), files.end(), f), files.end()) << f;
    // The list does not name the file that holds it.
    EXPECT_EQ(std::find(files.begin(), files.end(), "uninstall.ini"), files.end());

    // The follow-up setups of the media, as argument lists.
    ASSERT_EQ(frm->FollowUps().size(), 2u);
    // The setups are named by their copies in the destination and not by those on the media, so
    // the media is not needed to start them.
    EXPECT_EQ(frm->FollowUps()[0].program, (dest / "MarlixSetup").string());
    EXPECT_TRUE(frm->FollowUps()[0].arguments.empty());
    EXPECT_EQ(frm->FollowUps()[1].program, (dest / "VrlUSB2setup").string());
    // Each argument is a string of its own, so no shell has to split a command line.
    EXPECT_EQ(frm->FollowUps()[1].arguments, (std::vector<std::string>{"/s", "/v/qn"}));
}

TEST_F(setup_Road, EarlyExitsChangeNothing) {
    struct Case {
        const char* what;
        // This text is put after "l1=" in [langcode], so a value with line breaks can close that
        // entry and bring a [which.ini] section of its own.
        const char* langcode; // nullptr: no lang.ini
        bool accept;
        std::vector<std::string> typed; // none left: the exit button
        const char* message;
    };
    // The cases stop the road at different points: at the licence, at the destination, when the
    // folder is made, and while the language file is read. MISSING/a/b fails because its parent
    // folders do not exist. The last case asks for linked.ini and finds LINKED.INI, so the message
    // names both spellings.
    const Case cases[] = {
        {"licence declined", nullptr, false, {"DEST"}, nullptr},
        {"destination left with the exit button", nullptr, true, {}, nullptr},
        {"language code 0", "0", true, {"DEST"}, nullptr},
        {"destination that cannot be created",
         nullptr,
         true,
         {"MISSING/a/b"},
         "No folder.\nCannot create "},
        {"language file that is not there",
         "1\n[which.ini]\nl1=missing.ini",
         true,
         {"DEST"},
         "File missing.ini not found!?!"},
        {"lang.ini that is no text", "1\n\x01", true, {"DEST"}, "not an INI text file"},
        {"language file that is no text",
         "1\n[which.ini]\nl1=binary.ini",
         true,
         {"DEST"},
         "not an INI text file"},
        {"language file outside the media",
         "1\n[which.ini]\nl1=..\\outside\\secret.txt",
         true,
         {"DEST"},
         "Refused [which.ini] \"..\\outside\\secret.txt\": the path"},
        {"language file in another case, linked outside the media",
         "1\n[which.ini]\nl1=linked.ini",
         true,
         {"DEST"},
         "Refused [which.ini] \"linked.ini\": the path \"LINKED.INI\" leads out of"},
    };
    Ini("[STANDALONE]\nothername=Prog\nappdir=Grp\n");
    WriteText(media / "Prog", "program");
    WriteText(media / "License0.txt", "licence");
    // The length is given because the text has a NUL in it: seven characters for the header and
    // its line break, then the NUL and one control character make nine.
    WriteText(media / "binary.ini", std::string("[TEXT]\n\0\x01", 9));
    fs::create_symlink(outside / "secret.txt", media / "LINKED.INI");
    // All cases share one media folder and one user, so each must leave both untouched for the
    // next. What the fixture recorded is cleared at the start of each round.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(media / "lang.ini");
        if (c.langcode)
            WriteText(media / "lang.ini", std::string("[langcode]\nl1=") + c.langcode + "\n");
        messages.clear();
        licenseText.clear();
        acceptLicense = c.accept;
        std::vector<std::string> typed;
        // DEST stands for the usual destination; other entries are taken as paths under the test's
        // folder.
        for (std::string t : c.typed)
            typed.push_back(t == "DEST" ? dest.string() : (dir_ / t).string());
        // FormCreate succeeds in each of these cases; it is the road after it that stops.
        Install(media, typed);
        EXPECT_FALSE(frm->Completed());
        // Nothing may be left, not even an empty folder. The menu and desktop folders are checked
        // themselves because they too would only come into being with a shortcut.
        EXPECT_FALSE(fs::exists(dest));
        EXPECT_FALSE(fs::exists(Menu()));
        EXPECT_FALSE(fs::exists(Desktop()));
        if (c.langcode) {
            EXPECT_EQ(licenseText, "") << "the licence is not shown";
        }
        EXPECT_TRUE(frm->FollowUps().empty());
        // A case without a message is a choice of the user, and such an exit must be silent.
        if (c.message)
            EXPECT_TRUE(Said(c.message)) << Messages();
        else
            EXPECT_TRUE(messages.empty()) << Messages();
    }
}

TEST_F(setup_Road, WithoutInstallIniTheProgramEndsAtOnce) {
    // Built directly, because the fixture's Install asserts that FormCreate succeeds.
    Tmainfrm f(media);
    EXPECT_FALSE(f.FormCreate());
    EXPECT_EQ(messages, std::vector<std::string>{"File install.ini not found!?!"});
}

TEST_F(setup_Road, HostileEntriesAreRefusedAndNothingOutsideIsTouched) {
    // Paths that lead out are placed wherever an INI file can name one: the uninstaller's folder,
    // the menu group, files to keep, program folders and names, and libraries. Some climb with
    // "..", some are absolute, and some are harmless as text but pass through a link made below.
    Ini("uninstalldir=../escape\n"
        "[STANDALONE]\nothername=Prog\nappdir=../../menu-escape\n"
        "[Update]\nfile1=../outside/secret.txt\nfile2=/etc/hostname\n"
        "[other_programs]\nexename1=x\nexefolder1=../outside\nshortcutname1=X\n"
        "exename2=y\nexefolder2=linked\nshortcutname2=Y\n"
        "exename3=../../bin/sh\nshortcutname3=Z\n"
        "[Regme]\n../outside/secret.txt,sys,f,0\n/etc/"
        "hostname,sys,f,0\nlinkdir\\secret.txt,sys,f,0\n"
        "zapryx\\..\\..\\outside\\x,sys,f,0\nProg,sys\\..,f,0\n");
    WriteText(media / "Prog", "program");
    // The links stand on both sides. On the media, linked and exclude are folders and escape.txt
    // is a file, all leading outside. In the destination linkdir does the same, so a target path
    // must be checked against the links already there and not just as text.
    fs::create_directory_symlink(outside, media / "linked");
    fs::create_symlink(outside / "secret.txt", media / "escape.txt");
    fs::create_directory_symlink(outside, media / "exclude");
    fs::create_directories(dest);
    fs::create_directory_symlink(outside, dest / "linkdir");
    WriteText(dest / "MarlixSetup", "#!/bin/sh\n"); // not from this media: never started
    // Taken before the run, to find files added or removed there afterwards.
    const std::set<std::string> before = Tree(outside);

    Install(media, {dest.string()});
    ASSERT_TRUE(frm->Completed()) << Messages();
    // An entry is refused by itself and the road goes on: Setup completes, and one run yields a
    // message for each of these. The texts name the section and the key or line, so the bad entry
    // can be found.
    for (const std::string& refused : std::vector<std::string>{
             "Refused [Update] file1 \"../outside/secret.txt\"",
             "Refused [Update] file2 \"/etc/hostname\"",
             "Refused [other_programs] exefolder1 \"../outside\"",
             "Refused [other_programs] exefolder2 \"linked\"", "Refused [other_programs] exename3",
             "Refused [Regme] line \"../outside/secret.txt,sys,f,0\"",
             "Refused [Regme] line \"/etc/hostname,sys,f,0\"",
             "Refused [Regme] line \"linkdir\\secret.txt,sys,f,0\"",
             "Refused [Regme] line \"zapryx\\..\\..\\outside\\x,sys,f,0\"",
             "Refused uninstalldir \"../escape\"", "escape.txt", "menu-escape",
             "Refused " + (media / "exclude").string() + ": "})
        EXPECT_TRUE(Said(refused)) << refused << "\n" << Messages();
    // True when the closing text does contain the word "incomplete".
    EXPECT_FALSE(doneText.find("incomplete") == std::string::npos);
    EXPECT_TRUE(frm->FollowUps().empty());
    // The refusals came while the progress dialog was up.
    const std::map<std::string, std::string> progress = {
        {"frmProgress", "Unpacking main program data, please wait..."},
        {"lblStatusCaption", "State"},
        {"lblCompletedCaption", "Done so far"},
        {"lblStatus", "Copying"}};
    for (const auto& [name, text] : progress)
        EXPECT_EQ(seen[name], text) << name;
    // The tree compares names alone, so the contents of the file are checked as well.
    EXPECT_EQ(Tree(outside), before);
    EXPECT_EQ(testsupport::ReadAll(outside / "secret.txt"), "outside");
    EXPECT_FALSE(fs::exists(dest / "escape.txt"));
    EXPECT_FALSE(fs::exists(dest / "secret.txt")) << "an exclude folder linked outside is not read";
    EXPECT_FALSE(fs::exists(dir_ / "escape"));
    EXPECT_FALSE(fs::exists(home / ".local/share/escape"));
    EXPECT_FALSE(fs::exists(home / "menu-escape"));
    EXPECT_FALSE(fs::exists(dir_ / "outsidex"));
}

TEST_F(setup_Road, AFailedRegistrationIsReportedAndTheInstallationSaysItIsIncomplete) {
    // The third field is t here and f in the other tests' lines. With t the library is handed to
    // regsvr; with f it is only put in place.
    Ini("[STANDALONE]\nothername=Prog\n[Regme]\nbroken.so,sys,t,0\n");
    WriteText(media / "Prog", "program");
    // Plain text cannot be loaded as a library, so regsvr starts properly and then fails. Its own
    // libraries are brought along because it runs from the destination folder.
    WriteText(media / "broken.so", "not a library");
    for (const char* f : {"regsvr", "libplatform_com.so", "libplatform_registry.so",
                          "libplatform_dynlib.so", "libplatform_locations.so"})
        FromBin(f);
    Install(media, {dest.string()});
    ASSERT_TRUE(frm->Completed()) << Messages();
    // The failure is a problem to report and no reason to stop: the road still completes, with
    // this one entry.
    ASSERT_EQ(frm->Problems().size(), 1u) << Messages();
    // Searching backwards from position 0 finds the text only at the very start, so this checks
    // the beginning of the line and leaves room for details after the exit code.
    EXPECT_EQ(frm->Problems()[0].rfind("Registering failed: " + (dest / "regsvr").string() +
                                           " /s " + (dest / "broken.so").string() +
                                           " (exit code 3)",
                                       0),
              0u)
        << frm->Problems()[0];
    EXPECT_NE(doneText.find("The installation is incomplete"), std::string::npos) << doneText;
}

TEST_F(setup_Road, ARegmeFileReplacesThePlacedCopyOnlyWhenItIsNewer) {
    Ini("[STANDALONE]\nothername=Prog\n[Regme]\nzapryx\\a.so,sys,f,0\n");
    WriteText(media / "Prog", "program");
    WriteText(media / "zapryx" / "a.so", "from the media");
    auto at = [](const fs::path& p, std::time_t t) {
        const timespec times[2] = {{t, 0}, {t, 0}};
        ::utimensat(AT_FDCWD, p.c_str(), times, 0);
    };
    // The time on the media lies between the earliest and the latest placed copy, so the three
    // cases are older, equal and newer.
    at(media / "zapryx" / "a.so", 2000000);
    struct Case {
        std::time_t placed; // last-write time of the copy already in place
        const char* after;
    };
    // Only the copy from 1000000 is older than the media's 2000000 and gives way. With equal times
    // the placed copy stays, as it does when it is newer.
    const Case cases[] = {
        {1000000, "from the media"},
        {2000000, "placed before"},
        {3000000, "placed before"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.placed);
        // A folder of its own for each case, so no file from an earlier round is compared.
        const fs::path into = dir_ / ("dest" + std::to_string(c.placed));
        WriteText(into / "a.so", "placed before");
        at(into / "a.so", c.placed);
        Install(media, {into.string()});
        ASSERT_TRUE(frm->Completed()) << Messages();
        EXPECT_EQ(testsupport::ReadAll(into / "a.so"), c.after);
    }
}

TEST_F(setup_Road, TheUninstallerRemovesTheShortcutsThisInstallerMade) {
    // The user's data folder is reached through a link; the uninstaller finds itself at the
    // linked folder's real path.
    const fs::path share = home / "share";
    fs::create_directories(dir_ / "real-share");
    fs::create_directory_symlink(dir_ / "real-share", share);
    ::setenv("XDG_DATA_HOME", share.c_str(), 1);
    // The same section goes into install.ini and into the uninstall INI, because the uninstaller
    // works from its own file and must reach the same shortcuts from it. The .exe ending, the
    // backslashes and the trailing one all have to come out as tools/sub/tool.
    const std::string programs =
        "[other_programs]\nexename1=tool.exe\nexefolder1=tools\\sub\\\nshortcutname1=Tool\n"
        "showondesktop1=1\n";
    Ini("uninstalldir=Small\n[STANDALONE]\nappname=Small App\nappdir=Grp\nothername=Prog\n" +
        programs);
    WriteText(media / "Prog", "the program");
    WriteText(media / "tools" / "sub" / "tool", "tool");
    // Appname is the menu group here, equal to appdir in install.ini. The word under uninstall
    // gives the shortcut its name, "Remove Prog", and oktouninstall is the question that the
    // fixture answers with yes.
    WriteText(media / "uninstall0.ini",
              "[TEXT]\nAppname=Grp\nuninstall=Remove\nuninstalldir=Small\noktouninstall=Sure?\n" +
                  programs);
    for (const char* f : {"uninstall", "libplatform_inifile.so", "libplatform_registry.so",
                          "libplatform_locations.so"})
        FromBin(f);

    // Typed with doubled and "." parts: the folder has one spelling from here on.
    Install(media, {dir_.string() + "//./dest/"});
    ASSERT_TRUE(frm->Completed()) << Messages();
    EXPECT_TRUE(frm->Problems().empty()) << Messages();
    EXPECT_EQ(frm->Destination(), dest.string() + "/");
    const fs::path menu = share / "applications" / "Grp";
    // Checked before the removal, since otherwise a shortcut that was not made would pass as one
    // removed.
    for (const fs::path& made :
         {menu / "Prog.desktop", menu / "Tool.desktop", menu / "Remove Prog.desktop",
          Desktop() / "Prog.desktop", Desktop() / "Tool.desktop"})
        ASSERT_TRUE(fs::exists(made)) << made;

    // The shortcuts were made with the path through the link, while the uninstaller is given the
    // real one. It must take both for the same folder, or it would leave the shortcut to itself as
    // belonging to another program.
    TfrmMain un({dest.string()}, fs::canonical(share / "Small"));
    ASSERT_TRUE(un.FormCreate()) << Messages();
    un.FormActivate();
    EXPECT_TRUE(un.Refused().empty()) << Messages();
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_FALSE(fs::exists(menu)) << "every shortcut of the group went, and the group with them";
    EXPECT_TRUE(fs::exists(share / "applications"));
    EXPECT_FALSE(fs::exists(Desktop() / "Prog.desktop"));
    EXPECT_FALSE(fs::exists(Desktop() / "Tool.desktop"));
}

TEST_F(setup_Road, ALanguageFileNamesTheTextsAndTheLanguage) {
    Ini("[STANDALONE]\nothername=Prog\nappname=Base\n");
    std::string german = kTexts;
    // The twelve characters are exactly "Where to put", so one text differs from install.ini and
    // shows which file was read.
    german.replace(german.find("Where to put"), 12, "Zielordner");
    // The language file has an appname of its own, and Deutsch must win over Base.
    WriteText(media / "german.ini", german + "[STANDALONE]\nothername=Prog\nappname=Deutsch\n");
    // The key l1 is looked up in both sections: one gives the language file, the other the
    // language code. The code "abc" is no number and counts as 1, which also selects License1
    // below.
    WriteText(media / "lang.ini", "[which.ini]\nl1=german.ini\n[langcode]\nl1=abc\n");
    // The licence is looked for under the language's number and found with the ending .rtf, so it
    // must pass through the conversion to plain text.
    WriteText(media / "License1.rtf",
              "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 Lizenz\\par Text}");
    WriteText(media / "Prog", "program");
    Install(media, {dest.string()});
    ASSERT_TRUE(frm->Completed()) << Messages();
    EXPECT_EQ(destCaption, "Zielordner Deutsch");
    EXPECT_EQ(licenseText, "Lizenz\nText");
    inifile::IniFile lang(dest / "lang.ini");
    EXPECT_EQ(lang.ReadInteger("LANGUAGE", "language", -1), 1) << "not a number reads as 1";
}

// The installer wears the skin of its media from the first window on, and installs the
// program's skins folder beside the program; the build's media carries both.
TEST_F(setup_Road, TheInstallerWearsItsOwnSkinAndInstallsTheProgramsSkins) {
    Ini("[STANDALONE]\nothername=Prog\nappname=Skinned\n");
    const std::string sheet = "QLabel#lblTitlebar { color: #123456; }\n";
    WriteText(media / "installer.qss", sheet);
    WriteText(media / "skins" / "Night.qss", "QWidget { background: black; }\n");
    WriteText(media / "Prog", "program");
    // The style sheet belongs to the application, which all tests share. It is emptied first so
    // that the sheet found afterwards can only come from this media, and emptied again so that
    // later tests start plain.
    qApp->setStyleSheet(QString());
    Install(media, {dest.string()});
    EXPECT_EQ(qApp->styleSheet().toStdString(), sheet);
    ASSERT_TRUE(frm->Completed()) << Messages();
    EXPECT_EQ(testsupport::ReadAll(dest / "skins" / "Night.qss"),
              "QWidget { background: black; }\n");
    // Files from subfolders are recorded by their path relative to the destination, with a forward
    // slash.
    const auto& files = frm->InstalledFiles();
    EXPECT_NE(std::find(files.begin(), files.end(), "skins/Night.qss"), files.end());
    qApp->setStyleSheet(QString());

    // Media without a skin keep the plain look.
    fs::remove(media / "installer.qss");
    // False tells that there was no skin to put on; the application's sheet must then still be
    // empty.
    EXPECT_FALSE(Tmainfrm(media).SwitchSkinOn());
    EXPECT_TRUE(qApp->styleSheet().isEmpty());

    // From here on the real media is checked, which lies beside the build's program folder.
    const fs::path built = fs::path(testsupport::BinDir()).parent_path() / "media";
    EXPECT_TRUE(fs::is_regular_file(built / "installer.qss"));
    for (const char* skin : {"Standard.qss", "Night.qss", "High Contrast.qss"})
        EXPECT_TRUE(fs::is_regular_file(built / "skins" / skin)) << skin;
}

} // namespace
} // namespace setup::test
