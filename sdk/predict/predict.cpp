// QuentaPredict: state per ear, the prediction and its adjustments, and the flat exports.
//
// Nothing here allocates or throws: every export checks its arguments first and then works
// on fixed-size arrays, so a refused call leaves the state exactly as it was.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "predict/quenta_predict.h"
#include "predict/tables.h"

// C linkage keeps the exported names unmangled so they can be looked up by plain name, and default
// visibility exports them even when the library is built with hidden symbols.
#define QP_EXPORT extern "C" __attribute__((visibility("default")))

namespace quentapredict {
namespace {

namespace t = tables;

constexpr int kChannels = t::kChannels;
constexpr int kAudiometric = t::kAudiometric;
constexpr int32_t kAirNotMeasuredAbove = -11; // air values of -11 or below are not measured
// For bone just this exact value means not measured; -50 is a real bone value here, whereas in the
// air audiogram it would count as a gap.
constexpr int32_t kBoneNotMeasured = -100;
constexpr int32_t kMinAge = 1;
// In months, so the highest accepted age is 150 years.
constexpr int32_t kMaxAge = 1800;

using Fitting = float[kFittingValues];
using ChannelValues = std::array<double, kChannels>;
using AudiometricValues = std::array<double, kAudiometric>;

// The numbers are the row positions in a fitting array. ValidateFitting compares a row with the
// one before it and RowCode derives error codes from them, so the order cannot be changed freely.
enum Row { kMaxOutput = 0, kComfort = 1, kAudibility = 2, kMaxGain = 3 };

// Style, vent, tube and channels are codes, and the first three index the correction tables
// directly; the setters' upper limits keep those lookups in bounds. The in-situ values are kept at
// the reference RECD between calls.
struct Ear {
    std::array<int32_t, kAudiometric> air;
    std::array<int32_t, kAudiometric> bone;
    uint8_t style;
    uint8_t vent;
    uint8_t tube;
    uint8_t channels;
    std::array<float, kAudiometric> recd;
    std::array<float, kChannels> insitu;
};

struct State {
    Ear ears[2];
    int32_t ageMonths;
    uint8_t experience;
    uint8_t fittingType;
};

// One state for the whole process, which the exports read and write without a lock, so calls must
// not overlap. Setters change the inputs; a new prediction runs when an export asks for it.
State g{};

bool ValidEar(int32_t ear) {
    return ear == 0 || ear == 1;
}

// Half away from zero; the values rounded here are small dB values.
int32_t Round(double x) {
    // NaN and values beyond int32_t are dealt with before the cast, because converting them would
    // be undefined behaviour. In range, 2.5 becomes 3 and -2.5 becomes -3.
    if (std::isnan(x))
        return 0;
    const double r = std::round(x);
    if (r <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    if (r >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(r);
}

bool InRange(double v, double lo, double hi) {
    return v >= lo && v <= hi; // false for NaN
}

double Limit(double v, double lo, double hi) {
    return std::clamp(v, lo, hi);
}

// Rows lie one after another, so row 2, channel 3 is at 2 * kChannels + 3. Nothing is
// bounds-checked here.
float& At(float* f, int row, int channel) {
    return f[row * kChannels + channel];
}

// Depends on the four row error codes being consecutive and in row order.
int32_t RowCode(int row) {
    return QP_BAD_FITTING_ROW0 + row;
}

// Linear interpolation strictly between first and last, one value per step from the value
// filled before it.
int32_t InterpolateFloats(float* v, int32_t high, int32_t first, int32_t last) {
    // high is the last valid index, not a count. The result is 1 for done and 0 for refused,
    // unlike the QP codes elsewhere; neighbouring or equal ends are accepted and change nothing.
    if (!v || high < 0 || first < 0 || last > high || first > last)
        return 0;
    // From 10 at index 0 to 30 at index 4 the steps give 15, 20 and 25; both ends stay as they
    // were.
    for (int32_t i = first; last - i > 1; ++i) {
        const double prev = v[i];
        v[i + 1] = static_cast<float>(prev + (static_cast<double>(v[last]) - prev) / (last - i));
    }
    return 1;
}

// The same over integers: the steps run on floats, each filled value is rounded back.
int32_t InterpolateInts(int32_t* v, int32_t high, int32_t first, int32_t last) {
    if (!v || high < 0 || first < 0 || last > high || first > last)
        return 0;
    const double end = static_cast<float>(v[last]);
    float prev = static_cast<float>(v[first]);
    // prev carries the unrounded value, so rounding does not build up along the run: 0 to 10 over
    // four steps runs through 2.5, 5 and 7.5 and stores 3, 5 and 8.
    for (int32_t i = first; last - i > 1; ++i) {
        prev = static_cast<float>(prev + (end - prev) / (last - i));
        v[i + 1] = Round(prev);
    }
    return 1;
}

// Searches from the last band down and takes the first whose start has been reached, so the starts
// must be ascending. Band 0 catches whatever is left.
int AgeBand(int32_t months) {
    for (int b = t::kAgeBands - 1; b > 0; --b) {
        if (months >= t::kAgeBandStart[b])
            return b;
    }
    return 0;
}

// Style and age are parameters, not read from the state, so defaults for another style or age can
// be loaded without changing the stored settings. RECD values set earlier are overwritten.
void SetRECDFromDefaults(Ear& e, int style, int32_t months) {
    const int band = AgeBand(months);
    for (int i = 0; i < kAudiometric; ++i)
        e.recd[i] = static_cast<float>(t::RECD[style][i] + t::RECDAgeCorrection[band][i]);
}

// The air thresholds with every run of not-measured values between two measured ones filled.
std::array<int32_t, kAudiometric> FilledAir(const Ear& e) {
    // Works on a copy, so the stored audiogram keeps its not-measured marks and later changes are
    // filled afresh.
    std::array<int32_t, kAudiometric> a = e.air;
    int previous = -1;
    for (int i = 0; i < kAudiometric; ++i) {
        if (a[i] <= kAirNotMeasuredAbove)
            continue;
        // Both ends are measured values: 20, gap, gap, 50 becomes 20, 30, 40, 50. Gaps before the
        // first or after the last measured value have just one end and stay as they are.
        if (previous >= 0 && i - previous > 1)
            InterpolateInts(a.data(), kAudiometric - 1, previous, i);
        previous = i;
    }
    return a;
}

bool AnyBone(const Ear& e) {
    return std::any_of(e.bone.begin(), e.bone.end(),
                       [](int32_t v) { return v != kBoneNotMeasured; });
}

// The air-bone gap over the audiometric frequencies (0 everywhere without bone values).
std::array<float, kAudiometric> AirBoneGap(const Ear& e,
                                           const std::array<int32_t, kAudiometric>& air) {
    std::array<float, kAudiometric> gap{};
    int lowest = -1;
    int highest = -1;
    for (int i = 0; i < kAudiometric; ++i) {
        if (e.bone[i] == kBoneNotMeasured)
            continue;
        // A bone threshold above the air threshold counts as no gap: air 60 and bone 40 give 20,
        // air 30 and bone 40 give 0.
        gap[i] = static_cast<float>(std::max(0, air[i] - e.bone[i]));
        // Runs after gap[i] is set, because that value is the upper end of the interpolation.
        if (highest >= 0 && i - highest > 1)
            InterpolateFloats(gap.data(), kAudiometric - 1, highest, i);
        if (lowest < 0)
            lowest = i;
        highest = i;
    }
    if (lowest < 0)
        return gap;
    // Below the lowest measured bone value its gap is carried down unchanged; above the highest
    // one the gap is taken as 0.
    for (int i = 0; i < lowest; ++i)
        gap[i] = gap[lowest];
    for (int i = highest + 1; i < kAudiometric; ++i)
        gap[i] = 0;
    return gap;
}

// Estimates a missing bone value as air minus the interpolated gap, so air 60 with a gap of 15
// gives 45; measured values stay. With no bone value at all the array comes back full of -100,
// which callers must expect.
std::array<int32_t, kAudiometric> FilledBone(const Ear& e) {
    std::array<int32_t, kAudiometric> bone = e.bone;
    if (!AnyBone(e))
        return bone;
    const auto air = FilledAir(e);
    const auto gap = AirBoneGap(e, air);
    for (int i = 0; i < kAudiometric; ++i) {
        if (bone[i] == kBoneNotMeasured)
            bone[i] = Round(air[i] - static_cast<double>(gap[i]));
    }
    return bone;
}

// The thresholds the prediction works from: the filled air thresholds, or where bone values
// exist the lower of air and (filled) bone.
AudiometricValues Thresholds(const Ear& e) {
    const auto air = FilledAir(e);
    AudiometricValues h{};
    for (int i = 0; i < kAudiometric; ++i)
        h[i] = air[i];
    // Without this test the -100 marks of an empty bone audiogram would win the minimum at each
    // frequency.
    if (AnyBone(e)) {
        const auto bone = FilledBone(e);
        for (int i = 0; i < kAudiometric; ++i)
            h[i] = std::min(air[i], bone[i]);
    }
    return h;
}

ChannelValues InsituValues(const Ear& e) {
    ChannelValues v{};
    for (int i = 0; i < kChannels; ++i)
        v[i] = e.insitu[i];
    return v;
}

void StoreInsitu(Ear& e, const ChannelValues& v) {
    for (int i = 0; i < kChannels; ++i)
        e.insitu[i] = static_cast<float>(v[i]);
}

// From ear-canal values at the ear's RECD to values at the reference RECD.
void RECDStep(const Ear& e, double* x) {
    // Style 4 skips the conversion here and in the inverse, so the two remain a pair. Both use one
    // index for channel and audiometric frequency, so there must be at least as many frequencies
    // as channels.
    if (e.style == 4)
        return;
    for (int i = 0; i < kChannels; ++i)
        x[i] = std::max(0.0, x[i] + t::kReferenceRECD[i] - e.recd[i]);
}

// Undoes RECDStep as long as that did not stop at 0. With a reference of 5 and an ear RECD of 8,
// 70 becomes 73 here and 70 again there.
void InverseRECDStep(const Ear& e, double* x) {
    if (e.style == 4)
        return;
    for (int i = 0; i < kChannels; ++i)
        x[i] = x[i] - t::kReferenceRECD[i] + e.recd[i];
}

// Calculates channels 2 to 8 from threshold and air-bone gap and derives the outer ones from their
// neighbours. The result replaces the stored in-situ values, measured ones included.
void BaseInsitu(Ear& e) {
    const auto air = FilledAir(e);
    const auto gap = AirBoneGap(e, air);
    const AudiometricValues h = Thresholds(e);
    ChannelValues s{};
    for (int i = 2; i <= 8; ++i)
        s[i] = t::K1[i] + t::kInsituOffset + t::K2[i] * h[i] + t::kAirBoneGapWeight * gap[i];
    // The edges are derived before the limits apply: with channel 2 at 54, channels 0 and 1 get 48
    // and are then raised to 50.
    s[0] = s[1] = std::max(0.0, s[2] - 6);
    s[9] = std::max(0.0, s[8] - 6);
    for (double& v : s)
        v = Limit(v, 50, 120);
    StoreInsitu(e, s);
}

// Changes x in place as well as storing it. The limits are applied again because the RECD shift
// can push a value out of 50 to 120.
void RECDToInsitu(Ear& e, ChannelValues& x) {
    RECDStep(e, x.data());
    for (double& v : x)
        v = Limit(v, 50, 120);
    StoreInsitu(e, x);
}

void InsituPrediction(Ear& e) {
    BaseInsitu(e);
    ChannelValues x = InsituValues(e);
    RECDToInsitu(e, x);
    // Vent size 8 replaces the result with a straight line over the threshold, channel 0 following
    // at 8 below channel 1. These values do not go through the 50 to 120 limit.
    if (e.vent == 8) {
        const AudiometricValues h = Thresholds(e);
        for (int i = 1; i <= 9; ++i)
            x[i] = t::K3[i] * h[i] + t::K8[i];
        x[0] = x[1] - 8;
        StoreInsitu(e, x);
    }
}

// Each row's channel 0 follows channel 1, and (where asked) channel 9 follows channel 8.
void TieEdgeChannels(float* f, bool last) {
    for (int r = 0; r < 4; ++r) {
        // Channel 1 at 60 gives 52; at 5 it gives 0, not -3.
        At(f, r, 0) = static_cast<float>(std::max(0.0, static_cast<double>(At(f, r, 1)) - 8));
        if (last)
            At(f, r, 9) = static_cast<float>(std::max(0.0, static_cast<double>(At(f, r, 8)) - 6));
    }
}

// Audibility, maximum output and maximum gain from the comfort row.
void CurvesFromComfort(const AudiometricValues& h, float* f) {
    // Needs the comfort row filled beforehand. Audibility and maximum output follow from comfort
    // alone, while the gain also uses the threshold and is kept from going below 0.
    for (int i = 0; i < kChannels; ++i) {
        const double c = At(f, kComfort, i);
        At(f, kAudibility, i) = static_cast<float>(t::kAudibilitySlope * c + t::kAudibilityOffset);
        At(f, kMaxOutput, i) = static_cast<float>(t::kMaxOutputSlope * c + t::kMaxOutputOffset);
        At(f, kMaxGain, i) = static_cast<float>(
            std::max(0.0, t::G0[i] + t::kGainOffset + t::G1[i] * h[i] + t::G2[i] * c));
    }
}

void BaseFitting(const Ear& e, float* f) {
    const AudiometricValues h = Thresholds(e);
    const ChannelValues in = InsituValues(e);
    for (int i = 0; i < kChannels; ++i)
        At(f, kComfort, i) =
            static_cast<float>(t::C0[i] + t::C1[i] + t::C2[i] * h[i] + t::C3[i] * in[i]);
    CurvesFromComfort(h, f);
    // Has to come last: it overwrites the edge channels of the four rows, comfort included, and
    // the curves above are calculated from the untied comfort values.
    TieEdgeChannels(f, true);
}

// The open-fitting curves from the comfort row (vent size 8 only).
void VentingFromComfort(const Ear& e, float* f) {
    const AudiometricValues h = Thresholds(e);
    const ChannelValues in = InsituValues(e);
    for (int i = 0; i < kChannels; ++i) {
        // Solves comfort = V1 * threshold + V2 for the threshold. In channels 0 to 4, where
        // Venting has just used that line, this gives back the ear's own threshold; higher up it
        // is the threshold that would match the comfort value.
        const double tv = (At(f, kComfort, i) - t::V2[i]) / t::V1[i];
        At(f, kAudibility, i) = static_cast<float>(t::V6[i] * tv + t::V5[i]);
        At(f, kMaxOutput, i) = static_cast<float>(t::V4[i] * tv + t::V3[i]);
        double gain = t::V8[i] * h[i] + t::V7[i];
        // From channel 5 the gain is shifted by how far the in-situ value lies from the line K9 *
        // h + K8; on the line the correction is 0.
        if (i >= 5)
            gain += t::kOpenGainCorrection * (in[i] - (t::K9[i] * h[i] + t::K8[i]));
        At(f, kMaxGain, i) = static_cast<float>(gain);
    }
    TieEdgeChannels(f, false);
}

// Returns the code of the first bad row, and row 0 for a null pointer. The adjustments call it
// before they write, so a refused array stays unchanged.
int32_t ValidateFitting(const float* f) {
    if (!f)
        return QP_BAD_FITTING_ROW0;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < kChannels; ++c) {
            const float v = f[r * kChannels + c];
            if (!InRange(v, 0, 140))
                return RowCode(r);
            // Comfort must be strictly below maximum output and audibility strictly below comfort,
            // channel by channel. A maximum output of 110 with a comfort of 110 is refused as row
            // 1; the gain row is checked for range alone.
            if ((r == kComfort || r == kAudibility) && !(f[(r - 1) * kChannels + c] > v))
                return RowCode(r);
        }
    }
    return QP_OK;
}

int32_t Venting(const Ear& e, float* f) {
    if (const int32_t rc = ValidateFitting(f); rc != QP_OK)
        return rc;
    if (e.vent != 8)
        return QP_OK;
    const AudiometricValues h = Thresholds(e);
    const ChannelValues in = InsituValues(e);
    // Channels 0 to 4 take comfort from the threshold, 5 to 9 from the in-situ value. The other
    // curves are then rebuilt from it, so what the caller had in those rows is replaced.
    for (int i = 0; i <= 4; ++i)
        At(f, kComfort, i) = static_cast<float>(t::V1[i] * h[i] + t::V2[i]);
    for (int i = 5; i <= 9; ++i)
        At(f, kComfort, i) = static_cast<float>(t::kOpenComfortFromInsitu * in[i]);
    VentingFromComfort(e, f);
    return QP_OK;
}

int32_t RECDToFitting(const Ear& e, float* f) {
    if (const int32_t rc = ValidateFitting(f); rc != QP_OK)
        return rc;
    // The rows are converted independently through a double buffer, since RECDStep works on
    // doubles. It stops at 0 and leaves style 4 unchanged.
    for (int r : {kMaxGain, kMaxOutput, kComfort, kAudibility}) {
        double x[kChannels];
        for (int i = 0; i < kChannels; ++i)
            x[i] = At(f, r, i);
        RECDStep(e, x);
        for (int i = 0; i < kChannels; ++i)
            At(f, r, i) = static_cast<float>(x[i]);
    }
    return QP_OK;
}

int32_t NumChannelsToFitting(const Ear& e, float* f) {
    if (const int32_t rc = ValidateFitting(f); rc != QP_OK)
        return rc;
    if (e.channels == 1)
        return QP_OK;
    // channels is a code: 0 adds 3 dB, 1 changes nothing, 2 takes 3 dB off. The gain row is left
    // alone.
    const double delta = e.channels == 0 ? 3 : -3;
    // Separate floors keep the rows strictly ordered at the bottom: 4, 3 and 2 lowered by 3 would
    // be 1, 0 and -1, and become 2, 1 and 0, which still passes the order check of the next step.
    constexpr double kFloor[3] = {2, 1, 0};
    for (int r = 0; r < 3; ++r) {
        for (int i = 0; i < kChannels; ++i)
            At(f, r, i) = static_cast<float>(std::max(kFloor[r], At(f, r, i) + delta));
    }
    return QP_OK;
}

int32_t MLEToFitting(const Ear& e, float* f) {
    if (const int32_t rc = ValidateFitting(f); rc != QP_OK)
        return rc;
    // The gain is corrected by the difference between style 0 and the ear's style, so style 0
    // itself leaves it as it was.
    for (int i = 0; i < kChannels; ++i)
        At(f, kMaxGain, i) =
            static_cast<float>(std::max(0.0, At(f, kMaxGain, i) + t::MicrophoneLocation[0][i] -
                                                 t::MicrophoneLocation[e.style][i]));
    return QP_OK;
}

// Takes no ear because the fitting type is shared by both. Type 0 raises the whole array, gain
// included, by 3 with a ceiling of 140.
int32_t FittingTypeToFitting(float* f) {
    if (const int32_t rc = ValidateFitting(f); rc != QP_OK)
        return rc;
    if (g.fittingType == 1)
        return QP_OK;
    for (int i = 0; i < kFittingValues; ++i)
        f[i] = static_cast<float>(std::min(140.0, f[i] + 3.0));
    return QP_OK;
}

int32_t FittingPrediction(Ear& e, float* f) {
    // The stored in-situ values are shifted to the ear's own RECD first, because BaseFitting and
    // Venting read them from the ear and not from a parameter.
    ChannelValues in = InsituValues(e);
    InverseRECDStep(e, in.data());
    StoreInsitu(e, in);
    BaseFitting(e, f);
    // The steps build on one another and validate their input again, so the chain ends at the
    // first refusal. The array then holds the result up to that step.
    int32_t rc = Venting(e, f);
    if (rc == QP_OK)
        rc = RECDToFitting(e, f);
    if (rc == QP_OK)
        rc = NumChannelsToFitting(e, f);
    if (rc == QP_OK)
        rc = MLEToFitting(e, f);
    if (rc == QP_OK)
        rc = FittingTypeToFitting(f);
    // The stored in-situ values go back to the reference RECD whether or not every adjustment
    // ran, so a failed prediction never leaves them shifted.
    in = InsituValues(e);
    RECDStep(e, in.data());
    StoreInsitu(e, in);
    return rc;
}

void RestoreAll() {
    g.ageMonths = 480;
    g.experience = 1;
    g.fittingType = 1;
    for (Ear& e : g.ears) {
        e.air.fill(40);
        e.bone.fill(kBoneNotMeasured);
        e.style = 0;
        e.vent = 0;
        e.tube = 0;
        e.channels = 1;
        SetRECDFromDefaults(e, e.style, g.ageMonths);
    }
    // Runs after the settings of both ears are in place, since the prediction reads audiogram,
    // RECD and vent. It also gives the in-situ values their starting content.
    for (Ear& e : g.ears)
        InsituPrediction(e);
}

// The library starts with every default in place.
[[maybe_unused]] const bool gLoaded = (RestoreAll(), true);

template <class T>
void CopyOut(const std::array<T, kAudiometric>& from, T* to) {
    std::copy(from.begin(), from.end(), to);
}

// high is the last index and must match exactly; the caller supplies the error code for its
// audiogram. Accepting values down to -100 lets the not-measured marks through.
int32_t SetAudiogram(int32_t ear, const int32_t* values, int32_t high, int32_t code, bool bone) {
    if (!ValidEar(ear))
        return QP_BAD_EAR;
    if (!values || high != kAudiogramHigh)
        return code;
    // The whole array is checked before anything is copied, so one bad value leaves the old
    // audiogram intact.
    for (int i = 0; i < kAudiometric; ++i) {
        if (values[i] < -100 || values[i] > 120)
            return code;
    }
    auto& target = bone ? g.ears[ear].bone : g.ears[ear].air;
    std::copy(values, values + kAudiometric, target.begin());
    return QP_OK;
}

// Shared by the byte settings through a member pointer. The limits passed in are at most 8, so the
// cast loses nothing.
int32_t SetEarByte(int32_t ear, int32_t value, int32_t max, int32_t code, uint8_t Ear::*field) {
    if (!ValidEar(ear))
        return QP_BAD_EAR;
    if (value < 0 || value > max)
        return code;
    g.ears[ear].*field = static_cast<uint8_t>(value);
    return QP_OK;
}

int32_t GetEarByte(int32_t ear, int32_t* out, int32_t code, uint8_t Ear::*field) {
    if (!ValidEar(ear))
        return QP_BAD_EAR;
    if (!out)
        return code;
    *out = g.ears[ear].*field;
    return QP_OK;
}

// The four real-ear/coupler conversions: out = in + sign * (the corrections that apply).
int32_t Convert(int32_t ear, const float* in, int32_t inHigh, float* out, int32_t outHigh,
                double sign, bool microphone) {
    if (!ValidEar(ear))
        return QP_BAD_EAR;
    if (!in || !out || inHigh != kChannelHigh || outHigh != kChannelHigh)
        return QP_BAD_ARRAY_SIZE;
    const Ear& e = g.ears[ear];
    // With a total correction of 3, an input of 30 becomes 27 for sign -1 and 33 for +1. An
    // element is read before its result is written, so in and out may be the same array.
    for (int i = 0; i < kChannels; ++i) {
        double correction = static_cast<double>(e.recd[i]) + t::TubeCorrection[e.tube][i] +
                            t::VentCorrection[e.vent][i];
        if (microphone)
            correction += t::MicrophoneLocation[e.style][i];
        out[i] = static_cast<float>(in[i] + sign * correction);
    }
    return QP_OK;
}

// Takes 64 bits so that a number of years times 12 cannot overflow before the range check; the
// cast comes after it.
int32_t SetAge(int64_t months) {
    if (months < kMinAge || months > kMaxAge)
        return QP_BAD_AGE;
    g.ageMonths = static_cast<int32_t>(months);
    // An age change reloads the default RECD of both ears, so values from SetRECD have to be set
    // after the age.
    for (Ear& e : g.ears)
        SetRECDFromDefaults(e, e.style, g.ageMonths);
    return QP_OK;
}

} // namespace
} // namespace quentapredict

