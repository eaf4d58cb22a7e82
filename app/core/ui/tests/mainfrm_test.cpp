// Start-up, feature switches, toolbar, caption, pages, options and closing of the main window.
#include <QCheckBox>
#include <QCloseEvent>
#include <QMenuBar>
#include <QTimer>
#include <filesystem>
#include <map>
#include <set>

#include "fittingfrm.h"
#include "inifile/inifile.h"
#include "main_fixture.h"
#include "orderpages.h"
#include "progoptfrm_.h"
#include "programmer_settings.h"
#include "splish.h"

namespace corvane::test {
namespace {

namespace fs = std::filesystem;

using MainFrmStart = MainWindowTest;

// Data0 is asserted absent before the window is made, so the files found in it afterwards can only
// come from this start.
TEST_F(MainFrmStart, FirstStartSeedsThePatientFolderAndOpensThePatientPage) {
    ASSERT_FALSE(fs::exists(folder.Path() / "Data0"));
    Make();
    for (const char* t : {"clientdata_.cds", "newclient_.cds", "counter_.cds"})
        EXPECT_TRUE(fs::exists(folder.Path() / "Data0" / t)) << t;
    inifile::IniFile ini((folder.Path() / "uninstall.ini").string());
    EXPECT_TRUE(ini.ValueExists("SUBFOLDERS", "Data0"));
    EXPECT_TRUE(ini.ValueExists("SUBFOLDERS", "Data"));
    EXPECT_EQ(ini.ReadString("SUBFOLDERS", "Data0", "missing"), "");
    EXPECT_EQ(ini.ReadString("SUBFOLDERS", "Data", "missing"), "");

    // An empty patient table opens the patient page with a new patient.
    const ProgramState& s = Program();
    EXPECT_EQ(splashes, 1);
    EXPECT_EQ(s.PageState, pagePatient);
    EXPECT_NE(frm->PatientPage(), nullptr);
    EXPECT_EQ(frm->FindPage(), nullptr);
    EXPECT_TRUE(s.NewPatientPending);
    EXPECT_TRUE(s.Dirty);
    EXPECT_EQ(s.FileVersion, "1.0.0");
    EXPECT_EQ(frm->HelpFile(), folder.Path().string() + "/QOVA-Help_01.html");
    // Only picks the named calls out of the recorded ones and keeps their order, so this proves
    // that each was made exactly once, the core wrapper first and the sort views after it.
    EXPECT_EQ(session->Only({"CreateCoreWrapper", "SetItemSortViews"}),
              (std::vector<std::string>{"CreateCoreWrapper()", "SetItemSortViews()"}));
}

// The first Make gives AddSavedPatient a window and data to store into. The second is the start
// under test: it finds one patient in the same folder and opens the find page instead of a new
// patient.
TEST_F(MainFrmStart, WithPatientsTheFindPageOpensFirstWithItsCancelDisabled) {
    Make();
    AddSavedPatient("Smith");
    Make();
    const ProgramState& s = Program();
    TFindPtntFrm* find = frm->FindPage();
    ASSERT_NE(find, nullptr);
    EXPECT_FALSE(find->btn_cancel->isEnabled());
    EXPECT_FALSE(Child<QWidget>("pnl_top")->isVisibleTo(frm.get()));
    // The patient's session is selected in the tree: a session without thresholds opens the
    // patient page.
    EXPECT_EQ(s.PageState, pagePatient);
    EXPECT_EQ(find->grid_patients->rowCount(), 1);
    // The find page's caption stays until a page is chosen.
    EXPECT_EQ(frm->windowTitle().toStdString(),
              LabelText(1) + " " + s.FileVersion + " " + LabelText(11));

    // From here on the find pointer must not be used: selecting takes the page away, and
    // FindPage() is null once the pending events have run.
    find->btn_selectClick();
    QCoreApplication::processEvents();
    EXPECT_EQ(frm->FindPage(), nullptr);
    EXPECT_FALSE(s.StartupFind);
    EXPECT_EQ(s.PageState, pagePatient);
    ASSERT_NE(frm->PatientPage(), nullptr);
    EXPECT_EQ(frm->PatientPage()->ed_lastname->text().toStdString(), "Smith");
    EXPECT_TRUE(Child<QWidget>("pnl_top")->isVisibleTo(frm.get()));
    EXPECT_FALSE(s.Busy);

    // A later find may be cancelled.
    frm->btn_findClick();
    ASSERT_NE(frm->FindPage(), nullptr);
    EXPECT_TRUE(frm->FindPage()->btn_cancel->isEnabled());
    frm->FindPage()->btn_cancelClick();
    QCoreApplication::processEvents();
    EXPECT_EQ(s.PageState, pagePatient);
    EXPECT_NE(frm->PatientPage(), nullptr);
}

// FormActivate is called by hand here, so the test can queue its probe first and look at the
// splash while it is still up.
TEST_F(MainFrmStart, TheSplashIsClosedByTimer1) {
    Make(false, true);
    bool splashShown = false;
    bool timerRunning = false;
    // Queued before FormActivate, this runs as soon as events are processed. It notes the splash
    // and the timer in locals because both checks would fail later: the Timer1Timer call at its
    // end stops the timer and leaves SplashFrm null. If it never ran, the flags would stay false
    // and the test would fail.
    QTimer::singleShot(0, frm.get(), [&] {
        splashShown = SplashFrm != nullptr && SplashFrm->isVisible();
        timerRunning = frm->Timer1()->isActive();
        // Calling the handler directly saves waiting out the 2000 ms interval.
        frm->Timer1Timer();
    });
    frm->FormActivate();
    QCoreApplication::processEvents();
    EXPECT_TRUE(splashShown);
    EXPECT_TRUE(timerRunning);
    EXPECT_EQ(frm->Timer1()->interval(), 2000);
    EXPECT_FALSE(frm->Timer1()->isActive());
    EXPECT_EQ(SplashFrm, nullptr);
}

struct SwitchCase {
    // Rows written to the switch table before the window is made. A row is not always one switch:
    // 999 alone turns on every switch but 18.
    std::vector<int> rows;
    // Numbers of the switches expected on, counted from 1, while FeatureSwitches is indexed from
    // 0.
    std::set<int> on;
    bool sidebar;
    bool maximize;
};

// Switch 19 is on in every case, even with no rows at all, and 18 needs its own row even beside
// 999. For example, rows 5, 17 and 18 give switches 5, 17, 18 and 19. The sidebar is expected
// exactly where 18 is on.
TEST_F(MainFrmStart, FeatureSwitchesDecideWhatTheWindowOffers) {
    std::set<int> allBut18;
    for (int k = 1; k <= 19; ++k)
        if (k != 18)
            allBut18.insert(k);
    std::set<int> all = allBut18;
    all.insert(18);
    const SwitchCase cases[] = {
        {{999}, allBut18, false, true},
        {{999, 18}, all, true, true},
        {{5, 17, 18}, {5, 17, 18, 19}, true, true},
        {{}, {19}, false, false},
    };
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.rows));
        // The order matters: the old window goes before the state it works on is replaced, and the
        // rows are in place before the new window reads them. Without the fresh ProgramState, a
        // switch left on by the case with 999 and 18 could pass for one set by the next case.
        frm.reset();
        SetSwitchRows(folder.Path(), c.rows);
        Program() = ProgramState{};
        Make(false);
        for (int k = 1; k <= 19; ++k)
            EXPECT_EQ(Program().FeatureSwitches[k - 1], c.on.count(k) == 1) << "switch " << k;
        // isVisibleTo tells whether the panel would show if the window did, so the check also
        // works on a window that is not on screen.
        EXPECT_EQ(Child<QWidget>("pnl_sidebar")->isVisibleTo(frm.get()), c.sidebar);
        // CustomizeWindowHint switches off the default title bar buttons, leaving just those whose
        // hints are set. The absence of the maximize hint therefore means something only when this
        // flag is set, which is why it is checked in that case alone.
        EXPECT_EQ(frm->windowFlags().testFlag(Qt::CustomizeWindowHint), !c.maximize);
        if (!c.maximize) {
            EXPECT_FALSE(frm->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
        }
        EXPECT_TRUE(Child<QAction>("mnu_readboth")->isEnabled());
    }
}

