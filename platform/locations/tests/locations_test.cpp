// Where the settings files, the registry store and the runtime folder are, for every
// environment a user can start the programs in; and the write probe.
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>

#include <gmock/gmock.h>

#include "locations/detail.h"
#include "locations/locations.h"
#include "testing/folders.h"

namespace locations {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// An environment of the given variables and account home folder (nullopt: none).
detail::Environment Env(std::map<std::string, std::string> vars,
                        std::optional<std::string> account = "/home/acct") {
    // Both lambdas capture by value, because they outlive the parameters of this function.
    detail::Environment env;
    env.variable = [vars](const char* name) -> std::optional<std::string> {
        const auto it = vars.find(name);
        return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    env.account_home = [account] { return account; };
    return env;
}

struct Case {
    const char* what;
    detail::Environment env;
    const char* settings; // expected path, or nullptr for an error
    const char* store;
    const char* runtime;
};

// Each row is one environment with the three answers expected from it. The path functions touch no
// disk, so folders such as /mine and /cfg need not exist.
TEST(Locations, OneRuleForSettingsStoreAndRuntimeFolder) {
    const Case cases[] = {
        {"nothing set: the home folder", Env({{"HOME", "/home/fitter"}}),
         "/home/fitter/.config/corvane", "/home/fitter/.config/corvane/registry.db",
         "/home/fitter/.config/corvane/run"},
        {"no HOME: the account's home", Env({}), "/home/acct/.config/corvane",
         "/home/acct/.config/corvane/registry.db", "/home/acct/.config/corvane/run"},
        {"a relative HOME counts as none", Env({{"HOME", "here"}}), "/home/acct/.config/corvane",
         "/home/acct/.config/corvane/registry.db", "/home/acct/.config/corvane/run"},
        {"XDG folders", Env({{"XDG_CONFIG_HOME", "/cfg"}, {"XDG_RUNTIME_DIR", "/run/user/7"}}),
         "/cfg/corvane", "/cfg/corvane/registry.db", "/run/user/7/corvane"},
        {"relative XDG folders are ignored",
         Env({{"XDG_CONFIG_HOME", "cfg"}, {"XDG_RUNTIME_DIR", "run"}, {"HOME", "/h"}}),
         "/h/.config/corvane", "/h/.config/corvane/registry.db", "/h/.config/corvane/run"},
        {"our own settings come first",
         Env({{"CORVANE_CONFIG_DIR", "/mine"},
              {"XDG_CONFIG_HOME", "/cfg"},
              {"XDG_RUNTIME_DIR", "/run/user/7"}}),
         "/mine", "/mine/registry.db", "/run/user/7/corvane"},
        {"every one of them",
         Env({{"CORVANE_CONFIG_DIR", "/mine"},
              {"CORVANE_REGISTRY", "/elsewhere/reg.db"},
              {"CORVANE_RUNTIME_DIR", "/r"}}),
         "/mine", "/elsewhere/reg.db", "/r"},
        {"empty settings count as unset", Env({{"CORVANE_CONFIG_DIR", ""}, {"HOME", "/h"}}),
         "/h/.config/corvane", "/h/.config/corvane/registry.db", "/h/.config/corvane/run"},
        {"no home and no setting", Env({{"HOME", ""}}, std::nullopt), nullptr, nullptr, nullptr},
        {"no home, but the store and runtime folder set",
         Env({{"CORVANE_REGISTRY", "/s.db"}, {"CORVANE_RUNTIME_DIR", "/r"}}, std::nullopt), nullptr,
         "/s.db", "/r"},
        {"relative settings are refused",
         Env({{"CORVANE_CONFIG_DIR", "cfg"},
              {"CORVANE_REGISTRY", "reg.db"},
              {"CORVANE_RUNTIME_DIR", "run"}}),
         nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same order as `expected` below, so `i` in a failure message means 0 for settings, 1
        // for store and 2 for runtime folder.
        const Result results[] = {detail::SettingsFolder(c.env), detail::RegistryStore(c.env),
                                  detail::RuntimeFolderPath(c.env)};
        const char* expected[] = {c.settings, c.store, c.runtime};
        for (int i = 0; i < 3; ++i) {
            if (expected[i]) {
                EXPECT_TRUE(results[i].ok()) << i << ": " << results[i].error;
                EXPECT_EQ(results[i].path, expected[i]) << i;
            } else {
                EXPECT_FALSE(results[i].ok()) << i << ": " << results[i].path;
                EXPECT_FALSE(results[i].error.empty()) << i;
                // A caller that forgets to test the Result must not find a usable path in it.
                EXPECT_TRUE(results[i].path.empty()) << i;
            }
            // Never a shared folder.
            EXPECT_THAT(results[i].path.string(), ::testing::Not(::testing::StartsWith("/tmp")));
        }
    }
}

TEST(Locations, ErrorsSayWhatIsMissingOrWrong) {
    // nullopt has to be passed here: the default account home, /home/acct, would give a valid
    // folder.
    const Result none = detail::SettingsFolder(Env({}, std::nullopt));
    EXPECT_EQ(none.problem, Problem::NotSet);
    EXPECT_THAT(none.error, HasSubstr("CORVANE_CONFIG_DIR"));
    EXPECT_THAT(none.error, HasSubstr("home folder"));
    // This environment does have an account home, so the error shows that a bad setting is not
    // replaced by the default store.
    const Result relative = detail::RegistryStore(Env({{"CORVANE_REGISTRY", "reg.db"}}));
    EXPECT_EQ(relative.problem, Problem::BadSetting);
    EXPECT_THAT(relative.error, HasSubstr("CORVANE_REGISTRY is \"reg.db\""));
    EXPECT_THAT(relative.error, HasSubstr("absolute"));
}

// The process's own environment, set for the time of one test.
class ScopedVariables {
public:
    // For each name, a value sets the variable and nullopt removes it. What was there before is
    // saved first.
    explicit ScopedVariables(std::map<std::string, std::optional<std::string>> set) {
        for (const auto& [name, value] : set) {
            const char* was = std::getenv(name.c_str());
            // Copied as a string, since the pointer from getenv may no longer be valid once the
            // variable changes.
            saved_[name] = was ? std::optional<std::string>(was) : std::nullopt;
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    // Runs also when a failed ASSERT leaves the test early, so later tests find the environment as
    // it was.
    ~ScopedVariables() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    // Keeps nullopt for a variable that was not set, so that it is removed again and not left
    // behind as an empty one.
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST(Locations, FoldersAreMadeForTheUserOnly) {
    testsupport::TempFolder temp("locations");
    // Neither "deep" nor "corvane" is made here, so the folder can only be created if its missing
    // parent is made as well.
    const fs::path config = temp.Path() / "deep" / "corvane";
    // Both runtime variables are removed so that the runtime folder falls back on <settings
    // folder>/run, whatever session the test is run in.
    ScopedVariables vars({{"CORVANE_CONFIG_DIR", config.string()},
                          {"CORVANE_RUNTIME_DIR", std::nullopt},
                          {"XDG_RUNTIME_DIR", std::nullopt}});
    const Result file = SettingsFile("ZAPRYX.INI");
    ASSERT_TRUE(file.ok()) << file.error;
    EXPECT_EQ(file.path, config / "ZAPRYX.INI");
    EXPECT_FALSE(fs::exists(config)) << "a file only read makes no folder";

    ASSERT_TRUE(SettingsFile("ZAPRYX.INI", true).ok());
    struct stat st;
    ASSERT_EQ(::stat(config.c_str(), &st), 0);
    // Only the settings folder itself is checked: "deep" above it gets its mode from the umask.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const Result run = RuntimeFolder();
    ASSERT_TRUE(run.ok()) << run.error;
    EXPECT_EQ(run.path, config / "run");
    // lstat, so that a link in place of the folder would show its own mode and not that of its
    // target.
    ASSERT_EQ(::lstat(run.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());

    // A runtime folder that others can reach is refused, not used.
    ::chmod(run.path.c_str(), 0777);
    // The folder exists by now, so making it changes nothing and the checks alone decide: 0777 &
    // 077 leaves 077, and the message quotes the whole mode.
    const Result open = RuntimeFolder();
    EXPECT_EQ(open.problem, Problem::Unsafe);
    EXPECT_THAT(open.error, HasSubstr("mode 0777"));
}

TEST(Locations, TheWriteProbeWritesForReal) {
    testsupport::TempFolder temp("write-probe");
    const Result fine = WriteProbe(temp.Path());
    EXPECT_TRUE(fine.ok()) << fine.error;
    // The probe's file has a random name, so the test looks for an empty folder instead of a
    // certain file.
    EXPECT_TRUE(fs::is_empty(temp.Path())) << "the probe leaves nothing behind";

    // Folders that no process can create files in, root included: a process's own folder
    // in /proc and the sysfs root; and one that is not there.
    for (const fs::path& folder :
         {fs::path("/proc/self"), fs::path("/sys"), temp.Path() / "missing"}) {
        // Opening the probe's file is what has to fail in these folders, and the error must name
        // the folder that was asked about.
        const Result r = WriteProbe(folder);
        EXPECT_EQ(r.problem, Problem::Io) << folder;
        EXPECT_THAT(r.error, HasSubstr(folder.string()));
    }
    // Root passes permission checks, so for root the 0500 folder would be writable and the case
    // would prove nothing.
    if (::geteuid() != 0) {
        // Mode 0500 lets the owner list and enter the folder but not add a file, so being the
        // owner is not enough for the probe to succeed.
        const fs::path locked = temp.Path() / "locked";
        fs::create_directory(locked);
        ::chmod(locked.c_str(), 0500);
        EXPECT_FALSE(WriteProbe(locked).ok());
        ::chmod(locked.c_str(), 0700);
    }
}

} // namespace
} // namespace locations
