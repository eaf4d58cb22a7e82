// Stage design. Every low-pass and high-pass stage comes from a Butterworth prototype with its
// cut-off at pi/8, moved by the allpass substitution of z^-1; peaking and notch stages come
// from analogue sections by the bilinear transform prewarped at their centre.
#include <cmath>
#include <numbers>

#include "rundle/filters.h"
#include "rundle/numerics.h"

namespace rundle {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kPrototypeCutoff = kPi / 8;

// A polynomial in u = z^-1, lowest power first.
using Poly = std::array<double, 3>;

Poly Multiply(const Poly& a, const Poly& b) {
    Poly r{};
    for (std::size_t i = 0; i < r.size(); ++i)
        for (std::size_t j = 0; i + j < r.size(); ++j)
            r[i + j] += a[i] * b[j];
    return r;
}

// A prototype section of order 1 or 2.
struct Section {
    int order;
    Poly num, den;
};

constexpr Section kFirstOrder{
    1, {0.165910681040351, 0.165910681040351, 0}, {1, -0.66817863791929899, 0}};
constexpr Section kSecondOrder{2,
                               {0.0299545822080924, 0.0599091644161849, 0.0299545822080924},
                               {1, -1.45424358625159, 0.574061915083955}};
// The third-order high-pass, as a first-order and a second-order section.
constexpr Section kThirdFirst{
    1, {0.0636223192296776, 0.0636229296481898, 0}, {1, -0.66817863791929899, 0}};
constexpr Section kThirdSecond{2,
                               {0.083310540368565, 0.166620281421784, 0.0833097410608875},
                               {1, -1.55098998039237, 0.6787794575083500037}};

// Second-order prototypes of the low cut's type 15, by its gain code: a two-pole section at
// pi/8 of the Q named, unity at DC.
constexpr std::array<Section, 7> kLowCutSections{{
    // critically damped, Q 0.5
    {2,
     {0.027526354083272932, 0.055052708166545864, 0.027526354083272932},
     {1, -1.3363572758385978, 0.44646269217168957}},
    // Bessel, Q 0.57735
    {2,
     {0.028586334469306818, 0.057172668938613636, 0.028586334469306818},
     {1, -1.387817505436653, 0.50216284331388028}},
    // Butterworth, Q 0.70711
    kSecondOrder,
    // Chebyshev 0.5 dB, Q 0.8637
    {2,
     {0.031157653181661628, 0.062315306363323256, 0.031157653181661628},
     {1, -1.5126506184366554, 0.63728123116330187}},
    // Chebyshev 1 dB, Q 0.9565
    {2,
     {0.031715708763008199, 0.063431417526016398, 0.031715708763008199},
     {1, -1.5397432596995972, 0.66660609475163001}},
    // Chebyshev 2 dB, Q 1.1286
    {2,
     {0.032542936765505135, 0.06508587353101027, 0.032542936765505135},
     {1, -1.5799037603082113, 0.71007550737023184}},
    // Chebyshev 3 dB, Q 1.3049
    {2,
     {0.033193031898431401, 0.066386063796862802, 0.033193031898431401},
     {1, -1.6114647639284183, 0.74423689152214392}},
}};

// The band split's pole pairs: a second-order Butterworth, and the two pairs of a fourth-order
// one.
constexpr std::array<double, 2> kSplitPair2{-1.45424358625159, 0.57406191508395};
constexpr std::array<double, 2> kSplitPair3a{-1.36511723723931, 0.47759225007252};
constexpr std::array<double, 2> kSplitPair3b{-1.61172709645743, 0.74452083820543};

// u -> (p0 + p1 u) / (q0 + q1 u) in a polynomial of the given order, cleared of the
// denominator (q0 + q1 u)^order.
Poly Substitute(const Poly& c, int order, const Poly& p, const Poly& q) {
    Poly r{};
    for (int k = 0; k <= order; ++k) {
        Poly term{c[static_cast<std::size_t>(k)], 0, 0};
        for (int i = 0; i < k; ++i)
            term = Multiply(term, p);
        for (int i = k; i < order; ++i)
            term = Multiply(term, q);
        for (std::size_t i = 0; i < r.size(); ++i)
            r[i] += term[i];
    }
    return r;
}

Biquad FromPolys(const Poly& num, const Poly& den) {
    Biquad b;
    b.enable = true;
    b.b0 = num[0] / den[0];
    b.b1 = num[1] / den[0];
    b.b2 = num[2] / den[0];
    b.a1 = den[1] / den[0];
    b.a2 = den[2] / den[0];
    return b;
}

double Angular(double frequency, double sampleRate) {
    return 2 * kPi * frequency / sampleRate;
}

double LowPassAlpha(double w) {
    return std::sin((kPrototypeCutoff - w) / 2) / std::sin((kPrototypeCutoff + w) / 2);
}

Biquad LowPass(const Section& s, double w) {
    const double alpha = LowPassAlpha(w);
    const Poly p{-alpha, 1, 0}, q{1, -alpha, 0};
    return FromPolys(Substitute(s.num, s.order, p, q), Substitute(s.den, s.order, p, q));
}

Biquad HighPass(const Section& s, double w) {
    const double alpha =
        -std::cos((w + kPrototypeCutoff) / 2) / std::cos((kPrototypeCutoff - w) / 2);
    const Poly p{-alpha, -1, 0}, q{1, alpha, 0};
    return FromPolys(Substitute(s.num, s.order, p, q), Substitute(s.den, s.order, p, q));
}

Biquad Unity(bool enable) {
    Biquad b;
    b.enable = enable;
    return b;
}

// A stage above half the sample rate cannot be realised: at 24 kHz the codes of 12500 Hz to
// 15000 Hz would otherwise give unstable sections. Such a stage is off, as at 16000 Hz.
bool StageOff(double frequency, double sampleRate) {
    return !(frequency < kStageOffHz) || !(frequency < sampleRate / 2);
}

// The product of two blocks of first order (b2 = a2 = 0) as one second-order block.
Biquad Cascade(const Biquad& x, const Biquad& y) {
    const Poly num = Multiply({x.b0, x.b1, 0}, {y.b0, y.b1, 0});
    const Poly den = Multiply({1, x.a1, 0}, {1, y.a1, 0});
    return FromPolys(num, den);
}

// The descriptor designer's high-pass (orders 1 and 2).
Design HighPassStage(int order, double frequency, double sampleRate, Biquad* out) {
    if (order != 1 && order != 2)
        return Design::UnsupportedOrder;
    if (frequency <= 20.0) {
        *out = Unity(true);
        return Design::Ok;
    }
    *out = HighPass(order == 1 ? kFirstOrder : kSecondOrder, Angular(frequency, sampleRate));
    return Design::Ok;
}

// (s^2 + s w0 n + w0^2 m) / (s^2 + s w0 d + w0^2) with s = (2 / K)(1 - u) / (1 + u),
// K = tan(pi f0 / fs) / (pi f0): with t = tan(pi f0 / fs), after clearing t^2 (1 + u)^2.
Biquad Bilinear(double n, double m, double d, double f0, double sampleRate) {
    const double t = std::tan(kPi * f0 / sampleRate);
    const double t2 = t * t;
    const Poly num{1 + n * t + m * t2, 2 * m * t2 - 2, 1 - n * t + m * t2};
    const Poly den{1 + d * t + t2, 2 * t2 - 2, 1 - d * t + t2};
    return FromPolys(num, den);
}

std::complex<double> Unit(const Point& p) {
    return {p.cosw, -p.sinw}; // e^-jw
}

std::complex<double> AllPass(const Biquad& s, const Point& p) {
    const std::complex<double> u = Unit(p), u2 = u * u;
    return (s.a2 + s.a1 * u + u2) / (1.0 + s.a1 * u + s.a2 * u2);
}

// The second-order low-pass of a band split: a prototype pole pair moved to the crossover, with
// the numerator (1 + z^-1)^2 scaled to unity at DC.
Biquad SplitSection(const std::array<double, 2>& pair, double alpha) {
    const double c = alpha * alpha, a1 = pair[0], a2 = pair[1];
    const double g = c * a2 - a1 * alpha + 1;
    Biquad b;
    b.enable = true;
    b.a1 = (a1 - 2 * alpha * a2 + c * a1 - 2 * alpha) / g;
    b.a2 = (c + a2 - alpha * a1) / g;
    const double k = (1 + b.a1 + b.a2) / 4;
    b.b0 = k;
    b.b1 = 2 * k;
    b.b2 = k;
    return b;
}

} // namespace

