/*
 * Plays the wireless-link driver as a COM class whose log-in, traffic and events a test can steer
 * and inspect. A link logs in to channel 0 or 1, Send passes a frame to that channel's instrument
 * and keeps the answer, and Receive hands it over once. Calls go through Record, which logs them
 * and may return a queued fault in place of the normal result. Events take a separate path:
 * RaiseEvent queues them and a detached thread delivers them to the connected sinks. Links, sinks
 * and the control functions at the end share one State under one mutex, which is released while
 * instruments or sinks run.
 */
#include "wireless/wireless_sim.h"

#include "com/bstr.h"
#include "com/module.h"
#include "com/object.h"
#include "com/safearray.h"
#include "com/variant.h"
#include "timing/clock.h"
#include "triline/wireless_driver.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace {

using namespace triline;
using simwireless::BitInstrument;
using simwireless::BitReply;
using simwireless::CallRecord;

struct Event {
    std::int32_t id = 0;
    std::vector<std::int32_t> ints;
    std::string text;
};

// The mutex m guards all the fields. It is not recursive, so code holding it must not create or
// destroy a link, whose constructor and destructor lock it too.
struct State {
    std::mutex m;
    simwireless::EchoInstrument echo;
    // Borrowed pointers, one per channel. Null selects the echo instrument.
    BitInstrument* instruments[2] = {nullptr, nullptr};
    // Results waiting per slot, taken first in, first out. A queued S_OK lets one call through:
    // S_OK then E_FAIL for slot 9 makes the second Send fail.
    std::map<int, std::deque<HRESULT>> faults;
    std::optional<std::vector<std::uint8_t>> next_reply;
    std::vector<CallRecord> calls;
    int live = 0;
    // Shared by all links, so an event reaches each connected sink whichever link it was connected
    // through.
    std::map<DWORD, ComPtr<IDispatch>> sinks;
    // Reset leaves this running on, so a cookie from before a reset does not match a sink
    // connected after it.
    DWORD next_cookie = 1;
    // The event thread and its queue.
    timing::ConditionVariable cv;
    std::deque<Event> events;
    // True from taking an event off the queue until its sinks have returned. Without it, an empty
    // queue would look finished while a sink was still running.
    bool delivering = false;
    bool event_thread_started = false;
    std::thread::id event_thread;
};

State& S() {
    static State* s = new State; // outlives every object and the event thread
    return *s;
}

// Records a call and takes a fault for its slot; with S().m held.
HRESULT Record(State& s, int slot, int channel, std::vector<std::int32_t> args) {
    // Logged before the fault is looked up, so failed calls appear in the record as well.
    s.calls.push_back(CallRecord{slot, channel, std::move(args), std::this_thread::get_id()});
    auto it = s.faults.find(slot);
    if (it == s.faults.end() || it->second.empty())
        return S_OK;
    const HRESULT hr = it->second.front();
    it->second.pop_front();
    return hr;
}

