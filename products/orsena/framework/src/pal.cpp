// The PAL object: front end, dynamics, crossovers and filters of a PlatformConfiguration into
// the Vexal settings record and back, the system settings into the device configuration and
// back, images and their decoding, graph calculators.
#include <algorithm>
#include <cmath>

#include "orsena/pal.h"

namespace orsena {
namespace {

// The second factor is 1/343, so a 10 mm spacing gives about 0.0000292 s; callers multiply by
// 1,000,000 to get a port delay of about 29.2 us.
constexpr double kSecondsPerMm = 0.001 * 0.0029154518950437317;

bool Among(std::int32_t m, std::initializer_list<std::int32_t> modes) {
    return std::find(modes.begin(), modes.end(), m) != modes.end();
}

// One front-end route as LoadFrontEnd copies it into the settings record: four code pairs, plus
// the dB that the route adds to the stored wideband gain.
struct Routing {
    std::array<std::int32_t, 2> a, att, c, gain;
    double offset;
};

// Picks the route from front-end mode m, HRX flag h and attenuation code atten. Modes 3 and 4 are
// settled before h is looked at, so HRX does not change them, and atten matters in mode 4 alone.
// There the caller must already have limited it to 0..2, which makes 3 - atten run from 3 down to
// 1.
Routing Route(std::int32_t m, std::int32_t h, std::int32_t atten) {
    if (m == 3)
        return {{3, 0}, {3, 0}, {0, 3}, {0, 3}, 0};
    if (m == 4)
        return {{0, 0}, {0, 0}, {3 - atten, 3}, {3 - atten, 3}, 0};
    const bool omni = Among(m, {0, 7, 8, 10, 12});
    const bool dual = Among(m, {1, 9, 11, 13, 14});
    const bool rear = Among(m, {5, 6});
    if (h != 0) {
        if (omni)
            return {{0, 3}, {3, 3}, {0, 0}, {3, 0}, 18};
        if (dual)
            return {{0, 0}, {3, 3}, {0, 0}, {3, 3}, 12};
        if (rear)
            return {{3, 0}, {3, 3}, {0, 0}, {0, 3}, 18};
        return {{0, 0}, {3, 3}, {0, 0}, {3, 3}, 18};
    }
    if (omni)
        return {{0, 3}, {0, 3}, {3, 0}, {3, 0}, 0};
    if (dual)
        return {{0, 0}, {0, 0}, {2, 2}, {2, 2}, 0};
    if (rear)
        return {{3, 0}, {3, 0}, {0, 3}, {0, 3}, 0};
    return {{0, 0}, {0, 0}, {3, 3}, {3, 3}, 0};
}

// Mirrors the offset Route returns, so StoreFrontEnd can take back what LoadFrontEnd added. For
// modes 0 to 15 the two must agree: with HRX on, mode 1 stores a gain of 5 dB as 17 and reads it
// back as 17 - 12 = 5. A change in one of them alone would shift the wideband gain on a write and
// read.
double StoredGainOffset(std::int32_t hrx, std::int32_t m) {
    if (hrx == 0)
        return 0;
    if (Among(m, {0, 2, 5, 6, 7, 8, 10, 12, 15}))
        return 18;
    if (Among(m, {1, 9, 11, 13, 14}))
        return 12;
    return 0;
}

// A port delay below 4 us is not made: 0 for the hybrid 32, else 4.
double LimitedDelay(double us, std::int32_t hybridVal) {
    return us < 4 ? (hybridVal == 32 ? 0.0 : 4.0) : us;
}

// ShelfOf and FilterOf are inverses that fill their records by position. A field added to one must
// be added to the other at the matching place, or filters 9 and 10 come back with swapped codes.
vexal::VexalShelf ShelfOf(const EqFilter& f) {
    return {f.Kind, f.Order, f.FreqCode, f.GainCode, f.QCode, f.CoeffSet};
}
EqFilter FilterOf(const vexal::VexalShelf& s) {
    return {s.Mode, s.P1, s.P2, s.P3, s.P4, s.Value};
}

// Cuts the level toward zero and keeps its low eight bits in two's complement: -20.7 becomes -20
// and is stored as 236. Clamping first keeps the conversion to an integer in range. Readers undo
// it by casting the byte to int8_t.
std::uint32_t SignedByte(double level) {
    const double l = std::trunc(std::clamp(level, -128.0, 127.0));
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(l)) & 0xFFu;
}

template <std::size_t N>
std::int32_t TableValue(const std::array<std::int32_t, N>& table, std::int32_t code) {
    return table[static_cast<std::size_t>(std::clamp<std::int32_t>(code, 0, N - 1))];
}

// Reverse lookup for TableValue. A value the table lacks leaves code as it was, so the caller's
// earlier setting stands; with duplicates the first position wins.
template <std::size_t N>
void TableIndex(const std::array<std::int32_t, N>& table, std::int32_t value, std::int32_t& code) {
    const auto it = std::find(table.begin(), table.end(), value);
    if (it != table.end())
        code = static_cast<std::int32_t>(it - table.begin());
}

} // namespace

