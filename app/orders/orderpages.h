// The work-order pages of the main window (PageState 2, 4, 5, 6): what they share
// (`TWorkOrderPage`) and the three service pages, repair `TRepairFrm`, return for credit
// `TRFCFrm` and loss and damage `TLnDFrm`. The new device order page `TOrderFrm` is in
// orderfrm.h.
//
// Each page is a child form of the main window, made anew each time it is shown. It shows
// nothing (no current work-order number) or the one work order of the current patient, page
// and number. The work order is edited only while the changed flag (`Dirty`) is set: the first
// touch of an input asks first (the edit question, message 13) or starts a new work order
// through the main window's "add". Option groups and ticks write their rows at once; the texts
// (professional, notes, dates, serial numbers, change requests) go into the rows when the main
// window saves (StoreEntries and its own reading of the boxes).
//
// Controls keep their class-library names as objectName (`lu_prof`, `ed_sernoR`,
// `rg_repwarsvR`, `grd_repitm`, ...); captions come from their Tags (TranslateControls).
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QTextEdit>
#include <initializer_list>
#include <string>
#include <vector>

#include "dataset/dataset.h"

#include "state.h"
#include "ui/counselingfrm.h"
#include "ui/pageform.h"
#include "utilities.h"

class QGridLayout;

namespace corvane {

// An option group: a radio group whose Click the user's pick emits; the program's own
// selection (SetItemIndex, setCurrentIndex) emits nothing.
class TOptionGroup : public TRadioGroup {
    Q_OBJECT

public:
    TOptionGroup(QWidget* parent, const char* name, int tag);
    int currentIndex() const { return ItemIndex(); }
    void setCurrentIndex(int index) { SetItemIndex(index); }
    // Selects the entry of that text; none when it is not there.
    void SelectText(const QString& text);
};

// A check-list grid: the rows of an in-memory check list (`name`, `R`, `L`) with the "R" and
// "L" columns ticked by a single click. A click asks Press first; only when it allows the tick
// changes, and the row is posted at once.
class TCheckGrid : public QTableWidget {
    Q_OBJECT

public:
    TCheckGrid(QWidget* parent, const char* name, dataset::Dataset& list, const QString& title,
               const ProgramState& state);
    // Shows the list's rows again.
    void Refill();
    // Toggles the tick of a row (0-based, in the list's order) in column "R" or "L" as a click.
    void ClickTick(int row, const char* column);
    dataset::Dataset& List() const { return list_; }

    // Asked before a tick changes; false keeps the grid as it is.
    std::function<bool()> Press;

private:
    void Clicked(int row, int column);

    dataset::Dataset& list_;
    const ProgramState& state_;
};

class TWorkOrderPage : public TPageForm {
    Q_OBJECT

public:
    TWorkOrderPage(MainFrmCalls& main, int pageState, QWidget* parent,
                   ProgramState& state = Program());
    ~TWorkOrderPage() override;

    // Reloads the work-order files and shows the current work order of the patient and page.
    void FormShow() override;
    void FormClose() override;
    // Refills the professionals list from `tprofessional_` (dataset order).
    virtual void LoadProfessionals();
    // Empties the inputs (a display reset, under the loading flag).
    virtual void ClearForm();
    // Puts the professional, notes and date boxes into the work-order row (the main window's
    // save, before it writes the files).
    virtual void StoreEntries();
    // A "return by" date that does not exist is refused (message 29); false then.
    bool DateEntered();

    // The edit question: run when the user first touches an input while the changed flag is
    // clear. Returns whether the changed flag is set afterwards.
    virtual bool ed_Change();
    // A work order is being edited: the changed flag is set and a work order is shown (a flag
    // set on another page is no work order to write into).
    bool Editing() const { return state_.Dirty && !state_.CurrentWorkOrderNumber.empty(); }

    QLineEdit* sDBEdit1 = nullptr; // number, read-only
    QLineEdit* sDBEdit2 = nullptr; // order date, read-only
    QComboBox* lu_prof = nullptr;
    QLineEdit* sDBDateEdit1 = nullptr; // "return by" (repair, loss, order)
    QTextEdit* ed_repnotes = nullptr;
    QLineEdit* ed_sernoR = nullptr;
    QLineEdit* ed_sernoL = nullptr;
    TOptionGroup* rg_contact = nullptr; // repair, loss, order
    QGroupBox* cg_repsup = nullptr;     // repair, return, order
    QCheckBox* cb_boxes = nullptr;
    QCheckBox* cb_mail = nullptr;

protected:
    // The loading flag for a scope: the program fills controls and no handler stores anything.
    class Loading {
    public:
        explicit Loading(ProgramState& s) : s_(s), was_(s.Busy) { s_.Busy = true; }
        ~Loading() { s_.Busy = was_; }
        Loading(const Loading&) = delete;
        Loading& operator=(const Loading&) = delete;

    private:
        ProgramState& s_;
        bool was_;
    };

    void resizeEvent(QResizeEvent* event) override;

