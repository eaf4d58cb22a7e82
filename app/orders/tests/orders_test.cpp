// The work-order pages as a user works them in the main window: a new device order, a repair,
// a return for credit and a loss-and-damage claim for one patient, each numbered 1 in its
// kind, saved, reopened and deleted; the copy of one side of an order; the account set-up and
// the e-mail dialog. Screenshots of every page go to tests/screenshots.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <tuple>

#include "acctsetup.h"
#include "main_fixture.h"
#include "orderfrm.h"
#include "orderpages.h"
#include "schemas.h"
#include "workorders.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

using Row = std::tuple<int, int, int>; // side, type, item

class OrderPages : public test::MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        fs::copy_file(test::BinDir() / "LnD", folder.Path() / "LnD");
        Make();
        AddSavedPatient("Smith");
        Tdm& dm = frm->Dm();
        dm.tprofessional_.Append();
        dm.tprofessional_.FieldByName("professional").SetAsString("Dr Who");
        dm.tprofessional_.FieldByName("email").SetAsString("who@clinic.example");
        dm.tprofessional_.Post();
        dm.SaveDataSet(dm.tprofessional_);
        ProgramState& s = Program();
        s.Record.Selection[kSideRight] = {1, 1, 1};
        s.Record.Selection[kSideRight][selColour] = 1;
        s.Record.Selection[kSideLeft] = {1, 1, 1};
        s.Record.Selection[kSideLeft][selColour] = 1;
        frm->show();
    }

    // The option rows of a kind and number in the file.
    std::set<Row> StoredRows(int kind, const std::string& number = "1") {
        dataset::Dataset items("twoitem_", SchemaOf("twoitem_"));
        items.LoadFromFile(folder.Path().string() + "/Data/twoitem_.cds");
        std::set<Row> out;
        for (items.First(); !items.Eof(); items.Next())
            if (items.FieldByName("WOTYPE").AsInteger() == kind &&
                items.FieldByName("WORKORDERNO").AsString() == number)
                out.insert({items.FieldByName("side").AsInteger(),
                            items.FieldByName("TYPECODE").AsInteger(),
                            items.FieldByName("ITEMCODE").AsInteger()});
        return out;
    }

    void Shoot(QWidget* w, const std::string& name) {
        QCoreApplication::processEvents();
        const fs::path shots = testsupport::TestDir() / "screenshots";
        fs::create_directories(shots);
        const fs::path file = shots / ("Corvane_FS-workorder-" + name + ".png");
        const fs::path part = folder.Path() / "shot.png";
        ASSERT_TRUE(w->grab().save(QString::fromStdString(part.string())));
        fs::copy_file(part, testsupport::PartFile(file), fs::copy_options::overwrite_existing);
        fs::rename(testsupport::PartFile(file), file);
    }

    // Opens work order 1 of a page, as choosing it on the find page does (its kind and number).
    template <class Page>
    Page* Reopen(void (TMainFrm::*command)(), int page) {
        Program().PageState = static_cast<std::uint8_t>(page);
        Program().CurrentWorkOrderNumber = "1";
        (frm.get()->*command)();
        auto* p = qobject_cast<Page*>(frm->Page(page));
        EXPECT_NE(p, nullptr);
        return p;
    }

    // Saves the shown work order, which must go through without a message.
    void SaveCleanly(int kind) {
        messages.clear();
        frm->btn_saveClick();
        EXPECT_TRUE(messages.empty()) << kind;
        EXPECT_FALSE(Program().Dirty) << kind;
    }

    // The work orders as the file holds them.
    std::unique_ptr<dataset::Dataset> StoredOrders() {
        auto orders = std::make_unique<dataset::Dataset>("tworkorder_", SchemaOf("tworkorder_"));
        orders->LoadFromFile(folder.Path().string() + "/Data/tworkorder_.cds");
        return orders;
    }

    void ChooseProfessional(TWorkOrderPage* page) {
        page->lu_prof->setCurrentIndex(page->lu_prof->findText("Dr Who"));
        emit page->lu_prof->activated(page->lu_prof->currentIndex());
    }

    static bool Ticked(TCheckGrid* g, int row, int column) {
        return g->item(row, column)->checkState() == Qt::Checked;
    }
};

