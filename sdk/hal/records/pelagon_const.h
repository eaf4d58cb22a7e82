// uMARLIXPelagonConst, the part the record tables need: the component codes of the Pelagon
// libraries, the profile record ids, the calibration record ids and the option flags of the
// old fitting table, and the live-command words. (The protocol commands and the other platform
// constants join them with the HAL.)
#pragma once

#include "common/marlix_common_const.h"

namespace marlix {

// Component codes of the Pelagon libraries, in the SDK's range.
inline constexpr LONG CC_PELAGON_HAL = 0x8B00;
inline constexpr LONG CC_PELAGON_DEVICE_CONFIG = 0x8C00;
inline constexpr LONG CC_PELAGON_GLOBAL_SLOT_DATA = 0x8D00;
inline constexpr LONG CC_PELAGON_BEEPTEST_PSL = 0x9300;

// Profile record ids: each profile PSL's RecordID.
inline constexpr LONG PELAGON_RECORD_QUENTAMODULE = 1;
inline constexpr LONG PELAGON_RECORD_ADMMODULE = 2;
inline constexpr LONG PELAGON_RECORD_INPUT_FM = 3;
inline constexpr LONG PELAGON_RECORD_INPUT_RM = 4;
inline constexpr LONG PELAGON_RECORD_INPUT_TC = 5;
inline constexpr LONG PELAGON_RECORD_INPUT_DAI = 6;
inline constexpr LONG PELAGON_RECORD_PROFILE_CONF = 7;
inline constexpr LONG PELAGON_RECORD_MCEMODULE = 8;
inline constexpr LONG PELAGON_RECORD_FDMMODULE = 9;
inline constexpr LONG PELAGON_RECORD_MMMODULE = 10;
inline constexpr LONG PELAGON_RECORD_FBCMODULE = 11;
inline constexpr LONG PELAGON_RECORD_AFSMODULE = 12;
inline constexpr LONG PELAGON_RECORD_GLOBAL_PROFILE = 13;
inline constexpr LONG PELAGON_RECORD_INRMODULE = 14;
inline constexpr LONG PELAGON_RECORD_OCMODULE = 15;
inline constexpr LONG PELAGON_RECORD_BEEPMODULE = 16;

// Calibration record ids (the keys of the calibration store).
inline constexpr LONG PELAGON_CALID_OUTPUT = 1;
inline constexpr LONG PELAGON_CALID_GAIN = 2;
inline constexpr LONG PELAGON_CALID_OUTPUT_REF = 3;
inline constexpr LONG PELAGON_CALID_GAIN_REF = 4;
inline constexpr LONG PELAGON_CALID_MIC_DELAY = 5;
inline constexpr LONG PELAGON_CALID_MIC_SENSE = 6;
inline constexpr LONG PELAGON_CALID_TCOIL_SENSE = 7;
inline constexpr LONG PELAGON_CALID_NUM_CHANNEL = 8;
inline constexpr LONG PELAGON_CALID_FBC_BULK_DELAY = 9;
inline constexpr LONG PELAGON_CALID_FIRST = 1;
inline constexpr LONG PELAGON_CALID_LAST = 9;

// Option flags of the old fitting table.
inline constexpr LONG OPT_Keylock = 1;
inline constexpr LONG OPT_Beep = 2;
inline constexpr LONG OPT_ADM = 4;
inline constexpr LONG OPT_FDM = 8;
inline constexpr LONG OPT_INR = 16;
inline constexpr LONG OPT_FBC = 32;
inline constexpr LONG OPT_AFS = 64;
inline constexpr LONG OPT_CustomerFBC = 128;
inline constexpr LONG OPT_MixedMode = 256;
inline constexpr LONG OPT_OC = 512;

// Live commands: the DSP-side command words that the PSLs send. The commands of one module
// share their low byte. The communication session packs the words marked byte-sized as
// bytes.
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
