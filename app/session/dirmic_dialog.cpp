/*
 * Runs a modal dialog whose slider sets one integer parameter of the current side's product and
 * redraws the polar plot and response charts to match. Showing the dialog, or returning to it,
 * reads the parameter into the slider; from there every slider change takes one path that marks
 * the session changed, updates the text, writes the product and redraws. Letting the slider go
 * then has the session transfer the product's parameters to its array, so dragging touches the
 * product at each step but the array once. A side without a product still gets the text and
 * drawings.
 */
#include "dirmic_dialog.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "com/errorinfo.h"
#include "com/variant.h"
#include "device_session.h"
#include "fitting_charts.h"
#include "localise.h"
#include "ui/messagedlg.h"

namespace corvane {

namespace {

// The low byte is red and the top byte is ignored: 0x00FF8000 gives red 0, green 128, blue 255.
QColor FromBgr(std::int32_t bgr) {
    return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}

} // namespace

TPolarBox::TPolarBox(QWidget* parent) : QWidget(parent) {
    setObjectName("pic_polar");
    setMinimumSize(200, 200);
}

// Paints nothing until the first slider pass has created the picture, then copies it unscaled to
// the top left corner.
void TPolarBox::paintEvent(QPaintEvent*) {
    if (picture_.isNull())
        return;
    QPainter painter(this);
    painter.drawImage(0, 0, picture_);
}

// The side is settled here, falling back to left when CurrentSide is out of range, and stays the
// same for the dialog's life.
TbetadmFrm::TbetadmFrm(DeviceSession& session, int betaParamIndex,
                       std::vector<std::string> valueTexts, BetaDialogCalls calls, QWidget* owner,
                       ProgramState& state)
    : QDialog(owner), session_(session), state_(state), calls_(std::move(calls)),
      side_(state.CurrentSide < kSides ? state.CurrentSide : kSideLeft), betaIndex_(betaParamIndex),
      texts_(std::move(valueTexts)) {
    setObjectName("betadmFrm");
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);

    auto* outer = new QVBoxLayout(this);
    auto* sPanel1 = new QWidget(this);
    sPanel1->setObjectName("sPanel1");
    outer->addWidget(sPanel1);
    auto* panel = new QVBoxLayout(sPanel1);
    auto* labels = new QHBoxLayout;
    lbl_beta = new QLabel(sPanel1);
    lbl_beta->setObjectName("lbl_beta");
    lbl_beta->setProperty("tag", 115);
    lbl_betaval = new QLabel(sPanel1);
    lbl_betaval->setObjectName("lbl_betaval");
    labels->addWidget(lbl_beta);
    labels->addWidget(lbl_betaval, 1);
    panel->addLayout(labels);
    auto* plot = new QHBoxLayout;
    pic_polar = new TPolarBox(sPanel1);
    pic_polar->setVisible(false);
    sldr_dirmic = new QScrollBar(Qt::Vertical, sPanel1);
    sldr_dirmic->setObjectName("sldr_dirmic");
    sldr_dirmic->setRange(0, kBetaPositions - 1);
    plot->addWidget(pic_polar, 1);
    plot->addWidget(sldr_dirmic);
    panel->addLayout(plot, 1);
    btn_close = new QPushButton(sPanel1);
    btn_close->setObjectName("btn_close");
    btn_close->setProperty("tag", 199);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(btn_close);
    panel->addLayout(bottom);

    setWindowTitle(QString::fromStdString(LabelText(173)));
    TranslateControls(this);
    if (calls_.ApplySideSkin)
        calls_.ApplySideSkin(this, side_);

    // Connected after setRange, so building the slider cannot write to the product.
    connect(sldr_dirmic, &QScrollBar::valueChanged, this, [this] { sldr_dirmicChange(); });
    connect(btn_close, &QPushButton::clicked, this, [this] { accept(); });
    sldr_dirmic->installEventFilter(this);
}

void TbetadmFrm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!activated_) {
        activated_ = true;
        FormActivate();
    }
}

// Activation changes before the first show are ignored, and wasInactive_ keeps the first
// activation from repeating the read that showEvent has just made.
void TbetadmFrm::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() != QEvent::ActivationChange || !activated_)
        return;
    // Each return to the dialog reads the product's Beta again.
    if (!isActiveWindow())
        wasInactive_ = true;
    else if (wasInactive_) {
        wasInactive_ = false;
        FormActivate();
    }
}

// Auto-repeat sends key releases while a key is still held; skipping them leaves one transfer per
// key press. The event is passed on, so the slider still handles it.
bool TbetadmFrm::eventFilter(QObject* watched, QEvent* event) {
    // A step by the keyboard is let go with the key, as a drag with the mouse button.
    if (watched == sldr_dirmic &&
        (event->type() == QEvent::MouseButtonRelease ||
         (event->type() == QEvent::KeyRelease && !static_cast<QKeyEvent*>(event)->isAutoRepeat())))
        sldr_dirmicRelease();
    return QDialog::eventFilter(watched, event);
}

