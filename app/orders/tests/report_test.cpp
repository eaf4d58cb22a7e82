// The session report as the main window's print command runs it: the build from the session
// state (patient, audiogram, serials, UCL, product line, row names and memory headers), one or
// two pages of rows, the preview window and its page buttons, and printing into a PDF file,
// which is read back as text and rendered to PNG pages into tests/screenshots.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPrinter>
#include <QProcess>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "charts.h"
#include "com/bstr.h"
#include "device_session.h"
#include "main_fixture.h"
#include "report_values.h"
#include "reports.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Creates the folder on each call, so a caller can write into the returned path at once;
// create_directories does nothing when it already exists.
fs::path Shots() {
    const fs::path dir = testsupport::TestDir() / "screenshots";
    fs::create_directories(dir);
    return dir;
}

// The image goes to a temporary name first and is renamed once complete, so a half-written picture
// never stands under the final name. The format is passed explicitly because it must not depend on
// the temporary name's suffix. A failed save ends this helper before the rename and marks the test
// failed, but the calling test goes on.
void SaveShot(const QImage& image, const std::string& name) {
    const fs::path file = Shots() / (name + ".png");
    ASSERT_TRUE(image.save(QString::fromStdString(testsupport::PartFile(file)), "PNG"));
    fs::rename(testsupport::PartFile(file), file);
}

// Runs a tool of the PDF utilities; its standard output.
std::string RunTool(const char* tool, const QStringList& args) {
    // Searches the PATH and gives an empty string when the tool is absent. The exception then
    // fails the test with the install hint instead of letting it pass unchecked.
    const QString exe = QStandardPaths::findExecutable(tool);
    if (exe.isEmpty())
        throw std::runtime_error(std::string(tool) +
                                 " is missing: scripts/install-deps.sh installs poppler-utils");
    QProcess p;
    p.start(exe, args);
    // The wait gives false after 60 seconds or when the process cannot start, so a hanging tool
    // cannot block the run. A non-zero exit code counts as a failure too, with the tool's error
    // output in the message.
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        throw std::runtime_error(std::string(tool) +
                                 " failed: " + p.readAllStandardError().toStdString());
    return p.readAllStandardOutput().toStdString();
}

// Reads the count from the text output of pdfinfo; -1 means it held no "Pages:" entry.
int PdfPages(const std::string& pdf) {
    const std::string info = RunTool("pdfinfo", {QString::fromStdString(pdf)});
    const auto at = info.find("Pages:");
    // "Pages:" has six characters, so the substring starts at the padding after it. stoi skips
    // blanks and stops at the line end: "Pages:     2" gives 2.
    return at == std::string::npos ? -1 : std::stoi(info.substr(at + 6));
}

// Page numbers start at 1; the default 0 reads the whole document. The -layout option keeps text
// in its place on the page, so a table row stays on one line.
std::string PdfText(const std::string& pdf, int page = 0) {
    QStringList args{"-layout"};
    if (page > 0)
        args << "-f" << QString::number(page) << "-l" << QString::number(page);
    // The final "-" makes pdftotext write to standard output, which is what RunTool returns.
    args << QString::fromStdString(pdf) << "-";
    return RunTool("pdftotext", args);
}

// Renders every page of the PDF into screenshots/<name>-<n>.png; the files written.
std::vector<fs::path> RenderPdf(const std::string& pdf, const std::string& name) {
    // pdftoppm takes this as a prefix and adds the page number and ".png" itself. The 96 dpi given
    // below decides the pixel size that the PDF printing test expects.
    const fs::path prefix = Shots() / name;
    RunTool("pdftoppm", {"-png", "-r", "96", QString::fromStdString(pdf),
                         QString::fromStdString(prefix.string())});
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(Shots())) {
        const std::string f = e.path().filename().string();
        // A position of 0 from rfind means that the file name starts with the prefix; other
        // pictures share this folder and must not be counted.
        if (f.rfind(name + "-", 0) == 0 && e.path().extension() == ".png")
            out.push_back(e.path());
    }
    // Directory order is unspecified. pdftoppm pads page numbers to equal width, so sorting by
    // name gives page order and element 0 is the first page.
    std::sort(out.begin(), out.end());
    return out;
}

