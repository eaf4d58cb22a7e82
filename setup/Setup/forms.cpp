/*
 * Builds the installer's dialogs and main window in code, and turns licence files into the plain
 * text that the licence dialog shows. Captions and texts come in through the constructors, except
 * for the main window, whose labels start empty. The licence, destination and completion dialogs
 * report through accept and reject, and the destination dialog also keeps a result string to be
 * read after it closes. The progress window has no buttons and moves only when Step is called. The
 * two text functions share one Windows-1252 mapping and keep no state between calls.
 */
#include "forms.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStringDecoder>
#include <QTextEdit>
#include <QVBoxLayout>

namespace setup {

Tlicensefrm::Tlicensefrm(const QString& text, const QString& exitCaption,
                         const QString& agreeCaption, const QString& disagreeCaption,
                         const QString& continueCaption, QWidget* parent)
    : QDialog(parent) {
    setObjectName("licensefrm");
    setModal(true);
    resize(640, 480);
    memLicense = new QTextEdit(this);
    memLicense->setObjectName("memLicense");
    memLicense->setReadOnly(true);
    memLicense->setPlainText(text);
    rbAgree = new QRadioButton(agreeCaption, this);
    rbAgree->setObjectName("rbAgree");
    rbNoAgree = new QRadioButton(disagreeCaption, this);
    rbNoAgree->setObjectName("rbNoAgree");
    btnContinue = new QPushButton(continueCaption, this);
    btnContinue->setObjectName("btnContinue");
    btnExit = new QPushButton(exitCaption, this);
    btnExit->setObjectName("btnExit");
    // Both buttons stay off until a choice is made, and from then on exactly one of them is on:
    // continue after agreeing, exit after disagreeing.
    btnContinue->setEnabled(false);
    btnExit->setEnabled(false);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(memLicense);
    layout->addWidget(rbAgree);
    layout->addWidget(rbNoAgree);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnContinue);
    buttons->addWidget(btnExit);
    layout->addLayout(buttons);

    connect(rbAgree, &QRadioButton::toggled, this, [this](bool on) {
        // The radio buttons share a parent and so exclude each other: choosing one also sends
        // toggled(false) from the other. Without this check both handlers would act on one choice,
        // and the last to run would decide which button is enabled.
        if (!on)
            return;
        btnContinue->setEnabled(true);
        btnExit->setEnabled(false);
    });
    connect(rbNoAgree, &QRadioButton::toggled, this, [this](bool on) {
        if (!on)
            return;
        btnContinue->setEnabled(false);
        btnExit->setEnabled(true);
    });
    connect(btnContinue, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnExit, &QPushButton::clicked, this, &QDialog::reject);
}

TfrmDest::TfrmDest(const QString& caption, const QString& explanation, const QString& proposed,
                   const QString& continueCaption, const QString& exitCaption, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName("frmDest");
    setModal(true);
    setMinimumWidth(480);
    setWindowTitle(caption);
    lblDestDir = new QLabel(explanation, this);
    lblDestDir->setObjectName("lblDestDir");
    lblDestDir->setWordWrap(true);
    edtDestPath = new QLineEdit(proposed, this);
    edtDestPath->setObjectName("edtDestPath");
    ContinueBtn = new QPushButton(continueCaption, this);
    ContinueBtn->setObjectName("ContinueBtn");
    // Buttons in a QDialog are auto-default, so Enter in the path field would otherwise press one
    // of them. With this off on both buttons, Enter there only moves the focus.
    ContinueBtn->setAutoDefault(false);
    ExitInstallBtn = new QPushButton(exitCaption, this);
    ExitInstallBtn->setObjectName("ExitInstallBtn");
    ExitInstallBtn->setAutoDefault(false);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblDestDir);
    layout->addWidget(edtDestPath);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ContinueBtn);
    buttons->addWidget(ExitInstallBtn);
    layout->addLayout(buttons);

    // Enter in the path moves on to the continue button; it does not continue by itself.
    connect(edtDestPath, &QLineEdit::returnPressed, this, [this] { ContinueBtn->setFocus(); });
    connect(ContinueBtn, &QPushButton::clicked, this, [this] {
        // The path is stored before accept closes the dialog, exactly as typed: it is not trimmed,
        // and an empty one is passed on too.
        result_ = edtDestPath->text();
        accept();
    });
    connect(ExitInstallBtn, &QPushButton::clicked, this, [this] {
        // This is also the initial value of result_, so leaving the dialog with Escape, which
        // rejects without running this handler, gives the same result as the exit button.
        result_ = "9999999";
        reject();
    });
}