// On failure value is left untouched, so the caller's default stands.
bool TbetadmFrm::ReadBeta(long& value) const {
    IProduct2* product = session_.Side(side_).Product.get();
    if (!product)
        return false;
    ComPtr<IParameters> params;
    ComPtr<IParameter> p;
    com::Variant key(static_cast<std::int32_t>(betaIndex_));
    LONG v = 0;
    if (FAILED(product->get_IntParameters(params.put())) || !params ||
        FAILED(params->get_Item(&key, p.put())) || !p || FAILED(p->get_Value(&v))) {
        // Drops the thread's pending COM error object, so that a later failure elsewhere does not
        // pick it up.
        com::ClearErrorInfo();
        return false;
    }
    value = v;
    return true;
}

void TbetadmFrm::WriteBeta(long value) {
    IProduct2* product = session_.Side(side_).Product.get();
    if (!product)
        return;
    ComPtr<IParameters> params;
    ComPtr<IParameter> p;
    com::Variant key(static_cast<std::int32_t>(betaIndex_));
    if (FAILED(product->get_IntParameters(params.put())) || !params ||
        FAILED(params->get_Item(&key, p.put())) || !p ||
        FAILED(p->put_Value(static_cast<LONG>(value))))
        com::ClearErrorInfo();
}

void TbetadmFrm::FormActivate() {
    long beta = 0;
    ReadBeta(beta);
    // A stored value outside the slider's range is shown (and written back) at its end.
    const int position = static_cast<int>(std::clamp<long>(beta, 0, kBetaPositions - 1));
    {
        // setValue signals only when the value differs, so the signal is blocked and the handler
        // called directly: it runs exactly once, even when the slider already stands at the
        // position.
        const QSignalBlocker block(sldr_dirmic);
        sldr_dirmic->setValue(position);
    }
    sldr_dirmicChange();
}

void TbetadmFrm::sldr_dirmicChange() {
    const int s = side_;
    // The caller's callback takes precedence; the session's hook is used only when there is none.
    if (calls_.SetSessionChanged)
        calls_.SetSessionChanged();
    else if (session_.SetSessionChangedHook)
        session_.SetSessionChangedHook();
    const int position = std::clamp(sldr_dirmic->value(), 0, kBetaPositions - 1);
    // A position beyond the supplied texts shows an empty label.
    lbl_betaval->setText(position < static_cast<int>(texts_.size())
                             ? QString::fromStdString(texts_[static_cast<std::size_t>(position)])
                             : QString());
    WriteBeta(position);
    const bool mono = calls_.MonoPanelVisible && calls_.MonoPanelVisible();
    if (calls_.DrawResponseCharts)
        calls_.DrawResponseCharts(mono ? 1 : 0, s);
    session_.PumpMessages();
    QImage& picture = pic_polar->Picture();
    // Before layout the hidden plot can be smaller than its minimum: 100 x 30 becomes 200 x 200
    // here.
    const QSize size = pic_polar->size().expandedTo(pic_polar->minimumSize());
    const QColor background = palette().color(QPalette::Window);
    // The image is replaced and filled only when the size changes; otherwise DrawPolarPlot
    // receives the previous picture.
    if (picture.size() != size) {
        picture = QImage(size, QImage::Format_ARGB32_Premultiplied);
        picture.fill(background);
    }
    DrawPolarPlot(session_, s, picture, background, FromBgr(state_.SideMainColour[s]));
    ++polarDraws_;
    pic_polar->setVisible(true);
    pic_polar->update();
}

void TbetadmFrm::sldr_dirmicRelease() {
    const int s = side_;
    // The memory index is clamped to the valid range, so -1 transfers memory 0.
    session_.TransferProductParameters(s, std::clamp<int>(state_.ActiveMemory[s], 0, kMemories - 1),
                                       kToArray);
}

int ShowBetaDialog(DeviceSession& session, int betaParamIndex,
                   const std::vector<std::string>& valueTexts, BetaDialogCalls calls,
                   QWidget* mainWindow) {
    // Not deleted here: WA_DeleteOnClose frees the dialog when exec ends, so the pointer must not
    // be used after that call.
    auto* dialog =
        new TbetadmFrm(session, betaParamIndex, valueTexts, std::move(calls), mainWindow);
    dialog->adjustSize();
    if (mainWindow) {
        const QRect main = mainWindow->frameGeometry();
        // Needs the size adjustSize has set. For a main window centred at (800, 500) and a 300 x
        // 400 dialog, whose own centre is (149, 199), the corner goes to (651, 301).
        dialog->move(main.center() - dialog->rect().center());
    }
    return dialog->exec();
}

} // namespace corvane
