// The find page as the user works it through the main window: the prefix search of each search
// edit against a plain scan of the grid, Enter in a search edit, and the patient shown after a
// discarded new patient.
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QTest>
#include <filesystem>

#include "main_fixture.h"

namespace corvane::test {
namespace {

namespace fs = std::filesystem;

struct Person {
    const char* last;
    const char* first;
    const char* phone;
    const char* account;
};

// Case variants that sort differently with and without case, and shared prefixes.
const Person kPeople[] = {
    {"smith", "Zed", "555-2100", "7001"},   {"Smith", "Anna", "555-2200", "7002"},
    {"SMITHERS", "jo", "555-3100", "7010"}, {"Adams", "Joan", "555-2101", "7100"},
    {"Young", "Jo", "555-9999", "7003"},    {"Baker", "Émile", "555-1000", "8000"},
    {"Ångström", "Åsa", "555-1001", "8001"}};

class FindPatient : public MainWindowTest {
protected:
    void Practice() {
        Make();
        frm->resize(1024, 700);
        frm->show();
        Tdm& dm = frm->Dm();
        for (const Person& p : kPeople) {
            if (!frm->PatientPage())
                frm->btn_PIClick();
            if (!Program().NewPatientPending)
                frm->btn_addClick();
            dm.newclient_.FieldByName("lastname").SetAsString(p.last);
            dm.newclient_.FieldByName("firstname").SetAsString(p.first);
            dm.newclient_.FieldByName("phonenumber").SetAsString(p.phone);
            dm.newclient_.FieldByName("accountno").SetAsString(p.account);
            frm->btn_saveClick();
            ASSERT_FALSE(Program().Dirty);
        }
        QCoreApplication::processEvents();
    }

    TFindPtntFrm* OpenFind() {
        frm->btn_findClick();
        QCoreApplication::processEvents();
        return frm->FindPage();
    }

    // Types text key by key; letters outside ASCII too, as a keyboard layout gives them.
    static void Type(QWidget* edit, const QString& text) {
        for (QChar ch : text) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
            QApplication::sendEvent(edit, &press);
            QApplication::sendEvent(edit, &release);
        }
    }

    std::string Shown() const { return frm->Dm().newclient_.FieldByName("lastname").AsString(); }

