// Sides without a detected instrument, fitted on the product's model alone.
#include "device_session.h"

namespace corvane {

void DeviceSession::DoSimStuff() {}

void DeviceSession::PrepareSideParameters(int) {}

} // namespace corvane
