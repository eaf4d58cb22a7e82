// The session report, its preview window and the account set-up, as the main window's print
// and set-up commands use them.
//
// ReportServices is what the main window calls; QtReportServices is the program's own:
// `Tpreviewer` (the preview window with its page buttons and print button), `Tfrmqr` (the
// session report: built from the session state, laid out in pages of 794 x 1123 units at
// 96 units to the inch, drawn with QPainter into the preview, onto a printer or into a PDF
// file) and the account set-up dialog.
#pragma once

#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "brovik/product.h"
#include "report_build.h"
#include "state.h"

class QPainter;
class QPagedPaintDevice;
class QPrinter;

namespace charts {
class Chart;
}

namespace corvane {

class SessionReport {
public:
    virtual ~SessionReport() = default;
    // Shows the report in the preview window and returns once that window has closed.
    virtual void Preview() = 0;
    // Prints it with the printer index and the number of copies it was created with; throws
    // when that printer is not there.
    virtual void Print() = 0;
};

class ReportServices {
public:
    virtual ~ReportServices() = default;

    // The name of the first printer ("" when there is none); may throw.
    virtual std::string FirstPrinterName() = 0;
    // The preview window: created once and shown; closed by the main window.
    virtual void ShowPreviewer() = 0;
    virtual void ClosePreviewer() = 0;
    // Whether the preview's print button was pressed.
    virtual bool PrintRequested() const = 0;
    // The session report; printerIndex -1 and copies 1 for the preview.
    virtual std::unique_ptr<SessionReport> CreateReport(int printerIndex, int copies) = 0;
    // The print dialog; false when it was cancelled.
    virtual bool PrintDialog(int& printerIndex, int& copies) = 0;
    // Creates the account set-up dialog on demand and shows it modally.
    virtual void ShowAccountSetup() = 0;
};

// The printer index of a report printed into a PDF file (the print dialog's file output).
constexpr int kPdfFilePrinter = -2;

// What the report needs of the fitting session; each may stay empty (no products, no
// simulation).
struct ReportSession {
    // The side's product object; null when the side has none.
    std::function<IProduct2*(int side)> Product;
    // Gives every side with a circuit and no connected device its simulated product.
    std::function<void()> Simulate;
    // The side's map of extended parameters (entry j: the extended parameter kept in slot
    // 120 + j of memory A, 255 none); empty: the extended rows show no stored value.
    std::function<std::vector<std::uint8_t>(int side)> ExtendedMap;
};

// How the report fills one side's device values (FillSideValues, with the session's map of
// extended parameters when it has one, by default).
using ReportSideFiller =
    std::function<void(ReportBuild& build, int side, IProduct2* product, ProgramState& state)>;

// The preview control: one page at a time at 100 %, vertical scrolling only; the wheel scrolls
// 10 units a step and never zooms.
class TQrPreview : public QScrollArea {
    Q_OBJECT

public:
    explicit TQrPreview(QWidget* parent);
    void SetPages(std::vector<QImage> pages);
    int PageNumber() const { return pageNumber_; }
    void SetPageNumber(int page);
    const std::vector<QImage>& Pages() const { return pages_; }

protected:
    void wheelEvent(QWheelEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    QLabel* page_ = nullptr;
    std::vector<QImage> pages_;
    int pageNumber_ = 1;
    // The part of a wheel step turned so far (in eighths of a degree).
    int wheelRemainder_ = 0;
};

class Tpreviewer : public QDialog {
    Q_OBJECT

public:
    explicit Tpreviewer(QWidget* parent);

    // The pages the report has started so far.
    int PageCount = 0;
    // The report starts a page / hands over its pages.
    void QuickRepStartPage();
    void QuickRepPreview(std::vector<QImage> pages);

    int PageNumber() const { return qr_preview->PageNumber(); }
    void btn_priorClick();
    void btn_nextClick();
    void btn_printClick();
    void UpdatePageButtons();