// A side's device values as a test gives them: rows 1 to lastRow named "<side> row <r>",
// memories A and B with values, the rest of the rows disabled.
void HandFill(ReportBuild& b, int side, int lastRow) {
    const std::string s = side == kSideLeft ? "L" : "R";
    // Headers 1 to 4 get a memory letter and a colour, 5 to 8 only the colour, so the latter keep
    // the captions the build gives them. For memories C and D (m of 2 and 3) both headers are
    // switched off. Headers 5 and 6 stay enabled here even for a short side; the build is expected
    // to disable them when the rows end before 42.
    for (int m = 0; m < 4; ++m) {
        b.MemoryHeaders[side][1 + m].Caption =
            std::string(1, static_cast<char>('A' + m)) + "\n\rComfort";
        b.MemoryHeaders[side][1 + m].Colour = Program().SideColour[side];
        b.MemoryHeaders[side][5 + m].Colour = Program().SideColour[side];
        if (m > 1) {
            b.MemoryHeaders[side][1 + m].Enabled = false;
            b.MemoryHeaders[side][5 + m].Enabled = false;
        }
    }
    // Row 41 on the right becomes "R row 41" with the cells "41.R" and "-41", which the PDF test
    // searches for. Rows past lastRow get neither caption nor cells. Row 5 is filled here like the
    // others, so the long texts must be written after this loop or they would be lost.
    for (int r = 1; r <= kReportRows; ++r) {
        ReportLabel& l = b.RowLabels[side][r];
        if (r > lastRow) {
            l.Enabled = false;
            continue;
        }
        l.Caption = s + " row " + std::to_string(r);
        b.Fields[ReportBuild::CellName(0, r, side)] = std::to_string(r) + "." + s;
        b.Fields[ReportBuild::CellName(1, r, side)] = std::to_string(-r);
    }
    // The longest texts a cell holds: a mode name and the "n/a" of a memory-A-only value.
    b.Fields[ReportBuild::CellName(0, 5, side)] = "Adaptive directional";
    b.Fields[ReportBuild::CellName(1, 5, side)] = "Microphone plus telecoil";
}

// Runs the real main window and report with their outside contacts replaced: the product lookup,
// simulation, printer list, print dialog and side fill are hooks that record their calls. The
// hooks read this fixture's members when called, so a test can change lastRow, failFill or pdfOut
// after SetUp and the next report follows.
class Report : public test::MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        Make(true, false, [this](MainFrmParts& parts) {
            auto r = std::make_unique<QtReportServices>(
                nullptr, Program(),
                ReportSession{[this](int side) -> IProduct2* {
                                  productAsked.push_back(side);
                                  return nullptr;
                              },
                              [this] { events.push_back("simulate"); },
                              {}});
            // The plain pointer is taken before ownership moves into the window's parts. Moving a
            // unique_ptr does not move the object, so the pointer holds until the window is
            // destroyed.
            services = r.get();
            // One fixed printer name, so the result does not depend on the printers installed on
            // the machine.
            services->Printers = [] { return QStringList{"Office"}; };
            // Stands in for the user's answer. With pdfOut empty it acts as Cancel; otherwise it
            // redirects the printer into that PDF file and accepts. Both answers are counted in
            // dialogs.
            services->ExecPrintDialog = [this](QPrinter& printer) {
                ++dialogs;
                if (pdfOut.empty())
                    return false;
                printer.setOutputFormat(QPrinter::PdfFormat);
                printer.setOutputFileName(QString::fromStdString(pdfOut));
                return true;
            };
            services->FillSide = [this](ReportBuild& b, int side, IProduct2*, ProgramState&) {
                // Recorded before the possible throw, so a failing fill still shows in the event
                // list.
                events.push_back("fill " + std::to_string(side));
                if (failFill)
                    throw std::runtime_error("Index out of bounds.");
                HandFill(b, side, lastRow[side]);
            };
            parts.Reports = std::move(r);
        });
        AddSavedPatient("Lindqvist", "A-1077");
        Tdm& dm = frm->Dm();
        // The fields can be set only between Edit and Post. First name and initial join the saved
        // last name as "Lindqvist, Maren K" on the report.
        dm.newclient_.Edit();
        dm.newclient_.FieldByName("firstname").SetAsString("Maren");
        dm.newclient_.FieldByName("mi_new").SetAsString("K");
        dm.newclient_.FieldByName("address").SetAsString("12 Harbour Road");
        dm.newclient_.FieldByName("city").SetAsString("Eastport");
        dm.newclient_.FieldByName("notes").SetAsString("First fitting.\r\nComfortable in noise.");
        dm.newclient_.Post();
        ProgramState& s = Program();
        // The third number is the circuit: 1 on the right, 7 on the left. A 0 there means that the
        // side has no circuit, which one test uses to leave a side unfilled.
        s.Record.Selection[kSideRight] = {1, 1, 1};
        s.Record.Selection[kSideLeft] = {1, 1, 7};
        s.SerialRight = "R0042";
        s.SerialLeft = "L0043";
        // Indexed by side with the left first: 95 is the left value and 100 the right.
        s.WorkingUcl = {95, 100};
        // Clears every threshold first, so that exactly the values set below exist. The point
        // counts checked in the threshold test rest on this.
        for (int side = 0; side < kSides; ++side)
            for (int kind = 0; kind < 2; ++kind)
                for (int k = 0; k < kAudiogramFrequencies; ++k)
                    s.WorkingAudiogram[side][kind][k] = kNoThreshold;
        s.WorkingAudiogram[kSideRight][kindAir] = {10, 15, 20, 25, 30, 40, 50, 55, 60, 65, 70};
        s.WorkingAudiogram[kSideLeft][kindAir] = {20, 20, 25, 30, 35, 45, 55, 60, 70, 75, 80};
        s.WorkingAudiogram[kSideRight][kindBone][2] = 15;
        s.WorkingAudiogram[kSideRight][kindBone][4] = 25;
        s.WorkingAudiogram[kSideLeft][kindBone][4] = 30;
        s.WorkingParameters[kSideRight][0][0] = 3; // memory A holds settings
        frm->show();
    }

    // Destroys the window, and with it the services whose hooks write into this fixture, while the
    // fixture's members still exist. The services pointer must not be used afterwards.
    void TearDown() override {
        frm.reset();
        MainWindowTest::TearDown();
    }

    // CreateReport returns a more general pointer, and the cast holds only while the services
    // create a Tfrmqr. Ownership passes straight from the released pointer to the new one.
    std::unique_ptr<Tfrmqr> NewReport(int printer = -1) {
        auto r = services->CreateReport(printer, 1);
        return std::unique_ptr<Tfrmqr>(static_cast<Tfrmqr*>(r.release()));
    }

    // Runs the print command; `during` runs once the preview shows its pages.
    void PrintCommand(const std::function<void(Tpreviewer&)>& during) {
        // btn_printClick runs the preview's event loop before it returns, so the test steps must
        // come from a timer inside that loop. The locals are captured by reference and are valid
        // only until this method returns. The steps in `during` have to end the preview by
        // closing, printing or activating the main window.
        bool ran = false;
        std::function<void()> poll;
        poll = [&] {
            Tpreviewer* p = services->Previewer();
            // A preview without pages counts as not ready, so `during` can read the first page
            // image at once. After it has run, the poll is not armed again, so the steps happen
            // once.
            if (p && !p->qr_preview->Pages().empty()) {
                ran = true;
                during(*p);
                return;
            }
            // A zero timer fires on the next turn of the event loop, which leaves the window time
            // to build itself between two looks.
            QTimer::singleShot(0, poll);
        };
        QTimer::singleShot(0, poll);
        frm->btn_printClick();
        // Catches a command that returned without showing a preview; otherwise the checks inside
        // `during` would be skipped unnoticed.
        EXPECT_TRUE(ran);
    }

    // Owned by the main window; valid from Make until the window is reset in TearDown.
    QtReportServices* services = nullptr;
    std::vector<int> productAsked;
    // Simulation and fills share one list, so their order can be checked as well as their number.
    std::vector<std::string> events;
    // Last used row of the left and the right side. Both defaults lie below 42, so a report has
    // one page unless a test raises one.
    std::array<int, 2> lastRow{31, 41};
    bool failFill = false;
    int dialogs = 0;
    // Empty means the print dialog is cancelled.
    std::string pdfOut;
    test::TempFolder out{"corvane-report"};
};

