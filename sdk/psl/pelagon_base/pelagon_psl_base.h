// The bases of every PSL of a Pelagon profile module, on TProfilePsl:
//
//   TPelagonModuleBaseProfilePsl      answers for the Pelagon HAL; the device's calibration,
//                                     the sample rate, channel arithmetic, kneepoint and
//                                     feedback-gain formulas and the gain adjust
//   TPelagonModuleControlBaseProfilePsl             adds the module's on/off word
//   TPelagonModuleControlWithGainAdjustBaseProfilePsl  a gain adjust from the mic delay
//
// Every value read from the device that indexes a list (a channel of a calibration list, the
// channel count) is checked first, and a failure raises under the PSL's own component code.
#pragma once

#include <cmath>

#include "hal/pelagon/pelagon_protocol.h"
#include "psl/framework/base_psl.h"
#include "psl/pelagon_base/common_functions.h"
#include "psl/pelagon_base/common_math.h"

namespace marlix {

// The formulas of the bases, on plain numbers.
namespace pelagon {

// The channel compensation of a device with channels channels; 0 for a count the platform
// does not have.
constexpr LONG ChannelCompensation(LONG channels) {
    switch (channels) {
    case 16:
        return chCompensation16;
    case 32:
        return chCompensation32;
    case 64:
        return chCompensation64;
    default:
        return 0;
    }
}
inline LONG Kneepoint(double averageOutputCal, double threshold, double averageGainCal,
                      LONG compensation, double multiplier) {
    return StandardRound(((averageOutputCal + threshold - averageGainCal) / 3.01 - compensation) *
                         multiplier);
}
inline LONG FeedbackGain(double timeConstantMs) {
    return StandardRound((1.0 - 32.0 / (PELAGON_SAMPLE_RATE * timeConstantMs / 1000.0)) * 524288.0);
}
// Mic delay in units of 100 ns as samples at the DSP's rate.
inline double MicDelaySamples(LONG delay) {
    return PELAGON_SAMPLE_RATE * (delay / 10000000.0);
}
inline LONG MicDelayGainAdjust(double samples) {
    if (samples == 0)
        return 0;
    return StandardRound(ConvertLinearToDbGain(1.0 / samples));
}
// Mic match sensitivity in tenths of a dB as a linear gain in units of 2^-18.
inline LONG MicMatchLinearGain(LONG tenthsDb) {
    return StandardRound(ConvertDbToLinearGain(tenthsDb / 10.0) * 262144.0);
}
// A level in dB, with its calibration, as a word in steps of scale dB (4096 a step).
inline LONG LevelWord(double calibration, double dB, double scale) {
    return StandardRound((calibration + dB) / scale * 4096.0);
}
// A frequency index of the calibration averages: frequency x channels / 8000, truncated.
constexpr LONG IndexOfFrequency(LONG frequency, LONG channels) {
    return frequency * channels / 8000;
}

} // namespace pelagon

template <class Derived, class... Interfaces>
class TPelagonModuleBaseProfilePsl : public TProfilePsl<Derived, Interfaces...> {
    using Base = TProfilePsl<Derived, Interfaces...>;

public:
    [[noreturn]] void RaiseCOMErrorForThisPSL(LONG occurrence) {
        RaiseCOMError(this->GetClassCode(), occurrence);
    }

