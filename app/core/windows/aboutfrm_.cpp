/*
 * Builds the about box in code, refills its texts from the label table each time it is shown, and
 * opens its web or mail line on a left click. A click goes from eventFilter to OpenLink, which has
 * AboutLinkUrl check the line's tool tip and hands an accepted address to UrlOpener. The tool tips
 * are thus the source of the links, not just hints, and FormShow must have filled them first.
 */
#include "aboutfrm_.h"

#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "localise.h"
#include "state.h"

namespace corvane {

std::function<bool(const QUrl&)> Taboutfrm::UrlOpener = [](const QUrl& url) {
    return QDesktopServices::openUrl(url);
};

namespace {

QString Label(std::uint16_t code) {
    return QString::fromStdString(LabelText(code));
}

QLabel* Line(const char* name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    // Without this QLabel guesses the format, and a label text that looks like markup would be
    // rendered as such.
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

QUrl AboutLinkUrl(const QString& hint, bool mail) {
    const QString text = hint.trimmed();
    if (text.isEmpty())
        return {};
    if (mail) {
        // Strict parsing reports malformed text as invalid instead of repairing it. A tool tip of
        // just "mailto:", left by an empty label, has no path and is refused.
        const QUrl url(text, QUrl::StrictMode);
        // A bare address only: a query could add recipients, bodies or attachments.
        if (!url.isValid() || url.scheme() != "mailto" || url.path().isEmpty() ||
            !url.path().contains('@') || url.hasQuery() || url.hasFragment())
            return {};
        return url;
    }
    // The table keeps the web address as typed ("www.example.com"); a missing scheme is http.
    const QUrl url = QUrl::fromUserInput(text);
    // fromUserInput can also yield other schemes, such as file for an absolute path, so the scheme
    // is checked on its result and not on the typed text.
    if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https") ||
        url.host().isEmpty())
        return {};
    return url;
}

Taboutfrm::Taboutfrm(QWidget* parent) : QDialog(parent) {
    setObjectName("aboutfrm");
    lbl_name_ = Line("lbl_name", this);
    QFont big = lbl_name_->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.4);
    lbl_name_->setFont(big);
    lbl_advert_ = Line("lbl_advert", this);
    lbl_phone_ = Line("lbl_phone", this);
    lbl_rights_ = Line("lbl_rights", this);
    lbl_web_ = Line("lbl_web", this);
    lbl_email_ = Line("lbl_email", this);
    for (QLabel* link : {lbl_web_, lbl_email_}) {
        link->setCursor(Qt::PointingHandCursor);
        QFont f = link->font();
        f.setUnderline(true);
        link->setFont(f);
        link->setStyleSheet("color: blue");
        // QLabel has no clicked signal, so the dialog watches the mouse events of the two link
        // lines itself.
        link->installEventFilter(this);
    }
    btn_close_ = new QPushButton(this);
    btn_close_->setObjectName("btn_close");
    btn_close_->setDefault(true);
    connect(btn_close_, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    for (QLabel* l : {lbl_name_, lbl_advert_, lbl_phone_, lbl_rights_, lbl_web_, lbl_email_})
        layout->addWidget(l);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btn_close_);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    // Must come last, because it writes to every label and to the button.
    FormShow();
}

Taboutfrm& Taboutfrm::Instance(QWidget* parent) {
    // QPointer turns null when a parent deletes the box, so the next call makes a new one instead
    // of returning a dangling reference. The parent argument counts only in a call that creates
    // the box.
    static QPointer<Taboutfrm> box;
    if (!box)
        box = new Taboutfrm(parent);
    return *box;
}

int Taboutfrm::ShowModal() {
    FormShow();
    return exec();
}

// Covers the box being shown by other means than ShowModal; after ShowModal it just sets the texts
// again.
void Taboutfrm::showEvent(QShowEvent* event) {
    FormShow();
    QDialog::showEvent(event);
}

void Taboutfrm::FormShow() {
    const QString title = QString::fromStdString(Program().ApplicationTitle);
    setWindowTitle(title);
    lbl_name_->setText(title);
    lbl_advert_->setText(Label(295));
    lbl_phone_->setText(Label(296));
    lbl_rights_->setText(Label(297));
    lbl_web_->setText(Label(298));
    lbl_email_->setText(Label(299));
    lbl_web_->setToolTip(Label(298));
    // The prefix is required: AboutLinkUrl refuses a mail link without the mailto scheme.
    lbl_email_->setToolTip("mailto:" + Label(299));
    btn_close_->setText(Label(199));
}

bool Taboutfrm::OpenLink(const QString& lineName) {
    QUrl url;
    if (lineName == lbl_web_->objectName())
        url = AboutLinkUrl(lbl_web_->toolTip(), false);
    else if (lineName == lbl_email_->objectName())
        url = AboutLinkUrl(lbl_email_->toolTip(), true);
    // An unknown line name leaves the URL empty and ends here, just like a refused link.
    if (url.isEmpty() || !UrlOpener)
        return false;
    return UrlOpener(url);
}

bool Taboutfrm::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == lbl_web_ || watched == lbl_email_) &&
        event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        OpenLink(watched->objectName());
        // The release counts as handled even when the link was refused; other events take the
        // normal route.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace corvane
