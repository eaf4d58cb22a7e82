// A rig that puts virtual devices behind every box of Telvex in this process, for demos and
// tests: the virtual Zapryx box on a pseudo-terminal (reached through zapdrv), the MCARD32 and
// NOAHlink stand-ins, and the virtual USB box where the build has it. The same two devices
// (left, right) sit behind every box, so each box must give the same chip results.
//
// What it sets up, all in a temporary folder of its own that goes with it: the drivers'
// settings folder and runtime folder (CORVANE_CONFIG_DIR, CORVANE_RUNTIME_DIR), a registry
// store (CORVANE_REGISTRY) with the NOAHlink stand-in registered, the NOAHlink resource key
// and the USB transport setting, ZAPRYX.INI naming the pty's port, and TELVEX.INI naming the
// MCARD32 stand-in. Only one rig may live in a process at a time.
#pragma once

#include "pelagon/virtual_chip.h"
#include "zapryx/zapryx_box.h"

#include <memory>
#include <string>
#include <vector>

namespace telvex_rig {

// A Zapryx box's instrument connector with SDA devices behind it.
class ChipInstrument final : public sim::zapryx::Instrument {
public:
    void Attach(int side, simpelagon::SdaDevice* device);
    bool present(int side) override;
    // The count the box's timer reads for the device's clock: Telvex turns it back into
    // the clock as 1 / (((count - 25) / 6) x 0.5425 us).
    std::uint16_t timing_count(int side) override;
    std::vector<std::uint8_t> exchange(int side, const std::vector<std::uint8_t>& out, int out_bits,
                                       int in_bits) override;

private:
    simpelagon::SdaDevice* devices_[2] = {nullptr, nullptr};
};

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
inline constexpr int kRigComPort = 4;

} // namespace telvex_rig
