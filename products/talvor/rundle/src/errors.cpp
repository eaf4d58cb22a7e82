#include "rundle/errors.h"

#include <array>
#include <string>

#include "com/errorinfo.h"

namespace rundle {
namespace {

constexpr std::array<std::string_view, 52> kTexts{
    "The RUNDLE must be initialized before that method may be used. [RUNDLE]",
    "Invalid boolean value. [RUNDLE]",
    "Too many biquads. [RUNDLE]",
    "Not enough biquads. [RUNDLE]",
    "Invalid biquad format. [RUNDLE]",
    "Too few crossover elements. [RUNDLE]",
    "Too few AGC elements. [RUNDLE]",
    "Filter not found. [RUNDLE]",
    "The compression ratio must be greater than 1. [RUNDLE]",
    "The low level gain must be less than 42 dB and greater than the high level gain. [RUNDLE]",
    "The high level gain must be less than 42 dB. [RUNDLE]",
    "The I/O curve has been configured in an invalid way. [RUNDLE]",
    "The lower threshold is too low.  It must be higher than approximately -100 dBV or 30 dBSPL. "
    "[RUNDLE]",
    "The upper threshold must be greater than the lower threshold. [RUNDLE]",
    "The wideband gain values must be less than 30 dB. [RUNDLE]",
    "The internal volume control level must be less than 0 dB. [RUNDLE]",
    "Invalid shift value. [RUNDLE]",
    "The channel number must be between 0 and 3. [RUNDLE]",
    "The frequency specified was out of the range of one of the transducer look-up tables. "
    "[RUNDLE]",
    "The crossover frequencies must be at least 200 Hz apart. [RUNDLE]",
    "The release time must be greater than the attack time. [RUNDLE]",
    "There is not enough scratch space available in the specified page. [RUNDLE]",
    "An invalid page number was specified. [RUNDLE]",
    "The PAL tried to use more scratch space than was allocated. [RUNDLE]",
    "Invalid scratch memory type. [RUNDLE]",
    "The notch depth must be between 2 dB and 30 dB. [RUNDLE]",
    "Filter failed stability check. [RUNDLE]",
    "Filter has coefficients that are out of range (-2, 2). [RUNDLE]",
    "HRX block not found. [RUNDLE]",
    "HRX block not needed. [RUNDLE]",
    "Redundant HRX block. [RUNDLE]",
    "Invalid block name. [RUNDLE]",
    "The HRX thresholds must be in the range 0-15. [RUNDLE]",
    "Bad graph number. [RUNDLE]",
    "Complex input signals are not supported by this library. [RUNDLE]",
    "Error accessing file. [RUNDLE]",
    "The incorrect number of bits was read. [RUNDLE]",
    "That page is reserved. [RUNDLE]",
    "Not enough data was supplied. [RUNDLE]",
    "Invalid use of fScratch (refer to IProductWithUtilities). [RUNDLE]",
    "There is insufficient scratch space available. [RUNDLE]",
    "Scratch space must be initialized with InitScratch before it can be used. [RUNDLE]",
    "The notch CF2 parameter must be greater than CF1.  [RUNDLE]",
    "Bad frequency index.  Was SetGraphFrequencies called with the correct frequency array? "
    "[RUNDLE]",
    "The lower threshold must be greater than the squelch threshold. [RUNDLE]",
    "An invalid parameter ID was specified.  [RUNDLE]",
    "The minimum tone generator frequency is 62.5 Hz.  [RUNDLE]",
    "An overflow error occurred when calculating a lookup table.  [RUNDLE]",
    "An unrecoverable configuration problem occurred.  [RUNDLE]",
    "The allocated scratch size must be a number that is a multiple of 32. [RUNDLE]",
    "Disabling/enabling the lowbat feature is not supported for this library. [RUNDLE]",
    "The passed array has invalid dimensions.[RUNDLE]",
};

} // namespace

std::string_view Text(Code code) {
    const auto i = static_cast<std::size_t>(code);
    return i < kTexts.size() ? kTexts[i] : std::string_view{};
}

HRESULT Error(Code code, HRESULT hr, const char* progId, std::string_view block) {
    std::string text;
    if (!block.empty()) {
        text.append(block);
        text.append(": ");
    }
    text.append(Text(code));
    return com::ReportError(hr, text, GUID_NULL, progId ? progId : "");
}

} // namespace rundle