    ComPtr<ICalibration> getCalibration() {
        ComPtr<ICalibration> calibration;
        if (this->fDevice)
            CheckHr(this->fDevice->get_Calibration(calibration.put()));
        if (!calibration)
            RaiseCOMErrorForThisPSL(OC_INVALID_DEVICECAL);
        return calibration;
    }
    ComPtr<IIntegerList> getCalibrationList(LONG key) {
        ComPtr<IIntegerList> list;
        CheckHr(getCalibration()->Find(key, list.put()));
        if (!list)
            RaiseCOMErrorForThisPSL(OC_INVALID_DEVICECAL);
        return list;
    }
    // The first item; an empty block fails with the list's own error.
    LONG getCalibrationValue(LONG key) {
        ComPtr<IIntegerList> list = getCalibrationList(key);
        LONG value = 0;
        CheckHr(list->get_FirstItem(&value));
        return value;
    }
    ComPtr<IIntegerList> getOutputCal() { return getCalibrationList(PELAGON_CALID_OUTPUT); }
    ComPtr<IIntegerList> getGainCal() { return getCalibrationList(PELAGON_CALID_GAIN); }
    LONG getOutputCalRef() { return getCalibrationValue(PELAGON_CALID_OUTPUT_REF); }
    LONG getGainCalRef() { return getCalibrationValue(PELAGON_CALID_GAIN_REF); }
    LONG getTelecoilSensitivity() { return getCalibrationValue(PELAGON_CALID_TCOIL_SENSE); }

    LONG getOutputCalIncludingOffsetForChannel(LONG channel) {
        return ChannelItem(getOutputCal().get(), channel) + getOutputCalRef();
    }
    LONG getGainCalIncludingOffsetForChannel(LONG channel) {
        return ChannelItem(getGainCal().get(), channel) + getGainCalRef();
    }

    LONG getSampleRateHz() { return PELAGON_SAMPLE_RATE; }
    double getMicDelaySeconds() {
        return getCalibrationValue(PELAGON_CALID_MIC_DELAY) / 10000000.0;
    }
    double getMicDelaySamples() { return getSampleRateHz() * getMicDelaySeconds(); }
    LONG getMicMatchLinearGain() {
        return pelagon::MicMatchLinearGain(getCalibrationValue(PELAGON_CALID_MIC_SENSE));
    }

    // The device's channel count; 0 or less cannot index anything.
    LONG NumChannels() {
        if (!this->fDevice)
            RaiseCOMErrorForThisPSL(OC_MISSING_DEVICE);
        LONG n = 0;
        CheckHr(this->fDevice->get_NumChannels(&n));
        if (n < 1)
            RaiseCOMErrorForThisPSL(OC_INVALID_NUMBINS);
        return n;
    }
    LONG getIndexOfFrequency(LONG frequency) {
        return pelagon::IndexOfFrequency(frequency, NumChannels());
    }
    LONG getChannelForFrequency(LONG frequency) {
        return GetBinForFrequency(frequency, getSampleRateHz(), NumChannels());
    }
    LONG getFrequencyForChannel(LONG channel) {
        return GetFrequencyForBin(channel, getSampleRateHz(), NumChannels());
    }

    double getAverageOfListValuesBetweenIndexes(IIntegerList* list, LONG low, LONG high) {
        if (!list)
            RaiseCOMErrorForThisPSL(OC_INVALID_DEVICECAL);
        if (low > high)
            RaiseCOMError(CC_INTEGER_LIST, OC_INDEX_OUT_OF_RANGE);
        double sum = 0;
        for (LONG i = low; i <= high; ++i) {
            LONG v = 0;
            CheckHr(list->get_Items(i, &v));
            sum += v;
        }
        return sum / static_cast<double>(high - low + 1);
    }
    double getAverageCal(IIntegerList* list, LONG offset) {
        return getAverageOfListValuesBetweenIndexes(list, getIndexOfFrequency(500),
                                                    getIndexOfFrequency(5500)) +
               offset;
    }
    double getAverageOutputCal() { return getAverageCal(getOutputCal().get(), getOutputCalRef()); }
    double getAverageGainCal() { return getAverageCal(getGainCal().get(), getGainCalRef()); }

    LONG getChannelCompensation() {
        const LONG c = pelagon::ChannelCompensation(NumChannels());
        if (c == 0)
            RaiseCOMErrorForThisPSL(OC_INVALID_NUMBINS);
        return c;
    }
    LONG calculateKneepoint(double threshold, double multiplier) {
        const LONG compensation = getChannelCompensation();
        return pelagon::Kneepoint(getAverageOutputCal(), threshold, getAverageGainCal(),
                                  compensation, multiplier);
    }
    LONG calculateFeedbackGain(double timeConstantMs) {
        return pelagon::FeedbackGain(timeConstantMs);
    }

