/*
 * Keeps the fixed English texts of the SDK errors and hands one out by its occurrence code. The
 * lookup is purely positional: the code is the array index, and the numbered comment beside a text
 * is only a reading aid that the compiler doesn't check. Texts may hold printf placeholders such
 * as %d or %.4x, and they leave here unfilled; FormatMsgString puts the values in when an error is
 * raised with arguments. The RaiseCOMError overloads come here when they need a table text. The
 * table is constexpr and never written, so lookups need no set-up call and no locking.
 */
#include "common/marlix_common_const.h"

#include <array>
#include <cstdio>
#include <new>

namespace marlix {

namespace {

// The message table, one text per occurrence code.
constexpr std::array<std::string_view, ERR_STRING_COUNT> ErrStrings = {
    // 0 OC_UNSPECIFIED
    "An unspecified error has occurred. Check the first byte of the ErrorCode and contact your "
    "software vendor.",
    // 1 OC_NO_ITEMS
    "There are an insufficient number of items in the list.",
    // 2 OC_INDEX_OUT_OF_RANGE
    "Index out of range.",
    // 3 OC_UNASSIGNED_PARAM
    "Parameter cannot be nil.",
    // 4 OC_INCOMPATIBLE_PARAM
    "Parameter incompatible with current object.",
    // 5 OC_MISSING_PSL
    "PSL not assigned.",
    // 6 OC_MISSING_DEVICE
    "Device not assigned.",
    // 7 OC_MISSING_PARENT
    "Parent not assigned.",
    // 8 OC_MISSING_HAL
    "HAL not assigned.",
    // 9 OC_FREQUENCY_NOT_FOUND
    "Frequency not available in this list.",
    // 10 OC_MISSING_AMPLIFICATION
    "An AmplificationModule was not assigned to the Profile.",
    // 11 OC_MISSING_PROFILECONFIG
    "ProfileConfig not assigned.",
    // 12 OC_MISSING_VOLUME
    "VolumeRange not assigned.",
    // 13 OC_MISMATCHED_CAL
    "The Calibration data length does not match the number of channels in the Device.",
    // 14 OC_INVALID_TIME
    "Invalid stimulate time value.",
    // 15 OC_INVALID_FREQ
    "Invalid stimulate frequency.",
    // 16 OC_INVALID_LEVEL
    "Invalid stimulate level.",
    // 17 OC_INVALID_FIRSTBIN
    "Invalid first bin.",
    // 18 OC_INVALID_NUMBINS
    "Invalid number of bins.",
    // 19 OC_INVALID_DEVICECAL
    "Device contains invalid calibration.",
    // 20 OC_INVALID_PARAM_VALUE
    "Parameter value out of range.",
    // 21 OC_INCOMPATIBLE_FRAME
    "The HAL is not compatible with the DSP Framework.",
    // 22 OC_MISSING_PARENTPROFILE
    "The parent profile has not been assigned to the amplification module.",
    // 23 OC_INCOMPATIBLE_PROFILE
    "A psl Guid supplied to TProfile.Populate is associated with a module that is not of type "
    "IProfileModule.",
    // 24 OC_INVALID_BEEPLVL
    "Invalid beep level. Beep level must be between %d and %d.",
    // 25 OC_INVALID_BEEPFREQ
    "Invalid beep frequency. Beep frequency must be between %d and %d.",
    // 26 OC_INVALID_INPUTMODE
    "Invalid input mode. Input mode must be between %d and %d.",
    // 27 OC_INVALID_VOL_LO
    "Invalid minimum volume. Volume must be between %d and %d.",
    // 28 OC_INVALID_VOL_HI
    "Invalid maximum volume. Volume must be between %d and %d.",
    // 29 OC_INVALID_PROFILECONFIG
    "Invalid parent assigned to IOskelProfileConfigPsl. Must be of type IOskelProfileConfig.",
    // 30 OC_INVALID_TARGETS
    "Invalid QUENTA targets.",
    // 31 OC_QUENTACALC_ERR
    "An error occured calculating QUENTA targets.",
    // 32 OC_INCOMPATIBLE_AMPMOD
    "Profile contains an incompatible amplification module. Expected an IQuentaModule.",
    // 33 OC_NOT_CONNECTED
    "Device not connected.",
    // 34 OC_INVALID_MOD_VARIANT
    "The HAL has encountered an unrecognised QUENTA module variant.",
    // 35 OC_INVALID_DEVICEPROID
    "Invalid DeviceProgrammerID. Must be between %d and %d.",
    // 36 OC_INVALID_CALIBRATION
    "Invalid calibration in the hearing instrument.",
    // 37 OC_INVALID_OMNITRESH
    "Invalid OmniThresh value. Value must be between %d and %d.",
    // 38 OC_INVALID_PROFILE_TABLE
    "Invalid ProfileTable.",
    // 39 OC_INCOMPATIBLE_PARENT
    "Incompatible parent module.",
    // 40 OC_MISMATCHED_RECORD_LEN
    "The length of the target array does not match the length of the ProfileTable record being "
    "read.",
    // 41 OC_INVALID_ONSET
    "Invalid MCE onset value. Value must be between %d and %d",
    // 42 OC_INVALID_OFFSET
    "Invalid MCE offset value. Value must be between %d and %d",
    // 43 OC_INVALID_THRESHOLD
    "Invalid MCE threshold value. Value must be between %d and %d",
    // 44 OC_INVALID_COMPRATIO
    "Invalid MCE CompRatio value. Value must be between %f and %f",
    // 45 OC_INVALID_VOLS
    "Invalid volume parameters. Minimum volume %d must be less than the maximum volume %d.",
    // 46 OC_CLASSIC_ERRORCODE
    "An error occured in MARLIX Classic. ErrorCode: %s.",
    // 47 OC_INVALID_COMMAND_ID
    "Invalid CommandID.",
    // 48 OC_INVALID_POLARPAT
    "Invalid Polar Pattern value. Value must be between %d and %d",
    // 49 OC_INVALID_GAINADJUST
    "The amplification module gain adjust is invalid",
    // 50 OC_INVALID_MMSCALE
    "Invalid MixedModeScale value. Value must be between %d and %d, and not greater than the "
    "Telecoil Sensitivity.",
    // 51 OC_INVALID_BULKDELAY
    "Invalid BulkDelay value. Value must be between %d and %d",
    // 52 OC_INVALID_ARRAY_LEN
    "Invalid Array Length in %s",
    // 53 OC_INVALID_PROFILE
    "Invalid Profile.  Not found in Device",
    // 54 OC_INVALID_HIGHFREQ
    "Invalid AFS HighFreq value. Value must be between %d and %d",
    // 55 OC_INVALID_LOWFREQ
    "Invalid AFS LowFreq value. Value must be between %d and %d",
    // 56 OC_INVALID_AFSTIME
    "Invalid AFS Time value. Value must be between %d and %d",
    // 57 OC_INVALID_MODESELECT
    "Invalid AFS ModeSelect value. Value must be between %d and %d",
    // 58 OC_INVALID_SLOTBEEP_LEN
    "Invalid Device Config Slot Beep Length. Value must be between %dms and %dms",
    // 59 OC_INVALID_SWITCHCONFIG
    "Invalid Device Config SwitchConfig setting. Value must be between %d and %d",
    // 60 OC_INVALID_FLATBATBEEP_LEN
    "Invalid Device Config Flat Battery Beep Length. Value must be between %dms and %dms",
    // 61 OC_INVALID_FLATBATBEEP_NUM
    "Invalid Device Config Flat Battery Beep Number. Value must be between %d and %d",
    // 62 OC_INVALID_FLATBATTHRESH
    "Invalid Device Config Flat Battery Threshold. Value must be between %.1fV and %.1fV",
    // 63 OC_INVALID_FLATBAT_CNT_THRESH
    "Invalid Device Config Flat Battery Count Threshold. Value must be between %dms and %dms",
    // 64 OC_INVALID_FLATBAT_TURNOFF_TH
    "Invalid Device Config Flat Battery Turn Off Threshold. Value must be between %.1fV and %.1fV",
    // 65 OC_INVALID_FLATBAT_CHECK_INT
    "Invalid Device Config Flat Battery Check Interval. Value must be between %ds and %ds",
    // 66 OC_INVALID_NUM_SHUTDOWNBEEPS
    "Invalid Device Config Number of Shutdown Beeps. Value must be between %d and %d",
    // 67 OC_INVALID_COMUNLOCKKEY
    "Invalid Device Config Communications Unlock Key. Value must be between %d and %d",
    // 68 OC_INVALID_MOL_LENGTH
    "Invalid Maximum Output Limit values. Number of values must be greater than %d",
    // 69 OC_INVALID_COMF_LENGTH
    "Invalid Comfort Target values. Number of values must be greater than %d",
    // 70 OC_INVALID_AUD_LENGTH
    "Invalid Audibility Target values. Number of values must be greater than %d",
    // 71 OC_INVALID_MAXGAIN_LENGTH
    "Invalid Maximum Gain values. Number of values must be greater than %d",
    // 72 OC_INVALID_MOL_OUTOFRANGE
    "Invalid Maximum Output Limit values. Values must be between %d and %d",
    // 73 OC_INVALID_COMF_OUTOFRANGE
    "Invalid Comfort Target values. Values must be between %d and %d",
    // 74 OC_INVALID_AUD_OUTOFRANGE
    "Invalid Audibility Target values. Values must be between %d and %d",
    // 75 OC_INVALID_MAXGAIN_OUTOFRANGE
    "Invalid Maximum Gain values. Values must be between %d and %d",
    // 76 OC_INVALID_COMF_PERCENTILE
    "Invalid Comfort Percentile. Values must be between %d and %d",
    // 77 OC_INVALID_AUD_PERCENTILE
    "Invalid Audibility Percentile. Values must be between %d and %d",
    // 78 OC_INVALID_SLEW_UP
    "Invalid Gain Slew Up rate. Values must be between %d and %d",
    // 79 OC_INVALID_SLEW_DOWN
    "Invalid Gain Slew Down rate. Values must be between %d and %d",
    // 80 OC_INVALID_PERCENTILES
    "Invalid Comfort/Audibility percentiles. Comfort Percentile should be > Audibility Percentile",
    // 81 OC_INVALID_COMF_SLEW
    "Invalid Comfort Slew Rate. Values must be between %d and %d",
    // 82 OC_INVALID_AUD_SLEW
    "Invalid Audibility Slew Rate. Values must be between %d and %d",
    // 83 OC_INVALID_INR_ATTACK
    "Invalid INR Attack time. Values must be between %d and %d",
    // 84 OC_INVALID_INR_RELEASE
    "Invalid INR Release time. Values must be between %d and %d",
    // 85 OC_INVALID_INR_KNEEPOINT
    "Invalid INR KneePoint. Values must be between %d and %d",
    // 86 OC_INVALID_INR_COMPRATIO
    "Invalid INR CompRatio. Value must be between %.1f and %.1f",
    // 87 OC_INVALID_MDA_LENGTH
    "Invalid MDA Length. MDA data must not contain more than %d values",
    // 88 OC_INVALID_GLOBAL_SLOT_DATA
    "Invalid Global Profile StartupDelay. Value must be between %d and %d",
    // 89 OC_INVALID_OC_ATTACK
    "Invalid OC Attack time. Values must be between %d and %d",
    // 90 OC_INVALID_OC_RELEASE
    "Invalid OC Release time. Values must be between %d and %d",
    // 91 OC_INVALID_OC_KNEEPOINT
    "Invalid OC KneePoint. Values must be between %d and %d",
    // 92 OC_INVALID_OC_COMPRATIO
    "Invalid OC CompRatio. Value must be between %.1f and %.1f",
    // 93 OC_MISSING_REG_PSL
    "A required psl is not registered with the system (ModuleID: $%.4x). Unable to connect to "
    "device",
    // 94 OC_INVALID_AFS_FREQ
    "Invalid AFS Frequency. Hi Frequency must be greater than the Lo Frequency by half the bin "
    "width.",
    // 95 OC_INVALID_PROFILE_NOT_FOUND
    "Invalid Profile.  Not found in device.",
    // 96 OC_SESSION_NOT_INITIALISED
    "Session InitComms method must be called prior to calling other session methods.",
    // 97 OC_DSP_TIMEOUT
    "Timed out while attempting to communicate with the DSP",
    // 98 OC_DSP_COMMUNICATIONS
    "An unexpected error occurred while attempting to communicate with the DSP",
    // 99 OC_FILE_MISSING
    "The file %s does not exist",
    // 100 OC_INVALID_INPUT_VALUES
    "The input values \"%s\" contain an invalid number of values. The number of values should "
    "match the number of frequency values.",
    // 101 OC_INVALID_FREQUENCY_LENGTH
    "Invalid number of frequencies in QUENTA fitting.",
    // 102 OC_MISSING_L30_INPUT
    "L30 Input values missing",
    // 103 OC_MISSING_L90_INPUT
    "L90 Input values missing",
    // 104 OC_INVALID_FILE
    "Input file is invalid",
    // 105 OC_INVALID_BLOCK_COUNT
    "Invalid number of blocks being written for the %s table. Expected no more than %d",
    // 106 OC_DEVICEPROGRAMMER_NOT_FOUND
    "Unable to locate DeviceProgrammer hardware.",
    // 107 OC_INVALID_RESETMODE
    "Invalid Device Config Reset Mode. Value must be between %d and %d",
    // 108 OC_INCOMPATIBLE_PSL
    "A PSL was found, but is not compatible with a DSP module. (ModuleID: $%.4x, SubtypeID: $%.4x)",
    // 109 OC_CALC_OUT_OF_RANGE
    "A calculation resulted in a value that is outside of the permissible target range. Contact "
    "the software vendor for a solution. %s",
    // 110 OC_TOO_MANY_PSLS
    "There is more than one PSL that might be a match for a DSP module. (ModuleID: $%.4x, "
    "SubtypeID: $%.4x)",
    // 111 OC_INVALID_PROGRAMMER
    "The assigned programmer is not compatible with the current session",
    // 112 OC_INVALID_SESSION
    "Invalid or unassigned ComSession",
    // 113 OC_MISSING_DRIVERS
    "Corrupt or missing 3rd party driver",
    // 114 OC_NOT_IMPLEMENTED
    "Method/Property not implemented",
    // 115 OC_INVALID_NUMBEEPS
    "Invalid number of beeps. Value must be between %d and %d",
    // 116 OC_ITEM_NOT_FOUND
    "Item not found.",
    // 117 OC_MISSING_MODULE
    "Module not Assigned",
    // 118 OC_TIMEOUT_ERROR
    "An operation timed out.",
    // 119 OC_DSP_COMMUNICATIONS_LOCKED
    "DSP Communications is locked.  An Unlock key must be supplied before communications can "
    "continue.  If this error occurred on Connect(), you will need to reconnect after supplying "
    "the Unlock key.",
};

} // namespace

// Returns a view straight into a string literal, so nothing is allocated and the view stays valid
// for the whole run of the program. The component code only decides whether the table is
// consulted; it never changes which text comes back. Thus (CC_INTEGER_LIST, 2) and (CC_DEVICE, 2)
// both give "Index out of range.", while (CC_CLASSIC_MARLIX, 2) gives the empty view because
// 0x4800 lies below CC_FIRST. For OC_INVALID_BEEPLVL the caller receives the text with both %d
// still in it, and the values 1 and 10 turn them into "between 1 and 10" later.
std::string_view GetMsgString(LONG componentCode, LONG occurrenceCode) {
    // Both ends are tested because LONG is signed: an occurrence of -1 would otherwise become a
    // huge size_t and index far outside the array. A driver's own number such as 1003 is above
    // OC_LAST and also ends here, so a caller with such codes has to bring its own message. The
    // component test is a plain range test from 0x5000 to 0x9900, both included; a value between
    // two declared constants, such as 0x6200, passes as well. The empty view returned on a miss
    // has size 0, and building a std::string from it gives an empty string.
    if (occurrenceCode < OC_FIRST || occurrenceCode > OC_LAST || componentCode < CC_FIRST ||
        componentCode > CC_LAST)
        return {};
    // This operator[] does no checking of its own, so it relies on the test above and on OC_LAST
    // being ERR_STRING_COUNT - 1 (119 and 120). A new occurrence therefore needs its constant, a
    // higher OC_LAST, a higher ERR_STRING_COUNT and a text at exactly that position, all in one
    // change. A surplus text fails to compile, but a lacking one does not: the remaining elements
    // silently become empty views. A text inserted in the middle shifts the meaning of each code
    // after it.
    return ErrStrings[static_cast<size_t>(occurrenceCode)];
}

} // namespace marlix
