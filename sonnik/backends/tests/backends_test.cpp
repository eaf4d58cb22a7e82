// The interface back-ends against the virtual Qel instruments behind each interface: the
// calls each back-end makes, their order and values, how results are mapped, and the
// dispatch on the interface type. All on the virtual clock.
#include "backend_rig.h"
#include "frames.h"

#include "devices/present_devices.h"
#include "serial/portmap.h"
#include "testing/folders.h"
#include "triline/triline.h"
#include "zapdrv/zapdrv.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace sonnik::backends;
using sonnik_backends_test::FrameBytes;
using sonnik_backends_test::ReplyField;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Fixture for the tests that call the back-end functions directly. It inherits the virtual boxes
// and the instruments left_ and right_ from the rig, and adds the captured debug text and helpers
// that build a frame, exchange it and list what the box received. The back-ends are free functions
// whose state outlives a test, so that state is reset before and after each one.
class Backends : public sonnik_backends_test::BackendRig {
protected:
    void SetUp() override {
        BackendRig::SetUp();
        ResetProcessState();
        SetDebugSink([this](std::string_view t) { debug_ += t; });
    }
    void TearDown() override {
        // Closes types 0 to 5 whether or not the test opened them, and ignores the results. This
        // comes before the reset and before the rig's own TearDown, which ends the set-up the
        // back-ends were opened against.
        for (std::int16_t type = 0; type <= 5; ++type)
            Close(type);
        // The sink's lambda holds `this` and appends to debug_, so it must be taken out before the
        // fixture is destroyed; a later message would otherwise write to a dead object.
        SetDebugSink({});
        ResetProcessState();
        BackendRig::TearDown();
    }
    // Exchanges a frame of `command` on `type` and gives the reply bytes.
    std::vector<std::uint8_t> Send(std::int16_t type, std::int16_t ear, int command, int argument,
                                   std::array<std::uint16_t, 4> words, std::int16_t& result,
                                   int tag = 88) {
        // The command fixes the frame length and the type fixes the bit order. A 16-bit frame
        // holds the header only, so FrameBytes drops `words` there.
        const int bits = FrameBits(command);
        const bool msb = FrameBitOrder(type) == BitOrder::MsbFirst;
        // kCmdConnected is a code for Exchange, not for the instrument: the frame carries command
        // 0 in its place, while Exchange below still gets the real code and so treats it as the
        // 16-bit probe.
        const auto frame =
            FrameBytes(command == kCmdConnected ? 0 : command, argument, tag, words, bits, msb);
        // The reply is given the frame's own size, 2 or 10 bytes, because Exchange refuses a
        // shorter buffer with result 3.
        std::vector<std::uint8_t> reply(frame.size(), 0);
        result = Exchange(type, ear, command, frame, bits, reply);
        return reply;
    }
    // The command bytes the box received from `from` on.
    std::vector<int> Commands(std::size_t from = 0) const {
        // The first byte of a box frame is its command. The box keeps its frames for as long as it
        // runs, so tests note frames().size() beforehand and pass it as `from` to see just the new
        // ones.
        std::vector<int> out;
        const auto frames = box_->frames();
        for (std::size_t i = from; i < frames.size(); ++i)
            out.push_back(frames[i][0]);
        return out;
    }
    static std::vector<std::string> CallsFrom(const std::vector<std::string>& all,
                                              std::size_t from) {
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
    }
    // Reads the virtual clock, so it measures the pauses the back-end asks for; that is why some
    // tests can demand exact values such as 2000 ms or zero.
    timing::Duration Elapsed(timing::TimePoint t0) const { return timing::now() - t0; }

    // Messages pile up here over a whole test; a test that checks a second message clears it
    // first.
    std::string debug_;
};

// ---- dispatch ----

TEST_F(Backends, DispatchOfSimulationAndUnknownTypes) {
    struct Case {
        std::int16_t type;
        std::int16_t open, close;
    };
    // Simulation opens and closes with 0, while the unknown types 9 and -1 give 1. The rest is the
    // same for all three: no last error, a side selection that succeeds without setting the
    // current ear, and an exchange that gives 1.
    for (const Case c : {Case{kTypeSimulation, 0, 0}, Case{9, 1, 1}, Case{-1, 1, 1}}) {
        EXPECT_EQ(Open(c.type), c.open) << c.type;
        EXPECT_EQ(Close(c.type), c.close) << c.type;
        EXPECT_EQ(LastError(c.type), 0) << c.type;
        const SideResult side = SelectSide(c.type, 1);
        EXPECT_EQ(side.result, 0);
        EXPECT_FALSE(side.sets_current_ear);
        std::int16_t rc = 0;
        Send(c.type, 0, kCmdRead, 0, {}, rc);
        EXPECT_EQ(rc, 1) << c.type;
    }
    // 16 bits are the header alone (4 command, 4 argument, 8 tag); 80 bits add four 16-bit words.
    EXPECT_EQ(FrameBits(kCmdConnected), 16);
    EXPECT_EQ(FrameBits(kCmdMute), 16);
    EXPECT_EQ(FrameBits(kCmdRead), 80);
    EXPECT_EQ(FrameBits(3), 80);
    // A reply buffer shorter than the frame is refused before anything is sent.
    const std::vector<std::uint8_t> frame(10, 0);
    // 80 bits need 10 bytes and the buffer has 9. The link is not open here, and a closed link
    // gives 2 after its Close in LinkOpensOnceWithItsPause, so the 3 shows that the length is
    // checked first.
    std::vector<std::uint8_t> reply(9, 0);
    EXPECT_EQ(Exchange(kTypeNoahlink, 0, kCmdRead, frame, 80, reply), 3);
}

