/*
 * Builds the fitting window's top panel: a row of memory, set, autofit and tool buttons above a
 * response chart, an input-output chart and an audiogram. The constructor makes the controls and
 * the charts, and ShowSide then ties the panel to one side and fills it from the shared
 * ProgramState. Clicks and mouse events change that state, pass to the session, or go out through
 * the TopPanelCalls hooks, and each hook is tested before use. Handlers that index by side return
 * early until side_ is left or right. Chart dragging shares its selection flags with the chart
 * routines through FitCharts().
 */
#include "fit_top_panels.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "chart_aids.h"
#include "datamodule.h"
#include "device_session.h"
#include "gain_targets.h"
#include "localise.h"
#include "session.h"
#include "ui/messagedlg.h"
#include "ui/uiutilities.h"

namespace corvane {

namespace {

// Indexed by memory number. The codes become the tags of the memory buttons, so their order must
// follow the button order.
constexpr int kMemoryLabelCodes[kMemories] = {167, 168, 169, 170};

// Feature switch k (1-based) of the program.
bool Switch(int k) {
    // The number is 1-based while the container counts from 0, so Switch(1) reads element 0. at()
    // throws for a number past the end, and also for 0, which wraps to a huge index.
    return Program().FeatureSwitches.at(static_cast<std::size_t>(k - 1));
}

// Keeps the number as a dynamic property on the widget. A negative number also sets showHint; the
// tool buttons use negative tags, the labels and memory buttons positive ones.
void Tag(QWidget* w, int tag) {
    w->setProperty("tag", tag);
    if (tag < 0)
        w->setProperty("showHint", true);
}

// The top row must fit half of the main window at the size it is made with: under pressure
// the buttons give up their padding, the product text and the lookup give up their room, and
// the captions keep their whole text.
constexpr int kRowSpacing = 1;
constexpr int kIconButtonMinimum = 20; // a 16-pixel icon inside the button's frame
constexpr int kSetButtonMinimum = 16;
constexpr int kLookupMinimum = 32; // the drop-down arrow and a letter or two

// A memory button no narrower than its indicator and its caption, whatever the caption
// becomes after translation; the style's extra padding goes first.
class MemoryRadioButton final : public QRadioButton {
public:
    using QRadioButton::QRadioButton;
    // Takes the smaller of the style's hint and the width really needed. With a hint of 80, an
    // indicator and spacing of 22 and a caption of 40 pixels, the need is 22 + 40 + 3 = 65, so 65
    // is returned. The caption is measured at each call, so a translated text is counted as soon
    // as it is set.
    QSize minimumSizeHint() const override {
        const QSize hint = QRadioButton::minimumSizeHint();
        QStyleOptionButton option;
        initStyleOption(&option);
        const int indicator =
            style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, &option, this) +
            style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, &option, this);
        const int whole = indicator + fontMetrics().horizontalAdvance(text()) + 3;
        return {std::min(hint.width(), whole), hint.height()};
    }
};

// The parent owns the button and also supplies the style for its icon. The caller still has to add
// it to the row and connect it.
QToolButton* ToolButton(QWidget* parent, const char* name, int tag, QStyle::StandardPixmap icon) {
    auto* b = new QToolButton(parent);
    b->setMinimumWidth(kIconButtonMinimum);
    b->setObjectName(name);
    b->setIcon(parent->style()->standardIcon(icon));
    b->setAutoRaise(false);
    b->setProperty("skinSection", "TOOLBUTTON");
    Tag(b, tag);
    return b;
}

// Returns the new series so that a caller can go on and set a symbol on it in the same statement.
charts::Series& Line(charts::Chart& chart, const char* name, const QColor& colour, int width) {
    charts::Series& s = chart.AddSeries(name);
    s.SetColour(colour);
    s.SetLineWidth(width);
    return s;
}

// An axis with set limits and step; the fields not set here keep the defaults of charts::Axis.
charts::Axis Fixed(double minimum, double maximum, double increment, bool inverted = false) {
    charts::Axis a;
    a.Minimum = minimum;
    a.Maximum = maximum;
    a.Increment = increment;
    a.Inverted = inverted;
    return a;
}

// Rounds to the nearest whole number, halves to even.
int RoundEven(double x) {
    // nearbyint follows the current floating-point rounding mode, which is nearest-even unless
    // changed: 2.5 gives 2 and 3.5 gives 4.
    return static_cast<int>(std::nearbyint(x));
}

} // namespace

// BuildControls must run before BuildCharts, which adds the charts to the layout made there. The
// feature switches are read here once, so a later change of a switch does not show or hide
// anything on a panel that exists.
TFitTopPanel::TFitTopPanel(bool binaural, QWidget* parent, FittingSession* session,
                           TopPanelCalls calls)
    : QWidget(parent), binaural_(binaural), session_(session), calls_(std::move(calls)) {
    BuildControls();
    BuildCharts();
    // Creation: both scale factors 1.0; the lookup and buttons by the feature switches.
    scale_ = ScaleFactors{1.0, 1.0};
    // The items are read from the database only when the lookup is shown; otherwise lookup_ and
    // itemCodes_ stay empty.
    const bool lookup = Switch(1);
    autofitLabel_->setVisible(lookup);
    lookup_->setVisible(lookup);
    if (lookup)
        FillAutofitItems();
    wizard_->setVisible(Switch(2));
    undo_->setVisible(Switch(12));
    undo_->setEnabled(false);
    read_->setVisible(Switch(16));
    read_->setEnabled(true);
    // isVisibleTo(this) tells whether the button would show together with the panel. isVisible()
    // would be false here, because the panel itself is not on screen yet.
    write_->setVisible(read_->isVisibleTo(this));
    // Stays disabled until ShowSide finds a device kind above 0 for the side.
    write_->setEnabled(false);
    autofit_->setVisible(Switch(16));
}

