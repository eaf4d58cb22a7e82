// The HAL base shared by every platform HAL (static library marlix_hal_base): the session,
// the queue-mode flag, the comms unlock code, and the discovery of PSL classes through the
// PSL component category, matched against the firmware modules the instrument reports.
//
// A platform HAL derives its logic from BaseHal (the Do* operations are its protocol) and
// its COM class from TBaseHAL, which turns every IBaseHAL member into a call of the logic
// inside the COM border (SDK errors become HRESULTs with an error object whose source is the
// class's ProgID):
//
//   class PelagonLogic : public marlix::BaseHal { ... the platform's Do* ... };
//   class TPelagonHal : public marlix::TBaseHAL<TPelagonHal, PelagonLogic, IPelagonHal> {
//   public:
//       static constexpr const char* kProgId = "MarlixPelagonHal.PelagonHal";
//       static constexpr CLSID kClsid = CLSID_PelagonHal;
//   };
#pragma once

#include <utility>
#include <vector>

#include "com/object.h"
#include "common/marlix_common_const.h"
#include "core/model/comm_session.h"
#include "core/model/hal.h"

namespace marlix {

// One firmware module as the HAL sees it.
struct TFirmwareConfig {
    LONG ModuleId = 0; // the module-id bits of the firmware word (0x100, 0x200, ...)
    LONG Version = 0;  // the whole version word
    LONG Revision = 0;
    LONG Update = 0;
    LONG SubtypeID = 0; // PSL_SUBTYPE_FRAMEWORK for the framework, else the serving PSL's
    ::GUID GUID{};      // the serving PSL's class id; null for the framework
};

// Internal interface of every HAL (no type library); the MDA PSL uses it too.
struct IBaseHalHelper : IUnknown {
    static constexpr IID iid = MakeGuid("{8C1D88C3-9ACC-4346-A1D9-9877F370A26B}");
    using base_interface = IUnknown;
    // Finds the matched entry of config's ModuleId and SubtypeID and copies its Version,
    // Revision, Update and GUID into config; *found false when there is none.
    virtual HRESULT LocateModuleVersionInfo(TFirmwareConfig* config, VARIANT_BOOL* found) = 0;
    // Reads the instrument's firmware-module table: *count entries, of which the first
    // min(capacity, *count) are written to entries (entries may be null with capacity 0).
    virtual HRESULT GetFirmwareConfiguration(ULONG capacity, TFirmwareConfig* entries,
                                             ULONG* count) = 0;

protected:
    ~IBaseHalHelper() = default;
};

// Every class id registered under category, in the category manager's order; an empty list
// when the manager cannot be created. An enumeration failure passes through.
ComPtr<IGuidList> GetSupportedPSLs(const CATID& category);

// The logic of TBaseHAL without its COM border. Do* operations raise SDK errors.
class BaseHal {
public:
    virtual ~BaseHal();

    bool Get_QueueMode() const { return fQueueMode; }
    virtual void Set_QueueMode(bool value) { fQueueMode = value; }
    IBaseCommSession* Get_CommSession() const { return fCommSession.get(); }
    void Set_CommSession(IBaseCommSession* value) { fCommSession = value; }
    LONG Get_CommsUnlockCode() const { return fCommsUnlockCode; }
    void Set_CommsUnlockCode(LONG value) { fCommsUnlockCode = value; }

    // The base part of Connect: requires the session and forgets the firmware configuration.
    virtual void DoConnect();
    // Reads the firmware table and matches the registered PSLs to it, afresh on every call.
    ComPtr<IGuidList> DoGetCompatibleGuids();
    bool LocateModuleVersionInfo(TFirmwareConfig& config) const;
    // Whether a PSL that names halGuid speaks this HAL's protocol.
    virtual bool IsCompatiblePSLGuid(const GUID& halGuid) const;
    const std::vector<TFirmwareConfig>& FirmwareConfig() const { return fFirmwareConfig; }

    // The platform's protocol.
    virtual void DoSubmitProtocolData(LONG commandId, IIntegerList* data) = 0;
    virtual void DoAcquireProtocolData(LONG commandId, IIntegerList* data) = 0;
    virtual LONG DoGetFrameworkVersion() = 0;
    virtual LONG DoGetNumChannels() = 0;
    virtual void DoWriteProfileTable(IIntegerList* records) = 0;
    virtual void DoRead(LONG index) = 0;
    virtual ComPtr<IIntegerList> DoReadProfileTable() = 0;
    virtual bool DoGetKeylock() = 0;
    virtual void DoSetKeylock(bool value) = 0;
    virtual LONG DoAcquireCalibrationBlockCount() = 0;
    virtual LONG DoAcquireProfileTableBlockCount() = 0;
    virtual void DoUnlockComms() = 0;
    virtual bool DoIsConnected() = 0;
    virtual void DoSetEar(LONG ear) = 0;
    virtual void DoActivate() = 0;
    virtual void DoMute() = 0;
    virtual void DoWrite(LONG index, bool isAuto, bool clear) = 0;
    virtual std::vector<TFirmwareConfig> DoGetFirmwareConfiguration() = 0;

protected:
    // createdAs: the class id under which the object was created.
    explicit BaseHal(const CLSID& createdAs) : fCreatedAs(createdAs) {}

    // The session, or CC_BASE_HAL / OC_INVALID_SESSION when there is none.
    IBaseCommSession& RequireSession() const;

