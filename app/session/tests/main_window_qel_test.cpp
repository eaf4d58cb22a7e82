// The main window's read and write of both sides on the session with device access, against
// the virtual Qel instruments behind the virtual Zapryx box, on the virtual clock.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "datamodule.h"
#include "qel_rig.h"
#include "session_record.h"
#include "sonnik_slots.h"
#include "ui/mainfrm.h"

namespace corvane {
namespace {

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
        s->SetBrovik(std::make_unique<test::NoCatalog>());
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
        const Sonnik_Params held = test::QelReadBack(side);
        for (int m : {0, 2}) {
            const MemoryParameters& values = s.WorkingParameters[side][m];
            for (const SonnikSlot& entry : kSonnikSlotMap)
                EXPECT_EQ((held.*entry.field)[m], values[entry.slot]) << m << " " << entry.slot;
            EXPECT_EQ(held.BEQ1_gain[m], 1 + side + m);
            EXPECT_EQ(held.CA_ratio[m], 2 + m);
        }
    }
}

// The main window's save and patient changes while the top panels' "1" and "2" buttons switch
// the left side's setting sets (the buttons call SwitchSettingSet, as here).
class corvane_session_MainWindowSettingSets : public corvane_session_MainWindowQel {
protected:
    static constexpr int kBand1Slot = 14; // BEQ1_gain of the instrument's block

    void SetUp() override {
        corvane_session_MainWindowQel::SetUp();
        SetMessageDlgHandler([this](const std::string& text, int, unsigned, int, int, int) {
            messages_.push_back(text);
            return static_cast<int>(mrCancel);
        });
        // As the fitting window wires it.
        session_->SetSessionChangedHook = [this] { frm_->SetSessionChanged(); };
        frm_->FormActivate(); // no patient yet: a new one on the patient page
        ASSERT_EQ(Program().PageState, pagePatient);
    }

    // Names the patient on the patient page, saves it and reads both instruments.
    std::int32_t SavedPatient(const std::string& last) {
        Tdm& dm = frm_->Dm();
        if (!Program().NewPatientPending)
            frm_->btn_addClick();
        EXPECT_TRUE(Program().NewPatientPending);
        dm.newclient_.FieldByName("lastname").SetAsString(last);
        frm_->btn_saveClick();
        EXPECT_FALSE(Program().Dirty);
        frm_->mnu_readbothClick();
        EXPECT_EQ(Program().DeviceKind, (std::array<std::int32_t, 2>{dkSonnik, dkSonnik}));
        return dm.newclient_.FieldByName("clientidno").AsInteger();
    }
    // The left screen's edit of its first band in memory A, sent to the instrument.
    void EditBand(std::int32_t value) {
        ProgramState& s = Program();
        s.CurrentSide = kSideLeft;
        s.ActiveMemory[kSideLeft] = 0;
        s.WorkingParameters[kSideLeft][0][kBand1Slot] = value;
        session_->SlotsToSonnikBlock(kSideLeft);
        s.Dirty = true;
    }
    std::int32_t ShownBand() const { return Program().WorkingParameters[kSideLeft][0][kBand1Slot]; }
    static std::int16_t HeldBand() { return test::QelReadBack(kSideLeft).BEQ1_gain[0]; }
    // The record of the patient's session as the session file on disk holds it.
    SessionRecord StoredRecord(std::int32_t patient) const {
        dataset::Dataset sessions("clientdata_", SchemaOf("clientdata_"));
        sessions.LoadFromFile((program_.Path() / "Data0" / "clientdata_.cds").string());
        for (sessions.First(); !sessions.Eof(); sessions.Next())
            if (sessions.FieldByName("clientidno").AsInteger() == patient)
                return SessionRecord::Deserialize(sessions.FieldByName("patientdata").AsBytes());
        ADD_FAILURE() << "no session of patient " << patient;
        return {};
    }

    std::vector<std::string> messages_;
};

TEST_F(corvane_session_MainWindowSettingSets, SaveInSetTwoStoresWhatIsShownAndKeepsSetOne) {
    const std::int32_t patient = SavedPatient("Smith");
    session_->SonnikBlockToSlots(kSideLeft); // the screen shows memory A
    EditBand(5);
    session_->SwitchSettingSet(kSideLeft, 2);
    EditBand(9);
    frm_->btn_saveClick();
    EXPECT_FALSE(Program().Dirty);
    EXPECT_EQ(StoredRecord(patient).Parameters[kSideLeft][0][kBand1Slot], 9);

    session_->SwitchSettingSet(kSideLeft, 1);
    EXPECT_EQ(ShownBand(), 5);
    EXPECT_EQ(HeldBand(), 5);
    session_->SwitchSettingSet(kSideLeft, 2);
    EXPECT_EQ(ShownBand(), 9);
    EXPECT_EQ(HeldBand(), 9);
    EXPECT_TRUE(messages_.empty());
}

TEST_F(corvane_session_MainWindowSettingSets, AnotherPatientNeverGetsTheSetTwoOfTheLastOne) {
    // Jones: set 1 has 3, set 2 was tried with 7 and left.
    const std::int32_t jones = SavedPatient("Jones");
    session_->SonnikBlockToSlots(kSideLeft);
    EditBand(3);
    session_->SwitchSettingSet(kSideLeft, 2);
    EditBand(7);
    session_->SwitchSettingSet(kSideLeft, 1);
    frm_->btn_saveClick();
    ASSERT_EQ(StoredRecord(jones).Parameters[kSideLeft][0][kBand1Slot], 3);

    // A new patient: set 2 starts from her own settings.
    SavedPatient("Smith");
    session_->SonnikBlockToSlots(kSideLeft);
    ASSERT_EQ(ShownBand(), 3); // what the instrument held
    EditBand(5);
    session_->SwitchSettingSet(kSideLeft, 2);
    EXPECT_EQ(ShownBand(), 5);
    EXPECT_EQ(HeldBand(), 5);
    EditBand(9);
    session_->SwitchSettingSet(kSideLeft, 1);
    ASSERT_EQ(HeldBand(), 5);
    // The right side is left showing set 2.
    Program().CurrentSide = kSideRight;
    session_->SwitchSettingSet(kSideRight, 2);
    ASSERT_EQ(Program().ActiveSettingSet[kSideRight], 1);
    frm_->btn_saveClick();

    // Jones again, as the find page hands her back.
    Tdm& dm = frm_->Dm();
    ASSERT_TRUE(dm.newclient_.Locate("clientidno", {jones}));
    frm_->ReturnFromFind();
    EXPECT_EQ(Program().ActiveSettingSet, (std::array<std::uint8_t, 2>{0, 0}));
    EXPECT_EQ(ShownBand(), 3);
    frm_->mnu_readbothClick();
    session_->SwitchSettingSet(kSideLeft, 2);
    EXPECT_EQ(ShownBand(), 3);
    EXPECT_EQ(HeldBand(), 3);
    EXPECT_TRUE(messages_.empty());
}

} // namespace
} // namespace corvane
