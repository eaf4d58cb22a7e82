// The Pelagon HAL against a recording session: the numbered protocol, the command queue and
// the per-ear history, the firmware table, profile and calibration tables, and the errors.
#include "hal_fixture.h"

#include "hal/records/record_tables.h"

using namespace haltest;
using marlix::TFirmwareConfig;

namespace {

using Call = SessionCall;

// Takes the getter as a member pointer, so one helper serves the HAL's boolean properties. A
// getter that fails is recorded as a non-fatal failure and the helper then returns false, so an
// EXPECT_FALSE on the result can't hide the error.
bool BoolOf(HRESULT (IBaseHAL::*getter)(VARIANT_BOOL*), IBaseHAL* hal) {
    VARIANT_BOOL v = VARIANT_FALSE;
    EXPECT_EQ((hal->*getter)(&v), S_OK);
    // VARIANT_TRUE is -1, not 1, so the test is against VARIANT_FALSE and any nonzero value counts
    // as true.
    return v != VARIANT_FALSE;
}

LONG LongOf(HRESULT (IBaseHAL::*getter)(LONG*), IBaseHAL* hal) {
    // Starts at -1, a value no caller here expects, so a getter that returns S_OK without writing
    // its result still shows up.
    LONG v = -1;
    EXPECT_EQ((hal->*getter)(&v), S_OK);
    return v;
}

// Fetches the table in two calls: the first, with capacity 0 and no buffer, reports the number of
// entries in n, and the second fills a vector of that size. An empty table is a valid result: the
// second call then gets capacity 0 and must still return S_OK.
std::vector<TFirmwareConfig> Table(marlix::IBaseHalHelper* helper) {
    ULONG n = 0;
    EXPECT_EQ(helper->GetFirmwareConfiguration(0, nullptr, &n), S_OK)
        << com::TakeErrorDescription();
    std::vector<TFirmwareConfig> t(n);
    EXPECT_EQ(helper->GetFirmwareConfiguration(n, t.data(), &n), S_OK);
    return t;
}

} // namespace

// Runs on the plain registry fixture, so what is read here is the state a HAL has straight after
// creation, with no session behind it. The getters must answer without a device; Connect is the
// call that needs the session.
TEST_F(HalRegistry, ANewHalHasItsDefaultsAndNeedsASession) {
    ComPtr<IPelagonHal> hal = NewHal();
    EXPECT_FALSE(BoolOf(&IBaseHAL::get_QueueMode, hal.get()));
    EXPECT_TRUE(BoolOf(&IBaseHAL::get_Keylock, hal.get()));
    EXPECT_EQ(LongOf(&IBaseHAL::get_NumChannels, hal.get()), 32);
    EXPECT_EQ(LongOf(&IBaseHAL::GetFrameworkVersion, hal.get()), 2);
    EXPECT_EQ(LongOf(&IBaseHAL::get_CommsUnlockCode, hal.get()), 0);
    // The session library is not registered here, so the HAL has none.
    ComPtr<IBaseCommSession> session;
    // A missing session is not an error for the getter: it returns S_OK and leaves the pointer
    // empty. The refusal comes later, from Connect.
    EXPECT_EQ(hal->get_CommSession(session.put()), S_OK);
    EXPECT_FALSE(session);
    EXPECT_EQ(Fails(hal->Connect()), (Failure{0x80025370, "Invalid or unassigned ComSession"}));
    // Once the failure has been taken, no error information may be left behind, or it could be
    // mistaken for the text of a later failure.
    EXPECT_EQ(testsupport::TakeError().present, false);

    // The temporary HAL lives until the end of this statement; from then on the reference in hal2
    // keeps the object alive.
    ComPtr<IPelagonHal2> hal2 = marlix::QueryAs<IPelagonHal2>(NewHal(CLSID_PelagonHal2).get());
    ASSERT_TRUE(hal2);
    LONG version = 0;
    EXPECT_EQ(hal2->get_FirmwareVersion(&version), S_OK);
    EXPECT_EQ(version, 0x10101);
    // The plain HAL does not answer the second interface.
    EXPECT_FALSE(marlix::QueryAs<IPelagonHal2>(hal.get()));
}

// Connect is a fixed sequence: open the ear, ask whether it is connected, send the keylock state,
// then send the unlock code as data. The keylock command goes out although the test never sets it,
// because keylock is on by default. The calls that address an ear carry 0, the ear chosen by
// SetEar, not the 1 a new HAL starts with.
TEST_F(HalTest, ConnectSendsKeylockAndUnlockCodeToTheSelectedEar) {
    ASSERT_EQ(hal_->put_CommsUnlockCode(0x1234), S_OK);
    ASSERT_EQ(hal_->SetEar(0), S_OK);
    ASSERT_EQ(hal_->Connect(), S_OK) << com::TakeErrorDescription();
    EXPECT_EQ(session_->calls,
              (std::vector<Call>{{Call::Connect, 0},
                                 {Call::IsConnected, -1},
                                 {Call::Command, 0, {marlix::gcKeylockEnable}},
                                 {Call::Data, 0, {marlix::gcUnlockComms, 0x1234}}}));
    // Valid ears are 0 and 1, so 2 and -1 are the nearest values on either side of the range.
    EXPECT_EQ(Fails(hal_->SetEar(2)), (Failure{0x80028B14, "Parameter value out of range."}));
    EXPECT_EQ(Fails(hal_->SetEar(-1)), (Failure{0x80028B14, "Parameter value out of range."}));
}

