/*
 * Turns a flat C interface into requests that one worker thread carries out against two driver
 * objects, one for each side. nl_init starts the worker, which enters COM, logs both objects in
 * and connects an event sink to the first. nl_readwrite then queues a frame and blocks until the
 * worker has sent it and unpacked the reply; nl_close queues the last request and joins the
 * worker. Requests live on the callers' stacks and are shared with the worker under one mutex and
 * condition variable. Events bypass the queue: the sink reads a callback from a global atomic and
 * calls it directly.
 */
#include "triline/triline.h"

#include "com/activation/activation.h"
#include "com/object.h"
#include "com/safearray.h"
#include "timing/clock.h"
#include "triline/wireless_driver.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

namespace triline {
namespace {

constexpr std::int32_t kOk = 0;
constexpr std::int32_t kBadArgument = 1;
constexpr std::int32_t kNotOpen = 2;
constexpr std::int32_t kAlreadyOpen = 3;
constexpr std::int32_t kStatusOne = 16;
constexpr std::int32_t kStatusTwo = 17;
constexpr std::int32_t kNoDriver = 256;
constexpr std::int32_t kLoginFailed = 257;
constexpr std::int32_t kLoginInUseResult = 258;
constexpr std::int32_t kFailure = 0xFFFF;

// Thread messages of the worker.
enum Message : int {
    kMsgOpen = 1025,
    kMsgClose = 1026,
    kMsgExchange = 1027,
};

// Holds only the caller's pointers, no copies. That is enough because Library::Call does not
// return before the worker has finished with them.
struct ExchangeArgs {
    std::int32_t side;
    std::int32_t bits;
    const std::uint8_t* data;
    std::uint8_t* result;
    std::int32_t* result_bits;
};

// One call's record, on the caller's stack: the worker sets the result and marks it done.
struct Request {
    // A request that no handler answers keeps kFailure. The field order matters, because the
    // requests are built by position, as in {kMsgExchange, 0, &x}.
    int message = 0;
    std::int32_t side = 0;                  // open
    const ExchangeArgs* exchange = nullptr; // exchange
    std::int32_t result = kFailure;
    bool done = false;
};

// The callbacks are independent of the open state: nothing here clears them, so they can be set
// before nl_init and they stay set after nl_close. They are atomic because a setter and an event
// may run on different threads.
std::atomic<NlSystemErrorCallback> g_system_error{nullptr};
std::atomic<NlBatteryStatusCallback> g_battery{nullptr};
std::atomic<NlPowerOffCallback> g_power_off{nullptr};
std::atomic<NlChannelErrorCallback> g_channel_error{nullptr};

// Compares the whole type tag, so a by-reference or narrower integer is refused, not converted.
bool IsI4(const VARIANTARG& v) {
    return v.vt == VT_I4;
}

// The event sink: answers IUnknown, IDispatch and the event interface and calls the
// callbacks on the thread that delivers the event.
class EventSink final : public com::ComObject<EventSink, IWirelessLinkEvents> {
public:
    HRESULT GetTypeInfoCount(UINT*) { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(const IID&, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }
    HRESULT Invoke(DISPID member, const IID&, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                   UINT*) {
        // Null params count as no arguments. Each known event then fails its count check before
        // arg() could touch the null pointer.
        const UINT n = params != nullptr ? params->cArgs : 0;
        // Arguments come last first: the first argument is rgvarg[n - 1].
        auto arg = [&](UINT i) -> const VARIANTARG& { return params->rgvarg[n - 1 - i]; };
        if (n > 0 && (params == nullptr || params->rgvarg == nullptr))
            return E_POINTER;
        switch (member) {
        case kEventSystemError:
            if (n != 3)
                return DISP_E_BADPARAMCOUNT;
            // The pointer is loaded once and both the test and the call use that copy. Loading it
            // twice would let a setter store null in between.
            if (auto cb = g_system_error.load())
                cb();
            return S_OK;
        case kEventBatteryStatus:
            if (n != 4)
                return DISP_E_BADPARAMCOUNT;
            // Only the three integers are checked, because only they are passed on; the fourth
            // argument is counted but not used. With n = 4, arg(0) is rgvarg[3] and arg(2) is
            // rgvarg[1].
            if (!IsI4(arg(0)) || !IsI4(arg(1)) || !IsI4(arg(2)))
                return DISP_E_TYPEMISMATCH;
            if (auto cb = g_battery.load())
                cb(arg(0).lVal, arg(1).lVal, arg(2).lVal);
            return S_OK;
        case kEventPowerOff:
            if (n != 1)
                return DISP_E_BADPARAMCOUNT;
            if (!IsI4(arg(0)))
                return DISP_E_TYPEMISMATCH;
            if (auto cb = g_power_off.load())
                cb(arg(0).lVal);
            return S_OK;
        case kEventChannelError:
            if (n != 2)
                return DISP_E_BADPARAMCOUNT;
            if (auto cb = g_channel_error.load())
                cb();
            return S_OK;
        default:
            return DISP_E_MEMBERNOTFOUND;
        }
    }
};

// What the worker owns; touched only on the worker thread.
struct Driver {
    // The index is the side, so an exchange for side 1 uses objects[1] and handles[1]. A handle
    // means something only while its object pointer is set.
    ComPtr<IWirelessLink> objects[2];
    std::uint8_t handles[2] = {0, 0};
    std::int32_t login_out1 = 0;
    std::int32_t login_out2 = 0;
    ComPtr<IConnectionPoint> point;
    DWORD cookie = 0;
    bool connected = false;
};

// Logs an object out and releases it; false when the log-out failed.
bool LogOutAndRelease(Driver& d, int index) {
    bool ok = true;
    // An empty slot counts as success, so closing a half-opened driver reports no error. The
    // object is released even when its log-out fails, so the slot is empty afterwards in either
    // case.
    if (d.objects[index]) {
        ok = d.objects[index]->Logout(d.handles[index]) >= 0;
        d.objects[index].reset();
    }
    d.handles[index] = 0;
    return ok;
}

// Can be called in whatever state Connect stopped. Connect may have found the point without
// advising on it, so Unadvise depends on the connected flag and not on the pointer alone.
void Disconnect(Driver& d) {
    if (d.point && d.connected)
        d.point->Unadvise(d.cookie);
    d.point.reset();
    d.connected = false;
    d.cookie = 0;
}

// Configures one logged-in object for side s.
std::int32_t Configure(IWirelessLink& link, std::uint8_t h, std::int32_t s) {
    if (link.Slot29(0) < 0)
        return kFailure;
    // The two channel values swap with the side. For s = 0, numbers 0 and 1 get channel 2 and
    // numbers 3 and 4 get channel 0; for s = 1 it is the reverse.
    const std::int32_t a = s == 0 ? 2 : 0;
    const std::int32_t b = s == 0 ? 0 : 2;
    // From here on the first failure skips the remaining settings but does not return, because
    // Slot30 below must still end the configuration.
    HRESULT hr = link.Slot23(h, 8);
    if (hr >= 0)
        hr = link.Slot15(h, 77);
    if (hr >= 0)
        hr = link.Slot13(h, 0);
    if (hr >= 0)
        hr = link.Slot11(h, s);
    if (hr >= 0)
        hr = link.Slot18(h, 0, a, 5);
    if (hr >= 0)
        hr = link.Slot18(h, 1, a, 3);
    if (hr >= 0)
        hr = link.Slot18(h, 3, b, 5);
    if (hr >= 0)
        hr = link.Slot18(h, 4, b, 3);
    if (hr >= 0)
        hr = link.Slot21(h, s, 1);
    if (hr >= 0)
        hr = link.Slot14(h, 1);
    if (hr >= 0)
        hr = link.Slot22(h, 1);
    SAFEARRAY* out = nullptr;
    // Receives 1 when the settings were all accepted and 0 otherwise. Its own result is ignored;
    // the return value depends on hr alone.
    link.Slot30(h, hr >= 0 ? 1 : 0, &out);
    SafeArrayDestroy(out);
    return hr >= 0 ? kOk : kFailure;
}

// Creates, logs in and configures object `index`.
std::int32_t MakeReady(Driver& d, int index, std::int32_t side) {
    ComPtr<IWirelessLink> link;
    if (CoCreateInstance(CLSID_WirelessLink, nullptr, CLSCTX_ALL, IWirelessLink::iid,
                         link.put_void()) < 0 ||
        !link)
        return kNoDriver;
    std::uint8_t h = 0;
    // Both log-ins write to the same two outputs, so after a full open they hold the values of
    // object 1.
    const HRESULT hr = link->Login(0, 0, 0, index, index, &d.login_out1, &d.login_out2, &h);
    if (hr < 0)
        return hr == kLoginInUse || hr == kLoginTaken ? kLoginInUseResult : kLoginFailed;
    if (Configure(*link, h, side) != kOk) {
        // The object is not yet stored in d, so no later cleanup would log it out. It has to
        // happen here, before the local pointer releases it.
        link->Logout(h);
        return kFailure;
    }
    d.objects[index] = std::move(link);
    d.handles[index] = h;
    return kOk;
}

// Only object 0 is asked for a connection point. On failure d.point may stay set, and DoOpen
// clears it through Disconnect. The local sink reference ends with this function; by the COM rules
// the connection point holds its own while advised.
std::int32_t Connect(Driver& d) {
    ComPtr<IConnectionPointContainer> container;
    if (d.objects[0].As(container) < 0 || !container)
        return kFailure;
    if (container->FindConnectionPoint(IWirelessLinkEvents::iid, d.point.put()) < 0 || !d.point)
        return kFailure;
    ComPtr<IUnknown> sink;
    if (EventSink::CreateInstance(nullptr, IUnknown::iid, sink.put_void()) < 0)
        return kFailure;
    if (d.point->Advise(sink.get(), &d.cookie) < 0)
        return kFailure;
    d.connected = true;
    return kOk;
}

// The order is object 0, its events, then object 1. MakeReady undoes its own partial work, so a
// failure in a later step leaves only the event connection and object 0 to take back.
std::int32_t DoOpen(Driver& d, std::int32_t side) {
    if (const std::int32_t rc = MakeReady(d, 0, side); rc != kOk)
        return rc;
    std::int32_t rc = Connect(d);
    if (rc == kOk)
        rc = MakeReady(d, 1, side);
    if (rc != kOk) {
        Disconnect(d);
        LogOutAndRelease(d, 0);
        d.login_out1 = d.login_out2 = 0;
    }
    return rc;
}

std::int32_t DoClose(Driver& d) {
    Disconnect(d);
    // Both log-outs run before the results are combined. Putting the calls into the && expression
    // would skip object 1 whenever object 0 failed.
    const bool ok0 = LogOutAndRelease(d, 0);
    const bool ok1 = LogOutAndRelease(d, 1);
    d.login_out1 = d.login_out2 = 0;
    return ok0 && ok1 ? kOk : kFailure;
}

std::int32_t DoExchange(Driver& d, const ExchangeArgs& x) {
    // ReadWrite has already limited side to 0 or 1 and bits to values above 0, so neither is
    // checked again here.
    IWirelessLink* link = d.objects[x.side].get();
    if (link == nullptr)
        return kFailure;
    const std::uint8_t h = d.handles[x.side];
    // Rounded up without overflowing for the largest counts.
    const long frame_bytes = x.bits / 8 + (x.bits % 8 != 0 ? 1 : 0);
    com::SafeArray frame(SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(frame_bytes)));
    if (!frame.get())
        return kFailure;
    void* p = nullptr;
    if (SafeArrayAccessData(frame.get(), &p) < 0)
        return kFailure;
    std::copy_n(x.data, frame_bytes, static_cast<std::uint8_t*>(p));
    SafeArrayUnaccessData(frame.get());
    if (link->Send(h, x.bits, frame.get(), 0) < 0)
        return kFailure;
    SAFEARRAY* raw = nullptr;
    if (link->Receive(h, &raw) < 0)
        return kFailure;
    // Takes ownership of the array at once, so the early returns below still destroy it.
    const com::SafeArray reply(raw);
    VARTYPE vt = VT_EMPTY;
    LONG lo = 0, hi = -1;
    if (!reply.get() || SafeArrayGetDim(reply.get()) != 1 ||
        SafeArrayGetElemsize(reply.get()) != 1 || SafeArrayGetVartype(reply.get(), &vt) < 0 ||
        (vt != VT_UI1 && vt != VT_I1) || SafeArrayGetLBound(reply.get(), 1, &lo) < 0 ||
        SafeArrayGetUBound(reply.get(), 1, &hi) < 0)
        return kFailure;
    // Computed from both bounds, since the lower bound need not be 0. The header takes three
    // bytes; a reply of exactly three is accepted and carries zero bits.
    const long count = static_cast<long>(hi) - lo + 1;
    if (count <= 2)
        return kFailure;
    void* q = nullptr;
    if (SafeArrayAccessData(reply.get(), &q) < 0)
        return kFailure;
    const auto* bytes = static_cast<const std::uint8_t*>(q);
    std::int32_t bits = bytes[0] << 8 | bytes[1];
    const std::uint8_t status = bytes[2];
    const long present = count - 3;
    // No more bits than the reply carries, nor than the caller's buffer (the frame's size)
    // holds.
    bits = static_cast<std::int32_t>(std::min<long>({bits, 8 * present, 8 * frame_bytes}));
    std::copy_n(bytes + 3, (bits + 7) / 8, x.result);
    SafeArrayUnaccessData(reply.get());
    if (x.result_bits != nullptr)
        *x.result_bits = bits;
    // The status is looked at only after the copy, so the result buffer and the bit count are
    // filled for a nonzero status too.
    switch (status) {
    case 0:
        return kOk;
    case 1:
        return kStatusOne;
    case 2:
        return kStatusTwo;
    default:
        return kFailure;
    }
}

// The library's one state.
class Library {
public:
    std::int32_t Init(std::int32_t side) {
        // Held for the whole open, so a second open or close waits for this one. The lock order is
        // call_m_ first, then m_. m_ must not be held here across IsInitialized or Call, which
        // lock it themselves.
        std::lock_guard call(call_m_);
        if (IsInitialized() == kOk)
            return kAlreadyOpen;
        if (side != 0 && side != 1)
            return kBadArgument;
        if (!StartWorker())
            return kFailure;
        Request open{kMsgOpen, side};
        const std::int32_t rc = Call(open);
        if (rc != kOk) {
            // The worker is already running when the open fails. The close request finds whatever
            // DoOpen left, and its result is dropped in favour of the open's code.
            StopWorker();
            return rc;
        }
        std::lock_guard lk(m_);
        open_ = true;
        return kOk;
    }

