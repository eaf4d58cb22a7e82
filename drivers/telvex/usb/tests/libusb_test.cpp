// The real transport on libusb-1.0 with no programming box attached (CI machines have none):
// the bus lists what the machine has, none of it is a box, and the box answers with its codes.
#include "telvex/usb/cprg_usb.h"
#include "telvex/usb/usb_transport.h"

#include "testing/registry_store.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace {

using telvex_usb::UsbDeviceDescriptor;

// Whether a box is attached after all; a machine that has one cannot run these tests.
bool BoxAttached(telvex_usb::UsbTransport& bus) {
    const int n = bus.DeviceCount();
    for (int i = 0; i < n; ++i) {
        UsbDeviceDescriptor d;
        if (bus.Descriptor(i, &d) && d.vendor_id == telvex_usb::kBoxVendor &&
            (d.product_id == telvex_usb::kProductGeneralDriver ||
             d.product_id == telvex_usb::kProductCyUsb))
            return true;
    }
    return false;
}

TEST(LibusbTransport, ListsTheBusAndRefusesDevicesItDoesNotList) {
    const std::shared_ptr<telvex_usb::UsbTransport> bus = telvex_usb::MakeLibusbTransport();
    ASSERT_NE(bus, nullptr);
    const int n = bus->DeviceCount();
    EXPECT_GE(n, 0);
    EXPECT_EQ(bus->DeviceCount(), n) << "a second scan of an unchanged bus";
    UsbDeviceDescriptor d;
    for (int index : {-1, n, n + 1}) {
        EXPECT_FALSE(bus->Descriptor(index, &d)) << index;
        EXPECT_EQ(bus->Open(index), nullptr) << index;
    }
}

class LibusbNoBox : public testsupport::TempRegistry {
protected:
    void SetUp() override {
        TempRegistry::SetUp();
        bus_ = telvex_usb::MakeLibusbTransport();
        if (BoxAttached(*bus_))
            GTEST_SKIP() << "a programming box is attached";
    }
    std::shared_ptr<telvex_usb::UsbTransport> bus_;
};

TEST_F(LibusbNoBox, EnumerationFindsNoBoxAndOpenGives1003) {
    telvex_usb::CPrgUSB box(bus_);
    EXPECT_TRUE(box.boxes().empty());
    std::int32_t count = -1, id = 0;
    EXPECT_EQ(box.GetNumberOfProgrammers(&count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(box.SelectProgrammer(0), 1001);
    EXPECT_EQ(box.GetSerialNumber(&id), 1003);
    EXPECT_EQ(box.Open(4711), 1003);
    EXPECT_FALSE(box.is_open());
    std::int32_t code = -1;
    box.GetLastError(&code);
    EXPECT_EQ(code, 0) << "no box is not a failure of the USB layer";
    // Nothing is open, so nothing reaches a device.
    EXPECT_EQ(box.CheckConnection(0), 1000);
    box.GetLastError(&code);
    EXPECT_NE(code, 0);
    EXPECT_EQ(box.Close(), 0);
}

} // namespace
