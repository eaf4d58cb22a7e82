// The advisor's parameter shifts and the switch between a side's two setting sets.
#include "device_session.h"

namespace corvane {

void DeviceSession::ApplyAdvisorParameterShifts(int) {}

void DeviceSession::SwitchSettingSet(int, int) {}

} // namespace corvane
