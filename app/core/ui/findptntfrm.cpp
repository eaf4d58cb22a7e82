/*
 * Lets the user find a patient and choose what to open. Typing in a search edit moves `newclient_`
 * to the first match and the grid row follows; a new grid row in turn puts `newclient_` on its
 * patient, if need be, and rebuilds the tree of sessions and work orders. The grid reads through a
 * clone of `newclient_`, so painting does not disturb the record shown. A chosen tree node writes
 * session date, work order number and PageState into the shared ProgramState, which must be
 * complete before CloseFind returns to the main window. The flags `filling_` and `creating_` hold
 * back the tree while the program itself fills the grid.
 */
#include "ui/findptntfrm.h"

#include <QApplication>
#include <QButtonGroup>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>
#include <utility>

#include "charts.h"
#include "datamodule.h"
#include "localise.h"
#include "session.h"
#include "ui/messagedlg.h"
#include "ui/patientpage_aids.h"

namespace corvane {

namespace {

constexpr int kStateImageRole = Qt::UserRole + 1;

// Search edits and grid columns by their field; the order is that of SearchEdits.
constexpr const std::array<const char*, 4>& kSearchFields = Tdm::kSearchFields;

QString Text(const std::string& s) {
    return QString::fromStdString(s);
}

QPushButton* TaggedButton(QWidget* parent, const char* name, int tag) {
    auto* b = new QPushButton(parent);
    b->setObjectName(name);
    b->setProperty("tag", tag);
    return b;
}

// Small coloured marks for the state images: 1 thresholds, 2 device chosen, 3 device data,
// 4 order, 5 repair, 6 return, 7 loss and damage.
QIcon StateIcon(int image) {
    static const QColor colours[] = {Qt::white,
                                     QColor(80, 160, 80),
                                     QColor(60, 110, 200),
                                     QColor(200, 60, 60),
                                     QColor(220, 160, 40),
                                     QColor(140, 90, 190),
                                     QColor(90, 160, 170),
                                     QColor(120, 120, 120)};
    QPixmap pm(12, 12);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::black);
    // A number outside 0 to 7 takes entry 0, white, so the array is not read past its eight
    // entries. A new mark needs a colour above and a higher bound here.
    p.setBrush(colours[image >= 0 && image < 8 ? image : 0]);
    p.drawEllipse(1, 1, 10, 10);
    return QIcon(pm);
}

// Reads the record the dataset stands on, so the caller rules out an empty dataset first, as
// BuildSessionTree does. Last name "Doe" and first name "Ann" give "Doe, Ann".
std::string PatientName(dataset::Dataset& patients) {
    return patients.FieldByName("lastname").AsString() + ", " +
           patients.FieldByName("firstname").AsString();
}

} // namespace

// Session kinds 1 to 3 pass through as their own image number, and kind 0 shares image 1 with kind
// 1. An unknown kind passes through too, and StateIcon paints it white when it lies outside 0 to
// 7.
int StateImageOf(std::int32_t kind) {
    switch (kind) {
    case 0:
        return 1;
    case kNodeRepair:
        return 5;
    case kNodeReturn:
        return 6;
    case kNodeLoss:
        return 7;
    case kNodeOrder:
        return 4;
    default:
        return kind;
    }
}

// SelectNode uses the result as an index into PageRadios, so each branch has to give a page that
// has a radio button. For example, a session with thresholds but no device (kind 1) leads to
// counselling, and one with both (kind 2) to fitting.
std::uint8_t PageOfKind(std::int32_t kind) {
    switch (kind) {
    case 0:
        return pagePatient;
    case 1:
        return pageCounsel;
    case 2:
    case 3:
        return pageFitting;
    case kNodeRepair:
        return pageRepair;
    case kNodeReturn:
        return pageReturnForCredit;
    case kNodeLoss:
        return pageLossAndDamage;
    case kNodeOrder:
        return pageOrder;
    default:
        return pagePatient;
    }
}

// The body reads the member `Data`, not the parameter, which has been moved from by then.
TNodeItem::TNodeItem(const QString& text, TNodeData data) : Data(std::move(data)) {
    setText(0, text);
    const int image = StateImageOf(Data.Kind);
    setData(0, kStateImageRole, image);
    setIcon(0, StateIcon(image));
}

namespace {

// Paints a grid cell as the style paints a plain text item, without the per-cell style
// machinery: the grid is repainted at each keystroke that moves it.
class PlainTextDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // Active and inactive refer to the window, not to keyboard focus. The constructor sets the
        // highlight for both groups, so the selected row looks the same in either case.
        const QPalette::ColorGroup group =
            !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
            : (option.state & QStyle::State_Active) ? QPalette::Active
                                                    : QPalette::Inactive;
        const bool selected = option.state & QStyle::State_Selected;
        if (selected)
            painter->fillRect(option.rect, option.palette.brush(group, QPalette::Highlight));
        const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
        // The same gap that Qt's common style leaves beside item text. The text is also shortened
        // to the width left after this margin on both sides, so it ends in an ellipsis instead of
        // running into the next column.
        const int margin =
            style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, option.widget) + 1;
        const QRect text = option.rect.adjusted(margin, 0, -margin, 0);
        painter->setFont(option.font);
        painter->setPen(
            option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
        painter->drawText(
            text, Qt::AlignLeft | Qt::AlignVCenter,
            option.fontMetrics.elidedText(index.data().toString(), Qt::ElideRight, text.width()));
    }
};

} // namespace

