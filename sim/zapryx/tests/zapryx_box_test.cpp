/*
 * Tests the box at the level of wire bytes: framing and refusals, the rate change, and learned
 * sequences. Each step feeds a frame and compares the whole reply, so the order of the feeds
 * matters: settings and recordings left by one frame are used by later ones. The inverting
 * instrument makes its answers easy to tell from the bits sent and counts its calls, which shows
 * when an exchange really ran.
 */
#include "frames.h"
#include "zapryx/zapryx_box.h"

#include <gtest/gtest.h>

using namespace sim::zapryx;
using namespace sim::zapryx::test;

namespace {

// An instrument that answers each exchange with its output bits inverted.
class Inverter final : public Instrument {
public:
    bool present(int) override { return true; }
    std::uint16_t timing_count(int) override { return 1234; }
    Bytes exchange(int, const Bytes& out, int, int in_bits) override {
        Bytes r((in_bits + 7) / 8);
        for (std::size_t i = 0; i < r.size() && i < out.size(); ++i)
            r[i] = static_cast<std::uint8_t>(~out[i]);
        ++exchanges;
        return r;
    }
    int exchanges = 0;
};

} // namespace

TEST(Box, FramesAreCheckedAndAnswered) {
    Box box;
    EXPECT_EQ(feed(box, frame({165})), Bytes{'A'});
    // The right sum of a lone 165 is 165 itself, so the 0 is refused.
    EXPECT_EQ(feed(box, {165, 0}), (Bytes{'N', kBadChecksum, 'N' + kBadChecksum}));
    EXPECT_EQ(feed(box, frame({250})), (Bytes{'N', kUnknownCommand, 'N' + kUnknownCommand}));
    // Command 64 is '@' '@', not a text.
    EXPECT_EQ(feed(box, frame({64})), Bytes{'A'});
    const std::string t = "@6550%1\r";
    EXPECT_EQ(feed(box, Bytes(t.begin(), t.end())), (Bytes{'@', 'A', '\r'}));
    box.refuse_echo(true);
    EXPECT_EQ(feed(box, frame({165})), (Bytes{'N', 52, 'N' + 52}));
    // A frame split over two chunks.
    EXPECT_TRUE(feed(box, {195, 'A', 'B'}).empty());
    // The command takes six arguments, so its frame is eight bytes long and the first three had to
    // wait. The sum wraps at 256: 393 becomes 137.
    EXPECT_EQ(feed(box, {'C', 0, 0, 0, static_cast<std::uint8_t>(195 + 'A' + 'B' + 'C')}),
              Bytes{'A'});
    // The three zero bytes that fill up the ID are not part of the text.
    EXPECT_EQ(box.user_id(), "ABC");
}

TEST(Box, RateChangesAfterTheAcknowledge) {
    Box box;
    box.answers_only_at(2400);
    EXPECT_EQ(box.rate(), 2400u);
    EXPECT_EQ(feed(box, frame({166, 0})), Bytes{'A'});
    // The new rate holds once feed has returned, while the acknowledge belongs to the old one.
    EXPECT_EQ(box.rate(), 19200u);
}

TEST(Box, LearnedSequencesRunLater) {
    auto inst = std::make_shared<Inverter>();
    Box box(inst);
    EXPECT_EQ(feed(box, frame({129, 1})), Bytes{'A'});
    EXPECT_EQ(feed(box, frame({101, 8, 0, 8, 0, 200})), Bytes{'A'});
    EXPECT_EQ(feed(box, frame({134, 0, 0, 0, 1, 0, 1})), Bytes{'A'});
    EXPECT_EQ(feed(box, frame({137})), (Bytes{'N', kNotWhileLearning, 'N' + kNotWhileLearning}));
    EXPECT_EQ(feed(box, frame({130})), Bytes{'A'});
    EXPECT_EQ(inst->exchanges, 0) << "learning stores, it does not run";
    ASSERT_TRUE(box.sequence(1));
    // Only the 101 and 134 frames were stored; the refused 137 left no step and did not end the
    // recording.
    EXPECT_EQ(box.sequence(1)->size(), 2u);
    // The output bits are set after the learning, and the stored exchange uses them because steps
    // work on the box's state at the time of the run.
    EXPECT_EQ(feed(box, frame({98, 0, 0, 0, 0, 1, 0, 0, 8, 0x0F})), Bytes{'A'});
    EXPECT_EQ(feed(box, frame({128, 1})), Bytes{'A'});
    EXPECT_EQ(inst->exchanges, 1);
    // Eight bits came back, and 0x0F inverted is 0xF0.
    EXPECT_EQ(feed(box, frame({137})), frame({'D', 0, 8, 0xF0}));
    EXPECT_EQ(feed(box, frame({128, 7})), (Bytes{'N', kNoSequence, 'N' + kNoSequence}));
    // An empty sequence is valid, and any byte numbers a sequence (a client learns 50).
    feed(box, frame({129, 2}));
    feed(box, frame({130}));
    EXPECT_EQ(feed(box, frame({128, 2})), Bytes{'A'});
    EXPECT_EQ(feed(box, frame({129, 50})), Bytes{'A'});
    // Outside a recording this command is just acknowledged; here it serves as the single stored
    // step.
    EXPECT_EQ(feed(box, frame({73, 0})), Bytes{'A'});
    EXPECT_EQ(feed(box, frame({130})), Bytes{'A'});
    ASSERT_TRUE(box.sequence(50));
    EXPECT_EQ(box.sequence(50)->size(), 1u);
    EXPECT_EQ(feed(box, frame({128, 50})), Bytes{'A'});
}