    ComPtr<IBaseCommSession> fCommSession;
    bool fQueueMode = false;
    LONG fCommsUnlockCode = 0;
    std::vector<TFirmwareConfig> fFirmwareConfig;

private:
    CLSID fCreatedAs;
};

// The COM border of a HAL class Derived whose logic is Logic (a BaseHal), answering IBaseHAL,
// IBaseHalHelper and the further Interfaces. Derived gives kProgId (the error source).
template <class Derived, class Logic, class... Interfaces>
class TBaseHAL
    : public com::ComObject<Derived, Interfaces..., IBaseHAL, IBaseHalHelper, ISupportErrorInfo>,
      public Logic {
public:
    // ICommsSupport
    HRESULT Connect() override {
        return Guard([&] { this->DoConnect(); });
    }
    HRESULT IsConnected(VARIANT_BOOL* out) override {
        return Out(out, [&] { return ToVariantBool(this->DoIsConnected()); });
    }
    HRESULT Activate() override {
        return Guard([&] { this->DoActivate(); });
    }
    HRESULT Mute() override {
        return Guard([&] { this->DoMute(); });
    }
    // IProtocolDataSupport
    HRESULT SubmitProtocolData(LONG commandId, IIntegerList* data) override {
        return Guard([&] { this->DoSubmitProtocolData(commandId, data); });
    }
    HRESULT AcquireProtocolData(LONG commandId, IIntegerList* data) override {
        return Guard([&] { this->DoAcquireProtocolData(commandId, data); });
    }
    // IBaseHAL
    HRESULT get_QueueMode(VARIANT_BOOL* out) override {
        return Out(out, [&] { return ToVariantBool(this->Get_QueueMode()); });
    }
    HRESULT put_QueueMode(VARIANT_BOOL value) override {
        return Guard([&] { this->Set_QueueMode(value != VARIANT_FALSE); });
    }
    HRESULT SetEar(LONG ear) override {
        return Guard([&] { this->DoSetEar(ear); });
    }
    HRESULT GetFrameworkVersion(LONG* out) override {
        return Out(out, [&] { return this->DoGetFrameworkVersion(); });
    }
    HRESULT GetCompatibleGuids(IGuidList** out) override {
        return Out(out, [&] { return this->DoGetCompatibleGuids().Detach(); });
    }
    HRESULT Write(LONG index, VARIANT_BOOL isAuto, VARIANT_BOOL clear) override {
        return Guard(
            [&] { this->DoWrite(index, isAuto != VARIANT_FALSE, clear != VARIANT_FALSE); });
    }
    HRESULT get_NumChannels(LONG* out) override {
        return Out(out, [&] { return this->DoGetNumChannels(); });
    }
    HRESULT WriteProfileTable(IIntegerList* records) override {
        return Guard([&] { this->DoWriteProfileTable(records); });
    }
    HRESULT Read(LONG index) override {
        return Guard([&] { this->DoRead(index); });
    }
    HRESULT ReadProfileTable(IIntegerList** out) override {
        return Out(out, [&] { return this->DoReadProfileTable().Detach(); });
    }
    HRESULT get_Keylock(VARIANT_BOOL* out) override {
        return Out(out, [&] { return ToVariantBool(this->DoGetKeylock()); });
    }
    HRESULT put_Keylock(VARIANT_BOOL value) override {
        return Guard([&] { this->DoSetKeylock(value != VARIANT_FALSE); });
    }
    HRESULT get_CommSession(IBaseCommSession** out) override {
        if (!out)
            return E_POINTER;
        return this->fCommSession.CopyTo(out);
    }
    HRESULT put_CommSession(IBaseCommSession* value) override {
        this->Set_CommSession(value);
        return S_OK;
    }
    HRESULT AcquireCalibrationBlockCount(LONG* out) override {
        return Out(out, [&] { return this->DoAcquireCalibrationBlockCount(); });
    }
    HRESULT AcquireProfileTableBlockCount(LONG* out) override {
        return Out(out, [&] { return this->DoAcquireProfileTableBlockCount(); });
    }
    HRESULT get_CommsUnlockCode(LONG* out) override {
        return Out(out, [&] { return this->Get_CommsUnlockCode(); });
    }
    HRESULT put_CommsUnlockCode(LONG value) override {
        this->Set_CommsUnlockCode(value);
        return S_OK;
    }
    HRESULT UnlockComms() override {
        return Guard([&] { this->DoUnlockComms(); });
    }

    // IBaseHalHelper
    HRESULT LocateModuleVersionInfo(TFirmwareConfig* config, VARIANT_BOOL* found) override {
        if (!config || !found)
            return E_POINTER;
        *found = ToVariantBool(Logic::LocateModuleVersionInfo(*config));
        return S_OK;
    }
    HRESULT GetFirmwareConfiguration(ULONG capacity, TFirmwareConfig* entries,
                                     ULONG* count) override {
        if (!count || (capacity > 0 && !entries))
            return E_POINTER;
        *count = 0;
        return Guard([&] {
            const std::vector<TFirmwareConfig> table = this->DoGetFirmwareConfiguration();
            for (size_t i = 0; i < table.size() && i < capacity; ++i)
                entries[i] = table[i];
            *count = static_cast<ULONG>(table.size());
        });
    }

protected:
    template <class... Args>
    explicit TBaseHAL(Args&&... args) : Logic(std::forward<Args>(args)...) {}

    template <class F>
    HRESULT Guard(F&& body) {
        return SdkGuarded(Derived::kProgId, IBaseHAL::iid, std::forward<F>(body));
    }
    template <class T, class F>
    HRESULT Out(T* out, F&& body) {
        if (!out)
            return E_POINTER;
        *out = T{};
        return Guard([&] { *out = body(); });
    }
};

} // namespace marlix
