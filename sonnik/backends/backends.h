// The interface back-ends of the Sonnik library: for each interface type the five operations
// open, close, last error, side selection and the exchange of one frame, and the dispatch on
// the interface type (the values of `interface_type`: 0 Zapryx box, 1 PC card, 2 simulation,
// 3 three-wire link, 4 CF2 box, 5 Qellib; any other type: open and close 1, last error 0,
// side selection 0, exchange 1).
//
// What the library and its callers rely on:
// - One back-end state per process (one for both ears), as the library keeps one state.
//   Nothing here is thread-safe: the library has one caller thread.
// - Results are 16-bit codes: 0, a code of the library's errorCode, or a back-end's own code
//   passed on unchanged (a Zapryx driver error byte 200.., a three-wire link code such as 16,
//   17 or 0xFFFF, which reads -1 as a 16-bit code, a Qellib result).
// - Every pause (120 ms after a side selection on the box, 2000 ms after the link opens) goes
//   through timing::clock().
//
// Frames: the engine hands the frame as bytes, byte k holding frame bits 8k..8k+7, in the
// bit order of FrameBitOrder(type): least significant bit first for the three-wire link,
// most significant first for every other type (the PC card and the CF2 box turn those bytes
// into their drivers' bit arrays, one byte per bit, and pack the reply bits back the same
// way). The reply comes back in the same order. A frame is 16 bits for cmdConnected and
// cmdMute and 80 bits for every other command (FrameBits).
//
// Libraries:
// - zapdrv and triline are this system's drivers and are linked.
// - MCARD32 (PC card), DSXXX (CF2 box) and Qellib are outside libraries, loaded at run time
//   from one absolute path each, never searched for. The paths are settings: string values of
//   HKLM\SOFTWARE\Vantrel\Sonnik in the registry store (kSettingsKey):
//     "Mcard32Path"  default: libmcard32.so in the Sonnik library's folder
//     "DsxxxPath"    default: libdsxxx.so in the Sonnik library's folder
//     "QellibPath"   default: /usr/lib/qel-shared/libQellib.so (kDefaultQellibPath)
//   A value that is not an absolute path is refused (the open fails as a library that cannot
//   be loaded does: 8 for all three).
//
// The PC card's COM port: the present devices of each hardware id come from the process's
// device source (devices/present_devices.h: a scan of sysfs, or the source a test or stand-in
// put in its place). The hardware ids are tried in the order of kCardHardwareIds; the first
// present device of an id is the id's device. Its friendly name (at most 99 characters are
// read) is searched for the first "COM"; the decimal number after it (read as strtol reads
// one), when above 0, is the port. An id whose first device yields no port gives way to the
// next id; none gives -1.
//
// Debug texts ("Jv: no Microcard found\n", ...) go to the debug sink: by default the standard
// error stream; SetDebugSink replaces it (tests, hosts with their own log).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace sonnik::backends {

// Interface types (the values of `interface_type`).
inline constexpr std::int16_t kTypeZapryx = 0;
inline constexpr std::int16_t kTypeMicrocard = 1;
inline constexpr std::int16_t kTypeSimulation = 2;
inline constexpr std::int16_t kTypeNoahlink = 3;
inline constexpr std::int16_t kTypeCF2 = 4;
inline constexpr std::int16_t kTypeYandor = 5;

// Frame command codes the back-ends look at (values of `jvCommand`).
inline constexpr int kCmdRead = 0;
inline constexpr int kCmdDetect = 4;
inline constexpr int kCmdGetStatus = 6;
inline constexpr int kCmdConnected = 8;
inline constexpr int kCmdMute = 15;

// Bits of one exchange: 16 for cmdConnected and cmdMute, 80 for every other command.
int FrameBits(int command);

enum class BitOrder { LsbFirst, MsbFirst };
// How frame bits lie in the frame bytes for an interface type.
BitOrder FrameBitOrder(std::int16_t type);

// Registry settings of the back-ends.
inline constexpr const char* kSettingsKey = "SOFTWARE\\Vantrel\\Sonnik";
inline constexpr const char* kMcard32PathValue = "Mcard32Path";
inline constexpr const char* kDsxxxPathValue = "DsxxxPath";
inline constexpr const char* kQellibPathValue = "QellibPath";
inline constexpr const char* kDefaultQellibPath = "/usr/lib/qel-shared/libQellib.so";
// The card's hardware ids, in the order they are tried.
inline constexpr const char* kCardHardwareIds[3] = {
    "PCMCIA\\Ostrelle_Hearing_Instruments-Programmer_Card-3A2E",
    "PCMCIA\\Partner_Labs-Programmer_Card-36B4",
    "PCMCIA\\Partner_Micro-Microconnect-C9A4",
};

// The library paths as the settings give them now (defaults filled in).
std::string Mcard32Path();
std::string DsxxxPath();
std::string QellibPath();

// The COM port of the PC card from the present devices, or -1.
int FindCardComPort();

// ---- the dispatch ----

// Opens the back-end of `type` (Sonnik_Initialize).
std::int16_t Open(std::int16_t type);
// Closes it (Sonnik_Close, a change of interface type).
std::int16_t Close(std::int16_t type);
// The back-end's last error (Sonnik_Get_last_interface_error): the last box result of the
// Zapryx box, the PC card and the CF2 box; for Qellib 0 when loaded, else 4; else 0.
std::int16_t LastError(std::int16_t type);

// The tests' reset seam: forgets the process's back-end state (the side asked for last, the
// outside libraries loaded, the last results), as a new process starts.
void ResetProcessState();

// Side selection (Sonnik_Set_RL_channel). The Zapryx box, the PC card and the CF2 box select
// the side on the box and also make `ear` the library's current ear (sets_current_ear);
// the other types select nothing and give 0. The side asked for last, under whichever type,
// is also selected by the next fresh open of the Zapryx box, the PC card or the CF2 box, so
// that a box opened after the choice talks to the library's current ear.
struct SideResult {
    std::int16_t result = 0;
    bool sets_current_ear = false;
};
SideResult SelectSide(std::int16_t type, std::int16_t ear);

// One frame exchange of `command` on the current ear `ear`: `frame` holds the frame bytes
// ((bits + 7) / 8 of them), `reply` receives as many reply bytes. 0, or the back-end's
// failure code (2 where the back-end gives no code of its own). A reply buffer shorter than
// the frame is refused with 3 and nothing is sent. The simulation has no exchange (1, the
// engine never sends on it).
std::int16_t Exchange(std::int16_t type, std::int16_t ear, int command,
                      std::span<const std::uint8_t> frame, int bits, std::span<std::uint8_t> reply);

// The Qellib timing check the engine runs before every command on typeYandor: 5 when Qellib
// is not loaded; else Qellib_GetTiming with the ear: 0 gives 0, anything else 2.
std::int16_t QellibTiming(std::int16_t ear);

// ---- debug output ----
using DebugSink = std::function<void(std::string_view text)>;
// Replaces the sink (an empty function: back to the standard error stream).
void SetDebugSink(DebugSink sink);

} // namespace sonnik::backends
