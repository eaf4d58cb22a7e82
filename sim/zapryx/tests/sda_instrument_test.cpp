/*
 * Tests the instrument adapter first alone and then behind a real box. A recording device stands
 * in for the chip: it keeps what it was sent and gives a fixed answer, a fixed clock, or nothing.
 * The last test sends wire frames, so it also covers how the box stores output bits and the reply
 * length before an exchange joins them.
 */
#include "frames.h"
#include "zapryx/sda_instrument.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace sim::zapryx;
using namespace sim::zapryx::test;

namespace {

// Records what it was sent; answers with a fixed reply, or not at all.
class Device final : public simpelagon::SdaDevice {
public:
    bool Exchange(std::span<const std::uint8_t> sent, int sent_bits, std::span<std::uint8_t> reply,
                  int reply_bits) override {
        last_sent.assign(sent.begin(), sent.end());
        last_sent_bits = sent_bits;
        last_reply_bits = reply_bits;
        // The request is recorded before this return, so a test can still check what a silent
        // device was sent.
        if (!answers)
            return false;
        // The caller fixes the reply size, so a short answer is filled up with zeros and a long
        // one is cut.
        for (std::size_t i = 0; i < reply.size(); ++i)
            reply[i] = i < answer.size() ? answer[i] : 0;
        return true;
    }
    std::optional<double> MeasureClock() override { return clock; }

    bool answers = true;
    Bytes answer;
    std::optional<double> clock;
    Bytes last_sent;
    int last_sent_bits = -1;
    int last_reply_bits = -1;
};

} // namespace

TEST(SdaInstrument, SidesArePresentOnlyWithADevice) {
    SdaInstrument inst;
    Device d;
    EXPECT_FALSE(inst.present(0));
    inst.Attach(1, &d);
    EXPECT_FALSE(inst.present(0));
    EXPECT_TRUE(inst.present(1));
    // Twelve bits round up to two bytes, both filled with ones.
    EXPECT_EQ(inst.exchange(0, {0x12}, 8, 12), (Bytes{0xFF, 0xFF})) << "an empty side reads high";
    inst.Attach(1, nullptr);
    EXPECT_FALSE(inst.present(1));
}

// The host turns the count back into the clock as 1 / (((count - 25) / 6) x 0.5425 us).
TEST(SdaInstrument, TimingCountGivesTheDeviceClockBack) {
    SdaInstrument inst;
    Device d;
    inst.Attach(0, &d);
    EXPECT_EQ(inst.timing_count(0), 60) << "no clock";
    EXPECT_EQ(inst.timing_count(1), 60) << "no device";
    for (double hz : {1.0e3, 5.0e3, 16.0e3, 50.0e3}) {
        d.clock = hz;
        const int count = inst.timing_count(0);
        const double back = 1.0 / (((count - 25) / 6.0) * 0.5425e-6);
        // The count holds whole steps only, so the clock comes back slightly off: 50000 Hz becomes
        // 37 steps, count 247, and reads back as about 49820 Hz.
        EXPECT_NEAR(back, hz, hz * 0.01) << hz;
    }
    EXPECT_EQ(SdaInstrument::CountForClock(1e9), 60) << "clamped low";
    EXPECT_EQ(SdaInstrument::CountForClock(1.0), 65535) << "clamped high";
}

TEST(SdaInstrument, TheBoxExchangesWithTheDevice) {
    auto inst = std::make_shared<SdaInstrument>();
    Device d;
    d.answer = {0xA5, 0xC0};
    inst->Attach(0, &d);
    Box box(inst);
    // Out: 12 bits 0xABC; in: 10 bits.
    EXPECT_EQ(feed(box, frame({98, 0, 0, 0, 0, 2, 0, 0, 12, 0xAB, 0xC0})), Bytes{'A'});
    // The reply length is the word after the first argument, here 0, 10.
    EXPECT_EQ(feed(box, frame({101, 10, 0, 10, 0, 200})), Bytes{'A'});
    // The exchange runs inside feed, so the device's records can be checked as soon as the
    // acknowledge is back.
    EXPECT_EQ(feed(box, frame({134, 0, 0, 0, 1, 0, 1})), Bytes{'A'});
    EXPECT_EQ(d.last_sent, (Bytes{0xAB, 0xC0}));
    EXPECT_EQ(d.last_sent_bits, 12);
    EXPECT_EQ(d.last_reply_bits, 10);
    // The data reply carries the bit count as a word, then the bits; frame adds the sum because
    // 'D' is part of it.
    EXPECT_EQ(feed(box, frame({137})), frame({'D', 0, 10, 0xA5, 0xC0}));

    d.answers = false;
    // The output bits and the reply length are still set from before, so the exchange command
    // alone repeats the transfer.
    EXPECT_EQ(feed(box, frame({134, 0, 0, 0, 1, 0, 1})), Bytes{'A'});
    EXPECT_EQ(feed(box, frame({137})), frame({'D', 0, 10, 0xFF, 0xFF})) << "no answer reads high";
}