TPatientGridModel::TPatientGridModel(QObject* parent) : QAbstractTableModel(parent) {}

// A model reset makes the view drop its current row and its indexes, so the caller has to select a
// row again afterwards, as FillGrid does. Without an open `newclient_` the cursor is closed, and
// RowOf then answers -1.
void TPatientGridModel::Reset() {
    beginResetModel();
    Tdm* dm = Tdm::Instance();
    if (dm && dm->newclient_.Active()) {
        // The last-name order of `newclient_` itself, so no index is sorted for it.
        cursor_.CloneCursor(dm->newclient_);
        cursor_.SetIndexFieldNames("lastname");
    } else {
        cursor_.Close();
    }
    endResetModel();
}

// The table is flat: Qt also asks for the children of a cell, and a valid parent must answer 0.
int TPatientGridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : cursor_.RecordCount();
}

int TPatientGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(kSearchFields.size());
}

// Grid rows count from 0 and record numbers from 1, so row 0 is record 1. The cursor stays on the
// row for the reads that follow, and painting the four cells of one row moves it only once. A row
// out of range gives false and leaves the cursor where it was.
bool TPatientGridModel::MoveTo(int row) const {
    if (row < 0 || row >= cursor_.RecordCount())
        return false;
    if (cursor_.RecNo() != row + 1)
        cursor_.SetRecNo(row + 1);
    return true;
}

QVariant TPatientGridModel::data(const QModelIndex& index, int role) const {
    // MoveTo stands last on purpose: the view asks for many roles, such as font and alignment, and
    // those return before the cursor is moved. The column check protects the index into
    // `kSearchFields`.
    if (!index.isValid() || index.column() >= columnCount() ||
        (role != Qt::DisplayRole && role != Qt::UserRole) || !MoveTo(index.row()))
        return {};
    // Whatever the column, this role gives the patient number of the row.
    if (role == Qt::UserRole)
        return cursor_.FieldByName("clientidno").AsInteger();
    return Text(
        cursor_.FieldByName(kSearchFields[static_cast<std::size_t>(index.column())]).AsString());
}

QVariant TPatientGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Until SetTitles has been called the list is empty, and the base class supplies plain section
    // numbers.
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < titles_.size())
        return titles_[section];
    return QAbstractTableModel::headerData(section, orientation, role);
}

// Turns the record another cursor stands on into a grid row. This works for `newclient_` because
// `cursor_` is its clone, so a bookmark of one is valid in the other. Gives -1 when the model is
// closed, the other dataset is empty or the bookmark is not valid here. It moves `cursor_`, which
// is harmless to the model because each read goes through MoveTo first.
int TPatientGridModel::RowOf(const dataset::Dataset& cursor) const {
    if (!cursor_.Active() || cursor.IsEmpty())
        return -1;
    const dataset::Bookmark at = cursor.GetBookmark();
    if (!cursor_.BookmarkValid(at))
        return -1;
    cursor_.GotoBookmark(at);
    return cursor_.RecNo() - 1;
}

// An empty bookmark stands for a row out of range, so check the row before passing the result to
// GotoBookmark.
dataset::Bookmark TPatientGridModel::BookmarkAt(int row) const {
    return MoveTo(row) ? cursor_.GetBookmark() : dataset::Bookmark();
}

// Gives 0 for a row out of range.
std::int32_t TPatientGridModel::PatientAt(int row) const {
    return MoveTo(row) ? cursor_.FieldByName("clientidno").AsInteger() : 0;
}

TPatientGrid::TPatientGrid(QWidget* parent)
    : QTableView(parent), model_(new TPatientGridModel(this)) {
    setModel(model_);
    setItemDelegate(new PlainTextDelegate(this));
}

// A cell outside the grid is ignored and the current cell stays. A change of row reaches
// GridRowChanged through the selection model, so it can rebuild the tree as a click does.
void TPatientGrid::setCurrentCell(int row, int column) {
    const QModelIndex index = model_->index(row, column);
    if (index.isValid())
        setCurrentIndex(index);
}