// The limit is exclusive: -19 is printed and -20 is not. Each case sets one left air and one right
// bone value, so both kinds and both ears go through the check.
TEST_F(Report, ThresholdsAboveMinus20ArePrintedAndPlottedAndTheRestLeftOut) {
    struct Case {
        std::int32_t Threshold;
        bool Printed;
    };
    const Case cases[] = {{-19, true}, {-20, false}, {-21, false}, {kNoThreshold, false},
                          {0, true},   {-5, true},   {120, true}};
    ProgramState& s = Program();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Threshold);
        s.WorkingAudiogram[kSideLeft][kindAir][3] = c.Threshold;
        s.WorkingAudiogram[kSideRight][kindBone][6] = c.Threshold;
        // A new report for each case, because the build takes the thresholds from the session
        // state.
        auto report = NewReport();
        report->Build();
        const auto& f = report->Data().Fields;
        // A left-out threshold has no field at all, rather than an empty one.
        EXPECT_EQ(f.count("Aud3L"), c.Printed ? 1u : 0u);
        EXPECT_EQ(f.count("AudB6R"), c.Printed ? 1u : 0u);
        if (c.Printed) {
            EXPECT_EQ(f.at("Aud3L"), std::to_string(c.Threshold));
            EXPECT_EQ(f.at("AudB6R"), std::to_string(c.Threshold));
        }
        // Left air: ten set values and this one; right bone: two set values and this one.
        const charts::Series* air = report->AudiogramChart(kSideLeft).FindSeries("LS_AudL");
        const charts::Series* bone = report->AudiogramChart(kSideRight).FindSeries("LS_BCLR");
        ASSERT_TRUE(air && bone);
        EXPECT_EQ(air->Count(), c.Printed ? 11 : 10);
        EXPECT_EQ(bone->Count(), c.Printed ? 3 : 2);
        // The x value is not the threshold's index: index 3 is plotted at 2.5. IndexOfX gives a
        // negative number when no point has that x, which is the expected result for a left-out
        // value.
        const int at = air->IndexOfX(2.5);
        EXPECT_EQ(at >= 0, c.Printed);
        if (c.Printed) {
            EXPECT_EQ(air->Points()[static_cast<std::size_t>(at)].Y, c.Threshold);
        }
    }
    // The series colours and symbols of each ear.
    auto report = NewReport();
    report->Build();
    const charts::Series* right = report->AudiogramChart(kSideRight).FindSeries("LS_AudR");
    const charts::Series* leftBone = report->AudiogramChart(kSideLeft).FindSeries("LS_BCLL");
    EXPECT_EQ(right->Colour(), QColor(255, 0, 0));
    EXPECT_EQ(right->SymbolKind(), charts::Symbol::Circle);
    EXPECT_EQ(leftBone->Colour(), QColor(0, 0, 255));
    EXPECT_EQ(leftBone->SymbolKind(), charts::Symbol::BoneLeft);
    // Six octave labels plus 125 Hz, from -0.09 to 6.1; -5 dB at the top, 125 at the bottom.
    const charts::Axis& bottom = report->AudiogramChart(kSideLeft).GetAxis(charts::AxisId::Bottom);
    ASSERT_EQ(bottom.Labels.size(), 7u);
    EXPECT_EQ(bottom.Labels[3].Text, "1k");
    EXPECT_DOUBLE_EQ(bottom.Minimum, -0.09);
    EXPECT_DOUBLE_EQ(bottom.Maximum, 6.1);
    const charts::Axis& level = report->AudiogramChart(kSideLeft).GetAxis(charts::AxisId::Left);
    EXPECT_TRUE(level.Inverted);
    EXPECT_EQ(level.Minimum, -5);
    EXPECT_EQ(level.Maximum, 125);
}

