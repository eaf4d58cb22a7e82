// The Vexal object itself, its input spectra, transducer channel levels and settings checks.
#include <algorithm>
#include <cmath>
#include <new>

#include "vexal/encoding.h"
#include "vexal/vexal.h"

namespace vexal {
namespace {

// Entry i belongs to the analysis band at 100 * (i + 1) Hz, so 0.9939 applies at 100 Hz, 0.7071 at
// 900 Hz and 0.0882 at 8000 Hz.
constexpr std::array<double, kAnalysisBands> kSpeechWeighting = {
    0.9939, 0.9763, 0.9489, 0.9141, 0.8745, 0.8324, 0.7897, 0.7476, 0.7071, 0.6687, 0.6327, 0.5992,
    0.5681, 0.5393, 0.5127, 0.4882, 0.4654, 0.4444, 0.4249, 0.4068, 0.39,   0.3744, 0.3598, 0.3462,
    0.3334, 0.3215, 0.3102, 0.2997, 0.2897, 0.2803, 0.2714, 0.263,  0.2551, 0.2475, 0.2403, 0.2335,
    0.227,  0.2208, 0.2148, 0.2091, 0.2037, 0.1985, 0.1935, 0.1887, 0.1841, 0.1797, 0.1754, 0.1713,
    0.1673, 0.1635, 0.1598, 0.1562, 0.1528, 0.1494, 0.1462, 0.1431, 0.14,   0.1371, 0.1342, 0.1314,
    0.1287, 0.1261, 0.1235, 0.121,  0.1186, 0.1162, 0.1139, 0.1117, 0.1095, 0.1073, 0.1052, 0.1032,
    0.1012, 0.0992, 0.0973, 0.0954, 0.0936, 0.0917, 0.09,   0.0882};
constexpr double kSpeechScale = 0.28451297920255;
// The squares of this weight over the 80 bands add up to 1: 80 * 0.1118 * 0.1118 is about 1.
constexpr double kFlatWeight = 0.11180339887499;
constexpr double kTableScale = 3162277.66;

// The Q14 code of a coefficient as the stability test reads it: rounded half away from
// zero, low 16 bits.
std::uint32_t StabilityCode(double v) {
    // 1.0 gives 0x4000 and 0.5 gives 0x2000. The mask leaves a negative value in two's complement,
    // so -0.5 gives 0xE000.
    const double scaled = v * 16384.0;
    const double rounded = scaled >= 0 ? std::floor(scaled + 0.5) : -std::floor(-scaled + 0.5);
    return static_cast<std::uint32_t>(TruncateToInteger(rounded)) & 0xFFFF;
}

// NaN fails both comparisons and so counts as out of range.
bool InOpenRange(double v) {
    return v > -2.0 && v < 2.0;
}

} // namespace

// The built-in table runs from 62.5 Hz to 16000 Hz, which covers the 100 to 8000 Hz that
// InterpolateTable demands. It rises 6 dB per octave through 0 dB at 1000 Hz.
Vexal::Vexal(GainSteps steps)
    : steps_(steps), builtInThird_{{62.5, 1000.0, 16000.0}, {-24.0, 0.0, 24.0}} {
    rowEnabled_.fill(1);
}

Vexal::~Vexal() = default;

HRESULT Vexal::Create(GainSteps steps, std::unique_ptr<Vexal>* out) {
    if (out == nullptr)
        return E_POINTER;
    // The nothrow form turns a failed allocation into a null pointer, reported below as
    // E_OUTOFMEMORY instead of an exception. An object already held by out is replaced either way.
    out->reset(new (std::nothrow) Vexal(steps));
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT Vexal::SetTransducerTables(TableData a, TableData b, TableData c) {
    return SetGraphInputs(a, a, {}, b, c);
}

// Stores the type before anything else because ComputeInputSpectrum reads sourceInputType_. A type
// that is neither flat nor speech weighted is kept and succeeds, but the spectra and band records
// stay as they were. Run this before ChannelInputLevels, which uses both. If a table is rejected,
// the new type and the spectra already computed remain.
HRESULT Vexal::SetSourceInputType(std::int32_t type) {
    sourceInputType_ = type;
    if (type != fINPUT_FLAT && type != fINPUT_SPEECHWEIGHTED)
        return S_OK;
    HRESULT hr = S_OK;
    for (int i = 0; i < 3; ++i) {
        const TransducerTable* table = i == kThirdTable ? Table(kThirdTable) : Table(i);
        hr = ComputeInputSpectrum(table, spectra_[static_cast<std::size_t>(i)]);
        if (FAILED(hr))
            return hr;
    }
    for (int i = 0; i < kAnalysisBands; ++i)
        bandRecords_[static_cast<std::size_t>(i)].frequency = 100.0 * (i + 1);
    PrecomputeFrequencies(kAnalysisBands, bandRecords_.data());
    return hr;
}

HRESULT Vexal::UseDeviceCalibration(std::int32_t value) {
    // Only the low 16 bits count, as in a VARIANT_BOOL: -1 turns calibration on, while 1 leaves it
    // off.
    calibration_ = (value & 0xFFFF) == 0xFFFF;
    return S_OK;
}

HRESULT Vexal::GetSourceInputType(std::int32_t* type) const {
    if (type == nullptr)
        return E_POINTER;
    *type = sourceInputType_;
    return S_OK;
}

// Resamples a table at 100, 200, ... 8000 Hz. The frequencies must ascend, because k only moves
// forward and one pass serves all bands.
HRESULT Vexal::InterpolateTable(const TransducerTable* table, Spectrum& out) const {
    if (table == nullptr || table->frequency.empty() || table->frequency.front() > 100.0 ||
        table->frequency.back() < 8000.0)
        return RaiseMessage(18, E_VEXAL_RANGE);
    const auto& f = table->frequency;
    const auto& v = table->level;
    std::size_t k = 0;
    for (int i = 0; i < kAnalysisBands; ++i) {
        const double freq = 100.0 * (i + 1);
        while (f[k] < freq)
            ++k; // the last point is at 8000 Hz or above
        if (f[k] == freq) {
            out[static_cast<std::size_t>(i)] = v[k];
            continue;
        }
        // Here k is at least 1, since the first point is at most 100 Hz and an exact hit was
        // handled above. The level is linear in the logarithm of frequency: between 0 dB at 1000
        // Hz and 12 dB at 4000 Hz, 2000 Hz gives 6 dB.
        out[static_cast<std::size_t>(i)] =
            v[k - 1] + (v[k] - v[k - 1]) * std::log(freq / f[k - 1]) / std::log(f[k] / f[k - 1]);
    }
    return S_OK;
}

// Without a table the levels stay at 1.0 and only the weighting shapes the spectrum. Interpolation
// goes into a local array, so a rejected table leaves out untouched.
HRESULT Vexal::ComputeInputSpectrum(const TransducerTable* table, Spectrum& out) const {
    Spectrum levels;
    levels.fill(1.0);
    if (table != nullptr) {
        if (HRESULT hr = InterpolateTable(table, levels); FAILED(hr))
            return hr;
        // Decibels become amplitudes; kTableScale equals 130 dB, so a table level of -130 dB comes
        // out as 1.0.
        for (double& l : levels)
            l = std::pow(10.0, l / 20.0) * kTableScale;
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double w = sourceInputType_ == fINPUT_SPEECHWEIGHTED
                             ? kSpeechWeighting[i] * kSpeechScale
                             : kFlatWeight;
        out[i] = w * levels[i];
    }
    return S_OK;
}

// Adds up the power that the given frequencies put into each band, then takes the root of the sum
// over each channel's bands. The result is S_OK in every case, which is why callers ignore it.
HRESULT Vexal::ChannelLevels(const VexalSettings* settings, const GraphFrequency* records,
                             const double* gains, int count, std::array<double, 4>& out) const {
    const int n = BandCount();
    std::array<double, 129> power{};
    out.fill(0.0);
    // A band that does not respond to a frequency adds nothing (a zero) to its power, unless
    // the gain is no number or infinite: only the bands that respond are worked.
    int low = n, high = -1;
    for (int q = 0; q < count; ++q) {
        int first = 0, last = n - 1;
        // A gain that is NaN or infinite keeps the full span, so it reaches every band and shows
        // in the channel levels.
        if (std::isfinite(gains[q]))
            BandSpan(records[q].frequency, n, &first, &last);
        low = std::min(low, first);
        high = std::max(high, last);
        for (int k = first; k <= last; ++k) {
            const double r = BandResponse(records[q].frequency, k) * gains[q];
            power[static_cast<std::size_t>(k)] += r * r;
        }
    }
    // The band index runs on from channel to channel: sizes 3 and 4 give bands 0 to 2 and 3 to 6.
    // Sizes that add up to more than n stop at the last band.
    int band = 0;
    for (std::size_t c = 0; c < 4; ++c) {
        double sum = 0.0;
        for (int j = 0; j < settings->ChannelBands[c] && band < n; ++j, ++band)
            if (band >= low && band <= high)
                sum += power[static_cast<std::size_t>(band)];
        out[c] = std::sqrt(sum);
    }
    return S_OK;
}

// Needs the spectra and band records left by SetSourceInputType. Gains are written only after
// every band has succeeded, so a failure leaves the channels unchanged.
HRESULT Vexal::ChannelInputLevels(VexalSettings* s) {
    std::size_t which = 0;
    if (s->PathOptionB[0] == 0 && s->PathOptionB[1] == 1)
        which = s->FrontEndClass == 1 ? 2 : 1;
    double ref = 0, gain = 0;
    InputReference(*s, &ref, &gain);
    const double scale = std::pow(10.0, (ref - gain) / 20.0);
    std::array<double, kAnalysisBands> gains{};
    for (std::size_t i = 0; i < gains.size(); ++i) {
        if (HRESULT hr =
                FrontEndResponse(*s, spectra_[which][i] * scale, bandRecords_[i], &gains[i]);
            FAILED(hr))
            return hr;
    }
    std::array<double, 4> levels{};
    ChannelLevels(s, bandRecords_.data(), gains.data(), kAnalysisBands, levels);
    // Dividing by kTableScale takes out the factor that ComputeInputSpectrum put into the table
    // levels.
    for (std::size_t c = 0; c < 4; ++c)
        s->Channels[c].TransducerGain = tables_[kInputTable] ? levels[c] / kTableScale : levels[c];
    return S_OK;
}

// Measures each channel with a single tone at its centre frequency. Channels are written one by
// one, so a failure leaves the earlier ones updated.
HRESULT Vexal::ChannelSineLevels(VexalSettings* s) {
    double ref = 0, gain = 0;
    InputReference(*s, &ref, &gain);
    int first = 0;
    for (std::size_t c = 0; c < 4; ++c) {
        const int size = s->ChannelBands[c];
        GraphFrequency record;
        record.frequency = BandCentre(first, first + size - 1);
        PrecomputeFrequencies(1, &record);
        double level = 0.0, amplitude = 0.0, linear = 0.0, x = 0.0;
        if (HRESULT hr = InputStage(*s, &level, record, ref, gain, false, &amplitude, &linear);
            FAILED(hr))
            return hr;
        if (HRESULT hr = FrontEndResponse(*s, amplitude, record, &x); FAILED(hr))
            return hr;
        std::array<double, 4> levels{};
        ChannelLevels(s, &record, &x, 1, levels);
        s->Channels[c].TransducerGain = levels[c];
        first += size;
    }
    return S_OK;
}

double Vexal::BandCentre(int first, int last) const {
    const double x = first == 0 ? 125.0 : (first - 1) * 125.0 + 62.5;
    double y = last * 125.0 + 62.5;
    if (last <= 0)
        y = 125.0;
    else if (last == BandCount())
        y = SamplingRate() / 2.0;
    return x * std::sqrt(y / x);
}

HRESULT Vexal::CheckBiquad(const VexalBiquad& b, std::string_view name) const {
    if (b.Enabled == 0)
        return S_OK;
    // The range test comes first because StabilityCode keeps only 16 bits: 4.0 would wrap to code
    // 0.
    for (double v : {b.B0, b.B1, b.B2, b.A1, b.A2}) {
        if (!InOpenRange(v))
            return RaiseNamedMessage(27, name);
    }
    const std::uint32_t code = StabilityCode(b.A2);
    if (code >= 0x4000 && code <= 0x7FFF)
        return RaiseNamedMessage(26, name);
    return S_OK;
}

HRESULT Vexal::CheckCoefficientPair(double x, double y, std::string_view name) const {
    if (!InOpenRange(x))
        return RaiseNamedMessage(27, name);
    // Negative y fails as well as y of 1 or more, since its code has the top bit set: -0.5 gives
    // 0xE000.
    if (StabilityCode(y) >= 0x4000)
        return RaiseNamedMessage(26, name);
    return S_OK;
}

// Stops at the first failed rule, so the order of the tests decides which message the user sees.
// Channel limits come first, then channel widths, feedback canceller, gain, volume and finally the
// biquads.
HRESULT Vexal::CheckSettings(const VexalSettings* s) {
    if (s == nullptr)
        return E_POINTER;
    // Clamping keeps the loops inside the four channels; a negative count checks none.
    const int count = std::clamp(s->ChannelCount, 0, 4);
    for (int c = 0; c < count; ++c) {
        const VexalChannel& ch = s->Channels[static_cast<std::size_t>(c)];
        int row = -1;
        if (ch.UpperThresholdLinear < ch.LowerThresholdLinear)
            row = 13;
        else if (ch.CompressionSlope > 0 || ch.CompressionSlope < -1)
            row = 8;
        else if (ch.LowLevelGainLinear > 127)
            row = 9;
        else if (ch.HighLevelGainLinear > 127)
            row = 10;
        else if (ch.UpperThresholdLinear == ch.LowerThresholdLinear &&
                 ch.LowLevelGainLinear != ch.HighLevelGainLinearCopy)
            row = 11;
        else if (ch.LowerThresholdLinear < ch.ExpansionThresholdLinear && ch.ExpansionRatio != 0)
            row = 44;
        if (row >= 0)
            return RaiseChannelMessage(row, c + 1);
    }
    for (int c = 0; c < count; ++c) {
        // Three bands of 125 Hz make up the 375 Hz that the message asks for.
        if (s->ChannelBands[static_cast<std::size_t>(c)] <= 2)
            return RaiseMessage(19);
    }
    if (hybridVal_ == 31 || hybridVal_ == 32) {
        if (s->FbcAcousticDelayCode < 0)
            return RaiseMessage(56);
        if (s->FeedbackCanceller == 1) {
            for (int c = 0; c < count; ++c) {
                if (s->Channels[static_cast<std::size_t>(c)].ExpansionRatio == 2)
                    return RaiseChannelMessage(57, c + 1);
            }
        }
    }
    // 63095 is 96 dB as a linear factor, and the 127 used for the channel gains is about 42 dB,
    // matching the limits in the messages.
    if (s->TotalGainLinear > 63095)
        return RaiseMessage(14);
    if (s->VolumeControlLinear > 1.0)
        return RaiseMessage(15);
    for (int k = 0; k < 11; ++k) {
        if (HRESULT hr = CheckBiquad(s->Biquads[static_cast<std::size_t>(k)], FilterName(k));
            FAILED(hr))
            return hr;
    }
    return S_OK;
}

} // namespace vexal
