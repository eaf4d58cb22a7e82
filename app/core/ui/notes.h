// The patient journal `Tnotesfrm`: a modal editor of the current patient's notes. Edits go
// into the patient row as typed (after the confirmation of the first one); cancel puts the
// notes and the Dirty flag back as they were when the journal opened.
#pragma once

#include <QDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <string>

#include "state.h"

namespace corvane {

class Tnotesfrm : public QDialog {
    Q_OBJECT

public:
    // mainCaption: the main window's caption, shown after the journal's own.
    Tnotesfrm(const QString& mainCaption, QWidget* parent, ProgramState& state = Program());

    void btn_datestampClick();
    void btn_doneClick();
    void btn_cancelClick();

    QPlainTextEdit* notes = nullptr;
    QPushButton* btn_done = nullptr;
    QPushButton* btn_cancel = nullptr;
    QPushButton* btn_datestamp = nullptr;

protected:
    void done(int result) override;

private:
    void NotesChanged();
    void ShowText(const std::string& stored);

    ProgramState& state_;
    std::string keptText_;
    bool keptDirty_ = false;
};

// Creates the journal for the current patient and runs it modally (nothing without a patient).
void ShowJournal(QWidget* parent, ProgramState& state = Program());

// The notes as stored (lines end in CR LF) and as the editor shows them (LF).
std::string NotesToStored(const QString& shown);
QString NotesToShown(const std::string& stored);

} // namespace corvane