    std::int32_t IsInitialized() const {
        std::lock_guard lk(m_);
        return open_ ? kOk : kNotOpen;
    }

    std::int32_t Close() {
        std::lock_guard call(call_m_);
        if (IsInitialized() != kOk)
            return kNotOpen;
        const std::int32_t rc = StopWorker();
        std::lock_guard lk(m_);
        // Cleared even when rc reports a failed log-out, because the worker is gone by then and a
        // new Init must be possible.
        open_ = false;
        return rc;
    }

    // Does not take call_m_, so several threads may exchange at once and the queue puts them in
    // order. An exchange that races with Close either runs before it or gets kFailure.
    std::int32_t ReadWrite(const ExchangeArgs& x) {
        {
            std::lock_guard lk(m_);
            if (!open_)
                return kNotOpen;
        }
        if ((x.side != 0 && x.side != 1) || x.bits <= 0 || x.data == nullptr || x.result == nullptr)
            return kBadArgument;
        Request r{kMsgExchange, 0, &x};
        return Call(r);
    }

private:
    // Posts a request and waits for the worker's answer to it.
    std::int32_t Call(Request& r) {
        std::unique_lock lk(m_);
        if (!running_)
            return kFailure;
        queue_.push_back(&r);
        cv_.notify_all();
        // The worker and the callers wait on the same condition variable, each with its own
        // predicate. That is why notify_all is used: waking a single waiter could pick the wrong
        // one.
        cv_.wait(lk, [&] { return r.done; });
        return r.result;
    }

