// Filter design and evaluation: graph points, biquad responses, the stage designers and the
// band split.
#pragma once

#include <array>
#include <complex>
#include <cstdint>

#include "brovik/core.h"
#include "rundle/state.h"

namespace rundle {

// A frequency with its angular terms at the layer's sample rate (w = 2 pi f / fs).
struct Point {
    double frequency = 0, cosw = 1, sinw = 0, sin2w = 0, cos2w = 1;
};
Point MakePoint(double frequency, double sampleRate);

// The complex response of a block at a point; a disabled block is 1.
std::complex<double> Response(const Biquad& b, const Point& p);
double Magnitude(const Biquad& b, const Point& p);

// The band split of a state (no split without `twoChannels`).
struct BandSplit {
    bool active = false;
    int order = 0;
    // Orders 0 and 1: the pole; orders 2 and 3: the denominators of one or two sections.
    double pole = 0;
    std::array<Biquad, 2> sections{};
    // The 16-bit words of page 3 bits 34-97, before their fixed-point form: orders 0 and 1 the
    // pole (Q15) and three zero words; orders 2 and 3 -a1, -a2 of each section (Q14; the second
    // pair zero for order 2).
    std::array<double, 4> coefficients{};

    // Complex band responses at a point (low band for channel 1, high band for channel 2).
    std::complex<double> Low(const Point& p) const;
    std::complex<double> High(const Point& p) const;
};
// What a designer reports; the platform layer turns the last two into its own codes 13, 14.
enum class Design { Ok, UnsupportedOrder, UnsupportedType };

Design DesignBandSplit(const DeviceState& state, double sampleRate, BandSplit* out);

// type: 0 none, 1 high-pass, 2 peaking equaliser, 3 low-pass, 7 explicit biquad (and 4, 5, 6
// notch and the 50-Hz table variants of the designer).
struct FilterDescriptor {
    std::int32_t type = 0;
    std::int32_t order = 0;
    std::int32_t frequencyCode = 0;
    std::int32_t gainCode = 0;
    std::int32_t qCode = 0;
    bool operator==(const FilterDescriptor&) const = default;
};

// Q14 coefficients b0, b1, b2, -a1, -a2; b0 16384 is unity.
struct BiquadRecord {
    std::int32_t enable = 0;
    std::array<std::int32_t, 5> coefficients{16384, 0, 0, 0, 0};
    bool operator==(const BiquadRecord&) const = default;
};
Biquad FromRecord(const BiquadRecord& r);

// The descriptor designer: type 0 unity, 1 high-pass (orders 1 and 2; 20 Hz or less unity),
// 2 and 5 peaking, 4 and 6 notch; any other type is unsupported. Type 0 gives a disabled block,
// the others an enabled one (unity when the stage is off: 0 dB, or a centre at 16000 Hz or
// more, or at half the sample rate or more).
Design DesignDescriptor(const FilterDescriptor& d, double sampleRate, Biquad* out);
// The high cut: type 3 below 16000 Hz (and below half the sample rate) a low-pass of order 1
// or 2 (order 0 unity; other orders unsupported), type 7 the explicit biquad, any other type
// unity; enabled when its order is above 0 (type 7: and its record is enabled).
Design DesignHighCut(const FilterDescriptor& d, const BiquadRecord& explicitBiquad,
                     double sampleRate, Biquad* out);

// The front end ("prefb0" and "prefb1"): the telecoil low-pass (mode 3), the low cut (type 1
// orders 1 to 3; type 7 the explicit biquads; type 15 a second-order high-pass whose prototype
// the gain code picks: 0 critically damped, 1 Bessel, 2 Butterworth, 3 to 6 Chebyshev of 0.5,
// 1, 2 and 3 dB; order 0 or type 0 none; other types unsupported) and `filter2`.
struct FrontEndInput {
    int frontEndMode = 0;
    int frequencyCode1 = 25, frequencyCode2 = 37;
    double gain = 20.0; // dB
    double sampleRate = 32000.0;
    FilterDescriptor lowCut, filter2;
    std::array<BiquadRecord, 2> explicitBiquads{};
};
Design DesignFrontEnd(const FrontEndInput& in, Biquad* prefb0, Biquad* prefb1);

} // namespace rundle
