// The Microcard transport's own rules: which MCARD32 file is bound, the version check, the
// texts, the bit arrays, and the transport driven directly over the stand-in for what the
// controllers of this build do not reach (the parameter block per chip type, the burn flag
// per chip type, the read retry, an exchange whose command is longer than its reply).
#include "fixture.h"

#include <gmock/gmock.h>

#include <array>
#include <functional>
#include <memory>

#include "box_transport.h"
#include "virtualcontrollers/identity_devices.h"

// Declared here so that FillBlock can write a parameter set straight to the simulated card,
// without going through the transport under test.
extern "C" std::int32_t microcardSetParamsEx(std::int32_t set,
                                             const vrlmicrocard::ParamBlock* block);

namespace vrlmicrocard_test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using vrlmicrocard::MicrocardBoxTransport;

TEST(Mcard32Binding, FileByUseExistingAndSetting) {
    // The core folder ends in a slash and the system folder does not, while the expected path has
    // single slashes: both spellings must normalize alike.
    const vrlmicrocard::Mcard32Folders folders{"/opt/Win/System32", "/opt/Win/BROVIK/"};
    const std::string core = "/opt/Win/BROVIK/libmcard32.so";
    struct Case {
        bool useExisting;
        const char* setting;
        std::string expected;
    };
    // The rows cover a usable absolute path, the fallbacks to the core's copy, and relative paths.
    // A relative path gives no file only while the existing library is wanted; with the flag false
    // the setting is ignored altogether.
    const std::vector<Case> cases = {
        {true, "/srv/card/libmcard32.so", "/srv/card/libmcard32.so"},
        {true, "/srv/card/../lib/./libmc.so", "/srv/lib/libmc.so"},
        {true, "", core},
        {true, "/opt/Win/System32/libmcard32.so", core},
        {true, "/OPT/win/system32/libmcard32.so", core},     // letter case does not matter
        {true, "/opt/Win/System32/sub/libmcard32.so", core}, // beneath it still lies in it
        {true, "/opt/Win/System32/../Lib/libmc.so", "/opt/Win/Lib/libmc.so"},
        {true, "/opt/Win/System32x/libmc.so", "/opt/Win/System32x/libmc.so"},
        {true, "libmcard32.so", ""},
        {true, "./lib/libmcard32.so", ""},
        {false, "/srv/card/libmcard32.so", core},
        {false, "", core},
        {false, "libmcard32.so", core},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.useExisting ? "true " : "false ") + c.setting);
        EXPECT_EQ(vrlmicrocard::Mcard32File(c.useExisting, c.setting, folders), c.expected);
    }
}

