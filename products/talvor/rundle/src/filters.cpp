// Placeholder designers: every stage unity, no band split.
#include "rundle/filters.h"

namespace rundle {

std::complex<double> BandSplit::Low(const Point&) const {
    return 1.0;
}
std::complex<double> BandSplit::High(const Point&) const {
    return 0.0;
}

Design DesignBandSplit(const DeviceState& state, double, BandSplit* out) {
    *out = BandSplit{};
    out->active = state.twoChannels;
    out->order = state.bandSplitOrder;
    return Design::Ok;
}

Biquad FromRecord(const BiquadRecord& r) {
    Biquad b;
    b.enable = r.enable != 0;
    b.b0 = r.coefficients[0] / 16384.0;
    b.b1 = r.coefficients[1] / 16384.0;
    b.b2 = r.coefficients[2] / 16384.0;
    b.a1 = -r.coefficients[3] / 16384.0;
    b.a2 = -r.coefficients[4] / 16384.0;
    return b;
}

Design DesignDescriptor(const FilterDescriptor&, double, Biquad* out) {
    *out = Biquad{};
    return Design::Ok;
}

Design DesignHighCut(const FilterDescriptor&, const BiquadRecord&, double, Biquad* out) {
    *out = Biquad{};
    return Design::Ok;
}

Design DesignFrontEnd(const FrontEndInput&, Biquad* prefb0, Biquad* prefb1) {
    *prefb0 = Biquad{};
    *prefb1 = Biquad{};
    return Design::Ok;
}

} // namespace rundle
