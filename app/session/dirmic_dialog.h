// The directional-microphone dialog: the Beta parameter of a KX2160 product's directional
// microphone on a slider, with its polar pattern and the response charts redrawn at every
// step. The product changes at every step; the parameter array (and with it the undo history)
// when the slider is let go.
//
// Modal, frees itself when closed. GUI thread only.
#pragma once

#include <QDialog>
#include <QImage>
#include <functional>
#include <string>
#include <vector>

#include "state.h"

class QLabel;
class QPushButton;
class QScrollBar;

namespace corvane {

class DeviceSession;

constexpr int kBetaPositions = 101; // slider positions 0-100

// What the dialog needs of the main and fitting windows; each may stay empty.
struct BetaDialogCalls {
    std::function<void(QWidget* dialog, int side)> ApplySideSkin;
    // view 0 binaural, 1 monaural.
    std::function<void(int view, int side)> DrawResponseCharts;
    std::function<bool()> MonoPanelVisible;
    // TMainFrm.SetSessionChanged; empty: the session's hook.
    std::function<void()> SetSessionChanged;
};

// The polar plot's paint box: shows the picture last drawn into it.
class TPolarBox : public QWidget {
    Q_OBJECT

public:
    explicit TPolarBox(QWidget* parent);
    QImage& Picture() { return picture_; }
    QSize sizeHint() const override { return {200, 200}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage picture_;
};

class TbetadmFrm : public QDialog {
    Q_OBJECT

public:
    // valueTexts: the side's value text of each slider position (0-100).
    TbetadmFrm(DeviceSession& session, int betaParamIndex, std::vector<std::string> valueTexts,
               BetaDialogCalls calls, QWidget* owner = nullptr, ProgramState& state = Program());

    // Reads the product's Beta onto the slider and runs the change steps once.
    void FormActivate();
    void sldr_dirmicChange();
    // The slider let go: the product's settings into the parameter array.
    void sldr_dirmicRelease();

    QScrollBar* Slider() const { return sldr_dirmic; }
    QLabel* ValueLabel() const { return lbl_betaval; }
    TPolarBox* PolarBox() const { return pic_polar; }
    QPushButton* CloseButton() const { return btn_close; }
    int PolarDraws() const { return polarDraws_; }

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The product's Beta parameter; false without one.
    bool ReadBeta(long& value) const;
    void WriteBeta(long value);

    DeviceSession& session_;
    ProgramState& state_;
    BetaDialogCalls calls_;
    int side_;
    int betaIndex_;
    std::vector<std::string> texts_;
    bool activated_ = false;
    bool wasInactive_ = false;
    int polarDraws_ = 0;

    QLabel* lbl_beta = nullptr;
    QLabel* lbl_betaval = nullptr;
    TPolarBox* pic_polar = nullptr;
    QScrollBar* sldr_dirmic = nullptr;
    QPushButton* btn_close = nullptr;
};

// Shows the dialog for CurrentSide modally, centred on the main window; the dialog's result.
int ShowBetaDialog(DeviceSession& session, int betaParamIndex,
                   const std::vector<std::string>& valueTexts, BetaDialogCalls calls,
                   QWidget* mainWindow);

} // namespace corvane
