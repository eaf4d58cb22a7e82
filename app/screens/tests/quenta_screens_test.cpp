// The Quenta screens of a Pelagon side in the fitting window of the main window, offscreen,
// against the virtual Pelagon chip through the real SDK libraries (HAL, session, modules, the
// stimulus module and its PSL) and the prediction library, on the virtual clock.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <chrono>
#include <filesystem>
#include <memory>

#include "device_screens.h"
#include "device_session.h"
#include "fitting_road_steps.h"
#include "fittingfrm.h"
#include "modules/quenta/quenta_module.h"
#include "pelagon/stimulus_tones.h"
#include "prediction.h"
#include "quenta_screens.h"
#include "scripted_dialogs.h"
#include "sdk_rig.h"
#include "ui/mainfrm.h"
#include "waitfrm_.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

const std::array<std::int32_t, kAudiogramFrequencies> kHearingLoss{30, 35, 40, 45, 50, 55,
                                                                   60, 60, 65, 65, 70};
constexpr int kLeft = kSideLeft;
// The parameter array keeps the prediction rows from slot 30 on, ten channels a row.
constexpr int kPredictionSlot = 30;

class QuentaScreens : public access_test::SdkAccessRig {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SdkAccessRig::SetUp());
        for (const char* lib :
             {"libMarlixStimulusModule.so", "libMarlixPelagonStimulusModulePsl.so"}) {
            const auto r = RegsvrInStore({testsupport::BinDir() + "/" + lib});
            ASSERT_EQ(r.exit, 0) << lib << ": " << r.err;
        }
        // The instrument's firmware carries the stimulus generator as well, and its receiver
        // is calibrated to play the in-situ levels (50 to 120 dB).
        firmware_.modules.push_back({0x300, 0x101});
        firmware_.calibration = simpelagon::CalibrationTable({{1, simpelagon::Words(32, -80)},
                                                              {2, simpelagon::Words(32, 4)},
                                                              {3, {2}},
                                                              {4, {1}},
                                                              {5, {0}},
                                                              {6, {0}},
                                                              {7, {4}}});
        dsp_.set_config(firmware_);
        tones_.Attach(pelagon_);
        // The window brings its own session and data module.
        session_.reset();
        dm_.reset();
        fs::copy_file(fs::path(testsupport::BinDir()) / kQuentaPredictFile,
                      folder_.Path() / kQuentaPredictFile);
        Program() = ProgramState{};
        SetMessageDlgHandler(nullptr);
        RegisterDeviceScreens();
        ASSERT_NO_FATAL_FAILURE(OpenFittingPage());
    }
    void TearDown() override {
        frm_.reset();
        Twaitfrm::CloseIfOpen();
        SetMessageDlgHandler(nullptr);
        ClearScreenCreators();
        QuentaTakeOverViewState() = {};
        SdkAccessRig::TearDown();
    }

    // A patient with a hearing loss, the SDK instrument on the left and a Pelagon side without
    // an instrument on the right; the fitting page detects and shows both.
    void OpenFittingPage() {
        auto s = std::make_unique<DeviceSession>(Program());
        device_ = s.get();
        auto d = std::make_unique<test::ScriptedDialogs>();
        dialogs_ = d.get();
        s->SetDialogs(std::move(d));
        s->SetSonnikFunctions(sonnik_.Wrap());
        MainFrmParts parts;
        parts.ProgramFolder = folder_.Path().string() + "/";
        parts.Session = std::move(s);
        parts.ShowSplash = [](TMainFrm&) {};
        frm_ = std::make_unique<TMainFrm>(std::move(parts));
        frm_->resize(1100, 760);
        frm_->show();
        frm_->FormActivate();
        if (!frm_->PatientPage())
            frm_->btn_PIClick();
        if (!Program().NewPatientPending)
            frm_->btn_addClick();
        frm_->Dm().newclient_.FieldByName("lastname").SetAsString("Smith");
        frm_->btn_saveClick();
        ProgramState& st = Program();
        for (int side : {kSideLeft, kSideRight})
            st.WorkingAudiogram[side][kindAir] = kHearingLoss;
        st.Record.Selection[kSideLeft] = {1, 1, kSdkCircuit};
        // The right side's model has an open vent.
        st.Record.Selection[kSideRight] = {7, 1, kSdkCircuit};
        st.ProgrammerChoice = 6;
        st.FeatureSwitches[12] = true; // both views are built
        frm_->btn_fitClick();
        fit_ = frm_->FittingPage();
        ASSERT_NE(fit_, nullptr);
        ASSERT_EQ(st.DeviceKind[kLeft], dkMarlix) << FirstText();
        screen_ = dynamic_cast<TfQuenta*>(fit_->SdkScreen(kLeft));
        ASSERT_NE(screen_, nullptr);
        ASSERT_TRUE(screen_->isVisible());
        dialogs_->Dialogs.clear();
    }

    std::string FirstText() const {
        return dialogs_->Dialogs.empty() ? std::string() : dialogs_->Texts().front();
    }
    const FittingPrediction& Prediction() const { return device_->Targets().Predictions[kLeft]; }
    float& Insitu(int channel) {
        return device_->Prediction().InsituPrediction[kLeft][static_cast<std::size_t>(channel)];
    }
    static std::vector<double> Ys(const charts::Series& s) {
        std::vector<double> ys;
        for (const charts::SeriesPoint& p : s.Points())
            ys.push_back(p.Y);
        return ys;
    }
    static charts::Series& Named(charts::Chart* chart, const char* name) {
        charts::Series* s = chart->FindSeries(name);
        EXPECT_NE(s, nullptr) << name;
        return *s;
    }
    static void ShowPage(TQuentaScreenBase& screen, QWidget* page) {
        QTabBar* bar = screen.Pages()->tabBar();
        const int i = screen.Pages()->indexOf(page);
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(i).center());
        QCoreApplication::processEvents();
    }
    // Holds the step button for ms on the virtual clock.
    void HoldStep(TQuentaScreenBase& screen, int button, int ms) {
        QToolButton* b = screen.StepButton(button);
        ASSERT_TRUE(b->isEnabled());
        QTest::mousePress(b, Qt::LeftButton);
        timing::sleep_for(milliseconds(ms));
        screen.Timer1Timer();
        QTest::mouseRelease(b, Qt::LeftButton);
        EXPECT_FALSE(screen.Timer1()->isActive());
    }
    void UntickAll(TQuentaScreenBase& screen) {
        screen.FitAllBox()->setChecked(true);
        screen.FitAllBox()->setChecked(false);
    }
    // A channel bar as the user moves it: pressed, moved, released.
    static void Drag(TQuentaScreenBase& screen, int channel, int position) {
        screen.sld_isMouseDown(channel);
        screen.InsituBar(channel)->setValue(position);
        screen.sld_insituMouseUp();
    }
    void Shoot(const std::string& name) { road_test::Shoot(*frm_, name); }

    simpelagon::StimulusTones tones_{dsp_};
    std::unique_ptr<TMainFrm> frm_;
    DeviceSession* device_ = nullptr;
    test::ScriptedDialogs* dialogs_ = nullptr;
    TFittingFrm* fit_ = nullptr;
    TfQuenta* screen_ = nullptr;
};

