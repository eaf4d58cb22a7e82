/*
 * Compares the fields of the two records with upper bounds kept in tables, so that one loop serves
 * every field through a pointer to member. Each row has two bounds: the validate functions use the
 * first and refuse the whole record at the first excess, while limit_after_read uses the second
 * and lowers the value in place. The MANF_reserve fields are 32 bits wide, so both paths handle
 * them in a loop of their own.
 */
#include "Sonnik/validation.h"

#include "Sonnik/state.h"

#include <algorithm>

namespace sonnik {

namespace {

using ProgramField = int16_t (Sonnik_Params::*)[5];
using ConfigField = int16_t Sonnik_Config::*;

// The two bounds can differ. A threshold read as 7 stays 7 because its read maximum is 7, yet
// validate_params accepts at most 6; time_const has the same gap, with 15 and 31.
struct ParamRange {
    ProgramField field;
    int maximum;
    int read_maximum;
};

// A field without a row here is neither checked nor limited. Each row covers the field's whole
// array of programs.
constexpr ParamRange kParamRanges[] = {
    {&Sonnik_Params::input_mux, 15, 15},   {&Sonnik_Params::preamp_gain, 3, 3},
    {&Sonnik_Params::CA_ratio, 15, 15},    {&Sonnik_Params::CB_ratio, 15, 15},
    {&Sonnik_Params::CC_ratio, 15, 15},    {&Sonnik_Params::CD_ratio, 15, 15},
    {&Sonnik_Params::CA_threshold, 6, 7},  {&Sonnik_Params::CB_threshold, 6, 7},
    {&Sonnik_Params::CC_threshold, 6, 7},  {&Sonnik_Params::CD_threshold, 6, 7},
    {&Sonnik_Params::time_const, 15, 31},  {&Sonnik_Params::Noise_Reduction, 3, 3},
    {&Sonnik_Params::BEQ1_gain, 20, 20},   {&Sonnik_Params::BEQ2_gain, 20, 20},
    {&Sonnik_Params::BEQ3_gain, 20, 20},   {&Sonnik_Params::BEQ4_gain, 20, 20},
    {&Sonnik_Params::BEQ5_gain, 20, 20},   {&Sonnik_Params::BEQ6_gain, 20, 20},
    {&Sonnik_Params::BEQ7_gain, 20, 20},   {&Sonnik_Params::BEQ8_gain, 20, 20},
    {&Sonnik_Params::BEQ9_gain, 20, 20},   {&Sonnik_Params::BEQ10_gain, 20, 20},
    {&Sonnik_Params::BEQ11_gain, 20, 20},  {&Sonnik_Params::BEQ12_gain, 20, 20},
    {&Sonnik_Params::matrix_gain, 47, 47}, {&Sonnik_Params::MPO_level, 11, 11},
    {&Sonnik_Params::FBC_Enable, 1, 1},
};

// Same scheme as ParamRange for single values. The fields are int16_t, so a bound of 65535 lies
// above anything they can hold.
struct ConfigRange {
    ConfigField field;
    int maximum;
    int read_maximum;
};

// The first 23 fields in record order; the first 20 are limited after a read.
constexpr ConfigRange kConfigRanges[] = {
    {&Sonnik_Config::number_of_programs, 3, 3},
    {&Sonnik_Config::program_switch_mode, 1, 1},
    {&Sonnik_Config::VC_MAP, 1, 1},
    {&Sonnik_Config::VC_Range, 5, 7},
    {&Sonnik_Config::VC_pos, 31, 31},
    {&Sonnik_Config::Dir_Spacing, 7, 7},
    {&Sonnik_Config::Mic_Cal, 31, 31},
    {&Sonnik_Config::Cal_Input, 1, 1},
    {&Sonnik_Config::Power_On_Delay, 3, 3},
    {&Sonnik_Config::Power_On_Level, 3, 3},
    {&Sonnik_Config::MANF_ID, 255, 255},
    {&Sonnik_Config::OutMode, 1, 1},
    {&Sonnik_Config::Switch_Tone, 1, 1},
    {&Sonnik_Config::Low_Batt_Warning, 1, 1},
    {&Sonnik_Config::Tone_Frequency, 3, 3},
    {&Sonnik_Config::Tone_Level, 3, 3},
    {&Sonnik_Config::Auto_Tcoil, 1, 1},
    {&Sonnik_Config::AlgVer_Major, 255, 255},
    {&Sonnik_Config::AlgVer_Minor, 255, 255},
    {&Sonnik_Config::reserved1, 65535, 65535},
    {&Sonnik_Config::reserved2, 65535, 65535},
    {&Sonnik_Config::reserved3, 65535, 65535},
    {&Sonnik_Config::reserved4, 65535, 65535},
};
// Counts rows from the top of kConfigRanges and ends with reserved1. A row inserted or moved among
// the first 20 changes which fields are limited, so this number and the order belong together.
constexpr int kConfigFieldsLimitedOnRead = 20;

} // namespace

// Covers all SONNIK_PROGRAMS programs, including index 4, which limit_after_read leaves out.
int16_t validate_params(const Sonnik_Params& params) {
    for (int p = 0; p < SONNIK_PROGRAMS; ++p) {
        for (const ParamRange& r : kParamRanges) {
            if ((params.*r.field)[p] > r.maximum) {
                return jvBadArgument;
            }
        }
    }
    return 0;
}

int16_t validate_config(const Sonnik_Config& config) {
    for (const ConfigRange& r : kConfigRanges) {
        if (config.*r.field > r.maximum) {
            return jvBadArgument;
        }
    }
    // These fields are int32_t and can exceed an unsigned 16-bit word, so here the bound of 65535
    // does refuse values.
    for (int32_t Sonnik_Config::*field : kManfReserve) {
        if (config.*field > 65535) {
            return jvBadArgument;
        }
    }
    return 0;
}

void limit_after_read(Sonnik_Params& params, Sonnik_Config& config) {
    // Program 4 keeps whatever it holds; only the first four programs are limited.
    for (int p = 0; p < 4; ++p) {
        for (const ParamRange& r : kParamRanges) {
            int16_t& value = (params.*r.field)[p];
            // The minimum is taken as int because the value and its bound differ in type. The
            // result is never above the old value, and a negative one passes through unchanged, so
            // it fits int16_t again.
            value = static_cast<int16_t>(std::min<int>(value, r.read_maximum));
        }
    }
    for (int i = 0; i < kConfigFieldsLimitedOnRead; ++i) {
        int16_t& value = config.*kConfigRanges[i].field;
        value = static_cast<int16_t>(std::min<int>(value, kConfigRanges[i].read_maximum));
    }
    for (int32_t Sonnik_Config::*field : kManfReserve) {
        config.*field = std::min<int32_t>(config.*field, 65535);
    }
}

} // namespace sonnik
