// The HAL's tests: a temporary registry store with the core library and the HAL library, a
// recording session double, and helpers for lists.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "com/object.h"
#include "core/model/base_module.h"
#include "core/model/tests/sdk_fixture.h"
#include "dynlib/dynlib.h"
#include "hal/pelagon/pelagon_hal.h"
#include "testing/errors.h"
#include "testing/folders.h"
#include "testing/registry_store.h"

namespace haltest {

using testsupport::BinDir;
using testsupport::Fails;
using testsupport::Failure;
using Words = std::vector<LONG>;

using sdktest::GuidsOf;
using sdktest::Ints;
using sdktest::ValuesOf;

// What the HAL asked of its session, one entry per call.
struct SessionCall {
    // The order must match the names array of operator<<, which is indexed by the enumerator's
    // value.
    enum Kind { Connect, Command, Data, Receive, IsConnected, WhichChip, ReadEEPROM };
    SessionCall(Kind k, LONG e, Words w = {}) : kind(k), ear(e), words(std::move(w)) {}
    Kind kind;
    LONG ear = 0;
    // For ReadEEPROM the words are [start page, pages]; IsConnected and WhichChip leave them
    // empty, and so does Connect.
    Words words; // Command: [command]; Data: the payload; Receive: [command, blocks]
    friend bool operator==(const SessionCall&, const SessionCall&) = default;
};

// Lets a failed gtest comparison show calls readably: a Data call on ear 0 with words 27 and 60
// prints as "Data(0, 27, 60)".
inline std::ostream& operator<<(std::ostream& os, const SessionCall& c) {
    static const char* names[] = {"Connect",     "Command",   "Data",      "Receive",
                                  "IsConnected", "WhichChip", "ReadEEPROM"};
    os << names[c.kind] << "(" << c.ear;
    for (LONG w : c.words)
        os << ", " << w;
    return os << ")";
}

// A session that records every call and answers from the test's script. A failure set for
// a kind of call fails its next such call with that HRESULT and text (then clears).
class FakeSession : public com::ComObject<FakeSession, ITelvexSession, ITELVEXSessionDA> {
public:
    // In order of arrival, failed calls included. Only calls that go through Record appear here;
    // CloseComms, for one, leaves no entry.
    std::vector<SessionCall> calls;
    // Produces the words ReceiveData hands back for a command and block count; the default answers
    // each request with an empty list.
    std::function<Words(LONG command, LONG blocks)> reply = [](LONG, LONG) { return Words{}; };
    // Set by the test alone: Connect and CloseComms do not change it, so get_IsConnected answers
    // true from the start.
    bool connected = true;
    LONG chip = 0;
    std::vector<BYTE> eeprom = std::vector<BYTE>(32, 0);
    // There is one fault at a time, so a second FailNext replaces one that has not struck yet.
    struct Fault {
        bool armed = false;
        SessionCall::Kind kind{};
        int skip = 0;
        HRESULT hr = S_OK;
        std::string text;
    } fault;

    // skip lets that many calls of the kind succeed first: with skip = 2 the third call fails and
    // the fourth succeeds again. Calls of other kinds do not count.
    void FailNext(SessionCall::Kind kind, HRESULT hr, std::string text, int skip = 0) {
        fault = {true, kind, skip, hr, std::move(text)};
    }
    // The calls of one kind.
    std::vector<SessionCall> Of(SessionCall::Kind kind) const {
        std::vector<SessionCall> out;
        for (const auto& c : calls)
            if (c.kind == kind)
                out.push_back(c);
        return out;
    }
    std::vector<LONG> Commands() const {
        std::vector<LONG> out;
        for (const auto& c : calls)
            if (c.kind == SessionCall::Command)
                out.push_back(c.words[0]);
        return out;
    }
    // The first word of each payload, which is the command id; a recorded payload must therefore
    // not be empty.
    std::vector<LONG> DataCommands() const {
        std::vector<LONG> out;
        for (const auto& c : calls)
            if (c.kind == SessionCall::Data)
                out.push_back(c.words[0]);
        return out;
    }

