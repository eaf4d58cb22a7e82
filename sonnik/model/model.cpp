/*
 * Chains gains into a 65-point response curve and searches for parameter steps that bring that
 * curve near a target. The forward pass turns one program's steps into dB values, scales the
 * microphone signal, finds a gain reduction per compression channel, spreads twelve band gains
 * over the grid, clips, adds the receiver curve and smooths. The fit edits private copies of the
 * records and reruns the forward pass between stages, so each stage measures what the earlier ones
 * left. Its order matters: matrix gain, bands, ratios, then output limit.
 */
#include "model/model.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace sonnik_model {
namespace {

// In metres, as the value is divided by a speed in m/s to give a delay. kMaxDirSpacing is this
// table's last index and has to follow its length.
constexpr double kMicSpacing[8] = {0.005, 0.006, 0.007, 0.008, 0.009, 0.010, 0.012, 0.014};
// dB relative to the clipping ceiling in model, indexed by MPO_level. Level 1 is the neutral 0 dB
// entry that the fit measures with.
constexpr double kMpoOffset[12] = {3, 0, -2, -4, -6, -8, -10, -12, -14, -16, -18, -20};
constexpr int kMaxDirSpacing = 7;
constexpr int kMaxMpoLevel = 11;
constexpr int kMaxBandStep = 20;
constexpr int kMaxRatioStep = 15;
constexpr double kSpeedOfSound = 342.0;

// Band shapes in dB that spread the four lowest band gains over points 0 to 32.
constexpr double kShape1[12] = {-2, -3, -4, -5, -6, -7, -8, -10, -12, -14, -17, -20};
// Covers points 0 to 25, while kShape3 starts at point 20 and kShape4 at point 29, so those two
// are indexed by the point minus its start. The overlaps are where one band fades out as the next
// fades in.
constexpr double kShape2[26] = {-13, -11, -9, -7, -6, -5, -3.75, -3, -2.25, -1.5, -0.75, 0,   0,
                                0,   0,   0,  0,  0,  0,  0,     0,  -2,    -4,   -6,    -10, -20};
constexpr double kShape3[13] = {-20, -17, -14, -6, -3, -1.5, 0, 0, 0, 0, -1.5, -6, -20};
constexpr double kShape4[4] = {-20, -14, -6, 0};

constexpr float kDefaultMic[kPoints] = {
    -55.4f, -55.4f, -55.4f, -55.4f, -55.4f, -55.3f, -55.2f, -55.1f, -55.0f, -55.0f, -54.9f,
    -54.9f, -54.8f, -54.6f, -54.4f, -54.1f, -53.9f, -53.8f, -53.8f, -53.7f, -53.6f, -53.6f,
    -53.5f, -53.4f, -53.3f, -53.2f, -53.1f, -53.1f, -53.0f, -52.9f, -52.9f, -52.8f, -52.7f,
    -52.7f, -52.6f, -52.5f, -52.4f, -52.3f, -52.2f, -52.1f, -52.0f, -51.8f, -51.5f, -51.2f,
    -51.0f, -50.7f, -50.3f, -50.1f, -49.8f, -49.6f, -49.4f, -49.2f, -49.0f, -48.9f, -48.8f,
    -49.1f, -49.4f, -50.0f, -50.6f, -51.2f, -51.5f, -52.1f, -52.5f, -52.9f, -53.2f};

// The receiver's curve before its 10 dB offset.
constexpr double kDefaultReceiver[kPoints] = {
    96.2,  96.7,  97.2,  97.7,  98.3,  98.8,  99.1,  99.6,  99.9,  100.3, 100.7, 101.1, 101.5,
    101.4, 101.2, 101.0, 100.9, 100.7, 100.7, 100.4, 100.1, 100.0, 99.7,  99.3,  98.9,  98.6,
    98.5,  98.0,  97.6,  97.1,  96.9,  96.7,  96.3,  96.1,  96.0,  95.5,  95.4,  95.6,  95.4,
    95.9,  96.1,  96.6,  97.2,  97.4,  97.9,  97.8,  97.4,  97.0,  94.7,  93.0,  91.2,  89.7,
    88.0,  87.0,  85.9,  85.8,  84.8,  83.0,  80.3,  76.0,  71.7,  67.8,  64.9,  61.5,  56.7};

// Inclusive bounds that split points 0 to 64 without gap or overlap, into 24, 15, 13 and 13
// points.
constexpr int kChannelFirst[kChannels] = {0, 24, 39, 52};
constexpr int kChannelLast[kChannels] = {23, 38, 51, 64};

double lin(double db) {
    return std::pow(10.0, db / 20.0);
}
// Zero gives minus infinity, which model leaves to its final finite check.
double db(double v) {
    return 20.0 * std::log10(v);
}

// What derive_model_parameters makes of one program's steps.
struct Derived {
    double spacing;
    double delay;
    double preamp;
    double threshold[kChannels];
    double ratio[kChannels];
    double band[12];
    double volume;
    double mpo_offset;
};

// The records are packed and may lie anywhere, so their fields are reached by name, never
// through pointers into them.
int16_t band_step(const Sonnik_Params& p, int band, int prog) {
    switch (band) {
    case 0:
        return p.BEQ1_gain[prog];
    case 1:
        return p.BEQ2_gain[prog];
    case 2:
        return p.BEQ3_gain[prog];
    case 3:
        return p.BEQ4_gain[prog];
    case 4:
        return p.BEQ5_gain[prog];
    case 5:
        return p.BEQ6_gain[prog];
    case 6:
        return p.BEQ7_gain[prog];
    case 7:
        return p.BEQ8_gain[prog];
    case 8:
        return p.BEQ9_gain[prog];
    case 9:
        return p.BEQ10_gain[prog];
    case 10:
        return p.BEQ11_gain[prog];
    default:
        return p.BEQ12_gain[prog];
    }
}

// Writes program 0, the one being fitted, whereas band_step reads the program it is given. The
// default branch stands for band 11, so callers keep to 0..11.
void set_band_step(Sonnik_Params& p, int band, int16_t v) {
    switch (band) {
    case 0:
        p.BEQ1_gain[0] = v;
        break;
    case 1:
        p.BEQ2_gain[0] = v;
        break;
    case 2:
        p.BEQ3_gain[0] = v;
        break;
    case 3:
        p.BEQ4_gain[0] = v;
        break;
    case 4:
        p.BEQ5_gain[0] = v;
        break;
    case 5:
        p.BEQ6_gain[0] = v;
        break;
    case 6:
        p.BEQ7_gain[0] = v;
        break;
    case 7:
        p.BEQ8_gain[0] = v;
        break;
    case 8:
        p.BEQ9_gain[0] = v;
        break;
    case 9:
        p.BEQ10_gain[0] = v;
        break;
    case 10:
        p.BEQ11_gain[0] = v;
        break;
    default:
        p.BEQ12_gain[0] = v;
    }
}

void set_ratio_step(Sonnik_Params& p, int channel, int16_t v) {
    switch (channel) {
    case 0:
        p.CA_ratio[0] = v;
        break;
    case 1:
        p.CB_ratio[0] = v;
        break;
    case 2:
        p.CC_ratio[0] = v;
        break;
    default:
        p.CD_ratio[0] = v;
    }
}

// The range checks come before the lookups because the steps are used directly as table indexes.
// On false, d may be partly filled and must be discarded.
bool derive_model_parameters(const Sonnik_Params& p, const Sonnik_Config& c, int prog, Derived& d) {
    if (c.Dir_Spacing < 0 || c.Dir_Spacing > kMaxDirSpacing)
        return false;
    if (p.MPO_level[prog] < 0 || p.MPO_level[prog] > kMaxMpoLevel)
        return false;
    for (int b = 0; b < 12; ++b) {
        const int step = band_step(p, b, prog);
        if (step < 0 || step > kMaxBandStep)
            return false;
        // Step 0 is -40 dB, step 12 is -16 dB and step 20 is 0 dB, so a band can cut but not
        // boost.
        d.band[b] = 2.0 * step - 40.0;
    }
    d.spacing = kMicSpacing[c.Dir_Spacing];
    // Values 10 to 12 get the same delays as 4 to 6, but model adds the directional term for 4 to
    // 6 alone.
    switch (p.input_mux[prog]) {
    case 4:
    case 10:
        d.delay = d.spacing / kSpeedOfSound;
        break;
    case 5:
    case 11:
        d.delay = d.spacing / (kSpeedOfSound * std::sqrt(3.0));
        break;
    case 6:
    case 12:
        d.delay = d.spacing / (3.0 * kSpeedOfSound);
        break;
    default:
        d.delay = 0.0;
    }
    d.preamp = 18.0 + 3.0 * p.preamp_gain[prog];
    const int16_t thresholds[kChannels] = {p.CA_threshold[prog], p.CB_threshold[prog],
                                           p.CC_threshold[prog], p.CD_threshold[prog]};
    const int16_t ratios[kChannels] = {p.CA_ratio[prog], p.CB_ratio[prog], p.CC_ratio[prog],
                                       p.CD_ratio[prog]};
    for (int ch = 0; ch < kChannels; ++ch) {
        // Step 0 gives 40 dB and step 6 gives 70 dB. The ratio below runs from 30 / 30 = 1 at step
        // 0 to 30 / 7.5 = 4 at step 15.
        d.threshold[ch] = 40.0 + 5.0 * thresholds[ch];
        // Step 20 would be an infinite ratio; validation stops the steps at 15.
        d.ratio[ch] = 30.0 / (1.5 * (20.0 - ratios[ch]));
    }
    d.volume = c.VC_MAP == 1 ? -1.5 * c.VC_pos : 0.0;
    d.mpo_offset = kMpoOffset[p.MPO_level[prog]];
    return true;
}

// The response at `level` into `out`; false when a table is not covered or a value is not
// finite.
bool model(const Sonnik_Params& p, const Sonnik_Config& c, int prog, const EarModel& ear,
           double level, float (&out)[kPoints]) {
    Derived d{};
    if (!derive_model_parameters(p, c, prog, d))
        return false;

    const int mux = p.input_mux[prog];
    const bool directional = mux == 4 || mux == 5 || mux == 6;
    double x[kPoints];
    for (int k = 0; k < kPoints; ++k) {
        double m = ear.mic[k];
        if (directional)
            m += db(6.283 * frequency(k) * (d.spacing / kSpeedOfSound + d.delay));
        // The directional term is already in m, so it also counts towards the channel levels that
        // drive compression. The factor 1000000 is 120 dB: a microphone at -55.4 dB, 50 dB input
        // and 21 dB preamp give 61.6 dB.
        x[k] = lin(m - 74.0 + level) * 1000000.0 * lin(d.preamp);
    }

    double gr[kChannels];
    for (int ch = 0; ch < kChannels; ++ch) {
        double s = 0.0;
        for (int k = 0; k < kPoints; ++k)
            s += x[k] * ear.mask[ch][k];
        // The masked sum over the channel is compared with a reference that moves with the
        // threshold, so lv is the number of dB above it.
        const double lv = db(s / 8976.0) + (40.0 - d.threshold[ch]);
        // 20 dB above threshold at ratio 4 gives -20 * (1 - 1/4) = -15 dB. Ratio 1 gives zero at
        // any level, and so does a level at or below the threshold.
        gr[ch] = lv > 0.0 ? -lv * (1.0 - 1.0 / d.ratio[ch]) : 0.0;
    }

    const double* e = d.band;
    // The grouping of bands by channel (2, 2, 4, 4) ties each band to the gain reduction of one
    // channel. The lowest band carries a further fixed 12 dB cut.
    const double b[12] = {e[0] - 12 + gr[0], e[1] + gr[0], e[2] + gr[1],  e[3] + gr[1],
                          e[4] + gr[2],      e[5] + gr[2], e[6] + gr[2],  e[7] + gr[2],
                          e[8] + gr[3],      e[9] + gr[3], e[10] + gr[3], e[11] + gr[3]};
    double q[kPoints];
    // Overlapping bands add as amplitudes, not as dB. With both band steps at 12 and no
    // compression, point 0 has -28 - 2 = -30 dB and -16 - 13 = -29 dB, which add to about -23.5
    // dB.
    for (int k = 0; k <= 11; ++k)
        q[k] = db(lin(b[0] + kShape1[k]) + lin(b[1] + kShape2[k]));
    for (int k = 12; k <= 19; ++k)
        q[k] = db(lin(b[1] + kShape2[k]));
    for (int k = 20; k <= 25; ++k)
        q[k] = db(lin(b[1] + kShape2[k]) + lin(b[2] + kShape3[k - 20]));
    for (int k = 26; k <= 28; ++k)
        q[k] = db(lin(b[2] + kShape3[k - 20]));
    for (int k = 29; k <= 32; ++k)
        q[k] = db(lin(b[2] + kShape3[k - 20]) + lin(b[3] + kShape4[k - 29]));
    // From here on the bands are flat, and up to point 48 a single averaged point joins one band
    // to the next.
    for (int k = 33; k <= 37; ++k)
        q[k] = b[3];
    q[38] = (b[3] + b[4]) / 2;
    for (int k = 39; k <= 41; ++k)
        q[k] = b[4];
    q[42] = (b[4] + b[5]) / 2;
    q[43] = q[44] = b[5];
    q[45] = (b[5] + b[6]) / 2;
    q[46] = q[47] = b[6];
    q[48] = (b[6] + b[7]) / 2;
    for (int k = 49; k <= 51; ++k)
        q[k] = b[7];
    for (int k = 52; k <= 55; ++k)
        q[k] = b[8];
    for (int k = 56; k <= 58; ++k)
        q[k] = b[9];
    for (int k = 59; k <= 61; ++k)
        q[k] = b[10];
    for (int k = 62; k <= 64; ++k)
        q[k] = b[11];

    // The ceiling before the receiver curve; level 1 leaves it at 883883, level 0 raises it by 3
    // dB.
    const double ymax = 883883.0 * lin(d.mpo_offset);
    float r[kPoints];
    for (int k = 0; k < kPoints; ++k) {
        // Matrix gain is subtracted, so a larger value means a quieter output.
        double y = x[k] * lin(-p.matrix_gain[prog] + 58.0 + d.volume + q[k]);
        // Comparing this way round lets a value that is not a number through, so that the finite
        // check below can refuse it instead of it turning into ymax.
        if (ymax < y)
            y = ymax;
        r[k] = static_cast<float>(db(y / 32000.0) + ear.rec[k] - 21.0);
    }
    // Runs in place, so r[k - 1] is already smoothed and the result depends on going upwards. The
    // weights add up to 3, which keeps a uniform shift in dB unchanged; the two end points stay
    // unsmoothed.
    for (int k = 1; k < kPoints - 1; ++k)
        r[k] = static_cast<float>((1.0561 * r[k - 1] + r[k] + 0.9439 * r[k + 1]) / 3.0);

    // Checked before anything is copied out, so a refusal leaves the caller's array alone.
    for (float v : r)
        if (!std::isfinite(v))
            return false;
    std::copy(std::begin(r), std::end(r), std::begin(out));
    return true;
}

bool finite_target(const Sonnik_Target& t) {
    for (int i = 0; i < kTargetPoints; ++i)
        if (!std::isfinite(t.sng50[i]) || !std::isfinite(t.sng80[i]))
            return false;
    return true;
}

// Clamping in double first keeps the cast in range. The value must be finite, and any fraction
// left is cut off.
int16_t to_step(double v, int lo, int hi) {
    return static_cast<int16_t>(std::clamp(v, static_cast<double>(lo), static_cast<double>(hi)));
}

} // namespace

