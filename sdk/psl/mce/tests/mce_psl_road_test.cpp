// The MCE PSL on the whole road: paired through the PSL category in every profile, its two
// blocks as the virtual chip received them (worked values, and band thresholds computed here
// from the calibration and gain adjust), its three-word record written to a profile and read
// back, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "modules/mce/mce_module.h"
#include "psl/mce/mce_psl.h"
#include "psl/pelagon_base/tests/channel_device.h"
#include "psl/pelagon_base/tests/pelagon_road.h"

using namespace pslroad;
using marlix::QueryAs;

namespace {

using M = IQuentaMCEModule;
using Band = std::vector<int>; // the channels of one frequency band

// The frequency bands by channel count, channel by channel.
std::vector<Band> Bands(int channels) {
    auto run = [](int first, int last) {
        Band r(static_cast<size_t>(last - first + 1));
        std::iota(r.begin(), r.end(), first);
        return r;
    };
    switch (channels) {
    case 16:
        return {{0}, {1}, run(2, 3), run(4, 5), run(6, 7), run(8, 9), run(10, 11), run(12, 15)};
    case 32:
        return {{0},        {1},         {2},         {3},         run(4, 7),
                run(8, 11), run(12, 15), run(16, 19), run(20, 23), run(24, 31)};
    default:
        return {{0}, {1},        {2},         {3},         {4},         {5},         {6},
                {7}, run(8, 15), run(16, 23), run(24, 31), run(32, 39), run(40, 47), run(48, 63)};
    }
}

// The threshold shapes, single-precision values.
std::vector<float> Shape(int channels) {
    switch (channels) {
    case 16:
        return {10.0f, 7.2f, 0.3f, -9.0f, -12.0f, -12.8f, -13.8f, -11.9f};
    case 32:
        return {7.0f, 11.8f, 8.5f, 5.3f, 3.3f, -5.9f, -9.0f, -9.8f, -10.8f, -8.9f};
    default:
        return {7.0f, 7.0f, 11.8f, 11.8f, 8.5f,  8.5f,  5.3f,
                5.3f, 6.3f, -2.9f, -6.0f, -6.8f, -7.8f, -5.9f};
    }
}

class MceRoad : public PslRoad {
protected:
    void SetUp() override {
        PslRoad::SetUp();
        const std::string bin = testsupport::BinDir();
        RegisterInProcess(bin + "/libMarlixMCEModule.so", mceModule_);
        RegisterInProcess(bin + "/libMarlixPelagonMceModulePsl.so", mcePsl_);
    }
    simpelagon::DspConfig Firmware(int channels, int revision) const override {
        simpelagon::DspConfig c = simpelagon::StandardDsp(channels, revision);
        c.modules.push_back({0xA00, 0x101});
        return c;
    }

    static ComPtr<M> Mce(IProfile* p) { return ModuleOf<M>(p, CLSID_QuentaMCEModule); }
    static ComPtr<IProfilePsl> PslOf(IBaseModule* m) {
        ComPtr<IBasePSL> psl;
        EXPECT_EQ(m->get_PSL(psl.put()), S_OK);
        return QueryAs<IProfilePsl>(psl.get());
    }
    void SetGainAdjust(IProfile* p, const Words& values) {
        ComPtr<IAmplificationModule> amp;
        ASSERT_EQ(p->get_AmplificationModule(amp.put()), S_OK);
        ASSERT_EQ(amp->put_GainAdjust(Ints(values).get()), S_OK);
    }

    // The band thresholds from the calibration and gain adjust, halves to even.
    Words Thresholds(int channels, LONG threshold, const Words& adjust) const {
        const std::vector<float> shape = Shape(channels);
        const std::vector<Band> bands = Bands(channels);
        Words out;
        for (size_t b = 0; b < bands.size(); ++b) {
            double cal = 0, adj = 0;
            for (int k : bands[b]) {
                cal += (calibration_.output[static_cast<size_t>(k)] + calibration_.outputRef) -
                       (calibration_.gain[static_cast<size_t>(k)] + calibration_.gainRef);
                adj += adjust[static_cast<size_t>(k)];
            }
            const double n = static_cast<double>(bands[b].size());
            const double db = threshold - 10 * std::log10(channels) + shape[b] + cal / n - adj / n;
            out.push_back(static_cast<LONG>(std::nearbyint(db * 4096 / 3.01)));
        }
        out.resize(14, 0);
        return out;
    }
    // The steps of the time constants (dB per update) as words, rounded halves away from zero.
    static std::pair<LONG, LONG> Steps(int channels, LONG offset, LONG onset, float ratio) {
        const double perUpdate = ((1 / static_cast<double>(ratio) - 1) * 25 - 2) * channels / 16000;
        const LONG off = Round(perUpdate / (offset / 1000.0) * 4096 / 3.01);
        const LONG on = Round(-perUpdate / (onset / 1000.0) * 4096 / 3.01);
        return {std::clamp<LONG>(off, 0, 0x7FFFF), std::clamp<LONG>(on, -0x80000, -1)};
    }

