// The detector gains: what a level detector of the device reads for the calibrated input, by
// reference tones for a sine source and by simulating the detector on the source spectrum for
// broadband sources.
#include "rundle/detectors.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "rundle/errors.h"
#include "rundle/numerics.h"
#include "rundle/transducers.h"

namespace rundle {

TransducerTable Environment::Telecoil() const {
    if (!telecoil.empty())
        return telecoil;
    // Before any tables are set the default is that of no microphone table.
    static const std::vector<double> kWithoutMicrophone = DefaultTelecoilTable({});
    return !defaultTelecoil.empty() ? TransducerTable(defaultTelecoil)
                                    : TransducerTable(kWithoutMicrophone);
}

double BandValue(const BandSplit& split, const Point& p, int channel) {
    if (!split.active)
        return channel == 0 ? 1.0 : 0.0;
    if (split.order <= 1)
        return std::abs(channel == 0 ? split.Low(p) : split.High(p));
    const double power = std::norm(split.Low(p));
    return channel == 0 ? power : 1.0 - power;
}

namespace {

using Complex = std::complex<double>;

// e^(+j 2 pi i / 320).
const std::array<Complex, kTimeSamples>& Twiddles() {
    static const std::array<Complex, kTimeSamples> w = [] {
        std::array<Complex, kTimeSamples> t{};
        for (int i = 0; i < kTimeSamples; ++i)
            t[static_cast<std::size_t>(i)] =
                std::polar(1.0, 2 * std::numbers::pi * i / kTimeSamples);
        return t;
    }();
    return w;
}

constexpr std::array<int, 4> kRadices{5, 4, 4, 4};

// Decimation in time: the n inputs in[0], in[stride], ... become out[0..n-1] =
// sum_m in[m stride] e^(+j 2 pi m k / n).
void Transform(const Complex* in, Complex* out, int n, int stride, const int* radix) {
    if (n == 1) {
        out[0] = in[0];
        return;
    }
    const int p = *radix, m = n / p;
    for (int r = 0; r < p; ++r)
        Transform(in + r * stride, out + r * m, m, stride * p, radix + 1);
    const auto& w = Twiddles();
    const int step = kTimeSamples / n;
    std::array<Complex, 5> t{};
    for (int k = 0; k < m; ++k) {
        for (int r = 0; r < p; ++r)
            t[static_cast<std::size_t>(r)] = out[r * m + k];
        for (int q = 0; q < p; ++q) {
            const int bin = k + q * m;
            Complex sum = t[0];
            for (int r = 1; r < p; ++r)
                sum += t[static_cast<std::size_t>(r)] *
                       w[static_cast<std::size_t>((r * bin * step) % kTimeSamples)];
            out[bin] = sum;
        }
    }
}

} // namespace

void InverseRealTransform(const Spectrum& c, TimeSignal* x) {
    std::array<Complex, kTimeSamples> bins{}, time{};
    for (std::size_t k = 1; k <= kSpectrumPoints; ++k)
        bins[k] = 2.0 * c[k - 1];
    Transform(bins.data(), time.data(), kTimeSamples, 1, kRadices.data());
    for (std::size_t n = 0; n < kTimeSamples; ++n)
        (*x)[n] = time[n].real();
}

long DetectorSamples(int attack, int release) {
    // Codes are 4-bit fields; a larger one would run for ever.
    const int code = std::clamp(std::max(attack, release), 0, 15);
    const double step = std::ldexp(1.0, -(code + 2));
    return static_cast<long>(5 * (std::log(0.367879442) / std::log(1 - step) - 1));
}

double SimulateDetector(const TimeSignal& x, int attack, int release) {
    constexpr double kScale = 0x1p22;
    // Far beyond any calibrated level; keeps the integer arithmetic defined for any table.
    constexpr double kLimit = 0x1p60;
    std::array<std::int64_t, kTimeSamples> samples{};
    for (std::size_t n = 0; n < kTimeSamples; ++n) {
        const double v = std::abs(x[n]) * kScale;
        samples[n] = static_cast<std::int64_t>(v < kLimit ? v : kLimit);
    }
    const int attackShift = std::clamp(attack, 0, 15) + 2;
    const int releaseShift = std::clamp(release, 0, 15) + 2;
    const long passes = (DetectorSamples(attack, release) + kTimeSamples - 1) / kTimeSamples;
    std::int64_t state = 0;
    for (long pass = 0; pass < passes; ++pass) {
        for (std::int64_t s : samples)
            state += (s - state) >> (s > state ? attackShift : releaseShift);
    }
    return static_cast<double>(state) / kScale;
}

namespace {

struct Pair {
    int attack, release;
};

double Scale(Pair d) {
    return DetectorScale(d.release - d.attack);
}

// One computation of the layer's detector readings for a state.
class Gains {
public:
    Gains(const DeviceState& s, const OwnPages& own, const Environment& env, const BandSplit& split)
        : s_(s), env_(env), split_(split), fs_(SampleRate(own)),
          offset_(InputOffset(s, own, env) - OutputOffset(s)),
          table_(s.telecoil ? env.Telecoil() : env.microphone) {}