// This body runs before the QWidget base deletes the child charts, so the slots are emptied while
// the series they point to still exist. A slot counts as this panel's by its panel pointer or by
// its response chart.
TFitTopPanel::~TFitTopPanel() {
    // The chart routines must not draw into series that go with this panel.
    for (ChartSlot& slot : FitCharts().ChartTargets)
        if (slot.Panel == this || (slot.RespChart && slot.RespChart == respChart_))
            slot = ChartSlot{};
}

// Widgets appear in the row in the order they are added here. The outer layout is left open at its
// lower end for BuildCharts.
void TFitTopPanel::BuildControls() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(2, 2, 2, 2);
    outer->setSpacing(2);

    sPanel1_ = new QFrame(this);
    sPanel1_->setObjectName("sPanel1");
    sPanel1_->setProperty("skinSection", "FORM");
    sPanel1_->setFrameShape(QFrame::StyledPanel);
    auto* row = new QHBoxLayout(sPanel1_);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(kRowSpacing);

    viewSet1_ = new QToolButton(sPanel1_);
    viewSet1_->setObjectName("btn_viewset1");
    viewSet1_->setText("1");
    viewSet2_ = new QToolButton(sPanel1_);
    viewSet2_->setObjectName("btn_viewset2");
    viewSet2_->setText("2");
    auto* sets = new QButtonGroup(this);
    sets->setExclusive(true);
    for (QToolButton* b : {viewSet1_, viewSet2_}) {
        b->setMinimumWidth(kSetButtonMinimum);
        b->setCheckable(true);
        sets->addButton(b);
        row->addWidget(b);
    }
    viewSet1_->setChecked(true);
    // clicked is not emitted by setChecked, so ShowSide can press a set button to match the state
    // without switching the set again.
    connect(viewSet1_, &QToolButton::clicked, this, [this] { btn_viewsetClick(1); });
    connect(viewSet2_, &QToolButton::clicked, this, [this] { btn_viewsetClick(2); });

    sLabel_ = new QLabel(sPanel1_);
    sLabel_->setObjectName(binaural_ ? "sLabel1" : "sLabel2");
    Tag(sLabel_, 166);
    row->addWidget(sLabel_);
    auto* memories = new QButtonGroup(this);
    memories->setExclusive(true);
    for (int m = 0; m < kMemories; ++m) {
        auto* b = new MemoryRadioButton(sPanel1_);
        b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        b->setObjectName(QString("rb_mem%1").arg(m));
        Tag(b, kMemoryLabelCodes[m]);
        // The group id, the object name, the place in memoryButtons_ and the argument of
        // rb_memClick are all the same 0-based memory number.
        memories->addButton(b, m);
        row->addWidget(b);
        memoryButtons_[static_cast<std::size_t>(m)] = b;
        connect(b, &QRadioButton::clicked, this, [this, m] { rb_memClick(m); });
    }
    memoryButtons_[0]->setChecked(true);

    product_ = new QLabel(sPanel1_);
    product_->setObjectName("lbl_prod");
    // It takes what room is left and is drawn elided in less (the text itself stays whole).
    product_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The label's paint event is taken over in eventFilter, which draws the text elided. The
    // Ignored width policy above lets the label shrink below the width of its text.
    product_->installEventFilter(this);
    row->addWidget(product_, 1);
    sim_ = new QLabel(sPanel1_);
    sim_->setObjectName("lbl_sim");
    Tag(sim_, 482);
    sim_->setVisible(false);
    row->addWidget(sim_);

    autofitLabel_ = new QLabel(sPanel1_);
    autofitLabel_->setObjectName("lbl_autofitto");
    Tag(autofitLabel_, 171);
    row->addSpacing(2);
    row->addWidget(autofitLabel_);
    lookup_ = new QComboBox(sPanel1_);
    lookup_->setObjectName("lu_autofitto");
    lookup_->setMinimumContentsLength(12);
    lookup_->setMinimumWidth(kLookupMinimum);
    row->addWidget(lookup_);
    // activated fires when the user picks an entry, also when it is the current one, but not on
    // setCurrentIndex. Filling the list or calling SetAutofitToKey therefore never writes to the
    // working parameters. The side is selected first, because the autofit hook takes no side
    // argument.
    connect(lookup_, &QComboBox::activated, this, [this](int index) {
        if (binaural_)
            SelectOwnSide();
        lu_autofittoCloseUp(index);
    });

    undo_ = ToolButton(sPanel1_, "btn_undo", -19, QStyle::SP_ArrowBack);
    read_ = ToolButton(sPanel1_, "btn_read", -16, QStyle::SP_ArrowDown);
    autofit_ = ToolButton(sPanel1_, "btn_autofit", -17, QStyle::SP_BrowserReload);
    wizard_ = ToolButton(sPanel1_, "btn_wizard", -18, QStyle::SP_MessageBoxQuestion);
    write_ = ToolButton(sPanel1_, "btn_write", -20, QStyle::SP_DialogSaveButton);
    memManage_ = ToolButton(sPanel1_, "btn_memmanage", -176, QStyle::SP_FileDialogDetailedView);
    for (QToolButton* b : {undo_, read_, autofit_, wizard_, write_, memManage_})
        row->addWidget(b);
    connect(undo_, &QToolButton::clicked, this, [this] { btn_undoClick(); });
    connect(read_, &QToolButton::clicked, this, [this] { btn_readClick(); });
    connect(autofit_, &QToolButton::clicked, this, [this] { btn_autofitClick(); });
    connect(wizard_, &QToolButton::clicked, this, [this] { btn_wizardClick(); });
    // The monaural panel's write button has no action.
    if (binaural_)
        connect(write_, &QToolButton::clicked, this, [this] { btn_writeClick(); });
    connect(memManage_, &QToolButton::clicked, this, [this] { btn_memmanageClick(); });
    sPanel1_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    outer->addWidget(sPanel1_);

    // Default cursor over the panel's own controls (the charts set theirs while dragging).
    for (QWidget* w :
         std::initializer_list<QWidget*>{sPanel1_, sLabel_, product_, sim_, autofitLabel_})
        w->setCursor(Qt::ArrowCursor);
}

