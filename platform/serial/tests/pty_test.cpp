/*
 * Runs a Port on real pseudo-terminals and checks that it keeps the rules the fake line keeps,
 * plus what belongs to devices: opening, closing, busy paths and rates. Most tests use PtyPort,
 * which maps a pair to a COM number and opens the port by that name; the test or a second thread
 * then plays the box at the pair's end. Both sides sleep on one virtual clock, so the elapsed
 * times are exact. The last test makes its own pseudo-terminal and runs on the real clock, so it
 * checks bytes and not times.
 */
#include "read_cases.h"
#include "serial/port.h"
#include "serial/portmap.h"
#include "serial/pty.h"
#include "serial/settings.h"
#include "serial/termios_line.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

using namespace serial;
using namespace std::chrono_literals;
using timing::TimePoint;

namespace {

std::string text(const std::vector<std::uint8_t>& v) {
    return {v.begin(), v.end()};
}

// A virtual clock, a pty pair mapped to COM5 and a port opened on it.
struct PtyPort {
    // Destruction runs from the bottom up: the port closes before its pair goes, and the clock
    // outlasts both.
    timing::VirtualClock vc;
    timing::ScopedClock scope{vc};
    std::unique_ptr<PtyPair> pair;
    std::unique_ptr<Port> port;
    TimePoint t0;

    PtyPort() {
        Result r = PtyPair::create(pair);
        EXPECT_TRUE(r) << r.message;
        // Must come before the open, which finds the device through this mapping of COM5.
        pair->map_to(5);
        r = Port::open("COM5", port);
        EXPECT_TRUE(r) << r.message;
        // Taken last, so time spent on creating and opening does not count in elapsed_ms.
        t0 = timing::now();
    }
    long long elapsed_ms() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(timing::now() - t0).count();
    }
    std::string read(std::size_t n) {
        std::string buf(n, '\0');
        std::size_t got = 99;
        Result r = port->read(buf.data(), n, got);
        EXPECT_TRUE(r) << r.message;
        buf.resize(got);
        return buf;
    }
    // Expects the whole string to be taken, so it suits short writes that cannot stall.
    void write(std::string_view s) {
        std::size_t written = 0;
        Result r = port->write(s.data(), s.size(), written);
        EXPECT_TRUE(r) << r.message;
        EXPECT_EQ(written, s.size());
    }
};

TEST(SerialPty, BytesCrossUnderTheReadTimeoutsInVirtualTime) {
    for (const serial_test::ReadCase& c : serial_test::read_cases()) {
        SCOPED_TRACE(c.what);
        PtyPort p;
        ASSERT_TRUE(p.port->set_timeouts(c.timeouts));
        // Bytes due at 0 are written before the read begins. Left to the box thread they could
        // lose the race against a read that returns at once, and "ab" would come back as nothing.
        std::vector<serial_test::Arrival> later;
        for (const serial_test::Arrival& a : c.arrivals) {
            if (a.at_ms == 0)
                ASSERT_TRUE(p.pair->write(a.bytes));
            else
                later.push_back(a);
        }
        // The virtual box sends the rest on its own schedule.
        timing::Thread box("box", [&] {
            for (const serial_test::Arrival& a : later) {
                timing::sleep_until(p.t0 + std::chrono::milliseconds(a.at_ms));
                EXPECT_TRUE(p.pair->write(a.bytes));
            }
        });
        EXPECT_EQ(p.read(c.request), c.expect);
        // Checked before the join, because the box may have bytes to send after the read has
        // ended: in the case that gives up at 500 ms they go out at 700.
        EXPECT_EQ(p.elapsed_ms(), c.expect_ms);
        // The thread uses p and later by reference, so it has to end inside this round of the
        // loop.
        box.join();
    }
}

TEST(SerialPty, AVirtualBoxAnswersACommandAfterItsDelay) {
    PtyPort p;
    // The read ends with the first bytes to come, or after 400 ms; the box's 30 ms delay lies well
    // inside that.
    ASSERT_TRUE(p.port->set_timeouts({kMaxDword, kMaxDword, 400, 0, 0}));
    timing::Thread box("box", [&] {
        std::string got;
        // The far side may get the command in pieces, so it collects until all four bytes are
        // there.
        while (got.size() < 4)
            got += text(p.pair->read_for(1000ms));
        EXPECT_EQ(got, "ping");
        timing::sleep_for(30ms);
        EXPECT_TRUE(p.pair->write("pong"));
    });
    p.write("ping");
    // Asks for 10 and gets 4: under these time-outs a read does not wait for its buffer to fill.
    EXPECT_EQ(p.read(10), "pong");
    EXPECT_EQ(p.elapsed_ms(), 30);
    box.join();
}

