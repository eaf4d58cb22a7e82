// The device utilities and memory images end to end: the layer drives VrlUSB over the
// virtual USB box and virtual KM7049 parts, on the virtual clock.
#include "fixture.h"

#include <algorithm>
#include <cmath>

#include "bits/bitvector.h"
#include "vexal/encoding.h"
#include "vexal/vexal.h"

namespace {

using namespace vrlusb_test;
using simcontrollers::KM7049Config;
using simcontrollers::Page;
using simcontrollers::VirtualKM7049;
using vexal::Vexal;

// Each test calls Start to plug two virtual KM7049 parts into a virtual USB box, then runs Vexal
// calls through a real programmer object. Results are checked from both ends: the values a call
// returns, and what the part saw or now holds, through its log, registers, mute state or ROM. The
// log accumulates, so tests empty it before the call whose traffic they examine.
const Failure kOk{S_OK, "(succeeded)"};

// A failure matches only if both the code and the text of that message row agree, which tells rows
// 54 and 55 apart although they share one HRESULT.
Failure Message(int row) {
    return Failure{0x800405E9u, std::string(vexal::MessageText(row))};
}

// The page is taken by value, so the caller's copy stays as it was. Bits count from the top of
// byte 0, both ends inclusive: 0x1234 in bits 4 to 19 of an empty page gives bytes 01 23 40.
Page WithField(Page p, int first, int last, std::uint64_t value) {
    bits::BitVector v;
    bits::UnpackBits(v, p.data(), 32);
    bits::WriteField(bits::BitField(v, first, last), value);
    bits::PackBits(v, p.data(), 32);
    return p;
}

// Reads back what WithField stores, using the same bit numbering.
std::uint64_t FieldOf(const Page& p, int first, int last) {
    bits::BitVector v;
    bits::UnpackBits(v, p.data(), 32);
    return bits::ReadField(bits::BitField(v, first, last));
}

// Holds both parts, the box and the layer under test. Nothing is usable until Start has run.
class VexalDevice : public Rig {
protected:
    // The hybrids decide which privacy code calls a part accepts; 12 on the right suits
    // BurnPrivacyCode. An ASSERT failing in here leaves only Start, not the test that called it.
    void Start(std::uint8_t leftHybrid, std::uint8_t rightHybrid = 12) {
        KM7049Config l, r;
        l.identity.hybrid = leftHybrid;
        l.valid = {true, true, true, true};
        r.identity.hybrid = rightHybrid;
        left_.emplace(l);
        right_.emplace(r);
        box_ = AddBox(&*left_, &*right_);
        ASSERT_TRUE(Create());
        prg_ = programmer_.As<IProgrammer2>();
        ASSERT_TRUE(prg_);
        // Only the left ear is initialised here. The right one gets its Init inside the privacy
        // code calls, through CheckDevice.
        OpenAndInit(fLeft);
        vexal_ = std::make_unique<Vexal>();
        ASSERT_EQ(vexal_->Initialise(core_.get()), S_OK);
        // Page 14 is registered for the image test, which fills it with raw bytes and expects them
        // back.
        ASSERT_EQ(vexal_->AddScratchPage(14), S_OK);
    }
    // The layer and the fixture's programmer reference are released before the base class cleans
    // up.
    void TearDown() override {
        vexal_.reset();
        prg_ = nullptr;
        Rig::TearDown();
    }

    // The 3-byte words the part received since the last call, in order.
    std::vector<Word> Received(VirtualKM7049& chip) {
        // Shorter entries are skipped and longer ones cut to their first three bytes, so a 35-byte
        // write shows only its command word. Clearing the log makes the next call start from here.
        std::vector<Word> out;
        for (const auto& r : chip.chip().log())
            if (r.sent.size() >= 3)
                out.push_back({r.sent[0], r.sent[1], r.sent[2]});
        chip.chip().ClearLog();
        return out;
    }
    // The words must be adjacent and in order; other traffic may come before or after them.
    static bool Contains(const std::vector<Word>& all, const std::vector<Word>& part) {
        return std::search(all.begin(), all.end(), part.begin(), part.end()) != all.end();
    }