    // The patient the search must show: a scan of the grid's rows in their order for the first
    // whose column starts with the trimmed text, without case.
    static std::string FirstInGrid(TFindPtntFrm& find, int column, const QString& typed) {
        for (int row = 0; row < find.grid_patients->rowCount(); ++row)
            if (find.grid_patients->item(row, column)
                    ->text()
                    .startsWith(typed.trimmed(), Qt::CaseInsensitive))
                return find.grid_patients->item(row, 0)->text().toStdString();
        return {};
    }
};

TEST_F(FindPatient, EachSearchEditShowsTheFirstMatchingPatientOfTheGrid) {
    Practice();
    TFindPtntFrm* find = OpenFind();
    ASSERT_NE(find, nullptr);
    ASSERT_EQ(find->grid_patients->rowCount(), static_cast<int>(std::size(kPeople)));
    // The grid lists by last name with case: capitals before small letters.
    const char* const order[] = {"Adams", "Baker", "SMITHERS", "Smith",
                                 "Young", "smith", "Ångström"};
    for (int row = 0; row < 7; ++row)
        EXPECT_EQ(find->grid_patients->item(row, 0)->text(), QString::fromUtf8(order[row]));
    struct Case {
        int edit;
        const char* typed;
        const char* expected; // nullptr: no match, the patient before stays
    };
    const Case cases[] = {
        {0, "smi", "SMITHERS"}, {0, "SMITH", "SMITHERS"}, {0, "smithe", "SMITHERS"},
        {0, " you ", "Young"},  {0, "y", "Young"},        {0, "zzz", nullptr},
        {0, "å", "Ångström"},   {0, "ÅNG", "Ångström"},   {1, "jo", "Adams"},
        {1, "JO", "Adams"},     {1, "z", "smith"},        {1, "é", "Baker"},
        {1, "q", nullptr},      {2, "555-2", "Adams"},    {2, "555-31", "SMITHERS"},
        {2, "556", nullptr},    {3, "70", "SMITHERS"},    {3, "7001", "smith"},
        {3, "80", "Baker"},     {3, "9", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " in edit " + std::to_string(c.edit));
        // A known patient first, so that a miss shows it stays.
        find->grid_patients->setCurrentCell(find->grid_patients->rowCount() - 1, 0);
        const std::string before = Shown();
        for (QLineEdit* e : find->SearchEdits)
            e->setText("x");
        QLineEdit* edit = find->SearchEdits[static_cast<std::size_t>(c.edit)];
        edit->clear();
        edit->setFocus();
        Type(edit, QString::fromUtf8(c.typed));
        for (int i = 0; i < 4; ++i) {
            if (i != c.edit) {
                EXPECT_TRUE(find->SearchEdits[static_cast<std::size_t>(i)]->text().isEmpty());
            }
        }
        const QString typed = QString::fromUtf8(c.typed);
        EXPECT_EQ(FirstInGrid(*find, c.edit, typed), c.expected ? c.expected : "");
        // Each key searches: a miss leaves the patient the keys before it found.
        std::string shown = before;
        for (qsizetype n = 1; n <= typed.size(); ++n)
            if (const std::string hit = FirstInGrid(*find, c.edit, typed.left(n)); !hit.empty())
                shown = hit;
        EXPECT_EQ(Shown(), shown);
        const int row = find->grid_patients->currentRow();
        ASSERT_GE(row, 0);
        EXPECT_EQ(find->grid_patients->item(row, 0)->text().toStdString(), Shown());
    }
    const fs::path dir = CORVANE_SCREENSHOT_DIR;
    fs::create_directories(dir);
    ASSERT_TRUE(frm->grab().save(QString::fromStdString((dir / "find_page.png").string())));
}

TEST_F(FindPatient, EnterInASearchEditLeavesItAsTabDoes) {
    Practice();
    TFindPtntFrm* find = OpenFind();
    ASSERT_NE(find, nullptr);
    for (int key : {Qt::Key_Tab, Qt::Key_Return, Qt::Key_Enter}) {
        SCOPED_TRACE(key);
        QLineEdit* edit = find->SearchEdits[0];
        edit->clear();
        edit->setFocus();
        QTest::keyClicks(edit, "bak");
        ASSERT_EQ(Shown(), "Baker");
        // Pressed in the edit, released wherever the focus went (as a real keyboard does).
        QTest::keyPress(edit, static_cast<Qt::Key>(key));
        QWidget* focus = QApplication::focusWidget();
        EXPECT_EQ(focus, find->tv_sessions);
        QTest::keyRelease(focus ? focus : edit, static_cast<Qt::Key>(key));
        QCoreApplication::processEvents();
        ASSERT_EQ(frm->FindPage(), find) << "the page closed";
        EXPECT_EQ(Shown(), "Baker");
        EXPECT_EQ(edit->text(), "bak");
    }
    // Enter pressed and released in the tree chooses.
    QTest::keyClick(find->tv_sessions, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(frm->FindPage(), nullptr);
    EXPECT_EQ(Shown(), "Baker");
}

TEST_F(FindPatient, ADiscardedNewPatientLeavesThePatientShownBefore) {
    enum class Discard { ByFindThenCancel, ByCancelButton };
    for (Discard way : {Discard::ByFindThenCancel, Discard::ByCancelButton}) {
        SCOPED_TRACE(static_cast<int>(way));
        Practice();
        // Young, the last of the grid, is shown and then a new patient is begun.
        TFindPtntFrm* find = OpenFind();
        ASSERT_NE(find, nullptr);
        QTest::keyClicks(find->SearchEdits[0], "you");
        find->PageButtonClick(pagePatient);
        QCoreApplication::processEvents();
        ASSERT_EQ(Shown(), "Young");
        const int patients = frm->Dm().newclient_.RecordCount();
        frm->btn_addClick();
        ASSERT_TRUE(Program().NewPatientPending);
        ASSERT_TRUE(Program().Dirty);
        messages.clear();
        if (way == Discard::ByFindThenCancel) {
            answers = {mrNo}; // message 4: do not save the new patient
            find = OpenFind();
            ASSERT_NE(find, nullptr);
            EXPECT_EQ(Texts(), std::vector<std::string>{MessageText(4)});
            EXPECT_EQ(Shown(), "Young");
            const int row = find->grid_patients->currentRow();
            ASSERT_GE(row, 0);
            EXPECT_EQ(find->grid_patients->item(row, 0)->text(), "Young");
            find->btn_cancelClick();
        } else {
            answers = {mrYes}; // message 2: cancel the changes
            frm->btn_cancelClick(true);
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(Shown(), "Young");
        ASSERT_NE(frm->PatientPage(), nullptr);
        EXPECT_EQ(frm->PatientPage()->ed_lastname->text(), "Young");
        EXPECT_EQ(frm->Dm().newclient_.RecordCount(), patients);
        frm.reset();
    }
}

} // namespace
} // namespace corvane::test