// The charts are made without a parent; adding them to a layout gives them to the page or frame,
// which then owns them. The binaural panel stacks them on tab pages, the monaural one puts them
// side by side.
void TFitTopPanel::BuildCharts() {
    respChart_ = new charts::Chart;
    respChart_->setObjectName("RespChart");
    ioChart_ = new charts::Chart;
    ioChart_->setObjectName("chartio");
    audioChart_ = new charts::Chart;
    audioChart_->setObjectName("AudioChart");

    if (binaural_) {
        pages_ = new QTabWidget(this);
        pages_->setObjectName("pg_ctrl");
        pages_->setProperty("skinSection", "GROUPBOX");
        pages_->setCursor(Qt::ArrowCursor);
        struct Page {
            const char* name;
            int tag;
            charts::Chart* chart;
        };
        // The page order is relied on elsewhere: ShowSide goes back to page 0, the response chart,
        // and ShowsInputOutputPage tests for page 1. Each tab first shows its tag number as its
        // caption.
        for (const Page& p : {Page{"tb_0", 172, respChart_}, Page{"tb_io", 102, ioChart_},
                              Page{"sTabSheet3", 174, audioChart_}}) {
            auto* page = new QWidget;
            page->setObjectName(p.name);
            Tag(page, p.tag);
            auto* l = new QVBoxLayout(page);
            l->setContentsMargins(0, 0, 0, 0);
            l->addWidget(p.chart);
            pages_->addTab(page, QString::number(p.tag));
        }
        // Connected after the pages are added, because adding the first tab already emits
        // currentChanged. That would ask for a redraw before the series below exist.
        connect(pages_, &QTabWidget::currentChanged, this, [this] { pg_ctrlChange(); });
        // The tab bar is watched so that a press on a tab selects this panel's side before the
        // page changes.
        pages_->tabBar()->installEventFilter(this);
        static_cast<QVBoxLayout*>(layout())->addWidget(pages_, 1);
    } else {
        auto* sPanel2 = new QFrame(this);
        sPanel2->setObjectName("sPanel2");
        auto* l = new QHBoxLayout(sPanel2);
        l->setContentsMargins(0, 0, 0, 0);
        for (charts::Chart* c : {respChart_, ioChart_, audioChart_})
            l->addWidget(c, 1);
        static_cast<QVBoxLayout*>(layout())->addWidget(sPanel2, 1);
    }
    for (charts::Chart* c : {respChart_, ioChart_, audioChart_}) {
        c->setMinimumSize(220, 150);
        // The filter stops the wheel on all three charts and turns mouse events on the response
        // chart into the RespChartMouse calls.
        c->installEventFilter(this);
    }

    // Response chart: octave positions 0.9 to 6.1, -21 to 61 dB gain.
    charts::Chart& r = *respChart_;
    // Series are found again by these names in ShowSide, DrawTargets and Series, so a renamed
    // series must be renamed there too. ShowSide and DrawTargets use the result without a null
    // test.
    AddFrequencyLabels(r, r.AddSeries("LS_LabelAxisResp"));
    for (charts::AxisId id : {charts::AxisId::Bottom, charts::AxisId::Top}) {
        r.GetAxis(id).Minimum = 0.9;
        r.GetAxis(id).Maximum = 6.1;
    }
    r.GetAxis(charts::AxisId::Top).Visible = false;
    r.SetAxis(charts::AxisId::Left, Fixed(-21, 61, 10));
    Line(r, "LS_Targ1", QColor(255, 202, 202), 5);
    Line(r, "LS_Targ2", QColor(202, 202, 255), 5);
    Line(r, "LS_Targ3", QColor(202, 255, 202), 5);
    Line(r, "LS_Resp1", QColor(255, 128, 64), 2);
    Line(r, "LS_Resp2", QColor(0, 128, 192), 2);
    Line(r, "LS_Resp3", QColor(0, 255, 0), 2);
    Line(r, "LS_CFR", QColor(0, 128, 0), 2);
    Line(r, "LS_FreqR", QColor(0, 128, 0), 2).SetSymbol(charts::Symbol::Circle, 3);
    Line(r, "ls_CF1", Qt::yellow, 2);
    Line(r, "ls_CF2", Qt::blue, 2);
    Line(r, "ls_CF3", Qt::gray, 2);

    // Input-output chart: 30 to 100 dB SPL in, 30 to 120 dB SPL out.
    charts::Chart& io = *ioChart_;
    io.SetAxis(charts::AxisId::Bottom, Fixed(30, 100, 10));
    io.SetAxis(charts::AxisId::Left, Fixed(30, 120, 10));
    io.GetAxis(charts::AxisId::Top).Visible = false;
    // Names run from ls_io1 while q counts from 0. The temporary behind constData() lives until
    // the end of the statement, which covers the call.
    for (int q = 0; q < kIoSeries; ++q)
        Line(io, QString("ls_io%1").arg(q + 1).toUtf8().constData(),
             IoCurveColours()[static_cast<std::size_t>(q)], 2);

    // Audiogram: -0.4 to 6.4, -10 to 110 dB HL downwards.
    charts::Chart& a = *audioChart_;
    AddFrequencyLabels(a, a.AddSeries("LS_LabelAxisAud"));
    for (charts::AxisId id : {charts::AxisId::Bottom, charts::AxisId::Top}) {
        a.GetAxis(id).Minimum = -0.4;
        a.GetAxis(id).Maximum = 6.4;
    }
    a.GetAxis(charts::AxisId::Top).Visible = false;
    a.SetAxis(charts::AxisId::Left, Fixed(-10, 110, 10, true));
    Line(a, "ls_min", QColor(128, 0, 64), 2);
    Line(a, "ls_max", QColor(128, 0, 64), 2);
    Line(a, "LS_HTLR", QColor(186, 39, 39), 2).SetSymbol(charts::Symbol::Circle);
    Line(a, "LS_HTLL", Qt::blue, 2).SetSymbol(charts::Symbol::Cross);
}