// The grid has no stored items: this makes a copy of the cell that the caller owns, and changing
// it does not change the grid. Its Qt::UserRole data is the patient number. Null when the cell
// does not exist.
std::unique_ptr<QTableWidgetItem> TPatientGrid::item(int row, int column) const {
    const QModelIndex index = model_->index(row, column);
    if (!index.isValid())
        return nullptr;
    auto cell = std::make_unique<QTableWidgetItem>(model_->data(index, Qt::DisplayRole).toString());
    cell->setData(Qt::UserRole, model_->data(index, Qt::UserRole));
    return cell;
}

TFindPtntFrm::TFindPtntFrm(MainFrmCalls& main, bool cancelEnabled, QWidget* parent,
                           ProgramState& state)
    : TPageForm(main, -1, parent), state_(state) {
    setObjectName("FindPtntFrm");
    Tdm& dm = PatientData();
    ShowPicture();
    ResetSession();
    // Kept for btn_cancelClick. They are taken before the grid and tree exist, because choosing a
    // node overwrites the session date and the work order number. A patient number of 0 means
    // there was no patient.
    rememberedPatient_ =
        dm.newclient_.IsEmpty() ? 0 : dm.newclient_.FieldByName("clientidno").AsInteger();
    rememberedSession_ = state_.RememberedSessionDate;
    rememberedWorkOrder_ = state_.CurrentWorkOrderNumber;
    state_.Leaving = false;

    auto* outer = new QHBoxLayout(this);
    auto* column = new QVBoxLayout;
    outer->addLayout(column, 3);

    // Search edits above their grid columns.
    auto* listed = new QLabel(this);
    listed->setObjectName("lbl_listedby");
    listed->setProperty("tag", 10);
    column->addWidget(listed);
    auto* search = new QGridLayout;
    const char* editNames[] = {"ed_findlast", "ed_findfirst", "ed_findphone", "ed_findaccount"};
    for (int i = 0; i < 4; ++i) {
        auto* label = new QLabel(this);
        label->setProperty("tag", 13 + i);
        auto* e = new QLineEdit(this);
        e->setObjectName(editNames[i]);
        e->setMaxLength(TextFieldSize("newclient_", kSearchFields[i]));
        e->installEventFilter(this);
        search->addWidget(label, 0, i);
        search->addWidget(e, 1, i);
        SearchEdits[i] = e;
    }
    column->addLayout(search);

    grid_patients = new TPatientGrid(this);
    grid_patients->setObjectName("grid_patients");
    grid_patients->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid_patients->setSelectionMode(QAbstractItemView::SingleSelection);
    grid_patients->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_patients->verticalHeader()->setVisible(false);
    grid_patients->setWordWrap(false); // the columns hold their fields: one line, laid out fast
    // Rows of one height: the view needs no pass over every row to lay them out.
    grid_patients->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    grid_patients->verticalHeader()->setDefaultSectionSize(grid_patients->fontMetrics().height() +
                                                           8);
    // Mouse events of an item view arrive at its viewport, so a filter on the grid itself would
    // not see them.
    grid_patients->viewport()->installEventFilter(this);
    column->addWidget(grid_patients, 1);

    // Sessions and work orders of the patient.
    auto* side = new QVBoxLayout;
    outer->addLayout(side, 2);
    img_picture = new QLabel(this);
    img_picture->setObjectName("img_picture");
    // The picture follows the box, never the other way round.
    img_picture->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    img_picture->setFixedHeight(80);
    img_picture->setAlignment(Qt::AlignCenter);
    side->addWidget(img_picture);
    auto* sessions = new QLabel(this);
    sessions->setProperty("tag", 17);
    side->addWidget(sessions);
    tv_sessions = new QTreeWidget(this);
    tv_sessions->setObjectName("tv_sessions");
    tv_sessions->setHeaderHidden(true);
    tv_sessions->installEventFilter(this);
    side->addWidget(tv_sessions, 1);
    auto* treeButtons = new QHBoxLayout;
    btn_expand = TaggedButton(this, "btn_expand", 18);
    btn_collapse = TaggedButton(this, "btn_collapse", 19);
    treeButtons->addWidget(btn_expand);
    treeButtons->addWidget(btn_collapse);
    side->addLayout(treeButtons);
    auto* buttons = new QHBoxLayout;
    btn_select = TaggedButton(this, "btn_select", 20);
    btn_cancel = TaggedButton(this, "btn_cancel", 21);
    btn_new = TaggedButton(this, "btn_new", 22);
    for (QPushButton* b : {btn_select, btn_cancel, btn_new})
        buttons->addWidget(b);
    side->addLayout(buttons);

    // The page's own navigation: a button and a radio button per page; each radio button sets
    // PageState to the absolute value of its Tag.
    pnl_nav = new QWidget(this);
    pnl_nav->setObjectName("pnl_nav");
    auto* nav = new QGridLayout(pnl_nav);
    pnl_service = new QWidget(pnl_nav);
    pnl_service->setObjectName("pnl_service");
    auto* service = new QGridLayout(pnl_service);
    service->setContentsMargins(0, 0, 0, 0);
    auto* serviceLabel = new QLabel(pnl_service);
    serviceLabel->setProperty("tag", 6);
    service->addWidget(serviceLabel, 0, 0, 1, 2);
    const char* buttonNames[] = {"btn_patient", "btn_counsel", "btn_order", "btn_fit",
                                 "btn_repair",  "btn_return",  "btn_loss"};
    const char* radioNames[] = {"rb_patient", "rb_counsel", "rb_order", "rb_fit",
                                "rb_repair",  "rb_return",  "rb_loss"};
    const int buttonTags[] = {2, 3, 4, 5, 215, 216, 217};
    auto* radios = new QButtonGroup(this); // one choice across both panels
    int navRow = 0;
    // `page` is at once the index into the three arrays above, the button group id, the place in
    // PageRadios and PageButtons, and the PageState value. The arrays must therefore stay in page
    // order. Pages from pageRepair on go to the service panel, where row 0 holds the label, so
    // pageRepair itself lands in row 1.
    for (int page = 0; page < 7; ++page) {
        const bool serviceButton = page >= pageRepair;
        QWidget* owner = serviceButton ? pnl_service : pnl_nav;
        auto* radio = new QRadioButton(owner);
        radio->setObjectName(radioNames[page]);
        radio->setProperty("tag", -page);
        radios->addButton(radio, page);
        auto* button = TaggedButton(owner, buttonNames[page], buttonTags[page]);
        if (serviceButton) {
            service->addWidget(radio, page - pageRepair + 1, 0);
            service->addWidget(button, page - pageRepair + 1, 1);
        } else {
            nav->addWidget(radio, navRow, 0);
            nav->addWidget(button, navRow, 1);
            ++navRow;
        }
        PageRadios[page] = radio;
        PageButtons[page] = button;
        // Switching from one radio button to another emits this signal for both, and only the one
        // turned on may write PageState. With tag -3, `rb_fit` sets it to 3. A button that is
        // already checked emits nothing, so code that needs a certain page also sets PageState
        // itself.
        connect(radio, &QRadioButton::toggled, this, [this, radio](bool on) {
            if (on)
                state_.PageState =
                    static_cast<std::uint8_t>(std::abs(radio->property("tag").toInt()));
        });
        // `page` is captured by value because the loop variable is gone by the time of the click.
        connect(button, &QPushButton::clicked, this,
                [this, page] { PageButtonClick(static_cast<std::uint8_t>(page)); });
    }
    btn_order = PageButtons[pageOrder];
    nav->addWidget(pnl_service, navRow, 0, 1, 2);
    side->addWidget(pnl_nav);
    // The service pages are offered only when both switches are on. Hiding the panel hides its
    // radio buttons as well, but they still exist, so PageRadios has no gaps.
    pnl_service->setVisible(state_.FeatureSwitches[13] && state_.FeatureSwitches[14]);
    // The page's own navigation is shown only when the main window has no visible side bar.
    // isVisibleTo asks whether the bar would be seen once the window is shown, so the answer also
    // holds before that.
    QWidget* sideBar = Main().Window()->findChild<QWidget*>("pnl_sidebar");
    pnl_nav->setVisible(!(sideBar && sideBar->isVisibleTo(Main().Window())));

    btn_cancel->setEnabled(cancelEnabled);
    connect(btn_select, &QPushButton::clicked, this, &TFindPtntFrm::btn_selectClick);
    connect(btn_cancel, &QPushButton::clicked, this, &TFindPtntFrm::btn_cancelClick);
    connect(btn_new, &QPushButton::clicked, this, &TFindPtntFrm::btn_newClick);
    connect(btn_expand, &QPushButton::clicked, tv_sessions, &QTreeWidget::expandAll);
    connect(btn_collapse, &QPushButton::clicked, tv_sessions, &QTreeWidget::collapseAll);
    // The selection model comes into being with setModel in the TPatientGrid constructor. Giving
    // the grid another model would replace it, and this connection would be lost. The signal also
    // fires for rows set by the program, which GridRowChanged has to sort out.
    connect(grid_patients->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current, const QModelIndex&) {
                GridRowChanged(current.isValid() ? current.row() : -1);
            });
    connect(grid_patients, &QTableView::doubleClicked, this, [this](const QModelIndex&) {
        // The title row is the header, outside the cells.
        btn_selectClick();
    });
    // Sent for mouse clicks only. Arrow keys just move the tree's current item; the shared state
    // follows when Enter is released, in eventFilter.
    connect(tv_sessions, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item, int) { SelectNode(item); });
    connect(tv_sessions, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
        SelectNode(item);
        btn_selectClick();
    });

    // Selected cells and items in the highlight colour.
    const QColor highlight = charts::FromBgr(state_.Palette[5]);
    // Through the palette, not a style sheet: a style sheet makes every cell's painting slow.
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(grid_patients),
                                    static_cast<QAbstractItemView*>(tv_sessions)}) {
        QPalette palette = view->palette();
        // Qt takes the Inactive group when the window is not the active one; with Active alone the
        // selection would change colour then.
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            palette.setColor(group, QPalette::Highlight, highlight);
            palette.setColor(group, QPalette::HighlightedText, Qt::black);
        }
        view->setPalette(palette);
    }

    // Columns: field, width in characters, title; the titles are the fields' display labels.
    struct Column {
        int width;
        std::uint16_t title;
    };
    // The order must match `kSearchFields`, since the column number selects the field. With an
    // average character width of 7 pixels, the first column becomes 20 * 7 + 8 = 148 pixels wide.
    const Column columns[] = {{20, 13}, {15, 24}, {15, 25}, {14, 26}};
    QStringList titles;
    for (const Column& c : columns)
        titles << Text(LabelText(c.title));
    grid_patients->Model()->SetTitles(titles);
    const int charWidth = grid_patients->fontMetrics().averageCharWidth();
    for (int i = 0; i < 4; ++i)
        grid_patients->setColumnWidth(i, columns[i].width * charWidth + 8);
    dm.newclient_.SetIndexFieldNames("lastname");
    FillGrid();
    // From here on a row change rebuilds the tree. During construction that is left to FormShow.
    creating_ = false;
    // The search indexes, soon after the page is shown: the first key typed then finds them
    // made (a key typed sooner makes its own).
    QTimer::singleShot(200, this, [] {
        // The timer is bound to the page and does not fire if the page is destroyed first. The
        // data module is looked up again because it may be gone by then.
        if (Tdm* data = Tdm::Instance())
            for (int field = 0; field < static_cast<int>(Tdm::kSearchFields.size()); ++field)
                data->PatientSearch(field);
    });
}

