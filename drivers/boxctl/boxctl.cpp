// The switch-box driver: port sharing, the per-thread message endpoints, the exports.
#include "boxctl.h"

#include "driver_files.h"
#include "pulse_train.h"

#include "inifile/inifile.h"
#include "ipc/messages.h"
#include "ipc/named_mutex.h"
#include "ipc/shared_memory.h"
#include "serial/handles.h"
#include "timing/clock.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <array>
#include <atomic>
#include <cctype>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace boxctl {
namespace {

using namespace std::chrono_literals;

constexpr const char* kBlockName = "BOXCTLCOMPort";
constexpr const char* kBlockLockName = "BOXCTLCOMPort lock";
constexpr const char* kStreamMutexName = "BOXCTL Stream control";
// Four 4-byte handles followed by four 4-byte owners, one of each per port.
constexpr std::size_t kBlockSize = 32;
constexpr auto kCloseAnswerTimeout = 5s;

// Kept per thread, so a call on one thread does not change the error another thread is about to
// read.
thread_local std::uint32_t t_last_error = 0;

void set_error(std::uint32_t e) {
    t_last_error = e;
}

// Listeners and senders both derive the name from the token, so a token stored in the shared block
// is enough to reach its window from another process.
std::string endpoint_name(std::uint32_t token) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "BOXCTL message window %08" PRIX32, token);
    return buf;
}

// One port's entry of the shared block.
struct Entry {
    // The handle has meaning only in the process that opened it; others use the owner token to ask
    // for the port. Owner 0 marks a free port.
    std::uint32_t handle = 0;
    std::uint32_t owner = 0;
};

// State of the process, shared by its threads. `m` guards the flags and the creation of the stream
// mutex, while the shared block has a lock of its own that works across processes. Where locks
// nest, `m` is taken first, then log_m or the block's lock; keep that order.
struct State {
    std::mutex m;
    bool initialised = false;
    std::mutex log_m; // guards log_path only, so a line can be logged under `m`
    std::string log_path;
    bool serlatch = true;
    ipc::SharedMemory block;
    ipc::NamedMutex block_lock;
    std::unique_ptr<ipc::NamedMutex> stream; // created by the first EnterStream
    // A blank means no output is known to be selected; '-' records an open that asked for no
    // switching.
    std::array<char, 4> selected{' ', ' ', ' ', ' '};
    // Set when a close request has been handled, and used up by the next SwitchCreateFile that has
    // a hook to inform.
    std::array<bool, 4> released{};
    // True between EnterStream and ExitStream. A close request arriving meanwhile is logged but
    // still carried out.
    std::array<bool, 4> busy{};
    std::optional<timing::TimePoint> last_rts;
    std::uint32_t hook = 0; // endpoint of a port hook that announced itself
    std::uint32_t next_window = 1;
};

State& state() {
    static State* s = new State; // thread endpoints may still use it while statics go
    return *s;
}

void log_line(const std::string& text) {
    State& s = state();
    std::string path;
    {
        // Only the copy of the path is made under the lock; the file is written after it is
        // released.
        std::lock_guard<std::mutex> g(s.log_m);
        path = s.log_path;
    }
    drivers::append_to_file(path, text + "\r\n");
}

void logf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void logf(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    // A formatted line longer than 511 characters is cut to fit the buffer.
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    log_line(buf);
}

// The block's numbers are put together byte by byte, lowest byte first, so neither alignment nor
// the machine's byte order matters.
std::uint32_t get32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = std::uint8_t(v >> (8 * i));
}

// Reads and writes of the shared block, one port's entry at a time under the block's lock,
// so that two processes changing different ports never undo each other's change.
Entry get_entry(int port) {
    State& s = state();
    Entry e;
    // Without a shared block every port looks free, and save_entry does nothing, so the driver
    // goes on without sharing.
    if (!s.block.IsOpen())
        return e;
    s.block_lock.Lock();
    const auto* p = static_cast<const std::uint8_t*>(s.block.data());
    e.handle = get32(p + 4 * port);
    // Owners start after the 16 bytes of handles: port index 2 has its handle at byte 8 and its
    // owner at byte 24.
    e.owner = get32(p + 16 + 4 * port);
    s.block_lock.Unlock();
    return e;
}

