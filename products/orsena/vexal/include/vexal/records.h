// The two records of the Vexal layer: the per-image settings (pages 0..6 and the raw pages)
// and the device configuration the Vexal object keeps (control pages 11, 31, 47 and 63).
// Fields hold device units; the dynamics turn the physical ones into codes and back.
#pragma once

#include <array>
#include <cstdint>

namespace vexal {

// One second-order section: (B0 + B1 z^-1 + B2 z^-2) / (1 + A1 z^-1 + A2 z^-2).
struct VexalBiquad {
    // The default coefficients make the section pass its input unchanged: B0 is 1 and the rest are
    // 0.
    std::int32_t Enabled = 0;
    double B0 = 1.0;
    double B1 = 0.0;
    double B2 = 0.0;
    // The A terms stand in the denominator with a plus sign, so the recursion subtracts them: y =
    // B0 x + B1 x1 + B2 x2 - A1 y1 - A2 y2. Coefficients from a design with the opposite
    // convention need their signs turned.
    double A1 = 0.0;
    double A2 = 0.0;
};

// A filter described by codes (Mode 7: one 16-bit Value; otherwise four codes).
struct VexalShelf {
    std::int32_t Mode = 0;
    std::int32_t P1 = 0;
    std::int32_t P2 = 0;
    std::int32_t P3 = 0;
    std::int32_t P4 = 0;
    std::int32_t Value = 0;
};

// One compression channel. Fields without a default are derived by the dynamics.
struct VexalChannel {
    std::int32_t FastAttackCode = 5;
    std::int32_t FastReleaseCode = 5;
    std::int32_t SpareCode1 = 10; // not carried by the pages
    std::int32_t SpareCode2 = 10; // not carried by the pages
    std::int32_t SlowAttackCode = 10;
    std::int32_t SlowReleaseCode = 10;
    double TransducerGain = 0.0;
    double LowLevelGainDb = 20.0;
    double LowerThresholdDb = 40.0;
    double UpperThresholdDb = 90.0;
    double HighLevelGainDb = 20.0;
    // The change of gain per dB of input between the two thresholds: 0 at 1:1 and -0.5 at 2:1.
    // From 40 to 90 dB a 2:1 ratio therefore lowers the gain by 25 dB; the defaults, with equal
    // gains at both ends, match a slope of 0.
    double CompressionSlope = 0.0; // 1/CR - 1
    std::int32_t GainCode = 0;
    double LowLevelGainLinear = 0.0;
    double LowerThresholdLinear = 0.0;
    double LowerThresholdLog2 = 0.0;
    // The knees belong to the thresholds through the channel's TransducerGain, so a change of that
    // gain moves them even when the thresholds in dB stay as they are.
    double LowerKneeLevel = 0.0;
    double LowerKneeLog2 = 0.0;
    double HighLevelGainLinear = 0.0;
    double HighLevelGainLinearCopy = 0.0;
    double UpperThresholdLinear = 0.0;
    double UpperKneeLevel = 0.0;
    double UpperKneeLog2 = 0.0;
    // Has no effect while ExpansionRatio is 0, the default.
    double ExpansionThresholdDb = -120.0;
    double ExpansionThresholdLinear = 0.0;
    double ExpansionKneeLevel = 0.0;
    double ExpansionKneeLog2 = 0.0;
    double ExpansionScale = 0.0;
    double ExpansionKneeScale = 0.0;
    std::int32_t ExpansionRatio = 0; // 0 off, 1, 2
    double ExpansionSlope = 0.0;
    std::int32_t ExpansionAttackCode = 5;
    std::int32_t ExpansionReleaseCode = 10;
    // Half-dB step of the gain code; neither written nor read by whole-dB libraries.
    std::int32_t GainHalfStep = 0;
};

inline constexpr int kRawPageCount = 16;
inline constexpr int kPageBytes = 32;
// One row for each of pages 0..6, 11, 31, 47 and 63. Arrays of this size are indexed by RowOfPage,
// never by the page number: 63 would lie far past the end.
inline constexpr int kPageRows = 11;
using PageImage = std::array<std::uint8_t, kPageBytes>;

// Holds each quantity in up to three forms: dB as set, linear or log2 as derived, and the code for
// the page. A change to the dB form reaches the pages only after the dynamics have run again.
struct VexalSettings {
    std::array<std::int32_t, 2> HrxEnable{1, 1};
    std::array<std::int32_t, 2> PathSelectA{};
    std::array<std::int32_t, 2> InputAttenuationCode{};
    std::array<std::int32_t, 2> PathSelectC{};
    std::array<std::int32_t, 2> InputGainCode{};
    // Slightly under the 1.0 that the 0 dB beside it would give: 0.999 is about -0.009 dB.
    double PcLevelLinear = 0.999;
    double PcLevelDb = 0.0;
    double AgcoThresholdDb = 0.0;
    double AgcoThresholdLinear = 0.0;
    double AgcoThresholdLevel = 0.0;
    double AgcoThresholdLog2 = 0.0;
    std::array<std::int32_t, 12> BandAttenuation{};
    std::int32_t AuxEnable = 0;
    std::int32_t AuxCode = 0;
    std::int32_t ControlFlag0 = 0;
    std::int32_t ControlFlag1 = 0;
    std::int32_t ControlFlag2 = 0;
    std::array<std::int32_t, 2> PathOptionA{};
    std::int32_t FrontEndActive = 0;
    std::int32_t FrontEndClass = 0;
    std::array<std::int32_t, 2> PathOptionB{};
    std::int32_t FrontEndMode = 0;
    double PortDelayUs = 0.0;
    std::int32_t PortDelayCoefficient = 0;
    std::int32_t PortDelayHalfSquare = 0;
    std::int32_t PortDelayExtraSample = 0;
    std::int32_t FeedbackCanceller = 0;
    std::int32_t FbcAcousticDelayCode = 8;
    std::int32_t FbcOptionCode = 0;
    std::array<std::int32_t, 4> ChannelBands{6, 8, 12, 103};
    // Must not exceed 4, the fixed size of the Channels array.
    std::int32_t ChannelCount = 4;
    std::int32_t AgcoShift = 0;
    // Indexed from 0, while RaiseChannelMessage keeps 0 for the wideband and counts channels from
    // 1: an error in Channels[2] is raised for channel 3.
    std::array<VexalChannel, 4> Channels{};
    double WidebandOffsetDb = 0.0;
    double WidebandGainDb = 0.0;
    double OutputGainLinear = 0.0;
    double TotalGainLinear = 0.0;
    double LimitedGainLinear = 0.0;
    std::int32_t WidebandGainCode = 0;
    std::int32_t AgcoAttackCode1 = 12;
    std::int32_t AgcoAttackCode2 = 12;
    std::int32_t AgcoAttackCode3 = 12;
    std::int32_t AgcoReleaseCode = 12;
    std::int32_t AgcoReleaseCodeEffective = 12;
    std::int32_t AgcoFastRelease = 0;
    double VolumeControlDb = 0.0;
    double VolumeControlLinear = 0.0;
    std::int32_t VolumeControlCode = 0;
    double ToneLevelDb = -20.0;
    double ToneLevelLinear = 0.0;
    std::int32_t ToneFrequencyCode = 0;
    double MicCompADb = 0.0;
    double MicCompALinear = 0.0;
    double MicCompBDb = 0.0;
    double MicCompBLinear = 0.0;
    double MicDaiAttenuationDb = 0.0;
    double MicDaiAttenuationLinear = 0.0;
    // Building page 3 stores this again, so a value set by hand does not last. That is also why
    // BuildPage takes the settings by non-const reference.
    std::int32_t FbcCode = 7; // 7 without the feedback canceller, 10 with it
    // One section for each of the filters 0..10 that FilterName can name.
    std::array<VexalBiquad, 11> Biquads{};
    VexalShelf ShelfA{};
    VexalShelf ShelfB{};
    std::array<PageImage, kRawPageCount> RawPages{};
    // A new record starts as pending because its derived fields are not yet filled: ToneLevelDb is
    // -20, for instance, while ToneLevelLinear is still 0 and not 0.1.
    std::uint8_t DynamicsPending = 1;
    // DecodePage sets the flag of the row it has read. A 0 means that the fields of that page
    // still hold their defaults or earlier values.
    std::array<std::uint8_t, kPageRows> RowDecoded{};
};

// The compensation sections of the device configuration start with A1 = 1.
inline constexpr VexalBiquad kCompensationDefault{0, 1.0, 0.0, 0.0, 1.0, 0.0};

// Default privacy codes of a transmitter and a receiver (16 bits each).
inline constexpr std::int32_t kDefaultPrivacyCodeA = 0x5A3C;
// Uses the top bit of its 16 bits. The 32-bit type keeps it positive, at 42435; a signed 16-bit
// field would make it negative.
inline constexpr std::int32_t kDefaultPrivacyCodeB = 0xA5C3;

// These values are defaults until the control pages of a device have been decoded into them.
struct VexalDeviceConfig {
    std::int32_t SystemCode = 3;
    // This flag and the next are derived and stored when page 31 is built, which overwrites values
    // set directly.
    std::int32_t BeepFlagA = 0;
    std::int32_t BeepFlagB = 0;
    std::int32_t DeviceValue = 0;
    std::int32_t SystemCode2 = 0;
    std::array<double, 5> BatteryGainDb{};
    std::array<double, 5> BatteryThresholdV{};
    double InputLevelDb = 6.558;
    double OutputLevelDb = 2.607;
    double CalibrationFrequency = 1000.0;
    double TelecoilLevelDb = 0.0;
    std::int32_t TelecoilCalibrated = 0;
    double MicSpacingMm = 10.0;
    // Disabled by default. Its coefficients must be set before it is enabled, since A1 = 1 alone
    // puts a pole on the unit circle at z = -1.
    VexalBiquad MicCompensation = kCompensationDefault;
    VexalBiquad SecondCompensation = kCompensationDefault;
    std::int32_t ConfigFlag = 1;
    double InputLevelDb2 = 6.558;
    double OutputLevelDb2 = 2.607;
    double BatteryReferenceOffset = 100.0;
    std::int32_t BatteryReferenceCalibrated = 0;
    std::int32_t BatteryFullScale = 0;
    std::int32_t BatteryFullScaleCalibrated = 0;
    std::int32_t CalibrationWord = 0;
    std::int32_t CalibrationLong1 = 0;
    std::int32_t CalibrationLong2 = 0;
    std::int32_t CalibrationByte = 255;
    // A float holds this value exactly. It gives 64 clocks per sample at 32 kHz and 128 at 16 kHz.
    float MasterClockHz = 2048000.0f;
    std::int32_t SamplingSelect = 1; // 1: 32 kHz, 0: 16 kHz
    std::int32_t MSPullUpDown = 1;
    std::int32_t MS2PullUpDown = 1;
    std::int32_t MSSMode = 0;
    std::int32_t DOnly = 0;
    std::int32_t MemBeepEnable = 0;
    std::int32_t MultiBeepEnable = 0;
    std::int32_t PathSwap = 0;
    // In dB. Page 31 carries it as a lossy code, so a range can read back different from the one
    // set.
    std::int32_t ExtVCRange = 42;
    std::int32_t InternalVCActive = 1;
    double LowBatToneAmplitudeDb = -20.0;
    std::int32_t LowBatToneFrequencyCode = 0;
    std::int32_t LowBatBeepCount = 0;
    std::int32_t LowBatMode = 0;
    // In volts. Page 31 holds a code scaled by the battery calibration of this record, so building
    // and decoding must use the same calibration to give the same voltage.
    double LowBatThresholdV = 0.0;
    std::int32_t PartLocked = 0;
    std::int32_t SystemByte1 = 184;
    std::int32_t SystemByte2 = 117;
    double SystemLevelDb = -2.0;
    std::int32_t PowerOnDelay = 0;
    std::int32_t PrivacyCodeA = kDefaultPrivacyCodeA;
    std::int32_t RxEarMode = 3;
    std::int32_t LinkValue1 = 8000;
    std::int32_t LinkValue2 = 156;
    std::int32_t PrivacyCodeB = kDefaultPrivacyCodeB;
    std::int32_t LinkValue3 = 8192;
    std::int32_t LinkValue4 = 5;
    std::int32_t LinkValue5 = 16;
    std::int32_t LinkByte = 255;
    double LinkGain = 0.891250938;
    std::int32_t LinkValue6 = 300;
    std::int32_t LinkValue7 = 300;
};

} // namespace vexal
