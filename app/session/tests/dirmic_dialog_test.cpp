// The directional-microphone dialog against a session with two virtual KX2160s read by its
// own detection: the slider at the product's Beta with its text, the product and charts at
// every step, the parameter array and undo history only when the slider is let go.
#include "dirmic_dialog.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>

#include "fitting_dialogs_rig.h"

namespace corvane::access_test {
namespace {

// Drives the directional microphone dialog against a live session and checks what reaches the
// product, the parameter array, the undo history and the charts. SetUp finds the Beta index and
// builds the slider texts, and Open then builds the form with callbacks that record into the
// fixture's own fields. Tests set the product value or mono_ before Open, because opening already
// reads Beta and draws once. Moving the slider is expected to change the product at once, while
// Release or a key release is what carries the value into the array and adds an undo entry.
class DirMicDialog : public FittingDialogRig {
protected:
    void SetUp() override {
        FittingDialogRig::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so without this check
        // the index lookup would run on a half-built rig.
        if (HasFatalFailure())
            return;
        beta_ = IndexOf(kSideLeft, "Beta");
        ASSERT_GE(beta_, 0);
        // The text index is the slider position, so position 30 reads "30 %".
        for (int k = 0; k < kBetaPositions; ++k)
            texts_.push_back(std::to_string(k) + " %");
    }
    // CurrentSide is set before the form is built, so the dialog opens for the wanted side. The
    // callbacks capture the fixture, which must therefore outlive the form, and the QPointer turns
    // null once the form is deleted.
    QPointer<TbetadmFrm> Open(int side = kSideLeft) {
        State().CurrentSide = static_cast<std::uint8_t>(side);
        BetaDialogCalls calls;
        calls.ApplySideSkin = &SideSkin;
        calls.DrawResponseCharts = [this](int view, int s) { charts_.push_back({view, s}); };
        calls.MonoPanelVisible = [this] { return mono_; };
        calls.SetSessionChanged = [this] { ++changed_; };
        QPointer<TbetadmFrm> w = new TbetadmFrm(Session(), static_cast<int>(beta_), texts_, calls);
        w->show();
        return w;
    }
    // Sends only the release, with no press before it, so the value set by the test stays as it
    // is. sendEvent delivers synchronously, and the effects can be checked on the next line.
    static void Release(QScrollBar* slider) {
        const QPointF at(slider->width() / 2.0, slider->height() / 2.0);
        QMouseEvent up(QEvent::MouseButtonRelease, at, slider->mapToGlobal(at), Qt::LeftButton,
                       Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(slider, &up);
    }

    LONG beta_ = -1;
    std::vector<std::string> texts_;
    std::vector<std::pair<int, int>> charts_;
    bool mono_ = false;
    int changed_ = 0;
};

TEST_F(DirMicDialog, OpeningShowsTheProductsBetaAndRedrawsOnce) {
    ProgramState& s = State();
    ASSERT_NO_FATAL_FAILURE(SetProductValue(kSideLeft, beta_, 30));
    // A copy taken before opening, to show later that opening leaves the array alone.
    const SideParameters array = s.WorkingParameters[kSideLeft];
    QPointer<TbetadmFrm> w = Open();
    EXPECT_EQ(w->windowTitle(), "Directional Microphone");
    EXPECT_EQ(w->CloseButton()->text(), "Close");
    EXPECT_EQ(w->Slider()->value(), 30);
    EXPECT_EQ(w->ValueLabel()->text(), "30 %");
    EXPECT_EQ(ProductValue(kSideLeft, beta_), 30);
    // View 0 goes with mono_ being false; the next test sets it and expects view 1.
    EXPECT_EQ(charts_, (std::vector<std::pair<int, int>>{{0, kSideLeft}}));
    EXPECT_EQ(changed_, 1);
    EXPECT_EQ(w->PolarDraws(), 1);
    EXPECT_TRUE(w->PolarBox()->isVisible());
    EXPECT_EQ(s.WorkingParameters[kSideLeft], array);
    ASSERT_NO_FATAL_FAILURE(Screenshot(*w, "directional-microphone"));
    // every return to the dialog reads the product again
    ASSERT_NO_FATAL_FAILURE(SetProductValue(kSideLeft, beta_, 45));
    w->FormActivate();
    EXPECT_EQ(w->Slider()->value(), 45);
    EXPECT_EQ(w->ValueLabel()->text(), "45 %");
    EXPECT_EQ(charts_.size(), 2u);
    w->CloseButton()->click();
    Settle();
    // Null here means that closing deletes the form and does not merely hide it.
    EXPECT_TRUE(w.isNull());
}

TEST_F(DirMicDialog, EveryStepMovesTheProductAndChartsAndTheReleaseTheArray) {
    ProgramState& s = State();
    const int m = s.ActiveMemory[kSideRight];
    mono_ = true;
    // Gives the history a known entry first, so the later checks can count from this position.
    Session().PushUndoSnapshot(kSideRight);
    const std::int16_t undo = Session().Undo().Position(kSideRight, m, 0);
    const std::int32_t stored = s.WorkingParameters[kSideRight][m][beta_];
    // Had the array already held 80, the check after the release would pass without anything being
    // written.
    ASSERT_NE(stored, 80);
    QPointer<TbetadmFrm> w = Open(kSideRight);
    for (int v : {40, 80}) {
        SCOPED_TRACE(v);
        w->Slider()->setValue(v);
        EXPECT_EQ(ProductValue(kSideRight, beta_), v);
        EXPECT_EQ(w->ValueLabel()->text(), QString::fromStdString(std::to_string(v) + " %"));
        EXPECT_EQ(s.WorkingParameters[kSideRight][m][beta_], stored);
        EXPECT_EQ(Session().Undo().Position(kSideRight, m, 0), undo);
    }
    // Three draws: one from opening, then one each for 40 and 80.
    EXPECT_EQ(charts_, (std::vector<std::pair<int, int>>(3, {1, kSideRight})));
    EXPECT_EQ(w->PolarDraws(), 3);
    Release(w->Slider());
    EXPECT_EQ(s.WorkingParameters[kSideRight][m][beta_], 80);
    // Two slider moves ended by one release make a single undo entry, not one per step.
    EXPECT_EQ(Session().Undo().Position(kSideRight, m, 0), undo + 1);
    // a step by the keyboard is let go with its key
    w->Slider()->setValue(81);
    // The event only ends the step, since setValue has already moved the slider to 81; which arrow
    // key it names does not affect the expected value.
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier);
    QCoreApplication::sendEvent(w->Slider(), &up);
    EXPECT_EQ(s.WorkingParameters[kSideRight][m][beta_], 81);
    EXPECT_EQ(Session().Undo().Position(kSideRight, m, 0), undo + 2);
    // the other side's product is left alone
    EXPECT_EQ(ProductValue(kSideLeft, beta_),
              s.WorkingParameters[kSideLeft][s.ActiveMemory[0]][beta_]);
    EXPECT_TRUE(dialogs_->Dialogs.empty());
}

TEST_F(DirMicDialog, AStoredBetaOutsideTheSliderIsShownAtItsEnd) {
    // Values beyond the range go to the nearer end, 150 to 100 and -7 to 0, while 100 and 0 check
    // that the ends themselves are kept.
    struct Case {
        LONG stored;
        int position;
    } const cases[] = {{150, 100}, {-7, 0}, {100, 100}, {0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        ComPtr<IParameters> params = Ints(kSideLeft);
        com::Variant key(static_cast<std::int32_t>(beta_));
        ComPtr<IParameter> p;
        ASSERT_EQ(params->get_Item(&key, p.put()), S_OK);
        ASSERT_EQ(p->put_Value(c.stored), S_OK); // the library keeps what it is given
        QPointer<TbetadmFrm> w = Open();
        EXPECT_EQ(w->Slider()->value(), c.position);
        EXPECT_EQ(w->ValueLabel()->text(),
                  QString::fromStdString(std::to_string(c.position) + " %"));
        // Opening alone corrects the product: after 150 was stored it now holds 100, with no
        // slider move or release.
        EXPECT_EQ(ProductValue(kSideLeft, beta_), c.position); // written back within range
        w->close();
        Settle();
    }
}

} // namespace
} // namespace corvane::access_test