// Fills the lookup and the code list in step: entry i of the lookup has its code in itemCodes[i],
// and lu_autofittoCloseUp depends on that. Both are cleared first, so without a data module or an
// active item table they are left empty and the result is null. The caller owns the returned
// cursor.
std::unique_ptr<dataset::Dataset> FillAutofitToLookup(QComboBox& lookup,
                                                      std::vector<std::int32_t>& itemCodes) {
    Tdm* dm = Tdm::Instance();
    lookup.clear();
    itemCodes.clear();
    if (!dm || !dm->tsitem_.Active())
        return {};
    const ProgramState& state = Program();
    auto items = std::make_unique<dataset::Dataset>("cln_item_");
    items->CloneCursor(dm->tsitem_);
    items->SetIndexFieldNames("clientidno;lang_code;TypeCode;inactiveflag;SortView");
    // The key covers the first four of the five index fields and serves as both ends of the range,
    // so only exact matches remain. SortView is left open and orders the rows inside the range.
    const std::vector<dataset::Value> key{dataset::Value(state.DataSetNumber),
                                          dataset::Value(std::int32_t{state.LanguageCode}),
                                          dataset::Value(itAutofitTo), dataset::Value(false)};
    items->SetRange(key, key);
    for (items->First(); !items->Eof(); items->Next()) {
        lookup.addItem(QString::fromStdString(items->FieldByName("Name").AsString()));
        itemCodes.push_back(items->FieldByName("ItemCode").AsInteger());
    }
    items->First();
    return items;
}

void TFitTopPanel::FillAutofitItems() {
    // The old cursor is released before a new one is cloned; assignment alone would keep both
    // alive during the refill.
    items_.reset();
    items_ = FillAutofitToLookup(*lookup_, itemCodes_);
}

// findText matches the whole text and its case by default. A name that is not in the list leaves
// the current choice as it is.
void TFitTopPanel::SetAutofitToKey(const std::string& name) {
    const int at = lookup_->findText(QString::fromStdString(name));
    if (at >= 0)
        lookup_->setCurrentIndex(at);
}

// Null when there is no session or when the session is not a DeviceSession, so callers test the
// result before using device functions.
DeviceSession* TFitTopPanel::Device() const {
    return dynamic_cast<DeviceSession*>(session_);
}

int TFitTopPanel::View() const {
    return binaural_ ? 0 : 1;
}

// Makes the panel's side the current one through the hook; does nothing while the panel has no
// valid side.
void TFitTopPanel::SelectOwnSide() {
    if (calls_.SelectSide && (side_ == kSideLeft || side_ == kSideRight))
        calls_.SelectSide(side_);
}

// Stores the side even when it is neither left nor right. In that case nothing is redrawn, and the
// handlers that check side_ stop working until a valid side is shown. It can be called again at
// any time to refresh the panel from the program state.
void TFitTopPanel::ShowSide(int side) {
    side_ = side;
    ProgramState& state = Program();
    if (side != kSideLeft && side != kSideRight)
        return;
    const auto s = static_cast<std::size_t>(side);
    TranslateControls(this);
    if (!binaural_)
        ShowMemoryButtons();
    for (charts::Chart* c : {respChart_, ioChart_, audioChart_})
        c->SetGradient(charts::FromBgr(state.SideSecondColour[s]),
                       charts::FromBgr(state.SideMainColour[s]));
    if (calls_.ApplySideSkin)
        calls_.ApplySideSkin(this, side);
    // If another page was open, this emits currentChanged and pg_ctrlChange redraws at once. That
    // redraw uses side_, which is why it is set at the top.
    if (pages_)
        pages_->setCurrentIndex(0);

    charts::Chart& r = *respChart_;
    charts::Chart& a = *audioChart_;
    charts::Series& labels = *r.FindSeries("LS_LabelAxisResp");
    AddFrequencyLabels(r, labels);
    for (charts::AxisId id : {charts::AxisId::Bottom, charts::AxisId::Top}) {
        r.GetAxis(id).Minimum = 0.9;
        r.GetAxis(id).Maximum = 6.1;
    }
    r.GetAxis(charts::AxisId::Top).Visible = false;
    // Must come before ShadeBetweenSeries below, which works on the two limit curves handed over
    // here.
    PlotSideAudiogram(side, *a.FindSeries("LS_HTLR"), *a.FindSeries("LS_HTLL"),
                      *a.FindSeries("ls_max"), *a.FindSeries("ls_min"));
    // The audiogram takes its label points and axis labels from the response chart, so
    // AddFrequencyLabels has to have run on that chart first.
    a.FindSeries("LS_LabelAxisAud")->SetPoints(labels.Points());
    for (charts::AxisId id : {charts::AxisId::Bottom, charts::AxisId::Top})
        a.GetAxis(id).Labels = r.GetAxis(charts::AxisId::Bottom).Labels;
    ShadeBetweenSeries(a, *a.FindSeries("ls_max"), *a.FindSeries("ls_min"));

    const QString dbHl = QString::fromStdString(LabelText(45));
    const QString frequency = QString::fromStdString(LabelText(46));
    r.GetAxis(charts::AxisId::Left).Title = dbHl;
    a.GetAxis(charts::AxisId::Left).Title = dbHl;
    r.GetAxis(charts::AxisId::Bottom).Title = frequency;
    a.GetAxis(charts::AxisId::Bottom).Title = frequency;
    ioChart_->GetAxis(charts::AxisId::Left).Title = QString::fromStdString(LabelText(178));
    ioChart_->GetAxis(charts::AxisId::Bottom).Title = QString::fromStdString(LabelText(179));
    for (charts::Chart* c : {respChart_, ioChart_, audioChart_})
        c->update();

    DrawTargets();

    const QColor colour = charts::FromBgr(state.SideColour[s]);
    product_->setText(QString::fromStdString(SideProductText(side)));
    for (QLabel* l : {product_, sim_}) {
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, colour);
        l->setPalette(p);
    }
    // lbl_sim shows only while the side has no device.
    sim_->setVisible(state.DeviceKind[s] == dkNone);

    if (!binaural_) {
        PressMemoryButton(state.ActiveMemory[s]);
        // Set 2 is being edited while ActiveSettingSet is 1.
        (state.ActiveSettingSet[s] == 1 ? viewSet2_ : viewSet1_)->setChecked(true);
    }
    // Tests the button's own visibility flag, so it also works while the panel is hidden. Writing
    // needs both an enabled read button and a device kind above 0.
    if (write_->isVisibleTo(this))
        write_->setEnabled(read_->isEnabled() && state.DeviceKind[s] > 0);
}

