// The patient records as a user works with them through the main window: adding a patient,
// entering audiograms on the charts, finding the patient by typing, the session tree, the
// journal, deleting sessions and patients, and the privacy of the patient folder.
#include <sys/stat.h>

#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <set>

#include "fittingfrm.h"
#include "main_fixture.h"
#include "ui/messagedlg.h"
#include "utilities.h"

namespace corvane::test {
namespace {

namespace fs = std::filesystem;

class Patients : public MainWindowTest {
protected:
    // The main window shown, so that the pages and charts have their sizes.
    void Start() {
        Make();
        frm->resize(1024, 700);
        frm->show();
        QCoreApplication::processEvents();
    }

    TPatientInfoFrm* Page() const { return frm->PatientPage(); }

    // A left click on a side's chart at a chart position and level.
    void ClickChart(int side, double position, double level,
                    Qt::MouseButton button = Qt::LeftButton) {
        charts::Chart* chart = Page()->Charts[side];
        const QPoint at = chart->PixelOf(QPointF(position, level)).toPoint();
        QTest::mouseClick(chart, button, {}, at);
    }

    void Type(QLineEdit* edit, const QString& text) {
        edit->setFocus();
        QTest::keyClicks(edit, text);
    }

    // Adds and saves a patient with the given names through the patient page.
    void AddPatient(const QString& last, const QString& first = {}, const QString& phone = {}) {
        if (!Program().NewPatientPending)
            frm->btn_addClick();
        Type(Page()->ed_lastname, last);
        if (!first.isEmpty())
            Type(Page()->ed_firstname, first);
        if (!phone.isEmpty())
            Type(Page()->ed_phone, phone);
        frm->btn_saveClick();
        ASSERT_FALSE(Program().Dirty);
    }

    std::string CurrentLastName() const {
        return frm->Dm().newclient_.FieldByName("lastname").AsString();
    }

    // Runs code against the modal journal once it is shown.
    void WithJournal(std::function<void(Tnotesfrm&)> act) {
        QTimer::singleShot(0, [act] {
            auto* journal = qobject_cast<Tnotesfrm*>(QApplication::activeModalWidget());
            ASSERT_NE(journal, nullptr);
            act(*journal);
        });
        frm->btn_journalClick();
    }