// Expected texts are looked up by number instead of being written out, so a reworded label does
// not break the test but a caption taken from the wrong number does.
TEST_F(MainFrmStart, CaptionsComeFromTheLabelTable) {
    Make(false);
    EXPECT_EQ(Child<QAction>("mnu_writeboth")->text().toStdString(), LabelText(212));
    EXPECT_EQ(Child<QAction>("mnu_targ2")->text().toStdString(), LabelText(436));
    EXPECT_EQ(frm->ToolbarButton(9)->text().toStdString(), LabelText(2));         // btn_PI
    EXPECT_EQ(frm->ToolbarButton(0)->toolTip().toStdString(), MessageText(2021)); // btn_muteL
    EXPECT_EQ(Child<QToolButton>("btn_save")->toolTip().toStdString(), MessageText(2001));
    EXPECT_EQ(Child<QToolButton>("btn_devsel")->text().toStdString(), LabelText(469));
    // The other toolbar tests rely on this parent: x() is relative to it, and isVisibleTo(pnl_top)
    // needs the panel as an ancestor.
    for (int i = 0; i < kToolbarButtons; ++i)
        EXPECT_EQ(frm->ToolbarButton(i)->parentWidget(), Child<QWidget>("pnl_top")) << i;
}

TEST_F(MainFrmStart, TheCaptionNamesTitleVersionPagePatientAndSession) {
    Make(false);
    ProgramState& s = Program();
    s.FileVersion = "1.0.0";
    s.PatientNameText = "Smith, Ann";
    s.SessionDateText = "26/12/2026 10:30:00";
    // Label numbers in the order of the page numbers, so labels[page] names the page stored in
    // PageState.
    const std::uint16_t labels[kPageCount] = {27, 3, 4, 5, 215, 216, 217};
    for (int page = 0; page < kPageCount; ++page) {
        s.PageState = static_cast<std::uint8_t>(page);
        frm->UpdateMainCaption();
        // The page name without its accelerator mark.
        std::string name = LabelText(labels[page]);
        std::erase(name, '&');
        EXPECT_EQ(frm->windowTitle().toStdString(),
                  s.ApplicationTitle + " 1.0.0 " + name + ": Smith, Ann 26/12/2026 10:30:00");
    }
    // Without a page the name is empty but its separators stay, which gives "1.0.0 : Smith, Ann"
    // with a space before the colon.
    s.PageState = pageNone;
    frm->UpdateMainCaption();
    EXPECT_EQ(frm->windowTitle().toStdString(),
              s.ApplicationTitle + " 1.0.0 : Smith, Ann 26/12/2026 10:30:00");
}