// The driver's event thread: delivers queued events to every connected sink.
void EventLoop() {
    State& s = S();
    for (;;) {
        std::unique_lock lk(s.m);
        s.cv.wait(lk, [&] { return !s.events.empty(); });
        Event e = std::move(s.events.front());
        s.events.pop_front();
        s.delivering = true;
        // The sinks are copied under the lock so that they can be called without it, and may then
        // connect or disconnect themselves. A sink disconnected after this copy still receives the
        // current event.
        std::vector<ComPtr<IDispatch>> sinks;
        for (auto& [cookie, sink] : s.sinks)
            sinks.push_back(sink);
        lk.unlock();
        // Arguments go last first.
        std::vector<VARIANTARG> args;
        // Power-off events carry integers only, and text given for one is dropped. Otherwise the
        // text is the last argument and so goes in first: {3, 2, 1} with "low" becomes "low", 1,
        // 2, 3.
        const bool has_text = e.id != kEventPowerOff;
        if (has_text) {
            VARIANTARG v;
            VariantInit(&v);
            v.vt = VT_BSTR;
            v.bstrVal = com::AllocBstr(e.text);
            args.push_back(v);
        }
        for (auto it = e.ints.rbegin(); it != e.ints.rend(); ++it) {
            VARIANTARG v;
            VariantInit(&v);
            v.vt = VT_I4;
            v.lVal = *it;
            args.push_back(v);
        }
        DISPPARAMS params;
        params.rgvarg = args.data();
        params.cArgs = static_cast<UINT>(args.size());
        for (const ComPtr<IDispatch>& sink : sinks)
            sink->Invoke(e.id, IID{}, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
        // Frees the string, which the sinks shared, once the last of them has returned.
        for (VARIANTARG& v : args)
            VariantClear(&v);
        // The references go before the lock is taken, since the last release may run a sink's
        // destructor. They also go before delivering is cleared, so after DrainEvents this loop no
        // longer holds the sinks.
        sinks.clear();
        lk.lock();
        s.delivering = false;
        // The event loop and DrainEvents wait on the same condition variable, so all waiters are
        // woken and each checks its own condition.
        s.cv.notify_all();
    }
}

// Holds no state of its own: connections live in State, so a cookie from one point can be given up
// through another.
class EventPoint final : public com::ComObject<EventPoint, IConnectionPoint> {
public:
    HRESULT GetConnectionInterface(IID* iid) {
        if (iid == nullptr)
            return E_POINTER;
        *iid = IWirelessLinkEvents::iid;
        return S_OK;
    }
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) {
        if (container == nullptr)
            return E_POINTER;
        *container = nullptr;
        return E_NOTIMPL;
    }
    HRESULT Advise(IUnknown* sink, DWORD* cookie) {
        if (sink == nullptr || cookie == nullptr)
            return E_POINTER;
        // A sink answers the event interface and IDispatch, through which events arrive.
        ComPtr<IDispatch> events;
        ComPtr<IDispatch> dispatch;
        // The sink is queried before the lock is taken, because its code may call back into this
        // module. A sink turned away here is neither recorded nor charged a queued fault.
        if (sink->QueryInterface(IWirelessLinkEvents::iid, events.put_void()) < 0 || !events ||
            sink->QueryInterface(IDispatch::iid, dispatch.put_void()) < 0 || !dispatch)
            return CONNECT_E_CANNOTCONNECT;
        State& s = S();
        std::lock_guard lk(s.m);
        // A fault leaves before a cookie is issued, so a failed Advise changes neither the sinks
        // nor the caller's cookie.
        if (const HRESULT hr = Record(s, simwireless::kSlotAdvise, -1, {}); hr < 0)
            return hr;
        *cookie = s.next_cookie++;
        s.sinks[*cookie] = events;
        return S_OK;
    }
    HRESULT Unadvise(DWORD cookie) {
        State& s = S();
        // Declared before the guard, so it is destroyed after the guard has unlocked.
        ComPtr<IDispatch> gone;
        std::lock_guard lk(s.m);
        auto it = s.sinks.find(cookie);
        if (it == s.sinks.end())
            return CONNECT_E_NOCONNECTION;
        gone = std::move(it->second); // released after the lock: a sink may call back
        s.sinks.erase(it);
        return S_OK;
    }
    HRESULT EnumConnections(void** enumerator) {
        if (enumerator != nullptr)
            *enumerator = nullptr;
        return E_NOTIMPL;
    }
};

