// The program's message dialog `TMessageForm_` (Qt Widgets) and the translation of a form's
// controls by their Tags.
//
// Controls keep their class-library names as objectName: the icon "Image", the text
// "Message" and the buttons "Yes", "No", "OK", "Cancel", "Abort", "Retry", "Ignore", "All",
// "NoToAll", "YesToAll", "Help".
#pragma once

#include <QCloseEvent>
#include <QDialog>
#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace corvane {

class TMessageForm_ : public QDialog {
    Q_OBJECT

public:
    TMessageForm_(const std::string& text, int dlgType, unsigned buttons, int helpContext,
                  QWidget* parent = nullptr);

    int HelpContext() const { return helpContext_; }
    // The modal results of the buttons that take Return and Escape (-1 for none).
    int DefaultResult() const { return defaultResult_; }
    int CancelResult() const { return cancelResult_; }

    // Places the dialog: centred on the screen, or a non-negative top or left taken as given.
    void Place(int top, int left);

    void reject() override;

protected:
    // The window's close button answers as Escape, or Cancel (2) where Escape answers nothing.
    void closeEvent(QCloseEvent* event) override;

private:
    int helpContext_;
    int defaultResult_ = -1;
    int cancelResult_ = -1;
};

// Builds the dialog and runs it modally; returns the modal result of the pressed button.
int ShowQtMessageDlg(const std::string& text, int dlgType, unsigned buttons, int helpContext,
                     int top, int left);
// Makes ShowMessageDlg of the core use the Qt dialog.
void InstallMessageDialog();
// The Help button shows this help context; may be empty.
extern std::function<void(int helpContext)> ShowHelpContext;

// Gives every child control, at every depth, its caption and hint by its Tag (the int
// property "tag"): a positive Tag sets the caption of a label, button, group box or page of a
// tab widget to LabelText(Tag); a non-zero Tag sets the tool tip, when the control's "showHint"
// property is true, to MessageText(Tag + 1000) or, for a negative Tag, MessageText(2000 - Tag). The
// control itself is not translated.
void TranslateControls(QWidget* control);

} // namespace corvane
