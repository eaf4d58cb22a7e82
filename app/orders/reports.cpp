/*
 * Builds the session report, lays it out on A4 pages, and draws it to preview images, a printer or
 * a PDF file. Build gathers captions, patient fields, cells and column widths from the program
 * state, then Paginate splits the result into pages of pieces; the drawing methods just read what
 * these two left, so Build must run first. One DrawPage serves screen and paper alike, in layout
 * units with the origin at the top left inside the margins. QtReportServices owns the preview
 * window and the print choices and hands both to each Tfrmqr it creates.
 */
#include "reports.h"

#include "acctsetup.h"

#include <QApplication>
#include <QEventLoop>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QScrollBar>
#include <QStyle>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "charts.h"
#include "datamodule.h"
#include "localise.h"
#include "report_values.h"
#include "session.h"
#include "utilities.h"

namespace corvane {

namespace {

// Layout units: pixels at 96 to the inch. A4 is 794 x 1123 of them; the bands are 698 wide
// between margins of 12.7 mm (48 units).
constexpr double kUnitsPerInch = 96.0;
// 210 x 297 mm at 96 units to the inch, rounded to whole units.
constexpr int kPageWidth = 794;
constexpr int kPageHeight = 1123;
constexpr double kMargin = 48;
constexpr double kBandWidth = 698;
// 1123 - 2 * 48 = 1027 units between the top and bottom margins; Paginate breaks pages against
// this height.
constexpr double kBandHeight = kPageHeight - 2 * kMargin;
// Two halves of 345 in a band of 698 leave a gap of 8 units, and the divider at 349 runs down its
// middle.
constexpr double kHalfWidth = 345;
constexpr double kDivider = kBandWidth / 2;
// 89 for the names plus four value columns of 64 make exactly kHalfWidth, 345. Changing one of the
// three calls for changing another.
constexpr double kNameColumn = 89;
constexpr double kValueColumn = 64;
// The least width the names count for when Build works out whether a widened table still fits its
// half.
constexpr double kMinNameColumn = 61;
constexpr double kRowStep = 14;
constexpr double kHeaderHeight = 58;
// Must stay kMemoryHeaderTop + kMemoryHeaderHeight (288 + 50 = 338), so the first row starts right
// under the header.
constexpr double kFirstRowOffset = 338;
constexpr double kMemoryHeaderTop = 288;
constexpr double kMemoryHeaderHeight = 50;
constexpr double kTitleBandHeight = kFirstRowOffset + kReportFirstPageRows * kRowStep;
// One row step for the header line, then the rows that did not go on the first page.
constexpr double kSecondBandHeight = kRowStep + (kReportRows - kReportFirstPageRows) * kRowStep;
// The chart covers 80 to 260 below the band's top; the product line at 266 and the memory header
// at 288 are placed to clear it.
constexpr double kChartTop = 80;
constexpr int kChartWidth = 232;
constexpr int kChartHeight = 180;
constexpr double kNoteLine = 13;
// Paginate counts note lines with this height and kNoteLine, and DrawSummary advances by the same
// two, so both methods must go on using them.
constexpr double kNoteCaption = 18;
constexpr const char* kFontFamily = "DejaVu Sans";

// Labels printed by their Tag.
constexpr int kLabelAccount = 235;
constexpr int kLabelSessionDate = 35;
constexpr int kLabelSerial = 39;
constexpr int kLabelUcl = 44;
constexpr int kLabelLeftEar = 56;
constexpr int kLabelRightEar = 57;
constexpr int kLabelNotes = 232;
constexpr int kLabelFrequency = 300;
constexpr int kLabelAir = 42;
constexpr int kLabelBone = 43;
constexpr int kLabelMemory = 301;
// The first of four consecutive codes, 302 to 305, used for the memory headers of the second page.
constexpr int kLabelFirstPage2Memory = 302;
constexpr int kLabelTitle = 306;

// Indexed by the same k as the columns of WorkingAudiogram, so the order must match the order of
// the stored thresholds.
constexpr std::array<const char*, kAudiogramFrequencies> kTableFrequencies{
    "125", "250", "500", "750", "1k", "1.5k", "2k", "3k", "4k", "6k", "8k"};

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

std::string Label(int code) {
    return LabelText(static_cast<std::uint16_t>(code));
}

// The size is in pixels rather than points, so text grows with the painter's scale like every
// other layout measure. Qt rejects a pixel size of 0, hence the floor of 1.
QFont Font(double pixels, bool bold = false) {
    QFont f(kFontFamily);
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(pixels))));
    f.setBold(bold);
    return f;
}

// A label's colour is a colour value as the program keeps its side colours ($00BBGGRR).
QColor Colour(std::int32_t bgr) {
    return charts::FromBgr(bgr);
}

// Both flags must be set. Build takes a row or header out of the report by clearing Enabled alone.
bool Prints(const ReportLabel& l) {
    return l.Visible && l.Enabled;
}

char SideLetter(int side) {
    return side == kSideLeft ? 'L' : 'R';
}

// The left edge of a side's half: the right ear on the left half, the left ear on the right.
double HalfLeft(int side) {
    // The left ear starts at 698 - 345 = 353.
    return side == kSideRight ? 0 : kBandWidth - kHalfWidth;
}

// Draws the text whole inside the box: a text too wide for it is drawn smaller, and past the
// smallest legible size narrower, but never cut.
void DrawFitted(QPainter& p, const QRectF& box, int align, const QString& text, QFont font,
                const QColor& colour = Qt::black) {
    if (text.isEmpty())
        return;
    // Two units are kept free so that glyphs do not touch the box edge. The floor of 1 keeps the
    // ratios below positive for a very narrow box.
    const double room = std::max(1.0, box.width() - 2);
    double width = QFontMetricsF(font).horizontalAdvance(text);
    if (width > room) {
        // Example: text 90 wide at 10 pixels with room for 60 would need 6.7 pixels, so it stops
        // at 7 and is about 63 wide. What is still too wide goes on to the squeeze below.
        const double px = std::max(7.0, font.pixelSize() * room / width);
        font.setPixelSize(static_cast<int>(std::floor(px)));
        width = QFontMetricsF(font).horizontalAdvance(text);
    }
    p.save();
    p.setFont(font);
    p.setPen(colour);
    if (width > room) {
        const double squeeze = room / width;
        // The horizontal scale also moves the box, so its left edge and width are divided by the
        // squeeze first. After scaling, the box lands exactly where the caller put it, and
        // right-aligned or centred text keeps its place.
        QRectF wide(box.left() / squeeze, box.top(), box.width() / squeeze, box.height());
        p.scale(squeeze, 1);
        p.drawText(wide, align | Qt::TextSingleLine, text);
    } else {
        p.drawText(box, align | Qt::TextSingleLine, text);
    }
    p.restore();
}

