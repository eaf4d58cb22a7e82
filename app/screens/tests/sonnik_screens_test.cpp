// The Qel screens in the fitting window of the main window, offscreen, against the virtual Qel
// instruments behind the virtual Zapryx box through the linked Sonnik library, on the virtual
// clock: each control edits the block field it stands for, its value label follows, every
// change is in the instrument at once, a write the instrument does not take leaves the screen
// showing what it holds, and "expand controls" shows and hides the advanced pages.
#include <gtest/gtest.h>

#include <QAbstractSlider>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QRadioButton>
#include <QTabWidget>
#include <QWheelEvent>
#include <fstream>
#include <memory>
#include <string>

#include "datamodule.h"
#include "device_screens.h"
#include "fitting_road_steps.h"
#include "fittingfrm.h"
#include "localise.h"
#include "main_fixture.h"
#include "qel_rig.h"
#include "sonnik_screens.h"
#include "sonnik_slots.h"
#include "ui/mainfrm.h"
#include "waitfrm_.h"

namespace corvane {
namespace {

// Most tests edit this side. Its instrument is right_, so faults are injected and the program and
// mute states are read there.
constexpr int kSide = kSideRight;

// SetUp builds the whole chain once per test: instrument images, box, session, main window, then
// the fitting page reached by the same clicks a user makes. The tests then act on the widgets and
// compare three places: the session's block, the instrument read back, and
// Program().WorkingParameters.
class corvane_screens_SonnikScreens : public sonnik_backends_test::BackendRig {
protected:
    void SetUp() override {
        BackendRig::SetUp();
        // Program() is shared by all tests in the process, so it is put back to a fresh state
        // before anything reads it.
        Program() = ProgramState{};
        SetMessageDlgHandler(nullptr);
        test::CopyProgramData(program_.Path());
        left_.set_image(simqel::DefaultImage(test::QelManufacturer(0x1234, 100, 0, 42)));
        right_.set_image(simqel::DefaultImage(test::QelManufacturer(0x0007, 101, 1, 2)));
        StartZapryx();
        // The creators must be registered before the fitting page is opened, since the page has to
        // come up with TQelSonnikBin screens. TearDown clears them again.
        RegisterDeviceScreens();
        auto s = std::make_unique<DeviceSession>(Program());
        // The plain pointer is taken before the session is moved into the window's parts. From
        // then on the window side owns the session, and session_ only observes it. The same holds
        // for dialogs_ inside the session.
        session_ = s.get();
        auto d = std::make_unique<test::ScriptedDialogs>();
        dialogs_ = d.get();
        s->SetDialogs(std::move(d));
        s->SetBrovik(std::make_unique<test::NoCatalog>());
        // The calls still go to the linked library, but through the recorder. A test can therefore
        // count them or queue a result for the next one.
        s->SetSonnikFunctions(sonnik_.Wrap(LinkedSonnik()));
        MainFrmParts parts;
        parts.ProgramFolder = program_.Path().string() + "/";
        parts.Session = std::move(s);
        parts.ShowSplash = [](TMainFrm&) {};
        frm_ = std::make_unique<TMainFrm>(std::move(parts));
        frm_->resize(1100, 760);
        frm_->show();
        frm_->FormActivate();
        // This comes last because an ASSERT inside Fit only returns from Fit. Google Test then
        // sees the fatal failure after SetUp and skips the test body.
        Fit();
    }
    void TearDown() override {
        // The window goes first because it holds the session, and only then are the library closed
        // and the creators cleared. After this line session_, dialogs_, f_ and bin_ point to
        // nothing valid.
        frm_.reset();
        Twaitfrm::CloseIfOpen();
        Sonnik_Close();
        SetMessageDlgHandler(nullptr);
        ClearScreenCreators();
        BackendRig::TearDown();
    }

    // A new patient, the automatic search and the fitting page on both instruments.
    void Fit() {
        Tdm& dm = frm_->Dm();
        // Both clicks are conditional, so Fit works whether or not the window already stands on
        // the patient page with a new patient begun.
        if (!frm_->PatientPage())
            frm_->btn_PIClick();
        if (!Program().NewPatientPending)
            frm_->btn_addClick();
        dm.newclient_.FieldByName("lastname").SetAsString("Smith");
        frm_->btn_saveClick();
        Program().ProgrammerChoice = 6;
        frm_->btn_fitClick();
        f_ = frm_->FittingPage();
        ASSERT_NE(f_, nullptr);
        // The search must have found a Sonnik instrument on both sides. The screen casts below
        // depend on it.
        ASSERT_EQ(Program().DeviceKind, (std::array<std::int32_t, 2>{dkSonnik, dkSonnik}));
        // The streamed message is evaluated only when the assertion fails, so front() is not
        // called on an empty list. The other checks of this form rely on the same rule.
        ASSERT_TRUE(dialogs_->Dialogs.empty()) << dialogs_->Texts().front();
        // The cast gives null if the page built another kind of screen for this side, which the
        // next assertion reports.
        bin_ = dynamic_cast<TQelSonnikBin*>(f_->Screen(kSide));
        ASSERT_NE(bin_, nullptr);
        ASSERT_NE(dynamic_cast<TQelSonnikBin*>(f_->Screen(kSideLeft)), nullptr);
        // Makes the right side current, so edits on bin_ start without a change of side.
        frm_->btn_RClick();
        ASSERT_EQ(Program().CurrentSide, kSide);
    }

