/*
 * Lets the user choose a device for one ear by model, colour, technology and circuit, and shows
 * its picture, description, output text and range curves beside the thresholds of that ear. A
 * choice flows downwards: the model fills the colours and technologies, model and technology fill
 * the circuits, and the circuit brings the curves. The codes are kept per side in Choices, which
 * FormShow loads before a side is shown. SelectSide reloads the page for a side. The click
 * handlers return at once while guard_ is set, and ask MayChange before they store a code.
 */
#include "ui/counselingfrm.h"

#include <QBuffer>
#include <QButtonGroup>
#include <QGridLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QResizeEvent>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>

#include "chart_aids.h"
#include "charts.h"
#include "datamodule.h"
#include "localise.h"
#include "session.h"
#include "ui/messagedlg.h"
#include "ui/patientpage_aids.h"
#include "utilities.h"

namespace corvane {

namespace {

// The leading fields of the relation index. Keys must give their values in this order: the data
// set, four pairs of master type and item with 0 for an unused pair, then the type of the detail.
constexpr const char* kRelationFields =
    "clientidno;Mastertypecode1;Masteritemcode1;Mastertypecode2;masteritemcode2;"
    "MasterTypecode3;MasterItemCode3;MasterTypeCode4;MasterItemCode4;DetailTypeCode";
// The threshold colour of the right ear (Windows colour value).
constexpr std::int32_t kRightThresholdColour = 2566074;

QString Text(const std::string& s) {
    return QString::fromStdString(s);
}

// The lookup is checked, so an index outside the palette throws instead of reading past it.
QColor PaletteColour(const ProgramState& state, int index) {
    return charts::FromBgr(state.Palette.at(static_cast<std::size_t>(index)));
}

// A picture of a blob, read only in the format given; null when it does not decode.
QImage PictureOf(const dataset::Bytes& bytes, const char* format) {
    // An empty blob gives a null image, the same as one that does not decode.
    if (bytes.empty())
        return {};
    QByteArray data(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<qsizetype>(bytes.size()));
    // The buffer reads from data without a copy of its own, so data has to outlive it; the image
    // returned holds its own pixels.
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    // Both switches are needed to hold the reader to the given format: the first stops it from
    // trying others, the second from going by the content. A JPEG read as PNG therefore gives a
    // null image.
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    return reader.read();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Radio group

TRadioGroup::TRadioGroup(QWidget* parent) : QGroupBox(parent) {
    // ScaleControls moves and sizes a widget with this mark but leaves its buttons to the grid.
    setProperty("radioGroup", true);
    group_ = new QButtonGroup(this);
    group_->setExclusive(true);
    grid_ = new QGridLayout(this);
    grid_->setContentsMargins(6, 4, 6, 4);
    grid_->setSpacing(2);
    // Qt sends this signal for a click and not for setChecked, so SetItemIndex does not raise
    // Click.
    connect(group_, &QButtonGroup::buttonClicked, this, [this] { emit Click(); });
}

// Builds the buttons anew and leaves none checked, so whoever fills a group has to select an item
// afterwards.
void TRadioGroup::SetItems(const QStringList& items) {
    for (QRadioButton* b : buttons_) {
        group_->removeButton(b);
        delete b;
    }
    buttons_.clear();
    items_ = items;
    for (int k = 0; k < items_.size(); ++k) {
        auto* b = new QRadioButton(items_[k], this);
        b->setObjectName(objectName() + "_" + QString::number(k));
        // A new button takes over the skin of the group, so lists filled after a change of side
        // keep the look of that side.
        b->setProperty("skin", property("skin"));
        // The id is the position in the list; ItemIndex hands it back as the index.
        group_->addButton(b, k);
        buttons_.push_back(b);
    }
    Layout();
}

// Fills column by column. Seven items in two columns need (7 + 1) / 2 = 4 rows, and item 5 goes to
// row 1 of column 1. With no items the loop does not run, so the zero row count is not divided by.
void TRadioGroup::Layout() {
    const int n = Count();
    const int rows = n == 0 ? 0 : (n + columns_ - 1) / columns_;
    for (int k = 0; k < n; ++k)
        grid_->addWidget(buttons_[static_cast<std::size_t>(k)], k % rows, k / rows);
}

int TRadioGroup::ItemIndex() const {
    // Qt gives -1 when no button is checked.
    return group_->checkedId();
}

// An index outside the list clears the choice, so the -1 of a failed IndexOf can be passed
// straight in.
void TRadioGroup::SetItemIndex(int index) {
    if (index >= 0 && index < Count()) {
        buttons_[static_cast<std::size_t>(index)]->setChecked(true);
        return;
    }
    // An exclusive group keeps one button checked; it lets go only while not exclusive.
    group_->setExclusive(false);
    for (QRadioButton* b : buttons_)
        b->setChecked(false);
    group_->setExclusive(true);
}

// Compares with case and gives the first match, or -1. Of two items with the same name, the second
// cannot be reached this way.
int TRadioGroup::IndexOf(const QString& name) const {
    return static_cast<int>(items_.indexOf(name));
}

QString TRadioGroup::Current() const {
    const int k = ItemIndex();
    return k >= 0 && k < Count() ? items_[k] : QString();
}

void TRadioGroup::SetColumns(int columns) {
    // At least one column, because Layout divides by this number.
    columns_ = std::max(1, columns);
    // The buttons leave their old cells first; Layout then places them from scratch.
    for (QRadioButton* b : buttons_)
        grid_->removeWidget(b);
    Layout();
}

QRadioButton* TRadioGroup::Button(int index) const {
    return index >= 0 && index < Count() ? buttons_[static_cast<std::size_t>(index)] : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Counselling page

TCounselingFrm::TCounselingFrm(MainFrmCalls& main, QWidget* parent, ProgramState& state)
    : TPageForm(main, pageCounsel, parent), state_(state) {
    setObjectName("CounselingFrm");
    state_.PageState = pageCounsel;
    // The rectangles below are at design size, so both factors start at one; resizeEvent passes
    // them on to RescalePage.
    scaleV_ = 1.0;
    scaleH_ = 1.0;
    Tdm& dm = PatientData();

    // Laid out for a page of about 790 by 440 pixels; ScaleControls fits it to the window.
    auto group = [this](const char* name, int tag, QRect at) {
        auto* g = new TRadioGroup(this);
        g->setObjectName(name);
        g->setProperty("tag", tag);
        g->setGeometry(at);
        return g;
    };
    rg_model = group("rg_model", 51, {8, 8, 180, 150});
    rg_tech = group("rg_tech", 53, {8, 164, 180, 124});
    rg_circ = group("rg_circ", 54, {8, 294, 180, 120});
    rg_color = group("rg_color", 52, {196, 8, 140, 150});
    connect(rg_model, &TRadioGroup::Click, this, &TCounselingFrm::rg_modelClick);
    connect(rg_tech, &TRadioGroup::Click, this, &TCounselingFrm::rg_techClick);
    connect(rg_color, &TRadioGroup::Click, this, &TCounselingFrm::rg_colorClick);
    connect(rg_circ, &TRadioGroup::Click, this, &TCounselingFrm::rg_circClick);

    // Both pictures share one rectangle. ApplyModel shows the device for a chosen model and the
    // logo otherwise.
    for (QLabel** box : {&img_device, &img_logo}) {
        *box = new QLabel(this);
        (*box)->setGeometry(196, 164, 140, 140);
        (*box)->setAlignment(Qt::AlignCenter);
    }
    img_device->setObjectName("img_device");
    img_logo->setObjectName("img_logo");

    AudRightChart = new charts::Chart(this);
    AudRightChart->setObjectName("AudRightChart");
    AudRightChart->setGeometry(344, 8, 440, 300);
    // ls_freq carries the frequency labels and stays in place; the other four series are cleared
    // and refilled when a side is shown.
    ls_freq = &AudRightChart->AddSeries("ls_freq");
    ls_min = &AudRightChart->AddSeries("ls_min");
    ls_max = &AudRightChart->AddSeries("ls_max");
    LS_HTLR = &AudRightChart->AddSeries("LS_HTLR");
    LS_HTLL = &AudRightChart->AddSeries("LS_HTLL");
    // The value is 0x2727BA with blue in the high byte: red 186, green 39, blue 39.
    LS_HTLR->SetColour(charts::FromBgr(kRightThresholdColour));
    LS_HTLR->SetSymbol(charts::Symbol::Circle, 5);
    LS_HTLL->SetColour(Qt::blue);
    LS_HTLL->SetSymbol(charts::Symbol::Cross, 5);
    AudRightChart->SetLevelAxis(-10, 120, 10);

    lbl_outgain = new QLabel(this);
    lbl_outgain->setObjectName("lbl_outgain");
    lbl_outgain->setProperty("tag", 55);
    lbl_outgain->setGeometry(344, 314, 440, 16);
    ed_outgain = new QLineEdit(this);
    ed_outgain->setObjectName("ed_outgain");
    ed_outgain->setReadOnly(true);
    ed_outgain->setGeometry(344, 332, 440, 22);
    re_description = new QTextEdit(this);
    re_description->setObjectName("re_description");
    re_description->setReadOnly(true);
    re_description->setGeometry(196, 362, 588, 70);

    // The logo.
    dm.tcds_.SetIndexFieldNames("clientidno;graphicidno");
    // The logo is graphic number 0 of the data set. Without the table or the row logoPicture_
    // stays null.
    if (dm.tcds_.Active() && dm.tcds_.FindKey({state_.DataSetNumber, 0}))
        logoPicture_ = PictureOf(dm.tcds_.FieldByName("image").AsBytes(), "PNG");
    ShowPicture(img_logo, logoPicture_);

    // Remains set beyond the end of the constructor; SelectSide clears it once the first side has
    // been shown.
    state_.Busy = true;
    AddFrequencyLabels(*AudRightChart, *ls_freq);
    ls_min->SetColour(PaletteColour(state_, 4));
    ls_max->SetColour(PaletteColour(state_, 4));
    ShadeBetweenSeries(*AudRightChart, *ls_max, *ls_min);
    TranslateControls(this);
    AudRightChart->GetAxis(charts::AxisId::Left).Title = Text(LabelText(45));
    AudRightChart->GetAxis(charts::AxisId::Bottom).Title = Text(LabelText(46));
    Main().UpdateMainCaption();

    // The active models of the current language, in their sort order.
    dm.cln_item_.CloneCursor(dm.tsitem_);
    // The range below fixes the first four fields; the last one gives the order of the list.
    dm.cln_item_.SetIndexFieldNames("clientidno;lang_code;typeCode;inactiveflag;sortview");
    const std::vector<dataset::Value> models{
        state_.DataSetNumber, static_cast<std::int32_t>(state_.LanguageCode), itModel, false};
    // One key serves as both ends, so the range holds the rows equal to it.
    dm.cln_item_.SetRange(models, models);
    QStringList names;
    for (dm.cln_item_.First(); !dm.cln_item_.Eof(); dm.cln_item_.Next())
        names << Text(dm.cln_item_.FieldByName("Name").AsString()).trimmed();
    // Up to five models go into one column, six or more into two.
    rg_model->SetColumns(names.size() < 6 ? 1 : 2);
    rg_model->SetItems(names);

    // TakeCircuit looks up the output text through this cursor, while FillGroup changes the index
    // and range of tsitemrelation_ itself.
    dm.cln_m1_.CloneCursor(dm.tsitemrelation_);
    dm.cln_m1_.SetIndexFieldNames(std::string(kRelationFields) + ";InactiveFlag;default");
    dm.tsitemrelation_.SetIndexFieldNames(std::string(kRelationFields) + ";InactiveFlag;sortview");
}

void TCounselingFrm::FormShow() {
    Choices = state_.Record.Selection;
    if (state_.CurrentSide == kNoSide) {
        // With no side chosen yet, the page opens on the left only if the left has a choice and
        // the right has none; two empty sides open on the right.
        auto any = [&](int side) {
            for (std::uint16_t code : Choices[side])
                if (code)
                    return true;
            return false;
        };
        state_.CurrentSide = any(kSideRight) || !any(kSideLeft) ? kSideRight : kSideLeft;
    }
    // Taken before a side is shown, since showing it can already change codes in Choices, for
    // example by filling in the first technology on offer.
    state_.SnapshotParameters = state_.WorkingParameters;
    state_.SnapshotSelection = state_.Record.Selection;
    if (state_.CurrentSide == kSideLeft)
        btn_LClick();
    else
        btn_RClick();
}

// No side counts as right. The result is a reference, so what the callers assign goes straight
// into Choices.
SideSelection& TCounselingFrm::Sel() {
    return Choices[state_.CurrentSide == kSideLeft ? kSideLeft : kSideRight];
}

void TCounselingFrm::SelectSide(int side) {
    const bool right = side == kSideRight;
    // Set first, because Sel and TakeColour go by the current side.
    state_.CurrentSide = static_cast<std::uint8_t>(side);
    Main().PressToolbarButton(right ? 15 : 16);
    const char* skin = right ? "right" : "left";
    for (TRadioGroup* g : {rg_model, rg_color, rg_tech, rg_circ}) {
        g->setProperty("skin", skin);
        // Buttons that already exist do not follow the property of their group, so they are given
        // the skin one by one.
        for (int k = 0; k < g->Count(); ++k)
            g->Button(k)->setProperty("skin", skin);
    }
    AudRightChart->SetGradient(PaletteColour(state_, right ? 3 : 1),
                               PaletteColour(state_, right ? 2 : 0));
    // The copy button belongs to the main window and is looked up by name; without it the rest of
    // the switch still goes on.
    if (QWidget* w = Main().Window())
        if (auto* copy = w->findChild<QToolButton*>("btn_copy"))
            copy->setProperty("imageIndex", right ? 19 : 18);
    state_.Busy = true;
    // Has to come before ApplyModel: it clears the range curves too, and would wipe the ones just
    // drawn.
    ShowThresholds(side);
    ApplyModel(false);
    state_.Busy = false;
    re_description->update();
}

void TCounselingFrm::btn_RClick() {
    SelectSide(kSideRight);
}

void TCounselingFrm::btn_LClick() {
    SelectSide(kSideLeft);
}

void TCounselingFrm::ShowThresholds(int side) {
    // Both threshold series are emptied, so the chart shows one ear at a time.
    for (charts::Series* s : {LS_HTLR, LS_HTLL, ls_min, ls_max})
        s->Clear();
    charts::Series* into = side == kSideRight ? LS_HTLR : LS_HTLL;
    const auto& air = state_.Record.Thresholds[static_cast<std::size_t>(side)][kindAir];
    // Levels below -19 are left out, and the missing value with them. The points stand at chart
    // positions, 750 Hz at 2.5.
    for (int k = 0; k < kAudiogramFrequencies; ++k)
        if (air[static_cast<std::size_t>(k)] >= -19)
            into->Add(FreqIndexToOctave(k), air[static_cast<std::size_t>(k)]);
}

// The may-change rule of a choice for a side.
bool TCounselingFrm::MayChange(int side) {
    // While the program sets values itself there is nothing to ask, so this comes before the
    // checks that can open a dialog.
    if (state_.Busy)
        return true;
    if (state_.DeviceKind.at(side) == 1) {
        ShowMessageDlg(MessageText(10), mtInformation, mbSetOK);
        return false;
    }
    // Once the session counts as changed, further choices pass without another question.
    if (state_.SessionChanged)
        return true;
    StartNewSession(true);
    // StartNewSession may end without a new session; the flag tells whether one was begun, and if
    // not the choice is refused.
    if (!state_.SessionChanged)
        return false;
    state_.Dirty = true;
    Main().UpdateToolbar();
    return true;
}

// The guard ends as false whatever it was before, so a caller that needs it for longer has to set
// it again.
void TCounselingFrm::SetGuarded(TRadioGroup* group, int index) {
    guard_ = true;
    group->SetItemIndex(index);
    guard_ = false;
}

// Goes from code to name to position, as the lists hold names. Both sides are trimmed, or padded
// names would not match. A name not in the list leaves the group without a choice, which callers
// detect by an index below 0.
void TCounselingFrm::SelectByName(TRadioGroup* group, std::int32_t itemType, std::int32_t code) {
    SetGuarded(group, group->IndexOf(Text(PatientData().ItemName(itemType, code)).trimmed()));
}

// Lists the active items of one type that belong to one or two master items; a pair of zeros
// stands for no second master. The group is left without a choice.
void TCounselingFrm::FillGroup(TRadioGroup* group, std::int32_t t1, std::int32_t i1,
                               std::int32_t t2, std::int32_t i2, std::int32_t detailType) {
    dataset::Dataset& rel = PatientData().tsitemrelation_;
    rel.SetIndexFieldNames(std::string(kRelationFields) + ";InactiveFlag;sortview");
    // Ten values for the shared fields, then false for the inactive flag. The sort field has no
    // value here and just orders the rows.
    const std::vector<dataset::Value> key{state_.DataSetNumber, t1,   i1, t2, i2, 0, 0, 0, 0,
                                          detailType,           false};
    rel.SetRange(key, key);
    QStringList names;
    for (rel.First(); !rel.Eof(); rel.Next())
        names << Text(rel.FieldByName("Name").AsString()).trimmed();
    // The range is dropped so that later users of the table see its other rows again.
    rel.CancelRange();
    guard_ = true;
    group->SetItems(names);
    guard_ = false;
}

// Goes by the stored codes and not by the checked buttons, so a new technology must be stored
// before this is called.
void TCounselingFrm::FillCircuits() {
    const SideSelection& sel = Sel();
    FillGroup(rg_circ, itModel, sel[selModel], itTechnology, sel[selTechnology], itCircuit);
}

void TCounselingFrm::ApplyModel(bool byUser) {
    Tdm& dm = PatientData();
    SideSelection& sel = Sel();
    // The two directions: a stored code selects its button, or the button clicked by the user
    // gives the code to store.
    if (!byUser)
        SelectByName(rg_model, itModel, sel[selModel]);
    else
        sel[selModel] = static_cast<std::uint16_t>(
            dm.ItemCodeByName(itModel, rg_model->Current().toStdString()));

    // Whatever depends on the model is emptied first, so nothing of the previous one remains when
    // the new one has no entries.
    ls_min->Clear();
    ls_max->Clear();
    guard_ = true;
    for (TRadioGroup* g : {rg_color, rg_tech, rg_circ})
        g->Clear();
    guard_ = false;
    ed_outgain->clear();

    const int model = rg_model->ItemIndex();
    // The first entry of the list stands for no device, so a real model has an index above 0; -1
    // means that the stored model is not listed.
    if (model > 0) {
        img_device->show();
        img_logo->hide();
        AudRightChart->SetBackgroundImage({});
        AudRightChart->SetGridsVisible(true);

        FillGroup(rg_color, itModel, sel[selModel], 0, 0, itColour);
        SelectByName(rg_color, itColour, sel[selColour]);
        // Reads the checked button, so the stored colour has to be selected before.
        TakeColour();

        FillGroup(rg_tech, itModel, sel[selModel], 0, 0, itTechnology);
        SelectByName(rg_tech, itTechnology, sel[selTechnology]);
        // A stored technology that this model does not offer gives way to the first in the list.
        // Its code is stored here because FillCircuits builds its key from it, and SetGuarded
        // moves just the button.
        if (rg_tech->ItemIndex() < 0 && rg_tech->Count() > 0) {
            SetGuarded(rg_tech, 0);
            sel[selTechnology] = static_cast<std::uint16_t>(
                dm.ItemCodeByName(itTechnology, rg_tech->Current().toStdString()));
        }

        FillCircuits();
        SelectByName(rg_circ, itCircuit, sel[selCircuit]);
        // A circuit that does not belong to the model and technology is never kept.
        if (rg_circ->ItemIndex() < 0 && rg_circ->Count() > 0)
            SetGuarded(rg_circ, 0);
        // Stores the code of the checked button, and so also that of a circuit put in as a
        // replacement just above.
        TakeCircuit();
        return;
    }

    img_device->hide();
    img_logo->show();
    AudRightChart->SetGridsVisible(false);
    AudRightChart->SetBackgroundImage(QImage(Text(state_.ProgramFolder + "banana2.JPG")));
    devicePicture_ = {};
    ShowPicture(img_device, devicePicture_);
    // A stored model that is not in the list (no longer offered) is shown as no device but
    // kept, so an old session is not changed by looking at it.
    if (model == 0)
        sel.fill(0);
    // Without a device the text stored under code 0 is shown.
    ShowDescription(0);
}

void TCounselingFrm::rg_modelClick() {
    if (guard_)
        return;
    // The button has already moved when the click arrives, so a refusal puts the stored choice
    // back.
    if (!MayChange(state_.CurrentSide)) {
        SelectByName(rg_model, itModel, Sel()[selModel]);
        return;
    }
    ApplyModel(true);
}

void TCounselingFrm::rg_techClick() {
    if (guard_)
        return;
    // While the program fills the lists there may be no technology selected, and then there is no
    // code to take.
    if (state_.Busy && rg_tech->ItemIndex() < 0)
        return;
    SideSelection& sel = Sel();
    if (!MayChange(state_.CurrentSide)) {
        SelectByName(rg_tech, itTechnology, sel[selTechnology]);
        return;
    }
    sel[selTechnology] = static_cast<std::uint16_t>(
        PatientData().ItemCodeByName(itTechnology, rg_tech->Current().toStdString()));
    FillCircuits();
    // The circuit chosen so far is kept if the new technology offers it too; otherwise the first
    // one takes its place.
    SelectByName(rg_circ, itCircuit, sel[selCircuit]);
    if (rg_circ->ItemIndex() < 0 && rg_circ->Count() > 0)
        SetGuarded(rg_circ, 0);
    TakeCircuit();
}

void TCounselingFrm::rg_colorClick() {
    if (guard_)
        return;
    if (!MayChange(state_.CurrentSide)) {
        SelectByName(rg_color, itColour, Sel()[selColour]);
        return;
    }
    TakeColour();
}

void TCounselingFrm::rg_circClick() {
    if (guard_)
        return;
    if (!MayChange(state_.CurrentSide)) {
        SelectByName(rg_circ, itCircuit, Sel()[selCircuit]);
        return;
    }
    TakeCircuit();
}

void TCounselingFrm::TakeColour() {
    Tdm& dm = PatientData();
    SideSelection& sel = Sel();
    sel[selColour] =
        static_cast<std::uint16_t>(dm.ItemCodeByName(itColour, rg_color->Current().toStdString()));
    // Emptied first, so a colour without a picture does not show the one before.
    devicePicture_ = {};
    dataset::Dataset& pictures = dm.tsmodimg_;
    if (pictures.Active()) {
        pictures.SetIndexFieldNames("clientidno;modcode;colorcode;side");
        // The side is part of the key, so the two ears can have different pictures of the same
        // model and colour.
        if (pictures.FindKey({state_.DataSetNumber, static_cast<std::int32_t>(sel[selModel]),
                              static_cast<std::int32_t>(sel[selColour]),
                              static_cast<std::int32_t>(state_.CurrentSide)})) {
            // The stored file name decides the format, as PictureOf does not look at the content;
            // a name without .jpg is read as PNG.
            const bool jpeg = Text(pictures.FieldByName("imagename").AsString())
                                  .contains(".jpg", Qt::CaseInsensitive);
            devicePicture_ =
                PictureOf(pictures.FieldByName("image").AsBytes(), jpeg ? "JPEG" : "PNG");
        }
    }
    ShowPicture(img_device, devicePicture_);
}

void TCounselingFrm::TakeCircuit() {
    Tdm& dm = PatientData();
    SideSelection& sel = Sel();
    sel[selCircuit] =
        static_cast<std::uint16_t>(dm.ItemCodeByName(itCircuit, rg_circ->Current().toStdString()));
    const std::int32_t circuit = sel[selCircuit];
    ShowDescription(circuit);

    ed_outgain->clear();
    // The circuit is the first master here and the other pairs are zero; the row found gives the
    // code of the output text, which is then looked up by name.
    if (dm.cln_m1_.Active() && dm.cln_m1_.FindKey({state_.DataSetNumber, itCircuit, circuit, 0, 0,
                                                   0, 0, 0, 0, itOutputGain}))
        ed_outgain->setText(
            Text(dm.ItemName(itOutputGain, dm.cln_m1_.FieldByName("DetailItemCode").AsInteger())));

    // Cleared first: a new technology or circuit replaces the curves, never adds to them.
    ls_min->Clear();
    ls_max->Clear();
    dataset::Dataset& ranges = dm.tsrange_;
    // Without the table, or without a row for the combination below, the chart stays without range
    // curves.
    if (!ranges.Active())
        return;
    // The key takes the model and technology from the stored codes, so both must be up to date
    // before this runs.
    ranges.SetIndexFieldNames("clientidno;modcode;techcode;circode");
    if (!ranges.FindKey({state_.DataSetNumber, static_cast<std::int32_t>(sel[selModel]),
                         static_cast<std::int32_t>(sel[selTechnology]), circuit}))
        return;
    const QColor colour = PaletteColour(state_, 4);
    PlotRangeCurve(ranges.FieldByName("Minimum").AsString(), *ls_min, colour);
    PlotRangeCurve(ranges.FieldByName("Maximum").AsString(), *ls_max, colour);
}

// Also clears the box: without the table or a row for the code the text is empty.
void TCounselingFrm::ShowDescription(std::int32_t circuit) {
    dataset::Dataset& descriptions = PatientData().tscircdesc_;
    QString text;
    if (descriptions.Active()) {
        descriptions.SetIndexFieldNames("clientidno;code");
        if (descriptions.FindKey({state_.DataSetNumber, circuit}))
            text = Text(descriptions.FieldByName("description").AsString());
    }
    re_description->setPlainText(text);
}

void TCounselingFrm::ShowPicture(QLabel* box, const QImage& image) {
    FitPicture(box, QPixmap::fromImage(image));
}

// Works from the pictures kept in full size, so repeated resizing does not make them coarser.
void TCounselingFrm::FitPictures() {
    ShowPicture(img_device, devicePicture_);
    ShowPicture(img_logo, logoPicture_);
}

void TCounselingFrm::CentreSideButtons() {
    QWidget* w = Main().Window();
    auto* panel = w ? w->findChild<QWidget*>("pnl_top") : nullptr;
    if (!panel)
        return;
    auto* copy = panel->findChild<QToolButton*>("btn_copy");
    auto* rc = panel->findChild<QToolButton*>("btn_Rc");
    auto* lc = panel->findChild<QToolButton*>("btn_Lc");
    // The three buttons are placed relative to one another, so none moves unless all are there.
    if (!copy || !rc || !lc)
        return;
    // With a panel of 400 and a copy button of 40 pixels, left is 180; a right button 30 wide goes
    // to 149 and the left one to 221, with a gap of one pixel on both sides.
    const int left = panel->width() / 2 - copy->width() / 2;
    copy->move(left, copy->y());
    rc->move(left - rc->width() - 1, rc->y());
    lc->move(left + copy->width() + 1, lc->y());
}

void TCounselingFrm::resizeEvent(QResizeEvent* event) {
    TPageForm::resizeEvent(event);
    QWidget* w = Main().Window();
    auto* toolbar = w ? w->findChild<QWidget*>("pnl_top") : nullptr;
    // While the toolbar is missing or hidden the page keeps its present scale.
    if (!toolbar || !toolbar->isVisible())
        return;
    RescalePage(this, scaleV_, scaleH_);
    re_description->update();
    CentreSideButtons();
    // The toolbar may take its new width after the page: centred again once it has.
    QTimer::singleShot(0, this, [this] { CentreSideButtons(); });
    // After the rescaling, because the pictures are fitted to the new size of their labels.
    FitPictures();
}

void TCounselingFrm::btn_copyClick() {
    const int side = state_.CurrentSide == kSideLeft ? kSideLeft : kSideRight;
    // The sides are numbered 0 and 1, so this gives the opposite one.
    const int other = 1 - side;
    // The question is asked for the side that will be overwritten, not for the one shown.
    if (!MayChange(other))
        return;
    Choices[other] = Choices[side];
    // The page then moves to the side that received the copy, by way of the main window's own
    // handler.
    if (other == kSideRight)
        Main().btn_RcClick();
    else
        Main().btn_LcClick();
}

} // namespace corvane
