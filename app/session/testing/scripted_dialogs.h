// A dialog service for tests: every dialog shown is recorded, and the answers come from a
// script in order. When the script has run out the answer is the one of the button that takes
// Escape (Cancel, No or OK), so a test that did not expect a dialog never retries forever.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "localise.h"
#include "session_seams.h"

namespace corvane::test {

class ScriptedDialogs final : public DialogService {
public:
    struct Shown {
        std::string text;
        int type = 0;
        unsigned buttons = 0;
    };

    // Answers of the dialogs to come, in order.
    std::deque<int> Answers;
    std::vector<Shown> Dialogs;
    // Called as each dialog is shown, before it is answered.
    std::function<void(const Shown&)> OnShow;

    int Show(const std::string& text, int dlgType, unsigned buttons) override {
        Dialogs.push_back({text, dlgType, buttons});
        if (OnShow)
            OnShow(Dialogs.back());
        if (!Answers.empty()) {
            const int answer = Answers.front();
            Answers.pop_front();
            return answer;
        }
        if (buttons == mbSetRetryCancel || buttons == mbSetYesNoCancel)
            return mrCancel;
        if (buttons == mbSetYesNo)
            return mrNo;
        return mrOk;
    }

    // The texts shown, in order.
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const Shown& d : Dialogs)
            texts.push_back(d.text);
        return texts;
    }
};

} // namespace corvane::test