TEST_F(OrderPages, EachKindIsSavedReopenedAndDeletedWithoutTouchingAnother) {
    ProgramState& s = Program();
    answers = {mrYes, mrYes, mrYes, mrYes};

    // A new device order: the first touch starts it.
    frm->btn_orderClick();
    auto* order = qobject_cast<TOrderFrm*>(frm->Page(pageOrder));
    ASSERT_NE(order, nullptr);
    ASSERT_GE(order->rg_vent->Count(), 2);
    order->rg_vent->Button(1)->click();
    EXPECT_EQ(s.CurrentWorkOrderNumber, "1");
    EXPECT_TRUE(s.Dirty);
    const QString vent = order->rg_vent->Current();
    EXPECT_EQ(vent, order->rg_vent->Items()[1]);
    order->cb_inputTC->click();
    order->cb_boxes->click();
    order->cb_engrave->click();
    EXPECT_EQ(order->ed_engrave->text(), "SMITH");
    order->rg_rush->Button(2)->click();
    ChooseProfessional(order);
    Shoot(frm.get(), "order");
    frm->btn_saveClick();
    EXPECT_FALSE(s.Dirty);
    const std::set<Row> orderRows = StoredRows(pageOrder);
    EXPECT_TRUE(orderRows.count({kSideRight, itWoModelFeature, 2}));
    EXPECT_TRUE(orderRows.count({kWholeOrder, itWoSupplies, 1}));
    EXPECT_TRUE(orderRows.count({kWholeOrder, itWoRushOrder, 3}));
    // Both sides carry their instrument.
    EXPECT_TRUE(orderRows.count({kSideLeft, 1, 1}));
    EXPECT_TRUE(orderRows.count({kSideRight, 1, 1}));

    // A repair: the order's number is no repair's.
    frm->mnu_repairClick();
    EXPECT_TRUE(s.CurrentWorkOrderNumber.empty());
    auto* repair = qobject_cast<TRepairFrm*>(frm->Page(pageRepair));
    ASSERT_NE(repair, nullptr);
    QTest::keyClicks(repair->ed_sernoR, "R100");
    EXPECT_EQ(s.CurrentWorkOrderNumber, "1");
    EXPECT_EQ(repair->ed_sernoR->text(), "R100");
    QTest::keyClicks(repair->ed_sernoL, "L200");
    repair->rg_repwarsvR->Button(1)->click();
    messages.clear();
    repair->grd_repitm->ClickTick(0, "R");
    repair->grd_repitm->ClickTick(1, "L"); // the left warranty is the first entry
    EXPECT_EQ(Texts(), std::vector<std::string>{MessageText(23)});
    EXPECT_FALSE(Ticked(repair->grd_repitm, 1, 2));
    repair->rg_repwarsvL->Button(2)->click();
    repair->grd_repitm->ClickTick(1, "L");
    repair->grd_recase->ClickTick(2, "R");
    repair->rg_prgrm->Button(1)->click();
    repair->rg_servrush->Button(1)->click();
    repair->cb_mail->click();
    repair->ed_RR->setText("remove receiver");
    repair->ed_AL->setText("add vent");
    ChooseProfessional(repair);
    Shoot(frm.get(), "repair");
    // Both check lists show every item without scrolling.
    for (TCheckGrid* g : {repair->grd_repitm, repair->grd_recase}) {
        ASSERT_GT(g->rowCount(), 0);
        const QRect last = g->visualRect(g->model()->index(g->rowCount() - 1, 0));
        EXPECT_LE(last.bottom(), g->viewport()->height()) << g->objectName().toStdString();
    }
    frm->btn_saveClick();
    EXPECT_FALSE(s.Dirty);

    // A return for credit: a right tick needs a right serial.
    s.CurrentWorkOrderNumber.clear();
    frm->mnu_rfcClick();
    auto* rfc = qobject_cast<TRFCFrm*>(frm->Page(pageReturnForCredit));
    ASSERT_NE(rfc, nullptr);
    QTest::keyClicks(rfc->ed_sernoL, "L300");
    EXPECT_EQ(s.CurrentWorkOrderNumber, "1");
    messages.clear();
    rfc->grd_resp->ClickTick(0, "R");
    EXPECT_EQ(Texts(), std::vector<std::string>{MessageText(20)});
    rfc->grd_other->ClickTick(2, "L");
    rfc->grd_fit->ClickTick(1, "L");
    rfc->cb_boxes->click();
    ChooseProfessional(rfc);
    Shoot(frm.get(), "return-for-credit");
    frm->btn_saveClick();
    EXPECT_FALSE(s.Dirty);

    // A loss-and-damage claim.
    s.CurrentWorkOrderNumber.clear();
    frm->mnu_lndClick();
    auto* lnd = qobject_cast<TLnDFrm*>(frm->Page(pageLossAndDamage));
    ASSERT_NE(lnd, nullptr);
    QTest::keyClicks(lnd->ed_sernoR, "R400");
    EXPECT_EQ(s.CurrentWorkOrderNumber, "1");
    lnd->rg_contact->Button(2)->click();
    ChooseProfessional(lnd);
    EXPECT_FALSE(lnd->ed_lnd->toPlainText().isEmpty());
    Shoot(frm.get(), "loss-and-damage");
    frm->btn_saveClick();
    EXPECT_FALSE(s.Dirty);

    // What each kind shows when it is opened again.
    auto checkOrder = [&] {
        auto* o = Reopen<TOrderFrm>(&TMainFrm::btn_orderClick, pageOrder);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->CurrentSide(), kSideRight);
        EXPECT_EQ(o->rg_vent->Current(), vent);
        EXPECT_TRUE(o->cb_inputTC->isChecked());
        EXPECT_TRUE(o->cb_boxes->isChecked());
        EXPECT_FALSE(o->cb_mail->isChecked());
        EXPECT_TRUE(o->cb_engrave->isChecked());
        EXPECT_EQ(o->ed_engrave->text(), "SMITH");
        EXPECT_EQ(o->rg_rush->ItemIndex(), 2);
        EXPECT_EQ(o->lu_prof->currentText(), "Dr Who");
        EXPECT_EQ(StoredRows(pageOrder), orderRows);
    };
    auto checkRepair = [&] {
        auto* r = Reopen<TRepairFrm>(&TMainFrm::mnu_repairClick, pageRepair);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->ed_sernoR->text(), "R100");
        EXPECT_EQ(r->ed_sernoL->text(), "L200");
        EXPECT_EQ(r->rg_repwarsvR->ItemIndex(), 1);
        EXPECT_EQ(r->rg_repwarsvL->ItemIndex(), 2);
        EXPECT_EQ(r->rg_prgrm->ItemIndex(), 1);
        EXPECT_EQ(r->rg_servrush->ItemIndex(), 1);
        EXPECT_EQ(r->rg_contact->ItemIndex(), 0);
        EXPECT_FALSE(r->cb_boxes->isChecked());
        EXPECT_TRUE(r->cb_mail->isChecked());
        EXPECT_TRUE(Ticked(r->grd_repitm, 0, 1));
        EXPECT_FALSE(Ticked(r->grd_repitm, 0, 2));
        EXPECT_TRUE(Ticked(r->grd_repitm, 1, 2));
        EXPECT_TRUE(Ticked(r->grd_recase, 2, 1));
        EXPECT_EQ(r->ed_RR->text(), "remove receiver");
        EXPECT_EQ(r->ed_AL->text(), "add vent");
        EXPECT_TRUE(r->ed_RL->text().isEmpty());
        // Concern ticks are side 0 for "R" and 1 for "L"; the right warranty is side 1.
        const std::set<Row> rows = StoredRows(pageRepair);
        EXPECT_TRUE(rows.count({0, 54, 1}));
        EXPECT_TRUE(rows.count({1, 54, 2}));
        EXPECT_TRUE(rows.count({kSideRight, itWoWarrantyRepair, 2}));
    };
    auto checkRfc = [&] {
        auto* r = Reopen<TRFCFrm>(&TMainFrm::mnu_rfcClick, pageReturnForCredit);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->ed_sernoL->text(), "L300");
        EXPECT_TRUE(r->ed_sernoR->text().isEmpty());
        EXPECT_FALSE(Ticked(r->grd_resp, 0, 1));
        EXPECT_TRUE(Ticked(r->grd_other, 2, 2));
        EXPECT_TRUE(Ticked(r->grd_fit, 1, 2));
        EXPECT_TRUE(r->cb_boxes->isChecked());
        EXPECT_EQ(StoredRows(pageReturnForCredit),
                  (std::set<Row>{{1, 59, 3}, {1, 57, 2}, {kWholeOrder, itWoSupplies, 1}}));
    };
    auto checkLnd = [&] {
        auto* l = Reopen<TLnDFrm>(&TMainFrm::mnu_lndClick, pageLossAndDamage);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->ed_sernoR->text(), "R400");
        EXPECT_EQ(l->rg_contact->ItemIndex(), 2);
        EXPECT_EQ(l->lu_prof->currentText(), "Dr Who");
        EXPECT_EQ(StoredRows(pageLossAndDamage), (std::set<Row>{{kWholeOrder, itWoContact, 3}}));
    };
    messages.clear();
    checkOrder();
    checkRepair();
    checkRfc();
    checkLnd();
    EXPECT_TRUE(messages.empty());

    // Deleting the repair leaves the other three as they were.
    Reopen<TRepairFrm>(&TMainFrm::mnu_repairClick, pageRepair);
    answers = {mrYes};
    frm->btn_deleteClick();
    EXPECT_TRUE(s.CurrentWorkOrderNumber.empty());
    EXPECT_TRUE(StoredRows(pageRepair).empty());
    dataset::Dataset change("twochange_", SchemaOf("twochange_"));
    change.LoadFromFile(folder.Path().string() + "/Data/twochange_.cds");
    EXPECT_EQ(change.RecordCount(), 0);
    auto* gone = Reopen<TRepairFrm>(&TMainFrm::mnu_repairClick, pageRepair);
    ASSERT_NE(gone, nullptr);
    EXPECT_TRUE(gone->ed_sernoR->text().isEmpty());
    EXPECT_TRUE(frm->Dm().tworkorder_.IsEmpty());
    checkOrder();
    checkRfc();
    checkLnd();

    // And the claim goes with its contact row.
    Reopen<TLnDFrm>(&TMainFrm::mnu_lndClick, pageLossAndDamage);
    answers = {mrYes};
    frm->btn_deleteClick();
    EXPECT_TRUE(StoredRows(pageLossAndDamage).empty());
    checkOrder();
    checkRfc();
}

