// The device: one hearing instrument (one ear) seen through the HAL. It pairs the PSLs the
// HAL finds compatible with their modules and keeps them as device-wide modules, calibration
// store, live profile and four stored profiles.
//
// One HAL serves both ears, so every call that reaches the HAL first selects this device's ear
// on it. PSLs see the device through a non-owning stand-in, so the device goes when its
// callers let go of it; it then unpairs the modules it made.
#include "core/device/containers.h"
#include "core/lists/list_classes.h"
#include "core/model/model_classes.h"

namespace marlix {
namespace {

// How many stored profiles a device has.
constexpr LONG kStoredProfiles = 4;

class TDevice final : public com::ComObject<TDevice, IDevice, IDeviceLink, ISupportErrorInfo> {
public:
    static constexpr const char* kProgId = PROGID_Device;

    HRESULT FinalConstruct() {
        return Guard([&] {
            fSelf = TWeakDevice::Make(static_cast<IDevice*>(this));
            fDeviceModules = TModuleList::Make();
            fLiveProfile = TProfile::Make();
            fProfiles = TProfileList::Make();
        });
    }
    void FinalRelease() {
        fSelf->Invalidate();
        ReleaseDeviceModules();
        ReleaseCalibration();
    }

    HRESULT GetLink(IDevice** out) override {
        if (!out)
            return E_POINTER;
        *out = fSelf->Ref().Detach();
        return S_OK;
    }

    // ICommsSupport
    HRESULT Connect() override {
        return Guard([&] { DoConnect(); });
    }
    HRESULT IsConnected(VARIANT_BOOL* out) override {
        if (!out)
            return E_POINTER;
        return Guard([&] {
            ValidateHAL();
            CheckHr(fHAL->IsConnected(out));
        });
    }
    HRESULT Activate() override {
        return Guard([&] { DoActivate(); });
    }
    HRESULT Mute() override {
        return Guard([&] { DoMute(); });
    }

    // IProtocolDataSupport: a device that is playing is muted before raw data goes out.
    HRESULT SubmitProtocolData(LONG commandId, IIntegerList* data) override {
        return Guard([&] {
            DoMute();
            CheckHr(fHAL->SubmitProtocolData(commandId, data));
        });
    }
    HRESULT AcquireProtocolData(LONG commandId, IIntegerList* data) override {
        return Guard([&] {
            DoMute();
            CheckHr(fHAL->AcquireProtocolData(commandId, data));
        });
    }

    // IDevice
    HRESULT get_Ear(LONG* out) override {
        if (!out)
            return E_POINTER;
        *out = fEar;
        return S_OK;
    }
    HRESULT put_Ear(LONG value) override {
        return Guard([&] {
            fEar = value;
            if (fHAL)
                CheckHr(fHAL->SetEar(value));
        });
    }
    HRESULT get_HAL(IBaseHAL** out) override { return Copy(fHAL, out); }
    HRESULT put_HAL(IBaseHAL* value) override {
        fHAL = value;
        return S_OK;
    }
    HRESULT get_Calibration(ICalibration** out) override { return Copy(fCalibration, out); }
    // A store or list put in place of the device's own: what the device made goes unpaired.
    HRESULT put_Calibration(ICalibration* value) override {
        if (!SameObject(fCalibration.get(), value))
            ReleaseCalibration();
        fCalibration = value;
        return S_OK;
    }
    HRESULT get_DeviceModules(IModuleList** out) override { return Copy(fDeviceModules, out); }
    HRESULT put_DeviceModules(IModuleList* value) override {
        if (!SameObject(fDeviceModules.get(), value))
            ReleaseDeviceModules();
        fDeviceModules = value;
        return S_OK;
    }
    HRESULT get_LiveProfile(IProfile** out) override { return Copy(fLiveProfile, out); }
    HRESULT put_LiveProfile(IProfile* value) override {
        fLiveProfile = value;
        return S_OK;
    }
    HRESULT get_Profiles(IProfileList** out) override { return Copy(fProfiles, out); }
    HRESULT put_Profiles(IProfileList* value) override {
        fProfiles = value;
        return S_OK;
    }
    HRESULT get_IsActive(VARIANT_BOOL* out) override {
        if (!out)
            return E_POINTER;
        *out = ToVariantBool(fIsActive);
        return S_OK;
    }
    HRESULT put_IsActive(VARIANT_BOOL value) override {
        return Guard([&] {
            const bool on = IsTrue(value);
            if (on && !fIsActive)
                DoActivate();
            else if (!on && fIsActive)
                DoMute();
        });
    }
    HRESULT Write(LONG profileIndex, VARIANT_BOOL isAuto) override {
        return Guard([&] { DoWrite(profileIndex, isAuto); });
    }
    HRESULT get_NumChannels(LONG* out) override {
        if (!out)
            return E_POINTER;
        *out = fNumChannels;
        return S_OK;
    }
    HRESULT Read(LONG profileIndex) override {
        return Guard([&] { DoRead(profileIndex); });
    }
    HRESULT get_Keylock(VARIANT_BOOL* out) override {
        if (!out)
            return E_POINTER;
        return Guard([&] {
            ValidateHAL();
            CheckHr(fHAL->get_Keylock(out));
        });
    }
    HRESULT put_Keylock(VARIANT_BOOL value) override {
        return Guard([&] {
            ValidateHAL();
            CheckHr(fHAL->put_Keylock(value));
        });
    }

private:
    template <class F>
    HRESULT Guard(F&& body) {
        return SdkGuarded(kProgId, IDevice::iid, std::forward<F>(body));
    }
    template <class T>
    static HRESULT Copy(const ComPtr<T>& field, T** out) {
        if (!out)
            return E_POINTER;
        return field.CopyTo(out);
    }
    template <class T>
    static T* Require(const ComPtr<T>& p) {
        if (!p)
            RaiseCOMError(CC_DEVICE, OC_UNASSIGNED_PARAM);
        return p.get();
    }

