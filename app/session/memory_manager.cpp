/*
 * Runs a modal dialog that sets how many memories of a side are active, copies one memory onto
 * others, or restores memories from the last device read, the saved data or the defaults. The
 * three pages share one apply button, so each page's handler decides when it is enabled and a page
 * change evaluates it again. Nothing is written until btn_applyClick, which changes the working
 * parameters in place, passes changed memories to the product through the session and finally puts
 * the active memory back there.
 */
#include "memory_manager.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "device_session.h"
#include "localise.h"
#include "ui/counselingfrm.h"
#include "ui/messagedlg.h"

namespace corvane {

namespace {

// These switches are numbered from 1 while FeatureSwitches is indexed from 0, hence the minus one
// at each use.
constexpr int kCopySwitch = 7;
constexpr int kRestoreSwitch = 8;

// The parent owns the new widget. A tag of 0 leaves the property unset.
template <typename T>
T* Tagged(QWidget* parent, const char* name, int tag) {
    auto* w = new T(parent);
    w->setObjectName(name);
    if (tag)
        w->setProperty("tag", tag);
    return w;
}

// The returned temporary lives until the end of the calling expression, long enough for Tagged to
// copy its characters into the object name.
std::string Name(const char* stem, int k) {
    return stem + std::to_string(k);
}

} // namespace

// A CurrentSide outside the two sides falls back to the left one. The side is taken once, so a
// later change of CurrentSide does not redirect an open dialog.
TManageMemsFrm::TManageMemsFrm(DeviceSession& session, MemoryManagerCalls calls, QWidget* parent,
                               ProgramState& state)
    : QDialog(parent), session_(session), state_(state),
      side_(state.CurrentSide < kSides ? state.CurrentSide : kSideLeft) {
    setObjectName("ManageMemsFrm");
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);

    auto* outer = new QVBoxLayout(this);
    auto* sPanel1 = new QWidget(this);
    sPanel1->setObjectName("sPanel1");
    outer->addWidget(sPanel1);
    auto* panel = new QVBoxLayout(sPanel1);
    pg_ctrl = new QTabWidget(sPanel1);
    pg_ctrl->setObjectName("pg_ctrl");
    panel->addWidget(pg_ctrl);

    // "set active"
    tb0 = Tagged<QWidget>(pg_ctrl, "tb0", 183);
    pg_ctrl->addTab(tb0, QString());
    auto* l0 = new QVBoxLayout(tb0);
    gb_genmems = Tagged<QGroupBox>(tb0, "gb_genmems", 186);
    auto* gl = new QHBoxLayout(gb_genmems);
    auto* rb_mem0 = Tagged<QRadioButton>(gb_genmems, "rb_mem0", 167);
    gl->addWidget(rb_mem0);
    for (int k = 1; k <= 3; ++k)
        gl->addWidget(Tagged<QCheckBox>(gb_genmems, Name("cb_sa", k).c_str(), 167 + k));
    l0->addWidget(gb_genmems);
    rg_rtimems = Tagged<TRadioGroup>(tb0, "rg_rtimems", 432);
    l0->addWidget(rg_rtimems);
    sCheckBox1 = Tagged<QCheckBox>(tb0, "sCheckBox1", 433);
    l0->addWidget(sCheckBox1);
    l0->addStretch();