// A word-wrapped caption centred in its box; smaller while it does not fit.
void DrawWrapped(QPainter& p, const QRectF& box, const QString& text, QFont font,
                 const QColor& colour) {
    if (text.isEmpty())
        return;
    const int flags = Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextWordWrap;
    // Goes down one pixel at a time and stops at 6, where the text is drawn whether or not it
    // fits.
    while (font.pixelSize() > 6) {
        const QRectF need = QFontMetricsF(font).boundingRect(box, flags, text);
        if (need.height() <= box.height() && need.width() <= box.width())
            break;
        font.setPixelSize(font.pixelSize() - 1);
    }
    p.save();
    p.setFont(font);
    p.setPen(colour);
    p.drawText(box, flags, text);
    p.restore();
}

QString HeaderText(const std::string& caption) {
    QString t = Q(caption);
    // A caption may break its lines with CR LF; with the CR gone, the LF alone makes the break.
    t.remove('\r');
    return t;
}

void SetPageLayout(QPagedPaintDevice& device) {
    // 12.7 mm is half an inch, the 48 units of kMargin. Qt puts the painter's origin inside these
    // margins, which is why DrawPages does not translate as PageImage does.
    device.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(12.7, 12.7, 12.7, 12.7), QPageLayout::Millimeter));
}

