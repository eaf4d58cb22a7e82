// The entry points of the outside Microcard PC-card library MCARD32, as Telvex binds them by
// name. Every function returns 0 for success or one of the library's codes (1000..1027; the
// texts are Telvex's, see CPrgMicrocard).
//
// Bit cells: a transfer is an array of one byte per bit: 0 or 1 drives that bit, 2 leaves the
// line free and reads it. microcardReadWriteRaw takes `bits` cells and writes `bits` result
// cells (each 0 or 1).
#pragma once

#include <cstddef>
#include <cstdint>

namespace telvex::mcard32 {

inline constexpr std::uint8_t kCellLow = 0;
inline constexpr std::uint8_t kCellHigh = 1;
inline constexpr std::uint8_t kCellRead = 2;

// Buffer size of the library's version text.
inline constexpr std::int32_t kVersionTextSize = 32;

// The parameter block of a parameter set (microcardGetParamsEx, microcardSetParamsEx): 32
// bytes, 16-bit values little-endian. Callers set the fields they know (the read mode at 0,
// the values at 10, 16, 18, 20, 22, the byte at 28) and keep the others as read. This is the
// one declaration of it: Telvex, Sonnik's PC-card back-end, VrlMicrocard and the stand-in.
inline constexpr std::size_t kParamBlockSize = 32;
struct ParamBlock {
    std::uint8_t bytes[kParamBlockSize];
};
static_assert(sizeof(ParamBlock) == 32 && alignof(ParamBlock) == 1, "the block is 32 bytes");

// A version text "major.minor.build" into a buffer of `size` bytes.
using GetVersionFn = std::int32_t (*)(char* text, std::int32_t size);
using InitFn = std::int32_t (*)();
using CloseFn = std::int32_t (*)();
// Uses the COM port from now on; save keeps it as the library's setting.
using SetComPortFn = std::int32_t (*)(std::int32_t port, std::int32_t save);
// Looks for the card on the ports 1..last and gives the port it answers on.
using SearchComPortFn = std::int32_t (*)(std::int32_t* port, std::int32_t last);
// One transfer of `bits` cells (at most kMaxCells).
using ReadWriteRawFn = std::int32_t (*)(std::int32_t bits, const std::uint8_t* cells,
                                        std::uint8_t* result_cells, std::int32_t flags);
using GetParamsExFn = std::int32_t (*)(std::int32_t set, ParamBlock* block);
using SetParamsExFn = std::int32_t (*)(std::int32_t set, const ParamBlock* block);
// The count of the last clock measurement (a quarter microsecond per count).
using GetTimingFn = std::int32_t (*)(std::uint16_t* count);
using SetSideFn = std::int32_t (*)(std::int32_t side, std::int32_t mode);
using DSDSetIDFn = std::int32_t (*)(std::int32_t id);

inline constexpr std::int32_t kMaxCells = 1024;

} // namespace telvex::mcard32
