/*
 * Plays the Microcard library in memory: the exported microcard functions act on one process-wide
 * State, which the control functions in sim::mcard32 set up and read back. Each export goes
 * through Call, which locks the state, logs the call, returns a planned fault if one is due and
 * otherwise runs the export's body. Both raw transfers end in Transfer, which packs cells into
 * bits, hands them to the device on the selected side and unpacks the answer. A transfer therefore
 * needs Attach and microcardInit first. Installed devices are kept apart from State, under their
 * own lock.
 */
#include "mcard32/mcard32_sim.h"

#include "telvex/boxes/mcard32.h"

#include "devices/present_devices.h"

#if defined(SIM_MCARD32_ASAN)
#include <sanitizer/asan_interface.h>
#endif

#include "qel/stand_in.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#define MCARD32_EXPORT extern "C" __attribute__((visibility("default")))

namespace sim::mcard32 {

namespace {

using telvex::mcard32::kMaxCells;

constexpr std::int32_t kNotInitialised = 1000;
constexpr std::int32_t kPortMissing = 1002;
constexpr std::int32_t kInitFailed = 1004;
constexpr std::int32_t kNoAid = 1009;
constexpr std::int32_t kNoPort = 1015;
constexpr std::int32_t kBadParameters = 1016;
// In seconds, because it divides the inverse of a frequency in hertz.
constexpr double kTimingTick = 0.25e-6;
constexpr int kParamSets = 4;
// The card's parameter block: what a get writes and a set reads.
using telvex::mcard32::kParamBlockSize;
using telvex::mcard32::ParamBlock;

// Whether the caller handed a whole block. The type says 32 bytes; under AddressSanitizer the
// memory behind the pointer is checked too, so a caller that hands a shorter buffer is caught.
bool WholeBlock(const ParamBlock* block) {
    if (block == nullptr)
        return false;
#if defined(SIM_MCARD32_ASAN)
    // The sanitizer gives the address of the first poisoned byte, or null when the whole range may
    // be used. For a 16-byte heap block it finds the redzone behind byte 15, so the answer is
    // false.
    return __asan_region_is_poisoned(const_cast<ParamBlock*>(block), sizeof(ParamBlock)) == nullptr;
#else
    return true;
#endif
}

struct State {
    std::mutex m;
    Config config;
    // Compared with config.card_port only in microcardInit; changing it later does not undo an
    // initialised card.
    std::int32_t port = 1;
    bool initialised = false;
    // Stays 0 or 1, as it indexes `devices`.
    int side = 0;
    std::int32_t dsd_id = 0;
    // Borrowed pointers: a device has to stay alive until Reset or another Attach takes it out.
    std::array<simpelagon::SdaDevice*, 2> devices{};
    simqel::CallLog log;
    std::vector<std::uint8_t> last_cells;
    struct Garble {
        std::size_t cell;
        std::uint8_t value;
        int skip;
    };
    std::optional<Garble> garble;
    // `skip` calls still pass, then `count` calls fail; one run is held per export name.
    struct Run {
        std::int32_t code;
        int skip;
        int count;
    };
    std::map<std::string, Run> runs;
    std::array<ParamBlock, kParamSets> params{};
};

State& S() {
    static State s;
    return s;
}

// The card's entries as present devices, in place as the process's source from the first
// install until Reset, which puts back the source that was in place before.
struct Installed {
    // Where both locks are held, as in Reset, the state's comes first; taking them the other way
    // round elsewhere could deadlock.
    std::mutex m;
    const std::shared_ptr<devices::DeviceList> list = std::make_shared<devices::DeviceList>();
    std::shared_ptr<const devices::DeviceSource> previous;
};

Installed& Devices() {
    static Installed d;
    return d;
}

// An export's body, run under the state's lock once the call is recorded; a fault waiting for
// the call is its result instead.
template <class F>
std::int32_t Call(const std::string& name, const std::string& args, F&& body) {
    State& s = S();
    // Held until the body returns, and the mutex is not recursive: a body, or a device it calls,
    // must not call an export or control function on the same thread.
    std::lock_guard lk(s.m);
    // A run hands its code to the log as a one-call fault, which Enter then delivers. With skip 1
    // and count 2 the first call only lowers skip to 0, the second and third set the fault, and
    // the third brings count to 0 and removes the run.
    if (const auto run = s.runs.find(name); run != s.runs.end() && run->second.skip-- <= 0) {
        s.log.faults[name] = run->second.code;
        if (--run->second.count == 0)
            s.runs.erase(run);
    }
    if (const std::int32_t f = s.log.Enter(name, args))
        return f;
    return body(s);
}

// Clocks the cells out to the device on the selected side while as many bits are read back.
// Cells above `highest` are refused; a read cell drives nothing, so the bits driven end at the
// last cell that is not one.
std::int32_t Transfer(State& s, std::int32_t bits, const std::uint8_t* cells,
                      std::uint8_t* result_cells, std::uint8_t highest) {
    // Stored before the checks, so LastCells also shows a transfer that was refused below.
    s.last_cells.assign(cells, cells + bits);
    simpelagon::SdaDevice* d = s.devices[static_cast<std::size_t>(s.side)];
    if (d == nullptr)
        return kNoAid;
    const auto n = static_cast<std::size_t>(bits);
    std::vector<std::uint8_t> sent((n + 7) / 8, 0), reply((n + 7) / 8, 0);
    // One past the last cell that drives a bit. Cells 1, 0, 2, 2 give 2 here and a sent byte of
    // 0x80, while all four bits are read back.
    int driven = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // With kCellHigh as the limit a read cell is refused here too, which is how
        // microcardDSDReadWriteRaw insists that every cell drives.
        if (cells[i] > highest)
            return kBadParameters;
        if (cells[i] == telvex::mcard32::kCellRead)
            continue;
        driven = static_cast<int>(i) + 1;
        if (cells[i] == telvex::mcard32::kCellHigh)
            sent[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
    }
    if (!d->Exchange(sent, driven, reply, bits))
        return kNoAid;
    // The first bit on the line is the top bit of a byte: cell 9 comes from bit 6 of byte 1. The
    // caller's buffer is first written here, so a failed transfer leaves it as it was.
    for (std::size_t i = 0; i < n; ++i)
        result_cells[i] = (reply[i / 8] >> (7 - i % 8)) & 1;
    // Only transfers that got this far count against `skip`. The garble is used up even when this
    // transfer is too short to have the cell.
    if (s.garble && s.garble->skip-- == 0) {
        if (s.garble->cell < n)
            result_cells[s.garble->cell] = s.garble->value;
        s.garble.reset();
    }
    return 0;
}

// What get reads of the state, under its lock.
template <class F>
auto Locked(F&& get) {
    // The result goes back by value, so the getters hand out copies made before the lock is
    // released.
    State& s = S();
    std::lock_guard lk(s.m);
    return get(s);
}

} // namespace

void Reset(const Config& config) {
    State& s = S();
    std::lock_guard lk(s.m);
    s.config = config;
    s.port = config.port;
    s.initialised = false;
    s.side = 0;
    s.dsd_id = 0;
    s.devices = {};
    s.log.Clear();
    s.last_cells.clear();
    s.garble.reset();
    s.runs.clear();
    s.params = {};
    Installed& d = Devices();
    std::lock_guard dk(d.m);
    d.list->Clear();
    if (devices::current_source() == d.list)
        devices::set_source(std::move(d.previous));
    d.previous.reset();
}

void Attach(int side, simpelagon::SdaDevice* device) {
    State& s = S();
    std::lock_guard lk(s.m);
    // Only the lowest bit counts, which keeps the index in range: side 2 lands on side 0.
    s.devices[static_cast<std::size_t>(side & 1)] = device;
}

void FailNext(const std::string& function, std::int32_t code) {
    State& s = S();
    std::lock_guard lk(s.m);
    // One code is held per name, so a second FailNext before the call replaces the first. The name
    // is not checked; one that matches no export has no effect.
    s.log.faults[function] = code;
}

void FailCalls(const std::string& function, std::int32_t code, int skip, int count) {
    State& s = S();
    std::lock_guard lk(s.m);
    // A count of 0 would drop to -1 in Call and miss the test for 0, so the run would not end; it
    // is not stored.
    if (count > 0)
        s.runs[function] = State::Run{code, skip, count};
}

void GarbleResult(std::size_t cell, std::uint8_t value, int skip) {
    State& s = S();
    std::lock_guard lk(s.m);
    s.garble = State::Garble{cell, value, skip};
}

std::vector<std::string> Calls() {
    return Locked([](State& s) { return s.log.calls; });
}

std::vector<std::uint8_t> LastCells() {
    return Locked([](State& s) { return s.last_cells; });
}

bool Initialised() {
    return Locked([](State& s) { return s.initialised; });
}

std::int32_t Port() {
    return Locked([](State& s) { return s.port; });
}

std::int32_t DsdId() {
    return Locked([](State& s) { return s.dsd_id; });
}

std::vector<std::uint8_t> ParamSet(int set) {
    return Locked([set](State& s) {
        // The empty vector tells a bad set number from a set not yet written, which holds 32 zero
        // bytes.
        if (set < 0 || set >= kParamSets)
            return std::vector<std::uint8_t>{};
        const auto& block = s.params[static_cast<std::size_t>(set)];
        return std::vector<std::uint8_t>(std::begin(block.bytes), std::end(block.bytes));
    });
}

bool InstallDevice(const std::string& hardware_id, const std::string& instance,
                   const std::string& friendly_name, bool present) {
    if (hardware_id.empty() || instance.empty())
        return false;
    Installed& d = Devices();
    std::lock_guard lk(d.m);
    if (present)
        d.list->Add(hardware_id, instance, friendly_name);
    else
        d.list->Remove(hardware_id, instance);
    if (const auto current = devices::current_source(); current != d.list) {
        d.previous = current;
        devices::set_source(d.list);
    }
    return true;
}

} // namespace sim::mcard32