TEST_F(OrderPages, TouchingAShownOrderAsksFirstAndYesToAllReloadsIt) {
    ProgramState& s = Program();
    frm->mnu_lndClick();
    auto* lnd = qobject_cast<TLnDFrm*>(frm->Page(pageLossAndDamage));
    QTest::keyClicks(lnd->ed_sernoR, "R1");
    lnd->rg_contact->Button(1)->click(); // e-mail: the professional has an address
    EXPECT_TRUE(messages.empty());
    ChooseProfessional(lnd);
    // A "return by" date that does not exist is refused; one that does is kept.
    lnd->sDBDateEdit1->setText("31/02/2027");
    emit lnd->sDBDateEdit1->editingFinished();
    EXPECT_EQ(Texts(), std::vector<std::string>{MessageText(29)});
    messages.clear();
    lnd->sDBDateEdit1->setText("15/01/2027");
    emit lnd->sDBDateEdit1->editingFinished();
    EXPECT_TRUE(messages.empty());
    frm->btn_saveClick();
    lnd = Reopen<TLnDFrm>(&TMainFrm::mnu_lndClick, pageLossAndDamage);
    ASSERT_NE(lnd, nullptr);
    EXPECT_EQ(lnd->sDBDateEdit1->text(), "15/01/2027");
    EXPECT_DOUBLE_EQ(frm->Dm().tworkorder_.FieldByName("fitdate").AsDateTime(),
                     dataset::EncodeDate(2027, 1, 15));
    answers = {mrYesToAll};
    lnd->rg_contact->Button(2)->click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, MessageText(13));
    EXPECT_EQ(messages[0].buttons, mbSetAllNoToAllYesToAll);
    EXPECT_FALSE(s.Dirty);
    EXPECT_EQ(lnd->rg_contact->ItemIndex(), 1); // reloaded: the stored choice
    answers = {mrAll};
    lnd->rg_contact->Button(2)->click();
    EXPECT_TRUE(s.Dirty);
    EXPECT_EQ(s.CurrentWorkOrderNumber, "1");
    EXPECT_EQ(StoredRows(pageLossAndDamage), (std::set<Row>{{kWholeOrder, itWoContact, 2}}));
    frm->btn_saveClick();
    EXPECT_EQ(StoredRows(pageLossAndDamage), (std::set<Row>{{kWholeOrder, itWoContact, 3}}));
}