    // Every call that reaches the HAL selects this device's ear first.
    void ValidateHAL() {
        if (!fHAL)
            RaiseCOMError(CC_DEVICE, OC_MISSING_HAL);
        CheckHr(fHAL->SetEar(fEar));
    }
    void RequireConnected() {
        VARIANT_BOOL connected = VARIANT_FALSE;
        CheckHr(fHAL->IsConnected(&connected));
        if (!IsTrue(connected))
            RaiseCOMError(CC_DEVICE, OC_NOT_CONNECTED);
    }
    // Collects the modules' data in the HAL's queue. When that fails the queue is switched
    // off again, so later data goes out at once rather than waiting in a queue nobody sends.
    template <class F>
    void Queued(F&& submit) {
        CheckHr(fHAL->put_QueueMode(VARIANT_TRUE));
        try {
            submit();
        } catch (...) {
            if (FAILED(fHAL->put_QueueMode(VARIANT_FALSE)))
                com::ClearErrorInfo();
            throw;
        }
    }

    void DoActivate() {
        ValidateHAL();
        RequireConnected();
        IProfile* live = Require(fLiveProfile);
        Queued([&] { CheckHr(live->SubmitData()); });
        CheckHr(fHAL->Activate());
        fIsActive = true;
    }
    void DoMute() {
        ValidateHAL();
        if (!fIsActive)
            return;
        RequireConnected();
        CheckHr(fHAL->Mute());
        fIsActive = false;
    }

    ComPtr<IProfile> StoredProfile(LONG index) {
        ComPtr<IProfile> profile;
        CheckHr(Require(fProfiles)->get_Items(index, profile.put()));
        return Require(profile);
    }

    // A disabled profile is only cleared in the instrument.
    void DoWrite(LONG index, VARIANT_BOOL isAuto) {
        ValidateHAL();
        RequireConnected();
        ComPtr<IProfile> profile = StoredProfile(index);
        const bool enabled = GetBool([&](VARIANT_BOOL* b) { return profile->get_Enabled(b); });
        if (enabled) {
            Queued([&] {
                CheckHr(profile->SubmitData());
                ComPtr<IIntegerList> records;
                CheckHr(profile->get_Records(records.put()));
                CheckHr(fHAL->WriteProfileTable(records.get()));
            });
        }
        CheckHr(fHAL->Write(index, isAuto, ToVariantBool(!enabled)));
    }

    // The profile is looked up before the instrument is asked, so no load command goes out
    // for a slot the device does not have.
    void DoRead(LONG index) {
        ValidateHAL();
        RequireConnected();
        ComPtr<IProfile> profile = StoredProfile(index);
        CheckHr(fHAL->Read(index));
        ComPtr<IIntegerList> table;
        CheckHr(fHAL->ReadProfileTable(table.put()));
        CheckHr(profile->put_Records(table.get()));
        CheckHr(profile->put_Enabled(VARIANT_TRUE));
    }