void save_entry(int port, Entry e) {
    State& s = state();
    if (!s.block.IsOpen())
        return;
    s.block_lock.Lock();
    auto* p = static_cast<std::uint8_t*>(s.block.data());
    put32(p + 4 * port, e.handle);
    put32(p + 16 + 4 * port, e.owner);
    s.block_lock.Unlock();
}

// Does its work once and again only after BoxctlReset. The lock is opened before the block, and
// the block only if that succeeded, so an open block implies an open lock.
void init() {
    State& s = state();
    std::lock_guard<std::mutex> g(s.m);
    if (s.initialised)
        return;
    s.initialised = true;
    inifile::IniFile ini(drivers::settings_file("BOXCTL.INI"));
    {
        std::lock_guard<std::mutex> lg(s.log_m);
        s.log_path = ini.ReadString("Settings", "DRVLOG", "");
    }
    const std::string hook = ini.ReadString("Settings", "Install_SERLATCH", "YES");
    // Anything but an exact NO counts as on. A value that is neither YES nor NO, such as "no", is
    // also written back as YES.
    s.serlatch = hook != "NO";
    if (hook != "YES" && hook != "NO")
        (void)ini.WriteString("Settings", "Install_SERLATCH", "YES");
    if (ipc::Status st = s.block_lock.Open(kBlockLockName); !st)
        drivers::append_to_file(s.log_path,
                                "Could not Create file-mapping COM: " + st.message + "\r\n");
    else if (ipc::Status st2 = s.block.Open(kBlockName, kBlockSize); !st2)
        drivers::append_to_file(s.log_path,
                                "Could not Create file-mapping COM: " + st2.message + "\r\n");
    char buf[96];
    std::snprintf(buf, sizeof buf, "DLL_PROCESS_ATTACH called by P=0x%08X\r\n",
                  unsigned(::getpid()));
    drivers::append_to_file(s.log_path, buf);
}

// Accepts exactly COM1 to COM4 in either case and gives 0 to 3: "com3" becomes 2, while "COM10"
// fails on its length. The index is left alone on failure.
bool port_index(const char* name, int& index) {
    if (!name || std::strlen(name) != 4)
        return false;
    if (std::toupper(static_cast<unsigned char>(name[0])) != 'C' ||
        std::toupper(static_cast<unsigned char>(name[1])) != 'O' ||
        std::toupper(static_cast<unsigned char>(name[2])) != 'M')
        return false;
    if (name[3] < '1' || name[3] > '4')
        return false;
    index = name[3] - '1';
    return true;
}

// Closes a port only for the window that owns it. The handle is closed before the entry is
// cleared; the other way round, another process could see the port as free while it was still
// open.
void close_owned(int port, std::uint32_t token) {
    Entry e = get_entry(port);
    if (e.owner != token)
        return;
    logf("Before CloseHandle HANDLE=%" PRIu32, e.handle);
    (void)serial::close_handle(static_cast<serial::Handle>(e.handle));
    save_entry(port, Entry{});
}