TEST_F(OrderPages, ContactByEmailWithoutAnAddressFallsBackToTelephone) {
    Tdm& dm = frm->Dm();
    dm.tprofessional_.First();
    dm.tprofessional_.Edit();
    dm.tprofessional_.FieldByName("email").SetAsString("");
    dm.tprofessional_.Post();
    frm->mnu_repairClick();
    auto* repair = qobject_cast<TRepairFrm*>(frm->Page(pageRepair));
    QTest::keyClicks(repair->ed_sernoR, "R1");
    ChooseProfessional(repair);
    // The e-mail dialog: first a malformed address, then none.
    std::vector<bool> accepted;
    QTimer::singleShot(0, [&] {
        Temailfrm* dlg = EmailFrm();
        ASSERT_NE(dlg, nullptr);
        Shoot(dlg, "email");
        dlg->ed_email->setText("who at clinic");
        accepted.push_back(dlg->btn_exitClick());
        dlg->ed_email->clear();
        accepted.push_back(dlg->btn_exitClick());
    });
    messages.clear();
    repair->rg_contact->Button(1)->click();
    EXPECT_EQ(accepted, (std::vector<bool>{false, true}));
    EXPECT_EQ(Texts(), (std::vector<std::string>{MessageText(28), MessageText(12)}));
    EXPECT_EQ(repair->rg_contact->ItemIndex(), 0);
    EXPECT_TRUE(dm.LocateOrderRow(dm.twoitem_, "side;typecode", {kWholeOrder, itWoContact}));
    EXPECT_EQ(dm.twoitem_.FieldByName("ITEMCODE").AsInteger(), 1);

    // An address in form is stored at once, before the work order is saved.
    QTimer::singleShot(0, [] {
        EmailFrm()->ed_email->setText("  who@clinic.example ");
        EmailFrm()->btn_exitClick();
    });
    messages.clear();
    repair->rg_contact->Button(1)->click();
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(repair->rg_contact->ItemIndex(), 1);
    dataset::Dataset pro("tprofessional_", SchemaOf("tprofessional_"));
    pro.LoadFromFile(folder.Path().string() + "/Data/tprofessional_.cds");
    ASSERT_TRUE(pro.Locate("professional", {"Dr Who"}));
    EXPECT_EQ(pro.FieldByName("email").AsString(), "who@clinic.example");
}

TEST_F(OrderPages, CopyingASideLeavesTheTargetExactlyTheSourceRows) {
    ProgramState& s = Program();
    answers = {mrYes};
    frm->btn_orderClick();
    auto* order = qobject_cast<TOrderFrm*>(frm->Page(pageOrder));
    ASSERT_NE(order, nullptr);
    order->rg_vent->Button(1)->click(); // starts the order; both sides are stored
    ASSERT_EQ(s.CurrentWorkOrderNumber, "1");
    // The left side gets a directional microphone the right one has not.
    frm->btn_LcClick();
    ASSERT_EQ(order->CurrentSide(), kSideLeft);
    order->cb_inputDM->click();
    frm->btn_RcClick();
    ASSERT_EQ(order->CurrentSide(), kSideRight);
    order->rg_vc->Button(1)->click();
    order->cb_inputTC->click();
    std::set<Row> all = StoredRows(pageOrder); // nothing saved yet
    EXPECT_TRUE(all.empty());
    auto rowsOf = [&](int side) {
        std::set<std::pair<int, int>> out;
        Tdm& dm = frm->Dm();
        for (dm.twoitem_.First(); !dm.twoitem_.Eof(); dm.twoitem_.Next())
            if (dm.twoitem_.FieldByName("side").AsInteger() == side)
                out.insert({dm.twoitem_.FieldByName("TYPECODE").AsInteger(),
                            dm.twoitem_.FieldByName("ITEMCODE").AsInteger()});
        return out;
    };
    const auto right = rowsOf(kSideRight);
    const auto whole = rowsOf(kWholeOrder);
    EXPECT_TRUE(rowsOf(kSideLeft).count({itWoModelFeature, 3}));
    frm->btn_copyClick();
    EXPECT_EQ(order->CurrentSide(), kSideLeft);
    EXPECT_EQ(rowsOf(kSideLeft), right);
    EXPECT_EQ(rowsOf(kSideRight), right);
    EXPECT_EQ(rowsOf(kWholeOrder), whole);
    EXPECT_FALSE(order->cb_inputDM->isChecked());
    EXPECT_TRUE(order->cb_inputTC->isChecked());
    EXPECT_EQ(order->rg_vc->ItemIndex(), 1);
}

