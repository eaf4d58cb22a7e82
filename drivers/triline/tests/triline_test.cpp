// triline against the wireless-link stand-in registered in a store of the test's own: the
// open sequence, exchanges, every driver call on the one worker thread, callers blocking
// until the worker answers, the result codes and the events.
#include "dynlib/dynlib.h"
#include "testing/registry_store.h"
#include "triline/triline.h"
#include "triline/wireless_driver.h"
#include "wireless/tests/wireless_store.h"
#include "wireless/wireless_sim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using simwireless::CallRecord;

class TrilineTest : public simwireless::WirelessStore {
protected:
    // The link and the callbacks belong to the library, not to a test object, so they would carry
    // over into the next test. The result of nl_close is ignored because a test may have closed
    // the link already, which gives 2. The base is torn down last, after the link has gone.
    void TearDown() override {
        nl_close();
        nl_setSystemErrorCallback(nullptr);
        nl_setBatteryStatusCallback(nullptr);
        nl_setPowerOffCallback(nullptr);
        nl_setChannelErrorCallback(nullptr);
        WirelessStore::TearDown();
    }
    // Filters the recorded driver calls by slot and keeps their order. The tests use slot 7 for
    // log-in, 8 for log-out, 9 for send and 24 for receive.
    static std::vector<CallRecord> CallsOf(int slot) {
        std::vector<CallRecord> out;
        for (const CallRecord& c : sim::wireless::Calls())
            if (c.slot == slot)
                out.push_back(c);
        return out;
    }
    // The configuration calls of one channel, as (slot, arguments after the handle).
    static std::vector<std::vector<std::int32_t>> Configuration(int channel) {
        std::vector<std::vector<std::int32_t>> out;
        for (const CallRecord& c : sim::wireless::Calls()) {
            // Slot 24 is the receive call. It falls inside the 11..30 range but is not
            // configuration, so it is left out.
            if (c.channel != channel || c.slot < 11 || c.slot > 30 || c.slot == 24)
                continue;
            std::vector<std::int32_t> row{c.slot};
            // Slot 29 keeps its whole argument list. The other slots drop their first argument,
            // the handle, so these calls must have been recorded with at least one argument.
            if (c.slot == 29)
                row.insert(row.end(), c.args.begin(), c.args.end());
            else
                row.insert(row.end(), c.args.begin() + 1, c.args.end());
            out.push_back(row);
        }
        return out;
    }
};

// Checks the open and close sequence as the driver saw it. nl_is_initialized gives 0 while the
// link is open and 2 while it is closed.
TEST_F(TrilineTest, OpensBothObjectsConfiguredForTheSide) {
    EXPECT_EQ(nl_is_initialized(), 2);
    ASSERT_EQ(nl_init(0), 0);
    EXPECT_EQ(nl_is_initialized(), 0);
    EXPECT_EQ(sim::wireless::LiveObjects(), 2);
    EXPECT_EQ(sim::wireless::ConnectedSinks(), 1);
    const auto logins = CallsOf(7);
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_EQ(logins[0].args, (std::vector<std::int32_t>{0, 0, 0, 0, 0}));
    EXPECT_EQ(logins[1].args, (std::vector<std::int32_t>{0, 0, 0, 1, 1}));
    // The rows are compared as a whole list, so a missing, extra or reordered step fails the test.
    // For side 0 both channels get the same thirteen steps.
    const std::vector<std::vector<std::int32_t>> side0 = {
        {29, 0},       {23, 8},       {15, 77},   {13, 0}, {11, 0}, {18, 0, 2, 5}, {18, 1, 2, 3},
        {18, 3, 0, 5}, {18, 4, 0, 3}, {21, 0, 1}, {14, 1}, {22, 1}, {30, 1}};
    EXPECT_EQ(Configuration(0), side0);
    EXPECT_EQ(Configuration(1), side0);
    // A second open is refused with 3 for either side, and the first link stays up, as the close
    // below shows by giving 0.
    EXPECT_EQ(nl_init(0), 3);
    EXPECT_EQ(nl_init(1), 3);

    ASSERT_EQ(nl_close(), 0);
    EXPECT_EQ(nl_is_initialized(), 2);
    EXPECT_EQ(sim::wireless::LiveObjects(), 0);
    EXPECT_EQ(sim::wireless::ConnectedSinks(), 0);
    // There is one log-out for each of the two log-ins. A further close then finds nothing open
    // and gives 2.
    EXPECT_EQ(CallsOf(8).size(), 2u);
    EXPECT_EQ(nl_close(), 2);
}

