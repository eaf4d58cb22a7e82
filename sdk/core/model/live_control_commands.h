// The DSP-side command words of the live commands that the PSLs send. The commands of one
// module share their low byte. The communication session packs the words marked byte-sized
// as bytes.
#pragma once

#include "com/types.h"

namespace marlix {

inline constexpr LONG lcQUENTAReadMOL = 16397;        // 0x400D, byte-sized
inline constexpr LONG lcQUENTAReadComfort = 16909;    // 0x420D, byte-sized
inline constexpr LONG lcQUENTAReadAudibility = 17421; // 0x440D, byte-sized
inline constexpr LONG lcQUENTAReadGain = 17933;       // 0x460D, byte-sized
inline constexpr LONG lcQUENTAReadMagnitude = 18445;  // 0x480D, byte-sized
inline constexpr LONG lcQUENTAReadInputLevel = 18957; // 0x4A0D, byte-sized
inline constexpr LONG lcQUENTAFreezeGain = 19469;     // 0x4C0D, byte-sized
inline constexpr LONG lcQUENTAReleaseGain = 19981;    // 0x4E0D, byte-sized
inline constexpr LONG lcADMReadWeight = 1069;         // 0x042D
inline constexpr LONG lcADMFreeze = 2093;             // 0x082D
inline constexpr LONG lcADMRelease = 3117;            // 0x0C2D
inline constexpr LONG lcNSEReadGain = 1085;           // 0x043D, byte-sized
inline constexpr LONG lcFBCReadTaps = 1117;           // 0x045D
inline constexpr LONG lcMCEReadGain = 1165;           // 0x048D, byte-sized
inline constexpr LONG lcAFSReadSuppState = 1181;      // 0x049D, byte-sized
// Block t (from 0) of the AFS read-back is read with lcReadBlock1 + 512 * t.
inline constexpr LONG lcReadBlock1 = 17405; // 0x43FD
inline constexpr LONG lcReadBlock2 = 17917; // 0x45FD
inline constexpr LONG lcReadBlock3 = 18429; // 0x47FD
inline constexpr LONG lcReadBlock4 = 18941; // 0x49FD
inline constexpr LONG lcReadBlock5 = 19453; // 0x4BFD
inline constexpr LONG lcReadBlock6 = 19965; // 0x4DFD

// Whether the session packs the payload of command word cmd as bytes.
constexpr bool IsByteSizedLiveCommand(LONG cmd) {
    switch (cmd) {
    case lcQUENTAReadMOL:
    case lcQUENTAReadComfort:
    case lcQUENTAReadAudibility:
    case lcQUENTAReadGain:
    case lcQUENTAReadMagnitude:
    case lcQUENTAReadInputLevel:
    case lcQUENTAFreezeGain:
    case lcQUENTAReleaseGain:
    case lcNSEReadGain:
    case lcMCEReadGain:
    case lcAFSReadSuppState:
        return true;
    default:
        return false;
    }
}

} // namespace marlix
