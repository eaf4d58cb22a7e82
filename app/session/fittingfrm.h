// The fitting page `TFittingFrm` (PageState 3) as the main window sees it: per side the
// monaural top panel, the binaural top panel with its memory buttons A to D, the binaural
// screen and the SDK screen, built by circuit; the fitting session that holds the devices.
#pragma once

#include <QGridLayout>
#include <QPushButton>
#include <array>

#include "fit_top_panels.h"
#include "fitting_session.h"
#include "screens.h"
#include "ui/pageform.h"

namespace corvane {

class TFittingFrm : public TPageForm {
    Q_OBJECT

public:
    TFittingFrm(MainFrmCalls& main, FittingSession& session, QWidget* parent,
                ProgramState& state = Program());

    // Shows the page: detects the devices (feature switch 19), prepares the sides and builds
    // the screens.
    void FormShow() override;
    // Frees and creates the side's screens and top panels by circuit; 255 for both sides.
    void BuildScreens(int side);
    // Autofits the side given by CurrentSide.
    void AutofitSide();

    FittingSession& Session() const { return session_; }
    TFitTopMono* TopMono() const { return topMono_; }
    TFitTopBin* TopBin(int side) const { return topBin_.at(side); }
    TBinauralScreen* Screen(int side) const { return screens_.at(side); }
    TfQuenta* SdkScreen(int side) const { return sdkScreens_.at(side); }

    // How often each step ran, for the main window's tests.
    int DetectCount() const { return detectCount_; }
    int AutofitCount(int side) const { return autofitCount_.at(side); }

private:
    void BuildSide(int side);

    FittingSession& session_;
    ProgramState& state_;
    QGridLayout* grid_ = nullptr;
    TFitTopMono* topMono_ = nullptr;
    std::array<TFitTopBin*, kSides> topBin_{};
    std::array<TBinauralScreen*, kSides> screens_{};
    std::array<TfQuenta*, kSides> sdkScreens_{};
    int detectCount_ = 0;
    std::array<int, kSides> autofitCount_{};
};

} // namespace corvane
