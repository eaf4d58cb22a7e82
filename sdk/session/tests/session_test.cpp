// The communication session end to end: through the session library, the test Telvex and its
// virtual box to virtual chips, on the virtual clock.
#include "session_fixture.h"

#include <utility>

#include "session/session_helper.h"

namespace sessiontest {
namespace {

// Drives a session through its COM interfaces and judges each step by two kinds of evidence: the
// HRESULT with its error text, and what reached the other end. The box side is read from the rig's
// counters, the chip side from the commands each chip recorded, and the pauses from the clock.
// Tests start from one of three states: NewSession has no programmer assigned, Opened has its box
// open, and Connected has also run Connect on a side. Opening a box, preparing a side and
// connecting a side are separate states, and much of what follows pins which call moves between
// them. Counters run on through a test, so many checks compare with a value read just before the
// step.
const Failure kInvalidProgrammer{
    0x80028F6Fu, "The assigned programmer is not compatible with the current session"};
const Failure kBadSide{0x80028A14u, "Parameter value out of range."};
const Failure kNoItems{0x80028A01u, "There are an insufficient number of items in the list."};
const Failure kNotConnected{0x80028A21u, "Device not connected."};
const Failure kNoAid{0x800203F0u, "errCommNoAidDetected:  No hearing aid was detected."};

TEST_F(SessionTest, AFreshSessionOffersFourProgrammers) {
    auto s = NewSession();
    ComPtr<IProgrammerList> list;
    ASSERT_EQ(s->get_ProgrammerList(list.put()), S_OK);
    LONG n = 0;
    ASSERT_EQ(list->get_Count(&n), S_OK);
    ASSERT_EQ(n, 4);
    // Compared position by position, because the list is not in order of ID: NOAHLink with ID 4
    // comes before VrlUSB with ID 3.
    const std::vector<std::pair<LONG, std::string>> expected{
        {1, "Zapryx"}, {2, "MicroCard"}, {4, "NOAHLink"}, {3, "VrlUSB"}};
    for (LONG i = 0; i < n; ++i) {
        ComPtr<IBaseProgrammer> p;
        ASSERT_EQ(list->get_Items(i, p.put()), S_OK);
        LONG id = 0;
        com::Bstr name;
        ASSERT_EQ(p->get_ID(&id), S_OK);
        ASSERT_EQ(p->get_Name(name.put()), S_OK);
        EXPECT_EQ(std::make_pair(id, name.Utf8()), expected[static_cast<std::size_t>(i)]);
    }
    EXPECT_FALSE(Initialised(s.get()));
    ComPtr<IBaseProgrammer> assigned;
    // Having no programmer assigned is not an error: the call succeeds and hands back null.
    EXPECT_EQ(s->get_Programmer(assigned.put()), S_OK);
    EXPECT_EQ(assigned, nullptr);

    GUID g{};
    EXPECT_EQ(s->GetGuid(&g), S_OK);
    EXPECT_EQ(g, CLSID_TelvexSession);
    VARIANT_BOOL yes = VARIANT_FALSE;
    for (const IID& iid : {IBaseCommSession::iid, ITelvexSession::iid}) {
        EXPECT_EQ(s->IsImplemented(iid, &yes), S_OK);
        EXPECT_EQ(yes, VARIANT_TRUE);
    }
    // IsImplemented answers false for this interface although QueryInterface hands it out, so a
    // caller has to query to learn whether direct access is there.
    EXPECT_EQ(s->IsImplemented(ITELVEXSessionDA::iid, &yes), S_OK);
    EXPECT_EQ(yes, VARIANT_FALSE);
    ComPtr<ITELVEXSessionDA> da;
    EXPECT_EQ(s->QueryInterface(ITELVEXSessionDA::iid, da.put_void()), S_OK);
}

TEST_F(SessionTest, AssigningAListedProgrammerOpensItsBoxWithTheApplicationHandle) {
    auto s = NewSession();
    // The handle has to be set before the programmer, because put_Programmer opens the box at once
    // and the handle goes along with that opening.
    ASSERT_EQ(s->put_ApplicationHandle(0x5A5A), S_OK);
    auto zapryx = Listed(s.get(), "zapryx"); // FindByName ignores case
    ASSERT_NE(zapryx, nullptr);
    ASSERT_EQ(s->put_Programmer(zapryx.get()), S_OK) << com::TakeErrorDescription();
    const TelvexSimCounters c = rig_.Counters();
    EXPECT_EQ(c.box_type, 1);
    EXPECT_EQ(c.is_open, 1);
    EXPECT_EQ(c.window, 0x5A5A);
    EXPECT_TRUE(Initialised(s.get()));
    // No side is prepared yet: the first exchange prepares one.
    EXPECT_EQ(c.checks, 0u);
    // The result pointer may be null when the caller does not want the result.
    EXPECT_EQ(s->SendCommand(0, 26, nullptr), S_OK);
    EXPECT_EQ(rig_.Counters().checks, 1u);
}

TEST_F(SessionTest, TheProgrammerIsCheckedByValueAgainstTheList) {
    auto s = NewSession();
    // Whatever is handed to InitComms, a programmer must be assigned first.
    EXPECT_EQ(Fails(s->InitComms(nullptr)), kInvalidProgrammer);
    EXPECT_EQ(Fails(s->InitComms(Programmer(1, "Zapryx").get())), kInvalidProgrammer);
    EXPECT_EQ(rig_.Counters().boxes, 0u);
    // Not the listed object, but equal to it.
    EXPECT_EQ(s->put_Programmer(Programmer(2, "MicroCard").get()), S_OK);
    EXPECT_EQ(rig_.Counters().box_type, 2);

    // Read before the refused assignment, so that an unchanged count shows that no box was opened
    // for it.
    const auto opens = rig_.Counters().opens;
    auto odd = Programmer(1, "zapryx"); // names compare with case
    EXPECT_EQ(Fails(s->put_Programmer(odd.get())), kInvalidProgrammer);
    EXPECT_EQ(rig_.Counters().opens, opens);
    // A refused programmer is still remembered: the getter returns the very object that was turned
    // down, while the MicroCard box opened earlier stays in use.
    ComPtr<IBaseProgrammer> kept;
    ASSERT_EQ(s->get_Programmer(kept.put()), S_OK);
    EXPECT_EQ(kept, odd);

    // Now that a programmer is assigned, refused or not, InitComms gets past its first check and
    // reaches the one for a null argument. The same call failed with kInvalidProgrammer at the
    // start of this test.
    EXPECT_EQ(Fails(s->InitComms(nullptr)), (Failure{0x80028A03u, "Parameter cannot be nil."}));
    EXPECT_TRUE(Initialised(s.get()));

    // Clearing only forgets the reference.
    EXPECT_EQ(s->put_Programmer(nullptr), S_OK);
    EXPECT_TRUE(Initialised(s.get()));
    // The box is still open here, yet both calls are refused: they look for an assigned programmer
    // first.
    EXPECT_EQ(Fails(s->InitComms(Programmer(1, "Zapryx").get())), kInvalidProgrammer);
    EXPECT_EQ(Fails(s->Connect(0)), kInvalidProgrammer);

    // Without a list no programmer is listed.
    EXPECT_EQ(s->put_ProgrammerList(nullptr), S_OK);
    EXPECT_EQ(Fails(s->put_Programmer(Programmer(1, "Zapryx").get())), kInvalidProgrammer);
}

TEST_F(SessionTest, InitCommsOpensTheGivenProgrammerOnceOneIsAssigned) {
    auto s = Opened();
    EXPECT_EQ(rig_.Counters().box_type, 1);
    // InitComms opens the programmer it is given, not the assigned one, which only has to exist.
    EXPECT_EQ(s->InitComms(Programmer(4, "NOAHLink").get()), S_OK);
    const TelvexSimCounters c = rig_.Counters();
    EXPECT_EQ(c.box_type, 4);
    EXPECT_EQ(c.is_open, 1);
    // The previous box was closed first (and Telvex closes it again as it replaces it).
    EXPECT_EQ(c.closes, 2u);
}

TEST_F(SessionTest, ASecondClientOfTheSameBoxDoesNotReopenIt) {
    auto s = Opened();
    // Copying the pointer adds a reference to the same object, and that reference is what makes
    // the session count as shared. With one holder, InitComms closes and reopens; with two, it
    // keeps a box of the same programmer.
    ComPtr<ITelvexSession> other = s; // another holder
    const auto boxes = rig_.Counters().boxes;
    EXPECT_EQ(other->InitComms(Listed(s.get(), "Zapryx").get()), S_OK);
    EXPECT_EQ(rig_.Counters().boxes, boxes);
    // A different programmer is opened even then.
    EXPECT_EQ(other->InitComms(Listed(s.get(), "MicroCard").get()), S_OK);
    EXPECT_EQ(rig_.Counters().boxes, boxes + 1);
}

TEST_F(SessionTest, TheUsbProgrammerNeedsABox) {
    auto s = NewSession();
    // Configure replaces the whole setup of the rig, so each call names all three settings again.
    rig_.Configure({.usb_box_count = 0, .open_fails = 0, .bit_rate = 1e9});
    EXPECT_EQ(Fails(s->put_Programmer(Listed(s.get(), "VrlUSB").get())),
              (Failure{0x80028A6Au, "Unable to locate DeviceProgrammer hardware."}));
    EXPECT_FALSE(Initialised(s.get()));
    // The missing box is noticed before an opening is tried, so the count stays at 0.
    EXPECT_EQ(rig_.Counters().opens, 0u);

    rig_.Configure({.usb_box_count = 2, .open_fails = 0, .bit_rate = 1e9});
    EXPECT_EQ(s->put_Programmer(Listed(s.get(), "VrlUSB").get()), S_OK);
    EXPECT_EQ(rig_.Counters().box_type, 3);
    EXPECT_TRUE(Initialised(s.get()));

    // Only the exact name asks for the number of USB boxes.
    rig_.Configure({.usb_box_count = 0, .open_fails = 0, .bit_rate = 1e9});
    // InitComms does not compare its argument with the list, so a name that put_Programmer would
    // refuse for its case gets through. Since it is not exactly VrlUSB, the count of 0 boxes is
    // not looked at and the box opens.
    EXPECT_EQ(s->InitComms(Programmer(3, "vrlUSB").get()), S_OK) << com::TakeErrorDescription();
    EXPECT_EQ(rig_.Counters().box_type, 3);
    EXPECT_EQ(rig_.Counters().is_open, 1);
}

TEST_F(SessionTest, ABoxThatDoesNotOpenReportsTelvexText) {
    auto s = Opened();
    // From here each opening fails. The HRESULT expected below is the prefix 0x80020000 plus
    // Telvex's code 1000, which is 0x3E8.
    rig_.Configure({.usb_box_count = 1, .open_fails = 1, .bit_rate = 1e9});
    EXPECT_EQ(Fails(s->InitComms(Listed(s.get(), "MicroCard").get())),
              (Failure{0x800203E8u, "errCommCommunicationsError:  The underlying programming box "
                                    "DLL threw an unexpected exception."}));
    // The box open before was closed for the new one: the session is no longer open.
    EXPECT_FALSE(Initialised(s.get()));
    rig_.Configure({.usb_box_count = 1, .open_fails = 0, .bit_rate = 1e9});
    // Connect finds the session not initialised and opens a box by itself, so no new InitComms is
    // needed after the failure.
    EXPECT_EQ(s->Connect(0), S_OK) << com::TakeErrorDescription();
}

TEST_F(SessionTest, ConnectPreparesTheSideOnceAndMutes) {
    auto s = Opened();
    // Recording starts after the box is open, so that only the waits of Connect are seen.
    clock_->record_waits(true);
    ASSERT_EQ(s->Connect(1), S_OK) << com::TakeErrorDescription();
    // The session's two waits, then Telvex's own after the status exchange.
    EXPECT_EQ(Waits(), (std::vector<long>{125, 100, 50}));
    // Side 1 is the right chip and side 0 the left. Connect itself sends short command 10, and
    // only to the side it connects.
    EXPECT_EQ(Shorts(right_), (std::vector<int>{10}));
    EXPECT_TRUE(Shorts(left_).empty());
    const TelvexSimCounters c = rig_.Counters();
    EXPECT_EQ(c.checks, 1u);
    EXPECT_EQ(c.timings, 1u);

    LONG result = -1;
    EXPECT_EQ(s->SendCommand(1, 26, &result), S_OK);
    EXPECT_EQ(result, 0);
    // Waits returns what was recorded since its last call. An empty list therefore means that this
    // command, on a side already prepared, added no pause.
    EXPECT_EQ(Waits(), std::vector<long>{});
    EXPECT_EQ(rig_.Counters().checks, 1u);
    EXPECT_EQ(Shorts(right_), (std::vector<int>{10, 26}));

    // Only one side is prepared at a time, so changing sides costs the full sequence of waits and
    // another check. The preparation done by SendCommand does not send command 10: the left chip
    // sees 42 alone.
    EXPECT_EQ(s->SendCommand(0, 42, &result), S_OK);
    EXPECT_EQ(Waits(), (std::vector<long>{125, 100, 50}));
    EXPECT_EQ(rig_.Counters().checks, 2u);
    EXPECT_EQ(Shorts(left_), (std::vector<int>{42}));

    VARIANT_BOOL connected = VARIANT_FALSE;
    EXPECT_EQ(s->put_ApplicationHandle(7), S_OK);
    EXPECT_EQ(s->SendCommand(1, 58, nullptr), S_OK);
    // The answer is about the side of the last exchange. That is side 1, which went through
    // Connect; side 0 was prepared by SendCommand only and would give false.
    EXPECT_EQ(s->get_IsConnected(&connected), S_OK);
    EXPECT_EQ(connected, VARIANT_TRUE);
}

TEST_F(SessionTest, ConnectOpensTheAssignedProgrammerWhenNotInitialised) {
    auto s = Opened();
    ASSERT_EQ(s->CloseComms(), S_OK);
    EXPECT_FALSE(Initialised(s.get()));
    clock_->record_waits(true);
    ASSERT_EQ(s->Connect(0), S_OK) << com::TakeErrorDescription();
    // The wait of 10 in front belongs to opening the box; the other three are those of a Connect
    // on an open box.
    EXPECT_EQ(Waits(), (std::vector<long>{10, 125, 100, 50}));
    EXPECT_EQ(rig_.Counters().opens, 2u);
    EXPECT_TRUE(Initialised(s.get()));
}

TEST_F(SessionTest, TheMicrocardPausesBeforeEachCommand) {
    auto s = NewSession();
    ASSERT_EQ(s->put_Programmer(Listed(s.get(), "MicroCard").get()), S_OK);
    ASSERT_EQ(s->Connect(0), S_OK);
    // Connect has already prepared the side, so the 50 below is the pause of the command alone.
    // The Zapryx records no wait in the same situation.
    clock_->record_waits(true);
    EXPECT_EQ(s->SendCommand(0, 26, nullptr), S_OK);
    EXPECT_EQ(Waits(), (std::vector<long>{50}));
}

TEST_F(SessionTest, ABadSideChangesNothing) {
    auto s = Connected(0);
    const TelvexSimCounters before = rig_.Counters();
    // The values just outside the valid range of 0 to 1, one at each end.
    for (LONG side : {2, -1})
        EXPECT_EQ(Fails(s->Connect(side)), kBadSide);
    EXPECT_EQ(Fails(s->SendCommand(5, 26, nullptr)), kBadSide);
    // Neither count moves, so the side is checked before anything is prepared or sent.
    EXPECT_EQ(rig_.Counters().checks, before.checks);
    EXPECT_EQ(rig_.Counters().exchanges, before.exchanges);
    // Side 0 is still the prepared one.
    EXPECT_EQ(s->SendCommand(0, 26, nullptr), S_OK);
    EXPECT_EQ(rig_.Counters().checks, before.checks);
}

TEST_F(SessionTest, CommandsNeedAnOpenedProgrammer) {
    auto s = NewSession();
    // Unlike Connect, SendCommand and ReceiveData do not open a box themselves. They also report a
    // missing connection where Connect would report the missing programmer.
    EXPECT_EQ(Fails(s->SendCommand(0, 26, nullptr)), kNotConnected);
    auto in = Ints({44, 1});
    ComPtr<IIntegerList> out;
    EXPECT_EQ(Fails(s->ReceiveData(0, in.get(), out.put())), kNotConnected);
    EXPECT_EQ(out, nullptr);
}

TEST_F(SessionTest, ATelvexErrorMakesTheNextExchangePrepareTheSideAgain) {
    auto s = Connected(0);
    // The fault is used up by the next command: the repeat further down succeeds without anything
    // being cleared.
    left_.InjectFault({.kind = simpelagon::FaultKind::NoReply});
    const Failure failed = Fails(s->SendCommand(0, 26, nullptr));
    // The exact code is left open. It must carry the Telvex prefix, have a code other than 0
    // behind it, and come with a text of its own.
    EXPECT_EQ(failed.hr & 0xFFFF0000u, 0x80020000u);
    EXPECT_NE(failed.hr, 0x80020000u);
    EXPECT_FALSE(failed.text.empty());
    EXPECT_NE(failed.text, "Unknown Error");
    const auto checks = rig_.Counters().checks;
    EXPECT_EQ(s->SendCommand(0, 26, nullptr), S_OK) << com::TakeErrorDescription();
    // The failure cost the side its prepared state, so the repeat checks it once more. The command
    // after that finds it prepared again and adds no check.
    EXPECT_EQ(rig_.Counters().checks, checks + 1);
    EXPECT_EQ(s->SendCommand(0, 26, nullptr), S_OK);
    EXPECT_EQ(rig_.Counters().checks, checks + 1);
}

// A Telvex code and what it has to turn into. The code is added to 0x80020000: 5003 is 0x138B,
// which gives 0x8002138B.
struct TelvexErrorCase {
    LONG code;
    Failure raised;
};

TEST_F(SessionTest, TelvexErrorsCarryTelvexText) {
    auto s = Connected(0);
    ComPtr<ITelvexSessionHelper> helper;
    ASSERT_EQ(s->QueryInterface(ITelvexSessionHelper::iid, helper.put_void()), S_OK);
    const std::vector<TelvexErrorCase> cases{
        // No component bits: the HRESULT is the prefix and Telvex's code.
        {1003,
         {0x800203EBu, "errCommProgrammerNotFound:  The programming box could not be found."}},
        {1016, {0x800203F8u, "errCommPelgBadCommand:  The previous SDA command was invalid."}},
        {1027,
         {0x80020403u, "errCommNoDovSDASupport: The selected programming box does not have "
                       "support for the Dovrel SDA Mode"}},
        // A box driver's code that Telvex has no text for.
        {5003, {0x8002138Bu, "Unknown Error"}},
        {1, {0x80020001u, "Unknown Error"}},
    };
    for (const TelvexErrorCase& c : cases) {
        SCOPED_TRACE(c.code);
        const HRESULT hr = helper->CheckForError(c.code);
        // The COM error object belongs to the thread, and a later failing call would replace it,
        // so it is taken right after the call under test.
        const testsupport::ErrorObject e = testsupport::TakeError();
        EXPECT_EQ((Failure{hr, e.description}), c.raised);
        EXPECT_EQ(e.source, PROGID_TelvexSession);
    }
    // Code 0 means success and raises nothing.
    EXPECT_EQ(helper->CheckForError(0), S_OK);
    BSTR text = nullptr;
    // The caller owns the returned string, and Attach takes it over so that it is freed. Code 1008
    // is 0x3F0, the low part of the HRESULT in kNoAid, hence the same text.
    ASSERT_EQ(helper->GetTelvexErrorMessage(1008, &text), S_OK);
    EXPECT_EQ(com::Bstr::Attach(text).Utf8(), kNoAid.text);
    // A raised error makes the next exchange prepare its side again.
    const auto checks = rig_.Counters().checks;
    EXPECT_EQ(s->SendCommand(0, 26, nullptr), S_OK) << com::TakeErrorDescription();
    EXPECT_EQ(rig_.Counters().checks, checks + 1);
}

TEST_F(SessionTest, ASideThatFailsTwiceLosesItsConnection) {
    auto s = Connected(0);
    // Takes the chip away from side 1, so that preparing this side cannot succeed.
    rig_.Attach(1, nullptr);
    clock_->record_waits(true);
    EXPECT_EQ(Fails(s->SendCommand(1, 26, nullptr)), kNoAid);
    // Two attempts of 125 and 100 with a pause of 100 between them. The 50 of a successful
    // preparation is missing, because it follows a status exchange that never came through.
    EXPECT_EQ(Waits(), (std::vector<long>{125, 100, 100, 125, 100}));
    // Side 0 is still connected, so the box stays in use.
    EXPECT_TRUE(Initialised(s.get()));

    // Side 0 is the last connected side. The attempt on side 1 took its prepared state, so the
    // next command has to prepare it and fails twice as well, which gives the two extra checks.
    rig_.Attach(0, nullptr);
    const auto checks = rig_.Counters().checks;
    EXPECT_EQ(Fails(s->SendCommand(0, 26, nullptr)), kNoAid);
    EXPECT_EQ(rig_.Counters().checks, checks + 2);
    EXPECT_FALSE(Initialised(s.get()));
    // With the programmer forgotten, commands are refused until the next Connect.
    EXPECT_EQ(Fails(s->SendCommand(0, 26, nullptr)), kNotConnected);

    rig_.Attach(0, &left_);
    const auto opens = rig_.Counters().opens;
    EXPECT_EQ(s->Connect(0), S_OK) << com::TakeErrorDescription();
    // Connect had to open the box again, since losing the last connected side left the session
    // uninitialised.
    EXPECT_EQ(rig_.Counters().opens, opens + 1);
}

TEST_F(SessionTest, CloseCommsLeavesASharedSessionOpen) {
    auto s = Opened();
    // A second interface pointer on the same object. It counts as another holder just as a copy of
    // the first pointer does.
    ComPtr<IBaseCommSession> hal;
    ASSERT_EQ(s->QueryInterface(IBaseCommSession::iid, hal.put_void()), S_OK);
    // The call succeeds without closing anything, so S_OK does not tell the caller that the box is
    // closed.
    EXPECT_EQ(s->CloseComms(), S_OK);
    EXPECT_EQ(rig_.Counters().closes, 0u);
    EXPECT_TRUE(Initialised(s.get()));
    // Dropping this reference leaves s as the only holder; without it the second CloseComms would
    // have no effect either.
    hal.reset();
    EXPECT_EQ(s->CloseComms(), S_OK);
    EXPECT_EQ(rig_.Counters().closes, 1u);
    EXPECT_EQ(rig_.Counters().is_open, 0);
    EXPECT_FALSE(Initialised(s.get()));
}

TEST_F(SessionTest, IsConnectedOfASideNeverConnectedClosesTheBox) {
    auto s = Opened();
    // Starts as true, so that the false below must have been written by the call.
    VARIANT_BOOL connected = VARIANT_TRUE;
    // No side prepared since the box was opened.
    EXPECT_EQ(s->get_IsConnected(&connected), S_OK);
    EXPECT_EQ(connected, VARIANT_FALSE);
    EXPECT_EQ(rig_.Counters().is_open, 1);

    // Prepares side 0 without connecting it. That is enough for the next query to do more than
    // answer: it finds no connected side and no other holder, and closes the box.
    EXPECT_EQ(s->SendCommand(0, 26, nullptr), S_OK);
    EXPECT_EQ(s->get_IsConnected(&connected), S_OK);
    EXPECT_EQ(connected, VARIANT_FALSE);
    EXPECT_FALSE(Initialised(s.get()));
    EXPECT_EQ(rig_.Counters().is_open, 0);
}

TEST_F(SessionTest, IsConnectedKeepsTheBoxOfASharedSession) {
    auto s = Connected(1);
    ComPtr<ITelvexSession> other = s;
    // Makes side 0 the side that the query is about, although only side 1 went through Connect.
    EXPECT_EQ(s->SendCommand(0, 26, nullptr), S_OK);
    VARIANT_BOOL connected = VARIANT_TRUE;
    EXPECT_EQ(s->get_IsConnected(&connected), S_OK);
    EXPECT_EQ(connected, VARIANT_FALSE);
    // Side 1 is still connected and another client holds the session.
    EXPECT_TRUE(Initialised(s.get()));
    EXPECT_EQ(rig_.Counters().is_open, 1);
}

// ---- Data blocks -------------------------------------------------------------------------

struct SentBlock {
    int command;
    std::vector<uint8_t> head; // the first bytes; every other byte of the block is 0
};

// The payload is what SendData is given: the command first, then the data words. The blocks are
// the long commands the chip should receive, in order.
struct SendCase {
    const char* name;
    std::vector<LONG> payload;
    std::vector<SentBlock> blocks;
};

// Builds a payload with rising words, so that a lost or swapped word shows. Payload(43, 13,
// 0x80000) is the command 43 followed by 0x80000 to 0x8000C.
std::vector<LONG> Payload(LONG command, std::size_t words, LONG first = 1) {
    std::vector<LONG> p{command};
    for (std::size_t i = 0; i < words; ++i)
        p.push_back(first + static_cast<LONG>(i));
    return p;
}

// The low 16 bits of each word, low byte first: 0x110 becomes 0x10, 0x01.
std::vector<uint8_t> Le(LONG first, std::size_t words) {
    std::vector<uint8_t> out;
    for (std::size_t i = 0; i < words; ++i) {
        const auto w = static_cast<uint32_t>(first + static_cast<LONG>(i));
        out.push_back(static_cast<uint8_t>(w));
        out.push_back(static_cast<uint8_t>(w >> 8));
    }
    return out;
}

// Two 20-bit words go into five bytes, high bits first. With 0xABCDE and 0x12345 the bytes are AB,
// CD, E1, 23, 45, where E1 joins the last digit of the first word to the first digit of the
// second.
std::vector<uint8_t> Packed20(LONG first, std::size_t words) {
    std::vector<uint8_t> out;
    for (std::size_t i = 0; i < words; i += 2) {
        const auto a = static_cast<uint32_t>(first + static_cast<LONG>(i));
        const uint32_t b =
            i + 1 < words ? static_cast<uint32_t>(first + static_cast<LONG>(i) + 1) : 0;
        out.push_back(static_cast<uint8_t>(a >> 12));
        out.push_back(static_cast<uint8_t>(a >> 4));
        out.push_back(static_cast<uint8_t>(((a & 0xF) << 4) | ((b >> 16) & 0xF)));
        // An odd last word takes only three bytes, its low digit followed by zero bits: 0x8000C
        // becomes 80, 00, C0.
        if (i + 1 < words) {
            out.push_back(static_cast<uint8_t>(b >> 8));
            out.push_back(static_cast<uint8_t>(b));
        }
    }
    return out;
}

TEST_F(SessionTest, SendDataPacksBlocksByteForByte) {
    // Block n, counted from 1, goes out as command + 128n for 27 and 43, and as command + 256n for
    // 28 and 14: 27 gives 155 and 283, 28 gives 284 and 540. Commands 47, 15 and 16397 keep their
    // number. A block is 32 bytes, which hold 16 words of two bytes or 12 words of 20 bits; the
    // latter fill 30 bytes.
    const std::vector<SendCase> cases{
        {"20-bit, one block", {27, 0xABCDE, 0x12345}, {{155, {0xAB, 0xCD, 0xE1, 0x23, 0x45}}}},
        {"20-bit, two full blocks",
         Payload(27, 24),
         {{155, Packed20(1, 12)}, {283, Packed20(13, 12)}}},
        {"20-bit, partial second block",
         Payload(43, 13, 0x80000),
         {{171, Packed20(0x80000, 12)}, {299, Packed20(0x8000C, 1)}}},
        {"20-bit, unchanged command",
         Payload(47, 14),
         {{47, Packed20(1, 12)}, {47, Packed20(13, 2)}}},
        {"big-endian for command 15", {15, 0x1234}, {{15, {0x12, 0x34}}}},
        {"big-endian, low 16 bits", {15, 0x7ABCD, -1}, {{15, {0xAB, 0xCD, 0xFF, 0xFF}}}},
        {"little-endian, one block", Payload(28, 16), {{284, Le(1, 16)}}},
        {"little-endian, two blocks", Payload(28, 20), {{284, Le(1, 16)}, {540, Le(17, 4)}}},
        {"little-endian, class 14",
         Payload(14, 17, 0x100),
         {{270, Le(0x100, 16)}, {526, Le(0x110, 1)}}},
        {"little-endian, live command", Payload(16397, 16), {{16397, Le(1, 16)}}},
    };
    for (const SendCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new chip for each case, so that its record holds the blocks of this case alone.
        simpelagon::VirtualChip chip;
        rig_.Attach(0, &chip);
        auto s = Opened();
        auto data = Ints(c.payload);
        ASSERT_EQ(s->SendData(0, data.get()), S_OK) << com::TakeErrorDescription();
        const auto sent = Longs(chip);
        // Must stop the test on a mismatch, as the loop below uses one index for both lists.
        ASSERT_EQ(sent.size(), c.blocks.size());
        for (std::size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].number, c.blocks[i].command) << "block " << i;
            // Starts with all bytes 0, so the comparison also covers the padding behind the data.
            simpelagon::Page expected{};
            std::copy(c.blocks[i].head.begin(), c.blocks[i].head.end(), expected.begin());
            EXPECT_EQ(sent[i].data, expected) << "block " << i;
        }
        // The cursor ends on the last item.
        LONG index = -1;
        EXPECT_EQ(data->get_ItemIndex(&index), S_OK);
        // The list includes the command, so a payload of a command and two words ends on index 2.
        EXPECT_EQ(index, static_cast<LONG>(c.payload.size()) - 1);
        // The rig was given the address of a local chip, so left_ goes back before that chip is
        // destroyed.
        rig_.Attach(0, &left_);
    }
}

