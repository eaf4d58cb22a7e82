// Message boxes and modal dialogs of the installer and the uninstaller. Tests answer them
// through the handlers instead of a person.
#pragma once

#include <functional>
#include <string>

class QDialog;

namespace setup {

enum class MessageKind { Information, Warning, Error, Question };

// A question is answered Yes (true) or No (false); other kinds only report.
using MessageHandler = std::function<bool(MessageKind kind, const std::string& text)>;
void SetMessageHandler(MessageHandler handler);
bool ShowMessage(MessageKind kind, const std::string& text, const std::string& caption = {});

// Called inside the dialog's own event loop, once it is open, so a handler can fill in
// fields and press buttons as a person would.
using ModalHandler = std::function<void(QDialog& dialog)>;
void SetModalHandler(ModalHandler handler);
int ExecModal(QDialog& dialog);

// Lets the window repaint and take input during a long step.
void PumpEvents();

} // namespace setup