TEST_F(Report, TheBuildTakesThePatientSerialsUclAndFillsOnlySidesWithACircuit) {
    // Circuit 0 takes the instrument away from the left side, while its serial number, UCL and
    // audiogram stay in the session and must still be printed.
    Program().Record.Selection[kSideLeft] = {1, 1, 0};
    auto report = NewReport();
    report->Build();
    EXPECT_EQ(report->Caption("lbl_patient"), "Lindqvist, Maren K");
    EXPECT_EQ(report->Caption("SNR"), "R0042");
    EXPECT_EQ(report->Caption("SNL"), "L0043");
    EXPECT_EQ(report->Caption("lbl_uclL"), "95");
    EXPECT_EQ(report->Caption("lbl_uclR"), "100");
    EXPECT_EQ(report->Caption("prodR"), SideProductText(kSideRight));
    // The patient page is shown: the simulation runs first, then only the side with a circuit
    // is filled, with its product.
    EXPECT_EQ(events, (std::vector<std::string>{"simulate", "fill 1"}));
    EXPECT_EQ(productAsked, std::vector<int>{kSideRight});
    const ReportBuild& b = report->Data();
    // No fill runs for the left side, so the build itself has to switch off its rows and headers;
    // otherwise the report would show an empty table.
    for (int r = 1; r <= kReportRows; ++r)
        EXPECT_FALSE(b.RowLabels[kSideLeft][r].Enabled) << r;
    for (const ReportLabel& h : b.MemoryHeaders[kSideLeft])
        EXPECT_FALSE(h.Enabled);
    // The left ear's audiogram still prints.
    EXPECT_EQ(b.Fields.at("Aud0L"), "20");
    EXPECT_EQ(b.Fields.at("AudB4L"), "30");
    // Labels with a Tag print the label of their Tag.
    EXPECT_EQ(b.MemoryHeaders[kSideRight][0].Caption, LabelText(301));
    EXPECT_EQ(b.MemoryHeaders[kSideRight][5].Caption, LabelText(302));
    EXPECT_EQ(b.MemoryHeaders[kSideRight][8].Caption, LabelText(305));
    EXPECT_EQ(b.MemoryHeaders[kSideRight][9].Caption, LabelText(301));
    // A caption set by the fill remains, while headers the fill gave no caption show the label of
    // their Tag.
    EXPECT_EQ(b.MemoryHeaders[kSideRight][1].Caption, "A\n\rComfort");

    // Built from another page, it uses the products that exist.
    events.clear();
    // On this page no simulation is expected, so the list, emptied just before, must hold the fill
    // alone.
    Program().PageState = pageFitting;
    NewReport()->Build();
    EXPECT_EQ(events, std::vector<std::string>{"fill 1"});
}