// ---- Zapryx box ----

TEST_F(Backends, ZapryxOpenSetsTheBoxUpOnceAndLearnsItsSequences) {
    StartZapryx();
    ASSERT_EQ(Open(kTypeZapryx), 0);
    EXPECT_EQ(box_->user_id(), "Ibe G8");
    const std::vector<int> all = Commands();
    // Frames sent before the first 64 are left out of the comparison. 64 is sent just when the box
    // does not yet carry this library's user ID, so it serves as the mark of a full set-up here
    // and in the tests below.
    const auto first = std::find(all.begin(), all.end(), 64);
    ASSERT_NE(first, all.end());
    const std::vector<int> setup(first, all.end());
    // 129 and 130 enclose each learned sequence. The first pair holds 100, 79, 96, 134, 79, 96,
    // which are the commands of sequence 10 below; the next two pairs hold those of sequences 3
    // and 50. 160 comes last and belongs to the version check.
    EXPECT_EQ(setup, (std::vector<int>{64,  68,  79, 80, 81,  96,  78,  76, 77,  129, 100, 79,
                                       96,  134, 79, 96, 130, 101, 129, 79, 73,  134, 79,  73,
                                       130, 129, 73, 79, 96,  132, 79,  96, 130, 195, 160}));
    // The values of the set-up frames (command and argument bytes, without the sum).
    auto frame = [&](int command, int nth = 0) {
        // nth counts down on matching frames only, because && skips the decrement for other
        // commands; 0 therefore means the first match. With no match the result is empty, and the
        // comparison fails instead of reading a missing frame.
        for (const auto& f : box_->frames())
            if (f[0] == command && nth-- == 0)
                return std::vector<int>(f.begin(), f.end() - 1);
        return std::vector<int>{};
    };
    // Only the first frame of each command is checked here. 79 and 96 are sent again inside the
    // learned sequences with other values, such as 96 with 4 and with 0.
    EXPECT_EQ(frame(79), (std::vector<int>{79, 2, 2, 0}));
    EXPECT_EQ(frame(80), (std::vector<int>{80, 7, 7, 4}));
    EXPECT_EQ(frame(96), (std::vector<int>{96, 7}));
    EXPECT_EQ(frame(78), (std::vector<int>{78, 106}));
    EXPECT_EQ(frame(76), (std::vector<int>{76, 185}));
    EXPECT_EQ(frame(77), (std::vector<int>{77, 120}));
    // High byte first: 0, 80 is 80 and 1, 244 is 1 * 256 + 244 = 500.
    EXPECT_EQ(frame(100), (std::vector<int>{100, 0, 80, 1, 244}));
    EXPECT_EQ(frame(101), (std::vector<int>{101, 16, 0, 16, 0, 200}));
    // The learned sequences, frame by frame (16-bit values high byte first; SetEnableIO is
    // sent inverted).
    using Frames = std::vector<std::vector<int>>;
    auto sequence = [&](int n) {
        Frames out;
        // A sequence the box never learned gives an empty list, so the comparison fails cleanly.
        // The last byte of each frame, its sum, is dropped as in frame().
        if (const auto seq = box_->sequence(n))
            for (const auto& f : *seq)
                out.emplace_back(f.begin(), f.end() - 1);
        return out;
    };
    EXPECT_EQ(sequence(10), (Frames{{100, 0, 80, 1, 244},
                                    {79, 6, 2, 4},
                                    {96, 4},
                                    {134, 0, 0, 0, 79, 0, 1},
                                    {79, 6, 2, 4},
                                    {96, 0}}));
    EXPECT_EQ(sequence(3),
              (Frames{{79, 1, 1, 1}, {73, 0}, {134, 0, 0, 0, 1, 0, 1}, {79, 1, 1, 1}, {73, 1}}));
    EXPECT_EQ(sequence(50),
              (Frames{{73, 0}, {79, 6, 2, 0}, {96, 0}, {132, 0, 1}, {79, 6, 2, 4}, {96, 0}}));

    // Open again: the box is logged in for this library; nothing is set up or checked.
    const std::size_t before = box_->frames().size();
    ASSERT_EQ(Open(kTypeZapryx), 0);
    const std::vector<int> again = Commands(before);
    EXPECT_EQ(std::count(again.begin(), again.end(), 64), 0);
    EXPECT_EQ(std::count(again.begin(), again.end(), 160), 0);
    EXPECT_EQ(LastError(kTypeZapryx), 0);
}

