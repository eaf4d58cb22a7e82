// QuentaPredict: the fitting prediction of the adaptive amplification scheme, as flat exports.
//
// Callers load libQuentaPredict.so by its absolute path and bind the names below; every export
// returns a 32-bit code (0 = success, else one of the codes below) and never throws. State is
// process-wide and kept per ear (0 or 1); a refused call changes nothing. Arrays cross as a
// pointer plus the array's highest index (10 for the eleven audiometric values 125..8000 Hz,
// 9 for the ten channel values); a wrong highest index or a null pointer is refused with the
// export's own code and the array is never read or written.
//
// A fitting array is 40 floats, four rows of ten channels (value [row * 10 + channel]):
// row 0 maximum output, row 1 comfort, row 2 audibility, row 3 maximum gain. It is valid when
// every value lies in 0..140 and, per channel, row 0 > row 1 > row 2.
//
// Not-measured thresholds: air values of -11 or below, bone values of -100.
//
// GetBaseInsituPrediction and GetInsituPrediction are also known by their decorated Windows
// names ("GetBaseInsituPrediction@12"); on Linux only the plain names exist. Values rounded
// to whole dB round halves away from zero.
#pragma once

#include <cstdint>

namespace quentapredict {

inline constexpr int32_t QP_OK = 0;
inline constexpr int32_t QP_BAD_EAR = 0x4A00;
inline constexpr int32_t QP_BAD_AGE = 0x4A01;
inline constexpr int32_t QP_BAD_EXPERIENCE = 0x4A02;
inline constexpr int32_t QP_BAD_FITTING_TYPE = 0x4A03;
inline constexpr int32_t QP_BAD_AIR_AUDIOGRAM = 0x4A04;
inline constexpr int32_t QP_BAD_BONE_AUDIOGRAM = 0x4A05;
inline constexpr int32_t QP_BAD_STYLE = 0x4A06;
inline constexpr int32_t QP_BAD_VENT_SIZE = 0x4A07;
inline constexpr int32_t QP_BAD_TUBE_TYPE = 0x4A08;
inline constexpr int32_t QP_BAD_NUM_CHANNELS = 0x4A09;
inline constexpr int32_t QP_BAD_RECD = 0x4A0A;
inline constexpr int32_t QP_BAD_INSITU = 0x4A0B;
// Fitting-array rows 0..3; rows 1 and 2 are also the comfort input and the audibility output
// of GenerateAudibilityFromComfort.
inline constexpr int32_t QP_BAD_FITTING_ROW0 = 0x4A0C;
inline constexpr int32_t QP_BAD_FITTING_ROW1 = 0x4A0D;
inline constexpr int32_t QP_BAD_FITTING_ROW2 = 0x4A0E;
inline constexpr int32_t QP_BAD_FITTING_ROW3 = 0x4A0F;
// A wrong array size in the four real-ear/coupler converters.
inline constexpr int32_t QP_BAD_ARRAY_SIZE = 0x4856;
// ApplyExperienceToFitting on a valid array: no experience adjustment exists.
inline constexpr int32_t QP_NO_EXPERIENCE_ADJUSTMENT = 0x4900;

inline constexpr int32_t kAudiogramHigh = 10;
inline constexpr int32_t kChannelHigh = 9;
inline constexpr int kFittingValues = 40;

} // namespace quentapredict

// The exports, for callers that bind them by name (dynlib::Bind with these types).
extern "C" {
using QP_RestoreDefaults = int32_t();
using QP_SetInt = int32_t(int32_t value);                 // age, experience, type
using QP_GetInt = int32_t(int32_t* out);                  // age, fitting type
using QP_SetEarInt = int32_t(int32_t ear, int32_t value); // style, vent, tube, channels
using QP_GetEarInt = int32_t(int32_t ear, int32_t* out);  // style, vent, tube, channels
using QP_SetEarInts = int32_t(int32_t ear, const int32_t* values, int32_t high); // audiograms
using QP_GetEarInts = int32_t(int32_t ear, int32_t* values, int32_t high);       // audiograms
using QP_SetEarFloats = int32_t(int32_t ear, const float* values, int32_t high); // RECD, in-situ
using QP_EarFloats = int32_t(int32_t ear, float* values, int32_t high); // getters, predictions
using QP_SetRECDDefaults = int32_t(int32_t ear, int32_t style, int32_t ageMonths);
using QP_EarFitting = int32_t(int32_t ear, float* fitting); // predictions and adjustments
using QP_Fitting = int32_t(float* fitting);                 // ApplyExperienceToFitting
using QP_GetBeepPrediction = int32_t(int32_t ear, int32_t frequencyHz, int32_t* out);
using QP_GenerateAudibilityFromComfort = int32_t(int32_t ear, const int32_t* comfort,
                                                 int32_t comfortHigh, int32_t* audibility,
                                                 int32_t audibilityHigh);
using QP_Convert = int32_t(int32_t ear, const float* in, int32_t inHigh, float* out,
                           int32_t outHigh);
// Fills the values strictly between first and last by linear interpolation; 1 when done, 0
// for bad indices (a null array, first < 0, last > high or first > last).
using QP_InterpolateS = int32_t(float* values, int32_t high, int32_t first, int32_t depth,
                                int32_t last);
using QP_InterpolateI = int32_t(int32_t* values, int32_t high, int32_t first, int32_t depth,
                                int32_t last);
}
