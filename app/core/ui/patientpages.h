// The patient pages as the main window uses them: the find page `TFindPtntFrm` and the patient
// page `TPatientInfoFrm` (PageState 0); the counselling page is in counselingfrm.h. They hold
// what the main window's commands rely on; their charts and session tree come with the
// patient work.
#pragma once

#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include "state.h"
#include "ui/counselingfrm.h"
#include "ui/pageform.h"

namespace corvane {

// The find page: the patients in a grid ("grid_patients"), the buttons select
// ("btn_select", Tag 20), cancel ("btn_cancel", Tag 21) and new ("btn_new", Tag 22).
class TFindPtntFrm : public TPageForm {
    Q_OBJECT

public:
    TFindPtntFrm(MainFrmCalls& main, bool cancelEnabled, QWidget* parent,
                 ProgramState& state = Program());

    void FormShow() override;

    // The closing commands; each hides the page, shows the main toolbar again, calls the main
    // window's ReturnFromFind and frees the page.
    void btn_selectClick();
    void btn_cancelClick();
    void btn_newClick();
    // Closes the page as its own buttons do, with PageState as it is.
    void CloseFind();

    QTableWidget* grid_patients = nullptr;
    QPushButton* btn_select = nullptr;
    QPushButton* btn_cancel = nullptr;
    QPushButton* btn_new = nullptr;

private:
    void FillGrid();
    void GridRowChanged(int row);

    ProgramState& state_;
    std::int32_t rememberedPatient_ = 0;
    double rememberedSession_ = 0;
    bool filling_ = false;
};

class TPatientInfoFrm : public TPageForm {
    Q_OBJECT

public:
    TPatientInfoFrm(MainFrmCalls& main, QWidget* parent, ProgramState& state = Program());

    void FormShow() override;
    void FormClose() override;
    // True when not Dirty, else when the last name and the account number are entered
    // (messages 5 and 6 otherwise).
    bool AcceptEntries();
    void btn_addClick();
    void btn_deleteClick();
    void LoadPatientPage();
    // The audiogram charts show their hints exactly while Dirty.
    void SetChartHints(bool shown);

    QLineEdit* ed_lastname = nullptr;
    QLineEdit* ed_firstname = nullptr;
    QLineEdit* ed_accountno = nullptr;
    QWidget* chart_R = nullptr;
    QWidget* chart_L = nullptr;

private:
    void FieldEdited(const char* field, const QString& text);
    void ShowFields();

    ProgramState& state_;
};

// The patient journal `Tnotesfrm`: the current patient's notes in a modal editor; done keeps
// the edit (and marks the page Dirty), cancel puts the kept text back.
void ShowJournal(QWidget* parent, ProgramState& state = Program());

} // namespace corvane
