// The platform layer over the algorithm layer: completing a product's configuration into the
// layer's device state, reading a decoded state back, the Ext words, memory images, decoding,
// lookup tables and the graph calculators.
#include <algorithm>
#include <cmath>
#include <vector>

#include "com/errorinfo.h"
#include "rundle/config_load.h"
#include "rundle/errors.h"
#include "talvor/pal.h"
#include "talvor/pal_object.h"

namespace talvor {
namespace {

using rundle::Biquad;
using rundle::Design;
using rundle::DeviceState;
using rundle::OwnPages;
namespace fields = rundle::fields;

// Turns a product's configuration into the device state the algorithm layer works on, and a
// decoded state back into a configuration. CompleteConfiguration is the centre: resistor memory
// images, graphs, lookup tables and control memory patches run it first and hand its state to the
// layer. Filter descriptors and the front-end record travel on scratch pages 12 and 13, from which
// ReadBackConfiguration recovers them. Control memory takes another path, through the Ext
// functions, which work on the layer's own pages. Without a started layer CompleteConfiguration
// fails, while the Ext functions return without effect.
constexpr int kMaxLutStates = 16;

// Any result other than Ok and UnsupportedOrder is reported as an unsupported type, including
// values added to Design later.
HRESULT FromDesign(Design d, const char* progId) {
    switch (d) {
    case Design::Ok:
        return S_OK;
    case Design::UnsupportedOrder:
        return PalError(PalCode::UnsupportedFilterOrder, progId);
    default:
        return PalError(PalCode::UnsupportedFilterType, progId);
    }
}

// Gives the second slow time code, two steps above the first and capped at 15: 9 becomes 11, 14
// becomes 15.
int Plus2(int code) {
    return std::min(code + 2, 15);
}

// A 5-bit code of page 63 stored inverted (as on the pages it is copied to).
int Inverted(const OwnPages& own, int first) {
    // Raw values from 16 up count down from 15, so 16 gives 15, 20 gives 11 and 31 gives 0. Below
    // that, 0 stays 0 and 1 to 15 are all held at 15.
    const auto v = static_cast<int>(own.Unsigned({63, first, first + 4}));
    if (v >= 16)
        return 31 - v;
    return v == 0 ? 0 : 15;
}

// Must keep the same precedence as WriteFrontEndRecord. The filter design gets the exact value
// from here, while the record keeps only a whole number.
double FrontEndGain(const PlatformConfiguration& cfg, std::optional<double> telecoilDifference) {
    if (cfg.FrontEndGainGiven)
        return cfg.FrontEndGain;
    return telecoilDifference ? *telecoilDifference : 20.0;
}

std::uint64_t Field(const bits::BitVector& page, int first, int last) {
    return bits::ReadField(bits::BitField(const_cast<bits::BitVector&>(page), first, last));
}

// Converts to fixed point with 14 fraction bits: 1.0 becomes 16384. The 16-bit range covers -2 to
// just under 2, and values beyond it saturate, so 2.0 is stored as 32767.
std::int32_t Q14(double x) {
    return static_cast<std::int32_t>(std::clamp(std::round(x * 16384.0), -32768.0, 32767.0));
}

BiquadRecord ToRecord(const Biquad& b) {
    BiquadRecord r;
    r.enable = b.enable ? 1 : 0;
    // The two feedback coefficients change sign in the record: an a1 of 0.5 is stored as -8192.
    r.coefficients = {Q14(b.b0), Q14(b.b1), Q14(b.b2), Q14(-b.a1), Q14(-b.a2)};
    return r;
}

// The graph calculator of the layer behind the product's configuration.
class PalGraph final : public GraphCalculator {
public:
    PalGraph(Pal& pal, std::unique_ptr<rundle::GraphCalculator> inner)
        : pal_(pal), inner_(std::move(inner)) {}
    HRESULT Prepare(const PlatformConfiguration& cfg) override {
        // Completion writes computed curve values into its argument, so it works on a copy and
        // leaves the caller's configuration alone.
        PlatformConfiguration completed = cfg;
        DeviceState state;
        if (HRESULT hr = pal_.CompleteConfiguration(completed, state); FAILED(hr))
            return hr;
        return inner_->Prepare(state);
    }
    // No configuration is passed here, so a point reflects what Prepare last handed to the inner
    // calculator.
    HRESULT CalcPoint(double level, double frequency, int channel, double* result) override {
        return inner_->CalcPoint(level, frequency, channel, result);
    }
    HRESULT CalcPointByFreqIndex(double level, int index, int channel, double* result) override {
        return inner_->CalcPointByFreqIndex(level, index, channel, result);
    }

private:
    // A plain reference: the Pal must outlive every graph it creates, because Prepare calls back
    // into it.
    Pal& pal_;
    std::unique_ptr<rundle::GraphCalculator> inner_;
};

} // namespace

// Gives the microphone calibration minus the telecoil calibration, for example 30 - 24 = 6.
// Without a layer or a calibrated telecoil there is no value, which callers must tell apart from a
// difference of 0.
std::optional<double> Pal::TelecoilDifference() const {
    if (!layer_)
        return std::nullopt;
    const OwnPages& own = layer_->GetDeviceState();
    if (!own.Flag(63, fields::kTelecoilCalibrated))
        return std::nullopt;
    return static_cast<double>(own.Float(fields::kMicCalibration)) -
           static_cast<double>(own.Float(fields::kTelecoilCalibration));
}

// Fills s step by step and also completes the I/O curves inside cfg. After a failure both may be
// partly written, so the state must not be used.
HRESULT Pal::CompleteConfiguration(PlatformConfiguration& cfg, DeviceState& s) {
    if (!layer_)
        return NotStarted();
    const OwnPages& own = layer_->GetDeviceState();
    // The rate comes from the layer's own pages, not from cfg.SamplingRate, so a newly selected
    // rate takes effect here only after ApplyExtConfiguration.
    const double fs = rundle::SampleRate(own);
    const auto difference = TelecoilDifference();
    // 1. The front-end record.
    WriteFrontEndRecord(s.scratch[13], cfg, difference);
    // 2. Input, HRX detector and attenuation.
    const bool hrx = cfg.HrxEnable != 0;
    // RestoreFrontEnd repeats this test for modes 3 and 5; the two must agree.
    s.telecoil = cfg.FrontEndMode == 3 || cfg.FrontEndMode == 5;
    s.hrxMode = hrx ? 3 : 0;
    s.inputAttenuationSteps = hrx ? 3 : 0;
    s.hrxOffWord = hrx ? 0 : 3;
    s.outputAttenuationSteps = 3;
    // A calibrated device supplies its own detector values from page 63; otherwise the fixed set
    // below applies. The first, fourth and fifth codes are stored inverted, the other two plainly.
    if (own.Flag(63, fields::kHrxCalibrated)) {
        s.hrxCodes = {Inverted(own, 73), static_cast<int>(own.Unsigned({63, 78, 80})),
                      static_cast<int>(own.Unsigned({63, 81, 82})), Inverted(own, 83),
                      Inverted(own, 88)};
        const rundle::Field thresholds[6] = {{63, 93, 108},  {63, 109, 124}, {63, 125, 140},
                                             {63, 141, 146}, {63, 147, 162}, {63, 163, 178}};
        for (std::size_t i = 0; i < 6; ++i)
            s.hrxThresholds[i] = static_cast<int>(own.Unsigned(thresholds[i]));
    } else {
        s.hrxCodes = {15, 5, 3, 9, 4};
        s.hrxThresholds = {583, 1642, 4125, 207, 583, 1642};
    }
    // 3. The front-end filters.
    rundle::FrontEndInput fe;
    fe.frontEndMode = cfg.FrontEndMode;
    fe.frequencyCode1 = cfg.FrontEndFreqCode1;
    fe.frequencyCode2 = cfg.FrontEndFreqCode2;
    fe.gain = FrontEndGain(cfg, difference);
    fe.sampleRate = fs;
    fe.lowCut = cfg.LowCut;
    fe.filter2 = cfg.FrontEndFilter2;
    fe.explicitBiquads = cfg.FrontEndBiquads;
    if (HRESULT hr = FromDesign(rundle::DesignFrontEnd(fe, &s.prefb0, &s.prefb1), progId_);
        FAILED(hr))
        return hr;
    // 4. The high cut; frequency code 85 is 16000 Hz, and a code outside the table is off.
    const FilterDescriptor& high = cfg.HighCut;
    // The same condition as in CompletePlatformSteps, so both paths refuse the same orders.
    const bool lowPass = high.type == 3 && high.frequencyCode >= 0 && high.frequencyCode < 85;
    if (lowPass && (high.order < 0 || high.order > 2))
        return PalError(PalCode::UnsupportedFilterOrder, progId_);
    if (HRESULT hr = FromDesign(
            rundle::DesignHighCut(high, cfg.HighCutBiquad, fs, &s.stages[rundle::kPreAgco1]),
            progId_);
        FAILED(hr))
        return hr;
    // 5. The equaliser stages, EQ1 to EQ5.
    for (std::size_t i = 0; i < 5; ++i) {
        // The five equaliser stages sit in consecutive slots from kPreAgco2 on, in the order of
        // cfg.Eq.
        Biquad& stage = s.stages[rundle::kPreAgco2 + i];
        // Type 7 carries its own coefficients, which are taken from the record without any design
        // step.
        if (cfg.Eq[i].type == 7) {
            stage = rundle::FromRecord(cfg.EqBiquad[i]);
            continue;
        }
        if (HRESULT hr = FromDesign(rundle::DesignDescriptor(cfg.Eq[i], fs, &stage), progId_);
            FAILED(hr))
            return hr;
    }
    // 6. The filter descriptors.
    const FilterDescriptor* order[8] = {
        &cfg.LowCut, &cfg.FrontEndFilter2, &cfg.HighCut, &cfg.Eq[0],
        &cfg.Eq[1],  &cfg.Eq[2],           &cfg.Eq[3],   &cfg.Eq[4]};
    for (int i = 0; i < 8; ++i)
        if (HRESULT hr = WriteFilterDescriptor(s.scratch[12], i, order[i], progId_); FAILED(hr))
            return hr;
    // 7. Band split and wideband detector.
    s.twoChannels = cfg.TwoChannels != 0;
    s.bandSplitOrder = cfg.BandSplitOrder;
    s.crossoverHz = cfg.CrossoverHz;
    s.agcFlag = cfg.AgcFlag != 0;
    s.widebandFastAttack = cfg.WidebandFastAttack;
    s.widebandFastRelease = cfg.WidebandFastRelease;
    s.widebandSlowAttack = cfg.WidebandSlowAttack;
    s.widebandSlowRelease = cfg.WidebandSlowRelease;
    // The second slow times are derived and not configured, so ReadBackConfiguration leaves them
    // out.
    s.widebandSlowAttack2 = Plus2(cfg.WidebandSlowAttack);
    s.widebandSlowRelease2 = Plus2(cfg.WidebandSlowRelease);
    // 8. The channels' I/O curves and detectors.
    for (std::size_t i = 0; i < 2; ++i) {
        ChannelBlock& c = cfg.Channel[i];
        // This has to precede the slope below: in mode 4 it computes the very ratio that the slope
        // is made from.
        if (HRESULT hr = CompleteIoCurve(c, progId_); FAILED(hr))
            return hr;
        // The same limits as in CompleteIoCurve, so state and curve share one slope: ratio 4 gives
        // 0.25 - 1 = -0.75, and 100 or more gives -1.
        const double ratio = std::max(c.CompressionRatio, 1e-6);
        rundle::ChannelState& d = s.channel[i];
        d.slope = ratio >= 100 ? -1.0 : 1.0 / ratio - 1.0;
        d.lowerThreshold = c.LowerThreshold;
        d.upperThreshold = c.UpperThreshold;
        d.lowLevelGain = c.LowLevelGain;
        d.highLevelGain = c.HighLevelGain;
        d.fastAttack = c.FastAttack;
        d.fastRelease = c.FastRelease;
        d.slowAttack = c.SlowAttack;
        d.slowRelease = c.SlowRelease;
        d.slowAttack2 = Plus2(c.SlowAttack);
        d.slowRelease2 = Plus2(c.SlowRelease);
        d.useWidebandDetector = c.UseWidebandDetector != 0;
        d.squelchAttack = c.SquelchAttack;
        d.squelchRelease = c.SquelchRelease;
        d.squelchThreshold = c.SquelchThreshold;
        d.squelchOn = SquelchOn(c);
    }
    // 9. The output stage.
    s.externalVolumeControl = cfg.ExternalVC != 0;
    // With an external volume control the configured level is replaced by 0, so it cannot be
    // recovered from the state later.
    s.volumeLevel = cfg.ExternalVC ? 0.0 : cfg.VolumeLevel;
    // HRX adds 18 to the gain, and ReadBackConfiguration takes it off again: 12 is held as 30 and
    // read back as 12.
    s.widebandGain = cfg.WidebandGain + (hrx ? 18.0 : 0.0);
    s.agcoLevel = cfg.AgcoLevel;
    // A level above 0 switches the stage off even when it is enabled.
    s.agcoOn = cfg.AgcoEnable != 0 && !(cfg.AgcoLevel > 0);
    s.agcoFastAttack = cfg.AgcoFastAttack;
    s.agcoFastRelease = cfg.AgcoFastRelease;
    s.agcoSlowAttack = cfg.AgcoSlowAttack;
    s.agcoSlowRelease = cfg.AgcoSlowRelease;
    s.agcoSlowAttack2 = Plus2(cfg.AgcoSlowAttack);
    s.agcoSlowRelease2 = Plus2(cfg.AgcoSlowRelease);
    // Converts decibels to a linear limit: -20 gives about 0.1. The last factor keeps a setting of
    // 0 dB just under 1.0.
    s.outputLimitPositive = std::pow(10.0, cfg.OutputLimit / 20.0) * 0.999999999;
    s.outputLimitNegative = -s.outputLimitPositive;
    s.tone = {cfg.ToneFrequency, cfg.ToneLevel};
    s.memoryTone = {cfg.MemToneFrequency, cfg.MemToneLevel};
    s.levelReferenceGiven = true;
    s.levelReferenceFlag = 1;
    s.levelReference = 10000;
    return S_OK;
}

// Reverses CompleteConfiguration as far as the state allows. Scratch pages 12 and 13 must hold
// data, which is why DecodeMemory tests for page 13 before it calls this.
HRESULT Pal::ReadBackConfiguration(const DeviceState& s, PlatformConfiguration& cfg) {
    const bits::BitVector& fe = s.scratch[13];
    cfg.FrontEndMode = static_cast<std::int32_t>(Field(fe, 18, 25));
    // The signed byte restores negative gains: 253 becomes -3.
    cfg.FrontEndGain = static_cast<double>(static_cast<std::int8_t>(Field(fe, 26, 33)));
    const auto code1 = static_cast<std::int32_t>(Field(fe, 34, 41));
    const auto code2 = static_cast<std::int32_t>(Field(fe, 42, 49));
    // A stored 0 is replaced by 25 for the first code and 37 for the second.
    cfg.FrontEndFreqCode1 = code1 != 0 ? code1 : 25;
    cfg.FrontEndFreqCode2 = code2 != 0 ? code2 : 37;
    // A record numbered below 2 is not asked for its HRX bit; the detector mode decides instead.
    // CompleteConfiguration writes 3 for on and 0 for off, so anything above 1 counts as on.
    cfg.HrxEnable = Field(fe, 8, 17) < 2 ? (s.hrxMode > 1 ? 1 : 0)
                                         : static_cast<std::int32_t>(Field(fe, 50, 50));
    cfg.FrontEndGainGiven = static_cast<std::int32_t>(Field(fe, 51, 51));
    cfg.AgcFlag = static_cast<std::int32_t>(Field(fe, 52, 52));
    cfg.Channel[0].IoMode = static_cast<std::int32_t>(Field(fe, 53, 55));
    cfg.Channel[1].IoMode = static_cast<std::int32_t>(Field(fe, 56, 58));

    FilterDescriptor* order[8] = {&cfg.LowCut, &cfg.FrontEndFilter2, &cfg.HighCut, &cfg.Eq[0],
                                  &cfg.Eq[1],  &cfg.Eq[2],           &cfg.Eq[3],   &cfg.Eq[4]};
    for (int i = 0; i < 8; ++i)
        if (HRESULT hr = ReadFilterDescriptor(s.scratch[12], i, order[i], progId_); FAILED(hr))
            return hr;
    cfg.FrontEndBiquads = {ToRecord(s.prefb0), ToRecord(s.prefb1)};
    cfg.HighCutBiquad = ToRecord(s.stages[rundle::kPreAgco1]);
    // Designed and explicit stages are both copied as coefficients. On the next completion a stage
    // is designed afresh from its descriptor unless its type is 7.
    for (std::size_t i = 0; i < 5; ++i)
        cfg.EqBiquad[i] = ToRecord(s.stages[rundle::kPreAgco2 + i]);

    cfg.TwoChannels = s.twoChannels ? 1 : 0;
    cfg.BandSplitOrder = s.bandSplitOrder;
    cfg.CrossoverHz = s.crossoverHz;
    cfg.WidebandFastAttack = s.widebandFastAttack;
    cfg.WidebandFastRelease = s.widebandFastRelease;
    cfg.WidebandSlowAttack = s.widebandSlowAttack;
    cfg.WidebandSlowRelease = s.widebandSlowRelease;
    for (std::size_t i = 0; i < 2; ++i) {
        const rundle::ChannelState& d = s.channel[i];
        ChannelBlock& c = cfg.Channel[i];
        c.FastAttack = d.fastAttack;
        c.FastRelease = d.fastRelease;
        c.SlowAttack = d.slowAttack;
        c.SlowRelease = d.slowRelease;
        c.LowerThreshold = d.lowerThreshold;
        c.UpperThreshold = d.upperThreshold;
        c.LowLevelGain = d.lowLevelGain;
        c.HighLevelGain = d.highLevelGain;
        // Undoes the slope: -0.75 gives 1 / 0.25 = 4. A slope of -1 has no finite ratio and reads
        // as 100, so configured ratios above 100 come back as 100.
        c.CompressionRatio = d.slope <= -1.0 ? 100.0 : 1.0 / (d.slope + 1.0);
        c.SquelchEnable = d.squelchOn ? 1 : 0;
        c.SquelchThreshold = d.squelchThreshold;
        c.UseWidebandDetector = d.useWidebandDetector ? 1 : 0;
        c.SquelchAttack = d.squelchAttack;
        c.SquelchRelease = d.squelchRelease;
    }
    cfg.ExternalVC = s.externalVolumeControl ? 1 : 0;
    cfg.VolumeLevel = s.volumeLevel;
    // Relies on HrxEnable having been set further up; moved before that, it would use the caller's
    // old flag.
    cfg.WidebandGain = s.widebandGain - (cfg.HrxEnable ? 18.0 : 0.0);
    cfg.AgcoEnable = s.agcoOn ? 1 : 0;
    cfg.AgcoLevel = s.agcoLevel;
    cfg.AgcoFastAttack = s.agcoFastAttack;
    cfg.AgcoFastRelease = s.agcoFastRelease;
    cfg.AgcoSlowAttack = s.agcoSlowAttack;
    cfg.AgcoSlowRelease = s.agcoSlowRelease;
    // The limit is held at -1e-6 or lower, so the logarithm always has a positive argument; a
    // stored 0 reads as -120 dB.
    const double lower = std::min(s.outputLimitNegative, -1e-6);
    cfg.OutputLimit = 20.0 * std::log10(-lower);
    cfg.ToneFrequency = s.tone.frequency;
    cfg.ToneLevel = s.tone.level;
    cfg.MemToneFrequency = s.memoryTone.frequency;
    cfg.MemToneLevel = s.memoryTone.level;
    cfg.NotReadBack = 0;
    return S_OK;
}

// Designs the two front-end biquads of a state again from its scratch pages, at the sample rate
// the layer has now. The configuration is only a temporary carrier; apart from the telecoil flag
// and the biquads, s stays as it was.
HRESULT Pal::RestoreFrontEnd(DeviceState& s) {
    if (!layer_)
        return NotStarted();
    PlatformConfiguration cfg;
    if (HRESULT hr = ReadBackConfiguration(s, cfg); FAILED(hr))
        return hr;
    s.telecoil = cfg.FrontEndMode == 3 || cfg.FrontEndMode == 5;
    rundle::FrontEndInput fe;
    fe.frontEndMode = cfg.FrontEndMode;
    fe.frequencyCode1 = cfg.FrontEndFreqCode1;
    fe.frequencyCode2 = cfg.FrontEndFreqCode2;
    // The record already holds the resolved gain, so the present telecoil calibration is not
    // consulted again.
    fe.gain = cfg.FrontEndGain;
    fe.sampleRate = rundle::SampleRate(layer_->GetDeviceState());
    fe.lowCut = cfg.LowCut;
    fe.filter2 = cfg.FrontEndFilter2;
    fe.explicitBiquads = cfg.FrontEndBiquads;
    return FromDesign(rundle::DesignFrontEnd(fe, &s.prefb0, &s.prefb1), progId_);
}

// Writes into the layer's own pages, so the settings stay in force for later calls and are not
// tied to one device state.
void Pal::ApplyExtConfiguration(const PlatformConfiguration& cfg) {
    if (!layer_)
        return;
    OwnPages& own = layer_->OwnState();
    // The selected rate chooses the clock (and with it the sample rate) of the layer.
    own.SetFlag(62, fields::kSelectedRate, cfg.SamplingRate != 0);
    own.SetFlag(0, fields::kMs0PullUp, cfg.Ms0PullUp != 0);
    own.SetFlag(0, fields::kMs1PullUp, cfg.Ms1PullUp != 0);
}

// Without a layer cfg keeps its values, and the caller is not told.
void Pal::ReadBackExtConfiguration(PlatformConfiguration& cfg) const {
    if (!layer_)
        return;
    const OwnPages& own = layer_->GetDeviceState();
    cfg.SamplingRate = own.Flag(62, fields::kSelectedRate) ? 1 : 0;
    cfg.Ms0PullUp = own.Flag(0, fields::kMs0PullUp) ? 1 : 0;
    cfg.Ms1PullUp = own.Flag(0, fields::kMs1PullUp) ? 1 : 0;
}

HRESULT Pal::GetMemoryImage(LocationConstants location, MemoryConstants kind, IMemory** since,
                            PlatformConfiguration& cfg, IMemory** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!layer_)
        return NotStarted();
    // Only the resistor kind fills this state; for other kinds the layer receives it as
    // constructed.
    DeviceState state;
    if (kind == fResistor) {
        if (HRESULT hr = CompleteConfiguration(cfg, state); FAILED(hr))
            return hr;
    } else if (kind == fControl) {
        ApplyExtConfiguration(cfg);
    }
    OwnPages& own = layer_->OwnState();
    // Cleared in the layer's own pages for every kind, so whatever stood in these bits before is
    // gone when the image is made.
    own.SetUnsigned({0, 19, 22}, 0);
    own.SetFlag(0, 231, false);
    return layer_->GetMemoryImage(location, kind, since, state, out);
}

