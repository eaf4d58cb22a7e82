// The main window's read and write of both sides on the session with device access, against
// the virtual Qel instruments behind the virtual Zapryx box, on the virtual clock.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "backend_rig.h"
#include "device_session.h"
#include "fixture.h"
#include "recording_sonnik.h"
#include "scripted_dialogs.h"
#include "sonnik_slots.h"
#include "ui/mainfrm.h"

namespace corvane {
namespace {

class NoCatalog final : public BrovikFacade {
public:
    HRESULT CreateProgrammer(const std::string&, ComPtr<IProgrammer2>&) override { return E_FAIL; }
    HRESULT LibraryCount(LONG& count) override {
        count = 0;
        return S_OK;
    }
    HRESULT CreateLibrary(LONG, ComPtr<ILibrary2>&) override { return E_FAIL; }
};

class corvane_session_MainWindowQel : public sonnik_backends_test::BackendRig {
protected:
    void SetUp() override {
        BackendRig::SetUp();
        Program() = ProgramState{};
        SetMessageDlgHandler(nullptr);
        test::CopyProgramData(program_.Path());
        StartZapryx();
        auto s = std::make_unique<DeviceSession>(Program());
        session_ = s.get();
        auto d = std::make_unique<test::ScriptedDialogs>();
        dialogs_ = d.get();
        s->SetDialogs(std::move(d));
        s->SetBrovik(std::make_unique<NoCatalog>());
        s->SetSonnikFunctions(sonnik_.Wrap(LinkedSonnik()));
        MainFrmParts parts;
        parts.ProgramFolder = program_.Path().string() + "/";
        parts.Session = std::move(s);
        parts.ShowSplash = [](TMainFrm&) {};
        frm_ = std::make_unique<TMainFrm>(std::move(parts));
    }
    void TearDown() override {
        frm_.reset();
        Sonnik_Close();
        SetMessageDlgHandler(nullptr);
        BackendRig::TearDown();
    }
    static Sonnik_Params ReadBack(int ear) {
        Sonnik_Params params{};
        EXPECT_EQ(Sonnik_Set_interface_type(typeZapryx), 0);
        EXPECT_EQ(Sonnik_Set_RL_channel(static_cast<std::int16_t>(ear)), 0);
        EXPECT_EQ(Sonnik_Initialize(), 0);
        EXPECT_EQ(Sonnik_Read(readAll), 0);
        EXPECT_EQ(Sonnik_Get_params(1, &params), 0);
        return params;
    }

    test::TempFolder program_;
    test::RecordingSonnik sonnik_;
    test::ScriptedDialogs* dialogs_ = nullptr;
    DeviceSession* session_ = nullptr;
    std::unique_ptr<TMainFrm> frm_;
};

TEST_F(corvane_session_MainWindowQel, ReadBothDetectsAndWriteBothLeavesTheArraysInTheInstruments) {
    ProgramState& s = Program();
    EXPECT_EQ(s.DeviceMatchCode, 17); // from the shipped item table
    s.ProgrammerChoice = 6;
    frm_->mnu_readbothClick();
    ASSERT_EQ(s.DeviceKind, (std::array<std::int32_t, 2>{dkSonnik, dkSonnik}));
    EXPECT_EQ(s.ProgrammerChoice, 1);
    EXPECT_TRUE(dialogs_->Dialogs.empty());

    // Edits of both sides' memories as the Qel screens make them.
    for (int side : {kSideLeft, kSideRight}) {
        for (int m : {0, 2}) {
            s.ActiveMemory[side] = static_cast<std::int16_t>(m);
            session_->SonnikBlockToSlots(side);
            s.WorkingParameters[side][m][14] = 1 + side + m;
            s.WorkingParameters[side][m][6] = 2 + m;
            session_->SlotsToSonnikBlock(side);
        }
    }
    frm_->mnu_writebothClick();
    EXPECT_TRUE(dialogs_->Dialogs.empty());
    for (int side : {kSideLeft, kSideRight}) {
        SCOPED_TRACE(side);
        const Sonnik_Params held = ReadBack(side);
        for (int m : {0, 2}) {
            const MemoryParameters& values = s.WorkingParameters[side][m];
            for (const SonnikSlot& entry : kSonnikSlotMap)
                EXPECT_EQ((held.*entry.field)[m], values[entry.slot]) << m << " " << entry.slot;
            EXPECT_EQ(held.BEQ1_gain[m], 1 + side + m);
            EXPECT_EQ(held.CA_ratio[m], 2 + m);
        }
    }
}

} // namespace
} // namespace corvane
