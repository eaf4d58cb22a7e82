// Test support: running a program of the build as a child process, as a user would, and
// what it said.
//
//   ToolResult r = RunTool(BinDir() + "/regsvr", {"/s", "lib.so"});   // r.exit, r.out, r.err
//
// The child inherits the environment (so $CORVANE_REGISTRY and the like reach it); its
// standard output and error go to files of a temporary folder of their own, so neither can
// block the child however much it writes. exit is -1 when the program cannot be started or
// does not end by exiting.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "testing/folders.h"

extern char** environ;

namespace testsupport {

struct ToolResult {
    int exit = -1;
    std::string out;
    std::string err;
};

namespace detail {

// Starts program with args (argv[0] is program) and the environment envp, its standard
// output and error going to the files out and err, in the folder cwd when it is not empty;
// 0, or the error number of why it could not be started.
inline int Spawn(const std::string& program, const std::vector<std::string>& args,
                 char* const* envp, const std::string& out, const std::string& err,
                 const std::string& cwd, pid_t& pid) {
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    return spawned;
}

// Waits until the child pid has ended; false when it cannot be waited for (status untouched).
inline bool Reap(pid_t pid, int& status) {
    pid_t waited = 0;
    do
        waited = waitpid(pid, &status, 0);
    while (waited < 0 && errno == EINTR);
    return waited == pid;
}

} // namespace detail

// Runs program with args in the folder cwd (the test's own working folder when empty).
inline ToolResult RunTool(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd = {}) {
    const TempFolder scratch("corvane-tool");
    const std::string out = (scratch.Path() / "out.txt").string();
    const std::string err = (scratch.Path() / "err.txt").string();
    ToolResult r;
    pid_t pid = 0;
    if (const int spawned = detail::Spawn(program, args, environ, out, err, cwd, pid);
        spawned != 0) {
        r.err = "cannot start " + program + ": " + std::strerror(spawned);
        return r;
    }
    int status = 0;
    if (detail::Reap(pid, status) && WIFEXITED(status))
        r.exit = WEXITSTATUS(status);
    r.out = ReadAll(out);
    r.err = ReadAll(err);
    return r;
}

} // namespace testsupport