// The wireless library is unregistered from the test's own store before the open, so object
// creation is what fails, and the link stays closed.
TEST_F(TrilineTest, ADriverThatIsNotInstalledCannotBeCreated) {
    const testsupport::ToolResult r =
        RegsvrInStore({"/u", testsupport::BinDir() + "/libsim_wireless.so"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(nl_init(0), 256);
    EXPECT_EQ(nl_is_initialized(), 2);
}

TEST_F(TrilineTest, ExportsItsPlainNames) {
    dynlib::Library lib;
    ASSERT_EQ(lib.Load(testsupport::BinDir() + "/libtriline.so"), dynlib::Status::Ok)
        << lib.error();
    // Each table entry points at its own element of f, which BindAll fills in. The order here must
    // match the index used in the check on f[0].
    void* f[8] = {};
    const dynlib::Export names[] = {
        {"nl_init", &f[0]},
        {"nl_is_initialized", &f[1]},
        {"nl_close", &f[2]},
        {"nl_readwrite", &f[3]},
        {"nl_setSystemErrorCallback", &f[4]},
        {"nl_setBatteryStatusCallback", &f[5]},
        {"nl_setPowerOffCallback", &f[6]},
        {"nl_setChannelErrorCallback", &f[7]},
    };
    EXPECT_EQ(lib.BindAll(names), dynlib::Status::Ok) << lib.error();
    EXPECT_EQ(f[0], reinterpret_cast<void*>(&nl_init)); // the library the test links
    EXPECT_EQ(lib.Symbol("Lib"), nullptr);              // nothing else is exported
}

// Compared with the side 0 list, row 4 changes from {11, 0} to {11, 1}, rows 5 and 7 exchange
// their 2 and 0, and row 9 changes from {21, 0, 1} to {21, 1, 1}.
TEST_F(TrilineTest, TheRightSideSwapsTheChannels) {
    ASSERT_EQ(nl_init(1), 0);
    const auto config = Configuration(1);
    // This has to be an ASSERT: the rows below are read by index, and a shorter list would be read
    // past its end.
    ASSERT_EQ(config.size(), 13u);
    EXPECT_EQ(config[4], (std::vector<std::int32_t>{11, 1}));
    EXPECT_EQ(config[5], (std::vector<std::int32_t>{18, 0, 0, 5}));
    EXPECT_EQ(config[7], (std::vector<std::int32_t>{18, 3, 2, 5}));
    EXPECT_EQ(config[9], (std::vector<std::int32_t>{21, 1, 1}));
}

TEST_F(TrilineTest, ExchangesFramesWithTheChannelOfTheSide) {
    ASSERT_EQ(nl_init(0), 0);
    const std::uint8_t frame[10] = {0x81, 0x42, 0x24, 0x18, 0xFF, 0x00, 0x11, 0x22, 0x33, 0x44};
    std::uint8_t reply[10] = {};
    std::int32_t bits = 0;
    ASSERT_EQ(nl_readwrite(1, 80, frame, reply, &bits), 0);
    EXPECT_EQ(bits, 80);
    EXPECT_TRUE(std::equal(frame, frame + 10, reply));
    const auto sends = CallsOf(9);
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].channel, 1);
    EXPECT_EQ(sends[0].args[1], 80);
    // Without a bit-count output.
    std::uint8_t two[2] = {};
    // 13 bits take two bytes, the second only partly used, so the buffer holds two and just the
    // full first byte is compared.
    EXPECT_EQ(nl_readwrite(0, 13, frame, two, nullptr), 0);
    EXPECT_EQ(two[0], 0x81);
}

