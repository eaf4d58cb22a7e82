// Messages between processes: delivery with the sender's credentials, answers, broadcasts,
// names held by live servers only, messages of other users dropped.
#include <poll.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <optional>
#include <set>

#include <gmock/gmock.h>

#include "ipc/messages.h"
#include "ipc/wire.h"
#include "ipc_fixture.h"
#include "timing/clock.h"

namespace ipc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Child;

// Real-time bound for waits on another process, so a broken build fails instead of hanging.
constexpr auto kPatience = 30s;

// Each test has its own runtime folder, so equal server names in different tests do not meet.
// Forked children inherit the environment variable and so find the same folder.
class MessagesTest : public testing::IpcTest {};

TEST_F(MessagesTest, RegisteredIdsAreTheSameEverywhere) {
    const uint32_t id = RegisterMessage("corvanefs_0");
    // The range that Windows gives to registered messages. The checks below add that case is
    // ignored and that an empty name gets 0, which lies outside the range.
    EXPECT_GE(id, 0xC000u);
    EXPECT_LE(id, 0xFFFFu);
    EXPECT_EQ(RegisterMessage("CORVANEFS_0"), id);
    EXPECT_NE(RegisterMessage("corvanefs_1"), id);
    EXPECT_EQ(RegisterMessage(""), 0u);

    MessageServer server;
    // Listening starts before the fork, so the child can post at once without a signal through the
    // pipes.
    ASSERT_TRUE(server.Listen("first copy").ok());
    Child second([](Child&) {
        // The second copy of the program tells the first one it was started.
        const MessageData hello{RegisterMessage("corvanefs_0"), 7, -9, "from the second copy"};
        return PostMessageTo("first copy", hello).ok() ? 0 : 1;
    });
    Message got;
    ASSERT_TRUE(server.Receive(kPatience, got).ok());
    EXPECT_EQ(got.id, id);
    EXPECT_EQ(got.wparam, 7u);
    EXPECT_EQ(got.lparam, -9);
    EXPECT_EQ(got.payload, "from the second copy");
    // The pid is not among the fields the child fills in, so a match shows that it comes from the
    // connection's credentials. The negative lparam above checks that the sign survives the trip.
    EXPECT_EQ(got.sender_pid, second.pid());
    EXPECT_EQ(got.sender_uid, ::geteuid());
    EXPECT_EQ(second.Wait(), 0);
}

TEST_F(MessagesTest, SendWaitsForTheHandlersResult) {
    Child owner([](Child& self) {
        MessageServer window;
        if (!window.Listen("BOXCTL window 1")) {
            return 1;
        }
        // Sent only once the name is taken; without waiting for it the parent could send before
        // the server exists.
        self.Send('r');
        // WM_CLOSECOMM for a port: the owner closes it and answers.
        const Status s = window.Dispatch(kPatience, [](const Message& m) -> int64_t {
            // The request carries id 0x466 and wparam 2, so the answer is 2 + 100 = 102; a message
            // with another id would give -1.
            return m.id == 0x466 ? int64_t(m.wparam) + 100 : -1;
        });
        return s.ok() ? 0 : 2;
    });
    ASSERT_EQ(owner.Await(), 'r');
    int64_t result = 0;
    const Status s = SendMessageTo("BOXCTL window 1", {0x466, 2, 0, {}}, kPatience, &result);
    ASSERT_TRUE(s.ok()) << s.message;
    EXPECT_EQ(result, 102);
    EXPECT_EQ(owner.Wait(), 0);
}

TEST_F(MessagesTest, BroadcastReachesEveryLiveServer) {
    MessageServer mine;
    ASSERT_TRUE(mine.Listen("parent").ok());
    auto listener = [](const char* name) {
        // Child can be neither copied nor moved, so the lambda hands it out through a pointer. The
        // fork happens in the constructor, and `name` is captured by value for the body.
        return std::make_unique<Child>([name](Child& self) {
            MessageServer s;
            if (!s.Listen(name)) {
                return 1;
            }
            self.Send('r');
            Message m;
            if (!s.Receive(kPatience, m)) {
                return 2;
            }
            // Echoes the wparam so that the parent can see what arrived, then stays alive until
            // the parent's 'x', or until the parent is gone.
            self.Send(char(m.wparam));
            self.Await();
            return 0;
        });
    };
    auto alive = listener("alive");
    auto dead = listener("dead");
    ASSERT_EQ(alive->Await(), 'r');
    ASSERT_EQ(dead->Await(), 'r');
    // SIGKILL runs no destructors, so the socket file stays behind with no server, which is the
    // state Broadcast has to cope with.
    EXPECT_EQ(dead->Kill(), 128 + SIGKILL);
    fs::path deadSocket;
    ASSERT_TRUE(ObjectPath("dead", ".sock", deadSocket).ok());
    ASSERT_TRUE(fs::exists(deadSocket));

    size_t reached = 0;
    ASSERT_TRUE(Broadcast({RegisterMessage("corvanefs_0"), 'b', 0, {}}, &reached).ok());
    // Counts the parent's own server and "alive"; the killed one does not count.
    EXPECT_EQ(reached, 2u);
    EXPECT_EQ(alive->Await(), 'b');
    Message m;
    // A wait of 0 ms is enough, because the message is already queued when Broadcast returns.
    ASSERT_TRUE(mine.Receive(0ms, m).ok());
    EXPECT_EQ(m.wparam, uint64_t('b'));
    EXPECT_FALSE(fs::exists(deadSocket)); // cleared on the way
    alive->Send('x');
    EXPECT_EQ(alive->Wait(), 0);
}