// The hidden window of one thread: an endpoint that answers the close-port request.
class ThreadWindow {
public:
    // Claims a free endpoint name first and starts the answering thread last, once the server and
    // the stop event are ready for it. If either step fails the token stays 0, which tells the
    // destructor that there is nothing to undo.
    ThreadWindow() {
        State& s = state();
        const std::uint32_t pid = static_cast<std::uint32_t>(::getpid()) & 0x3FFFFF;
        for (int tries = 0; tries < 1024; ++tries) {
            std::uint32_t seq;
            {
                std::lock_guard<std::mutex> g(s.m);
                // The sequence runs from 1 to 1023 and skips 0, so a token is never 0, the mark of
                // a free port. A counter of 1024 masks to 0, and the next value gives 1.
                seq = s.next_window++ & 0x3FF;
                if (seq == 0)
                    seq = s.next_window++ & 0x3FF;
            }
            // The upper 22 bits come from the process id and the lower 10 from the sequence.
            // Process 5 with sequence 1 gives 0x1401. A name that cannot be claimed leads to
            // another try.
            const std::uint32_t token = pid << 10 | seq;
            if (server_.Listen(endpoint_name(token))) {
                token_ = token;
                break;
            }
        }
        if (token_ == 0) {
            log_line("BOXCTL message window could not be created");
            return;
        }
        stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (stop_ < 0) {
            log_line("BOXCTL message window could not start");
            server_.Close();
            token_ = 0;
            return;
        }
        // The endpoint waits in the kernel, outside the timing clock: it lives as long as the
        // thread, longer than any clock a test installs.
        thread_ = std::thread([this] { serve(); });
    }
    // The order matters: the event wakes the thread, and the join ensures it no longer uses the
    // event or the server before they are closed. Ports come last, when no close request can be
    // running on this window. A thread that ends thereby gives up its ports.
    ~ThreadWindow() {
        if (token_ == 0)
            return;
        const std::uint64_t one = 1;
        (void)!::write(stop_, &one, sizeof one);
        thread_.join();
        ::close(stop_);
        server_.Close();
        for (int p = 0; p < 4; ++p)
            close_owned(p, token_);
    }
    std::uint32_t token() const { return token_; }

private:
    void serve() {
        const std::uint32_t me = token_;
        // The token is captured by value, so the handler does not reach into the window object.
        const ipc::MessageServer::Handler handler = [me](const ipc::Message& m) {
            return handle(me, m);
        };
        for (;;) {
            pollfd fds[2] = {{server_.PollFd(), POLLIN, 0}, {stop_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                // A signal may interrupt the wait; that is no reason to stop answering.
                if (errno == EINTR)
                    continue;
                return;
            }
            // Stop is looked at before messages, so waiting requests cannot delay the join.
            if (fds[1].revents)
                return;
            if (fds[0].revents)
                (void)server_.Dispatch(std::chrono::milliseconds(0), handler);
        }
    }

    // Runs on the endpoint thread and returns 1 for a request it handled and 0 for one it refused
    // or did not know. It therefore shares State with the driver's callers and takes `m` for each
    // access.
    static std::int64_t handle(std::uint32_t me, const ipc::Message& m) {
        State& s = state();
        // The ipc layer drops messages from other users already; a request that still came
        // from someone else is never acted on.
        if (m.sender_uid != ::getuid()) {
            log_line("Message from another user ignored");
            return 0;
        }
        if (m.id == kMsgAnnounceHook) {
            std::lock_guard<std::mutex> g(s.m);
            // The announcement carries the hook's own token in lparam; a later announcement
            // replaces the earlier one.
            s.hook = static_cast<std::uint32_t>(m.lparam);
            return 1;
        }
        if (m.id != kMsgCloseComm)
            return 0;
        // Checked before the value becomes an array index; 0 to 3 stand for COM1 to COM4.
        if (m.wparam > 3) {
            log_line("WM_CLOSECOMM: Bad parameter");
            return 0;
        }
        const int port = static_cast<int>(m.wparam);
        {
            std::lock_guard<std::mutex> g(s.m);
            if (s.busy[port])
                log_line("WM_CLOSECOMM receied while Busy");
        }
        // The entry decides the action: a port of this window is closed here, one owned by another
        // window is passed on to that window, and a free one needs no closing. In each case the
        // port is then marked as released.
        Entry e = get_entry(port);
        if (e.owner == me) {
            close_owned(port, me);
        } else if (e.owner != 0) {
            ipc::MessageData fwd{kMsgCloseComm, m.wparam, 0, {}};
            (void)ipc::SendMessageTo(endpoint_name(e.owner), fwd, kCloseAnswerTimeout);
        }
        {
            std::lock_guard<std::mutex> g(s.m);
            s.released[port] = true;
        }
        logf("WM_CLOSECOMM handled by P=0x%08X, W=0x%08" PRIX32 " from P=0x%08X",
             unsigned(::getpid()), me, unsigned(m.sender_pid));
        return 1;
    }

    ipc::MessageServer server_;
    std::uint32_t token_ = 0;
    int stop_ = -1;
    std::thread thread_;
};

// One window per thread, destroyed when the thread ends. The process id beside it reveals a window
// inherited through a fork.
thread_local std::unique_ptr<ThreadWindow> t_window;
thread_local pid_t t_window_pid = 0;

// Creates the calling thread's window on first use and returns its token. A window that failed to
// start is kept, so later calls on the thread return 0 without trying again.
std::uint32_t my_window() {
    // A process forked from a user of the driver inherits the thread's window but neither its
    // endpoint thread nor its ports: it makes a window of its own (the parent's is left to the
    // parent, never joined or closed here).
    if (!t_window || t_window_pid != ::getpid()) {
        // Released without running the destructor, which would try to join a thread that does not
        // exist in the child.
        if (t_window && t_window_pid != ::getpid())
            (void)t_window.release();
        t_window = std::make_unique<ThreadWindow>();
        t_window_pid = ::getpid();
    }
    return t_window->token();
}

void notify_hook(int port, bool starts) {
    std::uint32_t hook;
    {
        State& s = state();
        std::lock_guard<std::mutex> g(s.m);
        // Copied under the lock so that the message is sent without holding it.
        hook = s.hook;
    }
    if (hook != 0)
        (void)ipc::PostMessageTo(
            endpoint_name(hook),
            ipc::MessageData{kMsgStreamState, std::uint64_t(port), starts ? 1 : 0, {}});
}

// Selects an output by sending its number of pulses on the port, and returns the handle whether or
// not the train succeeded. Callers must look at the last error to learn the outcome.
std::intptr_t switch_output(serial::Handle h, char output) {
    State& s = state();
    auto port = serial::port_of(h);
    if (!port)
        return h;
    // The output must be '0' to '4' here. SwitchCreateFile deals with '-' beforehand, as it would
    // give a negative index.
    const int pulses = kPulses[output - '0'];
    logf("Selecting OUT%c (%d pulses)", output, pulses);
    std::optional<timing::TimePoint> last;
    {
        std::lock_guard<std::mutex> g(s.m);
        last = s.last_rts;
    }
    // Keeps 600 ms between the last recorded RTS change and the new train: with a change at 10.0 s
    // and a call at 10.2 s, the pulses begin at 10.6 s. The time was copied out so that the lock
    // is not held while sleeping.
    if (last)
        timing::sleep_until(*last + 600ms);
    const bool ok = send_pulse_train(*port, pulses, log_line);
    (void)port->set_rts(false);
    {
        std::lock_guard<std::mutex> g(s.m);
        // Taken after the train has ended and RTS is low, so the next gap counts from the end of
        // this one.
        s.last_rts = timing::now();
    }
    (void)port->purge(serial::purge::kRxClear);
    if (!ok) {
        // The handle is still returned (callers rely on it); the failure shows here.
        log_line("Pulse train failed five times; the output may not be selected");
        set_error(kPulseTrainFailed);
    } else {
        set_error(0);
    }
    return h;
}

} // namespace
} // namespace boxctl

