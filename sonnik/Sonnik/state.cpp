#include "Sonnik/state.h"

namespace sonnik {

namespace {

Library fresh_library() {
    Library lib;
    for (EarState& ear : lib.ears) {
        sonnik_model::load_defaults(ear.model);
    }
    return lib;
}

} // namespace

Library& library() {
    static Library instance = fresh_library();
    return instance;
}

EarState& current_ear() {
    Library& lib = library();
    return lib.ears[lib.ear == channelRight ? 1 : 0];
}

void reset_library() {
    library() = fresh_library();
}

void set_programs(Sonnik_Params& p, const ProgramSteps& steps) {
    for (int program = 0; program < 4; ++program) {
        p.input_mux[program] = steps.input_mux;
        p.preamp_gain[program] = steps.preamp_gain;
        p.CA_ratio[program] = p.CB_ratio[program] = steps.ratio;
        p.CC_ratio[program] = p.CD_ratio[program] = steps.ratio;
        p.CA_threshold[program] = p.CB_threshold[program] = steps.threshold;
        p.CC_threshold[program] = p.CD_threshold[program] = steps.threshold;
        p.time_const[program] = steps.time_const;
        p.Noise_Reduction[program] = steps.noise_reduction;
        for (int16_t(*gain)[5] : {&p.BEQ1_gain, &p.BEQ2_gain, &p.BEQ3_gain, &p.BEQ4_gain,
                                  &p.BEQ5_gain, &p.BEQ6_gain, &p.BEQ7_gain, &p.BEQ8_gain,
                                  &p.BEQ9_gain, &p.BEQ10_gain, &p.BEQ11_gain, &p.BEQ12_gain}) {
            (*gain)[program] = steps.band_gain;
        }
        p.matrix_gain[program] = steps.matrix_gain;
        p.MPO_level[program] = steps.mpo_level;
        p.FBC_Enable[program] = steps.fbc_enable;
    }
}

void load_defaults() {
    EarState& ear = current_ear();
    set_programs(ear.params, {.input_mux = 1,
                              .preamp_gain = 1,
                              .ratio = 0,
                              .threshold = 6,
                              .time_const = 8,
                              .noise_reduction = 0,
                              .band_gain = 12,
                              .matrix_gain = 15,
                              .mpo_level = 1,
                              .fbc_enable = 0});
    ear.config = Sonnik_Config{};
    ear.config.reserved1 = kPlatformCurrent;
    ear.platform_id = kPlatformCurrent;
    library().slot = SaveSlot{ear.params, ear.config};
    sonnik_model::load_defaults(ear.model);
}

void save_records() {
    const EarState& ear = current_ear();
    library().slot = SaveSlot{ear.params, ear.config};
}

void restore_records() {
    EarState& ear = current_ear();
    ear.params = library().slot.params;
    ear.config = library().slot.config;
}

} // namespace sonnik