// Restores the cursor however the build ends.
struct WaitCursor {
    // Without a GUI application, as in a run with only a QCoreApplication, there is no cursor to
    // set; the destructor makes the same test so that the calls stay paired.
    WaitCursor() {
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    }
    ~WaitCursor() {
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            QGuiApplication::restoreOverrideCursor();
    }
    // Qt keeps override cursors on a stack, so a copy would restore once too often.
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Preview

TQrPreview::TQrPreview(QWidget* parent) : QScrollArea(parent) {
    setObjectName("qr_preview");
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    setBackgroundRole(QPalette::Dark);
    QPalette pal = palette();
    pal.setColor(QPalette::Dark, QColor(0xC0, 0xC0, 0xC0));
    pal.setColor(QPalette::Window, QColor(0xC0, 0xC0, 0xC0));
    setPalette(pal);
    // With tracking on for both the viewport and the page label, mouse moves arrive with no button
    // held, and viewportEvent can take the focus as soon as the pointer is over the page.
    viewport()->setMouseTracking(true);
    page_ = new QLabel;
    page_->setObjectName("img_page");
    page_->setMouseTracking(true);
    setWidget(page_);
    // The label keeps the size of its picture, so a tall page gets a scroll bar and is not fitted
    // to the window.
    setWidgetResizable(false);
}

// Takes over the rendered pages and starts at the first; a page turn afterwards just swaps the
// picture and renders nothing.
void TQrPreview::SetPages(std::vector<QImage> pages) {
    pages_ = std::move(pages);
    SetPageNumber(1);
}

// Pages count from 1, so page 1 is pages_[0]. A number outside the list is stored but leaves the
// picture as it was, which is what happens when SetPages gets an empty list. The view returns to
// the top in either case.
void TQrPreview::SetPageNumber(int page) {
    pageNumber_ = page;
    if (page >= 1 && page <= static_cast<int>(pages_.size())) {
        page_->setPixmap(QPixmap::fromImage(pages_[static_cast<std::size_t>(page - 1)]));
        page_->adjustSize();
    }
    verticalScrollBar()->setValue(0);
}

void TQrPreview::wheelEvent(QWheelEvent* event) {
    // Fine-grained wheels and touchpads deliver a step in parts: they add up to whole steps.
    wheelRemainder_ += event->angleDelta().y();
    // A full wheel step is 120. Three events of 50 add up to 150: one step is taken and 30 is
    // carried over. Division truncates toward zero, so scrolling the other way works alike, with
    // -150 leaving -30.
    const int steps = wheelRemainder_ / 120;
    wheelRemainder_ -= steps * 120;
    if (steps != 0)
        verticalScrollBar()->setValue(verticalScrollBar()->value() - 10 * steps);
    // An accepted event is not passed on to the parent window.
    event->accept();
}

bool TQrPreview::viewportEvent(QEvent* event) {
    // The wheel reaches the control only while it has the focus.
    if (event->type() == QEvent::MouseMove)
        setFocus(Qt::MouseFocusReason);
    // Wheel events over the viewport go straight to wheelEvent, and returning true ends them here,
    // so the scroll area's own handling does not scroll the page as well.
    if (event->type() == QEvent::Wheel) {
        wheelEvent(static_cast<QWheelEvent*>(event));
        return true;
    }
    return QScrollArea::viewportEvent(event);
}

Tpreviewer::Tpreviewer(QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint |
                          Qt::WindowStaysOnTopHint) {
    setObjectName("previewer");
    // Closing the window also deletes it. Code that holds a previewer across event handling has to
    // test its pointer again before use.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    resize(790, 575);
    // FormCreate
    setWindowTitle(Q(Program().ApplicationTitle));
    move(0, 0);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    pnl_counsel = new QWidget(this);
    pnl_counsel->setObjectName("pnl_counsel");
    pnl_counsel->setProperty("skinSection", "FORMTITLE");
    pnl_counsel->setFixedHeight(38);
    auto* bar = new QHBoxLayout(pnl_counsel);
    bar->setContentsMargins(4, 2, 4, 2);
    // Makes the tool buttons alike. 33 units of button and the 2-unit margins above and below come
    // to 37, which fits the bar's fixed height of 38.
    auto button = [this](const char* name, int image, QStyle::StandardPixmap icon) {
        auto* b = new QPushButton(pnl_counsel);
        b->setObjectName(name);
        b->setFixedSize(33, 33);
        b->setProperty("skinSection", "TOOLBUTTON");
        b->setProperty("imageIndex", image);
        b->setIcon(style()->standardIcon(icon));
        b->setIconSize(QSize(22, 22));
        return b;
    };
    btn_prior = button("btn_prior", 18, QStyle::SP_ArrowLeft);
    btn_print = button("btn_print", 27, QStyle::SP_DialogSaveButton);
    btn_print->setToolTip(Q(LabelText(307)));
    btn_next = button("btn_next", 19, QStyle::SP_ArrowRight);
    bar->addWidget(btn_prior);
    // Equal stretches on both sides hold the print button between the two page buttons, which stay
    // at the ends.
    bar->addStretch(1);
    bar->addWidget(btn_print);
    bar->addStretch(1);
    bar->addWidget(btn_next);
    column->addWidget(pnl_counsel);
    qr_preview = new TQrPreview(this);
    column->addWidget(qr_preview, 1);

    connect(btn_prior, &QPushButton::clicked, this, &Tpreviewer::btn_priorClick);
    connect(btn_next, &QPushButton::clicked, this, &Tpreviewer::btn_nextClick);
    connect(btn_print, &QPushButton::clicked, this, &Tpreviewer::btn_printClick);
    UpdatePageButtons();
}

// Called once for each page as it is rendered, before the images are handed over. The count is not
// set back here, so it is right for one report per window.
void Tpreviewer::QuickRepStartPage() {
    ++PageCount;
    UpdatePageButtons();
}

// Showing the pages sets the page number back to 1, so the buttons are brought up to date
// afterwards.
void Tpreviewer::QuickRepPreview(std::vector<QImage> pages) {
    qr_preview->SetPages(std::move(pages));
    UpdatePageButtons();
}

void Tpreviewer::btn_priorClick() {
    // The limit is tested here as well as through the button's enabled state, so a click at the
    // first page changes nothing.
    if (PageNumber() > 1)
        qr_preview->SetPageNumber(PageNumber() - 1);
    UpdatePageButtons();
}

void Tpreviewer::btn_nextClick() {
    if (PageNumber() < PageCount)
        qr_preview->SetPageNumber(PageNumber() + 1);
    UpdatePageButtons();
}

void Tpreviewer::UpdatePageButtons() {
    btn_prior->setEnabled(PageNumber() > 1);
    btn_next->setEnabled(PageNumber() < PageCount);
}

void Tpreviewer::btn_printClick() {
    // The signal goes out while the window is still up: the services note the print request first,
    // and closing then emits finished, which clears their pointer and ends the wait in
    // Tfrmqr::Preview.
    emit printRequested();
    close();
}

// ---------------------------------------------------------------------------------------------
// The report

struct Tfrmqr::Piece {
    enum Kind { Title, SecondBand, Summary } What = Title;
    // In layout units from the top of the printable area, the page header included.
    double Top = 0;
    // Summary: the note lines it holds and whether it starts with the caption.
    int FirstLine = 0;
    // Zero for a report without notes, whose summary is the caption alone.
    int Lines = 0;
    bool Caption = false;
};

struct Tfrmqr::Page {
    std::vector<Piece> Pieces;
};

// The previewer may be null; Preview then builds the report and shows nothing. The charts made
// here are off-screen widgets with no parent, owned by the report and rendered into its pages.
Tfrmqr::Tfrmqr(Tpreviewer* previewer, int printerIndex, int copies, ProgramState& state,
               ReportSession session, std::string pdfFile)
    : previewer_(previewer), printerIndex_(printerIndex), copies_(copies), state_(state),
      session_(std::move(session)), pdfFile_(std::move(pdfFile)) {
    // The default way to fill a side. It is a replaceable function, and CreateReport puts the
    // services' own in its place when they have one. Without ExtendedMap the extended rows show no
    // stored values.
    FillSide = [this](ReportBuild& build, int side, IProduct2* product, ProgramState& state) {
        if (session_.ExtendedMap) {
            // The map is kept in a local because the fill takes it as a span, which does not own
            // the bytes.
            const std::vector<std::uint8_t> map = session_.ExtendedMap(side);
            FillSideValuesWithExtendedMap(build, side, product, state, map);
        } else {
            FillSideValues(build, side, product, state);
        }
    };
    for (int side = 0; side < kSides; ++side) {
        charts_[side] = std::make_unique<charts::Chart>();
        charts_[side]->setObjectName(side == kSideRight ? "AudRightChart" : "AudLeftChart");
        charts_[side]->resize(kChartWidth, kChartHeight);
    }
}

// Defined here, where Page is complete, because pages_ holds Page objects through unique_ptr.
Tfrmqr::~Tfrmqr() = default;

charts::Chart& Tfrmqr::AudiogramChart(int side) const {
    return *charts_.at(side);
}

// An unknown name gives an empty text, which DrawFitted skips, so a missing caption prints
// nothing.
std::string Tfrmqr::Caption(const std::string& name) const {
    const auto it = captions_.find(name);
    return it == captions_.end() ? std::string() : it->second;
}

// Gives each side's chart its axes and three series: one that carries the frequency labels, then
// air and bone. It must run before LoadAudiogramSeries, which looks the last two up by name and
// uses them without a null test.
void Tfrmqr::SetUpCharts() {
    for (int side = 0; side < kSides; ++side) {
        charts::Chart& chart = *charts_[side];
        chart.setFont(Font(9));
        // Paper white around the plot, not the window's colour.
        QPalette pal = chart.palette();
        pal.setColor(QPalette::Window, Qt::white);
        chart.setPalette(pal);
        charts::Series& labels =
            chart.AddSeries(side == kSideRight ? "LS_LabelAxis" : "LS_LabelAxis2");
        labels.Clear();
        static constexpr std::array<const char*, 7> kAxisLabels{"125", "250", "500", "1k",
                                                                "2k",  "4k",  "8k"};
        // Whole octaves from 125 sit at x = 0 to 6, so 1k is at 3 and 8k at 6. The points are
        // white, have no line and lie at 150, beyond the 125 given to SetLevelAxis, because they
        // are there for their labels.
        for (int k = 0; k < 7; ++k)
            labels.Add(k, 150, Qt::white, kAxisLabels[static_cast<std::size_t>(k)]);
        labels.SetLineVisible(false);
        charts::Axis& bottom = chart.GetAxis(charts::AxisId::Bottom);
        // A little more than the span 0 to 6, so that symbols at 125 and 8k are not cut in half at
        // the plot's edge.
        bottom.Minimum = -0.09;
        bottom.Maximum = 6.1;
        bottom.Inverted = false;
        bottom.Labels.clear();
        for (const charts::SeriesPoint& pt : labels.Points())
            bottom.Labels.push_back({pt.X, pt.Label});
        bottom.Title = Q(Label(46));
        chart.SetLevelAxis(-5, 125, 10);
        chart.GetAxis(charts::AxisId::Left).Title = Q(Label(45));
        const bool right = side == kSideRight;
        const QColor colour = right ? QColor(255, 0, 0) : QColor(0, 0, 255);
        charts::Series& air = chart.AddSeries(right ? "LS_AudR" : "LS_AudL");
        air.SetColour(colour);
        air.SetLineWidth(2);
        air.SetSymbol(right ? charts::Symbol::Circle : charts::Symbol::Cross, 4);
        charts::Series& bone = chart.AddSeries(right ? "LS_BCLR" : "LS_BCLL");
        bone.SetColour(colour);
        bone.SetLineWidth(1);
        bone.SetSymbol(right ? charts::Symbol::BoneRight : charts::Symbol::BoneLeft, 4);
    }
}

// Refills the air and bone series from the working audiogram, clearing them first so that no
// earlier points remain.
void Tfrmqr::LoadAudiogramSeries() {
    for (int side = 0; side < kSides; ++side) {
        const bool right = side == kSideRight;
        charts::Chart& chart = *charts_[side];
        charts::Series* air = chart.FindSeries(right ? "LS_AudR" : "LS_AudL");
        charts::Series* bone = chart.FindSeries(right ? "LS_BCLR" : "LS_BCLL");
        air->Clear();
        bone->Clear();
        const QColor colour = right ? QColor(255, 0, 0) : QColor(0, 0, 255);
        for (int kind : {kindAir, kindBone}) {
            charts::Series* series = kind == kindAir ? air : bone;
            for (int k = 0; k < kAudiogramFrequencies; ++k) {
                // A value of -20 or lower counts as not measured and leaves no point; -10 is
                // drawn. Build applies the same limit to the printed table, so chart and table
                // show the same thresholds.
                const std::int32_t t = state_.WorkingAudiogram[side][kind][k];
                if (t > -20)
                    series->Add(FreqIndexToOctave(k), t, colour);
            }
        }
    }
}

// Collects everything the pages show, then paginates. The order matters: a side's fill comes
// before the tests for empty rows, those settle whether the second band is needed, and the column
// widths are measured over the rows and cells that remain.
void Tfrmqr::Build() {
    WaitCursor cursor;
    ProgramState& s = state_;
    // On the patient page the session's simulation, if there is one, runs before the audiogram,
    // levels and parameters are read.
    if (s.PageState == pagePatient && session_.Simulate)
        session_.Simulate();

    SetUpCharts();
    LoadAudiogramSeries();

    captions_.clear();
    for (int side = 0; side < kSides; ++side) {
        const char letter = SideLetter(side);
        // The side letter ends each key, as in "prodL" or "SNR"; DrawSide puts the same keys
        // together to find the texts.
        captions_[std::string("prod") + letter] = SideProductText(side);
        captions_[std::string("lbl_ucl") + letter] = std::to_string(s.WorkingUcl[side]);
        captions_[std::string("SN") + letter] = side == kSideLeft ? s.SerialLeft : s.SerialRight;
    }

    // The patient and the session row.
    accountNo_.clear();
    sessionDate_.clear();
    notes_.clear();
    patientLeft_.clear();
    patientRight_.clear();
    std::string last, first, mi;
    // Each field under the caption that names it in the label table, as the patient page
    // shows it.
    const std::pair<int, const char*> leftFields[] = {{30, "address"}, {31, "city"}, {32, "prov"}};
    const std::pair<int, const char*> rightFields[] = {
        {25, "phonenumber"}, {28, "otherphone"}, {33, "postalcode"}};
    Tdm* dm = Tdm::Instance();
    // A missing data module, a closed dataset and an empty one are treated alike: each patient
    // field is then an empty text, and its caption still prints.
    const bool patient = dm && dm->newclient_.Active() && !dm->newclient_.IsEmpty();
    auto field = [&](const char* name) {
        return patient ? dm->newclient_.FieldByName(name).AsString() : std::string();
    };
    for (const auto& [code, name] : leftFields)
        patientLeft_.emplace_back(code, field(name));
    for (const auto& [code, name] : rightFields)
        patientRight_.emplace_back(code, field(name));
    last = field("lastname");
    first = field("firstname");
    mi = field("mi_new");
    accountNo_ = field("accountno");
    notes_ = field("notes");
    // A session without a date leaves sessionDate_ empty, as cleared above.
    if (dm && dm->clientdata_.Active() && !dm->clientdata_.IsEmpty() &&
        !dm->clientdata_.FieldByName("sessiondate").IsNull())
        sessionDate_ = SessionDateCaption(dm->clientdata_.FieldByName("sessiondate").AsDateTime());
    captions_["lbl_patient"] = last + ", " + first + " " + mi;

    // The print row, the row names and the memory headers.
    build_ = ReportBuild{};
    // Slot 0 is the corner of the first page's table and slots 1 to 4 head its memory columns; 5
    // to 8 head the second page's columns and 9 is its corner. Slots 1 to 4 start empty and keep
    // whatever the side's fill gives them.
    const std::array<std::string, kReportHeaders> headerCaptions{Label(kLabelMemory),
                                                                 "",
                                                                 "",
                                                                 "",
                                                                 "",
                                                                 Label(kLabelFirstPage2Memory),
                                                                 Label(kLabelFirstPage2Memory + 1),
                                                                 Label(kLabelFirstPage2Memory + 2),
                                                                 Label(kLabelFirstPage2Memory + 3),
                                                                 Label(kLabelMemory)};
    for (int side = 0; side < kSides; ++side) {
        for (int h = 0; h < kReportHeaders; ++h)
            build_.MemoryHeaders[side][h].Caption = headerCaptions[h];
        // Just the two corner captions take the side's colour here; a header without a colour is
        // drawn in black.
        build_.MemoryHeaders[side][0].Colour = s.SideColour.at(side);
        build_.MemoryHeaders[side][9].Colour = s.SideColour.at(side);
    }

    for (int side = 0; side < kSides; ++side) {
        const std::string letter(1, SideLetter(side));
        for (int k = 0; k < kAudiogramFrequencies; ++k) {
            // Cells are keyed by frequency index and side letter: index 3 on the left gives
            // "Aud3L" for air and "AudB3L" for bone. An unmeasured threshold gets no entry and
            // prints as a blank.
            const std::int32_t air = s.WorkingAudiogram[side][kindAir][k];
            const std::int32_t bone = s.WorkingAudiogram[side][kindBone][k];
            if (air > -20)
                build_.Fields["Aud" + std::to_string(k) + letter] = std::to_string(air);
            if (bone > -20)
                build_.Fields["AudB" + std::to_string(k) + letter] = std::to_string(bone);
        }
        auto& rows = build_.RowLabels[side];
        auto& headers = build_.MemoryHeaders[side];
        // Selection 0 means the side has no circuit. All its rows and headers are switched off and
        // the fill is skipped, so its half shows no memory table.
        if (s.Record.Selection[side][selCircuit] == 0) {
            for (int r = 1; r <= kReportRows; ++r)
                rows[r].Enabled = false;
            for (ReportLabel& h : headers)
                h.Enabled = false;
        } else {
            FillSide(build_, side, session_.Product ? session_.Product(side) : nullptr, s);
            // Labels with a Tag print the label of their Tag, whatever the fill gave them.
            for (int h : {0, 5, 6, 7, 8, 9})
                headers[h].Caption = headerCaptions[h];
            // A row the side's family does not name and that holds no value is not printed
            // (a circuit of no known family would otherwise print empty rows over two pages).
            for (int r = 1; r <= kReportRows; ++r) {
                if (!rows[r].Caption.empty())
                    continue;
                bool any = false;
                // One non-empty cell in some memory is enough to keep a nameless row; an entry
                // holding an empty text does not count.
                for (int m = 0; m < kMemories && !any; ++m) {
                    const auto it = build_.Fields.find(ReportBuild::CellName(m, r, side));
                    any = it != build_.Fields.end() && !it->second.empty();
                }
                if (!any)
                    rows[r].Enabled = false;
            }
        }
        // The first row past the first page decides for the side's whole second table: if it does
        // not print, the headers above it go too.
        if (!Prints(rows[kReportFirstPageRows + 1]))
            for (int h : {5, 6, 7, 8, 9})
                headers[h].Enabled = false;
    }
    // One side is enough to call for the second page; the other half of that page then stays
    // blank.
    band2_ = Prints(build_.RowLabels[0][kReportFirstPageRows + 1]) ||
             Prints(build_.RowLabels[1][kReportFirstPageRows + 1]);

    // The columns of the memory table: the laid-out widths while every text fits them;
    // otherwise value columns as wide as their longest text (a side that uses fewer memories
    // shares the room of the others among its own) and the row names the rest, and where even
    // that does not fit, both narrowed in proportion.
    const QFontMetricsF fm(Font(10));
    // Widths are measured in the 10-pixel font that DrawMemoryRows uses; if that font changes, the
    // metrics above must change with it.
    for (int side = 0; side < kSides; ++side) {
        double widestValue = 0;
        double widestName = 0;
        // Starts at 1, so the division by the number of used columns below cannot be by zero.
        int used = 1;
        for (int r = 1; r <= kReportRows; ++r)
            if (Prints(build_.RowLabels[side][r]))
                widestName = std::max(
                    widestName, fm.horizontalAdvance(Q(build_.RowLabels[side][r].Caption)) + 4);
        for (int m = 0; m < kMemories; ++m) {
            // A column counts as used up to the highest memory that has a printed header on either
            // page or a cell. With memories 0 and 2 in use, three columns are reckoned, since
            // columns keep their positions.
            if (Prints(build_.MemoryHeaders[side][1 + m]) ||
                Prints(build_.MemoryHeaders[side][5 + m]))
                used = std::max(used, m + 1);
            for (int r = 1; r <= kReportRows; ++r) {
                const auto it = build_.Fields.find(ReportBuild::CellName(m, r, side));
                if (it == build_.Fields.end())
                    continue;
                used = std::max(used, m + 1);
                widestValue = std::max(widestValue, fm.horizontalAdvance(Q(it->second)) + 6);
            }
        }
        double vw = kValueColumn;
        double nw = kNameColumn;
        // Example with four columns: names 100 and values 50 wide give value columns of (345 -
        // 100) / 4 = 61.25 and leave 100 for the names.
        if (widestValue > kValueColumn || widestName > kNameColumn) {
            vw = std::max(widestValue, std::min(kValueColumn, (kHalfWidth - widestName) / used));
            const double need = std::max(widestName, kMinNameColumn) + used * vw;
            // Example: names 150 and four values of 60 need 390. The values shrink by 345 / 390 to
            // about 53 and the names get the remaining 133 or so, the same proportion. DrawFitted
            // then makes the long texts smaller.
            if (need > kHalfWidth)
                vw *= kHalfWidth / need;
            nw = kHalfWidth - used * vw;
        }
        valueWidth_[side] = vw;
        nameWidth_[side] = nw;
    }
    Paginate();
}

// Breaks the notes into lines and assigns each piece a page and a top. It relies on notes_ and
// band2_, so Build calls it last.
void Tfrmqr::Paginate() {
    pages_.clear();
    // The notes in lines as wide as the band.
    noteLines_.clear();
    // Must be the font DrawSummary draws with, or lines broken here would come out wider or
    // narrower than the band.
    const QFont noteFont = Font(11);
    QString notes = Q(notes_);
    // CR LF is replaced before the single CR; the other way round, each such line end would turn
    // into two.
    notes.replace("\r\n", "\n");
    notes.replace('\r', '\n');
    // Trailing line ends are dropped so that they cannot push blank lines onto a further page.
    while (notes.endsWith('\n'))
        notes.chop(1);
    if (!notes.isEmpty()) {
        for (const QString& paragraph : notes.split('\n')) {
            // An empty paragraph stays as an empty line, which keeps the spacing the notes were
            // written with.
            if (paragraph.isEmpty()) {
                noteLines_.push_back(QString());
                continue;
            }
            // The layout is used to find the line breaks and nothing else. The text of each line
            // is kept, and DrawSummary places the lines itself.
            QTextLayout layout(paragraph, noteFont);
            layout.beginLayout();
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(kBandWidth);
                noteLines_.push_back(paragraph.mid(line.textStart(), line.textLength()));
            }
            layout.endLayout();
        }
    }