TEST_F(QuentaScreens, TheTargetsPageShowsThePredictedCurvesOfEachView) {
    TfQuenta& q = *screen_;
    EXPECT_EQ(q.Pages()->currentWidget(), q.InsituPage());
    EXPECT_EQ(Program().ActiveMemory[kLeft], 0);
    Shoot("quenta-binaural-insitu");
    ShowPage(q, q.TargetsPage());
    ASSERT_EQ(q.Pages()->currentWidget(), q.TargetsPage());
    const FittingPrediction& p = Prediction();
    struct Curve {
        const char* line;
        const char* dots;
        QuentaPointKind kind;
        int row;
    };
    for (const Curve& c : {Curve{"lsMaxOutput", "lsMaxOutputDots", qpMaxOutput, prMaxOutput},
                           Curve{"lsComfort", "lsComfortDots", qpComfort, prComfort},
                           Curve{"lsMaxGain", "lsMaxGainDots", qpMaxGain, prMaxGain}}) {
        SCOPED_TRACE(c.line);
        const charts::Series& line = Named(q.TargetsChart(), c.line);
        ASSERT_EQ(line.Count(), 9);
        // Shown without take-over: every point is selected.
        EXPECT_EQ(Named(q.TargetsChart(), c.dots).Count(), 9);
        for (int ch = 1; ch <= 9; ++ch) {
            const double predicted =
                p[static_cast<std::size_t>(c.row)][static_cast<std::size_t>(ch)];
            EXPECT_EQ(line.Points()[static_cast<std::size_t>(ch - 1)].X, ch);
            EXPECT_DOUBLE_EQ(line.Points()[static_cast<std::size_t>(ch - 1)].Y, predicted);
            EXPECT_EQ(q.ValueEdit(c.kind, ch)->text().toInt(), std::lround(predicted));
            EXPECT_TRUE(q.TargetBox(c.kind, ch)->isChecked());
        }
    }
    // The curves keep their order: output above comfort above gain, within the limits.
    for (int ch = 1; ch <= 9; ++ch) {
        SCOPED_TRACE(ch);
        EXPECT_GE(p[prMaxOutput][ch] - p[prComfort][ch], kComfortMargin);
        EXPECT_GT(p[prComfort][ch], p[prMaxGain][ch]);
        EXPECT_GT(p[prMaxGain][ch], 0);
        EXPECT_LE(p[prMaxOutput][ch], device_->Targets().OutputLimits[kLeft][ch]);
    }
    Shoot("quenta-binaural-targets");
    ShowPage(q, q.Pages()->widget(2));
    Shoot("quenta-binaural-inputs");
    ShowPage(q, q.Pages()->widget(3));
    Shoot("quenta-binaural-beeps");

    // The right side has no instrument: its screen says so and offers no write.
    auto* right = dynamic_cast<TfQuenta*>(fit_->SdkScreen(kSideRight));
    ASSERT_NE(right, nullptr);
    EXPECT_TRUE(right->findChild<QLabel*>("lbl_sim")->isVisibleTo(right));
    EXPECT_FALSE(q.findChild<QLabel*>("lbl_sim")->isVisibleTo(&q));
    EXPECT_FALSE(right->findChild<QToolButton*>("btn_write")->isEnabled());
    // Its open vent leaves channels 3 and 4 out of the in-situ page.
    EXPECT_EQ(device_->Prediction().VentSize(kSideRight), kOpenVent);
    EXPECT_EQ(Named(right->InsituChart(), "lsComfortIS").Count(), 4);
    for (int ch = 3; ch <= 8; ++ch) {
        EXPECT_EQ(right->InsituBar(ch)->isVisibleTo(right), ch >= 5) << ch;
        EXPECT_EQ(right->TargetBox(qpInsitu, ch)->isVisibleTo(right), ch >= 5) << ch;
    }
    EXPECT_EQ(Named(q.InsituChart(), "lsComfortIS").Count(), 6);
    // Right side at the left edge, the left side beside it.
    EXPECT_EQ(right->x(), 0);
    EXPECT_EQ(q.x(), right->width());

    // The monaural view takes the binaural screen's selection and page over.
    UntickAll(q);
    q.TargetBox(qpComfort, 4)->setChecked(true);
    q.TargetBox(qpMaxGain, 7)->setChecked(true);
    ShowPage(q, q.Pages()->widget(2));
    // The view switch as the fitting window makes it: the binaural screen hidden, the
    // monaural one shown.
    auto* mon = dynamic_cast<TfQuentaMon*>(fit_->SdkMonScreen(kLeft));
    ASSERT_NE(mon, nullptr);
    Program().MonauralView = true;
    right->hide();
    q.hide();
    mon->show();
    QCoreApplication::processEvents();
    ASSERT_TRUE(mon->isVisible());
    EXPECT_FALSE(q.isVisible());
    EXPECT_EQ(mon->Pages()->currentIndex(), 1); // the inputs page
    for (QuentaPointKind kind : {qpMaxOutput, qpComfort, qpMaxGain})
        for (int ch = 1; ch <= 9; ++ch)
            EXPECT_EQ(mon->Ticked(kind, ch), q.Ticked(kind, ch)) << kind << " " << ch;
    EXPECT_EQ(Named(mon->TargetsChart(), "lsMaxOutput").Count(), 9);
    EXPECT_EQ(Named(mon->InsituChart(), "lsComfortIS").Count(), 6);
    Shoot("quenta-monaural-inputs");
    mon->Pages()->setCurrentIndex(0);
    Shoot("quenta-monaural-targets");
    mon->Pages()->setCurrentIndex(2);
    Shoot("quenta-monaural-beeps");

    // Resized by the main window's factors: the size by their ratio, once.
    const QSize size = mon->size();
    mon->FormResize({.Vertical = 1.25, .Horizontal = 1.5});
    EXPECT_EQ(mon->size(),
              QSize(std::lround(size.width() * 1.5), std::lround(size.height() * 1.25)));
    EXPECT_EQ(mon->Factors().Horizontal, 1.5);
    EXPECT_TRUE(dialogs_->Dialogs.empty()) << FirstText();
}

