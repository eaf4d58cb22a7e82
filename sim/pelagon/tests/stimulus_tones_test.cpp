// The virtual chip's stimulus generator: the coefficients of a switch-on block as signed
// words, the tones' times on the virtual clock, a refused block, and what a filter makes of a
// signal.
#include "pelagon/stimulus_tones.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

using namespace simpelagon;
using std::chrono::milliseconds;

namespace {

// The filters of the 1000 Hz and 4000 Hz bands, unscaled.
const Words kBand1000 = {779,   0,      -779, 28891, -14850, 779,   1558,  779,
                         28939, -15521, 779,  -1558, 779,    30126, -15679};
// 4000 Hz is a quarter of the sampling rate, where a resonance has a1 = 0; the outer sections lie
// evenly on both sides with -2568 and 2568.
const Words kBand4000 = {1511,  0,      -1511, 0,     -13446, 1511, 3023,  1511,
                         -2568, -14857, 1511,  -3023, 1511,   2568, -14857};

// A switch-on block: sixteen big-endian 16-bit words.
UserCommand SwitchOn(const Words& coefficients) {
    UserCommand u;
    u.is_long = true;
    u.number = 15;
    for (size_t k = 0; k < coefficients.size(); ++k) {
        // Going through unsigned keeps the two's complement bits: -779 becomes 0xFCF5, sent as
        // 0xFC, 0xF5.
        const auto w = static_cast<std::uint16_t>(coefficients[k]);
        u.data[2 * k] = static_cast<std::uint8_t>(w >> 8);
        u.data[2 * k + 1] = static_cast<std::uint8_t>(w & 0xFF);
    }
    return u;
}
UserCommand SwitchOff() {
    UserCommand u;
    u.number = 31;
    return u;
}

// Calls the generator's Handle directly, without a chip, so each test sees exactly the accept or
// refuse result of its command.
class StimulusTonesTest : public ::testing::Test {
protected:
    bool Send(const UserCommand& c) {
        Page page{};
        return tones_.Handle(c, page);
    }

    // The order matters: scoped_ refers to clock_ and tones_ to dsp_, so each must be built after,
    // and destroyed before, what it uses.
    timing::VirtualClock clock_;
    timing::ScopedClock scoped_{clock_};
    DspProtocol dsp_{StandardDsp(32)};
    StimulusTones tones_{dsp_};
};

TEST_F(StimulusTonesTest, TonesPlayFromTheirBlockToTheSwitchOffOrTheNextBlock) {
    // The protocol accepts a switch-off whether or not a tone plays, and no empty tone may be
    // recorded for it.
    EXPECT_TRUE(Send(SwitchOff())) << "nothing playing: nothing to stop";
    EXPECT_TRUE(tones_.tones().empty());
    const timing::TimePoint start = timing::now();
    ASSERT_TRUE(Send(SwitchOn(kBand1000)));
    EXPECT_TRUE(tones_.playing());
    timing::sleep_for(milliseconds(300));
    ASSERT_TRUE(Send(SwitchOn(kBand4000)));
    timing::sleep_for(milliseconds(700));
    ASSERT_TRUE(Send(SwitchOff()));
    EXPECT_FALSE(tones_.playing());

    const std::vector<StimulusTone> t = tones_.tones();
    ASSERT_EQ(t.size(), 2u);
    // The negative coefficients make this a check of the sign as well as of the byte order.
    EXPECT_EQ(Words(t[0].coefficients.begin(), t[0].coefficients.end()), kBand1000);
    EXPECT_EQ(Words(t[1].coefficients.begin(), t[1].coefficients.end()), kBand4000);
    EXPECT_EQ(t[0].on, start);
    EXPECT_EQ(*t[0].off, start + milliseconds(300));
    // Exactly the first tone's end, since a replacing block uses one time for both.
    EXPECT_EQ(t[1].on, start + milliseconds(300));
    EXPECT_EQ(*t[1].off, start + milliseconds(1000));
    // Every command also reached the protocol.
    EXPECT_EQ(dsp_.log().size(), 4u);
    // Entry 0 is the switch-off sent while nothing played, so the first switch-on is entry 1.
    EXPECT_EQ(dsp_.log()[1].number, 15);
    EXPECT_EQ(dsp_.log()[1].words[0], 779);
}

TEST_F(StimulusTonesTest, ARefusedSwitchOnPlaysNothing) {
    tones_.set_refuse_switch_on(true);
    EXPECT_FALSE(Send(SwitchOn(kBand1000)));
    EXPECT_FALSE(tones_.playing());
    EXPECT_TRUE(tones_.tones().empty());
    // The refusal covers switch-on blocks alone; a stop still passes.
    EXPECT_TRUE(Send(SwitchOff()));
    tones_.set_refuse_switch_on(false);
    EXPECT_TRUE(Send(SwitchOn(kBand1000)));
    EXPECT_TRUE(tones_.playing());
}

TEST_F(StimulusTonesTest, AFilterPeaksAtItsBandWithTheGainOfItsTaps) {
    ASSERT_TRUE(Send(SwitchOn(kBand1000)));
    ASSERT_TRUE(Send(SwitchOn(kBand4000)));
    // The taps of sections 2 and 3 doubled: twice the amplitude twice over.
    Words doubled = kBand1000;
    // These are b0, b1 and b2 of the second and third sections. The feedback terms stay as they
    // were, so the peak keeps its frequency and only the gain grows, by a factor of 4 or about
    // 12.04 dB. The largest doubled value, 3116, still fits a signed 16-bit word.
    for (size_t k : {5u, 6u, 7u, 10u, 11u, 12u})
        doubled[k] *= 2;
    ASSERT_TRUE(Send(SwitchOn(doubled)));
    // The first two tones have ended by now, but their gains can still be computed, as these
    // depend on the stored coefficients alone.
    const std::vector<StimulusTone> t = tones_.tones();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_NEAR(t[0].PeakFrequency(), 1000, 125);
    EXPECT_NEAR(t[1].PeakFrequency(), 4000, 250);
    EXPECT_NEAR(t[0].PeakGainDb(), 0, 0.5) << "unscaled, the band passes at unit gain";
    EXPECT_LT(t[0].GainDb(250), t[0].PeakGainDb() - 20) << "and stops far outside it";
    EXPECT_NEAR(t[2].PeakGainDb() - t[0].PeakGainDb(), 20 * std::log10(4.0), 0.01);
}

} // namespace
