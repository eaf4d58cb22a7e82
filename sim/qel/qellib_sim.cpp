/*
 * Serves the exported C entry points and the test controls from one process-wide state behind one
 * mutex. An entry point goes through a shared wrapper that locks, logs the call and lets a planted
 * fault answer in place of the body. A read/write unpacks the frame bytes into bits, hands them to
 * the ear's instrument and packs the answer back only if it came in time. Reset also drops
 * attached instruments and planted faults, so both have to be set up after it.
 */
#include "qel/qellib_sim.h"

#include "qel/qel_connectors.h"
#include "qel/stand_in.h"

#include "timing/clock.h"

#include <algorithm>
#include <array>
#include <mutex>

#define QELLIB_EXPORT extern "C" __attribute__((visibility("default")))

namespace sim::qellib {

namespace {

constexpr int kMaxBits = 80;

struct State {
    std::mutex m;
    Config config;
    bool open = false;
    // Borrowed, not owned: an instrument must stay alive until Attach replaces it or Reset clears
    // the slot.
    std::array<simqel::QelInstrument*, 2> instruments{};
    simqel::CallLog log;
};

State& S() {
    static State s;
    return s;
}

// The lock is held while the body runs, so a body must not call a function that takes it again:
// the mutex is not recursive. A planted code of 0 is used up without stopping the body.
template <class F>
std::int32_t Call(const std::string& name, const std::string& args, F&& body) {
    State& s = S();
    std::lock_guard lk(s.m);
    if (const std::int32_t f = s.log.Enter(name, args))
        return f;
    return body(s);
}

} // namespace

void Reset(const Config& config) {
    State& s = S();
    std::lock_guard lk(s.m);
    s.config = config;
    s.open = false;
    s.instruments = {};
    s.log.Clear();
}

void Attach(int ear, simqel::QelInstrument* instrument) {
    State& s = S();
    std::lock_guard lk(s.m);
    // Only the lowest bit counts, so 2 lands on ear 0; the entry points refuse such an ear
    // instead.
    s.instruments[static_cast<std::size_t>(ear & 1)] = instrument;
}

void FailNext(const std::string& function, std::int32_t code) {
    State& s = S();
    std::lock_guard lk(s.m);
    s.log.faults[function] = code;
}

std::vector<std::string> Calls() {
    State& s = S();
    std::lock_guard lk(s.m);
    return s.log.calls;
}

bool IsOpen() {
    State& s = S();
    std::lock_guard lk(s.m);
    return s.open;
}

} // namespace sim::qellib

namespace ql = sim::qellib;
using sim::qellib::State;

QELLIB_EXPORT std::int32_t Qellib_Init() {
    return ql::Call("Qellib_Init", "", [](State& s) -> std::int32_t {
        if (!s.config.interface_present)
            return ql::kNoInterface;
        s.open = true;
        return 0;
    });
}

QELLIB_EXPORT std::int32_t Qellib_Close() {
    return ql::Call("Qellib_Close", "", [](State& s) -> std::int32_t {
        s.open = false;
        return 0;
    });
}

QELLIB_EXPORT std::int32_t Qellib_GetTiming(std::int32_t ear) {
    return ql::Call("Qellib_GetTiming", std::to_string(ear), [&](State& s) -> std::int32_t {
        if (!s.open)
            return ql::kNotOpen;
        if (ear != 0 && ear != 1)
            return ql::kBadParameters;
        return s.instruments[static_cast<std::size_t>(ear)] ? 0 : ql::kNoInstrument;
    });
}

QELLIB_EXPORT std::int32_t Qellib_ReadWrite(std::int32_t ear, std::int32_t bits,
                                            const std::uint8_t* frame, std::uint8_t* reply) {
    return ql::Call("Qellib_ReadWrite", std::to_string(ear) + "," + std::to_string(bits),
                    [&](State& s) -> std::int32_t {
                        if (!s.open)
                            return ql::kNotOpen;
                        if ((ear != 0 && ear != 1) || bits < 1 || bits > ql::kMaxBits ||
                            frame == nullptr || reply == nullptr)
                            return ql::kBadParameters;
                        simqel::QelInstrument* q = s.instruments[static_cast<std::size_t>(ear)];
                        if (q == nullptr)
                            return ql::kNoInstrument;
                        // Rounds up to whole bytes: 16 bits take 2, 17 take 3, 80 take 10. Both
                        // buffers must hold that many.
                        const auto n = static_cast<std::size_t>((bits + 7) / 8);
                        const timing::TimePoint start = timing::now();
                        const auto answer = q->Exchange(
                            simqel::BitsFromBytes(std::span(frame, n), bits, true), bits);
                        if (!answer)
                            return ql::kNoInstrument;
                        // The instrument has already handled the frame, so its state may have
                        // changed although the caller's reply buffer stays untouched. An answer
                        // after exactly 500 ms still passes.
                        if (timing::now() - start > ql::kReplyTimeout)
                            return ql::kTimeout;
                        const std::vector<std::uint8_t> bytes =
                            simqel::BytesFromBits(*answer, true);
                        std::copy_n(bytes.begin(), n, reply);
                        return 0;
                    });
}
