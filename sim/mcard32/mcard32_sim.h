// The stand-in for the outside Microcard PC-card library MCARD32: libsim_mcard32.so exports
// the entry points Telvex (telvex/boxes/mcard32.h), VrlMicrocard and the Sonnik PC-card
// back-end bind and is backed by virtual devices, one per side. Telvex finds it only when
// TELVEX.INI names it (telvex/boxes/library_paths.h), VrlMicrocard when its "Mcard32Path"
// setting does (vrlmicrocard/mcard32_binding.h).
//
// The card model:
// - The card answers on one COM port (card_port). microcardInit succeeds only when the
//   library's port is that port and the card is plugged in (1004 otherwise);
//   microcardSearchComPort finds the port (1015 when no card answers up to `last`);
//   microcardSetComPort takes a port (1002 for a port below 1).
// - Transfers need an initialised card (1000). A transfer clocks out the cells that are 0 or
//   1 up to the last such cell and reads every cell from the device on the selected side
//   (microcardSetSide, 1016 for a side other than 0 and 1); no device there gives 1009, a
//   cell other than 0, 1 and 2 or a count outside 0..kMaxCells gives 1016.
// - microcardGetTiming gives the count of the selected side's clock at a quarter microsecond
//   per count (1000 before microcardInit, 1009 without a device).
// - microcardGetStatus gives 1 while the card is initialised, else 0.
// - microcardDSDReadWriteRaw drives every cell (0 or 1 only, 1016 otherwise) while it reads as
//   many bits from the device on the selected side (the same results as a transfer).
// - microcardGetParamsEx / microcardSetParamsEx read and write parameter set 0..3 of the card
//   (one telvex::mcard32::ParamBlock of 32 bytes each; 1016 for another set, and under
//   AddressSanitizer for a block shorter than 32 bytes).
// - The card's set-up enters it in the process's present devices (InstallDevice): the
//   stand-in's own list (devices::DeviceList) takes the place of the sysfs scan as the
//   process's device source (devices::set_source) from the first install; Reset empties it
//   and puts back the source that was in place before (the sysfs scan, or a test's own).
// Faults: FailNext makes the next call of one entry point return a code instead, FailCalls a
// run of its calls further on; GarbleResult makes one result cell of a later successful
// transfer read a value the card never gives (a card that misreads the line).
//
// The control functions below are for the tests and demos that host the stand-in; they
// reach the same library Telvex loads when both name the same file.
#pragma once

#include "pelagon/virtual_chip.h"

#include <cstdint>
#include <string>
#include <vector>

#define SIM_MCARD32_API __attribute__((visibility("default")))

// Built with AddressSanitizer (gcc and clang say so differently): only then can the stand-in
// tell how much memory lies behind a parameter block.
#if defined(__SANITIZE_ADDRESS__)
#define SIM_MCARD32_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SIM_MCARD32_ASAN 1
#endif
#endif

namespace sim::mcard32 {

struct Config {
    std::string version = "3.1.0";
    bool card_present = true;
    std::int32_t card_port = 1;
    std::int32_t port = 1; // the port the library starts on
};

// Forgets every state, call, fault and installed device and starts from `config`.
SIM_MCARD32_API void Reset(const Config& config = {});
// The device on a side (not owned; null: none).
SIM_MCARD32_API void Attach(int side, simpelagon::SdaDevice* device);
// The next call of `function` (its export name) returns `code` and does nothing else.
SIM_MCARD32_API void FailNext(const std::string& function, std::int32_t code);
// After `skip` further calls of `function`, the next `count` calls return `code`.
SIM_MCARD32_API void FailCalls(const std::string& function, std::int32_t code, int skip,
                               int count = 1);
// After `skip` successful transfers, the next one gives `value` in result cell `cell` (when it
// has that cell).
SIM_MCARD32_API void GarbleResult(std::size_t cell, std::uint8_t value, int skip = 0);
// Every call so far, as "name(arguments)".
SIM_MCARD32_API std::vector<std::string> Calls();
// The cells of the last transfer, as the caller passed them (0, 1 or 2 each).
SIM_MCARD32_API std::vector<std::uint8_t> LastCells();
SIM_MCARD32_API bool Initialised();
SIM_MCARD32_API std::int32_t Port();
SIM_MCARD32_API std::int32_t DsdId();
// Parameter set 0..3 as the card holds it.
SIM_MCARD32_API std::vector<std::uint8_t> ParamSet(int set);
// Enters the card as a present device of `hardware_id` (`instance` within it) with its
// friendly name, or, when not `present`, takes that device out; the stand-in's list becomes
// the process's device source. False for an empty hardware id or instance.
SIM_MCARD32_API bool InstallDevice(const std::string& hardware_id, const std::string& instance,
                                   const std::string& friendly_name, bool present = true);

} // namespace sim::mcard32