// Each target series is cleared before the checks, so a panel without a device session or a valid
// side shows no targets rather than those of the last side. Otherwise point i is placed at the
// octave position of frequency index i with that row's gain.
void TFitTopPanel::DrawTargets() {
    static const char* const names[kTargetRows] = {"LS_Targ1", "LS_Targ2", "LS_Targ3"};
    DeviceSession* device = Device();
    for (int row = 0; row < kTargetRows; ++row) {
        charts::Series* s = respChart_->FindSeries(names[row]);
        s->Clear();
        if (!device || (side_ != kSideLeft && side_ != kSideRight))
            continue;
        const TargetRows& t = device->Targets().GainTargets[static_cast<std::size_t>(side_)];
        std::vector<charts::SeriesPoint> points;
        for (int i = 0; i < kTargetPoints; ++i)
            points.push_back({FreqIndexToOctave(i),
                              t[static_cast<std::size_t>(row)][static_cast<std::size_t>(i)],
                              {},
                              {}});
        s->SetPoints(std::move(points));
    }
}

void TFitTopPanel::ShowMemoryButtons() {
    if (side_ != kSideLeft && side_ != kSideRight)
        return;
    // The highest active memory is kept in the row of memory 0 and holds for the whole side. With
    // a value of 2, buttons 1 and 2 show and button 3 is hidden; button 0 is not touched and stays
    // available.
    const std::int32_t highest =
        Program().WorkingParameters[static_cast<std::size_t>(side_)][0][kHighestActiveSlot];
    for (int m = 1; m < kMemories; ++m)
        memoryButtons_[static_cast<std::size_t>(m)]->setVisible(highest >= m);
}

// Only moves the check mark, as setChecked does not emit clicked. A number out of range leaves the
// pressed button as it is.
void TFitTopPanel::PressMemoryButton(int memory) {
    if (memory >= 0 && memory < kMemories)
        memoryButtons_[static_cast<std::size_t>(memory)]->setChecked(true);
}

// Returns -1 when no button is checked.
int TFitTopPanel::PressedMemory() const {
    for (int m = 0; m < kMemories; ++m)
        if (memoryButtons_[static_cast<std::size_t>(m)]->isChecked())
            return m;
    return -1;
}

// The monaural panel has no pages, so the answer there is false even though its input-output chart
// is in view.
bool TFitTopPanel::ShowsInputOutputPage() const {
    return pages_ && pages_->currentIndex() == 1;
}

// Collects pointers into this panel's charts for the chart routines. They are borrowed: the
// destructor empties the slots that refer to this panel. The const_cast is needed because the slot
// holds a plain panel pointer.
ChartSlot TFitTopPanel::Series() const {
    ChartSlot slot;
    for (int j = 0; j < kResponseSeries; ++j)
        slot.Response[static_cast<std::size_t>(j)] =
            respChart_->FindSeries(QString("LS_Resp%1").arg(j + 1));
    for (int j = 0; j < kIoSeries; ++j)
        slot.InputOutput[static_cast<std::size_t>(j)] =
            ioChart_->FindSeries(QString("ls_io%1").arg(j + 1));
    slot.RespChart = respChart_;
    for (int j = 0; j < kCrossoverSeries; ++j)
        slot.Crossover[static_cast<std::size_t>(j)] =
            respChart_->FindSeries(QString("ls_CF%1").arg(j + 1));
    slot.Panel = const_cast<TFitTopPanel*>(this);
    return slot;
}

