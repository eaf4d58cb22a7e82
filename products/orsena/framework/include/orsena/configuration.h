// The record of physical settings between a product's parameters and its PAL, and the
// conversions of the parameters into it and back.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "brovik/core.h"
#include "orsena/definitions.h"

namespace orsena {

// A filter by its codes (kinds: 0 none, 1 low cut, 2/5 peaking, 3 high cut, 4/6 resonant
// low-pass, 7 coefficients given).
struct EqFilter {
    std::int32_t Kind = 0;
    std::int32_t Order = 0;
    std::int32_t FreqCode = 0;
    std::int32_t GainCode = 0;
    std::int32_t QCode = 0;
    std::int32_t CoeffSet = 0;
    friend bool operator==(const EqFilter&, const EqFilter&) = default;
};

// flag, then b0, b1, b2, a1, a2 in Q14 (16384 is 1.0).
using CoefficientBlock = std::array<std::int32_t, 6>;
inline constexpr CoefficientBlock kPassThroughBlock{0, 16384, 0, 0, 0, 0};

struct ChannelDynamics {
    std::int32_t FastAttackCode = 8;
    std::int32_t FastReleaseCode = 8;
    std::int32_t SlowAttackCode = 11;
    std::int32_t SlowReleaseCode = 11;
    std::int32_t DynamicsMode = 3;
    double LowerThreshold = 40.0;
    double UpperThreshold = 90.0;
    double LowLevelGain = 20.0;
    double HighLevelGain = 0.0;
    double CompressionRatio = 1.0;
    double ExpansionThreshold = 60.0;
    std::int32_t ExpansionRatio = 0;
    std::int32_t ExpansionAttackCode = 10;
    std::int32_t ExpansionReleaseCode = 5;
    friend bool operator==(const ChannelDynamics&, const ChannelDynamics&) = default;
};

struct PlatformConfiguration {
    std::int32_t FrontEndMode = 0;
    double Beta = 0.0;
    std::int32_t LowFreqEqEnable = 0;
    std::int32_t LowFreqEqCode = 0;
    std::int32_t MicTelecoilAttenCode = 0;
    std::int32_t TelecoilLevelValid = 0;
    double TelecoilLevel = 20.0;
    std::int32_t TelecoilCompFreqCode = 25;
    std::int32_t TelecoilCompNormFreqCode = 37;
    std::int32_t DaiCompGainCode = 0;
    std::int32_t DaiCompFreqCode = 25;
    std::int32_t HRX = 0;
    std::array<std::int32_t, 12> BandAttenuation{};
    std::int32_t AuxEnable = 0;
    std::int32_t AuxCode = 0;
    std::array<ChannelDynamics, 4> Channels{};
    std::array<std::int32_t, 3> CrossoverCode{3, -1, -1};
    std::int32_t ChannelCount = 4;
    double VolumeControl = 0.0;
    double WidebandGain = 0.0;
    double AgcoThreshold = 0.0;
    std::int32_t AgcoAttackCode = 6;
    std::int32_t AgcoReleaseCode = 16;
    std::int32_t AgcoFastRelease = 0;
    double PcLevel = 0.0;
    std::int32_t MemoryToneFreqCode16 = 0;
    std::int32_t MemoryToneFreqCode32 = 0;
    double MemoryToneLevel = -20.0;
    std::array<EqFilter, 11> EqFilters{};
    std::array<CoefficientBlock, 11> CoefficientBlocks = [] {
        std::array<CoefficientBlock, 11> b{};
        b.fill(kPassThroughBlock);
        return b;
    }();
    std::int32_t FeedbackCanceller = 0;
    std::int32_t FbcAcousticDelayCode = 0;
    std::int32_t FbcOptionCode = 0;
    double MicCompADb = 0.0;
    double MicCompBDb = 0.0;
    double MicDaiAttenuationDb = 0.0;
    std::int32_t SamplingFrequencyIndex = 0;
    // The system settings, as raw ExtParameters values.
    std::int32_t MSPullUpDown = 1;
    std::int32_t MS2PullUpDown = 1;
    std::int32_t MSSMode = 0;
    std::int32_t DOnly = 0;
    std::int32_t MemBeepEnable = 0;
    std::int32_t MultiBeepEnable = 0;
    std::int32_t ExtVC = 0;
    std::int32_t LowBatToneFreq = 0;
    std::int32_t LowBatToneAmp = 0;
    std::int32_t LowBatNumBeeps = 0;
    std::int32_t LowBatMode = 0;
    std::int32_t LowBatThresh = 0;
    std::array<std::int32_t, 11> PageEnable{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0};
    std::int32_t PartLocked = 0;
    std::int32_t PalMode = 0;
    std::int32_t SwitchSpare = 0;
    std::int32_t ExtVCRange = 42;
    std::int32_t PowerOnDelay = 0;
    std::int32_t RxEarMode = 3;
    std::int32_t NotDecoded = 1;
};

// The index of the entry of table[lo..hi] nearest to v (half way: the later index); the
// table is sorted, ascending or descending.
int NearestIndex(double v, std::span<const double> table, int lo, int hi);

// The conversions of a library's parameters. A missing collection or parameter fails with
// 0x800405E9 and a text naming it, and nothing more is converted.
HRESULT ParametersToPhysical(Variant variant, IParameters* params, PlatformConfiguration& cfg);
HRESULT PhysicalToParameters(Variant variant, IParameters* params,
                             const PlatformConfiguration& cfg);
HRESULT ExtParametersToPhysical(IParameters* params, PlatformConfiguration& cfg);
HRESULT PhysicalToExtParameters(IParameters* params, const PlatformConfiguration& cfg);

} // namespace orsena
