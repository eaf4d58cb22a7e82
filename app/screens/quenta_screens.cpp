/*
 * Builds and runs one side's Quenta fitting screen, with in-situ, targets, inputs and beeps pages,
 * in a binaural and a wider monaural form. FormCreate makes the controls, InitSide ties them to a
 * side and its prediction, and FormShow loads the values. Edits move chart points and prediction
 * values; when a held step button is released, the prediction becomes parameters, the live profile
 * is written and an undo snapshot is pushed. A busy flag tells handlers that a change is the
 * program's own. Slots wrapped in Guarded show what they raise as a message.
 */
#include "quenta_screens.h"

#include "fit_top_panels.h"

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "chart_aids.h"
#include "com/errorinfo.h"
#include "datamodule.h"
#include "device_session.h"
#include "fitting_charts.h"
#include "fittingfrm.h"
#include "localise.h"
#include "prediction.h"
#include "sdk_access.h"
#include "session.h"
#include "ui/messagedlg.h"
#include "ui/pageform.h"
#include "ui/uiutilities.h"

namespace corvane {

namespace {

constexpr int kMemoryLabelCodes[kMemories] = {167, 168, 169, 170};
// Both colours are blue-green-red numbers and go through charts::FromBgr before Qt can use them.
constexpr std::int32_t kMaxGainColour = 16711808;
constexpr std::int32_t kUntickedEditColour = 15461355;
// Slots of the active memory that the inputs page sets.
constexpr int kFeedbackSlot = 1;
// These slots index one memory's row of WorkingParameters, which is addressed by side, then
// memory, then slot.
constexpr int kNoiseReductionSlot = 2;
constexpr int kInputModeSlot = 3;
// Input modes.
constexpr int kOmni = 1;
constexpr int kTelecoil = 2;
constexpr int kDirectional = 3;
constexpr int kAdaptive = 4;
constexpr int kOmniTelecoil = 5;

// Indexed by channel - 1: channel 1 is 250 Hz, channel 3 is 750 Hz and channel 9 is 6 kHz. Channel
// 0 has no text, so a loop over this table has to start at 1.
const char* const kAxisTexts[] = {"250", "500", "750", "1k", "1.5k", "2k", "3k", "4k", "6k"};
const char* const kAllText = "Select/De-select All";

// Switches are numbered from 1 here, so Switch(1) reads FeatureSwitches[0], the entry that
// pg_ctrlChange reads directly. Switch(0) would make .at throw.
bool Switch(int k) {
    return Program().FeatureSwitches.at(static_cast<std::size_t>(k - 1));
}

// A caption or hint code for TranslateControls.
void Tag(QWidget* w, int tag) {
    w->setProperty("tag", tag);
    // The head row's tool buttons carry negative codes, as they show an icon and have no caption;
    // the extra property marks them as having a hint.
    if (tag < 0)
        w->setProperty("showHint", true);
}

// With the default rounding mode halves go to the even neighbour: 64.5 gives 64 and 65.5 gives 66.
// When values are loaded, the lines keep the unrounded value and the bars, dots and fields get
// this one.
int Whole(double v) {
    return static_cast<int>(std::nearbyint(v));
}

// The prefix forms the object names of the targets page: for maximum output the box of channel 3
// is cmo3, its value mo3 and the all-box cmoall.
const char* KindPrefix(QuentaPointKind kind) {
    switch (kind) {
    case qpMaxOutput:
        return "mo";
    case qpComfort:
        return "ct";
    case qpMaxGain:
        return "mg";
    default:
        return "";
    }
}

QColor KindColour(QuentaPointKind kind) {
    switch (kind) {
    case qpMaxOutput:
        return Qt::red;
    case qpComfort:
        return QColor(0, 128, 0);
    default:
        return charts::FromBgr(kMaxGainColour);
    }
}

QToolButton* ToolButton(QWidget* parent, const char* name, int tag, QStyle::StandardPixmap icon) {
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setIcon(parent->style()->standardIcon(icon));
    b->setProperty("skinSection", "TOOLBUTTON");
    Tag(b, tag);
    return b;
}

charts::Axis Fixed(double minimum, double maximum, double increment) {
    charts::Axis a;
    a.Minimum = minimum;
    a.Maximum = maximum;
    a.Increment = increment;
    return a;
}

// A vertical scroll bar has its minimum at the top, so position 0 stands for the loudest in-situ
// value, 120, and 70 for the softest, 50.
QScrollBar* VerticalBar(QWidget* parent, const QString& name) {
    auto* b = new QScrollBar(Qt::Vertical, parent);
    b->setObjectName(name);
    b->setRange(0, 70);
    b->setPageStep(5);
    b->setMinimumHeight(90);
    return b;
}

} // namespace

// One flag per side, shared by the binaural and monaural screens: the view being hidden sets it in
// hideEvent, and the view shown next reads and clears it in FormShow. It lives outside both
// because they are separate objects.
std::array<bool, 2>& QuentaTakeOverViewState() {
    static std::array<bool, 2> state{};
    return state;
}

// ---------------------------------------------------------------------------------------------
// Creation

TQuentaScreenBase::TQuentaScreenBase(int side, TFittingFrm& window, bool monaural)
    : TDeviceScreen(side, &window.Main(), &window), window_(window), monaural_(monaural) {
    setObjectName(monaural ? "fQuentaMon" : "fQuenta");
    resize(monaural ? 792 : 396, monaural ? 509 : 511);
    // Only the controls are made here. The side's data follows in InitSide, called through
    // SetUpSide, so a prediction that fails there still leaves a complete screen.
    FormCreate();
}

TQuentaScreenBase::~TQuentaScreenBase() {
    // A screen freed in the middle of a sequence leaves the main window's commands free.
    if (running_)
        SdkScreensUpdating() = false;
}

// The order matters: the page builders create the two charts, BuildCharts then adds their series,
// and WireCharts connects them. The flags and texts at the end need the controls to exist.
void TQuentaScreenBase::FormCreate() {
    auto* fill = new QVBoxLayout(this);
    fill->setContentsMargins(0, 0, 0, 0);
    sPanel1_ = new QFrame(this);
    sPanel1_->setObjectName("sPanel1");
    sPanel1_->setProperty("skinSection", "FORM");
    fill->addWidget(sPanel1_);
    auto* column = new QVBoxLayout(sPanel1_);
    column->setContentsMargins(3, 3, 3, 3);
    column->setSpacing(3);
    // The panel must have its vertical layout by now, because BuildHead casts the parent's layout
    // to one without a check.
    BuildHead(sPanel1_);

    pg_ctrl_ = new QTabWidget(sPanel1_);
    pg_ctrl_->setObjectName("pg_ctrl");
    QWidget* insitu = BuildInsitu();
    QWidget* targets = BuildTargets();
    QWidget* inputs = BuildInputs();
    QWidget* beeps = BuildBeeps();
    // The monaural screen shows the in-situ page beside the others, so its pg_ctrl_ starts with
    // the targets at index 0. In the binaural one the in-situ page is 0 and the targets are 1;
    // code that uses a page index has to allow for this.
    if (monaural_) {
        sPageControl1_ = new QTabWidget(sPanel1_);
        sPageControl1_->setObjectName("sPageControl1");
        insitu->setObjectName("sTabSheet2");
        sPageControl1_->addTab(insitu, QString());
        auto* halves = new QHBoxLayout;
        halves->addWidget(sPageControl1_, 1);
        halves->addWidget(pg_ctrl_, 1);
        column->addLayout(halves, 1);
    } else {
        pg_ctrl_->addTab(insitu, QString());
        column->addWidget(pg_ctrl_, 1);
    }
    pg_ctrl_->addTab(targets, QString());
    pg_ctrl_->addTab(inputs, QString());
    pg_ctrl_->addTab(beeps, QString());
    if (!monaural_) {
        // The change is refused while the screens are busy (a tone sequence).
        pg_ctrl_->tabBar()->installEventFilter(this);
        pg_ctrl_->installEventFilter(this);
        // Connected after the pages are added, since the first addTab makes a page current and
        // would run pg_ctrlChange on a half-built screen.
        connect(pg_ctrl_, &QTabWidget::currentChanged, this,
                [this] { Guarded([this] { pg_ctrlChange(); }); });
    }
    BuildCharts();
    WireCharts();

    // The timer repeats a held step button: btn_MouseDown starts it and btns_MouseUp stops it.
    timer1_ = new QTimer(this);
    timer1_->setObjectName("Timer1");
    timer1_->setInterval(kStepIntervalMs);
    connect(timer1_, &QTimer::timeout, this, [this] { Guarded([this] { Timer1Timer(); }); });

    // Creation: the lookup by switch 1, the busy flags, the names and hints, the buttons by
    // the switches.
    const bool lookup = Switch(1);
    lbl_autofitto_->setVisible(lookup);
    lu_autofitto_->setVisible(lookup);
    if (lookup)
        FillAutofitItems();
    // Stays set until the end of FormShow; meanwhile sld_insituAllChange leaves the points alone.
    Program().ScreenLoading = true;
    SetBusy(false);
    // The position of sldNR_, 0 to 3, is the index into these four names.
    nrNames_ = {LabelText(200), LabelText(463), LabelText(464), LabelText(465)};
    lbl_nr_->setText(QString::fromStdString(nrNames_[0]));
    sld_insituAll_->setToolTip(QString::fromStdString(MessageText(1000)));
    for (int c = kFirstInsituChannel; c <= kLastInsituChannel; ++c)
        sld_is_[static_cast<std::size_t>(c)]->setToolTip(QString::fromStdString(MessageText(1001)));
    btn_wizard_->setVisible(Switch(2));
    btn_undo_->setVisible(Switch(12));
    btn_undo_->setEnabled(false);
    btn_read_->setVisible(Switch(16));
    btn_read_->setEnabled(true);
    btn_write_->setVisible(Switch(16));
    // The side has not been checked yet at this point; InitSide does that. The clamp keeps .at
    // from throwing for a side other than 0 or 1.
    btn_write_->setEnabled(Switch(16) && Program().DeviceKind.at(static_cast<std::size_t>(
                                             std::clamp(Side(), 0, 1))) > 0);
    btn_autofit_->setVisible(Switch(16));
}

void TQuentaScreenBase::BuildHead(QWidget* parent) {
    auto* column = static_cast<QVBoxLayout*>(parent->layout());
    auto* row = new QHBoxLayout;
    row->setSpacing(2);
    lbl_prod_ = new QLabel(parent);
    lbl_prod_->setObjectName("lbl_prod");
    // With its width ignored by the layout, a long product name is cut off instead of forcing the
    // screen wider.
    lbl_prod_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QFont bold = lbl_prod_->font();
    bold.setBold(true);
    lbl_prod_->setFont(bold);
    row->addWidget(lbl_prod_, 1);
    lbl_sim_ = new QLabel(parent);
    lbl_sim_->setObjectName("lbl_sim");
    lbl_sim_->setFrameShape(QFrame::Panel);
    Tag(lbl_sim_, 482);
    row->addWidget(lbl_sim_);
    btn_undo_ = ToolButton(parent, "btn_undo", -19, QStyle::SP_ArrowBack);
    btn_read_ = ToolButton(parent, "btn_read", -16, QStyle::SP_ArrowDown);
    btn_autofit_ = ToolButton(parent, "btn_autofit", -17, QStyle::SP_BrowserReload);
    btn_wizard_ = ToolButton(parent, "btn_wizard", -18, QStyle::SP_MessageBoxQuestion);
    btn_write_ = ToolButton(parent, "btn_write", -20, QStyle::SP_DialogSaveButton);
    btn_memmanage_ = ToolButton(parent, "btn_memmanage", -176, QStyle::SP_FileDialogDetailedView);
    for (QToolButton* b :
         {btn_undo_, btn_read_, btn_autofit_, btn_wizard_, btn_write_, btn_memmanage_})
        row->addWidget(b);
    column->addLayout(row);

    auto* second = new QHBoxLayout;
    second->setSpacing(4);
    lbl_mem_ = new QLabel(parent);
    lbl_mem_->setObjectName(monaural_ ? "sLabel2" : "lbl_mem");
    Tag(lbl_mem_, 166);
    second->addWidget(lbl_mem_);
    for (int m = 0; m < kMemories; ++m) {
        // Radio buttons with the same parent exclude one another in Qt, so the memory buttons need
        // no button group.
        auto* b = new QRadioButton(parent);
        b->setObjectName(QString("rb_mem%1").arg(m));
        Tag(b, kMemoryLabelCodes[m]);
        rb_mem_[static_cast<std::size_t>(m)] = b;
        second->addWidget(b);
    }
    rb_mem_[0]->setChecked(true);
    second->addStretch(1);
    lbl_autofitto_ = new QLabel(parent);
    lbl_autofitto_->setObjectName("lbl_autofitto");
    Tag(lbl_autofitto_, 171);
    second->addWidget(lbl_autofitto_);
    lu_autofitto_ = new QComboBox(parent);
    lu_autofitto_->setObjectName("lu_autofitto");
    lu_autofitto_->setMinimumContentsLength(10);
    second->addWidget(lu_autofitto_);
    column->addLayout(second);

    // Neither slot selects the side, because FormShow has already made the monaural screen's side
    // the current one.
    if (monaural_) {
        // Only undo and the advisor act in the monaural head row.
        connect(btn_undo_, &QToolButton::clicked, this, [this] {
            Guarded([this] {
                SessionChanged();
                window_.UndoStep();
            });
        });
        connect(btn_wizard_, &QToolButton::clicked, this,
                [this] { Guarded([this] { window_.ShowAdvisor(); }); });
        return;
    }
    // AutofitSide and UndoStep take no side argument, so in the binaural slots SelectSide has to
    // come before them.
    connect(btn_autofit_, &QToolButton::clicked, this, [this] {
        Guarded([this] {
            SelectSide();
            SessionChanged();
            window_.AutofitSide();
        });
    });
    connect(btn_read_, &QToolButton::clicked, this, [this] {
        SelectSide();
        SessionChanged();
    });
    connect(btn_undo_, &QToolButton::clicked, this, [this] {
        Guarded([this] {
            SelectSide();
            SessionChanged();
            window_.UndoStep();
        });
    });
    connect(btn_wizard_, &QToolButton::clicked, this, [this] {
        Guarded([this] {
            SelectSide();
            window_.ShowAdvisor();
        });
    });
    connect(btn_memmanage_, &QToolButton::clicked, this, [this] {
        SelectSide();
        SessionChanged();
        ShowError("In Progress");
    });
    for (QRadioButton* b : rb_mem_)
        connect(b, &QRadioButton::clicked, this, [this] {
            SelectSide();
            SessionChanged();
            window_.Session().SyncAutofitTargetLookup();
            ShowError("In Progress");
        });
    // The activated signal comes from a user's choice alone, so filling the list in code does not
    // start an autofit.
    connect(lu_autofitto_, &QComboBox::activated, this,
            [this](int index) { Guarded([this, index] { lu_autofittoCloseUp(index); }); });
}

QWidget* TQuentaScreenBase::BuildInsitu() {
    tbcomfortsIS_ = new QWidget;
    tbcomfortsIS_->setObjectName("tbcomfortsIS");
    Tag(tbcomfortsIS_, 439);
    auto* column = new QVBoxLayout(tbcomfortsIS_);
    column->setContentsMargins(3, 3, 3, 3);
    chartIS_ = new charts::Chart(tbcomfortsIS_);
    chartIS_->setObjectName("ChartIS");
    chartIS_->setMinimumSize(200, 160);
    column->addWidget(chartIS_, 1);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(2);
    cb_insituall_ = new QCheckBox(tbcomfortsIS_);
    cb_insituall_->setObjectName("cb_insituall");
    cb_insituall_->setToolTip(kAllText);
    sld_insituAll_ = VerticalBar(tbcomfortsIS_, "sld_insituAll");
    // Set before the signal is connected, so the group bar starts at its lowest value, 50, without
    // running its handler.
    sld_insituAll_->setValue(70);
    auto* sLabel6 = new QLabel(tbcomfortsIS_);
    sLabel6->setObjectName("sLabel6");
    Tag(sLabel6, 148);
    grid->addWidget(cb_insituall_, 0, 0, Qt::AlignHCenter);
    grid->addWidget(sld_insituAll_, 1, 0, Qt::AlignHCenter);
    grid->addWidget(sLabel6, 2, 0, Qt::AlignHCenter);
    for (int c = kFirstInsituChannel; c <= kLastInsituChannel; ++c) {
        const auto i = static_cast<std::size_t>(c);
        cb_[i] = new QCheckBox(tbcomfortsIS_);
        cb_[i]->setObjectName(QString("cb%1").arg(c));
        sld_is_[i] = VerticalBar(tbcomfortsIS_, QString("sld_is%1").arg(c));
        lbl_[i] = new QLabel(tbcomfortsIS_);
        lbl_[i]->setObjectName(QString("lbl%1").arg(c));
        lbl_[i]->setAlignment(Qt::AlignCenter);
        lbl_[i]->setMinimumWidth(24);
        // Column 0 holds the all-box and the group bar, so channel 3 goes to column 1 and channel
        // 8 to column 6.
        grid->addWidget(cb_[i], 0, c - 2, Qt::AlignHCenter);
        grid->addWidget(sld_is_[i], 1, c - 2, Qt::AlignHCenter);
        grid->addWidget(lbl_[i], 2, c - 2, Qt::AlignHCenter);
        // toggled also fires for setChecked in code; TakeOverFrom and the all-box depend on this
        // to keep the dots in step with the boxes.
        connect(cb_[i], &QCheckBox::toggled, this,
                [this, c] { Guarded([this, c] { cb_singleptClick(c); }); });
        connect(sld_is_[i], &QScrollBar::valueChanged, this,
                [this, c] { Guarded([this, c] { sld_isChange(c); }); });
        sld_is_[i]->installEventFilter(this);
    }
    connect(cb_insituall_, &QCheckBox::toggled, this,
            [this] { Guarded([this] { cb_insituallClick(); }); });
    sld_insituAll_->installEventFilter(this);
    connect(sld_insituAll_, &QScrollBar::valueChanged, this,
            [this] { Guarded([this] { sld_insituAllChange(); }); });
    // The bars spread under the chart, one column each.
    for (int k = 0; k <= kLastInsituChannel - kFirstInsituChannel + 1; ++k)
        grid->setColumnStretch(k, 1);
    column->addLayout(grid);

    auto* buttons = new QHBoxLayout;
    btnStimulate_ = new QPushButton(tbcomfortsIS_);
    btnStimulate_->setObjectName("btnStimulate");
    Tag(btnStimulate_, 442);
    btnPlayUp_ = new QPushButton(tbcomfortsIS_);
    btnPlayUp_->setObjectName("btnPlayUp");
    Tag(btnPlayUp_, 443);
    btnPlayDown_ = new QPushButton(tbcomfortsIS_);
    btnPlayDown_->setObjectName("btnPlayDown");
    Tag(btnPlayDown_, 441);
    btnstoptones_ = new QPushButton(tbcomfortsIS_);
    btnstoptones_->setObjectName("btnstoptones");
    Tag(btnstoptones_, 444); // "Stop"
    // The three buttons start disabled and share one handler, which tells them apart by the
    // pointer passed. UpdateStimulusButtons enables them by the number of selected points.
    for (QPushButton* b : {btnStimulate_, btnPlayUp_, btnPlayDown_}) {
        b->setEnabled(false);
        buttons->addWidget(b);
        connect(b, &QPushButton::clicked, this,
                [this, b] { Guarded([this, b] { btnStimulateClick(b); }); });
    }
    btnstoptones_->setVisible(false);
    btnstoptones_->setEnabled(false);
    buttons->addWidget(btnstoptones_);
    // Connected without Guarded, as the handler does no more than set a flag.
    connect(btnstoptones_, &QPushButton::clicked, this, [this] { btnStopTonesClick(); });
    buttons->addStretch(1);
    column->addLayout(buttons);
    return tbcomfortsIS_;
}

QWidget* TQuentaScreenBase::BuildTargets() {
    tb_fitting_ = new QWidget;
    tb_fitting_->setObjectName("tb_fitting");
    Tag(tb_fitting_, 5);
    auto* column = new QVBoxLayout(tb_fitting_);
    column->setContentsMargins(3, 3, 3, 3);
    chart_ = new charts::Chart(tb_fitting_);
    chart_->setObjectName("Chart_");
    chart_->setMinimumSize(200, 160);
    column->addWidget(chart_, 1);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(2);
    grid->setVerticalSpacing(1);
    auto* sLabel1 = new QLabel(tb_fitting_);
    sLabel1->setObjectName("sLabel1");
    Tag(sLabel1, 438);
    grid->addWidget(sLabel1, 0, 0);
    // A channel's number is also its grid column here: 1 to 9 hold the channels, 0 the row labels
    // and 10 the all-boxes with their step buttons.
    for (int c = kFirstTargetChannel; c <= kLastTargetChannel; ++c) {
        auto* head = new QLabel(kAxisTexts[c - 1], tb_fitting_);
        head->setAlignment(Qt::AlignCenter);
        grid->addWidget(head, 0, c);
    }
    auto* stepRow = new QLabel(tb_fitting_);
    grid->addWidget(stepRow, 0, 10);
    // Rows: maximum output (loud), comfort (medium), maximum gain (soft); each a label, per
    // channel a box over its value, the all-box and the up and down buttons.
    struct RowOf {
        QuentaPointKind kind;
        const char* label;
        int code;
        int up;
    };
    // The last number is the row's up button and the next one its down button. UpdateStepButtons
    // computes the same numbers as 2 * kind + 1, so the two have to change together.
    const RowOf rows[] = {{qpMaxOutput, "sLabel8", 456, 3},
                          {qpComfort, "sLabel5", 457, 5},
                          {qpMaxGain, "sLabel7", 455, 7}};
    int gridRow = 1;
    for (const RowOf& r : rows) {
        const auto k = static_cast<std::size_t>(r.kind - 1);
        auto* label = new QLabel(tb_fitting_);
        label->setObjectName(r.label);
        Tag(label, r.code);
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, KindColour(r.kind));
        label->setPalette(p);
        grid->addWidget(label, gridRow, 0, 2, 1, Qt::AlignVCenter);
        for (int c = kFirstTargetChannel; c <= kLastTargetChannel; ++c) {
            const auto i = static_cast<std::size_t>(c);
            auto* box = new QCheckBox(tb_fitting_);
            box->setObjectName(QString("c%1%2").arg(KindPrefix(r.kind)).arg(c));
            boxes_[k][i] = box;
            auto* edit = new QLineEdit(tb_fitting_);
            edit->setObjectName(QString("%1%2").arg(KindPrefix(r.kind)).arg(c));
            // The edit only displays a value: it takes no typing and no focus, and a press on it
            // toggles the box above through eventFilter and ValueEditClick.
            edit->setReadOnly(true);
            edit->setAlignment(Qt::AlignCenter);
            edit->setCursor(Qt::PointingHandCursor);
            edit->setMinimumWidth(26);
            edit->setMaximumWidth(44);
            edit->setFocusPolicy(Qt::NoFocus);
            edit->installEventFilter(this);
            edits_[k][i] = edit;
            grid->addWidget(box, gridRow, c, Qt::AlignHCenter);
            grid->addWidget(edit, gridRow + 1, c);
            // EditColours looks the edit up in edits_, so this call has to follow the assignment
            // above.
            EditColours(r.kind, c, false);
            // A copy for the lambda: r refers to an entry of a local table that is gone when the
            // signal fires.
            const QuentaPointKind kind = r.kind;
            connect(box, &QCheckBox::toggled, this,
                    [this, kind, c] { Guarded([this, kind, c] { TargetBoxClick(kind, c); }); });
        }
        auto* all = new QCheckBox(tb_fitting_);
        all->setObjectName(QString("c%1all").arg(KindPrefix(r.kind)));
        all->setToolTip(kAllText);
        allBoxes_[k] = all;
        grid->addWidget(all, gridRow, 10, Qt::AlignHCenter);
        const QuentaPointKind kind = r.kind;
        connect(all, &QCheckBox::toggled, this,
                [this, kind] { Guarded([this, kind] { AllBoxClick(kind); }); });
        auto* pair = new QHBoxLayout;
        pair->setSpacing(1);
        for (int b : {r.up, r.up + 1}) {
            auto* button = new QToolButton(tb_fitting_);
            button->setObjectName(QString("btn_%1").arg(b));
            steps_[static_cast<std::size_t>(b)] = button;
            pair->addWidget(button);
        }
        grid->addLayout(pair, gridRow + 1, 10);
        // Each kind takes two grid rows, the boxes above and the values below, so the kinds start
        // at rows 1, 3 and 5.
        gridRow += 2;
    }
    cfitall_ = new QCheckBox(tb_fitting_);
    cfitall_->setObjectName("cfitall");
    cfitall_->setToolTip(kAllText);
    connect(cfitall_, &QCheckBox::toggled, this, [this] { Guarded([this] { cfitallClick(); }); });
    column->addLayout(grid);

    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(4);
    cbFitRange_ = new QCheckBox(tb_fitting_);
    cbFitRange_->setObjectName("cbFitRange");
    cbFitRange_->setChecked(true);
    auto* rangeLabel = new QLabel(tb_fitting_);
    rangeLabel->setObjectName(monaural_ ? "sLabel1b" : "sLabel2");
    Tag(rangeLabel, 447);
    cbGain_ = new QCheckBox(tb_fitting_);
    cbGain_->setObjectName("cbGain");
    cbGain_->setChecked(true);
    auto* gainLabel = new QLabel(tb_fitting_);
    gainLabel->setObjectName(monaural_ ? "sLabel4b" : "sLabel3");
    Tag(gainLabel, 448);
    for (QLabel* l : {rangeLabel, gainLabel}) {
        l->setCursor(Qt::PointingHandCursor);
        l->installEventFilter(this);
    }
    // The property links the label to its box; eventFilter reads it to toggle the box when the
    // label is pressed.
    rangeLabel->setProperty("toggles", QVariant::fromValue<QObject*>(cbFitRange_));
    gainLabel->setProperty("toggles", QVariant::fromValue<QObject*>(cbGain_));
    // Connected after both boxes were ticked above. The slot dereferences the results of
    // FindSeries, and BuildCharts, which adds these series, runs later.
    for (QCheckBox* b : {cbFitRange_, cbGain_})
        connect(b, &QCheckBox::toggled, this, [this] {
            ShadeBand(*chart_, *chart_->FindSeries("lsComfortRangeTop"),
                      *chart_->FindSeries("lsGainRangeTop"), cbGain_->isChecked(),
                      cbFitRange_->isChecked());
            chart_->update();
        });
    bottom->addWidget(cfitall_);
    auto* allLabel = new QLabel(kAllText, tb_fitting_);
    bottom->addWidget(allLabel);
    auto* all = new QHBoxLayout;
    all->setSpacing(1);
    for (int b : {1, 2}) {
        auto* button = new QToolButton(tb_fitting_);
        button->setObjectName(QString("btn_%1").arg(b));
        steps_[static_cast<std::size_t>(b)] = button;
        all->addWidget(button);
    }
    bottom->addLayout(all);
    bottom->addStretch(1);
    bottom->addWidget(cbFitRange_);
    bottom->addWidget(rangeLabel);
    bottom->addWidget(cbGain_);
    bottom->addWidget(gainLabel);
    column->addLayout(bottom);