    // The page's own part of FormShow when a work order is shown.
    virtual void ShowWorkOrder() {}
    // What the page does after the edit question added a new work order.
    virtual void AfterAdd() {}
    // The factors of the page's resize (the main window's by default).
    virtual ScaleFactors PageScaleFactors() const;
    // The datasets FormShow reloads and restricts besides `tworkorder_` and `twoitem_`.
    virtual std::vector<dataset::Dataset*> ChildTables() const;

    // Builders of the controls.
    QLabel* Caption(const char* name, int tag);
    QLineEdit* Edit(const char* name, const char* table, const char* field);
    void BuildCommon(int numberLabel, int dateLabel, bool returnBy);
    void BuildSupplies();
    // Group click: contact by e-mail needs the professional's e-mail address (dialog, message
    // 12); the choice is stored as the row (number, 2, 53).
    void ContactClick();
    // Stores the group's selection as the single-choice row (type, side).
    void StoreChoice(TOptionGroup* group, int itemType, int side);
    // Selects the entry of the stored choice (type, side); none when its name is not there.
    void ShowChoice(TOptionGroup* group, int itemType, int side);
    // Fills a group with the names of the item type in sort order and selects entry 0.
    void FillGroupFromRange(TOptionGroup* group, int itemType);
    // Captions of the supply ticks from the type-26 rows of sort value 1 and 2.
    void CaptionSupplies();
    void ShowSupplies();
    void SupplyClick(QCheckBox* tick, int item);
    // The number and order date of the work-order row.
    void ShowNumber();
    // Rich-text boxes repaint with a font-size nudge.
    void NudgeFonts();
    // The e-mail address of the chosen professional (or the current one), trimmed.
    std::string ProfessionalEmail();
    // Fills the check lists of the page from their item types.
    void FillCheckList(dataset::Dataset& list, int itemType);
    void ShowChecks(std::initializer_list<dataset::Dataset*> lists);
    void ClearChecks(std::initializer_list<dataset::Dataset*> lists);
    TCheckGrid* Grid(const char* name, dataset::Dataset& list, int titleLabel);
    void SerialEdited(QLineEdit* box);
    // Fills the professionals list; without one (message 14) the account set-up opens first.
    void ShowProfessionals();
    // A pick made while not editing runs the edit question and keeps the pick through the
    // refill the question causes. False when the question was refused.
    bool AskKeepingPick(TOptionGroup* group);
    // A side tick that needs a serial number is refused: the message, the tick taken back and
    // the focus to the first empty serial box.
    void RefuseSideTick(dataset::Dataset& list, const std::string& field, bool right, int message);

    ProgramState& state_;
    QGridLayout* grid_ = nullptr;
    double scaleV_ = 1.0;
    double scaleH_ = 1.0;
};

class TRepairFrm : public TWorkOrderPage {
    Q_OBJECT

public:
    TRepairFrm(MainFrmCalls& main, QWidget* parent, ProgramState& state = Program());
    ~TRepairFrm() override;

    // Writes or removes the change request of a code ("RR", "AR", "RL", "AL").
    void SetChangeRequest(const std::string& text, const std::string& sideCode);
    void ClearForm() override;
    // A tick of a repair list changed (field "R" or "L"): it needs that side's serial number
    // and warranty (messages 20-23), else it is taken back.
    void CheckSideSerial(const std::string& field);
    // The group click handling (warranty, program, rush service, contact).
    void rg_Click(TOptionGroup* group);

    TOptionGroup* rg_repwarsvR = nullptr;
    TOptionGroup* rg_repwarsvL = nullptr;
    TOptionGroup* rg_prgrm = nullptr;
    TOptionGroup* rg_servrush = nullptr;
    QLineEdit* ed_RR = nullptr;
    QLineEdit* ed_AR = nullptr;
    QLineEdit* ed_RL = nullptr;
    QLineEdit* ed_AL = nullptr;
    TCheckGrid* grd_repitm = nullptr;
    TCheckGrid* grd_recase = nullptr;

protected:
    void ShowWorkOrder() override;
    void AfterAdd() override;
    std::vector<dataset::Dataset*> ChildTables() const override;

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ChangeBoxEntered(bool right);
};

class TRFCFrm : public TWorkOrderPage {
    Q_OBJECT

public:
    TRFCFrm(MainFrmCalls& main, QWidget* parent, ProgramState& state = Program());
    ~TRFCFrm() override;
    void ClearForm() override;
    // A tick of a return list changed: it needs that side's serial number (20, 21).
    void CheckSideSerial(const std::string& field);

    TCheckGrid* grd_resp = nullptr;
    TCheckGrid* grd_fit = nullptr;
    TCheckGrid* grd_prior = nullptr;
    TCheckGrid* grd_other = nullptr;
    QLabel* lbl_ = nullptr;

protected:
    void ShowWorkOrder() override;
    ScaleFactors PageScaleFactors() const override;
};

class TLnDFrm : public TWorkOrderPage {
    Q_OBJECT

public:
    TLnDFrm(MainFrmCalls& main, QWidget* parent, ProgramState& state = Program());
    void ClearForm() override;
    void rg_Click();

    QTextEdit* ed_lnd = nullptr;

protected:
    void ShowWorkOrder() override;
};

} // namespace corvane
