/*
 * Lets the user pick a complaint from a tree and turns it into shifted targets and a refit of one
 * side. The constructor fixes that side and notes its parameters and undo position; the first show
 * fills the tree from the data module's tables. A selected node that carries data enables apply,
 * which runs ApplyNode: starting targets, table shifts, parameter deltas, then the refit. The undo
 * button goes off at the noted position, while cancel puts the noted parameters back into session
 * and product. Calls into the fitting window may be empty, so each is tested before use.
 */
#include "fitting_advisor.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>

#include "datamodule.h"
#include "device_session.h"
#include "localise.h"
#include "ui/messagedlg.h"
#include "utilities.h"

namespace corvane {

namespace {

// Item data role of the three codes (category, item, detail). Nodes that merely group others have
// nothing under it, which is how NodeData tells them apart.
constexpr int kNodeRole = Qt::UserRole + 1;
// Curves are sampled at exact frequencies; this only absorbs the noise of the octave maths.
constexpr double kPointTolerance = 1e-4;

// Set as the constructor's last step and reset by the destructor; the dialog does not belong to
// this pointer.
Tfitwiz* openAdvisor = nullptr;

// Red sits in the lowest byte, the reverse of Qt's own packing: 0x0000FF gives pure red, 0xFF0000
// pure blue.
QColor FromBgr(std::int32_t bgr) {
    return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}

QToolButton* SpeedButton(QWidget* parent, const char* name, int tag) {
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setProperty("tag", tag);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    b->setMinimumWidth(72);
    return b;
}

// The row a target code shifts: 40, 65 and 90 dB input, or on a Quenta side (100-102)
// maximum output, comfort and maximum gain.
int TargetRow(std::int32_t code) {
    switch (code) {
    case 40:
    case 100:
        return 0;
    case 65:
    case 101:
        return 1;
    case 90:
    case 102:
        return 2;
    // ApplyNode reads a whole span of codes, 40 to 90 for instance, so a row with a code in
    // between can turn up; -1 makes it skip that row.
    default:
        return -1;
    }
}

} // namespace

// Index j here is also column j of the gain targets and of the shift table's fields c0, c1 and so
// on, so order and length must stay in step with those.
std::array<double, kTargetPoints> AdvisorGridHz(int circuit) {
    if (circuit == kSonnikCircuit)
        return {200, 250, 500, 749, 1000, 1498, 2000, 2997, 4000, 5993, 8000};
    std::array<double, kTargetPoints> hz{};
    for (int j = 0; j < kTargetPoints; ++j)
        hz[j] = kAudiogramHz[j];
    return hz;
}

std::optional<double> PointAt(const std::vector<std::pair<double, double>>& series, double x) {
    std::optional<double> y;
    double best = kPointTolerance;
    for (const auto& [px, py] : series) {
        const double d = std::abs(px - x);
        // The limit shrinks to each hit's distance, so the nearest point wins, and the later one
        // on a tie. With points 0.00005 and 0.00001 away the second is taken. A point whose y is
        // not finite is passed over.
        if (d <= best && std::isfinite(py)) {
            best = d;
            y = py;
        }
    }
    return y;
}

// The side is settled once, here; a CurrentSide that is not a real side falls back to the left.
// The rest of the dialog uses side_, even if CurrentSide changes later.
Tfitwiz::Tfitwiz(DeviceSession& session, AdvisorCalls calls, QWidget* parent, ProgramState& state)
    : QDialog(parent), session_(session), calls_(std::move(calls)), state_(state),
      side_(state.CurrentSide < kSides ? state.CurrentSide : kSideLeft) {
    setObjectName("fitwiz");
    // Closing deletes the dialog, so it must be created with new and not be touched after it has
    // closed.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);
    resize(360, 440);

    auto* layout = new QVBoxLayout(this);
    lbl_top = new QLabel(this);
    lbl_top->setObjectName("lbl_top");
    layout->addWidget(lbl_top);
    auto* buttons = new QHBoxLayout;
    btn_expand = SpeedButton(this, "btn_expand", 18);
    btn_collapse = SpeedButton(this, "btn_collapse", 19);
    btn_apply = SpeedButton(this, "btn_apply", 188);
    btn_undo = SpeedButton(this, "btn_undo", 205);
    btn_cancel = SpeedButton(this, "btn_cancel", 191);
    for (QToolButton* b : {btn_expand, btn_collapse, btn_apply, btn_undo, btn_cancel})
        buttons->addWidget(b);
    buttons->addStretch();
    layout->addLayout(buttons);
    tv_ = new QTreeWidget(this);
    tv_->setObjectName("tv_");
    tv_->setProperty("skin", "EDIT");
    tv_->setHeaderHidden(true);
    tv_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(tv_, 1);
    btn_close = new QPushButton(this);
    btn_close->setObjectName("btn_close");
    btn_close->setProperty("tag", 199);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(btn_close);
    layout->addLayout(bottom);

    btn_apply->setEnabled(false);
    btn_undo->setEnabled(false);

    // Creation: captions, the side's skin, where each side's undo history stands, and the
    // memory the cancel returns to.
    TranslateControls(this);
    setWindowTitle(QString::fromStdString(LabelText(198)));
    lbl_top->setText(QString::fromStdString(LabelText(static_cast<std::uint16_t>(203 + side_))));
    if (calls_.ApplySideSkin)
        calls_.ApplySideSkin(this, side_);
    // The selection on the side's chart colour.
    const QColor selection = FromBgr(state_.SideMainColour[side_]);
    // The text colour follows the background's lightness: a selection colour of lightness 200 gets
    // black text, one of 100 gets white.
    tv_->setStyleSheet(QString("QTreeWidget::item:selected { background: %1; color: %2; }")
                           .arg(selection.name(), selection.lightness() > 140 ? "black" : "white"));
    // Taken before any fit can run, since these positions are the floor for undo and the point
    // cancel returns to. Any set number other than 1 counts as set 0.
    for (int s = 0; s < kSides; ++s) {
        startSet_[s] = state_.ActiveSettingSet[s] == 1 ? 1 : 0;
        startUndo_[s] = session_.Undo().Position(s, state_.ActiveMemory[s], startSet_[s]);
    }
    // Just the active memory is copied. Cancel looks the copy up by the memory active at that
    // time, so the active memory must stay the same while the dialog is open.
    const int m = std::clamp<int>(state_.ActiveMemory[side_], 0, kMemories - 1);
    startCopy_[side_][m] = state_.WorkingParameters[side_][m];

    connect(btn_expand, &QToolButton::clicked, this, [this] { btn_expandClick(); });
    connect(btn_collapse, &QToolButton::clicked, this, [this] { btn_collapseClick(); });
    connect(btn_apply, &QToolButton::clicked, this, [this] { btn_applyClick(); });
    connect(btn_undo, &QToolButton::clicked, this, [this] { btn_undoClick(); });
    connect(btn_cancel, &QToolButton::clicked, this, [this] { btn_cancelClick(); });
    connect(btn_close, &QPushButton::clicked, this, [this] { accept(); });
    connect(tv_, &QTreeWidget::itemSelectionChanged, this, [this] { tv_Click(); });
    // A fold that hides the selection takes it over, as the collapse button does.
    connect(tv_, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* folded) {
        // Climbs from the current node towards the root; if the folded node is among its
        // ancestors, the selection moves there. A current node outside the fold, or the folded
        // node itself, stays as it is.
        for (QTreeWidgetItem* n = tv_->currentItem(); n; n = n->parent())
            if (n->parent() == folded) {
                tv_->setCurrentItem(folded);
                break;
            }
        ApplyBySelection();
    });
    connect(tv_, &QTreeWidget::itemDoubleClicked, this, [this] {
        // A double click on a grouping node folds or unfolds it, so the button's state decides
        // whether the click also applies.
        if (btn_apply->isEnabled())
            btn_applyClick();
    });
    openAdvisor = this;
}

