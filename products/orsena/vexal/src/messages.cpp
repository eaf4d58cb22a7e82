/*
 * Turns numeric message rows into the English texts reported as COM errors. A caller passes a row,
 * with or without a channel or filter name. The row lookup is bounds-checked, a given name is put
 * in front of the text, and the result goes to com::ReportError along with the HRESULT. The
 * channel form only picks a name and hands over to the named form. The tables are constant, so
 * nothing is remembered between calls and no order of calls is needed.
 */
#include "vexal/messages.h"

#include <array>

#include "com/errorinfo.h"

namespace vexal {
namespace {

// The position in this list is the row number, and callers pass rows as bare numbers (26 for the
// stability check, 27 for the coefficient range), so entries must keep their places. Adjacent
// literals without a comma join into one row, as in rows 12 and 18; a comma added between them
// would shift every later text by one.
constexpr std::array<std::string_view, kMessageRows> kTexts = {
    "The VEXAL must be initialized before that method may be used. [VEXAL]",
    "Invalid boolean value. [VEXAL]",
    "Too many biquads. [VEXAL]",
    "Not enough biquads. [VEXAL]",
    "Invalid biquad format. [VEXAL]",
    "Too few crossover elements. [VEXAL]",
    "Too few AGC elements. [VEXAL]",
    "Filter not found. [VEXAL]",
    "The compression ratio must be greater than 1. [VEXAL]",
    "The low level gain must be less than 42 dB and greater than the high level gain. [VEXAL]",
    "The high level gain must be less than 42 dB. [VEXAL]",
    "The I/O curve has been configured in an invalid way. [VEXAL]",
    "The lower threshold is too low.  It must be higher than approximately -100 dBV or 30 "
    "dBSPL. [VEXAL]",
    "The upper threshold must be greater than the lower threshold. [VEXAL]",
    "The wideband gain values must be less than 96 dB. [VEXAL]",
    "The internal volume control level must be less than 0 dB. [VEXAL]",
    "Invalid shift value. [VEXAL]",
    "The channel number must be between 0 and 3. [VEXAL]",
    "The frequency specified was out of the range of one of the transducer look-up tables. "
    "[VEXAL]",
    "The crossover frequencies must be at least 375Hz apart. [VEXAL]",
    "The release time must be greater than the attack time. [VEXAL]",
    "There is not enough scratch space available in the specified page. [VEXAL]",
    "An invalid page number was specified. [VEXAL]",
    "The PAL tried to use more scratch space than was allocated. [VEXAL]",
    "Invalid scratch memory type. [VEXAL]",
    "The notch depth must be between 2 dB and 30 dB. [VEXAL]",
    "Filter failed stability check. [VEXAL]",
    "Filter has coefficients that are out of range (-2, 2). [VEXAL]",
    "HRX block not found. [VEXAL]",
    "HRX block not needed. [VEXAL]",
    "Redundant HRX block. [VEXAL]",
    "Invalid block name. [VEXAL]",
    "The HRX thresholds must be in the range 0-15. [VEXAL]",
    "Bad graph number. [VEXAL]",
    "Complex input signals are not supported by this library. [VEXAL]",
    "Error accessing file. [VEXAL]",
    "The incorrect number of bits was read. [VEXAL]",
    "That page is reserved. [VEXAL]",
    "Not enough data was supplied. [VEXAL]",
    "Invalid use of fScratch (refer to IProductWithUtilities). [VEXAL]",
    "There is insufficient scratch space available. [VEXAL]",
    "Scratch space must be initialized with InitScratch before it can be used. [VEXAL]",
    "The notch CF2 parameter must be greater than CF1.  [VEXAL]",
    "Bad frequency index.  Was SetGraphFrequencies called with the correct frequency array? "
    "[VEXAL]",
    "The lower threshold must be greater than the squelch threshold. [VEXAL]",
    "An invalid parameter ID was specified.  [VEXAL]",
    "The minimum tone generator frequency is 62.5 Hz.  [VEXAL]",
    "An overflow error occurred when calculating a lookup table.  [VEXAL]",
    "An unrecoverable configuration problem occurred.  [VEXAL]",
    "The channel sizes exceed the allowable number of bands. [VEXAL]",
    "", // row 50 is not used
    "Crossover graphs are not supported. [VEXAL]",
    "Reduce the overall gain in the device or shorten the longest AGCO time constant. [VEXAL]",
    "The allocated scratch size must be a number that is a multiple of 32. [VEXAL]",
    "The connected device is not supported by the calling function. [VEXAL]",
    "The privacy code has not been read from the transmitter yet.  Please try again. [VEXAL]",
    "The Feedback Canceller's acoustic predelay must be greater than or equal to 1 for KX2112 "
    "devices. [VEXAL]",
    "When the Feedback Canceller is enabled the Squelch Ratio cannot be 1:3. [VEXAL]",
};

// Index 0 is the wideband name, so callers that loop over channels from 0 pass c + 1.
constexpr std::array<std::string_view, 5> kChannelNames = {"wideband", "channel 1", "channel 2",
                                                           "channel 3", "channel 4"};
// The order follows the index into VexalSettings::Biquads, not the order of the names: "pre1" is
// index 9 and "post4" index 10, the two biquads that pages.cpp stores on pages 0 and 1.
constexpr std::array<std::string_view, 11> kFilterNames = {
    "miccomp1", "miccomp2", "lowfeq", "pre2", "pre3", "pre4",
    "post1",    "post2",    "post3",  "pre1", "post4"};

} // namespace

// A row out of range gives an empty view. The views point at string literals, so they stay valid
// for the life of the program.
std::string_view MessageText(int row) {
    if (row < 0 || row >= kMessageRows)
        return {};
    return kTexts[static_cast<std::size_t>(row)];
}

HRESULT RaiseMessage(int row, HRESULT hr) {
    return com::ReportError(hr, MessageText(row));
}

HRESULT RaiseChannelMessage(int row, int channel, HRESULT hr) {
    // The range test keeps a channel outside 0 to 4 from indexing past the name table. Row 13 with
    // channel 2 reads "channel 2: The upper threshold must be greater than the lower threshold.
    // [VEXAL]".
    const std::string_view name =
        channel >= 0 && channel < 5 ? kChannelNames[static_cast<std::size_t>(channel)] : "";
    return RaiseNamedMessage(row, name, hr);
}

HRESULT RaiseNamedMessage(int row, std::string_view name, HRESULT hr) {
    std::string text(name);
    text += ": ";
    text += MessageText(row);
    return com::ReportError(hr, text);
}

std::string_view FilterName(int filter) {
    if (filter < 0 || filter >= 11)
        return {};
    return kFilterNames[static_cast<std::size_t>(filter)];
}

} // namespace vexal
