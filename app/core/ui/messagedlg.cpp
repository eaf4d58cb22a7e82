/*
 * Builds and runs modal message boxes sized from their text, font and button set, and separately
 * fills tagged widgets with localised text. ShowQtMessageDlg constructs the form, places it and
 * returns the modal result that a button, Escape or closing the window passed to done();
 * InstallMessageDialog registers that path as the message handler. While a TypedOnGuard exists, a
 * newly built dialog keeps focus off its buttons and hands printable keys to the current guard,
 * and TypeText can send text to a widget as key events. The constructor decides this once, so the
 * guard must exist before the dialog does.
 */
#include "ui/messagedlg.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QStyle>
#include <QTabWidget>
#include <QVariant>
#include <algorithm>
#include <map>

#include "localise.h"
#include "state.h"
#include "ui/uiutilities.h"

namespace corvane {

// Run by the Help button with the dialog's help context. While it is empty, that button does
// nothing.
std::function<void(int)> ShowHelpContext;

namespace {

// The innermost living guard, or null; outer guards are reached through each guard's previous_.
TypedOnGuard* g_typedOn = nullptr;

// Caption widths (plus 8 pixels) by button kind, measured once for the program's life.
std::map<int, int>& CaptionWidths() {
    static std::map<int, int> widths;
    return widths;
}

QStyle::StandardPixmap IconOf(int dlgType) {
    switch (dlgType) {
    case mtWarning:
        return QStyle::SP_MessageBoxWarning;
    case mtError:
        return QStyle::SP_MessageBoxCritical;
    case mtInformation:
        return QStyle::SP_MessageBoxInformation;
    default:
        return QStyle::SP_MessageBoxQuestion;
    }
}

// A text set in DialogCaptionTexts wins; an empty one falls back to the label code of the button
// kind.
QString Caption(int kind) {
    const std::string& localised = DialogCaptionTexts().buttons[kind];
    return QString::fromStdString(localised.empty() ? LabelText(ButtonKinds()[kind].labelCode)
                                                    : localised);
}

} // namespace

TMessageForm_::TMessageForm_(const std::string& text, int dlgType, unsigned buttons,
                             int helpContext, QWidget* parent)
    : QDialog(parent), helpContext_(helpContext), guarded_(TypedOnGuard::Current() != nullptr) {
    setObjectName("TMessageForm_");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setLayoutDirection(QApplication::layoutDirection());
    const QFontMetrics fm(font());
    // Sizes are in dialog units: four to an average character width, eight to a character height.
    // With an average width of 6 and a height of 13, dx(50) is 75 pixels and dy(14) is 22, as the
    // integer division drops the rest.
    const int avgWidth =
        fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 52;
    const int avgHeight = fm.height();
    auto dx = [avgWidth](int v) { return v * avgWidth / 4; };
    auto dy = [avgHeight](int v) { return v * avgHeight / 8; };
    const int hMargin = dx(8), vMargin = dy(8), hSpacing = dx(10), vSpacing = dy(10);
    const int buttonSpacing = dx(4), buttonHeight = dy(14);
    int buttonWidth = dx(50);
    int buttonCount = 0;
    for (int kind = 0; kind < kButtonKinds; ++kind) {
        if (!(buttons & (1u << kind)))
            continue;
        ++buttonCount;
        // The entry goes in as 0 and is measured only when new, so later dialogs reuse the stored
        // width.
        auto [it, fresh] = CaptionWidths().try_emplace(kind, 0);
        if (fresh)
            it->second = fm.horizontalAdvance(Caption(kind)) + 8;
        // All buttons share the width of the widest caption, but never less than dx(50).
        buttonWidth = std::max(buttonWidth, it->second);
    }

    const QString message = QString::fromStdString(text);
    const QScreen* screen = QApplication::primaryScreen();
    const QRect screenRect = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
    // The text wraps at half the screen width; the height of 0 is only a start, as the returned
    // rectangle grows to fit the lines.
    QRect textRect = fm.boundingRect(QRect(0, 0, screenRect.width() / 2, 0),
                                     Qt::TextWordWrap | Qt::TextExpandTabs, message);
    const bool hasIcon = dlgType != mtCustom;
    int iconPart = 0;
    if (hasIcon) {
        iconPart = 32 + hSpacing;
        // A one-line message still leaves room for the 32-pixel icon.
        textRect.setHeight(std::max(textRect.height(), 32));
    }
    // Three buttons of 75 with gaps of 6 need 3 * 75 + 2 * 6 = 237 pixels. The max keeps an empty
    // set from counting a negative gap.
    const int buttonsWidth =
        buttonCount * buttonWidth + std::max(0, buttonCount - 1) * buttonSpacing;
    const int clientWidth = std::max(iconPart + textRect.width(), buttonsWidth) + 2 * hMargin;
    const int clientHeight = textRect.height() + vSpacing + buttonHeight + 2 * vMargin;
    setFixedSize(clientWidth, clientHeight);

    // The range check also protects the index into titles; types outside it, such as mtCustom,
    // show the application title.
    if (dlgType >= mtWarning && dlgType <= mtConfirmation) {
        const std::string& title = DialogCaptionTexts().titles[dlgType];
        setWindowTitle(QString::fromStdString(
            title.empty() ? LabelText(static_cast<std::uint16_t>(69 + dlgType)) : title));
    } else {
        setWindowTitle(QString::fromStdString(Program().ApplicationTitle));
    }
    if (hasIcon) {
        auto* image = new QLabel(this);
        image->setObjectName("Image");
        image->setPixmap(style()->standardIcon(IconOf(dlgType)).pixmap(32, 32));
        image->setGeometry(hMargin, vMargin, 32, 32);
    }
    auto* label = new QLabel(message, this);
    label->setObjectName("Message");
    label->setWordWrap(true);
    label->setGeometry(hMargin + iconPart, vMargin, textRect.width(), textRect.height());

    // Both calls give a negative kind when the set has no such button, which is tested before
    // ButtonKinds() is indexed below.
    const int defaultKind = DefaultButton(buttons);
    const int cancelKind = CancelButton(buttons);
    int x = (clientWidth - buttonsWidth) / 2;
    const int y = textRect.height() + vSpacing + vMargin;
    for (int kind = 0; kind < kButtonKinds; ++kind) {
        if (!(buttons & (1u << kind)))
            continue;
        const ButtonKindInfo& info = ButtonKinds()[kind];
        auto* button = new QPushButton(Caption(kind), this);
        button->setObjectName(info.controlName);
        button->setProperty("modalResult", info.modalResult);
        button->setGeometry(x, y, buttonWidth, buttonHeight);
        // Without this, a focused button would take over as default, and Return would no longer go
        // to the one chosen here.
        button->setAutoDefault(false);
        x += buttonWidth + buttonSpacing;
        if (guarded_) {
            button->setFocusPolicy(Qt::NoFocus);
        } else if (kind == defaultKind) {
            button->setDefault(true);
            button->setFocus();
        }
        // Help has no done() call, so the dialog stays open after it.
        if (kind == mbHelp) {
            connect(button, &QPushButton::clicked, this, [this] {
                if (ShowHelpContext)
                    ShowHelpContext(helpContext_);
            });
        } else {
            const int result = info.modalResult;
            connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
        }
    }
    if (guarded_)
        setFocusPolicy(Qt::StrongFocus); // the typing lands on the dialog, not on a button
    // -1 means no result: a guarded dialog has no default answer even when its set has a default
    // button.
    defaultResult_ = defaultKind < 0 || guarded_ ? -1 : ButtonKinds()[defaultKind].modalResult;
    cancelResult_ = cancelKind < 0 ? -1 : ButtonKinds()[cancelKind].modalResult;
    Place(-1, -1);
}

// A negative coordinate centres that axis alone: a dialog 400 wide on a 1920 screen gets x = 960 -
// 200 = 760.
void TMessageForm_::Place(int top, int left) {
    const QScreen* screen = QApplication::primaryScreen();
    const QRect s = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
    const int x = left >= 0 ? left : s.width() / 2 - width() / 2;
    const int y = top >= 0 ? top : s.height() / 2 - height() / 2;
    move(x, y);
}

void TMessageForm_::reject() {
    // Escape answers as the cancel button; a set without one ignores it.
    if (cancelResult_ >= 0)
        done(cancelResult_);
}

void TMessageForm_::keyPressEvent(QKeyEvent* event) {
    // Escape goes to QDialog even when guarded, and from there to reject().
    if (!guarded_ || event->key() == Qt::Key_Escape) {
        QDialog::keyPressEvent(event);
        return;
    }
    const QString text = event->text();
    // Control characters fail isPrint(), and Alt combinations are left out because they are
    // commands, not typing.
    if (!text.isEmpty() && text.at(0).isPrint() && !(event->modifiers() & Qt::AltModifier))
        if (TypedOnGuard* guard = TypedOnGuard::Current())
            guard->Add(text);
    event->accept(); // Return, Enter and Space answer nothing here
}

// QDialog's own handler would go through reject(), which leaves a set without a cancel button
// open.
void TMessageForm_::closeEvent(QCloseEvent* event) {
    // Closing the window answers as Escape does; a set without a cancel button still closes,
    // with Cancel (2), so the user is never held in the dialog.
    done(cancelResult_ >= 0 ? cancelResult_ : static_cast<int>(mrCancel));
    event->accept();
}

// Guards nest as a stack, each remembering the one it covers.
TypedOnGuard::TypedOnGuard() : previous_(g_typedOn) {
    g_typedOn = this;
}

// Guards must end in reverse order of creation; otherwise g_typedOn could be set back to one
// already destroyed.
TypedOnGuard::~TypedOnGuard() {
    g_typedOn = previous_;
}

TypedOnGuard* TypedOnGuard::Current() {
    return g_typedOn;
}

// Each character travels in the event's text, with no real key code. Events are handled before
// sendEvent returns, so edit must outlive the whole loop; null sends nothing.
void TypedOnGuard::TypeText(QWidget* edit, const QString& text) {
    for (const QChar c : text) {
        if (!edit)
            return;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(edit, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(edit, &release);
    }
}

int ShowQtMessageDlg(const std::string& text, int dlgType, unsigned buttons, int helpContext,
                     int top, int left) {
    TMessageForm_ dialog(text, dlgType, buttons, helpContext);
    dialog.Place(top, left);
    return dialog.exec();
}

void InstallMessageDialog() {
    SetMessageDlgHandler(
        [](const std::string& text, int dlgType, unsigned buttons, int helpContext, int top,
           int left) { return ShowQtMessageDlg(text, dlgType, buttons, helpContext, top, left); });
}

// Walks the descendants depth first; control's own caption and hint are left alone, and null is
// ignored.
void TranslateControls(QWidget* control) {
    if (!control)
        return;
    for (QObject* child : control->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (!w)
            continue;
        // A widget without the property reads as 0: it gets no caption or hint, but its children
        // are still visited.
        const int tag = w->property("tag").toInt();
        if (tag > 0) {
            const QString caption =
                QString::fromStdString(LabelText(static_cast<std::uint16_t>(tag)));
            // A label marks an accelerator only for the control it names.
            if (auto* label = qobject_cast<QLabel*>(w))
                label->setText(label->buddy() ? caption : PlainCaption(caption));
            else if (auto* button = qobject_cast<QAbstractButton*>(w))
                button->setText(caption);
            else if (auto* group = qobject_cast<QGroupBox*>(w))
                group->setTitle(caption);
            // A page of a page control carries its caption on the tab.
            if (auto* stack = qobject_cast<QStackedWidget*>(w->parentWidget()))
                if (auto* tabs = qobject_cast<QTabWidget*>(stack->parentWidget()))
                    if (const int i = tabs->indexOf(w); i >= 0)
                        tabs->setTabText(i, caption);
        }
        // Negative tags give a hint without a caption. Tag 12 takes message 1012 and tag -12 takes
        // 2012; a code that does not fit 16 bits is skipped rather than cut to another message's
        // number.
        if (tag != 0 && w->property("showHint").toBool()) {
            const int code = tag > 0 ? tag + 1000 : 2000 - tag;
            if (code >= 0 && code <= 0xFFFF)
                w->setToolTip(
                    QString::fromStdString(MessageText(static_cast<std::uint16_t>(code))));
        }
        TranslateControls(w);
    }
}

} // namespace corvane