using namespace boxctl;

// Opens a port and switches the box to an output. It asks a foreign owner to close the port,
// passes a pending release to the hook, and then tries to open. A new handle is recorded in the
// shared block before switching; if access is denied but this thread already owns the port, its
// recorded handle is used again. The unnamed parameters are ignored.
BOXCTL_API std::intptr_t SwitchCreateFile(const char* file_name, std::uint32_t, std::uint32_t,
                                          void*, std::uint32_t, std::uint32_t, std::intptr_t,
                                          char output, std::int32_t force) {
    try {
        init();
        State& s = state();
        int i = 0;
        if (!port_index(file_name, i) || !((output >= '0' && output <= '4') || output == '-')) {
            set_error(kBadArgument);
            return serial::kNoHandle;
        }
        // Needed before any ownership test, since this token is what gets compared and later
        // stored as the owner.
        const std::uint32_t me = my_window();
        Entry e = get_entry(i);
        {
            std::lock_guard<std::mutex> g(s.m);
            // All conditions must hold for the shortcut: no force, the same output, ownership by
            // this thread and a handle that still names a port. The test for 0 matters because a
            // failed window and a free port both carry 0 and would look like a match. The caller
            // gets no handle and keeps using the one it has.
            if (!force && output == s.selected[i] && me != 0 && e.owner == me &&
                serial::port_of(static_cast<serial::Handle>(e.handle))) {
                set_error(kAlreadySelected);
                return serial::kNoHandle;
            }
            s.selected[i] = output;
        }
        // The owner may be another thread of this process as well as another process. The request
        // is sent without holding `m`, because the answering endpoint takes that lock itself.
        if (e.owner != 0 && e.owner != me) {
            logf("Asking W=0x%08" PRIX32 " to close COM%d", e.owner, i + 1);
            ipc::Status st = ipc::SendMessageTo(
                endpoint_name(e.owner), ipc::MessageData{kMsgCloseComm, std::uint64_t(i), 0, {}},
                kCloseAnswerTimeout);
            // NotFound means the owner's endpoint no longer exists, so there is nobody to wait for
            // and nothing to log. The open is tried in either case.
            if (!st && st.code != ipc::ErrorCode::NotFound)
                log_line("WM_CLOSECOMM not answered: " + st.message);
        }
        std::uint32_t hook = 0;
        bool released = false;
        {
            std::lock_guard<std::mutex> g(s.m);
            hook = s.hook;
            released = s.released[i];
            // Read and cleared under one lock, so a single caller passes each release on. Without
            // a hook the flag is left set.
            if (hook != 0 && released)
                s.released[i] = false;
        }
        if (hook != 0 && released)
            (void)ipc::SendMessageTo(endpoint_name(hook),
                                     ipc::MessageData{kMsgCloseComm, std::uint64_t(i), 0, {}},
                                     kCloseAnswerTimeout);

        // Read again because the owner may have closed the port and cleared its entry in the
        // meantime.
        e = get_entry(i);
        serial::Handle h = serial::kNoHandle;
        serial::Result r = serial::open_handle(file_name, h);
        if (!r) {
            // Recognises a port that is refused because this thread already has it open. The
            // handle must still resolve to a port, so a stale entry does not count.
            const bool mine = e.handle != 0 && e.owner == me &&
                              serial::port_of(static_cast<serial::Handle>(e.handle));
            if (r.code != serial::kAccessDenied || !mine) {
                // A handle recorded by another process means nothing here.
                if (r.code != serial::kAccessDenied) {
                    std::lock_guard<std::mutex> g(s.m);
                    // The port could not be opened, so its output is unknown again and the next
                    // call must not take the shortcut.
                    s.selected[i] = ' ';
                }
                set_error(r.code);
                log_line("CreateFile failed: " + r.message);
                return serial::kNoHandle;
            }
            // The reused port is already set up and recorded, so timeouts, DTR and the shared
            // entry are left as they are.
            h = static_cast<serial::Handle>(e.handle);
            if (output == '-') {
                set_error(0);
                return h;
            }
            return switch_output(h, output);
        }
        auto port = serial::port_of(h);
        {
            std::lock_guard<std::mutex> g(s.m);
            s.released[i] = false;
        }
        serial::Timeouts to;
        to.read_interval = serial::kMaxDword;
        (void)port->set_timeouts(to);
        // Stored before the pulses are sent, so another process that wants the port during
        // switching already finds whom to ask.
        save_entry(i, Entry{static_cast<std::uint32_t>(h), me});
        logf("SyncToGlobalComHandles Saves COM%d handle=%ld", i + 1, long(h));
        if (output == '-') {
            set_error(0);
            return h;
        }
        (void)port->set_rts(false);
        (void)port->set_dtr(true);
        {
            std::lock_guard<std::mutex> g(s.m);
            // Lowering RTS counts as a change, so a newly opened port waits the full 600 ms before
            // its first train.
            s.last_rts = timing::now();
        }
        return switch_output(h, output);
    } catch (...) {
        // Exceptions end here and become an error code; none leaves the exported function.
        set_error(serial::kGenFailure);
        return serial::kNoHandle;
    }
}

