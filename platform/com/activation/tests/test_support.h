// Shared by the activation and regsvr tests: a temporary registry store, the test
// libraries' paths and running the regsvr tool as a child process.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "registry/registry.h"

extern char** environ;

namespace testsupport {

inline std::string TestDir() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

inline std::string TestLibrary(const std::string& name) {
    return TestDir() + "/lib" + name + ".so";
}

inline std::string BinDir() {
    if (const char* dir = std::getenv("CORVANE_BIN_DIR"); dir && *dir)
        return dir;
    return (std::filesystem::path(TestDir()).parent_path() / "bin").string();
}

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct ToolResult {
    int exit = -1;
    std::string out;
    std::string err;
};

// A fresh registry store for the test, in a temporary folder of its own.
class TempRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "comtest.XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        store_ = (dir_ / "registry.db").string();
        registry::SetStorePath(store_);
    }
    void TearDown() override {
        registry::SetStorePath({});
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // Runs regsvr with args, in the folder cwd (the test's folder when empty).
    ToolResult Regsvr(std::vector<std::string> args, const std::string& cwd = {}) {
        const std::string out = (dir_ / "out.txt").string();
        const std::string err = (dir_ / "err.txt").string();
        const std::string tool = BinDir() + "/regsvr";
        std::vector<std::string> all{tool};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        if (!cwd.empty())
            posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        pid_t pid = 0;
        ToolResult r;
        if (posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
            int status = 0;
            if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
                r.exit = WEXITSTATUS(status);
        }
        posix_spawn_file_actions_destroy(&actions);
        r.out = ReadAll(out);
        r.err = ReadAll(err);
        return r;
    }

    // Registers a test library into this test's store through the tool.
    void Register(const std::string& library) {
        const ToolResult r = Regsvr({"/s", "/r", store_, TestLibrary(library)});
        ASSERT_EQ(r.exit, 0) << r.err;
    }

    std::filesystem::path dir_;
    std::string store_;
};

} // namespace testsupport
