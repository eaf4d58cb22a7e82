// The audiometer-switch library: selection commands, acknowledges and the baud recovery.
#include "portctl.h"

#include "boxctl/boxctl.h"
#include "boxctl/driver_files.h"

#include "inifile/inifile.h"
#include "serial/handles.h"
#include "serial/settings.h"
#include "timing/clock.h"

#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace portctl {
namespace {

using namespace std::chrono_literals;

// Indexed by the baud code, which also goes to the audiometer in the @7630% command, so the order
// must stay.
constexpr std::uint32_t kRates[3] = {38400, 19200, 9600};

// Shared by the whole process and guarded by m, which the exported calls hold throughout, serial
// exchange included.
struct State {
    std::recursive_mutex m;
    std::array<serial::Handle, 4> handles{serial::kNoHandle, serial::kNoHandle, serial::kNoHandle,
                                          serial::kNoHandle};
    int last_port = -1;
    // Three blanks match none of the accepted names, so a first selection is never taken for a
    // repeated one.
    std::string selected = "   ";
    int baud_code = 2;
    std::uint32_t line_errors = 0;
    std::string log_path;
};

// Never destroyed, so a thread still running while the process exits finds a valid mutex.
State& state() {
    static State* s = new State;
    return *s;
}

thread_local std::uint32_t t_last_error = 0;
// Kept per thread while the values go to the shared State: the first call of each new thread reads
// the file again for all.
thread_local bool t_settings_read = false;

void read_settings() {
    if (t_settings_read)
        return;
    t_settings_read = true;
    State& s = state();
    inifile::IniFile ini(drivers::settings_file("KESTRUM.INI"));
    const std::string baud = ini.ReadString("Settings", "Baudrate", "9600");
    // An unknown rate such as 57600 gives code 2 (9600), and the file is then rewritten to match.
    s.baud_code = baud == "38400" ? 0 : baud == "19200" ? 1 : 2;
    if (baud != "38400" && baud != "19200" && baud != "9600")
        (void)ini.WriteString("Settings", "Baudrate", "9600");
    s.log_path = ini.ReadString("Settings", "DRVLOG", "");
}

void log_raw(std::string_view bytes) {
    drivers::append_to_file(state().log_path, bytes);
}

// One opened line to the audiometer.
class Line {
public:
    explicit Line(std::shared_ptr<serial::Port> port) : port_(std::move(port)) {}

    std::uint32_t error = 0;

    // The string supplies only the frame format; its 9600 is replaced by the rate of the code,
    // which must be 0 to 2.
    bool apply(const std::string& name, int code) {
        serial::Settings st;
        if (!serial::build_settings(name + ":9600,n,8,1", st))
            return fail(kBuildLineFailed);
        st.dtr = serial::DtrControl::Enable;
        st.rts = serial::RtsControl::Disable;
        st.baud = kRates[code];
        if (!port_->set_settings(st))
            return fail(kSetLineFailed);
        return true;
    }

    // The one-second limit applies to each byte, so a long reply may take longer in total as long
    // as no gap reaches a second.
    bool read_char(std::uint8_t& c) {
        const auto deadline = timing::now() + 1000ms;
        for (;;) {
            std::size_t got = 0;
            if (port_->read(&c, 1, got) && got == 1) {
                log_raw(std::string_view(reinterpret_cast<const char*>(&c), 1));
                if (c == '\r')
                    log_raw("\n\r\n");
                return true;
            }
            // A wait that ends early without data just leads to another read. Only after the
            // deadline are the line's errors fetched, and they take precedence over a plain
            // missing answer.
            if (!port_->line().wait_readable(&deadline) && timing::now() >= deadline) {
                serial::CommStatus cs;
                (void)port_->clear_error(cs);
                if (cs.errors != 0) {
                    state().line_errors = cs.errors;
                    return fail(kReadLineError);
                }
                return fail(kNoAnswer);
            }
        }
    }

    // The added line feed goes to the log only. A partly accepted command counts as failed.
    bool write(const std::string& cmd) {
        std::string logged = cmd;
        if (!logged.empty() && logged.back() == '\r')
            logged += '\n';
        log_raw(logged);
        std::size_t put = 0;
        serial::Result r = port_->write(cmd.data(), cmd.size(), put);
        if (!r || put != cmd.size()) {
            serial::CommStatus cs;
            (void)port_->clear_error(cs);
            state().line_errors = cs.errors;
            return fail(kWriteFailed);
        }
        return true;
    }

    bool until(std::uint8_t want) {
        std::uint8_t c = 0;
        do {
            if (!read_char(c))
                return false;
        } while (c != want);
        return true;
    }

    // Bytes between the three marks are skipped, so "@12A\r" is accepted; a reply without an A
    // keeps reading until the line falls silent.
    bool wait_ack() { return until('@') && until('A') && until('\r'); }

    // Old input is dropped first, otherwise the rest of an earlier reply could pass for the
    // answer. Any text between '@' and the carriage return will do.
    bool probe() {
        drain();
        return write("@?\r") && until('@') && until('\r');
    }

    void drain() {
        std::uint8_t b;
        std::size_t got = 0;
        while (port_->read(&b, 1, got) && got == 1) {
        }
    }