class WirelessLink final
    : public com::ComObject<WirelessLink, IWirelessLink, IConnectionPointContainer> {
public:
    WirelessLink() {
        std::lock_guard lk(S().m);
        ++S().live;
    }
    ~WirelessLink() {
        std::lock_guard lk(S().m);
        --S().live;
    }

    // Takes a creation fault before any object exists, so a failed creation does not touch the
    // live count.
    static HRESULT Create(IUnknown* outer, const IID& iid, void** ppv) {
        {
            State& s = S();
            std::lock_guard lk(s.m);
            if (const HRESULT hr = Record(s, simwireless::kSlotCreate, -1, {}); hr < 0) {
                if (ppv != nullptr)
                    *ppv = nullptr;
                return hr;
            }
        }
        // Called after the block has released the lock, since the constructor takes the same mutex
        // and would otherwise deadlock.
        return CreateInstance(outer, iid, ppv);
    }

    HRESULT Login(std::int32_t r1, std::int32_t r2, std::int32_t r3, std::int32_t index,
                  std::int32_t index_again, std::int32_t* out1, std::int32_t* out2,
                  std::uint8_t* handle) {
        State& s = S();
        std::lock_guard lk(s.m);
        // The channel is logged as it was before this call: -1 on a first log-in.
        if (const HRESULT hr = Record(s, 7, channel_, {r1, r2, r3, index, index_again}); hr < 0)
            return hr;
        if (out1 == nullptr || out2 == nullptr || handle == nullptr)
            return E_POINTER;
        // The channel number comes twice, and both values must agree.
        if ((index != 0 && index != 1) || index_again != index)
            return E_INVALIDARG;
        channel_ = index;
        // The handle depends on the channel alone: 10 or 11. Two links logged in to the same
        // channel hold equal handles.
        handle_ = static_cast<std::uint8_t>(10 + index);
        *out1 = 100 + index;
        *out2 = 200 + index;
        *handle = handle_;
        return S_OK;
    }
    HRESULT Logout(std::uint8_t h) {
        State& s = S();
        std::lock_guard lk(s.m);
        if (const HRESULT hr = Check(s, 8, h, {h}); hr < 0)
            return hr;
        // Clearing the channel is what ends the session. The old handle value stays, but Check
        // refuses calls on channel -1 before comparing it.
        channel_ = -1;
        pending_.reset();
        return S_OK;
    }
    HRESULT Send(std::uint8_t h, std::int32_t bits, SAFEARRAY* bytes, std::int32_t reserved) {
        State& s = S();
        std::unique_lock lk(s.m);
        if (const HRESULT hr = Check(s, 9, h, {h, bits, reserved}); hr < 0)
            return hr;
        std::vector<std::uint8_t> frame;
        // Rounds bits up to whole bytes: 12 bits give 1 + 1 = 2, 16 give 2. Zero or negative
        // counts are refused before the array is read.
        if (bits <= 0 || com::ReadArrayIn(bytes, bits / 8 + (bits % 8 != 0 ? 1 : 0), frame) < 0)
            return E_INVALIDARG;
        BitInstrument* instrument = s.instruments[channel_] ? s.instruments[channel_] : &s.echo;
        // The exchange runs unlocked, so an instrument may take its time or use the control
        // functions without deadlock.
        lk.unlock();
        BitReply reply = instrument->Exchange(frame, bits);
        lk.lock();
        // The header is the bit count, high byte first, then the status. A reply of 300 bits
        // starts with 1, 44.
        std::vector<std::uint8_t> raw{static_cast<std::uint8_t>(reply.bits >> 8),
                                      static_cast<std::uint8_t>(reply.bits), reply.status};
        raw.insert(raw.end(), reply.bytes.begin(), reply.bytes.end());
        // Only one reply is kept, so a second Send replaces one not yet received.
        pending_ = std::move(raw);
        return S_OK;
    }
    HRESULT Receive(std::uint8_t h, SAFEARRAY** bytes) {
        State& s = S();
        std::lock_guard lk(s.m);
        // A null pointer is refused before Check, so that call is not recorded and uses up no
        // fault. From here on, failures leave the caller's array null.
        if (bytes == nullptr)
            return E_POINTER;
        *bytes = nullptr;
        if (const HRESULT hr = Check(s, 24, h, {h}); hr < 0)
            return hr;
        if (!pending_)
            return E_UNEXPECTED;
        std::vector<std::uint8_t> raw = std::move(*pending_);
        pending_.reset();
        // A prepared reply replaces the real one whole, header included. It stays waiting until a
        // Receive that has a sent frame behind it.
        if (s.next_reply) {
            raw = std::move(*s.next_reply);
            s.next_reply.reset();
        }
        return com::WriteArrayOut(raw, bytes);
    }
    HRESULT Slot11(std::uint8_t h, std::int32_t v) { return Simple(11, h, {h, v}); }
    HRESULT Slot13(std::uint8_t h, std::int32_t v) { return Simple(13, h, {h, v}); }
    HRESULT Slot14(std::uint8_t h, std::int32_t v) { return Simple(14, h, {h, v}); }
    HRESULT Slot15(std::uint8_t h, std::int32_t v) { return Simple(15, h, {h, v}); }
    HRESULT Slot18(std::uint8_t h, std::int32_t n, std::int32_t c, std::int32_t v) {
        return Simple(18, h, {h, n, c, v});
    }
    HRESULT Slot21(std::uint8_t h, std::int32_t side, std::int32_t v) {
        return Simple(21, h, {h, side, v});
    }
    HRESULT Slot22(std::uint8_t h, std::int32_t v) { return Simple(22, h, {h, v}); }
    HRESULT Slot23(std::uint8_t h, std::int32_t v) { return Simple(23, h, {h, v}); }
    // Takes no handle, so being logged in is the only condition after the fault check.
    HRESULT Slot29(std::int32_t v) {
        State& s = S();
        std::lock_guard lk(s.m);
        if (const HRESULT hr = Record(s, 29, channel_, {v}); hr < 0)
            return hr;
        return channel_ < 0 ? E_UNEXPECTED : S_OK;
    }
    HRESULT Slot30(std::uint8_t h, std::int32_t success, SAFEARRAY** out) {
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;
        const HRESULT hr = Simple(30, h, {h, success});
        if (hr < 0)
            return hr;
        // The first byte is the low byte of the caller's success value, and the second is fixed at
        // 0.
        const std::uint8_t summary[2] = {static_cast<std::uint8_t>(success), 0};
        return com::WriteArrayOut(summary, out);
    }
    // The reserved methods answer directly: they are not recorded and take no faults.
    HRESULT Reserved10() { return E_NOTIMPL; }
    HRESULT Reserved12() { return E_NOTIMPL; }
    HRESULT Reserved16() { return E_NOTIMPL; }
    HRESULT Reserved17() { return E_NOTIMPL; }
    HRESULT Reserved19() { return E_NOTIMPL; }
    HRESULT Reserved20() { return E_NOTIMPL; }
    HRESULT Reserved25() { return E_NOTIMPL; }
    HRESULT Reserved26() { return E_NOTIMPL; }
    HRESULT Reserved27() { return E_NOTIMPL; }
    HRESULT Reserved28() { return E_NOTIMPL; }

    HRESULT EnumConnectionPoints(void** enumerator) {
        if (enumerator != nullptr)
            *enumerator = nullptr;
        return E_NOTIMPL;
    }
    HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** point) {
        if (point == nullptr)
            return E_POINTER;
        *point = nullptr;
        if (iid != IWirelessLinkEvents::iid)
            return CONNECT_E_NOCONNECTION;
        // Each call makes a new point, which works because the connections are kept in State.
        return EventPoint::CreateInstance(nullptr, IConnectionPoint::iid,
                                          reinterpret_cast<void**>(point));
    }