    // The box is given plain pointers to these parts. They are declared before box_, so they are
    // destroyed after it.
    std::optional<VirtualKM7049> left_, right_;
    std::shared_ptr<simusb::VirtualUsbBox> box_;
    ComPtr<IProgrammer2> prg_;
    std::unique_ptr<Vexal> vexal_;
};

TEST_F(VexalDevice, ToneGeneratorSendsItsTwoWritesAPauseApart) {
    Start(4);
    // Throws away the traffic of Start so that only the tone generator's words are searched.
    Received(*left_);
    const auto t0 = timing::now();
    EXPECT_EQ(Fails(vexal_->EnableToneGenerator(prg_.get(), fLeft, true)), kOk);
    // Two pauses of 192 ms, one after each write.
    EXPECT_GE(timing::now() - t0, std::chrono::milliseconds(384));
    const std::vector<Word> on = Received(*left_);
    EXPECT_TRUE(Contains(on, {{0x71, 0x2A, 0x0B}})) << on.size();
    // These two words share one write, so they must arrive next to each other.
    EXPECT_TRUE(Contains(on, {{0x69, 0x14, 0x0B}, {0x71, 0x5A, 0x0B}}));
    // The earlier checks proved both words present, so this compares real positions and not two
    // misses.
    EXPECT_LT(std::find(on.begin(), on.end(), Word{0x71, 0x2A, 0x0B}) - on.begin(),
              std::find(on.begin(), on.end(), Word{0x69, 0x14, 0x0B}) - on.begin());
    EXPECT_EQ(Fails(vexal_->EnableToneGenerator(prg_.get(), fLeft, false)), kOk);
    const std::vector<Word> off = Received(*left_);
    EXPECT_TRUE(Contains(off, {{0x71, 0x1A, 0x0B}}));
    EXPECT_TRUE(Contains(off, {{0x6B, 0x14, 0x0B}, {0x71, 0x6A, 0x0B}}));
    EXPECT_EQ(Fails(vexal_->EnableADMFreeze(prg_.get(), fLeft, true)), kOk);
    EXPECT_TRUE(Contains(Received(*left_), {{0xFE, 0x20, 0x0B}}));
    EXPECT_EQ(Fails(vexal_->EnableADMFreeze(prg_.get(), fLeft, false)), kOk);
    EXPECT_TRUE(Contains(Received(*left_), {{0xFE, 0x60, 0x0B}}));
}

TEST_F(VexalDevice, MuteByRequestOrByTheMuteWord) {
    Start(4);
    EXPECT_EQ(Fails(vexal_->Mute(prg_.get(), fLeft, VARIANT_TRUE)), kOk);
    EXPECT_TRUE(left_->muted());
    EXPECT_EQ(Fails(vexal_->Mute(prg_.get(), fLeft, VARIANT_FALSE)), kOk);
    EXPECT_FALSE(left_->muted());
    // Only the layer's value changes here. The part keeps hybrid 4 and still mutes, which shows
    // that the path is chosen by hybridVal_ alone.
    vexal_->SetHybridVal(31);
    Received(*left_);
    EXPECT_EQ(Fails(vexal_->Mute(prg_.get(), fLeft, VARIANT_TRUE)), kOk);
    EXPECT_TRUE(Contains(Received(*left_), {{0x7B, 0x00, 0x1B}}));
    EXPECT_TRUE(left_->muted());
    EXPECT_EQ(Fails(vexal_->Mute(prg_.get(), fLeft, VARIANT_FALSE)), kOk);
    EXPECT_FALSE(left_->muted());
}

TEST_F(VexalDevice, LevelDetectorsVolumeVersionAndMemoryNumber) {
    Start(4);
    // Full scale, so the level is exactly 1.0. The next register holds 2^18, which gives slightly
    // more than one half.
    left_->set_control_register(50, WithField(Page{}, 1, 23, (1 << 19) - 1));
    left_->set_control_register(51, WithField(Page{}, 1, 23, 1 << 18));
    Page third{};
    // The four byte fields start at bit 1, so each straddles two bytes. The 0x80 puts its top bit
    // at bit 8, the end of the first field, giving 1; the second field is 0, and 0x40 and 0x20
    // give 128 and 64.
    const std::uint8_t start[5] = {0x00, 0x80, 0x40, 0x20, 0x10};
    std::copy(start, start + 5, third.begin());
    left_->set_control_register(65, third);

    std::array<double, 10> levels{};
    // The -1 marks untouched entries: with a maximum of 3, the fourth must still hold it.
    levels.fill(-1);
    LONG actual = 0;
    ASSERT_EQ(Fails(vexal_->ReadLevelDetectors(prg_.get(), fLeft, 3, levels.data(), &actual)), kOk);
    EXPECT_EQ(actual, 3);
    EXPECT_EQ(levels[0], 1.0);
    EXPECT_DOUBLE_EQ(levels[1], 262144.0 / 524287.0);
    EXPECT_EQ(levels[2], 1.0);
    EXPECT_EQ(levels[3], -1.0);
    // Asking for ten yields only the six levels that exist.
    ASSERT_EQ(vexal_->ReadLevelDetectors(prg_.get(), fLeft, 10, levels.data(), &actual), S_OK);
    EXPECT_EQ(actual, 6);
    EXPECT_EQ((std::array<double, 4>{levels[2], levels[3], levels[4], levels[5]}),
              (std::array<double, 4>{1, 0, 128, 64}));
    double vc = 0;
    ASSERT_EQ(vexal_->ReadVCLevel(prg_.get(), fLeft, &vc), S_OK);
    EXPECT_EQ(vc, 64.0);
    com::SafeArray array;
    ASSERT_EQ(Fails(vexal_->ReadLevelDetectorsSafe(prg_.get(), fLeft, 4, array.put())), kOk);
    LONG ub = -1;
    SafeArrayGetUBound(array.get(), 1, &ub);
    EXPECT_EQ(ub, 3);
    // A pointer that already holds an array must be refused with the argument error.
    SAFEARRAY* held = array.get();
    EXPECT_EQ(Fails(vexal_->ReadLevelDetectorsSafe(prg_.get(), fLeft, 4, &held)).hr, 0x800A0005u);

    // 0x47 is 01 000111 in binary, so major is 1 and minor is 7.
    left_->set_register_group(6, WithField(Page{}, 0, 7, 0x47));
    LONG major = -1, minor = -1;
    ASSERT_EQ(Fails(vexal_->ReadAlgVersion(prg_.get(), fLeft, &major, &minor)), kOk);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 7);