TEST_F(HalTest, ShortCommandsAndTheirErrorsPassThrough) {
    ASSERT_EQ(hal_->Mute(), S_OK);
    VARIANT_BOOL connected = VARIANT_FALSE;
    ASSERT_EQ(hal_->IsConnected(&connected), S_OK);
    EXPECT_EQ(connected, VARIANT_TRUE);
    ASSERT_EQ(hal_->LoadDeviceConfig(), S_OK);
    // Checked as one list because the order of sending matters as well as the numbers.
    EXPECT_EQ(session_->Commands(), (std::vector<LONG>{10, 90, 78}));
    EXPECT_EQ(session_->calls[0].ear, 1); // the right ear after construction
    // A driver error keeps the driver's own text.
    session_->FailNext(Call::Command, static_cast<HRESULT>(0x800203EB), "No box answered");
    EXPECT_EQ(Fails(hal_->Mute()), (Failure{0x800203EB, "No box answered"}));
}

// The save command is 12 in the low byte plus (slot + 1) * 256, with two flag bits above. Slot 0
// without flags gives 0x100 + 0x0C = 0x10C. Slot 2 gives 0x300 + 0x0C = 0x30C, and the two flags
// add 0x800 and 0x1000, which makes 0x1B0C. Queued data must go out before this command, so that
// the slot stores the new values.
TEST_F(HalTest, WriteSendsTheQueueThenTheSaveCommandOfTheSlot) {
    ASSERT_EQ(hal_->put_QueueMode(VARIANT_TRUE), S_OK);
    ASSERT_EQ(hal_->SubmitProtocolData(47, Ints({5}).get()), S_OK);
    ASSERT_EQ(hal_->Write(2, VARIANT_TRUE, VARIANT_TRUE), S_OK);
    EXPECT_EQ(session_->calls,
              (std::vector<Call>{{Call::Data, 1, {47, 5}}, {Call::Command, 1, {0x1B0C}}}));
    // A successful Write also ends queue mode, so a caller must switch it on again before building
    // the next queue.
    EXPECT_FALSE(BoolOf(&IBaseHAL::get_QueueMode, hal_.get()));
    session_->calls.clear();
    ASSERT_EQ(hal_->Write(0, VARIANT_FALSE, VARIANT_FALSE), S_OK);
    EXPECT_EQ(session_->Commands(), (std::vector<LONG>{0x10C}));
    // A slot outside the four would reach the clear flag: refused, nothing sent, queue gone.
    session_->calls.clear();
    ASSERT_EQ(hal_->put_QueueMode(VARIANT_TRUE), S_OK);
    ASSERT_EQ(hal_->SubmitProtocolData(63, Ints({1}).get()), S_OK);
    // Slot 7 would give (7 + 1) * 256 = 0x800, which is the clear flag rather than a slot number.
    // The range check therefore has to come before the command is put together.
    EXPECT_EQ(Fails(hal_->Write(7, VARIANT_FALSE, VARIANT_FALSE)),
              (Failure{0x80028B14, "Parameter value out of range."}));
    // Read adds 1 to its index in the same way, so -1 would leave a command with no slot in it. It
    // is refused before the device is asked for anything.
    EXPECT_EQ(Fails(hal_->Read(-1)), (Failure{0x80028B14, "Parameter value out of range."}));
    EXPECT_TRUE(session_->calls.empty());
    EXPECT_FALSE(BoolOf(&IBaseHAL::get_QueueMode, hal_.get()));
    // Shows that the refused Write dropped its queue: the activate command goes out alone, without
    // the data queued for 63.
    ASSERT_EQ(hal_->Activate(), S_OK);
    EXPECT_EQ(session_->Commands(), (std::vector<LONG>{26}));
    EXPECT_TRUE(session_->DataCommands().empty());
}

// Two mechanisms work together here. The queue holds the latest words for a command number, and on
// Activate the history of the selected ear filters out entries whose words equal those last sent.
// The activate command 26 goes out even when no data is left to send.
TEST_F(HalTest, TheQueueKeepsOneEntryPerCommandAndTheHistorySendsOnlyChanges) {
    // Switches queue mode on for each batch because Activate switches it off. The ASSERT macros
    // return from the lambda only, so the test body carries on after a failure in here.
    auto queue = [&](std::initializer_list<std::pair<LONG, Words>> items) {
        ASSERT_EQ(hal_->put_QueueMode(VARIANT_TRUE), S_OK);
        for (const auto& [command, words] : items)
            ASSERT_EQ(hal_->SubmitProtocolData(command, Ints(words).get()), S_OK);
    };
    // Command 47 is queued twice. The second submission replaces the words but keeps the first
    // one's place, so 47 with 2 still goes out ahead of 63 with 3.
    queue({{47, {1}}, {63, {3}}, {47, {2}}});
    EXPECT_TRUE(session_->calls.empty());
    ASSERT_EQ(hal_->Activate(), S_OK);
    EXPECT_EQ(session_->calls,
              (std::vector<Call>{
                  {Call::Data, 1, {47, 2}}, {Call::Data, 1, {63, 3}}, {Call::Command, 1, {26}}}));
    // The same data again: only the activate command.
    session_->calls.clear();
    queue({{47, {2}}, {63, {3}}});
    ASSERT_EQ(hal_->Activate(), S_OK);
    EXPECT_EQ(session_->Commands(), (std::vector<LONG>{26}));
    EXPECT_TRUE(session_->DataCommands().empty());
    // One change: only that command.
    session_->calls.clear();
    queue({{47, {2}}, {63, {4}}});
    ASSERT_EQ(hal_->Activate(), S_OK);
    EXPECT_EQ(session_->DataCommands(), (std::vector<LONG>{63}));
    // The other ear has its own history.
    session_->calls.clear();
    // Ear 1 already holds exactly these words, yet both commands must go out to ear 0. A history
    // shared between the ears would leave ear 0 without its data.
    ASSERT_EQ(hal_->SetEar(0), S_OK);
    queue({{47, {2}}, {63, {4}}});
    ASSERT_EQ(hal_->Activate(), S_OK);
    EXPECT_EQ(session_->DataCommands(), (std::vector<LONG>{47, 63}));
    EXPECT_EQ(session_->calls[0].ear, 0);
}

