/*
 * Shows a device work order with the instrument it is for and turns clicks into rows of
 * `twoitem_`. FormShow loads the order, puts its instrument into the session's selection and ends
 * in SwitchSide, which reaches btn_RClick or btn_LClick and so LoadSideOptions. A click first
 * passes OrderEditQuestion, unless an order is already being edited or added; then the choice is
 * stored and the groups depending on it are refilled. `copy_` holds the session's own instrument
 * and `written_` what the page put in its place, so that the first can be restored. Handlers
 * ignore clicks while `Busy` is set.
 */
#include "orderfrm.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "acctsetup.h"
#include "datamodule.h"
#include "localise.h"
#include "schemas.h"
#include "session.h"
#include "ui/messagedlg.h"
#include "ui/patientpage_aids.h"
#include "workorders.h"

namespace corvane {

namespace {

QString Text(const std::string& s) {
    return QString::fromStdString(s);
}

// The side selection elements of item types 1, 2, 3 and 9.
constexpr int kTypes[4] = {1, 2, 3, 9};
// Runs parallel to kTypes: position k pairs an item type with the selection element that holds its
// code, so type 9 at k = 3 belongs to selColour. `copy_` and `written_` use the same k, so both
// arrays must be reordered together.
constexpr int kElements[4] = {selModel, selTechnology, selCircuit, selColour};

// The order of these fields is the order of the key built in RelationRows: the data set number,
// four type and code pairs, the detail type and the inactive flag. `sortview` is not part of that
// key; it just sorts the rows found.
constexpr const char* kRelationIndex =
    "clientidno;Mastertypecode1;Masteritemcode1;Mastertypecode2;masteritemcode2;"
    "MasterTypecode3;MasterItemCode3;MasterTypeCode4;MasterItemCode4;DetailTypeCode;"
    "InactiveFlag;sortview";

} // namespace

TOrderFrm::TOrderFrm(MainFrmCalls& main, QWidget* parent, ProgramState& state)
    : TWorkOrderPage(main, pageOrder, parent, state) {
    setObjectName("OrderFrm");
    Tdm& dm = PatientData();
    adding_ = false;
    relations_ = std::make_unique<dataset::Dataset>("orderrelations_");
    // The page works on cursors of its own, so the index and the ranges it sets for its lists do
    // not disturb those of the data module's datasets.
    relations_->CloneCursor(dm.tsitemrelation_);
    relations_->SetIndexFieldNames(kRelationIndex);
    items_ = std::make_unique<dataset::Dataset>("orderitems_");
    items_->CloneCursor(dm.tsitem_);
    items_->SetIndexFieldNames("clientidno;lang_code;typeCode;inactiveflag;sortview");

    pnl_title = new QFrame(this);
    pnl_title->setObjectName("pnl_title");
    pnl_title->setFrameShape(QFrame::StyledPanel);
    auto* titleRow = new QVBoxLayout(pnl_title);
    lbl_title = new QLabel(pnl_title);
    lbl_title->setObjectName("lbl_title");
    QFont f = lbl_title->font();
    f.setBold(true);
    lbl_title->setFont(f);
    titleRow->addWidget(lbl_title);
    grid_->addWidget(pnl_title, 0, 0, 1, 4);

    BuildCommon(274, 275, true);
    // A new device order has no serial numbers.
    for (const char* name : {"lbl_serno", "lbl_sernoR", "lbl_sernoL"})
        if (QWidget* w = findChild<QWidget*>(name))
            w->hide();
    ed_sernoR->hide();
    ed_sernoL->hide();

    // The tag is more than decoration: TypeOf derives the item type from it, so a group with a tag
    // unknown there would be handled as type 0.
    auto group = [this](const char* name, int tag) { return new TOptionGroup(this, name, tag); };
    rg_vc = group("rg_vc", 258);
    rg_vcopt = group("rg_vcopt", 259);
    rg_vent = group("rg_vent", 260);
    rg_flextip = group("rg_flextip", 261);
    rg_fpcolor = group("rg_fpcolor", 262);
    rg_wax = group("rg_wax", 263);
    rg_wind = group("rg_wind", 264);
    rg_batt = group("rg_batt", 265);
    rg_removal = group("rg_removal", 266);
    rg_locks = group("rg_locks", 267);
    rg_warranty = group("rg_warranty", 268);
    rg_shellopt = group("rg_shellopt", 269);
    rg_rush = group("rg_rush", 225);
    rg_contact = group("rg_contact", 224);
    BuildSupplies();

    auto* inputs = new QGroupBox(this);
    inputs->setObjectName("gb_input");
    auto* inputRow = new QVBoxLayout(inputs);
    rb_omni = new QRadioButton(inputs);
    rb_omni->setObjectName("rb_omni");
    rb_omni->setChecked(true);
    // An auto-exclusive button that is checked cannot be unchecked by a click. With this off a
    // click does toggle it, and the `clicked` handler below puts the check back.
    rb_omni->setAutoExclusive(false);
    auto tick = [inputs, inputRow](const char* name) {
        auto* t = new QCheckBox(inputs);
        t->setObjectName(name);
        inputRow->addWidget(t);
        return t;
    };
    inputRow->addWidget(rb_omni);
    cb_inputTC = tick("cb_inputTC");
    cb_inputDM = tick("cb_inputDM");
    cb_inputADM = tick("cb_inputADM");
    cb_okbatt = new QCheckBox(this);
    cb_okbatt->setObjectName("cb_okbatt");
    cb_engrave = new QCheckBox(this);
    cb_engrave->setObjectName("cb_engrave");
    cb_engrave->setProperty("tag", 276);
    ed_engrave = Edit("ed_engrave", "tworkorder_", "engravedname");
    ed_engrave->hide();

    int row = grid_->rowCount();
    const std::vector<QWidget*> cells = {
        rg_vc,      rg_vcopt, rg_vent,     rg_flextip,  rg_fpcolor, rg_wax,  rg_wind,    rg_batt,
        rg_removal, rg_locks, rg_shellopt, rg_warranty, inputs,     rg_rush, rg_contact, cg_repsup};
    // Four cells to a row: `inputs` at k = 12 lands in row + 3, column 0.
    for (std::size_t k = 0; k < cells.size(); ++k)
        grid_->addWidget(cells[k], row + static_cast<int>(k / 4), static_cast<int>(k % 4));
    // Rounds up to whole rows, so a last row that is partly filled still counts: 16 cells give (16
    // + 3) / 4 = 4 rows, and 17 would give 5.
    row += static_cast<int>((cells.size() + 3) / 4);
    grid_->addWidget(cb_okbatt, row, 0);
    grid_->addWidget(cb_engrave, row, 1);
    grid_->addWidget(ed_engrave, row, 2, 1, 2);
    ++row;
    grid_->addWidget(Caption("lbl_notes", 232), row, 0);
    grid_->addWidget(ed_repnotes, row, 1, 1, 3);
    TranslateControls(this);

    for (TOptionGroup* g :
         {rg_vc, rg_vcopt, rg_vent, rg_flextip, rg_fpcolor, rg_wax, rg_wind, rg_batt, rg_removal,
          rg_locks, rg_shellopt, rg_warranty, rg_rush, rg_contact})
        connect(g, &TRadioGroup::Click, this, [this, g] { rg_Click(g); });
    // `clicked` comes from the user and not from setChecked, so ticks set while an order is loaded
    // do not reach InputClick.
    for (QCheckBox* t : {cb_inputTC, cb_inputDM, cb_inputADM, cb_okbatt})
        connect(t, &QCheckBox::clicked, this, [this, t] { InputClick(t); });
    connect(rb_omni, &QRadioButton::clicked, this, [this] {
        Loading l(state_);
        rb_omni->setChecked(true); // omni is always part of an instrument
    });
    connect(cb_engrave, &QCheckBox::clicked, this, [this] {
        if (state_.Busy)
            return;
        // Read before the question, because starting a new order runs ClearForm, which unticks
        // this box; the wanted state is put back afterwards.
        const bool ticked = cb_engrave->isChecked();
        if (!Editing() && !OrderEditQuestion()) {
            Loading l(state_);
            cb_engrave->setChecked(!ticked);
            return;
        }
        Loading l(state_);
        cb_engrave->setChecked(ticked);
        ed_engrave->setVisible(ticked);
        Tdm& dm = PatientData();
        // The patient's last name in capitals is the proposal; unticking empties the text. setText
        // does not emit `textEdited`, so the entry has to be stored explicitly below.
        ed_engrave->setText(
            ticked ? Text(dm.newclient_.FieldByName("lastname").AsString()).toUpper() : QString());
        StoreEntries();
    });
    connect(ed_engrave, &QLineEdit::textEdited, this, [this] { StoreEntries(); });
}

TOrderFrm::~TOrderFrm() {
    // The session keeps its own instrument when the page goes: a shown order's instrument is
    // the page's to show, never the session's to save.
    PutBackSessionSelection(state_.Record.Selection);
}

// Restores just those elements that still hold what the page wrote. With copy 5 and written 7, a
// selection of 7 goes back to 5, but a 9 set by someone else in the meantime stays. Before the
// first FormShow `copied_` is false and nothing is touched.
void TOrderFrm::PutBackSessionSelection(SideSelectionArray& selection) const {
    for (int side = 0; side < 2 && copied_; ++side)
        for (int k = 0; k < 4; ++k)
            if (selection[side][kElements[k]] == written_[side][k])
                selection[side][kElements[k]] = copy_[side][k];
}

// Puts the session's values back in a copy, so a caller gets the session's own instrument while
// the page goes on showing the order's.
SideSelectionArray TOrderFrm::SessionSelection() const {
    SideSelectionArray own = state_.Record.Selection;
    PutBackSessionSelection(own);
    return own;
}

std::uint16_t TOrderFrm::Sel(int side, int element) const {
    return state_.Record.Selection[static_cast<std::size_t>(side)][element];
}

int TOrderFrm::TypeOf(const TOptionGroup* g) const {
    switch (g->property("tag").toInt()) {
    case 258:
        return itWoVolumeControl;
    case 259:
        return itWoVolumeOption;
    case 260:
        return itWoVenting;
    case 261:
        return itWoFlexTip;
    case 262:
        return itWoFaceplate;
    case 263:
        return itWoWax;
    case 264:
        return itWoWind;
    case 265:
        return itWoBattery;
    case 266:
        return itWoRemoval;
    case 267:
        return itWoShellLocks;
    case 268:
        return itWoWarrantyOrder;
    case 269:
        return itWoShellOption;
    case 225:
        return itWoRushOrder;
    case 224:
        return itWoContact;
    default:
        return 0;
    }
}

// Rush and contact are chosen once for the whole order and stored under kWholeOrder, so their rows
// are found whichever side is shown.
int TOrderFrm::SideOf(const TOptionGroup* g) const {
    const int type = TypeOf(g);
    return type == itWoRushOrder || type == itWoContact ? kWholeOrder : side_;
}

// Without a current order the answer is false, which leaves the ticks clear. With one, the search
// uses `twoitem_` itself and so may move its cursor.
bool TOrderFrm::HasItem(int side, int type, int item) {
    Tdm& dm = PatientData();
    return !state_.CurrentWorkOrderNumber.empty() &&
           dm.LocateOrderRow(dm.twoitem_, "side;typecode;itemcode", {side, type, item});
}

// Busy stays set for the whole load, so filling the controls is not taken for clicks, and it is
// false on return even if the caller had set it. The datasets are reloaded and narrowed to the
// order before any control is filled, because the later steps look up their rows there.
void TOrderFrm::FormShow() {
    ProgramState& s = state_;
    Tdm& dm = PatientData();
    s.Busy = true;
    adding_ = false;
    Main().UpdateMainCaption();
    ShowProfessionals();
    dm.ReloadDataSet(dm.tworkorder_);
    dm.ReloadDataSet(dm.twoitem_);
    dm.AssignLegacyKinds(dm.twoitem_);
    dm.clntwoitem_.CloneCursor(dm.twoitem_);
    const std::int32_t patient =
        dm.newclient_.IsEmpty() ? 0 : dm.newclient_.FieldByName("clientidno").AsInteger();
    const std::string& number = s.CurrentWorkOrderNumber;
    dm.tworkorder_.SetIndexFieldNames("USERAUT;WOTYPE;WORKORDERNO");
    // Both ends of the range carry the same key, so just the rows of this patient, this page's
    // order type and this number remain. Without a patient the key starts with 0.
    dm.tworkorder_.SetRange({patient, int{pageOrder}, number}, {patient, int{pageOrder}, number});
    dm.RestrictToWorkOrder(dm.twoitem_, number, pageOrder);
    ClearForm();
    CaptionSupplies();
    const bool shown = !number.empty() && !dm.tworkorder_.IsEmpty();
    dataset::Dataset& wo = dm.tworkorder_;
    if (shown) {
        Loading l(s);
        sDBEdit1->setText(Text(wo.FieldByName("WORKORDERNO").AsString()));
        const dataset::Field& date = wo.FieldByName("ORDERDATE");
        sDBEdit2->setText(date.IsNull() ? QString() : Text(SessionDateCaption(date.AsDateTime())));
        // A professional who is not in the list gives index -1, which leaves the box without a
        // selection.
        lu_prof->setCurrentIndex(
            lu_prof->findText(Text(wo.FieldByName("PROFESSIONAL").AsString())));
        const dataset::Field& fit = wo.FieldByName("fitdate");
        sDBDateEdit1->setText(fit.IsNull() ? QString()
                                           : Text(SessionDateCaption(fit.AsDateTime())));
        ed_repnotes->setPlainText(Text(wo.FieldByName("notes").AsString()));
        ShowSupplies();
    }
    // 5. The session's selection shows the order's instrument; the copy keeps its own (what
    // an earlier show put there goes back first).
    PutBackSessionSelection(s.Record.Selection);
    for (int side = 0; side < 2; ++side)
        for (int k = 0; k < 4; ++k) {
            // The session's value is saved before the order's code replaces it. With session model
            // 12 and an order row of 30, `copy_` keeps 12 while the selection and `written_` get
            // 30. Where the order has no such row, both arrays hold the same value and putting
            // back changes nothing.
            copy_[side][k] = Sel(side, kElements[k]);
            if (shown && dm.LocateOrderRow(dm.twoitem_, "side;typecode", {side, kTypes[k]})) {
                const std::int32_t code = dm.twoitem_.FieldByName("ITEMCODE").AsInteger();
                // Selection elements are 16 bits wide; a code outside 0 to 65535 would be cut to a
                // different item, so the session's value is left standing instead.
                if (code >= 0 && code <= 0xFFFF)
                    s.Record.Selection[side][kElements[k]] = static_cast<std::uint16_t>(code);
            }
            written_[side][k] = Sel(side, kElements[k]);
        }
    copied_ = true;
    // 6.
    FillItemGroup(rg_rush, itWoRushOrder);
    // Rush and contact do not depend on the side or the instrument, so they are filled here once
    // and LoadSideOptions leaves them alone.
    FillItemGroup(rg_contact, itWoContact);
    // 7.
    {
        Loading l(s);
        const QString engraved =
            shown ? Text(wo.FieldByName("engravedname").AsString()) : QString();
        ed_engrave->setText(engraved);
        cb_engrave->setChecked(!engraved.isEmpty());
        ed_engrave->setVisible(!engraved.isEmpty());
    }
    // 8. The right side first, then the left.
    auto qualifies = [&](int side) {
        // For a shown order the selection already holds the order's codes, and any of its elements
        // 0 to 8 counts. Otherwise the session's four instrument elements in `copy_` decide.
        if (shown) {
            for (int e = 0; e <= 8; ++e)
                if (Sel(side, e) != 0)
                    return true;
            return false;
        }
        for (int k = 0; k < 4; ++k)
            if (copy_[side][k] > 0)
                return true;
        return false;
    };
    // The left side opens only when it alone qualifies; with both sides or neither the page opens
    // on the right.
    SwitchSide(qualifies(kSideRight) || !qualifies(kSideLeft) ? kSideRight : kSideLeft);
    Main().UpdateToolbar();
    s.Busy = false;
    NudgeFonts();
}

// Goes through the main window's side buttons, which are expected to call btn_RClick or btn_LClick
// back. The -1 shows whether they did, since both methods set `side_` first; if it is still there,
// the page calls its own method, so the side is loaded either way.
void TOrderFrm::SwitchSide(int side) {
    const int before = side_;
    side_ = -1;
    if (side == kSideRight)
        Main().btn_RcClick();
    else
        Main().btn_LcClick();
    if (side_ == -1) { // a main window that does not call back
        side_ = before;
        if (side == kSideRight)
            btn_RClick();
        else
            btn_LClick();
    }
}

void TOrderFrm::btn_RClick() {
    // Must come first: the image, the title, the skin and the options below all go by `side_`.
    side_ = kSideRight;
    ShowCopyImage();
    state_.CurrentSide = kSideRight;
    // SideTitle separates its two lines with "\n\r"; the label needs just the line feed.
    lbl_title->setText(Text(SideTitle(side_)).remove('\r'));
    ApplySideSkin();
    LoadSideOptions();
}

void TOrderFrm::btn_LClick() {
    side_ = kSideLeft;
    ShowCopyImage();
    state_.CurrentSide = kSideLeft;
    lbl_title->setText(Text(SideTitle(side_)).remove('\r'));
    ApplySideSkin();
    LoadSideOptions();
}

// The button belongs to the main window and is looked up by name; without a window or such a
// button nothing happens.
void TOrderFrm::ShowCopyImage() {
    QWidget* w = Main().Window();
    if (auto* copy = w ? w->findChild<QToolButton*>("btn_copy") : nullptr)
        copy->setProperty("imageIndex", side_ == kSideRight ? 19 : 18);
}

void TOrderFrm::CentreSideButtons() {
    QWidget* w = Main().Window();
    auto* panel = w ? w->findChild<QWidget*>("pnl_top") : nullptr;
    if (!panel)
        return;
    auto* copy = panel->findChild<QToolButton*>("btn_copy");
    auto* rc = panel->findChild<QToolButton*>("btn_Rc");
    auto* lc = panel->findChild<QToolButton*>("btn_Lc");
    auto* setup = panel->findChild<QToolButton*>("btn_setup");
    if (!copy || !rc || !lc)
        return;
    // In a panel 1000 wide with a copy button of 40, `left` is 500 - 20 = 480. A right button of
    // 60 then goes to 419 and the left button to 521, each with a gap of one pixel.
    const int left = static_cast<int>(std::lround(panel->width() / 2.0 - copy->width() / 2.0));
    copy->move(left, copy->y());
    rc->move(left - rc->width() - 1, rc->y());
    lc->move(left + copy->width() + 1, lc->y());
    // Uses the new place of the left button, so it has to follow the moves above.
    if (setup)
        setup->move(lc->x() + 100, setup->y());
}

void TOrderFrm::resizeEvent(QResizeEvent* event) {
    TWorkOrderPage::resizeEvent(event);
    QWidget* w = Main().Window();
    auto* toolbar = w ? w->findChild<QWidget*>("pnl_top") : nullptr;
    if (toolbar && toolbar->isVisible())
        CentreSideButtons();
}

std::string TOrderFrm::SideTitle(int side) {
    Tdm& dm = PatientData();
    // The index of `tsitem_` is saved and put back around the name lookups, so an index chosen by
    // them does not stay behind for other users of the dataset.
    const std::string index = dm.tsitem_.IndexFieldNames();
    auto name = [&](int type, int element) { return dm.ItemName(type, Sel(side, element)); };
    const std::string text = LabelText(51) + ": " + name(1, selModel) + " - " + LabelText(53) +
                             ": " + name(2, selTechnology) + "\n\r" + LabelText(54) + ": " +
                             name(3, selCircuit) + " - " + LabelText(52) + ": " +
                             name(9, selColour);
    dm.tsitem_.SetIndexFieldNames(index);
    return text;
}

void TOrderFrm::ApplySideSkin() {
    const char* skin = side_ == kSideRight ? "right" : "left";
    // These controls concern the whole order, or are the same for both sides, so they do not take
    // the skin of the side shown.
    const std::vector<QWidget*> whole = {cg_repsup,  cb_boxes, cb_mail,    rg_rush,
                                         rg_contact, rb_omni,  cb_engrave, ed_engrave};
    for (QWidget* w : findChildren<QWidget*>()) {
        const bool kind = qobject_cast<QGroupBox*>(w) || qobject_cast<QCheckBox*>(w) ||
                          qobject_cast<QRadioButton*>(w);
        bool excepted = std::find(whole.begin(), whole.end(), w) != whole.end();
        // The option buttons inside the rush and contact groups are widgets of their own and not
        // in the list above, so they are recognised by their parent.
        for (QWidget* g : {static_cast<QWidget*>(rg_rush), static_cast<QWidget*>(rg_contact)})
            excepted = excepted || w->parentWidget() == g;
        if (kind && !excepted)
            w->setProperty("skin", skin);
    }
    pnl_title->setProperty("skin", skin);
    const QColor colour = side_ == kSideRight ? QColor(128, 0, 0) : QColor(0, 0, 255);
    lbl_title->setStyleSheet(QString("color: %1;").arg(colour.name()));
}

// Builds the master part of a relation key as four pairs of type and code, with zeros for unused
// pairs. Model 12, technology 3 and circuit 5 give {itModel, 12, itTechnology, 3, itCircuit, 5, 0,
// 0}. Any `with` other than 3 gives the model pair alone; callers may then fill the second pair.
TOrderFrm::Chain TOrderFrm::ModelChain(int with) const {
    Chain c;
    c.pairs = {itModel, Sel(side_, selModel), 0, 0, 0, 0, 0, 0};
    if (with == 3) {
        c.pairs[2] = itTechnology;
        c.pairs[3] = Sel(side_, selTechnology);
        c.pairs[4] = itCircuit;
        c.pairs[5] = Sel(side_, selCircuit);
    }
    return c;
}

// Returns the names and codes of the active details that fit the chain exactly. The zeros take
// part in the match too: a relation that also names a technology is not found through a chain with
// the model alone.
std::vector<std::pair<QString, std::int32_t>> TOrderFrm::RelationRows(const Chain& chain,
                                                                      int detailType) {
    std::vector<dataset::Value> key{state_.DataSetNumber};
    for (std::int32_t v : chain.pairs)
        key.emplace_back(v);
    key.emplace_back(detailType);
    key.emplace_back(false);
    // One key for both ends covers the first 11 of the 12 index fields, so the rows left in the
    // range come in `sortview` order.
    relations_->SetRange(key, key);
    std::vector<std::pair<QString, std::int32_t>> out;
    for (relations_->First(); !relations_->Eof(); relations_->Next())
        out.emplace_back(Text(relations_->FieldByName("Name").AsString()),
                         relations_->FieldByName("DetailItemCode").AsInteger());
    relations_->CancelRange();
    return out;
}

// Shows the stored choice by its name, not its code, so the group's texts have to agree with
// ItemName. Without an order or a stored row the first entry is shown as the default; no row is
// written for it here.
void TOrderFrm::SelectStored(TOptionGroup* group, int itemType, int side) {
    Tdm& dm = PatientData();
    if (!state_.CurrentWorkOrderNumber.empty() &&
        dm.LocateOrderRow(dm.twoitem_, "side;typecode", {side, itemType})) {
        const std::int32_t code = dm.twoitem_.FieldByName("ITEMCODE").AsInteger();
        group->SelectText(Text(dm.ItemName(itemType, code)));
    } else {
        group->SetItemIndex(0);
    }
}

void TOrderFrm::FillRelationGroup(TOptionGroup* group, const Chain& chain, int detailType) {
    QStringList names;
    for (const auto& [name, code] : RelationRows(chain, detailType))
        names << name;
    group->SetItems(names);
    SelectStored(group, detailType, side_);
}

void TOrderFrm::FillItemGroup(TOptionGroup* group, int itemType) {
    // Lists the active items of one type in the current language, whatever the instrument; the
    // fifth index field, `sortview`, sets their order.
    items_->SetRange({state_.DataSetNumber, state_.LanguageCode, itemType, false},
                     {state_.DataSetNumber, state_.LanguageCode, itemType, false});
    QStringList names;
    for (items_->First(); !items_->Eof(); items_->Next())
        names << Text(items_->FieldByName("Name").AsString()).trimmed();
    items_->CancelRange();
    group->SetItems(names);
    SelectStored(group, itemType, SideOf(group));
}

void TOrderFrm::FillWind() {
    Loading l(state_);
    Chain c = ModelChain(1);
    c.pairs[2] = itWoModelFeature;
    // The wind options depend on the input options as well as the model. Item 4 is the code of
    // cb_inputADM and stands in the key for either tick; item 1, that of rb_omni, is used when
    // neither is set. The ticks must therefore be up to date before this runs.
    c.pairs[3] = cb_inputDM->isChecked() || cb_inputADM->isChecked() ? 4 : 1;
    FillRelationGroup(rg_wind, c, itWoWind);
}

// Fills the groups of the side shown from its instrument and its stored rows. The order matters
// where one list hangs on another's current entry: input ticks before wind, rg_vc before rg_vcopt,
// and rg_vent before rg_flextip before rg_wax.
void TOrderFrm::LoadSideOptions() {
    Loading l(state_);
    Tdm& dm = PatientData();
    // 1. Input options.
    QAbstractButton* inputs[4] = {rb_omni, cb_inputTC, cb_inputDM, cb_inputADM};
    // Starts at 1, so rb_omni keeps its text until a row for item 1 replaces it.
    for (int k = 1; k < 4; ++k)
        inputs[k]->setText(QString());
    for (const auto& [name, item] : RelationRows(ModelChain(3), itWoModelFeature))
        if (item >= 1 && item <= 4)
            inputs[item - 1]->setText(name);
    for (int k = 1; k < 4; ++k) {
        auto* t = static_cast<QCheckBox*>(inputs[k]);
        // An input option without a relation row has no text and is hidden; StoreSideChoices uses
        // the same empty text to pass over it.
        t->setVisible(!t->text().isEmpty());
        // The item code is the position plus one, so cb_inputTC at k = 1 is item 2, the code that
        // InputClick stores.
        t->setChecked(HasItem(side_, itWoModelFeature, k + 1));
    }
    // 2.-8.
    FillWind();
    FillRelationGroup(rg_vc, ModelChain(1), itWoVolumeControl);
    Chain vc = ModelChain(1);
    vc.pairs[2] = itWoVolumeControl;
    vc.pairs[3] = dm.ItemCodeByName(itWoVolumeControl, rg_vc->Current().toStdString());
    FillRelationGroup(rg_vcopt, vc, itWoVolumeOption);
    FillRelationGroup(rg_vent, ModelChain(3), itWoVenting);
    Chain vent;
    vent.pairs = {itWoVenting, dm.ItemCodeByName(itWoVenting, rg_vent->Current().toStdString()),
                  0,           0,
                  0,           0,
                  0,           0};
    FillRelationGroup(rg_flextip, vent, itWoFlexTip);
    Chain colour = ModelChain(1);
    colour.pairs[2] = itColour;
    colour.pairs[3] = Sel(side_, selColour);
    FillRelationGroup(rg_fpcolor, colour, itWoFaceplate);
    Chain tip = ModelChain(1);
    tip.pairs[2] = itWoFlexTip;
    tip.pairs[3] = dm.ItemCodeByName(itWoFlexTip, rg_flextip->Current().toStdString());
    FillRelationGroup(rg_wax, tip, itWoWax);
    FillRelationGroup(rg_batt, ModelChain(3), itWoBattery);
    // With a single battery, or none, there is nothing to choose between.
    cb_okbatt->setEnabled(rg_batt->Count() > 1);
    FillRelationGroup(rg_removal, ModelChain(1), itWoRemoval);
    FillRelationGroup(rg_locks, ModelChain(1), itWoShellLocks);
    FillRelationGroup(rg_shellopt, ModelChain(1), itWoShellOption);
    // 9.
    FillItemGroup(rg_warranty, itWoWarrantyOrder);
    // 10.
    items_->SetRange({state_.DataSetNumber, state_.LanguageCode, itWoReduceBattery, false},
                     {state_.DataSetNumber, state_.LanguageCode, itWoReduceBattery, false});
    items_->First();
    // The first active item lends its name as the caption; Eof straight after First means that
    // there is none, and the caption is emptied.
    cb_okbatt->setText(items_->Eof() ? QString() : Text(items_->FieldByName("Name").AsString()));
    items_->CancelRange();
    cb_okbatt->setChecked(HasItem(side_, itWoReduceBattery, 1));
}

// Removes the choice that belonged to the former parent entry. This matters most when the new
// parent has no options: the refilled group is then empty, no click follows to store anything, and
// the old row would stay in the order.
void TOrderFrm::DeleteSideOption(int itemType) {
    Tdm& dm = PatientData();
    if (!Editing())
        return;
    if (dm.LocateOrderRow(dm.twoitem_, "side;typecode", {side_, itemType}))
        dm.twoitem_.Delete();
}

// The loading scope ends before rg_Click, which would return at once while Busy is set. That click
// refills the next group in turn, so a new venting works its way through rg_flextip to rg_wax.
void TOrderFrm::RefillDependent(TOptionGroup* group, const Chain& chain, int detailType) {
    {
        Loading l(state_);
        FillRelationGroup(group, chain, detailType);
        group->SetItemIndex(group->Count() > 0 ? 0 : -1);
    }
    // Entry 0 is a new selection of the refilled group: its own click stores it.
    if (group->ItemIndex() >= 0)
        rg_Click(group);
}

// Serves the user's clicks and is also called directly by RefillDependent and StoreSideChoices to
// store the entry shown. A group without a selection stores nothing.
void TOrderFrm::rg_Click(TOptionGroup* group) {
    if (group->ItemIndex() < 0 || state_.Busy)
        return;
    Tdm& dm = PatientData();
    const int type = TypeOf(group);
    const int side = SideOf(group);
    if (!Editing() && !adding_) {
        // The question can start a new order, which reloads the groups and loses the click; the
        // entry is remembered and selected again before it is stored. While `adding_` is set there
        // is nothing to ask.
        const int picked = group->ItemIndex();
        if (!OrderEditQuestion())
            return;
        Loading l(state_);
        group->SetItemIndex(picked);
    }
    // Stored before the dependent groups are refilled, whose keys are built from the entry just
    // chosen.
    StoreChoice(group, type, side);
    if (group == rg_vc) {
        DeleteSideOption(itWoVolumeOption);
        Chain vc = ModelChain(1);
        vc.pairs[2] = itWoVolumeControl;
        vc.pairs[3] = dm.ItemCodeByName(itWoVolumeControl, rg_vc->Current().toStdString());
        RefillDependent(rg_vcopt, vc, itWoVolumeOption);
    } else if (group == rg_vent) {
        DeleteSideOption(itWoFlexTip);
        Chain vent;
        vent.pairs = {itWoVenting, dm.ItemCodeByName(itWoVenting, rg_vent->Current().toStdString()),
                      0,           0,
                      0,           0,
                      0,           0};
        RefillDependent(rg_flextip, vent, itWoFlexTip);
    } else if (group == rg_flextip) {
        DeleteSideOption(itWoWax);
        Chain tip = ModelChain(1);
        tip.pairs[2] = itWoFlexTip;
        tip.pairs[3] = dm.ItemCodeByName(itWoFlexTip, rg_flextip->Current().toStdString());
        RefillDependent(rg_wax, tip, itWoWax);
    } else if (group == rg_contact) {
        // Entry 1 needs an e-mail address for the professional. The dialog is modal, so the second
        // test sees its result; if there is still no address, entry 0 is selected and stored over
        // the choice made above.
        if (rg_contact->ItemIndex() == 1 && ProfessionalEmail().empty()) {
            ShowEmailDialog(Main().Window());
            if (ProfessionalEmail().empty()) {
                ShowMessageDlg(MessageText(12), mtInformation, mbSetOK);
                rg_contact->SetItemIndex(0);
                lu_prof->setFocus();
                StoreChoice(rg_contact, itWoContact, kWholeOrder);
            }
        }
    }
}

void TOrderFrm::InputClick(QCheckBox* tick) {
    if (state_.Busy)
        return;
    const bool ticked = tick->isChecked();
    if (!Editing()) {
        const bool editing = OrderEditQuestion();
        Loading l(state_);
        // Starting a new order reloads the ticks, so the wanted state is set again; if editing was
        // refused the click is undone.
        tick->setChecked(editing ? ticked : !ticked);
        QCoreApplication::processEvents();
        if (!editing)
            return;
    }
    Tdm& dm = PatientData();
    const int type = tick == cb_okbatt ? itWoReduceBattery : itWoModelFeature;
    // These codes must match the positions in LoadSideOptions, which shows item k + 1 on tick k;
    // cb_okbatt has an item type to itself with the single item 1.
    const int item = tick == cb_okbatt ? 1 : tick == cb_inputTC ? 2 : tick == cb_inputDM ? 3 : 4;
    if (ticked)
        dm.SetWorkOrderItem(type, item, side_);
    else if (dm.LocateOrderRow(dm.twoitem_, "side;typecode;itemcode", {side_, type, item}))
        dm.twoitem_.Delete();
    // These two ticks decide which wind list applies, so the list is refilled and the entry it
    // then shows is stored in place of the former one.
    if (tick == cb_inputDM || tick == cb_inputADM) {
        FillWind();
        if (state_.Dirty && rg_wind->ItemIndex() >= 0)
            StoreChoice(rg_wind, itWoWind, side_);
    }
}

// Makes sure that there is an order to edit and returns whether there is. It may start a session,
// add an order or reload the page, so callers must save what the user clicked beforehand and read
// `side_` and the controls afresh afterwards.
bool TOrderFrm::OrderEditQuestion() {
    ProgramState& s = state_;
    if (s.Busy || Editing())
        return Editing();
    Tdm& dm = PatientData();
    if (!s.SessionChanged) {
        StartNewSession(true);
        // Still unchanged after the call means that no session was started, and the touch is
        // refused.
        if (!s.SessionChanged)
            return false;
        s.Dirty = true;
        Main().UpdateToolbar();
    }
    if (!s.Dirty)
        return false; // the session was open already: nothing to ask
    // Events processed here and during the message could bring in more clicks; the handlers return
    // while Busy is set.
    s.Busy = true;
    QCoreApplication::processEvents();
    if (!s.CurrentWorkOrderNumber.empty() && !dm.tworkorder_.IsEmpty()) {
        // "No to all" puts the choices into a new order and "Yes to all" reloads the one shown.
        // With any other answer the order stays as it is and the result is whatever Editing()
        // says.
        const int answer = ShowMessageDlg(MessageText(13), mtConfirmation, mbSetAllNoToAllYesToAll);
        if (answer == mrNoToAll) {
            btn_addClick();
            LoadSideOptions();
        } else if (answer == mrYesToAll) {
            // The touch that asked is the one discarded; the changed flag stays set, so that
            // the next touch edits the reloaded order (with the session open and the flag
            // clear, no touch of the page would do anything).
            FormShow();
            s.Busy = false;
            return false;
        }
    } else {
        Main().btn_addClick();
        if (dm.tworkorder_.IsEmpty() || s.CurrentWorkOrderNumber.empty())
            btn_addClick(); // a main window that does not call back
    }
    s.Busy = false;
    return Editing();
}

void TOrderFrm::ClearForm() {
    Loading l(state_);
    lu_prof->setCurrentIndex(-1);
    sDBEdit1->clear();
    sDBEdit2->clear();
    sDBDateEdit1->clear();
    ed_repnotes->clear();
    // FormShow clears the form before it fills this group, so on the first show there may be no
    // entry to select.
    if (rg_rush->Count() > 0)
        rg_rush->SetItemIndex(0);
    for (QCheckBox* t :
         {cb_boxes, cb_mail, cb_inputTC, cb_inputDM, cb_inputADM, cb_okbatt, cb_engrave})
        t->setChecked(false);
    ed_engrave->clear();
    ed_engrave->hide();
}

void TOrderFrm::StoreEntries() {
    TWorkOrderPage::StoreEntries();
    Tdm& dm = PatientData();
    dataset::Dataset& wo = dm.tworkorder_;
    if (!state_.Dirty || wo.IsEmpty() || state_.CurrentWorkOrderNumber.empty())
        return;
    // A row that is already being edited or appended must not be opened a second time, so Edit is
    // called just from the browse state.
    if (wo.GetState() == dataset::State::Browse)
        wo.Edit();
    wo.FieldByName("engravedname")
        .SetAsString(CutToSize(cb_engrave->isChecked() ? ed_engrave->text().toStdString() : "",
                               TextFieldSize("tworkorder_", "engravedname")));
}

// Starts an order for the session's own instrument and stores the choices of both sides at once,
// going through the controls: each side with a model is shown in turn and what its groups then
// hold is written.
void TOrderFrm::btn_addClick() {
    ProgramState& s = state_;
    Tdm& dm = PatientData();
    ClearForm();
    for (int side = 0; side < 2; ++side)
        for (int k = 0; k < 4; ++k) {
            // A new order takes the session's instrument, not that of the order shown before.
            // `written_` follows, so that putting back still recognises the values.
            s.Record.Selection[side][kElements[k]] = copy_[side][k];
            written_[side][k] = copy_[side][k];
        }
    s.Dirty = true;
    s.Busy = false;
    s.PageState = pageOrder;
    dm.tworkorder_.Append(); // numbered by the data module
    // The append has set the current order number, so it can be read only after it.
    sDBEdit1->setText(Text(s.CurrentWorkOrderNumber));
    sDBEdit2->setText(
        Text(SessionDateCaption(dm.tworkorder_.FieldByName("ORDERDATE").AsDateTime())));
    {
        Loading l(s);
        lu_prof->setCurrentIndex(
            lu_prof->findText(Text(dm.tworkorder_.FieldByName("PROFESSIONAL").AsString())));
    }
    adding_ = true;
    const int current = side_ == kSideLeft ? kSideLeft : kSideRight;
    // The current side comes last, so the page ends on it if it has a model. A side without a
    // model gets no rows and is not switched to. 1 - current relies on the two sides being
    // numbered 0 and 1.
    for (int side : {1 - current, current}) {
        if (Sel(side, selModel) == 0)
            continue;
        SwitchSide(side);
        // rg_Click stores nothing while Busy is set, so it is cleared again after the switch.
        s.Busy = false;
        StoreSideChoices();
    }
    adding_ = false;
    s.Busy = false;
    Main().UpdateSideButtons();
}

// Writes the side's instrument, its visible input ticks and the entry of each group as rows of the
// new order. Defaults that were merely shown become stored choices here.
void TOrderFrm::StoreSideChoices() {
    Tdm& dm = PatientData();
    for (int k = 0; k < 4; ++k)
        dm.SetWorkOrderChoice(kTypes[k], Sel(side_, kElements[k]), side_);
    for (QCheckBox* t : {cb_inputTC, cb_inputDM, cb_inputADM})
        if (!t->text().isEmpty() && t->isChecked())
            dm.SetWorkOrderItem(itWoModelFeature,
                                t == cb_inputTC   ? 2
                                : t == cb_inputDM ? 3
                                                  : 4,
                                side_);
    // Parents come before their dependents: the click on rg_vent already refills and stores
    // rg_flextip and rg_wax, and their own turns then store the entries now shown.
    for (TOptionGroup* g :
         {rg_vc, rg_vcopt, rg_vent, rg_flextip, rg_fpcolor, rg_wax, rg_warranty, rg_batt,
          rg_removal, rg_locks, rg_wind, rg_shellopt, rg_contact, rg_rush})
        rg_Click(g);
}

void TOrderFrm::btn_copyClick() {
    ProgramState& s = state_;
    Tdm& dm = PatientData();
    OrderEditQuestion();
    if (!s.Dirty || s.CurrentWorkOrderNumber.empty())
        return;
    // Read after the question, because starting a new order can leave the page on the other side.
    const int from = side_;
    const int target = 1 - from;
    // The target side takes exactly the rows of this side: none of its own stays behind.
    dataset::Dataset rows("copyrows_");
    rows.CloneCursor(dm.twoitem_, true);
    // The source rows are collected in full before anything is deleted or appended, so the changes
    // to `twoitem_` cannot disturb the walk. Rows under kWholeOrder belong to neither side and are
    // not copied.
    std::vector<std::pair<std::int32_t, std::int32_t>> copied;
    for (rows.First(); !rows.Eof(); rows.Next())
        if (rows.FieldByName("side").AsInteger() == from)
            copied.emplace_back(rows.FieldByName("TYPECODE").AsInteger(),
                                rows.FieldByName("ITEMCODE").AsInteger());
    // Each pass deletes one row and searches again, until the target side has none left.
    while (dm.LocateOrderRow(dm.twoitem_, "side", {target}))
        dm.twoitem_.Delete();
    for (const auto& [type, code] : copied) {
        dm.twoitem_.Append();
        dm.StampOrderRow(dm.twoitem_);
        dm.twoitem_.FieldByName("side").SetAsInteger(target);
        dm.twoitem_.FieldByName("TYPECODE").SetAsInteger(type);
        dm.twoitem_.FieldByName("ITEMCODE").SetAsInteger(code);
        dm.twoitem_.Post();
        // The target side now orders the source's instrument: its title and option groups
        // show that one (the session's own selection comes back when the page goes).
        for (int k = 0; k < 4; ++k)
            if (type == kTypes[k] && code >= 0 && code <= 0xFFFF) {
                s.Record.Selection[target][kElements[k]] = static_cast<std::uint16_t>(code);
                // Recorded as the page's own value; otherwise PutBackSessionSelection would take
                // the copied code for a change made elsewhere and leave it in the session. `copy_`
                // is not touched, as it still holds the session's instrument.
                written_[target][k] = static_cast<std::uint16_t>(code);
            }
    }
    // Comes last because showing the target reads both the new rows and the new selection.
    SwitchSide(target);
}

} // namespace corvane