    // The step buttons by their Tags: 1/-1 maximum output, 2/-2 comfort, 3/-3 maximum gain,
    // 4/-4 all three.
    constexpr int kTags[] = {0, 4, -4, 1, -1, 2, -2, 3, -3};
    for (int b = 1; b <= 8; ++b) {
        QToolButton* button = steps_[static_cast<std::size_t>(b)];
        // A step button stays disabled until UpdateStepButtons finds a ticked box that it would
        // move.
        button->setEnabled(false);
        button->setAutoRaise(true);
        button->setIconSize(QSize(12, 12));
        const int tag = kTags[b];
        button->setProperty("stepTag", tag);
        // Pressed and released are used instead of clicked because the steps repeat for as long as
        // the button is held.
        connect(button, &QToolButton::pressed, this,
                [this, tag] { Guarded([this, tag] { btn_MouseDown(tag); }); });
        connect(button, &QToolButton::released, this,
                [this] { Guarded([this] { btns_MouseUp(); }); });
    }
    return tb_fitting_;
}

QWidget* TQuentaScreenBase::BuildInputs() {
    tb_inputs_ = new QWidget;
    tb_inputs_->setObjectName("tb_inputs");
    Tag(tb_inputs_, 445);
    auto* column = new QVBoxLayout(tb_inputs_);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(8);
    auto* nrRow = new QHBoxLayout;
    auto* sLabel4 = new QLabel(tb_inputs_);
    sLabel4->setObjectName("sLabel4");
    Tag(sLabel4, 458);
    lbl_nr_ = new QLabel(tb_inputs_);
    lbl_nr_->setObjectName("lbl_nr");
    lbl_nr_->setMinimumWidth(70);
    QFont bold = lbl_nr_->font();
    bold.setBold(true);
    lbl_nr_->setFont(bold);
    nrRow->addWidget(sLabel4);
    nrRow->addWidget(lbl_nr_);
    nrRow->addStretch(1);
    column->addLayout(nrRow);
    sldNR_ = new QScrollBar(Qt::Horizontal, tb_inputs_);
    sldNR_->setObjectName("sldNR");
    // The four positions match the four entries of nrNames_; position 0 is off, and 1 to 3 pick
    // entries 0 to 2 of the noise reduction settings.
    sldNR_->setRange(0, 3);
    sldNR_->setPageStep(1);
    column->addWidget(sldNR_);
    connect(sldNR_, &QScrollBar::valueChanged, this,
            [this] { Guarded([this] { sldNRValueChange(); }); });
    cbfbc_ = new QCheckBox(tb_inputs_);
    cbfbc_->setObjectName("cbfbc");
    Tag(cbfbc_, 112);
    column->addWidget(cbfbc_);
    // clicked is not emitted by setChecked, so setting this box in code does not write to the
    // device. The slider above reports every change of value, which is why its handler checks
    // Busy.
    connect(cbfbc_, &QCheckBox::clicked, this, [this] { Guarded([this] { cbFBCClick(); }); });

    auto* group = new QGroupBox(tb_inputs_);
    group->setObjectName("sGroupBox1");
    Tag(group, 114);
    auto* modes = new QGridLayout(group);
    struct Mode {
        // A pointer to the member pointer, so the loop below can store each new button in its own
        // member.
        QRadioButton** button;
        const char* name;
        int code;
        int mode;
    };
    const Mode list[] = {{&rb_omni_, "rb_omni", 450, kOmni},
                         {&rb_dir_, "rb_dir", 451, kDirectional},
                         {&rb_tc_, "rb_tc", 452, kTelecoil},
                         {&rb_adm_, "rb_adm", 285, kAdaptive},
                         {&rb_mt_, "rb_mt", 291, kOmniTelecoil}};
    int at = 0;
    for (const Mode& m : list) {
        auto* b = new QRadioButton(group);
        b->setObjectName(m.name);
        Tag(b, m.code);
        b->setProperty("inputMode", m.mode);
        *m.button = b;
        // Two buttons a row: the five modes fill rows 0, 0, 1, 1 and 2, which leaves row 3 for the
        // polar button and row 4 for the panel below.
        modes->addWidget(b, at / 2, at % 2);
        ++at;
    }
    rb_omni_->setChecked(true);
    // Only omni and directional are chosen on the screen (the monaural screen sets none).
    if (!monaural_)
        for (QRadioButton* b : {rb_omni_, rb_dir_}) {
            const int code = b->property("inputMode").toInt();
            connect(b, &QRadioButton::clicked, this,
                    [this, code] { Guarded([this, code] { rb_inputClick(code); }); });
        }
    btn_polar_ = new QPushButton(group);
    btn_polar_->setObjectName("btn_polar");
    Tag(btn_polar_, 214);
    btn_polar_->setVisible(false);
    modes->addWidget(btn_polar_, 3, 0);
    cb_autosw_ = new QCheckBox(group);
    cb_autosw_->setObjectName("cb_autosw");
    Tag(cb_autosw_, 112);
    cb_autosw_->setVisible(false);
    modes->addWidget(cb_autosw_, 3, 1);
    connect(cb_autosw_, &QCheckBox::clicked, this, [this] { Guarded([this] { cbFBCClick(); }); });
    pnl_mtm_ = new QFrame(group);
    pnl_mtm_->setObjectName("pnl_mtm");
    auto* mtm = new QHBoxLayout(pnl_mtm_);
    auto* mtmLabel = new QLabel(pnl_mtm_);
    Tag(mtmLabel, 116);
    mtm->addWidget(mtmLabel);
    mtm->addWidget(new QLabel(pnl_mtm_));
    mtm->addWidget(new QScrollBar(Qt::Horizontal, pnl_mtm_), 1);
    pnl_mtm_->setVisible(false);
    modes->addWidget(pnl_mtm_, 4, 0, 1, 2);
    column->addWidget(group);
    column->addStretch(1);
    return tb_inputs_;
}

