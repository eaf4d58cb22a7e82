// Placeholder until the detector simulation is written: every detector gain 1.0.
#include "rundle/quantities.h"

namespace rundle {

HRESULT ComputeDetectorGains(const DeviceState&, const OwnPages&, const Environment&,
                             const BandSplit&, DetectorGains* out, const char*) {
    *out = DetectorGains{};
    return S_OK;
}

TransducerTable Environment::Telecoil() const {
    return !telecoil.empty() ? telecoil : TransducerTable(defaultTelecoil);
}

} // namespace rundle