using namespace quentapredict;

QP_EXPORT int32_t RestoreDefaults() {
    RestoreAll();
    return QP_OK;
}

QP_EXPORT int32_t SetUserAgeInMonths(int32_t months) {
    return SetAge(months);
}

// Widening before the multiplication matters: 40 years give 480 months, and a huge number of years
// is refused instead of wrapping into the valid range.
QP_EXPORT int32_t SetUserAgeInYears(int32_t years) {
    return SetAge(static_cast<int64_t>(years) * 12);
}

QP_EXPORT int32_t SetUserExperience(int32_t value) {
    if (value != 0 && value != 1)
        return QP_BAD_EXPERIENCE;
    g.experience = static_cast<uint8_t>(value);
    return QP_OK;
}

QP_EXPORT int32_t SetFittingType(int32_t value) {
    if (value != 0 && value != 1)
        return QP_BAD_FITTING_TYPE;
    g.fittingType = static_cast<uint8_t>(value);
    return QP_OK;
}

QP_EXPORT int32_t SetAirAudiogram(int32_t ear, const int32_t* values, int32_t high) {
    return SetAudiogram(ear, values, high, QP_BAD_AIR_AUDIOGRAM, false);
}

QP_EXPORT int32_t SetBoneAudiogram(int32_t ear, const int32_t* values, int32_t high) {
    return SetAudiogram(ear, values, high, QP_BAD_BONE_AUDIOGRAM, true);
}

