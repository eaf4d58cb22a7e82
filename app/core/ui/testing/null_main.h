// The main window as a page sees it, for the tests and benchmarks of single pages: every
// command does nothing, unsaved edits may always be dropped, and the pages that register are
// kept by their page state.
#pragma once

#include <map>

#include "ui/pageform.h"

namespace corvane::test {

class NullMain : public MainFrmCalls {
public:
    void SetSessionChanged() override {}
    void UpdateToolbar() override {}
    void UpdateEditButtons() override {}
    void UpdateSideButtons() override {}
    void UpdateMainCaption() override {}
    void CloseOtherPages() override {}
    void RegisterPage(int pageState, TPageForm* page) override { Registered[pageState] = page; }
    void ReturnFromFind() override {}
    void ShowToolbar(bool) override {}
    bool AskToSave() override { return true; }
    void LocateRememberedSession() override {}
    void btn_addClick() override {}
    void btn_RcClick() override {}
    void btn_LcClick() override {}
    void btn_RClick() override {}
    void btn_LClick() override {}
    void btn_cancelClick(bool) override {}
    void btn_findClick() override {}
    void mnu_expcontrolsClick() override {}
    bool ExpandControlsChecked() const override { return false; }
    void PressToolbarButton(int) override {}
    QWidget* Window() override { return WindowWidget; }

    std::map<int, TPageForm*> Registered;
    // The parent of the page's dialogs; none unless the caller gives one.
    QWidget* WindowWidget = nullptr;
};

} // namespace corvane::test
