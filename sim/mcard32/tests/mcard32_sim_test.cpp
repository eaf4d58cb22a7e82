// The MCARD32 stand-in on its own: the card model and the checks of its entry points.
#include "mcard32/mcard32_sim.h"

#include "telvex/boxes/mcard32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

extern "C" {
std::int32_t microcardInit();
std::int32_t microcardSetSide(std::int32_t side, std::int32_t mode);
std::int32_t microcardReadWriteRaw(std::int32_t bits, const std::uint8_t* cells,
                                   std::uint8_t* result_cells, std::int32_t flags);
std::int32_t microcardGetTiming(std::uint16_t* count);
std::int32_t microcardGetVersion(char* text, std::int32_t size);
std::int32_t microcardGetParamsEx(std::int32_t set, telvex::mcard32::ParamBlock* block);
std::int32_t microcardSetParamsEx(std::int32_t set, const telvex::mcard32::ParamBlock* block);
}

namespace {

// Answers every bit with the bit it was sent, and a fixed clock.
class Echo final : public simpelagon::SdaDevice {
public:
    bool Exchange(std::span<const std::uint8_t> sent, int sent_bits, std::span<std::uint8_t> reply,
                  int reply_bits) override {
        last_sent_bits = sent_bits;
        for (int i = 0; i < reply_bits; ++i) {
            const int bit = i < sent_bits ? (sent[i / 8] >> (7 - i % 8)) & 1 : 1;
            if (bit)
                reply[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
        }
        return true;
    }
    std::optional<double> MeasureClock() override { return 100000.0; }
    int last_sent_bits = -1;
};

class Mcard32Sim : public ::testing::Test {
protected:
    void SetUp() override {
        sim::mcard32::Reset();
        sim::mcard32::Attach(0, &echo);
    }
    void TearDown() override { sim::mcard32::Reset(); }
    Echo echo;
};

TEST_F(Mcard32Sim, TransfersNeedAnInitialisedCardAndGoodCells) {
    const std::uint8_t cells[4] = {1, 0, 2, 2};
    std::uint8_t result[4] = {9, 9, 9, 9};
    EXPECT_EQ(microcardReadWriteRaw(4, cells, result, 0), 1000);
    ASSERT_EQ(microcardInit(), 0);
    ASSERT_EQ(microcardReadWriteRaw(4, cells, result, 0), 0);
    // Driven cells up to the last one go out; free cells read the line.
    EXPECT_EQ(echo.last_sent_bits, 2);
    EXPECT_EQ(result[0], 1);
    EXPECT_EQ(result[1], 0);
    EXPECT_EQ(result[2], 1);
    const std::uint8_t bad[2] = {1, 3};
    EXPECT_EQ(microcardReadWriteRaw(2, bad, result, 0), 1016);
    EXPECT_EQ(microcardReadWriteRaw(-1, cells, result, 0), 1016);
    EXPECT_EQ(microcardReadWriteRaw(telvex::mcard32::kMaxCells + 1, cells, result, 0), 1016);
    EXPECT_EQ(microcardSetSide(2, 3), 1016);
    ASSERT_EQ(microcardSetSide(1, 3), 0);
    EXPECT_EQ(microcardReadWriteRaw(4, cells, result, 0), 1009); // nothing on the right
}

TEST_F(Mcard32Sim, TimingCountsQuarterMicroseconds) {
    ASSERT_EQ(microcardInit(), 0);
    std::uint16_t count = 0;
    ASSERT_EQ(microcardGetTiming(&count), 0);
    EXPECT_EQ(count, 40);
}

TEST_F(Mcard32Sim, TheVersionTextFitsTheBuffer) {
    sim::mcard32::Config c;
    c.version = "3.0.11-long-suffix";
    sim::mcard32::Reset(c);
    char text[6];
    ASSERT_EQ(microcardGetVersion(text, sizeof text), 0);
    EXPECT_STREQ(text, "3.0.1");
    sim::mcard32::FailNext("microcardGetVersion", 1019);
    EXPECT_EQ(microcardGetVersion(text, sizeof text), 1019);
    EXPECT_EQ(microcardGetVersion(text, 0), 1016);
}

// A run of failures further on, and one result cell misread, each after the calls it lets pass.
TEST_F(Mcard32Sim, FaultsFurtherOnInASequence) {
    ASSERT_EQ(microcardInit(), 0);
    sim::mcard32::FailCalls("microcardSetSide", 1014, 1, 2);
    EXPECT_EQ(microcardSetSide(0, 3), 0);
    EXPECT_EQ(microcardSetSide(0, 3), 1014);
    EXPECT_EQ(microcardSetSide(0, 3), 1014);
    EXPECT_EQ(microcardSetSide(0, 3), 0);

    const std::uint8_t cells[3] = {1, 0, 1};
    std::uint8_t result[3] = {};
    sim::mcard32::GarbleResult(2, 7, 1);
    ASSERT_EQ(microcardReadWriteRaw(3, cells, result, 0), 0);
    EXPECT_EQ(result[2], 1);
    ASSERT_EQ(microcardReadWriteRaw(3, cells, result, 0), 0);
    EXPECT_EQ(result[2], 7);
    ASSERT_EQ(microcardReadWriteRaw(3, cells, result, 0), 0);
    EXPECT_EQ(result[2], 1);
}

// The parameter block is the library's 32 bytes: a get writes no more, a set takes all of it.
TEST_F(Mcard32Sim, AGetWritesOneBlock) {
    std::uint8_t block[40];
    std::fill(std::begin(block), std::end(block), 0xEE);
    ASSERT_EQ(microcardGetParamsEx(2, reinterpret_cast<telvex::mcard32::ParamBlock*>(block)), 0);
    EXPECT_EQ(block[31], 0);
    EXPECT_EQ(block[32], 0xEE);
    telvex::mcard32::ParamBlock written{};
    for (std::size_t i = 0; i < sizeof written.bytes; ++i)
        written.bytes[i] = static_cast<std::uint8_t>(i + 1);
    ASSERT_EQ(microcardSetParamsEx(1, &written), 0);
    const std::vector<std::uint8_t> held = sim::mcard32::ParamSet(1);
    ASSERT_EQ(held.size(), 32u);
    EXPECT_EQ(held.front(), 1);
    EXPECT_EQ(held.back(), 32);
}

// A caller that hands fewer bytes than the block is refused (1016) and nothing is written.
// Only AddressSanitizer can tell the stand-in how much memory lies behind the pointer.
TEST_F(Mcard32Sim, AShortBlockIsRefused) {
#if !defined(SIM_MCARD32_ASAN)
    GTEST_SKIP() << "the size behind a pointer is known only under AddressSanitizer";
#else
    auto short_block = std::make_unique<std::uint8_t[]>(16);
    std::fill_n(short_block.get(), 16, 0xEE);
    auto* as_block = reinterpret_cast<telvex::mcard32::ParamBlock*>(short_block.get());
    EXPECT_EQ(microcardGetParamsEx(2, as_block), 1016);
    EXPECT_EQ(short_block[0], 0xEE);
    EXPECT_EQ(microcardSetParamsEx(2, as_block), 1016);
#endif
}

} // namespace
