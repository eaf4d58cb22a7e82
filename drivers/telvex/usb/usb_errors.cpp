/*
 * Turns a USB box error code into fixed English text through a single switch, with no state. The
 * texts are string literals, so a returned pointer stays valid for the whole run and must not be
 * freed.
 */
#include "telvex/usb/usb_errors.h"

namespace telvex_usb {

const char* UsbErrorText(std::int32_t code) {
    // The switch works on the plain integer, so a value outside the enum is legal input and ends
    // in the default branch.
    switch (code) {
    case kUsbCannotConnect:
        return "A connection to the DSP Programmer could not be established.";
    case kUsbUnplugged:
        // The pieces are joined as they stand, so the spaces at their ends are part of the text.
        return "Warning: the DSP Programmer has been unplugged since the last communication.  "
               "It should be re-opened before continuing.";
    case kUsbRateFailed:
        return "The operation to set the DSP Programmer baud rate failed.";
    case kUsbTimingOutOfRange:
        return "The timing of the connected device is outside of the range supported by the DSP "
               "Programmer.  Further communication may only be possible with a different "
               "programming box.";
    case kUsbResetFailed:
        return "Communication with the device timed out and the DLL was unabled to reset the DSP "
               "Programmer.  The DSP Programmer may need to be disconnected and reconnected "
               "with the computer.";
    case kUsbReadFailed:
        return "A read operation failed.  Please check connections or reopen the programmer and "
               "try again.";
    case kUsbWriteFailed:
        return "A write operation failed.  Please check connections or reopen the programmer "
               "and try again.";
    case kUsbReadTimeout:
        return "A timeout occurred when reading from the device.  Please check connections and "
               "try again.";
    case kUsbNotLocated:
        return "An error occurred in locating the DSP Programmer in the system.  Please check "
               "connections and try again.";
    case kUsbRegistryError:
        return "An error occurred accessing the registry.";
    // kUsbOk has no case of its own, so 0 also gives this text.
    default:
        return "Unknown Error";
    }
}

} // namespace telvex_usb
