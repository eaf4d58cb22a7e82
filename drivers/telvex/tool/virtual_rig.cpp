#include "virtual_rig.h"

#include "com/errorinfo.h"
#include "dynlib/dynlib.h"
#include "noahlink/noahlink_sim.h"

#include <optional>

namespace telvex_rig {

struct Rig::Parts {
    dynlib::Library noahlink; // goes after the rig, as the library may still be in use
    std::optional<simrig::Rig> rig;
};

Rig::Rig(std::string bin_dir, simpelagon::SdaDevice* left, simpelagon::SdaDevice* right)
    : parts_(std::make_unique<Parts>()) {
    Parts& p = *parts_;
    simrig::Rig& rig = p.rig.emplace(bin_dir, left, right);
    if (!rig.ok()) {
        error_ = rig.error();
        return;
    }
    boxes_.push_back(1);

    // Microcard: Telvex finds the MCARD32 stand-in where TELVEX.INI names it.
    if (!rig.WriteFile("TELVEX.INI", "[Libraries]\nMCARD32=" + rig.mcard32_path() + "\n")) {
        error_ = "cannot write TELVEX.INI";
        return;
    }
    boxes_.push_back(2);
    if (rig.usb())
        boxes_.push_back(3);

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
    if (FAILED(sim::noahlink::SetUpResourceKey(rig.folder() + "/NOAHlink/NOAHlink.res"))) {
        error_ = "cannot write the NOAHlink resource key";
        return;
    }
    boxes_.push_back(4);
}

Rig::~Rig() {
    // A rig that could not take the process's boxes leaves the stand-in to the one that has.
    if (parts_->rig && parts_->rig->ok())
        sim::noahlink::Reset();
}

const std::string& Rig::folder() const {
    return parts_->rig->folder();
}

sim::zapryx::Box& Rig::zapryx_box() {
    return parts_->rig->zapryx_box();
}

} // namespace telvex_rig
