// Loading by absolute path, binding export tables, and a library's own folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "dynlib/dynlib.h"

using namespace dynlib;
using ::testing::HasSubstr;

namespace {

// The test libraries lie beside the test program.
std::string TestDir() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}
std::string Alpha() {
    return TestDir() + "/libdynlib_test_alpha.so";
}
std::string Beta() {
    return TestDir() + "/libdynlib_test_beta.so";
}

bool IsLoadedInProcess(const std::string& path) {
    // RTLD_NOLOAD keeps this from loading anything: dlopen gives a handle only when the library is
    // in the process already.
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    // A successful RTLD_NOLOAD call still adds a reference, so without this close the check itself
    // would keep the library loaded and later unload checks would fail.
    if (h)
        dlclose(h);
    return h != nullptr;
}

} // namespace

TEST(DynlibLoad, NamesWithoutAnAbsoluteFolderAreRefusedNotSearched) {
    // The working folder holds the library, so a search would find it.
    ASSERT_EQ(chdir(TestDir().c_str()), 0);
    // A bare name, two relative paths and the empty string: each must be turned down before the
    // loader gets to look at it.
    for (const char* name : {"libdynlib_test_alpha.so", "./libdynlib_test_alpha.so",
                             "../tests/libdynlib_test_alpha.so", ""}) {
        SCOPED_TRACE(name);
        Library lib;
        EXPECT_EQ(lib.Load(name), Status::NotAbsolute);
        EXPECT_FALSE(lib.IsLoaded());
        EXPECT_THAT(lib.error(), HasSubstr("absolute path"));
    }
    // Alpha must be absent from the whole process, not just from `lib`, so this holds only while
    // no other test keeps alpha loaded.
    EXPECT_FALSE(IsLoadedInProcess(Alpha()));
}

TEST(DynlibLoad, FailuresNameTheFileAndTheReason) {
    std::string dir = (std::filesystem::temp_directory_path() / "dynlib.XXXXXX").string();
    // mkdtemp overwrites the XXXXXX in place, hence the writable `data()`; from here on `dir`
    // holds the real folder name.
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const std::string text = dir + "/libnotalibrary.so";
    // The stream is a temporary and closes at the end of this statement, so the bytes are in the
    // file before Load opens it. 512 bytes are more than an ELF header needs, so the loader
    // complains about the content and not about the length.
    std::ofstream(text) << std::string(512, '#') << "\n";

    struct Case {
        std::string path;
        Status status;
        const char* reason;
    };
    // Three different failures: nothing at the path, a file that is no library, and a folder. The
    // second reason is the dynamic loader's own wording.
    const Case cases[] = {
        {dir + "/libmissing.so", Status::NotFound, "no such file"},
        {text, Status::NotLoadable, "invalid ELF header"},
        {dir, Status::NotLoadable, "folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Library lib;
        EXPECT_EQ(lib.Load(c.path), c.status);
        EXPECT_FALSE(lib.IsLoaded());
        EXPECT_THAT(lib.error(), HasSubstr(c.path));
        EXPECT_THAT(lib.error(), HasSubstr(c.reason));
    }
    std::filesystem::remove_all(dir);
}

TEST(DynlibLoad, SameExportNameInTwoLibrariesStaysApart) {
    Library alpha, beta;
    ASSERT_EQ(alpha.Load(Alpha()), Status::Ok) << alpha.error();
    ASSERT_EQ(beta.Load(Beta()), Status::Ok) << beta.error();
    auto* a = alpha.Function<const char*()>("GetErrorString");
    auto* b = beta.Function<const char*()>("GetErrorString");
    // Both pointers are called below, so a failed lookup has to end the test here.
    ASSERT_TRUE(a && b);
    EXPECT_STREQ(a(), "alpha");
    EXPECT_STREQ(b(), "beta");
    // Lookup is on the library's own handle: beta does not offer alpha's Open.
    EXPECT_EQ(beta.Symbol("Open"), nullptr);
    EXPECT_THAT(beta.error(), HasSubstr(Beta()));
    EXPECT_THAT(beta.error(), HasSubstr("Open"));
}

TEST(DynlibBind, TableBindsWholeOrReportsEveryMissingName) {
    Library lib;
    ASSERT_EQ(lib.Load(Alpha()), Status::Ok);
    const char* (*getError)() = nullptr;
    int (*open)() = nullptr;
    int (*close)() = nullptr;
    int (*login)() = nullptr;

    // Two names exist and two do not, mixed on purpose: the error must list both missing ones in
    // table order, and the two that were found must stay unbound.
    EXPECT_EQ(lib.BindAll({Bind("GetErrorString", getError), Bind("Close", close),
                           Bind("Open", open), Bind("Login", login)}),
              Status::MissingExport);
    EXPECT_THAT(lib.error(), HasSubstr(Alpha()));
    EXPECT_THAT(lib.error(), HasSubstr("Close, Login"));
    EXPECT_THAT(lib.error(), ::testing::Not(HasSubstr("Open")));
    EXPECT_EQ(getError, nullptr); // nothing bound when anything is missing
    EXPECT_EQ(open, nullptr);

    ASSERT_EQ(lib.BindAll({Bind("GetErrorString", getError), Bind("Open", open)}), Status::Ok);
    EXPECT_STREQ(getError(), "alpha");
    EXPECT_EQ(open(), 1);

    Library none;
    // `open` is still bound from the call above; what is refused here is the object without a
    // library.
    EXPECT_EQ(none.BindAll({Bind("Open", open)}), Status::NotLoaded);
}

TEST(DynlibLoad, LastLibraryObjectUnloadsUnlessReleased) {
    {
        Library lib;
        ASSERT_EQ(lib.Load(Beta()), Status::Ok);
        EXPECT_TRUE(IsLoadedInProcess(Beta()));
        // The move hands over the one reference: `lib` no longer counts as loaded, yet beta stays
        // in the process until `moved` goes at the end of the block.
        Library moved = std::move(lib);
        EXPECT_FALSE(lib.IsLoaded());
        EXPECT_TRUE(IsLoadedInProcess(Beta()));
    }
    EXPECT_FALSE(IsLoadedInProcess(Beta()));

    Library kept;
    ASSERT_EQ(kept.Load(Beta()), Status::Ok);
    // Comes after the unload check above, which could not hold once a released beta stays in the
    // process.
    kept.Release();
    EXPECT_TRUE(IsLoadedInProcess(Beta()));
}

TEST(DynlibModule, LibraryFindsItsOwnFolder) {
    Library lib;
    ASSERT_EQ(lib.Load(Alpha()), Status::Ok);
    auto* folder = lib.Function<const char*()>("AlphaFolder");
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(std::string(folder()), TestDir());
    // An address inside alpha's code is enough to lead back to the file it was loaded from.
    EXPECT_EQ(ModulePathOf(lib.Symbol("Open")), Alpha());

    // For code of the program itself, the program's file.
    EXPECT_EQ(ModulePathOf(reinterpret_cast<const void*>(&TestDir)),
              std::filesystem::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(ModulePathOf(nullptr), "");
}

TEST(DynlibModule, FolderOfAPath) {
    EXPECT_EQ(FolderOf("/opt/corvane/bin/libTelvex.so"), "/opt/corvane/bin");
    // Directly under the root the slash is itself the folder and has to stay; a name without a
    // slash has no folder at all.
    EXPECT_EQ(FolderOf("/libx.so"), "/");
    EXPECT_EQ(FolderOf("libx.so"), "");
}
