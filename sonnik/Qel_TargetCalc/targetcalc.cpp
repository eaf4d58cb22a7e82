#include "targetcalc.h"

#include <algorithm>
#include <cmath>

namespace qel_targetcalc {
namespace {

constexpr int kMinThreshold = -20;
constexpr int kMaxThreshold = 120;
constexpr int kMinMeasured = -9; // -20..-10 mark a frequency that was not measured
constexpr int kMinUcl = 0;
constexpr int kMaxUcl = 130;
constexpr int kResGain = 10;

// Loudness tables by 5 dB HL step, 0 to 124 dB HL.
constexpr int kSteps = 25;
constexpr double kL0[kSteps] = {0,  0,  0,  0,  0,  3,  6,  9,  12, 15, 18, 21, 24,
                                29, 33, 38, 41, 45, 49, 53, 57, 61, 65, 69, 74};
constexpr double kL1[kSteps] = {0,    0,    0,    0,    0,    4.2,  9.4,  12.6, 16.8,
                                21.0, 24.2, 29.4, 33.6, 37.4, 40.2, 44.0, 46.4, 49.8,
                                52.6, 56.0, 58.8, 62.2, 65.0, 68.0, 70.0};
constexpr double kL2[kSteps] = {0,    0,    0,    0,    0,    1.5,  3.0,  4.5,  6.0,
                                8.1,  10.5, 12.6, 15.6, 19.4, 22.5, 26.6, 29.0, 33.0,
                                36.6, 40.4, 44.4, 48.1, 49.5, 55.1, 58.0};

constexpr double kOffset50[kFrequencies] = {-20, -16, -6, -3, 1, 0, -1, 0, -2, -17, -32};

// Thresholds below 0 dB HL lie below the tables and are read as 0 dB HL, where the tables
// give no compression either. The filled curve can also drift past 124 dB HL (a segment keeps
// the truncation of the one before it), and reads the last entry then.
int step_of(int threshold) {
    return std::clamp(threshold / 5, 0, kSteps - 1);
}

} // namespace

int16_t TargetCalc::SetAudiogram(const Qel_Audiogram& audiogram) {
    std::array<int, kFrequencies> t{};
    for (int i = 0; i < kFrequencies; ++i) {
        t[i] = audiogram.element[i];
        if (t[i] < kMinThreshold || t[i] > kMaxThreshold)
            return tarBadArgument;
    }
    if (audiogram.speechUCL < kMinUcl || audiogram.speechUCL > kMaxUcl)
        return tarBadArgument;

    std::array<int, kFrequencies> measured{};
    int count = 0;
    for (int i = 0; i < kFrequencies; ++i)
        if (t[i] >= kMinMeasured)
            measured[count++] = i;

    std::array<int, kFrequencies> h{};
    if (count == 1) {
        h.fill(t[measured[0]]);
    } else if (count > 1) {
        const int first = measured[0];
        for (int i = 0; i <= first; ++i)
            h[i] = t[first];
        for (int n = 0; n + 1 < count; ++n) {
            const int a = measured[n];
            const int b = measured[n + 1];
            if (b - a == 1) {
                h[b] = t[b];
                continue;
            }
            // Each segment starts from the value already built at its start, so truncation
            // may leave its end off the measured value; the curve keeps that on purpose.
            const int step = (t[b] - t[a]) / (b - a);
            for (int j = a; j < b; ++j)
                h[j + 1] = h[j] + step;
        }
        const int last = measured[count - 1];
        for (int i = last; i < kFrequencies; ++i)
            h[i] = t[last];
    }

    raw_ = audiogram;
    filled_ = h;
    return tarOK;
}

void TargetCalc::Calculate(Qel_Target& target) const {
    const auto& h = filled_;
    const double s = h[2] + h[4] + h[6];
    Qel_Target out{};
    for (int i = 0; i < kFrequencies; ++i) {
        const double t50 = 0.05 * s + 0.31 * h[i] + kOffset50[i];
        const int j = step_of(h[i]);
        const double v = 1.0 / (1.0 - (kL1[j] - kL0[j]) / 15.0);
        const double w = 1.0 / (1.0 - (kL0[j] - kL2[j]) / 15.0);
        const double cr = (v + w) / 2.0;
        out.tar50[i] = static_cast<float>(t50);
        out.tar80[i] = static_cast<float>(t50 - (1.0 - 1.0 / cr) * 15.0);
    }
    const int ucl = raw_.speechUCL;
    // Halving rounded down; h[4] + 115 is never negative here.
    out.MPO = static_cast<int16_t>(ucl >= 50 ? ucl + 15 : (h[4] + 115) / 2 + 15);
    out.ResGain = kResGain;
    target = out;
}

} // namespace qel_targetcalc