    TQrPreview* qr_preview = nullptr;
    QWidget* pnl_counsel = nullptr;
    QPushButton* btn_prior = nullptr;
    QPushButton* btn_print = nullptr;
    QPushButton* btn_next = nullptr;

signals:
    void printRequested();
};

class Tfrmqr : public SessionReport {
public:
    // pdfFile: the file a report of printer kPdfFilePrinter is written to.
    Tfrmqr(Tpreviewer* previewer, int printerIndex, int copies, ProgramState& state = Program(),
           ReportSession session = {}, std::string pdfFile = {});
    ~Tfrmqr() override;

    void Preview() override;
    void Print() override;

    // The side's device values; tests fill them by hand.
    ReportSideFiller FillSide;

    // Builds the report from the session state (the build runs again on every call).
    void Build();
    // After Build: what it holds, the page count and each page drawn.
    const ReportBuild& Data() const { return build_; }
    bool SecondPageBand() const { return band2_; }
    int PageCount() const { return static_cast<int>(pages_.size()); }
    // Page (0-based) at 96 dpi, or at `scale` times that.
    QImage PageImage(int page, double scale = 1.0) const;
    // Builds and writes every page into a PDF file; throws when it cannot be written.
    void WritePdf(const std::string& path);
    // The captions the build gave, by label name (lbl_patient, SNL, SNR, lbl_uclL, lbl_uclR,
    // prodL, prodR).
    std::string Caption(const std::string& name) const;
    charts::Chart& AudiogramChart(int side) const;

private:
    struct Piece;
    struct Page;
    void LoadAudiogramSeries();
    void SetUpCharts();
    void Paginate();
    void DrawPages(QPagedPaintDevice& device);
    void DrawPage(QPainter& p, int page) const;
    void DrawPageHeader(QPainter& p, int page) const;
    void DrawTitleBand(QPainter& p, double top) const;
    void DrawSecondPageBand(QPainter& p, double top) const;
    void DrawSide(QPainter& p, int side, double left, double top) const;
    void DrawMemoryRows(QPainter& p, int side, double left, double top, int first, int last) const;
    void DrawHeaderRow(QPainter& p, int side, double left, double top, double height, int corner,
                       int firstHeader) const;
    void DrawSummary(QPainter& p, const Piece& piece) const;

    QPointer<Tpreviewer> previewer_;
    int printerIndex_;
    int copies_;
    ProgramState& state_;
    ReportSession session_;
    std::string pdfFile_;

    ReportBuild build_;
    bool band2_ = false;
    std::map<std::string, std::string> captions_;
    std::string accountNo_, sessionDate_, notes_;
    std::vector<std::pair<int, std::string>> patientLeft_, patientRight_;
    std::array<std::unique_ptr<charts::Chart>, kSides> charts_;
    std::array<double, kSides> valueWidth_{};
    std::array<double, kSides> nameWidth_{};
    std::vector<QString> noteLines_;
    std::vector<std::unique_ptr<Page>> pages_;
};

class QtReportServices : public ReportServices {
public:
    explicit QtReportServices(QWidget* owner, ProgramState& state = Program(),
                              ReportSession session = {});
    ~QtReportServices() override;

    std::string FirstPrinterName() override;
    void ShowPreviewer() override;
    void ClosePreviewer() override;
    bool PrintRequested() const override { return printRequested_; }
    std::unique_ptr<SessionReport> CreateReport(int printerIndex, int copies) override;
    bool PrintDialog(int& printerIndex, int& copies) override;
    void ShowAccountSetup() override;

    Tpreviewer* Previewer() const { return previewer_.data(); }
    // The printers of the system (Qt's list by default).
    std::function<QStringList()> Printers;
    // Runs the print dialog on the printer (Qt's by default); false when it was cancelled.
    std::function<bool(QPrinter& printer)> ExecPrintDialog;
    // Given to every report it creates when set (else the report's default).
    ReportSideFiller FillSide;

private:
    QWidget* owner_;
    ProgramState& state_;
    ReportSession session_;
    QPointer<Tpreviewer> previewer_;
    bool printRequested_ = false;
    std::string pdfFile_;
};

} // namespace corvane