// The rate is the master clock divided by 64 when SamplingSelect is 1 and by 128 when it is 0: a
// clock of 2,048,000 Hz gives 32,000 or 16,000 Hz. SamplingSelect must not be 2, which would make
// the divisor zero. The value is computed from the live device configuration on each call, so it
// follows changes there.
double Pal::SamplingRate() const {
    const vexal::VexalDeviceConfig& c = *vexal_->DeviceConfig();
    return static_cast<double>(c.MasterClockHz) / ((2 - c.SamplingSelect) * 64);
}

// Has to succeed before the other methods are used, since they go through vexal_ without testing
// it. Page 14 is registered here because LoadFrontEnd keeps its PalBlock there and the decoding
// side reads it back.
HRESULT Pal::CreateLayer(ICore* core) {
    if (HRESULT hr = vexal::Vexal::Create(steps_, &vexal_); FAILED(hr))
        return hr;
    vexal_->Initialise(core);
    return vexal_->AddScratchPage(14);
}

// PageEnable is handed on in two parts, entries 0 to 6 and entries 7 to 10. The call also sets
// nyquist_, which the filter designs take as an input, so it belongs before the first image or
// graph is built.
HRESULT Pal::ApplyPlatformConfiguration(const PlatformConfiguration& cfg) {
    std::array<std::int32_t, 7> first{};
    std::array<std::int32_t, 4> second{};
    std::copy_n(cfg.PageEnable.begin(), 7, first.begin());
    std::copy_n(cfg.PageEnable.begin() + 7, 4, second.begin());
    vexal_->SetupRows(first, second, cfg.SamplingFrequencyIndex, cfg.PalMode);
    nyquist_ = cfg.SamplingFrequencyIndex != 0 ? 16000.0 : 8000.0;
    return S_OK;
}

HRESULT Pal::SetHybridVal(std::int32_t value) {
    hybridVal_ = value;
    vexal_->SetHybridVal(value);
    return S_OK;
}

HRESULT Pal::SetInputSpectrum(std::int32_t type) {
    return vexal_->SetSourceInputType(type);
}

HRESULT Pal::UseDeviceCalibration(std::int32_t flag) {
    return vexal_->UseDeviceCalibration(flag);
}

HRESULT Pal::SetTransducerTables(vexal::TableData a, vexal::TableData b, vexal::TableData c) {
    return vexal_->SetTransducerTables(a, b, c);
}

HRESULT Pal::GetSourceInputType(InputTypeConstants* type) {
    std::int32_t t = 0;
    const HRESULT hr = vexal_->GetSourceInputType(&t);
    if (SUCCEEDED(hr))
        *type = static_cast<InputTypeConstants>(t);
    return hr;
}

HRESULT Pal::PutSourceInputType(InputTypeConstants type) {
    SetInputSpectrum(type);
    UseDeviceCalibration(-1);
    return S_OK;
}

HRESULT Pal::InitScratch(LONG length) {
    // Pages 12 and 13 out of each group of 16, for four groups: 12 + 16k and 13 + 16k with k from
    // 0 to 3. The count of 8 passed along must match the size of this array.
    static constexpr std::array<std::int32_t, 8> kPages{12, 13, 28, 29, 44, 45, 60, 61};
    return vexal_->InitScratch(length, 8, kPages.data());
}

// The two kinds take different ways into the image. A resistor image is built from the local
// settings record, whereas control values are written into the device configuration that vexal_
// holds, leaving the record at its defaults. Other kinds reach the layer with nothing loaded from
// cfg.
HRESULT Pal::GetControllerMemoryEx(LocationConstants location, MemoryConstants kind,
                                   IMemory** since, PlatformConfiguration& cfg, IMemory** result) {
    vexal::VexalSettings settings;
    if (kind == fResistor) {
        if (HRESULT hr = LoadFrontEnd(cfg, settings); FAILED(hr))
            return hr;
    } else if (kind == fControl) {
        if (HRESULT hr = LoadSystemSettings(cfg); FAILED(hr))
            return hr;
    }
    return vexal_->GetControllerMemoryEx(location, kind, since, &settings, result);
}

// Decodes an image into cfg. The memory's type decides where the result lies after DecodeMemory:
// in the local record for a resistor image, in the device configuration for a control image. For
// other kinds cfg is left alone and the decoding result is returned.
HRESULT Pal::SetControllerMemoryEx(IMemory* memory, PlatformConfiguration& cfg) {
    vexal::VexalSettings settings;
    if (!memory)
        return E_POINTER;
    MemoryConstants kind = fResistor;
    if (HRESULT hr = memory->get_Type(&kind); FAILED(hr))
        return hr;
    const HRESULT decoded = vexal_->DecodeMemory(memory, &settings);
    if (FAILED(decoded))
        return decoded;
    if (kind == fResistor) {
        // The filters are rebuilt after DecodeMemory, because the design inputs are read from page
        // 14 of the decoded record, and before StoreFrontEnd, which turns the finished biquads
        // into coefficient blocks.
        RebuildFilters(settings);
        const HRESULT r = vexal_->FinishDecode(&settings);
        // With dynamics still pending this returns success without filling cfg. StoreFrontEnd is
        // what sets NotDecoded to 0, and the product tests that flag before it copies anything
        // into its parameters.
        if (FAILED(r) || settings.DynamicsPending != 0)
            return r;
        return StoreFrontEnd(settings, cfg);
    }
    if (kind == fControl)
        return StoreSystemSettings(cfg);
    return decoded;
}

