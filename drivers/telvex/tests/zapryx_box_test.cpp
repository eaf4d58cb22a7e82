// The Zapryx box through zapdrv and the virtual Zapryx box on a pty.
#include "boxes_fixture.h"

#include "dynlib/dynlib.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <vector>

namespace {

using testsupport::BinDir;

class ZapryxBox : public BoxesOnRig {
protected:
    void SetUp() override {
        BoxesOnRig::SetUp();
        ASSERT_EQ(SelectProgrammer(1), 0);
    }

    // zapdrv as another client of this process sees it (the same library Telvex loaded).
    struct Zapdrv {
        Zapdrv() {
            EXPECT_EQ(lib.Load(BinDir() + "/libzapdrv.so"), dynlib::Status::Ok) << lib.error();
            EXPECT_EQ(lib.BindAll({dynlib::Bind("Login", Login), dynlib::Bind("Logout", Logout),
                                   dynlib::Bind("AnyLoggedIn", AnyLoggedIn),
                                   dynlib::Bind("SetZapryxUserID", SetZapryxUserID)}),
                      dynlib::Status::Ok);
        }
        dynlib::Library lib;
        std::int32_t (*Login)(std::int32_t) = nullptr;
        std::int32_t (*Logout)() = nullptr;
        std::int32_t (*AnyLoggedIn)() = nullptr;
        std::int32_t (*SetZapryxUserID)(const char*) = nullptr;
    };

    // The command bytes of the frames the box took from the first frame with `from` on.
    std::vector<int> CommandsFrom(int from) {
        std::vector<int> out;
        bool on = false;
        for (const auto& f : rig->zapryx_box().frames()) {
            on = on || f[0] == from;
            if (on)
                out.push_back(f[0]);
        }
        return out;
    }

    // The frames from the `from`th on: the command byte and its arguments (words high byte
    // first), without the sum.
    using Frames = std::vector<std::vector<int>>;
    Frames FramesSince(std::size_t from) {
        Frames out;
        const auto all = rig->zapryx_box().frames();
        for (std::size_t i = from; i < all.size(); ++i)
            out.emplace_back(all[i].begin(), all[i].end() - 1);
        return out;
    }