TEST(Mcard32Binding, VersionIsThreeNumbersFrom3_0_11On) {
    struct Case {
        const char* text;
        bool accepted;
    };
    // The rows sit around the lowest accepted version 3.0.11. Leading zeros do not matter, so
    // "3.00.012" reads as 3, 0, 12 and passes, and "10.0.0" shows that numbers are compared, not
    // characters.
    const std::vector<Case> cases = {
        {"3.0.10", false},  {"3.0.11", true},    {"3.1.0", true},    {"4.0.0", true},
        {"10.0.0", true},   {"3.00.012", true},  {"2.99.99", false}, {"3.0.9", false},
        {"3.0", false},     {"3.0.11.2", false}, {"3.0.x", false},   {"", false},
        {"-3.0.11", false}, {"3.0.11\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(vrlmicrocard::VersionAccepted(c.text), c.accepted);
    }
}

TEST(Mcard32Binding, CardCodesCarryTheirTexts) {
    EXPECT_EQ(vrlmicrocard::Mcard32ErrorText(1000),
              "Microcard Error 1000:  Microcard DLL not initialized.");
    EXPECT_EQ(vrlmicrocard::Mcard32ErrorText(1016),
              "Microcard Error 1016:  Invalid parameters in the function call - may be illegal "
              "number of bits.");
    EXPECT_EQ(vrlmicrocard::Mcard32ErrorText(1027),
              "Microcard Error 1027:  Microcard Bad Parameter.");
    // 999 and 1028 lie just outside the documented range 1000 to 1027; -1 and 1 show that the
    // number is still printed for codes far from it.
    for (const std::int32_t unknown : {999, 1028, -1, 1})
        EXPECT_EQ(vrlmicrocard::Mcard32ErrorText(unknown),
                  "Microcard Error " + std::to_string(unknown) + ":  Unknown error");
}

TEST(Mcard32Binding, BitArraysMostSignificantBitFirst) {
    const std::array<std::uint8_t, 2> bytes{0xD2, 0xA5};
    // Twelve bits take all of 0xD2 (1101 0010) and only the upper half of 0xA5 (1010).
    EXPECT_THAT(vrlmicrocard::CellsOf(bytes.data(), 12),
                ElementsAre(1, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0));
    EXPECT_TRUE(vrlmicrocard::CellsOf(bytes.data(), 0).empty());

    // Preset to values that differ from the result, so the check also shows that both bytes were
    // written.
    std::array<std::uint8_t, 2> out{0x11, 0x22};
    // A last partial byte is left-aligned.
    ASSERT_TRUE(vrlmicrocard::BytesOfCells({1, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1}, out.data()));
    EXPECT_THAT(out, ElementsAre(0xD2, 0xA0));

    // A cell that is neither 0 nor 1 ends the conversion and leaves the bytes alone.
    out = {0x11, 0x22};
    // The bad cell is the ninth, after a full valid byte, so this would catch a conversion that
    // writes its output as it goes.
    EXPECT_FALSE(vrlmicrocard::BytesOfCells({1, 0, 1, 0, 1, 0, 1, 0, 2}, out.data()));
    EXPECT_THAT(out, ElementsAre(0x11, 0x22));
}

// The transport of this test program over the stand-in, opened, with a device on the left.
class MicrocardTransport : public CardStore {
protected:
    void SetUp() override {
        CardStore::SetUp();
        // Set before the first call that can fail, so that errors raised by the transport name
        // this component as their source.
        box_.SetErrorSource(vrlmicrocard::kProgId);
        ASSERT_EQ(box_.Initialize(nullptr), S_OK);
        // Open makes the process-wide binding if there is none yet; the operations in the tests
        // need the box open.
        ASSERT_EQ(Fails(box_.Open(0)), kOk);
        sim::mcard32::Attach(0, device_.get());
        // Taken last, so the calls that opening makes do not show up in what a test compares.
        seen_ = sim::mcard32::Calls().size();
    }
    void TearDown() override {
        // The simulation was given a plain pointer while device_ owns the device, so it is
        // detached before the fixture and its members are destroyed.
        sim::mcard32::Attach(0, nullptr);
        CardStore::TearDown();
    }

    // Every byte of parameter set 2 to `fill`.
    static void FillBlock(std::uint8_t fill) {
        // The transport reads this set, changes some bytes and writes it back, so a known fill
        // shows exactly which bytes it touched.
        vrlmicrocard::ParamBlock block{};
        std::fill(std::begin(block.bytes), std::end(block.bytes), fill);
        ASSERT_EQ(microcardSetParamsEx(vrlmicrocard::kParamSet, &block), 0);
    }

    MicrocardBoxTransport box_;
    std::unique_ptr<simcontrollers::IdentityDevice> device_ =
        simcontrollers::MakeIdentityDevice("KM7046");
    // Position in the call log up to which calls have been accounted for; CallsSince reports what
    // came after it.
    std::size_t seen_ = 0;
};

TEST_F(MicrocardTransport, ChipTypeSetsTheParameterBlock) {
    struct Case {
        programmer::ControllerId type;
        bool timed; // the timing fields are set
        std::uint8_t mode;
        std::array<std::uint16_t, 4> values; // at 10, 18, 20, 22
        std::uint8_t at28;
    };
    // Types 1 and 3 share one set of timing values and type 2 has its own. For the other types
    // only the read mode in byte 0 is expected to change.
    const std::vector<Case> cases = {
        {1, true, 0, {14029, 1000, 10000, 1000}, 2},
        {3, true, 0, {14029, 1000, 10000, 1000}, 2},
        {2, true, 1, {16000, 1500, 5000, 1000}, 1},
        {0, false, 0, {}, 0},
        {4, false, 0, {}, 0},
        {5, false, 0, {}, 0},
        {6, false, 0, {}, 0},
        {7, false, 0, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        FillBlock(0xEE);
        // FillBlock itself calls microcardSetParamsEx, so the log position is moved past it before
        // the transport is called.
        seen_ = sim::mcard32::Calls().size();
        ASSERT_EQ(Fails(box_.SetChipType(fLeft, c.type)), kOk);
        EXPECT_THAT(CallsSince(seen_),
                    ElementsAre("microcardGetParamsEx(2)", "microcardSetParamsEx(2)"));
        const std::vector<std::uint8_t> block = sim::mcard32::ParamSet(2);
        ASSERT_EQ(block.size(), vrlmicrocard::kParamBlockSize);
        EXPECT_EQ(block[0], c.mode);
        // Starts as the fill pattern and receives only the expected changes, so a stray write to
        // some other byte fails the comparison below.
        std::vector<std::uint8_t> expected(vrlmicrocard::kParamBlockSize, 0xEE);
        expected[0] = c.mode;
        if (c.timed) {
            const std::array<std::size_t, 4> at{10, 18, 20, 22};
            for (std::size_t i = 0; i < at.size(); ++i) {
                // The 16-bit fields are stored low byte first: 14029 is 0x36CD, so byte 10 holds
                // 0xCD and byte 11 holds 0x36.
                expected[at[i]] = static_cast<std::uint8_t>(c.values[i] & 0xFF);
                expected[at[i] + 1] = static_cast<std::uint8_t>(c.values[i] >> 8);
                EXPECT_EQ(At16(block, at[i]), c.values[i]) << at[i];
            }
            expected[28] = c.at28;
        }
        // Every byte the type does not name stays as the card gave it.
        EXPECT_THAT(block, ElementsAreArray(expected));
    }
}

TEST_F(MicrocardTransport, BurnReachesTheCardOnlyForPulseBurnedChips) {
    struct Case {
        bool burn;
        programmer::ControllerId type;
        int flag;
    };
    // Without burn the flag is expected to be 0. With burn it is 0 for types 4, 5 and 6 and 1 for
    // the remaining types in the table.
    const std::vector<Case> cases = {
        {false, 1, 0}, {false, 2, 0}, {true, 1, 1}, {true, 2, 1}, {true, 3, 1},
        {true, 4, 0},  {true, 5, 0},  {true, 6, 0}, {true, 7, 1}, {true, 0, 1},
    };
    const std::array<std::uint8_t, 2> out{0xA5, 0xC0};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.burn) + " " + std::to_string(c.type));
        std::array<std::uint8_t, 2> in{0xFF, 0xFF};
        // The command part is 4 bits but all 11 are expected as data: 0xA5 gives 1010 0101 and the
        // top of 0xC0 gives 110, with no read-only cells.
        ASSERT_EQ(Fails(box_.WriteBits(fLeft, out.data(), in.data(), 4, 11, c.burn, c.type)), kOk);
        EXPECT_THAT(CallsSince(seen_),
                    ElementsAre("microcardReadWriteRaw(11," + std::to_string(c.flag) + ")"));
        EXPECT_THAT(sim::mcard32::LastCells(), ElementsAre(1, 0, 1, 0, 0, 1, 0, 1, 1, 1, 0));
        // The device's identity bytes come back, the last partial byte left-aligned.
        EXPECT_THAT(in, ElementsAre(0xD2, 0x00));
    }
}

