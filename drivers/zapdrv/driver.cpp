/*
 * Runs the serial link to a box: loads the settings, opens and sets up the port, sends frames,
 * reads the replies and finds the rate at which the box answers. ensure_port() is the gate for a
 * logged-in client and ends in port_check(). send() writes a frame, and ack() and echo() then let
 * the output empty and read the reply through PortSource. fail() stores an error code and returns
 * false, so a method can return its result directly. port_index_ picks the current handle and
 * settings.baud_code the local rate, so a step that changes either affects the calls after it.
 */
#include "driver.h"

#include "zapdrv.h"

#include "boxctl/boxctl.h"
#include "boxctl/driver_files.h"
#include "portctl/portctl.h"

#include "dynlib/dynlib.h"
#include "inifile/inifile.h"
#include "serial/settings.h"
#include "timing/clock.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>

namespace zapdrv {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string upper(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

char output_char(const std::string& sw) {
    // sw must be NONE or have at least four characters, which load_settings() checks first; OUT2
    // gives '2'.
    return sw == "NONE" ? '-' : sw[3];
}

} // namespace

namespace {

// Serializes creation and release; the atomic pointer lets get() skip this lock once a driver
// exists.
std::mutex g_making;
std::atomic<Driver*> g_driver{nullptr};

// The state goes with the library: a library loaded again starts as a new process would.
struct ReleaseAtUnload {
    ~ReleaseAtUnload() { Driver::release(); }
} release_at_unload;

} // namespace

Driver& Driver::get() {
    Driver* d = g_driver.load(std::memory_order_acquire);
    if (d == nullptr) {
        std::lock_guard<std::mutex> g(g_making);
        // Read again under the lock, because another thread may have created the driver since the
        // first load; without this two could be made.
        d = g_driver.load(std::memory_order_relaxed);
        if (d == nullptr) {
            d = new Driver;
            g_driver.store(d, std::memory_order_release);
        }
    }
    return *d;
}

// References handed out by get() end here, so no caller may still be using one. A later get()
// builds a new driver.
void Driver::release() {
    std::lock_guard<std::mutex> g(g_making);
    Driver* d = g_driver.exchange(nullptr, std::memory_order_acq_rel);
    if (d == nullptr)
        return;
    {
        // This lock has its own scope because the mutex is a member of the driver: it must be
        // released before the delete.
        std::lock_guard<std::recursive_mutex> held(d->m);
        d->log.flush();
        (void)d->close_port();
    }
    delete d;
}

namespace {

// The code of a line's error flags, as the line-error query gives them.
std::uint8_t code_for_flags(std::uint32_t f, std::uint8_t fallback) {
    // Several flags can be set together and the first match wins, so an overrun with a frame error
    // reports the overrun. Flags that match no test give the fallback.
    if (f & serial::ce::kMode)
        return kErrLineQuery;
    if (f & serial::ce::kRxOver)
        return kErrRxOver;
    if (f & serial::ce::kOverrun)
        return kErrOverrun;
    if (f & serial::ce::kRxParity)
        return kErrParity;
    if (f & serial::ce::kFrame)
        return kErrFrame;
    if (f & serial::ce::kBreak)
        return kErrBreak;
    if (f & serial::ce::kTxFull)
        return kErrTxFull;
    return fallback;
}

} // namespace

std::string Driver::ini_path() const {
    return drivers::settings_file("ZAPRYX.INI").string();
}

std::string Driver::library_folder() const {
    return DYNLIB_THIS_MODULE_FOLDER();
}

std::string Driver::language_path() const {
    const std::string& p = settings.language;
    if (!p.empty() && p[0] == '/')
        return p;
    return library_folder() + "/" + p;
}

bool Driver::language_exists() const {
    // With an error_code a path that cannot be examined counts as no file instead of throwing.
    std::error_code ec;
    return fs::is_regular_file(language_path(), ec);
}

void Driver::load_settings(bool again) {
    if (settings_loaded_ && !again)
        return;
    // Set before reading, so a file that fails to load is not tried again until a caller passes
    // again as true.
    settings_loaded_ = true;
    inifile::IniFile ini{fs::path(ini_path())};
    inifile::IniDocument doc;
    (void)ini.Load(doc);
    const char* S = "Settings";
    Settings s;
    s.language = doc.ReadString(S, "LanguageWIN", "ZAPRYXWIN.UK");
    if (s.language.empty())
        s.language = "ZAPRYXWIN.UK";
    // A missing key takes its default and is not written; only an invalid value is rewritten.
    const std::string port = upper(doc.ReadString(S, "COMPort", "COM1"));
    // "com3" becomes COM3 and passes; COM5 and COM10 fail and give COM1. The digit must stay
    // within 1 to 4 because opening the port turns it into an index into handles_.
    const bool port_ok =
        port.size() == 4 && port.compare(0, 3, "COM") == 0 && port[3] >= '1' && port[3] <= '4';
    s.port = port_ok ? port : "COM1";
    const std::string sw = upper(doc.ReadString(S, "SwPort", "NONE"));
    const bool sw_ok = sw == "NONE" || (sw.size() == 4 && sw.compare(0, 3, "OUT") == 0 &&
                                        sw[3] >= '0' && sw[3] <= '4');
    s.output = sw_ok ? output_char(sw) : '-';
    const std::string k = upper(doc.ReadString(S, "KestrumSwitch", "NONE"));
    const bool k_ok = k == "INT" || k == "EXT" || k == "NONE";
    s.kestrum = k_ok ? k : "NONE";
    const std::string baud = doc.ReadString(S, "Baudrate", "19200");
    int code = -1;
    // The code is the position of the text in kRateTexts. Without a match it stays -1, which
    // selects code 0 and has the key rewritten below.
    for (int i = 0; i < 5; ++i)
        if (baud == kRateTexts[i])
            code = i;
    s.baud_code = code < 0 ? 0 : code;
    s.log = doc.ReadString(S, "DRVLOG", "");
    s.hex = doc.ReadInteger(S, "HEXLOG", 0) != 0;
    s.delayed = doc.ReadInteger(S, "DELAYEDLOG", 0) != 0;
    if (!port_ok || !sw_ok || !k_ok || code < 0) {
        // Invalid or missing values are written back with their defaults.
        (void)ini.Update([&](inifile::IniDocument& d) {
            if (!port_ok)
                (void)d.WriteString(S, "COMPort", "COM1");
            if (!sw_ok)
                (void)d.WriteString(S, "SwPort", "NONE");
            if (!k_ok)
                (void)d.WriteString(S, "KestrumSwitch", "NONE");
            if (code < 0)
                (void)d.WriteString(S, "Baudrate", "19200");
            return inifile::Status::Ok();
        });
    }
    // Replaces the settings as a whole: on a reload, a baud_code adopted by box_search() gives way
    // to the one from the file.
    settings = s;
    // A language file that does not exist gives way to the default beside the library.
    if (!language_exists())
        settings.language = "ZAPRYXWIN.UK";
    log.configure(s.log, s.hex, s.delayed);
    if (!s.log.empty() && !warned_log_) {
        warned_log_ = true;
        log.text("\r\nWARNING: DRVLOG enabled in ZAPRYX.INI");
        log.text("\r\nDebug Log to ZAPRYX driver 2.25");
    }
}

// Always returns false, also for code 0, which clears the error without logging. Other codes flush
// the log, so a delayed log reaches the file together with the error that ended it.
bool Driver::fail(std::uint8_t e) {
    error = e;
    if (e != 0) {
        log.text("Error=" + std::to_string(e) + "\r\n");
        log.flush();
    }
    return false;
}

std::shared_ptr<serial::Port> Driver::port() const {
    // A negative index means there is no current port; a failed open and close_port() both set -3.
    // Callers must test the result for null.
    if (port_index_ < 0)
        return nullptr;
    return serial::port_of(handles_[static_cast<std::size_t>(port_index_)]);
}

std::uint8_t Driver::line_error_code(std::uint8_t fallback) {
    // This value stands when the line cannot be queried, and leads to kErrLineQuery.
    std::uint32_t flags = serial::ce::kMode;
    if (auto p = port()) {
        serial::CommStatus cs;
        if (p->clear_error(cs))
            flags = cs.errors;
    }
    line_flags = flags;
    // No flags after a timeout means that the line is in order but nothing came, so kErrLine
    // becomes kErrNoReply. Another fallback, such as kErrWrite, is kept.
    if (flags == 0)
        return fallback == kErrLine ? kErrNoReply : fallback;
    return code_for_flags(flags, fallback);
}

bool Driver::apply_rate() {
    auto p = port();
    if (!p)
        return fail(kErrPortSettings);
    serial::Settings st;
    // The 9600 only completes the text to be parsed; the rate for baud_code replaces it below.
    if (!serial::build_settings(settings.port + ":9600,n,8,1", st))
        return fail(kErrBuildSettings);
    st.dtr = serial::DtrControl::Enable;
    st.rts = serial::RtsControl::Disable;
    st.baud = kRates[settings.baud_code];
    if (!p->set_settings(st))
        return fail(kErrPortSettings);
    return true;
}

// Translates the error of a failed open into a driver code. Two of the cases also fetch the line
// flags, so that a specific cause such as a parity error is reported before the general write or
// line error.
bool Driver::map_open_error(std::uint32_t e) {
    switch (e) {
    case 0x20000002:
        return fail(kErrArgument);
    case 0x20000003:
        return fail(kErrNoReply);
    case 0x20000004:
        line_flags = KestrumGetCommError();
        return fail(code_for_flags(line_flags, kErrWrite));
    case 0x20000005:
        return fail(kErrPortSettings);
    case 0x20000006:
        return fail(kErrBuildSettings);
    case 0x20000007:
        line_flags = KestrumGetCommError();
        return fail(code_for_flags(line_flags, kErrLine));
    default:
        return fail(kErrOpen);
    }
}

namespace {

// The kestrum setting chooses the open call, and the error must come from the matching last-error
// call. The error value means something only when the handle is kNoHandle; otherwise it is 0.
serial::Handle switched_open(const Settings& s, bool force, std::uint32_t& error) {
    const std::uint32_t rw = 0xC0000000u, existing = 3;
    serial::Handle h;
    if (s.kestrum != "NONE") {
        h = KestrumSwitchCreateFile(s.port.c_str(), rw, 0, nullptr, existing, 0, 0, s.output,
                                    s.kestrum.c_str(), force ? 1 : 0);
        error = h == serial::kNoHandle ? KestrumGetLastError() : 0;
    } else {
        h = SwitchCreateFile(s.port.c_str(), rw, 0, nullptr, existing, 0, 0, s.output,
                             force ? 1 : 0);
        error = h == serial::kNoHandle ? SwitchGetLastError() : 0;
    }
    return h;
}

bool setup_port(serial::Port& p) {
    serial::Timeouts to;
    // In the Win32 timeout scheme a maximum read interval with zero read totals makes a read
    // return at once with what is queued. The waiting is done by the callers, and drain() needs
    // such a read to find its end.
    to.read_interval = serial::kMaxDword;
    // Write time grows with length: 100 bytes get 100 * 8 + 1500 = 2300 ms.
    to.write_multiplier = 8;
    to.write_constant = 1500;
    return p.set_timeouts(to) && p.setup_queues(1024, 2048);
}

} // namespace

bool Driver::open_port() {
    std::uint32_t e = 0;
    const serial::Handle h = switched_open(settings, true, e);
    if (h == serial::kNoHandle) {
        port_index_ = -3;
        return map_open_error(e);
    }
    // COM1 gives index 0 and COM4 index 3. The index must be set before port() and apply_rate(),
    // which look the handle up through it.
    port_index_ = settings.port[3] - '1';
    handles_[static_cast<std::size_t>(port_index_)] = h;
    auto p = port();
    if (!p || !setup_port(*p))
        return fail(kErrPortSettings);
    return apply_rate();
}

// Tries an open without force. A new handle needs the full setup; 0x20000001 with a usable port()
// means the present one stays in use; the remaining codes of the range, or 0x20000001 without a
// port, go to the forced open_port().
bool Driver::port_check() {
    std::uint32_t e = 0;
    const serial::Handle h = switched_open(settings, false, e);
    if (h == serial::kNoHandle) {
        if (e == 0x20000001 && port())
            return true;
        port_index_ = -3;
        if ((e >= 0x20000001 && e <= 0x20000007))
            return open_port();
        return fail(kErrOpen);
    }
    port_index_ = settings.port[3] - '1';
    handles_[static_cast<std::size_t>(port_index_)] = h;
    auto p = port();
    if (!p || !setup_port(*p))
        return fail(kErrPortSettings);
    if (!apply_rate())
        return false;
    // This echo is only a probe: its result is ignored and the previous error restored, so a
    // silent box does not make the port check fail.
    const std::uint8_t keep = error;
    (void)echo(false);
    error = keep;
    return true;
}

bool Driver::ensure_port() {
    load_settings();
    if (client == 0)
        return fail(kErrNotLoggedIn);
    return port_check();
}

// The index is reset even if closing fails. A second call finds no port and returns true.
bool Driver::close_port() {
    bool ok = true;
    if (port_index_ >= 0) {
        serial::Handle& h = handles_[static_cast<std::size_t>(port_index_)];
        ok = bool(serial::close_handle(h));
        h = serial::kNoHandle;
    }
    port_index_ = -3;
    return ok;
}

// Discards the input that has already arrived, logging it on the way. It does not wait, so bytes
// still on their way can turn up later; long_drain() is for those.
void Driver::drain() {
    auto p = port();
    if (!p)
        return;
    std::uint8_t b;
    std::size_t got = 0;
    while (p->read(&b, 1, got) && got == 1)
        log.received(b);
}

void Driver::long_drain() {
    auto p = port();
    if (!p)
        return;
    // Ends after 20 ms of quiet or, tested between drains, after 1000 ms, so that a box that keeps
    // sending cannot hold the caller here.
    const auto end = timing::now() + 1000ms;
    for (;;) {
        drain();
        const auto quiet = std::min(end, timing::now() + 20ms);
        if (!p->line().wait_readable(&quiet) || timing::now() >= end)
            return;
        if (p->line().input_queue() == 0)
            return;
    }
}

void Driver::wait_input(int ms) {
    auto p = port();
    if (!p || ms <= 0)
        return;
    const auto deadline = timing::now() + std::chrono::milliseconds(ms);
    while (p->line().input_queue() == 0) {
        // Both tests are needed: a wait that ends early without input goes round again until the
        // deadline has really passed. Nothing is read here, and the caller is not told whether
        // input came.
        if (!p->line().wait_readable(&deadline) && timing::now() >= deadline)
            return;
    }
}

// ack() and echo() call this before reading, so the time for the reply is not used up by a frame
// still being sent.
bool Driver::wait_output_empty() {
    auto p = port();
    if (!p)
        return fail(kErrLineQuery);
    const auto deadline = timing::now() + 1000ms;
    while (p->line().output_queue() != 0) {
        if (!p->line().wait_sent(&deadline) && timing::now() >= deadline)
            return fail(kErrDrain);
    }
    return true;
}

bool PortSource::next(std::uint8_t& b, std::uint8_t& error) {
    auto p = d_.port();
    if (!p) {
        error = kErrLineQuery;
        return false;
    }
    // The deadline starts anew with each call, so reply_timeout_ms limits the gap before one byte,
    // not the length of the whole reply.
    const auto deadline = timing::now() + std::chrono::milliseconds(d_.reply_timeout_ms);
    for (;;) {
        std::size_t got = 0;
        if (p->read(&b, 1, got) && got == 1) {
            d_.log.received(b);
            return true;
        }
        if (!p->line().wait_readable(&deadline) && timing::now() >= deadline) {
            // A byte may have come in between the last read and the deadline; this last read keeps
            // it from being reported as a missing reply.
            std::size_t late = 0;
            if (p->read(&b, 1, late) && late == 1) {
                d_.log.received(b);
                return true;
            }
            error = d_.line_error_code(kErrLine);
            return false;
        }
    }
}

bool Driver::write_all(const std::vector<std::uint8_t>& bytes, std::size_t& written,
                       std::uint32_t& system_error) {
    written = 0;
    system_error = 0;
    auto p = port();
    if (!p) {
        system_error = serial::kInvalidHandle;
        return false;
    }
    serial::Result r = p->write(bytes.data(), bytes.size(), written);
    system_error = r.code;
    // A short write counts as a failure even if the port reports success; system_error may then
    // hold no failure code.
    return r && written == bytes.size();
}

// Writes the frame and, if that fails, tries to recover once: pause, clear the line errors, drop
// the input, set up or reopen the port, then send the whole frame again. True means only that the
// bytes were accepted; the reply is the caller's business.
bool Driver::send(const Frame& frame) {
    const std::vector<std::uint8_t> bytes = frame.finish();
    // From this index on the bytes appear in the log as stars, here and in the retransmit text.
    // The bytes written to the port are not changed.
    const std::size_t secret = frame.secret_begin();
    auto log_frame = [&] {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (i >= secret)
                log.sent_masked();
            else
                log.sent(bytes[i]);
        }
    };
    log_frame();
    std::size_t written = 0;
    std::uint32_t system_error = 0;
    if (write_all(bytes, written, system_error))
        return true;
    timing::sleep_for(1000ms);
    serial::CommStatus cs;
    if (auto p = port())
        (void)p->clear_error(cs);
    line_flags = cs.errors;
    drain();
    if (port_open()) {
        if (auto p = port())
            (void)setup_port(*p);
        (void)apply_rate();
    } else {
        (void)open_port();
    }
    char buf[160];
    std::snprintf(buf, sizeof buf, "WriteComm failed with error: %ld\r\n", long(system_error));
    log.text(buf);
    std::snprintf(buf, sizeof buf, "CommError: Error=0x%08lX InQue=%ld OutQue=%ld Mode=0x%08lX\r\n",
                  static_cast<unsigned long>(cs.errors), long(cs.in_queue), long(cs.out_queue),
                  0ul);
    log.text(buf);
    std::string again = "Retransmitting: ";
    for (std::size_t i = 0; i < bytes.size() && bytes.size() < 499; ++i) {
        if (i >= secret) {
            again += "** ";
        } else {
            std::snprintf(buf, sizeof buf, "%02X ", bytes[i]);
            again += buf;
        }
    }
    log.text(again);
    // A frame of 498 bytes is listed and sent again; from 499 bytes on it is neither, and the send
    // fails.
    if (bytes.size() >= 499) {
        log.text("... failed - retry buffer overflow\r\n");
        return fail(line_error_code(kErrWrite));
    }
    if (write_all(bytes, written, system_error)) {
        log.text("... succeded\r\n");
        return true;
    }
    std::snprintf(buf, sizeof buf, "... failed with error: %ld\r\n", long(system_error));
    log.text(buf);
    return fail(line_error_code(kErrWrite));
}