// `picture_` keeps the picture as loaded, so that each resize fits it afresh and not from a copy
// already scaled.
void TFindPtntFrm::ShowPicture() {
    picture_ = PicturePng(0, 3);
    FitPicture(img_picture, picture_);
}

void TFindPtntFrm::resizeEvent(QResizeEvent* event) {
    TPageForm::resizeEvent(event);
    RescalePage(this, scaleV_, scaleH_);
    FitPicture(img_picture, picture_);
}

void TFindPtntFrm::FormShow() {
    TranslateControls(this);
    Main().Window()->setWindowTitle(
        Text(LabelText(1) + " " + state_.FileVersion + " " + LabelText(11)));
    Tdm& dm = PatientData();
    if (!dm.clientdata_.IsEmpty())
        BuildSessionTree();
}

void TFindPtntFrm::FillGrid() {
    // The model reads through a cursor of its own: walking `newclient_` itself would move its
    // sessions off the session shown.
    filling_ = true;
    grid_patients->Model()->Reset();
    // The reset has left the view without a current row. `filling_` is still set here, so
    // restoring the row does not rebuild the tree: the patient has not changed.
    SelectGridRowOfCurrent();
    filling_ = false;
}

// Setting the current index is what makes the tree follow a search, since the row change calls
// GridRowChanged. If the row is current already, no signal comes and the tree stays as it is. A
// patient the grid does not hold leaves the selection alone.
void TFindPtntFrm::SelectGridRowOfCurrent() {
    const int row = grid_patients->Model()->RowOf(PatientData().newclient_);
    if (row < 0)
        return;
    const QModelIndex index = grid_patients->Model()->index(row, 0);
    grid_patients->setCurrentIndex(index);
    grid_patients->scrollTo(index);
}