    bool StartWorker() {
        {
            std::lock_guard lk(m_);
            // Left over from an earlier worker, a true started_ would end the wait below before
            // the new thread had entered COM.
            started_ = false;
            start_failed_ = false;
        }
        worker_ = timing::Thread("triline-worker", [this] { Run(); });
        std::unique_lock lk(m_);
        cv_.wait(lk, [&] { return started_ || start_failed_; });
        if (start_failed_) {
            lk.unlock();
            worker_.join();
            return false;
        }
        return true;
    }

    // Posts the close message, waits for the answer and for the worker's end.
    std::int32_t StopWorker() {
        Request close{kMsgClose};
        const std::int32_t rc = Call(close);
        // Joined without holding m_, because after answering the close the worker locks m_ again
        // to fail the requests still queued.
        worker_.join();
        return rc;
    }

    void Run() {
        if (CoInitializeEx(nullptr, COINIT_MULTITHREADED) < 0) {
            std::lock_guard lk(m_);
            start_failed_ = true;
            cv_.notify_all();
            return;
        }
        // DoClose empties the interface pointers before the loop can end, so the destructor of d
        // has none left to release after CoUninitialize.
        Driver d;
        {
            std::lock_guard lk(m_);
            running_ = true;
            started_ = true;
            cv_.notify_all();
        }
        for (bool leave = false; !leave;) {
            Request* r = nullptr;
            {
                std::unique_lock lk(m_);
                cv_.wait(lk, [&] { return !queue_.empty(); });
                r = queue_.front();
                queue_.pop_front();
                if (r->message == kMsgClose) {
                    // Nothing may be posted once the worker is leaving.
                    running_ = false;
                }
            }
            std::int32_t result = kFailure;
            switch (r->message) {
            case kMsgOpen:
                result = DoOpen(d, r->side);
                break;
            case kMsgClose:
                result = DoClose(d);
                leave = true;
                break;
            case kMsgExchange:
                result = DoExchange(d, *r->exchange);
                break;
            default:
                break;
            }
            std::lock_guard lk(m_);
            r->result = result;
            // This is the worker's last use of r. Once m_ is released the caller may return, and
            // the request on its stack is gone.
            r->done = true;
            cv_.notify_all();
        }
        // Requests posted meanwhile find no worker.
        {
            std::lock_guard lk(m_);
            for (Request* r : queue_) {
                r->result = kFailure;
                r->done = true;
            }
            queue_.clear();
            cv_.notify_all();
        }
        CoUninitialize();
    }