// Page one holds rows 1 to 41. With {77, 25} the left side reaches row 42, so there are two pages
// and the left headers 5 and 9 stay on, while the right side, ending at 25, has both switched off.
TEST_F(Report, Row42OnEitherSideAddsTheSecondPageAndTheOtherSideHidesItsPageTwoHeaders) {
    struct Case {
        std::array<int, 2> LastRow; // left, right
        int Pages;
    };
    const Case cases[] = {{{31, 41}, 1}, {{77, 25}, 2}, {{25, 103}, 2}};
    for (const Case& c : cases) {
        // Packs both row numbers into one for the failure message: {77, 25} shows as 77025.
        SCOPED_TRACE(c.LastRow[0] * 1000 + c.LastRow[1]);
        lastRow = c.LastRow;
        auto report = NewReport();
        report->Build();
        EXPECT_EQ(report->PageCount(), c.Pages);
        EXPECT_EQ(report->SecondPageBand(), c.Pages == 2);
        for (int side = 0; side < kSides; ++side) {
            const bool page2 = c.LastRow[side] >= 42;
            EXPECT_EQ(report->Data().MemoryHeaders[side][9].Enabled, page2) << side;
            EXPECT_EQ(report->Data().MemoryHeaders[side][5].Enabled, page2) << side;
        }
    }
    // A circuit of no known family fills no rows: it prints its headers and no empty rows.
    services->FillSide = [](ReportBuild& b, int side, IProduct2*, ProgramState&) {
        b.MemoryHeaders[side][1].Caption = "A";
    };
    auto report = NewReport();
    report->Build();
    EXPECT_EQ(report->PageCount(), 1);
    EXPECT_FALSE(report->Data().RowLabels[kSideRight][1].Enabled);
    EXPECT_TRUE(report->Data().MemoryHeaders[kSideRight][1].Enabled);
}

TEST_F(Report, PrintingPreviewsTheReportThenWritesTheSamePagesIntoAPdfFile) {
    // The left side runs over to page two and the right side ends exactly on the last row of page
    // one, so the two pages must differ by side.
    lastRow = {103, 41};
    pdfOut = (out.Path() / "session.pdf").string();
    int previewPages = 0;
    PrintCommand([&](Tpreviewer& p) {
        previewPages = p.PageCount;
        EXPECT_TRUE(p.isVisible());
        EXPECT_EQ(p.windowTitle().toStdString(), Program().ApplicationTitle);
        EXPECT_TRUE(p.windowFlags() & Qt::WindowStaysOnTopHint);
        // The pictures are taken before the click, because printing closes the preview and its
        // pages go with it.
        SaveShot(p.grab().toImage(), "previewer-page1");
        SaveShot(p.qr_preview->Pages()[0], "report-preview-1");
        SaveShot(p.qr_preview->Pages()[1], "report-preview-2");
        QTest::mouseClick(p.btn_print, Qt::LeftButton);
    });
    EXPECT_EQ(previewPages, 2);
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(services->Previewer(), nullptr);
    ASSERT_TRUE(fs::exists(pdfOut));
    // No temporary file may be left beside the finished PDF.
    EXPECT_FALSE(fs::exists(pdfOut + ".part"));

    // The PDF: the same two pages, with the patient, the row names and the values.
    EXPECT_EQ(PdfPages(pdfOut), 2);
    const std::string page1 = PdfText(pdfOut, 1);
    const std::string page2 = PdfText(pdfOut, 2);
    for (const char* text :
         {"Lindqvist, Maren K", "R0042", "L0043", "12 Harbour Road", "R row 41", "L row 1", "41.R",
          "-41", "Adaptive directional", "Microphone plus telecoil"})
        EXPECT_NE(page1.find(text), std::string::npos) << text;
    for (const char* text :
         {"Lindqvist, Maren K", "L row 42", "L row 103", "103.L", "Comfortable in noise."})
        EXPECT_NE(page2.find(text), std::string::npos) << text;
    // Row 42 must not appear on page one. The right side ends at row 41, so page two may hold none
    // of its row names.
    EXPECT_EQ(page1.find("L row 42"), std::string::npos);
    EXPECT_EQ(page2.find("R row"), std::string::npos);
    // The PDF was written into a temporary folder, so a copy is kept with the pictures. Without
    // overwrite_existing, copy_file would throw when a copy is already there.
    fs::copy_file(pdfOut, Shots() / "report.pdf", fs::copy_options::overwrite_existing);
    const auto pngs = RenderPdf(pdfOut, "report-pdf");
    ASSERT_EQ(pngs.size(), 2u);
    const QImage rendered(QString::fromStdString(pngs[0].string()));
    // An A4 page at 96 dpi: 210 mm / 25.4 * 96 is 793.7 and 297 mm / 25.4 * 96 is 1122.5, rounded
    // up to 794 by 1123.
    EXPECT_EQ(rendered.width(), 794);
    EXPECT_EQ(rendered.height(), 1123);
}

