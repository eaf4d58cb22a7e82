/*
 * Keeps one process-wide virtual USB bus and hands out transports over it, filling the bus on
 * demand. An INI file is first read in full into plans, and only then are the boxes and their
 * chips replaced, so a bad value leaves the bus as it was. The control functions and the C entry
 * take the same mutex, and a flag tells the entry whether the bus still needs setting up.
 * Resetting clears that flag, so the next transport configures the bus again.
 */
#include "usbbox/usbbox_library.h"

#include "boxctl/driver_files.h"
#include "inifile/inifile.h"
#include "virtualcontrollers/virtual_km7031.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace sim::usbbox {
namespace {

struct State {
    std::mutex m;
    std::shared_ptr<simusb::VirtualUsbBus> bus = std::make_shared<simusb::VirtualUsbBus>();
    // Owns the devices; the boxes are given plain pointers to them, so an entry must stay as long
    // as its box is in use.
    std::vector<std::unique_ptr<simpelagon::SdaDevice>> chips;
    // Set by Build and by a call to Bus(), cleared by Reset(). While it is false, the next
    // transport made sets the bus up.
    bool configured = false;
};

State& S() {
    static State* s = new State; // lives to the end of the process: boxes may outlive us
    return *s;
}

// Base 0 lets the prefix choose the base: "0x42" gives 66, "010" gives 8. Empty text, trailing
// characters and overflow are refused; out may have been changed even then.
bool ParseNumber(const std::string& text, long long& out) {
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtoll(text.c_str(), &end, 0);
    return errno == 0 && end != nullptr && *end == '\0';
}

struct BoxPlan {
    simusb::BoxConfig config;
    std::optional<simusb::BoxFault> fault;
    std::string left = "pelagon";
    std::string right = "pelagon";
    double clock = 200000;
    int identity = -1;
};

bool ReadPlan(const inifile::IniDocument& doc, const std::string& section, int n, BoxPlan& plan,
              std::string* why) {
    // Returns false in every case, so a caller can report the bad value and leave in one
    // statement.
    auto bad = [&](const char* key, const std::string& value) {
        if (why != nullptr)
            *why = "[" + section + "] " + key + "=" + value + " is not valid";
        return false;
    };
    long long v = 0;
    // An empty value gets a default that differs per box: Box1 has 0x00C0FFEE, Box3 has
    // 0x00C0FFF0.
    const std::string id = doc.ReadString(section, "ID", "");
    if (id == "none")
        plan.config.id.reset();
    else if (id.empty())
        plan.config.id = 0x00C0FFEEu + static_cast<std::uint32_t>(n - 1);
    else if (ParseNumber(id, v) && v >= 0 && v <= 0xFFFFFFFFLL)
        plan.config.id = static_cast<std::uint32_t>(v);
    else
        return bad("ID", id);
    const std::string number = doc.ReadString(section, "Number", "255");
    // The range is checked before the cast, which would otherwise turn 300 into 44.
    if (!ParseNumber(number, v) || v < 0 || v > 255)
        return bad("Number", number);
    plan.config.number = static_cast<std::uint8_t>(v);
    const std::string product = doc.ReadString(section, "Product", "0x1001");
    if (!ParseNumber(product, v) || v < 0 || v > 0xFFFF)
        return bad("Product", product);
    plan.config.product_id = static_cast<std::uint16_t>(v);
    const std::string fault = doc.ReadString(section, "Fault", "none");
    if (fault == "stops-answering")
        plan.fault = simusb::BoxFault::StopsAnswering;
    else if (fault == "dead")
        plan.fault = simusb::BoxFault::Dead;
    else if (fault == "unplugged")
        plan.fault = simusb::BoxFault::Unplugged;
    else if (fault == "open-fails")
        plan.fault = simusb::BoxFault::OpenFails;
    else if (fault != "none")
        return bad("Fault", fault);
    for (const char* side : {"Left", "Right"}) {
        const std::string what = doc.ReadString(section, side, "pelagon");
        if (what != "pelagon" && what != "km7031" && what != "none")
            return bad(side, what);
        (std::strcmp(side, "Left") == 0 ? plan.left : plan.right) = what;
    }
    const std::string clock = doc.ReadString(section, "Clock", "200000");
    if (!ParseNumber(clock, v) || v <= 0 || v > 100000000)
        return bad("Clock", clock);
    plan.clock = static_cast<double>(v);
    const std::string identity = doc.ReadString(section, "Identity", "-1");
    // The default -1 means no identity is set and the chip keeps its own. Only a pelagon chip uses
    // the value; Build ignores it for a km7031.
    if (!ParseNumber(identity, v) || v < -1 || v > 0x7FFFFFFF)
        return bad("Identity", identity);
    plan.identity = static_cast<int>(v);
    return true;
}

// Called with the state's lock held.
void Build(State& s, const std::vector<BoxPlan>& plans) {
    // The bus drops its boxes before the chips they point at are freed.
    s.bus->Clear();
    s.chips.clear();
    for (const BoxPlan& plan : plans) {
        auto box = s.bus->AddBox(plan.config);
        if (plan.fault)
            box->InjectFault(simusb::Fault{*plan.fault, 0, -1});
        // Side 0 is left and side 1 is right, the same numbers Attach takes.
        for (int side = 0; side < 2; ++side) {
            const std::string& what = side == 0 ? plan.left : plan.right;
            if (what == "none")
                continue;
            std::unique_ptr<simpelagon::SdaDevice> device;
            if (what == "km7031") {
                simcontrollers::KM7031Config kc;
                kc.clock_hz = plan.clock;
                device = std::make_unique<simcontrollers::VirtualKM7031>(kc);
            } else {
                simpelagon::ChipConfig cc;
                cc.clock_hz = plan.clock;
                auto chip = std::make_unique<simpelagon::VirtualChip>(cc);
                if (plan.identity >= 0)
                    chip->set_identity(plan.identity);
                device = std::move(chip);
            }
            // The plain pointer stays valid after the move below, because moving a unique_ptr, or
            // growing the vector, does not move the device itself.
            box->Attach(side, device.get());
            s.chips.push_back(std::move(device));
        }
    }
    s.configured = true;
}

// The caller must hold the lock. It must not call Configure() instead, since the mutex is not
// recursive.
bool ConfigureLocked(State& s, const std::filesystem::path& ini, std::string* why) {
    inifile::IniFile file(ini);
    inifile::IniDocument doc;
    if (const inifile::Status st = file.Load(doc); !st.ok()) {
        if (why != nullptr)
            *why = st.message;
        return false;
    }
    std::vector<BoxPlan> plans;
    // A file without a Box1 section is no error: the list of plans stays empty, and Build leaves a
    // bus without boxes that counts as configured.
    for (int n = 1;; ++n) {
        const std::string section = "Box" + std::to_string(n);
        if (!doc.SectionExists(section))
            break;
        BoxPlan plan;
        if (!ReadPlan(doc, section, n, plan, why))
            return false;
        plans.push_back(plan);
    }
    Build(s, plans);
    return true;
}

} // namespace

