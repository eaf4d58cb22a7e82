/*
 * Carries messages between processes of one user over Unix sockets, one connection per message. A
 * sender derives the socket path from the server's name, connects, checks who owns the other end
 * and sends one encoded request; if it wants a result, it keeps the connection open and reads the
 * answer from it. On the server side, Listen takes a lock file, then binds the socket; Next
 * accepts connections into a pending queue, picks the first complete message and hands it to
 * Receive or Dispatch, which answer over the same connection. One epoll descriptor covers the
 * listening socket, the pending connections and a wake-up event, so a single wait sees them all.
 * The lock file, not the socket file, decides who owns a name, which is why the socket file is
 * removed only while the lock is held.
 */
#include "ipc/messages.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

#include "ipc/detail.h"
#include "ipc/wire.h"

namespace ipc {
namespace fs = std::filesystem;
using namespace wire;
using detail::Deadline;
using detail::Fd;

namespace {

// Limit on accepted connections whose message has not been taken yet. When the 65th arrives, the
// oldest is closed to make room.
constexpr size_t kMaxPending = 64;

// The socket file of a server. Unix socket paths are short (108 bytes); a long one is
// replaced by a hash of the name.
Status SocketPath(std::string_view name, fs::path& out) {
    // Senders and servers both come through here, so the same name must give the same path in
    // every process; Hash64 is stable for that reason.
    if (Status s = ObjectPath(name, ".sock", out); !s) {
        return s;
    }
    // Strictly less, because the terminating NUL needs a byte as well: with 108 bytes, the longest
    // path that fits has 107 characters.
    if (out.string().size() < sizeof(sockaddr_un::sun_path)) {
        return Status::Ok();
    }
    // The short name has 1 + 16 + 5 = 22 characters. With the slash, that leaves up to 84 for the
    // runtime folder. It keeps the .sock ending, by which Broadcast finds servers.
    char file[32];
    std::snprintf(file, sizeof file, "~%016llx.sock",
                  static_cast<unsigned long long>(detail::Hash64(name)));
    out = out.parent_path() / file;
    if (out.string().size() >= sizeof(sockaddr_un::sun_path)) {
        return Status::Error(ErrorCode::InvalidArgument,
                             "runtime folder " + out.parent_path().string() +
                                 ": path too long for a message socket");
    }
    return Status::Ok();
}

sockaddr_un Address(const fs::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The + 1 copies the terminating NUL as well, so the path itself may have at most 107 bytes.
    std::memcpy(addr.sun_path, path.c_str(), path.string().size() + 1);
    return addr;
}

// On a connecting socket this yields the identity of the listening process, on an accepted one
// that of the sender. Both ends use it to turn away other users.
bool PeerCredentials(int fd, ucred& cred) {
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred;
}

// Connects to the server socket at `path` and hands over `request`; retries while the
// server's queue is full, until the deadline (none: a single try).
Status Deliver(const fs::path& path, std::string_view who, const std::string& request,
               const Deadline& deadline, Fd& conn) {
    const sockaddr_un addr = Address(path);
    for (;;) {
        // Every try starts with a fresh socket; reset closes the one from the try before.
        conn.reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!conn.valid()) {
            return Status::Error(ErrorCode::Io, "message to " + std::string(who) + ": " +
                                                    detail::ErrnoText(errno));
        }
        if (::connect(conn.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
            break;
        }
        // ENOENT means no socket file; ECONNREFUSED means a file that nobody listens on, such as a
        // dead server's. Broadcast relies on this NotFound to start its clean-up.
        if (errno == ENOENT || errno == ECONNREFUSED) {
            return Status::Error(ErrorCode::NotFound,
                                 "no server listens under " + std::string(who));
        }
        if (errno != EAGAIN && errno != EINTR) {
            return Status::Error(ErrorCode::Io, "message to " + std::string(who) + ": " +
                                                    detail::ErrnoText(errno));
        }
        // The deadline is looked at only after a failed try, so one attempt is made even when it
        // has already passed.
        if (!deadline || timing::now() >= *deadline) {
            return Status::Error(ErrorCode::Timeout,
                                 "server " + std::string(who) + " takes no more messages");
        }
        timing::sleep_for(std::chrono::milliseconds(1));
    }
    // Checked before sending, so that the request never goes to a process of another user that
    // holds the path.
    ucred server{};
    if (!PeerCredentials(conn.get(), server) || server.uid != ::geteuid()) {
        return Status::Error(ErrorCode::UnsafeFolder,
                             "server " + std::string(who) + " belongs to another user");
    }
    for (;;) {
        // A SOCK_SEQPACKET message goes out whole or not at all, so a short count is treated as an
        // I/O error and is not continued. MSG_NOSIGNAL turns a peer that has closed into an error
        // code instead of a SIGPIPE that would end the process.
        const ssize_t n = ::send(conn.get(), request.data(), request.size(), MSG_NOSIGNAL);
        if (n == ssize_t(request.size())) {
            return Status::Ok();
        }
        if (n >= 0 || (errno != EAGAIN && errno != EINTR)) {
            return Status::Error(ErrorCode::Io, "message to " + std::string(who) + ": " +
                                                    detail::ErrnoText(n >= 0 ? EIO : errno));
        }
        if (!deadline || timing::now() >= *deadline) {
            return Status::Error(ErrorCode::Timeout,
                                 "server " + std::string(who) + " takes no more messages");
        }
        timing::sleep_for(std::chrono::milliseconds(1));
    }
}

// Runs before any connection is made. The limit matches the server's receive buffer: 16384 bytes
// pass, 16385 are refused here instead of being dropped silently over there.
Status CheckPayload(const MessageData& msg) {
    if (msg.payload.size() > kMaxPayload) {
        return Status::Error(ErrorCode::InvalidArgument,
                             "message payload of " + std::to_string(msg.payload.size()) +
                                 " bytes, at most " + std::to_string(kMaxPayload));
    }
    return Status::Ok();
}

} // namespace

uint32_t RegisterMessage(std::string_view name) {
    if (name.empty()) {
        return 0;
    }
    std::string lower(name);
    // Folds ASCII letters only and ignores the locale, so processes with different locales compute
    // the same id.
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
    }
    // The remainder lies in 0..0x3FFF, so the id lies in 0xC000..0xFFFF and cannot be the 0 that
    // stands for an empty name.
    return 0xC000u + uint32_t(detail::Hash64(lower) % 0x4000u);
}

