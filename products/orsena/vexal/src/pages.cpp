/*
 * Converts between the settings and device configuration structures and the packed bit pages of
 * the device. Building and decoding both go through one dispatcher to a routine per page, and a
 * flag chooses the direction, so each layout has its two halves side by side. While a page is
 * worked on it is held as a bit array. Some pages depend on others: the battery voltages of page
 * 31 are scaled with calibration from page 63, and page 0 orders its paths by fields kept on pages
 * 31 and 1. When decoding, those source pages must therefore come first.
 */
#include "vexal/pages.h"

#include <algorithm>
#include <cmath>

#include "vexal/encoding.h"

namespace vexal {
namespace {

// One page as bits while it is built or read.
class PageBits {
public:
    // Starting from cleared bits means that positions no routine writes, such as bit 11 of page 1,
    // go out as zero.
    PageBits() { bits::ClearBits(v_); }
    explicit PageBits(const PageImage& in) { bits::UnpackBits(v_, in.data(), kPageBytes); }

    // Both ends are inclusive, so Put(0, 0, x) writes one bit and Put(36, 55, x) writes twenty.
    void Put(int first, int last, std::int64_t value) {
        bits::WriteField(BitField(v_, first, last), static_cast<std::uint64_t>(value));
    }
    std::uint32_t Get(int first, int last) {
        return static_cast<std::uint32_t>(bits::ReadField(BitField(v_, first, last)));
    }

    // Fixed(w, f, r, a) at first .. first + w - 1.
    void PutFixed(int first, int w, int f, Rounding r, int a, double value) {
        Put(first, first + w - 1, EncodeFixed(value, w, f, r, a));
    }
    // Must be given the same w, f and a as the matching PutFixed, or the value comes back at a
    // different scale.
    double GetFixed(int first, int w, int f, int a) {
        return DecodeSigned(Get(first, first + w - 1), w, f, a);
    }

    // Takes 80 bits, five coefficients of 16 bits with 14 fraction bits each. The two A
    // coefficients are stored with their sign flipped, and GetBiquad flips them back, so the two
    // methods must change together. A biquad at bit 57 ends at 136.
    void PutBiquad(int first, const VexalBiquad& b) {
        const double c[5] = {b.B0, b.B1, b.B2, -b.A1, -b.A2};
        for (int k = 0; k < 5; ++k)
            PutFixed(first + 16 * k, 16, 14, Rounding::Round, 0, c[k]);
    }
    void GetBiquad(int first, VexalBiquad& b) {
        b.B0 = GetFixed(first, 16, 14, 0);
        b.B1 = GetFixed(first + 16, 16, 14, 0);
        b.B2 = GetFixed(first + 32, 16, 14, 0);
        b.A1 = -GetFixed(first + 48, 16, 14, 0);
        b.A2 = -GetFixed(first + 64, 16, 14, 0);
    }

    // A shelf always takes 28 bits: a 4-bit mode and 24 bits whose meaning depends on it. Mode 7
    // holds one 16-bit value and clears the other 8 bits; other modes hold four fields of 4, 8, 7
    // and 5 bits.
    void PutShelf(int s, const VexalShelf& shelf) {
        Put(s, s + 3, shelf.Mode);
        if (shelf.Mode == 7) {
            Put(s + 4, s + 19, shelf.Value);
            Put(s + 20, s + 27, 0);
        } else {
            Put(s + 4, s + 7, shelf.P1);
            Put(s + 8, s + 15, shelf.P2);
            Put(s + 16, s + 22, shelf.P3);
            Put(s + 23, s + 27, shelf.P4);
        }
    }
    // The mode is read first because it decides the layout of the rest. Only the fields of that
    // layout are set; the others keep what they held before.
    void GetShelf(int s, VexalShelf& shelf) {
        shelf.Mode = static_cast<std::int32_t>(Get(s, s + 3));
        if (shelf.Mode == 7) {
            shelf.Value = static_cast<std::int32_t>(Get(s + 4, s + 19));
        } else {
            shelf.P1 = static_cast<std::int32_t>(Get(s + 4, s + 7));
            shelf.P2 = static_cast<std::int32_t>(Get(s + 8, s + 15));
            shelf.P3 = static_cast<std::int32_t>(Get(s + 16, s + 22));
            shelf.P4 = static_cast<std::int32_t>(Get(s + 23, s + 27));
        }
    }

