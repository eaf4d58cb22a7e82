// Inside MarlixPelagonHal: the logic of TPelagonHal without its COM border. Its operations
// raise SDK errors; errors of the session pass through with the session's error object.
#pragma once

#include <array>
#include <vector>

#include "hal/base/base_hal.h"
#include "hal/pelagon/pelagon_hal.h"
#include "hal/records/record_tables.h"

namespace marlix {

// What was queued, or last sent, per command: each command once, in order of first arrival.
class THistoryData {
public:
    struct Item {
        LONG Command = 0;
        Words Data;
        bool SameAs(const Item* other) const {
            return other && other->Command == Command && other->Data == Data;
        }
    };

    // Replaces the data of command's item, or appends a new item.
    void Add(LONG command, const Words& data);
    LONG Locate(LONG command) const;
    const Item* GetItem(LONG index) const;
    LONG GetCount() const { return static_cast<LONG>(fItems.size()); }
    void Clear() { fItems.clear(); }
    void Remove(LONG command);
    const std::vector<Item>& Items() const { return fItems; }

private:
    std::vector<Item> fItems;
};

class PelagonHalLogic : public BaseHal {
public:
    explicit PelagonHalLogic(const CLSID& createdAs);

    // Creates the session by class id (construction of the COM object); a session that
    // cannot be created leaves CommSession empty, so Connect reports it.
    void CreateSession();

    // Switching queue mode off abandons what is queued: only Activate, Write and SubmitQueue
    // send a queue, so a queue left behind by a failed submission would otherwise go out with
    // the next one, on whichever ear is selected then.
    void Set_QueueMode(bool value) override;
    void DoSubmitProtocolData(LONG commandId, IIntegerList* data) override;
    void DoAcquireProtocolData(LONG commandId, IIntegerList* data) override;
    LONG DoGetFrameworkVersion() override { return PELAGON_HAL_FIRMWARE_VERSION; }
    LONG DoGetNumChannels() override { return fNumChannels; }
    void DoWriteProfileTable(IIntegerList* records) override;
    void DoRead(LONG index) override;
    ComPtr<IIntegerList> DoReadProfileTable() override;
    bool DoGetKeylock() override { return fKeyLock; }
    void DoSetKeylock(bool value) override;
    LONG DoAcquireCalibrationBlockCount() override;
    LONG DoAcquireProfileTableBlockCount() override;
    void DoUnlockComms() override;
    void DoConnect() override;
    bool DoIsConnected() override;
    void DoSetEar(LONG ear) override;
    void DoActivate() override;
    void DoMute() override;
    void DoWrite(LONG index, bool isAuto, bool clear) override;
    std::vector<TFirmwareConfig> DoGetFirmwareConfiguration() override;

    // IPelagonHal
    void DoLoadDeviceConfig();
    LONG DoWhichChipID();
    LONG DoWhichHybridID();
    ComPtr<IByteList> DoPreviewMDA();
    // IPelagonHalHelper
    void SetCalTableVersion(LONG value) { fCalTableVersion = value; }
    void SubmitQueue();
    ComPtr<ITelvexSession> GetSession() const;
    LONG GetFirmwareVersion() const { return fFirmwareVersion; }

    // For the tests of this library.
    LONG Ear() const { return fEar; }
    LONG CalTableVersion() const { return fCalTableVersion; }
    const THistoryData& Queue() const { return fCmdList; }
    const THistoryData& History(LONG ear) const { return fHistory[static_cast<size_t>(ear)]; }

private:
    LONG SendCommand(LONG command);
    void SendData(LONG command, const Words& data);
    Words Receive(LONG command, LONG blocks);
    // The session must report a connection: CC_PELAGON_HAL / OC_NOT_CONNECTED.
    void RequireConnected();
    bool IsEnabledProfile(LONG index);
    void SetCalTableVersionFromSessionData(const Words& data);
    // 4 when the framework's revision is above 260, else 3.
    LONG MaxProfileBlocks() const;
    // Empties the queue and switches queue mode off.
    void DropQueue();
    static void CheckSlot(LONG index);

    LONG fEar = EAR_RIGHT;
    THistoryData fCmdList;
    std::array<THistoryData, 2> fHistory;
    bool fKeyLock = true;
    LONG fNumChannels = 32;
    LONG fCalTableVersion = CAL_TABLE_NEW_0;
    LONG fFirmwareVersion = 0x10101;
};

} // namespace marlix