    static mode_t Mode(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    }
};

// The whole road: add, enter both audiograms by clicking, save, restart, find by typing,
// the session tree, the journal, a second session and its deletion.
TEST_F(Patients, AddEnterFindJournalAndDeleteThroughTheMainWindow) {
    Start();
    ProgramState& s = Program();
    ASSERT_TRUE(s.NewPatientPending);
    ASSERT_NE(Page(), nullptr);
    Type(Page()->ed_lastname, "Smith");
    Type(Page()->ed_firstname, "Anna");
    // Right ear: air at 1 kHz and 4 kHz, bone at 1 kHz; left ear: air at 500 Hz.
    ClickChart(kSideRight, 3, 42);
    ClickChart(kSideRight, 5, 63);
    Page()->BoneSwitches[kSideRight]->click();
    ClickChart(kSideRight, 3, 31);
    ClickChart(kSideLeft, 2, 20);
    EXPECT_EQ(s.Record.Thresholds[kSideRight][kindAir][4], 40);
    EXPECT_EQ(s.Record.Thresholds[kSideRight][kindAir][8], 65);
    EXPECT_EQ(s.Record.Thresholds[kSideRight][kindBone][4], 30);
    EXPECT_EQ(s.Record.Thresholds[kSideLeft][kindAir][2], 20);
    EXPECT_EQ(s.WorkingAudiogram, s.Record.Thresholds);
    EXPECT_EQ(Page()->AudiogramSeries(kSideRight, kindAir).Count(), 2);
    frm->btn_saveClick();
    EXPECT_FALSE(s.Dirty);
    const Audiogram entered = s.Record.Thresholds;

    // A new main window on the same program folder opens the find page.
    for (const char* other : {"Jones", "Smalley"})
        AddPatient(other);
    now += 1;
    Start();
    TFindPtntFrm* find = frm->FindPage();
    ASSERT_NE(find, nullptr);
    Type(find->SearchEdits[0], "smi");
    EXPECT_EQ(CurrentLastName(), "Smith");
    ASSERT_EQ(find->tv_sessions->topLevelItemCount(), 1);
    QTreeWidgetItem* node = find->tv_sessions->topLevelItem(0);
    EXPECT_EQ(node->data(0, Qt::UserRole + 1).toInt(), 1); // thresholds, no device
    find->tv_sessions->expandAll();
    find->SelectNode(node);
    EXPECT_TRUE(find->PageRadios[pageCounsel]->isChecked());
    find->PageButtonClick(pagePatient);
    QCoreApplication::processEvents();
    ASSERT_NE(Page(), nullptr);
    EXPECT_EQ(Page()->ed_lastname->text(), "Smith");
    EXPECT_EQ(s.Record.Thresholds, entered);
    EXPECT_EQ(Page()->AudiogramSeries(kSideRight, kindAir).Count(), 2);
    EXPECT_EQ(Page()->AudiogramSeries(kSideRight, kindBone).Count(), 1);
    EXPECT_EQ(Page()->AudiogramSeries(kSideLeft, kindAir).Count(), 1);

    // The journal: a date stamp and a line, kept by done and saved with the patient.
    answers = {mrYes}; // message 1: change the patient record
    WithJournal([](Tnotesfrm& j) {
        j.btn_datestampClick();
        QTest::keyClicks(j.notes, "Tinnitus left");
        j.btn_doneClick();
    });
    EXPECT_TRUE(s.Dirty);
    frm->btn_saveClick();
    dataset::Dataset saved("newclient_", SchemaOf("newclient_"));
    saved.LoadFromFile((folder.Path() / "Data0" / "newclient_.cds").string());
    ASSERT_TRUE(saved.Locate("lastname", {"Smith"}));
    EXPECT_EQ(saved.FieldByName("notes").AsString(), "27/12/2026 10:30:00\r\n\r\nTinnitus left");

    // A click on a chart starts a second session (message 3), which is saved and deleted.
    messages.clear();
    answers = {mrYes};
    ClickChart(kSideLeft, 4, 50);
    EXPECT_EQ(Texts(), std::vector<std::string>{MessageText(3)});
    frm->btn_saveClick();
    EXPECT_EQ(frm->Dm().clientdata_.RecordCount(), 2);
    messages.clear();
    answers = {mrYes};
    frm->btn_deleteClick();
    EXPECT_EQ(Texts(), std::vector<std::string>{MessageText(8)});
    dataset::Dataset sessions("clientdata_", SchemaOf("clientdata_"));
    sessions.LoadFromFile((folder.Path() / "Data0" / "clientdata_.cds").string());
    const std::int32_t smith = frm->Dm().newclient_.FieldByName("clientidno").AsInteger();
    int left = 0;
    for (sessions.First(); !sessions.Eof(); sessions.Next())
        left += sessions.FieldByName("clientidno").AsInteger() == smith;
    EXPECT_EQ(left, 1);
    EXPECT_EQ(CurrentLastName(), "Smith");
    EXPECT_EQ(s.Record.Thresholds, entered); // the first session is shown again
}

// Typed text is a prefix compared without case, never filter syntax; with no match the grid
// stays where it is.
TEST_F(Patients, SearchAsYouTypeMatchesPrefixesOnly) {
    Start();
    AddPatient("Smith", "Anna", "555-0101");
    AddPatient("smythe", "Bob", "555-0202");
    AddPatient("SMALL", "Carl", "777-0303");
    AddPatient("O'Brien", "Dora");
    AddPatient("Jones", "Eve");
    frm->btn_findClick();
    TFindPtntFrm* find = frm->FindPage();
    ASSERT_NE(find, nullptr);
    const std::string account = [&] {
        frm->Dm().newclient_.Locate("lastname", {"smythe"});
        return frm->Dm().newclient_.FieldByName("accountno").AsString();
    }();
    struct Case {
        int edit;
        QString typed;
        std::string expected; // the last name shown afterwards
    };
    const Case cases[] = {
        {0, "j", "Jones"},
        {0, "sm", "SMALL"}, // the first of SMALL, Smith, smythe in the grid's order
        {0, "smy", "smythe"},
        {0, "' OR 1=1 --", "smythe"}, // no match: stays
        {0, "o'", "O'Brien"},
        {0, "%", "O'Brien"},
        {0, "*", "O'Brien"},
        {0, "[", "O'Brien"},
        {0, "  smi", "Smith"}, // trimmed
        {1, "CA", "SMALL"},
        {2, "555-02", "smythe"},
        {3, QString::fromStdString(account), "smythe"},
        {1, "_", "smythe"},
    };
    for (const Case& c : cases) {
        // What the other edits hold is emptied by typing into this one.
        for (QLineEdit* e : find->SearchEdits)
            e->setText("zz");
        find->SearchEdits[c.edit]->clear();
        Type(find->SearchEdits[c.edit], c.typed);
        EXPECT_EQ(CurrentLastName(), c.expected) << c.typed.toStdString();
        for (int i = 0; i < 4; ++i) {
            if (i != c.edit) {
                EXPECT_TRUE(find->SearchEdits[i]->text().isEmpty());
            }
        }
        const int row = find->grid_patients->currentRow();
        ASSERT_GE(row, 0);
        EXPECT_EQ(find->grid_patients->item(row, 0)->text().toStdString(), c.expected);
    }
}

// Node kinds and state images of sessions and work orders, and the page each one opens.
TEST_F(Patients, SessionTreeShowsKindsDevicesAndWorkOrders) {
    Start();
    AddPatient("Adams"); // a patient whose only session is deleted
    answers = {mrYes};
    frm->btn_deleteClick();
    ASSERT_TRUE(frm->Dm().clientdata_.IsEmpty());
    AddPatient("Smith", "Anna");
    ProgramState& s = Program();
    Tdm& dm = frm->Dm();
    struct Session {
        bool threshold;
        bool rightDevice;
        bool deviceData;
        int image;
        std::uint8_t page;
    };
    const Session table[] = {
        {false, false, false, 1, pagePatient},
        {true, false, false, 1, pageCounsel},
        {true, true, false, 2, pageFitting},
        {true, true, true, 3, pageFitting},
    };
    // The first session exists; the others are started one after another.
    for (std::size_t i = 0; i < std::size(table); ++i) {
        if (i > 0) {
            now += 1;
            dm.clientdata_.Edit();
            dm.clientdata_.FieldByName("MRFlag").SetAsBoolean(false);
            dm.clientdata_.Post();
            StartNewSession(false);
        }
        ResetSession();
        if (table[i].threshold)
            s.Record.Thresholds[kSideLeft][kindAir][4] = 35;
        if (table[i].rightDevice) {
            s.Record.Selection[kSideRight] = {1, 1, 1};
            s.SerialRight = "R123";
        } else {
            s.SerialRight.clear();
        }
        if (table[i].deviceData)
            s.WorkingParameters[kSideRight][0][3] = 7;
        s.Record.Parameters = s.WorkingParameters;
        SaveSession();
    }
    // An order and a repair on the newest session, with serial numbers for the repair.
    const double newest = dm.clientdata_.FieldByName("sessiondate").AsDateTime();
    s.Busy = true; // numbered by hand
    auto order = [&](const char* number, int type) {
        dm.tworkorder_.Append();
        dm.tworkorder_.FieldByName("WORKORDERNO").SetAsString(number);
        dm.tworkorder_.FieldByName("USERAUT").SetAsInteger(
            dm.newclient_.FieldByName("clientidno").AsInteger());
        dm.tworkorder_.FieldByName("sessiondate").SetAsDateTime(newest);
        dm.tworkorder_.FieldByName("ORDERDATE").SetAsDateTime(46017);
        dm.tworkorder_.FieldByName("WOTYPE").SetAsInteger(type);
        dm.tworkorder_.Post();
    };
    order("9001", pageOrder);
    order("9002", pageRepair);
    dm.twoserno_.Append();
    dm.twoserno_.FieldByName("WORKORDERNO").SetAsString("9002");
    dm.twoserno_.FieldByName("sernoR").SetAsString("R77");
    dm.twoserno_.Post();
    s.Busy = false;

    frm->btn_findClick();
    TFindPtntFrm* find = frm->FindPage();
    ASSERT_NE(find, nullptr);
    QTreeWidget* tree = find->tv_sessions;
    // Newest first: the device-data session and its two work orders, then the others.
    ASSERT_EQ(tree->topLevelItemCount(), 6);
    auto* top = static_cast<TNodeItem*>(tree->topLevelItem(0));
    EXPECT_EQ(top, find->tv_sessions->currentItem()); // the current session is selected
    const std::string right = LabelText(57) + ": ";
    struct Expected {
        int node;
        int image;
        std::uint8_t page;
        std::string workOrder;
        int children;
    };
    const Expected expected[] = {
        {0, 3, pageFitting, "", 1}, {1, 4, pageOrder, "9001", 0}, {2, 5, pageRepair, "9002", 1},
        {3, 2, pageFitting, "", 1}, {4, 1, pageCounsel, "", 0},   {5, 1, pagePatient, "", 0},
    };
    for (const Expected& e : expected) {
        auto* node = static_cast<TNodeItem*>(tree->topLevelItem(e.node));
        EXPECT_EQ(node->data(0, Qt::UserRole + 1).toInt(), e.image) << e.node;
        EXPECT_EQ(node->Data.WorkOrderNumber, e.workOrder) << e.node;
        ASSERT_EQ(node->childCount(), e.children) << e.node;
        find->SelectNode(node);
        EXPECT_EQ(s.PageState, e.page) << e.node;
        EXPECT_TRUE(find->PageRadios[e.page]->isChecked()) << e.node;
        EXPECT_EQ(s.CurrentWorkOrderNumber, e.workOrder);
    }
    auto* device = tree->topLevelItem(3)->child(0);
    EXPECT_EQ(device->text(0).toStdString().rfind(right, 0), 0u) << device->text(0).toStdString();
    EXPECT_NE(device->text(0).toStdString().find(LabelText(39) + " R123"), std::string::npos);
    EXPECT_EQ(tree->topLevelItem(1)->text(0).toStdString().rfind(LabelText(274) + " 9001 - ", 0),
              0u);
    EXPECT_EQ(tree->topLevelItem(2)->child(0)->text(0).toStdString(), LabelText(251) + ": R77");
    EXPECT_FALSE(find->btn_order->isEnabled()); // the last node selected has no device
    tree->expandAll();
    const fs::path dir = CORVANE_SCREENSHOT_DIR;
    fs::create_directories(dir);
    ASSERT_TRUE(
        frm->grab().save(QString::fromStdString(testsupport::PartFile(dir / "find.png")), "PNG"));
    fs::rename(testsupport::PartFile(dir / "find.png"), dir / "find.png");

    // Selecting the fitting session opens the fitting page on it.
    find->SelectNode(tree->topLevelItem(3));
    const double chosen = s.RememberedSessionDate;
    find->btn_selectClick();
    QCoreApplication::processEvents();
    EXPECT_EQ(s.PageState, pageFitting);
    EXPECT_EQ(dm.clientdata_.FieldByName("sessdate_asfloat").AsFloat(), chosen);
    EXPECT_EQ(s.Record.Selection[kSideRight][selModel], 1);

    // Cancel goes back to the page and the session the find started from, whatever node was
    // chosen meanwhile.
    frm->btn_findClick();
    find = frm->FindPage();
    ASSERT_NE(find, nullptr);
    ASSERT_TRUE(find->btn_cancel->isEnabled());
    // The session shown before the find is the one selected.
    EXPECT_EQ(find->tv_sessions->currentItem(), find->tv_sessions->topLevelItem(3));
    EXPECT_EQ(s.PageState, pageFitting);
    find->SelectNode(find->tv_sessions->topLevelItem(5));
    EXPECT_EQ(s.PageState, pagePatient);
    // A patient without sessions keeps nothing of the order chosen on another patient.
    find->SelectNode(find->tv_sessions->topLevelItem(1));
    ASSERT_EQ(s.CurrentWorkOrderNumber, "9001");
    ASSERT_EQ(find->grid_patients->item(0, 0)->text(), "Adams");
    find->grid_patients->setCurrentCell(0, 0);
    EXPECT_EQ(CurrentLastName(), "Adams");
    EXPECT_EQ(find->tv_sessions->topLevelItemCount(), 0);
    EXPECT_EQ(s.PageState, pagePatient);
    EXPECT_TRUE(find->PageRadios[pagePatient]->isChecked());
    EXPECT_TRUE(s.CurrentWorkOrderNumber.empty());
    EXPECT_FALSE(find->btn_order->isEnabled());
    find->grid_patients->setCurrentCell(1, 0);
    ASSERT_EQ(CurrentLastName(), "Smith");
    find->SelectNode(find->tv_sessions->topLevelItem(1));
    ASSERT_EQ(s.CurrentWorkOrderNumber, "9001");
    find->btn_cancelClick();
    QCoreApplication::processEvents();
    EXPECT_TRUE(s.CurrentWorkOrderNumber.empty());
    EXPECT_EQ(s.PageState, pageFitting);
    EXPECT_NE(frm->FittingPage(), nullptr);
    EXPECT_EQ(dm.clientdata_.FieldByName("sessdate_asfloat").AsFloat(), chosen);
}

// Entry on the chart: half-octave rounding, refused positions, 5 dB steps, removal with the
// right button, and nothing without a session.
TEST_F(Patients, ChartEntryRoundsAndRefuses) {
    Start();
    AddPatient("Smith");
    ProgramState& s = Program();
    answers = {mrYes}; // message 3: a new session
    struct Case {
        double position;
        double level;
        int index; // -1: nothing added
        int dB;
    };
    const Case cases[] = {
        {0.6, 40, -1, 0}, {6.2, 52, 10, 50}, {6.3, 40, -1, 0}, {1.3, 43, -1, 0},
        {2.4, 43, 3, 45}, {0.1, 12, 0, 10},  {3.6, 67, 5, 65}, {6.2, 80, 10, 80},
    };
    for (const Case& c : cases) {
        const Audiogram before = s.Record.Thresholds;
        const int count = Page()->AudiogramSeries(kSideLeft, kindAir).Count();
        ClickChart(kSideLeft, c.position, c.level);
        if (c.index < 0) {
            EXPECT_EQ(s.Record.Thresholds, before) << c.position;
            EXPECT_EQ(Page()->AudiogramSeries(kSideLeft, kindAir).Count(), count);
        } else {
            EXPECT_EQ(s.Record.Thresholds[kSideLeft][kindAir][c.index], c.dB) << c.position;
            EXPECT_EQ(s.WorkingAudiogram[kSideLeft][kindAir][c.index], c.dB);
        }
    }
    EXPECT_TRUE(s.SessionChanged);
    EXPECT_EQ(Page()->AudiogramSeries(kSideLeft, kindAir).Count(), 4);
    // The right button on a point removes it.
    ClickChart(kSideLeft, 6, 80, Qt::RightButton);
    EXPECT_EQ(s.Record.Thresholds[kSideLeft][kindAir][10], kNoThreshold);
    EXPECT_EQ(Page()->AudiogramSeries(kSideLeft, kindAir).Count(), 3);
    // Copy ">>" puts the right ear onto the left; clear empties the ear.
    ClickChart(kSideRight, 4, 30);
    Page()->btn_copyRL->click();
    EXPECT_EQ(s.Record.Thresholds[kSideLeft], s.Record.Thresholds[kSideRight]);
    EXPECT_EQ(Page()->AudiogramSeries(kSideLeft, kindAir).Count(), 1);
    Page()->ClearButtons[kSideRight]->click();
    for (int kind : {kindAir, kindBone})
        for (int f = 0; f < kAudiogramFrequencies; ++f)
            EXPECT_EQ(s.Record.Thresholds[kSideRight][kind][f], kNoThreshold);
    // The readout names the frequency under the mouse.
    charts::Chart* chart = Page()->Charts[kSideRight];
    QTest::mouseMove(chart, chart->PixelOf(QPointF(3.5, 41)).toPoint());
    EXPECT_EQ(Page()->Readouts[kSideRight]->text(), "1.5k Hz: 40dB");
}

// Without a session, No to message 3 leaves clicks, flags and levels as the record has them.
TEST_F(Patients, RefusingANewSessionChangesNothing) {
    Start();
    AddPatient("Smith");
    ProgramState& s = Program();
    Page()->LoadPatientPage();
    s.Dirty = false;
    s.SessionChanged = false;
    const SessionRecord before = s.Record;
    answers = {mrNo, mrNo, mrNo};
    ClickChart(kSideRight, 3, 40);
    Page()->cb_binaural->click();
    Type(Page()->UclEdits[kSideRight], "9");
    EXPECT_EQ(Texts(), std::vector<std::string>(3, MessageText(3)));
    EXPECT_EQ(s.Record, before);
    EXPECT_FALSE(Page()->cb_binaural->isChecked());
    EXPECT_TRUE(Page()->UclEdits[kSideRight]->text().isEmpty());
    EXPECT_FALSE(s.Dirty);

    // Yes starts the session: the tick and the level take.
    answers = {mrYes};
    Page()->cb_binaural->click();
    EXPECT_EQ(s.Record.Binaural, 1);
    EXPECT_TRUE(s.Dirty);
    Type(Page()->UclEdits[kSideRight], "1x05");
    EXPECT_EQ(Page()->UclEdits[kSideRight]->text(), "105");
    EXPECT_EQ(s.WorkingUcl[kSideRight], 105);
    frm->btn_saveClick();
    EXPECT_EQ(s.Record.Ucl[kSideRight], 105);
}

// Unsaved edits of the patient's data stay unsaved edits when a press on either chart starts a
// session: both are saved together.
TEST_F(Patients, ASessionStartedOverPatientEditsKeepsThem) {
    struct Case {
        int side;
        const char* city;
    };
    for (const Case& c : {Case{kSideRight, "Oslo"}, Case{kSideLeft, "Bergen"}}) {
        Start();
        ProgramState& s = Program();
        if (frm->FindPage()) {
            frm->FindPage()->PageButtonClick(pagePatient);
            QCoreApplication::processEvents();
        } else {
            AddPatient("Smith");
            Page()->LoadPatientPage(); // the session is the saved one now
        }
        ASSERT_FALSE(s.SessionChanged);
        messages.clear();
        answers = {mrYes, mrYes}; // message 1 for the edit, then message 3 for the session
        Page()->ed_city->clear();
        Type(Page()->ed_city, c.city);
        now += 0.5; // the new session's date differs from the shown one
        ClickChart(c.side, 4, 30);
        EXPECT_EQ(Texts(), (std::vector<std::string>{MessageText(1), MessageText(3)}));
        EXPECT_EQ(Page()->ed_sessiondate->text().toStdString(), SessionDateCaption(now));
        EXPECT_EQ(Page()->ed_city->text().toStdString(), c.city);
        EXPECT_TRUE(s.Dirty);
        EXPECT_TRUE(s.SessionChanged);
        EXPECT_EQ(s.Record.Thresholds[c.side][kindAir][6], 30);
        frm->btn_saveClick();
        dataset::Dataset saved("newclient_", SchemaOf("newclient_"));
        saved.LoadFromFile((folder.Path() / "Data0" / "newclient_.cds").string());
        EXPECT_EQ(saved.FieldByName("city").AsString(), c.city);
        dataset::Dataset sessions("clientdata_", SchemaOf("clientdata_"));
        sessions.LoadFromFile((folder.Path() / "Data0" / "clientdata_.cds").string());
        bool found = false;
        for (sessions.First(); !sessions.Eof(); sessions.Next()) {
            const SessionRecord r =
                SessionRecord::Deserialize(sessions.FieldByName("patientdata").AsBytes());
            found = found || r.Thresholds[c.side][kindAir][6] == 30;
        }
        EXPECT_TRUE(found) << c.city;
        now += 1;
    }
}

// No to message 1 puts the stored patient data back; from the date of birth the focus goes on to
// the phone edit.
TEST_F(Patients, RefusingAPatientEditPutsTheStoredDataBack) {
    Start();
    AddPatient("Smith", "Anna");
    ProgramState& s = Program();
    Tdm& dm = frm->Dm();
    struct Case {
        QLineEdit* edit;
        QLineEdit* focus; // where the focus is afterwards
    };
    const Case cases[] = {
        {Page()->ed_lastname, Page()->ed_lastname},
        {Page()->ed_firstname, Page()->ed_firstname},
        {Page()->ed_dob, Page()->ed_phone},
    };
    for (const Case& c : cases) {
        messages.clear();
        answers = {mrNo};
        c.edit->setFocus();
        c.edit->home(false);
        QTest::keyClicks(c.edit, "1");
        EXPECT_EQ(Texts(), std::vector<std::string>{MessageText(1)})
            << c.edit->objectName().toStdString();
        EXPECT_FALSE(s.Dirty);
        EXPECT_FALSE(s.Busy);
        EXPECT_EQ(Page()->window()->focusWidget(), c.focus) << c.edit->objectName().toStdString();
        EXPECT_EQ(Page()->ed_lastname->text(), "Smith");
        EXPECT_EQ(Page()->ed_firstname->text(), "Anna");
        EXPECT_EQ(CurrentLastName(), "Smith");
        EXPECT_EQ(dm.newclient_.FieldByName("firstname").AsString(), "Anna");
        EXPECT_TRUE(dm.newclient_.FieldByName("dob").IsNull());
    }
}

// Saving needs a last name and an account number; a date of birth is stored only whole.
TEST_F(Patients, EntriesAreCheckedBeforeTheyAreStored) {
    Start();
    ProgramState& s = Program();
    Tdm& dm = frm->Dm();
    Page()->ed_accountno->clear();
    emit Page()->ed_accountno->textEdited("");
    frm->btn_saveClick();
    EXPECT_EQ(Texts(), std::vector<std::string>{MessageText(5)});
    EXPECT_TRUE(s.Dirty);
    Type(Page()->ed_lastname, "Smith");
    messages.clear();
    frm->btn_saveClick();
    EXPECT_EQ(Texts(), std::vector<std::string>{MessageText(6)});
    Type(Page()->ed_accountno, "A-1");

    struct Case {
        QString typed;
        bool stored;
        double date;
    };
    const Case cases[] = {
        {"01021990", true, dataset::EncodeDate(1990, 2, 1)},
        {"3102199", false, 0},
        {"31021990", false, 0},
    };
    for (const Case& c : cases) {
        Page()->ed_dob->clear();
        dm.newclient_.FieldByName("dob").Clear();
        Page()->ed_dob->setFocus();
        Page()->ed_dob->home(false);
        QTest::keyClicks(Page()->ed_dob, c.typed);
        Page()->ed_lastname->setFocus();
        EXPECT_EQ(!dm.newclient_.FieldByName("dob").IsNull(), c.stored) << c.typed.toStdString();
        if (c.stored) {
            EXPECT_EQ(dm.newclient_.FieldByName("dob").AsDateTime(), c.date);
        }
    }
    Page()->ed_dob->clear();
    emit Page()->ed_dob->textEdited(Page()->ed_dob->text());
    messages.clear();
    frm->btn_saveClick();
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(s.Dirty);
}

// A date of birth that does not exist or lies after today is refused when the edit is left or
// the patient saved: the message says why, the typed date stays to be corrected, nothing of it
// is stored.
TEST_F(Patients, ImpossibleOrFutureDatesOfBirthAreRefusedAndKept) {
    Start(); // today is 26/12/2026
    Type(Page()->ed_lastname, "Smith");
    Tdm& dm = frm->Dm();
    struct Case {
        const char* typed;
        const char* shown;
        int message; // 0: accepted
        double stored;
    };
    const Case cases[] = {
        {"31022025", "31/02/2025", 150, 0},
        {"29022023", "29/02/2023", 150, 0},
        {"3102199", "31/02/199", 150, 0},
        {"27122026", "27/12/2026", 151, 0},
        {"01012100", "01/01/2100", 151, 0},
        {"26122026", "26/12/2026", 0, dataset::EncodeDate(2026, 12, 26)},
        {"29022024", "29/02/2024", 0, dataset::EncodeDate(2024, 2, 29)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        Page()->ed_dob->clear();
        emit Page()->ed_dob->textEdited(Page()->ed_dob->text());
        messages.clear();
        Page()->ed_dob->setFocus();
        Page()->ed_dob->home(false);
        QTest::keyClicks(Page()->ed_dob, c.typed);
        QTest::keyClick(Page()->ed_dob, Qt::Key_Tab); // leaves the edit
        QCoreApplication::processEvents();
        EXPECT_EQ(Page()->ed_dob->text().toStdString(), c.shown);
        if (c.message) {
            EXPECT_EQ(Texts(), std::vector<std::string>{MessageText(c.message)});
            EXPECT_EQ(QApplication::focusWidget(), Page()->ed_dob);
            EXPECT_TRUE(dm.newclient_.FieldByName("dob").IsNull());
            // Save refuses it as well, and keeps it.
            messages.clear();
            frm->btn_saveClick();
            EXPECT_EQ(Texts(), std::vector<std::string>{MessageText(c.message)});
            EXPECT_TRUE(Program().Dirty);
            EXPECT_EQ(Page()->ed_dob->text().toStdString(), c.shown);
        } else {
            EXPECT_TRUE(messages.empty());
            EXPECT_EQ(dm.newclient_.FieldByName("dob").AsDateTime(), c.stored);
        }
    }
    messages.clear();
    frm->btn_saveClick();
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(Program().Dirty);
    EXPECT_EQ(dm.newclient_.FieldByName("dob").AsDateTime(), dataset::EncodeDate(2024, 2, 29));
}

// Every edit stops taking keys at its field's size, so what is saved is what is shown.
TEST_F(Patients, EditsStopTypingAtTheirFieldSizes) {
    Start();
    const struct {
        QLineEdit* TPatientInfoFrm::*edit;
        const char* field;
        int size; // of the stored field
    } cases[] = {
        {&TPatientInfoFrm::ed_lastname, "lastname", 20},
        {&TPatientInfoFrm::ed_firstname, "firstname", 20},
        {&TPatientInfoFrm::ed_mi, "mi_new", 8},
        {&TPatientInfoFrm::ed_phone, "phonenumber", 20},
        {&TPatientInfoFrm::ed_otherphone, "otherphone", 15},
        {&TPatientInfoFrm::ed_address, "address", 50},
        {&TPatientInfoFrm::ed_city, "city", 25},
        {&TPatientInfoFrm::ed_prov, "prov", 10},
        {&TPatientInfoFrm::ed_postalcode, "postalcode", 11},
        {&TPatientInfoFrm::ed_accountno, "accountno", 10},
    };
    const QString typed = QString(60, 'w') + "XYZ";
    for (const auto& c : cases) {
        QLineEdit* edit = Page()->*c.edit;
        edit->clear();
        Type(edit, typed);
        EXPECT_EQ(edit->text(), QString(c.size, 'w')) << c.field;
    }
    frm->btn_saveClick();
    ASSERT_FALSE(Program().Dirty);
    dataset::Dataset saved("newclient_", SchemaOf("newclient_"));
    saved.LoadFromFile((folder.Path() / "Data0" / "newclient_.cds").string());
    ASSERT_EQ(saved.RecordCount(), 1);
    for (const auto& c : cases)
        EXPECT_EQ(saved.FieldByName(c.field).AsString(), std::string(c.size, 'w')) << c.field;
}

// Shows the questions in the real dialog and, once one is up, types `typed` on into it as the
// keyboard would (to the dialog's focus), with a space, Return and Enter after its first
// three characters, then clicks the answer. Tells whether the question was still open then.
struct TypingOnUser {
    std::string typed;
    int answer = mrYes;
    int questions = 0;
    bool stillOpen = false;

    void Install() {
        SetMessageDlgHandler([this](const std::string& text, int type, unsigned buttons, int help,
                                    int top, int left) {
            ++questions;
            QTimer::singleShot(0, [this] {
                QWidget* dialog = QApplication::activeModalWidget();
                ASSERT_NE(dialog, nullptr);
                auto typeOn = [dialog](auto key) {
                    QWidget* to = dialog->focusWidget() ? dialog->focusWidget() : dialog;
                    QTest::keyClick(to, key);
                };
                for (std::size_t i = 0; i < typed.size(); ++i) {
                    typeOn(typed[i]);
                    if (i == 2)
                        for (Qt::Key k : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter})
                            typeOn(k);
                }
                stillOpen = dialog->isVisible();
                auto* button = dialog->findChild<QPushButton*>(answer == mrYes ? "Yes" : "No");
                ASSERT_NE(button, nullptr);
                QTest::mouseClick(button, Qt::LeftButton);
            });
            return ShowQtMessageDlg(text, type, buttons, help, top, left);
        });
    }
};

// The first key typed into a saved patient's edit asks message 1 in the real dialog. What is
// typed on meanwhile, a space and Return among it, does not answer it; a click on Yes does,
// and then the first key and all typed after it are in the edit. No drops them all.
TEST_F(Patients, TypingOnIntoTheFirstKeyQuestionNeitherAnswersNorIsLost) {
    Start();
    AddPatient("Smith");
    struct Case {
        int answer;
        const char* result;
    };
    for (const Case& c : {Case{mrYes, "0701 234567"}, Case{mrNo, ""}}) {
        SCOPED_TRACE(c.answer);
        TypingOnUser user{"701234567", c.answer};
        user.Install();
        Page()->ed_phone->setFocus();
        QTest::keyClick(Page()->ed_phone, '0');
        EXPECT_EQ(user.questions, 1);
        EXPECT_TRUE(user.stillOpen);
        EXPECT_EQ(Page()->ed_phone->text().toStdString(), c.result);
        EXPECT_EQ(frm->Dm().newclient_.FieldByName("phonenumber").AsString(), c.result);
        EXPECT_EQ(Program().Dirty, c.answer == mrYes);
        frm->btn_cancelClick(false);
        EXPECT_FALSE(Program().Dirty);
    }

    // The journal's question alike: the notes go on with what was typed into it.
    TypingOnUser user{"nnitus", mrYes};
    user.Install();
    WithJournal([&](Tnotesfrm& j) {
        j.notes->setFocus();
        QTest::keyClick(j.notes, 'T');
        QCoreApplication::processEvents();
        EXPECT_TRUE(user.stillOpen);
        EXPECT_EQ(j.notes->toPlainText().toStdString(), "Tnni tus");
        j.btn_doneClick();
    });
    EXPECT_EQ(user.questions, 1);
    EXPECT_EQ(frm->Dm().newclient_.FieldByName("notes").AsString(), "Tnni tus");
}

// The journal: the first stamp on empty notes is the date and time and two line ends; cancel
// puts the notes and the Dirty flag back; No to message 1 keeps the notes unchanged.
TEST_F(Patients, JournalStampCancelAndRefusal) {
    Start();
    AddPatient("Smith");
    ProgramState& s = Program();
    Tdm& dm = frm->Dm();
    answers = {mrYes};
    WithJournal([](Tnotesfrm& j) {
        EXPECT_EQ(j.windowTitle().toStdString().rfind(LabelText(232) + ": ", 0), 0u);
        j.btn_datestampClick();
        EXPECT_EQ(j.notes->textCursor().position(), j.notes->toPlainText().size());
        j.btn_doneClick();
    });
    EXPECT_EQ(dm.newclient_.FieldByName("notes").AsString(), "26/12/2026 10:30:00\r\n\r\n");
    frm->btn_saveClick();

    answers = {mrYes};
    WithJournal([](Tnotesfrm& j) {
        QTest::keyClicks(j.notes, "more");
        j.btn_cancelClick();
    });
    EXPECT_EQ(dm.newclient_.FieldByName("notes").AsString(), "26/12/2026 10:30:00\r\n\r\n");
    EXPECT_FALSE(s.Dirty);

    messages.clear();
    answers = {mrNo};
    WithJournal([](Tnotesfrm& j) {
        QTest::keyClicks(j.notes, "x");
        EXPECT_EQ(j.notes->toPlainText(), "26/12/2026 10:30:00\n\n");
        j.btn_doneClick();
    });
    EXPECT_EQ(Texts(), std::vector<std::string>{MessageText(1)});
    EXPECT_FALSE(s.Dirty);

    // A stamp goes before the notes there are, with the caret right after it.
    answers = {mrYes};
    WithJournal([](Tnotesfrm& j) {
        j.btn_datestampClick();
        const QString stamp = "26/12/2026 10:30:00\n\n";
        EXPECT_EQ(j.notes->toPlainText(), stamp + stamp);
        EXPECT_EQ(j.notes->textCursor().position(), stamp.size());
        j.btn_doneClick();
    });
    EXPECT_EQ(dm.newclient_.FieldByName("notes").AsString(),
              "26/12/2026 10:30:00\r\n\r\n26/12/2026 10:30:00\r\n\r\n");
}

// A patient is deleted only after all his sessions; the only patient without sessions stays.
TEST_F(Patients, DeleteSessionsThenThePatient) {
    Start();
    AddPatient("Jones");
    AddPatient("Smith");
    ProgramState& s = Program();
    Tdm& dm = frm->Dm();
    ASSERT_EQ(CurrentLastName(), "Smith");
    answers = {mrYes};
    frm->btn_deleteClick();
    EXPECT_EQ(Texts(), std::vector<std::string>{MessageText(8)});
    EXPECT_EQ(CurrentLastName(), "Smith");
    EXPECT_TRUE(dm.clientdata_.IsEmpty());
    messages.clear();
    answers = {mrNo};
    frm->btn_deleteClick();
    EXPECT_EQ(Texts(), std::vector<std::string>{MessageText(7)});
    EXPECT_EQ(dm.newclient_.RecordCount(), 2);
    messages.clear();
    answers = {mrYes};
    frm->btn_deleteClick();
    EXPECT_EQ(Texts(), std::vector<std::string>{MessageText(7)});
    EXPECT_EQ(dm.newclient_.RecordCount(), 1);
    dataset::Dataset saved("newclient_", SchemaOf("newclient_"));
    saved.LoadFromFile((folder.Path() / "Data0" / "newclient_.cds").string());
    EXPECT_EQ(saved.RecordCount(), 1);
    EXPECT_EQ(saved.FieldByName("lastname").AsString(), "Jones");

    // Jones loses his session; then, as the only patient without one, he stays.
    ASSERT_EQ(CurrentLastName(), "Jones");
    messages.clear();
    answers = {mrYes};
    frm->btn_deleteClick();
    EXPECT_EQ(Texts(), std::vector<std::string>{MessageText(8)});
    messages.clear();
    frm->btn_deleteClick();
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(dm.newclient_.RecordCount(), 1);
    EXPECT_FALSE(s.Busy);
}

// Patient health data: the patient folder and its files are readable by their owner only,
// also after they are written again.
TEST_F(Patients, PatientFolderAndFilesAreForTheirOwnerOnly) {
    const mode_t old = ::umask(022);
    Start();
    AddPatient("Smith");
    ::umask(old);
    const fs::path data = folder.Path() / "Data0";
    EXPECT_EQ(Mode(data), 0700u);
    for (const char* f : {"clientdata_.cds", "newclient_.cds", "counter_.cds"})
        EXPECT_EQ(Mode(data / f), 0600u) << f;
}

// The patient page with both audiograms, as a picture in the build tree.
TEST_F(Patients, ScreenshotOfThePatientPage) {
    Start();
    Type(Page()->ed_lastname, "Smith");
    Type(Page()->ed_firstname, "Anna");
    const double right[] = {20, 25, 30, 35, 40, 45, 50, 60, 65, 70, 75};
    const double left[] = {15, 15, 20, 30, 35, 40, 50, 55, 60, 60, 65};
    for (int f = 0; f < kAudiogramFrequencies; ++f) {
        ClickChart(kSideRight, FreqIndexToOctave(f), right[f]);
        ClickChart(kSideLeft, FreqIndexToOctave(f), left[f]);
    }
    Page()->BoneSwitches[kSideRight]->click();
    for (int f : {2, 4, 6, 8})
        ClickChart(kSideRight, FreqIndexToOctave(f), right[f] - 10);
    frm->btn_saveClick();
    QCoreApplication::processEvents();
    const QImage shot = frm->grab().toImage();
    const fs::path dir = CORVANE_SCREENSHOT_DIR;
    fs::create_directories(dir);
    const fs::path file = dir / "patient.png";
    const fs::path part = dir / "patient.png.part";
    ASSERT_TRUE(shot.save(QString::fromStdString(part.string()), "PNG"));
    fs::rename(part, file);
    QImage back(QString::fromStdString(file.string()));
    ASSERT_FALSE(back.isNull());
    std::set<QRgb> colours;
    for (int y = 0; y < back.height(); y += 7)
        for (int x = 0; x < back.width(); x += 7)
            colours.insert(back.pixel(x, y));
    EXPECT_GT(colours.size(), 8u); // not blank
    // The right ear's air line is drawn in its red.
    const QImage chart = Page()->Charts[kSideRight]->RenderImage();
    bool red = false;
    for (int y = 0; y < chart.height() && !red; ++y)
        for (int x = 0; x < chart.width() && !red; ++x) {
            const QColor c = chart.pixelColor(x, y);
            red = c.red() > 150 && c.green() < 80 && c.blue() < 80;
        }
    EXPECT_TRUE(red);
}

} // namespace
} // namespace corvane::test
