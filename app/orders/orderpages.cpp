#include "orderpages.h"

#include <QFormLayout>

#include "datamodule.h"
#include "schemas.h"

namespace corvane {

namespace {

// An entry never outgrows the field it is saved into: a longer text could not be stored.
QLineEdit* Edit(QWidget* parent, const char* name, const char* table, const char* field) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setMaxLength(TextFieldSize(table, field));
    return e;
}

} // namespace

TWorkOrderPage::TWorkOrderPage(MainFrmCalls& main, int pageState, QWidget* parent,
                               ProgramState& state)
    : TPageForm(main, pageState, parent), state_(state) {
    auto* form = new QFormLayout(this);
    lu_prof = new QComboBox(this);
    lu_prof->setObjectName("lu_prof");
    ed_sernoR = Edit(this, "ed_sernoR", "twoserno_", "sernoR");
    ed_sernoL = Edit(this, "ed_sernoL", "twoserno_", "sernoL");
    form->addRow(lu_prof);
    form->addRow(ed_sernoR);
    form->addRow(ed_sernoL);
}

void TWorkOrderPage::FormShow() {
    LoadProfessionals();
    state_.Busy = false; // filled: the page's change handlers take the user's edits again
}

void TWorkOrderPage::LoadProfessionals() {
    const QString chosen = lu_prof->currentText();
    lu_prof->clear();
    lu_prof->addItem(QString());
    if (Tdm* dm = Tdm::Instance(); dm && dm->tprofessional_.Active()) {
        dataset::Dataset& pro = dm->tprofessional_;
        for (pro.First(); !pro.Eof(); pro.Next())
            lu_prof->addItem(QString::fromStdString(pro.FieldByName("professional").AsString()));
    }
    lu_prof->setCurrentIndex(std::max(0, lu_prof->findText(chosen)));
}

void TWorkOrderPage::ClearForm() {
    lu_prof->setCurrentIndex(0);
    ed_sernoR->clear();
    ed_sernoL->clear();
}

void TWorkOrderPage::ClearChecks(std::initializer_list<dataset::Dataset*> lists) {
    Tdm* dm = Tdm::Instance();
    if (!dm)
        return;
    // The program changes the ticks itself: the lists' post handler must not touch the
    // work order's items.
    const bool busy = state_.Busy;
    state_.Busy = true;
    try {
        for (dataset::Dataset* list : lists)
            if (list->Active())
                dm->ClearSideChecks(*list, "RL");
    } catch (...) {
        state_.Busy = busy;
        throw;
    }
    state_.Busy = busy;
}

TOrderFrm::TOrderFrm(MainFrmCalls& main, QWidget* parent, ProgramState& state)
    : TWorkOrderPage(main, pageOrder, parent, state) {
    setObjectName("OrderFrm");
}

void TOrderFrm::btn_addClick() {
    ClearForm();
}

void TOrderFrm::btn_RClick() {
    state_.CurrentSide = kSideRight;
}

void TOrderFrm::btn_LClick() {
    state_.CurrentSide = kSideLeft;
}

void TOrderFrm::btn_copyClick() {}

TRepairFrm::TRepairFrm(MainFrmCalls& main, QWidget* parent, ProgramState& state)
    : TWorkOrderPage(main, pageRepair, parent, state) {
    setObjectName("RepairFrm");
    auto* form = static_cast<QFormLayout*>(layout());
    for (QComboBox** group : {&rg_repwarsvR, &rg_repwarsvL}) {
        *group = new QComboBox(this);
        (*group)->addItems({"", "", ""});
        form->addRow(*group);
    }
    rg_repwarsvR->setObjectName("rg_repwarsvR");
    rg_repwarsvL->setObjectName("rg_repwarsvL");
    ed_RR = Edit(this, "ed_RR", "twochange_", "whattodo");
    ed_AR = Edit(this, "ed_AR", "twochange_", "whattodo");
    ed_RL = Edit(this, "ed_RL", "twochange_", "whattodo");
    ed_AL = Edit(this, "ed_AL", "twochange_", "whattodo");
    for (QLineEdit* e : {ed_RR, ed_AR, ed_RL, ed_AL})
        form->addRow(e);
}

void TRepairFrm::SetChangeRequest(const std::string& text, const std::string& sideCode) {
    Tdm* dm = Tdm::Instance();
    if (!dm || state_.CurrentWorkOrderNumber.empty())
        return;
    dataset::Dataset& change = dm->twochange_;
    const bool found =
        change.Locate("WORKORDERNO;sidetodo", {state_.CurrentWorkOrderNumber, sideCode});
    if (text.empty()) {
        if (found)
            change.Delete();
        return;
    }
    if (found) {
        change.Edit();
    } else {
        change.Append();
        change.FieldByName("WORKORDERNO").SetAsString(state_.CurrentWorkOrderNumber);
        change.FieldByName("sidetodo").SetAsString(sideCode);
    }
    change.FieldByName("whattodo").SetAsString(text);
    change.Post();
}

void TRepairFrm::ClearForm() {
    TWorkOrderPage::ClearForm();
    if (Tdm* dm = Tdm::Instance())
        ClearChecks({&dm->repairitem_, &dm->recase_});
    rg_repwarsvR->setCurrentIndex(0);
    rg_repwarsvL->setCurrentIndex(0);
    for (QLineEdit* e : {ed_RR, ed_AR, ed_RL, ed_AL})
        e->clear();
}

TRFCFrm::TRFCFrm(MainFrmCalls& main, QWidget* parent, ProgramState& state)
    : TWorkOrderPage(main, pageReturnForCredit, parent, state) {
    setObjectName("RFCFrm");
}

void TRFCFrm::ClearForm() {
    TWorkOrderPage::ClearForm();
    if (Tdm* dm = Tdm::Instance())
        ClearChecks({&dm->response_, &dm->fit_, &dm->adjust_, &dm->other_});
}

TLnDFrm::TLnDFrm(MainFrmCalls& main, QWidget* parent, ProgramState& state)
    : TWorkOrderPage(main, pageLossAndDamage, parent, state) {
    setObjectName("LnDFrm");
}

} // namespace corvane
