// A rig that puts the same two virtual devices (left, right) behind every programming box in
// this process, for demos and tests: the virtual Zapryx box on a pseudo-terminal (reached
// through zapdrv), the MCARD32 stand-in, and the virtual USB box.
//
// What it sets up, all in a temporary folder of its own that goes with it: the drivers'
// settings folder and runtime folder (CORVANE_CONFIG_DIR, CORVANE_RUNTIME_DIR), a registry
// store (CORVANE_REGISTRY, and this process's store path) with the USB transport setting and
// the Microcard component's MCARD32 setting, and ZAPRYX.INI naming the pty's port; the
// environment is given back as it was. Only one rig may live in a process at a time (a second
// one reports so through error()); it must outlive every driver and component that talks to
// its boxes.
#pragma once

#include "pelagon/virtual_chip.h"
#include "zapryx/zapryx_box.h"

#include <memory>
#include <string>

namespace simrig {

// The COM port the rig maps its pty to (zapdrv takes COM1 to COM4).
inline constexpr int kRigComPort = 4;

class Rig {
public:
    // `bin_dir` is the program folder, where the stand-ins lie.
    Rig(std::string bin_dir, simpelagon::SdaDevice* left, simpelagon::SdaDevice* right);
    ~Rig();
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // False when something could not be set up; error() says what.
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& folder() const;
    const std::string& bin_dir() const { return bin_dir_; }
    // The MCARD32 stand-in the rig attached its devices to.
    std::string mcard32_path() const { return bin_dir_ + "/libsim_mcard32.so"; }
    // Writes a settings file (a driver's INI) into the rig's folder; false when it cannot.
    bool WriteFile(const std::string& name, const std::string& text) const;
    // Whether the virtual USB box is set up (it is whenever the rig is).
    bool usb() const { return usb_; }

    // Puts a device (null: none) on a side of every box, in place of the one there. Only
    // between operations: nothing may be talking to the boxes meanwhile.
    void Attach(int side, simpelagon::SdaDevice* device);

    // The Zapryx box (for faults and what it saw).
    sim::zapryx::Box& zapryx_box();
    // The bit exchanges (commands 2 and 12) the USB box has carried to a chip so far (0
    // without the box). Selecting an ear, measuring the clock and ending an operation are
    // the box's own business and not counted.
    std::size_t usb_exchanges() const;

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
    std::string bin_dir_;
    std::string error_;
    bool usb_ = false;
};

} // namespace simrig
