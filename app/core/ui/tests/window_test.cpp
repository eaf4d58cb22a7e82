// What a user meets in the main window whatever page is shown: the caption names that page
// however it was reached, Alt with a caption's marked letter opens its menu or presses its
// button, maximising and restoring gives every control back its geometry and font, and the
// audiogram crosshair stays only while the pointer is over its chart.
#include <QDeadlineTimer>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "fittingfrm.h"
#include "main_fixture.h"
#include "splish.h"
#include "testing/folders.h"
#include "ui/counselingfrm.h"
#include "ui/findptntfrm.h"
#include "ui/patientinfofrm.h"

namespace corvane::test {
namespace {

// The page names as the caption shows them, by PageState.
const char* const kPageNames[kPageCount] = {
    "Patient Information", "Counselling",    "Order", "Fitting", "Repair",
    "Return for Credit",   "Loss and Damage"};

void Settle() {
    for (int k = 0; k < 5; ++k) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// Waits for what a timer of the toolkit does (a button's press animation); the deadline only
// keeps a failing test from hanging.
bool WaitFor(const std::function<bool()>& done) {
    QDeadlineTimer deadline(5000);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

class MainWindowUse : public MainWindowTest {
protected:
    // A saved patient with a device chosen on both sides, so that every page can be reached.
    void MakeWithPatient(bool sideBar) {
        SetSwitchRows(folder.Path(), sideBar ? std::vector<int>{999, 18} : std::vector<int>{999});
        Make();
        AddSavedPatient("Smith", "A1");
        ProgramState& s = Program();
        s.FileVersion = "2.4.1";
        s.Record.Selection[kSideLeft] = {1, 1, 1};
        s.Record.Selection[kSideRight] = {1, 1, 1};
        frm->SetSessionChanged();
        frm->btn_saveClick();
        ASSERT_FALSE(s.Dirty);
    }

    void GoTo(int page) {
        switch (page) {
        case pagePatient:
            frm->btn_PIClick();
            break;
        case pageCounsel:
            frm->btn_counselClick();
            break;
        case pageOrder:
            frm->btn_orderClick();
            break;
        case pageFitting:
            frm->btn_fitClick();
            break;
        case pageRepair:
            frm->mnu_repairClick();
            break;
        default:
            FAIL() << "no way to page " << page;
        }
        ASSERT_EQ(Program().PageState, page);
    }

    void Activate() {
        frm->show();
        frm->activateWindow();
        for (int k = 0; k < 50 && QApplication::activeWindow() != frm.get(); ++k)
            Settle();
        ASSERT_EQ(QApplication::activeWindow(), frm.get());
    }

    // The patient page's session date shows whole in its edit's font.
    void ExpectWholeSessionDate() const {
        TPatientInfoFrm* page = frm->PatientPage();
        if (!page || !page->isVisible())
            return;
        QLineEdit* date = page->ed_sessiondate;
        ASSERT_FALSE(date->text().isEmpty());
        const int needed = QFontMetrics(date->font()).horizontalAdvance(date->text());
        EXPECT_LE(needed, date->contentsRect().width() - 4) << date->text().toStdString();
    }

    std::string CaptionStart(int page) const {
        return Program().ApplicationTitle + " 2.4.1 " + kPageNames[page] + ":";
    }
};

// ---------------------------------------------------------------------------------------------
// The caption

TEST_F(MainWindowUse, TheCaptionNamesThePageShownAfterEveryWayOfChangingPage) {
    MakeWithPatient(true);
    ProgramState& s = Program();
    struct Way {
        const char* name;
        QToolButton* button; // or
        QAction* item;       // in the menu of a toolbar button
        int page;
    };
    auto bar = [&](const char* name) { return Child<QToolButton>(name); };
    auto item = [&](const char* name) { return Child<QAction>(name); };
    const Way ways[] = {
        {"btn_PI", frm->ToolbarButton(9), nullptr, pagePatient},
        {"btn_counsel", frm->ToolbarButton(10), nullptr, pageCounsel},
        {"btn_fit", frm->ToolbarButton(11), nullptr, pageFitting},
        {"btn_order", frm->ToolbarButton(12), nullptr, pageOrder},
        {"btn_PI2", bar("btn_PI2"), nullptr, pagePatient},
        {"btn_devsel", bar("btn_devsel"), nullptr, pageCounsel},
        {"btn_fit2", bar("btn_fit2"), nullptr, pageFitting},
        {"mnu_repair", nullptr, item("mnu_repair"), pageRepair},
        {"mnu_rfc", nullptr, item("mnu_rfc"), pageReturnForCredit},
        {"mnu_lnd", nullptr, item("mnu_lnd"), pageLossAndDamage},
    };
    std::map<int, int> reached;
    for (int from : {pagePatient, pageCounsel, pageOrder, pageFitting, pageRepair}) {
        for (const Way& way : ways) {
            SCOPED_TRACE(std::string(way.name) + " from page " + std::to_string(from));
            GoTo(from);
            // What the user can press there: the button, or the item of the service button.
            QToolButton* pressed = way.button ? way.button : frm->ToolbarButton(13);
            if (!pressed->isVisibleTo(frm.get()) || !pressed->isEnabled())
                continue;
            if (way.button)
                way.button->click();
            else
                way.item->trigger();
            ASSERT_EQ(s.PageState, way.page);
            EXPECT_EQ(frm->windowTitle().toStdString().rfind(CaptionStart(way.page), 0), 0u)
                << frm->windowTitle().toStdString();
            ++reached[way.page];
        }
    }
    // Every page was reached, each from more than one page where the toolbar allows it.
    for (int page = 0; page < kPageCount; ++page)
        EXPECT_GT(reached[page], 0) << kPageNames[page];
    EXPECT_GE(reached[pagePatient], 6);

    // Back from the find page, to the page its buttons choose.
    for (int page : {pagePatient, pageCounsel, pageFitting}) {
        SCOPED_TRACE(page);
        frm->btn_findClick();
        ASSERT_NE(frm->FindPage(), nullptr);
        frm->FindPage()->PageButtonClick(static_cast<std::uint8_t>(page));
        ASSERT_EQ(s.PageState, page);
        EXPECT_EQ(frm->windowTitle().toStdString().rfind(CaptionStart(page), 0), 0u)
            << frm->windowTitle().toStdString();
    }
}

// ---------------------------------------------------------------------------------------------
// Accelerators

TEST_F(MainWindowUse, AltWithAMarkedLetterOpensItsMenuOrPressesItsButton) {
    MakeWithPatient(false);
    Activate();
    ProgramState& s = Program();

    // The menu bar: Alt+F opens File, Alt+H opens Help.
    QMenuBar* bar = frm->menuBar();
    struct MenuKey {
        Qt::Key key;
        const char* menu;
    };
    for (const MenuKey& m : {MenuKey{Qt::Key_F, "mnu_file"}, MenuKey{Qt::Key_H, "mnu_helpmenu"}}) {
        SCOPED_TRACE(m.menu);
        QAction* title = frm->findChild<QAction*>(m.menu);
        ASSERT_NE(title, nullptr);
        QTest::keyClick(frm.get(), m.key, Qt::AltModifier);
        Settle();
        EXPECT_TRUE(title->menu()->isVisible());
        EXPECT_EQ(bar->activeAction(), title);
        title->menu()->close();
        Settle();
    }

    // The toolbar's page buttons: the key presses the button, and its page is shown.
    struct ButtonKey {
        int from;
        Qt::Key key;
        int toolbar;
        int page;
    };
    const ButtonKey buttons[] = {
        {pagePatient, Qt::Key_C, 10, pageCounsel}, {pageCounsel, Qt::Key_P, 9, pagePatient},
        {pagePatient, Qt::Key_T, 11, pageFitting}, {pageCounsel, Qt::Key_O, 12, pageOrder},
        {pageFitting, Qt::Key_P, 9, pagePatient},
    };
    for (const ButtonKey& b : buttons) {
        SCOPED_TRACE(kPageNames[b.page]);
        GoTo(b.from);
        QToolButton* button = frm->ToolbarButton(b.toolbar);
        ASSERT_TRUE(button->isVisibleTo(frm.get()) && button->isEnabled());
        QSignalSpy pressed(button, &QToolButton::pressed);
        QTest::keyClick(frm.get(), b.key, Qt::AltModifier);
        EXPECT_EQ(pressed.count(), 1);
        EXPECT_TRUE(WaitFor([&] { return s.PageState == b.page; }));
    }

    // A drop-down button opens its menu: Alt+S the service menu on the patient page.
    GoTo(pagePatient);
    QMenu* service = frm->ToolbarButton(13)->menu();
    bool shown = false;
    QTimer::singleShot(0, frm.get(), [&] {
        shown = service->isVisible();
        service->close();
    });
    QTest::keyClick(frm.get(), Qt::Key_S, Qt::AltModifier);
    Settle();
    EXPECT_TRUE(shown);

    // The patient page's own buttons and ticks.
    Activate();
    TPatientInfoFrm* page = frm->PatientPage();
    frm->SetSessionChanged();
    s.Record.Thresholds[kSideRight][kindAir][4] = 40;
    page->ShowAudiograms();
    ASSERT_EQ(page->AudiogramSeries(kSideRight, kindAir).Count(), 1);
    QTest::keyClick(frm.get(), Qt::Key_R, Qt::AltModifier); // "Clear Right"
    EXPECT_TRUE(WaitFor([&] { return page->AudiogramSeries(kSideRight, kindAir).Count() == 0; }));
    EXPECT_EQ(s.Record.Thresholds[kSideRight][kindAir][4], kNoThreshold);
    QTest::keyClick(frm.get(), Qt::Key_B, Qt::AltModifier); // "Binaural Fitting"
    EXPECT_TRUE(WaitFor([&] { return page->cb_binaural->isChecked(); }));
    EXPECT_EQ(s.Record.Binaural, 1);

    // A mark shows as an underline, never as a character of a hint, a label or the caption.
    for (QWidget* w : frm->findChildren<QWidget*>()) {
        EXPECT_FALSE(w->toolTip().contains('&')) << w->objectName().toStdString();
        if (auto* label = qobject_cast<QLabel*>(w); label && !label->buddy()) {
            EXPECT_FALSE(label->text().contains('&')) << label->text().toStdString();
        }
    }
    EXPECT_FALSE(frm->windowTitle().contains('&'));
}

// ---------------------------------------------------------------------------------------------
// Scaling

std::string Text(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) +
           "x" + std::to_string(r.height());
}

struct Look {
    QRect geometry; // in the main window's coordinates
    QFont font;
    bool visible;
};

std::map<QWidget*, Look> LooksOf(QWidget* window) {
    std::map<QWidget*, Look> looks;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (w->isWindow())
            continue;
        looks[w] = {QRect(w->mapTo(window, QPoint(0, 0)), w->size()), w->font(),
                    w->isVisibleTo(window)};
    }
    return looks;
}

TEST_F(MainWindowUse, MaximiseAndRestoreGiveEveryControlItsGeometryAndFontBack) {
    MakeWithPatient(false);
    frm->resize(1024, 700);
    frm->show();
    Settle();
    ASSERT_GE(frm->screen()->availableGeometry().width(), 1600)
        << "the screen must be larger than the window";
    for (int page : {pagePatient, pageCounsel, pageFitting, pageOrder, pageRepair}) {
        SCOPED_TRACE(kPageNames[page]);
        GoTo(page);
        Settle();
        const QSize normal = frm->size();
        const std::map<QWidget*, Look> before = LooksOf(frm.get());
        // Twice, so that what one round leaves behind shows as drift.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            frm->showMaximized();
            Settle();
            ASSERT_GT(frm->width(), 1600);
            ASSERT_GT(frm->height(), 1000);
            ExpectWholeSessionDate();
            if (page == pageCounsel) {
                // The copy button stays in the middle of the toolbar, the sides beside it.
                QWidget* bar = Child<QWidget>("pnl_top");
                QToolButton* copy = frm->ToolbarButton(17);
                EXPECT_LE(std::abs(copy->geometry().center().x() - bar->width() / 2), 1);
                EXPECT_EQ(frm->ToolbarButton(15)->geometry().right() + 2, copy->x());
                EXPECT_EQ(copy->geometry().right() + 2, frm->ToolbarButton(16)->x());
            }
            // The patient and counselling pages take the larger size: their controls and fonts
            // grow. (The fitting, order and service pages keep their sizes.)
            const bool scales = page == pagePatient || page == pageCounsel;
            int grown = 0;
            for (const auto& [w, look] : LooksOf(frm.get()))
                if (before.count(w) && look.font.pointSizeF() > before.at(w).font.pointSizeF())
                    ++grown;
            if (scales) {
                EXPECT_GT(grown, 5);
            }
            frm->showNormal();
            Settle();
            ASSERT_EQ(frm->size(), normal);
        }
        ExpectWholeSessionDate();
        const std::map<QWidget*, Look> after = LooksOf(frm.get());
        int compared = 0;
        for (const auto& [w, look] : before) {
            if (!after.count(w) || !look.visible)
                continue;
            const Look& now = after.at(w);
            const std::string name = w->objectName().isEmpty()
                                         ? std::string(w->metaObject()->className())
                                         : w->objectName().toStdString();
            EXPECT_EQ(Text(now.geometry), Text(look.geometry)) << name;
            EXPECT_EQ(now.font.pointSizeF(), look.font.pointSizeF()) << name;
            EXPECT_EQ(now.font.pixelSize(), look.font.pixelSize()) << name;
            ++compared;
        }
        EXPECT_GT(compared, 20);
    }
}

// ---------------------------------------------------------------------------------------------
// The audiogram crosshair

void MoveOver(QWidget* w, QPoint at) {
    QMouseEvent move(QEvent::MouseMove, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &move);
}

void Leave(QWidget* w) {
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(w, &leave);
}

TEST_F(MainWindowUse, TheCrosshairGoesWithThePointerAndIsNotCarriedToTheNextPatient) {
    MakeWithPatient(false);
    AddSavedPatient("Jones", "A2");
    frm->show();
    Settle();
    ProgramState& s = Program();
    TPatientInfoFrm* page = frm->PatientPage();
    ASSERT_NE(page, nullptr);
    frm->SetSessionChanged();
    auto pointAt = [&](int side) {
        charts::Chart* chart = page->Charts[side];
        MoveOver(chart, chart->PixelOf(4, 40).toPoint());
        ASSERT_TRUE(chart->CrosshairPosition());
        EXPECT_EQ(page->Readouts[side]->text(), "1.0k Hz: 40dB");
    };
    auto none = [&](int side) {
        EXPECT_FALSE(page->Charts[side]->CrosshairPosition()) << side;
        EXPECT_TRUE(page->Readouts[side]->text().isEmpty()) << side;
    };

    // The pointer leaves each chart.
    for (int side : {kSideRight, kSideLeft}) {
        SCOPED_TRACE(side);
        pointAt(side);
        Leave(page->Charts[side]);
        none(side);
    }
    // From one chart to the other: the first one's goes at once.
    pointAt(kSideRight);
    pointAt(kSideLeft);
    none(kSideRight);

    // Another patient, found and shown on the page: both charts start without them.
    answers = {mrNo}; // the started session is not kept
    frm->btn_findClick();
    ASSERT_NE(frm->FindPage(), nullptr);
    Tdm& dm = frm->Dm();
    ASSERT_TRUE(dm.newclient_.Locate("lastname", {std::string("Smith")}));
    frm->FindPage()->PageButtonClick(pagePatient);
    ASSERT_EQ(frm->PatientPage(), page); // the same page, loaded again
    EXPECT_EQ(dm.newclient_.FieldByName("lastname").AsString(), "Smith");
    none(kSideRight);
    none(kSideLeft);

    // A new patient too.
    frm->SetSessionChanged();
    pointAt(kSideRight);
    answers = {mrNo};
    frm->btn_addClick();
    ASSERT_TRUE(s.NewPatientPending);
    none(kSideRight);
    none(kSideLeft);
}

// ---------------------------------------------------------------------------------------------
// Artwork

// Written beside and renamed, so that a reader never finds half a picture.
void SaveShot(const QImage& image, const std::string& name) {
    const std::filesystem::path dir = testsupport::TestDir() / "screenshots";
    std::filesystem::create_directories(dir);
    const std::filesystem::path file = dir / ("Corvane_FS-" + name + ".png");
    const std::string part = file.string() + ".part.png";
    ASSERT_TRUE(image.save(QString::fromStdString(part)));
    std::filesystem::rename(part, file);
}

int Colours(const QImage& image) {
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    return static_cast<int>(colours.size());
}

TEST_F(MainWindowUse, TheSplashShowsNameAndVersionCentredOverTheMainWindow) {
    // The icon ships beside the program; the window and its dialogs show it.
    std::filesystem::copy_file(BinDir() / "corvane_fs.png", folder.Path() / "corvane_fs.png");
    MakeWithPatient(false);
    const QImage icon(QString::fromStdString((folder.Path() / "corvane_fs.png").string()));
    ASSERT_GE(icon.width(), 128);
    EXPECT_FALSE(frm->windowIcon().isNull());
    EXPECT_FALSE(QApplication::windowIcon().isNull());
    EXPECT_EQ(
        frm->windowIcon().pixmap(icon.size()).toImage().convertToFormat(QImage::Format_ARGB32),
        icon.convertToFormat(QImage::Format_ARGB32));
    frm->setGeometry(300, 120, 1024, 700);
    frm->show();
    Settle();
    auto* splash = new TSplashFrm(frm.get());
    splash->show();
    Settle();
    EXPECT_TRUE(splash->HasPicture());
    const QPoint off = splash->frameGeometry().center() - frm->frameGeometry().center();
    EXPECT_LE(std::abs(off.x()), 1) << off.x();
    EXPECT_LE(std::abs(off.y()), 1) << off.y();
    auto* title = splash->findChild<QLabel*>("lbl_title");
    auto* version = splash->findChild<QLabel*>("lbl_version");
    ASSERT_TRUE(title && version);
    EXPECT_EQ(title->text().toStdString(), "Corvane Demo Fitting System");
    EXPECT_EQ(version->text().toStdString(), "Version 2.4.1");
    for (QLabel* text : {title, version}) {
        EXPECT_TRUE(text->isVisible());
        EXPECT_TRUE(splash->rect().contains(text->geometry()));
        EXPECT_GE(text->width(), QFontMetrics(text->font()).horizontalAdvance(text->text()));
    }
    const QImage shot = splash->grab().toImage();
    EXPECT_GT(Colours(shot), 50); // a picture, not a blank box
    SaveShot(shot, "splash");
    splash->close();
    Settle();
    EXPECT_EQ(SplashFrm, nullptr);
}

// Pictures of one size whose opacity differs by more than a quarter in under 1 % of pixels.
bool Alike(const QImage& a, const QImage& b) {
    if (a.size() != b.size())
        return false;
    int differ = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            differ += std::abs(qAlpha(a.pixel(x, y)) - qAlpha(b.pixel(x, y))) > 64;
    return differ * 100 < a.width() * a.height();
}

TEST_F(MainWindowUse, EveryModelHasAPictureOfItsStyleInEachColourMirroredForTheLeftEar) {
    MakeWithPatient(false);
    Tdm& dm = frm->Dm();
    dataset::Dataset& rows = dm.tsmodimg_;
    // One picture per style, in the colour the first row of the model gives.
    std::map<int, QImage> rightOf;
    std::map<std::pair<int, int>, std::map<int, QImage>> bySide;
    for (rows.First(); !rows.Eof(); rows.Next()) {
        const int model = rows.FieldByName("modcode").AsInteger();
        const int colour = rows.FieldByName("colorcode").AsInteger();
        const int side = rows.FieldByName("side").AsInteger();
        const dataset::Bytes bytes = rows.FieldByName("image").AsBytes();
        QImage image;
        ASSERT_TRUE(image.loadFromData(bytes.data(), static_cast<int>(bytes.size()), "PNG"))
            << model << "/" << colour << "/" << side;
        bySide[{model, colour}][side] = image.convertToFormat(QImage::Format_ARGB32);
    }
    for (auto& [key, sides] : bySide) {
        SCOPED_TRACE(std::to_string(key.first) + "/" + std::to_string(key.second));
        ASSERT_EQ(sides.size(), 2u);
        const QImage& right = sides[kSideRight];
        const QImage& left = sides[kSideLeft];
        EXPECT_GE(right.width(), 300);
        // A device on a clear ground, not a swatch, and not the same either way round.
        int clear = 0;
        for (int y = 0; y < right.height(); ++y)
            for (int x = 0; x < right.width(); ++x)
                clear += qAlpha(right.pixel(x, y)) == 0;
        EXPECT_GT(clear, right.width() * right.height() / 3);
        EXPECT_LT(clear, right.width() * right.height() * 9 / 10);
        // Drawn mirrored, so equal to the mirror image but for the smoothing of edges.
        EXPECT_FALSE(Alike(right, right.mirrored(true, false)));
        EXPECT_TRUE(Alike(left, right.mirrored(true, false)));
        if (!rightOf.count(key.first))
            rightOf[key.first] = right;
    }
    // The seven models of the table, each a style of its own.
    ASSERT_EQ(rightOf.size(), 7u);
    for (auto a = rightOf.begin(); a != rightOf.end(); ++a)
        for (auto b = std::next(a); b != rightOf.end(); ++b)
            EXPECT_FALSE(Alike(a->second, b->second)) << a->first << " " << b->first;

    // All of them on one sheet, with the names the model table gives them.
    QImage sheet(4 * 330, 2 * 270, QImage::Format_ARGB32);
    sheet.fill(Qt::white);
    QPainter p(&sheet);
    int at = 0;
    for (const auto& [model, image] : rightOf) {
        const QPoint corner(5 + (at % 4) * 330, 5 + (at / 4) * 270);
        p.drawImage(corner, image);
        p.drawText(corner + QPoint(10, 255),
                   QString::fromStdString(dm.ItemName(itModel, static_cast<std::uint16_t>(model))));
        ++at;
    }
    p.end();
    SaveShot(sheet, "devices");
}

TEST_F(MainWindowUse, TheSpeechBananaLiesWhereSpeechIsAndStaysSharpOnTheLargestChart) {
    // The picture ships beside the program.
    std::filesystem::copy_file(BinDir() / "banana2.JPG", folder.Path() / "banana2.JPG");
    MakeWithPatient(false);
    const QImage banana(QString::fromStdString(Program().ProgramFolder + "banana2.JPG"));
    ASSERT_FALSE(banana.isNull());
    // Drawn to the chart's axes: -0.5 to 6.5 octaves across, -10 to 120 dB down.
    auto at = [&](double octave, double level) {
        return banana.pixelColor(static_cast<int>((octave + 0.5) / 7 * banana.width()),
                                 static_cast<int>((level + 10) / 130 * banana.height()));
    };
    auto isBanana = [](const QColor& c) {
        return c.red() > 200 && c.green() > 150 && c.blue() < 170; // its warm yellow
    };
    struct Point {
        double octave, level;
        bool speech;
    };
    // Vowels low and loud, the sibilants high and soft; nothing of speech far below or above.
    const Point points[] = {{1.2, 50, true}, {2.5, 55, true},  {3.6, 30, true},
                            {5.2, 40, true}, {3, 90, false},   {3, 0, false},
                            {0, 40, false},  {6.3, 40, false}, {4.5, 110, false}};
    for (const Point& pt : points)
        EXPECT_EQ(isBanana(at(pt.octave, pt.level)), pt.speech) << pt.octave << " " << pt.level;

    // The counselling chart without a device shows it; on the largest window its plot area is
    // not larger than the picture, so the picture is never blown up.
    Program().Record.Selection[kSideRight] = {};
    Program().Record.Selection[kSideLeft] = {};
    frm->show();
    GoTo(pageCounsel);
    frm->showMaximized();
    Settle();
    TCounselingFrm* page = frm->CounselPage();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->AudRightChart->HasBackgroundImage());
    const QRectF plot = page->AudRightChart->PlotArea();
    EXPECT_LE(plot.width(), banana.width());
    EXPECT_LE(plot.height(), banana.height());
    SaveShot(frm->grab().toImage(), "counselling-maximised");
    frm->showNormal();
    Settle();
    SaveShot(frm->grab().toImage(), "counselling-no-device");
}

