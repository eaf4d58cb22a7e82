// The PAL on a core made in process: a PlatformConfiguration into the Vexal settings and back,
// the system settings, and images built and decoded again.
#include <gtest/gtest.h>

#include "incore.h"
#include "objects.h"
#include "orsena/pal.h"
#include "testing/errors.h"

namespace {

using orsena::Pal;
using orsena::PlatformConfiguration;
using testsupport::Fails;
using testsupport::Failure;
using vexal::VexalSettings;

// The result a success must give: Fails returns the code together with the error text, so
// comparing against this constant checks both at once.
const Failure kOk{S_OK, "(succeeded)"};

// Each test gets its own Pal on the in-process core, set up with hybrid 31 and sampling index 1. A
// test that needs another hybrid or rate calls Make again and goes on with the replacement.
class PalTest : public brovik_test::InCore {
protected:
    void SetUp() override {
        // The base class comes first because Make hands core_ to CreateLayer.
        InCore::SetUp();
        Make(31);
    }
    // A PAL set up as a product sets it up.
    void Make(std::int32_t hybrid, vexal::GainSteps steps = vexal::GainSteps::HalfDb,
              std::int32_t samplingIndex = 1) {
        // The new Pal replaces the one held before, so nothing loaded into the old one carries
        // over. A failed ASSERT below returns from Make alone; the calling test still goes on.
        pal_ = std::make_unique<Pal>(steps);
        ASSERT_EQ(pal_->CreateLayer(core_.get()), S_OK);
        PlatformConfiguration c;
        // Pages 0 to 3 are switched on, 4 to 6 and 10 off; the remaining entries keep the record's
        // defaults.
        std::fill_n(c.PageEnable.begin(), 4, 1);
        std::fill_n(c.PageEnable.begin() + 4, 3, 0);
        c.PageEnable[10] = 0;
        c.PalMode = 2;
        c.SamplingFrequencyIndex = samplingIndex;
        ASSERT_EQ(pal_->ApplyPlatformConfiguration(c), S_OK);
        ASSERT_EQ(pal_->SetHybridVal(hybrid), S_OK);
    }
    // A configuration as the conversions leave it (dynamics completed from the other four).
    static PlatformConfiguration Converted() {
        // Mode 2 in every channel passes the dynamics check of LoadFrontEnd, so a test can start
        // from this record and break or vary just the field it is about.
        PlatformConfiguration c;
        for (auto& ch : c.Channels)
            ch.DynamicsMode = 2;
        c.LowFreqEqEnable = 1;
        return c;
    }
    void TearDown() override {
        // The Pal was created on the core, so it is released before the base class takes the core
        // down.
        pal_.reset();
        InCore::TearDown();
    }
    std::unique_ptr<Pal> pal_;
};

// One record carries several faults and they are removed one at a time, so each message shows
// which check runs next: attenuation, beta, filter type, then channel dynamics.
TEST_F(PalTest, FrontEndChecksComeBeforeAnyFilter) {
    PlatformConfiguration c = Converted();
    VexalSettings s;
    c.MicTelecoilAttenCode = 3;
    c.EqFilters[3].Kind = 9; // would fail as a filter type
    EXPECT_EQ(Fails(pal_->LoadFrontEnd(c, s)),
              Failure(0x800405E8u, "The mic attenuation can only be 0, -6, or -12 dB. [PAL]"));
    c.MicTelecoilAttenCode = 0;
    c.Beta = -0.01;
    EXPECT_EQ(Fails(pal_->LoadFrontEnd(c, s)),
              Failure(0x800405E9u, "The value for beta must be greater than 0. [PAL]"));
    // Zero passes the beta check, so the filter kind set to 9 at the start is now what fails.
    c.Beta = 0;
    EXPECT_EQ(Fails(pal_->LoadFrontEnd(c, s)),
              Failure(0x800405E9u, "Unsupported filter type. [PAL]"));
    c.EqFilters[3].Kind = 0;
    // The filters are valid again, which lets the load get as far as the channels. Mode 5 is
    // refused there, while modes 0, 2, 3 and 4 are accepted in the curve test below.
    c.Channels[2].DynamicsMode = 5;
    EXPECT_EQ(Fails(pal_->LoadFrontEnd(c, s)),
              Failure(0x800405E9u, "Not enough I/O parameters were specified. [PAL]"));
    c.Channels[2].DynamicsMode = 2;
    EXPECT_EQ(Fails(pal_->LoadFrontEnd(c, s)), kOk);
}

TEST_F(PalTest, RoutingOfTheFrontEndModes) {
    // The arrays hold one entry per input path and are compared in order with PathSelectA,
    // InputAttenuationCode, PathSelectC and InputGainCode. The offset is the dB that the mode adds
    // to the wideband gain.
    struct Case {
        std::int32_t mode, hrx, atten;
        std::array<std::int32_t, 2> a, att, c, gain;
        double offset;
    };
    // In the rows with hrx 0, and in mode 3, the attenuation repeats the first selection and the
    // gain repeats the second. The other four hrx rows attenuate both paths with code 3, leave the
    // second selection at 0 and add 12 or 18 dB.
    const Case cases[] = {
        {3, 1, 0, {3, 0}, {3, 0}, {0, 3}, {0, 3}, 0},
        {4, 0, 2, {0, 0}, {0, 0}, {1, 3}, {1, 3}, 0},
        {0, 1, 0, {0, 3}, {3, 3}, {0, 0}, {3, 0}, 18},
        {14, 1, 0, {0, 0}, {3, 3}, {0, 0}, {3, 3}, 12},
        {6, 1, 0, {3, 0}, {3, 3}, {0, 0}, {0, 3}, 18},
        {2, 1, 0, {0, 0}, {3, 3}, {0, 0}, {3, 3}, 18},
        {12, 0, 0, {0, 3}, {0, 3}, {3, 0}, {3, 0}, 0},
        {9, 0, 0, {0, 0}, {0, 0}, {2, 2}, {2, 2}, 0},
        {5, 0, 0, {3, 0}, {3, 0}, {0, 3}, {0, 3}, 0},
        {15, 0, 0, {0, 0}, {0, 0}, {3, 3}, {3, 3}, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << k.mode << " hrx " << k.hrx);
        PlatformConfiguration c = Converted();
        c.FrontEndMode = k.mode;
        c.HRX = k.hrx;
        c.MicTelecoilAttenCode = k.atten;
        c.WidebandGain = -6;
        VexalSettings s;
        ASSERT_EQ(Fails(pal_->LoadFrontEnd(c, s)), kOk);
        EXPECT_EQ(s.PathSelectA, k.a);
        EXPECT_EQ(s.InputAttenuationCode, k.att);
        EXPECT_EQ(s.PathSelectC, k.c);
        EXPECT_EQ(s.InputGainCode, k.gain);
        // Mode 0 with hrx 1 stores -6 + 18 = 12 dB. StoreFrontEnd has to take the same 18 off
        // again, otherwise every load and store round trip would raise the gain.
        EXPECT_EQ(s.WidebandGainDb, -6 + k.offset);
        EXPECT_EQ(s.HrxEnable, (std::array<std::int32_t, 2>{k.hrx, k.hrx}));
        // and back: the offset comes off again, the telecoil attenuation returns
        PlatformConfiguration back;
        ASSERT_EQ(pal_->StoreFrontEnd(s, back), S_OK);
        EXPECT_EQ(back.WidebandGain, k.mode == 3 || k.mode == 4 ? -6 + k.offset : -6);
        EXPECT_EQ(back.MicTelecoilAttenCode, k.atten);
        EXPECT_EQ(back.NotDecoded, 0);
    }
}

TEST_F(PalTest, PortDelayAndItsLowerLimit) {
    struct Case {
        std::int32_t hybrid, mode;
        double beta, delay;
    };
    // The factor 1e6 turns seconds into the microseconds of PortDelayUs. In mode 2 the delay is
    // this value times beta: 0.5 gives 14.58 us on hybrid 4, while 0.1 gives 2.92 us, which hybrid
    // 31 raises to 4 and hybrid 32 drops to 0. Modes 1 and 15 use the full value even with beta 0,
    // and modes 0 and 3 use none.
    const double tau = 10 * 0.001 * 0.0029154518950437317 * 1e6; // 29.15 us
    for (const Case k :
         {Case{31, 2, 0.1, 4}, Case{32, 2, 0.1, 0}, Case{4, 2, 0.5, tau * 0.5}, Case{31, 1, 0, tau},
          Case{32, 15, 0, tau}, Case{31, 0, 0.5, 0}, Case{31, 3, 0.5, 0}}) {
        // The hybrid is a property of the Pal and not of the configuration, so each case needs a
        // Pal of its own.
        Make(k.hybrid);
        PlatformConfiguration c = Converted();
        c.FrontEndMode = k.mode;
        c.Beta = k.beta;
        VexalSettings s;
        ASSERT_EQ(Fails(pal_->LoadFrontEnd(c, s)), kOk);
        EXPECT_NEAR(s.PortDelayUs, k.delay, 1e-9) << k.hybrid << " " << k.mode;
    }
}

TEST_F(PalTest, PalBlockLevelsAndBeta) {
    PlatformConfiguration c = Converted();
    c.TelecoilLevelValid = 1;
    VexalSettings s;
    // The level is held as a signed byte: 200 and -200 are clamped to the ends of its range, and
    // -3.7 loses its fraction toward zero instead of rounding to -4.
    for (const auto& [level, stored] :
         {std::pair{200.0, 127.0}, std::pair{-200.0, -128.0}, std::pair{-3.7, -3.0}}) {
        c.TelecoilLevel = level;
        ASSERT_EQ(pal_->LoadFrontEnd(c, s), S_OK);
        // Get returns the bits unsigned, so the expected level goes through int8 and then uint8:
        // -3 is found in the block as 253.
        EXPECT_EQ(orsena::PalBlock(s.RawPages[14]).Get(26, 33),
                  static_cast<std::uint8_t>(static_cast<std::int8_t>(stored)));
        PlatformConfiguration back;
        ASSERT_EQ(pal_->StoreFrontEnd(s, back), S_OK);
        EXPECT_EQ(back.TelecoilLevel, stored);
    }
    // the telecoil compensation normalised to the clamped level
    c.FrontEndMode = 3;
    // The level becomes 127 before the section is designed, and so large a level drives the
    // coefficient to its ceiling of 1.99.
    c.TelecoilLevel = 200;
    c.TelecoilCompFreqCode = 61;
    c.TelecoilCompNormFreqCode = 37;
    ASSERT_EQ(pal_->LoadFrontEnd(c, s), S_OK);
    EXPECT_EQ(s.Biquads[1].B0, 1.99);

    c = Converted();
    c.Beta = 0.755;
    for (std::int32_t mode : {2, 0, 1}) {
        c.FrontEndMode = mode;
        ASSERT_EQ(pal_->LoadFrontEnd(c, s), S_OK);
        // Beta is kept in hundredths, rounded to nearest: 0.755 becomes 76. The code is written in
        // all three modes, even those that do not give it back.
        EXPECT_EQ(orsena::PalBlock(s.RawPages[14]).Get(74, 81), 76u);
        PlatformConfiguration back;
        ASSERT_EQ(pal_->StoreFrontEnd(s, back), S_OK);
        // Of these modes only 2 reads the code back, as 76 / 100; modes 0 and 1 report 0 although
        // the block still holds 76. The round trip returns the rounded 0.76, not 0.755.
        EXPECT_EQ(back.Beta, mode == 2 ? 0.76 : 0.0);
    }
    // codes the device left at 0 come back as the defaults
    s.RawPages[14] = {};
    PlatformConfiguration back;
    ASSERT_EQ(pal_->StoreFrontEnd(s, back), S_OK);
    EXPECT_EQ(back.TelecoilCompFreqCode, 25);
    EXPECT_EQ(back.TelecoilCompNormFreqCode, 37);
}

// Each channel's mode decides which curve value is worked out from the others. The channels are
// picked so that the slope, a gain or a threshold has to be derived, including the cases where the
// division has no usable divisor.
TEST_F(PalTest, InputOutputCurves) {
    PlatformConfiguration c = Converted();
    auto& ch = c.Channels;
    ch[0].CompressionRatio = 100;
    ch[1].CompressionRatio = 2;
    ch[1].DynamicsMode = 3;
    ch[1].LowLevelGain = 20;
    ch[1].LowerThreshold = 40;
    ch[1].UpperThreshold = 80;
    ch[2].DynamicsMode = 0;
    ch[2].CompressionRatio = 1; // slope 0
    ch[2].UpperThreshold = 84;
    ch[3].DynamicsMode = 4;
    ch[3].LowerThreshold = ch[3].UpperThreshold = 60;
    ch[3].ExpansionThreshold = -120;
    ch[3].ExpansionRatio = 2;
    ch[0].CompressionRatio = 0; // raised to 1e-6 in the record itself
    VexalSettings s;
    ASSERT_EQ(pal_->LoadFrontEnd(c, s), S_OK);
    // LoadFrontEnd corrects the caller's own record, so a configuration can differ after the call
    // from what was passed in.
    EXPECT_EQ(c.Channels[0].CompressionRatio, 0.000001);
    // The slope is 1 / ratio - 1, so a ratio of 2 gives -0.5.
    EXPECT_EQ(s.Channels[1].CompressionSlope, -0.5);
    // From the low-level gain along the slope between the thresholds: 20 + (80 - 40) * -0.5 = 0
    // dB.
    EXPECT_EQ(s.Channels[1].HighLevelGainDb, 0.0);
    // A slope of 0 leaves nothing to find the lower threshold from, so it takes the upper one's
    // value.
    EXPECT_EQ(s.Channels[2].LowerThresholdDb, 84.0);
    // Both thresholds are 60, so there is no span to divide a gain difference by; the slope is set
    // to 0 instead.
    EXPECT_EQ(s.Channels[3].CompressionSlope, 0.0);
    EXPECT_EQ(s.Channels[3].ExpansionRatio, 0);

    c = Converted();
    c.Channels[0].CompressionRatio = 250;
    c.Channels[1].CompressionRatio = 2;
    ASSERT_EQ(pal_->LoadFrontEnd(c, s), S_OK);
    // A ratio of 250 is stored as exactly -1, not as 1 / 250 - 1 = -0.996.
    EXPECT_EQ(s.Channels[0].CompressionSlope, -1.0);
    PlatformConfiguration back;
    ASSERT_EQ(pal_->StoreFrontEnd(s, back), S_OK);
    // The way back is 1 / (slope + 1), which would divide by zero at -1; that slope reads as a
    // ratio of 100. A ratio above 100 therefore does not survive the round trip, while -0.5 gives
    // 2 again.
    EXPECT_EQ(back.Channels[0].CompressionRatio, 100.0);
    EXPECT_EQ(back.Channels[1].CompressionRatio, 2.0);
}

TEST_F(PalTest, ChannelLayoutFromTheCrossovers) {
    PlatformConfiguration c = Converted();
    VexalSettings s;
    c.ChannelCount = 1;
    ASSERT_EQ(pal_->LoadFrontEnd(c, s), S_OK);
    EXPECT_EQ(s.ChannelBands, (std::array<std::int32_t, 4>{129, 0, 0, 0}));
    c.ChannelCount = 4;
    c.CrossoverCode = {10, 30, 60};
    ASSERT_EQ(pal_->LoadFrontEnd(c, s), S_OK);
    // Each width is the distance to the next crossover and the last channel takes the rest: 10, 30
    // - 10, 60 - 30 and 129 - 60. The sum stays at the 129 bands a single channel has.
    EXPECT_EQ(s.ChannelBands, (std::array<std::int32_t, 4>{10, 20, 30, 69}));
    PlatformConfiguration back;
    ASSERT_EQ(pal_->StoreFrontEnd(s, back), S_OK);
    // Running sums of the widths restore the crossovers: 10, 10 + 20, 30 + 30.
    EXPECT_EQ(back.CrossoverCode, (std::array<std::int32_t, 3>{10, 30, 60}));
    Make(31, vexal::GainSteps::HalfDb, 0);
    c.ChannelCount = 1;
    ASSERT_EQ(pal_->LoadFrontEnd(c, s), S_OK);
    // The lower sampling rate has 65 bands in place of 129, so the total must come from the Pal's
    // rate.
    EXPECT_EQ(s.ChannelBands[0], 65);
}

TEST_F(PalTest, FiltersAtTheNyquistFrequencyOfEachRate) {
    for (std::int32_t index : {0, 1}) {
        Make(31, vexal::GainSteps::HalfDb, index);
        EXPECT_EQ(pal_->NyquistFrequency(), index ? 16000 : 8000);
        PlatformConfiguration c = Converted();
        c.EqFilters[3] = {2, 0, 73, 80, 16, 0}; // 8000 Hz peaking
        c.EqFilters[4] = {2, 0, 72, 80, 16, 0}; // 7500 Hz
        c.EqFilters[10] = {3, 2, 73, 0, 0, 0};  // 8000 Hz high cut
        c.EqFilters[5] = {7, 0, 0, 0, 0, 0x1234};
        c.CoefficientBlocks[5] = {1, 8192, 0, 0, 0, 0};
        VexalSettings s;
        ASSERT_EQ(pal_->LoadFrontEnd(c, s), S_OK);
        // The index doubles as the expected flag: 8000 Hz is the Nyquist frequency at index 0,
        // where the section stays off, and lies well below it at index 1. The 7500 Hz section is
        // on at both rates.
        EXPECT_EQ(s.Biquads[3].Enabled, index);
        EXPECT_EQ(s.Biquads[4].Enabled, 1);
        EXPECT_EQ(s.Biquads[10].Enabled, index);
        EXPECT_EQ(s.Biquads[5].Enabled, 1);
        // Kind 7 takes the section from the coefficient block of the same slot instead of
        // designing it: 8192 / 16384 = 0.5.
        EXPECT_EQ(s.Biquads[5].B0, 0.5);
        // These are the kind and frequency code of slot 10. They are stored at both rates, even
        // where the section itself is left off.
        EXPECT_EQ(s.ShelfB.Mode, 3);
        EXPECT_EQ(s.ShelfB.P2, 73);
    }
}

TEST_F(PalTest, SystemSettingsTablesBothWays) {
    PlatformConfiguration c;
    c.ExtVC = 1;
    c.LowBatToneAmp = 30;
    c.LowBatNumBeeps = 2;
    c.LowBatMode = 2;
    c.LowBatThresh = 10;
    c.ExtVCRange = 5;
    c.PowerOnDelay = 7;
    c.RxEarMode = 1;
    c.PartLocked = 1;
    c.SwitchSpare = 1;
    ASSERT_EQ(pal_->LoadSystemSettings(c), S_OK);
    // A reference to the layer's live configuration, so the later loads in this test show through
    // it without fetching it again.
    const vexal::VexalDeviceConfig& d = *pal_->Layer()->DeviceConfig();
    // The flag is inverted on its way to the device: an external control means the internal one is
    // inactive.
    EXPECT_EQ(d.InternalVCActive, 0);
    EXPECT_EQ(d.LowBatToneAmplitudeDb, -20.0);
    EXPECT_EQ(d.LowBatBeepCount, 3);
    EXPECT_EQ(d.LowBatMode, 3);
    EXPECT_DOUBLE_EQ(d.LowBatThresholdV, 1.1);
    EXPECT_DOUBLE_EQ(d.BatteryThresholdV[1], 1.02);
    EXPECT_DOUBLE_EQ(d.BatteryThresholdV[4], 0.98);
    EXPECT_EQ(d.BatteryGainDb, (std::array<double, 5>{3, 9, 15, 15, 15}));
    EXPECT_EQ(d.ExtVCRange, 31);
    EXPECT_EQ(d.PowerOnDelay, 219);
    EXPECT_EQ(d.RxEarMode, 2);
    EXPECT_EQ(d.PathSwap, 1);
    PlatformConfiguration back;
    ASSERT_EQ(pal_->StoreSystemSettings(back), S_OK);
    // The first entry fixes the element type as std::pair; the bare braces after it convert to
    // that type.
    for (const auto& [got, want] : {std::pair{back.ExtVC, 1},
                                    {back.LowBatToneAmp, 30},
                                    {back.LowBatNumBeeps, 2},
                                    {back.LowBatMode, 2},
                                    {back.LowBatThresh, 10},
                                    {back.ExtVCRange, 5},
                                    {back.PowerOnDelay, 7},
                                    {back.RxEarMode, 1},
                                    {back.PartLocked, 1},
                                    {back.SwitchSpare, 1}})
        EXPECT_EQ(got, want);

    // codes beyond a table never index past it; the receiver mode starts outside its table
    c = PlatformConfiguration{};
    c.ExtVCRange = 99;
    c.PowerOnDelay = -4;
    ASSERT_EQ(pal_->LoadSystemSettings(c), S_OK);
    EXPECT_EQ(d.ExtVCRange, 1);
    EXPECT_EQ(d.PowerOnDelay, 0);
    EXPECT_EQ(d.RxEarMode, 2);
    // A receiver mode code outside the table leaves the device value alone. The first load kept
    // the 2 from before; planting a 3 shows that the value is kept and not reset to 2.
    pal_->Layer()->DeviceConfig()->RxEarMode = 3;
    ASSERT_EQ(pal_->LoadSystemSettings(c), S_OK);
    EXPECT_EQ(d.RxEarMode, 3);
    back = PlatformConfiguration{};
    pal_->Layer()->DeviceConfig()->PowerOnDelay = 100; // not in the table
    ASSERT_EQ(pal_->StoreSystemSettings(back), S_OK);
    EXPECT_EQ(back.RxEarMode, 3);
    EXPECT_EQ(back.PowerOnDelay, 0);
}

TEST_F(PalTest, MemoryMapsOfEveryKind) {
    PlatformConfiguration c = Converted();
    c.CrossoverCode = {6, 14, 32};
    ComPtr<IMemory> image;
    ASSERT_EQ(Fails(pal_->GetControllerMemoryEx(fROM, fResistor, nullptr, c, image.put())), kOk);
    ComPtr<IMemory> storage;
    ASSERT_EQ(Fails(pal_->GetControllerMemoryEx(fROM, fStorage, nullptr, c, storage.put())), kOk);
    // Seeded with the other kind, so a get_Type that wrote nothing would fail the check.
    MemoryConstants type = fResistor;
    storage->get_Type(&type);
    EXPECT_EQ(type, fStorage);
    // a configuration that cannot be built builds no image
    c.Beta = -1;
    ComPtr<IMemory> none;
    EXPECT_EQ(Fails(pal_->GetControllerMemoryEx(fROM, fResistor, nullptr, c, none.put())).hr,
              0x800405E9u);
    EXPECT_FALSE(none);
}

} // namespace

