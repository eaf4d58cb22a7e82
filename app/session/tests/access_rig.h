// The rig of the product and SDK access tests: the core, VrlUSB and the product libraries
// registered as regsvr does on a store of the test's own, the virtual USB box with virtual
// chips on its sides, the virtual clock, a program folder with the shipped reference tables
// and a data module open on it, and a device session whose dialogs the test scripts.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../../../programmers/vrlusb/tests/fixture.h"
#include "datamodule.h"
#include "device_session.h"
#include "fixture.h"
#include "localise.h"
#include "product_access.h"
#include "sdk_access.h"
#include "state.h"
#include "testing/recording_sonnik.h"
#include "testing/scripted_dialogs.h"

namespace corvane::access_test {

using test::ScriptedDialogs;

class ProductRig : public vrlusb_test::Rig {
protected:
    void SetUp() override {
        Rig::SetUp();
        for (const char* lib :
             {"libCorvaneKX2160.so", "libCorvaneKX2112demo.so", "libCorvaneKX2109demo3.so",
              "libCorvaneKX2117.so", "libCorvaneKX2104Cfg.so"}) {
            const auto r = RegsvrInStore({testsupport::BinDir() + "/" + lib});
            ASSERT_EQ(r.exit, 0) << lib << ": " << r.err;
        }
        Program() = ProgramState{};
        SetMessageDlgHandler(nullptr);
        test::CopyProgramData(folder_.Path());
        Program().ProgramFolder = folder_.Path().string() + "/";
        Program().SharedDataFolder = Program().ProgramFolder + "Data/";
        dm_ = std::make_unique<Tdm>();
        dm_->PrepareDataFolders();
        dm_->OpenAll();
        LocaliseDialogCaptions();
        session_.emplace(Program());
        auto dialogs = std::make_unique<ScriptedDialogs>();
        dialogs_ = dialogs.get();
        session_->SetDialogs(std::move(dialogs));
        session_->PumpMessagesHook = [] {};
        session_->SetSonnikFunctions(sonnik_.Wrap()); // no Sonnik interface answers
    }
    void TearDown() override {
        session_.reset();
        dm_.reset();
        SetMessageDlgHandler(nullptr);
        Rig::TearDown();
    }

    ProgramState& State() { return Program(); }
    DeviceSession& Session() { return *session_; }
    ProductAccess& Products() { return session_->Products(); }

    // The session's device-support programmer for the USB box, open.
    void OpenUsbProgrammer() {
        ComPtr<IProgrammer2> programmer;
        ASSERT_EQ(session_->Brovik().CreateProgrammer("VrlUSB", programmer), S_OK)
            << com::TakeErrorDescription();
        ASSERT_EQ(programmer->Open(kWindow), S_OK) << com::TakeErrorDescription();
        session_->Devices().BrovikProgrammer = programmer;
        session_->Devices().ProgrammerOpen = true;
    }

    testsupport::TempFolder folder_{"access"};
    std::unique_ptr<Tdm> dm_;
    test::RecordingSonnik sonnik_;
    std::optional<DeviceSession> session_;
    ScriptedDialogs* dialogs_ = nullptr;
};

} // namespace corvane::access_test
