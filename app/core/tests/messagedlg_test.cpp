/*
 * Drives the message dialog with real Qt events and checks buttons, results, help, placement and
 * the translation of controls by tag. Since exec() blocks until the dialog ends, the action is
 * queued on a zero timer beforehand and runs inside the dialog's event loop; the value exec()
 * returns is then compared. Expected captions come through LabelText and MessageText from the
 * tables the fixture opened. A QApplication must exist before these tests run.
 */
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QWidget>

#include "fixture.h"
#include "ui/messagedlg.h"

namespace corvane {
namespace {

class appcore_Dialog : public test::appcore_Program {};

// findChildren gives the order of the object tree, so sorting by x() is what yields screen order.
// x() is relative to the parent: the buttons must share one parent and be placed before this is
// called, here straight after construction.
std::vector<QPushButton*> ButtonsLeftToRight(QDialog& d) {
    auto list = d.findChildren<QPushButton*>();
    std::vector<QPushButton*> out(list.begin(), list.end());
    std::sort(out.begin(), out.end(),
              [](QPushButton* a, QPushButton* b) { return a->x() < b->x(); });
    return out;
}

// The timer has to be queued before exec(), which does not return until the dialog ends. The
// action itself must end the dialog, or the test hangs.
int Answer(TMessageForm_& dialog, const std::function<void()>& act) {
    QTimer::singleShot(0, &dialog, act);
    return dialog.exec();
}

// sendEvent delivers at once, so the effect of the key can be checked on the next line. It takes
// no ownership, which lets the event live on the stack.
void Key(QWidget* w, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

// One button set and what it must show: names are object names from left to right, and labels
// holds the LabelText code for the name at the same index.
struct SetCase {
    unsigned set;
    std::vector<std::string> names;
    std::vector<std::uint16_t> labels;
    const char* defaultName; // nullptr: none
    int escapeResult;        // -1: Escape does nothing
};

TEST_F(appcore_Dialog, ButtonSetsWithTheirDefaultAndEscapeButtons) {
    const SetCase cases[] = {
        {mbSetOK, {"OK"}, {60}, "OK", mrOk},
        {mbSetYesNo, {"Yes", "No"}, {58, 59}, "Yes", mrNo},
        {mbSetYesNoCancel, {"Yes", "No", "Cancel"}, {58, 59, 61}, "Yes", mrCancel},
        {mbSetRetryCancel, {"Cancel", "Retry"}, {61, 64}, "Retry", mrCancel},
        {mbSetAllNoToAllYesToAll, {"All", "NoToAll", "YesToAll"}, {65, 66, 67}, nullptr, -1},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.set);
        TMessageForm_ dialog("Line one##line two", mtConfirmation, c.set, 0);
        const auto buttons = ButtonsLeftToRight(dialog);
        ASSERT_EQ(buttons.size(), c.names.size());
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            EXPECT_EQ(buttons[i]->objectName().toStdString(), c.names[i]);
            EXPECT_EQ(buttons[i]->text().toStdString(), LabelText(c.labels[i]));
            // The null test comes first because comparing a std::string with a null pointer is
            // undefined.
            EXPECT_EQ(buttons[i]->isDefault(), c.defaultName && c.names[i] == c.defaultName);
        }
        EXPECT_EQ(dialog.windowTitle().toStdString(), LabelText(72));
        EXPECT_NE(dialog.findChild<QLabel*>("Image"), nullptr);
        EXPECT_NE(dialog.findChild<QLabel*>("Message"), nullptr);
        EXPECT_EQ(dialog.CancelResult(), c.escapeResult);
        if (c.escapeResult >= 0) {
            EXPECT_EQ(Answer(dialog, [&] { Key(&dialog, Qt::Key_Escape); }), c.escapeResult);
        } else {
            // Escape is ignored; the window's close answers Cancel.
            EXPECT_EQ(Answer(dialog,
                             [&] {
                                 Key(&dialog, Qt::Key_Escape);
                                 // Checked inside the event loop: had Escape ended the dialog, it
                                 // would already be hidden here. The close() that follows is what
                                 // lets exec() return.
                                 EXPECT_TRUE(dialog.isVisible());
                                 dialog.close();
                             }),
                      mrCancel);
        }
        // A second dialog, because the first has already finished. Closing the window answers like
        // Escape, or mrCancel where the set has no Escape button.
        TMessageForm_ closed("text", mtConfirmation, c.set, 0);
        EXPECT_EQ(Answer(closed, [&] { closed.close(); }),
                  c.escapeResult >= 0 ? c.escapeResult : static_cast<int>(mrCancel));
        if (c.defaultName) {
            TMessageForm_ again("text", mtConfirmation, c.set, 0);
            auto* def = again.findChild<QPushButton*>(c.defaultName);
            EXPECT_EQ(Answer(again, [&] { Key(def, Qt::Key_Return); }),
                      def->property("modalResult").toInt());
        }
    }
}

TEST_F(appcore_Dialog, ThreeWayChoiceReturns8To10) {
    for (auto [name, result] : {std::pair{"All", 8}, {"NoToAll", 9}, {"YesToAll", 10}}) {
        TMessageForm_ dialog("Which?", mtCustom, mbSetAllNoToAllYesToAll, 0);
        EXPECT_EQ(dialog.findChild<QLabel*>("Image"), nullptr); // custom: no icon
        EXPECT_EQ(dialog.windowTitle().toStdString(), Program().ApplicationTitle);
        auto* button = dialog.findChild<QPushButton*>(name);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(Answer(dialog, [&] { button->click(); }), result);
    }
}

TEST_F(appcore_Dialog, ShowMessageDlgGoesThroughTheInstalledDialog) {
    InstallMessageDialog();
    // The dialog is created inside ShowMessageDlg, so the test holds no pointer to it and looks it
    // up among the top-level windows once its loop runs.
    QTimer::singleShot(0, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<TMessageForm_*>(w))
                d->findChild<QPushButton*>("Retry")->click();
    });
    // With no dialog installed the answer would be the Escape button's, mrCancel, so mrRetry shows
    // that the click came through.
    EXPECT_EQ(ShowMessageDlg("Retry?", mtWarning, mbSetRetryCancel), mrRetry);
}