    // IBaseCommSession
    HRESULT InitComms(IBaseProgrammer*) override { return S_OK; }
    HRESULT Connect(LONG channelId) override { return Record({SessionCall::Connect, channelId}); }
    HRESULT CloseComms() override { return S_OK; }
    HRESULT SendCommand(LONG channelId, LONG commandId, LONG* out) override {
        *out = 0;
        return Record({SessionCall::Command, channelId, {commandId}});
    }
    HRESULT SendData(LONG channelId, IIntegerList* data) override {
        // The list's values are copied into the log, so a caller that later changes or reuses its
        // list does not alter what was recorded.
        return Record({SessionCall::Data, channelId, ValuesOf(data)});
    }
    HRESULT ReceiveData(LONG channelId, IIntegerList* inData, IIntegerList** out) override {
        *out = nullptr;
        const Words request = ValuesOf(inData);
        // Recorded before the reply is made, so an armed fault returns its error with *out null
        // and the reply function is not called.
        if (const HRESULT hr = Record({SessionCall::Receive, channelId, request}); FAILED(hr))
            return hr;
        *out = Ints(reply(request.at(0), request.at(1))).Detach();
        return S_OK;
    }
    HRESULT get_HasInitialised(VARIANT_BOOL* out) override {
        *out = VARIANT_TRUE;
        return S_OK;
    }
    HRESULT put_HasInitialised(VARIANT_BOOL) override { return S_OK; }
    HRESULT get_Programmer(IBaseProgrammer** out) override {
        *out = nullptr;
        return S_OK;
    }
    HRESULT put_Programmer(IBaseProgrammer*) override { return S_OK; }
    HRESULT get_ProgrammerList(IProgrammerList** out) override {
        *out = nullptr;
        return S_OK;
    }
    HRESULT put_ProgrammerList(IProgrammerList*) override { return S_OK; }
    // Answers by comparing ids, not by querying the object, so ITELVEXSessionDA gets false
    // although the class implements it.
    HRESULT IsImplemented(const IID& iid, VARIANT_BOOL* out) override {
        *out = ToVariantBool(iid == ITelvexSession::iid || iid == IBaseCommSession::iid);
        return S_OK;
    }
    HRESULT GetGuid(GUID* out) override {
        *out = CLSID_TelvexSession;
        return S_OK;
    }
    // ITelvexSession
    HRESULT put_ApplicationHandle(LONG) override { return S_OK; }
    HRESULT get_IsConnected(VARIANT_BOOL* out) override {
        *out = ToVariantBool(connected);
        // The call names no channel, so -1 stands in the ear's place; an expected entry must use
        // -1 too. *out is already set when an armed fault makes the call fail.
        return Record({SessionCall::IsConnected, -1});
    }
    // ITELVEXSessionDA
    HRESULT ReadSDA(LONG, IByteList*, IByteList*, LONG, LONG) override { return E_NOTIMPL; }
    HRESULT WriteSDA(LONG, IByteList*, IByteList*, LONG, LONG) override { return E_NOTIMPL; }
    HRESULT WhichChip(LONG channelId, LONG* chipId) override {
        *chipId = chip;
        return Record({SessionCall::WhichChip, channelId});
    }
    // Returns the whole eeprom vector whatever pages are asked for; the request is only logged. A
    // test that wants another length must size eeprom itself.
    HRESULT ReadEEPROM(LONG channelId, LONG startPage, LONG pages, IByteList** out) override {
        *out = nullptr;
        if (const HRESULT hr = Record({SessionCall::ReadEEPROM, channelId, {startPage, pages}});
            FAILED(hr))
            return hr;
        ComPtr<IByteList> bytes;
        CoCreateInstance(CLSID_ByteList, nullptr, CLSCTX_INPROC_SERVER, IByteList::iid,
                         bytes.put_void());
        for (BYTE b : eeprom)
            bytes->Add(b);
        *out = bytes.Detach();
        return S_OK;
    }

private:
    // The common end of the logged calls: appends the call, then decides its result. Logging comes
    // first, so a call that is made to fail can still be seen in calls.
    HRESULT Record(SessionCall call) {
        // Taken before the move, because kind is needed after call has been handed to the vector.
        const SessionCall::Kind kind = call.kind;
        calls.push_back(std::move(call));
        if (fault.armed && fault.kind == kind) {
            // Counts down only while armed and only for the matching kind; the call that finds
            // skip at 0 falls through and fails.
            if (fault.skip-- > 0)
                return S_OK;
            // Disarmed before reporting, so a retry of the same call succeeds.
            fault.armed = false;
            // Leaves the text as the COM error description along with the HRESULT, so tests can
            // check that both come through the HAL.
            return com::ReportError(fault.hr, fault.text);
        }
        return S_OK;
    }
};

// A temporary store with the core and HAL libraries registered.
class HalRegistry : public sdktest::MarlixRegistry {
protected:
    void SetUp() override {
        MarlixRegistry::SetUp();
        RegisterInProcess(BinDir() + "/libMarlixPelagonHal.so", halLibrary_);
    }

    // A failed creation is recorded as a test failure but does not stop the test; the pointer
    // returned is then empty, which is why HalTest::SetUp asserts on it.
    static ComPtr<IPelagonHal> NewHal(const CLSID& clsid = CLSID_PelagonHal) {
        ComPtr<IPelagonHal> hal;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IPelagonHal::iid,
                                   hal.put_void()),
                  S_OK)
            << com::TakeErrorDescription();
        return hal;
    }

    // Held in the base class, so it outlives the HAL pointer of HalTest, whose members are
    // destroyed first.
    dynlib::Library halLibrary_;
};

// A HAL on a recording session.
class HalTest : public HalRegistry {
protected:
    void SetUp() override {
        HalRegistry::SetUp();
        session_ = FakeSession::Make();
        hal_ = NewHal();
        ASSERT_TRUE(hal_);
        ASSERT_EQ(hal_->put_CommSession(session_.get()), S_OK);
    }
    // The HAL is released before the session it was given, and both before the base class takes
    // its setup down.
    void TearDown() override {
        hal_.reset();
        session_.reset();
        HalRegistry::TearDown();
    }

    // A firmware table of words answered to the read of command 94 (12 words a block).
    void AnswerFirmware(Words table) {
        // Replaces the whole reply function, so other commands now get an empty list. The table is
        // captured by value because the function runs after AnswerFirmware has returned.
        session_->reply = [table](LONG command, LONG blocks) {
            Words w;
            if (command == marlix::gcReadSoftwareConfig) {
                w = table;
                // Fits the table to the requested size, padding with zeros or cutting off the
                // excess: a read of 3 blocks always yields 36 words.
                w.resize(static_cast<size_t>(blocks) * 12, 0);
            }
            return w;
        };
    }
    ComPtr<marlix::IBaseHalHelper> Helper() const {
        return marlix::QueryAs<marlix::IBaseHalHelper>(hal_.get());
    }

    // Kept as the concrete class, so tests reach calls, reply and FailNext directly while the HAL
    // sees only the session interface.
    ComPtr<FakeSession> session_;
    ComPtr<IPelagonHal> hal_;
};

} // namespace haltest
