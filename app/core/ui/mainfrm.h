// The main window `TMainFrm`: it starts the data module, the patient folder, the feature
// switches and the device-support core wrapper, translates its captions, and is the frame in
// which exactly one page is shown at a time, with the toolbar of 18 speed buttons, the side
// bar, the menus, and the save, cancel, print, find, add and delete commands that act on the
// page shown.
//
// Controls keep their class-library names as objectName (`btn_save`, `mnu_writeboth`,
// `pnl_top`, `Timer1`); menu items are QActions owned by the window. Toolbar buttons are
// placed at fixed left positions inside `pnl_top`.
#pragma once

#include <QAction>
#include <QActionGroup>
#include <QMainWindow>
#include <QPointer>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <array>
#include <functional>
#include <memory>
#include <string>

#include "fitting_session.h"
#include "reports.h"
#include "state.h"
#include "ui/pageform.h"
#include "ui/patientpages.h"

class QComboBox;

namespace corvane {

class Tdm;
class TFittingFrm;
class TWorkOrderPage;
class TMainFrm;

constexpr int kToolbarButtons = 18;
constexpr int kPageCount = 7;

// What the main window is built with; every empty part takes the program's own.
struct MainFrmParts {
    std::string ProgramFolder; // with a trailing '/'; empty: the executable's folder
    std::unique_ptr<FittingSession> Session;
    std::unique_ptr<ReportServices> Reports;
    // Opens the help file as a local file; the result follows the shell's: above 32 when it
    // opened, else an error code (2 file not found, 31 no program for it, ...).
    std::function<int(const std::string& path)> OpenHelpFile;
    // Shows the splash window modally at the first activation.
    std::function<void(TMainFrm&)> ShowSplash;
    // The options dialog and the about box, run modally.
    std::function<void(TMainFrm&)> ShowOptions;
    std::function<void(TMainFrm&)> ShowAbout;
    std::function<void(TMainFrm&)> ShowJournal;
};

// The program folder of the running executable, with a trailing '/'.
std::string ExecutableFolder();
// Empty when the program can keep its data in folder; else a text that says why not.
std::string ProgramFolderProblem(const std::string& folder);

class TMainFrm : public QMainWindow, public MainFrmCalls {
    Q_OBJECT

public:
    explicit TMainFrm(MainFrmParts parts = {}, ProgramState& state = Program());
    ~TMainFrm() override;

    // MainFrmCalls.
    void SetSessionChanged() override;
    void UpdateToolbar() override;
    void UpdateEditButtons() override;
    void UpdateSideButtons() override;
    void UpdateMainCaption() override;
    void CloseOtherPages() override;
    void RegisterPage(int pageState, TPageForm* page) override;
    void ReturnFromFind() override;
    void ShowToolbar(bool visible) override;
    bool AskToSave() override;
    void LocateRememberedSession() override;
    void btn_addClick() override;
    void btn_RcClick() override;
    void btn_LcClick() override;
    void btn_RClick() override;
    void btn_LClick() override;
    void btn_cancelClick(bool byUser) override;
    void btn_findClick() override;
    void mnu_expcontrolsClick() override;
    bool ExpandControlsChecked() const override;
    void PressToolbarButton(int index) override;
    QWidget* Window() override { return this; }

    // Gives every skinned child control of component the skin of side 1 (right), else left.
    void ApplySideSkin(QWidget* component, int side) override;

    // The first activation (also run from the first show).
    void FormActivate();
    // Timer1: disables itself and closes the splash window.
    void Timer1Timer();

    // Commands.
    void btn_saveClick();
    void btn_deleteClick();
    void btn_printClick();
    void btn_journalClick();
    void btn_PIClick();
    void btn_PI2Click();
    void btn_counselClick();
    void btn_devselClick();
    void btn_fitClick();
    void btn_fit2Click();
    void btn_orderClick();
    void btn_copyClick();
    void btn_setupClick() override;
    void mnu_repairClick();
    void mnu_rfcClick();
    void mnu_lndClick();
    void btn_viewbothClick();
    void btn_muteRClick();
    void btn_muteLClick();
    void btn_linkClick();
    void mnu_afbothClick();
    void mnu_insituafClick();
    void mnu_fittingafClick();
    void mnu_targ0Click(QAction* item);
    void mnu_readbothClick();
    void mnu_writebothClick();
    void mnu_optionsClick();
    void mnu_aboutClick();
    void mnu_helpClick();

    // What the tests and the other parts look at.
    Tdm& Dm() const { return *dm_; }
    FittingSession& Session() const { return *session_; }
    ReportServices& Reports() const { return *reports_; }
    TPageForm* Page(int pageState) const;
    TFindPtntFrm* FindPage() const { return findPage_.data(); }
    TPatientInfoFrm* PatientPage() const;
    TCounselingFrm* CounselPage() const;
    TFittingFrm* FittingPage() const;
    TWorkOrderPage* WorkOrderPage() const;
    QToolButton* ToolbarButton(int index) const {
        return toolbar_.at(static_cast<std::size_t>(index));
    }
    const std::string& HelpFile() const { return helpFile_; }
    QTimer* Timer1() const { return timer1_; }

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void BuildControls();
    QToolButton* Button(QWidget* parent, const char* name, int tag, int left);
    QAction* Item(const char* name, int tag, void (TMainFrm::*handler)());
    void ShowPage(int page);
    void ChooseSide(int side);
    void AddPage(TPageForm* page);
    void CloseFindPage();
    void CopyCounselChoices();
    void WriteBoth();
    void BurnMemory(int side, int memory);
    void PauseOnTimer1();
    void FormClose();
    bool ChooseSkin(const QString& name);
    bool PatientsExist() const;
    bool WorkOrdersExist() const;
    std::uint16_t Circuit(int side) const;
    std::uint16_t Model(int side) const;

    ProgramState& state_;
    MainFrmParts parts_;
    std::unique_ptr<Tdm> dm_;
    std::unique_ptr<FittingSession> session_;
    std::unique_ptr<ReportServices> reports_;
    std::array<QPointer<TPageForm>, kPageCount> pages_{};
    QPointer<TFindPtntFrm> findPage_;
    std::array<QToolButton*, kToolbarButtons> toolbar_{};
    bool activated_ = false;
    bool writingBoth_ = false;
    std::string helpFile_;
    std::string savedWorkOrderNumber_;

    QStackedWidget* stack_ = nullptr;
    QWidget* pnl_top_ = nullptr;
    QWidget* pnl_sidebar_ = nullptr;
    QComboBox* lu_skins_ = nullptr;
    QTimer* timer1_ = nullptr;
    QToolButton* btn_save_ = nullptr;
    QToolButton* btn_cancel_ = nullptr;
    QToolButton* btn_find_ = nullptr;
    QToolButton* btn_journal_ = nullptr;
    QToolButton* btn_print_ = nullptr;
    QToolButton* btn_PI2_ = nullptr;
    QToolButton* btn_devsel_ = nullptr;
    QToolButton* btn_fit2_ = nullptr;
    QToolButton* btn_save2_ = nullptr;
    QAction* mnu_expcontrols_ = nullptr;
    QAction* mnu_afboth_ = nullptr;
    QAction* mnu_writeboth_ = nullptr;
    QAction* mnu_readboth_ = nullptr;
    QAction* mnu_targ1_ = nullptr;
    QAction* mnu_targ2_ = nullptr;
    QAction* mnu_insituaf_ = nullptr;
    QAction* mnu_fittingaf_ = nullptr;
};

} // namespace corvane
