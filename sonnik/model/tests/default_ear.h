// One ear as a fresh initialisation leaves it, for the model's tests and its benchmark:
// programs 0 to 3 hold the library's default records, program 4 zeros, and the model inputs
// are the defaults.
#pragma once

#include "model/model.h"

#include <initializer_list>

namespace sonnik_model_test {

struct DefaultEar {
    Sonnik_Params params{};
    Sonnik_Config config{};
    sonnik_model::EarModel model{};

    DefaultEar() {
        sonnik_model::load_defaults(model);
        for (int p = 0; p < 4; ++p) {
            params.input_mux[p] = 1;
            params.preamp_gain[p] = 1;
            params.CA_threshold[p] = params.CB_threshold[p] = 6;
            params.CC_threshold[p] = params.CD_threshold[p] = 6;
            params.time_const[p] = 8;
            for (int16_t* band :
                 {params.BEQ1_gain, params.BEQ2_gain, params.BEQ3_gain, params.BEQ4_gain,
                  params.BEQ5_gain, params.BEQ6_gain, params.BEQ7_gain, params.BEQ8_gain,
                  params.BEQ9_gain, params.BEQ10_gain, params.BEQ11_gain, params.BEQ12_gain})
                band[p] = 12;
            params.matrix_gain[p] = 15;
            params.MPO_level[p] = 1;
        }
        config.reserved1 = 7;
    }
};

} // namespace sonnik_model_test
