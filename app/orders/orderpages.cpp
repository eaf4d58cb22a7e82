/*
 * Builds and runs the repair, return-for-credit and loss-and-damage pages, and gives other
 * work-order pages the shared base they derive from. Showing a page reloads the order tables,
 * narrows them to the current order, clears the controls and fills them again; user changes go
 * through ed_Change, which has to start an editing session before a value is stored. Choices and
 * supplies become option rows at once, while professional, notes and return date wait for
 * StoreEntries. Check lists are datasets of the data module, shown by grids, whose side checks
 * call back into the page. The Busy flag in the program state separates the program's own changes
 * from the user's, so handlers test it first.
 */
#include "orderpages.h"

#include <QCoreApplication>
#include <QFile>
#include <QGridLayout>
#include <QHeaderView>
#include <QPointer>
#include <QResizeEvent>
#include <QTextStream>
#include <QTimer>

#include "acctsetup.h"
#include "datamodule.h"
#include "localise.h"
#include "schemas.h"
#include "ui/messagedlg.h"
#include "ui/patientpage_aids.h"
#include "ui/uiutilities.h"
#include "utilities.h"
#include "workorders.h"

namespace corvane {

namespace {

QString Text(const std::string& s) {
    return QString::fromStdString(s);
}

// Formats with fixed slashes and zero padding: 5 March 2024 gives 2024/03/05, 03/05/2024 or
// 05/03/2024. A format that is neither of the two tested falls through to day first, and ParseDate
// makes the same assumption, so a date written here reads back unchanged. The longest result for a
// four-digit year is ten characters plus the terminator, which fits the buffer.
std::string DateText(double value, const std::string& format) {
    const dataset::DateTimeParts p = dataset::DecodeDateTime(value);
    char buf[16];
    if (format == "YYYY/MM/DD")
        std::snprintf(buf, sizeof buf, "%04d/%02d/%02d", p.year, p.month, p.day);
    else if (format == "MM/DD/YYYY")
        std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", p.month, p.day, p.year);
    else
        std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", p.day, p.month, p.year);
    return buf;
}

// The day count of a date typed in the short date format; false when it is no date.
bool ParseDate(const QString& text, const std::string& format, double& out) {
    const QStringList parts = text.trimmed().split('/');
    if (parts.size() != 3)
        return false;
    // Each part is converted with its own flag, because toInt returns 0 for text that is no number
    // and a zero alone would not tell a failure from a typed 0.
    bool ok[3];
    const int a = parts[0].trimmed().toInt(&ok[0]);
    const int b = parts[1].trimmed().toInt(&ok[1]);
    const int c = parts[2].trimmed().toInt(&ok[2]);
    if (!ok[0] || !ok[1] || !ok[2])
        return false;
    // Day first is the default order; the two other formats reassign the parts. With MM/DD/YYYY,
    // "03/05/2024" starts as d=3, m=5 and ends as m=3, d=5, the year staying in third place.
    int y = c, m = b, d = a;
    if (format == "YYYY/MM/DD") {
        y = a;
        m = b;
        d = c;
    } else if (format == "MM/DD/YYYY") {
        m = a;
        d = b;
    }
    if (y < 1 || y > 9999)
        return false;
    // The range test above covers the year only. A day or month that does not exist is left to
    // EncodeDate, whose exception becomes a plain false here so that callers need no handler of
    // their own.
    try {
        out = dataset::EncodeDate(y, m, d);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool InEditState(const dataset::Dataset& ds) {
    return ds.GetState() == dataset::State::Edit || ds.GetState() == dataset::State::Insert;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Option group and check-list grid

TOptionGroup::TOptionGroup(QWidget* parent, const char* name, int tag) : TRadioGroup(parent) {
    setObjectName(name);
    setProperty("tag", tag);
}

void TOptionGroup::SelectText(const QString& text) {
    SetItemIndex(IndexOf(text));
}

// The grid keeps a reference to the list, not a copy of its rows, so the dataset has to outlive
// the grid. Cells are not editable in place; a click goes through Clicked, which changes the
// dataset and then redraws from it.
TCheckGrid::TCheckGrid(QWidget* parent, const char* name, dataset::Dataset& list,
                       const QString& title, const ProgramState& state)
    : QTableWidget(parent), list_(list), state_(state) {
    setObjectName(name);
    setColumnCount(3);
    // Columns "name\t40\t" + title, "R\t3\t" + LabelText(249), "L\t3\t" + LabelText(248).
    auto header = [](const QString& text, QColor back, QColor fore) {
        auto* item = new QTableWidgetItem(text);
        item->setBackground(back);
        item->setForeground(fore);
        return item;
    };
    setHorizontalHeaderItem(0, header(title, Qt::lightGray, Qt::black));
    setHorizontalHeaderItem(1, header(Text(LabelText(249)), QColor(206, 0, 0), Qt::white));
    setHorizontalHeaderItem(2, header(Text(LabelText(248)), Qt::blue, Qt::white));
    // Titles take their own colours only under a style that draws header items plainly.
    horizontalHeader()->setStyleSheet(
        "QHeaderView::section { background: silver; color: black; }"
        "QHeaderView::section:middle { background: rgb(206, 0, 0); color: white; }"
        "QHeaderView::section:last { background: blue; color: white; }");
    horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    verticalHeader()->hide();
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // The palette entry holds red in its low byte and blue in its third, while QRgb wants them the
    // other way round, so the outer bytes are swapped and green stays. The value 0x0000FF, for
    // instance, becomes 0xFF0000, which Qt reads as red.
    const QColor highlight = QColor::fromRgb(static_cast<QRgb>(((state.Palette[5] & 0xFF) << 16) |
                                                               (state.Palette[5] & 0xFF00) |
                                                               ((state.Palette[5] >> 16) & 0xFF)));
    setStyleSheet(QString("QTableWidget { background: silver; } QTableWidget::item:selected "
                          "{ background: %1; color: black; }")
                      .arg(highlight.name()));
    connect(this, &QTableWidget::cellClicked, this, &TCheckGrid::Clicked);
}

// Rebuilds the table from the dataset in the dataset's own order, so that table row n is record n
// + 1. Clicked depends on that match. An inactive list leaves the table empty.
void TCheckGrid::Refill() {
    setRowCount(0);
    if (!list_.Active())
        return;
    // The loop below moves the cursor of a dataset that others use too, so the position is
    // remembered and put back afterwards if the bookmark still holds.
    const dataset::Bookmark at = list_.GetBookmark();
    int row = 0;
    setRowCount(list_.RecordCount());
    for (list_.First(); !list_.Eof(); list_.Next(), ++row) {
        setItem(row, 0, new QTableWidgetItem(Text(list_.FieldByName("name").AsString())));
        for (int c = 1; c <= 2; ++c) {
            auto* tick = new QTableWidgetItem;
            // Qt::ItemIsUserCheckable is left out on purpose of the flags: with it Qt would flip
            // the tick itself, beside the toggle that Clicked makes in the dataset.
            tick->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            tick->setCheckState(list_.FieldByName(c == 1 ? "R" : "L").AsBoolean() ? Qt::Checked
                                                                                  : Qt::Unchecked);
            setItem(row, c, tick);
        }
    }
    if (!at.IsNull() && list_.BookmarkValid(at))
        list_.GotoBookmark(at);
}

// Lets a caller press a tick by field name and takes the same path as a mouse click, including the
// Press question. Any text other than "R" counts as the left column.
void TCheckGrid::ClickTick(int row, const char* column) {
    Clicked(row, std::string(column) == "R" ? 1 : 2);
}

// Toggles one side of one item. Clicks on the name column or outside the records are ignored.
// Press may refuse, and it runs before the record is selected because starting a session can
// refill the list and move its cursor.
void TCheckGrid::Clicked(int row, int column) {
    if (column < 1 || column > 2 || row < 0 || row >= list_.RecordCount())
        return;
    if (Press && !Press())
        return;
    // Record numbers start at 1 and table rows at 0, so a click on the third row, index 2, selects
    // record 3.
    list_.SetRecNo(row + 1);
    const char* field = column == 1 ? "R" : "L";
    list_.Edit();
    list_.FieldByName(field).SetAsBoolean(!list_.FieldByName(field).AsBoolean());
    // The side check may have taken the tick back; the post keeps the option rows in line.
    list_.Post();
    Refill();
}

// ---------------------------------------------------------------------------------------------
// Work-order page

TWorkOrderPage::TWorkOrderPage(MainFrmCalls& main, int pageState, QWidget* parent,
                               ProgramState& state)
    : TPageForm(main, pageState, parent), state_(state) {
    // The page registers itself as the current one and raises Busy while it is being built, so
    // that filling groups and lists in the derived constructors is not taken for user input.
    state_.PageState = static_cast<std::uint8_t>(pageState);
    state_.Busy = true; // FormShow clears it
    grid_ = new QGridLayout(this);
    grid_->setContentsMargins(8, 8, 8, 8);
    grid_->setHorizontalSpacing(10);
    grid_->setVerticalSpacing(4);
    // The number and date boxes show the row as the data module numbers and posts it.
    // A page freed after the next one is made leaves the handler in place: it does nothing.
    PatientData().tworkorder_.AfterPost = [self =
                                               QPointer<TWorkOrderPage>(this)](dataset::Dataset&) {
        // A new row is inside the page's range only once the data module has restricted it.
        if (self)
            QTimer::singleShot(0, self.data(), [self] {
                if (self)
                    self->ShowNumber();
            });
    };
}

TWorkOrderPage::~TWorkOrderPage() = default;

// Shows number, date and, if none is picked, the professional of the current order row. It does
// nothing before BuildCommon has made the boxes or when there is no current order, because it is
// called from a posted event that can arrive at such a time.
void TWorkOrderPage::ShowNumber() {
    if (!sDBEdit1)
        return;
    dataset::Dataset& wo = PatientData().tworkorder_;
    if (wo.IsEmpty() || state_.CurrentWorkOrderNumber.empty())
        return;
    sDBEdit1->setText(Text(wo.FieldByName("WORKORDERNO").AsString()));
    const dataset::Field& date = wo.FieldByName("ORDERDATE");
    sDBEdit2->setText(date.IsNull() ? QString()
                                    : Text(DateText(date.AsDateTime(), state_.ShortDateFormat)));
    // A new work order names the only professional there is: the list shows it.
    if (lu_prof && lu_prof->currentIndex() < 0) {
        // A professional already picked is left alone, since the pick may not have been stored
        // yet. The guard marks the new index as the program's change.
        Loading l(state_);
        lu_prof->setCurrentIndex(
            lu_prof->findText(Text(wo.FieldByName("PROFESSIONAL").AsString())));
    }
}

QLabel* TWorkOrderPage::Caption(const char* name, int tag) {
    auto* l = new QLabel(this);
    l->setObjectName(name);
    l->setProperty("tag", tag);
    return l;
}

QLineEdit* TWorkOrderPage::Edit(const char* name, const char* table, const char* field) {
    auto* e = new QLineEdit(this);
    e->setObjectName(name);
    // An entry never outgrows the field it is saved into: a longer text could not be stored.
    e->setMaxLength(TextFieldSize(table, field));
    return e;
}

// Creates the controls shared by the pages and places them in the grid, apart from the notes box,
// which is only created here and which each page puts at its own place. The return date box exists
// only when returnBy is true, so sDBDateEdit1 has to be tested for null wherever it is used.
void TWorkOrderPage::BuildCommon(int numberLabel, int dateLabel, bool returnBy) {
    sDBEdit1 = Edit("sDBEdit1", "tworkorder_", "WORKORDERNO");
    // The number keys the work order's rows: it is drawn, never typed.
    sDBEdit1->setReadOnly(true);
    sDBEdit2 = new QLineEdit(this);
    sDBEdit2->setObjectName("sDBEdit2");
    sDBEdit2->setReadOnly(true);
    lu_prof = new QComboBox(this);
    lu_prof->setObjectName("lu_prof");
    lu_prof->setMinimumContentsLength(TextFieldSize("tworkorder_", "PROFESSIONAL"));
    ed_sernoR = Edit("ed_sernoR", "twoserno_", "sernoR");
    ed_sernoL = Edit("ed_sernoL", "twoserno_", "sernoL");
    ed_repnotes = new QTextEdit(this);
    ed_repnotes->setObjectName("ed_repnotes");
    ed_repnotes->setAcceptRichText(false);
    ed_repnotes->setMinimumHeight(60);

    // An empty QGridLayout already reports one row, so the item count decides whether to start at
    // 0. The return-for-credit page puts its text in row 0 first, and its common controls then
    // start at row 1.
    int row = grid_->count() == 0 ? 0 : grid_->rowCount();
    grid_->addWidget(Caption("lbl_number", numberLabel), row, 0);
    grid_->addWidget(sDBEdit1, row, 1);
    grid_->addWidget(Caption("lbl_date", dateLabel), row, 2);
    grid_->addWidget(sDBEdit2, row, 3);
    ++row;
    grid_->addWidget(Caption("lbl_prof", 244), row, 0);
    grid_->addWidget(lu_prof, row, 1);
    if (returnBy) {
        sDBDateEdit1 = new QLineEdit(this);
        sDBDateEdit1->setObjectName("sDBDateEdit1");
        // The mask is all digits with fixed slashes and a blank as the placeholder. An untouched
        // box therefore still returns its slashes, which is why the emptiness tests strip slashes
        // and blanks first.
        sDBDateEdit1->setInputMask(state_.ShortDateFormat == "YYYY/MM/DD" ? "9999/99/99; "
                                                                          : "99/99/9999; ");
        grid_->addWidget(Caption("lbl_fitdate", 226), row, 2);
        grid_->addWidget(sDBDateEdit1, row, 3);
        connect(sDBDateEdit1, &QLineEdit::editingFinished, this, [this] { DateEntered(); });
        // The first keystroke outside a session asks the question, and that can clear the page or
        // reload it. The text is taken before and put back after, so the keystroke is not lost.
        // Once editing, the handler does nothing; StoreEntries reads the box later.
        connect(sDBDateEdit1, &QLineEdit::textEdited, this, [this] {
            if (!state_.Busy && !Editing()) {
                const QString typed = sDBDateEdit1->text();
                if (ed_Change()) {
                    Loading l(state_);
                    sDBDateEdit1->setText(typed);
                }
            }
        });
    }
    ++row;
    grid_->addWidget(Caption("lbl_serno", 222), row, 0);
    grid_->addWidget(Caption("lbl_sernoR", 251), row, 1);
    grid_->addWidget(Caption("lbl_sernoL", 252), row, 3);
    ++row;
    grid_->addWidget(ed_sernoR, row, 1);
    grid_->addWidget(ed_sernoL, row, 3);

    // QComboBox::activated comes only from the user, not from setCurrentIndex, so restoring the
    // pick does not call this again. StoreEntries may run even after a refusal, as it returns at
    // once unless the order is being edited.
    connect(lu_prof, &QComboBox::activated, this, [this] {
        if (state_.Busy)
            return;
        const QString chosen = lu_prof->currentText();
        if (!Editing() && ed_Change()) {
            Loading l(state_);
            lu_prof->setCurrentIndex(lu_prof->findText(chosen));
        }
        StoreEntries();
    });
    // Unlike textEdited, textChanged also fires when the program sets the text, for instance in
    // ClearForm or FormShow. The Busy test keeps those from opening the question.
    connect(ed_repnotes, &QTextEdit::textChanged, this, [this] {
        if (state_.Busy || Editing())
            return;
        const QString typed = ed_repnotes->toPlainText();
        if (ed_Change()) {
            Loading l(state_);
            ed_repnotes->setPlainText(typed);
        }
    });
    for (QLineEdit* box : {ed_sernoR, ed_sernoL})
        connect(box, &QLineEdit::textEdited, this, [this, box] { SerialEdited(box); });
}

// Returns true when the box may be left: it is blank, holds a real date, or the program itself is
// at work. Otherwise it warns, brings the focus back and returns false. Nothing is stored here;
// StoreEntries parses the text again.
bool TWorkOrderPage::DateEntered() {
    if (state_.Busy || !sDBDateEdit1)
        return true;
    QString digits = sDBDateEdit1->text();
    digits.remove('/').remove(' ');
    double date = 0;
    if (digits.isEmpty() || ParseDate(sDBDateEdit1->text(), state_.ShortDateFormat, date))
        return true;
    ShowMessageDlg(MessageText(29), mtWarning, mbSetOK);
    sDBDateEdit1->setFocus();
    return false;
}

// Shared by the serial boxes and the change boxes of the repair page. Only the first keystroke
// outside a session matters here; it asks whether to edit.
void TWorkOrderPage::SerialEdited(QLineEdit* box) {
    if (state_.Busy || Editing())
        return;
    const QString typed = box->text();
    if (ed_Change()) {
        // "add" put the session's serial numbers into the boxes: what was typed stays.
        Loading l(state_);
        box->setText(typed);
    }
}

// Fills the professional list, opening the set-up first when there are no professionals yet. The
// list is loaded again after the set-up whether or not one was entered, so it may stay empty.
void TWorkOrderPage::ShowProfessionals() {
    Tdm& dm = PatientData();
    if (dm.tprofessional_.Active() && !dm.tprofessional_.IsEmpty()) {
        LoadProfessionals();
    } else {
        ShowMessageDlg(MessageText(14), mtInformation, mbSetOK);
        Main().btn_setupClick();
        LoadProfessionals();
    }
}

// Asks for a session after the user has already clicked an option. Starting one can clear the page
// and set its groups back, so the clicked index is remembered and restored. On false the pick is
// not restored and the caller must not store it.
bool TWorkOrderPage::AskKeepingPick(TOptionGroup* group) {
    const int picked = group->ItemIndex();
    if (!ed_Change())
        return false;
    Loading l(state_);
    group->SetItemIndex(picked);
    return true;
}

// Takes back a tick while its record is still being edited: the message comes first, then the
// field is set to false without a post, which remains the job of whoever began the edit. The guard
// keeps this change from running the side check again.
void TWorkOrderPage::RefuseSideTick(dataset::Dataset& list, const std::string& field, bool right,
                                    int message) {
    ShowMessageDlg(MessageText(static_cast<std::uint16_t>(message)), mtWarning, mbSetOK);
    {
        Loading l(state_);
        list.FieldByName(field).SetAsBoolean(false);
    }
    if (right && ed_sernoR->text().trimmed().isEmpty())
        ed_sernoR->setFocus();
    else if (ed_sernoL->text().trimmed().isEmpty())
        ed_sernoL->setFocus();
}

void TWorkOrderPage::BuildSupplies() {
    cg_repsup = new QGroupBox(this);
    cg_repsup->setObjectName("cg_repsup");
    cg_repsup->setProperty("tag", 227);
    auto* column = new QHBoxLayout(cg_repsup);
    cb_boxes = new QCheckBox("impression boxes", cg_repsup);
    cb_boxes->setObjectName("cb_boxes");
    cb_mail = new QCheckBox("mailing labels", cg_repsup);
    cb_mail->setObjectName("cb_mail");
    column->addWidget(cb_boxes);
    column->addWidget(cb_mail);
    // The numbers 1 and 2 are the item codes under which the two supplies are stored.
    // QCheckBox::clicked is used because setChecked does not emit it, so showing an order stores
    // nothing.
    connect(cb_boxes, &QCheckBox::clicked, this, [this] { SupplyClick(cb_boxes, 1); });
    connect(cb_mail, &QCheckBox::clicked, this, [this] { SupplyClick(cb_mail, 2); });
}

// Creates a grid over one of the data module's lists and gives it the session question. The caller
// places it in the layout and has to call Refill once the list is filled, since the new grid has
// no rows.
TCheckGrid* TWorkOrderPage::Grid(const char* name, dataset::Dataset& list, int titleLabel) {
    auto* g = new TCheckGrid(this, name, list,
                             Text(LabelText(static_cast<std::uint16_t>(titleLabel))), state_);
    g->setMinimumHeight(120);
    // Pressing a grid asks first; the grid takes ticks only while the work order is edited.
    g->Press = [this] {
        if (state_.Busy)
            return false;
        return Editing() || ed_Change();
    };
    return g;
}

// Loads a check list with the items of one type for the current data set and language, in sort
// order and with no ticks. Old rows are removed first, or the list is created on first use, so
// calling it again does not double the items.
void TWorkOrderPage::FillCheckList(dataset::Dataset& list, int itemType) {
    Tdm& dm = PatientData();
    Loading l(state_);
    if (list.Active()) {
        list.First();
        // Deleting the current record brings the next one under the cursor, so the loop needs no
        // Next; adding one would skip every second row.
        while (!list.Eof())
            list.Delete();
    } else {
        list.CreateDataSet();
    }
    dataset::Dataset items("checkitems_");
    // A cursor of its own takes the index and range, so that the shared item table keeps its order
    // and position for other code. The range gives three of the four index fields, which selects
    // all items of the type and leaves sortview to order them.
    items.CloneCursor(dm.tsitem_);
    items.SetIndexFieldNames("clientidno;lang_code;typecode;sortview");
    items.SetRange({state_.DataSetNumber, state_.LanguageCode, itemType},
                   {state_.DataSetNumber, state_.LanguageCode, itemType});
    for (items.First(); !items.Eof(); items.Next()) {
        list.Append();
        list.FieldByName("name").SetAsString(CutToSize(items.FieldByName("Name").AsString(), 40));
        list.FieldByName("sortview").SetAsFloat(items.FieldByName("SortView").AsFloat());
        list.FieldByName("itemcode").SetAsInteger(items.FieldByName("ItemCode").AsInteger());
        list.FieldByName("R").SetAsBoolean(false);
        list.FieldByName("L").SetAsBoolean(false);
        list.Post();
    }
    list.First();
}

// Fills a group with the item names of one type and picks the first. The group keeps names only,
// not item codes, so StoreChoice and ShowChoice translate by name; two items of one type with the
// same name could not be told apart.
void TWorkOrderPage::FillGroupFromRange(TOptionGroup* group, int itemType) {
    Tdm& dm = PatientData();
    dataset::Dataset items("groupitems_");
    items.CloneCursor(dm.tsitem_);
    items.SetIndexFieldNames("clientidno;lang_code;typecode;sortview");
    items.SetRange({state_.DataSetNumber, state_.LanguageCode, itemType},
                   {state_.DataSetNumber, state_.LanguageCode, itemType});
    QStringList names;
    for (items.First(); !items.Eof(); items.Next())
        names << Text(items.FieldByName("Name").AsString());
    group->SetItems(names);
    group->SetItemIndex(0);
}

// Replaces the built-in captions by the item names in the current language; a missing item leaves
// the caption as it was. The last key field is sortview, so tick k takes the item at sort position
// k, while SupplyClick stores item code k. For these two items the numbers have to agree.
void TWorkOrderPage::CaptionSupplies() {
    if (!cb_boxes)
        return;
    Tdm& dm = PatientData();
    dataset::Dataset items("supplies_");
    items.CloneCursor(dm.tsitem_);
    items.SetIndexFieldNames("clientidno;lang_code;typecode;sortview");
    QCheckBox* ticks[] = {cb_boxes, cb_mail};
    for (int k = 1; k <= 2; ++k)
        if (items.FindKey({state_.DataSetNumber, state_.LanguageCode, itWoSupplies, k})) {
            ticks[k - 1]->setText(Text(items.FieldByName("Name").AsString()));
            ticks[k - 1]->setVisible(true);
        }
}

// Sets each tick by whether its option row exists for the whole order; there is no stored "no".
// Pages without supplies have no ticks and return at once.
void TWorkOrderPage::ShowSupplies() {
    if (!cb_boxes)
        return;
    Tdm& dm = PatientData();
    Loading l(state_);
    cb_boxes->setChecked(
        dm.LocateOrderRow(dm.twoitem_, "side;typecode;itemcode", {kWholeOrder, itWoSupplies, 1}));
    cb_mail->setChecked(
        dm.LocateOrderRow(dm.twoitem_, "side;typecode;itemcode", {kWholeOrder, itWoSupplies, 2}));
}

// Stores a supply tick by adding its whole-order row or deleting it.
void TWorkOrderPage::SupplyClick(QCheckBox* tick, int item) {
    if (state_.Busy)
        return;
    const bool ticked = tick->isChecked();
    if (!Editing()) {
        // The box has already flipped when clicked arrives, so !ticked is the state before the
        // click. With a session the click is put back after a possible clearing of the page;
        // without one the box returns to its earlier state and nothing is stored.
        const bool editing = ed_Change(); // false also when the touch was discarded
        Loading l(state_);
        tick->setChecked(editing ? ticked : !ticked);
        if (!editing)
            return;
    }
    Tdm& dm = PatientData();
    if (ticked)
        dm.SetWorkOrderItem(itWoSupplies, item, kWholeOrder);
    else if (dm.LocateOrderRow(dm.twoitem_, "side;typecode;itemcode",
                               {kWholeOrder, itWoSupplies, item}))
        dm.twoitem_.Delete();
}

// Names the tables that are reloaded and restricted together with the order and its options. A
// page that reads a further child table must list it here, or FormShow would leave rows of other
// orders in it.
std::vector<dataset::Dataset*> TWorkOrderPage::ChildTables() const {
    Tdm& dm = PatientData();
    return {&dm.twoserno_};
}

// Brings the page into line with the stored data and can be run again at any time: ed_Change calls
// it to drop changes. The order of the steps matters: reload, restrict to the current order,
// clear, then show. Busy stays up until the controls are filled and is lowered before the toolbar
// is updated.
void TWorkOrderPage::FormShow() {
    ProgramState& s = state_;
    Tdm& dm = PatientData();
    s.Busy = true;
    if (PageIndex() == pageRepair)
        Main().UpdateMainCaption();
    // 2. Professionals.
    ShowProfessionals();
    // 3. The files again, which drops what was not saved.
    std::vector<dataset::Dataset*> tables{&dm.tworkorder_, &dm.twoitem_};
    for (dataset::Dataset* t : ChildTables())
        tables.push_back(t);
    for (dataset::Dataset* t : tables)
        dm.ReloadDataSet(*t);
    for (dataset::Dataset* t : tables)
        if (t != &dm.tworkorder_)
            dm.AssignLegacyKinds(*t);
    // 4.
    const std::int32_t patient =
        dm.newclient_.IsEmpty() ? 0 : dm.newclient_.FieldByName("clientidno").AsInteger();
    const std::string& number = s.CurrentWorkOrderNumber;
    dm.tworkorder_.SetIndexFieldNames("USERAUT;WOTYPE;WORKORDERNO");
    // Equal lower and upper bounds narrow the table to one patient, one page type and one number.
    // The type belongs to the key, so an order of another page with the same number does not show
    // up here. Without a client record the patient is 0.
    dm.tworkorder_.SetRange({patient, PageIndex(), number}, {patient, PageIndex(), number});
    for (dataset::Dataset* t : tables)
        if (t != &dm.tworkorder_)
            dm.RestrictToWorkOrder(*t, number, PageIndex());
    // 5.
    ClearForm();
    CaptionSupplies();
    // 6.
    if (!number.empty() && !dm.tworkorder_.IsEmpty()) {
        Loading l(s);
        dataset::Dataset& wo = dm.tworkorder_;
        sDBEdit1->setText(Text(wo.FieldByName("WORKORDERNO").AsString()));
        const dataset::Field& date = wo.FieldByName("ORDERDATE");
        sDBEdit2->setText(date.IsNull() ? QString()
                                        : Text(DateText(date.AsDateTime(), s.ShortDateFormat)));
        lu_prof->setCurrentIndex(
            lu_prof->findText(Text(wo.FieldByName("PROFESSIONAL").AsString())));
        if (sDBDateEdit1) {
            const dataset::Field& fit = wo.FieldByName("fitdate");
            sDBDateEdit1->setText(
                fit.IsNull() ? QString() : Text(DateText(fit.AsDateTime(), s.ShortDateFormat)));
        }
        ed_repnotes->setPlainText(Text(wo.FieldByName("notes").AsString()));
        // Only the first serial row is read, as it carries both sides. The order page is left out,
        // and the boxes stay as ClearForm left them when there is no row.
        if (PageIndex() != pageOrder && !dm.twoserno_.IsEmpty()) {
            dm.twoserno_.First();
            ed_sernoL->setText(Text(dm.twoserno_.FieldByName("sernoL").AsString()));
            ed_sernoR->setText(Text(dm.twoserno_.FieldByName("sernoR").AsString()));
        }
        ShowSupplies();
        ShowWorkOrder();
    }
    // 7.
    s.Busy = false;
    Main().UpdateToolbar();
    NudgeFonts();
}

// Posts check lists that are still being edited, so that a half-finished change does not stay open
// when the page goes. Tdm::Instance is tested for null because closing can come after the data
// module has gone.
void TWorkOrderPage::FormClose() {
    Tdm* dm = Tdm::Instance();
    if (dm)
        for (dataset::Dataset* list :
             {&dm->repairitem_, &dm->recase_, &dm->response_, &dm->fit_, &dm->adjust_, &dm->other_})
            if (list->Active() && InEditState(*list))
                list->Post();
}

// Sets the font of each text box to 8 points and back, with events processed in between, so that
// the box lays out its text afresh after the page has been filled. The original size is read first
// and restored at the end.
void TWorkOrderPage::NudgeFonts() {
    QList<QTextEdit*> boxes = findChildren<QTextEdit*>();
    for (QTextEdit* box : boxes) {
        QFont f = box->font();
        const qreal size = f.pointSizeF();
        f.setPointSizeF(8);
        box->setFont(f);
        QCoreApplication::processEvents();
        f.setPointSizeF(size);
        box->setFont(f);
    }
}

// Rebuilds the list and keeps the pick by its text, because positions can shift when professionals
// are added or removed. If the name is gone, findText gives -1 and nothing is picked. The table is
// left on its first row.
void TWorkOrderPage::LoadProfessionals() {
    const QString chosen = lu_prof->currentText();
    Loading l(state_);
    lu_prof->clear();
    if (Tdm* dm = Tdm::Instance(); dm && dm->tprofessional_.Active()) {
        dataset::Dataset& pro = dm->tprofessional_;
        for (pro.First(); !pro.Eof(); pro.Next())
            lu_prof->addItem(Text(pro.FieldByName("professional").AsString()));
        pro.First();
    }
    lu_prof->setCurrentIndex(lu_prof->findText(chosen));
}

// Empties the common controls without touching stored data. Overrides call this first and then
// clear their own controls. The date box and the supplies are tested because not every page has
// them.
void TWorkOrderPage::ClearForm() {
    Loading l(state_);
    lu_prof->setCurrentIndex(-1);
    ed_sernoR->clear();
    ed_sernoL->clear();
    sDBEdit1->clear();
    sDBEdit2->clear();
    if (sDBDateEdit1)
        sDBDateEdit1->clear();
    ed_repnotes->clear();
    if (cb_boxes) {
        cb_boxes->setChecked(false);
        cb_mail->setChecked(false);
    }
}

// Copies professional, notes and return date into the order row. It changes nothing unless the
// order is being edited, and it leaves the row in edit state: posting is up to the caller. The
// serial numbers are not written here.
void TWorkOrderPage::StoreEntries() {
    Tdm& dm = PatientData();
    dataset::Dataset& wo = dm.tworkorder_;
    if (!state_.Dirty || wo.IsEmpty() || state_.CurrentWorkOrderNumber.empty())
        return;
    if (!InEditState(wo))
        wo.Edit();
    wo.FieldByName("PROFESSIONAL")
        .SetAsString(CutToSize(lu_prof->currentText().trimmed().toStdString(),
                               TextFieldSize("tworkorder_", "PROFESSIONAL")));
    wo.FieldByName("notes").SetAsString(ed_repnotes->toPlainText().toStdString());
    if (sDBDateEdit1) {
        double date = 0;
        const QString typed = sDBDateEdit1->text();
        QString digits = typed;
        digits.remove('/').remove(' ');
        // A blank box clears the stored date, which is how the user removes it. The slashes of the
        // mask are stripped first, as otherwise an empty box would look like a malformed date.
        if (digits.isEmpty())
            wo.FieldByName("fitdate").Clear();
        else if (ParseDate(typed, state_.ShortDateFormat, date))
            wo.FieldByName("fitdate").SetAsDateTime(date);
        // A date that does not exist keeps the one stored.
    }
}

// The gate before a user change. Its result says whether the order is being edited afterwards, not
// which button was pressed. Busy is raised for its duration, so handlers set off by the refilling
// return at once, and a nested call only reports the present state.
bool TWorkOrderPage::ed_Change() {
    ProgramState& s = state_;
    if (s.Busy || Editing())
        return Editing();
    Tdm& dm = PatientData();
    s.Busy = true;
    if (PageIndex() == pageRepair)
        QCoreApplication::processEvents();
    if (!s.CurrentWorkOrderNumber.empty() && !dm.tworkorder_.IsEmpty()) {
        // With an order on the page there are three ways on: mrAll edits the order shown,
        // mrNoToAll starts a new one, and mrYesToAll shows the stored order again, after which the
        // result is normally false. Without an order there is nothing to ask and a new one is
        // started.
        const int answer = ShowMessageDlg(MessageText(13), mtConfirmation, mbSetAllNoToAllYesToAll);
        if (answer == mrAll) {
            s.Dirty = true;
            Main().UpdateToolbar();
        } else if (answer == mrNoToAll) {
            Main().btn_addClick();
            // Busy is raised again because the add can show the page anew, and FormShow ends by
            // lowering it. AfterAdd then runs under the flag like the rest.
            s.Busy = true;
            AfterAdd();
        } else if (answer == mrYesToAll) {
            FormShow();
        }
    } else {
        Main().btn_addClick();
        s.Busy = true;
        AfterAdd();
    }
    s.Busy = false;
    return Editing();
}

// Keeps one option row per side and type: the old row is deleted before the new choice is set.
// Outside a session, or with nothing picked, it does nothing, so callers may use it without a test
// of their own. The name is turned into the item code before the delete.
void TWorkOrderPage::StoreChoice(TOptionGroup* group, int itemType, int side) {
    Tdm& dm = PatientData();
    if (!Editing() || group->ItemIndex() < 0)
        return;
    const std::int32_t code = dm.ItemCodeByName(itemType, group->Current().toStdString());
    if (dm.LocateOrderRow(dm.twoitem_, "side;typecode", {side, itemType}))
        dm.twoitem_.Delete();
    dm.SetWorkOrderChoice(itemType, code, side);
}

// The reverse of StoreChoice: it reads the stored item code, looks up its name and selects the
// group entry with that text. The group must have been filled from the same item type and language
// for the name to be found.
void TWorkOrderPage::ShowChoice(TOptionGroup* group, int itemType, int side) {
    Tdm& dm = PatientData();
    const std::int32_t code = dm.WorkOrderChoice(itemType, side);
    group->SelectText(Text(dm.ItemName(itemType, code)));
}

// Returns the trimmed address, or an empty string when there are no professionals. It moves the
// table to the professional picked on the page; with none picked, the row the table stands on
// supplies the address.
std::string TWorkOrderPage::ProfessionalEmail() {
    Tdm& dm = PatientData();
    dataset::Dataset& pro = dm.tprofessional_;
    if (!pro.Active() || pro.IsEmpty())
        return {};
    // The address of the professional chosen for the work order, when one is.
    const std::string chosen = lu_prof->currentText().toStdString();
    if (!chosen.empty())
        pro.Locate("professional", {chosen});
    return QString::fromStdString(pro.FieldByName("email").AsString()).trimmed().toStdString();
}

// The second contact choice, index 1, needs an e-mail address. The choice is stored, and if the
// address is missing the e-mail dialog is shown and the address read again. If it is still
// missing, the group goes back to index 0 and that is stored over the first choice. Callers have
// to start the session before.
void TWorkOrderPage::ContactClick() {
    StoreChoice(rg_contact, itWoContact, kWholeOrder);
    if (rg_contact->ItemIndex() != 1 || !ProfessionalEmail().empty())
        return;
    ShowEmailDialog(Main().Window());
    if (!ProfessionalEmail().empty())
        return;
    ShowMessageDlg(MessageText(12), mtInformation, mbSetOK);
    rg_contact->SetItemIndex(0);
    ed_sernoR->setFocus();
    StoreChoice(rg_contact, itWoContact, kWholeOrder);
}

// Carries the order's option rows over into the check lists by matching list type and item code.
// Only items with a tick are written, so old ticks would remain: the lists have to be cleared
// first, which FormShow does through ClearForm. The grids are redrawn once at the end.
void TWorkOrderPage::ShowChecks(std::initializer_list<dataset::Dataset*> lists) {
    Tdm& dm = PatientData();
    Loading l(state_);
    dataset::Dataset rows("showchecks_");
    // The rows are read through a cursor of their own, since they are scanned from the start again
    // for each item and the position in twoitem_ should not move with them.
    rows.CloneCursor(dm.twoitem_, true);
    for (dataset::Dataset* list : lists) {
        const int type = dm.CheckListTag(*list);
        for (list->First(); !list->Eof(); list->Next()) {
            const std::int32_t item = list->FieldByName("itemcode").AsInteger();
            bool ticks[2] = {false, false};
            for (rows.First(); !rows.Eof(); rows.Next())
                if (rows.FieldByName("TYPECODE").AsInteger() == type &&
                    rows.FieldByName("ITEMCODE").AsInteger() == item) {
                    const int side = rows.FieldByName("side").AsInteger();
                    // Only 0 and 1 may index the two ticks. The option table also holds rows for
                    // the whole order, with another side value, and these are passed over.
                    if (side == 0 || side == 1)
                        ticks[side] = true;
                }
            if (ticks[0] || ticks[1]) {
                list->Edit();
                list->FieldByName("R").SetAsBoolean(ticks[0]);
                list->FieldByName("L").SetAsBoolean(ticks[1]);
                list->Post();
            }
        }
        list->First();
    }
    for (TCheckGrid* g : findChildren<TCheckGrid*>())
        g->Refill();
}

void TWorkOrderPage::ClearChecks(std::initializer_list<dataset::Dataset*> lists) {
    Tdm& dm = PatientData();
    // The program changes the ticks itself: the lists' post handler must not touch the work
    // order's items.
    Loading l(state_);
    for (dataset::Dataset* list : lists)
        if (list->Active())
            dm.ClearSideChecks(*list, "RL");
    for (TCheckGrid* g : findChildren<TCheckGrid*>())
        g->Refill();
}

ScaleFactors TWorkOrderPage::PageScaleFactors() const {
    QWidget* window = Main().Window();
    QWidget* sideBar = window ? window->findChild<QWidget*>("pnl_sidebar") : nullptr;
    return window ? ScreenScaleFactors(window, sideBar && sideBar->isVisibleTo(window))
                  : ScaleFactors{};
}

// Scales the controls by the ratio of the new factor to the one last applied, because they already
// carry the old scaling. Going from 1.28 to 1.6 multiplies sizes by 1.25. Factors of 0 mean there
// is nothing to compare with yet, and the test also avoids a division by zero.
void TWorkOrderPage::resizeEvent(QResizeEvent* event) {
    TPageForm::resizeEvent(event);
    QWidget* w = Main().Window();
    auto* toolbar = w ? w->findChild<QWidget*>("pnl_top") : nullptr;
    if (!toolbar || !toolbar->isVisible() || scaleV_ == 0 || scaleH_ == 0)
        return;
    const ScaleFactors now = PageScaleFactors();
    QWidget* sideBar = w->findChild<QWidget*>("pnl_sidebar");
    ScaleControls(this, Round2Dec(now.Horizontal / scaleH_), Round2Dec(now.Vertical / scaleV_),
                  sideBar && sideBar->isVisibleTo(w));
    // The full factors are kept, not the rounded ratios, so rounding does not build up in the
    // stored values over many resizes.
    scaleV_ = now.Vertical;
    scaleH_ = now.Horizontal;
    if (layout()) {
        layout()->invalidate();
        layout()->activate();
    }
}

// ---------------------------------------------------------------------------------------------
// Repair

TRepairFrm::TRepairFrm(MainFrmCalls& main, QWidget* parent, ProgramState& state)
    : TWorkOrderPage(main, pageRepair, parent, state) {
    setObjectName("RepairFrm");
    Tdm& dm = PatientData();
    BuildCommon(220, 221, true);
    rg_repwarsvR = new TOptionGroup(this, "rg_repwarsvR", 218);
    rg_repwarsvL = new TOptionGroup(this, "rg_repwarsvL", 219);
    rg_repwarsvR->SetColumns(4);
    rg_repwarsvL->SetColumns(4);
    rg_prgrm = new TOptionGroup(this, "rg_prgrm", 233);
    rg_servrush = new TOptionGroup(this, "rg_servrush", 225);
    rg_contact = new TOptionGroup(this, "rg_contact", 224);
    BuildSupplies();
    ed_RR = Edit("ed_RR", "twochange_", "whattodo");
    ed_AR = Edit("ed_AR", "twochange_", "whattodo");
    ed_RL = Edit("ed_RL", "twochange_", "whattodo");
    ed_AL = Edit("ed_AL", "twochange_", "whattodo");
    grd_repitm = Grid("grd_repitm", dm.repairitem_, 247);
    grd_recase = Grid("grd_recase", dm.recase_, 250);

    int row = grid_->rowCount();
    grid_->addWidget(rg_repwarsvR, row, 0, 1, 2);
    grid_->addWidget(rg_repwarsvL, row, 2, 1, 2);
    ++row;
    grid_->addWidget(grd_repitm, row, 0, 1, 2);
    grid_->addWidget(grd_recase, row, 2, 1, 2);
    // The check lists take the page's spare height before the notes: every item in view.
    grid_->setRowStretch(row, 3);
    ++row;
    struct Box {
        const char* label;
        int tag;
        QLineEdit* edit;
    };
    const Box boxes[] = {{"lbl_RR", 228, ed_RR},
                         {"lbl_AR", 229, ed_AR},
                         {"lbl_RL", 230, ed_RL},
                         {"lbl_AL", 231, ed_AL}};
    // Lays the four boxes out two by two, each with its caption on the left. For k = 3 the row
    // offset is 3 / 2 = 1, the caption goes to column 2 and the box to column 3.
    for (int k = 0; k < 4; ++k) {
        grid_->addWidget(Caption(boxes[k].label, boxes[k].tag), row + k / 2, (k % 2) * 2);
        grid_->addWidget(boxes[k].edit, row + k / 2, (k % 2) * 2 + 1);
    }
    row += 2;
    grid_->addWidget(rg_prgrm, row, 0);
    grid_->addWidget(rg_servrush, row, 1);
    grid_->addWidget(rg_contact, row, 2);
    grid_->addWidget(cg_repsup, row, 3);
    ++row;
    grid_->addWidget(Caption("lbl_notes", 232), row, 0);
    grid_->addWidget(ed_repnotes, row, 1, 1, 3);
    grid_->setRowStretch(row, 1);

    TranslateControls(this);
    // The heading is set again after TranslateControls has gone over the page, so that the first
    // column carries label 247.
    grd_repitm->setHorizontalHeaderItem(0, new QTableWidgetItem(Text(LabelText(247))));
    // The lists and groups are filled before the click handlers are connected below, so the first
    // index set in each group does not reach rg_Click. The grids are refilled last, when the lists
    // have their rows.
    FillCheckList(dm.repairitem_, 54);
    FillCheckList(dm.recase_, 55);
    FillGroupFromRange(rg_repwarsvR, itWoWarrantyRepair);
    FillGroupFromRange(rg_repwarsvL, itWoWarrantyRepair);
    FillGroupFromRange(rg_prgrm, itWoProgram);
    FillGroupFromRange(rg_servrush, itWoRushRepair);
    FillGroupFromRange(rg_contact, itWoContact);
    CaptionSupplies();
    grd_repitm->Refill();
    grd_recase->Refill();

    for (TOptionGroup* g : {rg_repwarsvR, rg_repwarsvL, rg_prgrm, rg_servrush, rg_contact})
        connect(g, &TRadioGroup::Click, this, [this, g] { rg_Click(g); });
    for (QLineEdit* box : {ed_RR, ed_AR, ed_RL, ed_AL}) {
        connect(box, &QLineEdit::textEdited, this, [this, box] { SerialEdited(box); });
        // Entering a box of a side without serial number says so.
        box->installEventFilter(this);
    }
    // The handler stays in the data module after the page is gone, so it holds a guarded pointer
    // and does nothing once the page has been deleted.
    dm.RepairSideChanged = [self = QPointer<TRepairFrm>(this)](const std::string& field) {
        if (self)
            self->CheckSideSerial(field);
    };
}

// Watches for focus entering a change box and passes on which side it belongs to. The event is not
// consumed: the base class still decides the result, so the box gets its focus as usual.
bool TRepairFrm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn)
        for (QLineEdit* box : {ed_RR, ed_AR, ed_RL, ed_AL})
            if (watched == box)
                ChangeBoxEntered(box == ed_RR || box == ed_AR);
    return TWorkOrderPage::eventFilter(watched, event);
}

TRepairFrm::~TRepairFrm() = default;

std::vector<dataset::Dataset*> TRepairFrm::ChildTables() const {
    Tdm& dm = PatientData();
    return {&dm.twoserno_, &dm.twochange_};
}

// While an order is being edited, a change request needs the serial number of its side. If that is
// blank, the user is told and the focus moves to the serial box. When merely viewing, boxes can be
// entered freely.
void TRepairFrm::ChangeBoxEntered(bool right) {
    if (!state_.Dirty || state_.Busy)
        return;
    QLineEdit* serial = right ? ed_sernoR : ed_sernoL;
    if (!serial->text().trimmed().isEmpty())
        return;
    ShowMessageDlg(MessageText(right ? 20 : 21), mtInformation, mbSetOK);
    serial->setFocus();
}

void TRepairFrm::SetChangeRequest(const std::string& text, const std::string& sideCode) {
    // The qualified name is needed: without it the lookup would find this method first, not the
    // free function that takes the data module and the state.
    corvane::SetChangeRequest(PatientData(), state_, text, sideCode);
}

void TRepairFrm::ClearForm() {
    TWorkOrderPage::ClearForm();
    Tdm& dm = PatientData();
    // The check lists are cleared under their own guard, so this does not delete the option rows
    // of the stored order.
    ClearChecks({&dm.repairitem_, &dm.recase_});
    Loading l(state_);
    for (QLineEdit* e : {ed_RR, ed_AR, ed_RL, ed_AL})
        e->clear();
    for (TOptionGroup* g : {rg_repwarsvR, rg_repwarsvL, rg_prgrm, rg_servrush, rg_contact})
        g->SetItemIndex(0);
}

// Fills the repair controls on top of the cleared page. Change requests are placed by their code,
// and boxes without a row stay empty. A row with an unknown code is passed over, and of two rows
// with the same code the later one shows.
void TRepairFrm::ShowWorkOrder() {
    Tdm& dm = PatientData();
    ShowChoice(rg_repwarsvR, itWoWarrantyRepair, kSideRight);
    ShowChoice(rg_repwarsvL, itWoWarrantyRepair, kSideLeft);
    ShowChoice(rg_prgrm, itWoProgram, kWholeOrder);
    ShowChoice(rg_servrush, itWoRushRepair, kWholeOrder);
    ShowChoice(rg_contact, itWoContact, kWholeOrder);
    ShowChecks({&dm.repairitem_, &dm.recase_});
    dataset::Dataset& change = dm.twochange_;
    for (change.First(); !change.Eof(); change.Next()) {
        const std::string code = change.FieldByName("sidetodo").AsString();
        const QString text = Text(change.FieldByName("whattodo").AsString());
        if (code == "RR")
            ed_RR->setText(text);
        else if (code == "RL")
            ed_RL->setText(text);
        else if (code == "AR")
            ed_AR->setText(text);
        else if (code == "AL")
            ed_AL->setText(text);
    }
}

void TRepairFrm::AfterAdd() {
    // A new repair takes the shown choices of contact, program and rush service.
    const bool busy = state_.Busy;
    // The flag is lowered only while the three choices are stored and then put back as it was,
    // since ed_Change calls this with Busy raised and goes on working under it.
    state_.Busy = false;
    StoreChoice(rg_contact, itWoContact, kWholeOrder);
    StoreChoice(rg_prgrm, itWoProgram, kWholeOrder);
    StoreChoice(rg_servrush, itWoRushRepair, kWholeOrder);
    state_.Busy = busy;
}

// Handles the five groups of the page: the warranty check comes first, then the question, then the
// store. A warranty choice refused for lack of a serial number therefore does not start a session.
void TRepairFrm::rg_Click(TOptionGroup* group) {
    if (group->ItemIndex() < 0 || state_.Busy)
        return;
    const bool warranty = group == rg_repwarsvR || group == rg_repwarsvL;
    // Index 0 needs no serial number, so going back to it is possible at any time. Any higher
    // index on a side with a blank serial box is set back to 0, and that 0 is stored as well, so a
    // choice stored earlier does not remain.
    if (warranty && group->ItemIndex() > 0) {
        QLineEdit* serial = group == rg_repwarsvR ? ed_sernoR : ed_sernoL;
        if (serial->text().trimmed().isEmpty()) {
            ShowMessageDlg(MessageText(group == rg_repwarsvR ? 18 : 19), mtInformation, mbSetOK);
            group->SetItemIndex(0);
            serial->setFocus();
            StoreChoice(group, itWoWarrantyRepair, group == rg_repwarsvR ? kSideRight : kSideLeft);
            return;
        }
    }
    if (!Editing() && !AskKeepingPick(group))
        return;
    if (group == rg_contact) {
        ContactClick();
        return;
    }
    const int type = warranty            ? itWoWarrantyRepair
                     : group == rg_prgrm ? itWoProgram
                                         : itWoRushRepair;
    const int side = group == rg_repwarsvR   ? kSideRight
                     : group == rg_repwarsvL ? kSideLeft
                                             : kWholeOrder;
    StoreChoice(group, type, side);
}

// Called by the data module when a tick of field "R" or "L" changes. A new tick needs a serial
// number on that side and a warranty choice above index 0. The serial number is tested first, so
// only one message appears: a right side with a number but index 0 gets message 22.
void TRepairFrm::CheckSideSerial(const std::string& field) {
    if (state_.Busy || !Editing())
        return;
    Tdm& dm = PatientData();
    const bool right = field == "R";
    QLineEdit* serial = right ? ed_sernoR : ed_sernoL;
    TOptionGroup* warranty = right ? rg_repwarsvR : rg_repwarsvL;
    // The callback names the side but not the list. The list being changed is the one not in
    // browse state, so if it is not the repair items it is taken to be the other.
    dataset::Dataset* list =
        grd_repitm->List().GetState() != dataset::State::Browse ? &dm.repairitem_ : &dm.recase_;
    if (!list->FieldByName(field).AsBoolean())
        return; // taking a tick away needs nothing
    int message = 0;
    if (serial->text().trimmed().isEmpty())
        message = right ? 20 : 21;
    else if (warranty->ItemIndex() <= 0)
        message = right ? 22 : 23;
    if (message != 0)
        RefuseSideTick(*list, field, right, message);
}

// ---------------------------------------------------------------------------------------------
// Return for credit

TRFCFrm::TRFCFrm(MainFrmCalls& main, QWidget* parent, ProgramState& state)
    : TWorkOrderPage(main, pageReturnForCredit, parent, state) {
    setObjectName("RFCFrm");
    Tdm& dm = PatientData();
    lbl_ = new QLabel(this);
    lbl_->setObjectName("lbl_");
    lbl_->setWordWrap(true);
    // This text takes row 0 before BuildCommon runs, which then continues below it. Adding it
    // later would put it over the number and date boxes.
    grid_->addWidget(lbl_, 0, 0, 1, 4);
    BuildCommon(270, 271, false);
    BuildSupplies();
    grd_resp = Grid("grd_resp", dm.response_, 253);
    grd_fit = Grid("grd_fit", dm.fit_, 255);
    grd_prior = Grid("grd_prior", dm.adjust_, 256);
    grd_other = Grid("grd_other", dm.other_, 254);
    int row = grid_->rowCount();
    grid_->addWidget(grd_resp, row, 0, 1, 2);
    grid_->addWidget(grd_fit, row, 2, 1, 2);
    ++row;
    grid_->addWidget(grd_prior, row, 0, 1, 2);
    grid_->addWidget(grd_other, row, 2, 1, 2);
    ++row;
    grid_->addWidget(cg_repsup, row, 0, 1, 2);
    ++row;
    grid_->addWidget(Caption("lbl_notes", 232), row, 0);
    grid_->addWidget(ed_repnotes, row, 1, 1, 3);
    TranslateControls(this);
    lbl_->setText(Text(MessageText(24)));
    FillCheckList(dm.response_, 56);
    FillCheckList(dm.fit_, 57);
    FillCheckList(dm.adjust_, 58);
    FillCheckList(dm.other_, 59);
    CaptionSupplies();
    for (TCheckGrid* g : {grd_resp, grd_fit, grd_prior, grd_other})
        g->Refill();
    dm.ReturnSideChanged = [self = QPointer<TRFCFrm>(this)](const std::string& field) {
        if (self)
            self->CheckSideSerial(field);
    };
}

TRFCFrm::~TRFCFrm() = default;

// The four lists have to be emptied here because ShowChecks sets ticks but does not remove any.
void TRFCFrm::ClearForm() {
    TWorkOrderPage::ClearForm();
    Tdm& dm = PatientData();
    ClearChecks({&dm.response_, &dm.fit_, &dm.adjust_, &dm.other_});
}

void TRFCFrm::ShowWorkOrder() {
    Tdm& dm = PatientData();
    ShowChecks({&dm.response_, &dm.fit_, &dm.adjust_, &dm.other_});
    ed_sernoR->setFocus();
}

// Takes a new tick back when its side has no serial number. The list concerned is found by its
// state, as the callback passes only the field; with none being edited there is nothing to check.
// Unlike on the repair page, no warranty choice is asked for.
void TRFCFrm::CheckSideSerial(const std::string& field) {
    if (state_.Busy || !Editing())
        return;
    Tdm& dm = PatientData();
    dataset::Dataset* list = nullptr;
    for (dataset::Dataset* l : {&dm.response_, &dm.fit_, &dm.adjust_, &dm.other_})
        if (l->GetState() != dataset::State::Browse)
            list = l;
    if (!list || !list->FieldByName(field).AsBoolean())
        return;
    const bool right = field == "R";
    QLineEdit* serial = right ? ed_sernoR : ed_sernoL;
    if (!serial->text().trimmed().isEmpty())
        return;
    RefuseSideTick(*list, field, right, right ? 20 : 21);
}

// Uses fixed steps from the window size in place of the shared calculation, width and height
// apart. The limits are exclusive: a window of 1200 by 800 gets 1.44 across, since 1200 is not
// above 1200, and 1.28 down. Without a window the default factors are returned.
ScaleFactors TRFCFrm::PageScaleFactors() const {
    QWidget* window = Main().Window();
    if (!window)
        return {};
    const int w = window->width();
    const int h = window->height();
    ScaleFactors f;
    f.Horizontal = w > 1550 ? 2.0 : w > 1200 ? 1.6 : w > 1100 ? 1.44 : w > 1000 ? 1.28 : 1.0;
    f.Vertical = h > 1100   ? 2.0
                 : h > 1000 ? 1.7
                 : h > 900  ? 1.6
                 : h > 800  ? 1.44
                 : h > 700  ? 1.28
                            : 1.0;
    return f;
}

// ---------------------------------------------------------------------------------------------
// Loss and damage

TLnDFrm::TLnDFrm(MainFrmCalls& main, QWidget* parent, ProgramState& state)
    : TWorkOrderPage(main, pageLossAndDamage, parent, state) {
    setObjectName("LnDFrm");
    // This page has a return date but does not call BuildSupplies, so its supply ticks remain null
    // and the supply methods of the base return without doing anything.
    BuildCommon(272, 273, true);
    rg_contact = new TOptionGroup(this, "rg_contact", 224);
    ed_lnd = new QTextEdit(this);
    ed_lnd->setObjectName("ed_lnd");
    ed_lnd->setReadOnly(true);
    int row = grid_->rowCount();
    grid_->addWidget(rg_contact, row, 0, 1, 2);
    ++row;
    grid_->addWidget(Caption("lbl_notes", 232), row, 0);
    grid_->addWidget(ed_repnotes, row, 1, 1, 3);
    ++row;
    grid_->addWidget(ed_lnd, row, 0, 1, 4);
    TranslateControls(this);
    FillGroupFromRange(rg_contact, itWoContact);
    QFile file(Text(state_.ProgramFolder + "LnD"));
    // If the file cannot be opened the box stays empty and the page works as usual. The text is
    // read once per page, which is why ClearForm does not empty the box.
    if (file.open(QIODevice::ReadOnly | QIODevice::Text))
        ed_lnd->setPlainText(QString::fromUtf8(file.readAll()));
    connect(rg_contact, &TRadioGroup::Click, this, [this] { rg_Click(); });
}

void TLnDFrm::ClearForm() {
    TWorkOrderPage::ClearForm();
}

void TLnDFrm::ShowWorkOrder() {
    ShowChoice(rg_contact, itWoContact, kWholeOrder);
    ed_sernoR->setFocus();
}

// Contact is the only group here, so after the session question the click goes straight to
// ContactClick. If the question ends without a session, nothing is stored.
void TLnDFrm::rg_Click() {
    if (rg_contact->ItemIndex() < 0 || state_.Busy)
        return;
    if (!Editing() && !AskKeepingPick(rg_contact))
        return;
    ContactClick();
}

} // namespace corvane
