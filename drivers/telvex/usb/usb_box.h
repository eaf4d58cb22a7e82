// The USB programming box of Telvex (box type 3) and what its makers need.
//
// Which transport the box speaks through: the registry store value
//   HKEY_LOCAL_MACHINE\SOFTWARE\Vantrel\VrlUSB  "Transport"  (REG_SZ)
// names, by absolute path, a transport library that exports CorvaneUsbTransportCreate
// (usb_transport.h); the virtual USB box of sim/usbbox is such a library. A missing or empty
// value means the real box through libusb-1.0. A value that names a library that cannot be
// loaded (relative path, missing file, missing entry point) is a failure of the box (its
// Open gives 1000 with box error 5008), never a silent fall back to another path.
// The same key holds the owner lock ("PID", "Handle") shared with the programmer component.
#pragma once

#include "telvex/box.h"
#include "telvex/usb/usb_transport.h"

#include <memory>

namespace telvex_usb {

// The box with the transport the setting above chooses (read when the box is made).
std::unique_ptr<telvex::ITELVEXProgrammer> MakeUsbBox();

// The box over a transport of the caller's (tests, the bench).
std::unique_ptr<telvex::ITELVEXProgrammer> MakeUsbBox(std::shared_ptr<UsbTransport> transport);

} // namespace telvex_usb
