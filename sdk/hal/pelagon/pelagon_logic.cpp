/*
 * Turns HAL operations into numbered DSP commands for the selected ear and converts calibration
 * and profile tables between the instrument's old and new layouts. Traffic goes through
 * SendCommand, SendData and Receive, which address fEar on the current session. Submitted data is
 * either sent at once or held in fCmdList until SubmitQueue compares it with the ear's fHistory.
 * fCalTableVersion decides which table layout is spoken: connecting presumes the new one, and
 * reading the calibration table corrects that. The block limit for profiles depends on the
 * firmware matches held by BaseHal.
 */
#include "hal/pelagon/pelagon_logic.h"

#include <algorithm>

#include "com/activation/activation.h"
#include "core/model/base_module.h"
#include "session/data_blocks.h"

namespace marlix {

// ---- THistoryData -----------------------------------------------------------------------------

void THistoryData::Add(LONG command, const Words& data) {
    // Replacing in place keeps a command at its first position: adding 5, 7 and then 5 again
    // leaves the order 5, 7, with the newer data for 5. As the queue is of this type too, that is
    // also the sending order.
    const LONG i = Locate(command);
    if (i >= 0)
        fItems[static_cast<size_t>(i)].Data = data;
    else
        fItems.push_back({command, data});
}

LONG THistoryData::Locate(LONG command) const {
    for (size_t i = 0; i < fItems.size(); ++i)
        if (fItems[i].Command == command)
            return static_cast<LONG>(i);
    return -1;
}

// Accepts the -1 of Locate and answers null, so the two calls can be chained. The pointer refers
// into fItems and must not be kept across a change of the list.
const THistoryData::Item* THistoryData::GetItem(LONG index) const {
    if (index < 0 || index >= GetCount())
        return nullptr;
    return &fItems[static_cast<size_t>(index)];
}

void THistoryData::Remove(LONG command) {
    const LONG i = Locate(command);
    if (i >= 0)
        fItems.erase(fItems.begin() + i);
}

// ---- PelagonHalLogic ----------------------------------------------------------------------

namespace {

// The block count that holds n words of a transfer of command, counted as the session packs.
LONG BlocksFor(LONG command, LONG n) {
    const auto perBlock =
        static_cast<LONG>(session::WordsPerBlock(session::ReceivePacking(command)));
    // Rounds up, so a partly filled block counts as a whole one. With 16 words per block, 32 words
    // give 47 / 16 = 2 blocks and 33 give 3; no words give 0.
    return (n + perBlock - 1) / perBlock;
}

// Words beyond the end read as 0, so a header field can be taken from a short reply without a size
// check.
LONG WordAt(const Words& w, size_t i) {
    return i < w.size() ? w[i] : 0;
}

} // namespace

PelagonHalLogic::PelagonHalLogic(const CLSID& createdAs) : BaseHal(createdAs) {}

void PelagonHalLogic::CreateSession() {
    ComPtr<IBaseCommSession> session;
    // A failure is swallowed together with its error object, leaving fCommSession unset; the
    // operations that need a session report it later.
    if (SUCCEEDED(CoCreateInstance(CLSID_TelvexSession, nullptr, CLSCTX_INPROC_SERVER,
                                   IBaseCommSession::iid, session.put_void())))
        fCommSession = session;
    else
        com::TakeErrorInfo();
}

ComPtr<ITelvexSession> PelagonHalLogic::GetSession() const {
    // Queried on each call rather than cached, so a session exchanged through Set_CommSession is
    // used from the next command on.
    ComPtr<ITelvexSession> session = QueryAs<ITelvexSession>(fCommSession.get());
    if (!session)
        RaiseCOMError(CC_PELAGON_HAL, OC_INVALID_SESSION);
    return session;
}

LONG PelagonHalLogic::SendCommand(LONG command) {
    LONG reply = 0;
    CheckHr(GetSession()->SendCommand(fEar, command, &reply));
    return reply;
}

// The session expects the command as the first word, followed by the data: words 7 and 8 for
// command c travel as c, 7, 8.
void PelagonHalLogic::SendData(LONG command, const Words& data) {
    Words payload;
    payload.reserve(data.size() + 1);
    payload.push_back(command);
    payload.insert(payload.end(), data.begin(), data.end());
    const ComPtr<IIntegerList> list = ListOf(payload);
    CheckHr(GetSession()->SendData(fEar, list.get()));
}

Words PelagonHalLogic::Receive(LONG command, LONG blocks) {
    // A receive request is just two words, the command and the number of blocks wanted.
    const ComPtr<IIntegerList> request = ListOf({command, blocks});
    ComPtr<IIntegerList> reply;
    CheckHr(GetSession()->ReceiveData(fEar, request.get(), reply.put()));
    return WordsOf(reply.get());
}

void PelagonHalLogic::RequireConnected() {
    VARIANT_BOOL connected = VARIANT_FALSE;
    // Relies on the session's own state and sends no DSP command, unlike DoIsConnected, which asks
    // the instrument.
    CheckHr(GetSession()->get_IsConnected(&connected));
    if (connected == VARIANT_FALSE)
        RaiseCOMError(CC_PELAGON_HAL, OC_NOT_CONNECTED);
}

void PelagonHalLogic::CheckSlot(LONG index) {
    // A slot number outside the stored profiles would run into the flag bits of the save
    // and load commands (0x800 clears a slot).
    if (index < 0 || index >= NUM_SLOTS)
        RaiseCOMError(CC_PELAGON_HAL, OC_INVALID_PARAM_VALUE);
}

void PelagonHalLogic::DoSetEar(LONG ear) {
    if (ear != EAR_LEFT && ear != EAR_RIGHT)
        RaiseCOMError(CC_PELAGON_HAL, OC_INVALID_PARAM_VALUE);
    // fEar also indexes fHistory, so the check above keeps that index in range. The queue is not
    // divided by ear: its entries go to the ear selected when SubmitQueue runs.
    fEar = ear;
}

void PelagonHalLogic::DoConnect() {
    // Comes first because it raises when there is no session, before any state of this class is
    // changed.
    BaseHal::DoConnect();
    fCalTableVersion = CAL_TABLE_NEW_0;
    // A new or power-cycled instrument holds none of the data sent before.
    fHistory[static_cast<size_t>(fEar)].Clear();
    CheckHr(GetSession()->Connect(fEar));
    // Must follow Connect, since DoSetKeylock refuses to work on a session that is not connected.
    DoSetKeylock(true);
    DoUnlockComms();
}

bool PelagonHalLogic::DoIsConnected() {
    // A reply of 0 means connected.
    return SendCommand(gcIsConnected) == 0;
}

void PelagonHalLogic::DoMute() {
    SendCommand(gcMute);
}

void PelagonHalLogic::Set_QueueMode(bool value) {
    // Entries are added only in queue mode and dropped whenever it ends, so the queue is empty
    // while the mode is off. Switching the mode on again while it is on keeps what is queued.
    if (!value)
        fCmdList.Clear();
    BaseHal::Set_QueueMode(value);
}

void PelagonHalLogic::DropQueue() {
    fCmdList.Clear();
    fQueueMode = false;
}

void PelagonHalLogic::SubmitQueue() {
    try {
        THistoryData& history = fHistory[static_cast<size_t>(fEar)];
        for (const THistoryData::Item& q : fCmdList.Items()) {
            // For a command without history Locate gives -1 and GetItem null, so SameAs has to
            // cope with a null item.
            if (q.SameAs(history.GetItem(history.Locate(q.Command))))
                continue;
            SendData(q.Command, q.Data);
        }
        for (const THistoryData::Item& q : fCmdList.Items())
            history.Add(q.Command, q.Data);
    } catch (...) {
        // The error reaches the caller with the queue already emptied and queue mode off, so a
        // retry has to switch the mode on and submit the data again.
        DropQueue();
        throw;
    }
    DropQueue();
}

void PelagonHalLogic::DoActivate() {
    try {
        // The queued data has to reach the instrument before the activation. With queue mode off
        // the queue is empty and only the activate command goes out.
        SubmitQueue();
        SendCommand(gcActivate);
    } catch (...) {
        DropQueue();
        throw;
    }
    DropQueue();
}

void PelagonHalLogic::DoWrite(LONG index, bool isAuto, bool clear) {
    try {
        // Checked inside the try block, so a bad slot number also discards the queue, with nothing
        // sent.
        CheckSlot(index);
        LONG command = session::GetBlockCommandID(gcSaveFitting, index);
        if (isAuto)
            command |= gcSlotAutoSwitch;
        // The queue goes out before the save command, so that the slot is written with the new
        // data in place.
        SubmitQueue();
        SendCommand(clear ? command | gcSlotClear : command);
    } catch (...) {
        DropQueue();
        throw;
    }
    DropQueue();
}

void PelagonHalLogic::DoSetKeylock(bool value) {
    RequireConnected();
    SendCommand(value ? gcKeylockEnable : gcKeylockDisable);
    // Recorded only once the command has gone through. DoWriteProfileTable needs the value when it
    // builds an old-layout table.
    fKeyLock = value;
}

void PelagonHalLogic::DoUnlockComms() {
    // Uses SendData directly, so the unlock code is sent at once even in queue mode and enters
    // neither queue nor history.
    SendData(gcUnlockComms, {fCommsUnlockCode});
}

void PelagonHalLogic::DoLoadDeviceConfig() {
    SendCommand(gcLoadDeviceConfig);
}

bool PelagonHalLogic::IsEnabledProfile(LONG index) {
    const Words g = Receive(gcReadGlobalFittingData, 1);
    // Word 0 is a bit mask of profiles: 0x5 enables profiles 0 and 2. Any other profile passes
    // only if word 1 names it. The shift needs an index already checked by CheckSlot.
    if ((WordAt(g, 0) >> index) & 1)
        return true;
    return WordAt(g, 1) == index;
}

void PelagonHalLogic::DoRead(LONG index) {
    CheckSlot(index);
    if (!IsEnabledProfile(index))
        RaiseCOMError(CC_PELAGON_HAL, OC_INVALID_PROFILE_NOT_FOUND);
    // The instrument now runs the stored profile, not what was sent to it before.
    fHistory[static_cast<size_t>(fEar)].Clear();
    SendCommand(session::GetBlockCommandID(gcLoadFitting, index));
}

void PelagonHalLogic::DoSubmitProtocolData(LONG commandId, IIntegerList* data) {
    if (!data)
        RaiseCOMError(CC_PELAGON_HAL, OC_UNASSIGNED_PARAM);
    const Words words = WordsOf(data);
    // In queue mode nothing reaches the instrument yet, so communication errors show up at
    // Activate, Write or SubmitQueue instead of here.
    if (fQueueMode) {
        fCmdList.Add(commandId, words);
        return;
    }
    // Sent past the queue: the history no longer knows what the instrument holds for it.
    fHistory[static_cast<size_t>(fEar)].Remove(commandId);
    // The history entry is gone before the send starts, so a send that fails cannot leave an
    // outdated one behind.
    SendData(commandId, words);
    // Only the low byte identifies the command here, so ids with higher bits set match as well.
    if ((commandId & 0xFF) == gcWriteCalibrationTable)
        fCalTableVersion = CAL_TABLE_NEW_0;
}

void PelagonHalLogic::SetCalTableVersionFromSessionData(const Words& data) {
    const LONG w0 = WordAt(data, 0);
    // Tests bit 15 of word 0: 0x7105 masks to 0x7000 and is taken for the old layout, 0x8106 masks
    // to 0x8000 and is taken for the new one. When neither layout is confirmed, an error is raised
    // and fCalTableVersion keeps its value.
    if ((w0 & 0xF000) < 0x8000) {
        if (data.size() >= 4 && IsOldCalibrationTable(data)) {
            fCalTableVersion = CAL_TABLE_ORIGINAL;
            return;
        }
        RaiseCOMError(CC_PELAGON_HAL, OC_INVALID_CALIBRATION);
    }
    // In the new layout the low byte of word 1 is the index of a word whose high byte must be
    // 0xFB. With word 1 equal to 0x0020, word 32 must be present and could be 0xFB12. The caller
    // must therefore have received enough blocks to include it.
    const size_t n = static_cast<size_t>(WordAt(data, 1) & 0xFF);
    if (n < data.size() && ((data[n] >> 8) & 0xFF) == 0xFB) {
        fCalTableVersion = CAL_TABLE_NEW_0;
        return;
    }
    RaiseCOMError(CC_PELAGON_HAL, OC_INVALID_CALIBRATION);
}

void PelagonHalLogic::DoAcquireProtocolData(LONG commandId, IIntegerList* data) {
    if (!data)
        RaiseCOMError(CC_PELAGON_HAL, OC_UNASSIGNED_PARAM);
    LONG n = 0;
    CheckHr(data->get_Count(&n));
    // The length of the caller's list says how much to read; its contents are ignored. The whole
    // reply is returned, so the list may come back with another length.
    Words words = Receive(commandId, BlocksFor(commandId, n));
    if ((commandId & 0xFF) == gcReadCalibrationTable) {
        // The layout must be known before the conversion below, which gives callers the new layout
        // whichever one the instrument holds.
        SetCalTableVersionFromSessionData(words);
        if (fCalTableVersion == CAL_TABLE_ORIGINAL)
            words = GetCalibrationTableFromOld(words);
    }
    // Emptied only after receiving and converting have succeeded, so up to that point an error
    // leaves the caller's list as it was.
    CheckHr(data->Clear());
    for (LONG w : words)
        CheckHr(data->Add(w));
}

LONG PelagonHalLogic::MaxProfileBlocks() const {
    TFirmwareConfig framework;
    framework.ModuleId = PELAGON_FIRMID_FRAMEWORK;
    framework.SubtypeID = PSL_SUBTYPE_FRAMEWORK;
    // Version word 0x10500 has revision 0x105 = 261 and allows 4 blocks; 0x10400 has 260 and
    // allows 3. Before the firmware has been matched, and again after each connect, the lookup
    // fails and the limit is 3.
    return LocateModuleVersionInfo(framework) && framework.Revision > 260 ? 4 : 3;
}

void PelagonHalLogic::DoWriteProfileTable(IIntegerList* records) {
    if (!records)
        RaiseCOMError(CC_PELAGON_HAL, OC_UNASSIGNED_PARAM);
    const Words table = WordsOf(records);
    // The table states its own block count in the low byte of word 0. An empty table reads as 0
    // and is rejected.
    const LONG blocks = WordAt(table, 0) & 0xFF;
    const LONG max = MaxProfileBlocks();
    if (blocks == 0 || blocks > max)
        RaiseCOMError(CC_PELAGON_HAL, OC_INVALID_BLOCK_COUNT, {"Profile", max});
    const Words sent =
        fCalTableVersion == CAL_TABLE_ORIGINAL ? GetOldFittingTableFromNew(table, fKeyLock) : table;
    // Takes the ordinary submit path, so the table is queued in queue mode.
    DoSubmitProtocolData(gcWriteFittingTable, ListOf(sent).get());
}

ComPtr<IIntegerList> PelagonHalLogic::DoReadProfileTable() {
    Words table;
    if (fCalTableVersion == CAL_TABLE_ORIGINAL) {
        const NewFittingTable converted =
            GetNewFittingTableFromOld(Receive(gcReadFittingTable, MaxProfileBlocks()));
        // An old-layout table carries the keylock state, so reading it also refreshes fKeyLock.
        fKeyLock = converted.keylock;
        table = converted.table;
    } else {
        // The first block is read to learn the block count from its low four bits; a longer table
        // is then read again from the start in one transfer.
        table = Receive(gcReadFittingTable, 1);
        const LONG blocks = WordAt(table, 0) & 0xF;
        if (blocks > 1)
            table = Receive(gcReadFittingTable, blocks);
    }
    // Pads with zeros to whole groups of 16 words: 40 words become 48, while 48 or none stay as
    // they are.
    while (table.size() % 16 != 0)
        table.push_back(0);
    return ListOf(table);
}

LONG PelagonHalLogic::DoAcquireProfileTableBlockCount() {
    if (fCalTableVersion == CAL_TABLE_ORIGINAL)
        return 3;
    return WordAt(Receive(gcReadFittingTable, 1), 0) & 0xF;
}

LONG PelagonHalLogic::DoAcquireCalibrationBlockCount() {
    const Words words = Receive(gcReadCalibrationTable, 1);
    // Sets the layout as a side effect, so asking for the block count is enough to prepare the
    // later table conversions.
    SetCalTableVersionFromSessionData(words);
    return fCalTableVersion == CAL_TABLE_NEW_0 ? (WordAt(words, 0) & 0xF) : 6;
}

std::vector<TFirmwareConfig> PelagonHalLogic::DoGetFirmwareConfiguration() {
    // The zeros are never sent; the list's length of 32 makes DoAcquireProtocolData ask for enough
    // blocks to hold 32 words.
    const ComPtr<IIntegerList> request = ListOf(Words(32, 0));
    try {
        DoAcquireProtocolData(gcReadSoftwareConfig, request.get());
    } catch (const com::Error& e) {
        const HRESULT hr = e.hr();
        // Low word 1016 is the failure reported as locked communications. The pending error object
        // is taken first, because a new error replaces it.
        if ((static_cast<uint32_t>(hr) & 0xFFFF) == 1016) {
            com::TakeErrorInfo();
            RaiseCOMError(CC_PELAGON_HAL, OC_DSP_COMMUNICATIONS_LOCKED);
        }
        // The text travels on: the driver's own message stays what the user reads.
        std::string text = e.description();
        if (text.empty())
            text = com::TakeErrorDescription();
        // The low word is split into the class and operation codes of the new error: 0x0312 would
        // give 0x0300 and 0x12.
        const auto low = static_cast<LONG>(static_cast<uint32_t>(hr) & 0xFFFF);
        RaiseCOMError(low & 0xFF00, low & 0xFF, text);
    }
    const Words words = WordsOf(request.get());
    if (!words.empty())
        fFirmwareVersion = words[0];

    std::vector<TFirmwareConfig> table;
    // Entries start at word 2 and are pairs of module word and version word. Zero words between
    // pairs are skipped singly; the end mark or a module word without its version ends the table.
    for (size_t i = 2; i < words.size();) {
        const LONG w = words[i];
        if (w == 0) {
            ++i;
            continue;
        }
        if (w == PELAGON_FIRMID_EOT || i + 1 >= words.size())
            break;
        const LONG v = words[i + 1];
        i += 2;
        TFirmwareConfig entry;
        entry.ModuleId = w & PELAGON_FIRMID_MODULE_BITS;
        entry.Version = v;
        // Version word 0x10203 gives revision 0x102 = 258; Version keeps the word whole.
        entry.Revision = (v >> 8) & 0xFFF;
        entry.Update = v & PELAGON_FIRMID_DLLUPDATE_BITS;
        if (entry.ModuleId == PELAGON_FIRMID_FRAMEWORK) {
            // An empty table is how an unsupported framework is reported: DoGetCompatibleGuids
            // answers it with OC_INCOMPATIBLE_FRAME.
            if ((v & 0xFF) > DoGetFrameworkVersion())
                return {};
            entry.SubtypeID = PSL_SUBTYPE_FRAMEWORK;
        } else if (entry.ModuleId == PELAGON_FIRMID_QUENTA) {
            entry.SubtypeID = PSL_SUBTYPE_AMPLIFICATION;
            // The variant bits tell the channel count, so reading the firmware table also updates
            // fNumChannels. An unknown variant fails the whole read.
            switch (w & PELAGON_FIRMID_VARIANT_BITS) {
            case PELAGON_FIRMID_QUENTA_VARFFT16:
            case PELAGON_FIRMID_QUENTA_VARFIR16:
                fNumChannels = 16;
                break;
            case PELAGON_FIRMID_QUENTA_VARFFT32:
            case PELAGON_FIRMID_QUENTA_VARFIR32:
                fNumChannels = 32;
                break;
            case PELAGON_FIRMID_QUENTA_VARFFT64:
            case PELAGON_FIRMID_QUENTA_VARFIR64:
                fNumChannels = 64;
                break;
            default:
                RaiseCOMError(CC_PELAGON_HAL, OC_INVALID_MOD_VARIANT);
            }
        } else {
            entry.SubtypeID = PSL_SUBTYPE_EVERYTHING_ELSE;
        }
        table.push_back(entry);
    }
    return table;
}

LONG PelagonHalLogic::DoWhichChipID() {
    RequireConnected();
    // Chip and EEPROM access need a second interface of the session, which a replaced session may
    // not offer.
    ComPtr<ITELVEXSessionDA> direct = QueryAs<ITELVEXSessionDA>(fCommSession.get());
    if (!direct)
        RaiseCOMError(CC_PELAGON_HAL, OC_INVALID_SESSION);
    LONG chip = 0;
    CheckHr(direct->WhichChip(fEar, &chip));
    return chip;
}

LONG PelagonHalLogic::DoWhichHybridID() {
    RequireConnected();
    ComPtr<ITELVEXSessionDA> direct = QueryAs<ITELVEXSessionDA>(fCommSession.get());
    if (!direct)
        RaiseCOMError(CC_PELAGON_HAL, OC_INVALID_SESSION);
    ComPtr<IByteList> page;
    CheckHr(direct->ReadEEPROM(fEar, 10, 1, page.put()));
    BYTE b23 = 0;
    BYTE b24 = 0;
    LONG count = 0;
    if (page)
        CheckHr(page->get_Count(&count));
    // Bytes 23 and 24 are read below, so the page must hold at least 25; a null page counts as 0
    // bytes.
    if (count < 25)
        RaiseCOMError(CC_PELAGON_HAL, OC_NO_ITEMS);
    CheckHr(page->get_Items(23, &b23));
    CheckHr(page->get_Items(24, &b24));
    // The id straddles two bytes: the low six bits of byte 23 followed by the top two of byte 24.
    // 0x15 and 0x80 give 0x54 | 0x02 = 0x56.
    return ((b23 << 2) & 0xFF) | (b24 >> 6);
}

ComPtr<IByteList> PelagonHalLogic::DoPreviewMDA() {
    RequireConnected();
    const Words words = Receive(gcPreviewMDA, 1);
    ComPtr<IByteList> bytes = CreateList<IByteList>();
    // The list gets two bytes per word received: 0x1234 adds 0x12 and then 0x34. Bits above the
    // low 16 are dropped.
    for (LONG w : words) {
        CheckHr(bytes->Add(static_cast<BYTE>((w >> 8) & 0xFF)));
        CheckHr(bytes->Add(static_cast<BYTE>(w & 0xFF)));
    }
    return bytes;
}

} // namespace marlix