TEST_F(OrderPages, VentingRefillsTheFlexTipAndDirectionalChangesTheWindOptions) {
    answers = {mrYes};
    frm->btn_orderClick();
    auto* order = qobject_cast<TOrderFrm*>(frm->Page(pageOrder));
    ASSERT_NE(order, nullptr);
    order->rg_flextip->Button(2)->click();
    Tdm& dm = frm->Dm();
    auto stored = [&](int type) {
        return dm.LocateOrderRow(dm.twoitem_, "side;typecode", {kSideRight, type})
                   ? dm.twoitem_.FieldByName("ITEMCODE").AsInteger()
                   : -1;
    };
    EXPECT_EQ(stored(itWoFlexTip), 3);
    order->rg_vent->Button(1)->click();
    EXPECT_EQ(order->rg_flextip->ItemIndex(), 0);
    EXPECT_EQ(stored(itWoFlexTip), 1); // the new venting's first flex tip, passed on to wax
    EXPECT_EQ(stored(itWoWax), 1);
    // The wind options of model 1: one under omni (item 1), two under directional (item 4).
    EXPECT_EQ(order->rg_wind->Count(), 1);
    order->cb_inputDM->click();
    EXPECT_EQ(order->rg_wind->Count(), 2);
    order->cb_inputDM->click();
    EXPECT_EQ(order->rg_wind->Count(), 1);
    // Input ticks add and remove only their own rows.
    order->cb_inputADM->click();
    order->cb_inputTC->click();
    order->cb_inputADM->click();
    EXPECT_TRUE(dm.LocateOrderRow(dm.twoitem_, "side;typecode;itemcode", {1, 5, 2}));
    EXPECT_FALSE(dm.LocateOrderRow(dm.twoitem_, "side;typecode;itemcode", {1, 5, 4}));
    EXPECT_FALSE(dm.LocateOrderRow(dm.twoitem_, "side;typecode;itemcode", {1, 5, 3}));
    // The title names the order's instrument.
    EXPECT_EQ(order->lbl_title->text().toStdString(),
              LabelText(51) + ": BTE - " + LabelText(53) + ": Orsena Premium\n" + LabelText(54) +
                  ": KX2160 - " + LabelText(52) + ": Beige");
}

TEST_F(OrderPages, AnOpenedOrderShowsItsInstrumentAndTheSessionKeepsItsOwn) {
    ProgramState& s = Program();
    answers = {mrYes};
    frm->btn_orderClick();
    auto* order = qobject_cast<TOrderFrm*>(frm->Page(pageOrder));
    ASSERT_NE(order, nullptr);
    order->rg_vent->Button(1)->click();
    ChooseProfessional(order);
    frm->btn_saveClick();
    ASSERT_FALSE(s.Dirty);
    // The session moves on to another model on the right.
    s.Record.Selection[kSideRight][selModel] = 2;
    order = Reopen<TOrderFrm>(&TMainFrm::btn_orderClick, pageOrder);
    ASSERT_NE(order, nullptr);
    EXPECT_TRUE(
        order->lbl_title->text().startsWith(QString::fromStdString(LabelText(51) + ": BTE -")))
        << order->lbl_title->text().toStdString();
    // Editing and saving the old order keeps the session's own instrument in its record.
    answers = {mrAll};
    order->rg_vc->Button(1)->click();
    ASSERT_TRUE(s.Dirty);
    frm->btn_saveClick();
    ASSERT_FALSE(s.Dirty);
    EXPECT_EQ(StoredRows(pageOrder).count({kSideRight, itWoVolumeControl, 2}), 1u);
    frm->btn_PIClick(); // the order page goes
    EXPECT_EQ(s.Record.Selection[kSideRight][selModel], 2);
    ASSERT_TRUE(LoadSession(false));
    EXPECT_EQ(s.Record.Selection[kSideRight][selModel], 2);
    // "add" on a shown order starts from the session's own instrument.
    order = Reopen<TOrderFrm>(&TMainFrm::btn_orderClick, pageOrder);
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(s.Record.Selection[kSideRight][selModel], 1);
    frm->btn_addClick();
    EXPECT_EQ(s.CurrentWorkOrderNumber, "2");
    EXPECT_EQ(s.Record.Selection[kSideRight][selModel], 2);
    EXPECT_TRUE(order->lbl_title->text().startsWith(
        QString::fromStdString(LabelText(51) + ": Mini BTE -")));
    // The first order's rows are as they were.
    EXPECT_EQ(StoredRows(pageOrder).count({kSideRight, itWoVolumeControl, 2}), 1u);
}