    // Switching to a memory other than 0 keeps a zero reply from passing as the right answer.
    ASSERT_EQ(Fails(prg_->SwitchToMemory(fLeft, 2)), kOk);
    LONG memory = -1;
    ASSERT_EQ(Fails(vexal_->ReadMemNo(prg_.get(), fLeft, &memory)), kOk);
    EXPECT_EQ(memory, 2);
}

// The array form of the level reads holds what came back, whatever maximum was asked for.
TEST_F(VexalDevice, LevelDetectorArraysHoldWhatCameBack) {
    Start(4);
    Page third{};
    const std::uint8_t start[5] = {0x00, 0x80, 0x40, 0x20, 0x10};
    std::copy(start, start + 5, third.begin());
    left_->set_control_register(65, third);
    // Registers 50 and 51 are not set in this test, so the first two levels are 0.
    const std::vector<double> all = {0, 0, 1, 0, 128, 64};
    // The largest LONG would ask for an enormous buffer if the maximum were not clamped first, and
    // 0 must succeed with an empty array.
    for (LONG max : {LONG{0x7FFFFFFF}, LONG{7}, LONG{6}, LONG{2}, LONG{0}}) {
        com::SafeArray array;
        ASSERT_EQ(Fails(vexal_->ReadLevelDetectorsSafe(prg_.get(), fLeft, max, array.put())), kOk)
            << max;
        LONG lb = 0, ub = -1;
        SafeArrayGetLBound(array.get(), 1, &lb);
        SafeArrayGetUBound(array.get(), 1, &ub);
        const auto n = static_cast<std::size_t>(std::min<LONG>(max, 6));
        ASSERT_EQ(static_cast<std::size_t>(ub - lb + 1), n) << max;
        std::vector<double> got(n);
        for (LONG i = 0; i < static_cast<LONG>(n); ++i)
            SafeArrayGetElement(array.get(), &i, &got[static_cast<std::size_t>(i)]);
        EXPECT_EQ(got, std::vector<double>(all.begin(), all.begin() + static_cast<long>(n))) << max;
    }
}

