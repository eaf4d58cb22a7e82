// The flat exports over one process-wide calculator.
#include "qel_targetcalc.h"
#include "targetcalc.h"

namespace {

// The function-local static is built on first use and lasts for the whole process, so
// Calculate_Target called before any Set_Aud_Data works from the zero-initialised audiogram and
// curve.
qel_targetcalc::TargetCalc& calculator() {
    static qel_targetcalc::TargetCalc calc;
    return calc;
}

} // namespace

extern "C" {

int16_t Set_Aud_Data(const Qel_Audiogram* audiogram) {
    if (!audiogram)
        return tarBadArgument;
    return calculator().SetAudiogram(*audiogram);
}

int16_t Calculate_Target(Qel_Target* target) {
    if (!target)
        return tarBadArgument;
    calculator().Calculate(*target);
    return tarOK;
}

int16_t Set_Reserve_Gain(int16_t) {
    return tarOK;
}

} // extern "C"