    // Searches all descendants by object name and type, so a right name with the wrong widget
    // class also gives null. A miss is reported but null is still returned: callers that can't go
    // on without the widget need their own ASSERT.
    template <class W>
    W* Find(QWidget* screen, const char* name) {
        W* w = screen->findChild<W*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // A missing label gives a text that no expected value equals, so the comparison fails instead
    // of a null pointer being followed.
    QString Label(QWidget* screen, int tag) {
        QLabel* l = screen->findChild<QLabel*>(QString("lbl%1").arg(tag));
        return l ? l->text() : QString("(no label)");
    }
    // Returns the live block, not a copy. A test can store a value behind the screen's back, and
    // the controls learn of it only at the next LoadControls.
    Sonnik_Params& Block() { return session_->Side(kSide).SonnikBlock; }
    // The right side alone, in the monaural view (switch 13), as read.
    TQelSonnikMon* ShowMonaural() {
        // Copied by value and put back after the page change, so the right side is chosen and the
        // left is empty whatever the patient page did to the record.
        const SideSelection right = Program().Record.Selection[kSide];
        frm_->btn_PIClick();
        Program().Record.Selection[kSideLeft] = SideSelection{};
        Program().Record.Selection[kSide] = right;
        // The temporary stream creates an empty file and closes it within this statement, so the
        // file is there before the fit click.
        std::ofstream(Program().ProgramFolder + kSkipDetectionFile);
        // Switches are counted from 1 in words and from 0 in the array: switch 13 is index 12.
        Program().FeatureSwitches[12] = true;
        frm_->btn_fitClick();
        // Only f_ is fetched again. bin_ still has its old value, so code after this call must use
        // the returned screen.
        f_ = frm_->FittingPage();
        EXPECT_TRUE(Program().MonauralView);
        auto* mon = dynamic_cast<TQelSonnikMon*>(f_->MonScreen(kSide));
        EXPECT_TRUE(mon && mon->isVisible());
        return mon;
    }
    // setValue changes a slider without any mouse event, so the end of a drag has to be sent
    // separately. sendEvent runs the handlers before it returns, which is why an event on the
    // stack will do.
    static void Release(QWidget* w) {
        QMouseEvent up(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton,
                       Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(w, &up);
    }

    test::TempFolder program_;
    test::RecordingSonnik sonnik_;
    test::ScriptedDialogs* dialogs_ = nullptr;
    DeviceSession* session_ = nullptr;
    std::unique_ptr<TMainFrm> frm_;
    TFittingFrm* f_ = nullptr;
    TQelSonnikBin* bin_ = nullptr;
};

// Index 0 is band 1. The expression (block.*kBandFields[i])[m] picks the gain of band i + 1 in
// memory m.
const std::array<SonnikField, 12> kBandFields{
    &Sonnik_Params::BEQ1_gain,  &Sonnik_Params::BEQ2_gain,  &Sonnik_Params::BEQ3_gain,
    &Sonnik_Params::BEQ4_gain,  &Sonnik_Params::BEQ5_gain,  &Sonnik_Params::BEQ6_gain,
    &Sonnik_Params::BEQ7_gain,  &Sonnik_Params::BEQ8_gain,  &Sonnik_Params::BEQ9_gain,
    &Sonnik_Params::BEQ10_gain, &Sonnik_Params::BEQ11_gain, &Sonnik_Params::BEQ12_gain};

// The band texts: two dB a step, 0 dB at the top (position -20).
std::string BandText(int position) {
    // Position -20 gives 0, -17 gives -2 * 3 = -6, and position 0 gives -2 * 20 = -40.
    return std::to_string(-2 * (20 + position));
}

// A slider change goes out in two stages. The value change alone updates the block, the label and
// the instrument, while WorkingParameters keeps the old value until the mouse release.
TEST_F(corvane_screens_SonnikScreens, EachSliderSetsItsFieldItsLabelAndTheInstrument) {
    struct Row {
        const char* slider;
        int tag;
        int position;
        SonnikField field;
        std::int16_t value;
        std::string text;
    };
    // The tag serves twice, as the number of the label and as the slot in WorkingParameters. The
    // threshold rows store 6 - position and show 40 + 5 * value: TH_A at 2 stores 4 and shows 60.
    // The second mpo row starts from the 3 set by the first, so it is sure to be a change.
    std::vector<Row> rows{
        {"overallgain", 1, 20, &Sonnik_Params::matrix_gain, 20, "-20"},
        {"expansion_", 3, 2, &Sonnik_Params::Noise_Reduction, 2, "10"},
        {"mpo", 4, 3, &Sonnik_Params::MPO_level, 3, "-4"},
        {"mpo", 4, 0, &Sonnik_Params::MPO_level, 0, LabelText(200)},
        {"CA_ratio_", 6, 10, &Sonnik_Params::CA_ratio, 10, "2.00"},
        {"CB_ratio_", 7, 4, &Sonnik_Params::CB_ratio, 4, "1.25"},
        {"CC_ratio_", 8, 15, &Sonnik_Params::CC_ratio, 15, "4.00"},
        {"CD_ratio_", 9, 1, &Sonnik_Params::CD_ratio, 1, "1.05"},
        {"TH_A", 10, 2, &Sonnik_Params::CA_threshold, 4, "60"},
        {"TH_B", 11, 6, &Sonnik_Params::CB_threshold, 0, "40"},
        {"TH_C", 12, 1, &Sonnik_Params::CC_threshold, 5, "65"},
        {"TH_D", 13, 5, &Sonnik_Params::CD_threshold, 1, "45"},
    };
    const std::array<SonnikField, 12> bands{
        &Sonnik_Params::BEQ1_gain,  &Sonnik_Params::BEQ2_gain,  &Sonnik_Params::BEQ3_gain,
        &Sonnik_Params::BEQ4_gain,  &Sonnik_Params::BEQ5_gain,  &Sonnik_Params::BEQ6_gain,
        &Sonnik_Params::BEQ7_gain,  &Sonnik_Params::BEQ8_gain,  &Sonnik_Params::BEQ9_gain,
        &Sonnik_Params::BEQ10_gain, &Sonnik_Params::BEQ11_gain, &Sonnik_Params::BEQ12_gain};
    const int m = Program().ActiveMemory[kSide];
    for (int i = 0; i < 12; ++i) {
        // Row keeps only a char pointer, so the strings must outlive the loop body. The static
        // array keeps them in place, and each element is written once per run.
        static std::array<std::string, 12> names;
        names[i] = "band" + std::to_string(i + 1);
        // Picks a position the band does not already hold. For band 1 that is -3, or -4 if the
        // gain is already 3; -4 then stores 4 and shows -32.
        const int position = (Block().*bands[i])[m] == 3 + i ? -(4 + i) : -(3 + i);
        rows.push_back({names[i].c_str(), 14 + i, position, bands[i],
                        static_cast<std::int16_t>(-position), BandText(position)});
    }
    ProgramState& s = Program();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.slider + std::string(" to ") + std::to_string(r.position));
        auto* slider = Find<QAbstractSlider>(bin_, r.slider);
        ASSERT_NE(slider, nullptr);
        // Setting a slider to the value it already has emits no signal, so such a row would test
        // nothing.
        ASSERT_NE((Block().*r.field)[m], r.value) << "the row would change nothing";
        slider->setValue(r.position);
        EXPECT_EQ((Block().*r.field)[m], r.value);
        EXPECT_EQ(Label(bin_, r.tag).toStdString(), r.text);
        // In the instrument at once; the parameter array follows at the release.
        EXPECT_EQ((test::QelReadBack(kSide).*r.field)[m], r.value);
        // This must stand before the release, as it shows that the array has not yet followed.
        EXPECT_NE(s.WorkingParameters[kSide][m][r.tag], r.value);
        Release(slider);
        EXPECT_EQ(s.WorkingParameters[kSide][m][r.tag], r.value);
    }
    EXPECT_TRUE(dialogs_->Dialogs.empty()) << dialogs_->Texts().front();
    EXPECT_TRUE(s.Dirty);
}

TEST_F(corvane_screens_SonnikScreens, TickBoxAndInputButtonsSetTheirFieldsAndTheInstrument) {
    const int m = Program().ActiveMemory[kSide];
    auto* fb = Find<QCheckBox>(bin_, "cb_fb");
    ASSERT_NE(fb, nullptr);
    // Both values are read before the loop starts. The first pass therefore flips the box and the
    // second brings it back, and each is a real change.
    for (bool on : {!fb->isChecked(), fb->isChecked()}) {
        fb->setChecked(on);
        EXPECT_EQ(Block().FBC_Enable[m], on ? 1 : 0);
        EXPECT_EQ(test::QelReadBack(kSide).FBC_Enable[m], on ? 1 : 0);
    }
    struct Row {
        const char* button;
        std::int16_t mux;
        const char* cardioid; // checked after the click
        bool cardioidShown;
    };
    // The order of the rows matters, because a cardioid button adds to the input chosen before it.
    // The inputs start at 4, 7 and 10, and the three cardioid buttons add 0, 1 and 2: rb_scard
    // gives 5 after rb_fdm but 11 after rb_fildm. A new input goes back to rb_card, so rb_adm
    // gives 7 even after rb_hcard.
    const Row rows[]{
        {"rb_tc", 0, nullptr, false},       {"rb_mt", 13, nullptr, false},
        {"rb_fdm", 4, "rb_card", true},     {"rb_scard", 5, "rb_scard", true},
        {"rb_hcard", 6, "rb_hcard", true},  {"rb_adm", 7, "rb_card", true}, // a new input
        {"rb_hcard", 9, "rb_hcard", true},  {"rb_fildm", 10, "rb_card", true},
        {"rb_scard", 11, "rb_scard", true}, {"rb_omni", 1, nullptr, false},
    };
    auto* card = Find<QWidget>(bin_, "pnl_card");
    for (const Row& r : rows) {
        SCOPED_TRACE(r.button);
        auto* b = Find<QRadioButton>(bin_, r.button);
        ASSERT_NE(b, nullptr);
        b->setChecked(true);
        EXPECT_EQ(Block().input_mux[m], r.mux);
        EXPECT_EQ(test::QelReadBack(kSide).input_mux[m], r.mux);
        // Unlike the sliders, a button puts its value into slot 0 at once, with no release.
        EXPECT_EQ(Program().WorkingParameters[kSide][m][0], r.mux);
        // isHidden reads the panel's own flag. isVisible would also be false whenever the panel's
        // tab page is not in front.
        EXPECT_EQ(!card->isHidden(), r.cardioidShown);
        if (r.cardioid) {
            EXPECT_TRUE(Find<QRadioButton>(bin_, r.cardioid)->isChecked());
        }
    }
    EXPECT_TRUE(dialogs_->Dialogs.empty()) << dialogs_->Texts().front();
}

TEST_F(corvane_screens_SonnikScreens, StoredInputsLoadAndWriteBackAsTheyStand) {
    const int m = Program().ActiveMemory[kSide];
    // 12 is the third input group's start, 10, plus 2 for rb_hcard. The value is written straight
    // into the block, so only LoadControls can bring it to the buttons.
    Block().input_mux[m] = 12;
    bin_->LoadControls();
    EXPECT_TRUE(Find<QRadioButton>(bin_, "rb_fildm")->isChecked());
    EXPECT_TRUE(Find<QRadioButton>(bin_, "rb_hcard")->isChecked());
    EXPECT_FALSE(Find<QWidget>(bin_, "pnl_card")->isHidden());
    bin_->WriteDeviceParameters();
    EXPECT_EQ(test::QelReadBack(kSide).input_mux[m], 12);
    // A value no button stands for leaves the buttons: the next edit writes theirs.
    Block().input_mux[m] = 2;
    bin_->LoadControls();
    EXPECT_TRUE(Find<QRadioButton>(bin_, "rb_fildm")->isChecked());
    // Any edit sends the whole block with the input taken from the buttons. The stored 2 is thus
    // replaced by the 12 they still show, though only a band was moved.
    Find<QAbstractSlider>(bin_, "band1")->setValue(-7);
    EXPECT_EQ(test::QelReadBack(kSide).input_mux[m], 12);
    // The threshold sliders stand upside down: a stored 0 is the bottom position.
    Block().CA_threshold[m] = 0;
    bin_->LoadControls();
    // The position is 6 - 0 = 6, and the label shows 40, the lowest threshold.
    EXPECT_EQ(Find<QAbstractSlider>(bin_, "TH_A")->value(), 6);
    EXPECT_EQ(Label(bin_, 10).toStdString(), "40");
}

TEST_F(corvane_screens_SonnikScreens, TheAllBandsSliderMovesTheTickedBandsOnly) {
    const int m = Program().ActiveMemory[kSide];
    Find<QTabWidget>(bin_, "pg_ctrl")->setCurrentIndex(1);
    auto band = [this](int i) {
        return Find<QAbstractSlider>(bin_, ("band" + std::to_string(i)).c_str());
    };
    auto tick = [this](int i) { return Find<QCheckBox>(bin_, ("cb" + std::to_string(i)).c_str()); };
    auto* all = Find<QAbstractSlider>(bin_, "sb_all");
    // With no band ticked there is nothing to move, so the slider is disabled.
    EXPECT_FALSE(all->isEnabled());
    // Ticking bands at -3 and -4 puts the all-bands slider at their mean, halves to even.
    band(1)->setValue(-3);
    band(2)->setValue(-4);
    tick(1)->setChecked(true);
    tick(2)->setChecked(true);
    // The mean of -3 and -4 is -3.5, which rounds to the even -4.
    EXPECT_EQ(all->value(), -4);
    EXPECT_TRUE(all->isEnabled());
    tick(1)->setChecked(false);
    // Bands 2 and 5 at -20 and -1, moved by +3: -17 and 0 (the end of the range).
    band(2)->setValue(-20);
    band(5)->setValue(-1);
    // Band 3 is not ticked; its position is kept to show that the move passes it by.
    const int other = band(3)->value();
    tick(5)->setChecked(true);
    // The ticked bands move by the slider's change, not to its value, so the test steps from
    // wherever the slider stands. Band 5 would reach -1 + 3 = 2 and stops at 0, while band 2 still
    // makes the full step.
    all->setValue(all->value() + 3);
    EXPECT_EQ(band(2)->value(), -17);
    EXPECT_EQ(band(5)->value(), 0);
    EXPECT_EQ(band(3)->value(), other);
    // Band n has label 13 + n, so 15 belongs to band 2, and position -17 reads -6.
    EXPECT_EQ(Label(bin_, 15).toStdString(), BandText(-17));
    const Sonnik_Params held = test::QelReadBack(kSide);
    EXPECT_EQ(held.BEQ2_gain[m], 17);
    EXPECT_EQ(held.BEQ5_gain[m], 0);
    // "All" ticks every band.
    auto* cbAll = Find<QCheckBox>(bin_, "cb_all");
    cbAll->setChecked(true);
    for (int i = 1; i <= 12; ++i)
        EXPECT_TRUE(tick(i)->isChecked()) << i;
    cbAll->setChecked(false);
    // Unticking cb_all leaves no band ticked, which disables the slider again.
    EXPECT_FALSE(all->isEnabled());
}

TEST_F(corvane_screens_SonnikScreens, TheBeepsSlidersChangeTheirLabelsAndSendTheBlock) {
    const int m = Program().ActiveMemory[kSide];
    // Every block sent carries the fixed pre-amplifier gain and time constant.
    Sonnik_Params expected = Block();
    // These two fields are set in the expected copy because sending fills them in. The rest must
    // equal the block as it was before the sliders moved: these sliders have no field of their own
    // in it.
    expected.preamp_gain[m] = 2;
    expected.time_const[m] = 6;
    for (const char* name :
         {"sld_tonefreq", "sld_tonelevel", "sld_pwron_delay", "sld_pwron_level"}) {
        SCOPED_TRACE(name);
        auto* s = Find<QAbstractSlider>(bin_, name);
        // The slider carries the number of its label as a property, so the test needs no table.
        const int tag = s->property("tag").toInt();
        // Cleared for each slider, so that the count below covers this change alone: one change,
        // one SetParams.
        sonnik_.Clear();
        s->setValue(5);
        EXPECT_EQ(Label(bin_, tag), "5");
        EXPECT_EQ(sonnik_.Of({"SetParams"}).size(), 1u);
        EXPECT_EQ(std::memcmp(&expected, &Block(), sizeof expected), 0);
    }
    const Sonnik_Params held = test::QelReadBack(kSide);
    EXPECT_EQ(std::memcmp(&expected, &held, sizeof held), 0);
}

// A write the library refuses or the instrument does not take is shown with the device
// message, and the screen shows what the instrument holds.
TEST_F(corvane_screens_SonnikScreens, AWriteNotTakenLeavesTheScreenShowingTheInstrument) {
    const int m = Program().ActiveMemory[kSide];
    auto* band = Find<QAbstractSlider>(bin_, "band3");
    // held is a slider position and the gain is its negative. The test needs held to be -16 or
    // higher, so that held - 4 is still on the slider, which ends at -20.
    const int held = band->value();
    ASSERT_EQ(test::QelReadBack(kSide).BEQ3_gain[m], -held);

    // Refused by the library.
    sonnik_.Results["SetParams"].push_back(jvBadArgument);
    // The refusal, the dialog and the step back all happen inside this call. When it returns,
    // slider, label, block and instrument must agree on the old value again.
    band->setValue(held - 5);
    ASSERT_EQ(dialogs_->Dialogs.size(), 1u);
    EXPECT_EQ(dialogs_->Dialogs[0].text, MessageText(2160 + kSide));
    EXPECT_EQ(band->value(), held);
    EXPECT_EQ(Label(bin_, 16).toStdString(), BandText(held));
    EXPECT_EQ(Block().BEQ3_gain[m], -held);
    EXPECT_EQ(test::QelReadBack(kSide).BEQ3_gain[m], -held);

    // Refused, then taken on Retry.
    sonnik_.Results["SetParams"].push_back(jvBadArgument);
    // The answer has to be queued before the edit, since the dialog is answered while setValue
    // runs. The queued refusal is used up by the first try, so the retry reaches the library.
    dialogs_->Answers.push_back(mrRetry);
    band->setValue(held - 4);
    // The dialogs are not cleared between the steps, so this counts the one from the first refusal
    // too.
    EXPECT_EQ(dialogs_->Dialogs.size(), 2u);
    EXPECT_EQ(band->value(), held - 4);
    EXPECT_EQ(test::QelReadBack(kSide).BEQ3_gain[m], -(held - 4));

    // The instrument does not answer and the user gives up on it.
    right_.InjectFault({simqel::FaultKind::NoReply, cmdLOAD, -1, 0, -1, {}});
    band->setValue(held - 8);
    // Only the last dialog is checked, because the number of dialogs on the way here is not part
    // of the rule.
    EXPECT_EQ(dialogs_->Dialogs.back().text, MessageText(2160 + kSide));
    // Giving up marks the side as having no device.
    EXPECT_EQ(Program().DeviceKind[kSide], dkNone);
    // The screen goes back to the last value taken, held - 4 from the retried write, not to the
    // held of the start.
    EXPECT_EQ(band->value(), held - 4);
    EXPECT_EQ(Block().BEQ3_gain[m], -(held - 4));
    right_.ClearFaults();
    EXPECT_EQ(test::QelReadBack(kSide).BEQ3_gain[m], -(held - 4));
}

// The memory buttons switch the instrument's program, and the screen shows that program
// through the fitting window's reload.
TEST_F(corvane_screens_SonnikScreens, AMemorySwitchShowsTheProgramTheInstrumentHolds) {
    auto* band = Find<QAbstractSlider>(bin_, "band1");
    const int inB = -test::QelReadBack(kSide).BEQ1_gain[1];
    // The edit in the first program must differ from what the second holds, or the switch could
    // not be seen on the slider. If the second holds -9, then -10 is used.
    const int edited = inB == -9 ? -10 : -9;
    band->setValue(edited);
    Release(band);
    QRadioButton* memoryB = f_->TopBin(kSide)->MemoryButton(1);
    ASSERT_FALSE(memoryB->isHidden());
    memoryB->click();
    ASSERT_EQ(Program().ActiveMemory[kSide], 1);
    EXPECT_EQ(right_.active_program(), 1);
    EXPECT_EQ(band->value(), inB);
    EXPECT_EQ(Label(bin_, 14).toStdString(), BandText(inB));
    f_->TopBin(kSide)->MemoryButton(0)->click();
    // Returning to the first program shows the edit again, so the switch did not carry the other
    // program's value over it.
    EXPECT_EQ(band->value(), edited);
    const Sonnik_Params held = test::QelReadBack(kSide);
    EXPECT_EQ(held.BEQ1_gain[0], -edited);
    EXPECT_EQ(held.BEQ1_gain[1], -inB);
    EXPECT_TRUE(dialogs_->Dialogs.empty()) << dialogs_->Texts().front();
}

// A drag on the response chart steps the first selected band: down lowers its gain.
TEST_F(corvane_screens_SonnikScreens, AChartDragStepsTheSelectedBand) {
    const int m = Program().ActiveMemory[kSide];
    auto* band = Find<QAbstractSlider>(bin_, "band4");
    band->setValue(-10);
    // The chart selections are shared state outside the window, so the test clears them before use
    // and again at its end.
    FitCharts().ClearSelections();
    // Indexes 3 and 5 are bands 4 and 6. With both selected, only the lower one is stepped.
    FitCharts().ChartBandSelected[3] = 1;
    FitCharts().ChartBandSelected[5] = 1;
    int lastX = 0;
    int lastY = 40;
    // The pointer goes from row 40 down to row 50, inside the rows 10 to 200. The position rises
    // from -10 to -9, so the gain falls from 10 to 9, and lastY takes the new row.
    bin_->ChartNudge(0, 50, 10, 200, lastX, lastY);
    EXPECT_EQ(lastY, 50);
    EXPECT_EQ(band->value(), -9);
    EXPECT_EQ(Find<QAbstractSlider>(bin_, "band6")->value(), -(Block().BEQ6_gain[m]));
    EXPECT_EQ(test::QelReadBack(kSide).BEQ4_gain[m], 9);
    // Slot 17 is 14 + 3, band 4. A chart drag puts the value into the array itself, without a
    // release on the slider.
    EXPECT_EQ(Program().WorkingParameters[kSide][m][17], 9);
    // Twenty rows up is still a single step: a call moves the band by one whatever the distance.
    bin_->ChartNudge(0, 30, 10, 200, lastX, lastY);
    EXPECT_EQ(band->value(), -10);
    // Outside the chart's rows nothing moves.
    bin_->ChartNudge(0, 300, 10, 200, lastX, lastY);
    EXPECT_EQ(band->value(), -10);
    // A row outside the chart leaves lastY alone too, so the next drag is measured from the last
    // row inside.
    EXPECT_EQ(lastY, 30);
    FitCharts().ClearSelections();
}

// The screens show what the instruments hold from their first show on.
TEST_F(corvane_screens_SonnikScreens, TheFirstShowLoadsWhatTheInstrumentsHold) {
    // There is no edit and no LoadControls here: the values must already stand as the fitting page
    // left them.
    for (int side : {kSideLeft, kSideRight}) {
        SCOPED_TRACE(side);
        const Sonnik_Params held = test::QelReadBack(side);
        TCtrlGenBin* screen = f_->Screen(side);
        EXPECT_EQ(Find<QAbstractSlider>(screen, "band1")->value(), -held.BEQ1_gain[0]);
        EXPECT_EQ(Find<QAbstractSlider>(screen, "band12")->value(), -held.BEQ12_gain[0]);
        EXPECT_EQ(Find<QAbstractSlider>(screen, "overallgain")->value(), held.matrix_gain[0]);
        // The threshold sliders are turned round, 6 - stored, while the bands are negated and the
        // overall gain is taken as it is.
        EXPECT_EQ(Find<QAbstractSlider>(screen, "TH_D")->value(), 6 - held.CD_threshold[0]);
        EXPECT_EQ(Label(screen, 14).toStdString(), BandText(-held.BEQ1_gain[0]));
        // The memories' parameters hold the instrument's programs.
        for (int m = 0; m < kMemories; ++m)
            EXPECT_EQ(Program().WorkingParameters[side][m][kSonnikFirstBandSlot], held.BEQ1_gain[m])
                << m;
    }
}

// An edit on the other side's screen selects that side and is kept and sent to its instrument.
TEST_F(corvane_screens_SonnikScreens, AnEditOnTheOtherSideSelectsItAndIsKept) {
    ASSERT_EQ(Program().CurrentSide, kSideRight);
    TCtrlGenBin* left = f_->Screen(kSideLeft);
    auto* band = Find<QAbstractSlider>(left, "band2");
    // Chooses a position the band does not hold, so the edit is a real change.
    const int to = band->value() == -6 ? -7 : -6;
    band->setValue(to);
    // The edit alone changes the current side; no side button was clicked.
    EXPECT_EQ(Program().CurrentSide, kSideLeft);
    EXPECT_EQ(band->value(), to);
    EXPECT_EQ(test::QelReadBack(kSideLeft).BEQ2_gain[0], -to);
    EXPECT_TRUE(dialogs_->Dialogs.empty()) << dialogs_->Texts().front();
}

// A muted instrument stays muted while the screen sends its edits.
TEST_F(corvane_screens_SonnikScreens, AMutedInstrumentStaysMutedThroughEdits) {
    // The state is set first so that a single toggle is sure to mute, as the assertion below
    // confirms.
    session_->MuteState[kSide] = 1;
    session_->ToggleMute(kSide);
    ASSERT_TRUE(right_.muted());
    Find<QAbstractSlider>(bin_, "band7")->setValue(-2);
    EXPECT_TRUE(right_.muted());
    // Loading the controls must not unmute the instrument either.
    bin_->LoadControls();
    EXPECT_TRUE(right_.muted());
    EXPECT_EQ(test::QelReadBack(kSide).BEQ7_gain[0], 2);
}

// The Sonnik auto-fit reloads the screen through the fitting window.
TEST_F(corvane_screens_SonnikScreens, AutofitShowsTheFittedBlock) {
    ProgramState& s = Program();
    for (int side : {kSideLeft, kSideRight})
        s.WorkingAudiogram[side][kindAir] = {30, 35, 40, 45, 50, 55, 60, 60, 65, 65, 70};
    // The targets come from the audiogram set above, so they are computed after it and before the
    // fit.
    session_->ComputeTargets(kSide);
    const Sonnik_Params before = Block();
    f_->AutofitSide();
    const int m = s.ActiveMemory[kSide];
    // If the fit left the block as it was, the comparisons below would hold without any reload of
    // the screen.
    ASSERT_NE(std::memcmp(&before, &Block(), sizeof before), 0) << "the fit changed nothing";
    const Sonnik_Params held = test::QelReadBack(kSide);
    for (int i = 1; i <= 12; ++i) {
        SCOPED_TRACE(i);
        const int field = (held.*kBandFields[i - 1])[m];
        EXPECT_EQ(Find<QAbstractSlider>(bin_, ("band" + std::to_string(i)).c_str())->value(),
                  -field);
        EXPECT_EQ(Label(bin_, 13 + i).toStdString(), BandText(-field));
    }
    // The mpo slider stands the same way up as its field, so there is no minus sign as for the
    // bands.
    EXPECT_EQ(Find<QAbstractSlider>(bin_, "mpo")->value(), held.MPO_level[m]);
}

TEST_F(corvane_screens_SonnikScreens, ExpandControlsShowsAndHidesTheAdvancedPages) {
    auto* pages = Find<QTabWidget>(bin_, "pg_ctrl");
    ASSERT_EQ(pages->count(), 4);
    ASSERT_TRUE(frm_->ExpandControlsChecked());
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(pages->isTabVisible(i)) << i;
    // Brings a page to the front that is about to be hidden, so that hiding it has to move the
    // screen to page 0.
    pages->setCurrentIndex(2);
    frm_->mnu_expcontrolsClick();
    ASSERT_FALSE(frm_->ExpandControlsChecked());
    // One menu click works on the screens of both sides, not only the current one.
    for (QTabWidget* p : {pages, Find<QTabWidget>(f_->Screen(kSideLeft), "pg_ctrl")}) {
        EXPECT_TRUE(p->isTabVisible(0));
        EXPECT_FALSE(p->isTabVisible(1));
        EXPECT_FALSE(p->isTabVisible(2));
        EXPECT_TRUE(p->isTabVisible(3));
        EXPECT_EQ(p->currentIndex(), 0);
    }
    frm_->mnu_expcontrolsClick();
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(pages->isTabVisible(i)) << i;
}

TEST_F(corvane_screens_SonnikScreens, ScreenshotsOfTheBinauralAndMonauralScreens) {
    road_test::Shoot(*frm_, "sonnik-binaural");
    // The two sides show different pages, so one picture covers both.
    Find<QTabWidget>(bin_, "pg_ctrl")->setCurrentIndex(1);
    Find<QTabWidget>(f_->Screen(kSideLeft), "pg_ctrl")->setCurrentIndex(2);
    road_test::Shoot(*frm_, "sonnik-binaural-equaliser-io");
    // The right side alone: the monaural view.
    TQelSonnikMon* mon = ShowMonaural();
    ASSERT_NE(mon, nullptr);
    // Each of the twelve bands shows its value text in its own label.
    const int m = Program().ActiveMemory[kSide];
    const Sonnik_Params& b = Block();
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(Label(mon, 14 + i).toStdString(), BandText(-(b.*kBandFields[i])[m])) << i;
    // The monaural twin sends its edits as the binaural screen does.
    auto* gain = Find<QAbstractSlider>(mon, "overallgain");
    // Avoids the value already held: 30, or 31 if the slider stands at 30. The label shows it
    // negated, as "-30".
    const int to = gain->value() == 30 ? 31 : 30;
    gain->setValue(to);
    EXPECT_EQ(Label(mon, 1).toStdString(), std::to_string(-to));
    EXPECT_EQ(test::QelReadBack(kSide).matrix_gain[m], to);
    Release(gain);
    EXPECT_EQ(Program().WorkingParameters[kSide][m][1], to);
    road_test::Shoot(*frm_, "sonnik-monaural");
    Find<QTabWidget>(mon, "pg_ctrl")->setCurrentIndex(1);
    road_test::Shoot(*frm_, "sonnik-monaural-io");
}

// Every stored input loads its buttons by the input table and writes back as it stands; a
// value no button stands for leaves the buttons, and the write gives theirs. Slot 0 of the
// memory takes 1 on omni; only the monaural screen sets it to 0 on telecoil.
TEST_F(corvane_screens_SonnikScreens, EveryStoredInputLoadsItsButtonsAndWritesBack) {
    const int m = Program().ActiveMemory[kSide];
    struct Row {
        std::int16_t stored;
        const char* input;
        const char* cardioid;
        std::int16_t written;
        std::int32_t slot0; // binaural, from a sentinel of 77
    };
    // Each row starts from 8 (adaptive directional, supercardioid).
    const Row rows[]{
        {0, "rb_tc", nullptr, 0, 77},         {1, "rb_omni", nullptr, 1, 1},
        {2, "rb_adm", "rb_scard", 8, 77},     {3, "rb_adm", "rb_scard", 8, 77},
        {4, "rb_fdm", "rb_card", 4, 77},      {5, "rb_fdm", "rb_scard", 5, 77},
        {6, "rb_fdm", "rb_hcard", 6, 77},     {7, "rb_adm", "rb_card", 7, 77},
        {8, "rb_adm", "rb_scard", 8, 77},     {9, "rb_adm", "rb_hcard", 9, 77},
        {10, "rb_fildm", "rb_card", 10, 77},  {11, "rb_fildm", "rb_scard", 11, 77},
        {12, "rb_fildm", "rb_hcard", 12, 77}, {13, "rb_mt", nullptr, 13, 77},
        {14, "rb_adm", "rb_scard", 8, 77},    {15, "rb_adm", "rb_scard", 8, 77},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.stored);
        // This first load puts the buttons on rb_adm and rb_scard. Rows whose stored value has no
        // button, such as 2 or 14, keep that choice and so write back 8.
        Block().input_mux[m] = 8;
        bin_->LoadControls();
        Block().input_mux[m] = r.stored;
        // Set after the first load, so any other value in slot 0 comes from the load under test.
        // On this screen only a stored 1 writes there; the rest leave 77.
        Program().WorkingParameters[kSide][m][0] = 77;
        bin_->LoadControls();
        EXPECT_TRUE(Find<QRadioButton>(bin_, r.input)->isChecked());
        if (r.cardioid) {
            EXPECT_TRUE(Find<QRadioButton>(bin_, r.cardioid)->isChecked());
        }
        EXPECT_EQ(!Find<QWidget>(bin_, "pnl_card")->isHidden(), r.cardioid != nullptr);
        EXPECT_EQ(Program().WorkingParameters[kSide][m][0], r.slot0);
        // The write builds the input from the buttons, so a 3 in the block becomes 8 here while a
        // 5 stays 5.
        bin_->WriteDeviceParameters();
        EXPECT_EQ(Block().input_mux[m], r.written);
        EXPECT_EQ(test::QelReadBack(kSide).input_mux[m], r.written);
    }
    // Choosing adaptive directional while the program holds 4 starts it on cardioid: 7.
    Block().input_mux[m] = 4;
    bin_->LoadControls();
    // The stored 4 is rb_fdm with rb_card. The new input starts from its own first value, 7 + 0.
    Find<QRadioButton>(bin_, "rb_adm")->setChecked(true);
    EXPECT_TRUE(Find<QRadioButton>(bin_, "rb_card")->isChecked());
    EXPECT_EQ(test::QelReadBack(kSide).input_mux[m], 7);

