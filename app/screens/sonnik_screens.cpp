/*
 * Builds the pages of the Sonnik screens and carries settings between their controls, the side's
 * SonnikBlock and the device library. Both screen classes own one SonnikControls and forward their
 * calls and filtered events to it. An edit goes through a handler to WriteDeviceParameters, which
 * copies the controls into the block for the active memory and sends it; LoadControls goes the
 * other way. ScreenLoading separates the two directions: the edit handlers return while it is set,
 * so code that moves a control without meaning an edit sets it first. Pages are built before
 * FormCreate, and the first FormShow binds sliders to their labels.
 */
#include "sonnik_screens.h"

#include <QAbstractSlider>
#include <QCheckBox>
#include <QEvent>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "datamodule.h"
#include "device_session.h"
#include "fitting_charts.h"
#include "fittingfrm.h"
#include "localise.h"
#include "session_state.h"
#include "sonnik_slots.h"
#include "ui/messagedlg.h"
#include "ui/pageform.h"

namespace corvane {

namespace {

constexpr int kBands = 12;
// A slider's tag ties it to its value label and its row of value texts, so no two sliders may
// share one. The bands take 14 to 25; the first page uses 1, 3 and 4, the ratios 6 to 9, the
// thresholds 10 to 13 and the tones 29 to 32.
constexpr int kFirstBandTag = 14;
// The device message of a write the instrument did not take (one higher for the right side).
constexpr int kWriteFailedMessage = 2160;

// Sets the program-wide loading flag for a scope and gives it back its value afterwards.
class LoadingScope {
public:
    explicit LoadingScope(ProgramState& state) : flag_(state.ScreenLoading), previous_(flag_) {
        flag_ = true;
    }
    // Putting back the former value instead of false lets a scope open inside a running load
    // without ending that load early.
    ~LoadingScope() { flag_ = previous_; }
    LoadingScope(const LoadingScope&) = delete;
    LoadingScope& operator=(const LoadingScope&) = delete;

private:
    bool& flag_;
    bool previous_;
};

int RoundHalfEven(double v) {
    // Halves go to the even neighbour in the default rounding mode: -5.5 gives -6 and -4.5 gives
    // -4.
    return static_cast<int>(std::nearbyint(v));
}

QLabel* Caption(QWidget* parent, int code, Qt::Alignment align = Qt::AlignHCenter) {
    auto* label =
        new QLabel(QString::fromStdString(LabelText(static_cast<std::uint16_t>(code))), parent);
    label->setProperty("tag", code);
    label->setAlignment(align);
    return label;
}

QLabel* Fixed(QWidget* parent, const char* text, Qt::Alignment align = Qt::AlignHCenter) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setAlignment(align);
    return label;
}

QLabel* ValueLabel(QWidget* parent, int tag) {
    auto* label = new QLabel(parent);
    // BindSliders looks the label up by this name, so lbl14 has to be the label of the slider
    // tagged 14.
    label->setObjectName(QString("lbl%1").arg(tag));
    label->setAlignment(Qt::AlignCenter);
    // Reserves room for a text as wide as this one, so the column does not shift while the value
    // changes.
    label->setMinimumWidth(label->fontMetrics().horizontalAdvance("-40.0"));
    return label;
}

template <class Slider>
Slider* MakeSlider(QWidget* parent, const QString& name, int tag, Qt::Orientation orientation,
                   int min, int max) {
    auto* s = new Slider(orientation, parent);
    s->setObjectName(name);
    s->setProperty("tag", tag);
    s->setRange(min, max);
    // Qt's default page step of 10 would carry a slider with the range 0 to 3 from one end to the
    // other on a single click beside the handle.
    s->setPageStep(1);
    s->setSingleStep(1);
    return s;
}

QScrollBar* Scroll(QWidget* parent, const QString& name, int tag, Qt::Orientation orientation,
                   int min, int max) {
    return MakeSlider<QScrollBar>(parent, name, tag, orientation, min, max);
}

// The design's vertical track bars hold their minimum at the top.
QSlider* Track(QWidget* parent, const QString& name, int tag, int min, int max) {
    QSlider* s = MakeSlider<QSlider>(parent, name, tag, Qt::Vertical, min, max);
    s->setInvertedAppearance(true);
    // Keys and the wheel are turned round together with the scale: the up key lowers the value,
    // which moves the handle up.
    s->setInvertedControls(true);
    s->setTickPosition(QSlider::TicksBothSides);
    s->setTickInterval(5);
    return s;
}

QRadioButton* Radio(QWidget* parent, const char* name, int code) {
    auto* b = new QRadioButton(QString::fromStdString(LabelText(static_cast<std::uint16_t>(code))),
                               parent);
    b->setObjectName(name);
    b->setProperty("tag", code);
    return b;
}

QCheckBox* Tick(QWidget* parent, const QString& name, int code) {
    auto* b = new QCheckBox(parent);
    b->setObjectName(name);
    // Code 0 makes a tick without text, as the band ticks of the equaliser page are.
    if (code > 0) {
        b->setProperty("tag", code);
        b->setText(QString::fromStdString(LabelText(static_cast<std::uint16_t>(code))));
    }
    return b;
}

QWidget* Page(const char* name, int code) {
    auto* page = new QWidget;
    page->setObjectName(name);
    page->setProperty("tag", code);
    return page;
}

// A vertical slider over its value label, under an optional caption.
void AddColumn(QGridLayout* grid, int column, QWidget* caption, QAbstractSlider* slider,
               QLabel* value) {
    if (caption)
        grid->addWidget(caption, 0, column, Qt::AlignHCenter);
    grid->addWidget(slider, 1, column, Qt::AlignHCenter);
    grid->addWidget(value, 2, column, Qt::AlignHCenter);
}

} // namespace

// The controls, the handlers and the device steps both Qel screens share; the binaural and
// the monaural screen differ only where `monaural_` says.
class SonnikControls {
public:
    // Keeps references and builds nothing. The control pointers stay null until BuildBinaural or
    // BuildMonaural has run, so one of them has to come before the other calls.
    SonnikControls(TDeviceScreen& screen, TFittingFrm& window, bool monaural)
        : screen_(screen), window_(window), monaural_(monaural) {}

    void BuildBinaural(QWidget* panel, QTabWidget* pages);
    void BuildMonaural();
    void FormCreate();
    void FormShow();
    void LoadControls();
    void WriteDeviceParameters();
    void ChartNudge(int y, double topRow, double bottomRow, int& lastY);
    void ApplyExpandedPages(bool expanded);
    void Filter(QObject* watched, QEvent* event);

private:
    ProgramState& State() { return window_.State(); }
    DeviceSession* Device() { return window_.Device(); }
    int Side() const { return screen_.Side(); }
    // The view number DrawResponseCharts is given: 1 for the monaural screen, 0 for the binaural
    // one.
    int View() const { return monaural_ ? 1 : 0; }