TEST_F(Backends, ZapryxOpenChecksTheBoxVersion) {
    struct Case {
        bool ours; // the box already carries this library's user ID
        const char* firmware;
        std::int16_t open;
        std::int16_t last;
    };
    // 2.10 passes and 2.05 does not. 205 is a fixed code and not the version found: "2.0" and the
    // unreadable "x.9" give it too. A box that already carries the user ID is held to the same
    // check.
    const Case cases[] = {
        {true, "2.30", 0, 0},   {true, "2.05", 1, 205}, {false, "2.10", 0, 0},
        {false, "2.0", 1, 205}, {true, "x.9", 1, 205},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firmware);
        sim::zapryx::BoxIdentity id;
        id.firmware = c.firmware;
        // Lets go of the previous case's box before StartZapryx brings up one with the next
        // identity.
        running_.reset();
        StartZapryx(id);
        // Leaves the user ID in the box and logs out, so Open finds a known box that is not logged
        // in: it skips the set-up (no 64) but still checks the version (one 160). These driver
        // calls report success with 1, whereas the back-ends use 0.
        if (c.ours) {
            ASSERT_EQ(Login(99), 1);
            ASSERT_EQ(SetZapryxUserID("Ibe G8"), 1);
            ASSERT_EQ(Logout(), 1);
        }
        // Counted after the preparation above, so the login and logout frames made by the test
        // itself stay out of the counts.
        const std::size_t before = box_->frames().size();
        EXPECT_EQ(Open(kTypeZapryx), c.open);
        EXPECT_EQ(LastError(kTypeZapryx), c.last);
        const std::vector<int> sent = Commands(before);
        EXPECT_EQ(std::count(sent.begin(), sent.end(), 64), c.ours ? 0 : 1);
        EXPECT_EQ(std::count(sent.begin(), sent.end(), 160), 1);
        if (c.open != 0) {
            // A refused box is logged out, so the next open checks it again.
            EXPECT_EQ(LoggedIn(99), 0);
            EXPECT_EQ(Open(kTypeZapryx), 1);
        }
        Close(kTypeZapryx);
    }
}

TEST_F(Backends, ZapryxSideAndExchange) {
    StartZapryx();
    ASSERT_EQ(Open(kTypeZapryx), 0);
    const timing::TimePoint t0 = timing::now();
    const SideResult side = SelectSide(kTypeZapryx, 1);
    EXPECT_EQ(side.result, 0);
    // Zapryx, Microcard and CF2 report that the selection sets the current ear. Noahlink,
    // simulation and unknown types report false.
    EXPECT_TRUE(side.sets_current_ear);
    EXPECT_EQ(box_->selected_side(), 1);
    EXPECT_GE(Elapsed(t0), timing::Milliseconds(120));

    const std::size_t before = box_->frames().size();
    // Starts at a value no exchange here returns, so the 0 checked below must have been written by
    // Exchange.
    std::int16_t rc = -7;
    const auto reply = Send(kTypeZapryx, 1, 3, 0, {1, 0, 0, 0}, rc);
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(right_.audio_on());
    EXPECT_FALSE(left_.audio_on());
    // The reply header is the bytes 0x8B and 0x58, the latter being 88. It is no echo of the
    // request's tag: the probe at the end of this test sends tag 0 and gets the same header.
    EXPECT_EQ(ReplyField(reply, 0, 16, true), 0x588Bu);
    EXPECT_EQ(ReplyField(reply, 16, 15, true), 0x7FFFu);
    // 73 opens and closes the run, and 137 starts the transfer once the stream (98), the transfer
    // spec (102) and the other settings are in the box.
    EXPECT_EQ(Commands(before), (std::vector<int>{73, 98, 76, 102, 86, 68, 128, 79, 137, 96, 73}));
    const auto frames = box_->frames();
    // The plain set-up calls around the transfer, with their values (the stream and the
    // transfer spec follow below).
    std::vector<std::vector<int>> plain;
    for (std::size_t i = before; i < frames.size(); ++i)
        if (frames[i][0] != 98 && frames[i][0] != 102)
            plain.emplace_back(frames[i].begin(), frames[i].end() - 1);
    EXPECT_EQ(plain, (std::vector<std::vector<int>>{{73, 0},
                                                    {76, 185},
                                                    {86, 0, 184},
                                                    {68, 1},
                                                    {128, 3},
                                                    {79, 7, 7, 4},
                                                    {137},
                                                    {96, 5},
                                                    {73, 1}}));
    // The stream is the second frame of the order checked above and the spec the fourth, hence
    // before + 1 and before + 3. Byte reversal by example: 3 is 00000011 and goes out as 11000000,
    // 0xC0; 88 is 01011000 and goes out as 00011010, 0x1A.
    const auto& stream = frames[before + 1];
    // Descriptor: byte 0, word 0, word 1, byte 0, 80 bits, then the frame most significant
    // bit first: cmdAUDIO_ON for program 0 is 3, 88, 1 with each byte reversed.
    EXPECT_EQ(std::vector<int>(stream.begin() + 1, stream.begin() + 1 + 8 + 3),
              (std::vector<int>{0, 0, 0, 0, 1, 0, 0, 80, 0xC0, 0x1A, 0x80}));
    const auto& spec = frames[before + 3];
    EXPECT_EQ(std::vector<int>(spec.begin(), spec.end() - 1),
              (std::vector<int>{102, 5, 0, 0, 0, 1, 1, 1, 1, 0, 80, 0, 100}));
    EXPECT_EQ(LastError(kTypeZapryx), 0);

    // The 16-bit probe.
    const auto probe = Send(kTypeZapryx, 1, kCmdConnected, 0, {}, rc, 0);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(probe.size(), 2u);
    EXPECT_EQ(ReplyField(probe, 0, 16, true), 0x588Bu);
}

