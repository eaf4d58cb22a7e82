// The algorithm layer's error table: codes, texts and the HRESULT each kind of error carries.
#pragma once

#include <string_view>

#include "brovik/core.h"

namespace rundle {

// State and argument errors.
inline constexpr HRESULT E_RUNDLE = static_cast<HRESULT>(0x800405E9);
// Table-range errors.
inline constexpr HRESULT E_RUNDLE_RANGE = static_cast<HRESULT>(0x800405EC);
// Device and configuration errors.
inline constexpr HRESULT E_RUNDLE_DEVICE = static_cast<HRESULT>(0x800405F0);
// Stability errors (the checks before a memory image).
inline constexpr HRESULT E_RUNDLE_STABILITY = static_cast<HRESULT>(0x800405E8);

// Codes 0 to 51 of the table; the texts end " [RUNDLE]".
enum class Code {
    NotInitialised = 0,
    InvalidBoolean = 1,
    TooManyBiquads = 2,
    NotEnoughBiquads = 3,
    InvalidBiquadFormat = 4,
    TooFewCrossoverElements = 5,
    TooFewAgcElements = 6,
    FilterNotFound = 7,
    CompressionRatio = 8,
    LowLevelGain = 9,
    HighLevelGain = 10,
    IoCurve = 11,
    LowerThresholdTooLow = 12,
    UpperBelowLower = 13,
    WidebandGain = 14,
    VolumeLevel = 15,
    InvalidShift = 16,
    ChannelNumber = 17,
    TransducerRange = 18,
    CrossoverSpacing = 19,
    ReleaseBeforeAttack = 20,
    ScratchPageFull = 21,
    InvalidPage = 22,
    PalScratchOverflow = 23,
    ScratchMemoryType = 24,
    NotchDepth = 25,
    Stability = 26,
    CoefficientRange = 27,
    HrxBlockNotFound = 28,
    HrxBlockNotNeeded = 29,
    HrxBlockRedundant = 30,
    InvalidBlockName = 31,
    HrxThresholds = 32,
    BadGraphNumber = 33,
    ComplexInput = 34,
    FileAccess = 35,
    BitCount = 36,
    ReservedPage = 37,
    NotEnoughData = 38,
    ScratchKind = 39,
    ScratchSpace = 40,
    ScratchNotInitialised = 41,
    NotchCf2 = 42,
    BadFrequencyIndex = 43,
    LowerBelowSquelch = 44,
    InvalidParamId = 45,
    ToneFrequency = 46,
    LutOverflow = 47,
    Configuration = 48,
    ScratchMultiple = 49,
    LowBatteryUnsupported = 50,
    ArrayDimensions = 51,
};

// The text of a code ("" outside the table).
std::string_view Text(Code code);

// Sets the error object (the library's ProgID as source) to the code's text, or to
// "<block>: <text>" when a block name is given, and returns hr.
HRESULT Error(Code code, HRESULT hr, const char* progId, std::string_view block = {});

} // namespace rundle