    std::mutex call_m_; // one open or close at a time
    mutable std::mutex m_;
    timing::ConditionVariable cv_;
    // Pointers to requests on the callers' stacks; each stays valid until its done flag is set.
    std::deque<Request*> queue_;
    bool open_ = false;
    // Says whether Call may queue a request. It differs from open_ while Init waits for the open
    // and while the worker is leaving.
    bool running_ = false;
    bool started_ = false;
    bool start_failed_ = false;
    timing::Thread worker_;
};

// Never destroyed: a process that ends with the link open must not wait for its worker.
Library& Lib() {
    static Library* lib = new Library;
    return *lib;
}

// Keeps C++ exceptions from crossing the C interface by turning them into 0xFFFF.
template <class F>
std::int32_t Guarded(F&& f) noexcept {
    try {
        return f();
    } catch (...) {
        return kFailure;
    }
}

} // namespace
} // namespace triline

TRILINE_API std::int32_t nl_init(std::int32_t side) {
    return triline::Guarded([&] { return triline::Lib().Init(side); });
}

TRILINE_API std::int32_t nl_is_initialized() {
    return triline::Lib().IsInitialized();
}

TRILINE_API std::int32_t nl_close() {
    return triline::Guarded([&] { return triline::Lib().Close(); });
}

TRILINE_API std::int32_t nl_readwrite(std::int32_t side, std::int32_t bits,
                                      const std::uint8_t* data, std::uint8_t* result,
                                      std::int32_t* result_bits) {
    return triline::Guarded([&] {
        const triline::ExchangeArgs x{side, bits, data, result, result_bits};
        return triline::Lib().ReadWrite(x);
    });
}

TRILINE_API NlSystemErrorCallback nl_setSystemErrorCallback(NlSystemErrorCallback cb) {
    triline::g_system_error.store(cb);
    return cb;
}

TRILINE_API NlBatteryStatusCallback nl_setBatteryStatusCallback(NlBatteryStatusCallback cb) {
    triline::g_battery.store(cb);
    return cb;
}

TRILINE_API NlPowerOffCallback nl_setPowerOffCallback(NlPowerOffCallback cb) {
    triline::g_power_off.store(cb);
    return cb;
}

TRILINE_API NlChannelErrorCallback nl_setChannelErrorCallback(NlChannelErrorCallback cb) {
    triline::g_channel_error.store(cb);
    return cb;
}
