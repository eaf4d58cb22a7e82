// The program's message dialog `TMessageForm_` (Qt Widgets) and the translation of a form's
// controls by their Tags.
//
// Controls keep their class-library names as objectName: the icon "Image", the text
// "Message" and the buttons "Yes", "No", "OK", "Cancel", "Abort", "Retry", "Ignore", "All",
// "NoToAll", "YesToAll", "Help".
#pragma once

#include <QCloseEvent>
#include <QDialog>
#include <QString>
#include <functional>
#include <memory>
#include <string>

class QKeyEvent;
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
    // In a question raised by typing, printable keys are kept for the caller and answer
    // nothing.
    void keyPressEvent(QKeyEvent* event) override;
    // The window's close button answers as Escape, or Cancel (2) where Escape answers nothing.
    void closeEvent(QCloseEvent* event) override;

private:
    int helpContext_;
    bool guarded_ = false;
    int defaultResult_ = -1;
    int cancelResult_ = -1;
};

// While one lives, the message dialogs built are questions that the user's own typing raised:
// their buttons take no keyboard focus and none answers Return, so keys typed on cannot answer
// by accident (a click, Alt with the underlined letter or Escape does). The printable text
// typed into such a question is kept here, so that the caller can apply it when the answer lets
// the edit go on. Guards nest; the innermost one keeps the text.
class TypedOnGuard {
public:
    TypedOnGuard();
    ~TypedOnGuard();
    TypedOnGuard(const TypedOnGuard&) = delete;
    TypedOnGuard& operator=(const TypedOnGuard&) = delete;

    static TypedOnGuard* Current();
    const QString& Typed() const { return typed_; }
    void Add(const QString& text) { typed_ += text; }
    // Gives the kept text to `edit` as typed keys (its mask, validator and length apply).
    void TypeInto(QWidget* edit) const { TypeText(edit, typed_); }
    static void TypeText(QWidget* edit, const QString& text);

private:
    TypedOnGuard* previous_;
    QString typed_;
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
