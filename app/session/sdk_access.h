// Access to the devices of the signal-processing SDK (DeviceKind 3): one HAL for both sides,
// one device per side, its profiles and feature modules; and the two operations every stack
// uses: reconnecting a side's stack after another took the programming box, and muting.
//
// The SDK objects are this class's own; the rest of the state lives in the session. The comms
// unlock code of a side is given to the HAL and kept in the side's state; it is never logged
// or shown.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "com/unknown.h"
#include "core/model/interfaces.h"
#include "hal/pelagon/pelagon_hal.h"
#include "modules/afs/afs_module.h"
#include "modules/fbc/fbc_module.h"
#include "modules/inr/inr_module.h"
#include "modules/quenta/quenta_module.h"
#include "session_record.h"

namespace corvane {

class DeviceSession;

// How the session creates the SDK's HAL and devices (the program: by class id).
class SdkFacade {
public:
    virtual ~SdkFacade() = default;
    virtual HRESULT CreateHal(ComPtr<IPelagonHal>& out) = 0;
    virtual HRESULT CreateDevice(ComPtr<IDevice>& out) = 0;
};

// The SDK's own classes, created in process by their class ids.
class ClassIdSdkFacade final : public SdkFacade {
public:
    HRESULT CreateHal(ComPtr<IPelagonHal>& out) override;
    HRESULT CreateDevice(ComPtr<IDevice>& out) override;
};

// A side's fitting prediction: rows maximum output limit, comfort, audibility, maximum gain by
// channel 0-9, in dB.
using FittingPredictionRows = std::array<std::array<float, 10>, 4>;

class SdkAccess {
public:
    explicit SdkAccess(DeviceSession& session);
    ~SdkAccess();
    SdkAccess(const SdkAccess&) = delete;
    SdkAccess& operator=(const SdkAccess&) = delete;

    void SetFacade(std::unique_ptr<SdkFacade> facade);

    // True when it opened the side's stack and connected the side now.
    bool ReconnectSide(int side);
    // sides -1 for both, else 0 or 1.
    void SetUpQuentaSides(int sides);
    void ReadQuentaProfiles(int side);
    void WriteQuentaProfiles(int side, bool programAll);
    void ToggleMute(int side);
    void ReportMuteFailure(int side);
    std::int16_t ApplySonnikMute(int side);
    // Mutes (mute true) or activates the side's SDK device.
    void SetQuentaMute(int side, bool mute);

    bool HasHal() const;
    // CommSession.CloseComms, failures ignored.
    void CloseHalComms();
    void ReleaseHal();
    void ReleaseDevice(int side);
    // Every SDK reference (devices, modules, programmer descriptor, HAL).
    void ReleaseAll();

    // What the SDK side's screens and the prediction use.
    IPelagonHal* Hal() const { return hal_.get(); }
    IDevice* Device(int side) const { return devices_.at(side).get(); }
    IQuentaModule* QuentaModule(int side, int memory) const {
        return quenta_.at(side).at(memory).get();
    }
    IQuentaFBCModule* FbcModule(int side, int memory) const {
        return fbc_.at(side).at(memory).get();
    }
    IQuentaAFSModule* AfsModule(int side, int memory) const {
        return afs_.at(side).at(memory).get();
    }
    IQuentaINRModule* InrModule(int side, int memory) const {
        return inr_.at(side).at(memory).get();
    }
    std::int32_t FeedbackAsRead(int side, int memory) const {
        return feedbackAsRead_.at(side).at(memory);
    }
    std::int32_t AutoSwitchProfile(int side) const { return autoSwitch_.at(side); }
    // Filled from memory A's Quenta module when the side's profiles are read.
    std::array<FittingPredictionRows, kSides> FittingPrediction{};

private:
    // Creates (when needed) the side's device on the open HAL and connects it; false, with the
    // side left without a device and message 35 + side shown, when the HAL does not find a
    // usable device. Throws what the SDK reports.
    bool ConnectDevice(int side);
    // The unlock code to give the HAL before the side connects: the side's own, else the one
    // of the reference table for its circuit (0 without one).
    std::int8_t UnlockCodeFor(int side) const;
    // The steps of SetUpQuentaSides for one connected side; throws what fails.
    void SetUpSide(int side, bool oneSide);
    void ReadProfile(int side, int memory);
    // The session's module pointers of a memory: those of the device's stored profile.
    void BindModules(int side, int memory, IProfile* profile);
    // Connecting rebuilds a device's profiles with default modules: what the session holds
    // for a kept device is taken aside first and put into the new profiles after.
    void TakeProfilesAside(int side);
    void CarryProfilesOver(int side);
    // The feature modules of a stored profile from the feedback and noise-reduction values.
    void SetFeatureModules(int side, int memory, bool feedbackOn, std::int32_t noiseReduction);
    void RefuseSdkSide(int messageBase, int side);
    void ReleaseModules(int side);
    SdkFacade& Facade();

    DeviceSession& session_;
    std::unique_ptr<SdkFacade> facade_;
    ComPtr<IPelagonHal> hal_;
    ComPtr<IBaseProgrammer> sdkProgrammer_;
    std::array<ComPtr<IDevice>, kSides> devices_;
    std::array<std::array<ComPtr<IQuentaModule>, kMemories>, kSides> quenta_;
    std::array<std::array<ComPtr<IQuentaFBCModule>, kMemories>, kSides> fbc_;
    std::array<std::array<ComPtr<IQuentaINRModule>, kMemories>, kSides> inr_;
    std::array<std::array<ComPtr<IQuentaAFSModule>, kMemories>, kSides> afs_;
    std::array<std::array<std::int32_t, kMemories>, kSides> feedbackAsRead_{};
    // A kept device's profiles while it connects again: kept until they are carried over, so
    // a connection retried after a failure still has them.
    struct AsideProfiles {
        ComPtr<IProfile> live;
        std::array<ComPtr<IProfile>, kMemories> stored;
    };
    std::array<AsideProfiles, kSides> aside_;
    std::array<std::int32_t, kSides> autoSwitch_{};
    // Counts the HALs made; a side's device is on the current one when its count matches.
    std::uint64_t halGeneration_ = 0;
    std::array<std::uint64_t, kSides> deviceHalGeneration_{};
};

} // namespace corvane