Tfitwiz::~Tfitwiz() {
    // The test keeps a dialog that is being destroyed from clearing the pointer of another one
    // opened after it.
    if (openAdvisor == this)
        openAdvisor = nullptr;
}

Tfitwiz* Tfitwiz::Current() {
    return openAdvisor;
}

void Tfitwiz::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Later show events, such as after a restore, must not rebuild the tree, which would lose the
    // selection and the open branches.
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

// Fills the tree by three nested table ranges: categories, their problems, and the problems'
// details. Setting shown_ here too means a direct call ahead of the first show is not repeated by
// showEvent.
void Tfitwiz::FormShow() {
    shown_ = true;
    tv_->clear();
    Tdm* dm = Tdm::Instance();
    if (!dm)
        return;
    const std::int32_t set = state_.DataSetNumber;
    const std::int32_t lang = state_.LanguageCode;
    dataset::Dataset& cats = dm->fitwizcat_;
    dataset::Dataset& items = dm->fwitem_;
    dataset::Dataset& details = dm->fwitmdetail_;
    auto store = [](QTreeWidgetItem* node, const TAdvisorNodeData& d) {
        node->setData(0, kNodeRole, QVariant::fromValue(QList<int>{d.Category, d.Item, d.Detail}));
    };
    auto text = [](dataset::Dataset& ds) {
        return QString::fromStdString(ds.FieldByName("Name").AsString());
    };
    // SetRange matches its values to these index fields in order, so the two must agree; the index
    // also sets the order of the nodes in the tree.
    cats.SetIndexFieldNames("clientidno;lang_code;code");
    items.SetIndexFieldNames("clientidno;lang_code;catcode;itemcode");
    details.SetIndexFieldNames("clientidno;lang_code;catcode;itemcode;detailcode");
    cats.SetRange({set, lang}, {set, lang});
    for (cats.First(); !cats.Eof(); cats.Next()) {
        const std::int32_t cat = cats.FieldByName("Code").AsInteger();
        auto* root = new QTreeWidgetItem(tv_, QStringList{text(cats)});
        items.SetRange({set, lang, cat}, {set, lang, cat});
        // Data goes on leaves alone. A category 7 without problems is itself a leaf and stores {7,
        // -1, -1}; with problems it stores nothing and cannot be applied.
        if (items.IsEmpty())
            store(root, {cat, -1, -1});
        for (items.First(); !items.Eof(); items.Next()) {
            const std::int32_t item = items.FieldByName("ItemCode").AsInteger();
            auto* problem = new QTreeWidgetItem(root, QStringList{text(items)});
            details.SetRange({set, lang, cat, item}, {set, lang, cat, item});
            if (details.IsEmpty())
                store(problem, {cat, item, -1});
            for (details.First(); !details.Eof(); details.Next())
                store(new QTreeWidgetItem(problem, QStringList{text(details)}),
                      {cat, item, details.FieldByName("detailcode").AsInteger()});
            // The tables are the data module's own, so each range is lifted after use; otherwise
            // other readers would see just the rows of the last problem.
            details.CancelRange();
        }
        items.CancelRange();
    }
    cats.CancelRange();
    tv_->setFocus();
}

