/*
 * Runs the fitting window: it detects the instruments, builds and lays out each side's panels and
 * device screens, and carries out autofit and undo. FormShow connects first and then calls
 * BuildScreens, which frees the old forms, builds the binaural or monaural view, sets the main
 * window's controls and ends with the layout. The session, the panels and the advisor call back
 * through function objects set here, which lead to AutofitSide, UndoStep or ReloadSideScreen.
 * These draw through the chart slots shared with the panels. Without a DeviceSession the device
 * steps are skipped.
 */
#include "fittingfrm.h"
#include "quenta_support.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <map>
#include <vector>

#include "datamodule.h"
#include "device_session.h"
#include "fitting_advisor.h"
#include "fitting_charts.h"
#include "localise.h"
#include "memory_manager.h"
#include "product_access.h"
#include "session.h"
#include "session_state.h"
#include "ui/messagedlg.h"
#include "ui/patientpage_aids.h"
#include "waitfrm_.h"

Q_LOGGING_CATEGORY(lcFitting, "corvane.fitting")

namespace corvane {

namespace {

// With the data set number and an item code, these form the key under which autofit finds its
// records in the data module.
constexpr int kAutofitToCategory = 60;
constexpr int kAutofitToDetail = -11;
constexpr int kViews = 2;
// What the wait window says while the fitting page detects and while it autofits.
constexpr std::uint16_t kDetectingLabel = 941;
constexpr std::uint16_t kAutofittingLabel = 942;
// The target code of each target row (40, 65 and 90 dB input).
constexpr int kTargetCodes[kTargetRows] = {40, 65, 90};

// Switch numbers count from 1 and the array from 0, so switch 13 is read at index 12. k must be at
// least 1, since 0 would wrap to a huge index.
bool SwitchOn(const ProgramState& s, int k) {
    return s.FeatureSwitches[static_cast<std::size_t>(k - 1)];
}

// The session's wait window with what is being done, while the work runs; the session's
// waits let the windows paint meanwhile.
class WorkInProgress {
public:
    WorkInProgress(DeviceSession& session, const std::string& what) : session_(session) {
        session_.ShowWaitWindow();
        if (Twaitfrm* w = Twaitfrm::Instance())
            if (auto* label = w->findChild<QLabel*>("lbl_wait"))
                label->setText(QString::fromStdString(what));
        // Pumped last, so that the window can paint its text before the caller's work blocks the
        // GUI thread.
        session_.PumpMessages();
    }
    ~WorkInProgress() { session_.CloseWaitWindow(); }
    // A copy would close the wait window a second time, perhaps while the work still runs.
    WorkInProgress(const WorkInProgress&) = delete;
    WorkInProgress& operator=(const WorkInProgress&) = delete;

private:
    DeviceSession& session_;
};

// Qt stacks override cursors, so scopes may nest. The destructor takes off the one pushed here,
// also when an exception leaves the block.
class HourglassScope {
public:
    HourglassScope() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~HourglassScope() { QApplication::restoreOverrideCursor(); }
    HourglassScope(const HourglassScope&) = delete;
    HourglassScope& operator=(const HourglassScope&) = delete;
};

// Null means that the circuit has no screen, for example 3 or 9. CreateScreen asks for the name
// first, so such a circuit gets none even with a creator registered for it.
const char* ScreenName(int circuit, bool monaural) {
    switch (circuit) {
    case 1:
    case 2:
        return monaural ? "KX2160Mon" : "KX2160Bin";
    case kSonnikCircuit:
        return monaural ? "QelSonnikMon" : "QelSonnikBin";
    case 5:
    case 6:
        return monaural ? "KX2117Mon" : "KX2117Bin";
    case 7:
    case 8:
        return monaural ? "KX2104Mon" : "KX2104Bin";
    case kSdkCircuit:
        return monaural ? "fQuentaMon" : "fQuenta";
    default:
        return nullptr;
    }
}

void AddSideCaption(TDeviceScreen* screen, int side) {
    auto* caption = new QLabel(QString::fromStdString(LabelText(side == kSideRight ? 57 : 56) +
                                                      ": " + SideProductText(side)),
                               screen);
    caption->setObjectName("lbl_side");
    // A binaural screen takes the caption on a tab page added to its own Pages(); the other
    // screens take it in a layout set on the screen itself.
    if (auto* bin = qobject_cast<TCtrlGenBin*>(screen)) {
        auto* page = new QWidget;
        auto* column = new QVBoxLayout(page);
        caption->setParent(page);
        column->addWidget(caption);
        column->addStretch();
        bin->Pages()->addTab(page, QString());
        return;
    }
    auto* column = new QVBoxLayout(screen);
    column->addWidget(caption);
    column->addStretch();
}

// Keeps the last "expand controls" state as the property "expandedPages".
class PlaceholderBin : public TCtrlGenBin {
public:
    using TCtrlGenBin::TCtrlGenBin;
    void ApplyExpandedPages(bool expanded) override { setProperty("expandedPages", expanded); }
};

std::map<std::pair<int, bool>, ScreenCreator>& Creators() {
    // A function-local static is built at the first call, so registering also works during static
    // initialisation, in whatever order the sources start.
    static std::map<std::pair<int, bool>, ScreenCreator> creators;
    return creators;
}

// A circuit with a screen whose family is not registered (the window's own tests) gets a
// placeholder that names the side's product.
TDeviceScreen* CreateScreen(int circuit, bool monaural, int side, TFittingFrm& window) {
    const char* name = ScreenName(circuit, monaural);
    if (!name)
        return nullptr;
    // A registered creator's result is final: if it returns null, no placeholder replaces it. An
    // empty creator counts as not registered.
    if (auto it = Creators().find({circuit, monaural}); it != Creators().end() && it->second)
        return it->second(side, window);
    TDeviceScreen* screen = nullptr;
    // The SDK circuit's placeholder is a plain TDeviceScreen, so QuentaOf gives null for it and
    // the steps meant for a real Quenta screen are left out.
    if (circuit == kSdkCircuit)
        screen = new TDeviceScreen(side, &window.Main(), &window);
    else if (monaural)
        screen = new TCtrlGenMon(side, &window.Main(), &window);
    else
        screen = new PlaceholderBin(side, &window.Main(), &window);
    screen->setObjectName(name);
    AddSideCaption(screen, side);
    return screen;
}

// A dynamic_cast of null gives null, so callers can pass a stored pointer without testing whether
// the side has a screen.
QuentaScreen* QuentaOf(TDeviceScreen* screen) {
    return dynamic_cast<QuentaScreen*>(screen);
}

} // namespace

// A second registration for the same circuit and view replaces the first and takes effect when the
// screens are next built.
void RegisterScreenCreator(int circuit, bool monaural, ScreenCreator creator) {
    Creators()[{circuit, monaural}] = std::move(creator);
}

void ClearScreenCreators() {
    Creators().clear();
}

TDeviceScreen* CreateBinauralScreen(int circuit, int side, TFittingFrm& window) {
    return CreateScreen(circuit, false, side, window);
}

TDeviceScreen* CreateMonauralScreen(int circuit, int side, TFittingFrm& window) {
    return CreateScreen(circuit, true, side, window);
}

// Circuit 12 goes to Crest, 7 to Base and 3 to None, for which RunFit does nothing. RunFit has no
// case for Quenta either, because AutofitSide hands that circuit to its screen.
AutofitRoute AutofitRouteOf(int circuit) {
    if (circuit == 1 || circuit == 2 || (circuit >= 9 && circuit <= 22) || circuit == 66)
        return AutofitRoute::Crest;
    if (circuit >= 5 && circuit <= 8)
        return AutofitRoute::Base;
    if (circuit == kSonnikCircuit)
        return AutofitRoute::Sonnik;
    if (circuit == kSdkCircuit)
        return AutofitRoute::Quenta;
    return AutofitRoute::None;
}

// ---------------------------------------------------------------------------------------------
// Creation and showing

TFittingFrm::TFittingFrm(MainFrmCalls& main, FittingSession& session, QWidget* parent,
                         ProgramState& state)
    : TPageForm(main, pageFitting, parent), session_(session),
      device_(dynamic_cast<DeviceSession*>(&session)), state_(state) {
    // device_ is null when the session passed in has no device access, so a method must test it,
    // or be called after such a test, before using it.
    setObjectName("FittingFrm");
    sPanel1_ = new QWidget(this);
    sPanel1_->setObjectName("sPanel1");
    sPanel1_->setProperty("skin", "FORM");
    imgr_ = new QLabel(sPanel1_);
    imgr_->setObjectName("imgr");
    imgL_ = new QLabel(sPanel1_);
    imgL_->setObjectName("imgL");
    for (QLabel* img : {imgr_, imgL_}) {
        img->setAlignment(Qt::AlignCenter);
        img->setScaledContents(false);
    }
    timer7_ = new QTimer(this);
    timer7_->setObjectName("Timer7");
    timer7_->setInterval(1000);
    connect(timer7_, &QTimer::timeout, this, &TFittingFrm::Timer7Timer);
    // Started without a hold, the timer stops itself at its first tick, after one second.
    timer7_->start();
    WireSession();
    FormCreate();
}

TFittingFrm::~TFittingFrm() {
    // The advisor goes first because its callbacks lead into this window and its screens.
    if (advisor_)
        delete advisor_.data();
    if (device_) {
        // The session is only referenced here and can outlive the window. These functions capture
        // the window's pointer, so one left set would later run on a destroyed object.
        device_->Undo().UpdateUndoButtons = nullptr;
        device_->ReloadBinauralScreenHook = nullptr;
        device_->ReloadSonnikControlsHook = nullptr;
        device_->SetSessionChangedHook = nullptr;
        device_->ShowSimulationLabelHook = nullptr;
        device_->Products().AutofitToItems = nullptr;
        device_->Products().SetAutofitToKey = nullptr;
    }
}

// Joins the session to this window. Without a device session nothing is set, and ShowAdvisor
// returns at once while CreateAdvisor is empty.
void TFittingFrm::WireSession() {
    if (!device_)
        return;
    device_->Undo().UpdateUndoButtons = [this] { UpdateUndoButtons(); };
    device_->ReloadBinauralScreenHook = [this](int side) { ReloadSideScreen(side, false); };
    device_->ReloadSonnikControlsHook = [this](int side) {
        ReloadSideScreen(side, state_.MonauralView);
    };
    device_->SetSessionChangedHook = [this] { Main().SetSessionChanged(); };
    device_->ShowSimulationLabelHook = [this](int side) {
        // The monaural panel serves both sides, so the side picks a panel only in the binaural
        // view.
        TFitTopPanel* panel = state_.MonauralView ? static_cast<TFitTopPanel*>(topMono_)
                                                  : static_cast<TFitTopPanel*>(topBin_.at(side));
        if (panel && panel->isVisible() && panel->SimulationLabel())
            panel->SimulationLabel()->show();
    };
    device_->Products().AutofitToItems = [this](int view, int side) {
        return AutofitToItems(view, side);
    };
    device_->Products().SetAutofitToKey = [this](int view, int side, const std::string& name) {
        // Where there is no top panel, as for a Quenta side in the binaural view, the registered
        // combo box takes the name as its text instead.
        TFitTopPanel* panel = view == 1 ? static_cast<TFitTopPanel*>(topMono_)
                                        : static_cast<TFitTopPanel*>(topBin_.at(side));
        if (panel)
            panel->SetAutofitToKey(name);
        else if (QComboBox* lookup = AutofitToLookup(view, side))
            lookup->setCurrentText(QString::fromStdString(name));
    };
    // The dialog reaches the window through the callbacks below. ShowAdvisor owns it and deletes
    // it after it closes.
    CreateAdvisor = [this](TFittingFrm&, int) -> QDialog* {
        if (!device_)
            return nullptr;
        AdvisorCalls calls;
        calls.AutofitSide = [this] { AutofitSide(); };
        calls.UndoStep = [this] { UndoStep(); };
        calls.UpdateUndoButtons = [this] { UpdateUndoButtons(); };
        calls.ReloadScreenControls = [this](int side) {
            if (TCtrlGenBin* bin = binScreens_.at(side); bin && bin->isVisible())
                ReloadSideScreen(side, false);
            else
                ReloadSideScreen(side, true);
        };
        calls.ReloadQuentaTargets = [this](int side) {
            if (QuentaScreen* q = QuentaOf(quentaScreens_.at(side)); q && q->Visible())
                q->LoadValues(1);
            else if (QuentaScreen* qm = QuentaOf(quentaMonScreens_.at(side)); qm && qm->Visible())
                qm->LoadValues(1);
        };
        // The points are copied, so they stay valid when a later autofit clears and redraws the
        // series. A row outside 0 to 2 or an empty slot entry gives an empty list.
        calls.ResponseSeries = [this](int side, int row) {
            std::vector<std::pair<double, double>> points;
            const int view = state_.MonauralView ? 1 : 0;
            const ChartSlot& slot = FitCharts().ChartTargets.at(ChartSlotIndex(view, side));
            if (row >= 0 && row < kResponseSeries && slot.Response[row])
                for (const charts::SeriesPoint& p : slot.Response[row]->Points())
                    points.emplace_back(p.X, p.Y);
            return points;
        };
        calls.ApplySideSkin = [this](QWidget* w, int side) { Main().ApplySideSkin(w, side); };
        return new Tfitwiz(*device_, std::move(calls), Main().Window(), state_);
    };
}

// The monaural flag is captured by value, so each panel keeps acting on the screens and charts of
// its own view, whatever MonauralView becomes later.
TopPanelCalls TFittingFrm::PanelCalls(bool monaural) {
    TopPanelCalls calls;
    // Selection goes through the main window's button handlers, so a panel has the same effect as
    // the toolbar. Other side values do nothing.
    calls.SelectSide = [this](int side) {
        if (side == kSideRight)
            Main().btn_RClick();
        else if (side == kSideLeft)
            Main().btn_LClick();
    };
    calls.SetSessionChanged = [this] { Main().SetSessionChanged(); };
    calls.UndoStep = [this] { UndoStep(); };
    calls.AutofitSide = [this] { AutofitSide(); };
    calls.ShowAdvisor = [this] { ShowAdvisor(); };
    calls.ShowMemoryManager = [this](int) {
        if (!device_)
            return;
        MemoryManagerCalls manager;
        manager.ApplySideSkin = [this](QWidget* w, int side) { Main().ApplySideSkin(w, side); };
        ShowMemoryManager(*device_, std::move(manager), Main().Window());
    };
    calls.LoadControls = [this, monaural](int side) { ReloadSideScreen(side, monaural); };
    calls.ChartNudge = [this, monaural](int side, int x, int y, int topRow, int bottomRow,
                                        ChartDragStart& start) {
        if (TDeviceScreen* screen = SideScreen(side, monaural))
            screen->ChartNudge(x, y, topRow, bottomRow, start.LastX, start.LastY);
    };
    calls.StartCursorTimer = [this] { HoldCursor(); };
    calls.StopCursorTimer = [this] { ReleaseCursor(); };
    calls.ApplySideSkin = [this](QWidget* w, int side) { Main().ApplySideSkin(w, side); };
    return calls;
}

// A side without a model or a slot without a response chart is passed over, so callers need not
// check first. An exception from the drawing is shown and goes no further, which lets the build or
// autofit around it continue.
void TFittingFrm::DrawSideCharts(int view, int side) {
    if (!device_ || state_.Record.Selection[side][selModel] == 0)
        return;
    if (!FitCharts().ChartTargets.at(ChartSlotIndex(view, side)).RespChart)
        return;
    try {
        DrawResponseCharts(*device_, view, side);
    } catch (const std::exception& e) {
        ShowMessage(e.what());
    }
}

void TFittingFrm::FormCreate() {
    state_.PageState = pageFitting;
    // A missing picture leaves both boxes empty.
    picture_ = PicturePng(state_.DataSetNumber, 1);
    for (QLabel* img : {imgr_, imgL_})
        FitPicture(img, picture_);
    if (device_)
        for (int side = 0; side < kSides; ++side) {
            device_->Side(side).SonnikLowest.fill(0);
            device_->Side(side).SonnikHighest.fill(0);
        }
    Main().UpdateMainCaption();
    TranslateControls(this);
}

// The order matters: detection comes first because the mute and write controls follow DeviceKind,
// then the simulation is prepared, and only then are the screens built and ScreenLoading and Busy
// cleared.
void TFittingFrm::FormShow() {
    HourglassScope hourglass;
    // Repainting waits until the screens are built, so that the forms do not appear one by one.
    setUpdatesEnabled(false);
    // The undo history keeps its shape of two sides, four memories and two lists.
    for (const char* name : {"btn_L", "btn_R", "btn_viewboth", "btn_tools"})
        if (QWidget* b = MainControl(name))
            b->setEnabled(b->isVisibleTo(b->parentWidget()));
    state_.PageState = pageFitting;
    const std::filesystem::path flag =
        std::filesystem::path(state_.ProgramFolder) / kSkipDetectionFile;
    std::error_code ec;
    // With an error code this call does not throw. A failed check counts as no flag file, so
    // detection runs.
    if (std::filesystem::exists(flag, ec)) {
        qCInfo(lcFitting, "Detection skipped: the flag file %s exists.", flag.string().c_str());
    } else {
        ++detectCount_;
        if (device_) {
            WorkInProgress wait(*device_, LabelText(kDetectingLabel));
            session_.ConnectDevices(-1);
        } else {
            session_.ConnectDevices(-1);
        }
    }
    if (device_) {
        device_->DoSimStuff();
        // A simulated product side's memories and its product must agree before the first fit or
        // undo: an undo hands the memory back to the product.
        for (int s = 0; s < kSides; ++s)
            if (state_.DeviceKind[s] == dkNone && state_.Record.Selection[s][selModel] != 0 &&
                IsProductCircuit(state_.Record.Selection[s][selCircuit]) &&
                device_->Side(s).Product)
                device_->PrepareSideParameters(s);
    }
    // The menu shows the left side's choice: 1 checks the second target, every other value the
    // first.
    const bool second = state_.Record.Selection[kSideLeft][selTargetChoice] == 1;
    if (QAction* t = MainAction(second ? "mnu_targ2" : "mnu_targ1"))
        t->setChecked(true);
    BuildScreens(-1);
    state_.ScreenLoading = false;
    state_.Busy = false; // built: edits on the screens are the user's again
    setUpdatesEnabled(true);
}

// ---------------------------------------------------------------------------------------------
// Building the screens

void TFittingFrm::FreeSide(int side) {
    // Frees the side's forms of both views. The pointers are nulled because BuildBinaural makes a
    // panel only where there is none and the layout tests each one. topMono_ serves both sides, so
    // BuildScreens deletes it instead.
    session_.FreePrediction(side);
    auto drop = [](auto*& form) {
        delete form;
        form = nullptr;
    };
    drop(quentaScreens_[side]);
    drop(quentaMonScreens_[side]);
    drop(topBin_[side]);
    drop(binScreens_[side]);
    drop(monScreens_[side]);
    // The registered combo boxes and datasets came from the deleted forms, so both views must
    // forget them.
    for (int view = 0; view < kViews; ++view)
        RegisterAutofitTo(view, side, nullptr, nullptr);
}

void TFittingFrm::BuildScreens(int side) {
    // A negative side means both: -1 gives 0 to 1, while 1 rebuilds the right side alone.
    const int first = side < 0 ? 0 : side;
    const int last = side < 0 ? kSides - 1 : side;
    // BuildBinaural overwrites CurrentSide, so the user's side is kept here for SelectSide.
    const int previous = state_.CurrentSide;
    delete topMono_;
    topMono_ = nullptr;
    for (int s = first; s <= last; ++s) {
        const auto mute = s == kSideLeft ? "btn_muteL" : "btn_muteR";
        if (QWidget* b = MainControl(mute))
            b->setEnabled(state_.DeviceKind[s] > 0);
        // UpdateUndoButtons enables undo only at a position above 0, so -1 in each memory and
        // setting set leaves it off until new snapshots are pushed.
        if (device_)
            for (int m = 0; m < kMemories; ++m)
                for (int k = 0; k < kSettingSets; ++k)
                    device_->Undo().SetPosition(s, m, k, -1);
        state_.ActiveMemory[s] = 0;
        FreeSide(s);
        session_.ComputeTargets(s);
    }
    const int L = state_.Record.Selection[kSideLeft][selModel];
    const int R = state_.Record.Selection[kSideRight][selModel];
    const bool sw13 = SwitchOn(state_, 13);
    // Switch 13 lets a single fitted side be shown alone. With it on and a model only on the left,
    // this test fails and just the monaural view is built; with two models both views are built.
    // With it off, one model is enough for the binaural view.
    if ((!sw13 && (L != 0 || R != 0)) || (L != 0 && R != 0)) {
        BuildBinaural(first, last);
    } else {
        for (int s = first; s <= last; ++s) {
            delete topBin_[s];
            topBin_[s] = nullptr;
            delete binScreens_[s];
            binScreens_[s] = nullptr;
        }
    }
    if (sw13 && (L != 0 || R != 0)) {
        BuildMonaural(first, last);
    } else {
        delete topMono_;
        topMono_ = nullptr;
        for (int s = first; s <= last; ++s) {
            delete monScreens_[s];
            monScreens_[s] = nullptr;
        }
    }
    // BuildMonaural leaves MonauralView true even when both sides have models, so the starting
    // view is settled here: two models start in the binaural view.
    state_.MonauralView = sw13 && ((L != 0) != (R != 0));

    // The right side's forms stand on the left half: its picture fills that half when it has
    // no model.
    imgr_->setVisible(R == 0);
    imgL_->setVisible(L == 0 && R != 0);
    // SelectSide must come second. Without a model it turns off btn_link, which SetMainControls
    // enables when both sides have equal values, zeros included.
    SetMainControls();
    SelectSide(previous);
    // Both bounds are included. The range 1 to 50 used below leaves out circuit 0 and the SDK
    // circuit 99.
    const auto circuitIn = [this](int lo, int hi) {
        for (int s = 0; s < kSides; ++s) {
            const int c = state_.Record.Selection[s][selCircuit];
            if (c >= lo && c <= hi)
                return true;
        }
        return false;
    };
    if (QAction* target = MainAction("mnu_settarget"))
        target->setEnabled(circuitIn(1, 50));
    if (QAction* write = MainAction("mnu_writeboth"))
        write->setEnabled(state_.DeviceKind[kSideLeft] + state_.DeviceKind[kSideRight] > 0);
    // The new forms have no place yet, so the layout runs last.
    FormResize();
}

void TFittingFrm::BuildBinaural(int first, int last) {
    state_.MonauralView = false;
    for (int s = first; s <= last; ++s) {
        if (state_.Record.Selection[s][selModel] == 0)
            continue;
        const int c = state_.Record.Selection[s][selCircuit];
        if (c != kSdkCircuit) {
            if (!topBin_[s])
                topBin_[s] = new TFTopBin(s, this, &session_, PanelCalls(false));
            topBin_[s]->ShowSide(s);
            RegisterAutofitTo(0, s, topBin_[s]->AutofitLookup(), topBin_[s]->AutofitItems());
            // The slot gets its series before the device screen is created, so they are there for
            // whatever the screen does while it is built.
            FitCharts().ChartTargets[ChartSlotIndex(0, s)] = topBin_[s]->Series();
            topBin_[s]->show();
            TDeviceScreen* screen = CreateBinauralScreen(c, s, *this);
            binScreens_[s] = qobject_cast<TCtrlGenBin*>(screen);
            // binScreens_ holds only TCtrlGenBin screens; one of another kind could not be stored
            // and is deleted at once.
            if (screen && !binScreens_[s])
                delete screen;
            if (!screen)
                ShowMessage(kNoBinauralScreenText);
        } else {
            quentaScreens_[s] = CreateBinauralScreen(c, s, *this);
        }
        if (c == kSdkCircuit && quentaScreens_[s]) {
            quentaScreens_[s]->show();
            if (QuentaScreen* q = QuentaOf(quentaScreens_[s])) {
                q->ShowMemoryButtons();
                RegisterAutofitTo(0, s, q->AutofitToLookup(), q->AutofitToItems());
            }
            // SyncAutofitTargetLookup takes no side, so CurrentSide names it before the call.
            // BuildScreens selects the user's side again afterwards.
            state_.CurrentSide = static_cast<std::uint8_t>(s);
            session_.SyncAutofitTargetLookup();
        } else {
            if (binScreens_[s]) {
                binScreens_[s]->show();
                state_.CurrentSide = static_cast<std::uint8_t>(s);
                session_.SyncAutofitTargetLookup();
            }
            topBin_[s]->ShowMemoryButtons();
            DrawSideCharts(0, s);
        }
    }
    // The handler toggles the item: it ends checked and the screens show their pages.
    if (QAction* expand = MainAction("mnu_expcontrols"))
        expand->setChecked(false);
    Main().mnu_expcontrolsClick();
}

void TFittingFrm::BuildMonaural(int first, int last) {
    state_.MonauralView = true; // registrations go to view 1
    const int L = state_.Record.Selection[kSideLeft][selModel];
    const int R = state_.Record.Selection[kSideRight][selModel];
    const int cl = state_.Record.Selection[kSideLeft][selCircuit];
    const int cr = state_.Record.Selection[kSideRight][selCircuit];
    const auto panelCircuit = [](int c) { return c != 0 && c != kSdkCircuit; };
    if (panelCircuit(cl) || panelCircuit(cr)) {
        if (!topMono_)
            topMono_ = new TFitTopMono(this, &session_, PanelCalls(true));
        // BuildScreens has deleted the old monaural panel and the new one serves both sides, so
        // both slots are registered even when one side is rebuilt. They share its curves but start
        // without crossover lines.
        for (int s = 0; s < kSides; ++s) {
            ChartSlot slot = topMono_->Series();
            slot.Crossover = {};
            FitCharts().ChartTargets[ChartSlotIndex(1, s)] = slot;
            RegisterAutofitTo(1, s, topMono_->AutofitLookup(), topMono_->AutofitItems());
        }
        topMono_->setVisible((L != 0) != (R != 0));
    }
    for (int s = first; s <= last; ++s) {
        const int c = state_.Record.Selection[s][selCircuit];
        if (c != kSdkCircuit && state_.Record.Selection[s][selModel] != 0) {
            ChartSlot& slot = FitCharts().ChartTargets[ChartSlotIndex(1, s)];
            if (topMono_)
                slot.Crossover = topMono_->Series().Crossover;
            monScreens_[s] = CreateMonauralScreen(c, s, *this);
            if (!monScreens_[s]) {
                ShowMessage(kNoMonauralScreenText);
                continue;
            }
            QCoreApplication::processEvents();
            monScreens_[s]->hide();
            // The level is read only now because the device screen sets it. At 1 or more all three
            // lines stay, at 0 or -1 only the first. slot refers to the registered entry, so the
            // change reaches the shared charts.
            if (FitCharts().CrossoverHandleLevel[s] < 1)
                slot.DropExtraCrossovers();
        } else if (c == kSdkCircuit) {
            quentaMonScreens_[s] = CreateMonauralScreen(c, s, *this);
            if (!quentaMonScreens_[s])
                continue;
            QCoreApplication::processEvents();
            quentaMonScreens_[s]->hide();
            if (QuentaScreen* q = QuentaOf(quentaMonScreens_[s]))
                RegisterAutofitTo(1, s, q->AutofitToLookup(), q->AutofitToItems());
        }
    }
}

void TFittingFrm::SetMainControls() {
    const SideSelection& l = state_.Record.Selection[kSideLeft];
    const SideSelection& r = state_.Record.Selection[kSideRight];
    const int L = l[selModel];
    const int R = r[selModel];
    const bool binaural = !state_.MonauralView;
    const auto enable = [this](const char* name, bool on) {
        if (QWidget* w = MainControl(name))
            w->setEnabled(on);
    };
    // A model of 0 means none, so showing both sides needs two models, while printing below needs
    // just one.
    enable("btn_viewboth", L != 0 && R != 0);
    enable("btn_R", R != 0);
    enable("btn_L", L != 0);
    // Linking needs both sides in view, with the same model and the same technology.
    enable("btn_link",
           binaural && l[selModel] == r[selModel] && l[selTechnology] == r[selTechnology]);
    enable("btn_print", L + R > 0);
    for (const char* name : {"mnu_expcontrols", "mnu_afboth"})
        if (QAction* a = MainAction(name))
            a->setEnabled(binaural);
}

void TFittingFrm::SelectSide(int previous) {
    const int L = state_.Record.Selection[kSideLeft][selModel];
    const int R = state_.Record.Selection[kSideRight][selModel];
    // With no model on either side this value stays, and autofit, undo and the advisor then return
    // without acting.
    state_.CurrentSide = kNoSide;
    int side = -1;
    // The earlier side wins while it still has a model; otherwise right comes before left. If left
    // was selected and only the right side has a model now, right is chosen.
    if (previous == kSideRight && R != 0)
        side = kSideRight;
    else if (previous == kSideLeft && L != 0)
        side = kSideLeft;
    else if (R != 0)
        side = kSideRight;
    else if (L != 0)
        side = kSideLeft;
    if (side < 0) {
        for (const char* name :
             {"btn_muteL", "btn_muteR", "btn_L", "btn_R", "btn_viewboth", "btn_link"})
            if (QWidget* b = MainControl(name))
                b->setEnabled(false);
        return;
    }
    const bool alone = (L != 0) != (R != 0);
    if (alone)
        if (QWidget* b = MainControl(side == kSideRight ? "btn_R" : "btn_L"))
            b->setVisible(true);
    if (side == kSideRight)
        Main().btn_RClick();
    else
        Main().btn_LClick();
}

// ---------------------------------------------------------------------------------------------
// Layout

void TFittingFrm::resizeEvent(QResizeEvent* event) {
    TPageForm::resizeEvent(event);
    FormResize();
}

void TFittingFrm::PlaceForms() {
    const int w = width();
    const int h = height();
    const int half = w / 2;
    sPanel1_->setGeometry(0, 0, w, h);
    // The right side's forms stand on the left half of the window.
    for (int s = 0; s < kSides; ++s) {
        const int left = s == kSideRight ? 0 : half;
        int top = 0;
        if (TFitTopBin* panel = topBin_[s]) {
            // The panel gets its wanted height, at least 40 pixels but at most half the window. At
            // a height of 600 a hint of 350 gives 300 and leaves 300 for the screen. In a very low
            // window the half wins over the 40.
            const int ph = std::min(std::max(panel->sizeHint().height(), 40), h / 2);
            panel->setGeometry(left, 0, half, ph);
            top = ph;
        }
        if (TCtrlGenBin* screen = binScreens_[s])
            screen->setGeometry(left, top, half, std::max(h - top, 0));
        if (TDeviceScreen* q = quentaScreens_[s])
            q->setGeometry(left, 0, half, h);
    }
    // A side shown alone leaves the other side's half to its picture.
    int monoLeft = 0;
    int monoWidth = w;
    // isHidden tells what was set for the picture itself, whereas isVisible is false until the
    // whole window is shown. Exactly one picture showing means a single fitted side.
    if (state_.MonauralView && !imgr_->isHidden() != !imgL_->isHidden()) {
        monoWidth = half;
        // With imgr hidden the right side is the fitted one and takes the left half. Otherwise the
        // left side's forms start at w - half, which is 501 at a width of 1001.
        monoLeft = imgr_->isHidden() ? 0 : w - half;
    }
    if (topMono_) {
        const int ph = std::min(std::max(topMono_->sizeHint().height(), 40), h / 2);
        topMono_->setGeometry(monoLeft, 0, monoWidth, ph);
        for (TDeviceScreen* screen : monScreens_)
            if (screen)
                screen->setGeometry(monoLeft, ph, monoWidth, std::max(h - ph, 0));
    }
    for (TDeviceScreen* q : quentaMonScreens_)
        if (q)
            q->setGeometry(monoLeft, 0, monoWidth, h);
}

void TFittingFrm::FormResize() {
    QWidget* top = MainControl("pnl_top");
    if (top && top->isHidden())
        return;
    // PlaceForms stretches sPanel1_ to the window first, because the picture sizes below are taken
    // from it.
    PlaceForms();
    // Each half loses 4 pixels: at a width of 1000 both pictures are 496 wide, with a gap of 8
    // between them.
    const int half = static_cast<int>(std::trunc(sPanel1_->width() / 2.0)) - 4;
    const int L = state_.Record.Selection[kSideLeft][selModel];
    const int R = state_.Record.Selection[kSideRight][selModel];
    // Without any model imgr is the only picture shown, so it fills the window.
    if (L == 0 && R == 0) {
        imgr_->setGeometry(0, 0, sPanel1_->width(), sPanel1_->height());
    } else {
        imgr_->setGeometry(0, 0, half, sPanel1_->height());
        imgL_->setGeometry(sPanel1_->width() - half, 0, half, sPanel1_->height());
    }
    for (QLabel* img : {imgr_, imgL_})
        FitPicture(img, picture_);
    // The picture panel covers the whole window, so the other direct children are raised to stay
    // above it.
    for (QWidget* form : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (form != sPanel1_)
            form->raise();

    // The main window's toolbar from the centre outwards.
    QWidget* tools = MainControl("btn_tools");
    QWidget* muteR = MainControl("btn_muteR");
    QWidget* right = MainControl("btn_R");
    QWidget* muteL = MainControl("btn_muteL");
    QWidget* left = MainControl("btn_L");
    QWidget* link = MainControl("btn_link");
    QWidget* display = MainControl("btn_viewboth");
    // The buttons are placed relative to one another, so a toolbar that lacks one of them is left
    // as it is.
    if (!top || !tools || !muteR || !right || !muteL || !left || !link || !display)
        return;
    const auto x = [](QWidget* b, int value) { b->move(value, b->y()); };
    // With a toolbar 1000 wide and btn_tools 40 wide, btn_tools starts at 480. A btn_muteR 30 wide
    // then goes to 480 - 30 - 1 = 449, and btn_muteL to 521.
    x(tools, static_cast<int>(std::trunc(top->width() / 2.0 - tools->width() / 2.0)));
    x(muteR, tools->x() - muteR->width() - 1);
    x(right, muteR->x() - right->width() - 1);
    x(muteL, tools->x() + tools->width() + 1);
    x(left, muteL->x() + muteL->width() + 1);
    // The distance is fixed from the left edge of btn_L, so that button's own width does not move
    // btn_link.
    x(link, left->x() + 112);
    x(display, link->x() + link->width() + 1);
}

void TFittingFrm::Timer7Timer() {
    // The first tick after a hold only clears the flag; the second stops the timer and restores
    // the arrow. The drag cursor therefore lasts about two seconds after the last hold.
    if (FitCharts().CursorHold) {
        FitCharts().CursorHold = 0;
        return;
    }
    timer7_->stop();
    unsetCursor();
    // The drags set their cursor on the response charts themselves.
    std::vector<TFitTopPanel*> panels(topBin_.begin(), topBin_.end());
    panels.push_back(topMono_);
    for (TFitTopPanel* panel : panels)
        if (panel && panel->RespChart())
            panel->RespChart()->setCursor(Qt::ArrowCursor);
}

void TFittingFrm::HoldCursor() {
    FitCharts().CursorHold = 1;
    // Starting a running QTimer restarts its interval, so repeated holds during a drag keep
    // putting off the first tick.
    timer7_->start();
}

void TFittingFrm::ReleaseCursor() {
    FitCharts().CursorHold = 0;
    timer7_->stop();
    unsetCursor();
}

// ---------------------------------------------------------------------------------------------
// Autofit, advisor, undo

void TFittingFrm::RegisterAutofitTo(int view, int side, QComboBox* lookup,
                                    dataset::Dataset* items) {
    // Null pointers mean that the side has no autofit choice in that view; the two getters below
    // then return null.
    autofitToLookups_.at(view).at(side) = lookup;
    autofitToItems_.at(view).at(side) = items;
}

QComboBox* TFittingFrm::AutofitToLookup(int view, int side) const {
    return autofitToLookups_.at(view).at(side).data();
}

dataset::Dataset* TFittingFrm::AutofitToItems(int view, int side) const {
    return autofitToItems_.at(view).at(side);
}

// Adds the item's stored shifts to the side's gain targets in place, so the caller must save the
// targets before and restore them after the fit. device_ is used untested: AutofitSide has already
// returned when there is none.
void TFittingFrm::AddAutofitToShifts(int side, int item) {
    Tdm* dm = Tdm::Instance();
    SessionDeviceState& devices = device_->Devices();
    TargetRows& targets = device_->Targets().GainTargets[side];
    if (!dm || !dm->fwtargmod_.Active())
        return;
    dataset::Dataset& shifts = dm->fwtargmod_;
    shifts.SetIndexFieldNames("clientidno;catcode;itemcode;detailcode;targetcode");
    // The key fills four of the five index fields, so the range takes in the item's records for
    // every target code.
    const std::vector<dataset::Value> key = {state_.DataSetNumber, kAutofitToCategory, item,
                                             kAutofitToDetail};
    shifts.SetRange(key, key);
    for (shifts.First(); !shifts.Eof(); shifts.Next()) {
        const int code = shifts.FieldByName("targetcode").AsInteger();
        // Code 65 gives row 1; a record whose code is not in the table is passed over.
        int row = -1;
        for (int r = 0; r < kTargetRows; ++r)
            if (kTargetCodes[r] == code)
                row = r;
        if (row < 0)
            continue;
        for (int i = 0; i < kTargetPoints; ++i) {
            const double shift = shifts.FieldByName("c" + std::to_string(i)).AsFloat();
            targets[static_cast<std::size_t>(row)][static_cast<std::size_t>(i)] += shift;
            // A nonzero shift asks for a fit even when AutofitSide had set the request to false.
            if (std::abs(shift) > 0)
                devices.FitRequested = true;
        }
    }
    // The dataset is shared through the data module, so the range is lifted for its other users.
    shifts.CancelRange();
}

// A failing fit is reported here and not passed on, so AutofitSide still reloads the screen and
// restores the targets.
void TFittingFrm::RunFit(int side, int circuit) {
    try {
        switch (AutofitRouteOf(circuit)) {
        case AutofitRoute::Crest:
            device_->AutofitCrest(side);
            break;
        case AutofitRoute::Base:
            device_->AutofitBase(side);
            break;
        case AutofitRoute::Sonnik:
            device_->SonnikAutofit(side);
            break;
        default:
            break;
        }
    } catch (const std::exception& e) {
        ShowMessage(e.what());
    }
}

// For product circuits the result travels from the product to the memory, the instrument and the
// screen, and last to the undo history. The chosen item's target shifts apply only while the
// advisor is closed; with it open the targets are used as they stand.
void TFittingFrm::AutofitSide() {
    const int s = state_.CurrentSide;
    if (s != kSideLeft && s != kSideRight)
        return;
    ++autofitCount_[s];
    if (!device_)
        return;
    const int c = state_.Record.Selection[s][selCircuit];
    // The pointer makes the wait window conditional on a real instrument and still keeps it until
    // the method ends. The hourglass is declared later, so it is undone before the window closes.
    std::unique_ptr<WorkInProgress> wait;
    if (state_.DeviceKind[s] > 0)
        wait = std::make_unique<WorkInProgress>(*device_, LabelText(kAutofittingLabel));
    HourglassScope hourglass;
    if (c == kSdkCircuit) {
        if (QuentaScreen* q = QuentaOf(quentaScreens_[s]); q && q->Visible())
            q->Autofit();
        else if (QuentaScreen* qm = QuentaOf(quentaMonScreens_[s]); qm && qm->Visible())
            qm->Autofit();
    } else {
        const bool advisor = AdvisorOpen();
        const int memory = std::clamp<int>(state_.ActiveMemory[s], 0, kMemories - 1);
        if (!advisor) {
            // This must come before AddAutofitToShifts, which may turn the request on but does not
            // turn it off.
            device_->Devices().FitRequested =
                state_.WorkingParameters[s][memory][kAutofitToSlot] == 0;
            // Saved before the shifts are added. With a target of 20 and a shift of 3 the fit sees
            // 23 and the target returns to 20; without the copy a second fit would see 26.
            targetsBackup_ = device_->Targets().GainTargets;
            // Item 0 stays when there is no autofit choice or its dataset is closed or at its end.
            int item = 0;
            const int view = state_.MonauralView ? 1 : 0;
            if (dataset::Dataset* items = AutofitToItems(view, s);
                items && items->Active() && !items->Eof())
                item = items->FieldByName("itemcode").AsInteger();
            AddAutofitToShifts(s, item);
            if (Tdm* dm = Tdm::Instance(); dm && dm->fwbrovikparams_.Active()) {
                dataset::Dataset& params = dm->fwbrovikparams_;
                params.SetIndexFieldNames(
                    "clientidno;catcode;itemcode;detailcode;circcode;paramindex");
                // The circuit belongs to this key, so records of the same item for other circuits
                // are left out.
                const std::vector<dataset::Value> key = {state_.DataSetNumber, kAutofitToCategory,
                                                         item, kAutofitToDetail, c};
                params.SetRange(key, key);
            }
        }
        RunFit(s, c);
        device_->ApplyAdvisorParameterShifts(s);
        // The fit and the shifts stand in the product: the memory takes them from there and
        // the instrument gets them live.
        if (IsProductCircuit(c) && device_->Side(s).Product) {
            try {
                device_->TransferProductParameters(s, memory, kToArray);
                if (state_.DeviceKind[s] > 0)
                    device_->Products().WriteActiveMemoryLive(s);
            } catch (const std::exception& e) {
                ShowMessage(e.what());
            }
        }
        if (TCtrlGenBin* bin = binScreens_[s]; bin && bin->isVisible())
            ReloadSideScreen(s, false);
        else if (monScreens_[s])
            ReloadSideScreen(s, true);
        if (!advisor)
            device_->Targets().GainTargets = targetsBackup_;
    }
    Main().SetSessionChanged();
    // The snapshot comes last, when the fit and its shifts are already in place.
    device_->PushUndoSnapshot(s);
}

bool TFittingFrm::AdvisorOpen() const {
    // The second test also finds an advisor that was not opened through advisor_.
    return !advisor_.isNull() || Tfitwiz::Current() != nullptr;
}

void TFittingFrm::ShowAdvisor() {
    const int s = state_.CurrentSide;
    if ((s != kSideLeft && s != kSideRight) || !CreateAdvisor)
        return;
    if (!advisor_)
        advisor_ = CreateAdvisor(*this, s);
    if (!advisor_)
        return;
    QWidget* main = Main().Window();
    const QRect frame = main->geometry();
    const int aw = advisor_->width();
    int left = 0;
    // The advisor stands clear of the forms being fitted. With a frame at 0, 1200 wide, and an
    // advisor 500 wide, it goes to 600 for the right side, whose forms are on the left half, to
    // 100 for the left side, and to 700 in the monaural view.
    const bool monaural = (topMono_ && topMono_->isVisible()) ||
                          (quentaMonScreens_[s] && quentaMonScreens_[s]->isVisible());
    if (monaural)
        left = frame.left() + frame.width() - aw;
    else if (s == kSideRight)
        left = frame.left() + frame.width() / 2;
    else
        left = frame.left() + frame.width() / 2 - aw;
    advisor_->move(left, frame.top());
    // exec runs its own event loop, so the advisor's autofits and undo steps happen inside this
    // call, while AdvisorOpen is true.
    const int result = advisor_->exec();
    if (result != QDialog::Rejected)
        Main().SetSessionChanged();
    // Once the pointer is cleared, AdvisorOpen no longer counts this dialog, and the next autofit
    // applies the item's shifts again.
    delete advisor_.data();
    advisor_ = nullptr;
    QCoreApplication::processEvents();
}

void TFittingFrm::UndoStep() {
    const int s = state_.CurrentSide;
    if (s != kSideLeft && s != kSideRight)
        return;
    // The step back comes before the reloads, so that the screens load the restored values.
    if (device_)
        device_->PopUndoSnapshot();
    // The flag is set only around the reloads, which marks them as caused by an undo.
    if (device_)
        device_->Devices().UndoInProgress = true;
    // Only the first screen that fits is reloaded. A monaural Quenta screen loads both pages, a
    // binaural one loads page 1 only while that page is shown.
    if (TDeviceScreen* mon = monScreens_[s]; mon && mon->isVisible())
        ReloadSideScreen(s, true);
    else if (TCtrlGenBin* bin = binScreens_[s]; bin && bin->isVisible())
        ReloadSideScreen(s, false);
    else if (QuentaScreen* qm = QuentaOf(quentaMonScreens_[s]); qm && state_.MonauralView) {
        qm->LoadValues(0);
        qm->LoadValues(1);
    } else if (QuentaScreen* q = QuentaOf(quentaScreens_[s])) {
        q->LoadValues(0);
        if (q->ShownPage() == 1)
            q->LoadValues(1);
    }
    if (device_)
        device_->Devices().UndoInProgress = false;
    UpdateUndoButtons();
}

void TFittingFrm::UpdateUndoButtons() {
    const int s = state_.CurrentSide;
    if (s != kSideLeft && s != kSideRight)
        return;
    // Each memory and setting set has its own position. Without a device session n stays 0 and the
    // buttons are turned off.
    int n = 0;
    if (device_)
        n = device_->Undo().Position(s, state_.ActiveMemory[s], state_.ActiveSettingSet[s]);
    // The button is looked up by name, so a form that is absent or has no btn_undo is passed over.
    const auto set = [n](QWidget* form) {
        if (!form)
            return;
        if (auto* undo = form->findChild<QAbstractButton*>("btn_undo"))
            undo->setEnabled(n > 0);
    };
    if (topMono_ && topMono_->isVisible())
        set(topMono_);
    set(topBin_[s]);
    set(quentaScreens_[s]);
    set(quentaMonScreens_[s]);
}

// ---------------------------------------------------------------------------------------------
// Memories and screens

void TFittingFrm::ReloadSideScreen(int side, bool monaural) {
    if (TDeviceScreen* screen = SideScreen(side, monaural))
        screen->LoadControls();
    // The charts are redrawn even when the side has no device screen, since the panel that holds
    // them can exist without one.
    DrawSideCharts(monaural ? 1 : 0, side);
}

TDeviceScreen* TFittingFrm::SideScreen(int side, bool monaural) const {
    if (side != kSideLeft && side != kSideRight)
        return nullptr;
    // Covers the product screens alone: a Quenta side gives null here, and its screen is reached
    // through QuentaOf.
    return monaural ? monScreens_[side] : static_cast<TDeviceScreen*>(binScreens_[side]);
}

// ---------------------------------------------------------------------------------------------
// Closing

void TFittingFrm::FormClose() {
    // The pointers are nulled after deletion, so a later resize finds no forms and a second close
    // deletes nothing twice.
    for (int s = 0; s < kSides; ++s) {
        auto drop = [](auto*& form) {
            delete form;
            form = nullptr;
        };
        drop(topBin_[s]);
        drop(binScreens_[s]);
        drop(monScreens_[s]);
        drop(quentaScreens_[s]);
        drop(quentaMonScreens_[s]);
    }
    for (int view = 0; view < kViews; ++view)
        for (int s = 0; s < kSides; ++s)
            RegisterAutofitTo(view, s, nullptr, nullptr);
    delete topMono_;
    topMono_ = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Helpers

void TFittingFrm::ShowMessage(const std::string& text) {
    // Without a device session the plain message dialog is used, so an error reaches the user
    // either way.
    if (device_)
        device_->Dialogs().Show(text, mtCustom, mbSetOK);
    else
        ShowMessageDlg(text, mtCustom, mbSetOK);
}

QWidget* TFittingFrm::MainControl(const char* name) const {
    QWidget* main = Main().Window();
    // findChild searches all levels below the main window. Null means no window or no child of
    // that name, so callers must test the result.
    return main ? main->findChild<QWidget*>(name) : nullptr;
}

QAction* TFittingFrm::MainAction(const char* name) const {
    QWidget* main = Main().Window();
    return main ? main->findChild<QAction*>(name) : nullptr;
}

} // namespace corvane