    QWidget* FirstPage(const char* name, int code);
    QWidget* EqualiserPage(const char* name, int code);
    QWidget* IoPage(const char* name, int code);
    QTabWidget* Tones(QWidget* parent);
    void Connect();
    void BindSliders();

    QString ValueText(int tag, int position);
    void ShowValue(QAbstractSlider* slider);
    void SetSlider(QAbstractSlider* slider, int position);
    void SetInput(int inputMux);
    void UpdateCardioid(QRadioButton* sender);
    void ControlsToBlock(Sonnik_Params& block, int m) const;
    bool LibraryHolds(DeviceSession& d, const Sonnik_Params& block) const;
    void SelectSide();
    void ReloadParameters();
    // The mean of the ticked bands' positions, or nothing when none is ticked.
    bool TickedMean(int& mean) const;

    void SliderChange(QAbstractSlider* sender);
    void sb_allChange();
    void cbClick();
    void cb_allClick();
    void rb_inputClick(QRadioButton* sender);
    void cb_fbClick();
    void pg_ctrlChange();

    TDeviceScreen& screen_;
    TFittingFrm& window_;
    const bool monaural_;

    // Set by the first FormShow; later shows skip the binding and the device set-up and just
    // reload the controls.
    bool prepared_ = false;
    // True while WriteDeviceParameters runs, so that an edit arriving during a send's message box
    // does not start a second send.
    bool writing_ = false;
    // The slider a wheel event is on its way to: it changes its value after the filter has
    // seen the event, so the change itself brings the parameters up to the block.
    QAbstractSlider* wheeled_ = nullptr;
    // The position of sb_all_ from which sb_allChange measures its shift. Code that moves sb_all_
    // without shifting the bands has to store the new position here, or the next drag would add
    // the old difference to the bands.
    int lastAllPosition_ = 0;