TEST_F(SessionTest, SendDataRefusesShortPayloads) {
    auto s = Opened();
    // A command without data is refused before the side is prepared, hence no check yet.
    EXPECT_EQ(Fails(s->SendData(0, Ints({27}).get())), kNoItems);
    EXPECT_EQ(rig_.Counters().checks, 0u);
    // A byte-sized command needs a whole block of data; the side is selected first.
    EXPECT_EQ(Fails(s->SendData(0, Ints(Payload(28, 10)).get())), kNoItems);
    // Only the first block has to be whole: 20 words pass as 16 and 4, but 10 are too few. This is
    // found after the side is prepared and before any block is sent.
    EXPECT_EQ(rig_.Counters().checks, 1u);
    EXPECT_TRUE(Longs(left_).empty());
    EXPECT_EQ(Fails(s->SendData(0, nullptr)), (Failure{0x80028A03u, "Parameter cannot be nil."}));
}

TEST_F(SessionTest, AFailingBlockLeavesTheEarlierOnesSent) {
    auto s = Connected(0);
    // Fails the second block only, since 27 + 256 is 283.
    left_.InjectFault(
        {.kind = simpelagon::FaultKind::NoReply,
         .when = [](const pelagon::SdaCommand& c) { return c == pelagon::LongUserCommand(283); }});
    // 36 words make three blocks of 12, numbered 155, 283 and 411.
    const Failure f = Fails(s->SendData(0, Ints(Payload(27, 36)).get()));
    EXPECT_EQ(f.hr & 0xFFFF0000u, 0x80020000u);
    EXPECT_NE(f.text, "");
    const auto sent = Longs(left_);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front().number, 155);
    // Sending stops at the failure and nothing is taken back. Block 283 itself may be on record,
    // so only 411 is ruled out.
    for (const auto& u : sent)
        EXPECT_NE(u.number, 411) << "a block after the failing one was sent";
}

