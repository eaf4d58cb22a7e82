// A USB box over the virtual bus, with a virtual Pelagon chip on each side, on the virtual
// clock, with a registry store of the test's own.
#pragma once

#include "pelagon/virtual_chip.h"
#include "registry/registry.h"
#include "telvex/usb/cprg_usb.h"
#include "telvex/usb/owner_lock.h"
#include "testing/registry_store.h"
#include "timing/clock.h"
#include "usbbox/virtual_usb_box.h"

#include <gtest/gtest.h>

#include <memory>

// Gives each test its own bus, clock, chips and registry store. AddBox wires the same two chips to
// every box, left as side 0 and right as side 1, so boxes share chip state unless a test attaches
// something else. MakeBox puts the driver on that bus.
class UsbBoxFixture : public testsupport::TempRegistry {
protected:
    static simpelagon::ChipConfig Chip(double hz = 200000) {
        simpelagon::ChipConfig c;
        c.clock_hz = hz;
        return c;
    }
    std::shared_ptr<simusb::VirtualUsbBox> AddBox(simusb::BoxConfig config = {}) {
        auto b = bus->AddBox(config);
        b->Attach(0, &left);
        b->Attach(1, &right);
        return b;
    }
    std::unique_ptr<telvex_usb::CPrgUSB> MakeBox() {
        return std::make_unique<telvex_usb::CPrgUSB>(bus);
    }
    // Reading clears the code in CPrgUSB, so a second call gives 0.
    static std::int32_t LastError(telvex::ITELVEXProgrammer& box) {
        std::int32_t code = 0;
        box.GetLastError(&code);
        return code;
    }
    // Create also opens an existing key with its values kept, so tests can plant a lock record or
    // read one.
    static registry::Key LockKey() {
        registry::Key key;
        EXPECT_EQ(registry::Key::Create(registry::Root::LocalMachine, telvex_usb::kUsbKey, key),
                  registry::ERROR_SUCCESS);
        return key;
    }
    static std::uint32_t Dword(const char* name) {
        std::uint32_t v = 0;
        EXPECT_EQ(LockKey().GetDword(name, v), registry::ERROR_SUCCESS) << name;
        return v;
    }

    timing::VirtualClock clock;
    // Declared after clock so that it is destroyed first, while the clock it refers to still
    // exists.
    timing::ScopedClock scoped{clock};
    simpelagon::VirtualChip left{Chip()};
    simpelagon::VirtualChip right{Chip()};
    std::shared_ptr<simusb::VirtualUsbBus> bus = std::make_shared<simusb::VirtualUsbBus>();
};