// The history may take up data only when the queue went through. If a failed queue were
// remembered, the retry would be filtered out and the instrument would keep its old values with no
// error shown.
TEST_F(HalTest, AFailedQueueIsDroppedAndLeavesTheHistoryAsItWas) {
    ASSERT_EQ(hal_->put_QueueMode(VARIANT_TRUE), S_OK);
    ASSERT_EQ(hal_->SubmitProtocolData(47, Ints({1}).get()), S_OK);
    ASSERT_EQ(hal_->SubmitProtocolData(63, Ints({2}).get()), S_OK);
    session_->FailNext(Call::Data, static_cast<HRESULT>(0x800203E8), "Communications error", 1);
    EXPECT_EQ(Fails(hal_->Activate()), (Failure{0x800203E8, "Communications error"}));
    // Queue mode ends on failure too. If it stayed on, later submissions would join a queue that
    // the caller believes is gone.
    EXPECT_FALSE(BoolOf(&IBaseHAL::get_QueueMode, hal_.get()));
    EXPECT_EQ(session_->Commands(), std::vector<LONG>{}); // no activate after the failure
    // Nothing of it entered the history: the same data goes out in full.
    session_->calls.clear();
    ASSERT_EQ(hal_->put_QueueMode(VARIANT_TRUE), S_OK);
    ASSERT_EQ(hal_->SubmitProtocolData(47, Ints({1}).get()), S_OK);
    ASSERT_EQ(hal_->SubmitProtocolData(63, Ints({2}).get()), S_OK);
    ASSERT_EQ(hal_->Activate(), S_OK);
    EXPECT_EQ(session_->DataCommands(), (std::vector<LONG>{47, 63}));
    // An empty queue after a failed Write too.
    ASSERT_EQ(hal_->put_QueueMode(VARIANT_TRUE), S_OK);
    ASSERT_EQ(hal_->SubmitProtocolData(79, Ints({9}).get()), S_OK);
    // This time the data for 79 is sent and the save command after it fails, so the clean-up is
    // checked at the last step of Write as well.
    session_->FailNext(Call::Command, static_cast<HRESULT>(0x800203F8), "Bad command");
    EXPECT_EQ(Fails(hal_->Write(1, VARIANT_FALSE, VARIANT_FALSE)),
              (Failure{0x800203F8, "Bad command"}));
    EXPECT_FALSE(BoolOf(&IBaseHAL::get_QueueMode, hal_.get()));
    // A queue abandoned by switching queue mode off (a device whose submission failed) does
    // not go out with the next queue, which may be the other ear's.
    ASSERT_EQ(hal_->put_QueueMode(VARIANT_TRUE), S_OK);
    ASSERT_EQ(hal_->SubmitProtocolData(95, Ints({4}).get()), S_OK);
    ASSERT_EQ(hal_->put_QueueMode(VARIANT_FALSE), S_OK);
    session_->calls.clear();
    ASSERT_EQ(hal_->SetEar(0), S_OK);
    ASSERT_EQ(hal_->put_QueueMode(VARIANT_TRUE), S_OK);
    ASSERT_EQ(hal_->SubmitProtocolData(111, Ints({6}).get()), S_OK);
    ASSERT_EQ(hal_->Activate(), S_OK);
    // Only 111 may reach ear 0. A 95 in this list would be data meant for ear 1, left over from
    // the abandoned queue.
    EXPECT_EQ(session_->calls,
              (std::vector<Call>{{Call::Data, 0, {111, 6}}, {Call::Command, 0, {26}}}));
}

// The history is useful only while it matches what the instrument holds. Each step below breaks
// that match in a different way and then expects the same words for 47 to be sent again.
TEST_F(HalTest, TheHistoryIsForgottenWhereTheInstrumentMayHoldOtherData) {
    // Clears the call log first, so the checks that follow see the traffic of this one activation
    // and not that of the Connect, Read or direct send before it.
    auto activate47 = [&] {
        session_->calls.clear();
        ASSERT_EQ(hal_->put_QueueMode(VARIANT_TRUE), S_OK);
        ASSERT_EQ(hal_->SubmitProtocolData(47, Ints({1}).get()), S_OK);
        ASSERT_EQ(hal_->Activate(), S_OK);
    };
    activate47();
    // The second run is the control: with nothing changed in between, 47 must be held back.
    // Without it, the later checks would also pass on a HAL that keeps no history.
    activate47();
    EXPECT_TRUE(session_->DataCommands().empty());
    // Connecting the ear again: a new or power-cycled instrument gets everything.
    ASSERT_EQ(hal_->Connect(), S_OK);
    activate47();
    EXPECT_EQ(session_->DataCommands(), (std::vector<LONG>{47}));
    // Loading a stored profile replaces what the instrument runs.
    session_->reply = [](LONG, LONG) { return Words{0xF, 0}; };
    // Read first checks that the profile is listed. The answer 0xF has bits 0 to 3 set, so profile
    // 1 is accepted and the load goes ahead.
    ASSERT_EQ(hal_->Read(1), S_OK);
    activate47();
    EXPECT_EQ(session_->DataCommands(), (std::vector<LONG>{47}));
    // Data sent past the queue is not what the history holds for that command.
    ASSERT_EQ(hal_->SubmitProtocolData(47, Ints({8}).get()), S_OK);
    activate47();
    EXPECT_EQ(session_->DataCommands(), (std::vector<LONG>{47}));
}

