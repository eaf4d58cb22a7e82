// The stand-in for the outside CF2 box library DSXXX: libsim_dsxxx.so exports the DS_* entry
// points (C calling convention, sonnik/backends/outside_libraries.h) and is backed by a
// virtual Qel instrument per side. Test and demo equipment.
//
// The box model:
// - DS_Init finds the box (1 when it is not connected); every other call but DS_Close needs
//   it (2 before).
// - DS_GetParams / DS_SetParams: five words, the first the side (0 or 1; 5 for another),
//   then four levels in millivolts.
// - DS_DSDSetParamDefaults, then DS_DSDInit start the instrument line (DS_DSDRead needs it, 2
//   before). DS_DSDGetParams / DS_DSDSetParams: four words, the first the reply time-out in
//   microseconds (default 2000).
// - DS_DSDGetTiming: the instrument's clock (3 without an instrument on the side).
// - DS_DSDRead sends out_count bits (1..80) to the side's instrument and reads its answer to
//   them plus in_count (0..64) further bits: 3 for no instrument or no answer, 4 when the
//   answer came later than the reply time-out, 5 for bad counts or a null buffer.
// Faults: FailNext makes the next call of one entry point return a code instead.
#pragma once

#include "qel/qel_instrument.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sim::dsxxx {

inline constexpr std::int32_t kNoBox = 1;
inline constexpr std::int32_t kNotInitialised = 2;
inline constexpr std::int32_t kNoInstrument = 3;
inline constexpr std::int32_t kTimeout = 4;
inline constexpr std::int32_t kBadParameters = 5;

struct Config {
    bool box_present = true;
};

// Forgets every state, call and fault and starts from `config`.
SIM_QEL_API void Reset(const Config& config = {});
// The instrument on a side (not owned; null: none).
SIM_QEL_API void Attach(int side, simqel::QelInstrument* instrument);
SIM_QEL_API void FailNext(const std::string& function, std::int32_t code);
// Every call so far, as "name(arguments)".
SIM_QEL_API std::vector<std::string> Calls();
SIM_QEL_API std::vector<std::uint16_t> Params();
SIM_QEL_API std::vector<std::uint16_t> DsdParams();

} // namespace sim::dsxxx