// pdfOut stays empty throughout, so each print dialog is cancelled and the dialog count alone
// tells whether printing was asked for.
TEST_F(Report, PreviewButtonsFollowThePageAndTheWheelScrollsTenUnitsAStep) {
    // One page: both page buttons disabled.
    PrintCommand([&](Tpreviewer& p) {
        EXPECT_EQ(p.PageCount, 1);
        EXPECT_EQ(p.PageNumber(), 1);
        EXPECT_FALSE(p.btn_prior->isEnabled());
        EXPECT_FALSE(p.btn_next->isEnabled());
        p.close(); // the close box
    });
    EXPECT_EQ(dialogs, 0); // closing prints nothing

    // Two pages: next on page 1, prior on page 2; the print dialog cancelled prints nothing.
    lastRow = {25, 77};
    PrintCommand([&](Tpreviewer& p) {
        EXPECT_EQ(p.PageCount, 2); // a new window counts from 0 again
        EXPECT_FALSE(p.btn_prior->isEnabled());
        EXPECT_TRUE(p.btn_next->isEnabled());
        QTest::mouseClick(p.btn_next, Qt::LeftButton);
        EXPECT_EQ(p.PageNumber(), 2);
        EXPECT_TRUE(p.btn_prior->isEnabled());
        EXPECT_FALSE(p.btn_next->isEnabled());
        // Calls the handler directly, since a click on the disabled button would never reach it;
        // the handler has to stop at the last page by itself.
        p.btn_nextClick(); // stays on the last page
        EXPECT_EQ(p.PageNumber(), 2);
        QTest::mouseClick(p.btn_prior, Qt::LeftButton);
        EXPECT_EQ(p.PageNumber(), 1);
        EXPECT_FALSE(p.btn_prior->isEnabled());

        QScrollBar* bar = p.qr_preview->verticalScrollBar();
        // The scroll range must be larger than the values checked below, or the bar would be cut
        // off at its end and the step size could not be seen.
        ASSERT_GT(bar->maximum(), 30);
        const QPointF at(100, 100);
        // Qt counts 120 for one wheel step, negative for scrolling down. -240 is two steps and
        // moves the bar from 0 to 20; the +120 that follows takes it back to 10.
        QWheelEvent down(at, p.qr_preview->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -240),
                         Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(p.qr_preview->viewport(), &down);
        EXPECT_EQ(bar->value(), 20);
        QWheelEvent up(at, p.qr_preview->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120),
                       Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(p.qr_preview->viewport(), &up);
        EXPECT_EQ(bar->value(), 10);
        // A fine-grained wheel turns one step in four parts: one step of 10, not none.
        for (int part = 0; part < 4; ++part) {
            // Each event carries a quarter of a step. The parts have to be added up between
            // events: after -30, -60 and -90 the bar stays at 10, and at -120 it moves to 20.
            QWheelEvent fine(at, p.qr_preview->viewport()->mapToGlobal(at), QPoint(),
                             QPoint(0, -30), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                             false);
            QApplication::sendEvent(p.qr_preview->viewport(), &fine);
            EXPECT_EQ(bar->value(), part < 3 ? 10 : 20) << part;
        }
        SaveShot(p.grab().toImage(), "previewer-scrolled");
        p.btn_printClick();
    });
    EXPECT_EQ(dialogs, 1);
    // Cancelling the dialog is no error, so no message may appear.
    EXPECT_TRUE(Texts().empty());

    // The main window becoming active closes the preview.
    PrintCommand([&](Tpreviewer&) { frm->FormActivate(); });
    EXPECT_EQ(services->Previewer(), nullptr);
    EXPECT_EQ(dialogs, 1);
}