    void DoConnect() {
        ValidateHAL();
        IProfile* live = Require(fLiveProfile);
        IProfileList* profiles = Require(fProfiles);
        IModuleList* deviceModules = Require(fDeviceModules);
        ComPtr<IProfilePopulator> livePopulator = QueryAs<IProfilePopulator>(live);
        ComPtr<IProfilePopulator> listPopulator = QueryAs<IProfilePopulator>(profiles);
        if (!livePopulator || !listPopulator)
            RaiseCOMError(CC_DEVICE, OC_INCOMPATIBLE_PARAM);

        CheckHr(live->Clear());
        CheckHr(profiles->Clear());
        ReleaseDeviceModules();
        CheckHr(deviceModules->Clear());
        ReleaseCalibration();

        CheckHr(fHAL->Connect());
        ComPtr<IGuidList> guids;
        CheckHr(fHAL->GetCompatibleGuids(guids.put()));
        CheckHr(fHAL->get_NumChannels(&fNumChannels));

        ComPtr<TGuidList> profilePsls = TGuidList::Make();
        LONG count = 0;
        if (guids)
            CheckHr(guids->get_Count(&count));
        for (LONG i = 0; i < count; ++i) {
            GUID pslClass{};
            CheckHr(guids->get_Items(i, &pslClass));
            ComPtr<IBasePSL> psl = CreateObject<IBasePSL>(pslClass);
            GUID moduleClass{};
            CheckHr(psl->GetParentGuid(&moduleClass));
            ComPtr<IBaseModule> module = CreateObject<IBaseModule>(moduleClass);
            CheckHr(psl->put_Parent(module.get()));
            CheckHr(psl->put_Device(fSelf.get()));
            CheckHr(module->put_PSL(psl.get()));
            // Paired now: a module that is not kept must be parted from its PSL again.
            try {
                if (Supports<IProfileModule>(module.get())) {
                    // Every profile makes a pair of its own from the class id.
                    CheckHr(profilePsls->Add(pslClass));
                    Unpair(module.get());
                } else if (ComPtr<ICalibration> cal = QueryAs<ICalibration>(module.get())) {
                    ReleaseCalibration();
                    fCalibration = cal;
                } else {
                    CheckHr(deviceModules->Add(module.get()));
                }
            } catch (...) {
                Unpair(module.get());
                throw;
            }
        }
        IGuidList* ids = static_cast<IGuidList*>(profilePsls.get());
        CheckHr(livePopulator->Populate(ids, fSelf.get()));
        CheckHr(listPopulator->Populate(ids, fSelf.get(), kStoredProfiles));
    }

    // Whether module is paired with a PSL that works for this device.
    bool OwnModule(IBaseModule* module) {
        ComPtr<IBasePSL> psl;
        if (!module || FAILED(module->get_PSL(psl.put())) || !psl)
            return false;
        ComPtr<IDevice> device;
        if (FAILED(psl->get_Device(device.put())))
            return false;
        return fSelf->Is(device.get()) || device.get() == static_cast<IDevice*>(this);
    }
    void ReleaseDeviceModules() {
        if (!fDeviceModules)
            return;
        LONG count = 0;
        if (FAILED(fDeviceModules->get_Count(&count))) {
            com::ClearErrorInfo();
            return;
        }
        for (LONG i = 0; i < count; ++i) {
            ComPtr<IBaseModule> module;
            if (SUCCEEDED(fDeviceModules->get_Items(i, module.put())) && OwnModule(module.get()))
                Unpair(module.get());
        }
    }
    void ReleaseCalibration() {
        ComPtr<ICalibration> cal = std::move(fCalibration);
        if (cal && OwnModule(cal.get()))
            Unpair(cal.get());
    }

    LONG fEar = EAR_RIGHT;
    ComPtr<IBaseHAL> fHAL;
    ComPtr<ICalibration> fCalibration;
    ComPtr<IModuleList> fDeviceModules;
    ComPtr<IProfile> fLiveProfile;
    ComPtr<IProfileList> fProfiles;
    LONG fNumChannels = 0;
    bool fIsActive = false;
    ComPtr<TWeakDevice> fSelf;
};

const com::module::ClassTable classes{{
    MarlixClass(CLSID_Device, &TDevice::CreateInstance, PROGID_Device),
}};

} // namespace
} // namespace marlix
