#include "fittingfrm.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "localise.h"
#include "session.h"

namespace corvane {

TFittingFrm::TFittingFrm(MainFrmCalls& main, FittingSession& session, QWidget* parent,
                         ProgramState& state)
    : TPageForm(main, pageFitting, parent), session_(session), state_(state) {
    setObjectName("FittingFrm");
    // The right ear on the left half, as on the patient page.
    grid_ = new QGridLayout(this);
    topMono_ = new TFitTopMono(this);
    grid_->addWidget(topMono_, 0, 0, 1, 2);
    grid_->setRowStretch(2, 1);
}

void TFittingFrm::FormShow() {
    state_.PageState = pageFitting;
    if (state_.FeatureSwitches[18]) {
        ++detectCount_;
        session_.ConnectDevices(-1);
    }
    BuildScreens(255);
    state_.Busy = false; // built: edits on the screens are the user's again
}

void TFittingFrm::BuildSide(int side) {
    delete topBin_[side];
    delete screens_[side];
    delete sdkScreens_[side];
    topBin_[side] = nullptr;
    screens_[side] = nullptr;
    sdkScreens_[side] = nullptr;
    const int circuit = state_.Record.Selection[side][selCircuit];
    if (state_.Record.Selection[side][selModel] == 0)
        return;
    const int column = side == kSideRight ? 0 : 1;
    topBin_[side] = new TFitTopBin(side, this);
    grid_->addWidget(topBin_[side], 1, column);
    TDeviceScreen* screen = nullptr;
    if (circuit == kSdkCircuit) {
        screen = sdkScreens_[side] = new TfQuenta(side, this);
    } else {
        screens_[side] = new TBinauralScreen(side, this);
        screens_[side]->setObjectName(side == kSideRight ? "ScreenR" : "ScreenL");
        screens_[side]->ApplyExpandedPages(Main().ExpandControlsChecked());
        screen = screens_[side];
    }
    auto* caption = new QLabel(QString::fromStdString(LabelText(side == kSideRight ? 57 : 56) +
                                                      ": " + SideProductText(side)),
                               screen);
    caption->setObjectName("lbl_side");
    (new QVBoxLayout(screen))->addWidget(caption);
    grid_->addWidget(screen, 2, column, Qt::AlignTop);
    // Both sides are shown in the binaural view, the current one in the monaural view.
    const bool shown = !state_.MonauralView || state_.CurrentSide == side;
    topBin_[side]->setVisible(!state_.MonauralView);
    screen->setVisible(shown);
}

void TFittingFrm::BuildScreens(int side) {
    for (int s = 0; s < kSides; ++s)
        if (side == 255 || side == s)
            BuildSide(s);
}

void TFittingFrm::AutofitSide() {
    if (state_.CurrentSide < kSides)
        ++autofitCount_[state_.CurrentSide];
}

} // namespace corvane
