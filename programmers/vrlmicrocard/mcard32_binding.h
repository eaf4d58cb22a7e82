// The outside Microcard PC-card library MCARD32 as VrlMicrocard binds it: one binding per
// process, shared by every object of the module, made by the first Open that finds none and
// kept until the module is unloaded (Close keeps it); a failed binding leaves none behind.
//
// Which file is loaded (every library is loaded by an absolute path, never searched for):
//   UseExistingMcard32 true   the file that HKLM\SOFTWARE\Vantrel\VrlMicrocard "Mcard32Path"
//                             names (absolute; a relative path loads nothing), unless it lies
//                             in the system folder: then the copy in the core's folder. No
//                             setting: the copy in the core's folder.
//   UseExistingMcard32 false  the copy in the core's folder.
// The system folder and the core's folder are both the folder of the component runtime
// (libplatform_com.so), where an installed system keeps the core and its components; the
// copy there is named libmcard32.so.
//
// Bit arrays: one byte per bit, in transmission order; 0 and 1 are bits to send, 2 a position
// that is only read. The library gives back one cell per bit.
#pragma once

#include "telvex/boxes/mcard32.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vrlmicrocard {

inline constexpr const char* kSettingsKey = "SOFTWARE\\Vantrel\\VrlMicrocard";
inline constexpr const char* kMcard32PathValue = "Mcard32Path";
inline constexpr const char* kMcard32FileName = "libmcard32.so";

inline constexpr std::uint8_t kCellLow = 0;
inline constexpr std::uint8_t kCellHigh = 1;
inline constexpr std::uint8_t kCellRead = 2;
// The library's parameter block (its one declaration is the library's header) and the
// buffer its version text goes into.
using telvex::mcard32::kParamBlockSize;
using telvex::mcard32::ParamBlock;
inline constexpr std::int32_t kVersionTextSize = telvex::mcard32::kVersionTextSize;
// The parameter set the component reads and writes.
inline constexpr std::int32_t kParamSet = 2;

// The eleven entry points, bound by name. Each returns 0 or one of the library's codes.
struct Mcard32Api {
    std::int32_t (*microcardGetVersion)(char* text, std::int32_t size) = nullptr;
    std::int32_t (*microcardInit)() = nullptr;
    std::int32_t (*microcardClose)() = nullptr;
    std::int32_t (*microcardSetComPort)(std::int32_t port, std::int32_t save) = nullptr;
    std::int32_t (*microcardSearchComPort)(std::int32_t* port, std::int32_t last) = nullptr;
    std::int32_t (*microcardReadWriteRaw)(std::int32_t bits, const std::uint8_t* cells,
                                          std::uint8_t* resultCells, std::int32_t burn) = nullptr;
    telvex::mcard32::GetParamsExFn microcardGetParamsEx = nullptr;
    telvex::mcard32::SetParamsExFn microcardSetParamsEx = nullptr;
    // The count of the last clock measurement.
    std::int32_t (*microcardGetTiming)(std::uint16_t* count) = nullptr;
    std::int32_t (*microcardSetSide)(std::int32_t side, std::int32_t mode) = nullptr;
    std::int32_t (*microcardDSDSetID)(std::int32_t id) = nullptr;
};

// The component's own texts, by their numbers (all with the general failure code).
enum MicrocardText : int {
    kTextBadBits = 1,
    kTextNotFound = 3,
    kTextMissingFunction = 4,
    kTextWrongVersion = 5,
};
std::string_view MicrocardTextOf(int number);
// The text of a library code, "Unknown error" for a code the library does not document.
std::string_view Mcard32CodeText(std::int32_t code);
// "Microcard Error <code>:  <text of the code>".
std::string Mcard32ErrorText(std::int32_t code);

// Whether a version text "a.b.c" is 3.0.11 or later; a text that is not three numbers
// separated by points is not.
bool VersionAccepted(std::string_view text);

struct Mcard32Folders {
    std::string system; // stands for the Windows system folder
    std::string core;   // stands for the core's folder (Windows\BROVIK)
};
Mcard32Folders InstalledFolders();
// The file the binding loads; empty when the setting names no usable path.
std::string Mcard32File(bool useExisting, std::string_view setting, const Mcard32Folders& folders);
// The "Mcard32Path" setting ("" when it is missing).
std::string Mcard32Setting();

// The outcome of binding: 0 and the entry points, a text number (3, 4, 5), or a library code
// of microcardGetVersion.
struct BindResult {
    const Mcard32Api* api = nullptr;
    int text = 0;
    std::int32_t code = 0;
};
// The process's binding, made now when there is none.
BindResult BindMcard32(bool useExisting);

// The first nbits of bytes as a bit array, most significant bit first.
std::vector<std::uint8_t> CellsOf(const std::uint8_t* bytes, std::int32_t nbits);
// Received cells back to (cells + 7) / 8 bytes, most significant bit first, a last partial
// byte left-aligned. False (and out untouched) when a cell is neither 0 nor 1.
bool BytesOfCells(const std::vector<std::uint8_t>& cells, std::uint8_t* out);

} // namespace vrlmicrocard
