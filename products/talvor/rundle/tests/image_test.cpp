// The layer's memory map: scratch pages, page layouts against bytes packed by hand, memory
// images for each kind and location with their change detection, full reads, decoding (and
// what it refuses), the lookup-table map, user scratch and the simple device requests.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "incore.h"
#include "memory_text.h"
#include "recording_programmer.h"
#include "rundle/errors.h"
#include "rundle/lut.h"
#include "rundle/rundle.h"
#include "testing/errors.h"

namespace {

using rundle::DeviceState;
using rundle::Page;
using rundle::Quantities;
using rundle::Rundle;
using rundle_test::RecordingProgrammer;
using testsupport::Fails;
using testsupport::Failure;

// Checks how device state becomes 32-byte pages and how those pages travel as requests inside an
// IMemory. Pack, Unpack and BitsOf look at a page's raw bits, while DataOf and Requests look at
// what a memory holds. The Layer fixture owns a core, a layer with two scratch pages and a default
// state; tests change state_ or the layer's own pages, ask for an image and compare it, or build a
// memory by hand and have it decoded. Device calls go to a recording programmer that returns
// scripted replies.
constexpr const char* kProgId = "CorvaneKX2104Cfg.Library.1";

using Bytes = std::array<std::uint8_t, 32>;

// Bits [first, last] of a page's bytes, most significant first: bit i is bit 7 - i % 8 of
// byte i / 8.
std::uint64_t BitsOf(const Bytes& b, int first, int last) {
    // Fields may straddle bytes. With bytes 0xB1 and 0xD4, bits 5 to 9 are the last three bits 001
    // and the first two bits 11, which read 00111 = 7. Up to 64 bits fit in the result.
    std::uint64_t v = 0;
    for (int i = first; i <= last; ++i)
        v = (v << 1) | ((b[static_cast<std::size_t>(i / 8)] >> (7 - i % 8)) & 1u);
    return v;
}

Bytes Pack(const Page& p) {
    Bytes b{};
    bits::PackBits(p, b.data(), 32);
    return b;
}

Page Unpack(const Bytes& b) {
    Page p{};
    bits::UnpackBits(p, b.data(), 32);
    return p;
}

// Returns the page bytes in request order, so an index into the result is the position of the
// request and not a page number.
std::vector<Bytes> DataOf(IMemory* memory) {
    std::vector<Bytes> out;
    auto requests = rundle_test::RequestsOf(memory);
    LONG n = 0;
    requests->get_Count(&n);
    for (LONG i = 0; i < n; ++i) {
        ComPtr<IRequest> r;
        requests->get_Item(i, r.put());
        Bytes b{};
        LONG actual = 0;
        r->GetData(32, b.data(), &actual);
        out.push_back(b);
    }
    return out;
}

// The own pages as bytes (pages have no comparison of their own).
std::vector<Bytes> OwnBytes(const rundle::OwnPages& own) {
    // Used as a snapshot to show that a refused memory leaves the layer's own pages untouched.
    return {Pack(own.page0), Pack(own.page10), Pack(own.page61), Pack(own.page62),
            Pack(own.page63)};
}

std::vector<std::string> Requests(IMemory* memory) {
    return rundle_test::Describe(memory);
}

using rundle_test::PageRequests;

// Every test starts with a layer that has its core and the scratch pages 12 and 13, which is why
// those two pages turn up in the expected images and full reads.
class Layer : public brovik_test::TempStore {
protected:
    void SetUp() override {
        TempStore::SetUp();
        core_ = brovik_test::MakeCore();
        ASSERT_TRUE(core_);
        // The core has to be handed over first for anything that builds a memory; without it such
        // calls fail as not initialised, as LayerStart shows.
        ASSERT_EQ(layer_.SetCore(core_.get()), S_OK);
        ASSERT_EQ(layer_.AddScratchPage(12), S_OK);
        ASSERT_EQ(layer_.AddScratchPage(13), S_OK);
    }
    void TearDown() override {
        // The fixture drops its reference before the base class clears up. The layer itself lives
        // until the fixture object is destroyed.
        core_ = nullptr;
        TempStore::TearDown();
    }

    ComPtr<IMemory> EmptyMemory(MemoryConstants kind) {
        ComPtr<IControllerInfo> info;
        EXPECT_EQ(core_->CreateControllerInfo(com::Bstr("KM7031").get(), 5, info.put()), S_OK);
        ComPtr<IMemory> m;
        EXPECT_EQ(core_->CreateMemory(info.get(), nullptr, kind, m.put()), S_OK);
        return m;
    }
    // A memory of the kind holding (sub-address, bytes) requests.
    ComPtr<IMemory> MemoryWith(MemoryConstants kind,
                               const std::vector<std::pair<LONG, std::vector<std::uint8_t>>>& rs) {
        // Sub-addresses are twice the page number, so page 62 is written as 124. The requests keep
        // the order of the list.
        auto m = EmptyMemory(kind);
        auto requests = rundle_test::RequestsOf(m.get());
        for (auto [sub, data] : rs)
            EXPECT_EQ(requests->AddRequest(1, sub, VARIANT_TRUE, static_cast<LONG>(data.size()),
                                           data.empty() ? nullptr : data.data()),
                      S_OK);
        return m;
    }
    // Passing no earlier memory turns change detection off, so the image holds all the pages of
    // its kind and location.
    ComPtr<IMemory> Image(LocationConstants location, MemoryConstants kind) {
        ComPtr<IMemory> out;
        EXPECT_EQ(layer_.GetMemoryImage(location, kind, nullptr, state_, out.put()), S_OK)
            << com::TakeErrorDescription();
        return out;
    }
    // An image compared with since, which then holds the image's pages.
    ComPtr<IMemory> ImageSince(LocationConstants location, MemoryConstants kind,
                               ComPtr<IMemory>& since) {
        // The argument is passed in and out: Detach gives up the reference without releasing it,
        // and Attach below takes over the returned pointer without adding one. Using get() or a
        // plain assignment instead would upset the reference count.
        IMemory* raw = since.Detach();
        ComPtr<IMemory> out;
        EXPECT_EQ(layer_.GetMemoryImage(location, kind, &raw, state_, out.put()), S_OK)
            << com::TakeErrorDescription();
        since = ComPtr<IMemory>::Attach(raw);
        return out;
    }

