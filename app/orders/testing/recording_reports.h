// Report services for tests: every call goes to Calls in order; results come from the fields a
// test sets. A report records its preview, print and freeing.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "reports.h"

namespace corvane::test {

class RecordingReports : public ReportServices {
public:
    std::vector<std::string> Calls;
    std::string Printer = "Office";
    bool PrinterQueryThrows = false;
    bool AskPrint = false;
    bool DialogAccepted = true;
    int DialogPrinter = 0;
    int DialogCopies = 2;
    bool PreviewThrows = false;
    // What the main window's Previewing flag was while the report was previewed.
    std::function<void()> DuringPreview;

    std::string FirstPrinterName() override {
        Calls.push_back("FirstPrinterName");
        if (PrinterQueryThrows)
            throw std::runtime_error("no print spooler");
        return Printer;
    }
    void ShowPreviewer() override { Calls.push_back("ShowPreviewer"); }
    void ClosePreviewer() override { Calls.push_back("ClosePreviewer"); }
    bool PrintRequested() const override { return AskPrint; }
    std::unique_ptr<SessionReport> CreateReport(int printerIndex, int copies) override {
        Calls.push_back("CreateReport(" + std::to_string(printerIndex) + "," +
                        std::to_string(copies) + ")");
        return std::make_unique<Report>(*this);
    }
    bool PrintDialog(int& printerIndex, int& copies) override {
        Calls.push_back("PrintDialog");
        printerIndex = DialogPrinter;
        copies = DialogCopies;
        return DialogAccepted;
    }
    void ShowAccountSetup() override { Calls.push_back("ShowAccountSetup"); }

private:
    struct Report : SessionReport {
        explicit Report(RecordingReports& owner) : owner_(owner) {}
        ~Report() override { owner_.Calls.push_back("FreeReport"); }
        void Preview() override {
            owner_.Calls.push_back("Preview");
            if (owner_.DuringPreview)
                owner_.DuringPreview();
            if (owner_.PreviewThrows)
                throw std::runtime_error("preview failed");
        }
        void Print() override { owner_.Calls.push_back("Print"); }
        RecordingReports& owner_;
    };
};

} // namespace corvane::test
