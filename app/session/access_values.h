// What the product and SDK access make of the values a device or a reference row hands them,
// over plain types: serial texts, the comms unlock code, input modes and noise-reduction
// levels, memory counts, and the bounds every slot and parameter index must keep.
//
// Errors: an index outside its bounds throws AccessError with a text that names the index and
// its source; nothing else here throws.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "session_state.h"

namespace corvane {

// A reply or a reference row the session refuses; what() names what was wrong.
class AccessError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Slots of a memory in the parameter arrays (0..300).
constexpr int kHighestSlot = kParameterSlots - 1;

// Throws unless 0 <= slot <= 300; `what` names the source in the text.
void CheckSlot(long long slot, std::string_view what);
// Throws unless 0 <= index < count; `what` names the source in the text.
void CheckParameterIndex(long long index, long long count, std::string_view what);
// The internal parameters a product may have: all of them fit the slots, and without the
// extended map also slots 120 to 140; throws for more.
void CheckInternalParameterCount(long long count, bool extendedMapUsed);

// "0" put before a text of at most one character, until it has two.
std::string PadTwoDigits(std::string text);

// The serial number of a product's scratch area (bytes 0..8): with bytes 0..3 all 255 the
// coded form (two digits, two characters, two digits, two digits), else bytes 0..3 as an
// unsigned big-endian number. Throws for fewer than 9 bytes.
std::string SerialFromScratch(std::span<const std::uint8_t> scratch);

// The serial characters of an SDK device's preview bytes start .. start + length - 1; only
// the bytes inside the list are read, so a row that points past it gives a shorter text.
std::string SerialFromPreview(std::span<const std::uint8_t> preview, long long start,
                              long long length);

// A whole number of a product-information value; nullopt when the text is not one (leading and
// trailing blanks allowed, a sign allowed) or does not fit 32 bits.
std::optional<std::int32_t> WholeNumber(std::string_view text);

// The comms unlock code of a "ComUnlockKey" value: the whole number (0 when it is not one)
// taken as a signed 8-bit value.
std::int8_t CommsUnlockCodeOf(std::string_view text);

// Which of a profile's input and directional modules are there and enabled, in the order
// they decide the input mode.
struct InputModules {
    bool adm = false;
    bool fdm = false;
    bool mixed = false;
    bool frontMic = false;
    bool rearMic = false;
    bool directAudio = false;
    bool telecoil = false;
};
// Slot 3: 4 ADM, 3 FDM, 5 mixed mode, 1 a microphone or direct audio input, 2 telecoil, 0 none.
std::int32_t InputModeOf(const InputModules& enabled);

// Slot 2 of a profile's noise-reduction module: 0 off; enabled with a compression ratio within
// 0.01 of 0.7: 2 at knee point 45, else 3; enabled with another ratio: 1.
std::int32_t NoiseReductionLevelOf(bool enabled, float compRatio, std::int32_t kneePoint);

// The knee point and compression ratio of noise-reduction levels 1 to 3; an enabled noise
// reduction always gets attack 200 and release 20.
struct NoiseReductionSetting {
    bool enabled = false;
    std::int32_t kneePoint = 0;
    float compRatio = 0;
};
constexpr std::int32_t kNoiseReductionAttack = 200;
constexpr std::int32_t kNoiseReductionRelease = 20;
// Level 0 (or any other value) is off.
NoiseReductionSetting NoiseReductionSettingOf(std::int32_t level);

// The highest memory index from the profiles a device has: 0, then 1 with profile 1, 2 with
// profiles 1 and 2, 3 with profiles 1 to 3.
std::int16_t HighestProfileIndex(bool profile1, bool profile2, bool profile3);

// NumberOfMemories - 1 of a Talvor product, kept within 0..3.
std::int16_t HighestTalvorMemoryIndex(long long numberOfMemories);

} // namespace corvane