TEST_F(VexalDevice, LiveParameterBothWays) {
    Start(4);
    left_->set_register_group(1, WithField(Page{}, 0, 15, 0x3000)); // 0.75 in Q14
    double value = 0;
    ASSERT_EQ(Fails(vexal_->ReadLiveParameter(prg_.get(), fLeft, &value)), kOk);
    EXPECT_EQ(value, 0.75);
    // Reading the parameter does not change the stored live value; only SetLivePolarPlotParams
    // does.
    EXPECT_EQ(vexal_->LivePolarValue(), 0.0);
    left_->set_register_group(1, WithField(Page{}, 0, 15, 0xE000)); // -0.5
    EXPECT_EQ(vexal_->SetLivePolarPlotParams(prg_.get(), fLeft), S_OK);
    EXPECT_EQ(vexal_->LivePolarValue(), -0.5);

    Received(*left_);
    ASSERT_EQ(Fails(vexal_->WriteLiveParameter(prg_.get(), fLeft, -0.25)), kOk);
    // A copy of the whole log is searched because Received would cut the entry to three bytes and
    // lose the value.
    const auto log = left_->chip().log();
    const auto it = std::find_if(log.begin(), log.end(), [](const auto& r) {
        return r.sent.size() >= 35 && r.sent[0] == 0x3E && r.sent[1] == 0x40 && r.sent[2] == 0x0B;
    });
    ASSERT_NE(it, log.end());
    EXPECT_EQ(it->sent[3], 0xF0); // -0.25 x 16384 = 0xF000
    EXPECT_EQ(it->sent[4], 0x00);
    EXPECT_TRUE(
        std::all_of(it->sent.begin() + 5, it->sent.begin() + 35, [](auto b) { return b == 0; }));

    // a read that fails keeps the value the live pattern uses
    box_->Attach(0, nullptr);
    EXPECT_EQ(vexal_->SetLivePolarPlotParams(prg_.get(), fLeft), S_OK);
    EXPECT_EQ(vexal_->LivePolarValue(), -0.5);
    EXPECT_TRUE(FAILED(vexal_->ReadLiveParameter(prg_.get(), fLeft, &value)));
    // The 77 shows that a failed read leaves the caller's count alone.
    LONG actual = 77;
    std::array<double, 6> levels{};
    EXPECT_TRUE(FAILED(vexal_->ReadLevelDetectors(prg_.get(), fLeft, 6, levels.data(), &actual)));
    EXPECT_EQ(actual, 77);
    com::ClearErrorInfo();
}

// Follows the code from the left part, hybrid 11, to the right part, hybrid 12, and tries each
// call on the wrong side as well.
TEST_F(VexalDevice, PrivacyCodeFromTransmitterToReceiver) {
    Start(11, 12);
    // the transmitter keeps its code at bits 4..19 of EEPROM page 16
    left_->chip().set_eeprom(16, WithField(Page{}, 4, 19, 0x1234));
    Page receiverPage{};
    // A non-zero pattern makes a change outside the burned field visible.
    receiverPage.fill(0xA5);
    right_->set_rom(11, receiverPage);

    right_->chip().ClearLog();
    // No code is held yet, and the empty log proves that the refusal came before any traffic.
    EXPECT_EQ(Fails(vexal_->BurnPrivacyCode(prg_.get(), fRight)), Message(55));
    EXPECT_TRUE(right_->chip().log().empty());
    EXPECT_EQ(Fails(vexal_->ReadPrivacyCode(prg_.get(), fRight)), Message(54));
    ASSERT_EQ(Fails(vexal_->ReadPrivacyCode(prg_.get(), fLeft)), kOk);
    EXPECT_EQ(vexal_->PrivacyCode(), 0x1234);
    EXPECT_EQ(Fails(vexal_->BurnPrivacyCode(prg_.get(), fLeft)), Message(54));
    ASSERT_EQ(Fails(vexal_->BurnPrivacyCode(prg_.get(), fRight)), kOk);
    const Page burned = right_->rom(11);
    EXPECT_EQ(FieldOf(burned, 2, 17), 0x1234u);
    EXPECT_EQ(FieldOf(burned, 18, 33), FieldOf(receiverPage, 18, 33));
    // Byte 5 covers bits 40 to 47, beyond both code fields, so it must survive the burn.
    EXPECT_EQ(burned[5], 0xA5);

    // the receiver's default code goes to the second field
    left_->chip().set_eeprom(16, WithField(Page{}, 4, 19, vexal::kDefaultPrivacyCodeB));
    ASSERT_EQ(vexal_->ReadPrivacyCode(prg_.get(), fLeft), S_OK);
    // The first burn altered the page, so it is restored before the other field is tested.
    right_->set_rom(11, receiverPage);
    ASSERT_EQ(vexal_->BurnPrivacyCode(prg_.get(), fRight), S_OK);
    EXPECT_EQ(FieldOf(right_->rom(11), 18, 33),
              static_cast<std::uint64_t>(vexal::kDefaultPrivacyCodeB));
    EXPECT_EQ(FieldOf(right_->rom(11), 2, 17), FieldOf(receiverPage, 2, 17));

    // a part that is not there: the programmer's failure comes back
    box_->Attach(1, nullptr);
    // A code is still held, so the call gets past message 55 and reaches the missing part. Its
    // failure must not be turned into the wrong-device message.
    const Failure gone = Fails(vexal_->BurnPrivacyCode(prg_.get(), fRight));
    EXPECT_NE(gone.hr, 0u);
    EXPECT_NE(gone, Message(54));
}