    TQelSonnikMon* mon = ShowMonaural();
    ASSERT_NE(mon, nullptr);
    // Pairs of stored input and resulting slot 0. On the monaural screen 0 is written as well as
    // 1, while 13 still leaves the sentinel.
    for (const auto& [stored, slot0] : {std::pair{0, 0}, std::pair{1, 1}, std::pair{13, 77}}) {
        SCOPED_TRACE(stored);
        Block().input_mux[m] = static_cast<std::int16_t>(stored);
        Program().WorkingParameters[kSide][m][0] = 77;
        mon->LoadControls();
        EXPECT_EQ(Program().WorkingParameters[kSide][m][0], slot0);
    }
    EXPECT_TRUE(dialogs_->Dialogs.empty()) << dialogs_->Texts().front();
}

// A wheel step or a key on a slider has no release to wait for: the parameter array takes the
// value it sent (the first field after the change, not the one before it).
TEST_F(corvane_screens_SonnikScreens, WheelAndKeyChangesReachTheParameterArray) {
    const int m = Program().ActiveMemory[kSide];
    // A reference, so each check below reads the array as it stands after the event just sent.
    const MemoryParameters& memory = Program().WorkingParameters[kSide][m];
    struct Row {
        const char* slider;
        int slot;
        int sign; // the slot holds sign x position
        int start;
    };
    // The starting points lie inside the ranges, because a slider at its end would not move for
    // some of the steps.
    for (const Row& r :
         {Row{"band3", 16, -1, -10}, Row{"overallgain", 1, 1, 20}, Row{"TH_B", 11, -1, 3}}) {
        SCOPED_TRACE(r.slider);
        auto* s = Find<QAbstractSlider>(bin_, r.slider);
        ASSERT_NE(s, nullptr);
        s->setValue(r.start);
        Release(s);
        // Slots 10 to 13 are the thresholds, which hold 6 - position: TH_B at 3 gives 6 - 3 = 3.
        // band3 at -10 gives 0 + 10 = 10.
        const int offset = r.slot >= 10 && r.slot <= 13 ? 6 : 0;
        ASSERT_EQ(memory[r.slot], offset + r.sign * r.start);
        for (int delta : {120, -120, 240}) {
            QWheelEvent wheel(QPointF(2, 2), QPointF(2, 2), QPoint(), QPoint(0, delta),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            // Taken anew for each event, as the steps build on each other. The assertion after the
            // event makes sure that the slider really moved.
            const int before = s->value();
            QApplication::sendEvent(s, &wheel);
            ASSERT_NE(s->value(), before) << delta;
            EXPECT_EQ(memory[r.slot], offset + r.sign * s->value()) << delta;
        }
        for (Qt::Key key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_PageDown}) {
            const int before = s->value();
            // Press and release are sent as a pair, as a real key stroke would, and no mouse
            // release follows.
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QApplication::sendEvent(s, &press);
            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
            QApplication::sendEvent(s, &release);
            ASSERT_NE(s->value(), before) << key;
            EXPECT_EQ(memory[r.slot], offset + r.sign * s->value()) << key;
        }
    }
    EXPECT_TRUE(dialogs_->Dialogs.empty()) << dialogs_->Texts().front();
}

// ---------------------------------------------------------------------------------------------
// A session without device access: the screens are built and every device step is left out.

class corvane_screens_SonnikScreensNoDevice : public test::MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        // Registered before the window is made, as in the other fixture, so the fitting page
        // builds the same screens.
        RegisterDeviceScreens();
        // The file has to exist before Make() and the fit click. It is left empty; only its
        // presence is set up here.
        std::ofstream(folder.Path() / kSkipDetectionFile) << "";
        Make();
        frm->resize(1100, 760);
        frm->show();
        AddSavedPatient("Smith");
    }
    void TearDown() override {
        ClearScreenCreators();
        MainWindowTest::TearDown();
    }
};

