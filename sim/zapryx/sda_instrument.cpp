/*
 * Connects the box's two sides to chip devices, turning a device's measured clock into a timer
 * count and passing bit exchanges through. The device pointers are atomic, so a test can attach or
 * detach one while the box's thread reads them. A side is masked to its lowest bit, which keeps
 * the index at 0 or 1.
 */
#include "zapryx/sda_instrument.h"

#include <algorithm>
#include <cmath>

namespace sim::zapryx {

void SdaInstrument::Attach(int side, simpelagon::SdaDevice* device) {
    devices_[side & 1].store(device);
}

bool SdaInstrument::present(int side) {
    return devices_[side & 1].load() != nullptr;
}

std::uint16_t SdaInstrument::CountForClock(double hz) {
    if (!(hz > 0))
        return 60;
    // One timer step is six counts after an offset of 25: 16000 Hz gives 115 steps, so the count
    // is 715.
    const double value = std::round(1.0 / (hz * 0.5425e-6));
    return static_cast<std::uint16_t>(std::clamp(25.0 + 6.0 * value, 60.0, 65535.0));
}

std::uint16_t SdaInstrument::timing_count(int side) {
    simpelagon::SdaDevice* d = devices_[side & 1].load();
    const std::optional<double> hz = d ? d->MeasureClock() : std::nullopt;
    return CountForClock(hz.value_or(0));
}

std::vector<std::uint8_t> SdaInstrument::exchange(int side, const std::vector<std::uint8_t>& out,
                                                  int out_bits, int in_bits) {
    std::vector<std::uint8_t> in(static_cast<std::size_t>(std::max(in_bits, 0) + 7) / 8, 0xFF);
    simpelagon::SdaDevice* d = devices_[side & 1].load();
    if (d == nullptr || in_bits <= 0 || out_bits < 0)
        return in;
    std::vector<std::uint8_t> sent = out;
    // The device gets exactly the bytes that out_bits needs: 12 bits make 2 bytes, with missing
    // ones zero.
    sent.resize(static_cast<std::size_t>((out_bits + 7) / 8), 0);
    if (!d->Exchange(sent, out_bits, in, in_bits))
        std::fill(in.begin(), in.end(), 0xFF); // a silent line reads high
    return in;
}

} // namespace sim::zapryx
