// The Telvex rig: the virtual devices of the shared rig (sim/virtualrig: the Zapryx box on a
// pty, the MCARD32 stand-in, the USB box where the build has it) plus what Telvex alone needs:
// TELVEX.INI naming the MCARD32 stand-in, and the NOAHlink stand-in registered in the rig's
// store with its resource key. The same two devices (left, right) sit behind every box, so
// each box must give the same chip results. Only one rig may live in a process at a time.
#pragma once

#include "pelagon/virtual_chip.h"
#include "virtualrig/virtual_rig.h"
#include "zapryx/zapryx_box.h"

#include <memory>
#include <string>
#include <vector>

namespace telvex_rig {

class Rig {
public:
    // `bin_dir` is the program folder, where the stand-ins and libTelvex.so lie.
    Rig(std::string bin_dir, simpelagon::SdaDevice* left, simpelagon::SdaDevice* right);
    ~Rig();
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // False when something could not be set up; error() says what.
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // The box types (1 Zapryx, 2 Microcard, 3 USB, 4 NOAHlink) with virtual devices behind.
    const std::vector<int>& boxes() const { return boxes_; }
    const std::string& folder() const;
    // The Zapryx box (for faults and what it saw).
    sim::zapryx::Box& zapryx_box();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
    std::string error_;
    std::vector<int> boxes_;
};

// The COM port the rig maps its pty to (zapdrv takes COM1 to COM4).
inline constexpr int kRigComPort = simrig::kRigComPort;

} // namespace telvex_rig
