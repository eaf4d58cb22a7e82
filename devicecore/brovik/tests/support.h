// Shared by the core's tests: a temporary registry store per test, the regsvr tool as a
// child process, and reading error objects.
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

#include "brovik/typelib.h"
#include "com/errorinfo.h"
#include "registry/registry.h"

extern char** environ;

namespace brovik_test {

inline std::string TestDir() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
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

// What an error object left for the calling thread says (taken out of the slot).
struct Error {
    bool present = false;
    std::string description;
    std::string source;
    GUID iid{};
};
inline Error TakeError() {
    Error e;
    if (auto info = com::TakeErrorInfo()) {
        e.present = true;
        e.description = info->description;
        e.source = info->source;
        e.iid = info->iid;
    }
    return e;
}

// A fresh registry store of the test's own, in a temporary folder.
class TempStore : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "brovik.XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        store_ = (dir_ / "registry.db").string();
        registry::SetStorePath(store_);
        com::ClearErrorInfo();
    }
    void TearDown() override {
        registry::SetStorePath({});
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // Runs regsvr into this test's store; its exit code.
    int Regsvr(std::vector<std::string> args) {
        const std::string out = (dir_ / "out.txt").string();
        const std::string tool = BinDir() + "/regsvr";
        std::vector<std::string> all{tool, "/s", "/r", store_};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, out.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0600);
        pid_t pid = 0;
        int exit = -1;
        if (posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
            int status = 0;
            if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
                exit = WEXITSTATUS(status);
        }
        posix_spawn_file_actions_destroy(&actions);
        lastOutput_ = ReadAll(out);
        return exit;
    }

    // Writes a key with text and number values into the store.
    void SetKey(registry::Root root, const std::string& path,
                std::vector<std::pair<std::string, std::string>> texts,
                std::vector<std::pair<std::string, uint32_t>> numbers = {}) {
        registry::Key k;
        ASSERT_EQ(registry::Key::Create(root, path, k), registry::ERROR_SUCCESS) << path;
        for (const auto& [name, text] : texts)
            ASSERT_EQ(k.SetString(name, text), registry::ERROR_SUCCESS);
        for (const auto& [name, number] : numbers)
            ASSERT_EQ(k.SetDword(name, number), registry::ERROR_SUCCESS);
    }

    std::filesystem::path dir_;
    std::string store_;
    std::string lastOutput_;
};

} // namespace brovik_test