private:
    // With S().m held: records, then checks the login and the handle.
    HRESULT Check(State& s, int slot, std::uint8_t h, std::vector<std::int32_t> args) {
        // The fault comes first, so a queued one hides a missing log-in or a wrong handle, and
        // calls refused for those reasons are still recorded.
        if (const HRESULT hr = Record(s, slot, channel_, std::move(args)); hr < 0)
            return hr;
        if (channel_ < 0)
            return E_UNEXPECTED;
        return h == handle_ ? S_OK : E_INVALIDARG;
    }
    HRESULT Simple(int slot, std::uint8_t h, std::vector<std::int32_t> args) {
        State& s = S();
        std::lock_guard lk(s.m);
        return Check(s, slot, h, std::move(args));
    }

    int channel_ = -1;
    std::uint8_t handle_ = 0;
    std::optional<std::vector<std::uint8_t>> pending_;
};

const com::module::ClassTable kClasses{{
    {.clsid = CLSID_WirelessLink,
     .create = &WirelessLink::Create,
     .progId = "CorvaneSim.WirelessLink.1",
     .versionIndependentProgId = "CorvaneSim.WirelessLink",
     .description = "Wireless-link driver stand-in (virtual instruments)",
     .categories = {}},
}};

} // namespace

COM_MODULE_EXPORTS()

namespace sim::wireless {

void Reset() {
    State& s = S();
    // Takes over the sinks so that they are released after the guard, declared below it, has
    // unlocked. Live objects, queued events and the event thread are left as they are.
    std::map<DWORD, ComPtr<IDispatch>> gone;
    std::lock_guard lk(s.m);
    s.instruments[0] = s.instruments[1] = nullptr;
    s.faults.clear();
    s.next_reply.reset();
    s.calls.clear();
    gone.swap(s.sinks);
}

// The instrument is not owned and must live as long as a Send may use it. Channels other than 0
// and 1 are ignored.
void SetInstrument(int channel, simwireless::BitInstrument* instrument) {
    State& s = S();
    std::lock_guard lk(s.m);
    if (channel == 0 || channel == 1)
        s.instruments[channel] = instrument;
}

void FailNext(int slot, HRESULT hr) {
    State& s = S();
    std::lock_guard lk(s.m);
    s.faults[slot].push_back(hr);
}

// Holds one reply only: a second call before a Receive overwrites the first, whereas FailNext
// queues.
void SetNextReply(std::vector<std::uint8_t> bytes) {
    State& s = S();
    std::lock_guard lk(s.m);
    s.next_reply = std::move(bytes);
}

std::vector<simwireless::CallRecord> Calls() {
    State& s = S();
    std::lock_guard lk(s.m);
    return s.calls;
}

// Counts links only. Connection points are not included.
int LiveObjects() {
    State& s = S();
    std::lock_guard lk(s.m);
    return s.live;
}

int ConnectedSinks() {
    State& s = S();
    std::lock_guard lk(s.m);
    return static_cast<int>(s.sinks.size());
}

void RaiseEvent(std::int32_t id, std::vector<std::int32_t> ints, const std::string& text) {
    State& s = S();
    std::lock_guard lk(s.m);
    // The thread starts with the first event. The lock is held throughout, so its id is stored
    // before it can deliver anything.
    if (!s.event_thread_started) {
        s.event_thread_started = true;
        std::thread t(EventLoop);
        s.event_thread = t.get_id();
        t.detach(); // the driver's own thread, for the life of the process
    }
    s.events.push_back(Event{id, std::move(ints), text});
    s.cv.notify_all();
}

// Must not be called from a sink: the event thread would wait for its own delivery to end.
void DrainEvents() {
    State& s = S();
    std::unique_lock lk(s.m);
    s.cv.wait(lk, [&] { return s.events.empty() && !s.delivering; });
}

// Gives a default id, equal to no running thread, until the first event has been raised.
std::thread::id EventThread() {
    State& s = S();
    std::lock_guard lk(s.m);
    return s.event_thread;
}

} // namespace sim::wireless