void TFindPtntFrm::GridRowChanged(int row) {
    if (filling_ || creating_ || row < 0 || row >= grid_patients->rowCount())
        return;
    Tdm& dm = PatientData();
    const std::int32_t id = grid_patients->Model()->PatientAt(row);
    // After a search `newclient_` is already on this patient and only the tree is due. After a
    // click or an arrow key the grid leads, and `newclient_` has to move before its sessions are
    // read.
    if (dm.newclient_.IsEmpty() || dm.newclient_.FieldByName("clientidno").AsInteger() != id)
        dm.newclient_.GotoBookmark(grid_patients->Model()->BookmarkAt(row));
    BuildSessionTree();
}

// The focus reason matters: eventFilter calls this for Tab and Backtab only, so the focus change
// made here does not bring it back in.
void TFindPtntFrm::LeaveSearchEdit() {
    tv_sessions->setFocus(Qt::OtherFocusReason);
}

bool TFindPtntFrm::eventFilter(QObject* watched, QEvent* event) {
    // The cast is unchecked, so call this only for key press and key release events.
    const auto isEnter = [event] {
        const int key = static_cast<QKeyEvent*>(event)->key();
        return key == Qt::Key_Return || key == Qt::Key_Enter;
    };
    const bool inSearchEdit =
        std::find(SearchEdits.begin(), SearchEdits.end(), watched) != SearchEdits.end();
    if (event->type() == QEvent::KeyRelease) {
        // The search waits for the release because by then the edit has handled the press and its
        // text includes the new character. An emptied edit starts no search.
        for (int i = 0; i < 4; ++i)
            if (watched == SearchEdits[i] && !isEnter() && !SearchEdits[i]->text().isEmpty())
                SearchKeyUp(i);
        if (watched == tv_sessions && isEnter()) {
            // Only an Enter pressed in the tree chooses: the release of one pressed in a
            // search edit arrives here after that edit was left.
            if (!std::exchange(treeEnterPressed_, false))
                return true;
            if (static_cast<QKeyEvent*>(event)->isAutoRepeat())
                return true;
            // Without a current item SelectNode does nothing, and btn_selectClick goes on with the
            // PageState already set.
            SelectNode(tv_sessions->currentItem());
            btn_selectClick();
            return true;
        }
        if (inSearchEdit && isEnter())
            return true;
    } else if (event->type() == QEvent::KeyPress) {
        if (watched == tv_sessions && isEnter()) {
            // A repeated press clears the flag. When Enter is held down in a search edit, the
            // focus moves to the tree and the repeats arrive here; they must not count as a
            // choice. For the same reason an Enter held in the tree until it repeats chooses
            // nothing.
            treeEnterPressed_ = !static_cast<QKeyEvent*>(event)->isAutoRepeat();
            return true; // handled on release
        }
        if (inSearchEdit && isEnter()) {
            LeaveSearchEdit(); // done typing: as leaving the edit does
            return true;
        }
    } else if (event->type() == QEvent::FocusOut) {
        // Leaving a search edit goes on to the tree.
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        // Only Tab and Backtab lead to the tree. After a mouse click the focus stays where the
        // user put it, for instance in another search edit.
        if (inSearchEdit && (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason))
            LeaveSearchEdit();
    } else if (event->type() == QEvent::MouseButtonRelease &&
               watched == grid_patients->viewport()) {
        lastMouseUpY_ = static_cast<QMouseEvent*>(event)->position().toPoint().y();
    }
    return TPageForm::eventFilter(watched, event);
}

