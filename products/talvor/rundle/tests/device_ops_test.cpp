// The layer's trimmer read, lock, unlock, configuration state and low-battery tones against a
// recording programmer, on the virtual clock.
#include <gtest/gtest.h>

#include <optional>

#include "bits/bitvector.h"
#include "com/errorinfo.h"
#include "incore.h"
#include "recording_programmer.h"
#include "rundle/config_load.h"
#include "rundle/errors.h"
#include "rundle/rundle.h"
#include "testing/errors.h"
#include "timing/clock.h"

namespace {

using rundle_test::RecordingProgrammer;
using testsupport::Fails;
using testsupport::Failure;
using Bytes = std::vector<std::uint8_t>;

// Fails is compared with this pair, so a check covers the result code and the error text together.
const Failure kOk{S_OK, "(succeeded)"};
const char* const kProgId = "CorvaneKX2117.Library";

// A page with the given bits set (bit 0 the top bit of byte 0).
Bytes WithBits(std::initializer_list<int> set, Bytes page = Bytes(32, 0)) {
    // Bit i lives in byte i / 8 under mask 0x80 >> (i % 8): bit 183 is byte 22, mask 0x01. The
    // bits are ORed into a by-value copy, so bits already set in the page stay and the caller's
    // page is unchanged. With the default 32-byte page an index must lie in 0 to 255.
    for (int i : set)
        page[static_cast<std::size_t>(i / 8)] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
    return page;
}

// Six 8-bit levels from bit 1 on, written independently of the reader.
Bytes LevelsPage(const std::array<int, 6>& levels) {
    bits::BitVector v;
    bits::ClearBits(v);
    // Level k fills bits 1 + 8k to 8 + 8k, so the first takes bits 1 to 8 and the sixth bits 41 to
    // 48. Bit 0 stays clear, and no level lines up with a byte of the page.
    for (int k = 0; k < 6; ++k)
        bits::WriteField(bits::BitField(v, 1 + 8 * k, 8 + 8 * k),
                         static_cast<std::uint64_t>(levels[static_cast<std::size_t>(k)]));
    Bytes out(32);
    bits::PackBits(v, out.data(), 32);
    return out;
}

// A configuration that the low-battery calls can accept, since header entry 2, the configuration
// mode, is 2. Tests overwrite that entry to get mode 1 and entry 0 to choose the variant; the ids
// decide the rest of the low-battery support.
rundle::ProductConfiguration Mode2(std::vector<rundle::ProductConfiguration::IdValue> ids) {
    rundle::ProductConfiguration cfg;
    cfg.header = {7, 1, 2, 2, 1, 1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 1, -1, 1, 0};
    cfg.ids = std::move(ids);
    return cfg;
}

// Each test gets a fresh layer tied to the in-process core, a programmer that records its calls,
// and a virtual clock, so waits can be measured exactly. The clock is declared before the scope
// that refers to it and therefore outlives it.
class DeviceOps : public brovik_test::InCore {
protected:
    void SetUp() override {
        // The base must run first because it provides core_, which both the programmer and the
        // layer need below.
        InCore::SetUp();
        com::ClearErrorInfo();
        scoped_.emplace(clock_);
        ASSERT_EQ(RecordingProgrammer::Create(prg_, core_.get()), S_OK);
        layer_.SetCore(core_.get());
    }
    void TearDown() override {
        // Undone in the reverse order of SetUp: the programmer was created on the core, so it is
        // released before the base takes the core down.
        prg_.reset();
        scoped_.reset();
        InCore::TearDown();
    }
    timing::VirtualClock clock_;
    std::optional<timing::ScopedClock> scoped_;
    ComPtr<RecordingProgrammer> prg_;
    rundle::Rundle layer_{kProgId};
};

TEST_F(DeviceOps, TrimmerLevelsSwitchTheRegistersForTheReadAndPutThemBack) {
    // page 0 has the fast-rate bit (stored inverted) set, page 8 the volume control off
    const Bytes a = WithBits({3, 183, 200}), b = WithBits({0, 150});
    // Subaddresses 1 and 17 are the reads of pages 0 and 8; whatever else is read gets the levels
    // page. The two register pages never change here, so the restore must come from what the layer
    // read at the start.
    prg_->reply = [&](LONG, LONG sub) {
        return sub == 1 ? a : sub == 17 ? b : LevelsPage({11, 22, 33, 44, 55, 66});
    };
    const auto start = timing::now();
    INT levels[8] = {};
    LONG actual = -1;
    ASSERT_EQ(Fails(layer_.ReadTrimmerLevels(prg_.get(), fRight, 8, levels, &actual)), kOk);
    ASSERT_EQ(actual, 6);
    // The first and last levels trade places between the page and the caller's array, while the
    // middle four keep their order: 11 ... 66 on the device comes back as 66 ... 11.
    EXPECT_EQ(std::vector<INT>(levels, levels + 6), (std::vector<INT>{66, 22, 33, 44, 55, 11}));
    EXPECT_EQ(timing::now() - start, std::chrono::milliseconds(150));

    ASSERT_EQ(prg_->Kinds(), (std::vector<std::string>{"ReadEx", "Write", "ReadEx", "Write"}));
    for (const auto& c : prg_->calls) {
        EXPECT_EQ(c.ear, fRight);
        EXPECT_EQ(c.memory, -1);
    }
    EXPECT_EQ(prg_->calls[0].Keys(), (std::vector<std::string>{"34 1 abs 0", "34 17 abs 0"}));
    EXPECT_EQ(prg_->calls[1].Keys(), (std::vector<std::string>{"2 0 abs 32", "2 16 abs 32"}));
    // Relative to what was read, page 0 loses only bit 183 and page 8 gains only bit 157. Bits 3,
    // 200, 0 and 150 are there to show that unrelated settings survive the temporary write.
    EXPECT_EQ(prg_->calls[1].requests[0].data, WithBits({3, 200}));
    EXPECT_EQ(prg_->calls[1].requests[1].data, WithBits({0, 150, 157}));
    EXPECT_EQ(prg_->calls[2].Keys(), (std::vector<std::string>{"34 193 abs 0"}));
    EXPECT_EQ(prg_->calls[3].Keys(), (std::vector<std::string>{"2 0 abs 32", "2 16 abs 32"}));
    EXPECT_EQ(prg_->calls[3].requests[0].data, a);
    EXPECT_EQ(prg_->calls[3].requests[1].data, b);

    // at most Max of them
    LONG one = -1;
    // The result is 66, the sixth level on the page, so the exchange of first and last happens
    // before the list is cut to Max.
    ASSERT_EQ(layer_.ReadTrimmerLevels(prg_.get(), fRight, 1, levels, &one), S_OK);
    EXPECT_EQ(one, 1);
    EXPECT_EQ(levels[0], 66);
}

TEST_F(DeviceOps, TrimmerLevelsOfADeviceAlreadyInTheWantedStateNeitherWriteNorWait) {
    // Bit 183 clear and bit 157 set is the state the read wants, so neither page needs a change.
    prg_->reply = [&](LONG, LONG sub) {
        return sub == 1    ? Bytes(32, 0)
               : sub == 17 ? WithBits({157})
                           : LevelsPage({1, 2, 3, 4, 5, 6});
    };
    const auto start = timing::now();
    INT levels[6] = {};
    LONG actual = -1;
    ASSERT_EQ(Fails(layer_.ReadTrimmerLevels(prg_.get(), fLeft, 6, levels, &actual)), kOk);
    EXPECT_EQ(timing::now(), start);
    ASSERT_EQ(prg_->Kinds(), (std::vector<std::string>{"ReadEx", "Write", "ReadEx", "Write"}));
    // The write calls are still made, but with no requests in them; the sequence of calls is the
    // same as when registers change.
    EXPECT_TRUE(prg_->calls[1].requests.empty());
    EXPECT_TRUE(prg_->calls[3].requests.empty());
    EXPECT_EQ(std::vector<INT>(levels, levels + 6), (std::vector<INT>{6, 2, 3, 4, 5, 1}));

    // only page 8 to change: only page 8 written, and the wait
    prg_->calls.clear();
    // All zeros suits page 0 but leaves bit 157 of page 8 clear, so one page differs.
    prg_->reply = [&](LONG, LONG sub) { return sub == 193 ? LevelsPage({}) : Bytes(32, 0); };
    ASSERT_EQ(layer_.ReadTrimmerLevels(prg_.get(), fLeft, 6, levels, &actual), S_OK);
    EXPECT_EQ(prg_->calls[1].Keys(), (std::vector<std::string>{"2 16 abs 32"}));
    EXPECT_EQ(prg_->calls[3].Keys(), (std::vector<std::string>{"2 16 abs 32"}));
    // The start time was not taken again: the first read used no time, so the whole 150 ms belongs
    // to the second.
    EXPECT_EQ(timing::now() - start, std::chrono::milliseconds(150));
}

TEST_F(DeviceOps, TrimmerReadFailuresComeBackUnchanged) {
    INT levels[6] = {};
    LONG actual = -1;
    prg_->failKind = "ReadEx";
    EXPECT_EQ(layer_.ReadTrimmerLevels(prg_.get(), fLeft, 6, levels, &actual), prg_->failResult);
    // The failed first read ends the operation before any register is written, so there is nothing
    // to put back.
    EXPECT_EQ(prg_->Kinds(), (std::vector<std::string>{"ReadEx"}));
    // a reply shorter than a page is refused, never read past
    prg_->failKind.clear();
    prg_->calls.clear();
    prg_->reply = [](LONG, LONG) { return Bytes(5, 0xFF); };
    EXPECT_EQ(Fails(layer_.ReadTrimmerLevels(prg_.get(), fLeft, 6, levels, &actual)),
              Failure(rundle::E_RUNDLE_DEVICE, "Not enough data was supplied. [RUNDLE]"));
    EXPECT_EQ(actual, 0);
    EXPECT_EQ(layer_.ReadTrimmerLevels(nullptr, fLeft, 6, levels, &actual), E_POINTER);
}

TEST_F(DeviceOps, KeyIsAFlagAndUnlockEmptiesTheTrimmerEntriesAndBurns) {
    EXPECT_FALSE(layer_.HasKey());
    layer_.SetKey();
    EXPECT_TRUE(layer_.HasKey());
    EXPECT_TRUE(prg_->calls.empty());
    layer_.ApplyConfiguration(Mode2({}), true);
    // The lock comes from the second argument of ApplyConfiguration, the key from SetKey. Both are
    // set here so that the unlock below has two states to clear.
    EXPECT_TRUE(layer_.IsLocked());

    Bytes vectors(32);
    for (int i = 0; i < 32; ++i)
        vectors[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0x40 + i);
    Bytes second(32, 0x11);
    // Bytes 12 and 13 holding 28 and 26 are the marker that gets this page into the burn; the
    // later loop changes 26 to 27 and the page drops out.
    second[12] = 28;
    second[13] = 26;
    prg_->reply = [&](LONG address, LONG sub) {
        if (address == 39)
            return WithBits({7}); // first byte 1: a second vector page
        return sub == 510 ? vectors : second;
    };
    ASSERT_EQ(Fails(layer_.UnlockDevice(prg_.get(), fLeft)), kOk);
    EXPECT_FALSE(layer_.HasKey());
    EXPECT_FALSE(layer_.IsLocked());
    ASSERT_EQ(prg_->Kinds(), (std::vector<std::string>{"ReadEx", "ReadEx", "Burn"}));
    EXPECT_EQ(prg_->calls[0].Keys(), (std::vector<std::string>{"39 2 abs 0"}));
    EXPECT_EQ(prg_->calls[1].Keys(), (std::vector<std::string>{"33 510 abs 0", "33 34 abs 0"}));
    const auto& burn = prg_->calls[2];
    EXPECT_TRUE(burn.verify);
    EXPECT_EQ(burn.memory, -1);
    ASSERT_EQ(burn.Keys(), (std::vector<std::string>{"1 510 abs 32", "1 34 abs 32"}));
    Bytes expected = vectors;
    // An entry is two bytes, so entry e sits at 2e and 2e + 1, and 10, 192 is its empty value:
    // entry 13 is bytes 26 and 27. Entries 0, 1, 4, 5, 14 and 15 must keep their contents; 15 is
    // the one the low-battery tones use.
    for (int e : {2, 3, 6, 7, 8, 9, 10, 11, 12, 13}) {
        expected[static_cast<std::size_t>(2 * e)] = 10;
        expected[static_cast<std::size_t>(2 * e + 1)] = 192;
    }
    EXPECT_EQ(burn.requests[0].data, expected);
    Bytes secondExpected = second;
    // On the second page a single byte changes, 26 to 18; its neighbour 28 and the filler bytes
    // are burned back as read.
    secondExpected[13] = 18;
    EXPECT_EQ(burn.requests[1].data, secondExpected);

    // no second page, or one without the marker: only page 255
    for (const Bytes& flag : {Bytes(32, 0), WithBits({0})}) {
        prg_->calls.clear();
        second[13] = 27;
        prg_->reply = [&](LONG address, LONG sub) {
            return address == 39 ? flag : sub == 510 ? vectors : second;
        };
        ASSERT_EQ(Fails(layer_.UnlockDevice(prg_.get(), fLeft)), kOk);
        EXPECT_EQ(prg_->calls.back().Keys(), (std::vector<std::string>{"1 510 abs 32"}));
    }
}

TEST_F(DeviceOps, UnlockClearsKeyAndLockEvenWhenTheProgrammerFails) {
    for (const char* kind : {"", "ReadEx", "Burn"}) {
        SCOPED_TRACE(kind);
        prg_->calls.clear();
        layer_.SetKey();
        layer_.ApplyConfiguration(Mode2({}), true);
        ASSERT_TRUE(layer_.IsLocked());
        // The empty kind takes its failure from failEmpty, the other two from failKind. All three
        // are expected to return the same code, and in each case key and lock must be gone
        // although the unlock failed.
        prg_->failEmpty = *kind ? S_OK : static_cast<HRESULT>(0x800405EFu);
        prg_->failKind = kind;
        EXPECT_EQ(layer_.UnlockDevice(prg_.get(), fLeft), static_cast<HRESULT>(0x800405EFu));
        EXPECT_FALSE(layer_.HasKey());
        EXPECT_FALSE(layer_.IsLocked());
    }
}

TEST_F(DeviceOps, ApplyConfigurationSetsTheDetectorFlagsRateSmoothingAndLock) {
    struct Case {
        int variant;
        std::optional<bool> first, second; // none: left as it was
    };
    for (const Case& c :
         {Case{3, true, {}}, Case{4, false, {}}, Case{7, false, {}}, Case{8, false, true},
          Case{9, true, true}, Case{10, true, true}, Case{5, {}, {}}}) {
        SCOPED_TRACE(c.variant);
        // Starting from both values tells a flag that was left alone from one that was set to the
        // value it already had; value_or(before) expects the old value where the table has none.
        for (bool before : {false, true}) {
            rundle::OwnPages& own = layer_.OwnState();
            own.SetFlag(0, rundle::fields::kDetectorFlag1, before);
            own.SetFlag(0, rundle::fields::kDetectorFlag2, before);
            rundle::ProductConfiguration cfg = Mode2({});
            cfg.header[0] = c.variant;
            layer_.ApplyConfiguration(cfg, false);
            EXPECT_EQ(own.Flag(0, rundle::fields::kDetectorFlag1), c.first.value_or(before));
            EXPECT_EQ(own.Flag(0, rundle::fields::kDetectorFlag2), c.second.value_or(before));
        }
    }
    rundle::OwnPages& own = layer_.OwnState();
    // Bit 25 and the field at 171 to 172 start out non-zero so that their clearing by
    // ApplyConfiguration shows.
    own.SetFlag(0, 25, true);
    own.SetUnsigned({0, 171, 172}, 3);
    // 1 - 0.37^(1 / (5 x 6.25 + 1)) = 0.0303591 and 1 - 0.37^(1 / (5 x 10.4167 + 1)) = 0.0185557
    // in Q19 with 1.0 as 2^19 - 1
    rundle::ProductConfiguration cfg = Mode2({});
    ASSERT_EQ(layer_.ApplyConfiguration(cfg, true), S_OK);
    // 0.0303591 x 524287 = 15916.9, rounded to 15917. Mode 1 below gives 0.0185557 x 524287 =
    // 9728.5, rounded to 9729.
    EXPECT_EQ(own.Unsigned(rundle::fields::kLowBatterySmoothing), 15917u);
    EXPECT_TRUE(own.Flag(0, rundle::fields::kFastLowBatteryRateInverted));
    EXPECT_FALSE(own.Flag(0, 25));
    EXPECT_EQ(own.Unsigned({0, 171, 172}), 0u);
    EXPECT_TRUE(layer_.IsLocked());
    cfg.header[2] = 1;
    ASSERT_EQ(layer_.ApplyConfiguration(cfg, false), S_OK);
    EXPECT_EQ(own.Unsigned(rundle::fields::kLowBatterySmoothing), 9729u);
    EXPECT_FALSE(own.Flag(0, rundle::fields::kFastLowBatteryRateInverted));
    EXPECT_FALSE(layer_.IsLocked());
}

TEST_F(DeviceOps, LowBatteryTonesSwitchEntryFifteenOfTheVectorPage) {
    Bytes vectors(32, 0x33);
    // The page is captured by reference, so assigning to vectors later in the loop changes what
    // the next read returns.
    prg_->reply = [&](LONG, LONG) { return vectors; };
    const auto cfg = Mode2({{1002, 117}});
    EXPECT_TRUE(rundle::Rundle::VBatIDExists(cfg));
    for (bool on : {false, true}) {
        SCOPED_TRACE(on);
        prg_->calls.clear();
        ASSERT_EQ(Fails(layer_.VBatEnable(prg_.get(), fRight, on, cfg)), kOk);
        ASSERT_EQ(prg_->Kinds(), (std::vector<std::string>{"ReadEx", "Burn"}));
        EXPECT_EQ(prg_->calls[0].Keys(), (std::vector<std::string>{"33 510 abs 0"}));
        ASSERT_EQ(prg_->calls[1].Keys(), (std::vector<std::string>{"1 510 abs 32"}));
        EXPECT_TRUE(prg_->calls[1].verify);
        Bytes expected = vectors;
        // Entry 15 is bytes 30 and 31. Switched off it holds the same 10, 192 that an unlock
        // writes into emptied entries; switched on it holds 0x1C and the value of id 1002.
        expected[30] = on ? 0x1C : 10;
        expected[31] = on ? 117 : 192;
        EXPECT_EQ(prg_->calls[1].requests[0].data, expected);
        vectors = expected; // what the device holds now
        // Starts as the opposite of the expected answer, so the check fails if IsVBatEnabled
        // leaves it unwritten.
        bool enabled = !on;
        ASSERT_EQ(layer_.IsVBatEnabled(prg_.get(), fRight, &enabled), S_OK);
        EXPECT_EQ(enabled, on);
    }
    // a value above 255 carries its high bits in the first byte
    prg_->calls.clear();
    ASSERT_EQ(layer_.VBatEnable(prg_.get(), fRight, true, Mode2({{1000, 5}, {1002, 0x2A7}})), S_OK);
    // 0x2A7 splits into high bits 2 and low byte 0xA7, and 0x1C | 2 = 0x1E. The value 5 of id 1000
    // does not appear in the entry.
    EXPECT_EQ(prg_->calls[1].requests[0].data[30], 0x1E);
    EXPECT_EQ(prg_->calls[1].requests[0].data[31], 0xA7);

    // not supported: an empty list (as KX2104Cfg's), another id, or configuration mode 1
    auto mode1 = Mode2({{1002, 117}});
    mode1.header[2] = 1;
    // Id 1002 alone is not enough: next to 1000 it was accepted above, but followed by 57 it is
    // refused. The refusal must come before anything reaches the programmer.
    for (const auto& c : {Mode2({}), Mode2({{1002, 117}, {57, 300}}), mode1}) {
        prg_->calls.clear();
        prg_->empties.clear();
        EXPECT_EQ(Fails(layer_.VBatEnable(prg_.get(), fLeft, true, c)),
                  Failure(rundle::E_RUNDLE_DEVICE,
                          "Disabling/enabling the lowbat feature is not supported for this "
                          "library. [RUNDLE]"));
        EXPECT_TRUE(prg_->empties.empty());
        EXPECT_TRUE(prg_->calls.empty());
    }
    EXPECT_FALSE(rundle::Rundle::VBatIDExists(Mode2({})));
}

} // namespace
