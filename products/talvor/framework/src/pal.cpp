// The platform layer's own steps: error texts, I/O curves, filter descriptors and the
// front-end record.
#include "talvor/pal.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "com/errorinfo.h"

namespace talvor {
namespace {

// Does the platform steps that need no algorithm layer: it looks up error texts, works out the
// missing value of a channel's I/O curve, and packs filter descriptors and the front-end record
// into bit pages. CompletePlatformSteps runs them as record, descriptors, then curves and stops at
// the first failure, so pages and configuration may be partly changed by then.
// ReadFilterDescriptor unpacks what WriteFilterDescriptor packed. PalCode values index the texts
// directly, so the order of this table must match that enumeration.
constexpr std::array<std::string_view, 16> kTexts{
    "Invalid boolean value. [PAL]",
    "The value for beta must be greater than 0. [PAL]",
    "Too few crossover elements. [PAL]",
    "Too few AGC elements. [PAL]",
    "Scratch block missing in platform config. [PAL]",
    "Invalid biquad format. [PAL]",
    "Filter not found. [PAL]",
    "Not enough I/O parameters were specified. [PAL]",
    "The mic compensation filter is not compatible with the current version of Pyrrhon. [PAL]",
    "The telecoil has not been calibrated and hence cannot be used. [PAL]",
    "The mic attenuation can only be 0, -6, or -12 dB. [PAL]",
    "Invalid low cut filter type. [PAL]",
    "Invalid high cut filter type. [PAL]",
    "Unsupported filter order. [PAL]",
    "Unsupported filter type. [PAL]",
    "The notch depth must be between -30 dB and 30 dB. [PAL]",
};

// Each descriptor takes 32 bits, so the eight of them fill bits 0 to 255 of the page.
constexpr int kDescriptors = 8;

bits::BitField Field(bits::BitVector& page, int first, int last) {
    return bits::BitField(page, first, last);
}

} // namespace

std::string_view PalText(PalCode code) {
    // The unsigned cast makes a negative code very large, so one comparison covers both ends of
    // the table; an unknown code gives an empty text.
    const auto i = static_cast<std::size_t>(code);
    return i < kTexts.size() ? kTexts[i] : std::string_view{};
}

HRESULT PalError(PalCode code, const char* progId) {
    return com::ReportError(E_PAL, PalText(code), GUID_NULL, progId ? progId : "");
}

// IoMode selects the value to compute from the others: 1 the upper threshold, 2 the low level
// gain, 3 the high level gain, 4 the ratio. The result is written into c. With ratio 2 the slope
// is -0.5; for thresholds 40 and 80 and a low level gain of 30, mode 3 gives 40 * -0.5 + 30 = 10.
HRESULT CompleteIoCurve(ChannelBlock& c, const char* progId) {
    // Zero and negative ratios are raised to a tiny positive one, which keeps the division below
    // defined.
    double ratio = c.CompressionRatio;
    if (ratio < 1e-6)
        ratio = 1e-6;
    // A ratio of 100 or more counts as full limiting: gain falls by exactly as much as the level
    // rises.
    const double s = ratio >= 100 ? -1.0 : 1.0 / ratio - 1.0;
    const double span = c.UpperThreshold - c.LowerThreshold;
    switch (c.IoMode) {
    case 1:
        // Ratio 1 gives slope 0, where no upper threshold follows from the gains, so it collapses
        // onto the lower one instead of dividing by zero.
        c.UpperThreshold =
            s != 0 ? c.LowerThreshold + (c.HighLevelGain - c.LowLevelGain) / s : c.LowerThreshold;
        return S_OK;
    case 2:
        c.LowLevelGain = c.HighLevelGain - span * s;
        return S_OK;
    case 3:
        c.HighLevelGain = span * s + c.LowLevelGain;
        return S_OK;
    case 4: {
        // Equal thresholds give slope 0 and so ratio 1. A slope of -0.5 gives 1 / 0.5 = 2, while
        // -1 or steeper would divide by zero or turn negative and becomes 100.
        const double slope = span != 0 ? (c.HighLevelGain - c.LowLevelGain) / span : 0.0;
        // The ratio that gives that slope, as the read-back takes it.
        c.CompressionRatio = slope <= -1.0 ? 100.0 : 1.0 / (slope + 1.0);
        return S_OK;
    }
    default:
        return PalError(PalCode::TooFewIoParameters, progId);
    }
}

HRESULT WriteFilterDescriptor(bits::BitVector& page, int index, const FilterDescriptor* descriptor,
                              const char* progId) {
    if (index < 0 || index >= kDescriptors)
        return PalError(PalCode::FilterNotFound, progId);
    // Index 2, for instance, occupies bits 64 to 95.
    const int b = 32 * index;
    const FilterDescriptor none{};
    // A null descriptor still writes the slot, with default values, so nothing from an earlier
    // filter stays behind.
    const FilterDescriptor& d = descriptor ? *descriptor : none;
    // Each value is masked to its field, which keeps it from spilling into its neighbour but drops
    // high bits silently: a gain code of 130 is stored as 2.
    bits::WriteField(Field(page, b, b + 3), static_cast<std::uint32_t>(d.type) & 0xF);
    bits::WriteField(Field(page, b + 4, b + 7), static_cast<std::uint32_t>(d.order) & 0xF);
    bits::WriteField(Field(page, b + 8, b + 15),
                     static_cast<std::uint32_t>(d.frequencyCode) & 0xFF);
    bits::WriteField(Field(page, b + 16, b + 22), static_cast<std::uint32_t>(d.gainCode) & 0x7F);
    bits::WriteField(Field(page, b + 23, b + 27), static_cast<std::uint32_t>(d.qCode) & 0x1F);
    bits::WriteField(Field(page, b + 28, b + 31), 0);
    return S_OK;
}

HRESULT ReadFilterDescriptor(const bits::BitVector& page, int index, FilterDescriptor* out,
                             const char* progId) {
    if (!out)
        return E_POINTER;
    if (index < 0 || index >= kDescriptors)
        return PalError(PalCode::FilterNotFound, progId);
    // Reading never changes the page; the field views take a non-const vector.
    auto& p = const_cast<bits::BitVector&>(page);
    const int b = 32 * index;
    FilterDescriptor d;
    d.type = static_cast<std::int32_t>(bits::ReadField(Field(p, b, b + 3)));
    // Type 0 reads back as one fixed set of values whatever the other bits hold, so codes written
    // along with type 0 do not survive a round trip.
    if (d.type == 0) {
        *out = {0, 0, 85, 60, 16};
        return S_OK;
    }
    d.order = static_cast<std::int32_t>(bits::ReadField(Field(p, b + 4, b + 7)));
    d.frequencyCode = static_cast<std::int32_t>(bits::ReadField(Field(p, b + 8, b + 15)));
    d.gainCode = static_cast<std::int32_t>(bits::ReadField(Field(p, b + 16, b + 22)));
    d.qCode = static_cast<std::int32_t>(bits::ReadField(Field(p, b + 23, b + 27)));
    *out = d;
    return S_OK;
}

void WriteFrontEndRecord(bits::BitVector& page, const PlatformConfiguration& cfg,
                         std::optional<double> telecoilDifference) {
    // A given gain wins over the telecoil difference, and 20 applies when there is neither.
    double gain = 20.0;
    if (cfg.FrontEndGainGiven)
        gain = cfg.FrontEndGain;
    else if (telecoilDifference)
        gain = *telecoilDifference;
    // The record has a signed byte for the gain: fractions are cut towards zero, so -3.7 becomes
    // -3, and 200 is held at 127.
    const auto g = static_cast<std::int32_t>(std::clamp(std::trunc(gain), -128.0, 127.0));
    // Masking to the field width stores negative numbers in two's complement: -3 in eight bits
    // becomes 253, which the reader turns back through a signed byte.
    auto put = [&](int first, int last, std::int64_t v) {
        const int width = last - first + 1;
        bits::WriteField(Field(page, first, last),
                         static_cast<std::uint64_t>(v) & ((std::uint64_t{1} << width) - 1));
    };
    put(0, 7, 1);
    // ReadBackConfiguration trusts the HRX flag in bit 50 only if this number is at least 2.
    put(8, 17, 2);
    put(18, 25, cfg.FrontEndMode);
    put(26, 33, g);
    put(34, 41, cfg.FrontEndFreqCode1);
    put(42, 49, cfg.FrontEndFreqCode2);
    put(50, 50, cfg.HrxEnable != 0);
    put(51, 51, cfg.FrontEndGainGiven != 0);
    put(52, 52, cfg.AgcFlag != 0);
    put(53, 55, cfg.Channel[0].IoMode);
    put(56, 58, cfg.Channel[1].IoMode);
}

HRESULT CompletePlatformSteps(PlatformConfiguration& cfg, ScratchPages& pages,
                              std::optional<double> telecoilDifference, const char* progId) {
    WriteFrontEndRecord(pages.frontEnd, cfg, telecoilDifference);
    // Frequency code 85 is 16000 Hz; a code outside the table is taken as off.
    const FilterDescriptor& high = cfg.HighCut;
    const bool lowPass = high.type == 3 && high.frequencyCode >= 0 && high.frequencyCode < 85;
    if (lowPass && (high.order < 0 || high.order > 2))
        return PalError(PalCode::UnsupportedFilterOrder, progId);
    // The position in this list is the slot on the page. ReadBackConfiguration uses the same
    // order, so a change in one place alone would load filters into the wrong settings.
    const FilterDescriptor* order[8] = {
        &cfg.LowCut, &cfg.FrontEndFilter2, &cfg.HighCut, &cfg.Eq[0],
        &cfg.Eq[1],  &cfg.Eq[2],           &cfg.Eq[3],   &cfg.Eq[4]};
    for (int i = 0; i < 8; ++i)
        if (HRESULT hr = WriteFilterDescriptor(pages.descriptors, i, order[i], progId); FAILED(hr))
            return hr;
    for (ChannelBlock& ch : cfg.Channel)
        if (HRESULT hr = CompleteIoCurve(ch, progId); FAILED(hr))
            return hr;
    return S_OK;
}

} // namespace talvor
