#include "splish.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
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
        t.SetIndexFieldNames("clientidno;graphicidno");
        if (!t.FindKey({Program().DataSetNumber, kSplashGraphic}))
            return picture;
        const dataset::Bytes png = t.FieldByName("image").AsBytes();
        if (!png.empty())
            picture.loadFromData(png.data(), static_cast<uint>(png.size()), "PNG");
    } catch (const std::exception&) {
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
    img_splash_->installEventFilter(this);

    const QPixmap picture = SplashPicture();
    hasPicture_ = !picture.isNull();
    QSize size(400, 300);
    if (hasPicture_) {
        picture_ = new QPixmap(picture);
        size = picture.size();
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QSize most = screen->availableGeometry().size() * 2 / 3;
            if (size.width() > most.width() || size.height() > most.height())
                size.scale(most, Qt::KeepAspectRatio);
        }
    }
    resize(size);
    FitPicture();
}

TSplashFrm::~TSplashFrm() {
    delete picture_;
    if (SplashFrm == this)
        SplashFrm = nullptr;
}

void TSplashFrm::closeEvent(QCloseEvent* event) {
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
    if (picture_)
        img_splash_->setPixmap(
            picture_->scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

} // namespace corvane
