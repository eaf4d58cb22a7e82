// The virtual Zapryx box's instrument connector with SDA devices (virtual chips) behind it, one
// per side. Any simpelagon::SdaDevice can sit there, so the same virtual chips serve the USB
// box, the MCARD32 stand-in and the Zapryx box.
#pragma once

#include "pelagon/virtual_chip.h"
#include "zapryx/zapryx_box.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace sim::zapryx {

class SdaInstrument final : public Instrument {
public:
    // A null device leaves the side empty. The device must outlive its attachment; the box's
    // thread may use it at any time while attached.
    void Attach(int side, simpelagon::SdaDevice* device);
    bool present(int side) override;
    // The count the box's timer reads for the device's clock: the host turns it back into the
    // clock as 1 / (((count - 25) / 6) x 0.5425 us).
    std::uint16_t timing_count(int side) override;
    std::vector<std::uint8_t> exchange(int side, const std::vector<std::uint8_t>& out, int out_bits,
                                       int in_bits) override;

    // The count timing_count gives for a clock of `hz` (60 when there is none).
    static std::uint16_t CountForClock(double hz);

private:
    std::atomic<simpelagon::SdaDevice*> devices_[2] = {nullptr, nullptr};
};

} // namespace sim::zapryx
