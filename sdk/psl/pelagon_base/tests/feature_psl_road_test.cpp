// The feature PSLs on the whole road: pairing with the firmware's feature modules, the words
// of each command as the virtual chip received them (worked values, and formulas computed here
// a second way), the gain adjusts, the records written to the instrument and read back, and the
// live commands of the adaptive microphone and the feedback suppression.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "psl/pelagon_base/tests/feature_road.h"
#include "telvex/protocol/sda.h"

using namespace pslroad;
using marlix::QueryAs;

namespace {

// Mic delay 30 us (0.48 samples at 16 kHz), mic sensitivity 1.5 dB.
Calibration FeatureCalibration(int channels) {
    Calibration c = VaryingCalibration(channels);
    // In units of 100 ns. The delay word that the directional microphones share becomes 0.48 x
    // 524288 = 251658.24, sent as 251658.
    c.micDelay = 300;
    // In tenths of a dB: 10^(15 / 200) x 262144 = 311558.7, so the mic match word is 311559.
    c.micSense = 15;
    return c;
}

// Passes the address of a local copy, so whatever the call does to that pointer leaves the
// caller's own untouched. A null item is allowed and reaches the PSL as an empty item, which
// differs from a null address.
HRESULT Execute(ILiveControl* live, ILiveControlItem* item) {
    ILiveControlItem* p = item;
    return live->ExecuteCommand(&p);
}

// One feature and what it is recognised by: the command number its words arrive under, and the
// component code that its PSL's failures carry. The tests also use command 95 to single out FBC,
// the one feature with expectations of its own.
struct Feature {
    const char* name;
    CLSID module;
    CLSID psl;
    int command;
    uint32_t pslCode;
};

const Feature kFeatures[] = {
    {"ADM", CLSID_QuentaADMModule, CLSID_PelagonAdmModulePsl, 47, 0x6600u},
    {"FDM", CLSID_QuentaFDMModule, CLSID_PelagonFdmModulePsl, 79, 0x6D00u},
    {"MM", CLSID_QuentaMMModule, CLSID_PelagonMmModulePsl, 111, 0x6F00u},
    {"OC", CLSID_QuentaOCModule, CLSID_PelagonOcModulePsl, 127, 0x7E00u},
    {"INR", CLSID_QuentaINRModule, CLSID_PelagonInrModulePsl, 63, 0x7B00u},
    {"AFS", CLSID_QuentaAFSModule, CLSID_PelagonAfsModulePsl, 159, 0x7300u},
    {"FBC", CLSID_QuentaFBCModule, CLSID_PelagonFbcModulePsl, 95, 0x7100u},
};

// Adds module access and a second calculation of the expected words to the road. The formulas use
// literal numbers and the fixture's calibration_, not the library's helpers, so a changed constant
// or helper there shows up as a wrong word. device_ is made public because the case lambdas reach
// it through a FeaturePslRoad reference, and a test body, being a subclass, may not use a
// protected member that way.
class FeaturePslRoad : public FeatureRoad {
public:
    using FeatureRoad::device_;

    template <class I>
    ComPtr<I> Module(const CLSID& clsid, IProfile* profile = nullptr) {
        // Without a profile the live one is asked for on each call, so no module is held over from
        // an earlier Connect.
        ComPtr<IProfile> live = profile ? ComPtr<IProfile>(profile) : Live();
        ComPtr<I> m = ModuleOf<I>(live.get(), clsid);
        // EXPECT rather than ASSERT, because a fatal assertion can only return from a void
        // function. A missing module is recorded here and handed back as null.
        EXPECT_TRUE(m);
        return m;
    }
    template <class I>
    ComPtr<IProfilePsl> PslOf(const ComPtr<I>& module) {
        ComPtr<IBasePSL> psl;
        EXPECT_EQ(module->get_PSL(psl.put()), S_OK);
        // Null when the PSL is not a profile PSL; callers use the result without a further check.
        return QueryAs<IProfilePsl>(psl.get());
    }
    void Enable(const CLSID& clsid, bool on = true) {
        ComPtr<IProfileModule> m = Module<IProfileModule>(clsid);
        // A failure here leaves Enable but not the test that called it, unless the call is wrapped
        // in ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(m->put_Enabled(on ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
    }
    Words GainAdjust() {
        ComPtr<IIntegerList> g;
        EXPECT_EQ(Quenta(Live().get())->get_GainAdjust(g.put()), S_OK);
        return haltest::ValuesOf(g.get());
    }

