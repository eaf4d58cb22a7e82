// The screens of every product family, registered with the fitting window by circuit.
#pragma once

namespace corvane {

// Registers the creators of the KX2160, Talvor, Qel and Quenta screens (once is enough; again
// replaces them).
void RegisterDeviceScreens();

} // namespace corvane
