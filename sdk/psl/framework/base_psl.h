// The PSL framework: TBasePSL, the base of every PSL, and TProfilePsl, the base of the PSL of
// a profile module. A PSL turns its parent module's parameters into protocol words and
// profile-table records for its device, and reads the device's answers back into the module.
//
//   class TFooPsl : public marlix::TProfilePsl<TFooPsl, IFooPsl> {
//   public:
//       static constexpr const char* kProgId = "MarlixFooPsl.FooPsl";
//       LONG GetClassCode() override { return CC_FOO_PSL; }
//   protected:
//       GUID DoGetGuid() override { return CLSID_FooPsl; }
//       GUID DoGetParentGuid() override { return CLSID_FooModule; }
//       GUID DoGetHalGuid() override { return CLSID_PelagonHal; }
//       LONG DoGetFirmwareID() override { return 0x100; }
//       LONG DoGetRecordID() override { return 7; }
//       void DoSubmitData() override {
//           TProfilePsl::DoSubmitData();          // the dependency checks first
//           ... fDevice->SubmitProtocolData(cmd, words) ...
//       }
//   };
//
// The identity members return constants. Submit, acquire and a record read first run
// ValidateDependencies: device, then parent, then the device's calibration, each missing one
// raising under the PSL's own component code. Everything runs inside the COM border
// (SdkGuarded, with kProgId as the error source); errors of the device pass through.
#pragma once

#include <utility>

#include "core/model/base_module.h"