// An accepted style also reloads the ear's RECD for the current age, replacing values set through
// SetRECD; a refused one leaves both alone.
QP_EXPORT int32_t SetHearingAidStyle(int32_t ear, int32_t style) {
    const int32_t rc = SetEarByte(ear, style, 4, QP_BAD_STYLE, &Ear::style);
    if (rc == QP_OK)
        SetRECDFromDefaults(g.ears[ear], style, g.ageMonths);
    return rc;
}

// Stores the code and recalculates nothing. The in-situ values still belong to the old vent until
// GetInsituPrediction is called.
QP_EXPORT int32_t SetVentSize(int32_t ear, int32_t vent) {
    return SetEarByte(ear, vent, 8, QP_BAD_VENT_SIZE, &Ear::vent);
}

QP_EXPORT int32_t SetTubeType(int32_t ear, int32_t tube) {
    return SetEarByte(ear, tube, 6, QP_BAD_TUBE_TYPE, &Ear::tube);
}

QP_EXPORT int32_t SetNumChannels(int32_t ear, int32_t code) {
    return SetEarByte(ear, code, 2, QP_BAD_NUM_CHANNELS, &Ear::channels);
}

QP_EXPORT int32_t SetRECD(int32_t ear, const float* values, int32_t high) {
    if (!ValidEar(ear))
        return QP_BAD_EAR;
    if (!values || high != kAudiogramHigh)
        return QP_BAD_RECD;
    // The negated range test also refuses NaN, which would otherwise spread through the later
    // calculations.
    for (int i = 0; i < tables::kAudiometric; ++i) {
        if (!InRange(values[i], -50, 50))
            return QP_BAD_RECD;
    }
    std::copy(values, values + tables::kAudiometric, g.ears[ear].recd.begin());
    return QP_OK;
}

