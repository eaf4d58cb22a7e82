// A private runtime folder per test, and child processes that the test steps through.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace ipc::testing {

class IpcTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string templ = (std::filesystem::temp_directory_path() / "ipc-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(templ.data()), nullptr); // mode 0700
        dir_ = templ;
        ::setenv("CORVANE_RUNTIME_DIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("CORVANE_RUNTIME_DIR");
        std::filesystem::remove_all(dir_);
    }

    std::filesystem::path dir_;
};

// A child process and two pipes to step it: each side sends single characters and waits
// for the other's. A side that ends closes its pipe, so a wait never hangs on a dead peer.
class Child {
public:
    // Runs `body` in a forked child, which exits with its result.
    explicit Child(const std::function<int(Child&)>& body) {
        int down[2], up[2];
        if (::pipe(down) != 0 || ::pipe(up) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(down[1]);
            ::close(up[0]);
            in_ = down[0];
            out_ = up[1];
            ::_exit(body(*this));
        }
        ::close(down[0]);
        ::close(up[1]);
        in_ = up[0];
        out_ = down[1];
    }
    ~Child() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
        ::close(in_);
        ::close(out_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    void Send(char c) { (void)!::write(out_, &c, 1); }
    // The next character from the other side, or 0 when it has gone.
    char Await() {
        char c = 0;
        return ::read(in_, &c, 1) == 1 ? c : 0;
    }
    // Exit code, or 128 + signal number.
    int Wait() {
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_) {
            return -1;
        }
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    int Kill() {
        ::kill(pid_, SIGKILL);
        return Wait();
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    bool reaped_ = false;
};

} // namespace ipc::testing
