// The splash window `TSplashFrm` shown at start: the `tcds_` picture (data set 0, graphic 1)
// fitted to the window, borderless and on top of the others. A double click on the picture
// closes it; closing deletes it and clears SplashFrm. The main window's timer closes it.
//
// Controls by objectName: the picture "img_splash" (a QLabel; no pixmap when the picture is
// missing or unreadable).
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

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void FitPicture();

    QLabel* img_splash_ = nullptr;
    QPixmap* picture_ = nullptr;
    bool hasPicture_ = false;
};

// The splash window while it exists; cleared when it closes or is deleted.
extern TSplashFrm* SplashFrm;

} // namespace corvane
