// The fitting page's main road as a user takes it, offscreen, through the real product
// libraries, the fitting-formula module and the virtual devices, on the virtual clock: a
// patient is chosen, the fitting page detects two virtual KX2160s behind the virtual USB box,
// the top panels show their charts, a memory is switched, the advisor applies a shift, autofit
// runs, undo undoes, the memory manager copies a memory and write-both burns the memories into
// the instruments. And the same page with no hardware, through simulation.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QRadioButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "../../../programmers/vrlusb/tests/fixture.h"
#include "brovik_product.h"
#include "datamodule.h"
#include "device_screens.h"
#include "device_session.h"
#include "fit_top_panels.h"
#include "fitting_charts.h"
#include "fitting_road_steps.h"
#include "fittingfrm.h"
#include "fixture.h"
#include "memory_manager.h"
#include "product_access.h"
#include "product_readback.h"
#include "recording_sonnik.h"
#include "scripted_dialogs.h"
#include "ui/mainfrm.h"
#include "virtualcontrollers/word_fields.h"
#include "waitfrm_.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using road_test::FindNode;
using road_test::WhenOpen;
using simcontrollers::KM7049Config;
using simcontrollers::Page;
using simcontrollers::VirtualKM7049;

// Positions of two KX2160 parameters: a threshold and a compression ratio.
constexpr int kLth3 = 2;
constexpr int kCr2 = 14;
constexpr SideSelection kKX2160{1, 1, 1};
const std::array<std::int32_t, kAudiogramFrequencies> kHearingLoss{30, 35, 40, 45, 50, 55,
                                                                   60, 60, 65, 65, 70};

KM7049Config Kx2160(std::uint32_t serial) {
    KM7049Config c;
    c.identity.hybrid = 4;
    c.identity.serial = serial;
    c.identity.library = 127;
    c.identity.man = 1;
    c.identity.product = 0;
    c.valid = {true, true, true, true};
    return c;
}

