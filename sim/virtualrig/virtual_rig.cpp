#include "virtual_rig.h"

#include "mcard32/mcard32_sim.h"
#include "registry/registry.h"
#include "serial/pty.h"
#include "usbbox/usbbox_library.h"
#include "zapryx/sda_instrument.h"

#include <stdlib.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

namespace simrig {

namespace fs = std::filesystem;

namespace {

// What the rig sets in the environment, given back as it was when the rig goes.
constexpr const char* kVariables[] = {"CORVANE_CONFIG_DIR", "CORVANE_RUNTIME_DIR",
                                      "CORVANE_REGISTRY"};

// The boxes, the stand-ins and the environment are the process's own: one rig at a time.
std::atomic<bool> g_rig_alive{false};

} // namespace

struct Rig::Parts {
    bool owner = false; // this rig holds the process's boxes
    std::vector<std::optional<std::string>> saved;
    std::string folder;
    std::shared_ptr<sim::zapryx::SdaInstrument> instrument;
    std::unique_ptr<sim::zapryx::Box> box;
    std::unique_ptr<serial::PtyPair> pty;
    std::unique_ptr<sim::zapryx::PtyBox> running;
    std::shared_ptr<simusb::VirtualUsbBox> usb;

    ~Parts() {
        if (!owner)
            return;
        running.reset();
        pty.reset();
        registry::SetStorePath({});
        for (std::size_t i = 0; i < saved.size(); ++i) {
            if (saved[i])
                ::setenv(kVariables[i], saved[i]->c_str(), 1);
            else
                ::unsetenv(kVariables[i]);
        }
        std::error_code ec;
        if (!folder.empty())
            fs::remove_all(folder, ec);
        g_rig_alive = false;
    }
};

Rig::Rig(std::string bin_dir, simpelagon::SdaDevice* left, simpelagon::SdaDevice* right)
    : parts_(std::make_unique<Parts>()), bin_dir_(std::move(bin_dir)) {
    Parts& p = *parts_;
    if (g_rig_alive.exchange(true)) {
        error_ = "another virtual rig is already set up in this process";
        return;
    }
    p.owner = true;
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (ec) {
        error_ = "cannot find the temporary folder: " + ec.message();
        return;
    }
    std::string tmpl = (temp / "virtual-rig.XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
        error_ = "cannot make a temporary folder in " + temp.string() + ": " + std::strerror(errno);
        return;
    }
    p.folder = tmpl;
    const fs::path run = fs::path(p.folder) / "run";
    if (!fs::create_directories(run, ec) || ec)
        error_ = "cannot make the runtime folder: " + ec.message();
    else if (fs::permissions(run, fs::perms::owner_all, ec); ec)
        error_ = "cannot make the runtime folder private: " + ec.message();
    if (!error_.empty())
        return;
    const std::string store = (fs::path(p.folder) / "registry.db").string();
    for (const char* v : kVariables) {
        const char* was = ::getenv(v);
        p.saved.push_back(was ? std::optional<std::string>(was) : std::nullopt);
    }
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
    if (!WriteFile("ZAPRYX.INI", "[Settings]\nCOMPort=COM" + std::to_string(kRigComPort) +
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
    Attach(0, left);
    Attach(1, right);
}

Rig::~Rig() {
    if (!parts_->owner)
        return;
    if (parts_->usb) {
        parts_->usb->Attach(0, nullptr);
        parts_->usb->Attach(1, nullptr);
        sim::usbbox::Bus()->Clear();
    }
    sim::mcard32::Reset();
}

bool Rig::WriteFile(const std::string& name, const std::string& text) const {
    if (parts_->folder.empty())
        return false;
    std::ofstream f(fs::path(parts_->folder) / name, std::ios::binary | std::ios::trunc);
    f << text;
    f.close();
    return static_cast<bool>(f);
}

void Rig::Attach(int side, simpelagon::SdaDevice* device) {
    Parts& p = *parts_;
    if (!p.owner)
        return;
    if (p.instrument)
        p.instrument->Attach(side, device);
    sim::mcard32::Attach(side, device);
    if (p.usb)
        p.usb->Attach(side, device);
}

const std::string& Rig::folder() const {
    return parts_->folder;
}

sim::zapryx::Box& Rig::zapryx_box() {
    return *parts_->box;
}

std::size_t Rig::usb_exchanges() const {
    std::size_t n = 0;
    if (parts_->usb)
        for (const simusb::CommandRecord& c : parts_->usb->commands())
            n += c.block[0] == 2 || c.block[0] == 12;
    return n;
}

} // namespace simrig