TfrmDone::TfrmDone(const QString& text, const QString& okCaption, QWidget* parent)
    : QDialog(parent) {
    setObjectName("frmDone");
    setModal(true);
    lblComplete = new QLabel(text, this);
    lblComplete->setObjectName("lblComplete");
    lblComplete->setWordWrap(true);
    btnOk = new QPushButton(okCaption, this);
    btnOk->setObjectName("btnOk");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblComplete);
    layout->addWidget(btnOk, 0, Qt::AlignRight);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
}

TfrmProgress::TfrmProgress(const QString& caption, const QString& statusCaption,
                           const QString& completedCaption, const QString& status, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint) {
    setObjectName("frmProgress");
    setWindowTitle(caption);
    lblStatus = new QLabel(status, this);
    lblStatus->setObjectName("lblStatus");
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName("ProgressBar1");
    // Step wraps at the same 30 and restarts at the same 1, so a change to this range must be made
    // there too.
    ProgressBar1->setRange(1, 30);
    ProgressBar1->setValue(1);
    lblStatusCaption = new QLabel(statusCaption, this);
    lblStatusCaption->setObjectName("lblStatusCaption");
    lblCompletedCaption = new QLabel(completedCaption, this);
    lblCompletedCaption->setObjectName("lblCompletedCaption");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblStatusCaption);
    layout->addWidget(lblStatus);
    layout->addWidget(lblCompletedCaption);
    layout->addWidget(ProgressBar1);
}

// Moves the bar on by one and wraps around: 29 goes to 30, and 30 would give 31, so it goes back
// to 1. The bar therefore shows that work goes on, not how much of it is done.
void TfrmProgress::Step() {
    const int next = ProgressBar1->value() + 1;
    ProgressBar1->setValue(next > 30 ? 1 : next);
}

TmainfrmWindow::TmainfrmWindow(QWidget* parent) : QWidget(parent) {
    lblTitlebar = new QLabel(this);
    lblTitlebar->setObjectName("lblTitlebar");
    lblLowerleft = new QLabel(this);
    lblLowerleft->setObjectName("lblLowerleft");
    auto* layout = new QVBoxLayout(this);
    QFont big = lblTitlebar->font();
    big.setPointSize(big.pointSize() * 2);
    lblTitlebar->setFont(big);
    layout->addWidget(lblTitlebar, 0, Qt::AlignTop | Qt::AlignLeft);
    // The stretch takes up the free height between the labels, which keeps one at the top left and
    // the other at the bottom left at any window size.
    layout->addStretch();
    layout->addWidget(lblLowerleft, 0, Qt::AlignBottom | Qt::AlignLeft);
}

