// The device quantities of a state and the checks that stand before a memory image.
#include "rundle/quantities.h"

#include <algorithm>
#include <cmath>

#include "rundle/errors.h"
#include "rundle/numerics.h"

namespace rundle {
namespace {

constexpr double kFloor = 1e-6;
constexpr double kQ19Unit = 0x1p-19;
// The calibration values of a device whose microphone and output were never calibrated.
constexpr double kMicrophoneReference = 6.558;
constexpr double kOutputReference = 2.607;

double Linear(double db) {
    return std::pow(10.0, db / 20);
}

double AtLeastFloor(double v) {
    return std::isnan(v) ? v : std::max(v, kFloor);
}

// The period word of a tone generator at the device's 32 kHz tone clock. A frequency that is
// negative or not a number has no period: it reads as one the checks refuse.
int TonePeriod(double frequency) {
    if (frequency == 0)
        return 0;
    if (!(frequency > 0))
        return -1;
    const double period = std::round(32000.0 / frequency) - 1;
    return static_cast<int>(std::clamp(period, 0.0, 1e6));
}

void InputReferred(const ChannelState& c, ChannelQuantities* q) {
    q->lower = AtLeastFloor(Linear(c.lowerThreshold));
    q->lowerLog2 = std::log2(q->lower);
    q->upper = AtLeastFloor(Linear(c.upperThreshold));
    q->lowLevelGain = AtLeastFloor(Linear(c.lowLevelGain));
    q->highLevelGain = AtLeastFloor(Linear(c.highLevelGain));
    if (c.squelchOn) {
        q->squelch = AtLeastFloor(Linear(c.squelchThreshold));
        q->squelchReciprocal = kQ19Unit / q->squelch;
    } else {
        q->squelch = 1.0;
        q->squelchReciprocal = kQ19Unit;
    }
}

void DeviceReferred(const ChannelState& c, double gain, double squelchGain, ChannelQuantities* q) {
    q->deviceLower = std::min(q->lower * gain, 1.0);
    q->deviceUpper = std::min(q->upper * gain, 1.0);
    q->deviceHighLevelGain =
        q->deviceLower > 0 && q->deviceUpper > 0
            ? q->lowLevelGain * std::exp2(std::log2(q->deviceUpper / q->deviceLower) * c.slope)
            : q->lowLevelGain;
    if (c.squelchOn) {
        q->deviceSquelch = std::clamp(q->squelch * squelchGain, kQ19Unit, 1.0);
        q->deviceSquelchReciprocal = kQ19Unit / q->deviceSquelch;
    } else {
        q->deviceSquelch = 1.0;
        q->deviceSquelchReciprocal = kQ19Unit;
    }
}

// The wideband gain in dB with the microphone correction, and then the output correction.
void WidebandGain(const DeviceState& state, const OwnPages& own, const Environment& env,
                  double* withoutOutput, double* full) {
    double db = state.widebandGain;
    if (env.useCalibration) {
        const double c = own.Float(fields::kMicCalibration);
        if (c >= -50)
            db += kMicrophoneReference - c;
        else if (!env.microphone.empty())
            db += env.microphoneAtCalibration + kMicrophoneReference - c;
    }
    *withoutOutput = db;
    if (env.useCalibration) {
        const double r = own.Float(fields::kOutputCalibration);
        if (r <= 50)
            db += kOutputReference - r;
        else if (!env.output1.empty())
            db += env.output1AtCalibration + kOutputReference - r;
    }
    *full = db;
}

// A coefficient as the device holds it: the nearest Q14 word.
double Q14(double x) {
    return std::round(x * 16384);
}

bool InRange(double x) {
    const double w = Q14(x);
    return w > -32768 && w < 32768;
}

// The denominator 1 + a1 z^-1 + a2 z^-2 in the device's words has both poles inside the unit
// circle: |a2| < 1 and |a1| < 1 + a2. Testing a2 alone would let a real pole outside pass.
bool Stable(double a1, double a2) {
    const double w1 = Q14(a1), w2 = Q14(a2);
    return w2 < 16384 && w2 > -16384 && std::abs(w1) < 16384 + w2;
}

HRESULT CheckBlock(const Biquad& b, const char* name, const char* progId) {
    for (double c : {b.b0, b.b1, b.b2, b.a0, b.a1, b.a2})
        if (!InRange(c))
            return Error(Code::CoefficientRange, E_RUNDLE_STABILITY, progId, name);
    if (!Stable(b.a1, b.a2))
        return Error(Code::Stability, E_RUNDLE_STABILITY, progId, name);
    return S_OK;
}

} // namespace

HRESULT ComputeQuantities(const DeviceState& state, const OwnPages& own, const Environment& env,
                          Variant variant, Quantities* out, const char* progId) {
    Quantities q;

    // A part whose clock page holds no clock (one never calibrated) gives no frequency scale:
    // every response and detector level would be NaN and every threshold would saturate.
    if (!UsableClock(own))
        return Error(Code::Configuration, E_RUNDLE, progId);

    // 1. Band split and channel count.
    if (DesignBandSplit(state, SampleRate(own), &q.bandSplit) != Design::Ok)
        return Error(Code::TooFewCrossoverElements, E_RUNDLE, progId);
    q.channelCount = state.twoChannels ? 2 : 1;

    // 2. Input-referred linear values.
    for (std::size_t c = 0; c < 2; ++c)
        InputReferred(state.channel[c], &q.channel[c]);

    // 3. Detector gains and device-referred levels.
    if (variant == Variant::MemoryImage || env.sourceType == fINPUT_SINE) {
        if (HRESULT hr = ComputeDetectorGains(state, own, env, q.bandSplit, &q.detectors, progId);
            FAILED(hr))
            return hr;
        for (std::size_t c = 0; c < 2; ++c)
            DeviceReferred(state.channel[c], q.detectors.channel[c], q.detectors.squelch[c],
                           &q.channel[c]);
    }
    if (q.channelCount < 2) {
        ChannelQuantities& missing = q.channel[1];
        missing.lowLevelGain = missing.highLevelGain = missing.deviceHighLevelGain = 1.0;
        missing.deviceLower = missing.deviceUpper = 0.0;
        missing.deviceSquelch = 1.0;
        missing.deviceSquelchReciprocal = kQ19Unit;
    }

    // 4. Volume control.
    q.volumeControlGain = Linear(state.volumeLevel);

    // 5. Wideband gain.
    double withoutOutputDb = 0, fullDb = 0;
    WidebandGain(state, own, env, &withoutOutputDb, &fullDb);
    q.widebandGainUncorrectedOutput = Linear(withoutOutputDb);
    constexpr double kWidebandLimit = 32.0;
    q.widebandGain = std::min(Linear(fullDb), kWidebandLimit);
    q.widebandGainPage8 = q.widebandGain;
    if (state.externalVolumeControl && env.useCalibration) {
        const auto range = own.Unsigned(fields::kVolumeControlRange);
        if (range > 0)
            q.widebandGainPage8 =
                std::min(q.widebandGain * 255.0 / static_cast<double>(range), kWidebandLimit);
    }

    // 6. Output AGC.
    q.agcoLevel = Linear(state.agcoLevel);
    if (state.agcoOn) {
        double threshold = q.agcoLevel;
        if (env.useCalibration)
            threshold *=
                kInverseSqrt2 * DetectorScale(state.agcoSlowRelease - state.agcoSlowAttack);
        q.agcoThreshold = std::clamp(threshold, kFloor, 1.0);
        q.agcoThresholdLog2 = std::log2(q.agcoThreshold);
    } else {
        q.agcoThreshold = 1.0;
        q.agcoThresholdLog2 = 0.0;
    }

    // 7. Output limits.
    q.outputLimitPositive = std::min(state.outputLimitPositive, 1.0);
    q.outputLimitNegative = std::max(state.outputLimitNegative, -1.0);

    // 8. Level reference.
    if (state.levelReferenceGiven) {
        q.levelReferenceFlag = state.levelReferenceFlag;
        q.levelReference = state.levelReference;
    } else if (own.Flag(63, fields::kLevelReferenceFlag)) {
        q.levelReferenceFlag = 1;
        q.levelReference = static_cast<int>(own.Signed(fields::kLevelReference));
    } else {
        q.levelReferenceFlag = 1;
        q.levelReference = 10000;
    }

    // 9. Tone generators.
    const Tone* tones[] = {&state.tone, &state.memoryTone, &state.thirdTone};
    for (std::size_t i = 0; i < q.tones.size(); ++i) {
        q.tones[i].level = Linear(tones[i]->level);
        q.tones[i].period = TonePeriod(tones[i]->frequency);
        q.tones[i].frequency = tones[i]->frequency;
    }

    *out = q;
    return S_OK;
}

HRESULT RunChecks(const DeviceState& state, const Quantities& q, const char* progId) {
    // 1. The I/O curve of each channel in use.
    static constexpr const char* kChannelNames[] = {"channel 1", "channel 2"};
    for (std::size_t c = 0; c < static_cast<std::size_t>(std::clamp(q.channelCount, 0, 2)); ++c) {
        const ChannelQuantities& ch = q.channel[c];
        const ChannelState& s = state.channel[c];
        const char* name = kChannelNames[c];
        Code code{};
        if (!(ch.upper >= ch.lower))
            code = Code::UpperBelowLower;
        else if (!(s.slope <= 0 && s.slope >= -1))
            code = Code::CompressionRatio;
        else if (!(ch.lowLevelGain <= 127))
            code = Code::LowLevelGain;
        else if (!(ch.highLevelGain <= 127))
            code = Code::HighLevelGain;
        else if (ch.upper == ch.lower && ch.lowLevelGain != ch.highLevelGain)
            code = Code::IoCurve;
        else if (s.squelchOn && ch.lower < ch.squelch)
            code = Code::LowerBelowSquelch;
        else
            continue;
        return Error(code, E_RUNDLE_STABILITY, progId, name);
    }

    // 2. Output gains and the HRX thresholds.
    if (!(Linear(state.widebandGain) <= 32))
        return Error(Code::WidebandGain, E_RUNDLE_STABILITY, progId);
    if (!(q.volumeControlGain <= 1.0))
        return Error(Code::VolumeLevel, E_RUNDLE_STABILITY, progId);
    for (int t : state.hrxThresholds)
        if (t < 0 || t > 32767)
            return Error(Code::HrxThresholds, E_RUNDLE_STABILITY, progId);

    // 3. Every enabled filter block, then the band split's first section.
    const std::pair<const Biquad*, const char*> blocks[] = {
        {&state.prefb0, "prefb0"},
        {&state.prefb1, "prefb1"},
        {&state.stages[kPreAgco1], "preAGCo1"},
        {&state.stages[kPreAgco2], "preAGCo2"},
        {&state.stages[kPreAgco3], "preAGCo3"},
        {&state.stages[kPreAgco4], "preAGCo4"},
        {&state.stages[kPostAgco1], "postAGCo1"},
        {&state.stages[kPostAgco2], "postAGCo2"},
    };
    for (const auto& [block, name] : blocks)
        if (block->enable)
            if (HRESULT hr = CheckBlock(*block, name, progId); FAILED(hr))
                return hr;
    if (q.bandSplit.active && q.bandSplit.order > 1) {
        const Biquad& lpl = q.bandSplit.sections[0];
        if (!InRange(lpl.a1))
            return Error(Code::CoefficientRange, E_RUNDLE_STABILITY, progId, "lpl");
        if (!Stable(lpl.a1, lpl.a2))
            return Error(Code::Stability, E_RUNDLE_STABILITY, progId, "lpl");
    }

    // 4. Tone periods fit their 9 bits.
    for (const auto& tone : q.tones)
        if (tone.period < 0 || tone.period >= 512)
            return Error(Code::ToneFrequency, E_RUNDLE, progId);
    return S_OK;
}

} // namespace rundle
