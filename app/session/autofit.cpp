// Autofit of a side's product through the fitting-formula modules.
#include "device_session.h"

namespace corvane {

void DeviceSession::AutofitCrest(int) {}

void DeviceSession::AutofitBase(int) {}

} // namespace corvane
