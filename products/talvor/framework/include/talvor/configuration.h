// The record of physical values and device codes that a Talvor product's settings become
// before anything is computed or written, and the conversions between it and the product's
// list indices.
#pragma once

#include <array>
#include <cstdint>

#include "brovik/core.h"
#include "rundle/filters.h"
#include "talvor/definitions.h"

namespace talvor {

using FilterDescriptor = rundle::FilterDescriptor;
using BiquadRecord = rundle::BiquadRecord;

struct ChannelBlock {
    std::int32_t FastAttack = 8, FastRelease = 8;
    std::array<std::int32_t, 2> reservedCodes{13, 13};
    std::int32_t SlowAttack = 11, SlowRelease = 11;
    std::int32_t IoMode = 3;
    std::int32_t reserved = 0;
    double LowerThreshold = 40.0;
    double UpperThreshold = 90.0;
    double LowLevelGain = 20.0;
    double HighLevelGain = 0.0;
    double CompressionRatio = 1.0;
    // -120 or less: squelch off.
    double SquelchThreshold = 60.0;
    std::int32_t SquelchEnable = 0;
    std::int32_t UseWidebandDetector = 0;
    std::int32_t SquelchAttack = 10, SquelchRelease = 5;
    std::array<std::int32_t, 4> reservedWords{};
    bool operator==(const ChannelBlock&) const = default;
};

struct PlatformConfiguration {
    std::int32_t FrontEndMode = 0;
    std::int32_t FrontEndGainGiven = 0;
    double FrontEndGain = 20.0;
    std::int32_t FrontEndFreqCode1 = 25, FrontEndFreqCode2 = 37;
    std::int32_t HrxEnable = 0;
    FilterDescriptor LowCut;
    FilterDescriptor FrontEndFilter2;
    std::array<BiquadRecord, 2> FrontEndBiquads;
    FilterDescriptor HighCut;
    BiquadRecord HighCutBiquad;
    std::int32_t AgcFlag = 0;
    std::int32_t WidebandFastAttack = 8, WidebandFastRelease = 8;
    std::array<std::int32_t, 2> widebandReserved{13, 13};
    std::int32_t WidebandSlowAttack = 11, WidebandSlowRelease = 11;
    std::int32_t BandSplitOrder = 0;
    std::int32_t TwoChannels = 1;
    double CrossoverHz = 2000.0;
    std::array<ChannelBlock, 2> Channel;
    std::int32_t ExternalVC = 0;
    std::int32_t reserved1 = 0;
    double VolumeLevel = 0;
    double WidebandGain = 0;
    std::int32_t AgcoEnable = 0;
    std::int32_t reserved2 = 0;
    double AgcoLevel = 0;
    std::int32_t AgcoFastAttack = 6, AgcoFastRelease = 16;
    std::array<std::int32_t, 2> agcoReserved{6, 16};
    std::int32_t AgcoSlowAttack = 6, AgcoSlowRelease = 16;
    double OutputLimit = 0;
    double ToneFrequency = 1000.0;
    double ToneLevel = -20.0;
    double MemToneFrequency = 1000.0;
    double MemToneLevel = -20.0;
    std::array<FilterDescriptor, 5> Eq;
    std::array<BiquadRecord, 5> EqBiquad;
    std::int32_t SamplingRate = 0;
    std::int32_t Ms0PullUp = 1, Ms1PullUp = 1;
    double LowBatteryThreshold = 1.135;
    double LowBatterySecond = 5.0;
    // Cleared when read back from a device; a record still flagged is not turned into
    // parameters.
    std::int32_t NotReadBack = 1;
    bool operator==(const PlatformConfiguration&) const = default;
};

// The product's IntParameters (in row order) into the record and back. The core does not
// limit a stored value: an index outside a table takes the nearest end. A missing collection
// or parameter fails with 0x800405E9 and a text, and the record is left as it was.
HRESULT ParametersToPhysical(const LibraryDefinition& def, IParameters* params,
                             PlatformConfiguration& cfg);
HRESULT PhysicalToParameters(const LibraryDefinition& def, IParameters* params,
                             const PlatformConfiguration& cfg);
// SamplingRate, MS0PullUpDown, MS1PullUpDown; with HybridVal 2 the sample-rate word is 1 and
// is not written back.
HRESULT ExtParametersToPhysical(std::int32_t hybridVal, IParameters* params,
                                PlatformConfiguration& cfg);
HRESULT PhysicalToExtParameters(std::int32_t hybridVal, IParameters* params,
                                const PlatformConfiguration& cfg);

} // namespace talvor