// ---------------------------------------------------------------------------------------------
// Toolbar

struct ToolbarCase {
    const char* what;
    std::vector<int> switchRows;
    int page;
    bool dirty;
    bool mono;
    // Indexes as taken by ToolbarButton. Every button not listed must be hidden, so a new button
    // has to be added to each case that shows it.
    std::set<int> visible;
    // An index given here but missing from visible is never checked.
    std::set<int> disabled; // among the visible ones
    // Third value of the right side's selection. The default 2 makes it differ from the left
    // side's {1, 1, 1}. On the order page 1 makes both sides equal and enables button 17, while 0
    // also disables button 15.
    std::uint16_t rightCircuit = 2;
    // First value of the left side's selection. The case with 0 expects the same buttons as
    // "patient, switch 14", so a missing left model changes nothing on the patient page.
    std::uint16_t leftModel = 1;
};

TEST_F(MainFrmStart, ToolbarButtonsFollowPageSwitchesAndDirty) {
    const std::vector<int> shipped{999};
    // Read the cases in pairs that differ in one thing. Dirty on the patient page disables 7 and
    // 12 but leaves 10 and 11 usable; the monaural view adds 2 and 3 to the fitting page; a right
    // circuit of 0 takes 4 away there. Row 14 or row 15 alone is enough to show button 14 on the
    // order page. Button 8 is disabled wherever it shows, as this test saves no patient.
    const ToolbarCase cases[] = {
        {"patient", shipped, 0, false, false, {7, 8, 10, 11, 12, 13}, {8}},
        {"patient dirty", shipped, 0, true, false, {7, 8, 10, 11, 12, 13}, {7, 8, 12}},
        {"counselling", shipped, 1, false, false, {7, 9, 11, 12, 15, 16, 17}, {}},
        {"order", shipped, 2, false, false, {7, 8, 9, 10, 14, 15, 16, 17}, {8, 17}},
        {"order dirty", shipped, 2, true, false, {7, 8, 9, 10, 14, 15, 16, 17}, {7, 8, 10, 17}},
        {"fitting", shipped, 3, false, false, {0, 1, 4, 5, 6, 9, 10}, {}},
        {"fitting monaural", shipped, 3, false, true, {0, 1, 2, 3, 4, 5, 6, 9, 10}, {}},
        {"repair", shipped, 4, false, false, {7, 8, 9, 14}, {8}},
        {"return", shipped, 5, false, false, {7, 8, 9, 14}, {8}},
        {"loss", shipped, 6, false, false, {7, 8, 9, 14}, {8}},
        {"patient, no switches", {}, 0, false, false, {7, 8, 10, 11}, {8}},
        {"order, no switches", {}, 2, false, false, {7, 8, 9, 10, 15, 16, 17}, {8, 17}},
        {"fitting, no switches", {}, 3, false, false, {0, 1, 5, 9, 10}, {}},
        {"order, switch 15", {15}, 2, false, false, {7, 8, 9, 10, 14, 15, 16, 17}, {8, 17}},
        {"patient, switch 14", {14}, 0, false, false, {7, 8, 10, 11, 12}, {8}},
        {"order, same device both sides",
         {14},
         2,
         false,
         false,
         {7, 8, 9, 10, 14, 15, 16, 17},
         {8},
         1},
        {"order, no right circuit",
         {14},
         2,
         false,
         false,
         {7, 8, 9, 10, 14, 15, 16, 17},
         {8, 15, 17},
         0},
        {"patient, no model on the left", {14}, 0, false, false, {7, 8, 10, 11, 12}, {8}, 2, 0},
        {"fitting, one circuit", {999}, 3, false, false, {0, 1, 5, 6, 9, 10}, {}, 0},
    };
    // A value that equals no case's rows, not even the empty list, so the first case makes a
    // window whichever it is.
    std::vector<int> made{-1};
    for (const ToolbarCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new window is made only when the rows change; neighbouring cases such as the four with
        // row 14 share one. State therefore carries over from case to case, and every field a case
        // depends on has to be set again below.
        if (made != c.switchRows) {
            frm.reset();
            SetSwitchRows(folder.Path(), c.switchRows);
            Program() = ProgramState{};
            Make(false);
            made = c.switchRows;
        }
        ProgramState& s = Program();
        s.PageState = static_cast<std::uint8_t>(c.page);
        s.Dirty = c.dirty;
        s.MonauralView = c.mono;
        s.Record.Selection[kSideLeft] = {c.leftModel, 1, 1};
        s.Record.Selection[kSideRight] = {1, 1, c.rightCircuit};
        frm->UpdateToolbar();
        QWidget* top = Child<QWidget>("pnl_top");
        for (int i = 0; i < kToolbarButtons; ++i) {
            QToolButton* b = frm->ToolbarButton(i);
            const bool visible = c.visible.count(i) == 1;
            EXPECT_EQ(b->isVisibleTo(top), visible) << b->objectName().toStdString();
            if (visible) {
                EXPECT_EQ(b->isEnabled(), c.disabled.count(i) == 0)
                    << b->objectName().toStdString();
            }
        }
    }
}