    auto page = [this] {
        // Pages are held by pointer, so the Page returned here stays valid while pages_ grows.
        pages_.push_back(std::make_unique<Page>());
        return pages_.back().get();
    };
    Page* current = page();
    current->Pieces.push_back({Piece::Title, kHeaderHeight});
    double y = kHeaderHeight + kTitleBandHeight;
    if (band2_) {
        // The second table has a page to itself, and the summary then follows below it rather than
        // below the title band.
        current = page();
        current->Pieces.push_back({Piece::SecondBand, kHeaderHeight});
        y = kHeaderHeight + kSecondBandHeight;
    }
    // The summary: its caption with at least its first line of notes, then the notes on as
    // many pages as they take.
    y += 6;
    const int total = static_cast<int>(noteLines_.size());
    // The number of note lines that fit below the current y after `head` units. On a fresh page, y
    // = 58, that is (1027 - 58) / 13, so 74 lines, or 73 with the caption above them.
    auto fitting = [&y](double head) {
        return static_cast<int>(std::floor((kBandHeight - y - head) / kNoteLine));
    };
    // The caption is not left alone at the foot of a page: when there are notes, it moves on
    // unless a line fits beneath it. Without notes, room for the caption is enough.
    if (kBandHeight - y < kNoteCaption || (total > 0 && fitting(kNoteCaption) < 1)) {
        current = page();
        y = kHeaderHeight;
    }
    // Example: 100 lines starting on a fresh page put 73 under the caption and 27 on the next
    // page. A fresh page has room for 74 lines, so the loop below moves forward at each turn and
    // ends.
    int next = std::min(total, fitting(kNoteCaption));
    current->Pieces.push_back({Piece::Summary, y, 0, next, true});
    while (next < total) {
        current = page();
        y = kHeaderHeight;
        const int lines = std::min(total - next, fitting(0));
        current->Pieces.push_back({Piece::Summary, y, next, lines, false});
        next += lines;
    }
}

