/*
 * Carries what the device screens have in common: two program-wide values, empty bodies for the
 * operations a descendant may override, and the rescaling of a screen to new factors. Each show
 * goes from showEvent to FormShow, which has the main window skin the screen for its side. Both
 * FormResize methods read the factors held so far, store the new ones and apply the ratio of the
 * two to the screen's size and its children, so a skipped resize is made up by the next one.
 */
#include "screens.h"

#include <QCoreApplication>
#include <QVBoxLayout>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "ui/pageform.h"
#include "ui/uiutilities.h"

namespace corvane {

bool& SdkScreensUpdating() {
    static bool updating = false;
    return updating;
}

std::array<std::uint8_t, 2>& SelectedChannel() {
    static std::array<std::uint8_t, 2> channel{255, 255};
    return channel;
}

TDeviceScreen::TDeviceScreen(int side, MainFrmCalls* main, QWidget* parent)
    : QWidget(parent), side_(side), main_(main) {}

void TDeviceScreen::ChartNudge(int, int, double, double, int&, int&) {}

void TDeviceScreen::LoadControls() {}

void TDeviceScreen::ApplyExpandedPages(bool) {}

void TDeviceScreen::WriteDeviceParameters() {}

void TDeviceScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    FormShow();
}

void TDeviceScreen::FormShow() {
    if (main_)
        main_->ApplySideSkin(this, side_ == 1 ? 1 : 0);
}

int ScaledSize(int size, double now, double old) {
    const double v = std::nearbyint(static_cast<double>(size) * now / old);
    // Written as a negation so that NaN, which fails both comparisons, raises as well; casting it
    // would be undefined. Size 258 going from factor 1.0 to 1.25 gives 322.5, which becomes 322.
    if (!(v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max()))
        throw std::range_error("Range check error");
    return static_cast<int>(v);
}

TCtrlGenBin::TCtrlGenBin(int side, MainFrmCalls* main, QWidget* parent)
    : TDeviceScreen(side, main, parent) {
    setWindowTitle("CtrlGenBin");
    resize(kDesignWidth, kDesignHeight);
    sPanel1_ = new QWidget(this);
    sPanel1_->setObjectName("sPanel1");
    auto* fill = new QVBoxLayout(this);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(sPanel1_);
    pg_ctrl_ = new QTabWidget(sPanel1_);
    pg_ctrl_->setObjectName("pg_ctrl");
    auto* pages = new QVBoxLayout(sPanel1_);
    pages->setContentsMargins(0, 0, 0, 0);
    pages->addWidget(pg_ctrl_);
}

void TCtrlGenBin::FormResize(ScaleFactors now) {
    if (!isVisible() || resizing_)
        return;
    // A nested call would read factors_ after it has moved to the new value, so it is turned away
    // until this resize ends.
    resizing_ = true;
    const ScaleFactors old = factors_;
    try {
        factors_ = now;
        const int w = ScaledSize(width(), now.Horizontal, old.Horizontal);
        const int h = ScaledSize(height(), now.Vertical, old.Vertical);
        resize(w, h);
        move(Side() == 1 ? 0 : w, y());
        ScaleControls(this, Round2Dec(now.Horizontal / old.Horizontal),
                      Round2Dec(now.Vertical / old.Vertical));
    } catch (...) {
        resizing_ = false;
        throw;
    }
    resizing_ = false;
}

TCtrlGenMon::TCtrlGenMon(int side, MainFrmCalls* main, QWidget* parent)
    : TDeviceScreen(side, main, parent) {
    setWindowTitle("CtrlGenMon");
    resize(kDesignWidth, kDesignHeight);
}

void TCtrlGenMon::FormResize(ScaleFactors now) {
    if (!isVisible())
        return;
    // Pending events run before the old factors are read, so a resize they cause is already
    // counted in factors_.
    QCoreApplication::processEvents();
    const ScaleFactors old = factors_;
    factors_ = now;
    resize(ScaledSize(width(), now.Horizontal, old.Horizontal),
           ScaledSize(height(), now.Vertical, old.Vertical));
    ScaleControls(this, Round2Dec(now.Horizontal / old.Horizontal),
                  Round2Dec(now.Vertical / old.Vertical));
}

} // namespace corvane
