/*
 * Acts as the NOAHlink driver over virtual devices: a COM object, Driver, checks calls against its
 * own login and passes the bits of a message to the device attached to that side. The functions
 * after it let a host attach devices, plan faults and clock counts and read the calls back. Both
 * halves meet in one process-wide State behind a single lock, which also guards the login held in
 * each Driver. A client calls Login first, uses its handle in later calls, and gets from
 * OpenMailbox the channel number that Exchange expects.
 */
#include "noahlink/noahlink_sim.h"

#include "com/bstr.h"
#include "com/module.h"
#include "com/object.h"
#include "com/safearray.h"
#include "registry/registry.h"
#include "telvex/boxes/noahlink_driver.h"

#include <array>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>

namespace sim::noahlink {

namespace {

using namespace telvex::noahlink;

constexpr double kClockTick = 1.0 / 75e6;

// `message` limits the fault to one kind of Exchange message; 0 fits any call of the method.
struct Fault {
    HRESULT hr;
    int message;
};

struct State {
    std::mutex m;
    std::array<simpelagon::SdaDevice*, 2> devices{};
    // A multimap, so several faults can wait for one method. Equal keys keep the order they were
    // added in, and Enter uses up the oldest that fits.
    std::multimap<std::string, Fault> faults;
    std::array<std::deque<std::uint32_t>, 2> counts;
    std::vector<std::string> calls;
    std::uint8_t next_handle = 1;
    // Counts the Driver objects in existence. Reset leaves it alone, because those objects live on
    // and their destructors still count down.
    int live = 0;
    // No value means no cut; 0 is a real length and gives an empty reply.
    std::optional<std::size_t> cut;
};

State& S() {
    static State s;
    return s;
}

// Records the call; the HRESULT of a fault waiting for it, or S_OK.
HRESULT Enter(State& s, const std::string& method, const std::string& args, int message = 0) {
    s.calls.push_back(method + "(" + args + ")");
    auto range = s.faults.equal_range(method);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second.message == 0 || it->second.message == message) {
            // Copied out first, as the erase ends the life of the element.
            const HRESULT hr = it->second.hr;
            s.faults.erase(it);
            return hr;
        }
    }
    return S_OK;
}

// Reads a big-endian 24-bit word, the unit messages are built of: bytes 00 10 00 give 4096. The
// caller must have checked that at + 2 lies inside the message.
std::uint32_t Get24(const std::vector<std::uint8_t>& m, std::size_t at) {
    return (std::uint32_t{m[at]} << 16) | (std::uint32_t{m[at + 1]} << 8) | m[at + 2];
}

// One client's login on one side. Side, handle and login flag belong to the object and outlast a
// Reset, while devices, faults and the call log are shared by all objects.
class Driver : public com::ComObject<Driver, INOAHlinkDriver> {
public:
    Driver() {
        State& s = S();
        std::lock_guard lk(s.m);
        ++s.live;
    }
    ~Driver() {
        State& s = S();
        std::lock_guard lk(s.m);
        --s.live;
    }

    // The reserved slots take no lock, leave nothing in Calls() and use up no fault.
    HRESULT Reserved3() override { return E_NOTIMPL; }
    HRESULT Reserved4() override { return E_NOTIMPL; }
    HRESULT Reserved5() override { return E_NOTIMPL; }
    HRESULT Reserved6() override { return E_NOTIMPL; }
    HRESULT Reserved9() override { return E_NOTIMPL; }
    HRESULT Reserved10() override { return E_NOTIMPL; }
    HRESULT Reserved11() override { return E_NOTIMPL; }
    HRESULT Reserved12() override { return E_NOTIMPL; }
    HRESULT Reserved13() override { return E_NOTIMPL; }
    HRESULT Reserved14() override { return E_NOTIMPL; }
    HRESULT Reserved15() override { return E_NOTIMPL; }
    HRESULT Reserved16() override { return E_NOTIMPL; }
    HRESULT Reserved17() override { return E_NOTIMPL; }
    HRESULT Reserved18() override { return E_NOTIMPL; }
    HRESULT Reserved20() override { return E_NOTIMPL; }
    HRESULT Reserved21() override { return E_NOTIMPL; }
    HRESULT Reserved22() override { return E_NOTIMPL; }
    HRESULT Reserved23() override { return E_NOTIMPL; }
    HRESULT Reserved24() override { return E_NOTIMPL; }
    HRESULT Reserved25() override { return E_NOTIMPL; }
    HRESULT Reserved26() override { return E_NOTIMPL; }
    HRESULT Reserved27() override { return E_NOTIMPL; }
    HRESULT Reserved31() override { return E_NOTIMPL; }
    HRESULT Reserved32() override { return E_NOTIMPL; }
    HRESULT Reserved33() override { return E_NOTIMPL; }