    bool select(const std::string& name) { return write("@7210%" + name + "\r") && wait_ack(); }

    // Changes this side's rate only and tests it with a real selection, so success leaves AUD
    // selected; the wanted name has to be sent again afterwards.
    bool try_local(const std::string& port_name, int code) {
        drain();
        if (!apply(port_name, code))
            return false;
        return select("AUD");
    }

    // Both ends must already share a rate. The command and its acknowledge travel at the old rate,
    // and only then does the port move to the new one, where the probe confirms it.
    bool switch_audiometer(const std::string& port_name, int code) {
        drain();
        if (!probe())
            return false;
        if (!write("@7630%" + std::to_string(code) + "\r") || !wait_ack())
            return false;
        if (!apply(port_name, code))
            return false;
        return probe();
    }

    bool recover(const std::string& port_name, int k) {
        if (probe())
            return true;
        // Row k lists the two codes other than k: for k = 2 (9600) it tries 19200, then 38400. The
        // first rate that answers is used to order the audiometer back to k.
        static constexpr int kOrder[3][2] = {{1, 2}, {2, 0}, {1, 0}};
        for (int c : kOrder[k]) {
            if (try_local(port_name, c))
                return switch_audiometer(port_name, k);
        }
        return false;
    }

    // Waits a second at most and reports nothing; an output queue that does not empty in time is
    // no error here.
    void wait_sent() {
        const auto deadline = timing::now() + 1000ms;
        while (port_->line().output_queue() != 0 && port_->line().wait_sent(&deadline)) {
        }
    }

private:
    bool fail(std::uint32_t e) {
        error = e;
        return false;
    }
    std::shared_ptr<serial::Port> port_;
};

std::intptr_t fail(std::uint32_t e) {
    t_last_error = e;
    return serial::kNoHandle;
}

} // namespace
} // namespace portctl

using namespace portctl;

PORTCTL_API std::intptr_t KestrumSwitchCreateFile(const char* file_name, std::uint32_t access,
                                                  std::uint32_t share, void* security,
                                                  std::uint32_t disposition, std::uint32_t flags,
                                                  std::intptr_t templ, char output,
                                                  const char* switch_name, std::int32_t force) {
    try {
        State& s = state();
        std::lock_guard<std::recursive_mutex> g(s.m);
        read_settings();
        const std::string name = switch_name ? switch_name : "";
        // Checked before the port is touched, so a bad name changes neither the switch box nor the
        // audiometer.
        if (name != "AUD" && name != "INT" && name != "EXT")
            return fail(kBadSwitchName);
        const std::intptr_t h = SwitchCreateFile(file_name, access, share, security, disposition,
                                                 flags, templ, output, force);
        if (h == serial::kNoHandle) {
            const std::uint32_t e = SwitchGetLastError();
            // This code means the output is already set and the port open, so the call goes on
            // with the handle stored earlier.
            if (e != boxctl::kAlreadySelected)
                return fail(e);
        }
        // The name is COM1..COM4 once SwitchCreateFile took it (or found it open).
        const int index = file_name[3] - '1';
        // A handle returned here means the port was opened or its output switched, so the earlier
        // selection no longer counts and the command must be sent. COM3 uses slot 2.
        if (h != serial::kNoHandle) {
            s.handles[index] = h;
            force = 1;
        }
        s.last_port = index;
        const serial::Handle handle = s.handles[index];
        // The stored handle may have been closed since, for instance when another process asked
        // for the port.
        auto port = serial::port_of(handle);
        if (!port)
            return fail(kNoAnswer);
        if (!force && name == s.selected)
            return fail(kAlreadySelected);
        s.selected = name;
        log_raw("\r\n");
        Line line(port);
        const std::string port_name(file_name, 4);
        if (!line.apply(port_name, s.baud_code))
            return fail(line.error);
        // The result of recover is ignored because the second select decides. It is needed even
        // after a successful recovery, which may have left AUD selected.
        if (!line.select(name)) {
            (void)line.recover(port_name, s.baud_code);
            if (!line.select(name))
                return fail(line.error);
        }
        line.wait_sent();
        timing::sleep_for(5ms);
        t_last_error = 0;
        return handle;
    } catch (...) {
        return fail(kWriteFailed);
    }
}

// Reading does not clear the value, and it is common to all threads, unlike KestrumGetLastError.
PORTCTL_API std::uint32_t KestrumGetCommError(void) {
    State& s = state();
    std::lock_guard<std::recursive_mutex> g(s.m);
    return s.line_errors;
}

PORTCTL_API std::uint32_t KestrumGetLastError(void) {
    return t_last_error;
}

// Handles are forgotten, not closed. Only the calling thread's settings flag is cleared, so its
// next call reads the file again.
PORTCTL_API void KestrumReset(void) {
    State& s = state();
    std::lock_guard<std::recursive_mutex> g(s.m);
    s.handles.fill(serial::kNoHandle);
    s.last_port = -1;
    s.selected = "   ";
    s.baud_code = 2;
    s.line_errors = 0;
    s.log_path.clear();
    t_settings_read = false;
    t_last_error = 0;
}