// Makes a memory active for the side: the state first, then the second set's copies, then the
// instrument or the simulated product. Choosing the memory that is already active ends after the
// button and the state are set, so it causes no transfer. btn_memmanageClick also calls this to
// fall back to memory 0.
void TFitTopPanel::rb_memClick(int memory) {
    SelectOwnSide();
    if (side_ != kSideLeft && side_ != kSideRight)
        return;
    if (memory < 0 || memory >= kMemories)
        return;
    ProgramState& state = Program();
    const auto s = static_cast<std::size_t>(side_);
    const int old = state.ActiveMemory[s];
    PressMemoryButton(memory);
    state.ActiveMemory[s] = static_cast<std::int16_t>(memory);
    if (old == memory)
        return;
    if (session_)
        session_->SyncAutofitTargetLookup();
    DeviceSession* device = Device();
    // While set 2 is edited, its memories are kept in Copies. Going from memory 0 to 2 for the
    // first time copies working[2] into Copies[2] and saves working[0] into Copies[0]. Going back
    // to 0 finds Copied[0] set and restores working[0] from that copy, after which memory 2 is
    // saved. This has to happen before the transfers below, which should see the restored values.
    if (device && state.ActiveSettingSet[s] == 1) {
        SettingSets& sets = device->Sets();
        auto& working = state.WorkingParameters[s];
        const auto m = static_cast<std::size_t>(memory);
        if (sets.Copied[s][m]) {
            working[m] = sets.Copies[s][m];
        } else {
            sets.Copied[s][m] = 1;
            sets.Copies[s][m] = working[m];
        }
        if (old >= 0 && old < kMemories) {
            const auto o = static_cast<std::size_t>(old);
            sets.Copies[s][o] = working[o];
            sets.Copied[s][o] = 1;
        }
    }
    if (!session_)
        return;
    const int circuit = state.Record.Selection[s][selCircuit];
    const bool product = IsProductCircuit(circuit);
    if (state.DeviceKind[s] > 0) {
        // The instrument follows through its stack; the wait window closes whatever happens.
        if (device)
            device->ShowWaitWindow();
        // The destructor closes the window on the return below and also when a session call
        // throws.
        struct Close {
            DeviceSession* d;
            ~Close() {
                if (d)
                    d->CloseWaitWindow();
            }
        } close{device};
        if (product) {
            // The instrument runs the memory as burned; the live write adds the edits since.
            if (!session_->SwitchToMemory(side_, memory) && device) {
                device->PauseBeforeRetry();
                session_->SwitchToMemory(side_, memory);
            }
            // The working parameters go into the product before the live write, which then sends
            // them on. In the opposite order the instrument would get the settings of the previous
            // memory.
            session_->TransferProductParameters(side_, memory, kToProduct);
            session_->WriteProductMemory(kWriteLive, side_, memory, false);
            if (calls_.LoadControls)
                calls_.LoadControls(side_);
        } else if (device && circuit == kSonnikCircuit) {
            device->SelectSonnikProgram(side_);
        }
        return;
    }
    // Without an instrument, every circuit that is not a product circuit goes to
    // SelectSonnikProgram; the branch above asks for kSonnikCircuit explicitly.
    if (!product) {
        if (device)
            device->SelectSonnikProgram(side_);
        return;
    }
    // The controls are loaded after the transfer, so that they can show the new memory's settings.
    session_->TransferProductParameters(side_, memory, kToProduct);
    if (calls_.LoadControls)
        calls_.LoadControls(side_);
}

// Takes the set number as shown on the buttons, 1 or 2; a value other than 2 is passed to the
// session as 1. ActiveSettingSet counts from 0, so set 2 is stored there as 1.
void TFitTopPanel::btn_viewsetClick(int set) {
    if (binaural_)
        SelectOwnSide();
    SetButton(set)->setChecked(true);
    if (DeviceSession* device = Device(); device && (side_ == kSideLeft || side_ == kSideRight))
        device->SwitchSettingSet(side_, set == 2 ? 2 : 1);
}

// UndoStep gets no side argument, so the binaural panel has to select its own side first.
void TFitTopPanel::btn_undoClick() {
    if (binaural_)
        SelectOwnSide();
    if (calls_.SetSessionChanged)
        calls_.SetSessionChanged();
    if (calls_.UndoStep)
        calls_.UndoStep();
}

void TFitTopPanel::btn_readClick() {
    if (binaural_)
        SelectOwnSide();
    if (calls_.SetSessionChanged)
        calls_.SetSessionChanged();
}

void TFitTopPanel::btn_writeClick() {
    if (!binaural_)
        return;
    SelectOwnSide();
    if (calls_.SetSessionChanged)
        calls_.SetSessionChanged();
}

// AutofitSide also works without a side argument, so the side is selected before it is called.
void TFitTopPanel::btn_autofitClick() {
    if (binaural_)
        SelectOwnSide();
    if (calls_.SetSessionChanged)
        calls_.SetSessionChanged();
    if (calls_.AutofitSide)
        calls_.AutofitSide();
}

// The two layouts differ here: the binaural panel selects its side and does not mark the session
// as changed, while the monaural panel marks it and selects nothing.
void TFitTopPanel::btn_wizardClick() {
    if (binaural_)
        SelectOwnSide();
    else if (calls_.SetSessionChanged)
        calls_.SetSessionChanged();
    if (calls_.ShowAdvisor)
        calls_.ShowAdvisor();
}

// The session is marked as changed before the manager opens on the binaural panel and after it
// closes on the monaural one. The memory buttons are then refreshed, since the manager may have
// changed which memories are active.
void TFitTopPanel::btn_memmanageClick() {
    if (binaural_)
        SelectOwnSide();
    if (binaural_ && calls_.SetSessionChanged)
        calls_.SetSessionChanged();
    if (calls_.ShowMemoryManager)
        calls_.ShowMemoryManager(side_);
    if (!binaural_ && calls_.SetSessionChanged)
        calls_.SetSessionChanged();
    ShowMemoryButtons();
    if (side_ != kSideLeft && side_ != kSideRight)
        return;
    const int active = Program().ActiveMemory[static_cast<std::size_t>(side_)];
    // If the highest memory drops to 1 while memory 3 is active, button 3 is now hidden and memory
    // 0 takes over; rb_memClick then does the loading. isHidden() looks at the button's own flag,
    // so a panel that is off screen does not trigger the fallback.
    if (active < 0 || active >= kMemories ||
        memoryButtons_[static_cast<std::size_t>(active)]->isHidden()) {
        rb_memClick(0);
        return;
    }
    if (calls_.LoadControls)
        calls_.LoadControls(side_);
}