// Holds every exchange until the test lets it go, and counts who is inside.
class GateInstrument final : public simwireless::BitInstrument {
public:
    // The arrival is recorded and announced before the wait. Waiting releases m_, so the test can
    // still call the other methods, and a second exchange could enter and raise inside_ above 1.
    // That is what makes max_inside_ a real test of one request at a time.
    simwireless::BitReply Exchange(std::span<const std::uint8_t> frame, int bits) override {
        std::unique_lock lk(m_);
        ++inside_;
        max_inside_ = std::max(max_inside_, inside_);
        order_.push_back(frame[0]);
        cv_.notify_all();
        cv_.wait(lk, [&] { return open_; });
        --inside_;
        return {{frame.begin(), frame.end()}, bits, 0};
    }
    // Counts all arrivals so far, not the exchanges inside at the moment, because order_ only
    // grows.
    void WaitEntered(std::size_t n) {
        std::unique_lock lk(m_);
        cv_.wait(lk, [&] { return order_.size() >= n; });
    }
    // The gate stays open from here on, so exchanges that arrive later pass straight through.
    void Open() {
        std::lock_guard lk(m_);
        open_ = true;
        cv_.notify_all();
    }
    int max_inside() {
        std::lock_guard lk(m_);
        return max_inside_;
    }

private:
    // Guards all the fields below, which are shared between the thread that runs the exchange and
    // the test's thread.
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
    int inside_ = 0;
    int max_inside_ = 0;
    std::vector<int> order_;
};

TEST_F(TrilineTest, CallersBlockUntilTheWorkerAnswersAndAllCallsRunOnIt) {
    GateInstrument gate;
    sim::wireless::SetInstrument(0, &gate);
    ASSERT_EQ(nl_init(0), 0);
    std::atomic<bool> returned{false};
    std::int32_t rc = -1;
    const std::uint8_t frame[2] = {0x01, 0x02};
    std::uint8_t reply[2] = {};
    std::thread caller([&] {
        rc = nl_readwrite(0, 16, frame, reply, nullptr);
        returned = true;
    });
    // Without this wait the check below could pass merely because the caller's thread had not
    // started yet.
    gate.WaitEntered(1);
    // The exchange sits in the instrument on the worker: its caller is still waiting.
    EXPECT_FALSE(returned.load());
    std::vector<std::thread> more;
    std::int32_t results[4] = {-1, -1, -1, -1};
    std::uint8_t replies[4][2] = {};
    for (int i = 0; i < 4; ++i) {
        // i is captured by value because the loop goes on changing it while the threads run. Each
        // thread writes only its own element of results and replies, so no lock is needed before
        // the joins.
        more.emplace_back([&, i] {
            const std::uint8_t f[2] = {static_cast<std::uint8_t>(0x10 + i), 0};
            results[i] = nl_readwrite(0, 16, f, replies[i], nullptr);
        });
    }
    EXPECT_EQ(nl_is_initialized(), 0); // answered without the worker
    // The gate must open before the joins; the callers cannot return while the first exchange is
    // held.
    gate.Open();
    caller.join();
    for (std::thread& t : more)
        t.join();
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(reply[1], 0x02);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(results[i], 0);
        EXPECT_EQ(replies[i][0], 0x10 + i); // each caller got its own answer
    }
    EXPECT_EQ(gate.max_inside(), 1); // one request at a time
    ASSERT_EQ(nl_close(), 0);

    // Every recorded call carries the thread it ran on, so a set with one element means that one
    // thread made them all.
    std::set<std::thread::id> threads;
    for (const CallRecord& c : sim::wireless::Calls())
        threads.insert(c.thread);
    ASSERT_EQ(threads.size(), 1u); // creation, log-in, configuration, exchanges, log-out
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
    EXPECT_NE(*threads.begin(), caller.get_id());
}

