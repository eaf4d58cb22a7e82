// The account set-up `TAcctSetupFrm` (the account's address block and the professionals who
// order at it) and the e-mail dialog `Temailfrm` (the e-mail address of one professional).
// Both are modal, edit `taccount_` and `tprofessional_` of the data module directly and write
// their files themselves; each exists only while shown.
//
// An e-mail address is stored only in form (IsEmailAddress): a malformed one is refused with
// message 28 and stays in its box for mending. Texts are cut to their fields' sizes.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <vector>

#include "state.h"

namespace corvane {

class TAcctSetupFrm : public QDialog {
    Q_OBJECT

public:
    explicit TAcctSetupFrm(QWidget* parent, ProgramState& state = Program());
    ~TAcctSetupFrm() override;

    // Writes both files and closes; false (and stays open) when an entry is refused.
    bool btn_saveClick();
    // Reloads both datasets from their files, dropping every change, and closes.
    void btn_cancelClick();

    // The account's edits, by field: shipto, accountname, ADDRESS1, ADDRESS2, CITY, STATE,
    // zip, BillTo.
    std::vector<QLineEdit*> Edits;
    // One row per professional: professional, phone, email. Rows are added with Insert and
    // removed with Delete from the keyboard.
    QTableWidget* grd_pro = nullptr;
    QPushButton* btn_save = nullptr;
    QPushButton* btn_cancel = nullptr;

    // Adds an empty professional row and puts the cursor into it (the Insert key).
    void AddProfessional();
    // Removes the professional of the current grid row (the Delete key).
    void DeleteProfessional();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void reject() override;

private:
    void ShowAccount();
    void FillGrid();
    // Posts the grid's and the edits' texts into the datasets; false when an e-mail address
    // is refused.
    bool TakeEntries();

    ProgramState& state_;
    bool filling_ = false;
};

class Temailfrm : public QDialog {
    Q_OBJECT

public:
    explicit Temailfrm(QWidget* parent);
    ~Temailfrm() override;

    // Stores the address in the current `tprofessional_` row, writes the file and closes; a
    // malformed address is refused (message 28) and the dialog stays.
    bool btn_exitClick();

    QLineEdit* ed_email = nullptr;
    QPushButton* btn_exit = nullptr;

protected:
    void reject() override;
};

// Creates the account set-up when there is none and shows it modally.
void ShowAccountSetup(QWidget* owner);
// Shows the e-mail dialog for the current `tprofessional_` row modally.
void ShowEmailDialog(QWidget* owner);
// The dialogs while they are shown (null otherwise), for the tests.
TAcctSetupFrm* AcctSetupFrm();
Temailfrm* EmailFrm();

} // namespace corvane
