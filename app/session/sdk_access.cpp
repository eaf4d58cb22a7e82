#include "sdk_access.h"

#include "device_session.h"

namespace corvane {

// Not built yet: no SDK side is connected, and mute only resets a side without a device.

SdkAccess::SdkAccess(DeviceSession& session) : session_(session) {}
SdkAccess::~SdkAccess() = default;

void SdkAccess::SetFacade(std::unique_ptr<SdkFacade> facade) {
    facade_ = std::move(facade);
}

bool SdkAccess::ReconnectSide(int) {
    return false;
}
void SdkAccess::SetUpQuentaSides(int) {}
void SdkAccess::ReadQuentaProfiles(int) {}
void SdkAccess::WriteQuentaProfiles(int, bool) {}
void SdkAccess::ToggleMute(int side) {
    if (session_.State().DeviceKind.at(side) == dkNone) {
        session_.MuteState.at(side) = 0;
        if (session_.ResetMuteButton)
            session_.ResetMuteButton(side);
    }
}
void SdkAccess::ReportMuteFailure(int) {}
std::int16_t SdkAccess::ApplySonnikMute(int) {
    return 0;
}
bool SdkAccess::HasHal() const {
    return false;
}
void SdkAccess::CloseHalComms() {}
void SdkAccess::ReleaseHal() {}
void SdkAccess::ReleaseDevice(int) {}
void SdkAccess::ReleaseAll() {}

} // namespace corvane
