// The USB box's own error codes (kept as the last box error; the box call returns 1000).
#pragma once

#include <cstdint>

namespace telvex_usb {

enum UsbError : std::int32_t {
    kUsbOk = 0,
    kUsbCannotConnect = 5000,
    kUsbUnplugged = 5001,
    kUsbRateFailed = 5002,
    kUsbTimingOutOfRange = 5003,
    kUsbResetFailed = 5004,
    kUsbReadFailed = 5005,
    kUsbWriteFailed = 5006,
    kUsbReadTimeout = 5007,
    kUsbNotLocated = 5008,
    kUsbRegistryError = 5009,
};

// The text of a USB box code; "Unknown Error" for any other code.
const char* UsbErrorText(std::int32_t code);

} // namespace telvex_usb
