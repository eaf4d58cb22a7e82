// The wireless-link stand-in on its own, as a component created by class id: log-in and
// handles, frames through the channel's instrument, faults, and events to connected sinks.
#include "com/object.h"
#include "com/safearray.h"
#include "testing/registry_store.h"
#include "triline/wireless_driver.h"
#include "wireless/tests/wireless_store.h"
#include "wireless/wireless_sim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace triline;

class WirelessSimTest : public simwireless::WirelessStore {
protected:
    static ComPtr<IWirelessLink> Make() {
        ComPtr<IWirelessLink> link;
        EXPECT_EQ(CoCreateInstance(CLSID_WirelessLink, nullptr, CLSCTX_ALL, IWirelessLink::iid,
                                   link.put_void()),
                  S_OK);
        return link;
    }
    // Takes the waiting reply as plain bytes: bit count high byte, bit count low byte, status,
    // then the data.
    static std::vector<std::uint8_t> Reply(IWirelessLink& link, std::uint8_t h) {
        SAFEARRAY* raw = nullptr;
        EXPECT_EQ(link.Receive(h, &raw), S_OK);
        const com::SafeArray sa(raw);
        // The upper bound is inclusive, so hi + 1 is the length of a zero-based array. Starting
        // from -1 makes the length 0 if the bound cannot be read.
        LONG hi = -1;
        SafeArrayGetUBound(raw, 1, &hi);
        std::vector<std::uint8_t> out;
        EXPECT_EQ(com::ReadArrayIn(raw, hi + 1, out), S_OK);
        return out;
    }
};

// Doubles each byte modulo 256 and reports status 2, so its replies cannot be mistaken for the
// built-in echo, which gives status 0. For example, 0x21 0x40 comes back as 0x42 0x80.
class Doubler final : public simwireless::BitInstrument {
public:
    simwireless::BitReply Exchange(std::span<const std::uint8_t> frame, int bits) override {
        std::vector<std::uint8_t> out(frame.begin(), frame.end());
        for (auto& b : out)
            b = static_cast<std::uint8_t>(b * 2);
        return {out, bits, 2};
    }
};

TEST_F(WirelessSimTest, LogsInPerChannelAndExchangesThroughItsInstrument) {
    Doubler doubler;
    // Only channel 1 gets an instrument. Channel 0 stays on the echo, which shows that the two
    // channels are routed separately.
    sim::wireless::SetInstrument(1, &doubler);
    ComPtr<IWirelessLink> left = Make();
    ComPtr<IWirelessLink> right = Make();
    std::int32_t o1 = 0, o2 = 0;
    std::uint8_t hl = 0, hr = 0;
    EXPECT_EQ(left->Slot23(hl, 8), E_UNEXPECTED); // before the log-in
    ASSERT_EQ(left->Login(0, 0, 0, 0, 0, &o1, &o2, &hl), S_OK);
    ASSERT_EQ(right->Login(0, 0, 0, 1, 1, &o1, &o2, &hr), S_OK);
    EXPECT_NE(hl, hr);
    // The handle is 10 plus the channel, so left holds 10 and right holds 11. Left is logged in,
    // so the refusal here comes from the handle comparison.
    EXPECT_EQ(left->Slot23(hr, 8), E_INVALIDARG); // another object's handle
    EXPECT_EQ(left->Receive(hl, nullptr), E_POINTER);
    SAFEARRAY* none = nullptr;
    EXPECT_EQ(left->Receive(hl, &none), E_UNEXPECTED); // nothing sent yet

    const std::uint8_t frame[2] = {0x21, 0x40};
    com::SafeArray sa(SafeArrayCreateVector(VT_UI1, 0, 2));
    void* p = nullptr;
    ASSERT_EQ(SafeArrayAccessData(sa.get(), &p), S_OK);
    std::copy(frame, frame + 2, static_cast<std::uint8_t*>(p));
    SafeArrayUnaccessData(sa.get());
    // 12 bits need two bytes, the second only partly used. The reply carries the count 12 as the
    // bytes 0 and 12.
    ASSERT_EQ(left->Send(hl, 12, sa.get(), 0), S_OK);
    EXPECT_EQ(Reply(*left, hl), (std::vector<std::uint8_t>{0, 12, 0, 0x21, 0x40})); // echo
    ASSERT_EQ(right->Send(hr, 16, sa.get(), 0), S_OK);
    EXPECT_EQ(Reply(*right, hr), (std::vector<std::uint8_t>{0, 16, 2, 0x42, 0x80}));
    // 24 bits need three bytes and the array has two.
    EXPECT_EQ(left->Send(hl, 24, sa.get(), 0), E_INVALIDARG); // the array is too short

    // Slot 9 is Send. The fault is used up by the first call, so the same call succeeds right
    // after it.
    sim::wireless::FailNext(9, E_FAIL);
    EXPECT_EQ(left->Send(hl, 12, sa.get(), 0), E_FAIL);
    EXPECT_EQ(left->Send(hl, 12, sa.get(), 0), S_OK);
    EXPECT_EQ(left->Logout(hl), S_OK);
    // Logging out ends the session but not the object, so left still counts along with right.
    EXPECT_EQ(sim::wireless::LiveObjects(), 2);
}