std::optional<TAdvisorNodeData> Tfitwiz::NodeData(const QTreeWidgetItem* node) {
    if (!node)
        return std::nullopt;
    const QVariant v = node->data(0, kNodeRole);
    if (!v.isValid())
        return std::nullopt;
    const QList<int> d = v.value<QList<int>>();
    if (d.size() != 3)
        return std::nullopt;
    return TAdvisorNodeData{d[0], d[1], d[2]};
}

// Qt keeps a current item even when its selection is cleared, and apply works on the current one,
// hence both tests. An empty tree stops at the first test, before the null item is used.
void Tfitwiz::ApplyBySelection() {
    btn_apply->setEnabled(NodeData(tv_->currentItem()).has_value() &&
                          tv_->currentItem()->isSelected());
}

void Tfitwiz::tv_Click() {
    ApplyBySelection();
}

void Tfitwiz::btn_expandClick() {
    tv_->expandAll();
}

void Tfitwiz::btn_collapseClick() {
    tv_->collapseAll();
    // The view keeps a selection it hides; the selection moves up to what is left visible,
    // so apply can never reach a problem out of sight.
    if (QTreeWidgetItem* node = tv_->currentItem(); node && node->parent()) {
        // Goes right up to the category, because with everything folded no lower node is visible.
        while (node->parent())
            node = node->parent();
        tv_->setCurrentItem(node);
    }
    ApplyBySelection();
}

