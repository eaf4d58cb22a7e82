// The model of the device's signal chain behind the product graphs: frequency grid,
// transducer tables, the filter bank and the three calculators.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "com/errorinfo.h"
#include "vexal/encoding.h"
#include "vexal/vexal.h"

namespace vexal {
namespace {

// One side of a band's response, sampled every 5 Hz from the centre (entry 0) to 125 Hz away
// (entry 25). Inside the table, entries i and 25 - i add up to 1, so two neighbouring bands
// crossfade without a dip. The last entry is a small positive floor, not zero.
constexpr std::array<double, 26> kBandPrototype = {
    1.0,         0.975670558, 0.95700785,  0.933341658, 0.904912735, 0.872008865, 0.834961306,
    0.794141149, 0.749954042, 0.702835598, 0.653245986, 0.601664171, 0.548582564, 0.451417436,
    0.398335829, 0.346754014, 0.297164402, 0.250045958, 0.205858851, 0.165038694, 0.127991135,
    0.095087265, 0.066658342, 0.04299215,  0.024329442, 1e-05};
// Weights of the neighbours one, two and three bands away; the centre band has weight 1. The sum 1
// + 2 * (0.816 + 0.424 + 0.113) is about 3.708, and times kSmoothingNorm that is about 1, so equal
// band gains pass through the smoothing almost unchanged. Change the weights and the norm
// together.
constexpr std::array<double, 3> kSmoothing = {0.81643866627066, 0.4242774566474, 0.11306018668805};
constexpr double kSmoothingNorm = 0.2697734833;
// Each entry is the last band, inclusive, of its attenuation group. BandGroup takes the first
// entry that is not below the band.
constexpr std::array<int, 12> kGroups12 = {2, 5, 9, 13, 17, 21, 25, 30, 35, 44, 52, 128};
constexpr std::array<int, 8> kGroups8 = {2, 5, 9, 14, 24, 39, 64, 128};
constexpr double kSqrt2 = 1.414213562;
constexpr double kSpeedOfSound = 343.0;
// More frequencies than a screen's curves ask for: the records are dropped and made again.
constexpr std::size_t kMaxRecords = 4096;

double Log2(double v) {
    return std::log(v) / kLn2;
}

// Evaluates the section on the unit circle from the record's stored sines and cosines, so
// PrecomputeFrequencies must have run on it. The denominator is 1 + A1 z^-1 + A2 z^-2, with A1 and
// A2 added, not subtracted. Its floor of 1e-12 avoids a division by zero when a pole lies on the
// circle.
double BiquadMagnitude(const GraphFrequency& r, const VexalBiquad& b) {
    const double nr = b.B0 + b.B1 * r.cosw + b.B2 * r.cos2w;
    const double ni = -(b.B1 * r.sinw + b.B2 * r.sin2w);
    const double dr = 1.0 + b.A1 * r.cosw + b.A2 * r.cos2w;
    const double di = -(b.A1 * r.sinw + b.A2 * r.sin2w);
    const double d = std::max(std::hypot(dr, di), 1e-12);
    return std::hypot(nr, ni) / d;
}

double Enabled(const GraphFrequency& r, const VexalBiquad& b) {
    return b.Enabled != 0 ? BiquadMagnitude(r, b) : 1.0;
}

bool SecondInputPath(const VexalSettings& s) {
    return s.PathOptionB[0] == 0 && s.PathOptionB[1] != 0;
}

// A special case of SecondInputPath, so code that tells the two apart must test this one first;
// otherwise its branch is never reached.
bool TelecoilPath(const VexalSettings& s) {
    return SecondInputPath(s) && s.FrontEndClass == 1;
}

// The layout is a count followed by frequency and level pairs: {2, 500, 10, 2000, 20} holds two
// points. Empty data is valid and means no table; values after the counted pairs are ignored.
// `out` is filled only once the whole table has passed.
HRESULT ParseTable(TableData data, std::optional<TransducerTable>& out) {
    out.reset();
    if (data.empty())
        return S_OK;
    const double n = std::trunc(data[0]);
    // Written as !(n >= 1) so that NaN fails too. The size is compared in double before the cast,
    // so an infinite or huge count is refused while it can still be represented.
    if (!(n >= 1) || static_cast<double>(data.size()) < 1 + 2 * n)
        return com::ReportError(E_VEXAL_ARGUMENT, "A transducer table is malformed. [VEXAL]");
    TransducerTable t;
    const auto count = static_cast<std::size_t>(n);
    for (std::size_t i = 0; i < count; ++i) {
        const double f = data[1 + 2 * i];
        const double v = data[2 + 2 * i];
        // Lookup relies on these rules: positive frequencies for its logarithms, and strictly
        // rising ones so that it never divides by log(1) = 0.
        if (!(f > 0) || !std::isfinite(f) || !std::isfinite(v) ||
            (i > 0 && !(f > t.frequency.back())))
            return com::ReportError(E_VEXAL_ARGUMENT, "A transducer table is malformed. [VEXAL]");
        t.frequency.push_back(f);
        t.level.push_back(v);
    }
    out = std::move(t);
    return S_OK;
}

// Interpolates linearly over the logarithm of frequency and holds the end levels outside the
// table. With 500 Hz at 10 and 2000 Hz at 20, 1000 Hz lies halfway in octaves and gives 15.
double Lookup(const TransducerTable& t, double f) {
    const auto& x = t.frequency;
    if (f <= x.front())
        return t.level.front();
    if (f >= x.back())
        return t.level.back();
    const auto it = std::lower_bound(x.begin(), x.end(), f);
    const auto k = static_cast<std::size_t>(it - x.begin());
    if (x[k] == f)
        return t.level[k];
    const double va = t.level[k - 1], vb = t.level[k];
    return va + (vb - va) * std::log(f / x[k - 1]) / std::log(x[k] / x[k - 1]);
}

constexpr std::array<double, 17> kDetectorFactor = {
    0.890313893, 1.020452538, 1.128866441, 1.213610103, 1.277372889, 1.321318286,
    1.355555259, 1.374361752, 1.384222763, 1.396868509, 1.404593286, 1.408541505,
    1.410525151, 1.411536048, 1.41203196,  1.412279915, 1.412279915};

} // namespace

// The difference between two time-constant codes picks the factor, clamped to the table's ends. In
// the long form the release code counts as at least 4: release 2 with attack code 1 gives index 3,
// or 1.2136.
double DetectorFactor(const VexalSettings& s, bool longForm) {
    const int i = longForm ? std::max(s.AgcoReleaseCodeEffective, 4) - s.AgcoAttackCode3
                           : s.AgcoAttackCode2 - s.AgcoAttackCode1;
    return kDetectorFactor[static_cast<std::size_t>(std::clamp(i, 0, 16))];
}

// Select 0 divides the master clock by 128 and select 1 by 64. PrecomputeFrequencies writes out
// the same ratio for its angle, so the two must change together.
double Vexal::SamplingRate() const {
    return static_cast<double>(config_.MasterClockHz) / ((2 - config_.SamplingSelect) * 64.0);
}

// The third table falls back to the built-in one, so asking for it never gives null. Code that
// must know whether the caller supplied a table looks at tables_ directly. The pointer refers to a
// member and goes stale when SetGraphInputs replaces the tables.
const TransducerTable* Vexal::Table(int index) const {
    if (index < 0 || index > 4)
        return nullptr;
    const auto& t = tables_[static_cast<std::size_t>(index)];
    if (t)
        return &*t;
    return index == kThirdTable ? &builtInThird_ : nullptr;
}

HRESULT Vexal::SetGraphInputs(TableData input, TableData second, TableData third,
                              TableData receiver, TableData maximumOutput) {
    std::array<std::optional<TransducerTable>, 5> parsed;
    const TableData given[5] = {input, second, third, receiver, maximumOutput};
    // All five tables are parsed into locals first, so a malformed one leaves the earlier tables
    // and cached levels as they were.
    for (std::size_t i = 0; i < 5; ++i) {
        if (HRESULT hr = ParseTable(given[i], parsed[i]); FAILED(hr))
            return hr;
    }
    tables_ = std::move(parsed);
    const double l = tables_[kInputTable] ? Lookup(*tables_[kInputTable], 1000.0) : 0.0;
    // The points are four octaves apart and 24 dB apart, a slope of 6 dB per octave through the
    // input table's level at 1000 Hz, or through 0 without an input table.
    builtInThird_ = TransducerTable{{62.5, 1000.0, 16000.0}, {l - 24, l, l + 24}};
    // Grid records remember looked-up table levels, which the new tables make stale. Only those
    // flags are cleared; the sines and cosines do not depend on tables.
    for (GraphFrequency& r : grid_)
        r.cached.fill(0);
    ++tablesGeneration_; // and the calculators' own records
    return CacheTransducerLevels();
}

// Stores each table's level at the calibration frequency, and 0 for a missing table.
// InputReference and the output offset subtract these levels, so a new calibration frequency takes
// effect only after this runs again. The maximum output table is left out because it is applied as
// a limit, not as a reference.
HRESULT Vexal::CacheTransducerLevels() {
    const double f = config_.CalibrationFrequency;
    for (int t : {kInputTable, kSecondTable, kThirdTable, kReceiverTable}) {
        double v = 0.0;
        if (Table(t) != nullptr) {
            if (HRESULT hr = TransducerLookup(f, nullptr, t, &v); FAILED(hr))
                return hr;
        }
        cachedLevels_[static_cast<std::size_t>(t)] = v;
    }
    return S_OK;
}

// A record caches one level per table without noting the frequency, so `frequency` must be the
// record's own whenever a record is passed. Pass null to look up another frequency, as
// CacheTransducerLevels does.
HRESULT Vexal::TransducerLookup(double frequency, GraphFrequency* record, int t,
                                double* out) const {
    const auto ti = static_cast<std::size_t>(t);
    if (record != nullptr && t >= 0 && t < 5 && record->cached[ti]) {
        *out = record->value[ti];
        return S_OK;
    }
    const TransducerTable* table = Table(t);
    if (table == nullptr)
        return RaiseMessage(18, E_VEXAL_RANGE);
    *out = Lookup(*table, frequency);
    if (record != nullptr) {
        record->value[ti] = *out;
        record->cached[ti] = 1;
    }
    return S_OK;
}

void Vexal::InputReference(const VexalSettings& s, double* ref, double* gain) const {
    const bool input = tables_[kInputTable].has_value();
    // A level of -50 or more is used as it stands. A lower one is taken relative to the input
    // table's level at the calibration frequency, and without that table a fixed 6.558 is used.
    // The telecoil and second input branches apply the same -50 split.
    const double base = config_.InputLevelDb >= -50 ? config_.InputLevelDb
                        : input ? config_.InputLevelDb - cachedLevels_[kInputTable]
                                : 6.558;
    double r = base;
    std::size_t i = 0;
    if (TelecoilPath(s)) {
        if (config_.TelecoilCalibrated == 0)
            r = base - 20;
        else if (config_.TelecoilLevelDb >= -50)
            r = config_.TelecoilLevelDb;
        else
            r = input ? config_.TelecoilLevelDb - cachedLevels_[kThirdTable] : 6.558;
        i = 1;
    } else if (SecondInputPath(s)) {
        if (config_.InputLevelDb >= -50)
            r = config_.InputLevelDb;
        else
            r = tables_[kSecondTable] ? config_.InputLevelDb - cachedLevels_[kSecondTable] : 6.558;
        i = 1;
    }
    // Each attenuation or gain code step is worth 6 dB, read from slot 0 for the first input and
    // slot 1 for the second. A reference of -40 with attenuation code 1 becomes -40 + 21 - 6 =
    // -25.
    r = r + 21 - 6.0 * s.InputAttenuationCode[i];
    const int mode = s.FrontEndMode;
    if (mode == 1 || mode == 9 || mode == 11 || mode == 13 || mode == 14)
        r += 6;
    if (mode == 14)
        r += s.MicDaiAttenuationDb;
    *ref = r;
    *gain = 18 - 6.0 * s.InputGainCode[i];
}

HRESULT Vexal::InputStage(const VexalSettings& s, double* level, GraphFrequency& record, double ref,
                          double gain, bool limit, double* amplitude, double* linear) const {
    double t = 0.0;
    int table = kInputTable;
    if (TelecoilPath(s))
        table = kThirdTable;
    else if (SecondInputPath(s))
        table = kSecondTable;
    if (Table(table) != nullptr) {
        if (HRESULT hr = TransducerLookup(record.frequency, &record, table, &t); FAILED(hr))
            return hr;
    }
    double h = *level + ref + t;
    // The converter level is held at -3 dB, and the input level is lowered through the pointer to
    // match, so `linear` describes the limited signal too. With ref 10, t 0 and level 0, h drops
    // from 10 to -3 and level becomes -13.
    if (limit && h > -3) {
        h = -3;
        *level = -ref - 3 - t;
    }
    *amplitude = std::pow(10.0, (h - gain) / 20.0);
    *linear = std::pow(10.0, *level / 20.0);
    return S_OK;
}

HRESULT Vexal::FrontEndResponse(const VexalSettings& s, double amplitude, GraphFrequency& record,
                                double* x) const {
    double v = amplitude;
    if (s.FrontEndMode == 2 || s.FrontEndMode == 15) {
        // The delay is the electrical one plus the sound's travel time between the ports: 10 mm at
        // 343 m/s is about 29 microseconds. Subtracting a copy delayed by tau leaves |1 - e^(-jw
        // tau)|, which is the square root below and falls to zero towards 0 Hz.
        const double tau = s.PortDelayUs / 1e6 + config_.MicSpacingMm / 1000.0 / kSpeedOfSound;
        v = amplitude * std::sqrt(2.0 * (1.0 - std::cos(kTwoPi * record.frequency * tau)));
    } else if (SecondInputPath(s)) {
        v *= Enabled(record, s.Biquads[0]) * Enabled(record, s.Biquads[1]);
    }
    // These sections apply on every input path, while 0 and 1 above belong to the second input.
    // Sections 6, 7, 8 and 10 are applied later by SystemResponse, because the limiter sits
    // between them.
    for (std::size_t k : {9, 3, 4, 5, 2})
        v *= Enabled(record, s.Biquads[k]);
    *x = v;
    return S_OK;
}

void Vexal::PrecomputeFrequencies(int n, GraphFrequency* records) const {
    for (int i = 0; i < n; ++i) {
        // The record's own frequency is changed, so band choice and table lookups use 7999 Hz as
        // well. With select 0 and a 2.048 MHz clock, 8000 Hz would be exactly half the sampling
        // rate.
        GraphFrequency& r = records[i];
        if (config_.SamplingSelect == 0 && r.frequency == 8000.0)
            r.frequency = 7999.0;
        const double w = kTwoPi * r.frequency * (2 - config_.SamplingSelect) * 64.0 /
                         static_cast<double>(config_.MasterClockHz);
        r.cosw = std::cos(w);
        r.sinw = std::sin(w);
        // The double-angle identities give the second-order terms without two more trigonometric
        // calls.
        r.sin2w = 2.0 * r.cosw * r.sinw;
        r.cos2w = r.cosw * r.cosw - r.sinw * r.sinw;
        r.cached.fill(0);
    }
}

// Bands are centred on multiples of 125 Hz and reach 125 Hz to each side. At 1010 Hz, band 8 is 10
// Hz away and gives 0.957, band 9 is 115 Hz away and gives 0.043, and the rest give 0. The test is
// written so that NaN also gives 0.
double Vexal::BandResponse(double frequency, int band) {
    const double d = std::fabs(frequency - 125.0 * band);
    if (!(d <= 125.0))
        return 0.0;
    const double pos = d / 5.0;
    // At exactly 125 Hz pos is 25. Capping the index at 24 makes frac 1, which reads the last
    // entry without running past the table.
    const auto i = std::min<std::size_t>(static_cast<std::size_t>(pos), 24);
    const double frac = pos - static_cast<double>(i);
    return kBandPrototype[i] + (kBandPrototype[i + 1] - kBandPrototype[i]) * frac;
}

void Vexal::BandSpan(double frequency, int bands, int* first, int* last) {
    // Only the bands within 125 Hz of the frequency respond.
    *first = 0;
    *last = bands - 1;
    // Outside this range the full span stays, which also keeps NaN and huge values away from the
    // integer casts. Near the top, first can exceed last, and the caller's loop then does nothing.
    // For 1010 Hz the span is bands 6 to 10.
    if (frequency >= 0 && frequency <= 125.0 * (bands + 2)) {
        *first = std::max(0, static_cast<int>(frequency / 125.0) - 2);
        *last = std::min(bands - 1, static_cast<int>(frequency / 125.0) + 2);
    }
}

void Vexal::BandResponses(double frequency, int bands, double* out) const {
    int first = 0, last = 0;
    BandSpan(frequency, bands, &first, &last);
    std::fill(out, out + bands, 0.0);
    for (int k = first; k <= last; ++k)
        out[k] = BandResponse(frequency, k);
}

void Vexal::BandOfFrequency(double frequency, int* band, bool* upper) const {
    const int n = BandCount();
    const double nyquist = SamplingRate() / 2.0;
    int b = n - 1;
    // Bands more than a band below the frequency cannot be its band.
    int start = 0;
    if (frequency > 0 && frequency <= 125.0 * (n + 2))
        start = std::clamp(static_cast<int>(frequency / 125.0) - 2, 0, n);
    for (int k = start; k < n; ++k) {
        // A frequency on the border between two bands goes to the lower one. If no band's upper
        // edge reaches the frequency, b keeps the last band.
        if (125.0 * k + 62.5 >= frequency) {
            b = k;
            break;
        }
    }
    // The half is judged against the middle of the band after clipping it to 0 and half the
    // sampling rate. Band 0 therefore covers 0 to 62.5 Hz and turns upper at 31.25 Hz, while 1010
    // Hz lies in the upper half of band 8.
    const double lo = std::max(0.0, 125.0 * b - 62.5);
    const double hi = std::min(nyquist, 125.0 * b + 62.5);
    *band = b;
    *upper = frequency >= (lo + hi) / 2.0;
}

// Hybrid values 31 and 32 use twelve groups, others eight: band 20 is in group 5 of twelve but in
// group 4 of eight. Bands beyond the last limit stay in the last group.
int Vexal::BandGroup(int band) const {
    if (hybridVal_ == 31 || hybridVal_ == 32) {
        for (std::size_t g = 0; g < kGroups12.size(); ++g)
            if (kGroups12[g] >= band)
                return static_cast<int>(g);
        return 11;
    }
    for (std::size_t g = 0; g < kGroups8.size(); ++g)
        if (kGroups8[g] >= band)
            return static_cast<int>(g);
    return 7;
}

// Channels take consecutive runs of bands. With sizes 10 and 20 and two channels, band 9 is in
// channel 0 and band 10 in channel 1. Bands past the total fall to the last active channel, and a
// count of 0 is treated as 1.
int Vexal::ChannelOfBand(int band, const std::array<std::int32_t, 4>& sizes, int count) {
    const int active = std::clamp(count, 1, 4);
    int end = 0;
    for (int c = 0; c < active; ++c) {
        end += sizes[static_cast<std::size_t>(c)];
        if (band < end)
            return c;
    }
    return active - 1;
}

HRESULT Vexal::SetGraphFrequencies(int n, const double* frequencies) {
    if (n < 0 || (n > 0 && frequencies == nullptr))
        return E_INVALIDARG;
    std::vector<GraphFrequency> grid(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        grid[static_cast<std::size_t>(i)].frequency = frequencies[i];
    // The records are completed before they replace the grid, and a bad argument has already
    // returned, so the old grid survives a failure. A count of 0 empties the grid.
    PrecomputeFrequencies(n, grid.data());
    grid_ = std::move(grid);
    return S_OK;
}

HRESULT Vexal::SetGraphFrequenciesSafe(SAFEARRAY* array, LONG n) {
    std::vector<double> values;
    const HRESULT hr = com::ReadArrayIn(array, n, values);
    // S_FALSE ends the call with success and leaves the present grid in place.
    if (hr == S_FALSE)
        return S_OK;
    if (FAILED(hr))
        return hr;
    return SetGraphFrequencies(static_cast<int>(values.size()), values.data());
}

// --- calculators

HRESULT GraphCalculator::Prepare() {
    if (HRESULT hr = owner_.ComputeDynamics(true, &settings_); FAILED(hr))
        return hr;
    return owner_.CheckSettings(&settings_);
}

HRESULT GraphCalculator::CalcPoint(double level, double frequency, int channel, double* result) {
    const VexalDeviceConfig& config = *owner_.DeviceConfig();
    // A record holds only angles and table levels, so it depends on the tables, the sampling
    // select and the clock alone. When one of these has changed since the last call, or there are
    // too many records, all of them are dropped. Settings and levels can vary without touching the
    // records.
    if (tablesSeen_ != owner_.TablesGeneration() || samplingSeen_ != config.SamplingSelect ||
        clockSeen_ != config.MasterClockHz || records_.size() > kMaxRecords) {
        records_.clear();
        tablesSeen_ = owner_.TablesGeneration();
        samplingSeen_ = config.SamplingSelect;
        clockSeen_ = config.MasterClockHz;
    }
    std::uint64_t key = 0;
    static_assert(sizeof key == sizeof frequency);
    // The bit pattern of the frequency is the key, so only an identical double finds its record.
    // The key stays 8000 even if PrecomputeFrequencies moves the record to 7999, so the next
    // request still finds it.
    std::memcpy(&key, &frequency, sizeof key);
    const auto [at, added] = records_.try_emplace(key);
    GraphFrequency& record = at->second;
    if (added) {
        record.frequency = frequency;
        owner_.PrecomputeFrequencies(1, &record);
    }
    return Compute(level, record, channel, result);
}

HRESULT GraphCalculator::CalcPointByFreqIndex(double level, int index, int channel,
                                              double* result) {
    auto& grid = owner_.Grid();
    if (index < 0 || static_cast<std::size_t>(index) >= grid.size())
        return RaiseMessage(43, E_VEXAL_RANGE);
    return Compute(level, grid[static_cast<std::size_t>(index)], channel, result);
}

// The output level at a frequency for an input level.
class SystemResponse : public GraphCalculator {
public:
    using GraphCalculator::GraphCalculator;

    HRESULT Prepare() override {
        if (HRESULT hr = GraphCalculator::Prepare(); FAILED(hr))
            return hr;
        // The reference, gain and output offset are worked out once here, so Compute needs a
        // successful Prepare first, and another one after the levels in the device configuration
        // change.
        owner_.InputReference(settings_, &inputRef_, &inputGain_);
        const VexalDeviceConfig& c = *owner_.DeviceConfig();
        // Up to 50 the output level is used as it stands; above that it is taken relative to the
        // receiver table at the calibration frequency.
        if (c.OutputLevelDb <= 50)
            outputOffset_ = c.OutputLevelDb;
        else if (owner_.Table(kReceiverTable) != nullptr)
            outputOffset_ = c.OutputLevelDb - owner_.CachedLevel(kReceiverTable);
        else
            outputOffset_ = 2.607;
        return S_OK;
    }

    HRESULT Compute(double level, GraphFrequency& record, int channel, double* result) override {
        const VexalSettings& s = settings_;
        double amplitude = 0, linear = 0, x = 0;
        // `level` is passed by address because the limiter inside may lower it.
        if (HRESULT hr = owner_.InputStage(s, &level, record, inputRef_, inputGain_, true,
                                           &amplitude, &linear);
            FAILED(hr))
            return hr;
        owner_.FrontEndResponse(s, amplitude, record, &x);

        std::int32_t type = 0;
        owner_.GetSourceInputType(&type);
        const int active = std::clamp(s.ChannelCount, 0, 4);
        // Unity gains remain for channels that are not active. With no active channel, every band
        // maps to channel 0 and gets gain 1.
        std::array<double, 4> gains{1.0, 1.0, 1.0, 1.0};
        // For a sine, each channel's gain follows the level that ChannelLevels measures for it
        // after the front end, using the knee values. For other sources every channel sees the
        // same input level and uses the threshold values.
        if (type == fINPUT_SINE) {
            std::array<double, 4> levels{};
            owner_.ChannelLevels(&s, &record, &x, 1, levels);
            for (int c = 0; c < active; ++c)
                gains[static_cast<std::size_t>(c)] =
                    ChannelGain(levels[static_cast<std::size_t>(c)], c, true);
        } else {
            for (int c = 0; c < active; ++c)
                gains[static_cast<std::size_t>(c)] = ChannelGain(linear, c, false);
        }

        const int n = owner_.BandCount();
        const Bands& bands = BandTable(n, active);
        int b = 0;
        bool upper = false;
        owner_.BandOfFrequency(record.frequency, &b, &upper);
        // Only the band and its two neighbours are weighed.
        std::array<double, 3> r{};
        // r holds the responses of bands b - 1, b and b + 1. A neighbour outside the bank keeps 0.
        for (int k = 0; k < 3; ++k)
            if (b - 1 + k >= 0 && b - 1 + k < n)
                r[static_cast<std::size_t>(k)] = Vexal::BandResponse(record.frequency, b - 1 + k);
        auto gain = [&](int j) {
            if (j < 0 || j >= n)
                return 0.0;
            const auto at = static_cast<std::size_t>(j);
            return bands.attenuation[at] * gains[bands.channel[at]];
        };
        // Averages the band gains over seven bands. For centre 1 in a large bank, the pair at
        // distance 1 is gain(0) + gain(2), but at distance 2 band -1 does not exist, so gain(3)
        // counts twice. If both sides are out of range the pair adds nothing.
        auto smooth = [&](int centre) {
            double sum = gain(centre);
            for (int d = 1; d <= 3; ++d) {
                // Below the first band, and at or beyond the last one, the neighbour is
                // replaced by doubling the opposite one.
                const bool left = centre - d < 0;
                const bool right = centre + d >= n - 1;
                double pair = 0.0;
                if (left && !right)
                    pair = 2.0 * gain(centre + d);
                else if (right && !left)
                    pair = 2.0 * gain(centre - d);
                else if (!left && !right)
                    pair = gain(centre - d) + gain(centre + d);
                sum += kSmoothing[static_cast<std::size_t>(d - 1)] * pair;
            }
            return sum * kSmoothingNorm;
        };
        double o = 0.0;
        // In the upper half of a band the signal is shared with the band above, in the lower half
        // with the band below. The third response would be zero or close to it.
        if (upper) {
            // More than 125 Hz above its centre, band 64 has no response left. It then counts as
            // 1, so the curve does not drop to nothing past the last band.
            const double rb = (b == 64 && r[1] == 0.0) ? 1.0 : r[1];
            o = smooth(b) * rb;
            if (b < n - 1)
                o += smooth(b + 1) * r[2];
        } else {
            if (b > 0)
                o = smooth(b - 1) * r[0];
            o += smooth(b) * r[1];
        }

        double t = x * o * Enabled(record, s.Biquads[6]) * Enabled(record, s.Biquads[7]);
        t *= s.VolumeControlLinear * (channel == 1 ? s.OutputGainLinear : s.TotalGainLinear);
        if (s.FrontEndMode == 7)
            t *= s.MicCompALinear;
        // The output limiter: above the threshold, t is scaled by threshold / u. With a threshold
        // of 0.25 (log2 of -2) and u = 1, t is multiplied by 2^-2 = 0.25. u is an estimate of the
        // detected level, not the output itself.
        const double u = std::fabs(t) * DetectorFactor(s, true);
        if (u > s.AgcoThresholdLevel && u > 0)
            t *= std::pow(2.0, s.AgcoThresholdLog2 - Log2(u));
        t *= Enabled(record, s.Biquads[8]) * Enabled(record, s.Biquads[10]);
        // The ceiling comes after sections 8 and 10, so a boost in them cannot push the output
        // past it.
        t = std::min(t, s.PcLevelLinear / kSqrt2);
        double out =
            20.0 * std::log10(std::max(t, kSmallestLevel)) + (channel == 1 ? 2.607 : outputOffset_);
        // The maximum output table is used only together with a receiver table, since it limits a
        // level that already includes the receiver's. The floor in the logarithm above keeps
        // silence finite.
        if (owner_.Table(kReceiverTable) != nullptr) {
            double v = 0;
            owner_.TransducerLookup(record.frequency, &record, kReceiverTable, &v);
            out += v;
            if (owner_.Table(kMaximumOutputTable) != nullptr) {
                owner_.TransducerLookup(record.frequency, &record, kMaximumOutputTable, &v);
                out = std::min(out, v);
            }
        }
        *result = out;
        return S_OK;
    }

private:
    // Each band's attenuation factor and channel, from the settings they were made of: the
    // settings can be changed in place after Prepare, so the inputs are compared on each use.
    struct Bands {
        std::array<std::int32_t, 12> attenuationDb{};
        std::array<std::int32_t, 4> channelBands{};
        int count = -1;
        int active = -1;
        std::int32_t hybrid = 0;
        std::array<double, 129> attenuation{};
        std::array<std::size_t, 129> channel{};
    };
    const Bands& BandTable(int n, int active) {
        const VexalSettings& s = settings_;
        // Compares every input of the table, which is cheaper than redoing a power for each band
        // at each point. The starting count of -1 never equals a band count, so the first call
        // builds. A new input to the loop below must be added to this test. n may not exceed the
        // 129 entries.
        if (bands_.count == n && bands_.active == active && bands_.hybrid == owner_.HybridVal() &&
            bands_.channelBands == s.ChannelBands && bands_.attenuationDb == s.BandAttenuation)
            return bands_;
        bands_.attenuationDb = s.BandAttenuation;
        bands_.channelBands = s.ChannelBands;
        bands_.count = n;
        bands_.active = active;
        bands_.hybrid = owner_.HybridVal();
        for (int j = 0; j < n; ++j) {
            const auto at = static_cast<std::size_t>(j);
            const int group = std::clamp(owner_.BandGroup(j), 0, 11);
            bands_.attenuation[at] =
                std::pow(10.0, -s.BandAttenuation[static_cast<std::size_t>(group)] / 20.0);
            bands_.channel[at] =
                static_cast<std::size_t>(Vexal::ChannelOfBand(j, s.ChannelBands, active));
        }
        return bands_;
    }

    // The I/O curve of a channel: the knee form for a sine input, the threshold form else.
    double ChannelGain(double level, int c, bool knee) const {
        const VexalChannel& ch = settings_.Channels[static_cast<std::size_t>(c)];
        const double expansionKnee = knee ? ch.ExpansionKneeLevel : ch.ExpansionThresholdLinear;
        const double lower = knee ? ch.LowerKneeLevel : ch.LowerThresholdLinear;
        const double upperKnee = knee ? ch.UpperKneeLevel : ch.UpperThresholdLinear;
        // Expansion needs a positive slope because its exponent is 1 / slope - 1. Slope 0.5 gives
        // exponent 1, so the gain falls in proportion to the level.
        if (ch.ExpansionRatio != 0 && level <= expansionKnee && ch.ExpansionSlope > 0) {
            const double scale = knee ? ch.ExpansionKneeScale : ch.ExpansionScale;
            return std::pow(std::max(level * scale * 524288.0, 0.0), 1.0 / ch.ExpansionSlope - 1) *
                   ch.LowLevelGainLinear;
        }
        if (level <= lower)
            return ch.LowLevelGainLinear;
        if (level >= upperKnee)
            return ch.HighLevelGainLinear;
        const double lowerLog2 = knee ? ch.LowerKneeLog2 : ch.LowerThresholdLog2;
        return ch.LowLevelGainLinear *
               std::pow(2.0,
                        (Log2(std::max(level, kSmallestLevel)) - lowerLog2) * ch.CompressionSlope);
    }

    double inputRef_ = 0.0;
    double inputGain_ = 0.0;
    double outputOffset_ = 2.607;
    Bands bands_;
};

// The directional pattern of the two-port microphone.
class PolarPattern : public GraphCalculator {
public:
    using GraphCalculator::GraphCalculator;
    HRESULT Compute(double angle, GraphFrequency& record, int, double* result) override {
        const VexalSettings& s = settings_;
        if (s.FrontEndMode != 2 && s.FrontEndMode != 15) {
            *result = 0.0;
            return S_OK;
        }
        const double wf = kTwoPi * record.frequency;
        const double a = wf * s.PortDelayUs / 1e6;
        const double e = wf * owner_.DeviceConfig()->MicSpacingMm / kSpeedOfSound / 1000.0;
        // The first argument is an angle in radians here, not a level. The rear port is modelled
        // as a first-order lag, with magnitude 1 / root and phase atan(a), plus the travel phase e
        // * cos(angle). The result is the linear size of front minus rear; for small equal a and e
        // it nearly vanishes at 180 degrees.
        const double phi = std::atan(a) + std::cos(angle) * e;
        const double root = std::sqrt(a * a + 1.0);
        const double re = 1.0 - std::cos(phi) / root;
        const double im = std::sin(phi) / root;
        *result = std::sqrt(re * re + im * im);
        return S_OK;
    }
};

// The pattern with the live parameter read from the device.
class LivePolarPattern : public GraphCalculator {
public:
    using GraphCalculator::GraphCalculator;
    HRESULT Compute(double angle, GraphFrequency& record, int, double* result) override {
        if (settings_.FrontEndMode != 15) {
            *result = 0.0;
            return S_OK;
        }
        const double e = kTwoPi * record.frequency * owner_.DeviceConfig()->MicSpacingMm / 343000.0;
        // The difference of a forward and a backward pattern, the latter weighted by the live
        // value. At angle 0 the backward term is zero and sin(2e) remains; at 90 degrees a weight
        // of 1 nearly cancels both. An exact zero is replaced by kSmallestLevel, so the result in
        // this mode stays positive.
        const double r = std::sin((std::cos(angle) + 1.0) * e) -
                         std::sin((1.0 - std::cos(angle)) * e) * owner_.LivePolarValue();
        *result = r == 0.0 ? kSmallestLevel : std::fabs(r);
        return S_OK;
    }
};

// The calculator works on this object through owner_, so it must not outlive it. An unsupported
// number leaves *out alone, while a failed allocation empties it and is reported below.
HRESULT Vexal::CreateGraph(int number, std::unique_ptr<GraphCalculator>* out) {
    if (out == nullptr)
        return E_POINTER;
    switch (number) {
    case 0:
        out->reset(new (std::nothrow) SystemResponse(*this));
        break;
    case 1:
        return RaiseMessage(51, E_VEXAL);
    case 2:
        out->reset(new (std::nothrow) PolarPattern(*this));
        break;
    case 3:
        out->reset(new (std::nothrow) LivePolarPattern(*this));
        break;
    default:
        return RaiseMessage(33, E_VEXAL);
    }
    return *out ? S_OK : E_OUTOFMEMORY;
}

} // namespace vexal
