// The plain termios path: a pseudo-terminal that another process holds (a forked child owns the
// master and plays the far side), opened here by its path like any device, so no PtyPair of
// this process counts the bytes. The child and the test hand each other every step through
// pipes; the test waits for bytes to arrive with poll, never with a sleep, and the port's
// time-outs run on the virtual clock.
#include "serial/port.h"
#include "serial/termios_line.h"

#include "timing/clock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

bool read_full(int fd, void* buf, std::size_t n) {
    auto* p = static_cast<char*>(buf);
    while (n > 0) {
        const ssize_t k = ::read(fd, p, n);
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

bool write_full(int fd, const void* buf, std::size_t n) {
    const auto* p = static_cast<const char*>(buf);
    while (n > 0) {
        const ssize_t k = ::write(fd, p, n);
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

// The far side in a child process: it makes the pseudo-terminal, tells its slave's path, then
// carries out commands: 'w' n bytes (write them to the port), 'r' n (read n bytes the port
// sent and hand them back), 'q' (end).
class FarSide {
public:
    FarSide() {
        int to_child[2], to_parent[2];
        if (::pipe(to_child) != 0 || ::pipe(to_parent) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(to_child[1]);
            ::close(to_parent[0]);
            ::_exit(serve(to_child[0], to_parent[1]));
        }
        ::close(to_child[0]);
        ::close(to_parent[1]);
        out_ = to_child[1];
        in_ = to_parent[0];
        std::uint32_t n = 0;
        if (read_full(in_, &n, sizeof n) && n < 256) {
            path_.resize(n);
            read_full(in_, path_.data(), n);
        }
    }
    ~FarSide() {
        if (pid_ > 0) {
            (void)write_full(out_, "q", 1);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        ::close(out_);
        ::close(in_);
    }
    const std::string& slave_path() const { return path_; }

    // Returns once the child has written the bytes to the port.
    bool send(const std::string& bytes) {
        const std::uint32_t n = static_cast<std::uint32_t>(bytes.size());
        char done = 0;
        return write_full(out_, "w", 1) && write_full(out_, &n, sizeof n) &&
               write_full(out_, bytes.data(), n) && read_full(in_, &done, 1) && done == 'k';
    }
    // The next n bytes the port sent, waiting for them as long as it takes.
    std::string take(std::uint32_t n) {
        std::string got(n, '\0');
        if (!write_full(out_, "r", 1) || !write_full(out_, &n, sizeof n) ||
            !read_full(in_, got.data(), n))
            return {};
        return got;
    }

private:
    static int serve(int in, int out) {
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        char name[128];
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
            ::ptsname_r(master, name, sizeof name) != 0)
            return 2;
        const std::uint32_t n = static_cast<std::uint32_t>(std::strlen(name));
        if (!write_full(out, &n, sizeof n) || !write_full(out, name, n))
            return 3;
        for (;;) {
            char command = 0;
            std::uint32_t count = 0;
            if (!read_full(in, &command, 1) || command == 'q')
                return 0;
            if (!read_full(in, &count, sizeof count))
                return 4;
            std::vector<char> buf(count);
            if (command == 'w') {
                if (!read_full(in, buf.data(), count) || !write_full(master, buf.data(), count) ||
                    !write_full(out, "k", 1))
                    return 5;
            } else if (!read_full(master, buf.data(), count) ||
                       !write_full(out, buf.data(), count)) {
                return 6;
            }
        }
    }

    pid_t pid_ = -1;
    int out_ = -1, in_ = -1;
    std::string path_;
};

class PlainTty : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(far_.slave_path().empty());
        std::unique_ptr<serial::TermiosLine> line;
        ASSERT_TRUE(serial::TermiosLine::open(far_.slave_path(), line)) << far_.slave_path();
        fd_ = line->fd();
        EXPECT_TRUE(line->is_pseudo_terminal());
        port_ = std::make_unique<serial::Port>(std::move(line));
        ASSERT_TRUE(port_->set_settings(serial::Settings{}));
    }
    void timeouts(std::uint32_t interval, std::uint32_t multiplier, std::uint32_t constant) {
        serial::Timeouts t;
        t.read_interval = interval;
        t.read_multiplier = multiplier;
        t.read_constant = constant;
        t.write_constant = 200;
        ASSERT_TRUE(port_->set_timeouts(t));
    }
    // Waits (in the kernel, not on a clock) until n bytes wait at the port.
    void arrived(int n) {
        int queued = 0;
        while (::ioctl(fd_, FIONREAD, &queued) == 0 && queued < n) {
            pollfd p{fd_, POLLIN, 0};
            ::poll(&p, 1, -1);
        }
    }
    std::string read(std::size_t n) {
        std::string buf(n, '\0');
        std::size_t got = 0;
        EXPECT_TRUE(port_->read(buf.data(), n, got));
        buf.resize(got);
        return buf;
    }

    FarSide far_;
    timing::VirtualClock vc_;
    timing::ScopedClock scope_{vc_};
    std::unique_ptr<serial::Port> port_;
    int fd_ = -1;
};

TEST_F(PlainTty, ReadTimeOutsRunOnTheClock) {
    struct Case {
        const char* what;
        std::uint32_t interval, multiplier, constant;
        const char* sent;
        std::size_t asked;
        timing::Duration waited;
    };
    const Case cases[] = {
        {"nothing comes: the total time-out", 0, 10, 100, "", 4, 140ms},
        {"what is there at once", serial::kMaxDword, 0, 0, "abc", 8, 0ms},
        {"three of eight, then the gap after the last", 50, 0, 0, "abc", 8, 50ms},
        {"all that was asked: no waiting", 0, 0, 1000, "abcd", 4, 0ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        timeouts(c.interval, c.multiplier, c.constant);
        if (*c.sent) {
            ASSERT_TRUE(far_.send(c.sent));
            arrived(static_cast<int>(std::strlen(c.sent)));
        }
        const auto t0 = timing::now();
        EXPECT_EQ(read(c.asked), c.sent);
        EXPECT_EQ(timing::now() - t0, c.waited);
    }
}

TEST_F(PlainTty, PurgeDropsWhatArrivedAndKeepsWhatComesAfter) {
    timeouts(serial::kMaxDword, 0, 0);
    ASSERT_TRUE(far_.send("stale"));
    arrived(5);
    serial::CommStatus cs;
    ASSERT_TRUE(port_->clear_error(cs));
    EXPECT_EQ(cs.in_queue, 5u);
    ASSERT_TRUE(port_->purge(serial::purge::kRxClear | serial::purge::kRxAbort));
    ASSERT_TRUE(port_->clear_error(cs));
    EXPECT_EQ(cs.in_queue, 0u);
    EXPECT_EQ(read(8), "");
    ASSERT_TRUE(far_.send("new"));
    arrived(3);
    ASSERT_TRUE(port_->purge(serial::purge::kTxClear | serial::purge::kTxAbort));
    EXPECT_EQ(read(8), "new") << "an output purge leaves the input alone";
}

// A pseudo-terminal hands what the port writes to the far side at once: the output queue is
// empty after a write and the wait for it ends without time passing. A far side that stops
// reading fills the line, and a write then ends at its time-out with what the line took.
TEST_F(PlainTty, OutputQueueWaitAndWriteTimeOut) {
    timeouts(serial::kMaxDword, 0, 0);
    std::size_t written = 0;
    ASSERT_TRUE(port_->write("hello", 5, written));
    EXPECT_EQ(written, 5u);
    const auto t0 = timing::now();
    ASSERT_TRUE(port_->flush());
    EXPECT_EQ(timing::now(), t0);
    serial::CommStatus cs;
    ASSERT_TRUE(port_->clear_error(cs));
    EXPECT_EQ(cs.out_queue, 0u);
    EXPECT_EQ(far_.take(5), "hello");

    const std::vector<char> lots(1 << 20, 'x');
    const auto t1 = timing::now();
    ASSERT_TRUE(port_->write(lots.data(), lots.size(), written));
    EXPECT_LT(written, lots.size());
    EXPECT_GT(written, 0u);
    EXPECT_EQ(timing::now() - t1, 200ms) << "the write time-out";
    EXPECT_EQ(far_.take(static_cast<std::uint32_t>(written)), std::string(written, 'x'));
}

// RTS and DTR: a pseudo-terminal has no modem lines and keeps the levels (virtual boxes rely
// on it); a real line without modem control says it cannot set them, while its settings and
// data still work.
TEST(TermiosModemLines, ARealLineWithoutModemControlRefusesRtsAndDtr) {
    FarSide far;
    ASSERT_FALSE(far.slave_path().empty());
    using Kind = serial::TermiosLine::Kind;
    for (Kind kind : {Kind::PseudoTerminal, Kind::RealLine}) {
        const bool pty = kind == Kind::PseudoTerminal;
        SCOPED_TRACE(pty ? "pseudo-terminal" : "real line");
        std::unique_ptr<serial::TermiosLine> line;
        ASSERT_TRUE(serial::TermiosLine::open(far.slave_path(), line, kind));
        serial::Port port(std::move(line));
        EXPECT_TRUE(port.set_settings(serial::Settings{}));
        for (serial::Escape e : {serial::Escape::SetRts, serial::Escape::ClrRts,
                                 serial::Escape::SetDtr, serial::Escape::ClrDtr}) {
            const serial::Result r = port.escape(e);
            EXPECT_EQ(bool(r), pty) << static_cast<int>(e) << " " << r.message;
            if (!pty) {
                EXPECT_EQ(r.code, serial::kNotSupported);
            }
        }
        std::size_t written = 0;
        EXPECT_TRUE(port.write("ok", 2, written));
        EXPECT_EQ(far.take(2), "ok");
    }
}

} // namespace
