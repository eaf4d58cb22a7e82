// What the Quenta screens do on a Pelagon side's fitting prediction and device.
#include "device_session.h"

namespace corvane {

void DeviceSession::ApplyQuentaFitting(int) {}

void DeviceSession::SetQuentaMute(int, bool) {}

} // namespace corvane
