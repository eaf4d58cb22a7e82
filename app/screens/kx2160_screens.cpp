/*
 * Builds the sliders, tick boxes and buttons of the KX2160 fitting screens, ties sliders to
 * product parameters through their "tag" property, and keeps screen, product and instrument in
 * step. Build lays out the pages and connects the handlers; the first FormShow then binds ranges
 * and value texts and loads the values. An edit goes from its handler through PutValue into the
 * product, and WriteLive carries it to the instrument, for sliders once the mouse, key or wheel
 * step is done. ScreenLoading is the shared guard: while it is set, handlers write nothing, so
 * values set by code are not taken for edits. The Bin and Mon screens at the end are thin shells
 * around one Kx2160Controls.
 */
#include "kx2160_screens.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSlider>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

#include "brovik/product.h"
#include "brovik_product.h"
#include "com/errorinfo.h"
#include "com/variant.h"
#include "datamodule.h"
#include "device_session.h"
#include "dirmic_dialog.h"
#include "fitting_charts.h"
#include "fittingfrm.h"
#include "localise.h"
#include "parameter_texts.h"
#include "product_access.h"
#include "ui/messagedlg.h"

Q_LOGGING_CATEGORY(lcKx2160Screens, "corvane.screens.kx2160")

namespace corvane {

// Index is a slider's tag, value the parameter row in KX2160 numbering. Tag 33 is 24 + 4 * 2 + 1,
// so it gets fours[2] + 1 = 10. Tags 17 to 20 are not assigned and stay 0, which is also the real
// row of tag 28, so a 0 here does not mean "no parameter".
const std::array<std::uint16_t, kKx2160Tags> kKx2160ControlParamMap = [] {
    std::array<std::uint16_t, kKx2160Tags> m{};
    m[0] = 89;
    m[1] = 4;
    m[2] = 67;
    m[3] = 87;
    m[4] = 104;
    for (int k = 0; k < 12; ++k)
        m[static_cast<std::size_t>(5 + k)] = static_cast<std::uint16_t>(52 + k);
    for (int k = 0; k < 3; ++k)
        m[static_cast<std::size_t>(21 + k)] = static_cast<std::uint16_t>(64 + k);
    // Four channels each: UTH, LTH, HLGAIN, CR, SQUELCH, SQRATIO.
    const std::uint16_t fours[] = {5, 0, 9, 13, 17, 21};
    for (int f = 0; f < 6; ++f)
        for (int c = 0; c < 4; ++c)
            m[static_cast<std::size_t>(24 + 4 * f + c)] = static_cast<std::uint16_t>(fours[f] + c);
    // Three rows for each of six filters, in the order FilterPage numbers its sliders: filter 1,
    // part 2 (both from 0) has tag 53 and row 74.
    for (int k = 0; k < 18; ++k)
        m[static_cast<std::size_t>(48 + k)] = static_cast<std::uint16_t>(69 + k);
    // The dynamics per channel: FA, FR, SA, SR, SQA, SQR.
    const std::uint16_t dynamics[] = {25, 30, 35, 40, 44, 48};
    for (int f = 0; f < 6; ++f)
        for (int c = 0; c < 4; ++c)
            m[static_cast<std::size_t>(66 + 4 * f + c)] =
                static_cast<std::uint16_t>(dynamics[f] + c);
    m[90] = 29;
    m[91] = 34;
    m[92] = 101;
    m[93] = 102;
    m[94] = 94;
    m[95] = 95;
    m[96] = 92;
    return m;
}();

// Tags 0, 1 and 24 to 65 sit on vertical sliders, whose minimum is at the top. The band sliders,
// tags 5 to 16, are vertical too but not in this set, which is why sb_allChange can write a band's
// position to the product unchanged.
bool Kx2160InvertedTag(int tag) {
    return tag == 0 || tag == 1 || (tag >= 24 && tag <= 65);
}

// Returns a reference to one value shared by the whole process. btn_polarClick sets it from the
// parameter map before it uses it.
int& BetaParamIndex() {
    static int index = 94;
    return index;
}

namespace {

// Covers tags 0 to 95. valueTexts_ is sized with this in the constructor, and BindSlider and
// ValueTexts test against it before indexing, so the three must use the same limit.
constexpr int kValueTextRows = 96;
// The first tag of each dynamics quantity. One slider serves four channels, whose rows follow each
// other, so a channel's row is the mapped row plus channel - 1: tag 70 on channel 3 is 30 + 2 =
// 32.
constexpr int kChannelTags[] = {66, 70, 74, 78, 82, 86};
// The fixed parameters of the tick boxes and the input buttons.
constexpr int kEq1Order = 68;
constexpr int kEq8Order = 88;
constexpr int kFeedbackCanceller = 105;
constexpr int kAgcoMode = 39;
constexpr int kFeMode = 92;
constexpr int kWriteFailedMessage = 2160;
constexpr int kLowBatMode = 10;
// The extended parameters this screen shows. They match the negative slider tags -7 to -11 and -14
// of BatteryPage and DelayPage, so a new slider there needs its number here as well.
constexpr std::array<std::uint8_t, 6> kExtParameters = {7, 8, 9, 10, 11, 14};

bool IsChannelTag(int tag) {
    return std::find(std::begin(kChannelTags), std::end(kChannelTags), tag) !=
           std::end(kChannelTags);
}

// An object without the property reads as 0, which is also the tag of a real slider. Code that may
// meet untagged sliders has to rule them out first, as Bind does.
int TagOf(const QObject* o) {
    return o->property("tag").toInt();
}

// Sets ScreenLoading for a scope and gives back what it was.
class LoadingScope {
public:
    explicit LoadingScope(ProgramState& s) : s_(s), previous_(s.ScreenLoading) {
        s_.ScreenLoading = true;
    }
    // Restores the former value instead of clearing it, so scopes can nest: LoadControls called
    // from FormShow leaves the flag set for the rest of FormShow.
    ~LoadingScope() { s_.ScreenLoading = previous_; }
    LoadingScope(const LoadingScope&) = delete;
    LoadingScope& operator=(const LoadingScope&) = delete;

private:
    ProgramState& s_;
    bool previous_;
};

// FAILED is true for error codes alone, so S_FALSE and other success codes pass.
void Check(HRESULT hr) {
    if (FAILED(hr))
        CheckHr(hr);
}

// Takes the getter as a member pointer, so the value, minimum and maximum are read through the
// same checked call. p must not be null; ValueOf tests for that before it comes here.
LONG Get(IParameter* p, HRESULT (IParameter::*getter)(LONG*)) {
    LONG v = 0;
    Check((p->*getter)(&v));
    return v;
}

// In the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int RoundEven(double x) {
    return static_cast<int>(std::nearbyint(x));
}

QString Text(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction

Kx2160Controls::Kx2160Controls(TDeviceScreen& screen, TFittingFrm& window, bool monaural)
    : QObject(&screen), screen_(screen), window_(window), monaural_(monaural) {
    setObjectName("kx2160controls");
    // Both tables get their full size here, because BindSlider assigns rows by index. A row whose
    // parameter is missing simply stays empty.
    valueTexts_.resize(kValueTextRows);
    extValueTexts_.resize(kKx2160ExtSlots);
}

ProgramState& Kx2160Controls::State() const {
    return window_.State();
}

DeviceSession* Kx2160Controls::Device() const {
    return window_.Device();
}

// Clamped because the result names the memory in parameter transfers: a stored value below 0
// becomes 0, one beyond the last memory becomes the last.
int Kx2160Controls::ActiveMemory() const {
    return std::clamp<int>(State().ActiveMemory[static_cast<std::size_t>(Side())], 0,
                           kMemories - 1);
}

// On a caption "tag" holds a text code, while on a slider it names a parameter. The two number
// ranges overlap, and they stay apart because Bind looks at sliders only.
QLabel* Kx2160Controls::Caption(int code, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setProperty("tag", code);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// The object name is the link to the slider: BindSlider looks for "lbl" or "clbl" followed by the
// parameter number, so a renamed label would no longer be updated. The minimum width keeps the
// layout from jumping as texts of different length come and go.
QLabel* Kx2160Controls::MakeValueLabel(const QString& name) {
    auto* label = new QLabel;
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    label->setMinimumWidth(label->fontMetrics().horizontalAdvance("-88 dB"));
    return label;
}

// A tag of 0 or more names an entry of kKx2160ControlParamMap, a negative one the extended
// parameter -tag. The slider is also put in allSliders_, from which Build connects its handler and
// event filter; one created elsewhere has to be added there by hand, as sb_all is.
QAbstractSlider* Kx2160Controls::MakeSlider(const char* name, int tag, Qt::Orientation o,
                                            bool track) {
    QAbstractSlider* s = nullptr;
    if (track) {
        auto* slider = new QSlider(o);
        // A vertical track bar of the design grows downwards.
        slider->setInvertedAppearance(o == Qt::Vertical);
        s = slider;
    } else {
        // A vertical QScrollBar has its minimum at the top already, so it needs no flip to match
        // the track bars.
        s = new QScrollBar(o);
    }
    s->setObjectName(name);
    s->setProperty("tag", tag);
    s->setPageStep(1);
    if (o == Qt::Vertical) {
        s->setMinimumHeight(60);
    } else {
        s->setMinimumWidth(90);
        s->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    allSliders_.push_back(s);
    return s;
}

namespace {

// A vertical slider with its caption above and its value label below.
QWidget* Column(QLabel* caption, QAbstractSlider* slider, QLabel* value) {
    auto* w = new QWidget;
    // Must stay a QVBoxLayout: EqPage casts the layout of a column to that type to add a tick box
    // at the bottom.
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(1, 1, 1, 1);
    v->setSpacing(2);
    if (caption)
        v->addWidget(caption);
    v->addWidget(slider, 1, Qt::AlignHCenter);
    v->addWidget(value);
    return w;
}

void Row(QGridLayout* grid, int row, QLabel* caption, QAbstractSlider* slider, QLabel* value) {
    if (caption) {
        caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        grid->addWidget(caption, row, 0);
    }
    grid->addWidget(slider, row, 1);
    grid->addWidget(value, row, 2);
    grid->setColumnStretch(1, 1);
}

QWidget* Page(const char* name, int tag) {
    auto* page = new QWidget;
    page->setObjectName(name);
    page->setProperty("tag", tag);
    return page;
}

void AddPage(QTabWidget* tabs, QWidget* page) {
    // The tab starts with an empty title. The page itself carries the caption code in its "tag".
    tabs->addTab(page, QString());
}

// Lays a page's page controls side by side when the page is wide enough, else one above the
// other: the monaural screen has the whole window, or half of it beside a side shown alone.
class FlowDirection : public QObject {
public:
    // The page is the parent, so the filter lives exactly as long as the page and the callers need
    // not keep the pointer.
    FlowDirection(QWidget* page, QBoxLayout* box, int wide)
        : QObject(page), box_(box), wide_(wide) {
        page->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The direction follows each resize. With a limit of 900, a page 900 wide is laid out side
        // by side and one 899 wide is stacked. The event is passed on afterwards, so the page
        // still handles it.
        if (event->type() == QEvent::Resize)
            box_->setDirection(static_cast<QWidget*>(watched)->width() >= wide_
                                   ? QBoxLayout::LeftToRight
                                   : QBoxLayout::TopToBottom);
        return QObject::eventFilter(watched, event);
    }

private:
    QBoxLayout* box_;
    int wide_;
};

QTabWidget* Tabs(const char* name) {
    auto* tabs = new QTabWidget;
    tabs->setObjectName(name);
    return tabs;
}

} // namespace

QWidget* Kx2160Controls::InitialFitPage() {
    auto* page = new QWidget;
    auto* h = new QHBoxLayout(page);
    h->setContentsMargins(4, 4, 4, 4);
    QAbstractSlider* wbg = MakeSlider("wbg", 0, Qt::Vertical, false);
    QAbstractSlider* agco = MakeSlider("agco", 1, Qt::Vertical, false);
    h->addWidget(Column(Caption(106), wbg, MakeValueLabel("lbl0")));
    h->addWidget(Column(Caption(107), agco, MakeValueLabel("lbl1")));

    auto* middle = new QWidget;
    auto* grid = new QGridLayout(middle);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(2);
    // This box and hc2ndord_ carry the same tag, 109, so cbctrl_Click tells them apart by pointer.
    lc2ndord_ = new QCheckBox;
    lc2ndord_->setObjectName("lc2ndord");
    lc2ndord_->setProperty("tag", 109);
    hc2ndord_ = new QCheckBox;
    hc2ndord_->setObjectName("hc2ndord");
    hc2ndord_->setProperty("tag", 109);
    cb_fbc_ = new QCheckBox;
    cb_fbc_->setObjectName("cb_fbc");
    cb_fbc_->setProperty("tag", 112);
    Row(grid, 0, Caption(108), MakeSlider("locut", 2, Qt::Horizontal, false),
        MakeValueLabel("lbl2"));
    grid->addWidget(lc2ndord_, 1, 1);
    Row(grid, 2, Caption(110), MakeSlider("hicut", 3, Qt::Horizontal, false),
        MakeValueLabel("lbl3"));
    grid->addWidget(hc2ndord_, 3, 1);
    Row(grid, 4, Caption(111), MakeSlider("nr", 4, Qt::Horizontal, false), MakeValueLabel("lbl4"));
    sl_mtm_ = MakeSlider("sl_mtm", 95, Qt::Horizontal, false);
    // Disabled along with its caption and value label because the page starts with rb_omni
    // checked. rb_inputClick enables the three together when rb_mt is chosen.
    sl_mtm_->setEnabled(false);
    lbl_mtm_ = Caption(116);
    lbl_mtm_->setObjectName("lbl_mtm");
    lbl_mtm_->setEnabled(false);
    lbl95_ = MakeValueLabel("lbl95");
    lbl95_->setEnabled(false);
    Row(grid, 5, lbl_mtm_, sl_mtm_, lbl95_);
    grid->addWidget(cb_fbc_, 6, 0, 1, 3);
    grid->setRowStretch(7, 1);
    h->addWidget(middle, 1);

    auto* group = new QGroupBox;
    group->setObjectName("sGroupBox1");
    group->setProperty("tag", 114);
    auto* v = new QVBoxLayout(group);
    v->setContentsMargins(4, 2, 4, 2);
    v->setSpacing(1);
    // The buttons end up as children of the same group box, and Qt lets only one radio button per
    // parent be checked. A button added to another parent would fall out of that set.
    const auto radio = [&](const char* name, int tag) {
        auto* b = new QRadioButton;
        b->setObjectName(name);
        b->setProperty("tag", tag);
        v->addWidget(b);
        return b;
    };
    rb_omni_ = radio("rb_omni", 450);
    rb_dir_ = radio("rb_dir", 451);
    rb_tc_ = radio("rb_tc", 452);
    rb_mt_ = radio("rb_mt", 291);
    rb_rear_ = radio("rb_rear", 454);
    rb_adm_ = radio("rb_adm", 289);
    rb_omni_->setChecked(true);
    btn_polar_ = new QPushButton;
    btn_polar_->setObjectName("btn_polar");
    btn_polar_->setProperty("tag", 214);
    btn_polar_->setEnabled(false);
    v->addWidget(btn_polar_);
    v->addStretch();
    h->addWidget(group);
    return page;
}

QWidget* Kx2160Controls::EqPage() {
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(2, 2, 2, 2);
    auto* bands = new QHBoxLayout;
    bands->setSpacing(0);
    // The band captions with a decimal point are localised.
    const char* names[kKx2160Bands] = {"125", "500", "1k", "",   "2k", "",
                                       "3k",  "",    "4k", "5k", "6k", "7.5k"};
    // A code other than 0 takes the place of the empty name at the same position, here positions
    // 3, 5 and 7. A band therefore needs either a name or a code.
    const int codes[kKx2160Bands] = {0, 0, 0, 117, 0, 118, 0, 119, 0, 0, 0, 0};
    for (int k = 0; k < kKx2160Bands; ++k) {
        const std::string n = std::to_string(k + 1);
        QLabel* caption = codes[k] ? Caption(codes[k]) : new QLabel(names[k]);
        caption->setAlignment(Qt::AlignCenter);
        QAbstractSlider* band = MakeSlider(("sb" + n).c_str(), 5 + k, Qt::Vertical, false);
        auto* box = new QCheckBox;
        box->setObjectName(QString::fromStdString("cb" + n));
        // Negative, but not an extended parameter number: Bind considers sliders only, so these
        // boxes are never bound.
        box->setProperty("tag", -(k + 1));
        bandBoxes_[static_cast<std::size_t>(k)] = box;
        QWidget* column =
            Column(caption, band, MakeValueLabel(Text("lbl" + std::to_string(5 + k))));
        static_cast<QVBoxLayout*>(column->layout())->addWidget(box, 0, Qt::AlignHCenter);
        bands->addWidget(column);
    }
    // Made without MakeSlider because it stands for no parameter and has no tag. Its range comes
    // from the first band in FormShow, and it stays disabled until at least one band is ticked.
    auto* all = new QSlider(Qt::Vertical);
    all->setObjectName("sb_all");
    all->setInvertedAppearance(true);
    all->setPageStep(1);
    all->setEnabled(false);
    all->setMinimumHeight(60);
    sb_all_ = all;
    allSliders_.push_back(all);
    cb_all_ = new QCheckBox;
    cb_all_->setObjectName("cb_all");
    cb_all_->setProperty("tag", 148);
    auto* allColumn = Column(nullptr, all, new QLabel);
    static_cast<QVBoxLayout*>(allColumn->layout())->addWidget(cb_all_, 0, Qt::AlignHCenter);
    bands->addSpacing(6);
    bands->addWidget(allColumn);
    v->addLayout(bands, 1);

    auto* grid = new QGridLayout;
    grid->setVerticalSpacing(1);
    // Tags 21 to 23 belong to the crossovers, which ChartNudge also reaches as 21 + k. The caption
    // is put on the first row only.
    for (int k = 0; k < 3; ++k) {
        Row(grid, k, k == 0 ? Caption(121) : new QLabel,
            MakeSlider(("sTrackBar" + std::to_string(k + 1)).c_str(), 21 + k, Qt::Horizontal, true),
            MakeValueLabel(Text("lbl" + std::to_string(21 + k))));
    }
    v->addLayout(grid);
    return page;
}

// kind 0 gain and compression ratio, 1 thresholds, 2 squelch.
QWidget* Kx2160Controls::IoPage(int kind) {
    // The three tables share the index [kind][group]. For kind 1, group 1, channel index 2 the tag
    // is 28 + 2 = 30, the slider is "sld_lt3", its label "lbl30", and the map leads to row 2.
    static const char* const kNames[3][2] = {
        {"sld_g", "cr"}, {"sld_ut", "sld_lt"}, {"sld_sq", "sld_sr"}};
    static const int kFirst[3][2] = {{32, 36}, {24, 28}, {40, 44}};
    static const int kCaptions[3][2] = {{128, 129}, {125, 126}, {131, 132}};
    auto* page = new QWidget;
    auto* h = new QHBoxLayout(page);
    h->setContentsMargins(2, 2, 2, 2);
    for (int g = 0; g < 2; ++g) {
        auto* group = new QWidget;
        auto* v = new QVBoxLayout(group);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(Caption(kCaptions[kind][g]));
        auto* row = new QHBoxLayout;
        row->setSpacing(0);
        for (int c = 0; c < 4; ++c) {
            const int tag = kFirst[kind][g] + c;
            const std::string name = std::string(kNames[kind][g]) + std::to_string(c + 1);
            auto* channel = new QLabel(QString::number(c + 1));
            channel->setAlignment(Qt::AlignCenter);
            row->addWidget(Column(channel, MakeSlider(name.c_str(), tag, Qt::Vertical, false),
                                  MakeValueLabel(Text("lbl" + std::to_string(tag)))));
        }
        v->addLayout(row, 1);
        h->addWidget(group);
        if (g == 0)
            h->addSpacing(8);
    }
    return page;
}

// first and last are filter numbers from 0 to 5, both included. Tags are 48 + 3 * f + k, so the
// "q" slider of filter 4 has tag 62, the name "eq_q5" and row 83. The binaural screen splits the
// filters over two pages, the monaural one shows all six at once.
QWidget* Kx2160Controls::FilterPage(int first, int last) {
    static const int kFilterCaptions[] = {134, 138, 139, 140, 141, 142};
    auto* page = new QWidget;
    auto* h = new QHBoxLayout(page);
    h->setContentsMargins(2, 2, 2, 2);
    for (int f = first; f <= last; ++f) {
        auto* group = new QGroupBox;
        group->setProperty("tag", kFilterCaptions[f]);
        auto* row = new QHBoxLayout(group);
        row->setContentsMargins(2, 2, 2, 2);
        row->setSpacing(0);
        const char* parts[] = {"c", "d", "q"};
        for (int k = 0; k < 3; ++k) {
            const int tag = 48 + 3 * f + k;
            const std::string name = std::string("eq_") + parts[k] + std::to_string(f + 1);
            row->addWidget(Column(Caption(135 + k),
                                  MakeSlider(name.c_str(), tag, Qt::Vertical, true),
                                  MakeValueLabel(Text("lbl" + std::to_string(tag)))));
        }
        h->addWidget(group);
    }
    return page;
}

QWidget* Kx2160Controls::ChannelPage() {
    auto* page = new QWidget;
    auto* h = new QHBoxLayout(page);
    h->setContentsMargins(4, 4, 4, 4);
    auto* grid = new QGridLayout;
    grid->setVerticalSpacing(2);
    const char* names[] = {"sld_fa", "sld_fr", "sld_sa", "sld_sr", "sld_sqa", "sld_sqr"};
    for (int k = 0; k < 6; ++k)
        Row(grid, k, Caption(149 + k), MakeSlider(names[k], kChannelTags[k], Qt::Horizontal, false),
            MakeValueLabel(Text("lbl" + std::to_string(kChannelTags[k]))));
    grid->setRowStretch(6, 1);
    h->addLayout(grid, 1);
    auto* group = new QGroupBox;
    group->setObjectName("sGroupBox2");
    group->setProperty("tag", 147);
    auto* v = new QVBoxLayout(group);
    v->setContentsMargins(4, 2, 4, 2);
    // Index 0 of channels_ is the button for all channels and 1 to 4 are single channels. The
    // negative tag gives the channel back in rb_chClick; index 0 has a handler of its own and does
    // not use that rule.
    for (int k = 0; k <= 4; ++k) {
        auto* b = new QRadioButton;
        if (k == 0) {
            b->setObjectName("rb_allch");
            b->setProperty("tag", 148);
            b->setChecked(true);
        } else {
            b->setObjectName(QString("rb_ch%1").arg(k));
            b->setProperty("tag", -k);
            b->setText(QString::number(k));
        }
        channels_[static_cast<std::size_t>(k)] = b;
        v->addWidget(b);
    }
    v->addStretch();
    h->addWidget(group);
    return page;
}

QWidget* Kx2160Controls::AgcoPage() {
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(4, 4, 4, 4);
    Row(grid, 0, Caption(151), MakeSlider("sld_agcoatt", 90, Qt::Horizontal, false),
        MakeValueLabel("lbl90"));
    Row(grid, 1, Caption(152), MakeSlider("sld_agcorel", 91, Qt::Horizontal, false),
        MakeValueLabel("lbl91"));
    agcomode_ = new QCheckBox;
    agcomode_->setObjectName("agcomode");
    agcomode_->setProperty("tag", 155);
    grid->addWidget(agcomode_, 2, 0, 1, 3);
    grid->setRowStretch(3, 1);
    return page;
}

QWidget* Kx2160Controls::MemoryTonesPage() {
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(4, 4, 4, 4);
    Row(grid, 0, Caption(159), MakeSlider("sld_memfreq", 92, Qt::Horizontal, false),
        MakeValueLabel("lbl92"));
    Row(grid, 1, Caption(157), MakeSlider("sld_memlevel", 93, Qt::Horizontal, false),
        MakeValueLabel("lbl93"));
    auto* test = new QPushButton;
    test->setObjectName("btn_testmemtones");
    test->setProperty("tag", 280);
    grid->addWidget(test, 2, 1, Qt::AlignLeft);
    grid->setRowStretch(3, 1);
    return page;
}

QWidget* Kx2160Controls::BatteryPage() {
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(4, 4, 4, 4);
    grid->setVerticalSpacing(2);
    const char* names[] = {"sld_batfreq", "sld_batlevel", "sld_batbeeps", "sld_batmode",
                           "sld_batthresh"};
    const int captions[] = {159, 157, 160, 163, 162};
    for (int k = 0; k < 5; ++k) {
        const int n = 7 + k;
        // The minus sign marks an extended parameter. These sliders are scroll bars, so their
        // labels must be named "clbl" plus the number: BindSlider picks the prefix by the kind of
        // slider.
        Row(grid, k, Caption(captions[k]), MakeSlider(names[k], -n, Qt::Horizontal, false),
            MakeValueLabel(Text("clbl" + std::to_string(n))));
    }
    auto* test = new QPushButton;
    test->setObjectName("btn_testbattones");
    test->setProperty("tag", 280);
    grid->addWidget(test, 5, 1, Qt::AlignLeft);
    grid->setRowStretch(6, 1);
    return page;
}

QWidget* Kx2160Controls::DelayPage() {
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(4, 4, 4, 4);
    Row(grid, 0, Caption(165), MakeSlider("sld_delay", -14, Qt::Horizontal, false),
        MakeValueLabel("clbl14"));
    grid->setRowStretch(1, 1);
    return page;
}

// Creates the pages common to both layouts first, then arranges them for the binaural or monaural
// screen, and connects the handlers last, so the initial checks and page choices made here trigger
// none of them. Ranges and values are still unset afterwards; they come with the first FormShow.
void Kx2160Controls::Build(QTabWidget* pg_ctrl) {
    pg_ctrl_ = pg_ctrl;
    pg_ctrl_->setObjectName("pg_ctrl");
    // Every tab of the binaural page row in half the window.
    QFont tabs = pg_ctrl_->tabBar()->font();
    tabs.setPointSizeF(tabs.pointSizeF() * 0.9);
    pg_ctrl_->tabBar()->setFont(tabs);
    pg_ctrl_->tabBar()->setStyleSheet(
        "QTabBar::tab { padding: 3px 4px; border: 1px solid palette(mid); border-bottom: none; "
        "background: palette(button); }"
        "QTabBar::tab:selected { background: palette(base); }");
    QWidget* initial = InitialFitPage();
    QWidget* eq = EqPage();
    pg_io_ = Tabs("pg_io");
    tb_gaincr_ = IoPage(0);
    tb_10x_ = IoPage(1);
    QWidget* squelch = IoPage(2);
    pg_dyn_ = Tabs("pg_dyn");
    tb_30_ = ChannelPage();
    QWidget* agcoPage = AgcoPage();
    pg_tones_ = Tabs("pg_tones");
    tb_40_ = MemoryTonesPage();
    QWidget* battery = BatteryPage();
    QWidget* delay = DelayPage();
    // Gives a page its object name and caption code and returns it, so a page can be named inside
    // the AddPage call.
    const auto name = [](QWidget* w, const char* n, int tag) {
        w->setObjectName(n);
        w->setProperty("tag", tag);
        return w;
    };
    name(tb_30_, "tb_30", 146);
    name(agcoPage, "sTabSheet13", 107);
    AddPage(pg_dyn_, tb_30_);
    AddPage(pg_dyn_, agcoPage);
    name(tb_40_, "tb_40", 156);
    name(battery, "sTabSheet15", 158);
    name(delay, "sTabSheet16", 164);
    AddPage(pg_tones_, tb_40_);
    AddPage(pg_tones_, battery);
    AddPage(pg_tones_, delay);

    if (!monaural_) {
        tb_0_ = name(initial, "tb_0", 100);
        AddPage(pg_ctrl_, tb_0_);
        AddPage(pg_ctrl_, name(eq, "sTabSheet1", 101));
        QWidget* io = Page("sTabSheet7", 102);
        (new QVBoxLayout(io))->addWidget(pg_io_);
        io->layout()->setContentsMargins(2, 2, 2, 2);
        AddPage(pg_io_, name(tb_gaincr_, "tb_gaincr", 127));
        AddPage(pg_io_, name(tb_10x_, "tb_10x", 124));
        AddPage(pg_io_, name(squelch, "sTabSheet9", 130));
        AddPage(pg_ctrl_, io);
        QWidget* filters = Page("sTabSheet3", 103);
        pg_eq_ = Tabs("pg_eq");
        (new QVBoxLayout(filters))->addWidget(pg_eq_);
        filters->layout()->setContentsMargins(2, 2, 2, 2);
        tb_20_ = name(FilterPage(0, 2), "tb_20", 133);
        AddPage(pg_eq_, tb_20_);
        AddPage(pg_eq_, name(FilterPage(3, 5), "sTabSheet11", 145));
        AddPage(pg_ctrl_, filters);
        QWidget* dyn = Page("sTabSheet4", 104);
        (new QVBoxLayout(dyn))->addWidget(pg_dyn_);
        dyn->layout()->setContentsMargins(2, 2, 2, 2);
        AddPage(pg_ctrl_, dyn);
        QWidget* beeps = Page("tb_beeps", 105);
        (new QVBoxLayout(beeps))->addWidget(pg_tones_);
        beeps->layout()->setContentsMargins(2, 2, 2, 2);
        AddPage(pg_ctrl_, beeps);
    } else {
        // The basic page: the initial fit beside the equaliser and crossovers.
        tb_0_ = Page("tb_0", 277);
        auto* basic = new QHBoxLayout(tb_0_);
        basic->setContentsMargins(2, 2, 2, 2);
        pg_basic_ = Tabs("pg_basic");
        tb_50_ = name(initial, "tb_50", 100);
        AddPage(pg_basic_, tb_50_);
        QTabWidget* eqTabs = Tabs("pg_eqx");
        AddPage(eqTabs, name(eq, "sTabSheet1", 101));
        basic->addWidget(pg_basic_, 2);
        basic->addWidget(eqTabs, 3);
        new FlowDirection(tb_0_, basic, 900);
        AddPage(pg_ctrl_, tb_0_);
        QWidget* io = Page("sTabSheet7", 102);
        auto* ioRow = new QHBoxLayout(io);
        ioRow->setContentsMargins(2, 2, 2, 2);
        // Three page controls side by side in place of one.
        delete pg_io_;
        // FormShow uses pg_io_ for the binaural screen only, so nothing reads the pointer after
        // this.
        pg_io_ = nullptr;
        const std::array<std::pair<QWidget*, std::array<const char*, 2>>, 3> ioPages = {{
            {tb_gaincr_, {"tb_gaincr", "pg_gaincr"}},
            {tb_10x_, {"tb_10x", "pg_10x"}},
            {squelch, {"sTabSheet9", "pg_squelch"}},
        }};
        const int ioTags[] = {127, 124, 130};
        for (std::size_t k = 0; k < ioPages.size(); ++k) {
            QTabWidget* t = Tabs(ioPages[k].second[1]);
            AddPage(t, name(ioPages[k].first, ioPages[k].second[0], ioTags[k]));
            ioRow->addWidget(t);
        }
        new FlowDirection(io, ioRow, 900);
        AddPage(pg_ctrl_, io);
        QWidget* filters = Page("sTabSheet3", 103);
        auto* all = new QVBoxLayout(filters);
        all->setContentsMargins(2, 2, 2, 2);
        all->addWidget(FilterPage(0, 5));
        AddPage(pg_ctrl_, filters);
        QWidget* dynTones = Page("tb_dyntones", 278);
        auto* dt = new QHBoxLayout(dynTones);
        dt->setContentsMargins(2, 2, 2, 2);
        dt->addWidget(pg_dyn_);
        dt->addWidget(pg_tones_);
        new FlowDirection(dynTones, dt, 800);
        AddPage(pg_ctrl_, dynTones);
        pg_ctrl_->setCurrentWidget(tb_0_);
        pg_dyn_->setCurrentWidget(tb_30_);
        pg_tones_->setCurrentWidget(tb_40_);
        pg_basic_->setCurrentWidget(tb_50_);
    }

    // Handlers.
    for (QAbstractSlider* s : allSliders_) {
        s->installEventFilter(this);
        // sb_all_ has to be tested first: it has no tag, so TagOf gives 0 and the last branch
        // would treat it as the slider with tag 0.
        if (s == sb_all_)
            connect(s, &QAbstractSlider::valueChanged, this, [this] { sb_allChange(); });
        else if (TagOf(s) < 0)
            connect(s, &QAbstractSlider::valueChanged, this, [this, s] { extSliderChange(s); });
        else
            connect(s, &QAbstractSlider::valueChanged, this, [this, s] { SliderChange(s); });
    }
    connect(cb_all_, &QCheckBox::toggled, this, [this] { cb_allClick(); });
    if (pg_eq_)
        connect(pg_eq_, &QTabWidget::currentChanged, this, [this] { cb_allClick(); });
    // cb_allClick changes these boxes too, but it holds ScreenLoading meanwhile, so cbClick
    // returns at once and the mean is worked out a single time.
    for (QCheckBox* box : bandBoxes_)
        connect(box, &QCheckBox::toggled, this, [this] { cbClick(); });
    for (QCheckBox* box : {lc2ndord_, hc2ndord_, cb_fbc_, agcomode_})
        connect(box, &QCheckBox::toggled, this, [this, box] { cbctrl_Click(box); });
    // A change of choice fires toggled twice, once for the button going off and once for the one
    // going on. Only the second is an edit.
    for (QRadioButton* b : {rb_omni_, rb_dir_, rb_tc_, rb_mt_, rb_rear_, rb_adm_})
        connect(b, &QRadioButton::toggled, this, [this, b](bool on) {
            if (on)
                rb_inputClick(b);
        });
    connect(channels_[0], &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            rb_allchClick(true);
    });
    for (int k = 1; k <= 4; ++k) {
        QRadioButton* b = channels_[static_cast<std::size_t>(k)];
        connect(b, &QRadioButton::toggled, this, [this, b](bool on) {
            if (on)
                rb_chClick(b);
        });
    }
    connect(btn_polar_, &QPushButton::clicked, this, [this] { btn_polarClick(); });
    if (!monaural_) {
        // With tracking on, mouse moves arrive without a pressed button, which the MouseMove case
        // of eventFilter relies on.
        pg_ctrl_->setMouseTracking(true);
        pg_ctrl_->installEventFilter(this);
        // A press on any of these widgets selects this side in eventFilter. The sliders got the
        // filter in the loop above; the last condition takes in the tab pages themselves, which
        // are children of a QStackedWidget.
        for (QWidget* w : pg_ctrl_->findChildren<QWidget*>())
            if (qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w) ||
                qobject_cast<QGroupBox*>(w) || qobject_cast<QStackedWidget*>(w->parentWidget()))
                w->installEventFilter(this);
    }
}

// ---------------------------------------------------------------------------------------------
// Product access

long Kx2160Controls::ParameterCount() const {
    // Without a product the constant count is returned, so FormShow can still work out a row
    // index. With one, the product's own count decides how Kx2160RowIndex translates rows.
    DeviceSession* d = Device();
    if (!d || !d->Side(Side()).Product)
        return kKx2160Parameters;
    ComPtr<IParameters> params;
    Check(d->Side(Side()).Product->get_IntParameters(params.put()));
    LONG n = 0;
    if (params)
        Check(params->get_Count(&n));
    return n;
}

// Takes a row in KX2160 numbering and translates it to the product's own. The pointer is empty
// when there is no product or the product lacks the row, so callers have to test it or read it
// through ValueOf.
ComPtr<IParameter> Kx2160Controls::IntParameter(int index) const {
    DeviceSession* d = Device();
    if (!d || !d->Side(Side()).Product)
        return {};
    index = Kx2160RowIndex(index, ParameterCount());
    if (index < 0)
        return {};
    ComPtr<IParameters> params;
    Check(d->Side(Side()).Product->get_IntParameters(params.put()));
    com::Variant key(static_cast<std::int32_t>(index));
    ComPtr<IParameter> p;
    Check(params->get_Item(&key, p.put()));
    return p;
}

// Unlike IntParameter, the number is passed on as it is, without translation.
ComPtr<IParameter> Kx2160Controls::ExtParameter(int n) const {
    DeviceSession* d = Device();
    if (!d || !d->Side(Side()).Product)
        return {};
    ComPtr<IParameters> params;
    Check(d->Side(Side()).Product->get_ExtParameters(params.put()));
    com::Variant key(static_cast<std::int32_t>(n));
    ComPtr<IParameter> p;
    Check(params->get_Item(&key, p.put()));
    return p;
}

// A missing parameter reads as 0, so LoadControls needs no test per row: a tick box whose row is
// missing comes out unticked.
long Kx2160Controls::ValueOf(IParameter* p) const {
    return p ? Get(p, &IParameter::get_Value) : 0;
}

// Returns true once the product has taken the value. If it refuses, the user may retry as often as
// wanted; on cancel, or without a session, all controls are reloaded from the product and false is
// returned. Callers must then stop, because the sliders no longer show the edit they were working
// on.
bool Kx2160Controls::PutValue(IParameter* p, long value) {
    if (!p)
        return false;
    for (;;) {
        const HRESULT hr = p->put_Value(static_cast<LONG>(value));
        if (SUCCEEDED(hr))
            return true;
        qCWarning(lcKx2160Screens, "The product refused the value %ld: %s", value,
                  com::TakeErrorDescription().c_str());
        DeviceSession* d = Device();
        if (!d || d->ShowMessageCode(kWriteFailedMessage + Side(), mtConfirmation,
                                     mbSetRetryCancel) != mrRetry)
            break;
    }
    // The product kept its value, which is what the instrument holds.
    LoadControls();
    return false;
}

void Kx2160Controls::SelectSide() {
    if (Side() == kSideRight)
        window_.Main().btn_RClick();
    else
        window_.Main().btn_LClick();
}

void Kx2160Controls::SetSessionChanged() {
    window_.Main().SetSessionChanged();
}

void Kx2160Controls::DrawCharts() {
    DeviceSession* d = Device();
    if (!d)
        return;
    // Errors are reported here and not passed on, so a chart that cannot be drawn does not break
    // off the edit or load that asked for it.
    try {
        DrawResponseCharts(*d, monaural_ ? 1 : 0, Side());
    } catch (const std::exception& e) {
        d->Dialogs().Show(e.what(), mtError, mbSetOK);
    }
}

// ---------------------------------------------------------------------------------------------
// Binding and loading

QAbstractSlider* Kx2160Controls::Slider(int tag) const {
    if (tag < 0 || tag >= kKx2160Tags)
        return nullptr;
    const auto t = static_cast<std::size_t>(tag);
    // Bind stores a slider in one of the two arrays according to its class, so the lookup tries
    // both. The result is null for a tag without a slider and before the first FormShow.
    return scrollBars_[t] ? scrollBars_[t] : trackBars_[t];
}

QAbstractSlider* Kx2160Controls::ExtSlider(int n) const {
    if (n < 0 || n >= kKx2160ExtSlots)
        return nullptr;
    const auto k = static_cast<std::size_t>(n);
    return extScrollBars_[k] ? extScrollBars_[k] : extTrackBars_[k];
}

QLabel* Kx2160Controls::ValueLabel(int tag) const {
    return tag >= 0 && tag < kKx2160Tags ? valueLabels_[static_cast<std::size_t>(tag)] : nullptr;
}

QLabel* Kx2160Controls::ExtValueLabel(int n) const {
    return n >= 0 && n < kKx2160ExtSlots ? extLabels_[static_cast<std::size_t>(n)] : nullptr;
}

const std::vector<std::string>& Kx2160Controls::ValueTexts(int tag) const {
    // Static, because the function returns a reference that has to outlive the call.
    static const std::vector<std::string> kNone;
    return tag >= 0 && tag < kValueTextRows ? valueTexts_[static_cast<std::size_t>(tag)] : kNone;
}

void Kx2160Controls::BindSlider(QAbstractSlider* slider, int tag) {
    // Connects one slider to its label, parameter range and value texts. The sign of the tag picks
    // the table: 0 and up goes through the parameter map, while -10 means extended parameter 10. A
    // tag outside the tables throws, which ends the binding and is reported by FormShow.
    const bool scroll = qobject_cast<QScrollBar*>(slider) != nullptr;
    if (tag >= 0) {
        if (tag >= kKx2160Tags)
            throw std::range_error("Range check error");
        const auto t = static_cast<std::size_t>(tag);
        valueLabels_[t] = screen_.findChild<QLabel*>(Text("lbl" + std::to_string(tag)));
        (scroll ? scrollBars_ : trackBars_)[t] = slider;
        const ComPtr<IParameter> p = IntParameter(kKx2160ControlParamMap[t]);
        if (!p) {
            // a product without the row (the demo product has no noise reduction)
            if (Device() && Device()->Side(Side()).Product)
                slider->setEnabled(false);
            return;
        }
        const LONG min = Get(p.get(), &IParameter::get_Min);
        const LONG max = Get(p.get(), &IParameter::get_Max);
        // setRange may move the value and so emit valueChanged; FormShow holds ScreenLoading, so
        // no handler takes that for an edit. The range must be set before the texts, which are
        // made for the slider's minimum to maximum.
        slider->setRange(static_cast<int>(min), static_cast<int>(max));
        if (tag < kValueTextRows)
            valueTexts_[t] = IntValueTexts(p.get(), slider->minimum(), slider->maximum(),
                                           Inverted(tag), State().SavedDecimalSeparator);
        return;
    }
    const int n = -tag;
    if (n >= kKx2160ExtSlots)
        throw std::range_error("Range check error");
    const auto k = static_cast<std::size_t>(n);
    extLabels_[k] = screen_.findChild<QLabel*>(Text((scroll ? "clbl" : "lbl") + std::to_string(n)));
    (scroll ? extScrollBars_ : extTrackBars_)[k] = slider;
    const ComPtr<IParameter> p = ExtParameter(n);
    if (!p)
        return;
    slider->setRange(static_cast<int>(Get(p.get(), &IParameter::get_Min)),
                     static_cast<int>(Get(p.get(), &IParameter::get_Max)));
    extValueTexts_[k] =
        ExtValueTexts(p.get(), slider->minimum(), slider->maximum(), n == kLowBatMode);
}

void Kx2160Controls::Bind(QWidget* parent) {
    for (QObject* child : parent->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (!w)
            continue;
        // The test for a valid tag keeps out sliders without the property, such as those Qt
        // widgets create for themselves, which would otherwise be bound as tag 0.
        if (auto* slider = qobject_cast<QAbstractSlider*>(w);
            slider && slider != sb_all_ && slider->property("tag").isValid())
            BindSlider(slider, TagOf(slider));
        Bind(w);
    }
}

// The first show sets up the charts, binds the sliders and prepares the product's parameters;
// later shows only reload the values. Binding has to come before LoadControls, which finds its
// sliders in the arrays that Bind fills.
void Kx2160Controls::FormShow() {
    ProgramState& s = State();
    s.ScreenLoading = true;
    DeviceSession* d = Device();
    const int side = Side();
    try {
        if (!initialised_) {
            // Set before the work starts, so a set-up that fails with an exception is not run
            // again on the next show.
            initialised_ = true;
            if (!monaural_) {
                pg_ctrl_->setCurrentWidget(tb_0_);
                pg_io_->setCurrentWidget(tb_gaincr_);
                pg_eq_->setCurrentWidget(tb_20_);
                pg_dyn_->setCurrentWidget(tb_30_);
                pg_tones_->setCurrentWidget(tb_40_);
            }
            FittingCharts& fc = FitCharts();
            // Row 64 is the first crossover, the one behind tag 21, translated to the product's
            // own numbering.
            fc.CrossoverFirstParam[static_cast<std::size_t>(side)] =
                Kx2160RowIndex(64, ParameterCount());
            fc.CrossoverHandleLevel[static_cast<std::size_t>(side)] = 2;
            fc.ChartBandDragEnabled[static_cast<std::size_t>(side)] = 1;
            TranslateControls(&screen_);
            valueLabels_.fill(nullptr);
            extLabels_.fill(nullptr);
            scrollBars_.fill(nullptr);
            extScrollBars_.fill(nullptr);
            trackBars_.fill(nullptr);
            extTrackBars_.fill(nullptr);
            Bind(&screen_);
            // The common slider shows the mean of band values, so it takes the range of a band.
            if (QAbstractSlider* band = Slider(5))
                sb_all_->setRange(band->minimum(), band->maximum());
            // 255 stands for "not chosen yet". The binaural screen starts on channel 1 each time
            // it is set up, while the monaural one keeps a channel chosen earlier, including 0 for
            // all channels.
            std::uint8_t& channel = SelectedChannel()[static_cast<std::size_t>(side)];
            if (!monaural_ || channel == 255)
                channel = 1;
            if (d) {
                auto& map = d->Side(side).ExtParameterMap;
                // Emptied first because the list has just six entries; the places after them must
                // read as unused.
                map.fill(kNoExtendedParameter);
                std::copy(kExtParameters.begin(), kExtParameters.end(), map.begin());
                // The preparation works on memory A: with another memory active (a monaural
                // screen first shown after a memory change) it would give memory A that
                // memory's settings, or the product memory A's.
                if (ActiveMemory() == 0)
                    d->PrepareSideParameters(side);
            }
            // Input buttons the model has no matching detail for are greyed out. Without a data
            // module they stay enabled.
            if (Tdm* dm = Tdm::Instance()) {
                rb_tc_->setEnabled(dm->ModelHasDetail(side, 2));
                rb_dir_->setEnabled(dm->ModelHasDetail(side, 3));
                rb_mt_->setEnabled(dm->ModelHasDetail(side, 5));
                rb_adm_->setEnabled(dm->ModelHasDetail(side, 4));
                rb_rear_->setEnabled(dm->ModelHasDetail(side, 6));
            }
        }
        LoadControls();
    } catch (const std::exception& e) {
        s.ScreenLoading = false;
        if (d)
            d->Dialogs().Show(e.what(), mtError, mbSetOK);
        else
            ShowMessageDlg(e.what(), mtError, mbSetOK);
    }
    // Baseline for the first move of the common slider: sb_allChange shifts the bands by the
    // difference from lastAll_.
    lastAll_ = sb_all_->value();
    // Cleared outright, not restored, because CreateScreen leaves the flag set for a binaural
    // screen and this show is what ends it. From here on, changes count as edits.
    s.ScreenLoading = false;
    if (d)
        d->PushUndoSnapshot(side);
}

// Reads the product into the controls and then into the array of the active memory. It can throw,
// so calls from outside go through Reload. The loading scope keeps the setValue and setChecked
// calls below from writing anything back.
void Kx2160Controls::LoadControls() {
    ProgramState& s = State();
    LoadingScope loading(s);
    const int side = Side();
    const std::uint8_t selected = SelectedChannel()[static_cast<std::size_t>(side)];
    // A stored value above 4, such as 255, leaves the checked button and viewedChannel_ as they
    // are; it would also be out of range for channels_.
    if (selected <= 4) {
        channels_[selected]->setChecked(true);
        // The dynamics sliders show the channel the checked button names, the one they edit.
        viewedChannel_ = selected;
    }
    lastAll_ = sb_all_->value();
    DeviceSession* d = Device();
    if (!d || !d->Side(side).Product)
        return;
    for (int tag = 0; tag < kKx2160Tags; ++tag) {
        QAbstractSlider* slider = Slider(tag);
        if (!slider)
            continue;
        int index = kKx2160ControlParamMap[static_cast<std::size_t>(tag)];
        // The dynamics sliders show one channel at a time: tag 74 maps to row 35, and with channel
        // 3 viewed it reads row 37. With channel 1 or all channels (0) viewed, the first row is
        // used.
        if (tag >= 66 && tag <= 89 && viewedChannel_ >= 2 && viewedChannel_ <= 4)
            index += viewedChannel_ - 1;
        const long v = ValueOf(IntParameter(index).get());
        // For an inverted tag the position is minimum + maximum - value: with a range of 0 to 20,
        // value 5 sits at position 15. SliderChange applies the same formula to get back from
        // position to value, so the two must change together.
        slider->setValue(
            static_cast<int>(Inverted(tag) ? slider->minimum() + slider->maximum() - v : v));
        if (QLabel* label = ValueLabel(tag))
            label->setText(Text(TextAt(ValueTexts(tag), slider->value())));
    }
    lc2ndord_->setChecked(ValueOf(IntParameter(kEq1Order).get()) == 1);
    hc2ndord_->setChecked(ValueOf(IntParameter(kEq8Order).get()) == 1);
    cb_fbc_->setChecked(ValueOf(IntParameter(kFeedbackCanceller).get()) == 1);
    agcomode_->setChecked(ValueOf(IntParameter(kAgcoMode).get()) == 1);
    // The reverse of the choice in rb_inputClick, so both lists must agree. A mode without a
    // button leaves the current choice alone. Checking a button also runs the enabling part of
    // rb_inputClick, even while loading.
    switch (ValueOf(IntParameter(kFeMode).get())) {
    case 0:
        rb_omni_->setChecked(true);
        break;
    case 2:
        rb_dir_->setChecked(true);
        break;
    case 3:
        rb_tc_->setChecked(true);
        break;
    case 4:
        rb_mt_->setChecked(true);
        break;
    case 5:
        rb_rear_->setChecked(true);
        break;
    case 8:
        rb_adm_->setChecked(true);
        break;
    default:
        break;
    }
    // The hybrid's settings too, so no slider shows a value the instrument does not hold.
    for (int n = 0; n < kKx2160ExtSlots; ++n)
        if (QAbstractSlider* slider = ExtSlider(n)) {
            slider->setValue(static_cast<int>(ValueOf(ExtParameter(n).get())));
            if (QLabel* label = ExtValueLabel(n))
                label->setText(
                    Text(TextAt(extValueTexts_[static_cast<std::size_t>(n)], slider->value())));
        }
    // The array of the active memory now matches the product. WriteLive depends on that when it
    // has to take back an edit that did not arrive.
    d->TransferProductParameters(side, ActiveMemory(), kToArray);
    DrawCharts();
}

// LoadControls for callers that do not handle exceptions. Without a session the error goes to the
// plain message dialog.
void Kx2160Controls::Reload() {
    try {
        LoadControls();
    } catch (const std::exception& e) {
        if (DeviceSession* d = Device())
            d->Dialogs().Show(e.what(), mtError, mbSetOK);
        else
            ShowMessageDlg(e.what(), mtError, mbSetOK);
    }
}

// ---------------------------------------------------------------------------------------------
// Handlers

int Kx2160Controls::BandMean(bool tickedOnly) const {
    // The mean of the band positions, rounded by RoundEven: 2 and 3 give 2, 3 and 4 give 4. If no
    // band counts, the common slider's own value is returned, so setting it changes nothing.
    int n = 0;
    double sum = 0;
    for (int k = 0; k < kKx2160Bands; ++k) {
        QAbstractSlider* band = Slider(5 + k);
        if (!band || (tickedOnly && !bandBoxes_[static_cast<std::size_t>(k)]->isChecked()))
            continue;
        sum += band->value();
        ++n;
    }
    return n > 0 ? RoundEven(sum / n) : sb_all_->value();
}

// Writes one slider's position to the product and redraws the charts. The instrument is not
// touched here, because valueChanged fires for every step of a drag; the event filter calls
// WriteLive at the end.
void Kx2160Controls::SliderChange(QAbstractSlider* slider) {
    ProgramState& s = State();
    if (s.ScreenLoading)
        return;
    try {
        SetSessionChanged();
        if (!monaural_)
            SelectSide();
        const int tag = TagOf(slider);
        if (tag < 0 || tag >= kKx2160Tags)
            return;
        int offset = 0;
        bool allChannels = false;
        if (IsChannelTag(tag)) {
            int checked = -1;
            for (int k = 0; k <= 4 && checked < 0; ++k)
                if (channels_[static_cast<std::size_t>(k)]->isChecked())
                    checked = k;
            // With "all" checked, or nothing, the first channel's row is written and rb_allchClick
            // copies it to the others below. With channel 3 checked the offset is 2.
            if (checked <= 0)
                allChannels = true;
            else
                offset = checked - 1;
        }
        const int position = slider->value();
        if (QLabel* label = ValueLabel(tag))
            label->setText(Text(TextAt(ValueTexts(tag), position)));
        if (tag >= 5 && tag <= 16) {
            int ticked = 0;
            for (QCheckBox* box : bandBoxes_)
                ticked += box->isChecked() ? 1 : 0;
            if (ticked > 0) {
                // Ticking ties a band to the common slider, which has to follow the new mean. The
                // scope stops sb_allChange from moving the bands in return, and lastAll_ is
                // renewed so the next shift starts from here.
                LoadingScope loading(s);
                sb_all_->setValue(BandMean(true));
                lastAll_ = sb_all_->value();
            }
        }
        const ComPtr<IParameter> p =
            IntParameter(kKx2160ControlParamMap[static_cast<std::size_t>(tag)] + offset);
        if (!p)
            return;
        // Read before the write, so the slider can be put back if the graph cannot be prepared.
        const long old = ValueOf(p.get());
        const int span = slider->minimum() + slider->maximum();
        const long value = Inverted(tag) ? span - position : position;
        if (!PutValue(p.get(), value))
            return;
        if (allChannels)
            rb_allchClick(false);
        if (const ComPtr<IGraph> graph = FirstGraph(Device()->Side(Side()).Product.get());
            graph && FAILED(graph->Prepare())) {
            com::ClearErrorInfo();
            // ScreenLoading is not set here on purpose of effect: the change runs SliderChange
            // again, and that call writes the old value back to the product.
            slider->setValue(static_cast<int>(Inverted(tag) ? span - old : old));
            return;
        }
        DrawCharts();
    } catch (const std::exception& e) {
        if (DeviceSession* d = Device())
            d->Dialogs().Show(e.what(), mtError, mbSetOK);
    }
}

// Writes an extended parameter. These have no part in the parameter map, the inversion or the
// channels, and the charts are not redrawn for them.
void Kx2160Controls::extSliderChange(QAbstractSlider* slider) {
    if (State().ScreenLoading)
        return;
    try {
        SetSessionChanged();
        SelectSide();
        const int n = -TagOf(slider);
        if (n < 0 || n >= kKx2160ExtSlots)
            return;
        if (QLabel* label = ExtValueLabel(n))
            label->setText(
                Text(TextAt(extValueTexts_[static_cast<std::size_t>(n)], slider->value())));
        const ComPtr<IParameter> p = ExtParameter(n);
        if (p && !PutValue(p.get(), slider->value())) {
            // The slider is set to what the product still holds. The scope keeps this from
            // counting as another edit.
            LoadingScope loading(State());
            slider->setValue(static_cast<int>(ValueOf(p.get())));
            if (QLabel* label = ExtValueLabel(n))
                label->setText(
                    Text(TextAt(extValueTexts_[static_cast<std::size_t>(n)], slider->value())));
        }
    } catch (const std::exception& e) {
        if (DeviceSession* d = Device())
            d->Dialogs().Show(e.what(), mtError, mbSetOK);
    }
}

// Moves the ticked bands by the distance the common slider moved, so they keep their differences:
// from lastAll_ 5 to 8 the shift is 3, and bands at 2 and 4 go to 5 and 7. A band that reaches the
// end of its range stops there.
void Kx2160Controls::sb_allChange() {
    ProgramState& s = State();
    if (s.ScreenLoading)
        return;
    screen_.setUpdatesEnabled(false);
    try {
        {
            // While the flag is set a band's own SliderChange does nothing, so label and product
            // are written in this loop. The block ends the scope before the charts are drawn.
            LoadingScope loading(s);
            const int shift = sb_all_->value() - lastAll_;
            for (int k = 0; k < kKx2160Bands; ++k) {
                QAbstractSlider* band = Slider(5 + k);
                if (!band || !bandBoxes_[static_cast<std::size_t>(k)]->isChecked())
                    continue;
                band->setValue(band->value() + shift);
                if (QLabel* label = ValueLabel(5 + k))
                    label->setText(Text(TextAt(ValueTexts(5 + k), band->value())));
                if (const ComPtr<IParameter> p =
                        IntParameter(kKx2160ControlParamMap[static_cast<std::size_t>(5 + k)]))
                    if (!PutValue(p.get(), band->value()))
                        break;
            }
            lastAll_ = sb_all_->value();
        }
        // The bands were edited: the session has something to save.
        SetSessionChanged();
        DrawCharts();
    } catch (const std::exception& e) {
        if (DeviceSession* d = Device())
            d->Dialogs().Show(e.what(), mtError, mbSetOK);
    }
    // Placed after the catch, so painting is switched on again on the error path as well.
    screen_.setUpdatesEnabled(true);
}

// Ticks or clears all bands to match cb_all_, and sets the common slider to their mean before
// enabling it. On the binaural screen a change of filter page runs this too, which brings the band
// boxes back in line with cb_all_.
void Kx2160Controls::cb_allClick() {
    ProgramState& s = State();
    if (s.ScreenLoading)
        return;
    LoadingScope loading(s);
    const bool on = cb_all_->isChecked();
    for (QCheckBox* box : bandBoxes_)
        box->setChecked(on);
    if (on)
        sb_all_->setValue(BandMean(false));
    sb_all_->setEnabled(on);
    lastAll_ = sb_all_->value();
}

void Kx2160Controls::cbClick() {
    ProgramState& s = State();
    if (s.ScreenLoading)
        return;
    LoadingScope loading(s);
    bool any = false;
    for (QCheckBox* box : bandBoxes_)
        any = any || box->isChecked();
    // With no band left ticked the slider keeps its position and is just disabled. The new
    // lastAll_ makes the next shift start from the mean, not from the position before the tick.
    if (any)
        sb_all_->setValue(BandMean(true));
    sb_all_->setEnabled(any);
    lastAll_ = sb_all_->value();
}

void Kx2160Controls::cbctrl_Click(QCheckBox* box) {
    if (State().ScreenLoading)
        return;
    try {
        SetSessionChanged();
        SelectSide();
        int index = -1;
        // Tags tell the boxes apart except for the two that share 109. A box with another tag is
        // ignored, so a new one needs a case here.
        switch (TagOf(box)) {
        case 109:
            index = box == lc2ndord_ ? kEq1Order : kEq8Order;
            break;
        case 112:
            index = kFeedbackCanceller;
            break;
        case 155:
            index = kAgcoMode;
            break;
        default:
            return;
        }
        const ComPtr<IParameter> p = IntParameter(index);
        if (!p || !PutValue(p.get(), box->isChecked() ? 1 : 0))
            return;
        // A tick box has no release event to wait for, so the instrument is written at once. After
        // a refused value the line is not reached, and PutValue has already reloaded the box.
        WriteLive();
        DrawCharts();
    } catch (const std::exception& e) {
        if (DeviceSession* d = Device())
            d->Dialogs().Show(e.what(), mtError, mbSetOK);
    }
}

void Kx2160Controls::rb_inputClick(QRadioButton* button) {
    // Done before the loading test, so the dependent controls also follow a button that
    // LoadControls checks.
    btn_polar_->setEnabled(button == rb_dir_ || button == rb_adm_);
    const bool mt = button == rb_mt_;
    sl_mtm_->setEnabled(mt);
    lbl_mtm_->setEnabled(mt);
    lbl95_->setEnabled(mt);
    if (State().ScreenLoading)
        return;
    try {
        SetSessionChanged();
        // 0 is written for rb_omni_, the one button not named below.
        long mode = 0;
        if (button == rb_dir_)
            mode = 2;
        else if (button == rb_tc_)
            mode = 3;
        else if (button == rb_mt_)
            mode = 4;
        else if (button == rb_rear_)
            mode = 5;
        else if (button == rb_adm_)
            mode = 8;
        const ComPtr<IParameter> p = IntParameter(kFeMode);
        if (!p || !PutValue(p.get(), mode))
            return;
        WriteLive();
        DrawCharts();
    } catch (const std::exception& e) {
        if (DeviceSession* d = Device())
            d->Dialogs().Show(e.what(), mtError, mbSetOK);
    }
}

// Changes which channel the dynamics sliders show and writes no parameter. SelectedChannel has to
// be set before LoadControls, which reads it to check the button and choose the rows.
void Kx2160Controls::rb_chClick(QRadioButton* button) {
    if (State().ScreenLoading)
        return;
    const int channel = -TagOf(button);
    if (channel < 1 || channel > 4)
        return;
    viewedChannel_ = channel;
    SelectedChannel()[static_cast<std::size_t>(Side())] = static_cast<std::uint8_t>(channel);
    try {
        LoadControls();
    } catch (const std::exception& e) {
        if (DeviceSession* d = Device())
            d->Dialogs().Show(e.what(), mtError, mbSetOK);
    }
}

// Copies the six dynamics quantities of the viewed channel to the other three. byUser is true when
// the button was clicked; SliderChange passes false, as it draws the charts itself and the write
// follows on release.
void Kx2160Controls::rb_allchClick(bool byUser) {
    // A reload checks the button too: that copies nothing.
    if (State().ScreenLoading)
        return;
    try {
        // While all channels are viewed, channel 1 is the source, which is the row SliderChange
        // has just written. Coming from channel 3, tag 66 copies row 27 to rows 25, 26 and 28.
        const int source = viewedChannel_ == 0 ? 1 : viewedChannel_;
        SetSessionChanged();
        for (int tag : kChannelTags) {
            const int first = kKx2160ControlParamMap[static_cast<std::size_t>(tag)];
            const long value = ValueOf(IntParameter(first + source - 1).get());
            for (int j = 1; j <= 4; ++j)
                if (j != source)
                    if (const ComPtr<IParameter> p = IntParameter(first + j - 1))
                        if (!PutValue(p.get(), value))
                            return;
        }
        // Set only after all copies succeeded. If one is refused, PutValue reloads while the old
        // channel is still selected, and its button is checked again.
        viewedChannel_ = 0;
        SelectedChannel()[static_cast<std::size_t>(Side())] = 0;
        DeviceSession* d = Device();
        if (!d)
            return;
        if (monaural_)
            d->TransferProductParameters(Side(), ActiveMemory(), kToArray);
        // The button's copy is an edit of its own: the instrument plays it.
        if (byUser) {
            WriteLive();
            DrawCharts();
        }
    } catch (const std::exception& e) {
        if (DeviceSession* d = Device())
            d->Dialogs().Show(e.what(), mtError, mbSetOK);
    }
}

void Kx2160Controls::btn_polarClick() {
    DeviceSession* d = Device();
    if (!monaural_)
        SelectSide();
    BetaParamIndex() = kKx2160ControlParamMap[94];
    if (!d || !d->Side(Side()).Product)
        return;
    try {
        const ComPtr<IParameter> p = IntParameter(BetaParamIndex());
        std::vector<std::string> texts =
            IntValueTexts(p.get(), static_cast<int>(Get(p.get(), &IParameter::get_Min)),
                          static_cast<int>(Get(p.get(), &IParameter::get_Max)), false,
                          State().SavedDecimalSeparator);
        // Brings the list to the fixed number of dialog positions: surplus texts are dropped and
        // missing ones are empty.
        texts.resize(kBetaPositions);
        BetaDialogCalls calls;
        calls.ApplySideSkin = [this](QWidget* w, int side) {
            window_.Main().ApplySideSkin(w, side);
        };
        calls.DrawResponseCharts = [d](int view, int side) { DrawResponseCharts(*d, view, side); };
        calls.MonoPanelVisible = [this] {
            return window_.TopMono() && window_.TopMono()->isVisible();
        };
        calls.SetSessionChanged = [this] { SetSessionChanged(); };
        // the dialog addresses the product's own rows
        ShowBetaDialog(*d, Kx2160RowIndex(BetaParamIndex(), ParameterCount()), texts,
                       std::move(calls), window_.Main().Window());
        // The dialog edits the product only: the instrument plays what it left.
        WriteLive();
    } catch (const std::exception& e) {
        d->Dialogs().Show(e.what(), mtError, mbSetOK);
    }
}

void Kx2160Controls::WriteLive() {
    DeviceSession* d = Device();
    const int side = Side();
    if (!d || !d->Side(side).Product)
        return;
    // Noted before the write, because the kind is read again afterwards: it was above 0 and no
    // longer is when the instrument was lost during the write.
    const bool instrument = State().DeviceKind[static_cast<std::size_t>(side)] > 0;
    d->Products().WriteActiveMemoryLive(side);
    // Without an instrument the write read the product into the array.
    if (!instrument)
        return;
    // If the instrument is still there, the edit has arrived and the array takes over the
    // product's values. Otherwise the steps below go the other way, from array to product to
    // controls, and the edit is undone on the screen too.
    if (State().DeviceKind[static_cast<std::size_t>(side)] > 0) {
        d->TransferProductParameters(side, ActiveMemory(), kToArray);
        return;
    }
    // The write did not reach the instrument: it holds what the array held before the edit.
    d->TransferProductParameters(side, ActiveMemory(), kToProduct);
    LoadControls();
}

void Kx2160Controls::sliderMouseUp() {
    // Called from the event filter and from a timer, where an exception must not escape into Qt's
    // event loop.
    try {
        WriteLive();
    } catch (const std::exception& e) {
        if (DeviceSession* d = Device())
            d->Dialogs().Show(e.what(), mtError, mbSetOK);
    }
}

bool Kx2160Controls::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    // The filter sits on labels and buttons as well, so the class is tested before a release
    // counts as the end of a slider edit.
    case QEvent::MouseButtonRelease:
        if (qobject_cast<QAbstractSlider*>(watched) &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            sliderMouseUp();
        break;
    case QEvent::KeyRelease:
        // A keyboard step is written as a release is, so the instrument plays what is shown.
        if (qobject_cast<QAbstractSlider*>(watched) &&
            !static_cast<QKeyEvent*>(event)->isAutoRepeat())
            sliderMouseUp();
        break;
    case QEvent::Wheel:
        // The slider takes the wheel step after this filter: write once it has.
        if (qobject_cast<QAbstractSlider*>(watched))
            QTimer::singleShot(0, this, [this] { sliderMouseUp(); });
        break;
    case QEvent::MouseButtonPress:
        if (!monaural_)
            SelectSide();
        break;
    case QEvent::MouseMove:
    case QEvent::Enter:
        if (!monaural_ && watched == pg_ctrl_) {
            FitCharts().CursorHold = 0;
            if (QTimer* t = window_.Timer7())
                t->stop();
        }
        break;
    default:
        break;
    }
    // The events are observed and passed to the base class, so the widgets still react to them.
    return QObject::eventFilter(watched, event);
}

// Moves the first selected crossover by x, or else the first selected band by y, one step per call
// whatever the distance: lastX 100 and x 103 give +1. setValue is made without the loading flag,
// so SliderChange treats it as an edit. The row limits apply to bands only.
void Kx2160Controls::ChartNudge(int x, int y, double topRow, double bottomRow, int& lastX,
                                int& lastY) {
    const FittingCharts& fc = FitCharts();
    for (int k = 0; k < 3; ++k)
        if (fc.ChartCrossoverSelected[static_cast<std::size_t>(k)]) {
            if (QAbstractSlider* s = Slider(21 + k))
                s->setValue(s->value() + (lastX < x ? 1 : -1));
            lastX = x;
            return;
        }
    if (y < topRow || y > bottomRow)
        return;
    for (int k = 0; k < kKx2160Bands; ++k)
        if (fc.ChartBandSelected[static_cast<std::size_t>(k)]) {
            if (QAbstractSlider* s = Slider(5 + k))
                s->setValue(s->value() + (lastY < y ? 1 : -1));
            lastY = y;
            return;
        }
}

void Kx2160Controls::ApplyExpandedPages(bool expanded) {
    // The binaural screen has six tabs, so 1 to 4 are hidden and the first and last remain. The
    // monaural one has four; the loop hides its last tab as well, and the lines below show it
    // again.
    for (int i = 1; i <= 4 && i < pg_ctrl_->count(); ++i)
        pg_ctrl_->setTabVisible(i, expanded);
    if (!expanded) {
        pg_ctrl_->setCurrentIndex(0);
        const int last = pg_ctrl_->count() - 1;
        pg_ctrl_->setTabVisible(last, false);
        pg_ctrl_->setTabVisible(last, true);
    }
}

// ---------------------------------------------------------------------------------------------
// The screens

TKX2160Bin::TKX2160Bin(int side, TFittingFrm& window)
    : TCtrlGenBin(side, &window.Main(), &window),
      controls_(new Kx2160Controls(*this, window, false)) {
    setObjectName("KX2160Bin");
    // Pages() comes from the base class, which is constructed first. The controls object has the
    // screen as its QObject parent and is deleted with it.
    controls_->Build(Pages());
}

void TKX2160Bin::FormShow() {
    TCtrlGenBin::FormShow();
    controls_->FormShow();
}

void TKX2160Bin::LoadControls() {
    controls_->Reload();
}

void TKX2160Bin::ChartNudge(int x, int y, double topRow, double bottomRow, int& lastX, int& lastY) {
    controls_->ChartNudge(x, y, topRow, bottomRow, lastX, lastY);
}

void TKX2160Bin::ApplyExpandedPages(bool expanded) {
    controls_->ApplyExpandedPages(expanded);
}

TKX2160Mon::TKX2160Mon(int side, TFittingFrm& window)
    : TCtrlGenMon(side, &window.Main(), &window),
      controls_(new Kx2160Controls(*this, window, true)) {
    setObjectName("KX2160Mon");
    // The monaural screen makes its own tab widget and lets it fill the whole area.
    auto* pages = new QTabWidget(this);
    auto* fill = new QVBoxLayout(this);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(pages);
    controls_->Build(pages);
}

void TKX2160Mon::FormShow() {
    TCtrlGenMon::FormShow();
    controls_->FormShow();
}

void TKX2160Mon::LoadControls() {
    controls_->Reload();
}

void TKX2160Mon::ChartNudge(int x, int y, double topRow, double bottomRow, int& lastX, int& lastY) {
    controls_->ChartNudge(x, y, topRow, bottomRow, lastX, lastY);
}

namespace {

// Creates a hidden screen for a side and makes that side current. ScreenLoading is set before
// construction and left set on return: FormShow clears it for the binaural screen, and
// CreateKX2160MonScreen puts the former value back itself.
template <class Screen>
TDeviceScreen* CreateScreen(int side, TFittingFrm& window) {
    ProgramState& s = window.State();
    s.ScreenLoading = true;
    auto* screen = new Screen(side, window);
    screen->hide();
    screen->SetSide(side);
    s.CurrentSide = static_cast<std::uint8_t>(side);
    return screen;
}

} // namespace

TDeviceScreen* CreateKX2160BinScreen(int side, TFittingFrm& window) {
    return CreateScreen<TKX2160Bin>(side, window);
}

TDeviceScreen* CreateKX2160MonScreen(int side, TFittingFrm& window) {
    // The monaural screen stays hidden until the view changes, and its first show sets the
    // flag itself: left set, it would hold every other screen's handlers after the fitting
    // window rebuilds the screens outside its own show.
    const bool loading = window.State().ScreenLoading;
    TDeviceScreen* screen = CreateScreen<TKX2160Mon>(side, window);
    window.State().ScreenLoading = loading;
    return screen;
}

} // namespace corvane