HRESULT Pal::DecodeMemory(IMemory* memory, PlatformConfiguration& cfg, MemoryConstants* kind) {
    if (!memory || !kind)
        return E_POINTER;
    if (!layer_)
        return NotStarted();
    // The kind is reported before decoding starts, so the caller has it even when the decode
    // fails.
    if (HRESULT hr = memory->get_Type(kind); FAILED(hr))
        return hr;
    DeviceState state;
    if (HRESULT hr = layer_->DecodeMemory(memory, &state); FAILED(hr))
        return hr;
    if (*kind == fResistor) {
        // The scratch pages came with the memory; the front-end record says the configuration
        // can be read back.
        if (state.present.test(13))
            return ReadBackConfiguration(state, cfg);
        // Memory without the record still decodes successfully but leaves cfg unchanged, which the
        // result code does not show.
        return S_OK;
    }
    // The Ext values are read from the layer's own pages, so this must follow the layer's decode.
    if (*kind == fControl)
        ReadBackExtConfiguration(cfg);
    return S_OK;
}

HRESULT Pal::GetFull(MemoryConstants kind, IMemory** out) {
    return WithLayer([&](rundle::Rundle& l) { return l.GetFull(kind, out); });
}

HRESULT Pal::CreateGraph(int number, std::unique_ptr<GraphCalculator>* out) {
    if (!out)
        return E_POINTER;
    // Any earlier graph is released first, so a failure leaves the caller with none.
    out->reset();
    return WithLayer([&](rundle::Rundle& l) {
        std::unique_ptr<rundle::GraphCalculator> inner;
        if (HRESULT hr = l.CreateGraph(number, &inner); FAILED(hr))
            return hr;
        // PalGraph uses its inner calculator without checking it, so a success without an object
        // is turned into an error here.
        if (!inner)
            return E_UNEXPECTED;
        *out = std::make_unique<PalGraph>(*this, std::move(inner));
        return S_OK;
    });
}

