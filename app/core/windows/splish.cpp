/*
 * Shows a frameless start window with a picture from the data module, or a painted colour field
 * when there is none. The constructor loads the picture once, chooses the window size from it and
 * lays out the labels; `FitPicture` repeats the layout on each resize and `Centre` places the
 * window on each show. The global `SplashFrm` is set on construction and cleared on close or
 * destruction, whichever comes first.
 */
#include "splish.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <exception>

#include "datamodule.h"

namespace corvane {

TSplashFrm* SplashFrm = nullptr;

namespace {

constexpr std::int32_t kSplashGraphic = 1;

// The splash picture of the data module's `tcds_` table; a null pixmap when it is missing or
// not a PNG picture.
QPixmap SplashPicture() {
    QPixmap picture;
    Tdm* dm = Tdm::Instance();
    if (!dm || !dm->tcds_.Active())
        return picture;
    try {
        dataset::Dataset& t = dm->tcds_;
        // The index fields must stand in the order of the key values below: data set number, then
        // graphic number.
        t.SetIndexFieldNames("clientidno;graphicidno");
        if (!t.FindKey({Program().DataSetNumber, kSplashGraphic}))
            return picture;
        const dataset::Bytes png = t.FieldByName("image").AsBytes();
        if (!png.empty())
            picture.loadFromData(png.data(), static_cast<uint>(png.size()), "PNG");
    } catch (const std::exception&) {
        // A failure in the table costs only the picture, not the start of the program.
        return QPixmap();
    }
    return picture;
}

} // namespace

TSplashFrm::TSplashFrm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName("SplashFrm");
    setAttribute(Qt::WA_DeleteOnClose);
    SplashFrm = this;

    img_splash_ = new QLabel(this);
    img_splash_->setObjectName("img_splash");
    img_splash_->setAlignment(Qt::AlignCenter);
    // A plain label does not report double clicks, so the window watches its events in
    // `eventFilter`.
    img_splash_->installEventFilter(this);

    const ProgramState& state = Program();
    lbl_title_ = new QLabel(QString::fromStdString(state.ApplicationTitle), this);
    lbl_title_->setObjectName("lbl_title");
    lbl_version_ = new QLabel(this);
    lbl_version_->setObjectName("lbl_version");
    if (!state.FileVersion.empty())
        lbl_version_->setText("Version " + QString::fromStdString(state.FileVersion));
    for (QLabel* text : {lbl_title_, lbl_version_}) {
        text->setAlignment(Qt::AlignCenter);
        // The two texts lie over the picture. Letting the mouse through them makes a double click
        // on the name reach the picture and close the window too.
        text->setAttribute(Qt::WA_TransparentForMouseEvents);
        text->setStyleSheet("color: white; background: transparent;");
    }
    QFont big = lbl_title_->font();
    big.setPointSizeF(big.pointSizeF() * 1.8);
    big.setBold(true);
    lbl_title_->setFont(big);

    const QPixmap picture = SplashPicture();
    hasPicture_ = !picture.isNull();
    QSize size(600, 340);
    if (hasPicture_) {
        picture_ = new QPixmap(picture);
        size = picture.size();
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            // A picture larger than two thirds of the free screen is shrunk with its proportions
            // kept. On a free area of 1920 x 1080 the limit is 1280 x 720, so a 1600 x 1000
            // picture gives a window of 1152 x 720. Smaller pictures keep their size.
            const QSize most = screen->availableGeometry().size() * 2 / 3;
            if (size.width() > most.width() || size.height() > most.height())
                size.scale(most, Qt::KeepAspectRatio);
        }
    }
    resize(size);
    // Qt holds back the resize event of a hidden window until it is shown, so the first layout is
    // done directly.
    FitPicture();
}

TSplashFrm::~TSplashFrm() {
    delete picture_;
    // The comparison keeps the pointer to a newer splash window from being cleared by an older
    // one.
    if (SplashFrm == this)
        SplashFrm = nullptr;
}

void TSplashFrm::closeEvent(QCloseEvent* event) {
    // Deletion on close is deferred to the event loop, so the pointer is cleared now and nobody
    // finds a closed window through it.
    if (SplashFrm == this)
        SplashFrm = nullptr;
    QDialog::closeEvent(event);
}

bool TSplashFrm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == img_splash_ && event->type() == QEvent::MouseButtonDblClick) {
        close();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TSplashFrm::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    FitPicture();
}

void TSplashFrm::FitPicture() {
    img_splash_->setGeometry(rect());
    // Scaling starts from the kept original each time, so repeated resizing does not blur the
    // picture further.
    if (picture_)
        img_splash_->setPixmap(
            picture_->scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    // The name and the version in the lower part of the picture, the name as wide as it needs.
    const int line = lbl_title_->sizeHint().height();
    const int small = lbl_version_->sizeHint().height();
    // The texts end a tenth of the height above the lower edge. At height 340 that is 306; with a
    // version line of 16 and a title of 30, the version starts at 290 and the title at 256, 4
    // pixels apart.
    const int bottom = height() - height() / 10;
    lbl_version_->setGeometry(0, bottom - small, width(), small);
    lbl_title_->setGeometry(0, bottom - small - line - 4, width(), line);
    lbl_title_->raise();
    lbl_version_->raise();
}

void TSplashFrm::Centre() {
    QRect over;
    // A hidden parent does not count, since its frame says nothing about where the user is
    // looking.
    if (QWidget* main = parentWidget() ? parentWidget()->window() : nullptr;
        main && main->isVisible())
        over = main->frameGeometry();
    else if (const QScreen* screen =
                 this->screen() ? this->screen() : QGuiApplication::primaryScreen())
        over = screen->availableGeometry();
    // Without a parent or screen the rectangle stays invalid and the window is not moved.
    if (over.isValid())
        move(over.center() - QPoint(width() / 2, height() / 2));
}

void TSplashFrm::showEvent(QShowEvent* event) {
    Centre();
    QDialog::showEvent(event);
}

void TSplashFrm::paintEvent(QPaintEvent* event) {
    // Without its picture the window still shows a field, never a blank box.
    if (!hasPicture_) {
        // The picture label covers the window but has no pixmap in this case, so the field shows
        // through it.
        QPainter p(this);
        QLinearGradient field(rect().topLeft(), rect().bottomRight());
        field.setColorAt(0, QColor(0x1d, 0x6f, 0xa3));
        field.setColorAt(1, QColor(0x0d, 0x35, 0x53));
        p.fillRect(rect(), field);
    }
    QDialog::paintEvent(event);
}

} // namespace corvane