TEST(SerialPty, ABoxAtAFixedRateHearsOnlyThatRate) {
    PtyPort p;
    // From here the pair passes bytes just when the port's rate is 19200 too; the port is still at
    // 9600.
    p.pair->set_rate(19200);
    ASSERT_TRUE(p.port->set_timeouts({kMaxDword, 0, 0, 0, 0}));
    p.write("x"); // at 9600, the rate a port opens with
    EXPECT_TRUE(p.pair->read_for(100ms).empty());
    ASSERT_TRUE(p.pair->write("noise"));
    EXPECT_EQ(p.read(10), "");
    CommStatus st;
    ASSERT_TRUE(p.port->clear_error(st));
    // The noise sent at the wrong rate was dropped, and this framing error is its trace.
    EXPECT_EQ(st.errors, ce::kFrame);

    Settings s;
    ASSERT_TRUE(build_settings("COM5:19200,e,7,2", s));
    ASSERT_TRUE(p.port->set_settings(s));
    // What the box's side sees of the port's settings, so a box can follow a change of rate or
    // format.
    std::optional<Settings> seen = p.pair->port_settings();
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->baud, 19200u);
    EXPECT_EQ(seen->parity, Parity::Even);
    EXPECT_EQ(seen->data_bits, 7);
    EXPECT_EQ(seen->stop_bits, StopBits::Two);
    p.write("y");
    EXPECT_EQ(text(p.pair->read_for(100ms)), "y");
    ASSERT_TRUE(p.pair->write("ok"));
    EXPECT_EQ(p.read(10), "ok");
    EXPECT_EQ(p.elapsed_ms(), 100); // the one empty far-side read waited its full 100 ms
}

TEST(SerialPty, NotesRtsAndDtrThatAPtyCannotCarry) {
    PtyPort p;
    // Opening the port may have recorded level changes; dropping them makes the indexes below
    // count from this test's first call.
    p.pair->clear_events();
    ASSERT_TRUE(p.port->set_rts(false));
    timing::sleep_for(9ms);
    ASSERT_TRUE(p.port->set_rts(true));
    ASSERT_TRUE(p.port->set_dtr(false));
    std::vector<LineEvent> ev = p.pair->events();
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0].kind, LineEvent::Kind::Rts);
    EXPECT_FALSE(ev[0].on);
    EXPECT_EQ(ev[0].at - p.t0, 0ms);
    EXPECT_EQ(ev[1].kind, LineEvent::Kind::Rts);
    EXPECT_TRUE(ev[1].on);
    EXPECT_EQ(ev[1].at - p.t0, 9ms);
    EXPECT_EQ(ev[2].kind, LineEvent::Kind::Dtr);
    // Besides the stamped events, the pair keeps the last level of each line: RTS ended up, DTR
    // down.
    EXPECT_TRUE(p.pair->rts());
    EXPECT_FALSE(p.pair->dtr());

    // Errors and modem inputs come from the pair here and must reach the port's own queries
    // unchanged.
    p.pair->inject_errors(ce::kOverrun);
    p.pair->set_modem_status(ms::kCts | ms::kDsr);
    CommStatus st;
    ASSERT_TRUE(p.port->clear_error(st));
    EXPECT_EQ(st.errors, ce::kOverrun);
    std::uint32_t bits = 0;
    ASSERT_TRUE(p.port->modem_status(bits));
    EXPECT_EQ(bits, ms::kCts | ms::kDsr);
}

TEST(SerialPty, PurgeAndReopenLeaveNoStaleBytes) {
    PtyPort p;
    ASSERT_TRUE(p.port->set_timeouts({kMaxDword, 0, 0, 0, 0}));
    ASSERT_TRUE(p.pair->write("stale"));
    CommStatus st;
    ASSERT_TRUE(p.port->clear_error(st));
    EXPECT_EQ(st.in_queue, 5u);
    ASSERT_TRUE(p.port->purge(purge::kRxClear));
    EXPECT_EQ(p.read(10), "");
    ASSERT_TRUE(p.pair->write("d"));
    EXPECT_EQ(p.read(10), "d");

    ASSERT_TRUE(p.pair->write("left over"));
    // Closed before the second open, since a device that another port holds is refused as in use.
    p.port.reset();
    EXPECT_FALSE(p.pair->port_open());
    ASSERT_TRUE(Port::open("COM5", p.port));
    // The earlier time-outs went with the old Port object; without these the read of an empty line
    // could wait.
    ASSERT_TRUE(p.port->set_timeouts({kMaxDword, 0, 0, 0, 0}));
    // The 9 bytes left unread at the close must not reach the next user of the port.
    EXPECT_EQ(p.read(20), "");
}

TEST(SerialPty, FlushEndsWhenTheFarSideGoesWithOutputQueued) {
    // 0 means the far side is gone before the flush starts, 20 that it goes while the flush waits.
    for (const int gone_at_ms : {0, 20}) {
        SCOPED_TRACE(gone_at_ms);
        PtyPort p;
        p.write("unread"); // the far side never reads it
        // Destroying the pair closes the far side, with six bytes still unread.
        if (gone_at_ms == 0)
            p.pair.reset();
        // Otherwise it goes while the flush waits.
        timing::Thread box("box", [&] {
            if (gone_at_ms == 0)
                return;
            timing::sleep_until(p.t0 + std::chrono::milliseconds(gone_at_ms));
            p.pair.reset();
        });
        EXPECT_TRUE(p.port->flush());
        // The flush ends at the moment the far side goes, at 0 or 20 ms, and counts as success.
        EXPECT_EQ(p.elapsed_ms(), gone_at_ms);
        box.join();
        CommStatus st;
        ASSERT_TRUE(p.port->clear_error(st));
        // Bytes that nobody can read any more do not stay in the queue count.
        EXPECT_EQ(st.out_queue, 0u);
    }
}

