// uMarlixCommonConst: the error scheme and the constants that every SDK library compiles in.
//
// An SDK error is an HRESULT 0x80020000 | component code | occurrence code (combined with OR),
// with the occurrence's text from the 120-entry message table. Raising one throws
// marlix::SdkError inside the library; at each COM method border marlix::SdkGuarded turns it
// into the method's HRESULT and an error object (description = text, source = the ProgID of
// the failing class, help context -1).
//
//   HRESULT TIntegerList::get_Item(LONG* out) {
//       return marlix::SdkGuarded(kProgId, IIntegerList::iid, [&] { *out = AtCursor(); });
//   }
//   marlix::RaiseCOMError(CC_INTEGER_LIST, OC_INDEX_OUT_OF_RANGE);          // table text
//   marlix::RaiseCOMError(CC_LOW_LEVEL_DRIVER, 1003, "Box not answering"); // own text
//   marlix::RaiseCOMError(CC_BASE_BEEPTEST_MODULE, OC_INVALID_BEEPLVL, {1, 10});
//
// Placeholders of the argument form are formatted exactly as C's printf formats them
// (%d, %s, %f, %.1f, %.4x, ...): "%.1f" of 0.25 gives "0.2", "%.4x" of 0x1F gives "001f".
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "com/errorinfo.h"
#include "com/types.h"