// Waits until the calling thread holds the stream lock, then returns 1, or 0 with the last error
// set. One named mutex serves all four ports and every process, so a stream on COM1 also keeps out
// one on COM2.
BOXCTL_API std::int32_t EnterStream(const char* port_name) {
    try {
        init();
        int i = 0;
        // Looser than port_index: only the length and the fourth character are looked at, so
        // "COM2:" is accepted as port index 1.
        if (!port_name || std::strlen(port_name) < 4 || port_name[3] < '1' || port_name[3] > '4') {
            set_error(kBadArgument);
            return 0;
        }
        i = port_name[3] - '1';
        (void)my_window();
        State& s = state();
        ipc::NamedMutex* mutex = nullptr;
        {
            std::lock_guard<std::mutex> g(s.m);
            if (!s.stream) {
                auto m = std::make_unique<ipc::NamedMutex>();
                if (ipc::Status st = m->Open(kStreamMutexName); !st) {
                    log_line("CreateMutex failed: " + st.message);
                    set_error(serial::kGenFailure);
                    return 0;
                }
                // Stored only after a successful open, so a failure is tried again by the next
                // call.
                s.stream = std::move(m);
            }
            mutex = s.stream.get();
        }
        // Waited for outside `m`. A thread waiting here with `m` held would block ExitStream,
        // which needs `m` before it can release the stream.
        if (ipc::Status st = mutex->Lock(); !st) {
            log_line("WaitForSingleObject failed: " + st.message);
            set_error(serial::kGenFailure);
            return 0;
        }
        // Sent once the stream is held, so the hook hears of a start only when it has really
        // begun.
        notify_hook(i, true);
        {
            std::lock_guard<std::mutex> g(s.m);
            s.busy[i] = true;
        }
        set_error(0);
        return 1;
    } catch (...) {
        set_error(serial::kGenFailure);
        return 0;
    }
}

