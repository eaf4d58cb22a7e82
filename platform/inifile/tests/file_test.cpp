// INI files on disk: missing files, corrupt files left alone, atomic replacement, several
// writers at once.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "inifile/inifile.h"

namespace inifile {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::string_literals;

// Fixture that gives each test an empty folder of its own, so a whole-folder listing can show that
// no temporary or lock file stays behind after an operation.
class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so it needs the string's writable
        // buffer, and `templ` holds the real folder name afterwards.
        std::string templ = (fs::temp_directory_path() / "inifile-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        dir_ = templ;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The stream is a temporary: it is flushed and closed at the end of that statement, so the
    // bytes are on disk before the path is returned. Binary mode keeps them exactly as given.
    fs::path Put(const std::string& name, std::string_view bytes) {
        const fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    static std::string Slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Directory iteration has no defined order; sorting makes the result comparable with
    // ElementsAre. Hidden files are listed too.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

TEST_F(IniFileTest, MissingFileReadsEmptyAndTheFirstWriteCreatesIt) {
    IniFile ini(dir_ / "uninstall.ini");
    // A missing file is not an error: reads return the caller's default and the status stays ok,
    // unlike the corrupt and folder cases further down.
    EXPECT_EQ(ini.ReadString("SUBFOLDERS", "Data0", "none"), "none");
    EXPECT_EQ(ini.ReadInteger("S", "k", 6), 6);
    EXPECT_TRUE(ini.ReadSections().empty());
    EXPECT_TRUE(ini.LastStatus().ok());
    // Removing from a missing file changes nothing and creates nothing.
    EXPECT_TRUE(ini.EraseSection("SUBFOLDERS").ok());
    EXPECT_TRUE(ini.DeleteKey("SUBFOLDERS", "Data0").ok());
    EXPECT_TRUE(Entries().empty());

    // A new file should follow the process umask: 0666 without the bits of 027 is 0640, which is
    // the owner read/write and group read checked below. The old mask is restored before the first
    // ASSERT, since a failing ASSERT leaves the test at once.
    const mode_t old = ::umask(027);
    const Status s = ini.WriteString("SUBFOLDERS", "Data0", "");
    ::umask(old);
    ASSERT_TRUE(s.ok()) << s.message;
    // "Data" must not match the existing "Data0": it becomes a second key, placed after the first.
    ASSERT_TRUE(ini.WriteString("SUBFOLDERS", "Data", "").ok());
    EXPECT_EQ(Slurp(dir_ / "uninstall.ini"), "[SUBFOLDERS]\nData0=\nData=\n");
    EXPECT_EQ(fs::status(dir_ / "uninstall.ini").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_THAT(Entries(), ElementsAre("uninstall.ini"));
}

TEST_F(IniFileTest, CorruptFileIsNeverOverwritten) {
    // The s suffix keeps embedded NUL bytes. Without it the first case would end at its first NUL,
    // giving 23 bytes of ordinary INI text in place of 26.
    const std::string cases[] = {
        "[Settings]\nCOMPort=COM1\0\0\0"s,
        "[Settings]\nCOMPort=\x01\x02\x03\x04",
        "\xFF\xFE[\0S\0"s,
    };
    for (const auto& bytes : cases) {
        const fs::path p = Put("ZAPRYX.INI", bytes);
        IniFile ini(p);
        EXPECT_EQ(ini.ReadString("Settings", "COMPort", "COM1"), "COM1");
        EXPECT_EQ(ini.LastStatus().code, ErrorCode::Corrupt);
        EXPECT_THAT(ini.LastStatus().message, HasSubstr(p.string()));

        // Refusing the write matters because saving rewrites the whole file: content that could
        // not be parsed would be lost. The byte comparison below proves that neither the write nor
        // the erase touched it.
        const Status w = ini.WriteString("Settings", "COMPort", "COM1");
        EXPECT_EQ(w.code, ErrorCode::Corrupt);
        EXPECT_THAT(w.message, HasSubstr(p.string()));
        EXPECT_EQ(ini.EraseSection("Settings").code, ErrorCode::Corrupt);
        EXPECT_EQ(Slurp(p), bytes);
        EXPECT_THAT(Entries(), ElementsAre("ZAPRYX.INI"));
    }
}

// An existing path that cannot be read as a file gives Io, not the ok status of a missing file,
// though the read still returns its default.
TEST_F(IniFileTest, AFolderIsNotAFile) {
    fs::create_directory(dir_ / "KESTRUM.INI");
    IniFile ini(dir_ / "KESTRUM.INI");
    EXPECT_EQ(ini.ReadString("Settings", "Baudrate", "9600"), "9600");
    EXPECT_EQ(ini.LastStatus().code, ErrorCode::Io);
    EXPECT_THAT(ini.LastStatus().message, HasSubstr("KESTRUM.INI"));
    EXPECT_EQ(ini.WriteString("Settings", "Baudrate", "9600").code, ErrorCode::Io);
}

// A settings file without a settings folder has no path: it reads as empty, and a write
// fails instead of landing in the working folder.
TEST_F(IniFileTest, AnEmptyPathIsNoFileOfTheWorkingFolder) {
    // The working folder belongs to the whole process. Moving it into the test folder makes a
    // stray file show up in Entries. The checks before it is restored are EXPECTs, which do not
    // return early, so later tests get the old folder back.
    const fs::path was = fs::current_path();
    fs::current_path(dir_);
    IniFile ini{fs::path()};
    EXPECT_EQ(ini.ReadString("Settings", "Baudrate", "9600"), "9600");
    EXPECT_EQ(ini.LastStatus().code, ErrorCode::Io);
    EXPECT_EQ(ini.WriteString("Settings", "Baudrate", "19200").code, ErrorCode::Io);
    EXPECT_THAT(ini.LastStatus().message, HasSubstr("no INI file"));
    fs::current_path(was);
    EXPECT_TRUE(Entries().empty());
}

TEST_F(IniFileTest, WriteReplacesTheWholeFileAtOnceAndKeepsItsPermissions) {
    const fs::path p = Put("BOXCTL.INI", "[Settings]\nDRVLOG=\nInstall_SERLATCH=maybe\n");
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                           fs::perms::others_read);
    // A reader that opened the file before the write keeps reading the whole old file.
    const int reader = ::open(p.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);

    IniFile ini(p);
    ASSERT_TRUE(ini.WriteString("Settings", "Install_SERLATCH", "YES").ok());

    char buf[256];
    // The descriptor stays bound to the file it opened. If the write puts a new file under the
    // name, this still reads "maybe"; a rewrite in place would show "YES" here.
    const ssize_t n = ::pread(reader, buf, sizeof buf, 0);
    ::close(reader);
    // A failed pread returns -1; clamping it to 0 gives an empty string and a plain mismatch
    // instead of a huge length.
    EXPECT_EQ(std::string(buf, size_t(std::max<ssize_t>(n, 0))),
              "[Settings]\nDRVLOG=\nInstall_SERLATCH=maybe\n");
    EXPECT_EQ(Slurp(p), "[Settings]\nDRVLOG=\nInstall_SERLATCH=YES\n");
    EXPECT_EQ(fs::status(p).permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                               fs::perms::group_read | fs::perms::others_read);
    EXPECT_THAT(Entries(), ElementsAre("BOXCTL.INI"));
}

// A writer killed in the middle of writing (its file size limit is hit: SIGXFSZ), or one whose
// write fails, leaves the old file whole; the next write clears what the dead one left.
TEST_F(IniFileTest, AWriterDyingMidWriteLeavesTheOldFile) {
    const std::string original = "[Settings]\nCOMPort=COM2\n";
    for (const bool killed : {true, false}) {
        const fs::path p = Put("ZAPRYX.INI", original);
        // The file size limit and the signal setting go into a child process, so the test runner
        // keeps its own.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::signal(SIGXFSZ, killed ? SIG_DFL : SIG_IGN);
            // 16 bytes is less than the 24 of the original file and far less than the new content
            // with its 4096-byte value, so the write is sure to hit the limit. With SIGXFSZ at its
            // default the child dies there; with it ignored, the write call fails instead and
            // WriteString has to report it.
            const rlimit limit{16, 16};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            IniFile ini(p);
            const Status s = ini.WriteString("Settings", "LanguageWIN", std::string(4096, 'x'));
            ::_exit(s.code == ErrorCode::Io ? 3 : 4);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (killed) {
            // WTERMSIG means something only for a child that a signal ended, and WEXITSTATUS only
            // for one that exited, hence an ASSERT before each.
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
        } else {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 3); // reported as an I/O error
        }
        EXPECT_EQ(Slurp(p), original);

        IniFile ini(p);
        // This write must succeed in spite of whatever the dead child left, and the listing below
        // must again show the INI file alone.
        ASSERT_TRUE(ini.WriteString("Settings", "Baudrate", "9600").ok());
        EXPECT_EQ(Slurp(p), original + "Baudrate=9600\n");
        EXPECT_THAT(Entries(), ElementsAre("ZAPRYX.INI"));
    }
}

// Each write has to read, change and replace the whole shared file. Four processes with ten writes
// each must end with 40 keys; if two of them worked from the same old content, one key would
// vanish and its section would count fewer than ten.
TEST_F(IniFileTest, WritersInSeveralProcessesLoseNothing) {
    const fs::path p = dir_ / "shared.ini";
    constexpr int kProcesses = 4;
    constexpr int kWrites = 10;
    std::vector<pid_t> children;
    for (int c = 0; c < kProcesses; ++c) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            IniFile ini(p);
            bool ok = true;
            for (int i = 0; i < kWrites; ++i) {
                // The &= evaluates its right side even after a failure, so all ten writes are
                // attempted.
                ok &= ini.WriteInteger("W" + std::to_string(c), "k" + std::to_string(i), i).ok();
            }
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    IniDocument doc;
    // Loading into a document checks that the final file still parses, before its keys are counted
    // per process.
    ASSERT_TRUE(IniFile(p).Load(doc).ok());
    for (int c = 0; c < kProcesses; ++c) {
        EXPECT_EQ(doc.ReadSection("W" + std::to_string(c)).size(), size_t(kWrites)) << c;
    }
}

// The path says BOXCTL.INI while the folder holds boxctl.ini. Reads and writes must both land in
// the existing file; a second file beside it would appear in Entries. Section and key lookups
// ignore case in the same way.
TEST_F(IniFileTest, NameDifferingOnlyInCaseUsesTheExistingFile) {
    Put("boxctl.ini", "[Settings]\nDRVLOG=/tmp/box.log\n");
    IniFile ini(dir_ / "BOXCTL.INI");
    EXPECT_EQ(ini.ReadString("SETTINGS", "drvlog"), "/tmp/box.log");
    ASSERT_TRUE(ini.WriteString("Settings", "Install_SERLATCH", "NO").ok());
    EXPECT_THAT(Entries(), ElementsAre("boxctl.ini"));
    EXPECT_EQ(Slurp(dir_ / "boxctl.ini"), "[Settings]\nDRVLOG=/tmp/box.log\nInstall_SERLATCH=NO\n");
}

TEST_F(IniFileTest, ASymbolicLinkStaysALink) {
    const fs::path real = Put("real.ini", "[S]\na=1\n");
    // The target is relative, so it resolves against the link's own folder. Replacing the link's
    // name directly would turn it into a regular file and leave real.ini with its old content.
    fs::create_symlink("real.ini", dir_ / "link.ini");
    IniFile ini(dir_ / "link.ini");
    ASSERT_TRUE(ini.WriteString("S", "b", "2").ok());
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.ini"));
    EXPECT_EQ(Slurp(real), "[S]\na=1\nb=2\n");
}

TEST_F(IniFileTest, UpdateWritesSeveralChangesOnceOrNothing) {
    const fs::path p = Put("uninstall.ini", "[TEXT]\nothername=Corvane_FS\n");
    IniFile ini(p);
    // The callback edits a document in memory, and its returned status decides whether the result
    // is saved. Returning the first failed write therefore drops the changes made before it.
    const Status s = ini.Update([](IniDocument& doc) {
        for (const char* f : {"Corvane_FS.exe", "Data\\label_.cds", "zapryx\\ZAPRYX.INI"}) {
            if (Status w = doc.WriteString("FILES", f, ""); !w) {
                return w;
            }
        }
        return Status::Ok();
    });
    ASSERT_TRUE(s.ok()) << s.message;
    EXPECT_THAT(ini.ReadSection("files"),
                ElementsAre("Corvane_FS.exe", "Data\\label_.cds", "zapryx\\ZAPRYX.INI"));

    const std::string before = Slurp(p);
    // The key "half" is accepted into the document, then "bad=name" is refused because of its '='.
    // The file must stay byte for byte the same, so "half" must not reach it either.
    const Status refused = ini.Update([](IniDocument& doc) {
        EXPECT_TRUE(doc.WriteString("FILES", "half", "").ok());
        return doc.WriteString("FILES", "bad=name", "");
    });
    EXPECT_EQ(refused.code, ErrorCode::InvalidArgument);
    EXPECT_EQ(ini.LastStatus().code, ErrorCode::InvalidArgument);
    EXPECT_EQ(Slurp(p), before);
}

} // namespace
} // namespace inifile