struct MessageServer::Impl {
    struct Pending {
        Fd fd;
        ucred cred{};
    };

    std::string name;
    fs::path path;
    Fd lock; // held while listening: the name is taken
    Fd listen;
    Fd epoll; // the listening socket, pending connections and the wake-up event
    Fd wake;  // eventfd that Stop signals
    std::deque<Pending> pending;
    // Atomic because StopThread sets it from the caller's thread while the server thread reads it.
    std::atomic<bool> stopping{false};
    timing::Thread thread;
    bool started = false;

    Status Error(ErrorCode code, const std::string& what) const {
        return Status::Error(code, "message server " + name + ": " + what);
    }

    // Level-triggered: a descriptor with unread data keeps the epoll descriptor readable, so a
    // message left for the next call still wakes the next wait. Closing a connection takes it out
    // of the set without further calls.
    void Watch(int fd) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        ::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, fd, &ev);
    }

    // Empties the accept queue: the listening socket does not block, so accept4 fails once no
    // connection is left, and that ends the loop.
    void AcceptAll() {
        for (;;) {
            Fd conn(::accept4(listen.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (!conn.valid()) {
                return;
            }
            Pending p;
            // Another user's message is dropped unread.
            if (!PeerCredentials(conn.get(), p.cred) || p.cred.uid != ::geteuid()) {
                continue;
            }
            if (pending.size() >= kMaxPending) {
                pending.pop_front(); // a sender that connects and never writes loses its place
            }
            p.fd = std::move(conn);
            Watch(p.fd.get());
            pending.push_back(std::move(p));
        }
    }

    // Takes the first complete message of a pending connection. `answer` keeps the
    // connection of a sender that waits for the result.
    bool TakeMessage(Message& out, Fd& answer) {
        std::vector<char> buf(kHeaderSize + kMaxPayload);
        for (auto it = pending.begin(); it != pending.end();) {
            // MSG_TRUNC makes recv return the real length of a message even when it exceeds the
            // buffer; that is how the size check below recognises one that is too long.
            const ssize_t n = ::recv(it->fd.get(), buf.data(), buf.size(), MSG_TRUNC);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                ++it;
                continue;
            }
            // Moved out before the erase, so the connection outlives its queue entry. It then
            // closes at the end of this pass, unless it is handed on as `answer`.
            Pending p = std::move(*it);
            it = pending.erase(it);
            bool wantsAnswer = false;
            if (n <= 0 || size_t(n) > buf.size() ||
                !DecodeRequest(buf.data(), size_t(n), out, wantsAnswer)) {
                continue; // closed, broken or not ours: dropped
            }
            // Taken from what the kernel reported on accept, not from the request, so a sender
            // cannot claim another identity.
            out.sender_pid = p.cred.pid;
            out.sender_uid = p.cred.uid;
            answer = wantsAnswer ? std::move(p.fd) : Fd();
            return true;
        }
        return false;
    }

    // Looks for messages before it waits, so a time-out of 0 still returns one that has already
    // arrived. The deadline is a fixed point in time: wake-ups that bring no complete message do
    // not lengthen the wait.
    Status Next(const Deadline& deadline, Message& out, Fd& answer) {
        if (!listen.valid()) {
            return Error(ErrorCode::InvalidArgument, "not listening");
        }
        for (;;) {
            AcceptAll();
            if (TakeMessage(out, answer)) {
                return Status::Ok();
            }
            if (stopping) {
                return Error(ErrorCode::Timeout, "stopped");
            }
            if (!timing::wait_fd(epoll.get(), POLLIN, deadline ? &*deadline : nullptr)) {
                return Error(ErrorCode::Timeout, "no message");
            }
            // Checked again after waking, because the wake-up may have come from StopThread and
            // not from a message.
            if (stopping) {
                return Error(ErrorCode::Timeout, "stopped");
            }
        }
    }

    // An empty `conn` means the sender wants no result. MSG_DONTWAIT keeps a sender that does not
    // read from holding up the server, and one that has gone away is ignored.
    static void Answer(Fd& conn, int64_t result) {
        if (conn.valid()) {
            const std::string a = EncodeAnswer(result);
            ::send(conn.get(), a.data(), a.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            conn.reset();
        }
    }

    // Sets the flag before signalling the event, so the woken thread finds it set. A handler that
    // is running finishes first, since join waits for it. The event is then drained, as it would
    // otherwise keep PollFd readable, and the flags are cleared so that Start can be called again.
    void StopThread() {
        if (!started) {
            return;
        }
        stopping = true;
        const uint64_t one = 1;
        if (::write(wake.get(), &one, sizeof one) < 0) {
            // The thread also sees `stopping` at its next wake-up.
        }
        thread.join();
        uint64_t drained;
        if (::read(wake.get(), &drained, sizeof drained) < 0) {
            // Nothing was left to drain.
        }
        stopping = false;
        started = false;
    }
};

MessageServer::MessageServer() : impl_(std::make_unique<Impl>()) {}
MessageServer::~MessageServer() {
    Close();
}

Status MessageServer::Listen(std::string_view name) {
    // Listening again under another name is allowed: the old name, its socket and its thread are
    // given up first.
    Close();
    Impl& i = *impl_;
    i.name = std::string(name);
    if (Status s = SocketPath(name, i.path); !s) {
        return s;
    }
    // The .lock ending also keeps this file out of Broadcast's search for names that end in .sock.
    const std::string lockPath = i.path.string() + ".lock";
    i.lock.reset(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!i.lock.valid()) {
        return i.Error(ErrorCode::Io, lockPath + ": " + detail::ErrnoText(errno));
    }
    // The kernel drops the lock when its holder dies, so a crash cannot block the name. LOCK_NB
    // reports a live holder at once instead of waiting for it.
    if (::flock(i.lock.get(), LOCK_EX | LOCK_NB) != 0) {
        i.lock.reset();
        return i.Error(ErrorCode::InUse, "another server listens under this name");
    }
    // Holding the name, any socket file left is a dead server's.
    ::unlink(i.path.c_str());
    Fd sock(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const sockaddr_un addr = Address(i.path);
    if (!sock.valid() ||
        ::bind(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(sock.get(), 128) != 0) {
        // Saved first, because closing the lock file may change errno.
        const int err = errno;
        i.lock.reset();
        return i.Error(ErrorCode::Io, i.path.string() + ": " + detail::ErrnoText(err));
    }
    i.epoll.reset(::epoll_create1(EPOLL_CLOEXEC));
    i.wake.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!i.epoll.valid() || !i.wake.valid()) {
        const int err = errno;
        ::unlink(i.path.c_str());
        i.lock.reset();
        return i.Error(ErrorCode::Io, detail::ErrnoText(err));
    }
    // Set last: `listen` is what IsListening, Next and Start test, so it becomes valid only when
    // everything else is in place.
    i.listen = std::move(sock);
    i.Watch(i.listen.get());
    i.Watch(i.wake.get());
    return Status::Ok();
}

// The socket file goes while the lock is still held; after the lock is released, the path could
// already belong to a new server. Closing the pending connections ends the wait of their senders
// with an error. The lock file itself stays on disk.
void MessageServer::Close() {
    Impl& i = *impl_;
    i.StopThread();
    if (i.listen.valid()) {
        ::unlink(i.path.c_str());
    }
    i.pending.clear();
    i.listen.reset();
    i.epoll.reset();
    i.wake.reset();
    i.lock.reset();
}

bool MessageServer::IsListening() const {
    return impl_->listen.valid();
}
const std::string& MessageServer::Name() const {
    return impl_->name;
}
// An epoll descriptor can itself be polled. It is -1 while not listening, and each Listen creates
// a new one, so callers must ask again afterwards.
int MessageServer::PollFd() const {
    return impl_->epoll.get();
}

Status MessageServer::Receive(std::optional<timing::Duration> timeout, Message& out) {
    Fd answer;
    Status s = impl_->Next(detail::DeadlineAfter(timeout), out, answer);
    // On failure `answer` is empty and this does nothing.
    Impl::Answer(answer, 0);
    return s;
}

Status MessageServer::Dispatch(std::optional<timing::Duration> timeout, const Handler& handler) {
    Message msg;
    Fd answer;
    if (Status s = impl_->Next(detail::DeadlineAfter(timeout), msg, answer); !s) {
        return s;
    }
    // Stays 0 when the handler throws, and Dispatch still returns Ok: the status tells whether a
    // message was taken, not how its handler fared.
    int64_t result = 0;
    try {
        result = handler(msg);
    } catch (...) {
        // The sender still gets its answer; the handler's failure is the caller's to report.
    }
    Impl::Answer(answer, result);
    return Status::Ok();
}

Status MessageServer::Start(Handler handler) {
    Impl& i = *impl_;
    if (!i.listen.valid()) {
        return i.Error(ErrorCode::InvalidArgument, "not listening");
    }
    if (i.started) {
        return i.Error(ErrorCode::InvalidArgument, "already started");
    }
    i.started = true;
    // The thread uses this object, which is why Close, and through it the destructor, joins it.
    // Dispatch waits here without a deadline; StopThread's event ends that wait, and the loop
    // condition then ends the thread.
    i.thread = timing::Thread("message server " + i.name, [this, handler = std::move(handler)] {
        while (!impl_->stopping) {
            Dispatch(std::nullopt, handler);
        }
    });
    return Status::Ok();
}

void MessageServer::Stop() {
    impl_->StopThread();
}

Status PostMessageTo(std::string_view server, const MessageData& msg, timing::Duration timeout) {
    if (Status s = CheckPayload(msg); !s) {
        return s;
    }
    fs::path path;
    if (Status s = SocketPath(server, path); !s) {
        return s;
    }
    Fd conn;
    // The connection closes on return, but a message already queued on the socket can still be
    // read by the server.
    return Deliver(path, server, EncodeRequest(msg, false), detail::DeadlineAfter(timeout), conn);
}

Status SendMessageTo(std::string_view server, const MessageData& msg, timing::Duration timeout,
                     int64_t* result) {
    if (Status s = CheckPayload(msg); !s) {
        return s;
    }
    fs::path path;
    if (Status s = SocketPath(server, path); !s) {
        return s;
    }
    // One deadline covers both delivery and answer: with a time-out of 200 ms, a delivery that
    // takes 50 ms leaves 150 ms for the handler.
    const Deadline deadline = detail::DeadlineAfter(timeout);
    Fd conn;
    if (Status s = Deliver(path, server, EncodeRequest(msg, true), deadline, conn); !s) {
        return s;
    }
    if (!timing::wait_fd(conn.get(), POLLIN, deadline ? &*deadline : nullptr)) {
        return Status::Error(ErrorCode::Timeout,
                             "server " + std::string(server) + " did not answer in time");
    }
    // One byte more than an answer, so that a longer message gives a different count and is
    // rejected. A server that closes its end also wakes the wait; recv then returns 0 and the same
    // check reports it.
    char buf[kAnswerSize + 1];
    const ssize_t n = ::recv(conn.get(), buf, sizeof buf, 0);
    if (n != ssize_t(kAnswerSize) || Get<uint32_t>(buf) != kAnswerMagic) {
        return Status::Error(ErrorCode::Io,
                             "server " + std::string(server) + " closed without answering");
    }
    if (result) {
        *result = int64_t(Get<uint64_t>(buf + 4));
    }
    return Status::Ok();
}

Status Broadcast(const MessageData& msg, size_t* reached) {
    if (reached) {
        *reached = 0;
    }
    if (Status s = CheckPayload(msg); !s) {
        return s;
    }
    fs::path dir;
    if (Status s = RuntimeDir(dir); !s) {
        return s;
    }
    // The names are gathered before anything is sent, so removing dead sockets below does not
    // alter the folder while it is being read.
    std::vector<std::string> sockets;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string_view n = e->d_name;
            if (n.size() > 5 && n.substr(n.size() - 5) == ".sock") {
                sockets.emplace_back(n);
            }
        }
        ::closedir(d);
    }
    const std::string request = EncodeRequest(msg, false);
    for (const auto& file : sockets) {
        const fs::path path = dir / file;
        Fd conn;
        // Without a deadline there is one try per server: one whose queue is full is skipped and
        // not counted, so it cannot delay the others.
        const Status s = Deliver(path, file, request, std::nullopt, conn);
        if (s) {
            if (reached) {
                ++*reached;
            }
        } else if (s.code == ErrorCode::NotFound) {
            // A dead server's socket: removed once nobody holds its name.
            const std::string lockPath = path.string() + ".lock";
            // Opened without O_CREAT: if there is no lock file, the socket is left alone. Getting
            // the lock proves that no live server owns the name, including one that has bound its
            // socket but does not listen yet. It is released at the end of this block.
            Fd lock(::open(lockPath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
            if (lock.valid() && ::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
                ::unlink(path.c_str());
            }
        }
    }
    return Status::Ok();
}

} // namespace ipc