// Word 0 of the answer is the firmware version, and the modules follow from word 2 as pairs of id
// and version. 0x00101 with 0x00102 gives module 0x100, revision 1 (high byte) and update 2 (low
// byte). The value 0xFFFFF ends the modules: the 0x00500 after it does not become a third entry.
TEST_F(HalTest, TheFirmwareTableGivesModulesVersionAndChannels) {
    AnswerFirmware({0x20304, 0, 0x00101, 0x00102, 0x00202, 0x00305, 0xFFFFF, 0x00500, 0x1});
    const std::vector<TFirmwareConfig> t = Table(Helper().get());
    EXPECT_EQ(session_->calls.front(), (Call{Call::Receive, 1, {94, 3}}));
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].ModuleId, 0x100);
    EXPECT_EQ(t[0].Version, 0x102);
    EXPECT_EQ(t[0].Revision, 1);
    EXPECT_EQ(t[0].Update, 2);
    EXPECT_EQ(t[0].SubtypeID, 255);
    EXPECT_EQ(t[1].ModuleId, 0x200);
    EXPECT_EQ(t[1].Revision, 3);
    EXPECT_EQ(t[1].Update, 5);
    EXPECT_EQ(t[1].SubtypeID, 1);
    // The channel count comes from the low digit of module 0x200: 0x00202 is variant 2, hence 32.
    EXPECT_EQ(LongOf(&IBaseHAL::get_NumChannels, hal_.get()), 32);
    LONG version = 0;
    ComPtr<IPelagonHalHelper> pelagon = marlix::QueryAs<IPelagonHalHelper>(hal_.get());
    ASSERT_EQ(pelagon->GetFirmwareVersion(&version), S_OK);
    EXPECT_EQ(version, 0x20304);

    // A variant of module 0x200 and the channel count it must give. Variants 1 and 5 give 16, 6
    // gives 32 like variant 2 above, and 3 and 7 give 64.
    struct Case {
        LONG variant;
        LONG channels;
    };
    for (const Case c : {Case{1, 16}, Case{5, 16}, Case{6, 32}, Case{3, 64}, Case{7, 64}}) {
        // The extra zero at word 2 shifts the pairs by one. If it were read as a module id, it
        // would take the 0x200 word as its version and each later pair would be misread.
        AnswerFirmware({1, 0, 0, 0x00200 | c.variant, 0x100, 0x00600, 0x00201});
        const std::vector<TFirmwareConfig> v = Table(Helper().get());
        ASSERT_EQ(v.size(), 2u); // a lone zero word is skipped
        EXPECT_EQ(v[1].ModuleId, 0x600);
        EXPECT_EQ(v[1].SubtypeID, 0);
        EXPECT_EQ(LongOf(&IBaseHAL::get_NumChannels, hal_.get()), c.channels) << c.variant;
    }
    // Variant 4 has no channel count, so the whole table fails, already in the call that asks for
    // the size. The HAL does not fall back to a default number of channels.
    AnswerFirmware({1, 0, 0x00204, 0x100});
    ULONG n = 0;
    EXPECT_EQ(
        Fails(Helper()->GetFirmwareConfiguration(0, nullptr, &n)),
        (Failure{0x80028B22, "The HAL has encountered an unrecognised QUENTA module variant."}));
    // A framework newer than the HAL's: no table at all, so no PSL can be matched.
    AnswerFirmware({1, 0, 0x00101, 0x00103, 0x00202, 0x00305, 0xFFFFF});
    // The framework's low byte is 3 here, where 2 was accepted above. Reading the table still
    // succeeds but yields no entries; the incompatibility becomes an error in GetCompatibleGuids.
    EXPECT_TRUE(Table(Helper().get()).empty());
    ComPtr<IGuidList> guids;
    EXPECT_EQ(Fails(hal_->GetCompatibleGuids(guids.put())),
              (Failure{0x80025315, "The HAL is not compatible with the DSP Framework."}));
}

// Of the three driver errors, only 0x800203F8 is translated, into the HAL's own code and message
// for a locked instrument. The others must keep both code and text, so that a missing programmer
// or a lost connection is not reported as a lock.
TEST_F(HalTest, AFirmwareReadErrorSaysLockedOrKeepsItsText) {
    session_->FailNext(Call::Receive, static_cast<HRESULT>(0x800203F8), "Bad command");
    ComPtr<IGuidList> guids;
    // The message number is the offset within the code: 0x8B00 + 119 = 0x8B77, the low half of
    // 0x80028B77.
    EXPECT_EQ(Fails(hal_->GetCompatibleGuids(guids.put())),
              (Failure{0x80028B77, std::string(marlix::GetMsgString(0x8B00, 119))}));
    session_->FailNext(Call::Receive, static_cast<HRESULT>(0x800203EB), "Programmer not found");
    EXPECT_EQ(Fails(hal_->GetCompatibleGuids(guids.put())),
              (Failure{0x800203EB, "Programmer not found"}));
    session_->FailNext(Call::Receive, static_cast<HRESULT>(0x80028A21), "Device not connected.");
    EXPECT_EQ(Fails(hal_->GetCompatibleGuids(guids.put())),
              (Failure{0x80028A21, "Device not connected."}));
}