    std::vector<std::vector<std::uint8_t>> FramesOf(int command) {
        std::vector<std::vector<std::uint8_t>> out;
        for (const auto& f : rig->zapryx_box().frames())
            if (f[0] == command)
                out.push_back(f);
        return out;
    }
};

TEST_F(ZapryxBox, OpenSetsTheBoxUpInOrderAndReachesTheChip) {
    ASSERT_EQ(Open(4711), 0);
    // Login's self test (162), then the set-up as Telvex sends it; the learned sequences are
    // stored in the box, not carried out.
    const std::vector<int> want = {162, 145, 97, 64, 160, 96,  79,  67, 75,  72, 85, 129, 78,
                                   77,  79,  96, 73, 132, 69,  135, 77, 135, 69, 96, 73,  130,
                                   101, 129, 78, 79, 73,  134, 73,  96, 130, 68, 73, 195};
    EXPECT_EQ(CommandsFrom(162), want);
    ASSERT_TRUE(rig->zapryx_box().sequence(0).has_value());
    EXPECT_EQ(rig->zapryx_box().sequence(0)->size(), 13u);
    ASSERT_TRUE(rig->zapryx_box().sequence(1).has_value());
    EXPECT_EQ(rig->zapryx_box().sequence(1)->size(), 6u);
    EXPECT_EQ(rig->zapryx_box().user_id(), "TELVEX");
    // SetProgrammableVoltageSupply(177), SetInputTimingComSpec(0, 1, 1, 60, 61, 1, 200).
    EXPECT_EQ(FramesOf(75).at(0)[1], 177);
    const std::vector<std::uint8_t> spec = FramesOf(85).at(0);
    EXPECT_THAT(std::vector<int>(spec.begin() + 1, spec.end() - 1),
                ::testing::ElementsAre(0, 1, 1, 0, 60, 0, 61, 0, 1, 0, 200));

    ASSERT_EQ(SetSideAndCheckConnection(0), 0);
    double hz = 0;
    std::size_t from = rig->zapryx_box().frames().size();
    ASSERT_EQ(TimingSDA(0, &hz), 0);
    // The virtual box counts 25 + 6 x 12 for a 160 kHz chip; Telvex keeps 12 as the timing
    // value and tells the box.
    EXPECT_NEAR(hz, 1.0 / (12 * 0.5425e-6), 1e-6);
    EXPECT_EQ(FramesSince(from), (Frames{{97},
                                         {85, 0, 1, 1, 0, 60, 0, 61, 0, 1, 0, 200},
                                         {128, 0},
                                         {136},
                                         {137},
                                         {86, 0, 12},
                                         {195, 'T', 'E', 'L', 'V', 'E', 'X'}}));
    std::int32_t m, v, c, f, s;
    ASSERT_EQ(Pelg_Status(0, &m, &v, &c, &f, &s), 0);
    ExpectChipReachable();

    // A 24-bit command with 280 reply bits: only the three command bytes go out.
    std::uint8_t command[37] = {0x80, 0x00, 0x0B, 0xEE, 0xEE};
    std::uint8_t reply[35] = {};
    from = rig->zapryx_box().frames().size();
    ASSERT_EQ(ReadSDA(0, command, reply, 24, 280), 0);
    EXPECT_EQ(FramesSince(from), (Frames{{86, 0, 12},
                                         {145},
                                         {97},
                                         {78, 104},
                                         {102, 5, 0, 0, 0, 3, 3, 3, 3, 1, 24, 0, 200},
                                         {101, 24, 1, 24, 0, 200},
                                         {98, 0, 0, 0, 0, 1, 0, 0, 24, 0x80, 0x00, 0x0B},
                                         {128, 1},
                                         {137},
                                         {195, 'T', 'E', 'L', 'V', 'E', 'X'}}));
    EXPECT_EQ(reply[0], 0xD2);
    // A write of 20 bits: no input clearing and no read-out setting; three data bytes.
    std::uint8_t data[37] = {0x24, 0x20, 0x0B, 0xEE};
    from = rig->zapryx_box().frames().size();
    ASSERT_EQ(WriteSDA(0, data, reply, 24, 20), 0);
    EXPECT_EQ(FramesSince(from), (Frames{{86, 0, 12},
                                         {97},
                                         {78, 104},
                                         {102, 5, 0, 0, 0, 3, 3, 3, 3, 0, 20, 0, 200},
                                         {98, 0, 0, 0, 0, 1, 0, 0, 20, 0x24, 0x20, 0x0B},
                                         {128, 1},
                                         {137},
                                         {195, 'T', 'E', 'L', 'V', 'E', 'X'}}));
    EXPECT_EQ(rig->zapryx_box().user_id(), "TELVEX");
    EXPECT_EQ(Close(), 0);
    Zapdrv z;
    EXPECT_EQ(z.AnyLoggedIn(), 0);
}

TEST_F(ZapryxBox, AnotherApplicationsUserIdIsRefusedUntilTheNextOpen) {
    ASSERT_EQ(Open(4711), 0);
    Zapdrv z;
    // Only six characters are kept and compared.
    ASSERT_EQ(z.SetZapryxUserID("TELVEXOTHER"), 1);
    EXPECT_EQ(SetSideAndCheckConnection(0), 0);
    ASSERT_EQ(z.SetZapryxUserID("VRL321"), 1);
    EXPECT_EQ(SetSideAndCheckConnection(0), 1009);
    // The box is not set up again behind the other client's back.
    EXPECT_EQ(rig->zapryx_box().user_id(), "VRL321");
    ASSERT_EQ(Open(4711), 0);
    EXPECT_EQ(SetSideAndCheckConnection(0), 0);
}

TEST_F(ZapryxBox, InstrumentDetectionReadsTheIoVoltageTwice) {
    struct Case {
        std::array<std::uint8_t, 3> volts;
        std::int32_t rc;
        std::size_t readings;
    };
    for (const Case& k : {Case{{149, 149, 0}, 1008, 2}, Case{{150, 0, 0}, 0, 1},
                          Case{{0, 150, 0}, 0, 1}, Case{{149, 10, 255}, 1008, 2}}) {
        rig->zapryx_box().set_io_voltage(k.volts);
        ASSERT_EQ(Open(4711), 0);
        const std::size_t before = FramesOf(32).size();
        const auto t0 = timing::now();
        EXPECT_EQ(SetSideAndCheckConnection(0), k.rc) << int(k.volts[0]);
        EXPECT_EQ(FramesOf(32).size() - before, k.readings);
        // 3 ms before the first reading, 25 more before the second.
        EXPECT_GE(timing::now() - t0, timing::Milliseconds(k.readings == 2 ? 28 : 3));
    }
}

TEST_F(ZapryxBox, NoInstrumentOnASideIsNoAidDetected) {
    ASSERT_EQ(Open(4711), 0);
    EXPECT_EQ(SetSideAndCheckConnection(1), 1008);
    EXPECT_EQ(SetSideAndCheckConnection(0), 0);
}

TEST_F(ZapryxBox, BoxFirmwareBelow22IsRefusedAndTheLoginEnds) {
    struct Case {
        const char* firmware;
        std::int32_t rc;
    };
    for (const Case& k :
         {Case{"2.19", 1007}, Case{"1.9", 1007}, Case{"X", 1007}, Case{"2.2", 0}, Case{"3", 0}}) {
        sim::zapryx::BoxIdentity id;
        id.firmware = k.firmware;
        rig->zapryx_box().set_identity(id);
        EXPECT_EQ(Open(4711), k.rc) << k.firmware;
        Zapdrv z;
        EXPECT_EQ(z.AnyLoggedIn(), k.rc == 0 ? 1 : 0) << k.firmware;
        Close();
    }
}

TEST_F(ZapryxBox, AnotherClientLoggedInGivesInUseAndKeepsItsLogin) {
    Zapdrv z;
    ASSERT_EQ(z.Login(99), 1);
    EXPECT_EQ(Open(4711), 1002);
    EXPECT_EQ(z.AnyLoggedIn(), 1);
    // Closing the box that was refused leaves the other client logged in.
    EXPECT_EQ(Close(), 0);
    EXPECT_EQ(z.AnyLoggedIn(), 1);
    ASSERT_EQ(z.Logout(), 1);
    EXPECT_EQ(Open(4711), 0);
}

TEST_F(ZapryxBox, ARefusedCommandKeepsTheBoxErrorAndRestoresTheUserId) {
    ASSERT_EQ(Connect(0), 0);
    // SetTimingSpec (86) starts every exchange.
    rig->zapryx_box().refuse_next(86, 42);
    std::uint8_t page[32];
    EXPECT_EQ(Pelg_ReadSDAPage(0, page), 1000);
    EXPECT_EQ(LastBoxError(), 42);
    EXPECT_EQ(LastBoxError(), 0); // read once
    EXPECT_EQ(FramesOf(195).size() >= 2u, true);
    EXPECT_EQ(rig->zapryx_box().user_id(), "TELVEX");
    // The text is zapdrv's.
    EXPECT_THAT(BoxText(215), ::testing::Not(::testing::IsEmpty()));
    EXPECT_EQ(Pelg_ReadSDAPage(0, page), 0);
}

TEST_F(ZapryxBox, Pin5SupplyGoesToTheBox) {
    EXPECT_EQ(ZAPRYX_SetPin5Voltage(200), 1011);
    ASSERT_EQ(Open(4711), 0);
    EXPECT_EQ(ZAPRYX_SetPin5Voltage(256), 1001);
    ASSERT_EQ(ZAPRYX_SetPin5Voltage(200), 0);
    EXPECT_EQ(FramesOf(75).back()[1], 200);
    EXPECT_EQ(rig->zapryx_box().frames().back()[0], 195);
}

TEST_F(ZapryxBox, ADriverOfAnotherVersionIsRefusedAndLoggedOut) {
    const std::string path = testsupport::TestLibrary("telvex_test_fake_zapdrv");
    telvex::CPrgZapryx box(path);
    EXPECT_EQ(box.Open(1), 1006);
    EXPECT_FALSE(box.is_open());
    dynlib::Library fake;
    ASSERT_EQ(fake.Load(path), dynlib::Status::Ok);
    EXPECT_EQ(fake.Function<std::int32_t()>("FakeLogouts")(), 1);
}

TEST_F(ZapryxBox, AMissingLibraryOrNameIsReported) {
    telvex::CPrgZapryx missing("/nonexistent/libzapdrv.so");
    EXPECT_EQ(missing.Open(1), 1004);
    EXPECT_EQ(missing.Open(1), 1004);
    // A library without zapdrv's names.
    telvex::CPrgZapryx wrong(BinDir() + "/libsim_mcard32.so");
    EXPECT_EQ(wrong.Open(1), 1005);
    char text[256];
    EXPECT_EQ(wrong.GetErrorString(200, text), 0);
    EXPECT_STREQ(text, "Unknown Error");
}

} // namespace
