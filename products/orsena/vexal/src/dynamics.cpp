// Physical settings to device codes before an image is built or a graph prepared, and the
// decoded codes back to physical settings.
#include <algorithm>
#include <cmath>

#include "vexal/encoding.h"
#include "vexal/vexal.h"

namespace vexal {
namespace {

// Lower bound of the expansion knee. Since 1/knee/524288 is 1 at this knee and 2^-19 at a knee of
// 1, the bound keeps the knee scale between 2^-19 and 1.
constexpr double kSmallestKnee = 1.9073486328125e-6; // 2^-19
// About 96 dB as a linear factor, the ceiling for the total gain before it is turned into a log
// code.
constexpr double kLargestGain = 63095.0;
constexpr double kLevelOffsetDb = 130.0;
constexpr double kSqrt2 = 1.414213562;

double Log2(double v) {
    return std::log(v) / kLn2;
}

// log10 / 0.30102999, or -20 for a level of 0 or less.
double KneeLog2(double v) {
    // RecoverDynamics goes back through the same kLog10Of2, so a knee survives the round trip. The
    // -20 lies below the -19 that the smallest expansion knee gives.
    return v > 0 ? std::log10(v) / kLog10Of2 : -20.0;
}

double FromDb(double db) {
    return std::pow(10.0, db / 20.0);
}

// The floor keeps a zero or negative input from reaching log10, so 0 gives a large negative but
// finite level.
double ToDb(double linear) {
    return 20.0 * std::log10(std::max(linear, kSmallestLevel));
}

// A threshold read back: the knee at the transducer gain, in device level or dB SPL.
double ThresholdDb(double knee, double transducerGain, bool inputTable, double* linear) {
    *linear = std::max(knee / transducerGain, kSmallestLevel);
    double d = 20.0 * std::log10(*linear);
    // The table decides which scale is reported, and the sign of d tells whether it must move by
    // 130. With a table -40 becomes 90; without one 70 becomes -60.
    if (d < 0 && inputTable)
        d += kLevelOffsetDb;
    if (d > 0 && !inputTable)
        d -= kLevelOffsetDb;
    return d;
}

} // namespace

// Takes one whole sample off a long delay and leaves the rest to the all-pass. At s = 1 a delay of
// 50 us sets extraSample and leaves 18.75 us, which is d = 0.6 samples and e = 0.7/1.3, about
// 0.538. The limits of 35 and 65 us lie a little above one sample, so a delay just over a sample
// stays wholly in the all-pass.
PortDelayCodes PortDelaySplit(double delayUs, std::int32_t s) {
    PortDelayCodes out;
    if (s == 1 && delayUs > 35) {
        out.extraSample = 1;
        delayUs -= 31.25;
    } else if (s == 0 && delayUs > 65) {
        out.extraSample = 1;
        delayUs -= 62.5;
    }
    // The pair 0 and 1 is the mark for no delay, which PortDelayJoin tests for. A coefficient of 0
    // by itself would not do, because e reaches 0 at a delay of two samples.
    if (delayUs == 0) {
        out.coefficient = 0;
        out.halfSquare = 1;
        return out;
    }
    const double d = delayUs * 1e-6 * (16000.0 * s + 16000.0);
    const double e = (1 - d / 2) / (1 + d / 2);
    out.coefficient = static_cast<std::int32_t>(EncodeFixed(e, 16, 15, Rounding::Round, -1));
    out.halfSquare = static_cast<std::int32_t>(EncodeFixed(e * e / 2, 16, 15, Rounding::Round, -1));
    return out;
}

// Solves the split's formula for the delay: d = 2(1 - f)/(1 + f) samples, then microseconds. With
// f about 0.538 at s = 1, d is 0.6 or 18.75 us, and the extra sample brings it back to 50. The
// sampling selection must be the one used for the split.
double PortDelayJoin(std::int32_t s, std::int32_t coefficient, std::int32_t halfSquare,
                     std::int32_t extraSample) {
    double delayUs = 0.0;
    if (coefficient != 0 || halfSquare != 1) {
        const double f = DecodeSigned(static_cast<std::uint32_t>(coefficient), 16, 15, -1);
        // A coefficient of -1 would be an endless delay; the device cannot hold one.
        const double denominator = std::max(f + 1, 1.0 / 32767);
        delayUs = 1e6 * ((1 - f) * 2 / denominator) / (16000.0 * s + 16000.0);
    }
    if (extraSample == 1)
        delayUs += s == 1 ? 31.25 : 62.5;
    return delayUs;
}

// Sets the factor that ties each active channel's thresholds to its knees. With calibration off it
// is 1, so a knee equals its linear threshold; with calibration on, the source type picks the sine
// or the spectrum calculation.
HRESULT Vexal::ApplyTransducer(VexalSettings* s) {
    if (s == nullptr)
        return E_POINTER;
    if (calibration_)
        return sourceInputType_ != fINPUT_SINE ? ChannelInputLevels(s) : ChannelSineLevels(s);
    const int active = std::clamp(s->ChannelCount, 0, 4);
    for (int c = 0; c < active; ++c)
        s->Channels[static_cast<std::size_t>(c)].TransducerGain = 1.0;
    return S_OK;
}

// Works in place, and the order matters: the wideband offset is taken out of the channel gains
// first, then the shift is chosen, then the codes are made. Run it once per set of physical gains:
// a second run would find gains already lowered and reset the offset to 0.
HRESULT Vexal::ComputeDynamics(bool forGraph, VexalSettings* s) {
    if (s == nullptr)
        return E_POINTER;
    const VexalDeviceConfig& c = config_;
    const PortDelayCodes delay = PortDelaySplit(s->PortDelayUs, c.SamplingSelect);
    s->PortDelayCoefficient = delay.coefficient;
    s->PortDelayHalfSquare = delay.halfSquare;
    s->PortDelayExtraSample = delay.extraSample;

    // Kept in the object, not in the settings, so BandGroupCount reports the value of the latest
    // call.
    bandGroups_ = (hybridVal_ == 31 || hybridVal_ == 32) ? 12 : (c.SamplingSelect == 0 ? 7 : 8);

    const int active = std::clamp(s->ChannelCount, 0, 4);
    const auto channels = std::span(s->Channels).first(static_cast<std::size_t>(active));
    double highest = -1e300;
    for (const VexalChannel& ch : channels)
        highest = std::max(highest, ch.HighLevelGainDb);
    // Moves the whole decibels of the highest high-level gain into the wideband gain. Gains of
    // 12.4 and 3 give m = 12 and become 0.4 and -9; the low-level gains drop by the same 12, so
    // each channel keeps its shape. With no channel the start value of -1e300 must not be rounded,
    // hence the 0.
    const std::int64_t m = active > 0 ? RoundHalfUp(highest) : 0;
    if (m > 0) {
        s->WidebandOffsetDb = static_cast<double>(m);
        for (VexalChannel& ch : channels) {
            ch.LowLevelGainDb -= static_cast<double>(m);
            ch.HighLevelGainDb -= static_cast<double>(m);
        }
    } else {
        s->WidebandOffsetDb = 0.0;
    }

    double loudest = -1e300;
    for (const VexalChannel& ch : channels)
        loudest = std::max(loudest, ch.LowLevelGainDb);
    // One shift step is worth 6 dB and has to cover the loudest low-level gain: 33 dB gives
    // ceil(5.5) = 6. The result is held to 5..7, and 5 is used when there are no channels.
    const double shift = active > 0 ? std::ceil(loudest / 6.0) : 5.0;
    s->AgcoShift = static_cast<std::int32_t>(std::clamp(shift, 5.0, 7.0));

    for (VexalChannel& ch : channels) {
        ch.LowLevelGainLinear = FromDb(ch.LowLevelGainDb);
        const double gain = ch.LowLevelGainDb + 127 - 6.0 * s->AgcoShift;
        if (steps_ == GainSteps::HalfDb) {
            // Counts in half decibels, rounds to the nearest, then splits off the lowest bit. A
            // gain of 20.5 dB at shift 5 makes 117.5, so t = 235, code 117 and half step 1. In
            // whole steps the fraction is simply dropped.
            const std::int64_t t = TruncateToInteger(2 * gain + 0.5);
            ch.GainCode = static_cast<std::int32_t>(t >> 1);
            ch.GainHalfStep = static_cast<std::int32_t>(t & 1);
        } else {
            ch.GainCode = static_cast<std::int32_t>(TruncateToInteger(gain));
        }
        ch.LowerThresholdLinear = std::max(FromDb(ch.LowerThresholdDb), kSmallestLevel);
        ch.LowerThresholdLog2 = Log2(ch.LowerThresholdLinear);
        ch.UpperThresholdLinear = FromDb(ch.UpperThresholdDb);
        ch.HighLevelGainLinear = FromDb(ch.HighLevelGainDb);
        ch.HighLevelGainLinearCopy = ch.HighLevelGainLinear;
        ch.ExpansionThresholdLinear = std::max(FromDb(ch.ExpansionThresholdDb), kSmallestLevel);
        // Ratio 0 means no expansion. The knee is set here too because the block that works out
        // the knees can be skipped for a graph.
        if (ch.ExpansionRatio == 0)
            ch.ExpansionKneeLevel = 1.0;
        else
            ch.ExpansionScale = (1.0 / ch.ExpansionThresholdLinear) / 524288.0;
        ch.ExpansionSlope = ch.ExpansionRatio == 0 ? 0.0 : ch.ExpansionRatio == 1 ? 0.5 : 0.333;
    }

    // For a graph with a source other than a sine, the knees keep their earlier values and the
    // high-level gain stays as converted from dB.
    if (!forGraph || sourceInputType_ == fINPUT_SINE) {
        // Must come before the knees, which multiply by TransducerGain. A failure here returns
        // with the gains already lowered by the offset and DynamicsPending not cleared.
        if (HRESULT hr = ApplyTransducer(s); FAILED(hr))
            return hr;
        for (VexalChannel& ch : channels) {
            ch.LowerKneeLevel = std::min(ch.LowerThresholdLinear * ch.TransducerGain, 1.0);
            ch.LowerKneeLog2 = KneeLog2(ch.LowerKneeLevel);
            ch.UpperKneeLevel = std::min(ch.UpperThresholdLinear * ch.TransducerGain, 1.0);
            ch.UpperKneeLog2 = KneeLog2(ch.UpperKneeLevel);
            // Derives the high-level gain again from the knees after their cap at 1, so that it
            // fits the curve between them. Knees of 1/16 and 1/4 are two octaves apart; a slope of
            // -0.5 then halves the low-level gain. The test keeps zero out of the division and the
            // logarithm.
            if (ch.LowerKneeLevel <= 0 || ch.UpperKneeLevel <= 0)
                ch.HighLevelGainLinear = ch.LowLevelGainLinear;
            else
                ch.HighLevelGainLinear = ch.LowLevelGainLinear *
                                         std::pow(2.0, Log2(ch.UpperKneeLevel / ch.LowerKneeLevel) *
                                                           ch.CompressionSlope);
            if (ch.ExpansionRatio == 0) {
                ch.ExpansionKneeLevel = 1.0;
                ch.ExpansionKneeScale = kSmallestKnee;
                ch.ExpansionKneeLog2 = 0.0;
            } else {
                ch.ExpansionKneeLevel =
                    std::clamp(ch.ExpansionThresholdLinear * ch.TransducerGain, kSmallestKnee, 1.0);
                ch.ExpansionKneeScale = (1.0 / ch.ExpansionKneeLevel) / 524288.0;
                ch.ExpansionKneeLog2 = KneeLog2(ch.ExpansionKneeLevel);
            }
        }
        // Neutral values for the unused channels, so these fields hold nothing from an earlier,
        // larger channel count.
        for (std::size_t k = static_cast<std::size_t>(active); k < 4; ++k) {
            VexalChannel& ch = s->Channels[k];
            ch.UpperKneeLevel = ch.LowerKneeLevel = 1.0;
            ch.UpperKneeLog2 = ch.LowerKneeLog2 = 0.0;
            ch.ExpansionKneeLog2 = 0.0;
            ch.HighLevelGainLinear = ch.LowLevelGainLinear = 1.0;
        }
    }

    s->VolumeControlLinear = FromDb(s->VolumeControlDb);
    s->VolumeControlCode = static_cast<std::int32_t>(EncodeLogCode(s->VolumeControlLinear));

    const bool correction = calibration_;
    double total = s->WidebandGainDb + s->WidebandOffsetDb;
    // outputDb is taken again after the input correction but before the output one, so
    // OutputGainLinear leaves the receiver out while TotalGainLinear includes it.
    double outputDb = total;
    if (correction) {
        // A configured level of -50 or more is used directly; below that the cached table level
        // joins in, and without a table there is no input correction. The output side works
        // likewise with a limit of 50. RecoverDynamics repeats these branches with the sign
        // reversed, so change both together.
        if (c.InputLevelDb >= -50)
            total += 6.558 - c.InputLevelDb;
        else if (tables_[kInputTable])
            total += (cachedLevels_[kInputTable] + 6.558) - c.InputLevelDb;
        outputDb = total;
        if (c.OutputLevelDb <= 50)
            total += 2.607 - c.OutputLevelDb;
        else if (tables_[kReceiverTable])
            total += (cachedLevels_[kReceiverTable] + 2.607) - c.OutputLevelDb;
    }
    s->OutputGainLinear = FromDb(outputDb);
    s->TotalGainLinear = std::min(FromDb(total), kLargestGain);

    s->LimitedGainLinear = s->TotalGainLinear;
    // Scales the gain up by 255/CalibrationByte: 255 changes nothing and 51 multiplies by 5. A
    // byte of 0 is kept out of the division, and the ceiling is applied again after the scaling.
    if (c.InternalVCActive == 0 && correction && c.CalibrationByte >= 1)
        s->LimitedGainLinear =
            std::min(s->TotalGainLinear * 255.0 / c.CalibrationByte, kLargestGain);
    s->WidebandGainCode = static_cast<std::int32_t>(EncodeLogCode(s->LimitedGainLinear));

    s->AgcoReleaseCodeEffective =
        s->AgcoFastRelease == 1 ? s->AgcoReleaseCode - 4 : s->AgcoReleaseCode;

    s->AgcoThresholdLinear = FromDb(s->AgcoThresholdDb);
    // A threshold of 0 dB or more is full scale. Below that, calibration turns the sine's
    // amplitude into its RMS value and multiplies by the detector's ratio; the floor keeps Log2
    // finite.
    if (s->AgcoThresholdLinear >= 1.0) {
        s->AgcoThresholdLevel = 1.0;
        s->AgcoThresholdLog2 = 0.0;
    } else {
        double level = correction
                           ? std::fabs(s->AgcoThresholdLinear / kSqrt2) * DetectorFactor(*s, true)
                           : s->AgcoThresholdLinear;
        level = std::max(std::clamp(level, 0.0, 1.0), kSmallestLevel);
        s->AgcoThresholdLevel = level;
        s->AgcoThresholdLog2 = Log2(level);
    }

    s->ToneLevelLinear = FromDb(s->ToneLevelDb);
    // The factor keeps 0 dB just under 1. It shifts the level read back by less than a millionth
    // of a decibel.
    s->PcLevelLinear = FromDb(s->PcLevelDb) * 0.999999999;
    s->MicCompALinear = FromDb(s->MicCompADb);
    s->MicCompBLinear = FromDb(s->MicCompBDb);
    s->MicDaiAttenuationLinear = FromDb(s->MicDaiAttenuationDb);
    s->DynamicsPending = 0;
    return S_OK;
}

// Needs the object's configuration, tables and calibration state to match those the codes were
// made with, since the same corrections are taken out again.
HRESULT Vexal::RecoverDynamics(VexalSettings* s) {
    if (s == nullptr)
        return E_POINTER;
    const VexalDeviceConfig& c = config_;
    s->PortDelayUs = PortDelayJoin(c.SamplingSelect, s->PortDelayCoefficient,
                                   s->PortDelayHalfSquare, s->PortDelayExtraSample);

    HRESULT result = S_OK;
    const int bands = BandCount();
    // Only three sizes are taken as given; the fourth is what remains of the bands: 10, 20 and 15
    // of 65 leave 20. If the three exceed the total, the error is kept for the return, the fourth
    // size stays as it was and the decoding goes on. The 64-bit sum cannot overflow.
    const std::int64_t used =
        static_cast<std::int64_t>(s->ChannelBands[0]) + s->ChannelBands[1] + s->ChannelBands[2];
    if (used > bands)
        result = RaiseMessage(49, E_VEXAL);
    else
        s->ChannelBands[3] = static_cast<std::int32_t>(bands - used);
    s->ChannelCount = static_cast<std::int32_t>(std::count_if(
        s->ChannelBands.begin(), s->ChannelBands.end(), [](int b) { return b != 0; }));
    if (s->ChannelCount == 0)
        result = RaiseMessage(19, E_VEXAL);

    // The input reference of the mic-plus-DAI mode takes the microphone attenuation in dB:
    // the stored gains are turned back into dB before the channel levels are worked out.
    s->MicCompADb = ToDb(s->MicCompALinear);
    s->MicCompBDb = ToDb(s->MicCompBLinear);
    s->MicDaiAttenuationDb = ToDb(s->MicDaiAttenuationLinear);
    if (HRESULT hr = ApplyTransducer(s); FAILED(hr))
        return hr;

    const bool inputTable = tables_[kInputTable].has_value();
    const int active = std::clamp(s->ChannelCount, 0, 4);
    for (std::size_t k = 0; k < static_cast<std::size_t>(active); ++k) {
        VexalChannel& ch = s->Channels[k];
        // Keeps the divisions in ThresholdDb finite when the transducer gain is 0.
        const double tg = std::max(ch.TransducerGain, 1e-9);
        // Undoes the gain code and puts the wideband offset back: code 117 at shift 5 with an
        // offset of 12 gives 32 dB, or 32.5 with the half step.
        ch.LowLevelGainDb = (ch.GainCode - 127) + 6.0 * s->AgcoShift + s->WidebandOffsetDb;
        if (steps_ == GainSteps::HalfDb)
            ch.LowLevelGainDb += 0.5 * ch.GainHalfStep;
        ch.LowerKneeLevel = std::pow(10.0, ch.LowerKneeLog2 * kLog10Of2);
        ch.UpperKneeLevel = std::pow(10.0, ch.UpperKneeLog2 * kLog10Of2);
        ch.ExpansionKneeLevel = std::pow(10.0, ch.ExpansionKneeLog2 * kLog10Of2);
        ch.LowerThresholdDb =
            ThresholdDb(ch.LowerKneeLevel, tg, inputTable, &ch.LowerThresholdLinear);
        ch.UpperThresholdDb =
            ThresholdDb(ch.UpperKneeLevel, tg, inputTable, &ch.UpperThresholdLinear);
        // The same line as in ComputeDynamics, here in dB: thresholds 30 dB apart with a slope of
        // -0.5 put the high-level gain 15 dB below the low-level one.
        ch.HighLevelGainDb =
            (ch.UpperThresholdDb - ch.LowerThresholdDb) * ch.CompressionSlope + ch.LowLevelGainDb;
        if (ch.ExpansionRatio == 0)
            ch.ExpansionThresholdDb = -120.0;
        else
            ch.ExpansionThresholdDb =
                ThresholdDb(ch.ExpansionKneeLevel, tg, inputTable, &ch.ExpansionThresholdLinear);
    }

    s->VolumeControlDb = ToDb(DecodeLogCode(static_cast<std::uint32_t>(s->VolumeControlCode)));

    const bool correction = calibration_;
    double g =
        std::max(DecodeLogCode(static_cast<std::uint32_t>(s->WidebandGainCode)), kSmallestLevel);
    // Inverse of the 255/CalibrationByte scaling, under the same conditions.
    if (c.InternalVCActive == 0 && correction && c.CalibrationByte > 0)
        g = c.CalibrationByte * g / 255.0;
    double d = 20.0 * std::log10(g);
    if (correction) {
        if (c.InputLevelDb >= -50)
            d -= 6.558 - c.InputLevelDb;
        else if (tables_[kInputTable])
            d -= (cachedLevels_[kInputTable] + 6.558) - c.InputLevelDb;
        if (c.OutputLevelDb <= 50)
            d -= 2.607 - c.OutputLevelDb;
        else if (tables_[kReceiverTable])
            d -= (cachedLevels_[kReceiverTable] + 2.607) - c.OutputLevelDb;
    }
    // The offset is already back in the channel gains, so it has to come out here or it would
    // count twice.
    s->WidebandGainDb = d - s->WidebandOffsetDb;

    // Restored before the threshold below, because DetectorFactor works from the settings'
    // time-constant codes.
    s->AgcoReleaseCode =
        s->AgcoFastRelease == 1 ? s->AgcoReleaseCodeEffective + 4 : s->AgcoReleaseCodeEffective;

    // A level of 0 or less has no logarithm and is reported as 10 dB, which ComputeDynamics treats
    // as full scale.
    if (s->AgcoThresholdLevel <= 0) {
        s->AgcoThresholdDb = 10.0;
    } else {
        double linear = correction ? s->AgcoThresholdLevel / DetectorFactor(*s, true) * kSqrt2
                                   : s->AgcoThresholdLevel;
        linear = std::max(linear, kSmallestLevel);
        s->AgcoThresholdLinear = linear;
        s->AgcoThresholdDb = 20.0 * std::log10(linear);
        s->AgcoThresholdLevel =
            std::max(std::clamp(s->AgcoThresholdLevel, 0.0, 1.0), kSmallestLevel);
        s->AgcoThresholdLog2 = Log2(s->AgcoThresholdLevel);
    }

    s->ToneLevelDb = ToDb(s->ToneLevelLinear);
    s->PcLevelDb = ToDb(s->PcLevelLinear);
    // Cleared even when a band-size error is returned, but not when ApplyTransducer fails.
    s->DynamicsPending = 0;
    return result;
}

} // namespace vexal