// Loads the defaults for the given style and age but stores neither, so the ear's style and the
// user's age can differ from those its RECD came from.
QP_EXPORT int32_t SetRECDDefaults(int32_t ear, int32_t style, int32_t ageMonths) {
    if (!ValidEar(ear))
        return QP_BAD_EAR;
    if (style < 0 || style > 4)
        return QP_BAD_STYLE;
    if (ageMonths < kMinAge || ageMonths > kMaxAge)
        return QP_BAD_AGE;
    SetRECDFromDefaults(g.ears[ear], style, ageMonths);
    return QP_OK;
}

// The next fitting prediction works from these values. The in-situ prediction calls and
// ApplyRECDToInsitu write to the same place, so measurements must be set after them.
QP_EXPORT int32_t SetInsituMeasurements(int32_t ear, const float* values, int32_t high) {
    if (!ValidEar(ear))
        return QP_BAD_EAR;
    if (!values || high != kChannelHigh)
        return QP_BAD_INSITU;
    for (int i = 0; i < tables::kChannels; ++i) {
        if (!InRange(values[i], 50, 120))
            return QP_BAD_INSITU;
    }
    std::copy(values, values + tables::kChannels, g.ears[ear].insitu.begin());
    return QP_OK;
}

// Returns the filled thresholds, so gaps between measured values come back interpolated and the
// array may differ from the one that was set.
QP_EXPORT int32_t GetAirAudiogram(int32_t ear, int32_t* out, int32_t high) {
    if (!ValidEar(ear))
        return QP_BAD_EAR;
    if (!out || high != kAudiogramHigh)
        return QP_BAD_AIR_AUDIOGRAM;
    CopyOut(FilledAir(g.ears[ear]), out);
    return QP_OK;
}