// Buttons stand 33 pixels apart and close up over hidden ones. Counselling hides button 10, so 11
// and 12 move one place left, from 299 and 332 to 266 and 299. The fitting page hides 7 and 8 and
// moves 9 and 10 left in the same way, from 233 and 266 to 200 and 233.
TEST_F(MainFrmStart, ToolbarButtonsMoveByPage) {
    Make(false);
    ProgramState& s = Program();
    auto left = [&](int index) { return frm->ToolbarButton(index)->x(); };
    s.PageState = pagePatient;
    frm->UpdateToolbar();
    EXPECT_EQ(left(9), 233);
    EXPECT_EQ(left(10), 266);
    EXPECT_EQ(left(11), 299);
    EXPECT_EQ(left(12), 332);
    s.PageState = pageCounsel;
    frm->UpdateToolbar();
    EXPECT_EQ(left(11), 266);
    EXPECT_EQ(left(12), 299);
    s.PageState = pageFitting;
    frm->UpdateToolbar();
    EXPECT_EQ(left(9), 200);
    EXPECT_EQ(left(10), 233);
    EXPECT_EQ(left(11), 299);
    EXPECT_EQ(left(12), 332);
    s.PageState = pageOrder;
    frm->UpdateToolbar();
    EXPECT_EQ(left(9), 233);
    EXPECT_EQ(left(10), 266); // not on btn_PI, where the fitting page put it

    // Whatever page came before, no shown button covers another.
    QWidget* top = Child<QWidget>("pnl_top");
    // Positions outlast a page change, so a page that does not place one of its buttons shows it
    // where the page before put it. Each pair of an earlier and a later page is tried, 4 times
    // kPageCount in all.
    for (int before : {pageFitting, pagePatient, pageCounsel, pageOrder})
        for (int page = 0; page < kPageCount; ++page) {
            s.PageState = static_cast<std::uint8_t>(before);
            frm->UpdateToolbar();
            s.PageState = static_cast<std::uint8_t>(page);
            frm->UpdateToolbar();
            std::map<int, std::string> shown;
            // This takes in every tool button inside the panel, not just those that ToolbarButton
            // numbers.
            for (QToolButton* b : top->findChildren<QToolButton*>()) {
                if (!b->isVisibleTo(top))
                    continue;
                // The map is keyed by the left edge. A second shown button at the same x is not
                // inserted, and the iterator then points at the one already there, which supplies
                // the name for the failure text.
                const auto [at, added] = shown.emplace(b->x(), b->objectName().toStdString());
                EXPECT_TRUE(added) << b->objectName().toStdString() << " covers " << at->second
                                   << " on page " << page << " after page " << before;
            }
        }
}

