// The standard PSLs on the whole road: paired with their modules through the PSL category,
// their protocol words as the virtual chip received them, what they read back from it, and
// their records in the profile table.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "com/activation/categories.h"
#include "psl/pelagon_base/tests/pelagon_road.h"

using namespace pslroad;
using marlix::QueryAs;

namespace {

using DC = IPelagonDeviceConfig;

// Adds to the shared road an independent calculation of the two beep words, so that the PSL is
// checked against the formula and not against its own code.
class StdPslRoad : public PslRoad {
protected:
    // Word 1 of the profile configuration, from the formula: the beep level taken to the
    // output at the beep's channel, as an amplitude in units of 2^-19.
    LONG BeepWord(LONG level, LONG frequency, int channels) const {
        // The channels divide 8000 Hz evenly: 250 Hz each with 32 channels and 500 Hz with 16.
        const LONG width = 8000 / channels;
        // Takes the channel whose centre is nearest, with halves going up. With 32 channels 1000
        // Hz falls on channel 4 and 125 Hz, exactly halfway, on channel 1. The next line holds the
        // top end at the last channel, as 8000 Hz would otherwise give 32.
        LONG channel = static_cast<LONG>(std::floor(frequency / static_cast<double>(width) + 0.5));
        channel = std::min<LONG>(channel, channels - 1);
        const double out =
            calibration_.output[static_cast<size_t>(channel)] + calibration_.outputRef;
        // The compensation grows with the number of channels: 5 for 16, 7 for 32 and 9 for any
        // other count.
        const int compensation = channels == 16 ? 5 : channels == 32 ? 7 : 9;
        return Round(std::pow(2.0, ((level + out) / 3.01 - compensation + 1) / 2) * 524288);
    }
    // Unlike the beep level, this word does not depend on calibration or on the number of
    // channels, so it needs no fixture state and can be static.
    static LONG FrequencyWord(LONG f) {
        return -Round((2 - 2 * std::cos(2 * std::numbers::pi * f / 16000.0)) * 8192);
    }
    ComPtr<IInputModule> Input(IProfile* p, const CLSID& clsid) {
        return ModuleOf<IInputModule>(p, clsid);
    }
};

TEST_F(StdPslRoad, TheHalPairsEveryStandardPslWithItsModule) {
    // Connecting without a revision gives the older framework; the second half of the test
    // connects again with 259 to get the newer one.
    ASSERT_NO_FATAL_FAILURE(Connect(32, VaryingCalibration(32)));
    ComPtr<IGuidList> guids;
    ASSERT_EQ(hal_->GetCompatibleGuids(guids.put()), S_OK) << com::TakeErrorDescription();
    std::vector<GUID> got = haltest::GuidsOf(guids.get());
    // Older framework: the original global-profile-data PSL; the Quenta PSL for module 0x200.
    EXPECT_EQ(got, (std::vector<GUID>{CLSID_PelagonProfileConfigPsl,
                                      CLSID_PelagonGlobalProfileDataOriginalPsl,
                                      CLSID_PelagonDeviceConfigPsl, CLSID_PelagonFrontMicInputPsl,
                                      CLSID_PelagonRearMicInputPsl, CLSID_PelagonDAIInputPsl,
                                      CLSID_PelagonTCoilInputPsl, CLSID_PelagonQuentaModulePsl}));
    ComPtr<DC> dc = DeviceModule<DC>(CLSID_PelagonDeviceConfig);
    ASSERT_TRUE(dc);
    EXPECT_EQ(PslClassOf(dc.get()), CLSID_PelagonDeviceConfigPsl);
    // Exactly one of the two global-profile-data modules may exist on a device. Both are looked
    // up, so a pairing that created both would be noticed.
    EXPECT_TRUE(DeviceModule<IGlobalProfileData>(CLSID_PelagonGlobalProfileDataOriginal));
    EXPECT_FALSE(DeviceModule<IGlobalProfileData>(CLSID_PelagonGlobalProfileData));
    // The live profile and the first and last stored ones are looked at, since each profile has
    // its own set of modules and its own PSLs.
    for (ComPtr<IProfile> p : {Live(), Stored(0), Stored(3)}) {
        const std::pair<CLSID, CLSID> inputs[] = {
            {CLSID_FrontMicInputModule, CLSID_PelagonFrontMicInputPsl},
            {CLSID_RearMicInputModule, CLSID_PelagonRearMicInputPsl},
            {CLSID_DAIInputModule, CLSID_PelagonDAIInputPsl},
            {CLSID_TCoilInputModule, CLSID_PelagonTCoilInputPsl}};
        for (const auto& [module, psl] : inputs) {
            ComPtr<IInputModule> m = Input(p.get(), module);
            ASSERT_TRUE(m);
            EXPECT_EQ(PslClassOf(m.get()), psl);
        }
        EXPECT_EQ(PslClassOf(QueryAs<IBaseModule>(Config(p.get()).get()).get()),
                  CLSID_PelagonProfileConfigPsl);
        EXPECT_EQ(PslClassOf(QueryAs<IBaseModule>(Quenta(p.get()).get()).get()),
                  CLSID_PelagonQuentaModulePsl);
    }

    // A framework of revision 259 takes the newer PSL and its module.
    ASSERT_NO_FATAL_FAILURE(Connect(32, VaryingCalibration(32), 259));
    EXPECT_TRUE(DeviceModule<IPelagonGlobalProfileData>(CLSID_PelagonGlobalProfileData));
    EXPECT_FALSE(DeviceModule<IGlobalProfileData>(CLSID_PelagonGlobalProfileDataOriginal));
}

TEST_F(StdPslRoad, TheLibrariesRegisterTheirClassesAndOnlyThePslsJoinTheCategory) {
    // The comparison includes the order: the eight classes of this library as its order list names
    // them, followed by the PSL of the other library.
    const std::vector<CLSID> category = PslCategoryClasses();
    EXPECT_EQ(category,
              (std::vector<CLSID>{CLSID_PelagonProfileConfigPsl, CLSID_PelagonGlobalProfileDataPsl,
                                  CLSID_PelagonGlobalProfileDataOriginalPsl,
                                  CLSID_PelagonDeviceConfigPsl, CLSID_PelagonFrontMicInputPsl,
                                  CLSID_PelagonRearMicInputPsl, CLSID_PelagonDAIInputPsl,
                                  CLSID_PelagonTCoilInputPsl, CLSID_PelagonQuentaModulePsl}));
    const std::pair<const char*, CLSID> progIds[] = {
        {"MarlixPelagonStdPsl.PelagonTCoilInputPsl", CLSID_PelagonTCoilInputPsl},
        {"MarlixPelagonStdPsl.PelagonDeviceConfigPsl", CLSID_PelagonDeviceConfigPsl},
        {"MarlixPelagonQuentaModulePsl.PelagonQuentaModulePsl", CLSID_PelagonQuentaModulePsl},
        {"MarlixPelagonStdModules.PelagonDeviceConfig", CLSID_PelagonDeviceConfig},
        {"MarlixPelagonStdModules.PelagonGlobalProfileDataOriginal",
         CLSID_PelagonGlobalProfileDataOriginal},
        {"MarlixQuentaModules.QuentaModule", CLSID_QuentaModule},
    };
    // Module classes are looked up here too. They have program ids like the PSLs, yet the category
    // list above does not contain them.
    for (const auto& [progId, clsid] : progIds) {
        CLSID got{};
        EXPECT_EQ(CLSIDFromProgID(progId, &got), S_OK) << progId;
        EXPECT_EQ(got, clsid) << progId;
    }
    // Unregistering a PSL library takes its classes out of the category, which stays.
    auto unregister = stdPsl_.Function<HRESULT()>("DllUnregisterServer");
    ASSERT_TRUE(unregister);
    // Comes last in the test because it takes away the registration that the checks above rely on.
    // Only the class of the other PSL library is then left.
    ASSERT_EQ(unregister(), S_OK);
    EXPECT_EQ(PslCategoryClasses(), (std::vector<CLSID>{CLSID_PelagonQuentaModulePsl}));
}

TEST_F(StdPslRoad, TheDeviceConfigurationGoesOutAndIsLoaded) {
    ASSERT_NO_FATAL_FAILURE(Connect(32, VaryingCalibration(32)));
    ComPtr<DC> dc = DeviceModule<DC>(CLSID_PelagonDeviceConfig);
    ASSERT_EQ(dc->SubmitData(), S_OK) << com::TakeErrorDescription();
    // The default settings as words: 250 ms is 4000 samples, 2 means beeps enabled, 0 is a single
    // momentary switch without pull-ups, 125 ms is 2000 samples and 11 tenths of a volt is 187.
    // The rest goes out unscaled.
    EXPECT_EQ(dsp_.device_config(), OnChip({4000, 2, 0, 2000, 5, 187, 300, 0, 3, 1}));
    EXPECT_EQ(dsp_.device_config_loads(), 1);
    // 78 follows the data.
    const auto log = dsp_.log();
    // The last entry in the log has to be the short load command, which shows that loading comes
    // after the data and not before it.
    ASSERT_FALSE(log.empty());
    EXPECT_FALSE(log.back().is_long);
    EXPECT_EQ(log.back().command, 78);

    // The changes are chosen to fill the packed words: all three beep flags give 7, two static
    // switches with both pull-ups give 24 + 4 + 2 = 30, and 15 tenths of a volt reach the top of
    // the scale at 255.
    ASSERT_EQ(dc->put_SwitchingMode(TwoStatic), S_OK);
    ASSERT_EQ(dc->put_MemorySelect1IsPullup(VARIANT_TRUE), S_OK);
    ASSERT_EQ(dc->put_MemorySelect2IsPullup(VARIANT_TRUE), S_OK);
    ASSERT_EQ(dc->put_FlatBatThreshTenthVolts(15), S_OK);
    ASSERT_EQ(dc->put_SingleProfileBeep(VARIANT_TRUE), S_OK);
    ASSERT_EQ(dc->put_ProfileBeepMaskMode(VARIANT_TRUE), S_OK);
    ASSERT_EQ(dc->put_VolBeepEnabled(VARIANT_FALSE), S_OK);
    ASSERT_EQ(dc->put_ComUnlockKey(0xBEEF), S_OK);
    ASSERT_EQ(dc->SubmitData(), S_OK) << com::TakeErrorDescription();
    EXPECT_EQ(dsp_.device_config(), OnChip({4000, 7, 30, 2000, 5, 255, 300, 0xBEEF, 3, 0}));
    EXPECT_EQ(dsp_.device_config_loads(), 2);

    // Without a HAL nothing goes out and nothing is loaded.
    ASSERT_EQ(device_->put_HAL(nullptr), S_OK);
    EXPECT_EQ(Fails(dc->SubmitData()), (Failure{0x80027508u, "HAL not assigned."}));
    ASSERT_EQ(device_->put_HAL(hal_.get()), S_OK);
    EXPECT_EQ(dsp_.device_config_loads(), 2);
}

TEST_F(StdPslRoad, TheDeviceConfigurationIsReadBack) {
    ASSERT_NO_FATAL_FAILURE(Connect(32, VaryingCalibration(32)));
    ComPtr<DC> dc = DeviceModule<DC>(CLSID_PelagonDeviceConfig);
    struct Case {
        LONG word3;
        LONG mode;
        bool ms1, ms2;
    };
    // Each row packs a mode and the pull-ups into one word, where 4 is the first pull-up and 2 the
    // second. The row with 8 matches no mode and must read as OneMomentary.
    for (const Case& c : std::vector<Case>{{30, TwoStatic, true, true},
                                           {8, OneMomentary, false, false},
                                           {16 + 4, OneStatic, true, false},
                                           {48 + 2, StaticPlusJump, false, true},
                                           {32, MomentaryPlusJump, false, false}}) {
        simpelagon::DspConfig config = simpelagon::StandardDsp(32);
        // Word 1 is one sample off 4000 to show that the length still rounds to 250 ms. In word 2
        // the value 5 sets the single beep and the mask mode but leaves the beeps disabled.
        config.device_config = {4001, 5, c.word3, 1600, 7, 187, 60, 0x1234, 2, 0};
        dsp_.set_config(config);
        ASSERT_EQ(dc->AcquireData(), S_OK) << com::TakeErrorDescription();
        LONG v = 0;
        VARIANT_BOOL b = VARIANT_FALSE;
        // The comma expression calls the getter first and then yields the variable it filled, so
        // one line both reads and compares. The same form is used throughout these tests.
        EXPECT_EQ((dc->get_SwitchingMode(&v), v), c.mode) << c.word3;
        EXPECT_EQ((dc->get_MemorySelect1IsPullup(&b), b != 0), c.ms1) << c.word3;
        EXPECT_EQ((dc->get_MemorySelect2IsPullup(&b), b != 0), c.ms2) << c.word3;
        EXPECT_EQ((dc->get_ProfileBeepLengthMilliSeconds(&v), v), 250);
        EXPECT_EQ((dc->get_FlatBatBeepLengthMilliSeconds(&v), v), 100);
        EXPECT_EQ((dc->get_NumFlatBatBeeps(&v), v), 7);
        EXPECT_EQ((dc->get_FlatBatThreshTenthVolts(&v), v), 11);
        EXPECT_EQ((dc->get_BatCheckIntSeconds(&v), v), 60);
        EXPECT_EQ((dc->get_ComUnlockKey(&v), v), 0x1234);
        EXPECT_EQ((dc->get_ResetMode(&v), v), 2);
        EXPECT_EQ((dc->get_SingleProfileBeep(&b), b), VARIANT_TRUE);
        EXPECT_EQ((dc->get_ProfileBeepsEnabled(&b), b), VARIANT_FALSE);
        EXPECT_EQ((dc->get_ProfileBeepMaskMode(&b), b), VARIANT_TRUE);
        EXPECT_EQ((dc->get_VolBeepEnabled(&b), b), VARIANT_FALSE);
    }
    // A word outside a property's range fails in its setter; those before it are set.
    simpelagon::DspConfig config = simpelagon::StandardDsp(32);
    // The sixth word is 0, a threshold of 0 tenths of a volt. The first word was changed as well,
    // to 8000 samples or 500 ms, so that a property set before the failure can be told from the
    // old 250.
    config.device_config = {8000, 2, 0, 2000, 5, 0, 300, 0, 3, 1};
    dsp_.set_config(config);
    EXPECT_EQ(Fails(dc->AcquireData()).hr, 0x80028C3Eu);
    LONG v = 0;
    EXPECT_EQ((dc->get_ProfileBeepLengthMilliSeconds(&v), v), 500);
    // Still the 11 left by the last pass of the loop, since the refused value did not replace it.
    EXPECT_EQ((dc->get_FlatBatThreshTenthVolts(&v), v), 11);
}

TEST_F(StdPslRoad, GlobalProfileDataOfOlderAndNewerFirmware) {
    ASSERT_NO_FATAL_FAILURE(Connect(32, VaryingCalibration(32)));
    ComPtr<IGlobalProfileData> original =
        DeviceModule<IGlobalProfileData>(CLSID_PelagonGlobalProfileDataOriginal);
    ASSERT_TRUE(original);
    // The PSL for older firmware has no global data to write, so the submission succeeds without a
    // data command reaching the chip.
    ASSERT_EQ(original->SubmitData(), S_OK);
    EXPECT_TRUE(DataCommands().empty()) << "the older firmware takes no global data";
    // Slots 0 and 2 hold profiles, slot 2 is the automatic-switch slot.
    ComPtr<IProfile> two = Stored(2);
    ASSERT_EQ(two->put_Enabled(VARIANT_TRUE), S_OK);
    ASSERT_EQ(device_->Write(2, VARIANT_TRUE), S_OK) << com::TakeErrorDescription();
    // Copies the written slot over slot 0, so that two slots hold a profile after a single write.
    // The availability word then has bits 0 and 2 set.
    dsp_.set_slot(0, dsp_.slot(2));
    ASSERT_EQ(original->AcquireData(), S_OK) << com::TakeErrorDescription();
    VARIANT_BOOL b = VARIANT_FALSE;
    EXPECT_EQ((original->get_Profile0Available(&b), b), VARIANT_TRUE);
    EXPECT_EQ((original->get_Profile1Available(&b), b), VARIANT_FALSE);
    EXPECT_EQ((original->get_Profile2Available(&b), b), VARIANT_TRUE);
    EXPECT_EQ((original->get_Profile3Available(&b), b), VARIANT_FALSE);
    // Starts at -1, a value the test does not expect, so that the 2 must have come from the
    // getter. The device counts from 1 and the PSL takes one off.
    LONG v = -1;
    EXPECT_EQ((original->get_AutoSwitchProfile(&v), v), 2);

    ASSERT_NO_FATAL_FAILURE(Connect(32, VaryingCalibration(32), 259));
    ComPtr<IPelagonGlobalProfileData> newer =
        DeviceModule<IPelagonGlobalProfileData>(CLSID_PelagonGlobalProfileData);
    ASSERT_TRUE(newer);
    ASSERT_EQ(newer->put_StartupDelay(5), S_OK);
    ASSERT_EQ(newer->SubmitData(), S_OK) << com::TakeErrorDescription();
    EXPECT_EQ(Logged(108), OnChip({0, 0, 5000}));
    // The property is cleared before reading, so the 5 seconds found afterwards can only have come
    // from the instrument.
    ASSERT_EQ(newer->put_StartupDelay(0), S_OK);
    ASSERT_EQ(newer->AcquireData(), S_OK) << com::TakeErrorDescription();
    EXPECT_EQ((newer->get_StartupDelay(&v), v), 5);
    // The instrument's milliseconds round to whole seconds, halves to even.
    for (const auto& [ms, s] :
         std::vector<std::pair<LONG, LONG>>{{2500, 2}, {3500, 4}, {1499, 1}}) {
        // The command is sent past the PSL because the property holds whole seconds and could not
        // produce a delay such as 2500 ms.
        ASSERT_EQ(device_->SubmitProtocolData(108, Ints({0, 0, ms}).get()), S_OK);
        ASSERT_EQ(newer->AcquireData(), S_OK) << com::TakeErrorDescription();
        EXPECT_EQ((newer->get_StartupDelay(&v), v), s) << ms;
    }
    // 61000 ms become 61 seconds, which the property refuses; the error of the setter comes out of
    // AcquireData.
    ASSERT_EQ(device_->SubmitProtocolData(108, Ints({0, 0, 61000}).get()), S_OK);
    EXPECT_EQ(Fails(newer->AcquireData()).hr, 0x80028D58u);
}

TEST_F(StdPslRoad, TheProfileConfigurationWords) {
    ASSERT_NO_FATAL_FAILURE(Connect(32, VaryingCalibration(32)));
    ComPtr<IProfile> live = Live();
    ComPtr<IProfileConfig> cfg = Config(live.get());
    struct Case {
        LONG frequency, level, lo, hi;
        LONG frequencyWord, loWord, hiWord; // worked values
    };
    // The rows cover a low, a middle and a high beep frequency and both signs of the volume. For
    // instance, 6 dB is 6 * 4096 / 6.02 = 4082, and -18 dB is -12247.
    for (const Case& c : std::vector<Case>{{1000, 80, -18, 0, -1247, -12247, 0},
                                           {125, 60, 0, 18, -20, 0, 12247},
                                           {6000, 100, -6, 6, -27969, -4082, 4082}}) {
        ASSERT_EQ(cfg->put_BeepFrequency(c.frequency), S_OK);
        ASSERT_EQ(cfg->put_BeepLevel(c.level), S_OK);
        ASSERT_EQ(cfg->put_VolumeLo(c.lo), S_OK);
        ASSERT_EQ(cfg->put_VolumeHi(c.hi), S_OK);
        // Checks the formula of the fixture against the worked number first, so that a mistake in
        // the test itself shows up apart from one in the PSL.
        EXPECT_EQ(FrequencyWord(c.frequency), c.frequencyWord);
        dsp_.ClearLog();
        ASSERT_EQ(device_->Activate(), S_OK) << com::TakeErrorDescription();
        // The front microphone is the input by default.
        EXPECT_EQ(Received(140), OnChip({BeepWord(c.level, c.frequency, 32), c.frequencyWord,
                                         c.loWord, c.hiWord, marlix::IM_FRONT_MIC}))
            << c.frequency;
    }

    // The telecoil as the only input: word 5 is its input mode.
    ComPtr<IInputModule> tcoil = Input(live.get(), CLSID_TCoilInputModule);
    ASSERT_EQ(tcoil->put_Enabled(VARIANT_TRUE), S_OK);
    ASSERT_EQ(device_->Activate(), S_OK) << com::TakeErrorDescription();
    EXPECT_EQ(Received(140).at(4), marlix::IM_TELECOIL);
    // No input enabled: refused, and nothing of the profile goes out.
    ComPtr<IInputModule> front = Input(live.get(), CLSID_FrontMicInputModule);
    // The front microphone is the default input, so switching the telecoil off is not enough to
    // leave the profile without one. The default has to be taken away as well.
    ASSERT_EQ(front->put_Default(VARIANT_FALSE), S_OK);
    ASSERT_EQ(tcoil->put_Enabled(VARIANT_FALSE), S_OK);
    dsp_.ClearLog();
    EXPECT_EQ(Fails(device_->Activate()).hr, 0x8002611Au);
    // Still the word of the earlier activation: the failure came while the words were being
    // gathered, before command 140 was sent again.
    EXPECT_EQ(Received(140).at(4), marlix::IM_TELECOIL);
}

TEST_F(StdPslRoad, AnEnabledTelecoilAddsItsSensitivityToTheGainAdjust) {
    ASSERT_NO_FATAL_FAILURE(Connect(16, VaryingCalibration(16)));
    ComPtr<IProfile> live = Live();
    ComPtr<IQuentaModule> q = Quenta(live.get());
    ComPtr<IIntegerList> gainAdjust;
    ASSERT_EQ(q->get_GainAdjust(gainAdjust.put()), S_OK);
    ASSERT_EQ(device_->Activate(), S_OK) << com::TakeErrorDescription();
    EXPECT_EQ(haltest::ValuesOf(gainAdjust.get()), Words(16, 0)) << "a disabled telecoil";
    // Kept as the reference for the same words with the telecoil enabled; the calibration differs
    // by channel, so each channel is compared with its own earlier value.
    const Words without = Received(59);

    ComPtr<IInputModule> tcoil = Input(live.get(), CLSID_TCoilInputModule);
    ASSERT_EQ(tcoil->put_Enabled(VARIANT_TRUE), S_OK);
    // Activating twice shows that the sensitivity does not pile up: the adjustment must be 4 after
    // the second submission too, not 8.
    for (int submit = 0; submit < 2; ++submit) {
        ASSERT_EQ(device_->Activate(), S_OK) << com::TakeErrorDescription();
        EXPECT_EQ(haltest::ValuesOf(gainAdjust.get()), Words(16, 4)) << "once per submit";
    }
    // Every maximum-gain word carries 4 dB more, in 6.02 dB steps.
    const Words with = Received(59);
    ASSERT_EQ(with.size(), without.size());
    for (size_t c = 0; c < 16; ++c) {
        // The two expectations differ only by the 4 dB of the telecoil, which amounts to about
        // 2722 in the word. Calibration and the fixed 10 dB are the same in both.
        const double gainCal = calibration_.gain[c] + calibration_.gainRef;
        EXPECT_EQ(without[c], Wire(Round((gainCal + 10) / 6.02 * 4096))) << c;
        EXPECT_EQ(with[c], Wire(Round((gainCal + 4 + 10) / 6.02 * 4096))) << c;
    }
}

TEST_F(StdPslRoad, RecordsOfTheInputsAndTheProfileConfiguration) {
    ASSERT_NO_FATAL_FAILURE(Connect(32, VaryingCalibration(32)));
    ComPtr<IProfile> two = Stored(2);
    ASSERT_EQ(two->put_Enabled(VARIANT_TRUE), S_OK);
    ComPtr<IProfileConfig> cfg = Config(two.get());
    ASSERT_EQ(cfg->put_BeepLevel(90), S_OK);
    ASSERT_EQ(cfg->put_BeepFrequency(2000), S_OK);
    // A negative volume is used on purpose, because the table stores it as an unsigned 16-bit word
    // and reading has to bring back the sign.
    ASSERT_EQ(cfg->put_VolumeLo(-1), S_OK);
    ASSERT_EQ(cfg->put_VolumeHi(12), S_OK);
    ASSERT_EQ(Input(two.get(), CLSID_DAIInputModule)->put_Enabled(VARIANT_TRUE), S_OK);
    ASSERT_EQ(device_->Write(2, VARIANT_FALSE), S_OK) << com::TakeErrorDescription();

    // Another profile state, then the instrument's slot read back into it.
    ASSERT_EQ(cfg->put_BeepLevel(40), S_OK);
    ASSERT_EQ(cfg->put_VolumeLo(5), S_OK);
    ASSERT_EQ(Input(two.get(), CLSID_FrontMicInputModule)->put_Enabled(VARIANT_TRUE), S_OK);
    ASSERT_EQ(device_->Read(2), S_OK) << com::TakeErrorDescription();
    LONG v = 0;
    EXPECT_EQ((cfg->get_BeepLevel(&v), v), 90);
    EXPECT_EQ((cfg->get_BeepFrequency(&v), v), 2000);
    EXPECT_EQ((cfg->get_VolumeLo(&v), v), -1) << "65535 in the table reads back as -1";
    EXPECT_EQ((cfg->get_VolumeHi(&v), v), 12);
    VARIANT_BOOL b = VARIANT_FALSE;
    EXPECT_EQ((Input(two.get(), CLSID_DAIInputModule)->get_Enabled(&b), b), VARIANT_TRUE);
    EXPECT_EQ((Input(two.get(), CLSID_FrontMicInputModule)->get_Enabled(&b), b), VARIANT_FALSE);

    // The configuration's record is its four values; an input's record is empty.
    ComPtr<IBasePSL> psl;
    ASSERT_EQ(QueryAs<IBaseModule>(cfg.get())->get_PSL(psl.put()), S_OK);
    ComPtr<IProfilePsl> cfgPsl = QueryAs<IProfilePsl>(psl.get());
    ComPtr<IIntegerList> record;
    ASSERT_EQ(cfgPsl->get_RecordData(record.put()), S_OK);
    // The record gives the volume as -1; it is not yet the 65535 of the table.
    EXPECT_EQ(haltest::ValuesOf(record.get()), (Words{90, 2000, -1, 12}));
    // Three values are one too few. The length is checked before the first setter, so the level
    // that would have become 1 is still 90 on the next line.
    EXPECT_EQ(Fails(cfgPsl->put_RecordData(Ints({1, 2, 3}).get())),
              (Failure{0x80026126u, "Invalid ProfileTable."}));
    EXPECT_EQ((cfg->get_BeepLevel(&v), v), 90) << "a refused record changes nothing";
    ComPtr<IBasePSL> inputPsl;
    ASSERT_EQ(Input(two.get(), CLSID_DAIInputModule)->get_PSL(inputPsl.put()), S_OK);
    ComPtr<IIntegerList> none;
    ASSERT_EQ(QueryAs<IProfilePsl>(inputPsl.get())->get_RecordData(none.put()), S_OK);
    EXPECT_FALSE(none) << "no record data, not an empty list";
    // Without calibration an input PSL's record is refused.
    ASSERT_EQ(device_->put_Calibration(nullptr), S_OK);
    EXPECT_EQ(Fails(QueryAs<IProfilePsl>(inputPsl.get())->get_RecordData(none.put())).text,
              "Invalid calibration in the hearing instrument.");
}

} // namespace