TEST_F(QuentaScreens, HoldingAStepButtonMovesTheTickedPointsOneDecibelPerInterval) {
    TfQuenta& q = *screen_;
    ShowPage(q, q.TargetsPage());
    UntickAll(q);
    q.TargetBox(qpMaxGain, 4)->setChecked(true);
    q.TargetBox(qpMaxGain, 6)->setChecked(true);
    const FittingPrediction before = Prediction();
    UndoHistory& undo = device_->Undo();
    const int undoAt = undo.Position(kLeft, 0, 0);

    // Held for 230 ms: three steps down (at 75, 150 and 225 ms).
    ASSERT_NO_FATAL_FAILURE(HoldStep(q, 8, 230));
    for (int ch = 1; ch <= 9; ++ch) {
        SCOPED_TRACE(ch);
        const bool ticked = ch == 4 || ch == 6;
        EXPECT_EQ(Prediction()[prMaxGain][ch], before[prMaxGain][ch] - (ticked ? 3 : 0));
        EXPECT_EQ(Prediction()[prComfort][ch], before[prComfort][ch]);
        EXPECT_EQ(q.ValueEdit(qpMaxGain, ch)->text().toInt(),
                  std::lround(before[prMaxGain][ch]) - (ticked ? 3 : 0));
    }
    // The slots, the Quenta module of the active profile, the undo history follow.
    const MemoryParameters& memoryA = Program().WorkingParameters[kLeft][0];
    EXPECT_EQ(memoryA[kPredictionSlot + prMaxGain * 10 + 4], std::lround(before[prMaxGain][4]) - 3);
    ComPtr<IHearingData> gains;
    ASSERT_EQ(device_->Sdk().QuentaModule(kLeft, 0)->get_MaximumGains(gains.put()), S_OK);
    LONG gain4 = 0;
    ASSERT_EQ(gains->get_Items(4, &gain4), S_OK);
    EXPECT_EQ(gain4, std::lround(before[prMaxGain][4]) - 3);
    EXPECT_EQ(undo.Position(kLeft, 0, 0), undoAt + 1);
    QToolButton* undoButton = q.findChild<QToolButton*>("btn_undo");
    EXPECT_TRUE(undoButton->isEnabled());

    // Released within the interval: no value changes, the live write still runs (the
    // device, unmuted, gets the profile made live) and undo records nothing new.
    device_->MuteState[kLeft] = 0;
    const int activations = dsp_.activations();
    const FittingPrediction held = Prediction();
    ASSERT_NO_FATAL_FAILURE(HoldStep(q, 7, 74));
    EXPECT_EQ(Prediction(), held);
    EXPECT_EQ(dsp_.activations(), activations + 1);
    EXPECT_FALSE(dsp_.muted());
    EXPECT_EQ(undo.Position(kLeft, 0, 0), undoAt + 1);

    // All three curves of channel 2 together, two steps up: maximum output first, so the
    // comfort step finds the room it needs.
    UntickAll(q);
    for (QuentaPointKind kind : {qpMaxOutput, qpComfort, qpMaxGain})
        q.TargetBox(kind, 2)->setChecked(true);
    const FittingPrediction two = Prediction();
    ASSERT_NO_FATAL_FAILURE(HoldStep(q, 1, 150));
    // Maximum output stays at most 15 dB above comfort, so it follows comfort one step behind.
    ASSERT_EQ(two[prMaxOutput][2] - two[prComfort][2], 15);
    EXPECT_EQ(Prediction()[prMaxOutput][2], two[prMaxOutput][2] + 1);
    EXPECT_EQ(Prediction()[prComfort][2], two[prComfort][2] + 2);
    EXPECT_EQ(Prediction()[prMaxGain][2], two[prMaxGain][2] + 2);

    // Undo steps back to before the run.
    Program().CurrentSide = kLeft;
    undoButton->click();
    EXPECT_EQ(Prediction()[prMaxOutput][2], two[prMaxOutput][2]);
    EXPECT_EQ(q.ValueEdit(qpMaxOutput, 2)->text().toInt(), std::lround(two[prMaxOutput][2]));
    EXPECT_TRUE(dialogs_->Dialogs.empty()) << FirstText();
}

