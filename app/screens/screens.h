// The device screens' bases and what the main window needs of the screens.
//
// Every product screen derives from `TCtrlGenBin` (binaural view: one per side, shown side by
// side under the sides' top panels) or `TCtrlGenMon` (monaural view: the current side's, under
// the monaural top panel). The bases keep the side, the scale factors that fit the screen to
// the main window and the operations through which the fitting window, the top panels and the
// main window drive a screen without knowing its product; their bodies do nothing. The SDK
// screens share `TDeviceScreen` only, for the same calls.
//
// The SDK screens set a program-wide flag while they refresh their controls, during which the
// main window ignores its mute buttons and its write-both command.
//
// GUI thread only.
#pragma once

#include <QTabWidget>
#include <QWidget>
#include <array>
#include <cstdint>

#include "utilities.h"

namespace corvane {

class MainFrmCalls;
struct ProgramState;

// Set while an SDK screen refreshes its controls.
bool& SdkScreensUpdating();

// Per side the channel the dynamics sliders of the product screens show: 255 unset, 0 all,
// 1-4; kept across screen objects.
std::array<std::uint8_t, 2>& SelectedChannel();

// Sets the flag for a scope and restores it afterwards, also when the refresh raises.
class ScreensUpdatingScope {
public:
    ScreensUpdatingScope() : previous_(SdkScreensUpdating()) { SdkScreensUpdating() = true; }
    ~ScreensUpdatingScope() { SdkScreensUpdating() = previous_; }
    ScreensUpdatingScope(const ScreensUpdatingScope&) = delete;
    ScreensUpdatingScope& operator=(const ScreensUpdatingScope&) = delete;

private:
    bool previous_;
};

// A side's device screen. `main` may be null (a screen shown on its own in a test): then the
// calls on the main window are left out.
class TDeviceScreen : public QWidget {
    Q_OBJECT

public:
    TDeviceScreen(int side, MainFrmCalls* main, QWidget* parent);

    int Side() const { return side_; }
    void SetSide(int side) { side_ = side; }
    MainFrmCalls* Main() const { return main_; }

    // A drag on the side's response chart with the left button held: X and Y in chart pixels,
    // the rows of the axis maximum and of its minimum plus 10 dB; LastX and LastY where the
    // drag last acted, updated by a screen that moves a slider for it.
    virtual void ChartNudge(int x, int y, double topRow, double bottomRow, int& lastX, int& lastY);
    // Sets every control from the side's parameters and refreshes the value texts.
    virtual void LoadControls();
    // Shows or hides the advanced pages by the main window's "expand controls" (binaural).
    virtual void ApplyExpandedPages(bool expanded);
    // Writes the screen's controls into the device (the Sonnik screens only).
    virtual void WriteDeviceParameters();

protected:
    void showEvent(QShowEvent* event) override;
    // Runs on every show; descendants call the base's first.
    virtual void FormShow();

private:
    int side_;
    MainFrmCalls* main_;
};

// The binaural base: designed client area 258 x 158, a panel over the whole client area
// holding the page control the descendants add their pages to.
class TCtrlGenBin : public TDeviceScreen {
    Q_OBJECT

public:
    static constexpr int kDesignWidth = 258;
    static constexpr int kDesignHeight = 158;

    TCtrlGenBin(int side, MainFrmCalls* main, QWidget* parent);

    QWidget* Panel() const { return sPanel1_; }
    QTabWidget* Pages() const { return pg_ctrl_; }
    ScaleFactors Factors() const { return factors_; }

    // Scales the screen from the factors it holds to `now` (the main window's factors): size by
    // the ratio, Left by side (the right side's screen at 0, the left side's at its own width),
    // the children by the ratios rounded to two decimals. Nothing while hidden or while a resize
    // of its own is in progress.
    void FormResize(ScaleFactors now);

private:
    bool resizing_ = false;
    ScaleFactors factors_;
    QWidget* sPanel1_ = nullptr;
    QTabWidget* pg_ctrl_ = nullptr;
};

// The monaural base: designed client area 226 x 99, no components of its own.
class TCtrlGenMon : public TDeviceScreen {
    Q_OBJECT

public:
    static constexpr int kDesignWidth = 226;
    static constexpr int kDesignHeight = 99;

    TCtrlGenMon(int side, MainFrmCalls* main, QWidget* parent);

    ScaleFactors Factors() const { return factors_; }
    // As the binaural resize without the placement by side (the fitting window places it).
    void FormResize(ScaleFactors now);

private:
    ScaleFactors factors_;
};

// The new size of one dimension: size x now / old rounded to the nearest integer, ties to even;
// a result outside the 32-bit range raises std::range_error.
int ScaledSize(int size, double now, double old);

} // namespace corvane
