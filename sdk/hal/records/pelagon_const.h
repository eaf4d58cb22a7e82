// uMARLIXPelagonConst, the part the record tables need: the component codes of the Pelagon
// libraries, the profile record ids, the calibration record ids and the option flags of the
// old fitting table. (The protocol commands and the other platform constants join them with
// the HAL.)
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

} // namespace marlix
