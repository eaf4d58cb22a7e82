// The stimulus PSL on the whole road: the switch-on block as the virtual chip received it
// (worked values, and the scaled taps computed here from the calibration), the tone's time on
// the virtual clock between command 15 and command 31, the band each frequency falls in as the
// chip's filter plays it, bin stimuli, and a device that is never left playing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "modules/stimulus/stimulus_module.h"
#include "pelagon/stimulus_tones.h"
#include "psl/pelagon_base/tests/channel_device.h"
#include "psl/pelagon_base/tests/pelagon_road.h"
#include "psl/stimulus/stimulus_psl.h"

using namespace pslroad;
using marlix::QueryAs;

namespace {

using Q = IQuentaStimulusModule;
using std::chrono::milliseconds;

// The nine filters, their nominal frequencies, level corrections and bandwidths.
const Words kFilters[9] = {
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
// Indexed by band like the other tables here; Block reads the calibration at these frequencies.
const LONG kNominal[9] = {250, 500, 750, 1000, 1500, 2000, 3000, 4000, 6000};
const LONG kCorrection[9] = {15, 11, 7, 4, 2, 1, 0, 0, 0};
const LONG kBandwidth[9] = {250, 250, 250, 250, 250, 250, 500, 500, 750};

// Joins the real module and PSL libraries to a simulated chip. Tests start a tone through the
// module, then compare what the chip logged and what tones_ recorded with a block computed here
// from the same calibration. Connect has to run before Stimulus or Block is used, since both
// depend on the connected device.
class StimulusRoad : public PslRoad {
protected:
    void SetUp() override {
        PslRoad::SetUp();
        const std::string bin = testsupport::BinDir();
        // Module and PSL come from separate libraries, and both must be registered before their
        // classes can be created by id.
        RegisterInProcess(bin + "/libMarlixStimulusModule.so", stimulusModule_);
        RegisterInProcess(bin + "/libMarlixPelagonStimulusModulePsl.so", stimulusPsl_);
        tones_.Attach(chip_);
    }
    // Adds module 0x300, the firmware id the stimulus PSL reports, to the standard set of the
    // chip.
    simpelagon::DspConfig Firmware(int channels, int revision) const override {
        simpelagon::DspConfig c = simpelagon::StandardDsp(channels, revision);
        c.modules.push_back({0x300, 0x101});
        return c;
    }
    // Hides the base version in order to keep the channel count for Block and to drop tones
    // recorded on an earlier connection. Callers wrap it in ASSERT_NO_FATAL_FAILURE, because a
    // fatal failure inside a helper would not end the test by itself.
    void Connect(int channels, const Calibration& calibration) {
        PslRoad::Connect(channels, calibration);
        channels_ = channels;
        tones_.Clear();
    }

    ComPtr<Q> Stimulus() { return DeviceModule<Q>(CLSID_QuentaStimulusModule); }
    template <class T>
    static T Get(Q* m, HRESULT (Q::*get)(T*)) {
        // Starts from a zero value, so a failing getter is reported by the expectation and still
        // returns something defined.
        T v{};
        EXPECT_EQ((m->*get)(&v), S_OK);
        return v;
    }

    // The switch-on block of band at level, from the device's calibration.
    Words Block(int band, LONG level) const {
        // Each channel covers an equal share of 8000 Hz. With 32 channels that is 250 Hz, so 1000
        // Hz falls in channel 4 and 6000 Hz in channel 24. The upper clamp keeps the index inside
        // the output record.
        const double width = 8000.0 / channels_;
        const LONG channel = std::min<LONG>(Round(kNominal[band] / width), channels_ - 1);
        const double out =
            calibration_.output[static_cast<size_t>(channel)] + calibration_.outputRef;
        // The last value stands for 64 channels, the only other count for which the tests call
        // Block.
        const int compensation = channels_ == 16 ? 5 : channels_ == 32 ? 7 : 9;
        // The PSL's formula written out a second time, so that a change on one side shows up as a
        // difference. For band 3 at 70 dB with 32 channels and no calibration, e is about 9.29 and
        // s about 66.05, which turns 779 into 51450.
        const double e = ((out + level + kCorrection[band]) / 3.01 - compensation + 1) / 2;
        const double s = std::sqrt(std::pow(2.0, e) * 110 / std::sqrt(kBandwidth[band]));
        Words w = kFilters[band];
        // No range check is made here, unlike in the PSL, so a test can also ask for the values a
        // refused level would have produced.
        for (size_t k : {5u, 6u, 7u, 10u, 11u, 12u})
            w[k] = Round(w[k] * s);
        // The PSL pads its 15 coefficients to 16 words.
        w.push_back(0);
        return w;
    }
    // Words as the chip unpacks command 15: 16 bits each.
    static Words Sixteen(const Words& words) {
        // Masking gives the unsigned form of a negative word: -779 becomes 64757. A value outside
        // 16 bits would lose its upper part, so this is meant for blocks that the PSL accepts.
        Words out;
        for (LONG w : words)
            out.push_back(w & 0xFFFF);
        return out;
    }
    static Words Coefficients(const simpelagon::StimulusTone& t) {
        return Words(t.coefficients.begin(), t.coefficients.end());
    }
    // Short commands in the order they were logged, without command 90. The switch-on is a long
    // command and does not appear here, so a list holding just 31 means that a switch-off was the
    // only short command sent.
    std::vector<int> Shorts() const {
        std::vector<int> out;
        for (const auto& e : dsp_.log())
            if (!e.is_long && e.command != 90)
                out.push_back(e.number);
        return out;
    }

    int channels_ = 32;
    // dsp_ belongs to the base class and is therefore constructed before this member takes it.
    simpelagon::StimulusTones tones_{dsp_};
    dynlib::Library stimulusModule_, stimulusPsl_;
};

TEST_F(StimulusRoad, TheDeviceHasAStimulusModulePairedWithItsPsl) {
    ASSERT_NO_FATAL_FAILURE(Connect(32, ZeroCalibration(32)));
    ComPtr<Q> m = Stimulus();
    ASSERT_TRUE(m);
    EXPECT_EQ(PslClassOf(m.get()), CLSID_PelagonStimulusModulePsl);
    // The fitting screens find it by its interface.
    ComPtr<IModuleList> modules;
    ASSERT_EQ(device_->get_DeviceModules(modules.put()), S_OK);
    ComPtr<IBaseModule> found;
    ASSERT_EQ(modules->FindByIID(IStimulusModule::iid, -1, found.put()), S_OK);
    // The two pointers are of different interface types, so the test compares object identity and
    // not addresses.
    EXPECT_TRUE(marlix::SameObject(found.get(), m.get()));
    ComPtr<IBasePSL> psl;
    ASSERT_EQ(m->get_PSL(psl.put()), S_OK);
    LONG firmware = 0, subtype = 0;
    ASSERT_EQ(psl->GetFirmwareID(&firmware), S_OK);
    ASSERT_EQ(psl->GetFirmwareSubType(&subtype), S_OK);
    EXPECT_EQ(firmware, 0x300);
    EXPECT_EQ(subtype, 11);
    CLSID byName{};
    // The name is spelled out instead of taken from the header constant, so that a changed
    // constant fails here.
    ASSERT_EQ(CLSIDFromProgID("MarlixPelagonStimulusModulePsl.PelagonStimulusModulePsl", &byName),
              S_OK);
    EXPECT_EQ(byName, CLSID_PelagonStimulusModulePsl);
    // Only a stimulus module can be its parent.
    ComPtr<IBaseModule> config;
    ASSERT_EQ(CoCreateInstance(CLSID_ProfileConfig, nullptr, CLSCTX_INPROC_SERVER, IBaseModule::iid,
                               config.put_void()),
              S_OK);
    // Set_Parent checks for the stimulus interface before it stores anything, which is why the
    // parent read back below is still the stimulus module.
    EXPECT_EQ(Fails(psl->put_Parent(config.get())),
              (Failure{0x80025E27u, "Incompatible parent module."}));
    ComPtr<IBaseModule> parent;
    ASSERT_EQ(psl->get_Parent(parent.put()), S_OK);
    EXPECT_TRUE(marlix::SameObject(parent.get(), m.get()));
}

TEST_F(StimulusRoad, ATonePlaysItsTimeBetweenSwitchOnAndSwitchOff) {
    ASSERT_NO_FATAL_FAILURE(Connect(32, ZeroCalibration(32)));
    ComPtr<Q> m = Stimulus();
    const timing::TimePoint start = timing::now();
    // The arguments are the duration in milliseconds, the frequency in Hz and the level in dB.
    ASSERT_EQ(m->Stimulate(1000, 1000, 10), S_OK) << com::TakeErrorDescription();
    // The worked block of 10 dB at 1000 Hz without calibration.
    const Words worked{779,   0,      -779, 28891, -14850, 1626,  3253,   1626,
                       28939, -15521, 1626, -3253, 1626,   30126, -15679, 0};
    // Ties Block to fixed numbers once, so that the other tests can rely on it for other bands,
    // levels and channel counts.
    EXPECT_EQ(Block(3, 10), worked);
    EXPECT_EQ(Logged(15), Sixteen(worked));
    const std::vector<simpelagon::StimulusTone> tones = tones_.tones();
    ASSERT_EQ(tones.size(), 1u);
    // The recorded tone holds the 15 coefficients only, so the padding word is left out of the
    // comparison.
    EXPECT_EQ(Coefficients(tones[0]), Words(worked.begin(), worked.end() - 1));
    // The off time is optional; without this assertion the lines below could read an empty value.
    ASSERT_TRUE(tones[0].off);
    // The tone must last its full time and may run over by less than one millisecond.
    EXPECT_GE(*tones[0].off - tones[0].on, milliseconds(1000));
    EXPECT_LT(*tones[0].off - tones[0].on, milliseconds(1001));
    EXPECT_GE(timing::now() - start, milliseconds(1000));
    EXPECT_FALSE(tones_.playing());
    EXPECT_EQ(Shorts().back(), 31) << "switched off by command 31";
    // Switching off clears the enable flag only; frequency and level keep the values of the last
    // tone.
    EXPECT_EQ(Get(m.get(), &Q::get_StimEnable), VARIANT_FALSE);
    EXPECT_EQ(Get(m.get(), &Q::get_Frequency), 1000);
    EXPECT_EQ(Get(m.get(), &Q::get_Level), 10);

    // The times at both ends of their range.
    for (LONG ms : {500, 25000}) {
        // Tones add up until cleared, and the next lines expect exactly one.
        tones_.Clear();
        ASSERT_EQ(m->Stimulate(ms, 6000, 10), S_OK) << com::TakeErrorDescription();
        ASSERT_EQ(tones_.tones().size(), 1u);
        const simpelagon::StimulusTone t = tones_.tones()[0];
        EXPECT_GE(*t.off - t.on, milliseconds(ms));
        EXPECT_LT(*t.off - t.on, milliseconds(ms + 1));
    }
}

// What the module reports while the chip receives each of the two commands.
TEST_F(StimulusRoad, StimEnableIsTrueExactlyBetweenTheTwoSubmits) {
    ASSERT_NO_FATAL_FAILURE(Connect(32, VaryingCalibration(32)));
    ComPtr<Q> m = Stimulus();
    std::vector<std::pair<int, VARIANT_BOOL>> seen;
    // The handler runs while the chip is receiving a command, so the getter sees the flag as it
    // stands in the middle of the submit. Everything else passes on to tones_, which keeps the
    // chip's answers unchanged.
    chip_.SetUserCommandHandler([&](const simpelagon::UserCommand& c, simpelagon::Page& page) {
        // Long and short commands are told apart by is_long, so the number alone would not
        // identify a command.
        if ((c.is_long && c.number == 15) || (!c.is_long && c.number == 31))
            seen.emplace_back(c.number, Get(m.get(), &Q::get_StimEnable));
        return tones_.Handle(c, page);
    });
    ASSERT_EQ(m->BinStimulate(600, 3, 1, 50), S_OK) << com::TakeErrorDescription();
    // Puts the usual handler back, since the one above refers to local variables of this test.
    tones_.Attach(chip_);
    // The flag is already false when 31 arrives, because DoSubmitData chooses the switch-off by
    // reading it.
    EXPECT_EQ(seen,
              (std::vector<std::pair<int, VARIANT_BOOL>>{{15, VARIANT_TRUE}, {31, VARIANT_FALSE}}));
}

// 70 dB at 1000 Hz without calibration scales a tap to 102901, which no 16-bit word
// holds: refused, nothing played, the device switched off.
TEST_F(StimulusRoad, ALevelBeyondTheWordsOfTheFilterIsRefused) {
    ASSERT_NO_FATAL_FAILURE(Connect(32, ZeroCalibration(32)));
    const Words scaled = Block(3, 70);
    // Words 5 to 7 are the first scaled taps, from 779, 1558 and 779. All three exceed 32767, so
    // the PSL stops at the first of them.
    EXPECT_EQ(Words(scaled.begin() + 5, scaled.begin() + 8), (Words{51450, 102901, 51450}));
    ComPtr<Q> m = Stimulus();
    const timing::TimePoint start = timing::now();
    EXPECT_EQ(Fails(m->Stimulate(1000, 1000, 70)),
              (Failure{0x80025E10u, "Invalid stimulate level."}));
    // The call asks for a full second, so returning within half of it shows that the tone's
    // duration was not waited out.
    EXPECT_LT(timing::now() - start, milliseconds(500)) << "no wait";
    EXPECT_TRUE(Logged(15).empty());
    EXPECT_TRUE(tones_.tones().empty());
    // Even though no switch-on was sent, the module follows the failure with a switch-off.
    EXPECT_EQ(Shorts(), (std::vector<int>{31}));
    EXPECT_EQ(Get(m.get(), &Q::get_StimEnable), VARIANT_FALSE);
}

TEST_F(StimulusRoad, EachFrequencyPlaysThroughItsBandsFilter) {
    struct Case {
        LONG frequency;
        int band;
    };
    // Each channel count has its own compensation and its own channel width, so the same frequency
    // reads another calibration entry and gives another block.
    for (int channels : {16, 32, 64}) {
        ASSERT_NO_FATAL_FAILURE(Connect(channels, VaryingCalibration(channels)));
        ComPtr<Q> m = Stimulus();
        // The cases sit on both sides of band edges: 375 and 376 Hz part bands 0 and 1, 1250 and
        // 1251 Hz part bands 3 and 4. The two ends of the list, 125 and 6000 Hz, cover the lowest
        // and the highest band.
        for (const Case& c : std::vector<Case>{{125, 0},
                                               {375, 0},
                                               {376, 1},
                                               {750, 2},
                                               {1250, 3},
                                               {1251, 4},
                                               {2000, 5},
                                               {3500, 6},
                                               {4000, 7},
                                               {5001, 8},
                                               {6000, 8}}) {
            tones_.Clear();
            // Cleared for each case so that Logged finds this tone's block and not an earlier one.
            dsp_.ClearLog();
            ASSERT_EQ(m->Stimulate(500, c.frequency, 80), S_OK) << com::TakeErrorDescription();
            EXPECT_EQ(Logged(15), Sixteen(Block(c.band, 80))) << channels << " " << c.frequency;
            ASSERT_EQ(tones_.tones().size(), 1u);
            // The chip's filter peaks at the band's nominal frequency.
            const double peak = tones_.tones()[0].PeakFrequency();
            // The peak may lie up to half the bandwidth from nominal; for band 3 that allows 875
            // to 1125 Hz.
            EXPECT_LT(std::abs(peak - kNominal[c.band]), kBandwidth[c.band] / 2.0)
                << c.frequency << " plays at " << peak;
        }
        // Ten dB more is ten dB more at the peak.
        tones_.Clear();
        ASSERT_EQ(m->Stimulate(500, 2000, 50), S_OK);
        ASSERT_EQ(m->Stimulate(500, 2000, 60), S_OK);
        const auto t = tones_.tones();
        ASSERT_EQ(t.size(), 2u);
        // Ten dB multiplies the scaling by about 1.78, and two scaled sections give 3.16 together,
        // which is 10 dB. The tolerance leaves room for the rounding of the taps.
        EXPECT_NEAR(t[1].PeakGainDb() - t[0].PeakGainDb(), 10.0, 0.05) << channels;
    }
}

TEST_F(StimulusRoad, ABinStimulusPlaysTheLowestBand) {
    ASSERT_NO_FATAL_FAILURE(Connect(32, VaryingCalibration(32)));
    ComPtr<Q> m = Stimulus();
    // The arguments are the duration, the first bin, the number of bins and the level. Bin 31 is
    // the last one of 32 channels, and two bins from there are accepted, while three are refused
    // below.
    ASSERT_EQ(m->BinStimulate(700, 31, 2, 60), S_OK) << com::TakeErrorDescription();
    EXPECT_EQ(Logged(15), Sixteen(Block(0, 60)));
    // A bin stimulus has no frequency. The module reports -1, and the PSL puts negative
    // frequencies in band 0, whichever bins were asked for.
    EXPECT_EQ(Get(m.get(), &Q::get_Frequency), -1);
    EXPECT_EQ(Get(m.get(), &Q::get_FirstBinNum), 31);
    EXPECT_EQ(Get(m.get(), &Q::get_NumBins), 2);
    ASSERT_EQ(tones_.tones().size(), 1u);
    EXPECT_GE(*tones_.tones()[0].off - tones_.tones()[0].on, milliseconds(700));

    struct Case {
        LONG first, bins;
        Failure expected;
    };
    const Failure firstBin{0x80025E11u, "Invalid first bin."};
    const Failure bins{0x80025E12u, "Invalid number of bins."};
    // The first bin is judged before the number of bins, and each case breaks one rule: a start
    // outside 0 to 31, a count that is zero or negative, more than ten bins, or a run that goes
    // too far past the end.
    for (const Case& c : std::vector<Case>{{32, 1, firstBin},
                                           {-1, 1, firstBin},
                                           {30, 4, bins},
                                           {0, 0, bins},
                                           {0, -3, bins},
                                           {0, 11, bins},
                                           {31, 3, bins}}) {
        dsp_.ClearLog();
        EXPECT_EQ(Fails(m->BinStimulate(700, c.first, c.bins, 60)), c.expected)
            << c.first << " " << c.bins;
        // Bad bins are rejected before any submit, so not even a switch-off goes out, unlike after
        // a level that the PSL refuses.
        EXPECT_TRUE(dsp_.log().empty()) << "nothing sent";
        // The properties still hold the bins of the last accepted stimulus.
        EXPECT_EQ(Get(m.get(), &Q::get_FirstBinNum), 31);
    }
    // Ten is the largest number of bins accepted, as the refused eleven above shows.
    ASSERT_EQ(m->BinStimulate(500, 0, 10, 10), S_OK) << com::TakeErrorDescription();
    EXPECT_EQ(Fails(m->BinStimulate(500, 0, 1, 141)),
              (Failure{0x80025E10u, "Invalid stimulate level."}));
}

TEST_F(StimulusRoad, AFailedSwitchOnLeavesTheDeviceSilent) {
    ASSERT_NO_FATAL_FAILURE(Connect(32, VaryingCalibration(32)));
    ComPtr<Q> m = Stimulus();
    // The chip now rejects command 15 itself, so the failure comes after the block was computed
    // and sent, not while it was being built.
    tones_.set_refuse_switch_on(true);
    const HRESULT hr = m->Stimulate(2000, 1000, 60);
    // The box reports the refused block (Telvex's bad command); its text reaches the caller.
    EXPECT_EQ(static_cast<uint32_t>(hr), 0x800203F8u);
    EXPECT_EQ(com::TakeErrorDescription(),
              "errCommPelgBadCommand:  The previous SDA command was invalid.");
    EXPECT_FALSE(tones_.playing());
    // The module sends the switch-off although the switch-on failed, so a device in an unknown
    // state ends up silent.
    EXPECT_EQ(Shorts().back(), 31);
    EXPECT_EQ(Get(m.get(), &Q::get_StimEnable), VARIANT_FALSE);
    tones_.set_refuse_switch_on(false);
    // The same call works once the chip accepts the block again, so the failure leaves nothing
    // behind that would block a later tone.
    ASSERT_EQ(m->Stimulate(500, 1000, 60), S_OK) << com::TakeErrorDescription();

    // A missing calibration record: nothing to play, and the device is switched off.
    Calibration noOutput = VaryingCalibration(32);
    // Keeps channels 0 to 2 only. The 1000 Hz tone needs channel 4, so the PSL's index check
    // raises before it reads the list.
    noOutput.output.resize(3);
    PutCalibration(noOutput);
    dsp_.ClearLog();
    tones_.Clear();
    EXPECT_EQ(Fails(m->Stimulate(500, 1000, 60)),
              (Failure{0x80025E13u, "Device contains invalid calibration."}));
    EXPECT_TRUE(tones_.tones().empty());
    EXPECT_EQ(Shorts(), (std::vector<int>{31}));
}

// An empty output offset record fails as the other Pelagon PSLs fail on it, with the list's
// own error; nothing plays and the device is switched off.
TEST_F(StimulusRoad, AnEmptyOutputOffsetRecordFailsWithTheListsError) {
    ASSERT_NO_FATAL_FAILURE(Connect(32, VaryingCalibration(32)));
    ComPtr<ICalibration> cal;
    ASSERT_EQ(CoCreateInstance(CLSID_Calibration, nullptr, CLSCTX_INPROC_SERVER, ICalibration::iid,
                               cal.put_void()),
              S_OK);
    // The output record is complete, so the lookup gets past the channel's own value and fails
    // only at the offset.
    ASSERT_EQ(cal->Add(marlix::PELAGON_CALID_OUTPUT, Ints(calibration_.output).get()), S_OK);
    // The record exists but has no items. CalibrationRecord therefore finds a list, and the error
    // comes from reading its first item, not from the check for a missing record.
    ASSERT_EQ(cal->Add(marlix::PELAGON_CALID_OUTPUT_REF, Ints(Words{}).get()), S_OK);
    ASSERT_EQ(device_->put_Calibration(cal.get()), S_OK);
    dsp_.ClearLog();
    tones_.Clear();
    ComPtr<Q> m = Stimulus();
    EXPECT_EQ(Fails(m->Stimulate(500, 1000, 60)),
              (Failure{0x80025901u, "There are an insufficient number of items in the list."}));
    EXPECT_TRUE(tones_.tones().empty());
    EXPECT_EQ(Shorts(), (std::vector<int>{31}));
    EXPECT_EQ(Get(m.get(), &Q::get_StimEnable), VARIANT_FALSE);
}

TEST_F(StimulusRoad, AnActiveDeviceIsMutedForTheToneAndStaysMuted) {
    ASSERT_NO_FATAL_FAILURE(Connect(32, VaryingCalibration(32)));
    ASSERT_EQ(device_->Activate(), S_OK) << com::TakeErrorDescription();
    EXPECT_FALSE(dsp_.muted());
    // Drops the commands of the activation, leaving only those the tone causes.
    dsp_.ClearLog();
    ComPtr<Q> m = Stimulus();
    ASSERT_EQ(m->Stimulate(500, 3000, 70), S_OK) << com::TakeErrorDescription();
    std::vector<int> order;
    // Skips command 90 as Shorts does, but keeps long commands, so the place of command 15 in the
    // sequence can be checked.
    for (const auto& e : dsp_.log())
        if (e.command != 90)
            order.push_back(e.number);
    EXPECT_EQ(order, (std::vector<int>{10, 15, 31}));
    // Nothing after command 31 brings the sound back; the device has to be activated again for
    // that, as IsActive confirms below.
    EXPECT_TRUE(dsp_.muted());
    VARIANT_BOOL active = VARIANT_TRUE;
    ASSERT_EQ(device_->get_IsActive(&active), S_OK);
    EXPECT_EQ(active, VARIANT_FALSE);
}

// Channel counts no instrument reports (the road cannot reach them): refused before anything
// is sent, and the bins of a bin stimulus are checked against the count as it is.
TEST_F(StimulusRoad, AChannelCountWithoutACompensationIsRefused) {
    // This device lets the test set the channel count directly. Module, PSL and device are
    // therefore created and joined by hand here instead of through Connect.
    ComPtr<pslbasetest::ChannelDevice> device = pslbasetest::ChannelDevice::Make();
    ASSERT_EQ(CoCreateInstance(CLSID_Calibration, nullptr, CLSCTX_INPROC_SERVER, ICalibration::iid,
                               device->calibration.put_void()),
              S_OK);
    // The calibration can stay empty, because the channel count is refused before a record is
    // looked up.
    ComPtr<Q> m;
    ASSERT_EQ(CoCreateInstance(CLSID_QuentaStimulusModule, nullptr, CLSCTX_INPROC_SERVER, Q::iid,
                               m.put_void()),
              S_OK);
    ComPtr<IBasePSL> psl;
    ASSERT_EQ(CoCreateInstance(CLSID_PelagonStimulusModulePsl, nullptr, CLSCTX_INPROC_SERVER,
                               IBasePSL::iid, psl.put_void()),
              S_OK);
    ASSERT_EQ(psl->put_Parent(m.get()), S_OK);
    ASSERT_EQ(psl->put_Device(device.get()), S_OK);
    ASSERT_EQ(m->put_PSL(psl.get()), S_OK);
    const Failure bins{0x80025E12u, "Invalid number of bins."};
    // Neither an unlisted positive count, nor zero, nor a negative one has a compensation, so all
    // four end in the same error.
    for (LONG n : {24, 128, 0, -32}) {
        device->channels = n;
        // The switch-off then fails too (this device has no HAL); the first error is reported.
        EXPECT_EQ(Fails(m->Stimulate(500, 1000, 40)), bins) << n;
        EXPECT_EQ(Get(m.get(), &Q::get_StimEnable), VARIANT_FALSE);
    }
    // With a negative count even bin 0 lies outside the range, so the first bin is refused before
    // the number of bins is looked at.
    device->channels = -32;
    EXPECT_EQ(Fails(m->BinStimulate(500, 0, 1, 40)), (Failure{0x80025E11u, "Invalid first bin."}));
    device->channels = 24;
    // Bin 20 is valid for 24 channels, but six bins from there go too far, and that is reported
    // before the missing compensation matters.
    EXPECT_EQ(Fails(m->BinStimulate(500, 20, 6, 40)), bins);
    // Takes the hand-made links apart before the local pointers are released.
    ASSERT_EQ(m->put_PSL(nullptr), S_OK);
    ASSERT_EQ(psl->put_Device(nullptr), S_OK);
}

// The PSL library joins the PSL category, the module library does not; unregistering the
// PSL library takes its class out again.
TEST_F(StimulusRoad, OnlyThePslJoinsTheCategory) {
    std::vector<CLSID> category = PslCategoryClasses();
    EXPECT_NE(std::find(category.begin(), category.end(), CLSID_PelagonStimulusModulePsl),
              category.end());
    EXPECT_EQ(std::find(category.begin(), category.end(), CLSID_QuentaStimulusModule),
              category.end());
    // The function is looked up by name in the loaded library, so the assertion below also proves
    // that it is exported.
    auto unregister = stimulusPsl_.Function<HRESULT()>("DllUnregisterServer");
    ASSERT_TRUE(unregister);
    ASSERT_EQ(unregister(), S_OK);
    // The first list was a snapshot and has to be fetched again to show the change.
    category = PslCategoryClasses();
    EXPECT_EQ(std::find(category.begin(), category.end(), CLSID_PelagonStimulusModulePsl),
              category.end());
    // Another PSL's class is still listed, so unregistering removed this library's class without
    // emptying the category.
    EXPECT_NE(std::find(category.begin(), category.end(), CLSID_PelagonQuentaModulePsl),
              category.end());
}

} // namespace
