// Gain targets of the fitting session: insertion-gain targets at 40, 65 and 90 dB input from a
// side's air audiogram with the model's offsets, the circuit's output and gain limits, and the
// limits and relations that keep a side's fitting prediction within them.
//
// Reference data comes from the data module (`tad_info_`, `tsitemrelation_`); a limit or an
// offset text that is not a number raises TargetDataError, and what was converted before it
// stays in place.
//
// GUI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "session_record.h"
#include "state.h"

namespace corvane {

constexpr int kTargetRows = 3;    // 40, 65 and 90 dB input
constexpr int kTargetPoints = 11; // the audiometric grid
constexpr int kLimitChannels = 10;
constexpr int kComfortMargin = 8;
constexpr std::int32_t kNoLimit = -666;
// The relation detail types whose names carry a model's target offsets, in order.
constexpr std::int32_t kOffsetDetailTypes[] = {29, 31};

using TargetRows = std::array<std::array<double, kTargetPoints>, kTargetRows>;
using LimitRow = std::array<std::int32_t, kLimitChannels>;

// A side's fitting prediction: four rows of ten channels in dB.
enum PredictionRows { prMaxOutput = 0, prComfort = 1, prAudibility = 2, prMaxGain = 3 };
constexpr int kPredictionRows = 4;
constexpr int kPredictionChannels = 10;
using FittingPrediction = std::array<std::array<float, kPredictionChannels>, kPredictionRows>;

class TargetDataError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The three target rows of one ear's thresholds (after their gaps are filled). With
// sameAsComfort the 40 and 90 dB rows take the 65 dB row.
TargetRows TargetsFromThresholds(const std::array<std::int32_t, kTargetPoints>& hl,
                                 bool sameAsComfort);

// Adds the offsets of one relation text to every row from point k on; k advances with each
// offset applied, at most to the end of the grid. Throws TargetDataError for a value that is
// not a number (the offsets before it stay added).
void AddTargetOffsets(TargetRows& rows, std::string_view text, int& k);

// One limit text, three characters a channel for channels 1-9 ("---" no value); values[0]
// becomes kNoLimit. True when a field held no value. Throws TargetDataError for a field that
// is not a whole number (the channels before it stay set).
bool ParseLimitText(std::string_view text, LimitRow& values);

// Channels 1-9 of a prediction within the output and gain limits, comfort at least the margin
// below the maximum output.
void LimitPrediction(FittingPrediction& p, const LimitRow& outputLimits,
                     const LimitRow& gainLimits);

// One channel of a prediction after an edit: rounded, within the output limit L and the gain
// limit G, and in the fixed relations between maximum output, comfort and maximum gain.
void ConstrainPredictionChannel(FittingPrediction& p, int channel, std::int32_t L, std::int32_t G);

class SessionTargets {
public:
    explicit SessionTargets(ProgramState& state) : state_(state) {}

    // Per side; channel 0 of the limits is never used.
    std::array<TargetRows, kSides> GainTargets{};
    std::array<LimitRow, kSides> OutputLimits{};
    std::array<LimitRow, kSides> GainLimits{};
    // The side's fitting prediction, which the prediction binding computes and stores.
    std::array<FittingPrediction, kSides> Predictions{};

    // What ApplyTargetLimits calls; each may stay empty.
    std::function<void(int side)> PredictFitting;
    std::function<void(int side)> PrepareSideParameters;
    std::function<void(int side)> PredictionToParameters;

    // The side's three rows from its working air audiogram, the target choice of the session
    // and the model's offsets.
    void ComputeTargets(int side);
    void ApplyModelTargetOffsets(int side);
    // The side's limits from the product information of its circuit; an empty text keeps the
    // previous limits.
    void LoadGainLimits(int side);
    void ApplyTargetLimits(int side);
    void ConstrainTargets(int side, int channel);
    // A step up of the channel's maximum output is allowed only below the output limit.
    bool MayRaiseMaxOutput(int side, int channel) const;

private:
    ProgramState& state_;
};

} // namespace corvane
