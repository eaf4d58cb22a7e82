// The session's 32-byte data blocks: how a protocol payload (an integer list: command, then
// data words) is packed into the DSP's user-command blocks, and how read pages are unpacked.
//
// Three packings: 16-bit big-endian words for command 15, 16-bit little-endian words for the
// byte-sized commands, and 20-bit words (12 to a block, bytes 30 and 31 empty) for all others.
// Each block of a transfer carries its own command number (GetBlockCommandID). Only the low
// 16 or 20 bits of an item are packed; unpacked words are unsigned.
//
// The two command functions are header-only so that the HAL can count blocks the same way.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace marlix::session {

inline constexpr std::size_t kBlockBytes = 32;
using Block = std::array<uint8_t, kBlockBytes>;

// The command whose data goes out as big-endian 16-bit words (and comes back as 20-bit ones).
inline constexpr int32_t kBigEndianCommand = 15;

// The commands whose payload travels as 16-bit little-endian words.
constexpr bool IsByteSized(int32_t commandId) {
    switch (commandId) {
    case 14:    // gcWriteMDA
    case 28:    // gcWriteFittingTable
    case 30:    // gcReadMDA
    case 44:    // gcReadFittingTable
    case 60:    // gcWriteCalibrationTable
    case 76:    // gcReadCalibrationTable
    case 138:   // gcPreviewMDA
    case 1085:  // lcNSEReadGain
    case 1165:  // lcMCEReadGain
    case 1181:  // lcAFSReadSuppState
    case 16397: // lcQUENTAReadMOL
    case 16909: // lcQUENTAReadComfort
    case 17421: // lcQUENTAReadAudibility
    case 17933: // lcQUENTAReadGain
    case 18445: // lcQUENTAReadMagnitude
    case 18957: // lcQUENTAReadInputLevel
    case 19469: // lcQUENTAFreezeGain
    case 19981: // lcQUENTAReleaseGain
        return true;
    default:
        return false;
    }
}

// The command number of block `block` (from 0) of a transfer of commandId, by its low four
// bits: class 11 numbers blocks in units of 128, classes 12 and 14 in units of 256 (OR, not
// addition), every other class keeps the command.
// Computed on 32-bit patterns, so that a block index near the top of the range wraps instead
// of overflowing.
constexpr int32_t GetBlockCommandID(int32_t commandId, int32_t block) {
    const auto command = static_cast<uint32_t>(commandId);
    const uint32_t next = static_cast<uint32_t>(block) + 1u;
    switch (commandId & 0xF) {
    case 11:
        return static_cast<int32_t>(command | (next * 128u));
    case 12:
    case 14:
        return static_cast<int32_t>(command | (next * 256u));
    default:
        return commandId;
    }
}

enum class Packing { BigEndian16, LittleEndian16, Word20 };

// The packing SendData uses for commandId.
constexpr Packing SendPacking(int32_t commandId) {
    if (commandId == kBigEndianCommand)
        return Packing::BigEndian16;
    return IsByteSized(commandId) ? Packing::LittleEndian16 : Packing::Word20;
}

// The packing of a page read for commandId (there is no big-endian unpacking).
constexpr Packing ReceivePacking(int32_t commandId) {
    return IsByteSized(commandId) ? Packing::LittleEndian16 : Packing::Word20;
}

constexpr std::size_t WordsPerBlock(Packing packing) {
    return packing == Packing::Word20 ? 12 : 16;
}

// One block from up to WordsPerBlock(packing) words; the bytes no word fills are 0.
// More words than fit are a programming error and are not packed.
Block PackBlock(Packing packing, std::span<const int32_t> words);

// The WordsPerBlock(packing) words of one page.
std::vector<int32_t> UnpackBlock(Packing packing, const Block& page);

} // namespace marlix::session
