// The stand-in for the outside interface library Qellib: libsim_qellib.so exports Qellib_Init,
// Qellib_Close, Qellib_ReadWrite and Qellib_GetTiming (C calling convention,
// sonnik/backends/outside_libraries.h) and is backed by a virtual Qel instrument per ear.
// Test and demo equipment.
//
// The interface model:
// - Qellib_Init opens the interface (1 when it is not connected); Qellib_Close closes it.
// - Qellib_GetTiming (ear): 0 when the ear's instrument answers the clock measurement; 2 when
//   not open, 3 without an instrument, 5 for an ear other than 0 and 1.
// - Qellib_ReadWrite (ear, bits, frame, reply): frame and reply bytes most significant bit
//   first, (bits + 7) / 8 of them; 2 when not open, 3 for no instrument or no answer, 4 when
//   the answer came later than 500 ms, 5 for a bad ear, a bit count outside 1..80 or a null
//   buffer.
// Faults: FailNext makes the next call of one entry point return a code instead.
#pragma once

#include "qel/qel_instrument.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sim::qellib {

inline constexpr std::int32_t kNoInterface = 1;
inline constexpr std::int32_t kNotOpen = 2;
inline constexpr std::int32_t kNoInstrument = 3;
inline constexpr std::int32_t kTimeout = 4;
inline constexpr std::int32_t kBadParameters = 5;
inline constexpr timing::Milliseconds kReplyTimeout{500};

struct Config {
    bool interface_present = true;
};

SIM_QEL_API void Reset(const Config& config = {});
SIM_QEL_API void Attach(int ear, simqel::QelInstrument* instrument);
SIM_QEL_API void FailNext(const std::string& function, std::int32_t code);
SIM_QEL_API std::vector<std::string> Calls();
SIM_QEL_API bool IsOpen();

} // namespace sim::qellib
