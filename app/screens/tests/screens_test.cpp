#include <gtest/gtest.h>

#include <QLabel>
#include <stdexcept>

#include "null_main.h"
#include "screens.h"

namespace corvane {
namespace {

TEST(corvane_screens, TheUpdatingFlagHoldsOnlyForItsScopeAlsoWhenTheRefreshRaises) {
    SdkScreensUpdating() = false;
    {
        ScreensUpdatingScope updating;
        EXPECT_TRUE(SdkScreensUpdating());
    }
    EXPECT_FALSE(SdkScreensUpdating());
    try {
        ScreensUpdatingScope updating;
        throw std::runtime_error("refresh failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(SdkScreensUpdating());
}

// A main window that records which side's skin a screen asked for.
struct SkinMain : test::NullMain {
    void ApplySideSkin(QWidget* component, int side) override {
        skinned = component;
        skinSide = side;
    }
    QWidget* skinned = nullptr;
    int skinSide = -1;
};

// A child control at a designed place, to see the scaling.
QLabel* Child(QWidget* parent) {
    auto* label = new QLabel("x", parent);
    label->setGeometry(10, 20, 100, 30);
    return label;
}

TEST(corvane_screens, TheBinauralScreenScalesByTheRatioOfNewToHeldFactorsAndStandsBySide) {
    SkinMain main;
    for (int side : {0, 1}) {
        TCtrlGenBin screen(side, &main, nullptr);
        screen.Pages()->setParent(nullptr); // the page control's layout would move the child
        QLabel* label = Child(&screen);
        // hidden: nothing changes
        screen.FormResize({1.5, 2.0});
        EXPECT_EQ(screen.size(), QSize(258, 158));
        EXPECT_DOUBLE_EQ(screen.Factors().Horizontal, 1.0);

        screen.show();
        EXPECT_EQ(main.skinned, &screen);
        EXPECT_EQ(main.skinSide, side);
        // worked sizes: 258 x 1.28 = 330.24 -> 330; 158 x 1.6 = 252.8 -> 253
        screen.FormResize({1.6, 1.28});
        EXPECT_EQ(screen.size(), QSize(330, 253));
        EXPECT_EQ(screen.x(), side == 1 ? 0 : 330);
        EXPECT_EQ(label->geometry(), QRect(13, 32, 128, 48));
        // an unchanged main window size moves nothing
        screen.FormResize({1.6, 1.28});
        EXPECT_EQ(screen.size(), QSize(330, 253));
        EXPECT_EQ(label->geometry(), QRect(13, 32, 128, 48));
        // back to 1.0: the ratio of new to held factors, not of new to designed
        screen.FormResize({1.0, 1.0});
        EXPECT_EQ(screen.size(), QSize(258, 158));
        delete screen.Pages();
    }
}

TEST(corvane_screens, TheMonauralScreenScalesWithoutPlacingItself) {
    TCtrlGenMon screen(0, nullptr, nullptr);
    screen.move(5, 7);
    screen.FormResize({2.0, 2.0}); // hidden
    EXPECT_EQ(screen.size(), QSize(226, 99));
    screen.show();
    screen.FormResize({2.0, 1.44}); // 226 x 1.44 = 325.44 -> 325; 99 x 2 = 198
    EXPECT_EQ(screen.size(), QSize(325, 198));
    EXPECT_EQ(screen.pos(), QPoint(5, 7));
}

TEST(corvane_screens, ScaledSizesRoundHalfToEvenAndRefuseWhatNoIntegerHolds) {
    EXPECT_EQ(ScaledSize(5, 1.5, 1.0), 8); // 7.5 -> 8
    EXPECT_EQ(ScaledSize(3, 1.5, 1.0), 4); // 4.5 -> 4
    EXPECT_EQ(ScaledSize(100, 1.0, 2.0), 50);
    EXPECT_THROW(ScaledSize(2000000000, 2.0, 1.0), std::range_error);
}

TEST(corvane_screens, TheBaseOperationsDoNothingOnAScreenThatDoesNotTakeThem) {
    TCtrlGenBin screen(1, nullptr, nullptr);
    int lastX = 3, lastY = 4;
    screen.ChartNudge(10, 10, 0, 100, lastX, lastY);
    EXPECT_EQ(lastX, 3);
    EXPECT_EQ(lastY, 4);
    screen.LoadControls();
    screen.ApplyExpandedPages(true);
    screen.WriteDeviceParameters();
    EXPECT_EQ(screen.Side(), 1);
}

} // namespace
} // namespace corvane
