#include "reports.h"

#include "acctsetup.h"

#include <QDialogButtonBox>
#include <QImage>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QVBoxLayout>
#include <stdexcept>

#include "localise.h"
#include "session.h"

namespace corvane {

Tpreviewer::Tpreviewer(QWidget* parent) : QDialog(parent) {
    setObjectName("previewer");
    auto* column = new QVBoxLayout(this);
    page_ = new QLabel(this);
    page_->setObjectName("img_page");
    btn_print_ = new QPushButton(this);
    btn_print_->setObjectName("btn_print");
    btn_print_->setText(QString::fromStdString(LabelText(307)));
    column->addWidget(page_);
    column->addWidget(btn_print_);
    connect(btn_print_, &QPushButton::clicked, this, [this] {
        PrintRequested = true;
        accept();
    });
}

void Tpreviewer::ShowPage(const QImage& page) {
    page_->setPixmap(QPixmap::fromImage(page));
}

Tfrmqr::Tfrmqr(Tpreviewer* previewer, int printerIndex, int copies, ProgramState& state)
    : previewer_(previewer), printerIndex_(printerIndex), copies_(copies), state_(state) {}

void Tfrmqr::Render(QPaintDevice& device) const {
    QPainter p(&device);
    p.fillRect(QRect(0, 0, device.width(), device.height()), Qt::white);
    p.setPen(Qt::black);
    int y = 40;
    auto line = [&](const std::string& text) {
        p.drawText(40, y, QString::fromStdString(text));
        y += 24;
    };
    line(state_.ApplicationTitle);
    line(state_.PatientNameText);
    line(state_.SessionDateText);
    line(SideProductText(kSideRight));
    line(SideProductText(kSideLeft));
}

void Tfrmqr::Preview() {
    if (!previewer_)
        return;
    previewer_->PrintRequested = false;
    QImage page(595, 842, QImage::Format_RGB32);
    Render(page);
    previewer_->ShowPage(page);
    previewer_->exec();
}

void Tfrmqr::Print() {
    const QStringList names = QPrinterInfo::availablePrinterNames();
    // Printing nothing would look like success: the main window shows the error.
    if (printerIndex_ < 0 || printerIndex_ >= names.size())
        throw std::runtime_error("The chosen printer is not available.");
    QPrinter printer(QPrinterInfo::printerInfo(names[printerIndex_]));
    printer.setCopyCount(copies_);
    Render(printer);
}

QtReportServices::QtReportServices(QWidget* owner, ProgramState& state)
    : owner_(owner), state_(state) {}

QtReportServices::~QtReportServices() {
    delete previewer_.data();
}

std::string QtReportServices::FirstPrinterName() {
    const QStringList names = QPrinterInfo::availablePrinterNames();
    return names.isEmpty() ? std::string() : names.first().toStdString();
}

void QtReportServices::ShowPreviewer() {
    if (!previewer_)
        previewer_ = new Tpreviewer(owner_);
}

void QtReportServices::ClosePreviewer() {
    if (previewer_ && previewer_->isVisible())
        previewer_->reject();
}

bool QtReportServices::PrintRequested() const {
    return previewer_ && previewer_->PrintRequested;
}

std::unique_ptr<SessionReport> QtReportServices::CreateReport(int printerIndex, int copies) {
    return std::make_unique<Tfrmqr>(previewer_.data(), printerIndex, copies, state_);
}

bool QtReportServices::PrintDialog(int& printerIndex, int& copies) {
    QPrinter printer;
    QPrintDialog dialog(&printer, owner_);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    printerIndex =
        static_cast<int>(QPrinterInfo::availablePrinterNames().indexOf(printer.printerName()));
    copies = printer.copyCount();
    return true;
}

void QtReportServices::ShowAccountSetup() {
    corvane::ShowAccountSetup(owner_);
}

} // namespace corvane