double frequency(int k) {
    return 198.425 * std::pow(2.0, k / 12.0);
}

void load_defaults(EarModel& ear) {
    for (int k = 0; k < kPoints; ++k) {
        ear.mic[k] = kDefaultMic[k];
        ear.rec[k] = static_cast<float>(10.0 + kDefaultReceiver[k]);
    }
    // Points outside a channel count for a millionth of their amplitude instead of nothing.
    for (int ch = 0; ch < kChannels; ++ch)
        for (int k = 0; k < kPoints; ++k)
            ear.mask[ch][k] = k >= kChannelFirst[ch] && k <= kChannelLast[ch] ? 1.0f : 0.000001f;
}

int16_t calc_response(const Sonnik_Params& params, const Sonnik_Config& config, int16_t program,
                      const EarModel& ear, int16_t input_level, Sonnik_Response& response) {
    // Must come first, since the program number indexes the arrays of the parameter record.
    if (program < 0 || program >= SONNIK_PROGRAMS)
        return jvBadArgument;
    float r[kPoints];
    if (!model(params, config, program, ear, input_level, r))
        return jvBadArgument;
    for (int k = 0; k < kPoints; ++k)
        response.element[k] = r[k];
    return jvOK;
}

int16_t auto_fit(Sonnik_Params& params, Sonnik_Config& config, int16_t& active_program,
                 const EarModel& ear, const Sonnik_Target& target, Sonnik_Response& response) {
    if (!finite_target(target))
        return jvBadArgument;

    // Work on copies, so that a refusal part way leaves the caller's records as they were.
    Sonnik_Params p = params;
    Sonnik_Config c = config;
    float r[kPoints];
    // Captures p, c and r by reference: a call sees the latest edits and overwrites r, which the
    // helpers below read when they are called.
    auto calc = [&](double level) { return model(p, c, 0, ear, level, r); };
    const auto t50 = [&](int i) { return static_cast<double>(target.sng50[i]); };
    const auto t80 = [&](int i) { return static_cast<double>(target.sng80[i]); };

    // 1. Reserve gain: the fit runs with the volume control turned down by it.
    const int16_t vc_map = c.VC_MAP;
    const int16_t vc_pos = c.VC_pos;
    c.VC_MAP = 1;
    // A reserve gain of 10 gives trunc(6.67) = 6 steps, or 9 dB down. Without a mapped control the
    // position is 0, which cancels the VC_MAP set above.
    c.VC_pos = vc_map != 0 ? static_cast<int16_t>(std::trunc(target.ResGain / 1.5)) : 0;
    p.Noise_Reduction[0] = 0;
    p.MPO_level[0] = 1;
    // Full bands, zero matrix gain and ratio 1 form the starting point from which the later stages
    // cut.
    for (int b = 0; b < 12; ++b)
        set_band_step(p, b, kMaxBandStep);
    p.matrix_gain[0] = 0;
    p.CA_threshold[0] = p.CB_threshold[0] = p.CC_threshold[0] = p.CD_threshold[0] = 2;
    p.CA_ratio[0] = p.CB_ratio[0] = p.CC_ratio[0] = p.CD_ratio[0] = 0;

    // 2. Matrix gain from the smallest excess between 250 and 4000 Hz. A negative matrix
    // gain cannot be held by the instrument (its coarse step has three bits), so it is limited
    // at 0 as well: the steps below then fit the gain the instrument will really have.
    if (!calc(50))
        return jvBadArgument;
    // The start value also caps the result: the matrix gain cannot exceed 37 + 4 = 41.
    double m = 37;
    for (int i = 1; i <= 8; ++i) {
        // Targets are gains, so the wanted output is the target plus the 50 dB input. A smallest
        // excess of 33.6 gives m = 33 and a matrix gain of 37.
        const double e = r[kTargetPoint[i]] - (t50(i) + 50);
        if (e < m)
            m = std::trunc(e);
    }
    p.matrix_gain[0] = to_step(std::trunc(m + 4), 0, 47);

    // 3. Band gains, each cut to the excess at its own points.
    if (!calc(50))
        return jvBadArgument;
    const auto h = [&](int point, double t) { return r[point] - (t + 50); };
    // All twelve excesses come from one response, before a band is cut. Points between two target
    // frequencies use interpolated targets, for example a quarter of the way from 4000 to 6000 Hz
    // at point 54.
    const double excess[12] = {
        h(4, t50(1)),
        h(16, t50(2)),
        h(28, t50(4)),
        h(35, t50(5)),
        h(40, t50(6)),
        h(44, (t50(6) + t50(7)) / 2),
        h(47, t50(7)),
        h(50, (t50(7) + t50(8)) / 2),
        (h(52, t50(8)) + h(54, t50(8) + (t50(9) - t50(8)) / 4)) / 2,
        h(57, t50(8) + (t50(9) - t50(8)) / 2),
        h(60, t50(9)),
        h(63, t50(10)),
    };
    for (int b = 0; b < 12; ++b) {
        // No cut may be within 100 dB of a target far off the response; the nearest cut
        // is taken then rather than none.
        double best = std::numeric_limits<double>::infinity();
        int cut = 0;
        for (int cc = 0; cc <= kMaxBandStep; ++cc) {
            // An excess of 9.3 dB leaves trunc(-1.3) = -1 for cut 4 and trunc(0.7) = 0 for cut 5,
            // so cut 5 wins and the step becomes 15. On a tie the smaller cut stays, and a
            // negative excess ends at no cut.
            const double v = std::fabs(std::trunc(2.0 * cc - excess[b]));
            if (v < best) {
                best = v;
                cut = cc;
            }
        }
        set_band_step(p, b, to_step(kMaxBandStep - cut, 0, kMaxBandStep));
    }

    // 4. Compression ratios at 80 dB input, channel after channel.
    const auto sq = [&](int point, int i) {
        const double e = r[point] - (t80(i) + 80);
        return e * e;
    };
    // The points judged lie inside the channel being fitted. r has to hold an 80 dB response at
    // this time.
    const auto error = [&](int ch) {
        switch (ch) {
        case 0:
            return sq(16, 2);
        case 1:
            return sq(28, 4) + sq(35, 5);
        case 2:
            return sq(40, 6) + sq(47, 7);
        default:
            return sq(52, 8) + sq(59, 9);
        }
    };
    // A channel keeps its best step while the next is fitted, and the channels still to come
    // remain at ratio 1.
    for (int ch = 0; ch < kChannels; ++ch) {
        set_ratio_step(p, ch, 0);
        if (!calc(80))
            return jvBadArgument;
        double best = error(ch);
        int16_t best_step = 0;
        for (int16_t s = 1; s <= kMaxRatioStep; ++s) {
            set_ratio_step(p, ch, s);
            if (!calc(80))
                return jvBadArgument;
            // The strict comparison keeps the lowest ratio among equal errors.
            if (const double err = error(ch); err < best) {
                best = err;
                best_step = s;
            }
        }
        // r still belongs to the last step tried, not to this one, until the next calc.
        set_ratio_step(p, ch, best_step);
    }

    // 5. The volume control as the user left it.
    c.VC_MAP = vc_map;
    c.VC_pos = vc_pos;

    // 6. Output limit from the 90 dB response around 1 to 2 kHz.
    if (!calc(90))
        return jvBadArgument;
    const double a = std::trunc((static_cast<double>(r[28]) + r[36] + r[44]) / 3.0);
    // Measured with MPO level 1, hence the + 1: a mean of 101 against a target of 90 gives
    // trunc(5.5) + 1 = 6. The response handed back below is this same curve, from before the new
    // level.
    p.MPO_level[0] = to_step(std::trunc((a - target.MPO) / 2.0) + 1, 0, kMaxMpoLevel);

    params = p;
    config = c;
    active_program = 0;
    for (int k = 0; k < kPoints; ++k)
        response.element[k] = r[k];
    return jvOK;
}

bool to_tenths(const Sonnik_Response& response, Sonnik_Response_Int& tenths) {
    int16_t out[kPoints];
    for (int k = 0; k < kPoints; ++k) {
        const double v = std::trunc(static_cast<double>(response.element[k]) * 10.0);
        // Written as a negated range test so that a value that is not a number is refused too. All
        // points are converted before the first is written.
        if (!(v >= std::numeric_limits<int16_t>::min() && v <= std::numeric_limits<int16_t>::max()))
            return false;
        out[k] = static_cast<int16_t>(v);
    }
    for (int k = 0; k < kPoints; ++k)
        tenths.element[k] = out[k];
    return true;
}

} // namespace sonnik_model
