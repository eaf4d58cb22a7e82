// The rigs of the VrlUSB tests: a registry store of the test's own, the virtual USB box
// library chosen by the "Transport" setting, virtual chips on the box's sides, the virtual
// clock, and (Rig) the core and VrlUSB registered as regsvr does, on the components' common rig.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../../framework/testing/component_rig.h"
#include "box_transport.h"
#include "brovik/programmer.h"
#include "com/bstr.h"
#include "com/variant.h"
#include "registry/registry.h"
#include "telvex/usb/owner_lock.h"
#include "testing/errors.h"
#include "testing/folders.h"
#include "testing/registry_store.h"
#include "timing/clock.h"
#include "usbbox/usbbox_library.h"
#include "virtualcontrollers/identity_devices.h"
#include "virtualcontrollers/virtual_km7049.h"
#include "vrlusb.h"

namespace vrlusb_test {

using testsupport::Fails;
using testsupport::Failure;

using Word = std::array<std::uint8_t, 3>;

// The SDA command words (bytes 1..3 of each exchange block) the box carried since `seen`
// blocks, in order; `seen` moves on to the end.
inline std::vector<Word> WordsSince(const simusb::VirtualUsbBox& box, std::size_t& seen) {
    const std::vector<simusb::CommandRecord> all = box.commands();
    std::vector<Word> out;
    for (std::size_t i = seen; i < all.size(); ++i) {
        const auto& b = all[i].block;
        if (b[0] == 2 || b[0] == 12)
            out.push_back({b[1], b[2], b[3]});
    }
    seen = all.size();
    return out;
}

// A registry store of the test's own whose "Transport" setting chooses the virtual USB box
// library, an empty virtual bus, and the virtual clock.
class UsbStore : public testsupport::TempRegistry {
protected:
    void SetUp() override {
        TempRegistry::SetUp();
        SetUsbText("Transport", testsupport::BinDir() + "/libsim_usbbox.so");
        bus_ = sim::usbbox::Bus();
        bus_->Clear();
        scoped_.emplace(clock_);
    }

    // A derived fixture drops what talks to the boxes first.
    void TearDown() override {
        for (const auto& box : bus_->boxes()) {
            box->Attach(0, nullptr);
            box->Attach(1, nullptr);
        }
        bus_->Clear();
        scoped_.reset();
        TempRegistry::TearDown();
    }

    static void SetUsbText(const char* name, const std::string& value) {
        registry::Key key;
        ASSERT_EQ(registry::Key::Create(registry::Root::LocalMachine, telvex_usb::kUsbKey, key),
                  registry::ERROR_SUCCESS);
        ASSERT_EQ(key.SetString(name, value), registry::ERROR_SUCCESS);
    }
    static void SetUsbDword(const char* name, std::uint32_t value) {
        registry::Key key;
        ASSERT_EQ(registry::Key::Create(registry::Root::LocalMachine, telvex_usb::kUsbKey, key),
                  registry::ERROR_SUCCESS);
        ASSERT_EQ(key.SetDword(name, value), registry::ERROR_SUCCESS);
    }
    static std::uint32_t UsbDword(const char* name) {
        registry::Key key;
        std::uint32_t value = 0;
        EXPECT_EQ(registry::Key::Open(registry::Root::LocalMachine, telvex_usb::kUsbKey, key),
                  registry::ERROR_SUCCESS);
        EXPECT_EQ(key.GetDword(name, value), registry::ERROR_SUCCESS) << name;
        return value;
    }

    timing::VirtualClock clock_;
    std::optional<timing::ScopedClock> scoped_;
    std::shared_ptr<simusb::VirtualUsbBus> bus_;
};

// The core and VrlUSB registered as regsvr does, on the store above.
class Rig : public programmer_testing::ComponentRig<UsbStore, IVrlUSB> {
protected:
    Rig() : ComponentRig("libVrlUSB.so", "VrlUSB") {}

    // Drops the component, the core and every box, for the next case of a table.
    void Restart() {
        programmer_.reset();
        core_.reset();
        bus_->Clear();
    }

    // A box on the bus with these devices (null: nothing on that side).
    std::shared_ptr<simusb::VirtualUsbBox> AddBox(simpelagon::SdaDevice* left,
                                                  simpelagon::SdaDevice* right,
                                                  simusb::BoxConfig config = {}) {
        auto box = bus_->AddBox(config);
        box->Attach(0, left);
        box->Attach(1, right);
        return box;
    }

    static LONG Param(IMemory* mem, const char* name) {
        ComPtr<IParameters> params;
        EXPECT_EQ(mem->get_Parameters(params.put()), S_OK);
        com::Variant key(name);
        ComPtr<IParameter> p;
        EXPECT_EQ(params->get_Item(&key, p.put()), S_OK) << name;
        LONG v = -1;
        if (p)
            p->get_Value(&v);
        return v;
    }
    static void SetParam(IMemory* mem, const char* name, LONG value) {
        ComPtr<IParameters> params;
        EXPECT_EQ(mem->get_Parameters(params.put()), S_OK);
        com::Variant key(name);
        ComPtr<IParameter> p;
        ASSERT_EQ(params->get_Item(&key, p.put()), S_OK) << name;
        EXPECT_EQ(p->put_Value(value), S_OK);
    }

    // Open, identify and initialise one ear; the control memory.
    ComPtr<IMemory> OpenAndInit(EarConstants ear) {
        EXPECT_EQ(Fails(programmer_->Open(kWindow)), Failure(S_OK, "(succeeded)"));
        EXPECT_EQ(WhichChip(ear), "KM7049");
        ComPtr<IMemory> control;
        LONG result = 0;
        EXPECT_EQ(Fails(programmer_->Init(ear, control.put(), &result)),
                  Failure(S_OK, "(succeeded)"));
        return control;
    }
};

} // namespace vrlusb_test