    HRESULT Prepare(const char* progId) {
        if (env_.sourceType == fINPUT_SINE)
            return S_OK;
        if (env_.spectraBuilt) {
            spectrum_ = s_.telecoil ? env_.telecoilSpectrum : env_.microphoneSpectrum;
        } else if (HRESULT hr = BuildSpectrum(table_, env_.sourceType, &spectrum_, progId);
                   FAILED(hr)) {
            return hr;
        }
        const double scale = std::pow(10.0, offset_ / 20);
        for (std::size_t k = 0; k < kSpectrumPoints; ++k) {
            const Point p = MakePoint(100.0 * static_cast<double>(k + 1), fs_);
            spectrum_[k] *= scale * Response(s_.prefb0, p) * Response(s_.prefb1, p);
        }
        return S_OK;
    }

    // channel -1: the wideband detector (no band).
    double Reading(int channel, Pair d) const {
        if (env_.sourceType == fINPUT_SINE) {
            double f = 2000;
            if (channel >= 0 && split_.active)
                f = std::sqrt((channel == 0 ? 125.0 : 8000.0) * s_.crossoverHz);
            const Point p = MakePoint(f, fs_);
            double a = std::pow(10.0, (offset_ + ValueOr0(table_, f)) / 20) *
                       Magnitude(s_.prefb0, p) * Magnitude(s_.prefb1, p);
            if (channel >= 0)
                a *= BandValue(split_, p, channel);
            return a * Scale(d);
        }
        Spectrum c = spectrum_;
        if (channel >= 0 && split_.active) {
            for (std::size_t k = 0; k < kSpectrumPoints; ++k) {
                const Point p = MakePoint(100.0 * static_cast<double>(k + 1), fs_);
                c[k] *= channel == 0 ? split_.Low(p) : split_.High(p);
            }
        }
        TimeSignal x{};
        InverseRealTransform(c, &x);
        const double reading = SimulateDetector(x, d.attack, d.release);
        return Present(table_) ? reading / kTransducerReference : reading;
    }

private:
    const DeviceState& s_;
    const Environment& env_;
    const BandSplit& split_;
    double fs_, offset_;
    TransducerTable table_;
    Spectrum spectrum_{};
};

} // namespace

HRESULT ComputeDetectorGains(const DeviceState& state, const OwnPages& own, const Environment& env,
                             const BandSplit& split, DetectorGains* out, const char* progId) {
    *out = DetectorGains{};
    if (!env.useCalibration)
        return S_OK;
    if (!UsableClock(own))
        return Error(Code::Configuration, E_RUNDLE, progId);
    Gains gains(state, own, env, split);
    if (HRESULT hr = gains.Prepare(progId); FAILED(hr))
        return hr;
    const int channels = state.twoChannels ? 2 : 1;
    bool wideband = state.agcFlag || channels == 1;
    for (int c = 0; c < channels; ++c)
        wideband = wideband || state.channel[static_cast<std::size_t>(c)].useWidebandDetector;
    if (wideband)
        out->wideband = gains.Reading(-1, {state.widebandSlowAttack, state.widebandSlowRelease});
    for (int c = 0; c < channels; ++c) {
        const auto i = static_cast<std::size_t>(c);
        const ChannelState& ch = state.channel[i];
        out->channel[i] = ch.useWidebandDetector
                              ? out->wideband
                              : gains.Reading(c, {ch.slowAttack, ch.slowRelease});
        if (ch.squelchOn)
            out->squelch[i] = gains.Reading(c, {ch.squelchAttack, ch.squelchRelease});
    }
    return S_OK;
}

} // namespace rundle