using sim::mcard32::Call;
using sim::mcard32::S;
using sim::mcard32::State;

MCARD32_EXPORT std::int32_t microcardGetVersion(char* text, std::int32_t size) {
    return Call("microcardGetVersion", std::to_string(size), [&](State& s) -> std::int32_t {
        if (text == nullptr || size <= 0)
            return sim::mcard32::kBadParameters;
        // One byte is kept for the terminator, and size is at least 1 here, so the subtraction
        // cannot wrap. A size of 6 cuts "3.0.11-long-suffix" to "3.0.1".
        const std::size_t n = std::min(s.config.version.size(), static_cast<std::size_t>(size) - 1);
        std::memcpy(text, s.config.version.data(), n);
        text[n] = '\0';
        return 0;
    });
}

MCARD32_EXPORT std::int32_t microcardInit() {
    return Call("microcardInit", "", [&](State& s) -> std::int32_t {
        // A failed call leaves `initialised` as it was; only microcardClose and Reset clear it.
        if (!s.config.card_present || s.port != s.config.card_port)
            return sim::mcard32::kInitFailed;
        s.initialised = true;
        return 0;
    });
}

MCARD32_EXPORT std::int32_t microcardClose() {
    return Call("microcardClose", "", [&](State& s) -> std::int32_t {
        s.initialised = false;
        return 0;
    });
}

