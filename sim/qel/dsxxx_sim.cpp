/*
 * Exports a C interface whose calls all work on one process-wide State. Each exported call goes
 * through Call(), which takes the lock, logs the call and lets an injected fault replace the body.
 * A normal run is Reset and Attach from the test, then DS_Init, DS_DSDInit and DS_DSDRead from the
 * library's user. DS_DSDRead hands the bits to the instrument picked by the side word in params
 * and holds the answer against the time-out in dsd_params.
 */
#include "qel/dsxxx_sim.h"

#include "qel/stand_in.h"

#include "backends/outside_libraries.h"
#include "timing/clock.h"

#include <algorithm>
#include <array>
#include <mutex>

#define DSXXX_EXPORT extern "C" __attribute__((visibility("default")))

namespace sim::dsxxx {

namespace {

namespace ds = sonnik::outside::dsxxx;

constexpr std::uint16_t kDefaultReplyTimeoutUs = 2000;
constexpr int kMaxOut = 80;
constexpr int kMaxIn = 64;

// Everything the entry points share, guarded by m. dsd is set only while open is true, and
// DS_Close and Reset clear both, so a check of dsd alone also covers open.
struct State {
    std::mutex m;
    Config config;
    bool open = false;
    bool dsd = false;
    std::array<simqel::QelInstrument*, 2> instruments{};
    std::array<std::uint16_t, ds::kParamWords> params{};
    std::array<std::uint16_t, ds::kDsdParamWords> dsd_params{};
    simqel::CallLog log;
};

// A function-local static is built on first use, so a call made during another file's static
// initialisation still finds a constructed State.
State& S() {
    static State s;
    return s;
}

void Defaults(State& s) {
    s.params = {0, 1200, 1200, 1200, 600};
    s.dsd_params = {kDefaultReplyTimeoutUs, 0, 0, 0};
}

// Runs one entry point under the lock. A non-zero code from the log's Enter is returned at once
// and the body is skipped, so a faulted call is logged but changes no box state. The mutex is not
// recursive: a body must not call another entry point or a test function such as Reset.
template <class F>
std::int32_t Call(const std::string& name, const std::string& args, F&& body) {
    State& s = S();
    std::lock_guard lk(s.m);
    if (const std::int32_t f = s.log.Enter(name, args))
        return f;
    return body(s);
}

// Joins n words with commas for the log, so {0, 1200} gives "0,1200". The caller must know that n
// words are readable.
std::string Words(const std::uint16_t* w, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += (i ? "," : "") + std::to_string(w[i]);
    return out;
}

// Null means either that the side word is out of range or that nothing is attached there; callers
// answer both with kNoInstrument.
simqel::QelInstrument* SideInstrument(State& s) {
    return s.params[0] < 2 ? s.instruments[s.params[0]] : nullptr;
}

} // namespace

// Detaches the instruments too, so Attach has to come after Reset.
void Reset(const Config& config) {
    State& s = S();
    std::lock_guard lk(s.m);
    s.config = config;
    s.open = s.dsd = false;
    s.instruments = {};
    Defaults(s);
    s.log.Clear();
}

// Only the lowest bit of side counts, which keeps the index inside the array: 2 lands on side 0
// and 3 on side 1.
void Attach(int side, simqel::QelInstrument* instrument) {
    State& s = S();
    std::lock_guard lk(s.m);
    s.instruments[static_cast<std::size_t>(side & 1)] = instrument;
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

std::vector<std::uint16_t> Params() {
    State& s = S();
    std::lock_guard lk(s.m);
    return {s.params.begin(), s.params.end()};
}

std::vector<std::uint16_t> DsdParams() {
    State& s = S();
    std::lock_guard lk(s.m);
    return {s.dsd_params.begin(), s.dsd_params.end()};
}

} // namespace sim::dsxxx

using sim::dsxxx::State;
namespace dsx = sim::dsxxx;

DSXXX_EXPORT std::int32_t DS_Init() {
    return dsx::Call("DS_Init", "", [](State& s) -> std::int32_t {
        if (!s.config.box_present)
            return dsx::kNoBox;
        s.open = true;
        return 0;
    });
}

// Parameters and attached instruments survive a close; a later DS_Init finds them as they were,
// but DS_DSDInit is needed again.
DSXXX_EXPORT std::int32_t DS_Close() {
    return dsx::Call("DS_Close", "", [](State& s) -> std::int32_t {
        s.open = s.dsd = false;
        return 0;
    });
}

DSXXX_EXPORT std::int32_t DS_GetParams(std::uint16_t* params) {
    return dsx::Call("DS_GetParams", "", [&](State& s) -> std::int32_t {
        if (!s.open)
            return dsx::kNotInitialised;
        if (params == nullptr)
            return dsx::kBadParameters;
        std::copy(s.params.begin(), s.params.end(), params);
        return 0;
    });
}

DSXXX_EXPORT std::int32_t DS_SetParams(const std::uint16_t* params) {
    // The log text is built before any check runs, so a non-null pointer must lead to five
    // readable words even when the box is not open.
    return dsx::Call("DS_SetParams", params ? dsx::Words(params, 5) : "null",
                     [&](State& s) -> std::int32_t {
                         if (!s.open)
                             return dsx::kNotInitialised;
                         // Only the side is checked here; the levels are stored as given. A
                         // refused call leaves the old words in place.
                         if (params == nullptr || params[0] > 1)
                             return dsx::kBadParameters;
                         std::copy_n(params, s.params.size(), s.params.begin());
                         return 0;
                     });
}

DSXXX_EXPORT std::int32_t DS_DSDSetParamDefaults() {
    return dsx::Call("DS_DSDSetParamDefaults", "", [](State& s) -> std::int32_t {
        if (!s.open)
            return dsx::kNotInitialised;
        s.dsd_params = {dsx::kDefaultReplyTimeoutUs, 0, 0, 0};
        return 0;
    });
}

DSXXX_EXPORT std::int32_t DS_DSDInit() {
    return dsx::Call("DS_DSDInit", "", [](State& s) -> std::int32_t {
        if (!s.open)
            return dsx::kNotInitialised;
        s.dsd = true;
        return 0;
    });
}

DSXXX_EXPORT std::int32_t DS_DSDGetParams(std::uint16_t* params) {
    return dsx::Call("DS_DSDGetParams", "", [&](State& s) -> std::int32_t {
        if (!s.open)
            return dsx::kNotInitialised;
        if (params == nullptr)
            return dsx::kBadParameters;
        std::copy(s.dsd_params.begin(), s.dsd_params.end(), params);
        return 0;
    });
}

DSXXX_EXPORT std::int32_t DS_DSDSetParams(const std::uint16_t* params) {
    return dsx::Call("DS_DSDSetParams", params ? dsx::Words(params, 4) : "null",
                     [&](State& s) -> std::int32_t {
                         if (!s.open)
                             return dsx::kNotInitialised;
                         if (params == nullptr)
                             return dsx::kBadParameters;
                         std::copy_n(params, s.dsd_params.size(), s.dsd_params.begin());
                         return 0;
                     });
}

DSXXX_EXPORT std::int32_t DS_DSDGetTiming(std::uint16_t* timing) {
    return dsx::Call("DS_DSDGetTiming", "", [&](State& s) -> std::int32_t {
        if (!s.dsd)
            return dsx::kNotInitialised;
        if (timing == nullptr)
            return dsx::kBadParameters;
        if (dsx::SideInstrument(s) == nullptr)
            return dsx::kNoInstrument;
        timing[0] = 1000; // a 1 MHz instrument clock, in kHz
        std::fill(timing + 1, timing + sonnik::outside::dsxxx::kTimingWords, 0);
        return 0;
    });
}

// Buffers hold one bit per byte. The answer covers the positions sent as well as the further ones,
// so bits_in needs room for out_count + in_count bytes: 16 out and 64 in fill 80. Bits and status
// are written only on success.
DSXXX_EXPORT std::int32_t DS_DSDRead(const std::uint8_t* bits_out, std::int32_t out_count,
                                     std::uint8_t* bits_in, std::int32_t in_count,
                                     std::uint16_t* status) {
    return dsx::Call(
        "DS_DSDRead", std::to_string(out_count) + "," + std::to_string(in_count),
        [&](State& s) -> std::int32_t {
            if (!s.dsd)
                return dsx::kNotInitialised;
            if (bits_out == nullptr || bits_in == nullptr || status == nullptr || out_count < 1 ||
                out_count > dsx::kMaxOut || in_count < 0 || in_count > dsx::kMaxIn)
                return dsx::kBadParameters;
            simqel::QelInstrument* q = dsx::SideInstrument(s);
            if (q == nullptr)
                return dsx::kNoInstrument;
            // The time is taken around the exchange alone. The lock stays held meanwhile, so a
            // slow instrument also holds up every other call into this library.
            const timing::TimePoint start = timing::now();
            const auto reply = q->Exchange(std::span(bits_out, static_cast<std::size_t>(out_count)),
                                           out_count + in_count);
            if (!reply)
                return dsx::kNoInstrument;
            // By now the instrument has already carried out the command; a time-out only withholds
            // its answer. An answer that takes exactly the limit still passes.
            if (timing::now() - start > std::chrono::microseconds(s.dsd_params[0]))
                return dsx::kTimeout;
            std::copy(reply->begin(), reply->end(), bits_in);
            *status = 0;
            return 0;
        });
}
