// The back-ends as the library's exports drive them, against the virtual Qel instruments:
// detection, reading, loading and the back-end results the exports pass on.
#include "backend_rig.h"

#include "Sonnik/sonnik.h"
#include "zapdrv/zapdrv.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

using ::testing::ElementsAre;

class ThroughSonnik : public sonnik_backends_test::BackendRig {
protected:
    void TearDown() override {
        Sonnik_Close();
        BackendRig::TearDown();
    }
    // Selects the type and the ear and initialises, as the fitting program does.
    static std::int16_t Start(std::int16_t type, std::int16_t ear) {
        Sonnik_Close();
        if (const std::int16_t rc = Sonnik_Set_interface_type(type))
            return rc;
        if (const std::int16_t rc = Sonnik_Set_RL_channel(ear))
            return rc;
        return Sonnik_Initialize();
    }
    // The pages of the load frames the instrument received.
    static std::vector<int> LoadedPages(const simqel::QelInstrument& q) {
        std::vector<int> pages;
        for (const simqel::FrameRecord& f : q.log())
            if (f.command == 1)
                pages.push_back(f.argument);
        return pages;
    }
};

TEST_F(ThroughSonnik, ZapryxDetectsReadsAndLoadsTheRightEar) {
    StartZapryx();
    // The fitting program chooses the ear before it initialises: the box is set to it at open.
    ASSERT_EQ(Start(typeZapryx, channelRight), 0);
    EXPECT_EQ(box_->selected_side(), 1);

    Sonnik_Detect_data detect{};
    ASSERT_EQ(Sonnik_Detect(&detect), 0);
    EXPECT_EQ(detect.Platform_ID, 7);
    EXPECT_EQ(detect.MANF_ID, 17);
    EXPECT_EQ(detect.MANF_reserve_2, 100);
    EXPECT_EQ(Sonnik_Mute(), 0);
    EXPECT_TRUE(right_.muted());
    ASSERT_EQ(Sonnik_Read(readAll), 0);
    Sonnik_Params params{};
    ASSERT_EQ(Sonnik_Get_params(1, &params), 0);
    EXPECT_EQ(params.BEQ3_gain[0], 12);
    EXPECT_EQ(params.matrix_gain[1], 15);

    params.BEQ3_gain[0] = 15;
    ASSERT_EQ(Sonnik_Set_params(1, &params), 0);
    right_.ClearLog();
    ASSERT_EQ(Sonnik_Load(loadUpdates), 0);
    // Page 0 holds word B of program 0; page 12 the checksum, which the read left at 0 in
    // the shadow image.
    EXPECT_THAT(LoadedPages(right_), ElementsAre(0, 12));
    EXPECT_EQ((right_.image()[1] >> 10) & 31, 15);
    EXPECT_EQ(right_.image()[51], simqel::ImageChecksum(right_.image()));
    EXPECT_TRUE(left_.log().empty());

    ASSERT_EQ(Sonnik_Set_active_program(1), 0);
    EXPECT_TRUE(right_.audio_on());
    EXPECT_EQ(right_.active_program(), 1);
    ASSERT_EQ(Sonnik_TestTone(2), 0);
    ASSERT_EQ(right_.tones().size(), 1u);
    EXPECT_EQ(right_.tones()[0].beeps, 2);
    EXPECT_EQ(Sonnik_Lock(), 0);
    EXPECT_EQ(right_.burns(), 1);
}

TEST_F(ThroughSonnik, ZapryxTooOldForTheLibrary) {
    sim::zapryx::BoxIdentity id;
    id.firmware = "2.05";
    StartZapryx(id);
    EXPECT_EQ(Start(typeZapryx, channelLeft), 1);
    EXPECT_EQ(Sonnik_Get_last_interface_error(), 205);
    // Without an open back-end the frames fail in the driver, whose code is passed on.
    Sonnik_Detect_data detect{};
    EXPECT_EQ(Sonnik_Detect(&detect), zapdrv::kErrNotLoggedIn);
    EXPECT_EQ(Sonnik_Get_last_interface_error(), zapdrv::kErrNotLoggedIn);
}

TEST_F(ThroughSonnik, Cf2ReadsButCannotLoad) {
    StartCf2();
    ASSERT_EQ(Start(typeCF2, channelLeft), 0);
    Sonnik_Detect_data detect{};
    ASSERT_EQ(Sonnik_Detect(&detect), 0);
    EXPECT_EQ(detect.MANF_ID, 17);
    ASSERT_EQ(Sonnik_Read(readAll), 0);
    const simqel::Image before = left_.image();
    EXPECT_EQ(Sonnik_Load(loadAll), 2);
    EXPECT_EQ(Sonnik_Mute(), 0);
    EXPECT_EQ(left_.image(), before);
    EXPECT_EQ(Sonnik_Audio_on(), 2);
}

TEST_F(ThroughSonnik, ChecksumErrorInAPageOnTheLink) {
    StartLink();
    ASSERT_EQ(Start(typeNoahlink, channelLeft), 0);
    left_.InjectFault({simqel::FaultKind::CorruptPage, 0, 9, 0, 1, {}});
    EXPECT_EQ(Sonnik_Read(readAll), 6);
    // The state stays initialised, so the next read works.
    EXPECT_EQ(Sonnik_Read(readAll), 0);
    left_.InjectFault({simqel::FaultKind::NoReply, 0, 3, 0, 1, {}});
    EXPECT_EQ(Sonnik_Read(readAll), 16);
}

TEST_F(ThroughSonnik, QellibAndPcCardThroughTheLibrary) {
    StartQellib();
    ASSERT_EQ(Start(typeYandor, channelRight), 0);
    EXPECT_EQ(Sonnik_Get_last_interface_error(), 0);
    EXPECT_EQ(Sonnik_Connected(), 0);
    ASSERT_EQ(Sonnik_Read(readAll), 0);
    sim::qellib::Attach(1, nullptr);
    EXPECT_EQ(Sonnik_Connected(), 2); // the timing check finds no instrument
    EXPECT_EQ(Sonnik_Close(), 0);
    EXPECT_EQ(Sonnik_Get_last_interface_error(), 4);
    EXPECT_EQ(Sonnik_Connected(), 5);

    StartCard();
    ASSERT_EQ(Start(typeMicrocard, channelLeft), 0);
    Sonnik_Detect_data detect{};
    ASSERT_EQ(Sonnik_Detect(&detect), 0);
    EXPECT_EQ(detect.MANF_reserve_2, 100);
    left_.InjectFault({simqel::FaultKind::NoReply, -1, -1, 0, 1, {}});
    EXPECT_EQ(Sonnik_Mute(), 2);
    EXPECT_EQ(Sonnik_Get_last_interface_error(), 1009);
}

TEST_F(ThroughSonnik, SimulationHasNoExchange) {
    ASSERT_EQ(Start(typeSimulation, channelLeft), 0);
    EXPECT_EQ(Sonnik_PlayTone(1, 1, 100), 2);
    EXPECT_EQ(Sonnik_Connected(), 0);
    EXPECT_EQ(Sonnik_Get_last_interface_error(), 0);
}

} // namespace