TEST_F(MainWindowUse, SideButtonsPointToTheirSideInOneOrderOnEveryPage) {
    MakeWithPatient(false);
    ProgramState& s = Program();
    s.Record.Selection[kSideRight][selColour] = 3;
    s.Record.Selection[kSideLeft][selColour] = 3;
    frm->show();
    // An arrow narrows to its tip: of the picture's outermost columns, the one on the side the
    // button names is the shorter.
    auto tipSide = [](const QIcon& icon) {
        const QImage image = icon.pixmap(24, 24).toImage().convertToFormat(QImage::Format_ARGB32);
        auto height = [&](int x) {
            int n = 0;
            for (int y = 0; y < image.height(); ++y)
                n += qAlpha(image.pixel(x, y)) > 128;
            return n;
        };
        int first = 0;
        int last = image.width() - 1;
        while (first < last && height(first) == 0)
            ++first;
        while (last > first && height(last) == 0)
            --last;
        const int l = height(first);
        const int r = height(last);
        return l == r ? -1 : (r < l ? kSideRight : kSideLeft);
    };
    struct Pair {
        int page;
        int right, left; // toolbar indexes
    };
    const Pair pairs[] = {
        {pageFitting, 3, 2}, {pageFitting, 1, 0}, {pageCounsel, 15, 16}, {pageOrder, 15, 16}};
    for (const Pair& pair : pairs) {
        SCOPED_TRACE(kPageNames[pair.page]);
        GoTo(pair.page);
        // The fitting page builds the binaural view of two sides; in the monaural view it
        // shows one side, with both side buttons.
        if (pair.page == pageFitting)
            s.MonauralView = true;
        frm->UpdateToolbar();
        Settle();
        QToolButton* right = frm->ToolbarButton(pair.right);
        QToolButton* left = frm->ToolbarButton(pair.left);
        ASSERT_TRUE(right->isVisibleTo(frm.get()) && left->isVisibleTo(frm.get()));
        EXPECT_LT(right->x(), left->x()) << right->objectName().toStdString();
        if (pair.right != 1) {
            EXPECT_EQ(tipSide(right->icon()), kSideRight);
            EXPECT_EQ(tipSide(left->icon()), kSideLeft);
        }
        SaveShot(frm->grab().toImage(), std::string("sides-") + kPageNames[pair.page]);
    }
}

} // namespace
} // namespace corvane::test
