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
#include <QWheelEvent>
#include <cmath>
#include <numbers>

#include "charts.h"
#include "fitting_dialogs_rig.h"

namespace corvane::access_test {
namespace {

class DirMicDialog : public FittingDialogRig {
protected:
    void SetUp() override {
        FittingDialogRig::SetUp();
        if (HasFatalFailure())
            return;
        beta_ = IndexOf(kSideLeft, "Beta");
        ASSERT_GE(beta_, 0);
        for (int k = 0; k < kBetaPositions; ++k)
            texts_.push_back(std::to_string(k) + " %");
    }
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
    // the screens open the dialog in a directional mode only
    ASSERT_NO_FATAL_FAILURE(SetProductValue(kSideLeft, IndexOf(kSideLeft, "FEMode"), 2));
    ASSERT_NO_FATAL_FAILURE(SetProductValue(kSideLeft, beta_, 30));
    const SideParameters array = s.WorkingParameters[kSideLeft];
    QPointer<TbetadmFrm> w = Open();
    EXPECT_EQ(w->windowTitle(), "Directional Microphone");
    EXPECT_EQ(w->CloseButton()->text(), "Close");
    EXPECT_EQ(w->Slider()->value(), 30);
    EXPECT_EQ(w->ValueLabel()->text(), "30 %");
    EXPECT_EQ(ProductValue(kSideLeft, beta_), 30);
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
    EXPECT_TRUE(w.isNull());
}

TEST_F(DirMicDialog, EveryStepMovesTheProductAndChartsAndTheReleaseTheArray) {
    ProgramState& s = State();
    const int m = s.ActiveMemory[kSideRight];
    mono_ = true;
    Session().PushUndoSnapshot(kSideRight);
    const std::int16_t undo = Session().Undo().Position(kSideRight, m, 0);
    const std::int32_t stored = s.WorkingParameters[kSideRight][m][beta_];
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
    EXPECT_EQ(charts_, (std::vector<std::pair<int, int>>(3, {1, kSideRight})));
    EXPECT_EQ(w->PolarDraws(), 3);
    Release(w->Slider());
    EXPECT_EQ(s.WorkingParameters[kSideRight][m][beta_], 80);
    EXPECT_EQ(Session().Undo().Position(kSideRight, m, 0), undo + 1);
    // a step by the keyboard is let go with its key
    w->Slider()->setValue(81);
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier);
    QCoreApplication::sendEvent(w->Slider(), &up);
    EXPECT_EQ(s.WorkingParameters[kSideRight][m][beta_], 81);
    EXPECT_EQ(Session().Undo().Position(kSideRight, m, 0), undo + 2);
    // a turn of the wheel has nothing to let go: its step is taken in at once
    const QPointF at(w->Slider()->width() / 2.0, w->Slider()->height() / 2.0);
    QWheelEvent wheel(at, w->Slider()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(w->Slider(), &wheel);
    const int turned = w->Slider()->value();
    ASSERT_NE(turned, 81);
    EXPECT_EQ(ProductValue(kSideRight, beta_), turned);
    EXPECT_EQ(s.WorkingParameters[kSideRight][m][beta_], turned);
    EXPECT_EQ(Session().Undo().Position(kSideRight, m, 0), undo + 3);
    // the other side's product is left alone
    EXPECT_EQ(ProductValue(kSideLeft, beta_),
              s.WorkingParameters[kSideLeft][s.ActiveMemory[0]][beta_]);
    EXPECT_TRUE(dialogs_->Dialogs.empty());
}

TEST_F(DirMicDialog, ThePolarPlotFollowsBetaInTheDirectionalMode) {
    // The two-port microphone: at Beta 0 a figure of eight (as loud behind as in front, a null
    // at the side), at Beta 100 most of the back cancelled; one microphone alone hears all round.
    // Probed off the grid lines and circles: 97.5 degrees at half the radius, 172.5 at 0.7.
    const LONG feMode = IndexOf(kSideLeft, "FEMode");
    ASSERT_GE(feMode, 0);
    struct Case {
        LONG mode; // 0 omni, 2 directional
        int beta;
        bool side, back; // the pattern reaches the probe
    } const cases[] = {
        {2, 0, false, true}, {2, 100, true, false}, {0, 0, true, true}, {0, 100, true, true}};
    const QColor fill = charts::FromBgr(State().SideMainColour[kSideLeft]);
    auto colourAt = [](const QImage& picture, double degrees, double share) {
        const int cx = picture.width() / 2;
        const int cy = picture.height() / 2;
        const double r = (cy - 6) * share;
        const double a = degrees * std::numbers::pi / 180;
        return picture.pixelColor(static_cast<int>(std::lround(cx + std::cos(a) * r)),
                                  static_cast<int>(std::lround(cy - std::sin(a) * r)));
    };
    for (LONG mode : {2L, 0L}) {
        ASSERT_NO_FATAL_FAILURE(SetProductValue(kSideLeft, feMode, mode));
        ASSERT_NO_FATAL_FAILURE(SetProductValue(kSideLeft, beta_, 50));
        QPointer<TbetadmFrm> w = Open();
        for (const Case& c : cases) {
            if (c.mode != mode)
                continue;
            SCOPED_TRACE(testing::Message() << "mode " << c.mode << " beta " << c.beta);
            w->Slider()->setValue(c.beta); // a step of the drag redraws the pattern
            const QImage& picture = w->PolarBox()->Picture();
            EXPECT_EQ(colourAt(picture, 97.5, 0.5) == fill, c.side);
            EXPECT_EQ(colourAt(picture, 172.5, 0.7) == fill, c.back);
        }
        w->close();
        Settle();
    }
}

TEST_F(DirMicDialog, AStoredBetaOutsideTheSliderIsShownAtItsEnd) {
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
        EXPECT_EQ(ProductValue(kSideLeft, beta_), c.position); // written back within range
        w->close();
        Settle();
    }
}

} // namespace
} // namespace corvane::access_test