// One attempt, without the recovery of send(). The text is logged in full, so it must not hold
// anything that needs masking.
bool Driver::send_raw(const std::string& text) {
    for (char c : text)
        log.sent(static_cast<std::uint8_t>(c));
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    std::size_t written = 0;
    std::uint32_t system_error = 0;
    if (!write_all(bytes, written, system_error))
        return fail(line_error_code(kErrWrite));
    return true;
}

bool Driver::ack(const Frame& frame, int wait_ms) {
    if (!send(frame))
        return false;
    // Gives a slow command up to wait_ms to start its answer, before the shorter wait per byte in
    // PortSource applies. It ends as soon as input is queued.
    if (wait_ms > 0)
        wait_input(wait_ms);
    if (!wait_output_empty())
        return false;
    PortSource src(*this);
    ReplyReader r(src);
    if (!r.expect_ack()) {
        if (r.error() == kErrReplyType)
            long_drain(); // the rest of a reply of another kind must not answer the next frame
        return fail(r.error());
    }
    if (log.enabled()) {
        // Whatever follows an acknowledge at once is logged apart.
        auto p = port();
        // One deadline covers the whole loop. With the log on, an acknowledged frame can therefore
        // take about 200 ms longer, and the bytes read here are gone for the next reader.
        const auto until = timing::now() + 200ms;
        std::string extra;
        while (p && (p->line().input_queue() > 0 || p->line().wait_readable(&until)) &&
               timing::now() <= until) {
            std::uint8_t b;
            std::size_t got = 0;
            if (!(p->read(&b, 1, got) && got == 1))
                break;
            extra += static_cast<char>(b);
        }
        if (!extra.empty())
            log.text("\r\nExtra chars(\r\n" + extra + ")\r\n");
    }
    return true;
}

