// The Microcard box through the MCARD32 stand-in, found through TELVEX.INI.
#include "boxes_fixture.h"

#include "mcard32/mcard32_sim.h"

#include <gmock/gmock.h>

#include <fstream>

namespace {

using ::testing::ElementsAre;
using testsupport::BinDir;

// Exercises the exported box functions against a simulated MCARD32 library and checks both ends:
// the return codes, box errors and texts given to the caller, and the calls, cells and port that
// the simulator recorded. Programmer 2 is selected before each test, and a test then opens or
// connects before it exchanges anything. The simulator is reached through free functions, so its
// state lies outside the test object; tests that need a special card or version set it up before
// Open. The library itself is found through an INI file in the rig's folder, which the last test
// rewrites between opens.
class MicrocardBox : public BoxesOnRig {
protected:
    void SetUp() override {
        BoxesOnRig::SetUp();
        ASSERT_EQ(SelectProgrammer(2), 0);
    }
    // Attaches after the reset, so the left chip is on side 0 whatever the reset cleared.
    void Configure(const sim::mcard32::Config& config) {
        sim::mcard32::Reset(config);
        sim::mcard32::Attach(0, &left);
    }
    // Opening the stream truncates the file, so the new path replaces the old one. The stream is a
    // temporary that closes at the end of the statement, so the text is on disk before the next
    // Open reads it.
    void NameLibrary(const std::string& path) {
        std::ofstream(std::filesystem::path(rig->folder()) / "TELVEX.INI")
            << "[Libraries]\nMCARD32=" << path << "\n";
    }
};

TEST_F(MicrocardBox, OpenInitialisesTheCardOnceAndReachesTheChip) {
    // The equality is exact: the first Open must cost one second on the timing clock, with no
    // extra wait for the version or the id.
    const auto t0 = timing::now();
    ASSERT_EQ(Open(0), 0);
    EXPECT_EQ(timing::now() - t0, timing::Milliseconds(1000));
    EXPECT_THAT(sim::mcard32::Calls(),
                ElementsAre("microcardGetVersion(32)", "microcardInit()", "microcardDSDSetID(47)"));
    EXPECT_EQ(sim::mcard32::DsdId(), 47);
    ASSERT_EQ(SetSideAndCheckConnection(0), 0);
    // The rate is the reciprocal of the measured period: 25 counts of 0.25 us are 6.25 us, and 1 /
    // 6.25 us is 160000 Hz.
    double hz = 0;
    ASSERT_EQ(TimingSDA(0, &hz), 0);
    // 25 counts of a quarter microsecond, after one transfer of four driven and four free
    // cells.
    EXPECT_DOUBLE_EQ(hz, 160000.0);
    EXPECT_THAT(sim::mcard32::LastCells(), ElementsAre(0, 0, 0, 0, 2, 2, 2, 2));
    std::int32_t m, v, c, f, s;
    ASSERT_EQ(Pelg_Status(0, &m, &v, &c, &f, &s), 0);
    ExpectChipReachable();
    // Opening again while the card is initialised only checks the version.
    ASSERT_EQ(Open(0), 0);
    // Timing and status ran since the first Open, so an id call at the end of the log comes from
    // the second one. The count of one shows that the card was not initialised again.
    const std::vector<std::string> calls = sim::mcard32::Calls();
    EXPECT_EQ(calls.back(), "microcardDSDSetID(47)");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "microcardInit()"), 1);
    EXPECT_EQ(Close(), 0);
    EXPECT_EQ(sim::mcard32::Calls().back(), "microcardClose()");
    EXPECT_FALSE(sim::mcard32::Initialised());
}

TEST_F(MicrocardBox, VersionsBelow3011AreRefused) {
    struct Case {
        const char* version;
        std::int32_t rc;
    };
    // The parts are compared as numbers from the left: 3.1.0 passes although its last part is
    // below 11, and 2.9.99 fails although its last part is above it. A missing part, a part that
    // is no number and an empty version are refused like an old one.
    for (const Case& k :
         {Case{"3.0.10", 1006}, Case{"2.9.99", 1006}, Case{"3.0", 1006}, Case{"3.x.1", 1006},
          Case{"", 1006}, Case{"3.0.11", 0}, Case{"3.1.0", 0}, Case{"4.0.0", 0}}) {
        sim::mcard32::Config config;
        config.version = k.version;
        Configure(config);
        EXPECT_EQ(Open(0), k.rc) << k.version;
        Close();
    }
}

TEST_F(MicrocardBox, ACardOnAnotherPortIsSearchedFor) {
    sim::mcard32::Config config;
    config.card_port = 3;
    Configure(config);
    ASSERT_EQ(Open(0), 0);
    // Initialising is tried before any search. The port that the search finds is then set and the
    // initialisation repeated, and the id follows only after that.
    EXPECT_THAT(sim::mcard32::Calls(),
                ElementsAre("microcardGetVersion(32)", "microcardInit()",
                            "microcardSearchComPort(255)", "microcardSetComPort(3,1)",
                            "microcardInit()", "microcardDSDSetID(47)"));
    EXPECT_EQ(sim::mcard32::Port(), 3);
}

