#include "ui/counselingfrm.h"

#include "localise.h"
#include "session.h"
#include "ui/messagedlg.h"

namespace corvane {

// ---------------------------------------------------------------------------------------------
// Counselling page

TCounselingFrm::TCounselingFrm(MainFrmCalls& main, QWidget* parent, ProgramState& state)
    : TPageForm(main, pageCounsel, parent), state_(state) {
    setObjectName("CounselingFrm");
    state_.PageState = pageCounsel;
    state_.Busy = true;
    TranslateControls(this);
    Main().UpdateMainCaption();
}

void TCounselingFrm::FormShow() {
    Choices = state_.Record.Selection;
    if (state_.CurrentSide == kNoSide) {
        auto any = [&](int side) {
            for (std::uint16_t code : Choices[side])
                if (code)
                    return true;
            return false;
        };
        state_.CurrentSide = any(kSideRight) || !any(kSideLeft) ? kSideRight : kSideLeft;
    }
    state_.SnapshotParameters = state_.WorkingParameters;
    state_.SnapshotSelection = state_.Record.Selection;
    if (state_.CurrentSide == kSideLeft)
        btn_LClick();
    else
        btn_RClick();
}

void TCounselingFrm::SelectSide(int side) {
    state_.CurrentSide = static_cast<std::uint8_t>(side);
    Main().PressToolbarButton(side == kSideRight ? 15 : 16);
    state_.Busy = true;
    update();
    state_.Busy = false;
}

void TCounselingFrm::btn_RClick() {
    SelectSide(kSideRight);
}

void TCounselingFrm::btn_LClick() {
    SelectSide(kSideLeft);
}

// The may-change rule of a choice for a side.
bool TCounselingFrm::MayChange(int side) {
    if (state_.Busy)
        return true;
    if (state_.DeviceKind.at(side) == 1) {
        ShowMessageDlg(MessageText(10), mtInformation, mbSetOK);
        return false;
    }
    if (state_.SessionChanged)
        return true;
    StartNewSession(true);
    if (!state_.SessionChanged)
        return false;
    state_.Dirty = true;
    Main().UpdateToolbar();
    return true;
}

void TCounselingFrm::btn_copyClick() {
    const int side = state_.CurrentSide == kSideLeft ? kSideLeft : kSideRight;
    const int other = 1 - side;
    if (!MayChange(other))
        return;
    Choices[other] = Choices[side];
    if (other == kSideRight)
        Main().btn_RcClick();
    else
        Main().btn_LcClick();
}

} // namespace corvane