    // `handle` goes both ways: 0 on entry asks for a new one, any other value is taken over as it
    // is, so two objects can log in under one handle. The log shows the value on entry, or -1 for
    // a null pointer. Another Login on the same object replaces its side and handle.
    HRESULT Login(std::int32_t r1, std::int32_t r2, std::int32_t r3, std::int32_t side, BSTR first,
                  BSTR second, BSTR third, BSTR task, std::int32_t* unused1, std::int32_t* unused2,
                  std::uint8_t* handle) override {
        State& s = S();
        std::lock_guard lk(s.m);
        const std::string args = std::to_string(r1) + "," + std::to_string(r2) + "," +
                                 std::to_string(r3) + "," + std::to_string(side) + "," +
                                 com::BstrToUtf8(first) + "," + com::BstrToUtf8(second) + "," +
                                 com::BstrToUtf8(third) + "," + com::BstrToUtf8(task) + "," +
                                 std::to_string(handle ? *handle : -1);
        if (const HRESULT hr = Enter(s, "Login", args); FAILED(hr))
            return hr;
        if (handle == nullptr || unused1 == nullptr || unused2 == nullptr)
            return E_POINTER;
        if (side != 0 && side != 1)
            return E_INVALIDARG;
        if (*handle == 0) {
            // The 8-bit counter wraps after 255, so the next new handle is 1 again.
            if (s.next_handle == 0) // 0 is no handle
                s.next_handle = 1;
            *handle = s.next_handle++;
        }
        *unused1 = 0;
        *unused2 = 0;
        side_ = side;
        handle_ = *handle;
        logged_in_ = true;
        return S_OK;
    }

    HRESULT Logout(std::uint8_t handle) override {
        State& s = S();
        std::lock_guard lk(s.m);
        if (const HRESULT hr = Enter(s, "Logout", std::to_string(handle)); FAILED(hr))
            return hr;
        if (!logged_in_ || handle != handle_)
            return E_INVALIDARG;
        // The flag alone ends the login: side_ and handle_ keep their values, but the other
        // methods test the flag before they compare them.
        logged_in_ = false;
        return S_OK;
    }

    HRESULT SetOption(std::uint8_t handle, std::int32_t option) override {
        State& s = S();
        std::lock_guard lk(s.m);
        if (const HRESULT hr =
                Enter(s, "SetOption", std::to_string(handle) + "," + std::to_string(option));
            FAILED(hr))
            return hr;
        // The option's value is only logged; the result depends on the handle alone.
        return logged_in_ && handle == handle_ ? S_OK : E_INVALIDARG;
    }

    HRESULT SetSideOption(std::uint8_t handle, std::int32_t option, std::int32_t side) override {
        State& s = S();
        std::lock_guard lk(s.m);
        if (const HRESULT hr = Enter(s, "SetSideOption",
                                     std::to_string(handle) + "," + std::to_string(option) + "," +
                                         std::to_string(side));
            FAILED(hr))
            return hr;
        return logged_in_ && handle == handle_ && side == side_ ? S_OK : E_INVALIDARG;
    }

    // The channel follows from the login, 1 for side 0 and 2 for side 1; the name is only logged.
    HRESULT OpenMailbox(std::uint8_t handle, BSTR name, std::uint8_t* channel) override {
        State& s = S();
        std::lock_guard lk(s.m);
        if (const HRESULT hr =
                Enter(s, "OpenMailbox", std::to_string(handle) + "," + com::BstrToUtf8(name));
            FAILED(hr))
            return hr;
        if (channel == nullptr)
            return E_POINTER;
        if (!logged_in_ || handle != handle_)
            return E_INVALIDARG;
        *channel = static_cast<std::uint8_t>(side_ + 1);
        return S_OK;
    }