TEST_F(Backends, SideChosenBeforeTheOpenIsSelectedByIt) {
    StartZapryx();
    StartCard();
    StartCf2();
    for (const std::int16_t type : {kTypeZapryx, kTypeMicrocard, kTypeCF2}) {
        SCOPED_TRACE(type);
        // The selection fails because the interface is closed, but the ear is remembered all the
        // same and Open applies it.
        EXPECT_NE(SelectSide(type, 1).result, 0); // nothing open yet
        ASSERT_EQ(Open(type), 0);
    }
    EXPECT_EQ(box_->selected_side(), 1);
    // CardOpenSideAndExchange opens without a chosen ear and shows no such call, so this one comes
    // from the remembered ear.
    EXPECT_EQ(sim::mcard32::Calls().back(), "microcardSetSide(1,3)");
    EXPECT_EQ(sim::dsxxx::Params()[0], 1);
    std::int16_t rc = -1;
    for (const std::int16_t type : {kTypeZapryx, kTypeMicrocard, kTypeCF2})
        Send(type, 1, kCmdRead, 0, {}, rc);
    // One read through each of the three interfaces, all reaching the same right instrument.
    EXPECT_EQ(right_.log().size(), 3u);
    EXPECT_TRUE(left_.log().empty());

    // The left ear chosen while another interface type is selected: the boxes opened
    // afterwards talk to it, not to the side they were set to before.
    for (const std::int16_t type : {kTypeZapryx, kTypeMicrocard, kTypeCF2})
        Close(type);
    // The remembered ear is shared by all types: choosing it through the link, which is not open
    // here, succeeds and still decides the side of the three boxes opened next.
    EXPECT_EQ(SelectSide(kTypeNoahlink, 0).result, 0);
    for (const std::int16_t type : {kTypeZapryx, kTypeMicrocard, kTypeCF2}) {
        SCOPED_TRACE(type);
        ASSERT_EQ(Open(type), 0);
        Send(type, 0, kCmdRead, 0, {}, rc);
        EXPECT_EQ(rc, 0);
    }
    EXPECT_EQ(box_->selected_side(), 0);
    EXPECT_EQ(sim::dsxxx::Params()[0], 0);
    // Still 3 from the first round, so none of the second round's reads went to the right ear.
    EXPECT_EQ(right_.log().size(), 3u);
    EXPECT_EQ(left_.log().size(), 3u);
}

TEST_F(Backends, ZapryxExchangeEndsAtTheFirstRefusedStep) {
    StartZapryx();
    ASSERT_EQ(Open(kTypeZapryx), 0);
    // These are the steps whose result is checked. A refusal of, say, 102 keeps 137 from being
    // sent, but the closing 73 still goes out, and the box's code 9 becomes both the result and
    // the last error.
    for (const int refused : {98, 102, 86, 68, 128}) {
        SCOPED_TRACE(refused);
        // The refusal is used up by one frame. The second loop relies on this, since its transfers
        // need the same steps to succeed again.
        box_->refuse_next(static_cast<std::uint8_t>(refused), 9);
        const std::size_t before = box_->frames().size();
        std::int16_t rc = 0;
        Send(kTypeZapryx, 0, kCmdRead, 0, {}, rc);
        EXPECT_EQ(rc, 9); // the box's refusal, as the driver keeps it
        EXPECT_EQ(LastError(kTypeZapryx), 9);
        const std::vector<int> sent = Commands(before);
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back(), 73);
        EXPECT_EQ(std::count(sent.begin(), sent.end(), 137), 0);
    }
    EXPECT_TRUE(left_.log().empty());

    // The results of the other set-up calls are not looked at: the transfer goes on.
    for (const int refused : {73, 76, 79, 96}) {
        SCOPED_TRACE(refused);
        box_->refuse_next(static_cast<std::uint8_t>(refused), 9);
        const std::size_t before = box_->frames().size();
        std::int16_t rc = -1;
        // Reads page 4, whose first word starts at reply bit 16, right after the header. The full
        // command list below shows that no step was skipped after the refusal.
        const auto reply = Send(kTypeZapryx, 0, kCmdRead, 4, {}, rc);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(LastError(kTypeZapryx), 0);
        EXPECT_EQ(ReplyField(reply, 16, 16, true), left_.page(4)[0]);
        EXPECT_EQ(Commands(before),
                  (std::vector<int>{73, 98, 76, 102, 86, 68, 128, 79, 137, 96, 73}));
    }
}