QWidget* TQuentaScreenBase::BuildBeeps() {
    // Shown as designed; none of these controls acts.
    tb_beeps_ = new QWidget;
    tb_beeps_->setObjectName("tb_beeps");
    Tag(tb_beeps_, 449);
    auto* column = new QVBoxLayout(tb_beeps_);
    column->setContentsMargins(6, 6, 6, 6);
    // Adds one small tab page: a label and a horizontal bar for each name in bars, then the extras
    // below across both columns. An extra whose text starts with "Test" becomes a push button, any
    // other a check box.
    const auto section = [this, column](const char* name, const char* title,
                                        std::initializer_list<const char*> bars,
                                        std::initializer_list<const char*> extras) {
        auto* inner = new QTabWidget(tb_beeps_);
        inner->setObjectName(name);
        auto* page = new QWidget;
        auto* grid = new QGridLayout(page);
        int row = 0;
        for (const char* bar : bars) {
            grid->addWidget(new QLabel(bar, page), row, 0);
            auto* b = new QScrollBar(Qt::Horizontal, page);
            b->setObjectName(QString("sld_") + bar);
            grid->addWidget(b, row++, 1);
        }
        for (const char* extra : extras) {
            QWidget* w = QString(extra).startsWith("Test")
                             ? static_cast<QWidget*>(new QPushButton(extra, page))
                             : static_cast<QWidget*>(new QCheckBox(extra, page));
            grid->addWidget(w, row++, 0, 1, 2);
        }
        inner->addTab(page, title);
        column->addWidget(inner);
    };
    section("pg_lowbattery", "Low battery", {"Beeps", "Volts", "Frequency", "Level", "Mode"},
            {"Test"});
    section("pg_memtone", "Memory tone", {"Frequency", "Level"}, {"Enable tones", "Test"});
    section("pg_powerdelay", "Power-on delay", {"Delay"}, {});
    column->addStretch(1);
    return tb_beeps_;
}

