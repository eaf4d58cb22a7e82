/*
 * Shows message boxes and modal dialogs, or lets a stored handler answer them. The two handlers
 * sit in function-local statics, and setting an empty one brings back the plain behaviour. A
 * message handler replaces the box altogether, while a modal handler works on the real dialog,
 * which is still opened and whose result is returned.
 */
#include "dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

namespace setup {

namespace {
MessageHandler& Messages() {
    static MessageHandler handler;
    return handler;
}
ModalHandler& Modals() {
    static ModalHandler handler;
    return handler;
}
} // namespace

void SetMessageHandler(MessageHandler handler) {
    Messages() = std::move(handler);
}

bool ShowMessage(MessageKind kind, const std::string& text, const std::string& caption) {
    if (Messages())
        return Messages()(kind, text);
    const QString t = QString::fromStdString(text);
    const QString c =
        caption.empty() ? QApplication::applicationName() : QString::fromStdString(caption);
    switch (kind) {
    case MessageKind::Information:
        QMessageBox::information(nullptr, c, t);
        return true;
    case MessageKind::Warning:
        QMessageBox::warning(nullptr, c, t);
        return true;
    case MessageKind::Error:
        QMessageBox::critical(nullptr, c, t);
        return true;
    case MessageKind::Question:
        return QMessageBox::question(nullptr, c, t, QMessageBox::Yes | QMessageBox::No) ==
               QMessageBox::Yes;
    }
    return false;
}

void SetModalHandler(ModalHandler handler) {
    Modals() = std::move(handler);
}

int ExecModal(QDialog& dialog) {
    if (Modals()) {
        QPointer<QDialog> guard(&dialog);
        // Queued before exec, the zero timer fires once the dialog's event loop runs. The guard
        // and the second look at Modals() cover a dialog or handler gone by then.
        QTimer::singleShot(0, &dialog, [guard] {
            if (guard && Modals())
                Modals()(*guard);
        });
    }
    return dialog.exec();
}

void PumpEvents() {
    QApplication::processEvents();
}

} // namespace setup