// Renders one page, counted from 0, for the preview. A scale of 1 gives 794 x 1123 pixels.
QImage Tfrmqr::PageImage(int page, double scale) const {
    QImage image(static_cast<int>(std::lround(kPageWidth * scale)),
                 static_cast<int>(std::lround(kPageHeight * scale)), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.scale(scale, scale);
    // An image has no margins of its own, so the origin is moved to where a paged device would put
    // it.
    p.translate(kMargin, kMargin);
    DrawPage(p, page);
    // The painter has to let go of the image before it is returned.
    p.end();
    return image;
}

// Draws all pages to a printer or PDF writer. Build must have run, since the page count and
// contents come from it.
void Tfrmqr::DrawPages(QPagedPaintDevice& device) {
    // Set before painting begins, so that the first page already has the right size and margins.
    SetPageLayout(device);
    QPainter p;
    if (!p.begin(&device))
        throw std::runtime_error("The report cannot be printed: the printer or file did not open.");
    for (int i = 0; i < PageCount(); ++i) {
        // Beginning to paint opens the first page, so a new one is asked for from the second on.
        if (i > 0 && !device.newPage())
            throw std::runtime_error("The report's page " + std::to_string(i + 1) +
                                     " could not be started.");
        // Each page starts from a clean transform; otherwise the scale would multiply from page to
        // page.
        p.resetTransform();
        // At 600 dots to the inch the factor is 6.25, which makes the 698-unit band 4362.5 dots
        // wide.
        p.scale(device.logicalDpiX() / kUnitsPerInch, device.logicalDpiY() / kUnitsPerInch);
        DrawPage(p, i);
    }
    if (!p.end())
        throw std::runtime_error("The report could not be completed.");
}

void Tfrmqr::WritePdf(const std::string& path) {
    Build();
    // The working file lies beside the target, in the same directory, so the rename at the end
    // does not have to cross to another file system.
    const std::string part = path + ".part";
    {
        // The inner block ends the writer's life before the file is looked at and renamed, so the
        // file is closed by then.
        QPdfWriter pdf(Q(part));
        pdf.setResolution(600);
        pdf.setTitle(Q(Label(kLabelTitle)));
        pdf.setCreator(Q(state_.ApplicationTitle));
        DrawPages(pdf);
    }
    // The error_code forms do not throw filesystem errors, so a missing or empty file and a failed
    // rename reach the caller as the same kind of message.
    std::error_code ec;
    if (!std::filesystem::exists(part, ec) || std::filesystem::file_size(part, ec) == 0) {
        std::filesystem::remove(part, ec);
        throw std::runtime_error("The report could not be written to " + path + ".");
    }
    // Put in place whole, so a failed run never leaves half a file under the chosen name.
    std::filesystem::rename(part, path, ec);
    if (ec) {
        std::filesystem::remove(part, ec);
        throw std::runtime_error("The report could not be written to " + path + ".");
    }
}

// Expects the painter in layout units with its origin inside the margins, as both PageImage and
// DrawPages set it up. A page index out of range throws.
void Tfrmqr::DrawPage(QPainter& p, int page) const {
    DrawPageHeader(p, page);
    for (const Piece& piece : pages_.at(static_cast<std::size_t>(page))->Pieces) {
        switch (piece.What) {
        case Piece::Title:
            DrawTitleBand(p, piece.Top);
            break;
        case Piece::SecondBand:
            DrawSecondPageBand(p, piece.Top);
            break;
        case Piece::Summary:
            DrawSummary(p, piece);
            break;
        }
    }
}

// Repeats on each page. The last thing drawn is the rule at 50, and pieces start at kHeaderHeight,
// 58.
void Tfrmqr::DrawPageHeader(QPainter& p, int page) const {
    DrawFitted(p, QRectF(0, 0, kBandWidth, 22), Qt::AlignHCenter | Qt::AlignVCenter,
               Q(Label(kLabelTitle)), Font(17, true));
    DrawFitted(p, QRectF(kBandWidth - 60, 0, 60, 22), Qt::AlignRight | Qt::AlignVCenter,
               QString::number(page + 1), Font(11));
    const double y = 28;
    DrawFitted(p, QRectF(0, y, 60, 16), Qt::AlignLeft | Qt::AlignVCenter, Q(Label(kLabelAccount)),
               Font(11, true));
    DrawFitted(p, QRectF(62, y, 150, 16), Qt::AlignLeft | Qt::AlignVCenter, Q(accountNo_),
               Font(11));
    DrawFitted(p, QRectF(214, y, 90, 16), Qt::AlignLeft | Qt::AlignVCenter,
               Q(Label(kLabelSessionDate)), Font(11, true));
    DrawFitted(p, QRectF(306, y, 150, 16), Qt::AlignLeft | Qt::AlignVCenter, Q(sessionDate_),
               Font(11));
    DrawFitted(p, QRectF(458, y, kBandWidth - 458, 16), Qt::AlignRight | Qt::AlignVCenter,
               Q(Caption("lbl_patient")), Font(12, true));
    p.save();
    p.setPen(QPen(Qt::black, 1));
    p.drawLine(QPointF(0, 50), QPointF(kBandWidth, 50));
    p.restore();
}

void Tfrmqr::DrawTitleBand(QPainter& p, double top) const {
    // The patient block across the top.
    for (int half = 0; half < 2; ++half) {
        const auto& fields = half == 0 ? patientLeft_ : patientRight_;
        const double x = half == 0 ? 0 : kBandWidth - kHalfWidth;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const double y = top + static_cast<double>(i) * kRowStep;
            DrawFitted(p, QRectF(x, y, 86, kRowStep), Qt::AlignLeft | Qt::AlignVCenter,
                       Q(Label(fields[i].first)), Font(10, true));
            DrawFitted(p, QRectF(x + 88, y, kHalfWidth - 88, kRowStep),
                       Qt::AlignLeft | Qt::AlignVCenter, Q(fields[i].second), Font(10));
        }
    }
    p.save();
    p.setPen(QPen(Qt::black, 1));
    // The patient block is three rows of 14, so 42 high; the divider starts just below it at 44
    // and the sides at 46.
    p.drawLine(QPointF(kDivider, top + 44), QPointF(kDivider, top + kTitleBandHeight));
    p.restore();
    for (int side : {kSideRight, kSideLeft})
        DrawSide(p, side, HalfLeft(side), top);
}