// Notes what the last event looked like and which thread brought it. Only the counter is atomic:
// the test reads the other fields after DrainEvents, whose lock orders those reads after the event
// thread's writes.
class CountingSink final : public com::ComObject<CountingSink, IWirelessLinkEvents> {
public:
    HRESULT Invoke(DISPID id, const IID&, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                   UINT*) {
        last_id = id;
        args = params->cArgs;
        // Arguments arrive in reverse, so the event's first argument is the last element of
        // rgvarg.
        first_is_int = params->cArgs > 0 && params->rgvarg[params->cArgs - 1].vt == VT_I4;
        first = first_is_int ? params->rgvarg[params->cArgs - 1].lVal : 0;
        thread = std::this_thread::get_id();
        ++calls;
        return S_OK;
    }
    std::atomic<int> calls{0};
    DISPID last_id = 0;
    UINT args = 0;
    bool first_is_int = false;
    std::int32_t first = 0;
    std::thread::id thread;
};

TEST_F(WirelessSimTest, DeliversEventsOnItsOwnThreadToConnectedSinks) {
    ComPtr<IWirelessLink> link = Make();
    ComPtr<IDispatch> dispatch;
    EXPECT_EQ(link.As(dispatch), S_OK);
    ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(link.As(container), S_OK);
    ComPtr<IConnectionPoint> point;
    // The container offers a connection point for the event interface alone, and plain IDispatch
    // is refused.
    EXPECT_EQ(container->FindConnectionPoint(IDispatch::iid, point.put()), CONNECT_E_NOCONNECTION);
    ASSERT_EQ(container->FindConnectionPoint(IWirelessLinkEvents::iid, point.put()), S_OK);
    ComPtr<IUnknown> unknown;
    ASSERT_EQ(CountingSink::CreateInstance(nullptr, IUnknown::iid, unknown.put_void()), S_OK);
    ComPtr<IWirelessLinkEvents> events;
    ASSERT_EQ(unknown.As(events), S_OK);
    // The cast reaches the counters behind the interface. The reference in events keeps the sink
    // alive after Unadvise, when the test still reads them.
    auto* counting = static_cast<CountingSink*>(events.get());
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(unknown.get(), &cookie), S_OK);
    EXPECT_EQ(sim::wireless::ConnectedSinks(), 1);

    sim::wireless::RaiseEvent(kEventBatteryStatus, {3, 2, 1}, "low");
    // Delivery happens on another thread, so the test has to wait for the queue to empty before it
    // looks at the sink.
    sim::wireless::DrainEvents();
    EXPECT_EQ(counting->calls.load(), 1);
    EXPECT_EQ(counting->last_id, kEventBatteryStatus);
    // Three integers and the text make four arguments.
    EXPECT_EQ(counting->args, 4u);
    EXPECT_TRUE(counting->first_is_int);
    EXPECT_EQ(counting->first, 3);
    EXPECT_EQ(counting->thread, sim::wireless::EventThread());
    EXPECT_NE(counting->thread, std::this_thread::get_id());

    ASSERT_EQ(point->Unadvise(cookie), S_OK);
    // The first call removed the cookie, so the second finds no connection.
    EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);
    sim::wireless::RaiseEvent(kEventPowerOff, {1}, "");
    sim::wireless::DrainEvents();
    // The count stays at 1 because the sink was disconnected before this event was raised.
    EXPECT_EQ(counting->calls.load(), 1);

    sim::wireless::FailNext(simwireless::kSlotAdvise, E_FAIL);
    EXPECT_EQ(point->Advise(unknown.get(), &cookie), E_FAIL);
}

TEST_F(WirelessSimTest, CreationCanBeMadeToFail) {
    // The fault must be queued before creation, as it is taken before an object is built. It
    // serves once, so the Make() at the end succeeds.
    sim::wireless::FailNext(simwireless::kSlotCreate, E_OUTOFMEMORY);
    ComPtr<IWirelessLink> link;
    EXPECT_EQ(CoCreateInstance(CLSID_WirelessLink, nullptr, CLSCTX_ALL, IWirelessLink::iid,
                               link.put_void()),
              E_OUTOFMEMORY);
    EXPECT_FALSE(link);
    EXPECT_TRUE(Make());
}

} // namespace
