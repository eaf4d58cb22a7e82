// Placeholder derivation: the defaults of Quantities, no checks.
#include "rundle/quantities.h"

namespace rundle {

HRESULT ComputeQuantities(const DeviceState& state, const OwnPages& own, const Environment& env,
                          Variant, Quantities* out, const char* progId) {
    *out = Quantities{};
    DesignBandSplit(state, SampleRate(own), &out->bandSplit);
    return ComputeDetectorGains(state, own, env, out->bandSplit, &out->detectors, progId);
}

HRESULT RunChecks(const DeviceState&, const Quantities&, const char*) {
    return S_OK;
}

} // namespace rundle