TEST_F(MicrocardBox, LibraryFailuresAreBoxErrorsWithTheirTexts) {
    sim::mcard32::Config config;
    config.card_present = false;
    Configure(config);
    // Failures come in two layers: the call returns 1000 for a box error, and LastBoxError holds
    // the library's own code.
    EXPECT_EQ(Open(0), 1000);
    EXPECT_EQ(LastBoxError(), 1015);
    EXPECT_EQ(BoxText(1015), "Cannot determine which COM port to use.");

    Configure({});
    ASSERT_EQ(Open(0), 0);
    sim::mcard32::FailNext("microcardSetSide", 1014);
    EXPECT_EQ(SetSideAndCheckConnection(0), 1000);
    EXPECT_EQ(LastBoxError(), 1014);
    EXPECT_EQ(BoxText(1014), "No response from the Microcard to the set side command.");
    // The injected failure hits one call only, and the box stays open after it, so the same
    // request now succeeds without another Open.
    ASSERT_EQ(SetSideAndCheckConnection(0), 0);
    sim::mcard32::FailNext("microcardGetTiming", 1007);
    double hz = 0;
    EXPECT_EQ(TimingSDA(0, &hz), 1000);
    EXPECT_EQ(LastBoxError(), 1007);

    EXPECT_EQ(BoxText(1000), "Microcard DLL not initialized.");
    EXPECT_EQ(BoxText(1027), "Microcard Bad Parameter.");
    EXPECT_EQ(BoxText(1012), "No response from the hearing aid - aid may not be connected.");
    // 999 and 1028 lie just outside the codes 1000 and 1027 checked above, so they fall to the
    // default text.
    EXPECT_EQ(BoxText(999), "Unknown Error");
    EXPECT_EQ(BoxText(1028), "Unknown Error");
}

TEST_F(MicrocardBox, RawExchangesPackTheResultCellsMsbFirst) {
    ASSERT_EQ(Connect(0), 0);
    // A status command read with 20 reply bits: the last byte is filled from its top bit.
    std::uint8_t command[37] = {0xA0, 0x00, 0x0B};
    std::uint8_t full[3] = {}, part[3] = {0x55, 0x55, 0x55};
    ASSERT_EQ(ReadSDA(0, command, full, 24, 24), 0);
    ASSERT_EQ(ReadSDA(0, command, part, 24, 20), 0);
    EXPECT_EQ(full[0], 0xD2);
    EXPECT_EQ(part[0], full[0]);
    EXPECT_EQ(part[1], full[1]);
    // 20 bits are two whole bytes and four bits. The low half of the last byte held 5 from the
    // 0x55 fill and must come back as 0, so unfilled bits are cleared, not left over.
    EXPECT_EQ(part[2], full[2] & 0xF0);
    // One transfer of as many cells as reply bits.
    EXPECT_THAT(sim::mcard32::Calls().back(), "microcardReadWriteRaw(20,0)");

    // The command bits MSB first, then free cells up to the reply bits.
    const auto bits = [](std::initializer_list<std::uint8_t> bytes, std::size_t free) {
        std::vector<std::uint8_t> cells;
        for (std::uint8_t b : bytes)
            for (int i = 7; i >= 0; --i)
                cells.push_back((b >> i) & 1);
        cells.insert(cells.end(), free, 2);
        return cells;
    };
    // The fourth byte lies beyond the 24 command bits. Its 0xFF must not reach the wire, where 24
    // driven cells and 256 free ones make up the 280.
    std::uint8_t page_command[37] = {0x80, 0x00, 0x0B, 0xFF};
    std::uint8_t page[35] = {};
    ASSERT_EQ(ReadSDA(0, page_command, page, 24, 280), 0);
    EXPECT_EQ(sim::mcard32::LastCells(), bits({0x80, 0x00, 0x0B}, 256));
    // A write drives every data bit.
    std::uint8_t data[3] = {0xA0, 0x00, 0x0B};
    ASSERT_EQ(WriteSDA(0, data, part, 0, 20), 0);
    std::vector<std::uint8_t> want = bits({0xA0, 0x00, 0x0B}, 0);
    // Three bytes give 24 cells, but only 20 bits are written, so the last four are dropped and no
    // free cells follow.
    want.resize(20);
    EXPECT_EQ(sim::mcard32::LastCells(), want);
}

TEST_F(MicrocardBox, TheLibraryIsLoadedOnlyFromTheAbsolutePathTheSettingNames) {
    NameLibrary("libsim_mcard32.so"); // a bare name is never searched for
    EXPECT_EQ(Open(0), 1004);
    NameLibrary(BinDir() + "/libnothere.so");
    EXPECT_EQ(Open(0), 1004);
    NameLibrary(BinDir() + "/libsim_noahlink.so"); // no MCARD32 names
    EXPECT_EQ(Open(0), 1005);
    std::filesystem::remove(std::filesystem::path(rig->folder()) / "TELVEX.INI");
    // Without the setting: libmcard32.so beside Telvex, which this build does not ship.
    EXPECT_EQ(Open(0), 1004);
    // The earlier failures are not remembered: a correct path is enough for the next Open, without
    // selecting the programmer again.
    NameLibrary(BinDir() + "/libsim_mcard32.so");
    EXPECT_EQ(Open(0), 0);
}

} // namespace