QP_EXPORT int32_t GetBoneAudiogram(int32_t ear, int32_t* out, int32_t high) {
    if (!ValidEar(ear))
        return QP_BAD_EAR;
    if (!out || high != kAudiogramHigh)
        return QP_BAD_BONE_AUDIOGRAM;
    CopyOut(FilledBone(g.ears[ear]), out);
    return QP_OK;
}

QP_EXPORT int32_t GetRECD(int32_t ear, float* out, int32_t high) {
    if (!ValidEar(ear))
        return QP_BAD_EAR;
    if (!out || high != kAudiogramHigh)
        return QP_BAD_RECD;
    CopyOut(g.ears[ear].recd, out);
    return QP_OK;
}

QP_EXPORT int32_t GetInsituMeasurements(int32_t ear, float* out, int32_t high) {
    if (!ValidEar(ear))
        return QP_BAD_EAR;
    if (!out || high != kChannelHigh)
        return QP_BAD_INSITU;
    std::copy(g.ears[ear].insitu.begin(), g.ears[ear].insitu.end(), out);
    return QP_OK;
}

QP_EXPORT int32_t GetHearingAidStyle(int32_t ear, int32_t* out) {
    return GetEarByte(ear, out, QP_BAD_STYLE, &Ear::style);
}

QP_EXPORT int32_t GetVentSize(int32_t ear, int32_t* out) {
    return GetEarByte(ear, out, QP_BAD_VENT_SIZE, &Ear::vent);
}