TEST_F(QuentaScreens, StepButtonsAndAllBoxesFollowTheTicks) {
    TfQuenta& q = *screen_;
    ShowPage(q, q.TargetsPage());
    struct Tick {
        QuentaPointKind kind;
        int channel; // 0: all nine
        bool on;
        bool viaEdit = false;
    };
    struct Row {
        const char* name;
        std::vector<Tick> ticks;
        // btn_1 - btn_8 enabled.
        std::array<bool, 8> enabled;
        std::array<bool, 3> allBoxes;
        bool fitAll;
    };
    const Row rows[] = {
        {"nothing ticked", {}, {}, {}, false},
        {"one maximum output box",
         {{qpMaxOutput, 3, true}},
         {true, true, true, true, false, false, false, false},
         {},
         false},
        {"one gain value clicked",
         {{qpMaxGain, 5, true, true}},
         {true, true, false, false, false, false, true, true},
         {},
         false},
        {"nine comfort boxes",
         {{qpComfort, 0, true}},
         {true, true, false, false, true, true, false, false},
         {false, true, false},
         false},
        {"every box",
         {{qpMaxOutput, 0, true}, {qpComfort, 0, true}, {qpMaxGain, 0, true}},
         {true, true, true, true, true, true, true, true},
         {true, true, true},
         true},
        {"every box, then one off",
         {{qpMaxOutput, 0, true},
          {qpComfort, 0, true},
          {qpMaxGain, 0, true},
          {qpMaxGain, 4, false}},
         {true, true, true, true, true, true, true, true},
         {true, true, false},
         false},
        {"a comfort value clicked twice",
         {{qpComfort, 8, true, true}, {qpComfort, 8, false, true}},
         {},
         {},
         false},
    };
    const char* const dots[] = {"lsMaxOutputDots", "lsComfortDots", "lsMaxGainDots"};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        UntickAll(q);
        for (const Tick& t : row.ticks)
            for (int ch = t.channel ? t.channel : 1; ch <= (t.channel ? t.channel : 9); ++ch) {
                if (t.viaEdit)
                    QTest::mouseClick(q.ValueEdit(t.kind, ch), Qt::LeftButton);
                else
                    q.TargetBox(t.kind, ch)->setChecked(t.on);
                EXPECT_EQ(q.TargetBox(t.kind, ch)->isChecked(), t.on);
            }
        for (int b = 1; b <= 8; ++b)
            EXPECT_EQ(q.StepButton(b)->isEnabled(), row.enabled[static_cast<std::size_t>(b - 1)])
                << "btn_" << b;
        for (int k = 0; k < 3; ++k) {
            const auto kind = static_cast<QuentaPointKind>(k + 1);
            EXPECT_EQ(q.AllBox(kind)->isChecked(), row.allBoxes[static_cast<std::size_t>(k)]) << k;
            int ticked = 0;
            for (int ch = 1; ch <= 9; ++ch)
                ticked += q.Ticked(kind, ch) ? 1 : 0;
            EXPECT_EQ(Named(q.TargetsChart(), dots[k]).Count(), ticked) << k;
        }
        EXPECT_EQ(q.FitAllBox()->isChecked(), row.fitAll);
    }
    // A click on a curve's point selects it (dot and box), a click on the dot deselects it.
    UntickAll(q);
    charts::Chart* chart = q.TargetsChart();
    const QPoint at = chart->PixelOf(QPointF(3, Prediction()[prComfort][3])).toPoint();
    QTest::mouseClick(chart, Qt::LeftButton, {}, at);
    EXPECT_TRUE(q.Ticked(qpComfort, 3));
    EXPECT_EQ(Named(chart, "lsComfortDots").Count(), 1);
    EXPECT_TRUE(q.StepButton(5)->isEnabled());
    QTest::mouseClick(chart, Qt::LeftButton, {}, at);
    EXPECT_FALSE(q.Ticked(qpComfort, 3));
    EXPECT_EQ(Named(chart, "lsComfortDots").Count(), 0);
    EXPECT_FALSE(q.StepButton(5)->isEnabled());
    // A ticked value shows white on its curve's colour, an unticked one the colour on grey.
    q.TargetBox(qpMaxOutput, 1)->setChecked(true);
    EXPECT_EQ(q.ValueEdit(qpMaxOutput, 1)->palette().color(QPalette::Base), QColor(Qt::red));
    EXPECT_EQ(q.ValueEdit(qpMaxOutput, 2)->palette().color(QPalette::Base), QColor(235, 235, 235));
}

TEST_F(QuentaScreens, InsituComfortMovesTogetherWithinFiftyAndOneHundredTwenty) {
    TfQuenta& q = *screen_;
    ASSERT_EQ(q.Pages()->currentWidget(), q.InsituPage());
    // Entering the page mutes the device whatever the side's mute state.
    EXPECT_TRUE(dsp_.muted());
    for (int ch = 3; ch <= 8; ++ch)
        ASSERT_TRUE(q.InsituBar(ch)->isVisible()) << ch;
    // Two channels set by their bars: each moves its point, label and value, ticks its box
    // and sets the group bar to the mean of the six bars.
    Drag(q, 3, 120 - 118);
    Drag(q, 4, 120 - 52);
    EXPECT_EQ(Insitu(3), 118);
    EXPECT_EQ(Insitu(4), 52);
    EXPECT_EQ(q.InsituLabel(3)->text(), "118");
    EXPECT_TRUE(q.Ticked(qpInsitu, 3));
    EXPECT_TRUE(q.Ticked(qpInsitu, 4));
    int sum = 0;
    for (int ch = 3; ch <= 8; ++ch)
        sum += 120 - static_cast<int>(Insitu(ch));
    EXPECT_EQ(q.InsituAllBar()->value(), std::lround(sum / 6.0));
    EXPECT_EQ(Named(q.InsituChart(), "lsComfortDotsIS").Count(), 2);
    EXPECT_TRUE(q.PlayUpButton()->isEnabled());
    EXPECT_FALSE(q.StimulateButton()->isEnabled());

    // The group bar up 5: 118 stops at 120, 52 rises to 57; then down 10: 120 to 110, 57
    // stops at 50. The other channels stay.
    const float ch5 = Insitu(5);
    const int start = q.InsituAllBar()->value();
    q.sld_insituAllMouseDown();
    q.InsituAllBar()->setValue(start - 5);
    EXPECT_EQ(Insitu(3), 120);
    EXPECT_EQ(Insitu(4), 57);
    q.InsituAllBar()->setValue(start + 5);
    EXPECT_EQ(Insitu(3), 110);
    EXPECT_EQ(Insitu(4), 50);
    EXPECT_EQ(Insitu(5), ch5);
    EXPECT_EQ(q.InsituBar(4)->value(), 70);
    EXPECT_EQ(q.InsituLabel(4)->text(), "50");
    const FittingPrediction before = Prediction();
    q.sld_insituMouseUp();
    // The release predicts the targets from the new values.
    EXPECT_NE(Prediction(), before);

    // Leaving the page with changed values predicts again and applies the mute state (clear).
    device_->MuteState[kLeft] = 0;
    ShowPage(q, q.TargetsPage());
    EXPECT_FALSE(dsp_.muted());
    for (int ch = 1; ch <= 9; ++ch)
        EXPECT_EQ(q.ValueEdit(qpComfort, ch)->text().toInt(),
                  std::lround(Prediction()[prComfort][ch]));
    // Back on it: muted again. A press on a bar's arrow selects its channel and moves it.
    ShowPage(q, q.InsituPage());
    EXPECT_TRUE(dsp_.muted());
    QScrollBar* bar5 = q.InsituBar(5);
    const int at5 = bar5->value();
    const QPoint downArrow(bar5->width() / 2, bar5->height() - 3);
    QTest::mousePress(bar5, Qt::LeftButton, {}, downArrow);
    QTest::mouseRelease(bar5, Qt::LeftButton, {}, downArrow);
    EXPECT_TRUE(q.Ticked(qpInsitu, 5));
    EXPECT_EQ(bar5->value(), at5 + 1);
    EXPECT_EQ(Insitu(5), 120 - at5 - 1);
    EXPECT_TRUE(dialogs_->Dialogs.empty()) << FirstText();
}