void TQuentaScreenBase::BuildCharts() {
    for (charts::Chart* c : {chart_, chartIS_}) {
        c->SetAxis(charts::AxisId::Left, Fixed(-5, 125, 10));
        c->GetAxis(charts::AxisId::Right).Visible = false;
        c->GetAxis(charts::AxisId::Top).Visible = false;
    }
    // The points at 150 lie above the left axis, which ends at 125, so they stay out of view. The
    // 0.1 beyond the first and last channel keeps the end points off the chart's edge.
    const auto axisSeries = [](charts::Chart& chart, const char* name, int first, double lo,
                               double hi) {
        charts::Series& axis = chart.AddSeries(name);
        axis.SetLineVisible(false);
        charts::Axis bottom = Fixed(lo, hi, 1);
        // The loop runs to channel 9 for both charts; the in-situ chart's axis ends at 8.1, so
        // channel 9 falls outside it.
        for (int c = first; c <= kLastTargetChannel; ++c) {
            axis.Add(c, 150, Qt::white, kAxisTexts[c - 1]);
            bottom.Labels.push_back({static_cast<double>(c), kAxisTexts[c - 1]});
        }
        chart.SetAxis(charts::AxisId::Bottom, bottom);
    };
    axisSeries(*chart_, "lsAxisB", kFirstTargetChannel, 0.9, 9.1);
    axisSeries(*chartIS_, "lsAxisBIS", kFirstInsituChannel, 2.9, 8.1);

    const auto line = [](charts::Chart& chart, const char* name, const QColor& colour, int width) {
        charts::Series& s = chart.AddSeries(name);
        s.SetColour(colour);
        s.SetLineWidth(width);
        s.SetSymbol(charts::Symbol::Diamond, 4);
        return &s;
    };
    const auto dots = [](charts::Chart& chart, const char* name, const QColor& colour) {
        charts::Series& s = chart.AddSeries(name);
        s.SetColour(colour);
        s.SetLineVisible(false);
        s.SetSymbol(charts::Symbol::Diamond, 7);
        return &s;
    };
    const auto hidden = [](charts::Chart& chart, const char* name) {
        charts::Series& s = chart.AddSeries(name);
        s.SetLineVisible(false);
        s.SetSymbol(charts::Symbol::None);
    };
    // Line, Dots and the loading code find the series by these names and dereference the result
    // unchecked. A name changed here has to be changed there as well.
    hidden(*chart_, "lsComfortRangeTop");
    hidden(*chart_, "lsGainRangeTop");
    line(*chart_, "lsMaxOutput", KindColour(qpMaxOutput), 2);
    line(*chart_, "lsComfort", KindColour(qpComfort), 2);
    line(*chart_, "lsMaxGain", KindColour(qpMaxGain), 2);
    dots(*chart_, "lsMaxOutputDots", KindColour(qpMaxOutput));
    dots(*chart_, "lsComfortDots", KindColour(qpComfort));
    dots(*chart_, "lsMaxGainDots", KindColour(qpMaxGain));
    line(*chartIS_, "lsComfortIS", QColor(0, 128, 0), 2);
    dots(*chartIS_, "lsComfortDotsIS", QColor(0, 128, 0));
    // PlayTones puts a single labelled point in this series while a tone plays, and EndTones
    // clears it. The circle sets it apart from the diamonds.
    charts::Series& label = *dots(*chartIS_, "lslabelDots", QColor(255, 128, 0));
    label.SetSymbol(charts::Symbol::Circle, 9);
    chart_->SetHintsEnabled(true);
    chartIS_->SetHintsEnabled(true);
}

void TQuentaScreenBase::WireCharts() {
    for (charts::Chart* c : {chart_, chartIS_}) {
        // The filter sees a press before the chart does, so on the binaural screen the side is
        // already selected when ChartPressed runs.
        c->installEventFilter(this);
        connect(c, &charts::Chart::pressed, this, [this, c](Qt::MouseButton button, QPointF at) {
            if (button == Qt::LeftButton)
                Guarded([this, c, at] { ChartPressed(*c, at); });
        });
    }
}

// Fills the lookup and its codes together, so an index into the list is also an index into
// itemCodes_; lu_autofittoCloseUp depends on this.
void TQuentaScreenBase::FillAutofitItems() {
    items_.reset();
    items_ = FillAutofitToLookup(*lu_autofitto_, itemCodes_);
}

// ---------------------------------------------------------------------------------------------
// Setting up and showing