void TFindPtntFrm::SearchKeyUp(int which) {
    QLineEdit* edit = SearchEdits.at(static_cast<std::size_t>(which));
    if (edit->text().isEmpty())
        return;
    // One edit searches at a time. Clearing the others sends no key release, so it starts no
    // further search.
    for (QLineEdit* other : SearchEdits)
        if (other != edit)
            other->clear();
    Tdm& dm = PatientData();
    // A prefix compared without case, through the field's case-insensitive index; of the
    // patients it matches, the one first in the grid's order. What is typed is data, never a
    // filter expression.
    const std::string prefix = edit->text().trimmed().toStdString();
    dataset::Dataset& search = dm.PatientSearch(which);
    if (!search.FindPrefix(prefix, &grid_patients->Model()->Cursor()))
        return; // the grid stays where it is
    // `newclient_` moves first, because SelectGridRowOfCurrent looks up the row of its current
    // record. If "smi" in the last-name edit matches Smith and Smirnov, the grid's order puts
    // Smirnov first; its row becomes current and GridRowChanged builds its tree.
    dm.newclient_.GotoBookmark(search.GetBookmark());
    SelectGridRowOfCurrent();
}

// Builds one top-level node for each session of the current patient, followed by one for each work
// order of that session's date, then selects the node of the session that was current. It walks
// `clientdata_` itself, so the position has to be noted before and found again after. Selecting
// the node writes the shared state, so a rebuild also changes PageState.
void TFindPtntFrm::BuildSessionTree() {
    Tdm& dm = PatientData();
    dataset::Dataset& sessions = dm.clientdata_;
    dataset::Dataset& patients = dm.newclient_;
    // Keeps the tree from repainting for each node added. Each way out of the method has to switch
    // updates on again.
    tv_sessions->setUpdatesEnabled(false);
    tv_sessions->clear();
    if (patients.IsEmpty()) {
        tv_sessions->setUpdatesEnabled(true);
        return;
    }
    // Read before the loop moves the cursor. 0.0 stands for no session.
    const double current =
        sessions.IsEmpty() ? 0.0 : sessions.FieldByName("sessdate_asfloat").AsFloat();
    const std::int32_t patient = patients.FieldByName("clientidno").AsInteger();
    const std::string name = PatientName(patients);
    // Noted here and set again after the loop, so that an order left on `tsitem_` by the calls in
    // between does not outlast this method.
    const std::string itemIndex = dm.tsitem_.IndexFieldNames();

    // Own cursors, so that the tree leaves the work-order pages' ranges alone.
    dataset::Dataset orders("findorders_");
    dataset::Dataset sernos("findsernos_");
    if (dm.tworkorder_.Active()) {
        orders.CloneCursor(dm.tworkorder_);
        // SetRange below gives its values in this field order, patient and then session date. The
        // third field sorts the orders of one session by their own date. If the table is closed,
        // the cursor stays inactive and work orders are skipped.
        orders.SetIndexFieldNames("USERAUT;sessiondate;orderdate");
    }
    if (dm.twoserno_.Active()) {
        sernos.CloneCursor(dm.twoserno_);
        // FindKey below passes number and kind in this order.
        sernos.SetIndexFieldNames("WORKORDERNO;WOTYPE");
    }

    for (sessions.First(); !sessions.Eof(); sessions.Next()) {
        const double date = sessions.FieldByName("sessdate_asfloat").AsFloat();
        const dataset::Value sessionDate = sessions.FieldByName("sessiondate").AsValue();
        const std::string dateText =
            sessions.FieldByName("sessiondate").IsNull()
                ? std::string()
                : SessionDateCaption(sessions.FieldByName("sessiondate").AsDateTime());
        // The session's data passes through the shared `state_.Record`, which is overwritten at
        // each pass. Everything needed from `record` must be read before the next session is
        // loaded.
        LoadSession(false);
        const SessionRecord& record = state_.Record;
        std::array<std::string, 2> sideText;
        for (int s = kSideLeft; s <= kSideRight; ++s) {
            // Model 0 means no device chosen on this side. Its text stays empty, which later
            // decides both `device` and whether a child node is made.
            if (record.Selection[s][selModel] == 0)
                continue;
            std::string text =
                LabelText(s == kSideLeft ? 56 : 57) + ": " + ProductNames(record.Selection[s]);
            const std::string serial =
                sessions.FieldByName(s == kSideLeft ? "lserialno" : "rserialno").AsString();
            if (!serial.empty())
                text += " " + LabelText(39) + " " + serial;
            sideText[s] = text;
        }
        bool threshold = false;
        // One air threshold above 0 on either side is enough. A session whose values are all 0
        // counts as having none.
        for (int s = 0; s < kSides; ++s)
            for (int f = 0; f < kAudiogramFrequencies; ++f)
                threshold = threshold || record.Thresholds[s][kindAir][f] > 0;
        const bool device = !sideText[0].empty() || !sideText[1].empty();
        // Thresholds alone give 1 and thresholds with a device give 2. A device without thresholds
        // stays at 0, which opens the patient page. Device data on either side makes it 3 whatever
        // came before.
        std::int32_t kind = threshold ? (device ? 2 : 1) : 0;
        if (SideHasDeviceData(kSideLeft) || SideHasDeviceData(kSideRight))
            kind = 3;
        // The empty work order number marks this as a session node, which NodeOfSession relies on.
        // The child nodes carry the same data, so a click on a side's device chooses the whole
        // session.
        TNodeData data{date, kind, {}, device, dateText, name};
        auto* top = new TNodeItem(
            Text(dateText + " - " + sessions.FieldByName("sessionname").AsString()), data);
        tv_sessions->addTopLevelItem(top);
        for (const std::string& t : sideText)
            if (!t.empty())
                top->addChild(new TNodeItem(Text(t), data));

        if (!orders.Active())
            continue;
        // Both ends are equal, so the range holds just this patient's orders of this session date.
        orders.SetRange({patient, sessionDate}, {patient, sessionDate});
        for (orders.First(); !orders.Eof(); orders.Next()) {
            const std::int32_t type = orders.FieldByName("WOTYPE").AsInteger();
            std::uint16_t label = 0;
            std::int32_t orderKind = 0;
            // WOTYPE is matched against page numbers, but the node needs a kind of its own:
            // pageOrder is 2, and kind 2 already means a session with thresholds and a device.
            switch (type) {
            case pageRepair:
                label = 220;
                orderKind = kNodeRepair;
                break;
            case pageReturnForCredit:
                label = 270;
                orderKind = kNodeReturn;
                break;
            case pageLossAndDamage:
                label = 272;
                orderKind = kNodeLoss;
                break;
            case pageOrder:
                label = 274;
                orderKind = kNodeOrder;
                break;
            default:
                continue; // not a work order the tree knows
            }
            const std::string number = orders.FieldByName("WORKORDERNO").AsString();
            const dataset::Field& orderDate = orders.FieldByName("ORDERDATE");
            const std::string orderText =
                orderDate.IsNull() ? std::string() : SessionDateCaption(orderDate.AsDateTime());
            // The order keeps the date of its session, so choosing it also remembers that session.
            // `device` comes from the session too and decides whether the order button is enabled.
            TNodeData orderData{date, orderKind, number, device, dateText, name};
            auto* node =
                new TNodeItem(Text(LabelText(label) + " " + number + " - " + orderText), orderData);
            tv_sessions->addTopLevelItem(node);
            // A work order's serial numbers are those of its number and kind (files written
            // before the kind was kept have none).
            if (sernos.Active() && (sernos.FindKey({number, type}) ||
                                    sernos.FindKey({number, dataset::Value::Null()}))) {
                const std::string right = sernos.FieldByName("sernoR").AsString();
                const std::string left = sernos.FieldByName("sernoL").AsString();
                if (!right.empty())
                    node->addChild(new TNodeItem(Text(LabelText(251) + ": " + right), orderData));
                if (!left.empty())
                    node->addChild(new TNodeItem(Text(LabelText(252) + ": " + left), orderData));
            }
        }
        orders.CancelRange();
    }
    dm.tsitem_.SetIndexFieldNames(itemIndex);
    // The loop left the cursor at the end. The date is compared exactly, which holds because both
    // values come from the same field. If it is not found, the first session becomes the current
    // one.
    sessions.First();
    // The session shown stays the one the patient had.
    if (current != 0)
        for (; !sessions.Eof(); sessions.Next())
            if (sessions.FieldByName("sessdate_asfloat").AsFloat() == current)
                break;
    if (sessions.Eof())
        sessions.First();
    tv_sessions->setUpdatesEnabled(true);
    if (QTreeWidgetItem* node = NodeOfSession(current)) {
        SelectNode(node);
        return;
    }
    // A patient without sessions: nothing of the node chosen before (another patient's page,
    // session or work order) may carry over to him.
    selectedKind_ = 0;
    state_.CurrentWorkOrderNumber.clear();
    state_.PatientNameText = name;
    state_.SessionDateText.clear();
    btn_order->setEnabled(false);
    PageRadios[pagePatient]->setChecked(true);
    state_.PageState = pagePatient;
}

