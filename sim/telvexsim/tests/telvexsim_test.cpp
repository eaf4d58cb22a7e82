// The test Telvex as its users load it: by path from a folder of copies, Telvex's exports
// over virtual boxes, and the hooks.
#include "telvexsim/telvexsim.h"

#include "pelagon/virtual_chip.h"
#include "timing/clock.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>

namespace {

// Loads the library from the rig's folder and binds Telvex's own exports next to the rig's hooks.
// The order of the members matters: they are destroyed in reverse, so the rig detaches the chip
// while the chip still exists, and the virtual clock outlives its scope.
class TelvexSimTest : public ::testing::Test {
protected:
    // The rig has already loaded the same path for its hooks. The tests depend on both handles
    // reaching one state, as what the exports do is read back through the hooks.
    void SetUp() override {
        ASSERT_EQ(telvex_.Load(rig_.TelvexLibrary()), dynlib::Status::Ok) << telvex_.error();
        ASSERT_EQ(telvex_.BindAll({dynlib::Bind("SelectProgrammer", select_),
                                   dynlib::Bind("Open", open_), dynlib::Bind("Close", close_),
                                   dynlib::Bind("SetSideAndCheckConnection", side_),
                                   dynlib::Bind("TimingSDA", timing_),
                                   dynlib::Bind("Pelg_Status", status_),
                                   dynlib::Bind("Pelg_ShortUserCommand", short_),
                                   dynlib::Bind("VU_GetNumberOfProgrammers", usbCount_)}),
                  dynlib::Status::Ok)
            << telvex_.error();
    }
    // Opens a box of `type` and prepares `side` as the session does.
    std::int32_t Prepare(std::int32_t type, std::int32_t side) {
        // The first step that fails ends the sequence and its code is returned, so a test can tell
        // a missing instrument (1008) from success (0).
        if (std::int32_t r = select_(type); r != 0)
            return r;
        // 99 is just a recognisable window handle, which the counters are expected to give back.
        if (std::int32_t r = open_(99); r != 0)
            return r;
        if (std::int32_t r = side_(side); r != 0)
            return r;
        double hz = 0;
        if (std::int32_t r = timing_(side, &hz); r != 0)
            return r;
        // The five status values are needed as targets for the call; the tests look at the return
        // code alone.
        std::array<std::int32_t, 5> s{};
        return status_(side, &s[0], &s[1], &s[2], &s[3], &s[4]);
    }

    timing::VirtualClock clock_;
    timing::ScopedClock scoped_{clock_};
    simpelagon::VirtualChip chip_;
    telvexsim::Rig rig_;
    dynlib::Library telvex_;
    std::int32_t (*select_)(std::int32_t) = nullptr;
    std::int32_t (*open_)(std::int32_t) = nullptr;
    std::int32_t (*close_)() = nullptr;
    std::int32_t (*side_)(std::int32_t) = nullptr;
    std::int32_t (*timing_)(std::int32_t, double*) = nullptr;
    std::int32_t (*status_)(std::int32_t, std::int32_t*, std::int32_t*, std::int32_t*,
                            std::int32_t*, std::int32_t*) = nullptr;
    std::int32_t (*short_)(std::int32_t, std::int32_t, std::int32_t) = nullptr;
    std::int32_t (*usbCount_)(std::int32_t*) = nullptr;
};

TEST_F(TelvexSimTest, TheFolderHoldsTheSessionBesideThisTelvex) {
    EXPECT_TRUE(std::filesystem::exists(rig_.SessionLibrary()));
    EXPECT_EQ(std::filesystem::path(rig_.TelvexLibrary()).parent_path(),
              std::filesystem::path(rig_.SessionLibrary()).parent_path());
}

TEST_F(TelvexSimTest, EveryBoxKindCarriesCommandsToTheAttachedDevice) {
    // Attached once, before any box exists. The four boxes made in the loop must each pick the
    // chip up by themselves.
    rig_.Attach(1, &chip_);
    for (std::int32_t type : {1, 2, 3, 4}) {
        ASSERT_EQ(Prepare(type, 1), 0) << type;
        EXPECT_EQ(short_(1, 26, 0), 0);
        const TelvexSimCounters c = rig_.Counters();
        EXPECT_EQ(c.box_type, type);
        EXPECT_EQ(c.is_open, 1);
        EXPECT_EQ(c.window, 99);
    }
    // One command for each box kind, all received by the same chip.
    EXPECT_EQ(chip_.user_commands().size(), 4u);
    const TelvexSimCounters c = rig_.Counters();
    EXPECT_EQ(c.boxes, 4u);
    EXPECT_EQ(c.opens, 4u);
    EXPECT_EQ(c.checks, 4u);
    EXPECT_EQ(c.timings, 4u);
    EXPECT_GT(c.exchanges, 0u);
    // Holds when an exchange takes more than one byte of line time on average.
    EXPECT_GT(c.wire_bytes, c.exchanges);
    // Selecting a box closes the one before.
    EXPECT_EQ(rig_.Counters().closes, 3u);
    // The fourth box is still open after the loop, which is why three closes were counted before
    // this call and four after it.
    EXPECT_EQ(close_(), 0);
    EXPECT_EQ(rig_.Counters().is_open, 0);
    EXPECT_EQ(rig_.Counters().closes, 4u);
}

TEST_F(TelvexSimTest, ASideWithoutADeviceHasNoInstrument) {
    // The device sits on the other side, so the failure below shows that the two sides are kept
    // apart.
    rig_.Attach(0, &chip_);
    EXPECT_EQ(Prepare(1, 1), 1008);
    // Attaching reaches the box already selected.
    rig_.Attach(1, &chip_);
    EXPECT_EQ(Prepare(1, 1), 0);
    rig_.Attach(1, nullptr);
    // No new selection here: detaching has to reach the box that is already open.
    EXPECT_EQ(side_(1), 1008);
}

TEST_F(TelvexSimTest, ConfigurationAppliesToTheNextBox) {
    // Starts at -1, so that a 0 read later shows that the call really wrote it.
    std::int32_t count = -1;
    rig_.Configure({.usb_box_count = 0, .open_fails = 0, .bit_rate = 0});
    ASSERT_EQ(select_(3), 0);
    EXPECT_EQ(usbCount_(&count), 0);
    EXPECT_EQ(count, 0);
    ASSERT_EQ(select_(1), 0);
    // Box type 1 does not offer the programmer count, whatever the configuration says.
    EXPECT_EQ(usbCount_(&count), 1013); // not the USB box

    rig_.Configure({.usb_box_count = 1, .open_fails = 1, .bit_rate = 0});
    // This box copied its settings when it was selected, before open_fails was set, so its Open
    // still works. The box selected next is the first to fail.
    EXPECT_EQ(open_(1), 0); // the box selected before
    ASSERT_EQ(select_(2), 0);
    EXPECT_EQ(open_(1), 1000);

    rig_.Reset();
    // Reset restores the default configuration, but the box made with open_fails keeps its
    // setting. A new selection is needed before Open can work again.
    ASSERT_EQ(select_(2), 0);
    EXPECT_EQ(open_(1), 0);
    // The three selections before Reset are forgotten; the one after it counts.
    EXPECT_EQ(rig_.Counters().boxes, 1u);
}

} // namespace