TEST_F(MessagesTest, ANameHasOneLiveServer) {
    Child first([](Child& self) {
        MessageServer s;
        if (!s.Listen("corvanefs_0")) {
            return 1;
        }
        self.Send('r');
        self.Await();
        return 0;
    });
    ASSERT_EQ(first.Await(), 'r');
    MessageServer second;
    // The same object listens again further down, so this also checks that a refused Listen leaves
    // it usable.
    EXPECT_EQ(second.Listen("corvanefs_0").code, ErrorCode::InUse);
    EXPECT_EQ(first.Kill(), 128 + SIGKILL);
    // The killed server left its socket file, which must not keep the name taken.
    EXPECT_TRUE(second.Listen("corvanefs_0").ok());
    ASSERT_TRUE(PostMessageTo("corvanefs_0", {1, 0, 0, {}}).ok());
    Message m;
    EXPECT_TRUE(second.Receive(0ms, m).ok());

    second.Close();
    // A closed server and a name that was never used look the same to a sender.
    EXPECT_EQ(PostMessageTo("corvanefs_0", {1, 0, 0, {}}).code, ErrorCode::NotFound);
    EXPECT_EQ(PostMessageTo("nobody", {1, 0, 0, {}}).code, ErrorCode::NotFound);
}

// Sends `frame` to the server `name` as the user `uid` (needs root).
int SendAs(uid_t uid, const std::string& name, const std::string& frame) {
    // The path is worked out before the uid changes, because the folder must belong to the
    // effective user to be accepted. seteuid also changes the file-system uid, so setfsuid has to
    // come after it.
    fs::path path;
    if (!ObjectPath(name, ".sock", path)) {
        return 1;
    }
    // The socket's credentials carry the effective uid; the folder stays reachable
    // through the file-system uid.
    if (::seteuid(uid) != 0) {
        return 2;
    }
    ::setfsuid(0);
    // SOCK_SEQPACKET keeps message boundaries, so a single send delivers the frame whole.
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address starts zeroed and one byte is held back, so the path stays terminated.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        return 3;
    }
    return ::send(fd, frame.data(), frame.size(), 0) == ssize_t(frame.size()) ? 0 : 4;
}

TEST_F(MessagesTest, MessagesOfAnotherUserAreDropped) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to send as another user";
    }
    MessageServer server;
    ASSERT_TRUE(server.Listen("first copy").ok());
    // Both senders use the same bytes, so only their credentials can explain a different outcome.
    const std::string frame = wire::EncodeRequest({0xC123, 1, 2, "forged"}, false);
    Child stranger([&](Child&) { return SendAs(65534, "first copy", frame); });
    // Exit code 0 shows that the stranger did connect and send, and waiting for it puts its frame
    // in the queue ahead of the accepted one.
    ASSERT_EQ(stranger.Wait(), 0);
    Child own([&](Child&) { return SendAs(::geteuid(), "first copy", frame); });
    ASSERT_EQ(own.Wait(), 0);

    // Installed only after the children have finished; the one-second wait that must time out
    // below then costs no real time.
    timing::VirtualClock vc;
    timing::ScopedClock scope(vc);
    Message m;
    ASSERT_TRUE(server.Receive(1s, m).ok());
    EXPECT_EQ(m.sender_pid, own.pid()); // the stranger's came first and was dropped
    EXPECT_EQ(m.payload, "forged");
    // Nothing else arrives, so the stranger's frame was dropped and not merely delayed.
    EXPECT_EQ(server.Receive(1s, m).code, ErrorCode::Timeout);
}

TEST_F(MessagesTest, WaitsRunOnTheClock) {
    timing::VirtualClock vc;
    timing::ScopedClock scope(vc);
    MessageServer server;
    ASSERT_TRUE(server.Listen("idle").ok());
    auto start = vc.now();
    Message m;
    EXPECT_EQ(server.Receive(5000ms, m).code, ErrorCode::Timeout);
    // Exact equality holds only because the virtual clock moves by just the time waited; on the
    // real clock it would overshoot.
    EXPECT_EQ(vc.now() - start, 5000ms);

    // Nobody dispatches: the sender gives up after its time-out, as SendMessageTimeout does.
    start = vc.now();
    // The server listens but does not dispatch, so the result is Timeout and not NotFound.
    EXPECT_EQ(SendMessageTo("idle", {1, 0, 0, {}}, 2500ms).code, ErrorCode::Timeout);
    EXPECT_EQ(vc.now() - start, 2500ms);
}