TEST(SerialOpen, FailsClearlyForMissingBusyAndNonSerialDevices) {
    std::unique_ptr<PtyPair> pair;
    ASSERT_TRUE(PtyPair::create(pair));
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir_tmpl[] = "/tmp/serial_test_XXXXXX";
    ASSERT_NE(::mkdtemp(dir_tmpl), nullptr);
    std::string dir = dir_tmpl;
    std::string plain = dir + "/plain.txt";
    std::FILE* f = std::fopen(plain.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);

    struct Case {
        const char* what;
        std::string path;
        std::uint32_t code;
        std::string says;
    };
    std::unique_ptr<Port> holder;
    // COM6 and, in the last case, COM7 lead to the same device; holder keeps it open so the second
    // open is refused.
    ScopedPortPath busy_map(6, pair->slave_path());
    ASSERT_TRUE(Port::open("COM6", holder));
    const Case cases[] = {
        {"missing device", dir + "/ttyNone", kFileNotFound, dir + "/ttyNone"},
        {"not a terminal", plain, kFileNotFound, plain + " is not a serial device"},
        {"in use", pair->slave_path(), kAccessDenied, "in use"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedPortPath map(7, c.path);
        std::unique_ptr<Port> port;
        Result r = Port::open("COM7", port);
        // A missing device and a plain file share one code, so the message has to tell them apart.
        // It must also name the COM port the caller asked for.
        EXPECT_EQ(r.code, c.code);
        EXPECT_NE(r.message.find(c.says), std::string::npos) << r.message;
        EXPECT_NE(r.message.find("COM7"), std::string::npos) << r.message;
        EXPECT_EQ(port, nullptr);
    }
    std::unique_ptr<Port> port;
    EXPECT_EQ(Port::open("LPT1", port).code, kFileNotFound);
    std::filesystem::remove_all(dir);
}

TEST(SerialOpen, RejectsRatesTheLineCannotCarry) {
    std::unique_ptr<PtyPair> pair;
    ASSERT_TRUE(PtyPair::create(pair));
    pair->map_to(8);
    std::unique_ptr<Port> port;
    ASSERT_TRUE(Port::open("COM8", port));
    Settings s = port->settings();
    // Linux termios has no standard speed constant for 14400, so the line must refuse it and not
    // fall back to a nearby rate.
    s.baud = 14400;
    Result r = port->set_settings(s);
    EXPECT_EQ(r.code, kNotSupported);
    EXPECT_NE(r.message.find("14400"), std::string::npos);
    EXPECT_EQ(port->settings().baud, 9600u);
}

// A far side outside the pair helper (as a box in another process): the port polls the
// device. Real clock; the only waiting is for bytes already written.
TEST(SerialTermios, ReadsFromAnUnlinkedPtyOnTheRealClock) {
    int m = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(m, 0);
    ASSERT_EQ(::grantpt(m), 0);
    // The slave cannot be opened until the master has been granted and unlocked.
    ASSERT_EQ(::unlockpt(m), 0);
    // Copied into a string at once, as ptsname returns a static buffer that a later call may
    // overwrite.
    std::string slave = ::ptsname(m);
    std::unique_ptr<TermiosLine> line;
    Result r = TermiosLine::open(slave, line);
    ASSERT_TRUE(r) << r.message;
    Port port(std::move(line));
    ASSERT_TRUE(port.set_settings(Settings{}));
    // The 60000 ms is an upper bound for a stuck test; a read ends as soon as some bytes are
    // there.
    ASSERT_TRUE(port.set_timeouts({kMaxDword, kMaxDword, 60000, 0, 0}));
    ASSERT_EQ(::write(m, "hello", 5), 5);
    std::string got;
    // A read may return fewer than five bytes, so the pieces are joined. A count of 0 would mean
    // the time-out ran off and ends the test.
    while (got.size() < 5) {
        char buf[8];
        std::size_t n = 0;
        ASSERT_TRUE(port.read(buf, sizeof buf, n));
        ASSERT_GT(n, 0u);
        got.append(buf, n);
    }
    EXPECT_EQ(got, "hello");
    std::size_t written = 0;
    ASSERT_TRUE(port.write("ab", 2, written));
    char back[2];
    std::size_t have = 0;
    // The master can likewise deliver the two bytes one at a time.
    while (have < 2) {
        ssize_t k = ::read(m, back + have, 2 - have);
        ASSERT_GT(k, 0);
        have += static_cast<std::size_t>(k);
    }
    EXPECT_EQ(std::string(back, 2), "ab");
    ::close(m);
}

} // namespace
