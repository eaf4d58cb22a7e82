// What the main window needs of the device fitting screens: the binaural screens show or hide
// their advanced pages, and the SDK screens set a program-wide flag while they refresh their
// controls, during which the main window ignores its mute buttons and its write-both command.
#pragma once

#include <QWidget>

namespace corvane {

// Set while an SDK screen refreshes its controls.
bool& SdkScreensUpdating();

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

// A side's device screen.
class TDeviceScreen : public QWidget {
    Q_OBJECT

public:
    TDeviceScreen(int side, QWidget* parent);

    int Side() const { return side_; }
    // Refreshes the controls from the side's parameters.
    virtual void Refresh() {}

private:
    int side_;
};

// A binaural screen of a product family.
class TBinauralScreen : public TDeviceScreen {
    Q_OBJECT

public:
    TBinauralScreen(int side, QWidget* parent);

    // Shows or hides the advanced pages by the check of the main window's "expand controls".
    virtual void ApplyExpandedPages(bool expanded);
    bool ExpandedPagesShown() const { return expanded_; }

private:
    bool expanded_ = false;
};

// The SDK device screens (binaural and monaural).
class TfQuenta : public TBinauralScreen {
    Q_OBJECT

public:
    TfQuenta(int side, QWidget* parent);
    void Refresh() override;
};

class TfQuentaMon : public TDeviceScreen {
    Q_OBJECT

public:
    TfQuentaMon(int side, QWidget* parent);
    void Refresh() override;
};

} // namespace corvane
