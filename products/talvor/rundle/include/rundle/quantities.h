// The device quantities derived from a state before every memory image of kind 0 and every
// graph preparation, and the checks a configuration must pass.
#pragma once

#include <array>
#include <complex>
#include <span>
#include <vector>

#include "brovik/core.h"
#include "rundle/filters.h"
#include "rundle/state.h"

namespace rundle {

// A transducer table as a product hands it: a count n, then n pairs {frequency Hz, value dB},
// frequencies ascending. Empty: no table.
using TransducerTable = std::span<const double>;

inline constexpr int kSpectrumPoints = 80;
using Spectrum = std::array<std::complex<double>, kSpectrumPoints>;

// The layer's graph and calibration settings, which the quantities and detector gains read.
struct Environment {
    InputTypeConstants sourceType = fINPUT_SINE;
    bool useCalibration = false;
    TransducerTable microphone, telecoil, output1, output2;
    // Built when the tables or the source type are set (the default telecoil table of three
    // points when none is given).
    std::vector<double> defaultTelecoil;
    Spectrum microphoneSpectrum{}, telecoilSpectrum{};
    bool spectraBuilt = false;
    // The tables' values at the calibration frequency.
    double microphoneAtCalibration = 0, telecoilAtCalibration = 0, output1AtCalibration = 0;
    std::vector<Point> grid;

    // The telecoil table in use (the given one, else the default).
    TransducerTable Telecoil() const;
};

enum class Variant { MemoryImage, Graph };

struct DetectorGains {
    double wideband = 1.0;
    std::array<double, 2> channel{1.0, 1.0};
    std::array<double, 2> squelch{1.0, 1.0};
};

struct ChannelQuantities {
    // Input-referred, linear; none below 1e-6.
    double lower = 1, lowerLog2 = 0, upper = 1, lowLevelGain = 1, highLevelGain = 1;
    double squelch = 1, squelchReciprocal = 0x1p-19;
    // Device-referred.
    double deviceLower = 0, deviceUpper = 0, deviceHighLevelGain = 1;
    double deviceSquelch = 1, deviceSquelchReciprocal = 0x1p-19;
};

struct Quantities {
    BandSplit bandSplit;
    int channelCount = 2;
    DetectorGains detectors;
    std::array<ChannelQuantities, 2> channel{};
    double volumeControlGain = 1;
    // Limited to 32 and fully corrected; the graph's gain without the output correction and
    // without the limit; the value page 8 carries.
    double widebandGain = 1, widebandGainUncorrectedOutput = 1, widebandGainPage8 = 1;
    double agcoLevel = 1, agcoThreshold = 1, agcoThresholdLog2 = 0;
    double outputLimitPositive = 1, outputLimitNegative = -1;
    int levelReferenceFlag = 1, levelReference = 10000;
    struct ToneQuantities {
        double level = 0.1;
        int period = 31;
        double frequency = 1000;
    };
    std::array<ToneQuantities, 3> tones{}; // tone, memory tone, third tone
};

// Steps 1 to 9 of the derivation, in their order. Fails only where a step does (band split
// order, transducer range).
HRESULT ComputeQuantities(const DeviceState& state, const OwnPages& own, const Environment& env,
                          Variant variant, Quantities* out, const char* progId);
// The checks, stopping at the first failure with its error object ("<block>: <text>").
HRESULT RunChecks(const DeviceState& state, const Quantities& q, const char* progId);

// The detector gains (all 1.0 with calibration off).
HRESULT ComputeDetectorGains(const DeviceState& state, const OwnPages& own, const Environment& env,
                             const BandSplit& split, DetectorGains* out, const char* progId);

} // namespace rundle