    HRESULT GetErrorText(HRESULT code, BSTR* text) override {
        if (text == nullptr)
            return E_POINTER;
        *text = nullptr;
        const char* t = code == kNoInstrument  ? "No instrument answered on this side."
                        : code == kWriteFailed ? "The write did not reach the instrument."
                        : code == kReadFailed  ? "The read did not reach the instrument."
                                               : nullptr;
        // FAILED does not catch S_FALSE, so a caller has to test for it or for the null text. With
        // S_OK the string is the caller's to free.
        if (t == nullptr)
            return S_FALSE;
        *text = com::AllocBstr(t);
        return *text ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT Exchange(std::uint8_t handle, std::uint8_t channel, SAFEARRAY* message,
                     SAFEARRAY** reply) override {
        if (reply == nullptr)
            return E_POINTER;
        *reply = nullptr;
        std::vector<std::uint8_t> m;
        // Turned away before Enter, so such a call leaves no entry in Calls() and uses up no
        // fault.
        if (message == nullptr || FAILED(com::ReadArrayIn(message, -1, m)))
            return E_INVALIDARG;
        // The first word is the kind. A message too short to have one counts as kind 0, so it can
        // still be logged and meet a fault meant for any kind.
        const int kind = m.size() >= 3 ? static_cast<int>(Get24(m, 0)) : 0;
        State& s = S();
        std::unique_lock lk(s.m);
        std::string args = std::to_string(handle) + "," + std::to_string(channel) + ",";
        for (std::uint8_t b : m) {
            static const char* hex = "0123456789ABCDEF";
            args += hex[b >> 4];
            args += hex[b & 15];
        }
        // Comes before the checks, so a planned failure is returned even without a login or for a
        // malformed message.
        if (const HRESULT hr = Enter(s, "Exchange", args, kind); FAILED(hr))
            return hr;
        // Two whole words are the least, which keeps Get24(m, 3) below inside the message.
        if (!logged_in_ || handle != handle_ || channel != side_ + 1 || m.size() % 3 != 0 ||
            m.size() < 6)
            return E_INVALIDARG;
        simpelagon::SdaDevice* d = s.devices[static_cast<std::size_t>(side_)];
        std::vector<std::uint8_t> out;
        switch (kind) {
        case kMsgWrite: {
            const std::uint32_t bits = m.size() >= 9 ? Get24(m, 6) : 0;
            // The data follows nine header bytes, its last byte filled up: 10 bits need 2 bytes,
            // so at least 11 in all, which the rule of whole words makes 12.
            const std::size_t n = (bits + 7) / 8;
            if (Get24(m, 3) != 3 || m.size() < 9 + n || bits > 4096)
                return E_INVALIDARG;
            if (d == nullptr)
                return kNoInstrument;
            // At least three bytes, because the reply quotes got[0] to got[2]. After a write of 10
            // bits the device fills two and the third stays 0.
            std::vector<std::uint8_t> got(std::max<std::size_t>(n, 3), 0);
            if (!d->Exchange(std::span(m.data() + 9, n), static_cast<int>(bits),
                             std::span(got.data(), n), static_cast<int>(bits)))
                return kWriteFailed;
            out = {0, 0, kMsgWrite, got[0], got[1], got[2]};
            break;
        }
        case kMsgRead: {
            if (m.size() != 18 || Get24(m, 3) != 3)
                return E_INVALIDARG;
            const std::uint32_t sent_bits = Get24(m, 6);
            // Reading starts with the first bit sent, so the reply covers both parts: 24 sent and
            // 48 more make 72 bits, 9 bytes after the kind word. Two 24-bit counts cannot overflow
            // the sum.
            const std::uint32_t bits = sent_bits + Get24(m, 9);
            // The bits to send lie in the last three bytes of the message, hence at most 24.
            if (sent_bits > 24 || bits > 72 * 8)
                return E_INVALIDARG;
            if (d == nullptr)
                return kNoInstrument;
            std::vector<std::uint8_t> got((bits + 7) / 8, 0);
            if (!d->Exchange(std::span(m.data() + 15, 3), static_cast<int>(sent_bits), got,
                             static_cast<int>(bits)))
                return kReadFailed;
            out = {0, 0, kMsgRead};
            out.insert(out.end(), got.begin(), got.end());
            break;
        }
        case kMsgMeasureClock: {
            if (d == nullptr)
                return kNoInstrument;
            std::uint32_t count = 0;
            // A scripted count replaces the measurement, one per message, though a device must
            // still be attached. Once the script is used up the device is asked again.
            auto& script = s.counts[static_cast<std::size_t>(side_)];
            if (!script.empty()) {
                count = script.front();
                script.pop_front();
            } else {
                const std::optional<double> hz = d->MeasureClock();
                if (!hz || *hz <= 0)
                    return kReadFailed;
                // The period in ticks: 100000 Hz gives 75e6 / 100000 = 750. The clamp keeps a
                // measured count above 0 and within the three bytes of the reply.
                count = static_cast<std::uint32_t>(
                    std::clamp(std::lround(1.0 / (*hz * kClockTick)), 1L, 0xFFFFFFL));
            }
            // The bare count without a kind word: 750 goes out as 00 02 EE.
            out = {static_cast<std::uint8_t>(count >> 16), static_cast<std::uint8_t>(count >> 8),
                   static_cast<std::uint8_t>(count)};
            break;
        }
        case kMsgCheck:
            if (d == nullptr)
                return kNoInstrument;
            break;
        // Succeeds with an empty reply even when no device is attached, unlike the check above.
        case kMsgAttachSide:
            break;
        default:
            return E_INVALIDARG;
        }
        // Only a message that succeeded gets here, so a failed one leaves the cut waiting. A cut
        // longer than the reply changes nothing but is still used up.
        if (s.cut) {
            out.resize(std::min(out.size(), *s.cut));
            s.cut.reset();
        }
        // Only the local `out` is needed from here on, so the reply array is built without holding
        // up other callers.
        lk.unlock();
        return com::WriteArrayOut(out, reply);
    }

private:
    // -1 until the first Login; Exchange uses it as an index only after the login check has
    // passed.
    int side_ = -1;
    std::uint8_t handle_ = 0;
    bool logged_in_ = false;
};

const com::module::ClassTable kClasses{{
    {.clsid = CLSID_NOAHlinkDriver,
     .create = &Driver::CreateInstance,
     .progId = "CorvaneSim.NOAHlinkDriver.1",
     .versionIndependentProgId = "CorvaneSim.NOAHlinkDriver",
     .description = "NOAHlink driver stand-in (virtual devices)",
     .categories = {}},
}};

} // namespace