// Word 0 of a profile table holds the block count in its low bits beside the 0x8000 flag: 0x8004
// means four blocks of 16 words, 64 in all. The allowed maximum depends on the framework revision
// and is 3 until a firmware table has been read.
TEST_F(HalTest, WriteProfileTableChecksTheBlockCountAgainstTheFramework) {
    Words four(64, 0);
    four[0] = 0x8004;
    EXPECT_EQ(Fails(hal_->WriteProfileTable(Ints(four).get())),
              (Failure{0x80028B69, "Invalid number of blocks being written for the Profile "
                                   "table. Expected no more than 3"}));
    // A count of zero is refused with the same message as one that is too large.
    EXPECT_EQ(Fails(hal_->WriteProfileTable(Ints({0x8000}).get())),
              (Failure{0x80028B69, "Invalid number of blocks being written for the Profile "
                                   "table. Expected no more than 3"}));
    // The check runs before any transfer, so a refused table leaves the instrument untouched.
    EXPECT_TRUE(session_->calls.empty());
    // Revision 260 still takes three blocks; 261 takes four.
    AnswerFirmware({1, 0, 0x00101, (260 << 8) | 2, 0xFFFFF});
    ComPtr<IGuidList> guids;
    // Called for its side effect: it reads the firmware table and with it the revision that sets
    // the limit. It has to run again after the next AnswerFirmware, or the write would be judged
    // by revision 260.
    ASSERT_EQ(hal_->GetCompatibleGuids(guids.put()), S_OK) << com::TakeErrorDescription();
    EXPECT_EQ(Fails(hal_->WriteProfileTable(Ints(four).get())),
              (Failure{0x80028B69, "Invalid number of blocks being written for the Profile "
                                   "table. Expected no more than 3"}));
    AnswerFirmware({1, 0, 0x00101, (261 << 8) | 2, 0xFFFFF});
    ASSERT_EQ(hal_->GetCompatibleGuids(guids.put()), S_OK) << com::TakeErrorDescription();
    session_->calls.clear();
    ASSERT_EQ(hal_->WriteProfileTable(Ints(four).get()), S_OK) << com::TakeErrorDescription();
    ASSERT_EQ(session_->calls.size(), 1u);
    // 65 words are the command number 28 followed by the 64 words of the table.
    EXPECT_EQ(session_->calls[0].words.size(), 65u);
    EXPECT_EQ(session_->calls[0].words[0], 28);
    // In queue mode the table is queued like module data.
    session_->calls.clear();
    ASSERT_EQ(hal_->put_QueueMode(VARIANT_TRUE), S_OK);
    ASSERT_EQ(hal_->WriteProfileTable(Ints(four).get()), S_OK);
    EXPECT_TRUE(session_->calls.empty());
}

// The size is not known beforehand, so one block is read for the count in word 0 and then the
// whole table is read again with that count. Here 0x8003 gives three blocks, or 48 words. The
// device answers 33, and the rest is filled with zeros so that callers can rely on full blocks.
TEST_F(HalTest, ReadProfileTableReadsTheCountThenTheWholeTablePadded) {
    session_->reply = [](LONG command, LONG blocks) {
        EXPECT_EQ(command, 44);
        if (blocks == 1)
            return Words{0x8003, 0x0102};
        Words w(33, 7);
        w[0] = 0x8003;
        return w;
    };
    ComPtr<IIntegerList> table;
    ASSERT_EQ(hal_->ReadProfileTable(table.put()), S_OK) << com::TakeErrorDescription();
    const Words w = Values(table.get());
    ASSERT_EQ(w.size(), 48u);
    // Index 32 is the last word received and 33 the first one filled in.
    EXPECT_EQ(w[32], 7);
    EXPECT_EQ(w[33], 0);
    EXPECT_EQ(session_->calls,
              (std::vector<Call>{{Call::Receive, 1, {44, 1}}, {Call::Receive, 1, {44, 3}}}));
    // One block: read once.
    session_->calls.clear();
    // Each word is 0x8001, so word 0 announces one block and the first answer is already the
    // complete table.
    session_->reply = [](LONG, LONG) { return Words(16, 0x8001); };
    ASSERT_EQ(hal_->ReadProfileTable(table.put()), S_OK);
    EXPECT_EQ(session_->calls.size(), 1u);
    LONG blocks = 0;
    ASSERT_EQ(hal_->AcquireProfileTableBlockCount(&blocks), S_OK);
    EXPECT_EQ(blocks, 1);
}

