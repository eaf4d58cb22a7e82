// The fitting page in the main window, offscreen: its build by view and circuit, the skipped
// detection, the autofit with its "autofit to" shifts, the advisor's placement, the undo step,
// the memory switch and the cursor timer. The sides run without hardware on the session with
// device access; the detection test runs on the recording session.
#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QLoggingCategory>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "device_session.h"
#include "fitting_charts.h"
#include "fittingfrm.h"
#include "main_fixture.h"
#include "scripted_dialogs.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Reports an empty hearing-aid library: the count succeeds with zero, while creating a programmer
// or a library fails with E_FAIL. StartDevice hands it to the real session, so the tests built on
// that session run without a programmer and without library contents.
class NoCatalog final : public BrovikFacade {
public:
    HRESULT CreateProgrammer(const std::string&, ComPtr<IProgrammer2>&) override { return E_FAIL; }
    HRESULT LibraryCount(LONG& count) override {
        count = 0;
        return S_OK;
    }
    HRESULT CreateLibrary(LONG, ComPtr<ILibrary2>&) override { return E_FAIL; }
};

// Value-initialised, so its fields are zero; the tests use it for a side that has not been chosen.
constexpr SideSelection kNone{};
// The third number is the circuit. The tests vary that one to get another kind of page, as with
// {1, 1, 3} and kSdkCircuit below.
constexpr SideSelection kKX2160{1, 1, 1};

// Log lines of the fitting window, while a test runs.
std::vector<std::string>& FittingLog() {
    // The list outlives a single test, so a test that counts lines has to clear it before it
    // starts capturing.
    static std::vector<std::string> lines;
    return lines;
}

// Qt takes a plain function pointer as its message handler, so this cannot capture a fixture and
// writes to the static list instead. The category is tested for null first, because building a
// std::string from a null pointer is undefined. While the handler is installed, messages of other
// categories are dropped rather than printed.
void CaptureFittingLog(QtMsgType, const QMessageLogContext& context, const QString& text) {
    if (context.category && std::string(context.category) == "corvane.fitting")
        FittingLog().push_back(text.toStdString());
}

// Fixture with two ways to start. StartDevice builds the main window on a real DeviceSession and
// sets device and dialogs; a bare Make() keeps the recording session, whose calls the test then
// reads through session. A test that uses device or dialogs must have called StartDevice first.
class corvane_session_FittingWindow : public test::MainWindowTest {
protected:
    void TearDown() override {
        // Null brings back Qt's default handler. It is done for each test, whether or not it
        // captured the log, so that a test that stops early at an ASSERT does not leave its
        // handler to the next one.
        qInstallMessageHandler(nullptr);
        test::MainWindowTest::TearDown();
    }
    // A main window on the session with device access; the flag file keeps the build from
    // detecting, so every side runs in simulation.
    void StartDevice(bool switch13 = true) {
        // The presence of the file is what counts, not its content. The temporary stream creates
        // it and closes it at the end of this statement, before the window exists.
        std::ofstream(folder.Path() / kSkipDetectionFile) << "";
        Make(true, false, [this](MainFrmParts& parts) {
            auto s = std::make_unique<DeviceSession>(Program());
            // The plain pointer is taken before the unique_ptr is moved away, since the moved-from
            // pointer is null afterwards. The same holds for dialogs below; both objects belong to
            // the session from then on.
            device = s.get();
            auto d = std::make_unique<test::ScriptedDialogs>();
            dialogs = d.get();
            s->SetDialogs(std::move(d));
            s->SetBrovik(std::make_unique<NoCatalog>());
            parts.Session = std::move(s);
        });
        session = nullptr; // the recording session was replaced
        // The array counts from zero, so switch 13 is index 12. It has to be set before the fit
        // button is clicked, because the page is built by it.
        Program().FeatureSwitches[12] = switch13;
        AddSavedPatient("Smith");
    }
    // Opens the fitting page the way a user does, through the button. The selection is written
    // first because the build chooses its panels and screens from it. The main window keeps the
    // page; callers only borrow the pointer.
    TFittingFrm* Fit(const SideSelection& left, const SideSelection& right) {
        Program().Record.Selection[kSideLeft] = left;
        Program().Record.Selection[kSideRight] = right;
        frm->btn_fitClick();
        return frm->FittingPage();
    }
    // A toolbar entry may be a QAction, which is not a QWidget, so the name is looked up as an
    // action first and as a widget second. The name must belong to one of the two, as the second
    // result is used directly.
    bool Enabled(const char* name) const {
        if (auto* a = frm->findChild<QAction*>(name))
            return a->isEnabled();
        return frm->findChild<QWidget*>(name)->isEnabled();
    }
    void Shoot(const char* name) {
        // The toolbar is brought up to date and pending layout and paint events are handled first,
        // otherwise the picture could show an older state of the window.
        frm->UpdateToolbar();
        QCoreApplication::processEvents();
        const fs::path shots = testsupport::TestDir() / "screenshots";
        fs::create_directories(shots);
        const fs::path file = shots / (std::string("Corvane_FS-") + name + ".png");
        const fs::path part = folder.Path() / "shot.png";
        ASSERT_TRUE(frm->grab().save(QString::fromStdString(part.string())));
        // The picture goes from the test's own folder to a part file and gets its final name by
        // the rename, so a file under the final name is a complete one. Copying also works between
        // file systems, where a rename fails. Overwriting lets a part file left by an aborted run
        // be replaced.
        fs::copy_file(part, testsupport::PartFile(file), fs::copy_options::overwrite_existing);
        fs::rename(testsupport::PartFile(file), file);
    }