// `save` is only logged. A port where no card answers is accepted here and shows up as a failure
// in microcardInit.
MCARD32_EXPORT std::int32_t microcardSetComPort(std::int32_t port, std::int32_t save) {
    return Call("microcardSetComPort", std::to_string(port) + "," + std::to_string(save),
                [&](State& s) -> std::int32_t {
                    if (port < 1)
                        return sim::mcard32::kPortMissing;
                    s.port = port;
                    return 0;
                });
}

// Reports the port without selecting it, so the caller still has to pass it to
// microcardSetComPort. A card on port 4 with `last` 3 counts as not found.
MCARD32_EXPORT std::int32_t microcardSearchComPort(std::int32_t* port, std::int32_t last) {
    return Call("microcardSearchComPort", std::to_string(last), [&](State& s) -> std::int32_t {
        if (port == nullptr)
            return sim::mcard32::kBadParameters;
        if (!s.config.card_present || s.config.card_port < 1 || s.config.card_port > last)
            return sim::mcard32::kNoPort;
        *port = s.config.card_port;
        return 0;
    });
}

MCARD32_EXPORT std::int32_t microcardReadWriteRaw(std::int32_t bits, const std::uint8_t* cells,
                                                  std::uint8_t* result_cells, std::int32_t flags) {
    return Call("microcardReadWriteRaw", std::to_string(bits) + "," + std::to_string(flags),
                [&](State& s) -> std::int32_t {
                    if (!s.initialised)
                        return sim::mcard32::kNotInitialised;
                    // A count of 0 may come with null buffers, as no cell is read or written then.
                    if (bits < 0 || bits > sim::mcard32::kMaxCells ||
                        (bits > 0 && (!cells || !result_cells)))
                        return sim::mcard32::kBadParameters;
                    return sim::mcard32::Transfer(s, bits, cells, result_cells,
                                                  telvex::mcard32::kCellRead);
                });
}