void Tfitwiz::btn_applyClick() {
    const std::optional<TAdvisorNodeData> node = NodeData(tv_->currentItem());
    if (!node)
        return;
    ApplyNode(*node);
}

// Runs in a fixed order, as the refit reads what the earlier steps leave behind. Off a Quenta side
// the gain targets carry the shift for this one fit and are then restored; on a Quenta side the
// prediction keeps it.
void Tfitwiz::ApplyNode(const TAdvisorNodeData& node) {
    const int s = side_;
    const int c = session_.Circuit(s);
    SessionTargets& targets = session_.Targets();
    TargetRows& gain = targets.GainTargets[s];
    const bool quenta = c == kSdkCircuit;
    const TargetRows backup = gain;

    // 1. Where the targets start: the prediction of a Quenta side, else the response curves
    // now shown, point by point; a point the curve does not reach keeps its target.
    if (quenta) {
        const FittingPrediction& p = targets.Predictions[s];
        // Rows 0, 1 and 2 are filled in the order TargetRow gives codes 100, 101 and 102. Values
        // are rounded to whole numbers before the shift is added.
        for (int i = 0; i < kPredictionChannels; ++i) {
            gain[0][i] = std::nearbyint(p[prMaxOutput][i]);
            gain[1][i] = std::nearbyint(p[prComfort][i]);
            gain[2][i] = std::nearbyint(p[prMaxGain][i]);
        }
    } else if (calls_.ResponseSeries) {
        const std::array<double, kTargetPoints> hz = AdvisorGridHz(c);
        for (int r = 0; r < kTargetRows; ++r) {
            const std::vector<std::pair<double, double>> series = calls_.ResponseSeries(s, r);
            for (int j = 0; j < kTargetPoints; ++j)
                if (const std::optional<double> y = PointAt(series, FreqToOctave(hz[j])))
                    gain[r][j] = *y;
        }
    }

    // 2. The problem's target shifts.
    session_.Devices().FitRequested = false;
    Tdm* dm = Tdm::Instance();
    const std::int32_t set = state_.DataSetNumber;
    if (dm) {
        dataset::Dataset& shifts = dm->fwtargmod_;
        shifts.SetIndexFieldNames("clientidno;catcode;itemcode;detailcode;targetcode");
        const std::int32_t low = quenta ? 100 : 40;
        const std::int32_t high = quenta ? 102 : 90;
        shifts.SetRange({set, node.Category, node.Item, node.Detail, low},
                        {set, node.Category, node.Item, node.Detail, high});
        for (shifts.First(); !shifts.Eof(); shifts.Next()) {
            const int r = TargetRow(shifts.FieldByName("targetcode").AsInteger());
            if (r < 0)
                continue;
            // Shifts add to the starting value: code 65 with -2 in c3 takes gain[1][3] from 30 to
            // 28 and asks for a fit.
            for (int j = 0; j < kTargetPoints; ++j) {
                const double v = shifts.FieldByName("c" + std::to_string(j)).AsFloat();
                gain[r][j] += v;
                if (std::abs(v) > 0)
                    session_.Devices().FitRequested = true;
            }
        }
        shifts.CancelRange();

        // 3. The problem's parameter deltas, which the autofit applies.
        dataset::Dataset& params = dm->fwbrovikparams_;
        params.SetIndexFieldNames("clientidno;catcode;itemcode;detailcode;circcode;paramindex");
        // This range is not cancelled here, unlike the shifts' one: the autofit called below finds
        // the problem's deltas through it.
        params.SetRange({set, node.Category, node.Item, node.Detail, c},
                        {set, node.Category, node.Item, node.Detail, c});
    }

    // 4. Refit.
    if (quenta) {
        // The shifted rows must be back in the prediction before the targets page is reloaded and
        // the fitting applied, since both follow.
        FittingPrediction& p = targets.Predictions[s];
        for (int i = 0; i < kPredictionChannels; ++i) {
            p[prMaxOutput][i] = static_cast<float>(gain[0][i]);
            p[prComfort][i] = static_cast<float>(gain[1][i]);
            p[prMaxGain][i] = static_cast<float>(gain[2][i]);
        }
        if (calls_.ReloadQuentaTargets)
            calls_.ReloadQuentaTargets(s);
        session_.ApplyQuentaFitting(s);
    } else {
        if (calls_.AutofitSide)
            calls_.AutofitSide();
        // Without this a second apply would start any point the curve does not reach from an
        // already shifted target, and shifts would pile up.
        gain = backup;
    }

    // 5.
    btn_undo->setEnabled(true);
    // When the history reports an unchanged snapshot, apply goes off until a selection change, a
    // fold or an undo runs ApplyBySelection again.
    btn_apply->setEnabled(session_.Undo().SnapshotUnchanged == 0);
}