// Work orders are top-level nodes as well and carry the same session date, so nodes with a work
// order number are passed over. Null when no session has this date, as for a patient without
// sessions.
QTreeWidgetItem* TFindPtntFrm::NodeOfSession(double sessionDate) const {
    for (int i = 0; i < tv_sessions->topLevelItemCount(); ++i) {
        auto* node = static_cast<TNodeItem*>(tv_sessions->topLevelItem(i));
        if (node->Data.WorkOrderNumber.empty() && node->Data.SessionDate == sessionDate)
            return node;
    }
    return nullptr;
}

void TFindPtntFrm::SelectNode(QTreeWidgetItem* item) {
    if (!item)
        return;
    tv_sessions->setCurrentItem(item);
    // The cast is unchecked, so the tree may hold nothing but TNodeItem, child nodes included.
    const TNodeData& d = static_cast<TNodeItem*>(item)->Data;
    state_.RememberedSessionDate = d.SessionDate;
    selectedKind_ = d.Kind;
    state_.SessionDateText = d.SessionDateText;
    state_.PatientNameText = d.PatientNameText;
    state_.CurrentWorkOrderNumber = d.WorkOrderNumber;
    btn_order->setEnabled(d.HasDeviceChoice);
    QRadioButton* radio = PageRadios[PageOfKind(d.Kind)];
    radio->setChecked(true);
    state_.PageState = PageOfKind(d.Kind); // also when the radio button was checked already
}