TEST_F(MainFrmStart, EditButtonsFollowDirtyPatientsAndWorkOrders) {
    Make();
    AddSavedPatient("Smith");
    ProgramState& s = Program();
    EXPECT_FALSE(s.Dirty);
    frm->UpdateToolbar();
    EXPECT_FALSE(Child<QToolButton>("btn_save")->isEnabled());
    EXPECT_FALSE(Child<QToolButton>("btn_cancel")->isEnabled());
    EXPECT_TRUE(Child<QToolButton>("btn_find")->isEnabled());
    EXPECT_TRUE(Child<QToolButton>("btn_print")->isEnabled());
    EXPECT_TRUE(Child<QToolButton>("btn_journal")->isEnabled());
    EXPECT_TRUE(frm->ToolbarButton(8)->isEnabled()); // delete: a patient exists
    EXPECT_FALSE(frm->PatientPage()->chart_R->property("showHint").toBool());
    // No UpdateToolbar call follows, so SetSessionChanged has to refresh the buttons and the chart
    // hints itself, besides setting Dirty.
    frm->SetSessionChanged();
    EXPECT_TRUE(s.Dirty);
    EXPECT_TRUE(Child<QToolButton>("btn_save")->isEnabled());
    EXPECT_TRUE(Child<QToolButton>("btn_cancel")->isEnabled());
    EXPECT_FALSE(frm->ToolbarButton(7)->isEnabled());
    EXPECT_FALSE(frm->ToolbarButton(8)->isEnabled());
    EXPECT_TRUE(frm->PatientPage()->chart_R->property("showHint").toBool());
}

// ---------------------------------------------------------------------------------------------
// Pages

TEST_F(MainFrmStart, PageCommandsShowOnePageAtATime) {
    Make();
    AddSavedPatient("Smith");
    ProgramState& s = Program();
    // Each page other than the given one must be gone, not just hidden. The one exception is
    // counselling entered from fitting, which keeps the fitting page alive beneath it; this test
    // enters counselling from the patient page, so the exception does not apply here.
    auto only = [&](int page) {
        for (int i = 0; i < kPageCount; ++i)
            EXPECT_EQ(frm->Page(i) != nullptr,
                      i == page || (page == pageCounsel && i == pageFitting &&
                                    s.PreviousPage == pageFitting))
                << "page " << i << " while on " << page;
        // The program has filled the page: the page reacts to the user's edits again.
        EXPECT_FALSE(s.Busy) << "on page " << page;
    };
    frm->btn_counselClick();
    EXPECT_EQ(s.PageState, pageCounsel);
    EXPECT_EQ(s.PreviousPage, pagePatient);
    only(pageCounsel);
    frm->btn_fitClick();
    EXPECT_EQ(s.PageState, pageFitting);
    only(pageFitting);
    EXPECT_EQ(frm->FittingPage()->DetectCount(), 1);
    // The whole filtered list is compared, so opening the fitting page must connect exactly once.
    EXPECT_EQ(session->Only({"ConnectDevices"}), std::vector<std::string>{"ConnectDevices(-1)"});
    // The fitting page shown again re-runs its show handler instead of being made anew.
    TFittingFrm* fitting = frm->FittingPage();
    frm->btn_fitClick();
    EXPECT_EQ(frm->FittingPage(), fitting);
    EXPECT_EQ(fitting->DetectCount(), 2);
    frm->btn_orderClick();
    EXPECT_EQ(s.PageState, pageOrder);
    only(pageOrder);
    frm->mnu_repairClick();
    EXPECT_EQ(s.PageState, pageRepair);
    only(pageRepair);
    frm->mnu_rfcClick();
    only(pageReturnForCredit);
    frm->mnu_lndClick();
    only(pageLossAndDamage);
    frm->btn_PIClick();
    EXPECT_EQ(s.PageState, pagePatient);
    // PreviousPage is the page just left, here loss and damage, and not the one the tour began
    // with.
    EXPECT_EQ(s.PreviousPage, pageLossAndDamage);
    only(pagePatient);
}

