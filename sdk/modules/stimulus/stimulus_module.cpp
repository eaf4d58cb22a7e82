// TStimulusModule and TQuentaStimulusModule: the stimulus calls, their checks, the tone's
// state between the two submits, and compare.
#include "modules/stimulus/stimulus_module.h"

#include <chrono>

#include "com/errorinfo.h"
#include "com/module.h"
#include "core/model/base_module.h"
#include "modules/feature_base/property_access.h"
#include "timing/clock.h"

namespace marlix {
namespace {

// Implements the public calls once and leaves checks and playing to the derived class. The extra
// interfaces are passed on to TBaseModule, so a derived module adds its own without repeating that
// plumbing.
template <class Derived, class... Interfaces>
class TStimulusModule : public TBaseModule<Derived, Interfaces..., IStimulusModule> {
    using Base = TBaseModule<Derived, Interfaces..., IStimulusModule>;

public:
    // The Do functions return nothing and report failure by throwing; Guard turns the outcome into
    // the HRESULT the caller gets.
    HRESULT Stimulate(LONG time, LONG frequency, LONG level) override {
        return this->Guard(IStimulusModule::iid, [&] { DoStimulate(time, frequency, level); });
    }
    HRESULT BinStimulate(LONG time, LONG firstBinNum, LONG numBins, LONG level) override {
        return this->Guard(IStimulusModule::iid,
                           [&] { DoBinStimulate(time, firstBinNum, numBins, level); });
    }

protected:
    TStimulusModule() = default;

    virtual void DoStimulate(LONG time, LONG frequency, LONG level) = 0;
    virtual void DoBinStimulate(LONG time, LONG firstBinNum, LONG numBins, LONG level) = 0;