TEST_F(OrderPages, ANewRepairTakesTheShownChoicesAndAnEmptiedRequestGoes) {
    ProgramState& s = Program();
    frm->mnu_repairClick();
    auto* repair = qobject_cast<TRepairFrm*>(frm->Page(pageRepair));
    ASSERT_NE(repair, nullptr);
    QTest::keyClicks(repair->ed_sernoR, "R1");
    ASSERT_EQ(s.CurrentWorkOrderNumber, "1");
    repair->ed_RR->setText("new receiver");
    ChooseProfessional(repair);
    frm->btn_saveClick();
    ASSERT_FALSE(s.Dirty);
    // Contact, program and rush service with their first entries; no warranty yet.
    const std::set<Row> first = StoredRows(pageRepair);
    EXPECT_EQ(first, (std::set<Row>{{kWholeOrder, itWoContact, 1},
                                    {kWholeOrder, itWoProgram, 1},
                                    {kWholeOrder, itWoRushRepair, 1}}));
    auto requests = [&] {
        dataset::Dataset change("twochange_", SchemaOf("twochange_"));
        change.LoadFromFile(folder.Path().string() + "/Data/twochange_.cds");
        return change.RecordCount();
    };
    EXPECT_EQ(requests(), 1);
    repair = Reopen<TRepairFrm>(&TMainFrm::mnu_repairClick, pageRepair);
    ASSERT_NE(repair, nullptr);
    EXPECT_EQ(repair->ed_RR->text(), "new receiver");
    answers = {mrAll};
    repair->ed_RR->clear();
    QTest::keyClicks(repair->ed_RR, "x");
    ASSERT_TRUE(s.Dirty);
    repair->ed_RR->clear();
    frm->btn_saveClick();
    EXPECT_EQ(requests(), 0);
    // "add" while it is shown leaves its rows alone.
    frm->btn_addClick();
    EXPECT_EQ(s.CurrentWorkOrderNumber, "2");
    frm->btn_saveClick();
    EXPECT_EQ(StoredRows(pageRepair, "1"), first);
}

TEST_F(OrderPages, AnOrderForARightInstrumentAloneHasNoLeftRows) {
    ProgramState& s = Program();
    s.Record.Selection[kSideLeft] = {};
    answers = {mrYes};
    frm->btn_orderClick();
    auto* order = qobject_cast<TOrderFrm*>(frm->Page(pageOrder));
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(order->CurrentSide(), kSideRight);
    order->rg_vent->Button(1)->click();
    ChooseProfessional(order);
    frm->btn_saveClick();
    const std::set<Row> rows = StoredRows(pageOrder);
    EXPECT_FALSE(rows.empty());
    for (const Row& r : rows)
        EXPECT_NE(std::get<0>(r), kSideLeft) << std::get<1>(r);
    EXPECT_TRUE(rows.count({kSideRight, itWoVenting, 2}));
}

// Edits left unsaved on another page set the changed flag; the first touch of an order page
// then still makes a work order to write into, never rows of no work order.
TEST_F(OrderPages, AChangedFlagFromAnotherPageStillStartsAWorkOrder) {
    ProgramState& s = Program();
    StartNewSession(false);
    s.Dirty = true;
    frm->btn_orderClick();
    auto* order = qobject_cast<TOrderFrm*>(frm->Page(pageOrder));
    ASSERT_NE(order, nullptr);
    order->rg_vent->Button(1)->click();
    EXPECT_EQ(s.CurrentWorkOrderNumber, "1");
    Tdm& dm = frm->Dm();
    dataset::Dataset all("allitems_");
    all.CloneCursor(dm.twoitem_);
    EXPECT_GT(all.RecordCount(), 0);
    for (all.First(); !all.Eof(); all.Next())
        EXPECT_EQ(all.FieldByName("WORKORDERNO").AsString(), "1");
}

TEST_F(OrderPages, AccountSetupSeedsDiscardsAndSavesProfessionals) {
    Tdm& dm = frm->Dm();
    // First start: no account and no professional.
    for (dataset::Dataset* ds : {&dm.taccount_, &dm.tprofessional_}) {
        ds->First();
        while (!ds->Eof())
            ds->Delete();
        dm.SaveDataSet(*ds);
    }
    QTimer::singleShot(0, [&] {
        TAcctSetupFrm* dlg = AcctSetupFrm();
        ASSERT_NE(dlg, nullptr);
        EXPECT_EQ(dlg->Edits[0]->text().toStdString(), LabelText(235) + "?");
        ASSERT_EQ(dlg->grd_pro->rowCount(), 1);
        EXPECT_EQ(dlg->grd_pro->item(0, 0)->text().toStdString(), LabelText(244) + "?");
        dlg->btn_cancelClick();
    });
    ShowAccountSetup(frm.get());
    EXPECT_TRUE(dm.taccount_.IsEmpty());
    EXPECT_TRUE(dm.tprofessional_.IsEmpty());

    // Set up, with a professional added in the grid; a malformed address is refused.
    QTimer::singleShot(0, [&] {
        TAcctSetupFrm* dlg = AcctSetupFrm();
        dlg->Edits[0]->setText("A-1001");
        dlg->Edits[1]->setText("Hearing Centre");
        dlg->Edits[5]->setText("ONT"); // the state holds two characters
        dlg->grd_pro->item(0, 0)->setText("Dr Lee");
        // Insert and Delete from the keyboard add and remove grid rows.
        dlg->grd_pro->setFocus();
        QTest::keyClick(dlg->grd_pro, Qt::Key_Insert);
        EXPECT_EQ(dlg->grd_pro->rowCount(), 2);
        QTest::keyClick(dlg->grd_pro, Qt::Key_Delete);
        EXPECT_EQ(dlg->grd_pro->rowCount(), 1);
        dlg->AddProfessional();
        dlg->grd_pro->item(1, 0)->setText("Dr Park");
        dlg->grd_pro->item(1, 2)->setText("park@@clinic");
        EXPECT_EQ(dlg->grd_pro->item(1, 2)->text(), "");
        dlg->grd_pro->item(1, 2)->setText("park@clinic.example");
        Shoot(dlg, "account-setup");
        EXPECT_TRUE(dlg->btn_saveClick());
    });
    messages.clear();
    ShowAccountSetup(frm.get());
    EXPECT_EQ(Texts(), std::vector<std::string>{MessageText(28)});
    dataset::Dataset acct("taccount_", SchemaOf("taccount_"));
    acct.LoadFromFile(folder.Path().string() + "/Data/taccount_.cds");
    ASSERT_EQ(acct.RecordCount(), 1);
    EXPECT_EQ(acct.FieldByName("shipto").AsString(), "A-1001");
    EXPECT_EQ(acct.FieldByName("accountname").AsString(), "Hearing Centre");
    EXPECT_EQ(acct.FieldByName("STATE").AsString(), "ON");
    dataset::Dataset pro("tprofessional_", SchemaOf("tprofessional_"));
    pro.LoadFromFile(folder.Path().string() + "/Data/tprofessional_.cds");
    ASSERT_EQ(pro.RecordCount(), 2);
    ASSERT_TRUE(pro.Locate("professional", {"Dr Park"}));
    EXPECT_EQ(pro.FieldByName("email").AsString(), "park@clinic.example");
    EXPECT_EQ(pro.FieldByName("acctaut").AsInteger(), 1);

    // The pages list them.
    frm->mnu_rfcClick();
    auto* rfc = qobject_cast<TRFCFrm*>(frm->Page(pageReturnForCredit));
    ASSERT_EQ(rfc->lu_prof->count(), 2);
    EXPECT_EQ(rfc->lu_prof->itemText(1), "Dr Park");
}

