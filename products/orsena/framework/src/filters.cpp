// The filter designs of the PAL: Butterworth cuts from a fixed digital prototype, peaking and
// resonant sections by a prewarped bilinear transform, the compensation filters of the front
// end, the Q14 form and the 28-bit form of a filter in the PAL's page.
#include <algorithm>
#include <cmath>
#include <complex>

#include "com/errorinfo.h"
#include "orsena/pal.h"

namespace orsena {
namespace {

constexpr double kPi = 3.14159265358979;

// A code is a position in this rising list of Hz values: 37 is 1000 Hz and 85 is 16000 Hz. The
// tables in conversions.cpp hold such codes, so inserting or removing an entry would shift what
// they mean.
constexpr std::array<double, kTableACount> kTableA{
    10,    125,   133,   140,   150,   160,   170,   180,  190,  200,  212,  224,  237,
    250,   265,   280,   300,   315,   335,   355,   375,  400,  425,  450,  475,  500,
    530,   560,   600,   630,   670,   710,   750,   800,  850,  900,  950,  1000, 1060,
    1120,  1180,  1250,  1330,  1400,  1500,  1600,  1700, 1800, 1900, 2000, 2120, 2240,
    2370,  2500,  2650,  2800,  3000,  3150,  3350,  3550, 3750, 4000, 4250, 4500, 4750,
    5000,  5300,  5600,  6000,  6300,  6700,  7100,  7500, 8000, 8500, 9000, 9500, 10000,
    10600, 11200, 11800, 12500, 13300, 14000, 15000, 16000};

// Each step is a factor of about 1.122, or 1 dB: code 3 is 1.0 and code 23 is 10.0.
constexpr std::array<double, 32> kQTable{
    0.7079, 0.7943, 0.8913,  1.0,     1.122,   1.2589, 1.4125,  1.5849,  1.7783,  1.9953, 2.2387,
    2.5119, 2.8184, 3.1623,  3.5481,  3.9811,  4.4668, 5.0119,  5.6234,  6.3096,  7.0795, 7.9433,
    8.9125, 10.0,   11.2202, 12.5893, 14.1254, 15.849, 17.7828, 19.9526, 22.3872, 25.1189};

// The prototypes: corner at the normalised angle pi/8.
constexpr double kP1b0 = 0.165910681040351;
// With b0 on both numerator terms, 2 * b0 equals 1 + a1, which gives the first-order prototype a
// gain of 1 at 0 Hz. Changing one constant alone would break that.
constexpr double kP1a1 = -0.66817863791929899;
// The same holds for second order: b0 + b1 + b2 equals 1 + a1 + a2, about 0.1198.
constexpr double kP2b0 = 0.0299545822080924;
constexpr double kP2b1 = 0.0599091644161849;
constexpr double kP2b2 = 0.0299545822080924;
constexpr double kP2a1 = -1.45424358625159;
constexpr double kP2a2 = 0.574061915083955;

// A code outside a table takes its first or last entry, so the lookups below cannot index out of
// range.
std::int32_t Clamp(std::int32_t code, std::int32_t last) {
    return std::clamp<std::int32_t>(code, 0, last);
}

// The first-order low-pass of the prototype moved to fc and scaled to `gain` at fn.
void CompensationLowPass(double fc, double fn, double fs, double gain, vexal::VexalBiquad& out) {
    const double w = 2 * kPi * fc / fs;
    // Warping constant of the all-pass substitution that moves the corner from pi/8 to w. For w =
    // pi/8 it is 0 and the prototype comes out unchanged.
    const double alpha = std::sin((kPi / 8 - w) / 2) / std::sin((kPi / 8 + w) / 2);
    // Putting (z^-1 - alpha) / (1 - alpha z^-1) in place of z^-1 leaves u as the constant term of
    // the denominator; dividing by it brings that term back to 1.
    const double u = 1 - kP1a1 * alpha;
    const double b = kP1b0 * (1 - alpha) / u;
    const double a1 = (kP1a1 - alpha) / u;
    const double wn = 2 * kPi * fn / fs;
    const std::complex<double> z1 = std::polar(1.0, -wn);
    // This is the size of the response at fn before scaling. It is zero when fn is half of fs,
    // where 1 + z1 vanishes, so the next line then keeps the scale at 1.
    const double m = std::abs(b * (1.0 + z1)) / std::abs(1.0 + a1 * z1);
    double v = m > 0 ? gain / m : 1.0;
    // The numerator is held at 1.99, which is 32604 in the Q14 form. When this limit acts, the
    // level at fn stays below the requested gain.
    if (b * v > 1.99)
        v = 1.99 / b;
    out = {1, b * v, b * v, 0, a1, 0};
}

} // namespace

HRESULT PalError(HRESULT hr, std::string_view text) {
    return com::ReportError(hr, text);
}

double TableAFrequency(std::int32_t code) {
    return kTableA[static_cast<std::size_t>(Clamp(code, kTableACount - 1))];
}
// Codes 0 to 70 run from 500 to 4000 Hz in steps of 50; code 71 leaves the pattern and means 16000
// Hz.
double TableBFrequency(std::int32_t code) {
    const std::int32_t i = Clamp(code, 71);
    return i == 71 ? 16000.0 : 500.0 + 50.0 * i;
}
// Half-decibel steps from -30 to +30 dB. Code 60 is exactly 0, which the peaking case tests for.
double GainTableDb(std::int32_t code) {
    return -30.0 + 0.5 * Clamp(code, 120);
}
double QTableValue(std::int32_t code) {
    return kQTable[static_cast<std::size_t>(Clamp(code, 31))];
}
double DaiGainTableDb(std::int32_t code) {
    return -15.0 + Clamp(code, 30);
}

// Maps (e0 s^2 + e1 s + e2) / (s^2 + e3 s + e4) to a digital section with a leading denominator
// term of 1. The factor k is chosen so that the analog and digital responses agree at f0, which
// must lie above 0 and below half of fs. The Enabled field is left to the caller.
void BilinearTransform(const AnalogBiquad& a, double f0, double fs, vexal::VexalBiquad& out) {
    const double k = std::tan(kPi * f0 / fs) / (kPi * f0);
    const double k2 = k * k;
    const double d = k2 * a.e4 + 2 * k * a.e3 + 4;
    // Without a usable denominator, out keeps the coefficients it came with.
    if (d == 0)
        return;
    out.B0 = (k2 * a.e2 + 2 * k * a.e1 + 4 * a.e0) / d;
    out.B1 = (2 * k2 * a.e2 - 8 * a.e0) / d;
    out.B2 = (4 * a.e0 - 2 * k * a.e1 + k2 * a.e2) / d;
    out.A1 = (2 * k2 * a.e4 - 8) / d;
    out.A2 = (4 - 2 * k * a.e3 + k2 * a.e4) / d;
}

// Turns one filter setting into coefficients. When the setting asks for nothing that can be heard
// in the band (Kind 0, a corner out of range, a 0 dB peak), the result is S_OK and out is left
// untouched, so the caller must fill it beforehand with what should apply then. Kinds 2 and 5
// share a design and differ only in the frequency table, and so do 4 and 6.
HRESULT DesignEqFilter(const EqFilter& spec, double fs, double nyquist, vexal::VexalBiquad& out) {
    switch (spec.Kind) {
    case 0:
        return S_OK;
    case 1: {
        const double f = TableAFrequency(spec.FreqCode);
        // Only code 0, at 10 Hz, falls under this limit; the next entry is 125 Hz.
        if (f <= 20)
            return S_OK;
        out.Enabled = 1;
        const double w = 2 * kPi * f / fs;
        // This form of alpha turns the low-pass prototype into a high-pass while moving the corner
        // to w.
        const double alpha = -std::cos((w + kPi / 8) / 2) / std::cos((kPi / 8 - w) / 2);
        if (spec.Order == 1) {
            const double u = 1 - kP1a1 * alpha;
            out.B0 = (kP1b0 - alpha * kP1b0) / u;
            // B0 and B1 cancel at 0 Hz, so a constant input is removed completely.
            out.B1 = -out.B0;
            out.B2 = 0;
            out.A1 = (alpha - kP1a1) / u;
            out.A2 = 0;
        } else if (spec.Order == 2) {
            const double a2 = alpha * alpha;
            const double u = 1 - kP2a1 * alpha + kP2a2 * a2;
            out.B0 = (kP2b0 - kP2b1 * alpha + kP2b2 * a2) / u;
            out.B1 = (2 * (kP2b0 + kP2b2) * alpha - kP2b1 * (1 + a2)) / u;
            out.B2 = (kP2b0 * a2 + kP2b2 - kP2b1 * alpha) / u;
            out.A1 = (2 * (kP2a2 + 1) * alpha - kP2a1 * (1 + a2)) / u;
            out.A2 = (a2 + kP2a2 - kP2a1 * alpha) / u;
        } else {
            return PalError(E_PAL, "Unsupported filter order. [PAL]");
        }
        return S_OK;
    }
    case 2:
    case 5: {
        const double f =
            spec.Kind == 2 ? TableAFrequency(spec.FreqCode) : TableBFrequency(spec.FreqCode);
        if (f >= nyquist)
            return S_OK;
        const double g = GainTableDb(spec.GainCode);
        // A 0 dB peak is flat, so no section is spent on it. The exact comparison works because
        // half-decibel steps have no rounding error.
        if (g == 0)
            return S_OK;
        out.Enabled = 1;
        const double G = std::pow(10.0, g / 20);
        const double W = 2 * kPi * f;
        const double Q = QTableValue(spec.QCode);
        AnalogBiquad a;
        a.e0 = 1;
        a.e2 = a.e4 = W * W;
        // The gain at the centre is e1 / e3, which is G in both branches. Widening the numerator
        // for a boost and the denominator for a cut makes equal boosts and cuts exact inverses.
        // Code 100 is +20 dB, so e1 is ten times e3; code 20 is -20 dB and reverses that.
        if (G >= 1) {
            a.e1 = W * G / Q;
            a.e3 = W / Q;
        } else {
            a.e1 = W / Q;
            a.e3 = W / (Q * G);
        }
        BilinearTransform(a, f, fs, out);
        return S_OK;
    }
    case 3: {
        const double f = TableAFrequency(spec.FreqCode);
        // An order below 1 means no filter here, whereas Kind 1 reports it as an unsupported
        // order.
        if (f >= nyquist || spec.Order < 1)
            return S_OK;
        out.Enabled = 1;
        const double w = 2 * kPi * f / fs;
        const double alpha = std::sin((kPi / 8 - w) / 2) / std::sin((kPi / 8 + w) / 2);
        if (spec.Order == 1) {
            const double u = 1 - kP1a1 * alpha;
            // Equal B0 and B1 put a zero at half the sampling rate, the mirror image of the Kind 1
            // section.
            out.B0 = out.B1 = kP1b0 * (1 - alpha) / u;
            out.B2 = 0;
            out.A1 = (kP1a1 - alpha) / u;
            out.A2 = 0;
        } else if (spec.Order == 2) {
            const double a2 = alpha * alpha;
            const double u = 1 - kP2a1 * alpha + kP2a2 * a2;
            out.B0 = (kP2b0 - kP2b1 * alpha + kP2b2 * a2) / u;
            out.B1 = (kP2b1 * (1 + a2) - 2 * (kP2b0 + kP2b2) * alpha) / u;
            out.B2 = (kP2b0 * a2 + kP2b2 - kP2b1 * alpha) / u;
            out.A1 = (kP2a1 * (1 + a2) - 2 * kP2a2 * alpha - 2 * alpha) / u;
            out.A2 = (a2 + kP2a2 - kP2a1 * alpha) / u;
        } else {
            return PalError(E_PAL, "Unsupported filter order. [PAL]");
        }
        return S_OK;
    }
    case 4:
    case 6: {
        const double f =
            spec.Kind == 4 ? TableAFrequency(spec.FreqCode) : TableBFrequency(spec.FreqCode);
        if (f >= nyquist)
            return S_OK;
        out.Enabled = 1;
        const double W = 2 * kPi * f;
        const double Y = std::pow(10.0, GainTableDb(spec.GainCode) / 20);
        const double Q = QTableValue(spec.QCode);
        AnalogBiquad a;
        // The gain at 0 Hz is e2 / e4, which is Y. Unlike the peaking case, 0 dB does not skip the
        // section, because the resonance set by Q remains.
        a.e2 = Y * W * W;
        a.e3 = W / Q;
        a.e4 = W * W;
        BilinearTransform(a, f, fs, out);
        return S_OK;
    }
    default:
        return PalError(E_PAL, "Unsupported filter type. [PAL]");
    }
}

// The front-end mode decides which of sections 0 to 2 are written; the others keep what the caller
// put there. The mode groups that write the same section do not overlap, so no block here
// overwrites another's result.
void DesignMicCompensation(const MicCompensationInputs& in, double nyquist, std::int32_t hybridVal,
                           std::array<vexal::VexalBiquad, 11>& biquads) {
    const std::int32_t m = in.frontEndMode;
    auto among = [m](std::initializer_list<std::int32_t> modes) {
        return std::find(modes.begin(), modes.end(), m) != modes.end();
    };
    const vexal::VexalBiquad pass{};
    if (among({1, 9, 11, 13})) {
        // Without a calibrated filter, these modes reset section 0 to the default one. Modes 2 and
        // 15 below copy the calibrated section as it is, including an Enabled of 0.
        if (in.calibrated.Enabled != 0) {
            biquads[0] = in.calibrated;
            biquads[0].Enabled = 1;
        } else {
            biquads[0] = pass;
        }
    } else if (among({2, 15})) {
        biquads[0] = in.calibrated;
    }
    if (among({3, 4})) {
        const double fc = TableAFrequency(in.telecoilFreqCode);
        if (fc < nyquist)
            CompensationLowPass(fc, TableAFrequency(in.normFreqCode), in.fs,
                                std::pow(10.0, in.levelDb / 20), biquads[1]);
    }
    if (among({6, 14})) {
        const double fc = TableAFrequency(in.daiFreqCode);
        // The level is set at a fixed 1000 Hz, while the telecoil filter above takes its reference
        // frequency from normFreqCode.
        if (fc < nyquist)
            CompensationLowPass(fc, 1000.0, in.fs,
                                std::pow(10.0, DaiGainTableDb(in.daiGainCode) / 20), biquads[1]);
    }
    if (among({2, 15}) && in.lowFreqEqEnable != 0) {
        const double f = TableAFrequency(in.lowFreqEqCode);
        if (f < nyquist) {
            const double fs = in.fs;
            const double W = 2 * fs * std::tan(kPi * f / fs);
            const double tau = in.micSpacingMm * 0.001 * 0.0029154518950437317;
            // D is tau * beta in millionths, the scale on which the lower limit of 4 applies. For
            // 10 mm and a beta of 0.1 it is about 2.9, which becomes 4, or 0 when hybridVal is 32.
            // The cosine below scales it back.
            double D = tau * in.beta * 1000000;
            if (D < 4)
                D = hybridVal == 32 ? 0 : 4;
            const double c =
                std::cos(2 * kPi * f * (in.micSpacingMm * 0.000002915451895043732 + D * 0.000001));
            // The root equals the size of 1 - e^(-jx) for the angle x inside the cosine. It must
            // not be zero, so the microphone spacing has to be above zero.
            const double E = W / std::sqrt(2 * (1 - c));
            double C = 1 / (2 * (tau * in.beta + tau));
            C = std::sqrt(C * C * 0.5);
            // For 10 mm and a beta of 1, C is about 6063 and gets prewarped. With a beta of 0 it
            // is about 12127, above the limit, and half of fs is used instead.
            const double fz = C > 10225 ? fs / 2 : fs * std::tan(kPi * C / fs) / kPi;
            const double F = 2 * E / (2 * kPi * fz);
            const double A = W / fs;
            biquads[2] = {1, (E / fs + F) / (A + 2), (E / fs - F) / (A + 2),
                          0, (A - 2) / (A + 2),      0};
        }
    }
    if (among({4, 14}) && in.feedbackCanceller != 0 && (hybridVal == 31 || hybridVal == 32)) {
        const bool fast = in.fs > 24000;
        const double g = fast ? 0.822265625 : 0.67877197265625;
        const double h = fast ? -1.7872314453125 : -1.55096435546875;
        // The numerator is the denominator in reverse order, which makes an all-pass: the level
        // stays the same and only the phase changes. Changing g or h in one place alone would lose
        // this.
        biquads[0] = {1, g, h, 1, h, g};
    }
}

void FixedToBiquad(const CoefficientBlock& block, vexal::VexalBiquad& out) {
    out.Enabled = block[0];
    out.B0 = block[1] / 16384.0;
    out.B1 = block[2] / 16384.0;
    out.B2 = block[3] / 16384.0;
    out.A1 = block[4] / 16384.0;
    out.A2 = block[5] / 16384.0;
}

void BiquadToFixed(const vexal::VexalBiquad& b, CoefficientBlock& out) {
    auto q14 = [](double v) {
        // Digits below 1/16384 are cut off toward zero, so values that came from FixedToBiquad
        // return unchanged.
        const double x = std::trunc(v * 16384.0);
        // Only NaN differs from itself. Converting NaN or an out-of-range double to an integer is
        // undefined, hence this test and the clamp below.
        if (!(x == x))
            return std::int32_t{0};
        return static_cast<std::int32_t>(std::clamp(x, -2147483648.0, 2147483647.0));
    };
    out = {b.Enabled, q14(b.B0), q14(b.B1), q14(b.B2), q14(b.A1), q14(b.A2)};
}

// Bit 0 is the highest bit of byte 0, and the lowest bit of value goes to position last. Put(2, 5,
// 11) sets bits 2, 4 and 5, which is 0x2C in an empty first byte. Bits outside the range are kept,
// and value bits that do not fit are dropped.
void PalBlock::Put(int first, int last, std::uint64_t value) {
    for (int bit = last; bit >= first; --bit, value >>= 1) {
        const auto byte = static_cast<std::size_t>(bit / 8);
        const auto mask = static_cast<std::uint8_t>(0x80u >> (bit % 8));
        if (value & 1u)
            bytes_[byte] = static_cast<std::uint8_t>(bytes_[byte] | mask);
        else
            bytes_[byte] = static_cast<std::uint8_t>(bytes_[byte] & ~mask);
    }
}

// Reads in the same order as Put, so Get(2, 5) on that byte gives 11. The result has no sign.
std::uint64_t PalBlock::Get(int first, int last) const {
    std::uint64_t v = 0;
    for (int bit = first; bit <= last; ++bit)
        v = (v << 1) | ((bytes_[static_cast<std::size_t>(bit / 8)] >> (7 - bit % 8)) & 1u);
    return v;
}

void PackFilterSpec(PalBlock& block, int index, const EqFilter* spec) {
    // Filter index takes the 28 bits from n - 2 to n + 25, so index 1 is bits 26 to 53. Index 0
    // would begin before the block, so counting starts at 1.
    const int n = 28 * index;
    // Clearing first means that a null spec, or the shorter form of Kind 7, leaves no old bits
    // behind.
    block.Put(n - 2, n + 25, 0);
    if (!spec)
        return;
    block.Put(n - 2, n + 1, static_cast<std::uint32_t>(spec->Kind));
    if (spec->Kind == 7) {
        block.Put(n + 2, n + 17, static_cast<std::uint32_t>(spec->CoeffSet));
        return;
    }
    block.Put(n + 2, n + 5, static_cast<std::uint32_t>(spec->Order));
    block.Put(n + 6, n + 13, static_cast<std::uint32_t>(spec->FreqCode));
    block.Put(n + 14, n + 20, static_cast<std::uint32_t>(spec->GainCode));
    block.Put(n + 21, n + 25, static_cast<std::uint32_t>(spec->QCode));
}

void UnpackFilterSpec(const PalBlock& block, int index, EqFilter& spec) {
    const int n = 28 * index;
    spec.Kind = static_cast<std::int32_t>(block.Get(n - 2, n + 1));
    if (spec.Kind == 7) {
        spec.CoeffSet = static_cast<std::int32_t>(block.Get(n + 2, n + 17));
    } else if (spec.Kind != 0) {
        spec.Order = static_cast<std::int32_t>(block.Get(n + 2, n + 5));
        spec.FreqCode = static_cast<std::int32_t>(block.Get(n + 6, n + 13));
        spec.GainCode = static_cast<std::int32_t>(block.Get(n + 14, n + 20));
        spec.QCode = static_cast<std::int32_t>(block.Get(n + 21, n + 25));
    } else {
        // An empty slot gets neutral settings: 16000 Hz, 0 dB and Q code 16. The fields that a
        // branch does not name, such as CoeffSet here, keep their old values.
        spec.Order = 0;
        spec.FreqCode = 85;
        spec.GainCode = 60;
        spec.QCode = 16;
    }
}

} // namespace orsena