class corvane_session_FittingMainRoad : public vrlusb_test::Rig {
protected:
    void SetUp() override {
        Rig::SetUp();
        for (const char* lib :
             {"libCorvaneKX2160.so", "libCorvaneKX2112demo.so", "libAudimorCrest.so"}) {
            const auto r = RegsvrInStore({testsupport::BinDir() + "/" + lib});
            ASSERT_EQ(r.exit, 0) << lib << ": " << r.err;
        }
        RegisterDeviceScreens(); // the program's own screens
        Program() = ProgramState{};
        SetMessageDlgHandler(nullptr);
        test::CopyProgramData(program_.Path());
    }
    void TearDown() override {
        frm_.reset();
        Twaitfrm::CloseIfOpen();
        SetMessageDlgHandler(nullptr);
        Rig::TearDown();
        box_.reset();
        left_.reset();
        right_.reset();
    }
    void AttachInstruments() {
        for (auto* chip : {&left_, &right_}) {
            chip->emplace(Kx2160(chip == &left_ ? 111 : 222));
            // the factory's master clock and sampling bit (see the product access tests)
            Page identity = (*chip)->rom(simcontrollers::kIdentityPage);
            simcontrollers::words::SetField(identity, 130, 145, 2048);
            (*chip)->set_rom(simcontrollers::kIdentityPage, identity);
            Page config = (*chip)->rom(simcontrollers::kValidityPage);
            simcontrollers::words::SetField(config, 162, 162, 1);
            (*chip)->set_rom(simcontrollers::kValidityPage, config);
        }
        box_ = AddBox(&*left_, &*right_);
    }
    // The main window at the size it is made with (the one a professional gets), unless
    // keepSize is false.
    void MakeWindow(bool keepSize = false) {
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
        if (!keepSize)
            frm_->resize(1100, 760);
        frm_->show();
        frm_->FormActivate();
    }
    // A new patient saved on the patient page, with a hearing loss on both ears.
    void ChoosePatient() {
        Tdm& dm = frm_->Dm();
        if (!frm_->PatientPage())
            frm_->btn_PIClick();
        if (!Program().NewPatientPending)
            frm_->btn_addClick();
        dm.newclient_.FieldByName("lastname").SetAsString("Smith");
        frm_->btn_saveClick();
        ProgramState& s = Program();
        s.Record.Selection = {kKX2160, kKX2160};
        for (int side : {kSideLeft, kSideRight})
            s.WorkingAudiogram[side][kindAir] = kHearingLoss;
    }
    // The value memory m of a side holds in its instrument at position i.
    LONG ReadBack(int side, int m, LONG i) {
        ComPtr<ICore> core = New<ICore>("Brovik.Core2");
        return session_test::ReadBackValue(core.get(), session_->Devices().BrovikProgrammer.get(),
                                           brovik::Ear(side), m, i);
    }
    static int Points(const ChartSlot& slot) {
        int n = 0;
        for (charts::Series* s : slot.Response)
            n += s ? s->Count() : 0;
        return n;
    }
    static int IoPoints(const ChartSlot& slot) {
        int n = 0;
        for (charts::Series* s : slot.InputOutput)
            n += s ? s->Count() : 0;
        return n;
    }
    void Shoot(const char* name) {
        frm_->UpdateToolbar();
        QCoreApplication::processEvents();
        const fs::path shots = testsupport::TestDir() / "screenshots";
        fs::create_directories(shots);
        const fs::path file = shots / (std::string("Corvane_FS-") + name + ".png");
        ASSERT_TRUE(frm_->grab().save(QString::fromStdString(testsupport::PartFile(file)), "PNG"));
        fs::rename(testsupport::PartFile(file), file);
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

TEST_F(corvane_session_FittingMainRoad, TwoKX2160sBehindTheUsbBox) {
    AttachInstruments();
    MakeWindow();
    ChoosePatient();
    ProgramState& s = Program();
    s.ProgrammerChoice = 5;

    // The fitting page detects and reads both sides.
    frm_->btn_fitClick();
    TFittingFrm* f = frm_->FittingPage();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(s.DeviceKind, (std::array<std::int32_t, 2>{dkBrovik, dkBrovik}));
    EXPECT_TRUE(dialogs_->Dialogs.empty()) << dialogs_->Texts().front();
    // Both instruments can be muted.
    for (const char* mute : {"btn_muteL", "btn_muteR"})
        EXPECT_TRUE(frm_->findChild<QWidget*>(mute)->isEnabled()) << mute;
    EXPECT_EQ(Twaitfrm::Instance(), nullptr);
    for (int side : {kSideLeft, kSideRight}) {
        SCOPED_TRACE(side);
        ASSERT_NE(f->TopBin(side), nullptr);
        ASSERT_NE(f->Screen(side), nullptr);
        const ChartSlot& slot = FitCharts().ChartTargets[ChartSlotIndex(0, side)];
        EXPECT_GT(Points(slot), 0);
        f->TopBin(side)->Pages()->setCurrentIndex(1); // the input-output page
        EXPECT_GT(IoPoints(slot), 0);
        f->TopBin(side)->Pages()->setCurrentIndex(0);
        // The audiogram chart shows the side's thresholds.
        int thresholds = 0;
        for (charts::Series* series : f->TopBin(side)->AudioChart()->AllSeries())
            thresholds += series->Count();
        EXPECT_GT(thresholds, 0);
        EXPECT_GT(session_->Targets().GainTargets[side][1][5], 0);
    }
    Shoot("fitting-road-binaural");

    // A memory switched on the left panel: the instrument follows and the wait window goes.
    const int highest = s.WorkingParameters[kSideLeft][0][kHighestActiveSlot];
    ASSERT_GE(highest, 1);
    QRadioButton* memoryB = f->TopBin(kSideLeft)->MemoryButton(1);
    ASSERT_FALSE(memoryB->isHidden());
    memoryB->click();
    EXPECT_EQ(s.CurrentSide, kSideLeft);
    EXPECT_EQ(s.ActiveMemory[kSideLeft], 1);
    EXPECT_EQ(Twaitfrm::Instance(), nullptr);
    EXPECT_TRUE(dialogs_->Dialogs.empty()) << dialogs_->Texts().front();

    // The advisor applies a shift: the left memory B is refitted.
    const MemoryParameters beforeAdvisor = s.WorkingParameters[kSideLeft][1];
    WhenOpen<QDialog>([](QDialog& w) {
        ASSERT_EQ(w.objectName(), "fitwiz");
        auto* tree = w.findChild<QTreeWidget*>("tv_");
        ASSERT_NE(tree, nullptr);
        QTreeWidgetItem* node = FindNode(tree, {"Loudness", "Soft sounds", "Too soft"});
        ASSERT_NE(node, nullptr);
        tree->setCurrentItem(node);
        w.findChild<QToolButton*>("btn_apply")->click();
        w.accept();
    });
    f->ShowAdvisor();
    EXPECT_FALSE(f->AdvisorOpen());
    EXPECT_NE(s.WorkingParameters[kSideLeft][1], beforeAdvisor);
    EXPECT_TRUE(s.Dirty);

    // Autofit to the plain targets, then undo steps back to the advisor's fit.
    const MemoryParameters afterAdvisor = s.WorkingParameters[kSideLeft][1];
    const auto targets = session_->Targets().GainTargets;
    f->AutofitSide();
    EXPECT_EQ(session_->Targets().GainTargets, targets);
    EXPECT_NE(s.WorkingParameters[kSideLeft][1], afterAdvisor);
    EXPECT_TRUE(f->TopBin(kSideLeft)->UndoButton()->isEnabled());
    f->UndoStep();
    EXPECT_EQ(s.WorkingParameters[kSideLeft][1], afterAdvisor);
    EXPECT_TRUE(dialogs_->Dialogs.empty()) << dialogs_->Texts().front();

    // The memory manager copies memory B into memory C of the left side.
    WhenOpen<TManageMemsFrm>([](TManageMemsFrm& m) {
        m.Pages()->setCurrentIndex(TManageMemsFrm::pgCopy);
        m.CopyFrom(1)->setChecked(true);
        m.rb_copyClick(1);
        m.CopyTo(2)->setChecked(true);
        m.cb_cClick();
        m.btn_applyClick();
    });
    f->TopBin(kSideLeft)->MemoryManagerButton()->click();
    EXPECT_EQ(s.WorkingParameters[kSideLeft][2], s.WorkingParameters[kSideLeft][1]);

    // Write-both burns what the arrays hold into the instruments.
    s.WorkingParameters[kSideRight][0][kCr2] = 11;
    session_->TransferProductParameters(kSideRight, 0, kToProduct);
    s.ProgramAll = 1;
    frm_->mnu_writebothClick();
    EXPECT_TRUE(dialogs_->Dialogs.empty()) << dialogs_->Texts().front();
    for (int m : {1, 2}) {
        SCOPED_TRACE(m);
        EXPECT_EQ(ReadBack(kSideLeft, m, kLth3), s.WorkingParameters[kSideLeft][m][kLth3]);
        EXPECT_EQ(ReadBack(kSideLeft, m, kCr2), s.WorkingParameters[kSideLeft][m][kCr2]);
    }
    EXPECT_EQ(ReadBack(kSideRight, 0, kCr2), 11);
}

TEST_F(corvane_session_FittingMainRoad, TheSamePageWithNoHardwareRunsInSimulation) {
    MakeWindow();
    ChoosePatient();
    ProgramState& s = Program();
    // No box: the detection is skipped by the flag file, the sides run in simulation.
    std::ofstream(program_.Path() / kSkipDetectionFile) << "";
    frm_->btn_fitClick();
    TFittingFrm* f = frm_->FittingPage();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(s.DeviceKind, (std::array<std::int32_t, 2>{dkNone, dkNone}));
    for (int side : {kSideLeft, kSideRight}) {
        SCOPED_TRACE(side);
        ASSERT_NE(session_->Side(side).Product, nullptr);
        ASSERT_NE(f->TopBin(side), nullptr);
        EXPECT_FALSE(f->TopBin(side)->SimulationLabel()->isHidden());
        EXPECT_GT(Points(FitCharts().ChartTargets[ChartSlotIndex(0, side)]), 0);
    }
    s.CurrentSide = kSideRight;
    // The memory as it stands before the fit is the first step of its history.
    session_->PushUndoSnapshot(kSideRight);
    const MemoryParameters before = s.WorkingParameters[kSideRight][0];
    f->AutofitSide();
    EXPECT_NE(s.WorkingParameters[kSideRight][0], before);
    f->UndoStep();
    EXPECT_EQ(s.WorkingParameters[kSideRight][0], before);
    EXPECT_TRUE(dialogs_->Dialogs.empty()) << dialogs_->Texts().front();
    for (int side : {kSideLeft, kSideRight}) {
        SCOPED_TRACE(side);
        // The memory the fit started from is the simulated product's own: reading the product
        // back changes nothing.
        const MemoryParameters held = s.WorkingParameters[side][0];
        session_->TransferProductParameters(side, 0, kToArray);
        EXPECT_EQ(s.WorkingParameters[side][0], held);
        s.WorkingParameters[side][0] = held;
        // What the panel draws lies within its chart's level axis.
        const ChartSlot& slot = FitCharts().ChartTargets[ChartSlotIndex(0, side)];
        ASSERT_NE(slot.RespChart, nullptr);
        const charts::Axis& level = slot.RespChart->GetAxis(charts::AxisId::Left);
        for (const charts::Series* series : slot.Response) {
            ASSERT_NE(series, nullptr);
            ASSERT_GT(series->Count(), 0);
            int inside = 0;
            for (const charts::SeriesPoint& p : series->Points())
                inside += p.Y >= level.Minimum && p.Y <= level.Maximum ? 1 : 0;
            EXPECT_GT(inside, series->Count() / 2) << series->Name().toStdString();
        }
    }
    Shoot("fitting-road-simulation");

    // One side alone: the monaural view, its panel drawn for that side.
    frm_->btn_PIClick();
    s.Record.Selection[kSideLeft] = SideSelection{};
    frm_->btn_fitClick();
    f = frm_->FittingPage();
    ASSERT_TRUE(s.MonauralView);
    ASSERT_NE(f->TopMono(), nullptr);
    EXPECT_FALSE(f->TopMono()->isHidden());
    EXPECT_EQ(f->TopMono()->ShownSide(), kSideRight);
    ASSERT_NE(f->MonScreen(kSideRight), nullptr);
    EXPECT_FALSE(f->MonScreen(kSideRight)->isHidden());
    EXPECT_GT(Points(FitCharts().ChartTargets[ChartSlotIndex(1, kSideRight)]), 0);
    Shoot("fitting-road-monaural");
}

// Every caption of a panel's top row at its full text width: labels by their text, radio
// buttons by their text beside the indicator. The product text may be cut.
void ExpectCaptionsWhole(TFitTopPanel& panel) {
    auto* row = panel.findChild<QFrame*>("sPanel1");
    ASSERT_NE(row, nullptr);
    int captions = 0;
    for (QLabel* label : row->findChildren<QLabel*>()) {
        if (label == panel.ProductLabel() || label->isHidden() || label->text().isEmpty())
            continue;
        SCOPED_TRACE(label->objectName().toStdString() + " \"" + label->text().toStdString() +
                     "\"");
        const int margins = 2 * label->margin() + label->contentsMargins().left() +
                            label->contentsMargins().right();
        EXPECT_GE(label->width(),
                  QFontMetrics(label->font()).horizontalAdvance(label->text()) + margins);
        ++captions;
    }
    for (QRadioButton* b : row->findChildren<QRadioButton*>()) {
        if (b->isHidden())
            continue;
        SCOPED_TRACE(b->objectName().toStdString() + " \"" + b->text().toStdString() + "\"");
        const int indicator =
            b->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, b) +
            b->style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, b);
        EXPECT_GE(b->width(), QFontMetrics(b->font()).horizontalAdvance(b->text()) + indicator);
        ++captions;
    }
    EXPECT_GE(captions, 6); // "Memory", A to D and the "autofit to" caption at least
    // Nothing of the row lies outside the panel; only the product text may give up all its room.
    for (QWidget* w : row->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (w->isHidden() || w == panel.ProductLabel())
            continue;
        SCOPED_TRACE(w->objectName().toStdString());
        EXPECT_LE(w->geometry().right(), row->contentsRect().right());
        EXPECT_GT(w->width(), 0);
    }
}