void Tfitwiz::btn_undoClick() {
    if (calls_.UndoStep)
        calls_.UndoStep();
    ApplyBySelection();
    const int s = side_;
    // Opened at position 3 and now at 5, undo stays on; once back at 3 it goes off, so steps made
    // before the dialog opened are out of its reach.
    btn_undo->setEnabled(session_.Undo().Position(s, state_.ActiveMemory[s], startSet_[s]) >
                         startUndo_[s]);
}

void Tfitwiz::btn_cancelClick() {
    const int s = side_;
    const int m = std::clamp<int>(state_.ActiveMemory[s], 0, kMemories - 1);
    // The working parameters come first, because the transfers, the live write and the prediction
    // below take their values from them.
    state_.WorkingParameters[s][m] = startCopy_[s][m];
    if (session_.Circuit(s) == kSonnikCircuit) {
        SessionDeviceState& d = session_.Devices();
        // Raised around the block transfer alone and dropped straight after, so later transfers
        // behave as usual.
        d.SuppressSonnikReload = true;
        session_.TransferSonnikBlock(s);
        d.SuppressSonnikReload = false;
    }
    session_.TransferProductParameters(s, m, kToProduct);
    // The fits were heard as applied: the instrument goes back to the start too.
    if (state_.DeviceKind.at(s) == dkBrovik && session_.Side(s).Product)
        session_.WriteProductMemory(kWriteLive, s, m, false);
    if (session_.Circuit(s) == kSdkCircuit) {
        // As an undo does on a Quenta side: the prediction from the memory, shown again.
        session_.Prediction().ParametersToPrediction(s);
        if (calls_.ReloadQuentaTargets)
            calls_.ReloadQuentaTargets(s);
    } else if (calls_.ReloadScreenControls) {
        calls_.ReloadScreenControls(s);
    }
    // The history goes back to where it stood at opening, to match the restored parameters; the
    // window's undo buttons are updated after that.
    session_.Undo().SetPosition(s, m, startSet_[s], startUndo_[s]);
    if (calls_.UpdateUndoButtons)
        calls_.UpdateUndoButtons();
    // Calls the base class on purpose: this class's own reject() accepts, so going through it
    // would report the cancel as a normal close.
    QDialog::reject();
}

void Tfitwiz::reject() {
    accept();
}

} // namespace corvane