    DeviceSession* device = nullptr;
    test::ScriptedDialogs* dialogs = nullptr;
};

// ---------------------------------------------------------------------------------------------
// The build

TEST_F(corvane_session_FittingWindow, BuildsTheViewsBySidesSwitchAndCircuit) {
    // The rows below fill these fields by position, so a field added in the middle shifts the
    // values after it. monoPanelShown is checked only if the panel exists. sides set to false
    // demands that the five side buttons are disabled; true checks nothing about them.
    struct Case {
        const char* name;
        bool switch13;
        SideSelection left, right;
        bool monaural;
        bool monoPanel, monoPanelShown;
        bool binPanelL, binPanelR, binScreenL, binScreenR, monScreenL, monScreenR;
        int current;
        bool pictureR, pictureL;
        bool binauralCommands, link, sides;
        int messagesBin, messagesMon;
    };
    const SideSelection circuit3{1, 1, 3};
    // In the first row the left side is chosen and switch 13 is off: the left binaural panel and
    // screen exist, the left side is current and the right picture fills the empty place. In the
    // last row both sides have circuit 3, so both panels exist without screens, and each side adds
    // one message of each kind, giving 2 and 2.
    const Case cases[] = {
        {"one side, switch 13 off: binaural",
         false,
         kKX2160,
         kNone,
         false,
         false,
         false,
         true,
         false,
         true,
         false,
         false,
         false,
         kSideLeft,
         true,
         false,
         true,
         false,
         true,
         0,
         0},
        {"both sides, switch 13 on: binaural, monaural forms hidden",
         true,
         kKX2160,
         kKX2160,
         false,
         true,
         false,
         true,
         true,
         true,
         true,
         true,
         true,
         kSideRight,
         false,
         false,
         true,
         true,
         true,
         0,
         0},
        {"one side, switch 13 on: monaural only",
         true,
         kNone,
         kKX2160,
         true,
         true,
         true,
         false,
         false,
         false,
         false,
         false,
         true,
         kSideRight,
         false,
         true,
         false,
         false,
         true,
         0,
         0},
        {"no side chosen",
         true,
         kNone,
         kNone,
         false,
         false,
         false,
         false,
         false,
         false,
         false,
         false,
         false,
         kNoSide,
         true,
         false,
         true,
         false,
         false,
         0,
         0},
        {"circuit 3: panels without screens",
         true,
         circuit3,
         circuit3,
         false,
         true,
         false,
         true,
         true,
         false,
         false,
         false,
         false,
         kSideRight,
         false,
         false,
         true,
         true,
         true,
         2,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left behind. It must come before StartDevice, which writes
        // the feature switch and the patient into this state.
        Program() = ProgramState{};
        StartDevice(c.switch13);
        TFittingFrm* f = Fit(c.left, c.right);
        ASSERT_NE(f, nullptr);
        // Built again as "read both sides" builds: the messages of one build.
        dialogs->Dialogs.clear();
        f->BuildScreens(-1);
        const ProgramState& s = Program();
        EXPECT_EQ(s.MonauralView, c.monaural);
        EXPECT_EQ(f->TopMono() != nullptr, c.monoPanel);
        if (f->TopMono()) {
            // isHidden reads the widget's own hidden flag. isVisible would also be false for a
            // shown panel whose main window is not on screen.
            EXPECT_EQ(!f->TopMono()->isHidden(), c.monoPanelShown);
        }
        EXPECT_EQ(f->TopBin(kSideLeft) != nullptr, c.binPanelL);
        EXPECT_EQ(f->TopBin(kSideRight) != nullptr, c.binPanelR);
        EXPECT_EQ(f->Screen(kSideLeft) != nullptr, c.binScreenL);
        EXPECT_EQ(f->Screen(kSideRight) != nullptr, c.binScreenR);
        EXPECT_EQ(f->MonScreen(kSideLeft) != nullptr, c.monScreenL);
        EXPECT_EQ(f->MonScreen(kSideRight) != nullptr, c.monScreenR);
        // Monaural screens wait hidden unless their side is shown alone.
        for (int side : {kSideLeft, kSideRight})
            if (TDeviceScreen* mon = f->MonScreen(side)) {
                EXPECT_EQ(mon->isHidden(), !c.monaural);
            }
        EXPECT_EQ(s.CurrentSide, c.current);
        EXPECT_EQ(!f->PictureRight()->isHidden(), c.pictureR);
        EXPECT_EQ(!f->PictureLeft()->isHidden(), c.pictureL);
        EXPECT_EQ(Enabled("mnu_expcontrols"), c.binauralCommands);
        EXPECT_EQ(Enabled("mnu_afboth"), c.binauralCommands);
        EXPECT_EQ(Enabled("btn_link"), c.link);
        if (!c.sides) {
            for (const char* b : {"btn_muteL", "btn_muteR", "btn_L", "btn_R", "btn_viewboth"})
                EXPECT_FALSE(Enabled(b)) << b;
        }
        int bin = 0;
        int mon = 0;
        for (const std::string& t : dialogs->Texts()) {
            // The comparison counts as 0 or 1, so this tallies the exact matches and ignores other
            // dialogs.
            bin += t == kNoBinauralScreenText;
            mon += t == kNoMonauralScreenText;
        }
        EXPECT_EQ(bin, c.messagesBin);
        EXPECT_EQ(mon, c.messagesMon);
        // Every side starts on memory A with an empty undo history.
        for (int side : {kSideLeft, kSideRight}) {
            EXPECT_EQ(s.ActiveMemory[side], 0);
            // Position -1 means that no snapshot is stored; the first one gets position 0.
            EXPECT_EQ(device->Undo().Position(side, 0, 0), -1);
        }
        // Destroys the window before the next case builds another. device and dialogs must not be
        // used again until StartDevice has set them anew.
        frm.reset();
    }
}

TEST_F(corvane_session_FittingWindow, NoSideChosenShowsOnePictureOverTheWholePage) {
    StartDevice();
    frm->resize(1000, 700);
    // The window is shown and its events are handled before the geometry is read, so that the
    // layout has given the page its final size.
    frm->show();
    TFittingFrm* f = Fit(kNone, kNone);
    QCoreApplication::processEvents();
    EXPECT_EQ(f->PictureRight()->geometry(), QRect(QPoint(0, 0), f->size()));
    EXPECT_TRUE(f->PictureLeft()->isHidden());
}

// The main window updates its toolbar after it shows the page and on every later edit; the
// mute and link buttons keep what the build gave them.
TEST_F(corvane_session_FittingWindow, TheToolbarKeepsTheBuildsMuteAndLinkButtons) {
    struct Case {
        const char* name;
        bool switch13;
        SideSelection left, right;
        bool link, sides, tools;
    };
    const Case cases[] = {
        {"no side chosen", true, kNone, kNone, false, false, true},
        {"both sides, binaural", true, kKX2160, kKX2160, true, true, true},
        {"one side, monaural", true, kNone, kKX2160, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Program() = ProgramState{};
        StartDevice(c.switch13);
        // Set after StartDevice, since the state was replaced before it, and ahead of Fit, so that
        // the build already sees it.
        Program().FeatureSwitches[9] = true; // the link button is shown
        Fit(c.left, c.right);
        // The first pass checks the state right after the page is shown. SetSessionChanged at its
        // end acts as an edit, and the second pass checks that the toolbar update it causes has
        // not switched the buttons back on or off.
        for (int edit = 0; edit < 2; ++edit) {
            SCOPED_TRACE(edit ? "after an edit" : "after showing the page");
            // The sides run in simulation: no side has an instrument to mute.
            EXPECT_FALSE(Enabled("btn_muteL"));
            EXPECT_FALSE(Enabled("btn_muteR"));
            EXPECT_EQ(Enabled("btn_link"), c.link);
            EXPECT_EQ(Enabled("btn_tools"), c.tools);
            if (!c.sides) {
                for (const char* b : {"btn_L", "btn_R", "btn_viewboth"})
                    EXPECT_FALSE(Enabled(b)) << b;
            }
            frm->SetSessionChanged();
        }
        frm.reset();
    }
}

TEST_F(corvane_session_FittingWindow, SdkSidesGetTheirQuentaScreensAndNoTopPanel) {
    StartDevice();
    // Only the left side gets the SDK circuit. The right one stays ordinary, which shows that the
    // kind of screen is chosen per side and that a mixed pair can be built.
    const SideSelection sdk{1, 1, kSdkCircuit};
    TFittingFrm* f = Fit(sdk, kKX2160);
    ASSERT_NE(f->SdkScreen(kSideLeft), nullptr);
    EXPECT_EQ(f->TopBin(kSideLeft), nullptr);
    EXPECT_NE(f->SdkMonScreen(kSideLeft), nullptr);
    EXPECT_NE(f->TopBin(kSideRight), nullptr);
    EXPECT_NE(f->Screen(kSideRight), nullptr);
}

TEST_F(corvane_session_FittingWindow, TheFlagFileSkipsDetectionAndIsLogged) {
    Make();
    AddSavedPatient("Smith");
    Program().Record.Selection = {kKX2160, kKX2160};
    // Installed after the window and patient are set up and before the click, so the count below
    // covers the build of the page.
    qInstallMessageHandler(CaptureFittingLog);
    FittingLog().clear();
    std::ofstream(folder.Path() / kSkipDetectionFile) << "";
    frm->btn_fitClick();
    EXPECT_TRUE(session->Only({"ConnectDevices"}).empty());
    EXPECT_EQ(frm->FittingPage()->DetectCount(), 0);
    ASSERT_EQ(FittingLog().size(), 1u);
    EXPECT_NE(FittingLog()[0].find("Detection skipped"), std::string::npos);
    EXPECT_NE(FittingLog()[0].find(kSkipDetectionFile), std::string::npos);

    // With the file gone, leaving the page and opening it again builds it with detection. The call
    // list still holds the first visit, so finding exactly one ConnectDevices shows that the first
    // visit made none. The log staying at one line shows that the second visit did not report a
    // skip.
    fs::remove(folder.Path() / kSkipDetectionFile);
    frm->btn_PIClick();
    frm->btn_fitClick();
    EXPECT_EQ(session->Only({"ConnectDevices"}), std::vector<std::string>{"ConnectDevices(-1)"});
    EXPECT_EQ(FittingLog().size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Autofit

TEST(corvane_session_FittingAutofit, TheFitFollowsTheCircuit) {
    // The table tests both sides of the places where the route changes, such as 22 and 23 or 66
    // and 67. Circuit 1, which kKX2160 uses, goes to Crest, so the autofit tests below take that
    // route.
    struct Case {
        int circuit;
        AutofitRoute module;
    };
    const Case cases[] = {
        {0, AutofitRoute::None},  {1, AutofitRoute::Crest},   {2, AutofitRoute::Crest},
        {3, AutofitRoute::None},  {4, AutofitRoute::Sonnik},  {5, AutofitRoute::Base},
        {8, AutofitRoute::Base},  {9, AutofitRoute::Crest},   {22, AutofitRoute::Crest},
        {23, AutofitRoute::None}, {50, AutofitRoute::None},   {66, AutofitRoute::Crest},
        {67, AutofitRoute::None}, {99, AutofitRoute::Quenta},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AutofitRouteOf(c.circuit), c.module) << "circuit " << c.circuit;
}

TEST_F(corvane_session_FittingWindow, AutofitAddsTheAutofitToShiftsOnlyForTheFitAndRecordsUndo) {
    StartDevice();
    TFittingFrm* f = Fit(kKX2160, kKX2160);
    ASSERT_NE(f, nullptr);
    ProgramState& s = Program();
    Tdm& dm = frm->Dm();
    // An item whose shift rows are all zero, and one without rows.
    dm.fwtargmod_.SetReadOnly(false);
    // Item 7 gets one row for each of three target codes, with c0 to c10 all zero. Item 5, used in
    // the last case, is given no rows here.
    for (int code : {40, 65, 90}) {
        dm.fwtargmod_.Append();
        dm.fwtargmod_.FieldByName("clientidno").SetAsInteger(0);
        dm.fwtargmod_.FieldByName("catcode").SetAsInteger(60);
        dm.fwtargmod_.FieldByName("itemcode").SetAsInteger(7);
        dm.fwtargmod_.FieldByName("detailcode").SetAsInteger(-11);
        dm.fwtargmod_.FieldByName("targetcode").SetAsInteger(code);
        for (int i = 0; i <= 10; ++i)
            dm.fwtargmod_.FieldByName("c" + std::to_string(i)).SetAsFloat(0);
        dm.fwtargmod_.Post();
    }
    dataset::Dataset items("items", dataset::Schema().Int32("itemcode"));
    items.CreateDataSet();
    // The dataset is registered once by pointer and refilled for each case, so it has to stay
    // alive through the AutofitSide calls below.
    f->RegisterAutofitTo(0, kSideLeft, nullptr, &items);

    struct Case {
        const char* name;
        int stored; // slot 160 of the memory
        int item;   // the lookup's item, 0 none
        bool fitRequested;
    };
    // The shipped item 2 ("Comfort") lowers every target by 2 or 3 dB.
    const Case cases[] = {
        {"nothing stored: fit", 0, 0, true},
        {"an item with shifts: fit", 2, 2, true},
        {"an item whose shifts are all zero: no fit", 7, 7, false},
        {"an item without shift rows: no fit", 5, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.CurrentSide = kSideLeft;
        s.WorkingParameters[kSideLeft][0][kAutofitToSlot] = c.stored;
        s.WorkingParameters[kSideLeft][0][3] += 1; // a change for the undo history to record
        // Closing and creating the dataset again empties it. With item 0 it stays empty, which
        // stands for a lookup without a choice.
        items.Close();
        items.CreateDataSet();
        if (c.item) {
            items.Append();
            items.FieldByName("itemcode").SetAsInteger(c.item);
            items.Post();
        }
        // This is a copy, not a reference. AutofitSide lowers the live targets for the fit and
        // puts them back, and a reference would compare them with themselves.
        const auto before = device->Targets().GainTargets;
        const std::int16_t undo = device->Undo().Position(kSideLeft, 0, 0);
        // Cleared so that the check below proves that this autofit marked the session as changed,
        // even in the cases without a fit.
        s.Dirty = false;
        f->AutofitSide();
        EXPECT_EQ(device->Devices().FitRequested, c.fitRequested);
        // Item 2 lowers the targets while the fit runs. If they were not restored, they would stay
        // 2 or 3 dB too low and a second autofit would lower them again.
        EXPECT_EQ(device->Targets().GainTargets, before);
        EXPECT_EQ(f->TargetsBackup(), before);
        // The parameter shifts of the item and circuit stay ranged for the advisor's shifts.
        EXPECT_TRUE(dm.fwbrovikparams_.HasRange());
        EXPECT_TRUE(s.Dirty);
        EXPECT_EQ(device->Undo().Position(kSideLeft, 0, 0), undo + 1);
    }
    // The count rises with each run of AutofitSide, including the two cases in which no fit was
    // requested.
    EXPECT_EQ(f->AutofitCount(kSideLeft), 4);
}

TEST_F(corvane_session_FittingWindow, AFailedFitShowsTheModulesTextAndTheAutofitGoesOn) {
    StartDevice();
    TFittingFrm* f = Fit(kKX2160, kKX2160);
    ProgramState& s = Program();
    s.CurrentSide = kSideLeft;
    s.WorkingParameters[kSideLeft][0][kAutofitToSlot] = 0;
    s.WorkingParameters[kSideLeft][0][3] += 1; // a change for the undo history to record
    // Makes the creation of the fitting module fail. E_FAIL has the value 0x80004005, which is the
    // number expected in the message below.
    device->CreateAutofitModule = [](const CLSID&, const IID&, AutofitModule&) { return E_FAIL; };
    const auto before = device->Targets().GainTargets;
    const std::int16_t undo = device->Undo().Position(kSideLeft, 0, 0);
    dialogs->Dialogs.clear();
    s.Dirty = false;
    f->AutofitSide();
    const std::vector<std::string> texts = dialogs->Texts();
    // Searches the texts instead of comparing the whole list, so further dialogs during the
    // autofit do not break the test.
    EXPECT_NE(
        std::find(texts.begin(), texts.end(), "The fitting module's creation failed (0x80004005)."),
        texts.end());
    EXPECT_EQ(device->Targets().GainTargets, before);
    EXPECT_TRUE(s.Dirty);
    EXPECT_EQ(device->Undo().Position(kSideLeft, 0, 0), undo + 1);
}

TEST_F(corvane_session_FittingWindow, WhileTheAdvisorIsOpenAutofitKeepsItsTargetsAndRequest) {
    StartDevice();
    TFittingFrm* f = Fit(kKX2160, kKX2160);
    ProgramState& s = Program();
    s.CurrentSide = kSideRight;
    s.WorkingParameters[kSideRight][0][kAutofitToSlot] = 0;
    TargetRows shifted{};
    // ShowAdvisor runs the dialog this hook returns and comes back once it is closed. The zero
    // timer therefore fires inside the dialog's own event loop, while the advisor counts as open.
    // Capturing locals by reference is valid because they outlive that call, and passing the
    // dialog as context drops the timer if the dialog is destroyed first.
    f->CreateAdvisor = [&](TFittingFrm& window, int) {
        auto* advisor = new QDialog(frm.get());
        QTimer::singleShot(0, advisor, [&, advisor] {
            // The advisor's own shifts and request, then its autofit.
            device->Targets().GainTargets[kSideRight][1][4] += 6;
            shifted = device->Targets().GainTargets[kSideRight];
            // With 0 stored in the autofit slot, a normal autofit would set this request to true.
            // That it is still false at the end shows that the autofit left the advisor's request
            // alone.
            device->Devices().FitRequested = false;
            EXPECT_TRUE(window.AdvisorOpen());
            window.AutofitSide();
            advisor->accept();
        });
        return advisor;
    };
    f->ShowAdvisor();
    EXPECT_FALSE(f->AdvisorOpen());
    EXPECT_FALSE(device->Devices().FitRequested);
    EXPECT_EQ(device->Targets().GainTargets[kSideRight], shifted);
}

// ---------------------------------------------------------------------------------------------
// Advisor, undo, memories, cursor

TEST_F(corvane_session_FittingWindow, TheAdvisorCoversTheOtherSideOrMeetsTheRightEdge) {
    StartDevice();
    struct Case {
        const char* name;
        SideSelection left, right;
        int side;
        int result;
        int expectedLeft; // main window at x 100, 1000 wide; advisor 300 wide
        bool changed;
    };
    // The main window runs from x 100 to 1100, with its middle at 600. For the right side the
    // advisor starts at the middle, at 600. For the left side it ends there, so it starts at 600 -
    // 300 = 300. On the monaural page it meets the right edge, at 1100 - 300 = 800.
    const Case cases[] = {
        {"right side, binaural", kKX2160, kKX2160, kSideRight, QDialog::Accepted, 600, true},
        {"left side, binaural", kKX2160, kKX2160, kSideLeft, QDialog::Accepted, 300, true},
        {"cancelled", kKX2160, kKX2160, kSideLeft, QDialog::Rejected, 300, false},
        {"monaural", kNone, kKX2160, kSideRight, QDialog::Accepted, 800, true},
    };
    frm->show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One window serves all cases, so the page is left first and the next click builds it for
        // the new selection.
        frm->btn_PIClick();
        TFittingFrm* f = Fit(c.left, c.right);
        frm->setGeometry(100, 40, 1000, 700);
        QCoreApplication::processEvents();
        // Set after Fit, because the build chooses a current side itself and would overwrite an
        // earlier value.
        Program().CurrentSide = static_cast<std::uint8_t>(c.side);
        Program().Dirty = false;
        // Stays -1 if the timer never runs, which the position check below would then report.
        int seenLeft = -1;
        f->CreateAdvisor = [&](TFittingFrm&, int) {
            auto* advisor = new QDialog(frm.get());
            advisor->resize(300, 400);
            QTimer::singleShot(0, advisor, [&, advisor] {
                seenLeft = advisor->x();
                advisor->done(c.result);
            });
            return advisor;
        };
        f->ShowAdvisor();
        // Measured from where the window really is, in case the platform did not place it at x
        // 100. The expected values assume 100, hence the subtraction.
        EXPECT_EQ(seenLeft, frm->geometry().left() + c.expectedLeft - 100);
        EXPECT_EQ(Program().Dirty, c.changed);
        EXPECT_FALSE(f->AdvisorOpen());
    }
}

TEST_F(corvane_session_FittingWindow, UndoStepRestoresThePreviousSnapshotAndRecordsNone) {
    StartDevice();
    TFittingFrm* f = Fit(kKX2160, kKX2160);
    ProgramState& s = Program();
    s.CurrentSide = kSideLeft;
    // A reference into the working parameters, so the value that the undo step writes back is
    // visible through it.
    MemoryParameters& memory = s.WorkingParameters[kSideLeft][0];
    memory[5] = 10;
    device->PushUndoSnapshot(kSideLeft);
    memory[5] = 20;
    device->PushUndoSnapshot(kSideLeft);
    ASSERT_EQ(device->Undo().Position(kSideLeft, 0, 0), 1);
    // Moves from position 1 to 0 and brings back the 10. Both snapshots remain stored, so the step
    // moves the position without dropping the later one or adding a new one.
    f->UndoStep();
    EXPECT_EQ(memory[5], 10);
    EXPECT_EQ(device->Undo().Position(kSideLeft, 0, 0), 0);
    EXPECT_EQ(device->Undo().Snapshots(kSideLeft, 0, 0).size(), 2u);
    EXPECT_FALSE(device->Devices().UndoInProgress);
}

TEST_F(corvane_session_FittingWindow, AMemorySwitchWithoutADeviceTransfersTheProductMemory) {
    Make();
    AddSavedPatient("Smith");
    Program().Record.Selection = {kKX2160, kKX2160};
    frm->btn_fitClick();
    TFittingFrm* f = frm->FittingPage();
    // Drops the calls made while the page was built, so the check below sees those of the memory
    // switch.
    session->Calls.clear();
    ASSERT_NE(f->TopBin(kSideLeft), nullptr);
    f->TopBin(kSideLeft)->MemoryButton(2)->click();
    EXPECT_EQ(Program().ActiveMemory[kSideLeft], 2);
    EXPECT_EQ(session->Only({"TransferProductParameters"}),
              std::vector<std::string>{"TransferProductParameters(0,2,1)"});
}

TEST_F(corvane_session_FittingWindow, Timer7RestoresTheCursorOnlyOnceTheHoldIsOver) {
    StartDevice();
    TFittingFrm* f = Fit(kKX2160, kKX2160);
    f->HoldCursor();
    EXPECT_TRUE(f->Timer7()->isActive());
    EXPECT_EQ(f->Timer7()->interval(), 1000);
    // The handler is called directly, so the test does not wait for real seconds. The first tick
    // ends the hold and leaves the timer running; the second finds no hold and stops it. A
    // HoldCursor between the two would put off the restore.
    f->Timer7Timer();
    EXPECT_FALSE(FitCharts().CursorHold);
    EXPECT_TRUE(f->Timer7()->isActive());
    f->Timer7Timer();
    EXPECT_FALSE(f->Timer7()->isActive());
}

TEST_F(corvane_session_FittingWindow, Timer7RestoresTheCursorTheChartDragsSet) {
    StartDevice();
    TFittingFrm* f = Fit(kKX2160, kKX2160);
    // A move over a crossover line leaves the resize cursor on the response chart, and the
    // moves after it keep the hold while they stay in the plot.
    charts::Chart* chart = f->TopBin(kSideRight)->RespChart();
    ASSERT_NE(chart, nullptr);
    // Sets by hand the cursor that a drag would leave. It has to survive the first tick and become
    // the arrow on the second, together with the timer's stop.
    chart->setCursor(Qt::SizeHorCursor);
    f->HoldCursor();
    f->Timer7Timer();
    EXPECT_EQ(chart->cursor().shape(), Qt::SizeHorCursor);
    f->Timer7Timer();
    EXPECT_FALSE(f->Timer7()->isActive());
    EXPECT_EQ(chart->cursor().shape(), Qt::ArrowCursor);
}

// ---------------------------------------------------------------------------------------------
// Screenshots

TEST_F(corvane_session_FittingWindow, ScreenshotsOfTheBinauralAndMonauralPages) {
    StartDevice();
    frm->resize(1100, 760);
    frm->show();
    Fit(kKX2160, kKX2160);
    Shoot("fitting-binaural");
    frm->btn_PIClick();
    Fit(kNone, kKX2160);
    // Stops here if the page is not monaural, so that a binaural picture is not saved under the
    // monaural name.
    ASSERT_TRUE(Program().MonauralView);
    Shoot("fitting-monaural");
}

} // namespace
} // namespace corvane
