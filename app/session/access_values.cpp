/*
 * Turns raw device bytes, product-information text and module flags into the small codes and
 * serial texts a session works with, and back again for noise reduction. The functions are
 * stateless and need no call order. Bounds checks and a short scratch area throw, while unreadable
 * numbers, unknown levels and out-of-range memory counts fall back to an empty result, zero or the
 * nearest limit.
 */
#include "access_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace corvane {

void CheckSlot(long long slot, std::string_view what) {
    if (slot < 0 || slot > kHighestSlot)
        throw AccessError(std::string(what) + ": slot " + std::to_string(slot) +
                          " lies outside the parameter slots 0 to " + std::to_string(kHighestSlot) +
                          ".");
}

void CheckParameterIndex(long long index, long long count, std::string_view what) {
    if (index < 0 || index >= count)
        throw AccessError(std::string(what) + ": parameter " + std::to_string(index) +
                          " lies outside the product's " + std::to_string(count) + " parameters.");
}

void CheckInternalParameterCount(long long count, bool extendedMapUsed) {
    if (count < 0 || count > kHighestSlot + 1)
        throw AccessError("The product has " + std::to_string(count) +
                          " parameters; a memory holds at most " +
                          std::to_string(kHighestSlot + 1) + ".");
    // A count equal to the first extended slot still passes, because indexes start at 0: 120
    // parameters fill slots 0 to 119 and leave slot 120 free.
    if (extendedMapUsed && count > kExtendedFirstSlot)
        throw AccessError("The product has " + std::to_string(count) +
                          " parameters and extended parameters in slots " +
                          std::to_string(kExtendedFirstSlot) + " to " +
                          std::to_string(kExtendedFirstSlot + kExtendedSlots - 1) +
                          "; both cannot be kept.");
}

std::string PadTwoDigits(std::string text) {
    while (text.size() <= 1)
        text.insert(text.begin(), '0');
    return text;
}

std::string SerialFromScratch(std::span<const std::uint8_t> scratch) {
    if (scratch.size() < 9)
        throw AccessError("The serial number area holds " + std::to_string(scratch.size()) +
                          " bytes; 9 are needed.");
    const auto b = [&](std::size_t i) { return scratch[i]; };
    // Four 255 bytes mark the coded form, so 4294967295 never comes out as a plain number. Bytes
    // 7, 65, 66, 3, 12 after the marker give "07AB0312"; a value of 100 or more keeps its three
    // digits.
    if (b(0) == 255 && b(1) == 255 && b(2) == 255 && b(3) == 255)
        return PadTwoDigits(std::to_string(b(4))) + static_cast<char>(b(5)) +
               static_cast<char>(b(6)) + PadTwoDigits(std::to_string(b(7))) +
               PadTwoDigits(std::to_string(b(8)));
    // Each byte is widened to unsigned first, since a promoted int shifted by 24 could reach the
    // sign bit. Bytes 0, 1, 226, 64 give "123456".
    const std::uint32_t number = (std::uint32_t{b(0)} << 24) | (std::uint32_t{b(1)} << 16) |
                                 (std::uint32_t{b(2)} << 8) | std::uint32_t{b(3)};
    return std::to_string(number);
}

std::string SerialFromPreview(std::span<const std::uint8_t> preview, long long start,
                              long long length) {
    std::string text;
    if (length <= 0)
        return text;
    const long long size = static_cast<long long>(preview.size());
    // A negative start drops the bytes before the list without moving the end: start -2 with
    // length 5 reads bytes 0 to 2.
    const long long first = std::max(start, 0LL);
    // Computed so that a huge length cannot overflow.
    const long long last = start > size || length > size - start ? size : start + length;
    for (long long i = first; i < last; ++i)
        text += static_cast<char>(preview[static_cast<std::size_t>(i)]);
    return text;
}

std::optional<std::int32_t> WholeNumber(std::string_view text) {
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    // from_chars accepts a minus sign but not a plus, so the plus is removed here.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    std::int32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // The end check rejects text with a valid beginning, such as "12a".
    if (text.empty() || ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

std::int8_t CommsUnlockCodeOf(std::string_view text) {
    // Only the low 8 bits survive: "200" becomes -56 and "300" becomes 44. Unreadable text gives
    // the same 0 as a real "0".
    const std::uint32_t bits = static_cast<std::uint32_t>(WholeNumber(text).value_or(0));
    return static_cast<std::int8_t>(static_cast<std::uint8_t>(bits & 0xFFu));
}

// The first match wins, so a telecoil enabled together with a microphone gives 1, not 2.
std::int32_t InputModeOf(const InputModules& enabled) {
    if (enabled.adm)
        return 4;
    if (enabled.fdm)
        return 3;
    if (enabled.mixed)
        return 5;
    if (enabled.frontMic || enabled.rearMic || enabled.directAudio)
        return 1;
    if (enabled.telecoil)
        return 2;
    return 0;
}

std::int32_t NoiseReductionLevelOf(bool enabled, float compRatio, std::int32_t kneePoint) {
    if (!enabled)
        return 0;
    // The tolerance is needed because 0.7f widened to double is not exactly 0.7.
    if (std::fabs(static_cast<double>(compRatio) - 0.7) <= 0.01)
        return kneePoint == 45 ? 2 : 3;
    return 1;
}

// Inverse of NoiseReductionLevelOf: each setting returned here maps back to its level, with the
// knee point alone separating 2 from 3.
NoiseReductionSetting NoiseReductionSettingOf(std::int32_t level) {
    switch (level) {
    case 1:
        return {true, 45, 0.8f};
    case 2:
        return {true, 45, 0.7f};
    case 3:
        return {true, 50, 0.7f};
    default:
        return {};
    }
}

// Profiles count only without a gap: 1 and 3 without 2 give 1.
std::int16_t HighestProfileIndex(bool profile1, bool profile2, bool profile3) {
    if (!profile1)
        return 0;
    if (!profile2)
        return 1;
    return profile3 ? 3 : 2;
}

std::int16_t HighestTalvorMemoryIndex(long long numberOfMemories) {
    // Clamping comes before the narrowing cast so a huge count cannot wrap; 0 memories give 0 and
    // 6 give 3.
    return static_cast<std::int16_t>(std::clamp(numberOfMemories - 1, 0LL, 3LL));
}

} // namespace corvane
