// TPelagonStimulusModulePsl: the stimulus module's tone as the firmware's filter block, and
// the switch-off.
#include "psl/stimulus/stimulus_psl.h"

#include <array>
#include <cmath>
#include <string>

#include "core/model/comm_session.h"
#include "core/model/hal.h"
#include "modules/quenta/quenta_module.h"
#include "modules/stimulus/stimulus_module.h"
#include "psl/framework/psl_registration.h"
#include "psl/pelagon_base/pelagon_psl_base.h"

namespace marlix {
namespace {

using Coefficients = std::array<LONG, 15>;

// Three second-order sections of five coefficients each, per band.
constexpr Coefficients FILTERS[9] = {
    {779, 0, -779, 31121, -14850, 779, 1558, 779, 31329, -15253, 779, -1558, 779, 32295, -15955},
    {779, 0, -779, 30670, -14850, 779, 1558, 779, 30923, -15434, 779, -1558, 779, 31780, -15767},
    {779, 0, -779, 29925, -14850, 779, 1558, 779, 30091, -15492, 779, -1558, 779, 31088, -15708},
    {779, 0, -779, 28891, -14850, 779, 1558, 779, 28939, -15521, 779, -1558, 779, 30126, -15679},
    {779, 0, -779, 26001, -14850, 779, 1558, 779, 25783, -15551, 779, -1558, 779, 27375, -15649},
    {779, 0, -779, 22112, -14850, 779, 1558, 779, 21619, -15567, 779, -1558, 779, 23588, -15632},
    {1511, 0, -1511, 11471, -13446, 1511, 3023, 1511, 9455, -14805, 1511, -3023, 1511, 14406,
     -14908},
    {1511, 0, -1511, 0, -13446, 1511, 3023, 1511, -2568, -14857, 1511, -3023, 1511, 2568, -14857},
    {2202, 0, -2202, -20398, -12151, 2202, -4405, 2202, -18550, -13889, 2202, 4405, 2202, -24448,
     -14428},
};
// Level correction (dB) and bandwidth (Hz) per band.
constexpr LONG kLevelCorrection[9] = {15, 11, 7, 4, 2, 1, 0, 0, 0};
constexpr LONG BANDWIDTH[9] = {250, 250, 250, 250, 250, 250, 500, 500, 750};
// The highest frequency of each band from band 1 on (band 0 takes the rest).
constexpr LONG kBandTop[9] = {375, 625, 875, 1250, 1750, 2500, 3500, 5000, 6000};

// Fifteen filter coefficients and one trailing zero word.
constexpr LONG kOnWords = 16;
// The range of the signed 16-bit word each coefficient travels in.
constexpr LONG kWordMin = -32768;
constexpr LONG kWordMax = 32767;

// Picks the first three coefficients of the second and third sections. The first section keeps its
// table values, and so do the last two coefficients of each section, so the level changes the gain
// and not the shape of the filter.
constexpr bool tapNeedsScaling(size_t k) {
    return k == 5 || k == 6 || k == 7 || k == 10 || k == 11 || k == 12;
}

} // namespace

namespace stimulus {

// The band of a frequency: above 6000 Hz, negative (a bin stimulus) or up to 375 Hz is band 0.
constexpr LONG getFilterFrequencyIndex(LONG frequency) {
    if (frequency < 0 || frequency > kBandTop[8])
        return 0;
    // The tops ascend and are inclusive, so the first match is the band: 375 Hz gives 0, 376 Hz
    // gives 1, 1250 Hz gives 3. After the guard above a match is certain, because the last top is
    // the limit tested there.
    for (LONG i = 0; i < 9; ++i)
        if (frequency <= kBandTop[i])
            return i;
    return 0;
}
// Two sections are multiplied by this factor, so the filter's gain follows its square, which is
// why the outer root is taken. A wider band gets a smaller factor: from 250 to 500 Hz the squared
// factor falls to about 0.71, or 3 dB. The bandwidth must be above zero.
inline double calculateScalingFactor(double exponent, LONG bandwidth) {
    return std::sqrt(std::pow(2.0, exponent) * 110.0 / std::sqrt(static_cast<double>(bandwidth)));
}

} // namespace stimulus

namespace {

class TPelagonStimulusModulePsl final
    : public TBasePSL<TPelagonStimulusModulePsl, IPelagonStimulusModulePsl> {
    using Base = TBasePSL<TPelagonStimulusModulePsl, IPelagonStimulusModulePsl>;
    using Q = IQuentaStimulusModule;

public:
    static constexpr const char* kProgId = PROGID_PelagonStimulusModulePsl;
    LONG GetClassCode() override { return CC_STIMULUS; }

    // The index is not checked here; it must be a band from 0 to 8, as getFilterFrequencyIndex
    // returns it.
    LONG getFrequencyCorrectedLevel(LONG index, LONG level) {
        return level + kLevelCorrection[index];
    }
    LONG getChannelForFrequency(LONG frequency) {
        return GetBinForFrequency(frequency, PELAGON_SAMPLE_RATE, NumChannels());
    }
    // A compensation of zero marks a channel count that has none, such as 24 or 128, and is
    // refused as an invalid number of bins.
    LONG getChannelCompensation() {
        const LONG c = pelagon::ChannelCompensation(NumChannels());
        if (c == 0)
            RaiseCOMError(CC_STIMULUS, OC_INVALID_NUMBINS);
        return c;
    }
    // Adds the channel's own calibration value to the single offset that holds for all channels.
    // Either record missing, or an output record too short for the channel, raises an error.
    LONG getOutputCalIncludingOffsetForChannel(LONG channel) {
        const ComPtr<IIntegerList> output = CalibrationRecord(PELAGON_CALID_OUTPUT);
        LONG count = 0;
        CheckHr(output->get_Count(&count));
        if (channel < 0 || channel >= count)
            RaiseCOMError(CC_STIMULUS, OC_INVALID_DEVICECAL);
        LONG value = 0;
        CheckHr(output->get_Items(channel, &value));
        return value + FirstOf(PELAGON_CALID_OUTPUT_REF);
    }

    // The sixteen words of the switch-on block.
    std::vector<LONG> SwitchOnBlock() {
        // Comes first so that an unsupported channel count is refused before it is used to find a
        // channel or any calibration is read.
        const LONG compensation = getChannelCompensation();
        ComPtr<Q> q = Module();
        const LONG index = stimulus::getFilterFrequencyIndex(Long(q.get(), &Q::get_Frequency));
        // Calibration is looked up at the band's nominal frequency, not at the requested one.
        // Tones of 900 and 1250 Hz therefore get the same block at the same level.
        const LONG nominal = MARLIX_AUDIOLOGICAL_FREQUENCIES[index + 1];
        const LONG channel = getChannelForFrequency(nominal);
        const LONG level = getFrequencyCorrectedLevel(index, Long(q.get(), &Q::get_Level));
        // An increase of 3.01 dB doubles power, and the final halving turns that into amplitude.
        // With 32 channels (compensation 7), no calibration and 10 dB in band 3, the corrected
        // level is 14, the exponent about -0.674 and the scaling about 2.088, so tap 779 becomes
        // 1626 and 1558 becomes 3253.
        const double exponent =
            ((getOutputCalIncludingOffsetForChannel(channel) + level) / 3.01 - compensation + 1) /
            2;
        const double scaling = stimulus::calculateScalingFactor(exponent, BANDWIDTH[index]);
        std::vector<LONG> words;
        for (size_t k = 0; k < FILTERS[index].size(); ++k) {
            const LONG c = FILTERS[index][k];
            const LONG w = tapNeedsScaling(k) ? StandardRound(c * scaling) : c;
            // Checked after rounding, on the value that would be sent. Raising here leaves the
            // block unfinished, so a partly scaled filter cannot be submitted.
            if (w < kWordMin || w > kWordMax)
                RaiseCOMError(CC_STIMULUS, OC_INVALID_LEVEL);
            words.push_back(w);
        }
        words.resize(kOnWords, 0);
        return words;
    }

protected:
    GUID DoGetGuid() override { return CLSID_PelagonStimulusModulePsl; }
    GUID DoGetParentGuid() override { return CLSID_QuentaStimulusModule; }
    GUID DoGetHalGuid() override { return CLSID_PelagonHal; }
    LONG DoGetFirmwareID() override { return PELAGON_FIRMID_STIMULUS; }
    LONG DoGetFirmwareSubType() override { return PSL_SUBTYPE_STIMULUS; }

    // The check precedes the base call, so a refused parent leaves the current one in place.
    void Set_Parent(IBaseModule* value) override {
        if (!Supports<Q>(value))
            RaiseCOMError(CC_STIMULUS, OC_INCOMPATIBLE_PARENT);
        Base::Set_Parent(value);
    }

    // Switching on and off share this one submit path; the module's StimEnable at the time of the
    // call decides between them. The module must therefore set the flag before it submits.
    void DoSubmitData() override {
        Base::DoSubmitData();
        VARIANT_BOOL on = VARIANT_FALSE;
        CheckHr(Module()->get_StimEnable(&on));
        if (IsTrue(on))
            submitDataToTurnStimulusOn();
        else
            turnStimulusOff();
    }

private:
    void submitDataToTurnStimulusOn() {
        ComPtr<IIntegerList> data = CreateList<IIntegerList>();
        // The whole block is computed before the first word is added, so an error in it ends the
        // method with nothing submitted.
        for (LONG w : SwitchOnBlock())
            CheckHr(data->Add(w));
        CheckHr(fDevice->SubmitProtocolData(gcStimulusOn, data.get()));
    }
    // Past the device: an active device stays active.
    void turnStimulusOff() {
        ComPtr<IBaseHAL> hal;
        CheckHr(fDevice->get_HAL(hal.put()));
        if (!hal)
            RaiseCOMError(CC_STIMULUS, OC_MISSING_HAL);
        ComPtr<IBaseCommSession> session;
        CheckHr(hal->get_CommSession(session.put()));
        if (!session)
            RaiseCOMError(CC_STIMULUS, OC_INVALID_SESSION);
        LONG ear = 0;
        CheckHr(fDevice->get_Ear(&ear));
        // SendCommand needs a place for the reply, but only its result code is examined.
        LONG reply = 0;
        CheckHr(session->SendCommand(ear, gcStimulusOff, &reply));
    }

    // Returns a usable interface or raises, so callers need no null check.
    ComPtr<Q> Module() {
        ComPtr<Q> q = QueryAs<Q>(fParent.get());
        if (!q)
            RaiseCOMError(CC_STIMULUS, OC_INCOMPATIBLE_PARENT);
        return q;
    }
    static LONG Long(Q* q, HRESULT (Q::*get)(LONG*)) {
        LONG v = 0;
        CheckHr((q->*get)(&v));
        return v;
    }
    LONG NumChannels() {
        LONG n = 0;
        CheckHr(fDevice->get_NumChannels(&n));
        return n;
    }
    // Never returns null: an absent calibration object and an absent record both raise the same
    // invalid calibration error, while a failing Find raises its own.
    ComPtr<IIntegerList> CalibrationRecord(LONG key) {
        ComPtr<ICalibration> calibration;
        CheckHr(fDevice->get_Calibration(calibration.put()));
        ComPtr<IIntegerList> list;
        if (calibration)
            CheckHr(calibration->Find(key, list.put()));
        if (!list)
            RaiseCOMError(CC_STIMULUS, OC_INVALID_DEVICECAL);
        return list;
    }
    // As the other Pelagon PSLs read it: an empty record fails with the list's own error.
    LONG FirstOf(LONG key) {
        LONG value = 0;
        CheckHr(CalibrationRecord(key)->get_FirstItem(&value));
        return value;
    }
};

const com::module::ClassTable classes{
    {
        com::module::ApartmentClass(
            CLSID_PelagonStimulusModulePsl, &TPelagonStimulusModulePsl::CreateInstance,
            PROGID_PelagonStimulusModulePsl, LIBID_MarlixPelagonStimulusModulePsl),
    },
    {},
    nullptr,
    {
        {IPelagonStimulusModulePsl::iid, "IPelagonStimulusModulePsl"},
    },
    {LIBID_MarlixPelagonStimulusModulePsl, "1.0", "MarlixPelagonStimulusModulePsl"}};

} // namespace
} // namespace marlix

static const CLSID kPslOrder[] = {CLSID_PelagonStimulusModulePsl};
// The exports include DllUnregisterServer, which takes the class out of the PSL category again.
MARLIX_PSL_LIBRARY_EXPORTS(kPslOrder)
