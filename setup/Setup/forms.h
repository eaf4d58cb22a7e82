// The installer's windows: the full-screen main window, the licence, destination,
// progress and completion dialogs. Controls carry their form's control names.
#pragma once

#include <QDialog>
#include <QWidget>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTextEdit;

namespace setup {

class Tlicensefrm : public QDialog {
public:
    // text: the licence as plain text.
    Tlicensefrm(const QString& text, const QString& exitCaption, const QString& agreeCaption,
                const QString& disagreeCaption, const QString& continueCaption,
                QWidget* parent = nullptr);

    QTextEdit* memLicense;
    QRadioButton* rbAgree;
    QRadioButton* rbNoAgree;
    QPushButton* btnContinue;
    QPushButton* btnExit;
};

// The typed path is text(); "9999999" when the exit button was used.
class TfrmDest : public QDialog {
public:
    TfrmDest(const QString& caption, const QString& explanation, const QString& proposed,
             const QString& continueCaption, const QString& exitCaption, QWidget* parent = nullptr);
    QString Result() const { return result_; }

    QLabel* lblDestDir;
    QLineEdit* edtDestPath;
    QPushButton* ContinueBtn;
    QPushButton* ExitInstallBtn;

private:
    QString result_ = "9999999";
};

class TfrmDone : public QDialog {
public:
    TfrmDone(const QString& text, const QString& okCaption, QWidget* parent = nullptr);

    QLabel* lblComplete;
    QPushButton* btnOk;
};

// Shown without blocking, above the main window, while files are copied. The bar runs from
// 1 to 30 and starts again at 1.
class TfrmProgress : public QDialog {
public:
    TfrmProgress(const QString& caption, const QString& statusCaption,
                 const QString& completedCaption, const QString& status, QWidget* parent = nullptr);
    void Step();

    QLabel* lblStatusCaption;
    QLabel* lblCompletedCaption;
    QLabel* lblStatus;
    QProgressBar* ProgressBar1;
};

class TmainfrmWindow : public QWidget {
public:
    explicit TmainfrmWindow(QWidget* parent = nullptr);

    QLabel* lblTitlebar;
    QLabel* lblLowerleft;
};

// Plain text of a rich-text (RTF) licence: groups of control data dropped, control words
// removed, \par as a line break, \'hh as a Windows-1252 character.
QString RtfToPlainText(const QByteArray& rtf);

// A plain licence text: UTF-8 when it is valid UTF-8, else Windows-1252 (as Windows editors
// save it).
QString LicenceText(const QByteArray& bytes);

} // namespace setup