    ComPtr<ICore3> core_;
    Rundle layer_{kProgId};
    DeviceState state_;
};

TEST(LayerStart, ScratchPagesAndTheCore) {
    Rundle layer(kProgId);
    struct Case {
        int page;
        Failure result;
    };
    const Failure ok{S_OK, "(succeeded)"};
    // Pages 12 and 59 are the ends of the range open to scratch, and 11 and 60 are their reserved
    // neighbours. Numbers outside 0 to 63 get a different message, so the range check and the
    // reserved check can be told apart.
    for (const Case& c : {
             Case{12, ok},
             Case{59, ok},
             Case{11, {0x800405E9u, "That page is reserved. [RUNDLE]"}},
             Case{60, {0x800405E9u, "That page is reserved. [RUNDLE]"}},
             Case{0, {0x800405E9u, "That page is reserved. [RUNDLE]"}},
             Case{64, {0x800405E9u, "An invalid page number was specified. [RUNDLE]"}},
             Case{-1, {0x800405E9u, "An invalid page number was specified. [RUNDLE]"}},
         }) {
        SCOPED_TRACE(c.page);
        EXPECT_EQ(Fails(layer.AddScratchPage(c.page)), c.result);
    }
    // Refused pages leave no trace in the list.
    EXPECT_EQ(layer.ScratchPages(), (std::vector<int>{12, 59}));
    // nothing that needs the core works before it is handed over
    EXPECT_FALSE(layer.Initialised());
    DeviceState state;
    ComPtr<IMemory> m;
    const Failure notInitialised{
        0x800405E9u, "The RUNDLE must be initialized before that method may be used. [RUNDLE]"};
    EXPECT_EQ(Fails(layer.GetMemoryImage(fROM, fResistor, nullptr, state, m.put())),
              notInitialised);
    EXPECT_EQ(Fails(layer.GetFull(fControl, m.put())), notInitialised);
    // A null core is refused and must not make the layer count as initialised.
    EXPECT_EQ(layer.SetCore(nullptr), E_POINTER);
    EXPECT_FALSE(layer.Initialised());
}

TEST_F(Layer, PageZeroDefaultsPackedByHand) {
    Page p{};
    layer_.EncodePage(0, state_, Quantities{}, &p);
    // Fields are packed without gaps: 5 in three bits, 2 in two and 7 in five give 101 10 00111,
    // so the first byte is 10110001 and the next starts with 11.
    const Bytes b = Pack(p);
    // 5, 2, clock setting 7, 5, 2, 0, 0, 1, 1, 0, then 125 and 164 begin
    EXPECT_EQ(b[0], 0xB1);
    EXPECT_EQ(b[1], 0xD4);
    EXPECT_EQ(b[2], 0x81);
    EXPECT_EQ(b[3], 0x9F);
    EXPECT_EQ(b[4], 0x69);
    // flags 0, 0, pull-ups 1, 1, 10240, 191, four flags 0, 20
    EXPECT_EQ(b[25], 0x3A);
    // 10240 takes 14 bits: 1010 at the end of byte 25, this whole byte and the top two bits of
    // byte 27. Then 191 takes ten bits, the four flags follow, and 20 fills byte 29.
    EXPECT_EQ(b[26], 0x00);
    EXPECT_EQ(b[27], 0x0B);
    EXPECT_EQ(b[28], 0xF0);
    EXPECT_EQ(b[29], 0x14);
    EXPECT_EQ(BitsOf(b, 146, 165), 0x5AD6Bu); // four 5-bit 11s
    // the clock setting follows the selected rate of page 62
    layer_.OwnState().SetUnsigned(rundle::fields::kClockSettingSecond, 21);
    // Both clock settings are kept in the layer's own pages, and this flag chooses which one goes
    // out. Bits 5 to 9, which held 7 above, then hold 21.
    layer_.OwnState().SetFlag(62, rundle::fields::kSelectedRate, true);
    layer_.EncodePage(0, state_, Quantities{}, &p);
    EXPECT_EQ(BitsOf(Pack(p), 5, 9), 21u);
}

TEST_F(Layer, PageLayoutsPackedByHand) {
    Quantities q;
    q.tones[0] = {0.5, 31, 1000};
    q.tones[1] = {0.25, 15, 2000};
    Page p{};
    layer_.EncodePage(9, state_, q, &p);
    // 1000 / 16000 in Q15, period 31 in 9 bits, 0.5 in Q19 (262143.5 rounds away from zero)
    const Bytes tone = Pack(p);
    // 1000 / 16000 x 32768 = 2048 fills the first two bytes as 0x0800. The nine bits 000011111 and
    // the 20-bit 262144 follow, so byte 3 is the last 1 of the period and 0100000, which is 0xA0.
    EXPECT_EQ((std::vector<int>(tone.begin(), tone.begin() + 6)),
              (std::vector<int>{0x08, 0x00, 0x0F, 0xA0, 0x00, 0x00}));
    // The second tone uses the same layout on page 11: 2000 / 16000 x 32768 = 4096.
    layer_.EncodePage(11, state_, q, &p);
    EXPECT_EQ(BitsOf(Pack(p), 0, 15), 4096u);
    EXPECT_EQ(BitsOf(Pack(p), 16, 24), 15u);
    EXPECT_EQ(BitsOf(Pack(p), 25, 44), 131072u); // 131071.75 rounds up

    // page 2: microphone input, "prefb0" enabled with b0 1.0 and -a1 0.5 (a1 = -0.5)
    state_.telecoil = false;
    state_.prefb0 = {true, false, 1.0, 0, 0, 1, -0.5, 0};
    state_.prefb1 = {false, true, 1.0, -0.25, 0, 1, 0, 0};
    layer_.EncodePage(2, state_, q, &p);
    const Bytes fe = Pack(p);
    EXPECT_EQ(fe[0], 0xC8); // mic 1, enable 1, flag 0, then 16384 begins
    EXPECT_EQ(BitsOf(fe, 3, 18), 16384u);
    // Each block has five 16-bit words after its two flags, b0 at bit 3 and -a1 three words later
    // at 51. The fifth word ends at bit 82, and the second block begins at 83.
    EXPECT_EQ(BitsOf(fe, 51, 66), 8192u);     // -a1
    EXPECT_EQ(BitsOf(fe, 83, 84), 1u);        // "prefb1" disabled, flag set
    EXPECT_EQ(BitsOf(fe, 101, 116), 0xF000u); // b1 -0.25 in 16-bit two's complement

    // page 5 (channel 1): codes stored inverted, slope -1 in 7 bits, the fixed bit 51
    auto& c = state_.channel[0];
    c.squelchOn = false;
    c.squelchAttack = 10;
    c.squelchRelease = 5;
    c.slope = -1.0;
    c.useWidebandDetector = true;
    c.slowAttack = 0;
    c.slowRelease = 15;
    c.fastAttack = 7;
    c.fastRelease = 7;
    // Thresholds and gains reach the encoder as linear factors in Quantities; the decoder turns
    // them back into decibels.
    q.channel[0].deviceLower = 0.01;
    q.channel[0].deviceUpper = 0.1;
    q.channel[0].lowLevelGain = 10.0;
    layer_.EncodePage(5, state_, q, &p);
    const Bytes ch = Pack(p);
    EXPECT_EQ(BitsOf(ch, 0, 0), 0u);
    EXPECT_EQ(BitsOf(ch, 1, 20), 524287u); // squelch off: 1.0
    EXPECT_EQ(BitsOf(ch, 21, 40), 1u);     // and 2^-19
    // The codes are stored as 31 minus the code: attack 10 becomes 21, and release 5 becomes 26.
    EXPECT_EQ(BitsOf(ch, 41, 45), 21u);
    EXPECT_EQ(BitsOf(ch, 46, 50), 26u);
    EXPECT_EQ(BitsOf(ch, 51, 52), 3u);
    // The slope is two's complement with 64 standing for 1.0, so -1 is 128 - 64 = 0x40, the lowest
    // value that seven bits can hold.
    EXPECT_EQ(BitsOf(ch, 53, 59), 0x40u);
    EXPECT_EQ(BitsOf(ch, 154, 173), 5243u);  // 0.01 x 524287
    EXPECT_EQ(BitsOf(ch, 134, 153), 52429u); // 0.1 x 524287
    // The gain has the same scale of 524287 as the thresholds but is given 27 bits, which leaves
    // room for factors well above 1.
    EXPECT_EQ(BitsOf(ch, 107, 133), 5242870u);
    // 5243 = 2^12 + 1147: 12 x 2^14 + 1147 x 2^2
    EXPECT_EQ(BitsOf(ch, 60, 79), 12u * 16384 + 1147 * 4);
    // Inverted codes again: slow attack 0 is stored as 31, slow release 15 as 16, and both fast
    // codes 7 as 24, side by side in ten bits.
    EXPECT_EQ(BitsOf(ch, 174, 178), 31u);
    EXPECT_EQ(BitsOf(ch, 179, 183), 16u);
    EXPECT_EQ(BitsOf(ch, 194, 203), (24u << 5) | 24u);
    // page 4 is channel 2 and has its own values
    layer_.EncodePage(4, state_, q, &p);
    // Only channel[0] was changed, so a slope of zero here shows that the two pages do not share
    // values.
    EXPECT_EQ(BitsOf(Pack(p), 53, 59), 0u);

    // page 8: the wideband gain in signed tenths of a dB, the fixed bit 137
    state_.widebandGain = -12.3;
    state_.externalVolumeControl = true;
    q.volumeControlGain = 0.5;
    q.widebandGainPage8 = 2.0;
    layer_.EncodePage(8, state_, q, &p);
    const Bytes out = Pack(p);
    // -12.3 dB is -123 tenths, held in 16-bit two's complement as 65536 - 123 = 65413.
    EXPECT_EQ(BitsOf(out, 240, 255), 0x10000u - 123);
    EXPECT_EQ(BitsOf(out, 137, 137), 1u);
    EXPECT_EQ(BitsOf(out, 138, 145), 128u); // 0.5 x 255 rounds to 128
    EXPECT_EQ(BitsOf(out, 146, 156), 126u); // 2 x 63
    EXPECT_EQ(BitsOf(out, 157, 157), 1u);
    EXPECT_EQ(BitsOf(out, 0, 20), (1u << 20) | 10000u);
}

// The decoder turns the inversion round but keeps the result within 0 to 15. Stored 24 gives 31 -
// 24 = 7, stored 9 would give 22 and is held at 15, and stored 0 is a special case that gives 0
// instead of 31.
TEST_F(Layer, InvertedCodesReadBack) {
    // a stored 31 - code reads back as the code; 1 to 15 as 15; 0 as 0
    Bytes b{};
    struct Case {
        std::uint8_t stored;
        int code;
    };
    for (const Case& c : {Case{31, 0}, Case{16, 15}, Case{24, 7}, Case{9, 15}, Case{0, 0}}) {
        SCOPED_TRACE(int{c.stored});
        b = {};
        b[22] = c.stored; // bits 179-183: slow release
        DeviceState s;
        layer_.DecodePage(5, Unpack(b), &s);
        EXPECT_EQ(s.channel[0].slowRelease, c.code);
    }
}

// Encodes and decodes page by page into one state, so each decoded page must add its own fields
// without disturbing those of the pages before it.
TEST_F(Layer, LayoutRoundTrip) {
    DeviceState s;
    s.hrxMode = 3;
    s.hrxCodes = {14, 6, 2, 8, 5};
    s.hrxOffWord = 0;
    s.inputAttenuationSteps = 3;
    s.hrxThresholds = {1, 2, 3, 4, 5, 32767};
    s.telecoil = true;
    // Taps in this test are multiples of 1 / 16384, so the stored words hold them exactly and the
    // blocks can be compared with == afterwards.
    s.prefb0 = {true, true, 0.5, -0.25, 0.125, 1, -1.5, 0.75};
    s.agcFlag = true;
    s.widebandSlowAttack = 3;
    s.widebandFastRelease = 12;
    s.twoChannels = true;
    s.bandSplitOrder = 2;
    s.crossoverHz = 1500;
    s.channel[1].squelchOn = true;
    s.channel[1].slope = -0.5;
    s.channel[1].slowAttack2 = 14;
    s.stages[rundle::kPostAgco2] = {true, false, 1.25, 0.5, -0.5, 1, 0.25, -0.125};
    s.agcoOn = true;
    s.agcoSlowRelease = 2;
    s.externalVolumeControl = true;
    s.widebandGain = 18.5;
    Quantities q;
    q.channel[1].deviceSquelch = 0.25;
    q.channel[1].deviceLower = 0.125;
    q.channel[1].deviceUpper = 0.5;
    q.channel[1].lowLevelGain = 4.0;
    q.tones[0] = {0.5, 31, 1000};
    q.agcoThreshold = 0.5;
    DeviceState back;
    // Pages 0, 10 and 61 to 63 are left out here; the control and storage images carry those.
    for (int page : {1, 2, 3, 4, 5, 6, 7, 8, 9, 11}) {
        Page p{};
        layer_.EncodePage(page, s, q, &p);
        layer_.DecodePage(page, p, &back);
        EXPECT_TRUE(back.present.test(static_cast<std::size_t>(page)));
    }
    EXPECT_EQ(back.hrxMode, 3);
    EXPECT_EQ(back.hrxCodes, s.hrxCodes);
    EXPECT_EQ(back.hrxOffWord, 0);
    EXPECT_EQ(back.inputAttenuationSteps, 3);
    EXPECT_EQ(back.hrxThresholds, s.hrxThresholds);
    EXPECT_TRUE(back.telecoil);
    EXPECT_EQ(back.prefb0, s.prefb0);
    EXPECT_TRUE(back.agcFlag);
    EXPECT_EQ(back.widebandSlowAttack, 3);
    EXPECT_EQ(back.widebandFastRelease, 12);
    EXPECT_EQ(back.bandSplitOrder, 2);
    EXPECT_EQ(back.crossoverHz, 1500);
    EXPECT_EQ(back.stages[rundle::kPostAgco2], s.stages[rundle::kPostAgco2]);
    const auto& c = back.channel[1];
    EXPECT_TRUE(c.squelchOn);
    EXPECT_EQ(c.slope, -0.5);
    EXPECT_EQ(c.slowAttack2, 14);
    // The threshold was encoded as a linear 0.25 and comes back as -12.04 dB. The tolerance allows
    // for rounding to a 20-bit word.
    EXPECT_NEAR(c.squelchThreshold, 20 * std::log10(0.25), 1e-4);
    EXPECT_NEAR(c.lowerThreshold, 20 * std::log10(0.125), 1e-4);
    EXPECT_NEAR(c.upperThreshold, 20 * std::log10(0.5), 1e-4);
    EXPECT_NEAR(c.lowLevelGain, 20 * std::log10(4.0), 1e-4);
    // the gain at the upper threshold: 4 x 2^(2 x -0.5) = 2
    EXPECT_NEAR(c.highLevelGain, 20 * std::log10(2.0), 1e-3);
    EXPECT_TRUE(back.channel[0].squelchOn == false);
    // With squelch off the page holds the smallest level, 2^-19, or about -114.4 dB. The decoder
    // reports a fixed -120 dB instead of that level.
    EXPECT_EQ(back.channel[0].squelchThreshold, -120.0);
    EXPECT_TRUE(back.agcoOn);
    EXPECT_EQ(back.agcoSlowRelease, 2);
    EXPECT_NEAR(back.agcoLevel, 20 * std::log10(0.5), 1e-4);
    EXPECT_TRUE(back.externalVolumeControl);
    EXPECT_EQ(back.widebandGain, 18.5);
    // 1000 Hz is stored as exactly 2048, so no rounding error comes back.
    EXPECT_NEAR(back.tone.frequency, 1000, 1e-9);
    EXPECT_NEAR(back.tone.level, 20 * std::log10(0.5), 1e-4);
}

TEST_F(Layer, ImagesOfEachKindAndLocation) {
    struct Case {
        LocationConstants location;
        MemoryConstants kind;
        std::vector<std::string> requests;
    };
    // Builds the nine fitting pages for one address: 1 for ROM, 2 for registers and 3 for both at
    // once.
    const auto resistor = [](int address) {
        return PageRequests({{address, 1},
                             {address, 2},
                             {address, 3},
                             {address, 4},
                             {address, 5},
                             {address, 6},
                             {address, 7},
                             {address, 8},
                             {address, 9}},
                            false);
    };
    auto rom = resistor(1);
    // Page 11 and the scratch pages go to the ROM address alone. An image for both locations
    // therefore mixes addresses: 3 for pages 1 to 9, but 1 for these three.
    for (const auto& r : PageRequests({{1, 11}, {1, 12}, {1, 13}}, false))
        rom.push_back(r);
    auto registers = resistor(2);
    auto both = resistor(3);
    for (const auto& r : PageRequests({{1, 11}, {1, 12}, {1, 13}}, false))
        both.push_back(r);
    for (const Case& c : {
             // Locations without pages of a kind, such as RAM for fResistor or registers for
             // fStorage, give an empty memory and no error. In the control images page 63 comes
             // before 62, and both exist only at the ROM address.
             Case{fROM, fResistor, rom},
             Case{fRegisters, fResistor, registers},
             Case{fROMandRegisters, fResistor, both},
             Case{fRAM, fResistor, {}},
             Case{fROM, fControl, PageRequests({{1, 0}, {1, 10}, {1, 63}, {1, 62}}, true)},
             Case{fRegisters, fControl, PageRequests({{2, 0}, {2, 10}}, true)},
             Case{fROMandRegisters, fControl,
                  PageRequests({{3, 0}, {3, 10}, {1, 63}, {1, 62}}, true)},
             Case{fROM, fStorage, PageRequests({{1, 61}}, true)},
             Case{fRegisters, fStorage, {}},
             Case{fROMandRegisters, fStorage, PageRequests({{1, 61}}, true)},
         }) {
        SCOPED_TRACE(std::to_string(c.location) + " " + std::to_string(c.kind));
        const auto m = Image(c.location, c.kind);
        ASSERT_TRUE(m);
        EXPECT_EQ(Requests(m.get()), c.requests);
        // Starts as a kind that none of the cases use, so a call that left the variable alone
        // would not pass.
        MemoryConstants kind = fScratch;
        m->get_Type(&kind);
        EXPECT_EQ(kind, c.kind);
    }
    ComPtr<IMemory> m;
    EXPECT_EQ(Fails(layer_.GetMemoryImage(fROM, fScratch, nullptr, state_, m.put())),
              Failure(0x800405E9u, "Invalid use of fScratch (refer to IProductWithUtilities). "
                                   "[RUNDLE]"));
    // 4 lies outside the kinds used above and is rejected as a bad argument, with a different code
    // from that for fScratch, a real kind used in the wrong place.
    EXPECT_EQ(Fails(layer_.GetMemoryImage(fROM, static_cast<MemoryConstants>(4), nullptr, state_,
                                          m.put()))
                  .hr,
              0x800A0005u);
}

TEST_F(Layer, MemoryParametersOfEachKind) {
    struct Case {
        MemoryConstants kind;
        std::vector<std::string> names;
    };
    for (const Case& c : {
             Case{fResistor, {"R1", "R2", "R3", "R4", "R5", "R6", "R7", "R8"}},
             Case{fControl,
                  {"SerialID", "HybridID", "ManID", "LibraryID", "ProductID", "ControllerVersion"}},
             Case{fStorage, {}},
         }) {
        // The names depend on the kind of memory alone, so one location is enough; a storage
        // memory has no parameters.
        const auto m = Image(fROM, c.kind);
        ComPtr<IParameters> params;
        ASSERT_EQ(m->get_Parameters(params.put()), S_OK);
        LONG n = -1;
        params->get_Count(&n);
        std::vector<std::string> names;
        for (LONG i = 0; i < n; ++i) {
            com::Variant index(i);
            ComPtr<IParameter> p;
            params->get_Item(&index, p.put());
            names.push_back(brovik_test::NameOf(p.get()));
        }
        EXPECT_EQ(names, c.names);
        ComPtr<IControllerInfo> info;
        ASSERT_EQ(m->get_ControllerInfo(info.put()), S_OK);
        com::Bstr name;
        info->get_Name(name.put());
        EXPECT_EQ(name.Utf8(), "KM7031");
    }
}

TEST_F(Layer, SinceKeepsTheLastImageAndTheSecondIsEmpty) {
    // Starting from an empty memory, each page counts as changed: pages 1 to 9, page 11 and two
    // scratch pages make twelve requests.
    ComPtr<IMemory> since = EmptyMemory(fResistor);
    const auto first = ImageSince(fROM, fResistor, since);
    EXPECT_EQ(Requests(first.get()).size(), 12u);
    auto log = PageRequests({{0, 1},
                             {0, 2},
                             {0, 3},
                             {0, 4},
                             {0, 5},
                             {0, 6},
                             {0, 7},
                             {0, 8},
                             {0, 9},
                             {0, 11},
                             {0, 12},
                             {0, 13}},
                            false);
    // The kept memory records its pages under address 0, not under the address of the image, so
    // the two lists differ although the page bytes are the same.
    EXPECT_EQ(Requests(since.get()), log);
    const auto second = ImageSince(fROM, fResistor, since);
    EXPECT_EQ(Requests(second.get()), std::vector<std::string>{});
    EXPECT_EQ(Requests(since.get()), log);
    // one changed page and one changed scratch page give two requests
    state_.widebandGain = 6;
    state_.scratch[13].cells[5] = 1;
    const auto third = ImageSince(fROM, fResistor, since);
    EXPECT_EQ(Requests(third.get()), PageRequests({{1, 8}, {1, 13}}, false));
    // Pages 1 to 9 come first in the kept memory, so index 7 is page 8. Its bytes must be the new
    // ones, or the next comparison would report the page again.
    EXPECT_EQ(DataOf(third.get())[0], DataOf(since.get())[7]);
}

TEST_F(Layer, FullReadsOfEachKind) {
    struct Case {
        MemoryConstants kind;
        std::vector<std::string> requests;
    };
    auto zero = std::vector<std::string>{};
    // Read requests carry no data yet, hence the length 0, and their sub-address is twice the page
    // number.
    for (int page : {1, 2, 3, 4, 5, 6, 7, 8, 9, 11})
        zero.push_back("1 " + std::to_string(2 * page) + " rel 0");
    // Sub-addresses 24 and 26 are the scratch pages 12 and 13, read after the fixed pages.
    zero.push_back("1 24 rel 0");
    zero.push_back("1 26 rel 0");
    for (const Case& c : {
             Case{fResistor, zero},
             Case{fControl, {"33 0 abs 0", "33 20 abs 0", "33 126 abs 0", "33 124 abs 0"}},
             Case{fStorage, {"33 122 abs 0"}},
             Case{fScratch, {"33 24 abs 0", "33 26 abs 0"}},
         }) {
        SCOPED_TRACE(c.kind);
        ComPtr<IMemory> m;
        ASSERT_EQ(layer_.GetFull(c.kind, m.put()), S_OK);
        EXPECT_EQ(Requests(m.get()), c.requests);
    }
    // once the user scratch is set up, a full scratch read takes its pages too
    ASSERT_EQ(layer_.InitScratch(33), S_OK);
    ComPtr<IMemory> m;
    ASSERT_EQ(layer_.GetFull(fScratch, m.put()), S_OK);
    // 33 bytes need two pages of 32, and sub-addresses 112 and 114 are the pages 56 and 57 set
    // aside for them.
    EXPECT_EQ(Requests(m.get()), (std::vector<std::string>{"33 24 abs 0", "33 26 abs 0",
                                                           "33 112 abs 0", "33 114 abs 0"}));
}

TEST_F(Layer, DecodingAControlMemoryWithTheLockBitLocks) {
    // A second layer plays the device: its own pages supply the lock flag and the configuration
    // numbers that layer_ must pick up by decoding.
    Rundle device(kProgId);
    ASSERT_EQ(device.SetCore(core_.get()), S_OK);
    device.OwnState().SetFlag(62, rundle::fields::kLocked, true);
    device.SetConfiguredWith(120, 3, 1);
    ComPtr<IMemory> image;
    ASSERT_EQ(device.GetMemoryImage(fROM, fControl, nullptr, state_, image.put()), S_OK);
    EXPECT_FALSE(layer_.IsLocked());
    DeviceState decoded;
    ASSERT_EQ(layer_.DecodeMemory(image.get(), &decoded), S_OK) << com::TakeErrorDescription();
    // Decoding a control memory changes the layer itself as well as the state passed in: the lock
    // and the three configured numbers now come from the decoded pages.
    EXPECT_TRUE(layer_.IsLocked());
    EXPECT_EQ(layer_.ConfiguredLibrary(), 120);
    EXPECT_EQ(layer_.ConfiguredProduct(), 3);
    EXPECT_EQ(layer_.ConfiguredMaker(), 1);
    EXPECT_TRUE(decoded.present.test(62));
    EXPECT_EQ(Pack(decoded.scratch[62]), Pack(device.GetDeviceState().page62));
}

TEST_F(Layer, DecodingRefusesBadPagesShortDataAndMissingPages) {
    // Pages full of ones differ from the defaults and have the lock bit set, so anything taken
    // over from a refused memory would show.
    const std::vector<std::uint8_t> page(32, 0xFF), shortPage(31, 0xFF);
    // Supplies three of the four control pages and leaves the fourth to the caller. Page 62 at
    // sub-address 124 completes the set; sub-address 40 is page 20, which leaves 62 missing.
    auto full = [&](LONG extraSub, const std::vector<std::uint8_t>& extra) {
        std::vector<std::pair<LONG, std::vector<std::uint8_t>>> rs;
        for (int p : {0, 10, 63})
            rs.push_back({2 * p, page});
        rs.push_back({extraSub, extra});
        return MemoryWith(fControl, rs);
    };
    const auto before = OwnBytes(layer_.GetDeviceState());
    struct Case {
        const char* name;
        ComPtr<IMemory> memory;
        Failure result;
    };
    const Case cases[] = {
        {"page 64",
         full(128, page),
         {0x800405E9u, "An invalid page number was specified. [RUNDLE]"}},
        {"negative",
         full(-2, page),
         {0x800405E9u, "An invalid page number was specified. [RUNDLE]"}},
        {"short", full(124, shortPage), {0x800405E9u, "Not enough data was supplied. [RUNDLE]"}},
        // page 62 is required in a control memory
        {"missing", full(40, page), {0x800405E9u, "Not enough data was supplied. [RUNDLE]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceState s;
        EXPECT_EQ(Fails(layer_.DecodeMemory(c.memory.get(), &s)), c.result);
        // nothing of a refused memory was taken
        EXPECT_EQ(OwnBytes(layer_.GetDeviceState()), before);
        // The present bits stay clear although pages 0, 10 and 63 were good, so the whole memory
        // is checked before any page is stored.
        EXPECT_TRUE(s.present.none());
        EXPECT_FALSE(layer_.IsLocked());
    }
    DeviceState s;
    // The same three pages with a full page 62 are accepted, so the refusals above came from the
    // fourth request.
    ASSERT_EQ(layer_.DecodeMemory(full(124, page).get(), &s), S_OK);
    EXPECT_TRUE(layer_.IsLocked());
    EXPECT_TRUE(s.present.test(62));
}

TEST_F(Layer, ImageDecodeImageRoundTrip) {
    // what the layer writes it reads back: a fitting memory decodes to pages that encode to
    // the same bytes
    state_.hrxMode = 3;
    state_.channel[0].squelchOn = true;
    state_.channel[0].squelchThreshold = 30;
    state_.channel[1].slope = -0.25;
    state_.stages[rundle::kPreAgco3] = {true, false, 0.75, 0.5, 0.25, 1, -0.5, 0.25};
    state_.widebandGain = 12.5;
    state_.scratch[12].cells[0] = 1;
    const auto image = Image(fROM, fResistor);
    DeviceState decoded;
    ASSERT_EQ(layer_.DecodeMemory(image.get(), &decoded), S_OK) << com::TakeErrorDescription();
    // Scratch pages have no fields to interpret and come back byte for byte.
    EXPECT_EQ(Pack(decoded.scratch[12]), Pack(state_.scratch[12]));
    const auto again = Image(fROM, fResistor);
    EXPECT_EQ(DataOf(again.get()), DataOf(image.get()));
    // page 11 is not required: a fitting memory without it decodes
    std::vector<std::pair<LONG, std::vector<std::uint8_t>>> rs;
    // Zero-filled pages 1 to 9 are enough for a fitting memory. The pop_back below removes page 9,
    // and the set is then refused.
    for (int p = 1; p <= 9; ++p)
        rs.push_back({2 * p, std::vector<std::uint8_t>(32, 0)});
    DeviceState s;
    EXPECT_EQ(layer_.DecodeMemory(MemoryWith(fResistor, rs).get(), &s), S_OK);
    rs.pop_back();
    EXPECT_EQ(Fails(layer_.DecodeMemory(MemoryWith(fResistor, rs).get(), &s)),
              Failure(0x800405E9u, "Not enough data was supplied. [RUNDLE]"));
}

TEST_F(Layer, LookupTableMap) {
    LONG dims[16] = {};
    LONG n = 0;
    ASSERT_EQ(layer_.GetLutDims(57, 16, dims, &n), S_OK);
    // Dimensions are field widths in bits: this table consists of ten 16-bit fields.
    EXPECT_EQ(std::vector<LONG>(dims, dims + n), std::vector<LONG>(10, 16));
    EXPECT_EQ(Fails(layer_.GetLutDims(2, 16, dims, &n)),
              Failure(0x800405E9u, "An invalid parameter ID was specified.  [RUNDLE]"));
    ASSERT_EQ(layer_.GetLutDims(31, 2, dims, &n), S_OK); // at most Max
    EXPECT_EQ(std::vector<LONG>(dims, dims + n), (std::vector<LONG>{20, 20}));
    ASSERT_EQ(layer_.GetLutDims(7, 16, dims, &n), S_OK);
    EXPECT_EQ(std::vector<LONG>(dims, dims + n), (std::vector<LONG>{20, 7}));

    // the values are the fields of the encoded pages: "preAGCo1" of page 6
    state_.stages[rundle::kPreAgco1] = {true, false, 1.0, -0.5, 0.25, 1, 0.5, -0.25};
    LONG values[16] = {};
    ASSERT_EQ(layer_.GetLutValues(state_, 59, 16, values, &n), S_OK);
    // The taps appear as the page stores them, scaled by 16384 and with negated feedback: b1 =
    // -0.5 is 0xE000, a1 = 0.5 is also 0xE000, and a2 = -0.25 becomes +4096.
    EXPECT_EQ(std::vector<LONG>(values, values + n),
              (std::vector<LONG>{16384, 0xE000, 4096, 0xE000, 4096}));
    EXPECT_EQ(Fails(layer_.GetLutValues(state_, 2, 16, values, &n)).hr, 0x800405E9u);
}

TEST_F(Layer, ComputedLookupTables) {
    Page out{};
    std::vector<DeviceState> states(2);
    // a zero page for 153 to 156
    bits::WriteField(bits::BitField(out, 0, 7), 0xFF);
    // The first byte was set to 0xFF beforehand, so an all-zero page proves that the call cleared
    // it.
    EXPECT_EQ(layer_.ComputeLut(153, states, false, 1, &out), S_OK);
    EXPECT_EQ(Pack(out), Bytes{});
    // 128: the third tone's 45 bits of each state, one after another
    ASSERT_EQ(layer_.ComputeLut(128, states, false, 1, &out), S_OK) << com::TakeErrorDescription();
    Quantities q;
    Page tone{};
    layer_.EncodePage(9, states[0], q, &tone); // the same fields as the tone page
    const Bytes t = Pack(tone), b = Pack(out);
    // A tone takes 16 + 9 + 20 = 45 bits. The second state therefore starts at bit 45, in the
    // middle of a byte, and the unused rest of the page is zero.
    EXPECT_EQ(BitsOf(b, 0, 44), BitsOf(t, 0, 44));
    EXPECT_EQ(BitsOf(b, 45, 89), BitsOf(t, 0, 44));
    EXPECT_EQ(BitsOf(b, 90, 255), 0u);
    // scaled: value / divisor must stay below 31
    EXPECT_EQ(Fails(layer_.ComputeLut(128, states, true, 1, &out)),
              Failure(0x800405F0u,
                      "An overflow error occurred when calculating a lookup table.  [RUNDLE]"));
    std::vector<DeviceState> many(6);
    // Six tones would need 6 x 45 = 270 bits, more than the 256 of a page.
    EXPECT_EQ(Fails(layer_.ComputeLut(128, many, false, 1, &out)).hr, 0x800405E9u);
    EXPECT_EQ(Fails(layer_.ComputeLut(77, states, false, 1, &out)).hr, 0x800405E9u);
}

TEST_F(Layer, UserScratch) {
    const Failure notInitialised{
        0x800405E9u,
        "Scratch space must be initialized with InitScratch before it can be used. [RUNDLE]"};
    ComPtr<IMemory> m;
    const unsigned char data[40] = {1, 2, 3};
    EXPECT_EQ(Fails(layer_.ScratchArrayToMemory(data, 3, m.put())), notInitialised);
    // User scratch starts at page 56, and page 59 is the last that AddScratchPage accepts. Those
    // four pages hold 128 bytes, so 129 is one too many.
    EXPECT_EQ(Fails(layer_.InitScratch(129)),
              Failure(0x800405E9u, "There is insufficient scratch space available. [RUNDLE]"));
    // Space is set aside in whole pages: 33 bytes reserve two pages or 64 bytes, which is why 40
    // bytes fit below and 65 do not.
    ASSERT_EQ(layer_.InitScratch(33), S_OK);
    ASSERT_EQ(layer_.ScratchArrayToMemory(data, 40, m.put()), S_OK);
    EXPECT_EQ(Requests(m.get()), PageRequests({{1, 56}, {1, 57}}, true));
    MemoryConstants kind = fResistor;
    m->get_Type(&kind);
    EXPECT_EQ(kind, fScratch);
    unsigned char back[128] = {};
    LONG n = 0;
    ASSERT_EQ(layer_.MemoryToScratchArray(m.get(), 128, back, &n), S_OK);
    // Whole pages come back, so the length is 64 and not the 40 bytes written. The original length
    // is not kept, and a caller who needs it must store it.
    EXPECT_EQ(n, 64);
    EXPECT_EQ((std::vector<int>(back, back + 4)), (std::vector<int>{1, 2, 3, 0}));
    ASSERT_EQ(layer_.MemoryToScratchArray(m.get(), 2, back, &n), S_OK);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(Fails(layer_.ScratchArrayToMemory(data, 65, m.put())).hr, 0x800405E9u);
    // a fitting memory is not a scratch memory
    EXPECT_EQ(Fails(layer_.MemoryToScratchArray(Image(fROM, fResistor).get(), 128, back, &n)),
              Failure(0x800405E9u, "Invalid scratch memory type. [RUNDLE]"));
    // a reply shorter than its page is refused
    const auto shortReply = MemoryWith(fScratch, {{112, std::vector<std::uint8_t>(32, 1)},
                                                  {114, std::vector<std::uint8_t>(8, 1)}});
    // The second page has 8 of its 32 bytes, so the reply is refused even though the first page is
    // complete.
    EXPECT_EQ(Fails(layer_.MemoryToScratchArray(shortReply.get(), 128, back, &n)).hr, 0x800405E9u);
}

TEST_F(Layer, SimpleDeviceRequests) {
    ComPtr<RecordingProgrammer> prg;
    ASSERT_EQ(RecordingProgrammer::Create(prg, core_.get()), S_OK);
    ASSERT_EQ(layer_.EnableToneGenerator(prg.get(), fLeft, true), S_OK);
    ASSERT_EQ(layer_.EnableToneGenerator(prg.get(), fRight, false), S_OK);
    ASSERT_EQ(layer_.ResetDevice(prg.get(), fLeft), S_OK);
    ASSERT_EQ(prg->calls.size(), 3u);
    // Switching the generator is a request without data: sub-address 162 turns it on and 163 turns
    // it off.
    EXPECT_EQ(prg->calls[0].Keys(), std::vector<std::string>{"18 162 abs 0"});
    EXPECT_EQ(prg->calls[1].Keys(), std::vector<std::string>{"18 163 abs 0"});
    EXPECT_EQ(prg->calls[1].ear, fRight);
    EXPECT_EQ(prg->calls[2].Keys(), std::vector<std::string>{"63 3 abs 0"});
    EXPECT_EQ(prg->calls[2].memory, -1);
    EXPECT_EQ(prg->empties, (std::vector<std::string>(3, "0 KM7031")));
    prg->failKind = "Write";
    // A failed write is reported with the layer's own error code. The scripted failure is cleared
    // afterwards so that the reads below can succeed.
    EXPECT_EQ(layer_.ResetDevice(prg.get(), fLeft), static_cast<HRESULT>(0x800405EFu));
    prg->failKind.clear();

    // level detectors: the first from bits 1-32, the others from bits 1-20, over 2^19 - 1
    prg->calls.clear();
    std::vector<unsigned char> first(32, 0), other(32, 0);
    // bits 14-32 set: 2^19 - 1 in bits 1-32
    first[1] = 0x03;
    // Two bits from byte 1, eight each from bytes 2 and 3 and one from byte 4 make 19 ones, that
    // is 524287, which scales to exactly 1.0.
    first[2] = 0xFF;
    first[3] = 0xFF;
    first[4] = 0x80;
    // bits 1-20 all set
    other[0] = 0x7F;
    other[1] = 0xFF;
    other[2] = 0xF8;
    prg->reply = [&](LONG, LONG sub) { return sub == 50 ? first : other; };
    double levels[8] = {};
    LONG n = 0;
    ASSERT_EQ(layer_.ReadLevelDetectors(prg.get(), fLeft, 8, levels, &n), S_OK);
    EXPECT_EQ(n, 6);
    EXPECT_DOUBLE_EQ(levels[0], 1.0);
    // The other detectors have 20 bits over the same 19-bit divisor, so a full reading is slightly
    // more than 2 and is not held at 1.
    EXPECT_DOUBLE_EQ(levels[5], 1048575.0 / 524287.0);
    // The six detectors are fetched in one call, so their readings belong together.
    ASSERT_EQ(prg->calls.size(), 1u);
    EXPECT_EQ(prg->calls[0].kind, "ReadEx");
    EXPECT_EQ(prg->calls[0].Keys(),
              (std::vector<std::string>{"34 50 abs 0", "34 51 abs 0", "34 52 abs 0", "34 53 abs 0",
                                        "34 54 abs 0", "34 55 abs 0"}));
    // at most Max; a reply too short for its bits is refused
    prg->reply = [&](LONG, LONG sub) {
        return sub == 51 ? std::vector<unsigned char>(2, 0) : first;
    };
    // The second detector's reply is too short, yet asking for one level succeeds, because a reply
    // beyond Max does not affect the result.
    ASSERT_EQ(layer_.ReadLevelDetectors(prg.get(), fLeft, 1, levels, &n), S_OK);
    EXPECT_EQ(n, 1);
    // Two bytes give 16 bits, but a detector after the first needs its bits 1 to 20.
    EXPECT_EQ(Fails(layer_.ReadLevelDetectors(prg.get(), fLeft, 6, levels, &n)),
              Failure(0x800405F0u, "The incorrect number of bits was read. [RUNDLE]"));
    EXPECT_EQ(layer_.ReadLevelDetectors(nullptr, fLeft, 6, levels, &n), E_POINTER);
}

TEST_F(Layer, VolumeControlLevelOverTheRange) {
    ComPtr<RecordingProgrammer> prg;
    ASSERT_EQ(RecordingProgrammer::Create(prg, core_.get()), S_OK);
    // the volume-control trimmer reads 128 (the device sends it in the sixth byte slot); page 8
    // already has the external volume control on, so nothing is changed around the read
    prg->reply = [](LONG, LONG sub) {
        // Byte 19 with 0x04 is bit 157, the external volume control flag that the layout test
        // found on page 8; 17 is that page's sub-address 16 plus one.
        std::vector<std::uint8_t> page(32, 0);
        if (sub == 17)
            page[19] = 0x04;
        if (sub == 193)
            page[5] = 0x40;
        return page;
    };
    struct Case {
        std::uint64_t range;
        double level;
    };
    // The level is the reading over the range: 128 / 200 = 0.64. A range below the reading is held
    // at 1.0, and a range of 0 is taken as 255, which also avoids dividing by zero.
    for (const Case& c :
         {Case{255, 128.0 / 255}, Case{200, 128.0 / 200}, Case{100, 1.0}, Case{0, 128.0 / 255}}) {
        SCOPED_TRACE(c.range);
        // The range comes from the layer's own pages and not from the device, so it is set before
        // each read.
        layer_.OwnState().SetUnsigned(rundle::fields::kVolumeControlRange, c.range);
        double level = -1;
        ASSERT_EQ(layer_.ReadVCLevel(prg.get(), fLeft, &level), S_OK)
            << com::TakeErrorDescription();
        EXPECT_DOUBLE_EQ(level, c.level);
    }
    EXPECT_EQ(layer_.ReadVCLevel(prg.get(), fLeft, nullptr), E_POINTER);
}

TEST(LutTables, DefinitionsOfThePlacedTables) {
    const auto* d = rundle::FindLutDefinition(128);
    ASSERT_NE(d, nullptr);
    // The width equals one tone's 45 bits, which ComputeLut(128) lays down once for each state.
    EXPECT_EQ(d->width, 45);
    EXPECT_EQ(d->source.page, 12);
    EXPECT_EQ(d->memory, -1);
    for (int id : {153, 154, 155, 156}) {
        d = rundle::FindLutDefinition(id);
        ASSERT_NE(d, nullptr);
        EXPECT_TRUE(d->zeroPage);
        EXPECT_EQ(d->width, 256);
    }
    // An unknown number gives a null pointer, so callers must test the result before using it.
    EXPECT_EQ(rundle::FindLutDefinition(1), nullptr);
}

} // namespace