TEST_F(Report, TheMouseOverThePageFocusesThePreviewAndActivatingTheMainWindowClosesIt) {
    bool previewActive = false;
    PrintCommand([&](Tpreviewer& p) {
        p.activateWindow();
        // Puts the focus on the button first, so that finding it on the preview later can only be
        // due to the mouse move.
        p.btn_print->setFocus();
        // Activation arrives as an event, so isActiveWindow can change only after the queue has
        // been processed.
        QApplication::processEvents();
        previewActive = p.isActiveWindow();
        // A move over the page gives the preview the focus, so that the wheel reaches it.
        QWidget* page = p.qr_preview->widget();
        const QPointF at(50, 50);
        // Sent straight to the page widget with no button held, as when the mouse merely passes
        // over it.
        QMouseEvent move(QEvent::MouseMove, at, page->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(page, &move);
        EXPECT_EQ(QApplication::focusWidget(), p.qr_preview);
        // The professional clicks the main window: the window system activates it.
        frm->activateWindow();
        // Delivers the main window's activation while the preview is still running; this is what
        // closes it.
        QApplication::processEvents();
    });
    EXPECT_TRUE(previewActive);
    EXPECT_EQ(services->Previewer(), nullptr);
    EXPECT_EQ(dialogs, 0);
    // The flag must be cleared however the preview ends, here without any printing.
    EXPECT_FALSE(Program().Previewing);
}

// Only a minimum of three pages is required, because the exact number depends on the font metrics.
// The PDF must have as many pages as the report counts.
TEST_F(Report, LongNotesRunOnToFurtherPagesAndNothingOfThemIsLost) {
    std::string notes;
    for (int i = 1; i <= 150; ++i)
        notes += "Visit " + std::to_string(i) + ": settings checked.\r\n";
    Tdm& dm = frm->Dm();
    dm.newclient_.Edit();
    dm.newclient_.FieldByName("notes").SetAsString(notes);
    dm.newclient_.Post();
    auto report = NewReport();
    const std::string pdf = (out.Path() / "notes.pdf").string();
    // No Build is called before this, and the page count is read only afterwards, when the pages
    // have been laid out.
    report->WritePdf(pdf);
    const int pages = report->PageCount();
    EXPECT_GE(pages, 3);
    EXPECT_EQ(PdfPages(pdf), pages);
    const std::string text = PdfText(pdf);
    // The first, middle and last lines stand for the whole text. The colon after the number keeps
    // "Visit 1" from matching "Visit 10" or "Visit 150".
    for (int i : {1, 75, 150})
        EXPECT_NE(text.find("Visit " + std::to_string(i) + ": settings checked."),
                  std::string::npos)
            << i;
    SaveShot(report->PageImage(pages - 1), "report-notes-last");
}

TEST_F(Report, AFailingFillEndsTheReportWithItsMessageAndPrintsNothing) {
    failFill = true;
    // A path is set so that a dialog, if it were reached, would accept and write a file; the
    // missing file therefore shows that printing never began.
    pdfOut = (out.Path() / "never.pdf").string();
    // Called directly instead of through PrintCommand, which expects a preview to appear. The
    // exception from the fill must be caught inside the command and shown as a message.
    frm->btn_printClick();
    EXPECT_EQ(Texts(), std::vector<std::string>{"Index out of bounds."});
    EXPECT_EQ(services->Previewer(), nullptr);
    EXPECT_EQ(dialogs, 0);
    EXPECT_FALSE(fs::exists(pdfOut));
    EXPECT_FALSE(Program().Previewing);
}

// The program's own report services as the main window makes them, on a fitting session with
// device access: on the patient page the report first simulates each side, then fills it with
// the side's product (a KX2160 and a KX2104Cfg).
class ReportOnTheSession : public test::MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        // The libraries are registered before the window and its session are made, so the products
        // are known when the report asks for them.
        for (const char* lib : {"libBrovik.so", "libCorvaneKX2160.so", "libCorvaneKX2104Cfg.so"}) {
            const auto r = RegsvrInStore({testsupport::BinDir() + "/" + lib});
            ASSERT_EQ(r.exit, 0) << lib << ": " << r.err;
        }
        Make(true, false, [](MainFrmParts& parts) {
            // A real device session takes the place of the recording hooks. The reports part is
            // left null so that the window makes its own services.
            parts.Session = std::make_unique<DeviceSession>(Program());
            parts.Reports = nullptr;
        });
        AddSavedPatient("Okafor");
    }
    // Destroys the window and its session before the base fixture clears up.
    void TearDown() override {
        frm.reset();
        MainWindowTest::TearDown();
    }
};

TEST_F(ReportOnTheSession, ThePrintCommandSimulatesTheSidesAndFillsEachWithItsProduct) {
    // The window hands out a general reference; the cast reaches the hooks and gives null if the
    // services are of another type.
    auto* services = dynamic_cast<QtReportServices*>(&frm->Reports());
    ASSERT_TRUE(services);
    services->Printers = [] { return QStringList{"Office"}; };
    int dialogs = 0;
    services->ExecPrintDialog = [&dialogs](QPrinter&) {
        ++dialogs;
        return false;
    };
    std::map<int, std::string> products;
    // Notes the product's name for each side and then passes on to the real fill, so the report is
    // still built with genuine values. A missing product is noted as "none", which makes the later
    // comparison fail with a readable entry.
    services->FillSide = [&products](ReportBuild& b, int side, IProduct2* product,
                                     ProgramState& state) {
        com::Bstr name;
        if (product && SUCCEEDED(product->get_Name(name.put())))
            products[side] = name.Utf8();
        else
            products[side] = "none";
        FillSideValues(b, side, product, state);
    };
    ProgramState& s = Program();
    s.Record.Selection[kSideRight] = {1, 1, 1}; // KX2160
    s.Record.Selection[kSideLeft] = {1, 1, 7};  // KX2104Cfg
    s.WorkingParameters[kSideLeft][0][0] = 1;
    // The simulation belongs to the patient page, so the test is meaningful only from there.
    ASSERT_EQ(s.PageState, pagePatient);
    auto* device = dynamic_cast<DeviceSession*>(&frm->Session());
    ASSERT_TRUE(device);
    // No product exists yet; finding one after the click shows that the print command created it.
    ASSERT_FALSE(device->Side(kSideRight).Product);

    bool previewed = false;
    // Fires once inside the event loop that the print click runs. Unlike PrintCommand it does not
    // poll, so the preview must be there on the first turn. Printing then ends the preview, even
    // though the dialog is cancelled.
    QTimer::singleShot(0, [&] {
        Tpreviewer* p = services->Previewer();
        ASSERT_TRUE(p);
        previewed = p->PageCount >= 1;
        p->btn_printClick();
    });
    frm->btn_printClick();
    EXPECT_TRUE(previewed);
    EXPECT_EQ(dialogs, 1); // cancelled: nothing printed
    ASSERT_TRUE(device->Side(kSideRight).Product);
    ASSERT_TRUE(device->Side(kSideLeft).Product);
    com::Bstr right, left;
    ASSERT_EQ(device->Side(kSideRight).Product->get_Name(right.put()), S_OK);
    ASSERT_EQ(device->Side(kSideLeft).Product->get_Name(left.put()), S_OK);
    EXPECT_EQ(products,
              (std::map<int, std::string>{{kSideLeft, left.Utf8()}, {kSideRight, right.Utf8()}}));
    // The names must differ, or an exchange of the two sides would go unnoticed in the comparison
    // above.
    EXPECT_NE(left.Utf8(), right.Utf8());
    // The streamed part is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(Texts().empty()) << Texts().front();
}