// A full round trip: settings become an image, the image is burned to memory 1, read back and
// decoded into fresh settings.
TEST_F(VexalDevice, AnImageWrittenToThePartIsReadBackAndDecoded) {
    Start(4);
    vexal::VexalSettings s;
    s.Channels[0].LowLevelGainDb = 12.5;
    s.Channels[0].HighLevelGainDb = 2.5;
    s.Channels[0].CompressionSlope = -0.5;
    s.Channels[0].UpperThresholdDb = -40;
    s.Channels[0].LowerThresholdDb = -60;
    s.Channels[1].ExpansionRatio = 2;
    s.Channels[1].ExpansionThresholdDb = -80;
    s.BandAttenuation = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    s.Biquads[4] = {1, 0.25, -0.5, 0.125, -0.75, 0.5};
    s.ShelfA = {7, 0, 0, 0, 0, 0x1357};
    s.WidebandGainDb = 6;
    s.VolumeControlDb = -12;
    s.PortDelayUs = 20;
    s.RawPages[14].fill(0x42);
    // The settings are handed over by non-const pointer, so the comparisons use a copy taken
    // beforehand.
    const vexal::VexalSettings physical = s;

    ComPtr<IMemory> image;
    ASSERT_EQ(Fails(vexal_->GetControllerMemoryEx(fROM, fResistor, nullptr, &s, image.put())), kOk);
    ASSERT_EQ(Fails(prg_->Burn(fLeft, 1, image.get(), VARIANT_FALSE)), kOk);

    ComPtr<IMemory> full;
    ASSERT_EQ(vexal_->GetFull(fResistor, full.put()), S_OK);
    // ReadEx works on a pointer to the memory pointer. full keeps its own reference and is what
    // gets decoded afterwards.
    IMemory* in_out = full.get();
    ASSERT_EQ(Fails(prg_->ReadEx(fLeft, 1, &in_out)), kOk);
    vexal::VexalSettings back;
    ASSERT_EQ(Fails(vexal_->DecodeMemory(full.get(), &back)), kOk);
    // DecodeMemory must come first, as FinishDecode works on the settings it has filled.
    ASSERT_EQ(Fails(vexal_->FinishDecode(&back)), kOk);
    EXPECT_EQ(back.BandAttenuation, physical.BandAttenuation);
    EXPECT_EQ(back.Biquads[4].A2, 0.5);
    EXPECT_EQ(back.ShelfA.Value, 0x1357);
    EXPECT_EQ(back.RawPages[14], physical.RawPages[14]);
    EXPECT_DOUBLE_EQ(back.Channels[0].LowLevelGainDb, 12.5);
    // Gains, thresholds and the delay are compared within a tolerance, while raw pages and the
    // shelf value must match exactly.
    EXPECT_NEAR(back.Channels[0].HighLevelGainDb, 2.5, 0.05);
    EXPECT_NEAR(back.Channels[0].LowerThresholdDb, -60, 0.01);
    EXPECT_NEAR(back.Channels[1].ExpansionThresholdDb, -80, 0.01);
    EXPECT_EQ(back.Channels[1].ExpansionRatio, 2);
    EXPECT_NEAR(back.WidebandGainDb, 6, 0.07);
    EXPECT_NEAR(back.VolumeControlDb, -12, 0.07);
    EXPECT_NEAR(back.PortDelayUs, 20, 0.01);
    // the program that was written, not the one beside it
    EXPECT_EQ(left_->rom(14 + 16), physical.RawPages[14]);
}

} // namespace
