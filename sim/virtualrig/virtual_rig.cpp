#include "virtual_rig.h"

#include "mcard32/mcard32_sim.h"
#include "registry/registry.h"
#include "serial/pty.h"
#include "zapryx/sda_instrument.h"
#ifdef SIMRIG_WITH_USB
#include "usbbox/usbbox_library.h"
#endif

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace simrig {

namespace fs = std::filesystem;

struct Rig::Parts {
    std::string folder;
    std::shared_ptr<sim::zapryx::SdaInstrument> instrument;
    std::unique_ptr<sim::zapryx::Box> box;
    std::unique_ptr<serial::PtyPair> pty;
    std::unique_ptr<sim::zapryx::PtyBox> running;
#ifdef SIMRIG_WITH_USB
    std::shared_ptr<simusb::VirtualUsbBox> usb;
#endif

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
    : parts_(std::make_unique<Parts>()), bin_dir_(std::move(bin_dir)) {
    Parts& p = *parts_;
    std::string tmpl = (fs::temp_directory_path() / "virtual-rig.XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
        error_ = std::string("cannot make a temporary folder: ") + std::strerror(errno);
        return;
    }
    p.folder = tmpl;
    const fs::path run = fs::path(p.folder) / "run";
    std::error_code ec;
    fs::create_directories(run, ec);
    fs::permissions(run, fs::perms::owner_all, ec);
    if (ec) {
        error_ = "cannot make the runtime folder: " + ec.message();
        return;
    }
    const std::string store = (fs::path(p.folder) / "registry.db").string();
    ::setenv("CORVANE_CONFIG_DIR", p.folder.c_str(), 1);
    ::setenv("CORVANE_RUNTIME_DIR", run.c_str(), 1);
    ::setenv("CORVANE_REGISTRY", store.c_str(), 1);
    registry::SetStorePath(store);

    // Zapryx: the virtual box on the far side of a pty that zapdrv opens as its COM port.
    p.instrument = std::make_shared<sim::zapryx::SdaInstrument>();
    p.box = std::make_unique<sim::zapryx::Box>(p.instrument);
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

    // Microcard: the MCARD32 stand-in, where the Microcard component's setting names it:
    // through a link in the rig's folder, as the program folder stands for the system folder,
    // from which the component does not take the library. The loader takes the link for the
    // stand-in itself, so the component reaches the devices attached here.
    sim::mcard32::Reset();
    {
        const fs::path link = fs::path(p.folder) / "libmcard32.so";
        fs::create_symlink(mcard32_path(), link, ec);
        if (ec) {
            error_ = "cannot link the MCARD32 stand-in: " + ec.message();
            return;
        }
        registry::Key key;
        if (registry::Key::Create(registry::Root::LocalMachine, "SOFTWARE\\Vantrel\\VrlMicrocard",
                                  key) != registry::ERROR_SUCCESS ||
            key.SetString("Mcard32Path", link.string()) != registry::ERROR_SUCCESS) {
            error_ = "cannot write the Microcard library setting: " + registry::LastErrorText();
            return;
        }
    }

#ifdef SIMRIG_WITH_USB
    // USB: the virtual USB box as the transport library the registry store names.
    {
        registry::Key key;
        if (registry::Key::Create(registry::Root::LocalMachine, "SOFTWARE\\Vantrel\\VrlUSB", key) !=
                registry::ERROR_SUCCESS ||
            key.SetString("Transport", bin_dir_ + "/libsim_usbbox.so") != registry::ERROR_SUCCESS) {
            error_ = "cannot write the USB transport setting: " + registry::LastErrorText();
            return;
        }
        auto bus = sim::usbbox::Bus();
        bus->Clear();
        p.usb = bus->AddBox();
        usb_ = true;
    }
#endif
    Attach(0, left);
    Attach(1, right);
}

Rig::~Rig() {
#ifdef SIMRIG_WITH_USB
    if (parts_->usb) {
        parts_->usb->Attach(0, nullptr);
        parts_->usb->Attach(1, nullptr);
        sim::usbbox::Bus()->Clear();
    }
#endif
    sim::mcard32::Reset();
}

void Rig::Attach(int side, simpelagon::SdaDevice* device) {
    Parts& p = *parts_;
    if (p.instrument)
        p.instrument->Attach(side, device);
    sim::mcard32::Attach(side, device);
#ifdef SIMRIG_WITH_USB
    if (p.usb)
        p.usb->Attach(side, device);
#endif
}

const std::string& Rig::folder() const {
    return parts_->folder;
}

sim::zapryx::Box& Rig::zapryx_box() {
    return *parts_->box;
}

std::size_t Rig::usb_exchanges() const {
    std::size_t n = 0;
#ifdef SIMRIG_WITH_USB
    if (parts_->usb)
        for (const simusb::CommandRecord& c : parts_->usb->commands())
            n += c.block[0] == 2 || c.block[0] == 12;
#endif
    return n;
}

} // namespace simrig
