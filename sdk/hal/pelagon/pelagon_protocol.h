// uMARLIXPelagonConst, the protocol part: the numbered DSP protocol's command numbers, the
// firmware module ids and the platform constants that the HAL and the Pelagon PSLs share.
// (Component codes, record ids, calibration ids, option flags and live-command words are in
// hal/records/pelagon_const.h.)
//
// A command number's low 4 bits give its class, the bits above the command within the class.
// The block command id of command C for block or slot index I (from 0) is C | ((I + 1) * 256)
// for classes 12 and 14, C | ((I + 1) * 128) for class 11, and C for the others
// (session/data_blocks.h: GetBlockCommandID).
#pragma once

#include "hal/records/pelagon_const.h"

namespace marlix {

// Command classes.
inline constexpr LONG gcShortControl = 10;
inline constexpr LONG gcQUENTAControl = 11;
inline constexpr LONG gcFittingControl = 12;
inline constexpr LONG gcLiveControl = 13;
inline constexpr LONG gcDeviceControl = 14;
inline constexpr LONG gcModuleControl = 15;

// Short control: the command number alone.
inline constexpr LONG gcMute = 10;
inline constexpr LONG gcActivate = 26;
inline constexpr LONG gcKeylockEnable = 42;
inline constexpr LONG gcKeylockDisable = 58;
inline constexpr LONG gcUnlockComms = 74; // sent as data: [74, code]
inline constexpr LONG gcIsConnected = 90;
inline constexpr LONG gcReadIdentifier = 106;
inline constexpr LONG gcTestBeeps = 122; // the beep count in the bits above the low 8
inline constexpr LONG gcPreviewMDA = 138;

// Quenta control: per-channel blocks of the amplification scheme.
inline constexpr LONG gcMOL = 11;
inline constexpr LONG gcComfort = 27;
inline constexpr LONG gcAudibility = 43;
inline constexpr LONG gcMaxGain = 59;
inline constexpr LONG gcSlew = 75;
inline constexpr LONG gcOption = 91;

// Fitting control.
inline constexpr LONG gcSaveFitting = 12;
inline constexpr LONG gcWriteFittingTable = 28;
inline constexpr LONG gcReadFittingTable = 44;
inline constexpr LONG gcWriteCalibrationTable = 60;
inline constexpr LONG gcReadCalibrationTable = 76;
inline constexpr LONG gcLoadFitting = 92;
inline constexpr LONG gcWriteGlobalFittingData = 108;
inline constexpr LONG gcReadGlobalFittingData = 124;
inline constexpr LONG gcWriteSlotConfigData = 140;

// Device control.
inline constexpr LONG gcWriteMDA = 14;
inline constexpr LONG gcReadMDA = 30;
inline constexpr LONG gcWriteDeviceConfig = 46;
inline constexpr LONG gcReadDeviceConfig = 62;
inline constexpr LONG gcLoadDeviceConfig = 78;
inline constexpr LONG gcReadSoftwareConfig = 94;

// Module control.
inline constexpr LONG gcStimulusOn = 15;
inline constexpr LONG gcStimulusOff = 31;
inline constexpr LONG gcADMConfig = 47;
inline constexpr LONG gcINRConfig = 63;
inline constexpr LONG gcFDMConfig = 79;
inline constexpr LONG gcFBCConfig = 95;
inline constexpr LONG gcMixedMode = 111;
inline constexpr LONG gcOCConfig = 127;
inline constexpr LONG gcMCEConfig = 143;
inline constexpr LONG gcAFSConfig = 159;
inline constexpr LONG gcMCEConfigBlock1 = 1167; // 0x48F
inline constexpr LONG gcMCEConfigBlock2 = 2191; // 0x88F

// Block and slot numbering, and the flags of a save command.
inline constexpr LONG gcBlockX = 256;
inline constexpr LONG gcSlot = 256;
inline constexpr LONG gcSlotClear = 0x800;
inline constexpr LONG gcSlotAutoSwitch = 0x1000;

// Input selection codes.
inline constexpr LONG gcInputFrontOmni = 0;
inline constexpr LONG gcInputTeleCoilOmni = 1;
inline constexpr LONG gcInputDAOmni = 2;
inline constexpr LONG gcInputRearOmni = 3;
inline constexpr LONG gcInputDual = 4;

// Firmware module ids.
inline constexpr LONG PELAGON_FIRMID_FRAMEWORK = 0x100;
inline constexpr LONG PELAGON_FIRMID_QUENTA = 0x200;
inline constexpr LONG PELAGON_FIRMID_STIMULUS = 0x300;
inline constexpr LONG PELAGON_FIRMID_FDM = 0x400;
inline constexpr LONG PELAGON_FIRMID_ADM = 0x500;
inline constexpr LONG PELAGON_FIRMID_INR = 0x600;
inline constexpr LONG PELAGON_FIRMID_FBC = 0x700;
inline constexpr LONG PELAGON_FIRMID_CTM = 0x800;
inline constexpr LONG PELAGON_FIRMID_MIXMODE = 0x900;
inline constexpr LONG PELAGON_FIRMID_MCE = 0xA00;
inline constexpr LONG PELAGON_FIRMID_AFS = 0xB00;
inline constexpr LONG PELAGON_FIRMID_EMTPY = 0;
inline constexpr LONG PELAGON_FIRMID_EOT = 0xFFFFF;
inline constexpr LONG PELAGON_FIRMID_MODULE_BITS = 0xFFF00;
inline constexpr LONG PELAGON_FIRMID_VARIANT_BITS = 0xFF;
inline constexpr LONG PELAGON_FIRMID_DLLUPDATE_BITS = 0xFF;
inline constexpr LONG PELAGON_FIRMID_QUENTA_VARFFT16 = 1;
inline constexpr LONG PELAGON_FIRMID_QUENTA_VARFFT32 = 2;
inline constexpr LONG PELAGON_FIRMID_QUENTA_VARFFT64 = 3;
inline constexpr LONG PELAGON_FIRMID_QUENTA_VARFIR16 = 5;
inline constexpr LONG PELAGON_FIRMID_QUENTA_VARFIR32 = 6;
inline constexpr LONG PELAGON_FIRMID_QUENTA_VARFIR64 = 7;

// The framework version the HAL speaks; a framework reporting a higher one is not used.
inline constexpr LONG PELAGON_HAL_FIRMWARE_VERSION = 2;

// Layout of the profile and calibration tables in the instrument.
inline constexpr LONG CAL_TABLE_ORIGINAL = 1; // the old fixed layout
inline constexpr LONG CAL_TABLE_NEW_0 = 2;    // the record layout

// Other platform constants.
inline constexpr LONG PELAGON_SAMPLE_RATE = 16000;
inline constexpr LONG SAMPLING_FREQUENCY = 16000;
inline constexpr LONG NUM_SLOTS = 4; // stored profiles
inline constexpr LONG HYBRID_ID = 9;
inline constexpr LONG MAX_MDA_LEN = 96;
inline constexpr LONG BLOCK_LEN = 32; // bytes in a block
inline constexpr LONG BLOCK_MAX_MDA = 6;
inline constexpr LONG BLOCK_MAX_CAL = 6;
inline constexpr LONG BLOCK_MAX_PROFILE = 3;
inline constexpr LONG chCompensation16 = 5;
inline constexpr LONG chCompensation32 = 7;
inline constexpr LONG chCompensation64 = 9;
inline constexpr LONG NORMALISER = 4096;
inline constexpr double SCALE_MOL = 3.01;
inline constexpr double SCALE_COMF = 3.01;
inline constexpr double SCALE_AUD = 3.01;
inline constexpr double SCALE_SLEW = 3.01;
inline constexpr double SCALE_GAIN = 6.02;
inline constexpr LONG OPT_FixedGainMode = 1;
inline constexpr LONG OPT_DisableMOLs = 2;
inline constexpr LONG ADAPTFILT_WINDOW_SIZE = 32;
inline constexpr LONG PreambleBit0 = 0;
inline constexpr LONG PreambleBit1 = 1;
inline constexpr LONG PreambleBit2 = 2;

} // namespace marlix