// The result codes: what a case sets up, then the call and what it gives.
struct ResultCase {
    const char* name;
    // Runs first and brings the library into the state the case needs. Only the result of act is
    // compared with expected.
    std::function<void()> arrange;
    std::function<std::int32_t()> act;
    std::int32_t expected;
    bool stays_open; // the link is open afterwards
};

// A valid 16-bit exchange on side 0 with buffers of its own. The cases look only at its result
// code, so the reply is dropped.
std::int32_t Exchange16() {
    const std::uint8_t frame[2] = {0xAB, 0xCD};
    std::uint8_t reply[2] = {};
    return nl_readwrite(0, 16, frame, reply, nullptr);
}

// GoogleTest finds this function by its name and argument type, and prints the case name in its
// messages instead of the raw bytes of the struct.
void PrintTo(const ResultCase& c, std::ostream* os) {
    *os << c.name;
}

class TrilineResultTest : public TrilineTest, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(TrilineResultTest, Gives) {
    const ResultCase& c = GetParam();
    c.arrange();
    // Counted after arrange, so that only sends made by act can change the number.
    const std::size_t sends = CallsOf(9).size();
    EXPECT_EQ(c.act(), c.expected);
    // Codes 1 (bad argument) and 2 (not open) are the refusals, and neither may add a send.
    if (c.expected == 1 || c.expected == 2) {
        EXPECT_EQ(CallsOf(9).size(), sends); // refused without contacting the driver
    }
    EXPECT_EQ(nl_is_initialized(), c.stays_open ? 0 : 2);
    if (!c.stays_open) {
        EXPECT_EQ(sim::wireless::LiveObjects(), 0); // a failed open leaves no object
    }
}

void Nothing() {}
// ASSERT_EQ can only be used in a function returning void. When it fails it leaves this function
// alone, and the test goes on.
void Open0() {
    ASSERT_EQ(nl_init(0), 0);
}
// Opens first and arms the failure afterwards, so it hits the call under test rather than the
// open. The values are captured by copy because the lambda runs long after this function has
// returned.
std::function<void()> OpenThenFail(int slot, HRESULT hr) {
    return [=] {
        Open0();
        sim::wireless::FailNext(slot, hr);
    };
}
std::function<void()> OpenThenReply(std::vector<std::uint8_t> bytes) {
    return [=] {
        Open0();
        sim::wireless::SetNextReply(bytes);
    };
}
// Queues skip successes before the failure. With skip = 1 the first call to the slot passes and
// the second fails, which is how a case reaches the second object or the second log-in.
std::function<void()> Fail(int slot, HRESULT hr, int skip = 0) {
    return [=] {
        for (int i = 0; i < skip; ++i)
            sim::wireless::FailNext(slot, S_OK);
        sim::wireless::FailNext(slot, hr);
    };
}
std::int32_t Init0() {
    return nl_init(0);
}

