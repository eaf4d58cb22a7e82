// The work-order pages as the main window uses them, and the session report with its preview.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTimer>

#include "fixture.h"
#include "null_main.h"
#include "orderfrm.h"
#include "orderpages.h"
#include "reports.h"

namespace corvane {
namespace {

class corvane_orders_Pages : public test::appcore_Program {
protected:
    test::NullMain main;
};

TEST_F(corvane_orders_Pages, EachPageRegistersAtItsPageState) {
    TOrderFrm order(main, nullptr);
    TRepairFrm repair(main, nullptr);
    TRFCFrm rfc(main, nullptr);
    TLnDFrm lnd(main, nullptr);
    EXPECT_EQ(main.Registered[pageOrder], &order);
    EXPECT_EQ(main.Registered[pageRepair], &repair);
    EXPECT_EQ(main.Registered[pageReturnForCredit], &rfc);
    EXPECT_EQ(main.Registered[pageLossAndDamage], &lnd);
    EXPECT_EQ(repair.findChild<QLineEdit*>("ed_AL"), repair.ed_AL);
    EXPECT_EQ(lnd.findChild<QComboBox*>("lu_prof"), lnd.lu_prof);
}

TEST_F(corvane_orders_Pages, TheProfessionalsListFollowsTheTableAndKeepsTheChoice) {
    dm->OpenDataSet(dm->tprofessional_);
    for (const char* name : {"Dr Who", "Dr No"}) {
        dm->tprofessional_.Append();
        dm->tprofessional_.FieldByName("professional").SetAsString(name);
        dm->tprofessional_.Post();
    }
    TRFCFrm page(main, nullptr);
    page.FormShow();
    ASSERT_EQ(page.lu_prof->count(), 3); // with the empty choice first
    page.lu_prof->setCurrentText("Dr No");
    page.LoadProfessionals();
    EXPECT_EQ(page.lu_prof->currentText().toStdString(), "Dr No");
    page.ed_sernoR->setText("R1");
    page.ClearForm();
    EXPECT_EQ(page.lu_prof->currentIndex(), 0);
    EXPECT_TRUE(page.ed_sernoR->text().isEmpty());
}

TEST_F(corvane_orders_Pages, ChangeRequestsAreWrittenAndRemovedBySideCode) {
    TRepairFrm page(main, nullptr);
    Program().CurrentWorkOrderNumber = "12";
    page.SetChangeRequest("new shell", "RR");
    page.SetChangeRequest("tube", "AL");
    page.SetChangeRequest("new tube", "AL");
    dataset::Dataset& change = dm->twochange_;
    EXPECT_EQ(change.RecordCount(), 2);
    ASSERT_TRUE(change.Locate("WORKORDERNO;sidetodo", {"12", "AL"}));
    EXPECT_EQ(change.FieldByName("whattodo").AsString(), "new tube");
    page.SetChangeRequest("", "RR");
    EXPECT_EQ(change.RecordCount(), 1);
    EXPECT_FALSE(change.Locate("sidetodo", {"RR"}));
    // Without a work order nothing is written.
    Program().CurrentWorkOrderNumber.clear();
    page.SetChangeRequest("x", "RL");
    EXPECT_EQ(change.RecordCount(), 1);
}

TEST_F(corvane_orders_Pages, TheReportDrawsThePatientAndTheSessionAndThePreviewAsksToPrint) {
    Program().PatientNameText = "Smith, Ann";
    Tfrmqr report(nullptr, -1, 1);
    QImage page(595, 842, QImage::Format_RGB32);
    page.fill(Qt::black);
    report.Render(page);
    EXPECT_EQ(page.pixelColor(2, 2), QColor(Qt::white));
    int dark = 0;
    for (int x = 40; x < 300; ++x)
        for (int y = 50; y < 70; ++y)
            dark += page.pixelColor(x, y).lightness() < 128;
    EXPECT_GT(dark, 0); // the patient's line

    QtReportServices services(nullptr);
    EXPECT_NO_THROW(services.FirstPrinterName());
    services.ShowPreviewer();
    EXPECT_FALSE(services.PrintRequested());
    auto preview = services.CreateReport(-1, 1);
    QTimer::singleShot(0, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* p = qobject_cast<Tpreviewer*>(w); p && p->isVisible())
                p->findChild<QPushButton*>("btn_print")->click();
    });
    preview->Preview();
    EXPECT_TRUE(services.PrintRequested());
    services.ClosePreviewer();
}

TEST_F(corvane_orders_Pages, PrintingToAPrinterThatIsNotThereFails) {
    // Index -1 is what the print dialog's choice gives when the printer is not in the list.
    Tfrmqr report(nullptr, -1, 1);
    EXPECT_THROW(report.Print(), std::runtime_error);
}

} // namespace
} // namespace corvane