// A page for every short command: its number in the first bytes, then a count.
void ServePages(simpelagon::VirtualChip& chip) {
    chip.SetUserCommandHandler([](const simpelagon::UserCommand& u, simpelagon::Page& page) {
        if (!u.is_long) {
            for (std::size_t i = 0; i < page.size(); ++i)
                page[i] = static_cast<uint8_t>(i);
            // The number goes in low byte first, so the first word read back names the command
            // that fetched the page: 300 is stored as 2C, 01. The next word is made of the count,
            // 0x0302.
            page[0] = static_cast<uint8_t>(u.number);
            page[1] = static_cast<uint8_t>(u.number >> 8);
        }
        return true;
    });
}

TEST_F(SessionTest, ReceiveDataReadsAPagePerBlock) {
    ServePages(left_);
    auto s = Connected(0);
    ComPtr<IIntegerList> out;
    ASSERT_EQ(s->ReceiveData(0, Ints({44, 3}).get(), out.put()), S_OK)
        << com::TakeErrorDescription();
    // Command 10 comes from Connect. The request is a command and a number of blocks, so 44 and 3
    // ask for 44 + 256, + 512 and + 768.
    EXPECT_EQ(Shorts(left_), (std::vector<int>{10, 300, 556, 812}));
    const std::vector<LONG> words = Values(out.get());
    // Three pages of 16 words each; page k starts at word 16k.
    ASSERT_EQ(words.size(), 48u);
    EXPECT_EQ(words[0], 300);
    EXPECT_EQ(words[1], 0x0302);
    EXPECT_EQ(words[15], 0x1F1E);
    EXPECT_EQ(words[16], 556);
    EXPECT_EQ(words[32], 812);
}