namespace marlix {

// The fixed part of every SDK error HRESULT (severity bit, dispatch facility).
inline constexpr uint32_t SDK_ERROR_PREFIX = 0x80020000u;

// Component codes: one per class or component that raises. CC_FIRST..CC_LAST is the range
// for which the message table is consulted.
inline constexpr LONG CC_CLASSIC_MARLIX = 0x4800;
inline constexpr LONG CC_FIRST = 0x5000;
inline constexpr LONG CC_LOW_LEVEL_DRIVER = 0x5000;
inline constexpr LONG CC_RUNTIME = 0x5100;
inline constexpr LONG CC_OPERATING_SYSTEM = 0x5200;
inline constexpr LONG CC_BASE_HAL = 0x5300;
inline constexpr LONG CC_BASE_MODULE = 0x5400;
inline constexpr LONG CC_BASE_PSL = 0x5500;
inline constexpr LONG CC_AMPLIFICATION_MODULE = 0x5600;
inline constexpr LONG CC_DEVICE = 0x5700;
inline constexpr LONG CC_MODULE_LIST = 0x5800;
inline constexpr LONG CC_INTEGER_LIST = 0x5900;
inline constexpr LONG CC_HEARING_DATA = 0x5A00;
inline constexpr LONG CC_PROFILE = 0x5B00;
inline constexpr LONG CC_PROFILE_LIST = 0x5C00;
inline constexpr LONG CC_DOUBLE_LIST = 0x5D00;
inline constexpr LONG CC_STIMULUS = 0x5E00;
inline constexpr LONG CC_COMMON = 0x5F00;
inline constexpr LONG CC_GUID_LIST = 0x6000;
inline constexpr LONG CC_PROFILE_CONFIG = 0x6100;
inline constexpr LONG CC_CALIBRATION = 0x6300;
inline constexpr LONG CC_QUENTA_ADM = 0x6400;
inline constexpr LONG CC_PROFILE_PSL = 0x6500;
inline constexpr LONG CC_ADM_PSL = 0x6600;
inline constexpr LONG CC_AMPLIFICATION_PSL = 0x6700;
inline constexpr LONG CC_MCE_PSL = 0x6800;
inline constexpr LONG CC_QUENTA_MCE = 0x6900;
inline constexpr LONG CC_TCOIL_MOD = 0x6A00;
inline constexpr LONG CC_QUENTA_FDM = 0x6C00;
inline constexpr LONG CC_FDM_PSL = 0x6D00;
inline constexpr LONG CC_QUENTA_MM = 0x6E00;
inline constexpr LONG CC_MM_PSL = 0x6F00;
inline constexpr LONG CC_QUENTA_FBC = 0x7000;
inline constexpr LONG CC_FBC_PSL = 0x7100;
inline constexpr LONG CC_QUENTA_AFS = 0x7200;
inline constexpr LONG CC_AFS_PSL = 0x7300;
inline constexpr LONG CC_DEVICE_CONFIG_PSL = 0x7500;
inline constexpr LONG CC_QUENTA_MODULE = 0x7600;
inline constexpr LONG CC_INPUT_MODULE = 0x7700;
inline constexpr LONG CC_GLOBAL_PROFILE_DATA = 0x7800;
inline constexpr LONG CC_QUENTA_INR = 0x7900;
inline constexpr LONG CC_MDA_MODULE = 0x7A00;
inline constexpr LONG CC_INR_PSL = 0x7B00;
inline constexpr LONG CC_QUENTA_OC = 0x7D00;
inline constexpr LONG CC_OC_PSL = 0x7E00;
inline constexpr LONG CC_BASE_LIST = 0x7F00;
inline constexpr LONG CC_LLCOM_SESSION = 0x8000;
inline constexpr LONG CC_LVALUE_SET = 0x8100;
inline constexpr LONG CC_SIGNAL_LIST = 0x8200;
inline constexpr LONG CC_SIGNAL = 0x8300;
inline constexpr LONG CC_LVALUE_LIST = 0x8400;
inline constexpr LONG CC_QUENTA_SIMULATION = 0x8500;
inline constexpr LONG CC_QUENTA_FITTING = 0x8600;
inline constexpr LONG CC_TRIBAND_MCE_MODULE = 0x8900;
inline constexpr LONG CC_TELVEX_SESSION = 0x8A00;
inline constexpr LONG CC_PROGRAMMER_LIST = 0x8E00;
inline constexpr LONG CC_BASECOM_SESSION = 0x8F00;
inline constexpr LONG CC_BASE_BEEPTEST_MODULE = 0x9100;
inline constexpr LONG CC_LIVE_CONTROL_MODULE = 0x9400;
inline constexpr LONG CC_LIVE_CONTROL_ITEM = 0x9500;
inline constexpr LONG CC_BYTE_LIST = 0x9600;
inline constexpr LONG CC_WORD_LIST = 0x9700;
inline constexpr LONG CC_TEST_BOX = 0x9800;
inline constexpr LONG CC_LAST = 0x9900;
inline constexpr LONG CC_TEST_BOX_LIST = 0x9900;

// Occurrence codes: what went wrong; each indexes the message table.
inline constexpr LONG OC_FIRST = 0;
inline constexpr LONG OC_UNSPECIFIED = 0;
inline constexpr LONG OC_NO_ITEMS = 1;
inline constexpr LONG OC_INDEX_OUT_OF_RANGE = 2;
inline constexpr LONG OC_UNASSIGNED_PARAM = 3;
inline constexpr LONG OC_INCOMPATIBLE_PARAM = 4;
inline constexpr LONG OC_MISSING_PSL = 5;
inline constexpr LONG OC_MISSING_DEVICE = 6;
inline constexpr LONG OC_MISSING_PARENT = 7;
inline constexpr LONG OC_MISSING_HAL = 8;
inline constexpr LONG OC_FREQUENCY_NOT_FOUND = 9;
inline constexpr LONG OC_MISSING_AMPLIFICATION = 10;
inline constexpr LONG OC_MISSING_PROFILECONFIG = 11;
inline constexpr LONG OC_MISSING_VOLUME = 12;
inline constexpr LONG OC_MISMATCHED_CAL = 13;
inline constexpr LONG OC_INVALID_TIME = 14;
inline constexpr LONG OC_INVALID_FREQ = 15;
inline constexpr LONG OC_INVALID_LEVEL = 16;
inline constexpr LONG OC_INVALID_FIRSTBIN = 17;
inline constexpr LONG OC_INVALID_NUMBINS = 18;
inline constexpr LONG OC_INVALID_DEVICECAL = 19;
inline constexpr LONG OC_INVALID_PARAM_VALUE = 20;
inline constexpr LONG OC_INCOMPATIBLE_FRAME = 21;
inline constexpr LONG OC_MISSING_PARENTPROFILE = 22;
inline constexpr LONG OC_INCOMPATIBLE_PROFILE = 23;
inline constexpr LONG OC_INVALID_BEEPLVL = 24;
inline constexpr LONG OC_INVALID_BEEPFREQ = 25;
inline constexpr LONG OC_INVALID_INPUTMODE = 26;
inline constexpr LONG OC_INVALID_VOL_LO = 27;
inline constexpr LONG OC_INVALID_VOL_HI = 28;
inline constexpr LONG OC_INVALID_PROFILECONFIG = 29;
inline constexpr LONG OC_INVALID_TARGETS = 30;
inline constexpr LONG OC_QUENTACALC_ERR = 31;
inline constexpr LONG OC_INCOMPATIBLE_AMPMOD = 32;
inline constexpr LONG OC_NOT_CONNECTED = 33;
inline constexpr LONG OC_INVALID_MOD_VARIANT = 34;
inline constexpr LONG OC_INVALID_DEVICEPROID = 35;
inline constexpr LONG OC_INVALID_CALIBRATION = 36;
inline constexpr LONG OC_INVALID_OMNITRESH = 37;
inline constexpr LONG OC_INVALID_PROFILE_TABLE = 38;
inline constexpr LONG OC_INCOMPATIBLE_PARENT = 39;
inline constexpr LONG OC_MISMATCHED_RECORD_LEN = 40;
inline constexpr LONG OC_INVALID_ONSET = 41;
inline constexpr LONG OC_INVALID_OFFSET = 42;
inline constexpr LONG OC_INVALID_THRESHOLD = 43;
inline constexpr LONG OC_INVALID_COMPRATIO = 44;
inline constexpr LONG OC_INVALID_VOLS = 45;
inline constexpr LONG OC_CLASSIC_ERRORCODE = 46;
inline constexpr LONG OC_INVALID_COMMAND_ID = 47;
inline constexpr LONG OC_INVALID_POLARPAT = 48;
inline constexpr LONG OC_INVALID_GAINADJUST = 49;
inline constexpr LONG OC_INVALID_MMSCALE = 50;
inline constexpr LONG OC_INVALID_BULKDELAY = 51;
inline constexpr LONG OC_INVALID_ARRAY_LEN = 52;
inline constexpr LONG OC_INVALID_PROFILE = 53;
inline constexpr LONG OC_INVALID_HIGHFREQ = 54;
inline constexpr LONG OC_INVALID_LOWFREQ = 55;
inline constexpr LONG OC_INVALID_AFSTIME = 56;
inline constexpr LONG OC_INVALID_MODESELECT = 57;
inline constexpr LONG OC_INVALID_SLOTBEEP_LEN = 58;
inline constexpr LONG OC_INVALID_SWITCHCONFIG = 59;
inline constexpr LONG OC_INVALID_FLATBATBEEP_LEN = 60;
inline constexpr LONG OC_INVALID_FLATBATBEEP_NUM = 61;
inline constexpr LONG OC_INVALID_FLATBATTHRESH = 62;
inline constexpr LONG OC_INVALID_FLATBAT_CNT_THRESH = 63;
inline constexpr LONG OC_INVALID_FLATBAT_TURNOFF_TH = 64;
inline constexpr LONG OC_INVALID_FLATBAT_CHECK_INT = 65;
inline constexpr LONG OC_INVALID_NUM_SHUTDOWNBEEPS = 66;
inline constexpr LONG OC_INVALID_COMUNLOCKKEY = 67;
inline constexpr LONG OC_INVALID_MOL_LENGTH = 68;
inline constexpr LONG OC_INVALID_COMF_LENGTH = 69;
inline constexpr LONG OC_INVALID_AUD_LENGTH = 70;
inline constexpr LONG OC_INVALID_MAXGAIN_LENGTH = 71;
inline constexpr LONG OC_INVALID_MOL_OUTOFRANGE = 72;
inline constexpr LONG OC_INVALID_COMF_OUTOFRANGE = 73;
inline constexpr LONG OC_INVALID_AUD_OUTOFRANGE = 74;
inline constexpr LONG OC_INVALID_MAXGAIN_OUTOFRANGE = 75;
inline constexpr LONG OC_INVALID_COMF_PERCENTILE = 76;
inline constexpr LONG OC_INVALID_AUD_PERCENTILE = 77;
inline constexpr LONG OC_INVALID_SLEW_UP = 78;
inline constexpr LONG OC_INVALID_SLEW_DOWN = 79;
inline constexpr LONG OC_INVALID_PERCENTILES = 80;
inline constexpr LONG OC_INVALID_COMF_SLEW = 81;
inline constexpr LONG OC_INVALID_AUD_SLEW = 82;
inline constexpr LONG OC_INVALID_INR_ATTACK = 83;
inline constexpr LONG OC_INVALID_INR_RELEASE = 84;
inline constexpr LONG OC_INVALID_INR_KNEEPOINT = 85;
inline constexpr LONG OC_INVALID_INR_COMPRATIO = 86;
inline constexpr LONG OC_INVALID_MDA_LENGTH = 87;
inline constexpr LONG OC_INVALID_GLOBAL_SLOT_DATA = 88;
inline constexpr LONG OC_INVALID_OC_ATTACK = 89;
inline constexpr LONG OC_INVALID_OC_RELEASE = 90;
inline constexpr LONG OC_INVALID_OC_KNEEPOINT = 91;
inline constexpr LONG OC_INVALID_OC_COMPRATIO = 92;
inline constexpr LONG OC_MISSING_REG_PSL = 93;
inline constexpr LONG OC_INVALID_AFS_FREQ = 94;
inline constexpr LONG OC_INVALID_PROFILE_NOT_FOUND = 95;
inline constexpr LONG OC_SESSION_NOT_INITIALISED = 96;
inline constexpr LONG OC_DSP_TIMEOUT = 97;
inline constexpr LONG OC_DSP_COMMUNICATIONS = 98;
inline constexpr LONG OC_FILE_MISSING = 99;
inline constexpr LONG OC_INVALID_INPUT_VALUES = 100;
inline constexpr LONG OC_INVALID_FREQUENCY_LENGTH = 101;
inline constexpr LONG OC_MISSING_L30_INPUT = 102;
inline constexpr LONG OC_MISSING_L90_INPUT = 103;
inline constexpr LONG OC_INVALID_FILE = 104;
inline constexpr LONG OC_INVALID_BLOCK_COUNT = 105;
inline constexpr LONG OC_DEVICEPROGRAMMER_NOT_FOUND = 106;
inline constexpr LONG OC_INVALID_RESETMODE = 107;
inline constexpr LONG OC_INCOMPATIBLE_PSL = 108;
inline constexpr LONG OC_CALC_OUT_OF_RANGE = 109;
inline constexpr LONG OC_TOO_MANY_PSLS = 110;
inline constexpr LONG OC_INVALID_PROGRAMMER = 111;
inline constexpr LONG OC_INVALID_SESSION = 112;
inline constexpr LONG OC_MISSING_DRIVERS = 113;
inline constexpr LONG OC_NOT_IMPLEMENTED = 114;
inline constexpr LONG OC_INVALID_NUMBEEPS = 115;
inline constexpr LONG OC_ITEM_NOT_FOUND = 116;
inline constexpr LONG OC_MISSING_MODULE = 117;
inline constexpr LONG OC_TIMEOUT_ERROR = 118;
inline constexpr LONG OC_DSP_COMMUNICATIONS_LOCKED = 119;
inline constexpr LONG OC_LAST = 119;
inline constexpr int ERR_STRING_COUNT = 120;

// Ear codes.
inline constexpr LONG EAR_LEFT = 0;
inline constexpr LONG EAR_RIGHT = 1;

// End-of-header code of the record tables (profile tables, freeform tables).
inline constexpr LONG EOH_CODE = 251;

// Input modes.
inline constexpr LONG IM_FRONT_MIC = 0;
inline constexpr LONG IM_TELECOIL = 1;
inline constexpr LONG IM_DIRECT_AUDIO = 2;
inline constexpr LONG IM_REAR_MIC = 3;
inline constexpr LONG IM_DUAL_MIC = 4;
inline constexpr LONG IM_TCOIL_FRONT = 5;
inline constexpr LONG IM_DAI_REAR = 6;

// PSL subtypes: the firmware subtype a PSL answers for.
inline constexpr LONG PSL_SUBTYPE_EVERYTHING_ELSE = 0;
inline constexpr LONG PSL_SUBTYPE_AMPLIFICATION = 1;
inline constexpr LONG PSL_SUBTYPE_CALIBRATION = 2;
inline constexpr LONG PSL_SUBTYPE_FRONT_MIC = 3;
inline constexpr LONG PSL_SUBTYPE_GLOBAL_PROFILE_DATA = 4;
inline constexpr LONG PSL_SUBTYPE_TELECOIL = 5;
inline constexpr LONG PSL_SUBTYPE_DIRECT_AUDIO = 6;
inline constexpr LONG PSL_SUBTYPE_DEVICE_CONFIG = 7;
inline constexpr LONG PSL_SUBTYPE_REAR_MIC = 8;
inline constexpr LONG PSL_SUBTYPE_PROFILE_CONFIG = 9;
inline constexpr LONG PSL_SUBTYPE_MDA = 10;
inline constexpr LONG PSL_SUBTYPE_STIMULUS = 11;
inline constexpr LONG PSL_SUBTYPE_BEEP_TEST = 12;
inline constexpr LONG PSL_SUBTYPE_FRAMEWORK = 255;

inline constexpr LONG SUCCESS = 0;

// The text of an occurrence: the table entry when 0 <= occurrence <= 119 and
// CC_FIRST <= component <= CC_LAST, else the empty text.
std::string_view GetMsgString(LONG componentCode, LONG occurrenceCode);

// The HRESULT of an SDK error: prefix | component | occurrence, where CC_CLASSIC_MARLIX and
// CC_LOW_LEVEL_DRIVER contribute no component bits.
constexpr HRESULT SdkHresult(LONG componentCode, LONG occurrenceCode) {
    const uint32_t cc = (componentCode == CC_CLASSIC_MARLIX || componentCode == CC_LOW_LEVEL_DRIVER)
                            ? 0u
                            : static_cast<uint32_t>(componentCode);
    return static_cast<HRESULT>(SDK_ERROR_PREFIX | cc | static_cast<uint32_t>(occurrenceCode));
}

// A raised SDK error. It is a com::Error, so a border that only knows com::Guarded still
// returns its HRESULT and text; marlix::SdkGuarded adds the source and help context.
class SdkError : public com::Error {
public:
    SdkError(LONG componentCode, LONG occurrenceCode, std::string text);
    ~SdkError() override;

