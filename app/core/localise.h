// Every caption, hint and message of the fitting program comes from two reference tables by
// numeric code: `label_` (captions) and `errorhin_` (messages and hints), looked up in the data
// module of the program (Tdm::Instance()) for LanguageCode. A missing text never fails: the
// result names the missing code.
//
// The message dialog itself is a Qt dialog (app/core/ui); code without Qt reaches it through
// ShowMessageDlg here, which calls the handler the program installs.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace corvane {

std::string LabelText(std::uint16_t code);
std::string MessageText(std::uint16_t code);

// The "##" line breaks of a stored text: each becomes LF CR, and at most 300 characters after
// a break are kept.
std::string ExpandLineBreaks(std::string text);

// Dialog types.
enum MsgDlgType { mtWarning = 0, mtError = 1, mtInformation = 2, mtConfirmation = 3, mtCustom = 4 };

// Button kinds in their order; a button set has bit k for kind k.
enum MsgDlgBtn {
    mbYes = 0,
    mbNo,
    mbOK,
    mbCancel,
    mbAbort,
    mbRetry,
    mbIgnore,
    mbAll,
    mbNoToAll,
    mbYesToAll,
    mbHelp,
};
constexpr int kButtonKinds = 11;

// The sets the program uses.
constexpr unsigned mbSetOK = 4;
constexpr unsigned mbSetYesNo = 3;
constexpr unsigned mbSetYesNoCancel = 11;
constexpr unsigned mbSetRetryCancel = 40;
constexpr unsigned mbSetAllNoToAllYesToAll = 896;

// Modal results.
enum ModalResult {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
    mrAll = 8,
    mrNoToAll = 9,
    mrYesToAll = 10,
};

struct ButtonKindInfo {
    const char* controlName;
    int modalResult;
    std::uint16_t labelCode;
};
const std::array<ButtonKindInfo, kButtonKinds>& ButtonKinds();

// The buttons that take Return and Escape in a set; -1 when the set has none.
int DefaultButton(unsigned buttons);
int CancelButton(unsigned buttons);

// Dialog captions, filled once by LocaliseDialogCaptions after the tables are open.
struct DialogCaptions {
    std::array<std::string, kButtonKinds> buttons;
    std::array<std::string, 4> titles; // warning, error, information, confirmation
};
void LocaliseDialogCaptions();
const DialogCaptions& DialogCaptionTexts();

// The program's modal message dialog. Without an installed handler (a tool without a window)
// the answer is that of the button that takes Escape, so nothing is done on the user's behalf.
using MessageDlgHandler = std::function<int(const std::string& text, int dlgType, unsigned buttons,
                                            int helpContext, int top, int left)>;
void SetMessageDlgHandler(MessageDlgHandler handler);
int ShowMessageDlg(const std::string& text, int dlgType, unsigned buttons, int helpContext = 0);
int ShowMessageDlgAt(const std::string& text, int dlgType, unsigned buttons, int helpContext,
                     const std::string& helpFile, int top, int left);

} // namespace corvane
