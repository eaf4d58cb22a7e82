// Value ranges of the parameter and configuration records: what Sonnik_Set_params and
// Sonnik_Set_config accept, and the limits applied to what a read brings in.
//
// Only the upper bounds are checked; a value below a table of the model (a negative band gain,
// MPO_level or Dir_Spacing) is refused by the model when a response or a fit is asked for.
// MPO_level goes up to 11, the levels the model knows and the auto-fit produces, both on set
// and on read (so a stored 8..11 survives a read).
#pragma once

#include "Sonnik/sonnik.h"

namespace sonnik {

// 0, or jvBadArgument at the first value out of range.
int16_t validate_params(const Sonnik_Params& params);
int16_t validate_config(const Sonnik_Config& config);

// After a complete read: programs 0..3 and the first 20 configuration fields become the
// smaller of their value and the field's read maximum, MANF_reserve_1..10 at most 65535.
void limit_after_read(Sonnik_Params& params, Sonnik_Config& config);

} // namespace sonnik