TEST_F(ReportOnTheSession, EveryFamilyPrintsItsRowNamesAndValuesIntoThePdf) {
    auto* services = dynamic_cast<QtReportServices*>(&frm->Reports());
    ASSERT_TRUE(services);
    struct Case {
        int Right, Left; // circuits
        const char* Name;
    };
    // KX2160 and KX2104Cfg products; a Qel instrument and a Pelagon device.
    const Case cases[] = {{1, 7, "report-kx2160-kx2104cfg"}, {4, 99, "report-qel-quenta"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ProgramState& s = Program();
        s.Record.Selection[kSideRight] = {1, 1, static_cast<std::uint16_t>(c.Right)};
        s.Record.Selection[kSideLeft] = {1, 1, static_cast<std::uint16_t>(c.Left)};
        // Clears the settings of the previous case, which would otherwise be printed for the next
        // circuits.
        s.WorkingParameters = {};
        if (c.Right == 4) {
            s.WorkingParameters[kSideRight][0][1] = 12; // gain row: -12
            s.HighestMemoryIndex[kSideRight] = 0;
        }
        if (c.Left == 99) {
            s.WorkingParameters[kSideLeft][0][23] = 17; // gain at 750 Hz
            s.WorkingParameters[kSideLeft][0][1] = 1;   // feedback canceller on
            s.HighestMemoryIndex[kSideLeft] = 0;
        }
        // `created` keeps the ownership and `report` is only a typed view of it, so it must not be
        // used after the loop pass ends.
        auto created = services->CreateReport(-1, 1);
        auto* report = static_cast<Tfrmqr*>(created.get());
        const std::string pdf = (folder.Path() / (std::string(c.Name) + ".pdf")).string();
        report->WritePdf(pdf);
        const ReportBuild& b = report->Data();
        const std::string text = PdfText(pdf);
        EXPECT_NE(text.find("Okafor"), std::string::npos);
        for (int side : {kSideLeft, kSideRight}) {
            SCOPED_TRACE(side);
            const ReportLabel& first = b.RowLabels[side][1];
            EXPECT_TRUE(first.Enabled && first.Visible);
            EXPECT_FALSE(first.Caption.empty());
            EXPECT_NE(text.find(first.Caption), std::string::npos) << first.Caption;
            // The name alone is not enough: the first memory's cell must exist and hold text. The
            // check for its presence stops the test before the iterator is read.
            const auto cell = b.Fields.find(ReportBuild::CellName(0, 1, side));
            ASSERT_NE(cell, b.Fields.end());
            EXPECT_FALSE(cell->second.empty());
        }
        if (c.Right == 4) {
            // Settings and printed texts differ by family: the right side's 12 comes out as "-12",
            // the left side's 17 unchanged, and the left side's switch value 1 as the text of a
            // label.
            EXPECT_EQ(b.Fields.at("C11R"), "-12");
            EXPECT_NE(text.find("-12"), std::string::npos);
            EXPECT_EQ(b.Fields.at("C11L"), "17");
            EXPECT_EQ(b.Fields.at("C134L"), LabelText(201));
        }
        EXPECT_EQ(PdfPages(pdf), report->PageCount());
        fs::copy_file(pdf, Shots() / (std::string(c.Name) + ".pdf"),
                      fs::copy_options::overwrite_existing);
        // One picture for each page shows that the PDF can be rendered to its end, not merely that
        // its page count is right.
        EXPECT_EQ(RenderPdf(pdf, c.Name).size(), static_cast<std::size_t>(report->PageCount()));
    }
    EXPECT_TRUE(Texts().empty()) << Texts().front();
}

} // namespace
} // namespace corvane