QP_EXPORT int32_t GetTubeType(int32_t ear, int32_t* out) {
    return GetEarByte(ear, out, QP_BAD_TUBE_TYPE, &Ear::tube);
}

QP_EXPORT int32_t GetNumChannels(int32_t ear, int32_t* out) {
    return GetEarByte(ear, out, QP_BAD_NUM_CHANNELS, &Ear::channels);
}

QP_EXPORT int32_t GetUserAgeInMonths(int32_t* out) {
    if (!out)
        return QP_BAD_AGE;
    *out = g.ageMonths;
    return QP_OK;
}

QP_EXPORT int32_t GetFittingType(int32_t* out) {
    if (!out)
        return QP_BAD_FITTING_TYPE;
    *out = g.fittingType;
    return QP_OK;
}

// Not a pure read: it recalculates the in-situ values and stores them, replacing measurements set
// before.
QP_EXPORT int32_t GetBaseInsituPrediction(int32_t ear, float* out, int32_t high) {
    if (!ValidEar(ear))
        return QP_BAD_EAR;
    if (!out || high != kChannelHigh)
        return QP_BAD_INSITU;
    BaseInsitu(g.ears[ear]);
    std::copy(g.ears[ear].insitu.begin(), g.ears[ear].insitu.end(), out);
    return QP_OK;
}