    GUID DoGetGuid() override { return CLSID_StimulusModule; }
    // Each level adds its own interface to the answer of its base, so dropping the base call would
    // hide the inherited interfaces.
    bool DoIsImplemented(const IID& iid) override {
        return Base::DoIsImplemented(iid) || iid == IStimulusModule::iid;
    }
};

// Keeps the last stimulus in its fields. DoSubmitData takes no arguments, so the fields must be
// complete before Play calls it.
class TQuentaStimulusModule final
    : public TStimulusModule<TQuentaStimulusModule, IQuentaStimulusModule> {
    using Base = TStimulusModule<TQuentaStimulusModule, IQuentaStimulusModule>;
    using Q = IQuentaStimulusModule;

public:
    static constexpr const char* kProgId = PROGID_QuentaStimulusModule;

    HRESULT get_FirstBinNum(LONG* out) override { return CopyOut(out, fFirstBinNum); }
    HRESULT get_Level(LONG* out) override { return CopyOut(out, fLevel); }
    HRESULT get_NumBins(LONG* out) override { return CopyOut(out, fNumBins); }
    // The flag is held as a C++ bool and converted on the way out; a null pointer gives E_POINTER.
    HRESULT get_StimEnable(VARIANT_BOOL* out) override {
        if (!out)
            return E_POINTER;
        *out = ToVariantBool(fStimEnable);
        return S_OK;
    }
    HRESULT get_Frequency(LONG* out) override { return CopyOut(out, fFrequency); }

protected:
    GUID DoGetGuid() override { return CLSID_QuentaStimulusModule; }
    bool DoIsImplemented(const IID& iid) override {
        return Base::DoIsImplemented(iid) || iid == Q::iid;
    }

    // All checks come before the first assignment, so a refused call changes no field and submits
    // nothing. The bin fields keep the values of an earlier bin stimulus.
    void DoStimulate(LONG time, LONG frequency, LONG level) override {
        CheckTime(time);
        if (frequency < MIN_STIMFREQ || frequency > MAX_STIMFREQ)
            RaiseCOMError(CC_STIMULUS, OC_INVALID_FREQ);
        CheckLevel(level);
        fFrequency = frequency;
        fLevel = level;
        Play(time);
    }
    // The bins may reach the channel count itself (bins 0 .. channels).
    void DoBinStimulate(LONG time, LONG firstBinNum, LONG numBins, LONG level) override {
        // Checked before the device is asked, so a bad time is reported even when no device is
        // attached.
        CheckTime(time);
        const LONG channels = DeviceChannels();
        if (firstBinNum < 0 || firstBinNum >= channels)
            RaiseCOMError(CC_STIMULUS, OC_INVALID_FIRSTBIN);
        // With 16 channels and firstBinNum 15, two bins end at 15 + 2 - 1 = 16 and pass this last
        // test, while three end at 17 and are refused. The count is limited before it enters the
        // sum.
        if (numBins < 1 || numBins > MAX_NUM_STIMULUS_BINS || firstBinNum + numBins - 1 > channels)
            RaiseCOMError(CC_STIMULUS, OC_INVALID_NUMBINS);
        CheckLevel(level);
        // Replaces the frequency of an earlier tone, which does not apply to a stimulus given by
        // bins.
        fFrequency = -1;
        fFirstBinNum = firstBinNum;
        fNumBins = numBins;
        fLevel = level;
        Play(time);
    }

    // A source without this interface raises an error instead of comparing as unequal, even if the
    // base has already found a difference. After the first difference the remaining properties are
    // no longer read.
    bool DoEqualTo(IBaseModule* source) override {
        bool result = Base::DoEqualTo(source);
        ComPtr<Q> s = QueryAs<Q>(source);
        if (!s)
            RaiseCOMError(CC_STIMULUS, OC_INCOMPATIBLE_PARAM);
        result = result && ReadProperty(s.get(), &Q::get_FirstBinNum) == fFirstBinNum;
        result = result && ReadProperty(s.get(), &Q::get_Level) == fLevel;
        result = result && ReadProperty(s.get(), &Q::get_NumBins) == fNumBins;
        // IsTrue reduces the other side's VARIANT_BOOL to a truth value, so 1 and -1 both match
        // true.
        result = result && IsTrue(ReadProperty(s.get(), &Q::get_StimEnable)) == fStimEnable;
        result = result && ReadProperty(s.get(), &Q::get_Frequency) == fFrequency;
        return result;
    }

private:
    static void CheckTime(LONG time) {
        if (time < MIN_STIMTIME || time > MAX_STIMTIME)
            RaiseCOMError(CC_STIMULUS, OC_INVALID_TIME);
    }
    static void CheckLevel(LONG level) {
        if (level < MIN_STIMLEVEL || level > MAX_STIMLEVEL)
            RaiseCOMError(CC_STIMULUS, OC_INVALID_LEVEL);
    }
    // Asks the device on each call instead of keeping the count. A missing PSL and a missing
    // device raise different errors, and the pointer is tested even after get_Device succeeds.
    LONG DeviceChannels() {
        if (!fPSL)
            RaiseCOMError(CC_STIMULUS, OC_MISSING_PSL);
        ComPtr<IDevice> device;
        CheckHr(fPSL->get_Device(device.put()));
        if (!device)
            RaiseCOMError(CC_STIMULUS, OC_MISSING_DEVICE);
        LONG channels = 0;
        CheckHr(device->get_NumChannels(&channels));
        return channels;
    }

    // On, the tone's time, off. A switch-on that fails may have reached the instrument in
    // part, so the switch-off still goes out; the first error is the one reported.
    void Play(LONG time) {
        fStimEnable = true;
        try {
            DoSubmitData();
        } catch (...) {
            // The error object of the failure travels on past the switch-off's own.
            ComPtr<IErrorInfo> failure;
            // GetErrorInfo also clears the thread's error object, so it has to be kept here before
            // the second submit can set another.
            GetErrorInfo(0, failure.put());
            fStimEnable = false;
            try {
                DoSubmitData();
            } catch (...) {
            }
            SetErrorInfo(0, failure.get());
            // Rethrows the first failure: an exception from the switch-off was already swallowed
            // by the inner handler.
            throw;
        }
        // Blocks the caller for the whole tone, so Stimulate and BinStimulate return only after
        // the switch-off was submitted.
        timing::sleep_for(std::chrono::milliseconds(time));
        fStimEnable = false;
        DoSubmitData();
    }

    LONG fFirstBinNum = 0;
    LONG fNumBins = 0;
    LONG fLevel = 0;
    LONG fFrequency = 0;
    // True only while Play runs; each way out of it leaves false.
    bool fStimEnable = false;
};

// Only the derived class can be created from this library; CLSID_StimulusModule, the base
// template's answer in DoGetGuid, has no entry.
const com::module::ClassTable classes{
    {
        com::module::ApartmentClass(CLSID_QuentaStimulusModule,
                                    &TQuentaStimulusModule::CreateInstance,
                                    PROGID_QuentaStimulusModule, LIBID_MarlixStimulusModule),
    },
    {},
    nullptr,
    {
        {IStimulusModule::iid, "IStimulusModule"},
        {IQuentaStimulusModule::iid, "IQuentaStimulusModule"},
    },
    {LIBID_MarlixStimulusModule, "1.0", "MarlixStimulusModule"}};

} // namespace
} // namespace marlix

COM_MODULE_EXPORTS()