// Callers put their choice into the state first. The page is not deleted at once because this runs
// inside signals of its own buttons and inside its own eventFilter; deleteLater waits until
// control is back in the event loop.
void TFindPtntFrm::CloseFind() {
    hide();
    Main().ShowToolbar(true);
    deleteLater();
    Main().ReturnFromFind();
}

void TFindPtntFrm::btn_selectClick() {
    // A patient without a selected session opens on the patient page.
    if (state_.PageState == pageNone)
        state_.PageState = pagePatient;
    CloseFind();
}

// The button overrides the page that the chosen node suggested, while the patient, session and
// work order of that node stay chosen.
void TFindPtntFrm::PageButtonClick(std::uint8_t page) {
    state_.PageState = page;
    CloseFind();
}

void TFindPtntFrm::btn_cancelClick() {
    // A disabled button sends no clicks, so this check is for direct calls.
    if (!btn_cancel->isEnabled())
        return;
    // The patient comes first, since the sessions follow `newclient_`. The date is then put back
    // before LocateRememberedSession is called, which gets no arguments and has to rely on the
    // state.
    PatientData().newclient_.Locate("clientidno", {rememberedPatient_});
    state_.RememberedSessionDate = rememberedSession_;
    // Nothing chosen here: back to the page and the work order the find started from.
    state_.CurrentWorkOrderNumber = rememberedWorkOrder_;
    // Without a previous page, PageState stays as the last chosen node or radio button left it.
    if (state_.PreviousPage != pageNone)
        state_.PageState = state_.PreviousPage;
    Main().LocateRememberedSession();
    CloseFind();
}

// No record is created here. The flag only marks that a new patient is wanted, and has to be set
// before CloseFind gives control back.
void TFindPtntFrm::btn_newClick() {
    state_.NewPatientPending = true;
    state_.PageState = pagePatient;
    CloseFind();
}

} // namespace corvane
