// Where a Qel instrument's block and configuration lie in a memory's parameter vector.
// Memory m holds program m of each five-entry field of the block.
#pragma once

#include <array>
#include <cstdint>

#include "Sonnik/sonnik.h"

namespace corvane {

using SonnikField = std::int16_t (Sonnik_Params::*)[SONNIK_PROGRAMS];

struct SonnikSlot {
    int slot;
    SonnikField field;
};

// The slots that carry a block field.
inline constexpr std::array<SonnikSlot, 25> kSonnikSlotMap{{
    {0, &Sonnik_Params::input_mux},       {1, &Sonnik_Params::matrix_gain},
    {3, &Sonnik_Params::Noise_Reduction}, {4, &Sonnik_Params::MPO_level},
    {5, &Sonnik_Params::FBC_Enable},      {6, &Sonnik_Params::CA_ratio},
    {7, &Sonnik_Params::CB_ratio},        {8, &Sonnik_Params::CC_ratio},
    {9, &Sonnik_Params::CD_ratio},        {10, &Sonnik_Params::CA_threshold},
    {11, &Sonnik_Params::CB_threshold},   {12, &Sonnik_Params::CC_threshold},
    {13, &Sonnik_Params::CD_threshold},   {14, &Sonnik_Params::BEQ1_gain},
    {15, &Sonnik_Params::BEQ2_gain},      {16, &Sonnik_Params::BEQ3_gain},
    {17, &Sonnik_Params::BEQ4_gain},      {18, &Sonnik_Params::BEQ5_gain},
    {19, &Sonnik_Params::BEQ6_gain},      {20, &Sonnik_Params::BEQ7_gain},
    {21, &Sonnik_Params::BEQ8_gain},      {22, &Sonnik_Params::BEQ9_gain},
    {23, &Sonnik_Params::BEQ10_gain},     {24, &Sonnik_Params::BEQ11_gain},
    {25, &Sonnik_Params::BEQ12_gain},
}};
inline constexpr int kSonnikFirstBandSlot = 14;

// Fixed values every block sent carries, and the slots that show them.
inline constexpr int kSonnikTimeConstSlot = 2;
inline constexpr std::int16_t kSonnikTimeConst = 6;
inline constexpr int kSonnikPreampSlot = 26;
inline constexpr std::int16_t kSonnikPreampGain = 2;

struct SonnikConfigSlot {
    int slot;
    std::int16_t Sonnik_Config::*field;
};

// Slots 27-32 of memory A: copied from the configuration, never written back from the slots.
inline constexpr std::array<SonnikConfigSlot, 6> kSonnikConfigSlotMap{{
    {27, &Sonnik_Config::Switch_Tone},
    {28, &Sonnik_Config::Low_Batt_Warning},
    {29, &Sonnik_Config::Tone_Level},
    {30, &Sonnik_Config::Tone_Frequency},
    {31, &Sonnik_Config::Power_On_Level},
    {32, &Sonnik_Config::Power_On_Delay},
}};

// Slot 224 of memories A-D: the instrument's manufacturing data at detection.
inline constexpr int kSonnikManufacturingSlot = 224;

} // namespace corvane
