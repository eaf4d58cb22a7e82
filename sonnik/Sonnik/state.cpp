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

void load_defaults() {
    EarState& ear = current_ear();
    Sonnik_Params& p = ear.params;
    for (int program = 0; program < 4; ++program) {
        p.input_mux[program] = 1;
        p.preamp_gain[program] = 1;
        p.CA_ratio[program] = p.CB_ratio[program] = p.CC_ratio[program] = p.CD_ratio[program] = 0;
        p.CA_threshold[program] = p.CB_threshold[program] = 6;
        p.CC_threshold[program] = p.CD_threshold[program] = 6;
        p.time_const[program] = 8;
        p.Noise_Reduction[program] = 0;
        for (int16_t(*gain)[5] : {&p.BEQ1_gain, &p.BEQ2_gain, &p.BEQ3_gain, &p.BEQ4_gain,
                                  &p.BEQ5_gain, &p.BEQ6_gain, &p.BEQ7_gain, &p.BEQ8_gain,
                                  &p.BEQ9_gain, &p.BEQ10_gain, &p.BEQ11_gain, &p.BEQ12_gain}) {
            (*gain)[program] = 12;
        }
        p.matrix_gain[program] = 15;
        p.MPO_level[program] = 1;
        p.FBC_Enable[program] = 0;
    }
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
