// The failure codes and texts of the programmer components. Every failure that carries a text
// goes out through ReportComponentError with the component's versioned ProgID as its source.
#pragma once

#include <string_view>

#include "com/errorinfo.h"
#include "com/types.h"
#include "com/unknown.h"

namespace programmer {

inline constexpr HRESULT E_PROGRAMMER = static_cast<HRESULT>(0x800405EF);    // general
inline constexpr HRESULT E_PROG_TIMING = static_cast<HRESULT>(0x800405ED);   // timing out of range
inline constexpr HRESULT E_PROG_OUTDATED = static_cast<HRESULT>(0x800405EE); // old driver/firmware
inline constexpr HRESULT E_PROG_STATIC = static_cast<HRESULT>(0x800405E8);   // static mode, config
inline constexpr HRESULT E_PROG_INVALID = static_cast<HRESULT>(0x800405E9);  // memory not valid
inline constexpr HRESULT E_PROG_RANGE = static_cast<HRESULT>(0x800405F0);    // location, range

namespace text {
inline constexpr std::string_view kBoxNotOpen =
    "The programming box has not been opened (using Open).";
inline constexpr std::string_view kNotIdentified =
    "The device for the specified ear has not been identified (using WhichChip).";
inline constexpr std::string_view kNotInitialized =
    "The device for the specified ear has not been initialized (using Init).";
inline constexpr std::string_view kNoDevice =
    "Either no device or an unrecognized device is connected.";
inline constexpr std::string_view kControllerNeeded = "A controller must be specified.";
inline constexpr std::string_view kOutOfRange = "The memory that you chose is out of range.";
inline constexpr std::string_view kUnknownController =
    "An unrecognized controller name was specified.";
inline constexpr std::string_view kWrongStructure =
    "The wrong structure for the given controller and memory number was used.";
inline constexpr std::string_view kBurnVerify =
    "Burn verification failed.  The settings were not correctly programmed into the device.";
inline constexpr std::string_view kOtherModel =
    "The connected controller is not the same model that was identified by WhichChip.";
inline constexpr std::string_view kBurnOnly =
    "An attempt was made to write to an address that can only be burned to.";
inline constexpr std::string_view kNeedAbsolute =
    "Requests in the control word must have absolute addresses.";
inline constexpr std::string_view kInvalidAddress = "An invalid memory address was requested.";
inline constexpr std::string_view kSwitchNeedsValid =
    "The memory must be valid to be able to switch to it.";
inline constexpr std::string_view kBurnRegistersInvalid =
    "It is not possible to burn to the Vomex or Pyrrhon registers if the memory is not valid.";
inline constexpr std::string_view kBurnStatic =
    "It is not possible to burn to the other memories while in static mode.";
inline constexpr std::string_view kSwitchStatic =
    "It is not possible to switch to the other memories while in static mode.";
inline constexpr std::string_view kNewDevice =
    "A new device has been connected to programming box.  The new device must be initialized "
    "before it can be burned.";
inline constexpr std::string_view kIncompatibleConfig =
    "The present configuration is incompatible with the connected device.";
inline constexpr std::string_view kSwitchFailed =
    "The programming box was unable to switch to the requested memory.";
inline constexpr std::string_view kWrongLocation =
    "The controller component DLL must be installed in the Windows\\BROVIK directory to function "
    "properly.";
inline constexpr std::string_view kBurnBaud =
    "Only baud rates 0 to 2 may be permanently programmed into the device, to ensure "
    "compatibility with lower speed programming boxes.";
inline constexpr std::string_view kIncompatibleCommand =
    "The requested command is not compatible with the connected device.";
inline constexpr std::string_view kCrcFailed =
    "The CRC returning from the part failed.  The data may have been corrupted.";
inline constexpr std::string_view kWriteBaud =
    "Only baud rates 0 to 6 may be written into the device.";
inline constexpr std::string_view kInvalidMode =
    "The connected part has been set into an invalid mode.  Please return the part to Vantrel.";
} // namespace text

// Installs an error object (interface IProgrammer, the given source, the text) for the calling
// thread and returns hr. Never throws.
HRESULT ReportComponentError(HRESULT hr, std::string_view text, std::string_view source) noexcept;

// Keeps the calling thread's error object across a closing step that may report its own, so
// the failure of the operation is what the caller reads.
class KeepError {
public:
    KeepError() { GetErrorInfo(0, saved_.put()); }
    ~KeepError() { SetErrorInfo(0, saved_.get()); }
    KeepError(const KeepError&) = delete;
    KeepError& operator=(const KeepError&) = delete;

private:
    ComPtr<IErrorInfo> saved_;
};

} // namespace programmer