// Stores the picked code in the active memory's working parameters and starts an autofit only if
// it differs from the old one. With 5 stored, picking code 5 again does nothing more, while
// picking 7 stores 7 and refits.
void TFitTopPanel::lu_autofittoCloseUp(int index) {
    if (side_ != kSideLeft && side_ != kSideRight)
        return;
    if (index < 0 || static_cast<std::size_t>(index) >= itemCodes_.size())
        return;
    ProgramState& state = Program();
    const auto s = static_cast<std::size_t>(side_);
    // Clamped so that an active memory out of range still gives a valid row.
    const int m = std::clamp<int>(state.ActiveMemory[s], 0, kMemories - 1);
    std::int32_t& slot = state.WorkingParameters[s][static_cast<std::size_t>(m)][kAutofitToSlot];
    // The stored code is a signed byte.
    const auto old = static_cast<std::int8_t>(slot);
    const std::int32_t code = itemCodes_[static_cast<std::size_t>(index)];
    slot = code;
    if (code != old && calls_.AutofitSide)
        calls_.AutofitSide();
}

// The view is fixed at 0, because only the binaural panel has pages to change.
void TFitTopPanel::pg_ctrlChange() {
    if (DeviceSession* device = Device(); device && (side_ == kSideLeft || side_ == kSideRight))
        DrawResponseCharts(*device, 0, side_);
}

// Starts a possible drag: ChartMouseDown receives drag_, which the later moves hand to ChartNudge.
// The side is selected first, so the drag works on the side that was clicked.
void TFitTopPanel::RespChartMouseDown(int x, int y) {
    if (binaural_)
        SelectOwnSide();
    DeviceSession* device = Device();
    if (!device || (side_ != kSideLeft && side_ != kSideRight))
        return;
    ChartMouseDown(*device, Program().MonauralView ? 1 : 0, side_, x, y, *respChart_, drag_);
}

// Sets the cursor shape for what lies under the mouse, keeps the cursor timer running inside the
// plot area, and passes moves with the left button down to ChartNudge.
void TFitTopPanel::RespChartMouseMove(int x, int y, bool leftButton) {
    if (side_ != kSideLeft && side_ != kSideRight)
        return;
    FittingCharts& fc = FitCharts();
    const auto s = static_cast<std::size_t>(side_);
    const ChartSlot& slot = fc.ChartTargets[static_cast<std::size_t>(
        ChartSlotIndex(Program().MonauralView ? 1 : 0, side_))];
    // A level of 0 or more means there are crossover lines. If the first of them has not been
    // drawn yet, there is nothing to measure against and the move is ignored.
    const std::int32_t level = fc.CrossoverHandleLevel[s];
    if (level >= 0 && (!slot.Crossover[0] || slot.Crossover[0]->Count() == 0))
        return;
    // Leaving the plot area stops the timer and clears the hold, but keeps the selection flags. A
    // drag can therefore go on when the mouse returns with the button still down.
    if (!respChart_->InPlotArea(QPointF(x, y))) {
        fc.CursorHold = 0;
        if (calls_.StopCursorTimer)
            calls_.StopCursorTimer();
        respChart_->setCursor(Qt::ArrowCursor);
        return;
    }
    bool crossover = false;
    for (std::uint8_t f : fc.ChartCrossoverSelected)
        crossover = crossover || f != 0;
    bool band = false;
    for (std::uint8_t f : fc.ChartBandSelected)
        band = band || f != 0;
    // A selected band counts as a drag only where band dragging is enabled for the side; a
    // selected crossover always counts.
    const bool dragging = crossover || (fc.ChartBandDragEnabled[s] && band);
    fc.CursorHold = 1;
    if (calls_.StartCursorTimer)
        calls_.StartCursorTimer();
    // A crossover line is vertical, so the X of its first point is enough. A missing line gives
    // -1000, too far from any position in the plot to pass the 5-pixel test below.
    auto line = [&](const charts::Series* series) {
        return series && series->Count() > 0 ? ChartPixelX(*respChart_, series->Points()[0].X)
                                             : -1000;
    };
    const int l1 = level >= 0 ? line(slot.Crossover[0]) : -1000;
    // The second and third lines are used together, and only from level 1 on.
    const bool three = level >= 1 && slot.Crossover[1] && slot.Crossover[1]->Count() > 0;
    const int l2 = three ? line(slot.Crossover[1]) : -1000;
    const int l3 = three ? line(slot.Crossover[2]) : -1000;
    const charts::Axis& left = respChart_->GetAxis(charts::AxisId::Left);
    // The lower limit lies 10 dB above the axis minimum: with the axis from -21 to 61, the rows
    // are those of -11 and 61 dB. Pixel rows grow downwards, so min and max sort them into top and
    // bottom.
    const int rowMin = RoundEven(respChart_->PixelOf(QPointF(0, left.Minimum + 10)).y());
    const int rowMax = RoundEven(respChart_->PixelOf(QPointF(0, left.Maximum)).y());
    const int topRow = std::min(rowMin, rowMax);
    const int bottomRow = std::max(rowMin, rowMax);
    // During a drag the cursor keeps the shape it had at the start. Otherwise a crossover line is
    // caught within 4 pixels: with the line at 100, x = 104 gives the horizontal cursor and 105
    // does not.
    if (!dragging) {
        if (std::abs(x - l1) < 5 || std::abs(x - l2) < 5 || std::abs(x - l3) < 5)
            respChart_->setCursor(Qt::SizeHorCursor);
        else if (fc.ChartBandDragEnabled[s])
            respChart_->setCursor(Qt::SizeVerCursor);
    }
    if (leftButton && calls_.ChartNudge)
        calls_.ChartNudge(side_, x, y, topRow, bottomRow, drag_);
}