TEST_F(corvane_screens_SonnikScreensNoDevice, TheControlsWorkWithoutADevice) {
    // No search fills in the selections here, so both sides are set by hand to the circuit that
    // leads to this screen.
    Program().Record.Selection[kSideLeft] = SideSelection{1, 1, kSonnikCircuit};
    Program().Record.Selection[kSideRight] = SideSelection{1, 1, kSonnikCircuit};
    frm->btn_fitClick();
    TFittingFrm* f = frm->FittingPage();
    ASSERT_NE(f, nullptr);
    // With no device, the calls below must do their screen part and pass over every step that
    // would need an instrument.
    ASSERT_EQ(f->Device(), nullptr);
    auto* screen = dynamic_cast<TQelSonnikBin*>(f->Screen(kSideRight));
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(screen->isVisible());
    auto* band = screen->findChild<QAbstractSlider*>("band1");
    ASSERT_NE(band, nullptr);
    band->setValue(-5);
    // Here the label shows the position itself; the text used with an instrument, BandText(-5),
    // would be -30.
    EXPECT_EQ(screen->findChild<QLabel*>("lbl14")->text(), "-5");
    screen->findChild<QRadioButton*>("rb_adm")->setChecked(true);
    EXPECT_TRUE(screen->findChild<QRadioButton*>("rb_card")->isChecked());
    screen->findChild<QCheckBox*>("cb_fb")->setChecked(true);
    screen->LoadControls();
    screen->WriteDeviceParameters();
    int lastX = 0;
    int lastY = 0;
    FitCharts().ChartBandSelected[0] = 1;
    // Row 5 lies inside 0 to 10 and below the last row 0, so the band steps from -5 to -4 with no
    // instrument to send to.
    screen->ChartNudge(0, 5, 0, 10, lastX, lastY);
    FitCharts().ClearSelections();
    EXPECT_EQ(band->value(), -4);
    // The loading mark must be down again after LoadControls, also when there was no device to
    // load from.
    EXPECT_FALSE(Program().ScreenLoading);
    road_test::Shoot(*frm, "sonnik-no-device");
}

} // namespace
} // namespace corvane