// Asks the box for a sign of life. Without strict a refusal with error 52 also passes, because it
// shows that both ends understand each other at this rate; with strict only an acknowledge does.
bool Driver::echo(bool strict) {
    Frame f(165);
    if (!send(f))
        return false;
    if (!wait_output_empty())
        return false;
    PortSource src(*this);
    ReplyReader r(src);
    if (r.expect_ack())
        return true;
    if (!strict && r.refused() && r.error() == 52)
        return true; // a box that refuses the echo still answers
    return fail(r.error());
}

// The request and its acknowledge still travel at the old rate, so the local end may change only
// afterwards. After the pause, input from the changeover is dropped and an echo tests the new
// rate. If that fails, baud_code already holds the new code and the caller must put it right.
bool Driver::set_rate_both(int code) {
    Frame f(166);
    f.byte(code);
    if (!ack(f))
        return false;
    timing::sleep_for(100ms);
    drain();
    settings.baud_code = code;
    if (!apply_rate())
        return false;
    return echo(false);
}

bool Driver::try_rate(int code) {
    settings.baud_code = code;
    if (!apply_rate())
        return false;
    drain();
    if (echo(false))
        return true;
    // kErrNoReply means silence without line errors, so a repeat is skipped. After another error
    // the echo gets a second chance.
    if (error != kErrNoReply && echo(false))
        return true;
    drain();
    // This text goes out without a frame. Its reply is read only to take it off the line; the echo
    // below decides whether the rate works.
    if (send_raw("@6550%1\r")) {
        (void)wait_output_empty();
        PortSource src(*this);
        ReplyReader r(src);
        (void)r.text_reply();
    }
    return echo(false);
}