// On either clock: the real one blocks the server thread in the kernel until Stop wakes it.
TEST_F(MessagesTest, AServerThreadAnswersUntilStopped) {
    for (const bool onVirtualClock : {true, false}) {
        timing::VirtualClock vc;
        // Declared after `vc` and before the server, so it is destroyed between them: the server
        // goes first, then the scope, then the clock. In the second round it stays empty and the
        // real clock is used.
        std::optional<timing::ScopedClock> scope;
        if (onVirtualClock) {
            scope.emplace(vc);
        }
        MessageServer server;
        ASSERT_TRUE(server.Listen("threaded").ok());
        std::vector<std::string> seen;
        ASSERT_TRUE(server
                        .Start([&](const Message& m) -> int64_t {
                            // Recorded before the throw, so `seen` lists the failing message too.
                            // The test reads the list only after Stop, when the server thread no
                            // longer adds to it.
                            seen.push_back(m.payload);
                            if (m.payload == "throw") {
                                throw std::runtime_error("handler failed");
                            }
                            return m.lparam * 2;
                        })
                        .ok());
        // A server that is already running refuses a second handler.
        EXPECT_EQ(server.Start([](const Message&) { return int64_t(0); }).code,
                  ErrorCode::InvalidArgument);
        int64_t result = 0;
        ASSERT_TRUE(SendMessageTo("threaded", {5, 0, 21, "a"}, kPatience, &result).ok());
        EXPECT_EQ(result, 42);
        ASSERT_TRUE(SendMessageTo("threaded", {5, 0, 21, "throw"}, kPatience, &result).ok());
        // `result` still held 42 from the call before, so 0 was really written: a handler that
        // throws is answered with 0, and the sender still gets Ok.
        EXPECT_EQ(result, 0);
        server.Stop();
        EXPECT_EQ(seen, (std::vector<std::string>{"a", "throw"}));
        if (onVirtualClock) {
            // After Stop the name is still held, so a sender times out instead of getting
            // NotFound.
            EXPECT_EQ(SendMessageTo("threaded", {5, 0, 1, "late"}, 100ms).code, ErrorCode::Timeout);
        }
    }
}

TEST_F(MessagesTest, PollFdShowsAWaitingMessage) {
    MessageServer server;
    ASSERT_TRUE(server.Listen("polled").ok());
    auto readable = [&] {
        pollfd p{server.PollFd(), POLLIN, 0};
        // A poll time-out of 0 only asks for the current state and does not wait.
        return ::poll(&p, 1, 0) == 1;
    };
    EXPECT_FALSE(readable());
    ASSERT_TRUE(PostMessageTo("polled", {9, 0, 0, {}}).ok());
    EXPECT_TRUE(readable());
    uint32_t handled = 0;
    ASSERT_TRUE(server
                    .Dispatch(0ms,
                              [&](const Message& m) {
                                  handled = m.id;
                                  return int64_t(0);
                              })
                    .ok());
    EXPECT_EQ(handled, 9u);
    // Dispatch took the only message, so the descriptor must fall quiet again, or an event loop
    // would spin on it.
    EXPECT_FALSE(readable());
}

TEST_F(MessagesTest, RefusesOversizedPayloads) {
    MessageServer server;
    ASSERT_TRUE(server.Listen("s").ok());
    MessageData big{1, 0, 0, std::string(kMaxPayload + 1, 'x')};
    EXPECT_EQ(PostMessageTo("s", big).code, ErrorCode::InvalidArgument);
    // Takes the payload from one byte over the limit to exactly kMaxPayload, so both sides of the
    // boundary are tested.
    big.payload.pop_back();
    ASSERT_TRUE(PostMessageTo("s", big).ok());
    Message m;
    ASSERT_TRUE(server.Receive(0ms, m).ok());
    EXPECT_EQ(m.payload.size(), kMaxPayload);
}

TEST_F(MessagesTest, ServerNamesStayInsideTheFolder) {
    MessageServer server;
    // Each '.' becomes %2E and each '/' becomes %2F, so the file is
    // "%2E%2E%2F%2E%2E%2Foutside.sock" inside the folder. Unescaped, the name would lead two
    // levels up, to the path checked below.
    ASSERT_TRUE(server.Listen("../../outside").ok());
    std::set<std::string> files;
    for (const auto& e : fs::directory_iterator(dir_)) {
        files.insert(e.path().filename().string());
    }
    EXPECT_THAT(files, ::testing::Contains(::testing::EndsWith(".sock")));
    EXPECT_FALSE(fs::exists(dir_.parent_path().parent_path() / "outside.sock"));
    // The sender escapes the name in the same way and so still finds the server.
    ASSERT_TRUE(PostMessageTo("../../outside", {3, 0, 0, {}}).ok());
    Message m;
    EXPECT_TRUE(server.Receive(0ms, m).ok());
}

} // namespace
} // namespace ipc
