/*
 * Evaluates biquad filter sections at one frequency. A point keeps the cosines and sines of w and
 * 2w for a frequency and sample rate, so any number of sections can be evaluated there without
 * repeating the trigonometry.
 */
#include <cmath>
#include <numbers>

#include "rundle/filters.h"

namespace rundle {

Point MakePoint(double frequency, double sampleRate) {
    const double w = 2 * std::numbers::pi * frequency / sampleRate;
    return {frequency, std::cos(w), std::sin(w), std::sin(2 * w), std::cos(2 * w)};
}

std::complex<double> Response(const Biquad& b, const Point& p) {
    // A disabled section has unity response, whatever its coefficients hold.
    if (!b.enable)
        return 1.0;
    // e^-jw = cos w - j sin w
    const std::complex<double> z1(p.cosw, -p.sinw), z2(p.cos2w, -p.sin2w);
    const std::complex<double> num = b.b0 + b.b1 * z1 + b.b2 * z2;
    const std::complex<double> den = b.a0 + b.a1 * z1 + b.a2 * z2;
    return num / den;
}

double Magnitude(const Biquad& b, const Point& p) {
    return std::abs(Response(b, p));
}

} // namespace rundle