TEST_F(QuentaScreens, TheGroupBarFollowsTheShownBarsAndLeavingUnchangedKeepsTheTargets) {
    // The right side's open vent shows channels 5-8 only: the group bar stands at the mean of
    // those four, ties to even (10 + 20 + 30 + 38 = 98, a mean of 24.5, gives 24).
    auto* right = dynamic_cast<TfQuenta*>(fit_->SdkScreen(kSideRight));
    ASSERT_NE(right, nullptr);
    ASSERT_EQ(right->Pages()->currentWidget(), right->InsituPage());
    const int positions[] = {10, 20, 30, 38};
    for (int ch = 5; ch <= 8; ++ch)
        Drag(*right, ch, positions[ch - 5]);
    EXPECT_EQ(right->InsituAllBar()->value(), 24);
    EXPECT_EQ(device_->Prediction().InsituPrediction[kSideRight][8], 120 - 38);
    // Four points selected, but without an instrument the tone buttons stay disabled.
    EXPECT_EQ(Named(right->InsituChart(), "lsComfortDotsIS").Count(), 4);
    for (QPushButton* b :
         {right->StimulateButton(), right->PlayUpButton(), right->PlayDownButton()})
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();

    // With nothing selected the group bar moves no value; a press on it selects every point.
    TfQuenta& q = *screen_;
    q.AllBox(qpInsitu)->setChecked(true);
    q.AllBox(qpInsitu)->setChecked(false);
    ASSERT_EQ(Named(q.InsituChart(), "lsComfortDotsIS").Count(), 0);
    std::array<float, 10> insitu = device_->Prediction().InsituPrediction[kLeft];
    q.InsituAllBar()->setValue(q.InsituAllBar()->value() - 4);
    EXPECT_EQ(device_->Prediction().InsituPrediction[kLeft], insitu);
    q.sld_insituAllMouseDown();
    EXPECT_EQ(Named(q.InsituChart(), "lsComfortDotsIS").Count(), 6);
    for (int ch = 3; ch <= 8; ++ch)
        EXPECT_TRUE(q.Ticked(qpInsitu, ch)) << ch;
    EXPECT_TRUE(q.PlayUpButton()->isEnabled());
    EXPECT_FALSE(q.StimulateButton()->isEnabled());

    // Targets edited, then a visit to the in-situ page without a change: nothing is predicted
    // again, the edited targets stay.
    ShowPage(q, q.TargetsPage());
    UntickAll(q);
    q.TargetBox(qpComfort, 5)->setChecked(true);
    const float comfort5 = Prediction()[prComfort][5];
    ASSERT_NO_FATAL_FAILURE(HoldStep(q, 6, 160));
    ASSERT_EQ(Prediction()[prComfort][5], comfort5 - 2);
    ShowPage(q, q.InsituPage());
    ShowPage(q, q.TargetsPage());
    EXPECT_EQ(Prediction()[prComfort][5], comfort5 - 2);
    EXPECT_EQ(q.ValueEdit(qpComfort, 5)->text().toInt(), std::lround(comfort5) - 2);
    EXPECT_TRUE(dialogs_->Dialogs.empty()) << FirstText();
}

// The in-situ page reloaded while another page is shown (an undo step on the targets page)
// clears the in-situ selection, its boxes with its dots.
TEST_F(QuentaScreens, ReloadingTheInsituPageFromAnotherPageClearsItsBoxes) {
    TfQuenta& q = *screen_;
    q.AllBox(qpInsitu)->setChecked(true);
    ASSERT_EQ(Named(q.InsituChart(), "lsComfortDotsIS").Count(), 6);
    ShowPage(q, q.TargetsPage());
    q.LoadValues(0);
    EXPECT_FALSE(q.AllBox(qpInsitu)->isChecked());
    EXPECT_EQ(Named(q.InsituChart(), "lsComfortDotsIS").Count(), 0);
    for (int ch = 3; ch <= 8; ++ch)
        EXPECT_FALSE(q.Ticked(qpInsitu, ch)) << ch;
    ShowPage(q, q.InsituPage());
    EXPECT_FALSE(q.PlayUpButton()->isEnabled());
    EXPECT_TRUE(dialogs_->Dialogs.empty()) << FirstText();
}