void TQuentaScreenBase::InitSide(int side) {
    // The side indexes many two-entry arrays below, some of them without a check, so a wrong one
    // is refused before anything has changed.
    if (side != kSideLeft && side != kSideRight)
        throw std::out_of_range("Range check error");
    ProgramState& state = Program();
    const auto s = static_cast<std::size_t>(side);
    TranslateControls(this);
    // Looked up by widget because the targets page has a different index in the two forms.
    pg_ctrl_->setTabText(pg_ctrl_->indexOf(tb_fitting_), QString::fromStdString(LabelText(5)));
    SetSide(side);
    state.CurrentSide = static_cast<std::uint8_t>(side);
    // A value other than 0 means muted to LiveWrite and pg_ctrlChange, so a newly set up side
    // starts muted.
    window_.Session().MuteState[s] = 1;

    for (charts::Chart* c : {chart_, chartIS_})
        c->SetGradient(charts::FromBgr(state.SideSecondColour[s]),
                       charts::FromBgr(state.SideMainColour[s]));
    if (Main())
        Main()->ApplySideSkin(this, side);

    for (charts::Chart* c : {chart_, chartIS_}) {
        c->GetAxis(charts::AxisId::Left).Title = QString::fromStdString(LabelText(45));
        c->GetAxis(charts::AxisId::Bottom).Title = QString::fromStdString(LabelText(46));
    }
    lbl_prod_->setText(QString::fromStdString(SideProductText(side)));
    for (QLabel* l : {lbl_prod_, lbl_sim_}) {
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, charts::FromBgr(state.SideColour[s]));
        l->setPalette(p);
    }
    lbl_sim_->setVisible(state.DeviceKind[s] == dkNone);
    // isVisibleTo leaves out whether the screen itself is shown, and CreateQuentaScreen hides the
    // screen before this runs.
    if (btn_write_->isVisibleTo(this))
        btn_write_->setEnabled(btn_read_->isEnabled() && state.DeviceKind[s] > 0);

    // Up buttons odd, down buttons even.
    for (int b = 1; b <= 8; ++b)
        steps_[static_cast<std::size_t>(b)]->setIcon(
            style()->standardIcon(b % 2 ? QStyle::SP_ArrowUp : QStyle::SP_ArrowDown));

    // Without a device session the texts, colours and icons are set, and the steps that need
    // limits or predictions are left out.
    DeviceSession* device = Device();
    if (!device)
        return;
    SessionTargets& targets = device->Targets();
    targets.LoadGainLimits(side);
    // This series is filled here and LoadTargets does not clear it, unlike the gain range, which
    // is built again at each load.
    charts::Series& rangeTop = *chart_->FindSeries("lsComfortRangeTop");
    rangeTop.Clear();
    for (int c = kFirstTargetChannel; c <= kLastTargetChannel; ++c)
        rangeTop.Add(c, targets.OutputLimits[s][static_cast<std::size_t>(c)]);

    PredictionFacade& prediction = device->Prediction();
    // Runs for a side that has no predictor yet. When one exists, the side's values may already
    // have been edited, so they are kept and nothing is predicted again.
    if (!prediction.HasPredictor(side)) {
        state.ActiveMemory[s] = 0;
        RefreshInsitu();
        // The limits come first, so that the fields copied in the next step already hold the
        // limited values.
        targets.ApplyTargetLimits(side);
        PredictionToTargetFields(*device, *this, side);
        cb_insituall_->setChecked(false);
        // Called directly because setChecked emits nothing on a box that is already unticked. It
        // leaves the in-situ page with no dots and no ticks.
        cb_insituallClick();
        prediction.ApplyOpenVentToInsitu(side);
        prediction.PredictionToParameters(side);
        // The monaural screen selects all targets here, once for a new prediction; the binaural
        // one does so in FormShow unless it takes over another view's ticks.
        if (monaural_)
            cfitall_->setChecked(true);
    }
    if (!monaural_) {
        // This copy is what pg_ctrlChange compares with when the in-situ page is left, so it must
        // hold the values as set up.
        savedInsitu_ = prediction.InsituPrediction[s];
        // With its signals blocked, turning to the in-situ page does not run pg_ctrlChange, which
        // would also mute the device.
        const QSignalBlocker quiet(pg_ctrl_);
        pg_ctrl_->setCurrentWidget(tbcomfortsIS_);
    }
}

void TQuentaScreenBase::FormShow() {
    TDeviceScreen::FormShow();
    ProgramState& state = Program();
    const int side = Side();
    if (monaural_)
        state.CurrentSide = static_cast<std::uint8_t>(side);
    bool& takeOver = QuentaTakeOverViewState().at(static_cast<std::size_t>(side));
    TQuentaScreenBase* other = OtherView();
    Guarded([&] {
        // The ticks are set before the values are loaded: a tick adds a dot at the field's present
        // value, and LoadValues then brings the dots to the final ones.
        if (other && takeOver)
            TakeOverFrom(*other);
        else if (!monaural_)
            cfitall_->setChecked(true);
        LoadValues(0);
        LoadValues(1);
    });
    // Outside the guarded part, so a failed load does not leave the program in its loading state
    // with the group bar out of action.
    state.ScreenLoading = false;
    takeOver = false;
    if (DeviceSession* device = Device()) {
        // The first snapshot gives undo the state as shown, before any edit.
        device->PushUndoSnapshot(side);
        device->SyncAutofitTargetLookup();
    }
}

void TQuentaScreenBase::hideEvent(QHideEvent* event) {
    TDeviceScreen::hideEvent(event);
    // Hidden itself while the page stays (the view switch): the other view takes over.
    if (isHidden() && window_.isVisible() && (Side() == kSideLeft || Side() == kSideRight))
        QuentaTakeOverViewState().at(static_cast<std::size_t>(Side())) = true;
}

// Gives the same side's screen in the other form, or null when there is none, when it is not a
// Quenta screen or when the side is not valid.
TQuentaScreenBase* TQuentaScreenBase::OtherView() const {
    const int side = Side();
    if (side != kSideLeft && side != kSideRight)
        return nullptr;
    TDeviceScreen* other = monaural_ ? window_.SdkScreen(side) : window_.SdkMonScreen(side);
    return dynamic_cast<TQuentaScreenBase*>(other);
}

void TQuentaScreenBase::TakeOverFrom(TQuentaScreenBase& other) {
    // setChecked runs each changed box's handler, so the dots, colours and step buttons follow
    // without being copied.
    for (int c = kFirstInsituChannel; c <= kLastInsituChannel; ++c)
        cb_[static_cast<std::size_t>(c)]->setChecked(other.Ticked(qpInsitu, c));
    for (QuentaPointKind kind : {qpMaxOutput, qpComfort, qpMaxGain})
        for (int c = kFirstTargetChannel; c <= kLastTargetChannel; ++c)
            TargetBox(kind, c)->setChecked(other.Ticked(kind, c));
    cbFitRange_->setChecked(other.cbFitRange_->isChecked());
    cbGain_->setChecked(other.cbGain_->isChecked());
    // The index belongs to the other form, where the inputs page is 2 if this screen is monaural
    // and 1 if it is binaural. Any index not named leads to the targets page, so a binaural view
    // left on its in-situ page opens the monaural one on the targets.
    const int page = other.pg_ctrl_->currentIndex();
    if (monaural_)
        pg_ctrl_->setCurrentWidget(page == 2 ? tb_inputs_ : page == 3 ? tb_beeps_ : tb_fitting_);
    else
        pg_ctrl_->setCurrentWidget(page == 1 ? tb_inputs_ : page == 2 ? tb_beeps_ : tb_fitting_);
}

void TQuentaScreenBase::FormResize(ScaleFactors now) {
    // The flag stops a second call made from within the resizing, and zero factors are refused
    // because the old ones are divisors further down.
    if (!isVisible() || resizing_ || factors_.Horizontal == 0 || factors_.Vertical == 0)
        return;
    resizing_ = true;
    const ScaleFactors old = factors_;
    try {
        factors_ = now;
        const int w = ScaledSize(width(), now.Horizontal, old.Horizontal);
        const int h = ScaledSize(height(), now.Vertical, old.Vertical);
        resize(w, h);
        // The right side's screen stands at the left edge and the left side's one width further,
        // as the two ears are seen from the front.
        if (!monaural_)
            move(Side() == kSideRight ? 0 : w, y());
        // The layouts place the controls; only the fonts follow the factors.
        const double v = Round2Dec(now.Vertical / old.Vertical);
        // The font grows by the ratio of the vertical factors, with 6 points as the floor: 8
        // points at 1.25 become 10, and at 0.5 they become 6 and not 4.
        if (v > 0 && v != 1.0) {
            QFont f = font();
            f.setPointSizeF(std::max(6.0, f.pointSizeF() * v));
            setFont(f);
        }
    } catch (...) {
        resizing_ = false;
        throw;
    }
    resizing_ = false;
}

// ---------------------------------------------------------------------------------------------
// Loading

void TQuentaScreenBase::LoadControls() {
    LoadValues(0);
    LoadValues(1);
}

// Page 0 loads the in-situ values and page 1 the targets; other numbers do nothing. The numbers
// are those of the binaural pages and hold for the monaural screen too.
void TQuentaScreenBase::LoadValues(int page) {
    if (page == 0)
        LoadInsitu(false);
    else if (page == 1)
        LoadTargets();
}

// An open vent leaves out channels 3 and 4, so the range starts at 5. Without a session the full
// range applies.
int TQuentaScreenBase::FirstInsituChannel() const {
    DeviceSession* device = Device();
    return device && device->Prediction().VentSize(Side()) == kOpenVent ? 5 : kFirstInsituChannel;
}

void TQuentaScreenBase::RefreshInsitu() {
    LoadInsitu(true);
}

// With refresh the values are predicted anew and the dots dropped. Without it the present values
// are drawn again, and a prediction is made only when the side has no predictor yet.
void TQuentaScreenBase::LoadInsitu(bool refresh) {
    DeviceSession* device = Device();
    charts::Series& line = Line(qpInsitu);
    charts::Series& dots = Dots(qpInsitu);
    if (!device)
        return;
    const int side = Side();
    PredictionFacade& prediction = device->Prediction();
    if (refresh) {
        line.Clear();
        dots.Clear();
        prediction.PredictInsitu(side);
    } else {
        line.Clear();
        if (!prediction.HasPredictor(side)) {
            prediction.CreatePredictor(side);
            prediction.PredictInsitu(side);
        }
    }
    const int first = FirstInsituChannel();
    for (int c = kFirstInsituChannel; c <= kLastInsituChannel; ++c) {
        // Channels below the first one are hidden themselves, which cb_insituallClick reads
        // through isHidden to leave their boxes alone.
        const bool shown = c >= first;
        const auto i = static_cast<std::size_t>(c);
        for (QWidget* w : {static_cast<QWidget*>(sld_is_[i]), static_cast<QWidget*>(cb_[i]),
                           static_cast<QWidget*>(lbl_[i])})
            w->setVisible(shown);
    }
    // If the all-box was ticked, this runs cb_insituallClick, which drops the whole selection; a
    // partial one stays. It has to come before SetBusy(true), as the handler returns while busy.
    if (!refresh)
        cb_insituall_->setChecked(false);
    // Moving the bars fires sld_isChange; the busy flag keeps it from writing the rounded values
    // back into the prediction being read.
    SetBusy(true);
    try {
        const auto& insitu = prediction.InsituPrediction.at(static_cast<std::size_t>(side));
        for (int c = first; c <= kLastInsituChannel; ++c) {
            const double v = insitu.at(static_cast<std::size_t>(c));
            line.Add(c, v);
            MoveChartPoint(dots, c, Whole(v));
            sld_is_[static_cast<std::size_t>(c)]->setValue(120 - Whole(v));
            lbl_[static_cast<std::size_t>(c)]->setText(QString::number(Whole(v)));
        }
    } catch (...) {
        SetBusy(false);
        throw;
    }
    SetBusy(false);
    DrawPointMarkers(*chartIS_, line);
    ShadeTargetZone(*chartIS_);
}

