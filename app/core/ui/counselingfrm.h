// The counselling page `TCounselingFrm` (PageState 1): the device choice of each side.
#pragma once

#include "state.h"
#include "ui/pageform.h"

namespace corvane {

class TCounselingFrm : public TPageForm {
    Q_OBJECT

public:
    TCounselingFrm(MainFrmCalls& main, QWidget* parent, ProgramState& state = Program());

    void FormShow() override;
    void btn_RClick();
    void btn_LClick();
    void btn_copyClick();

    // The page's side choices; the main window copies them into the session record.
    SideSelectionArray Choices{};

private:
    bool MayChange(int side);
    void SelectSide(int side);

    ProgramState& state_;
};

} // namespace corvane
