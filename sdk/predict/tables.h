// The coefficient tables of the prediction, as published with the method. Channel tables hold
// ten entries (channels 0..9); audiometric tables eleven (125 Hz..8000 Hz). Entries a table
// defines only for some channels are kept at their channel index, the others are unused.
#pragma once

#include <array>
#include <cstdint>

namespace quentapredict::tables {

inline constexpr int kChannels = 10;
inline constexpr int kAudiometric = 11;
inline constexpr int kStyles = 5;
inline constexpr int kVentSizes = 9;
inline constexpr int kTubeTypes = 7;
inline constexpr int kAgeBands = 8;

using Channels = std::array<double, kChannels>;
using Audiometric = std::array<double, kAudiometric>;

// In-situ thresholds from the audiogram, channels 2..8.
inline constexpr Channels K1{0, 0, 4.28, 1.0, 0.11, 0.55, 0.98, 1.31, 1.69, 0};
inline constexpr Channels K2{0, 0, 0.3869, 0.3869, 0.3869, 0.3869, 0.3869, 0.3869, 0.3869, 0};
inline constexpr double kInsituOffset = 64.13;
inline constexpr double kAirBoneGapWeight = 0.75;

// In-situ thresholds of an open fitting, channels 1..9 (offset K8 below).
inline constexpr Channels K3{0, 0.331, 0.531, 0.515, 0.599, 0.489, 0.478, 0.496, 0.509, 0.33};

// Comfort.
inline constexpr Channels C0{-0.24, -0.24, -1.99, -5.83, 1.15, 0.73, 0.73, 3.25, 2.28, 2.28};
inline constexpr Channels C1{-1.497, -1.497, -1.497, -1.497, -1.497,
                             -1.497, -1.497, -1.497, -1.497, -1.497};
inline constexpr Channels C2{0.114, 0.114, 0.136, 0.065, 0.123, 0.088, 0.072, 0.014, 0.016, 0.016};
inline constexpr Channels C3{0.874, 0.874, 0.887, 0.978, 0.861, 0.892, 0.884, 0.894, 0.902, 0.902};

// Maximum gain.
inline constexpr Channels G0{-14.2, -14.2, -12.6, -10.3, -4.3, -3.0, 4.2, 11.5, 11.9, 11.9};
inline constexpr Channels G1{0.3, 0.3, 0.377, 0.293, 0.375, 0.299, 0.218, 0.092, 0.072, 0.072};
inline constexpr Channels G2{0.421, 0.421, 0.4, 0.475, 0.385, 0.414, 0.39, 0.381, 0.33, 0.33};
inline constexpr double kGainOffset = -18.4;

// Audibility and maximum output from comfort.
inline constexpr double kAudibilitySlope = 1.035;
inline constexpr double kAudibilityOffset = -20.6;
inline constexpr double kMaxOutputSlope = 0.932;
inline constexpr double kMaxOutputOffset = 16;

// Open fitting (vent size 8).
inline constexpr Channels V1{0.298, 0.298, 0.478, 0.463, 0.539, 0.44, 0.43, 0.447, 0.458, 0.297};
inline constexpr Channels V2{61.446, 61.446, 54.611, 53.268, 49.308,
                             60.148, 57.468, 56.649, 55.783, 59.703};
inline constexpr Channels V3{71.446, 71.446, 64.611, 63.268, 59.308,
                             70.148, 67.468, 66.692, 65.783, 69.703};
inline constexpr Channels V4{0.298, 0.298, 0.478, 0.463, 0.539, 0.44, 0.43, 0.447, 0.458, 0.297};
inline constexpr Channels V5{41.441, 41.441, 34.661, 33.268, 29.27,
                             40.148, 37.227, 35.867, 34.864, 40.74};
inline constexpr Channels V6{0.294, 0.294, 0.478, 0.463, 0.544, 0.44, 0.441, 0.48, 0.49, 0.298};
inline constexpr Channels V7{0.859, 0.859, 0.144, 1.313, 3.433, 7.327, 0.624, 6.873, 4.82, 3.225};
inline constexpr Channels V8{0.039, 0.039, 0.078, 0.115, 0.259, 0.271, 0.41, 0.237, 0.235, 0.14};
// In-situ reference offsets: the open-fitting in-situ override (channels 1..9) and the gain
// correction (channels 5..9).
inline constexpr Channels K8{68.274, 68.274, 60.679, 59.187, 54.786,
                             66.831, 63.853, 62.943, 61.981, 66.336};
// Gain-correction slopes, channels 5..9.
inline constexpr Channels K9{0, 0, 0, 0, 0, 0.489, 0.478, 0.496, 0.509, 0.33};
inline constexpr double kOpenComfortFromInsitu = 0.9;
inline constexpr double kOpenGainCorrection = 0.38;

// RECD by hearing-aid style; style 0 is also the reference RECD.
inline constexpr std::array<Audiometric, kStyles> RECD{{
    {3, 3, 5, 5.5, 6, 7, 8, 8, 7, 7, 13},
    {3, 3, 4, 4.5, 5, 6.5, 8, 10, 12, 14, 15},
    {3, 3, 4, 4.5, 5, 6.5, 8, 10, 12, 14, 15},
    {6, 6, 8, 9, 10, 12.5, 15, 19, 20, 23, 25},
    {3, 3, 5, 5.5, 6, 7, 8, 8, 7, 7, 13},
}};
inline constexpr const Audiometric& kReferenceRECD = RECD[0];

// RECD age correction: the lower bound of each band in months (each band runs to the next
// bound; the last one to the oldest age accepted) and its row.
inline constexpr std::array<int32_t, kAgeBands> kAgeBandStart{1, 3, 6, 12, 24, 36, 48, 60};
inline constexpr std::array<Audiometric, kAgeBands> RECDAgeCorrection{{
    {3, 4, 7, 9, 10, 11, 12, 14, 16, 18, 20},
    {3, 4, 6, 7, 7, 8, 8, 10, 11, 12, 13},
    {3, 4, 5, 6, 6, 6, 6, 8, 8, 9, 10},
    {2, 3, 4, 5, 5, 5, 5, 5, 6, 6, 6},
    {2, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4},
    {1, 2, 2, 3, 3, 3, 2, 3, 3, 3, 3},
    {1, 1, 2, 2, 2, 2, 1, 2, 2, 2, 2},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
}};

// Microphone-location effect by style.
inline constexpr std::array<Audiometric, kStyles> MicrophoneLocation{{
    {-1, 0, 0, 0, 0, 1.5, 3, 2, 1, 1, 2},
    {-1, 0, 1, 1, 1, 2, 3, 5, 7, 3, 2},
    {0, 1, 1, 1, 1, 3, 5, 8, 10, 2, -2},
    {0, 1, 1, 1, 1, 3, 5, 8, 10, 2, -2},
    {-1, 0, 0, 0, 0, 1.5, 3, 2, 1, 1, 2},
}};

// Vent correction by vent size (8 = open fitting).
inline constexpr std::array<std::array<int32_t, kAudiometric>, kVentSizes> VentCorrection{{
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {-6, -4, -2, -1, -1, 1, 0, 0, 0, 0, 0},
    {-8, -5, -2, -1, -1, 1, 0, 0, 1, 1, 1},
    {-13, -8, -3, -1, -1, 1, 1, 1, 1, 2, 2},
    {-17, -11, -3, -1, -1, 1, 1, 1, 1, 2, 2},
    {-21, -14, -5, -3, -2, 1, 1, 1, 1, 2, 2},
    {-25, -17, -8, -4, -3, 1, 2, 2, 1, 1, 1},
    {-29, -21, -12, -6, -4, 1, 2, 2, 1, 1, 0},
    {-38, -30, -22, -15, -13, -7, 0, 2, 0, 0, 0},
}};

// Tube correction by tube type.
inline constexpr std::array<std::array<int32_t, kAudiometric>, kTubeTypes> TubeCorrection{{
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, -1, -2, -3, -3, -1, -2, 6, 10, 6, -1},
    {0, -1, -1, -2, -2, 1, 1, 5, 5, 2, -1},
    {0, 0, 0, -1, -1, 0, -1, 4, 6, 4, 0},
    {0, 0, 0, -1, -1, 0, -1, 4, 6, 2, -1},
    {0, 0, 1, 0, 0, 0, 0, -4, -6, -11, -16},
    {0, 0, 2, 0, -2, -1, -5, -10, -12, -17, -22},
}};

// Upper band edges (Hz) of the beep frequencies: a frequency up to edge k plays channel k;
// above the last edge it is the 8000 Hz band, which has no channel.
inline constexpr std::array<int32_t, kChannels> kBeepBandTop{187,  375,  625,  875,  1250,
                                                             1750, 2500, 3500, 5000, 7000};

} // namespace quentapredict::tables