// Before loading a profile, Read fetches one block with command 124 and looks for the index in it.
// An unlisted profile is refused before the load command is sent, so the instrument keeps running
// what it has.
TEST_F(HalTest, ReadNeedsTheProfileListedInTheGlobalData) {
    struct Case {
        Words global;
        LONG index;
        bool ok;
    };
    // Word 0 is a bit mask: 0b0100 lists profile 2 and not 1. A profile named by word 1 is
    // accepted too, as with {0, 1} and index 1. An empty answer behaves like two zeros: index 0
    // passes and 3 does not.
    for (const Case& c : {Case{{0b0100, 0}, 2, true}, Case{{0b0100, 0}, 1, false},
                          Case{{0, 1}, 1, true}, Case{{}, 0, true}, Case{{}, 3, false}}) {
        session_->calls.clear();
        session_->reply = [&](LONG command, LONG blocks) {
            EXPECT_EQ(command, 124);
            EXPECT_EQ(blocks, 1);
            return c.global;
        };
        if (c.ok) {
            ASSERT_EQ(hal_->Read(c.index), S_OK) << c.index;
            // The load command is 92 with index + 1 in the next byte; index 2 gives 92 + 0x300 =
            // 0x35C.
            EXPECT_EQ(session_->Commands(), (std::vector<LONG>{92 | (c.index + 1) * 256}));
        } else {
            EXPECT_EQ(Fails(hal_->Read(c.index)),
                      (Failure{0x80028B5F, "Invalid Profile.  Not found in device."}));
            EXPECT_TRUE(session_->Commands().empty());
        }
    }
}

// These calls touch the device at once, so they check the connection first. A keylock change that
// is refused must not alter the remembered value, or the HAL would report a state the instrument
// never received.
TEST_F(HalTest, KeylockAndDirectAccessNeedAConnection) {
    session_->connected = false;
    EXPECT_EQ(Fails(hal_->put_Keylock(VARIANT_FALSE)),
              (Failure{0x80028B21, "Device not connected."}));
    LONG id = 0;
    EXPECT_EQ(Fails(hal_->WhichChipID(&id)), (Failure{0x80028B21, "Device not connected."}));
    EXPECT_EQ(Fails(hal_->WhichHybridID(&id)), (Failure{0x80028B21, "Device not connected."}));
    ComPtr<IByteList> preview;
    EXPECT_EQ(Fails(hal_->PreviewMDA(preview.put())),
              (Failure{0x80028B21, "Device not connected."}));
    EXPECT_TRUE(BoolOf(&IBaseHAL::get_Keylock, hal_.get())); // unchanged, read without access
    EXPECT_TRUE(session_->Commands().empty());

    session_->connected = true;
    ASSERT_EQ(hal_->put_Keylock(VARIANT_FALSE), S_OK);
    EXPECT_FALSE(BoolOf(&IBaseHAL::get_Keylock, hal_.get()));
    EXPECT_EQ(session_->Commands(), (std::vector<LONG>{58}));
    session_->chip = 0x42;
    ASSERT_EQ(hal_->WhichChipID(&id), S_OK);
    EXPECT_EQ(id, 0x42);
    session_->eeprom[23] = 0x18;
    session_->eeprom[24] = 0xC0;
    session_->calls.clear();
    // The id is the top ten bits of the two bytes: 0x18 and 0xC0 form 0x18C0 = 6336, and shifting
    // right by 6 gives 99. One EEPROM read has to cover both bytes.
    ASSERT_EQ(hal_->WhichHybridID(&id), S_OK);
    EXPECT_EQ(id, 99);
    EXPECT_EQ(session_->Of(Call::ReadEEPROM), (std::vector<Call>{{Call::ReadEEPROM, 1, {10, 1}}}));
    session_->reply = [](LONG command, LONG blocks) {
        EXPECT_EQ(command, 138);
        EXPECT_EQ(blocks, 1);
        return Words{0x1234, 0xABCD};
    };
    // The answer's words are split into bytes with the high byte first, so two words become four
    // bytes and 0x1234 becomes 0x12, 0x34.
    ASSERT_EQ(hal_->PreviewMDA(preview.put()), S_OK);
    LONG count = 0;
    ASSERT_EQ(preview->get_Count(&count), S_OK);
    ASSERT_EQ(count, 4);
    BYTE b[4] = {};
    for (LONG i = 0; i < 4; ++i)
        preview->get_Items(i, &b[i]);
    EXPECT_EQ(b[0], 0x12);
    EXPECT_EQ(b[1], 0x34);
    EXPECT_EQ(b[2], 0xAB);
    EXPECT_EQ(b[3], 0xCD);
}

// The list serves as both input and output. Its length says how many words are wanted, which is
// rounded up to whole blocks, and its contents are then replaced by the answer.
TEST_F(HalTest, AcquireProtocolDataReadsTheBlocksItsListAsksFor) {
    struct Case {
        LONG command;
        LONG count;
        LONG blocks;
    };
    // Block size depends on the command: 44 takes 16 words a block, so 17 words need two, while 62
    // takes 12, so 13 already need two.
    for (const Case c : {Case{44, 16, 1}, Case{44, 17, 2}, Case{62, 12, 1}, Case{62, 13, 2},
                         Case{1085, 32, 2}, Case{1069, 1, 1}}) {
        session_->calls.clear();
        session_->reply = [](LONG, LONG blocks) { return Words(static_cast<size_t>(blocks), 3); };
        ComPtr<IIntegerList> data = Ints(Words(static_cast<size_t>(c.count), 0));
        ASSERT_EQ(hal_->AcquireProtocolData(c.command, data.get()), S_OK);
        EXPECT_EQ(session_->calls, (std::vector<Call>{{Call::Receive, 1, {c.command, c.blocks}}}));
        // The list takes the length of the answer, not the one it came with: 17 words asked for
        // end up as the 2 the device returned.
        EXPECT_EQ(Values(data.get()), Words(static_cast<size_t>(c.blocks), 3));
    }
    EXPECT_EQ(Fails(hal_->AcquireProtocolData(44, nullptr)),
              (Failure{0x80028B03, "Parameter cannot be nil."}));
    EXPECT_EQ(Fails(hal_->SubmitProtocolData(44, nullptr)),
              (Failure{0x80028B03, "Parameter cannot be nil."}));
}

