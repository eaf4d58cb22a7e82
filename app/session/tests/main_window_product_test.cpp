// The main window's read and write of both sides on the session with device access, against
// two virtual KX2160s (KM7049) behind the virtual USB box, on the virtual clock: after
// write-both the instruments hold the parameter arrays' values.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "../../../programmers/vrlusb/tests/fixture.h"
#include "brovik_product.h"
#include "device_session.h"
#include "fixture.h"
#include "kx2160_chip.h"
#include "product_access.h"
#include "product_readback.h"
#include "recording_sonnik.h"
#include "scripted_dialogs.h"
#include "ui/mainfrm.h"

namespace corvane {
namespace {

using simcontrollers::VirtualKM7049;

constexpr int kLth3 = 2;
constexpr int kCr2 = 14;

class corvane_session_MainWindowProducts : public vrlusb_test::Rig {
protected:
    void SetUp() override {
        Rig::SetUp();
        for (const char* lib : {"libCorvaneKX2160.so", "libCorvaneKX2112demo.so"}) {
            const auto r = RegsvrInStore({testsupport::BinDir() + "/" + lib});
            ASSERT_EQ(r.exit, 0) << lib << ": " << r.err;
        }
        for (auto* chip : {&left_, &right_}) {
            chip->emplace(
                session_test::Kx2160Config(chip == &left_ ? 111 : 222, {true, true, true, true}));
            session_test::CalibrateKx2160(**chip);
        }
        box_ = AddBox(&*left_, &*right_);
        Program() = ProgramState{};
        SetMessageDlgHandler(nullptr);
        test::CopyProgramData(program_.Path());
        auto s = std::make_unique<DeviceSession>(Program());
        session_ = s.get();
        auto d = std::make_unique<test::ScriptedDialogs>();
        dialogs_ = d.get();
        s->SetDialogs(std::move(d));
        s->SetSonnikFunctions(sonnik_.Wrap());
        MainFrmParts parts;
        parts.ProgramFolder = program_.Path().string() + "/";
        parts.Session = std::move(s);
        parts.ShowSplash = [](TMainFrm&) {};
        frm_ = std::make_unique<TMainFrm>(std::move(parts));
    }
    void TearDown() override {
        frm_.reset();
        SetMessageDlgHandler(nullptr);
        Rig::TearDown();
        box_.reset();
        left_.reset();
        right_.reset();
    }

    // What a product of the test's own reads from memory m of a side, at position i.
    LONG ReadBack(int side, int m, LONG i) {
        ComPtr<ICore> core = New<ICore>("Brovik.Core2");
        return session_test::ReadBackValue(core.get(), session_->Devices().BrovikProgrammer.get(),
                                           brovik::Ear(side), m, i);
    }

    test::TempFolder program_;
    std::optional<VirtualKM7049> left_;
    std::optional<VirtualKM7049> right_;
    std::shared_ptr<simusb::VirtualUsbBox> box_;
    test::RecordingSonnik sonnik_;
    test::ScriptedDialogs* dialogs_ = nullptr;
    DeviceSession* session_ = nullptr;
    std::unique_ptr<TMainFrm> frm_;
};

TEST_F(corvane_session_MainWindowProducts, WriteBothLeavesTheArraysInTheInstruments) {
    ProgramState& s = Program();
    s.ProgrammerChoice = 5;
    s.ActiveMemory = {1, 2};
    frm_->mnu_readbothClick();
    ASSERT_EQ(s.DeviceKind, (std::array<std::int32_t, 2>{dkBrovik, dkBrovik}));
    EXPECT_TRUE(dialogs_->Dialogs.empty()) << dialogs_->Texts().front();

    // the screens' edits of each side's active memory, sent live as a slider is released
    for (int side : {kSideLeft, kSideRight}) {
        const int m = s.ActiveMemory[side];
        s.WorkingParameters[side][m][kLth3] = 6 + side;
        s.WorkingParameters[side][m][kCr2] = 10 + side;
        session_->TransferProductParameters(side, m, kToProduct);
        session_->Products().WriteActiveMemoryLive(side);
    }
    s.ProgramAll = 0;
    frm_->mnu_writebothClick();
    EXPECT_TRUE(dialogs_->Dialogs.empty()) << dialogs_->Texts().front();
    for (int side : {kSideLeft, kSideRight}) {
        SCOPED_TRACE(side);
        const int m = s.ActiveMemory[side];
        EXPECT_EQ(ReadBack(side, m, kLth3), s.WorkingParameters[side][m][kLth3]);
        EXPECT_EQ(ReadBack(side, m, kCr2), 10 + side);
    }
}

} // namespace
} // namespace corvane
