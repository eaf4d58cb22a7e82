// The pieces under the installer and the uninstaller: paths kept inside their folders,
// desktop entries, file comparison, licence text and the progress bars.
#include <sys/stat.h>

#include <QProgressBar>

#include <ctime>

#include "fixture.h"
#include "paths.h"
#include "shortcuts.h"
#include "uninstaller.h"

namespace setup::test {
namespace {

TEST(setup_Paths, NamesFromIniFilesStayInsideTheirFolder) {
    testsupport::TempFolder root("setup-paths");
    testsupport::TempFolder other("setup-other");
    const fs::path r = root.Path();
    fs::create_directories(r / "sub");
    // Three links to tell apart: out leads to the other folder, in leads to a folder under the
    // root, and file-out names a file in the other folder that does not exist.
    fs::create_directory_symlink(other.Path(), r / "out");
    fs::create_directory_symlink(r / "sub", r / "in");
    fs::create_symlink(other.Path() / "f", r / "file-out");
    struct Case {
        const char* name;
        // With false the last part may itself be a link leading outside, since the caller deals
        // with the link; links in the parts before it are followed either way. With true the last
        // part must lead inside as well.
        bool followLast;
        const char* resolved; // nullptr: refused
    };
    // Both kinds of slash separate parts, and empty and "." parts drop out. In "sub/../../x" the
    // first ".." returns to the root and the second leaves it, so starting inside does not help.
    // Names that come down to the root itself, such as "./", are refused too.
    const Case cases[] = {
        {"a.txt", false, "a.txt"},
        {"sub\\b.txt", false, "sub/b.txt"},
        {"sub//./b.txt", false, "sub/b.txt"},
        {"in/b.txt", false, "in/b.txt"}, // a link that stays inside
        {"file-out", false, "file-out"}, // the link itself, to remove or replace
        {"file-out", true, nullptr},     // what it points to is outside
        {"out", false, "out"},
        {"out", true, nullptr},
        {"out/x", false, nullptr},
        {"out\\x", false, nullptr},
        {"..", false, nullptr},
        {"sub/../../x", false, nullptr},
        {"..\\x", false, nullptr},
        {"/etc/passwd", false, nullptr},
        {"\\\\server\\share", false, nullptr},
        {"C:\\x", false, nullptr},
        {"", false, nullptr},
        {".", false, nullptr},
        {"./", false, nullptr},
    };
    for (const Case& c : cases) {
        std::string why;
        const auto p = ResolveInside(r, c.name, why, c.followLast);
        if (c.resolved) {
            ASSERT_TRUE(p) << c.name << ": " << why;
            // The result keeps the link's name, in/b.txt and not sub/b.txt, and b.txt need not
            // exist.
            EXPECT_EQ(*p, r / c.resolved) << c.name;
        } else {
            EXPECT_FALSE(p) << c.name;
            // The reason quotes the name as the INI file has it, with its backslashes, so the
            // entry can be found again.
            EXPECT_NE(why.find(std::string("\"") + c.name + "\""), std::string::npos) << why;
        }
    }
}

// The ending goes in either case, but a bare ".exe" stays, since removing it would leave no name.
// A plain name is a single path part, blanks allowed.
TEST(setup_Paths, NamesAndProgramFiles) {
    EXPECT_EQ(ProgramFileName("Corvane_FS.exe"), "Corvane_FS");
    EXPECT_EQ(ProgramFileName("uninstall.EXE"), "uninstall");
    EXPECT_EQ(ProgramFileName(".exe"), ".exe");
    EXPECT_EQ(ProgramFileName("tool"), "tool");
    for (const char* bad : {"", ".", "..", "a/b", "a\\b"})
        EXPECT_FALSE(IsPlainName(bad)) << bad;
    EXPECT_TRUE(IsPlainName("Uninstall Corvane_FS"));
    testsupport::TempFolder f("setup-find");
    f.Write("Install.INI", "x");
    // The search ignores case and answers with the spelling on disk. A name with a path in it
    // finds nothing.
    EXPECT_EQ(FindInFolder(f.Path(), "install.ini"), f.Path() / "Install.INI");
    EXPECT_EQ(FindInFolder(f.Path(), "lang.ini"), std::nullopt);
    EXPECT_EQ(FindInFolder(f.Path(), "../x"), std::nullopt);
}

TEST(setup_Paths, ACopyReplacesALinkAtTheTargetAndNeverWhatItPointsTo) {
    testsupport::TempFolder f("setup-copy");
    const std::string target = f.Write("victim", "keep");
    const std::string source = f.Write("new", "new");
    // The second entry is the last-write time, 500 nanoseconds past a full second. A copy that
    // rounded to seconds or microseconds would lose them and fail the comparison below. The source
    // is also made read-only with mode 0555, for the permission checks.
    const timespec written[2] = {{1000000, 0}, {1000000, 500}};
    ::utimensat(AT_FDCWD, source.c_str(), written, 0);
    ::chmod(source.c_str(), 0555);
    fs::create_symlink(target, f.Path() / "link");
    std::string why;
    ASSERT_TRUE(CopyFileReplacing(source, f.Path() / "link", why)) << why;
    EXPECT_EQ(fs::last_write_time(f.Path() / "link"), fs::last_write_time(source))
        << "a copy keeps the last-write time the version rule compares";
    EXPECT_EQ(testsupport::ReadAll(target), "keep");
    EXPECT_FALSE(fs::is_symlink(f.Path() / "link"));
    EXPECT_EQ(testsupport::ReadAll(f.Path() / "link"), "new");
    // The source had no write bit, so owner_write must have been added by the copy, while
    // owner_exec must have come over from 0555.
    const fs::perms p = fs::status(f.Path() / "link").permissions();
    EXPECT_NE(p & fs::perms::owner_write, fs::perms::none) << "the copy is writable";
    EXPECT_NE(p & fs::perms::owner_exec, fs::perms::none) << "and keeps its execute bits";
    // A failed copy leaves no empty or partial target behind.
    EXPECT_FALSE(CopyFileReplacing(f.Path() / "missing", f.Path() / "x", why));
    EXPECT_FALSE(fs::exists(f.Path() / "x"));
}

TEST(setup_Files, CompareFileVersionsGoesByTheLastWriteTime) {
    testsupport::TempFolder f("setup-versions");
    const std::string a = f.Write("a", "1"), b = f.Write("b", "2"), c = f.Write("c", "3");
    auto at = [](const std::string& p, std::time_t t) {
        const timespec times[2] = {{t, 0}, {t, 0}};
        ::utimensat(AT_FDCWD, p.c_str(), times, 0);
    };
    at(a, 1000000);
    at(b, 2000000);
    at(c, 1000000);
    // The result names the newer file: 1 for the first, 2 for the second, 3 when both times are
    // equal, 0 when a file is missing. The contents differ in all three files and play no part.
    EXPECT_EQ(Tmainfrm::CompareFileVersions(b, a), 1);
    EXPECT_EQ(Tmainfrm::CompareFileVersions(a, b), 2);
    EXPECT_EQ(Tmainfrm::CompareFileVersions(a, c), 3);
    EXPECT_EQ(Tmainfrm::CompareFileVersions(a, f.Path() / "missing"), 0);
}

TEST(setup_Files, RichTextLicencesAreShownAsText) {
    // The font and colour tables and the group marked with an asterisk give no text. The blank
    // that ends a control word is swallowed, so no blank stands before "Licence"; \par becomes a
    // line break, \tab a tab, and \'e9 the letter with that code.
    EXPECT_EQ(RtfToPlainText(
                  "{\\rtf1\\ansi{\\fonttbl{\\f0\\fswiss Arial;}}{\\colortbl;\\red0\\green0\\blue0;}"
                  "{\\*\\generator x;}\\f0\\fs20 Licence\\par "
                  "caf\\'e9 \\{1\\}\\tab end}")
                  .toStdString(),
              "Licence\ncaf\xC3\xA9 {1}\tend");
    // Windows-1252, in escapes and in plain texts that are not UTF-8.
    EXPECT_EQ(RtfToPlainText("{\\rtf1 \\'93a\\'94 \\'80\\'92s}").toStdString(),
              "\u201Ca\u201D \u20AC\u2019s");
    // Both rows must give the same text. The first is valid UTF-8 and is taken as it is; in the
    // second the byte E9 followed by a blank is not UTF-8, so the whole text is read as
    // Windows-1252, where 93 and 94 are curly quotes.
    const std::pair<QByteArray, std::string> plain[] = {
        {"caf\xC3\xA9 \xE2\x80\x9Cx\xE2\x80\x9D", "caf\u00E9 \u201Cx\u201D"},
        {"caf\xE9 \x93x\x94", "caf\u00E9 \u201Cx\u201D"},
    };
    for (const auto& [bytes, text] : plain)
        EXPECT_EQ(LicenceText(bytes).toStdString(), text) << bytes.toStdString();
}

TEST(setup_Files, TheProgressBarsStartAgainWhenFull) {
    // The counts lie on both sides of each wrap: after 29 steps the first bar shows 30 and after
    // 30 it shows 1, while the second shows 100 after 100 steps and 0 after 101.
    const int steps[] = {1, 29, 30, 31, 60, 100, 101, 102};
    for (int n : steps) {
        TfrmProgress fresh("c", "s", "d", "x");
        TFrmInfo info;
        info.Start("r", 100);
        for (int i = 0; i < n; ++i) {
            fresh.Step();
            info.Step();
        }
        // 1 to 30 and again from 1; 0 to 100 and again from 0.
        EXPECT_EQ(fresh.ProgressBar1->value(), (n % 30) + 1) << n;
        EXPECT_EQ(info.ProgressBar1->value(), n % 101) << n;
    }
}

class setup_Shortcuts : public SetupUser {};

TEST_F(setup_Shortcuts, DesktopEntriesQuoteWhatTheyStartAndAreDeletedOnlyWhenTheyAreOurs) {
    // An argument is quoted when it has a blank or a character special inside quotes, and those
    // characters then get a backslash. A percent sign is doubled without quotes, because a single
    // one starts a field code in a desktop entry. An empty argument needs its quotes or it would
    // vanish from the line.
    const std::pair<std::vector<std::string>, std::string> quoting[] = {
        {{"/opt/a/prog"}, "/opt/a/prog"},
        {{"/opt/my prog/prog", "/x y"}, "\"/opt/my prog/prog\" \"/x y\""},
        {{"/p", "a\"b$c`d\\e"}, "/p \"a\\\"b\\$c\\`d\\\\e\""},
        {{"/p", "100%"}, "/p 100%%"},
        {{"/p", ""}, "/p \"\""},
    };
    for (const auto& [args, exec] : quoting)
        EXPECT_EQ(ExecLine(args[0], {args.begin() + 1, args.end()}), exec);

    std::string why;
    ASSERT_TRUE(CreateShortcut(true, "/opt/my prog/prog", "My Prog", "Group", {"a\\b"}, "", why))
        << why;
    const fs::path file = Menu() / "Group" / "My Prog.desktop";
    const std::string text = testsupport::ReadAll(file);
    // The argument's single backslash appears four times in the file: quoting the argument doubles
    // it, and escaping the value for the desktop entry doubles it again.
    EXPECT_NE(text.find("Exec=\"/opt/my prog/prog\" \"a\\\\\\\\b\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Name=My Prog\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Icon="), std::string::npos) << text; // none asked for
    ASSERT_TRUE(
        CreateShortcut(false, "/opt/p/prog", "Iconic", "", {}, "", why, "/opt/my prog/icon.png"))
        << why;
    EXPECT_NE(
        testsupport::ReadAll(Desktop() / "Iconic.desktop").find("\nIcon=/opt/my prog/icon.png\n"),
        std::string::npos);
    // Neither the shortcut's name nor its group may lead out of the menu folder.
    EXPECT_FALSE(CreateShortcut(true, "/p", "../escape", "Group", {}, "", why));
    EXPECT_FALSE(CreateShortcut(true, "/p", "x", "../escape", {}, "", why));

    // Name and group match the file here but the program does not, so the entry stays. The next
    // call matches in full; it removes the file and the group folder left empty, but not the menu
    // folder above.
    DeleteShortcut(true, "/opt/other", {"a\\b"}, "My Prog", "Group");
    EXPECT_TRUE(fs::exists(file)) << "another program's shortcut stays";
    DeleteShortcut(true, "/opt/my prog/prog", {"a\\b"}, "My Prog", "Group");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(Menu() / "Group"));
    EXPECT_TRUE(fs::exists(Menu()));
}

} // namespace
} // namespace setup::test