MCARD32_EXPORT std::int32_t microcardGetParamsEx(std::int32_t set,
                                                 telvex::mcard32::ParamBlock* params) {
    return Call("microcardGetParamsEx", std::to_string(set), [&](State& s) -> std::int32_t {
        // Tested before the copy, so a refused call writes nothing to the caller's block.
        if (!sim::mcard32::WholeBlock(params) || set < 0 || set >= sim::mcard32::kParamSets)
            return sim::mcard32::kBadParameters;
        *params = s.params[static_cast<std::size_t>(set)];
        return 0;
    });
}

MCARD32_EXPORT std::int32_t microcardSetParamsEx(std::int32_t set,
                                                 const telvex::mcard32::ParamBlock* params) {
    return Call("microcardSetParamsEx", std::to_string(set), [&](State& s) -> std::int32_t {
        if (!sim::mcard32::WholeBlock(params) || set < 0 || set >= sim::mcard32::kParamSets)
            return sim::mcard32::kBadParameters;
        s.params[static_cast<std::size_t>(set)] = *params;
        return 0;
    });
}

MCARD32_EXPORT std::int32_t microcardGetStatus(std::int32_t* status) {
    return Call("microcardGetStatus", "", [&](State& s) -> std::int32_t {
        if (status == nullptr)
            return sim::mcard32::kBadParameters;
        *status = s.initialised ? 1 : 0;
        return 0;
    });
}

// Every cell drives its bit while as many bits are read back from the device.
MCARD32_EXPORT std::int32_t microcardDSDReadWriteRaw(std::int32_t bits, const std::uint8_t* cells,
                                                     std::uint8_t* result_cells,
                                                     std::int32_t flags) {
    return Call("microcardDSDReadWriteRaw", std::to_string(bits) + "," + std::to_string(flags),
                [&](State& s) -> std::int32_t {
                    if (!s.initialised)
                        return sim::mcard32::kNotInitialised;
                    if (bits <= 0 || bits > sim::mcard32::kMaxCells || !cells || !result_cells)
                        return sim::mcard32::kBadParameters;
                    return sim::mcard32::Transfer(s, bits, cells, result_cells,
                                                  telvex::mcard32::kCellHigh);
                });
}

// Gives the clock's period in ticks: 100000 Hz makes 1 / (100000 * 0.25e-6) = 40. The clamp keeps
// the count within 16 bits and above 0, so a clock below about 61 Hz reads 65535. A device that
// measures no clock gives the same code as no device.
MCARD32_EXPORT std::int32_t microcardGetTiming(std::uint16_t* count) {
    return Call("microcardGetTiming", "", [&](State& s) -> std::int32_t {
        if (count == nullptr)
            return sim::mcard32::kBadParameters;
        if (!s.initialised)
            return sim::mcard32::kNotInitialised;
        simpelagon::SdaDevice* d = s.devices[static_cast<std::size_t>(s.side)];
        const std::optional<double> hz = d ? d->MeasureClock() : std::nullopt;
        if (!hz || *hz <= 0)
            return sim::mcard32::kNoAid;
        *count = static_cast<std::uint16_t>(
            std::clamp(std::lround(1.0 / (*hz * sim::mcard32::kTimingTick)), 1L, 65535L));
        return 0;
    });
}

MCARD32_EXPORT std::int32_t microcardSetSide(std::int32_t side, std::int32_t mode) {
    return Call("microcardSetSide", std::to_string(side) + "," + std::to_string(mode),
                [&](State& s) -> std::int32_t {
                    if (!s.initialised)
                        return sim::mcard32::kNotInitialised;
                    if (side != 0 && side != 1)
                        return sim::mcard32::kBadParameters;
                    // Holds for later transfers and timings, even across microcardClose, until
                    // another call or Reset; `mode` is only logged.
                    s.side = side;
                    return 0;
                });
}

// The id is only stored for DsdId to report; it affects no transfer and needs no initialised card.
MCARD32_EXPORT std::int32_t microcardDSDSetID(std::int32_t id) {
    return Call("microcardDSDSetID", std::to_string(id), [&](State& s) -> std::int32_t {
        s.dsd_id = id;
        return 0;
    });
}
