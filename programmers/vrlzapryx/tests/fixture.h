// The rigs of the VrlZapryx tests: the drivers' settings folders and a registry store of the
// test's own, the virtual Zapryx box on the far side of a pty that zapdrv opens as its COM
// port (ZAPRYX.INI), virtual chips behind the box's instrument connector, the virtual clock,
// and (Rig) the core and VrlZapryx registered as regsvr does.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "box_transport.h"
#include "brovik/programmer.h"
#include "com/bstr.h"
#include "com/variant.h"
#include "serial/pty.h"
#include "testing/errors.h"
#include "testing/folders.h"
#include "testing/registry_store.h"
#include "testing/settings.h"
#include "timing/clock.h"
#include "vrlzapryx.h"
#include "zapdrv/zapdrv.h"
#include "zapryx/sda_instrument.h"
#include "zapryx/zapryx_box.h"

namespace vrlzapryx_test {

using testsupport::Fails;
using testsupport::Failure;
using Bytes = std::vector<std::uint8_t>;

// The frames the box received, without their sums.
inline std::vector<Bytes> Frames(const sim::zapryx::Box& box) {
    std::vector<Bytes> out;
    for (Bytes f : box.frames()) {
        if (!f.empty())
            f.pop_back();
        out.push_back(std::move(f));
    }
    return out;
}

// The frames of one command, in order.
inline std::vector<Bytes> FramesOf(const sim::zapryx::Box& box, std::uint8_t command) {
    std::vector<Bytes> out;
    for (const Bytes& f : Frames(box))
        if (!f.empty() && f[0] == command)
            out.push_back(f);
    return out;
}

// The sequence numbers the box ran (command 128), in order.
inline std::vector<int> SequencesRun(const sim::zapryx::Box& box) {
    std::vector<int> out;
    for (const Bytes& f : FramesOf(box, 128))
        out.push_back(f.size() > 1 ? f[1] : -1);
    return out;
}

// The virtual box on COM2 with the sides' devices behind it, zapdrv's settings naming it, and
// the virtual clock.
class ZapryxStore : public testsupport::TempRegistry {
protected:
    static constexpr int kComPort = 2;

    void SetUp() override {
        TempRegistry::SetUp();
        folders_.emplace("vrlzapryx-test");
        scoped_.emplace(clock_);
        std::ofstream(folders_->Path() / "ZAPRYX.INI")
            << "[Settings]\nCOMPort=COM" << kComPort << "\nBaudrate=19200\n";
        ASSERT_TRUE(serial::PtyPair::create(pty_));
        pty_->map_to(kComPort);
        instrument_ = std::make_shared<sim::zapryx::SdaInstrument>();
        box_ = std::make_unique<sim::zapryx::Box>(instrument_);
        running_ = std::make_unique<sim::zapryx::PtyBox>(*pty_, *box_);
    }

    // A derived fixture drops what talks to the box first.
    void TearDown() override {
        (void)::Logout();
        running_.reset();
        instrument_->Attach(0, nullptr);
        instrument_->Attach(1, nullptr);
        pty_.reset();
        scoped_.reset();
        folders_.reset();
        TempRegistry::TearDown();
    }

    void Attach(simpelagon::SdaDevice* left, simpelagon::SdaDevice* right) {
        instrument_->Attach(0, left);
        instrument_->Attach(1, right);
    }

    timing::VirtualClock clock_;
    std::optional<timing::ScopedClock> scoped_;
    std::optional<testsupport::SettingsFolders> folders_;
    std::unique_ptr<serial::PtyPair> pty_;
    std::shared_ptr<sim::zapryx::SdaInstrument> instrument_;
    std::unique_ptr<sim::zapryx::Box> box_;
    std::unique_ptr<sim::zapryx::PtyBox> running_;
};

// The core and VrlZapryx registered as regsvr does, on the store above.
class Rig : public ZapryxStore {
protected:
    void SetUp() override {
        ZapryxStore::SetUp();
        for (const char* lib : {"libBrovik.so", "libVrlZapryx.so"}) {
            const testsupport::ToolResult r = RegsvrInStore({testsupport::BinDir() + "/" + lib});
            ASSERT_EQ(r.exit, 0) << lib << ": " << r.err;
        }
    }

    void TearDown() override {
        programmer_.reset();
        core_.reset();
        ZapryxStore::TearDown();
    }

    // VrlZapryx as the fitting program gets it: from the core's programmer catalog.
    ComPtr<IVrlZapryx2> Create() {
        core_ = New<ICore>("Brovik.Core2");
        ComPtr<ICatalog> catalog;
        EXPECT_EQ(core_->get_Programmers(catalog.put()), S_OK);
        com::Variant name("VrlZapryx");
        ComPtr<ICatalogEntry> entry;
        EXPECT_EQ(catalog->get_Item(&name, entry.put()), S_OK) << com::TakeErrorDescription();
        ComPtr<IDispatch> object;
        EXPECT_EQ(entry->CreateObject(object.put()), S_OK) << com::TakeErrorDescription();
        programmer_ = object.As<IVrlZapryx2>();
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

    // A new memory of the ear's controller, and its requests.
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
    static void Add(IMemory2* mem, LONG code, LONG address, bool absolute, Bytes data = {}) {
        EXPECT_EQ(Requests(mem)->AddRequest(code, address, absolute ? VARIANT_TRUE : VARIANT_FALSE,
                                            static_cast<LONG>(data.size()),
                                            data.empty() ? nullptr : data.data()),
                  S_OK);
    }
    static Bytes Data(IMemory2* mem, LONG index) {
        ComPtr<IRequest> req;
        EXPECT_EQ(Requests(mem)->get_Item(index, req.put()), S_OK);
        Bytes data(64);
        LONG actual = 0;
        EXPECT_EQ(req->GetData(64, data.data(), &actual), S_OK);
        data.resize(static_cast<std::size_t>(actual));
        return data;
    }

    static constexpr LONG kWindow = 0x1234;
    ComPtr<ICore> core_;
    ComPtr<IVrlZapryx2> programmer_;
};

} // namespace vrlzapryx_test