// The replies start with the bit count, high byte first, then a status byte, then data: {0, 16, 1,
// 0xAB, 0xCD} is 16 bits with status 1, which gives 16. A failed exchange leaves the link open,
// while a failed log-out still closes it.
const ResultCase kCases[] = {
    {"init_bad_side", Nothing, [] { return nl_init(2); }, 1, false},
    {"init_negative_side", Nothing, [] { return nl_init(-1); }, 1, false},
    {"init_twice", Open0, Init0, 3, true},
    {"create_fails", Fail(simwireless::kSlotCreate, E_FAIL), Init0, 256, false},
    {"second_create_fails", Fail(simwireless::kSlotCreate, E_FAIL, 1), Init0, 256, false},
    {"login_fails", Fail(7, E_FAIL), Init0, 257, false},
    {"login_in_use", Fail(7, triline::kLoginInUse), Init0, 258, false},
    {"login_taken", Fail(7, triline::kLoginTaken), Init0, 258, false},
    {"second_login_in_use", Fail(7, triline::kLoginInUse, 1), Init0, 258, false},
    {"config_first_step_fails", Fail(29, E_FAIL), Init0, 0xFFFF, false},
    {"config_step_fails", Fail(18, E_FAIL), Init0, 0xFFFF, false},
    {"config_last_step_fails", Fail(22, E_FAIL), Init0, 0xFFFF, false},
    {"sink_cannot_connect", Fail(simwireless::kSlotAdvise, E_FAIL), Init0, 0xFFFF, false},
    {"exchange_not_open", Nothing, Exchange16, 2, false},
    {"close_not_open", Nothing, [] { return nl_close(); }, 2, false},
    {"exchange_zero_bits", Open0,
     [] {
         // The buffers are real, so the zero bit count is the only reason left for the refusal.
         const std::uint8_t f[1] = {};
         std::uint8_t r[1] = {};
         return nl_readwrite(0, 0, f, r, nullptr);
     },
     1, true},
    {"exchange_negative_bits", Open0,
     [] {
         const std::uint8_t f[1] = {};
         std::uint8_t r[1] = {};
         return nl_readwrite(0, -8, f, r, nullptr);
     },
     1, true},
    {"exchange_bad_side", Open0,
     [] {
         // Side 2 is the only wrong argument here; the bit count and both buffers are valid.
         const std::uint8_t f[1] = {};
         std::uint8_t r[1] = {};
         return nl_readwrite(2, 8, f, r, nullptr);
     },
     1, true},
    {"exchange_null_buffer", Open0, [] { return nl_readwrite(0, 8, nullptr, nullptr, nullptr); }, 1,
     true},
    {"exchange_ok", Open0, Exchange16, 0, true},
    {"reply_status_1", OpenThenReply({0, 16, 1, 0xAB, 0xCD}), Exchange16, 16, true},
    {"reply_status_2", OpenThenReply({0, 16, 2, 0xAB, 0xCD}), Exchange16, 17, true},
    {"reply_status_other", OpenThenReply({0, 16, 3, 0xAB, 0xCD}), Exchange16, 0xFFFF, true},
    {"reply_too_short", OpenThenReply({0, 16}), Exchange16, 0xFFFF, true},
    {"reply_empty", OpenThenReply({}), Exchange16, 0xFFFF, true},
    {"reply_header_only", OpenThenReply({0, 0, 0}), Exchange16, 0, true},
    {"send_fails", OpenThenFail(9, E_FAIL), Exchange16, 0xFFFF, true},
    {"receive_fails", OpenThenFail(24, E_FAIL), Exchange16, 0xFFFF, true},
    {"logout_fails", OpenThenFail(8, E_FAIL), [] { return nl_close(); }, 0xFFFF, false},
    {"close_ok", Open0, [] { return nl_close(); }, 0, false},
};

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Codes, TrilineResultTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrilineTest, ReplyBitsAreCheckedAgainstWhatCame) {
    ASSERT_EQ(nl_init(0), 0);
    // 40 bits claimed, 3 data bytes present: 24 bits.
    sim::wireless::SetNextReply({0, 40, 0, 0x11, 0x22, 0x33});
    const std::uint8_t frame[5] = {};
    // The 0xEE bytes are markers that show whether anything is written past the three bytes that
    // came.
    std::uint8_t reply[5] = {0, 0, 0, 0xEE, 0xEE};
    std::int32_t bits = 0;
    EXPECT_EQ(nl_readwrite(0, 40, frame, reply, &bits), 0);
    EXPECT_EQ(bits, 24);
    EXPECT_EQ(reply[2], 0x33);
    EXPECT_EQ(reply[3], 0xEE); // nothing beyond what came
    // A reply longer than the frame never overruns the caller's buffer.
    sim::wireless::SetNextReply({0x01, 0x00, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    // The reply claims 256 bits and brings ten bytes, but 16 bits were asked for, so two bytes are
    // copied and the third must stay 0.
    std::uint8_t small[3] = {0, 0, 0};
    EXPECT_EQ(nl_readwrite(0, 16, frame, small, &bits), 0);
    EXPECT_EQ(bits, 16);
    EXPECT_EQ(small[1], 2);
    EXPECT_EQ(small[2], 0);
}

// Events arrive on the driver's event thread and call the callbacks set for them.
std::mutex g_events_m;
// Written on the driver's event thread and read on the test's thread, so both this and the thread
// set are used under g_events_m.
std::vector<std::string> g_events;
std::set<std::thread::id> g_event_threads;
// The callbacks get no context pointer, so they report through globals. The text and the thread
// are recorded under one lock.
void Note(std::string what) {
    std::lock_guard lk(g_events_m);
    g_events.push_back(std::move(what));
    g_event_threads.insert(std::this_thread::get_id());
}
void OnSystemError() {
    Note("system");
}
void OnBattery(std::int32_t a, std::int32_t b, std::int32_t c) {
    Note("battery " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c));
}
void OnPowerOff(std::int32_t a) {
    Note("power " + std::to_string(a));
}
void OnChannelError() {
    Note("channel");
}

TEST_F(TrilineTest, EventsCallTheirCallbacksOnTheDriversThread) {
    {
        // The globals outlive a test run, so records from an earlier pass would spoil the exact
        // comparison below.
        std::lock_guard lk(g_events_m);
        g_events.clear();
        g_event_threads.clear();
    }
    // Each setter returns the callback now in force, which is the one just passed in.
    EXPECT_EQ(nl_setSystemErrorCallback(&OnSystemError), &OnSystemError);
    EXPECT_EQ(nl_setBatteryStatusCallback(&OnBattery), &OnBattery);
    EXPECT_EQ(nl_setPowerOffCallback(&OnPowerOff), &OnPowerOff);
    ASSERT_EQ(nl_init(0), 0);
    sim::wireless::RaiseEvent(triline::kEventSystemError, {4, 5}, "link lost");
    sim::wireless::RaiseEvent(triline::kEventBatteryStatus, {1, 2, 3}, "low");
    sim::wireless::RaiseEvent(triline::kEventPowerOff, {7}, "");
    sim::wireless::RaiseEvent(triline::kEventChannelError, {9}, "noise"); // no callback set
    // The first channel error must be delivered before its callback is set. If it were still
    // queued, it could reach the new callback and add a second "channel".
    sim::wireless::DrainEvents();
    EXPECT_EQ(nl_setChannelErrorCallback(&OnChannelError), &OnChannelError);
    sim::wireless::RaiseEvent(triline::kEventChannelError, {9}, "noise");
    sim::wireless::RaiseEvent(42, {}, ""); // an event triline does not know
    sim::wireless::DrainEvents();
    {
        std::lock_guard lk(g_events_m);
        EXPECT_EQ(g_events,
                  (std::vector<std::string>{"system", "battery 1 2 3", "power 7", "channel"}));
        ASSERT_EQ(g_event_threads.size(), 1u);
        EXPECT_EQ(*g_event_threads.begin(), sim::wireless::EventThread());
        EXPECT_NE(*g_event_threads.begin(), std::this_thread::get_id());
        // The first recorded call ran on the worker, so this shows that events do not arrive on
        // the worker thread.
        EXPECT_NE(*g_event_threads.begin(), sim::wireless::Calls().front().thread);
    }
    // Once closed, the sink is gone and nothing more arrives.
    ASSERT_EQ(nl_close(), 0);
    sim::wireless::RaiseEvent(triline::kEventSystemError, {0, 0}, "");
    // Drained before the lock is taken: Note needs the same mutex, so a late event would otherwise
    // block its thread while this one waited for it.
    sim::wireless::DrainEvents();
    std::lock_guard lk(g_events_m);
    EXPECT_EQ(g_events.size(), 4u);
}

} // namespace