// Writes to result on success alone. The new PalGraph works on this Pal's device configuration, so
// it must be gone before the Pal is destroyed.
HRESULT Pal::CreateGraphCalculator(std::int32_t number, std::unique_ptr<PalGraph>* result) {
    if (!result)
        return E_POINTER;
    std::unique_ptr<vexal::GraphCalculator> graph;
    if (HRESULT hr = vexal_->CreateGraph(number, &graph); FAILED(hr))
        return hr;
    // The allocation failure is turned into an HRESULT here so that no exception reaches a COM
    // caller.
    try {
        *result = std::make_unique<PalGraph>(*this, std::move(graph));
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// Must run under the product's lock: besides the calculator's own record it overwrites the device
// configuration, which image building and decoding share.
HRESULT PalGraph::Prepare(PlatformConfiguration& cfg) {
    vexal::VexalSettings* settings = calculator_->Settings();
    // The dynamics work on the record in place: every preparation starts from a fresh one.
    *settings = vexal::VexalSettings{};
    // The system settings go first because LoadFrontEnd reads InternalVCActive from the device
    // configuration to decide whether the volume control counts.
    pal_.LoadSystemSettings(cfg);
    if (HRESULT hr = pal_.LoadFrontEnd(cfg, *settings); FAILED(hr))
        return hr;
    return calculator_->Prepare();
}

// Translates cfg into the settings record in one pass: the PalBlock for page 14, the routing, the
// biquads, the band split and the channel dynamics. The block keeps the design inputs, such as
// Beta and the dynamics modes, that StoreFrontEnd and RebuildFilters need later. On failure s is
// left partly filled and must not be used. cfg is not const because a tiny compression ratio is
// raised in place.
HRESULT Pal::LoadFrontEnd(PlatformConfiguration& cfg, vexal::VexalSettings& s) {
    const vexal::VexalDeviceConfig& dev = *vexal_->DeviceConfig();
    const double fs = SamplingRate();
    const double tau = dev.MicSpacingMm * kSecondsPerMm;

    // A level marked valid in cfg wins. Otherwise a calibrated device supplies the difference of
    // its two levels, for example 70 - 55 = 15 dB, and 20 dB is the fallback.
    double level = 20.0;
    if (cfg.TelecoilLevelValid != 0)
        level = cfg.TelecoilLevel;
    else if (dev.TelecoilCalibrated != 0)
        level = dev.InputLevelDb - dev.TelecoilLevelDb;
    level = std::clamp(level, -128.0, 127.0);

    // Bit positions are inclusive and form a storage format shared with StoreFrontEnd and
    // RebuildFilters. Moving a field here means moving it in both readers, and images already
    // written would then be misread.
    PalBlock block;
    block.Put(0, 7, 1);
    block.Put(8, 9, 1);
    block.Put(10, 17, static_cast<std::uint32_t>(cfg.DaiCompFreqCode));
    block.Put(18, 25, static_cast<std::uint32_t>(cfg.FrontEndMode));
    block.Put(26, 33, SignedByte(level));
    block.Put(34, 41, static_cast<std::uint32_t>(cfg.TelecoilCompFreqCode));
    block.Put(42, 49, static_cast<std::uint32_t>(cfg.TelecoilCompNormFreqCode));
    block.Put(51, 51, static_cast<std::uint32_t>(cfg.TelecoilLevelValid));
    // Three bits per channel: channel 0 takes bits 53 to 55 and channel 3 takes 62 to 64, directly
    // before the field at 65. The mode is kept because it tells which dynamics value was derived
    // from the others.
    for (int k = 0; k < 4; ++k)
        block.Put(
            53 + 3 * k, 55 + 3 * k,
            static_cast<std::uint32_t>(cfg.Channels[static_cast<std::size_t>(k)].DynamicsMode));
    block.Put(65, 72, static_cast<std::uint32_t>(cfg.LowFreqEqCode));
    block.Put(73, 73, static_cast<std::uint32_t>(cfg.LowFreqEqEnable));
    // Beta is stored in hundredths, rounded: 0.756 becomes 76 and reads back as 0.76. The eight
    // bits reach up to 2.55. The step through int64_t keeps the conversion of a negative Beta
    // defined until the check further down refuses it.
    block.Put(74, 81, static_cast<std::uint32_t>(static_cast<std::int64_t>(cfg.Beta * 100 + 0.5)));
    block.Put(250, 255, static_cast<std::uint32_t>(cfg.DaiCompGainCode));

    s.HrxEnable = {cfg.HRX, cfg.HRX};
    // Checked in every mode, although Route uses the code in mode 4 alone. Codes 0, 1 and 2 become
    // gain codes 3, 2 and 1 there.
    if (cfg.MicTelecoilAttenCode < 0 || cfg.MicTelecoilAttenCode > 2)
        return PalError(E_PAL_ARGUMENT, "The mic attenuation can only be 0, -6, or -12 dB. [PAL]");
    if (cfg.Beta < 0)
        return PalError(E_PAL, "The value for beta must be greater than 0. [PAL]");

    const std::int32_t m = cfg.FrontEndMode;
    const Routing r = Route(m, cfg.HRX, cfg.MicTelecoilAttenCode);
    s.PathSelectA = r.a;
    s.InputAttenuationCode = r.att;
    s.PathSelectC = r.c;
    s.InputGainCode = r.gain;
    s.BandAttenuation = cfg.BandAttenuation;
    s.FrontEndMode = m;
    s.FrontEndActive = 1;
    s.FrontEndClass = Among(m, {6, 14}) ? 0 : Among(m, {3, 4}) ? 1 : 2;
    s.PathOptionA[0] = s.PathOptionB[0] = Among(m, {3, 5, 6, 7}) ? 0 : 1;
    s.PathOptionA[1] = s.PathOptionB[1] = Among(m, {0, 7, 8, 10, 12}) ? 0 : 1;

    // Mode 2 scales the travel time by Beta: 10 mm and a Beta of 0.5 give about 14.6 us. With 1 mm
    // and a Beta of 1 the result is about 2.9 us, which LimitedDelay turns into 4, or into 0 for
    // hybrid 32.
    if (m == 2)
        s.PortDelayUs = LimitedDelay(tau * cfg.Beta * 1000000, hybridVal_);
    else if (Among(m, {15, 1, 9, 11, 13}))
        s.PortDelayUs = LimitedDelay(tau * 1000000, hybridVal_);
    else
        s.PortDelayUs = 0;

    // Resetting the array gives the slots below 3, which the loop does not touch, a defined start
    // before the microphone compensation is designed.
    s.Biquads.fill(vexal::VexalBiquad{});
    for (int i = 3; i <= 10; ++i) {
        const auto k = static_cast<std::size_t>(i);
        // Kind 7 carries finished coefficients rather than a design, so its block is converted as
        // it stands. Other kinds are computed from their codes for the current rate.
        if (cfg.EqFilters[k].Kind == 7)
            FixedToBiquad(cfg.CoefficientBlocks[k], s.Biquads[k]);
        else if (HRESULT hr = DesignEqFilter(cfg.EqFilters[k], fs, nyquist_, s.Biquads[k]);
                 FAILED(hr))
            return hr;
    }
    MicCompensationInputs in;
    in.frontEndMode = m;
    in.telecoilFreqCode = cfg.TelecoilCompFreqCode;
    in.normFreqCode = cfg.TelecoilCompNormFreqCode;
    in.levelDb = level;
    in.daiFreqCode = cfg.DaiCompFreqCode;
    in.daiGainCode = cfg.DaiCompGainCode;
    in.fs = fs;
    in.lowFreqEqEnable = cfg.LowFreqEqEnable;
    in.lowFreqEqCode = cfg.LowFreqEqCode;
    in.micSpacingMm = dev.MicSpacingMm;
    in.beta = cfg.Beta;
    in.calibrated = dev.MicCompensation;
    in.feedbackCanceller = cfg.FeedbackCanceller;
    DesignMicCompensation(in, nyquist_, hybridVal_, s.Biquads);

    // Filters 3 to 8 keep their specifications in the block, while 9 and 10 travel in the two
    // shelf records. This packing has to come before Bytes() is taken, or page 14 would lack the
    // specifications.
    for (int i = 3; i <= 8; ++i)
        PackFilterSpec(block, i, &cfg.EqFilters[static_cast<std::size_t>(i)]);
    s.RawPages[14] = block.Bytes();
    s.ShelfA = ShelfOf(cfg.EqFilters[9]);
    s.ShelfB = ShelfOf(cfg.EqFilters[10]);

    const int bands = vexal_->BandCount();
    const std::int32_t count = std::clamp<std::int32_t>(cfg.ChannelCount, 1, 4);
    s.ChannelCount = count;
    // Crossover codes are cumulative band positions, whereas ChannelBands holds widths. With 16
    // bands, four channels and crossovers 3, 7 and 11 the widths are 3, 4, 4 and 5; with two
    // channels and crossover 3 they are 3 and 13. A single channel takes the whole range. The
    // codes must ascend, since a falling pair would give a negative width.
    s.ChannelBands[0] = count > 1 ? cfg.CrossoverCode[0] : bands;
    for (int j = 1; j <= 3; ++j) {
        const auto k = static_cast<std::size_t>(j);
        s.ChannelBands[k] = j <= count - 2 ? cfg.CrossoverCode[k] - cfg.CrossoverCode[k - 1] : 0;
    }
    if (count > 1)
        s.ChannelBands[static_cast<std::size_t>(count - 1)] =
            bands - cfg.CrossoverCode[static_cast<std::size_t>(count - 2)];

    for (int k = 0; k < count; ++k) {
        ChannelDynamics& c = cfg.Channels[static_cast<std::size_t>(k)];
        vexal::VexalChannel& v = s.Channels[static_cast<std::size_t>(k)];
        v.FastAttackCode = c.FastAttackCode;
        v.FastReleaseCode = c.FastReleaseCode;
        v.SlowAttackCode = c.SlowAttackCode;
        v.SlowReleaseCode = c.SlowReleaseCode;
        v.ExpansionAttackCode = c.ExpansionAttackCode;
        v.ExpansionReleaseCode = c.ExpansionReleaseCode;
        v.LowerThresholdDb = c.LowerThreshold;
        v.UpperThresholdDb = c.UpperThreshold;
        v.LowLevelGainDb = c.LowLevelGain;
        v.HighLevelGainDb = c.HighLevelGain;
        v.ExpansionThresholdDb = c.ExpansionThreshold;
        // A threshold of -120 dB or lower switches expansion off by storing a ratio of 0.
        v.ExpansionRatio = c.ExpansionThreshold > -120 ? c.ExpansionRatio : 0;
        // The slope is the gain change per dB of input: ratio 1 gives 0, ratio 2 gives -0.5, and
        // ratios from 100 up count as limiting with -1. The floor of 0.000001 keeps the division
        // defined for zero and negative ratios, and it is written back into cfg.
        double slope = -1;
        if (c.CompressionRatio < 100) {
            if (c.CompressionRatio < 0.000001)
                c.CompressionRatio = 0.000001;
            slope = 1 / c.CompressionRatio - 1;
        }
        v.CompressionSlope = slope;
        const double span = v.UpperThresholdDb - v.LowerThresholdDb;
        // Thresholds, gains and slope are tied by one straight line, and the mode names the value
        // to be derived from the rest. Take thresholds 60 and 80, gains 20 and 10, slope -0.5.
        // Mode 0 finds the lower threshold as 80 - (-10 / -0.5) = 60, mode 1 the upper as 20 + 60
        // = 80, mode 2 the low gain as 10 + 10 = 20, mode 3 the high gain as -10 + 20 = 10, mode 4
        // the slope as -10 / 20 = -0.5. A zero slope or span is caught before it divides.
        switch (c.DynamicsMode) {
        case 0:
            v.LowerThresholdDb =
                slope == 0 ? v.UpperThresholdDb
                           : v.UpperThresholdDb - (v.HighLevelGainDb - v.LowLevelGainDb) / slope;
            break;
        case 1:
            v.UpperThresholdDb =
                slope == 0 ? v.LowerThresholdDb
                           : (v.HighLevelGainDb - v.LowLevelGainDb) / slope + v.LowerThresholdDb;
            break;
        case 2:
            v.LowLevelGainDb = v.HighLevelGainDb - span * slope;
            break;
        case 3:
            v.HighLevelGainDb = span * slope + v.LowLevelGainDb;
            break;
        case 4:
            v.CompressionSlope = span == 0 ? 0 : (v.HighLevelGainDb - v.LowLevelGainDb) / span;
            break;
        default:
            return PalError(E_PAL, "Not enough I/O parameters were specified. [PAL]");
        }
    }

    s.VolumeControlDb = dev.InternalVCActive != 0 ? cfg.VolumeControl : 0.0;
    // StoreFrontEnd subtracts the same offset through StoredGainOffset, so cfg keeps the gain
    // without the routing's share.
    s.WidebandGainDb = cfg.WidebandGain + r.offset;
    s.AgcoThresholdDb = cfg.AgcoThreshold;
    s.AgcoAttackCode1 = s.AgcoAttackCode2 = s.AgcoAttackCode3 = cfg.AgcoAttackCode;
    s.AgcoReleaseCode = cfg.AgcoReleaseCode;
    s.AgcoFastRelease = cfg.AgcoFastRelease;
    s.PcLevelDb = cfg.PcLevel;
    s.FeedbackCanceller = cfg.FeedbackCanceller;
    s.FbcAcousticDelayCode = cfg.FbcAcousticDelayCode;
    s.FbcOptionCode = cfg.FbcOptionCode;
    // The rate decides which of the two tone codes is used. StoreFrontEnd splits at the same
    // 24,000 Hz, so a decoded code returns to the field it came from.
    s.ToneFrequencyCode = fs > 24000 ? cfg.MemoryToneFreqCode32 : cfg.MemoryToneFreqCode16;
    s.ToneLevelDb = cfg.MemoryToneLevel;
    s.AuxEnable = cfg.AuxEnable;
    s.AuxCode = cfg.AuxCode;
    s.MicCompADb = cfg.MicCompADb;
    s.MicCompBDb = cfg.MicCompBDb;
    s.MicDaiAttenuationDb = cfg.MicDaiAttenuationDb;
    return S_OK;
}

// The reverse of LoadFrontEnd: design inputs come from page 14, the rest from the decoded record.
// It expects RebuildFilters to have run, because the biquads are copied into the coefficient
// blocks here.
HRESULT Pal::StoreFrontEnd(const vexal::VexalSettings& s, PlatformConfiguration& cfg) {
    const PalBlock block(s.RawPages[14]);
    cfg.FrontEndMode = s.FrontEndMode;
    cfg.HRX = s.HrxEnable[0];
    // The two casts restore the sign that SignedByte folded into eight bits: 236 becomes -20.
    cfg.TelecoilLevel = static_cast<std::int8_t>(static_cast<std::uint8_t>(block.Get(26, 33)));
    cfg.TelecoilCompFreqCode = static_cast<std::int32_t>(block.Get(34, 41));
    cfg.TelecoilCompNormFreqCode = static_cast<std::int32_t>(block.Get(42, 49));
    cfg.TelecoilLevelValid = static_cast<std::int32_t>(block.Get(51, 51));
    for (int k = 0; k < 4; ++k)
        cfg.Channels[static_cast<std::size_t>(k)].DynamicsMode =
            static_cast<std::int32_t>(block.Get(53 + 3 * k, 55 + 3 * k));
    cfg.LowFreqEqCode = static_cast<std::int32_t>(block.Get(65, 72));
    cfg.LowFreqEqEnable = static_cast<std::int32_t>(block.Get(73, 73));
    cfg.DaiCompGainCode = static_cast<std::int32_t>(block.Get(250, 255));
    cfg.DaiCompFreqCode = static_cast<std::int32_t>(block.Get(10, 17));
    // Beta has a meaning in mode 2 alone, so other modes report 0 whatever the block holds.
    cfg.Beta = cfg.FrontEndMode == 2 ? static_cast<double>(block.Get(74, 81)) * 0.01 : 0.0;
    // A stored 0 is not passed on: cfg receives 25 here and 37 for the norm code below.
    if (cfg.TelecoilCompFreqCode == 0)
        cfg.TelecoilCompFreqCode = 25;
    if (cfg.TelecoilCompNormFreqCode == 0)
        cfg.TelecoilCompNormFreqCode = 37;
    for (int i = 3; i <= 8; ++i)
        UnpackFilterSpec(block, i, cfg.EqFilters[static_cast<std::size_t>(i)]);
    cfg.EqFilters[9] = FilterOf(s.ShelfA);
    cfg.EqFilters[10] = FilterOf(s.ShelfB);
    // All 11 biquads are saved as coefficients, which lets a filter of kind 7, having no design to
    // repeat, go through LoadFrontEnd again unchanged.
    for (std::size_t i = 0; i < 11; ++i)
        BiquadToFixed(s.Biquads[i], cfg.CoefficientBlocks[i]);
    // Reads HRX and FrontEndMode from cfg, so it has to follow the assignments at the top of this
    // method.
    const double offset = StoredGainOffset(cfg.HRX, cfg.FrontEndMode);

    cfg.ChannelCount = s.ChannelCount;
    // The clamp protects the channel arrays, which hold four entries, against a count decoded from
    // an image.
    const int count = std::clamp<std::int32_t>(s.ChannelCount, 0, 4);
    for (int k = 0; k < count; ++k) {
        ChannelDynamics& c = cfg.Channels[static_cast<std::size_t>(k)];
        const vexal::VexalChannel& v = s.Channels[static_cast<std::size_t>(k)];
        c.FastAttackCode = v.FastAttackCode;
        c.FastReleaseCode = v.FastReleaseCode;
        c.SlowAttackCode = v.SlowAttackCode;
        c.SlowReleaseCode = v.SlowReleaseCode;
        c.ExpansionAttackCode = v.ExpansionAttackCode;
        c.ExpansionReleaseCode = v.ExpansionReleaseCode;
        c.LowerThreshold = v.LowerThresholdDb;
        c.UpperThreshold = v.UpperThresholdDb;
        c.LowLevelGain = v.LowLevelGainDb;
        c.HighLevelGain = v.HighLevelGainDb;
        c.ExpansionThreshold = v.ExpansionThresholdDb;
        c.ExpansionRatio = v.ExpansionRatio;
        // Inverts slope = 1 / ratio - 1: -0.5 gives 1 / 0.5 = 2. A slope of exactly -1 would
        // divide by zero and stands for the limiting ratio, so it becomes 100.
        c.CompressionRatio = v.CompressionSlope == -1 ? 100.0 : 1 / (v.CompressionSlope + 1);
    }
    cfg.BandAttenuation = s.BandAttenuation;
    // Adds the widths up to positions again: widths 3, 4, 4 and 5 give crossovers 3, 7 and 11.
    // Crossovers beyond the channel count become 0.
    cfg.CrossoverCode[0] = s.ChannelBands[0];
    cfg.CrossoverCode[1] = s.ChannelCount >= 3 ? cfg.CrossoverCode[0] + s.ChannelBands[1] : 0;
    cfg.CrossoverCode[2] = s.ChannelCount >= 4 ? cfg.CrossoverCode[1] + s.ChannelBands[2] : 0;
    // Undoes the 3 - atten of Route: a gain code of 2 gives attenuation code 1. Other modes do not
    // store the attenuation, so it reads as 0.
    cfg.MicTelecoilAttenCode = cfg.FrontEndMode == 4 ? 3 - s.InputGainCode[0] : 0;
    cfg.VolumeControl = s.VolumeControlDb;
    cfg.WidebandGain = s.WidebandGainDb - offset;
    cfg.AgcoAttackCode = s.AgcoAttackCode3;
    cfg.AgcoReleaseCode = s.AgcoReleaseCode;
    cfg.AgcoFastRelease = s.AgcoFastRelease;
    cfg.AgcoThreshold = s.AgcoThresholdDb;
    cfg.PcLevel = s.PcLevelDb;
    cfg.FeedbackCanceller = s.FeedbackCanceller;
    cfg.FbcAcousticDelayCode = s.FbcAcousticDelayCode;
    cfg.FbcOptionCode = s.FbcOptionCode;
    if (SamplingRate() > 24000)
        cfg.MemoryToneFreqCode32 = s.ToneFrequencyCode;
    else
        cfg.MemoryToneFreqCode16 = s.ToneFrequencyCode;
    cfg.MemoryToneLevel = s.ToneLevelDb;
    cfg.AuxEnable = s.AuxEnable;
    cfg.AuxCode = s.AuxCode;
    cfg.MicCompADb = s.MicCompADb;
    cfg.MicCompBDb = s.MicCompBDb;
    cfg.MicDaiAttenuationDb = s.MicDaiAttenuationDb;
    cfg.NotDecoded = 0;
    return S_OK;
}

// Computes the port delay, the microphone compensation and filters 3 to 5 afresh from the design
// inputs in page 14, replacing what decoding left in those places. s must already hold the decoded
// page 14, FrontEndMode and FeedbackCanceller.
HRESULT Pal::RebuildFilters(vexal::VexalSettings& s) {
    const vexal::VexalDeviceConfig& dev = *vexal_->DeviceConfig();
    const double fs = SamplingRate();
    const double tau = dev.MicSpacingMm * kSecondsPerMm;
    const PalBlock block(s.RawPages[14]);
    MicCompensationInputs in;
    in.levelDb = static_cast<std::int8_t>(static_cast<std::uint8_t>(block.Get(26, 33)));
    in.telecoilFreqCode = static_cast<std::int32_t>(block.Get(34, 41));
    in.normFreqCode = static_cast<std::int32_t>(block.Get(42, 49));
    in.lowFreqEqCode = static_cast<std::int32_t>(block.Get(65, 72));
    in.lowFreqEqEnable = static_cast<std::int32_t>(block.Get(73, 73));
    in.daiFreqCode = static_cast<std::int32_t>(block.Get(10, 17));
    in.daiGainCode = static_cast<std::int32_t>(block.Get(250, 255));
    in.beta = static_cast<double>(block.Get(74, 81)) * 0.01;
    in.frontEndMode = s.FrontEndMode;
    in.feedbackCanceller = s.FeedbackCanceller;
    in.fs = fs;
    in.micSpacingMm = dev.MicSpacingMm;
    in.calibrated = dev.MicCompensation;

    const std::int32_t m = s.FrontEndMode;
    if (Among(m, {1, 9, 11, 13}))
        s.PortDelayUs = tau * 1000000;
    else if (m == 2)
        s.PortDelayUs = LimitedDelay(tau * in.beta * 1000000, hybridVal_);
    else if (m == 15)
        s.PortDelayUs = LimitedDelay(tau * 1000000, hybridVal_);
    else
        s.PortDelayUs = 0;

    std::array<EqFilter, 3> specs{};
    for (int i = 3; i <= 5; ++i)
        UnpackFilterSpec(block, i, specs[static_cast<std::size_t>(i - 3)]);
    DesignMicCompensation(in, nyquist_, hybridVal_, s.Biquads);
    // The compensation is designed first and filters 3 to 5 are laid over it. A filter of kind 7
    // is skipped, because the block holds no design from which its coefficients could be computed.
    for (int i = 3; i <= 5; ++i) {
        const EqFilter& f = specs[static_cast<std::size_t>(i - 3)];
        if (f.Kind != 7)
            DesignEqFilter(f, fs, nyquist_, s.Biquads[static_cast<std::size_t>(i)]);
    }
    return S_OK;
}

// Writes into the device configuration that vexal_ holds, not into an image, so the values stay in
// force for later images and graphs until the next load or decode.
HRESULT Pal::LoadSystemSettings(const PlatformConfiguration& cfg) {
    vexal::VexalDeviceConfig& d = *vexal_->DeviceConfig();
    d.MSPullUpDown = cfg.MSPullUpDown;
    d.MS2PullUpDown = cfg.MS2PullUpDown;
    d.MSSMode = cfg.MSSMode;
    d.DOnly = cfg.DOnly;
    d.MemBeepEnable = cfg.MemBeepEnable;
    d.MultiBeepEnable = cfg.MultiBeepEnable;
    d.PathSwap = cfg.SwitchSpare;
    // The flags are opposites: an external volume control turns the internal one off, and
    // LoadFrontEnd then stores a volume of 0 dB.
    d.InternalVCActive = cfg.ExtVC == 0 ? 1 : 0;
    d.LowBatToneFrequencyCode = cfg.LowBatToneFreq;
    // The setting counts up from -50 dB, so 40 means -10 dB. The beep count is stored one higher
    // and mode 2 is stored as 3; StoreSystemSettings reverses these three.
    d.LowBatToneAmplitudeDb = cfg.LowBatToneAmp - 50.0;
    d.LowBatBeepCount = cfg.LowBatNumBeeps + 1;
    d.LowBatMode = cfg.LowBatMode == 2 ? 3 : cfg.LowBatMode;
    // The setting is in hundredths of a volt above 1 V. A value of 10 gives 1.10 V, and the
    // battery steps become 1.10, 1.02 and then 0.98 three times.
    const double t = cfg.LowBatThresh * 0.01 + 1.0;
    d.LowBatThresholdV = t;
    d.BatteryThresholdV = {t, t - 0.08, t - 0.12, t - 0.12, t - 0.12};
    d.BatteryGainDb = {3, 9, 15, 15, 15};
    d.PartLocked = cfg.PartLocked;
    // Codes beyond a table are taken at its nearest end; the receiver mode, whose record
    // starts outside its table, keeps the device's value then.
    d.ExtVCRange = TableValue(kExtVcRangeTable, cfg.ExtVCRange);
    d.PowerOnDelay = TableValue(kPowerOnDelayTable, cfg.PowerOnDelay);
    if (cfg.RxEarMode >= 0 && cfg.RxEarMode < static_cast<std::int32_t>(kRxEarModeTable.size()))
        d.RxEarMode = kRxEarModeTable[static_cast<std::size_t>(cfg.RxEarMode)];
    d.SystemByte1 = 184;
    d.SystemByte2 = 117;
    d.SystemLevelDb = -2.0;
    return S_OK;
}

HRESULT Pal::StoreSystemSettings(PlatformConfiguration& cfg) {
    vexal::VexalDeviceConfig& d = *vexal_->DeviceConfig();
    cfg.MSPullUpDown = d.MSPullUpDown;
    cfg.MS2PullUpDown = d.MS2PullUpDown;
    cfg.MSSMode = d.MSSMode;
    cfg.DOnly = d.DOnly;
    cfg.MemBeepEnable = d.MemBeepEnable;
    cfg.MultiBeepEnable = d.MultiBeepEnable;
    cfg.SwitchSpare = d.PathSwap;
    cfg.ExtVC = d.InternalVCActive == 0 ? 1 : 0;
    // The floor is applied to the device configuration itself, and it keeps the setting computed
    // next from going below 0.
    if (d.LowBatToneAmplitudeDb < -50)
        d.LowBatToneAmplitudeDb = -50;
    // For levels up to 0 dB, taking off 0.5 before cutting toward zero rounds to the nearest whole
    // dB: -10.6 becomes -11.1, then -11, and the setting is 39.
    cfg.LowBatToneAmp = static_cast<std::int32_t>(std::trunc(d.LowBatToneAmplitudeDb - 0.5)) + 50;
    cfg.LowBatToneFreq = d.LowBatToneFrequencyCode;
    // A count of 0 stays 0 instead of turning into -1.
    cfg.LowBatNumBeeps = d.LowBatBeepCount == 0 ? 0 : d.LowBatBeepCount - 1;
    cfg.LowBatMode = d.LowBatMode == 3 ? 2 : d.LowBatMode;
    // The threshold comes back through the battery code's steps: cut off, a value a hair below
    // its step would read one lower and every read and rewrite would lower it again.
    cfg.LowBatThresh = static_cast<std::int32_t>(std::lround((d.LowBatThresholdV - 1) * 100));
    cfg.PartLocked = d.PartLocked;
    // Register values that a table does not contain leave the caller's setting in cfg untouched.
    TableIndex(kExtVcRangeTable, d.ExtVCRange, cfg.ExtVCRange);
    TableIndex(kPowerOnDelayTable, d.PowerOnDelay, cfg.PowerOnDelay);
    TableIndex(kRxEarModeTable, d.RxEarMode, cfg.RxEarMode);
    return S_OK;
}

} // namespace orsena
