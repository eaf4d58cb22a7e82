// The acoustic response model of the Qel instruments and the auto-fit built on it.
//
// The model turns one ear's parameter and configuration records and its microphone and
// receiver responses into the output response in dB at 65 points, f(k) = 198.425 * 2^(k/12)
// Hz, k = 0..64, for one input level. The auto-fit sets program 0's matrix gain, band gains,
// compression ratios and output limit so that the modelled response approaches a target.
//
// Both work on the records the caller hands them and keep no state of their own, so the
// library that owns the per-ear records decides which ear they belong to.
//
// Values that the model's tables do not cover are refused with jvBadArgument rather than
// read outside a table: Dir_Spacing outside 0..7, and for the program in use MPO_level
// outside 0..11 and a band-gain step outside 0..20. A response that is not finite at every
// point (an extreme input level, a transducer response that is not a number) is refused in
// the same way. A refused call changes nothing it was handed.
#pragma once

#include "Sonnik/sonnik.h"

#include <cstdint>

namespace sonnik_model {

inline constexpr int kPoints = SONNIK_POINTS;
inline constexpr int kTargetPoints = SONNIK_TARGET_POINTS;
inline constexpr int kChannels = 4; // compression channels A to D

// Grid points of the target frequencies 125, 250, 500, 750, 1000, 1500, 2000, 3000, 4000,
// 6000 and 8000 Hz (125 Hz lies below the grid and uses its lowest point).
inline constexpr int kTargetPoint[kTargetPoints] = {0, 4, 16, 23, 28, 35, 40, 47, 52, 59, 64};

// The model's frequency of grid point k in Hz.
double frequency(int k);

// One ear's transducer responses in dB and its channel masks (A to D) over the grid.
struct EarModel {
    float mic[kPoints];
    float rec[kPoints];
    float mask[kChannels][kPoints];
};

// The default transducer responses and channel masks, as after initialisation.
void load_defaults(EarModel& ear);

// The response of `program` (0..4) at `input_level` dB into `response`. jvOK, or
// jvBadArgument (response unchanged) for a program outside 0..4 or a value the model's
// tables do not cover.
int16_t calc_response(const Sonnik_Params& params, const Sonnik_Config& config, int16_t program,
                      const EarModel& ear, int16_t input_level, Sonnik_Response& response);

// Fits program 0 to `target`: program 0 becomes `active_program`, its matrix gain, twelve
// band gains, four ratios and MPO level are chosen, thresholds become 2 and Noise_Reduction
// 0; VC_MAP and VC_pos end as they were; programs 1 to 4 are not touched. `response` holds
// the last response computed (90 dB input). jvOK, or jvBadArgument when the target is not
// finite or a value the model's tables do not cover is met; then nothing is changed.
int16_t auto_fit(Sonnik_Params& params, Sonnik_Config& config, int16_t& active_program,
                 const EarModel& ear, const Sonnik_Target& target, Sonnik_Response& response);

// A response in tenths of a dB, each value times 10 truncated toward zero. false (nothing
// written) when a value does not fit 16 bits.
bool to_tenths(const Sonnik_Response& response, Sonnik_Response_Int& tenths);

} // namespace sonnik_model