// The HAL remembers which layout the instrument uses. Reading a calibration table sets it, and the
// profile table calls then act on it, so the order of the steps in this test matters.
TEST_F(HalTest, TheCalibrationTableDecidesTheLayout) {
    // The old layout: 259, 64, 516 and a low byte 10.
    Words old(48, 0);
    old[0] = 259;
    old[1] = 64;
    old[2] = 516;
    // Only the low byte, 10, identifies the old layout; the 5 in the high byte must not disturb
    // the match.
    old[3] = 0x050A;
    session_->reply = [&](LONG, LONG) { return old; };
    LONG blocks = 0;
    ASSERT_EQ(hal_->AcquireCalibrationBlockCount(&blocks), S_OK) << com::TakeErrorDescription();
    // The answer's 48 words are three blocks of 16, so the 6 is not taken from its length.
    EXPECT_EQ(blocks, 6);
    // Now the profile table travels in the old fitting layout.
    session_->calls.clear();
    ASSERT_EQ(hal_->AcquireProfileTableBlockCount(&blocks), S_OK);
    EXPECT_EQ(blocks, 3);
    EXPECT_TRUE(session_->calls.empty());
    // The calibration read comes back in the record layout.
    ComPtr<IIntegerList> cal = Ints(Words(72, 0));
    ASSERT_EQ(hal_->AcquireProtocolData(76, cal.get()), S_OK) << com::TakeErrorDescription();
    const Words converted = Values(cal.get());
    EXPECT_EQ(converted.size() % 16, 0u);
    // Word 0 must hold the number of blocks. For a table of 64 words this works out as (64 - 1 +
    // 15) / 16 = 4.
    EXPECT_EQ(converted[0], static_cast<LONG>((converted.size() - 1 + 15) / 16) & 0xF);
    // Writing a calibration table directly makes the layout the new one.
    ASSERT_EQ(hal_->SubmitProtocolData(60, Ints(Words(16, 0)).get()), S_OK);
    session_->calls.clear();
    session_->reply = [](LONG, LONG) { return Words{0x8002, 0x0103, 0x0204, 0xFB05}; };
    ASSERT_EQ(hal_->AcquireProfileTableBlockCount(&blocks), S_OK);
    EXPECT_EQ(blocks, 2);
    EXPECT_EQ(session_->calls.size(), 1u);
    // The record layout: word n (n = low byte of word 1) has 0xFB in its high byte.
    ASSERT_EQ(hal_->AcquireCalibrationBlockCount(&blocks), S_OK);
    EXPECT_EQ(blocks, 2);
    // In turn: word 3 lacks the 0xFB mark; the low byte 9 points past the end of a two-word
    // answer; the first word is not 259, so the old layout does not match either; and the answer
    // is empty. The index must be checked against the length before the word is read.
    for (const Words& bad : {Words{0x8002, 0x0103, 0x0204, 0x0505}, Words{0x8002, 0x0109},
                             Words{0x1000, 64, 516, 10}, Words{}}) {
        session_->reply = [&](LONG, LONG) { return bad; };
        EXPECT_EQ(Fails(hal_->AcquireCalibrationBlockCount(&blocks)),
                  (Failure{0x80028B24, "Invalid calibration in the hearing instrument."}));
    }
}

// Callers work with the record layout throughout, while the instrument holds the old one. The HAL
// converts on the way out and again on the way back.
TEST_F(HalTest, TheOldLayoutConvertsTheProfileTableBothWays) {
    Words old(48, 0);
    old[0] = 259;
    old[1] = 64;
    old[2] = 516;
    old[3] = 0x000A;
    session_->reply = [&](LONG, LONG) { return old; };
    LONG blocks = 0;
    // Needed for its effect on the HAL: this read identifies the old layout. Without it the table
    // below would be sent unconverted.
    ASSERT_EQ(hal_->AcquireCalibrationBlockCount(&blocks), S_OK);
    // A profile table with records 1 (26 words) and 7 (4 words).
    marlix::TFreeformDataTable records;
    records.AddRecord(1, Words(26, 0x0101));
    records.AddRecord(7, {80, 0x0201, 1, 2});
    const Words table = marlix::MakeProfileTable(records.GetDataTable());
    session_->calls.clear();
    ASSERT_EQ(hal_->WriteProfileTable(Ints(table).get()), S_OK) << com::TakeErrorDescription();
    ASSERT_EQ(session_->calls.size(), 1u);
    EXPECT_EQ(session_->calls[0].words.size(), 44u); // command 28 and the 43 old words
    EXPECT_EQ(session_->calls[0].words[1], 0x4400);
    // Keylock on: the option flags in word 26 carry it.
    EXPECT_EQ(session_->calls[0].words[27] & 0x100, 0x100);
    // Reading: three blocks of the old table, handed back in the record layout.
    const Words sentOld(session_->calls[0].words.begin() + 1, session_->calls[0].words.end());
    session_->calls.clear();
    session_->reply = [&](LONG, LONG) {
        Words w = sentOld;
        w.resize(48, 0);
        return w;
    };
    ComPtr<IIntegerList> back;
    ASSERT_EQ(hal_->ReadProfileTable(back.put()), S_OK) << com::TakeErrorDescription();
    // A single read of three blocks is enough: the old table has a fixed size, so the preliminary
    // read for the count is left out.
    EXPECT_EQ(session_->calls, (std::vector<Call>{{Call::Receive, 1, {44, 3}}}));
    const Words w = Values(back.get());
    EXPECT_EQ(w.size() % 16, 0u);
    // Keylock travels inside the table's flags, so a round trip through both conversions must
    // leave it on.
    EXPECT_TRUE(BoolOf(&IBaseHAL::get_Keylock, hal_.get()));
}

