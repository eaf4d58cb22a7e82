// The USB transport on its own, over the virtual USB box: timing bands, pauses, the guard
// against analog burns, and what a box that stops answering, dies or is unplugged gives.
#include <functional>
#include <map>

#include <unistd.h>

#include "com/errorinfo.h"
#include "fixture.h"
#include "programmer/errors.h"

namespace {

using testsupport::Fails;
using testsupport::Failure;
using vrlusb::UsbTextOf;
using vrlusb_test::UsbStore;

// Text 9 is the timing failure; every other text is a general failure.
Failure Coded(int text) {
    // The text comes from UsbTextOf itself, so a changed wording would still match here; the
    // literal wordings and codes are held by the EachTextWithItsCode test below.
    return Failure(text == vrlusb::kTextTiming ? 0x800405EDu : 0x800405EFu,
                   std::string(UsbTextOf(text)));
}

// The bytes of a block that are not zero, by offset.
std::map<int, int> NonZero(const std::array<std::uint8_t, 74>& block) {
    // Leaving out the zeros keeps the expected tables short without weakening them: a stray byte
    // shows up as an extra key and a lost one as a missing key, so comparing two maps checks all
    // 74 bytes.
    std::map<int, int> out;
    for (int i = 0; i < 74; ++i) {
        if (block[static_cast<std::size_t>(i)] != 0)
            out[i] = block[static_cast<std::size_t>(i)];
    }
    return out;
}

// The measurement block: bytes 1..71 and 73 filled with 0x21.
std::map<int, int> Measure(int code, int parameter) {
    // Offsets 0, 72 and 73 are set here and the loop fills the 71 between them, so the two never
    // overlap.
    std::map<int, int> out{{0, code}, {72, parameter}, {73, 0x21}};
    for (int i = 1; i <= 71; ++i)
        out[i] = 0x21;
    return out;
}

// Fixture for the transport without the COM component on top. The transport sits in an optional so
// that a test can drop it, change the bus or the settings, and build a fresh one; tables of faults
// do this for each case so that no state carries over.
class VrlUsbTransport : public UsbStore {
protected:
    // The base goes first: the "Transport" setting, the empty bus and the virtual clock must be in
    // place before a transport is built.
    void SetUp() override {
        UsbStore::SetUp();
        transport_.emplace();
        transport_->SetErrorSource(vrlusb::kProgId);
    }
    // The reverse order of SetUp: the transport goes while the boxes still exist, then the base
    // detaches the devices and empties the bus. chip_ is destroyed later, with the fixture, when
    // no box on the bus points to it any more.
    void TearDown() override {
        transport_.reset();
        UsbStore::TearDown();
    }
    // A box with a part on the right only, opened.
    std::shared_ptr<simusb::VirtualUsbBox> OpenBox(double clock_hz = 200000) {
        // Side 1 is the one the tests address as fRight; side 0 stays empty, which the tests use
        // as the ear where nothing answers. The 7 given to Open is the window handle that the
        // owner lock test reads back from the registry. A test that calls this a second time
        // clears the bus first, so that Open can find only the new box.
        simcontrollers::KM7049Config cfg;
        cfg.clock_hz = clock_hz;
        chip_.emplace(cfg);
        auto box = bus_->AddBox();
        box->Attach(1, &*chip_);
        EXPECT_EQ(Fails(transport_->Open(7)), Failure(S_OK, "(succeeded)"));
        return box;
    }

