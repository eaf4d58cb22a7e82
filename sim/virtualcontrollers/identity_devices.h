// Devices that answer only the identity probe of a chip family, so that chip identification
// can tell every family apart before their own protocols exist here: each exchange gets the
// family's identity bytes from reply byte 0 on, and zeros after them.
//   KP2931 09, KP2938 35, KR6604 70 (the analog parts' first byte);
//   KM7044 D2 22 22 with a 16-byte probe block whose byte 7 is 00, KQ91 the same with 60;
//   KM7031 D2 82 40, KM7046 D2 02 40.
// The KM7049 is a full chip of its own (virtual_km7049.h).
#pragma once

#include "pelagon/virtual_chip.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace simcontrollers {

class IdentityDevice : public simpelagon::SdaDevice {
public:
    IdentityDevice(std::vector<std::uint8_t> answer, double clock_hz = 200000)
        : answer_(std::move(answer)), clock_hz_(clock_hz) {}
    bool Exchange(std::span<const std::uint8_t> sent, int sent_bits, std::span<std::uint8_t> reply,
                  int reply_bits) override;
    std::optional<double> MeasureClock() override { return clock_hz_; }
    int exchanges() const;

private:
    std::vector<std::uint8_t> answer_;
    double clock_hz_;
    mutable std::mutex m_;
    int exchanges_ = 0;
};

// The identity device of a family by its controller name ("KP2931", "KQ91", ...); null for
// a name without one (the KM7049 and the KQ91FPGA, which identification never reports).
std::unique_ptr<IdentityDevice> MakeIdentityDevice(std::string_view family,
                                                   double clock_hz = 200000);

} // namespace simcontrollers