// ---- PC card ----

TEST_F(Backends, CardComPortFromThePresentDevices) {
    struct Entry {
        int id; // index into kCardHardwareIds
        const char* instance;
        const char* name;
        bool present;
    };
    struct Case {
        std::vector<Entry> entries;
        int port;
    };
    const std::string far(120, 'x');
    const std::string cut = far + " (COM3)"; // only the first 99 characters are read
    // The ids are tried in the order of kCardHardwareIds, not of installation: COM9 on id 2 and
    // COM5 on id 1 give 5. Absent devices are passed over, and a name without a usable number
    // moves the search to the next id, as COM0 on id 0 does before COM4 is found. Within one id
    // the lowest instance is asked, even when installed later: "0000" without a port hides "0001"
    // on COM6.
    const Case cases[] = {
        {{{0, "0000", "Programmer Card (COM2)", true}}, 2},
        {{{2, "0000", "Microconnect COM17", true}}, 17},
        {{{1, "0000", "Programmer Card", true}}, -1},
        {{{0, "0000", "Programmer Card (COM3)", false}}, -1},
        {{{0, "0000", "COM0", true}, {1, "0000", "Card on COM4", true}}, 4},
        {{{2, "0000", "COM9", true}, {1, "0000", "COM5", true}}, 5},
        {{{0, "0000", "COMx", true}}, -1},
        {{{0, "0000", "Card (COM 12)", true}}, 12},
        {{{0, "0000", "COM-3", true}}, -1},
        {{{0, "0000", "", true}, {2, "0000", "COM8", true}}, 8},
        // Only the first device of an id is asked.
        {{{0, "0001", "COM6", true}, {0, "0000", "Programmer Card", true}}, -1},
        {{{0, "0000", "COM6", false}, {0, "0001", "COM7", true}}, 7},
        {{{0, "0000", cut.c_str(), true}}, -1},
        {{}, -1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        // Clears the devices of the case before; the last case, with no entries, depends on it.
        sim::mcard32::Reset();
        for (const Entry& e : c.entries)
            ASSERT_TRUE(
                sim::mcard32::InstallDevice(kCardHardwareIds[e.id], e.instance, e.name, e.present));
        EXPECT_EQ(FindCardComPort(), c.port);
        ++n;
    }
}

// A real card as sysfs shows it: found under the second id, its tty's COM number is the port.
TEST_F(Backends, CardFoundThroughSysfs) {
    // The folder stands in for the sysfs root. The card is described by its two product strings,
    // and the tty directory beneath it names the serial device.
    testsupport::TempFolder sys("sonnik-sysfs");
    const std::filesystem::path card = sys.Path() / "bus/pcmcia/devices/0.0";
    std::filesystem::create_directories(card / "tty/ttyS5");
    std::ofstream(card / "prod_id1") << "Partner Labs\n";
    std::ofstream(card / "prod_id2") << "Programmer Card\n";
    // COM 4 stands for /dev/ttyS5 and the device scan reads the folder above, each for as long as
    // its scoped object lives.
    const serial::ScopedPortPath com4(4, "/dev/ttyS5");
    const devices::ScopedSource scan(std::make_shared<devices::SysfsSource>(sys.Path()));
    EXPECT_EQ(FindCardComPort(), 4);

    sim::mcard32::Config config;
    config.card_port = 4;
    sim::mcard32::Reset(config);
    SetSetting(kMcard32PathValue, testsupport::BinDir() + "/libsim_mcard32.so");
    ASSERT_EQ(Open(kTypeMicrocard), 0);
    EXPECT_THAT(sim::mcard32::Calls(), ::testing::Contains("microcardSetComPort(4,1)"));

    // No COM number names the tty: no card is found.
    EXPECT_EQ(Close(kTypeMicrocard), 0);
    // With 4 and 6 both pointed elsewhere, no COM number leads to /dev/ttyS5. The card is still
    // listed, yet the search gives -1 and Open fails with 8.
    const serial::ScopedPortPath moved(4, "/dev/ttyUSB0");
    const serial::ScopedPortPath default6(6, "/dev/ttyUSB1");
    EXPECT_EQ(FindCardComPort(), -1);
    EXPECT_EQ(Open(kTypeMicrocard), 8);
    EXPECT_EQ(debug_, "Jv: no Microcard found\n");
}

TEST_F(Backends, CardOpenSideAndExchange) {
    StartCard();
    ASSERT_EQ(Open(kTypeMicrocard), 0);
    // The port must be set before microcardInit, which tries the card on it. Parameter set 2 is
    // then read and written back with the back-end's values.
    EXPECT_THAT(sim::mcard32::Calls(),
                ElementsAre("microcardGetStatus()", "microcardSetComPort(2,1)", "microcardInit()",
                            "microcardGetParamsEx(2)", "microcardSetParamsEx(2)"));
    const std::vector<std::uint8_t> set2 = sim::mcard32::ParamSet(2);
    EXPECT_EQ(set2[0], 2);
    // Low byte first: 220 + 5 * 256 = 1500.
    EXPECT_EQ(set2[16] | set2[17] << 8, 1500);
    EXPECT_TRUE(debug_.empty());

    // Already open: only the status is asked.
    ASSERT_EQ(Open(kTypeMicrocard), 0);
    // The five calls of the first open plus one status call.
    EXPECT_EQ(sim::mcard32::Calls().size(), 6u);

    const SideResult side = SelectSide(kTypeMicrocard, 1);
    EXPECT_EQ(side.result, 0);
    EXPECT_TRUE(side.sets_current_ear);
    EXPECT_EQ(sim::mcard32::Calls().back(), "microcardSetSide(1,3)");

    std::int16_t rc = -1;
    const auto reply = Send(kTypeMicrocard, 1, kCmdRead, 5, {}, rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(sim::mcard32::Calls().back(), "microcardDSDReadWriteRaw(80,0)");
    // The frame went out as the bit array itself: command 0, page 5, tag 88.
    const std::vector<std::uint8_t> cells = sim::mcard32::LastCells();
    // One cell for each frame bit, lowest bit of a field first: page 5 gives 1, 0, 1, 0 in cells 4
    // to 7, and tag 88 = 8 + 16 + 64 sets cells 11, 12 and 14.
    ASSERT_EQ(cells.size(), 80u);
    EXPECT_THAT(std::vector<std::uint8_t>(cells.begin(), cells.begin() + 16),
                ElementsAre(0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 1, 0, 1, 0));
    for (int w = 0; w < 4; ++w)
        EXPECT_EQ(ReplyField(reply, 16 + 16 * w, 16, true),
                  right_.page(5)[static_cast<std::size_t>(w)]);

    // The card back-end maps the failure to result 2 and keeps the library's own code, 1009, for
    // LastError. The Zapryx and CF2 back-ends return the code itself.
    right_.InjectFault({simqel::FaultKind::NoReply, -1, -1, 0, 1, {}});
    Send(kTypeMicrocard, 1, kCmdRead, 5, {}, rc);
    EXPECT_EQ(rc, 2);
    EXPECT_EQ(LastError(kTypeMicrocard), 1009);

    EXPECT_EQ(Close(kTypeMicrocard), 0);
    EXPECT_EQ(sim::mcard32::Calls().back(), "microcardClose()");
    EXPECT_FALSE(sim::mcard32::Initialised());
}

TEST_F(Backends, CardOpenFailures) {
    // No card present.
    SetSetting(kMcard32PathValue, testsupport::BinDir() + "/libsim_mcard32.so");
    EXPECT_EQ(Open(kTypeMicrocard), 8);
    EXPECT_EQ(debug_, "Jv: no Microcard found\n");

    // Listed on a port it does not answer on.
    debug_.clear();
    // The name says COM5 while the card answers on port 2. The search trusts the name, so the
    // mistake shows only when microcardInit fails with 1004.
    StartCard(kCardHardwareIds[1], "Programmer Card (COM5)", 2);
    EXPECT_EQ(Open(kTypeMicrocard), 8);
    EXPECT_EQ(debug_, "Jv: microcardInit() failure - error code 1004\n");
    EXPECT_EQ(LastError(kTypeMicrocard), 1004);

    // The card refuses its parameters.
    StartCard();
    // The card is already initialised when this call fails, and Open still reports 8, with the
    // card's code in LastError.
    sim::mcard32::FailNext("microcardSetParamsEx", 1016);
    EXPECT_EQ(Open(kTypeMicrocard), 8);
    EXPECT_EQ(LastError(kTypeMicrocard), 1016);

    // The library is not where the setting says, or the setting is no absolute path.
    for (const std::string& path :
         {std::string("libsim_mcard32.so"), testsupport::BinDir() + "/libnone.so"}) {
        debug_.clear();
        SetSetting(kMcard32PathValue, path);
        EXPECT_EQ(Open(kTypeMicrocard), 8);
        EXPECT_THAT(debug_, HasSubstr("MCARD32"));
    }
}

// ---- three-wire link ----

TEST_F(Backends, LinkOpensOnceWithItsPause) {
    StartLink();
    const timing::TimePoint t0 = timing::now();
    ASSERT_EQ(Open(kTypeNoahlink), 0);
    // The pause is exactly 2000 ms. An open link skips it below, and a failed open in
    // LinkOpenFailures never reaches it.
    EXPECT_EQ(Elapsed(t0), timing::Milliseconds(2000));
    // 0 means the link is ready; 2 means it is not, as after the Close below and after each failed
    // open.
    EXPECT_EQ(nl_is_initialized(), 0);
    const std::size_t calls = sim::wireless::Calls().size();
    const timing::TimePoint t1 = timing::now();
    ASSERT_EQ(Open(kTypeNoahlink), 0);
    EXPECT_EQ(sim::wireless::Calls().size(), calls); // no second nl_init
    EXPECT_EQ(Elapsed(t1), timing::Duration{});
    EXPECT_EQ(SelectSide(kTypeNoahlink, 1).result, 0);
    EXPECT_FALSE(SelectSide(kTypeNoahlink, 1).sets_current_ear);
    EXPECT_EQ(LastError(kTypeNoahlink), 0);

    // The frame least significant bit first: cmdAUDIO_ON for program 0 is 3, 88, 1, 0...
    std::int16_t rc = -1;
    // In this bit order each byte keeps its plain value. Command and argument share the first
    // byte, command in the low four bits, so 3 with argument 0 is simply 3.
    const auto frame = FrameBytes(3, 0, 88, {1, 0, 0, 0}, 80, false);
    EXPECT_THAT(frame, ElementsAre(3, 88, 1, 0, 0, 0, 0, 0, 0, 0));
    const auto reply = Send(kTypeNoahlink, 1, 3, 0, {1, 0, 0, 0}, rc);
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(right_.audio_on());
    EXPECT_EQ(reply[0], 0x8B);
    EXPECT_EQ(reply[1], 88);

    // No answer from the instrument: the link's status 1, passed on as triline gives it.
    left_.InjectFault({simqel::FaultKind::NoReply, -1, -1, 0, 1, {}});
    Send(kTypeNoahlink, 0, kCmdRead, 0, {}, rc);
    EXPECT_EQ(rc, 16);

    EXPECT_EQ(Close(kTypeNoahlink), 0);
    EXPECT_EQ(nl_is_initialized(), 2);
    Send(kTypeNoahlink, 0, kCmdRead, 0, {}, rc);
    EXPECT_EQ(rc, 2);
}

TEST_F(Backends, LinkOpenFailures) {
    struct Case {
        int slot;
        HRESULT hr;
        std::int16_t result;
    };
    // The result depends on the step that fails and, for slot 7, on the HRESULT too: E_FAIL gives
    // 1 and 0x80041702 gives 13.
    const Case cases[] = {
        {simwireless::kSlotCreate, E_FAIL, 12},
        {7, E_FAIL, 1},
        {7, static_cast<HRESULT>(0x80041702), 13},
        {simwireless::kSlotAdvise, E_FAIL, 8},
    };
    StartLink();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        // StartLink ran once for all cases, so each failed open must leave the link uninitialised
        // for the next case to go through the steps from the start.
        sim::wireless::FailNext(c.slot, c.hr);
        const timing::TimePoint t0 = timing::now();
        EXPECT_EQ(Open(kTypeNoahlink), c.result);
        EXPECT_EQ(Elapsed(t0), timing::Duration{});
        EXPECT_EQ(nl_is_initialized(), 2);
    }
}

// ---- CF2 box ----

TEST_F(Backends, Cf2OpenSideAndExchange) {
    StartCf2();
    ASSERT_EQ(Open(kTypeCF2), 0);
    // Parameters are read before they are written, for the box and then for its DSD part. The
    // first box parameter is the side, 0 here; SelectSide below changes it to 1 and leaves the
    // 1300 after it alone.
    EXPECT_THAT(sim::dsxxx::Calls(),
                ElementsAre("DS_Init()", "DS_GetParams()", "DS_SetParams(0,1300,1300,1300,700)",
                            "DS_DSDSetParamDefaults()", "DS_DSDInit()", "DS_DSDGetParams()",
                            "DS_DSDSetParams(10000,0,0,0)"));
    const SideResult side = SelectSide(kTypeCF2, 1);
    EXPECT_EQ(side.result, 0);
    EXPECT_TRUE(side.sets_current_ear);
    EXPECT_EQ(sim::dsxxx::Params()[0], 1);
    EXPECT_EQ(sim::dsxxx::Params()[1], 1300);

    std::int16_t rc = -1;
    auto reply = Send(kTypeCF2, 1, kCmdRead, 6, {}, rc);
    EXPECT_EQ(rc, 0);
    // The frame is split into 16 header bits sent and 64 data bits read. The 16-bit probe further
    // down has no data, so its second number is 0.
    EXPECT_EQ(sim::dsxxx::Calls().back(), "DS_DSDRead(16,64)");
    EXPECT_EQ(ReplyField(reply, 0, 16, true), 0x588Bu);
    for (int w = 0; w < 4; ++w)
        EXPECT_EQ(ReplyField(reply, 16 + 16 * w, 16, true),
                  right_.page(6)[static_cast<std::size_t>(w)]);

    reply = Send(kTypeCF2, 1, kCmdConnected, 0, {}, rc, 0);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(sim::dsxxx::Calls().back(), "DS_DSDRead(16,0)");
    EXPECT_EQ(ReplyField(reply, 0, 16, true), 0x588Bu);

    // Only a frame's header reaches the instrument: a load changes nothing and its reply is
    // cleared.
    const simqel::PageWords page2 = right_.page(2);
    reply = Send(kTypeCF2, 1, 1, 2, {1, 2, 3, 4}, rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(reply, std::vector<std::uint8_t>(10, 0));
    EXPECT_EQ(right_.page(2), page2);

    // A reply later than the box's 10 ms.
    right_.InjectFault({simqel::FaultKind::SlowReply, -1, -1, 0, 1, timing::Milliseconds(20)});
    Send(kTypeCF2, 1, kCmdRead, 0, {}, rc);
    EXPECT_EQ(rc, sim::dsxxx::kTimeout);
    EXPECT_EQ(LastError(kTypeCF2), sim::dsxxx::kTimeout);

    EXPECT_EQ(Close(kTypeCF2), 0);
    EXPECT_EQ(sim::dsxxx::Calls().back(), "DS_Close()");
}

TEST_F(Backends, Cf2OpenFailures) {
    StartCf2();
    // The virtual library is there but has no box, so Open stops after DS_Init and keeps that
    // call's code as the last error.
    sim::dsxxx::Reset(sim::dsxxx::Config{false});
    EXPECT_EQ(Open(kTypeCF2), 8);
    EXPECT_EQ(LastError(kTypeCF2), sim::dsxxx::kNoBox);
    EXPECT_THAT(sim::dsxxx::Calls(), ElementsAre("DS_Init()"));

    // Brings the box back, so the next failure comes from DS_DSDInit alone, after the box
    // parameters have been set.
    sim::dsxxx::Reset();
    sim::dsxxx::FailNext("DS_DSDInit", 77);
    EXPECT_EQ(Open(kTypeCF2), 8);
    EXPECT_EQ(LastError(kTypeCF2), 77);

    SetSetting(kDsxxxPathValue, "/nonexistent/libdsxxx.so");
    EXPECT_EQ(Open(kTypeCF2), 8);
    EXPECT_THAT(debug_, HasSubstr("DSXXX"));
}

// ---- Qellib ----

TEST_F(Backends, QellibPathSettingAndLoadFailures) {
    EXPECT_EQ(QellibPath(), "/usr/lib/qel-shared/libQellib.so");
    struct Case {
        std::string path;
        std::int16_t open;
    };
    // 8 stands for a library that cannot be loaded, including relative paths; 1 stands for one
    // that loads but lacks the entry points.
    const Case cases[] = {
        {"", 8}, // the default, not installed here
        {"libQellib.so", 8},
        {"../bin/libsim_qellib.so", 8},
        {"/nonexistent/libQellib.so", 8},
        {testsupport::BinDir() + "/libsim_dsxxx.so", 1}, // no Qellib entry points
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // An empty path leaves the setting untouched. That case must come first, because a path
        // set by an earlier case would stay in force and the default would not be tried.
        if (!c.path.empty())
            SetSetting(kQellibPathValue, c.path);
        EXPECT_EQ(Open(kTypeYandor), c.open);
        // After a failed open the back-end answers as it does after a Close: last error 4, timing
        // 5 and exchange 8.
        EXPECT_EQ(LastError(kTypeYandor), 4);
        EXPECT_EQ(QellibTiming(0), 5);
        std::int16_t rc = 0;
        Send(kTypeYandor, 0, kCmdRead, 0, {}, rc);
        EXPECT_EQ(rc, 8);
    }
    StartQellib();
    // Here the library loads and has its entry points, but its initialisation fails; the results
    // match those of a missing library.
    sim::qellib::Reset(sim::qellib::Config{false});
    EXPECT_EQ(Open(kTypeYandor), 8);
    EXPECT_EQ(LastError(kTypeYandor), 4);
}

TEST_F(Backends, QellibTimingExchangeAndClose) {
    StartQellib();
    // Leaves ear 1 without an instrument, so the timing check gives 2 there and a read gives
    // kNoInstrument, while ear 0 works. Selecting ear 1 still succeeds.
    sim::qellib::Attach(1, nullptr);
    ASSERT_EQ(Open(kTypeYandor), 0);
    EXPECT_EQ(LastError(kTypeYandor), 0);
    EXPECT_TRUE(sim::qellib::IsOpen());
    EXPECT_EQ(QellibTiming(0), 0);
    EXPECT_EQ(QellibTiming(1), 2);
    EXPECT_EQ(SelectSide(kTypeYandor, 1).result, 0);

    std::int16_t rc = -1;
    const auto reply = Send(kTypeYandor, 0, kCmdConnected, 0, {}, rc, 0);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(ReplyField(reply, 0, 16, true), 0x588Bu);
    Send(kTypeYandor, 1, kCmdRead, 0, {}, rc);
    EXPECT_EQ(rc, sim::qellib::kNoInstrument);

    // Each open loads and initialises again.
    ASSERT_EQ(Open(kTypeYandor), 0);
    const std::vector<std::string> calls = sim::qellib::Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Qellib_Init()"), 2);

    EXPECT_EQ(Close(kTypeYandor), 0);
    EXPECT_EQ(sim::qellib::Calls().back(), "Qellib_Close()");
    EXPECT_EQ(LastError(kTypeYandor), 4);
    EXPECT_EQ(QellibTiming(0), 5);
    Send(kTypeYandor, 0, kCmdRead, 0, {}, rc);
    EXPECT_EQ(rc, 8);
}

} // namespace