TEST_F(QuentaScreens, ToneSequencesPlayTheInsituSelectionThroughTheStimulusModule) {
    TfQuenta& q = *screen_;
    for (int ch : {3, 5, 8})
        q.TargetBox(qpInsitu, ch)->setChecked(true);
    ASSERT_TRUE(q.PlayUpButton()->isEnabled());
    tones_.Clear();
    const timing::TimePoint t0 = timing::now();
    q.PlayUpButton()->click();
    std::vector<simpelagon::StimulusTone> played = tones_.tones();
    ASSERT_EQ(played.size(), 3U) << FirstText();
    // Upwards by channel: 750, 1500 and 4000 Hz, each a second with half a second between.
    const double nominal[] = {750, 1500, 4000};
    for (std::size_t k = 0; k < played.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(played[k].PeakFrequency(), nominal[k], nominal[k] * 0.2);
        ASSERT_TRUE(played[k].off.has_value());
        EXPECT_GE(*played[k].off - played[k].on, milliseconds(kToneMs));
        if (k > 0) {
            EXPECT_GE(played[k].on - *played[k - 1].off, milliseconds(kTonePauseMs));
        }
    }
    EXPECT_GE(timing::now() - t0, milliseconds(3 * (kToneMs + kTonePauseMs)));
    EXPECT_FALSE(tones_.playing());
    EXPECT_FALSE(q.TonesRunning());
    EXPECT_FALSE(device_->QuentaScreens.Busy);
    EXPECT_TRUE(q.TargetsChart()->isEnabled());
    EXPECT_TRUE(dsp_.muted()); // the device stays muted after the sequence
    EXPECT_TRUE(dialogs_->Dialogs.empty()) << FirstText();

    // Downwards.
    tones_.Clear();
    q.PlayDownButton()->click();
    played = tones_.tones();
    ASSERT_EQ(played.size(), 3U);
    EXPECT_GT(played[0].PeakFrequency(), played[1].PeakFrequency());
    EXPECT_GT(played[1].PeakFrequency(), played[2].PeakFrequency());

    // The stop button ends the sequence before the next tone; meanwhile the bars snap back,
    // the page stays and the play buttons give way to the stop button.
    tones_.Clear();
    const int bar5 = q.InsituBar(5)->value();
    bool sawStop = false;
    QTimer watch;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (tones_.tones().empty())
            return;
        watch.stop();
        sawStop = q.StopTonesButton()->isVisible() && q.StopTonesButton()->text() == "Stop" &&
                  !q.PlayUpButton()->isVisible();
        q.InsituBar(5)->setValue(bar5 + 10);
        ShowPage(q, q.TargetsPage());
        // Neither the keyboard nor the wheel changes the page meanwhile.
        QTest::keyClick(q.Pages(), Qt::Key_Tab, Qt::ControlModifier);
        QTest::keyClick(q.Pages(), Qt::Key_PageDown, Qt::ControlModifier);
        QTabBar* tabs = q.Pages()->tabBar();
        QWheelEvent wheel(QPointF(tabs->tabRect(0).center()),
                          QPointF(tabs->mapToGlobal(tabs->tabRect(0).center())), {},
                          QPoint(0, -120), Qt::NoButton, {}, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(tabs, &wheel);
        charts::Chart* chart = q.InsituChart();
        QTest::mouseClick(chart, Qt::LeftButton, {},
                          chart->PixelOf(QPointF(4, Insitu(4))).toPoint());
        q.StopTonesButton()->click();
    });
    watch.start();
    q.PlayUpButton()->click();
    EXPECT_EQ(tones_.tones().size(), 1U);
    EXPECT_TRUE(sawStop);
    EXPECT_EQ(q.InsituBar(5)->value(), bar5);
    EXPECT_EQ(q.Pages()->currentWidget(), q.InsituPage());
    EXPECT_FALSE(q.Ticked(qpInsitu, 4)); // the chart click did nothing
    EXPECT_TRUE(q.PlayUpButton()->isVisible());
    EXPECT_FALSE(q.StopTonesButton()->isVisible());

    // One point: the single tone at its level's channel.
    q.AllBox(qpInsitu)->setChecked(true);
    q.AllBox(qpInsitu)->setChecked(false);
    q.TargetBox(qpInsitu, 6)->setChecked(true);
    ASSERT_TRUE(q.StimulateButton()->isEnabled());
    EXPECT_FALSE(q.PlayUpButton()->isEnabled());
    tones_.Clear();
    q.StimulateButton()->click();
    ASSERT_EQ(tones_.tones().size(), 1U);
    EXPECT_NEAR(tones_.tones()[0].PeakFrequency(), 2000, 400);
    EXPECT_TRUE(dialogs_->Dialogs.empty()) << FirstText();
}

TEST_F(QuentaScreens, AFailureMidSequenceLeavesTheScreenUsable) {
    TfQuenta& q = *screen_;
    for (int ch : {4, 6, 7})
        q.TargetBox(qpInsitu, ch)->setChecked(true);
    tones_.Clear();
    // The firmware refuses the second tone.
    QTimer watch;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (tones_.tones().empty())
            return;
        watch.stop();
        tones_.set_refuse_switch_on(true);
    });
    watch.start();
    q.PlayUpButton()->click();
    EXPECT_EQ(tones_.tones().size(), 1U);
    EXPECT_FALSE(tones_.playing());
    ASSERT_EQ(dialogs_->Dialogs.size(), 1U);
    EXPECT_FALSE(FirstText().empty());
    // Not busy, not running, chart and page and bars free again, the play buttons back.
    EXPECT_FALSE(device_->QuentaScreens.Busy);
    EXPECT_FALSE(SdkScreensUpdating());
    EXPECT_FALSE(q.TonesRunning());
    EXPECT_TRUE(q.TargetsChart()->isEnabled());
    EXPECT_TRUE(q.PlayUpButton()->isVisible());
    EXPECT_FALSE(q.StopTonesButton()->isVisible());
    Drag(q, 6, q.InsituBar(6)->value() - 3);
    EXPECT_EQ(q.InsituLabel(6)->text().toInt(), 120 - q.InsituBar(6)->value());
    EXPECT_EQ(Insitu(6), 120 - q.InsituBar(6)->value());
    tones_.set_refuse_switch_on(false);
    tones_.Clear();
    dialogs_->Dialogs.clear();
    q.PlayUpButton()->click();
    EXPECT_EQ(tones_.tones().size(), 3U);
    ShowPage(q, q.TargetsPage());
    EXPECT_EQ(q.Pages()->currentWidget(), q.TargetsPage());
    EXPECT_TRUE(dialogs_->Dialogs.empty()) << FirstText();
}

