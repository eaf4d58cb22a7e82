// The entry points of the outside driver libraries that the back-ends load at run time, as the
// back-ends call them (C calling convention, 32-bit results: 0 for success, else the library's
// own code). Bit arrays hold one byte (0 or 1) per bit.
#pragma once

#include "telvex/boxes/mcard32.h"

#include <cstdint>

namespace sonnik::outside {

// MCARD32, the PC-card library (the calls the PC-card back-end makes; the parameter block is
// the library's one declaration, telvex/boxes/mcard32.h).
namespace mcard32 {
using ::telvex::mcard32::GetParamsExFn;
using ::telvex::mcard32::ParamBlock;
using ::telvex::mcard32::SetParamsExFn;
// 1 in `status` while the card is open.
using GetStatusFn = std::int32_t (*)(std::int32_t* status);
using SetComPortFn = std::int32_t (*)(std::int32_t port, std::int32_t save);
using InitFn = std::int32_t (*)();
using CloseFn = std::int32_t (*)();
// `bits` bits out of `bits_out` while as many are read into `bits_in`.
using DSDReadWriteRawFn = std::int32_t (*)(std::int32_t bits, const std::uint8_t* bits_out,
                                           std::uint8_t* bits_in, std::int32_t flags);
using SetSideFn = std::int32_t (*)(std::int32_t side, std::int32_t mode);
} // namespace mcard32

// DSXXX, the CF2 box library.
namespace dsxxx {
inline constexpr int kParamWords = 5;    // side, then four levels
inline constexpr int kDsdParamWords = 4; // reply time-out (microseconds), then clock settings
inline constexpr int kTimingWords = 4;   // the measured instrument clock
using InitFn = std::int32_t (*)();
using CloseFn = std::int32_t (*)();
using GetParamsFn = std::int32_t (*)(std::uint16_t* params);
using SetParamsFn = std::int32_t (*)(const std::uint16_t* params);
using DSDSetParamDefaultsFn = std::int32_t (*)();
using DSDInitFn = std::int32_t (*)();
using DSDGetParamsFn = std::int32_t (*)(std::uint16_t* params);
using DSDSetParamsFn = std::int32_t (*)(const std::uint16_t* params);
using DSDGetTimingFn = std::int32_t (*)(std::uint16_t* timing);
// Sends `out_count` bits; `bits_in` receives the instrument's answer to them (out_count bits)
// followed by `in_count` further bits.
using DSDReadFn = std::int32_t (*)(const std::uint8_t* bits_out, std::int32_t out_count,
                                   std::uint8_t* bits_in, std::int32_t in_count,
                                   std::uint16_t* status);
} // namespace dsxxx

// Qellib, the outside interface library. Frames and replies are bytes, most significant bit
// first; a reply fills (bits + 7) / 8 bytes.
namespace qellib {
using InitFn = std::int32_t (*)();
using CloseFn = std::int32_t (*)();
using ReadWriteFn = std::int32_t (*)(std::int32_t ear, std::int32_t bits, const std::uint8_t* frame,
                                     std::uint8_t* reply);
using GetTimingFn = std::int32_t (*)(std::int32_t ear);
} // namespace qellib

} // namespace sonnik::outside