// Ends a drag. The flags have to be read before ClearSelections wipes them, because they decide
// whether the product's settings are copied back into the parameter array. A plain click that
// picked nothing leaves the array alone.
void TFitTopPanel::RespChartMouseUp() {
    FittingCharts& fc = FitCharts();
    bool picked = false;
    for (std::uint8_t f : fc.ChartCrossoverSelected)
        picked = picked || f != 0;
    for (std::uint8_t f : fc.ChartBandSelected)
        picked = picked || f != 0;
    fc.ClearSelections();
    if (calls_.StopCursorTimer)
        calls_.StopCursorTimer();
    // Pending events are handled first, so side_ and the active memory are read only after
    // whatever those events may have changed.
    QCoreApplication::processEvents();
    if (picked && session_ && (side_ == kSideLeft || side_ == kSideRight) &&
        IsProductCircuit(Program().Record.Selection[static_cast<std::size_t>(side_)][selCircuit]))
        session_->TransferProductParameters(
            side_, Program().ActiveMemory[static_cast<std::size_t>(side_)], kToArray);
    respChart_->setCursor(Qt::ArrowCursor);
}

// Resizes by the ratio between the new factors and those last applied. From 1.0 to 1.25 a width of
// 400 becomes 500, and from 1.25 to 1.5 the ratio 1.2 makes it 600. A hidden panel returns without
// storing the factors, so the next call while it is visible makes up the whole difference. The
// zero test guards the division.
void TFitTopPanel::FormResize(ScaleFactors now) {
    if (!isVisible() || scale_.Horizontal == 0 || scale_.Vertical == 0)
        return;
    const double h = now.Horizontal / scale_.Horizontal;
    const double v = now.Vertical / scale_.Vertical;
    resize(RoundEven(width() * h), RoundEven(height() * v));
    if (binaural_)
        move(side_ == kSideRight ? 0 : width(), y());
    ScaleControls(this, Round2Dec(h), Round2Dec(v));
    scale_ = now;
}

// Handles the product label's painting, the wheel on the charts, presses on the tab bar and the
// mouse on the response chart. Only the first two are consumed; the rest go on to their widgets
// after being handled here.
bool TFitTopPanel::eventFilter(QObject* watched, QEvent* event) {
    // Returning true keeps QLabel from painting the full text over the elided one. text() itself
    // is unchanged.
    if (watched == product_ && event->type() == QEvent::Paint) {
        QPainter painter(product_);
        const QRect room = product_->contentsRect();
        painter.setPen(product_->palette().color(QPalette::WindowText));
        painter.drawText(
            room, Qt::AlignLeft | Qt::AlignVCenter,
            product_->fontMetrics().elidedText(product_->text(), Qt::ElideRight, room.width()));
        return true;
    }
    const bool chart = watched == respChart_ || watched == ioChart_ || watched == audioChart_;
    if (chart && event->type() == QEvent::Wheel) {
        event->accept();
        return true; // the charts never scroll or zoom
    }
    // The filter sees the press before the tab bar does, so the side is already selected when the
    // page change redraws the charts.
    if (pages_ && watched == pages_->tabBar() && event->type() == QEvent::MouseButtonPress)
        SelectOwnSide();
    if (watched != respChart_)
        return QWidget::eventFilter(watched, event);
    // Gives null for events that are not mouse events, which then pass through untouched.
    auto* mouse = dynamic_cast<QMouseEvent*>(event);
    if (!mouse)
        return QWidget::eventFilter(watched, event);
    const QPoint at = mouse->position().toPoint();
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (mouse->button() == Qt::LeftButton)
            RespChartMouseDown(at.x(), at.y());
        break;
    case QEvent::MouseMove:
        RespChartMouseMove(at.x(), at.y(), (mouse->buttons() & Qt::LeftButton) != 0);
        break;
    case QEvent::MouseButtonRelease:
        if (mouse->button() == Qt::LeftButton)
            RespChartMouseUp();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

// The side only decides the object name here. The panel has no side to work on until ShowSide is
// called, which CreateTopBinPanel does.
TFTopBin::TFTopBin(int side, QWidget* parent, FittingSession* session, TopPanelCalls calls)
    : TFitTopPanel(true, parent, session, std::move(calls)) {
    setObjectName(side == kSideRight ? "TopBinR" : "TopBinL");
}

// Starts hidden, and the caller has to show it. FormResize ignores the panel until then.
TFitTopMono::TFitTopMono(QWidget* parent, FittingSession* session, TopPanelCalls calls)
    : TFitTopPanel(false, parent, session, std::move(calls)) {
    setObjectName("TopMonoPanel");
    hide();
}

// Makes the panel at the first call and only shows the side again at later ones, when the session
// and calls passed in are not used. The QPointer turns null when the panel is destroyed, so the
// next call makes a new one.
void CreateTopBinPanel(int side, QPointer<TFTopBin>& reference, QWidget* parent,
                       FittingSession* session, TopPanelCalls calls) {
    if (!reference)
        reference = new TFTopBin(side, parent, session, std::move(calls));
    reference->ShowSide(side);
}

// Unlike the binaural version, this does not call ShowSide; the caller must do so before the panel
// shows or edits a side.
void CreateTopMonoPanel(QPointer<TFitTopMono>& reference, QWidget* parent, FittingSession* session,
                        TopPanelCalls calls) {
    if (!reference)
        reference = new TFitTopMono(parent, session, std::move(calls));
}

void DrawTopBinTargets(TFTopBin& panel) {
    panel.DrawTargets();
}

} // namespace corvane
