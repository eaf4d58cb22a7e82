/*
 * Turns transducer tables and calibration values into the figures used for computing levels:
 * interpolated table values, a complex input spectrum and the dB offsets of input and output. A
 * table is a flat array holding a point count and then frequency and value pairs in ascending
 * frequency. Present checks the count and size, and the index helpers rely on that check having
 * passed. Spectrum and default grid share the same 100 Hz steps, so their entries pair up by
 * index.
 */
#include "rundle/transducers.h"

#include <cmath>

#include "rundle/errors.h"

namespace rundle {

namespace {

std::size_t Count(TransducerTable t) {
    return static_cast<std::size_t>(t[0]);
}
double FrequencyAt(TransducerTable t, std::size_t i) {
    // In {2, 100, -3, 1000, 0}, pair 1 has its frequency at index 3 (1000) and its value at index
    // 4 (0).
    return t[1 + 2 * i];
}
double ValueAt(TransducerTable t, std::size_t i) {
    return t[2 + 2 * i];
}

} // namespace

bool Present(TransducerTable t) {
    // The negated comparison also refuses NaN, and it must come before Count, which converts the
    // number to an integer. The order of the frequencies is not checked.
    if (t.empty() || !(t[0] >= 1) || t[0] != std::floor(t[0]))
        return false;
    return t.size() >= 1 + 2 * Count(t);
}

// Needs a table that Present accepts; so does LastFrequency, where a count of 0 would wrap around.
double FirstFrequency(TransducerTable t) {
    return FrequencyAt(t, 0);
}
double LastFrequency(TransducerTable t) {
    return FrequencyAt(t, Count(t) - 1);
}

double ValueOr0(TransducerTable t, double f) {
    if (!Present(t))
        return 0;
    const std::size_t n = Count(t);
    // Below the first point the first value holds, and above the last the last one does. Written
    // as a negation so that a NaN frequency also ends here.
    if (!(f > FrequencyAt(t, 0)))
        return ValueAt(t, 0);
    if (f >= FrequencyAt(t, n - 1))
        return ValueAt(t, n - 1);
    // Bisection for f(lo) <= f < f(hi).
    std::size_t lo = 0, hi = n - 1;
    // A single-point table has already returned above, so lo starts below hi; the loop ends with
    // them adjacent.
    while (hi - lo > 1) {
        const std::size_t mid = (lo + hi) / 2;
        if (FrequencyAt(t, mid) <= f)
            lo = mid;
        else
            hi = mid;
    }
    const double f0 = FrequencyAt(t, lo), f1 = FrequencyAt(t, hi);
    const double v0 = ValueAt(t, lo), v1 = ValueAt(t, hi);
    // Linear in dB over the logarithm of frequency: between 0 at 100 Hz and 20 at 10000 Hz, 1000
    // Hz gives 10. Frequencies must therefore be positive.
    return v0 + (v1 - v0) * std::log(f / f0) / std::log(f1 / f0);
}

HRESULT Interpolate(TransducerTable t, double f, double* value, const char* progId) {
    // Unlike ValueOr0, a missing table is an error here, and value is left untouched.
    if (!Present(t))
        return Error(Code::TransducerRange, E_RUNDLE_RANGE, progId);
    *value = ValueOr0(t, f);
    return S_OK;
}

std::vector<double> DefaultTelecoilTable(TransducerTable microphone) {
    const double m = ValueOr0(microphone, 1000.0);
    // A slope of 6 dB per octave through the microphone's value at 1000 Hz: 24 dB over the four
    // octaves on either side, so 500 Hz gives m - 6. Without a microphone table m is 0.
    return {3, 62.5, m - 24, 1000, m, 16000, m + 24};
}

// Entry i belongs to 100 x (i + 1) Hz, so 0.7071 at index 8 is for 900 Hz.
const std::array<double, kSpectrumPoints> kSpeechShape = {
    0.9939, 0.9763, 0.9489, 0.9141, 0.8745, 0.8324, 0.7897, 0.7476, 0.7071, 0.6687, 0.6327, 0.5992,
    0.5681, 0.5393, 0.5127, 0.4882, 0.4654, 0.4444, 0.4249, 0.4068, 0.39,   0.3744, 0.3598, 0.3462,
    0.3334, 0.3215, 0.3102, 0.2997, 0.2897, 0.2803, 0.2714, 0.263,  0.2551, 0.2475, 0.2403, 0.2335,
    0.227,  0.2208, 0.2148, 0.2091, 0.2037, 0.1985, 0.1935, 0.1887, 0.1841, 0.1797, 0.1754, 0.1713,
    0.1673, 0.1635, 0.1598, 0.1562, 0.1528, 0.1494, 0.1462, 0.1431, 0.14,   0.1371, 0.1342, 0.1314,
    0.1287, 0.1261, 0.1235, 0.121,  0.1186, 0.1162, 0.1139, 0.1117, 0.1095, 0.1073, 0.1052, 0.1032,
    0.1012, 0.0992, 0.0973, 0.0954, 0.0936, 0.0917, 0.09,   0.0882,
};

// Radians, one per component. They are fixed, so the same input gives the same spectrum every
// time.
const std::array<double, kSpectrumPoints> kComponentPhases = {
    0.9572, 2.258,  0.7363, 0.6872, 4.5406, 3.0925, 1.5463, 5.8905, 3.5343, 2.4544, 1.6199, 0.8836,
    0.6381, 5.4978, 4.786,  4.3197, 1.669,  6.185,  2.3317, 0.9817, 1.0308, 5.3996, 4.516,  2.3562,
    6.1359, 1.2763, 1.988,  2.0617, 2.1353, 0.7363, 6.0868, 6.2832, 3.2398, 5.0069, 4.2951, 5.3014,
    4.5406, 1.8653, 4.786,  1.9635, 3.0189, 3.0925, 2.1108, 3.2398, 4.4179, 5.645,  2.3071, 3.5343,
    6.0132, 3.6816, 2.5035, 1.2763, 2.6016, 3.9761, 5.3996, 1.3744, 1.399,  1.4235, 1.4481, 4.4179,
    4.4915, 1.5217, 6.185,  3.1416, 4.786,  1.6199, 4.9333, 3.3379, 5.0805, 6.8722, 3.4852, 1.7671,
    3.5834, 3.6325, 3.6816, 5.596,  3.7797, 5.7432, 5.8169, 5.8905,
};

HRESULT BuildSpectrum(TransducerTable table, InputTypeConstants source, Spectrum* out,
                      const char* progId) {
    const bool withTable = Present(table);
    // ValueOr0 would silently hold the end values outside the table, so one that does not span 100
    // to 8000 Hz is refused. No table at all is accepted and scales by 1.
    if (withTable && (FirstFrequency(table) > 100.0 || LastFrequency(table) < 8000.0))
        return Error(Code::TransducerRange, E_RUNDLE_RANGE, progId);
    for (int k = 1; k <= kSpectrumPoints; ++k) {
        const auto i = static_cast<std::size_t>(k - 1);
        const double m =
            source == fINPUT_SPEECHWEIGHTED ? kSpeechFactor * kSpeechShape[i] : kFlatComponent;
        const double t =
            withTable ? std::pow(10.0, ValueOr0(table, 100.0 * k) / 20) * kTransducerReference
                      : 1.0;
        (*out)[i] = std::polar(m * t, kComponentPhases[i]);
    }
    return S_OK;
}

std::vector<Point> DefaultGrid(double sampleRate) {
    std::vector<Point> grid;
    grid.reserve(kSpectrumPoints);
    for (int k = 1; k <= kSpectrumPoints; ++k)
        grid.push_back(MakePoint(100.0 * k, sampleRate));
    return grid;
}

namespace {

// A calibration value that is itself a level (above -50 dB) is taken as it is; one below is
// relative to the table's value at the calibration frequency.
double InputCalibration(double c, bool withTable, double atCalibration) {
    if (c >= -50)
        return c;
    // With c = -70 and a table value of -76 the result is 6. Without a table the relative value
    // has no reference, and the uncalibrated default is used.
    return withTable ? c - atCalibration : 6.558;
}

} // namespace

double InputOffset(const DeviceState& state, const OwnPages& own, const Environment& env) {
    const double microphone = InputCalibration(
        own.Float(fields::kMicCalibration), Present(env.microphone), env.microphoneAtCalibration);
    double offset = microphone;
    if (state.telecoil) {
        // An uncalibrated telecoil is taken as 20 dB below the microphone.
        offset = own.Flag(63, fields::kTelecoilCalibrated)
                     ? InputCalibration(own.Float(fields::kTelecoilCalibration),
                                        Present(env.Telecoil()), env.telecoilAtCalibration)
                     : microphone - 20;
    }
    // Each attenuation step takes off 6 dB: 6.558 with two steps gives 6.558 + 21 - 12 = 15.558.
    return offset + 21 - 6.0 * state.inputAttenuationSteps;
}

double OutputOffset(const DeviceState& state) {
    return 18 - 6.0 * state.outputAttenuationSteps;
}

double OutputCalibration(const OwnPages& own, const Environment& env) {
    const double r = own.Float(fields::kOutputCalibration);
    // The limit works the other way round from the input's: values up to 50 are used directly, and
    // larger ones are relative to the output table, so 110 against 107.5 gives 2.5.
    if (r <= 50)
        return r;
    return Present(env.output1) ? r - env.output1AtCalibration : 2.607;
}

} // namespace rundle
