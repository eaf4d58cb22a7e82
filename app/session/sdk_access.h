// Access to the devices of the signal-processing SDK (DeviceKind 3): one HAL for both sides,
// one device per side, its profiles and feature modules; and the two operations every stack
// uses: reconnecting a side's stack after another took the programming box, and muting.
//
// The SDK objects are this class's own; the rest of the state lives in the session.
#pragma once

#include <cstdint>
#include <memory>

namespace corvane {

class DeviceSession;

// How the session creates the SDK's HAL and devices (the program: by class id).
class SdkFacade {
public:
    virtual ~SdkFacade() = default;
};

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

    bool HasHal() const;
    // CommSession.CloseComms, failures ignored.
    void CloseHalComms();
    void ReleaseHal();
    void ReleaseDevice(int side);
    // Every SDK reference (devices, modules, programmer descriptor, HAL).
    void ReleaseAll();

private:
    DeviceSession& session_;
    std::unique_ptr<SdkFacade> facade_;
};

} // namespace corvane
