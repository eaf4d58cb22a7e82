// The session report, its preview window and the account set-up, as the main window's print
// and set-up commands use them.
//
// ReportServices is what the main window calls; QtReportServices is the program's own:
// `Tpreviewer` (a dialog whose print button "btn_print" sets the print-requested flag and
// closes it), `Tfrmqr` (the session report, drawn with QPainter for the preview or onto a
// printer) and the account set-up dialog.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <memory>
#include <string>

#include "state.h"

class QPaintDevice;

namespace corvane {

class SessionReport {
public:
    virtual ~SessionReport() = default;
    // Shows the report in the preview window (modal until the preview closes).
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

class Tpreviewer : public QDialog {
    Q_OBJECT

public:
    explicit Tpreviewer(QWidget* parent);
    void ShowPage(const QImage& page);
    bool PrintRequested = false;

private:
    QLabel* page_ = nullptr;
    QPushButton* btn_print_ = nullptr;
};

class Tfrmqr : public SessionReport {
public:
    Tfrmqr(Tpreviewer* previewer, int printerIndex, int copies, ProgramState& state = Program());
    void Preview() override;
    void Print() override;
    // Draws the report's page.
    void Render(QPaintDevice& device) const;

private:
    QPointer<Tpreviewer> previewer_;
    int printerIndex_;
    int copies_;
    ProgramState& state_;
};

class QtReportServices : public ReportServices {
public:
    explicit QtReportServices(QWidget* owner, ProgramState& state = Program());
    ~QtReportServices() override;

    std::string FirstPrinterName() override;
    void ShowPreviewer() override;
    void ClosePreviewer() override;
    bool PrintRequested() const override;
    std::unique_ptr<SessionReport> CreateReport(int printerIndex, int copies) override;
    bool PrintDialog(int& printerIndex, int& copies) override;
    void ShowAccountSetup() override;

private:
    QWidget* owner_;
    ProgramState& state_;
    QPointer<Tpreviewer> previewer_;
};

} // namespace corvane