    // "copy from/to"
    tb1 = Tagged<QWidget>(pg_ctrl, "tb1", 184);
    pg_ctrl->addTab(tb1, QString());
    auto* l1 = new QHBoxLayout(tb1);
    auto* sGroupBox2 = Tagged<QGroupBox>(tb1, "sGroupBox2", 192);
    auto* sGroupBox3 = Tagged<QGroupBox>(tb1, "sGroupBox3", 193);
    auto* from = new QVBoxLayout(sGroupBox2);
    auto* to = new QVBoxLayout(sGroupBox3);
    auto* fromGroup = new QButtonGroup(this);
    for (int m = 0; m < kMemories; ++m) {
        rb_c[m] = Tagged<QRadioButton>(sGroupBox2, Name("rb_c", m + 1).c_str(), 167 + m);
        fromGroup->addButton(rb_c[m], m);
        from->addWidget(rb_c[m]);
        cb_c[m] = Tagged<QCheckBox>(sGroupBox3, Name("cb_c", m + 1).c_str(), 167 + m);
        to->addWidget(cb_c[m]);
    }
    from->addStretch();
    to->addStretch();
    l1->addWidget(sGroupBox2);
    l1->addWidget(sGroupBox3);
    // The first memory starts as the source, so its own target box is disabled, the same rule that
    // rb_copyClick keeps later.
    rb_c[0]->setChecked(true);
    cb_c[0]->setEnabled(false);

    // "restore"
    tb2 = Tagged<QWidget>(pg_ctrl, "tb2", 185);
    pg_ctrl->addTab(tb2, QString());
    auto* l2 = new QHBoxLayout(tb2);
    auto* cb_restoremem = Tagged<QGroupBox>(tb2, "cb_restoremem", 185);
    cb_restoremem->setMinimumWidth(110);
    auto* boxes = new QVBoxLayout(cb_restoremem);
    for (int m = 0; m < kMemories; ++m) {
        cb_res[m] = Tagged<QCheckBox>(cb_restoremem, Name("cb_res", m + 1).c_str(), 167 + m);
        boxes->addWidget(cb_res[m]);
    }
    cb_resa = Tagged<QCheckBox>(cb_restoremem, "cb_resa", 148);
    boxes->addWidget(cb_resa);
    boxes->addStretch();
    auto* rg_restore = Tagged<QGroupBox>(tb2, "rg_restore", 194);
    auto* sources = new QVBoxLayout(rg_restore);
    btn_read = Tagged<QRadioButton>(rg_restore, "btn_read", 195);
    btn_db = Tagged<QRadioButton>(rg_restore, "btn_db", 196);
    btn_defaults = Tagged<QRadioButton>(rg_restore, "btn_defaults", 197);
    for (QRadioButton* b : {btn_read, btn_db, btn_defaults})
        sources->addWidget(b);
    sources->addStretch();
    btn_defaults->setChecked(true);
    l2->addWidget(cb_restoremem);
    l2->addWidget(rg_restore);

    // The buttons stand under whichever page is shown.
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    btn_applynclose = Tagged<QPushButton>(sPanel1, "btn_applynclose", 189);
    btn_cancelnclose = Tagged<QPushButton>(sPanel1, "btn_cancelnclose", 191);
    buttons->addWidget(btn_applynclose);
    buttons->addWidget(btn_cancelnclose);
    panel->addLayout(buttons);
    btn_applynclose->setEnabled(false);

    // Creation.
    pg_ctrl->setCurrentIndex(pgSetActive);
    setWindowTitle(QString::fromStdString(LabelText(187)));
    TranslateControls(this);
    if (calls.ApplySideSkin)
        calls.ApplySideSkin(this, side_);
    // H is the highest memory index in use and L the highest one the side allows; both count from
    // 0. With L at 3 the choices read 1 to 4, and item index 2 stands for three active memories.
    // An H above L is shown as L.
    const int H = Highest();
    const int L = Limit();
    gb_genmems->setVisible(false);
    rg_rtimems->setVisible(true);
    QStringList counts;
    for (int k = 1; k <= L + 1; ++k)
        counts << QString::number(k);
    rg_rtimems->SetItems(counts);
    rg_rtimems->SetColumns(L + 1);
    rg_rtimems->SetItemIndex(std::min(H, L));
    pg_ctrl->setTabVisible(pgCopy, state_.FeatureSwitches[kCopySwitch - 1]);
    for (int m = 0; m < kMemories; ++m) {
        // Copy and restore show only memories up to the highest active one: H at 1 shows the first
        // two. The restore boxes also need their feature switch.
        rb_c[m]->setVisible(m == 0 || H >= m);
        cb_c[m]->setVisible(H >= m);
        cb_res[m]->setVisible(state_.FeatureSwitches[kRestoreSwitch - 1] && H >= m);
    }
    // Only a copy kept at the last read of a device can be restored "as read".
    btn_read->setEnabled(state_.DeviceKind[side_] > 0 && state_.DeviceKind[side_] != dkRefused &&
                         session_.ReadRestoreCopy[side_].has_value());
    // Decides whether saved data can be offered before the restore page is first opened.
    cb_resClick(false);

