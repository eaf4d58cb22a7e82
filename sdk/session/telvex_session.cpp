// The communication session: TBaseCommSession (programmer choice, the list of programmers)
// and TTelvexSession (the box through Telvex, side preparation, commands, data blocks and
// direct access).
#include <algorithm>
#include <array>
#include <new>
#include <string>
#include <vector>

#include "com/module.h"
#include "com/object.h"
#include "common/marlix_common_const.h"
#include "dynlib/dynlib.h"
#include "session/data_blocks.h"
#include "session/dynamic_telvex.h"
#include "session/session_helper.h"
#include "session/telvex_session.h"
#include "timing/clock.h"

namespace marlix::session {
namespace {

using timing::Milliseconds;

// Box ids of the programmers a session offers (also Telvex's box types).
constexpr LONG kZapryxId = 1;
constexpr LONG kMicroCardId = 2;
constexpr LONG kUsbId = 3;
constexpr LONG kNoahLinkId = 4;
constexpr const char* kUsbName = "VrlUSB";

// The command that mutes the instrument when a side is connected.
constexpr LONG kMuteCommand = 10;

// Telvex's limits, so that no buffer handed to it is shorter than what it may touch.
constexpr LONG kMaxCommandBits = 24;
// 552 bits make a reply buffer of at most 69 bytes.
constexpr LONG kMaxReplyBits = 552;
// At 32 bytes a page this bounds the read buffer to 65536 bytes.
constexpr LONG kMaxEepromPages = 2048;
// Longer than kMaxErrorChars, so reading stops inside the buffer even when the text has no zero
// byte.
constexpr std::size_t kErrorBufferSize = 260;
constexpr std::size_t kMaxErrorChars = 256;

// Anything but VARIANT_FALSE counts as true, so a caller that passes 1 instead of VARIANT_TRUE
// (-1) is still understood.
inline bool Truth(VARIANT_BOOL v) {
    return v != VARIANT_FALSE;
}

template <class I>
ComPtr<I> CreateByClassId(const CLSID& clsid) {
    ComPtr<I> out;
    const HRESULT hr =
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, I::iid, out.put_void());
    if (FAILED(hr))
        throw com::Error(hr);
    return out;
}

// A null name leaves the name as the new object has it. Together with id 0 this gives the blank
// object that DoInitComms later fills through AssignTo.
ComPtr<IBaseProgrammer> NewProgrammer(LONG id, const char* name) {
    ComPtr<IBaseProgrammer> p = CreateByClassId<IBaseProgrammer>(CLSID_BaseProgrammer);
    CheckHr(p->put_ID(id));
    if (name) {
        const com::Bstr text(name);
        CheckHr(p->put_Name(text.get()));
    }
    return p;
}

bool Equal(IBaseProgrammer* a, IBaseProgrammer* b) {
    VARIANT_BOOL eq = VARIANT_FALSE;
    CheckHr(a->EqualTo(b, &eq));
    return Truth(eq);
}

LONG CountOf(IBaseList* list) {
    LONG n = 0;
    CheckHr(list->get_Count(&n));
    return n;
}

// Telvex texts are single-byte characters.
std::string Latin1ToUtf8(const char* text, std::size_t max) {
    std::string out;
    // The limit is tested before the character, so text[max] is never read.
    for (std::size_t i = 0; i < max && text[i] != '\0'; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // Codes from 0x80 up become two bytes: 0xE9 gives 0xC0 | 3 = C3 and 0x80 | 0x29 = A9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// ---- TBaseCommSession ---------------------------------------------------------------------

// What every communication session shares: the programmer list, the assigned programmer and
// whether a programmer has been opened. The box itself belongs to the derived session.
template <class Derived, class... Interfaces>
class TBaseCommSession : public com::ComObject<Derived, Interfaces...> {
public:
    HRESULT get_HasInitialised(VARIANT_BOOL* out) override {
        if (!out)
            return E_POINTER;
        *out = fHasInitialised;
        return S_OK;
    }
    HRESULT put_HasInitialised(VARIANT_BOOL value) override {
        fHasInitialised = value;
        return S_OK;
    }
    HRESULT get_Programmer(IBaseProgrammer** out) override {
        if (!out)
            return E_POINTER;
        return fProgrammer.CopyTo(out);
    }
    HRESULT put_Programmer(IBaseProgrammer* value) override {
        return Guard(IBaseCommSession::iid, [&] {
            // Assigned before the checks because DoInitComms raises while fProgrammer is empty.
            // Assigning null just clears the choice and does not close an open box.
            fProgrammer = value;
            if (!value)
                return;
            // Membership is decided by EqualTo, not by pointer, so a separate object equal to a
            // list entry is accepted.
            if (!IsListed(value))
                RaiseCOMError(CC_BASECOM_SESSION, OC_INVALID_PROGRAMMER);
            DoInitComms(value);
        });
    }
    HRESULT get_ProgrammerList(IProgrammerList** out) override {
        if (!out)
            return E_POINTER;
        return fProgrammerList.CopyTo(out);
    }
    HRESULT put_ProgrammerList(IProgrammerList* value) override {
        // Null is accepted here; from then on put_Programmer refuses every programmer, as IsListed
        // finds none.
        fProgrammerList = value;
        return S_OK;
    }
    // Opens the box for the given programmer without looking it up in the list and without
    // assigning it; one must have been assigned before.
    HRESULT InitComms(IBaseProgrammer* programmer) override {
        return Guard(IBaseCommSession::iid, [&] { DoInitComms(programmer); });
    }
    HRESULT GetGuid(GUID* out) override {
        if (!out)
            return E_POINTER;
        *out = DoGetGuid();
        return S_OK;
    }
    HRESULT IsImplemented(const IID& iid, VARIANT_BOOL* out) override {
        if (!out)
            return E_POINTER;
        *out = ToVariantBool(DoIsImplemented(iid));
        return S_OK;
    }

protected:
    virtual void DoInitComms(IBaseProgrammer* programmer) = 0;
    virtual GUID DoGetGuid() { return CLSID_BaseCommSession; }
    virtual bool DoIsImplemented(const IID& iid) { return iid == IBaseCommSession::iid; }

    // The list is created by class id; without the core library there is no session.
    void CreateProgrammerList() {
        fProgrammerList = CreateByClassId<IProgrammerList>(CLSID_ProgrammerList);
    }

    // References held on this object, the caller's own included.
    ULONG References() {
        // AddRef returns the count with its own reference included, which is why 1 is taken off:
        // with a single holder it returns 2 and the result is 1.
        const ULONG n = this->AddRef();
        this->Release();
        return n - 1;
    }

    // The bodies return nothing and signal failure by throwing; the HRESULT comes from SdkGuarded,
    // which is also given the ProgID and the interface of the call.
    template <class F>
    HRESULT Guard(const IID& iid, F&& body) {
        return SdkGuarded(PROGID_TelvexSession, iid, std::forward<F>(body));
    }

    VARIANT_BOOL fHasInitialised = VARIANT_FALSE;
    ComPtr<IProgrammerList> fProgrammerList;
    ComPtr<IBaseProgrammer> fProgrammer;

private:
    // A list that is not there holds no programmer.
    bool IsListed(IBaseProgrammer* p) {
        if (!fProgrammerList)
            return false;
        const LONG n = CountOf(fProgrammerList.get());
        for (LONG i = 0; i < n; ++i) {
            ComPtr<IBaseProgrammer> entry;
            CheckHr(fProgrammerList->get_Items(i, entry.put()));
            // An empty entry is skipped, since Equal calls through its first argument.
            if (entry && Equal(entry.get(), p))
                return true;
        }
        return false;
    }
};

// ---- TTelvexSession -----------------------------------------------------------------------

class TTelvexSession final
    : public TBaseCommSession<TTelvexSession, ITelvexSession, ITELVEXSessionDA,
                              ITelvexSessionHelper, ISupportErrorInfo> {
public:
    // The binding happens here, before FinalConstruct. Without the library the object can still be
    // built and its programmer list read; DoInitComms is where the lack is raised.
    TTelvexSession() : fTelvex(DYNLIB_THIS_MODULE_FOLDER() + "/" + kTelvexFileName) {}

    HRESULT FinalConstruct() {
        return Guard(ITelvexSession::iid, [&] {
            CreateProgrammerList();
            // The position in the list is not the box id: NOAHLink comes third with id 4 and the
            // USB box fourth with id 3.
            CheckHr(fProgrammerList->Add(NewProgrammer(kZapryxId, "Zapryx").get()));
            CheckHr(fProgrammerList->Add(NewProgrammer(kMicroCardId, "MicroCard").get()));
            CheckHr(fProgrammerList->Add(NewProgrammer(kNoahLinkId, "NOAHLink").get()));
            CheckHr(fProgrammerList->Add(NewProgrammer(kUsbId, kUsbName).get()));
            // A blank target for the copy that DoInitComms makes of the programmer it opens.
            fOpenedProgrammer = NewProgrammer(0, nullptr);
        });
    }

    // ---- IBaseCommSession

    HRESULT Connect(LONG channelId) override {
        return Guard(IBaseCommSession::iid, [&] {
            if (!fProgrammer)
                RaiseCOMError(CC_BASECOM_SESSION, OC_INVALID_PROGRAMMER);
            // The box is opened again after CloseComms or after the last side was lost, since both
            // clear this flag. Dropping the old copy lets DoInitComms start with a fresh one.
            if (!Truth(fHasInitialised)) {
                timing::sleep_for(Milliseconds(10));
                fOpenedProgrammer.reset();
                DoInitComms(fProgrammer.get());
            }
            // DoSelectSide also rejects a channel other than 0 or 1, which the array index below
            // relies on. The side counts as connected only after the mute command has succeeded
            // too.
            DoSelectSide(channelId);
            DoSendCommand(channelId, kMuteCommand);
            fConnected[static_cast<std::size_t>(channelId)] = true;
        });
    }
    HRESULT CloseComms() override {
        return Guard(IBaseCommSession::iid, [&] { DoCloseComms(); });
    }
    HRESULT SendCommand(LONG channelId, LONG commandId, LONG* out) override {
        // The out value is optional and is 0 in every case; nothing is read back for a command.
        if (out)
            *out = 0;
        return Guard(IBaseCommSession::iid, [&] { DoSendCommand(channelId, commandId); });
    }
    HRESULT SendData(LONG channelId, IIntegerList* data) override {
        return Guard(IBaseCommSession::iid, [&] { DoSendData(channelId, data); });
    }
    HRESULT ReceiveData(LONG channelId, IIntegerList* inData, IIntegerList** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return Guard(IBaseCommSession::iid,
                     [&] { *out = DoReceiveData(channelId, inData).Detach(); });
    }

    // ---- ITelvexSession

    HRESULT put_ApplicationHandle(LONG value) override {
        // Used at the next Open in DoInitComms; a box that is already open is not told of the
        // change.
        fApplicationHandle = value;
        return S_OK;
    }
    HRESULT get_IsConnected(VARIANT_BOOL* out) override {
        if (!out)
            return E_POINTER;
        *out = VARIANT_FALSE;
        // Asking can change the session: DoIsConnected may close the box when the current side is
        // not connected.
        return Guard(ITelvexSession::iid, [&] { *out = ToVariantBool(DoIsConnected()); });
    }

    // ---- ITELVEXSessionDA

    HRESULT ReadSDA(LONG channelId, IByteList* command, IByteList* reply, LONG commandBits,
                    LONG replyBits) override {
        return Guard(ITELVEXSessionDA::iid, [&] {
            // The entry may be null at this point, as Exchange tests it before the call.
            Exchange(fTelvex.ReadSDA, channelId, command, reply, commandBits, replyBits);
        });
    }
    HRESULT WriteSDA(LONG channelId, IByteList* command, IByteList* reply, LONG commandBits,
                     LONG replyBits) override {
        return Guard(ITELVEXSessionDA::iid, [&] {
            Exchange(fTelvex.WriteSDA, channelId, command, reply, commandBits, replyBits);
        });
    }
    HRESULT WhichChip(LONG channelId, LONG* chipId) override {
        if (!chipId)
            return E_POINTER;
        return Guard(ITELVEXSessionDA::iid, [&] {
            DoSelectSide(channelId);
            int32_t chip = 0;
            DoCheckForError(Need(fTelvex.WhichChip)(channelId, &chip));
            // The five status values are dropped and only the result code counts. The chip number
            // reaches the caller only when both calls succeed.
            std::array<int32_t, 5> status{};
            DoCheckForError(Need(fTelvex.Pelg_Status)(channelId, &status[0], &status[1], &status[2],
                                                      &status[3], &status[4]));
            *chipId = chip;
        });
    }
    HRESULT ReadEEPROM(LONG channelId, LONG startPage, LONG pages, IByteList** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return Guard(ITELVEXSessionDA::iid, [&] {
            DoSelectSide(channelId);
            // Telvex refuses a count outside its range before it touches the buffer.
            const LONG held = std::clamp<LONG>(pages, 1, kMaxEepromPages);
            // Three pages give 96 bytes. For 0 pages the buffer still has 32 bytes, while Telvex
            // receives the caller's own 0.
            std::vector<uint8_t> buffer(static_cast<std::size_t>(held) * kBlockBytes);
            DoCheckForError(
                Need(fTelvex.Pelg_ReadEEPROM)(channelId, buffer.data(), startPage, pages));
            // The list is handed over only when complete, so a failure while filling it leaves the
            // caller's pointer null.
            ComPtr<IByteList> result = CreateList<IByteList>();
            for (uint8_t b : buffer)
                CheckHr(result->Add(b));
            *out = result.Detach();
        });
    }

    // ---- ITelvexSessionHelper

    HRESULT GetTelvexErrorMessage(LONG code, BSTR* out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return Guard(ITelvexSession::iid, [&] {
            *out = com::AllocBstr(DoGetTelvexErrorMessage(code));
            // COM treats a null BSTR as an empty string, so without this test a failed allocation
            // would pass for an empty message.
            if (!*out)
                throw std::bad_alloc();
        });
    }
    HRESULT CheckForError(LONG code) override {
        return Guard(ITelvexSession::iid, [&] { DoCheckForError(code); });
    }
    HRESULT SelectSide(LONG side) override {
        return Guard(ITelvexSession::iid, [&] { DoSelectSide(side); });
    }

protected:
    GUID DoGetGuid() override { return CLSID_TelvexSession; }
    // Names two interfaces only; direct access and the helper interface are not reported here,
    // though the object implements them.
    bool DoIsImplemented(const IID& iid) override {
        return iid == IBaseCommSession::iid || iid == ITelvexSession::iid;
    }

    // Opens the box for p, closing it first if it was open. The Telvex steps run in a chain in
    // which each needs a 0 from the one before, and the first other code is raised at the end.
    // Only a complete run sets the flag and the copy of the opened programmer.
    void DoInitComms(IBaseProgrammer* p) override {
        if (!fProgrammer)
            RaiseCOMError(CC_BASECOM_SESSION, OC_INVALID_PROGRAMMER);
        if (!p)
            RaiseCOMError(CC_TELVEX_SESSION, OC_UNASSIGNED_PARAM);
        // Another client opened this box already.
        if (References() >= 2 && Truth(fHasInitialised) && fOpenedProgrammer &&
            Equal(fOpenedProgrammer.get(), p))
            return;
        // Tested before the close below, so that a missing library is found while an open box is
        // still untouched.
        if (!fTelvex.SelectProgrammer)
            RaiseCOMError(CC_TELVEX_SESSION, OC_MISSING_DRIVERS);
        // Remembered because the box may be closed from here on while fHasInitialised still says
        // it is open; the failure paths use it to correct the flag.
        const bool wasOpen = Truth(fHasInitialised);
        if (wasOpen)
            Need(fTelvex.Close)();
        LONG id = 0;
        CheckHr(p->get_ID(&id));
        int32_t result = fTelvex.SelectProgrammer(id);
        if (result == 0) {
            com::Bstr name;
            CheckHr(p->get_Name(name.put()));
            // A successful selection does not show that a USB box is plugged in, so these are
            // counted. The test goes by name, not by id. A count of 0 has its own error, as Telvex
            // itself reported none.
            if (name.Utf8() == kUsbName) {
                int32_t count = 0;
                result = Need(fTelvex.VU_GetNumberOfProgrammers)(&count);
                if (result == 0 && count == 0) {
                    ForgetClosedBox(wasOpen);
                    RaiseCOMError(CC_TELVEX_SESSION, OC_DEVICEPROGRAMMER_NOT_FOUND);
                }
            }
        }
        if (result == 0)
            result = Need(fTelvex.Open)(fApplicationHandle);
        if (result != 0) {
            // Must come before the raise, which does not return.
            ForgetClosedBox(wasOpen);
            RaiseTelvexError(result);
        }
        fHasInitialised = VARIANT_TRUE;
        // The copy may have been dropped by Connect or by LoseSideIfLast, and AssignTo needs an
        // object to fill.
        if (!fOpenedProgrammer)
            fOpenedProgrammer = NewProgrammer(0, nullptr);
        CheckHr(p->AssignTo(fOpenedProgrammer.get()));
        // -1 matches neither side, so the next DoSelectSide prepares its side on the newly opened
        // box.
        fCurrentSide = -1;
    }

private:
    // The box closed above is gone: the session must not go on as if it were open.
    void ForgetClosedBox(bool wasOpen) {
        if (wasOpen)
            fHasInitialised = VARIANT_FALSE;
    }

    void DoCloseComms() {
        // Other holders may still be using the box, so with two or more references the call
        // succeeds and leaves it open. The same call closes it once a single reference is left.
        if (References() >= 2)
            return;
        const int32_t result = Need(fTelvex.Close)();
        // Telvex has closed the box whatever it answers.
        fHasInitialised = VARIANT_FALSE;
        // Checked last because it may raise; by then the flag already says that the box is closed.
        DoCheckForError(result);
    }

    void DoSendCommand(LONG channelId, LONG commandId) {
        // The pause depends on the assigned programmer, not on the copy of the opened one.
        if (fProgrammer) {
            LONG id = 0;
            CheckHr(fProgrammer->get_ID(&id));
            // The PC card needs a pause between commands.
            if (id == kMicroCardId)
                timing::sleep_for(Milliseconds(50));
        }
        if (!Truth(fHasInitialised) || !fOpenedProgrammer)
            RaiseCOMError(CC_TELVEX_SESSION, OC_NOT_CONNECTED);
        // Costs nothing when the side is already current and no error is pending; otherwise it
        // prepares the side. Afterwards fCurrentSide equals channelId.
        DoSelectSide(channelId);
        DoCheckForError(Need(fTelvex.Pelg_ShortUserCommand)(fCurrentSide, commandId, 0));
    }

    // Item 0 is the command and the rest are data words, sent block by block. An error ends the
    // transfer at once, and the blocks before it have already gone out.
    void DoSendData(LONG channelId, IIntegerList* data) {
        if (!data)
            RaiseCOMError(CC_TELVEX_SESSION, OC_UNASSIGNED_PARAM);
        if (CountOf(data) < 2)
            RaiseCOMError(CC_TELVEX_SESSION, OC_NO_ITEMS);
        DoSelectSide(channelId);
        LONG command = 0;
        CheckHr(data->get_Items(0, &command));
        // Byte-sized commands need the command and at least one full block of 16 words, hence 17.
        // For the others one data word is enough.
        if (IsByteSized(command) && CountOf(data) < 17)
            RaiseCOMError(CC_TELVEX_SESSION, OC_NO_ITEMS);
        const Packing packing = SendPacking(command);
        const std::size_t perBlock = WordsPerBlock(packing);
        LONG first = 0;
        // The value is not used, being the command read above; the call places the list's cursor
        // so that get_NextItem goes on with the first data word.
        CheckHr(data->get_FirstItem(&first));
        int32_t block = 0;
        // Testing for the end first avoids an empty trailing block: 12 words of 20 bits make one
        // block, 14 make two with 2 words in the second, whose other bytes PackBlock leaves 0.
        for (;;) {
            VARIANT_BOOL eol = VARIANT_TRUE;
            CheckHr(data->get_EOL(&eol));
            if (Truth(eol))
                break;
            std::vector<int32_t> words;
            while (words.size() < perBlock) {
                CheckHr(data->get_EOL(&eol));
                if (Truth(eol))
                    break;
                LONG w = 0;
                CheckHr(data->get_NextItem(&w));
                words.push_back(w);
            }
            Block bytes = PackBlock(packing, words);
            // Each block has its own command number: 28 goes out as 284 for block 0 and as 540 for
            // block 1.
            DoCheckForError(Need(fTelvex.Pelg_LongUserCommand)(
                fCurrentSide, GetBlockCommandID(command, block), bytes.data()));
            ++block;
        }
    }

    ComPtr<IIntegerList> DoReceiveData(LONG channelId, IIntegerList* inData) {
        if (!inData)
            RaiseCOMError(CC_TELVEX_SESSION, OC_UNASSIGNED_PARAM);
        // Exactly two items are expected: the command and the number of pages.
        if (CountOf(inData) != 2)
            RaiseCOMError(CC_TELVEX_SESSION, OC_NO_ITEMS);
        LONG pages = 0;
        CheckHr(inData->get_Items(1, &pages));
        if (pages < 1)
            RaiseCOMError(CC_TELVEX_SESSION, OC_INVALID_BLOCK_COUNT);
        LONG command = 0;
        CheckHr(inData->get_Items(0, &command));
        const Packing packing = ReceivePacking(command);
        ComPtr<IIntegerList> result = CreateList<IIntegerList>();
        for (LONG block = 0;; ++block) {
            // The count is read again before each page, so a change to the list during the
            // transfer moves its end.
            CheckHr(inData->get_Items(1, &pages));
            if (block >= pages)
                break;
            // Each page is requested by its own command before it is read. The call also selects
            // the side, so fCurrentSide is valid for the read below.
            DoSendCommand(channelId, GetBlockCommandID(command, block));
            Block page{};
            DoCheckForError(Need(fTelvex.Pelg_ReadSDAPage)(fCurrentSide, page.data()));
            // Every word of the page is kept, zeros included: two pages of command 44 are
            // requested as 300 and 556 and return 32 words.
            for (int32_t w : UnpackBlock(packing, page))
                CheckHr(result->Add(w));
        }
        return result;
    }

    // Answers from the flags that Connect and DoSelectSide keep, without asking the box. When the
    // current side is not connected, it also tries to close the box.
    bool DoIsConnected() {
        // No side has been prepared since the box was opened: nothing to answer for.
        if (fCurrentSide != 0 && fCurrentSide != 1)
            return false;
        const auto side = static_cast<std::size_t>(fCurrentSide);
        if (fConnected[side])
            return true;
        fConnected[side] = false;
        LoseSideIfLast();
        DoCloseComms();
        return false;
    }

    // Makes side the current one, and raises when it cannot be prepared. The range check comes
    // first because side is later used as an index into fConnected.
    void DoSelectSide(LONG side) {
        if (side != 0 && side != 1)
            RaiseCOMError(CC_TELVEX_SESSION, OC_INVALID_PARAM_VALUE);
        // After a Telvex error even the current side is prepared again, so the next operation
        // starts from a side that has just answered.
        if (side == fCurrentSide && !fErrorPending)
            return;
        fErrorPending = false;
        int32_t result = PrepareSide(side);
        // One retry follows a failure. With both attempts and the pause between them, an absent
        // instrument takes at least 225 + 100 + 225 = 550 ms to report.
        if (result != 0) {
            timing::sleep_for(Milliseconds(100));
            result = PrepareSide(side);
        }
        // The bookkeeping precedes DoCheckForError, which raises and sets fErrorPending again.
        // fCurrentSide keeps its old value, but the pending error forces a new preparation.
        if (result != 0) {
            fConnected[static_cast<std::size_t>(side)] = false;
            LoseSideIfLast();
            DoCheckForError(result);
        }
        fCurrentSide = side;
    }

    // Returns the code instead of raising it, so that DoSelectSide can retry. A missing entry
    // still raises at once through Need. The clock and status values are dropped; the calls only
    // show that the side answers.
    int32_t PrepareSide(LONG side) {
        timing::sleep_for(Milliseconds(125));
        int32_t result = Need(fTelvex.SetSideAndCheckConnection)(side);
        timing::sleep_for(Milliseconds(100));
        if (result == 0) {
            double clock = 0;
            result = Need(fTelvex.TimingSDA)(side, &clock);
        }
        if (result == 0) {
            std::array<int32_t, 5> status{};
            result = Need(fTelvex.Pelg_Status)(side, &status[0], &status[1], &status[2], &status[3],
                                               &status[4]);
        }
        return result;
    }

    // When neither side is connected any more, the opened programmer is forgotten.
    void LoseSideIfLast() {
        // One connected side is enough to keep the session open. Once both are lost, commands are
        // refused as not connected until Connect or InitComms opens the box again.
        if (!fConnected[0] && !fConnected[1]) {
            fHasInitialised = VARIANT_FALSE;
            fOpenedProgrammer.reset();
        }
    }

    void DoCheckForError(int32_t code) {
        if (code == 0)
            return;
        // Set before the raise, so that the next DoSelectSide does not take its short cut.
        fErrorPending = true;
        RaiseTelvexError(code);
    }

    [[noreturn]] void RaiseTelvexError(int32_t code) {
        std::string text = DoGetTelvexErrorMessage(code);
        // Covers a code for which Telvex has no text as well as a library without GetErrorString.
        if (text.empty())
            text = "Unknown Error";
        RaiseCOMError(CC_LOW_LEVEL_DRIVER, code, text);
    }

    std::string DoGetTelvexErrorMessage(LONG code) {
        // Filled with zeros, so a call that writes nothing, or is not made, yields an empty text.
        std::array<char, kErrorBufferSize> buffer{};
        if (fTelvex.GetErrorString)
            fTelvex.GetErrorString(code, buffer.data());
        return Latin1ToUtf8(buffer.data(), kMaxErrorChars);
    }

    using SdaFn = TDynamicTelvex::SdaFn;
    // Shared by ReadSDA and WriteSDA, whose entries have the same signature. Selects the side,
    // copies the command bytes out, makes the call and replaces the contents of reply.
    void Exchange(SdaFn fn, LONG channelId, IByteList* command, IByteList* reply, LONG commandBits,
                  LONG replyBits) {
        if (!command || !reply)
            RaiseCOMError(CC_TELVEX_SESSION, OC_UNASSIGNED_PARAM);
        DoSelectSide(channelId);
        const LONG n = CountOf(command);
        // At least as long as the bits Telvex may read, zero beyond the caller's bytes.
        const LONG commandBytes =
            std::max<LONG>({n, 1, (std::clamp<LONG>(commandBits, 0, kMaxCommandBits) + 7) / 8});
        // Two command bytes with 24 bits give three bytes, the last one 0. An empty command still
        // gets one byte.
        std::vector<uint8_t> out(static_cast<std::size_t>(commandBytes));
        for (LONG i = 0; i < n; ++i) {
            BYTE b = 0;
            CheckHr(command->get_Items(i, &b));
            out[static_cast<std::size_t>(i)] = b;
        }
        const LONG replyBytes =
            std::max<LONG>((std::clamp<LONG>(replyBits, 0, kMaxReplyBits) + 7) / 8, 1);
        // Bits are rounded up to whole bytes: 9 bits need 2 bytes, and 0 bits still get one, so
        // Telvex never receives an empty buffer.
        std::vector<uint8_t> in(static_cast<std::size_t>(replyBytes));
        // The bit counts go on as the caller gave them; the clamping above only sizes the buffers.
        DoCheckForError(Need(fn)(fCurrentSide, out.data(), in.data(), commandBits, replyBits));
        // Cleared only after the exchange has succeeded, so an error from Telvex leaves the
        // caller's reply list as it was.
        CheckHr(reply->Clear());
        for (uint8_t b : in)
            CheckHr(reply->Add(b));
    }

    // An entry of the binding that the library lacks fails the operation.
    template <class F>
    F Need(F fn) {
        if (!fn)
            RaiseCOMError(CC_TELVEX_SESSION, OC_MISSING_DRIVERS);
        // Returning the entry lets the test and the call stand in one expression.
        return fn;
    }

    TDynamicTelvex fTelvex;
    LONG fApplicationHandle = 0;
    // The side prepared last, or -1 after the box has been opened.
    LONG fCurrentSide = 0;
    // Indexed by side: set by Connect, cleared when a preparation fails twice.
    std::array<bool, 2> fConnected{};
    bool fErrorPending = false;
    // A copy of the programmer the box was opened for, whereas fProgrammer refers to the caller's
    // own object. DoInitComms compares against it to recognise a box that is already open.
    ComPtr<IBaseProgrammer> fOpenedProgrammer;
};

// The class id and ProgID here are the ones that DoGetGuid and Guard report, so a change to either
// has to be made in both places.
const com::module::ClassTable sessionClasses{
    {com::module::ApartmentClass(CLSID_TelvexSession, &TTelvexSession::CreateInstance,
                                 PROGID_TelvexSession, LIBID_MarlixTelvexSession)},
    {},
    nullptr,
    {{ITelvexSession::iid, "ITelvexSession"}},
    {.libid = LIBID_MarlixTelvexSession, .version = "1.0", .name = "MarlixTelvexSession"}};

} // namespace
} // namespace marlix::session