// Draws one ear's half of the first page from top to bottom. The offsets are fixed, so a text that
// is missing leaves its place blank and moves nothing else.
void Tfrmqr::DrawSide(QPainter& p, int side, double left, double top) const {
    const char letter = SideLetter(side);
    const QColor colour = Colour(state_.SideColour.at(side));
    double y = top + 46;
    DrawFitted(p, QRectF(left, y, kHalfWidth, 16), Qt::AlignLeft | Qt::AlignVCenter,
               Q(Label(side == kSideRight ? kLabelRightEar : kLabelLeftEar)), Font(13, true));
    y += 16;
    DrawFitted(p, QRectF(left, y, 70, kRowStep), Qt::AlignLeft | Qt::AlignVCenter,
               Q(Label(kLabelSerial)), Font(10, true));
    DrawFitted(p, QRectF(left + 72, y, 110, kRowStep), Qt::AlignLeft | Qt::AlignVCenter,
               Q(Caption(std::string("SN") + letter)), Font(10));
    DrawFitted(p, QRectF(left + 190, y, 60, kRowStep), Qt::AlignLeft | Qt::AlignVCenter,
               Q(Label(kLabelUcl)), Font(10, true));
    DrawFitted(p, QRectF(left + 252, y, 90, kRowStep), Qt::AlignLeft | Qt::AlignVCenter,
               Q(Caption(std::string("lbl_ucl") + letter)), Font(10));

    // The audiogram chart, and its table beside it.
    const QPoint at(static_cast<int>(left), static_cast<int>(top + kChartTop));
    // The chart is never shown as a window; it paints directly into the page, following the
    // painter's scale. Leaving DrawWindowBackground out of the flags stops Qt from filling the
    // widget's background first.
    charts_[side]->render(&p, at, QRegion(), QWidget::DrawChildren);
    const double tx = left + kChartWidth + 6;
    // 345 - 232 - 6 = 107 units for the table: 45 for the frequency and 31 each for air and bone.
    const double tw = kHalfWidth - kChartWidth - 6;
    const double fw = 45; // the frequency column, then air and bone
    const double cw = (tw - fw) / 2;
    double ty = top + kChartTop + 4;
    DrawFitted(p, QRectF(tx, ty, fw, kRowStep), Qt::AlignLeft | Qt::AlignVCenter,
               Q(Label(kLabelFrequency)), Font(9, true));
    DrawFitted(p, QRectF(tx + fw, ty, cw - 2, kRowStep), Qt::AlignRight | Qt::AlignVCenter,
               Q(Label(kLabelAir)), Font(9, true));
    DrawFitted(p, QRectF(tx + fw + cw, ty, cw - 2, kRowStep), Qt::AlignRight | Qt::AlignVCenter,
               Q(Label(kLabelBone)), Font(9, true));
    for (int k = 0; k < kAudiogramFrequencies; ++k) {
        ty += kRowStep;
        // The grey stripe goes down before the row's texts, which would otherwise be covered.
        if (k % 2 == 1)
            p.fillRect(QRectF(tx, ty, tw, kRowStep), QColor(0xC0, 0xC0, 0xC0));
        const std::string n = std::to_string(k) + letter;
        // An unmeasured threshold has no entry in Fields and comes out as an empty text, which
        // DrawFitted leaves undrawn.
        auto value = [&](const std::string& name) {
            const auto it = build_.Fields.find(name);
            return it == build_.Fields.end() ? QString() : Q(it->second);
        };
        DrawFitted(p, QRectF(tx, ty, fw, kRowStep), Qt::AlignLeft | Qt::AlignVCenter,
                   kTableFrequencies[static_cast<std::size_t>(k)], Font(9));
        DrawFitted(p, QRectF(tx + fw, ty, cw - 2, kRowStep), Qt::AlignRight | Qt::AlignVCenter,
                   value("Aud" + n), Font(9));
        DrawFitted(p, QRectF(tx + fw + cw, ty, cw - 2, kRowStep), Qt::AlignRight | Qt::AlignVCenter,
                   value("AudB" + n), Font(9));
    }

    DrawFitted(p, QRectF(left, top + 266, kHalfWidth, 18), Qt::AlignHCenter | Qt::AlignVCenter,
               Q(Caption(std::string("prod") + letter)), Font(11, true), colour);
    // Corner slot 0 and column slots from 1 belong to the first page; the second page's band
    // passes 9 and 5.
    DrawHeaderRow(p, side, left, top + kMemoryHeaderTop, kMemoryHeaderHeight, 0, 1);
    DrawMemoryRows(p, side, left, top + kFirstRowOffset, 1, kReportFirstPageRows);
}

