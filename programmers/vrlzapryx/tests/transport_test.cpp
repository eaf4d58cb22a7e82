// The Zapryx transport driven directly, over zapdrv and the virtual box: the sequences the
// writes run, and the driver version check.
#include "fixture.h"

#include <array>
#include <chrono>
#include <cstring>

#include "virtualcontrollers/identity_devices.h"

namespace vrlzapryx_test {
namespace {

using vrlzapryx::ZapryxBoxTransport;

// Each test makes its transport as a local on the bare store, without the registered component, so
// it is destroyed when the test body ends, before TearDown logs out and takes the virtual box and
// the pty away.
class Transport : public ZapryxStore {
protected:
    static constexpr LONG kWindow = 0x77;

    // Brings a transport up in order: error source, Initialize, then Open. It asserts success, so
    // the version test, whose Open must fail, takes these steps by hand.
    void Open(ZapryxBoxTransport& t) {
        t.SetErrorSource(vrlzapryx::kProgId);
        ASSERT_EQ(t.Initialize(nullptr), S_OK);
        ASSERT_EQ(Fails(t.Open(kWindow)), kOk);
    }
};

// Writes run the exchange sequence; burns run the analog part's burn sequence by chip type.
TEST_F(Transport, WriteBitsRunsTheSequenceOfTheBurnAndChipType) {
    simcontrollers::IdentityDevice chip({0x5A, 0xC3});
    Attach(&chip, nullptr);
    ZapryxBoxTransport t;
    Open(t);
    struct Case {
        bool burn;
        programmer::ControllerId type;
        int sequence;
    };
    // Without burn the type makes no difference: 1, 2 and 3 all run sequence 1. With burn they run
    // 2, 5 and 6, while types with no burn sequence of their own (0, 4 and 9) fall back to 1.
    for (const Case& c : {Case{false, 1, 1}, Case{false, 2, 1}, Case{false, 3, 1}, Case{true, 1, 2},
                          Case{true, 2, 5}, Case{true, 3, 6}, Case{true, 4, 1}, Case{true, 0, 1},
                          Case{true, 9, 1}}) {
        SCOPED_TRACE(std::to_string(c.burn) + " " + std::to_string(c.type));
        // The box keeps its frames from Open and from the earlier cases, so the count taken here
        // marks where this call's own frames begin.
        const std::size_t before = Frames(*box_).size();
        const std::uint8_t out[2] = {0xAB, 0xC0};
        std::uint8_t in[2] = {0, 0};
        ASSERT_EQ(Fails(t.WriteBits(fLeft, out, in, 0, 12, c.burn, c.type)), kOk);
        const std::vector<Bytes> all = Frames(*box_);
        const std::vector<Bytes> sent(all.begin() + static_cast<long>(before), all.end());
        ASSERT_EQ(sent.size(), 7u);
        EXPECT_EQ(sent[0][0], 86) << "the ear's timing first";
        EXPECT_EQ(sent[1], (Bytes{97})) << "the output buffer cleared, not the input";
        EXPECT_EQ(sent[2], (Bytes{78, 104}));
        EXPECT_EQ(sent[3], (Bytes{102, 6, 0, 0, 0, 3, 3, 3, 3, 0, 12, 0, 200}));
        EXPECT_EQ(sent[4], (Bytes{98, 0, 0, 0, 0, 1, 0, 0, 12, 0xAB, 0xC0}));
        EXPECT_EQ(sent[5], (Bytes{128, static_cast<std::uint8_t>(c.sequence)}));
        EXPECT_EQ(sent[6], (Bytes{137}));
        EXPECT_EQ(in[0], 0x5A);
        // The chip answers 0x5A, 0xC3, and the last four of the 12 bits are the upper half of the
        // second byte, 0xC. The lower half lies past the count, so it is masked off.
        EXPECT_EQ(in[1] & 0xF0, 0xC0) << "12 bits come back";
    }
}

// ExchangeBits pads the output up to the input's length and reads nIn bits.
TEST_F(Transport, ExchangeBitsSendsAndReadsTheirOwnLengths) {
    simcontrollers::IdentityDevice chip({0xD2, 0x42, 0x40});
    Attach(&chip, nullptr);
    ZapryxBoxTransport t;
    Open(t);
    const std::size_t before = Frames(*box_).size();
    const std::uint8_t out[1] = {0xF0};
    std::uint8_t in[3] = {};
    // Four bits go out, the upper half of 0xF0, and 24 come in. The longer count, 24, stands in
    // the 102 and 101 frames below, while the 98 frame keeps the 4.
    ASSERT_EQ(Fails(t.ExchangeBits(fLeft, out, in, 4, 24)), kOk);
    const std::vector<Bytes> all = Frames(*box_);
    const std::vector<Bytes> sent(all.begin() + static_cast<long>(before), all.end());
    const std::int32_t timing = t.TimingValue(fLeft);
    // The whole list is compared, so an extra, missing or misplaced frame fails. Unlike WriteBits,
    // this call sends 145 before 97 and 101 after 102.
    EXPECT_EQ(sent, (std::vector<Bytes>{{86, static_cast<std::uint8_t>(timing >> 8),
                                         static_cast<std::uint8_t>(timing)},
                                        {145},
                                        {97},
                                        {78, 104},
                                        {102, 6, 0, 0, 0, 3, 3, 3, 3, 0, 24, 0, 200},
                                        {101, 4, 0, 24, 0, 200},
                                        {98, 0, 0, 0, 0, 1, 0, 0, 4, 0xF0},
                                        {128, 1},
                                        {137}}));
    EXPECT_EQ(in[0], 0xD2);
    EXPECT_EQ(in[1], 0x42);
    EXPECT_EQ(in[2], 0x40);
}

// Counts a bit-stream descriptor cannot carry and missing buffers are refused before anything
// reaches the box.
TEST_F(Transport, BadCountsAndBuffersAreRefusedUnsent) {
    ZapryxBoxTransport t;
    Open(t);
    const std::size_t before = Frames(*box_).size();
    std::uint8_t out[2] = {0xAB, 0xCD};
    std::uint8_t in[2] = {};
    struct Case {
        const std::uint8_t* out;
        std::uint8_t* in;
        LONG nOut;
        LONG nIn;
        HRESULT expected;
    };
    // Each row has one fault. 0x10000 is the first count past 0xFFFF, the most that 16 bits hold.
    for (const Case& c :
         {Case{out, in, -1, 8, E_INVALIDARG}, Case{out, in, 8, -1, E_INVALIDARG},
          Case{out, in, 0x10000, 8, E_INVALIDARG}, Case{out, in, 8, 0x10000, E_INVALIDARG},
          Case{nullptr, in, 8, 8, E_POINTER}, Case{out, nullptr, 8, 8, E_POINTER}}) {
        SCOPED_TRACE(std::to_string(c.nOut) + "/" + std::to_string(c.nIn));
        EXPECT_EQ(t.ExchangeBits(fLeft, c.out, c.in, c.nOut, c.nIn), c.expected);
        // WriteBits has one count: the rows whose fault lies in the output count or a buffer.
        if (c.nOut == c.nIn || c.nOut < 0 || c.nOut > 0xFFFF) {
            // The rows 8/-1 and 8/0x10000 don't get here: for WriteBits they would be a valid
            // count of 8 with both buffers, and the frames sent would upset the total checked at
            // the end.
            EXPECT_EQ(t.WriteBits(fLeft, c.out, c.in, 0, c.nOut, true, 2), c.expected);
        }
    }
    EXPECT_EQ(t.ReadBits(fLeft, nullptr, 8), E_POINTER);
    EXPECT_EQ(Frames(*box_).size(), before);
}

// The line is read 3 ms after the side is chosen, and once more 25 ms later when neither line
// was high at first.
TEST_F(Transport, SelectEarWaitsBeforeEachReading) {
    ZapryxBoxTransport t;
    Open(t);
    struct Case {
        std::array<std::uint8_t, 3> volts;
        std::chrono::milliseconds least;
        HRESULT expected;
    };
    // With 135 on one line the first reading, at 3 ms, is enough. With 100 on both it is not, and
    // the second comes at 3 + 25 = 28 ms and succeeds; all zeros wait as long and fail.
    for (const Case& c :
         {Case{{135, 0, 0}, std::chrono::milliseconds(3), S_OK},
          Case{{100, 100, 0}, std::chrono::milliseconds(28), S_OK},
          Case{{0, 0, 0}, std::chrono::milliseconds(28), static_cast<HRESULT>(0x800405ED)}}) {
        SCOPED_TRACE(static_cast<int>(c.volts[0]));
        box_->set_io_voltage(c.volts);
        const std::size_t before = Frames(*box_).size();
        const timing::TimePoint start = clock_.now();
        EXPECT_EQ(t.SelectEar(fRight), c.expected);
        (void)testsupport::TakeError();
        EXPECT_GE(clock_.now() - start, c.least);
        const std::vector<Bytes> all = Frames(*box_);
        const std::vector<Bytes> sent(all.begin() + static_cast<long>(before), all.end());
        ASSERT_GE(sent.size(), 3u);
        EXPECT_EQ(sent[0], (Bytes{194})) << "the user ID is checked first";
        EXPECT_EQ(sent[1], (Bytes{70, 1})) << "then the side is chosen";
    }
}

// Close logs out even when the box refuses to reset its interface, and says so.
TEST_F(Transport, CloseLogsOutAndReportsARefusal) {
    ZapryxBoxTransport t;
    Open(t);
    // Set after Open, so that the refusal meets the command 64 that Close sends; the code 99 comes
    // back in the error text.
    box_->refuse_next(64, 99);
    EXPECT_EQ(Fails(t.Close()), Failure(static_cast<HRESULT>(0x800405EF),
                                        "Zapryx Error 99:  The Zapryx box refused the command."));
    EXPECT_FALSE(t.IsOpen());
    EXPECT_EQ(::AnyLoggedIn(), 0);
}

// The driver as zapdrv reports it, or another version in its place.
std::int32_t OtherDriver(char* t1, char* t2, char* firmware, char* t4, char* driver) {
    // The real call comes first and the version is overwritten afterwards; the other way round,
    // the driver's own answer would replace it.
    const std::int32_t r = ::GetSystemID(t1, t2, firmware, t4, driver);
    std::strcpy(driver, "2.24");
    return r;
}

TEST_F(Transport, OpenRefusesAnotherDriverVersion) {
    ZapryxBoxTransport other(&OtherDriver);
    other.SetErrorSource(vrlzapryx::kProgId);
    ASSERT_EQ(other.Initialize(nullptr), S_OK);
    EXPECT_EQ(Fails(other.Open(kWindow)),
              Failure(static_cast<HRESULT>(0x800405EE),
                      "An out of date version of the Zapryx DLL is installed.  This software "
                      "requires version 2.25"));
    EXPECT_FALSE(other.IsOpen());
    EXPECT_EQ(::AnyLoggedIn(), 0);
    EXPECT_TRUE(FramesOf(*box_, 129).empty()) << "nothing is learned";

    // A transport without the replaced function opens on the same box, so the version alone caused
    // the refusal, and the failed Open left the driver free for a new login.
    ZapryxBoxTransport real;
    Open(real);
    EXPECT_TRUE(real.IsOpen());
}

} // namespace
} // namespace vrlzapryx_test