    dynlib::Library mceModule_, mcePsl_;
};

TEST_F(MceRoad, EveryProfileGetsAnMceModulePairedWithItsPsl) {
    ASSERT_NO_FATAL_FAILURE(Connect(32, ZeroCalibration(32)));
    ComPtr<IGuidList> guids;
    ASSERT_EQ(hal_->GetCompatibleGuids(guids.put()), S_OK) << com::TakeErrorDescription();
    const std::vector<GUID> got = haltest::GuidsOf(guids.get());
    EXPECT_EQ(got.back(), CLSID_PelagonMceModulePsl);
    for (ComPtr<IProfile> p : {Live(), Stored(0), Stored(3)}) {
        ComPtr<M> m = Mce(p.get());
        ASSERT_TRUE(m);
        EXPECT_EQ(PslClassOf(m.get()), CLSID_PelagonMceModulePsl);
        ComPtr<IProfilePsl> psl = PslOf(m.get());
        LONG id = 0, firmware = 0;
        ASSERT_EQ(psl->get_RecordID(&id), S_OK);
        ASSERT_EQ(psl->GetFirmwareID(&firmware), S_OK);
        EXPECT_EQ(id, 8);
        EXPECT_EQ(firmware, 0xA00);
    }
    CLSID byName{};
    ASSERT_EQ(CLSIDFromProgID("MarlixPelagonMceModulePsl.PelagonMceModulePsl", &byName), S_OK);
    EXPECT_EQ(byName, CLSID_PelagonMceModulePsl);

    // Without the MCE block in the firmware there is no MCE module.
    dsp_.set_config(simpelagon::StandardDsp(32));
    ASSERT_EQ(device_->Connect(), S_OK) << com::TakeErrorDescription();
    EXPECT_FALSE(Mce(Live().get()));
}

TEST_F(MceRoad, ADefaultModuleSendsTheWorkedBlocks) {
    ASSERT_NO_FATAL_FAILURE(Connect(32, ZeroCalibration(32)));
    ComPtr<M> m = Mce(Live().get());
    ASSERT_EQ(m->put_Enabled(VARIANT_TRUE), S_OK);
    ASSERT_EQ(device_->Activate(), S_OK) << com::TakeErrorDescription();
    EXPECT_EQ(Received(1167), OnChip({1, 1186, -119, 56174, 63887, 70419, 65929, 61574, 58852,
                                      46333, 42115, 41026}));
    EXPECT_EQ(Received(2191), OnChip({39665, 42251, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    const std::vector<int> order = DataCommands();
    const auto b1 = std::find(order.begin(), order.end(), 1167);
    ASSERT_NE(b1, order.end());
    EXPECT_EQ(std::next(b1) != order.end() ? *std::next(b1) : 0, 2191) << "block 2 follows 1";
    EXPECT_EQ(Logged(1167).size(), 12u) << "one block each";
    EXPECT_EQ(Logged(2191).size(), 12u);

    // The extreme ratios: 1.0 expands nothing and clips both steps; 0.2 is the largest word.
    ASSERT_EQ(m->put_CompRatio(1.0f), S_OK);
    ASSERT_EQ(device_->Activate(), S_OK) << com::TakeErrorDescription();
    const Words clipped = Received(1167);
    EXPECT_EQ(Words(clipped.begin(), clipped.begin() + 4), (Words{1, 0, Wire(-1), 0}));
    ASSERT_EQ(m->put_CompRatio(0.2f), S_OK);
    ASSERT_EQ(device_->Activate(), S_OK) << com::TakeErrorDescription();
    EXPECT_EQ(Received(1167)[3], 524287);

    // Disabled: block 1 alone, all zeros.
    ASSERT_EQ(m->put_Enabled(VARIANT_FALSE), S_OK);
    dsp_.ClearLog();
    ASSERT_EQ(device_->Activate(), S_OK) << com::TakeErrorDescription();
    EXPECT_EQ(Logged(1167), Words(12, 0));
    EXPECT_TRUE(Logged(2191).empty());
}

TEST_F(MceRoad, BandThresholdsFollowCalibrationAndGainAdjust) {
    struct Case {
        int channels;
        LONG offsetWord, onsetWord; // worked values for the default times
    };
    for (const Case& c : std::vector<Case>{{16, 593, -59}, {32, 1186, -119}, {64, 2372, -237}}) {
        ASSERT_NO_FATAL_FAILURE(Connect(c.channels, VaryingCalibration(c.channels)));
        ComPtr<IProfile> live = Live();
        ComPtr<M> m = Mce(live.get());
        ASSERT_EQ(m->put_Enabled(VARIANT_TRUE), S_OK);
        // An activate recomputes the gain adjust from the inputs: none of them adds any.
        ASSERT_EQ(device_->Activate(), S_OK) << com::TakeErrorDescription();
        const Words plain = Thresholds(c.channels, 55, Words(64, 0));
        EXPECT_EQ(Received(2191), OnChip(Words(plain.begin() + 8, plain.end()))) << c.channels;
        // A gain adjust of each channel's own, sent by the module's own submit.
        Words adjust;
        for (int k = 0; k < c.channels; ++k)
            adjust.push_back(k % 5 - 2);
        SetGainAdjust(live.get(), adjust);
        ASSERT_EQ(m->SubmitData(), S_OK) << com::TakeErrorDescription();
        EXPECT_EQ(Steps(c.channels, 20, 200, 0.7f), std::make_pair(c.offsetWord, c.onsetWord));
        const Words t = Thresholds(c.channels, 55, adjust);
        Words block1{1, c.offsetWord, c.onsetWord, 56174};
        block1.insert(block1.end(), t.begin(), t.begin() + 8);
        EXPECT_EQ(Received(1167), OnChip(block1)) << c.channels;
        EXPECT_EQ(Received(2191), OnChip(Words(t.begin() + 8, t.end()))) << c.channels;

        // Other parameters.
        ASSERT_EQ(m->put_Threshold(73), S_OK);
        ASSERT_EQ(m->put_Onset(37), S_OK);
        ASSERT_EQ(m->put_Offset(125), S_OK);
        ASSERT_EQ(m->put_CompRatio(0.35f), S_OK);
        ASSERT_EQ(m->SubmitData(), S_OK) << com::TakeErrorDescription();
        const auto [off, on] = Steps(c.channels, 125, 37, 0.35f);
        const Words t2 = Thresholds(c.channels, 73, adjust);
        block1 = {1, off, on, Round((1 / static_cast<double>(0.35f) - 1) * 524287 / 4)};
        block1.insert(block1.end(), t2.begin(), t2.begin() + 8);
        EXPECT_EQ(Received(1167), OnChip(block1)) << c.channels;
        EXPECT_EQ(Received(2191), OnChip(Words(t2.begin() + 8, t2.end()))) << c.channels;
    }
}

// The shapes are single-precision values. With 16 channels, the threshold 55 and a band-1
// calibration of -52 dB the word lies just past a half step: 7.2f is 7.19999981, and
// (55 - 10 log10(16) + 7.19999981 - 52) x 4096 / 3.01 = -2505.50009, a word of -2506; the
// shape 7.2 itself would give -2505.49983 and -2505.
TEST_F(MceRoad, TheShapesAreSinglePrecisionValues) {
    Calibration calibration = ZeroCalibration(16);
    calibration.output[1] = -52;
    ASSERT_NO_FATAL_FAILURE(Connect(16, calibration));
    ComPtr<M> m = Mce(Live().get());
    ASSERT_EQ(m->put_Enabled(VARIANT_TRUE), S_OK);
    ASSERT_EQ(device_->Activate(), S_OK) << com::TakeErrorDescription();
    const Words block1 = Received(1167);
    ASSERT_EQ(block1.size(), 12u);
    // Bands 0, 1 and 2 (words 5 to 7); bands 0 and 2 have no calibration.
    EXPECT_EQ(Words(block1.begin() + 4, block1.begin() + 7), (Words{72066, Wire(-2506), 58866}));
}

TEST_F(MceRoad, WhatCannotBeComputedIsRefusedBeforeAnythingIsSent) {
    ASSERT_NO_FATAL_FAILURE(Connect(32, ZeroCalibration(32)));
    ComPtr<IProfile> live = Live();
    ComPtr<M> m = Mce(live.get());
    ASSERT_EQ(m->put_Enabled(VARIANT_TRUE), S_OK);
    ComPtr<IProfilePsl> psl = PslOf(m.get());
    for (const Words& adjust : {Words(31, 0), Words(33, 0), Words{}}) {
        SetGainAdjust(live.get(), adjust);
        dsp_.ClearLog();
        EXPECT_EQ(Fails(psl->SubmitData()),
                  (Failure{0x80026831u, "The amplification module gain adjust is invalid"}))
            << adjust.size();
        EXPECT_TRUE(Logged(1167).empty());
    }
    SetGainAdjust(live.get(), Words(32, 0));
    Calibration shortGain = ZeroCalibration(32);
    shortGain.gain.resize(30);
    PutCalibration(shortGain);
    dsp_.ClearLog();
    EXPECT_EQ(Fails(psl->SubmitData()),
              (Failure{0x80026813u, "Device contains invalid calibration."}));
    EXPECT_TRUE(Logged(1167).empty());

    // Only an MCE module can be its parent; a refused one leaves the parent as it was.
    ComPtr<IBaseModule> config;
    ASSERT_EQ(CoCreateInstance(CLSID_ProfileConfig, nullptr, CLSCTX_INPROC_SERVER, IBaseModule::iid,
                               config.put_void()),
              S_OK);
    EXPECT_EQ(Fails(psl->put_Parent(config.get())),
              (Failure{0x80026827u, "Incompatible parent module."}));
    EXPECT_EQ(Fails(psl->put_Parent(nullptr)).hr, 0x80026827u);
    ComPtr<IBaseModule> parent;
    ASSERT_EQ(psl->get_Parent(parent.put()), S_OK);
    EXPECT_TRUE(marlix::SameObject(parent.get(), m.get()));
}

TEST_F(MceRoad, TheRecordIsWrittenToAProfileAndReadBack) {
    ASSERT_NO_FATAL_FAILURE(Connect(32, ZeroCalibration(32)));
    ComPtr<IProfile> one = Stored(1);
    ASSERT_EQ(one->put_Enabled(VARIANT_TRUE), S_OK);
    ComPtr<M> m = Mce(one.get());
    ComPtr<IProfilePsl> psl = PslOf(m.get());
    ComPtr<IIntegerList> record;
    ASSERT_EQ(psl->get_RecordData(record.put()), S_OK) << com::TakeErrorDescription();
    EXPECT_EQ(haltest::ValuesOf(record.get()), (Words{55 + 70 * 256, 200, 20}));
    EXPECT_EQ(haltest::ValuesOf(record.get()), (Words{17975, 200, 20}));

    // Values from a record, through the setters.
    ASSERT_EQ(psl->put_RecordData(Ints({20 + 100 * 256, 500, 2}).get()), S_OK)
        << com::TakeErrorDescription();
    LONG v = 0;
    float r = 0;
    EXPECT_EQ((m->get_Threshold(&v), v), 20);
    EXPECT_EQ((m->get_CompRatio(&r), r), 1.0f);
    EXPECT_EQ((m->get_Onset(&v), v), 500);
    EXPECT_EQ((m->get_Offset(&v), v), 2);

    // Through the instrument: the profile's table holds the record, read back into the module.
    ASSERT_EQ(m->put_Enabled(VARIANT_TRUE), S_OK);
    ASSERT_EQ(m->put_Threshold(64), S_OK);
    ASSERT_EQ(m->put_CompRatio(0.37f), S_OK);
    ASSERT_EQ(m->put_Onset(333), S_OK);
    ASSERT_EQ(m->put_Offset(44), S_OK);
    ComPtr<M> written;
    ASSERT_EQ(CoCreateInstance(CLSID_QuentaMCEModule, nullptr, CLSCTX_INPROC_SERVER, M::iid,
                               written.put_void()),
              S_OK);
    ASSERT_EQ(m->AssignTo(written.get()), S_OK);
    ASSERT_EQ(device_->Write(1, VARIANT_FALSE), S_OK) << com::TakeErrorDescription();
    ASSERT_EQ(m->put_Threshold(30), S_OK);
    ASSERT_EQ(m->put_CompRatio(0.9f), S_OK);
    ASSERT_EQ(m->put_Onset(3), S_OK);
    ASSERT_EQ(m->put_Offset(3), S_OK);
    ASSERT_EQ(device_->Read(1), S_OK) << com::TakeErrorDescription();
    VARIANT_BOOL eq = VARIANT_FALSE;
    ASSERT_EQ(m->EqualTo(written.get(), &eq), S_OK) << com::TakeErrorDescription();
    EXPECT_EQ(eq, VARIANT_TRUE);

    // The slot in the instrument holds record 8 with the three words.
    const std::optional<Words> slot = dsp_.slot(1);
    ASSERT_TRUE(slot);
    const Words expected{64 + 37 * 256, 333, 44};
    EXPECT_NE(std::search(slot->begin(), slot->end(), expected.begin(), expected.end()),
              slot->end());

    // Records of the wrong length are refused and leave the module as it is.
    for (const Words& bad : {Words{17975, 200}, Words{17975, 200, 20, 0}, Words{}}) {
        EXPECT_EQ(Fails(psl->put_RecordData(Ints(bad).get())),
                  (Failure{0x80026826u, "Invalid ProfileTable."}))
            << bad.size();
        ASSERT_EQ(m->EqualTo(written.get(), &eq), S_OK);
        EXPECT_EQ(eq, VARIANT_TRUE);
    }
    EXPECT_EQ(Fails(psl->put_RecordData(nullptr)).hr, 0x80026826u);
    // A value outside a setter's range fails there, after the puts before it.
    EXPECT_EQ(Fails(psl->put_RecordData(Ints({25 + 50 * 256, 501, 2}).get())).hr, 0x80026929u);
    EXPECT_EQ((m->get_Threshold(&v), v), 25);
    EXPECT_EQ((m->get_CompRatio(&r), r), 0.5f);
    EXPECT_EQ((m->get_Onset(&v), v), 333);
}

// Channel counts no instrument reports (the road cannot reach them): a count without a band
// table, negative ones included, is refused before any word is computed.
TEST_F(MceRoad, AChannelCountWithoutABandTableIsRefused) {
    ComPtr<pslbasetest::ChannelDevice> device = pslbasetest::ChannelDevice::Make();
    ASSERT_EQ(CoCreateInstance(CLSID_Calibration, nullptr, CLSCTX_INPROC_SERVER, ICalibration::iid,
                               device->calibration.put_void()),
              S_OK);
    ComPtr<M> m;
    ASSERT_EQ(CoCreateInstance(CLSID_QuentaMCEModule, nullptr, CLSCTX_INPROC_SERVER, M::iid,
                               m.put_void()),
              S_OK);
    ASSERT_EQ(m->put_Enabled(VARIANT_TRUE), S_OK);
    ComPtr<IProfilePsl> psl;
    ASSERT_EQ(CoCreateInstance(CLSID_PelagonMceModulePsl, nullptr, CLSCTX_INPROC_SERVER,
                               IProfilePsl::iid, psl.put_void()),
              S_OK);
    ASSERT_EQ(psl->put_Parent(m.get()), S_OK);
    ASSERT_EQ(psl->put_Device(device.get()), S_OK);
    for (LONG n : {24, 8, 128, 0, -16}) {
        device->channels = n;
        EXPECT_EQ(Fails(psl->SubmitData()), (Failure{0x80026812u, "Invalid number of bins."})) << n;
    }
    // Without a parent profile there is no gain adjust to correct the thresholds with.
    device->channels = 32;
    EXPECT_EQ(Fails(psl->SubmitData()).hr, 0x80026816u);
    ASSERT_EQ(psl->put_Device(nullptr), S_OK);
}

// The PSL library joins the PSL category, the module library does not; unregistering the
// PSL library takes its class out again.
TEST_F(MceRoad, OnlyThePslJoinsTheCategory) {
    std::vector<CLSID> category = PslCategoryClasses();
    EXPECT_NE(std::find(category.begin(), category.end(), CLSID_PelagonMceModulePsl),
              category.end());
    EXPECT_EQ(std::find(category.begin(), category.end(), CLSID_QuentaMCEModule), category.end());
    auto unregister = mcePsl_.Function<HRESULT()>("DllUnregisterServer");
    ASSERT_TRUE(unregister);
    ASSERT_EQ(unregister(), S_OK);
    category = PslCategoryClasses();
    EXPECT_EQ(std::find(category.begin(), category.end(), CLSID_PelagonMceModulePsl),
              category.end());
    EXPECT_NE(std::find(category.begin(), category.end(), CLSID_PelagonQuentaModulePsl),
              category.end());
}

} // namespace
