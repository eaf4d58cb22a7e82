// The device state of a Talvor product's algorithm layer.
//
// Two parts: `DeviceState`, what the platform layer completes from a product's settings (the
// contents of pages 1 to 9 and 11 in physical form, and the raw scratch pages), and
// `OwnPages`, the pages that live in the layer itself (0, 10, 61, 62 and 63) as raw bits with
// named fields. A page is 256 bits, bit 0 first: bit i is bit (7 - i mod 8) of byte i div 8,
// so a field [first, last] holds its value most significant bit first.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>

#include "bits/bitvector.h"

namespace rundle {

inline constexpr int kPages = 64;
inline constexpr int kPageBytes = 32;
inline constexpr int kPageBits = 256;

using Page = bits::BitVector; // cells 0..255 used

// One filter stage: (b0 + b1 z^-1 + b2 z^-2) / (a0 + a1 z^-1 + a2 z^-2), a0 always 1. A
// disabled block acts as unity whatever its coefficients.
struct Biquad {
    bool enable = false;
    bool flag = false;
    double b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
    bool operator==(const Biquad&) const = default;
};

// A channel compressor (page 5 for channel 1, page 4 for channel 2). Levels and gains in dB as
// the configuration gives them (input-referred); the device-referred forms are derived.
struct ChannelState {
    bool squelchOn = false;
    double squelchThreshold = 60.0;
    int squelchAttack = 10, squelchRelease = 5;
    bool useWidebandDetector = false;
    // 1 / compression ratio - 1: 0 linear, -1 limiting.
    double slope = 0.0;
    double lowerThreshold = 40.0;
    double upperThreshold = 90.0;
    double lowLevelGain = 20.0;
    double highLevelGain = 0.0;
    int fastAttack = 8, fastRelease = 8;
    int slowAttack = 11, slowRelease = 11;
    // The slow pair again as code + 2, at most 15.
    int slowAttack2 = 13, slowRelease2 = 13;
    bool operator==(const ChannelState&) const = default;
};

struct Tone {
    double frequency = 1000.0; // Hz
    double level = -20.0;      // dB full scale
    bool operator==(const Tone&) const = default;
};

// Indices of `DeviceState::stages` (pages 6 and 7), in the order the signal meets them.
enum Stage { kPreAgco1 = 0, kPreAgco2, kPreAgco3, kPreAgco4, kPostAgco1, kPostAgco2, kStages };

struct DeviceState {
    // Page 1: HRX (high-range input) detector.
    int hrxMode = 0; // 3 on, 0 off
    // Codes A to E (A, D and E are stored inverted on the page).
    std::array<int, 5> hrxCodes{15, 5, 3, 9, 4};
    int hrxOffWord = 3; // bits 22-23: 3 when HRX is off
    int outputAttenuationSteps = 3;
    int inputAttenuationSteps = 0;
    std::array<int, 6> hrxThresholds{583, 1642, 4125, 207, 583, 1642};

    // Page 2: front end. The microphone input is the inverse of the telecoil flag.
    bool telecoil = false;
    Biquad prefb0, prefb1;

    // Page 3: band split and wideband detector timing.
    bool agcFlag = false;
    int widebandSlowAttack = 11, widebandSlowRelease = 11;
    int widebandSlowAttack2 = 13, widebandSlowRelease2 = 13;
    int widebandFastAttack = 8, widebandFastRelease = 8;
    bool twoChannels = true;
    int bandSplitOrder = 0; // 0, 1, 2 (1st, 2nd, 4th order), 3 a further variant
    double crossoverHz = 2000.0;

    // Pages 5 and 4: [0] channel 1, [1] channel 2.
    std::array<ChannelState, 2> channel{};

    // Pages 6 and 7: high cut, EQ1 to EQ5.
    std::array<Biquad, kStages> stages{};

