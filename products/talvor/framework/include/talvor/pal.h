// The platform layer's own steps between a product and its algorithm layer: the error codes
// and texts, the completion of the I/O curves, the filter-descriptor records and the
// front-end record of the scratch pages.
#pragma once

#include <optional>
#include <string_view>

#include "bits/bitvector.h"
#include "brovik/core.h"
#include "orsena/library_base.h"
#include "talvor/configuration.h"

namespace talvor {

// The HRESULTs of the platform and algorithm layers.
inline constexpr HRESULT E_PAL_ARGUMENT = static_cast<HRESULT>(0x800405E8);
inline constexpr HRESULT E_PAL = static_cast<HRESULT>(0x800405E9);
inline constexpr HRESULT E_PAL_STATE = static_cast<HRESULT>(0x800405EC);
inline constexpr HRESULT E_PAL_RANGE = static_cast<HRESULT>(0x800405F0);
// An array index outside the array: callers compare the number.
using orsena::DISP_E_BADINDEX_VALUE;

enum class PalCode {
    InvalidBoolean = 0,
    BetaNotPositive = 1,
    TooFewCrossoverElements = 2,
    TooFewAgcElements = 3,
    ScratchBlockMissing = 4,
    InvalidBiquadFormat = 5,
    FilterNotFound = 6,
    TooFewIoParameters = 7,
    MicCompensationIncompatible = 8,
    TelecoilNotCalibrated = 9,
    InvalidMicAttenuation = 10,
    InvalidLowCutType = 11,
    InvalidHighCutType = 12,
    UnsupportedFilterOrder = 13,
    UnsupportedFilterType = 14,
    NotchDepthOutOfRange = 15,
};

// The text of a code ("" for a code outside the table).
std::string_view PalText(PalCode code);
// Sets the error object (source: the ProgID) to the code's text and returns 0x800405E9.
HRESULT PalError(PalCode code, const char* progId);

// Completes one channel's I/O curve by its IoMode; an unknown mode fails with code 7 and
// leaves the channel as it was.
HRESULT CompleteIoCurve(ChannelBlock& channel, const char* progId);

// Filter descriptor i of a scratch page: bits 32i..32i+31 hold type (4 bits), order (4),
// frequency code (8), gain code (7), Q code (5) and four zero bits. No descriptor writes
// zeros. Index outside 0..7 fails with code 6.
HRESULT WriteFilterDescriptor(bits::BitVector& page, int index, const FilterDescriptor* descriptor,
                              const char* progId);
// A record of type 0 reads as order 0, codes 85, 60 and 16.
HRESULT ReadFilterDescriptor(const bits::BitVector& page, int index, FilterDescriptor* out,
                             const char* progId);

// The front-end record (first step of completing a configuration). telecoilDifference: the
// microphone calibration minus the telecoil calibration when the telecoil is calibrated.
void WriteFrontEndRecord(bits::BitVector& page, const PlatformConfiguration& cfg,
                         std::optional<double> telecoilDifference);

// The two scratch pages the platform layer writes: 12 the filter descriptors, 13 the
// front-end record.
struct ScratchPages {
    bits::BitVector descriptors{};
    bits::BitVector frontEnd{};
};

// The platform layer's own steps of completing a configuration, in their order: the front-end
// record, the high-cut order check (a low-pass of type 3 below 16000 Hz takes order 0, 1 or
// 2, else code 13), the filter descriptors (0 LowCut, 1 FrontEndFilter2, 2 HighCut, 3 to 7 the
// equaliser stages) and both channels' I/O curves. A failing step ends the run; what the steps
// before it wrote stays. The steps on the algorithm layer's state run beside these there.
HRESULT CompletePlatformSteps(PlatformConfiguration& cfg, ScratchPages& pages,
                              std::optional<double> telecoilDifference, const char* progId);

// Whether a channel's squelch is on.
inline bool SquelchOn(const ChannelBlock& c) {
    return c.SquelchEnable != 0 && c.SquelchThreshold > -120;
}

} // namespace talvor