    // ---- the formulas, computed here ----
    double Average(const std::vector<LONG>& list, LONG offset, int channels) const {
        // Integer division, as in IndexOfFrequency: 16 channels average items 1 to 11, 32 channels
        // items 2 to 22. Both ends are included, hence the + 1 in the divisor. The offset is added
        // once, after the division.
        const int lo = 500 * channels / 8000;
        const int hi = 5500 * channels / 8000;
        double sum = 0;
        for (int i = lo; i <= hi; ++i)
            sum += list[static_cast<size_t>(i)];
        return sum / (hi - lo + 1) + offset;
    }
    LONG Knee(double threshold, double multiplier, int channels) const {
        // Written out instead of taken from the platform's constants, so that a change there fails
        // the tests. Any count other than 16 or 32 gets 9.
        const int compensation = channels == 16 ? 5 : channels == 32 ? 7 : 9;
        const double out = Average(calibration_.output, calibration_.outputRef, channels);
        const double gain = Average(calibration_.gain, calibration_.gainRef, channels);
        return Round(((out + threshold - gain) / 3.01 - compensation) * multiplier);
    }
    // Worked: 5 ms is 80 samples, so 1 - 32 / 80 = 0.6 and the word is 314573; 20 ms gives 0.9 and
    // 471859; 200 ms gives 0.99 and 519045.
    static LONG FeedbackGain(double ms) { return Round((1 - 32 / (16000 * ms / 1000)) * 524288); }
    LONG MicMatch() const { return Round(std::pow(10, calibration_.micSense / 200.0) * 262144); }
    LONG Omniscale() const { return Round(16000 * (calibration_.micDelay / 1e7) * 524288); }
};

TEST_F(FeaturePslRoad, EveryFeatureIsPairedInEveryProfile) {
    ASSERT_NO_FATAL_FAILURE(Connect(16, FeatureCalibration(16)));
    for (const Feature& f : kFeatures) {
        // Index -1 stands for the live profile, 0 to 3 for the stored ones.
        for (LONG index = -1; index < 4; ++index) {
            ComPtr<IProfile> profile = index < 0 ? Live() : Stored(index);
            ComPtr<IBaseModule> m = ModuleOf<IBaseModule>(profile.get(), f.module);
            ASSERT_TRUE(m) << f.name << " in profile " << index;
            EXPECT_EQ(PslClassOf(m.get()), f.psl) << f.name;
        }
        ComPtr<IProfilePsl> psl = PslOf(ModuleOf<IBaseModule>(Live().get(), f.module));
        LONG v = 0;
        ASSERT_EQ(psl->GetDLLUpdateMax(&v), S_OK);
        EXPECT_EQ(v, f.command == 95 ? 2 : 1) << f.name;
        ASSERT_EQ(psl->GetFirmwareSubType(&v), S_OK);
        EXPECT_EQ(v, 0);
        // A parent of another kind is refused and the parent stays.
        ComPtr<IBaseModule> other = ModuleOf<IBaseModule>(
            Live().get(), f.command == 95 ? CLSID_QuentaAFSModule : CLSID_QuentaFBCModule);
        // FBC is offered the AFS module and the others the FBC module, since a PSL accepts any
        // parent that supports its own module interface and would take its own kind.
        const Failure refused = Fails(psl->put_Parent(other.get()));
        EXPECT_EQ(refused.text, "Incompatible parent module.") << f.name;
        // The failure code is put together from parts: for ADM 0x80020000, 0x6600 and occurrence
        // 39 (0x27) give 0x80026627.
        EXPECT_EQ(refused.hr, 0x80020000u | f.pslCode | 39u) << f.name;
        // Null supports no module interface, so it must be refused with the same code and not
        // clear the parent.
        EXPECT_EQ(Fails(psl->put_Parent(nullptr)).hr, refused.hr);
        ComPtr<IBaseModule> parent;
        ASSERT_EQ(psl->get_Parent(parent.put()), S_OK);
        // The parent is recognised by the PSL it is paired with: had one of the refused modules
        // got in, another class id would come back.
        EXPECT_EQ(PslClassOf(parent.get()), f.psl);
    }
}

TEST_F(FeaturePslRoad, ADisabledFeatureSendsTheSingleWordZero) {
    ASSERT_NO_FATAL_FAILURE(Connect(16, FeatureCalibration(16)));
    // Nothing has been enabled since Connect. With word 1 at 0, DoSubmitData skips both
    // AppendWords and AfterWords, so a lone 0 goes out and the gains are not touched.
    ASSERT_EQ(device_->Activate(), S_OK) << com::TakeErrorDescription();
    for (const Feature& f : kFeatures)
        EXPECT_EQ(Received(f.command), OnChip({0})) << f.name;
    EXPECT_EQ(GainAdjust(), Words(16, 0)) << "no gain adjust from a disabled feature";
}

TEST_F(FeaturePslRoad, EachEnabledFeatureSendsItsWords) {
    // One submission and the words it must produce. Both set and words are functions because they
    // need the device and calibration of the Connect made for their case, which do not exist yet
    // when the table is built.
    struct Case {
        const char* what;
        int channels;
        CLSID module;
        std::function<void(FeaturePslRoad&)> set;
        int command;
        std::function<Words(const FeaturePslRoad&)> words;
    };
    using Self = FeaturePslRoad;
    // Returns its argument unchanged, so a case wrapped in it acts like one with a bare lambda.
    auto put = [](auto setter) { return setter; };
    const Case cases[] = {
        {"ADM", 16, CLSID_QuentaADMModule, [](Self&) {}, 47,
         [](const Self& t) {
             // The empty set function leaves a new module's values, here the threshold of 65 that
             // the record test also finds.
             return Words{1, t.Omniscale(), 491520, t.Knee(65, 4096, 16), 522240, t.MicMatch()};
         }},
        {"ADM 80 on 32", 32, CLSID_QuentaADMModule, put([](Self& t) {
             ASSERT_EQ(t.Module<IQuentaADMModule>(CLSID_QuentaADMModule)->put_ADMOmniThresh(80),
                       S_OK);
         }),
         47,
         [](const Self& t) {
             // Two things change against the first case: the threshold, and the channel count,
             // which moves the averaged range to items 2 to 22 and the compensation to 7.
             return Words{1, t.Omniscale(), 491520, t.Knee(80, 4096, 32), 522240, t.MicMatch()};
         }},
        {"FDM 4", 16, CLSID_QuentaFDMModule, [](Self&) {}, 79,
         [](const Self& t) {
             // The last word does not follow the order of the patterns: 1 gives 0, 2 gives 262144,
             // 3 gives 131072 and 4, a new module's value, gives 196608. Hence a case for each.
             return Words{1, t.Omniscale(), 491520, t.MicMatch(), 196608};
         }},
        {"FDM 1", 16, CLSID_QuentaFDMModule,
         [](Self& t) {
             ASSERT_EQ(t.Module<IQuentaFDMModule>(CLSID_QuentaFDMModule)->put_PolarPattern(1),
                       S_OK);
         },
         79,
         [](const Self& t) {
             return Words{1, t.Omniscale(), 491520, t.MicMatch(), 0};
         }},
        {"FDM 2", 16, CLSID_QuentaFDMModule,
         [](Self& t) {
             ASSERT_EQ(t.Module<IQuentaFDMModule>(CLSID_QuentaFDMModule)->put_PolarPattern(2),
                       S_OK);
         },
         79,
         [](const Self& t) {
             return Words{1, t.Omniscale(), 491520, t.MicMatch(), 262144};
         }},
        {"FDM 3", 16, CLSID_QuentaFDMModule,
         [](Self& t) {
             ASSERT_EQ(t.Module<IQuentaFDMModule>(CLSID_QuentaFDMModule)->put_PolarPattern(3),
                       S_OK);
         },
         79,
         [](const Self& t) {
             return Words{1, t.Omniscale(), 491520, t.MicMatch(), 131072};
         }},
        // Telecoil 4 dB, scale -6: 10^(-10/20) x 2^19.
        {"MM -6", 16, CLSID_QuentaMMModule, [](Self&) {}, 111,
         [](const Self&) {
             // -6 - 4 = -10 dB, and 0.316228 x 524288 = 165794.4.
             return Words{1, 165794};
         }},
        {"OC", 16, CLSID_QuentaOCModule, [](Self&) {}, 127,
         [](const Self& t) {
             // A new module has ratio 3.0, and (1 - 1 / 3) x 524288 = 349525.3. Attack and release
             // are both 5 ms here, so this case cannot tell their words apart; the INR cases can.
             return Words{1, FeedbackGain(5), FeedbackGain(5), t.Knee(65, 2048, 16), 349525};
         }},
        {"OC ratio 1", 16, CLSID_QuentaOCModule,
         [](Self& t) {
             ASSERT_EQ(t.Module<IQuentaOCModule>(CLSID_QuentaOCModule)->put_CompRatio(1.0f), S_OK);
         },
         127,
         [](const Self& t) {
             return Words{1, FeedbackGain(5), FeedbackGain(5), t.Knee(65, 2048, 16), 0};
         }},
        {"INR", 16, CLSID_QuentaINRModule, [](Self&) {}, 63,
         [](const Self& t) {
             // Release (20 ms) comes before attack (200 ms) in the command, while the record holds
             // attack first. The ratio 0.7 is written as a float because the module keeps it in
             // single precision.
             return Words{1, FeedbackGain(20), FeedbackGain(200), t.Knee(45, 2048, 16),
                          Round((1 / 0.7f - 1) * 131072)};
         }},
        {"INR 0.5", 16, CLSID_QuentaINRModule,
         [](Self& t) {
             ASSERT_EQ(t.Module<IQuentaINRModule>(CLSID_QuentaINRModule)->put_CompRatio(0.5f),
                       S_OK);
         },
         63,
         [](const Self& t) {
             // 1 / 0.5 - 1 = 1, so the word is exactly one unit of 131072.
             return Words{1, FeedbackGain(20), FeedbackGain(200), t.Knee(45, 2048, 16), 131072};
         }},
        {"INR 0.2 limited to 19 bits", 16, CLSID_QuentaINRModule,
         [](Self& t) {
             ASSERT_EQ(t.Module<IQuentaINRModule>(CLSID_QuentaINRModule)->put_CompRatio(0.2f),
                       S_OK);
         },
         63,
         [](const Self& t) {
             // 1 / 0.2 - 1 = 4 would give 4 x 131072 = 524288, one more than 19 bits hold, so the
             // word stops at 524287.
             return Words{1, FeedbackGain(20), FeedbackGain(200), t.Knee(45, 2048, 16), 524287};
         }},
        {"INR 1.0", 16, CLSID_QuentaINRModule,
         [](Self& t) {
             ASSERT_EQ(t.Module<IQuentaINRModule>(CLSID_QuentaINRModule)->put_CompRatio(1.0f),
                       S_OK);
         },
         63,
         [](const Self& t) {
             return Words{1, FeedbackGain(20), FeedbackGain(200), t.Knee(45, 2048, 16), 0};
         }},
        {"AFS on 16", 16, CLSID_QuentaAFSModule, [](Self&) {}, 159,
         [](const Self&) {
             // Bins of 500 Hz: the low end 2500 / 500 = 5, the range (6500 - 2500) / 500 = 8, and
             // 12 x 16000 / 16 = 12000.
             return Words{1, 5, 8, 12000, 2};
         }},
        // Bins of 250 Hz: 2500 / 250, 4000 / 250, 12 x 16000 / 32.
        {"AFS on 32", 32, CLSID_QuentaAFSModule, [](Self&) {}, 159,
         [](const Self&) {
             return Words{1, 10, 16, 6000, 2};
         }},
        {"FBC without a bulk delay", 16, CLSID_QuentaFBCModule, [](Self&) {}, 95,
         [](const Self&) {
             return Words{1, 6};
         }},
        {"FBC with the calibration's bulk delay", 16, CLSID_QuentaFBCModule,
         [](Self& t) {
             ComPtr<ICalibration> cal;
             ASSERT_EQ(t.device_->get_Calibration(cal.put()), S_OK);
             // Added to the connected device's own calibration, so the submission finds it without
             // another Connect. Just the first item, 11, may appear in the words; the 3 must not.
             ASSERT_EQ(cal->Add(marlix::PELAGON_CALID_FBC_BULK_DELAY, Ints({11, 3}).get()), S_OK);
         },
         95,
         [](const Self&) {
             return Words{1, 11};
         }},
    };
    for (const Case& c : cases) {
        // Each case connects anew, so no module stays enabled or changed from the case before. The
        // order matters: the module must be enabled and set before Activate sends its words.
        ASSERT_NO_FATAL_FAILURE(Connect(c.channels, FeatureCalibration(c.channels)));
        Enable(c.module);
        ASSERT_NO_FATAL_FAILURE(c.set(*this));
        ASSERT_EQ(device_->Activate(), S_OK) << c.what << com::TakeErrorDescription();
        Words expected;
        // Worked out after Connect, because the formulas read calibration_, which differs between
        // 16 and 32 channels.
        for (LONG w : c.words(*this))
            expected.push_back(Wire(w));
        EXPECT_EQ(Received(c.command), OnChip(expected)) << c.what;
    }
}

TEST_F(FeaturePslRoad, TheMicrophonesAndTheMixedInputAdjustTheGain) {
    // Worked value: telecoil sensitivity 0 and scale -6 give 10^(-0.3) x 2^19 = 262766.
    Calibration flat = FeatureCalibration(16);
    flat.telecoilSense = 0;
    ASSERT_NO_FATAL_FAILURE(Connect(16, flat));
    Enable(CLSID_QuentaMMModule);
    ASSERT_EQ(device_->Activate(), S_OK) << com::TakeErrorDescription();
    EXPECT_EQ(Received(111), OnChip({1, 262766}));
    // The mixed input adjusts by the telecoil sensitivity, here 0, so the gains stay at 0 although
    // the module is enabled.
    EXPECT_EQ(GainAdjust(), Words(16, 0));

    // Mic delay 0.48 samples: 20 log10(1 / 0.48) = 6.4 dB, rounded; once per submission.
    ASSERT_NO_FATAL_FAILURE(Connect(16, FeatureCalibration(16)));
    for (CLSID mic : {CLSID_QuentaADMModule, CLSID_QuentaFDMModule}) {
        Enable(mic);
        // The second submission must give 6 again and not 12: an adjust does not pile up on the
        // one before. The same holds from one microphone to the next, where FDM after ADM still
        // gives 6.
        for (int submit = 0; submit < 2; ++submit) {
            ASSERT_EQ(device_->Activate(), S_OK) << com::TakeErrorDescription();
            EXPECT_EQ(GainAdjust(), Words(16, 6));
        }
    }
    // The mixed input adds the telecoil's 4 dB.
    Enable(CLSID_QuentaMMModule);
    ASSERT_EQ(device_->Activate(), S_OK) << com::TakeErrorDescription();
    // 4 and not 10: the microphones' 6 dB is gone once the mixed input is the one enabled.
    EXPECT_EQ(GainAdjust(), Words(16, 4));

    // A scale above the telecoil's sensitivity: refused, and nothing of the module goes out.
    ASSERT_EQ(Module<IQuentaMMModule>(CLSID_QuentaMMModule)->put_MixedModeScale(5), S_OK);
    // The log is emptied first, so that the check for command 111 below sees this submission alone
    // and not the successful ones before it.
    dsp_.ClearLog();
    EXPECT_EQ(Fails(device_->Activate()),
              (Failure{0x80026F32u, "Invalid MixedModeScale value. Value must be between -20 and "
                                    "20, and not greater than the Telecoil Sensitivity."}));
    // A raise while the words are being built leaves DoSubmitData before both the gain adjust and
    // the sending, so neither may show a trace.
    for (int cmd : DataCommands())
        EXPECT_NE(cmd, 111);
    EXPECT_EQ(GainAdjust(), Words(16, 0)) << "reset for the submission, not adjusted";
}

TEST_F(FeaturePslRoad, RecordsAreTheModulesParametersAndReadBackIntoThem) {
    ASSERT_NO_FATAL_FAILURE(Connect(16, FeatureCalibration(16)));
    struct Case {
        const char* what;
        CLSID module;
        Words record; // worked values of a new module
    };
    // By hand: 7745 = 65 + 30 x 256 (ratio 3.0 in tenths), 17965 = 45 + 70 x 256 (ratio 0.7 in
    // hundredths), 524 = 12 + 2 x 256, and 65530 is -6 as a 16-bit word. After the packed item OC
    // and INR hold attack, then release. FBC has no record and gives an empty list.
    const Case cases[] = {
        {"ADM", CLSID_QuentaADMModule, {65}},
        {"FDM", CLSID_QuentaFDMModule, {4}},
        {"MM", CLSID_QuentaMMModule, {65530}},
        {"OC", CLSID_QuentaOCModule, {7745, 5, 5}},
        {"INR", CLSID_QuentaINRModule, {17965, 200, 20}},
        {"AFS", CLSID_QuentaAFSModule, {524, 2500, 6500}},
        {"FBC", CLSID_QuentaFBCModule, {}},
    };
    for (const Case& c : cases) {
        ComPtr<IProfilePsl> psl = PslOf(Module<IBaseModule>(c.module));
        ComPtr<IIntegerList> record;
        ASSERT_EQ(psl->get_RecordData(record.put()), S_OK) << c.what;
        ASSERT_TRUE(record);
        EXPECT_EQ(haltest::ValuesOf(record.get()), c.record) << c.what;
    }

    // Records put back: the modules' setters take them.
    ComPtr<IQuentaOCModule> oc = Module<IQuentaOCModule>(CLSID_QuentaOCModule);
    // Moved away from the values in the record first; otherwise the checks below would pass even
    // if the record changed nothing.
    ASSERT_EQ(oc->put_KneePoint(30), S_OK);
    ASSERT_EQ(oc->put_CompRatio(9.5f), S_OK);
    ASSERT_EQ(PslOf(oc)->put_RecordData(Ints({7745, 7, 9}).get()), S_OK);
    LONG v = 0;
    float r = 0;
    ASSERT_EQ(oc->get_KneePoint(&v), S_OK);
    EXPECT_EQ(v, 65);
    ASSERT_EQ(oc->get_CompRatio(&r), S_OK);
    // Exact equality holds because Unpack rounds 30 / 10 to one decimal in double and then narrows
    // it to float, which drops any noise in the last digits.
    EXPECT_EQ(r, 3.0f);
    ASSERT_EQ(oc->get_Attack(&v), S_OK);
    EXPECT_EQ(v, 7);
    ComPtr<IQuentaINRModule> inr = Module<IQuentaINRModule>(CLSID_QuentaINRModule);
    ASSERT_EQ(PslOf(inr)->put_RecordData(Ints({45 + 50 * 256, 200, 20}).get()), S_OK);
    ASSERT_EQ(inr->get_CompRatio(&r), S_OK);
    EXPECT_EQ(r, 0.5f);
    ComPtr<IQuentaMMModule> mm = Module<IQuentaMMModule>(CLSID_QuentaMMModule);
    // 65516 is 65536 - 20, so the item must be read back as a signed 16-bit value.
    ASSERT_EQ(PslOf(mm)->put_RecordData(Ints({65516}).get()), S_OK);
    ASSERT_EQ(mm->get_MixedModeScale(&v), S_OK);
    EXPECT_EQ(v, -20);

    // A record the wrong length, or holding a value the module refuses.
    ComPtr<IQuentaADMModule> adm = Module<IQuentaADMModule>(CLSID_QuentaADMModule);
    // The number of items is compared before Unpack, so a record that is too long, too short or
    // null never reaches the module's setters.
    EXPECT_EQ(Fails(PslOf(adm)->put_RecordData(Ints({70, 70}).get())),
              (Failure{0x80026626u, "Invalid ProfileTable."}));
    EXPECT_EQ(Fails(PslOf(oc)->put_RecordData(Ints({7745}).get())).hr, 0x80027E26u);
    EXPECT_EQ(Fails(PslOf(adm)->put_RecordData(nullptr)).hr, 0x80026626u);
    // The length is right here, so the refusal comes from the module's own setter: the code
    // carries 0x6400 and not the PSL's 0x6600, and the old threshold of 65 stays.
    EXPECT_EQ(
        Fails(PslOf(adm)->put_RecordData(Ints({39}).get())),
        (Failure{0x80026425u, "Invalid OmniThresh value. Value must be between 40 and 100."}));
    ASSERT_EQ(adm->get_ADMOmniThresh(&v), S_OK);
    EXPECT_EQ(v, 65);
    ComPtr<IBaseModule> fbc = Module<IBaseModule>(CLSID_QuentaFBCModule);
    // Without a record, any list is ignored instead of measured: both an empty one and one of
    // three items succeed.
    EXPECT_EQ(PslOf(fbc)->put_RecordData(Ints({}).get()), S_OK);
    EXPECT_EQ(PslOf(fbc)->put_RecordData(Ints({1, 2, 3}).get()), S_OK);

    // An AFS range read back upside down is the module's to accept; the next submission's
    // bin count is then negative.
    ComPtr<IQuentaAFSModule> afs = Module<IQuentaAFSModule>(CLSID_QuentaAFSModule);
    ASSERT_EQ(PslOf(afs)->put_RecordData(Ints({12 + 2 * 256, 7000, 1000}).get()), S_OK);
    Enable(CLSID_QuentaAFSModule);
    ASSERT_EQ(device_->Activate(), S_OK) << com::TakeErrorDescription();
    // Bins of 500 Hz: 7000 / 500 = 14 and (1000 - 7000) / 500 = -12, which goes out in its wire
    // form.
    EXPECT_EQ(Received(159), OnChip({1, 14, Wire(-12), 12000, 2}));
}

// The ratio byte of a record rounds the module's own single-precision value times 10 or 100;
// a product rounded to single precision first would turn 11.4999998 into 11.5 and then 12.
TEST_F(FeaturePslRoad, ARecordsRatioByteRoundsTheModulesExactValue) {
    ASSERT_NO_FATAL_FAILURE(Connect(16, FeatureCalibration(16)));
    struct Case {
        const char* what;
        CLSID module;
        float ratio;
        LONG item0; // kneepoint + ratio byte * 256, by hand from the float's exact value
    };
    // The values lie just beside a half on either side: 1.35 and 0.215 must still round up, so
    // plain truncation would fail as well as rounding too early.
    const Case cases[] = {
        {"OC 1.15 (1.14999998 x 10 = 11.4999998)", CLSID_QuentaOCModule, 1.15f, 65 + 11 * 256},
        {"OC 1.05 (1.04999995 x 10 = 10.4999995)", CLSID_QuentaOCModule, 1.05f, 65 + 10 * 256},
        {"OC 1.35 (1.35000002 x 10 = 13.5000002)", CLSID_QuentaOCModule, 1.35f, 65 + 14 * 256},
        {"INR 0.205 (0.204999998 x 100 = 20.4999998)", CLSID_QuentaINRModule, 0.205f,
         45 + 20 * 256},
        {"INR 0.215 (0.215000004 x 100 = 21.5000004)", CLSID_QuentaINRModule, 0.215f,
         45 + 22 * 256},
    };
    for (const Case& c : cases) {
        ComPtr<IBaseModule> module = Module<IBaseModule>(c.module);
        // The ratio's setter belongs to two separate interfaces, so the module id decides which
        // one to ask for.
        if (c.module == CLSID_QuentaOCModule)
            ASSERT_EQ(QueryAs<IQuentaOCModule>(module.get())->put_CompRatio(c.ratio), S_OK);
        else
            ASSERT_EQ(QueryAs<IQuentaINRModule>(module.get())->put_CompRatio(c.ratio), S_OK);
        ComPtr<IIntegerList> record;
        ASSERT_EQ(PslOf(module)->get_RecordData(record.put()), S_OK) << c.what;
        ASSERT_TRUE(record);
        const Words items = haltest::ValuesOf(record.get());
        // Fatal, because the next line indexes the list.
        ASSERT_EQ(items.size(), 3u) << c.what;
        EXPECT_EQ(items[0], c.item0) << c.what;
    }
}

TEST_F(FeaturePslRoad, AProfileWrittenToTheInstrumentReadsBackEqual) {
    // Every feature's record: a table of four blocks, which a framework after revision 260
    // holds.
    ASSERT_NO_FATAL_FAILURE(Connect(16, FeatureCalibration(16), 261));
    ComPtr<IProfile> two = Stored(2);
    ASSERT_EQ(two->put_Enabled(VARIANT_TRUE), S_OK);
    auto in = [&](const CLSID& clsid) { return ModuleOf<IBaseModule>(two.get(), clsid); };
    // These values differ from a new module's, so a record written with defaults would come back
    // unequal. The attack of 300 also exceeds a byte and needs an item to itself.
    ASSERT_EQ(QueryAs<IQuentaADMModule>(in(CLSID_QuentaADMModule).get())->put_ADMOmniThresh(77),
              S_OK);
    ASSERT_EQ(QueryAs<IQuentaOCModule>(in(CLSID_QuentaOCModule).get())->put_CompRatio(4.5f), S_OK);
    ASSERT_EQ(QueryAs<IQuentaOCModule>(in(CLSID_QuentaOCModule).get())->put_Attack(300), S_OK);
    ASSERT_EQ(QueryAs<IQuentaINRModule>(in(CLSID_QuentaINRModule).get())->put_CompRatio(0.35f),
              S_OK);
    ASSERT_EQ(QueryAs<IQuentaMMModule>(in(CLSID_QuentaMMModule).get())->put_MixedModeScale(-13),
              S_OK);
    ASSERT_EQ(QueryAs<IQuentaAFSModule>(in(CLSID_QuentaAFSModule).get())->put_LowFreq(1250), S_OK);
    ASSERT_EQ(QueryAs<IQuentaFDMModule>(in(CLSID_QuentaFDMModule).get())->put_PolarPattern(2),
              S_OK);
    // ADM, FDM and MM are not switched on here, which is why the comparison after the read has to
    // allow for a changed enabled flag.
    for (const CLSID& clsid : {CLSID_QuentaOCModule, CLSID_QuentaINRModule, CLSID_QuentaAFSModule,
                               CLSID_QuentaFBCModule})
        ASSERT_EQ(QueryAs<IProfileModule>(in(clsid).get())->put_Enabled(VARIANT_TRUE), S_OK);
    // Snapshots of each module before the write.
    std::vector<std::pair<CLSID, ComPtr<IBaseModule>>> before;
    for (const Feature& f : kFeatures) {
        ComPtr<IBaseModule> copy;
        // A snapshot is a separate object filled by AssignTo; a pointer to the profile's own
        // module would change with the read and always compare equal.
        ASSERT_EQ(CoCreateInstance(f.module, nullptr, CLSCTX_INPROC_SERVER, IBaseModule::iid,
                                   copy.put_void()),
                  S_OK);
        ASSERT_EQ(in(f.module)->AssignTo(copy.get()), S_OK) << f.name;
        before.emplace_back(f.module, copy);
    }
    ASSERT_EQ(device_->Write(2, VARIANT_FALSE), S_OK) << com::TakeErrorDescription();
    // The instrument must really hold slot 2 before the read, so that what comes back has been
    // through it.
    ASSERT_TRUE(dsp_.slot(2));
    ASSERT_EQ(device_->Read(2), S_OK) << com::TakeErrorDescription();
    for (const auto& [clsid, copy] : before) {
        ComPtr<IBaseModule> now = in(clsid);
        VARIANT_BOOL eq = VARIANT_FALSE;
        ASSERT_EQ(now->EqualTo(copy.get(), &eq), S_OK) << com::TakeErrorDescription();
        // A read marks the modules it found a record for as enabled.
        if (eq == VARIANT_FALSE) {
            // Just the enabled flag is forgiven: it is set on the snapshot and the whole
            // comparison runs again, so a difference in any other compared value still fails.
            ASSERT_EQ(QueryAs<IProfileModule>(copy.get())->put_Enabled(VARIANT_TRUE), S_OK);
            ASSERT_EQ(now->EqualTo(copy.get(), &eq), S_OK);
        }
        EXPECT_EQ(eq, VARIANT_TRUE);
    }
    float r = 0;
    ASSERT_EQ(QueryAs<IQuentaINRModule>(in(CLSID_QuentaINRModule).get())->get_CompRatio(&r), S_OK);
    EXPECT_EQ(r, 0.35f);
}

TEST_F(FeaturePslRoad, TheAdaptiveMicrophonesLiveCommands) {
    ASSERT_NO_FATAL_FAILURE(Connect(16, FeatureCalibration(16)));
    ComPtr<IBaseModule> adm = Module<IBaseModule>(CLSID_QuentaADMModule);
    ComPtr<ILiveControl> live = QueryAs<ILiveControl>(PslOf(adm).get());
    ASSERT_TRUE(live);
    ComPtr<ILiveControlModule> commands;
    ASSERT_EQ(live->GetLiveControlCommands(commands.put()), S_OK);
    // The position in this array is also the command index expected of each item.
    const char* ids[] = {"ADM_FREEZE", "ADM_READ_WEIGHTING", "ADM_RELEASE"};
    ComPtr<ILiveControlItem> items[3];
    for (LONG i = 0; i < 3; ++i) {
        ASSERT_EQ(commands->get_Items(i, items[i].put()), S_OK);
        ASSERT_TRUE(items[i]);
        com::Bstr id;
        ASSERT_EQ(items[i]->get_CommandID(id.put()), S_OK);
        EXPECT_EQ(id.Utf8(), ids[i]);
        LONG index = -1;
        ASSERT_EQ(items[i]->get_CommandIndex(&index), S_OK);
        EXPECT_EQ(index, i);
        ComPtr<IBaseModule> target;
        ASSERT_EQ(items[i]->get_Target(target.put()), S_OK);
        EXPECT_TRUE(marlix::SameObject(target.get(), adm.get()));
        // Of the three commands only the read of the weighting takes a list of doubles.
        EXPECT_EQ(static_cast<bool>(QueryAs<ILiveControlDoublesItem>(items[i].get())), i == 1);
    }

    // Starts as true, so a get_Keylock that wrote nothing would fail the check below.
    VARIANT_BOOL keylock = VARIANT_TRUE;
    // Off beforehand, so a command that simply left the lock on would be caught.
    ASSERT_EQ(hal_->put_Keylock(VARIANT_FALSE), S_OK);
    ASSERT_EQ(Execute(live.get(), items[0].get()), S_OK) << com::TakeErrorDescription();
    EXPECT_TRUE(simpelagon::AdmFrozen(dsp_));
    ASSERT_EQ(Execute(live.get(), items[2].get()), S_OK);
    EXPECT_FALSE(simpelagon::AdmFrozen(dsp_));
    ASSERT_EQ(hal_->get_Keylock(&keylock), S_OK);
    EXPECT_EQ(keylock, VARIANT_FALSE);

    // The weighting as a polar pattern: half (262144) gives |0.5 + 0.5 cos a|; a reply above
    // 2^19 is omnidirectional weight 0, |cos a|.
    ComPtr<ILiveControlDoublesItem> read = QueryAs<ILiveControlDoublesItem>(items[1].get());
    ComPtr<IDoubleList> data;
    ASSERT_EQ(CoCreateInstance(CLSID_DoubleList, nullptr, CLSCTX_INPROC_SERVER, IDoubleList::iid,
                               data.put_void()),
              S_OK);
    // The command fills this very list: the checks below read data itself and do not fetch it from
    // the item again.
    ASSERT_EQ(read->put_Data(data.get()), S_OK);
    struct Case {
        LONG reply;
        std::vector<std::pair<int, double>> at; // angle, value
    };
    // The weight w is reply / 524288 and the pattern |w + (1 - w) cos a|. With 262144, 60 degrees
    // gives 0.5 + 0.25 = 0.75 and 120 degrees 0.5 - 0.25 = 0.25. 524288 itself still counts as
    // weight 1, a constant 1 at every angle, while 600000 falls to weight 0.
    const Case cases[] = {
        {262144, {{0, 1.0}, {60, 0.75}, {90, 0.5}, {120, 0.25}, {180, 0.0}, {360, 1.0}}},
        {600000, {{0, 1.0}, {60, 0.5}, {90, 0.0}, {180, 1.0}, {240, 0.5}, {360, 1.0}}},
        {524288, {{0, 1.0}, {90, 1.0}, {180, 1.0}}},
    };
    for (const Case& c : cases) {
        simpelagon::SetAdmWeighting(dsp_, c.reply);
        ASSERT_EQ(Execute(live.get(), items[1].get()), S_OK) << com::TakeErrorDescription();
        LONG n = 0;
        ASSERT_EQ(data->get_Count(&n), S_OK);
        // One value per degree with both 0 and 360, so an angle is its own index. The count must
        // stay 361 on later runs, so the list is refilled and not extended.
        ASSERT_EQ(n, 361);
        for (const auto& [angle, value] : c.at) {
            double v = -1;
            ASSERT_EQ(data->get_Items(angle, &v), S_OK);
            // The cosine of 90 degrees computed in radians is not exactly 0, hence a tolerance.
            EXPECT_NEAR(v, value, 1e-12) << c.reply << " at " << angle;
        }
    }

    // Failures: the keylock is given back as it was found.
    ASSERT_EQ(live->ExecuteCommand(nullptr), E_POINTER);
    ComPtr<ILiveControlItem> none;
    EXPECT_EQ(Fails(Execute(live.get(), none.get())).hr, 0x80026603u);
    ASSERT_EQ(items[2]->put_CommandIndex(5), S_OK);
    EXPECT_EQ(Fails(Execute(live.get(), items[2].get())).hr, 0x80026604u);
    ASSERT_EQ(read->put_Data(nullptr), S_OK);
    EXPECT_EQ(Fails(Execute(live.get(), items[1].get())).hr, 0x80026614u);
    // The list is put back so that the next failure cannot be the missing list again.
    ASSERT_EQ(read->put_Data(data.get()), S_OK);
    // The page of the weighting never comes back: the read fails, the keylock is given back.
    simpelagon::Fault lost;
    lost.count = -1;
    lost.when = [](const pelagon::SdaCommand& c) { return c == pelagon::ReadSdaPageCommand(); };
    chip_.InjectFault(lost);
    dsp_.ClearLog();
    EXPECT_TRUE(FAILED(Execute(live.get(), items[1].get())));
    // Drops the description of the expected failure so that it does not linger into later calls.
    com::ClearErrorInfo();
    chip_.ClearFaults();
    // Asked of the instrument here and of the HAL at the end, so both sides must agree that the
    // lock is off.
    EXPECT_FALSE(dsp_.keylock());
    bool asked = false;
    // Looks for the short 1069 in the log. Without it a command that failed before talking to the
    // instrument would pass the keylock checks too.
    for (const auto& e : dsp_.log())
        asked |= !e.is_long && e.number == 1069;
    EXPECT_TRUE(asked) << "the failure is the read's, after the keylock was taken";
    ASSERT_EQ(hal_->get_Keylock(&keylock), S_OK);
    EXPECT_EQ(keylock, VARIANT_FALSE);
}

TEST_F(FeaturePslRoad, TheFeedbackSuppressionStatePerChannel) {
    // Six blocks of twelve, enough for 64 channels. The values 100 to 171 are all different, so a
    // repeated or swapped block shows.
    Words state;
    for (LONG i = 0; i < 72; ++i)
        state.push_back(100 + i);
    struct Case {
        int channels;
        int blocks;
    };
    // Blocks are channels / 12 rounded up: 16 needs 2, 32 needs 3 and 64 needs 6. The last block
    // is read whole, and what lies beyond the channel count is dropped.
    for (const Case& c : {Case{16, 2}, Case{32, 3}, Case{64, 6}}) {
        ASSERT_NO_FATAL_FAILURE(Connect(c.channels, FeatureCalibration(c.channels)));
        simpelagon::SetAfsSuppression(dsp_, state);
        ComPtr<ILiveControl> live =
            QueryAs<ILiveControl>(PslOf(Module<IBaseModule>(CLSID_QuentaAFSModule)).get());
        ComPtr<ILiveControlModule> commands;
        ASSERT_EQ(live->GetLiveControlCommands(commands.put()), S_OK);
        ComPtr<ILiveControlItem> item;
        ASSERT_EQ(commands->get_Items(0, item.put()), S_OK);
        com::Bstr id;
        ASSERT_EQ(item->get_CommandID(id.put()), S_OK);
        EXPECT_EQ(id.Utf8(), "AFS_READ_SUPPRESSION_STATE");
        ComPtr<ILiveControlIntegersItem> ints = QueryAs<ILiveControlIntegersItem>(item.get());
        ASSERT_TRUE(ints);
        // Old contents of another length: the result must replace them and not follow them.
        ASSERT_EQ(ints->put_Data(Ints({9, 9}).get()), S_OK);
        dsp_.ClearLog();
        ASSERT_EQ(Execute(live.get(), item.get()), S_OK) << com::TakeErrorDescription();
        ComPtr<IIntegerList> data;
        ASSERT_EQ(ints->get_Data(data.put()), S_OK);
        EXPECT_EQ(haltest::ValuesOf(data.get()), Words(state.begin(), state.begin() + c.channels));
        // The request, then one read per block of twelve.
        std::vector<int> shorts;
        // Longs and the shorts 42 and 58 are left out, so that the comparison covers the request
        // and its page reads alone.
        for (const auto& e : dsp_.log())
            if (!e.is_long && e.number != 42 && e.number != 58)
                shorts.push_back(e.number);
        std::vector<int> expected{1181};
        // Each further page adds 512 to the number: 16 channels read 17405 and then 17917.
        for (int t = 0; t < c.blocks; ++t)
            expected.push_back(17405 + 512 * t);
        EXPECT_EQ(shorts, expected) << c.channels;
        ASSERT_EQ(item->put_CommandIndex(1), S_OK);
        // Index 0 is the command just run; 1 is refused with occurrence 4, as an unknown index is
        // for the adaptive microphone.
        EXPECT_EQ(Fails(Execute(live.get(), item.get())).hr, 0x80027304u);
    }
}

} // namespace