    // Page 8: level reference, output limits, AGCO, volume control, wideband gain.
    // Given by a completed configuration (1 and 10000); otherwise the layer's page 63 decides.
    bool levelReferenceGiven = false;
    int levelReferenceFlag = 1;
    int levelReference = 10000;
    double outputLimitPositive = 0.999999999; // linear
    double outputLimitNegative = -0.999999999;
    bool agcoOn = false;
    double agcoLevel = 0.0; // dB
    int agcoFastAttack = 6, agcoFastRelease = 16;
    int agcoSlowAttack = 6, agcoSlowRelease = 16;
    int agcoSlowAttack2 = 8, agcoSlowRelease2 = 15;
    bool externalVolumeControl = false;
    double volumeLevel = 0.0;  // dB
    double widebandGain = 0.0; // dB, with the 18 dB of HRX already added

    // Page 9, page 11, and the third tone of scratch page 12 bits 0-44.
    Tone tone, memoryTone, thirdTone;

    // Raw scratch data of pages 0 to 63 (the platform layer writes 12 and 13); `present` marks
    // the pages a decode found.
    std::array<Page, kPages> scratch{};
    std::bitset<kPages> present{};
};

// A field of one of the layer's own pages.
struct Field {
    int page;
    int first, last;
};

// The layer's own pages, raw. Construction gives the contents of a layer that has decoded no
// control or storage memory.
struct OwnPages {
    OwnPages();
    Page page0{}, page10{}, page61{}, page62{}, page63{};

    Page& Of(int page);
    const Page& Of(int page) const;

    std::uint64_t Unsigned(Field f) const;
    std::int64_t Signed(Field f) const; // sign-extended from the field's width
    float Float(Field f) const;         // a 32-bit IEEE float field
    bool Flag(int page, int bit) const;
    void SetUnsigned(Field f, std::uint64_t v);
    void SetFloat(Field f, float v);
    void SetFlag(int page, int bit, bool on);
};

// Named fields of the own pages that more than one part of the layer reads.
namespace fields {
// Page 0.
inline constexpr Field kClockSetting{0, 5, 9};
inline constexpr int kDetectorFlag1 = 181, kDetectorFlag2 = 182;
inline constexpr int kFastLowBatteryRateInverted = 183;
inline constexpr int kMs0PullUp = 202, kMs1PullUp = 203;
// Page 10.
inline constexpr Field kLowBatterySmoothing{10, 0, 19};
// Page 62.
inline constexpr Field kCalibrationFrequency{62, 0, 15};
inline constexpr Field kClock32{62, 16, 47};
inline constexpr Field kClock24{62, 73, 104};
inline constexpr Field kClockSettingFirst{62, 105, 109};
inline constexpr Field kClockSettingSecond{62, 110, 114};
inline constexpr int kSelectedRate = 115; // page 62: 0 first (32 kHz), 1 second (24 kHz)
inline constexpr Field kBatteryCalibrationCode{62, 116, 123};
inline constexpr Field kTrimmerValues{62, 125, 156}; // four 8-bit values
inline constexpr int kLocked = 157, kKeyAssigned = 158;
inline constexpr Field kBatteryCalibrationOffset{62, 160, 167};
inline constexpr int kBatteryCalibrated = 168;
inline constexpr Field kConfiguredLibrary{62, 169, 176};
inline constexpr Field kConfiguredProduct{62, 177, 184};
inline constexpr Field kConfiguredMaker{62, 185, 194};
inline constexpr Field kMicCalibrationSecond{62, 195, 226};
// Page 63.
inline constexpr Field kMicCalibration{63, 0, 31};
inline constexpr Field kOutputCalibration{63, 32, 63};
inline constexpr Field kVolumeControlRange{63, 64, 71};
inline constexpr int kHrxCalibrated = 72;
inline constexpr int kLevelReferenceFlag = 179;
inline constexpr Field kLevelReference{63, 180, 199}; // signed
inline constexpr int kTelecoilCalibrated = 200;
inline constexpr Field kTelecoilCalibration{63, 201, 232};
} // namespace fields

// The clock of the selected rate (page 62) and the sample rate, clock / 64.
double Clock(const OwnPages& own);
double SampleRate(const OwnPages& own);
// Whether the clock is a positive number; a blank clock page holds 0.
bool UsableClock(const OwnPages& own);

} // namespace rundle