// Copying a side to an ear with another instrument orders the source's instrument there: the
// target's title shows it at once, and the session keeps its own instrument.
TEST_F(OrderPages, ACopiedSideShowsTheInstrumentItOrders) {
    ProgramState& s = Program();
    s.Record.Selection[kSideLeft][selModel] = 2;
    answers = {mrYes};
    frm->btn_orderClick();
    auto* order = qobject_cast<TOrderFrm*>(frm->Page(pageOrder));
    ASSERT_NE(order, nullptr);
    ASSERT_EQ(order->CurrentSide(), kSideRight);
    order->rg_vent->Button(1)->click();
    ASSERT_EQ(s.CurrentWorkOrderNumber, "1");
    const std::string bte = LabelText(51) + ": BTE - ";
    frm->btn_copyClick();
    ASSERT_EQ(order->CurrentSide(), kSideLeft);
    EXPECT_EQ(order->lbl_title->text().toStdString().substr(0, bte.size()), bte);
    EXPECT_EQ(order->rg_vent->ItemIndex(), 1);
    ChooseProfessional(order);
    frm->btn_saveClick();
    EXPECT_TRUE(StoredRows(pageOrder).count({kSideLeft, 1, 1}));
    EXPECT_FALSE(StoredRows(pageOrder).count({kSideLeft, 1, 2}));
    frm->mnu_repairClick();
    EXPECT_EQ(s.Record.Selection[kSideLeft][selModel], 2);
}

// With one professional, a new service work order names that one, and the page shows it.
TEST_F(OrderPages, ANewServiceOrderShowsItsOnlyProfessional) {
    ProgramState& s = Program();
    using Show = void (TMainFrm::*)();
    const std::pair<Show, int> pages[] = {{&TMainFrm::mnu_repairClick, pageRepair},
                                          {&TMainFrm::mnu_rfcClick, pageReturnForCredit},
                                          {&TMainFrm::mnu_lndClick, pageLossAndDamage}};
    for (const auto& [show, kind] : pages) {
        (frm.get()->*show)();
        auto* page = qobject_cast<TWorkOrderPage*>(frm->Page(kind));
        ASSERT_NE(page, nullptr);
        QTest::keyClicks(page->ed_sernoR, "R7");
        ASSERT_EQ(s.CurrentWorkOrderNumber, "1") << kind;
        QCoreApplication::processEvents();
        EXPECT_EQ(page->lu_prof->currentText(), "Dr Who") << kind;
        SaveCleanly(kind);
        const auto orders = StoredOrders();
        ASSERT_TRUE(orders->Locate("WORKORDERNO;WOTYPE", {"1", kind})) << kind;
        EXPECT_EQ(orders->FieldByName("PROFESSIONAL").AsString(), "Dr Who") << kind;
    }
}