std::shared_ptr<simusb::VirtualUsbBus> Bus() {
    State& s = S();
    std::lock_guard lk(s.m);
    // Asking for the bus counts as setting it up, so a later transport does not replace the boxes
    // the caller adds with those of the file.
    s.configured = true;
    return s.bus;
}

bool Configure(const std::filesystem::path& ini, std::string* why) {
    State& s = S();
    std::lock_guard lk(s.m);
    return ConfigureLocked(s, ini, why);
}

void Reset() {
    State& s = S();
    std::lock_guard lk(s.m);
    // The bus is emptied, not replaced, so transports and callers that already hold it see the
    // change.
    s.bus->Clear();
    s.chips.clear();
    s.configured = false;
}

} // namespace sim::usbbox

extern "C" telvex_usb::UsbTransport* CorvaneUsbTransportCreate(char* error, int error_size) {
    using namespace sim::usbbox;
    // Exceptions must not cross the C interface. One caught here gives a null result and leaves
    // the error text unwritten.
    try {
        State& s = S();
        std::lock_guard lk(s.m);
        if (!s.configured) {
            const std::filesystem::path ini = drivers::settings_path("USBBOX.INI");
            std::error_code ec;
            std::string why;
            // The error code overload does not throw; a path that cannot be examined counts as
            // absent and leads to the default box.
            if (std::filesystem::exists(ini, ec)) {
                // On failure the flag stays false, so the next call reads the file again. The
                // message is cut to fit the buffer.
                if (!ConfigureLocked(s, ini, &why)) {
                    if (error != nullptr && error_size > 0)
                        std::snprintf(error, static_cast<std::size_t>(error_size), "%s",
                                      why.c_str());
                    return nullptr;
                }
            } else {
                Build(s, {BoxPlan{}});
            }
        }
        return new simusb::BusTransport(s.bus);
    } catch (...) {
        return nullptr;
    }
}
