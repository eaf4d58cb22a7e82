// The two graph calculators: the crossover curve of the band split and the whole signal path
// ("System") at a frequency and an input level.
#include "rundle/graphs.h"

#include <algorithm>
#include <cmath>

#include "rundle/detectors.h"
#include "rundle/errors.h"
#include "rundle/numerics.h"
#include "rundle/transducers.h"

namespace rundle {

namespace {

// Where the curve would fall to minus infinity (no band, DC, a zero of a stage).
constexpr double kFloorDb = -200.0;

// Zero, negative and NaN values fail the comparison and give the floor. A value of 0.5 gives about
// -6.02 dB, while 1e-12, at -240 dB, is raised to -200.
double Db(double value) {
    return value > 0 ? std::max(20 * std::log10(value), kFloorDb) : kFloorDb;
}

double Scale(int attack, int release) {
    return DetectorScale(release - attack);
}

// Keeps references to the own pages and the environment and the bare progId pointer, so these must
// outlive the calculator. The state is copied, so later edits by the caller wait for the next
// Prepare.
class Calculator : public GraphCalculator {
public:
    Calculator(const OwnPages& own, const Environment& env, const char* progId)
        : own_(own), env_(env), progId_(progId) {}

    HRESULT Prepare(const DeviceState& state) override {
        // Cleared first, so that a Prepare that fails halfway leaves the point methods answering
        // NotInitialised instead of mixing the new state with old quantities.
        prepared_ = false;
        state_ = state;
        fs_ = SampleRate(own_);
        // The quantities are those of this source type; a later change waits for the next
        // Prepare.
        sourceType_ = env_.sourceType;
        // The cached point was built with the previous sample rate, so it is dropped even if the
        // next frequency is the same.
        havePoint_ = false;
        if (HRESULT hr = ComputeQuantities(state_, own_, env_, Variant::Graph, &q_, progId_);
            FAILED(hr))
            return hr;
        if (HRESULT hr = RunChecks(state_, q_, progId_); FAILED(hr))
            return hr;
        PrepareOffsets();
        prepared_ = true;
        return S_OK;
    }

    HRESULT CalcPoint(double level, double frequency, int channel, double* result) override {
        if (!prepared_)
            return Error(Code::NotInitialised, E_RUNDLE, progId_);
        // Stepping the level at one frequency reuses the point; the match is exact, with no
        // tolerance.
        if (!havePoint_ || frequency != lastPoint_.frequency) {
            lastPoint_ = MakePoint(frequency, fs_);
            havePoint_ = true;
        }
        return Calc(level, lastPoint_, channel, result);
    }

    HRESULT CalcPointByFreqIndex(double level, int index, int channel, double* result) override {
        if (!prepared_)
            return Error(Code::NotInitialised, E_RUNDLE, progId_);
        if (index < 0 || static_cast<std::size_t>(index) >= env_.grid.size())
            return Error(Code::BadFrequencyIndex, E_RUNDLE_RANGE, progId_);
        // The grid keeps its frequencies; the angles follow the rate of the last Prepare.
        return Calc(level, MakePoint(env_.grid[static_cast<std::size_t>(index)].frequency, fs_),
                    channel, result);
    }

protected:
    virtual void PrepareOffsets() {}
    virtual HRESULT Calc(double level, const Point& p, int channel, double* result) = 0;

    const OwnPages& own_;
    const Environment& env_;
    const char* progId_;
    DeviceState state_;
    Quantities q_;
    double fs_ = 32000;
    InputTypeConstants sourceType_ = fINPUT_SINE;
    bool prepared_ = false;

private:
    bool havePoint_ = false;
    Point lastPoint_;
};

class CrossoverGraph final : public Calculator {
public:
    using Calculator::Calculator;

private:
    // The level in dB becomes a factor on the band's value: level 20 multiplies by 10 and so lifts
    // the curve by 20 dB, unless the floor takes hold.
    HRESULT Calc(double level, const Point& p, int channel, double* result) override {
        if (channel != 0 && channel != 1)
            return Error(Code::ChannelNumber, E_RUNDLE, progId_);
        *result = Db(BandValue(q_.bandSplit, p, channel) * std::pow(10.0, level / 20));
        return S_OK;
    }
};

class SystemGraph final : public Calculator {
public:
    using Calculator::Calculator;

private:
    void PrepareOffsets() override {
        inputOffset_ = InputOffset(state_, own_, env_);
        outputOffset_ = OutputOffset(state_);
        outputCalibration_ = OutputCalibration(own_, env_);
    }

    // The channel's gain on its I/O curve for detector level v and squelch level u.
    static double Curve(double v, double u, bool squelchOn, double squelch, double lower,
                        double upper, double lowGain, double highGain, double slope) {
        // Tested before the thresholds, because v may come from the wideband detector and lie high
        // while the channel's own u is under its squelch. The gain falls in proportion to u:
        // lowGain at the squelch level, lowGain / 2 at half of it.
        if (squelchOn && u <= squelch)
            return lowGain * u / squelch;
        if (v <= lower)
            return lowGain;
        if (v >= upper)
            return highGain;
        // A straight line in log terms, lowGain * (v / lower)^slope. With lower 0.01, v 0.04 and
        // slope -0.5 the exponent is 2 * -0.5 = -1, which halves lowGain.
        return lowGain * std::exp2((std::log2(v) - std::log2(lower)) * slope);
    }

