// The platform layer object over the real algorithm layer: the start, the source type, the
// memory-map compatibility, the checks of the array forms, completing a configuration into
// the layer's state and reading it back, the Ext words, memory images and decoding.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "com/errorinfo.h"
#include "com/safearray.h"
#include "incore.h"
#include "memory_text.h"
#include "recording_programmer.h"
#include "rundle/config_load.h"
#include "talvor/definitions.h"
#include "talvor/pal.h"
#include "talvor/pal_object.h"
#include "testing/errors.h"

namespace {

using rundle::DeviceState;
using rundle_test::RecordingProgrammer;
using talvor::PlatformConfiguration;
using testsupport::Fails;
using testsupport::Failure;

// Bits are taken first to last inclusive, with the first cell as the most significant, so cells
// 00000011 at 18 to 25 give 3. Only the low bit of a cell counts, and a range wider than 64 cells
// would push its leading bits out of the result.
std::uint64_t FieldOf(const bits::BitVector& page, int first, int last) {
    std::uint64_t v = 0;
    for (int i = first; i <= last; ++i)
        v = (v << 1) | (page.cells[static_cast<std::size_t>(i)] & 1u);
    return v;
}

// The fixture gives a test its own core, started platform object and programmer, so flags and
// pages set in one test cannot reach another.
class PalObject : public brovik_test::TempStore {
protected:
    // The order matters: the base prepares the store first, and both the platform object and the
    // programmer are then built on the core. A fatal assertion here keeps the test body from
    // running on a half-built fixture.
    void SetUp() override {
        TempStore::SetUp();
        core_ = brovik_test::MakeCore();
        ASSERT_TRUE(core_);
        ASSERT_EQ(pal_.Start(core_.get()), S_OK);
        ASSERT_EQ(RecordingProgrammer::Create(prg_, core_.get()), S_OK);
    }
    // The members go in the reverse order of SetUp: the programmer, which was created on the core,
    // is let go before the core, and both before the base cleans up its store.
    void TearDown() override {
        prg_ = nullptr;
        core_ = nullptr;
        TempStore::TearDown();
    }
    // The pointer is null until Start has succeeded, so this is for use only after SetUp.
    rundle::Rundle& Layer() { return *pal_.Layer(); }