namespace marlix {

// What every PSL class offers beside its automation interfaces, for the framework and the
// module-PSL bases; no component asks for it by interface id.
class IPslHelper {
public:
    static constexpr IID iid = MakeGuid("{D81991AD-34E8-4B1F-99B9-65FAEB9A4F74}");
    // The component code under which this PSL raises its errors.
    virtual LONG GetClassCode() = 0;
    // Raises when a dependency is missing.
    virtual void ValidateDependencies() = 0;

protected:
    ~IPslHelper() = default;
};

template <class Derived, class... Interfaces>
class TBasePSL : public com::ComObject<Derived, Interfaces..., IBasePSL, IBaseDataTransfer,
                                       ILiveControl, ISupportErrorInfo>,
                 public IPslHelper {
public:
    // IBaseDataTransfer
    HRESULT SubmitData() override {
        return Guard(IBaseDataTransfer::iid, [&] { DoSubmitData(); });
    }
    HRESULT AcquireData() override {
        return Guard(IBaseDataTransfer::iid, [&] { DoAcquireData(); });
    }

    // IBasePSL
    HRESULT get_Parent(IBaseModule** out) override {
        if (!out)
            return E_POINTER;
        return fParent.CopyTo(out);
    }
    HRESULT put_Parent(IBaseModule* value) override {
        return Guard(IBasePSL::iid, [&] { Set_Parent(value); });
    }
    HRESULT get_Device(IDevice** out) override {
        if (!out)
            return E_POINTER;
        return fDevice.CopyTo(out);
    }
    HRESULT put_Device(IDevice* value) override {
        fDevice = value;
        return S_OK;
    }
    HRESULT GetGuid(GUID* out) override {
        return Get(out, [&] { return DoGetGuid(); });
    }
    HRESULT GetParentGuid(GUID* out) override {
        return Get(out, [&] { return DoGetParentGuid(); });
    }
    HRESULT GetHalGuid(GUID* out) override {
        return Get(out, [&] { return DoGetHalGuid(); });
    }
    HRESULT GetFirmwareID(LONG* out) override {
        return Get(out, [&] { return DoGetFirmwareID(); });
    }
    HRESULT GetRevisionMin(LONG* out) override {
        return Get(out, [&] { return DoGetRevisionMin(); });
    }
    HRESULT GetDLLUpdateMax(LONG* out) override {
        return Get(out, [&] { return DoGetDLLUpdateMax(); });
    }
    HRESULT GetFirmwareSubType(LONG* out) override {
        return Get(out, [&] { return DoGetFirmwareSubType(); });
    }

    // ILiveControl
    HRESULT GetLiveControlCommands(ILiveControlModule** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return Guard(ILiveControl::iid, [&] { *out = DoGetLiveControlCommands().Detach(); });
    }
    // A PSL without live commands fails every call the same way, an empty item included; a PSL
    // with commands makes its own checks, in the order its commands need (see CommandItem).
    HRESULT ExecuteCommand(ILiveControlItem** item) override {
        if (!item)
            return E_POINTER;
        return Guard(ILiveControl::iid, [&] { DoExecuteCommand(item); });
    }

    // IPslHelper
    void ValidateDependencies() override {
        if (!fDevice)
            RaiseCOMError(GetClassCode(), OC_MISSING_DEVICE);
        if (!fParent)
            RaiseCOMError(GetClassCode(), OC_MISSING_PARENT);
        ComPtr<ICalibration> calibration;
        CheckHr(fDevice->get_Calibration(calibration.put()));
        if (!calibration)
            RaiseCOMError(GetClassCode(), OC_INVALID_CALIBRATION);
    }

    // The stored references (no new reference).
    IBaseModule* Parent() const { return fParent.get(); }
    IDevice* Device() const { return fDevice.get(); }

protected:
    TBasePSL() = default;

    template <class F>
    HRESULT Guard(const IID& iid, F&& body) {
        return SdkGuarded(Derived::kProgId, iid, std::forward<F>(body));
    }
    template <class T, class F>
    HRESULT Get(T* out, F&& body) {
        if (!out)
            return E_POINTER;
        return Guard(IBasePSL::iid, [&] { *out = body(); });
    }

    // A PSL of a particular module type overrides this to refuse a parent (an empty one
    // included) that lacks its module's interface, with its own component code and
    // OC_INCOMPATIBLE_PARENT, keeping the old parent.
    virtual void Set_Parent(IBaseModule* value) { fParent = value; }
    virtual LONG DoGetFirmwareID() = 0;
    virtual GUID DoGetGuid() = 0;
    virtual GUID DoGetHalGuid() = 0;
    virtual GUID DoGetParentGuid() = 0;
    virtual LONG DoGetDLLUpdateMax() { return 1; }
    virtual LONG DoGetRevisionMin() { return 0; }
    virtual LONG DoGetFirmwareSubType() { return PSL_SUBTYPE_EVERYTHING_ELSE; }
    virtual void DoSubmitData() { ValidateDependencies(); }
    virtual void DoAcquireData() { ValidateDependencies(); }
    // A new, empty live-control module of the core; a PSL with live commands fills it.
    virtual ComPtr<ILiveControlModule> DoGetLiveControlCommands() {
        return CreateObject<ILiveControlModule>(CLSID_LiveControlModule);
    }
    // Runs the command *item names (by its CommandIndex); PSLs with live commands override.
    virtual void DoExecuteCommand(ILiveControlItem** /*item*/) {
        throw com::Error(E_UNEXPECTED, "Abstract Error", ILiveControl::iid);
    }
    // The item an override runs; an empty one raises OC_UNASSIGNED_PARAM under this PSL's code.
    ILiveControlItem& CommandItem(ILiveControlItem** item) {
        if (!*item)
            RaiseCOMError(GetClassCode(), OC_UNASSIGNED_PARAM);
        return **item;
    }

    // A live-control item of class clsid for one of this PSL's commands, targeting its parent.
    ComPtr<ILiveControlItem> NewCommand(const CLSID& clsid, const char* commandId,
                                        LONG commandIndex) {
        ComPtr<ILiveControlItem> item = CreateObject<ILiveControlItem>(clsid);
        const com::Bstr name(commandId);
        CheckHr(item->put_CommandID(name.get()));
        CheckHr(item->put_CommandIndex(commandIndex));
        CheckHr(item->put_Target(fParent.get()));
        return item;
    }

    ComPtr<IDevice> fDevice;
    ComPtr<IBaseModule> fParent;
};

template <class Derived, class... Interfaces>
class TProfilePsl : public TBasePSL<Derived, Interfaces..., IProfilePsl> {
public:
    HRESULT get_RecordID(LONG* out) override {
        return this->Get(out, [&] { return DoGetRecordID(); });
    }
    HRESULT get_RecordData(IIntegerList** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return this->Guard(IProfilePsl::iid, [&] { *out = DoGetRecordData().Detach(); });
    }
    HRESULT put_RecordData(IIntegerList* value) override {
        return this->Guard(IProfilePsl::iid, [&] { DoSetRecordData(value); });
    }

protected:
    TProfilePsl() = default;

    // The id of this PSL's record in the profile table.
    virtual LONG DoGetRecordID() = 0;
    // A new list, one 16-bit word per item, that the caller owns; null when the PSL stores
    // nothing in the profile table.
    virtual ComPtr<IIntegerList> DoGetRecordData() {
        this->ValidateDependencies();
        return nullptr;
    }
    // Decodes a record read from the device into the parent module.
    virtual void DoSetRecordData(IIntegerList* /*value*/) {}
};

} // namespace marlix
