// The range check the expansion modules' parameters share (the MCE module and the tri-band
// MCE module): a put inside the bounds stores the value, any other value (NaN included) raises
// the parameter's occurrence with both bounds in its message and leaves the old value.
#pragma once

#include "common/marlix_common_const.h"

namespace marlix {

template <class T>
struct TExpansionRange {
    T min;
    T max;
    LONG occurrence;
};

template <class T>
void PutInRange(LONG componentCode, const TExpansionRange<T>& range, T value, T& field) {
    if (!(value >= range.min && value <= range.max))
        RaiseCOMError(componentCode, range.occurrence, {range.min, range.max});
    field = value;
}

} // namespace marlix