TEST_F(QuentaScreens, TheInputsPageSetsTheFeatureModulesOfTheActiveProfile) {
    TfQuenta& q = *screen_;
    ShowPage(q, q.Pages()->widget(2));
    device_->MuteState[kLeft] = 0;
    IQuentaINRModule* inr = device_->Sdk().InrModule(kLeft, 0);
    ASSERT_NE(inr, nullptr);
    struct Level {
        int position;
        const char* name;
        bool enabled;
        LONG knee;
        float ratio;
    };
    // The levels by the settings' defaults; level 0 switches the module off and keeps the rest.
    for (const Level& l : {Level{2, "Moderate", true, 45, 0.7F}, Level{3, "Strong", true, 50, 0.7F},
                           Level{0, "Off", false, 50, 0.7F}, Level{1, "Mild", true, 45, 0.8F}}) {
        SCOPED_TRACE(l.position);
        const int activations = dsp_.activations();
        q.NoiseReductionBar()->setValue(l.position);
        EXPECT_EQ(q.NoiseReductionLabel()->text(), l.name);
        EXPECT_EQ(Program().WorkingParameters[kLeft][0][2], l.position);
        VARIANT_BOOL on = VARIANT_FALSE;
        LONG knee = 0;
        float ratio = 0;
        LONG attack = 0;
        ASSERT_EQ(inr->get_Enabled(&on), S_OK);
        ASSERT_EQ(inr->get_KneePoint(&knee), S_OK);
        ASSERT_EQ(inr->get_CompRatio(&ratio), S_OK);
        ASSERT_EQ(inr->get_Attack(&attack), S_OK);
        EXPECT_EQ(on != VARIANT_FALSE, l.enabled);
        EXPECT_EQ(knee, l.knee);
        EXPECT_FLOAT_EQ(ratio, l.ratio);
        if (l.enabled) {
            EXPECT_EQ(attack, 200);
        }
        EXPECT_EQ(dsp_.activations(), activations + 1);
    }
    // The feedback canceller and the suppression follow the box.
    QCheckBox* fbc = q.FeedbackBox();
    fbc->click();
    ASSERT_TRUE(fbc->isChecked());
    EXPECT_EQ(Program().WorkingParameters[kLeft][0][1], 1);
    VARIANT_BOOL on = VARIANT_FALSE;
    ASSERT_EQ(device_->Sdk().FbcModule(kLeft, 0)->get_Enabled(&on), S_OK);
    EXPECT_NE(on, VARIANT_FALSE);
    ASSERT_EQ(device_->Sdk().AfsModule(kLeft, 0)->get_Enabled(&on), S_OK);
    EXPECT_NE(on, VARIANT_FALSE);
    // Directional input only changes the parameter array and shows the polar plot button.
    q.InputButton(3)->click();
    EXPECT_EQ(Program().WorkingParameters[kLeft][0][3], 3);
    EXPECT_TRUE(q.findChild<QPushButton*>("btn_polar")->isVisibleTo(&q));
    q.InputButton(1)->click();
    EXPECT_EQ(Program().WorkingParameters[kLeft][0][3], 1);
    EXPECT_FALSE(q.findChild<QPushButton*>("btn_polar")->isVisibleTo(&q));

    // Without an instrument the right side's inputs change its parameter array only.
    auto* right = dynamic_cast<TfQuenta*>(fit_->SdkScreen(kSideRight));
    ASSERT_NE(right, nullptr);
    const int activations = dsp_.activations();
    right->NoiseReductionBar()->setValue(3);
    right->FeedbackBox()->click();
    EXPECT_EQ(Program().WorkingParameters[kSideRight][0][2], 3);
    EXPECT_EQ(Program().WorkingParameters[kSideRight][0][1], 1);
    EXPECT_EQ(dsp_.activations(), activations);
    EXPECT_TRUE(dialogs_->Dialogs.empty()) << FirstText();
}

// A press on a control of the inputs or beeps page selects the screen's side and flags the
// session as changed, as a press anywhere on the binaural screen does: the input mode itself
// flags nothing, so without the press its change would be lost unsaved.
TEST_F(QuentaScreens, APressOnTheInputsPageSelectsTheSideAndFlagsTheSession) {
    TfQuenta& q = *screen_;
    ShowPage(q, q.Pages()->widget(2));
    ASSERT_EQ(q.Pages()->currentIndex(), 2);
    ProgramState& st = Program();
    // Pressed on the control itself (a box's indicator, a bar's middle).
    const auto pressed = [&](QWidget* w, const char* name, bool atLeft = false) {
        SCOPED_TRACE(name);
        ASSERT_NE(w, nullptr);
        frm_->btn_RClick();
        ASSERT_EQ(st.CurrentSide, kSideRight);
        st.Dirty = false;
        QTest::mouseClick(w, Qt::LeftButton, {},
                          QPoint(atLeft ? 6 : w->width() / 2, w->height() / 2));
        EXPECT_EQ(st.CurrentSide, kLeft);
        EXPECT_TRUE(st.Dirty);
    };
    pressed(q.InputButton(3), "rb_dir", true);
    EXPECT_EQ(st.WorkingParameters[kLeft][0][3], 3);
    pressed(q.NoiseReductionBar(), "sldNR");
    pressed(q.FeedbackBox(), "cbfbc", true);
    EXPECT_EQ(st.WorkingParameters[kLeft][0][1], 1);
    ShowPage(q, q.Pages()->widget(3));
    for (QScrollBar* bar : q.Pages()->widget(3)->findChildren<QScrollBar*>())
        pressed(bar, "a bar of the beeps page");
    EXPECT_TRUE(dialogs_->Dialogs.empty()) << FirstText();
}