// Must be called on the thread that entered the stream, because the mutex belongs to that thread.
// Returns 1 when released and 0 with the last error set otherwise.
BOXCTL_API std::int32_t ExitStream(const char* port_name) {
    try {
        if (!port_name || std::strlen(port_name) < 4 || port_name[3] < '1' || port_name[3] > '4') {
            set_error(kBadArgument);
            return 0;
        }
        const int i = port_name[3] - '1';
        State& s = state();
        ipc::NamedMutex* mutex = nullptr;
        {
            std::lock_guard<std::mutex> g(s.m);
            mutex = s.stream.get();
            // Cleared before the unlock; doing it afterwards could wipe the flag just set by the
            // next EnterStream on this port.
            if (mutex)
                s.busy[i] = false;
        }
        if (!mutex) {
            set_error(kNotStreamOwner);
            return 0;
        }
        if (!mutex->Unlock()) {
            log_line("ReleaseMutex failed: the stream is not held by this thread");
            set_error(kNotStreamOwner);
            return 0;
        }
        // The hook is told of the end only if the stream can be taken again at once; if another
        // user already has it, no end is reported. Holding the lock while posting keeps this
        // message ahead of the next user's start.
        if (mutex->TryLock()) {
            notify_hook(i, false);
            mutex->Unlock();
        }
        set_error(0);
        return 1;
    } catch (...) {
        set_error(serial::kGenFailure);
        return 0;
    }
}

BOXCTL_API std::uint32_t SwitchGetLastError(void) {
    return t_last_error;
}

// Returns the process to its state before init, so that the next call reads the settings and opens
// the shared objects anew.
BOXCTL_API void BoxctlReset(void) {
    // The calling thread's window goes too (its ports closed), so that the next one is made
    // where the runtime folder is now.
    if (t_window && t_window_pid == ::getpid())
        t_window.reset();
    State& s = state();
    // Taken only after the window is gone: its destructor joins the endpoint thread, whose handler
    // may be waiting for `m`, and holding the lock there would deadlock.
    std::lock_guard<std::mutex> g(s.m);
    // The ports this process's windows own are closed, as at the process's end.
    const std::uint32_t me = static_cast<std::uint32_t>(::getpid()) & 0x3FFFFF;
    for (int p = 0; p < 4; ++p) {
        const Entry e = get_entry(p);
        // Shifting out the 10 sequence bits leaves the process part of the token: 0x1401 gives 5.
        // This finds ports of windows on other threads too, and has to run while the block is
        // still open.
        if (e.owner != 0 && e.owner >> 10 == me) {
            (void)serial::close_handle(static_cast<serial::Handle>(e.handle));
            save_entry(p, Entry{});
        }
    }
    s.stream.reset();
    s.block.Close();
    s.block_lock = ipc::NamedMutex();
    // Lets init run again. next_window is not set back, so new windows do not start over with
    // sequence numbers that living threads may still use.
    s.initialised = false;
    {
        std::lock_guard<std::mutex> lg(s.log_m);
        s.log_path.clear();
    }
    s.serlatch = true;
    s.selected = {' ', ' ', ' ', ' '};
    s.released = {};
    s.busy = {};
    s.last_rts.reset();
    s.hook = 0;
}