TEST_F(SessionTest, ReceiveDataUnpacksTwentyBitWords) {
    left_.SetUserCommandHandler([](const simpelagon::UserCommand& u, simpelagon::Page& page) {
        // Leaves command 10 alone, which Connect sends before the reads under test.
        if (!u.is_long && u.number != 10) {
            page = {};
            const uint8_t head[] = {0xAB, 0xCD, 0xE1, 0x23, 0x45};
            std::copy(std::begin(head), std::end(head), page.begin());
        }
        return true;
    });
    auto s = Connected(0);
    ComPtr<IIntegerList> out;
    // Command 15 comes back as 20-bit words too.
    for (LONG command : {27, 15}) {
        ASSERT_EQ(s->ReceiveData(0, Ints({command, 1}).get(), out.put()), S_OK);
        // A page gives 12 words whatever it holds, and the ten after the two set ones come out as
        // 0.
        std::vector<LONG> expected(12, 0);
        expected[0] = 0xABCDE;
        expected[1] = 0x12345;
        EXPECT_EQ(Values(out.get()), expected);
    }
    // The read uses the numbering of SendData: 27 becomes 155 for its first block, while 15 stays
    // as it is.
    EXPECT_EQ(Shorts(left_), (std::vector<int>{10, 155, 15}));
}

