// The fitting screens of the Qel instruments (circuit 4): the binaural `TQelSonnikBin` and the
// monaural `TQelSonnikMon`.
//
// The screens show the active program of the side's Sonnik block (kept by the session) as
// sliders, tick boxes and radio buttons, and every edit sends the whole block to the
// instrument. The controls carry the design's object names ("band1", "cb_fb", "rb_omni", ...)
// and bind by their int property "tag".
//
// GUI thread only.
#pragma once

#include <memory>

#include "screens.h"

namespace corvane {

class TFittingFrm;
class SonnikControls;

class TQelSonnikBin : public TCtrlGenBin {
    Q_OBJECT

public:
    TQelSonnikBin(int side, TFittingFrm& window);
    ~TQelSonnikBin() override;

    void ChartNudge(int x, int y, double topRow, double bottomRow, int& lastX, int& lastY) override;
    void LoadControls() override;
    void ApplyExpandedPages(bool expanded) override;
    void WriteDeviceParameters() override;

protected:
    void FormShow() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<SonnikControls> controls_;
};

class TQelSonnikMon : public TCtrlGenMon {
    Q_OBJECT

public:
    TQelSonnikMon(int side, TFittingFrm& window);
    ~TQelSonnikMon() override;

    void ChartNudge(int x, int y, double topRow, double bottomRow, int& lastX, int& lastY) override;
    void LoadControls() override;
    void WriteDeviceParameters() override;

protected:
    void FormShow() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<SonnikControls> controls_;
};

TDeviceScreen* CreateQelSonnikBinScreen(int side, TFittingFrm& window);
TDeviceScreen* CreateQelSonnikMonScreen(int side, TFittingFrm& window);

} // namespace corvane
