// Messages between processes of one user, in place of registered window messages,
// SendMessage, PostMessage and broadcasts to all top-level windows.
//
// A MessageServer stands for a window that others can reach by name. It listens on a
// Unix-domain socket (SOCK_SEQPACKET) in the runtime folder (see runtime.h); each message
// is one connection that carries {id, wparam, lparam, payload}. The server learns the
// sender's pid and uid from the kernel (SO_PEERCRED) and drops, unread, every message from
// another user. A name has one server at a time; a server whose process died leaves nothing
// that blocks the name.
//
// Threads: a server has no thread of its own unless Start asks for one. Otherwise the
// caller takes messages with Receive or Dispatch (one thread at a time), or watches PollFd in
// its own loop. Waits go through the timing clock: under a virtual clock they poll every
// 1 ms of clock time, so a time-out costs a test no real time.
//
// Sending: PostMessageTo hands a message over and returns (PostMessage); SendMessageTo waits
// until the server's handler has run and returns its result (SendMessage), up to a time-out.
// A thread must not SendMessageTo a server that only it dispatches: it would wait for itself
// until the time-out. Broadcast posts to every server of the user, as a broadcast to all
// top-level windows does.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/runtime.h"
#include "platform_export.h"
#include "timing/clock.h"

namespace ipc {

// A message id in 0xC000..0xFFFF for a name, the same in every process (names compare
// case-insensitively, as RegisterWindowMessage's do). It is a hash of the name: two names
// share an id with a chance of 1 in 16384. An empty name gives 0.
PLATFORM_API uint32_t RegisterMessage(std::string_view name);

inline constexpr size_t kMaxPayload = 16384;

struct MessageData {
    uint32_t id = 0;
    uint64_t wparam = 0;
    int64_t lparam = 0;
    std::string payload; // at most kMaxPayload bytes
};

struct Message : MessageData {
    pid_t sender_pid = 0;
    uid_t sender_uid = 0;
};

class PLATFORM_API MessageServer {
public:
    // The result goes back to a sender waiting in SendMessageTo.
    using Handler = std::function<int64_t(const Message&)>;

    MessageServer();
    ~MessageServer(); // Close()
    MessageServer(const MessageServer&) = delete;
    MessageServer& operator=(const MessageServer&) = delete;

    // Starts listening under `name`; InUse while another live server has the name.
    Status Listen(std::string_view name);
    // Stops the thread (if any) and stops listening; waiting senders get an error.
    void Close();
    bool IsListening() const;
    const std::string& Name() const;

    // Waits for the next message (no time-out: as long as needed). A sender waiting in
    // SendMessageTo is answered 0 as soon as the message is taken. Timeout when none came.
    Status Receive(std::optional<timing::Duration> timeout, Message& out);
    // Waits for the next message, runs `handler` on it and answers the sender with the result.
    Status Dispatch(std::optional<timing::Duration> timeout, const Handler& handler);

    // Delivers every message to `handler` on a thread of the server's own until Stop (or
    // Close). A handler that throws answers 0.
    Status Start(Handler handler);
    void Stop();

    // Readable whenever a message may be waiting; a caller's own poll loop then calls
    // Dispatch (or Receive) with a time-out of 0.
    int PollFd() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Hands `msg` to the server `server` and returns without waiting for it to be handled.
// NotFound when no server listens under the name; Timeout when the server's queue stayed
// full for `timeout`.
PLATFORM_API Status PostMessageTo(std::string_view server, const MessageData& msg,
                                  timing::Duration timeout = std::chrono::seconds(1));

// Hands `msg` to the server and waits up to `timeout` until its handler has run; `result`
// receives the handler's result.
PLATFORM_API Status SendMessageTo(std::string_view server, const MessageData& msg,
                                  timing::Duration timeout, int64_t* result = nullptr);

// Posts `msg` to every server of the user, without waiting; `reached` counts the servers
// that took it. Servers whose process died are cleared away on the way.
PLATFORM_API Status Broadcast(const MessageData& msg, size_t* reached = nullptr);

} // namespace ipc
