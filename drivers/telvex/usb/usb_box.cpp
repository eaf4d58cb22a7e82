/*
 * Makes the USB box over the configured transport or the caller's; if loading fails, the box is
 * still made and is handed the reason.
 */
#include "telvex/usb/usb_box.h"

#include "telvex/usb/cprg_usb.h"

namespace telvex_usb {

std::unique_ptr<telvex::ITELVEXProgrammer> MakeUsbBox() {
    std::string why;
    std::shared_ptr<UsbTransport> transport = LoadConfiguredTransport(&why);
    return std::make_unique<CPrgUSB>(std::move(transport), std::move(why));
}

std::unique_ptr<telvex::ITELVEXProgrammer> MakeUsbBox(std::shared_ptr<UsbTransport> transport) {
    return std::make_unique<CPrgUSB>(std::move(transport));
}

} // namespace telvex_usb