std::complex<double> BandSplit::Low(const Point& p) const {
    if (!active)
        return 1.0;
    const std::complex<double> u = Unit(p);
    switch (order) {
    case 0:
    case 1: {
        const std::complex<double> low = (1 - pole) / 2 * (1.0 + u) / (1.0 - pole * u);
        return order == 0 ? low : low * low;
    }
    case 2:
        return Response(sections[0], p);
    default:
        return Response(sections[0], p) * Response(sections[1], p);
    }
}

std::complex<double> BandSplit::High(const Point& p) const {
    if (!active)
        return 0.0;
    const std::complex<double> u = Unit(p);
    switch (order) {
    case 0:
    case 1: {
        const std::complex<double> high = (1 + pole) / 2 * (1.0 - u) / (1.0 - pole * u);
        return order == 0 ? high : -(high * high);
    }
    case 2:
        return AllPass(sections[0], p) - Low(p);
    default:
        return AllPass(sections[0], p) * AllPass(sections[1], p) - Low(p);
    }
}

Design DesignBandSplit(const DeviceState& state, double sampleRate, BandSplit* out) {
    BandSplit split;
    split.active = state.twoChannels;
    split.order = state.bandSplitOrder;
    if (!split.active) {
        *out = split;
        return Design::Ok;
    }
    const double alpha = LowPassAlpha(Angular(state.crossoverHz, sampleRate));
    switch (split.order) {
    case 0:
    case 1: {
        constexpr double a = -0.66817863791929899;
        split.pole = -((a - alpha) / (1 - a * alpha));
        split.coefficients = {split.pole, 0, 0, 0};
        break;
    }
    case 2:
        split.sections[0] = SplitSection(kSplitPair2, alpha);
        split.coefficients = {-split.sections[0].a1, -split.sections[0].a2, 0, 0};
        break;
    case 3:
        split.sections[0] = SplitSection(kSplitPair3a, alpha);
        split.sections[1] = SplitSection(kSplitPair3b, alpha);
        split.coefficients = {-split.sections[0].a1, -split.sections[0].a2, -split.sections[1].a1,
                              -split.sections[1].a2};
        break;
    default:
        return Design::UnsupportedOrder;
    }
    *out = split;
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

Design DesignDescriptor(const FilterDescriptor& d, double sampleRate, Biquad* out) {
    switch (d.type) {
    case 0:
        *out = Biquad{};
        return Design::Ok;
    case 1:
        return HighPassStage(d.order, FrequencyOf(d.frequencyCode), sampleRate, out);
    case 2:
    case 4:
    case 5:
    case 6:
        break;
    default:
        return Design::UnsupportedType;
    }
    const double f0 =
        d.type == 2 || d.type == 4 ? FrequencyOf(d.frequencyCode) : Frequency50Of(d.frequencyCode);
    const double gainDb = GainOf(d.gainCode);
    const double a = std::pow(10.0, gainDb / 20);
    const double q = QOf(d.qCode);
    const bool peaking = d.type == 2 || d.type == 5;
    if (StageOff(f0, sampleRate) || (peaking && gainDb == 0.0) || !(q > 0)) {
        *out = Unity(true);
        return Design::Ok;
    }
    if (!peaking)
        *out = Bilinear(0, a, 1 / q, f0, sampleRate);
    else if (a >= 1)
        *out = Bilinear(a / q, 1, 1 / q, f0, sampleRate);
    else
        *out = Bilinear(1 / q, 1, 1 / (q * a), f0, sampleRate);
    return Design::Ok;
}

Design DesignHighCut(const FilterDescriptor& d, const BiquadRecord& explicitBiquad,
                     double sampleRate, Biquad* out) {
    const bool enable = d.order > 0;
    if (d.type == 7) {
        *out = FromRecord(explicitBiquad);
        out->enable = enable && out->enable;
        return Design::Ok;
    }
    if (d.type != 3) {
        *out = Unity(enable);
        return Design::Ok;
    }
    if (d.order < 0 || d.order > 2)
        return Design::UnsupportedOrder;
    const double f = FrequencyOf(d.frequencyCode);
    if (d.order == 0 || StageOff(f, sampleRate)) {
        *out = Unity(enable);
        return Design::Ok;
    }
    *out = LowPass(d.order == 1 ? kFirstOrder : kSecondOrder, Angular(f, sampleRate));
    return Design::Ok;
}

Design DesignFrontEnd(const FrontEndInput& in, Biquad* prefb0, Biquad* prefb1) {
    const double fs = in.sampleRate;

    // The telecoil low-pass, its numerator scaled to the front-end gain at the second frequency.
    bool telecoil = false;
    Biquad coil;
    const double f1 = FrequencyOf(in.frequencyCode1);
    if (in.frontEndMode == 3 && !StageOff(f1, fs)) {
        telecoil = true;
        coil = LowPass(kFirstOrder, Angular(f1, fs));
        const double h = Magnitude(coil, MakePoint(FrequencyOf(in.frequencyCode2), fs));
        constexpr double kLimit = 1.99;
        double g = h > 0 ? std::pow(10.0, in.gain / 20) / h : kLimit / coil.b0;
        if (!(g * coil.b0 <= kLimit))
            g = kLimit / coil.b0;
        coil.b0 *= g;
        coil.b1 *= g;
    }

    // The low cut: up to two blocks; for order 3 the first-order section first.
    const FilterDescriptor& lc = in.lowCut;
    int order = lc.type == 0 ? 0 : lc.type == 15 ? 2 : lc.order;
    Biquad first, second;
    int blocks = 0;
    if (order != 0) {
        if (lc.type == 7) {
            first = FromRecord(in.explicitBiquads[0]);
            second = FromRecord(in.explicitBiquads[1]);
            blocks = 2;
        } else if (lc.type == 15) {
            if (lc.gainCode < 0 || lc.gainCode >= static_cast<int>(kLowCutSections.size()))
                return Design::UnsupportedType;
            const double f = FrequencyOf(lc.frequencyCode);
            first = f <= 20.0 ? Unity(true)
                              : HighPass(kLowCutSections[static_cast<std::size_t>(lc.gainCode)],
                                         Angular(f, fs));
            blocks = 1;
        } else if (lc.type == 1) {
            if (order < 1 || order > 3)
                return Design::UnsupportedOrder;
            const double f = FrequencyOf(lc.frequencyCode);
            if (f <= 20.0) {
                first = Unity(true);
                second = Unity(true);
            } else if (order < 3) {
                if (Design r = HighPassStage(order, f, fs, &first); r != Design::Ok)
                    return r;
            } else {
                const double w = Angular(f, fs);
                first = HighPass(kThirdFirst, w);
                second = HighPass(kThirdSecond, w);
                // Keep the second section's middle tap inside the coefficient range; the first
                // section carries the difference.
                if (std::abs(second.b1) > 1.999) {
                    const double e = second.b1 / 1.999;
                    second.b0 /= e;
                    second.b1 /= e;
                    second.b2 /= e;
                    first.b0 *= e;
                    first.b1 *= e;
                    first.b2 *= e;
                }
            }
            blocks = order == 3 ? 2 : 1;
        } else {
            return Design::UnsupportedType;
        }
    }

    if (telecoil) {
        // Explicit low-cut biquads leave room for their first block only.
        if (lc.type == 7 || order == 1 || order == 2) {
            *prefb0 = first;
            *prefb1 = coil;
        } else if (order == 3) {
            *prefb0 = second;
            *prefb1 = Cascade(first, coil);
        } else if (order == 0) {
            *prefb0 = HighPass(kFirstOrder, Angular(20.0, fs));
            *prefb1 = coil;
        } else {
            return Design::UnsupportedOrder;
        }
        return Design::Ok;
    }

    *prefb0 = blocks > 0 ? first : Biquad{};
    if (blocks == 2) {
        *prefb1 = second;
    } else if (in.filter2.type >= 1) {
        if (Design r = DesignDescriptor(in.filter2, fs, prefb1); r != Design::Ok)
            return r;
    } else {
        *prefb1 = Biquad{};
    }
    return Design::Ok;
}

} // namespace rundle