TEST_F(MicrocardTransport, ExchangeClocksOnlyTheReplyBits) {
    struct Case {
        LONG nOut;
        LONG nIn;
        std::vector<std::uint8_t> cells;
    };
    const std::array<std::uint8_t, 3> out{0xF0, 0x0F, 0xFF};
    // The reply length sets the number of cells. A longer command is cut to it, as with 24 and 8,
    // where only 0xF0 is sent; a shorter one is filled up with read cells, as with 4 and 10, where
    // six follow.
    const std::vector<Case> cases = {
        {24, 8, {1, 1, 1, 1, 0, 0, 0, 0}},
        {4, 10, {1, 1, 1, 1, 2, 2, 2, 2, 2, 2}},
        {0, 3, {2, 2, 2}},
        {10, 10, {1, 1, 1, 1, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.nOut) + "/" + std::to_string(c.nIn));
        std::array<std::uint8_t, 3> in{};
        ASSERT_EQ(Fails(box_.ExchangeBits(fLeft, out.data(), in.data(), c.nOut, c.nIn)), kOk);
        EXPECT_THAT(CallsSince(seen_),
                    ElementsAre("microcardReadWriteRaw(" + std::to_string(c.nIn) + ",0)"));
        EXPECT_THAT(sim::mcard32::LastCells(), ElementsAreArray(c.cells));
    }
}

// A negative bit count never reaches the card.
TEST_F(MicrocardTransport, NegativeBitCountsAreRefused) {
    // The counts are refused before any transfer, so the buffer's size and content play no part
    // here.
    std::array<std::uint8_t, 2> buffer{};
    EXPECT_EQ(Fails(box_.ReadBits(fLeft, buffer.data(), -1)), CardError(1016));
    EXPECT_EQ(Fails(box_.ExchangeBits(fLeft, buffer.data(), buffer.data(), -8, 8)),
              CardError(1016));
    EXPECT_EQ(Fails(box_.ExchangeBits(fLeft, buffer.data(), buffer.data(), 8, -8)),
              CardError(1016));
    EXPECT_EQ(Fails(box_.WriteBits(fLeft, buffer.data(), buffer.data(), 0, -1, true, 1)),
              CardError(1016));
    // Checked once at the end, so it covers all four refused operations together.
    EXPECT_TRUE(CallsSince(seen_).empty());
}

