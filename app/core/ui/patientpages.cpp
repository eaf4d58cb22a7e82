/*
 * Lets the user pick a patient from a grid, edit that patient's names and account number, and keep
 * notes in a modal dialog. The chosen patient is handed on as the current row of `newclient_`: the
 * find page moves that row while the grid selection changes, and the patient page and the journal
 * read whatever row is current. ProgramState carries the rest between the pages: PageState and
 * NewPatientPending say what follows the find page, Dirty marks accepted changes, and Busy keeps
 * the change rule quiet while the code itself works on the record. All the pages need the data
 * module to exist before they are built.
 */
#include "ui/patientpages.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "datamodule.h"
#include "localise.h"
#include "schemas.h"
#include "session.h"
#include "ui/messagedlg.h"

namespace corvane {

namespace {

// Throws instead of returning null, so callers use the reference unchecked. The instance is looked
// up on every call and not kept here.
Tdm& Dm() {
    Tdm* dm = Tdm::Instance();
    if (!dm)
        throw std::logic_error("the data module is not created");
    return *dm;
}

QPushButton* TaggedButton(QWidget* parent, const char* name, int tag) {
    auto* b = new QPushButton(parent);
    b->setObjectName(name);
    b->setProperty("tag", tag);
    return b;
}

QString Text(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Find page

TFindPtntFrm::TFindPtntFrm(MainFrmCalls& main, bool cancelEnabled, QWidget* parent,
                           ProgramState& state)
    : TPageForm(main, -1, parent), state_(state) {
    setObjectName("FindPtntFrm");
    ResetSession();
    Tdm& dm = Dm();
    // Kept for two uses: FillGrid preselects this patient, and btn_cancelClick goes back to it. An
    // empty table gives 0.
    rememberedPatient_ =
        dm.newclient_.IsEmpty() ? 0 : dm.newclient_.FieldByName("clientidno").AsInteger();
    rememberedSession_ = state_.RememberedSessionDate;
    state_.Leaving = false;

    auto* column = new QVBoxLayout(this);
    grid_patients = new QTableWidget(this);
    grid_patients->setObjectName("grid_patients");
    grid_patients->setColumnCount(4);
    grid_patients->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid_patients->setSelectionMode(QAbstractItemView::SingleSelection);
    grid_patients->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_patients->setHorizontalHeaderLabels(
        {Text(LabelText(13)), Text(LabelText(24)), Text(LabelText(25)), Text(LabelText(26))});
    column->addWidget(grid_patients);
    auto* buttons = new QHBoxLayout;
    btn_select = TaggedButton(this, "btn_select", 20);
    btn_cancel = TaggedButton(this, "btn_cancel", 21);
    btn_new = TaggedButton(this, "btn_new", 22);
    for (QPushButton* b : {btn_select, btn_cancel, btn_new})
        buttons->addWidget(b);
    column->addLayout(buttons);
    btn_cancel->setEnabled(cancelEnabled);
    connect(btn_select, &QPushButton::clicked, this, &TFindPtntFrm::btn_selectClick);
    connect(btn_cancel, &QPushButton::clicked, this, &TFindPtntFrm::btn_cancelClick);
    connect(btn_new, &QPushButton::clicked, this, &TFindPtntFrm::btn_newClick);
    connect(grid_patients, &QTableWidget::currentCellChanged, this,
            [this](int row, int, int, int) { GridRowChanged(row); });
    connect(grid_patients, &QTableWidget::cellDoubleClicked, this,
            [this](int, int) { btn_selectClick(); });
    // The index must be set before FillGrid, which adds the grid rows in the order the table is
    // walked, here by last name.
    dm.newclient_.SetIndexFieldNames("lastname");
    FillGrid();
}

void TFindPtntFrm::FormShow() {
    TranslateControls(this);
    Main().Window()->setWindowTitle(
        Text(LabelText(1) + " " + state_.FileVersion + " " + LabelText(11)));
}

// Rebuilds the grid by walking the whole table, then puts the table back on the row it stood on.
// The grid selection is set separately, from rememberedPatient_; if no row has that number,
// `current` stays -1 and nothing is selected here.
void TFindPtntFrm::FillGrid() {
    dataset::Dataset& patients = Dm().newclient_;
    // Clearing the grid and setting its current cell both can emit currentCellChanged; with this
    // flag up GridRowChanged ignores it, so filling does not move the table.
    filling_ = true;
    grid_patients->setRowCount(0);
    const dataset::Bookmark here = patients.GetBookmark();
    int current = -1;
    for (patients.First(); !patients.Eof(); patients.Next()) {
        const int row = grid_patients->rowCount();
        grid_patients->insertRow(row);
        int col = 0;
        // The order of these fields must match the header labels set in the constructor, because
        // the column is simply counted up.
        for (const char* field : {"lastname", "firstname", "phonenumber", "accountno"}) {
            auto* item = new QTableWidgetItem(Text(patients.FieldByName(field).AsString()));
            // Each cell carries the patient number, so a grid row leads back to its record without
            // relying on the row's position in the table.
            item->setData(Qt::UserRole, patients.FieldByName("clientidno").AsInteger());
            grid_patients->setItem(row, col++, item);
        }
        if (patients.FieldByName("clientidno").AsInteger() == rememberedPatient_)
            current = row;
    }
    // The walk left the table at its end, so the old position is restored, provided the bookmark
    // still points to a row.
    if (patients.BookmarkValid(here))
        patients.GotoBookmark(here);
    if (current >= 0)
        grid_patients->setCurrentCell(current, 0);
    filling_ = false;
}

// Keeps `newclient_` on the selected grid row, so btn_selectClick has no record to look up. Row
// -1, which Qt reports when no cell is current, is ignored; without that check item() would return
// null.
void TFindPtntFrm::GridRowChanged(int row) {
    if (filling_ || row < 0)
        return;
    const int id = grid_patients->item(row, 0)->data(Qt::UserRole).toInt();
    Dm().newclient_.Locate("clientidno", {id});
}

void TFindPtntFrm::CloseFind() {
    hide();
    Main().ShowToolbar(true);
    // The page is closed from within its own button or grid signals, so it must not be destroyed
    // at once. deleteLater waits for the event loop, and `this` stays valid for the call below.
    deleteLater();
    Main().ReturnFromFind();
}

void TFindPtntFrm::btn_selectClick() {
    // Without the session tree the patient page is the page a selection opens at start.
    if (state_.PageState == pageNone)
        state_.PageState = pagePatient;
    CloseFind();
}

// Undoes the row changes made while browsing: first the patient, then the remembered session date,
// and only then the search for that session. The enabled check covers direct calls, as a disabled
// button emits no click.
void TFindPtntFrm::btn_cancelClick() {
    if (!btn_cancel->isEnabled())
        return;
    Dm().newclient_.Locate("clientidno", {rememberedPatient_});
    state_.RememberedSessionDate = rememberedSession_;
    Main().LocateRememberedSession();
    CloseFind();
}

void TFindPtntFrm::btn_newClick() {
    // With this flag set, the patient page's FormShow starts a new patient even though
    // `newclient_` has a current row.
    state_.NewPatientPending = true;
    state_.PageState = pagePatient;
    CloseFind();
}

// ---------------------------------------------------------------------------------------------
// Patient page

TPatientInfoFrm::TPatientInfoFrm(MainFrmCalls& main, QWidget* parent, ProgramState& state)
    : TPageForm(main, pagePatient, parent), state_(state) {
    setObjectName("PatientInfoFrm");
    state_.PageState = pagePatient;
    auto* column = new QVBoxLayout(this);
    // An entry never outgrows its field: a longer text could not be stored.
    auto edit = [&](const char* name, int tag, const char* field) {
        auto* label = new QLabel(this);
        label->setProperty("tag", tag);
        auto* e = new QLineEdit(this);
        e->setObjectName(name);
        e->setMaxLength(TextFieldSize("newclient_", field));
        column->addWidget(label);
        column->addWidget(e);
        return e;
    };
    ed_lastname = edit("ed_lastname", 13, "lastname");
    ed_firstname = edit("ed_firstname", 24, "firstname");
    ed_accountno = edit("ed_accountno", 26, "accountno");
    auto* charts = new QHBoxLayout;
    chart_R = new QWidget(this);
    chart_R->setObjectName("chart_R");
    chart_L = new QWidget(this);
    chart_L->setObjectName("chart_L");
    charts->addWidget(chart_R);
    charts->addWidget(chart_L);
    column->addLayout(charts, 1);
    // textEdited is emitted for typing only, not for setText, so ShowFields can refill the edits
    // without setting off the change rule.
    connect(ed_lastname, &QLineEdit::textEdited, this,
            [this](const QString& t) { FieldEdited("lastname", t); });
    connect(ed_firstname, &QLineEdit::textEdited, this,
            [this](const QString& t) { FieldEdited("firstname", t); });
    connect(ed_accountno, &QLineEdit::textEdited, this,
            [this](const QString& t) { FieldEdited("accountno", t); });
    if (Dm().newclient_.IsEmpty())
        ResetSession();
    TranslateControls(this);
}

void TPatientInfoFrm::SetChartHints(bool shown) {
    for (QWidget* chart : {chart_R, chart_L})
        chart->setProperty("showHint", shown);
}

// Copies the current record into the edits, or blanks them when the table is empty and has no
// field values to read.
void TPatientInfoFrm::ShowFields() {
    dataset::Dataset& p = Dm().newclient_;
    const bool any = !p.IsEmpty();
    ed_lastname->setText(any ? Text(p.FieldByName("lastname").AsString()) : QString());
    ed_firstname->setText(any ? Text(p.FieldByName("firstname").AsString()) : QString());
    ed_accountno->setText(any ? Text(p.FieldByName("accountno").AsString()) : QString());
}

// The change rule of a patient data field.
void TPatientInfoFrm::FieldEdited(const char* field, const QString& text) {
    if (state_.Busy)
        return;
    dataset::Dataset& p = Dm().newclient_;
    if (p.IsEmpty()) {
        Main().btn_addClick();
        return;
    }
    if (!state_.Dirty) {
        if (ShowMessageDlg(MessageText(1), mtConfirmation, mbSetYesNo) != mrYes) {
            // Busy covers the cancel, so edits signalled meanwhile do not ask again. ShowFields
            // then replaces the refused text with the record's value.
            state_.Busy = true;
            Main().btn_cancelClick(false);
            state_.Busy = false;
            ShowFields();
            return;
        }
        state_.Dirty = true;
    }
    // The first keystroke opens the record for editing and later ones find it open already. It is
    // not posted here, so the row stays in edit state between keystrokes.
    if (p.GetState() == dataset::State::Browse)
        p.Edit();
    p.FieldByName(field).SetAsString(text.toStdString());
    // Built from the edits, not the record: "Smith" and "Ann" give "Smith, Ann". It must be set
    // before the caption is updated.
    state_.PatientNameText =
        ed_lastname->text().toStdString() + ", " + ed_firstname->text().toStdString();
    Main().UpdateMainCaption();
    Main().UpdateEditButtons();
}

// Checks the record, which FieldEdited keeps in step with the edits. The first failure ends the
// check, so with both entries missing only message 5 appears.
bool TPatientInfoFrm::AcceptEntries() {
    if (!state_.Dirty)
        return true;
    dataset::Dataset& p = Dm().newclient_;
    if (p.IsEmpty() || p.FieldByName("lastname").AsString().empty()) {
        ShowMessageDlg(MessageText(5), mtInformation, mbSetOK);
        return false;
    }
    if (p.FieldByName("accountno").AsString().empty()) {
        ShowMessageDlg(MessageText(6), mtInformation, mbSetOK);
        return false;
    }
    return true;
}

void TPatientInfoFrm::LoadPatientPage() {
    LoadSession(true);
    state_.Busy = true;
    ShowFields();
    state_.Busy = false;
    update();
}

void TPatientInfoFrm::FormShow() {
    state_.Busy = false;
    // Unsaved changes stay as they are when the page is shown again; reloading would overwrite
    // what the page holds.
    if (state_.Dirty)
        return;
    if (!Dm().newclient_.IsEmpty() && !state_.NewPatientPending)
        LoadPatientPage();
    else
        Main().btn_addClick();
}

void TPatientInfoFrm::btn_addClick() {
    // The question comes before anything is touched, so a refusal leaves the record and session
    // unchanged.
    if (!Main().AskToSave())
        return;
    Tdm& dm = Dm();
    state_.Busy = true;
    dm.newclient_.Append(); // numbered, with its first session row
    ResetSession();
    // A new patient counts as changed from the start, so the first keystroke is not met with the
    // confirmation in FieldEdited.
    state_.Dirty = true;
    state_.SessionChanged = true;
    ShowFields();
    ed_lastname->setFocus();
    state_.Busy = false;
    Main().Window()->setWindowTitle(Text(state_.ApplicationTitle + " " + state_.FileVersion + " "));
    state_.NewPatientPending = true;
}

// Deletes at most one row per call: the current session while `clientdata_` has rows, and the
// patient only once it has none. The last patient is kept: with no sessions and a RecordCount of 1
// the call returns at once. After a no, nothing is deleted, but the page is still reloaded.
void TPatientInfoFrm::btn_deleteClick() {
    Tdm& dm = Dm();
    const bool sessions = !dm.clientdata_.IsEmpty();
    if (!sessions && dm.newclient_.RecordCount() <= 1)
        return;
    state_.Busy = true;
    if (sessions) {
        if (ShowMessageDlg(MessageText(8), mtConfirmation, mbSetYesNo) == mrYes) {
            dm.clientdata_.Delete();
            dm.SaveDataSet(dm.clientdata_);
            dm.clientdata_.First();
        }
    } else if (ShowMessageDlg(MessageText(7), mtConfirmation, mbSetYesNo) == mrYes) {
        dm.newclient_.Delete();
        dm.SaveDataSet(dm.newclient_);
    }
    ResetSession();
    LoadPatientPage();
    Main().UpdateEditButtons();
    state_.Busy = false;
}

// Posts rows left open by typing, the patient before the session. A closed table is skipped, as is
// one with nothing pending.
void TPatientInfoFrm::FormClose() {
    Tdm& dm = Dm();
    for (dataset::Dataset* ds : {&dm.newclient_, &dm.clientdata_})
        if (ds->Active() && ds->GetState() != dataset::State::Browse)
            ds->Post();
}

} // namespace corvane

namespace corvane {

// Edits the notes of the current patient in a modal dialog. `parent` must not be null, since its
// title is read for the caption.
void ShowJournal(QWidget* parent, ProgramState& state) {
    Tdm& dm = Dm();
    if (dm.newclient_.IsEmpty())
        return;
    QDialog dialog(parent);
    dialog.setObjectName("notesfrm");
    dialog.setWindowTitle(Text(LabelText(232) + ": ") + parent->windowTitle());
    auto* column = new QVBoxLayout(&dialog);
    auto* memo = new QPlainTextEdit(&dialog);
    memo->setObjectName("mem_notes");
    const QString kept = Text(dm.newclient_.FieldByName("notes").AsString());
    memo->setPlainText(kept);
    auto* done = TaggedButton(&dialog, "btn_done", 199);
    auto* cancel = TaggedButton(&dialog, "btn_cancel", 191);
    column->addWidget(memo);
    column->addWidget(done);
    column->addWidget(cancel);
    TranslateControls(&dialog);
    QObject::connect(done, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    // Cancelling, or accepting an unchanged text, leaves both the record and Dirty alone.
    if (dialog.exec() != QDialog::Accepted || memo->toPlainText() == kept)
        return;
    dataset::Dataset& p = dm.newclient_;
    // The row may already be open from typing on the patient page, and then it is used as it is.
    // The Post below closes that edit too, so field changes still pending are posted together with
    // the notes.
    if (p.GetState() == dataset::State::Browse)
        p.Edit();
    p.FieldByName("notes").SetAsString(memo->toPlainText().toStdString());
    p.Post();
    state.Dirty = true;
}

} // namespace corvane