    void PackInto(PageImage& out) const { bits::PackBits(v_, out.data(), kPageBytes); }

private:
    BitArray v_;
};

// Narrow fields come out as non-negative numbers, with no sign extension. Only a full 32-bit
// field, such as those on page 63, can turn negative.
std::int32_t I(std::uint32_t v) {
    return static_cast<std::int32_t>(v);
}

// 20 log10 of a level, with levels below 1e-6 counted as 1e-6.
double Db(double linear) {
    // The floor keeps log10 away from zero, so a level of 0 reads as -120 dB and not as minus
    // infinity.
    return 20.0 * std::log10(std::max(linear, kSmallestLevel));
}

// The order of the two front-end paths in pages 0 and 1.
void Paths(const VexalSettings& s, const VexalDeviceConfig& c, int& first, int& second) {
    // Paths change places only when PathSwap is set and the front-end mode is 0 or 5. The caller
    // uses the results as array indices: with a swap, the first fields of the page belong to path
    // 1.
    const bool swap = c.PathSwap != 0 && (s.FrontEndMode == 0 || s.FrontEndMode == 5);
    first = swap ? 1 : 0;
    second = swap ? 0 : 1;
}

// The battery scale of page 31: T and R.
void BatteryScale(const VexalDeviceConfig& c, double& t, double& r) {
    // The uncalibrated values are 255 and 0.9. A calibrated offset of 100 gives the same 0.9, from
    // (800 + 100) / 1000.
    t = c.BatteryFullScaleCalibrated != 0 ? c.BatteryFullScale : 255.0;
    r = c.BatteryReferenceCalibrated != 0 ? (800.0 + c.BatteryReferenceOffset) / 1000.0 : 0.9;
}

constexpr Rounding kRound = Rounding::Round;
constexpr Rounding kTruncate = Rounding::Truncate;

// The build half and the decode half list the same fields at the same bits; a change to one needs
// the same change in the other.
void Page0(PageBits& p, VexalSettings& s, const VexalDeviceConfig& c, bool build) {
    int a = 0, b = 1;
    Paths(s, c, a, b);
    if (build) {
        p.Put(0, 0, s.HrxEnable[0]);
        p.Put(1, 2, s.PathSelectC[a]);
        p.Put(3, 4, s.InputGainCode[a]);
        p.Put(5, 6, s.PathSelectA[a]);
        p.Put(7, 8, s.InputAttenuationCode[a]);
        p.Put(9, 9, s.HrxEnable[1]);
        p.Put(10, 11, s.PathSelectC[b]);
        p.Put(12, 13, s.InputGainCode[b]);
        p.Put(14, 15, s.PathSelectA[b]);
        p.Put(16, 17, s.InputAttenuationCode[b]);
        p.PutFixed(18, 18, 17, kRound, -1, s.PcLevelLinear);
        p.Put(36, 55, EncodeLogCode(s.AgcoThresholdLevel));
        p.Put(56, 56, s.Biquads[9].Enabled);
        p.PutBiquad(57, s.Biquads[9]);
        p.PutShelf(137, s.ShelfA);
        // Twelve attenuations of 5 bits are split over the page: 0 to 7 take bits 165 to 204, and
        // 8 to 11 take bits 234 to 253.
        for (int i = 0; i < 8; ++i)
            p.Put(165 + 5 * i, 169 + 5 * i, s.BandAttenuation[static_cast<std::size_t>(i)]);
        p.Put(205, 207, s.FbcOptionCode);
        p.Put(208, 218, s.VolumeControlCode);
        p.Put(219, 221, s.AgcoShift);
        // The fraction is dropped, so 12.7 dB is stored and read back as 12.
        p.Put(222, 227, TruncateToInteger(s.WidebandOffsetDb));
        p.Put(228, 228, s.AuxEnable);
        p.Put(229, 233, s.AuxCode);
        for (int i = 0; i < 4; ++i)
            p.Put(234 + 5 * i, 238 + 5 * i, s.BandAttenuation[static_cast<std::size_t>(8 + i)]);
        return;
    }
    s.HrxEnable[0] = I(p.Get(0, 0));
    s.PathSelectC[a] = I(p.Get(1, 2));
    s.InputGainCode[a] = I(p.Get(3, 4));
    s.PathSelectA[a] = I(p.Get(5, 6));
    s.InputAttenuationCode[a] = I(p.Get(7, 8));
    s.HrxEnable[1] = I(p.Get(9, 9));
    s.PathSelectC[b] = I(p.Get(10, 11));
    s.InputGainCode[b] = I(p.Get(12, 13));
    s.PathSelectA[b] = I(p.Get(14, 15));
    s.InputAttenuationCode[b] = I(p.Get(16, 17));
    s.PcLevelLinear = p.GetFixed(18, 18, 17, -1);
    s.AgcoThresholdLevel = DecodeLogCode(p.Get(36, 55));
    s.Biquads[9].Enabled = I(p.Get(56, 56));
    p.GetBiquad(57, s.Biquads[9]);
    p.GetShelf(137, s.ShelfA);
    // Uses the same split as the build half, with the last four attenuations read further down.
    for (int i = 0; i < 8; ++i)
        s.BandAttenuation[static_cast<std::size_t>(i)] = I(p.Get(165 + 5 * i, 169 + 5 * i));
    s.FbcOptionCode = I(p.Get(205, 207));
    s.VolumeControlCode = I(p.Get(208, 218));
    s.AgcoShift = I(p.Get(219, 221));
    s.WidebandOffsetDb = p.Get(222, 227);
    s.AuxEnable = I(p.Get(228, 228));
    s.AuxCode = I(p.Get(229, 233));
    for (int i = 0; i < 4; ++i)
        s.BandAttenuation[static_cast<std::size_t>(8 + i)] = I(p.Get(234 + 5 * i, 238 + 5 * i));
}

void Page1(PageBits& p, VexalSettings& s, const VexalDeviceConfig& c, bool build) {
    int a = 0, b = 1;
    Paths(s, c, a, b);
    if (build) {
        p.Put(0, 0, s.ControlFlag0);
        p.Put(1, 1, s.ControlFlag1);
        p.Put(2, 2, s.ControlFlag2);
        p.Put(3, 3, s.PathOptionA[a]);
        p.Put(4, 4, s.PathOptionA[b]);
        p.Put(5, 5, s.PathOptionA[b]);
        p.Put(6, 6, s.FrontEndActive);
        p.Put(7, 8, s.FrontEndClass);
        p.Put(9, 9, s.PathOptionB[a]);
        p.Put(10, 10, s.PathOptionB[b]);
        p.Put(12, 16, s.FrontEndMode);
        p.Put(17, 22, s.ToneFrequencyCode);
        p.PutFixed(23, 16, 15, kRound, -1, s.ToneLevelLinear);
        p.Put(39, 39, s.FeedbackCanceller);
        p.Put(40, 46, s.FbcAcousticDelayCode);
        p.Put(59, 59, s.Biquads[10].Enabled);
        p.PutBiquad(60, s.Biquads[10]);
        p.PutShelf(140, s.ShelfB);
        // Four knees of 20 bits fill 168 to 247 and four 2-bit ratios fill 248 to 255, so channel
        // 2 has its knee at 208 and its ratio at 252.
        for (int ch = 0; ch < 4; ++ch) {
            const VexalChannel& k = s.Channels[static_cast<std::size_t>(ch)];
            p.PutFixed(168 + 20 * ch, 20, 12, kRound, -1, k.ExpansionKneeLog2);
            p.Put(248 + 2 * ch, 249 + 2 * ch, k.ExpansionRatio);
        }
        return;
    }
    s.ControlFlag0 = I(p.Get(0, 0));
    s.ControlFlag1 = I(p.Get(1, 1));
    s.ControlFlag2 = I(p.Get(2, 2));
    s.PathOptionA[a] = I(p.Get(3, 3));
    s.PathOptionA[b] = I(p.Get(5, 5));
    s.FrontEndActive = I(p.Get(6, 6));
    s.FrontEndClass = I(p.Get(7, 8));
    s.PathOptionB[a] = I(p.Get(9, 9));
    s.PathOptionB[b] = I(p.Get(10, 10));
    s.FrontEndMode = I(p.Get(12, 16));
    s.ToneFrequencyCode = I(p.Get(17, 22));
    s.ToneLevelLinear = p.GetFixed(23, 16, 15, -1);
    s.FeedbackCanceller = I(p.Get(39, 39));
    s.FbcAcousticDelayCode = I(p.Get(40, 46));
    s.Biquads[10].Enabled = I(p.Get(59, 59));
    p.GetBiquad(60, s.Biquads[10]);
    p.GetShelf(140, s.ShelfB);
    for (int ch = 0; ch < 4; ++ch) {
        VexalChannel& k = s.Channels[static_cast<std::size_t>(ch)];
        k.ExpansionKneeLog2 = p.GetFixed(168 + 20 * ch, 20, 12, -1);
        k.ExpansionRatio = I(p.Get(248 + 2 * ch, 249 + 2 * ch));
    }
}

// Only the first three channel widths are on the page. Decoding leaves ChannelBands[3] as it was,
// so a caller must supply it by other means.
void Page2(PageBits& p, VexalSettings& s, GainSteps steps, bool build) {
    for (int i = 0; i < 3; ++i) {
        if (build)
            p.Put(8 * i, 8 * i + 7, s.ChannelBands[static_cast<std::size_t>(i)]);
        else
            s.ChannelBands[static_cast<std::size_t>(i)] = I(p.Get(8 * i, 8 * i + 7));
    }
    for (int ch = 0; ch < 4; ++ch) {
        VexalChannel& k = s.Channels[static_cast<std::size_t>(ch)];
        // Each channel takes 54 bits (9 + 7 + 19 + 19), so channel 2 starts at bit 132 and channel
        // 3 ends at 239, just before the wideband gain code.
        const int o = 54 * ch;
        if (build) {
            p.PutFixed(24 + o, 9, 8, kRound, 0, k.CompressionSlope);
            p.Put(33 + o, 39 + o, k.GainCode);
            p.PutFixed(40 + o, 19, 12, kRound, -1, k.LowerKneeLog2);
            p.PutFixed(59 + o, 19, 12, kRound, -1, k.UpperKneeLog2);
            // The half-step bits belong to devices with half-decibel steps. With other step sizes
            // they stay zero in the page, and decoding leaves GainHalfStep alone.
            if (steps == GainSteps::HalfDb)
                p.Put(251 + ch, 251 + ch, k.GainHalfStep);
        } else {
            k.CompressionSlope = p.GetFixed(24 + o, 9, 8, 0);
            k.GainCode = I(p.Get(33 + o, 39 + o));
            k.LowerKneeLog2 = p.GetFixed(40 + o, 19, 12, -1);
            k.UpperKneeLog2 = p.GetFixed(59 + o, 19, 12, -1);
            if (steps == GainSteps::HalfDb)
                k.GainHalfStep = I(p.Get(251 + ch, 251 + ch));
        }
    }
    if (build)
        p.Put(240, 250, s.WidebandGainCode);
    else
        s.WidebandGainCode = I(p.Get(240, 250));
}

void Page3(PageBits& p, VexalSettings& s, bool build) {
    // FbcCode is derived from FeedbackCanceller on every build, so a value set by the caller is
    // overwritten. This has to happen before the table below writes the field to bits 210 to 214.
    if (build)
        s.FbcCode = s.FeedbackCanceller == 0 ? 7 : 10;
    for (int ch = 0; ch < 4; ++ch) {
        VexalChannel& k = s.Channels[static_cast<std::size_t>(ch)];
        // The order of these pointers is the order of the codes on the page. For channel 1,
        // SlowAttackCode has j = 2 and sits at bits 32 to 35.
        std::int32_t* codes[6] = {&k.FastAttackCode,      &k.FastReleaseCode,
                                  &k.SlowAttackCode,      &k.SlowReleaseCode,
                                  &k.ExpansionAttackCode, &k.ExpansionReleaseCode};
        for (int j = 0; j < 6; ++j) {
            const int first = 24 * ch + 4 * j;
            if (build)
                p.Put(first, first + 3, *codes[j]);
            else
                *codes[j] = I(p.Get(first, first + 3));
        }
    }
    struct IntField {
        int first, last;
        std::int32_t* field;
    };
    // One table serves both directions, which keeps the build and decode positions from drifting
    // apart.
    const IntField ints[] = {{96, 100, &s.AgcoAttackCode1},
                             {101, 105, &s.AgcoAttackCode2},
                             {106, 110, &s.AgcoAttackCode3},
                             {111, 115, &s.AgcoReleaseCodeEffective},
                             {116, 116, &s.PortDelayExtraSample},
                             {117, 132, &s.PortDelayCoefficient},
                             {133, 148, &s.PortDelayHalfSquare},
                             {149, 149, &s.AgcoFastRelease},
                             {210, 214, &s.FbcCode}};
    for (const IntField& f : ints) {
        if (build)
            p.Put(f.first, f.last, *f.field);
        else
            *f.field = I(p.Get(f.first, f.last));
    }
    // These three 20-bit levels fill bits 150 to 209, the gap left in the table above.
    double* linear[3] = {&s.MicCompALinear, &s.MicCompBLinear, &s.MicDaiAttenuationLinear};
    for (int j = 0; j < 3; ++j) {
        if (build)
            p.PutFixed(150 + 20 * j, 20, 18, kTruncate, 0, *linear[j]);
        else
            *linear[j] = p.GetFixed(150 + 20 * j, 20, 18, 0);
    }
}

// Pages 4, 5 and 6 carry biquads 0 to 8, three to a page. Each takes 81 bits, an enable bit
// followed by 80 bits of coefficients: page 5 with k = 1 is biquad 4, starting at bit 81.
void BiquadPage(PageBits& p, VexalSettings& s, int page, bool build) {
    for (int k = 0; k < 3; ++k) {
        VexalBiquad& b = s.Biquads[static_cast<std::size_t>(3 * (page - 4) + k)];
        if (build) {
            p.Put(81 * k, 81 * k, b.Enabled);
            p.PutBiquad(81 * k + 1, b);
        } else {
            b.Enabled = I(p.Get(81 * k, 81 * k));
            p.GetBiquad(81 * k + 1, b);
        }
    }
}

void Page11(PageBits& p, VexalDeviceConfig& c, bool build) {
    struct IntField {
        int first, last;
        std::int32_t* field;
    };
    // Bits 131 to 150 are left out here because they hold LinkGain, a fixed-point value handled
    // after the loop.
    const IntField ints[] = {
        {0, 1, &c.RxEarMode},      {2, 17, &c.PrivacyCodeA},  {18, 33, &c.PrivacyCodeB},
        {34, 46, &c.LinkValue1},   {47, 65, &c.LinkValue2},   {66, 84, &c.LinkValue3},
        {85, 103, &c.LinkValue4},  {104, 122, &c.LinkValue5}, {123, 130, &c.LinkByte},
        {151, 163, &c.LinkValue6}, {164, 176, &c.LinkValue7}};
    for (const IntField& f : ints) {
        if (build)
            p.Put(f.first, f.last, *f.field);
        else
            *f.field = I(p.Get(f.first, f.last));
    }
    if (build)
        p.PutFixed(131, 20, 18, kTruncate, 0, c.LinkGain);
    else
        c.LinkGain = p.GetFixed(131, 20, 18, 0);
}

void Page31(PageBits& p, VexalDeviceConfig& c, bool build) {
    if (build) {
        // Both beep flags are recomputed from MSSMode and DOnly before the table writes them, so
        // building changes the configuration passed in. Decoding takes the flags as stored.
        c.BeepFlagA = c.MSSMode;
        c.BeepFlagB = (c.MSSMode != 0 || c.DOnly != 0) ? 1 : 0;
    }
    struct IntField {
        int first, last;
        std::int32_t* field;
    };
    const IntField ints[] = {{0, 1, &c.SystemCode},          {2, 2, &c.BeepFlagA},
                             {3, 3, &c.BeepFlagB},           {4, 4, &c.MSPullUpDown},
                             {5, 5, &c.MS2PullUpDown},       {6, 6, &c.InternalVCActive},
                             {7, 8, &c.DeviceValue},         {9, 14, &c.LowBatToneFrequencyCode},
                             {35, 36, &c.LowBatMode},        {45, 47, &c.LowBatBeepCount},
                             {148, 153, &c.SystemCode2},     {158, 158, &c.MSSMode},
                             {159, 159, &c.DOnly},           {160, 160, &c.MemBeepEnable},
                             {161, 161, &c.MultiBeepEnable}, {162, 162, &c.SamplingSelect},
                             {163, 163, &c.PartLocked},      {164, 171, &c.SystemByte1},
                             {172, 179, &c.SystemByte2},     {196, 196, &c.PathSwap},
                             {225, 234, &c.PowerOnDelay}};
    for (const IntField& f : ints) {
        if (build)
            p.Put(f.first, f.last, *f.field);
        else
            *f.field = I(p.Get(f.first, f.last));
    }
    if (build) {
        p.PutFixed(15, 20, 19, kRound, -1, std::pow(10.0, c.LowBatToneAmplitudeDb / 20.0));
        p.Put(37, 44, EncodeBatteryVoltage(c, c.LowBatThresholdV));
        // Each of the five battery steps takes 20 bits, an 8-bit voltage and a 12-bit gain. The
        // gain is stored with its sign turned: 6 dB goes in as a factor of about 0.5, and decoding
        // negates the decibels again.
        for (int k = 0; k < 5; ++k) {
            const auto ks = static_cast<std::size_t>(k);
            p.Put(48 + 20 * k, 55 + 20 * k, EncodeBatteryVoltage(c, c.BatteryThresholdV[ks]));
            p.Put(56 + 20 * k, 67 + 20 * k,
                  EncodeLogCode(std::pow(10.0, -c.BatteryGainDb[ks] / 20.0)));
        }
        p.Put(180, 195, EncodeLogCode(std::pow(10.0, c.SystemLevelDb / 20.0)));
        const std::int64_t t = EncodeVolumeRange(c.ExtVCRange);
        p.Put(197, 204, t);
        // The slope follows from the range code. A 20 dB range gives t = 25 and a slope of 474749.
        // A 42 dB range gives t = 1, where the formula reaches 524288, one above the largest
        // positive number of a signed 20-bit field, so it is capped.
        const std::int64_t slope = std::min<std::int64_t>(
            RoundHalfUp(static_cast<double>(255 - t) / 254.0 * 524288.0), 524287);
        p.Put(205, 224, slope);
        return;
    }
    c.LowBatToneAmplitudeDb = Db(p.GetFixed(15, 20, 19, -1));
    // Uses the battery calibration already in c, so page 63 must be decoded before this page for
    // the voltages to come out right.
    c.LowBatThresholdV = DecodeBatteryVoltage(c, p.Get(37, 44));
    for (int k = 0; k < 5; ++k) {
        const auto ks = static_cast<std::size_t>(k);
        c.BatteryThresholdV[ks] = DecodeBatteryVoltage(c, p.Get(48 + 20 * k, 55 + 20 * k));
        c.BatteryGainDb[ks] = -Db(DecodeLogCode(p.Get(56 + 20 * k, 67 + 20 * k)));
    }
    c.SystemLevelDb = Db(DecodeLogCode(p.Get(180, 195)));
    // The slope at bits 205 to 224 is not read back, since building derives it from this range.
    c.ExtVCRange = DecodeVolumeRange(p.Get(197, 204));
}

void Page47(PageBits& p, VexalDeviceConfig& c, bool build) {
    if (build) {
        p.PutFixed(0, 16, 7, kRound, -1, c.InputLevelDb);
        p.PutFixed(16, 16, 7, kRound, -1, c.OutputLevelDb);
        // The frequency is rounded to whole hertz, while the microphone spacing below is cut to
        // whole millimetres: 10.9 is read back as 10.
        p.Put(32, 47, RoundHalfUp(c.CalibrationFrequency));
        p.PutFixed(48, 16, 7, kRound, -1, c.TelecoilLevelDb);
        p.Put(64, 64, c.TelecoilCalibrated);
        p.Put(65, 80, TruncateToInteger(c.MicSpacingMm));
        p.Put(81, 81, c.MicCompensation.Enabled);
        p.PutBiquad(82, c.MicCompensation);
        p.Put(162, 162, c.SecondCompensation.Enabled);
        p.PutBiquad(163, c.SecondCompensation);
        return;
    }
    c.InputLevelDb = p.GetFixed(0, 16, 7, -1);
    c.OutputLevelDb = p.GetFixed(16, 16, 7, -1);
    c.CalibrationFrequency = p.Get(32, 47);
    c.TelecoilLevelDb = p.GetFixed(48, 16, 7, -1);
    c.TelecoilCalibrated = I(p.Get(64, 64));
    c.MicSpacingMm = p.Get(65, 80);
    c.MicCompensation.Enabled = I(p.Get(81, 81));
    p.GetBiquad(82, c.MicCompensation);
    c.SecondCompensation.Enabled = I(p.Get(162, 162));
    p.GetBiquad(163, c.SecondCompensation);
}

void Page63(PageBits& p, VexalDeviceConfig& c, bool build) {
    if (build) {
        p.PutFixed(0, 16, 7, kRound, -1, c.InputLevelDb2);
        p.PutFixed(16, 16, 7, kRound, -1, c.OutputLevelDb2);
        p.Put(32, 39, TruncateToInteger(c.BatteryReferenceOffset));
        p.Put(40, 40, c.BatteryReferenceCalibrated);
        p.Put(41, 48, c.BatteryFullScale);
        p.Put(49, 49, c.BatteryFullScaleCalibrated);
        p.Put(50, 65, c.CalibrationWord);
        p.Put(66, 97, static_cast<std::uint32_t>(c.CalibrationLong1));
        p.Put(98, 129, static_cast<std::uint32_t>(c.CalibrationLong2));
        // The clock is kept in whole kilohertz, so 1234567 Hz is stored as 1234 and comes back as
        // 1234000 Hz.
        p.Put(130, 145, TruncateToInteger(static_cast<double>(c.MasterClockHz) / 1000.0));
        p.Put(146, 153, c.CalibrationByte);
        return;
    }
    c.InputLevelDb2 = p.GetFixed(0, 16, 7, -1);
    c.OutputLevelDb2 = p.GetFixed(16, 16, 7, -1);
    c.BatteryReferenceOffset = p.Get(32, 39);
    c.BatteryReferenceCalibrated = I(p.Get(40, 40));
    c.BatteryFullScale = I(p.Get(41, 48));
    c.BatteryFullScaleCalibrated = I(p.Get(49, 49));
    c.CalibrationWord = I(p.Get(50, 65));
    c.CalibrationLong1 = I(p.Get(66, 97));
    c.CalibrationLong2 = I(p.Get(98, 129));
    c.MasterClockHz = static_cast<float>(p.Get(130, 145)) * 1000.0f;
    c.CalibrationByte = I(p.Get(146, 153));
}

// Builds (build) or decodes one page; false for a page no builder knows.
bool Run(int page, VexalSettings& s, VexalDeviceConfig& c, GainSteps steps, PageBits& p,
         bool build) {
    // The pages listed here are exactly those to which RowOfPage gives a row. A new page needs an
    // entry in both, because DecodePage uses the row as an array index.
    switch (page) {
    case 0:
        Page0(p, s, c, build);
        return true;
    case 1:
        Page1(p, s, c, build);
        return true;
    case 2:
        Page2(p, s, steps, build);
        return true;
    case 3:
        Page3(p, s, build);
        return true;
    case 4:
    case 5:
    case 6:
        BiquadPage(p, s, page, build);
        return true;
    case 11:
        Page11(p, c, build);
        return true;
    case 31:
        Page31(p, c, build);
        return true;
    case 47:
        Page47(p, c, build);
        return true;
    case 63:
        Page63(p, c, build);
        return true;
    default:
        return false;
    }
}

} // namespace

// Pages 0 to 6 keep their number; the other four follow in descending order, from 63 at row 7 to
// 11 at row 10. Any other page gives -1.
int RowOfPage(int page) {
    if (page >= 0 && page <= 6)
        return page;
    switch (page) {
    case 63:
        return 7;
    case 47:
        return 8;
    case 31:
        return 9;
    case 11:
        return 10;
    default:
        return -1;
    }
}

// The settings and configuration are not const because pages 3 and 31 refresh derived fields while
// building. For a page that Run does not know, out receives a page of cleared bits.
void BuildPage(int page, VexalSettings& settings, VexalDeviceConfig& config, GainSteps steps,
               PageImage& out) {
    PageBits p;
    Run(page, settings, config, steps, p, true);
    p.PackInto(out);
}

void DecodePage(int page, VexalSettings& settings, VexalDeviceConfig& config, GainSteps steps,
                const PageImage& in) {
    PageBits p(in);
    // The row is marked only when a routine handled the page, so an unknown page changes nothing
    // and the -1 from RowOfPage is never used as an index.
    if (Run(page, settings, config, steps, p, false))
        settings.RowDecoded[static_cast<std::size_t>(RowOfPage(page))] = 1;
}

// With no calibration the code is volts * 0.6 * 255 / 0.9, or 170 per volt: 1.1 V gives 187, and
// decoding 187 gives 1.1 V again.
std::int64_t EncodeBatteryVoltage(const VexalDeviceConfig& config, double volts) {
    double t = 0, r = 0;
    BatteryScale(config, t, r);
    return RoundHalfUp(volts * 0.6 * t / r);
}

double DecodeBatteryVoltage(const VexalDeviceConfig& config, std::uint32_t code) {
    double t = 0, r = 0;
    BatteryScale(config, t, r);
    if (t <= 0)
        return 0.0; // a calibrated full scale of 0 has no voltage to give
    // The exact inverse of the rounding coder: a half step more would come back one code
    // higher from every read and write of the page.
    return code * r / (t * 0.6);
}

std::int64_t EncodeVolumeRange(std::int32_t rangeDb) {
    // A range of 0 dB gives 255, 20 dB gives 25 and 42 dB gives 1; a wider range means a smaller
    // code.
    return RoundHalfUp(256.0 * std::pow(10.0, -rangeDb / 20.0)) - 1;
}

std::int32_t DecodeVolumeRange(std::uint32_t code) {
    std::int64_t db = 0;
    // Two ranges share each of these codes: 38 and 39 dB both encode to 2, and 32 and 33 dB both
    // to 5. The formula would return the higher one, so the lower is chosen here explicitly.
    if (code == 2)
        db = 38;
    else if (code == 5)
        db = 32;
    else
        db = RoundHalfUp(-20.0 * std::log10((code + 1.0) / 256.0));
    // Results outside 1 to 42 dB are reported as 42. Code 0 works out at 48 dB and code 255 at 0
    // dB, and both return 42.
    if (db > 42 || db < 1)
        db = 42;
    return static_cast<std::int32_t>(db);
}

} // namespace vexal