TEST_F(QuentaScreens, TheQuentaAutofitWritesTheLiveProfile) {
    TfQuenta& q = *screen_;
    ShowPage(q, q.TargetsPage());
    device_->MuteState[kLeft] = 0;
    // Targets edited away from the prediction, then fitted again.
    UntickAll(q);
    q.TargetBox(qpComfort, 5)->setChecked(true);
    ASSERT_NO_FATAL_FAILURE(HoldStep(q, 6, 300));
    const FittingPrediction edited = Prediction();
    const int activations = dsp_.activations();
    const auto running = dsp_.running_data();
    Program().CurrentSide = kLeft;
    q.findChild<QToolButton*>("btn_autofit")->click();
    EXPECT_NE(Prediction(), edited);
    EXPECT_EQ(q.ValueEdit(qpComfort, 5)->text().toInt(), std::lround(Prediction()[prComfort][5]));
    // The module of the active profile holds the fitted targets, and the device plays them.
    ComPtr<IHearingData> comfort;
    ASSERT_EQ(device_->Sdk().QuentaModule(kLeft, 0)->get_ComfortTargets(comfort.put()), S_OK);
    for (int ch = 0; ch < 10; ++ch) {
        LONG v = 0;
        ASSERT_EQ(comfort->get_Items(ch, &v), S_OK);
        EXPECT_EQ(v, std::lround(Prediction()[prComfort][ch])) << ch;
    }
    EXPECT_GT(dsp_.activations(), activations);
    EXPECT_FALSE(dsp_.muted());
    EXPECT_NE(dsp_.running_data(), running);
    EXPECT_EQ(Program().WorkingParameters[kLeft][0][kPredictionSlot + prComfort * 10 + 5],
              std::lround(Prediction()[prComfort][5]));
    EXPECT_TRUE(dialogs_->Dialogs.empty()) << FirstText();
}

TEST_F(QuentaScreens, TheMonauralScreenPredictsOnReleaseAndFitsByTheMenu) {
    auto* mon = dynamic_cast<TfQuentaMon*>(fit_->SdkMonScreen(kLeft));
    ASSERT_NE(mon, nullptr);
    Program().MonauralView = true;
    for (int side : {kSideLeft, kSideRight})
        fit_->SdkScreen(side)->hide();
    mon->show();
    QCoreApplication::processEvents();
    ASSERT_EQ(mon->Pages()->currentWidget(), mon->TargetsPage());
    // The tone buttons follow the selection whatever page the right half shows.
    mon->TargetBox(qpInsitu, 7)->setChecked(true);
    EXPECT_TRUE(mon->StimulateButton()->isEnabled());
    // A released bar predicts again and reloads the targets page beside it.
    const FittingPrediction before = Prediction();
    Drag(*mon, 7, mon->InsituBar(7)->value() - 12);
    EXPECT_NE(Prediction(), before);
    for (int ch = 1; ch <= 9; ++ch)
        EXPECT_EQ(mon->ValueEdit(qpMaxGain, ch)->text().toInt(),
                  std::lround(Prediction()[prMaxGain][ch]))
            << ch;
    // The autofit follows the main window's "insitu" item: the in-situ values predicted anew.
    const PredictionFacade::InsituValues predicted = [&] {
        PredictionFacade::InsituValues v{};
        for (std::size_t c = 0; c < v.size(); ++c)
            v[c] = device_->Prediction().PredictedInsitu[kLeft][c];
        return v;
    }();
    ASSERT_NE(Insitu(7), predicted[7]);
    auto* insituItem = frm_->findChild<QAction*>("mnu_insituaf");
    ASSERT_NE(insituItem, nullptr);
    insituItem->setChecked(true);
    Program().CurrentSide = kLeft;
    fit_->AutofitSide();
    EXPECT_EQ(Insitu(7), predicted[7]);
    EXPECT_EQ(mon->InsituLabel(7)->text().toInt(), std::lround(predicted[7]));
    EXPECT_TRUE(dialogs_->Dialogs.empty()) << FirstText();
}

// A rebuild in the same session keeps the side's prediction, and the new
// binaural screen, shown without a view switch, selects every target point.
TEST_F(QuentaScreens, ARebuiltScreenKeepsThePredictionAndSelectsEveryTarget) {
    TfQuenta& q = *screen_;
    ShowPage(q, q.TargetsPage());
    UntickAll(q);
    q.TargetBox(qpComfort, 5)->setChecked(true);
    ASSERT_NO_FATAL_FAILURE(HoldStep(q, 6, 80));
    const FittingPrediction edited = Prediction();
    fit_->BuildScreens(kLeft);
    auto* rebuilt = dynamic_cast<TfQuenta*>(fit_->SdkScreen(kLeft));
    ASSERT_NE(rebuilt, nullptr);
    ASSERT_TRUE(rebuilt->isVisible());
    EXPECT_EQ(Prediction(), edited);
    EXPECT_TRUE(rebuilt->FitAllBox()->isChecked());
    for (QuentaPointKind kind : {qpMaxOutput, qpComfort, qpMaxGain})
        for (int ch = 1; ch <= 9; ++ch)
            EXPECT_TRUE(rebuilt->Ticked(kind, ch)) << kind << " " << ch;
    EXPECT_TRUE(dialogs_->Dialogs.empty()) << FirstText();
}

TEST_F(QuentaScreens, AMissingPredictionLibraryIsReportedAndTheScreenStays) {
    fs::remove(folder_.Path() / kQuentaPredictFile);
    fit_->BuildScreens(kLeft);
    ASSERT_FALSE(dialogs_->Dialogs.empty());
    EXPECT_NE(FirstText().find(kQuentaPredictFile), std::string::npos) << FirstText();
    auto* q = dynamic_cast<TfQuenta*>(fit_->SdkScreen(kLeft));
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(q->isVisible());
    EXPECT_FALSE(device_->QuentaScreens.Busy);
}

} // namespace
} // namespace corvane
