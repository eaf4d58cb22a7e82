#include "virtual_rig.h"

#include "com/activation/activation.h"
#include "com/errorinfo.h"
#include "dynlib/dynlib.h"
#include "mcard32/mcard32_sim.h"
#include "noahlink/noahlink_sim.h"
#include "registry/registry.h"
#include "serial/pty.h"
#include "telvex/boxes/noahlink_box.h"
#ifdef TELVEX_RIG_WITH_USB
#include "usbbox/usbbox_library.h"
#endif

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace telvex_rig {

namespace fs = std::filesystem;

void ChipInstrument::Attach(int side, simpelagon::SdaDevice* device) {
    devices_[side & 1] = device;
}

bool ChipInstrument::present(int side) {
    return devices_[side & 1] != nullptr;
}

std::uint16_t ChipInstrument::timing_count(int side) {
    simpelagon::SdaDevice* d = devices_[side & 1];
    const std::optional<double> hz = d ? d->MeasureClock() : std::nullopt;
    if (!hz || *hz <= 0)
        return 60;
    const long value = std::lround(1.0 / (*hz * 0.5425e-6));
    return static_cast<std::uint16_t>(std::clamp(25 + 6 * value, 60L, 65535L));
}

std::vector<std::uint8_t> ChipInstrument::exchange(int side, const std::vector<std::uint8_t>& out,
                                                   int out_bits, int in_bits) {
    std::vector<std::uint8_t> in(static_cast<std::size_t>((in_bits + 7) / 8), 0xFF);
    simpelagon::SdaDevice* d = devices_[side & 1];
    if (d == nullptr || in_bits <= 0)
        return in;
    std::vector<std::uint8_t> sent = out;
    sent.resize(static_cast<std::size_t>((out_bits + 7) / 8), 0);
    if (!d->Exchange(sent, out_bits, in, in_bits))
        std::fill(in.begin(), in.end(), 0xFF); // a silent line reads high
    return in;
}

struct Rig::Parts {
    std::string folder;
    std::unique_ptr<sim::zapryx::Box> box;
    std::unique_ptr<serial::PtyPair> pty;
    std::unique_ptr<sim::zapryx::PtyBox> running;
    dynlib::Library noahlink;

    ~Parts() {
        running.reset();
        pty.reset();
        registry::SetStorePath({});
        for (const char* v : {"CORVANE_CONFIG_DIR", "CORVANE_RUNTIME_DIR", "CORVANE_REGISTRY"})
            ::unsetenv(v);
        std::error_code ec;
        if (!folder.empty())
            fs::remove_all(folder, ec);
    }
};

namespace {

bool WriteFile(const fs::path& p, const std::string& text) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << text;
    return static_cast<bool>(f);
}

} // namespace

Rig::Rig(std::string bin_dir, simpelagon::SdaDevice* left, simpelagon::SdaDevice* right)
    : parts_(std::make_unique<Parts>()) {
    Parts& p = *parts_;
    std::string tmpl = (fs::temp_directory_path() / "telvex-rig.XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
        error_ = std::string("cannot make a temporary folder: ") + std::strerror(errno);
        return;
    }
    p.folder = tmpl;
    const fs::path run = fs::path(p.folder) / "run";
    fs::create_directories(run);
    fs::permissions(run, fs::perms::owner_all);
    const std::string store = (fs::path(p.folder) / "registry.db").string();
    ::setenv("CORVANE_CONFIG_DIR", p.folder.c_str(), 1);
    ::setenv("CORVANE_RUNTIME_DIR", run.c_str(), 1);
    ::setenv("CORVANE_REGISTRY", store.c_str(), 1);
    registry::SetStorePath(store);

    // Zapryx: the virtual box on the far side of a pty that zapdrv opens as its COM port.
    auto instrument = std::make_shared<ChipInstrument>();
    instrument->Attach(0, left);
    instrument->Attach(1, right);
    p.box = std::make_unique<sim::zapryx::Box>(std::move(instrument));
    if (!serial::PtyPair::create(p.pty)) {
        error_ = "cannot make a pseudo-terminal";
        return;
    }
    p.pty->map_to(kRigComPort);
    if (!WriteFile(fs::path(p.folder) / "ZAPRYX.INI", "[Settings]\nCOMPort=COM" +
                                                          std::to_string(kRigComPort) +
                                                          "\nBaudrate=19200\n")) {
        error_ = "cannot write ZAPRYX.INI";
        return;
    }
    p.running = std::make_unique<sim::zapryx::PtyBox>(*p.pty, *p.box);
    boxes_.push_back(1);

    // Microcard: the MCARD32 stand-in, named by TELVEX.INI.
    if (!WriteFile(fs::path(p.folder) / "TELVEX.INI",
                   "[Libraries]\nMCARD32=" + bin_dir + "/libsim_mcard32.so\n")) {
        error_ = "cannot write TELVEX.INI";
        return;
    }
    sim::mcard32::Reset();
    sim::mcard32::Attach(0, left);
    sim::mcard32::Attach(1, right);
    boxes_.push_back(2);

#ifdef TELVEX_RIG_WITH_USB
    // USB: the virtual USB box as the transport library the registry store names.
    {
        registry::Key key;
        if (registry::Key::Create(registry::Root::LocalMachine, "SOFTWARE\\Vantrel\\VrlUSB", key) !=
                registry::ERROR_SUCCESS ||
            key.SetString("Transport", bin_dir + "/libsim_usbbox.so") != registry::ERROR_SUCCESS) {
            error_ = "cannot write the USB transport setting: " + registry::LastErrorText();
            return;
        }
        auto bus = sim::usbbox::Bus();
        bus->Clear();
        auto usb = bus->AddBox();
        usb->Attach(0, left);
        usb->Attach(1, right);
        boxes_.push_back(3);
    }
#endif

    // NOAHlink: the driver stand-in registered in the rig's store, and its resource key.
    if (p.noahlink.Load(bin_dir + "/libsim_noahlink.so") != dynlib::Status::Ok) {
        error_ = p.noahlink.error();
        return;
    }
    auto reg = p.noahlink.Function<HRESULT()>("DllRegisterServer");
    if (reg == nullptr || FAILED(reg())) {
        error_ = "cannot register the NOAHlink stand-in: " + com::TakeErrorDescription();
        return;
    }
    sim::noahlink::Reset();
    sim::noahlink::Attach(0, left);
    sim::noahlink::Attach(1, right);
    if (FAILED(sim::noahlink::SetUpResourceKey(p.folder + "/NOAHlink/NOAHlink.res"))) {
        error_ = "cannot write the NOAHlink resource key";
        return;
    }
    boxes_.push_back(4);
}

Rig::~Rig() {
#ifdef TELVEX_RIG_WITH_USB
    sim::usbbox::Bus()->Clear();
#endif
    sim::mcard32::Reset();
    sim::noahlink::Reset();
}

const std::string& Rig::folder() const {
    return parts_->folder;
}

sim::zapryx::Box& Rig::zapryx_box() {
    return *parts_->box;
}

} // namespace telvex_rig