    LONG getVantrelBlockSize() { return 12; }
    IIntegerList* padBlockWithZeros(IIntegerList* block) {
        return padIntegerList(block, getVantrelBlockSize(), 0);
    }

    virtual LONG getGainAdjustAmount() { return 0; }

    // The amplification module of module's parent profile; raises when either is missing.
    ComPtr<IAmplificationModule> ProfileAmplification(IProfileModule* module) {
        ComPtr<IProfile> profile;
        CheckHr(module->get_ParentProfile(profile.put()));
        if (!profile)
            RaiseCOMErrorForThisPSL(OC_MISSING_PARENTPROFILE);
        ComPtr<IAmplificationModule> amplification;
        CheckHr(profile->get_AmplificationModule(amplification.put()));
        if (!amplification)
            RaiseCOMErrorForThisPSL(OC_MISSING_AMPLIFICATION);
        return amplification;
    }

    // Hands this PSL's gain adjust to every entry of the profile's amplification module.
    void doGainAdjust() {
        ComPtr<IProfileModule> module = QueryAs<IProfileModule>(this->fParent.get());
        if (!module)
            RaiseCOMErrorForThisPSL(OC_INCOMPATIBLE_PARENT);
        ComPtr<IAmplificationModule> amplification = ProfileAmplification(module.get());
        ComPtr<IIntegerList> gains;
        CheckHr(amplification->get_GainAdjust(gains.put()));
        LONG count = 0;
        if (gains)
            CheckHr(gains->get_Count(&count));
        for (LONG i = 0; i < count; ++i)
            CheckHr(amplification->AdjustGainVal(i, getGainAdjustAmount()));
    }

protected:
    TPelagonModuleBaseProfilePsl() = default;

    GUID DoGetHalGuid() override { return CLSID_PelagonHal; }
    void DoAcquireData() override { Base::DoAcquireData(); }

    // Item channel of a per-channel calibration list; a channel the list does not hold is
    // invalid calibration rather than a read past its end.
    LONG ChannelItem(IIntegerList* list, LONG channel) {
        LONG count = 0;
        CheckHr(list->get_Count(&count));
        if (channel < 0 || channel >= count)
            RaiseCOMErrorForThisPSL(OC_INVALID_DEVICECAL);
        LONG v = 0;
        CheckHr(list->get_Items(channel, &v));
        return v;
    }
};

template <class Derived, class... Interfaces>
class TPelagonModuleControlBaseProfilePsl
    : public TPelagonModuleBaseProfilePsl<Derived, Interfaces...> {
public:
    // Protocol word 1 of the module's command: 1 when the module is enabled.
    LONG getWord1_Enable() {
        ComPtr<IProfileModule> module = QueryAs<IProfileModule>(this->fParent.get());
        if (!module)
            this->RaiseCOMErrorForThisPSL(OC_INCOMPATIBLE_PARENT);
        return GetBool([&](VARIANT_BOOL* b) { return module->get_Enabled(b); }) ? 1 : 0;
    }

protected:
    TPelagonModuleControlBaseProfilePsl() = default;
};

template <class Derived, class... Interfaces>
class TPelagonModuleControlWithGainAdjustBaseProfilePsl
    : public TPelagonModuleControlBaseProfilePsl<Derived, Interfaces...> {
public:
    // A negative delay has no level in dB; it would reach the instrument as a garbage word.
    LONG getGainAdjustAmount() override {
        const double samples = this->getMicDelaySamples();
        if (samples < 0)
            this->RaiseCOMErrorForThisPSL(OC_INVALID_DEVICECAL);
        return pelagon::MicDelayGainAdjust(samples);
    }

protected:
    TPelagonModuleControlWithGainAdjustBaseProfilePsl() = default;
};

} // namespace marlix