// Accepts 0 to 140, wider than the 50 to 120 that is stored, and returns the limited result in the
// caller's array. Values are gathered in x first, so a refusal changes neither the array nor the
// ear.
QP_EXPORT int32_t ApplyRECDToInsitu(int32_t ear, float* values, int32_t high) {
    if (!ValidEar(ear))
        return QP_BAD_EAR;
    if (!values || high != kChannelHigh)
        return QP_BAD_INSITU;
    ChannelValues x{};
    for (int i = 0; i < tables::kChannels; ++i) {
        if (!InRange(values[i], 0, 140))
            return QP_BAD_INSITU;
        x[i] = values[i];
    }
    Ear& e = g.ears[ear];
    RECDToInsitu(e, x);
    std::copy(e.insitu.begin(), e.insitu.end(), values);
    return QP_OK;
}

QP_EXPORT int32_t GetInsituPrediction(int32_t ear, float* out, int32_t high) {
    if (!ValidEar(ear))
        return QP_BAD_EAR;
    if (!out || high != kChannelHigh)
        return QP_BAD_INSITU;
    InsituPrediction(g.ears[ear]);
    std::copy(g.ears[ear].insitu.begin(), g.ears[ear].insitu.end(), out);
    return QP_OK;
}

// Uses the stored in-situ values as they are, without the RECD shift and the adjustments that
// GetFittingPrediction adds.
QP_EXPORT int32_t GetBaseFittingPrediction(int32_t ear, float* fitting) {
    if (!ValidEar(ear))
        return QP_BAD_EAR;
    if (!fitting)
        return QP_BAD_FITTING_ROW0;
    BaseFitting(g.ears[ear], fitting);
    return QP_OK;
}

QP_EXPORT int32_t ApplyVentingToFitting(int32_t ear, float* fitting) {
    if (!ValidEar(ear))
        return QP_BAD_EAR;
    return Venting(g.ears[ear], fitting);
}

QP_EXPORT int32_t ApplyRECDToFitting(int32_t ear, float* fitting) {
    if (!ValidEar(ear))
        return QP_BAD_EAR;
    return RECDToFitting(g.ears[ear], fitting);
}

QP_EXPORT int32_t ApplyNumChannelsToFitting(int32_t ear, float* fitting) {
    if (!ValidEar(ear))
        return QP_BAD_EAR;
    return NumChannelsToFitting(g.ears[ear], fitting);
}

QP_EXPORT int32_t ApplyMLEToFitting(int32_t ear, float* fitting) {
    if (!ValidEar(ear))
        return QP_BAD_EAR;
    return MLEToFitting(g.ears[ear], fitting);
}