namespace {

// A session of another platform: no ITelvexSession.
class OtherSession : public com::ComObject<OtherSession, IBaseCommSession> {
public:
    // Each method returns E_NOTIMPL. If the HAL used this session after all, that code would
    // surface in place of the HAL's own refusal.
    HRESULT InitComms(IBaseProgrammer*) override { return E_NOTIMPL; }
    HRESULT Connect(LONG) override { return E_NOTIMPL; }
    HRESULT CloseComms() override { return E_NOTIMPL; }
    HRESULT SendCommand(LONG, LONG, LONG*) override { return E_NOTIMPL; }
    HRESULT SendData(LONG, IIntegerList*) override { return E_NOTIMPL; }
    HRESULT ReceiveData(LONG, IIntegerList*, IIntegerList**) override { return E_NOTIMPL; }
    HRESULT get_HasInitialised(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT put_HasInitialised(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT get_Programmer(IBaseProgrammer**) override { return E_NOTIMPL; }
    HRESULT put_Programmer(IBaseProgrammer*) override { return E_NOTIMPL; }
    HRESULT get_ProgrammerList(IProgrammerList**) override { return E_NOTIMPL; }
    HRESULT put_ProgrammerList(IProgrammerList*) override { return E_NOTIMPL; }
    HRESULT IsImplemented(const IID&, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT GetGuid(GUID*) override { return E_NOTIMPL; }
};

} // namespace

// Assigning a foreign session succeeds and it can be read back as the same object. The refusal
// comes when a call needs the Telvex interface.
TEST_F(HalTest, ASessionOfAnotherKindIsRefused) {
    ComPtr<OtherSession> other = OtherSession::Make();
    ASSERT_EQ(hal_->put_CommSession(other.get()), S_OK);
    ComPtr<IBaseCommSession> back;
    ASSERT_EQ(hal_->get_CommSession(back.put()), S_OK);
    EXPECT_TRUE(marlix::SameObject(back.get(), other.get()));
    // The text matches the one for an empty session but the code differs: 0x80028B70 for the wrong
    // kind, 0x80025370 for none. Callers can tell the cases apart by the code alone.
    const Failure refused{0x80028B70, "Invalid or unassigned ComSession"};
    EXPECT_EQ(Fails(hal_->Mute()), refused);
    EXPECT_EQ(Fails(hal_->Connect()), refused);
    ComPtr<ITelvexSession> telvex;
    ComPtr<IPelagonHalHelper> helper = marlix::QueryAs<IPelagonHalHelper>(hal_.get());
    EXPECT_EQ(Fails(helper->GetSession(telvex.put())), refused);
    // An empty session is the base's refusal.
    ASSERT_EQ(hal_->put_CommSession(nullptr), S_OK);
    EXPECT_EQ(Fails(hal_->Connect()), (Failure{0x80025370, "Invalid or unassigned ComSession"}));
}

// SubmitQueue sends the queued data without the activate command 26 that Activate would add. It
// ends queue mode and updates the history just as Activate does.
TEST_F(HalTest, ThePslHelperSendsTheQueueAndSetsTheLayout) {
    ComPtr<IPelagonHalHelper> helper = marlix::QueryAs<IPelagonHalHelper>(hal_.get());
    ASSERT_TRUE(helper);
    ASSERT_EQ(hal_->put_QueueMode(VARIANT_TRUE), S_OK);
    ASSERT_EQ(hal_->SubmitProtocolData(47, Ints({1, 2}).get()), S_OK);
    ASSERT_EQ(helper->SubmitQueue(), S_OK);
    EXPECT_EQ(session_->calls, (std::vector<Call>{{Call::Data, 1, {47, 1, 2}}}));
    EXPECT_FALSE(BoolOf(&IBaseHAL::get_QueueMode, hal_.get()));
    // What the helper sent is in the history: an activate sends no data for it.
    ASSERT_EQ(hal_->put_QueueMode(VARIANT_TRUE), S_OK);
    ASSERT_EQ(hal_->SubmitProtocolData(47, Ints({1, 2}).get()), S_OK);
    ASSERT_EQ(hal_->Activate(), S_OK);
    // The call log was not cleared, so the single 47 is the one the helper sent. A second entry
    // would mean that Activate had repeated it.
    EXPECT_EQ(session_->DataCommands(), (std::vector<LONG>{47}));
    // The old layout set by hand: the profile table's block count needs no device access.
    ASSERT_EQ(helper->SetCalTableVersion(marlix::CAL_TABLE_ORIGINAL), S_OK);
    session_->calls.clear();
    LONG blocks = 0;
    ASSERT_EQ(hal_->AcquireProfileTableBlockCount(&blocks), S_OK);
    EXPECT_EQ(blocks, 3);
    EXPECT_TRUE(session_->calls.empty());
    ComPtr<ITelvexSession> session;
    ASSERT_EQ(helper->GetSession(session.put()), S_OK);
    // GetSession must hand out the session that was assigned, not a wrapper or a new one.
    EXPECT_TRUE(marlix::SameObject(session.get(), static_cast<ITelvexSession*>(session_.get())));
}