HRESULT Pal::GetLutValues(LONG pid, PlatformConfiguration& cfg, LONG max, LONG* data,
                          LONG* actual) {
    return WithLayer([&](rundle::Rundle& l) {
        DeviceState state;
        // The completed curve values stay in the caller's cfg.
        if (HRESULT hr = CompleteConfiguration(cfg, state); FAILED(hr))
            return hr;
        return l.GetLutValues(state, pid, max, data, actual);
    });
}

HRESULT Pal::GetLutDims(LONG pid, LONG max, LONG* data, LONG* actual) {
    return WithLayer([&](rundle::Rundle& l) { return l.GetLutDims(pid, max, data, actual); });
}

HRESULT Pal::ComputeLut(int lutId, std::span<PlatformConfiguration> cfgs, bool scaled,
                        double divisor, rundle::Page* out) {
    return WithLayer([&](rundle::Rundle& l) {
        // Checked before any state is allocated or any configuration touched.
        if (cfgs.size() > static_cast<std::size_t>(kMaxLutStates))
            return rundle::Error(rundle::Code::ArrayDimensions, rundle::E_RUNDLE, progId_);
        // State i belongs to configuration i. If one fails, those before it have already had their
        // curves completed.
        std::vector<DeviceState> states(cfgs.size());
        for (std::size_t i = 0; i < cfgs.size(); ++i)
            if (HRESULT hr = CompleteConfiguration(cfgs[i], states[i]); FAILED(hr))
                return hr;
        return l.ComputeLut(lutId, states, scaled, divisor, out);
    });
}

HRESULT Pal::PatchConfiguration(PlatformConfiguration& mode0, PlatformConfiguration& mode1,
                                const ProductConfiguration& cfg, rundle::ControlMemory& m) {
    return WithLayer([&](rundle::Rundle& l) {
        // Both modes are completed before the patch begins, so a bad configuration in either one
        // leaves m untouched.
        DeviceState s0, s1;
        if (HRESULT hr = CompleteConfiguration(mode0, s0); FAILED(hr))
            return hr;
        if (HRESULT hr = CompleteConfiguration(mode1, s1); FAILED(hr))
            return hr;
        return rundle::PatchConfiguration(l, cfg, m, &s0, &s1);
    });
}

} // namespace talvor