// The ear number is checked but has no influence on the result, as the fitting type applies to
// both ears.
QP_EXPORT int32_t ApplyFittingTypeToFitting(int32_t ear, float* fitting) {
    if (!ValidEar(ear))
        return QP_BAD_EAR;
    return FittingTypeToFitting(fitting);
}

// Leaves the array unchanged. The ordinary answer for a valid fitting is
// QP_NO_EXPERIENCE_ADJUSTMENT, so callers should not wait for QP_OK.
QP_EXPORT int32_t ApplyExperienceToFitting(float* fitting) {
    const int32_t rc = ValidateFitting(fitting);
    return rc != QP_OK ? rc : QP_NO_EXPERIENCE_ADJUSTMENT;
}

// Works from the stored in-situ values, measured or predicted, and leaves them at the reference
// RECD. On an error code the array may hold a partly adjusted fitting.
QP_EXPORT int32_t GetFittingPrediction(int32_t ear, float* fitting) {
    if (!ValidEar(ear))
        return QP_BAD_EAR;
    if (!fitting)
        return QP_BAD_FITTING_ROW0;
    return FittingPrediction(g.ears[ear], fitting);
}

QP_EXPORT int32_t GetBeepPrediction(int32_t ear, int32_t frequencyHz, int32_t* out) {
    if (!ValidEar(ear))
        return QP_BAD_EAR;
    if (!out)
        return QP_BAD_FITTING_ROW0;
    Ear& e = g.ears[ear];
    // The beep is based on a fresh in-situ prediction, not on measurements. The stored values are
    // saved first and put back before rc is tested, so they survive a failure too.
    const auto kept = e.insitu;
    float fitting[kFittingValues];
    InsituPrediction(e);
    const int32_t rc = FittingPrediction(e, fitting);
    e.insitu = kept;
    if (rc != QP_OK)
        return rc;
    // Finds the first band whose top is not below the frequency, so a frequency exactly on a top
    // belongs to that band. The result is the maximum output, row 0, of that channel; above the
    // last band it is 0.
    int channel = 0;
    while (channel < tables::kChannels && frequencyHz > tables::kBeepBandTop[channel])
        ++channel;
    *out = channel < tables::kChannels ? Round(fitting[channel]) : 0;
    return QP_OK;
}

QP_EXPORT int32_t GenerateAudibilityFromComfort(int32_t ear, const int32_t* comfort,
                                                int32_t comfortHigh, int32_t* audibility,
                                                int32_t audibilityHigh) {
    if (!ValidEar(ear))
        return QP_BAD_EAR;
    if (!comfort || comfortHigh != kChannelHigh)
        return QP_BAD_FITTING_ROW1;
    if (!audibility || audibilityHigh != kChannelHigh)
        return QP_BAD_FITTING_ROW2;
    const Ear& e = g.ears[ear];
    float work[kFittingValues] = {};
    for (int i = 0; i < tables::kChannels; ++i)
        At(work, kComfort, i) = static_cast<float>(comfort[i]);
    // Works on a local array with just the comfort row filled. For vent size 8 the second call
    // replaces the audibility row and ties channel 0 to channel 1; otherwise the channels stay
    // independent.
    CurvesFromComfort(Thresholds(e), work);
    if (e.vent == 8)
        VentingFromComfort(e, work);
    for (int i = 0; i < tables::kChannels; ++i)
        audibility[i] = Round(At(work, kAudibility, i));
    return QP_OK;
}

// The gain conversions include the microphone location correction, the SPL conversions below leave
// it out. Each pair differs in the sign alone, so one undoes the other apart from float rounding.
QP_EXPORT int32_t ConvertREAGToCouplerGain(int32_t ear, const float* in, int32_t inHigh, float* out,
                                           int32_t outHigh) {
    return Convert(ear, in, inHigh, out, outHigh, -1, true);
}

QP_EXPORT int32_t ConvertCouplerGainToREAG(int32_t ear, const float* in, int32_t inHigh, float* out,
                                           int32_t outHigh) {
    return Convert(ear, in, inHigh, out, outHigh, +1, true);
}

QP_EXPORT int32_t ConvertRealEarSPLToCouplerSPL(int32_t ear, const float* in, int32_t inHigh,
                                                float* out, int32_t outHigh) {
    return Convert(ear, in, inHigh, out, outHigh, -1, false);
}

QP_EXPORT int32_t ConvertCouplerSPLToRealEarSPL(int32_t ear, const float* in, int32_t inHigh,
                                                float* out, int32_t outHigh) {
    return Convert(ear, in, inHigh, out, outHigh, +1, false);
}

// The depth argument is ignored. As in the helper, 1 means done and 0 refused, so the result must
// not be compared with QP_OK.
QP_EXPORT int32_t InterpolateS(float* values, int32_t high, int32_t first, int32_t /*depth*/,
                               int32_t last) {
    return InterpolateFloats(values, high, first, last);
}

QP_EXPORT int32_t InterpolateI(int32_t* values, int32_t high, int32_t first, int32_t /*depth*/,
                               int32_t last) {
    return InterpolateInts(values, high, first, last);
}