TEST_F(MicrocardTransport, ReadRetriesInTheOtherReadMode) {
    // The fill gives byte 0 a value that is neither read mode, so the mode found later must have
    // been written by the read.
    FillBlock(0x33);
    seen_ = sim::mcard32::Calls().size();
    sim::mcard32::FailNext("microcardReadWriteRaw", 1009);
    std::array<std::uint8_t, 3> in{};
    ASSERT_EQ(Fails(box_.ReadBits(fLeft, in.data(), 24)), kOk);
    // The block is fetched once and written before each attempt, first with mode 0 and then with
    // mode 1; the timing query follows only after a good transfer.
    EXPECT_THAT(CallsSince(seen_),
                ElementsAre("microcardGetParamsEx(2)", "microcardSetParamsEx(2)",
                            "microcardReadWriteRaw(24,0)", "microcardSetParamsEx(2)",
                            "microcardReadWriteRaw(24,0)", "microcardGetTiming()"));
    // The second read mode stays for the card; the rest of the block is kept.
    const std::vector<std::uint8_t> block = sim::mcard32::ParamSet(2);
    EXPECT_EQ(block[0], 1);
    EXPECT_EQ(block[1], 0x33);
    // A read sends four zero bits and then only listens, so 24 bits become 4 zero cells and 20
    // read cells.
    std::vector<std::uint8_t> cells(24, 2);
    std::fill_n(cells.begin(), 4, 0);
    EXPECT_THAT(sim::mcard32::LastCells(), ElementsAreArray(cells));
    EXPECT_THAT(in, ElementsAre(0xD2, 0x02, 0x40));

    // Both modes fail: the first read mode is put back and the second failure reported.
    sim::mcard32::FailNext("microcardReadWriteRaw", 1009);
    // The two attempts fail with different codes, so the result shows which of them is reported:
    // 1013, from the second.
    sim::mcard32::FailCalls("microcardReadWriteRaw", 1013, 1);
    in = {0x11, 0x22, 0x33};
    EXPECT_EQ(Fails(box_.ReadBits(fLeft, in.data(), 24)), CardError(1013));
    // Even after the mode 1 success above, the read starts in mode 0 again. The last write
    // restores that mode, and no timing query is made.
    EXPECT_THAT(CallsSince(seen_),
                ElementsAre("microcardGetParamsEx(2)", "microcardSetParamsEx(2)",
                            "microcardReadWriteRaw(24,0)", "microcardSetParamsEx(2)",
                            "microcardReadWriteRaw(24,0)", "microcardSetParamsEx(2)"));
    EXPECT_EQ(sim::mcard32::ParamSet(2)[0], 0);
    // A failed read must not touch the caller's bytes.
    EXPECT_THAT(in, ElementsAre(0x11, 0x22, 0x33));

    // The timing query after a good read is not used: its failure is not the read's.
    sim::mcard32::FailNext("microcardGetTiming", 1007);
    ASSERT_EQ(Fails(box_.ReadBits(fLeft, in.data(), 24)), kOk);
    EXPECT_THAT(in, ElementsAre(0xD2, 0x02, 0x40));
}

TEST_F(MicrocardTransport, AnInvalidReceivedBitLeavesTheBytesAlone) {
    using Op = std::function<HRESULT(MicrocardBoxTransport&, const std::uint8_t*, std::uint8_t*)>;
    // The three operations run through one table because each must obey the same rule. Each asks
    // for 16 bits back, so the garbled position exists in all of them.
    const std::vector<std::pair<const char*, Op>> operations = {
        {"read", [](auto& box, auto*, auto* in) { return box.ReadBits(fLeft, in, 16); }},
        {"exchange",
         [](auto& box, auto* out, auto* in) { return box.ExchangeBits(fLeft, out, in, 8, 16); }},
        {"write", [](auto& box, auto* out,
                     auto* in) { return box.WriteBits(fLeft, out, in, 8, 16, true, 1); }},
    };
    const std::array<std::uint8_t, 2> out{0x12, 0x34};
    for (const auto& [name, op] : operations) {
        SCOPED_TRACE(name);
        // Position 15 is the last of the 16 received cells, so the 15 before it are valid when the
        // error is found. It is set up again on each pass, once per operation.
        sim::mcard32::GarbleResult(15, 2);
        std::array<std::uint8_t, 2> in{0x55, 0x66};
        EXPECT_EQ(Fails(op(box_, out.data(), in.data())), CardText(vrlmicrocard::kTextBadBits));
        // Neither byte may change, not even the first, whose eight cells were all valid.
        EXPECT_THAT(in, ElementsAre(0x55, 0x66));
    }
}

} // namespace
} // namespace vrlmicrocard_test
