#include <gtest/gtest.h>

#include <stdexcept>

#include "screens.h"

namespace corvane {
namespace {

TEST(corvane_screens, TheSdkScreensSetTheUpdatingFlagOnlyWhileTheyRefresh) {
    SdkScreensUpdating() = false;
    struct Probe : TfQuenta {
        using TfQuenta::TfQuenta;
        bool seen = false;
        void Refresh() override {
            ScreensUpdatingScope updating;
            seen = SdkScreensUpdating();
        }
    } screen(0, nullptr);
    screen.Refresh();
    EXPECT_TRUE(screen.seen);
    EXPECT_FALSE(SdkScreensUpdating());
    TfQuentaMon mono(0, nullptr);
    mono.Refresh();
    EXPECT_FALSE(SdkScreensUpdating());
    try {
        ScreensUpdatingScope updating;
        throw std::runtime_error("refresh failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(SdkScreensUpdating());
}

TEST(corvane_screens, BinauralScreensShowTheirExpandedPagesOnRequest) {
    TBinauralScreen screen(1, nullptr);
    EXPECT_EQ(screen.Side(), 1);
    EXPECT_FALSE(screen.ExpandedPagesShown());
    screen.ApplyExpandedPages(true);
    EXPECT_TRUE(screen.ExpandedPagesShown());
    screen.ApplyExpandedPages(false);
    EXPECT_FALSE(screen.ExpandedPagesShown());
}

} // namespace
} // namespace corvane