void TQuentaScreenBase::LoadTargets() {
    DeviceSession* device = Device();
    // The old lines are cleared even without a session, so the chart then stands empty and does
    // not show stale targets.
    for (const char* name : {"lsComfort", "lsGainRangeTop", "lsMaxOutput", "lsMaxGain"})
        chart_->FindSeries(name)->Clear();
    charts::Series& rangeTop = *chart_->FindSeries("lsComfortRangeTop");
    rangeTop.SetColour(charts::FromBgr(kBandActiveColour));
    if (!device)
        return;
    const int side = Side();
    const auto s = static_cast<std::size_t>(side);
    SessionTargets& targets = device->Targets();
    SetBusy(true);
    // Painting is held back while nine channels of three values change, and has to be turned on
    // again on the error path too, or the screen would stay frozen.
    setUpdatesEnabled(false);
    try {
        for (int c = kFirstTargetChannel; c <= kLastTargetChannel; ++c) {
            const auto i = static_cast<std::size_t>(c);
            Edit();
            // Constraining can change the channel's values, so it comes before the reads below.
            targets.ConstrainTargets(side, c);
            const FittingPrediction& p = targets.Predictions.at(s);
            const std::pair<QuentaPointKind, int> rows[] = {
                {qpMaxOutput, prMaxOutput}, {qpComfort, prComfort}, {qpMaxGain, prMaxGain}};
            for (const auto& [kind, row] : rows) {
                const double v = p[static_cast<std::size_t>(row)][i];
                // The field and the dot take the rounded value and the line the exact one: 64.4 is
                // shown as 64 and drawn at 64.4.
                SetField(kind, c, Whole(v));
                Line(kind).Add(c, v);
                MoveChartPoint(Dots(kind), c, Whole(v));
            }
            chart_->FindSeries("lsGainRangeTop")->Add(c, targets.GainLimits[s][i]);
        }
    } catch (...) {
        setUpdatesEnabled(true);
        SetBusy(false);
        throw;
    }
    setUpdatesEnabled(true);
    SetBusy(false);
    for (QuentaPointKind kind : {qpMaxOutput, qpComfort, qpMaxGain})
        DrawPointMarkers(*chart_, Line(kind));
    ShadeBand(*chart_, rangeTop, *chart_->FindSeries("lsGainRangeTop"), cbGain_->isChecked(),
              cbFitRange_->isChecked());
    chart_->update();
}

// ---------------------------------------------------------------------------------------------
// The record and the boxes

std::int32_t TQuentaScreenBase::Field(QuentaPointKind kind, int channel) const {
    if (kind < qpMaxOutput || kind > qpMaxGain)
        throw std::out_of_range("Range check error");
    return fields_.at(static_cast<std::size_t>(kind - 1)).at(static_cast<std::size_t>(channel));
}

void TQuentaScreenBase::SetField(QuentaPointKind kind, int channel, std::int32_t value) {
    // Channel 0 is refused along with the values past the end, because no edit is made for it.
    // In-situ values have no fields, so that kind is refused too.
    if (kind < qpMaxOutput || kind > qpMaxGain || channel < kFirstTargetChannel ||
        channel > kLastTargetChannel)
        throw std::out_of_range("Range check error");
    const auto k = static_cast<std::size_t>(kind - 1);
    const auto i = static_cast<std::size_t>(channel);
    // The number and its shown text are written together, so Field and the screen cannot disagree.
    fields_[k][i] = value;
    edits_[k][i]->setText(QString::number(value));
}

QCheckBox* TQuentaScreenBase::TargetBox(QuentaPointKind kind, int channel) const {
    if (kind == qpInsitu) {
        if (channel < kFirstInsituChannel || channel > kLastInsituChannel)
            throw std::out_of_range("Range check error");
        return cb_[static_cast<std::size_t>(channel)];
    }
    if (kind < qpMaxOutput || kind > qpMaxGain || channel < kFirstTargetChannel ||
        channel > kLastTargetChannel)
        throw std::out_of_range("Range check error");
    return boxes_[static_cast<std::size_t>(kind - 1)][static_cast<std::size_t>(channel)];
}

QCheckBox* TQuentaScreenBase::AllBox(QuentaPointKind kind) const {
    if (kind == qpInsitu)
        return cb_insituall_;
    return allBoxes_.at(static_cast<std::size_t>(kind - 1));
}

QLineEdit* TQuentaScreenBase::ValueEdit(QuentaPointKind kind, int channel) const {
    return edits_.at(static_cast<std::size_t>(kind - 1)).at(static_cast<std::size_t>(channel));
}

QScrollBar* TQuentaScreenBase::InsituBar(int channel) const {
    // TargetBox is called for its range check: a channel outside 3 to 8 throws there, before the
    // array is read.
    return TargetBox(qpInsitu, channel) ? sld_is_[static_cast<std::size_t>(channel)] : nullptr;
}

QLabel* TQuentaScreenBase::InsituLabel(int channel) const {
    return TargetBox(qpInsitu, channel) ? lbl_[static_cast<std::size_t>(channel)] : nullptr;
}

// Finds the button by the mode number stored in its property; a code that belongs to no button
// gives null.
QRadioButton* TQuentaScreenBase::InputButton(int code) const {
    for (QRadioButton* b : {rb_omni_, rb_dir_, rb_tc_, rb_adm_, rb_mt_})
        if (b->property("inputMode").toInt() == code)
            return b;
    return nullptr;
}

bool TQuentaScreenBase::Ticked(QuentaPointKind kind, int channel) const {
    return TargetBox(kind, channel)->isChecked();
}

void TQuentaScreenBase::SetTicked(QuentaPointKind kind, int channel, bool ticked) {
    // The box's handler runs when its state changes.
    TargetBox(kind, channel)->setChecked(ticked);
}

charts::Series& TQuentaScreenBase::Line(QuentaPointKind kind) const {
    switch (kind) {
    case qpInsitu:
        return *chartIS_->FindSeries("lsComfortIS");
    case qpMaxOutput:
        return *chart_->FindSeries("lsMaxOutput");
    case qpComfort:
        return *chart_->FindSeries("lsComfort");
    default:
        return *chart_->FindSeries("lsMaxGain");
    }
}

// A channel's point in this series means that the channel is selected. The box handlers keep ticks
// and dots in step, except while a point routine does it itself.
charts::Series& TQuentaScreenBase::Dots(QuentaPointKind kind) const {
    switch (kind) {
    case qpInsitu:
        return *chartIS_->FindSeries("lsComfortDotsIS");
    case qpMaxOutput:
        return *chart_->FindSeries("lsMaxOutputDots");
    case qpComfort:
        return *chart_->FindSeries("lsComfortDots");
    default:
        return *chart_->FindSeries("lsMaxGainDots");
    }
}

// ---------------------------------------------------------------------------------------------
// Shared state and the session

DeviceSession* TQuentaScreenBase::Device() const {
    return window_.Device();
}

FittingSession& TQuentaScreenBase::Session() const {
    return window_.Session();
}

// The flag belongs to the session when there is one, so a tone sequence or a load on one side also
// holds back the other side's screen. The local flag serves a screen without a session.
bool TQuentaScreenBase::Busy() const {
    if (DeviceSession* d = Device())
        return d->QuentaScreens.Busy;
    return localBusy_;
}

// This is a plain flag and not a counter: an inner SetBusy(false) ends the hold of an outer caller
// as well. For that reason TargetBoxClick leaves it alone when it is already set.
void TQuentaScreenBase::SetBusy(bool busy) {
    if (DeviceSession* d = Device())
        d->QuentaScreens.Busy = busy;
    localBusy_ = busy;
    SdkScreensUpdating() = busy;
}

// The window's side-wide commands act on the selected side, so handlers call this before they
// touch anything. Without a main window it does nothing.
void TQuentaScreenBase::SelectSide() {
    if (!Main())
        return;
    if (Side() == kSideRight)
        Main()->btn_RClick();
    else if (Side() == kSideLeft)
        Main()->btn_LClick();
}

void TQuentaScreenBase::SessionChanged() {
    if (Main())
        Main()->SetSessionChanged();
}

void TQuentaScreenBase::ShowError(const std::string& text) {
    if (DeviceSession* d = Device())
        d->Dialogs().Show(text, mtCustom, mbSetOK);
    else
        ShowMessageDlg(text, mtCustom, mbSetOK);
}

// Wraps the slots because Qt does not support exceptions that pass through its signal delivery.
// The template's body stands in this file, so other files cannot use it as it is.
template <class F>
void TQuentaScreenBase::Guarded(F&& f) {
    // What a handler raises is shown by its text, as the program's default handling does.
    try {
        f();
    } catch (const std::exception& e) {
        std::string text = e.what();
        // A com::Error without a description of its own takes the text from the COM error info; if
        // that is empty as well, a general sentence is shown.
        if (const auto* error = dynamic_cast<const com::Error*>(&e);
            error && error->description().empty())
            text = com::TakeErrorDescription();
        ShowError(text.empty() ? "Operation failed." : text);
    }
}

// Copies the active memory's stored profile into the live one and then sets the mute again. With
// profileOnlyWithDevice a side without a device is left alone; otherwise the mute is set for it
// all the same.
void TQuentaScreenBase::LiveWrite(bool profileOnlyWithDevice) {
    DeviceSession* device = Device();
    if (!device)
        return;
    const int side = Side();
    const auto s = static_cast<std::size_t>(side);
    const bool hasDevice = Program().DeviceKind[s] > 0;
    if (profileOnlyWithDevice && !hasDevice)
        return;
    if (hasDevice) {
        IDevice* sdk = device->Sdk().Device(side);
        if (!sdk)
            throw std::runtime_error("The side has no device.");
        ComPtr<IProfileList> profiles;
        ComPtr<IProfile> stored;
        ComPtr<IProfile> live;
        com::ThrowIfFailed(sdk->get_Profiles(profiles.put()));
        com::ThrowIfFailed(profiles->get_Items(Program().ActiveMemory[s], stored.put()));
        com::ThrowIfFailed(sdk->get_LiveProfile(live.put()));
        // The direction is stored to live, so changes made to the memory's modules have to be in
        // place before LiveWrite is called.
        com::ThrowIfFailed(stored->AssignTo(live.get()));
    }
    device->SetQuentaMute(side, window_.Session().MuteState[s] != 0);
}

// Renews the prediction and the fields but not the chart lines; callers that need those redrawn
// call LoadValues(1) afterwards.
void TQuentaScreenBase::PredictTargets() {
    DeviceSession* device = Device();
    if (!device)
        return;
    device->Prediction().PredictFitting(Side());
    PredictionToTargetFields(*device, *this, Side());
}