    // Kept in the fixture because Attach is given a plain pointer: the chip has to outlive the
    // exchanges of the box it is attached to.
    std::optional<simcontrollers::VirtualKM7049> chip_;
    std::optional<vrlusb::UsbBoxTransport> transport_;
};

// TimingBand is a free function, so this test needs neither box nor registry. It maps a clock
// figure to a pair h and l, or to nothing when the figure lies in no band.
TEST(VrlUsbTiming, NineBandsWithExclusiveBounds) {
    struct Case {
        std::int32_t g;
        std::optional<std::pair<int, int>> values;
    };
    // The empty results are of two kinds: figures exactly on a bound, such as 3600, 4400, 211200
    // and 281600, and 20000, which falls in the gap between the band ending at 17600 and the one
    // starting at 28800.
    const std::vector<Case> cases = {
        {3600, std::nullopt},   {3601, {{150, 350}}}, {4399, {{150, 350}}},   {4400, std::nullopt},
        {8000, {{100, 145}}},   {12000, {{77, 110}}}, {16000, {{55, 76}}},    {20000, std::nullopt},
        {32000, {{25, 38}}},    {64000, {{10, 19}}},  {128000, {{2, 9}}},     {200000, {{1, 3}}},
        {211200, std::nullopt}, {256000, {{0, 1}}},   {281600, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto v = vrlusb::TimingBand(c.g);
        // An ASSERT, because the checks below dereference c.values whenever v is set.
        ASSERT_EQ(v.has_value(), c.values.has_value()) << c.g;
        if (v) {
            EXPECT_EQ(v->h, c.values->first) << c.g;
            EXPECT_EQ(v->l, c.values->second) << c.g;
        }
    }
    // Both edges of every band: the bounds themselves lie outside.
    struct Row {
        std::int32_t above, below;
        int h, l;
    };
    // Each pair of bounds lies ten percent either side of a centre: 4000 gives 3600 and 4400,
    // 192000 gives 172800 and 211200. A new band has to leave the bounds of its neighbours outside
    // it, or the checks below fail.
    const Row rows[] = {
        {3600, 4400, 150, 350}, {7200, 8800, 100, 145}, {10800, 13200, 77, 110},
        {14400, 17600, 55, 76}, {28800, 35200, 25, 38}, {57600, 70400, 10, 19},
        {115200, 140800, 2, 9}, {172800, 211200, 1, 3}, {230400, 281600, 0, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.above);
        EXPECT_FALSE(vrlusb::TimingBand(r.above));
        EXPECT_FALSE(vrlusb::TimingBand(r.below));
        // The first and the last whole number inside the band, for example 3601 and 4399, must
        // both give the band's pair.
        for (std::int32_t g : {r.above + 1, r.below - 1}) {
            const auto v = vrlusb::TimingBand(g);
            ASSERT_TRUE(v) << g;
            EXPECT_EQ(v->h, r.h) << g;
            EXPECT_EQ(v->l, r.l) << g;
        }
    }
}

TEST(VrlUsbTexts, EachTextWithItsCode) {
    // The wordings are compared character by character, including the line breaks, tabs and runs
    // of spaces inside them, so tidying the whitespace of a text breaks this test.
    const std::map<int, std::string> texts = {
        {0, "The USB programmer is already being used by another application."},
        {1, "Communication error in reading from connected device. Please check connections and "
            "try again.\n\n\t If you are using an analog part, it is not supported by this "
            "programmer"},
        {3, "No device was detected."},
        {5, "An error occurred and the USB could not reset. Please disconnect and reconnect the "
            "USB, then try again."},
        {6, "The DSP Programmer was not found"},
        {7, "Warning: the DSP Programmer has been unplugged since the last communication. "
            "\n\n        The accuracy of further communication cannot be guaranteed. \n\t\t     "
            "Reopen the device to proceed."},
        {8, "The DSP Programmer could not be opened."},
        {9, "The timing of the connected part has been set out of range. \n Further "
            "communication will only be possible with a Zapryx."},
        {10, "The DSP Programmer cannot burn to programmable analog devices."},
        {11, "The DSP Programmer cannot accept the number of bytes that was sent."},
        {12, "The DSP Programmer was not synchronized with the connected device."},
        {13, "Communication error in writing to connected device. Please check connections and "
             "try again.\n\n\t If you are using an analog part, it is not supported by this "
             "programmer"},
        {14, "Error occurred in locating DSP Programmer. Please check connections and drivers "
             "and try again."},
    };
    // The loop also visits numbers that have no text: 2, 4 and 15 are absent from the map and must
    // give an empty string.
    for (int n = 0; n <= 15; ++n) {
        SCOPED_TRACE(n);
        const auto it = texts.find(n);
        EXPECT_EQ(UsbTextOf(n), it == texts.end() ? std::string() : it->second);
        if (it != texts.end()) {
            // The cast is there because an HRESULT is signed while the expected codes are unsigned
            // literals. Numbers without a text are not held to any code.
            EXPECT_EQ(static_cast<std::uint32_t>(vrlusb::UsbTextCode(n)),
                      n == 9 ? 0x800405EDu : 0x800405EFu);
        }
    }
}

// Follows one measurement to its effect on the box: the default 200000 clock lies between 172800
// and 211200, so the box must end up with the pair 1 and 3 for the right side.
TEST_F(VrlUsbTransport, MeasuresThePeriodAndSetsTheBandsValues) {
    auto box = OpenBox();
    LONG period = 0;
    ASSERT_EQ(Fails(transport_->MeasureTiming(fRight, &period)), Failure(S_OK, "(succeeded)"));
    EXPECT_EQ(period, 20); // counts 600 and 1200: f = 20, g = 200000
    EXPECT_EQ(box->timing(1), (std::array<std::uint16_t, 2>{1, 3}));
    // A part whose clock lies in no band, and a side with nothing that answers.
    transport_.reset();
    // Without this the first box, whose clock is in a band, would still be there for the new
    // transport to find.
    bus_->Clear();
    transport_.emplace();
    OpenBox(1024000);
    // 1024000 is far above 281600, the highest bound, so no pair can be chosen.
    EXPECT_EQ(Fails(transport_->MeasureTiming(fRight, &period)), Coded(vrlusb::kTextTiming));
    // The empty side gives the same timing text when it is measured, but SelectEar on that side
    // reports that no device was detected. The two calls must not be made to agree.
    EXPECT_EQ(Fails(transport_->MeasureTiming(fLeft, &period)), Coded(vrlusb::kTextTiming));
    EXPECT_EQ(Fails(transport_->SelectEar(fLeft)), Coded(vrlusb::kTextNoDevice));
}

// Covers the three outcomes of WriteBits: a write followed by a pause, a burn refused because of
// the chip type, and a length refused as too long. Refusals have to come before any traffic and
// cost no time.
TEST_F(VrlUsbTransport, WritesPauseByTheirLengthAndAnalogBurnsAreRefused) {
    auto box = OpenBox();
    struct Case {
        int bytes;
        bool burn;
        int chip;
        std::optional<int> text;
        int pause_ms;
    };
    // The pause steps from 15 to 25 ms between 66 and 67 bytes. Chip types 1 and 7 are refused
    // only as burns of this table, while 6 goes through; 67 bytes still fit a block and 70 do not.
    const std::vector<Case> cases = {
        {66, false, 0, std::nullopt, 15},          {67, false, 0, std::nullopt, 25},
        {35, true, 7, vrlusb::kTextAnalogBurn, 0}, {35, true, 1, vrlusb::kTextAnalogBurn, 0},
        {35, true, 6, std::nullopt, 15},           {70, false, 0, vrlusb::kTextByteCount, 0},
    };
    // Both buffers are longer than the largest case, 70 bytes, so even the refused length stays
    // within them.
    std::vector<std::uint8_t> out(80, 0);
    std::vector<std::uint8_t> in(80, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const std::size_t before = box->commands().size();
        // The time is read from the virtual clock, so the pause can be compared exactly rather
        // than within a tolerance.
        const timing::TimePoint start = timing::now();
        const HRESULT hr =
            transport_->WriteBits(fRight, out.data(), in.data(), 24, 8 * c.bytes, c.burn, c.chip);
        if (c.text) {
            EXPECT_EQ(Fails(hr), Coded(*c.text));
            EXPECT_EQ(box->commands().size(), before); // nothing went to the box
        } else {
            EXPECT_EQ(Fails(hr), Failure(S_OK, "(succeeded)"));
            ASSERT_EQ(box->commands().size(), before + 1);
            const auto block = box->commands().back().block;
            EXPECT_EQ(block[0], 2);
            // The length is passed in bits and arrives in bytes: 67 bytes go in as 536 bits and
            // offset 71 holds 67.
            EXPECT_EQ(block[71], c.bytes);
            EXPECT_EQ(block[72], 255);
        }
        EXPECT_EQ(timing::now() - start, timing::Milliseconds(c.pause_ms));
    }
}

TEST_F(VrlUsbTransport, OpenSaysWhyNoBoxCanBeHad) {
    // An empty bus gives "not found", whereas a box that is present but cannot be examined, or a
    // library that cannot be loaded, gives the "locating" text.
    EXPECT_EQ(Fails(transport_->Open(7)), Coded(vrlusb::kTextNotFound));
    EXPECT_FALSE(transport_->IsOpen());
    auto box = bus_->AddBox();
    // The fault strikes once: the same box is still on the bus when the later Open succeeds.
    box->InjectFault({simusb::BoxFault::DescriptorFails, 0, 1});
    EXPECT_EQ(Fails(transport_->Open(7)), Coded(vrlusb::kTextLocating));
    bus_->AddOtherDevice(0x1234, 0x5678); // not a box: passed over
    ASSERT_EQ(Fails(transport_->Open(7)), Failure(S_OK, "(succeeded)"));
    EXPECT_EQ(transport_->DevicePath(), "\\\\.\\Ezusb-0");
    // A missing transport library: the box cannot be located.
    transport_.reset();
    // The working box is still on the bus, so the failure that follows can only come from the
    // library setting. The old transport is dropped first and the new one built after the change.
    SetUsbText("Transport", testsupport::BinDir() + "/libmissing.so");
    transport_.emplace();
    EXPECT_EQ(Fails(transport_->Open(7)), Coded(vrlusb::kTextLocating));
}

TEST_F(VrlUsbTransport, ReadsThatGetNoAnswerRecoverTheBox) {
    struct Case {
        simusb::BoxFault fault;
        int text;
        int resets;
    };
    // Only a box that stops answering is brought back, with one reset. A dead one ends in the
    // reset text with no reset counted, and an unplugged box or a plain read error is reported
    // without any attempt at recovery.
    const std::vector<Case> cases = {
        {simusb::BoxFault::StopsAnswering, vrlusb::kTextReadFailed, 1},
        {simusb::BoxFault::Dead, vrlusb::kTextResetFailed, 0},
        {simusb::BoxFault::Unplugged, vrlusb::kTextUnplugged, 0},
        {simusb::BoxFault::ReadFails, vrlusb::kTextReadFailed, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        transport_.reset();
        bus_->Clear();
        transport_.emplace();
        auto box = OpenBox();
        box->InjectFault({c.fault, 0, 1});
        std::uint8_t command[3] = {0xA0, 0x00, 0x0B};
        std::uint8_t reply[3] = {};
        const timing::TimePoint start = timing::now();
        EXPECT_EQ(Fails(transport_->ExchangeBits(fRight, command, reply, 24, 24)), Coded(c.text));
        // Silence costs virtual time: 5000 ms for the box that recovers and 10000 ms for the dead
        // one. The other two faults are known at once.
        const bool waited =
            c.fault == simusb::BoxFault::StopsAnswering || c.fault == simusb::BoxFault::Dead;
        EXPECT_EQ(
            timing::now() - start,
            timing::Milliseconds(waited ? (c.fault == simusb::BoxFault::Dead ? 10000 : 5000) : 0));
        EXPECT_EQ(box->resets(), c.resets);
        if (c.fault == simusb::BoxFault::StopsAnswering) {
            EXPECT_EQ(box->recovery_writes(), std::vector<int>{64});
            // The box answers again.
            EXPECT_EQ(Fails(transport_->ExchangeBits(fRight, command, reply, 24, 24)),
                      Failure(S_OK, "(succeeded)"));
            EXPECT_EQ(reply[0], 0xD2);
        }
    }
}

TEST_F(VrlUsbTransport, EachOperationSendsItsBlock) {
    auto box = OpenBox();
    // None of these bytes is zero, so NonZero shows each one that was sent and the tables reveal
    // exactly how many were copied into the block.
    const std::uint8_t sda[5] = {0xA5, 0x01, 0x80, 0x44, 0x55};
    std::uint8_t reply[16] = {};
    LONG period = 0;
    struct Case {
        const char* name;
        std::function<HRESULT()> call;
        std::vector<std::map<int, int>> blocks;
    };
    // Offset 0 tells operation and side: for selecting, data and measuring the left code is the
    // right one plus ten. Bits are rounded up to bytes: an exchange of 20 bits out and 9 in puts
    // 2, the reply length, at offset 71 and 3, the sent length, at 72. A write puts its own length
    // at 71 and 255 at 72. The left measurement stops after two blocks because the empty side
    // yields no band to set.
    const std::vector<Case> cases = {
        {"select right", [&] { return transport_->SelectEar(fRight); }, {{{0, 3}}}},
        {"select left", [&] { return transport_->SelectEar(fLeft); }, {{{0, 13}}}},
        {"exchange left: 20 bits out, 9 in",
         [&] { return transport_->ExchangeBits(fLeft, sda, reply, 20, 9); },
         {{{0, 12}, {1, 0xA5}, {2, 0x01}, {3, 0x80}, {71, 2}, {72, 3}}}},
        {"read right: 12 zero bits",
         [&] { return transport_->ReadBits(fRight, reply, 12); },
         {{{0, 2}, {71, 2}, {72, 2}}}},
        {"burn left: 33 bits, the flag not sent",
         [&] { return transport_->WriteBits(fLeft, sda, reply, 24, 33, true, 5); },
         {{{0, 12}, {1, 0xA5}, {2, 0x01}, {3, 0x80}, {4, 0x44}, {5, 0x55}, {71, 5}, {72, 255}}}},
        {"burn right: chip type 4",
         [&] { return transport_->WriteBits(fRight, sda, reply, 24, 8, true, 4); },
         {{{0, 2}, {1, 0xA5}, {71, 1}, {72, 255}}}},
        {"timing right",
         [&] { return transport_->MeasureTiming(fRight, &period); },
         {Measure(1, 251), Measure(1, 246), {{0, 4}, {2, 1}, {4, 3}}}},
        {"timing left",
         [&] { return transport_->MeasureTiming(fLeft, &period); },
         {Measure(11, 251), Measure(11, 246)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Opening has already sent blocks, so the expected ones are counted from here.
        const std::size_t before = box->commands().size();
        // The result is ignored on purpose: calls on the empty left side may fail, and only the
        // traffic matters here. The error information is cleared afterwards so that it does not
        // linger into the next case.
        c.call();
        com::ClearErrorInfo();
        const auto all = box->commands();
        // Checked before indexing, and it also catches a block too many.
        ASSERT_EQ(all.size(), before + c.blocks.size());
        for (std::size_t i = 0; i < c.blocks.size(); ++i)
            EXPECT_EQ(NonZero(all[before + i].block), c.blocks[i]) << "block " << i;
    }
}

TEST_F(VrlUsbTransport, BoxFaultsGiveTheirTexts) {
    struct Case {
        const char* name;
        simusb::Fault fault;
        int op; // 0 SelectEar, 1 MeasureTiming, 2 WriteBits, 3 ExchangeBits
        int text;
        int elapsed_ms;
    };
    // The second number of a fault is how many steps pass before it strikes: with Unplugged, 0
    // hits the first count of a measurement, 1 the second and 2 the setting of the timing. The
    // "open fails" case is injected after OpenBox has succeeded, so the failing open is one made
    // by SelectEar itself.
    const std::vector<Case> cases = {
        {"write fails", {simusb::BoxFault::WriteFails, 0, 1}, 0, vrlusb::kTextWriteFailed, 0},
        {"second piece fails",
         {simusb::BoxFault::WriteFails, 1, 1},
         2,
         vrlusb::kTextWriteFailed,
         0},
        {"open fails", {simusb::BoxFault::OpenFails, 0, 1}, 0, vrlusb::kTextCannotOpen, 0},
        {"read fails", {simusb::BoxFault::ReadFails, 0, 1}, 1, vrlusb::kTextReadFailed, 0},
        {"unplugged: select", {simusb::BoxFault::Unplugged, 0, 1}, 0, vrlusb::kTextUnplugged, 0},
        {"unplugged: first count",
         {simusb::BoxFault::Unplugged, 0, 1},
         1,
         vrlusb::kTextUnplugged,
         0},
        {"unplugged: second count",
         {simusb::BoxFault::Unplugged, 1, 1},
         1,
         vrlusb::kTextUnplugged,
         0},
        {"unplugged: timing set",
         {simusb::BoxFault::Unplugged, 2, 1},
         1,
         vrlusb::kTextUnplugged,
         25},
        {"unplugged: write, no pause",
         {simusb::BoxFault::Unplugged, 0, 1},
         2,
         vrlusb::kTextUnplugged,
         0},
        {"unplugged: exchange", {simusb::BoxFault::Unplugged, 0, 1}, 3, vrlusb::kTextUnplugged, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        transport_.reset();
        bus_->Clear();
        transport_.emplace();
        auto box = OpenBox();
        box->InjectFault(c.fault);
        const std::uint8_t status[3] = {0xA0, 0x00, 0x0B};
        std::uint8_t reply[3] = {};
        // A value no measurement gives, so the check after the call shows that a failed
        // measurement leaves the caller's variable alone, even when both counts were read and only
        // setting the timing failed.
        LONG period = -1;
        const timing::TimePoint start = timing::now();
        HRESULT hr = S_OK;
        switch (c.op) {
        case 0:
            hr = transport_->SelectEar(fRight);
            break;
        case 1:
            hr = transport_->MeasureTiming(fRight, &period);
            break;
        case 2:
            // These 24 bits are 3 bytes, which would normally be followed by a 15 ms pause; the
            // table expects 0 because a failed write skips it.
            hr = transport_->WriteBits(fRight, status, reply, 24, 24, false, 0);
            break;
        default:
            hr = transport_->ExchangeBits(fRight, status, reply, 24, 24);
            break;
        }
        EXPECT_EQ(Fails(hr), Coded(c.text));
        EXPECT_EQ(timing::now() - start, timing::Milliseconds(c.elapsed_ms));
        EXPECT_EQ(period, -1);
        if (c.op == 3) {
            EXPECT_EQ(reply[0], 0xD2); // the reply still comes back
        }
    }
}

// Open deals with all boxes on the bus, not just the one it opens: each is queried, and those
// holding 0xFF, which stands for no number, are given one.
TEST_F(VrlUsbTransport, NumbersUnnumberedBoxesWithTheSmallestFreeNumber) {
    struct Case {
        std::vector<std::uint8_t> before;
        std::vector<std::uint8_t> after;
    };
    // In the second case 2 is taken, so the first unnumbered box gets 1 and the next gets 3. In
    // the third, 1 and 3 are taken, which leaves 2 and then 4.
    const std::vector<Case> cases = {
        {{0xFF, 0xFF}, {1, 2}},
        {{2, 0xFF, 0xFF}, {2, 1, 3}},
        {{1, 0xFF, 3, 0xFF}, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before.size());
        transport_.reset();
        bus_->Clear();
        transport_.emplace();
        std::vector<std::shared_ptr<simusb::VirtualUsbBox>> boxes;
        for (std::size_t i = 0; i < c.before.size(); ++i) {
            simusb::BoxConfig config;
            config.id = static_cast<std::uint32_t>(100 + i);
            config.number = c.before[i];
            boxes.push_back(bus_->AddBox(config));
        }
        ASSERT_EQ(Fails(transport_->Open(7)), Failure(S_OK, "(succeeded)"));
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            EXPECT_EQ(boxes[i]->number(), c.after[i]) << i;
            const auto sent = boxes[i]->commands();
            ASSERT_FALSE(sent.empty());
            // The query is the first block each box receives, numbered or not.
            EXPECT_EQ(NonZero(sent.front().block), (std::map<int, int>{{0, 221}, {1, 9}, {2, 1}}));
            if (c.before[i] == 0xFF) {
                // An unnumbered box gets exactly one more block, code 220 with the new number at
                // offset 1.
                ASSERT_EQ(sent.size(), 2u) << i;
                EXPECT_EQ(NonZero(sent[1].block), (std::map<int, int>{{0, 220}, {1, c.after[i]}}));
            } else {
                EXPECT_EQ(sent.size(), 1u) << i; // a numbered box keeps its number
            }
        }
    }
}

TEST_F(VrlUsbTransport, TopSpeedComesFromTheSetting) {
    bool pause = false;
    // No box is on the bus in this test, so both this call and GetTopSpeed must work without an
    // open one. The flag starts as false to show that the call really sets it.
    ASSERT_EQ(transport_->QueryBoxFlag(&pause), S_OK);
    EXPECT_TRUE(pause);
    struct Case {
        std::optional<std::uint32_t> setting;
        LONG speed;
    };
    // The missing setting has to stay first, since values written by later cases are not removed.
    // Zero counts as missing and gives 256000; 0xFFFFFFFF does not fit a signed LONG and is capped
    // at 0x7FFFFFFF.
    const std::vector<Case> cases = {
        {std::nullopt, 256000}, {0, 256000}, {16000, 16000}, {0xFFFFFFFF, 0x7FFFFFFF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        if (c.setting)
            SetUsbDword(vrlusb::kValueTopSpeed, *c.setting);
        LONG speed = 0;
        // The same transport serves all cases, so the setting has to be read anew on each call and
        // not remembered from the first.
        ASSERT_EQ(transport_->GetTopSpeed(&speed), S_OK);
        EXPECT_EQ(speed, c.speed);
    }
    // A value of the wrong kind counts as missing.
    SetUsbText(vrlusb::kValueTopSpeed, "fast");
    LONG speed = 0;
    ASSERT_EQ(transport_->GetTopSpeed(&speed), S_OK);
    EXPECT_EQ(speed, 256000);
}

// The owner lock is taken before the box is looked for, and kept by a failed Open; Close
// releases only the recorded owner's lock; a dead owner's lock is taken over.
TEST_F(VrlUsbTransport, TheOwnerLockComesFirstAndOnlyItsOwnerReleasesIt) {
    // The lock is a record in the registry made of the process id, the window handle and a stamp
    // of the process, and the test plays other owners by writing these values directly.
    const auto self = static_cast<std::uint32_t>(::getpid());
    EXPECT_EQ(Fails(transport_->Open(7)), Coded(vrlusb::kTextNotFound));
    EXPECT_EQ(UsbDword(telvex_usb::kValuePid), self);
    EXPECT_EQ(UsbDword(telvex_usb::kValueHandle), 7u);

    // Another live process owns it: Open is refused and Close leaves that lock alone.
    SetUsbDword(telvex_usb::kValuePid, static_cast<std::uint32_t>(::getppid()));
    SetUsbDword(telvex_usb::kValueHandle, 99);
    // The parent process stands in for a live foreign owner. Its real stamp is written too, so
    // that the record matches a process that is actually running.
    SetUsbText(telvex_usb::kValuePidStart,
               telvex_usb::OwnerLock::ProcessStamp(static_cast<std::uint32_t>(::getppid())));
    EXPECT_EQ(Fails(transport_->Open(7)), Coded(vrlusb::kTextInUse));
    // Close reports success although it has nothing of its own to release.
    EXPECT_EQ(transport_->Close(), S_OK);
    EXPECT_EQ(UsbDword(telvex_usb::kValuePid), static_cast<std::uint32_t>(::getppid()));

    // The owner has gone: its lock is taken, both values overwritten.
    SetUsbDword(telvex_usb::kValuePid, 0x7FFFFFF0);
    // The process id just written is far beyond those Linux hands out, so no running process can
    // hold it. The handle 99 is still there from the previous owner, which is why both values are
    // checked after opening.
    OpenBox();
    EXPECT_EQ(UsbDword(telvex_usb::kValuePid), self);
    EXPECT_EQ(UsbDword(telvex_usb::kValueHandle), 7u);
    // Reopening with the own window while the lock is recorded is allowed.
    EXPECT_EQ(Fails(transport_->Open(7)), Failure(S_OK, "(succeeded)"));
    EXPECT_EQ(transport_->Close(), S_OK);
    EXPECT_FALSE(transport_->IsOpen());
    // Releasing changes the process id only and leaves the handle at 7, so a handle in the
    // registry does not mean that the lock is held.
    EXPECT_EQ(UsbDword(telvex_usb::kValuePid), telvex_usb::kReleasedPid);
    EXPECT_EQ(UsbDword(telvex_usb::kValueHandle), 7u);
}

} // namespace