// Parameters belong to a circuit, so values entered for one must not reach another. Only the side
// whose circuit changed is cleared; the other keeps its values.
TEST_F(MainFrmStart, FittingFromCounsellingClearsTheParametersOfAChangedCircuit) {
    Make();
    AddSavedPatient("Smith");
    ProgramState& s = Program();
    s.Record.Selection[kSideLeft] = {1, 1, 1};
    s.Record.Selection[kSideRight] = {1, 1, 2};
    frm->btn_counselClick();
    s.WorkingParameters[kSideLeft][0][5] = 7;
    s.WorkingParameters[kSideRight][0][5] = 9;
    // The record gets the same values as the working copy, so that the clearing can be seen in
    // both.
    s.Record.Parameters = s.WorkingParameters;
    // The change is made in the counselling page's own choices, 2 to 3 on the right side;
    // btn_fitClick carries it over to the record.
    frm->CounselPage()->Choices[kSideRight][selCircuit] = 3;
    frm->btn_fitClick();
    EXPECT_EQ(s.WorkingParameters[kSideLeft][0][5], 7);
    EXPECT_EQ(s.WorkingParameters[kSideRight][0][5], 0);
    EXPECT_EQ(s.Record.Parameters[kSideRight][0][5], 0);
    EXPECT_EQ(s.Record.Selection[kSideRight][selCircuit], 3);
    // The snapshots must be taken after the new circuit and the cleared values are in place. Taken
    // earlier, they would still hold circuit 2 and the value 9, and would differ from a session
    // nobody has edited yet.
    EXPECT_EQ(s.SnapshotSelection, s.Record.Selection);
    EXPECT_EQ(s.SnapshotParameters, s.WorkingParameters);
}

TEST_F(MainFrmStart, ScreenshotOfEveryPage) {
    Make();
    AddSavedPatient("Smith");
    ProgramState& s = Program();
    frm->PatientPage()->LoadPatientPage();
    s.Record.Selection[kSideLeft] = {1, 1, 1};
    s.Record.Selection[kSideRight] = {1, 1, 1};
    frm->show();
    const fs::path shots = testsupport::TestDir() / "screenshots";
    fs::create_directories(shots);
    auto shoot = [&](const char* name) {
        frm->UpdateToolbar();
        QCoreApplication::processEvents();
        // Written beside and renamed, so a reader never finds half a picture.
        const fs::path file = shots / (std::string("Corvane_FS-") + name + ".png");
        // The picture is first written to the test's own folder, which may be on another file
        // system, where a rename to the final place would fail. Hence the copy next to the target
        // and the rename within one directory.
        const fs::path part = folder.Path() / "shot.png";
        // A failed ASSERT returns from this lambda only, so the remaining pages are still
        // pictured. It also requires the lambda to return void.
        ASSERT_TRUE(frm->grab().save(QString::fromStdString(part.string())));
        EXPECT_GT(fs::file_size(part), 0u);
        // Without overwrite_existing, a .part file left by an interrupted run would make the copy
        // throw.
        fs::copy_file(part, file.string() + ".part", fs::copy_options::overwrite_existing);
        fs::rename(file.string() + ".part", file);
    };
    shoot("patient");
    frm->btn_counselClick();
    shoot("counselling");
    frm->btn_fitClick();
    shoot("fitting");
    frm->btn_orderClick();
    shoot("order");
    frm->mnu_repairClick();
    shoot("repair");
    frm->mnu_rfcClick();
    shoot("return-for-credit");
    frm->mnu_lndClick();
    shoot("loss-and-damage");
    frm->btn_findClick();
    shoot("find");
    frm->hide();
}

