// VrlZapryx end to end: created from the registry store through the core's catalog, driving
// zapdrv over a pty to the virtual Zapryx box with virtual chips behind it, on the virtual clock.
#include "fixture.h"

#include <tuple>

#include "com/types.h"
#include "registry/registry.h"
#include "virtualcontrollers/identity_devices.h"
#include "virtualcontrollers/virtual_analog.h"
#include "virtualcontrollers/virtual_km7049.h"

namespace vrlzapryx_test {
namespace {

using programmer_testing::RegistryText;
using simcontrollers::IdentityDevice;
using simcontrollers::KM7049Config;
using simcontrollers::VirtualKM7049;

// The codes that ZapryxTextCode pairs with the texts: general for a box error or a changed user
// ID, timing for a missing device, outdated for old versions, range for a box that is not open.
// Driver errors carry the general code too.
constexpr HRESULT kGeneral = static_cast<HRESULT>(0x800405EF);
constexpr HRESULT kTiming = static_cast<HRESULT>(0x800405ED);
constexpr HRESULT kOutdated = static_cast<HRESULT>(0x800405EE);
constexpr HRESULT kRange = static_cast<HRESULT>(0x800405F0);

// The frames zapdrv sends for the calls the sequences are made of.
std::uint8_t Hi(int w) {
    // Words travel high byte first: 3688 is 0x0E68 and goes out as 14, 104.
    return static_cast<std::uint8_t>(w >> 8);
}
std::uint8_t Lo(int w) {
    return static_cast<std::uint8_t>(w);
}
Bytes Threshold(int v) {
    // The first byte of a frame is its command code, by which FramesOf finds it later. The
    // builders leave out the sum at the end.
    return {78, Lo(v)};
}
Bytes ProgVoltage(int v) {
    return {77, Lo(v)};
}
Bytes Out4(int a, int b, int c) {
    return {79, Lo(a), Lo(b), Lo(c)};
}
Bytes DataLines(int v) {
    return {96, Lo(v)};
}
Bytes EnableIO(int v) { // sent inverted
    // Enabling sends 73, 0 and disabling sends 73, 1.
    return {73, Lo(v == 0 ? 1 : 0)};
}
Bytes StartInput(int w) {
    return {132, Hi(w), Lo(w)};
}
Bytes Pin4(int v) {
    return {69, Lo(v)};
}
Bytes Delay(int w) {
    // A delay of 18433 becomes 135, 72, 1.
    return {135, Hi(w), Lo(w)};
}
Bytes StartOutIn(int a, int b, int c) {
    return {134, Hi(a), Lo(a), Hi(b), Lo(b), Hi(c), Lo(c)};
}
Bytes DsdSpec(int a, int b) {
    return {100, Hi(a), Lo(a), Hi(b), Lo(b)};
}
Bytes Supply(int v) {
    return {75, Lo(v)};
}
Bytes DsdSpecExt(int mode, int bits, int w2) {
    // Only the mode and the two words vary; the zeros and threes are the same in every call the
    // transport makes.
    return {102, Lo(mode), 0, 0, 0, 3, 3, 3, 3, Hi(bits), Lo(bits), Hi(w2), Lo(w2)};
}
// The first three arguments take one byte each and the last four take two, so 60, 61, 1 and 200
// each follow a zero.
const Bytes kTimingComSpec{85, 0, 1, 1, 0, 60, 0, 61, 0, 1, 0, 200};
const Bytes kUserIdFrame{195, 'V', 'R', 'L', '3', '2', '1'};

std::vector<Bytes> MeasureSequence(int mode) {
    // Holds only what lies between the learn and end commands. The timing spec is sent ahead of
    // the recording and is checked separately.
    return {Threshold(104), ProgVoltage(120), Out4(mode, 3, 0), DataLines(0),     EnableIO(1),
            StartInput(1),  Pin4(1),          Delay(3688),      ProgVoltage(128), Delay(922),
            Pin4(0),        DataLines(4),     EnableIO(0)};
}
std::vector<Bytes> ExchangeSequence() {
    return {Threshold(104),      Out4(3, 3, 0), EnableIO(1),
            StartOutIn(0, 1, 1), EnableIO(0),   DataLines(4)};
}
std::vector<Bytes> TwoPulseBurn(int v) {
    // Must match LearnSequences step by step, since the comparison covers the order too. The
    // voltage appears twice, once for each pulse.
    return {Out4(3, 3, 0),    DsdSpec(40, 110), EnableIO(1),      StartOutIn(0, 1, 1),
            Out4(3, 3, 0),    Delay(16037),     ProgVoltage(v),   Pin4(1),
            Delay(18433),     ProgVoltage(130), Delay(5000),      Pin4(0),
            ProgVoltage(142), Delay(5000),      Supply(171),      Delay(5000),
            Supply(255),      Delay(5000),      Pin4(1),          Supply(177),
            ProgVoltage(v),   Delay(18433),     ProgVoltage(130), DataLines(4),
            Delay(9000),      Pin4(0),          EnableIO(0)};
}
std::vector<Bytes> OnePulseBurn(int v) {
    // The voltage appears once here, followed by the drop to 130.
    return {Threshold(104), Out4(3, 3, 0), EnableIO(1),  StartOutIn(0, 1, 1), Delay(1843),
            ProgVoltage(v), Pin4(1),       Delay(24885), ProgVoltage(130),    Pin4(0)};
}

// A learned sequence without the frames' sums.
std::vector<Bytes> Learned(const sim::zapryx::Box& box, int n) {
    // Stays empty for a number the box was not taught, so the comparison fails instead of reading
    // a missing sequence.
    std::vector<Bytes> out;
    if (auto s = box.sequence(n))
        for (Bytes f : *s) {
            // The last byte of a stored frame is its sum, which the expected frames do not have.
            f.pop_back();
            out.push_back(std::move(f));
        }
    return out;
}

class VrlZapryxComponent : public Rig {
protected:
    void SetUp() override {
        // The rig comes first, since the component is created on top of it. A failed assertion
        // here keeps the test body from running without a programmer.
        Rig::SetUp();
        ASSERT_TRUE(Create());
    }
};

TEST_F(VrlZapryxComponent, IsRegisteredWithItsValues) {
    const std::string clsid = com::FormatGuid(vrlzapryx::CLSID_Programmer);
    const std::string appid = com::FormatGuid(vrlzapryx::APPID_VrlZapryx);
    const auto hkcr = registry::Root::ClassesRoot;
    const std::string listed = "SOFTWARE\\Vantrel\\Brovik\\Programmers\\" + clsid;
    // Each row gives the root, path, value name and expected text. The first two rows form a
    // chain: the version-independent ID leads to the versioned one, and that leads to the class
    // ID.
    const std::vector<std::tuple<registry::Root, std::string, const char*, std::string>> keys{
        {hkcr, "VrlZapryx.Programmer.1\\CLSID", "", clsid},
        {hkcr, "VrlZapryx.Programmer\\CurVer", "", "VrlZapryx.Programmer.1"},
        {hkcr, "CLSID\\" + clsid + "\\TypeLib", "", com::FormatGuid(vrlzapryx::LIBID_VrlZapryx)},
        {hkcr, "CLSID\\" + clsid + "\\Brovik Catalog Info", "Name", "VrlZapryx"},
        {hkcr, "CLSID\\" + clsid + "\\Brovik Catalog Info", "Title", "Standard Zapryx Component"},
        {hkcr, "CLSID\\" + clsid + "\\InprocServer32", "ThreadingModel", "Both"},
        {hkcr, "AppID\\" + appid, "", "VrlZapryx"},
        {hkcr, "AppID\\VRLZAPRYX.DLL", "AppID", appid},
        {registry::Root::LocalMachine, listed, "", "VrlZapryx"},
        {registry::Root::LocalMachine, listed, "Title", "Standard Zapryx Component"},
    };
    for (const auto& [root, path, value, expected] : keys)
        EXPECT_EQ(RegistryText(root, path, value), expected) << path << " " << value;

    // The created object must report the same name and title as the registry, and its version
    // besides.
    EXPECT_EQ(
        programmer_testing::Shown(programmer_.get()),
        (std::vector<std::string>{"VrlZapryx", "Standard Zapryx Component", "4.0.6 [01/31/2006]"}));
    // The object must answer for its own interface as well as for the shared one.
    EXPECT_TRUE(programmer_.As<IVrlZapryx>());
    EXPECT_TRUE(programmer_.As<IProgrammer2>());
}

// Log-in, versions, the supply, the six learned sequences in their order with the calls made
// before each, then the battery, IO and the user ID.
TEST_F(VrlZapryxComponent, OpenTeachesTheBoxItsSequences) {
    ASSERT_EQ(Fails(programmer_->Open(kWindow)), kOk);
    // The login is held under the window handle that was given to Open.
    EXPECT_EQ(::LoggedIn(kWindow), 1);
    EXPECT_EQ(box_->user_id(), "VRL321");

    EXPECT_EQ(Learned(*box_, 0), MeasureSequence(6));
    EXPECT_EQ(Learned(*box_, 7), MeasureSequence(4));
    EXPECT_EQ(Learned(*box_, 1), ExchangeSequence());
    // The burn voltages are the ones the transport starts with: 225, 233 and 225.
    EXPECT_EQ(Learned(*box_, 2), TwoPulseBurn(225));
    EXPECT_EQ(Learned(*box_, 5), OnePulseBurn(233));
    EXPECT_EQ(Learned(*box_, 6), TwoPulseBurn(225));

    const std::vector<Bytes> frames = Frames(*box_);
    std::vector<int> order;
    std::vector<Bytes> before;
    // Starts past the end, so the first learn frame found becomes the minimum.
    std::size_t firstLearn = frames.size();
    std::size_t lastEnd = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // 129 begins a recording and carries its number, and 130 ends one. The frame just ahead of
        // each start is kept, to show what was sent outside the recording.
        if (frames[i][0] == 129) {
            order.push_back(frames[i][1]);
            before.push_back(i > 0 ? frames[i - 1] : Bytes{});
            firstLearn = std::min(firstLearn, i);
        }
        if (frames[i][0] == 130)
            lastEnd = i;
    }
    EXPECT_EQ(order, (std::vector<int>{0, 7, 1, 2, 5, 6}));
    const Bytes ro{101, 8, 0, 8, 0, 200};
    const Bytes ext = DsdSpecExt(6, 44, 110);
    // Sequence 5 has no spec call of its own, so the frame ahead of it is the 130 that ends
    // sequence 2.
    EXPECT_EQ(before, (std::vector<Bytes>{kTimingComSpec, kTimingComSpec, ro, ext, {130}, ext}));

