// The USB transport under the USB programming box: how the box code finds the attached
// devices and moves bytes to and from them. The real one speaks libusb-1.0; the virtual USB
// box of sim/usbbox implements the same interface, and the programmer component's transport
// uses it too.
//
// Devices are listed by index (0..DeviceCount()-1) in a stable order until the next
// DeviceCount(), which scans again. A device is opened for transfers by index; the box
// code opens and closes it the way its driver kind asks (around each transfer, or once).
//
// Reads block. BulkRead without a deadline waits until the device answers, the transfer
// fails or Cancel() is called from another thread; with a deadline it gives up at that time
// of timing::clock(). No call throws.
#pragma once

#include "timing/clock.h"

#include <cstdint>
#include <memory>
#include <string>

namespace telvex_usb {

struct UsbDeviceDescriptor {
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
};

// Results of a transfer.
enum class TransferResult {
    Ok,
    Failed,    // the device refused or went away
    TimedOut,  // a read with a deadline reached it
    Cancelled, // Cancel() ended a read
};

class UsbDevice {
public:
    virtual ~UsbDevice() = default;
    // Writes exactly n bytes to an OUT endpoint (0x01, 0x02).
    virtual TransferResult BulkWrite(std::uint8_t endpoint, const std::uint8_t* data, int n) = 0;
    // Reads n bytes from an IN endpoint (0x81); fewer bytes than asked is a failure. The
    // buffer is written only by a successful read.
    virtual TransferResult BulkRead(std::uint8_t endpoint, std::uint8_t* data, int n,
                                    const timing::TimePoint* deadline) = 0;
    // A vendor request to the device (host to device, data out).
    virtual TransferResult VendorRequest(std::uint8_t request, std::uint16_t value,
                                         std::uint16_t index, const std::uint8_t* data, int n) = 0;
    // Ends a BulkRead waiting on another thread, and every later BulkRead of this object,
    // with Cancelled (writes and requests still work). A cancelled object is thrown away.
    virtual void Cancel() = 0;
};

class UsbTransport {
public:
    virtual ~UsbTransport() = default;
    // Scans the bus; the number of devices now listed.
    virtual int DeviceCount() = 0;
    // The device descriptor of a listed device; false when the request fails.
    virtual bool Descriptor(int index, UsbDeviceDescriptor* out) = 0;
    // Opens a listed device for transfers; null when it cannot be opened.
    virtual std::unique_ptr<UsbDevice> Open(int index) = 0;
};

// The real transport: libusb-1.0. Its Cancel cancels the read in flight (it ends with
// Cancelled) and marks the device: every later BulkRead of that device object returns
// Cancelled at once without starting a transfer, while writes and vendor requests still go
// out; the box code drops the object and opens the device anew for its next read. With no
// device attached (or no USB access at all) DeviceCount is 0 and Open gives null.
std::shared_ptr<UsbTransport> MakeLibusbTransport();

// A transport library (a virtual box for tests and demos) exports this C function. It makes
// a transport, or returns null with a reason in `error` (a buffer of `error_size` bytes).
// The object is deleted through its virtual destructor by the loading side.
inline constexpr const char* kTransportEntry = "CorvaneUsbTransportCreate";
using TransportEntry = UsbTransport*(char* error, int error_size);

// Where the transport comes from (the rule in usb_box.h). On failure null, with the reason
// in *error.
std::shared_ptr<UsbTransport> LoadConfiguredTransport(std::string* error);

} // namespace telvex_usb
