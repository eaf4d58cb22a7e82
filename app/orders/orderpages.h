// The work-order pages as the main window sees them: the order, repair, return-for-credit
// and loss-and-damage pages (PageState 2, 4, 5, 6), each a child form of the main window
// created when shown. The main window reads the chosen professional (`lu_prof`), the serial
// numbers (`ed_sernoR`, `ed_sernoL`) and, on the repair page, the warranty choices
// (`rg_repwarsvR`, `rg_repwarsvL`) and the change-request edits (`ed_RR`, `ed_AR`, `ed_RL`,
// `ed_AL`).
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <initializer_list>
#include <string>

#include "dataset/dataset.h"

#include "state.h"
#include "ui/pageform.h"

namespace corvane {

class TWorkOrderPage : public TPageForm {
    Q_OBJECT

public:
    TWorkOrderPage(MainFrmCalls& main, int pageState, QWidget* parent,
                   ProgramState& state = Program());

    // Reloads the professionals list and the current work order.
    void FormShow() override;
    // Refills the professionals list from `tprofessional_`.
    virtual void LoadProfessionals();
    // Clears the page's inputs and the R and L ticks of its check lists.
    virtual void ClearForm();

    QComboBox* lu_prof = nullptr;
    QLineEdit* ed_sernoR = nullptr;
    QLineEdit* ed_sernoL = nullptr;

protected:
    // Clears the R and L ticks of the page's check lists.
    void ClearChecks(std::initializer_list<dataset::Dataset*> lists);

    ProgramState& state_;
};

class TOrderFrm : public TWorkOrderPage {
    Q_OBJECT

public:
    TOrderFrm(MainFrmCalls& main, QWidget* parent, ProgramState& state = Program());

    // The order page's add, side and copy commands.
    void btn_addClick();
    void btn_RClick();
    void btn_LClick();
    void btn_copyClick();
};

class TRepairFrm : public TWorkOrderPage {
    Q_OBJECT

public:
    TRepairFrm(MainFrmCalls& main, QWidget* parent, ProgramState& state = Program());

    // Writes the `twochange_` row of a side code ("RR", "AR", "RL", "AL") of the current work
    // order, or removes it when the text is empty.
    void SetChangeRequest(const std::string& text, const std::string& sideCode);
    void ClearForm() override;

    // Warranty choice per side: index above 0 means under warranty.
    QComboBox* rg_repwarsvR = nullptr;
    QComboBox* rg_repwarsvL = nullptr;
    QLineEdit* ed_RR = nullptr;
    QLineEdit* ed_AR = nullptr;
    QLineEdit* ed_RL = nullptr;
    QLineEdit* ed_AL = nullptr;
};

class TRFCFrm : public TWorkOrderPage {
    Q_OBJECT

public:
    TRFCFrm(MainFrmCalls& main, QWidget* parent, ProgramState& state = Program());
    void ClearForm() override;
};

class TLnDFrm : public TWorkOrderPage {
    Q_OBJECT

public:
    TLnDFrm(MainFrmCalls& main, QWidget* parent, ProgramState& state = Program());
};

} // namespace corvane