    // Before the first sequence: the system ID, then the lines, the supply and its enable.
    ASSERT_GE(firstLearn, 6u);
    // Takes five frames: from six before the first learn frame up to the timing spec directly
    // ahead of it, which is left out.
    const std::vector<Bytes> setUp(frames.begin() + static_cast<long>(firstLearn) - 6,
                                   frames.begin() + static_cast<long>(firstLearn) - 1);
    EXPECT_EQ(setUp,
              (std::vector<Bytes>{DataLines(4), Out4(3, 3, 0), {67, 0}, Supply(177), {72, 0}}));
    EXPECT_FALSE(FramesOf(*box_, 160).empty()) << "the versions were read";
    // Everything sent after the last recording ended, which shows that the user ID is written
    // last.
    const std::vector<Bytes> after(frames.begin() + static_cast<long>(lastEnd) + 1, frames.end());
    EXPECT_EQ(after, (std::vector<Bytes>{{68, 1}, EnableIO(0), kUserIdFrame}));
    EXPECT_EQ(SequencesRun(*box_), std::vector<int>{}) << "nothing runs at Open";

    ASSERT_EQ(Fails(programmer_->Close()), kOk);
    // Close must give up the driver's login as well, or the next Open would be turned away.
    EXPECT_EQ(::AnyLoggedIn(), 0);
}

TEST_F(VrlZapryxComponent, OpenRefusesOldFirmwareAndABoxInUse) {
    struct Case {
        const char* firmware;
        Failure expected;
    };
    const Failure oldFirmware(kOutdated, "An out of date version of the Zapryx firmware is "
                                         "installed.  This software requires version 2.20");
    // The versions are compared as numbers: 10 passes although it sorts before 2.2 as text. A text
    // that is no number counts as 0 and is refused as old.
    for (const Case& c :
         {Case{"2.19", oldFirmware}, Case{"1.99", oldFirmware}, Case{"", oldFirmware},
          Case{"x", oldFirmware}, Case{"nan", oldFirmware}, Case{"inf", oldFirmware},
          Case{"2.20", kOk}, Case{"2.2", kOk}, Case{"10", kOk}}) {
        SCOPED_TRACE(c.firmware);
        sim::zapryx::BoxIdentity id;
        id.firmware = c.firmware;
        // Must be in place before Open, which reads the versions.
        box_->set_identity(id);
        EXPECT_EQ(Fails(programmer_->Open(kWindow)), c.expected);
        EXPECT_EQ(::AnyLoggedIn(), c.expected == kOk ? 1 : 0) << "a failed Open logs out";
        // Frees the driver for the next case. After a refused Open there is nothing left to close,
        // so the result is not looked at.
        programmer_->Close();
    }

    // Another program holds the driver.
    ASSERT_EQ(::Login(77), 1);
    // The login above uses another handle, so Open stops at AnyLoggedIn before it tries a login of
    // its own.
    EXPECT_EQ(Fails(programmer_->Open(kWindow)),
              Failure(kGeneral, "A Zapryx error occurred.  Please unplug the Zapryx, plug it "
                                "back in again, and retry."));
}

// A box refusing a call of the set-up, and a box gone silent under an open component: the
// driver's code and its text.
TEST_F(VrlZapryxComponent, AFailingDriverCallIsReportedWithItsCodeAndText) {
    // The next frame that begins with 75 is answered with error 99, so SetUp fails after the
    // version checks have passed.
    box_->refuse_next(75, 99); // the supply
    EXPECT_EQ(Fails(programmer_->Open(kWindow)),
              Failure(kGeneral, "Zapryx Error 99:  The Zapryx box refused the command."));
    EXPECT_EQ(::AnyLoggedIn(), 0);

    // Refused while a sequence is recorded: the recording is ended, so the next Open works.
    box_->refuse_next(135, 99); // the first delay of sequence 0
    // The refused delay belongs to a recording in progress, so SetUp has to end that recording
    // before Open logs out.
    EXPECT_EQ(Fails(programmer_->Open(kWindow)),
              Failure(kGeneral, "Zapryx Error 99:  The Zapryx box refused the command."));
    EXPECT_EQ(::AnyLoggedIn(), 0);

    IdentityDevice chip({0x09});
    Attach(&chip, nullptr);
    ASSERT_EQ(Fails(programmer_->Open(kWindow)), kOk);
    // The sequence is complete again, with nothing left over from the broken recording.
    EXPECT_EQ(Learned(*box_, 0), MeasureSequence(6));
    box_->set_silent(true);
    // The box was opened and taught before it fell silent, so the failure comes from the operation
    // and carries the driver's code 200 with its text.
    EXPECT_EQ(WhichChip(fLeft), "failed: Zapryx Error 200:  The Zapryx box does not answer. "
                                "Check that it is connected and switched on.");
    box_->set_silent(false);
    // No Close comes before this: Open closes the old session itself and drops the result.
    ASSERT_EQ(Fails(programmer_->Open(kWindow)), kOk) << "a new Open recovers";
    EXPECT_EQ(WhichChip(fLeft), "KP2931");
}

TEST_F(VrlZapryxComponent, AnotherClientsUserIdStopsEveryOperation) {
    IdentityDevice chip({0x09});
    Attach(&chip, nullptr);
    ASSERT_EQ(Fails(programmer_->Open(kWindow)), kOk);
    // Shows that the chip can be reached before the ID changes, so the failure below comes from
    // the ID.
    EXPECT_EQ(WhichChip(fLeft), "KP2931");

    ASSERT_EQ(::SetZapryxUserID("TELVX1"), 1); // another client of the driver
    // 128 is the frame that runs a sequence, so an unchanged count means that none ran.
    const std::size_t exchanges = FramesOf(*box_, 128).size();
    const Failure changed(kGeneral, "The Zapryx User ID has been changed by another "
                                    "application.  The Zapryx will have to be closed and "
                                    "re-opened before proceeding.");
    ComPtr<IControllerInfo> info;
    com::Bstr none("");
    // SelectEar reads the ID, finds TELVX1 and stops before the ear is even selected.
    EXPECT_EQ(Fails(programmer_->WhichChip(fLeft, none.get(), info.put())), changed);
    EXPECT_EQ(FramesOf(*box_, 128).size(), exchanges) << "nothing reaches the chip";
    EXPECT_EQ(box_->user_id(), "VRL321") << "the operation's end writes the ID back";

    // The component's ID is back, yet only a new Open lets it go on: the other client may have
    // changed the box's settings and sequences meanwhile.
    EXPECT_EQ(Fails(programmer_->WhichChip(fLeft, none.get(), info.put())), changed);
    // The ID in the box matches again by now; it is the flag set by the first failure that stops
    // this attempt.
    EXPECT_EQ(FramesOf(*box_, 128).size(), exchanges) << "still nothing reaches the chip";
    ASSERT_EQ(Fails(programmer_->Close()), kOk);
    // Clears the flag and teaches the sequences again, after which the same chip is found as
    // before.
    ASSERT_EQ(Fails(programmer_->Open(kWindow)), kOk);
    EXPECT_EQ(WhichChip(fLeft), "KP2931");
}

// The first reading settles it when either line is high; otherwise a second one, 25 ms later,
// must not have both below 50.
TEST_F(VrlZapryxComponent, SelectEarReadsTheLineVoltages) {
    IdentityDevice chip({0x09});
    Attach(&chip, nullptr);
    ASSERT_EQ(Fails(programmer_->Open(kWindow)), kOk);
    struct Case {
        std::array<std::uint8_t, 3> volts;
        std::size_t readings;
        bool found;
    };
    // The cases sit on both sides of each limit: 135 settles it at once, 134 needs a second
    // reading, 50 still passes that one and 49 does not. The 255 shows that the third value is
    // ignored.
    for (const Case& c :
         {Case{{135, 0, 0}, 1, true}, Case{{0, 135, 0}, 1, true}, Case{{134, 134, 0}, 2, true},
          Case{{50, 0, 0}, 2, true}, Case{{0, 50, 0}, 2, true}, Case{{49, 49, 255}, 2, false}}) {
        SCOPED_TRACE(std::to_string(c.volts[0]) + "/" + std::to_string(c.volts[1]));
        box_->set_io_voltage(c.volts);
        const std::size_t before = FramesOf(*box_, 32).size();
        const std::string found = WhichChip(fLeft);
        // Frame 32 reads the voltages, and the log grows over the whole test, so the difference
        // gives the readings of this case alone.
        const std::size_t readings = FramesOf(*box_, 32).size() - before;
        EXPECT_EQ(readings, c.readings);
        EXPECT_EQ(found, c.found ? "KP2931" : "failed: No device was detected.");
    }
    box_->set_io_voltage({0, 0, 0});
    ComPtr<IControllerInfo> info;
    com::Bstr none("");
    // The loop compared only the text; this checks the result code that goes with it.
    EXPECT_EQ(Fails(programmer_->WhichChip(fLeft, none.get(), info.put())),
              Failure(kTiming, "No device was detected."));
}

// Sequence 0 (mode 6) stands when the chip answers as a part clocked that way; anything else
// is measured again with sequence 7 in mode 4.
TEST_F(VrlZapryxComponent, MeasureTimingChoosesTheModeByTheFirstByte) {
    ASSERT_EQ(Fails(programmer_->Open(kWindow)), kOk);
    struct Case {
        std::uint8_t first;
        bool mode6;
    };
    // The accepted values are set against close neighbours: 0x6F and 0x80 lie just outside the
    // range 0x70 to 0x7F, and 0xD3 is next to 0xD2.
    for (const Case& c :
         {Case{0x09, true}, Case{0x35, true}, Case{0x70, true}, Case{0x7F, true}, Case{0xD2, true},
          Case{0x6F, false}, Case{0x80, false}, Case{0xD3, false}, Case{0x00, false}}) {
        SCOPED_TRACE(static_cast<int>(c.first));
        IdentityDevice chip({c.first});
        Attach(&chip, nullptr);
        // The box's log is not cleared between cases, so each case remembers where its own part
        // begins.
        const std::size_t seen = SequencesRun(*box_).size();
        const std::size_t specs = FramesOf(*box_, 102).size();
        WhichChip(fLeft);
        const std::vector<int> all = SequencesRun(*box_);
        const std::vector<int> run(all.begin() + static_cast<long>(seen), all.end());
        ASSERT_GE(run.size(), 2u);
        EXPECT_EQ(run[0], 0);
        EXPECT_EQ(run[1], 1) << "the first byte is read after sequence 0";
        if (c.mode6)
            EXPECT_EQ(std::count(run.begin(), run.end(), 7), 0);
        else
            EXPECT_EQ(run[2], 7);
        // Every exchange after the choice uses its mode.
        const std::vector<Bytes> ext = FramesOf(*box_, 102);
        // More than one new spec frame is needed: the first belongs to reading the first byte,
        // which is done in mode 6 either way, so only a later one shows the choice.
        ASSERT_GT(ext.size(), specs + 1);
        EXPECT_EQ(ext.back()[1], c.mode6 ? 6 : 4);
        // The chip is destroyed at the end of this pass, so the box must let go of it first.
        Attach(nullptr, nullptr);
    }

    // The measured count becomes the ear's timing spec: (count - 25) / 6.
    IdentityDevice chip({0x09}, 50000);
    Attach(&chip, nullptr);
    WhichChip(fLeft);
    // The simulator's own count for this clock supplies the expected value, so no measured figure
    // is written into the test.
    const int count = sim::zapryx::SdaInstrument::CountForClock(50000);
    const std::vector<Bytes> specs = FramesOf(*box_, 86);
    ASSERT_FALSE(specs.empty());
    // Frame 86 carries the timing spec, and the last one sent must hold the computed value as a
    // word.
    EXPECT_EQ(specs.back(), (Bytes{86, Hi((count - 25) / 6), Lo((count - 25) / 6)}));

    // Sequence 0 refused by the box: measured again with sequence 7, and the refusal leaves no
    // error object behind the success.
    box_->refuse_next(128, 99);
    (void)testsupport::TakeError();
    EXPECT_EQ(WhichChip(fLeft), "KP2931");
    EXPECT_FALSE(testsupport::TakeError().present);
    // Mode 4 is used although 0x09 is a mode 6 answer: once the first measurement has failed, the
    // first byte is not asked for.
    EXPECT_EQ(FramesOf(*box_, 102).back()[1], 4);

    Attach(nullptr, nullptr);
    // A line that reads high with nothing answering: sequence 0 measures nothing, so sequence 7
    // is tried in mode 4 before the ear is given up, and no byte is read in between.
    box_->set_io_voltage({200, 200, 0});
    const std::size_t seen = SequencesRun(*box_).size();
    ComPtr<IControllerInfo> info;
    com::Bstr none("");
    // Readings of 200 pass SelectEar at once, so the failure has to come from Measure, which gets
    // no bits back.
    EXPECT_EQ(Fails(programmer_->WhichChip(fLeft, none.get(), info.put())),
              Failure(kTiming, "No device was detected."));
    const std::vector<int> all = SequencesRun(*box_);
    EXPECT_EQ(std::vector<int>(all.begin() + static_cast<long>(seen), all.end()),
              (std::vector<int>{0, 7}));
}

TEST_F(VrlZapryxComponent, VoltagesSetAfterOpenWaitForTheNextOpen) {
    ASSERT_EQ(Fails(programmer_->Open(kWindow)), kOk);
    ASSERT_EQ(programmer_->SetKR6604ProgrammingVoltage(201), S_OK);
    ASSERT_EQ(programmer_->SetKP2931ProgrammingVoltage(202), S_OK);
    ASSERT_EQ(programmer_->SetKP2938ProgrammingVoltage(203), S_OK);
    // The box keeps what was recorded at Open; the setters changed only the values held in the
    // component.
    EXPECT_EQ(Learned(*box_, 2), TwoPulseBurn(225));
    EXPECT_EQ(Learned(*box_, 5), OnePulseBurn(233));
    EXPECT_EQ(Learned(*box_, 6), TwoPulseBurn(225));

    ASSERT_EQ(Fails(programmer_->Close()), kOk);
    ASSERT_EQ(Fails(programmer_->Open(kWindow)), kOk);
    // Three different values show that each setter reaches its own sequence and no other.
    EXPECT_EQ(Learned(*box_, 2), TwoPulseBurn(201));
    EXPECT_EQ(Learned(*box_, 5), OnePulseBurn(202));
    EXPECT_EQ(Learned(*box_, 6), TwoPulseBurn(203));
}

// Each analog part is burned with its own sequence, carrying the voltage the last Open taught
// the box; a write runs the exchange sequence.
TEST_F(VrlZapryxComponent, BurnsEachAnalogPartWithItsSequence) {
    using simcontrollers::AnalogChipKind;
    struct Case {
        AnalogChipKind kind;
        const char* name;
        SHORT memory;
        int sequence;
    };
    // Each row gives the part, its name, the memory to use and the sequence its burn must run.
    for (const Case& c : {Case{AnalogChipKind::KR6604, "KR6604", 1, 2},
                          Case{AnalogChipKind::KP2931, "KP2931", 0, 5},
                          Case{AnalogChipKind::KP2938, "KP2938", 2, 6}}) {
        SCOPED_TRACE(c.name);
        simcontrollers::VirtualAnalogChip chip(c.kind);
        Attach(&chip, nullptr);
        ASSERT_EQ(Fails(programmer_->Open(kWindow)), kOk);
        // Changed after Open: only the next Open teaches it.
        ASSERT_EQ(programmer_->SetKP2931ProgrammingVoltage(200), S_OK);
        ASSERT_EQ(WhichChip(fLeft), c.name);
        ComPtr<IMemory> control;
        LONG result = 0;
        ASSERT_EQ(Fails(programmer_->Init(fLeft, control.put(), &result)), kOk);
        // This value makes a round trip: Read fetches it into mem, and the burn must then leave
        // the same 0x5 in the part.
        chip.set_live(c.memory, 0x5);
        ComPtr<IMemory> mem;
        ASSERT_EQ(Fails(programmer_->Read(fLeft, c.memory, mem.put())), kOk);

        std::size_t seen = SequencesRun(*box_).size();
        ASSERT_EQ(Fails(programmer_->Write(fLeft, c.memory, mem.get())), kOk);
        std::vector<int> run = SequencesRun(*box_);
        const std::vector<int> written(run.begin() + static_cast<long>(seen), run.end());
        EXPECT_FALSE(written.empty());
        // Every sequence run by the write is number 1, so no burn pulse was sent, and the next
        // check finds the part still blank.
        EXPECT_EQ(std::count(written.begin(), written.end(), 1), static_cast<long>(written.size()));
        EXPECT_EQ(chip.burned(c.memory), 0u);

        seen = run.size();
        ASSERT_EQ(Fails(programmer_->Burn(fLeft, c.memory, mem.get(), VARIANT_FALSE)), kOk);
        run = SequencesRun(*box_);
        const std::vector<int> burned(run.begin() + static_cast<long>(seen), run.end());
        // Exactly one run is expected, since another would pulse the part again. Other sequences
        // may run beside it.
        EXPECT_EQ(std::count(burned.begin(), burned.end(), c.sequence), 1);
        EXPECT_EQ(chip.burned(c.memory), 0x5u);
        // Still 233 and not the 200 set after Open, in each of the three passes.
        EXPECT_EQ(Learned(*box_, 5), OnePulseBurn(233));

        ASSERT_EQ(Fails(programmer_->Close()), kOk);
        // Put back for the next pass, whose Open would otherwise teach 200 and break the check
        // above.
        ASSERT_EQ(programmer_->SetKP2931ProgrammingVoltage(233), S_OK);
        Attach(nullptr, nullptr);
    }
}

TEST_F(VrlZapryxComponent, Pin5VoltageNeedsAnOpenBox) {
    // The raw code is compared here because the whole error object is wanted: TakeError also gives
    // the source and the interface.
    EXPECT_EQ(static_cast<std::uint32_t>(programmer_->SetPin5Voltage(190)), 0x800405F0u);
    const testsupport::ErrorObject e = testsupport::TakeError();
    ASSERT_TRUE(e.present);
    EXPECT_EQ(e.description, "The programming box has not been opened (using Open).");
    EXPECT_EQ(e.source, "VrlZapryx.Programmer.1");
    // The error object names IProgrammer, although the method belongs to IVrlZapryx.
    EXPECT_TRUE(e.iid == IProgrammer::iid);
    EXPECT_TRUE(FramesOf(*box_, 75).empty());

    ASSERT_EQ(Fails(programmer_->Open(kWindow)), kOk);
    // A foreign ID makes the write-back visible; without it the last check would pass even if
    // nothing was written.
    ASSERT_EQ(::SetZapryxUserID("OTHER1"), 1);
    const std::size_t before = Frames(*box_).size();
    ASSERT_EQ(Fails(programmer_->SetPin5Voltage(190)), kOk);
    const std::vector<Bytes> frames = Frames(*box_);
    // Exactly two frames: the voltage is set without reading the ID or selecting an ear.
    EXPECT_EQ(std::vector<Bytes>(frames.begin() + static_cast<long>(before), frames.end()),
              (std::vector<Bytes>{Supply(190), kUserIdFrame}));
    EXPECT_EQ(box_->user_id(), "VRL321");

    ASSERT_EQ(Fails(programmer_->Close()), kOk);
    // After Close the component refuses again, just as it did before the first Open.
    EXPECT_EQ(Fails(programmer_->SetPin5Voltage(190)),
              Failure(kRange, "The programming box has not been opened (using Open)."));
}

// A KM7049 through the box: identified, initialised, read, written, burned and switched as
// through any other box.
TEST_F(VrlZapryxComponent, DrivesAKM7049ThroughEveryOperation) {
    auto filled = [](std::uint8_t seed) {
        // Bytes count up from the seed, so a shifted or swapped byte shows. The read, write and
        // burn use the seeds 0x10, 0x40 and 0x80, which keeps their pages apart.
        simcontrollers::Page p{};
        for (std::size_t i = 0; i < p.size(); ++i)
            p[i] = static_cast<std::uint8_t>(seed + i);
        return p;
    };
    auto bytes = [](const simcontrollers::Page& p) { return Bytes(p.begin(), p.end()); };
    KM7049Config config;
    config.identity.serial = 4321;
    config.valid = {true, false, true, false};
    VirtualKM7049 left(config);
    VirtualKM7049 right;
    left.set_rom(32, filled(0x10)); // page 0 of program 2
    Attach(&left, &right);
    ASSERT_EQ(Fails(programmer_->Open(kWindow)), kOk);
    EXPECT_EQ(WhichChip(fLeft), "KM7049");
    // A chip on each side shows that both ears can be selected; the steps after this use the left
    // one.
    EXPECT_EQ(WhichChip(fRight), "KM7049");
    ComPtr<IMemory> control;
    LONG result = 0;
    ASSERT_EQ(Fails(programmer_->Init(fLeft, control.put(), &result)), kOk);

    ComPtr<IMemory2> read = Empty(fLeft, 2);
    Add(read.get(), 6, 8, false);
    IMemory* in_out = read.As<IMemory>().get();
    ASSERT_EQ(Fails(programmer_->ReadEx(fLeft, 2, &in_out)), kOk);
    // The block was added without data, so the pattern can only have come from the chip's ROM.
    EXPECT_EQ(Data(read.get(), 0), bytes(filled(0x10)));

    ComPtr<IMemory2> write = Empty(fLeft, 2);
    Add(write.get(), 6, 16, false, bytes(filled(0x40)));
    ASSERT_EQ(Fails(programmer_->Write(fLeft, 2, write.As<IMemory>().get())), kOk);
    // A write lands in the chip's registers, while the burn below changes the ROM.
    EXPECT_EQ(left.registers(0), filled(0x40));

    ComPtr<IMemory2> burn = Empty(fLeft, 2);
    Add(burn.get(), 6, 8, false, bytes(filled(0x80)));
    ASSERT_EQ(Fails(programmer_->Burn(fLeft, 2, burn.As<IMemory>().get(), VARIANT_TRUE)), kOk);
    // The same page that was read above now holds the burned pattern in place of the first one.
    EXPECT_EQ(left.rom(32), filled(0x80));

    ASSERT_EQ(Fails(programmer_->SwitchToMemory(fLeft, 2)), kOk);
    EXPECT_EQ(left.running_program(), 2);
    EXPECT_EQ(box_->user_id(), "VRL321");
    const std::vector<int> run = SequencesRun(*box_);
    // Counts the runs of any sequence other than 0 and 1, over the whole test from the first
    // identification to the last switch.
    EXPECT_EQ(std::count_if(run.begin(), run.end(), [](int n) { return n != 0 && n != 1; }), 0)
        << "a DSP part is measured in mode 6 and burned with the exchange sequence";
}

} // namespace
} // namespace vrlzapryx_test
