// The runtime folder: created private, refused when others could reach it; names that
// cannot leave it.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include <gmock/gmock.h>

#include "ipc/named_mutex.h"
#include "ipc/runtime.h"
#include "ipc_fixture.h"

namespace ipc {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class RuntimeDirTest : public testing::IpcTest {};

// Opening a mutex is what makes the folder. The test doesn't create it, so the mode checked below
// is the one the opening gave it.
TEST_F(RuntimeDirTest, IsCreatedPrivate) {
    const fs::path run = dir_ / "run";
    ::setenv("CORVANE_RUNTIME_DIR", run.c_str(), 1);
    NamedMutex m;
    ASSERT_TRUE(m.Open("corvanefs_0").ok());
    struct stat st;
    ASSERT_EQ(::lstat(run.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask 07777 takes in setuid, setgid and sticky besides the nine permission bits, so the
    // mode must be 0700 exactly.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(m.Path().parent_path(), run);
}

// Without a runtime folder of the session the objects go into the settings folder, never into
// a folder every user can write to.
TEST_F(RuntimeDirTest, WithoutASessionFolderTheSettingsFolderHoldsIt) {
    ::unsetenv("CORVANE_RUNTIME_DIR");
    // Copied into a string at once, because the pointer from getenv need not stay valid after
    // unsetenv.
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = xdg ? xdg : "";
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("CORVANE_CONFIG_DIR", (dir_ / "settings").c_str(), 1);
    fs::path run;
    const Status s = RuntimeDir(run);
    ::unsetenv("CORVANE_CONFIG_DIR");
    // Put back before the assertions: a failed ASSERT returns from the test and would skip this.
    if (xdg)
        ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    ASSERT_TRUE(s.ok()) << s.message;
    EXPECT_EQ(run, dir_ / "settings" / "run");
    struct stat st;
    ASSERT_EQ(::lstat(run.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// The link leads to a folder that would pass by itself, and the foreign folder has mode 0700 too,
// so each of these can be refused only for the link or the owner. The expected text in `why` ties
// each refusal to its own check.
TEST_F(RuntimeDirTest, RefusesAFolderOthersCouldReach) {
    const fs::path open = dir_ / "open";
    fs::create_directory(open);
    ::chmod(open.c_str(), 0755);
    const fs::path real = dir_ / "real";
    fs::create_directory(real);
    ::chmod(real.c_str(), 0700);
    fs::create_directory_symlink(real, dir_ / "link");
    std::ofstream(dir_ / "file") << "x";
    const fs::path foreign = dir_ / "foreign";
    fs::create_directory(foreign);
    ::chmod(foreign.c_str(), 0700);
    const bool canGiveAway = ::chown(foreign.c_str(), 65534, 65534) == 0;

    struct Case {
        fs::path dir;
        const char* why;
    } cases[] = {
        {open, "mode 0755"},
        {dir_ / "link", "symbolic link"},
        {dir_ / "file", "not a folder"},
        {foreign, "owned by uid 65534"},
    };
    for (const auto& c : cases) {
        if (c.dir == foreign && !canGiveAway) {
            continue; // only a privileged test run can make a folder of another user
        }
        ::setenv("CORVANE_RUNTIME_DIR", c.dir.c_str(), 1);
        NamedMutex m;
        const Status s = m.Open("corvanefs_0");
        EXPECT_EQ(s.code, ErrorCode::UnsafeFolder) << c.dir;
        EXPECT_THAT(s.message, HasSubstr(c.dir.string()));
        EXPECT_THAT(s.message, HasSubstr(c.why));
        // Refusal has to come before the lock file is made. For the link this looks through to the
        // real folder, so a file made by following it would show up.
        EXPECT_FALSE(fs::exists(c.dir / "corvanefs_0.mutex"));
    }
}

TEST_F(RuntimeDirTest, NamesStayInsideAndApart) {
    // Pairs that a careless mapping would merge: "a/b" with "a%2Fb" if only the slash were
    // escaped, the two spellings that differ in case, and the two long names if they were merely
    // cut short.
    const std::string names[] = {
        "../escape",
        "../../etc/passwd",
        "a/b",
        "a%2Fb",
        "..",
        ".",
        "/abs",
        "BOXCTL Stream control",
        "boxctl stream control",
        std::string(300, 'x'),
        std::string(300, 'x') + "y",
    };
    std::set<fs::path> seen;
    for (const auto& name : names) {
        fs::path p;
        ASSERT_TRUE(ObjectPath(name, ".mutex", p).ok()) << name;
        EXPECT_EQ(p.parent_path(), dir_) << name;
        EXPECT_LT(p.filename().string().size(), 140u) << name;
        // insert gives false in `second` when an earlier name already produced this path.
        EXPECT_TRUE(seen.insert(p).second) << name << " shares " << p;
    }
    // A real object made under such a name lands inside the folder.
    NamedMutex m;
    ASSERT_TRUE(m.Open("../escape").ok());
    ASSERT_TRUE(m.TryLock());
    EXPECT_TRUE(fs::exists(m.Path()));
    EXPECT_EQ(m.Path().parent_path(), dir_);
    // Where the name would land if it were joined to the folder as it stands.
    EXPECT_FALSE(fs::exists(dir_.parent_path() / "escape.mutex"));

    fs::path p;
    EXPECT_EQ(ObjectPath("", ".mutex", p).code, ErrorCode::InvalidArgument);
}

} // namespace
} // namespace ipc
