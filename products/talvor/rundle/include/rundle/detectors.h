// The pieces of the detector gains: the band value of a channel, the 320-point real inverse
// transform of a source spectrum and the device's integer level detector.
#pragma once

#include <array>
#include <complex>

#include "rundle/filters.h"
#include "rundle/quantities.h"

namespace rundle {

inline constexpr int kTimeSamples = 320;
using TimeSignal = std::array<double, kTimeSamples>;

// The magnitude a channel's band passes at a point, as the crossover graph shows it: without a
// band split 1 for channel 0 and 0 for channel 1; order 0 the band's magnitude, order 1 the
// band's magnitude (itself the square of the first-order band), orders 2 and 3 the low band's
// power P for channel 0 and 1 - P for channel 1.
double BandValue(const BandSplit& split, const Point& p, int channel);

// x(n) = sum over k = 1..80 of 2 (Re c_k cos(2 pi k n / 320) - Im c_k sin(2 pi k n / 320)),
// by a mixed-radix inverse FFT (passes of 5, 4, 4, 4).
void InverseRealTransform(const Spectrum& c, TimeSignal* x);

// The number of samples the detector runs for the slower of its two codes:
// 5 (ln 0.367879442 / ln(1 - 2^-(code + 2)) - 1), truncated.
long DetectorSamples(int attack, int release);
// The detector's final state on |x| x 2^22 (truncated), started at 0 and run over the signal
// ceil(DetectorSamples / 320) times, divided by 2^22.
double SimulateDetector(const TimeSignal& x, int attack, int release);

} // namespace rundle