namespace {

// Windows-1252 differs from Latin-1 only in 0x80-0x9f; its five unassigned codes stay.
QChar Windows1252(uchar c) {
    static constexpr char16_t k80[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    // The table covers just 0x80 to 0x9F: 0x80 takes entry 0 (0x20AC) and 0x9F takes entry 31
    // (0x0178). Other bytes are their own code point, so 0xE9 becomes U+00E9. Callers cast to
    // uchar first, because a plain char may be negative from 0x80 up.
    return c >= 0x80 && c < 0xA0 ? QChar(k80[c - 0x80]) : QChar(c);
}

} // namespace

QString LicenceText(const QByteArray& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(bytes);
    // The error flag is known only after decoding. One bad sequence, such as 0xE9 followed by a
    // plain letter, discards the whole UTF-8 result, and every byte is then read again as
    // Windows-1252, so the two encodings are not mixed in one text.
    if (!utf8.hasError())
        return text;
    QString out;
    out.reserve(bytes.size());
    for (const char c : bytes)
        out += Windows1252(static_cast<uchar>(c));
    return out;
}

// Reads the bytes once, with depth counting the open groups and skipDepth holding the depth of the
// group being dropped, or -1. For {\rtf1{\fonttbl{\f0 Arial;}}Hi\par} the font table sets
// skipDepth to 2, the font inside it is passed over at depth 3, and the brace that closes depth 2
// sets it back to -1. "Hi" and a line break remain.
QString RtfToPlainText(const QByteArray& rtf) {
    QString out;
    int depth = 0;
    int skipDepth = -1; // inside a group of control data ({\* ...}, fonts, colours)
    for (qsizetype i = 0; i < rtf.size(); ++i) {
        const char c = rtf[i];
        if (c == '{') {
            ++depth;
            continue;
        }
        if (c == '}') {
            // The test must come before the decrement, because skipDepth was noted inside the
            // group. Done afterwards, closing a nested group at depth 3 would already match a
            // skipDepth of 2 and let control data through.
            if (depth == skipDepth)
                skipDepth = -1;
            --depth;
            continue;
        }
        if (c == '\\') {
            if (i + 1 >= rtf.size())
                break;
            const char n = rtf[i + 1];
            // Escaped braces and backslashes are text, so they are taken here and do not change
            // depth.
            if (n == '\\' || n == '{' || n == '}') {
                if (skipDepth < 0)
                    out += QChar(n);
                ++i;
                continue;
            }
            if (n == '*') {
                // Only the outermost dropped group is noted. Overwriting it with a nested one
                // would end the skipping when the inner group closes.
                if (skipDepth < 0)
                    skipDepth = depth;
                ++i;
                continue;
            }
            // Both hex digits must lie within the data. \'e9 gives 233; adding 3 here and 1 in the
            // loop then passes all four characters, which are also dropped when the digits are not
            // valid hex.
            if (n == '\'' && i + 3 < rtf.size()) {
                bool ok = false;
                const int code = rtf.mid(i + 2, 2).toInt(&ok, 16);
                if (ok && skipDepth < 0)
                    out += Windows1252(static_cast<uchar>(code));
                i += 3;
                continue;
            }
            qsizetype j = i + 1;
            QByteArray word;
            while (j < rtf.size() &&
                   ((rtf[j] >= 'a' && rtf[j] <= 'z') || (rtf[j] >= 'A' && rtf[j] <= 'Z')))
                word += rtf[j++];
            // The number after a control word is passed over without being read, so \par and \par0
            // have the same effect.
            while (j < rtf.size() && (rtf[j] == '-' || (rtf[j] >= '0' && rtf[j] <= '9')))
                ++j;
            // A single space ends the control word and is not text. A second one is kept, so "\tab
            // x" gives a tab, one space and x.
            if (j < rtf.size() && rtf[j] == ' ')
                ++j;
            if ((word == "fonttbl" || word == "colortbl" || word == "stylesheet" ||
                 word == "info") &&
                skipDepth < 0)
                skipDepth = depth;
            if (skipDepth < 0 && (word == "par" || word == "line"))
                out += '\n';
            if (skipDepth < 0 && word == "tab")
                out += '\t';
            // j is already on the first character after the control word, and the loop's own
            // increment brings i there. Words not handled above leave nothing in the output.
            i = j - 1;
            continue;
        }
        // Line ends in the file are only layout in RTF; breaks in the text come from \par and
        // \line.
        if (c == '\r' || c == '\n')
            continue;
        if (skipDepth < 0)
            out += Windows1252(static_cast<uchar>(c));
    }
    return out;
}

} // namespace setup