    HRESULT Calc(double x, const Point& p, int channel, double* result) override {
        if (channel < 0 || channel > 3)
            return Error(Code::ChannelNumber, E_RUNDLE, progId_);
        const DeviceState& s = state_;
        const bool sine = sourceType_ == fINPUT_SINE;

        // 1-2: the input, clipped where it would drive the converter beyond -3 dB.
        const TransducerTable input = s.telecoil ? env_.Telecoil() : env_.microphone;
        double d = ValueOr0(input, p.frequency) + inputOffset_ + x;
        if (d > -3) {
            // The excess comes off x too, so that inputLevel describes the same clipped input as
            // d. With a table value of -30, no offset and x = 40, d is 10, so x drops by 13 to 27
            // and d becomes -3.
            x -= d + 3;
            d = -3;
        }
        const double inputLevel = std::pow(10.0, x / 20);
        const double signal = std::pow(10.0, (d - outputOffset_) / 20) * Magnitude(s.prefb0, p) *
                              Magnitude(s.prefb1, p);

        // 3-4
        const double wideband =
            s.agcFlag && sine ? signal * Scale(s.widebandSlowAttack, s.widebandSlowRelease) : 0;
        // Without a split the whole signal goes to the first band and the second stays zero. The
        // values are complex so that the phases of the two filters count when the bands are added.
        std::array<std::complex<double>, 2> band{signal, 0.0};
        if (q_.bandSplit.active)
            band = {signal * q_.bandSplit.Low(p), signal * q_.bandSplit.High(p)};

        // 5-6
        std::complex<double> sum = 0;
        for (int c = 0; c < q_.channelCount && c < 2; ++c) {
            const auto i = static_cast<std::size_t>(c);
            const ChannelState& ch = s.channel[i];
            const ChannelQuantities& cq = q_.channel[i];
            double g;
            // A sine is measured through the detectors at this frequency, so its levels are held
            // against the device thresholds. Other sources use the nominal input level against the
            // input thresholds, the same level for both channels.
            if (sine) {
                const double magnitude = std::abs(band[i]);
                const double v = ch.useWidebandDetector
                                     ? wideband
                                     : magnitude * Scale(ch.slowAttack, ch.slowRelease);
                const double u =
                    ch.squelchOn ? magnitude * Scale(ch.squelchAttack, ch.squelchRelease) : 0;
                g = Curve(v, u, ch.squelchOn, cq.deviceSquelch, cq.deviceLower, cq.deviceUpper,
                          cq.lowLevelGain, cq.deviceHighLevelGain, ch.slope);
            } else {
                g = Curve(inputLevel, inputLevel, ch.squelchOn, cq.squelch, cq.lower, cq.upper,
                          cq.lowLevelGain, cq.highLevelGain, ch.slope);
            }
            sum += band[i] * g;
        }
        double value = std::abs(sum);
        // Counts through the enumerators, so kPreAgco1 to kPreAgco4 must stay consecutive.
        for (int k = kPreAgco1; k <= kPreAgco4; ++k)
            value *= Magnitude(s.stages[static_cast<std::size_t>(k)], p);

        // 7-9
        value *= q_.volumeControlGain *
                 (channel == 1 ? q_.widebandGainUncorrectedOutput : q_.widebandGain);
        if (s.agcoOn) {
            const double reading = value * Scale(s.agcoSlowAttack, s.agcoSlowRelease);
            // Scaling by threshold / reading brings the reading down to exactly the threshold:
            // with threshold 0.5 and reading 2 the value is quartered.
            if (reading > q_.agcoThreshold)
                value *= q_.agcoThreshold / reading;
        }
        value *= Magnitude(s.stages[kPostAgco1], p) * Magnitude(s.stages[kPostAgco2], p);
        // A sine's RMS is its peak over the square root of two, so a limit of 1 caps the value at
        // about 0.707. The cap follows the post-AGCO stages because their gain can lift the value
        // again.
        value = std::min(value, q_.outputLimitPositive * kInverseSqrt2);

        // 10
        double r = Db(value) + ValueOr0(env_.output1, p.frequency) +
                   (channel == 1 ? 2.607 : outputCalibration_);
        if (Present(env_.output2))
            r = std::min(r, ValueOr0(env_.output2, p.frequency));
        *result = r;
        return S_OK;
    }

    double inputOffset_ = 0, outputOffset_ = 0, outputCalibration_ = 0;
};

} // namespace

// The caller must run Prepare on the new calculator before asking for points. An unknown number
// leaves *out as it was.
HRESULT CreateGraphCalculator(int number, const OwnPages& own, const Environment& env,
                              const char* progId, std::unique_ptr<GraphCalculator>* out) {
    switch (number) {
    case 0:
        *out = std::make_unique<SystemGraph>(own, env, progId);
        return S_OK;
    case 1:
        *out = std::make_unique<CrossoverGraph>(own, env, progId);
        return S_OK;
    default:
        return Error(Code::BadGraphNumber, E_RUNDLE, progId);
    }
}

} // namespace rundle
