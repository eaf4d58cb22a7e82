// The save, cancel, find, add, delete, print and help commands with their messages, and the
// fitting page's side, view, mute and menu commands.
#include <QTest>

#include "fittingfrm.h"
#include "main_fixture.h"
#include "orderpages.h"

namespace corvane::test {
namespace {

using MainFrmCommands = MainWindowTest;

TEST_F(MainFrmCommands, SaveOfANewPatientNeedsItsLastName) {
    Make();
    ProgramState& s = Program();
    ASSERT_TRUE(s.NewPatientPending);
    // The new patient has no last name yet, so this save is refused with a single OK message. Both
    // flags must survive the refusal: the patient stays pending and dirty, and the same record can
    // be completed and saved by the second call below.
    frm->btn_saveClick();
    EXPECT_EQ(Texts(), std::vector<std::string>{MessageText(5)});
    EXPECT_EQ(messages[0].type, mtInformation);
    EXPECT_EQ(messages[0].buttons, mbSetOK);
    EXPECT_TRUE(s.Dirty);
    EXPECT_TRUE(s.NewPatientPending);

    messages.clear();
    // Filling the dataset field directly, without typing into the page, is enough for the last
    // name check to pass.
    frm->Dm().newclient_.FieldByName("lastname").SetAsString("Smith");
    frm->btn_saveClick();
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(s.Dirty);
    EXPECT_FALSE(s.SessionChanged);
    EXPECT_FALSE(s.NewPatientPending);
    // The patient and the session row are in the patient folder's files.
    dataset::Dataset saved("newclient_", SchemaOf("newclient_"));
    // The file is loaded into a separate dataset, so the checks see what reached the disk and not
    // what the window still holds in memory.
    saved.LoadFromFile(folder.Path().string() + "/Data0/newclient_.cds");
    ASSERT_EQ(saved.RecordCount(), 1);
    EXPECT_EQ(saved.FieldByName("lastname").AsString(), "Smith");
    dataset::Dataset sessions("clientdata_", SchemaOf("clientdata_"));
    sessions.LoadFromFile(folder.Path().string() + "/Data0/clientdata_.cds");
    EXPECT_EQ(sessions.RecordCount(), 1);
    // Further saves go into the same session row.
    EXPECT_TRUE(frm->Dm().clientdata_.FieldByName("MRFlag").AsBoolean());
}

TEST_F(MainFrmCommands, CancelAsksAndDropsWhatWasNotSaved) {
    Make();
    AddSavedPatient("Smith");
    ProgramState& s = Program();
    Tdm& dm = frm->Dm();
    frm->PatientPage()->ed_lastname->setText("Smyth");
    // The answer is queued before the signal, because the question is asked while the signal is
    // being handled.
    answers = {mrYes};
    // In Qt, setText does not send textEdited, which is kept for changes by the user. The test
    // therefore sends it by hand to make the page treat the new name as typed.
    emit frm->PatientPage()->ed_lastname->textEdited("Smyth"); // asks message 1
    EXPECT_EQ(Texts(), std::vector<std::string>{MessageText(1)});
    EXPECT_TRUE(s.Dirty);
    EXPECT_EQ(dm.newclient_.FieldByName("lastname").AsString(), "Smyth");

    messages.clear();
    // No to the cancel question keeps the edits, so the page has to stay dirty and the same cancel
    // can be given again.
    answers = {mrNo};
    frm->btn_cancelClick(true);
    EXPECT_EQ(Texts(), std::vector<std::string>{MessageText(2)});
    EXPECT_EQ(messages[0].buttons, mbSetYesNo);
    EXPECT_TRUE(s.Dirty);

    // Yes restores the old name in two places, the record and the edit line. Checking both catches
    // a cancel that resets the dataset but leaves "Smyth" on the page.
    answers = {mrYes};
    frm->btn_cancelClick(true);
    EXPECT_FALSE(s.Dirty);
    EXPECT_FALSE(s.Busy);
    EXPECT_EQ(dm.newclient_.FieldByName("lastname").AsString(), "Smith");
    EXPECT_EQ(frm->PatientPage()->ed_lastname->text().toStdString(), "Smith");
}

TEST_F(MainFrmCommands, CancelOfTheFirstNewPatientLeavesAnEmptyPatientPage) {
    Make();
    ProgramState& s = Program();
    ASSERT_TRUE(s.NewPatientPending);
    answers = {mrYes};
    // There is no saved patient to go back to here, so the cancel ends with an empty dataset. The
    // page stays on the patient, with add enabled and delete disabled because there is nothing to
    // delete.
    frm->btn_cancelClick(true);
    EXPECT_FALSE(s.Dirty);
    EXPECT_FALSE(s.NewPatientPending);
    EXPECT_FALSE(s.Busy);
    EXPECT_TRUE(frm->Dm().newclient_.IsEmpty());
    EXPECT_EQ(s.PageState, pagePatient);
    EXPECT_TRUE(frm->ToolbarButton(7)->isEnabled());  // add
    EXPECT_FALSE(frm->ToolbarButton(8)->isEnabled()); // delete
    // Adding again from the empty page must start a new pending patient, which shows that the
    // cancel left no state behind that blocks the next add.
    frm->btn_addClick();
    EXPECT_TRUE(s.NewPatientPending);
    EXPECT_TRUE(s.Dirty);
}

TEST_F(MainFrmCommands, FindAsksToSaveAndCancelStaysOnThePage) {
    Make();
    AddSavedPatient("Smith");
    ProgramState& s = Program();
    // Marks the session as changed without touching a field, which is enough to make find ask
    // about unsaved work.
    frm->SetSessionChanged();
    answers = {mrCancel};
    frm->btn_findClick();
    EXPECT_EQ(Texts(), std::vector<std::string>{MessageText(4)});
    EXPECT_EQ(frm->FindPage(), nullptr);
    EXPECT_TRUE(s.Dirty);
    // Leaving has to be false again after the cancel, since the program stays on this page. The
    // same holds below, once the find page has opened.
    EXPECT_FALSE(s.Leaving);

    // No: the edits are dropped and the find page opens.
    answers = {mrNo};
    frm->btn_findClick();
    ASSERT_NE(frm->FindPage(), nullptr);
    EXPECT_FALSE(s.Dirty);
    EXPECT_FALSE(s.Leaving);
    // The page that find was opened from is remembered in PreviousPage, and no side is current
    // while the find page is open.
    EXPECT_EQ(s.PreviousPage, pagePatient);
    EXPECT_EQ(s.CurrentSide, kNoSide);
}

TEST_F(MainFrmCommands, FindWithYesSavesFirst) {
    Make();
    AddSavedPatient("Smith");
    frm->PatientPage()->ed_lastname->setText("Smyth");
    // The two answers are used in the order of the questions: the first lets the edit of the saved
    // patient begin, the second tells find to save before it opens.
    answers = {mrYes, mrYes};
    emit frm->PatientPage()->ed_lastname->textEdited("Smyth");
    frm->btn_findClick();
    ASSERT_NE(frm->FindPage(), nullptr);
    dataset::Dataset saved("newclient_", SchemaOf("newclient_"));
    saved.LoadFromFile(folder.Path().string() + "/Data0/newclient_.cds");
    // The file holds "Smyth" although the test never calls the save command, so the save can only
    // have come from find.
    EXPECT_EQ(saved.FieldByName("lastname").AsString(), "Smyth");
}

TEST_F(MainFrmCommands, SideBarButtonsCloseAnOpenFindPage) {
    Make();
    AddSavedPatient("Smith");
    ProgramState& s = Program();
    frm->btn_findClick();
    ASSERT_NE(frm->FindPage(), nullptr);
    // The find page selects the patient's current session in its tree.
    EXPECT_EQ(s.PatientNameText, "Smith, ");
    frm->btn_PI2Click();
    EXPECT_EQ(frm->FindPage(), nullptr);
    // isVisibleTo asks whether the panel would be visible if the window were, so the check does
    // not depend on the window being shown on screen.
    EXPECT_TRUE(Child<QWidget>("pnl_top")->isVisibleTo(frm.get()));
    EXPECT_EQ(s.PageState, pagePatient);
    EXPECT_EQ(s.PatientNameText, "Smith, ");
    // The second round opens find again and leaves by another button, to show that closing the
    // find page is not tied to the patient button and that each button still reaches its own page.
    frm->btn_findClick();
    frm->btn_fit2Click();
    EXPECT_EQ(frm->FindPage(), nullptr);
    EXPECT_EQ(s.PageState, pageFitting);
}

TEST_F(MainFrmCommands, SetupRefreshesTheProfessionalsOfAServicePage) {
    Make();
    AddSavedPatient("Smith");
    frm->mnu_repairClick();
    auto* page = qobject_cast<TRepairFrm*>(frm->Page(pageRepair));
    const int before = page->lu_prof->count();
    Tdm& dm = frm->Dm();
    // The row is added here in place of a user working in the set-up, which the test only records
    // as a call. The list on the page can grow only if it is read again after the set-up returns.
    dm.tprofessional_.Append();
    dm.tprofessional_.FieldByName("professional").SetAsString("Dr Who");
    dm.tprofessional_.Post();
    frm->btn_setupClick();
    EXPECT_EQ(reports->Calls.back(), "ShowAccountSetup");
    EXPECT_EQ(page->lu_prof->count(), before + 1);
}

TEST_F(MainFrmCommands, ServicePagesCheckTheirEntriesBeforeSaving) {
    Make();
    AddSavedPatient("Smith");
    ProgramState& s = Program();
    frm->mnu_rfcClick();
    messages.clear(); // message 14: no professional yet, the set-up opened
    auto* page = qobject_cast<TRFCFrm*>(frm->Page(pageReturnForCredit));
    ASSERT_NE(page, nullptr);
    frm->btn_addClick();
    EXPECT_TRUE(s.Dirty);
    ASSERT_FALSE(s.CurrentWorkOrderNumber.empty());
    // The work order stores the page state of the page that created it as its type.
    EXPECT_EQ(frm->Dm().tworkorder_.FieldByName("WOTYPE").AsInteger(), pageReturnForCredit);

    frm->btn_saveClick(); // no professional
    // Both the professional and the serial numbers are missing at this point, yet only message 15
    // appears. The checks run in order and the first failure ends the save, leaving the page
    // dirty.
    EXPECT_EQ(Texts(), std::vector<std::string>{MessageText(15)});
    EXPECT_EQ(messages.back().type, mtWarning);
    EXPECT_TRUE(s.Dirty);

    // The name goes into the combo box only and tprofessional_ gets no row, so the check is met by
    // what the box shows.
    page->lu_prof->addItem("Dr Who");
    page->lu_prof->setCurrentText("Dr Who");
    frm->btn_saveClick(); // neither serial
    EXPECT_EQ(Texts().back(), MessageText(27));
    EXPECT_TRUE(s.Dirty);

    messages.clear();
    page->ed_sernoL->setText("L123");
    frm->btn_saveClick(); // a left serial alone is enough
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(s.Dirty);
    dataset::Dataset serno("twoserno_", SchemaOf("twoserno_"));
    // Work order tables are read from the Data folder, while the patient and session tables of the
    // earlier tests are in Data0.
    serno.LoadFromFile(folder.Path().string() + "/Data/twoserno_.cds");
    ASSERT_TRUE(serno.Locate("WORKORDERNO", {s.CurrentWorkOrderNumber}));
    EXPECT_EQ(serno.FieldByName("sernoL").AsString(), "L123");
    EXPECT_EQ(serno.FieldByName("sernoR").AsString(), "");
    // The serial numbers of the patient's session are not the work order's to change: the
    // next session save must not carry the service page's edits into the session row.
    EXPECT_EQ(s.SerialLeft, "");
    EXPECT_EQ(s.SerialRight, "");
}

TEST_F(MainFrmCommands, RepairUnderWarrantyNeedsTheSerialOfThatSide) {
    Make();
    AddSavedPatient("Smith");
    frm->mnu_repairClick();
    messages.clear(); // message 14: no professional yet, the set-up opened
    auto* page = qobject_cast<TRepairFrm*>(frm->Page(pageRepair));
    ASSERT_NE(page, nullptr);
    frm->btn_addClick();
    page->lu_prof->addItem("Dr Who");
    page->lu_prof->setCurrentText("Dr Who");
    // Only the right side has a warranty choice other than its starting one, so only its serial is
    // demanded, with message 16. The left serial is just as empty but is not reported.
    page->rg_repwarsvR->setCurrentIndex(1);
    frm->btn_saveClick();
    EXPECT_EQ(Texts(), std::vector<std::string>{MessageText(16)});
    page->ed_sernoR->setText("R1");
    // With the right serial filled in, the left choice now raises message 17. Index 1 was used on
    // the right and 2 here, so both choices are shown to require a serial.
    page->rg_repwarsvL->setCurrentIndex(2);
    frm->btn_saveClick();
    EXPECT_EQ(Texts().back(), MessageText(17));
    page->ed_sernoL->setText("L1");
    page->ed_RR->setText("new receiver");
    frm->btn_saveClick();
    // The count is still two, one for each refused save, which proves that the third save raised
    // no message.
    EXPECT_EQ(messages.size(), 2u);
    EXPECT_FALSE(Program().Dirty);
    dataset::Dataset change("twochange_", SchemaOf("twochange_"));
    change.LoadFromFile(folder.Path().string() + "/Data/twochange_.cds");
    // The text typed into ed_RR is stored in a row of its own, found by "RR". "AL", which the test
    // does not fill, must have no row at all, not an empty one.
    ASSERT_TRUE(change.Locate("sidetodo", {"RR"}));
    EXPECT_EQ(change.FieldByName("whattodo").AsString(), "new receiver");
    EXPECT_FALSE(change.Locate("sidetodo", {"AL"}));
}

// Typing past what a field holds is cut at the field's size (a longer text cannot be stored):
// the patient is saved with what fits.
TEST_F(MainFrmCommands, EntriesTakeNoMoreThanTheirFieldHolds) {
    Make();
    AddSavedPatient("Smith");
    ProgramState& s = Program();
    ASSERT_NE(frm->PatientPage(), nullptr);
    QLineEdit* last = frm->PatientPage()->ed_lastname;
    answers.push_back(mrYes); // start editing the saved patient
    // setText leaves the cursor at the end of the line, so the keys that follow are appended to
    // "Smith".
    last->setText("Smith");
    QTest::keyClicks(last, QString(30, 'x'));
    EXPECT_TRUE(s.Dirty);
    const std::string stored = frm->Dm().newclient_.FieldByName("lastname").AsString();
    // The field holds 20 characters: 5 from "Smith" leave room for 15 of the 30 typed. The record
    // is checked before the save, so the cut happens while typing and not when the file is
    // written.
    EXPECT_EQ(stored, "Smith" + std::string(15, 'x'));
    messages.clear();
    frm->btn_saveClick();
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(s.Dirty);

    frm->mnu_repairClick();

    messages.clear(); // message 14: no professional yet, the set-up opened
    auto* page = qobject_cast<TRepairFrm*>(frm->Page(pageRepair));
    ASSERT_NE(page, nullptr);
    frm->btn_addClick();
    page->lu_prof->addItem("Dr Who");
    page->lu_prof->setCurrentText("Dr Who");
    // Both entries are typed past their limits: 20 digits into a serial that keeps 15, and 70
    // letters into an entry that keeps 60. The save must accept them without a message.
    QTest::keyClicks(page->ed_sernoL, QString(20, '7'));
    QTest::keyClicks(page->ed_RR, QString(70, 'r'));
    frm->btn_saveClick();
    EXPECT_TRUE(messages.empty()) << (messages.empty() ? "" : messages[0].text);
    EXPECT_FALSE(s.Dirty);
    dataset::Dataset serno("twoserno_", SchemaOf("twoserno_"));
    serno.LoadFromFile(folder.Path().string() + "/Data/twoserno_.cds");
    ASSERT_TRUE(serno.Locate("WORKORDERNO", {s.CurrentWorkOrderNumber}));
    EXPECT_EQ(serno.FieldByName("sernoL").AsString(), std::string(15, '7'));
    dataset::Dataset change("twochange_", SchemaOf("twochange_"));
    change.LoadFromFile(folder.Path().string() + "/Data/twochange_.cds");
    ASSERT_TRUE(change.Locate("sidetodo", {"RR"}));
    EXPECT_EQ(change.FieldByName("whattodo").AsString(), std::string(60, 'r'));
}

TEST_F(MainFrmCommands, DeleteOfAWorkOrderAsksFirst) {
    Make();
    AddSavedPatient("Smith");
    ProgramState& s = Program();
    frm->mnu_lndClick();
    messages.clear(); // message 14: no professional yet, the set-up opened
    auto* page = qobject_cast<TLnDFrm*>(frm->Page(pageLossAndDamage));
    frm->btn_addClick();
    page->lu_prof->addItem("Dr Who");
    page->lu_prof->setCurrentText("Dr Who");
    page->ed_sernoR->setText("R9");
    frm->btn_saveClick();
    ASSERT_FALSE(s.Dirty);
    // The number is copied now because the delete clears CurrentWorkOrderNumber, and the file
    // checks at the end still need it to look for the removed rows.
    const std::string number = s.CurrentWorkOrderNumber;
    frm->UpdateToolbar();
    EXPECT_TRUE(frm->ToolbarButton(8)->isEnabled());

    // No must leave the work order in place, so that the second delete still has something to
    // remove.
    answers = {mrNo};
    frm->btn_deleteClick();
    EXPECT_EQ(Texts(), std::vector<std::string>{MessageText(25)});
    EXPECT_FALSE(frm->Dm().tworkorder_.IsEmpty());

    answers = {mrYes};
    frm->btn_deleteClick();
    EXPECT_TRUE(frm->Dm().tworkorder_.IsEmpty());
    EXPECT_TRUE(s.CurrentWorkOrderNumber.empty());
    EXPECT_FALSE(s.Busy);
    dataset::Dataset orders("tworkorder_", SchemaOf("tworkorder_"));
    orders.LoadFromFile(folder.Path().string() + "/Data/tworkorder_.cds");
    // The delete must reach the files, and it covers the serial number row under the same work
    // order number as well as the order itself. Otherwise a row without an order would stay
    // behind.
    EXPECT_FALSE(orders.Locate("WORKORDERNO", {number}));
    dataset::Dataset serno("twoserno_", SchemaOf("twoserno_"));
    serno.LoadFromFile(folder.Path().string() + "/Data/twoserno_.cds");
    EXPECT_FALSE(serno.Locate("WORKORDERNO", {number}));
}

TEST_F(MainFrmCommands, DeleteOnThePatientPageAsksForTheSessionThenThePatient) {
    Make();
    AddSavedPatient("Smith");
    AddSavedPatient("Jones");
    Tdm& dm = frm->Dm();
    // The patient added last is the current one, so the deletes below apply to Jones and leave
    // Smith.
    ASSERT_EQ(dm.newclient_.FieldByName("lastname").AsString(), "Jones");
    answers = {mrYes};
    frm->btn_deleteClick();
    EXPECT_EQ(Texts(), std::vector<std::string>{MessageText(8)});
    EXPECT_TRUE(dm.clientdata_.IsEmpty());
    // The first delete took the session, so the same command now asks message 7 and removes the
    // patient. One record is left of the two.
    answers = {mrYes};
    frm->btn_deleteClick();
    EXPECT_EQ(Texts().back(), MessageText(7));
    EXPECT_EQ(dm.newclient_.RecordCount(), 1);
}

TEST_F(MainFrmCommands, AddOnTheCounsellingPageStartsASession) {
    Make();
    AddSavedPatient("Smith");
    ProgramState& s = Program();
    frm->btn_counselClick();
    const int rows = frm->Dm().clientdata_.RecordCount();
    // SessionChanged and the row's MRFlag are both cleared by hand, so a true SessionChanged after
    // the add can only come from the add itself.
    s.SessionChanged = false;
    frm->Dm().clientdata_.Edit();
    frm->Dm().clientdata_.FieldByName("MRFlag").SetAsBoolean(false);
    frm->Dm().clientdata_.Post();
    frm->btn_addClick();
    EXPECT_TRUE(s.SessionChanged);
    EXPECT_TRUE(s.Dirty);
    // One more row means that the add appended a session and did not reuse the one just edited.
    EXPECT_EQ(frm->Dm().clientdata_.RecordCount(), rows + 1);
    EXPECT_TRUE(messages.empty()); // no question
}

TEST_F(MainFrmCommands, PrintNeedsDeviceDataAndAPrinter) {
    Make();
    AddSavedPatient("Smith");
    ProgramState& s = Program();
    reports->Calls.clear();
    frm->btn_printClick();
    EXPECT_EQ(Texts(), std::vector<std::string>{MessageText(2025)});
    EXPECT_EQ(messages[0].type, mtInformation);
    // No call at all was recorded, so the device data is checked before the printer is even
    // queried.
    EXPECT_TRUE(reports->Calls.empty());

    s.WorkingParameters[kSideRight][0][45] = 1; // slot 45 counts, slot 46 would not
    reports->Printer.clear();
    frm->btn_printClick();
    EXPECT_EQ(Texts().back(), MessageText(9));
    // A printer query that throws is handled like an empty printer name: the user gets message 9
    // and the exception does not leave the command.
    reports->PrinterQueryThrows = true;
    frm->btn_printClick();
    EXPECT_EQ(Texts().back(), MessageText(9));
    EXPECT_EQ(messages.size(), 3u);

    s.WorkingParameters[kSideRight][0][45] = 0;
    // The only value that is not zero is now in slot 46, on the other side. It does not count as
    // device data, so the answer is message 2025 again and the printer is not reached.
    s.WorkingParameters[kSideLeft][0][46] = 5;
    messages.clear();
    frm->btn_printClick();
    EXPECT_EQ(Texts(), std::vector<std::string>{MessageText(2025)});
}

TEST_F(MainFrmCommands, PrintPreviewsThenPrintsWithTheChosenPrinterAndCopies) {
    Make();
    AddSavedPatient("Smith");
    ProgramState& s = Program();
    s.WorkingParameters[kSideLeft][0][0] = 3;
    reports->AskPrint = true;
    reports->Calls.clear();
    bool previewingDuringPreview = false;
    // The flag is read from inside the preview because it is false again by the time
    // btn_printClick returns.
    reports->DuringPreview = [&] { previewingDuringPreview = s.Previewing; };
    frm->btn_printClick();
    EXPECT_TRUE(messages.empty());
    // The preview and the print each create and free their own report. The first is made with
    // (-1,1) and freed before the dialog opens; the second takes the dialog's values, here (0,2).
    EXPECT_EQ(reports->Calls,
              (std::vector<std::string>{"FirstPrinterName", "ShowPreviewer", "CreateReport(-1,1)",
                                        "Preview", "FreeReport", "PrintDialog", "CreateReport(0,2)",
                                        "Print", "FreeReport"}));
    EXPECT_TRUE(previewingDuringPreview);
    EXPECT_FALSE(s.Previewing);

    // A print while a preview runs is ignored.
    reports->Calls.clear();
    s.Previewing = true;
    frm->btn_printClick();
    EXPECT_TRUE(reports->Calls.empty());
    // Set back by hand, since no preview is running that would do it, and the prints below would
    // otherwise be ignored.
    s.Previewing = false;

    // A cancelled print dialog prints nothing; a failing preview still frees its report.
    reports->DialogAccepted = false;
    frm->btn_printClick();
    // The dialog is the last call recorded, so no second report is created once it is declined.
    EXPECT_EQ(reports->Calls.back(), "PrintDialog");
    reports->Calls.clear();
    reports->PreviewThrows = true;
    frm->btn_printClick();
    EXPECT_EQ(reports->Calls,
              (std::vector<std::string>{"FirstPrinterName", "ShowPreviewer", "CreateReport(-1,1)",
                                        "Preview", "FreeReport"}));
    // The flag must be cleared even when the preview throws, or every later print would be ignored
    // as if a preview were still running.
    EXPECT_FALSE(s.Previewing);
    EXPECT_EQ(messages.back().type, mtError);
}

TEST_F(MainFrmCommands, AHelpFileThatDoesNotOpenShowsTheShellsReason) {
    Make(false);
    struct Case {
        int result;
        int message; // 0: the path alone
    };
    // Each pair gives the result of opening the file and the message expected for it. Result 4 has
    // no message of its own and stands for the unlisted ones.
    const Case cases[] = {{0, 135},  {2, 143},  {3, 146},  {5, 137},  {8, 145},
                          {11, 136}, {26, 147}, {27, 138}, {28, 141}, {29, 140},
                          {30, 139}, {31, 144}, {32, 142}, {4, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        messages.clear();
        helpResult = c.result;
        frm->mnu_helpClick();
        ASSERT_EQ(messages.size(), 1u);
        // The text is the reason, then "\n\r", then the path. For result 4 the reason is empty, so
        // the expected text begins with the line break.
        const std::string expected =
            (c.message ? MessageText(static_cast<std::uint16_t>(c.message)) : std::string()) +
            "\n\r" + frm->HelpFile();
        EXPECT_EQ(messages[0].text, expected);
        EXPECT_EQ(messages[0].type, mtError);
        EXPECT_EQ(messages[0].buttons, mbSetOK);
    }
    messages.clear();
    // 33 is the value just above the highest failure in the table, and it counts as opened: no
    // message appears.
    helpResult = 33;
    frm->mnu_helpClick();
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(helpOpened.back(), folder.Path().string() + "/QOVA-Help_01.html");
}

TEST_F(MainFrmCommands, ALocalisedHelpFileIsPreferred) {
    // Written before the window is made, so the file is there whenever the window looks for it.
    folder.Write("QOVA-Help_01.html", "help");
    Make(false);
    EXPECT_EQ(frm->HelpFile(), folder.Path().string() + "/QOVA-Help_01.html");
}

TEST_F(MainFrmCommands, LinkIsNotAvailable) {
    Make(false);
    frm->btn_linkClick();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Not available in this version of the Demo");
    EXPECT_EQ(messages[0].type, mtCustom);
}

// ---------------------------------------------------------------------------------------------
// Fitting page

class MainFrmFitting : public MainWindowTest {
protected:
    // Opens the fitting page for a saved patient with both sides selected. The selection has to be
    // set before btn_fitClick, which builds the page from it.
    void Fit() {
        Make();
        AddSavedPatient("Smith");
        ProgramState& s = Program();
        s.Record.Selection[kSideLeft] = {1, 1, 1};
        s.Record.Selection[kSideRight] = {1, 1, 1};
        frm->btn_fitClick();
        ASSERT_NE(frm->FittingPage(), nullptr);
        // Opening the page makes session calls of its own. They are cleared here so that the tests
        // see only the calls caused by their own commands.
        session->Calls.clear();
        session->TargetChoiceAtCompute.clear();
    }
};

TEST_F(MainFrmFitting, TargetItemsSetTheTargetChoiceOfBothSides) {
    Fit();
    ProgramState& s = Program();
    // One handler serves the target items and is told which one was chosen by its argument. The
    // stored choice is one less than the item's number: mnu_targ2 gives 1 and mnu_targ1 gives 0.
    frm->mnu_targ0Click(frm->findChild<QAction*>("mnu_targ2"));
    EXPECT_EQ(s.Record.Selection[kSideLeft][selTargetChoice], 1);
    EXPECT_EQ(s.Record.Selection[kSideRight][selTargetChoice], 1);
    EXPECT_TRUE(frm->findChild<QAction*>("mnu_targ2")->isChecked());
    EXPECT_TRUE(s.Dirty);
    EXPECT_EQ(session->Only({"ComputeTargets"}),
              (std::vector<std::string>{"ComputeTargets(0)", "ComputeTargets(1)"}));
    // The targets are computed for the item chosen, not the one before it.
    EXPECT_EQ(session->TargetChoiceAtCompute, (std::vector<int>{1, 1}));
    frm->mnu_targ0Click(frm->findChild<QAction*>("mnu_targ1"));
    EXPECT_EQ(s.Record.Selection[kSideLeft][selTargetChoice], 0);
    EXPECT_EQ(s.Record.Selection[kSideRight][selTargetChoice], 0);
    // The list was not cleared between the clicks, so it holds both sides of the first choice, 1
    // and 1, followed by both sides of the second, 0 and 0.
    EXPECT_EQ(session->TargetChoiceAtCompute, (std::vector<int>{1, 1, 0, 0}));
}

TEST_F(MainFrmFitting, ExpandControlsReachesTheBinauralScreens) {
    Fit();
    TFittingFrm* fitting = frm->FittingPage();
    ASSERT_NE(fitting->Screen(kSideLeft), nullptr);
    // The fitting window's build runs the handler once: the screens start expanded.
    EXPECT_TRUE(frm->ExpandControlsChecked());
    EXPECT_TRUE(fitting->Screen(kSideLeft)->property("expandedPages").toBool());
    frm->findChild<QAction*>("mnu_expcontrols")->trigger();
    EXPECT_FALSE(frm->ExpandControlsChecked());
    EXPECT_FALSE(fitting->Screen(kSideLeft)->property("expandedPages").toBool());
    EXPECT_FALSE(fitting->Screen(kSideRight)->property("expandedPages").toBool());
    // A direct call flips the state just as the menu's trigger did, so the screens go from
    // expanded to collapsed and back to expanded.
    frm->mnu_expcontrolsClick(); // as the fitting window calls it
    EXPECT_TRUE(frm->ExpandControlsChecked());
    EXPECT_TRUE(fitting->Screen(kSideRight)->property("expandedPages").toBool());
}

TEST_F(MainFrmFitting, MuteTogglesTheSideUnlessTheSdkScreensUpdate) {
    Fit();
    frm->btn_muteRClick();
    EXPECT_EQ(session->MuteState[kSideRight], 1);
    EXPECT_EQ(frm->ToolbarButton(1)->property("imageIndex").toInt(), 17);
    frm->btn_muteLClick();
    EXPECT_EQ(frm->ToolbarButton(0)->property("imageIndex").toInt(), 9);
    frm->btn_muteRClick();
    EXPECT_EQ(frm->ToolbarButton(1)->property("imageIndex").toInt(), 16);
    // Each call carries the side and its new state. The right side goes to 1 and back to 0 while
    // the left stays at 1, so muting one side does not disturb the other.
    EXPECT_EQ(session->Calls,
              (std::vector<std::string>{"ToggleMute(1,1)", "ToggleMute(0,1)", "ToggleMute(1,0)"}));
    session->Calls.clear();
    // The function returns a reference, so the test can set the flag directly. While it is set,
    // the mute button must not reach the session.
    SdkScreensUpdating() = true;
    frm->btn_muteRClick();
    EXPECT_TRUE(session->Calls.empty());
}

TEST_F(MainFrmFitting, ViewBothSwitchesBetweenOneSideAndBoth) {
    Fit();
    ProgramState& s = Program();
    TFittingFrm* fitting = frm->FittingPage();
    ASSERT_FALSE(s.MonauralView);
    // Set explicitly, because the switch to the monaural view shows whichever side is current.
    s.CurrentSide = kSideLeft;
    frm->btn_viewbothClick(); // to monaural: the side that was current is shown
    EXPECT_TRUE(s.MonauralView);
    EXPECT_EQ(s.CurrentSide, kSideLeft);
    EXPECT_FALSE(frm->findChild<QAction*>("mnu_afboth")->isEnabled());
    // isHidden reports whether the widget itself was hidden, whatever the state of its window, so
    // these checks hold without a visible window.
    EXPECT_FALSE(fitting->TopMono()->isHidden());
    EXPECT_EQ(fitting->TopMono()->ShownSide(), kSideLeft);
    EXPECT_FALSE(fitting->MonScreen(kSideLeft)->isHidden());
    EXPECT_TRUE(fitting->MonScreen(kSideRight)->isHidden());
    // the monaural view shows the monaural screens, never a binaural one
    EXPECT_TRUE(fitting->Screen(kSideLeft)->isHidden());
    frm->btn_RClick();
    EXPECT_EQ(s.CurrentSide, kSideRight);
    EXPECT_TRUE(fitting->Screen(kSideRight)->isHidden());
    EXPECT_TRUE(fitting->MonScreen(kSideLeft)->isHidden());
    EXPECT_FALSE(fitting->MonScreen(kSideRight)->isHidden());
    // Counted since Fit cleared the calls: two by now, after the switch to the monaural view and
    // the change to the right side.
    EXPECT_EQ(session->Only({"SyncAutofitTargetLookup"}).size(), 2u);
    frm->btn_LClick();
    EXPECT_EQ(s.CurrentSide, kSideLeft);
    EXPECT_EQ(fitting->TopMono()->ShownSide(), kSideLeft);
    EXPECT_FALSE(fitting->MonScreen(kSideLeft)->isHidden());
    EXPECT_TRUE(fitting->MonScreen(kSideRight)->isHidden());
    frm->btn_RClick();
    EXPECT_EQ(fitting->TopMono()->ShownSide(), kSideRight);

    frm->btn_viewbothClick(); // to binaural: both panels and screens
    EXPECT_FALSE(s.MonauralView);
    EXPECT_TRUE(frm->findChild<QAction*>("mnu_afboth")->isEnabled());
    EXPECT_EQ(frm->ToolbarButton(4)->property("imageIndex").toInt(), 14);
    EXPECT_TRUE(fitting->TopMono()->isHidden());
    // The return to binaural must bring back both sides, although only the right one was shown
    // just before.
    for (int side = 0; side < kSides; ++side) {
        EXPECT_FALSE(fitting->TopBin(side)->isHidden());
        EXPECT_FALSE(fitting->Screen(side)->isHidden());
    }
}

TEST_F(MainFrmFitting, TheMonauralViewShowsTheMonauralSdkScreen) {
    Make();
    AddSavedPatient("Smith");
    ProgramState& s = Program();
    s.Record.Selection[kSideLeft] = {1, 1, 1};
    // Only the right side is on the SDK circuit, so Fit, which gives both sides circuit 1, cannot
    // be used here.
    s.Record.Selection[kSideRight] = {1, 1, kSdkCircuit};
    frm->btn_fitClick();
    TFittingFrm* fitting = frm->FittingPage();
    ASSERT_NE(fitting, nullptr);
    ASSERT_NE(fitting->SdkScreen(kSideRight), nullptr);
    ASSERT_NE(fitting->SdkMonScreen(kSideRight), nullptr);
    s.CurrentSide = kSideRight;
    frm->btn_viewbothClick(); // to monaural
    EXPECT_FALSE(fitting->SdkMonScreen(kSideRight)->isHidden());
    EXPECT_TRUE(fitting->SdkScreen(kSideRight)->isHidden());
    // The left side has no SDK circuit, so going there must hide the right side's SDK screen, and
    // going back must show the same one again.
    frm->btn_LClick();
    EXPECT_TRUE(fitting->SdkMonScreen(kSideRight)->isHidden());
    frm->btn_RClick();
    EXPECT_FALSE(fitting->SdkMonScreen(kSideRight)->isHidden());
    frm->btn_viewbothClick(); // to binaural: the monaural screen goes
    EXPECT_TRUE(fitting->SdkMonScreen(kSideRight)->isHidden());
    EXPECT_FALSE(fitting->SdkScreen(kSideRight)->isHidden());
}

TEST_F(MainFrmFitting, AutofitBothDoesTheOtherSideFirst) {
    Fit();
    ProgramState& s = Program();
    s.CurrentSide = kSideRight;
    frm->mnu_afbothClick();
    // A count of one on each side shows that neither was skipped or fitted twice. The current side
    // must also end as it began, on the right.
    EXPECT_EQ(frm->FittingPage()->AutofitCount(kSideLeft), 1);
    EXPECT_EQ(frm->FittingPage()->AutofitCount(kSideRight), 1);
    EXPECT_EQ(s.CurrentSide, kSideRight);
    EXPECT_TRUE(s.Dirty);
}

TEST_F(MainFrmFitting, ReadBothConnectsAndRebuildsTheScreens) {
    Fit();
    // A QPointer becomes null when its object is destroyed. A plain pointer would prove nothing,
    // since a new screen may be given the old one's address.
    QPointer<TCtrlGenBin> before = frm->FittingPage()->Screen(kSideLeft);
    frm->mnu_readbothClick();
    // Both sides are connected by one call with -1, not by one call for each side.
    EXPECT_EQ(session->Only({"ConnectDevices"}), std::vector<std::string>{"ConnectDevices(-1)"});
    EXPECT_NE(frm->FittingPage()->Screen(kSideLeft), nullptr);
    EXPECT_TRUE(before.isNull());
}

} // namespace
} // namespace corvane::test