// In simulation (the "simulation" caption shown too, the tightest row) and in both views.
TEST_F(corvane_session_FittingMainRoad, TopPanelCaptionsShowWholeAtTheMainWindowsOwnSize) {
    MakeWindow(true);
    ChoosePatient();
    ProgramState& s = Program();
    std::ofstream(program_.Path() / kSkipDetectionFile) << "";
    frm_->btn_fitClick();
    TFittingFrm* f = frm_->FittingPage();
    ASSERT_NE(f, nullptr);
    QCoreApplication::processEvents();
    for (int side : {kSideRight, kSideLeft}) {
        SCOPED_TRACE(side);
        ASSERT_NE(f->TopBin(side), nullptr);
        ASSERT_FALSE(f->TopBin(side)->SimulationLabel()->isHidden());
        ExpectCaptionsWhole(*f->TopBin(side));
    }
    Shoot("fitting-captions-binaural");

    // One side alone: the monaural view.
    s.CurrentSide = kSideRight;
    frm_->btn_PIClick();
    s.Record.Selection[kSideLeft] = SideSelection{};
    s.Record.Selection[kSideRight] = kKX2160;
    frm_->btn_fitClick();
    f = frm_->FittingPage();
    ASSERT_TRUE(s.MonauralView);
    ASSERT_NE(f->TopMono(), nullptr);
    QCoreApplication::processEvents();
    ExpectCaptionsWhole(*f->TopMono());
    Shoot("fitting-captions-monaural");
}

} // namespace
} // namespace corvane