    QTabWidget* pg_ctrl_ = nullptr;
    QTabWidget* pg_tones_ = nullptr;
    QWidget* tb_0_ = nullptr;
    QWidget* tb_io_ = nullptr;
    QWidget* tb_40_ = nullptr;
    std::array<QCheckBox*, kBands> bandTicks_{};
    std::array<QSlider*, kBands> bands_{};
    // Indexed by tag and null where a tag has no label. Empty until BindSliders runs at the first
    // show; ShowValue does nothing for a null entry.
    std::array<QLabel*, kSonnikSlots> valueLabels_{};
    std::array<QScrollBar*, kSonnikSlots> scrollSliders_{};
    std::array<QSlider*, kSonnikSlots> trackSliders_{};
    std::array<QScrollBar*, 4> ratios_{};
    std::array<QScrollBar*, 4> thresholds_{};
    QScrollBar* overallgain_ = nullptr;
    QScrollBar* mpo_ = nullptr;
    QScrollBar* expansion_ = nullptr;
    QCheckBox* cb_fb_ = nullptr;
    QCheckBox* cb_all_ = nullptr;
    QSlider* sb_all_ = nullptr;
    std::array<QAbstractSlider*, 4> beeps_{};
    QRadioButton* rb_omni_ = nullptr;
    QRadioButton* rb_tc_ = nullptr;
    QRadioButton* rb_mt_ = nullptr;
    QRadioButton* rb_fdm_ = nullptr;
    QRadioButton* rb_adm_ = nullptr;
    QRadioButton* rb_fildm_ = nullptr;
    QRadioButton* rb_card_ = nullptr;
    QRadioButton* rb_scard_ = nullptr;
    QRadioButton* rb_hcard_ = nullptr;
    QWidget* pnl_card_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Building the pages

QWidget* SonnikControls::FirstPage(const char* name, int code) {
    QWidget* page = Page(name, code);
    auto* row = new QHBoxLayout(page);
    auto* sliders = new QGridLayout;
    overallgain_ = Scroll(page, "overallgain", 1, Qt::Vertical, 0, 47);
    mpo_ = Scroll(page, "mpo", 4, Qt::Vertical, 0, 11);
    AddColumn(sliders, 0, Caption(page, 106), overallgain_, ValueLabel(page, 1));
    AddColumn(sliders, 1, Caption(page, 107), mpo_, ValueLabel(page, 4));
    sliders->setRowStretch(1, 1);
    row->addLayout(sliders);

    auto* right = new QVBoxLayout;
    right->addWidget(Caption(page, 111, Qt::AlignLeft));
    auto* expansion = new QHBoxLayout;
    expansion_ = Scroll(page, "expansion_", 3, Qt::Horizontal, 0, 3);
    expansion->addWidget(expansion_, 1);
    expansion->addWidget(ValueLabel(page, 3));
    right->addLayout(expansion);
    cb_fb_ = Tick(page, "cb_fb", 112);
    right->addWidget(cb_fb_);

    auto* input = new QGroupBox(LabelText(114).c_str(), page);
    input->setObjectName("grp_input");
    input->setProperty("tag", 114);
    auto* grid = new QGridLayout(input);
    rb_omni_ = Radio(input, "rb_omni", 450);
    rb_tc_ = Radio(input, "rb_tc", 452);
    rb_mt_ = Radio(input, "rb_mt", 291);
    rb_fdm_ = Radio(input, "rb_fdm", 288);
    rb_adm_ = Radio(input, "rb_adm", 289);
    rb_fildm_ = Radio(input, "rb_fildm", 290);
    // One input is checked from the start, so ControlsToBlock finds a choice even before a load.
    // No handler runs for it, because Connect comes later.
    rb_omni_->setChecked(true);
    // Two columns where the page is wide, one in the monaural view's narrow half.
    const std::array<QRadioButton*, 6> inputs{rb_omni_, rb_tc_,  rb_mt_,
                                              rb_fdm_,  rb_adm_, rb_fildm_};
    for (int i = 0; i < 6; ++i) {
        // The monaural view's half is narrow: smaller captions there, never cut ones.
        inputs[i]->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
        if (monaural_) {
            QFont font = inputs[i]->font();
            font.setPointSizeF(font.pointSizeF() * 0.85);
            inputs[i]->setFont(font);
        }
        // Button 4, rb_adm_, lands in row 1 of column 1 in the wide view and in row 4 of column 0
        // in the monaural one.
        grid->addWidget(inputs[i], monaural_ ? i : i % 3, monaural_ ? 0 : i / 3);
    }
    // The three cardioid buttons need a parent of their own: Qt makes radio buttons with the same
    // parent exclude one another, so placed directly in the group box they would uncheck the input
    // they refine.
    pnl_card_ = new QWidget(input);
    pnl_card_->setObjectName("pnl_card");
    auto* cardioid = new QHBoxLayout(pnl_card_);
    cardioid->setContentsMargins(0, 0, 0, 0);
    rb_card_ = Radio(pnl_card_, "rb_card", 419);
    rb_scard_ = Radio(pnl_card_, "rb_scard", 420);
    rb_hcard_ = Radio(pnl_card_, "rb_hcard", 421);
    for (QRadioButton* b : {rb_card_, rb_scard_, rb_hcard_})
        cardioid->addWidget(b);
    cardioid->addStretch();
    if (monaural_)
        cardioid->setDirection(QBoxLayout::TopToBottom);
    pnl_card_->hide();
    // The first free row under the inputs: they fill rows 0 to 5 in one column, or rows 0 to 2 in
    // two.
    grid->addWidget(pnl_card_, monaural_ ? 6 : 3, 0, 1, 2);
    right->addWidget(input);
    right->addStretch();
    row->addLayout(right, 1);
    return page;
}

QWidget* SonnikControls::EqualiserPage(const char* name, int code) {
    static constexpr std::array<int, kBands> kCaptions{0, 0, 0, 117, 0, 118, 0, 119, 0, 0, 0, 0};
    static constexpr std::array<const char*, kBands> kFixed{"125", "500", "1k", "",   "2k", "",
                                                            "3k",  "",    "4k", "5k", "6k", "8k"};
    QWidget* page = Page(name, code);
    auto* grid = new QGridLayout(page);
    grid->setHorizontalSpacing(monaural_ ? 1 : 2);
    cb_all_ = Tick(page, "cb_all", 148);
    sb_all_ = Track(page, "sb_all", -1, -20, 0);
    // Stays disabled until a band is ticked, since it has nothing to move before that; cbClick and
    // cb_allClick switch it.
    sb_all_->setEnabled(false);
    grid->addWidget(cb_all_, 0, 0, Qt::AlignHCenter);
    grid->addWidget(sb_all_, 1, 0, Qt::AlignHCenter);
    for (int i = 0; i < kBands; ++i) {
        const int tag = kFirstBandTag + i;
        bandTicks_[i] = Tick(page, QString("cb%1").arg(i + 1), 0);
        bands_[i] = Track(page, QString("band%1").arg(i + 1), tag, -20, 0);
        if (monaural_)
            bands_[i]->setTickPosition(QSlider::NoTicks);
        // A caption code of 0 selects the fixed text at the same index, so each band has an entry
        // in just one of the two tables: index 3 shows label 117, index 4 shows 2k.
        QLabel* frequency = kCaptions[i] ? Caption(page, kCaptions[i]) : Fixed(page, kFixed[i]);
        QLabel* value = ValueLabel(page, tag);
        // Twelve columns share half a window: the band texts are set smaller.
        for (QLabel* l : {value, frequency}) {
            QFont font = l->font();
            font.setPointSizeF(font.pointSizeF() * (monaural_ ? 0.7 : 0.85));
            l->setFont(font);
            // Lifts the minimum width ValueLabel has set, which twelve columns would add up to
            // more than the page should demand.
            l->setMinimumWidth(0);
        }
        grid->addWidget(bandTicks_[i], 0, i + 1, Qt::AlignHCenter);
        grid->addWidget(bands_[i], 1, i + 1, Qt::AlignHCenter);
        grid->addWidget(value, 2, i + 1, Qt::AlignHCenter);
        grid->addWidget(frequency, 3, i + 1, Qt::AlignHCenter);
    }
    grid->setRowStretch(1, 1);
    return page;
}

QWidget* SonnikControls::IoPage(const char* name, int code) {
    static constexpr std::array<const char*, 4> kChannels{"A", "B", "C", "D"};
    QWidget* page = Page(name, code);
    auto* row = new QHBoxLayout(page);
    auto group = [page, row](const char* groupName, int caption, const char* prefix, int firstTag,
                             int max, std::array<QScrollBar*, 4>& out) {
        auto* box = new QGroupBox(LabelText(static_cast<std::uint16_t>(caption)).c_str(), page);
        box->setObjectName(groupName);
        box->setProperty("tag", caption);
        auto* grid = new QGridLayout(box);
        for (int i = 0; i < 4; ++i) {
            // Tags run on from firstTag in the order A to D: with 6 the ratio sliders get 6 to 9
            // and the names CA_ratio_ to CD_ratio_. LoadControls and ControlsToBlock rely on the
            // same order in the array.
            out[i] =
                Scroll(box, QString(prefix).arg(kChannels[i]), firstTag + i, Qt::Vertical, 0, max);
            AddColumn(grid, i, Fixed(box, kChannels[i]), out[i], ValueLabel(box, firstTag + i));
        }
        grid->setRowStretch(1, 1);
        row->addWidget(box);
    };
    group("grp_ratio", 129, "C%1_ratio_", 6, 15, ratios_);
    group("grp_threshold", 286, "TH_%1", 10, 6, thresholds_);
    return page;
}

QTabWidget* SonnikControls::Tones(QWidget* parent) {
    auto* tones = new QTabWidget(parent);
    tones->setObjectName("pg_tones");
    auto page = [this](const char* name, int code, const char* tick,
                       std::array<const char*, 2> names, std::array<const char*, 2> captions,
                       int firstTag, std::array<int, 2> max) {
        QWidget* p = Page(name, code);
        auto* grid = new QGridLayout(p);
        grid->addWidget(Tick(p, tick, 279), 0, 0, 1, 3);
        for (int i = 0; i < 2; ++i) {
            QScrollBar* s = Scroll(p, names[i], firstTag + i, Qt::Horizontal, 0, max[i]);
            s->setMinimumWidth(80);
            // Tags 29 to 32 fill the places 0 to 3: the second page starts at 31, so its sliders
            // go to 2 and 3. Connect goes through the whole array, so both pages have to be built
            // before it.
            beeps_[firstTag - 29 + i] = s;
            grid->addWidget(Fixed(p, captions[i], Qt::AlignLeft), i + 1, 0);
            grid->addWidget(s, i + 1, 1);
            grid->addWidget(ValueLabel(p, firstTag + i), i + 1, 2);
        }
        grid->setColumnStretch(1, 1);
        grid->setRowStretch(3, 1);
        return p;
    };
    tb_40_ = page("tb_40", 156, "cb_memtones", {"sld_tonefreq", "sld_tonelevel"},
                  {"Frequency", "Level"}, 29, {7, 10});
    tones->addTab(tb_40_, LabelText(156).c_str());
    QWidget* power = page("tb_pwron", 164, "sCheckBox1", {"sld_pwron_delay", "sld_pwron_level"},
                          {"Delay", "Level"}, 31, {15, 10});
    tones->addTab(power, LabelText(164).c_str());
    pg_tones_ = tones;
    return tones;
}

void SonnikControls::BuildBinaural(QWidget* panel, QTabWidget* pages) {
    pg_ctrl_ = pages;
    // The order of the tabs matters: ApplyExpandedPages hides tabs 1 and 2, here tb_eq and tb_io,
    // and counts on the last tab being one that stays.
    tb_0_ = FirstPage("tb_0", 100);
    pages->addTab(tb_0_, LabelText(100).c_str());
    QWidget* eq = EqualiserPage("tb_eq", 292);
    pages->addTab(eq, LabelText(292).c_str());
    tb_io_ = IoPage("tb_io", 102);
    pages->addTab(tb_io_, LabelText(102).c_str());
    QWidget* beeps = Page("tb_beeps", 105);
    auto* column = new QVBoxLayout(beeps);
    column->addWidget(Tones(beeps));
    pages->addTab(beeps, LabelText(105).c_str());
    Connect();
    // A press anywhere on the screen selects its side first.
    panel->installEventFilter(&screen_);
    // Has to follow the adding of the pages, because findChildren reaches only what already hangs
    // under the panel. The sliders were given the same filter in Connect; Qt keeps a filter object
    // once per watched object, so their events are not handled twice.
    for (QWidget* w : panel->findChildren<QWidget*>())
        w->installEventFilter(&screen_);
    // Without tracking, Qt sends mouse moves only while a button is held, and Filter would miss
    // the pointer passing over the page control.
    pages->setMouseTracking(true);
}

void SonnikControls::BuildMonaural() {
    // The same page builders serve this view, nested in tab widgets of their own so that two pages
    // stand side by side on one tab. The filter goes on the sliders alone, in Connect;
    // SliderChange selects the side here, not a mouse press.
    auto* fill = new QVBoxLayout(&screen_);
    fill->setContentsMargins(0, 0, 0, 0);
    pg_ctrl_ = new QTabWidget(&screen_);
    pg_ctrl_->setObjectName("pg_ctrl");
    fill->addWidget(pg_ctrl_);
    auto sub = [](QWidget* parent, const char* name, QWidget* page, int code) {
        auto* tabs = new QTabWidget(parent);
        tabs->setObjectName(name);
        tabs->addTab(page, LabelText(static_cast<std::uint16_t>(code)).c_str());
        return tabs;
    };
    tb_0_ = Page("tb_0", 294);
    auto* basic = new QHBoxLayout(tb_0_);
    basic->addWidget(sub(tb_0_, "pg_eq", EqualiserPage("tb_eq", 101), 101), 1);
    basic->addWidget(sub(tb_0_, "pg_first", FirstPage("tb_first", 100), 100), 0);
    pg_ctrl_->addTab(tb_0_, LabelText(294).c_str());
    tb_io_ = Page("tb_io", 453);
    auto* io = new QHBoxLayout(tb_io_);
    io->addWidget(Tones(tb_io_), 1);
    io->addWidget(sub(tb_io_, "pg_io", IoPage("tb_iosub", 102), 102), 1);
    pg_ctrl_->addTab(tb_io_, LabelText(453).c_str());
    Connect();
}

void SonnikControls::Connect() {
    QObject* ctx = &screen_;
    const auto slider = [this, ctx](QAbstractSlider* s) {
        // valueChanged also fires when code sets the value, so a load reaches SliderChange too and
        // is told from an edit by ScreenLoading alone.
        QObject::connect(s, &QAbstractSlider::valueChanged, ctx, [this, s] { SliderChange(s); });
        s->installEventFilter(&screen_);
    };
    for (QAbstractSlider* s :
         {static_cast<QAbstractSlider*>(overallgain_), static_cast<QAbstractSlider*>(mpo_),
          static_cast<QAbstractSlider*>(expansion_)})
        slider(s);
    for (QScrollBar* s : ratios_)
        slider(s);
    for (QScrollBar* s : thresholds_)
        slider(s);
    for (QSlider* s : bands_)
        slider(s);
    for (QAbstractSlider* s : beeps_)
        slider(s);
    // sb_all_ stands for no setting of the block. It has its own handler, which moves the ticked
    // bands instead.
    QObject::connect(sb_all_, &QAbstractSlider::valueChanged, ctx, [this] { sb_allChange(); });
    sb_all_->installEventFilter(&screen_);
    for (QCheckBox* b : bandTicks_)
        QObject::connect(b, &QCheckBox::toggled, ctx, [this] { cbClick(); });
    QObject::connect(cb_all_, &QCheckBox::toggled, ctx, [this] { cb_allClick(); });
    QObject::connect(cb_fb_, &QCheckBox::toggled, ctx, [this] { cb_fbClick(); });
    for (QRadioButton* b :
         {rb_omni_, rb_tc_, rb_mt_, rb_fdm_, rb_adm_, rb_fildm_, rb_card_, rb_scard_, rb_hcard_})
        QObject::connect(b, &QRadioButton::toggled, ctx, [this, b](bool checked) {
            // A change of choice toggles two buttons, the one going off and the one coming on.
            // Acting on the second alone gives one write per choice.
            if (checked)
                rb_inputClick(b);
        });
    QObject::connect(pg_ctrl_, &QTabWidget::currentChanged, ctx, [this] { pg_ctrlChange(); });
}

// ---------------------------------------------------------------------------------------------
// Creation and first show

void SonnikControls::FormCreate() {
    // Left set on purpose of the sequence: the handlers are connected by now, and the flag holds
    // them back until the first FormShow has filled the controls and clears it.
    State().ScreenLoading = true;
    pg_ctrl_->setCurrentWidget(tb_0_);
    pg_tones_->setCurrentWidget(tb_40_);
}

void SonnikControls::BindSliders() {
    valueLabels_.fill(nullptr);
    scrollSliders_.fill(nullptr);
    trackSliders_.fill(nullptr);
    DeviceSession* d = Device();
    for (QAbstractSlider* s : screen_.findChildren<QAbstractSlider*>()) {
        const int tag = s->property("tag").toInt();
        // Leaves out sb_all_, whose tag is -1: it has no value label and no row of texts.
        if (tag < 0 || tag >= kSonnikSlots)
            continue;
        valueLabels_[tag] = screen_.findChild<QLabel*>(QString("lbl%1").arg(tag));
        if (auto* scroll = qobject_cast<QScrollBar*>(s))
            scrollSliders_[tag] = scroll;
        else if (auto* track = qobject_cast<QSlider*>(s))
            trackSliders_[tag] = track;
        // The bands run from -20 to 0, so the session gets 20 and 0 here. ValueText drops the sign
        // in the same way when it looks a text up.
        if (d)
            d->BuildSonnikValueTexts(Side(), tag, std::abs(s->minimum()), std::abs(s->maximum()));
        // The sliders no load sets show their design position.
        ShowValue(s);
    }
}

void SonnikControls::FormShow() {
    ProgramState& s = State();
    s.ScreenLoading = true;
    DeviceSession* d = Device();
    const int side = Side();
    if (prepared_) {
        // A later show selects the side's program again and reloads the block, which may have
        // changed while the screen was hidden.
        if (d)
            d->SelectSonnikProgram(side);
        LoadControls();
        s.ScreenLoading = false;
        return;
    }
    prepared_ = true;
    FitCharts().CrossoverHandleLevel.at(side) = -1;
    FitCharts().ChartBandDragEnabled.at(side) = 1;
    TranslateControls(&screen_);
    // Comes before LoadControls, since the value texts and labels that SetSlider needs are put in
    // place here.
    BindSliders();
    sb_all_->setMaximum(bands_[0]->maximum());
    sb_all_->setMinimum(bands_[0]->minimum());
    if (d) {
        d->InitSonnikSimulation(side);
        if (s.DeviceKind.at(side) != dkNone) {
            // The controls must show what the instrument holds before the first edit sends
            // all of them, and the memories' slots must hold it before a memory switch sends
            // them to the instrument.
            const std::int16_t active = s.ActiveMemory.at(side);
            for (int m = 0; m < kMemories; ++m) {
                // ReloadSonnikParameters is given the side and no memory, so ActiveMemory is
                // pointed at each memory in turn. The saved value has to be back before
                // LoadControls, which reads it to choose the memory it shows.
                s.ActiveMemory[side] = static_cast<std::int16_t>(m);
                d->ReloadSonnikParameters(side);
            }
            s.ActiveMemory[side] = active;
            LoadControls();
        }
    }
    Tdm* dm = Tdm::Instance();
    // Without a data module both inputs are off. Disabling bars the user's click only: SetInput
    // can still check either button for a stored 0 or 13.
    rb_tc_->setEnabled(dm && dm->ModelHasDetail(side, 2));
    rb_mt_->setEnabled(dm && dm->ModelHasDetail(side, 5));
    // Gives sb_allChange its starting point, so that the first drag shifts the bands by the
    // distance dragged.
    lastAllPosition_ = sb_all_->value();
    s.ScreenLoading = false;
}

// ---------------------------------------------------------------------------------------------
// Loading and writing

QString SonnikControls::ValueText(int tag, int position) {
    // Without a session the bare position is shown. Otherwise the text comes from the tag's row,
    // and an unknown tag or a position beyond the row gives an empty text.
    DeviceSession* d = Device();
    if (!d)
        return QString::number(position);
    if (tag < 0 || tag >= kSonnikSlots)
        return {};
    const std::vector<std::string>& row = d->SonnikValueTexts[tag];
    // Band positions are zero or negative, so the sign is dropped to index the row: position -6
    // reads entry 6.
    const auto i = static_cast<std::size_t>(std::abs(position));
    return i < row.size() ? QString::fromStdString(row[i]) : QString();
}

void SonnikControls::ShowValue(QAbstractSlider* slider) {
    const int tag = slider->property("tag").toInt();
    if (tag >= 0 && tag < kSonnikSlots && valueLabels_[tag])
        valueLabels_[tag]->setText(ValueText(tag, slider->value()));
}

void SonnikControls::SetSlider(QAbstractSlider* slider, int position) {
    slider->setValue(position);
    // Called even when the position is unchanged: setValue then emits nothing, and during a load
    // SliderChange returns before it reaches the label.
    ShowValue(slider);
}

void SonnikControls::SetInput(int v) {
    // Turns a stored input_mux into buttons; ControlsToBlock is the inverse. 0, 1 and 13 are
    // single inputs, while 4 to 12 are three inputs with three cardioid choices each. Value 8 lies
    // in 7 to 9, so it checks rb_adm_, and (8 - 4) % 3 = 1 checks rb_scard_. Other values leave
    // the buttons as they are.
    QRadioButton* input = nullptr;
    QRadioButton* cardioid = nullptr;
    const std::array<QRadioButton*, 3> choices{rb_card_, rb_scard_, rb_hcard_};
    if (v == 0)
        input = rb_tc_;
    else if (v == 1)
        input = rb_omni_;
    else if (v == 13)
        input = rb_mt_;
    else if (v >= 4 && v <= 12) {
        input = v <= 6 ? rb_fdm_ : v <= 9 ? rb_adm_ : rb_fildm_;
        cardioid = choices[(v - 4) % 3];
    }
    if (input)
        input->setChecked(true);
    if (cardioid)
        cardioid->setChecked(true);
    // setChecked on a button that is already checked emits no signal, so the cardioid panel is
    // brought into line here instead of being left to rb_inputClick.
    for (QRadioButton* b : {rb_omni_, rb_tc_, rb_mt_, rb_fdm_, rb_adm_, rb_fildm_})
        if (b->isChecked())
            UpdateCardioid(b);
}

void SonnikControls::UpdateCardioid(QRadioButton* sender) {
    pnl_card_->setVisible(sender != rb_omni_ && sender != rb_tc_ && sender != rb_mt_);
}

void SonnikControls::LoadControls() {
    ProgramState& s = State();
    // Holds the edit handlers back while the controls are filled; otherwise the first slider set
    // would write the others' old positions into the block being read. The flag is cleared at the
    // end whatever it was before, so a caller that still needs it has to set it again.
    s.ScreenLoading = true;
    DeviceSession* d = Device();
    const int side = Side();
    const int m = s.ActiveMemory.at(side);
    // Without a session or with a memory number out of range there is no block to show, and the
    // controls keep what they have.
    if (!d || m < 0 || m >= kMemories) {
        s.ScreenLoading = false;
        return;
    }
    d->SelectSonnikEar(side);
    d->Sonnik().SetActiveProgram(static_cast<std::int16_t>(m));
    // The program switch turns the instrument's audio on: a muted side stays muted.
    if (s.DeviceKind[side] == dkSonnik && d->MuteState.at(side) == 1)
        d->Sonnik().Mute();
    const Sonnik_Params& b = d->Side(side).SonnikBlock;
    SetInput(b.input_mux[m]);
    if (b.input_mux[m] == 1)
        s.WorkingParameters[side][m][0] = 1;
    if (monaural_ && b.input_mux[m] == 0)
        s.WorkingParameters[side][m][0] = 0;
    SetSlider(overallgain_, b.matrix_gain[m]);
    SetSlider(expansion_, b.Noise_Reduction[m]);
    SetSlider(mpo_, b.MPO_level[m]);
    cb_fb_->setChecked(b.FBC_Enable[m] > 0);
    const std::array<const std::int16_t*, 4> ratios{b.CA_ratio, b.CB_ratio, b.CC_ratio, b.CD_ratio};
    const std::array<const std::int16_t*, 4> thresholds{b.CA_threshold, b.CB_threshold,
                                                        b.CC_threshold, b.CD_threshold};
    for (int i = 0; i < 4; ++i)
        SetSlider(ratios_[i], ratios[i][m]);
    for (int i = 0; i < 4; ++i)
        SetSlider(thresholds_[i], 6 - thresholds[i][m]);
    const std::array<const std::int16_t*, kBands> gains{
        b.BEQ1_gain, b.BEQ2_gain, b.BEQ3_gain, b.BEQ4_gain,  b.BEQ5_gain,  b.BEQ6_gain,
        b.BEQ7_gain, b.BEQ8_gain, b.BEQ9_gain, b.BEQ10_gain, b.BEQ11_gain, b.BEQ12_gain};
    for (int i = 0; i < kBands; ++i)
        SetSlider(bands_[i], -gains[i][m]);
    DrawResponseCharts(*d, View(), side);
    s.ScreenLoading = false;
}

void SonnikControls::ControlsToBlock(Sonnik_Params& b, int m) const {
    const std::array<QRadioButton*, 3> choices{rb_card_, rb_scard_, rb_hcard_};
    // Adds the checked cardioid's place to the input's first number: rb_fildm_ with rb_hcard_
    // stores 10 + 2 = 12. With no cardioid checked the block keeps its old input, which is why
    // rb_inputClick sees to a choice before it writes.
    const auto directional = [&](int first) {
        for (int i = 0; i < 3; ++i)
            if (choices[i]->isChecked())
                b.input_mux[m] = static_cast<std::int16_t>(first + i);
    };
    if (rb_omni_->isChecked())
        b.input_mux[m] = 1;
    else if (rb_tc_->isChecked())
        b.input_mux[m] = 0;
    else if (rb_mt_->isChecked())
        b.input_mux[m] = 13;
    else if (rb_fdm_->isChecked())
        directional(4);
    else if (rb_adm_->isChecked())
        directional(7);
    else if (rb_fildm_->isChecked())
        directional(10);
    // No control shows this value, so each write sets it to the constant along with the rest.
    b.preamp_gain[m] = kSonnikPreampGain;
    const auto v = [](int x) { return static_cast<std::int16_t>(x); };
    b.Noise_Reduction[m] = v(expansion_->value());
    b.MPO_level[m] = v(mpo_->value());
    b.FBC_Enable[m] = cb_fb_->isChecked() ? 1 : 0;
    b.matrix_gain[m] = v(overallgain_->value());
    const std::array<std::int16_t*, 4> ratios{b.CA_ratio, b.CB_ratio, b.CC_ratio, b.CD_ratio};
    const std::array<std::int16_t*, 4> thresholds{b.CA_threshold, b.CB_threshold, b.CC_threshold,
                                                  b.CD_threshold};
    for (int i = 0; i < 4; ++i) {
        ratios[i][m] = v(ratios_[i]->value());
        thresholds[i][m] = v(6 - thresholds_[i]->value());
    }
    const std::array<std::int16_t*, kBands> gains{
        b.BEQ1_gain, b.BEQ2_gain, b.BEQ3_gain, b.BEQ4_gain,  b.BEQ5_gain,  b.BEQ6_gain,
        b.BEQ7_gain, b.BEQ8_gain, b.BEQ9_gain, b.BEQ10_gain, b.BEQ11_gain, b.BEQ12_gain};
    for (int i = 0; i < kBands; ++i)
        gains[i][m] = v(-bands_[i]->value());
}

bool SonnikControls::LibraryHolds(DeviceSession& d, const Sonnik_Params& block) const {
    // A failed read counts as not held. The comparison takes the whole struct byte by byte, so one
    // value that differs in the library's copy is enough to report the block as not taken.
    Sonnik_Params held{};
    return d.Sonnik().GetParams(SONNIK_DLL_VERSION, &held) == 0 &&
           std::memcmp(&held, &block, sizeof held) == 0;
}

void SonnikControls::WriteDeviceParameters() {
    DeviceSession* d = Device();
    ProgramState& s = State();
    const int side = Side();
    const int m = s.ActiveMemory.at(side);
    if (!d || m < 0 || m >= kMemories)
        return;
    SideDeviceState& sd = d->Side(side);
    if (writing_) {
        // An edit made while a send waits for its retry: the running send takes the block.
        ControlsToBlock(sd.SonnikBlock, m);
        return;
    }
    writing_ = true;
    // Clears the flag on each way out, an exception included; a flag left set would turn all later
    // edits into block changes that are never sent.
    struct Writing {
        bool& flag;
        ~Writing() { flag = false; }
    } writing{writing_};
    // Taken before the controls are copied in, so there is a block to go back to when the
    // instrument is given up or the library's copy cannot be read.
    const Sonnik_Params before = sd.SonnikBlock;
    ControlsToBlock(sd.SonnikBlock, m);
    const SonnikFunctions& f = d->Sonnik();
    f.SetInterfaceType(sd.SonnikInterfaceType);
    f.SetRLChannel(static_cast<std::int16_t>(side));
    f.SetActiveProgram(static_cast<std::int16_t>(m));
    if (s.DeviceKind[side] == dkSonnik && d->MuteState.at(side) == 1)
        f.Mute();
    sd.SonnikBlock.time_const[m] = kSonnikTimeConst;
    // What the library refuses or the instrument does not take must not stay on the screen
    // as if it were set.
    for (;;) {
        // Read before the send, which may change DeviceKind. The two readings together show that
        // the instrument was lost during this very send.
        const bool instrument = s.DeviceKind[side] == dkSonnik;
        d->SendSonnikBlock(side);
        if (instrument && s.DeviceKind[side] != dkSonnik) {
            // The load failed and the user gave up on the instrument (the session said so):
            // it keeps the block it held, which the side's simulation takes over.
            sd.SonnikBlock = before;
            d->SendSonnikBlock(side);
            LoadControls();
            break;
        }
        if (LibraryHolds(*d, sd.SonnikBlock))
            break;
        // The box keeps handling events while it waits, so edits can still reach the block through
        // the branch for a running write. A retry then sends the block with those edits in it.
        if (d->ShowMessageCode(kWriteFailedMessage + side, mtConfirmation, mbSetRetryCancel) ==
            mrRetry)
            continue;
        // A refused block leaves the library's copy, and so the instrument, as it was.
        Sonnik_Params kept{};
        // Prefers what the library reports over the saved copy, since after several tries that is
        // the surest account of what is in force. LoadControls then puts the controls back to it.
        sd.SonnikBlock = f.GetParams(SONNIK_DLL_VERSION, &kept) == 0 ? kept : before;
        LoadControls();
        break;
    }
    DrawResponseCharts(*d, s.MonauralView ? 1 : 0, side);
}

// ---------------------------------------------------------------------------------------------
// Handlers

void SonnikControls::SelectSide() {
    MainFrmCalls* main = screen_.Main();
    // Without a main window there is no side to select, and the edit goes on for the screen's own
    // side.
    if (!main)
        return;
    if (Side() == kSideLeft)
        main->btn_LClick();
    else
        main->btn_RClick();
}

void SonnikControls::ReloadParameters() {
    // Runs after the block has been updated, since it is the block that the side's parameters are
    // refreshed from.
    if (DeviceSession* d = Device())
        d->ReloadSonnikParameters(Side());
}

bool SonnikControls::TickedMean(int& mean) const {
    // Leaves mean untouched when it returns false, so callers use it only after a true result.
    // Ticked bands at -4 and -7 sum to -11, whose half of -5.5 rounds to -6.
    int count = 0;
    int sum = 0;
    for (int i = 0; i < kBands; ++i)
        if (bandTicks_[i]->isChecked()) {
            ++count;
            sum += bands_[i]->value();
        }
    if (count == 0)
        return false;
    mean = RoundHalfEven(static_cast<double>(sum) / count);
    return true;
}

void SonnikControls::SliderChange(QAbstractSlider* sender) {
    // Noted and cleared before the loading check, so the mark serves one change and cannot be
    // taken for a later one.
    const bool wheeled = sender == wheeled_;
    wheeled_ = nullptr;
    ProgramState& s = State();
    if (s.ScreenLoading)
        return;
    if (MainFrmCalls* main = screen_.Main())
        main->SetSessionChanged();
    const int side = Side();
    const bool current = s.CurrentSide == side;
    // The binaural screen selects its side only when the other one is current; the monaural screen
    // does so for each edit. The moved position is kept first, because selecting can reload the
    // sliders.
    if (monaural_ || !current) {
        const int moved = sender->value();
        SelectSide();
        if (!monaural_ && !current)
            if (DeviceSession* d = Device())
                d->SelectSonnikProgram(side);
        // Selecting the side reloads the controls from the block: the edit stays.
        if (sender->value() != moved) {
            // Set under the loading flag so that putting the edit back does not enter this handler
            // as a second edit.
            LoadingScope loading(s);
            sender->setValue(moved);
        }
    }
    ShowValue(sender);
    const int tag = sender->property("tag").toInt();
    int mean = 0;
    // A ticked band that moves changes the mean, so sb_all_ follows it. The loading scope keeps
    // sb_allChange from shifting the bands in return, and lastAllPosition_ takes the new place as
    // the base of the next drag. The mean is also set when the moved band is not ticked, which
    // leaves it as it was unless ticked bands had met the end of their range.
    if (tag >= kFirstBandTag && tag < kFirstBandTag + kBands && TickedMean(mean)) {
        {
            LoadingScope loading(s);
            sb_all_->setValue(mean);
        }
        lastAllPosition_ = sb_all_->value();
    }
    WriteDeviceParameters();
    // A drag or a key press reloads on release, through Filter. The wheel has no release, so its
    // change reloads here, after the write has updated the block.
    if (wheeled)
        ReloadParameters();
}

void SonnikControls::sb_allChange() {
    ProgramState& s = State();
    if (s.ScreenLoading)
        return;
    screen_.setUpdatesEnabled(false);
    // Turns painting on again on each way out, an exception included; otherwise the screen would
    // stay frozen.
    struct Updates {
        QWidget& w;
        ~Updates() { w.setUpdatesEnabled(true); }
    } updates{screen_};
    {
        LoadingScope loading(s);
        // The ticked bands move by the same distance as sb_all_. From -6 to -4 the shift is 2: a
        // band at -9 goes to -7, but one at -1 stops at 0, the end of its range, so the distance
        // between bands can shrink.
        const int shift = sb_all_->value() - lastAllPosition_;
        for (int i = 0; i < kBands; ++i)
            if (bandTicks_[i]->isChecked())
                SetSlider(bands_[i], bands_[i]->value() + shift);
        lastAllPosition_ = sb_all_->value();
    }
    if (MainFrmCalls* main = screen_.Main())
        main->SetSessionChanged();
    // Runs after the loading scope has closed and sends once for all moved bands, instead of once
    // per band through SliderChange.
    WriteDeviceParameters();
    if (DeviceSession* d = Device())
        DrawResponseCharts(*d, View(), Side());
}

void SonnikControls::cbClick() {
    ProgramState& s = State();
    if (s.ScreenLoading)
        return;
    // Moving sb_all_ to the mean is no edit. Without the scope sb_allChange would shift the very
    // bands the mean was taken from.
    LoadingScope loading(s);
    int mean = 0;
    const bool any = TickedMean(mean);
    if (any)
        sb_all_->setValue(mean);
    lastAllPosition_ = sb_all_->value();
    // With the last tick gone the slider keeps its place and is switched off.
    sb_all_->setEnabled(any);
    sb_all_->update();
}

void SonnikControls::cb_allClick() {
    ProgramState& s = State();
    if (s.ScreenLoading)
        return;
    // Also stops cbClick from running for each of the twelve ticks changed below; the mean is
    // taken once, when all are set.
    LoadingScope loading(s);
    const bool all = cb_all_->isChecked();
    for (QCheckBox* b : bandTicks_)
        b->setChecked(all);
    int mean = 0;
    if (all && TickedMean(mean))
        sb_all_->setValue(mean);
    sb_all_->setEnabled(all);
    sb_all_->update();
    lastAllPosition_ = sb_all_->value();
}

void SonnikControls::rb_inputClick(QRadioButton* sender) {
    const bool input = sender != rb_card_ && sender != rb_scard_ && sender != rb_hcard_;
    // Done before the loading check, so the cardioid panel follows the input during a load as
    // well.
    if (input)
        UpdateCardioid(sender);
    ProgramState& s = State();
    if (s.ScreenLoading)
        return;
    if (MainFrmCalls* main = screen_.Main())
        main->SetSessionChanged();
    DeviceSession* d = Device();
    const int side = Side();
    const int m = s.ActiveMemory.at(side);
    if (sender == rb_fdm_ || sender == rb_adm_ || sender == rb_fildm_) {
        // Without a block to look at, a directional input with no cardioid choice gets one.
        bool inside = rb_card_->isChecked() || rb_scard_->isChecked() || rb_hcard_->isChecked();
        if (d && m >= 0 && m < kMemories) {
            const int stored = d->Side(side).SonnikBlock.input_mux[m];
            // The block still holds the input from before this click, as the write comes later.
            // With 5 stored, rb_fdm_ with rb_scard_, a click on rb_adm_ finds 5 outside 7 to 9, so
            // rb_card_ is checked and 7 is written.
            inside = (sender == rb_fdm_ && stored >= 4 && stored <= 6) ||
                     (sender == rb_adm_ && stored >= 7 && stored <= 9) ||
                     (sender == rb_fildm_ && stored >= 10 && stored <= 12);
        }
        if (!inside) {
            LoadingScope loading(s);
            rb_card_->setChecked(true);
        }
    }
    // The write comes first because the reload takes the side's parameters from the block.
    WriteDeviceParameters();
    ReloadParameters();
}

void SonnikControls::cb_fbClick() {
    if (State().ScreenLoading)
        return;
    if (MainFrmCalls* main = screen_.Main())
        main->SetSessionChanged();
    WriteDeviceParameters();
    ReloadParameters();
}

void SonnikControls::pg_ctrlChange() {
    // Gives the ratio sliders the width of a reference slider when tb_io_ comes up. In the
    // monaural view the reference is on the other tab and the threshold sliders are fitted to it
    // too.
    QScrollBar* reference = monaural_ ? overallgain_ : thresholds_[0];
    if (pg_ctrl_->currentWidget() != tb_io_)
        return;
    // A hidden slider may not have been laid out yet, so its width says nothing and the size hint
    // stands in.
    const int width = reference->isVisible() ? reference->width() : reference->sizeHint().width();
    if (ratios_[0]->width() == width)
        return;
    // The layouts keep each slider centred over its value label.
    for (QScrollBar* r : ratios_)
        r->setFixedWidth(width);
    if (monaural_)
        for (QScrollBar* t : thresholds_)
            t->setFixedWidth(width);
}

void SonnikControls::ChartNudge(int y, double topRow, double bottomRow, int& lastY) {
    if (topRow <= y && y <= bottomRow) {
        // Rows grow downwards, so a drag down adds 1. Band sliders have their minimum at the top,
        // so the handle goes down too: -8 becomes -7, and the stored gain field goes from 8 to 7.
        const int step = lastY < y ? 1 : -1;
        const auto& selected = FitCharts().ChartBandSelected;
        for (int i = 0; i < kBands && i < static_cast<int>(selected.size()); ++i)
            if (selected[i]) {
                // Set without the loading flag, so the change runs through SliderChange and is
                // written like a drag of the slider itself. Only the first selected band moves; at
                // the end of its range nothing changes and nothing is sent.
                bands_[i]->setValue(bands_[i]->value() + step);
                break;
            }
        lastY = y;
    }
    ReloadParameters();
}

void SonnikControls::ApplyExpandedPages(bool expanded) {
    for (int i = 1; i <= 2 && i < pg_ctrl_->count(); ++i)
        pg_ctrl_->setTabVisible(i, expanded);
    if (!expanded) {
        const int last = pg_ctrl_->count() - 1;
        // The last tab is hidden only while the first page is made current, then shown again. With
        // four tabs the first and the last remain, and the first is in front.
        pg_ctrl_->setTabVisible(last, false);
        pg_ctrl_->setCurrentWidget(tb_0_);
        pg_ctrl_->setTabVisible(last, true);
    }
}

void SonnikControls::Filter(QObject* watched, QEvent* event) {
    // A wheel mark holds just until the next filtered event, so a wheel turn that changed nothing,
    // as at the end of a range, does not mark a later change.
    wheeled_ = nullptr;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (!monaural_)
            SelectSide();
        break;
    case QEvent::MouseButtonRelease:
    case QEvent::KeyRelease:
        // A released slider brings the side's parameters up to the block.
        if (qobject_cast<QAbstractSlider*>(watched))
            ReloadParameters();
        break;
    case QEvent::Wheel:
        wheeled_ = qobject_cast<QAbstractSlider*>(watched);
        break;
    case QEvent::Enter:
    case QEvent::MouseMove:
        // The pointer has come to the binaural page control: the chart's cursor hold is reset and
        // the timer stopped. The monaural view leaves both alone.
        if (!monaural_ && watched == pg_ctrl_) {
            FitCharts().CursorHold = 0;
            if (QTimer* timer = window_.Timer7())
                timer->stop();
        }
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// The screens

TQelSonnikBin::TQelSonnikBin(int side, TFittingFrm& window)
    : TCtrlGenBin(side, &window.Main(), &window),
      controls_(std::make_unique<SonnikControls>(*this, window, false)) {
    setObjectName("QelSonnikBin");
    // The base constructor has already made the panel and the page control, which are filled here.
    // FormCreate needs the pages and so comes last.
    controls_->BuildBinaural(Panel(), Pages());
    Pages()->installEventFilter(this);
    controls_->FormCreate();
}

// Defined here because destroying controls_ needs the full definition of SonnikControls, which
// stands in this source.
TQelSonnikBin::~TQelSonnikBin() = default;

void TQelSonnikBin::ChartNudge(int, int y, double topRow, double bottomRow, int&, int& lastY) {
    // Bands move up and down only, so X and its last position are not used, and lastX stays as the
    // caller gave it.
    controls_->ChartNudge(y, topRow, bottomRow, lastY);
}

void TQelSonnikBin::LoadControls() {
    controls_->LoadControls();
}

void TQelSonnikBin::ApplyExpandedPages(bool expanded) {
    controls_->ApplyExpandedPages(expanded);
}

void TQelSonnikBin::WriteDeviceParameters() {
    controls_->WriteDeviceParameters();
}

void TQelSonnikBin::FormShow() {
    // The base skins the screen first; the controls are then bound and loaded on top of that.
    TCtrlGenBin::FormShow();
    controls_->FormShow();
}

bool TQelSonnikBin::eventFilter(QObject* watched, QEvent* event) {
    controls_->Filter(watched, event);
    // Filter only watches: the result comes from the base, so a press that selected the side still
    // reaches the control under it.
    return TCtrlGenBin::eventFilter(watched, event);
}

TQelSonnikMon::TQelSonnikMon(int side, TFittingFrm& window)
    : TCtrlGenMon(side, &window.Main(), &window),
      controls_(std::make_unique<SonnikControls>(*this, window, true)) {
    setObjectName("QelSonnikMon");
    controls_->BuildMonaural();
    controls_->FormCreate();
}

TQelSonnikMon::~TQelSonnikMon() = default;

void TQelSonnikMon::ChartNudge(int, int y, double topRow, double bottomRow, int&, int& lastY) {
    controls_->ChartNudge(y, topRow, bottomRow, lastY);
}

void TQelSonnikMon::LoadControls() {
    controls_->LoadControls();
}

void TQelSonnikMon::WriteDeviceParameters() {
    controls_->WriteDeviceParameters();
}

void TQelSonnikMon::FormShow() {
    TCtrlGenMon::FormShow();
    controls_->FormShow();
}

bool TQelSonnikMon::eventFilter(QObject* watched, QEvent* event) {
    controls_->Filter(watched, event);
    return TCtrlGenMon::eventFilter(watched, event);
}

namespace {

// Sets ScreenLoading before the constructor connects the controls and leaves it set; the first
// FormShow clears it. The window is the screen's parent and deletes it with its other children.
// CurrentSide moves to the new screen's side, so when both sides are created the later one ends up
// current.
template <class Screen>
TDeviceScreen* CreateSonnikScreen(int side, TFittingFrm& window) {
    window.State().ScreenLoading = true;
    auto* screen = new Screen(side, window);
    screen->SetSide(side);
    window.State().CurrentSide = static_cast<std::uint8_t>(side);
    return screen;
}

} // namespace

TDeviceScreen* CreateQelSonnikBinScreen(int side, TFittingFrm& window) {
    return CreateSonnikScreen<TQelSonnikBin>(side, window);
}

TDeviceScreen* CreateQelSonnikMonScreen(int side, TFittingFrm& window) {
    return CreateSonnikScreen<TQelSonnikMon>(side, window);
}

} // namespace corvane
