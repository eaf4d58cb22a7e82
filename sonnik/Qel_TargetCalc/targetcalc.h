// The target calculation itself, apart from the library's process-wide state so that tests
// can start from a fresh one.
#pragma once

#include "qel_targetcalc.h"

#include <array>
#include <cstdint>

namespace qel_targetcalc {

inline constexpr int kFrequencies = QEL_FREQUENCIES;

class TargetCalc {
public:
    // tarOK, or tarBadArgument and nothing changes.
    int16_t SetAudiogram(const Qel_Audiogram& audiogram);
    void Calculate(Qel_Target& target) const;

    const Qel_Audiogram& Stored() const { return raw_; }
    // The threshold curve with the frequencies that were not measured filled in.
    const std::array<int, kFrequencies>& Filled() const { return filled_; }

private:
    Qel_Audiogram raw_{};
    std::array<int, kFrequencies> filled_{};
};

} // namespace qel_targetcalc
