// The about box `Taboutfrm`: the application title, the advertising, telephone and rights
// lines and the web and e-mail lines (labels 295 to 299), and a close button (label 199).
// Clicking the web or the e-mail line opens it; only those two links of the box are ever
// opened, and only as http, https or mailto.
//
// Controls by objectName: "lbl_name", "lbl_advert", "lbl_phone", "lbl_rights", "lbl_web",
// "lbl_email" (QLabels; the link lines carry their link as tool tip), "btn_close".
#pragma once

#include <QDialog>
#include <QUrl>
#include <functional>

class QLabel;
class QPushButton;

namespace corvane {

class Taboutfrm : public QDialog {
    Q_OBJECT

public:
    explicit Taboutfrm(QWidget* parent = nullptr);

    // The one about box, created on first use with parent and kept until the program ends
    // (or its parent is deleted).
    static Taboutfrm& Instance(QWidget* parent = nullptr);
    // Refreshes the texts and runs the box modally.
    int ShowModal();

    // Opens the link of one of the box's own lines: "lbl_web" or "lbl_email". Anything else,
    // and a link that is not http, https or mailto, is refused (false) without being opened.
    bool OpenLink(const QString& lineName);

    // Opens an accepted link; QDesktopServices::openUrl unless a test replaces it.
    static std::function<bool(const QUrl&)> UrlOpener;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormShow();

    QLabel* lbl_name_ = nullptr;
    QLabel* lbl_advert_ = nullptr;
    QLabel* lbl_phone_ = nullptr;
    QLabel* lbl_rights_ = nullptr;
    QLabel* lbl_web_ = nullptr;
    QLabel* lbl_email_ = nullptr;
    QPushButton* btn_close_ = nullptr;
};

// The link a line of the about box opens, or an empty URL when that line has none that may be
// opened (not http, https or mailto). Exposed for the box's tests.
QUrl AboutLinkUrl(const QString& hint, bool mail);

} // namespace corvane