// ---------------------------------------------------------------------------------------------
// The targets page

void TQuentaScreenBase::EditColours(QuentaPointKind kind, int channel, bool ticked) {
    QLineEdit* edit = edits_[static_cast<std::size_t>(kind - 1)][static_cast<std::size_t>(channel)];
    const QColor colour = KindColour(kind);
    QPalette p = edit->palette();
    // A ticked value is shown in white on its kind's colour, an unticked one in that colour on
    // grey.
    p.setColor(QPalette::Base, ticked ? colour : charts::FromBgr(kUntickedEditColour));
    p.setColor(QPalette::Text, ticked ? QColor(Qt::white) : colour);
    edit->setPalette(p);
}

void TQuentaScreenBase::UpdateStepButtons() {
    bool any = false;
    for (QuentaPointKind kind : {qpMaxOutput, qpComfort, qpMaxGain}) {
        bool ticked = false;
        for (int c = kFirstTargetChannel; c <= kLastTargetChannel; ++c)
            ticked = ticked || Ticked(kind, c);
        // Kinds 1, 2 and 3 give the up buttons 3, 5 and 7, with the down button one higher.
        // Buttons 1 and 2 move every kind and need a tick in any of them.
        const int up = 2 * kind + 1;
        steps_[static_cast<std::size_t>(up)]->setEnabled(ticked);
        steps_[static_cast<std::size_t>(up + 1)]->setEnabled(ticked);
        any = any || ticked;
    }
    steps_[1]->setEnabled(any);
    steps_[2]->setEnabled(any);
}

void TQuentaScreenBase::TargetBoxClick(QuentaPointKind kind, int channel) {
    const bool ticked = Ticked(kind, channel);
    EditColours(kind, channel, ticked);
    DeviceSession* device = Device();
    charts::Series& dots = Dots(kind);
    // A point routine that ticks the box keeps the dots itself.
    if (!device || !device->QuentaScreens.PointSelecting) {
        const int at = dots.IndexOfX(channel);
        // The dot starts at the field's value, which is the rounded one, and a channel that
        // already has a dot does not get a second.
        if (ticked && at < 0)
            dots.Add(channel, Field(kind, channel));
        else if (!ticked && at >= 0)
            dots.Delete(at);
    }
    // While busy the change comes from AllBoxClick or another routine in code, which looks after
    // the all-boxes itself.
    if (!Busy()) {
        int n = 0;
        for (int c = kFirstTargetChannel; c <= kLastTargetChannel; ++c)
            n += Ticked(kind, c) ? 1 : 0;
        SetBusy(true);
        // The channels start at 1, so the last channel's number is also their count: nine ticks
        // equal 9. The busy flag keeps the two setChecked calls from running AllBoxClick and
        // cfitallClick.
        AllBox(kind)->setChecked(n == kLastTargetChannel);
        cfitall_->setChecked(allBoxes_[0]->isChecked() && allBoxes_[1]->isChecked() &&
                             allBoxes_[2]->isChecked());
        SetBusy(false);
    }
    UpdateStepButtons();
}

void TQuentaScreenBase::AllBoxClick(QuentaPointKind kind) {
    if (Busy())
        return;
    // Under the busy flag each box's handler still updates its colours and dot but does not touch
    // the all-boxes, which would otherwise change halfway through the loop.
    SetBusy(true);
    try {
        const bool ticked = AllBox(kind)->isChecked();
        for (int c = kFirstTargetChannel; c <= kLastTargetChannel; ++c)
            TargetBox(kind, c)->setChecked(ticked);
        // Left out while cfitallClick runs. After its first box the other two would still be
        // unticked, so cfitall_ would be unticked here, and the loop there, which reads it on each
        // pass, would untick the rest.
        if (!allBoxesSetting_)
            cfitall_->setChecked(allBoxes_[0]->isChecked() && allBoxes_[1]->isChecked() &&
                                 allBoxes_[2]->isChecked());
    } catch (...) {
        SetBusy(false);
        throw;
    }
    SetBusy(false);
    UpdateStepButtons();
}

void TQuentaScreenBase::cfitallClick() {
    if (Busy())
        return;
    // The busy flag cannot be used for this, because AllBoxClick returns while it is set and the
    // boxes of the channels would not follow.
    allBoxesSetting_ = true;
    try {
        for (QCheckBox* all : allBoxes_)
            all->setChecked(cfitall_->isChecked());
    } catch (...) {
        allBoxesSetting_ = false;
        throw;
    }
    allBoxesSetting_ = false;
}

void TQuentaScreenBase::ValueEditClick(QuentaPointKind kind, int channel) {
    QCheckBox* box = TargetBox(kind, channel);
    box->setChecked(!box->isChecked());
    // The value itself takes no focus, so the focus goes to the box and the keyboard can toggle it
    // from there.
    box->setFocus();
}

// Only notes the button and the time. The press itself makes no step; the first one falls due when
// a full interval has passed.
void TQuentaScreenBase::btn_MouseDown(int tag) {
    heldTag_ = tag;
    heldSince_ = timing::now();
    stepsDone_ = 0;
    timer1_->start();
}

void TQuentaScreenBase::Timer1Timer() {
    // btns_MouseUp calls this directly as well, so it checks for itself that a button is held.
    if (!timer1_->isActive() || heldTag_ == 0)
        return;
    DeviceSession* device = Device();
    // The steps are counted on the program's clock: one per interval since the press.
    const auto due =
        static_cast<int>((timing::now() - heldSince_) / std::chrono::milliseconds(kStepIntervalMs));
    const int side = Side();
    const int step = heldTag_ > 0 ? 1 : -1;
    const int which = std::abs(heldTag_);
    // Makes up for late timer events: if 3.4 intervals have passed and one step is done, due is 3
    // and two more are made. The speed therefore does not depend on how busy the program is.
    while (stepsDone_ < due) {
        // Counted before the work is done, so a step that fails is not tried again at the next
        // tick.
        ++stepsDone_;
        if (!device)
            continue;
        SetBusy(true);
        try {
            // The size of the tag picks the kind and its sign the direction: -2 lowers comfort by
            // one, and 4 raises the three kinds in turn.
            if (which == 1 || which == 4)
                DragMaxOutputTarget(*device, side, step, *this, Dots(qpMaxOutput),
                                    Line(qpMaxOutput));
            if (which == 2 || which == 4)
                DragComfortTarget(*device, side, step, *this, Dots(qpMaxGain), Line(qpMaxGain),
                                  Dots(qpComfort), Line(qpComfort), Dots(qpMaxOutput),
                                  Line(qpMaxOutput));
            if (which == 3 || which == 4)
                DragMaxGainTarget(*device, side, step, *this, Dots(qpMaxGain), Line(qpMaxGain));
        } catch (...) {
            SetBusy(false);
            throw;
        }
        SetBusy(false);
    }
}

void TQuentaScreenBase::btns_MouseUp() {
    // A release without a running repeat has nothing to finish, and so writes nothing and adds no
    // undo step.
    if (!timer1_->isActive())
        return;
    // The steps due until the release are made first; the repeat ends also when a step fails.
    struct StopAtEnd {
        QTimer* timer;
        ~StopAtEnd() { timer->stop(); }
    } stop{timer1_};
    Timer1Timer();
    timer1_->stop();
    heldTag_ = 0;
    DeviceSession* device = Device();
    if (!device)
        return;
    // The parameters, the live profile and the undo snapshot are handled once at the release and
    // not at each step, so a whole held press is undone as one change.
    device->Prediction().PredictionToParameters(Side());
    LiveWrite(false);
    device->PushUndoSnapshot(Side());
}

// ---------------------------------------------------------------------------------------------
// The inputs page

void TQuentaScreenBase::sldNRValueChange() {
    ProgramState& state = Program();
    const int side = Side();
    const auto s = static_cast<std::size_t>(side);
    const int level = sldNR_->value();
    const int memory = state.ActiveMemory[s];
    // The level is stored even when busy or without a device; the steps after that need a user's
    // change and a connected side.
    state.WorkingParameters[s].at(static_cast<std::size_t>(memory))[kNoiseReductionSlot] = level;
    lbl_nr_->setText(QString::fromStdString(nrNames_.at(static_cast<std::size_t>(level))));
    if (Busy())
        return;
    SessionChanged();
    DeviceSession* device = Device();
    if (!device || state.DeviceKind[s] <= 0)
        return;
    // A null module means that there is nothing to set for this memory; the level stays in the
    // working parameters.
    IQuentaINRModule* inr = device->Sdk().InrModule(side, memory);
    if (!inr)
        return;
    const NoiseReductionSettings& settings = device->QuentaScreens.NoiseReduction;
    if (level == 0) {
        com::ThrowIfFailed(inr->put_Enabled(VARIANT_FALSE));
    } else {
        // Level 0 is off and has no settings of its own, so level 1 uses entry 0 and level 3 entry
        // 2.
        const auto l = static_cast<std::size_t>(level - 1);
        com::ThrowIfFailed(inr->put_Enabled(VARIANT_TRUE));
        com::ThrowIfFailed(inr->put_KneePoint(settings.KneePoint[l]));
        com::ThrowIfFailed(inr->put_CompRatio(static_cast<float>(settings.CompRatio[l])));
    }
    VARIANT_BOOL enabled = VARIANT_FALSE;
    // The state is read back from the module, and attack and release are written only if it
    // reports itself enabled.
    com::ThrowIfFailed(inr->get_Enabled(&enabled));
    if (enabled != VARIANT_FALSE) {
        com::ThrowIfFailed(inr->put_Attack(settings.Attack));
        com::ThrowIfFailed(inr->put_Release(settings.Release));
    }
    LiveWrite(true);
}

void TQuentaScreenBase::cbFBCClick() {
    ProgramState& state = Program();
    const int side = Side();
    const auto s = static_cast<std::size_t>(side);
    const int memory = state.ActiveMemory[s];
    const bool on = cbfbc_->isChecked();
    state.WorkingParameters[s].at(static_cast<std::size_t>(memory))[kFeedbackSlot] = on ? 1 : 0;
    DeviceSession* device = Device();
    if (device && state.DeviceKind[s] > 0) {
        // COM's true is VARIANT_TRUE, which is -1, so the bool is converted explicitly.
        const VARIANT_BOOL value = on ? VARIANT_TRUE : VARIANT_FALSE;
        // The two modules are looked up separately and each is set when it is there, so one of
        // them missing does not stop the other.
        if (IQuentaFBCModule* fbc = device->Sdk().FbcModule(side, memory))
            com::ThrowIfFailed(fbc->put_Enabled(value));
        if (IQuentaAFSModule* afs = device->Sdk().AfsModule(side, memory))
            com::ThrowIfFailed(afs->put_Enabled(value));
        LiveWrite(true);
    }
    SessionChanged();
}