TEST_F(appcore_Dialog, HelpShowsTheHelpContextAndKeepsTheDialogOpen) {
    std::vector<int> shown;
    ShowHelpContext = [&](int context) { shown.push_back(context); };
    // mbHelp is a bit position while the mbSet values are masks, hence the shift. 77 is the
    // context the callback must receive.
    TMessageForm_ dialog("text", mtInformation, mbSetOK | (1u << mbHelp), 77);
    auto* help = dialog.findChild<QPushButton*>("Help");
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->text().toStdString(), LabelText(62));
    EXPECT_EQ(Answer(dialog,
                     [&] {
                         help->click();
                         EXPECT_TRUE(dialog.isVisible());
                         dialog.findChild<QPushButton*>("OK")->click();
                     }),
              mrOk);
    EXPECT_EQ(shown, (std::vector<int>{77}));
    // The callback refers to the local vector and TearDown does not clear it, so it must be
    // removed before the test returns.
    ShowHelpContext = nullptr;
}

TEST_F(appcore_Dialog, PlacedOrCentred) {
    TMessageForm_ dialog("text", mtInformation, mbSetOK, 0);
    // The arguments are top, then left: Place(40, 50) lands at x 50, y 40. A top of -1 centres
    // vertically and keeps the given left.
    dialog.Place(40, 50);
    EXPECT_EQ(dialog.pos(), QPoint(50, 40));
    dialog.Place(-1, 70);
    EXPECT_EQ(dialog.x(), 70);
    const QRect screen = QApplication::primaryScreen()->geometry();
    // Each half is rounded on its own: heights 1080 and 101 give 540 - 50 = 490, whereas halving
    // the difference would give 489.
    EXPECT_EQ(dialog.y(), screen.height() / 2 - dialog.height() / 2);
}

TEST_F(appcore_Dialog, TranslateControlsByTag) {
    QWidget form;
    auto* group = new QGroupBox("design", &form);
    group->setProperty("tag", 3);
    auto* inner = new QCheckBox("design", group); // a child of a child
    inner->setProperty("tag", 58);
    inner->setProperty("showHint", true);
    auto* hintOnly = new QLabel("design caption", &form);
    hintOnly->setProperty("tag", -5);
    hintOnly->setToolTip("design hint");
    auto* hintOff = new QLabel("design caption", &form);
    hintOff->setProperty("tag", -5);
    hintOff->setToolTip("design hint");
    hintOnly->setProperty("showHint", true);
    auto* untagged = new QLabel("keep", &form);
    auto* tabs = new QTabWidget(&form);
    auto* page = new QWidget;
    page->setProperty("tag", 5);
    tabs->addTab(page, "design tab");
    form.setWindowTitle("form");
    form.setProperty("tag", 4);

    // A positive tag picks the caption, and with showHint also the hint at 1000 + tag: 58 gives
    // label 58 and message 1058. Tag -5 leaves the caption alone and takes message 2005 as hint,
    // again only with showHint. Nested controls are reached, a page's tag names its tab, and the
    // form's own title stays despite its tag.
    TranslateControls(&form);
    EXPECT_EQ(group->title().toStdString(), LabelText(3));
    EXPECT_EQ(inner->text().toStdString(), LabelText(58));
    EXPECT_EQ(inner->toolTip().toStdString(), MessageText(1058));
    EXPECT_EQ(hintOnly->text().toStdString(), "design caption");
    EXPECT_EQ(hintOnly->toolTip().toStdString(), MessageText(2005));
    EXPECT_EQ(hintOff->toolTip().toStdString(), "design hint");
    EXPECT_EQ(untagged->text().toStdString(), "keep");
    EXPECT_EQ(form.windowTitle().toStdString(), "form");
    EXPECT_EQ(tabs->tabText(0).toStdString(), LabelText(5));
}

} // namespace
} // namespace corvane