    // Connected after the initial values are set, so that filling in the page and the count does
    // not run the handlers.
    connect(pg_ctrl, &QTabWidget::currentChanged, this, [this] { pg_ctrlChange(); });
    connect(rg_rtimems, &TRadioGroup::Click, this, [this] { rg_rtimemsClick(); });
    // The clicked signal comes from the user and not from setChecked, so handlers can tick boxes
    // without calling each other.
    for (int m = 0; m < kMemories; ++m) {
        connect(rb_c[m], &QRadioButton::clicked, this, [this, m] { rb_copyClick(m); });
        connect(cb_c[m], &QCheckBox::clicked, this, [this] { cb_cClick(); });
        connect(cb_res[m], &QCheckBox::clicked, this, [this] { cb_resClick(false); });
    }
    connect(cb_resa, &QCheckBox::clicked, this, [this] { cb_resClick(true); });
    connect(btn_applynclose, &QPushButton::clicked, this, [this] { btn_applyClick(); });
    connect(btn_cancelnclose, &QPushButton::clicked, this, [this] { reject(); });
}

// The count of active memories is kept as an index in memory 0's parameters. Clamping keeps a
// stored value outside the range usable as a memory index: -1 gives 0.
int TManageMemsFrm::Highest() const {
    return std::clamp<int>(state_.WorkingParameters[side_][0][kHighestActiveSlot], 0,
                           kMemories - 1);
}

int TManageMemsFrm::Limit() const {
    return std::clamp<int>(state_.HighestMemoryIndex[side_], 0, kMemories - 1);
}

int TManageMemsFrm::CopySource() const {
    for (int m = 0; m < kMemories; ++m)
        if (rb_c[m]->isChecked())
            return m;
    return 0;
}

// The enabled state left by the previous page says nothing about this one, so the new page's own
// condition is evaluated.
void TManageMemsFrm::pg_ctrlChange() {
    switch (pg_ctrl->currentIndex()) {
    case pgSetActive:
        rg_rtimemsClick();
        break;
    case pgCopy:
        cb_cClick();
        break;
    case pgRestore:
        cb_resClick(false);
        break;
    default:
        break;
    }
}

// There is something to apply only when the choice differs from the stored index.
void TManageMemsFrm::rg_rtimemsClick() {
    btn_applynclose->setEnabled(rg_rtimems->ItemIndex() != Highest());
}

// A new source drops the earlier ticks and locks its own box, so a memory cannot be its own
// target. Since setChecked sends no click, the apply button is updated by hand.
void TManageMemsFrm::rb_copyClick(int source) {
    for (QCheckBox* box : cb_c) {
        box->setChecked(false);
        box->setEnabled(true);
    }
    cb_c.at(source)->setEnabled(false);
    cb_cClick();
}

void TManageMemsFrm::cb_cClick() {
    btn_applynclose->setEnabled(
        std::any_of(cb_c.begin(), cb_c.end(), [](QCheckBox* b) { return b->isChecked(); }));
}

