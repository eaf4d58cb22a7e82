// libsim_usbbox.so: the virtual USB box as a USB transport library. Telvex's USB box speaks
// through it when the registry store names it (telvex/usb/usb_box.h):
//
//   HKLM\SOFTWARE\Vantrel\VrlUSB  "Transport" = <absolute path of libsim_usbbox.so>
//
// Every transport it makes shares one process-wide bus. Unless the control functions below
// set the bus up first, the first transport made configures it from USBBOX.INI in the
// drivers' settings folder ($CORVANE_CONFIG_DIR, as for ZAPRYX.INI); without that file the
// bus holds one box with a virtual Pelagon chip on each side. The file:
//
//   [Box1]                 ; Box1, Box2, ... in bus order, up to the first missing section
//   ID=0x00C0FFEE          ; the box ID, or "none" (default 0x00C0FFEE + box index - 1)
//   Number=255             ; the box number it starts with (255: not numbered)
//   Product=0x1001         ; 0x1001 general driver, 0x1002 CyUSB
//   Fault=none             ; none, stops-answering, dead, unplugged (all replies), open-fails
//   Left=pelagon           ; the instrument on a side: pelagon, km7031 (a KM7031) or none
//   Right=pelagon
//   Clock=200000           ; the instruments' clock in Hz
//   Identity=-1            ; when 0 or more, the identity number the chips carry
//
// Test and demo equipment: it never ships in place of the real path, and nothing selects it
// but that setting.
#pragma once

#include "usbbox/virtual_usb_box.h"

#include <filesystem>
#include <memory>
#include <string>

#define SIM_USBBOX_API __attribute__((visibility("default")))

namespace sim::usbbox {

// The bus every transport of this library uses (set up as above at the first transport).
SIM_USBBOX_API std::shared_ptr<simusb::VirtualUsbBus> Bus();
// Replaces the bus's boxes with those of an INI file as above. False (why says why, the bus
// unchanged) for a file that cannot be read or holds a bad value.
SIM_USBBOX_API bool Configure(const std::filesystem::path& ini, std::string* why);
// Empties the bus; the next transport made configures it again.
SIM_USBBOX_API void Reset();

} // namespace sim::usbbox

extern "C" SIM_USBBOX_API telvex_usb::UsbTransport* CorvaneUsbTransportCreate(char* error,
                                                                              int error_size);
