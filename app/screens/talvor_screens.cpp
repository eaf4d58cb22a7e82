/*
 * Builds and runs the fitting controls of the KX2104 and KX2117 instruments, binaural and
 * monaural. A family table maps slider tags to product parameter indices; the first FormShow binds
 * the sliders to their parameters' ranges and texts, and LoadControls then copies the product's
 * values into the controls. In the other direction, SliderChange puts a moved slider's value in
 * the product and redraws the curves, while WriteLive sends it on to the instrument once the
 * slider is released. The shared ScreenLoading flag stops loaded values from being taken for
 * edits. Pages must be built before FormCreate, and FormCreate must run before FormShow.
 */
#include "talvor_screens.h"

#include <QAbstractSlider>
#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>

#include "brovik_product.h"
#include "com/errorinfo.h"
#include "com/variant.h"
#include "datamodule.h"
#include "device_session.h"
#include "fitting_charts.h"
#include "fittingfrm.h"
#include "localise.h"
#include "parameter_texts.h"
#include "product_access.h"
#include "ui/messagedlg.h"
#include "ui/pageform.h"

namespace corvane {
namespace {

constexpr int kHighCutOrderTag = 109;
constexpr int kOmniTag = 450;
constexpr int kTelecoilTag = 452;
// Besides naming a slider in the family maps, this tag tells ChartNudge which slider a drag on the
// chart moves.
constexpr int kCrossoverTag = 21;
// Marks a side whose channel has not been chosen yet. A monaural screen replaces it with 1 on its
// first show and keeps any other value.
constexpr std::uint8_t kUnsetChannel = 255;
constexpr std::int32_t kTelecoilDetail = 2; // the model feature of a telecoil

using ParamMap = std::array<std::uint16_t, kTalvorTags>;

// Tags without a row stay at index 0, which is also a real index (the crossover, tag 21, maps to
// it). A slider may therefore only be built for a family whose map lists its tag, or it would
// drive parameter 0. A tag beyond the array throws from at().
ParamMap MakeMap(std::initializer_list<std::pair<int, int>> rows) {
    ParamMap map{};
    for (const auto& [tag, index] : rows)
        map.at(static_cast<std::size_t>(tag)) = static_cast<std::uint16_t>(index);
    return map;
}

// Fetches a parameter afresh from the product on each call. A missing collection or item throws
// DeviceFailure, so callers use the result without a null check but must run where an exception is
// caught.
ComPtr<IParameter> IntParameter(IProduct2* product, long key) {
    ComPtr<IParameters> params;
    CheckHr(product->get_IntParameters(params.put()));
    if (!params)
        throw DeviceFailure(E_POINTER, "The product has no parameters.");
    com::Variant at(static_cast<std::int32_t>(key));
    ComPtr<IParameter> p;
    CheckHr(params->get_Item(&at, p.put()));
    if (!p)
        throw DeviceFailure(E_POINTER, "The product has no parameter " + std::to_string(key) + ".");
    return p;
}

LONG ValueOf(IParameter* p) {
    LONG v = 0;
    CheckHr(p->get_Value(&v));
    return v;
}

// The product's graphs after a change; false when the product cannot compute them.
bool PrepareGraphs(IProduct2* product) {
    ComPtr<IGraphs> graphs;
    ComPtr<IGraph> graph;
    com::Variant first(std::int32_t{0});
    // The order of the tests matters: each pointer is used only after the call that fills it has
    // succeeded and left it non-null. Only the graph at index 0 is prepared.
    const bool ok = SUCCEEDED(product->get_Graphs(graphs.put())) && graphs &&
                    SUCCEEDED(graphs->get_Item(&first, graph.put())) && graph &&
                    SUCCEEDED(graph->Prepare());
    // The failure is reported by the return value alone, so the COM error record is dropped here
    // and cannot colour the message of a later, unrelated failure.
    if (!ok)
        com::ClearErrorInfo();
    return ok;
}

// The code is stored in the same "tag" property that sliders use for their parameter. The two do
// not clash, because BindControls reads the tag of sliders only.
QLabel* Caption(int code, const char* placeholder) {
    auto* label = new QLabel(QString::fromUtf8(placeholder));
    label->setProperty("tag", code);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

QLabel* ValueLabel(int tag) {
    auto* label = new QLabel;
    // BindControls finds the label by this name, so the slider with tag 21 gets its text in
    // "lbl21". A label named otherwise would stay empty.
    label->setObjectName(QString("lbl%1").arg(tag));
    label->setAlignment(Qt::AlignCenter);
    // Room for a long value text is reserved in advance, so that the columns do not shift while a
    // slider moves.
    label->setMinimumWidth(label->fontMetrics().horizontalAdvance("Infinite:1") + 4);
    return label;
}

QWidget* Page(const char* name, int code, const char* placeholder) {
    auto* page = new QWidget;
    page->setObjectName(name);
    page->setProperty("tag", code);
    // The window title only carries the tab text to AddPage, which reads it back from the page.
    page->setWindowTitle(QString::fromUtf8(placeholder));
    return page;
}

void AddPage(QTabWidget* tabs, QWidget* page) {
    tabs->addTab(page, page->windowTitle());
}

// A vertical slider in a column: its caption above, its value below.
QVBoxLayout* Column(QLabel* caption, QAbstractSlider* slider, int tag) {
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    // The caption may be null, in which case the column starts with the slider.
    if (caption)
        column->addWidget(caption, 0, Qt::AlignHCenter);
    slider->setMinimumHeight(70);
    column->addWidget(slider, 1, Qt::AlignHCenter);
    column->addWidget(ValueLabel(tag), 0, Qt::AlignHCenter);
    return column;
}

// A horizontal slider in a row of a grid: caption, slider, value.
void Row(QGridLayout* grid, int row, QLabel* caption, QAbstractSlider* slider, int tag) {
    // Undoes the centring and word wrap that Caption sets for columns, since here the caption
    // stands to the left of its slider.
    caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    caption->setWordWrap(false);
    grid->addWidget(caption, row, 0);
    slider->setMinimumWidth(60);
    grid->addWidget(slider, row, 1);
    grid->addWidget(ValueLabel(tag), row, 2);
}

QGridLayout* Grid(QWidget* parent = nullptr) {
    // With a parent the grid becomes that widget's layout at once; without one the caller must add
    // it to another layout.
    auto* grid = parent ? new QGridLayout(parent) : new QGridLayout;
    // Column 1 holds the sliders in Row, so they take the spare width while captions and values
    // keep their own.
    grid->setColumnStretch(1, 1);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(4);
    return grid;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The family

const TalvorFamily& KX2104Family() {
    // Built on the first call and kept until the program ends, so screens can go on referring to
    // it. Tags 48 to 62 are the equaliser sliders, which exist only in this family; the page list
    // {1, 2, 3} counts tabs of the binaural page control from 0.
    static const TalvorFamily family{
        "KX2104",
        MakeMap({{0, 31},  {1, 7},   {2, 9},   {3, 11},  {4, 10},  {21, 0},  {28, 2},  {36, 3},
                 {37, 4},  {40, 5},  {41, 6},  {48, 18}, {49, 19}, {50, 20}, {51, 21}, {52, 22},
                 {53, 23}, {54, 24}, {55, 25}, {56, 26}, {57, 27}, {58, 28}, {59, 29}, {60, 32},
                 {61, 33}, {62, 34}, {92, 16}, {93, 17}, {94, 14}, {95, 15}}),
        12,
        30,
        {1, 2, 3},
        true};
    return family;
}

const TalvorFamily& KX2117Family() {
    // This family has the dynamics sliders (tags 66 to 79) in place of the equaliser. The same tag
    // can mean another index here: tag 2 is parameter 10, while in KX2104 it is 9.
    static const TalvorFamily family{
        "KX2117",
        MakeMap({{0, 20},  {1, 7},   {2, 10},  {3, 12},  {4, 11},  {21, 0},  {28, 2},  {36, 3},
                 {37, 4},  {40, 5},  {41, 6},  {66, 21}, {67, 22}, {70, 25}, {71, 26}, {74, 23},
                 {75, 24}, {78, 27}, {79, 28}, {92, 17}, {93, 18}, {94, 15}, {95, 16}}),
        13,
        19,
        {1, 2},
        false};
    return family;
}

// Tells which sliders run against their parameter, so that position = maximum + minimum - value.
// With a range of 0 to 15, value 3 stands at position 12, and the same sum turns 12 back into 3.
// The vertical sliders built here all have inverted tags and the horizontal ones do not; a new
// slider needs a tag from the matching range. ShowValue, SliderChange and the value texts must all
// agree on this answer.
bool TalvorInvertedTag(int tag) {
    return tag < 2 || (tag >= 24 && tag <= 65);
}

// ---------------------------------------------------------------------------------------------
// The controls

TalvorControls::TalvorControls(TDeviceScreen& screen, TFittingFrm& window,
                               const TalvorFamily& family, bool monaural)
    : QObject(&screen), screen_(screen), window_(window), family_(family), monaural_(monaural) {}

DeviceSession* TalvorControls::Device() const {
    return window_.Device();
}

// Null when there is no session or the side has no product. The handlers use this as their test
// for having something to edit, and a non-null result implies that Device() is non-null too.
IProduct2* TalvorControls::Product() const {
    DeviceSession* d = Device();
    return d ? d->Side(Side()).Product.get() : nullptr;
}

// Returns null for a tag out of range or not bound yet. The arrays are filled by BindControls, so
// before the first FormShow no slider is found.
QAbstractSlider* TalvorControls::Slider(int tag) const {
    if (tag < 0 || tag >= kTalvorTags)
        return nullptr;
    const auto t = static_cast<std::size_t>(tag);
    if (scrollSliders_[t])
        return scrollSliders_[t];
    return trackSliders_[t];
}

QLabel* TalvorControls::ValueLabel(int tag) const {
    return tag >= 0 && tag < kTalvorTags ? valueLabels_[static_cast<std::size_t>(tag)] : nullptr;
}

const std::vector<std::string>& TalvorControls::ValueTexts(int tag) const {
    // The shared empty row lets the method return a reference for tags that have no texts.
    static const std::vector<std::string> kNone;
    return tag >= 0 && tag < kTalvorTextRows ? valueTexts_[static_cast<std::size_t>(tag)] : kNone;
}

QScrollBar* TalvorControls::Scroll(const char* name, int tag, Qt::Orientation orientation) {
    auto* bar = new QScrollBar(orientation);
    bar->setObjectName(name);
    // BindControls and SliderChange both identify the slider by this property, so it must be the
    // tag used in the family map.
    bar->setProperty("tag", tag);
    bar->setPageStep(1);
    WireSlider(bar);
    return bar;
}

QSlider* TalvorControls::Track(const char* name, int tag, Qt::Orientation orientation) {
    auto* bar = new QSlider(orientation);
    bar->setObjectName(name);
    bar->setProperty("tag", tag);
    bar->setPageStep(1);
    bar->setTickPosition(orientation == Qt::Vertical ? QSlider::TicksRight : QSlider::TicksBelow);
    bar->setTickInterval(1);
    WireSlider(bar);
    return bar;
}

// valueChanged also fires when code moves the slider, which is why SliderChange tests
// ScreenLoading first. The event filter sees the end of a user's gesture, and that is when the
// instrument is written.
void TalvorControls::WireSlider(QAbstractSlider* slider) {
    QObject::connect(slider, &QAbstractSlider::valueChanged, this,
                     [this, slider](int) { SliderChange(slider); });
    slider->installEventFilter(this);
}

QWidget* TalvorControls::FirstPage() {
    QWidget* page = Page("tb_0", 100, "First fit");
    // FormCreate and ApplyExpandedPages return to this page through the pointer, so it has to be
    // built before either runs.
    tb_0_ = page;
    // The two level sliders and the options above, the frequency sliders across below.
    auto* column = new QVBoxLayout(page);
    auto* top = new QHBoxLayout;
    top->addLayout(Column(Caption(106, "Gain"), Scroll("wbg", 0, Qt::Vertical), 0));
    top->addLayout(Column(Caption(107, "AGCO"), Scroll("agco", 1, Qt::Vertical), 1));
    auto* options = new QVBoxLayout;
    hc2ndord_ = new QCheckBox("High cut 2nd order");
    hc2ndord_->setObjectName("hc2ndord");
    hc2ndord_->setProperty("tag", kHighCutOrderTag);
    // toggled fires for setChecked as well, so loading a value also reaches the handler, where
    // ScreenLoading stops it.
    QObject::connect(hc2ndord_, &QCheckBox::toggled, this,
                     [this](bool) { cbctrl_Click(hc2ndord_); });
    options->addWidget(hc2ndord_);
    auto* input = new QGroupBox("Input");
    input->setObjectName("gb_input");
    input->setProperty("tag", monaural_ ? 0 : 114);
    auto* buttons = new QVBoxLayout(input);
    rb_omni_ = new QRadioButton("Omni");
    rb_omni_->setObjectName("rb_omni");
    rb_omni_->setProperty("tag", kOmniTag);
    // Set before the signals are connected below, so the default choice is not taken for an edit.
    rb_omni_->setChecked(true);
    rb_tc_ = new QRadioButton("Telecoil");
    rb_tc_->setObjectName("rb_tc");
    rb_tc_->setProperty("tag", kTelecoilTag);
    for (QRadioButton* b : {rb_omni_, rb_tc_}) {
        buttons->addWidget(b);
        // Changing the choice makes both buttons emit toggled, one going off and one coming on.
        // Only the one coming on is handled, so a choice is written once.
        QObject::connect(b, &QRadioButton::toggled, this, [this, b](bool checked) {
            if (checked)
                rb_inputClick(b);
        });
    }
    options->addWidget(input);
    options->addStretch();
    top->addSpacing(12);
    top->addLayout(options);
    top->addStretch();
    column->addLayout(top, 1);
    QGridLayout* grid = Grid();
    Row(grid, 0, Caption(108, "Low cut"), Scroll("locut", 2, Qt::Horizontal), 2);
    Row(grid, 1, Caption(110, "High cut"), Scroll("hicut", 3, Qt::Horizontal), 3);
    Row(grid, 2, Caption(283, "Low cut order"), Scroll("sScrollBar3", 4, Qt::Horizontal), 4);
    Row(grid, 3, Caption(121, "Crossover"), Track("sTrackBar1", kCrossoverTag, Qt::Horizontal),
        kCrossoverTag);
    column->addLayout(grid);
    return page;
}

QWidget* TalvorControls::IoPage() {
    QWidget* page = Page("tb_io", 102, "Input/Output");
    auto* row = new QHBoxLayout(page);
    row->addLayout(
        Column(Caption(402, "Lower threshold"), Scroll("sScrollBar11", 28, Qt::Vertical), 28));
    // Puts two sliders, headed 1 and 2, under one common caption. Each still has its own tag,
    // parameter and value label.
    const auto pair = [&](int code, const char* text, const char* first, int tagFirst,
                          const char* second, int tagSecond) {
        auto* box = new QVBoxLayout;
        box->addWidget(Caption(code, text));
        auto* channels = new QHBoxLayout;
        auto* one = new QLabel("1");
        auto* two = new QLabel("2");
        channels->addLayout(Column(one, Scroll(first, tagFirst, Qt::Vertical), tagFirst));
        channels->addLayout(Column(two, Scroll(second, tagSecond, Qt::Vertical), tagSecond));
        box->addLayout(channels, 1);
        row->addLayout(box);
    };
    pair(401, "Compression ratio", "sScrollBar12", 36, "sScrollBar13", 37);
    pair(403, "Squelch threshold", "sScrollBar14", 40, "sScrollBar15", 41);
    return page;
}

// Builds filters first to last, counted from 1 to 5; a number outside that range throws from at().
// The binaural screen splits them into 1 to 3 and 4 to 5 on two tabs, the monaural one shows all
// five together.
QWidget* TalvorControls::EqualiserFilters(int first, int last) {
    static constexpr std::array<int, 5> kFilterCodes{134, 138, 139, 140, 141};
    static constexpr std::array<int, 5> kFirstTags{48, 51, 54, 57, 60};
    auto* filters = new QWidget;
    auto* row = new QHBoxLayout(filters);
    row->setContentsMargins(2, 2, 2, 2);
    for (int f = first; f <= last; ++f) {
        auto* group = new QGroupBox(QString("Filter %1").arg(f));
        group->setObjectName(QString("gb_eq%1").arg(f));
        group->setProperty("tag", kFilterCodes.at(static_cast<std::size_t>(f - 1)));
        auto* columns = new QHBoxLayout(group);
        columns->setContentsMargins(2, 2, 2, 2);
        static constexpr std::array<std::pair<int, const char*>, 3> kParts{
            {{135, "Centre"}, {136, "Depth"}, {137, "Q"}}};
        for (int k = 0; k < 3; ++k) {
            // The centre, depth and Q of a filter have consecutive tags. Filter 2 starts at 51, so
            // its Q, with k = 2, is tag 53.
            const int tag = kFirstTags.at(static_cast<std::size_t>(f - 1)) + k;
            // The object name runs 36 behind the tag: tag 48 is "sTrackBar12" and tag 62 is
            // "sTrackBar26".
            const std::string name = "sTrackBar" + std::to_string(tag - 36);
            QSlider* bar = Track(name.c_str(), tag, Qt::Vertical);
            auto* column = new QVBoxLayout;
            column->setSpacing(2);
            bar->setMinimumHeight(70);
            column->addWidget(bar, 1, Qt::AlignHCenter);
            // The qualified name is needed because the member ValueLabel, which looks up a bound
            // label, hides the free function that creates one.
            column->addWidget(corvane::ValueLabel(tag), 0, Qt::AlignHCenter);
            const auto& [code, text] = kParts.at(static_cast<std::size_t>(k));
            column->addWidget(Caption(code, text), 0, Qt::AlignHCenter);
            columns->addLayout(column);
        }
        row->addWidget(group);
    }
    return filters;
}

QWidget* TalvorControls::DynamicsPage() {
    pg_dyn_ = new QTabWidget;
    pg_dyn_->setObjectName("pg_dyn");
    struct Sub {
        const char* name;
        int code;
        const char* text;
        std::array<int, 4> tags; // fast attack, fast release, slow attack, slow release
    };
    for (const Sub& sub : {Sub{"tb_wideband", 284, "Wideband", {70, 71, 78, 79}},
                           Sub{"tb_agco", 107, "AGCO", {66, 67, 74, 75}}}) {
        QWidget* page = Page(sub.name, sub.code, sub.text);
        QGridLayout* grid = Grid(page);
        static constexpr std::array<std::pair<int, const char*>, 4> kRows{{{149, "Fast attack"},
                                                                           {150, "Fast release"},
                                                                           {151, "Slow attack"},
                                                                           {152, "Slow release"}}};
        for (int r = 0; r < 4; ++r) {
            // The order of a sub-page's tags must match the rows of kRows. On the wideband page
            // row 2, the slow attack, takes tag 78, although 72 would follow 71.
            const int tag = sub.tags.at(static_cast<std::size_t>(r));
            const std::string name = "sb" + std::to_string(tag);
            const auto& [code, text] = kRows.at(static_cast<std::size_t>(r));
            Row(grid, r, Caption(code, text), Scroll(name.c_str(), tag, Qt::Horizontal), tag);
        }
        // The empty row below the four sliders takes the spare height and keeps them together at
        // the top.
        grid->setRowStretch(4, 1);
        AddPage(pg_dyn_, page);
    }
    return pg_dyn_;
}

QWidget* TalvorControls::BeepsPage() {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    struct Tones {
        const char* group;
        int code;
        const char* text;
        int frequency, level;
        const char* button;
    };
    for (const Tones& t :
         {Tones{"gb_memtones", 156, "Memory switching tones", 92, 93, "btn_testmemtones"},
          Tones{"gb_battones", 158, "Low battery warning", 94, 95, "btn_testbattones"}}) {
        auto* group = new QGroupBox(t.text);
        group->setObjectName(t.group);
        group->setProperty("tag", t.code);
        QGridLayout* grid = Grid(group);
        Row(grid, 0, Caption(159, "Frequency"),
            Scroll(("sb" + std::to_string(t.frequency)).c_str(), t.frequency, Qt::Horizontal),
            t.frequency);
        Row(grid, 1, Caption(157, "Level"),
            Scroll(("sb" + std::to_string(t.level)).c_str(), t.level, Qt::Horizontal), t.level);
        // The test buttons have no action of their own.
        auto* test = new QPushButton("Test");
        test->setObjectName(t.button);
        test->setProperty("tag", 280);
        // The button stands in the column after the values and spans both rows of the group.
        grid->addWidget(test, 0, 3, 2, 1, Qt::AlignVCenter);
        column->addWidget(group);
    }
    column->addStretch();
    return page;
}

// The order of the AddPage calls is part of the contract with ExpandedPages, which lists tab
// indices: 0 is the first fit, 1 input/output, 2 the equaliser or the dynamics, and 3 the beeps.
// Inserting a page means changing the family lists as well.
void TalvorControls::BuildBinaural(QTabWidget* pages) {
    pg_ctrl_ = pages;
    AddPage(pages, FirstPage());
    AddPage(pages, IoPage());
    if (family_.Equaliser) {
        QWidget* eq = Page("tb_eq", 103, "EQ filters");
        auto* fill = new QVBoxLayout(eq);
        fill->setContentsMargins(2, 2, 2, 2);
        pg_eq_ = new QTabWidget;
        pg_eq_->setObjectName("pg_eq");
        QWidget* pre = Page("tb_20", 133, "Pre EQ");
        tb_20_ = pre;
        (new QVBoxLayout(pre))->addWidget(EqualiserFilters(1, 3));
        QWidget* post = Page("tb_21", 145, "Post EQ");
        (new QVBoxLayout(post))->addWidget(EqualiserFilters(4, 5));
        AddPage(pg_eq_, pre);
        AddPage(pg_eq_, post);
        fill->addWidget(pg_eq_);
        AddPage(pages, eq);
    } else {
        QWidget* dyn = Page("tb_dyn", 104, "Dynamics");
        auto* fill = new QVBoxLayout(dyn);
        fill->setContentsMargins(2, 2, 2, 2);
        fill->addWidget(DynamicsPage());
        AddPage(pages, dyn);
    }
    QWidget* beeps = Page("tb_beeps", 281, "Beeps");
    (new QVBoxLayout(beeps))->addWidget(BeepsPage());
    AddPage(pages, beeps);
    // Without tracking, Qt reports mouse moves only while a button is held, and the filter would
    // miss the pointer passing over the pages.
    pages->setMouseTracking(true);
    pages->tabBar()->setMouseTracking(true);
    // The page control, its pages and what they hold select the side when pressed.
    pages->installEventFilter(this);
    // The sliders already have this filter from WireSlider. Qt moves a filter that is installed
    // again instead of adding it twice, so a release is still handled once. The loop must come
    // after the last AddPage to reach the contents of all pages.
    for (QWidget* w : pages->findChildren<QWidget*>())
        w->installEventFilter(this);
    // Focus entering the page control from outside, onto it or onto anything on its pages
    // (the page control itself never takes focus: its tab bar does).
    QObject::connect(qApp, &QApplication::focusChanged, this, [this](QWidget* was, QWidget* now) {
        const auto inside = [this](const QWidget* w) {
            return w && (w == pg_ctrl_ || pg_ctrl_->isAncestorOf(w));
        };
        // Only the step from outside to inside counts; moving the focus between two controls on
        // the pages does nothing.
        if (inside(now) && !inside(was))
            pg_ctrlMouseMove();
    });
}

// Lays the same pages out in another way: first fit and input/output stand side by side in tab
// controls of their own within the first page. Only the sliders get the event filter here, since
// there is no other side to select by pressing a page.
void TalvorControls::BuildMonaural(QWidget* screen) {
    auto* fill = new QVBoxLayout(screen);
    fill->setContentsMargins(0, 0, 0, 0);
    pg_ctrl_ = new QTabWidget(screen);
    pg_ctrl_->setObjectName("pg_ctrl");
    fill->addWidget(pg_ctrl_);

    QWidget* first = Page("tb_basic", 281, "Basic");
    auto* halves = new QHBoxLayout(first);
    halves->setContentsMargins(2, 2, 2, 2);
    auto* firstTabs = new QTabWidget;
    firstTabs->setObjectName("pg_first");
    AddPage(firstTabs, FirstPage());
    auto* ioTabs = new QTabWidget;
    ioTabs->setObjectName("pg_io");
    AddPage(ioTabs, IoPage());
    halves->addWidget(firstTabs, 1);
    halves->addWidget(ioTabs, 1);
    AddPage(pg_ctrl_, first);

    if (family_.Equaliser) {
        QWidget* eq = Page("tb_eq", 103, "EQ filters");
        (new QVBoxLayout(eq))->addWidget(EqualiserFilters(1, 5));
        AddPage(pg_ctrl_, eq);
        QWidget* more = Page("tb_more", 0, "Dynamics, Beeps, etc");
        (new QVBoxLayout(more))->addWidget(BeepsPage());
        AddPage(pg_ctrl_, more);
    } else {
        QWidget* more = Page("tb_more", 0, "Dynamics, Beeps, etc");
        auto* tabs = new QTabWidget;
        tabs->setObjectName("pg_more");
        QWidget* beeps = Page("tb_beeps", 281, "Beeps");
        (new QVBoxLayout(beeps))->addWidget(BeepsPage());
        AddPage(tabs, beeps);
        QWidget* dyn = Page("tb_dyn", 104, "Dynamics");
        (new QVBoxLayout(dyn))->addWidget(DynamicsPage());
        AddPage(tabs, dyn);
        (new QVBoxLayout(more))->addWidget(tabs);
        AddPage(pg_ctrl_, more);
    }
}

// Needs tb_0_ and pg_ctrl_, so the pages must have been built. Clearing prepared_ makes the next
// FormShow bind the controls anew.
void TalvorControls::FormCreate() {
    prepared_ = false;
    // QTabWidget keeps its pages in an inner stacked widget, so the tab control is the page's
    // grandparent. On a monaural screen this is the nested "pg_first", and the outer control is
    // reset separately below.
    if (auto* tabs = qobject_cast<QTabWidget*>(tb_0_->parentWidget()->parentWidget()))
        tabs->setCurrentWidget(tb_0_);
    if (!monaural_) {
        pg_ctrl_->setCurrentWidget(tb_0_);
        if (pg_eq_)
            pg_eq_->setCurrentWidget(tb_20_);
    } else {
        pg_ctrl_->setCurrentIndex(0);
    }
}

void TalvorControls::SelectSide() {
    MainFrmCalls* main = screen_.Main();
    if (!main)
        return;
    if (Side() == kSideLeft)
        main->btn_LClick();
    else
        main->btn_RClick();
}

void TalvorControls::Draw() {
    if (DeviceSession* d = Device())
        DrawResponseCharts(*d, View(), Side());
}

void TalvorControls::BuildSliderTexts(int tag, int min, int max, IParameter* parameter) {
    if (tag < 0 || tag >= kTalvorTextRows)
        return;
    std::vector<std::string>& row = valueTexts_[static_cast<std::size_t>(tag)];
    // The row is indexed by slider position, not by offset from the minimum, hence max + 1
    // entries: a maximum of 15 gives 16. They stay blank when there is no parameter to describe
    // them, and a negative maximum gives an empty row.
    row.assign(static_cast<std::size_t>(std::max(max + 1, 0)), std::string());
    if (parameter)
        row = IntValueTexts(parameter, min, max, TalvorInvertedTag(tag),
                            window_.State().SavedDecimalSeparator);
}

// Walks the whole widget tree and handles only sliders whose tag is in range; other widgets may
// carry the same number, as the "tb_more" page and the gain slider both have tag 0. The caller
// clears the arrays first and holds ScreenLoading, because a new range can move a slider and fire
// valueChanged.
void TalvorControls::BindControls(QWidget* parent) {
    for (QObject* child : parent->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (!w)
            continue;
        auto* slider = qobject_cast<QAbstractSlider*>(w);
        const QVariant tagged = w->property("tag");
        // An untagged widget gets -1, since toInt() on an invalid property would give 0, the tag
        // of the gain slider.
        const int tag = tagged.isValid() ? tagged.toInt() : -1;
        if (slider && tag >= 0 && tag < kTalvorTags) {
            const auto t = static_cast<std::size_t>(tag);
            valueLabels_[t] = screen_.findChild<QLabel*>(QString("lbl%1").arg(tag));
            if (auto* scroll = qobject_cast<QScrollBar*>(slider))
                scrollSliders_[t] = scroll;
            else if (auto* track = qobject_cast<QSlider*>(slider))
                trackSliders_[t] = track;
            ComPtr<IParameter> p;
            if (IProduct2* product = Product()) {
                p = IntParameter(product, family_.ControlParamMap[t]);
                LONG max = 0;
                LONG min = 0;
                CheckHr(p->get_Max(&max));
                CheckHr(p->get_Min(&min));
                slider->setMaximum(static_cast<int>(max));
                slider->setMinimum(static_cast<int>(min));
            }
            // Comes after the range is set, because the texts are built for the slider's own
            // limits. Without a product these are Qt's defaults and the texts are blank.
            BuildSliderTexts(tag, slider->minimum(), slider->maximum(), p.get());
        }
        BindControls(w);
    }
}

// The caller must hold ScreenLoading, or setValue would run SliderChange and count as an edit.
void TalvorControls::ShowValue(int tag, QAbstractSlider* slider, long value) {
    const long position = TalvorInvertedTag(tag)
                              ? static_cast<long>(slider->maximum()) + slider->minimum() - value
                              : value;
    slider->setValue(static_cast<int>(std::clamp<long>(position, INT_MIN, INT_MAX)));
    // The text is looked up by the position the slider accepted, since setValue limits it to the
    // range; an out-of-range value therefore shows the text of the nearest end.
    if (QLabel* label = ValueLabel(tag))
        label->setText(QString::fromStdString(TextAt(ValueTexts(tag), slider->value())));
}

void TalvorControls::FormShow() {
    ProgramState& state = window_.State();
    state.ScreenLoading = true;
    DeviceSession* d = Device();
    try {
        // The binding below is done on the first show after FormCreate; later shows only reload
        // the values.
        if (!prepared_) {
            prepared_ = true;
            const auto s = static_cast<std::size_t>(Side());
            FitCharts().CrossoverFirstParam[s] = 0;
            FitCharts().CrossoverHandleLevel[s] = 0;
            FitCharts().ChartBandDragEnabled[s] = 0;
            TranslateControls(&screen_);
            // Old pointers and texts go before binding, so a tag that finds no slider this time
            // reads as absent.
            valueLabels_.fill(nullptr);
            scrollSliders_.fill(nullptr);
            trackSliders_.fill(nullptr);
            for (auto& row : valueTexts_)
                row.clear();
            BindControls(&screen_);
            // A binaural screen starts on channel 1. A monaural screen keeps the channel already
            // selected and falls back to 1 only when none is set.
            if (!monaural_ || SelectedChannel()[s] == kUnsetChannel)
                SelectedChannel()[s] = 1;
            if (d) {
                d->Side(Side()).ExtParameterMap.fill(kNoExtendedParameter);
                d->PrepareSideParameters(Side());
            }
            Tdm* dm = Tdm::Instance();
            rb_tc_->setEnabled(dm && dm->ModelHasDetail(Side(), kTelecoilDetail));
        }
        LoadControls();
    } catch (const std::exception& e) {
        // Report opens a dialog and reloads the controls, so the flag must not still be set from
        // the failed load.
        state.ScreenLoading = false;
        Report(e);
    }
    state.ScreenLoading = false;
    // The snapshot follows the load, so undo can return to the state in which the screen was
    // shown.
    if (d)
        d->PushUndoSnapshot(Side());
}

// Copies product to controls and throws when a parameter cannot be read; Reload is the form for
// callers that do not catch. It clears ScreenLoading on return, even if the caller had set it, so
// a caller with more to load must set it again.
void TalvorControls::LoadControls() {
    ProgramState& state = window_.State();
    state.ScreenLoading = true;
    // Cleared whatever happens: a set flag would silence every screen.
    struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{state.ScreenLoading};
    IProduct2* product = Product();
    if (!product) {
        // Without a product the sliders stay where they are and only their labels are refreshed.
        for (int tag = 0; tag < kTalvorTags; ++tag)
            if (QAbstractSlider* slider = Slider(tag))
                if (QLabel* label = ValueLabel(tag))
                    label->setText(
                        QString::fromStdString(TextAt(ValueTexts(tag), slider->value())));
        return;
    }
    for (int tag = 0; tag < kTalvorTags; ++tag)
        if (QAbstractSlider* slider = Slider(tag))
            ShowValue(tag, slider,
                      ValueOf(IntParameter(product,
                                           family_.ControlParamMap[static_cast<std::size_t>(tag)])
                                  .get()));
    hc2ndord_->setChecked(ValueOf(IntParameter(product, family_.HighCutOrderIndex).get()) == 1);
    // An input value other than 0 or 1 leaves the buttons as they were.
    const LONG input = ValueOf(IntParameter(product, family_.FEModeIndex).get());
    if (input == 0)
        rb_omni_->setChecked(true);
    else if (input == 1)
        rb_tc_->setChecked(true);
    DeviceSession* d = Device();
    const int active =
        std::clamp<int>(state.ActiveMemory.at(static_cast<std::size_t>(Side())), 0, kMemories - 1);
    // With false the product's values go into the parameter array of the active memory, so both
    // agree once the screen is loaded. The session needs no test here, since Product() found one.
    d->Products().TransferProductParameters(Side(), active, false);
    Draw();
}

// Runs for each step of a drag. It changes only the product in the program and the curves; the
// instrument is written by SliderMouseUp when the gesture ends, which keeps a drag from causing a
// write per step.
void TalvorControls::SliderChange(QAbstractSlider* sender) {
    ProgramState& state = window_.State();
    if (state.ScreenLoading)
        return;
    if (MainFrmCalls* main = screen_.Main())
        main->SetSessionChanged();
    if (!monaural_)
        SelectSide();
    const int tag = sender->property("tag").toInt();
    // Updated before the product is tested, so the label follows the slider even when no product
    // is there.
    if (QLabel* label = ValueLabel(tag))
        label->setText(QString::fromStdString(TextAt(ValueTexts(tag), sender->value())));
    IProduct2* product = Product();
    if (!product || tag < 0 || tag >= kTalvorTags)
        return;
    try {
        const bool inverted = TalvorInvertedTag(tag);
        // For an inverted slider the value is span - position. With a range of 0 to 15, position
        // 12 puts 3 in the parameter, the reverse of what ShowValue did.
        const int span = sender->maximum() + sender->minimum();
        const ComPtr<IParameter> p =
            IntParameter(product, family_.ControlParamMap[static_cast<std::size_t>(tag)]);
        // Read before the new value is put, since it is the only copy to go back to if the graphs
        // fail.
        const LONG old = ValueOf(p.get());
        const int position = sender->value();
        CheckHr(p->put_Value(inverted ? span - position : position));
        if (!PrepareGraphs(product)) {
            // Back to the old value, which this handler writes back again.
            sender->setValue(static_cast<int>(inverted ? span - old : old));
            return;
        }
        Draw();
    } catch (const std::exception& e) {
        Report(e);
    }
}

void TalvorControls::SliderMouseUp() {
    try {
        WriteLive();
    } catch (const std::exception& e) {
        Report(e);
    }
}

void TalvorControls::cbctrl_Click(QCheckBox* sender) {
    if (window_.State().ScreenLoading)
        return;
    if (MainFrmCalls* main = screen_.Main())
        main->SetSessionChanged();
    SelectSide();
    // Key 0 means that the box has no parameter, and the handler then ends without a write.
    const int key =
        sender->property("tag").toInt() == kHighCutOrderTag ? family_.HighCutOrderIndex : 0;
    IProduct2* product = Product();
    if (key == 0 || !product)
        return;
    try {
        CheckHr(IntParameter(product, key)->put_Value(sender->isChecked() ? 1 : 0));
        // A tick has no release to wait for, so the instrument is written at once. If that fails,
        // WriteLive has already put the held values back, and the curves are drawn from those.
        WriteLive();
        Draw();
    } catch (const std::exception& e) {
        Report(e);
    }
}

void TalvorControls::rb_inputClick(QRadioButton* sender) {
    if (window_.State().ScreenLoading)
        return;
    if (MainFrmCalls* main = screen_.Main())
        main->SetSessionChanged();
    IProduct2* product = Product();
    if (!product)
        return;
    try {
        // 0 is omni and 1 is telecoil, the same coding that LoadControls reads back.
        CheckHr(IntParameter(product, family_.FEModeIndex)->put_Value(sender == rb_omni_ ? 0 : 1));
        WriteLive();
        Draw();
    } catch (const std::exception& e) {
        Report(e);
    }
}

// Sends the product's values to the instrument's active memory. Returns true also when there is no
// session or product, as nothing was left unwritten, and false only after a failed write, when the
// controls have been returned to the held values.
bool TalvorControls::WriteLive() {
    DeviceSession* d = Device();
    if (!d || !Product())
        return true;
    ProgramState& state = window_.State();
    const int side = Side();
    const int active =
        std::clamp<int>(state.ActiveMemory.at(static_cast<std::size_t>(side)), 0, kMemories - 1);
    // A side whose DeviceKind is not positive is written by the live call alone; the result check
    // and the transfer to the parameter array below apply to the other sides.
    if (state.DeviceKind.at(static_cast<std::size_t>(side)) <= 0) {
        d->Products().WriteActiveMemoryLive(side);
        return true;
    }
    // The session has shown the coded message (and the user has given up) when it fails.
    if (d->Products().WriteProductMemory(0, side, active) != 0) {
        com::ClearErrorInfo();
        ShowHeld();
        return false;
    }
    com::ClearErrorInfo();
    // What the instrument now holds is the memory's: a later memory switch or burn starts
    // from the parameter array.
    d->Products().TransferProductParameters(side, active, false);
    return true;
}

void TalvorControls::ShowHeld() {
    DeviceSession* d = Device();
    IProduct2* product = Product();
    if (!d || !product)
        return;
    const int side = Side();
    const int active = std::clamp<int>(
        window_.State().ActiveMemory.at(static_cast<std::size_t>(side)), 0, kMemories - 1);
    // With true the copy runs the other way, from the parameter array to the product, which
    // discards the edit that could not be written. The graphs must be prepared after it and before
    // LoadControls, which draws them.
    d->Products().TransferProductParameters(side, active, true);
    PrepareGraphs(product);
    LoadControls();
}

// Shows the failure, then brings the controls back in line with the product. It is called from the
// handlers' catch blocks, so nothing may escape the reload.
void TalvorControls::Report(const std::exception& e) {
    com::ClearErrorInfo();
    if (DeviceSession* d = Device())
        d->Dialogs().Show(e.what(), mtError, mbSetOK);
    else
        ShowMessageDlg(e.what(), mtError, mbSetOK);
    // The controls show what the product holds, when it can still be read.
    try {
        if (Product())
            LoadControls();
    } catch (const std::exception&) {
        // The user has just seen a message, so a second failure while reloading is dropped without
        // another one.
        com::ClearErrorInfo();
    }
}

// LoadControls for callers outside this class: a failure ends in a message instead of an
// exception. Unlike Report it does not load again, since loading is what failed.
void TalvorControls::Reload() {
    try {
        LoadControls();
    } catch (const std::exception& e) {
        com::ClearErrorInfo();
        if (DeviceSession* d = Device())
            d->Dialogs().Show(e.what(), mtError, mbSetOK);
        else
            ShowMessageDlg(e.what(), mtError, mbSetOK);
    }
}

// Moves the crossover one step per call, however far the pointer went: from lastX 100 to x 130 is
// one step up. Nothing happens, and lastX stays, while no handle is selected. The new position
// reaches the product and the curves through SliderChange.
void TalvorControls::ChartNudge(int x, int& lastX) {
    const auto& picked = FitCharts().ChartCrossoverSelected;
    if (std::none_of(picked.begin(), picked.end(), [](std::uint8_t f) { return f != 0; }))
        return;
    const int step = lastX < x ? 1 : -1;
    if (picked[0] != 0)
        if (QSlider* crossover = trackSliders_[kCrossoverTag])
            crossover->setValue(crossover->value() + step);
    lastX = x;
}

void TalvorControls::ApplyExpandedPages(bool expanded) {
    if (!pg_ctrl_)
        return;
    // The list holds tab indices, and one beyond the page count is skipped.
    for (int index : family_.ExpandedPages)
        if (index < pg_ctrl_->count())
            pg_ctrl_->setTabVisible(index, expanded);
    // Collapsed, the control shows its first and last pages. The last is hidden while the first is
    // made current and then shown again, so it ends visible even if the list names it, as KX2104's
    // does with page 3. For KX2117 pages 1 and 2 go, which leaves the first fit and the beeps.
    if (!expanded && pg_ctrl_->count() > 0) {
        const int last = pg_ctrl_->count() - 1;
        pg_ctrl_->setTabVisible(last, false);
        pg_ctrl_->setCurrentWidget(tb_0_);
        pg_ctrl_->setTabVisible(last, true);
    }
}

void TalvorControls::pg_ctrlMouseDown() {
    SelectSide();
}

// Ends a cursor hold on the charts and stops its timer. Both a mouse move over the page control
// and focus entering it come here.
void TalvorControls::pg_ctrlMouseMove() {
    FitCharts().CursorHold = 0;
    if (QTimer* timer = window_.Timer7())
        timer->stop();
}

// Sees events before the widget does and passes them all on, so the sliders still act on them
// normally. It only adds the write at the end of a gesture and, on binaural screens, the choice of
// side.
bool TalvorControls::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonRelease:
        if (qobject_cast<QAbstractSlider*>(watched))
            SliderMouseUp();
        break;
    case QEvent::KeyRelease:
        // A keyboard step is written as a release is, so the instrument plays what is shown.
        if (qobject_cast<QAbstractSlider*>(watched) &&
            !static_cast<QKeyEvent*>(event)->isAutoRepeat())
            SliderMouseUp();
        break;
    case QEvent::Wheel:
        // The slider takes the wheel step after this filter: write once it has.
        if (qobject_cast<QAbstractSlider*>(watched))
            QTimer::singleShot(0, this, [this] { SliderMouseUp(); });
        break;
    case QEvent::MouseButtonPress:
        if (!monaural_)
            pg_ctrlMouseDown();
        break;
    case QEvent::MouseMove:
        // The tab strip is part of the page control's own surface.
        if (!monaural_ && pg_ctrl_ && (watched == pg_ctrl_ || watched == pg_ctrl_->tabBar()))
            pg_ctrlMouseMove();
        break;
    default:
        break;
    }
    // The base filter returns false, which lets the event reach the widget. Returning true would
    // leave the sliders dead.
    return QObject::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------
// The screens

TTalvorBin::TTalvorBin(int side, TFittingFrm& window, const TalvorFamily& family)
    : TCtrlGenBin(side, &window.Main(), &window), controls_(*this, window, family, false) {
    // The pages go into the base screen's page control, and FormCreate then selects among them, so
    // the order is fixed.
    controls_.BuildBinaural(Pages());
    controls_.FormCreate();
}

void TTalvorBin::ChartNudge(int x, int, double, double, int& lastX, int&) {
    controls_.ChartNudge(x, lastX);
}

void TTalvorBin::LoadControls() {
    controls_.Reload();
}

void TTalvorBin::ApplyExpandedPages(bool expanded) {
    controls_.ApplyExpandedPages(expanded);
}

void TTalvorBin::FormShow() {
    // The base screen is shown first; the controls then bind and load their values on top of it.
    TCtrlGenBin::FormShow();
    controls_.FormShow();
}

TTalvorMon::TTalvorMon(int side, TFittingFrm& window, const TalvorFamily& family)
    : TCtrlGenMon(side, &window.Main(), &window), controls_(*this, window, family, true) {
    // The screen itself is passed, and its layout is filled with a page control of its own.
    controls_.BuildMonaural(this);
    controls_.FormCreate();
}

void TTalvorMon::ChartNudge(int x, int, double, double, int& lastX, int&) {
    controls_.ChartNudge(x, lastX);
}

void TTalvorMon::LoadControls() {
    TCtrlGenMon::LoadControls();
    controls_.Reload();
}

void TTalvorMon::FormShow() {
    TCtrlGenMon::FormShow();
    controls_.FormShow();
}

// The concrete screens add only the family and an object name; their behaviour comes from
// TTalvorBin and TTalvorMon.
TKX2104Bin::TKX2104Bin(int side, TFittingFrm& window) : TTalvorBin(side, window, KX2104Family()) {
    setObjectName("KX2104Bin");
}

TKX2104Mon::TKX2104Mon(int side, TFittingFrm& window) : TTalvorMon(side, window, KX2104Family()) {
    setObjectName("KX2104Mon");
}

TKX2117Bin::TKX2117Bin(int side, TFittingFrm& window) : TTalvorBin(side, window, KX2117Family()) {
    setObjectName("KX2117Bin");
}

TKX2117Mon::TKX2117Mon(int side, TFittingFrm& window) : TTalvorMon(side, window, KX2117Family()) {
    setObjectName("KX2117Mon");
}

namespace {

template <class Screen>
TDeviceScreen* CreateTalvorScreen(int side, TFittingFrm& window) {
    ProgramState& state = window.State();
    // Stays set when the function returns, so signals from the new controls are not taken for
    // edits. Loading the controls, normally from FormShow, clears it.
    state.ScreenLoading = true;
    auto* screen = new Screen(side, window);
    // The screen is handed back hidden, with its side set and made current; showing it is left to
    // the caller.
    screen->hide();
    screen->SetSide(side);
    state.CurrentSide = static_cast<std::uint8_t>(side);
    return screen;
}

} // namespace

TDeviceScreen* CreateKX2104BinScreen(int side, TFittingFrm& window) {
    return CreateTalvorScreen<TKX2104Bin>(side, window);
}

TDeviceScreen* CreateKX2104MonScreen(int side, TFittingFrm& window) {
    return CreateTalvorScreen<TKX2104Mon>(side, window);
}

TDeviceScreen* CreateKX2117BinScreen(int side, TFittingFrm& window) {
    return CreateTalvorScreen<TKX2117Bin>(side, window);
}

TDeviceScreen* CreateKX2117MonScreen(int side, TFittingFrm& window) {
    return CreateTalvorScreen<TKX2117Mon>(side, window);
}

} // namespace corvane
