#include "screens.h"

namespace corvane {

bool& SdkScreensUpdating() {
    static bool updating = false;
    return updating;
}

TDeviceScreen::TDeviceScreen(int side, QWidget* parent) : QWidget(parent), side_(side) {}

TBinauralScreen::TBinauralScreen(int side, QWidget* parent) : TDeviceScreen(side, parent) {}

void TBinauralScreen::ApplyExpandedPages(bool expanded) {
    expanded_ = expanded;
}

TfQuenta::TfQuenta(int side, QWidget* parent) : TBinauralScreen(side, parent) {
    setObjectName("fQuenta");
}

void TfQuenta::Refresh() {
    ScreensUpdatingScope updating;
}

TfQuentaMon::TfQuentaMon(int side, QWidget* parent) : TDeviceScreen(side, parent) {
    setObjectName("fQuentaMon");
}

void TfQuentaMon::Refresh() {
    ScreensUpdatingScope updating;
}

} // namespace corvane
