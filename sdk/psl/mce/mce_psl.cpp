// TPelagonMceModulePsl: the MCE module's parameters as the DSP's fixed-point words and as its
// profile-table record.
#include "psl/mce/mce_psl.h"

#include <cmath>
#include <span>
#include <vector>

#include "modules/mce/mce_module.h"
#include "psl/framework/psl_registration.h"
#include "psl/pelagon_base/pelagon_psl_base.h"

namespace marlix {
namespace {

// Threshold shapes over the frequency bands, in dB, by channel count, in single precision:
// 7.2f is not 7.2, and a threshold near a half step rounds by the difference.
constexpr float CShape16[] = {10.0f, 7.2f, 0.3f, -9.0f, -12.0f, -12.8f, -13.8f, -11.9f};
// The number of entries is also the number of bands: 8, 10 and 14 for 16, 32 and 64 channels.
// MCEExpansionThresholds lays out the channels by it, so a table's length cannot change alone.
constexpr float CShape32[] = {7.0f, 11.8f, 8.5f, 5.3f, 3.3f, -5.9f, -9.0f, -9.8f, -10.8f, -8.9f};
constexpr float CShape64[] = {7.0f, 7.0f, 11.8f, 11.8f, 8.5f,  8.5f,  5.3f,
                              5.3f, 6.3f, -2.9f, -6.0f, -6.8f, -7.8f, -5.9f};

// Four words precede the thresholds in block 1, so eight of them fill its 12 words and the other
// six go to block 2.
constexpr LONG kThresholdWords = 14;
constexpr LONG kBlock1Thresholds = 8;
// The largest 19-bit value. With the factor 0.25 in MCEExpansionRatio, a ratio of 0.2 gives (5 -
// 1) / 4 = 1, exactly full scale.
constexpr double kRatioScaling = 524287;
constexpr double kThresholdScaling = 4096;

// Appends value's low 8 bits plus 256 times high's low 8 bits as one item.
void DoAddCompressedItems(LONG low, LONG high, IIntegerList* list) {
    // Threshold 55 and ratio 70 pack to 55 + 70 * 256 = 17975. Masking keeps either value from
    // spilling into the other, at the price of any bits above the eighth.
    CheckHr(list->Add((low & 0xFF) + 256 * (high & 0xFF)));
}

} // namespace

// The formulas of the PSL, on plain numbers.
namespace mce {

// dB per update of a time constant of timeConstantMs for n channels and ratio r.
inline double MCETimeConstantGainStepDb(double timeConstantMs, LONG n, LONG sampleRate, double r) {
    // The double on the left keeps n / sampleRate from being an integer division, which would give
    // 0. With 32 channels, 16000 Hz, ratio 0.7 and 20 ms: 8.714 * 32 / 16000 / 0.02 = 0.871 dB.
    // Above a ratio of about 0.926 the result is negative.
    return ((1.0 / r - 1.0) * 25.0 - 2.0) * n / sampleRate / (timeConstantMs / 1000.0);
}
inline double MCEExpansionRatio(double compRatio, double scaling) {
    return (1.0 / compRatio - 1.0) * (scaling * 0.25);
}

} // namespace mce

namespace {

// Reads the parent module afresh for each value and keeps no copy of its settings, so words and
// records follow the module's current state.
class TPelagonMceModulePsl final
    : public TPelagonModuleControlBaseProfilePsl<TPelagonMceModulePsl, IPelagonMceModulePsl> {
    using Base = TPelagonModuleControlBaseProfilePsl<TPelagonMceModulePsl, IPelagonMceModulePsl>;
    using M = IQuentaMCEModule;

public:
    static constexpr const char* kProgId = PROGID_PelagonMceModulePsl;
    LONG GetClassCode() override { return CC_MCE_PSL; }

    double MCEOffsetGainStepDb() {
        return mce::MCETimeConstantGainStepDb(Long(&M::get_Offset), NumChannels(),
                                              getSampleRateHz(), Ratio());
    }
    double MCEOnsetGainStepDb() {
        return -mce::MCETimeConstantGainStepDb(Long(&M::get_Onset), NumChannels(),
                                               getSampleRateHz(), Ratio());
    }
    LONG getWord2_Offset() {
        // A step of 0.871 dB becomes 0.871 * 4096 / 3.01, rounded to 1186. At ratio 1 the step is
        // negative and the lower limit makes it 0.
        return ClipToLimits(StandardRound(MCEOffsetGainStepDb() * 4096 / 3.01), 0, 0x7FFFF);
    }
    LONG getWord3_Onset() {
        // The upper limit is -1, not 0, so an onset step stays negative even at ratio 1, where the
        // formula turns positive.
        return ClipToLimits(StandardRound(MCEOnsetGainStepDb() * 4096 / 3.01), -0x80000, -1);
    }
    LONG getWord4_ExpansionRatio() {
        return StandardRound(mce::MCEExpansionRatio(Ratio(), kRatioScaling));
    }
    // The band thresholds padded with zeros to 14 words.
    std::vector<LONG> getWords5To18_ExpansionThresholds() {
        std::vector<LONG> words = MCEExpansionThresholds();
        words.resize(kThresholdWords, 0);
        return words;
    }

protected:
    GUID DoGetGuid() override { return CLSID_PelagonMceModulePsl; }
    GUID DoGetParentGuid() override { return CLSID_QuentaMCEModule; }
    LONG DoGetFirmwareID() override { return PELAGON_FIRMID_MCE; }
    LONG DoGetRecordID() override { return PELAGON_RECORD_MCEMODULE; }

    void Set_Parent(IBaseModule* value) override {
        // Checked before the base sees the value, so a refused module, or null, leaves the earlier
        // parent in place.
        if (!Supports<M>(value))
            RaiseCOMErrorForThisPSL(OC_INCOMPATIBLE_PARENT);
        Base::Set_Parent(value);
    }

    // Every word is computed before the first block goes out.
    void DoSubmitData() override {
        Base::DoSubmitData();
        ComPtr<IIntegerList> block1 = CreateList<IIntegerList>();
        CheckHr(block1->Add(getWord1_Enable()));
        // Returning here skips the checks of channel count and gain adjust that computing the
        // thresholds brings.
        if (!Enabled()) {
            CheckHr(
                fDevice->SubmitProtocolData(gcMCEConfigBlock1, padBlockWithZeros(block1.get())));
            return;
        }
        // Computed ahead of the sends because it can raise: a bad gain adjust must not leave the
        // device with a new block 1 and an old block 2.
        const std::vector<LONG> thresholds = getWords5To18_ExpansionThresholds();
        for (LONG w : {getWord2_Offset(), getWord3_Onset(), getWord4_ExpansionRatio()})
            CheckHr(block1->Add(w));
        ComPtr<IIntegerList> block2 = CreateList<IIntegerList>();
        for (size_t i = 0; i < thresholds.size(); ++i)
            CheckHr((i < kBlock1Thresholds ? block1 : block2)->Add(thresholds[i]));
        padBlockWithZeros(block1.get());
        padBlockWithZeros(block2.get());
        CheckHr(fDevice->SubmitProtocolData(gcMCEConfigBlock1, block1.get()));
        CheckHr(fDevice->SubmitProtocolData(gcMCEConfigBlock2, block2.get()));
    }

    ComPtr<IIntegerList> DoGetRecordData() override {
        ValidateDependencies();
        return MCEGetRecordData();
    }
    void DoSetRecordData(IIntegerList* value) override {
        Base::DoSetRecordData(value);
        MCESetRecordData(value);
    }

private:
    ComPtr<M> Module() {
        ComPtr<M> m = QueryAs<M>(fParent.get());
        if (!m)
            RaiseCOMErrorForThisPSL(OC_INCOMPATIBLE_PARENT);
        return m;
    }
    LONG Long(HRESULT (M::*get)(LONG*)) {
        LONG v = 0;
        CheckHr((Module().get()->*get)(&v));
        return v;
    }
    float Ratio() {
        float v = 0;
        CheckHr(Module()->get_CompRatio(&v));
        return v;
    }
    bool Enabled() {
        return GetBool([&](VARIANT_BOOL* b) { return Module()->get_Enabled(b); });
    }

    // An empty span marks a channel count without a table, such as 24, 0 or -16; the caller must
    // test for it.
    static std::span<const float> Shape(LONG n) {
        switch (n) {
        case 16:
            return CShape16;
        case 32:
            return CShape32;
        case 64:
            return CShape64;
        default:
            return {};
        }
    }

    // The gain adjust of the profile's amplification module, one entry per channel.
    std::vector<LONG> GainAdjust(LONG n) {
        ComPtr<IAmplificationModule> amplification = ProfileAmplification(Module().get());
        ComPtr<IIntegerList> list;
        CheckHr(amplification->get_GainAdjust(list.put()));
        LONG count = 0;
        // A null list counts as 0 entries and is refused like any other wrong length, since the
        // loop below reads exactly n entries.
        if (list)
            CheckHr(list->get_Count(&count));
        if (count != n)
            RaiseCOMErrorForThisPSL(OC_INVALID_GAINADJUST);
        // n is positive here, because the caller has already found a band table for it.
        std::vector<LONG> out(static_cast<size_t>(n));
        for (LONG i = 0; i < n; ++i)
            CheckHr(list->get_Items(i, &out[static_cast<size_t>(i)]));
        return out;
    }

    // One word per band: the shaped threshold plus the band's calibration, in steps of
    // 3.01 dB / 4096, halves to even.
    std::vector<LONG> MCEExpansionThresholds() {
        const LONG n = NumChannels();
        const std::span<const float> shape = Shape(n);
        if (shape.empty())
            RaiseCOMErrorForThisPSL(OC_INVALID_NUMBINS);
        const auto bands = static_cast<LONG>(shape.size());
        const double threshold = Long(&M::get_Threshold);
        std::vector<double> lShpThresh;
        // The logarithm takes 15.05 dB off at 32 channels: 55 - 15.05 + 7.0 = 46.95 dB for band 0,
        // a word of 63887 if calibration and gain adjust are zero.
        for (float s : shape)
            lShpThresh.push_back(threshold - 10.0 * std::log10(static_cast<double>(n)) + s);

        const std::vector<LONG> gainAdjust = GainAdjust(n);
        auto cal = [&](LONG k) -> double {
            return getOutputCalIncludingOffsetForChannel(k) -
                   getGainCalIncludingOffsetForChannel(k);
        };
        const double eighth = n / 8.0;
        // The first n / 8 bands hold one channel each: 2, 4 or 8 of them.
        const LONG singles = RoundHalfEven(eighth);
        std::vector<double> lThreshCal;
        for (LONG j = 0; j < bands; ++j) {
            if (j < singles) {
                lThreshCal.push_back(cal(j) - gainAdjust[static_cast<size_t>(j)]);
                continue;
            }
            // With 32 channels, band 4 starts at (4 + 1 - 4) * 4 = 4 and covers channels 4 to 7.
            // The last band is twice as wide: band 9 starts at 24 and runs to 31, so the bands use
            // every channel once.
            const LONG first = RoundHalfEven((j + 1 - eighth) * eighth);
            const LONG length = RoundHalfEven(j == bands - 1 ? n / 4.0 : eighth);
            double calSum = 0;
            double adjustSum = 0;
            for (LONG k = first; k < first + length; ++k) {
                if (k < 0 || k >= n)
                    RaiseCOMErrorForThisPSL(OC_INVALID_NUMBINS);
                calSum += cal(k);
                adjustSum += gainAdjust[static_cast<size_t>(k)];
            }
            lThreshCal.push_back(calSum / length - adjustSum / length);
        }
        std::vector<LONG> words;
        for (LONG i = 0; i < bands; ++i)
            words.push_back(RoundHalfEven(
                (lShpThresh[static_cast<size_t>(i)] + lThreshCal[static_cast<size_t>(i)]) *
                kThresholdScaling / 3.01));
        return words;
    }

    ComPtr<IIntegerList> MCEGetRecordData() {
        ComPtr<IIntegerList> record = CreateList<IIntegerList>();
        // The ratio travels as whole hundredths: 0.7 is stored as 70, and finer steps are lost.
        DoAddCompressedItems(Long(&M::get_Threshold), StandardRound(Ratio() * 100.0), record.get());
        CheckHr(record->Add(Long(&M::get_Onset)));
        CheckHr(record->Add(Long(&M::get_Offset)));
        return record;
    }

    // A record of the wrong length leaves the module as it is; a value outside a setter's
    // range fails there, after the puts before it.
    void MCESetRecordData(IIntegerList* value) {
        LONG count = 0;
        if (value)
            CheckHr(value->get_Count(&count));
        if (count != MCE_RECORD_WORDS)
            RaiseCOMErrorForThisPSL(OC_INVALID_PROFILE_TABLE);
        // All three words are read before the first put, so a failing read changes nothing in the
        // module.
        LONG w[MCE_RECORD_WORDS] = {};
        for (LONG i = 0; i < MCE_RECORD_WORDS; ++i)
            CheckHr(value->get_Items(i, &w[i]));
        ComPtr<M> m = Module();
        // 17975 splits into 55, the threshold, and 70, the ratio 0.7. With a record {25 + 50 *
        // 256, 501, 2} the onset is refused when threshold 25 and ratio 0.5 are already set.
        CheckHr(m->put_Threshold(DecompressLowByte(w[0], false)));
        CheckHr(m->put_CompRatio(static_cast<float>(DecompressHighByte(w[0], false) / 100.0)));
        CheckHr(m->put_Onset(w[1]));
        CheckHr(m->put_Offset(w[2]));
    }
};

// The ids repeat what kProgId and DoGetGuid report, so a change to one must be made in both
// places.
const com::module::ClassTable classes{
    {
        com::module::ApartmentClass(CLSID_PelagonMceModulePsl,
                                    &TPelagonMceModulePsl::CreateInstance,
                                    PROGID_PelagonMceModulePsl, LIBID_MarlixPelagonMceModulePsl),
    },
    {},
    nullptr,
    {
        {IPelagonMceModulePsl::iid, "IPelagonMceModulePsl"},
    },
    {LIBID_MarlixPelagonMceModulePsl, "1.0", "MarlixPelagonMceModulePsl"}};

} // namespace
} // namespace marlix

static const CLSID kPslOrder[] = {CLSID_PelagonMceModulePsl};
MARLIX_PSL_LIBRARY_EXPORTS(kPslOrder)