// Saving with a "return by" date that does not exist says so and saves nothing, rather than
// saving the order without its date.
TEST_F(OrderPages, ASaveWithADateThatDoesNotExistIsRefused) {
    ProgramState& s = Program();
    answers = {mrYes};
    using Show = void (TMainFrm::*)();
    const std::pair<Show, int> pages[] = {{&TMainFrm::btn_orderClick, pageOrder},
                                          {&TMainFrm::mnu_repairClick, pageRepair},
                                          {&TMainFrm::mnu_lndClick, pageLossAndDamage}};
    for (const auto& [show, kind] : pages) {
        (frm.get()->*show)();
        auto* page = qobject_cast<TWorkOrderPage*>(frm->Page(kind));
        ASSERT_NE(page, nullptr);
        ASSERT_NE(page->sDBDateEdit1, nullptr);
        QTest::keyClicks(page->sDBDateEdit1, "30022027");
        ASSERT_EQ(s.CurrentWorkOrderNumber, "1") << kind;
        if (kind != pageOrder)
            QTest::keyClicks(page->ed_sernoR, "R7");
        ChooseProfessional(page);
        messages.clear();
        frm->btn_saveClick(); // the save button takes no focus: the box is still being edited
        EXPECT_EQ(Texts(), std::vector<std::string>{MessageText(29)}) << kind;
        EXPECT_TRUE(s.Dirty) << kind;
        page->sDBDateEdit1->setText("28/02/2027");
        SaveCleanly(kind);
        const auto orders = StoredOrders();
        ASSERT_TRUE(orders->Locate("WORKORDERNO;WOTYPE", {"1", kind})) << kind;
        EXPECT_DOUBLE_EQ(orders->FieldByName("fitdate").AsDateTime(),
                         dataset::EncodeDate(2027, 2, 28))
            << kind;
    }
}

// Answering "Yes to all" on a shown order reloads it; the next touch of the page still edits
// it (it is not dropped because the session is open already).
TEST_F(OrderPages, AnOrderReloadedByYesToAllTakesTheNextTouch) {
    ProgramState& s = Program();
    answers = {mrYes};
    frm->btn_orderClick();
    auto* order = qobject_cast<TOrderFrm*>(frm->Page(pageOrder));
    ASSERT_NE(order, nullptr);
    ASSERT_GE(order->rg_vent->Count(), 2);
    order->rg_vent->Button(1)->click();
    ChooseProfessional(order);
    frm->btn_saveClick();
    ASSERT_TRUE(StoredRows(pageOrder).count({kSideRight, itWoVenting, 2}));

    order = Reopen<TOrderFrm>(&TMainFrm::btn_orderClick, pageOrder);
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(order->rg_vent->ItemIndex(), 1);
    messages.clear();
    answers = {mrYesToAll};
    order->rg_vent->Button(0)->click(); // discarded: the stored venting shows again
    EXPECT_EQ(order->rg_vent->ItemIndex(), 1);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().text, MessageText(13));
    answers = {mrAll};
    order->rg_vent->Button(0)->click();
    EXPECT_TRUE(s.Dirty);
    EXPECT_EQ(order->rg_vent->ItemIndex(), 0);
    frm->btn_saveClick();
    EXPECT_TRUE(StoredRows(pageOrder).count({kSideRight, itWoVenting, 1}));
    EXPECT_FALSE(StoredRows(pageOrder).count({kSideRight, itWoVenting, 2}));

    // A supply tick too: the touch that asked is the one discarded.
    answers = {mrYesToAll};
    messages.clear();
    order->cb_mail->click();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().text, MessageText(13));
    EXPECT_FALSE(order->cb_mail->isChecked());
    EXPECT_FALSE(frm->Dm().LocateOrderRow(frm->Dm().twoitem_, "side;typecode;itemcode",
                                          {kWholeOrder, itWoSupplies, 2}));
}

// An e-mail address typed into the professionals' grid is never stored cut short: a cut
// address could be another one in form.
TEST_F(OrderPages, AGridAddressLongerThanItsFieldIsNotStoredCut) {
    Tdm& dm = frm->Dm();
    const int size = TextFieldSize("tprofessional_", "email");
    const std::string name = "averyveryverylongname";
    const std::string longAddress = name + "@clinic.example.org";
    ASSERT_GT(static_cast<int>(longAddress.size()), size);
    ASSERT_TRUE(IsEmailAddress(longAddress.substr(0, static_cast<std::size_t>(size))));
    QTimer::singleShot(0, [&] {
        TAcctSetupFrm* dlg = AcctSetupFrm();
        ASSERT_NE(dlg, nullptr);
        // Typing stops at the field's size.
        dlg->grd_pro->setCurrentCell(0, 2);
        dlg->grd_pro->editItem(dlg->grd_pro->item(0, 2));
        auto* editor = dlg->grd_pro->findChild<QLineEdit*>();
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->maxLength(), size);
        dlg->grd_pro->closePersistentEditor(dlg->grd_pro->item(0, 2));
        // A longer text that reaches the grid anyway is refused whole.
        dlg->grd_pro->item(0, 2)->setText(QString::fromStdString(longAddress));
        EXPECT_TRUE(dlg->btn_saveClick());
    });
    messages.clear();
    ShowAccountSetup(frm.get());
    EXPECT_EQ(Texts(), std::vector<std::string>{MessageText(28)});
    dm.tprofessional_.First();
    EXPECT_EQ(dm.tprofessional_.FieldByName("email").AsString(), "who@clinic.example");
}

TEST(WorkOrderModel, EmailAddressesAreCheckedForForm) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"who@clinic.example", true},
        {"a.b-c+d@mail.example.org", true},
        {"", false},
        {"who", false},
        {"@clinic.example", false},
        {"who@", false},
        {"who@clinic", false},
        {"who@@clinic.example", false},
        {"w ho@clinic.example", false},
        {"who@clinic..example", false},
        {".who@clinic.example", false},
        {"who@-clinic.example", false},
        {"who@clinic.example.", false},
        {"a@b@clinic.example", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsEmailAddress(c.text), c.ok) << c.text;
}

} // namespace
} // namespace corvane