TEST_F(SessionTest, ReceiveDataChecksItsRequest) {
    auto s = Connected(0);
    ComPtr<IIntegerList> out;
    EXPECT_EQ(Fails(s->ReceiveData(0, Ints({44, 0}).get(), out.put())),
              (Failure{0x80028A69u, "Invalid number of blocks being written for the %s table. "
                                    "Expected no more than %d"}));
    EXPECT_EQ(Fails(s->ReceiveData(0, Ints({44}).get(), out.put())), kNoItems);
    // The request must have exactly two items, so one too many fails like one too few.
    EXPECT_EQ(Fails(s->ReceiveData(0, Ints({44, 3, 7}).get(), out.put())), kNoItems);
    EXPECT_EQ(out, nullptr);
    // Only the command of Connect is on record, so none of the refused requests reached the chip.
    EXPECT_EQ(Shorts(left_), (std::vector<int>{10}));
}

// ---- Direct access --------------------------------------------------------------------------

TEST_F(SessionTest, DirectAccessReachesTheChip) {
    simpelagon::Page page{};
    for (std::size_t i = 0; i < page.size(); ++i)
        page[i] = static_cast<uint8_t>(0xA0 + i);
    // Page 11 is the second of the two pages read from page 10 on, so its bytes are expected from
    // offset 32 of the 64.
    left_.set_eeprom(11, page);
    auto s = Connected(0);
    ComPtr<ITELVEXSessionDA> da;
    ASSERT_EQ(s->QueryInterface(ITELVEXSessionDA::iid, da.put_void()), S_OK);

    LONG chip = -1;
    EXPECT_EQ(da->WhichChip(0, &chip), S_OK) << com::TakeErrorDescription();
    EXPECT_EQ(chip, 4);

    ComPtr<IByteList> bytes;
    ASSERT_EQ(da->ReadEEPROM(0, 10, 2, bytes.put()), S_OK) << com::TakeErrorDescription();
    LONG n = 0;
    ASSERT_EQ(bytes->get_Count(&n), S_OK);
    ASSERT_EQ(n, 64);
    for (LONG i = 0; i < 32; ++i) {
        BYTE b = 0;
        EXPECT_EQ(bytes->get_Items(32 + i, &b), S_OK);
        EXPECT_EQ(b, page[static_cast<std::size_t>(i)]);
    }
    EXPECT_EQ(
        Fails(da->ReadEEPROM(0, 10, 0, bytes.put())),
        (Failure{0x800203E9u, "errCommInvalidArgument:  A parameter value was out of range."}));

    // A raw exchange; a command list shorter than its bit count is padded with zeros.
    auto command = New<IByteList>(CLSID_ByteList);
    auto reply = New<IByteList>(CLSID_ByteList);
    ASSERT_EQ(command->Add(0x00), S_OK);
    // A leftover byte in the reply list. Afterwards the list holds just the 3 bytes of 24 bits, so
    // the call replaces the contents instead of adding to them.
    ASSERT_EQ(reply->Add(0x77), S_OK);
    ASSERT_EQ(da->ReadSDA(0, command.get(), reply.get(), 24, 24), S_OK)
        << com::TakeErrorDescription();
    ASSERT_EQ(reply->get_Count(&n), S_OK);
    EXPECT_EQ(n, 3);
    BYTE first = 0;
    EXPECT_EQ(reply->get_Items(0, &first), S_OK);
    EXPECT_EQ(first, 0xD2);
    EXPECT_EQ(Fails(da->WriteSDA(2, command.get(), reply.get(), 8, 8)), kBadSide);
    EXPECT_EQ(Fails(da->ReadSDA(0, nullptr, reply.get(), 8, 8)),
              (Failure{0x80028A03u, "Parameter cannot be nil."}));
}

} // namespace
} // namespace sessiontest
