// The box factory of the test Telvex and its hooks.
#define TELVEXSIM_LIBRARY
#include "telvexsim/telvexsim.h"

#include "pelagon/chip_box.h"
#include "telvex/protocol/errors.h"
#include "telvex/telvex_main.h"

#include <array>
#include <memory>

// C linkage keeps the hook names unmangled, so that the Rig can bind them by their plain names.
#define TELVEXSIM_API extern "C" __attribute__((visibility("default")))

namespace {

constexpr TelvexSimConfig kDefaultConfig{.usb_box_count = 1, .open_fails = 0, .bit_rate = 0};

// Process-wide state that outlives the single box: a box made later picks up its devices and
// settings here, and the counters go on across boxes. The device pointers are borrowed.
struct State {
    std::array<simpelagon::SdaDevice*, 2> devices{};
    TelvexSimConfig config = kDefaultConfig;
    TelvexSimCounters counters{};
};

// The local static is built at the first call, so it is ready even if that call comes while other
// statics are still being initialised.
State& Sim() {
    static State s;
    return s;
}

// A virtual box that counts what reaches it into the process-wide counters.
class SimBox : public simpelagon::VirtualChipBox {
public:
    // Takes over what was attached before the box existed. A side without a device is attached as
    // null.
    SimBox(std::int32_t type, simpelagon::BoxConfig config) : VirtualChipBox(config), type_(type) {
        for (int side = 0; side < 2; ++side)
            Attach(side, Sim().devices[static_cast<std::size_t>(side)]);
    }

    // Counts before forwarding, so an Open that fails is counted too and its window handle is
    // kept.
    std::int32_t Open(std::int32_t window) override {
        ++Sim().counters.opens;
        Sim().counters.window = window;
        return VirtualChipBox::Open(window);
    }
    std::int32_t Close() override {
        ++Sim().counters.closes;
        return VirtualChipBox::Close();
    }
    std::int32_t CheckConnection(std::int32_t side) override {
        ++Sim().counters.checks;
        return VirtualChipBox::CheckConnection(side);
    }
    std::int32_t Timing(std::int32_t side, double* clock_hz) override {
        ++Sim().counters.timings;
        return VirtualChipBox::Timing(side, clock_hz);
    }
    std::int32_t ReadSDA(std::int32_t side, const std::uint8_t* command, std::uint8_t* reply,
                         std::int32_t command_bits, std::int32_t reply_bits) override {
        return Counted([&] {
            return VirtualChipBox::ReadSDA(side, command, reply, command_bits, reply_bits);
        });
    }
    std::int32_t WriteSDA(std::int32_t side, const std::uint8_t* data, std::uint8_t* reply,
                          std::int32_t command_bits, std::int32_t data_bits) override {
        return Counted(
            [&] { return VirtualChipBox::WriteSDA(side, data, reply, command_bits, data_bits); });
    }

    std::int32_t type() const { return type_; }

private:
    // Runs one exchange and adds what it moved, taken as the difference of the box's own totals
    // before and after. If wire_bytes() goes from 40 to 52, 12 is added. Adding differences lets
    // several boxes share the counters and lets Reset zero them in the middle of a box's life.
    template <class F>
    std::int32_t Counted(F&& carry) {
        const std::uint64_t bytes = wire_bytes();
        const std::uint64_t count = exchanges();
        const std::int32_t r = carry();
        Sim().counters.wire_bytes += wire_bytes() - bytes;
        Sim().counters.exchanges += exchanges() - count;
        return r;
    }

    std::int32_t type_;
};

class SimUsbBox final : public SimBox, public telvex::IUsbBox {
public:
    using SimBox::SimBox;
    // Reads the configuration at the time of the call, so a new usb_box_count shows at once, even
    // on a box selected earlier.
    std::int32_t GetNumberOfProgrammers(std::int32_t* count) override {
        *count = Sim().config.usb_box_count;
        return telvex::kOk;
    }
};

// Makes the box for a selection; telvexsim installs it as Telvex's box factory. The kind decides
// the highest clock, and an unknown type gives null before anything is counted.
std::unique_ptr<telvex::ITELVEXProgrammer> MakeBox(std::int32_t type) {
    simpelagon::BoxConfig config;
    switch (type) {
    case telvex::kBoxZapryx:
        config.max_clock_hz = telvex::kMaxClockZapryx;
        break;
    case telvex::kBoxMicrocard:
        config.max_clock_hz = telvex::kMaxClockMicrocard;
        break;
    case telvex::kBoxUsb:
        config.max_clock_hz = telvex::kMaxClockUsb;
        break;
    case telvex::kBoxNoahlink:
        config.max_clock_hz = telvex::kMaxClockNoahlink;
        break;
    default:
        return nullptr;
    }
    // These two settings are copied into the box here, so a later Configure does not change a box
    // that already exists.
    config.bit_rate = Sim().config.bit_rate;
    config.open_fails = Sim().config.open_fails != 0;
    std::unique_ptr<telvex::ITELVEXProgrammer> box;
    // The USB kind alone gets the class that also implements IUsbBox, the interface that reports
    // the number of programmers.
    if (type == telvex::kBoxUsb)
        box = std::make_unique<SimUsbBox>(type, config);
    else
        box = std::make_unique<SimBox>(type, config);
    ++Sim().counters.boxes;
    Sim().counters.box_type = type;
    return box;
}

// Null when no box is selected, since a null pointer stays null through the cast. Callers have to
// test the result.
SimBox* CurrentBox() {
    return dynamic_cast<SimBox*>(telvex::TelvexMain().box());
}

// Installed when the library is loaded, before any export can be called.
const bool factoryInstalled = [] {
    telvex::CTELVEXMain::SetBoxFactory(&MakeBox);
    return true;
}();

} // namespace

TELVEXSIM_API std::int32_t TelvexSim_Attach(std::int32_t side, simpelagon::SdaDevice* device) {
    if (side != 0 && side != 1)
        return telvex::errCommInvalidArgument;
    // Stored for boxes still to come, then passed to the box selected now. Both steps are needed,
    // because a box reads the array only in its constructor.
    Sim().devices[static_cast<std::size_t>(side)] = device;
    if (SimBox* box = CurrentBox())
        box->Attach(side, device);
    return telvex::kOk;
}

TELVEXSIM_API std::int32_t TelvexSim_GetCounters(TelvexSimCounters* out) {
    if (out == nullptr)
        return telvex::errCommInvalidArgument;
    *out = Sim().counters;
    // The open state is asked from the box at this moment and written into the caller's copy; the
    // stored counters do not track it.
    const SimBox* box = CurrentBox();
    out->is_open = box && box->is_open() ? 1 : 0;
    return telvex::kOk;
}

TELVEXSIM_API std::int32_t TelvexSim_Configure(const TelvexSimConfig* config) {
    if (config == nullptr)
        return telvex::errCommInvalidArgument;
    Sim().config = *config;
    return telvex::kOk;
}

TELVEXSIM_API void TelvexSim_Reset() {
    (void)factoryInstalled;
    // Going through the hook, rather than clearing the array, makes the box selected now let go of
    // its devices as well.
    TelvexSim_Attach(0, nullptr);
    TelvexSim_Attach(1, nullptr);
    Sim().config = kDefaultConfig;
    // Reset does not deselect the box, so its type is carried over the zeroing. The window handle
    // is not.
    const std::int32_t type = Sim().counters.box_type;
    Sim().counters = {};
    Sim().counters.box_type = type;
}
