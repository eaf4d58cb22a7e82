// The products of 112.1 dB SPL maximum output share the standard receiver, the high-power
// products the high-power one (data/README.md).
#include "talvor/transducers.h"

namespace talvor {
namespace {

constexpr double kMicrophone[] = {
#include "transducers/A.inc"
};
constexpr double kStandardResponse[] = {
#include "transducers/B1.inc"
};
constexpr double kStandardMaximum[] = {
#include "transducers/C1.inc"
};
constexpr double kHighPowerResponse[] = {
#include "transducers/B3.inc"
};
constexpr double kHighPowerMaximum[] = {
#include "transducers/C3.inc"
};

} // namespace

ProductTransducers TransducersOf(std::string_view name) {
    if (name == "CVKX21042CH" || name == "KX2117_2CH")
        return {kMicrophone, kStandardResponse, kStandardMaximum};
    if (name == "CVKX21042CH_HP" || name == "KX2117_2CH_HP")
        return {kMicrophone, kHighPowerResponse, kHighPowerMaximum};
    return {};
}

} // namespace talvor