void TQuentaScreenBase::rb_inputClick(int code) {
    ProgramState& state = Program();
    const auto s = static_cast<std::size_t>(Side());
    // The reference points into the active memory's row, so the assignment below stores the mode.
    // This handler writes nothing to the device.
    std::int32_t& mode = state.WorkingParameters[s].at(
        static_cast<std::size_t>(state.ActiveMemory[s]))[kInputModeSlot];
    mode = code;
    // The extra controls follow the mode: directional shows the polar button alone, and omni hides
    // the three of them.
    btn_polar_->setVisible(mode == kDirectional || mode == kAdaptive);
    pnl_mtm_->setVisible(mode == kOmniTelecoil);
    cb_autosw_->setVisible(mode == kTelecoil || mode == kOmniTelecoil);
}

// ---------------------------------------------------------------------------------------------
// Autofit and the head row

void TQuentaScreenBase::Autofit() {
    DeviceSession* device = Device();
    bool insitu = false;
    // The monaural screen shows the in-situ page and the targets side by side, so a menu item
    // decides which is fitted; if it is not found, the targets are. The binaural screen goes by
    // the page in front.
    if (monaural_) {
        if (Main() && Main()->Window())
            if (auto* item = Main()->Window()->findChild<QAction*>("mnu_insituaf"))
                insitu = item->isChecked();
    } else {
        insitu = pg_ctrl_->currentWidget() == tbcomfortsIS_;
    }
    if (device) {
        const int side = Side();
        if (!insitu) {
            PredictTargets();
            LoadValues(1);
            device->Prediction().PredictionToParameters(side);
            // The module is set before LiveWrite, which copies the stored profile into the live
            // one.
            TargetsToQuentaModule(*device, side);
            LiveWrite(false);
        } else {
            device->Prediction().PredictInsitu(side);
            LoadValues(0);
            UpdateStimulusButtons();
            device->Prediction().ApplyOpenVentToInsitu(side);
        }
    }
    SessionChanged();
}

// The number depends on the form: 0 is the in-situ page on a binaural screen and the targets page
// on a monaural one.
int TQuentaScreenBase::ShownPage() const {
    return pg_ctrl_->currentIndex();
}

void TQuentaScreenBase::lu_autofittoCloseUp(int index) {
    if (index < 0 || index >= static_cast<int>(itemCodes_.size()))
        return;
    ProgramState& state = Program();
    const auto s = static_cast<std::size_t>(Side());
    std::int32_t& slot = state.WorkingParameters[s].at(
        static_cast<std::size_t>(state.ActiveMemory[s]))[kAutofitToSlot];
    const std::int32_t old = slot;
    slot = itemCodes_[static_cast<std::size_t>(index)];
    // Steps the rows to the one chosen, so that their position agrees with the list; the end check
    // stops it if there are fewer rows than list entries.
    if (items_) {
        items_->First();
        for (int i = 0; i < index && !items_->Eof(); ++i)
            items_->Next();
    }
    // Choosing the entry that is already set does not start another autofit, which would replace
    // values edited since.
    if (slot != old)
        window_.AutofitSide();
    ShowError("In Progress");
}

void TQuentaScreenBase::AMouseDown() {
    SelectSide();
    SessionChanged();
}

bool TQuentaScreenBase::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    const bool press = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick;
    if (watched == chart_ || watched == chartIS_) {
        // The wheel is swallowed so that it cannot act on the charts, and mouse moves are
        // swallowed while busy. Other events go on to the chart.
        if (type == QEvent::Wheel)
            return true;
        if (type == QEvent::MouseMove && Busy())
            return true;
        if (press && !monaural_)
            AMouseDown();
        return false;
    }
    if (auto* bar = qobject_cast<QScrollBar*>(watched);
        bar && (bar == sld_insituAll_ ||
                std::find(sld_is_.begin(), sld_is_.end(), bar) != sld_is_.end())) {
        // A press on any part of a bar starts an in-situ move, its release ends it.
        if (type == QEvent::MouseButtonPress) {
            if (bar == sld_insituAll_) {
                Guarded([this] { sld_insituAllMouseDown(); });
            } else {
                // The bars are stored at their channel's index, so the position found in the array
                // is the channel number.
                const int c = static_cast<int>(std::find(sld_is_.begin(), sld_is_.end(), bar) -
                                               sld_is_.begin());
                Guarded([this, c] { sld_isMouseDown(c); });
            }
        } else if (type == QEvent::MouseButtonRelease) {
            Guarded([this] { sld_insituMouseUp(); });
        }
        // The event is passed on, not consumed, so the bar still moves after the press has been
        // handled.
        return TDeviceScreen::eventFilter(watched, event);
    }
    // A press, a key (Ctrl+Tab, Ctrl+PgDown) or the wheel would change the page.
    if (!monaural_ && (watched == pg_ctrl_->tabBar() || watched == pg_ctrl_) &&
        (press || type == QEvent::KeyPress || type == QEvent::Wheel) && !pg_ctrlChanging())
        return true;
    if (!press)
        return TDeviceScreen::eventFilter(watched, event);
    for (QuentaPointKind kind : {qpMaxOutput, qpComfort, qpMaxGain})
        for (int c = kFirstTargetChannel; c <= kLastTargetChannel; ++c)
            if (watched == ValueEdit(kind, c)) {
                Guarded([this, kind, c] { ValueEditClick(kind, c); });
                // The press is consumed here, as the edit has no use for it.
                return true;
            }
    if (!monaural_)
        AMouseDown();
    // Labels without the property give a null object here, and nothing is toggled.
    if (auto* label = qobject_cast<QLabel*>(watched))
        if (auto* box = qobject_cast<QCheckBox*>(label->property("toggles").value<QObject*>()))
            box->setChecked(!box->isChecked());
    return TDeviceScreen::eventFilter(watched, event);
}

void TQuentaScreenBase::ChartPressed(charts::Chart& chart, QPointF pixel) {
    DeviceSession* device = Device();
    if (!device || Busy())
        return;
    // A press that hits no point leaves the selection as it is.
    const charts::Chart::PointHit hit = chart.HitTest(pixel);
    if (!hit.Of)
        return;
    // The series hit is recognised by its address: a point of a line is selected and a dot, being
    // a selected point, is deselected. Hits on the other series, such as the range tops, are
    // ignored.
    for (QuentaPointKind kind : {qpInsitu, qpMaxOutput, qpComfort, qpMaxGain}) {
        if (hit.Of == &Line(kind)) {
            SelectTargetPoint(*device, Line(kind), Dots(kind), *this, kind, hit.Point);
            return;
        }
        if (hit.Of == &Dots(kind)) {
            DeselectTargetPoint(*device, Dots(kind), *this, kind, hit.Point);
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The two screens

TfQuenta::TfQuenta(int side, TFittingFrm& window) : TQuentaScreenBase(side, window, false) {
    // A press on the screen's panel or pages selects the side.
    for (QWidget* w : findChildren<QWidget*>())
        if (qobject_cast<QFrame*>(w) || qobject_cast<QTabWidget*>(w) || qobject_cast<QLabel*>(w) ||
            qobject_cast<QGroupBox*>(w))
            w->installEventFilter(this);
    // So do the controls of the inputs and beeps pages, the in-situ boxes and the autofit-to
    // lookup, which take the press themselves: the input mode flags no change of its own.
    for (const char* page : {"tb_inputs", "tb_beeps"})
        for (QWidget* w : findChild<QWidget*>(page)->findChildren<QWidget*>())
            w->installEventFilter(this);
    for (QCheckBox* b : findChild<QWidget*>("tbcomfortsIS")->findChildren<QCheckBox*>())
        b->installEventFilter(this);
    // Some widgets are reached by more than one of these loops. Installing the same filter object
    // again does not make it run twice, so a press is still handled once.
    findChild<QComboBox*>("lu_autofitto")->installEventFilter(this);
}

void TfQuenta::ShowMemoryButtons() {
    const int side = Side();
    if (side != kSideLeft && side != kSideRight)
        return;
    const std::int32_t highest =
        Program().WorkingParameters[static_cast<std::size_t>(side)][0][kHighestActiveSlot];
    // Starts at 1, so the first memory's button is left as it is. A highest index of 2 shows
    // buttons 1 and 2 and hides 3.
    for (int m = 1; m < kMemories; ++m)
        findChild<QRadioButton*>(QString("rb_mem%1").arg(m))->setVisible(highest >= m);
}

TfQuentaMon::TfQuentaMon(int side, TFittingFrm& window) : TQuentaScreenBase(side, window, true) {}

namespace {

// A side whose prediction cannot be made (the library missing) still gets its screen; the
// error is shown.
void SetUpSide(TQuentaScreenBase& screen, int side) {
    try {
        screen.InitSide(side);
    } catch (const std::exception& e) {
        // The session is a DeviceSession only when there is device access; otherwise the cast
        // gives null and the plain message dialog is used.
        if (DeviceSession* d = dynamic_cast<DeviceSession*>(&screen.Session()))
            d->Dialogs().Show(e.what(), mtCustom, mbSetOK);
        else
            ShowMessageDlg(e.what(), mtCustom, mbSetOK);
    }
}

} // namespace

TDeviceScreen* CreateQuentaScreen(int side, TFittingFrm& window) {
    // Set before the constructor, so handlers that fire while the screen is built find the program
    // loading; FormShow clears it.
    Program().ScreenLoading = true;
    auto* screen = new TfQuenta(side, window);
    // Hidden before the side is set up, so the screen does not appear with unfinished contents.
    screen->hide();
    SetUpSide(*screen, side);
    return screen;
}

TDeviceScreen* CreateQuentaMonScreen(int side, TFittingFrm& window) {
    Program().ScreenLoading = true;
    auto* screen = new TfQuentaMon(side, window);
    // As in CreateQuentaScreen, the screen is returned even when the setup failed, so the caller
    // gets one in either case.
    screen->hide();
    SetUpSide(*screen, side);
    return screen;
}

} // namespace corvane