// ---------------------------------------------------------------------------------------------
// Options and closing

TEST_F(MainFrmStart, OptionsAreStoredAndReadBackAtTheNextStart) {
    Make();
    session->OpenResult = true;
    bool dialogSeen = false;
    // Queued before the menu command because that command does not return while the dialog is
    // open; the dialog's own event loop runs this code, which fills the dialog in and closes it
    // with OK. dialogSeen proves that it really met a visible dialog.
    QTimer::singleShot(0, frm.get(), [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* options = qobject_cast<Tprogoptfrm*>(w); options && options->isVisible()) {
                dialogSeen = true;
                // The item is found by its label, so its place in the list does not matter. The
                // number stored for it is 5, independent of the index looked up here.
                const int usb = static_cast<int>(
                    options->Items().indexOf(QString::fromStdString(LabelText(478))));
                options->SetItemIndex(usb);
                options->findChild<QCheckBox*>("cb_programall")->setChecked(true);
                options->btn_OKClick();
            }
    });
    frm->mnu_optionsClick();
    EXPECT_TRUE(dialogSeen);
    EXPECT_EQ(session->Only({"OpenBrovikProgrammer"}),
              std::vector<std::string>{"OpenBrovikProgrammer(0,5)"});
    const ProgrammerSettings stored = ReadProgrammerSettings();
    EXPECT_EQ(stored.choice, 5);
    EXPECT_EQ(stored.programAll, 1);

    // Both values are set to something other than what was stored, so the 5 and 1 seen after the
    // next start must have been read back and cannot be left over in memory.
    Program().ProgrammerChoice = 6;
    Program().ProgramAll = 0;
    Make();
    EXPECT_EQ(Program().ProgrammerChoice, 5);
    EXPECT_EQ(Program().ProgramAll, 1);
}

// The values set first differ from the expected 6 and 0, so the start has to write the defaults
// itself when nothing is stored.
TEST_F(MainFrmStart, MissingProgrammerSettingsReadAsAutomatic) {
    Program().ProgrammerChoice = 2;
    Program().ProgramAll = 1;
    Make();
    EXPECT_EQ(Program().ProgrammerChoice, 6);
    EXPECT_EQ(Program().ProgramAll, 0);
}

// The complete call list is compared, so an extra, missing or swapped call fails. Each side gives
// up its device and then its prediction, communication closes before the HAL is released, and the
// core wrapper goes last, after the devices are disconnected.
TEST_F(MainFrmStart, ClosingReleasesTheDevicesInOrder) {
    Make();
    AddSavedPatient("Smith");
    session->Hal = true;
    // Drops the calls recorded during the start, leaving only those made by closing.
    session->Calls.clear();
    QCloseEvent close;
    // sendEvent delivers at once and does not take ownership, so the event can live on the stack
    // and its accepted flag can be read straight afterwards.
    QApplication::sendEvent(frm.get(), &close);
    EXPECT_TRUE(close.isAccepted());
    EXPECT_EQ(session->Calls, (std::vector<std::string>{
                                  "ReleaseSdkDevice(0)", "FreePrediction(0)", "ReleaseSdkDevice(1)",
                                  "FreePrediction(1)", "CloseHalComms()", "ReleaseHal()",
                                  "DisconnectDevices(0)", "ReleaseCoreWrapper()"}));
    EXPECT_EQ(reports->Calls.back(), "ClosePreviewer");
}

TEST_F(MainFrmStart, ClosingWithUnsavedEditsAsksAndCancelStays) {
    Make();
    AddSavedPatient("Smith");
    frm->SetSessionChanged();
    session->Calls.clear();
    // The scripted answer to the one question expected, message 4.
    answers = {mrCancel};
    QCloseEvent close;
    QApplication::sendEvent(frm.get(), &close);
    EXPECT_FALSE(close.isAccepted());
    EXPECT_EQ(Texts(), std::vector<std::string>{MessageText(4)});
    EXPECT_EQ(messages.back().buttons, mbSetYesNoCancel);
    // Nothing may be released before the question is answered: after Cancel the window stays in
    // use and still needs its devices. Leaving and Dirty must likewise be as they were, so that a
    // later close asks again.
    EXPECT_TRUE(session->Calls.empty());
    EXPECT_FALSE(Program().Leaving);
    EXPECT_TRUE(Program().Dirty);
}

} // namespace
} // namespace corvane::test