bool Driver::box_search() {
    const int configured = settings.baud_code;
    // Trying a rate moves only the local end: a search that gives up keeps the configured
    // code, so that GetComSettings and the next search still start from it.
    auto give_up = [&] {
        settings.baud_code = configured;
        return false;
    };
    bool found = false;
    // Stops at the first code that answers and leaves it in settings.baud_code, so the switch to
    // the configured rate below is requested at a rate the box understands.
    for (int c = 4; c >= 0 && !found; --c)
        found = try_rate(c);
    if (!found)
        return give_up();
    if (set_rate_both(configured))
        return true;
    // A failed switch can leave the two ends at different rates. After the pause contact is sought
    // at code 4 only, here and again after the loop below.
    timing::sleep_for(2500ms);
    if (!try_rate(4))
        return give_up();
    // Example: codes 4, 3 and 2 work and 1 fails. last is then 2, and after contact at code 4 the
    // rate for 2 is set on both ends. If 4 itself fails, last stays -1 and 4 is adopted.
    int last = -1;
    bool all = true;
    for (int c = 4; c >= 0; --c) {
        if (!set_rate_both(c)) {
            all = false;
            break;
        }
        last = c;
    }
    if (all) {
        settings.baud_code = 0;
        return true; // code 0 is now set on both ends
    }
    timing::sleep_for(2500ms);
    if (!try_rate(4))
        return give_up();
    // The last code that worked becomes the configured one, whether or not it takes now.
    const int adopted = last < 0 ? 4 : last;
    const bool ok = set_rate_both(adopted);
    // Needed when the switch fails before its acknowledge, since baud_code would then still be the
    // 4 from try_rate().
    settings.baud_code = adopted;
    return ok;
}

bool Driver::find_box() {
    if (!port_open()) {
        if (!open_port())
            return false;
        if (echo(true))
            return true;
        // The output did not empty, so other rates are not tried.
        if (error == kErrDrain)
            return false;
        if (error != kErrNoReply && echo(true))
            return true;
        // Only 0 or a code above 100 starts the search. With a refusal of 52 it is skipped, the
        // loose echo below passes and the strict one at the end returns the 52 to the caller.
        if (error == 0 || error > 100) {
            if (!box_search())
                return false;
        }
    } else if (!port_check()) {
        return false;
    }
    if (!echo(false)) {
        const std::uint8_t e = error;
        port_index_ = -3;
        if (!open_port())
            return false;
        if (e == 0 || e > 100) {
            if (!box_search())
                return false;
        }
    }
    // The last word is a strict echo: success means that the box acknowledged, not merely that it
    // answered.
    return echo(true);
}

} // namespace zapdrv