void Tfrmqr::DrawSecondPageBand(QPainter& p, double top) const {
    p.save();
    p.setPen(QPen(Qt::black, 1));
    p.drawLine(QPointF(kDivider, top), QPointF(kDivider, top + kSecondBandHeight));
    p.restore();
    for (int side : {kSideRight, kSideLeft}) {
        DrawHeaderRow(p, side, HalfLeft(side), top, kRowStep, 9, 5);
        DrawMemoryRows(p, side, HalfLeft(side), top + kRowStep, kReportFirstPageRows + 1,
                       kReportRows);
    }
}

void Tfrmqr::DrawHeaderRow(QPainter& p, int side, double left, double top, double height,
                           int corner, int firstHeader) const {
    const auto& headers = build_.MemoryHeaders[side];
    const double vw = valueWidth_[side];
    const double nw = nameWidth_[side];
    // A label without a colour of its own prints in black.
    auto colourOf = [](const ReportLabel& l) {
        return l.Colour ? Colour(*l.Colour) : QColor(Qt::black);
    };
    if (Prints(headers[corner]))
        DrawWrapped(p, QRectF(left, top, nw, height), HeaderText(headers[corner].Caption),
                    Font(10, true), colourOf(headers[corner]));
    for (int m = 0; m < kMemories; ++m) {
        const ReportLabel& h = headers[firstHeader + m];
        if (Prints(h))
            DrawWrapped(p, QRectF(left + nw + m * vw, top, vw, height), HeaderText(h.Caption),
                        Font(10, true), colourOf(h));
    }
    bool any = Prints(headers[corner]);
    for (int m = 0; m < kMemories; ++m)
        any = any || Prints(headers[firstHeader + m]);
    // The rule under the header is drawn when at least one caption above it prints, so a side
    // without a table gets no stray line.
    if (!any)
        return;
    p.save();
    p.setPen(QPen(QColor(0x80, 0x80, 0x80), 1));
    p.drawLine(QPointF(left, top + height), QPointF(left + kHalfWidth, top + height));
    p.restore();
}

// Draws rows first to last, with row `first` at `top`. A row that does not print keeps its place,
// so the rows of both sides stay level with each other.
void Tfrmqr::DrawMemoryRows(QPainter& p, int side, double left, double top, int first,
                            int last) const {
    const auto& rows = build_.RowLabels[side];
    const double vw = valueWidth_[side];
    const double nw = nameWidth_[side];
    for (int r = first; r <= last; ++r) {
        const double y = top + (r - first) * kRowStep;
        if (Prints(rows[r]))
            DrawFitted(p, QRectF(left, y, nw, kRowStep), Qt::AlignLeft | Qt::AlignVCenter,
                       Q(rows[r].Caption), Font(10),
                       rows[r].Colour ? Colour(*rows[r].Colour) : QColor(Qt::black));
        // Cells print because they have an entry in Fields, independently of whether the row's
        // name prints.
        for (int m = 0; m < kMemories; ++m) {
            const auto it = build_.Fields.find(ReportBuild::CellName(m, r, side));
            if (it == build_.Fields.end())
                continue;
            // The box ends 3 units short to keep neighbouring columns apart, and DrawFitted keeps
            // 2 more free. Build's allowance of 6 per value covers both, so a column that was not
            // narrowed shows its texts at full size.
            DrawFitted(p, QRectF(left + nw + m * vw, y, vw - 3, kRowStep),
                       Qt::AlignRight | Qt::AlignVCenter, Q(it->second), Font(10));
        }
    }
}

