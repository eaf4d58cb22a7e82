// The fitting page `TFittingFrm` (PageState 3): when shown it detects both sides (unless the
// flag file "aavelqo.x" lies in the program folder), prepares the simulation of sides without
// a device and builds, per side and by circuit, the top panels and the device screens of the
// binaural and the monaural view. It autofits, shows the advisor, undoes one step and keeps
// the undo buttons for the current side, switches a side's memory for the memory buttons, and
// lays out the main window's side and tool buttons when it is resized.
//
// The window owns every panel and screen it creates. The operations with device access run on
// the program's DeviceSession; on a session without one (the main window's tests) the window
// builds the same panels and screens and the device steps are left out.
//
// GUI thread only.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <array>
#include <functional>
#include <string>

#include "fit_top_panels.h"
#include "fitting_session.h"
#include "gain_targets.h"
#include "screens.h"
#include "ui/pageform.h"

class QComboBox;

namespace dataset {
class Dataset;
}

namespace corvane {

class DeviceSession;

// The flag file in the program folder that skips detection when the fitting page is shown.
inline constexpr const char* kSkipDetectionFile = "aavelqo.x";

// Texts of a circuit without a screen.
inline constexpr const char* kNoBinauralScreenText = "circuit selected not yet implemented!";
inline constexpr const char* kNoMonauralScreenText =
    "circuit selected not yet implemented for mono screen";

class TFittingFrm;

// Creates a screen family's screen for a side, child of the window (hidden, ScreenLoading set,
// CurrentSide the side).
using ScreenCreator = std::function<TDeviceScreen*(int side, TFittingFrm& window)>;
// The program registers the screen families' creators by circuit and view (the device screens'
// RegisterDeviceScreens); a circuit with a screen but no registered family gets a placeholder.
void RegisterScreenCreator(int circuit, bool monaural, ScreenCreator creator);
void ClearScreenCreators();

// The device screen of a circuit, created for the side; null for a circuit without one. The
// SDK circuit's screens are the Quenta screens.
TDeviceScreen* CreateBinauralScreen(int circuit, int side, TFittingFrm& window);
TDeviceScreen* CreateMonauralScreen(int circuit, int side, TFittingFrm& window);

// Which fit an autofit runs for a circuit.
enum class AutofitRoute { None, Crest, Base, Sonnik, Quenta };
AutofitRoute AutofitRouteOf(int circuit);

class TFittingFrm : public TPageForm {
    Q_OBJECT

public:
    TFittingFrm(MainFrmCalls& main, FittingSession& session, QWidget* parent,
                ProgramState& state = Program());
    ~TFittingFrm() override;

    // Detects (unless the flag file exists), simulates and builds both sides.
    void FormShow() override;
    // Frees every panel and screen and clears the "autofit to" registrations.
    void FormClose() override;
    // Frees and creates the side's screens and top panels by circuit; -1 for both sides.
    void BuildScreens(int side);
    void FormResize();
    void Timer7Timer();

    // The session with device access; null when the program runs on a session without one.
    DeviceSession* Device() { return device_; }
    // Autofits CurrentSide (with the advisor's shifts while it is open).
    void AutofitSide();
    // Shows the fitting advisor modally for CurrentSide.
    void ShowAdvisor();
    bool AdvisorOpen() const;
    // One undo step of CurrentSide's active memory.
    void UndoStep();
    // Enables the undo buttons by the undo history of CurrentSide's active memory.
    void UpdateUndoButtons();
    // The side's binaural (monaural false) or monaural device screen reloads its controls,
    // when it exists, and the side's charts of that view are drawn again.
    void ReloadSideScreen(int side, bool monaural);
    // The side's binaural or monaural device screen; null when it has none.
    TDeviceScreen* SideScreen(int side, bool monaural) const;
    // A chart drag holds the drag cursor (CursorHold set, Timer7 started); the release clears
    // the hold, stops the timer and restores the default cursor.
    void HoldCursor();
    void ReleaseCursor();

    // Makes the fitting advisor for a side (the program's advisor unless a test sets its own);
    // the window places it, runs it modally and frees it.
    std::function<QDialog*(TFittingFrm& window, int side)> CreateAdvisor;

    // The "autofit to" lookup and its item cursor of a view (0 binaural, 1 monaural) and side;
    // a panel or Quenta screen that offers the lookup registers them here.
    void RegisterAutofitTo(int view, int side, QComboBox* lookup, dataset::Dataset* items);
    QComboBox* AutofitToLookup(int view, int side) const;
    dataset::Dataset* AutofitToItems(int view, int side) const;

    FittingSession& Session() const { return session_; }
    ProgramState& State() const { return state_; }
    TFitTopMono* TopMono() const { return topMono_; }
    TFTopBin* TopBin(int side) const { return topBin_.at(side); }
    TCtrlGenBin* Screen(int side) const { return binScreens_.at(side); }
    TDeviceScreen* MonScreen(int side) const { return monScreens_.at(side); }
    TDeviceScreen* SdkScreen(int side) const { return quentaScreens_.at(side); }
    TDeviceScreen* SdkMonScreen(int side) const { return quentaMonScreens_.at(side); }
    QLabel* PictureRight() const { return imgr_; }
    QLabel* PictureLeft() const { return imgL_; }
    QTimer* Timer7() const { return timer7_; }
    // The targets as they were before the last autofit added its "autofit to" shifts.
    const std::array<TargetRows, kSides>& TargetsBackup() const { return targetsBackup_; }

    // How often each step ran, for the tests.
    int DetectCount() const { return detectCount_; }
    int AutofitCount(int side) const { return autofitCount_.at(side); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void FormCreate();
    void WireSession();
    void FreeSide(int side);
    void BuildBinaural(int first, int last);
    void BuildMonaural(int first, int last);
    void SetMainControls();
    void SelectSide(int previous);
    void PlaceForms();
    // The "autofit to" item shifts added to the side's targets; sets FitRequested.
    void AddAutofitToShifts(int side, int item);
    void RunFit(int side, int circuit);
    void ShowMessage(const std::string& text);
    // What a panel of the view calls on the windows.
    TopPanelCalls PanelCalls(bool monaural);
    void DrawSideCharts(int view, int side);
    QWidget* MainControl(const char* name) const;
    QAction* MainAction(const char* name) const;

    FittingSession& session_;
    DeviceSession* device_ = nullptr;
    ProgramState& state_;
    QWidget* sPanel1_ = nullptr;
    QLabel* imgr_ = nullptr;
    QLabel* imgL_ = nullptr;
    QPixmap picture_;
    QTimer* timer7_ = nullptr;

    TFitTopMono* topMono_ = nullptr;
    std::array<TFTopBin*, kSides> topBin_{};
    std::array<TCtrlGenBin*, kSides> binScreens_{};
    std::array<TDeviceScreen*, kSides> monScreens_{};
    std::array<TDeviceScreen*, kSides> quentaScreens_{};
    std::array<TDeviceScreen*, kSides> quentaMonScreens_{};
    std::array<std::array<QPointer<QComboBox>, kSides>, 2> autofitToLookups_{};
    std::array<std::array<dataset::Dataset*, kSides>, 2> autofitToItems_{};
    std::array<TargetRows, kSides> targetsBackup_{};
    QPointer<QDialog> advisor_;

    int detectCount_ = 0;
    std::array<int, kSides> autofitCount_{};
};

} // namespace corvane
