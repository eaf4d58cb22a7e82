// The layer's graph settings: transducer tables, source type, calibration and grid, and the
// graph calculators made on them.
#include <cmath>
#include <utility>
#include <vector>

#include "rundle/errors.h"
#include "rundle/rundle.h"
#include "rundle/transducers.h"

namespace rundle {

namespace {

// A table the layer can read: a whole count of points, that many pairs, positive frequencies
// strictly rising, finite values.
bool WellFormed(TransducerTable t) {
    // The table is flat: t[0] holds the point count, then come frequency and value pairs. For
    // point 1 the frequency is t[3], the value t[4] and the previous frequency t[1], which is what
    // 2 * i - 1 reaches. Equal neighbouring frequencies are refused as well as falling ones.
    if (!Present(t))
        return false;
    const auto n = static_cast<std::size_t>(t[0]);
    for (std::size_t i = 0; i < n; ++i) {
        const double f = t[1 + 2 * i], v = t[2 + 2 * i];
        if (!std::isfinite(f) || !std::isfinite(v) || !(f > 0))
            return false;
        if (i > 0 && !(f > t[2 * i - 1]))
            return false;
    }
    return true;
}

HRESULT BuildSpectra(Environment& env, const char* progId) {
    // Both spectra go into locals first, so a failure on the telecoil cannot leave env with a new
    // microphone spectrum beside an old telecoil one.
    Spectrum microphone{}, telecoil{};
    if (HRESULT hr = BuildSpectrum(env.microphone, env.sourceType, &microphone, progId); FAILED(hr))
        return hr;
    if (HRESULT hr = BuildSpectrum(env.Telecoil(), env.sourceType, &telecoil, progId); FAILED(hr))
        return hr;
    env.microphoneSpectrum = microphone;
    env.telecoilSpectrum = telecoil;
    env.spectraBuilt = true;
    return S_OK;
}

} // namespace

HRESULT Rundle::SetTransducers(TransducerTable microphone, TransducerTable telecoil,
                               TransducerTable output1, TransducerTable output2) {
    // An empty table counts as not given and passes; any other must satisfy WellFormed.
    for (TransducerTable t : {microphone, telecoil, output1, output2}) {
        if (!t.empty() && !WellFormed(t))
            return Error(Code::TransducerRange, E_RUNDLE_RANGE, progId_);
    }
    // Built on a copy so that a refused table leaves the settings as they were.
    Environment env = env_;
    env.microphone = microphone;
    env.telecoil = telecoil;
    env.output1 = output1;
    env.output2 = output2;
    // Since env starts as a copy of the current settings, the default must be cleared explicitly
    // when a telecoil table is supplied, or one derived from an earlier microphone table would
    // remain.
    env.defaultTelecoil =
        telecoil.empty() ? DefaultTelecoilTable(microphone) : std::vector<double>{};
    if (HRESULT hr = BuildSpectra(env, progId_); FAILED(hr))
        return hr;
    // The calibration frequency is read from the layer's own pages at the time of this call, and
    // the lookups need the new tables already in env.
    const auto calibration = static_cast<double>(own_.Unsigned(fields::kCalibrationFrequency));
    env.microphoneAtCalibration = ValueOr0(env.microphone, calibration);
    env.telecoilAtCalibration = ValueOr0(env.Telecoil(), calibration);
    env.output1AtCalibration = ValueOr0(env.output1, calibration);
    env_ = std::move(env);
    return S_OK;
}

HRESULT Rundle::SetSourceType(InputTypeConstants type) {
    if (type != fINPUT_SINE && type != fINPUT_FLAT && type != fINPUT_SPEECHWEIGHTED)
        return E_INVALIDARG;
    Environment env = env_;
    env.sourceType = type;
    // Changing the source type also replaces the grid, so frequencies given through
    // SetGraphFrequencies have to be set again afterwards.
    env.grid = DefaultGrid(SampleRate(own_));
    if (HRESULT hr = BuildSpectra(env, progId_); FAILED(hr))
        return hr;
    env_ = std::move(env);
    return S_OK;
}

HRESULT Rundle::SetUseCalibration(bool use) {
    env_.useCalibration = use;
    return S_OK;
}

HRESULT Rundle::SetGraphFrequencies(LONG n, const double* frequencies) {
    if (n < 1 || !frequencies)
        return E_INVALIDARG;
    // The points are gathered in a local grid, so one bad frequency rejects the whole list and
    // keeps the previous grid. The order of the frequencies is not checked.
    std::vector<Point> grid;
    grid.reserve(static_cast<std::size_t>(n));
    const double fs = SampleRate(own_);
    for (LONG i = 0; i < n; ++i) {
        if (!std::isfinite(frequencies[i]) || !(frequencies[i] > 0))
            return E_INVALIDARG;
        grid.push_back(MakePoint(frequencies[i], fs));
    }
    env_.grid = std::move(grid);
    return S_OK;
}

HRESULT Rundle::CreateGraph(int number, std::unique_ptr<GraphCalculator>* out) {
    return CreateGraphCalculator(number, own_, env_, progId_, out);
}

HRESULT Rundle::Quantify(const DeviceState& state, Variant variant, Quantities* out) const {
    return ComputeQuantities(state, own_, env_, variant, out, progId_);
}

} // namespace rundle
