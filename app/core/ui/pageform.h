// The pages of the main window and what a page may call back on it.
//
// A page form is a child of the main window, created when its page is shown and freed when
// another page replaces it (CloseOtherPages). Each page enters itself in the main window's
// page registry at its PageState index when it is created; the entry clears itself when the
// page is freed.
#pragma once

#include <QPointer>
#include <QWidget>

namespace corvane {

class TPageForm;

// The operations of the main window that pages, the fitting window and the order pages call
// as if its buttons were pressed.
class MainFrmCalls {
public:
    virtual ~MainFrmCalls() = default;

    virtual void SetSessionChanged() = 0;
    virtual void UpdateToolbar() = 0;
    virtual void UpdateEditButtons() = 0;
    virtual void UpdateSideButtons() = 0;
    virtual void UpdateMainCaption() = 0;
    virtual void CloseOtherPages() = 0;
    // Called by a page form in its creation handler.
    virtual void RegisterPage(int pageState, TPageForm* page) = 0;
    // Called by the find page when it closes.
    virtual void ReturnFromFind() = 0;
    virtual void ShowToolbar(bool visible) = 0;
    // Asks whether to save unsaved edits; false when the user stays.
    virtual bool AskToSave() = 0;
    virtual void LocateRememberedSession() = 0;
    // The side-selection commands of the toolbar.
    virtual void btn_addClick() = 0;
    virtual void btn_RcClick() = 0;
    virtual void btn_LcClick() = 0;
    virtual void btn_RClick() = 0;
    virtual void btn_LClick() = 0;
    virtual void btn_cancelClick(bool byUser) = 0;
    virtual void btn_findClick() = 0;
    virtual void mnu_expcontrolsClick() = 0;
    // The account set-up command (the work-order pages open it when no professional exists).
    virtual void btn_setupClick() {}
    virtual bool ExpandControlsChecked() const = 0;
    // Gives the skinned controls of a component the skin of a side.
    virtual void ApplySideSkin(QWidget*, int) {}
    // Presses (checks) a toolbar button of the table without running its command.
    virtual void PressToolbarButton(int index) = 0;
    // The main window as the parent of pages and dialogs.
    virtual QWidget* Window() = 0;
};

class TPageForm : public QWidget {
    Q_OBJECT

public:
    // Registers the page at pageState (a value of PageStates; the find page has none, -1).
    TPageForm(MainFrmCalls& main, int pageState, QWidget* parent);
    ~TPageForm() override;

    int PageIndex() const { return pageState_; }
    MainFrmCalls& Main() const { return main_; }

    // Reloads the page each time it is shown.
    virtual void FormShow() {}
    // Closing: pending edits are posted and the page is freed by its owner.
    virtual void FormClose() {}

private:
    MainFrmCalls& main_;
    int pageState_;
};

} // namespace corvane