    LONG componentCode() const { return componentCode_; }
    LONG occurrenceCode() const { return occurrenceCode_; }
    // Always -1, as every SDK error object carries it.
    static constexpr DWORD helpContext() { return 0xFFFFFFFFu; }

private:
    LONG componentCode_;
    LONG occurrenceCode_;
};

// One value for a placeholder of the argument form.
class MsgArg {
public:
    template <class T>
    requires std::is_integral_v<T> MsgArg(T v) {
        if constexpr (std::is_signed_v<T>)
            value_ = static_cast<int64_t>(v);
        else
            value_ = static_cast<uint64_t>(v);
    }
    MsgArg(double v) : value_(v) {}
    MsgArg(const char* v) : value_(std::string(v ? v : "")) {}
    MsgArg(std::string_view v) : value_(std::string(v)) {}
    MsgArg(const std::string& v) : value_(v) {}

    const std::variant<int64_t, uint64_t, double, std::string>& value() const { return value_; }

private:
    std::variant<int64_t, uint64_t, double, std::string> value_;
};

// Fills the placeholders of format with args as C's printf does. An argument of another kind
// than its placeholder is converted (a number for %s prints as %d or %g would print it; a
// text for a number prints as the text); a placeholder without an argument stays as written.
std::string FormatMsgString(std::string_view format, std::initializer_list<MsgArg> args);

// Raises the SDK error of componentCode and occurrenceCode with the table text (empty for
// CC_CLASSIC_MARLIX and CC_LOW_LEVEL_DRIVER, which find no text without a message).
[[noreturn]] void RaiseCOMError(LONG componentCode, LONG occurrenceCode);
// The same with message as its text. An empty message is no message: the text is then the
// table text as above.
[[noreturn]] void RaiseCOMError(LONG componentCode, LONG occurrenceCode, std::string_view message);
// The same for a C text, which may be null (no message). A template, so that a braced list
// never converts to the pointer and always picks the argument form below.
template <class T>
requires(std::is_same_v<T, const char*> || std::is_same_v<T, char*> ||
         std::is_same_v<T, std::nullptr_t>)
    [[noreturn]] void RaiseCOMError(LONG componentCode, LONG occurrenceCode,
                                    [[maybe_unused]] T message) {
    if constexpr (std::is_same_v<T, std::nullptr_t>)
        RaiseCOMError(componentCode, occurrenceCode);
    else
        RaiseCOMError(componentCode, occurrenceCode,
                      message ? std::string_view(message) : std::string_view());
}
// The argument form: the table text of componentCode (unchanged, so CC_LOW_LEVEL_DRIVER finds
// its text) filled with args, then raised as above. Any braced list picks this form, a single
// text in braces included ({name} fills the placeholder; a plain name is the message).
[[noreturn]] void RaiseCOMError(LONG componentCode, LONG occurrenceCode,
                                std::initializer_list<MsgArg> args);

// Turns the exception in flight (call only inside a catch block) into the HRESULT of a COM
// method of the class progId, interface iid:
// - SdkError: its HRESULT; error object with its text, source progId, help context -1.
// - com::Error: its HRESULT; with a text as above, without one the error object another
//   component installed stays (so a nested SDK error travels up unchanged).
// - anything else: 0x8000FFFF with the exception's text (or "Unexpected exception.").
HRESULT HresultFromSdkException(std::string_view progId, const IID& iid) noexcept;

// Installs the SDK error object (description, source, iid, help context -1) and returns hr.
HRESULT ReportSdkError(HRESULT hr, std::string_view text, std::string_view progId,
                       const IID& iid) noexcept;

// Runs body (returning void or HRESULT) at a COM method border; see HresultFromSdkException.
template <class F>
HRESULT SdkGuarded(std::string_view progId, const IID& iid, F&& body) noexcept {
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
            body();
            return S_OK;
        } else {
            return body();
        }
    } catch (...) {
        return HresultFromSdkException(progId, iid);
    }
}

// A failing HRESULT of a call into another object becomes an exception that keeps the error
// object that object installed.
inline void CheckHr(HRESULT hr) {
    com::ThrowIfFailed(hr);
}

// Limits of the beep test: 1 to 4 profile beeps (0 asks for the flat-battery beeps).
inline constexpr LONG MIN_PROFILE_BEEPS = 1;
inline constexpr LONG MAX_PROFILE_BEEPS = 4;

} // namespace marlix
