// The regsvr tool run as a child process: arguments, paths, stores, messages, exit codes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/registry_store.h"

using ::testing::HasSubstr;
using testsupport::TempRegistry;
using testsupport::TestDir;
using testsupport::TestLibrary;

namespace {

const std::string kWidgetServerKey =
    "CLSID\\{F0A1B2C3-D4E5-4F60-8172-8394A5B6C7D8}\\InprocServer32";

// Reads the path back through the registry code in this process, so a check sees what the child
// process really wrote to the store. A key that cannot be opened and a value that cannot be read
// both give "<missing>".
std::string RegisteredPath() {
    registry::Key k;
    std::string path;
    if (registry::Key::Open(registry::Root::ClassesRoot, kWidgetServerKey, k) !=
            registry::ERROR_SUCCESS ||
        k.GetString("", path) != registry::ERROR_SUCCESS)
        return "<missing>";
    return path;
}

} // namespace

using RegsvrTool = TempRegistry;

TEST_F(RegsvrTool, BadArgumentsShowTheUsage) {
    struct Case {
        std::vector<std::string> args;
        const char* why;
    };
    // This test creates none of the named libraries, so exit 1 instead of the 3 of a failed load
    // shows that arguments are judged before loading. In the last case the empty text after /r:
    // counts as a missing file, and the next argument is not taken in its place.
    const Case cases[] = {
        {{}, "no library named"},
        {{"/s"}, "no library named"},
        {{"/x", "lib.so"}, "unknown option /x"},
        {{"--verbose", "lib.so"}, "unknown option --verbose"},
        {{"a.so", "b.so"}, "only one library"},
        {{"lib.so", "/r"}, "/r needs a store file"},
        {{"/r:", "lib.so"}, "/r: needs a store file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const auto r = Regsvr(c.args);
        EXPECT_EQ(r.exit, 1);
        EXPECT_THAT(r.err, HasSubstr(c.why));
        EXPECT_THAT(r.err, HasSubstr("usage: regsvr"));
    }
}

TEST_F(RegsvrTool, RelativePathsAreTakenFromTheWorkingFolder) {
    // The ../tests/ spelling relies on the working folder itself being named tests. Each spelling
    // must be reported and stored as the one path that TestLibrary gives.
    for (const char* relative : {"libcom_test_widgets.so", "./libcom_test_widgets.so",
                                 "../tests/libcom_test_widgets.so"}) {
        SCOPED_TRACE(relative);
        const auto r = Regsvr({"/r", store_, relative}, TestDir());
        ASSERT_EQ(r.exit, 0) << r.err;
        EXPECT_THAT(r.out, HasSubstr("DllRegisterServer in " + TestLibrary("com_test_widgets") +
                                     " succeeded"));
        EXPECT_EQ(RegisteredPath(), TestLibrary("com_test_widgets"));
    }
}

TEST_F(RegsvrTool, FailuresGiveTheirExitCodeAndHresult) {
    const std::string missing = (dir_ / "libmissing.so").string();
    const std::string noExport = TestLibrary("com_test_noexport");
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::vector<std::string> said;
    };
    const Case cases[] = {
        {{missing}, 3, {missing, "0x8007007E"}},
        {{"/u", noExport}, 4, {noExport, "DllUnregisterServer", "0x8007007F"}},
        {{noExport}, 5, {"DllRegisterServer", "this library registers nothing", "0x80040201"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exit);
        std::vector<std::string> args{"/r", store_};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = Regsvr(args);
        EXPECT_EQ(r.exit, c.exit);
        for (const std::string& s : c.said)
            EXPECT_THAT(r.err, HasSubstr(s));
        EXPECT_EQ(r.out, "");

        // Silent: the same exit code and no message at all.
        args.insert(args.begin(), "/S");
        // The capital /S must act like the /s and -s used elsewhere in these tests.
        r = Regsvr(args);
        EXPECT_EQ(r.exit, c.exit);
        EXPECT_EQ(r.out + r.err, "");
    }
}

TEST_F(RegsvrTool, StoreComesFromTheOptionOrTheEnvironment) {
    // /r:<file>, relative to the working folder.
    auto r = Regsvr({"-s", "/r:registry.db", TestLibrary("com_test_widgets")}, dir_.string());
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // RegisteredPath reads this test's store, so a match shows that registry.db was resolved
    // against the child's working folder, dir_.
    EXPECT_EQ(RegisteredPath(), TestLibrary("com_test_widgets"));
    // Removing the entry here is what gives the later <missing> check its meaning: with the entry
    // still present, it could not show that the run under the environment variable left this store
    // alone.
    ASSERT_EQ(Regsvr({"/s", "/u", "/r", store_, TestLibrary("com_test_widgets")}).exit, 0);
    EXPECT_EQ(RegisteredPath(), "<missing>");

    // The default store, named by the environment.
    const std::string other = (dir_ / "other.db").string();
    const char* old = std::getenv("CORVANE_REGISTRY");
    // The text is copied because setenv may invalidate the pointer that getenv returned.
    const std::string saved = old ? old : "";
    setenv("CORVANE_REGISTRY", other.c_str(), 1);
    r = Regsvr({TestLibrary("com_test_widgets")});
    // The variable is put back before the next ASSERT, since a failed ASSERT leaves the function
    // at once and later tests in this process would inherit the changed value.
    if (old)
        setenv("CORVANE_REGISTRY", saved.c_str(), 1);
    else
        unsetenv("CORVANE_REGISTRY");
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(RegisteredPath(), "<missing>"); // this test's store untouched
    registry::SetStorePath(other);
    EXPECT_EQ(RegisteredPath(), TestLibrary("com_test_widgets"));
    registry::SetStorePath(store_);
}

TEST_F(RegsvrTool, StoreThatIsNotARegistryIsReportedAndKept) {
    const std::string foreign = (dir_ / "notes.db").string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the child opens it.
    std::ofstream(foreign) << "these are notes, not a registry\n";
    const auto r = Regsvr({"/r", foreign, TestLibrary("com_test_widgets")});
    EXPECT_EQ(r.exit, 2);
    EXPECT_THAT(r.err, HasSubstr(foreign));
    EXPECT_THAT(r.err, HasSubstr("0x800703F1")); // ERROR_BADDB
    EXPECT_EQ(testsupport::ReadAll(foreign), "these are notes, not a registry\n");
}
