// The library's process-wide state: the current ear and interface type, and per ear its
// records, its EEPROM image with the shadow image, and its model inputs.
#pragma once

#include "Sonnik/sonnik.h"
#include "model/model.h"

#include <array>
#include <cstdint>

namespace sonnik {

inline constexpr int kImageWords = 56;
inline constexpr int kPages = 14;
inline constexpr int kLoadPages = 13; // pages 0..12; page 13 is only read
inline constexpr int kChecksumWord = 51;
inline constexpr int kPlatformCurrent = 7;

using Image = std::array<uint16_t, kImageWords>;

// Ear state: -1 not initialised, 0 initialised, 1 read.
inline constexpr int16_t kNotInitialised = -1;
inline constexpr int16_t kInitialised = 0;
inline constexpr int16_t kRead = 1;

struct EarState {
    int16_t state = kNotInitialised;
    int16_t platform_id = kPlatformCurrent;
    int16_t active_program = 0;
    Sonnik_Params params{};
    Sonnik_Config config{};
    Sonnik_Detect_data detect{};
    Sonnik_Target target{};
    sonnik_model::EarModel model{};
    Image image{};
    Image shadow{}; // pages 0..12 as last read with a good checksum or last loaded
};

// The configuration record's ten 32-bit manufacturer reserves, in record order. Reached
// through these only on the library's own records, which lie aligned in its state.
inline constexpr int32_t Sonnik_Config::*const kManfReserve[10] = {
    &Sonnik_Config::MANF_reserve_1, &Sonnik_Config::MANF_reserve_2, &Sonnik_Config::MANF_reserve_3,
    &Sonnik_Config::MANF_reserve_4, &Sonnik_Config::MANF_reserve_5, &Sonnik_Config::MANF_reserve_6,
    &Sonnik_Config::MANF_reserve_7, &Sonnik_Config::MANF_reserve_8, &Sonnik_Config::MANF_reserve_9,
    &Sonnik_Config::MANF_reserve_10};

// One value per parameter for programs 0..3, as the defaults and the test setting give them.
struct ProgramSteps {
    int16_t input_mux;
    int16_t preamp_gain;
    int16_t ratio;     // CA..CD
    int16_t threshold; // CA..CD
    int16_t time_const;
    int16_t noise_reduction;
    int16_t band_gain; // BEQ1..BEQ12
    int16_t matrix_gain;
    int16_t mpo_level;
    int16_t fbc_enable;
};

// Sets programs 0..3; program 4 is kept.
void set_programs(Sonnik_Params& params, const ProgramSteps& steps);

struct SaveSlot {
    Sonnik_Params params{};
    Sonnik_Config config{};
};

struct Library {
    int16_t ear = channelLeft;
    int16_t interface_type = -1;
    std::array<EarState, 2> ears{};
    SaveSlot slot{};
    Sonnik_Response result{}; // what the model computed last
};

Library& library();
EarState& current_ear();

// Back to the state of a freshly loaded library (tests run several cases in one process).
void reset_library();

// The default records of the current ear, copied into the save slot; default model inputs.
void load_defaults();
// Copies the current ear's records into the save slot and back.
void save_records();
void restore_records();

} // namespace sonnik