    ComPtr<ICore3> core_;
    ComPtr<RecordingProgrammer> prg_;
    talvor::Pal pal_{"CorvaneKX2117.Library.1"};
};

TEST_F(PalObject, StartAndTheSourceType) {
    EXPECT_TRUE(Layer().Initialised());
    // Page 13 of this pair is the one the configuration tests read the front-end record from.
    EXPECT_EQ(Layer().ScratchPages(), (std::vector<int>{12, 13}));
    EXPECT_EQ(Layer().GetSourceType(), fINPUT_SINE);
    EXPECT_FALSE(Layer().GraphEnvironment().useCalibration);
    // Choosing the source type has a second effect: the graph environment, which had
    // useCalibration off for the sine, has it on for the speech-weighted source.
    ASSERT_EQ(pal_.PutSourceInputType(fINPUT_SPEECHWEIGHTED), S_OK);
    InputTypeConstants type{};
    ASSERT_EQ(pal_.GetSourceInputType(&type), S_OK);
    EXPECT_EQ(type, fINPUT_SPEECHWEIGHTED);
    EXPECT_TRUE(Layer().GraphEnvironment().useCalibration);
    INT value = 5;
    // Just the status is checked here, not what was put into value.
    EXPECT_EQ(pal_.GetMemoryMapCompatibility(&value), S_OK);
    EXPECT_EQ(pal_.PutMemoryMapCompatibility(3), S_OK);
}

TEST_F(PalObject, ArrayFormsAreCheckedBeforeTheLayer) {
    SAFEARRAYBOUND one{3, 0};
    com::SafeArray frequencies(SafeArrayCreate(VT_R8, 1, &one));
    ASSERT_TRUE(frequencies);
    // The array holds 3 doubles but the caller claims 4, so the call must fail before a fourth
    // element is read.
    EXPECT_EQ(Fails(pal_.SetGraphFrequenciesSafe(frequencies.get(), 4)),
              Failure(0x800A0005u, "The array must be as large as specified."));
    SAFEARRAYBOUND two[2] = {{2, 0}, {2, 0}};
    com::SafeArray square(SafeArrayCreate(VT_UI1, 2, two));
    // The dimension check answers first here: the output pointer is null as well, yet the text
    // speaks of the dimensions.
    EXPECT_EQ(Fails(pal_.ScratchArrayToMemorySafe(square.get(), 2, nullptr)),
              Failure(0x800A0005u, "The array must be one-dimensional."));
    EXPECT_TRUE(prg_->calls.empty());

    // the level detectors through the layer, into an array shrunk to the count read
    std::vector<unsigned char> reply(32, 0);
    reply[0] = 0x7F;
    reply[1] = 0xFF;
    reply[2] = 0xF8;
    // The lambda holds reply by reference and gives the same 32 bytes whatever it is asked, so the
    // vector must outlive the calls below.
    prg_->reply = [&](LONG, LONG) { return reply; };
    SAFEARRAY* out = nullptr;
    // A huge count is a request for as many as there are: the layer yields 6 values and the array
    // comes back with 6 elements, not 0x7FFFFFFF.
    ASSERT_EQ(pal_.ReadLevelDetectorsSafe(prg_.get(), fLeft, 0x7FFFFFFF, &out), S_OK);
    com::SafeArray all(out);
    std::vector<double> six;
    ASSERT_EQ(com::ReadArrayIn(all.get(), -1, six), S_OK);
    EXPECT_EQ(six.size(), 6u);
    prg_->calls.clear();
    // out still points at the first array, and a non-null output is refused, so it has to be
    // cleared before it is used again.
    out = nullptr;
    ASSERT_EQ(pal_.ReadLevelDetectorsSafe(prg_.get(), fLeft, 4, &out), S_OK)
        << com::TakeErrorDescription();
    com::SafeArray levels(out);
    std::vector<double> got;
    ASSERT_EQ(com::ReadArrayIn(levels.get(), -1, got), S_OK);
    EXPECT_EQ(got.size(), 4u);
    // The list was cleared after the first read, so this counts the second read alone: four levels
    // cost one programmer call.
    EXPECT_EQ(prg_->calls.size(), 1u);
    // an out argument that is null or already holds an array is refused before any traffic
    EXPECT_EQ(Fails(pal_.ReadLevelDetectorsSafe(prg_.get(), fLeft, -1, &out)).hr, 0x800A0005u);
    // held only borrows the array. levels keeps owning it, so a refused call must leave the
    // pointer and the array as they are.
    SAFEARRAY* held = levels.get();
    EXPECT_EQ(Fails(pal_.ReadLevelDetectorsSafe(prg_.get(), fLeft, 4, &held)).hr, 0x800A0005u);
    EXPECT_EQ(Fails(pal_.ReadLevelDetectorsSafe(prg_.get(), fLeft, 4, nullptr)).hr, 0x800A0005u);
    EXPECT_EQ(Fails(pal_.MemoryToScratchArraySafe(nullptr, 4, &held)).hr, 0x800A0005u);
    // The count is still 1 from the successful read, which shows that the refusals above never
    // reached the programmer.
    EXPECT_EQ(prg_->calls.size(), 1u);

    // user scratch through the array forms
    ASSERT_EQ(pal_.InitScratch(32), S_OK);
    // The array has the same 32 bytes that InitScratch was given and that the call below names, so
    // the size check passes and one 32-byte piece results.
    SAFEARRAYBOUND bytes{32, 0};
    com::SafeArray data(SafeArrayCreate(VT_UI1, 1, &bytes));
    ComPtr<IMemory> scratch;
    ASSERT_EQ(pal_.ScratchArrayToMemorySafe(data.get(), 32, scratch.put()), S_OK);
    EXPECT_EQ(rundle_test::Describe(scratch.get()), std::vector<std::string>{"1 112 abs 32"});
}

TEST_F(PalObject, TheSimpleRequestsPassThrough) {
    ASSERT_EQ(pal_.EnableToneGenerator(prg_.get(), fRight, true), S_OK);
    // This is an assertion rather than an expectation because the lines below index the first
    // call.
    ASSERT_EQ(prg_->calls.size(), 1u);
    EXPECT_EQ(prg_->calls[0].Keys(), std::vector<std::string>{"18 162 abs 0"});
    EXPECT_EQ(prg_->calls[0].ear, fRight);
}

TEST(PalObjectWithoutLayer, RefusesWithItsText) {
    talvor::Pal pal("CorvaneKX2104Cfg.Library.1");
    EXPECT_EQ(pal.Start(nullptr), E_POINTER);
    // A failed Start leaves the object usable but without a layer, which is the state the
    // following calls depend on.
    EXPECT_EQ(pal.Layer(), nullptr);
    EXPECT_EQ(Fails(pal.InitScratch(32)),
              Failure(E_NOTIMPL, "The algorithm layer of the product is not available. [PAL]"));
    // The compatibility setting does not need the layer, so it succeeds where InitScratch is
    // refused.
    EXPECT_EQ(pal.PutMemoryMapCompatibility(1), S_OK);
}

TEST_F(PalObject, CompletingAConfiguration) {
    PlatformConfiguration cfg;
    cfg.FrontEndMode = 3;
    cfg.HrxEnable = 1;
    // The 18 dB of HRX are added to this gain on completion, so 5 becomes the 23 checked below.
    cfg.WidebandGain = 5;
    cfg.WidebandSlowAttack = 14;
    cfg.WidebandSlowRelease = 10;
    cfg.ExternalVC = 1;
    cfg.VolumeLevel = -6;
    cfg.AgcoEnable = 1;
    cfg.AgcoLevel = 3; // above 0: the AGCO is taken as off
    cfg.AgcoSlowRelease = 15;
    cfg.OutputLimit = 0;
    cfg.ToneFrequency = 500;
    cfg.Channel[0].IoMode = 2;
    cfg.Channel[0].CompressionRatio = 100;
    cfg.Channel[0].LowerThreshold = 50;
    cfg.Channel[0].UpperThreshold = 90;
    cfg.Channel[0].HighLevelGain = 0;
    cfg.Channel[0].SquelchEnable = 1;
    cfg.Channel[0].SquelchThreshold = -120;
    cfg.Channel[1].SquelchEnable = 1;
    // 25 lies above the -120 floor, so this channel keeps its squelch while channel 0 loses it,
    // although both have it enabled.
    cfg.Channel[1].SquelchThreshold = 25;
    cfg.Channel[1].CompressionRatio = 2;
    DeviceState s;
    ASSERT_EQ(pal_.CompleteConfiguration(cfg, s), S_OK) << com::TakeErrorDescription();
    // the front-end record and the descriptors are in the scratch pages
    EXPECT_EQ(FieldOf(s.scratch[13], 0, 7), 1u);
    // The record is packed without regard to byte borders: 8 bits of value 1, 10 bits, then
    // FrontEndMode in bits 18 to 25. Bit 50 is HrxEnable.
    EXPECT_EQ(FieldOf(s.scratch[13], 18, 25), 3u);
    EXPECT_EQ(FieldOf(s.scratch[13], 50, 50), 1u);
    EXPECT_TRUE(s.telecoil);
    EXPECT_EQ(s.hrxMode, 3);
    EXPECT_EQ(s.inputAttenuationSteps, 3);
    EXPECT_EQ(s.hrxOffWord, 0);
    EXPECT_EQ(s.outputAttenuationSteps, 3);
    // These six values apply while the calibrated flag of page 63 is clear. The fourth, 207, is
    // the one replaced by 33 further down.
    EXPECT_EQ(s.hrxThresholds, (std::array<int, 6>{583, 1642, 4125, 207, 583, 1642}));
    EXPECT_EQ(s.widebandSlowAttack2, 15); // 14 + 2, at most 15
    EXPECT_EQ(s.widebandSlowRelease2, 12);
    // ratio 100: slope -1, and mode 2 gives the low-level gain 0 - (90 - 50) x -1 = 40 dB
    EXPECT_EQ(s.channel[0].slope, -1.0);
    // The slope is 1 / ratio - 1, but ratio 100 stands for an infinite ratio and gives exactly -1
    // instead of -0.99. The comparison can therefore be exact.
    EXPECT_EQ(s.channel[0].lowLevelGain, 40.0);
    EXPECT_FALSE(s.channel[0].squelchOn); // -120 switches it off
    EXPECT_TRUE(s.channel[1].squelchOn);
    // Ratio 2 gives 1 / 2 - 1 = -0.5.
    EXPECT_EQ(s.channel[1].slope, -0.5);
    EXPECT_EQ(s.widebandGain, 23.0);
    EXPECT_TRUE(s.externalVolumeControl);
    // The configured -6 does not reach the state: with the external volume control on, the level
    // is 0.
    EXPECT_EQ(s.volumeLevel, 0.0);
    EXPECT_FALSE(s.agcoOn);
    // The same rule as for the wideband times: 15 + 2 is held at 15.
    EXPECT_EQ(s.agcoSlowRelease2, 15);
    // 0 dB would be a linear 1.0, but the limit stops just short of it. The negative limit is the
    // exact mirror of the positive one.
    EXPECT_NEAR(s.outputLimitPositive, 0.999999999, 1e-15);
    EXPECT_EQ(s.outputLimitNegative, -s.outputLimitPositive);
    EXPECT_EQ(s.tone.frequency, 500);
    EXPECT_TRUE(s.levelReferenceGiven);
    EXPECT_EQ(s.levelReference, 10000);

    // the HRX codes and thresholds of a calibrated device come from page 63
    rundle::OwnPages& own = Layer().OwnState();
    own.SetFlag(63, rundle::fields::kHrxCalibrated, true);
    // The field has five bits, so 24 is stored and the reader gets 31 - 24 = 7. Writing 7 directly
    // would read back as 24.
    own.SetUnsigned({63, 73, 77}, 31 - 7); // A, stored inverted
    own.SetUnsigned({63, 141, 146}, 33);   // the fourth threshold, six bits
    // cfg was already completed in place by the first run, so this also shows that a completed
    // configuration can be completed again.
    ASSERT_EQ(pal_.CompleteConfiguration(cfg, s), S_OK);
    EXPECT_EQ(s.hrxCodes[0], 7);
    EXPECT_EQ(s.hrxThresholds[3], 33);

    // a failing step ends the run
    cfg.HighCut = {3, 3, 40, 0, 0};
    // Type 3 with order 3 and code 40 is the refused combination. From code 85 upwards the same
    // order is accepted.
    EXPECT_EQ(Fails(pal_.CompleteConfiguration(cfg, s)),
              Failure(0x800405E9u, "Unsupported filter order. [PAL]"));
    cfg.HighCut = {};
    // HighCut was reset just before, so the I/O mode is the one thing left that can fail.
    cfg.Channel[1].IoMode = 9;
    EXPECT_EQ(Fails(pal_.CompleteConfiguration(cfg, s)),
              Failure(0x800405E9u, "Not enough I/O parameters were specified. [PAL]"));
}

TEST_F(PalObject, ReadingAConfigurationBack) {
    PlatformConfiguration cfg;
    cfg.FrontEndMode = 3;
    cfg.FrontEndGainGiven = 1;
    cfg.FrontEndGain = -12;
    cfg.HrxEnable = 1;
    cfg.WidebandGain = 4.5;
    cfg.LowCut = {1, 2, 13, 0, 0};
    cfg.HighCut = {3, 1, 61, 0, 0};
    cfg.Eq[2] = {2, 0, 55, 70, 20};
    cfg.BandSplitOrder = 2;
    cfg.CrossoverHz = 1500;
    cfg.Channel[1].SquelchEnable = 1;
    cfg.Channel[1].SquelchThreshold = 24;
    cfg.Channel[1].CompressionRatio = 2;
    cfg.Channel[0].IoMode = 3;
    cfg.Channel[1].IoMode = 3;
    cfg.OutputLimit = -6;
    cfg.MemToneLevel = -30;
    // Completion writes derived values into its argument, so a copy is completed and cfg stays as
    // the plain input to compare with.
    PlatformConfiguration completed = cfg;
    DeviceState s;
    ASSERT_EQ(pal_.CompleteConfiguration(completed, s), S_OK);
    PlatformConfiguration back;
    ASSERT_EQ(pal_.ReadBackConfiguration(s, back), S_OK);
    EXPECT_EQ(back.NotReadBack, 0);
    EXPECT_EQ(back.FrontEndMode, 3);
    EXPECT_EQ(back.FrontEndGain, -12);
    EXPECT_EQ(back.FrontEndGainGiven, 1);
    EXPECT_EQ(back.HrxEnable, 1);
    EXPECT_EQ(back.WidebandGain, 4.5); // the stored total less the 18 dB of HRX
    EXPECT_EQ(back.LowCut, cfg.LowCut);
    EXPECT_EQ(back.HighCut, cfg.HighCut);
    EXPECT_EQ(back.Eq[2], cfg.Eq[2]);
    // an absent descriptor reads back as order 0, codes 85, 60, 16
    EXPECT_EQ(back.Eq[0], (talvor::FilterDescriptor{0, 0, 85, 60, 16}));
    EXPECT_EQ(back.BandSplitOrder, 2);
    EXPECT_EQ(back.CrossoverHz, 1500);
    EXPECT_EQ(back.Channel[1].SquelchEnable, 1);
    EXPECT_EQ(back.Channel[1].SquelchThreshold, 24);
    // The state holds the slope and not the ratio: ratio 2 was stored as -0.5 and comes back as 1
    // / (1 - 0.5) = 2.
    EXPECT_DOUBLE_EQ(back.Channel[1].CompressionRatio, 2.0);
    // The comparison is with completed, not cfg, because mode 3 computes the high-level gain:
    // (upper - lower) x slope + low-level gain.
    EXPECT_EQ(back.Channel[1].HighLevelGain, completed.Channel[1].HighLevelGain);
    // The limit is stored as a linear value, about 0.501 for -6 dB, so the way back through the
    // logarithm needs a tolerance.
    EXPECT_NEAR(back.OutputLimit, -6, 1e-6);
    EXPECT_EQ(back.MemToneLevel, -30);
    // a record without the frequency codes reads them as 25 and 37; slope -1 is ratio 100
    bits::ClearBits(s.scratch[13]);
    // Inverting slope -1 would divide by 1 - 1 = 0, so the reader has to treat it as a case of its
    // own and report 100.
    s.channel[0].slope = -1;
    ASSERT_EQ(pal_.ReadBackConfiguration(s, back), S_OK);
    EXPECT_EQ(back.FrontEndFreqCode1, 25);
    EXPECT_EQ(back.FrontEndFreqCode2, 37);
    EXPECT_EQ(back.Channel[0].CompressionRatio, 100);
    EXPECT_EQ(back.HrxEnable, 1); // an old record: the HRX mode word says
}

TEST_F(PalObject, RestoringTheFrontEndOfADecodedState) {
    PlatformConfiguration cfg;
    cfg.LowCut = {1, 2, 13, 0, 0};
    DeviceState s;
    ASSERT_EQ(pal_.CompleteConfiguration(cfg, s), S_OK);
    // The filters are copied before the state is damaged, since the restored ones must equal what
    // completion computed.
    const rundle::Biquad prefb0 = s.prefb0, prefb1 = s.prefb1;
    EXPECT_TRUE(prefb0.enable);
    // a state whose filters were lost gets them again from its records
    s.prefb0 = {};
    s.prefb1 = {};
    // The flag is set to the wrong value on purpose. The default FrontEndMode does not use it, so
    // the restore must clear it from the record as well as rebuild the filters.
    s.telecoil = true;
    ASSERT_EQ(pal_.RestoreFrontEnd(s), S_OK);
    EXPECT_EQ(s.prefb0, prefb0);
    EXPECT_EQ(s.prefb1, prefb1);
    EXPECT_FALSE(s.telecoil);
}

TEST_F(PalObject, ExtWordsIntoTheLayerAndBack) {
    PlatformConfiguration cfg;
    cfg.SamplingRate = 1;
    cfg.Ms0PullUp = 0;
    cfg.Ms1PullUp = 1;
    pal_.ApplyExtConfiguration(cfg);
    // Rate code 1 selects 24000 Hz. The words go into the layer itself, so no device state is
    // passed in either direction.
    EXPECT_EQ(rundle::SampleRate(Layer().GetDeviceState()), 24000.0);
    PlatformConfiguration back;
    // back starts with the opposite values, so the checks below fail unless the read really
    // overwrites them.
    back.SamplingRate = 0;
    back.Ms0PullUp = 1;
    pal_.ReadBackExtConfiguration(back);
    EXPECT_EQ(back.SamplingRate, 1);
    EXPECT_EQ(back.Ms0PullUp, 0);
    EXPECT_EQ(back.Ms1PullUp, 1);
}

TEST_F(PalObject, ImagesAndDecoding) {
    // kind 1 takes the Ext words and clears page 0 bits 19-22 and 231
    rundle::OwnPages& own = Layer().OwnState();
    own.SetUnsigned({0, 19, 22}, 15);
    // The bits are set to ones first, because clearing bits that were already zero would prove
    // nothing.
    own.SetFlag(0, 231, true);
    PlatformConfiguration cfg;
    cfg.Ms0PullUp = 0;
    ComPtr<IMemory> control;
    ASSERT_EQ(pal_.GetMemoryImage(fROM, fControl, nullptr, cfg, control.put()), S_OK)
        << com::TakeErrorDescription();
    EXPECT_EQ(own.Unsigned({0, 19, 22}), 0u);
    EXPECT_FALSE(own.Flag(0, 231));
    EXPECT_FALSE(own.Flag(0, rundle::fields::kMs0PullUp));
    // The vectors are compared in order, so the sequence of the four 32-byte pieces is part of the
    // expectation.
    EXPECT_EQ(
        rundle_test::Describe(control.get()),
        (std::vector<std::string>{"1 0 abs 32", "1 20 abs 32", "1 126 abs 32", "1 124 abs 32"}));

    // a fitting memory round trip: the configuration reads back
    cfg.CrossoverHz = 2500;
    cfg.Channel[0].IoMode = 3;
    cfg.Channel[1].IoMode = 3;
    cfg.WidebandGain = 7;
    ComPtr<IMemory> fitting;
    ASSERT_EQ(pal_.GetMemoryImage(fROM, fResistor, nullptr, cfg, fitting.put()), S_OK);
    PlatformConfiguration back;
    // The preset differs from the expected kind, so a decode that left it alone would be noticed.
    MemoryConstants kind = fScratch;
    ASSERT_EQ(pal_.DecodeMemory(fitting.get(), back, &kind), S_OK) << com::TakeErrorDescription();
    EXPECT_EQ(kind, fResistor);
    EXPECT_EQ(back.NotReadBack, 0);
    EXPECT_EQ(back.CrossoverHz, 2500);
    EXPECT_EQ(back.WidebandGain, 7);

    // decoding the control memory of a locked device locks the layer and reads the Ext words
    own.SetFlag(62, rundle::fields::kLocked, true);
    // The rate flag is set here but cfg asks for rate 0. Building the image writes cfg's Ext words
    // over it, which is why the decoded rate is 0.
    own.SetFlag(62, rundle::fields::kSelectedRate, true);
    ComPtr<IMemory> locked;
    ASSERT_EQ(pal_.GetMemoryImage(fROM, fControl, nullptr, cfg, locked.put()), S_OK);
    // A second object is needed because the first layer is already locked. This one starts
    // unlocked, so its lock can come only from the decoded memory.
    talvor::Pal other("CorvaneKX2117.Library.1");
    ASSERT_EQ(other.Start(core_.get()), S_OK);
    EXPECT_FALSE(other.Layer()->IsLocked());
    PlatformConfiguration ext;
    ASSERT_EQ(other.DecodeMemory(locked.get(), ext, &kind), S_OK);
    EXPECT_EQ(kind, fControl);
    EXPECT_TRUE(other.Layer()->IsLocked());
    EXPECT_EQ(ext.SamplingRate, 0); // the image took cfg's rate 0
    EXPECT_EQ(ext.Ms0PullUp, 0);
}

TEST_F(PalObject, PatchWordsOfBothFrontEndModes) {
    // the product's own patch script over the completed configurations of both modes, as the
    // layer computes it from their states
    const auto& product = talvor::Kx2117Definition().configuration;
    PlatformConfiguration mode0, mode1;
    mode1.FrontEndMode = 3;
    // One memory is patched through the platform object and the other by calling the layer with
    // states completed here. The two must end up alike.
    rundle::ControlMemory viaPal, direct;
    ASSERT_EQ(viaPal.Open(prg_.get(), fLeft), S_OK);
    ASSERT_EQ(direct.Open(prg_.get(), fLeft), S_OK);
    ASSERT_EQ(pal_.PatchConfiguration(mode0, mode1, product, viaPal), S_OK)
        << com::TakeErrorDescription();
    // These are built afresh, so nothing the first path did to mode0 and mode1 can enter the
    // comparison.
    PlatformConfiguration c0, c1;
    c1.FrontEndMode = 3;
    DeviceState s0, s1;
    ASSERT_EQ(pal_.CompleteConfiguration(c0, s0), S_OK);
    ASSERT_EQ(pal_.CompleteConfiguration(c1, s1), S_OK);
    ASSERT_EQ(rundle::PatchConfiguration(Layer(), product, direct, &s0, &s1), S_OK);
    // Two empty memories would also be equal, so the first must be shown to hold something.
    EXPECT_FALSE(rundle_test::Describe(viaPal.Memory()).empty());
    EXPECT_EQ(rundle_test::Describe(viaPal.Memory()), rundle_test::Describe(direct.Memory()));
    std::vector<std::vector<std::uint8_t>> a, b;
    ASSERT_EQ(rundle::RequestData(viaPal.Memory(), &a), S_OK);
    ASSERT_EQ(rundle::RequestData(direct.Memory(), &b), S_OK);
    EXPECT_EQ(a, b);
    // a configuration that fails its completion patches nothing
    mode1.Channel[0].IoMode = 9;
    // Mode 0 is still valid and only mode 1 fails, so an empty memory shows that both completions
    // come before the first patch word.
    rundle::ControlMemory failed;
    ASSERT_EQ(failed.Open(prg_.get(), fLeft), S_OK);
    EXPECT_EQ(Fails(pal_.PatchConfiguration(mode0, mode1, product, failed)).hr, 0x800405E9u);
    EXPECT_TRUE(rundle_test::Describe(failed.Memory()).empty());
}

TEST_F(PalObject, LookupTablesThroughTheLayer) {
    LONG dims[16];
    LONG n = 0;
    // The buffer offers 16 places and n reports how many of them were filled, here 10.
    ASSERT_EQ(pal_.GetLutDims(57, 16, dims, &n), S_OK);
    EXPECT_EQ(n, 10);
    PlatformConfiguration cfg;
    LONG values[4];
    ASSERT_EQ(pal_.GetLutValues(45, cfg, 4, values, &n), S_OK) << com::TakeErrorDescription();
    EXPECT_EQ(n, 1);
    // 17 configurations are more than this table accepts, while the 2 left after the resize are
    // accepted with the same arguments.
    std::vector<PlatformConfiguration> many(17);
    rundle::Page out{};
    EXPECT_EQ(Fails(pal_.ComputeLut(128, many, false, 1, &out)),
              Failure(0x800405E9u, "The passed array has invalid dimensions.[RUNDLE]"));
    many.resize(2);
    EXPECT_EQ(pal_.ComputeLut(128, many, false, 1, &out), S_OK);
}

} // namespace
