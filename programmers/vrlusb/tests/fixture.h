// The rigs of the VrlUSB tests: a registry store of the test's own, the virtual USB box
// library chosen by the "Transport" setting, virtual chips on the box's sides, the virtual
// clock, and (Rig) the core and VrlUSB registered as regsvr does.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
class Rig : public UsbStore {
protected:
    void SetUp() override {
        UsbStore::SetUp();
        for (const char* lib : {"libBrovik.so", "libVrlUSB.so"}) {
            const testsupport::ToolResult r = RegsvrInStore({testsupport::BinDir() + "/" + lib});
            ASSERT_EQ(r.exit, 0) << lib << ": " << r.err;
        }
    }

    void TearDown() override {
        programmer_.reset();
        core_.reset();
        UsbStore::TearDown();
    }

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

    // VrlUSB as the fitting program gets it: from the core's programmer catalog.
    ComPtr<IVrlUSB> Create() {
        core_ = New<ICore>("Brovik.Core2");
        ComPtr<ICatalog> catalog;
        EXPECT_EQ(core_->get_Programmers(catalog.put()), S_OK);
        com::Variant name("VrlUSB");
        ComPtr<ICatalogEntry> entry;
        EXPECT_EQ(catalog->get_Item(&name, entry.put()), S_OK) << com::TakeErrorDescription();
        ComPtr<IDispatch> object;
        EXPECT_EQ(entry->CreateObject(object.put()), S_OK) << com::TakeErrorDescription();
        programmer_ = object.As<IVrlUSB>();
        return programmer_;
    }

    std::string WhichChip(EarConstants ear) {
        ComPtr<IControllerInfo> info;
        com::Bstr none("");
        if (HRESULT hr = programmer_->WhichChip(ear, none.get(), info.put()); FAILED(hr))
            return "failed: " + com::TakeErrorDescription();
        BSTR name = nullptr;
        info->get_Name(&name);
        return com::Bstr::Attach(name).Utf8();
    }

    // A new memory of the ear's controller.
    ComPtr<IMemory2> Empty(EarConstants ear, SHORT memoryno) {
        ComPtr<IMemory> mem;
        com::Bstr none("");
        EXPECT_EQ(programmer_->GetEmpty(ear, memoryno, none.get(), mem.put()), S_OK)
            << com::TakeErrorDescription();
        return mem.As<IMemory2>();
    }

    static ComPtr<IRequests> Requests(IMemory2* mem) {
        ComPtr<IRequests> r;
        EXPECT_EQ(mem->get_Requests(r.put()), S_OK);
        return r;
    }
    static void Add(IMemory2* mem, LONG code, LONG address, bool absolute,
                    std::vector<std::uint8_t> data = {}) {
        EXPECT_EQ(Requests(mem)->AddRequest(code, address, absolute ? VARIANT_TRUE : VARIANT_FALSE,
                                            static_cast<LONG>(data.size()),
                                            data.empty() ? nullptr : data.data()),
                  S_OK);
    }
    static std::vector<std::uint8_t> Data(IMemory2* mem, LONG index) {
        ComPtr<IRequest> req;
        EXPECT_EQ(Requests(mem)->get_Item(index, req.put()), S_OK);
        std::vector<std::uint8_t> data(64);
        LONG actual = 0;
        EXPECT_EQ(req->GetData(64, data.data(), &actual), S_OK);
        data.resize(static_cast<std::size_t>(actual));
        return data;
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

    static constexpr LONG kWindow = 0x1234;
    ComPtr<ICore> core_;
    ComPtr<IVrlUSB> programmer_;
};

} // namespace vrlusb_test
