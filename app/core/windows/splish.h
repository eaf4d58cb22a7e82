// The splash window `TSplashFrm` shown at start: the `tcds_` picture (data set 0, graphic 1)
// fitted to the window, borderless and on top of the others. A double click on the picture
// closes it; closing deletes it and clears SplashFrm. The main window's timer closes it.
//
// Over the picture stand the program's name (the application title) and its version; the
// window is centred over the main window (over the screen while that is not shown).
//
// Controls by objectName: the picture "img_splash" (a QLabel; no pixmap when the picture is
// missing or unreadable, and then a plain field of the picture's colours shows), the name
// "lbl_title" and the version "lbl_version".
#pragma once

#include <QDialog>

class QLabel;

namespace corvane {

class TSplashFrm : public QDialog {
    Q_OBJECT

public:
    explicit TSplashFrm(QWidget* parent = nullptr);
    ~TSplashFrm() override;

    // True when the picture was found and shown.
    bool HasPicture() const { return hasPicture_; }

    // Centres the window over its parent window, or over the screen.
    void Centre();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void FitPicture();

    QLabel* img_splash_ = nullptr;
    QLabel* lbl_title_ = nullptr;
    QLabel* lbl_version_ = nullptr;
    QPixmap* picture_ = nullptr;
    bool hasPicture_ = false;
};

// The splash window while it exists; cleared when it closes or is deleted.
extern TSplashFrm* SplashFrm;

} // namespace corvane
