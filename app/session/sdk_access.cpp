/*
 * Connects the sides' instruments through a shared hardware layer (HAL), reads their profiles into
 * the session's parameter slots, writes them back and mutes or unmutes them. A read starts in
 * SetUpQuentaSides: ReconnectSide or ConnectDevice makes the connection, SetUpSide unlocks the
 * instrument, and ReadQuentaProfiles reads the memories and binds their modules for later writes.
 * A generation count shows which device still hangs on a HAL that was replaced. DeviceKind in the
 * session state carries the outcome from method to method, since the result of ReconnectSide alone
 * does not tell success. Communication has to be closed before the HAL is released.
 */
#include "sdk_access.h"

#include <algorithm>
#include <vector>

#include "access_values.h"
#include "brovik_product.h"
#include "com/activation/activation.h"
#include "com/bstr.h"
#include "com/errorinfo.h"
#include "datamodule.h"
#include "device_session.h"
#include "localise.h"
#include "modules/adm/adm_module.h"
#include "modules/fdm/fdm_module.h"
#include "modules/mm/mm_module.h"
#include "modules/std/std_modules.h"
#include "session/telvex_session.h"

namespace corvane {
namespace {

// These are message bases to which the side is added: a failed reopen shows 37 for side 0 and 38
// for side 1.
constexpr int kWrongHybrid = 35;
constexpr int kReopenFailed = 37;
constexpr int kNoUnlockKey = 43;
constexpr int kSetUpFailed = 45;
constexpr int kSdkFailed = 2160;
// What WhichHybridID reports for a device the fitting program serves.
constexpr LONG kUsableHybrid = 99;

template <class I, class P>
ComPtr<I> As(const ComPtr<P>& p) {
    return p ? p.template As<I>() : ComPtr<I>();
}

// Turns a null pointer that came with a success code into a DeviceFailure, so callers can use the
// result at once.
template <class T>
ComPtr<T> Required(ComPtr<T> p, const char* what) {
    if (!p)
        throw DeviceFailure(E_POINTER, std::string("The SDK returned no ") + what + ".");
    return p;
}

// The module of that class in a module list; none when the list has none.
ComPtr<IBaseModule> Find(IModuleList* list, const CLSID& clsid) {
    // A module that is not in the list is an ordinary case here, so the failure becomes a null
    // pointer and its error information is cleared rather than left for a later failure.
    ComPtr<IBaseModule> module;
    if (FAILED(list->FindByGuid(clsid, module.put()))) {
        com::ClearErrorInfo();
        module = nullptr;
    }
    return module;
}

// A missing module counts as not enabled; one that is there but cannot be read throws.
bool EnabledModule(IModuleList* list, const CLSID& clsid) {
    ComPtr<IProfileModule> module = As<IProfileModule>(Find(list, clsid));
    if (!module)
        return false;
    VARIANT_BOOL enabled = VARIANT_FALSE;
    CheckHr(module->get_Enabled(&enabled));
    return enabled != VARIANT_FALSE;
}

ComPtr<IProfile> StoredProfile(IDevice* device, int index) {
    ComPtr<IProfileList> profiles;
    CheckHr(device->get_Profiles(profiles.put()));
    ComPtr<IProfile> profile;
    CheckHr(Required(profiles, "profile list")->get_Items(index, profile.put()));
    return Required(profile, "profile");
}

std::vector<std::uint8_t> Bytes(IByteList* list) {
    std::vector<std::uint8_t> out;
    if (!list)
        return out;
    LONG n = 0;
    CheckHr(list->get_Count(&n));
    for (LONG i = 0; i < n; ++i) {
        BYTE b = 0;
        CheckHr(list->get_Items(i, &b));
        out.push_back(b);
    }
    return out;
}

// A product-information value of the side's circuit; the table is opened at its first use.
std::string InfoValue(int side, const char* tag) {
    // Without a data module the answer is an empty text, which SetUpSide takes as a missing unlock
    // key and refuses the side.
    Tdm* dm = Tdm::Instance();
    if (!dm)
        return {};
    if (!dm->tad_info_.Active())
        dm->OpenDataSet(dm->tad_info_);
    return dm->ProductInfoValue(side, tag);
}

} // namespace

HRESULT ClassIdSdkFacade::CreateHal(ComPtr<IPelagonHal>& out) {
    return com::CreateInstance(CLSID_PelagonHal, out, CLSCTX_INPROC_SERVER);
}

HRESULT ClassIdSdkFacade::CreateDevice(ComPtr<IDevice>& out) {
    return com::CreateInstance(CLSID_Device, out, CLSCTX_INPROC_SERVER);
}

SdkAccess::SdkAccess(DeviceSession& session) : session_(session) {}
SdkAccess::~SdkAccess() = default;

void SdkAccess::SetFacade(std::unique_ptr<SdkFacade> facade) {
    facade_ = std::move(facade);
}

// The default facade is made at first use, so one given through SetFacade before that takes its
// place without the default ever being created.
SdkFacade& SdkAccess::Facade() {
    if (!facade_)
        facade_ = std::make_unique<ClassIdSdkFacade>();
    return *facade_;
}

// The code SetUpSide stored after a successful unlock comes first, so a reconnect needs no table
// lookup. The table is asked only for the SDK circuit; other circuits get 0.
std::int8_t SdkAccess::UnlockCodeFor(int side) const {
    const std::int16_t own = session_.Side(side).CommsUnlockCode;
    if (own != 0)
        return static_cast<std::int8_t>(own);
    if (session_.Circuit(side) != kSdkCircuit)
        return 0;
    return CommsUnlockCodeOf(InfoValue(side, "ComUnlockKey"));
}

// Needs an open hal_. False means one thing only: the wrong hybrid, already reported and with the
// side set to dkNone. Other failures throw, and the caller chooses between asking for a retry and
// refusing the side. A device object that exists is used again, so pointers to it stay valid and
// its profiles are carried across the new connection.
bool SdkAccess::ConnectDevice(int side) {
    ComPtr<IDevice>& device = devices_.at(side);
    const bool kept = static_cast<bool>(device);
    if (!device)
        CheckHr(Facade().CreateDevice(device));
    Required(device, "device");
    if (kept)
        TakeProfilesAside(side);
    // A device locked by its firmware connects only with its code (never shown).
    CheckHr(hal_->put_CommsUnlockCode(UnlockCodeFor(side)));
    ComPtr<IBaseHAL> hal = As<IBaseHAL>(hal_);
    CheckHr(device->put_HAL(hal.get()));
    CheckHr(device->put_Ear(side));
    CheckHr(device->Connect());
    // Recorded only after Connect worked. A device whose connection to a new HAL failed keeps its
    // old number, and ReconnectSide tries it again.
    deviceHalGeneration_.at(side) = halGeneration_;
    LONG hybrid = 0;
    CheckHr(hal_->SetEar(side));
    CheckHr(hal_->WhichHybridID(&hybrid));
    if (hybrid != kUsableHybrid) {
        ReleaseDevice(side);
        session_.State().DeviceKind.at(side) = dkNone;
        session_.ShowMessageCode(kWrongHybrid + side, mtWarning, mbSetOK);
        return false;
    }
    // A device connected again has dropped its calibration; without it nothing can be
    // activated or written.
    if (kept) {
        ComPtr<ICalibration> calibration;
        CheckHr(device->get_Calibration(calibration.put()));
        CheckHr(Required(calibration, "calibration")->AcquireData());
        CarryProfilesOver(side);
    }
    return true;
}

void SdkAccess::TakeProfilesAside(int side) {
    AsideProfiles& aside = aside_.at(side);
    // Already aside from a connection that failed: the device's profiles are defaults now.
    if (aside.live || std::any_of(aside.stored.begin(), aside.stored.end(),
                                  [](const ComPtr<IProfile>& p) { return p != nullptr; }))
        return;
    IDevice* device = devices_.at(side).get();
    bool read = false;
    for (int m = 0; m < kMemories; ++m) {
        // A bound Quenta module marks a memory that has been read. Other memories have nothing
        // worth keeping.
        if (!quenta_[side][m])
            continue;
        read = true;
        // Held here, the profile and its modules outlive the device's list being cleared.
        aside.stored[m] = StoredProfile(device, m);
    }
    if (!read)
        return;
    // The device clears its live profile in place: a fresh one takes its place, so the one
    // playing stays as it is.
    ComPtr<IProfile> fresh;
    CheckHr(com::CreateInstance(CLSID_Profile, fresh, CLSCTX_INPROC_SERVER));
    CheckHr(device->get_LiveProfile(aside.live.put()));
    CheckHr(device->put_LiveProfile(Required(fresh, "profile").get()));
}

// Copies the profiles set aside into the objects the device holds now, since those are back at
// their defaults after the connection. The aside copies are dropped only at the end, so a failure
// halfway leaves them for the next attempt.
void SdkAccess::CarryProfilesOver(int side) {
    AsideProfiles& aside = aside_.at(side);
    IDevice* device = devices_.at(side).get();
    if (aside.live) {
        ComPtr<IProfile> live;
        CheckHr(device->get_LiveProfile(live.put()));
        CheckHr(aside.live->AssignTo(Required(live, "live profile").get()));
    }
    for (int m = 0; m < kMemories; ++m) {
        if (!aside.stored[m])
            continue;
        const ComPtr<IProfile> profile = StoredProfile(device, m);
        CheckHr(aside.stored[m]->AssignTo(profile.get()));
        // The module pointers still refer to the old profile; without this, later edits would go
        // into objects the device no longer writes.
        BindModules(side, m, profile.get());
    }
    aside = AsideProfiles{};
}

// Reopens what the side's DeviceKind needs and first closes what another kind had open. False does
// not mean failure: it is also the answer when nothing had to be reopened and after a Sonnik
// reopen that worked. Callers have to look at DeviceKind, which becomes dkNone when the user
// declines a retry.
bool SdkAccess::ReconnectSide(int side) {
    ProgramState& state = session_.State();
    const int kind = state.DeviceKind.at(side);
    SessionDeviceState& devices = session_.Devices();
    // Retry closes and releases the HAL, so the nested call finds none and builds a new one
    // instead of trying the failed one again.
    const auto askAgain = [&] {
        com::ClearErrorInfo();
        if (session_.ShowMessageCode(kSdkFailed + side, mtConfirmation, mbSetRetryCancel) ==
            mrRetry) {
            CloseHalComms();
            ReleaseHal();
            return ReconnectSide(side);
        }
        state.DeviceKind.at(side) = dkNone;
        return false;
    };
    // The HAL was replaced while this side kept its device (the other side reconnected):
    // the device still speaks through the old, closed one.
    if (kind == dkMarlix && hal_ && devices_.at(side) &&
        deviceHalGeneration_.at(side) != halGeneration_) {
        try {
            return ConnectDevice(side);
        } catch (const std::exception&) {
            return askAgain();
        }
    }
    if (kind == dkMarlix && !hal_) {
        session_.DisconnectDevices(false);
        try {
            CheckHr(Facade().CreateHal(hal_));
            Required(hal_, "hardware layer");
            // From here on a device the other side still holds counts as connected to an old HAL,
            // and its next ReconnectSide connects it anew.
            ++halGeneration_;
            ComPtr<IBaseCommSession> comms;
            CheckHr(hal_->get_CommSession(comms.put()));
            Required(comms, "communication session");
            if (ComPtr<ITelvexSession> telvex = As<ITelvexSession>(comms))
                telvex->put_ApplicationHandle(session_.WindowHandle);
            const char* name = state.ProgrammerChoice == 2   ? "MicroCard"
                               : state.ProgrammerChoice == 5 ? "VrlUSB"
                                                             : "Zapryx";
            ComPtr<IProgrammerList> list;
            if (SUCCEEDED(comms->get_ProgrammerList(list.put())) && list) {
                const com::Bstr programmer(name);
                // Cleared first, so a name that is not found does not leave the programmer of an
                // earlier HAL in place.
                sdkProgrammer_ = nullptr;
                if (SUCCEEDED(list->FindByName(programmer.get(), sdkProgrammer_.put())))
                    comms->put_Programmer(sdkProgrammer_.get());
            }
            com::ClearErrorInfo(); // a programmer that cannot be chosen shows at Connect
            return ConnectDevice(side);
        } catch (const std::exception&) {
            return askAgain();
        }
    }
    if (kind == dkBrovik && !devices.BrovikProgrammer) {
        if (hal_) {
            CloseHalComms();
            ReleaseHal();
        }
        if (!session_.OpenBrovikProgrammer() || !devices.BrovikProgrammer)
            return false;
        try {
            IProgrammer2* programmer = devices.BrovikProgrammer.get();
            ComPtr<IControllerInfo> chip;
            CheckHr(programmer->WhichChip(brovik::Ear(side), com::Bstr("").get(), chip.put()));
            ComPtr<IMemory> control;
            LONG result = 0;
            CheckHr(programmer->Init(brovik::Ear(side), control.put(), &result));
            return true;
        } catch (const std::exception&) {
            com::ClearErrorInfo();
            if (session_.ShowMessageCode(kReopenFailed + side, mtConfirmation, mbSetRetryCancel) ==
                mrRetry) {
                // Let go first, or the retry finds the programmer open and tries nothing.
                session_.CloseBrovikProgrammer();
                return ReconnectSide(side);
            }
            state.DeviceKind.at(side) = dkNone;
            return false;
        }
    }
    if (kind == dkSonnik && (hal_ || devices.BrovikProgrammer || !session_.SonnikOpenFor(side))) {
        if (hal_) {
            CloseHalComms();
            ReleaseHal();
        }
        session_.CloseBrovikProgrammer();
        const SonnikFunctions& sonnik = session_.Sonnik();
        // A Retry opens the library again: nothing else holds the box any more.
        for (;;) {
            // The three calls depend on each other in this order. The first code other than 0
            // skips the rest, and a retry starts again with the interface type.
            std::int16_t code = sonnik.SetInterfaceType(session_.Side(side).SonnikInterfaceType);
            if (code == 0)
                code = sonnik.SetRLChannel(static_cast<std::int16_t>(side));
            if (code == 0)
                code = sonnik.Initialize();
            if (code == 0)
                break;
            if (session_.ShowMessageCode(kReopenFailed + side, mtConfirmation, mbSetRetryCancel) !=
                mrRetry) {
                state.DeviceKind.at(side) = dkNone;
                break;
            }
        }
    }
    return false;
}

void SdkAccess::RefuseSdkSide(int messageBase, int side) {
    session_.State().DeviceKind.at(side) = dkRefused;
    session_.ShowMessageCode(messageBase + side, mtWarning, mbSetOK);
    session_.Side(side).Product = nullptr;
    ReleaseDevice(side);
}

// With -1 each side is set up in turn, otherwise only the side with that number. A side that fails
// is refused by itself and the loop goes on with the other one.
void SdkAccess::SetUpQuentaSides(int sides) {
    ProgramState& state = session_.State();
    for (int s = 0; s < kSides; ++s) {
        if (sides != -1 && s != sides)
            continue;
        if (state.DeviceKind.at(s) != dkMarlix)
            continue;
        bool connected = ReconnectSide(s);
        // ReconnectSide also answers false when the HAL is already open, so false with the kind
        // unchanged means that this side still has to be connected.
        if (!connected && hal_ && state.DeviceKind.at(s) == dkMarlix) {
            // The other side opened the HAL: this side gets its own device on it.
            try {
                connected = ConnectDevice(s);
            } catch (const std::exception&) {
                com::ClearErrorInfo();
                RefuseSdkSide(kSetUpFailed, s);
                continue;
            }
        }
        if (!connected)
            continue;
        try {
            SetUpSide(s, sides != -1);
        } catch (const std::exception&) {
            com::ClearErrorInfo();
            RefuseSdkSide(kSetUpFailed, s);
        }
    }
}

// The order is fixed by the instrument: the unlock code comes before Connect, and the preview and
// the global data are read only from an unlocked device. Whatever throws here makes
// SetUpQuentaSides refuse the side with message 45 + s.
void SdkAccess::SetUpSide(int s, bool oneSide) {
    ProgramState& state = session_.State();
    IDevice* device = Required(devices_.at(s), "device").get();
    Tdm* dm = Tdm::Instance();
    if (dm && dm->tsitemrelation_.Active())
        dm->tsitemrelation_.SetIndexFieldNames(
            "clientidno;Mastertypecode1;Mastertypecode2;MasterTypecode3;MasterTypeCode4;"
            "MasterItemCode4;DetailTypeCode;DetailItemCode");
    const std::string key = InfoValue(s, "ComUnlockKey");
    if (key.empty()) {
        RefuseSdkSide(kNoUnlockKey, s);
        return;
    }
    const std::int8_t code = CommsUnlockCodeOf(key);
    CheckHr(hal_->put_CommsUnlockCode(code));
    CheckHr(device->Connect());
    CheckHr(device->Mute());
    // Kept only after the device accepted it, because UnlockCodeFor prefers this value from now
    // on.
    session_.Side(s).CommsUnlockCode = code;

    // Read once the device is unlocked: a locked firmware refuses the preview.
    ComPtr<IByteList> preview;
    CheckHr(hal_->SetEar(s));
    CheckHr(hal_->PreviewMDA(preview.put()));
    const std::vector<std::uint8_t> bytes = Bytes(preview.get());
    // A start or length that is missing or not a whole number counts as 0.
    const long long start = WholeNumber(InfoValue(s, "SN_start")).value_or(0);
    const long long length = WholeNumber(InfoValue(s, "SN_length")).value_or(0);
    session_.SerialNumber(s) = SerialFromPreview(bytes, start, length);

    ComPtr<IModuleList> deviceModules;
    CheckHr(device->get_DeviceModules(deviceModules.put()));
    Required(deviceModules, "device module list");
    // Devices carry the global data under one of two class ids, so the second is tried when the
    // first is not in the list.
    ComPtr<IGlobalProfileData> global =
        As<IGlobalProfileData>(Find(deviceModules.get(), CLSID_PelagonGlobalProfileData));
    if (!global)
        global = As<IGlobalProfileData>(
            Find(deviceModules.get(), CLSID_PelagonGlobalProfileDataOriginal));
    Required(global, "global profile data");
    CheckHr(global->AcquireData());
    VARIANT_BOOL p1 = VARIANT_FALSE;
    VARIANT_BOOL p2 = VARIANT_FALSE;
    VARIANT_BOOL p3 = VARIANT_FALSE;
    CheckHr(global->get_Profile1Available(&p1));
    CheckHr(global->get_Profile2Available(&p2));
    CheckHr(global->get_Profile3Available(&p3));
    const std::int16_t highest = HighestProfileIndex(p1 != 0, p2 != 0, p3 != 0);
    state.HighestMemoryIndex.at(s) = highest;
    // The memories in use follow the profiles the instrument has, so writing the profiles
    // back never disables one of them.
    state.WorkingParameters[s][0][kHighestActiveSlot] = highest;
    // Remembered for WriteQuentaProfiles, which passes TRUE to the device's Write only for the
    // profile with this index.
    LONG autoSwitch = 0;
    CheckHr(global->get_AutoSwitchProfile(&autoSwitch));
    autoSwitch_.at(s) = autoSwitch;

    session_.Side(s).Product = nullptr;
    // A calibration failure here throws and refuses the side with a message, while the same
    // failure in ReadQuentaProfiles sets dkNone and shows nothing.
    if (oneSide) {
        ComPtr<ICalibration> calibration;
        CheckHr(device->get_Calibration(calibration.put()));
        CheckHr(Required(calibration, "calibration")->AcquireData());
        CheckHr(device->Mute());
    }
    ReadQuentaProfiles(s);
}

// Calibration has to come first, since the device cannot be activated without it. If it fails, the
// side is left without a device and the modules bound earlier stay untouched.
void SdkAccess::ReadQuentaProfiles(int s) {
    IDevice* device = devices_.at(s).get();
    if (!device)
        return;
    ProgramState& state = session_.State();
    try {
        ComPtr<ICalibration> calibration;
        CheckHr(device->get_Calibration(calibration.put()));
        CheckHr(Required(calibration, "calibration")->AcquireData());
    } catch (const std::exception&) {
        com::ClearErrorInfo();
        state.DeviceKind.at(s) = dkNone;
        return;
    }
    CheckHr(device->Activate());
    CheckHr(device->Mute());
    if (Tdm* dm = Tdm::Instance())
        dm->LoadMaxMemory(s);
    // Clamped after LoadMaxMemory, because the value is used as an index into arrays of kMemories
    // entries.
    state.HighestMemoryIndex.at(s) =
        std::clamp<std::int16_t>(state.HighestMemoryIndex.at(s), 0, kMemories - 1);
    // Memories above the highest one are not bound again below. Modules left there would make
    // TakeProfilesAside treat them as read.
    ReleaseModules(s);
    for (int m = 0; m <= state.HighestMemoryIndex.at(s); ++m)
        ReadProfile(s, m);
}

void SdkAccess::ReadProfile(int s, int m) {
    ProgramState& state = session_.State();
    IDevice* device = devices_.at(s).get();
    if (FAILED(device->Read(m)))
        com::ClearErrorInfo(); // a profile the device does not hold keeps its defaults
    const ComPtr<IProfile> profile = StoredProfile(device, m);
    BindModules(s, m, profile.get());
    MemoryParameters& slots = state.WorkingParameters.at(s).at(m);

    InputModules input;
    input.adm = EnabledModule(profile.get(), CLSID_QuentaADMModule);
    input.fdm = EnabledModule(profile.get(), CLSID_QuentaFDMModule);
    input.mixed = EnabledModule(profile.get(), CLSID_QuentaMMModule);
    input.frontMic = EnabledModule(profile.get(), CLSID_FrontMicInputModule);
    input.rearMic = EnabledModule(profile.get(), CLSID_RearMicInputModule);
    input.directAudio = EnabledModule(profile.get(), CLSID_DAIInputModule);
    input.telecoil = EnabledModule(profile.get(), CLSID_TCoilInputModule);
    slots[3] = InputModeOf(input);

    // The fitting prediction belongs to the side, not to a memory, and is taken from the first
    // memory alone.
    if (m == 0 && quenta_[s][0]) {
        IBaseQuentaModule* q = quenta_[s][0].get();
        using Getter = HRESULT (IBaseQuentaModule::*)(IHearingData**);
        // The position in this list is the row number in the prediction, so the order must stay
        // that of the prediction rows TargetsToQuentaModule writes.
        const Getter rows[] = {
            &IBaseQuentaModule::get_MaximumOutputLimits, &IBaseQuentaModule::get_ComfortTargets,
            &IBaseQuentaModule::get_AudibilityTargets, &IBaseQuentaModule::get_MaximumGains};
        FittingPredictionRows prediction{};
        for (std::size_t r = 0; r < 4; ++r) {
            ComPtr<IHearingData> data;
            CheckHr((q->*rows[r])(data.put()));
            Required(data, "target list");
            for (LONG c = 0; c < 10; ++c) {
                LONG v = 0;
                CheckHr(data->get_Items(c, &v));
                prediction[r][static_cast<std::size_t>(c)] = static_cast<float>(v);
            }
        }
        FittingPrediction.at(s) = prediction;
        // The session's prediction, which the targets, the screens and the slots work on.
        session_.Targets().Predictions.at(s) = prediction;
    }

    if (fbc_[s][m]) {
        VARIANT_BOOL enabled = VARIANT_FALSE;
        CheckHr(fbc_[s][m]->get_Enabled(&enabled));
        slots[1] = enabled ? 1 : 0;
        feedbackAsRead_.at(s).at(m) = slots[1];
    }
    // Both feedback modules share slot 1, and with both present this one decides. The slot is also
    // 1 when the session's record asks for it: a module that reads as off with a 1 in the record
    // gives 1.
    if (afs_[s][m]) {
        VARIANT_BOOL enabled = VARIANT_FALSE;
        CheckHr(afs_[s][m]->get_Enabled(&enabled));
        slots[1] = enabled || state.Record.Parameters[s][m][1] == 1 ? 1 : 0;
        feedbackAsRead_.at(s).at(m) = slots[1];
    }
    if (inr_[s][m]) {
        VARIANT_BOOL enabled = VARIANT_FALSE;
        CheckHr(inr_[s][m]->get_Enabled(&enabled));
        float ratio = 0;
        LONG knee = 0;
        // Ratio and knee point stay 0 for a module that is off; the level is then worked out from
        // the off state and those zeros.
        if (enabled) {
            CheckHr(inr_[s][m]->get_CompRatio(&ratio));
            CheckHr(inr_[s][m]->get_KneePoint(&knee));
        }
        slots[2] = NoiseReductionLevelOf(enabled != 0, ratio, knee);
    }
}

// The amplification module is required and a failure to get it throws. The other three may be
// missing; their pointers are then null, which readers and writers test before use.
void SdkAccess::BindModules(int s, int m, IProfile* profile) {
    ComPtr<IAmplificationModule> amplification;
    CheckHr(profile->get_AmplificationModule(amplification.put()));
    quenta_.at(s).at(m) = As<IQuentaModule>(amplification);
    fbc_.at(s).at(m) = As<IQuentaFBCModule>(Find(profile, CLSID_QuentaFBCModule));
    afs_.at(s).at(m) = As<IQuentaAFSModule>(Find(profile, CLSID_QuentaAFSModule));
    inr_.at(s).at(m) = As<IQuentaINRModule>(Find(profile, CLSID_QuentaINRModule));
}

// Changes the module objects only; the instrument gets the values with the next device Write. Knee
// point, ratio and times are left alone when noise reduction is switched off.
void SdkAccess::SetFeatureModules(int s, int m, bool feedbackOn, std::int32_t noiseReduction) {
    const VARIANT_BOOL feedback = feedbackOn ? VARIANT_TRUE : VARIANT_FALSE;
    if (fbc_[s][m])
        CheckHr(fbc_[s][m]->put_Enabled(feedback));
    if (afs_[s][m])
        CheckHr(afs_[s][m]->put_Enabled(feedback));
    if (IQuentaINRModule* inr = inr_[s][m].get()) {
        const NoiseReductionSetting setting = NoiseReductionSettingOf(noiseReduction);
        CheckHr(inr->put_Enabled(setting.enabled ? VARIANT_TRUE : VARIANT_FALSE));
        if (setting.enabled) {
            CheckHr(inr->put_KneePoint(setting.kneePoint));
            CheckHr(inr->put_CompRatio(setting.compRatio));
            CheckHr(inr->put_Attack(kNoiseReductionAttack));
            CheckHr(inr->put_Release(kNoiseReductionRelease));
        }
    }
}

// Writes the profiles up to the highest memory, including the disabled ones, so that the
// instrument learns they are off. Cancelling after a failure sets dkNone and leaves the remaining
// profiles unwritten.
void SdkAccess::WriteQuentaProfiles(int s, bool programAll) {
    ProgramState& state = session_.State();
    IDevice* device = devices_.at(s).get();
    if (!device)
        return;
    const MemoryParameters& memoryA = state.WorkingParameters.at(s)[0];
    const int highest = std::clamp<int>(state.HighestMemoryIndex.at(s), 0, kMemories - 1);
    for (int i = 0; i <= highest; ++i) {
        const MemoryParameters& slots = state.WorkingParameters.at(s).at(i);
        const bool enabled = i <= memoryA[kHighestActiveSlot];
        // True for a memory that is in use but not active, unless programAll is set. With memories
        // 0 to 2, the highest one in use 1, and 0 active, only memory 1 qualifies: 0 is written
        // with its edited values, and 2 is written as disabled.
        const bool feature = enabled && !programAll && i != state.ActiveMemory.at(s);
        try {
            const ComPtr<IProfile> profile = StoredProfile(device, i);
            CheckHr(profile->put_Enabled(enabled ? VARIANT_TRUE : VARIANT_FALSE));
            // The instrument's stored profiles keep the feature settings they were read with;
            // the edited values go back into the module objects afterwards.
            if (feature)
                SetFeatureModules(s, i, feedbackAsRead_[s][i] == 1, slots[2]);
            CheckHr(device->Write(i, i == autoSwitch_.at(s) ? VARIANT_TRUE : VARIANT_FALSE));
        } catch (const std::exception&) {
            com::ClearErrorInfo();
            if (session_.ShowMessageCode(kSdkFailed + s, mtConfirmation, mbSetRetryCancel) !=
                mrRetry) {
                state.DeviceKind.at(s) = dkNone;
                return;
            }
            // Releasing the HAL makes ReconnectSide open a new one. The device object is kept, and
            // ConnectDevice carries its profiles over, so the edited values are still there for
            // the repeated write.
            CloseHalComms();
            ReleaseHal();
            ReconnectSide(s);
            if (state.DeviceKind.at(s) == dkNone)
                return;
            WriteQuentaProfiles(s, programAll);
        }
        if (feature) {
            // Only module objects change here, after the write, so a failure is dropped without
            // asking the user.
            try {
                SetFeatureModules(s, i, slots[1] == 1, slots[2]);
            } catch (const std::exception&) {
                com::ClearErrorInfo();
            }
        }
    }
}

void SdkAccess::SetQuentaMute(int side, bool mute) {
    ProgramState& state = session_.State();
    if (state.DeviceKind.at(side) == dkNone)
        return;
    ReconnectSide(side);
    // Fetched after ReconnectSide, which can create the device or release it. A null device is
    // handled like a failed call and leads to the retry question.
    IDevice* device = devices_.at(side).get();
    const HRESULT hr = !device ? E_POINTER : mute ? device->Mute() : device->Activate();
    if (SUCCEEDED(hr))
        return;
    com::ClearErrorInfo();
    if (session_.ShowMessageCode(kReopenFailed + side, mtConfirmation, mbSetRetryCancel) ==
        mrRetry) {
        // Closed before it is released, so the port is free for the reopen.
        CloseHalComms();
        ReleaseHal();
        ReconnectSide(side);
        if (state.DeviceKind.at(side) != dkNone)
            SetQuentaMute(side, mute);
    } else {
        state.DeviceKind.at(side) = dkNone;
    }
    if (state.DeviceKind.at(side) == dkNone && session_.ShowSimulationLabelHook)
        session_.ShowSimulationLabelHook(side);
}

// Applies MuteState and does not flip it: the wanted value, non-zero for muted, has to be there
// before the call. This lets ReportMuteFailure call it again after a reopen and send the same
// request.
void SdkAccess::ToggleMute(int s) {
    ProgramState& state = session_.State();
    const bool muted = session_.MuteState.at(s) != 0;
    // After each reopen: one the user cancelled left the side without a device, and nothing
    // more is sent.
    const auto connected = [&] { return state.DeviceKind.at(s) != dkNone; };
    if (connected()) {
        const int circuit = session_.Circuit(s);
        if (circuit == kSdkCircuit) {
            SetQuentaMute(s, muted);
        } else if (IsProductCircuit(circuit)) {
            ReconnectSide(s);
            IProgrammer2* programmer = session_.Devices().BrovikProgrammer.get();
            const ComPtr<IProduct2>& product = session_.Side(s).Product;
            // Stays S_OK for a product circuit that is neither Orsena nor Talvor, so nothing is
            // sent or reported. A missing product gives E_NOINTERFACE and ends in the retry
            // question like a failed call.
            HRESULT hr = S_OK;
            const VARIANT_BOOL enable = muted ? VARIANT_TRUE : VARIANT_FALSE;
            if (!connected()) {
                // nothing to mute
            } else if (IsOrsenaCircuit(circuit)) {
                ComPtr<IOrsenaProduct> orsena = As<IOrsenaProduct>(product);
                hr = orsena ? orsena->Mute(programmer, brovik::Ear(s), enable) : E_NOINTERFACE;
            } else if (IsTalvorCircuit(circuit)) {
                ComPtr<ITalvorProduct4> talvor = As<ITalvorProduct4>(product);
                hr = talvor ? talvor->Mute(programmer, brovik::Ear(s), enable) : E_NOINTERFACE;
            }
            if (FAILED(hr)) {
                com::ClearErrorInfo();
                ReportMuteFailure(s);
            }
        } else if (circuit == kSonnikCircuit) {
            ReconnectSide(s);
            if (connected() && session_.Circuit(s) == kSonnikCircuit && ApplySonnikMute(s) != 0)
                ReportMuteFailure(s);
        }
    }
    // Without a device a stored mute would be wrong for the next one connected, so the state and
    // the button are both reset.
    if (state.DeviceKind.at(s) == dkNone) {
        session_.MuteState.at(s) = 0;
        if (session_.ResetMuteButton)
            session_.ResetMuteButton(s);
    }
}

void SdkAccess::ReportMuteFailure(int s) {
    ProgramState& state = session_.State();
    if (session_.ShowMessageCode(kReopenFailed + s, mtConfirmation, mbSetRetryCancel) == mrRetry) {
        // Closed before it is released, so the port is free for the reopen.
        session_.CloseBrovikProgrammer();
        ReconnectSide(s);
        if (state.DeviceKind.at(s) != dkNone)
            ToggleMute(s);
    } else {
        state.DeviceKind.at(s) = dkNone;
    }
    if (state.DeviceKind.at(s) == dkNone && session_.ShowSimulationLabelHook)
        session_.ShowSimulationLabelHook(s);
}

std::int16_t SdkAccess::ApplySonnikMute(int side) {
    // The other ear's instrument must never take this side's mute.
    session_.SelectSonnikEar(side);
    const SonnikFunctions& sonnik = session_.Sonnik();
    // The library's code is handed back as it is; ToggleMute takes anything but 0 as a failure.
    return session_.MuteState.at(side) ? sonnik.Mute() : sonnik.AudioOn();
}

bool SdkAccess::HasHal() const {
    return static_cast<bool>(hal_);
}

// Failures are ignored, so a broken connection can still be given up. hal_ stays set, and
// ReleaseHal has to follow where a new HAL is wanted.
void SdkAccess::CloseHalComms() {
    if (!hal_)
        return;
    ComPtr<IBaseCommSession> comms;
    if (SUCCEEDED(hal_->get_CommSession(comms.put())) && comms)
        comms->CloseComms();
    com::ClearErrorInfo();
}

// Drops this object's reference only. Devices are kept with the HAL they were given, which is why
// ReconnectSide compares generations.
void SdkAccess::ReleaseHal() {
    hal_ = nullptr;
}

void SdkAccess::ReleaseModules(int side) {
    for (int m = 0; m < kMemories; ++m) {
        quenta_.at(side)[m] = nullptr;
        fbc_.at(side)[m] = nullptr;
        inr_.at(side)[m] = nullptr;
        afs_.at(side)[m] = nullptr;
    }
}

// The profiles set aside go as well, or they would be copied into whatever device the side gets
// next.
void SdkAccess::ReleaseDevice(int side) {
    ReleaseModules(side);
    aside_.at(side) = AsideProfiles{};
    devices_.at(side) = nullptr;
}

// CloseHalComms does nothing once hal_ is null, so it must run before ReleaseHal.
void SdkAccess::ReleaseAll() {
    for (int s = 0; s < kSides; ++s)
        ReleaseDevice(s);
    sdkProgrammer_ = nullptr;
    CloseHalComms();
    ReleaseHal();
}

} // namespace corvane
