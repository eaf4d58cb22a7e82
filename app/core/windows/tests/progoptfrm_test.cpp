/*
 * Drives the options dialog through its controls and checks the program state, the registry and
 * the message boxes afterwards. `New` builds a dialog with a recording opener, `ChooseAndOk` works
 * it as a user would, and `Gone` confirms the deferred deletion. The opener's result is steered by
 * `opens` and `throws`, while `answer` replies to questions and `asked` collects them.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <stdexcept>

#include "progoptfrm_.h"
#include "timing/clock.h"
#include "waitfrm_.h"
#include "windows_fixture.h"

namespace corvane {
namespace {

QString Label(std::uint16_t code) {
    return QString::fromStdString(LabelText(code));
}

class corvane_windows_Options : public test::windows_Program {
protected:
    void SetUp() override {
        windows_Program::SetUp();
        Program().FeatureSwitches[4] = true; // switch 5: the NOAHlink choice
    }
    // A new dialog whose programmer opens when `opens` says so; every call is recorded.
    Tprogoptfrm* New() {
        // The opener also checks the order inside `btn_OKClick`: the choice must already be in the
        // program state when the opener is called.
        dialog = new Tprogoptfrm(nullptr, [this](int choice) {
            opened.push_back(choice);
            EXPECT_EQ(Program().ProgrammerChoice, choice);
            if (throws)
                throw std::runtime_error("component missing");
            return opens;
        });
        return dialog;
    }
    // Chooses the item with the text of label `code`, sets the tick and presses OK.
    void ChooseAndOk(std::uint16_t code, bool programAll) {
        // Looking the item up by its text keeps the helper right when the NOAHlink item is missing
        // and the later items move up. A failed assertion leaves only this helper, not the test
        // that called it.
        const int index = dialog->Items().indexOf(Label(code));
        ASSERT_GE(index, 0) << code;
        dialog->SetItemIndex(index);
        dialog->findChild<QCheckBox*>("cb_programall")->setChecked(programAll);
        dialog->show();
        dialog->findChild<QPushButton*>("btn_OK")->click();
    }
    // The dialog has closed and deleted itself.
    bool Gone() {
        // The test runs no event loop of its own, so pending deletions are carried out here by
        // hand. A dialog that is still open has none pending and survives the call.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return dialog.isNull();
    }

    // Becomes null by itself when the dialog is deleted, which is what `Gone` looks at.
    QPointer<Tprogoptfrm> dialog;
    std::vector<int> opened;
    bool opens = true;
    bool throws = false;
};

TEST_F(corvane_windows_Options, CaptionsItemsAndTheSelectedChoice) {
    Program().ProgrammerChoice = 2;
    Program().ProgramAll = 1;
    New();
    EXPECT_EQ(dialog->windowTitle(), "Programmer Options"); // without its accelerator mark
    EXPECT_EQ(dialog->findChild<QGroupBox*>("rg_programmer")->title(), Label(473));
    EXPECT_EQ(dialog->Items(), (QStringList{Label(474), Label(475), Label(476), Label(477),
                                            Label(478), Label(479)}));
    // Choice 2 has label 475, the second item, hence index 1.
    EXPECT_EQ(dialog->ItemIndex(), 1);
    EXPECT_TRUE(dialog->findChild<QCheckBox*>("cb_programall")->isChecked());
    EXPECT_EQ(dialog->findChild<QCheckBox*>("cb_programall")->text(), Label(480));
    EXPECT_EQ(dialog->findChild<QPushButton*>("btn_OK")->text(), Label(60));
    EXPECT_EQ(dialog->findChild<QPushButton*>("btn_cancel")->text(), Label(61));
    // This dialog is never closed, so it does not delete itself.
    delete dialog;
}

// Five items remain, and the automatic one moves from index 5 to index 4.
TEST_F(corvane_windows_Options, WithoutSwitchFiveTheNoahlinkChoiceIsMissingAndTheRestMatch) {
    Program().FeatureSwitches[4] = false;
    Program().ProgrammerChoice = 3; // not listed: the automatic item is selected
    New();
    EXPECT_EQ(dialog->Items(),
              (QStringList{Label(474), Label(475), Label(477), Label(478), Label(479)}));
    EXPECT_EQ(dialog->ItemIndex(), 4);
    EXPECT_FALSE(dialog->findChild<QCheckBox*>("cb_programall")->isChecked());

    // Label 478 now stands at index 3, yet it must still give 478 - 473 = choice 5. A result
    // worked out from the position would be 4.
    ChooseAndOk(478, false);
    EXPECT_EQ(opened, std::vector<int>{5});
    EXPECT_EQ(Program().ProgrammerChoice, 5);
    EXPECT_EQ(Stored("programmer"), "5");
    EXPECT_EQ(Stored("programall"), "0");
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(Gone());
}

// The choice stays automatic and only the tick differs, so OK does not take its early way out. No
// programmer is opened, but both values are written, the unchanged 6 included.
TEST_F(corvane_windows_Options, ProgramAllAloneWritesBothValues) {
    New();
    ChooseAndOk(479, true);
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(Program().ProgramAll, 1);
    EXPECT_EQ(Stored("programmer"), "6");
    EXPECT_EQ(Stored("programall"), "1");
    EXPECT_TRUE(Gone());

    // With a fixed programmer the programmer is opened again for the unchanged choice.
    Program().ProgrammerChoice = 2;
    New();
    // `ProgramAll` is still 1 from the first half, so clearing the tick is the change that makes
    // OK go on to the opener and the write.
    ChooseAndOk(475, false);
    EXPECT_EQ(opened, std::vector<int>{2});
    EXPECT_EQ(Stored("programmer"), "2");
    EXPECT_EQ(Stored("programall"), "0");
    EXPECT_TRUE(Gone());
}

// A changed choice is written without a trial when the new one is the automatic item, as there is
// no fixed programmer to open.
TEST_F(corvane_windows_Options, AutomaticIsWrittenWithoutOpeningAProgrammer) {
    Program().ProgrammerChoice = 1;
    New();
    ChooseAndOk(479, false);
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(Program().ProgrammerChoice, 6);
    EXPECT_EQ(Stored("programmer"), "6");
    EXPECT_EQ(Stored("programall"), "0");
}

// Label 477 is choice 4, the one already set, and the tick is unchanged. OK then closes at once,
// and the missing registry key shows that no write took place.
TEST_F(corvane_windows_Options, NothingChangedClosesWithoutWriting) {
    Program().ProgrammerChoice = 4;
    New();
    ChooseAndOk(477, false);
    EXPECT_TRUE(opened.empty());
    EXPECT_FALSE(KeyExists());
    EXPECT_TRUE(Gone());
}

TEST_F(corvane_windows_Options, AProgrammerThatDoesNotOpenAsksWhetherToKeepTheChoice) {
    // An opener that returns false and one that throws must lead to the same question and the same
    // results.
    for (bool raises : {false, true}) {
        SCOPED_TRACE(raises);
        asked.clear();
        opened.clear();
        opens = false;
        throws = raises;
        Program().ProgrammerChoice = 6;
        Program().ProgramAll = 0;
        answer = mrNo;
        New();
        ChooseAndOk(474, true);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].text, MessageText(32));
        EXPECT_EQ(asked[0].dlgType, mtConfirmation);
        EXPECT_EQ(asked[0].buttons, mbSetYesNo);
        // No: the old choice is back, nothing is written and the dialog stays open.
        EXPECT_EQ(Program().ProgrammerChoice, 6);
        EXPECT_EQ(Program().ProgramAll, 0);
        EXPECT_FALSE(KeyExists());
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_FALSE(Gone());

        // Yes keeps the new choice.
        answer = mrYes;
        // The refusal put choice 6 back, so pressing OK again sees 1 as a new choice and tries the
        // programmer a second time. That is why two calls with 1 are recorded.
        dialog->findChild<QPushButton*>("btn_OK")->click();
        EXPECT_EQ(opened, (std::vector<int>{1, 1}));
        EXPECT_EQ(Program().ProgrammerChoice, 1);
        EXPECT_EQ(Program().ProgramAll, 1);
        EXPECT_EQ(Stored("programmer"), "1");
        EXPECT_EQ(Stored("programall"), "1");
        EXPECT_TRUE(Gone());
        // The key is removed so that the next round can again check that a refusal writes nothing.
        registry::Key root;
        ASSERT_EQ(registry::Key::Open(registry::Root::CurrentUser, "", root),
                  registry::ERROR_SUCCESS);
        ASSERT_EQ(root.DeleteTree(kProgrammerKey), registry::ERROR_SUCCESS);
    }
}

// Trying a programmer whose box is not there waits out the drivers' time-outs (here 7 s of a
// stand-in on the virtual clock: 4 s for a reply on a line that stays silent, 3 s of pause).
// Meanwhile the wait window is up, the windows paint and their timers run, and the user's clicks
// and keys are dropped: none fires once the wait is over.
TEST_F(corvane_windows_Options, TryingAProgrammerShowsTheWaitWindowAndDropsTheInputMeanwhile) {
    // The time-outs run on the virtual clock, so the seconds are counted without being waited out.
    timing::VirtualClock clock;
    timing::ScopedClock onClock(clock);
    QPushButton other("other");
    other.show();
    int clicks = 0;
    QObject::connect(&other, &QPushButton::clicked, [&] { ++clicks; });
    // Counts paint events and returns false, so the button still receives them.
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            paints += e->type() == QEvent::Paint;
            return false;
        }
    } counter;
    other.installEventFilter(&counter);
    // The button's first paints are dealt with before the trial, so that they do not count as
    // painting during the wait.
    QCoreApplication::processEvents();

    bool waitShown = false, timerRan = false, ranInTime = false, painted = false;
    timing::Duration waited{};
    answer = mrYes; // keep the choice although the box did not answer
    dialog = new Tprogoptfrm(nullptr, [&](int) {
        // The opener runs while `DeviceWait` is alive, so the wait window must be up at this
        // point.
        waitShown = Twaitfrm::Instance() && Twaitfrm::Instance()->isVisible();
        // A click and a key of the user while the box is tried.
        const QPointF inside(5, 5);
        // Press and release together would make one click on `other`, and the space key below
        // would make another once the button has the focus. Either would raise `clicks` if it got
        // through.
        QCoreApplication::postEvent(
            &other, new QMouseEvent(QEvent::MouseButtonPress, inside, other.mapToGlobal(inside),
                                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(
            &other, new QMouseEvent(QEvent::MouseButtonRelease, inside, other.mapToGlobal(inside),
                                    Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
        other.setFocus();
        QCoreApplication::postEvent(
            &other, new QKeyEvent(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " "));
        QCoreApplication::postEvent(
            &other, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " "));
        // A timer of 0 ms fires only if events are handled during the wait.
        QTimer::singleShot(0, [&] { timerRan = true; });
        const int paintsBefore = counter.paints;
        other.update();
        const timing::TimePoint start = timing::now();
        // The drivers' time-outs: a reply that never comes on the line, then a pause.
        int line[2];
        EXPECT_EQ(::pipe(line), 0);
        const timing::TimePoint replyDue = start + std::chrono::milliseconds(4000);
        // Nothing is written to the pipe and its other end stays open, so the wait can end only at
        // its deadline and returns false.
        EXPECT_FALSE(timing::wait_fd(line[0], POLLIN, &replyDue));
        ::close(line[0]);
        ::close(line[1]);
        // Both results are taken before the second pause, so they prove that painting and timers
        // went on during the first wait alone.
        painted = counter.paints > paintsBefore;
        ranInTime = timerRan;
        timing::sleep_for(std::chrono::milliseconds(3000));
        // 4000 ms for the reply and 3000 ms of pause make the 7000 ms expected below.
        waited = timing::now() - start;
        return false;
    });
    ChooseAndOk(474, false);
    // Input that had only been held back would arrive here and be counted, so the zero below means
    // it was dropped.
    QCoreApplication::processEvents();
    EXPECT_TRUE(waitShown);
    EXPECT_TRUE(ranInTime);
    EXPECT_TRUE(painted);
    EXPECT_EQ(waited, std::chrono::milliseconds(7000));
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(Twaitfrm::Instance(), nullptr);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, MessageText(32));
    EXPECT_EQ(Stored("programmer"), "1");
    EXPECT_TRUE(Gone());
    // The clock is the test's again.
    EXPECT_EQ(&timing::clock(), &clock);
}

TEST_F(corvane_windows_Options, CancelChangesNothing) {
    New();
    // Both controls are moved away from the current values, so a cancel that took anything over
    // would show in the state or the registry.
    const int index = dialog->Items().indexOf(Label(474));
    dialog->SetItemIndex(index);
    dialog->findChild<QCheckBox*>("cb_programall")->setChecked(true);
    dialog->show();
    dialog->findChild<QPushButton*>("btn_cancel")->click();
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(Program().ProgrammerChoice, 6);
    EXPECT_EQ(Program().ProgramAll, 0);
    EXPECT_FALSE(KeyExists());
    EXPECT_TRUE(Gone());
}

// The opener succeeds, so the only message comes from the failed write. The new values stay in the
// program state and the dialog closes all the same.
TEST_F(corvane_windows_Options, AStoreThatCannotBeWrittenIsReportedAndTheChoiceKept) {
    registry::SetStorePath(folder.Write("foreign.db", "not a registry store"));
    New();
    ChooseAndOk(475, true);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, "Error in Opening Created Key");
    EXPECT_EQ(asked[0].buttons, mbSetOK);
    EXPECT_EQ(Program().ProgrammerChoice, 2);
    EXPECT_EQ(Program().ProgramAll, 1);
    EXPECT_TRUE(Gone());
}

TEST_F(corvane_windows_Options, ExecuteRunsTheDialogModallyAndItIsGoneAfterwards) {
    Program().ProgrammerChoice = 3;
    QWidget parent;
    // `Execute` does not return until the dialog closes, so the timer acts from within its event
    // loop.
    QTimer::singleShot(0, &parent, [&] {
        auto* shown = parent.findChild<Tprogoptfrm*>();
        ASSERT_NE(shown, nullptr);
        // The guarded pointer follows the dialog made by `Execute`, so that `Gone` can check it
        // afterwards.
        dialog = shown;
        EXPECT_TRUE(shown->isModal());
        shown->SetItemIndex(shown->Items().indexOf(Label(478)));
        shown->findChild<QPushButton*>("btn_OK")->click();
    });
    const int result = Tprogoptfrm::Execute(&parent, [](int) { return true; });
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_TRUE(Gone());
    EXPECT_EQ(parent.findChild<Tprogoptfrm*>(), nullptr);
    // What the next start reads.
    ProgramState next;
    // A fresh state filled from the registry shows that the choice reached the store and not just
    // the running program: label 478 is read back as 5.
    LoadProgrammerSettings(next);
    EXPECT_EQ(next.ProgrammerChoice, 5);
    EXPECT_EQ(next.ProgramAll, 0);
}

} // namespace
} // namespace corvane