namespace {

TEST_F(PalTest, GraphCalculatorsPrepareFromAConfiguration) {
    std::unique_ptr<orsena::PalGraph> graph;
    ASSERT_EQ(Fails(pal_->CreateGraphCalculator(0, &graph)), kOk);
    PlatformConfiguration c = Converted();
    // The crossovers rise from channel to channel, which keeps every derived band count positive.
    c.CrossoverCode = {6, 14, 32};
    c.EqFilters[7].Kind = 12;
    // Prepare reports the same filter error as LoadFrontEnd, and the calculator can be prepared
    // again once the configuration is corrected.
    EXPECT_EQ(Fails(graph->Prepare(c)), Failure(0x800405E9u, "Unsupported filter type. [PAL]"));
    c.EqFilters[7].Kind = 0;
    ASSERT_EQ(Fails(graph->Prepare(c)), kOk);
    double v = 0;
    EXPECT_EQ(Fails(graph->CalcPoint(60, 1000, 0, &v)), kOk);
    std::unique_ptr<orsena::PalGraph> none;
    EXPECT_TRUE(FAILED(pal_->CreateGraphCalculator(7, &none)));
    // FAILED looks at the code alone, so the error text is cleared here to keep it away from later
    // checks.
    com::ClearErrorInfo();
    EXPECT_FALSE(none);
}

// A product whose platform layer was never made: every member that needs it fails.
TEST_F(PalTest, MembersOfAProductWithoutItsLayerFail) {
    orsena::LibraryDefinition def;
    ComPtr<orsena::OrsenaProduct> product;
    // The product is created directly from a default definition, without the step that would give
    // it a platform layer.
    ASSERT_EQ(orsena::OrsenaProduct::Create(product, def, def.products[0]), S_OK);
    const Failure none(E_FAIL, "The product's platform layer was not created. [PAL]");
    ComPtr<IMemory> m;
    EXPECT_EQ(Fails(product->GetFull(fResistor, m.put())), none);
    EXPECT_EQ(Fails(product->GetControllerMemoryEx(fROM, fResistor, nullptr, m.put())), none);
    EXPECT_EQ(Fails(product->InitScratch(10)), none);
    EXPECT_EQ(Fails(product->Mute(nullptr, fLeft, VARIANT_TRUE)), none);
    INT a = 0, b = 0;
    EXPECT_EQ(Fails(product->ReadAlgVersion(nullptr, fLeft, &a, &b)), none);
    EXPECT_EQ(Fails(product->put_SourceInputType(fINPUT_FLAT)), none);
    EXPECT_EQ(Fails(product->get_MemoryMapCompatibility(&a)), none);
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(Fails(product->IsFeatureCompatible(1, nullptr, fLeft, &ok)), none);
    // The result was set to true beforehand, so this proves that a failing call writes false and
    // does not leave the caller's value.
    EXPECT_EQ(ok, VARIANT_FALSE);
    double f[] = {1000};
    EXPECT_EQ(Fails(product->SetGraphFrequencies(1, f)), none);
    // A null output pointer is answered with E_POINTER and not with the missing-layer failure.
    EXPECT_EQ(Fails(product->get_HybridVal(nullptr)).hr, static_cast<std::uint32_t>(E_POINTER));
}

} // namespace
