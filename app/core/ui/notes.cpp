/*
 * Edits the current patient's notes in a modal dialog and writes each accepted change straight
 * into the `newclient_` row. The constructor keeps the stored text and the Dirty flag, and
 * btn_cancelClick puts both back. NotesChanged runs when the text changes and asks for
 * confirmation while Dirty is still false; the Busy flag silences it while code fills the editor.
 * Done and cancel both end in done(), which posts the row, so cancel must write the old text back
 * before reject().
 */
#include "ui/notes.h"

#include <QHBoxLayout>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

#include "datamodule.h"
#include "dataset/datetime.h"
#include "localise.h"
#include "session.h"
#include "ui/messagedlg.h"
#include "ui/patientpage_aids.h"

namespace corvane {

namespace {

// The date in the program's short format and the time, always with the time.
std::string DateTimeStamp(double now) {
    // The time is appended separately from the day's caption, so a stamp taken at exactly midnight
    // still ends in 00:00:00.
    const dataset::DateTimeParts p = dataset::DecodeDateTime(now);
    const double midnight = dataset::EncodeDate(p.year, p.month, p.day);
    std::string text = SessionDateCaption(midnight);
    // A blank plus HH:MM:SS is 9 characters, 10 with the terminating zero.
    char time[10];
    std::snprintf(time, sizeof time, " %02d:%02d:%02d", p.hour, p.minute, p.second);
    return text + time;
}

} // namespace

// Line ends are first brought to a bare LF, so that the last step cannot double a CR already
// there: "a\r\nb\rc" becomes "a\nb\nc" and then "a\r\nb\r\nc".
std::string NotesToStored(const QString& shown) {
    QString text = shown;
    text.replace("\r\n", "\n");
    text.replace('\r', '\n');
    text.replace("\n", "\r\n");
    return text.toStdString();
}

QString NotesToShown(const std::string& stored) {
    QString text = QString::fromStdString(stored);
    text.replace("\r\n", "\n");
    text.replace('\r', '\n');
    return text;
}

Tnotesfrm::Tnotesfrm(const QString& mainCaption, QWidget* parent, ProgramState& state)
    : QDialog(parent), state_(state) {
    setObjectName("notesfrm");
    setModal(true);
    auto* column = new QVBoxLayout(this);
    notes = new QPlainTextEdit(this);
    notes->setObjectName("notes");
    column->addWidget(notes, 1);
    auto* buttons = new QHBoxLayout;
    btn_datestamp = new QPushButton(this);
    btn_datestamp->setObjectName("btn_datestamp");
    btn_datestamp->setProperty("tag", 209);
    btn_done = new QPushButton(this);
    btn_done->setObjectName("btn_done");
    btn_done->setProperty("tag", 199);
    btn_cancel = new QPushButton(this);
    btn_cancel->setObjectName("btn_cancel");
    btn_cancel->setProperty("tag", 191);
    buttons->addWidget(btn_datestamp);
    buttons->addStretch(1);
    buttons->addWidget(btn_done);
    buttons->addWidget(btn_cancel);
    column->addLayout(buttons);
    resize(560, 420);

    TranslateControls(this);
    setWindowTitle(QString::fromStdString(LabelText(232) + ": ") + mainCaption);
    // A Busy left set would make NotesChanged ignore the typing.
    state_.Busy = false;
    Tdm& dm = PatientData();
    keptText_ =
        dm.newclient_.IsEmpty() ? std::string() : dm.newclient_.FieldByName("notes").AsString();
    keptDirty_ = state_.Dirty;
    ShowText(keptText_);
    // Connected after the first ShowText, so filling the editor is not taken for an edit.
    connect(notes, &QPlainTextEdit::textChanged, this, &Tnotesfrm::NotesChanged);
    connect(btn_datestamp, &QPushButton::clicked, this, &Tnotesfrm::btn_datestampClick);
    connect(btn_done, &QPushButton::clicked, this, &Tnotesfrm::btn_doneClick);
    connect(btn_cancel, &QPushButton::clicked, this, &Tnotesfrm::btn_cancelClick);
}

// Busy is restored rather than cleared, because btn_cancelClick calls this with Busy already set.
void Tnotesfrm::ShowText(const std::string& stored) {
    const bool busy = state_.Busy;
    state_.Busy = true;
    notes->setPlainText(NotesToShown(stored));
    state_.Busy = busy;
}

void Tnotesfrm::NotesChanged() {
    if (state_.Busy)
        return;
    Tdm& dm = PatientData();
    dataset::Dataset& p = dm.newclient_;
    if (p.IsEmpty())
        return;
    QString typedOn;
    if (!state_.Dirty) {
        // Raised by the user's key: typing on cannot answer it and is kept for Yes.
        TypedOnGuard guard;
        if (ShowMessageDlg(MessageText(1), mtConfirmation, mbSetYesNo) != mrYes) {
            ShowText(keptText_);
            return;
        }
        // From here on edits are stored without asking, including the keys replayed by the timer
        // below.
        state_.Dirty = true;
        typedOn = guard.Typed();
    }
    // Only a browsing row needs Edit(); it then stays open for further edits until done() posts
    // it.
    if (p.GetState() == dataset::State::Browse)
        p.Edit();
    p.FieldByName("notes").SetAsString(NotesToStored(notes->toPlainText()));
    if (!typedOn.isEmpty()) {
        // Once the key that raised the question is through the memo.
        QTimer::singleShot(0, notes, [this, typedOn] { TypedOnGuard::TypeText(notes, typedOn); });
    }
}

// The insertion fires NotesChanged, which stores the stamp like typed text and may ask first; a No
// removes it again.
void Tnotesfrm::btn_datestampClick() {
    Tdm& dm = PatientData();
    const QString stamp = QString::fromStdString(DateTimeStamp(dm.Now())) + "\n\n";
    QTextCursor cursor(notes->document());
    cursor.movePosition(QTextCursor::Start);
    cursor.insertText(stamp);
    notes->setTextCursor(cursor); // the caret after the stamp
    notes->setFocus();
}

void Tnotesfrm::btn_doneClick() {
    accept();
}

void Tnotesfrm::btn_cancelClick() {
    Tdm& dm = PatientData();
    dataset::Dataset& p = dm.newclient_;
    const bool busy = state_.Busy;
    state_.Busy = true;
    if (!p.IsEmpty() && p.FieldByName("notes").AsString() != keptText_) {
        if (p.GetState() == dataset::State::Browse)
            p.Edit();
        p.FieldByName("notes").SetAsString(keptText_);
    }
    ShowText(keptText_);
    state_.Busy = busy;
    state_.Dirty = keptDirty_;
    reject();
}

// Reached from accept() and reject() alike; without a data module or an active dataset the post is
// skipped.
void Tnotesfrm::done(int result) {
    Tdm* dm = Tdm::Instance();
    if (dm && dm->newclient_.Active() && dm->newclient_.GetState() != dataset::State::Browse)
        dm->newclient_.Post();
    QDialog::done(result);
}

void ShowJournal(QWidget* parent, ProgramState& state) {
    Tdm& dm = PatientData();
    if (dm.newclient_.IsEmpty())
        return;
    Tnotesfrm journal(parent ? parent->windowTitle() : QString(), parent, state);
    journal.exec();
}

} // namespace corvane
