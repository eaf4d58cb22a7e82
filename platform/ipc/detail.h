// Internal to platform_ipc: file descriptors, hashing and deadlines on the clock.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "timing/clock.h"

namespace ipc::detail {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_;
};

// FNV-1a: stable across processes and builds, which std::hash is not.
uint64_t Hash64(std::string_view s);

std::string ErrnoText(int err);

// A deadline on the current clock; none waits without limit.
using Deadline = std::optional<timing::TimePoint>;
Deadline DeadlineAfter(std::optional<timing::Duration> timeout);

} // namespace ipc::detail
