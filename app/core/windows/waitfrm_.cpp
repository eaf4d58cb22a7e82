#include "waitfrm_.h"

#include <QCloseEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "localise.h"

namespace corvane {
namespace {

Twaitfrm* g_waitfrm = nullptr;

} // namespace

Twaitfrm::Twaitfrm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName("waitfrm");
    setAttribute(Qt::WA_DeleteOnClose);
    const QString text = QString::fromStdString(LabelText(471));
    setWindowTitle(text);
    lbl_wait_ = new QLabel(text, this);
    lbl_wait_->setObjectName("lbl_wait");
    lbl_wait_->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 16, 24, 16);
    layout->addWidget(lbl_wait_);
    g_waitfrm = this;
}

Twaitfrm::~Twaitfrm() {
    if (g_waitfrm == this)
        g_waitfrm = nullptr;
}

Twaitfrm* Twaitfrm::Instance() {
    return g_waitfrm;
}

Twaitfrm& Twaitfrm::Use(QWidget* parent) {
    if (!g_waitfrm)
        new Twaitfrm(parent);
    return *g_waitfrm;
}

void Twaitfrm::CloseIfOpen() {
    if (g_waitfrm)
        g_waitfrm->close();
}

void Twaitfrm::closeEvent(QCloseEvent* event) {
    QDialog::closeEvent(event);
    // Deleted later, but the next use must already make a new window.
    if (event->isAccepted() && g_waitfrm == this)
        g_waitfrm = nullptr;
}

} // namespace corvane