void Tfrmqr::DrawSummary(QPainter& p, const Piece& piece) const {
    double y = piece.Top;
    if (piece.Caption) {
        DrawFitted(p, QRectF(0, y, kBandWidth, kNoteCaption), Qt::AlignLeft | Qt::AlignVCenter,
                   Q(Label(kLabelNotes)), Font(11, true));
        // The step matches the head that Paginate counted for the caption; a continuation page has
        // no caption and starts with its lines at once.
        y += kNoteCaption;
    }
    p.save();
    p.setFont(Font(11));
    p.setPen(Qt::black);
    for (int i = 0; i < piece.Lines; ++i) {
        p.drawText(QRectF(0, y, kBandWidth, kNoteLine), Qt::AlignLeft | Qt::AlignVCenter,
                   noteLines_[static_cast<std::size_t>(piece.FirstLine + i)]);
        y += kNoteLine;
    }
    p.restore();
}

// Builds the report, shows it in the previewer and returns when that window has closed. The
// previewer can be missing or go away in between, so its pointer is tested again before each use.
void Tfrmqr::Preview() {
    try {
        Build();
    } catch (...) {
        // No empty preview stays behind the message.
        if (previewer_)
            previewer_->close();
        throw;
    }
    if (!previewer_)
        return;
    std::vector<QImage> images;
    // Pages are counted one by one as they are rendered, so the window has its full count when the
    // images arrive.
    for (int i = 0; i < PageCount(); ++i) {
        if (previewer_)
            previewer_->QuickRepStartPage();
        images.push_back(PageImage(i));
    }
    if (!previewer_)
        return;
    previewer_->QuickRepPreview(std::move(images));
    // Waits, handling the program's messages, until the preview has closed.
    QEventLoop loop;
    // Either signal ends the wait: finished for a normal close, destroyed in case the window is
    // deleted without one.
    QObject::connect(previewer_.data(), &QDialog::finished, &loop, &QEventLoop::quit);
    QObject::connect(previewer_.data(), &QObject::destroyed, &loop, &QEventLoop::quit);
    // If the window has already closed, its signal has been and gone, and entering the loop would
    // wait forever.
    if (previewer_ && previewer_->isVisible())
        loop.exec();
}

void Tfrmqr::Print() {
    if (printerIndex_ == kPdfFilePrinter) {
        WritePdf(pdfFile_);
        return;
    }
    // printerIndex_ is a position in this list, read anew here; an index of -1, which PrintDialog
    // gives for a name it cannot find, ends in the error below.
    const QStringList names = QPrinterInfo::availablePrinterNames();
    // Printing nothing would look like success: the main window shows the error.
    if (printerIndex_ < 0 || printerIndex_ >= names.size())
        throw std::runtime_error("The chosen printer is not available.");
    QPrinter printer(QPrinterInfo::printerInfo(names[printerIndex_]), QPrinter::HighResolution);
    printer.setCopyCount(std::max(1, copies_));
    printer.setDocName(Q(Label(kLabelTitle)));
    // The printer is checked before this, so a bad choice fails without the work of building.
    Build();
    DrawPages(printer);
}

// ---------------------------------------------------------------------------------------------
// Services

QtReportServices::QtReportServices(QWidget* owner, ProgramState& state, ReportSession session)
    : owner_(owner), state_(state), session_(std::move(session)) {
    // The printer list and the dialog are reached through replaceable functions, so the logic that
    // uses them does not depend on a real printer or an open window.
    Printers = [] { return QPrinterInfo::availablePrinterNames(); };
    ExecPrintDialog = [owner](QPrinter& printer) {
        QPrintDialog dialog(&printer, owner);
        return dialog.exec() == QDialog::Accepted;
    };
}

// The window's handlers capture this object, so it must not outlive the services. Deleting a null
// pointer does nothing.
QtReportServices::~QtReportServices() {
    delete previewer_.data();
}

std::string QtReportServices::FirstPrinterName() {
    const QStringList names = Printers();
    // Qt's print dialog always offers its PDF file output: a system without printers still
    // prints the report into a file.
    return names.isEmpty() ? std::string("PDF") : names.first().toStdString();
}

void QtReportServices::ShowPreviewer() {
    // Each preview cycle starts with no print request; the previewer's signal sets it again.
    printRequested_ = false;
    if (!previewer_) {
        previewer_ = new Tpreviewer(owner_);
        // The window itself is the context of both connections, so they end when it is deleted.
        QObject::connect(previewer_.data(), &Tpreviewer::printRequested, previewer_.data(),
                         [this] { printRequested_ = true; });
        // A closed preview is gone: the next cycle makes a new one.
        QObject::connect(previewer_.data(), &QDialog::finished, previewer_.data(),
                         [this] { previewer_ = nullptr; });
    }
    previewer_->show();
}

void QtReportServices::ClosePreviewer() {
    // Closing a visible window emits finished, whose handler clears previewer_.
    if (previewer_ && previewer_->isVisible())
        previewer_->close();
}

// Takes the previewer and the PDF file as they are at this moment, so ShowPreviewer or PrintDialog
// has to be called before it for their results to reach the report.
std::unique_ptr<SessionReport> QtReportServices::CreateReport(int printerIndex, int copies) {
    auto report =
        std::make_unique<Tfrmqr>(previewer_.data(), printerIndex, copies, state_, session_,
                                 printerIndex == kPdfFilePrinter ? pdfFile_ : "");
    if (FillSide)
        report->FillSide = FillSide;
    return report;
}

bool QtReportServices::PrintDialog(int& printerIndex, int& copies) {
    QPrinter printer(QPrinter::HighResolution);
    // A cancelled dialog returns false and leaves both arguments as they were.
    if (!ExecPrintDialog(printer))
        return false;
    copies = std::max(1, printer.copyCount());
    // Output to a PDF file has no place in the printer list, so it travels as kPdfFilePrinter with
    // the file name kept in pdfFile_ for CreateReport.
    if (printer.outputFormat() == QPrinter::PdfFormat && !printer.outputFileName().isEmpty()) {
        printerIndex = kPdfFilePrinter;
        pdfFile_ = printer.outputFileName().toStdString();
        return true;
    }
    // The name's position in the printer list, or -1 when it is not there, which Print refuses
    // with an error.
    printerIndex = static_cast<int>(Printers().indexOf(printer.printerName()));
    return true;
}

void QtReportServices::ShowAccountSetup() {
    corvane::ShowAccountSetup(owner_);
}

} // namespace corvane