void Reset() {
    State& s = S();
    std::lock_guard lk(s.m);
    s.devices = {};
    s.faults.clear();
    s.counts = {};
    s.calls.clear();
    s.next_handle = 1;
    s.cut.reset();
}

void CutNextReply(std::size_t bytes) {
    State& s = S();
    std::lock_guard lk(s.m);
    s.cut = bytes;
}

void Attach(int side, simpelagon::SdaDevice* device) {
    State& s = S();
    std::lock_guard lk(s.m);
    s.devices[static_cast<std::size_t>(side & 1)] = device;
}

void FailNext(const std::string& method, HRESULT hr, int message) {
    State& s = S();
    std::lock_guard lk(s.m);
    // Adds to the faults already waiting. The code has to be a failure: a success code would be
    // used up by Enter and the method would carry on.
    s.faults.emplace(method, Fault{hr, message});
}

void ScriptClockCounts(int side, std::deque<std::uint32_t> counts) {
    State& s = S();
    std::lock_guard lk(s.m);
    // Replaces what is left of an earlier script for that side; an empty one goes back to the
    // device's own clock.
    s.counts[static_cast<std::size_t>(side & 1)] = std::move(counts);
}

std::vector<std::string> Calls() {
    State& s = S();
    std::lock_guard lk(s.m);
    return s.calls;
}

int LiveObjects() {
    State& s = S();
    std::lock_guard lk(s.m);
    return s.live;
}

// The value is set only once the key is open, and a failure of either step gives E_FAIL. The path
// is stored without a check that the file exists.
HRESULT SetUpResourceKey(const std::string& path) {
    registry::Key key;
    if (registry::Key::Create(registry::Root::LocalMachine, "Software\\HIMSA\\NOAHlink", key) !=
            registry::ERROR_SUCCESS ||
        key.SetString("Resource File", path) != registry::ERROR_SUCCESS)
        return E_FAIL;
    return S_OK;
}

} // namespace sim::noahlink

COM_MODULE_EXPORTS()