void TManageMemsFrm::cb_resClick(bool all) {
    // The flag is shared program state: while a screen is loading this does nothing and leaves the
    // buttons as they were. It is set below for the duration of the update and has to be cleared
    // at the end.
    if (state_.ScreenLoading)
        return;
    state_.ScreenLoading = true;
    const int L = Limit();
    if (all) {
        // Unticking "all" clears what ticking it set.
        for (int m = 0; m <= L; ++m)
            if (cb_res[m]->isEnabled())
                cb_res[m]->setChecked(cb_resa->isChecked());
    } else {
        // A click on a single box means the selection may no longer be complete, so the "all" tick
        // is removed.
        cb_resa->setChecked(false);
    }
    bool saved = true;
    bool any = false;
    for (int m = 0; m <= L; ++m) {
        // Saved data is offered only if every memory up to the side's limit has settings, whether
        // ticked or not. One memory without them disables the choice for all.
        saved = saved && session_.SavedMemoryHasSettings(side_, m);
        any = any || cb_res[m]->isChecked();
    }
    btn_db->setEnabled(saved);
    // Moves the selection to the defaults so that no disabled source stays selected.
    if (!saved && btn_db->isChecked())
        btn_defaults->setChecked(true);
    btn_applynclose->setEnabled(any);
    state_.ScreenLoading = false;
}

void TManageMemsFrm::btn_applyClick() {
    const int s = side_;
    // A reference into the program state: each assignment below takes effect at once.
    SideParameters& working = state_.WorkingParameters[s];
    bool transferred = false;
    switch (pg_ctrl->currentIndex()) {
    case pgCopy: {
        const int i = CopySource();
        for (int j = 0; j < kMemories; ++j) {
            if (j == i || !cb_c[j]->isChecked())
                continue;
            working[j] = working[i];
            session_.TransferProductParameters(s, i, kToProduct);
            transferred = true;
        }
        break;
    }
    case pgRestore: {
        const std::optional<SideParameters>& read = session_.ReadRestoreCopy[s];
        for (int i = 0; i < kMemories; ++i) {
            if (!cb_res[i]->isChecked())
                continue;
            if (btn_read->isChecked() && btn_read->isEnabled()) {
                // Without a copy from the last read, this memory is skipped: it is neither changed
                // nor transferred.
                if (!read)
                    continue;
                working[i] = (*read)[i];
            } else if (btn_db->isChecked() && btn_db->isEnabled()) {
                working[i] = state_.LastSavedParameters[s][i];
            } else {
                // Also reached when the selected source is disabled. The equal bounds limit the
                // reset to this one memory.
                session_.ResetMemoriesToDefaults(s, i, i);
            }
            session_.TransferProductParameters(s, i, kToProduct);
            transferred = true;
        }
        break;
    }
    // The page for the active count needs no case of its own, because its choice is stored below.
    default:
        break;
    }
    // Stored whichever page is shown, and only after the switch: copying or restoring onto memory
    // 0 overwrites this slot, so an earlier write would be lost. A missing selection is stored as
    // 0.
    working[0][kHighestActiveSlot] = std::max(rg_rtimems->ItemIndex(), 0);
    // The product holds the memory the screens show and edit.
    if (transferred) {
        // Reached only when a memory was copied or restored; a change of the active count alone
        // transfers nothing here.
        const int active = std::clamp<int>(state_.ActiveMemory[s], 0, kMemories - 1);
        session_.TransferProductParameters(s, active, kToProduct);
        // The instrument plays what the screens now show.
        if (state_.DeviceKind.at(s) == dkBrovik && session_.Side(s).Product)
            session_.WriteProductMemory(kWriteLive, s, active, false);
    }
    accept();
}

// The dialog is created on the heap because it carries WA_DeleteOnClose: exec deletes it before
// returning, so the pointer must not be used afterwards.
int ShowMemoryManager(DeviceSession& session, MemoryManagerCalls calls, QWidget* mainWindow) {
    auto* dialog = new TManageMemsFrm(session, std::move(calls));
    // The size has to be settled before the move, since centring uses the dialog's own rectangle.
    dialog->adjustSize();
    if (mainWindow) {
        const QRect main = mainWindow->frameGeometry();
        dialog->move(main.center() - dialog->rect().center());
    }
    return dialog->exec();
}

} // namespace corvane
