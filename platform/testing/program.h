// Test support: a program of the build running beside the test, as a user starts it, until
// the test stops it; and the moment its window (an ipc::MessageServer) answers.
//
//   SettingsFolders settings("my-test");           // the runtime folder both processes share
//   Program app;
//   ASSERT_TRUE(app.Start(BinDir() + "/Corvane_FS", {}, {{"QT_QPA_PLATFORM", "offscreen"}}))
//       << app.Err();
//   ASSERT_TRUE(app.WaitForWindow("TMainFrm")) << app.Why() << app.Err();
//   ...
//   app.Stop();                                     // also when the object goes
//
// The child inherits the environment, with the entries given to Start set on top. Its
// standard output and error go to files of a temporary folder of the object's own, so
// neither can block it however much it writes (Out(), Err()).
//
// WaitForWindow asks the window a message of id 1 (registered messages are 0xC000 and up,
// so no handler takes it for one of its own) until it answers, the program ends or the time
// is up. It waits on events only: a new entry in the runtime folder, or the end of the
// program. A socket is bound a moment before it listens, so for a short while after each new
// entry (and at the start) the question is repeated once a millisecond. Waits go through the
// timing clock, but the child runs in real time: wait for a window on the real clock (under a
// virtual clock the deadline comes at once, in no real time).
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ipc/messages.h"
#include "ipc/runtime.h"
#include "testing/folders.h"
#include "testing/process.h"
#include "timing/clock.h"

extern char** environ;

namespace testsupport {

class Program {
public:
    // Variables set for the child on top of the inherited environment.
    using Environment = std::vector<std::pair<std::string, std::string>>;

    Program() = default;
    ~Program() {
        Stop();
        if (pidfd_ >= 0)
            ::close(pidfd_);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Starts program with args. False (and Err() says why) when it cannot be started or
    // this object still runs one.
    bool Start(const std::string& program, const std::vector<std::string>& args = {},
               const Environment& env = {}) {
        if (Running()) {
            error_ = "cannot start " + program + ": " + name_ + " still runs";
            return false;
        }
        Reset();
        name_ = program;
        std::vector<std::string> vars;
        for (char** e = environ; e && *e; ++e) {
            const std::string_view var = *e;
            const std::string_view name = var.substr(0, var.find('='));
            const bool replaced = std::any_of(env.begin(), env.end(),
                                              [&](const auto& kv) { return kv.first == name; });
            if (!replaced)
                vars.emplace_back(var);
        }
        for (const auto& [name, value] : env)
            vars.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (std::string& v : vars)
            envp.push_back(v.data());
        envp.push_back(nullptr);

        pid_t pid = 0;
        const int spawned = detail::Spawn(program, args, envp.data(), OutPath().string(),
                                          ErrPath().string(), {}, pid);
        if (spawned != 0) {
            error_ = "cannot start " + program + ": " + std::strerror(spawned);
            return false;
        }
        pid_ = pid;
        // Readable once the child has ended, so a wait need not outlast it.
        pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        return true;
    }

    // Waits until the window `window` answers, the program ends or `timeout` passes; true
    // when it answered. Why() says why not.
    bool WaitForWindow(std::string_view window,
                       timing::Duration timeout = std::chrono::seconds(60)) {
        why_.clear();
        const timing::TimePoint deadline = timing::now() + timeout;
        if (!Running()) {
            why_ = EndText();
            return false;
        }
        std::filesystem::path runtime;
        if (const ipc::Status s = ipc::RuntimeDir(runtime); !s) {
            why_ = s.message;
            return false;
        }
        const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        const int events = ::epoll_create1(EPOLL_CLOEXEC);
        if (watch < 0 || events < 0 ||
            ::inotify_add_watch(watch, runtime.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
            why_ = std::string("cannot watch the runtime folder: ") + std::strerror(errno);
            Close(watch);
            Close(events);
            return false;
        }
        epoll_event e{};
        e.events = EPOLLIN;
        ::epoll_ctl(events, EPOLL_CTL_ADD, watch, &e);
        if (pidfd_ >= 0)
            ::epoll_ctl(events, EPOLL_CTL_ADD, pidfd_, &e);

        bool up = false;
        timing::TimePoint settle = timing::now() + kSettle;
        for (;;) {
            const timing::TimePoint now = timing::now();
            const timing::Duration left = std::max<timing::Duration>(
                std::chrono::milliseconds(1), std::min<timing::Duration>(deadline - now, kAsk));
            const ipc::Status s = ipc::SendMessageTo(window, {1, 0, 0, {}}, left);
            if (s) {
                up = true;
                break;
            }
            if (s.code == ipc::ErrorCode::UnsafeFolder ||
                s.code == ipc::ErrorCode::InvalidArgument) {
                why_ = s.message;
                break;
            }
            if (!Running()) {
                why_ = EndText();
                break;
            }
            if (timing::now() >= deadline) {
                why_ = "window " + std::string(window) + " did not answer in time: " + s.message;
                break;
            }
            const timing::TimePoint next =
                timing::now() < settle ? std::min(timing::now() + kRetry, deadline) : deadline;
            if (timing::wait_fd(events, POLLIN, &next)) {
                char buf[4096];
                bool entry = false;
                while (::read(watch, buf, sizeof buf) > 0)
                    entry = true;
                if (entry)
                    settle = timing::now() + kSettle;
            }
        }
        Close(watch);
        Close(events);
        return up;
    }

    // Whether the program still runs (one that ended is reaped here).
    bool Running() {
        if (pid_ <= 0 || status_ != -1)
            return false;
        int status = 0;
        pid_t r = 0;
        do
            r = ::waitpid(pid_, &status, WNOHANG);
        while (r < 0 && errno == EINTR);
        if (r == 0)
            return true;
        status_ = r == pid_ ? status : 0;
        return false;
    }

    // Kills the program (as the task manager would) and waits until it has gone.
    void Stop() {
        if (!Running())
            return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        status_ = detail::Reap(pid_, status) ? status : 0;
    }

    pid_t Pid() const { return pid_; }
    // The wait status of a program that has ended (see waitpid), else -1.
    int WaitStatus() const { return status_; }
    // What the program wrote so far; Err() starts with why it could not be started.
    std::string Out() const { return ReadAll(OutPath()); }
    std::string Err() const { return error_ + ReadAll(ErrPath()); }
    // Why the last WaitForWindow gave up ("" when the window answered).
    const std::string& Why() const { return why_; }

private:
    static constexpr std::chrono::milliseconds kSettle{500};
    static constexpr std::chrono::milliseconds kRetry{1};
    static constexpr std::chrono::seconds kAsk{30};

    std::filesystem::path OutPath() const { return files_.Path() / "out.txt"; }
    std::filesystem::path ErrPath() const { return files_.Path() / "err.txt"; }

    static void Close(int fd) {
        if (fd >= 0)
            ::close(fd);
    }

    void Reset() {
        Close(pidfd_);
        pidfd_ = -1;
        pid_ = -1;
        status_ = -1;
        error_.clear();
        why_.clear();
    }

    std::string EndText() const {
        if (pid_ <= 0)
            return "no program was started";
        if (WIFEXITED(status_))
            return name_ + " ended with exit code " + std::to_string(WEXITSTATUS(status_));
        if (WIFSIGNALED(status_))
            return name_ + " ended on signal " + std::to_string(WTERMSIG(status_));
        return name_ + " ended";
    }

    TempFolder files_{"corvane-program"};
    std::string name_;
    pid_t pid_ = -1;
    int pidfd_ = -1;
    int status_ = -1;
    std::string error_;
    std::string why_;
};

} // namespace testsupport
