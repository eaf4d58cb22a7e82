// libSonnik.so end to end against the virtual Qel instrument, reached through the outside
// interface library's stand-in (Qellib), on the virtual clock.
#include "Sonnik/sonnik.h"
#include "backends/backends.h"
#include "qel/qel_instrument.h"
#include "qel/qellib_sim.h"
#include "registry/registry.h"
#include "testing/folders.h"
#include "testing/registry_store.h"
#include "timing/clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

class InstrumentTest : public testsupport::TempRegistry {
protected:
    void SetUp() override {
        TempRegistry::SetUp();
        registry::Key key;
        ASSERT_EQ(registry::Key::Create(registry::Root::LocalMachine,
                                        sonnik::backends::kSettingsKey, key),
                  0);
        ASSERT_EQ(key.SetString(sonnik::backends::kQellibPathValue,
                                testsupport::BinDir() + "/libsim_qellib.so"),
                  0);
        sim::qellib::Reset();
        sim::qellib::Attach(channelLeft, &left_);
        sim::qellib::Attach(channelRight, &right_);
        ASSERT_EQ(Sonnik_Set_interface_type(typeYandor), 0);
        ASSERT_EQ(Sonnik_Initialize(), 0);
    }
    void TearDown() override {
        Sonnik_Close();
        sim::qellib::Reset();
        TempRegistry::TearDown();
    }

    // The pages of the load frames the instrument saw since its log was cleared.
    static std::vector<int> Loaded(const simqel::QelInstrument& instrument) {
        std::vector<int> pages;
        for (const simqel::FrameRecord& f : instrument.log()) {
            if (f.command == cmdLOAD && f.accepted) {
                pages.push_back(f.argument);
            }
        }
        return pages;
    }

    timing::VirtualClock clock_;
    timing::ScopedClock scope_{clock_};
    simqel::QelInstrument left_;
    simqel::QelInstrument right_;
};

TEST_F(InstrumentTest, FittingSessionRoadOnOneEar) {
    ASSERT_EQ(Sonnik_Set_RL_channel(channelRight), 0);
    Sonnik_Detect_data detect{};
    ASSERT_EQ(Sonnik_Detect(&detect), 0);
    EXPECT_EQ(detect.Platform_ID, 7);
    EXPECT_EQ(detect.MANF_ID, 17);
    EXPECT_EQ(detect.MANF_reserve_2, 100);
    EXPECT_EQ(Sonnik_Connected(), 0);

    ASSERT_EQ(Sonnik_Mute(), 0);
    EXPECT_TRUE(right_.muted());
    ASSERT_EQ(Sonnik_Read(readAll), 0);
    Sonnik_Params params{};
    Sonnik_Config config{};
    ASSERT_EQ(Sonnik_Get_params(1, &params), 0);
    ASSERT_EQ(Sonnik_Get_config(1, &config), 0);
    EXPECT_EQ(config.MANF_ID, 17);
    EXPECT_EQ(static_cast<uint16_t>(config.reserved4), right_.image()[51]);
    ASSERT_EQ(Sonnik_Set_active_program(0), 0);
    EXPECT_TRUE(right_.audio_on());

    // A live edit of program 1, loaded as the changed pages only.
    params.BEQ4_gain[1] = static_cast<int16_t>(params.BEQ4_gain[1] == 20 ? 19 : 20);
    ASSERT_EQ(Sonnik_Set_params(1, &params), 0);
    right_.ClearLog();
    ASSERT_EQ(Sonnik_Load(loadUpdates), 0);
    EXPECT_EQ(Loaded(right_), (std::vector<int>{2, 12}));
    EXPECT_EQ(right_.image()[51], simqel::ImageChecksum(right_.image()));
    right_.ClearLog();
    ASSERT_EQ(Sonnik_Load(loadUpdates), 0);
    EXPECT_TRUE(right_.log().empty());

    ASSERT_EQ(Sonnik_Lock(), 0);
    EXPECT_EQ(right_.burns(), 1);
    ASSERT_EQ(Sonnik_PlayTone(3, 5, 200), 0);
    ASSERT_EQ(Sonnik_TestTone(2), 0);
    const std::vector<simqel::Tone> tones = right_.tones();
    ASSERT_EQ(tones.size(), 2u);
    EXPECT_EQ(tones[0].frequency, 3);
    EXPECT_EQ(tones[0].level, 5);
    EXPECT_EQ(tones[0].duration, 200);
    EXPECT_TRUE(tones[1].test_tone);
    EXPECT_EQ(tones[1].beeps, 2);

    // What was loaded reads back as the records.
    ASSERT_EQ(Sonnik_Read(readAll), 0);
    Sonnik_Params again{};
    ASSERT_EQ(Sonnik_Get_params(1, &again), 0);
    EXPECT_EQ(std::memcmp(&again, &params, sizeof params), 0);
    EXPECT_TRUE(left_.log().empty()); // the other ear was never addressed
}

TEST_F(InstrumentTest, CorruptedPageOnReadGivesAChecksumError) {
    ASSERT_EQ(Sonnik_Set_RL_channel(channelLeft), 0);
    ASSERT_EQ(Sonnik_Read(readAll), 0);
    Sonnik_Params params{};
    ASSERT_EQ(Sonnik_Get_params(1, &params), 0);

    left_.InjectFault({simqel::FaultKind::CorruptPage, cmdREAD, 6});
    EXPECT_EQ(Sonnik_Read(readAll), jvChecksumError);
    // The shadow image is still the good read's: with the good records back only the checksum
    // page differs from it (a shadow of the corrupted read would differ in page 6 as well).
    ASSERT_EQ(Sonnik_Set_params(1, &params), 0);
    left_.ClearLog();
    ASSERT_EQ(Sonnik_Load(loadUpdates), 0);
    EXPECT_EQ(Loaded(left_), (std::vector<int>{12}));

    // Without an answer: the instrument is missing, and the interface's code says so.
    left_.InjectFault({simqel::FaultKind::NoReply, cmdREAD, 0});
    EXPECT_NE(Sonnik_Read(readAll), 0);
}

} // namespace
